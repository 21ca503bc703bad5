#include "vf/sane/utils/ImageResample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "debughelpers.h"

namespace {

// Results must stay apart from kApplyFailed and fit a signed 64-bit count.
constexpr uint64_t kMaxBytes = static_cast<uint64_t>(INT64_MAX);

bool ValidDepth(unsigned int bitsPerPixel) { return bitsPerPixel == 1 || bitsPerPixel == 8 || bitsPerPixel == 24; }
bool ValidStage(FilterStage stage) { return stage == fsFirst || stage == fsMiddle || stage == fsLast; }

bool Mul(uint64_t a, uint64_t b, uint64_t& result) { return !__builtin_mul_overflow(a, b, &result); }

uint64_t BitsToBytes(uint64_t bits) { return bits / 8 + (bits % 8 != 0 ? 1 : 0); }

// Bytes of one line of width pixels: 1-bit lines padded to whole bytes. False on overflow.
bool LineBytes(uint64_t width, unsigned int bitsPerPixel, uint64_t& bytes) {
    if (bitsPerPixel == 1) {
        bytes = BitsToBytes(width);
        return true;
    }
    return Mul(width, bitsPerPixel / 8, bytes) && bytes <= kMaxBytes;
}

// Bytes of lines x width pixels, 1-bit lines packed one after another without padding.
bool PackedBytes(uint64_t lines, uint64_t width, unsigned int bitsPerPixel, uint64_t& bytes) {
    uint64_t pixels = 0;
    if (!Mul(lines, width, pixels)) return false;
    if (bitsPerPixel == 1)
        bytes = BitsToBytes(pixels);
    else if (!Mul(pixels, bitsPerPixel / 8, bytes))
        return false;
    return bytes <= kMaxBytes;
}

inline bool GetBit(const unsigned char* bits, uint64_t index) {
    return (bits[index / 8] & (0x80u >> (index % 8))) != 0;
}

inline void SetBit(unsigned char* bits, uint64_t index, bool on) {
    unsigned char& byte = bits[index / 8];
    const auto mask = static_cast<unsigned char>(0x80u >> (index % 8));
    byte = on ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
}

// Writes 1-bit pixels one after another, changing only the bits it writes.
class BitWriter {
public:
    explicit BitWriter(unsigned char* out) : m_out(out) {}

    void Put(bool on) { SetBit(m_out, m_bit++, on); }

    void Run(bool on, uint64_t count) {
        for (; count != 0 && m_bit % 8 != 0; --count) Put(on);
        if (count >= 8) {
            std::memset(m_out + m_bit / 8, on ? 0xFF : 0x00, count / 8);
            m_bit += count / 8 * 8;
            count %= 8;
        }
        for (; count != 0; --count) Put(on);
    }

    void Copy(const unsigned char* bits, uint64_t count) {
        uint64_t i = 0;
        if (m_bit % 8 == 0) {
            std::memcpy(m_out + m_bit / 8, bits, count / 8);
            i = count / 8 * 8;
            m_bit += i;
        }
        for (; i < count; ++i) Put(GetBit(bits, i));
    }

private:
    unsigned char* m_out;
    uint64_t m_bit = 0;
};

// a (F - j) / F + b j / F with F = 2^shift, as one quotient.
inline unsigned char Blend(unsigned a, unsigned b, uint64_t j, uint32_t shift) {
    const uint64_t factor = uint64_t{1} << shift;
    return static_cast<unsigned char>((a * (factor - j) + b * j) >> shift);
}

// One line between lines a and b: every byte blended at step j.
void BlendLine(const unsigned char* a, const unsigned char* b, uint64_t bytes, uint64_t j, uint32_t shift,
               unsigned char* out) {
    for (uint64_t i = 0; i < bytes; ++i) out[i] = Blend(a[i], b[i], j, shift);
}

// A line enlarged horizontally by F = 2^shift: pixel x placed at x F, the pixels between blended
// byte by byte towards pixel x + 1, the last pixel repeated.
void EnlargeLine(const unsigned char* line, uint64_t width, uint64_t pixelBytes, uint32_t shift,
                 unsigned char* out) {
    if (width == 0) return;
    const uint64_t factor = uint64_t{1} << shift;
    for (uint64_t x = 0; x + 1 < width; ++x) {
        const unsigned char* p = line + x * pixelBytes;
        const unsigned char* q = p + pixelBytes;
        for (uint64_t j = 0; j < factor; ++j)
            for (uint64_t c = 0; c < pixelBytes; ++c) *out++ = Blend(p[c], q[c], j, shift);
    }
    const unsigned char* last = line + (width - 1) * pixelBytes;
    for (uint64_t j = 0; j < factor; ++j, out += pixelBytes) std::memcpy(out, last, pixelBytes);
}

// A 1-bit line enlarged horizontally: every pixel repeated F times.
void EnlargeBits(const unsigned char* line, uint64_t width, uint64_t factor, BitWriter& out) {
    for (uint64_t x = 0; x < width; ++x) out.Run(GetBit(line, x), factor);
}

template <typename T>
std::unique_ptr<T[]> TryAllocate(uint64_t count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count == 0 ? 1 : count]);
}

}  // namespace

