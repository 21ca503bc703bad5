// The decoder's edge cases and its guards, on small streams that jbigkit's encoder makes in
// process or that are put together by hand.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "JbigPages.h"
#include "vf/ImgLib/CJBIG.h"

namespace {

using JbigTest::Bitmap;
using JbigTest::EncodeOptions;
using Bytes = std::vector<uint8_t>;

constexpr int kTPBON = 0x08;
constexpr int kVLENGTH = 0x20;
constexpr int kLRLTWO = 0x40;

void PutBE32(Bytes& bytes, size_t at, uint32_t value) {
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

// A bi-level image header: one plane, one layer.
Bytes Header(uint32_t xd, uint32_t yd, uint32_t l0, uint8_t mx, uint8_t options) {
    Bytes header(20, 0);
    header[2] = 1;
    PutBE32(header, 4, xd);
    PutBE32(header, 8, yd);
    PutBE32(header, 12, l0);
    header[16] = mx;
    header[19] = options;
    return header;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Atmove(uint32_t yAT, uint8_t tx) {
    Bytes segment = {0xFF, 0x06, 0, 0, 0, 0, tx, 0};
    PutBE32(segment, 2, yAT);
    return segment;
}

Bytes Newlen(uint32_t height) {
    Bytes segment = {0xFF, 0x05, 0, 0, 0, 0};
    PutBE32(segment, 2, height);
    return segment;
}

Bytes Comment(const std::string& text) {
    Bytes segment = {0xFF, 0x07, 0, 0, 0, 0};
    PutBE32(segment, 2, uint32_t(text.size()));
    segment.insert(segment.end(), text.begin(), text.end());
    return segment;
}

Bytes FirstLines(const Bitmap& bitmap, uint32_t lines) {
    return Bytes(bitmap.rows.begin(), bitmap.rows.begin() + std::ptrdiff_t(lines) * bitmap.BytesPerLine());
}

// A page-like bitmap: random specks on white with some black bars, so that lines are typical,
// white and busy in turn.
Bitmap Speckled(uint32_t width, uint32_t height, unsigned seed) {
    Bitmap bitmap = JbigTest::RandomBitmap(width, height, seed, 3);
    for (uint32_t y = 0; y < height; ++y) {
        if (y % 37 < 5) std::fill(bitmap.Row(y), bitmap.Row(y) + bitmap.BytesPerLine(), 0);
        if (y % 23 == 7)
            for (uint32_t x = width / 4; x < width / 2; ++x) bitmap.Set(x, y);
    }
    return bitmap;
}

// ---------------------------------------------------------------------------------------------
// The edge cases as one table: a stream, whether Load takes it, the lines Decode gives and the
// image information afterwards.

struct EdgeCase {
    const char* name;
    std::function<Bytes()> stream;
    bool loads;
    std::function<Bytes()> lines;
    ImgLib::tagIMAGEINFO info;
};

const Bitmap& Busy() {
    static const Bitmap bitmap = Speckled(61, 150, 11);
    return bitmap;
}

Bitmap AllBlack(uint32_t width, uint32_t height) {
    Bitmap bitmap = JbigTest::MakeBitmap(width, height);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) bitmap.Set(x, y);
    return bitmap;
}

Bytes WithHeaderByte(size_t at, uint8_t value) {
    Bytes bie = JbigTest::Encode85(Busy(), EncodeOptions());
    bie[at] = value;
    return bie;
}

// Busy() under the two-line template with an ATMOVE spliced in before the first stripe.
Bytes TwoLineWithAtmove(uint8_t tx, int mx) {
    EncodeOptions options;
    options.options = kLRLTWO | kTPBON;
    options.mx = mx;
    const Bytes bie = JbigTest::Encode85(Busy(), options);
    return JbigTest::Insert(bie, 20, Atmove(0, tx));
}

Bytes ThreeLineWithAtmove(uint8_t tx, int mx) {
    EncodeOptions options;
    options.mx = mx;
    const Bytes bie = JbigTest::Encode85(Busy(), options);
    return JbigTest::Insert(bie, 20, Atmove(0, tx));
}

const uint32_t kBusyLine = (61 + 7) / 8;

// The first lines of a bitmap, announced with another height (0xFFFFFFFF: unknown) that a NEWLEN
// after the last line corrects.
Bytes EndsByNewlen(int options, unsigned long l0, unsigned long announced, uint32_t lines,
                   Bitmap bitmap = Busy()) {
    EncodeOptions encode;
    encode.options = options | kVLENGTH;
    encode.l0 = l0;
    encode.announcedHeight = announced;
    encode.newlenAfter = lines;
    bitmap.height = lines;
    bitmap.rows.resize(size_t(lines) * bitmap.BytesPerLine());
    return JbigTest::Encode85(bitmap, encode);
}

std::vector<EdgeCase> EdgeCases() {
    const Bytes busy = Busy().rows;
    return {
        {"TenByThreeHasZeroPadding",
         [] { return JbigTest::Encode85(AllBlack(10, 3), EncodeOptions()); },
         true,
         [] { return Bytes{0xFF, 0xC0, 0xFF, 0xC0, 0xFF, 0xC0}; },
         {6, 10, 3, 1}},
        {"PlanesTwoRefused", [] { return WithHeaderByte(2, 2); }, false, [] { return Bytes(); }, {}},
        {"DifferentialLayerRefused", [] { return WithHeaderByte(1, 1); }, false, [] { return Bytes(); }, {}},
        {"LowestLayerOneRefused", [] { return WithHeaderByte(0, 1); }, false, [] { return Bytes(); }, {}},
        {"ZeroWidthRefused",
         [] {
             return Concat({Header(0, 4, 4, 0, 0), {0}});
         },
         false,
         [] { return Bytes(); },
         {}},
        {"ZeroHeightRefused",
         [] {
             return Concat({Header(8, 0, 4, 0, 0), {0}});
         },
         false,
         [] { return Bytes(); },
         {}},
        {"ZeroStripeRefused",
         [] {
             return Concat({Header(8, 4, 0, 0, 0), {0}});
         },
         false,
         [] { return Bytes(); },
         {}},
        {"UnknownHeightWithoutVlengthRefused",
         [] {
             return Concat({Header(8, 0xFFFFFFFF, 4, 0, 0), {0}});
         },
         false,
         [] { return Bytes(); },
         {}},
        {"HeaderAloneRefused", [] { return Header(8, 4, 4, 0, 0); }, false, [] { return Bytes(); }, {}},
        {"ImageOf4GiBRefused",
         [] {
             return Concat({Header(0xFFFFFFFF, 8, 1, 0, 0), {0}});
         },
         false,
         [] { return Bytes(); },
         {}},
        {"UnknownHeightEndsAtNewlen",
         [] { return EndsByNewlen(kTPBON, 16, 0xFFFFFFFF, 100); },
         true,
         [] { return FirstLines(Busy(), 100); },
         {100 * kBusyLine, 61, 100, 1}},
        // The image ends at line 100 inside the second stripe: the stripe ends early, the decoder
        // reads on to the stripe's end on zeros, then NEWLEN takes the surplus back.
        {"NewlenBelowDecodedLinesDropsThem",
         [] { return EndsByNewlen(kTPBON, 64, 150, 100); },
         true,
         [] { return FirstLines(Busy(), 100); },
         {100 * kBusyLine, 61, 100, 1}},
        // The stripe that holds the last line would run past the announced height: the NEWLEN
        // after its early end must be seen before the buffer fills with lines read on zeros.
        {"NewlenEndsStripeThatWouldOutrunAnnouncedHeight",
         [] { return EndsByNewlen(kLRLTWO | kTPBON, 64, 120, 100); },
         true,
         [] { return FirstLines(Busy(), 100); },
         {100 * kBusyLine, 61, 100, 1}},
        {"TypicalFirstLineIsWhite",
         [] {
             Bitmap bitmap = Busy();
             std::fill(bitmap.Row(0), bitmap.Row(1), 0);
             return JbigTest::Encode85(bitmap, EncodeOptions());
         },
         true,
         [] {
             Bitmap bitmap = Busy();
             std::fill(bitmap.Row(0), bitmap.Row(1), 0);
             return bitmap.rows;
         },
         {150 * kBusyLine, 61, 150, 1}},
        {"AtmoveTwoUnderTwoLineTemplateIgnored",
         [] { return TwoLineWithAtmove(2, 8); },
         true,
         [=] { return busy; },
         {150 * kBusyLine, 61, 150, 1}},
        {"AtmoveFourUnderTwoLineTemplateIgnored",
         [] { return TwoLineWithAtmove(4, 8); },
         true,
         [=] { return busy; },
         {150 * kBusyLine, 61, 150, 1}},
        {"AtmoveTwoUnderThreeLineTemplateIgnored",
         [] { return ThreeLineWithAtmove(2, 8); },
         true,
         [=] { return busy; },
         {150 * kBusyLine, 61, 150, 1}},
        {"AtmoveBeyondMxIgnored",
         [] { return ThreeLineWithAtmove(9, 8); },
         true,
         [=] { return busy; },
         {150 * kBusyLine, 61, 150, 1}},
        {"AtmoveNegativeIgnored",
         [] { return ThreeLineWithAtmove(0xFB, 8); },
         true,
         [=] { return busy; },
         {150 * kBusyLine, 61, 150, 1}},
        {"InfoAfterHeader",
         [] {
             return Concat({Header(16, 5, 8, 0, 0), {0}});
         },
         true,
         [] { return Bytes(); },
         {10, 16, 5, 1}},
        {"WidestLineDoesNotWrap",
         [] {
             return Concat({Header(0xFFFFFFFF, 1, 1, 0, 0), {0}});
         },
         true,
         [] { return Bytes(); },
         {0x20000000, 0xFFFFFFFF, 1, 1}},
    };
}

void PrintTo(const EdgeCase& edge, std::ostream* os) {
    *os << edge.name;
}

class JbigEdge : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(JbigEdge, DecodesAsSpecified) {
    const EdgeCase& edge = GetParam();
    const Bytes bie = edge.stream();
    ImgLib::CJBIG decoder(3600);
    ImgLib::tagIMAGEINFO info{};
    ASSERT_EQ(decoder.Load(bie.data(), unsigned(bie.size())), edge.loads);
    if (!edge.loads) {
        EXPECT_FALSE(decoder.GetImageInfo(info));
        unsigned size = 7;
        decoder.Decode(size);
        EXPECT_EQ(size, 0u);
        return;
    }
    const Bytes expected = edge.lines();
    if (!expected.empty()) {
        unsigned size = 0;
        const uint8_t* lines = decoder.Decode(size);
        ASSERT_EQ(size, expected.size());
        EXPECT_TRUE(Bytes(lines, lines + size) == expected);
    }
    ASSERT_TRUE(decoder.GetImageInfo(info));
    EXPECT_EQ(info.imageSize, edge.info.imageSize);
    EXPECT_EQ(info.width, edge.info.width);
    EXPECT_EQ(info.height, edge.info.height);
    EXPECT_EQ(info.bitsPerPixel, edge.info.bitsPerPixel);
}

INSTANTIATE_TEST_SUITE_P(Table, JbigEdge, ::testing::ValuesIn(EdgeCases()),
                         [](const ::testing::TestParamInfo<EdgeCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(JbigDecoder, AtmoveInRangeMovesThePixel) {
    // The encoder kept the default pixel; an accepted ATMOVE spliced in changes what decodes.
    for (const Bytes& bie : {TwoLineWithAtmove(5, 8), ThreeLineWithAtmove(3, 8), ThreeLineWithAtmove(8, 8)}) {
        ASSERT_EQ(JbigTest::FindMarker(bie, 0x06, 1), bie.size()) << "the encoder moved the pixel itself";
        EXPECT_FALSE(JbigTest::DecodeWhole(bie) == Busy().rows);
    }
}

TEST(JbigDecoder, NoImageInfoBeforeAHeader) {
    ImgLib::CJBIG decoder(3600);
    ImgLib::tagIMAGEINFO info{};
    EXPECT_FALSE(decoder.GetImageInfo(info));
    EXPECT_FALSE(decoder.Load(nullptr, 100));
    const uint8_t byte = 0;
    EXPECT_FALSE(decoder.Load(&byte, 0));
    EXPECT_FALSE(decoder.GetImageInfo(info));
}

TEST(JbigDecoder, UnknownHeightReportsUnknownSizeUntilNewlen) {
    const Bytes bie = EndsByNewlen(kTPBON, 8, 0xFFFFFFFF, 150);
    const size_t newlen = JbigTest::FindMarker(bie, 0x05);
    ASSERT_LT(newlen, bie.size());

    // A growth step of 7 lines makes the buffer grow many times on the way.
    ImgLib::CJBIG decoder(7);
    ASSERT_TRUE(decoder.Load(bie.data(), unsigned(newlen)));
    ImgLib::tagIMAGEINFO info{};
    ASSERT_TRUE(decoder.GetImageInfo(info));
    EXPECT_EQ(info.height, 0xFFFFFFFFu);
    EXPECT_EQ(info.imageSize, 0xFFFFFFFFu);
    unsigned first = 0;
    const uint8_t* lines = decoder.Decode(first);
    Bytes all(lines, lines + first);
    ASSERT_TRUE(decoder.Load(bie.data() + newlen, unsigned(bie.size() - newlen)));
    unsigned rest = 0;
    lines = decoder.Decode(rest);
    all.insert(all.end(), lines, lines + rest);
    EXPECT_TRUE(all == Busy().rows);
    ASSERT_TRUE(decoder.GetImageInfo(info));
    EXPECT_EQ(info.height, 150u);
    EXPECT_EQ(info.imageSize, 150 * kBusyLine);
}

// ---------------------------------------------------------------------------------------------
// Chunks cut anywhere decode to the same lines as the whole stream.

struct CutCase {
    const char* name;
    std::function<Bytes()> stream;
};

Bitmap Periodic(uint32_t width, uint32_t height, uint32_t period, unsigned seed) {
    // Every line repeats a random pattern of `period` pixels, so the encoder moves the adaptive
    // pixel to `period`.
    Bitmap bitmap = JbigTest::MakeBitmap(width, height);
    const Bitmap pattern = JbigTest::RandomBitmap(period, height, seed, 40);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
            if (pattern.Row(y)[(x % period) / 8] & (0x80 >> (x % period % 8))) bitmap.Set(x, y);
    return bitmap;
}

std::vector<CutCase> CutCases() {
    return {
        {"AtmoveCommentAndStuffing",
         [] {
             EncodeOptions options;
             options.l0 = 16;
             options.comment = "a comment that a chunk can cut";
             return JbigTest::Encode85(Periodic(600, 32, 8, 3), options);
         }},
        {"AdaptivePixelFarLeft",
         [] {
             EncodeOptions options;
             options.options = kLRLTWO | kTPBON;
             options.mx = 127;
             options.l0 = 16;
             return JbigTest::Encode85(Periodic(600, 40, 40, 5), options);
         }},
        {"UnknownHeightWithEmptyStripes",
         [] {
             // White lines at the bottom make a run of empty stripes before the NEWLEN.
             Bitmap bitmap = Speckled(40, 60, 9);
             for (uint32_t y = 45; y < 60; ++y)
                 std::fill(bitmap.Row(y), bitmap.Row(y) + bitmap.BytesPerLine(), 0);
             EncodeOptions options;
             options.options = kVLENGTH | kTPBON;
             options.l0 = 1;
             options.announcedHeight = 0xFFFFFFFF;
             options.newlenAfter = 60;
             return JbigTest::Encode85(bitmap, options);
         }},
        {"UnknownHeightEndsInsideStripe",
         [] {
             EncodeOptions options;
             options.options = kVLENGTH | kLRLTWO;
             options.l0 = 16;
             options.announcedHeight = 0xFFFFFFFF;
             options.newlenAfter = 45;
             Bitmap bitmap = Speckled(70, 45, 4);
             return JbigTest::Encode85(bitmap, options);
         }},
        // A height announced in the header that a NEWLEN after the last stripe lowers: the lines of
        // that stripe past the new height must not go out before the NEWLEN is seen.
        {"AnnouncedHeightLoweredAfterLastStripe", [] { return EndsByNewlen(kTPBON, 64, 150, 100); }},
        {"AnnouncedHeightLoweredInsideStripe", [] { return EndsByNewlen(kLRLTWO | kTPBON, 64, 120, 100); }},
        {"MarkerRunAfterEarlyStripeEnd",
         [] {
             // Hand-made: four bytes of data, then a run of empty stripes, the last of which the
             // NEWLEN ends after two of its four lines. Cuts inside the run must keep no more
             // than the decoder can hold.
             Bytes bie = Concat({Header(8, 0xFFFFFFFF, 4, 0, kVLENGTH), {0x12, 0x34, 0x56, 0x78}});
             for (int i = 0; i < 12; ++i) bie = Concat({bie, {0xFF, 0x02}});
             return Concat({bie, Newlen(46)});
         }},
    };
}

void PrintTo(const CutCase& cut, std::ostream* os) {
    *os << cut.name;
}

class JbigCuts : public ::testing::TestWithParam<CutCase> {};

TEST_P(JbigCuts, AnyCutGivesTheSameLines) {
    const Bytes bie = GetParam().stream();
    const Bytes whole = JbigTest::DecodeWhole(bie);
    ASSERT_FALSE(whole.empty());
    for (size_t cut = 1; cut < bie.size(); ++cut) {
        ASSERT_TRUE(JbigTest::DecodeSplit(bie, cut) == whole) << "cut at " << cut;
    }
    for (size_t size : {size_t(1), size_t(2), size_t(3), size_t(5), size_t(8), size_t(13), size_t(64)}) EXPECT_TRUE(JbigTest::DecodeInChunks(bie, {size}) == whole) << size;
}

INSTANTIATE_TEST_SUITE_P(Streams, JbigCuts, ::testing::ValuesIn(CutCases()),
                         [](const ::testing::TestParamInfo<CutCase>& i) {
                             return std::string(i.param.name);
                         });

TEST(JbigDecoder, CutStreamsHoldWhatTheyAreMeantToTest) {
    const std::vector<CutCase> cases = CutCases();
    const Bytes atmove = cases[0].stream();
    EXPECT_LT(JbigTest::FindMarker(atmove, 0x06), atmove.size());
    EXPECT_LT(JbigTest::FindMarker(atmove, 0x07), atmove.size());
    EXPECT_LT(JbigTest::FindMarker(atmove, 0x00), atmove.size()) << "no stuffed 0xFF";
    const Bytes far = cases[1].stream();
    const size_t at = JbigTest::FindMarker(far, 0x06);
    ASSERT_LT(at, far.size());
    EXPECT_EQ(far[at + 6], 40) << "the adaptive pixel should sit 40 pixels back";
    // The periodic streams decode to their bitmaps.
    EXPECT_TRUE(JbigTest::DecodeWhole(atmove) == Periodic(600, 32, 8, 3).rows);
    EXPECT_TRUE(JbigTest::DecodeWhole(far) == Periodic(600, 40, 40, 5).rows);
    const Bytes run = cases[6].stream();
    EXPECT_EQ(JbigTest::DecodeWhole(run).size(), 46u);
}

// ---------------------------------------------------------------------------------------------
// Streams that could make a decoder loop, read past its buffers or report what it never decoded.

// Runs fn in a child process that must end within 10 seconds with exit code 0.
void ExpectEnds(const std::function<bool()>& fn) {
    EXPECT_EXIT(
        {
            alarm(10);
            std::_Exit(fn() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(JbigGuards, StripeBytesTheDecoderDidNotNeedAreSkipped) {
    // One pixel per line and a stripe per line: start-up reads three bytes and the pixel is
    // decided without more, so the bytes after them are never needed.
    const Bytes bie = Concat({Header(1, 3, 1, 0, 0),
                              {0, 0, 0, 0x55, 0x66, 0xFF, 0x00, 0x77},
                              {0xFF, 0x02},
                              {0, 0, 0, 0x12},
                              {0xFF, 0x02},
                              {0, 0, 0},
                              {0xFF, 0x02}});
    ExpectEnds([bie] { return JbigTest::DecodeWhole(bie) == Bytes{0, 0, 0}; });
    ExpectEnds([bie] { return JbigTest::DecodeInChunks(bie, {1}) == Bytes{0, 0, 0}; });
}

TEST(JbigGuards, UnknownMarkerAfterAStripeEndsTheImage) {
    const Bytes bie =
        Concat({Header(1, 3, 1, 0, 0), {0, 0, 0}, {0xFF, 0x09}, {0xFF, 0x02}, {0, 0, 0}, {0xFF, 0x02}});
    ExpectEnds([bie] {
        ImgLib::CJBIG decoder(3600);
        if (!decoder.Load(bie.data(), unsigned(bie.size()))) return false;
        unsigned first = 0, second = 0;
        decoder.Decode(first);
        decoder.Decode(second);
        return first == 1 && second == 0;
    });
}

// ABORT or a marker no encoder writes, inside a stripe's data: the image ends there, as jbigkit
// refuses it. The lines before it are the image's; none are made up by decoding zeros for the
// rest of the stripe. First the reported block: 65536 x 32767, one stripe, no typical prediction,
// an unknown marker right after the header (decoding its 256 MiB from zeros took 14 s).
TEST(JbigGuards, AbortOrUnknownMarkerInsideAStripeEndsTheImage) {
    const Bytes reported = Concat({Header(65536, 32767, 32767, 8, 0), {0xFF, 0x09}});
    ASSERT_EQ(reported.size(), 22u);
    ExpectEnds([reported] { return JbigTest::DecodeWhole(reported).empty(); });
    ExpectEnds([reported] { return JbigTest::DecodeInChunks(reported, {21, 1}).empty(); });

    EncodeOptions options;
    options.l0 = Busy().height;
    for (int tpbon : {0, kTPBON}) {
        options.options = tpbon;
        const Bytes bie = JbigTest::Encode85(Busy(), options);
        size_t middle = (20 + JbigTest::FindMarker(bie, 0x02)) / 2;
        while (bie[middle - 1] == 0xFF) ++middle;
        for (uint8_t code : {uint8_t(0x04), uint8_t(0x09), uint8_t(0x01), uint8_t(0xFF)}) {
            const Bytes cut = JbigTest::Insert(bie, middle, {0xFF, code});
            const std::vector<size_t> whole = {cut.size()}, small = {5};
            for (const std::vector<size_t>& chunks : {whole, small}) {
                const Bytes lines = JbigTest::DecodeInChunks(cut, chunks);
                const size_t bytesPerLine = Busy().BytesPerLine();
                EXPECT_GT(lines.size(), 0u);
                EXPECT_LT(lines.size(), Busy().rows.size()) << "code " << int(code) << ", TPBON " << tpbon;
                EXPECT_TRUE(lines == FirstLines(Busy(), uint32_t(lines.size() / bytesPerLine)));
            }
        }
    }
}

// The lines can go straight into the caller's memory: the same lines, and the lines above the
// image read as white whatever that memory held before.
TEST(JbigDecoder, DecodesIntoTheCallersMemory) {
    const Bitmap& bitmap = Busy();
    const size_t full = bitmap.rows.size();
    ImgLib::CJBIG decoder(3600);
    for (int mix : {kTPBON, 0, kLRLTWO, kLRLTWO | kTPBON}) {
        EncodeOptions options;
        options.options = mix;
        options.l0 = 7;
        const Bytes bie = JbigTest::Encode85(bitmap, options);
        Bytes memory(full + 16, 0xA5);
        decoder.Init(memory.data(), uint32_t(full));
        ASSERT_TRUE(decoder.Load(bie.data(), unsigned(bie.size())));
        unsigned size = 0;
        const uint8_t* lines = decoder.Decode(size);
        EXPECT_EQ(lines, memory.data());
        EXPECT_TRUE(Bytes(memory.begin(), memory.begin() + long(full)) == bitmap.rows) << mix;
        EXPECT_EQ(size, full);
        EXPECT_TRUE(Bytes(memory.begin() + long(full), memory.end()) == Bytes(16, 0xA5));
    }
    // Memory for fewer lines than the header's: the image ends where it does.
    const Bytes bie = JbigTest::Encode85(bitmap, EncodeOptions());
    Bytes memory(full, 0xA5);
    const uint32_t room = 40 * bitmap.BytesPerLine() + 3;
    decoder.Init(memory.data(), room);
    ASSERT_TRUE(decoder.Load(bie.data(), unsigned(bie.size())));
    unsigned size = 0;
    decoder.Decode(size);
    EXPECT_EQ(size, 40 * bitmap.BytesPerLine());
    EXPECT_TRUE(Bytes(memory.begin(), memory.begin() + long(size)) == FirstLines(bitmap, 40));
    EXPECT_TRUE(Bytes(memory.begin() + long(room), memory.end()) == Bytes(full - room, 0xA5));
    // Back to its own buffer.
    decoder.Init();
    ASSERT_TRUE(decoder.Load(bie.data(), unsigned(bie.size())));
    const uint8_t* lines = decoder.Decode(size);
    EXPECT_TRUE(Bytes(lines, lines + size) == bitmap.rows);
}

// The first stripe of `bitmap` (l0 lines), then the given bytes, then the rest of the stream.
Bytes AfterFirstStripe(const Bitmap& bitmap, const Bytes& bytes) {
    EncodeOptions options;
    options.l0 = 50;
    const Bytes bie = JbigTest::Encode85(bitmap, options);
    const size_t sdnorm = JbigTest::FindMarker(bie, 0x02);
    return JbigTest::Insert(bie, sdnorm + 2, bytes);
}

TEST(JbigGuards, AbortAndNewlenAboveHeightEndTheImage) {
    const Bitmap& bitmap = Busy();
    for (const Bytes& stop : {Bytes{0xFF, 0x04}, Newlen(151)}) {
        const Bytes bie = AfterFirstStripe(bitmap, stop);
        const Bytes lines = JbigTest::DecodeWhole(bie);
        EXPECT_TRUE(lines == FirstLines(bitmap, 50)) << int(stop[1]);
    }
}

TEST(JbigGuards, CommentsAreSkippedWhereverTheyStand) {
    const Bytes bie = AfterFirstStripe(Busy(), Comment(std::string(300, '\xFF')));
    EXPECT_TRUE(JbigTest::DecodeWhole(bie) == Busy().rows);
    EXPECT_TRUE(JbigTest::DecodeInChunks(bie, {7}) == Busy().rows);
}

TEST(JbigGuards, TruncatedImageLeavesNoStaleLines) {
    // First a black image, then in the same object a truncated one of the same size: what the
    // second never decoded must read as zero through the returned pointer, as the scan session
    // copies the header's full size from it.
    const Bitmap black = AllBlack(64, 64);
    const Bytes blackBie = JbigTest::Encode85(black, EncodeOptions());
    const Bitmap busy = Speckled(64, 64, 21);
    const Bytes busyBie = JbigTest::Encode85(busy, EncodeOptions());
    const size_t full = busy.rows.size();

    ImgLib::CJBIG decoder(3600);
    ASSERT_TRUE(decoder.Load(blackBie.data(), unsigned(blackBie.size())));
    unsigned size = 0;
    decoder.Decode(size);
    ASSERT_EQ(size, full);

    decoder.Init();
    ASSERT_TRUE(decoder.Load(busyBie.data(), unsigned(busyBie.size() / 2)));
    const uint8_t* lines = decoder.Decode(size);
    ASSERT_GT(size, 0u);
    ASSERT_LT(size, full);
    EXPECT_EQ(size % 8, 0u) << "only whole lines are reported";
    EXPECT_TRUE(Bytes(lines, lines + size) == FirstLines(busy, size / 8));
    EXPECT_TRUE(Bytes(lines + size, lines + full) == Bytes(full - size, 0));
}

TEST(JbigGuards, SurplusLinesOfALoweredHeightAreCleared) {
    const Bitmap bitmap = AllBlack(64, 100);
    const Bytes bie = EndsByNewlen(kTPBON, 64, 150, 100, bitmap);
    ImgLib::CJBIG decoder(3600);
    ASSERT_TRUE(decoder.Load(bie.data(), unsigned(bie.size())));
    unsigned size = 0;
    const uint8_t* lines = decoder.Decode(size);
    ASSERT_EQ(size, bitmap.rows.size());
    EXPECT_TRUE(Bytes(lines + size, lines + 150 * 8) == Bytes(50 * 8, 0));
}

TEST(JbigGuards, UnknownHeightWhoseGrowthStepDoesNotFitIsRefused) {
    const Bytes tooBig = Concat({Header(0x80000000, 0xFFFFFFFF, 1, 0, kVLENGTH), {0}});
    ImgLib::CJBIG decoder(16);
    EXPECT_FALSE(decoder.Load(tooBig.data(), unsigned(tooBig.size())));
}

// The header's height is a claim: the image buffer holds the lines really decoded, not the lines
// announced. A child process under an address-space limit far below the announced image must
// still take the header and decode what the data holds.
TEST(JbigGuards, AnnouncedImageIsNotReservedUpFront) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve address space of their own";
#else
    const Bitmap bitmap = JbigTest::RandomBitmap(65536, 3, 5, 3);
    EncodeOptions options;
    options.announcedHeight = 131072;  // 1 GiB of lines
    const Bytes bie = JbigTest::Encode85(bitmap, options);
    const Bytes cut(bie.begin(), bie.begin() + std::ptrdiff_t(bie.size() / 2));
    const auto decode = [&cut, &bitmap] {
        struct rlimit limit;
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        limit.rlim_cur = limit.rlim_max = pages * static_cast<unsigned long>(sysconf(_SC_PAGESIZE)) + (64u << 20);
        setrlimit(RLIMIT_AS, &limit);
        ImgLib::CJBIG decoder(3600);
        if (!decoder.Load(cut.data(), unsigned(cut.size()))) std::_Exit(2);
        unsigned size = 0;
        const uint8_t* lines = decoder.Decode(size);
        const bool good = size > 0 && size < 3 * 8192 && Bytes(lines, lines + size) == FirstLines(bitmap, size / 8192);
        std::_Exit(good ? 0 : 3);
    };
    EXPECT_EXIT(decode(), ::testing::ExitedWithCode(0), "");
#endif
}

// The shortcut over white runs looks at the reference lines ahead of the current pixel; it must
// look at each byte of them a bounded number of times, however wide the line. Streams: one line
// decoded from noise with the line above white, and two lines of 2 % dots from jbigkit.
TEST(JbigGuards, WhiteRunWorkStaysLinearInWidth) {
    for (uint32_t width : {100000u, 200000u, 400000u, 800000u}) {
        Bytes noise = Header(width, 1, 1, 0, 0);
        uint32_t seed = 12345;
        for (int i = 0; i < 640; ++i) {
            seed = seed * 1664525u + 1013904223u;
            const uint8_t byte = uint8_t(seed >> 24);
            noise.push_back(byte == 0xFF ? 0xFE : byte);
        }
        noise.push_back(0xFF);
        noise.push_back(0x02);
        EncodeOptions options;
        options.options = kLRLTWO | kTPBON;
        const Bytes dots = JbigTest::Encode85(JbigTest::RandomBitmap(width, 2, width, 2), options);
        for (const Bytes* bie : std::vector<const Bytes*>{&noise, &dots}) {
            ImgLib::CJBIG decoder(3600);
            ASSERT_TRUE(decoder.Load(bie->data(), unsigned(bie->size())));
            unsigned size = 0;
            decoder.Decode(size);
            ASSERT_GT(size, 0u);
            EXPECT_LE(decoder.ScannedReferenceBytes(), 2u * size)
                << "width " << width << (bie == &noise ? ", noise" : ", dots");
        }
    }
}

TEST(JbigDecoder, OneObjectDecodesImagesInTurn) {
    ImgLib::CJBIG decoder(3600);
    for (unsigned seed : {1u, 2u, 3u}) {
        const Bitmap bitmap = Speckled(33 * seed, 40, seed);
        EncodeOptions options;
        options.options = seed == 2 ? kLRLTWO : kTPBON;
        const Bytes bie = JbigTest::Encode85(bitmap, options);
        decoder.Init();
        ASSERT_TRUE(decoder.Load(bie.data(), unsigned(bie.size())));
        unsigned size = 0;
        const uint8_t* lines = decoder.Decode(size);
        EXPECT_TRUE(Bytes(lines, lines + size) == bitmap.rows) << seed;
    }
}

TEST(JbigDecoder, LoadsAWholeFile) {
    const Bytes bie = JbigTest::Encode85(Busy(), EncodeOptions());
    JbigTest::TempDir dir;
    ASSERT_TRUE(JbigTest::WriteFile(dir.file("block.jbg"), bie));
    ASSERT_TRUE(JbigTest::WriteFile(dir.file("short.jbg"), Bytes(bie.begin(), bie.begin() + 20)));

    ImgLib::CJBIG decoder(3600);
    EXPECT_FALSE(decoder.Load(dir.file("missing.jbg").c_str()));
    EXPECT_FALSE(decoder.Load(dir.file("short.jbg").c_str()));
    EXPECT_FALSE(decoder.Load(dir.path().c_str()));
    ASSERT_TRUE(decoder.Load(dir.file("block.jbg").c_str()));
    EXPECT_FALSE(decoder.Load(dir.file("block.jbg").c_str())) << "only as the first chunk";
    unsigned size = 0;
    const uint8_t* lines = decoder.Decode(size);
    EXPECT_TRUE(Bytes(lines, lines + size) == Busy().rows);
}

}  // namespace
