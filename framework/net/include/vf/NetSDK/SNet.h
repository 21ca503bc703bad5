#pragma once
// Address families, protocols and the module's own address text routines. The text routines do
// not use the C library's, so that every host parses and prints addresses the same way.

#include <netinet/in.h>

#include <cstdint>

namespace VelmoraFramework {
namespace NetSDK {

class SNet {
public:
    enum Family : uint32_t { IPv4 = 0, IPv6 = 1 };
    enum Protocol : uint32_t { AnyProtocol = 0, TCP = 1, UDP = 2 };

    // Dotted IPv4: one to four numbers in decimal, octal (a "0" before a digit other than 9) or
    // hexadecimal ("0x"). A white-space character ends the text; what follows it is ignored. Strict
    // mode accepts only four decimal numbers.
    static bool inet_pton4(bool strict, const char* text, in_addr& out);
    static bool inet_pton4(bool strict, const wchar_t* text, in_addr& out);

    // IPv6 text with one optional "::" and an optional strict dotted IPv4 tail; no brackets and
    // no scope.
    static bool inet_pton6(const char* text, in6_addr& out);
    static bool inet_pton6(const wchar_t* text, in6_addr& out);

    // Both need a zero-filled buffer of at least kIPv4TextSize / kIPv6TextSize characters and
    // return the longest text they can write, not the length written.
    static constexpr unsigned int kIPv4TextSize = 16;
    static constexpr unsigned int kIPv6TextSize = 46;
    static unsigned int inet_ntop4(const in_addr& address, char* buffer);
    static unsigned int inet_ntop6(const in6_addr& address, char* buffer);
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