const char* FilterStageName(FilterStage stage) {
    switch (stage) {
        case fsFirst:
            return "fsFirst";
        case fsMiddle:
            return "fsMiddle";
        case fsLast:
            return "fsLast";
    }
    return "BadCast";
}

CImageResample::CImageResample() = default;

CImageResample::~CImageResample() {
    delete m_info;
    delete[] m_held;
}

bool CImageResample::Create(const tagRESAMPLEINFO* info) {
    if (info == nullptr) return false;
    if (m_info == nullptr) m_info = new tagRESAMPLEINFO;
    *m_info = *info;
    // A new description starts a new page: nothing of the old one may join it.
    ReleaseHeld();
    m_linesProduced = 0.0;
    m_linesConsumed = 0.0;
    switch (static_cast<uint32_t>(info->mode)) {
        case 2:
            m_scaleX = static_cast<double>(info->targetWidth) / static_cast<double>(info->sourceWidth);
            m_scaleY = static_cast<double>(info->targetHeight) / static_cast<double>(info->sourceHeight);
            break;
        case 1:
        case 3:
        case 4:
            m_power = static_cast<uint32_t>(info->targetWidth) % 32;
            m_factor = uint32_t{1} << m_power;
            break;
        default:
            break;
    }
    return true;
}

bool CImageResample::ReserveHeld(uint64_t bytes) {
    if (m_held != nullptr && m_heldCapacity >= bytes) return true;
    ReleaseHeld();
    m_held = new (std::nothrow) unsigned char[bytes == 0 ? 1 : bytes];
    if (m_held == nullptr) return false;
    m_heldCapacity = bytes;
    return true;
}

bool CImageResample::HoldLine(const unsigned char* line, uint64_t lineBytes, uint64_t width) {
    if (!ReserveHeld(lineBytes)) return false;
    std::memcpy(m_held, line, lineBytes);
    m_heldWidth = width;
    m_heldCount = 1;
    return true;
}

void CImageResample::ReleaseHeld() {
    delete[] m_held;
    m_held = nullptr;
    m_heldCapacity = 0;
    m_heldWidth = 0;
    m_heldCount = 0;
}

unsigned long CImageResample::Apply(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                    const unsigned char* source, FilterStage stage, unsigned char* target,
                                    IMAGEtagSIZE* size) {
    if (m_info == nullptr) return kApplyFailed;
    switch (m_info->mode) {
        case 0:
            return ApplyTwoThirds(width, height, bitsPerPixel, source, stage, target, size);
        case 1:
            return ApplyExponent(width, height, bitsPerPixel, source, stage, target, size);
        case 2:
            return ApplyCustom(width, height, bitsPerPixel, source, stage, target, size);
        case 3:
            return ApplyExponentH(width, height, bitsPerPixel, source, stage, target, size);
        case 4:
            return ApplyExponentV(width, height, bitsPerPixel, source, stage, target, size);
        default:
            return kApplyFailed;
    }
}

// ---------------------------------------------------------------------------------------------
// Modes 1, 3 and 4: powers of two.

