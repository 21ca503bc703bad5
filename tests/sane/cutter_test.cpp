// The line cutter and its scaler, driven as the scan session drives them: per page free, per
// block setRealBytesPerLine and apply until the block is used up, the band drained with getData
// after every step, flush after the last block.

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdint>
#include <string>
#include <vector>

#include "vf/sane/Converter.h"
#include "vf/sane/Cutter.h"

namespace {

using SANEBackendVMFP::Converter;
using SANEBackendVMFP::Cutter;
using Bytes = std::vector<uint8_t>;

struct Block {
    uint64_t bpl;
    Bytes data;
    unsigned long lines() const { return static_cast<unsigned long>(data.size() / bpl); }
};

Bytes Random(size_t n, unsigned seed) {
    Bytes out(n);
    uint32_t x = 2463534242u ^ (seed * 2654435761u);
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 8);
    }
    return out;
}

Block MakeBlock(uint64_t bpl, unsigned long lines, unsigned seed) { return Block{bpl, Random(bpl * lines, seed)}; }

// One page through the cutter, handed out in portions of readSize bytes.
Bytes RunPage(Cutter& cutter, const std::vector<Block>& blocks, size_t readSize) {
    Bytes out;
    Bytes buffer(readSize);
    auto drain = [&] {
        while (cutter.hasData()) {
            const unsigned long n = cutter.getData(buffer.data(), readSize);
            EXPECT_GT(n, 0u);
            out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<ptrdiff_t>(n));
        }
    };
    cutter.free();
    for (const Block& block : blocks) {
        cutter.setRealBytesPerLine(block.bpl);
        drain();
        unsigned long used = 0;
        while (used < block.lines()) {
            const unsigned long k = cutter.apply(block.data.data() + used * block.bpl, block.lines() - used);
            EXPECT_GT(k, 0u);
            if (k == 0) return out;
            used += k;
            drain();
        }
    }
    while (cutter.flush()) drain();
    return out;
}

