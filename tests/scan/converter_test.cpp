// Decompression and colour conversions of image blocks: tiny blocks as tables of bytes, and JPEG
// and JBIG blocks made by the real codecs, decoded against their own decoders.
#include <gtest/gtest.h>
extern "C" {
#include <jbig85.h>
}
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>

#include "support/PeakMemory.h"
#include "support/scanner/TestPages.h"
#include "vf/VSIPSDK/Inner/VSIPImageConverter.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"

using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;
using T = VelmoraFramework::VSIPSDK::VSIPImageBlockDataType;
using vftest::Bytes;

namespace {

// A raw block holding exactly these bytes.
void Fill(VSIPImageBlock& block, uint32_t type, uint32_t width, uint32_t height, const Bytes& bytes) {
    // Clearing first lets one block be refilled inside a loop. init then sizes the buffer to the
    // byte count, marks the block as not the last one and gives it no uncompressed type. The bytes
    // are copied in only after init has made room for them.
    block.clear();
    ASSERT_EQ(block.init(type, static_cast<uint32_t>(bytes.size()), width, height, false, T::UNDEFINED),
              VSIPRes::SUCCESS);
    std::memcpy(block.getDataBufferPtr(), bytes.data(), bytes.size());
}

// Copies exactly getDataSize bytes, so a test can compare a block's whole content, length
// included, with a single EXPECT_EQ.
Bytes Content(const VSIPImageBlock& block) {
    return Bytes(block.getData(), block.getData() + block.getDataSize());
}

// In the planar layout each line holds all its red samples, then all green, then all blue. For 2
// pixels {1,2,3,4,5,6}, R is 1,2, G is 3,4 and B is 5,6. RGB triplets are therefore 1,3,5 then
// 2,4,6, and BGR triplets are 5,3,1 then 6,4,2.
TEST(ColorConversion, LayoutsAndOrders) {
    enum { RGB, BGR };
    const struct {
        uint32_t type, width, height;
        Bytes in;
        int to;
        Bytes out;
        uint32_t outType;
    } table[] = {
        // one line of 2 pixels as planes: R0 R1 G0 G1 B0 B1
        {T::RGB_LINES, 2, 1, {1, 2, 3, 4, 5, 6}, RGB, {1, 3, 5, 2, 4, 6}, T::RGB_TRIPLETS},
        {T::RGB_LINES, 2, 1, {1, 2, 3, 4, 5, 6}, BGR, {5, 3, 1, 6, 4, 2}, T::BGR_TRIPLETS},
        // two lines of 3 pixels: each line interleaved on its own
        {T::RGB_LINES, 3, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19}, RGB,
         {1, 4, 7, 2, 5, 8, 3, 6, 9, 11, 14, 17, 12, 15, 18, 13, 16, 19}, T::RGB_TRIPLETS},
        {T::RGB_TRIPLETS, 2, 1, {1, 2, 3, 4, 5, 6}, BGR, {3, 2, 1, 6, 5, 4}, T::BGR_TRIPLETS},
        {T::BGR_TRIPLETS, 1, 2, {1, 2, 3, 4, 5, 6}, RGB, {3, 2, 1, 6, 5, 4}, T::RGB_TRIPLETS},
        // already in the order asked for: untouched
        {T::RGB_TRIPLETS, 2, 1, {1, 2, 3, 4, 5, 6}, RGB, {1, 2, 3, 4, 5, 6}, T::RGB_TRIPLETS},
        {T::BGR_TRIPLETS, 2, 1, {1, 2, 3, 4, 5, 6}, BGR, {1, 2, 3, 4, 5, 6}, T::BGR_TRIPLETS},
    };
    // Each row gets a fresh block, so no type or size carries over from the previous row.
    for (const auto& row : table) {
        VSIPImageBlock block;
        Fill(block, row.type, row.width, row.height, row.in);
        const VSIPRes::E result = row.to == RGB ? VSIPImageBlock::ConvertColorDataToRGBTriplets(block)
                                                : VSIPImageBlock::ConvertColorDataToBGRTriplets(block);
        EXPECT_EQ(result, VSIPRes::SUCCESS);
        // Streaming the type name and the target order tells which row failed.
        EXPECT_EQ(Content(block), row.out) << T::toString(row.type) << " to " << (row.to == RGB ? "RGB" : "BGR");
        EXPECT_EQ(block.getDataType(), row.outType);
        // Both the current type and the uncompressed type must report the new order.
        EXPECT_EQ(block.getUncompressedDataType(), row.outType);
    }
}

