#pragma once
// The image resampler of the scan path: enlarges or reduces raster lines of 1-bit, 8-bit grey or
// 24-bit colour pixels, band by band. A page is handed over as a sequence of Apply calls, the
// first as fsFirst, every later one as fsMiddle, and a closing fsLast (no lines) for the modes
// that hold lines back between bands.
//
// Modes (tagRESAMPLEINFO::mode):
//   0  two-thirds in both directions              ApplyTwoThirds
//   1  power of two in both directions            ApplyExponent
//   2  free factors (target width and height)     ApplyCustom
//   3  power of two horizontally                  ApplyExponentH
//   4  power of two vertically                    ApplyExponentV
//
// Pixel layouts: 8-bit lines one byte per pixel; 24-bit lines three bytes per pixel, each byte
// handled alike; 1-bit lines eight pixels per byte, leftmost pixel in the most significant bit,
// a 1-bit pixel written by changing only its own bit. Output lines follow one another without gaps.
//
// Every Apply returns the bytes of the band's result, 0 when the band produces nothing, or
// kApplyFailed (all bits set) for a missing description, an unknown mode, a depth other than
// 1, 8 or 24, a stage other than fsFirst, fsMiddle or fsLast, or a result whose size does not fit
// in 63 bits. The count always describes the lines actually written: a line that is held back is
// counted by the call that writes it. With a null target nothing is written and the count and
// size are still returned. The target is not checked: the caller sizes it from the factors or
// asks first with a null target.

#include <cstdint>

// Band position of a call. Values other than these three are refused.
enum FilterStage : int {
    fsFirst = 0,   // first band of a page
    fsMiddle = 1,  // any later band
    fsLast = 2,    // flush after the last band; carries no lines
};

// "fsFirst", "fsMiddle", "fsLast", or "BadCast" for any other value.
const char* FilterStageName(FilterStage stage);

// What a resampler does; five 64-bit words.
struct tagRESAMPLEINFO {
    uint64_t mode = 0;          // 0 to 4 (low 32 bits used)
    uint64_t sourceWidth = 0;   // pixels per source line
    uint64_t sourceHeight = 0;  // source lines; mode 2 derives the vertical factor from it
    uint64_t targetWidth = 0;   // mode 2: target pixels per line; modes 1, 3, 4: the power of two
                                // of the factor in the low 32 bits
    uint64_t targetHeight = 0;  // mode 2: target lines (with sourceHeight, the vertical factor)
};

// The size of a produced image.
struct IMAGEtagSIZE {
    uint64_t width = 0;   // pixels per line
    uint64_t height = 0;  // lines
};

class CImageResample {
public:
    static constexpr unsigned long kApplyFailed = ~0UL;

    CImageResample();
    virtual ~CImageResample();
    CImageResample(const CImageResample&) = delete;
    CImageResample& operator=(const CImageResample&) = delete;

    // Copies the description. Mode 2 derives its scales, modes 1, 3 and 4 their factor
    // (2 to the power, taken mod 32). False only for a null description.
    bool Create(const tagRESAMPLEINFO* info);

    // width: pixels per source line; height: source lines in this band (held by source, lines
    // one after another). size, when not null, receives the result's width and height.
    unsigned long Apply(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                        const unsigned char* source, FilterStage stage, unsigned char* target,
                        IMAGEtagSIZE* size);

    unsigned long ApplyTwoThirds(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                 const unsigned char* source, FilterStage stage, unsigned char* target,
                                 IMAGEtagSIZE* size);
    unsigned long ApplyExponent(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                const unsigned char* source, FilterStage stage, unsigned char* target,
                                IMAGEtagSIZE* size);
    unsigned long ApplyCustom(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                              const unsigned char* source, FilterStage stage, unsigned char* target,
                              IMAGEtagSIZE* size);
    unsigned long ApplyExponentH(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                 const unsigned char* source, FilterStage stage, unsigned char* target,
                                 IMAGEtagSIZE* size);
    unsigned long ApplyExponentV(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                 const unsigned char* source, FilterStage stage, unsigned char* target,
                                 IMAGEtagSIZE* size);

    // The first row of an enlarged 8-bit block: target[i] = (a (F - i) + b i) / F for i below
    // the factor F. Returns the last value written (a when nothing is written).
    unsigned char CopyPixels8bpp(unsigned char* target, unsigned char a, unsigned char b) const;
    // Rows 1 to F - 1 of an F x F block whose row 0 is filled, towards the row next (null: none):
    // block[k stride + i] = block[i] (F - k) / F + next[i] k / F. Nothing unless F > 1.
    void CreatePixels8bpp(unsigned char* block, const unsigned char* next, unsigned long stride) const;

    // The factor of modes 1, 3 and 4 (1 until described).
    uint32_t factor() const { return m_factor; }

private:
    unsigned long ApplyTwoThirds256(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                    const unsigned char* source, FilterStage stage, unsigned char* target,
                                    IMAGEtagSIZE* size);
    unsigned long ApplyTwoThirdsRGB(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                    const unsigned char* source, FilterStage stage, unsigned char* target,
                                    IMAGEtagSIZE* size);
    unsigned long ApplyTwoThirdsBW(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                   const unsigned char* source, FilterStage stage, unsigned char* target,
                                   IMAGEtagSIZE* size);
    unsigned long ApplyCustom256(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                 const unsigned char* source, FilterStage stage, unsigned char* target,
                                 IMAGEtagSIZE* size);
    unsigned long ApplyCustomRGB(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                 const unsigned char* source, FilterStage stage, unsigned char* target,
                                 IMAGEtagSIZE* size);
    unsigned long ApplyCustomBW(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                const unsigned char* source, FilterStage stage, unsigned char* target,
                                IMAGEtagSIZE* size);

    // A held-lines buffer of at least bytes (its content is lost when it grows); false when it
    // cannot be had, and nothing is held then.
    bool ReserveHeld(uint64_t bytes);
    // Keeps one line of lineBytes (width pixels) as the only held line.
    bool HoldLine(const unsigned char* line, uint64_t lineBytes, uint64_t width);
    void ReleaseHeld();
    // The result of the vertical enlargement of modes 1 and 4 (see ApplyExponentV).
    unsigned long ApplyVertical(const char* banner, bool horizontal, unsigned long width,
                                unsigned long height, unsigned int bitsPerPixel,
                                const unsigned char* source, FilterStage stage, unsigned char* target,
                                IMAGEtagSIZE* size);
    unsigned long ApplyTwoThirdsDepth(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                      const unsigned char* source, FilterStage stage, unsigned char* target,
                                      IMAGEtagSIZE* size);
    unsigned long ApplyCustomDepth(unsigned long width, unsigned long height, unsigned int bitsPerPixel,
                                   const unsigned char* source, FilterStage stage, unsigned char* target,
                                   IMAGEtagSIZE* size);

    tagRESAMPLEINFO* m_info = nullptr;   // set by Create
    unsigned char* m_held = nullptr;     // lines kept between bands (modes 0, 1, 4)
    uint64_t m_heldWidth = 0;            // pixels per held line
    uint64_t m_heldCount = 0;            // held lines
    uint64_t m_heldCapacity = 0;         // bytes allocated at m_held
    uint32_t m_factor = 1;               // modes 1, 3, 4
    uint32_t m_power = 0;                // m_factor = 2 to this power
    double m_scaleX = 1.0;               // mode 2
    double m_scaleY = 1.0;
    double m_linesProduced = 0.0;        // mode 2: running totals of the page
    double m_linesConsumed = 0.0;
};
