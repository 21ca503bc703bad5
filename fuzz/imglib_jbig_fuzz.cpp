// JBIG blocks as scanners send them, cut into chunks where the fuzzer likes.
// Input: growth step byte, count of chunk sizes, that many chunk size bytes, then the BIE.
// Checks beyond the sanitizers: only whole lines are reported and never more than the header
// announces. The buffer holds only the lines decoded, whatever the header announces. Decoded into
// memory of the announced size, the block gives the same lines and writes nothing past that size.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "vf/ImgLib/CJBIG.h"

namespace {

uint32_t ReadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

void Check(bool condition) {
    if (!condition) std::abort();
}

// The lines of the block loaded whole, into the decoder's own buffer or into the given memory.
std::vector<uint8_t> DecodeWhole(const uint8_t* bie, size_t length, unsigned growthStep, uint8_t* memory,
                                 uint32_t capacity) {
    ImgLib::CJBIG decoder(growthStep);
    decoder.Init(memory, capacity);
    std::vector<uint8_t> lines;
    if (!decoder.Load(bie, unsigned(length))) return lines;
    unsigned size = 0;
    const uint8_t* first = decoder.Decode(size);
    if (memory != nullptr && size > 0) Check(first == memory);
    unsigned rest = 0;
    const uint8_t* tail = decoder.Finish(rest);
    if (tail != nullptr) lines.assign(tail - size, tail + rest);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const unsigned growthStep = 1u + data[0];
    const size_t cuts = data[1] % 16;
    if (size < 2 + cuts) return 0;
    std::vector<size_t> chunks;
    for (size_t i = 0; i < cuts; ++i) chunks.push_back(1u + data[2 + i]);
    const uint8_t* bie = data + 2 + cuts;
    const size_t length = size - 2 - cuts;

    // Keep the work of one input small: a header may announce a huge image, a NEWLEN may give an
    // unknown height a huge value, and a stripe read on zeros at a marker costs lines but no bytes.
    constexpr uint64_t kBudget = 1u << 20;
    uint64_t announced = 0;
    if (length >= 20) {
        const uint64_t bytesPerLine = (uint64_t(ReadBE32(bie + 4)) + 7) / 8;
        const uint64_t height = ReadBE32(bie + 8);
        const uint64_t stripeLines = ReadBE32(bie + 12);
        uint64_t lines = std::min<uint64_t>(height, stripeLines * (length / 2 + 2) + growthStep);
        if (height == 0xFFFFFFFF) {
            for (size_t i = 20; i + 6 <= length; ++i) {
                if (bie[i] == 0xFF && bie[i + 1] == 0x05)
                    lines = std::max<uint64_t>(lines, ReadBE32(bie + i + 2));
            }
        } else {
            lines = std::max(lines, height);
        }
        if (bytesPerLine * lines > kBudget) return 0;
        announced = height == 0xFFFFFFFF ? 0xFFFFFFFF : bytesPerLine * height;
    }

    ImgLib::CJBIG decoder(growthStep);
    decoder.Init();
    uint64_t total = 0;
    size_t pos = 0, index = 0;
    while (pos < length) {
        size_t chunk = chunks.empty() ? length : chunks[index++ % chunks.size()];
        if (pos == 0) chunk = std::max<size_t>(chunk, 21);
        chunk = std::min(chunk, length - pos);
        if (!decoder.Load(bie + pos, unsigned(chunk))) break;
        pos += chunk;
        unsigned decoded = 0;
        const uint8_t* lines = decoder.Decode(decoded);
        ImgLib::tagIMAGEINFO info;
        Check(decoder.GetImageInfo(info));
        Check(info.bitsPerPixel == 1 && info.width == ReadBE32(bie + 4));
        const uint64_t bytesPerLine = (uint64_t(info.width) + 7) / 8;
        Check(decoded % bytesPerLine == 0);
        // Every reported byte is readable.
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < decoded; ++i) sink = sink ^ lines[i];
        total += decoded;
        Check(total <= announced);
    }
    // The caller has no more chunks: what the last one left for a later chunk decodes now.
    unsigned rest = 0;
    const uint8_t* lines = decoder.Finish(rest);
    if (lines != nullptr) {
        volatile uint8_t sink = 0;
        for (unsigned i = 0; i < rest; ++i) sink = sink ^ lines[i];
        total += rest;
        Check(total <= announced);
    }

    // The whole block decoded into memory of the announced size, as the scan session decodes it,
    // gives the lines of the decoder's own buffer and writes nothing past them.
    if (length > 20 && announced != 0xFFFFFFFF) {
        const std::vector<uint8_t> own = DecodeWhole(bie, length, growthStep, nullptr, 0);
        std::vector<uint8_t> memory(size_t(announced) + 64, 0xA5);
        const std::vector<uint8_t> caller =
            DecodeWhole(bie, length, growthStep, memory.data(), uint32_t(announced));
        Check(own == caller);
        Check(std::all_of(memory.begin() + long(announced), memory.end(),
                          [](uint8_t b) { return b == 0xA5; }));
    }
    return 0;
}
