// The image resampler: every mode at 1, 8 and 24 bits per pixel, against hand-computed lines and
// against simple whole-page references written here from the rules; pages cut into bands in many
// ways must give the page's lines, each counted once and only when written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "vf/sane/utils/ImageResample.h"

namespace {

using Bytes = std::vector<unsigned char>;
// The value Apply returns when it refuses a call; every refusal below is compared against it.
constexpr unsigned long kFailed = CImageResample::kApplyFailed;
// Filler for target buffers: Feed checks that each byte past the reported count still holds it, so
// any write past the reported size shows.
constexpr unsigned char kUnwritten = 0xA5;

// Builds a description from the five fields the tests vary. In modes 1, 3 and 4 targetWidth
// carries a power (F = 2 to that power), while in mode 2 targetWidth and targetHeight are the
// target size in pixels and lines.
tagRESAMPLEINFO Info(uint64_t mode, uint64_t sw, uint64_t sh, uint64_t tw, uint64_t th) {
    tagRESAMPLEINFO info;
    info.mode = mode;
    info.sourceWidth = sw;
    info.sourceHeight = sh;
    info.targetWidth = tw;
    info.targetHeight = th;
    return info;
}

// 1-bit lines are padded to whole bytes (width 5 gives 1 byte); 8 and 24 bits give width * bits /
// 8, so width 5 at 24 bits gives 15.
uint64_t LineBytes(uint64_t width, unsigned bits) { return bits == 1 ? (width + 7) / 8 : width * bits / 8; }

// Keeps the low byte of each draw; the fixed seed each test passes makes its page the same on
// every run.
Bytes RandomBytes(size_t n, std::mt19937& rng) {
    Bytes b(n);
    for (unsigned char& c : b) c = static_cast<unsigned char>(rng());
    return b;
}

// What a page gave: the output lines one after another and the lines reported.
struct Output {
    // The bytes each band reported, joined in order; filler past a band's count is never copied
    // in.
    Bytes data;
    // Sum of the heights reported by the bands that wrote bytes, so held lines count only once
    // they are written.
    uint64_t lines = 0;
};

// Feeds a page of lines (lineBytes each) in bands of the given sizes, the first with firstStage,
// the rest as fsMiddle, then fsLast when flush. Every band is measured first without a target;
// the resampled band must report the same, write exactly the bytes it reports and nothing beyond.
Output Feed(CImageResample& r, const Bytes& page, uint64_t width, unsigned bits, const std::vector<uint64_t>& bands,
            FilterStage firstStage = fsFirst, bool flush = true) {
    // Every band has the page width, so band k starts lineBytes times the lines before it.
    Output out;
    const uint64_t lineBytes = LineBytes(width, bits);
    // Index of the next source line to hand in; run advances it after each band.
    uint64_t line = 0;
    auto run = [&](uint64_t n, FilterStage stage) {
        const unsigned char* src = page.data() + line * lineBytes;
        // Both sizes start equal, so comparing them fails only if the two calls report different
        // sizes.
        IMAGEtagSIZE measured{99, 99}, produced{99, 99};
        // The measuring pass, with no target. It must leave held state as it found it, or the real
        // pass with the same band would give something else.
        const unsigned long expect = r.Apply(width, n, bits, src, stage, nullptr, &measured);
        // ASSERT leaves only the lambda, so a refused band is dropped and the remaining bands are
        // still fed.
        ASSERT_NE(expect, kFailed);
        // 64 extra filler bytes past the measured size, so an overrun into them is caught.
        Bytes target(expect + 64, kUnwritten);
        const unsigned long got = r.Apply(width, n, bits, src, stage, target.data(), &produced);
        ASSERT_EQ(got, expect) << "band at line " << line;
        // Zero-byte calls (a held first band, an empty flush) are neither compared nor counted.
        if (got != 0) {
            EXPECT_EQ(produced.height, measured.height);
            EXPECT_EQ(produced.width, measured.width);
            out.lines += produced.height;
        }
        // Every byte after the reported count must still be filler.
        EXPECT_TRUE(std::all_of(target.begin() + static_cast<long>(got), target.end(),
                                [](unsigned char c) { return c == kUnwritten; }))
            << "written beyond the reported bytes";
        out.data.insert(out.data.end(), target.begin(), target.begin() + static_cast<long>(got));
        // Zero for the flush, so line stays at the page's end.
        line += n;
    };
    // Only the first band takes firstStage; even the last band goes as fsMiddle, since the page's
    // end is the separate zero-line fsLast call.
    for (size_t i = 0; i < bands.size(); ++i) run(bands[i], i == 0 ? firstStage : fsMiddle);
    // The flush is zero lines with fsLast; VerticalMeasuringHoldsNothing shows fsLast with lines
    // does not release the held line.
    if (flush) run(0, fsLast);
    return out;
}

// ---------------------------------------------------------------------------------------------
// References written straight from the rules, one whole page at a time.

unsigned char Blend(unsigned a, unsigned b, unsigned j, unsigned f) { return static_cast<unsigned char>((a * (f - j) + b * j) / f); }

// Bits run most significant first: pixel 0 is bit 7 of byte 0 and pixel 9 is bit 6 of byte 1.
bool Bit(const unsigned char* p, uint64_t i) { return (p[i / 8] >> (7 - i % 8)) & 1; }

// Packs bits in the same order Bit reads them; n counts bits put, and unused bits of the last byte
// stay zero.
struct BitSink {
    Bytes bytes;
    uint64_t n = 0;
    void Put(bool on) {
        // A new zero byte starts at each multiple of 8 bits, e.g. at bits 0, 8 and 16.
        if (n % 8 == 0) bytes.push_back(0);
        if (on) bytes.back() = static_cast<unsigned char>(bytes.back() | (0x80u >> (n % 8)));
        ++n;
    }
};

// Horizontal power of two (mode 3) of one line.
Bytes RefEnlargeLine(const unsigned char* in, uint64_t w, unsigned bits, unsigned f) {
    Bytes out;
    // 1-bit pixels are repeated F times and never blended.
    if (bits == 1) {
        BitSink s;
        for (uint64_t x = 0; x < w; ++x)
            for (unsigned j = 0; j < f; ++j) s.Put(Bit(in, x));
        return s.bytes;
    }
    // One byte per channel, each channel blended on its own (1 for grey, 3 for RGB).
    const unsigned n = bits / 8;
    for (uint64_t x = 0; x < w; ++x)
        for (unsigned j = 0; j < f; ++j)
            for (unsigned c = 0; c < n; ++c) {
                const unsigned a = in[x * n + c];
                // The last pixel blends with itself, so it repeats: {0, 100} with F = 4 gives 0,
                // 25, 50, 75, 100, 100, 100, 100.
                const unsigned b = x + 1 < w ? in[(x + 1) * n + c] : a;
                // Blend truncates (a * (f - j) + b * j) / f, and j = 0 gives a exactly.
                out.push_back(Blend(a, b, j, f));
            }
    return out;
}

// Vertical power of two over a whole page (mode 4; mode 1 with horizontal): every source line
// gives F lines blended towards the next one, the last source line repeated.
Bytes RefVertical(const Bytes& page, uint64_t w, uint64_t h, unsigned bits, unsigned f, bool horizontal) {
    const uint64_t lb = LineBytes(w, bits);
    Bytes out;
    for (uint64_t k = 0; k < h; ++k) {
        const unsigned char* a = page.data() + k * lb;
        // The page's last line pairs with itself, so all F of its lines equal it, as in the {210,
        // 210} flush of VerticalHandCases.
        const unsigned char* b = k + 1 < h ? a + lb : a;
        for (unsigned j = 0; j < f; ++j) {
            // Each output line starts as a copy of source line k; 1-bit lines stay copies, so they
            // repeat F times.
            Bytes line(a, a + lb);
            if (bits != 1)
                for (uint64_t i = 0; i < lb; ++i) line[i] = Blend(a[i], b[i], j, f);
            // Mode 1 enlarges every produced line horizontally by the same F, after the vertical
            // blend.
            if (horizontal) line = RefEnlargeLine(line.data(), w, bits, f);
            out.insert(out.end(), line.begin(), line.end());
        }
    }
    return out;
}

// Free factors (mode 2) of one band: n lines, y = j / step, x = i / scaleX.
Bytes RefCustom(const unsigned char* band, uint64_t w, uint64_t h, unsigned bits, uint64_t tw, uint64_t n,
                double step, double scaleX) {
    Bytes out;
    // nb is 0 at 1 bit, so the channel loop is skipped and the 1-bit branch picks one source bit
    // per pixel.
    const unsigned nb = bits / 8;
    for (uint64_t j = 0; j < n; ++j) {
        const double y = static_cast<double>(j) / step;
        const auto y0 = static_cast<uint64_t>(y);
        // Clamped to the band's own last line, so no band reaches into the next one.
        const uint64_t y1 = y0 + 1 < h ? y0 + 1 : y0;
        const double fy = y - static_cast<double>(y0);
        BitSink s;
        for (uint64_t i = 0; i < tw; ++i) {
            const double x = static_cast<double>(i) / scaleX;
            const auto x0 = static_cast<uint64_t>(x);
            const uint64_t x1 = x0 + 1 < w ? x0 + 1 : x0;
            const double fx = x - static_cast<double>(x0);
            if (bits == 1) {
                // Nearest pixel, with fractions of exactly 0.5 going to the lower index ("left and
                // up").
                const uint64_t yy = fy <= 0.5 ? y0 : y1;
                const uint64_t xx = fx <= 0.5 ? x0 : x1;
                s.Put(Bit(band, yy * w + xx));
                continue;
            }
            for (unsigned c = 0; c < nb; ++c) {
                auto at = [&](uint64_t yy, uint64_t xx) { return static_cast<double>(band[(yy * w + xx) * nb + c]); };
                // Horizontal interpolation truncated first; with scaleX 2, output pixel 1 of {10,
                // 20} is x = 0.5, giving 15.
                const auto top = static_cast<unsigned>(at(y0, x0) * (1 - fx) + at(y0, x1) * fx);
                const auto bottom = static_cast<unsigned>(at(y1, x0) * (1 - fx) + at(y1, x1) * fx);
                // Vertical blend of the two truncated rows, truncated again; the two-step order
                // must match the resampler byte for byte.
                out.push_back(static_cast<unsigned char>(bottom * fy + top * (1 - fy)));
            }
        }
        if (bits == 1) {
            // Sets each 1-bit line to (tw + 7) / 8 bytes.
            s.bytes.resize((tw + 7) / 8);
            out.insert(out.end(), s.bytes.begin(), s.bytes.end());
        }
    }
    return out;
}

// Two thirds (mode 0) over a whole page with one quotient per value (the 24-bit rule; 1-bit keeps
// the outer pixels and lines).
Bytes RefThirds(const Bytes& page, uint64_t w, uint64_t h, unsigned bits) {
    const uint64_t lb = LineBytes(w, bits);
    // Whole groups of three pixels only: width 8 gives 4 and width 5 gives 2, and the leftover
    // pixels are dropped.
    const uint64_t ow = 2 * (w / 3);
    Bytes out;
    auto reduce = [&](const unsigned char* in) {
        if (bits == 1) {
            BitSink s;
            for (uint64_t g = 0; g < w / 3; ++g) {
                // 1-bit keeps the first and third pixel of each group and drops the middle one.
                s.Put(Bit(in, 3 * g));
                s.Put(Bit(in, 3 * g + 2));
            }
            s.bytes.resize((ow + 7) / 8);
            return s.bytes;
        }
        const unsigned n = bits / 8;
        Bytes r;
        for (uint64_t g = 0; g < w / 3; ++g) {
            for (unsigned c = 0; c < n; ++c)
                r.push_back(static_cast<unsigned char>((2 * in[3 * g * n + c] + in[(3 * g + 1) * n + c]) / 3));
            for (unsigned c = 0; c < n; ++c)
                r.push_back(static_cast<unsigned char>((in[(3 * g + 1) * n + c] + 2 * in[(3 * g + 2) * n + c]) / 3));
        }
        return r;
    };
    // Lines come in groups of three; of 7 lines, 6 give 4 output lines and the 7th gives none.
    for (uint64_t k = 0; k + 3 <= h; k += 3) {
        // Each line of the group is reduced horizontally before the lines are combined vertically.
        const Bytes r0 = reduce(page.data() + k * lb), r1 = reduce(page.data() + (k + 1) * lb),
                    r2 = reduce(page.data() + (k + 2) * lb);
        // 1-bit keeps the group's first and third reduced lines.
        if (bits == 1) {
            out.insert(out.end(), r0.begin(), r0.end());
            out.insert(out.end(), r2.begin(), r2.end());
            continue;
        }
        // The same 2:1 and 1:2 weights applied vertically, a single truncating quotient per value.
        for (size_t i = 0; i < r0.size(); ++i) out.push_back(static_cast<unsigned char>((2 * r0[i] + r1[i]) / 3));
        for (size_t i = 0; i < r0.size(); ++i) out.push_back(static_cast<unsigned char>((r1[i] + 2 * r2[i]) / 3));
    }
    return out;
}

// Band cuts of a page of 7 lines: one band, single-line bands, a first band of one line, ...
const std::vector<std::vector<uint64_t>> kCuts = {{7}, {1, 6}, {1, 1, 1, 1, 1, 1, 1}, {2, 5}, {6, 1}, {3, 3, 1}, {1, 2, 4}};

// ---------------------------------------------------------------------------------------------

TEST(ImageResample, RefusesWithoutDescriptionOrWithBadDepthStageOrMode) {
    const Bytes src(64, 1);
    Bytes dst(4096);
    // Never given a description: Apply refuses and Create(nullptr) returns false.
    CImageResample none;
    EXPECT_EQ(none.Apply(2, 2, 8, src.data(), fsFirst, dst.data(), nullptr), kFailed);
    EXPECT_FALSE(none.Create(nullptr));

    CImageResample bad;
    // Create accepts mode 5 and only Apply refuses it.
    const tagRESAMPLEINFO info5 = Info(5, 2, 2, 1, 0);
    EXPECT_TRUE(bad.Create(&info5));
    EXPECT_EQ(bad.Apply(2, 2, 8, src.data(), fsFirst, dst.data(), nullptr), kFailed);

    // One valid description per mode, 0 to 4, each accepted by Create.
    const tagRESAMPLEINFO infos[] = {Info(0, 3, 3, 0, 0), Info(1, 2, 2, 1, 0), Info(2, 2, 2, 4, 4),
                                     Info(3, 2, 2, 1, 0), Info(4, 2, 2, 1, 0)};
    for (const tagRESAMPLEINFO& info : infos) {
        SCOPED_TRACE(info.mode);
        CImageResample r;
        ASSERT_TRUE(r.Create(&info));
        // Depths other than 1, 8 and 24 are refused in every mode.
        for (unsigned bits : {0u, 2u, 16u, 32u})
            EXPECT_EQ(r.Apply(3, 3, bits, src.data(), fsFirst, dst.data(), nullptr), kFailed) << bits;
        // Stage values past the three, and a negative one, are refused as well.
        EXPECT_EQ(r.Apply(3, 3, 8, src.data(), static_cast<FilterStage>(3), dst.data(), nullptr), kFailed);
        EXPECT_EQ(r.Apply(3, 3, 8, src.data(), static_cast<FilterStage>(-1), dst.data(), nullptr), kFailed);
    }
    EXPECT_STREQ(FilterStageName(fsFirst), "fsFirst");
    EXPECT_STREQ(FilterStageName(fsMiddle), "fsMiddle");
    EXPECT_STREQ(FilterStageName(fsLast), "fsLast");
    // Any stage value outside the three gets the name BadCast.
    EXPECT_STREQ(FilterStageName(static_cast<FilterStage>(7)), "BadCast");
}

TEST(ImageResample, FactorIsTwoToThePowerModThirtyTwo) {
    CImageResample r;
    // A resampler with no description has factor 1.
    EXPECT_EQ(r.factor(), 1u);
    // Power 33 is taken mod 32, giving 1 and so factor 2.
    const tagRESAMPLEINFO info = Info(3, 4, 4, 33, 0);
    r.Create(&info);
    EXPECT_EQ(r.factor(), 2u);
    // A second Create on the same object replaces the factor: power 6 gives 64.
    const tagRESAMPLEINFO info6 = Info(4, 4, 4, 6, 0);
    r.Create(&info6);
    EXPECT_EQ(r.factor(), 64u);
}

TEST(ImageResample, SizesBeyondSixtyThreeBitsAreRefused) {
    CImageResample r;
    const tagRESAMPLEINFO info = Info(3, 4, 4, 31, 0);
    r.Create(&info);
    const Bytes src(16);
    // Width 2 to the 40th times factor 2 to the 31st times 3 bytes overflows 63 bits before any
    // band line. The 16-byte source is far smaller than the stated band, so the refusal must come
    // from the size computation.
    EXPECT_EQ(r.Apply(1UL << 40, 1UL << 20, 24, src.data(), fsFirst, nullptr, nullptr), kFailed);
    CImageResample v;
    const tagRESAMPLEINFO infoV = Info(4, 4, 4, 31, 0);
    v.Create(&infoV);
    // Mode 4 at power 31: 2 to the 20th source lines give 2 to the 51st output lines of 2 to the
    // 40th bytes each.
    EXPECT_EQ(v.Apply(1UL << 40, 1UL << 20, 8, src.data(), fsFirst, nullptr, nullptr), kFailed);
    CImageResample c;
    // Mode 2 from 1 x 1 to 2 to the 40th both ways: a band of 2 to the 30th lines asks for about 2
    // to the 70th lines.
    const tagRESAMPLEINFO infoC = Info(2, 1, 1, 1UL << 40, 1UL << 40);
    c.Create(&infoC);
    EXPECT_EQ(c.Apply(1, 1UL << 30, 24, src.data(), fsFirst, nullptr, nullptr), kFailed);
}

// ---------------------------------------------------------------------------------------------
// Mode 3

TEST(ImageResample, HorizontalHandCases) {
    CImageResample r;
    // Power 2, so F = 4.
    const tagRESAMPLEINFO info = Info(3, 2, 1, 2, 0);  // F = 4
    r.Create(&info);
    IMAGEtagSIZE size;
    Bytes out(8);
    const Bytes grey = {0, 100};
    // 2 pixels times 4 gives 8 bytes.
    EXPECT_EQ(r.Apply(2, 1, 8, grey.data(), fsFirst, out.data(), &size), 8u);
    EXPECT_EQ(out, (Bytes{0, 25, 50, 75, 100, 100, 100, 100}));
    EXPECT_EQ(size.width, 8u);
    EXPECT_EQ(size.height, 1u);

    const Bytes rgb = {0, 100, 200, 100, 0, 40};
    Bytes outRgb(24);
    // Each RGB channel blends on its own: channel 0 runs 0, 25, 50, 75, then the last pixel
    // repeats 4 times.
    EXPECT_EQ(r.Apply(2, 1, 24, rgb.data(), fsMiddle, outRgb.data(), nullptr), 24u);
    EXPECT_EQ(outRgb, (Bytes{0, 100, 200, 25, 75, 160, 50, 50, 120, 75, 25, 80,  //
                             100, 0, 40, 100, 0, 40, 100, 0, 40, 100, 0, 40}));

    // 1-bit, F = 4: every pixel four times; two lines of 8 pixels give 32-bit lines.
    const Bytes bw = {0xA0, 0x01};
    Bytes outBw(8);
    // Width 8, two 1-bit lines of 32 output bits each, so 8 bytes. Unlike mode 4, lines given with
    // fsLast are written.
    EXPECT_EQ(r.Apply(8, 2, 1, bw.data(), fsLast, outBw.data(), &size), 8u);
    // Pixel 7 of the second line (the last bit of 0x01) fills the last four bits, giving the final
    // 0x0F.
    EXPECT_EQ(outBw, (Bytes{0xF0, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0F}));
    // Zero lines give zero bytes, even at fsFirst.
    EXPECT_EQ(r.Apply(8, 0, 1, bw.data(), fsFirst, outBw.data(), &size), 0u);
}

TEST(ImageResample, HorizontalMatchesReference) {
    std::mt19937 rng(3);
    for (unsigned bits : {1u, 8u, 24u})
        for (uint32_t power : {0u, 1u, 2u, 3u})
            for (uint64_t w : {1ul, 2ul, 5ul, 8ul, 16ul}) {
                // 1-bit only at widths that fill whole bytes.
                if (bits == 1 && w % 8 != 0) continue;
                SCOPED_TRACE(::testing::Message() << "bits " << bits << " power " << power << " width " << w);
                // One resampler serves every cut, so mode 3 must carry nothing from one page to
                // the next.
                CImageResample r;
                // Power 0 is F = 1, which must give the page unchanged.
                const tagRESAMPLEINFO info = Info(3, w, 7, power, 0);
                r.Create(&info);
                const Bytes page = RandomBytes(LineBytes(w, bits) * 7, rng);
                Bytes expect;
                for (uint64_t k = 0; k < 7; ++k) {
                    // Each line is enlarged on its own, so the expected page is just the enlarged
                    // lines in order.
                    const Bytes line = RefEnlargeLine(page.data() + k * LineBytes(w, bits), w, bits, 1u << power);
                    expect.insert(expect.end(), line.begin(), line.end());
                }
                for (const auto& cut : kCuts) {
                    const Output got = Feed(r, page, w, bits, cut);
                    EXPECT_EQ(got.data, expect);
                    EXPECT_EQ(got.lines, 7u);
                }
            }
}

// ---------------------------------------------------------------------------------------------
// Mode 4

TEST(ImageResample, VerticalHandCases) {
    CImageResample r;
    // Power 1, so F = 2, at width 1.
    const tagRESAMPLEINFO info = Info(4, 1, 256, 1, 0);  // F = 2
    r.Create(&info);
    IMAGEtagSIZE size;
    Bytes out(8, kUnwritten);
    const Bytes first = {0, 100, 200};
    EXPECT_EQ(r.Apply(1, 3, 8, first.data(), fsFirst, out.data(), &size), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 50, 100, 150}));
    EXPECT_EQ(size.height, 4u);
    const Bytes middle = {250, 210};
    // The held 200 blends with 250 to give 200, 225, and 250 with 210 to give 250, 230; 210 is now
    // held.
    EXPECT_EQ(r.Apply(1, 2, 8, middle.data(), fsMiddle, out.data(), &size), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{200, 225, 250, 230}));
    // The flush blends the held 210 with itself.
    EXPECT_EQ(r.Apply(1, 0, 8, nullptr, fsLast, out.data(), &size), 2u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{210, 210}));
    EXPECT_EQ(size.height, 2u);
    // The held line is released: a second flush gives nothing.
    EXPECT_EQ(r.Apply(1, 0, 8, nullptr, fsLast, out.data(), &size), 0u);
}

