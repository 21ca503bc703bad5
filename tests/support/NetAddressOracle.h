#pragma once
// The C library as oracle for address text. Where the framework reads text differently on
// purpose, the input is first rewritten into the form the library reads the same way; the
// rewrites are the list of those differences:
//  - a number written "0" then "9..." is decimal (09 is 9); the library rejects it;
//  - dotted IPv4 ends at a white-space character after a number, whatever follows (strict mode
//    and IPv6 tails too);
//  - "0x" without a hexadecimal digit is 0 (non-strict mode);
//  - an IPv6 group may have more than four digits when its value fits (00001 is 1).
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <string>
#include <vector>

namespace VfTestSupport {

inline bool IsAsciiSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

inline std::vector<std::string> SplitText(const std::string& s, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(sep, start);
        parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

inline std::string JoinText(const std::vector<std::string>& parts, char sep) {
    std::string s;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i != 0) s += sep;
        s += parts[i];
    }
    return s;
}

inline std::string ForLibraryIPv4(const std::string& text, bool strict) {
    std::string s = text;
    for (size_t i = 1; i < s.size(); ++i) {
        const char before = s[i - 1];
        if (IsAsciiSpace(s[i]) &&
            (std::isxdigit(static_cast<unsigned char>(before)) || before == 'x' || before == 'X')) {
            s.resize(i);
            break;
        }
    }
    std::vector<std::string> parts = SplitText(s, '.');
    for (std::string& p : parts) {
        if (p.size() >= 2 && p[0] == '0' && p[1] == '9') p.erase(0, 1);
        if (!strict && p.size() == 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p = "0";
    }
    return JoinText(parts, '.');
}

inline std::string ForLibraryIPv6(const std::string& text) {
    // The IPv4 tail starts with the group of the first '.'.
    std::string head = text, tail;
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        const size_t colon = text.rfind(':', dot);
        const size_t start = colon == std::string::npos ? 0 : colon + 1;
        for (size_t i = start; i < dot; ++i) {
            // Only a group of hexadecimal digits turns into an IPv4 tail at its dot.
            if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return text;
        }
        head = text.substr(0, start);
        tail = ForLibraryIPv4(text.substr(start), true);
    }
    std::vector<std::string> groups = SplitText(head, ':');
    for (std::string& g : groups) {
        while (g.size() > 4 && g[0] == '0') g.erase(0, 1);
    }
    return JoinText(groups, ':') + tail;
}

// What the framework must answer for the text, by the library.
inline bool LibraryPton4(const std::string& text, bool strict, in_addr& out) {
    const std::string s = ForLibraryIPv4(text, strict);
    return strict ? inet_pton(AF_INET, s.c_str(), &out) == 1 : inet_aton(s.c_str(), &out) != 0;
}

inline bool LibraryPton6(const std::string& text, in6_addr& out) {
    return inet_pton(AF_INET6, ForLibraryIPv6(text).c_str(), &out) == 1;
}

}  // namespace VfTestSupport
