// The image block container, and image blocks read from the simulated scanner: raw lines, JPEG
// and JBIG streams, empty blocks, and descriptions that disagree with their data.
#include <gtest/gtest.h>

#include <cstring>

#include "ScanFixture.h"
#include "support/PeakMemory.h"
#include "support/scanner/TestPages.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;
using T = VelmoraFramework::VSIPSDK::VSIPImageBlockDataType;
using vftest::Bytes;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

// Sizes of raw blocks: for GRAY_BYTES the image is width x height bytes, and anything the
// announced size holds beyond that stays in the buffer but not in the data size.
TEST(ImageBlock, RawBlockSizes) {
    VSIPImageBlock block;
    EXPECT_FALSE(block.isInited());
    EXPECT_EQ(block.getData(), nullptr);
    // 10 x 4 grey pixels make 40 bytes of image in a 48-byte buffer. The last argument is ignored
    // for a raw block, as getUncompressedDataType shows below.
    ASSERT_EQ(block.init(T::GRAY_BYTES, 48, 10, 4, true, T::JPEG_DATA), VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataSize(), 40u) << "the image, not the announced size";
    EXPECT_EQ(block.getDataBufferSize(), 48u);
    EXPECT_EQ(block.getWidthInBytes(), 10u);
    EXPECT_EQ(block.getUncompressedDataType(), uint32_t(T::GRAY_BYTES)) << "a raw block's own type";
    EXPECT_TRUE(block.isLastBlock());
    // A new buffer is zero-filled over its whole size, including the 8 bytes past the image.
    for (uint64_t i = 0; i < block.getDataBufferSize(); ++i) ASSERT_EQ(block.getData()[i], 0);

    // Each row gives type, announced size, width and height, the result init must return, and the
    // width in bytes a block then reports. BW_BITS packs 9 pixels into (9 + 7) / 8 = 2 bytes a
    // line, so 2 lines need 4 bytes and 3 are refused; RGB_TRIPLETS at 5 x 2 needs 15 x 2 = 30, so
    // 29 is refused. Zero width, zero size, UNDEFINED, ENCODED_DATA and the unknown type 42 are
    // all refused.
    const struct {
        uint32_t type, size, width, height;
        VSIPRes::E result;
        uint32_t widthInBytes;
    } table[] = {{T::BW_BITS, 3, 9, 2, VSIPRes::INVALID_PARAMETER, 0},  // image 4 bytes
                 {T::BW_BITS, 4, 9, 2, VSIPRes::SUCCESS, 2},
                 {T::RGB_TRIPLETS, 30, 5, 2, VSIPRes::SUCCESS, 15},
                 {T::RGB_LINES, 29, 5, 2, VSIPRes::INVALID_PARAMETER, 0},
                 {T::BGR_TRIPLETS, 30, 0, 2, VSIPRes::INVALID_PARAMETER, 0},
                 {T::GRAY_BYTES, 0, 1, 1, VSIPRes::INVALID_PARAMETER, 0},
                 {T::UNDEFINED, 10, 1, 1, VSIPRes::INVALID_PARAMETER, 0},
                 {T::ENCODED_DATA, 10, 0, 0, VSIPRes::INVALID_PARAMETER, 0},
                 {42, 10, 1, 1, VSIPRes::INVALID_PARAMETER, 0}};
    for (const auto& row : table) {
        VSIPImageBlock b;
        EXPECT_EQ(b.init(row.type, row.size, row.width, row.height, false, T::UNDEFINED), row.result) << row.type;
        // A refused init leaves the block as it was, reporting zero bytes a line.
        EXPECT_EQ(b.isInited(), row.result == VSIPRes::SUCCESS) << "a refused block stays uninitialised";
        EXPECT_EQ(b.getWidthInBytes(), row.widthInBytes);
    }
}

