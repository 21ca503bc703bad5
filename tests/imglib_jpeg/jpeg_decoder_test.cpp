// The decoder's exact results on small streams: hand-made ones (JpegBuilder) where every
// coefficient is known, and cjpeg streams patched into what the decoder must refuse. Each mended
// fault has its case. Streams are decoded from buffers of exactly their size and into buffers of
// exactly the estimated size, so the sanitizer build sees any read or write past either.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "JpegTestSupport.h"

namespace {

using JpegTest::Bytes;
using JpegTest::JpegBuilder;

// Estimate, then decode into a buffer of exactly the estimate. Returns the decode's result (or
// the estimate's, when that is not positive). The decoder keeps pointers into the input.
int DecodeWith(JpegTest::ReferenceDecoder& decoder, const Bytes& input, Bytes& out) {
    const int size = decoder.Decode(input.data(), int(input.size()), nullptr);
    out.clear();
    if (size <= 0) return size;
    out.assign(size_t(size), 0xA5);
    return decoder.Decode(input.data(), int(input.size()), out.data());
}

int Decode(const Bytes& jpeg, Bytes& out) {
    const Bytes input(jpeg);  // exactly its size on the heap
    JpegTest::ReferenceDecoder decoder;
    return DecodeWith(decoder, input, out);
}

int Decode(const Bytes& jpeg) {
    Bytes out;
    return Decode(jpeg, out);
}

int Estimate(const Bytes& jpeg) {
    ImgLib::CJFIFDecoder decoder;
    const Bytes input(jpeg);
    return decoder.Decode(input.data(), int(input.size()), nullptr);
}

// Offset of the first segment with the given marker code, or 0.
size_t Segment(const Bytes& jpeg, uint8_t marker) {
    size_t pos = 2;
    while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
        if (jpeg[pos + 1] == marker) return pos;
        if (jpeg[pos + 1] == 0xDA) break;
        pos += (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]) + 2;
    }
    return 0;
}

// Replaces the segment at pos (marker included) by another.
Bytes ReplaceSegment(const Bytes& jpeg, size_t pos, const Bytes& segment) {
    const size_t length = (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]) + 2;
    Bytes out(jpeg.begin(), jpeg.begin() + long(pos));
    out.insert(out.end(), segment.begin(), segment.end());
    out.insert(out.end(), jpeg.begin() + long(pos + length), jpeg.end());
    return out;
}

// Decodes the stream, and its scan twice more, with the fast routines and one bit at a time: the
// outcomes and, where the scan decodes, the bytes must be the same. Returns Decode's result.
int DecodeAndCompare(const Bytes& jpeg, Bytes& out) {
    const Bytes input(jpeg);
    JpegTest::ReferenceDecoder decoder;
    const int result = DecodeWith(decoder, input, out);
    const size_t scan = JpegTest::ScanOffset(input);
    if (decoder.GetRawSize() > 0 && scan != 0 && scan < input.size()) {
        const int scanSize = int(input.size() - scan);
        Bytes fast(decoder.GetRawSize(), 0x11), reference(decoder.GetRawSize(), 0x22);
        const int a = JpegTest::Outcome(decoder.DecompressBaseline(input.data() + scan, scanSize, fast.data()), scanSize);
        const int b = JpegTest::Outcome(decoder.ReferenceScan(input.data() + scan, scanSize, reference.data()), scanSize);
        EXPECT_EQ(a, b);
        if (a >= 0) {
            EXPECT_TRUE(fast == reference) << "fast and one-bit decoding differ";
        }
        if (result > 0) {
            EXPECT_TRUE(fast == out);
        }
    }
    return result;
}

// Every block of a hand-made stream: DC difference d, then EOB.
Bytes FlatStream(int layout, int width, int height, int blocks, int difference = 0, uint16_t restart = 0) {
    JpegBuilder b(layout, width, height);
    b.restartInterval = restart;
    for (int i = 0; i < blocks; ++i) {
        b.DcValue(i == 0 ? difference : 0);
        b.Eob();
    }
    return b.Build();
}

Bytes CjpegStream(int components, const std::vector<std::string>& options, int width = 40, int height = 24) {
    return JpegTest::Cjpeg(JpegTest::SyntheticImage(width, height, components, 9), options);
}

