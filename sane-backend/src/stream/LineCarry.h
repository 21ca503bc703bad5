#pragma once
// The rest of one output line that a read shorter than the line could not take. Later reads take
// it first, so that a front end may read with any buffer size, one byte included.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace SANEBackendVMFP {

// Copies at most size bytes of line[offset, length) to buffer, advances offset and answers the
// count.
inline size_t TakeCarry(const unsigned char* line, uint64_t& offset, uint64_t length, unsigned char* buffer,
                        size_t size) {
    const uint64_t n = std::min<uint64_t>(size, length - offset);
    if (n > 0) std::memcpy(buffer, line + offset, n);
    offset += n;
    return static_cast<size_t>(n);
}

}  // namespace SANEBackendVMFP
