/*
 * Keeps an address as sixteen network-order bytes plus a family and a scope id. IPv4 uses the
 * first four bytes, and value-initialising m_bytes keeps the rest zero. Big-endian read and write
 * helpers convert host-order values and 64-bit halves independently of the machine's byte order.
 * Parsing uses SNet's own text routines, with brackets and "%scope" handled here. Scope texts go
 * through if_nametoindex, and printing reverses this with if_indextoname. The classification tests
 * read the bytes directly.
 */
#include "vf/NetSDK/SIPAddress.h"

#include <net/if.h>

#include <algorithm>
#include <cstring>

#include "vf/NetSDK/SResolver.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

// Assembles the bytes most significant first, so the result is host order on any machine; bytes 7F
// 00 00 01 give 0x7F000001.
uint32_t ReadBE32(const uint8_t* b) {
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

void WriteBE32(uint8_t* b, uint32_t v) {
    b[0] = static_cast<uint8_t>(v >> 24);
    b[1] = static_cast<uint8_t>(v >> 16);
    b[2] = static_cast<uint8_t>(v >> 8);
    b[3] = static_cast<uint8_t>(v);
}

// The high half comes from the first four bytes.
uint64_t ReadBE64(const uint8_t* b) {
    return static_cast<uint64_t>(ReadBE32(b)) << 32 | ReadBE32(b + 4);
}

void WriteBE64(uint8_t* b, uint64_t v) {
    WriteBE32(b, static_cast<uint32_t>(v >> 32));
    WriteBE32(b + 4, static_cast<uint32_t>(v));
}

bool AllZero(const uint8_t* b, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        if (b[i] != 0) return false;
    }
    return true;
}

// Matches fe80::/10: first byte FE and the top two bits of the second byte equal to 10, so FE80
// through FEBF match.
bool IsLinkLocal6(const uint8_t* b) {
    return b[0] == 0xFE && (b[1] & 0xC0) == 0x80;
}

// The do-while writes "0" for value 0. Eleven characters hold the ten digits of 4294967295.
void AppendDecimal(VFString& text, unsigned int value) {
    char digits[11];
    int n = static_cast<int>(sizeof digits);
    do {
        digits[--n] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    text.append(digits + n, sizeof digits - static_cast<size_t>(n));
}

}  // namespace

// Every family value other than IPv4 becomes IPv6. The zero-filled bytes give the unspecified
// address.
SIPAddress::SIPAddress(SNet::Family family)
    : m_family(family == SNet::IPv4 ? SNet::IPv4 : SNet::IPv6), m_bytes(), m_scopeId(0) {}

// Stored big-endian, so 0x7F000001 becomes 127.0.0.1.
SIPAddress::SIPAddress(unsigned int hostOrder) : m_family(SNet::IPv4), m_bytes(), m_scopeId(0) {
    WriteBE32(m_bytes, hostOrder);
}

// s_addr is already in network order and is copied as is.
SIPAddress::SIPAddress(const in_addr& address) : m_family(SNet::IPv4), m_bytes(), m_scopeId(0) {
    std::memcpy(m_bytes, &address.s_addr, 4);
}

// high fills bytes 0..7. Low 1 and high 0 give ::1, which Loopback uses.
SIPAddress::SIPAddress(unsigned long long low, unsigned long long high, unsigned int scopeId)
    : m_family(SNet::IPv6), m_bytes(), m_scopeId(scopeId) {
    WriteBE64(m_bytes, high);
    WriteBE64(m_bytes + 8, low);
}

SIPAddress::SIPAddress(const in6_addr& address, unsigned int scopeId)
    : m_family(SNet::IPv6), m_bytes(), m_scopeId(scopeId) {
    std::memcpy(m_bytes, address.s6_addr, 16);
}

