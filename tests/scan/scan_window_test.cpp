// The scan window: the area fitted into the scanner, the compression and page count asked for,
// the parameter blocks byte by byte, and the block description a READ answer gives.
#include <gtest/gtest.h>

#include <string>

#include "support/TraceLogFile.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;

namespace {

// All lengths in 1/1200 inch.
struct AreaCase {
    // Label used as the generated test name, so each one must be unique and valid as part of a
    // test name.
    const char* name;
    uint32_t source;
    // Copied into caps.documentLoaded; with ADF and no document the case expects the flatbed
    // extents, as in FeederWithoutDocumentUsesTheFlatbed.
    bool documentLoaded;
    // Orientation the capabilities report; when it differs from orientation the expected axes
    // swap, as in TurnedAxes, where a zero request yields width 14028 and length 10200.
    uint32_t currentOrientation;
    uint32_t orientation;
    // A zero width or length asks for the whole extent on that axis, as every zero-size case
    // expects.
    uint32_t x, y, width, length;  // requested
    // Expected area from CalculateScanArea, in the same 1/1200 inch units.
    uint32_t outX, outY, outWidth, outLength;
};

// Both sources share the 10200 width but differ in length, 14028 against 16800, so the expected
// length shows which source's extent was applied.
VSIPCapabilities Extents() {
    VSIPCapabilities c;
    c.maxWidthFlatbed = VSIPFIX(8, 50);    // 10200
    c.maxLengthFlatbed = VSIPFIX(11, 69);  // 14028
    c.maxWidthADF = VSIPFIX(8, 50);
    c.maxLengthADF = VSIPFIX(14, 0);  // 16800
    return c;
}

// Parameterised over the AreaCase table below; each case runs in its own fixture with its own log
// member.
class ScanArea : public ::testing::TestWithParam<AreaCase> {
protected:
    vftest::TraceLogFile log;
};

TEST_P(ScanArea, FitsTheRequestIntoTheScanner) {
    const AreaCase& c = GetParam();
    VSIPCapabilities caps = Extents();
    // Only these two capability fields vary per case; the extents always come from Extents().
    caps.documentLoaded = c.documentLoaded;
    caps.currentOrientation = c.currentOrientation;
    VSIPParameters p;
    p.sourceType = c.source;
    // The request is converted from the basic units the table uses, 1/1200 inch.
    p.offsetX = VSIPFIX::FromBasicUnits(c.x);
    p.offsetY = VSIPFIX::FromBasicUnits(c.y);
    p.width = VSIPFIX::FromBasicUnits(c.width);
    p.length = VSIPFIX::FromBasicUnits(c.length);
    VSIPFIX x, y, w, l;
    // ASSERT rather than EXPECT: the output comparisons are skipped when the call does not
    // succeed.
    ASSERT_EQ(CalculateScanArea(caps, p, c.orientation, x, y, w, l), VSIPRes::SUCCESS);
    // Printing the actual value in its fixed-point form makes a mismatch readable.
    EXPECT_EQ(x, VSIPFIX::FromBasicUnits(c.outX)) << x.toString().c_str();
    EXPECT_EQ(y, VSIPFIX::FromBasicUnits(c.outY)) << y.toString().c_str();
    EXPECT_EQ(w, VSIPFIX::FromBasicUnits(c.outWidth)) << w.toString().c_str();
    EXPECT_EQ(l, VSIPFIX::FromBasicUnits(c.outLength)) << l.toString().c_str();
}

// Short aliases keep each table row on one line.
const uint32_t FB = VSIPParamSourceType::FLATBED, ADF = VSIPParamSourceType::ADF, AUTO = VSIPParamSourceType::AUTO;
const uint32_t U = VSIPDocOrientation::UPRIGHT, S = VSIPDocOrientation::SIDEWAYS;

// UprightMeasuredFromTheRight: x = 10200 - 1200 - 2400 = 6600. ClippedToTheScanner: width 10200 -
// 9600 = 600, length 14028 - 13200 = 828. Sideways, an offset past 10200 clamps to 10200 with
// width 0, while upright it maps to x 0 and keeps the width. Auto: with the axes turned, x runs
// along the length extent; 14400 is past the flatbed's 14028, so the feeder's 16800 applies and x
// = 16800 - 14400 - 1200 = 1200, while the zero length fills the 10200 width.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanArea,
    ::testing::Values(
        AreaCase{"WholeFlatbed", FB, true, S, S, 0, 0, 0, 0, 0, 0, 10200, 14028},
        AreaCase{"WholeFeeder", ADF, true, S, S, 0, 0, 0, 0, 0, 0, 10200, 16800},
        AreaCase{"FeederWithoutDocumentUsesTheFlatbed", ADF, false, S, S, 0, 0, 0, 0, 0, 0, 10200, 14028},
        AreaCase{"UprightMeasuredFromTheRight", FB, false, U, U, 1200, 600, 2400, 1200, 6600, 600, 2400, 1200},
        AreaCase{"UprightOffsetBeyondTheWidth", FB, false, U, U, 12000, 0, 1200, 1200, 0, 0, 1200, 1200},
        AreaCase{"SidewaysOffsetBeyondTheWidth", FB, false, S, S, 12000, 0, 1200, 1200, 10200, 0, 0, 1200},
        AreaCase{"ClippedToTheScanner", FB, false, S, S, 9600, 13200, 6000, 6000, 9600, 13200, 600, 828},
        AreaCase{"TurnedAxes", FB, false, U, S, 0, 0, 0, 0, 0, 0, 14028, 10200},
        AreaCase{"AutoBeyondTheFlatbedUsesTheFeederWidth", AUTO, false, S, U, 14400, 0, 1200, 0, 1200, 0, 1200,
                 10200}),
    [](const ::testing::TestParamInfo<AreaCase>& i) { return std::string(i.param.name); });