// --- What the decoder must give ------------------------------------------------------------------

TEST(JpegDecoder, OneGreyPixelWritesOneByte) {
    Bytes out;
    // A whole 8x8 block is decoded; one sample is kept. DC 0 gives the level shift alone; a DC
    // of 16 adds 16 / 8.
    EXPECT_EQ(Decode(FlatStream(1, 1, 1, 1), out), 1);
    EXPECT_EQ(out, Bytes{128});
    EXPECT_EQ(Decode(FlatStream(1, 1, 1, 1, 16), out), 1);
    EXPECT_EQ(out, Bytes{130});
}

TEST(JpegDecoder, Colour17x9Sampled2x2) {
    // Two MCUs across, one down. The second MCU's first luma block has a DC of 80 (luma 138),
    // every other block 0; chroma 128 leaves the pixels grey.
    JpegBuilder b(2, 17, 9);
    for (int mcu = 0; mcu < 2; ++mcu) {
        for (int block = 0; block < 6; ++block) {
            b.DcValue(mcu == 1 && block == 0 ? 80 : (mcu == 1 && block == 1 ? -80 : 0));
            b.Eob();
        }
    }
    JpegTest::ReferenceDecoder decoder;
    Bytes out;
    const Bytes jpeg = b.Build();
    EXPECT_EQ(decoder.Decode(jpeg.data(), int(jpeg.size()), nullptr), 459);
    EXPECT_EQ(decoder.GetWidth(), 17u);
    EXPECT_EQ(decoder.GetHeight(), 9u);
    EXPECT_EQ(decoder.GetBitCount(), 24);
    ASSERT_EQ(DecodeAndCompare(jpeg, out), 459);
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 17; ++x) {
            const uint8_t want = x == 16 && y < 8 ? 138 : 128;  // lines of 51 bytes
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(out[size_t(y) * 51 + size_t(3 * x + c)], want) << x << "," << y;
        }
    }
}

TEST(JpegDecoder, DecodeAgreesWithItsEstimate) {
    JpegTest::ReferenceDecoder decoder;
    const Bytes jpeg = FlatStream(3, 9, 17, 2 * 3 * 3);
    const int estimate = decoder.Decode(jpeg.data(), int(jpeg.size()), nullptr);
    EXPECT_EQ(estimate, 9 * 17 * 3);
    Bytes out(static_cast<size_t>(estimate));
    EXPECT_EQ(decoder.Decode(jpeg.data(), int(jpeg.size()), out.data()), estimate);
    EXPECT_EQ(decoder.GetWidth(), 9u);
    EXPECT_EQ(decoder.GetHeight(), 17u);
}

TEST(JpegDecoder, RefusesOtherLayoutsAndProcesses) {
    const struct {
        int components;
        std::vector<std::string> options;
    } cases[] = {
        {3, {"-sample", "2x1"}},          {3, {"-sample", "1x2"}},      {3, {"-sample", "2x2,2x1,1x1"}},
        {3, {"-progressive"}},            {1, {"-progressive", "-grayscale"}},
        {3, {"-arithmetic"}},             {1, {"-grayscale", "-sample", "2x2"}},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = CjpegStream(c.components, c.options);
        ASSERT_FALSE(jpeg.empty());
        EXPECT_EQ(Estimate(jpeg), 0) << c.options[0] << " " << c.options.back();
        EXPECT_EQ(Decode(jpeg), 0);
    }
}

TEST(JpegDecoder, TwelveBitFrameIsEstimatedButNotDecoded) {
    for (int components : {1, 3}) {
        Bytes jpeg = CjpegStream(components, components == 1 ? std::vector<std::string>{"-grayscale"}
                                                             : std::vector<std::string>{"-sample", "1x1"});
        const size_t sof = Segment(jpeg, 0xC0);
        ASSERT_NE(sof, 0u);
        jpeg[sof + 4] = 12;
        EXPECT_EQ(Estimate(jpeg), 40 * 24 * components);
        EXPECT_EQ(Decode(jpeg), 0);
    }
}

