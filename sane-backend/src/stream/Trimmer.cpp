/*
 * Cuts a rectangular window out of each page an upstream item delivers. Lines above offset_y are
 * skipped, then up to height lines are each reduced to the bytes, or bits at 1 bit per pixel, that
 * lie between offset_x and offset_x plus width. startPage works out the byte and bit offsets and
 * sizes a buffer of whole upstream lines. read pulls upstream bytes into that buffer, keeps a
 * partial line at its head, and hands whole lines to trim, which calls copyWindow for each line in
 * the window. Output that a short caller buffer cannot take waits in a one-line carry; once the
 * window is full, read drains the upstream page and answers STREAM_EOF.
 */
#include "vf/sane/Trimmer.h"

#include <algorithm>
#include <cstring>

#include "LineCarry.h"
#include "StreamCommon.h"
#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "trimmer";
constexpr auto Log = &ItemLog<kCategory>;
// Caps both the lines held in the input buffer and the lines one read asks for.
const uint64_t kMaxBandLines = 256;
// Upper bound of the input buffer, whatever line length the device announces.
const uint64_t kInputBudget = 8u << 20;

// A width, height or offset that turns negative in the int32_t narrowing of the constructor counts
// as 0 everywhere it is used.
int32_t NotNegative(int32_t v) { return v < 0 ? 0 : v; }
}  // namespace

// Nothing is checked here; the window is measured against the upstream line only in the first
// startPage.
Trimmer::Trimmer(unsigned long offset_x, unsigned long offset_y, unsigned long width, unsigned long height,
                 StreamImageProcItem* upstream)
    : StreamImageProcItem(upstream),
      m_offsetX(static_cast<int32_t>(offset_x)),
      m_offsetY(static_cast<int32_t>(offset_y)),
      m_height(static_cast<int32_t>(height)),
      m_width(static_cast<int32_t>(width)) {
    VF_LOG_TO(Log(), 0, "start --------------------------");
    VF_LOG_TO(Log(), 1, "offset_x=%u offset_y=%u width=%u height=%u", static_cast<unsigned>(m_offsetX),
           static_cast<unsigned>(m_offsetY), static_cast<unsigned>(m_width), static_cast<unsigned>(m_height));
}

Trimmer::~Trimmer() {
    VF_LOG_TO(Log(), 0, "start --------------------------");
    VF_LOG_TO(Log(), 1, "Trimmer 0x%x has been destroyed!", static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)));
}

// width and height report the window, not the upstream page.
unsigned long Trimmer::width() const { return static_cast<unsigned long>(NotNegative(m_width)); }

unsigned long Trimmer::height() const { return static_cast<unsigned long>(NotNegative(m_height)); }

unsigned long Trimmer::bytesPerLine() const { return outBytesPerLine(); }

// At 1 bit per pixel a window whose width is not a multiple of 8 needs one more byte for its last
// bits: 13 pixels give 13/8 = 1 byte plus 1, so 2 bytes.
uint64_t Trimmer::outBytesPerLine() const { return m_bytesPerLineToCopy + (m_bitsToCopy != 0 ? 1 : 0); }