TEST(ImageResample, VerticalFirstBandOfOneLineIsHeldNotCounted) {
    CImageResample r;
    const tagRESAMPLEINFO info = Info(4, 1, 256, 1, 0);
    r.Create(&info);
    Bytes out(8, kUnwritten);
    const Bytes one = {0};
    // A one-line first band has no neighbour yet: nothing is written and the line is held.
    EXPECT_EQ(r.Apply(1, 1, 8, one.data(), fsFirst, out.data(), nullptr), 0u);
    const Bytes next = {100};
    // The held 0 and the new 100 give 0, 50, and 100 is held in turn.
    EXPECT_EQ(r.Apply(1, 1, 8, next.data(), fsMiddle, out.data(), nullptr), 2u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{0, 50}));
    EXPECT_EQ(r.Apply(1, 0, 8, nullptr, fsLast, out.data(), nullptr), 2u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{100, 100}));
}

TEST(ImageResample, VerticalMeasuringHoldsNothing) {
    CImageResample r;
    const tagRESAMPLEINFO info = Info(4, 1, 256, 1, 0);
    r.Create(&info);
    const Bytes band = {0, 100, 200};
    // Measuring reports 4 bytes but holds nothing, so the flush right after gives 0.
    EXPECT_EQ(r.Apply(1, 3, 8, band.data(), fsFirst, nullptr, nullptr), 4u);
    EXPECT_EQ(r.Apply(1, 0, 8, nullptr, fsLast, nullptr, nullptr), 0u);
    // Lines given with fsLast are no flush: nothing is written and the held line stays.
    Bytes out(8, kUnwritten);
    EXPECT_EQ(r.Apply(1, 3, 8, band.data(), fsFirst, out.data(), nullptr), 4u);
    // The flush below gives 200, the first band's last line and not this band's 0, so a line given
    // with fsLast is not taken.
    EXPECT_EQ(r.Apply(1, 1, 8, band.data(), fsLast, out.data(), nullptr), 0u);
    EXPECT_EQ(r.Apply(1, 0, 8, nullptr, fsLast, out.data(), nullptr), 2u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{200, 200}));
}

