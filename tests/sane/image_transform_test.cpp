// Turns and mirrors of 1-bit, 8-bit and 24-bit images: hand-made cases, a per-pixel reference
// over random images, and the group laws (two half turns, four quarter turns, mirrors twice).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "vf/sane/utils/ImageTransform.h"

namespace {

using Bytes = std::vector<unsigned char>;
using Transform = long (*)(unsigned long, unsigned long, unsigned int, const unsigned char*, unsigned char*);

// A test image: width x height pixels of the given depth, 1-bit lines padded to whole bytes.
struct Image {
    unsigned long width = 0, height = 0;
    unsigned int bits = 8;
    Bytes data;

    // Fields are declared before data, so Stride() already sees width, height and bits when the
    // buffer is sized; the buffer starts zero-filled, which the padding checks and GroupLaws rely
    // on.
    Image(unsigned long w, unsigned long h, unsigned int b) : width(w), height(h), bits(b), data(Stride() * h) {}

    // A 1-bit line rounds up to whole bytes, so width 10 takes 2 bytes and width 8 takes 1; at 24
    // bits, width 5 takes 15 bytes.
    unsigned long Stride() const { return bits == 1 ? (width + 7) / 8 : width * (bits / 8); }

    // A pixel as one number (24-bit: the three bytes, first byte highest).
    uint32_t Get(unsigned long x, unsigned long y) const {
        const unsigned char* line = data.data() + y * Stride();
        // Pixels pack most significant bit first: x = 9 reads byte 1 shifted right by 6, which is
        // the 0x40 bit.
        if (bits == 1) return (uint32_t{line[x / 8]} >> (7 - x % 8)) & 1u;
        if (bits == 8) return line[x];
        return uint32_t{line[3 * x]} << 16 | uint32_t{line[3 * x + 1]} << 8 | line[3 * x + 2];
    }
};

// Every byte is random, including the padding bits of 1-bit lines; the caller's fixed seed makes
// runs repeatable.
Image Random(unsigned long w, unsigned long h, unsigned int bits, std::mt19937& rng) {
    Image image(w, h, bits);
    for (unsigned char& b : image.data) b = static_cast<unsigned char>(rng());
    return image;
}

// Pairs each transform under test with a reference mapping that the per-pixel test checks it
// against.
struct Op {
    const char* name;
    Transform run;
    bool quarter;  // width and height swap
    // The source pixel of target pixel (x, y) of a w x h source.
    std::function<void(unsigned long w, unsigned long h, unsigned long x, unsigned long y, unsigned long& sx,
                       unsigned long& sy)>
        pick;
};

// GroupLaws takes these entries by index, so their order must stay as it is.
const Op kOps[] = {
    {"Rotate180", &CImageTransform::Rotate180, false,
     [](unsigned long w, unsigned long h, unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
         // Target (x, y) reads the source point mirrored in both axes.
         sx = w - 1 - x;
         sy = h - 1 - y;
     }},
    {"VerticalFlip", &CImageTransform::VerticalFlip, false,
     [](unsigned long w, unsigned long, unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
         // Only the column is mirrored: each line keeps its place and is reversed.
         sx = w - 1 - x;
         sy = y;
     }},
    {"HorizontalFlip", &CImageTransform::HorizontalFlip, false,
     [](unsigned long, unsigned long h, unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
         // Only the line is mirrored: whole lines swap and keep their pixel order.
         sx = x;
         sy = h - 1 - y;
     }},
    {"Rotate270", &CImageTransform::Rotate270, true,
     [](unsigned long, unsigned long h, unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
         // The target is h wide. For a 3 x 2 source, target (0, 0) takes source (0, 1) and target
         // (1, 0) takes source (0, 0).
         sx = y;
         sy = h - 1 - x;
     }},
    {"Rotate90", &CImageTransform::Rotate90, true,
     [](unsigned long w, unsigned long, unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
         // The opposite turn: for a 2 x 1 source, target (0, 0) takes source (1, 0).
         sx = w - 1 - y;
         sy = x;
     }},
};

// The 1-bit size counts the image's bits without per-line padding. A 3 x 2 image gives (6 + 7) / 8
// = 1 byte and 11 x 5 gives 7, even where the padded target is larger.
long ExpectedSize(unsigned long w, unsigned long h, unsigned int bits) {
    if (bits == 1) return static_cast<long>((w * h + 7) / 8);
    return static_cast<long>(w * h * (bits / 8));
}

Image Apply(const Op& op, const Image& source) {
    // Quarter turns need a target with width and height swapped; the constructor zero-fills it.
    Image target = op.quarter ? Image(source.height, source.width, source.bits)
                              : Image(source.width, source.height, source.bits);
    // EXPECT rather than ASSERT, so a wrong return value is reported while the caller still checks
    // the pixels.
    EXPECT_EQ(op.run(source.width, source.height, source.bits, source.data.data(), target.data.data()),
              ExpectedSize(source.width, source.height, source.bits));
    return target;
}

TEST(ImageTransform, HandMadeCases) {
    {
        const Bytes src = {1, 2, 3, 4, 5, 6};
        Bytes dst(6);
        // An 8-bit half turn reverses the whole buffer byte by byte.
        EXPECT_EQ(CImageTransform::Rotate180(3, 2, 8, src.data(), dst.data()), 6);
        EXPECT_EQ(dst, (Bytes{6, 5, 4, 3, 2, 1}));
    }
    {
        const Bytes src = {1, 2, 3, 4, 5, 6};
        Bytes dst(6);
        // At 24 bits, whole three-byte pixels swap, but each pixel's bytes keep their order.
        EXPECT_EQ(CImageTransform::Rotate180(2, 1, 24, src.data(), dst.data()), 6);
        EXPECT_EQ(dst, (Bytes{4, 5, 6, 1, 2, 3}));
    }
    {
        // Width 10: pixel 0 goes to pixel 9; the six padding bits of the target keep their value.
        const Bytes src = {0x80, 0x00};
        Bytes dst = {0x00, 0x00};
        // Returns 2 = (10 + 7) / 8. Source pixel 0 lands on target pixel 9, which is byte 1
        // shifted by 6.
        EXPECT_EQ(CImageTransform::Rotate180(10, 1, 1, src.data(), dst.data()), 2);
        EXPECT_EQ(dst, (Bytes{0x00, 0x40}));
        dst = {0xFF, 0x3F};
        CImageTransform::Rotate180(10, 1, 1, src.data(), dst.data());
        // Byte 0 gets source pixels 9 down to 2, all clear. Byte 1 gets pixel 1 (clear) and pixel
        // 0 (set) in its top two bits and keeps the low six bits of 0x3F, giving 0x7F.
        EXPECT_EQ(dst, (Bytes{0x00, 0x7F}));
    }
    {
        const Bytes src = {'A', 'B'};
        Bytes dst(2);
        // The target is 1 wide and 2 high; target (0, y) takes source (y, 0), so the bytes keep
        // their order.
        EXPECT_EQ(CImageTransform::Rotate270(2, 1, 8, src.data(), dst.data()), 2);
        EXPECT_EQ(dst, (Bytes{'A', 'B'}));
        EXPECT_EQ(CImageTransform::Rotate90(2, 1, 8, src.data(), dst.data()), 2);
        EXPECT_EQ(dst, (Bytes{'B', 'A'}));
    }
    {
        const Bytes src = {1, 2, 3};
        Bytes dst(3);
        // A one-line image: mirroring columns reverses it.
        CImageTransform::VerticalFlip(3, 1, 8, src.data(), dst.data());
        EXPECT_EQ(dst, (Bytes{3, 2, 1}));
        const Bytes lines = {1, 2, 3, 4};
        Bytes flipped(4);
        // Two lines of two pixels: the lines swap.
        CImageTransform::HorizontalFlip(2, 2, 8, lines.data(), flipped.data());
        EXPECT_EQ(flipped, (Bytes{3, 4, 1, 2}));
    }
    {
        // A 1-bit quarter turn of a 3 x 2 image: the target is 2 pixels wide (one byte per line)
        // and 3 lines high. Source lines 101 / 011, turned clockwise: 01 / 10 / 11.
        const Bytes src = {0xA0, 0x60};
        Bytes dst(3);
        // Returns 1, the packed size of six bits, though the target occupies three padded one-byte
        // lines.
        EXPECT_EQ(CImageTransform::Rotate270(3, 2, 1, src.data(), dst.data()), 1);
        EXPECT_EQ(dst, (Bytes{0x40, 0x80, 0xC0}));
    }
}

TEST(ImageTransform, DepthsNullTargetAndEmptyImages) {
    const Bytes src(64, 0x5A);
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.name);
        Bytes dst(64, 0x11);
        // Depths other than 1, 8 and 24 return -1.
        EXPECT_EQ(op.run(4, 4, 16, src.data(), dst.data()), -1);
        EXPECT_EQ(op.run(4, 4, 0, src.data(), dst.data()), -1);
        EXPECT_EQ(op.run(4, 4, 32, src.data(), dst.data()), -1);
        // A null target only reports the size: 5 x 3 gives 45 bytes at 24 bits, 15 at 8 bits, and
        // (15 + 7) / 8 = 2 at 1 bit.
        EXPECT_EQ(op.run(5, 3, 24, src.data(), nullptr), 45);
        EXPECT_EQ(op.run(5, 3, 8, src.data(), nullptr), 15);
        EXPECT_EQ(op.run(5, 3, 1, src.data(), nullptr), 2);
        // An empty width or height returns 0.
        EXPECT_EQ(op.run(0, 3, 8, src.data(), dst.data()), 0);
        EXPECT_EQ(op.run(3, 0, 24, src.data(), dst.data()), 0);
        EXPECT_EQ(op.run(0, 3, 1, src.data(), dst.data()), 0);
        // None of the refused or empty calls above wrote to the target.
        EXPECT_EQ(dst, Bytes(64, 0x11));
        // Sizes beyond a long are refused, not wrapped.
        EXPECT_EQ(op.run(~0UL / 2, 4, 24, src.data(), nullptr), -1);
        EXPECT_EQ(op.run(1UL << 62, 1UL << 62, 1, src.data(), nullptr), -1);
    }
}

