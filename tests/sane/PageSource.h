#pragma once
// The scanner device as the image stream chain sees it: pages served from memory, counted from 1,
// handed out in portions of at most a given size, optionally failing part-way as a device does.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "vf/sane/StreamImageProcItem.h"

namespace sanetest {

inline uint64_t LineBytes(uint64_t width, uint64_t bpp) { return bpp == 1 ? (width + 7) / 8 : width * bpp / 8; }

struct Page {
    unsigned long width = 0;
    unsigned long height = 0;
    unsigned long bpp = 8;
    std::vector<uint8_t> data;
    size_t failAfter = SIZE_MAX;  // bytes after which the device fails
};

// A page of pseudo-random bytes: each byte a function of its position and the page's seed.
inline Page MakePage(unsigned long width, unsigned long height, unsigned long bpp, unsigned seed) {
    Page page;
    page.width = width;
    page.height = height;
    page.bpp = bpp;
    page.data.resize(LineBytes(width, bpp) * height);
    uint32_t x = 2463534242u ^ seed;
    for (auto& b : page.data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return page;
}

class PageSource : public StreamImageProcItem {
public:
    explicit PageSource(std::vector<Page> pages, size_t maxChunk = SIZE_MAX)
        : StreamImageProcItem(nullptr), m_pages(std::move(pages)), m_maxChunk(maxChunk) {}

    unsigned long width() const override { return current() ? current()->width : 0; }
    unsigned long height() const override { return current() ? current()->height : 0; }
    unsigned long bytesPerLine() const override { return current() ? LineBytes(current()->width, current()->bpp) : 0; }
    unsigned long bitsPerPixel() const override { return current() ? current()->bpp : 0; }
    unsigned long pageNumber() const override { return m_page; }

    StreamStatus startPage() override {
        ++m_page;
        m_pos = 0;
        return current() ? STREAM_GOOD : STREAM_EOF;
    }
    StreamStatus read(unsigned char* buffer, size_t size, size_t& bytes) override {
        const Page* page = current();
        if (page == nullptr) return STREAM_DEVICE_STATUS;
        if (m_pos >= page->failAfter) return STREAM_DEVICE_STATUS;
        if (m_pos == page->data.size()) return STREAM_EOF;
        size_t n = std::min({size, m_maxChunk, page->data.size() - m_pos, page->failAfter - m_pos});
        std::copy_n(page->data.begin() + static_cast<ptrdiff_t>(m_pos), n, buffer);
        m_pos += n;
        bytes = n;
        return STREAM_GOOD;
    }

private:
    const Page* current() const { return m_page >= 1 && m_page <= m_pages.size() ? &m_pages[m_page - 1] : nullptr; }

    std::vector<Page> m_pages;
    size_t m_maxChunk;
    unsigned long m_page = 0;
    size_t m_pos = 0;
};

}  // namespace sanetest
