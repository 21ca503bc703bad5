/*
 * Mirrors and rotates raw images of 1, 8 or 24 bits per pixel from a source buffer into a separate
 * target buffer. Each public operation first sizes the image through ImageBytes and returns that
 * size, or -1. With a null target or an empty image it stops there, so a null target works as a
 * size query. 1-bit images are packed most significant bit first, with each line padded to whole
 * bytes; 8- and 24-bit lines have no padding. Pixel-by-pixel work goes through MovePixels, driven
 * by a lambda that maps each target position to its source position; Rotate180 and HorizontalFlip
 * copy bytes or whole lines where the layout allows.
 */
#include "vf/sane/utils/ImageTransform.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// Bytes per 1-bit line, rounded up: a width of 10 needs 2 bytes.
inline unsigned long Stride1(unsigned long width) { return width / 8 + (width % 8 != 0 ? 1 : 0); }

// The image size the operations return, or -1 for an unknown depth or a size beyond a long.
long ImageBytes(unsigned long width, unsigned long height, unsigned int bitsPerPixel) {
    unsigned long pixels = 0;
    // If width times height does not fit an unsigned long, the size is reported as -1.
    if (__builtin_mul_overflow(width, height, &pixels)) return -1;
    unsigned long bytes = 0;
    switch (bitsPerPixel) {
        case 1:
            bytes = pixels / 8 + (pixels % 8 != 0 ? 1 : 0);
            break;
        case 8:
            bytes = pixels;
            break;
        case 24:
            if (__builtin_mul_overflow(pixels, 3UL, &bytes)) return -1;
            break;
        default:
            return -1;
    }
    // The result must fit a long so that -1 stays free as the error value.
    if (bytes > static_cast<unsigned long>(LONG_MAX)) return -1;
    // 1-bit lines are padded to whole bytes, so the buffers can exceed the returned size: both
    // the source's and a quarter turn's target must stay addressable.
    if (bitsPerPixel == 1) {
        const unsigned long limit = static_cast<unsigned long>(LONG_MAX);
        // For 10 x 3 at 1 bit, the returned size is 4 bytes (30 bits). The source takes 3 lines of
        // Stride1(10)=2 bytes, and the turned target takes 10 lines of Stride1(3)=1 byte. Both
        // products are checked by division so the check itself cannot overflow.
        if (width != 0 && height > limit / Stride1(width)) return -1;
        if (height != 0 && width > limit / Stride1(height)) return -1;
    }
    return static_cast<long>(bytes);
}

inline bool GetBit(const unsigned char* image, unsigned long stride, unsigned long x, unsigned long y) {
    // Pixel x of a line lives in byte x/8, most significant bit first: x=0 uses mask 0x80, and x=9
    // uses byte 1 with mask 0x40.
    return (image[y * stride + x / 8] & (0x80u >> (x % 8))) != 0;
}

inline void SetBit(unsigned char* image, unsigned long stride, unsigned long x, unsigned long y, bool on) {
    unsigned char& byte = image[y * stride + x / 8];
    const auto mask = static_cast<unsigned char>(0x80u >> (x % 8));
    // Only this pixel's bit changes; the other bits of the byte, padding included, keep whatever
    // the target held.
    byte = on ? static_cast<unsigned char>(byte | mask) : static_cast<unsigned char>(byte & ~mask);
}

inline unsigned char ReverseBits(unsigned char b) {
    // Swaps nibbles, then bit pairs, then single bits, so 0x01 becomes 0x80 and 0xC0 becomes 0x03.
    unsigned v = b;
    v = (v & 0xF0u) >> 4 | (v & 0x0Fu) << 4;
    v = (v & 0xCCu) >> 2 | (v & 0x33u) << 2;
    v = (v & 0xAAu) >> 1 | (v & 0x55u) << 1;
    return static_cast<unsigned char>(v);
}

// Moves every pixel of a width x height source to the target position pick gives it: pick(x, y)
// of the target names the source pixel. Target lines have targetWidth pixels.
template <typename Pick>
void MovePixels(unsigned long targetWidth, unsigned long targetHeight, unsigned long sourceWidth,
                unsigned int bitsPerPixel, const unsigned char* source, unsigned char* target, Pick pick) {
    if (bitsPerPixel == 1) {
        // The two strides are computed separately because a quarter turn swaps the line length
        // between source and target.
        const unsigned long sourceStride = Stride1(sourceWidth);
        const unsigned long targetStride = Stride1(targetWidth);
        for (unsigned long y = 0; y < targetHeight; ++y)
            for (unsigned long x = 0; x < targetWidth; ++x) {
                unsigned long sx = 0, sy = 0;
                pick(x, y, sx, sy);
                SetBit(target, targetStride, x, y, GetBit(source, sourceStride, sx, sy));
            }
        return;
    }
    const unsigned long bytes = bitsPerPixel / 8;
    for (unsigned long y = 0; y < targetHeight; ++y) {
        // Target lines are packed at targetWidth * bytes and source lines at sourceWidth * bytes.
        // Each pixel is copied whole, so the channel order of a 24-bit pixel is kept.
        unsigned char* out = target + y * targetWidth * bytes;
        for (unsigned long x = 0; x < targetWidth; ++x, out += bytes) {
            unsigned long sx = 0, sy = 0;
            pick(x, y, sx, sy);
            std::memcpy(out, source + (sy * sourceWidth + sx) * bytes, bytes);
        }
    }
}

}  // namespace