TEST(ImageTransform, MatchesPerPixelReference) {
    std::mt19937 rng(22);
    // Sizes cover a single pixel, single lines and columns, widths of exactly 8 and 16, and widths
    // that leave 1-bit padding.
    const unsigned long sizes[][2] = {{1, 1}, {1, 5}, {5, 1}, {3, 2}, {7, 3}, {8, 8}, {9, 4}, {13, 11}, {16, 2}, {17, 9}};
    for (unsigned int bits : {1u, 8u, 24u})
        for (const auto& s : sizes) {
            // One random source per depth and size, shared by all five transforms.
            const Image src = Random(s[0], s[1], bits, rng);
            for (const Op& op : kOps) {
                SCOPED_TRACE(::testing::Message() << op.name << " " << s[0] << "x" << s[1] << " bits " << bits);
                const Image dst = Apply(op, src);
                // Loops over the target's dimensions, which are swapped for quarter turns. Get
                // reads only real pixels, so padding bits are not compared here.
                for (unsigned long y = 0; y < dst.height; ++y)
                    for (unsigned long x = 0; x < dst.width; ++x) {
                        unsigned long sx = 0, sy = 0;
                        op.pick(src.width, src.height, x, y, sx, sy);
                        // ASSERT ends the test at the first wrong pixel, so one broken transform
                        // reports one line instead of every pixel.
                        ASSERT_EQ(dst.Get(x, y), src.Get(sx, sy)) << "pixel " << x << "," << y;
                    }
            }
        }
}

