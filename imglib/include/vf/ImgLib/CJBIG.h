#pragma once
// Decoder for the bi-level image entities (BIE) that scanners send as JBIG blocks: the single-plane,
// single-layer, sequential part of JBIG (ITU-T T.82) that the fax profile T.85 uses, with the
// two-line or three-line template, the adaptive template pixel, typical prediction, and a height
// announced later by NEWLEN. A BIE may arrive in several chunks: every Load hands over the next
// one and Decode goes as far as the data allows, resuming where it stopped.
//
// Output: lines of (width + 7) / 8 bytes back to back, leftmost pixel in the most significant bit,
// a set bit is black, the unused low bits of a line's last byte are 0. Failures are return values.

#include <cstdint>

namespace ImgLib {

namespace jbig {
struct SArithRegisters;
}

struct tagIMAGEINFO {
    uint32_t imageSize;    // bytes per line x height; 0xFFFFFFFF while the height is unknown
    uint32_t width;        // XD
    uint32_t height;       // YD; 0xFFFFFFFF until a NEWLEN announces it
    uint8_t bitsPerPixel;  // always 1
};

class CJBIG {
public:
    // growthStep: lines added to the image buffer at a time while the height is unknown.
    explicit CJBIG(unsigned growthStep);
    ~CJBIG();
    CJBIG(const CJBIG&) = delete;
    CJBIG& operator=(const CJBIG&) = delete;

    // Forgets the image and all decoding state; keeps the buffers for the next image.
    void Init();
    // The same, and the next image is decoded into the caller's memory (capacity bytes at lines)
    // instead of the decoder's own buffer, so that it is held once: Decode returns pointers into
    // it. An image whose lines do not fit ends where the memory does. The bytes past the decoded
    // lines are left as they were.
    void Init(uint8_t* lines, uint32_t capacity);
    // Takes the next chunk of the BIE; the first one starts with the 20-byte header. False for a
    // missing chunk, a header this decoder cannot take, an image too large, or no memory.
    bool Load(const uint8_t* data, unsigned size);
    // Reads a whole BIE from a file as the first chunk.
    bool Load(const char* path);
    // False until a header was accepted.
    bool GetImageInfo(tagIMAGEINFO& info) const;
    // Decodes as far as the loaded data allows. Returns the lines this call decoded (inside the
    // decoder's own buffer, which a later call may move) and their byte count in size. A stream
    // that ends early yields fewer bytes than the header announces; the decoder's own buffer past
    // the decoded lines holds zeros. The data ends where the input does, or at ABORT or a marker
    // this decoder does not know; no line is made up for what did not arrive. In front of the
    // markers that may end a stripe's data (SDNORM, SDRST) the stripe's remaining lines decode from
    // zero bytes, which an encoder may leave out.
    uint8_t* Decode(unsigned& size);
    // Tells the decoder that no chunk follows and decodes what the last one left: with a variable
    // height (VLENGTH) the last lines of a chunk may wait for the next chunk to show whether a
    // NEWLEN ends the image sooner. Returns like Decode.
    uint8_t* Finish(unsigned& size);
    // Bytes of the reference lines that the shortcut over white runs examined since construction:
    // the decoding's cost, which must stay in proportion to the lines decoded.
    uint64_t ScannedReferenceBytes() const { return m_scannedReference; }

private:
    bool ProcessMarkerSegments();
    bool CheckNEWLENMarker();
    bool DecodeStripe();
    bool DecodeBy2LineTemplate();
    bool DecodeBy3LineTemplate();
    template <bool kTwoLine>
    bool DecodeLines();
    template <bool kTwoLine, int kAdaptive>
    bool DecodeLinePixels();

    // The arithmetic decoder. Its registers and input cursor travel in a register set that the
    // line decoder keeps in locals while it runs, so that the hot loop works on registers only.
    bool InitDec();
    static bool ByteIn(jbig::SArithRegisters& r);
    static bool RENORMD(jbig::SArithRegisters& r);
    static int ArithDecode(jbig::SArithRegisters& r, uint16_t context);
    static int LPS_EXCHANGE(jbig::SArithRegisters& r, uint16_t context);
    static int MPS_EXCHANGE(jbig::SArithRegisters& r, uint16_t context);
    jbig::SArithRegisters LoadRegisters();
    void StoreRegisters(const jbig::SArithRegisters& r);

    bool StripeComplete() const { return m_linesInStripe >= m_L0; }
    // Lines above the current one that the templates may see: a stripe after SDRST starts as if
    // it were the top of the image.
    uint32_t ReferenceLines() const { return m_stripeAfterReset ? m_linesInStripe : m_linesDone; }
    void Keep(const uint8_t* from, uint32_t count);
    bool GrowImage(uint64_t lines, bool keepContents);
    void FinishLine(const uint8_t* line);
    // The lines above the image, or above a stripe after SDRST: all white.
    const uint8_t* WhiteLine() const { return m_pLine + m_lineCapacity; }
    void DropLinesFrom(uint32_t position);

    // The bi-level image header; XD, YD and L0 are kept in host order in their own fields.
    uint8_t m_header[20];
    uint32_t m_XD;
    uint32_t m_YD;
    uint32_t m_L0;
    uint8_t m_MX;
    uint8_t m_options;

    // The current chunk after the header, preceded by the bytes kept from the chunk before.
    uint8_t* m_pInput;
    uint32_t m_inputSize;
    uint32_t m_inputCapacity;
    uint32_t m_inputPos;

    // Decoded lines in the decoder's own buffer. Everything from the write position on is zero.
    uint8_t* m_pImage;
    uint32_t m_imagePos;
    uint32_t m_reportedPos;     // end of the lines Decode has handed out
    uint32_t m_linesReleased;   // lines no NEWLEN can take back any more
    uint32_t m_imageCapacity;
    // Where the lines of this image go: the decoder's own buffer, or the caller's memory.
    uint8_t* m_pLines;
    uint32_t m_linesCapacity;
    bool m_callerLines;
    uint32_t m_bytesPerLine;
    uint32_t m_linesAllocated;

    // The line being decoded; it enters the image buffer only once complete. A white line of the
    // same capacity follows it.
    uint8_t* m_pLine;
    uint32_t m_lineCapacity;

    bool m_firstChunk;
    bool m_lastChunk;  // Finish was called: no more chunks come
    bool m_ended;      // ABORT inside stripe data or an unknown marker: no more lines come
    uint32_t m_growthStep;

    uint32_t m_yAT;
    int8_t m_txInUse;
    int8_t m_txAnnounced;
    uint32_t m_pixelsDone;
    uint32_t m_linesInStripe;
    uint32_t m_linesDone;
    bool m_inLine;  // the line's typical-prediction bit is decoded, its pixels are under way
    uint32_t m_lineBits;
    uint32_t m_lineAbove;
    uint32_t m_twoLinesAbove;
    bool m_LTP;
    bool m_startDecoder;
    bool m_stripeAfterReset;

    uint8_t m_kept[32];  // a cut marker segment, or the look-ahead for a NEWLEN
    uint8_t m_keptCount;
    uint8_t m_startupRead;

    uint32_t m_C;
    uint32_t m_A;
    uint8_t m_CT;
    uint32_t m_states[1024];  // per context: Qe in bits 16-31, the state byte in bits 0-7
    bool m_resetContexts;
    uint64_t m_scannedReference;
};

}  // namespace ImgLib
