/*
 * Turns the lines of each scanned block into front-end lines of exactly m_need_bpl bytes, cutting,
 * padding, reducing or resampling them on the way. Per page the caller sets the line length with
 * setRealBytesPerLine, hands each block to apply, drains the band with getData until hasData is
 * false, and at the end calls flush and drains again; free resets the page state. Without scaling
 * the band points into the block or is cut into m_band; with scaling, prepare shapes the source
 * lines, convert runs the Converter, and emit uses or cuts its output. m_data, m_applied and
 * m_offset describe the one band being read.
 */
#include "vf/sane/Cutter.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "StreamCommon.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/Converter.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "cutter";
constexpr auto Log = &ItemLog<kCategory>;
// At most this many block lines are handled per apply call, and getBufSize offers room for that
// many output lines.
const unsigned long kBandLines = 256;
// Upper bound of the buffers of one band, whatever line length the device announces; a band
// then has fewer lines, never fewer than two.
const uint64_t kBandBudget = 16u << 20;

// A non-positive depth counts as zero bits, which makes line sizes zero.
uint64_t BitsOf(int bitsPerPixel) { return bitsPerPixel > 0 ? static_cast<uint64_t>(bitsPerPixel) : 0; }

// Pixels in a line of these bytes: 300 bytes at 24 bits are 100 pixels.
uint64_t LinePixels(uint64_t bytes, int bitsPerPixel) {
    return bitsPerPixel > 0 ? bytes * 8 / static_cast<uint64_t>(bitsPerPixel) : 0;
}

// The horizontal factor that the converter for these factors applies.
uint64_t ConverterFactorX(int scaleX, int scaleY) {
    if (scaleX == 1) return 1;
    // Like the Converter constructor, only the power-of-two part counts: scaleX 6 gives 4.
    if (scaleY == 1) return uint64_t{1} << Converter::scale_to_power(scaleX);
    return static_cast<uint64_t>(scaleX);
}

// Reallocates only when more bytes are needed or nothing is allocated; old content is not kept,
// and a zero request still yields a one-byte buffer.
void Grow(std::unique_ptr<unsigned char[]>& buffer, uint64_t& capacity, uint64_t bytes) {
    if (bytes <= capacity && buffer) return;
    buffer.reset(new unsigned char[bytes ? bytes : 1]);
    capacity = bytes;
}
}  // namespace

// Rounds up to a whole number of bytes' worth of 1-bit pixels: 13 gives 16.
unsigned long multipleOf8(unsigned long value) { return (value + 7) / 8 * 8; }

// Factors below 2 become 1, and only the low byte of the filler is kept.
Cutter::Cutter(unsigned long need_bpl, unsigned long pixelsPerLine, int bit_per_pixel, int scale_x, int scale_y,
               unsigned int filler)
    : m_need_bpl(need_bpl),
      m_scale_x(scale_x > 1 ? scale_x : 1),
      m_scale_y(scale_y > 1 ? scale_y : 1),
      m_bit_per_pixel(bit_per_pixel),
      m_sourceWidth(pixelsPerLine),
      m_filler(static_cast<uint8_t>(filler)) {
    VF_LOG_TO(Log(), 1,
           "m_need_bpl = %d, m_need_bpl = %d, m_bit_per_pixel = %d, m_scale_x = %d, m_scale_y = %d, m_filler = 0x%02x",
           static_cast<int>(need_bpl), static_cast<int>(need_bpl), bit_per_pixel, scale_x, scale_y,
           static_cast<unsigned>(m_filler));
    free();
}

Cutter::~Cutter() {}

void Cutter::clearBand() {
    m_applied = 0;
    m_offset = 0;
    m_data = nullptr;
    m_inPlace = false;
}

void Cutter::free() {
    VF_LOG_TO(Log(), 0, "free offset and applyed_bytes");
    clearBand();
    m_fedLines = 0;
    m_real_bpl = 0;
    m_usedBytes = 0;
    m_firstBand = true;
    m_flushed = false;
    m_hasPending = false;
    m_lineNo = 0;
}