// Swapping to BGR and back must restore the original bytes, since each swap exchanges the first
// and third byte of every triplet.
TEST(ColorConversion, RoundTripAndRefusals) {
    VSIPImageBlock block;
    const Bytes bytes = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    Fill(block, T::RGB_TRIPLETS, 3, 1, bytes);
    ASSERT_EQ(VSIPImageBlock::ConvertColorDataToBGRTriplets(block), VSIPRes::SUCCESS);
    ASSERT_EQ(VSIPImageBlock::ConvertColorDataToRGBTriplets(block), VSIPRes::SUCCESS);
    EXPECT_EQ(Content(block), bytes);

    // Grey and bilevel blocks are refused by both conversions, and their type and bytes are left
    // as they were.
    for (uint32_t type : {T::GRAY_BYTES, T::BW_BITS}) {
        Fill(block, type, 8, 1, Bytes(8, 0x5A));
        EXPECT_EQ(VSIPImageBlock::ConvertColorDataToRGBTriplets(block), VSIPRes::INVALID_PARAMETER);
        EXPECT_EQ(VSIPImageBlock::ConvertColorDataToBGRTriplets(block), VSIPRes::INVALID_PARAMETER);
        EXPECT_EQ(block.getDataType(), type);
        // Fill passed eight bytes, but for BW_BITS the test expects one byte: 8 one-bit pixels
        // fill a single byte.
        EXPECT_EQ(Content(block), Bytes(type == T::BW_BITS ? 1 : 8, 0x5A));
    }
    // A block that was never initialised is refused and stays uninitialised.
    VSIPImageBlock empty;
    EXPECT_EQ(VSIPImageBlock::ConvertColorDataToRGBTriplets(empty), VSIPRes::INVALID_PARAMETER);
    EXPECT_FALSE(empty.isInited());
}

// --- Decompress

TEST(Decompress, RawAndEmptyBlocks) {
    VSIPImageBlock in, out;
    EXPECT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::INVALID_PARAMETER) << "uninitialised input";

    // A raw grey block needs no decoding: Decompress succeeds but leaves the output block
    // untouched.
    Fill(in, T::GRAY_BYTES, 4, 1, {1, 2, 3, 4});
    EXPECT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::SUCCESS);
    EXPECT_FALSE(out.isInited()) << "a raw block is not decoded";

    // An empty compressed block that ends the page: the end must reach the caller's block.
    for (bool last : {true, false}) {
        in.clear();
        out.clear();
        // A NULL_DATA block of size 0 with no dimensions. Both values of the last flag are tried,
        // so the flag must be copied into out rather than fixed.
        ASSERT_EQ(in.init(T::NULL_DATA, 0, 0, 0, last, T::UNDEFINED), VSIPRes::SUCCESS);
        EXPECT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::SUCCESS);
        EXPECT_EQ(out.getDataType(), uint32_t(T::NULL_DATA));
        EXPECT_EQ(out.isLastBlock(), last);
        EXPECT_EQ(out.getDataSize(), 0u);
    }
}

// A compressed block holding these bytes.
void Compressed(VSIPImageBlock& block, uint32_t type, uint32_t uncompressed, const Bytes& bytes, bool last = true) {
    // Width and height are 0 because the decoder takes them from the stream. The uncompressed type
    // names what the stream should decode to, and the block is the last one unless told otherwise.
    block.clear();
    ASSERT_EQ(block.init(type, static_cast<uint32_t>(bytes.size()), 0, 0, last, uncompressed), VSIPRes::SUCCESS);
    std::memcpy(block.getDataBufferPtr(), bytes.data(), bytes.size());
}