// However the page is cut, the bands and the flush give exactly the page's F lines per source
// line, each written: the first band's last lines, a first band of one line and the page's last
// line come out once their neighbour (or the flush) is known.
TEST(ImageResample, VerticalPageIsWholeHoweverCut) {
    std::mt19937 rng(4);
    for (unsigned bits : {1u, 8u, 24u})
        for (uint32_t power : {0u, 1u, 2u})
            for (uint64_t w : {1ul, 3ul, 8ul, 16ul}) {
                if (bits == 1 && w % 8 != 0) continue;
                SCOPED_TRACE(::testing::Message() << "bits " << bits << " power " << power << " width " << w);
                const Bytes page = RandomBytes(LineBytes(w, bits) * 7, rng);
                const Bytes expect = RefVertical(page, w, 7, bits, 1u << power, false);
                for (const auto& cut : kCuts) {
                    // A fresh resampler for each cut, so every cut starts with nothing held.
                    CImageResample r;
                    const tagRESAMPLEINFO info = Info(4, w, 256, power, 0);
                    r.Create(&info);
                    const Output got = Feed(r, page, w, bits, cut);
                    EXPECT_EQ(got.data, expect) << "cut of " << cut.size();
                    // F lines for each of the 7 source lines.
                    EXPECT_EQ(got.lines, 7u << power);
                }
            }
}

