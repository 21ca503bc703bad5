/*
 * Builds deterministic test pictures and turns them into pages of blocks for the simulated
 * scanner. MakeTestImage draws the picture, ToBilevel and Gray reduce it, and RawPage, JpegPage
 * and JbigPage cut it into blocks of linesPerBlock lines in one output form. MakePageFor picks
 * that form from a window's composition and compression. JPEG blocks come from libjpeg-turbo and
 * JBIG blocks from jbigkit, each block encoded as a separate stream.
 */
#include "TestPages.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

extern "C" {
#include <jbig.h>
}

namespace vftest {

// Pixels depend only on position and size, so equal arguments give equal pictures. Strokes are
// 7-pixel column bands every 35 pixels, broken on every fourth 3-line group, plus diagonals where
// (x + y) % 97 is below 3; elsewhere red rises left to right and green top to bottom.
TestImage MakeTestImage(uint32_t width, uint32_t height, uint32_t components) {
    TestImage image;
    image.width = width;
    image.height = height;
    image.components = components;
    image.pixels.resize(static_cast<size_t>(width) * height * components);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &image.pixels[(static_cast<size_t>(y) * width + x) * components];
            const bool stroke = ((x / 7) % 5 == 0 && (y / 3) % 4 != 0) || ((x + y) % 97 < 3);
            // max(1u, ...) keeps a one-pixel-wide or one-line-high image from dividing by zero.
            const uint8_t r = static_cast<uint8_t>(255 * x / std::max(1u, width - 1));
            const uint8_t g = static_cast<uint8_t>(255 * y / std::max(1u, height - 1));
            const uint8_t b = static_cast<uint8_t>((x * 5 + y * 3) & 0xFF);
            if (components == 1) {
                // OR-ing 0x80 keeps the grey background at 128 or more, so ToBilevel marks only
                // the strokes (value 20) dark; colour backgrounds can still fall below the
                // threshold.
                p[0] = stroke ? 20 : static_cast<uint8_t>((r + g + b) / 3 | 0x80);
            } else {
                p[0] = stroke ? 10 : r;
                p[1] = stroke ? 10 : g;
                p[2] = stroke ? 10 : b;
            }
        }
    }
    return image;
}

Bytes ToBilevel(const TestImage& image) {
    // Lines are rounded up to whole bytes: width 10 gives stride 2, and pixel 9 sets 0x40 in the
    // second byte.
    const size_t stride = (image.width + 7) / 8;
    Bytes bits(stride * image.height, 0);
    for (uint32_t y = 0; y < image.height; ++y) {
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(static_cast<size_t>(y) * image.width + x) * image.components];
            unsigned sum = 0;
            for (uint32_t c = 0; c < image.components; ++c) sum += p[c];
            // A pixel is dark when the mean of its samples is below 128.
            if (sum / image.components < 128) bits[y * stride + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
        }
    }
    return bits;
}

namespace {

uint8_t Gray(const TestImage& image, size_t pixel) {
    const uint8_t* p = &image.pixels[pixel * image.components];
    if (image.components == 1) return p[0];
    // Integer luma weights of 30, 59 and 11 percent: (200, 100, 0) gives (6000 + 5900) / 100 =
    // 119.
    return static_cast<uint8_t>((p[0] * 30u + p[1] * 59u + p[2] * 11u) / 100u);
}

}  // namespace

// linesPerBlock must be above zero for the loop to advance; height 300 with 128 lines per block
// gives blocks of 128, 128 and 44 lines.
SimulatedPage RawPage(const TestImage& image, RawLayout layout, uint32_t linesPerBlock) {
    SimulatedPage page;
    const Bytes bits = layout == RawLayout::Bits ? ToBilevel(image) : Bytes();
    const size_t stride = (image.width + 7) / 8;
    for (uint32_t top = 0; top < image.height; top += linesPerBlock) {
        const uint32_t lines = std::min(linesPerBlock, image.height - top);
        SimulatedBlock block;
        block.lines = static_cast<uint16_t>(lines);
        // For bits the width is bytes per line; for the other layouts it is pixels.
        block.width = static_cast<uint16_t>(layout == RawLayout::Bits ? stride : image.width);
        for (uint32_t y = top; y < top + lines; ++y) {
            const size_t row = static_cast<size_t>(y) * image.width;
            switch (layout) {
                case RawLayout::Bits:
                    block.data.insert(block.data.end(), bits.begin() + static_cast<long>(y * stride),
                                      bits.begin() + static_cast<long>((y + 1) * stride));
                    break;
                case RawLayout::Gray:
                    for (uint32_t x = 0; x < image.width; ++x) block.data.push_back(Gray(image, row + x));
                    break;
                case RawLayout::Triplets:
                    for (uint32_t x = 0; x < image.width; ++x)
                        for (uint32_t c = 0; c < 3; ++c)
                            block.data.push_back(image.pixels[(row + x) * image.components + c % image.components]);
                    break;
                case RawLayout::Lines:
                    for (uint32_t c = 0; c < 3; ++c)
                        for (uint32_t x = 0; x < image.width; ++x)
                            block.data.push_back(image.pixels[(row + x) * image.components + c % image.components]);
                    break;
            }
        }
        page.push_back(std::move(block));
    }
    return page;
}

