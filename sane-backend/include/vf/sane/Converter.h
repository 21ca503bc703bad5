#pragma once
// The line cutter's scaler (category "converter"): enlarges bands of block lines by the software
// factors through the image resampler, or reduces them to two thirds, or resamples them by free
// factors. Vertical-only factors hold the last line of every band back for the next band, two
// thirds up to two lines (see Cutter::flush).

#include <cstdint>

#include "vf/sane/utils/ImageResample.h"

namespace SANEBackendVMFP {

class Converter {
public:
    // width: pixels per source line; height: lines per band (the vertical factor of free
    // factors is exactly scale_y with height 256); bits: 1, 8 or 24.
    Converter(int scale_x, int scale_y, unsigned long width, unsigned long height, unsigned int bits);

    // Three pixels and three lines give two: lines of width pixels (a multiple of 3) become lines
    // of 2 width / 3 pixels.
    struct TwoThirds {};
    Converter(TwoThirds, unsigned long width, unsigned int bits);
    // Free factors: lines of width pixels become lines of targetWidth pixels, at targetWidth /
    // sourceWidth output pixels per source pixel (the band may hold fewer pixels than
    // sourceWidth: its last one is repeated), and outLines lines come of every inLines lines.
    Converter(unsigned long width, unsigned long sourceWidth, unsigned long targetWidth, uint64_t outLines,
              uint64_t inLines, unsigned int bits);

    // Resamples one band of lines source lines (none for fsLast) into target and returns the
    // number of lines written there: 0 when the band gives none or the resampler refuses it.
    // target holds at least (lines + 1) x factorY() lines of outputWidth() pixels.
    unsigned long conv(unsigned long lines, const unsigned char* source, FilterStage stage, unsigned char* target);

    // The power of two of a factor: its highest bit among bits 6 down to 1 (0 for none).
    static int scale_to_power(int factor);

    uint32_t mode() const { return m_mode; }
    // The factors the resampler applies (the chosen mode may round a factor to a power of two);
    // for two thirds and free factors, the most lines one source line gives, rounded up.
    uint32_t factorX() const { return m_factorX; }
    uint32_t factorY() const { return m_factorY; }
    uint64_t outputWidth() const { return m_outputWidth; }

private:
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    uint64_t m_width;
    uint32_t m_bits;
    CImageResample m_resample;
    int32_t m_scale_x;
    int32_t m_scale_y;
    uint32_t m_mode = 0;
    uint32_t m_factorX = 1;
    uint32_t m_factorY = 1;
    uint64_t m_outputWidth = 0;
};

}  // namespace SANEBackendVMFP
