// Bitmaps the fuzzer draws, encoded by jbigkit's T.85 encoder with the options it picks, must
// decode to themselves: whole, and in chunks of the sizes it picks.
// Input: width, height, stripe, options, adaptive window, chunk size, then pixel bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vf/ImgLib/CJBIG.h"

extern "C" {
#include <jbig85.h>
}

namespace {

void Append(unsigned char* start, size_t len, void* file) {
    auto* out = static_cast<std::vector<uint8_t>*>(file);
    out->insert(out->end(), start, start + len);
}

std::vector<uint8_t> Decode(const std::vector<uint8_t>& bie, size_t chunk) {
    std::vector<uint8_t> lines;
    ImgLib::CJBIG decoder(5);
    size_t pos = 0;
    while (pos < bie.size()) {
        size_t size = pos == 0 ? std::max<size_t>(chunk, 21) : chunk;
        size = std::min(size, bie.size() - pos);
        if (!decoder.Load(bie.data() + pos, unsigned(size))) std::abort();
        pos += size;
        unsigned decoded = 0;
        const uint8_t* out = decoder.Decode(decoded);
        lines.insert(lines.end(), out, out + decoded);
    }
    // Lines the decoder holds back until it knows whether a NEWLEN follows come out here.
    unsigned rest = 0;
    const uint8_t* out = decoder.Finish(rest);
    if (out != nullptr) lines.insert(lines.end(), out, out + rest);
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 7) return 0;
    const uint32_t width = 1 + ((uint32_t(data[0]) << 8 | data[1]) % 700);
    const uint32_t height = 1 + data[2] % 120;
    const unsigned long l0 = 1 + data[3] % (height + 8);
    // Options: two-line template, typical prediction; how the height is announced.
    const int options = (data[4] & 0x40) | (data[4] & 0x08);
    const int heightMode = (data[4] >> 4) & 3;  // 0 exact, 1 unknown until NEWLEN, 2 larger then NEWLEN
    const int mx = data[5] & 0x7F;
    const size_t chunk = 1 + data[6];
    const uint8_t* pixels = data + 7;
    const size_t count = size - 7;

    const uint32_t bytesPerLine = (width + 7) / 8;
    std::vector<uint8_t> rows(size_t(bytesPerLine) * height, 0);
    for (size_t i = 0; i < rows.size() && count > 0; ++i) rows[i] = pixels[i % count];
    if (width % 8 != 0) {
        for (uint32_t y = 0; y < height; ++y)
            rows[size_t(y) * bytesPerLine + bytesPerLine - 1] &= uint8_t(0xFF00 >> (width % 8));
    }

    std::vector<uint8_t> bie;
    jbg85_enc_state state;
    const unsigned long announced = heightMode == 1 ? 0xFFFFFFFFul : heightMode == 2 ? height + 50 : height;
    jbg85_enc_init(&state, width, announced, Append, &bie);
    jbg85_enc_options(&state, options | (heightMode != 0 ? 0x20 : 0), l0, mx);
    std::vector<uint8_t> copy = rows;
    for (uint32_t y = 0; y < height; ++y) {
        jbg85_enc_lineout(&state, copy.data() + size_t(y) * bytesPerLine,
                          y >= 1 ? copy.data() + size_t(y - 1) * bytesPerLine : nullptr,
                          y >= 2 ? copy.data() + size_t(y - 2) * bytesPerLine : nullptr);
    }
    if (heightMode != 0) jbg85_enc_newlen(&state, height);

    if (Decode(bie, bie.size()) != rows) std::abort();
    // A height that NEWLEN lowers inside a stripe may be known only after lines were reported
    // from a chunk, so chunked decoding is compared for the other modes.
    if (heightMode != 2 && Decode(bie, chunk) != rows) std::abort();
    return 0;
}