TEST(JpegDecoder, QuantisationSegments) {
    const Bytes jpeg = FlatStream(1, 8, 8, 1, 8);
    const size_t dqt = Segment(jpeg, 0xDB);
    ASSERT_NE(dqt, 0u);
    auto segment = [](int tables) {
        const size_t length = 2 + 65 * size_t(tables);
        Bytes s = {0xFF, 0xDB, uint8_t(length >> 8), uint8_t(length)};
        for (int t = 0; t < tables; ++t) {
            s.push_back(uint8_t(t % 2));
            s.insert(s.end(), 64, 2);
        }
        return s;
    };
    Bytes out;
    // One table of 69 bytes: DC 8 x 2 = 16, two above the level shift.
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dqt, segment(1)), out), 64);
    EXPECT_EQ(out, Bytes(64, 130));
    // Four tables in one segment (length 264) define nothing, so there is no table at all.
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dqt, segment(4))), 0);
    // 16-bit tables (precision nibble 1) are not taken.
    Bytes wide = segment(1);
    wide[4] = 0x10;
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dqt, wide)), 0);
}

TEST(JpegDecoder, RestartIntervalsGiveTheSameSamples) {
    for (int components : {1, 3}) {
        const std::vector<std::string> layout =
            components == 1 ? std::vector<std::string>{"-grayscale"} : std::vector<std::string>{"-sample", "2x2"};
        std::vector<std::string> restart = layout;
        restart.insert(restart.end(), {"-restart", "2B"});
        Bytes plain, restarted;
        ASSERT_GT(DecodeAndCompare(CjpegStream(components, layout), plain), 0);
        ASSERT_GT(DecodeAndCompare(CjpegStream(components, restart), restarted), 0);
        EXPECT_TRUE(plain == restarted);
    }
}

TEST(JpegDecoder, RestartMarkersAreNotChecked) {
    // Interval 2 over 8 grey MCUs: markers numbered wrongly, or missing, decode the same.
    auto stream = [](int variant) {
        JpegBuilder b(1, 64, 8);
        b.restartInterval = 2;
        for (int mcu = 0; mcu < 8; ++mcu) {
            b.DcValue(mcu % 2 == 0 ? 8 * (mcu + 1) : 8);
            b.AcValue(0, mcu - 9);
            b.Eob();
            if (mcu % 2 == 1 && mcu != 7) {
                if (variant == 0) b.Restart(mcu / 2);
                if (variant == 1) b.Restart(5);
                if (variant == 2) b.Pad();  // no marker
            }
        }
        return b.Build();
    };
    Bytes expected;
    ASSERT_EQ(DecodeAndCompare(stream(0), expected), 512);
    for (int variant : {1, 2}) {
        Bytes out;
        EXPECT_EQ(DecodeAndCompare(stream(variant), out), 512);
        EXPECT_TRUE(out == expected) << "variant " << variant;
    }
}

// --- Mended faults -------------------------------------------------------------------------------

TEST(JpegDecoder, ScanHeaderLengthIsTheLengthField) {
    struct Case {
        int length;  // the whole segment; Ls is two less
        uint8_t components;
        int accepted;
    };
    const Case grey[] = {{10, 1, 1}, {8, 1, 0}, {12, 1, 0}, {14, 3, 0}};
    const Case colour[] = {{14, 3, 1}, {12, 3, 0}, {16, 3, 0}, {10, 1, 0}};
    for (int layout : {1, 3}) {
        JpegTest::ReferenceDecoder decoder;
        const Bytes jpeg = FlatStream(layout, 8, 8, layout == 1 ? 1 : 3);
        ASSERT_GT(decoder.Decode(jpeg.data(), int(jpeg.size()), nullptr), 0);
        for (const Case& c : layout == 1 ? grey : colour) {
            Bytes segment(16, 0);
            segment[0] = 0xFF;
            segment[1] = 0xDA;
            segment[3] = uint8_t(c.length - 2);
            segment[4] = c.components;
            EXPECT_EQ(decoder.ParseSOSMarker(segment.data(), c.length), c.accepted)
                << "layout " << layout << ", Ls " << c.length - 2;
        }
    }
}

