#pragma once
// The line cutter (category "cutter"): turns the lines of the scanner's image blocks into the
// front end's lines. It takes a block's lines a band at a time, enlarges the band by the software
// factors through a Converter, cuts or pads each line on the right to the requested length and
// hands the result out in portions of any size. Colour comes from the session as red, green, blue,
// as the front end takes it.
//
// How the scan session drives it, per page: free(); per image block: setRealBytesPerLine(block
// bytes per line); while block lines remain: apply(first unconsumed line, lines left), then
// getData() while hasData(). After the page's last block: flush() and drain again while it
// answers true, then pad what the page still owes with getFiller() bytes.

#include <cstdint>
#include <memory>

namespace SANEBackendVMFP {

class Converter;

class Cutter {
public:
    Cutter(unsigned long need_bpl, unsigned long pixelsPerLine, int bit_per_pixel, int scale_x, int scale_y,
           unsigned int filler);
    ~Cutter();

    // Forgets the band and the block line length, for a new page.
    void free();
    // The bytes per line of the image block that follows (a new scaler when it changed).
    void setRealBytesPerLine(unsigned long bpl);
    unsigned long getRealBytePerLine() const;
    // Prepares the next band from count lines of getRealBytePerLine() bytes each at lines (the
    // caller guarantees that many bytes) and returns how many of them it consumed: at least one
    // when count is not 0, so a caller loop always advances. The band's lines may be fewer than
    // the factors promise (a scaler holds lines back); only lines some step wrote are handed out.
    // Lines that need no scaling and no padding are not copied: getData reads them where they
    // are, so they must stay in place until hasData() answers false.
    unsigned long apply(const unsigned char* lines, unsigned long count);
    // The page's block lines are all given: makes the lines a scaler still holds back ready for
    // getData. True when there are such lines; false (and nothing changes) when there are none.
    bool flush();
    bool hasData() const;
    unsigned long getData(unsigned char* target, unsigned long size);
    unsigned char getFiller() const { return m_filler; }
    // The scanner scans at scannedX x scannedY dpi, the front end gets requestedX x requestedY:
    // whole factors hand out every n-th pixel of every n-th line, 3:2 goes through the
    // resampler's two-thirds mode and any other ratio through its free factors; the requested
    // line is then cut as usual. At the page's end the last line is repeated into what the
    // reduction's groups or the resampling still owe, so the page ends on the picture, not on
    // filler. Only without software enlargement, before the page's first block; zeros or equal
    // resolutions change nothing.
    void setResolutions(uint32_t scannedX, uint32_t scannedY, uint32_t requestedX, uint32_t requestedY);
    unsigned long getBufSize() const;

private:
    Cutter(const Cutter&) = delete;
    Cutter& operator=(const Cutter&) = delete;

    // Cuts or pads lines source lines of sourceBpl bytes each to the requested length.
    void cut(const unsigned char* source, uint64_t sourceBpl, unsigned long lines);
    // Hands lines out where they are, each cut to the requested length.
    void point(const unsigned char* lines, uint64_t stride, unsigned long count);
    void emit(unsigned char* scaled, uint64_t scaledBpl, unsigned long lines);
    void convert(const unsigned char* source, unsigned long lines, int stage);
    // Reduces count block lines by the reduction factors and cuts the kept ones.
    void reduce(const unsigned char* lines, unsigned long count);
    // The converter for block lines of bpl bytes, and the pixels it takes of them.
    void makeConverter(uint64_t bpl);
    // Copies count block lines into the converter's source lines, each widened by its last pixel
    // to the converter's width; the first line goes after the pending line when there is one.
    const unsigned char* prepare(const unsigned char* lines, unsigned long count);
    // The last line repeated into the groups a resampling page still owes; true when that gave lines.
    bool padBottom();
    bool flushHeld();
    void clearBand();
    unsigned long bandLines(unsigned long count) const;
    uint64_t scaledBytesPerLine() const;
    unsigned char* sourceRoom(uint64_t bytes);
    unsigned char* scaledRoom(uint64_t bytes);
    unsigned char* bandRoom(uint64_t bytes);

    uint64_t m_applied = 0;  // bytes of the current band ready to hand out
    uint64_t m_offset = 0;   // bytes of the current band already handed out
    uint64_t m_real_bpl = 0;
    uint64_t m_need_bpl;
    int32_t m_scale_x;
    int32_t m_scale_y;
    int32_t m_bit_per_pixel;
    uint64_t m_sourceWidth;    // pixels per block line that the converter works on
    uint64_t m_usedBytes = 0;  // bytes of a block line that reach the output
    bool m_firstBand = true;   // the converter's next band is its first of the page
    bool m_flushed = false;    // the page's held lines were handed out
    uint8_t m_filler;
    std::unique_ptr<Converter> m_converter;
    const unsigned char* m_data = nullptr;  // the band ready to hand out
    bool m_inPlace = false;                 // m_data is the caller's lines, not yet cut
    uint64_t m_stride = 0;                  // bytes from one in-place line to the next
    std::unique_ptr<unsigned char[]> m_band;
    uint64_t m_bandCapacity = 0;
    std::unique_ptr<unsigned char[]> m_scaled;  // the converter's output
    uint64_t m_scaledCapacity = 0;
    std::unique_ptr<unsigned char[]> m_source;  // block lines narrowed for the converter
    uint64_t m_sourceCapacity = 0;
    // Vertical-only scaling needs two lines to start a page: a single first line waits here.
    std::unique_ptr<unsigned char[]> m_pending;
    uint64_t m_pendingCapacity = 0;
    bool m_hasPending = false;
    uint64_t m_reduceX = 1, m_reduceY = 1;
    uint64_t m_lineNo = 0;  // block lines of the page so far, for the vertical reduction
    enum Resampling { kNoResampling, kTwoThirds, kFreeFactors };
    Resampling m_resampling = kNoResampling;
    uint64_t m_outX = 1, m_inX = 1, m_outY = 1, m_inY = 1;  // free factors: out pixels for every in
    uint64_t m_sourceBpl = 0;                     // bytes of a converter source line (m_sourceWidth pixels)
    uint64_t m_usedPixels = 0;                    // pixels of a block line copied into it
    uint64_t m_fedLines = 0;                      // source lines the converter was given this page
    std::unique_ptr<unsigned char[]> m_lastLine;  // the last of them, for padBottom
    uint64_t m_lastLineCapacity = 0;
};

// Its argument rounded up to a multiple of 8.
unsigned long multipleOf8(unsigned long value);

}  // namespace SANEBackendVMFP
