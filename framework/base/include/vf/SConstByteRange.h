#pragma once
// One piece of constant bytes handed on without copying: a gathered write takes an array of them.

#include <cstdint>

namespace VelmoraFramework {

struct SConstByteRange {
    const void* data;
    uint32_t size;
};

}  // namespace VelmoraFramework