TEST(JpegDecoder, EndOfImageAtTheEndIsProcessed) {
    Bytes out;
    const Bytes jpeg = FlatStream(1, 8, 8, 1);
    EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    EXPECT_EQ(Decode(jpeg, out), 64);
    // Whatever follows the EOI marker is not looked at.
    Bytes trailing = jpeg;
    trailing.insert(trailing.end(), {0x00, 0x12, 0xFF});
    EXPECT_EQ(Decode(trailing), 64);
}

TEST(JpegDecoder, NoScanDecodedMeansFailure) {
    // SOI, DQT, SOF0, DHT and EOI: a frame, tables, but nothing decoded into the output.
    JpegBuilder b(1, 8, 8);
    Bytes jpeg = b.Headers();
    jpeg.resize(JpegTest::ScanOffset(jpeg));
    jpeg.resize(Segment(jpeg, 0xDA));
    jpeg.insert(jpeg.end(), {0xFF, 0xD9});
    EXPECT_EQ(Estimate(jpeg), 64);
    EXPECT_EQ(Decode(jpeg), 0);
}

TEST(JpegDecoder, EveryTruncationFailsInsideTheData) {
    std::vector<Bytes> streams = {CjpegStream(1, {"-grayscale"}, 17, 9), CjpegStream(3, {"-sample", "2x2"}, 17, 9),
                                  CjpegStream(3, {"-sample", "1x1", "-restart", "1B"}, 9, 17)};
    for (const Bytes& jpeg : streams) {
        ASSERT_FALSE(jpeg.empty());
        ASSERT_GT(Decode(jpeg), 0);
        for (size_t n = 0; n < jpeg.size(); ++n) {
            const Bytes prefix(jpeg.begin(), jpeg.begin() + long(n));
            JpegTest::ReferenceDecoder decoder;
            const size_t sof = Segment(jpeg, 0xC0);
            const size_t frameEnd = sof + (size_t(jpeg[sof + 2]) << 8 | jpeg[sof + 3]) + 2;
            EXPECT_EQ(decoder.Decode(n ? prefix.data() : nullptr, int(n), nullptr) > 0, n >= frameEnd) << n;
            ASSERT_EQ(Decode(prefix), 0) << "prefix of " << n << " bytes";
        }
    }
    const uint8_t one[1] = {0xFF};
    ImgLib::CJFIFDecoder decoder;
    EXPECT_EQ(decoder.ValidateJFIF(one, 1), nullptr);
    EXPECT_EQ(decoder.Decode(one, 1, nullptr), 0);
}

TEST(JpegDecoder, TableIdentifiersAboveOneStopTheStream) {
    const Bytes jpeg = FlatStream(1, 8, 8, 1);
    const size_t dht = Segment(jpeg, 0xC4), dqt = Segment(jpeg, 0xDB), sos = Segment(jpeg, 0xDA);
    const size_t acTable = dht + 4 + 17 + 32;  // class and identifier byte of the second table
    const struct {
        const char* what;
        size_t offset;
        uint8_t value;
    } cases[] = {
        {"DHT class 2", dht + 4, 0x20},      {"DHT class 15", dht + 4, 0xF0},  {"DHT identifier 2", dht + 4, 0x02},
        {"second DHT class 2", acTable, 0x21}, {"DQT identifier 2", dqt + 4, 0x02},
        {"second DQT identifier 3", dqt + 4 + 65, 0x03}, {"DC selector 2", sos + 6, 0x20},
        {"AC selector 2", sos + 6, 0x02},
    };
    ASSERT_EQ(Decode(jpeg), 64);
    for (const auto& c : cases) {
        Bytes patched = jpeg;
        patched[c.offset] = c.value;
        EXPECT_EQ(Decode(patched), 0) << c.what;
    }
}