TEST(Decompress, JbigBlocksDecodeToTheirLinesExactly) {
    // Widths of 1, 7, 8, 33 and 203 cover lines shorter than a byte, exactly one byte, and longer
    // lines ending in a partly filled byte.
    for (uint32_t width : {1u, 7u, 8u, 33u, 203u}) {
        const vftest::TestImage image = vftest::MakeTestImage(width, 150, 1);
        const vftest::SimulatedPage page = vftest::JbigPage(image, 150);
        // The simulated page holds all 150 lines in a single block.
        ASSERT_EQ(page.size(), 1u);
        VSIPImageBlock in, out;
        Compressed(in, T::JBIG_DATA, T::BW_BITS, page[0].data);
        ASSERT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::SUCCESS) << width;
        EXPECT_EQ(out.getDataType(), uint32_t(T::BW_BITS));
        EXPECT_EQ(out.getWidth(), width);
        EXPECT_EQ(out.getHeight(), 150u);
        EXPECT_TRUE(out.isLastBlock());
        EXPECT_EQ(Content(out), vftest::ToBilevel(image)) << width;
        // Decompress must read its input without changing it.
        EXPECT_EQ(Content(in), page[0].data) << "the input is left as it was";
    }
}

// Output callback for the jbig85 encoder: appends each chunk of encoded bytes to the Bytes vector
// passed through the void pointer.
void Collect(unsigned char* start, size_t length, void* out) {
    static_cast<Bytes*>(out)->insert(static_cast<Bytes*>(out)->end(), start, start + length);
}

// A JBIG entity announcing announced lines, of which a NEWLEN keeps lines.
Bytes JbigWithNewlen(const Bytes& bits, uint32_t width, uint32_t announced, uint32_t lines) {
    Bytes out;
    // Bytes per line, rounded up to whole bytes: width 61 gives 8.
    const size_t stride = (width + 7) / 8;
    jbg85_enc_state state;
    // The header announces the given number of lines.
    jbg85_enc_init(&state, width, announced, &Collect, &out);
    // JBG_VLENGTH allows the header height to be changed later by a NEWLEN marker. Stripes are 16
    // lines long.
    jbg85_enc_options(&state, JBG_TPBON | JBG_VLENGTH, 16, 0);
    for (uint32_t y = 0; y < lines; ++y) {
        unsigned char* line = const_cast<unsigned char*>(&bits[y * stride]);
        // The encoder takes the two lines above for context. They are null for the first line and
        // for the first two lines respectively.
        unsigned char* prev = y > 0 ? line - stride : nullptr;
        unsigned char* prevprev = y > 1 ? line - 2 * stride : nullptr;
        // NEWLEN is sent just before the last line, so the entity ends after that line with the
        // new height.
        if (y == lines - 1) jbg85_enc_newlen(&state, lines);
        jbg85_enc_lineout(&state, line, prev, prevprev);
    }
    return out;
}

