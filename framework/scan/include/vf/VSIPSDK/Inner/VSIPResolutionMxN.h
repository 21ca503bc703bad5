#pragma once
// The 20-bit resolution set of an INQUIRY answer, in the device's own bit order.

#include <cstdint>

#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

struct VSIPResolutionMxN {
    enum E : uint32_t {
        _75x75 = 1u << 0,
        _150x150 = 1u << 1,
        _98x203 = 1u << 2,
        _196x203 = 1u << 3,
        _200x200 = 1u << 4,
        _300x300 = 1u << 5,
        _600x300 = 1u << 6,
        _300x600 = 1u << 7,
        _600x600 = 1u << 8,
        _600x1200 = 1u << 9,
        _1200x600 = 1u << 10,
        _1200x1200 = 1u << 11,
        _100x100 = 1u << 12,
        _2400x600 = 1u << 13,
        _2400x1200 = 1u << 14,
        _2400x2400 = 1u << 15,
        _4800x2400 = 1u << 16,
        _4800x4800 = 1u << 17,
        _9600x4800 = 1u << 18,
        _9600x9600 = 1u << 19,
    };
    static const uint32_t kMask = 0xFFFFF;

    // The names of the set bits, each followed by a blank, in the order 75, 150, 100, then the
    // rest upwards; bits 20 to 31 are ignored.
    static VFString toStringEx(uint32_t set);
    // As a VSIPCapsResolution set, bit by bit; the two fax pairs have no counterpart and are dropped.
    static uint32_t ToCapsResolution(uint32_t set);
};

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