// Expected choices: lineart takes JBIG when it is offered, and gray takes lossy JPEG. A halftone
// offered only lossy JPEG, RGB offered only lossless JPEG, and the unknown composition 8 all fall
// back to no compression.
TEST(ScanWindow, CompressionAndPageCount) {
    const uint16_t all = VSIPCompressionBits::NO_COMPRESS | VSIPCompressionBits::JBIG | VSIPCompressionBits::JPEG_LOSSY;
    EXPECT_EQ(CalculateCompression(VSIPParamImageComposition::LINEART, all), uint32_t(VSIPCompression::JBIG));
    EXPECT_EQ(CalculateCompression(VSIPParamImageComposition::HALF_TONE, VSIPCompressionBits::JPEG_LOSSY),
              uint32_t(VSIPCompression::NO_COMPRESS));
    EXPECT_EQ(CalculateCompression(VSIPParamImageComposition::GRAY, all), uint32_t(VSIPCompression::JPEG_LOSSY));
    EXPECT_EQ(CalculateCompression(VSIPParamImageComposition::RGB, VSIPCompressionBits::JPEG_LOSSLESS),
              uint32_t(VSIPCompression::NO_COMPRESS));
    EXPECT_EQ(CalculateCompression(8, all), uint32_t(VSIPCompression::NO_COMPRESS));

    // A page count is expected only when the capabilities allow it, the source is ADF and the
    // count is non-zero; duplex or a zero count each turns it off.
    VSIPCapabilities caps;
    VSIPParameters p;
    p.pageCount = 3;
    p.sourceType = VSIPParamSourceType::ADF;
    EXPECT_FALSE(CalculatePageCount(caps, p));
    caps.pageCount = true;
    EXPECT_TRUE(CalculatePageCount(caps, p));
    p.sourceType = VSIPParamSourceType::DUPLEX_LONG_EDGE;
    EXPECT_FALSE(CalculatePageCount(caps, p));
    p.sourceType = VSIPParamSourceType::ADF;
    p.pageCount = 0;
    EXPECT_FALSE(CalculatePageCount(caps, p));
}