TEST(Decompress, JbigNewlenGivesAShorterBlockAndMissingLinesFail) {
    const uint32_t width = 61;
    const vftest::TestImage image = vftest::MakeTestImage(width, 64, 1);
    const Bytes bits = vftest::ToBilevel(image);
    const size_t stride = (width + 7) / 8;

    VSIPImageBlock in, out;
    // Announces 64 lines but holds only 40.
    Compressed(in, T::JBIG_DATA, T::BW_BITS, JbigWithNewlen(bits, width, 64, 40));
    ASSERT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::SUCCESS);
    EXPECT_EQ(out.getHeight(), 40u) << "the lines the entity really holds";
    // 40 lines of 8 bytes: the first 320 bytes of the bilevel image.
    EXPECT_EQ(Content(out), Bytes(bits.begin(), bits.begin() + long(40 * stride)));

    // Data cut short: the lines it lacks were never decoded and must not go out as image.
    const Bytes whole = vftest::JbigPage(image, 64)[0].data;
    const struct {
        const char* what;
        Bytes bytes;
    } broken[] = {
        {"cut in half", Bytes(whole.begin(), whole.begin() + long(whole.size() / 2))},
        {"header only", Bytes(whole.begin(), whole.begin() + 20)},
        {"shorter than the header", Bytes(whole.begin(), whole.begin() + 19)},
    };
    for (const auto& row : broken) {
        out.clear();
        Compressed(in, T::JBIG_DATA, T::BW_BITS, row.bytes);
        // Each truncation must fail with UNKNOWN_ERROR and leave out uninitialised.
        EXPECT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::UNKNOWN_ERROR) << row.what;
        EXPECT_FALSE(out.isInited()) << row.what;
    }

    // A height of 0xFFFFFFFF in the header fails the size query.
    Bytes unknown = whole;
    // Bytes 8 to 11 of the header are the big-endian height.
    unknown[8] = unknown[9] = unknown[10] = unknown[11] = 0xFF;
    VSIPJBIGImageConverter converter;
    const VSIPBufferDescConst view = {unknown.data(), uint32_t(unknown.size())};
    unsigned w = 0, h = 0;
    // With no output buffer, apply only reports sizes. The test expects it to return 0xFFFFFFFF
    // and h to carry the header's height.
    EXPECT_EQ(converter.apply(&view, nullptr, &w, &h), 0xFFFFFFFFu);
    EXPECT_EQ(h, 0xFFFFFFFFu);
}

// A header whose width and height make more bytes than 32 bits count must not wrap into a small size.
TEST(Decompress, JbigSizeIsCountedIn64Bits) {
    VSIPJBIGDecoder decoder;
    decoder.Init();
    // P is 1, the width is 0xFFFFFFF0 and the height is 0x10000. A line needs (0xFFFFFFF0+7)/8 =
    // 0x1FFFFFFE bytes, and times 0x10000 lines that is about 2^45 bytes, far beyond 32 bits.
    const uint8_t header[20] = {0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0x00, 0x01, 0x00, 0x00};
    decoder.ReadHeader(header);
    EXPECT_EQ(decoder.GetSize(), uint64_t(0x1FFFFFFE) * 0x10000);
}

// A few bytes whose header announces more lines than the block size limit allows: refused from the
// header, before any memory is taken for the image. Measured in a child process of its own.
TEST(Decompress, OversizedJbigHeaderIsRefusedBeforeAnyAllocation) {
    const struct {
        const char* what;
        uint32_t width, height;
    } cases[] = {
        {"1 GiB", 65536, 131072},
        {"4 GiB less a line", 65536, 524287},
        {"just above the limit", 8192, 262145},
    };
    for (const auto& c : cases) {
        // An all-white T.85 stripe: typical prediction on, the data ends at once in an SDNORM, so
        // that the decoder reads zeros that make every line a copy of the white line above.
        Bytes block(20, 0);
        // P is 1, the width goes at byte 4 and the height at byte 8. The stripe length at byte 12
        // equals the height, so the whole image is one stripe, and byte 19 holds the options.
        block[2] = 1;
        for (size_t i = 0; i < 4; ++i) {
            block[4 + i] = uint8_t(c.width >> (24 - 8 * i));
            block[8 + i] = uint8_t(c.height >> (24 - 8 * i));
            block[12 + i] = uint8_t(c.height >> (24 - 8 * i));
        }
        block[19] = 0x08;
        // The stripe data is a single zero byte followed by the 0xFF 0x02 end-of-stripe marker.
        const Bytes data = {0x00, 0xFF, 0x02};
        block.insert(block.end(), data.begin(), data.end());
        // The 20-byte header plus 3 data bytes.
        ASSERT_EQ(block.size(), 23u);
        SCOPED_TRACE(c.what);
        // EXPECT_EXIT runs this in a child process, so the memory measured there belongs to this
        // decode alone. _Exit skips destructors and exit handlers, so only the exit code reports
        // back.
        const auto decompress = [&block] {
            vftest::PeakMemory memory;
            VSIPImageBlock in, out;
            Compressed(in, T::JBIG_DATA, T::BW_BITS, block);
            const VSIPRes::E result = VSIPImageBlock::Decompress(in, out);
            // Where peak memory cannot be reset, growth is not checked. Otherwise the decode must
            // have grown memory by less than 16 MiB.
            const bool small = !memory.resettable() || memory.Growth() < (16u << 20);
            std::_Exit(result == VSIPRes::UNKNOWN_ERROR && !out.isInited() && small ? 0 : 1);
        };
        EXPECT_EXIT(decompress(), ::testing::ExitedWithCode(0), "");
    }
}