// A width and height whose bytes per image wrap in 32 bits to less than the block: the block must
// refuse them, or its consumer reads gigabytes past a buffer of a few bytes.
TEST(ImageBlock, SizesThatWrapIn32BitsAreRefused) {
    // Wrapped products, traced: 3 x 34179 x 41887 = 4294967319, which is 23 past 2^32; 3 x
    // 0x55555556 = 0x100000002, which wraps to 2; 0x10000 x 0x10001 wraps to 0x10000, exactly the
    // announced size, so only a 64-bit product or an overflow check rejects it; and 0xFFFFFFFF + 7
    // wraps to 6, giving 0 bytes a line.
    const struct {
        uint32_t type, size, width, height;
    } table[] = {{T::RGB_TRIPLETS, 64, 34179, 41887},      // 3 x w x h = 2^32 x 3 + 23
                 {T::RGB_TRIPLETS, 6, 0x55555556u, 3},     // one line alone wraps to 2 bytes
                 {T::GRAY_BYTES, 0x10000, 0x10000, 0x10001},  // 2^32 + 2^16
                 {T::BW_BITS, 100, 0xFFFFFFFFu, 0x20}};    // (w + 7) / 8 must not wrap either
    for (const auto& row : table) {
        VSIPImageBlock block;
        EXPECT_EQ(block.init(row.type, row.size, row.width, row.height, true, T::UNDEFINED),
                  VSIPRes::INVALID_PARAMETER)
            << row.width << " x " << row.height;
        EXPECT_FALSE(block.isInited());
        // Refusal takes no buffer, so no memory is reserved for a size that was never valid.
        EXPECT_EQ(block.getDataBufferSize(), 0u);
    }
}

TEST(ImageBlock, CompressedAndEmptyBlocks) {
    VSIPImageBlock block;
    // A compressed block has no width or height; its data size is the announced size, and the
    // uncompressed type records what the stream decodes to.
    EXPECT_EQ(block.init(T::JPEG_DATA, 500, 0, 0, false, T::RGB_TRIPLETS), VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataSize(), 500u);
    EXPECT_EQ(block.getUncompressedDataType(), uint32_t(T::RGB_TRIPLETS));
    EXPECT_EQ(block.getWidthInBytes(), 0u);
    block.clear();
    // JBIG is refused with a JPEG target type, with a width given, and with a size of zero. Only
    // the first call follows clear(), so the refusals also show that a failed init leaves the
    // block uninitialised.
    EXPECT_EQ(block.init(T::JBIG_DATA, 500, 0, 0, false, T::JPEG_DATA), VSIPRes::INVALID_PARAMETER);
    EXPECT_EQ(block.init(T::JBIG_DATA, 500, 3, 0, false, T::BW_BITS), VSIPRes::INVALID_PARAMETER);
    EXPECT_EQ(block.init(T::JBIG_DATA, 0, 0, 0, false, T::BW_BITS), VSIPRes::INVALID_PARAMETER);
    EXPECT_FALSE(block.isInited());

    // A NULL_DATA block must announce zero bytes; it then has no buffer but can still mark the end
    // of the image.
    EXPECT_EQ(block.init(T::NULL_DATA, 0, 0, 0, true, T::UNDEFINED), VSIPRes::SUCCESS);
    EXPECT_TRUE(block.isLastBlock());
    EXPECT_EQ(block.getDataBufferSize(), 0u);
    VSIPImageBlock refused;
    EXPECT_EQ(refused.init(T::NULL_DATA, 5, 0, 0, true, T::UNDEFINED), VSIPRes::INVALID_PARAMETER);
    EXPECT_EQ(refused.getDataType(), uint32_t(T::NULL_DATA)) << "stays an empty NULL_DATA block";
}

// free() releases the data but keeps the block initialised as NULL_DATA, so a second init is
// refused until clear() resets it, and clear() also drops the last-block flag.
TEST(ImageBlock, FreeKeepsTheBlockInitialisedAndClearMakesItReusable) {
    VSIPImageBlock block;
    ASSERT_EQ(block.init(T::GRAY_BYTES, 4000, 40, 100, true, T::UNDEFINED), VSIPRes::SUCCESS);
    EXPECT_EQ(block.free(), VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::NULL_DATA));
    EXPECT_TRUE(block.isLastBlock()) << "free keeps the last-block flag";
    EXPECT_EQ(block.getDataBufferSize(), 0u);
    EXPECT_EQ(block.init(T::GRAY_BYTES, 40, 40, 1, false, T::UNDEFINED), VSIPRes::INVALID_PARAMETER);
    block.clear();
    EXPECT_FALSE(block.isLastBlock());
    ASSERT_EQ(block.init(T::GRAY_BYTES, 40, 40, 1, false, T::UNDEFINED), VSIPRes::SUCCESS);
    // updateDataType changes the type a raw block reports as its uncompressed type.
    block.updateDataType(T::BGR_TRIPLETS);
    EXPECT_EQ(block.getUncompressedDataType(), uint32_t(T::BGR_TRIPLETS));
    EXPECT_STREQ(T::toString(T::RGB_LINES), "RGB_LINES");
    // 10 has no name among the data types, so toString falls back to "UNSUPPORTED".
    EXPECT_STREQ(T::toString(10), "UNSUPPORTED");
}

