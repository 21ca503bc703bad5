#pragma once
#include <cstddef>

namespace VelmoraFramework {

// The raw allocator under every framework string buffer.
class VFBasicAllocator {
public:
    // A new buffer of size bytes, or null when none can be had.
    static void* AllocBuffer(size_t size);
    // Frees a buffer from AllocBuffer; null is ignored.
    static void DeallocBuffer(void* buffer);
};

}  // namespace VelmoraFramework
