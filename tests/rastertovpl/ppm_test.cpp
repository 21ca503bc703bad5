// Page reader over rasters that Ghostscript makes, streams cut short and forged headers.

#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

#include "TestPages.h"
#include "vf/rastertovpl/ppm.h"

namespace {

using vpltest::Bytes;

// Two A4 pages in 8-bit grey at 50 dpi, made once.
const Bytes& two_pages() {
    static Bytes raster = [] {
        vpltest::TempDir tmp;
        const std::string out = tmp.file("pages.ras");
        const std::string cmd = "gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=cups -dcupsColorSpace=18 -dcupsBitsPerColor=8 "
                                "-r50 -sPAPERSIZE=a4 -dFIXEDMEDIA -sOutputFile='" + out + "' '" + vpltest::data_dir() +
                                "/text.ps' '" + vpltest::data_dir() + "/photo.ps' >/dev/null 2>&1";
        Bytes b;
        if (vpltest::run(cmd) == 0) vpltest::read_file(out, b);
        return b;
    }();
    return raster;
}

// A reader over bytes in an anonymous file.
class Reader {
public:
    explicit Reader(const Bytes& bytes) {
        m_fd = memfd_create("raster", MFD_CLOEXEC);
        if (m_fd < 0 || write(m_fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return;
        lseek(m_fd, 0, SEEK_SET);
        m_file = fdopen(m_fd, "rb");
        m_ppm = PPM_Open(m_file, 0, 0, 0, 600, 600);
    }
    ~Reader() {
        PPM_Close(m_ppm);
        if (m_file != nullptr)
            fclose(m_file);
        else if (m_fd >= 0)
            close(m_fd);
    }
    ppm* get() { return m_ppm; }

private:
    int m_fd = -1;
    FILE* m_file = nullptr;
    ppm* m_ppm = nullptr;
};

// Offset of the first page's pixel data in a version-3 stream: sync word and header.
constexpr size_t k_data = 4 + sizeof(cups_page_header2_t);

TEST(PageReader, TwoPagesFromGhostscript) {
    const Bytes& raster = two_pages();
    ASSERT_GT(raster.size(), k_data) << "Ghostscript made no raster";
    Reader r(raster);
    ppm* p = r.get();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(PPM_Copies(p), 1);
    ASSERT_EQ(PPM_ReadHeader(p), p);
    EXPECT_EQ(PPM_Width(p), 413);
    EXPECT_EQ(PPM_Height(p), 585);
    EXPECT_EQ(p->line.width, 413);
    // Called again before any line: the same page, nothing read.
    ASSERT_EQ(PPM_ReadHeader(p), p);
    EXPECT_EQ(PPM_LinesLeft(p), 585);
    bool ink = false;
    for (int y = 0; y < 585; ++y) {
        ppm_line* line = PPM_ReadLine(p);
        ASSERT_NE(line, nullptr) << "line " << y;
        for (int x = 0; x < line->width; ++x) ink |= line->data[x] < 128;
    }
    EXPECT_TRUE(ink);
    EXPECT_EQ(PPM_LinesLeft(p), 0);
    ASSERT_EQ(PPM_ReadHeader(p), p);
    EXPECT_EQ(PPM_Height(p), 585);
    EXPECT_EQ(PPM_LinesLeft(p), 585);
    for (int y = 0; y < 585; ++y) ASSERT_NE(PPM_ReadLine(p), nullptr);
    EXPECT_EQ(PPM_ReadHeader(p), nullptr);
    EXPECT_EQ(PPM_ReadHeader(p), nullptr);
}

TEST(PageReader, StreamsCutShort) {
    const Bytes& raster = two_pages();
    ASSERT_GT(raster.size(), k_data);
    struct Case {
        const char* name;
        size_t keep;
        int lines;  // lines readable before the cut
    } cases[] = {
        {"after the header", k_data, 0},
        {"inside a page", k_data + 413 * 100 + 17, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(Bytes(raster.begin(), raster.begin() + static_cast<long>(c.keep)));
        ppm* p = r.get();
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(PPM_ReadHeader(p), p);
        int read = 0;
        while (read < 1000 && PPM_ReadLine(p) != nullptr) ++read;
        EXPECT_EQ(read, c.lines);
        // The job ends here: no page is handed back again.
        EXPECT_EQ(PPM_ReadHeader(p), nullptr);
        EXPECT_EQ(PPM_ReadLine(p), nullptr);
    }
}

TEST(PageReader, ForgedHeadersAreRefused) {
    const Bytes& raster = two_pages();
    ASSERT_GT(raster.size(), k_data);
    struct Case {
        const char* name;
        void (*forge)(cups_page_header2_t&);
    } cases[] = {
        {"width 0", [](cups_page_header2_t& h) { h.cupsWidth = 0; }},
        {"height 0", [](cups_page_header2_t& h) { h.cupsHeight = 0; }},
        {"bytes per line 0", [](cups_page_header2_t& h) { h.cupsBytesPerLine = 0; }},
        {"bytes per line disagree", [](cups_page_header2_t& h) { h.cupsBytesPerLine = h.cupsWidth * 3; }},
        {"absurd width", [](cups_page_header2_t& h) {
             h.cupsWidth = 0x40000000;
             h.cupsBytesPerLine = 0x40000000;
         }},
        {"absurd height", [](cups_page_header2_t& h) { h.cupsHeight = 0xFFFFFFF0u; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes forged = raster;
        if (memcmp(forged.data(), "RaS3", 4) != 0 && memcmp(forged.data(), "3SaR", 4) != 0) GTEST_SKIP() << "not a version 3 raster";
        cups_page_header2_t h;
        memcpy(&h, forged.data() + 4, sizeof(h));
        c.forge(h);
        memcpy(forged.data() + 4, &h, sizeof(h));
        Reader r(forged);
        ASSERT_NE(r.get(), nullptr);
        EXPECT_EQ(PPM_ReadHeader(r.get()), nullptr);
    }
}

TEST(PageReader, InputThatIsNoRaster) {
    const std::string text = "%!PS-Adobe-3.0\nshowpage\n";
    Reader r(Bytes(text.begin(), text.end()));
    EXPECT_EQ(r.get(), nullptr);
    Reader empty{Bytes{}};
    EXPECT_EQ(empty.get(), nullptr);
    EXPECT_EQ(PPM_ReadHeader(nullptr), nullptr);
    EXPECT_EQ(PPM_ReadLine(nullptr), nullptr);
    EXPECT_EQ(PPM_LinesLeft(nullptr), 0);
}

}  // namespace