TEST(ImageBlock, InitZeroesTheBytesOfAnEarlierBlock) {
    // The buffer keeps its capacity across clear(): what an earlier block left there must not
    // show through a later init.
    VSIPImageBlock block;
    ASSERT_EQ(block.init(T::GRAY_BYTES, 4000, 40, 100, false, T::UNDEFINED), VSIPRes::SUCCESS);
    // Fills the whole 4000-byte image with a marker so that any byte the later blocks fail to zero
    // shows up.
    std::memset(block.getDataBufferPtr(), 0xAB, 4000);
    block.clear();
    // A smaller compressed block reuses the buffer and must read back as zeros.
    ASSERT_EQ(block.init(T::JPEG_DATA, 3000, 0, 0, false, T::RGB_TRIPLETS), VSIPRes::SUCCESS);
    EXPECT_EQ(Bytes(block.getData(), block.getData() + 3000), Bytes(3000, 0));
    block.clear();
    // A larger raw block than the compressed one, but still within the first capacity, must be
    // zeroed too.
    ASSERT_EQ(block.init(T::RGB_TRIPLETS, 6000, 20, 100, false, T::UNDEFINED), VSIPRes::SUCCESS);
    EXPECT_EQ(Bytes(block.getData(), block.getData() + 6000), Bytes(6000, 0));
}

// --- blocks read from the scanner

class BlocksOverTcp : public vftest::ScanOverTcp {
protected:
    // READ, the description by the job's compression and colour mode, and the block read into block.
    VSIPRes::E readBlock(uint32_t compression, uint32_t composition, VSIPImageBlock& block,
                         uint32_t colorStructure = 0) {
        // The READ answer gives the block's size, line count and width; DescribeBlock combines
        // them with the job's compression and colour mode into the arguments readImageBlock takes.
        VSIPReadResponse answer;
        const VSIPRes::E read = session.protocol().read(answer);
        if (read != VSIPRes::SUCCESS) return read;
        const VSIPBlockDescription d = DescribeBlock(answer, compression, composition, colorStructure);
        // clear() first, because init refuses a block that is still initialised from the previous
        // call.
        block.clear();
        // On a refused description, readImageBlock still reads the announced bytes (see
        // RefusedDescriptionStillTakesTheBytes), so the caller never has to skip them itself.
        return session.readImageBlock(d.dataType, d.uncompressedType, d.size, d.width, d.height, d.last, block);
    }

    void SetUp() override {
        vftest::ScanOverTcp::SetUp();
        // Also the patience for the late bytes of a timed-out transfer.
        session.protocol().readCmdWaitTimeout = 2000;
    }

    // Built after the base class's device and callback, which it holds by reference.
    VSIPSessionImpl session{device, callback, VSIPSessionConfig()};
};

TEST_F(BlocksOverTcp, RawGreyLinesGoStraightIntoTheBlock) {
    // 200 x 100 grey pixels sent as blocks of at most 60 lines: one block of 60 lines (12000
    // bytes), then a last one of 40.
    const vftest::TestImage image = vftest::MakeTestImage(200, 100, 1);
    const vftest::SimulatedPage page = vftest::RawPage(image, vftest::RawLayout::Gray, 60);
    scanner.addPage(page);
    VSIPImageBlock block;
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, block),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::GRAY_BYTES));
    EXPECT_EQ(block.getWidth(), 200u);
    EXPECT_EQ(block.getHeight(), 60u);
    EXPECT_FALSE(block.isLastBlock());
    ASSERT_EQ(block.getDataSize(), page[0].data.size());
    EXPECT_EQ(std::memcmp(block.getData(), page[0].data.data(), page[0].data.size()), 0);

    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, block),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getHeight(), 40u);
    EXPECT_TRUE(block.isLastBlock());
    EXPECT_EQ(std::memcmp(block.getData(), page[1].data.data(), page[1].data.size()), 0);
}