TEST(JpegDecoder, ForgedFrameSizes) {
    // Sizes past 2^31 - 1 (which Decode reports as an int) are refused, whatever they wrap to in
    // 32 bits; the caller would allocate the wrapped size and the decoder write the real one.
    const struct {
        int width, height, layout;
        int64_t estimate;
    } cases[] = {
        {65535, 65535, 3, 0},          {65535, 65535, 1, 0},          {46341, 46341, 1, 0},
        {21847, 32767, 3, 0},          {21846, 32767, 3, 2147483646}, {65535, 32767, 1, 2147385345},
    };
    for (const auto& c : cases) {
        const Bytes jpeg = FlatStream(c.layout, c.width, c.height, 1);
        ImgLib::CJFIFDecoder decoder;
        EXPECT_EQ(decoder.Decode(jpeg.data(), int(jpeg.size()), nullptr), c.estimate) << c.width << "x" << c.height;
        EXPECT_EQ(decoder.GetRawSize(), uint32_t(c.estimate));
    }
}

TEST(JpegDecoder, CorruptEntropyCodedData) {
    Bytes out;
    {
        // Only 1 bits: no DC code of this table starts with 1, so the code grows past 16 bits.
        JpegBuilder b(1, 8, 8);
        b.Raw({0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00});
        EXPECT_EQ(DecodeAndCompare(b.Build(), out), 0);
    }
    {
        // Runs of 15 zeros and a coefficient: the fourth would land past coefficient 63.
        JpegBuilder b(1, 8, 8);
        b.DcValue(0);
        for (int i = 0; i < 4; ++i) b.AcValue(15, 1);
        EXPECT_EQ(DecodeAndCompare(b.Build(), out), 0);
    }
    {
        // Three such runs and one of 14 end exactly on coefficient 63: no EOB needed.
        JpegBuilder b(1, 8, 8);
        b.DcValue(0);
        for (int i = 0; i < 3; ++i) b.AcValue(15, 1);
        b.AcValue(14, -3);
        EXPECT_EQ(DecodeAndCompare(b.Build(), out), 64);
    }
    {
        // The scan selects AC table 1, which the stream never defines.
        Bytes jpeg = FlatStream(1, 8, 8, 1);
        jpeg[Segment(jpeg, 0xDA) + 6] = 0x01;
        EXPECT_EQ(Decode(jpeg), 0);
    }
    {
        // Colour with only quantisation table 0 defined; the chroma components use table 1.
        Bytes jpeg = FlatStream(3, 8, 8, 3);
        const size_t dqt = Segment(jpeg, 0xDB);
        Bytes one = {0xFF, 0xDB, 0x00, 67, 0x00};
        one.insert(one.end(), 64, 1);
        EXPECT_EQ(Decode(ReplaceSegment(jpeg, dqt, one)), 0);
    }
}

TEST(JpegDecoder, HuffmanTableCounts) {
    const Bytes jpeg = FlatStream(1, 8, 8, 1);
    const size_t dht = Segment(jpeg, 0xC4);
    auto table = [](uint8_t id, std::vector<uint8_t> counts, size_t values) {
        Bytes t = {id};
        t.insert(t.end(), counts.begin(), counts.end());
        for (size_t i = 0; i < values; ++i) t.push_back(uint8_t(i));
        return t;
    };
    auto segment = [](const std::vector<Bytes>& tables) {
        Bytes body;
        for (const Bytes& t : tables) body.insert(body.end(), t.begin(), t.end());
        Bytes s = {0xFF, 0xC4, uint8_t((body.size() + 2) >> 8), uint8_t(body.size() + 2)};
        s.insert(s.end(), body.begin(), body.end());
        return s;
    };
    // The builder's own tables, written out again: they decode.
    std::vector<uint8_t> dcCounts(16, 0), acCounts(16, 0);
    dcCounts[5] = 32;
    acCounts[8] = 255;
    const Bytes dc = table(0x00, dcCounts, 32), ac = table(0x10, acCounts, 255);
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dht, segment({dc, ac}))), 64);
    // Counts that promise more values than the segment holds.
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dht, segment({dc, table(0x10, acCounts, 200)}))), 0);
    // More than 256 codes.
    std::vector<uint8_t> tooMany = acCounts;
    tooMany[9] = 2;
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dht, segment({dc, table(0x10, tooMany, 257)}))), 0);
    // A table cut off inside its counts.
    Bytes cut = segment({dc, ac});
    cut.resize(cut.size() - 255 - 10);
    cut[2] = uint8_t((cut.size() - 2) >> 8);
    cut[3] = uint8_t(cut.size() - 2);
    EXPECT_EQ(Decode(ReplaceSegment(jpeg, dht, cut)), 0);
}