// Lines of sourceBpl bytes cut or padded on the right to need bytes.
Bytes CutLines(const Bytes& lines, uint64_t sourceBpl, uint64_t need, uint8_t filler) {
    Bytes out;
    for (uint64_t at = 0; at + sourceBpl <= lines.size(); at += sourceBpl) {
        Bytes line(lines.begin() + static_cast<ptrdiff_t>(at),
                   lines.begin() + static_cast<ptrdiff_t>(at + std::min(sourceBpl, need)));
        line.resize(need, filler);
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}

// Horizontal enlargement by F: 8/24-bit bytes interpolated towards the next pixel, the last
// pixel repeated; 1-bit pixels repeated.
Bytes Horizontal(const Bytes& lines, uint64_t bpl, int bpp, unsigned f) {
    Bytes out;
    for (uint64_t at = 0; at + bpl <= lines.size(); at += bpl) {
        const uint8_t* s = lines.data() + at;
        if (bpp == 1) {
            Bytes o(bpl * f, 0);
            for (uint64_t x = 0; x < bpl * 8; ++x)
                if ((s[x / 8] >> (7 - x % 8)) & 1)
                    for (unsigned j = 0; j < f; ++j) {
                        const uint64_t t = x * f + j;
                        o[t / 8] = static_cast<uint8_t>(o[t / 8] | (0x80 >> (t % 8)));
                    }
            out.insert(out.end(), o.begin(), o.end());
            continue;
        }
        const uint64_t p = static_cast<uint64_t>(bpp) / 8, w = bpl / p;
        for (uint64_t x = 0; x < w; ++x)
            for (unsigned j = 0; j < f; ++j)
                for (uint64_t c = 0; c < p; ++c) {
                    const unsigned a = s[x * p + c];
                    const unsigned b = x + 1 < w ? s[(x + 1) * p + c] : a;
                    out.push_back(static_cast<uint8_t>((a * (f - j) + b * j) / f));
                }
    }
    return out;
}

// Vertical enlargement by F over a whole page: line k at k F, the lines between interpolated
// (1-bit: repeated), the last line repeated F times.
Bytes Vertical(const Bytes& lines, uint64_t bpl, int bpp, unsigned f) {
    Bytes out;
    const uint64_t n = lines.size() / bpl;
    for (uint64_t k = 0; k < n; ++k) {
        const uint8_t* a = lines.data() + k * bpl;
        const uint8_t* b = k + 1 < n ? a + bpl : a;
        for (unsigned j = 0; j < f; ++j)
            for (uint64_t i = 0; i < bpl; ++i)
                out.push_back(bpp == 1 ? a[i] : static_cast<uint8_t>((a[i] * (f - j) + b[i] * j) / f));
    }
    return out;
}

TEST(Cutter, LinesAreCutOrPaddedOnTheRight) {
    for (uint64_t real : {310u, 290u, 300u}) {
        SCOPED_TRACE(real);
        Cutter cutter(300, 300, 8, 1, 1, 0xEE);
        const Block block = MakeBlock(real, 5, 1);
        for (size_t size : {size_t(1), size_t(7), size_t(5000)})
            EXPECT_EQ(RunPage(cutter, {block}, size), CutLines(block.data, real, 300, 0xEE));
    }
}

TEST(Cutter, BandsHoldAtMost256BlockLines) {
    Cutter cutter(10, 10, 8, 1, 1, 0);
    cutter.free();
    cutter.setRealBytesPerLine(10);
    const Block block = MakeBlock(10, 600, 3);
    std::vector<unsigned long> taken;
    unsigned long used = 0;
    while (used < 600) {
        taken.push_back(cutter.apply(block.data.data() + used * 10, 600 - used));
        used += taken.back();
        Bytes all(10 * 256);
        EXPECT_EQ(cutter.getData(all.data(), all.size()), taken.back() * 10);  // only what is left
        EXPECT_FALSE(cutter.hasData());
    }
    EXPECT_EQ(taken, (std::vector<unsigned long>{256, 256, 88}));
}

TEST(Cutter, BandIsBoundedWhateverTheDeviceLineLength) {
    // A device that announces 4 MB lines: the cutter takes a few lines per band, not 256.
    const uint64_t huge = 4u << 20;
    Cutter cutter(huge, huge, 8, 1, 1, 0);
    cutter.free();
    cutter.setRealBytesPerLine(huge);
    const Bytes lines(huge * 3, 7);
    const unsigned long n = cutter.apply(lines.data(), 3);
    EXPECT_GE(n, 1u);
    EXPECT_LT(n, 3u);
}

TEST(Cutter, MultipleOf8) {
    EXPECT_EQ(SANEBackendVMFP::multipleOf8(0), 0u);
    EXPECT_EQ(SANEBackendVMFP::multipleOf8(8), 8u);
    EXPECT_EQ(SANEBackendVMFP::multipleOf8(9), 16u);
}

TEST(Converter, ModeFollowsTheFactors) {
    struct Case {
        int sx, sy;
        uint32_t mode, fx, fy;
    };
    for (const Case& c : {Case{2, 1, 3, 2, 1}, Case{1, 4, 4, 1, 4}, Case{2, 2, 2, 2, 2}, Case{4, 2, 2, 4, 2},
                          Case{1, 64, 4, 1, 64}}) {
        Converter converter(c.sx, c.sy, 100, 256, 8);
        EXPECT_EQ(converter.mode(), c.mode) << c.sx << "x" << c.sy;
        EXPECT_EQ(converter.factorX(), c.fx);
        EXPECT_EQ(converter.factorY(), c.fy);
    }
    EXPECT_EQ(Converter::scale_to_power(1), 0);
    EXPECT_EQ(Converter::scale_to_power(2), 1);
    EXPECT_EQ(Converter::scale_to_power(8), 3);
    EXPECT_EQ(Converter::scale_to_power(64), 6);
}

TEST(Cutter, FreeFactorsTwoByTwo) {
    // Two lines [10, 20] and [30, 40]: the last source line pairs with itself.
    Cutter cutter(4, 2, 8, 2, 2, 0xFF);
    const Block block{2, {10, 20, 30, 40}};
    EXPECT_EQ(RunPage(cutter, {block}, 7), (Bytes{10, 15, 20, 20, 20, 25, 30, 30, 30, 35, 40, 40, 30, 35, 40, 40}));
    // 100 pixels to 200 bytes per line: n lines become 2n.
    Cutter wide(200, 100, 8, 2, 2, 0xFF);
    EXPECT_EQ(RunPage(wide, {MakeBlock(100, 300, 4)}, 999).size(), 2u * 300u * 200u);
}

struct ScaleCase {
    int bpp, sx, sy;
    uint64_t blockBpl;  // bytes per block line
    uint64_t need;      // bytes per requested line
    std::vector<unsigned long> blocks;  // lines per block, one line length
};

std::string Describe(const ScaleCase& c) {
    std::string s = std::to_string(c.bpp) + "bpp " + std::to_string(c.sx) + "x" + std::to_string(c.sy) + " block " +
                    std::to_string(c.blockBpl) + " need " + std::to_string(c.need) + " blocks";
    for (unsigned long b : c.blocks) s += " " + std::to_string(b);
    return s;
}

void PrintTo(const ScaleCase& c, std::ostream* os) { *os << Describe(c); }

class ScaleTable : public ::testing::TestWithParam<ScaleCase> {};

// Whatever the blocks and bands, a page gets exactly block lines x factor lines, each the
// enlarged block line cut or padded: the same as enlarging whole lines and cutting afterwards.
TEST_P(ScaleTable, PageIsTheEnlargedImageCut) {
    const ScaleCase c = GetParam();
    SCOPED_TRACE(Describe(c));
    const uint8_t filler = c.bpp == 1 ? 0 : 0xFF;
    std::vector<Block> blocks;
    Bytes all;
    unsigned seed = 10;
    for (unsigned long lines : c.blocks) {
        blocks.push_back(MakeBlock(c.blockBpl, lines, seed++));
        all.insert(all.end(), blocks.back().data.begin(), blocks.back().data.end());
    }
    const unsigned long total = static_cast<unsigned long>(all.size() / c.blockBpl);
    const uint64_t scaledBpl = c.blockBpl * static_cast<uint64_t>(c.sx);

    // The whole enlarged lines, through a cutter that keeps them whole.
    Cutter whole(scaledBpl, 0, c.bpp, c.sx, c.sy, filler);
    const Bytes wholePage = RunPage(whole, blocks, 1 << 20);
    ASSERT_EQ(wholePage.size(), total * static_cast<uint64_t>(c.sy) * scaledBpl);
    const Bytes expected = CutLines(wholePage, scaledBpl, c.need, filler);

    // Where a reference exists (one direction only), the whole lines match it too.
    if (c.sy == 1) {
        Bytes ref = Horizontal(all, c.blockBpl, c.bpp, static_cast<unsigned>(c.sx));
        EXPECT_EQ(wholePage, ref);
    } else if (c.sx == 1) {
        Bytes ref = Vertical(all, c.blockBpl, c.bpp, static_cast<unsigned>(c.sy));
        EXPECT_EQ(wholePage, ref);
    }

    for (size_t size : {size_t(1), size_t(7), expected.size()}) {
        Cutter cutter(c.need, 0, c.bpp, c.sx, c.sy, filler);
        EXPECT_EQ(RunPage(cutter, blocks, size), expected) << "read size " << size;
        // A second page through the same cutter comes out the same.
        EXPECT_EQ(RunPage(cutter, blocks, size), expected) << "second page, read size " << size;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Factors, ScaleTable,
    ::testing::Values(
        // horizontal only (mode 3): requested lines shorter, equal, longer than the enlarged ones
        ScaleCase{8, 2, 1, 50, 60, {7}}, ScaleCase{8, 4, 1, 50, 200, {3}}, ScaleCase{8, 4, 1, 50, 230, {2}},
        ScaleCase{24, 2, 1, 30, 45, {5, 4}}, ScaleCase{1, 2, 1, 4, 5, {6}}, ScaleCase{1, 8, 1, 3, 24, {2}},
        // vertical only (mode 4): a first band of one line, blocks of one line, bands over 256
        ScaleCase{8, 1, 2, 9, 9, {1}}, ScaleCase{8, 1, 2, 9, 6, {1, 1, 1}}, ScaleCase{8, 1, 4, 5, 7, {1, 4}},
        ScaleCase{8, 1, 2, 3, 3, {300, 1}}, ScaleCase{24, 1, 2, 6, 6, {2, 3}}, ScaleCase{1, 1, 2, 2, 2, {3, 1}},
        ScaleCase{1, 1, 8, 1, 1, {1}},
        // free factors (mode 2)
        ScaleCase{8, 2, 2, 20, 30, {4, 3}}, ScaleCase{24, 2, 2, 12, 24, {3}}, ScaleCase{1, 2, 2, 2, 3, {5}},
        ScaleCase{8, 4, 2, 10, 40, {300}}));

// The page of lines (w pixels of bpp bits, lines back to back) as the cutter hands it out when
// the scanner scans at 3:2 of the request: each line widened by its last pixel (or cut) to the
// groups of three that the need pixels take, the page's last group completed by its last line;
// three pixels and three lines give two: colour (2a + b) / 3 and (b + 2c) / 3 per byte across,
// then down; bits keep the first and last of three. Cut to need pixels per line.
Bytes TwoThirdsReference(const Bytes& page, uint64_t w, int bpp, uint64_t need) {
    const uint64_t bpl = bpp == 1 ? (w + 7) / 8 : w * 3, lines = page.size() / bpl,
                   wide = 3 * ((need + 1) / 2);
    auto pixel = [&](uint64_t x, uint64_t y, uint64_t c) -> unsigned {
        const uint8_t* line = page.data() + std::min(y, lines - 1) * bpl;
        x = std::min(x, w - 1);
        return bpp == 1 ? static_cast<unsigned>(line[x / 8] >> (7 - x % 8)) & 1u : line[x * 3 + c];
    };
    const uint64_t outLines = 2 * ((lines + 2) / 3), outBpl = bpp == 1 ? (need + 7) / 8 : need * 3;
    Bytes out(outLines * outBpl, 0);
    for (uint64_t y = 0; y < outLines; ++y)
        for (uint64_t x = 0; x < need && x < 2 * (wide / 3); ++x) {
            const uint64_t gx = x / 2 * 3, gy = y / 2 * 3;
            if (bpp == 1) {
                if (pixel(gx + (x % 2) * 2, gy + (y % 2) * 2, 0))
                    out[y * outBpl + x / 8] |= uint8_t(0x80 >> (x % 8));
                continue;
            }
            for (uint64_t c = 0; c < 3; ++c) {
                unsigned across[3];
                for (uint64_t k = 0; k < 3; ++k) {
                    const unsigned a = pixel(gx, gy + k, c), b = pixel(gx + 1, gy + k, c),
                                   d = pixel(gx + 2, gy + k, c);
                    across[k] = x % 2 == 0 ? (2 * a + b) / 3 : (b + 2 * d) / 3;
                }
                out[y * outBpl + x * 3 + c] =
                    uint8_t(y % 2 == 0 ? (2 * across[0] + across[1]) / 3 : (across[1] + 2 * across[2]) / 3);
            }
        }
    return out;
}

// 3:2 through the two-thirds mode, however the page is cut into blocks and read: a block line
// shorter than the groups the requested line needs, and a page that ends inside a group, end on
// their last pixel and line rather than on filler.
TEST(Cutter, TwoThirdsOfTheScannedResolution) {
    struct Case {
        int bpp;
        uint64_t width, need;  // pixels of a block line, requested pixels
        unsigned long lines;
    } const cases[] = {
        {24, 30, 20, 30}, {24, 31, 22, 31}, {24, 20, 16, 32}, {1, 48, 32, 29}, {1, 40, 30, 31}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bpp) + "bpp " + std::to_string(c.width) + " to " +
                     std::to_string(c.need));
        const uint64_t bpl = c.bpp == 1 ? (c.width + 7) / 8 : c.width * 3,
                       need = c.bpp == 1 ? (c.need + 7) / 8 : c.need * 3;
        const Bytes page = Random(bpl * c.lines, 7);
        // Bits: the line's padding bits count as pixels (the cutter sees whole bytes).
        const Bytes expected = TwoThirdsReference(page, c.width, c.bpp, c.bpp == 1 ? need * 8 : c.need);
        for (unsigned long split : {c.lines, 1ul, 4ul, 7ul}) {
            std::vector<Block> blocks;
            for (unsigned long top = 0; top < c.lines; top += split) {
                const unsigned long n = std::min(split, c.lines - top);
                blocks.push_back(Block{bpl, Bytes(page.begin() + static_cast<ptrdiff_t>(top * bpl),
                                                  page.begin() + static_cast<ptrdiff_t>((top + n) * bpl))});
            }
            Cutter cutter(need, c.need, c.bpp, 1, 1, c.bpp == 1 ? 0 : 0xFF);
            cutter.setResolutions(300, 300, 200, 200);
            EXPECT_EQ(RunPage(cutter, blocks, 5), expected) << "blocks of " << split;
            EXPECT_EQ(RunPage(cutter, blocks, 1 << 16), expected) << "second page, blocks of " << split;
        }
    }
}