// Acts only without a converter or integer scale factors and with four non-zero resolutions; it
// has to come before setRealBytesPerLine builds the converter.
void Cutter::setResolutions(uint32_t scannedX, uint32_t scannedY, uint32_t requestedX, uint32_t requestedY) {
    if (m_converter || m_scale_x > 1 || m_scale_y > 1) return;
    if (scannedX == 0 || scannedY == 0 || requestedX == 0 || requestedY == 0) return;
    m_reduceX = m_reduceY = 1;
    m_resampling = kNoResampling;
    const uint64_t sx = scannedX, sy = scannedY, rx = requestedX, ry = requestedY;
    // Exact divisions reduce by skipping: 600x600 dpi for 300x200 keeps every second pixel and
    // every third line.
    if (sx % rx == 0 && sy % ry == 0) {
        m_reduceX = sx / rx;
        m_reduceY = sy / ry;
    } else if (2 * sx == 3 * rx && 2 * sy == 3 * ry) {
        m_resampling = kTwoThirds;
    } else {
        // Any other ratio is kept in lowest terms: 600 dpi for 250 gives gcd 50, so 5 out per 12
        // in.
        const uint64_t gx = std::gcd(sx, rx), gy = std::gcd(sy, ry);
        m_outX = rx / gx;
        m_inX = sx / gx;
        m_outY = ry / gy;
        m_inY = sy / gy;
        m_resampling = kFreeFactors;
    }
    VF_LOG_TO(Log(), 1, "scanned %ux%u dpi for %ux%u: reduction %lu x %lu, resampling %d", scannedX, scannedY,
              requestedX, requestedY, static_cast<unsigned long>(m_reduceX),
              static_cast<unsigned long>(m_reduceY), static_cast<int>(m_resampling));
}

// Keeps every m_reduceX-th pixel and, counting by m_lineNo across calls, every m_reduceY-th line:
// 100 pixels with m_reduceX 3 keep 34. The kept lines are then cut or padded to the requested
// length.
void Cutter::reduce(const unsigned char* lines, unsigned long count) {
    const uint64_t bits = BitsOf(m_bit_per_pixel), sourcePixels = LinePixels(m_real_bpl, m_bit_per_pixel);
    const uint64_t kept = (sourcePixels + m_reduceX - 1) / m_reduceX, bpl = LineBytes(kept, bits);
    const uint64_t pixelBytes = bits / 8;
    unsigned char* room = sourceRoom(std::max<uint64_t>(1, count * bpl));
    unsigned long made = 0;
    for (unsigned long i = 0; i < count; ++i, ++m_lineNo) {
        if (m_lineNo % m_reduceY != 0 || bpl == 0) continue;
        const unsigned char* in = lines + i * m_real_bpl;
        unsigned char* out = room + made * bpl;
        if (bits == 1) {
            std::memset(out, 0, bpl);
            for (uint64_t x = 0; x < kept; ++x) {
                const uint64_t from = x * m_reduceX;
                // 1-bit pixels are read and written most significant bit first.
                if (in[from / 8] & (0x80u >> (from % 8))) out[x / 8] = static_cast<unsigned char>(out[x / 8] | (0x80u >> (x % 8)));
            }
        } else {
            // Other depths copy whole bytes per pixel.
            for (uint64_t x = 0; x < kept; ++x) std::memcpy(out + x * pixelBytes, in + x * m_reduceX * pixelBytes, pixelBytes);
        }
        ++made;
    }
    cut(room, bpl, made);
}

unsigned long Cutter::getRealBytePerLine() const { return m_real_bpl; }

unsigned long Cutter::getBufSize() const { return m_need_bpl * kBandLines; }

bool Cutter::hasData() const { return m_offset < m_applied; }

// Copies up to size bytes of the band and advances m_offset, so calls continue where the last
// stopped.
unsigned long Cutter::getData(unsigned char* target, unsigned long size) {
    VF_LOG_TO(Log(), 0, "size = %lu", size);
    const uint64_t n = std::min<uint64_t>(m_applied - m_offset, size);
    if (!m_inPlace) {
        if (n > 0) std::memcpy(target, m_data + m_offset, n);
        m_offset += n;
        return n;
    }
    // Lines read in place are cut on the way out; lines that follow one another without a gap
    // go in one piece.
    for (uint64_t done = 0; done < n;) {
        // m_offset counts output bytes and column is its place within an output line: with need
        // 100 and stride 120, offset 250 reads from 2*120+50 = 290, at most 50 bytes.
        const uint64_t column = m_stride == m_need_bpl ? m_offset : m_offset % m_need_bpl;
        const uint64_t k = m_stride == m_need_bpl ? n - done : std::min(m_need_bpl - column, n - done);
        const unsigned char* from = m_data + (m_offset - column) / m_need_bpl * m_stride + column;
        std::memcpy(target + done, from, k);
        done += k;
        m_offset += k;
    }
    return n;
}

