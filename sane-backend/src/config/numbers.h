#pragma once
// Numbers in configuration files: read as strtol reads them (leading blanks, a sign, digits up to
// the first other character; no digits at all give 0), and checked against the range of the
// field they fill.

#include <cerrno>
#include <cstdint>
#include <cstdlib>

namespace SANEBackendVMFP {

// false when the value lies outside [min, max] or beyond a long; value is then unchanged.
inline bool ReadNumber(const char* text, int base, int64_t min, int64_t max, int64_t& value) {
    if (text == nullptr) {
        if (min > 0 || max < 0) return false;
        value = 0;
        return true;
    }
    errno = 0;
    const long read = std::strtol(text, nullptr, base);
    if (errno == ERANGE || read < min || read > max) return false;
    value = read;
    return true;
}

inline bool ReadInt32(const char* text, int32_t& value) {
    int64_t read = 0;
    if (!ReadNumber(text, 10, INT32_MIN, INT32_MAX, read)) return false;
    value = static_cast<int32_t>(read);
    return true;
}

}  // namespace SANEBackendVMFP