TEST(ImageTransform, OneBitPaddingKeepsTargetBits) {
    std::mt19937 rng(7);
    const Image src = Random(11, 5, 1, rng);  // 11 pixels: 5 padding bits per line
    for (const Op& op : kOps) {
        SCOPED_TRACE(op.name);
        for (unsigned fillValue : {0x00u, 0xFFu}) {
            const auto fill = static_cast<unsigned char>(fillValue);
            // The quarter-turn target is 5 wide, leaving 3 padding bits. Prefilling with zeros and
            // then with ones makes a transform that writes its padding fail at least one round.
            Image dst = op.quarter ? Image(5, 11, 1) : Image(11, 5, 1);
            std::fill(dst.data.begin(), dst.data.end(), fill);
            op.run(src.width, src.height, 1, src.data.data(), dst.data.data());
            // For width 11, 3 bits of the last byte are used and the mask is 0xFF >> 3 = 0x1F; for
            // width 5 the mask is 0x07.
            const unsigned long used = dst.width % 8;
            const auto padding = static_cast<unsigned char>(0xFFu >> used);
            // The padding sits in the low bits of each line's last byte and must still hold the
            // fill.
            for (unsigned long y = 0; y < dst.height; ++y)
                EXPECT_EQ(dst.data[y * dst.Stride() + dst.Stride() - 1] & padding, fill & padding) << y;
        }
    }
}

TEST(ImageTransform, GroupLaws) {
    std::mt19937 rng(180);
    // These indices follow the order of kOps.
    const Op& r180 = kOps[0];
    const Op& vflip = kOps[1];
    const Op& hflip = kOps[2];
    const Op& r270 = kOps[3];
    const Op& r90 = kOps[4];
    for (unsigned int bits : {1u, 8u, 24u})
        for (unsigned long w : {1ul, 3ul, 8ul, 12ul, 21ul})
            for (unsigned long h : {1ul, 2ul, 7ul, 16ul}) {
                SCOPED_TRACE(::testing::Message() << w << "x" << h << " bits " << bits);
                // Padding bits of a 1-bit source are not part of the image: clear them so that
                // images compare by their bytes.
                Image src = Random(w, h, bits, rng);
                // Fresh targets start at zero and the transform keeps their padding, so two column
                // mirrors rebuild the same pixels with all padding bits clear.
                if (bits == 1) src = Apply(vflip, Apply(vflip, Image(src)));
                // Comparing data compares every byte, padding included; this holds because each
                // Apply target starts zeroed.
                EXPECT_EQ(Apply(r180, Apply(r180, src)).data, src.data);
                EXPECT_EQ(Apply(vflip, Apply(vflip, src)).data, src.data);
                EXPECT_EQ(Apply(hflip, Apply(hflip, src)).data, src.data);
                // Four quarter turns either way give back the source, with its dimensions swapped
                // twice.
                EXPECT_EQ(Apply(r90, Apply(r90, Apply(r90, Apply(r90, src)))).data, src.data);
                EXPECT_EQ(Apply(r270, Apply(r270, Apply(r270, Apply(r270, src)))).data, src.data);
                // Opposite quarter turns cancel.
                EXPECT_EQ(Apply(r90, Apply(r270, src)).data, src.data);
                // Two quarter turns equal a half turn.
                EXPECT_EQ(Apply(r90, Apply(r90, src)).data, Apply(r180, src).data);
                // Mirroring lines after columns also equals a half turn.
                EXPECT_EQ(Apply(hflip, Apply(vflip, src)).data, Apply(r180, src).data);
            }
}

}  // namespace