// Length 4 is handled here; every other length goes to the scoped overload, which accepts only 16
// and uses scope 0.
bool SIPAddress::FromRaw(const void* bytes, unsigned int length, SIPAddress& out) {
    if (bytes == nullptr) return false;
    if (length == 4) {
        in_addr a;
        std::memcpy(&a.s_addr, bytes, 4);
        out = SIPAddress(a);
        return true;
    }
    return FromRaw(bytes, length, 0, out);
}

bool SIPAddress::FromRaw(const void* bytes, unsigned int length, unsigned int scopeId, SIPAddress& out) {
    if (bytes == nullptr || length != 16) return false;
    in6_addr a;
    std::memcpy(a.s6_addr, bytes, 16);
    out = SIPAddress(a, scopeId);
    return true;
}

SIPAddress SIPAddress::Loopback(SNet::Family family) {
    if (family == SNet::IPv4) return SIPAddress(0x7F000001u);
    return SIPAddress(1ull, 0ull, 0);
}

SIPAddress SIPAddress::Broadcast() {
    return SIPAddress(0xFFFFFFFFu);
}

bool SIPAddress::Broadcast(const SIPAddress& address, const SIPAddress& mask, SIPAddress& out) {
    if (address.m_family != SNet::IPv4 || mask.m_family != SNet::IPv4) return false;
    out = SIPAddress(ReadBE32(address.m_bytes) | ~ReadBE32(mask.m_bytes));
    return true;
}

// Strict IPv4 is tried first, so four decimal numbers always give IPv4. Bracketed or scoped text
// falls through to the IPv6 form.
bool SIPAddress::FromString(const VFString& text, SIPAddress& out) {
    in_addr a4;
    if (SNet::inet_pton4(true, text.c_str(), a4)) {
        out = SIPAddress(a4);
        return true;
    }
    return FromString(text, SNet::IPv6, out);
}

bool SIPAddress::FromString(const VFString& text, SNet::Family family, SIPAddress& out) {
    if (family == SNet::IPv4) {
        in_addr a4;
        if (!SNet::inet_pton4(true, text.c_str(), a4)) return false;
        out = SIPAddress(a4);
        return true;
    }
    in6_addr a6;
    unsigned int scope = 0;
    if (!FromString(text, a6, scope)) return false;
    out = SIPAddress(a6, scope);
    return true;
}

// For "[fe80::1%eth0]": the brackets are stripped, leaving length 12. The percent sign is at
// offset 7, so the address text is "fe80::1" and the scope text is "eth0" (12 - 7 - 1 = 4
// characters). A closing bracket without an opening one fails, and so does a "%" with nothing
// after it.
bool SIPAddress::FromString(const VFString& text, in6_addr& out, unsigned int& scopeId) {
    const char* s = text.c_str();
    size_t length = text.length();
    if (length == 0) return false;
    if (s[0] == '[') {
        if (length < 2 || s[length - 1] != ']') return false;
        ++s;
        length -= 2;
    } else if (s[length - 1] == ']') {
        return false;
    }
    // The search is bounded by length because, with brackets, s is not terminated there: the
    // closing bracket still follows.
    const char* percent = static_cast<const char*>(std::memchr(s, '%', length));
    const size_t addressLength = percent != nullptr ? static_cast<size_t>(percent - s) : length;
    // inet_pton6 needs a terminated string, so only the address part is copied.
    const VFString address(s, addressLength);
    in6_addr bytes;
    if (!SNet::inet_pton6(address.c_str(), bytes)) return false;
    unsigned int scope = 0;
    if (percent != nullptr) {
        const size_t scopeLength = length - addressLength - 1;
        if (scopeLength == 0) return false;
        scope = ExtractScopeId(bytes, percent + 1, scopeLength);
    }
    // out and scopeId are written only on success.
    out = bytes;
    scopeId = scope;
    return true;
}

bool SIPAddress::FromStringWithResolve(const VFString& text, SIPAddress& out) {
    if (FromString(text, out)) return true;
    // The resolver covers both families and any protocol. The endpoint's address keeps its scope
    // id; its port is not used.
    SResolver resolver(SNet::AnyProtocol);
    SHostEntry entry;
    if (resolver.resolveHostSingle(text, entry) != SNetRes::SUCCESS) return false;
    out = entry.endpoint.address();
    return true;
}