// A resampler that replaces another within a page sees its first band as fsMiddle with nothing
// held: it starts from that band's own first line and counts only what it writes.
TEST(ImageResample, VerticalMiddleBandWithNothingHeld) {
    std::mt19937 rng(5);
    for (unsigned bits : {1u, 8u, 24u}) {
        SCOPED_TRACE(bits);
        const uint64_t w = 8;
        const Bytes page = RandomBytes(LineBytes(w, bits) * 7, rng);
        // Power 2, so F = 4 and 28 lines in all.
        const Bytes expect = RefVertical(page, w, 7, bits, 4, false);
        for (const auto& cut : kCuts) {
            CImageResample r;
            const tagRESAMPLEINFO info = Info(4, w, 256, 2, 0);
            r.Create(&info);
            // The first band goes as fsMiddle, as if another resampler had handled the page's
            // earlier bands.
            const Output got = Feed(r, page, w, bits, cut, fsMiddle);
            EXPECT_EQ(got.data, expect);
            EXPECT_EQ(got.lines, 28u);
        }
    }
}

// Without the flush the page's last line is still held, and it is not counted.
TEST(ImageResample, VerticalWithoutFlushCountsOnlyWrittenLines) {
    std::mt19937 rng(6);
    const Bytes page = RandomBytes(7, rng);
    // F = 2 over 7 one-byte lines gives 14 lines, and the held last line's 2 never come out
    // without the flush.
    const Bytes expect = RefVertical(page, 1, 7, 8, 2, false);
    for (const auto& cut : kCuts) {
        CImageResample r;
        const tagRESAMPLEINFO info = Info(4, 1, 256, 1, 0);
        r.Create(&info);
        // No flush, so only 12 of the 14 lines are written and counted.
        const Output got = Feed(r, page, 1, 8, cut, fsFirst, false);
        EXPECT_EQ(got.lines, 12u);
        EXPECT_EQ(got.data, Bytes(expect.begin(), expect.begin() + 12));
    }
}

