// The JPEG decoder on arbitrary blocks, as the scanner SDK calls it: the size estimate, then the
// decoding into a buffer of exactly the estimated size (ASan sees any write past it). Where the
// input has a scan, the fast MCU routines and the one-bit reference decoding must also agree on
// it: the same outcome and, when the scan decodes, the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imglib_jpeg/JpegTestSupport.h"

namespace {

// Outputs beyond these sizes are skipped: they only take time (the decoder writes every pixel of
// the frame, however little data there is), and the reference is slow.
const int kMaxDecode = 1 << 22;
const int kMaxCompare = 1 << 18;

void Compare(JpegTest::ReferenceDecoder& decoder, const uint8_t* data, size_t size, int outputSize) {
    const JpegTest::Bytes input(data, data + size);
    const size_t scan = JpegTest::ScanOffset(input);
    if (scan == 0 || scan >= size) return;
    const int scanSize = int(size - scan);
    std::unique_ptr<uint8_t[]> fast(new uint8_t[size_t(outputSize)]);
    std::unique_ptr<uint8_t[]> reference(new uint8_t[size_t(outputSize)]);
    std::memset(fast.get(), 0x11, size_t(outputSize));
    std::memset(reference.get(), 0x22, size_t(outputSize));
    const int a = JpegTest::Outcome(decoder.DecompressBaseline(data + scan, scanSize, fast.get()), scanSize);
    const int b = JpegTest::Outcome(decoder.ReferenceScan(data + scan, scanSize, reference.get()), scanSize);
    if (a != b) std::abort();
    if (a >= 0 && std::memcmp(fast.get(), reference.get(), size_t(outputSize)) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > (1u << 24)) return 0;
    JpegTest::ReferenceDecoder decoder;
    const int estimate = decoder.Decode(data, int(size), nullptr);
    if (estimate <= 0 || estimate > kMaxDecode) return 0;
    if (uint32_t(estimate) != decoder.GetRawSize()) std::abort();
    std::unique_ptr<uint8_t[]> output(new uint8_t[size_t(estimate)]);
    const int decoded = decoder.Decode(data, int(size), output.get());
    if (decoded != 0 && decoded != estimate) std::abort();
    if (estimate <= kMaxCompare) Compare(decoder, data, size, estimate);
    return 0;
}