VFString SIPAddress::ToString(const in6_addr& address, unsigned int scopeId, bool withScope) {
    // SNet requires a zero-filled buffer of this size. Scope 0 is never printed.
    char buffer[SNet::kIPv6TextSize] = {};
    SNet::inet_ntop6(address, buffer);
    VFString text(buffer);
    if (withScope && scopeId != 0) AppendScopeId(address, text, scopeId);
    return text;
}

bool SIPAddress::setScopeId(unsigned int scopeId) {
    // Refusing IPv4 keeps its scope at 0, and operator== compares scopes.
    if (m_family != SNet::IPv6) return false;
    m_scopeId = scopeId;
    return true;
}

bool SIPAddress::getIPv6(unsigned long long& low, unsigned long long& high) const {
    if (m_family != SNet::IPv6) return false;
    high = ReadBE64(m_bytes);
    low = ReadBE64(m_bytes + 8);
    return true;
}

void SIPAddress::swap(SIPAddress& other) {
    std::swap(m_family, other.m_family);
    std::swap(m_bytes, other.m_bytes);
    std::swap(m_scopeId, other.m_scopeId);
}

bool SIPAddress::isUnspecified() const {
    // Only rawLength bytes are checked, so IPv4 tests four bytes.
    return AllZero(m_bytes, rawLength());
}

bool SIPAddress::isBroadcast() const {
    return m_family == SNet::IPv4 && ReadBE32(m_bytes) == 0xFFFFFFFFu;
}

bool SIPAddress::isLoopback() const {
    // All of 127/8 counts for IPv4, but only ::1 for IPv6.
    if (m_family == SNet::IPv4) return m_bytes[0] == 127;
    return AllZero(m_bytes, 15) && m_bytes[15] == 1;
}

bool SIPAddress::isMulticast() const {
    if (m_family == SNet::IPv4) return m_bytes[0] >= 224 && m_bytes[0] <= 239;
    return m_bytes[0] == 0xFF;
}

bool SIPAddress::isUnicast() const {
    // Loopback and link-local addresses count as unicast. An IPv6 address is never broadcast.
    return !isUnspecified() && !isBroadcast() && !isMulticast();
}

bool SIPAddress::isLinkLocal() const {
    if (m_family == SNet::IPv4) return m_bytes[0] == 169 && m_bytes[1] == 254;
    return IsLinkLocal6(m_bytes);
}

bool SIPAddress::isSiteLocal() const {
    if (m_family == SNet::IPv4) {
        // 10/8, 172.16/12 (second byte 16..31 under mask 0xF0) and 192.168/16; for IPv6,
        // fec0::/10.
        return m_bytes[0] == 10 || (m_bytes[0] == 172 && (m_bytes[1] & 0xF0) == 16) ||
               (m_bytes[0] == 192 && m_bytes[1] == 168);
    }
    return m_bytes[0] == 0xFE && (m_bytes[1] & 0xC0) == 0xC0;
}

bool SIPAddress::isIPv4Compatible() const {
    if (m_family == SNet::IPv4) return true;
    // Above 1 excludes :: and ::1, which share the zero prefix. IPv4 itself always counts.
    return AllZero(m_bytes, 12) && ReadBE32(m_bytes + 12) > 1;
}

bool SIPAddress::isIPv4Mapped() const {
    if (m_family == SNet::IPv4) return true;
    // The ::ffff:a.b.c.d form.
    return AllZero(m_bytes, 10) && m_bytes[10] == 0xFF && m_bytes[11] == 0xFF;
}

bool SIPAddress::toIPv4(unsigned int& hostOrder) const {
    if (m_family == SNet::IPv4) {
        hostOrder = ReadBE32(m_bytes);
        return true;
    }
    if (!isIPv4Mapped() && !isIPv4Compatible()) return false;
    hostOrder = ReadBE32(m_bytes + 12);
    return true;
}

