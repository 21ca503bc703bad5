// The trimmer, the page turner and the line cutter driven with geometry, window, factors (or the
// scanned and requested resolutions), block line lengths and read sizes from the input: nothing
// may be read or written outside the buffers, every read stays within its size, and every page
// ends.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "FuzzCheck.h"
#include "PageSource.h"
#include "vf/sane/Cutter.h"
#include "vf/sane/Trimmer.h"
#include "vf/sane/Turner.h"

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    unsigned next(unsigned range) {
        const unsigned v = m_pos < m_size ? m_data[m_pos++] : 0;
        return range ? v % range : v;
    }
    bool empty() const { return m_pos >= m_size; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Reads a page to its end; 'limit' reads at most.
void ReadPage(StreamImageProcItem& item, size_t size, uint64_t maxBytes) {
    std::vector<unsigned char> buffer(size + 1);
    uint64_t total = 0;
    for (int i = 0; i < 20000; ++i) {
        buffer[size] = 0xA5;
        size_t bytes = 0;
        const StreamImageProcItem::StreamStatus status = item.read(buffer.data(), size, bytes);
        CHECK(buffer[size] == 0xA5);
        if (status != StreamImageProcItem::STREAM_GOOD) {
            CHECK(bytes == 0);
            return;
        }
        CHECK(bytes <= size);
        total += bytes;
        CHECK(total <= maxBytes);
    }
}

void Chain(Input& in) {
    static const unsigned long kDepths[] = {1, 8, 24, 16, 0};
    const unsigned long bpp = kDepths[in.next(5)];
    const unsigned long width = in.next(70), height = in.next(40);
    std::vector<sanetest::Page> pages;
    for (unsigned p = 0; p < 3; ++p) {
        sanetest::Page page = sanetest::MakePage(width, height, bpp == 0 || bpp == 16 ? 8 : bpp, p);
        page.bpp = bpp;
        if (in.next(4) == 0) page.failAfter = in.next(0) * 4u;
        pages.push_back(page);
    }
    sanetest::PageSource source(pages, 1 + in.next(80));
    const bool turn = in.next(2) != 0;
    SANEBackendVMFP::Turner turner(&source);
    StreamImageProcItem* last = turn ? static_cast<StreamImageProcItem*>(&turner) : &source;
    const bool trim = in.next(2) != 0;
    // Windows include ones far outside the page and "negative" ones.
    const unsigned long ox = in.next(4) == 0 ? ~0UL - in.next(0) : in.next(90);
    const unsigned long oy = in.next(50), w = in.next(4) == 0 ? 0x7FFFFFFFUL : in.next(90), h = in.next(50);
    SANEBackendVMFP::Trimmer trimmer(ox, oy, w, h, last);
    StreamImageProcItem& head = trim ? static_cast<StreamImageProcItem&>(trimmer) : *last;
    const uint64_t pageBytes = sanetest::LineBytes(width, bpp == 0 ? 8 : bpp) * height;
    for (unsigned p = 0; p < 3; ++p) {
        if (head.startPage() != StreamImageProcItem::STREAM_GOOD) break;
        const uint64_t most = trim ? static_cast<uint64_t>(head.bytesPerLine()) * h : pageBytes;
        ReadPage(head, 1 + in.next(0) % 64, most);
    }
}

void Cut(Input& in) {
    static const int kDepths[] = {1, 8, 24};
    static const int kFactors[] = {1, 2, 4, 3};
    const int bpp = kDepths[in.next(3)];
    const int sx = kFactors[in.next(4)], sy = kFactors[in.next(4)];
    const unsigned long need = in.next(0);
    SANEBackendVMFP::Cutter cutter(need, 0, bpp, sx, sy, in.next(0));
    uint64_t fy = static_cast<uint64_t>(sy);
    if (sx == 1 && sy == 1) {
        // The scanner's resolution against the request: whole reductions, 3:2 and free factors.
        static const uint32_t kDpi[] = {75, 100, 150, 200, 300, 600, 1200, 0};
        const uint32_t scannedX = kDpi[in.next(8)], scannedY = kDpi[in.next(8)];
        const uint32_t requestedX = kDpi[in.next(8)], requestedY = kDpi[in.next(8)];
        cutter.setResolutions(scannedX, scannedY, requestedX, requestedY);
        if (scannedX != 0 && scannedY != 0 && requestedX != 0 && requestedY > scannedY)
            fy = (requestedY + scannedY - 1) / scannedY;
    }
    std::vector<unsigned char> out(1 + in.next(0));
    uint64_t total = 0;
    auto drain = [&] {
        for (int i = 0; cutter.hasData(); ++i) {
            CHECK(i < 100000);
            const unsigned long n = cutter.getData(out.data(), out.size());
            CHECK(n > 0 && n <= out.size());
            total += n;
        }
    };
    for (int page = 0; page < 2; ++page) {
        cutter.free();
        const unsigned blocks = 1 + in.next(4);
        uint64_t lines = 0;
        for (unsigned b = 0; b < blocks; ++b) {
            const unsigned long bpl = in.next(0), count = in.next(12);
            std::vector<unsigned char> block(bpl * count + 1, static_cast<unsigned char>(b));
            cutter.setRealBytesPerLine(bpl);
            drain();
            unsigned long used = 0;
            while (used < count) {
                const unsigned long k = cutter.apply(block.data() + used * bpl, count - used);
                CHECK(k > 0 && k <= count - used);
                used += k;
                drain();
            }
            lines += count;
        }
        while (cutter.flush()) drain();
        // Never more than the factors make of the block lines, and the few lines that end a
        // resampled page.
        CHECK(total <= (lines + 5) * fy * need * 2);
        total = 0;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    if (in.next(2) == 0)
        Chain(in);
    else
        Cut(in);
    return 0;
}
