#pragma once
// An address with a port, kept as the system's socket address so that it goes to socket calls
// unchanged.

#include <netinet/in.h>
#include <sys/socket.h>

#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNet.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace NetSDK {

class SEndpoint {
public:
    // The wildcard address of the family with the port.
    SEndpoint(unsigned short port, SNet::Family family);
    SEndpoint(const SIPAddress& address, unsigned short port);
    explicit SEndpoint(const sockaddr_in& address);
    explicit SEndpoint(const sockaddr_in6& address);

    // Exactly 16 bytes of AF_INET or 28 bytes of AF_INET6; anything else leaves out unchanged.
    static bool FromRaw(const sockaddr* address, unsigned int length, SEndpoint& out);

    SNet::Family family() const { return m_address.sa.sa_family == AF_INET6 ? SNet::IPv6 : SNet::IPv4; }
    int af() const { return family() == SNet::IPv6 ? AF_INET6 : AF_INET; }
    const sockaddr* raw() const { return &m_address.sa; }
    unsigned int rawLength() const {
        return family() == SNet::IPv6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    }
    SIPAddress address() const;
    unsigned short port() const;
    void swap(SEndpoint& other);

    // "a.b.c.d:port" or "[ipv6%scope]:port"; no port part for port 0.
    VFString toString() const;

    bool operator==(const SEndpoint& o) const;
    bool operator!=(const SEndpoint& o) const { return !(*this == o); }
    // By address, then by port.
    bool operator<(const SEndpoint& o) const;
    bool operator<=(const SEndpoint& o) const { return !(o < *this); }
    bool operator>(const SEndpoint& o) const { return o < *this; }
    bool operator>=(const SEndpoint& o) const { return !(*this < o); }

private:
    union {
        sockaddr sa;
        sockaddr_in in4;
        sockaddr_in6 in6;
    } m_address;
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