bool SIPAddress::toIPv4(SIPAddress& out) const {
    unsigned int value = 0;
    if (!toIPv4(value)) return false;
    out = SIPAddress(value);
    return true;
}

bool SIPAddress::toIPv4Compatible(SIPAddress& out) const {
    if (m_family == SNet::IPv4) {
        out = SIPAddress(static_cast<unsigned long long>(ReadBE32(m_bytes)), 0ull, 0);
        return true;
    }
    if (!isIPv4Compatible()) return false;
    out = *this;
    return true;
}

bool SIPAddress::toIPv4Mapped(SIPAddress& out) const {
    if (m_family == SNet::IPv4) {
        // OR-ing in 0xFFFF00000000 puts FF FF in bytes 10 and 11.
        out = SIPAddress(0xFFFF00000000ull | ReadBE32(m_bytes), 0ull, 0);
        return true;
    }
    if (!isIPv4Mapped()) return false;
    out = *this;
    return true;
}

bool SIPAddress::stickIPv6Address(const SIPAddress& other) {
    if (m_family != SNet::IPv6 || other.m_family != SNet::IPv6) return false;
    // The first eight bytes are the prefix. The scope id is left as it was.
    std::memcpy(m_bytes, other.m_bytes, 8);
    return true;
}

VFString SIPAddress::toString(bool withScope) const {
    if (m_family == SNet::IPv4) {
        // SNet requires a zero-filled buffer.
        char buffer[SNet::kIPv4TextSize] = {};
        in_addr a;
        std::memcpy(&a.s_addr, m_bytes, 4);
        SNet::inet_ntop4(a, buffer);
        return VFString(buffer);
    }
    in6_addr a;
    std::memcpy(a.s6_addr, m_bytes, 16);
    return ToString(a, m_scopeId, withScope);
}

bool SIPAddress::operator==(const SIPAddress& o) const {
    // The scope takes part, so fe80::1%1 differs from fe80::1%2. Different families differ by
    // length.
    return rawLength() == o.rawLength() && m_scopeId == o.m_scopeId &&
           std::memcmp(m_bytes, o.m_bytes, rawLength()) == 0;
}

bool SIPAddress::operator<(const SIPAddress& o) const {
    if (rawLength() != o.rawLength()) return rawLength() < o.rawLength();
    // memcmp on network-order bytes gives numeric order.
    const int c = std::memcmp(m_bytes, o.m_bytes, rawLength());
    if (c != 0) return c < 0;
    return m_scopeId < o.m_scopeId;
}

unsigned int ExtractScopeId(const in6_addr& address, const char* text, unsigned long length) {
    if (text == nullptr || length == 0) return 0;
    // The text is part of a longer one: work on a terminated copy.
    const VFString scope(text, length);
    // An interface name is tried only for link-local addresses, and only when shorter than
    // IF_NAMESIZE, which counts the terminator. Otherwise, or with no such interface, the text is
    // read as decimal, as in "%3".
    if (IsLinkLocal6(address.s6_addr) && scope.length() < IF_NAMESIZE) {
        const unsigned int index = if_nametoindex(scope.c_str());
        if (index != 0) return index;
    }
    return VFStringRoutines::StrToUInt32(scope.c_str(), length, 10);
}

void AppendScopeId(const in6_addr& address, VFString& text, unsigned int scopeId) {
    text.append("%");
    char name[IF_NAMESIZE] = {};
    // A link-local address with an existing interface prints that interface's name, which
    // ExtractScopeId reads back; any other case prints the number.
    if (IsLinkLocal6(address.s6_addr) && if_indextoname(scopeId, name) != nullptr) {
        text.append(name);
        return;
    }
    // Unsigned: a signed form would turn ids above 2^31 into texts that do not read back.
    AppendDecimal(text, scopeId);
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