TEST_F(BlocksOverTcp, BiLevelWidthComesInBytesAndColourLinesKeepTheirLayout) {
    // 1024 bi-level pixels pack into 1024 / 8 = 128 bytes a line; the colour page uses line
    // layout, so a block keeps the RGB_LINES type, at 30 x 4 x 3 = 360 bytes.
    scanner.addPage(vftest::RawPage(vftest::MakeTestImage(1024, 8, 1), vftest::RawLayout::Bits, 8));
    scanner.addPage(vftest::RawPage(vftest::MakeTestImage(30, 4, 3), vftest::RawLayout::Lines, 4));
    VSIPImageBlock block;
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::LINEART, block),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::BW_BITS));
    EXPECT_EQ(block.getWidth(), 1024u) << "128 bytes a line";
    EXPECT_EQ(block.getWidthInBytes(), 128u);
    // The last argument is the colour structure; 1 here selects the line layout the page was sent
    // in.
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::RGB, block, 1),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::RGB_LINES));
    EXPECT_EQ(block.getDataSize(), 360u);
}

TEST_F(BlocksOverTcp, CompressedBlocksArriveWhole) {
    const vftest::TestImage picture = vftest::MakeTestImage(320, 96, 3);
    // The 96 lines go as two JPEG blocks of 48 lines and one JBIG block of all 96.
    const vftest::SimulatedPage jpeg = vftest::JpegPage(picture, 48);
    const vftest::SimulatedPage jbig = vftest::JbigPage(picture, 96);
    scanner.addPage(jpeg);
    scanner.addPage(jbig);
    VSIPImageBlock block;
    ASSERT_EQ(readBlock(VSIPCompression::JPEG_LOSSY, VSIPParamImageComposition::RGB, block),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::JPEG_DATA));
    EXPECT_EQ(block.getUncompressedDataType(), uint32_t(T::RGB_TRIPLETS));
    ASSERT_EQ(block.getDataSize(), jpeg[0].data.size());
    EXPECT_EQ(block.getData()[0], 0xFF);
    EXPECT_EQ(block.getData()[1], 0xD8) << "a JPEG stream starts with its start-of-image marker";
    EXPECT_EQ(std::memcmp(block.getData(), jpeg[0].data.data(), jpeg[0].data.size()), 0);
    ASSERT_EQ(readBlock(VSIPCompression::JPEG_LOSSY, VSIPParamImageComposition::RGB, block),
              VSIPRes::SUCCESS);
    EXPECT_TRUE(block.isLastBlock());

    ASSERT_EQ(readBlock(VSIPCompression::JBIG, VSIPParamImageComposition::LINEART, block), VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::JBIG_DATA));
    EXPECT_EQ(block.getUncompressedDataType(), uint32_t(T::BW_BITS));
    ASSERT_EQ(block.getDataSize(), jbig[0].data.size());
    // Bytes 4 to 7 and 8 to 11 of the JBIG stream, read big-endian, carry the image's width and
    // height; they must match the 320 x 96 picture.
    EXPECT_EQ(ReadBE(block.getData(), block.getDataSize(), 4, 4), 320u) << "XD of the bi-level image header";
    EXPECT_EQ(ReadBE(block.getData(), block.getDataSize(), 8, 4), 96u) << "YD";
    EXPECT_TRUE(block.isLastBlock());
}

TEST_F(BlocksOverTcp, EmptyBlockIsReadAndDropped) {
    // A block with data but no lines or width is described as empty; its 16 bytes are still read,
    // so the next READ finds the raw block in step.
    vftest::SimulatedBlock empty;
    empty.data = Bytes(16, 0x55);
    vftest::SimulatedBlock raw;
    raw.data = Bytes(20, 7);
    raw.lines = 1;
    raw.width = 20;
    scanner.addPage({empty, raw});
    VSIPImageBlock block;
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, block),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::NULL_DATA));
    EXPECT_FALSE(block.isLastBlock());
    EXPECT_EQ(scanner.commands(vsip::READ_IMAGE).size(), 1u) << "its 16 bytes were taken";
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, block),
              VSIPRes::SUCCESS);
    EXPECT_EQ(block.getDataType(), uint32_t(T::GRAY_BYTES));
    EXPECT_TRUE(block.isLastBlock());
}

