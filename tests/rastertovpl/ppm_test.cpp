// Page reader over rasters that Ghostscript makes, streams cut short and forged headers.

#include <gtest/gtest.h>

#include <cups/raster.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <vector>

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

// The input layer follows the stream page by page: a page left before its end ends the input,
// rather than its lines being read as the next page's header.
TEST(PageReader, NextPageOnlyAfterThisOne) {
    const Bytes& raster = two_pages();
    ASSERT_GT(raster.size(), k_data);
    Reader r(raster);
    ASSERT_EQ(PPM_ReadHeader(r.get()), r.get());
    for (int y = 0; y < 10; ++y) ASSERT_NE(PPM_ReadLine(r.get()), nullptr);
    EXPECT_EQ(PPM_ReadHeader(r.get()), nullptr);
    EXPECT_EQ(PPM_ReadLine(r.get()), nullptr);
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

// Pages written by the raster library in each stream kind, with their pixels.
struct WrittenPage {
    unsigned width, height, bits_per_pixel;
    Bytes pixels;
};
Bytes write_stream(cups_mode_t mode, std::vector<WrittenPage>& pages) {
    vpltest::TempDir tmp;
    const std::string path = tmp.file("s.ras");
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    cups_raster_t* r = cupsRasterOpen(fd, mode);
    for (WrittenPage& p : pages) {
        cups_page_header2_t h;
        memset(&h, 0, sizeof(h));
        h.cupsWidth = p.width;
        h.cupsHeight = p.height;
        h.cupsBitsPerPixel = p.bits_per_pixel;
        h.cupsBitsPerColor = p.bits_per_pixel >= 24 ? p.bits_per_pixel / 3 : p.bits_per_pixel;
        h.cupsColorSpace = p.bits_per_pixel >= 24 ? CUPS_CSPACE_RGB : CUPS_CSPACE_W;
        h.cupsBytesPerLine = (p.width * p.bits_per_pixel + 7) / 8;
        h.HWResolution[0] = h.HWResolution[1] = 300;
        h.NumCopies = 1;
        cupsRasterWriteHeader2(r, &h);
        p.pixels.resize(size_t{h.cupsBytesPerLine} * p.height);
        // Runs, repeated lines and noise, so that every code of the compressed form occurs.
        for (size_t i = 0; i < p.pixels.size(); ++i) {
            const size_t y = i / h.cupsBytesPerLine;
            p.pixels[i] = (y / 7) % 3 == 0 ? static_cast<uint8_t>(i * 2654435761u >> 13) : (y / 3) % 2 ? 0xFF : 0x00;
        }
        for (unsigned y = 0; y < p.height; ++y)
            cupsRasterWritePixels(r, &p.pixels[size_t{y} * h.cupsBytesPerLine], h.cupsBytesPerLine);
    }
    cupsRasterClose(r);
    close(fd);
    Bytes b;
    vpltest::read_file(path, b);
    return b;
}

// Where the page headers of a stream kind are: after the sync word (and the file header of Apple
// raster), one per page; Apple raster's are 32 bytes, big-endian whatever its sync word.
struct StreamKind {
    const char* name;
    cups_mode_t mode;
    std::vector<WrittenPage> pages;
    bool apple;
};

// The pixel layout of the second page of a stream, forged to declare lines of 4 GiB.
void forge_huge_lines(Bytes& stream, size_t at, bool apple) {
    if (apple) {
        for (size_t i = 12; i < 16; ++i) stream[at + i] = 0xFF;  // width
        return;
    }
    cups_page_header2_t h;
    memcpy(&h, stream.data() + at, sizeof(h));
    h.cupsBytesPerLine = 0xFFFFFFFFu;
    memcpy(stream.data() + at, &h, sizeof(h));
}

// The input layer follows each stream kind that the raster library writes page by page as the
// library reads it, so that it can check every page header before the library reads it: pages
// come out as written, and a later page that declares lines of 4 GiB is refused.
TEST(PageReader, EveryPageOfEachStreamKind) {
    const std::vector<WrittenPage> any = {
        {61, 40, 8, {}}, {23, 300, 24, {}}, {100, 9, 1, {}}, {7, 33, 48, {}}};
    // Apple raster has whole bytes per pixel: its line length is not written but computed.
    const std::vector<WrittenPage> whole_bytes = {{61, 40, 8, {}}, {23, 300, 24, {}}, {7, 33, 48, {}}};
    const StreamKind kinds[] = {
        {"version 3", CUPS_RASTER_WRITE, any, false},
        {"version 2, compressed", CUPS_RASTER_WRITE_COMPRESSED, any, false},
        {"PWG, compressed and big-endian", CUPS_RASTER_WRITE_PWG, any, false},
        {"Apple raster", CUPS_RASTER_WRITE_APPLE, whole_bytes, true},
    };
    for (const StreamKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::vector<WrittenPage> pages = kind.pages;
        const Bytes stream = write_stream(kind.mode, pages);
        Reader r(stream);
        ASSERT_NE(r.get(), nullptr);
        for (const WrittenPage& page : pages) {
            ASSERT_EQ(PPM_ReadHeader(r.get()), r.get());
            ASSERT_EQ(PPM_Height(r.get()), static_cast<int>(page.height));
            Bytes got;
            for (unsigned y = 0; y < page.height; ++y) {
                ppm_line* line = PPM_ReadLine(r.get());
                ASSERT_NE(line, nullptr);
                got.insert(got.end(), line->data, line->data + line->width);
            }
            EXPECT_EQ(got, page.pixels);
        }
        EXPECT_EQ(PPM_ReadHeader(r.get()), nullptr);

        // The same stream with its second page's line length forged.
        Bytes forged = stream;
        std::vector<WrittenPage> first = {pages[0]};
        forge_huge_lines(forged, write_stream(kind.mode, first).size(), kind.apple);
        Reader f(forged);
        ASSERT_EQ(PPM_ReadHeader(f.get()), f.get());
        for (unsigned y = 0; y < pages[0].height; ++y) ASSERT_NE(PPM_ReadLine(f.get()), nullptr);
        EXPECT_EQ(PPM_ReadHeader(f.get()), nullptr);
    }
}

// Blank to the end of the line (code 128 of the compressed form), as PWG rasters use it.
TEST(PageReader, CompressedLineEndingBlank) {
    Bytes s = {'2', 'S', 'a', 'R'};
    cups_page_header2_t h;
    memset(&h, 0, sizeof(h));
    h.cupsWidth = 4;
    h.cupsHeight = 2;
    h.cupsBitsPerColor = h.cupsBitsPerPixel = 8;
    h.cupsBytesPerLine = 4;
    h.cupsColorSpace = CUPS_CSPACE_W;
    const uint8_t* hp = reinterpret_cast<const uint8_t*>(&h);
    for (int page = 0; page < 2; ++page) {
        s.insert(s.end(), hp, hp + sizeof(h));
        // Line 1: one pixel 0x11, then blank; line 2: four pixels 0x22.
        for (int b : {0x00, 0x00, 0x11, 0x80, 0x00, 0x03, 0x22}) s.push_back(uint8_t(b));
    }
    Reader r(s);
    ASSERT_NE(r.get(), nullptr);
    for (int page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        ASSERT_EQ(PPM_ReadHeader(r.get()), r.get());
        ppm_line* line = PPM_ReadLine(r.get());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(Bytes(line->data, line->data + 4), Bytes({0x11, 0xFF, 0xFF, 0xFF}));
        line = PPM_ReadLine(r.get());
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(Bytes(line->data, line->data + 4), Bytes({0x22, 0x22, 0x22, 0x22}));
    }
    EXPECT_EQ(PPM_ReadHeader(r.get()), nullptr);
}

// Pages are held to the largest paper of the printer, either way round and with a small margin,
// at their own resolution, and in pixels at the highest resolution printed.
TEST(PageReader, PagesHeldToThePaper) {
    const ppm_paper a3{1191, 842};
    struct Case {
        const char* name;
        uint32_t width, height, dpi;
        bool admitted;
    } cases[] = {
        {"A3 at 1200 dpi", 14033, 19850, 1200, true},
        {"A3 landscape at 600 dpi", 9925, 7017, 600, true},
        {"A3 and 1 % at 300 dpi", 3543, 5012, 300, true},
        {"A6 at 2400 dpi", 9933, 14000, 2400, true},
        {"A3 and 5 % at 300 dpi", 3508, 5211, 300, false},
        {"A5 at 4800 dpi, beyond A3's pixels at 1200 dpi", 28000, 39667, 4800, false},
        {"no resolution", 100, 100, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reader r(vpltest::blank_raster_page(c.width, c.height, 8, c.dpi));
        ASSERT_NE(r.get(), nullptr);
        PPM_LimitPages(r.get(), a3);
        EXPECT_EQ(PPM_ReadHeader(r.get()) != nullptr, c.admitted);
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