// Called for each block before apply. When held output is flushed the band is kept, so the caller
// must read it before the next apply, which clears it.
void Cutter::setRealBytesPerLine(unsigned long bpl) {
    bool held = false;
    if (bpl != m_real_bpl) {
        // A new line length needs a new scaler; what the old one holds back still belongs to the
        // page and is handed out first.
        if (m_real_bpl != 0) held = flushHeld();
        m_real_bpl = bpl;
        VF_LOG_TO(Log(), 0, "set new m_real_bpl = %lu", bpl);
        if (m_scale_x > 1 || m_scale_y > 1 || m_resampling != kNoResampling) {
            makeConverter(bpl);
            m_firstBand = true;
            m_hasPending = false;
            m_fedLines = 0;
        } else {
            // Without a converter only the bytes that fit a requested line are kept from a block
            // line.
            m_usedBytes = std::min<uint64_t>(bpl, m_need_bpl);
        }
    } else {
        VF_LOG_TO(Log(), 0, "set the same m_real_bpl = %lu", bpl);
    }
    if (!held) clearBand();
}

void Cutter::makeConverter(uint64_t bpl) {
    const uint64_t bits = BitsOf(m_bit_per_pixel), blockPixels = LinePixels(bpl, m_bit_per_pixel);
    const uint64_t wanted = LinePixels(m_need_bpl, m_bit_per_pixel);
    const unsigned depth = static_cast<unsigned>(m_bit_per_pixel);
    if (m_resampling == kTwoThirds) {
        // The groups of three the requested line needs; a shorter block line is widened by its
        // last pixel.
        m_sourceWidth = 3 * ((wanted + 1) / 2);
        m_usedPixels = std::min(m_sourceWidth, blockPixels);
        m_converter.reset(new Converter(Converter::TwoThirds(), m_sourceWidth, depth));
    } else {
        // Only the columns that survive the cut are scaled, plus one for the interpolation at the
        // edge: the band stays bounded by the requested line, not the device's.
        const bool free = m_resampling == kFreeFactors;
        const uint64_t out = free ? m_outX : ConverterFactorX(m_scale_x, m_scale_y), in = free ? m_inX : 1;
        // With factor 2 and 100 wanted pixels, 51 columns are fed; with 5 out per 12 in, 241.
        uint64_t pixels = (wanted * in + out - 1) / out + 1;
        if (m_bit_per_pixel == 1) pixels = multipleOf8(pixels);
        m_sourceWidth = m_usedPixels = std::min(pixels, blockPixels);
        if (free) {
            // Whole groups of the ratio, so that the resampler's factor is exactly out / in.
            const uint64_t groups = std::max<uint64_t>(1, (wanted + out - 1) / out);
            m_converter.reset(new Converter(m_sourceWidth, groups * in, groups * out, m_outY, m_inY, depth));
        } else {
            m_converter.reset(new Converter(m_scale_x, m_scale_y, m_sourceWidth, kBandLines, depth));
        }
    }
    // m_usedBytes is copied from each block line; m_sourceBpl is the line length the converter
    // reads.
    m_usedBytes = LineBytes(m_usedPixels, bits);
    m_sourceBpl = LineBytes(m_sourceWidth, bits);
}

// Returns the block itself when its lines already have the converter's width and no line waits;
// otherwise builds them in m_source, the waiting line first, each block line cropped and widened
// by repeating its last pixel, or filled with the filler byte when no pixel is used.
const unsigned char* Cutter::prepare(const unsigned char* lines, unsigned long count) {
    const bool widen = m_sourceWidth > m_usedPixels;
    if (m_usedBytes == m_real_bpl && !widen && !m_hasPending) return lines;
    const uint64_t bits = BitsOf(m_bit_per_pixel), pixelBytes = bits / 8;
    unsigned char* room = sourceRoom((count + (m_hasPending ? 1 : 0)) * m_sourceBpl);
    unsigned char* at = room;
    if (m_hasPending) {
        std::memcpy(at, m_pending.get(), m_sourceBpl);
        at += m_sourceBpl;
    }
    for (unsigned long i = 0; i < count; ++i, at += m_sourceBpl) {
        std::memcpy(at, lines + i * m_real_bpl, m_usedBytes);
        if (!widen) continue;
        if (bits == 1) {
            // A 1-bit line is widened with the value of its last bit.
            const bool dark =
                m_usedPixels > 0 && (at[(m_usedPixels - 1) / 8] & (0x80u >> ((m_usedPixels - 1) % 8)));
            for (uint64_t x = m_usedPixels; x < m_sourceWidth; ++x) {
                const auto bit = static_cast<unsigned char>(0x80u >> (x % 8));
                at[x / 8] = static_cast<unsigned char>(dark ? at[x / 8] | bit : at[x / 8] & ~bit);
            }
        } else if (m_usedPixels == 0) {
            std::memset(at, m_filler, m_sourceBpl);
        } else {
            const unsigned char* last = at + (m_usedPixels - 1) * pixelBytes;
            for (uint64_t x = m_usedPixels; x < m_sourceWidth; ++x)
                std::memcpy(at + x * pixelBytes, last, pixelBytes);
        }
    }
    return room;
}

