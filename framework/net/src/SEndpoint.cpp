/*
 * Stores an address and port as a zeroed union of the system's socket address kinds, filling the
 * family's member with the port in network order, so raw() and rawLength() go straight to socket
 * calls. Comparison and text go through address() and port(). These rebuild an SIPAddress with its
 * scope and a host-order port, so endpoints compare by address, scope and port only.
 */
#include "vf/NetSDK/SEndpoint.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

namespace VelmoraFramework {
namespace NetSDK {

SEndpoint::SEndpoint(unsigned short port, SNet::Family family) : SEndpoint(SIPAddress(family), port) {}

SEndpoint::SEndpoint(const SIPAddress& address, unsigned short port) {
    // Zeroing first clears the padding and every byte past the IPv4 member, so the raw bytes carry
    // no leftovers.
    std::memset(&m_address, 0, sizeof m_address);
    if (address.family() == SNet::IPv6) {
        m_address.in6.sin6_family = AF_INET6;
        m_address.in6.sin6_port = htons(port);
        std::memcpy(m_address.in6.sin6_addr.s6_addr, address.raw(), 16);
        m_address.in6.sin6_scope_id = address.scopeId();
    } else {
        m_address.in4.sin_family = AF_INET;
        m_address.in4.sin_port = htons(port);
        std::memcpy(&m_address.in4.sin_addr.s_addr, address.raw(), 4);
    }
}

SEndpoint::SEndpoint(const sockaddr_in& address) {
    std::memset(&m_address, 0, sizeof m_address);
    m_address.in4 = address;
}

SEndpoint::SEndpoint(const sockaddr_in6& address) {
    std::memset(&m_address, 0, sizeof m_address);
    m_address.in6 = address;
}

bool SEndpoint::FromRaw(const sockaddr* address, unsigned int length, SEndpoint& out) {
    if (address == nullptr) return false;
    // The length and the family must both match, so memcpy never reads more than the caller's
    // address holds.
    if (length == sizeof(sockaddr_in) && address->sa_family == AF_INET) {
        sockaddr_in a;
        std::memcpy(&a, address, sizeof a);
        out = SEndpoint(a);
        return true;
    }
    if (length == sizeof(sockaddr_in6) && address->sa_family == AF_INET6) {
        sockaddr_in6 a;
        std::memcpy(&a, address, sizeof a);
        out = SEndpoint(a);
        return true;
    }
    return false;
}

SIPAddress SEndpoint::address() const {
    if (family() == SNet::IPv6) return SIPAddress(m_address.in6.sin6_addr, m_address.in6.sin6_scope_id);
    return SIPAddress(m_address.in4.sin_addr);
}

unsigned short SEndpoint::port() const {
    return ntohs(family() == SNet::IPv6 ? m_address.in6.sin6_port : m_address.in4.sin_port);
}

void SEndpoint::swap(SEndpoint& other) {
    std::swap(m_address, other.m_address);
}

VFString SEndpoint::toString() const {
    VFString text;
    if (family() == SNet::IPv6) {
        text.append("[");
        text.append(address().toString(true));
        text.append("]");
    } else {
        text = address().toString(true);
    }
    const unsigned short p = port();
    if (p != 0) {
        char digits[6];
        int n = static_cast<int>(sizeof digits);
        // Digits are filled from the end: port 8080 leaves n at 2 and appends the last four
        // characters. Port 0 never reaches the loop, which would write nothing for it.
        for (unsigned v = p; v != 0; v /= 10) digits[--n] = static_cast<char>('0' + v % 10);
        text.append(":");
        text.append(digits + n, sizeof digits - static_cast<size_t>(n));
    }
    return text;
}

bool SEndpoint::operator==(const SEndpoint& o) const {
    return address() == o.address() && port() == o.port();
}

// SIPAddress orders IPv4 before IPv6, so every IPv4 endpoint sorts before every IPv6 one.
bool SEndpoint::operator<(const SEndpoint& o) const {
    const SIPAddress a = address(), b = o.address();
    if (a < b) return true;
    if (b < a) return false;
    return port() < o.port();
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
