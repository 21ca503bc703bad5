// Each band codec over fuzzer planes: whatever is not given up decodes back to the plane, and no
// coder writes past its output buffer.
#include <cstdint>
#include <cstring>
#include <vector>

#include "VplDecoders.h"
#include "vf/rastertovpl/codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    // Width runs from 1 to 256; for example, bytes 70 and 5 give 1 + 6 + 64 = 71.
    const uint32_t width = 1 + data[0] % 64 + (data[1] % 4) * 64;
    const size_t body = size - 2;
    // Only whole lines are used. With 202 bytes and width 71, the body of 200 gives 2 lines and
    // leaves 58 bytes unused.
    const uint32_t lines = static_cast<uint32_t>(body / width);
    if (lines == 0 || lines > 256) return 0;
    const std::vector<uint8_t> plane(data + 2, data + 2 + size_t{width} * lines);
    std::vector<uint8_t> out(plane.size() * 13 / 10), scratch(plane.size()), back;
    size_t n = compress_mode13(out.data(), out.size(), plane.data(), lines, width, MODE13_INVERT);
    // A count above the plane's size is taken as given up and is not decoded.
    if (n <= plane.size() && (!vpltest::decode_mode13(out.data(), n, width, lines, true, back) || back != plane))
        __builtin_trap();
    n = compress_rle(out.data(), out.size(), plane.data(), lines, width, 0);
    if (n <= plane.size() && (!vpltest::decode_rle(out.data(), n, width, lines, back) || back != plane)) __builtin_trap();
    // Unlike the two calls above, this coder takes width before lines.
    n = compress_mode17(out.data(), out.size(), plane.data(), width, lines, scratch.data(), 50);
    if (n <= plane.size() && (!vpltest::decode_mode17(out.data(), n, width, lines, back) || back != plane))
        __builtin_trap();
    return 0;
}
