#pragma once
// The port over one TCP connection to a device's address and TCP port. There is no endpoint
// zero on this channel. Only STCPDeviceInfo::createPort makes one.

#include "vf/Common/ISDevicePort.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/NetSDK/SStreamSocket.h"

namespace VelmoraFramework {
namespace Common {
namespace Net {

class STCPDevicePort : public ISDevicePort {
public:
    ~STCPDevicePort() override;

    bool releasePort() override;
    SDevicePortRes::E open() override;
    bool isOpened() const override { return m_socket.isOpened(); }
    // One send: it may take fewer bytes than asked.
    SDevicePortRes::E write(const void* data, unsigned int size, unsigned int& written,
                            unsigned int timeoutMs) override;
    bool gathersWrites() const override { return true; }
    // One send of all pieces (up to the socket's gather limit): it may take fewer bytes than asked.
    SDevicePortRes::E writeGather(const SConstByteRange* pieces, unsigned int count, unsigned int& written,
                                  unsigned int timeoutMs) override;
    // One receive: after the peer ended the connection in order, SUCCESS with 0 bytes.
    SDevicePortRes::E read(void* data, unsigned int size, unsigned int& read,
                           unsigned int timeoutMs) override;
    // Takes what already arrived off the connection, without waiting for more.
    bool resetReadBuffer() override;
    void setWakeDescriptor(int fd) override { m_wake = fd; }
    SDevicePortRes::E requestOnEndpointZero(unsigned char requestType, unsigned char request,
                                            unsigned short value, unsigned short index, void* data,
                                            unsigned short length, unsigned int& transferred,
                                            unsigned int timeoutMs) override;
    bool close() override;
    bool getLocalIpAddress(VFString& address) const override;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const override;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const override;

private:
    friend class STCPDeviceInfo;
    explicit STCPDevicePort(const STCPDeviceInfo& info) : m_info(info) {}

    // The connection, with its descriptor at hand for the waits beside the wake descriptor.
    class Socket : public NetSDK::SStreamSocket {
    public:
        int descriptor() const { return m_socket; }
    };
    // Waits until the socket is ready for events, the wake descriptor turns readable or the
    // time-out passes; true when the socket is ready (or failed: the transfer then says how), with
    // the time that is left.
    bool waitReady(short events, unsigned int timeoutMs, unsigned int& left) const;

    STCPDeviceInfo m_info;  // our own copy: the caller's may change or end while we live
    Socket m_socket;
    int m_wake = -1;
};

}  // namespace Net
}  // namespace Common
}  // namespace VelmoraFramework
