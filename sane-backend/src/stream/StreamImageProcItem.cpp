/*
 * Forwards every geometry query, page start and read to the upstream item, so that a chain of
 * items passes a page through unchanged wherever a subclass does not step in. An item with no
 * upstream answers 0 for each dimension and STREAM_DEVICE_STATUS for startPage and read. dump
 * writes the values width(), height(), bitsPerPixel(), bytesPerLine() and pageNumber() answer into
 * a per-thread text buffer for the logs.
 */
#include "vf/sane/StreamImageProcItem.h"

#include <cstdio>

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
    if (m_upstream == nullptr) return STREAM_DEVICE_STATUS;
    return m_upstream->read(buffer, size, bytes);
}

// The pointer returned stays valid only until the next dump on the same thread, which overwrites
// the buffer; snprintf cuts text longer than 255 characters.
const char* StreamImageProcItem::dump(const char* name) const {
    // One buffer per thread: two handles may be read on two threads at once.
    static thread_local char text[256];
    const int n = std::snprintf(text, sizeof text,
                                "%s:\n\twidth: %lu\n\theight: %lu\n\tbitsPerPixel: %lu\n\tbytesPerLine: %lu\n\tpageNumber: %lu",
                                name ? name : "dump", width(), height(), bitsPerPixel(), bytesPerLine(), pageNumber());
    // An encoding error leaves an empty string rather than undefined text.
    if (n < 0) text[0] = '\0';
    return text;
}
