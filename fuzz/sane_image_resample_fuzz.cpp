// The image resampler and transforms over geometries, band cuts and stages from the input.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "FuzzCheck.h"
#include "vf/sane/utils/ImageResample.h"
#include "vf/sane/utils/ImageTransform.h"

namespace {

// Hands out the input bytes one at a time as bounded choices; once the bytes run out, every choice
// is 0.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    // Each choice is one byte modulo bound, so bound must not be 0. For example, byte 200 with
    // bound 64 gives 8. Past the end it returns 0 and does not advance.
    unsigned Next(unsigned bound) { return m_pos < m_size ? m_data[m_pos++] % bound : 0; }
    bool Empty() const { return m_pos >= m_size; }
    // Pixel bytes: the rest of the input, repeated.
    void Fill(std::vector<unsigned char>& bytes) {
        // Copies bytes starting at the current position, wrapping over the whole input, but leaves
        // m_pos unchanged, so later choices reuse these bytes. For example, with size 5 and
        // position 3, bytes[4] comes from index 2.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = m_size != 0 ? m_data[(m_pos + i) % m_size] : 0;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Maps choices 0, 1 and 2 to 1, 8 and 24 bits per pixel.
unsigned Depth(unsigned pick) { return pick == 0 ? 1u : pick == 1 ? 8u : 24u; }

// A 1-bit row is rounded up to whole bytes, so width 9 takes 2 bytes. Other depths take
// width*bits/8, so 10 pixels at 24 bits take 30 bytes.
uint64_t LineBytes(uint64_t width, unsigned bits) { return bits == 1 ? (width + 7) / 8 : width * bits / 8; }

void Transforms(Input& in) {
    using Op = long (*)(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*);
    static const Op ops[] = {&CImageTransform::Rotate180, &CImageTransform::Rotate90, &CImageTransform::Rotate270,
                             &CImageTransform::VerticalFlip, &CImageTransform::HorizontalFlip};
    const unsigned bits = Depth(in.Next(3));
    const unsigned long w = in.Next(40), h = in.Next(40);
    const unsigned which = in.Next(5);
    // Indices 1 and 2 are the quarter turns, which swap the sides. The destination therefore holds
    // w rows that are h pixels wide.
    const bool quarter = which == 1 || which == 2;
    std::vector<unsigned char> src(LineBytes(w, bits) * h);
    in.Fill(src);
    std::vector<unsigned char> dst(quarter ? LineBytes(h, bits) * w : src.size());
    const long size = ops[which](w, h, bits, src.data(), dst.data());
    // The returned size must equal the pixels packed without row padding. For example, a 9x2 image
    // at 1 bit gives (18+7)/8 = 3 bytes, although the source buffer holds 4.
    CHECK(size == static_cast<long>(bits == 1 ? (w * h + 7) / 8 : w * h * bits / 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Input in(data, size);
    // The first byte chooses between the transforms and the resampler.
    if (in.Next(2) == 0) {
        Transforms(in);
        return 0;
    }
    tagRESAMPLEINFO info;
    info.mode = in.Next(6);
    const unsigned bits = Depth(in.Next(3));
    info.sourceWidth = in.Next(64);
    info.sourceHeight = in.Next(16);
    // Only mode 2 gets target widths up to 127; the other modes get widths up to 3.
    info.targetWidth = info.mode == 2 ? in.Next(128) : in.Next(4);
    info.targetHeight = in.Next(64);
    CImageResample resampler;
    resampler.Create(&info);
    for (int band = 0; band < 8 && !in.Empty(); ++band) {
        const auto stage = static_cast<FilterStage>(in.Next(4));
        // Usually the described width; sometimes another.
        const uint64_t width = in.Next(4) == 0 ? in.Next(64) : info.sourceWidth;
        // An fsLast band carries no lines.
        const uint64_t lines = stage == fsLast ? 0 : in.Next(17);
        std::vector<unsigned char> src(LineBytes(width, bits) * lines);
        in.Fill(src);
        IMAGEtagSIZE measured, produced;
        // This call passes no target and yields the byte count that sizes the target for the
        // second call.
        const unsigned long expect = resampler.Apply(width, lines, bits, src.data(), stage, nullptr, &measured);
        if (expect == CImageResample::kApplyFailed) {
            // A failure is accepted only for a mode above 4, a stage past fsLast, or mode 2 with a
            // zero source side.
            CHECK(info.mode > 4 || stage > fsLast || (info.mode == 2 && info.sourceWidth == 0) ||
                  (info.mode == 2 && info.sourceHeight == 0));
            continue;
        }
        std::vector<unsigned char> target(expect);
        const unsigned long got = resampler.Apply(width, lines, bits, src.data(), stage, target.data(), &produced);
        CHECK(got == expect);
        if (got != 0) {
            CHECK(produced.width == measured.width && produced.height == measured.height);
            const uint64_t packed = produced.width * produced.height;
            // Modes 0 and 2 must return rows padded to whole bytes; the other modes must return
            // packed pixels.
            if (info.mode == 2 || info.mode == 0)
                CHECK(got == LineBytes(produced.width, bits) * produced.height);
            else
                CHECK(got == (bits == 1 ? (packed + 7) / 8 : packed * bits / 8));
        }
    }
    return 0;
}