TEST(Decompress, JpegBlocksMatchTheReferenceDecoder) {
    // libjpeg-turbo decodes each stream as the reference.
    tjhandle tj = tjInitDecompress();
    ASSERT_NE(tj, nullptr);
    for (uint32_t components : {1u, 3u}) {
        for (uint32_t width : {1u, 17u, 64u, 203u}) {
            const vftest::TestImage image = vftest::MakeTestImage(width, 37, components);
            const Bytes jpeg = vftest::JpegPage(image, 37)[0].data;
            VSIPImageBlock in, out;
            const uint32_t type = components == 1 ? T::GRAY_BYTES : T::RGB_TRIPLETS;
            // The block is not the last one, so out must not be marked last either.
            Compressed(in, T::JPEG_DATA, type, jpeg, false);
            ASSERT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::SUCCESS) << width;
            EXPECT_EQ(out.getDataType(), type);
            EXPECT_EQ(out.getWidth(), width);
            EXPECT_EQ(out.getHeight(), 37u);
            EXPECT_FALSE(out.isLastBlock());

            Bytes reference(size_t(width) * 37 * components);
            // A pitch of 0 lets turbojpeg use width times the pixel size, which matches the
            // tightly packed block.
            ASSERT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), reference.data(), int(width), 0, 37,
                                    components == 1 ? TJPF_GRAY : TJPF_RGB, TJFLAG_ACCURATEDCT),
                      0);
            // Largest absolute difference over every sample. Up to 3 is accepted, since the two
            // decoders need not round identically.
            int worst = 0;
            for (size_t i = 0; i < reference.size(); ++i)
                worst = std::max(worst, std::abs(int(out.getData()[i]) - int(reference[i])));
            EXPECT_LE(worst, 3) << components << " components, width " << width;
        }
    }
    tjDestroy(tj);
}

TEST(Decompress, BrokenJpegAndSmallOutputAreRefused) {
    const Bytes jpeg = vftest::JpegPage(vftest::MakeTestImage(32, 16, 3), 16)[0].data;
    VSIPImageBlock in, out;
    // Only the first half of a valid colour stream.
    Compressed(in, T::JPEG_DATA, T::RGB_TRIPLETS, Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
    EXPECT_EQ(VSIPImageBlock::Decompress(in, out), VSIPRes::UNKNOWN_ERROR);
    EXPECT_FALSE(out.isInited());

    // A grey stream announced as colour decodes to a third of the lines the block expects.
    const Bytes grey = vftest::JpegPage(vftest::MakeTestImage(32, 16, 1), 16)[0].data;
    Compressed(in, T::JPEG_DATA, T::RGB_TRIPLETS, grey);
    // Any result other than SUCCESS is accepted here, but out must still stay uninitialised.
    EXPECT_NE(VSIPImageBlock::Decompress(in, out), VSIPRes::SUCCESS);
    EXPECT_FALSE(out.isInited());

    VSIPJpegImageConverter converter;
    const VSIPBufferDescConst view = {jpeg.data(), uint32_t(jpeg.size())};
    // One byte smaller than the 32 by 16 RGB image needs. Filling it with 0xEE shows any write.
    Bytes small(32 * 16 * 3 - 1, 0xEE);
    const VSIPBufferDesc output = {small.data(), uint32_t(small.size())};
    // apply returns 0 for a buffer too small to hold the image.
    EXPECT_EQ(converter.apply(&view, &output, nullptr, nullptr), 0u);
    EXPECT_EQ(small, Bytes(small.size(), 0xEE)) << "nothing written past or into a small buffer";
}

}  // namespace
