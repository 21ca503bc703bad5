// The cost of one compressed block through the scan session's decoding (VSIPImageBlock::Decompress),
// for measuring with /usr/bin/time -v what a block of a few bytes makes the host do:
//
//   bench_imglib_block_cost jpeg|jbig FILE
//   bench_imglib_block_cost rescan SCANS WIDTH HEIGHT grey|420 [OUT]
//
// The second form decodes a JPEG block whose every scan is restart intervals ending at EOI
// markers (the test support builds it; with OUT it is also written there). Prints the result and
// the decoded size.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imglib_jpeg/JpegTestSupport.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"

using namespace VelmoraFramework::VSIPSDK;
using T = VSIPImageBlockDataType;

namespace {

bool ReadFile(const char* path, std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path, "rbe");
    if (f == nullptr) return false;
    uint8_t buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return !bytes.empty();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: bench_imglib_block_cost jpeg|jbig FILE\n"
                 "       bench_imglib_block_cost rescan SCANS WIDTH HEIGHT grey|420 [OUT]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string kind = argv[1];
    std::vector<uint8_t> block;
    uint32_t type = T::JPEG_DATA, uncompressed = T::RGB_TRIPLETS;
    if (kind == "rescan") {
        if (argc < 6) return Usage();
        const bool grey = std::strcmp(argv[5], "grey") == 0;
        block = JpegTest::RescanBlock(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), grey);
        uncompressed = grey ? T::GRAY_BYTES : T::RGB_TRIPLETS;
        if (argc > 6) {
            FILE* f = std::fopen(argv[6], "wbe");
            if (f == nullptr || std::fwrite(block.data(), 1, block.size(), f) != block.size()) return 1;
            std::fclose(f);
        }
    } else if (kind == "jpeg" || kind == "jbig") {
        if (!ReadFile(argv[2], block)) return Usage();
        if (kind == "jbig") {
            type = T::JBIG_DATA;
            uncompressed = T::BW_BITS;
        } else {
            // The frame header tells grey from colour: one component or three.
            for (size_t i = 2; i + 10 < block.size(); ++i) {
                if (block[i] == 0xFF && block[i + 1] == 0xC0) {
                    if (block[i + 9] == 1) uncompressed = T::GRAY_BYTES;
                    break;
                }
            }
        }
    } else {
        return Usage();
    }
    VSIPImageBlock in, out;
    if (in.init(type, uint32_t(block.size()), 0, 0, true, uncompressed) != VSIPRes::SUCCESS) return 1;
    std::memcpy(in.getDataBufferPtr(), block.data(), block.size());
    const VSIPRes::E result = VSIPImageBlock::Decompress(in, out);
    std::printf("%zu bytes in: %s, %u bytes out (%u x %u)\n", block.size(), VSIPRes::toString(result),
                out.isInited() ? out.getDataSize() : 0u, out.getWidth(), out.getHeight());
    return 0;
}
