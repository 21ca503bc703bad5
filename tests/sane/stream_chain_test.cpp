// The image stream chain: the trimmer and the page turner over a page source that serves pages
// from memory, read with buffers of 1 byte, 7 bytes and a whole page.

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "PageSource.h"
#include "support/TempDirectory.h"
#include "vf/sane/StreamImageProcItem.h"
#include "vf/sane/Trimmer.h"
#include "vf/sane/Turner.h"

namespace {

using SANEBackendVMFP::Trimmer;
using SANEBackendVMFP::Turner;
using Bytes = std::vector<uint8_t>;
using Status = StreamImageProcItem::StreamStatus;

using sanetest::LineBytes;
using sanetest::MakePage;
using sanetest::Page;
using sanetest::PageSource;

// The bytes gathered from one page and the status that ended the reading.
struct ReadResult {
    Bytes data;
    Status last = StreamImageProcItem::STREAM_GOOD;
};

// Reads the page to its end (or to the first failure) with buffers of the given size.
ReadResult ReadPage(StreamImageProcItem& item, size_t size) {
    // The loop bound stops an item that answers GOOD with 0 bytes forever from hanging the test;
    // it fails instead.
    ReadResult result;
    // One byte past `size` is a guard of 0x5A. A read that writes beyond its length changes it.
    Bytes buffer(size + 1);
    for (int i = 0; i < 1000000; ++i) {
        // Zeroed every round so bytes left from an earlier read cannot pass as new data.
        std::fill(buffer.begin(), buffer.end(), 0);
        buffer[size] = 0x5A;  // a guard byte that must survive every read
        size_t bytes = 0;
        result.last = item.read(buffer.data(), size, bytes);
        EXPECT_EQ(buffer[size], 0x5A);
        if (result.last != StreamImageProcItem::STREAM_GOOD) {
            // Any status other than GOOD must come with 0 bytes; it ends the page.
            EXPECT_EQ(bytes, 0u);
            return result;
        }
        EXPECT_LE(bytes, size);
        result.data.insert(result.data.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(bytes));
    }
    ADD_FAILURE() << "the page never ended";
    return result;
}

// Most significant bit first: pixel i is bit 7 − i%8 of byte i/8. For example pixel 3 is mask 0x10
// of byte 0.
int Bit(const Bytes& line, uint64_t i) { return (line[i / 8] >> (7 - i % 8)) & 1; }

// What the window of one upstream line must look like: 1-bit output bit j is upstream line bit
// offset_x + j (0 past the line); 8- and 24-bit bytes are copied, filler 0xFF past the line.
Bytes ExpectedWindow(const Page& page, unsigned long ox, unsigned long oy, unsigned long w, unsigned long h) {
    // For byte depths: offset 9 and width 4 on an 11-pixel 8-bit line give `from` = 9. Bytes 9 and
    // 10 are copied, and the two bytes past the line become 0xFF. For 1-bit lines,
    // TrimCase{1,37,9,33,0,16,6} takes output bits 0 to 6 from upstream bits 33 to 39; bits 7 to
    // 15 stay 0.
    const uint64_t inBpl = LineBytes(page.width, page.bpp);
    const uint64_t outBpl = LineBytes(w, page.bpp);
    Bytes out;
    // Rows stop at the page height, so a window reaching below the page yields only the lines that
    // exist.
    for (unsigned long y = oy; y < std::min(oy + h, page.height); ++y) {
        const Bytes line(page.data.begin() + static_cast<ptrdiff_t>(y * inBpl),
                         page.data.begin() + static_cast<ptrdiff_t>((y + 1) * inBpl));
        if (page.bpp == 1) {
            Bytes o(outBpl, 0);
            for (uint64_t j = 0; j < outBpl * 8; ++j)
                if (ox + j < inBpl * 8 && Bit(line, ox + j)) o[j / 8] = static_cast<uint8_t>(o[j / 8] | (0x80 >> (j % 8)));
            out.insert(out.end(), o.begin(), o.end());
        } else {
            const uint64_t from = ox * page.bpp / 8;
            for (uint64_t k = 0; k < outBpl; ++k) out.push_back(from + k < inBpl ? line[from + k] : 0xFF);
        }
    }
    return out;
}

// Pixel depth, page size in pixels, and the window's offset (ox, oy) and size (w, h).
struct TrimCase {
    unsigned long bpp, width, height, ox, oy, w, h;
};

// Lets gtest print a failing parameter readably, such as "1bpp 37x9 window 10x4+3+2".
void PrintTo(const TrimCase& c, std::ostream* os) {
    *os << c.bpp << "bpp " << c.width << "x" << c.height << " window " << c.w << "x" << c.h << "+" << c.ox << "+" << c.oy;
}

class TrimmerTable : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimmerTable, DeliversTheWindowForEveryReadSizeAndUpstreamPortion) {
    const TrimCase c = GetParam();
    const Page page = MakePage(c.width, c.height, c.bpp, 7);
    const Bytes expected = ExpectedWindow(page, c.ox, c.oy, c.w, c.h);
    // SIZE_MAX lets the source hand over as much as is asked. A portion of 3 splits lines upstream
    // into small pieces.
    for (size_t chunk : {size_t(SIZE_MAX), size_t(3)}) {
        // Read sizes of 1 byte, 7 bytes, and more than the whole page.
        for (size_t size : {size_t(1), size_t(7), page.data.size() + 64}) {
            SCOPED_TRACE("read size " + std::to_string(size) + ", upstream portion " + std::to_string(chunk));
            // Two identical pages go through one trimmer.
            PageSource source({page, page}, chunk);
            Trimmer trimmer(c.ox, c.oy, c.w, c.h, &source);
            for (int p = 0; p < 2; ++p) {  // the window holds for every page of the scan
                ASSERT_EQ(trimmer.startPage(), StreamImageProcItem::STREAM_GOOD);
                EXPECT_EQ(trimmer.width(), c.w);
                EXPECT_EQ(trimmer.bytesPerLine(), LineBytes(c.w, c.bpp));
                const ReadResult r = ReadPage(trimmer, size);
                EXPECT_EQ(r.last, StreamImageProcItem::STREAM_EOF);
                EXPECT_EQ(r.data, expected);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Windows, TrimmerTable,
    ::testing::Values(
        // 1-bit: shifted windows (offset not a multiple of 8), partial last byte, whole bytes
        TrimCase{1, 37, 9, 3, 2, 10, 4}, TrimCase{1, 37, 9, 8, 0, 16, 9}, TrimCase{1, 37, 9, 5, 1, 29, 7},
        TrimCase{1, 37, 9, 0, 0, 37, 9}, TrimCase{1, 40, 5, 7, 4, 1, 1}, TrimCase{1, 40, 5, 1, 0, 39, 5},
        // 1-bit window overshooting the delivered line (rounding of two resolutions)
        TrimCase{1, 37, 6, 33, 0, 16, 6},
        // 8-bit and 24-bit
        TrimCase{8, 11, 6, 5, 1, 4, 3}, TrimCase{8, 11, 6, 0, 0, 11, 6}, TrimCase{8, 11, 6, 9, 0, 4, 6},
        TrimCase{24, 7, 5, 5, 2, 2, 3}, TrimCase{24, 7, 5, 0, 0, 7, 5},
        // a window taller than what is left of the page ends with the page
        TrimCase{8, 11, 6, 2, 3, 5, 100}, TrimCase{24, 3, 4, 1, 4, 2, 2}));

TEST(Trimmer, ShiftedOneBitWindowTakesBitsFromNeighbouringBytes) {
    // width 10 at offset 3: the leftmost window pixel lands in the most significant bit.
    Page page;
    page.width = 16;
    page.height = 1;
    page.bpp = 1;
    // Pixel 3 is bit 4 of byte 0, and pixel 14 is bit 1 of byte 1.
    page.data = {0b00010000, 0b00000010};  // pixels 3 and 14
    PageSource source({page});
    Trimmer trimmer(3, 0, 10, 1, &source);
    ASSERT_EQ(trimmer.startPage(), StreamImageProcItem::STREAM_GOOD);
    EXPECT_EQ(trimmer.bytesPerLine(), 2u);
    const ReadResult r = ReadPage(trimmer, 2);
    // Window pixel 0 is upstream pixel 3, giving 0x80. Pixel 14 is outside the 10-pixel window but
    // inside its second byte: it appears as output bit 11 (0x10), because the padding bits carry
    // the neighbouring upstream bits.
    EXPECT_EQ(r.data, (Bytes{0b10000000, 0b00010000}));
}

TEST(Trimmer, SkippingLinesAboveTheWindowAnswersGoodWithNothing) {
    const Page page = MakePage(4, 10, 8, 1);
    PageSource source({page});
    Trimmer trimmer(0, 6, 4, 2, &source);
    trimmer.startPage();
    unsigned char buffer[4];
    size_t bytes = 99;
    EXPECT_EQ(trimmer.read(buffer, 4, bytes), StreamImageProcItem::STREAM_GOOD);
    // GOOD with 0 bytes is not the end of the page; callers must keep reading.
    EXPECT_EQ(bytes, 0u);
}

TEST(Trimmer, UpstreamFailureComesBackWithNoBytes) {
    Page page = MakePage(8, 6, 8, 3);
    page.failAfter = 20;  // inside line 2
    PageSource source({page});
    Trimmer trimmer(0, 0, 8, 6, &source);
    trimmer.startPage();
    const ReadResult r = ReadPage(trimmer, 7);
    EXPECT_EQ(r.last, StreamImageProcItem::STREAM_DEVICE_STATUS);
    EXPECT_EQ(r.data, Bytes(page.data.begin(), page.data.begin() + 16));  // whole lines only
}

TEST(Trimmer, DepthItCannotCutEndsThePageWithAnIoError) {
    Page page = MakePage(4, 2, 8, 3);
    // The depth is raised to 16 after the page is built. The trimmer does not cut that depth, so
    // its first read answers STREAM_IO_ERROR with no bytes.
    page.bpp = 16;
    PageSource source({page});
    Trimmer trimmer(0, 0, 2, 2, &source);
    trimmer.startPage();
    unsigned char buffer[16];
    size_t bytes = 0;
    EXPECT_EQ(trimmer.read(buffer, sizeof buffer, bytes), StreamImageProcItem::STREAM_IO_ERROR);
    EXPECT_EQ(bytes, 0u);
}

// The page turned by 180 degrees, pixel by pixel; 1-bit padding bits 0.
Bytes Turned(const Page& page) {
    // Output line y comes from source line height − 1 − y, and pixel x from pixel width − 1 − x.
    // For width 10, x = 0 takes pixel 9, bit 6 of byte 1.
    const uint64_t bpl = LineBytes(page.width, page.bpp);
    Bytes out(page.data.size(), 0);
    for (uint64_t y = 0; y < page.height; ++y) {
        const uint64_t sy = page.height - 1 - y;
        for (uint64_t x = 0; x < page.width; ++x) {
            const uint64_t sx = page.width - 1 - x;
            // 1-bit pixels are moved one by one into a zeroed buffer, so the padding bits of the
            // result stay 0.
            if (page.bpp == 1) {
                const int bit = (page.data[sy * bpl + sx / 8] >> (7 - sx % 8)) & 1;
                if (bit) out[y * bpl + x / 8] = static_cast<uint8_t>(out[y * bpl + x / 8] | (0x80 >> (x % 8)));
            } else {
                // Whole pixels of bpp/8 bytes are copied, so the byte order inside an RGB pixel is
                // kept.
                const uint64_t n = page.bpp / 8;
                std::copy_n(page.data.begin() + static_cast<ptrdiff_t>(sy * bpl + sx * n), n,
                            out.begin() + static_cast<ptrdiff_t>(y * bpl + x * n));
            }
        }
    }
    return out;
}

// The padding bits of 1-bit lines cleared, for comparing pixels only.
Bytes PixelsOnly(Bytes data, const Page& page) {
    // Byte depths and 1-bit widths that fill whole bytes have no padding bits.
    if (page.bpp != 1 || page.width % 8 == 0) return data;
    const uint64_t bpl = LineBytes(page.width, 1);
    // For width 10: 0xFF << 6 gives 0xC0, which keeps the two pixel bits of each line's last byte.
    const uint8_t mask = static_cast<uint8_t>(0xFF << (8 - page.width % 8));
    // The padding of every line is cleared, so the turner's padding bits play no part in the
    // comparison.
    for (uint64_t y = 0; y * bpl < data.size(); ++y) data[y * bpl + bpl - 1] &= mask;
    return data;
}

// Runs the test with $TMPDIR pointing at dir (restored afterwards).
class TmpDirScope {
public:
    // The turner is expected to spool under TMPDIR. Pointing it at a test directory lets the tests
    // see spool files and their removal.
    explicit TmpDirScope(const std::string& dir) {
        const char* old = std::getenv("TMPDIR");
        m_had = old != nullptr;
        if (m_had) m_old = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~TmpDirScope() {
        if (m_had)
            ::setenv("TMPDIR", m_old.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool m_had = false;
    std::string m_old;
};

// Counts entries other than "." and "..". A directory that cannot be opened counts as 0.
size_t EntriesIn(const std::string& dir) {
    size_t n = 0;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d))
            if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") ++n;
        ::closedir(d);
    }
    return n;
}

// The descriptor of an open spool file of this process, -1 when there is none.
int SpoolDescriptor() {
    int found = -1;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            // readlink does not terminate the text. The zeroed buffer and the size − 1 limit keep
            // it terminated.
            char target[512] = {};
            const std::string link = std::string("/proc/self/fd/") + e->d_name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n > 0 && std::string(target).find("streamimage_turner_") != std::string::npos) found = std::atoi(e->d_name);
        }
        ::closedir(d);
    }
    return found;
}