namespace {

void LogExponentEntry(const char* banner, unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                      FilterStage stage) {
    external_log_function("%s", banner);
    external_log_function(" sourceWidth:%d\n", static_cast<int>(width));
    external_log_function(" sourceHeight:%d\n", static_cast<int>(height));
    external_log_function(" sourceBitsPixel:%d\n", static_cast<int>(bitsPerPixel));
    external_log_function(" stage:%s\n", FilterStageName(stage));
}

unsigned long ExponentResult(uint64_t width, uint64_t lines, uint64_t bytes, IMAGEtagSIZE* size) {
    if (size != nullptr) {
        size->width = width;
        size->height = lines;
    }
    external_log_function(" Result: %d * %d (%d bytes)\n", static_cast<int>(width), static_cast<int>(lines),
                          static_cast<int>(bytes));
    return bytes;
}

}  // namespace

unsigned long CImageResample::ApplyExponentH(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                             const unsigned char* source, FilterStage stage, unsigned char* target,
                                             IMAGEtagSIZE* size) {
    LogExponentEntry("-------------------- _CImageResample::ApplyExponentH -----------------", width, height,
                     bitsPerPixel, stage);
    if (!ValidDepth(bitsPerPixel) || !ValidStage(stage)) return kApplyFailed;
    const uint64_t factor = m_factor;
    uint64_t outWidth = 0, bytes = 0, inLine = 0, outLine = 0;
    if (!Mul(width, factor, outWidth) || !PackedBytes(height, outWidth, bitsPerPixel, bytes) ||
        !LineBytes(width, bitsPerPixel, inLine) || !LineBytes(outWidth, bitsPerPixel, outLine))
        return kApplyFailed;
    if (height == 0) return 0;
    if (target != nullptr) {
        if (bitsPerPixel == 1) {
            BitWriter out(target);
            for (uint64_t y = 0; y < height; ++y) EnlargeBits(source + y * inLine, width, factor, out);
        } else {
            for (uint64_t y = 0; y < height; ++y)
                EnlargeLine(source + y * inLine, width, bitsPerPixel / 8, m_power, target + y * outLine);
        }
    }
    return ExponentResult(outWidth, height, bytes, size);
}

unsigned long CImageResample::ApplyExponentV(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                             const unsigned char* source, FilterStage stage, unsigned char* target,
                                             IMAGEtagSIZE* size) {
    return ApplyVertical("-------------------- _CImageResample::ApplyExponentV -----------------", false, width,
                         height, bitsPerPixel, source, stage, target, size);
}

unsigned long CImageResample::ApplyExponent(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                            const unsigned char* source, FilterStage stage, unsigned char* target,
                                            IMAGEtagSIZE* size) {
    return ApplyVertical("-------------------- _CImageResample::ApplyExponent -----------------", true, width,
                         height, bitsPerPixel, source, stage, target, size);
}

