#pragma once
// What the image stream's items share: their loggers, asked for once, and the length of a line.

#include <cstdint>

#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

// The logger of a category, asked for once: the items log on every read.
template <const char* Category>
const VelmoraFramework::Logger::SLogger& ItemLog() {
    static const VelmoraFramework::Logger::SLogger logger = VelmoraFramework::Logger::SLogger::GetInstance(Category);
    return logger;
}

// Bytes of one line of pixels at the depths the stream carries, 1, 8 and 24 bits; 0 for any other.
inline uint64_t LineBytes(uint64_t pixels, uint64_t bitsPerPixel) {
    if (bitsPerPixel == 1) return (pixels + 7) / 8;
    if (bitsPerPixel == 8) return pixels;
    if (bitsPerPixel == 24) return pixels * 3;
    return 0;
}

}  // namespace SANEBackendVMFP