// Pixel depth and page size in pixels.
struct TurnCase {
    unsigned long bpp, width, height;
};

void PrintTo(const TurnCase& c, std::ostream* os) { *os << c.bpp << "bpp " << c.width << "x" << c.height; }

class TurnerTable : public ::testing::TestWithParam<TurnCase> {};

// Six pages make three sheets. Pages at even index are front sides and must pass unchanged; odd
// ones are back sides and must come turned by 180 degrees. No spool descriptor may stay open after
// any page, and the test directory must be empty once the turner is gone.
TEST_P(TurnerTable, FrontSidesPassBackSidesComeTurned) {
    const TurnCase c = GetParam();
    vftest::TempDirectory dir("vf-turner");
    ASSERT_TRUE(dir.made());
    TmpDirScope tmp(dir.path());
    std::vector<Page> pages;
    // Each page gets its own seed, so a page delivered in the wrong place shows up as wrong data.
    for (unsigned s = 0; s < 6; ++s) pages.push_back(MakePage(c.width, c.height, c.bpp, s));  // three sheets
    for (size_t chunk : {size_t(SIZE_MAX), size_t(5)}) {
        for (size_t size : {size_t(1), size_t(7), pages[0].data.size()}) {
            SCOPED_TRACE("read size " + std::to_string(size) + ", upstream portion " + std::to_string(chunk));
            {
                PageSource source(pages, chunk);
                Turner turner(&source);
                for (size_t p = 0; p < pages.size(); ++p) {
                    ASSERT_EQ(turner.startPage(), StreamImageProcItem::STREAM_GOOD);
                    const ReadResult r = ReadPage(turner, size);
                    EXPECT_EQ(r.last, StreamImageProcItem::STREAM_EOF) << "page " << p + 1;
                    if (p % 2 == 0)
                        EXPECT_EQ(r.data, pages[p].data) << "page " << p + 1;
                    else
                        EXPECT_EQ(PixelsOnly(r.data, pages[p]), Turned(pages[p])) << "page " << p + 1;
                    EXPECT_EQ(SpoolDescriptor(), -1) << "a delivered page keeps no spool file open";
                }
                // Past the last page, starting another answers EOF.
                EXPECT_EQ(turner.startPage(), StreamImageProcItem::STREAM_EOF);
            }
            EXPECT_EQ(EntriesIn(dir.path()), 0u) << "spool files left behind";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, TurnerTable,
                         ::testing::Values(TurnCase{1, 10, 7}, TurnCase{1, 16, 3}, TurnCase{8, 5, 9},
                                           TurnCase{24, 3, 4}, TurnCase{8, 1, 1}, TurnCase{8, 2, 600},
                                           TurnCase{24, 1, 513}));

TEST(Turner, SpoolFileIsPrivateUnlinkedAndLeavesTheUmaskAlone) {
    vftest::TempDirectory dir("vf-turner");
    ASSERT_TRUE(dir.made());
    TmpDirScope tmp(dir.path());
    // The umask is set to 0 while the turner spools. The later call returns it, and it must still
    // be 0, so the turner left the mask as it was.
    const mode_t old = ::umask(0);  // a permissive umask must not open the spool file to others
    const Page page = MakePage(8, 4, 8, 1);
    PageSource source({page, page});
    Turner turner(&source);
    turner.startPage();
    // The front side (32 bytes) is read whole, with no spool.
    ReadPage(turner, 64);
    turner.startPage();
    unsigned char buffer[8];
    size_t bytes = 0;
    ASSERT_EQ(turner.read(buffer, 8, bytes), StreamImageProcItem::STREAM_GOOD);  // one line out, spooled
    EXPECT_EQ(::umask(old), 0u);
    const int fd = SpoolDescriptor();
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(::fstat(fd, &st), 0);
    // The spool file must be readable by its owner only (mode 0600), already unlinked, closed on
    // exec, and named with the turner prefix below TMPDIR.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_nlink, 0u) << "unlinked while in use";
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    char target[512] = {};
    ASSERT_GT(::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind(dir.path() + "/streamimage_turner_", 0), 0u) << target;
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(Turner, SpoolThatCannotBeCreatedEndsThePageWithAnIoError) {
    vftest::TempDirectory dir("vf-turner");
    ASSERT_TRUE(dir.made());
    // Three places where no file can be made: a missing directory, a regular file, and a read-only
    // directory. Root is not held back by permissions, so the read-only case is left out for root.
    std::vector<std::string> dirs{dir.path() + "/missing", dir.path() + "/file"};
    if (::geteuid() != 0) {  // root writes anywhere
        ::mkdir((dir.path() + "/readonly").c_str(), 0500);
        dirs.push_back(dir.path() + "/readonly");
    }
    for (const std::string& tmpdir : dirs) {
        SCOPED_TRACE(tmpdir);
        ::close(::open((dir.path() + "/file").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
        TmpDirScope tmp(tmpdir);
        const Page page = MakePage(6, 3, 8, 2);
        // Three pages: a front side, a back side that cannot spool, and a next front side.
        PageSource source({page, page, page});
        Turner turner(&source);
        turner.startPage();
        // Front sides need no spool, so they still pass.
        EXPECT_EQ(ReadPage(turner, 7).data, page.data);
        turner.startPage();
        const ReadResult r = ReadPage(turner, 7);
        EXPECT_EQ(r.last, StreamImageProcItem::STREAM_IO_ERROR);
        EXPECT_TRUE(r.data.empty());
        unsigned char buffer[8];
        size_t bytes = 0;
        EXPECT_EQ(turner.read(buffer, 8, bytes), StreamImageProcItem::STREAM_IO_ERROR) << "the failed page stays failed";
        turner.startPage();  // the next front side is unaffected
        EXPECT_EQ(ReadPage(turner, 7).data, page.data);
    }
}

// A sheet through a turner: the front side read and checked, the back side's result returned.
ReadResult ReadBackSide(const Page& front, const Page& back, size_t size) {
    // Two pages make one sheet: the front side is read whole and checked, then the back side is
    // read with the same read size.
    PageSource source({front, back});
    Turner turner(&source);
    turner.startPage();
    EXPECT_EQ(ReadPage(turner, size).data, front.data);
    turner.startPage();
    return ReadPage(turner, size);
}

// 0 when a back side spooled under a file-size limit below the page fails with an I/O error.
int TurnWithFileSizeLimit(const std::string& dir) {
    TmpDirScope tmp(dir);
    // With SIGXFSZ ignored, writing past RLIMIT_FSIZE fails with EFBIG instead of ending the
    // process.
    std::signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
    const rlimit limit{1024, 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // A page of 100 × 40 8-bit pixels is 4000 bytes, well above the 1024-byte limit.
    const Page page = MakePage(100, 40, 8, 2);
    const ReadResult r = ReadBackSide(page, page, 100);
    // Returned as the child's exit code: 0 only for an I/O error with nothing delivered.
    return r.last == StreamImageProcItem::STREAM_IO_ERROR && r.data.empty() ? 0 : 1;
}

TEST(Turner, SpoolWriteFailureEndsThePageWithAnIoError) {
    vftest::TempDirectory dir("vf-turner");
    ASSERT_TRUE(dir.made());
    // A file-size limit below the page makes the spool write fail (EFBIG), in a child process.
    EXPECT_EXIT(std::_Exit(TurnWithFileSizeLimit(dir.path())), ::testing::ExitedWithCode(0), "");
    // Checked in the parent: the failed spool left no file behind.
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(Turner, DeviceFailureWhileSpoolingIsTheDevicesStatus) {
    vftest::TempDirectory dir("vf-turner");
    ASSERT_TRUE(dir.made());
    TmpDirScope tmp(dir.path());
    const Page front = MakePage(6, 3, 8, 2);
    Page back = MakePage(6, 3, 8, 3);
    // With 6-byte lines, 10 bytes fail inside the second line, while the back side is being
    // spooled.
    back.failAfter = 10;
    const ReadResult r = ReadBackSide(front, back, 7);
    EXPECT_EQ(r.last, StreamImageProcItem::STREAM_DEVICE_STATUS);
    EXPECT_TRUE(r.data.empty()) << "nothing is delivered that was not read back from the spool";
    EXPECT_EQ(EntriesIn(dir.path()), 0u);
}

TEST(Turner, EmptyBackSideEndsAtOnce) {
    // No pixel data at all: the back side ends with EOF on the first read.
    Page empty;
    empty.width = 8;
    empty.bpp = 8;
    const ReadResult r = ReadBackSide(MakePage(8, 2, 8, 1), empty, 16);
    EXPECT_EQ(r.last, StreamImageProcItem::STREAM_EOF);
    EXPECT_TRUE(r.data.empty());
}

TEST(Turner, PageAbandonedHalfWayIsNotContinued) {
    const Page page = MakePage(4, 8, 8, 5);
    // Pages 1 and 2 are one sheet, pages 3 and 4 the next; every read of 4 bytes is one 4-pixel
    // line.
    PageSource source({page, page, page, page});
    Turner turner(&source);
    turner.startPage();
    ReadPage(turner, 4);
    turner.startPage();
    unsigned char buffer[4];
    size_t bytes = 0;
    // One line of the back side is taken before the page is abandoned.
    ASSERT_EQ(turner.read(buffer, 4, bytes), StreamImageProcItem::STREAM_GOOD);
    turner.startPage();  // page 3: the rest of page 2 is dropped
    EXPECT_EQ(ReadPage(turner, 4).data, page.data);
    turner.startPage();
    // The following back side is turned in full, with nothing left over from page 2.
    EXPECT_EQ(ReadPage(turner, 5).data, Turned(page));
}

// The order the handle builds for a long-edge duplex scan with a trimmed window: the window is
// cut where the scanner saw it, then the back side's window is turned.
TEST(Chain, TrimmerThenTurnerTurnsTheCroppedBackSide) {
    // 24-bit pages of 20 × 9 pixels, cut to an 11 × 5 window at offset (3, 2).
    const Page front = MakePage(20, 9, 24, 1);
    const Page back = MakePage(20, 9, 24, 2);
    PageSource source({front, back});
    Trimmer trimmer(3, 2, 11, 5, &source);
    Turner turner(&trimmer);
    // The page copies get the window's geometry, so Turned works on 11 × 5 pixels.
    Page frontWindow = front, backWindow = back;
    frontWindow.width = backWindow.width = 11;
    frontWindow.height = backWindow.height = 5;
    frontWindow.data = ExpectedWindow(front, 3, 2, 11, 5);
    backWindow.data = ExpectedWindow(back, 3, 2, 11, 5);
    const Bytes expected[] = {frontWindow.data, Turned(backWindow)};
    for (const Bytes& page : expected) {
        ASSERT_EQ(turner.startPage(), StreamImageProcItem::STREAM_GOOD);
        EXPECT_EQ(ReadPage(turner, 7).data, page);
    }
}

TEST(StreamImageProcItem, DumpDescribesTheItem) {
    const Page page = MakePage(10, 3, 24, 1);
    PageSource source({page});
    Trimmer trimmer(1, 0, 4, 2, &source);
    trimmer.startPage();
    // After startPage the dump reports the window, not the upstream page: 4 pixels of 24 bits give
    // 12 bytes per line.
    EXPECT_STREQ(trimmer.dump(nullptr),
                 "dump:\n\twidth: 4\n\theight: 2\n\tbitsPerPixel: 24\n\tbytesPerLine: 12\n\tpageNumber: 1");
    // Without an upstream item, read and startPage answer STREAM_DEVICE_STATUS, and the dump's
    // first line uses the name it is given instead of "dump".
    StreamImageProcItem lonely(nullptr);
    size_t bytes = 0;
    EXPECT_EQ(lonely.read(nullptr, 0, bytes), StreamImageProcItem::STREAM_DEVICE_STATUS);
    EXPECT_EQ(lonely.startPage(), StreamImageProcItem::STREAM_DEVICE_STATUS);
    EXPECT_EQ(std::string(lonely.dump("x")).substr(0, 11), "x:\n\twidth: ");
}

}  // namespace