// ---------------------------------------------------------------------------------------------
// Mode 1

TEST(ImageResample, TwoDimensionalHandCases) {
    CImageResample r;
    // Power 1: F = 2 both ways at width 2.
    const tagRESAMPLEINFO info = Info(1, 2, 2, 1, 0);  // F = 2
    r.Create(&info);
    IMAGEtagSIZE size;
    const Bytes band = {0, 100, 100, 200};
    Bytes out(8, kUnwritten);
    EXPECT_EQ(r.Apply(2, 2, 8, band.data(), fsFirst, out.data(), &size), 8u);
    EXPECT_EQ(out, (Bytes{0, 50, 100, 100, 50, 100, 150, 150}));
    EXPECT_EQ(size.width, 4u);
    EXPECT_EQ(size.height, 2u);
    EXPECT_EQ(r.Apply(2, 0, 8, nullptr, fsLast, out.data(), &size), 8u);
    EXPECT_EQ(out, (Bytes{100, 150, 200, 200, 100, 150, 200, 200}));

    // 1-bit: every pixel a 2 x 2 block; the flush reports the lines it writes.
    CImageResample bw;
    bw.Create(&info);
    const Bytes bits = {0x81, 0x42};
    Bytes outBw(8, kUnwritten);
    EXPECT_EQ(bw.Apply(8, 2, 1, bits.data(), fsFirst, outBw.data(), &size), 4u);
    EXPECT_EQ(Bytes(outBw.begin(), outBw.begin() + 4), (Bytes{0xC0, 0x03, 0xC0, 0x03}));
    // The flush writes the held second line's 2 lines and reports height 2.
    EXPECT_EQ(bw.Apply(8, 0, 1, nullptr, fsLast, outBw.data(), &size), 4u);
    EXPECT_EQ(size.height, 2u);
    EXPECT_EQ(Bytes(outBw.begin(), outBw.begin() + 4), (Bytes{0x30, 0x0C, 0x30, 0x0C}));
}