// A description that disagrees with its data: the block refuses it, but the announced bytes are
// still taken off the line, so that the scanner and the host stay in step.
TEST_F(BlocksOverTcp, RefusedDescriptionStillTakesTheBytes) {
    // Three blocks whose descriptions fail in turn: an RGB size that wraps, a grey size too small,
    // and a good one that proves the line is still in step.
    vftest::SimulatedBlock wrapping;  // 3 x 34179 x 41887 wraps to 23 in 32 bits
    wrapping.data = Bytes(64, 1);
    wrapping.lines = 41887;
    wrapping.width = 34179;
    // 10 lines of 10 grey pixels need 100 bytes, more than the 60 that come.
    vftest::SimulatedBlock tooSmall;  // 10 lines of 10 pixels in 60 bytes
    tooSmall.data = Bytes(60, 2);
    tooSmall.lines = 10;
    tooSmall.width = 10;
    vftest::SimulatedBlock good;
    good.data = Bytes(100, 3);
    good.lines = 10;
    good.width = 10;
    scanner.addPage({wrapping, tooSmall, good});

    VSIPImageBlock block;
    EXPECT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::RGB, block),
              VSIPRes::INVALID_PARAMETER);
    EXPECT_FALSE(block.isInited());
    EXPECT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, block),
              VSIPRes::INVALID_PARAMETER);
    EXPECT_TRUE(wasLogged("VSIPImageBlock::init: wrong usage, data size is less than image size"));
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, block),
              VSIPRes::SUCCESS)
        << "the line is still in step";
    // Byte 99 holds the good block's value 3, not a byte of either refused block.
    EXPECT_EQ(block.getData()[99], 3);
    // Each of the three blocks was asked for once, the refused ones included.
    EXPECT_EQ(scanner.commands(vsip::READ_IMAGE).size(), 3u);
}

TEST_F(BlocksOverTcp, BlockShorterThanAnnouncedFailsTheTransfer) {
    vftest::SimulatedBlock block;
    block.data = Bytes(100, 9);
    block.lines = 10;
    block.width = 10;
    // 120 bytes are announced but only 100 are sent, so the read waits out readCmdWaitTimeout for
    // the missing 20.
    block.announcedSize = 120;
    scanner.addPage({block});
    VSIPImageBlock out;
    EXPECT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, out),
              VSIPRes::DEVICE_TIMEOUT);
    EXPECT_TRUE(wasLogged("ERROR: READ IMAGE [DEVICE_TIMEOUT]"));
}

TEST_F(BlocksOverTcp, FailedTransferLeavesNoByteOfTheBlockBefore) {
    // The transfer fills the block's buffer without clearing it first: when it fails, neither
    // the earlier block's bytes nor a part of this one may remain.
    vftest::SimulatedBlock first, second;
    // 200 bytes of 7 fill the buffer first. The second block then announces 120 and sends 100 of
    // 9, so both the old and the partial bytes could show through if they were left in place.
    first.data = Bytes(200, 7);
    first.lines = 10;
    first.width = 20;
    second.data = Bytes(100, 9);
    second.lines = 12;
    second.width = 10;
    second.announcedSize = 120;
    scanner.addPage({first, second});
    VSIPImageBlock out;
    ASSERT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, out),
              VSIPRes::SUCCESS);
    EXPECT_EQ(Bytes(out.getData(), out.getData() + 200), first.data);
    EXPECT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, out),
              VSIPRes::DEVICE_TIMEOUT);
    // The buffer takes the failed block's announced size but must hold only zeros.
    ASSERT_EQ(out.getDataBufferSize(), 120u);
    EXPECT_EQ(Bytes(out.getData(), out.getData() + 120), Bytes(120, 0));
}

