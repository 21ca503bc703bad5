// Streams made by cjpeg in the three layouts the decoder takes, with and without restart
// intervals, decoded by the decoder and by libjpeg-turbo (accurate integer DCT, chroma replicated):
// grey within 1 per sample; colour within 1 in Y, Cb and Cr, which the conversion to RGB widens
// to 3 per sample. Each stream is also decoded one bit at a time by the reference scan decoder,
// which the fast routines must match byte for byte.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "JpegTestSupport.h"

namespace {

using JpegTest::Bytes;
using JpegTest::Image;

struct Layout {
    const char* name;
    int components;
    std::vector<std::string> options;  // cjpeg options
    int tolerance;
};

void PrintTo(const Layout& layout, std::ostream* os) { *os << layout.name; }

const Layout kLayouts[] = {
    {"grey", 1, {"-grayscale"}, 1},
    {"colour 2x2/1x1/1x1", 3, {"-sample", "2x2"}, 3},
    {"colour 1x1/1x1/1x1", 3, {"-sample", "1x1"}, 3},
};

struct Size {
    int width, height;
};

// Whole MCUs, partial ones on either edge, and a single pixel.
const Size kSizes[] = {{1, 1}, {17, 9}, {8, 8}, {16, 16}, {31, 2}, {2, 33}, {120, 77}};

// Decodes a stream the way the scanner SDK does: size estimate, then into a buffer of that size.
int DecodeTwice(ImgLib::CJFIFDecoder& decoder, const Bytes& jpeg, Bytes& out) {
    const int size = decoder.Decode(jpeg.data(), int(jpeg.size()), nullptr);
    if (size <= 0) return size;
    out.assign(size_t(size), 0xA5);
    return decoder.Decode(jpeg.data(), int(jpeg.size()), out.data());
}

// The fast routines against the one-bit reference on the stream's scan.
void ExpectSameAsReference(JpegTest::ReferenceDecoder& decoder, const Bytes& jpeg, const Bytes& decoded) {
    const size_t scan = JpegTest::ScanOffset(jpeg);
    ASSERT_NE(scan, 0u);
    const int scanSize = int(jpeg.size() - scan);
    Bytes reference(decoded.size(), 0x5A);
    const int consumed = decoder.ReferenceScan(jpeg.data() + scan, scanSize, reference.data());
    Bytes fast(decoded.size(), 0xC3);
    EXPECT_EQ(decoder.DecompressBaseline(jpeg.data() + scan, scanSize, fast.data()), consumed);
    EXPECT_EQ(consumed, scanSize - 2) << "the scan runs up to the EOI marker";
    EXPECT_TRUE(fast == reference) << "fast and one-bit decoding differ";
    EXPECT_TRUE(fast == decoded);
}

void CheckAgainstOracle(const Layout& layout, const Image& image, const std::vector<std::string>& extra,
                        bool withReference) {
    std::vector<std::string> options = layout.options;
    options.insert(options.end(), extra.begin(), extra.end());
    const Bytes jpeg = JpegTest::Cjpeg(image, options);
    ASSERT_FALSE(jpeg.empty()) << "cjpeg failed";

    JpegTest::ReferenceDecoder decoder;
    Bytes decoded;
    const int expected = image.width * image.height * layout.components;
    ASSERT_EQ(DecodeTwice(decoder, jpeg, decoded), expected);
    EXPECT_EQ(decoder.GetWidth(), uint32_t(image.width));
    EXPECT_EQ(decoder.GetHeight(), uint32_t(image.height));
    EXPECT_EQ(decoder.GetBitCount(), 8 * layout.components);

    const Image oracle = JpegTest::TurboDecode(jpeg, layout.components);
    ASSERT_EQ(oracle.pixels.size(), decoded.size());
    EXPECT_LE(JpegTest::MaxDifference(decoded.data(), oracle.pixels.data(), decoded.size()), layout.tolerance);

    if (withReference) ExpectSameAsReference(decoder, jpeg, decoded);
}

class OracleTest : public ::testing::TestWithParam<Layout> {};

TEST_P(OracleTest, SizesWithoutRestarts) {
    for (const Size& size : kSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const Image image = JpegTest::SyntheticImage(size.width, size.height, GetParam().components, 7);
        CheckAgainstOracle(GetParam(), image, {}, true);
    }
}

TEST_P(OracleTest, RestartIntervals) {
    // Intervals that end inside MCU rows, at row ends, and every MCU.
    const Image image = JpegTest::SyntheticImage(61, 45, GetParam().components, 3);
    for (const char* interval : {"1", "2", "3", "7"}) {
        SCOPED_TRACE(std::string("restart ") + interval);
        CheckAgainstOracle(GetParam(), image, {"-restart", std::string(interval) + "B"}, true);
    }
}

TEST_P(OracleTest, Qualities) {
    // High quality gives long codes and large coefficients; low quality long zero runs.
    const Image image = JpegTest::SyntheticImage(80, 48, GetParam().components, 11);
    for (const char* quality : {"100", "95", "50", "10", "1"}) {
        SCOPED_TRACE(std::string("quality ") + quality);
        CheckAgainstOracle(GetParam(), image, {"-quality", quality, "-baseline"}, true);
    }
}

TEST_P(OracleTest, OptimisedHuffmanTables) {
    const Image image = JpegTest::SyntheticImage(70, 50, GetParam().components, 5);
    CheckAgainstOracle(GetParam(), image, {"-optimize"}, true);
}

// An A4 page at 600 dpi, the largest block a scanner sends (104 MB in colour).
TEST(OracleA4, At600Dpi) {
    for (const Layout* layout : {&kLayouts[0], &kLayouts[1]}) {
        SCOPED_TRACE(layout->name);
        const Image image = JpegTest::SyntheticImage(4961, 7016, layout->components, 2);
        CheckAgainstOracle(*layout, image, {"-restart", "1"}, false);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, OracleTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& i) {
                             return std::string(i.index == 0 ? "Grey" : (i.index == 1 ? "Colour221111" : "Colour111111"));
                         });

}  // namespace
