#pragma once
// Byte strings for tests: a reproducible pattern, and a device-ID answer as printers send it.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace vftest {

using Bytes = std::vector<unsigned char>;

// n bytes that differ with the seed and do not repeat within a few hundred bytes, so that a
// byte lost, doubled or moved shows.
inline Bytes Pattern(size_t n, unsigned seed = 1) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>((i * 131 + seed * 17 + (i >> 8)) & 0xff);
    return b;
}

// An IEEE 1284 device-ID answer: the announced length big-endian in two bytes, then the text.
inline std::vector<uint8_t> DeviceIdAnswer(unsigned announced, const std::string& text) {
    std::vector<uint8_t> a(2 + text.size());
    a[0] = static_cast<uint8_t>(announced >> 8);
    a[1] = static_cast<uint8_t>(announced & 0xFF);
    for (size_t i = 0; i < text.size(); ++i) a[2 + i] = static_cast<uint8_t>(text[i]);
    return a;
}

}  // namespace vftest
