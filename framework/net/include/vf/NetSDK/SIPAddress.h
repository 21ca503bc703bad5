#pragma once
// An IPv4 or IPv6 address with its IPv6 scope id (an interface index). A plain value.

#include <netinet/in.h>

#include <cstdint>

#include "vf/NetSDK/SNet.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace NetSDK {

class SIPAddress {
public:
    // The unspecified address of the family (0.0.0.0 or ::).
    explicit SIPAddress(SNet::Family family);
    // IPv4 from a host-order value.
    explicit SIPAddress(unsigned int hostOrder);
    explicit SIPAddress(const in_addr& address);
    // IPv6 from its low (bytes 8..15) and high (bytes 0..7) 64 bits, each stored big-endian.
    SIPAddress(unsigned long long low, unsigned long long high, unsigned int scopeId);
    SIPAddress(const in6_addr& address, unsigned int scopeId);

    // Length 4 gives IPv4, 16 gives IPv6 with scope 0; anything else leaves out unchanged.
    static bool FromRaw(const void* bytes, unsigned int length, SIPAddress& out);
    // Only length 16: IPv6 with the given scope.
    static bool FromRaw(const void* bytes, unsigned int length, unsigned int scopeId, SIPAddress& out);

    static SIPAddress Loopback(SNet::Family family);
    static SIPAddress Broadcast();
    // IPv4 only: address OR NOT mask.
    static bool Broadcast(const SIPAddress& address, const SIPAddress& mask, SIPAddress& out);

    // Strict IPv4 first, then IPv6 with optional brackets and "%scope".
    static bool FromString(const VFString& text, SIPAddress& out);
    // Family IPv4: strict IPv4 only; any other family: the IPv6 form only.
    static bool FromString(const VFString& text, SNet::Family family, SIPAddress& out);
    static bool FromString(const VFString& text, in6_addr& out, unsigned int& scopeId);
    // FromString, then a host-name look-up.
    static bool FromStringWithResolve(const VFString& text, SIPAddress& out);

    static VFString ToString(const in6_addr& address, unsigned int scopeId, bool withScope);

    SNet::Family family() const { return m_family; }
    unsigned int scopeId() const { return m_scopeId; }
    bool setScopeId(unsigned int scopeId);
    const uint8_t* raw() const { return m_bytes; }
    unsigned int rawLength() const { return m_family == SNet::IPv6 ? 16 : 4; }
    int af() const { return m_family == SNet::IPv6 ? AF_INET6 : AF_INET; }
    bool getIPv6(unsigned long long& low, unsigned long long& high) const;
    void swap(SIPAddress& other);

    bool isUnspecified() const;
    bool isBroadcast() const;
    bool isLoopback() const;
    bool isMulticast() const;
    bool isUnicast() const;
    bool isLinkLocal() const;
    bool isSiteLocal() const;
    bool isIPv4Compatible() const;
    bool isIPv4Mapped() const;

    bool toIPv4(unsigned int& hostOrder) const;
    bool toIPv4(SIPAddress& out) const;
    bool toIPv4Compatible(SIPAddress& out) const;
    bool toIPv4Mapped(SIPAddress& out) const;
    // Both IPv6: takes the other's 64-bit prefix, keeps this interface identifier and scope.
    bool stickIPv6Address(const SIPAddress& other);

    VFString toString(bool withScope = true) const;

    bool operator==(const SIPAddress& o) const;
    bool operator!=(const SIPAddress& o) const { return !(*this == o); }
    // IPv4 before IPv6, then the bytes in numeric order, then the scope id.
    bool operator<(const SIPAddress& o) const;
    bool operator<=(const SIPAddress& o) const { return !(o < *this); }
    bool operator>(const SIPAddress& o) const { return o < *this; }
    bool operator>=(const SIPAddress& o) const { return !(*this < o); }

private:
    SNet::Family m_family;
    uint8_t m_bytes[16];  // network order; IPv4 uses the first 4 (the rest are kept zero)
    unsigned int m_scopeId;
};

// The scope id named by a scope text that need not be terminated: for a link-local address an
// interface name, otherwise (or when no such interface exists) a decimal number; 0 when neither.
unsigned int ExtractScopeId(const in6_addr& address, const char* text, unsigned long length);
// Appends "%" and the interface name (link-local address of an existing interface) or the
// number.
void AppendScopeId(const in6_addr& address, VFString& text, unsigned int scopeId);

}  // namespace NetSDK
}  // namespace VelmoraFramework