uint64_t Cutter::scaledBytesPerLine() const {
    return m_converter ? LineBytes(m_converter->outputWidth(), BitsOf(m_bit_per_pixel)) : m_real_bpl;
}

// Keeps a band's buffers near kBandBudget: each input line costs its block line plus factorY lines
// in both the scaled buffer and the band. With 30000, 60000 and 60000 bytes and factor 2 that is
// 270001 bytes, so 62 lines.
unsigned long Cutter::bandLines(unsigned long count) const {
    const uint64_t fy = m_converter ? m_converter->factorY() : 1;
    const uint64_t perLine = m_real_bpl + fy * (scaledBytesPerLine() + m_need_bpl) + 1;
    const uint64_t byBudget = std::max<uint64_t>(2, kBandBudget / perLine);
    return static_cast<unsigned long>(std::min<uint64_t>({count, kBandLines, byBudget}));
}

unsigned char* Cutter::sourceRoom(uint64_t bytes) {
    Grow(m_source, m_sourceCapacity, bytes);
    return m_source.get();
}

unsigned char* Cutter::scaledRoom(uint64_t bytes) {
    Grow(m_scaled, m_scaledCapacity, bytes);
    return m_scaled.get();
}

unsigned char* Cutter::bandRoom(uint64_t bytes) {
    Grow(m_band, m_bandCapacity, bytes);
    return m_band.get();
}

// Returns how many block lines were taken, which can be fewer than count; the previous band is
// dropped first.
unsigned long Cutter::apply(const unsigned char* lines, unsigned long count) {
    clearBand();
    m_flushed = false;
    if (count == 0) return 0;
    const unsigned long n = bandLines(count);
    VF_LOG_TO(Log(), 0, "size = %lu, lines = %lu, real_size = %lu",
           static_cast<unsigned long>(m_need_bpl * static_cast<uint64_t>(m_scale_y) * n), n,
           static_cast<unsigned long>(scaledBytesPerLine() * static_cast<uint64_t>(m_scale_y) * n));

    if (!m_converter || m_real_bpl == 0) {
        // Without scaling (or with empty block lines, which become filler lines) the lines are
        // cut straight from the block.
        if (m_real_bpl == 0) {
            // Empty block lines yield scale_y filler lines each.
            cut(lines, 0, n * static_cast<unsigned long>(m_scale_y));
        } else if (m_reduceX > 1 || m_reduceY > 1) {
            reduce(lines, n);
        } else if (m_real_bpl >= m_need_bpl) {
            // Nothing to pad: the block's lines are read where they are.
            point(lines, m_real_bpl, n);
        } else {
            cut(lines, m_real_bpl, n);
        }
        return n;
    }

    // Vertical enlargement interpolates towards the next line and so starts a page only with
    // two lines: a first band of one line waits for the next.
    if (m_converter->mode() == 4 && m_firstBand && !m_hasPending && n == 1) {
        Grow(m_pending, m_pendingCapacity, m_sourceBpl);
        std::memcpy(m_pending.get(), lines, m_sourceBpl);
        m_hasPending = true;
        // Taken but not yet output: the band stays empty.
        return 1;
    }
    const unsigned long total = n + (m_hasPending ? 1 : 0);
    const unsigned char* source = prepare(lines, n);
    // The first band of a page or line length is passed as fsFirst.
    convert(source, total, m_firstBand ? fsFirst : fsMiddle);
    m_firstBand = false;
    m_hasPending = false;
    return n;
}

