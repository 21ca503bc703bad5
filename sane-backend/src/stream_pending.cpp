// Stand-ins for the image stream items until their own implementation is merged: the base
// forwards, the cutter fits lines without scaling, the turner and trimmer pass pages through.
// This file goes when the real ones arrive.
#include <algorithm>
#include <cstring>

#include "vf/sane/Cutter.h"
#include "vf/sane/StreamImageProcItem.h"
#include "vf/sane/Trimmer.h"
#include "vf/sane/Turner.h"

// Each geometry query, startPage and read goes to the upstream item; without one the dimensions
// are 0 and startPage and read answer STREAM_DEVICE_STATUS.
StreamImageProcItem::StreamImageProcItem(StreamImageProcItem* upstream) : m_upstream(upstream) {}
StreamImageProcItem::~StreamImageProcItem() {}
unsigned long StreamImageProcItem::width() const { return m_upstream ? m_upstream->width() : 0; }
unsigned long StreamImageProcItem::height() const { return m_upstream ? m_upstream->height() : 0; }
unsigned long StreamImageProcItem::bytesPerLine() const { return m_upstream ? m_upstream->bytesPerLine() : 0; }
unsigned long StreamImageProcItem::bitsPerPixel() const { return m_upstream ? m_upstream->bitsPerPixel() : 0; }
unsigned long StreamImageProcItem::pageNumber() const { return m_upstream ? m_upstream->pageNumber() : 0; }
StreamImageProcItem::StreamStatus StreamImageProcItem::startPage() {
    return m_upstream ? m_upstream->startPage() : STREAM_DEVICE_STATUS;
}
StreamImageProcItem::StreamStatus StreamImageProcItem::read(unsigned char* buffer, size_t size, size_t& bytes) {
    return m_upstream ? m_upstream->read(buffer, size, bytes) : STREAM_DEVICE_STATUS;
}
// Ignores the name and answers an empty string.
const char* StreamImageProcItem::dump(const char*) const { return ""; }

namespace SANEBackendVMFP {

class Converter {};

// Only the low 8 bits of filler are kept.
Cutter::Cutter(unsigned long need_bpl, unsigned long pixelsPerLine, int bit_per_pixel, int scale_x, int scale_y,
               unsigned int filler, bool need_replacer)
    : m_need_bpl(need_bpl), m_scale_x(scale_x), m_scale_y(scale_y), m_bit_per_pixel(bit_per_pixel),
      m_sourceWidth(pixelsPerLine), m_filler(static_cast<uint8_t>(filler)), m_need_replacer(need_replacer) {}
Cutter::~Cutter() {}
// Resets the counters; the band's memory stays until the next apply or destruction.
void Cutter::free() { m_applied = m_offset = m_real_bpl = 0; }
// A new real line length drops any band not yet read.
void Cutter::setRealBytesPerLine(unsigned long bpl) {
    m_real_bpl = bpl;
    m_applied = m_offset = 0;
}
unsigned long Cutter::getRealBytePerLine() const { return static_cast<unsigned long>(m_real_bpl); }
// Takes at most 256 lines, each cut or padded with the filler to the needed length: real 100 and
// needed 120 copy 100 bytes and add 20 filler bytes, real 150 copies 120. It answers the lines
// taken, so the caller passes the rest again, and it replaces the band, so getData should drain
// the previous one first.
unsigned long Cutter::apply(const unsigned char* lines, unsigned long count) {
    const unsigned long n = std::min(count, 256ul);
    m_band.reset(new unsigned char[m_need_bpl * n]);
    for (unsigned long i = 0; i < n; ++i) {
        unsigned char* out = m_band.get() + i * m_need_bpl;
        const uint64_t copy = std::min(m_real_bpl, m_need_bpl);
        std::memcpy(out, lines + i * m_real_bpl, copy);
        std::memset(out + copy, m_filler, m_need_bpl - copy);
        // Swaps the first and third byte of each 3-byte group; 1 or 2 trailing bytes stay as they
        // are.
        if (m_need_replacer) replace(out, static_cast<unsigned long>(m_need_bpl));
    }
    m_applied = m_need_bpl * n;
    m_offset = 0;
    return n;
}
// Nothing is held back, so there is nothing to flush.
bool Cutter::flush() { return false; }
bool Cutter::hasData() const { return m_offset < m_applied; }
// Copies from the current offset up to size bytes and advances the offset.
unsigned long Cutter::getData(unsigned char* target, unsigned long size) {
    const uint64_t n = std::min<uint64_t>(m_applied - m_offset, size);
    std::memcpy(target, m_band.get() + m_offset, n);
    m_offset += n;
    return static_cast<unsigned long>(n);
}
// One band of 256 lines, the same cap apply uses.
unsigned long Cutter::getBufSize() const { return static_cast<unsigned long>(m_need_bpl * 256); }
void Cutter::replace(unsigned char* p, unsigned long size) {
    for (unsigned long i = 0; i + 2 < size; i += 3) std::swap(p[i], p[i + 2]);
}

// Pages pass upstream unchanged in either direction.
Turner::Turner(StreamImageProcItem* upstream) : StreamImageProcItem(upstream) {}
Turner::~Turner() {}
StreamImageProcItem::StreamStatus Turner::startPage() { return StreamImageProcItem::startPage(); }
StreamImageProcItem::StreamStatus Turner::read(unsigned char* b, size_t s, size_t& n) { return StreamImageProcItem::read(b, s, n); }

Trimmer::Trimmer(unsigned long x, unsigned long y, unsigned long w, unsigned long h, StreamImageProcItem* upstream)
    : StreamImageProcItem(upstream), m_offsetX(int32_t(x)), m_offsetY(int32_t(y)), m_height(int32_t(h)), m_width(int32_t(w)) {}
Trimmer::~Trimmer() {}
// Width and height are the constructor's values after the int32_t narrowing; bytesPerLine answers
// 0.
unsigned long Trimmer::width() const { return static_cast<unsigned long>(m_width); }
unsigned long Trimmer::height() const { return static_cast<unsigned long>(m_height); }
unsigned long Trimmer::bytesPerLine() const { return 0; }
StreamImageProcItem::StreamStatus Trimmer::startPage() { return StreamImageProcItem::startPage(); }
StreamImageProcItem::StreamStatus Trimmer::read(unsigned char* b, size_t s, size_t& n) { return StreamImageProcItem::read(b, s, n); }

}  // namespace SANEBackendVMFP