// Any other ratio goes through the free factors: a page of gradients comes out at the requested
// resolution, every pixel near the scanner's pixel at its place (the bands' lines are spread over
// each band's own lines), the edges on the picture's last pixels, enlarged or reduced.
TEST(Cutter, FreeFactorsResampleToTheRequestedResolution) {
    struct Case {
        uint32_t scanned, requested;
        uint64_t width, need;  // pixels of a block line, requested pixels
        unsigned long lines, split;
    } const cases[] = {{75, 100, 30, 41, 30, 7},
                       {75, 200, 12, 33, 20, 64},
                       {200, 75, 80, 30, 90, 16},
                       {100, 150, 40, 60, 40, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.scanned) + " to " + std::to_string(c.requested));
        auto value = [&](uint64_t x, uint64_t y) {
            return static_cast<int>(std::min(x, c.width - 1) + std::min<uint64_t>(y, c.lines - 1));
        };
        std::vector<Block> blocks;
        for (unsigned long top = 0; top < c.lines; top += c.split) {
            Block b{c.width, {}};
            for (unsigned long y = top; y < std::min(c.lines, top + c.split); ++y)
                for (uint64_t x = 0; x < c.width; ++x) b.data.push_back(static_cast<uint8_t>(value(x, y)));
            blocks.push_back(b);
        }
        Cutter cutter(c.need, c.need, 8, 1, 1, 0xFF);
        cutter.setResolutions(c.scanned, c.scanned, c.requested, c.requested);
        const Bytes out = RunPage(cutter, blocks, 9);
        const uint64_t wanted = (c.lines * c.requested + c.scanned / 2) / c.scanned;
        ASSERT_GE(out.size(), wanted * c.need);
        const double step = static_cast<double>(c.scanned) / c.requested;
        for (uint64_t y = 0; y < wanted; ++y)
            for (uint64_t x = 0; x < c.need; ++x) {
                const int expected = value(static_cast<uint64_t>(static_cast<double>(x) * step),
                                           static_cast<uint64_t>(static_cast<double>(y) * step));
                EXPECT_NEAR(out[y * c.need + x], expected, 3) << x << ", " << y;
            }
    }
}