SimulatedPage JpegPage(const TestImage& image, uint32_t linesPerBlock, int quality) {
    SimulatedPage page;
    // One compressor handle serves every block and is destroyed on both the error and the normal
    // path.
    tjhandle handle = tjInitCompress();
    if (handle == nullptr) throw std::runtime_error("tjInitCompress failed");
    const bool gray = image.components == 1;
    for (uint32_t top = 0; top < image.height; top += linesPerBlock) {
        const uint32_t lines = std::min(linesPerBlock, image.height - top);
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        // Points at the block's first line; pitch 0 tells turbojpeg the lines are packed at width
        // times pixel size.
        const unsigned char* source = &image.pixels[static_cast<size_t>(top) * image.width * image.components];
        // With jpeg null and size 0 turbojpeg allocates the output, which is copied into the block
        // and released with tjFree. Grey images use grey sampling, others RGB without chroma
        // subsampling.
        if (tjCompress2(handle, source, static_cast<int>(image.width), 0, static_cast<int>(lines),
                        gray ? TJPF_GRAY : TJPF_RGB, &jpeg, &size, gray ? TJSAMP_GRAY : TJSAMP_444, quality,
                        TJFLAG_ACCURATEDCT) != 0) {
            tjDestroy(handle);
            throw std::runtime_error(tjGetErrorStr());
        }
        SimulatedBlock block;
        block.data.assign(jpeg, jpeg + size);
        tjFree(jpeg);
        page.push_back(std::move(block));
    }
    tjDestroy(handle);
    return page;
}

namespace {
// jbigkit's output callback; the opaque pointer is the Bytes that collects the stream.
void CollectJbig(unsigned char* start, size_t length, void* file) {
    Bytes* out = static_cast<Bytes*>(file);
    out->insert(out->end(), start, start + length);
}
}  // namespace

SimulatedPage JbigPage(const TestImage& image, uint32_t linesPerBlock) {
    SimulatedPage page;
    Bytes bits = ToBilevel(image);
    const size_t stride = (image.width + 7) / 8;
    for (uint32_t top = 0; top < image.height; top += linesPerBlock) {
        const uint32_t lines = std::min(linesPerBlock, image.height - top);
        // Copies the block's lines so the encoder sees a plane of exactly lines rows.
        Bytes plane(bits.begin() + static_cast<long>(top * stride),
                    bits.begin() + static_cast<long>((top + lines) * stride));
        unsigned char* planes[1] = {plane.data()};
        SimulatedBlock block;
        jbg_enc_state state;
        // Output goes through CollectJbig straight into block.data; jbg_enc_out writes the whole
        // stream and jbg_enc_free releases the state.
        jbg_enc_init(&state, image.width, lines, 1, planes, &CollectJbig, &block.data);
        // One layer, sequential stripes of 128 lines, typical prediction: the facsimile profile.
        jbg_enc_options(&state, JBG_ILEAVE | JBG_SMID, JBG_TPBON, 128, 0, 0);
        jbg_enc_out(&state);
        jbg_enc_free(&state);
        page.push_back(std::move(block));
    }
    return page;
}

SimulatedPage MakePageFor(const SimulatedWindow& window, uint32_t linesPerBlock) {
    // Composition 5 gives a three-component picture, 0 and 1 the bilevel raw layout, any other
    // value grey.
    const bool color = window.composition == 5;
    const TestImage image = MakeTestImage(window.widthPixels, window.heightPixels, color ? 3 : 1);
    const bool bilevel = window.composition == 0 || window.composition == 1;
    switch (window.compression) {
        case vsip::JBIG: return JbigPage(image, linesPerBlock);
        case 5:  // lossless JPEG is answered with ordinary JPEG streams
        case vsip::JPEG_LOSSY: return JpegPage(image, linesPerBlock);
        default:
            // Any other compression value sends raw data.
            if (bilevel) return RawPage(image, RawLayout::Bits, linesPerBlock);
            if (!color) return RawPage(image, RawLayout::Gray, linesPerBlock);
            return RawPage(image, window.colorStructure == 0 ? RawLayout::Triplets : RawLayout::Lines, linesPerBlock);
    }
}

}  // namespace vftest