TEST(ImageResample, TwoDimensionalPageIsWholeHoweverCut) {
    std::mt19937 rng(8);
    for (unsigned bits : {1u, 8u, 24u})
        for (uint32_t power : {0u, 1u, 2u})
            for (uint64_t w : {1ul, 3ul, 8ul}) {
                if (bits == 1 && w % 8 != 0) continue;
                SCOPED_TRACE(::testing::Message() << "bits " << bits << " power " << power << " width " << w);
                const Bytes page = RandomBytes(LineBytes(w, bits) * 7, rng);
                const Bytes expect = RefVertical(page, w, 7, bits, 1u << power, true);
                for (const auto& cut : kCuts)
                    for (FilterStage first : {fsFirst, fsMiddle}) {
                        CImageResample r;
                        const tagRESAMPLEINFO info = Info(1, w, 7, power, 0);
                        r.Create(&info);
                        const Output got = Feed(r, page, w, bits, cut, first);
                        EXPECT_EQ(got.data, expect);
                        EXPECT_EQ(got.lines, 7u << power);
                    }
            }
}

TEST(ImageResample, PixelBlockHelpers) {
    CImageResample r;
    const tagRESAMPLEINFO info = Info(1, 2, 2, 2, 0);  // F = 4
    r.Create(&info);
    unsigned char row[4] = {};
    // Writes F values from 0 towards 100 and returns the last one written, 75.
    EXPECT_EQ(r.CopyPixels8bpp(row, 0, 100), 75);
    EXPECT_EQ(Bytes(row, row + 4), (Bytes{0, 25, 50, 75}));

    // A 4 x 4 block with stride 5 whose first row is filled, towards the row below.
    unsigned char block[20] = {0, 40, 80, 120, 9};
    const unsigned char next[4] = {100, 100, 0, 200};
    // Rows 1 to 3 blend row 0 towards next: row 1 is 0 + 25, 30 + 25, 60 + 0, 90 + 50.
    r.CreatePixels8bpp(block, next, 5);
    EXPECT_EQ(Bytes(block + 5, block + 9), (Bytes{25, 55, 60, 140}));    // 3/4 + 1/4, quotients apart
    EXPECT_EQ(Bytes(block + 10, block + 14), (Bytes{50, 70, 40, 160}));
    EXPECT_EQ(Bytes(block + 15, block + 19), (Bytes{75, 85, 20, 180}));
    EXPECT_EQ(block[4], 9);  // outside the block
    // With no next row the rows blend towards zero: row 3 becomes a quarter of row 0.
    r.CreatePixels8bpp(block, nullptr, 5);
    EXPECT_EQ(Bytes(block + 15, block + 19), (Bytes{0, 10, 20, 30}));

    // A resampler with no description has F = 1: CreatePixels8bpp leaves the row unchanged, and
    // CopyPixels8bpp returns its first value.
    CImageResample one;  // F = 1: no rows to make
    unsigned char single[4] = {7, 8, 9, 10};
    one.CreatePixels8bpp(single, next, 1);
    EXPECT_EQ(Bytes(single, single + 4), (Bytes{7, 8, 9, 10}));
    EXPECT_EQ(one.CopyPixels8bpp(single, 3, 200), 3);
}

// ---------------------------------------------------------------------------------------------
// Mode 2