// Each listed dpi must map to its code and back; 123 has no code, so it yields code 0, which
// decodes to 75.
TEST(ScanWindow, Codes) {
    const struct {
        uint32_t dpi;
        uint8_t code;
    } resolutions[] = {{75, 0},  {100, 10},  {150, 2},   {200, 9},   {300, 5},  {600, 7},
                       {1200, 8}, {2400, 11}, {4800, 12}, {9600, 13}, {123, 0}};
    for (const auto& r : resolutions) {
        EXPECT_EQ(ResolutionCode(r.dpi), r.code) << r.dpi;
        EXPECT_EQ(ResolutionFromCode(r.code), r.dpi == 123 ? 75u : r.dpi);
    }
    // Codes 3 and 14 are not in the table and decode to 75 dpi.
    EXPECT_EQ(ResolutionFromCode(3), 75u);
    EXPECT_EQ(ResolutionFromCode(14), 75u);

    // The extended flag selects a different code range for the same brightness: 100 gives 2 plain
    // and 21 extended, and 255 gives 5 and 29.
    EXPECT_EQ(BrightnessCode(100, false), 2);
    EXPECT_EQ(BrightnessCode(100, true), 21);
    EXPECT_EQ(BrightnessCode(255, false), 5);
    EXPECT_EQ(BrightnessCode(255, true), 29);
    EXPECT_EQ(BrightnessCode(0, true), 16);
    EXPECT_EQ(BrightnessCode(200, true), 26);
    EXPECT_STREQ(BrightnessCodeName(21), "EXT_NORMAL");
    EXPECT_STREQ(BrightnessCodeName(4), "LIGHTEST");
    EXPECT_STREQ(BrightnessCodeName(5), "UNDEFINED");

    // The unknown source 17 and the unknown composition 42 are expected to get fixed codes, 0x40
    // and 0x05, rather than a failure.
    EXPECT_EQ(SourceCode(VSIPParamSourceType::DUPLEX_LONG_EDGE), 0x11);
    EXPECT_EQ(SourceCode(VSIPParamSourceType::AUTO), 0x80);
    EXPECT_EQ(SourceCode(17), 0x40);
    EXPECT_EQ(CompositionCode(VSIPParamImageComposition::GRAY), 0x03);
    EXPECT_EQ(CompositionCode(42), 0x05);
}

// Sets the parameters and window that feed the 25-byte block, then compares the whole block byte
// by byte against the expected array.
TEST(ScanWindow, SetWindowBlockByteByByte) {
    VSIPCapabilities caps;
    caps.extendedBrightness = true;
    caps.pageCount = true;
    VSIPParameters p;
    p.imageComposition = VSIPParamImageComposition::GRAY;
    p.sourceType = VSIPParamSourceType::DUPLEX_SHORT_EDGE;
    p.quality = VSIPParamQuality::SPEED;
    p.cms = VSIPParamCMS::SATURATION;
    p.backgroundRemoval = 1;
    p.descreen = 2;  // only 1 counts as on
    p.fringeRemoval = 1;
    p.imageMode = VSIPParamImageMode::TEXT;
    p.brightness = 150;
    p.pageCount = 7;
    VSIPWindow w;
    w.offsetX = VSIPFIX(1, 25);
    w.offsetY = VSIPFIX(0, 5);
    w.width = VSIPFIX(4, 0);
    w.length = VSIPFIX(6, 50);
    w.resolutionX = 600;
    w.resolutionY = 1200;
    w.compression = VSIPCompression::JPEG_LOSSY;
    const VSIPSetWndCommand c = BuildSetWindow(caps, p, w);
    const uint8_t expected[25] = {0x1B, 0xA8, 0x24, 0x13, 0x30, 0,    0, 0x12, 0xC0, 0,    0,    0x1E, 0x78,
                                  7,    8,    1,    25,   0,    5,    0x03, 6, 0xAC, 24, 0x10, 7};
    // ASSERT first, so the indexed loop never reads past a shorter block.
    ASSERT_EQ(c.size(), 25u);
    for (unsigned i = 0; i < 25; ++i) EXPECT_EQ(c[i], expected[i]) << "byte " << i;

    // Same inputs with caps.pageCount off: the last byte, 7 above, must drop to 0.
    caps.pageCount = false;
    EXPECT_EQ(BuildSetWindow(caps, p, w)[24], 0) << "no page count on a scanner that takes none";
}

// Options in the extended block need both the request and the capability: with only the parameters
// set, bytes 4 and 6 stay 0.
TEST(ScanWindow, ExtendedWindowBlock) {
    VSIPCapabilities caps;
    VSIPParameters p;
    p.timeoutProtocol = true;
    p.sbsc = true;
    p.rawMode = 0x101;
    VSIPExtendedSetWndCommand c = BuildExtendedSetWindow(caps, p, VSIPDocOrientation::SIDEWAYS);
    ASSERT_EQ(c.size(), 255u);
    EXPECT_EQ(c[4], 0) << "keep-alive asked but not offered";
    EXPECT_EQ(c[6], 0);
    EXPECT_EQ(c[7], 1) << "the low byte of the raw mode";
    // Byte 10 goes from 0 to 1 between the two builds; both the capabilities and the orientation
    // change between them.
    EXPECT_EQ(c[10], 0);
    caps.timeoutProtocol = caps.sbsc = true;
    c = BuildExtendedSetWindow(caps, p, VSIPDocOrientation::UPRIGHT);
    EXPECT_EQ(c[4], 1);
    EXPECT_EQ(c[6], 1);
    EXPECT_EQ(c[10], 1);
    // Every byte after the options, 11 through 254, is expected to be zero.
    for (unsigned i = 11; i < 255; ++i) ASSERT_EQ(c[i], 0) << i;
}

