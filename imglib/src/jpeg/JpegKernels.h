#pragma once
// The per-block and per-MCU arithmetic of the JPEG decoder: the 13-bit integer inverse DCT and the
// fixed-point colour conversion, each as a plain C++ version and an AVX2 version that gives the
// same bytes. The AVX2 versions are chosen once, at run time, when the processor has AVX2.

#include <cstddef>
#include <cstdint>

namespace ImgLib {
namespace Jpeg {

// Inverse DCT of 64 coefficients (natural order) into 8 rows of 8 samples, stride bytes apart.
// 32-bit two's-complement arithmetic throughout (sums that leave 32 bits wrap).
typedef void (*IdctFunction)(const int16_t* coefficients, uint8_t* output, size_t stride);

// Colour conversion of one MCU into R, G, B triplets, rows stride bytes apart.
// 2x2/1x1/1x1: six 8x8 sample blocks (Y top-left, top-right, bottom-left, bottom-right, Cb, Cr)
// into 16x16 pixels, each chroma sample covering 2x2 pixels.
typedef void (*Colour221111Function)(const uint8_t* blocks, uint8_t* output, size_t stride);
// 1x1/1x1/1x1: three blocks (Y, Cb, Cr) into 8x8 pixels.
typedef void (*Colour111111Function)(const uint8_t* blocks, uint8_t* output, size_t stride);

struct Kernels {
    IdctFunction idct;
    Colour221111Function colour221111;
    Colour111111Function colour111111;
};

// The kernels for this processor.
const Kernels& SelectedKernels();
// The plain C++ kernels (the reference for the others) and, where the processor has AVX2, the AVX2
// kernels (else null).
const Kernels& PortableKernels();
const Kernels* Avx2Kernels();

// A block whose only non-zero coefficient is the DC term: every sample is the same.
inline uint8_t DcSample(int16_t dc) {
    // (dc x 8192 + 0x808000) >> 16 without leaving 32 bits: dc / 8 + 128, rounded to nearest.
    const int32_t v = (int32_t(dc) * 8192 + 0x808000) >> 16;
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Natural position of the k-th coefficient in zig-zag order.
inline constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                        12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                        35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                        58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The low 16 bits as a signed value: coefficients and DC predictors are kept in 16 bits.
inline int16_t Wrap16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }

// EXTEND of T.81 Figure F.12 for 1 to 16 bits.
inline int32_t Extend(uint32_t value, int bits) {
    return value < (1u << (bits - 1)) ? int32_t(value) - (1 << bits) + 1 : int32_t(value);
}

// Whether the byte at position starts an EOI marker.
inline bool AtEndOfImage(const uint8_t* data, uint32_t size, uint32_t position) {
    return uint64_t(position) + 1 < size && data[position] == 0xFF && data[position + 1] == 0xD9;
}

// Steps over a restart marker at a restart or at the end of the scan: first over a stuffed 0x00
// that a plain step landed on, then over 0xFF 0xD0-0xD7. Nothing within two bytes of the end.
inline void SkipRestartMarker(const uint8_t* data, uint32_t size, uint32_t& position) {
    if (uint64_t(position) + 2 >= size) return;
    if (data[position] == 0x00 && position > 0 && data[position - 1] == 0xFF) ++position;
    if (data[position] == 0xFF && data[position + 1] >= 0xD0 && data[position + 1] <= 0xD7) position += 2;
}

// R, G, B of one pixel.
void ConvertPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb);

}  // namespace Jpeg
}  // namespace ImgLib