// Each band holds its last source line back so that the lines between it and the next band's
// first line can be blended. The lines of one call are the held line (in a middle band) followed
// by the band's lines; every pair of neighbours gives F output lines, the first of the pair and
// F - 1 blended towards the second (1-bit: the first repeated). fsLast writes F lines of the held
// line. A call counts exactly the lines it writes: a line that is held is counted when a later
// call writes it, so a page ended by fsLast loses nothing:
//  - a band of one line with nothing held (a first band, or a middle band reaching a resampler
//    that was replaced within the page) is held and gives 0 lines;
//  - a middle band with nothing held starts from its own first line, as a first band does;
//  - fsLast with nothing held gives 0 lines, and always releases the held line.
unsigned long CImageResample::ApplyVertical(const char* banner, bool horizontal, unsigned long width,
                                            unsigned long height, unsigned int bitsPerPixel,
                                            const unsigned char* source, FilterStage stage, unsigned char* target,
                                            IMAGEtagSIZE* size) {
    LogExponentEntry(banner, width, height, bitsPerPixel, stage);
    if (!ValidDepth(bitsPerPixel) || !ValidStage(stage)) return kApplyFailed;
    const uint64_t factor = m_factor;
    const uint64_t pixelBytes = bitsPerPixel / 8;
    uint64_t outWidth = width;
    if (horizontal && !Mul(width, factor, outWidth)) return kApplyFailed;
    uint64_t inLine = 0, outLine = 0;
    if (!LineBytes(width, bitsPerPixel, inLine) || !LineBytes(outWidth, bitsPerPixel, outLine))
        return kApplyFailed;

    const bool held = m_held != nullptr && m_heldCount == 1 && m_heldWidth == width;
    if (stage == fsFirst && target != nullptr) ReleaseHeld();
    const bool joinHeld = held && stage == fsMiddle;

    // Lines of this call: the pairs that give output, or for fsLast the held line alone.
    uint64_t lines = 0;
    if (stage == fsLast) {
        if (height == 0 && held) lines = factor;
    } else if (height != 0) {
        const uint64_t count = height + (joinHeld ? 1 : 0);
        if (!Mul(count - 1, factor, lines)) return kApplyFailed;
    }
    uint64_t bytes = 0;
    if (!PackedBytes(lines, outWidth, bitsPerPixel, bytes)) return kApplyFailed;
    if (target == nullptr) return ExponentResult(outWidth, lines, bytes, size);

    std::unique_ptr<unsigned char[]> blended;
    if (horizontal && bitsPerPixel != 1 && lines != 0) {
        blended = TryAllocate<unsigned char>(inLine);
        if (!blended) return kApplyFailed;
    }
    BitWriter bits(target);
    unsigned char* out = target;
    // F output lines from the pair (a, b).
    auto emit = [&](const unsigned char* a, const unsigned char* b) {
        for (uint64_t j = 0; j < factor; ++j) {
            if (bitsPerPixel == 1) {
                if (horizontal)
                    EnlargeBits(a, width, factor, bits);
                else
                    bits.Copy(a, width);
                continue;
            }
            const unsigned char* line = a;
            if (j != 0) {
                unsigned char* into = horizontal ? blended.get() : out;
                BlendLine(a, b, inLine, j, m_power, into);
                line = into;
            }
            if (horizontal)
                EnlargeLine(line, width, pixelBytes, m_power, out);
            else if (line != out)
                std::memcpy(out, line, inLine);
            out += outLine;
        }
    };

    if (stage == fsLast) {
        // Lines given with fsLast are not a flush: nothing happens.
        if (height == 0) {
            if (lines != 0) emit(m_held, m_held);
            ReleaseHeld();
        }
        return ExponentResult(outWidth, lines, bytes, size);
    }
    if (height == 0) return ExponentResult(outWidth, 0, 0, size);
    const unsigned char* previous = joinHeld ? m_held : source;
    for (uint64_t k = joinHeld ? 0 : 1; k < height; ++k) {
        const unsigned char* next = source + k * inLine;
        emit(previous, next);
        previous = next;
    }
    if (!HoldLine(previous, inLine, width)) return kApplyFailed;
    return ExponentResult(outWidth, lines, bytes, size);
}

unsigned char CImageResample::CopyPixels8bpp(unsigned char* target, unsigned char a, unsigned char b) const {
    unsigned char last = a;
    const uint64_t factor = m_factor;
    for (uint64_t i = 0; i < factor; ++i) {
        last = static_cast<unsigned char>((a * (factor - i) + b * i) / factor);
        target[i] = last;
    }
    return last;
}

void CImageResample::CreatePixels8bpp(unsigned char* block, const unsigned char* next, unsigned long stride) const {
    const uint64_t factor = m_factor;
    if (factor <= 1) return;
    for (uint64_t k = 1; k < factor; ++k)
        for (uint64_t i = 0; i < factor; ++i) {
            uint64_t value = block[i] * (factor - k) / factor;
            if (next != nullptr) value += next[i] * k / factor;
            block[k * stride + i] = static_cast<unsigned char>(value);
        }
}

// ---------------------------------------------------------------------------------------------
// Mode 2: free factors.

unsigned long CImageResample::ApplyCustom(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                          const unsigned char* source, FilterStage stage, unsigned char* target,
                                          IMAGEtagSIZE* size) {
    switch (bitsPerPixel) {
        case 8:
            return ApplyCustom256(width, height, bitsPerPixel, source, stage, target, size);
        case 24:
            return ApplyCustomRGB(width, height, bitsPerPixel, source, stage, target, size);
        case 1:
            return ApplyCustomBW(width, height, bitsPerPixel, source, stage, target, size);
        default:
            return kApplyFailed;
    }
}

unsigned long CImageResample::ApplyCustom256(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                             const unsigned char* source, FilterStage stage, unsigned char* target,
                                             IMAGEtagSIZE* size) {
    return ApplyCustomDepth(width, height, bitsPerPixel, source, stage, target, size);
}