TEST(JpegDecoder, NothingCarriesOverToTheNextStream) {
    // A decoder keeps its frame between decodings; tables and the restart interval belong to the
    // stream being decoded.
    const Bytes restarted = JpegTest::Cjpeg(JpegTest::SyntheticImage(32, 16, 1, 4), {"-grayscale", "-restart", "1B"});
    const Bytes plain = JpegTest::Cjpeg(JpegTest::SyntheticImage(32, 16, 1, 5), {"-grayscale"});
    Bytes expected;
    ASSERT_EQ(Decode(plain, expected), 512);
    JpegTest::ReferenceDecoder decoder;
    Bytes first;
    ASSERT_EQ(DecodeWith(decoder, restarted, first), 512);
    Bytes second(512);
    EXPECT_EQ(decoder.Decode(plain.data(), int(plain.size()), second.data()), 512);
    EXPECT_TRUE(second == expected);
}

// --- The bit reader at markers and at the end of the data ----------------------------------------

TEST(JpegDecoder, EndOfImageInsideTheScanSuppliesZeros) {
    // Four grey MCUs, only the first coded: the others decode from zero bits (DC category 0, then
    // EOB), keeping the first block's DC. The stream still decodes.
    JpegBuilder b(1, 32, 8);
    b.DcValue(24);
    b.Eob();
    b.Bits(0, 4);  // the start of the next DC code, up to the byte boundary: no padding is read
    Bytes out;
    EXPECT_EQ(DecodeAndCompare(b.Build(), out), 256);
    EXPECT_EQ(out, Bytes(256, 131));
}

TEST(JpegDecoder, LongDcCategories) {
    // Categories past 11 do not occur in 8-bit images; the 16-bit predictor keeps the low 16 bits.
    for (int category : {11, 15, 16, 17, 20, 31}) {
        for (uint32_t first : {0u, 1u}) {
            JpegBuilder b(1, 16, 8);
            b.Dc(category, (first << (category - 1)) | 0x15A5u);
            b.Eob();
            b.Dc(category, 0x1234u);
            b.AcValue(3, -7);
            b.Eob();
            Bytes out;
            EXPECT_EQ(DecodeAndCompare(b.Build(), out), 128) << "category " << category;
        }
    }
}

TEST(JpegDecoder, SymbolsThatEndBlocks) {
    // Zero runs (ZRL), and RS values with a size of 0 other than ZRL: each ends its block.
    for (int run : {0, 1, 7, 14}) {
        JpegBuilder b(3, 16, 8);
        for (int mcu = 0; mcu < 2; ++mcu) {
            for (int block = 0; block < 3; ++block) {
                b.DcValue(block * 8 - mcu * 4);
                b.AcValue(0, 5);
                b.Zrl();
                b.AcValue(2, -9);
                b.Ac(run, 0, 0);
            }
        }
        Bytes out;
        EXPECT_EQ(DecodeAndCompare(b.Build(), out), 384) << "run " << run;
    }
}

TEST(JpegDecoder, StuffedBytesAndMarkersInTheScan) {
    {
        // Each MCU ends on a byte boundary with a coefficient of nine 1 bits, so its last byte is
        // 0xFF with a stuffed 0x00 after it, right before the restart marker.
        JpegBuilder b(1, 32, 8);
        b.restartInterval = 1;
        for (int mcu = 0; mcu < 4; ++mcu) {
            b.Dc(0, 0);
            for (int i = 0; i < 3; ++i) b.AcValue(15, 1);
            b.AcValue(13, -1);
            b.Ac(0, 9, 0x1FF);  // coefficient 63: the block needs no EOB
            if (mcu < 3) b.Restart(mcu);
        }
        const Bytes jpeg = b.Build();
        ASSERT_EQ(jpeg[jpeg.size() - 4], 0xFF);
        ASSERT_EQ(jpeg[jpeg.size() - 3], 0x00);
        Bytes out;
        EXPECT_EQ(DecodeAndCompare(jpeg, out), 256);
    }
    {
        // A marker other than EOI inside the entropy-coded data is read as data: here FF C4 are
        // the 16 bits of a DC difference.
        JpegBuilder b(1, 16, 8);
        b.Dc(3, 5);
        b.Eob();
        b.Bits(16, 6);  // DC category 16, then its bits from a byte boundary
        b.Raw({0xFF, 0xC4});
        b.Eob();
        Bytes out;
        EXPECT_EQ(DecodeAndCompare(b.Build(), out), 128);
    }
}

}  // namespace