// A READ answer whose size is above the block limit, in every form READ accepts: no READ IMAGE
// may follow, whatever the message code.
TEST_F(BlocksOverTcp, NoBlockAboveTheLimitIsAskedFor) {
    // Each form is a READ answer that READ would otherwise accept as announcing a block. The size
    // sits in bytes 4 to 7 and the state word in bytes 12 and 13, as the loop below writes them.
    const struct {
        const char* what;
        uint8_t status, message;
        uint16_t state;
    } forms[] = {
        {"LINK_BLOCK", vsip::GOOD, vsip::LINK_BLOCK, 0},
        {"END_BLOCK", vsip::GOOD, vsip::END_BLOCK, 0},
        {"NO_CODE", vsip::GOOD, vsip::NO_CODE, 0},
        {"STATE ready", vsip::GOOD, vsip::STATE, vsip::READY},
    };
    for (const auto& form : forms) {
        // Each size is above 0x40000000. The log prints it as int32_t, so 0x50000000 reads
        // 1342177280 and 0xFFFFFFFF reads -1.
        for (uint32_t size : {0x40000001u, 0x50000000u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(std::string(form.what) + " " + std::to_string(size));
            Bytes answer(32, 0);
            answer[0] = 0xA8;
            answer[1] = form.status;
            answer[2] = 29;
            answer[3] = form.message;
            for (size_t i = 0; i < 4; ++i) answer[4 + i] = uint8_t(size >> (24 - 8 * i));
            answer[12] = uint8_t(form.state >> 8);
            answer[13] = uint8_t(form.state);
            // The faults and records are reset per case so that one replaced READ and its count of
            // READ_IMAGE commands belong to this case alone.
            scanner.clearFaults();
            scanner.clearRecords();
            scanner.addFault(SimulatedFault::ReplaceAt(vsip::READ, answer));
            VSIPImageBlock block;
            EXPECT_NE(readBlock(VSIPCompression::JBIG, VSIPParamImageComposition::LINEART, block),
                      VSIPRes::SUCCESS);
            EXPECT_EQ(scanner.commands(vsip::READ_IMAGE).size(), 0u);
            EXPECT_TRUE(wasLogged("ERROR: READ wrong Data Block Size (" + std::to_string(int32_t(size)) + ")"));
        }
    }
}

// A scanner that announces a block as large as allowed and then sends little of it: the memory
// taken for the block follows the bytes that came, also when the transfer fails and the block is
// cleared, and when the bytes are only taken off the line.
TEST_F(BlocksOverTcp, BlockMemoryFollowsTheBytesThatArrive) {
    // Each case announces 0x40000000 bytes and sends 5000. Compressed JBIG has no geometry; raw
    // 4096 x 4096 grey needs 16 MiB, which fits the announced size; and 65535 x 65535 grey, about
    // 4.29e9 bytes, is larger than the announced size, so the description is refused and the bytes
    // are only drained.
    const struct {
        const char* what;
        uint32_t compression, composition;
        uint16_t lines, width;
    } cases[] = {
        {"compressed", VSIPCompression::JBIG, VSIPParamImageComposition::LINEART, 0, 0},
        {"raw", VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, 4096, 4096},
        {"refused description, dropped", VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, 65535, 65535},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vftest::SimulatedBlock b;
        b.data = Bytes(5000, 0x5A);
        b.lines = c.lines;
        b.width = c.width;
        b.announcedSize = 0x40000000;
        scanner.addPage({b});
        vftest::PeakMemory memory;
        VSIPImageBlock block;
        EXPECT_NE(readBlock(c.compression, c.composition, block), VSIPRes::SUCCESS);
        EXPECT_EQ(scanner.commands(vsip::READ_IMAGE).size(), 1u);
        // Peak memory is checked only where it can be measured. The bound of 16 MiB is far below
        // the 1 GiB announced, so a buffer sized up front from the announced size would fail it.
        if (memory.resettable()) {
            EXPECT_LT(memory.Growth(), 16u << 20);
        }
        scanner.clearRecords();
        // The failed transfer leaves the connection waiting for bytes that never come, so each
        // case starts on a new connection.
        device.close();
        openDevice();
    }
}

TEST_F(BlocksOverTcp, ImageTransferCutShortByADisconnect) {
    scanner.addPage(vftest::RawPage(vftest::MakeTestImage(100, 10, 1), vftest::RawLayout::Gray, 10));
    scanner.addFault(SimulatedFault::DisconnectAt(vsip::READ_IMAGE));
    VSIPImageBlock out;
    EXPECT_EQ(readBlock(VSIPCompression::NO_COMPRESS, VSIPParamImageComposition::GRAY, out),
              VSIPRes::UNKNOWN_ERROR);
    // The protocol keeps the failure of READ IMAGE as its last result.
    EXPECT_EQ(session.protocol().getResult(), VSIPRes::UNKNOWN_ERROR);
}

TEST_F(BlocksOverTcp, ReadIntoCallersMemory) {
    vftest::SimulatedBlock b;
    b.data = Bytes(20, 4);
    // The last byte differs from the others, so a copy one byte short would not match.
    b.data[19] = 5;
    b.lines = 1;
    b.width = 20;
    scanner.addPage({b});
    VSIPReadResponse answer;
    ASSERT_EQ(session.protocol().read(answer), VSIPRes::SUCCESS);
    Bytes memory(20);
    // This overload writes the bytes into the caller's 20-byte memory instead of an image block;
    // it runs right after READ, with no description step.
    EXPECT_EQ(session.readImageBlock(memory.data(), 20), VSIPRes::SUCCESS);
    EXPECT_EQ(memory, b.data);
}

}  // namespace
