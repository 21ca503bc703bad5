// The scan session's decoding of one compressed block, VSIPImageBlock::Decompress, as a scanner's
// JPEG or JBIG block reaches it: the header may announce any image size. Nothing caps what the
// header declares here; the run's memory is capped instead, so that a block that makes the host
// reserve or fill far more than the decoded-size limit (0x0FFFFFFF bytes) allows is found:
//
//   fuzz_scan_decompress -rss_limit_mb=2048 -malloc_limit_mb=512 corpus/scan_decompress
// (CI takes the per-allocation limit from scan_decompress.options)
//
// A valid block needs at most its decoded image, 256 MiB, in one allocation (the block; the JBIG
// decoder's own lines grow by doubling up to the same size), so 512 MiB per allocation and 2 GiB
// in all leave room for every valid block and none for a reservation of the announced size.
// Blocks of a few bytes may still decode up to 256 MiB of lines on zeros read at a marker: such
// units take minutes under the sanitizers and would stall every run that meets one. So a JBIG
// block whose header announces more than 16 M pixels but no more than the limit lets through is
// skipped: it holds no fault that a smaller one lacks. Beyond the limit every block is still
// decoded, so an announced size that makes the host reserve memory before it refuses the block
// is found.
//
// Input: one option byte (bit 0 JBIG, else JPEG; bits 1-2 the uncompressed type: bi-level, grey
// or colour; bit 3 the last-block flag), then the block's bytes.
// Checks beyond the sanitizers: a decoded block holds exactly the lines of its type, width and
// height, within the size limit; a failure leaves the output block uninitialised.
#include <cstdint>
#include <cstring>

#include "FuzzCheck.h"
#include "QuietLogging.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using T = VSIPImageBlockDataType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool logging = QuietLogging();
    (void)logging;
    if (size < 2 || size > 0xFFFFFFFFu) return 0;
    const uint8_t options = data[0];
    const uint32_t type = (options & 1) ? T::JBIG_DATA : T::JPEG_DATA;
    static const uint32_t kUncompressed[4] = {T::BW_BITS, T::GRAY_BYTES, T::RGB_TRIPLETS, T::GRAY_BYTES};
    const uint32_t uncompressed = kUncompressed[(options >> 1) & 3];
    const bool last = (options & 8) != 0;
    if ((options & 1) && size >= 1 + 12) {
        // The JBIG header: XD at bytes 4-7, YD at 8-11, big-endian.
        const uint8_t* bih = data + 1;
        const uint64_t xd = uint64_t(bih[4]) << 24 | uint64_t(bih[5]) << 16 | uint64_t(bih[6]) << 8 | bih[7];
        const uint64_t yd = uint64_t(bih[8]) << 24 | uint64_t(bih[9]) << 16 | uint64_t(bih[10]) << 8 | bih[11];
        const uint64_t pixels = xd * yd;
        if (pixels > (uint64_t(1) << 24) && pixels <= uint64_t(0x0FFFFFFF) * 8) return 0;
    }

    VSIPImageBlock in, out;
    const uint32_t length = static_cast<uint32_t>(size - 1);
    CHECK(in.init(type, length, 0, 0, last, uncompressed) == VSIPRes::SUCCESS);
    std::memcpy(in.getDataBufferPtr(), data + 1, length);
    const VSIPRes::E result = VSIPImageBlock::Decompress(in, out);
    if (result == VSIPRes::SUCCESS) {
        CHECK(out.isInited());
        CHECK(out.getDataType() == uncompressed);
        CHECK(out.isLastBlock() == last);
        CHECK(out.getWidth() != 0 && out.getHeight() != 0);
        CHECK(uint64_t(out.getDataSize()) == uint64_t(out.getWidthInBytes()) * out.getHeight());
        CHECK(out.getDataSize() <= 0x0FFFFFFFu);
        CHECK(out.getDataBufferSize() >= out.getDataSize());
        volatile uint8_t sink = 0;
        const uint8_t* lines = out.getData();
        for (uint32_t i = 0; i < out.getDataSize(); i += 4096) sink = sink ^ lines[i];
        sink = sink ^ lines[out.getDataSize() - 1];
    } else {
        CHECK(!out.isInited());
    }
    CHECK(in.getDataSize() == length);
    return 0;
}