unsigned long CImageResample::ApplyCustomRGB(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                             const unsigned char* source, FilterStage stage, unsigned char* target,
                                             IMAGEtagSIZE* size) {
    return ApplyCustomDepth(width, height, bitsPerPixel, source, stage, target, size);
}

unsigned long CImageResample::ApplyCustomBW(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                            const unsigned char* source, FilterStage stage, unsigned char* target,
                                            IMAGEtagSIZE* size) {
    return ApplyCustomDepth(width, height, bitsPerPixel, source, stage, target, size);
}

// The page gets source lines x scale y lines however it is cut into bands: each band's line count
// comes from the running totals, and its lines cover exactly its own source lines. A call without
// a target only measures and leaves the totals alone, so that measuring first and then resampling
// the same band counts it once.
unsigned long CImageResample::ApplyCustomDepth(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                               const unsigned char* source, FilterStage stage, unsigned char* target,
                                               IMAGEtagSIZE* size) {
    if (stage == fsLast) return 0;
    if (!ValidStage(stage)) return kApplyFailed;
    if (height == 0 || width == 0) return 0;
    if (!std::isfinite(m_scaleX) || !std::isfinite(m_scaleY)) return kApplyFailed;
    const uint64_t outWidth = m_info->targetWidth;
    // Bounds the line count before it leaves double precision.
    constexpr double kMaxLines = 9007199254740992.0;  // 2^53

    double consumed = static_cast<double>(height);
    double wanted = consumed * m_scaleY;
    if (stage == fsMiddle) {
        consumed += m_linesConsumed;
        wanted = consumed * m_scaleY - m_linesProduced;
    }
    if (!(wanted < kMaxLines)) return kApplyFailed;
    const uint64_t lines = wanted > 0 ? static_cast<uint64_t>(wanted) : 0;
    uint64_t inLine = 0, outLine = 0, bytes = 0;
    if (!LineBytes(width, bitsPerPixel, inLine) || !LineBytes(outWidth, bitsPerPixel, outLine) || !Mul(lines, outLine, bytes) || bytes > kMaxBytes)
        return kApplyFailed;
    if (size != nullptr) {
        size->width = outWidth;
        size->height = lines;
    }
    if (target == nullptr) return bytes;

    if (stage == fsFirst) {
        m_linesConsumed = consumed;
        m_linesProduced = static_cast<double>(lines);
    } else {
        m_linesConsumed = consumed;
        m_linesProduced += static_cast<double>(lines);
    }
    if (lines == 0 || outWidth == 0) return bytes;

    // The source columns of every output column, the same for every line.
    struct Column {
        uint64_t x0, x1;
        double fx;
    };
    std::unique_ptr<Column[]> columns = TryAllocate<Column>(outWidth);
    if (!columns) return kApplyFailed;
    for (uint64_t i = 0; i < outWidth; ++i) {
        // A band narrower than the description repeats its last column.
        const double x = static_cast<double>(i) / m_scaleX;
        const uint64_t x0 = x < static_cast<double>(width) ? static_cast<uint64_t>(x) : width - 1;
        columns[i].fx = x < static_cast<double>(width) ? x - static_cast<double>(x0) : 0.0;
        columns[i].x0 = x0;
        columns[i].x1 = x0 + 1 < width ? x0 + 1 : x0;
    }
    const double step = stage == fsFirst ? m_scaleY : static_cast<double>(lines) / static_cast<double>(height);
    const uint64_t pixelBytes = bitsPerPixel / 8;
    for (uint64_t j = 0; j < lines; ++j) {
        const double y = static_cast<double>(j) / step;
        const bool inside = y < static_cast<double>(height);
        const uint64_t y0 = inside ? static_cast<uint64_t>(y) : height - 1;
        const uint64_t y1 = y0 + 1 < height ? y0 + 1 : y0;
        const double fy = inside ? y - static_cast<double>(y0) : 0.0;
        if (bitsPerPixel == 1) {
            // Source pixel (x, y) is bit y x width + x; ties go to the left and upper sample.
            const uint64_t row = (1.0 - fy >= 0.5 ? y0 : y1) * width;
            unsigned char* out = target + j * outLine;
            for (uint64_t i = 0; i < outWidth; ++i) {
                const Column& c = columns[i];
                SetBit(out, i, GetBit(source, row + (1.0 - c.fx >= 0.5 ? c.x0 : c.x1)));
            }
            continue;
        }
        const unsigned char* top = source + y0 * inLine;
        const unsigned char* bottom = source + y1 * inLine;
        unsigned char* out = target + j * outLine;
        for (uint64_t i = 0; i < outWidth; ++i) {
            const Column& c = columns[i];
            for (uint64_t b = 0; b < pixelBytes; ++b) {
                const double left = 1.0 - c.fx;
                const auto t = static_cast<unsigned>(top[c.x0 * pixelBytes + b] * left +
                                                     top[c.x1 * pixelBytes + b] * c.fx) & 0xFFu;
                const auto u = static_cast<unsigned>(bottom[c.x0 * pixelBytes + b] * left +
                                                     bottom[c.x1 * pixelBytes + b] * c.fx) & 0xFFu;
                *out++ = static_cast<unsigned char>(static_cast<unsigned>(u * fy + t * (1.0 - fy)) & 0xFFu);
            }
        }
    }
    return bytes;
}

