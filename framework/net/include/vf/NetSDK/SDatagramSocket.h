#pragma once
// A UDP socket: connected or addressed sends and receives, and broadcast.

#include "vf/NetSDK/SSocket.h"

namespace VelmoraFramework {
namespace NetSDK {

class SDatagramSocket : public SSocket {
public:
    SDatagramSocket() {}
    ~SDatagramSocket() override { close(); }

    SNetRes::E connect(const SEndpoint& endpoint) { return connectSocket(endpoint); }
    SNetRes::E bind(const SEndpoint& endpoint, bool reuse) { return bindSocket(endpoint, reuse); }
    SNetRes::E send(const void* data, uint32_t length, uint32_t milliseconds, uint32_t& sent) {
        return sendData(data, length, milliseconds, sent);
    }
    SNetRes::E receive(void* buffer, uint32_t length, uint32_t milliseconds, uint32_t& received) {
        return receiveData(buffer, length, milliseconds, received);
    }
    // Needs an open socket; does not open one.
    SNetRes::E sendTo(const void* data, uint32_t length, uint32_t milliseconds, const SEndpoint& target,
                      uint32_t& sent);
    // sender may be null. A sender address of an unknown kind gives ADDRESS_ERROR, with the
    // count and the received bytes still valid.
    SNetRes::E receiveFrom(void* buffer, uint32_t length, uint32_t milliseconds, uint32_t& received,
                           SEndpoint* sender);
    SNetRes::E setBroadcast(bool on);
    SNetRes::E getBroadcast(bool& on) const;

protected:
    SNetRes::E doOpen(SNet::Family family) override;
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
