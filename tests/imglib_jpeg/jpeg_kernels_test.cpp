// The inverse DCT and the colour conversion: the decoder's results against the arithmetic written
// out with 64-bit integers and true floor division, and the AVX2 kernels against the portable
// ones byte for byte, including coefficient blocks whose sums leave 32 bits (those wrap, in both).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "JpegKernels.h"
#include "vf/ImgLib/CJFIFDecoder.h"

namespace {

using ImgLib::CJFIFDecoder;
namespace Jpeg = ImgLib::Jpeg;

// floor(a / b) for b > 0.
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The inverse DCT with exact products; false when an intermediate value leaves 32 bits (the
// decoder's result is then its own 32-bit arithmetic and not compared here).
bool ExactIdct(const int16_t* in, uint8_t* out) {
    bool fits = true;
    auto check = [&fits](int64_t v) {
        if (v < INT32_MIN || v > INT32_MAX) fits = false;
        return v;
    };
    auto m = [&](int64_t x, int64_t c) { return check(FloorDiv(check(x) * c, 8192)); };
    int64_t ws[64];
    for (int c = 0; c < 8; ++c) {
        int64_t i[8];
        for (int k = 0; k < 8; ++k) i[k] = in[8 * k + c];
        const int64_t e0 = (i[0] + i[4]) * 8192, e1 = (i[0] - i[4]) * 8192;
        const int64_t z2 = 10703 * i[2] + 4433 * i[6], z3 = 4433 * i[2] - 10703 * i[6];
        const int64_t a0 = e0 + z2, a3 = e0 - z2, a1 = e1 + z3, a2 = e1 - z3;
        const int64_t p = 2260 * i[1] - 11363 * i[7], q = 9633 * i[5] - 6436 * i[3];
        const int64_t r = 6436 * i[5] + 9633 * i[3], s = 11363 * i[1] + 2260 * i[7];
        const int64_t u = m(q - p - r + s, 5793), v = m(p - q - r + s, 5793);
        const int64_t col[8] = {a0 + (r + s), a1 + v, a2 + u, a3 + (p + q), a3 - (p + q), a2 - u, a1 - v, a0 - (r + s)};
        for (int k = 0; k < 8; ++k) ws[8 * k + c] = check(col[k]);
    }
    for (int row = 0; row < 8; ++row) {
        const int64_t* x = ws + 8 * row;
        const int64_t e0 = x[0] + x[4], e1 = x[0] - x[4];
        const int64_t z2 = m(x[2], 10703) + m(x[6], 4433), z3 = m(x[2], 4433) - m(x[6], 10703);
        const int64_t b0 = e0 + z2, b3 = e0 - z2, b1 = e1 + z3, b2 = e1 - z3;
        const int64_t p = m(x[1], 2260) - m(x[7], 11363), q = m(x[5], 9633) - m(x[3], 6436);
        const int64_t r = m(x[5], 6436) + m(x[3], 9633), s = m(x[1], 11363) + m(x[7], 2260);
        const int64_t v = m(p - q - r + s, 5793), u = m(q - p - r + s, 5793);
        const int64_t o[8] = {b0 + (r + s), b1 + v, b2 + u, b3 + (p + q), b3 - (p + q), b2 - u, b1 - v, b0 - (r + s)};
        for (int k = 0; k < 8; ++k) {
            const int64_t value = FloorDiv(check(check(o[k]) + 0x808000), 65536);
            out[8 * row + k] = uint8_t(value < 0 ? 0 : (value > 254 ? 255 : value));
        }
    }
    return fits;
}

std::vector<const Jpeg::Kernels*> AllKernels() {
    std::vector<const Jpeg::Kernels*> kernels = {&Jpeg::PortableKernels()};
    if (Jpeg::Avx2Kernels() != nullptr) kernels.push_back(Jpeg::Avx2Kernels());
    return kernels;
}

// Random blocks shaped like real ones (a few low-frequency terms, many zeros) or spread over the
// whole 16-bit range.
void RandomBlock(std::mt19937& random, int16_t* block, bool extreme) {
    std::uniform_int_distribution<int> any(-32768, 32767), small(-1024, 1023), count(0, 63);
    std::fill(block, block + 64, int16_t(0));
    const int n = extreme ? 64 : count(random);
    for (int i = 0; i < n; ++i) {
        const int at = extreme ? i : count(random) % (1 + i % 20);
        block[Jpeg::kZigzag[at]] = int16_t(extreme ? any(random) : small(random));
    }
}

TEST(JpegIdct, DcOnlyBlocks) {
    const struct {
        int16_t dc;
        uint8_t sample;
    } cases[] = {
        {0, 128},      // the level shift alone
        {8, 129},      {-8, 127},     {4, 129},  // dc / 8, rounded half up
        {3, 128},      {1016, 255},   {1020, 255},  // 255.5 rounds down to 255; above is clamped
        {1023, 255},   {-1024, 0},    {-1030, 0},  {32767, 255}, {-32768, 0},
    };
    for (const auto& c : cases) {
        int16_t block[64] = {c.dc};
        uint8_t out[64];
        EXPECT_EQ(CJFIFDecoder::IFDCT(block, out), 1);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(out[i], c.sample) << "dc " << c.dc;
        EXPECT_EQ(Jpeg::DcSample(c.dc), c.sample);
    }
}

TEST(JpegIdct, MatchesExactArithmetic) {
    std::mt19937 random(1234);
    int compared = 0;
    for (int n = 0; n < 20000; ++n) {
        int16_t block[64];
        RandomBlock(random, block, false);
        uint8_t exact[64], ours[64];
        ASSERT_TRUE(ExactIdct(block, exact));
        CJFIFDecoder::IFDCT(block, ours);
        ASSERT_EQ(0, std::memcmp(exact, ours, 64)) << "block " << n;
        ++compared;
    }
    EXPECT_EQ(compared, 20000);
}

TEST(JpegIdct, KernelsAgreeOnEveryInput) {
    // Extreme blocks overflow 32 bits in the row pass; the result is then the 32-bit wrapped
    // arithmetic, the same in every kernel, and never undefined (the sanitizer build checks).
    std::mt19937 random(99);
    const auto kernels = AllKernels();
    for (int n = 0; n < 20000; ++n) {
        int16_t block[64];
        RandomBlock(random, block, n % 2 == 0);
        if (n == 0) std::fill(block, block + 64, int16_t(32767));
        if (n == 2) std::fill(block, block + 64, int16_t(-32768));
        uint8_t first[8 * 20] = {}, other[8 * 20] = {};
        kernels[0]->idct(block, first, 20);  // a stride wider than the block
        uint8_t exact[64];
        if (ExactIdct(block, exact)) {
            for (int y = 0; y < 8; ++y) ASSERT_EQ(0, std::memcmp(exact + 8 * y, first + 20 * y, 8));
        }
        for (size_t k = 1; k < kernels.size(); ++k) {
            kernels[k]->idct(block, other, 20);
            ASSERT_EQ(0, std::memcmp(first, other, sizeof(first))) << "block " << n;
        }
    }
}

TEST(JpegColour, ExactValues) {
    const struct {
        uint8_t y, cb, cr, r, g, b;
    } cases[] = {
        {128, 128, 255, 255, 37, 128},  // red clamped
        {128, 128, 128, 128, 128, 128}, {0, 128, 128, 0, 0, 0}, {255, 128, 128, 255, 255, 255},
        {0, 0, 0, 0, 135, 0},           {255, 255, 255, 255, 121, 255}, {76, 85, 255, 254, 0, 0},
        {150, 44, 21, 0, 255, 1},       {29, 255, 107, 0, 0, 254},
    };
    for (const auto& c : cases) {
        uint8_t rgb[3];
        CJFIFDecoder::YCbCrToRGB(c.y, c.cb, c.cr, rgb);
        EXPECT_EQ(rgb[0], c.r);
        EXPECT_EQ(rgb[1], c.g);
        EXPECT_EQ(rgb[2], c.b);
    }
}

TEST(JpegColour, McuKernelsFollowThePixelFormula) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> byte(0, 255);
    for (const Jpeg::Kernels* kernels : AllKernels()) {
        for (int n = 0; n < 300; ++n) {
            uint8_t blocks[6 * 64];
            for (uint8_t& b : blocks) b = uint8_t(n < 2 ? 255 * n : byte(random));
            // 2x2/1x1/1x1 into a 16x16 MCU inside wider rows.
            const size_t stride = 3 * 20;
            std::vector<uint8_t> out(stride * 16, 0xEE);
            kernels->colour221111(blocks, out.data(), stride);
            for (int y = 0; y < 16; ++y) {
                for (int x = 0; x < 16; ++x) {
                    uint8_t want[3];
                    const int chroma = (y / 2) * 8 + x / 2;
                    CJFIFDecoder::YCbCrToRGB(blocks[((y / 8) * 2 + x / 8) * 64 + (y % 8) * 8 + x % 8],
                                             blocks[4 * 64 + chroma], blocks[5 * 64 + chroma], want);
                    ASSERT_EQ(0, std::memcmp(want, &out[size_t(y) * stride + 3 * size_t(x)], 3))
                        << x << "," << y;
                }
                for (size_t i = 48; i < stride; ++i)
                    ASSERT_EQ(out[size_t(y) * stride + i], 0xEE) << "wrote past the MCU";
            }
            // 1x1/1x1/1x1 into an 8x8 MCU.
            std::fill(out.begin(), out.end(), 0xEE);
            kernels->colour111111(blocks, out.data(), stride);
            for (int y = 0; y < 8; ++y) {
                for (int x = 0; x < 8; ++x) {
                    uint8_t want[3];
                    const int i = y * 8 + x;
                    CJFIFDecoder::YCbCrToRGB(blocks[i], blocks[64 + i], blocks[128 + i], want);
                    ASSERT_EQ(0, std::memcmp(want, &out[size_t(y) * stride + 3 * size_t(x)], 3))
                        << x << "," << y;
                }
                for (size_t i = 24; i < stride; ++i)
                    ASSERT_EQ(out[size_t(y) * stride + i], 0xEE) << "wrote past the MCU";
            }
        }
    }
}

}  // namespace
