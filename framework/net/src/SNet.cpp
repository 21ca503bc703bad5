/*
 * Converts IPv4 and IPv6 addresses between text and the byte form of in_addr and in6_addr, for
 * both narrow and wide strings, without the system's converters. Parsing templates over the
 * character type use fixed ASCII classes, and the IPv6 parser calls the IPv4 parser in strict mode
 * for a trailing dotted quad. Formatting writes into a caller buffer through small digit writers,
 * compresses the longest zero run, and keeps mapped and compatible IPv4 tails dotted. Bytes are
 * stored in network order, first byte first.
 */
#include "vf/NetSDK/SNet.h"

#include <cstring>

namespace VelmoraFramework {
namespace NetSDK {
namespace {

// Fixed ASCII classes: address text must not depend on the locale.
template <class C>
bool IsSpace(C c) {
    return c == C(' ') || c == C('\t') || c == C('\n') || c == C('\v') || c == C('\f') || c == C('\r');
}

template <class C>
bool IsDecimal(C c) {
    return c >= C('0') && c <= C('9');
}

template <class C>
int HexValue(C c) {
    if (c >= C('0') && c <= C('9')) return static_cast<int>(c - C('0'));
    if (c >= C('a') && c <= C('f')) return static_cast<int>(c - C('a')) + 10;
    if (c >= C('A') && c <= C('F')) return static_cast<int>(c - C('A')) + 10;
    return -1;
}

template <class C>
int DigitValue(C c, unsigned base) {
    const int v = HexValue(c);
    return (v >= 0 && static_cast<unsigned>(v) < base) ? v : -1;
}

template <class C>
bool ParseIPv4(bool strict, const C* p, uint8_t out[4]) {
    uint64_t parts[4];
    unsigned count = 0;
    for (;;) {
        if (!IsDecimal(*p) || count == 4) return false;
        unsigned base = 10;
        if (p[0] == C('0') && (p[1] == C('x') || p[1] == C('X'))) {
            base = 16;
            p += 2;
        } else if (p[0] == C('0') && p[1] >= C('0') && p[1] <= C('8')) {
            base = 8;
            ++p;
        }
        if (strict && base != 10) return false;
        uint64_t value = 0;
        for (int d; (d = DigitValue(*p, base)) >= 0; ++p) {
            value = value * base + static_cast<unsigned>(d);
            // The check runs after every digit, so the 64-bit value is rejected before it could
            // ever overflow.
            if (value > 0xFFFFFFFFu) return false;
        }
        parts[count++] = value;
        if (*p == C('.')) {
            ++p;
            continue;
        }
        if (*p == C(0) || IsSpace(*p)) break;
        return false;
    }
    if (strict && count != 4) return false;

    // The last number fills the bytes that are left.
    static const uint64_t kLastMax[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
    for (unsigned i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF) return false;
    }
    if (parts[count - 1] > kLastMax[count - 1]) return false;
    uint32_t value = static_cast<uint32_t>(parts[count - 1]);
    // Each leading part takes one byte from the top, shifting by 24, 16 and then 8 bits.
    for (unsigned i = 0; i + 1 < count; ++i) value |= static_cast<uint32_t>(parts[i]) << (24 - 8 * i);
    out[0] = static_cast<uint8_t>(value >> 24);
    out[1] = static_cast<uint8_t>(value >> 16);
    out[2] = static_cast<uint8_t>(value >> 8);
    out[3] = static_cast<uint8_t>(value);
    return true;
}

// Hex groups fill bytes left to right. On "::" the byte count so far is remembered; at the end the
// bytes after that point move to the tail and the hole is zeroed. Example: "1::2" collects
// {0,1,0,2} with the gap at 2, so the last two bytes move to 14..15 and bytes 2..13 become zero.
template <class C>
bool ParseIPv6(const C* p, uint8_t out[16]) {
    uint8_t bytes[16] = {};
    unsigned used = 0;
    int gap = -1;  // where "::" stands, in bytes
    if (*p == C(0)) return false;
    if (*p == C(':')) {
        if (p[1] != C(':')) return false;
        ++p;  // the second ':' marks the gap below
    }
    const C* group = p;
    bool digits = false;
    uint32_t value = 0;
    for (C c; (c = *p) != C(0);) {
        ++p;
        const int h = HexValue(c);
        if (h >= 0) {
            value = (value << 4) | static_cast<uint32_t>(h);
            if (value > 0xFFFF) return false;
            digits = true;
            continue;
        }
        if (c == C(':')) {
            group = p;
            // A ':' that follows another ':' or the leading one is the gap, and a second gap is
            // rejected.
            if (!digits) {
                if (gap >= 0) return false;
                gap = static_cast<int>(used);
                continue;
            }
            if (*p == C(0)) return false;  // a lone ':' at the end
            if (used + 2 > 16) return false;
            bytes[used++] = static_cast<uint8_t>(value >> 8);
            bytes[used++] = static_cast<uint8_t>(value);
            digits = false;
            value = 0;
            continue;
        }
        if (c == C('.') && used + 4 <= 16 && ParseIPv4(true, group, bytes + used)) {
            used += 4;
            digits = false;
            break;
        }
        return false;
    }
    if (digits) {
        if (used + 2 > 16) return false;
        bytes[used++] = static_cast<uint8_t>(value >> 8);
        bytes[used++] = static_cast<uint8_t>(value);
    }
    if (gap >= 0) {
        if (used == 16) return false;  // "::" must stand for at least one group
        const unsigned tail = used - static_cast<unsigned>(gap);
        std::memmove(bytes + 16 - tail, bytes + gap, tail);
        std::memset(bytes + gap, 0, 16 - tail - static_cast<unsigned>(gap));
        used = 16;
    }
    if (used != 16) return false;
    std::memcpy(out, bytes, 16);
    return true;
}

// Writes the digits in reverse into a local array and then copies them out in order; ten places
// cover any 32-bit value. No terminator is written.
char* PutDecimal(char* p, unsigned value) {
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

char* PutHex(char* p, unsigned value) {
    static const char kHex[] = "0123456789abcdef";
    char digits[8];
    int n = 0;
    do {
        digits[n++] = kHex[value & 0xF];
        value >>= 4;
    } while (value != 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

char* PutDotted(char* p, const uint8_t* b) {
    for (int i = 0; i < 4; ++i) {
        if (i != 0) *p++ = '.';
        p = PutDecimal(p, b[i]);
    }
    return p;
}

}  // namespace

bool SNet::inet_pton4(bool strict, const char* text, in_addr& out) {
    if (text == nullptr) return false;
    return ParseIPv4(strict, text, reinterpret_cast<uint8_t*>(&out.s_addr));
}

bool SNet::inet_pton4(bool strict, const wchar_t* text, in_addr& out) {
    if (text == nullptr) return false;
    return ParseIPv4(strict, text, reinterpret_cast<uint8_t*>(&out.s_addr));
}

bool SNet::inet_pton6(const char* text, in6_addr& out) {
    if (text == nullptr) return false;
    return ParseIPv6(text, out.s6_addr);
}

bool SNet::inet_pton6(const wchar_t* text, in6_addr& out) {
    if (text == nullptr) return false;
    return ParseIPv6(text, out.s6_addr);
}

unsigned int SNet::inet_ntop4(const in_addr& address, char* buffer) {
    *PutDotted(buffer, reinterpret_cast<const uint8_t*>(&address.s_addr)) = '\0';
    return kIPv4TextSize - 1;
}

unsigned int SNet::inet_ntop6(const in6_addr& address, char* buffer) {
    const uint8_t* b = address.s6_addr;
    unsigned words[8];
    for (int i = 0; i < 8; ++i) words[i] = static_cast<unsigned>(b[2 * i]) << 8 | b[2 * i + 1];

    // The longest run of zero groups, the leftmost among equals; a single zero is not a run.
    int bestStart = -1, bestLength = 0;
    for (int i = 0; i < 8;) {
        if (words[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && words[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // A run of one zero drops out here and is printed as a plain 0.
    if (bestLength < 2) bestStart = -1;

    char* p = buffer;
    for (int i = 0; i < 8; ++i) {
        if (bestStart >= 0 && i >= bestStart && i < bestStart + bestLength) {
            // The run's first slot writes one ':', which together with the ':' written before the
            // next group makes "::". For example, 1:0:0:0:0:0:0:2 prints "1::2".
            if (i == bestStart) *p++ = ':';
            continue;
        }
        if (i != 0) *p++ = ':';
        // ::a.b.c.d and ::ffff:a.b.c.d keep their IPv4 part dotted.
        if (i == 6 && bestStart == 0 && (bestLength == 6 || (bestLength == 5 && words[5] == 0xFFFF))) {
            p = PutDotted(p, b + 12);
            break;
        }
        p = PutHex(p, words[i]);
    }
    // A run that reaches the end needs its second ':' here, because no group follows: all zeros
    // gives "::" and 1:0:...:0 gives "1::".
    if (bestStart >= 0 && bestStart + bestLength == 8) *p++ = ':';
    *p = '\0';
    return kIPv6TextSize - 1;
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