long CImageTransform::Rotate180(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                const unsigned char* source, unsigned char* target) {
    const long size = ImageBytes(width, height, bitsPerPixel);
    // Returns before reading or writing either buffer when the size is invalid, the target is null
    // or there are no lines.
    if (size < 0 || target == nullptr || height == 0) return size;
    const unsigned long pixels = width * height;
    switch (bitsPerPixel) {
        case 8:
            std::reverse_copy(source, source + pixels, target);
            break;
        case 24: {
            // Walks the source backwards one pixel at a time but copies each pixel's three bytes
            // in order, so a line of pixels ABC becomes CBA with every pixel's channels unchanged.
            const unsigned char* in = source + pixels * 3;
            for (unsigned long i = 0; i < pixels; ++i, target += 3) {
                in -= 3;
                target[0] = in[0];
                target[1] = in[1];
                target[2] = in[2];
            }
            break;
        }
        default:
            if (width % 8 == 0) {
                // Lines without padding: the whole image is one bit string, reversed bytewise.
                const unsigned char* in = source + pixels / 8;
                // For 16 x 2, the 4 bytes are taken last first and each is bit-reversed, which
                // puts the last pixel first.
                for (unsigned long i = 0; i < pixels / 8; ++i) target[i] = ReverseBits(*--in);
                break;
            }
            MovePixels(width, height, width, 1, source, target,
                       [width, height](unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
                           // Both coordinates are mirrored, so target (0,0) takes source (width-1,
                           // height-1).
                           sx = width - 1 - x;
                           sy = height - 1 - y;
                       });
            break;
    }
    return size;
}

long CImageTransform::VerticalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                   const unsigned char* source, unsigned char* target) {
    const long size = ImageBytes(width, height, bitsPerPixel);
    if (size < 0 || target == nullptr || height == 0) return size;
    MovePixels(width, height, width, bitsPerPixel, source, target,
               [width](unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
                   // Mirrors each line left to right and keeps the line order: for width 4, target
                   // x=0 takes source x=3.
                   sx = width - 1 - x;
                   sy = y;
               });
    return size;
}

long CImageTransform::HorizontalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                     const unsigned char* source, unsigned char* target) {
    const long size = ImageBytes(width, height, bitsPerPixel);
    if (size < 0 || target == nullptr || height == 0) return size;
    if (bitsPerPixel == 1) {
        // Reverses the order of the lines bit by bit and leaves each line's pixel order unchanged.
        MovePixels(width, height, width, 1, source, target,
                   [height](unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
                       sx = x;
                       sy = height - 1 - y;
                   });
        return size;
    }
    // Byte-depth lines carry no padding, so each whole line is copied, with line y landing on line
    // height-1-y.
    const unsigned long line = width * (bitsPerPixel / 8);
    for (unsigned long y = 0; y < height; ++y)
        std::memcpy(target + (height - 1 - y) * line, source + y * line, line);
    return size;
}

long CImageTransform::Rotate270(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                const unsigned char* source, unsigned char* target) {
    const long size = ImageBytes(width, height, bitsPerPixel);
    if (size < 0 || target == nullptr || (bitsPerPixel == 1 ? width : height) == 0) return size;
    // The target is height pixels wide and width lines high. For a 3 x 2 source, target (0,0)
    // takes source (0,1), the bottom-left corner.
    MovePixels(height, width, width, bitsPerPixel, source, target,
               [height](unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
                   sx = y;
                   sy = height - 1 - x;
               });
    return size;
}

long CImageTransform::Rotate90(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                               const unsigned char* source, unsigned char* target) {
    const long size = ImageBytes(width, height, bitsPerPixel);
    if (size < 0 || target == nullptr || (bitsPerPixel == 1 ? width : height) == 0) return size;
    // Same target shape as Rotate270, turned the other way: for a 3 x 2 source, target (0,0) takes
    // source (2,0), the top-right corner.
    MovePixels(height, width, width, bitsPerPixel, source, target,
               [width](unsigned long x, unsigned long y, unsigned long& sx, unsigned long& sy) {
                   sx = width - 1 - y;
                   sy = x;
               });
    return size;
}
