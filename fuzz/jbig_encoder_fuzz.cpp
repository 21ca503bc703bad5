// The JBIG encoder over fuzzer planes: libjbig decodes every stream back to the plane.
extern "C" {
#include <jbig85.h>
}
#include <cstdint>
#include <vector>

#include "vf/rastertovpl/jbig.h"

namespace {
struct Out {
    std::vector<uint8_t> bytes, pixels;
    size_t bpl;
};
void collect(int b, void* d) { static_cast<Out*>(d)->bytes.push_back(static_cast<uint8_t>(b)); }
// Each decoded byte is inverted before it is kept, so the round trip holds only if the encoder
// writes the plane with its bits inverted.
int line_out(const jbg85_dec_state*, unsigned char* start, size_t len, unsigned long, void* file) {
    auto* o = static_cast<Out*>(file);
    for (size_t i = 0; i < len; ++i) o->pixels.push_back(static_cast<uint8_t>(~start[i]));
    return 0;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    // Lines have 1 to 32 bytes, and only whole lines after the first byte are used: size 10 with
    // data[0] 2 gives three lines of three bytes, nine bytes in all, and the last byte is dropped.
    const uint32_t bpl = 1 + data[0] % 32;
    const uint32_t lines = static_cast<uint32_t>((size - 1) / bpl);
    if (lines == 0) return 0;
    const std::vector<uint8_t> plane(data + 1, data + 1 + size_t{bpl} * lines);
    Out o;
    JBIGEncoder e;
    JBIG_InitializeEncoder(&e, bpl * 8, lines, 1, collect, &o, static_cast<int>(lines), 1);
    JBIG_EncodeLines(&e, plane.data(), lines);
    JBIG_FreeEncoder(&e);
    std::vector<uint8_t> linebuf(size_t{bpl} * 3);
    jbg85_dec_state s;
    jbg85_dec_init(&s, linebuf.data(), linebuf.size(), line_out, &o);
    size_t cnt = 0;
    int r = jbg85_dec_in(&s, o.bytes.data(), o.bytes.size(), &cnt);
    // JBG_EAGAIN means the decoder is waiting for more input, so it is told the stream has ended
    // and that result is the one checked.
    if (r == JBG_EAGAIN) r = jbg85_dec_end(&s);
    if (r != JBG_EOK || o.pixels != plane) __builtin_trap();
    return 0;
}
