#pragma once
// Band compression codecs: mode 17, mode 13 and the per-line run-length coder of mode 14.
//
// Every coder is given the room of its output buffer; a coder that would not fit, or that cannot
// beat the plane's raw size, returns a size larger than the plane, and the plane is then written
// raw (compression id 10).

#include <cstddef>
#include <cstdint>

enum : unsigned {
    MODE13_INVERT = 1,  // invert every input byte before coding
    CODEC_COUNT_ONLY = 2,
};
// compress_mode13's give-up result.
constexpr size_t MODE13_GIVE_UP = SIZE_MAX;

size_t compress_mode17(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t width, uint32_t lines,
                       uint8_t* scratch, int level);
size_t compress_mode13(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t lines, uint32_t width,
                       unsigned flags);
size_t compress_rle(uint8_t* out, size_t out_size, const uint8_t* plane, uint32_t lines, uint32_t width,
                    unsigned flags);
void transpose_bytes(const uint8_t* plane, uint32_t width, uint32_t lines, uint8_t* out);