TEST(ImageResample, CustomHandCases) {
    CImageResample r;
    // Factor 2 both ways: width 2 to 4 and height 256 to 512.
    const tagRESAMPLEINFO info = Info(2, 2, 256, 4, 512);
    r.Create(&info);
    const Bytes band = {10, 20, 30, 40};
    Bytes out(16, kUnwritten);
    IMAGEtagSIZE size;
    EXPECT_EQ(r.Apply(2, 2, 8, band.data(), fsFirst, out.data(), &size), 16u);
    EXPECT_EQ(out, (Bytes{10, 15, 20, 20, 20, 25, 30, 30, 30, 35, 40, 40, 30, 35, 40, 40}));
    EXPECT_EQ(size.width, 4u);
    EXPECT_EQ(size.height, 4u);
    // Mode 2 holds nothing, so the flush writes nothing.
    EXPECT_EQ(r.Apply(2, 0, 8, nullptr, fsLast, out.data(), &size), 0u);

    // 1-bit, factor 2: every pixel a 2 x 2 block (samples at 0.5 go left and up).
    CImageResample bw;
    // Width 8 to 16 and height 256 to 512: factor 2 both ways.
    const tagRESAMPLEINFO infoBw = Info(2, 8, 256, 16, 512);
    bw.Create(&infoBw);
    const Bytes bits = {0x81, 0x40};
    Bytes outBw(8, kUnwritten);
    EXPECT_EQ(bw.Apply(8, 2, 1, bits.data(), fsFirst, outBw.data(), &size), 8u);
    EXPECT_EQ(outBw, (Bytes{0xC0, 0x03, 0xC0, 0x03, 0x30, 0x00, 0x30, 0x00}));
}

TEST(ImageResample, CustomBandsOf256GiveTheFactorEach) {
    CImageResample r;
    const tagRESAMPLEINFO info = Info(2, 1, 256, 2, 512);
    r.Create(&info);
    const Bytes band(256, 7);
    Bytes out(1024);
    IMAGEtagSIZE size;
    for (FilterStage stage : {fsFirst, fsMiddle, fsMiddle, fsMiddle}) {
        // A band of 256 lines at factor 2 gives 512 lines of width 2, 1024 bytes, at every stage.
        EXPECT_EQ(r.Apply(1, 256, 8, band.data(), stage, out.data(), &size), 1024u);
        EXPECT_EQ(size.height, 512u);
    }
}

// A fractional vertical factor: every band's lines cover its own source lines, and the page as a
// whole gets source lines x factor lines. Measuring a band first does not count it twice.
TEST(ImageResample, CustomMatchesReferenceBandByBand) {
    std::mt19937 rng(9);
    struct Case {
        uint64_t w, tw;
        uint64_t sh, th;
    } const cases[] = {{3, 6, 2, 5}, {4, 12, 1, 3}, {5, 7, 3, 4}, {8, 16, 2, 4}, {8, 24, 1, 2}, {6, 4, 3, 2}};
    for (unsigned bits : {1u, 8u, 24u})
        for (const Case& c : cases) {
            if (bits == 1 && c.w % 8 != 0) continue;
            SCOPED_TRACE(::testing::Message() << "bits " << bits << " " << c.w << "->" << c.tw << " " << c.sh << "->"
                                              << c.th);
            const double sx = static_cast<double>(c.tw) / static_cast<double>(c.w);
            const double sy = static_cast<double>(c.th) / static_cast<double>(c.sh);
            const Bytes page = RandomBytes(LineBytes(c.w, bits) * 7, rng);
            for (const auto& cut : kCuts) {
                CImageResample r;
                const tagRESAMPLEINFO info = Info(2, c.w, c.sh, c.tw, c.th);
                r.Create(&info);
                Bytes expect;
                double consumed = 0, produced = 0;
                uint64_t line = 0;
                for (size_t i = 0; i < cut.size(); ++i) {
                    const uint64_t h = cut[i];
                    consumed += static_cast<double>(h);
                    // n is the truncated running total minus the lines already given, so rounding
                    // does not pile up: at sy 2.5, cut {1, 6} gives 2, then 17 - 2 = 15.
                    const auto n = static_cast<uint64_t>(consumed * sy - produced);
                    produced += static_cast<double>(n);
                    // Later bands spread their n lines over their own h lines: cut {2, 5} at sy
                    // 4/3 gives 2 lines, then 7 lines at step 1.4.
                    const double step = i == 0 ? sy : static_cast<double>(n) / static_cast<double>(h);
                    const Bytes band = RefCustom(page.data() + line * LineBytes(c.w, bits), c.w, h, bits, c.tw, n,
                                                 step, sx);
                    expect.insert(expect.end(), band.begin(), band.end());
                    line += h;
                }
                const Output got = Feed(r, page, c.w, bits, cut);
                EXPECT_EQ(got.data, expect);
                // The page as a whole gives the truncated 7 * sy lines.
                EXPECT_EQ(got.lines, static_cast<uint64_t>(7 * sy));
            }
        }
}

// ---------------------------------------------------------------------------------------------
// Mode 0