StreamImageProcItem::StreamStatus Trimmer::startPage() {
    VF_LOG_TO(Log(), 0, "start --------------------------");
    const StreamStatus status = StreamImageProcItem::startPage();
    // The geometry and buffers are set up only on the first startPage of this Trimmer; every later
    // page reuses them, so it must keep the same line length and depth.
    if (!m_inputBuffer) {
        m_inputBpl = StreamImageProcItem::bytesPerLine();
        const uint64_t bpp = bitsPerPixel();
        const uint64_t offsetX = static_cast<uint64_t>(NotNegative(m_offsetX));
        const uint64_t window = static_cast<uint64_t>(NotNegative(m_width));
        VF_LOG_TO(Log(), 1, "inputBPL=%d", static_cast<int>(m_inputBpl));
        // Worked example: offset_x 10 at 24 bits gives 30 bytes; at 1 bit it gives 1 byte and,
        // below, 2 bits.
        m_xOffsetBytes = offsetX * bpp / 8;
        m_bytesPerLineToCopy = window * bpp / 8;
        // The bit parts are set only at 1 bit per pixel.
        if (bpp == 1) {
            m_bitsToCopy = static_cast<uint8_t>(window % 8);
            m_xOffsetBits = static_cast<uint8_t>(offsetX % 8);
        }
        const uint64_t out = outBytesPerLine();
        // The window may overshoot the delivered line by the rounding of the two resolutions; it
        // must start inside it, and what lies beyond is read as the scan's filler.
        m_geometryOk = (bpp == 1 || bpp == 8 || bpp == 24) && m_inputBpl > 0 && out > 0 &&
                       m_xOffsetBytes < m_inputBpl && m_xOffsetBytes + out <= 2 * m_inputBpl;
        if (!m_geometryOk)
            VF_LOG_TO(Log(), 4, "window %lu+%lu bytes does not fit lines of %lu bytes at %lu bits per pixel",
                   static_cast<unsigned long>(m_xOffsetBytes), static_cast<unsigned long>(out),
                   static_cast<unsigned long>(m_inputBpl), static_cast<unsigned long>(bpp));
        // Buffer lines are the upstream height capped at 256 and at the 8 MiB budget, but at least
        // 1: height 1000 and lines of 10000 bytes give min(1000, 256, 838) = 256 lines, 2,560,000
        // bytes.
        uint64_t lines = std::min<uint64_t>(StreamImageProcItem::height(), kMaxBandLines);
        if (m_inputBpl > 0) lines = std::min(lines, kInputBudget / m_inputBpl);
        lines = std::max<uint64_t>(lines, 1);
        // With a bad geometry the buffer holds no lines, and read answers STREAM_IO_ERROR before
        // using it.
        m_inputBufferSize = m_geometryOk ? lines * m_inputBpl : 0;
        VF_LOG_TO(Log(), 1, "input bufer size = %d", static_cast<int>(m_inputBufferSize));
        m_inputBuffer.reset(new unsigned char[m_inputBufferSize + 1]);
        if (m_geometryOk) {
            // The working line reaches the window's end when that lies past the upstream line. Its
            // filler tail, 0 at 1 bit and 0xFF otherwise, is written once; copyWindow overwrites
            // only the first m_inputBpl bytes of each line, so the tail stays.
            m_lineLength = std::max(m_inputBpl, m_xOffsetBytes + out);
            m_padded.reset(m_lineLength > m_inputBpl ? new unsigned char[m_lineLength] : nullptr);
            if (m_padded) std::memset(m_padded.get() + m_inputBpl, bpp == 1 ? 0 : 0xFF, m_lineLength - m_inputBpl);
            // The carry holds one output line and starts zeroed.
            m_carry.reset(new unsigned char[out]());
        }
        VF_LOG_TO(Log(), 1,
               "Trimmer constructed: m_xOffsetBytes=%d m_xOffsetBits=%d m_bytesPerLineToCopy=%d m_bitsToCopy=%d, "
               "offset_y=%d, height=%d, bitPerPixel=%d",
               static_cast<int>(m_xOffsetBytes), m_xOffsetBits, static_cast<int>(m_bytesPerLineToCopy), m_bitsToCopy,
               m_offsetY, m_height, static_cast<int>(bpp));
    }
    VF_LOG_TO(Log(), 1, "source: %ux%ux%u %u %u trimmer: %ux%ux%u %u %u",
           static_cast<unsigned>(StreamImageProcItem::width()), static_cast<unsigned>(StreamImageProcItem::height()),
           static_cast<unsigned>(bitsPerPixel()), static_cast<unsigned>(m_inputBpl),
           static_cast<unsigned>(m_inputBpl * StreamImageProcItem::height()), static_cast<unsigned>(width()),
           static_cast<unsigned>(height()), static_cast<unsigned>(bitsPerPixel()),
           static_cast<unsigned>(outBytesPerLine()), static_cast<unsigned>(outBytesPerLine() * height()));
    // Counters, partial line and carry are reset on each page, so each window is cut from that
    // page's top and nothing of an abandoned page leaks into the next.
    m_linesProcessed = 0;
    m_linesWritten = 0;
    m_inputFill = 0;
    m_carryOffset = 0;
    m_carryLength = 0;
    return status;
}