// --- what a READ answer says of its block

VSIPReadResponse ReadAnswer(uint8_t message, uint32_t size, uint16_t lines, uint16_t width) {
    // Builds a READ answer with the message code at byte 3 and, big-endian, the block size at
    // bytes 4 to 7, the line count at 8 to 9 and the width at 10 to 11.
    VSIPReadResponse r;
    r.prepare();
    r.bytes[0] = 0xA8;
    r.bytes[3] = message;
    WriteBE(r.bytes, 4, 4, size);
    WriteBE(r.bytes, 8, 2, lines);
    WriteBE(r.bytes, 10, 2, width);
    return r;
}

// Every row uses the same answer: END_BLOCK, 20000 bytes, 100 lines, width 200. Compressed rows
// expect width and height 0 and carry the uncompressed type by composition. Raw rows take the size
// from the answer, and halftone width is 200 bytes times 8 = 1600 pixels. Colour structure 1 turns
// RGB triplets into RGB lines. MMR, UNSUPPORTED and composition 9 give UNDEFINED.
TEST(BlockDescription, ByCompressionAndColourMode) {
    using T = VSIPImageBlockDataType;
    const uint32_t LINE = VSIPParamImageComposition::LINEART, HT = VSIPParamImageComposition::HALF_TONE,
                   GRAY = VSIPParamImageComposition::GRAY, RGB = VSIPParamImageComposition::RGB;
    const struct {
        uint32_t compression, composition, colorStructure;
        uint32_t type, uncompressed, width, height;
    } table[] = {
        {VSIPCompression::JBIG, LINE, 0, T::JBIG_DATA, T::BW_BITS, 0, 0},
        {VSIPCompression::JBIG, GRAY, 0, T::JBIG_DATA, T::GRAY_BYTES, 0, 0},
        {VSIPCompression::JPEG_LOSSY, RGB, 1, T::JPEG_DATA, T::RGB_TRIPLETS, 0, 0},
        {VSIPCompression::JPEG_LOSSLESS, HT, 0, T::JPEG_DATA, T::BW_BITS, 0, 0},
        {VSIPCompression::JPEG_LOSSY, 9, 0, T::JPEG_DATA, T::UNDEFINED, 0, 0},
        {VSIPCompression::NO_COMPRESS, HT, 0, T::BW_BITS, T::BW_BITS, 1600, 100},  // width in bytes
        {VSIPCompression::NO_COMPRESS, GRAY, 0, T::GRAY_BYTES, T::GRAY_BYTES, 200, 100},
        {VSIPCompression::NO_COMPRESS, RGB, 0, T::RGB_TRIPLETS, T::RGB_TRIPLETS, 200, 100},
        {VSIPCompression::NO_COMPRESS, RGB, 1, T::RGB_LINES, T::RGB_LINES, 200, 100},
        {VSIPCompression::NO_COMPRESS, 9, 0, T::UNDEFINED, T::UNDEFINED, 200, 100},
        {VSIPCompression::MMR, LINE, 0, T::UNDEFINED, T::UNDEFINED, 0, 0},
        {VSIPCompression::UNSUPPORTED, RGB, 0, T::UNDEFINED, T::UNDEFINED, 0, 0},
    };
    for (const auto& row : table) {
        const VSIPBlockDescription d =
            DescribeBlock(ReadAnswer(VSIPMsgCode::END_BLOCK, 20000, 100, 200), row.compression, row.composition,
                          row.colorStructure);
        EXPECT_EQ(d.dataType, row.type) << row.compression << "/" << row.composition;
        EXPECT_EQ(d.uncompressedType, row.uncompressed) << row.compression << "/" << row.composition;
        EXPECT_EQ(d.width, row.width) << row.compression << "/" << row.composition;
        EXPECT_EQ(d.height, row.height) << row.compression << "/" << row.composition;
        // Size and the last flag come from the answer whatever the compression.
        EXPECT_EQ(d.size, 20000u);
        EXPECT_TRUE(d.last);
    }
    // A LINK_BLOCK answer is expected not to be last, while NO_CODE counts as last, like
    // END_BLOCK.
    EXPECT_FALSE(DescribeBlock(ReadAnswer(VSIPMsgCode::LINK_BLOCK, 16, 0, 0), 0, GRAY, 0).last);
    EXPECT_TRUE(DescribeBlock(ReadAnswer(VSIPMsgCode::NO_CODE, 0, 0, 0), 0, GRAY, 0).last);
}

}  // namespace