// ---------------------------------------------------------------------------------------------
// Mode 0: two thirds.

unsigned long CImageResample::ApplyTwoThirds(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                             const unsigned char* source, FilterStage stage, unsigned char* target,
                                             IMAGEtagSIZE* size) {
    switch (bitsPerPixel) {
        case 8:
            return ApplyTwoThirds256(width, height, bitsPerPixel, source, stage, target, size);
        case 24:
            return ApplyTwoThirdsRGB(width, height, bitsPerPixel, source, stage, target, size);
        case 1:
            return ApplyTwoThirdsBW(width, height, bitsPerPixel, source, stage, target, size);
        default:
            return kApplyFailed;
    }
}

unsigned long CImageResample::ApplyTwoThirds256(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                                const unsigned char* source, FilterStage stage, unsigned char* target,
                                                IMAGEtagSIZE* size) {
    return ApplyTwoThirdsDepth(width, height, bitsPerPixel, source, stage, target, size);
}

unsigned long CImageResample::ApplyTwoThirdsRGB(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                                const unsigned char* source, FilterStage stage, unsigned char* target,
                                                IMAGEtagSIZE* size) {
    return ApplyTwoThirdsDepth(width, height, bitsPerPixel, source, stage, target, size);
}

unsigned long CImageResample::ApplyTwoThirdsBW(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                               const unsigned char* source, FilterStage stage, unsigned char* target,
                                               IMAGEtagSIZE* size) {
    return ApplyTwoThirdsDepth(width, height, bitsPerPixel, source, stage, target, size);
}

namespace {

// How the 8-bit groups divide: each term on its own (the first band's groups, and the middle
// bands' later groups horizontally) or one quotient per value. 24-bit data always takes one
// quotient per value.
struct ThirdsRule {
    bool splitH;
    bool splitV;
};

inline unsigned char ThirdsNear(unsigned near, unsigned far, bool split) {
    return static_cast<unsigned char>(split ? near * 2 / 3 + far / 3 : (2 * near + far) / 3);
}

// Three pixels a, b, c of a line give two: a 2/3 + b/3 and b/3 + c 2/3 (1-bit: a and c).
void ThirdsLine(const unsigned char* in, uint64_t width, unsigned int bitsPerPixel, bool split, unsigned char* out) {
    const uint64_t groups = width / 3;
    if (bitsPerPixel == 1) {
        for (uint64_t g = 0; g < groups; ++g) {
            SetBit(out, 2 * g, GetBit(in, 3 * g));
            SetBit(out, 2 * g + 1, GetBit(in, 3 * g + 2));
        }
        return;
    }
    const uint64_t n = bitsPerPixel / 8;
    for (uint64_t g = 0; g < groups; ++g) {
        const unsigned char* a = in + 3 * g * n;
        unsigned char* o = out + 2 * g * n;
        for (uint64_t c = 0; c < n; ++c) {
            o[c] = ThirdsNear(a[c], a[n + c], split);
            o[n + c] = ThirdsNear(a[2 * n + c], a[n + c], split);
        }
    }
}

// Three reduced lines give two.
void ThirdsGroup(const unsigned char* l0, const unsigned char* l1, const unsigned char* l2, uint64_t width,
                 unsigned int bitsPerPixel, ThirdsRule rule, unsigned char* work, uint64_t workLine,
                 unsigned char* out, uint64_t outLine) {
    std::memset(work, 0, 3 * workLine);
    ThirdsLine(l0, width, bitsPerPixel, rule.splitH, work);
    ThirdsLine(l1, width, bitsPerPixel, rule.splitH, work + workLine);
    ThirdsLine(l2, width, bitsPerPixel, rule.splitH, work + 2 * workLine);
    const unsigned char* r0 = work;
    const unsigned char* r1 = work + workLine;
    const unsigned char* r2 = work + 2 * workLine;
    if (bitsPerPixel == 1) {
        std::memcpy(out, r0, outLine);
        std::memcpy(out + outLine, r2, outLine);
        return;
    }
    for (uint64_t i = 0; i < outLine; ++i) {
        out[i] = ThirdsNear(r0[i], r1[i], rule.splitV);
        out[outLine + i] = ThirdsNear(r2[i], r1[i], rule.splitV);
    }
}

}  // namespace