namespace {

// --- One decoding of the frame, whatever the block holds -----------------------------------------

TEST(JpegDecoder, RestartIntervalNeverStepsPastEndOfImage) {
    // Four grey MCUs with a restart after each; the data ends in EOI after the first, and bytes
    // follow it. The reader stays on the EOI: the other MCUs decode from zeros (DC 0 after each
    // restart, EOB), and the scan ends there. A reader stepping over the marker would read 0xD9,
    // whose first bit starts no code of these tables.
    for (const Bytes& after : {Bytes{}, Bytes{0x12, 0x34}, Bytes{0xFF, 0xD0, 0x00}}) {
        JpegBuilder b(1, 32, 8);
        b.restartInterval = 1;
        b.DcValue(80);
        b.Eob();
        b.Restart(0);
        b.Raw({0xFF, 0xD9});
        b.Raw(after);
        Bytes out;
        EXPECT_EQ(DecodeAndCompare(b.Build(), out), 256);
        Bytes expected(256, 128);
        for (int y = 0; y < 8; ++y) std::memset(&expected[size_t(y) * 32], 138, 8);
        EXPECT_EQ(out, expected);
    }
}

TEST(JpegDecoder, SecondScanOfTheFrameIsRefused) {
    // Every scan this decoder takes holds all components: a second one could only decode them
    // again. A scan after EOI is not looked at.
    for (int layout : {1, 2, 3}) {
        const Bytes one = FlatStream(layout, 16, 16, layout == 2 ? 6 : (layout == 1 ? 4 : 12), 40);
        const size_t sos = Segment(one, 0xDA);
        ASSERT_GT(Decode(one), 0) << layout;
        Bytes scanBytes(one.begin() + long(sos), one.end() - 2);  // SOS and its data, without EOI
        Bytes twice(one.begin(), one.end() - 2);
        twice.insert(twice.end(), scanBytes.begin(), scanBytes.end());
        twice.insert(twice.end(), {0xFF, 0xD9});
        EXPECT_EQ(Decode(twice), 0) << "layout " << layout;
        Bytes afterEoi = one;
        afterEoi.insert(afterEoi.end(), scanBytes.begin(), scanBytes.end());
        EXPECT_EQ(Decode(afterEoi), Decode(one)) << "layout " << layout;
    }
}

TEST(JpegDecoder, RescanBlockDecodesAsItsFirstScanAlone) {
    // The reported block: each scan is restart intervals that end at EOI markers. Its first scan
    // starts on an EOI, so it decodes from zeros and ends there, consuming nothing; the block
    // decodes to the same lines as the same frame with one scan.
    const struct {
        int width, height;
        bool grey;
    } frames[] = {{100, 37, true}, {256, 64, true}, {64, 40, false}, {200, 72, false}};
    for (const auto& f : frames) {
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height) +
                     (f.grey ? " grey" : " 4:2:0"));
        const Bytes single = JpegTest::RescanBlock(1, f.width, f.height, f.grey);
        const Bytes block = JpegTest::RescanBlock(100, f.width, f.height, f.grey);
        Bytes expected, out;
        ASSERT_GT(DecodeAndCompare(single, expected), 0);
        EXPECT_EQ(DecodeAndCompare(block, out), int(expected.size()));
        EXPECT_TRUE(out == expected);
        JpegTest::ReferenceDecoder decoder;
        const Bytes input(block);
        ASSERT_GT(DecodeWith(decoder, input, out), 0);
        const size_t scan = JpegTest::ScanOffset(input);
        EXPECT_EQ(decoder.DecompressBaseline(input.data() + scan, int(input.size() - scan), out.data()), 0);
    }
}

}  // namespace
