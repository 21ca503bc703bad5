#pragma once
// Turns and mirrors of a raster image of 1-bit, 8-bit grey or 24-bit colour pixels, from a source
// buffer into a separate target buffer (the two must not overlap).
//
// Layout: width pixels per line, height lines, lines one after another. 8-bit pixels are one
// byte, 24-bit pixels three bytes moved together in their order; 1-bit lines are (width + 7) / 8
// bytes, pixel x in bit 7 - (x mod 8) of byte x / 8. A 1-bit target pixel is written by changing
// only its own bit, so the padding bits of a target line keep what the target held.
//
// Every operation returns the image's size in bytes: width x height (8-bit), width x height x 3
// (24-bit), (width x height + 7) / 8 (1-bit, the bit count rounded up, without line padding);
// -1 for another depth or a size beyond a long. With a null target, or an empty image, nothing is
// written and the size is still returned.

class CImageTransform {
public:
    CImageTransform() = default;
    virtual ~CImageTransform() = default;

    // Target (x, y) takes source (width - 1 - x, height - 1 - y).
    static long Rotate180(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                          const unsigned char* source, unsigned char* target);
    // Quarter turn clockwise: the target has height pixels per line and width lines; target
    // (x, y) takes source (y, height - 1 - x).
    static long Rotate270(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                          const unsigned char* source, unsigned char* target);
    // Quarter turn counter-clockwise, target geometry as Rotate270; target (x, y) takes source
    // (width - 1 - y, x).
    static long Rotate90(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                         const unsigned char* source, unsigned char* target);
    // Mirror about the vertical axis: target (x, y) takes source (width - 1 - x, y).
    static long VerticalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                             const unsigned char* source, unsigned char* target);
    // Mirror about the horizontal axis: target (x, y) takes source (x, height - 1 - y).
    static long HorizontalFlip(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                               const unsigned char* source, unsigned char* target);
};