// Every three source lines give two. Lines left over at the end of a band (up to two) are held
// and completed by the next band's first lines; a middle band too short to complete them is held
// with them. fsLast drops what is held: it cannot make a whole group.
unsigned long CImageResample::ApplyTwoThirdsDepth(unsigned long width, unsigned long height,
                                                  unsigned int bitsPerPixel, const unsigned char* source,
                                                  FilterStage stage, unsigned char* target, IMAGEtagSIZE* size) {
    if (!ValidStage(stage)) return kApplyFailed;
    if (stage == fsLast) {
        m_heldCount = 0;
        return 0;
    }
    const uint64_t outWidth = 2 * (width / 3);
    uint64_t inLine = 0, outLine = 0, heldBytes = 0;
    if (!LineBytes(width, bitsPerPixel, inLine) || !LineBytes(outWidth, bitsPerPixel, outLine) ||
        !Mul(inLine, 3, heldBytes))
        return kApplyFailed;

    uint64_t held = 0;
    if (stage == fsFirst) {
        if (height == 0) return 0;
    } else {
        if (m_held == nullptr || m_heldWidth != width || height == 0) return 0;
        held = m_heldCount;
    }
    const uint64_t lines = 2 * ((held + height) / 3);
    uint64_t bytes = 0;
    if (!Mul(lines, outLine, bytes) || bytes > kMaxBytes) return kApplyFailed;
    if (size != nullptr) {
        size->width = outWidth;
        size->height = lines;
    }
    if (target == nullptr) return bytes;

    std::unique_ptr<unsigned char[]> work = TryAllocate<unsigned char>(heldBytes);
    if (!work) return kApplyFailed;
    const bool rgb = bitsPerPixel == 24;
    unsigned char* out = target;
    uint64_t next = 0;  // first band line not yet used
    if (stage == fsMiddle) {
        const uint64_t taken = std::min<uint64_t>(3 - held, height);
        std::memcpy(m_held + held * inLine, source, taken * inLine);
        m_heldCount = held + taken;
        next = taken;
        if (m_heldCount < 3) return bytes;  // still short of a group: 0 lines
        ThirdsGroup(m_held, m_held + inLine, m_held + 2 * inLine, width, bitsPerPixel, ThirdsRule{false, false},
                    work.get(), outLine, out, outLine);
        out += 2 * outLine;
        m_heldCount = 0;
    }
    const ThirdsRule rule{!rgb, !rgb && stage == fsFirst};
    for (; height - next >= 3; next += 3, out += 2 * outLine) {
        const unsigned char* l0 = source + next * inLine;
        ThirdsGroup(l0, l0 + inLine, l0 + 2 * inLine, width, bitsPerPixel, rule, work.get(), outLine, out, outLine);
    }
    const uint64_t rest = height - next;
    if (m_held == nullptr || m_heldWidth != width) {
        if (!ReserveHeld(heldBytes)) return kApplyFailed;
    }
    m_heldWidth = width;
    m_heldCount = rest;
    std::memcpy(m_held, source + next * inLine, rest * inLine);
    return bytes;
}
