/*
 * Wraps the image resampler for one line width: each constructor chooses a mode, fills the
 * resample info, records the output width and vertical factor, and creates the resampler. conv
 * then runs blocks of lines through Apply and accepts only a result of the expected width that
 * fits the target size derived from the vertical factor. Integer factors use modes 4, 3 or 2, two
 * thirds mode 0, free ratios mode 2.
 */
#include "vf/sane/Converter.h"

#include "StreamCommon.h"
#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "converter";
constexpr auto Log = &ItemLog<kCategory>;
}

Converter::Converter(int scale_x, int scale_y, unsigned long width, unsigned long height, unsigned int bits)
    : m_width(width), m_bits(bits), m_scale_x(scale_x), m_scale_y(scale_y) {
    VF_LOG_TO(Log(), 1, "[Converter] create scale_x = %d scale_y = %d sWidth = %d sHeight = %d bits = %d", scale_x,
           scale_y, static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits));
    tagRESAMPLEINFO info;
    info.sourceWidth = width;
    info.sourceHeight = height;
    // Vertical-only scaling: targetWidth carries the exponent, not a width; scale_y 4 gives
    // exponent 2 and factor 4.
    if (scale_x == 1) {
        m_mode = 4;
        info.targetWidth = static_cast<uint64_t>(scale_to_power(scale_y));
        m_factorY = 1u << info.targetWidth;
    } else if (scale_y == 1) {
        m_mode = 3;
        info.targetWidth = static_cast<uint64_t>(scale_to_power(scale_x));
        m_factorX = 1u << info.targetWidth;
    } else {
        // Both factors other than 1 are used as they are, non-positive ones as 1: 2x3 on 100x256
        // targets 200x768.
        m_mode = 2;
        m_factorX = static_cast<uint32_t>(scale_x > 0 ? scale_x : 1);
        m_factorY = static_cast<uint32_t>(scale_y > 0 ? scale_y : 1);
        info.targetWidth = m_factorX * width;
        info.targetHeight = m_factorY * height;
    }
    info.mode = m_mode;
    m_outputWidth = m_width * m_factorX;
    m_resample.Create(&info);
}

Converter::Converter(TwoThirds, unsigned long width, unsigned int bits)
    : m_width(width), m_bits(bits), m_scale_x(1), m_scale_y(1), m_mode(0), m_outputWidth(2 * (width / 3)) {
    VF_LOG_TO(Log(), 1, "[Converter] create two thirds sWidth = %lu bits = %u", width, bits);
    tagRESAMPLEINFO info;
    info.mode = m_mode;
    info.sourceWidth = width;
    m_resample.Create(&info);
}

Converter::Converter(unsigned long width, unsigned long sourceWidth, unsigned long targetWidth,
                     uint64_t outLines, uint64_t inLines, unsigned int bits)
    : m_width(width), m_bits(bits), m_scale_x(1), m_scale_y(1), m_mode(2), m_outputWidth(targetWidth) {
    VF_LOG_TO(Log(), 1, "[Converter] create free %lu of %lu pixels, %lu of %lu lines, width %lu bits = %u",
              targetWidth, sourceWidth, static_cast<unsigned long>(outLines),
              static_cast<unsigned long>(inLines), width, bits);
    const uint64_t in = inLines > 0 ? inLines : 1;
    // Output lines per input line rounded up, e.g. 3 out of 2 gives 2, so a target sized by
    // factorY holds every line.
    m_factorY = static_cast<uint32_t>((outLines + in - 1) / in);
    if (m_factorY == 0) m_factorY = 1;
    tagRESAMPLEINFO info;
    info.mode = m_mode;
    info.sourceWidth = sourceWidth;
    info.sourceHeight = in;
    info.targetWidth = targetWidth;
    info.targetHeight = outLines;
    m_resample.Create(&info);
}

unsigned long Converter::conv(unsigned long lines, const unsigned char* source, FilterStage stage,
                              unsigned char* target) {
    VF_LOG_TO(Log(), 0, "[conv] m_width = %d sHeight = %d, m_bits = %d, stage = %d, dim (%d, %d)",
           static_cast<int>(m_width), static_cast<int>(lines), static_cast<int>(m_bits), static_cast<int>(stage),
           static_cast<int>(static_cast<uint64_t>(m_scale_x) * m_width), static_cast<int>(m_scale_y) * static_cast<int>(lines));
    IMAGEtagSIZE size;
    const unsigned long result = m_resample.Apply(m_width, lines, m_bits, source, stage, target, &size);
    if (result == CImageResample::kApplyFailed || result == 0) return 0;
    // The resampler writes what it reports; a report beyond what the target was sized for, or
    // of another width, is not trusted.
    const uint64_t capacity = (static_cast<uint64_t>(lines) + 1) * m_factorY;
    if (size.width != outputWidth() || size.height > capacity) {
        VF_LOG_TO(Log(), 4, "[conv] unexpected result %lux%lu", static_cast<unsigned long>(size.width),
               static_cast<unsigned long>(size.height));
        return 0;
    }
    return static_cast<unsigned long>(size.height);
}

// Exponent of the highest set bit from 6 down to 1: 8 gives 3, 6 gives 2, and 1, 0 or 128 give 0.
int Converter::scale_to_power(int factor) {
    for (int bit = 6; bit >= 1; --bit)
        if (factor & (1 << bit)) return bit;
    return 0;
}

}  // namespace SANEBackendVMFP