TEST(ImageResample, TwoThirdsHandCases) {
    const Bytes band = {30, 60, 90, 30, 60, 90, 30, 60, 90};
    IMAGEtagSIZE size;
    {
        CImageResample r;
        const tagRESAMPLEINFO info = Info(0, 3, 3, 0, 0);
        r.Create(&info);
        Bytes out(4, kUnwritten);
        // The same band gives 39, 79 as fsFirst and 40, 80 as fsMiddle, so 8-bit results depend on
        // the stage.
        EXPECT_EQ(r.Apply(3, 3, 8, band.data(), fsFirst, out.data(), &size), 4u);
        EXPECT_EQ(out, (Bytes{39, 79, 39, 79}));
        EXPECT_EQ(size.width, 2u);
        EXPECT_EQ(size.height, 2u);
        // The same band in the middle of the page: one quotient per value.
        EXPECT_EQ(r.Apply(3, 3, 8, band.data(), fsMiddle, out.data(), &size), 4u);
        EXPECT_EQ(out, (Bytes{40, 80, 40, 80}));
        // Three lines fill a whole group, so nothing is held and the flush gives 0.
        EXPECT_EQ(r.Apply(3, 0, 8, nullptr, fsLast, out.data(), &size), 0u);
    }
    {
        // 7 lines: 4 output lines and one held; then 5 lines: groups of 1 + 2 and 3 lines.
        CImageResample r;
        const tagRESAMPLEINFO info = Info(0, 3, 3, 0, 0);
        r.Create(&info);
        const Bytes seven(21, 50), five(15, 50);
        Bytes out(8);
        // Width 3 reduces to 2. Two groups give 4 lines of 2 bytes, and the 7th line is held.
        EXPECT_EQ(r.Apply(3, 7, 8, seven.data(), fsFirst, out.data(), &size), 8u);
        EXPECT_EQ(size.height, 4u);
        // The held line and 2 new lines make one group and the last 3 another: 4 lines.
        EXPECT_EQ(r.Apply(3, 5, 8, five.data(), fsMiddle, out.data(), &size), 8u);
        EXPECT_EQ(size.height, 4u);
        // 12 lines make exactly 4 groups, so nothing is left to flush.
        EXPECT_EQ(r.Apply(3, 0, 8, nullptr, fsLast, out.data(), &size), 0u);
    }
    {
        // Width 8: output width 4, the last two pixels ignored.
        CImageResample r;
        const tagRESAMPLEINFO info = Info(0, 8, 3, 0, 0);
        r.Create(&info);
        Bytes wide(24, 90);
        // Pixels 6 and 7 of each line are zeroed; they fall outside the 2 whole groups, so the
        // output stays 90.
        for (int y = 0; y < 3; ++y) wide[static_cast<size_t>(y * 8 + 6)] = wide[static_cast<size_t>(y * 8 + 7)] = 0;
        Bytes out(8, kUnwritten);
        EXPECT_EQ(r.Apply(8, 3, 8, wide.data(), fsFirst, out.data(), &size), 8u);
        EXPECT_EQ(size.width, 4u);
        EXPECT_EQ(out, Bytes(8, 90));
    }
    {
        // 1-bit: pixels 1 0 1 give 1 1, pixels 0 1 0 give 0 0; lines L0 and L2 are kept.
        CImageResample r;
        const tagRESAMPLEINFO info = Info(0, 6, 3, 0, 0);
        r.Create(&info);
        const Bytes bw = {0xA8, 0x00, 0x48};  // 101 010 / 000 000 / 010 010
        Bytes out(2, kUnwritten);
        EXPECT_EQ(r.Apply(6, 3, 1, bw.data(), fsFirst, out.data(), &size), 2u);
        // 6 pixels give 4 output bits, one byte per kept line: L0 gives 0xC0 and L2 gives 0x00.
        EXPECT_EQ(out, (Bytes{0xC0, 0x00}));
    }
}

// A middle band too short to complete the held group joins the held lines instead of being lost.
TEST(ImageResample, TwoThirdsShortMiddleBandIsKept) {
    CImageResample r;
    const tagRESAMPLEINFO info = Info(0, 3, 3, 0, 0);
    r.Create(&info);
    const Bytes first = {30, 60, 90, 30, 60, 90, 30, 60, 90, 0, 0, 0};
    const Bytes one = {0, 0, 0}, third = {90, 90, 90};
    Bytes out(8, kUnwritten);
    // One group gives 2 lines of 2 bytes, and the 4th line, all zero, is held.
    EXPECT_EQ(r.Apply(3, 4, 8, first.data(), fsFirst, out.data(), nullptr), 4u);
    // Two held lines still make no group, so 0 bytes.
    EXPECT_EQ(r.Apply(3, 1, 8, one.data(), fsMiddle, out.data(), nullptr), 0u);
    // Lines reduce to 0, 0 / 0, 0 / 90, 90, and then vertically to (0 + 0) / 3 = 0 and (0 + 180) /
    // 3 = 60.
    EXPECT_EQ(r.Apply(3, 1, 8, third.data(), fsMiddle, out.data(), nullptr), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{0, 0, 60, 60}));
    // A band of another width cannot join the held lines.
    EXPECT_EQ(r.Apply(6, 3, 8, Bytes(18).data(), fsMiddle, out.data(), nullptr), 0u);
}

TEST(ImageResample, TwoThirdsMatchesReference) {
    std::mt19937 rng(10);
    // 8 bits is left out, since its first band can differ from the one-quotient reference (39
    // against 40 in TwoThirdsHandCases).
    for (unsigned bits : {1u, 24u})
        for (uint64_t w : {3ul, 5ul, 8ul, 16ul}) {
            if (bits == 1 && w % 8 != 0) continue;
            SCOPED_TRACE(::testing::Message() << "bits " << bits << " width " << w);
            const Bytes page = RandomBytes(LineBytes(w, bits) * 7, rng);
            const Bytes expect = RefThirds(page, w, 7, bits);
            for (const auto& cut : kCuts) {
                CImageResample r;
                const tagRESAMPLEINFO info = Info(0, w, 7, 0, 0);
                r.Create(&info);
                const Output got = Feed(r, page, w, bits, cut);
                EXPECT_EQ(got.data, expect);
                // Two whole groups of the 7 lines give 4 lines; the 7th gives none, even after the
                // flush.
                EXPECT_EQ(got.lines, 4u);
            }
        }
}

}  // namespace
