#pragma once
// A TCP socket with a connect that gives up after a time-out.

#include "vf/NetSDK/SSocket.h"

namespace VelmoraFramework {
namespace NetSDK {

class SStreamSocket : public SSocket {
public:
    SStreamSocket() {}
    ~SStreamSocket() override { close(); }

    // Leaves either a connected socket in blocking mode or no socket.
    SNetRes::E connect(const SEndpoint& endpoint, uint32_t milliseconds);
    SNetRes::E bind(const SEndpoint& endpoint, bool reuse) { return bindSocket(endpoint, reuse); }
    SNetRes::E send(const void* data, uint32_t length, uint32_t milliseconds, uint32_t& sent) {
        return sendData(data, length, milliseconds, sent);
    }
    SNetRes::E sendGather(const SConstByteRange* pieces, uint32_t count, uint32_t milliseconds,
                          uint32_t& sent) {
        return sendDataGather(pieces, count, milliseconds, sent);
    }
    SNetRes::E receive(void* buffer, uint32_t length, uint32_t milliseconds, uint32_t& received) {
        return receiveData(buffer, length, milliseconds, received);
    }

protected:
    SNetRes::E doOpen(SNet::Family family) override;
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