// A block line length that changes within a page gets a new scaler; the old one's held line
// still reaches the page, and the new one starts as at a page's top.
TEST(Cutter, LineLengthChangedWithinAPageKeepsEveryLine) {
    const Block a = MakeBlock(6, 4, 1);
    const Block b = MakeBlock(8, 3, 2);
    Cutter cutter(7, 0, 8, 1, 2, 0xFF);
    const Bytes page = RunPage(cutter, {a, b}, 5);
    Bytes expected = CutLines(Vertical(a.data, 6, 8, 2), 6, 7, 0xFF);
    const Bytes second = CutLines(Vertical(b.data, 8, 8, 2), 8, 7, 0xFF);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(page, expected);
}

// A session that never flushes (or a page of one line that it does not): nothing unwritten is
// handed out, the page is merely short.
TEST(Cutter, LinesNoStepWroteNeverReachTheFrontEnd) {
    Cutter cutter(4, 0, 8, 1, 2, 0xFF);
    cutter.free();
    cutter.setRealBytesPerLine(4);
    const Block block = MakeBlock(4, 3, 5);
    EXPECT_EQ(cutter.apply(block.data.data(), 1), 1u);
    EXPECT_FALSE(cutter.hasData());  // one line cannot start the page yet
    EXPECT_EQ(cutter.apply(block.data.data() + 4, 2), 2u);
    Bytes out(64);
    const unsigned long n = cutter.getData(out.data(), out.size());
    out.resize(n);
    const Bytes full = Vertical(block.data, 4, 8, 2);
    EXPECT_EQ(out, Bytes(full.begin(), full.begin() + 4 * 4));  // the last line is held back
    EXPECT_TRUE(cutter.flush());
    out.assign(64, 0);
    out.resize(cutter.getData(out.data(), out.size()));
    EXPECT_EQ(out, Bytes(full.begin() + 16, full.end()));
    EXPECT_FALSE(cutter.flush()) << "flushed once per page";
}

}  // namespace