StreamImageProcItem::StreamStatus Trimmer::read(unsigned char* buffer, size_t size, size_t& bytes) {
    VF_LOG_TO(Log(), 0, "start --------------------------");
    bytes = 0;
    // No input buffer means startPage has not run yet.
    if (!m_inputBuffer || !m_geometryOk) return STREAM_IO_ERROR;
    if (size == 0) return STREAM_GOOD;

    // The rest of a line that the previous read could not take comes first.
    if (m_carryOffset < m_carryLength) {
        bytes = TakeCarry(m_carry.get(), m_carryOffset, m_carryLength, buffer, size);
        return STREAM_GOOD;
    }

    if (m_linesWritten >= static_cast<uint32_t>(NotNegative(m_height))) {
        VF_LOG_TO(Log(), 1, "Data read-out");
        // The window is complete: the rest of the upstream page is not wanted.
        StreamStatus status;
        // The drained bytes land in the input buffer and are discarded; whatever status ends the
        // loop, the caller sees STREAM_EOF.
        do {
            size_t drained = 0;
            status = StreamImageProcItem::read(m_inputBuffer.get(), m_inputBufferSize, drained);
        } while (status == STREAM_GOOD);
        return STREAM_EOF;
    }

    VF_LOG_TO(Log(), 0, "size = %d", static_cast<int>(size));
    const uint64_t out = outBytesPerLine();
    // Whole output lines the caller's buffer takes: 100 bytes at 30 per line give 3, and 20 bytes
    // give 0, which sends one line through the carry.
    const uint64_t lines = size / out;
    // A buffer shorter than a line gets the line through the carry.
    const bool intoCarry = lines == 0;
    const uint64_t wantLines = intoCarry ? 1 : std::min(lines, kMaxBandLines);
    // Upstream bytes for wantLines lines, capped at the buffer, less the partial line already
    // held: 3 lines of 40 bytes with 15 held ask for 105. The held part is shorter than one line,
    // and the buffer holds at least one line, so this never goes below zero.
    const uint64_t want = std::min(wantLines * m_inputBpl, m_inputBufferSize) - m_inputFill;
    VF_LOG_TO(Log(), 0, "numInputLines = %d, size = %d, inputLen = %d", static_cast<int>(wantLines),
           static_cast<int>(size), static_cast<int>(want));
    size_t got = 0;
    const StreamStatus status = StreamImageProcItem::read(m_inputBuffer.get() + m_inputFill, want, got);
    if (status != STREAM_GOOD) {
        VF_LOG_TO(Log(), 0, "bytesRead=0, status: %d", static_cast<int>(status));
        return status;
    }
    // got is clamped to want, so total never passes the buffer, and whole lines never exceed
    // wantLines: the output fits the caller's buffer or the one-line carry.
    const uint64_t total = m_inputFill + std::min<uint64_t>(got, want);
    // Rounds down to whole lines: 130 bytes at 40 per line give 120, and 10 bytes move to the
    // head.
    const uint64_t whole = total / m_inputBpl * m_inputBpl;
    uint64_t written = 0;
    // Lines above the window produce nothing, so a read may answer STREAM_GOOD with 0 bytes; the
    // caller simply reads again.
    trim(m_inputBuffer.get(), whole, intoCarry ? m_carry.get() : buffer, written);
    // An incomplete upstream line waits at the buffer's head for the rest of it.
    m_inputFill = total - whole;
    if (m_inputFill > 0) std::memmove(m_inputBuffer.get(), m_inputBuffer.get() + whole, m_inputFill);
    if (intoCarry) {
        m_carryLength = written;
        m_carryOffset = 0;
        written = TakeCarry(m_carry.get(), m_carryOffset, m_carryLength, buffer, size);
    }
    VF_LOG_TO(Log(), 0, "bytesRead=%d", static_cast<int>(written));
    bytes = written;
    return STREAM_GOOD;
}

void Trimmer::trim(const unsigned char* input, uint64_t inputBytes, unsigned char* output, uint64_t& bytes) {
    VF_LOG_TO(Log(), 0, "Trimming...");
    const uint64_t out = outBytesPerLine();
    const uint32_t top = static_cast<uint32_t>(NotNegative(m_offsetY));
    const uint32_t windowLines = static_cast<uint32_t>(NotNegative(m_height));
    uint64_t written = 0;
    // m_linesProcessed runs across reads for the whole page, so the top offset may span many
    // reads.
    for (uint64_t consumed = 0; consumed + m_inputBpl <= inputBytes; consumed += m_inputBpl) {
        if (m_linesProcessed >= top) {
            // Lines of this batch after the window's last are consumed and dropped.
            if (m_linesWritten >= windowLines) break;
            // Output lines are packed back to back at outBytesPerLine bytes each.
            copyWindow(input + consumed, output + written * out);
            ++written;
            ++m_linesWritten;
        }
        ++m_linesProcessed;
    }
    VF_LOG_TO(Log(), 0, "Lines Processed: %d\n Written: %d", static_cast<int>(m_linesProcessed),
           static_cast<int>(m_linesWritten));
    bytes = written * out;
}

void Trimmer::copyWindow(const unsigned char* line, unsigned char* out) const {
    if (m_padded) {
        // The window overshoots the line: work on a copy extended with filler.
        std::memcpy(m_padded.get(), line, m_inputBpl);
        line = m_padded.get();
    }
    // Without bit parts the window is a plain byte copy from the byte offset.
    if (m_bitsToCopy == 0 && m_xOffsetBits == 0)
        std::memcpy(out, line + m_xOffsetBytes, m_bytesPerLineToCopy);
    else
        cutBitLine(line, out);
}

void Trimmer::cutBitLine(const unsigned char* line, unsigned char* out) const {
    const uint64_t n = outBytesPerLine();
    // A byte-aligned window copies its n bytes whole; pixels past the window's width stay in the
    // low bits of the last byte.
    if (m_xOffsetBits == 0) {
        std::memcpy(out, line + m_xOffsetBytes, n);
        return;
    }
    // Otherwise each output byte is its input byte shifted left by b with the top b bits of the
    // next byte below: b = 3, 10110011 then 11100000 give 10011000 | 111 = 10011111.
    const unsigned b = m_xOffsetBits;
    const uint64_t length = m_padded ? m_lineLength : m_inputBpl;
    const unsigned char* in = line + m_xOffsetBytes;
    const uint64_t available = length - m_xOffsetBytes;  // bytes of the line from the window's edge
    // Every output byte but those at the line's end takes its low bits from the next input byte.
    const uint64_t paired = std::min(n, available - 1);
    for (uint64_t k = 0; k < paired; ++k)
        out[k] = static_cast<unsigned char>(((static_cast<unsigned>(in[k]) << b) | (in[k + 1] >> (8 - b))) & 0xFFu);
    for (uint64_t k = paired; k < n; ++k) out[k] = static_cast<unsigned char>((static_cast<unsigned>(in[k]) << b) & 0xFFu);
}

}  // namespace SANEBackendVMFP