void Cutter::convert(const unsigned char* source, unsigned long lines, int stage) {
    // Keeps the last line fed and the count of fed lines for padBottom.
    if (m_resampling != kNoResampling && lines > 0) {
        Grow(m_lastLine, m_lastLineCapacity, m_sourceBpl);
        std::memcpy(m_lastLine.get(), source + (lines - 1) * m_sourceBpl, m_sourceBpl);
        m_fedLines += lines;
    }
    const uint64_t scaledBpl = scaledBytesPerLine();
    // Room for factorY output lines per input line plus one more input line's worth, the capacity
    // that conv checks.
    unsigned char* out = scaledRoom((static_cast<uint64_t>(lines) + 1) * m_converter->factorY() * scaledBpl);
    // Only the lines the resampler reports as written reach the front end.
    const unsigned long made = m_converter->conv(lines, source, static_cast<FilterStage>(stage), out);
    emit(out, scaledBpl, made);
}

void Cutter::emit(unsigned char* scaled, uint64_t scaledBpl, unsigned long lines) {
    if (scaledBpl == m_need_bpl) {
        // Lines of the right length are not copied again.
        m_data = scaled;
        // m_data then points into m_scaled, valid until the next conversion.
        m_applied = m_need_bpl * lines;
        m_offset = 0;
        return;
    }
    cut(scaled, scaledBpl, lines);
}

// Copies each line up to the requested length and pads the rest with the filler: 90-byte lines for
// 100 get 10 filler bytes.
void Cutter::cut(const unsigned char* source, uint64_t sourceBpl, unsigned long lines) {
    unsigned char* band = bandRoom(m_need_bpl * lines);
    const uint64_t keep = std::min(sourceBpl, m_need_bpl);
    unsigned char* out = band;
    for (unsigned long i = 0; i < lines; ++i, out += m_need_bpl) {
        if (keep > 0) std::memcpy(out, source + i * sourceBpl, keep);
        if (keep < m_need_bpl) std::memset(out + keep, m_filler, m_need_bpl - keep);
    }
    m_data = band;
    m_applied = m_need_bpl * lines;
    m_offset = 0;
}

// Reads the caller's block in place, so the block must stay unchanged until the band is read.
void Cutter::point(const unsigned char* lines, uint64_t stride, unsigned long count) {
    m_data = lines;
    m_stride = stride;
    m_inPlace = true;
    m_applied = m_need_bpl * count;
    m_offset = 0;
}

// Acts once until the next apply; returns whether the flush left a band to read.
bool Cutter::flush() {
    if (m_flushed) return false;
    m_flushed = true;
    if (m_resampling != kNoResampling) return padBottom();
    return flushHeld();
}

bool Cutter::padBottom() {
    clearBand();
    if (!m_converter || m_firstBand || m_fedLines == 0) return false;
    // Two thirds: the lines that complete the last group. Free factors: enough lines for three
    // more output lines, more than rounding can have left out; the session drops what is past
    // the page.
    const uint64_t copies =
        m_resampling == kTwoThirds ? (3 - m_fedLines % 3) % 3 : (3 * m_inY + m_outY - 1) / m_outY + 1;
    if (copies == 0) return false;
    unsigned char* room = sourceRoom(copies * m_sourceBpl);
    for (uint64_t k = 0; k < copies; ++k) std::memcpy(room + k * m_sourceBpl, m_lastLine.get(), m_sourceBpl);
    convert(room, static_cast<unsigned long>(copies), fsMiddle);
    return hasData();
}

// A waiting single line is output factorY times at the converter's input width. Otherwise an empty
// fsLast call collects the lines the converter still holds, and the next band starts a new page.
bool Cutter::flushHeld() {
    clearBand();
    if (m_hasPending) {
        // A page (or line length) of a single line: the line is repeated as a held line would be.
        m_hasPending = false;
        const uint64_t fy = m_converter->factorY();
        unsigned char* out = scaledRoom(fy * m_sourceBpl);
        for (uint64_t k = 0; k < fy; ++k) std::memcpy(out + k * m_sourceBpl, m_pending.get(), m_sourceBpl);
        emit(out, m_sourceBpl, static_cast<unsigned long>(fy));
        return hasData();
    }
    if (!m_converter || m_firstBand) return false;
    // Gives conv a valid pointer although no line is passed.
    static const unsigned char kNoLines = 0;
    convert(&kNoLines, 0, fsLast);
    m_firstBand = true;
    return hasData();
}

}  // namespace SANEBackendVMFP
