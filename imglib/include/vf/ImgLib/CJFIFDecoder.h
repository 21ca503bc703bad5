#pragma once
// Decoder for the JPEG blocks a scanner sends: baseline sequential JPEG, Huffman coded, 8-bit
// samples, one interleaved scan, in three layouts only (grey 1x1; colour 2x2/1x1/1x1; colour
// 1x1/1x1/1x1). It decodes with its own 13-bit integer inverse DCT and fixed-point colour
// conversion straight into the caller's buffer: grey bytes, or R, G, B triplets, lines without gaps.
// A failure is a result of 0; nothing is logged.
//
// Use: Decode with a null output to learn the size (and width and height), then Decode again with a
// buffer of at least that size. The decoder keeps pointers into the input between the two calls.
//
// The scan is decoded by the Make* routines with a look-ahead Huffman decoder that reads the
// entropy-coded data a word at a time. NextBit, Receive, DeHuffmanCode, CheckRST and FDCTMatrix
// are the same decoding done one bit at a time, kept as the plain statement of what the fast
// routines must produce (the tests and the fuzz target hold the two against each other).

#include <cstdint>

namespace ImgLib {

class CJFIFDecoder {
public:
    CJFIFDecoder();
    virtual ~CJFIFDecoder();
    CJFIFDecoder(const CJFIFDecoder&) = delete;
    CJFIFDecoder& operator=(const CJFIFDecoder&) = delete;

    // Forgets everything: frame, tables, layout. Always 1.
    int InitDecompression();

    uint32_t GetRawSize() const { return m_rawSize; }
    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    uint8_t GetBitCount() const { return m_bitCount; }

    // data + 2 when the data starts with the start-of-image marker, else null.
    const uint8_t* ValidateJFIF(const uint8_t* data, int size) const;

    // The entry point: with a null output the size estimate, else the decoding into output, which
    // must hold at least the estimated size. Returns the decoded size, 0 on any failure.
    int Decode(const uint8_t* data, int size, uint8_t* output);

    // Frame analysis of the data after the start-of-image marker: the decoded size, or 0.
    uint32_t EstimatesDecodedSize(const uint8_t* data, int size);

    // Marker walk and decoding of the data after the start-of-image marker: the decoded size, or 0.
    // The frame is decoded at most once: its one scan holds every component, and a scan after it
    // makes the stream fail. The EOI marker ends the image; a scan whose data reaches it reads
    // zeros there, restart intervals included, and ends at it.
    int DecodeJFIF(const uint8_t* data, int size, uint8_t* output);

    // Segment parsers; length counts the whole segment from its marker. The table parsers return
    // the number of tables defined, or -1 for a table no baseline decoder may use (the stream
    // stops); ParseSOSMarker returns 1 for an accepted scan header, 0 for one it does not take,
    // -1 for table selectors above 1.
    int ParseDQTMarker(const uint8_t* segment, int length);
    int ParseDHTMarker(const uint8_t* segment, int length);
    int ParseSOSMarker(const uint8_t* segment, int length);
    int ParseDRIMarker(const uint8_t* segment, int length);

    // Decodes the one scan whose entropy-coded data starts at scan and runs to the end of the
    // input (size bytes). Returns the bytes consumed, or -1 when the stream must stop: a corrupt
    // code, a table the scan uses but the stream never defined, or data that ends inside the scan.
    int DecompressBaseline(const uint8_t* scan, int size, uint8_t* output);

    // One bit at a time over the scan data (the scan data size is set while a scan is decoded).
    int NextBit(const uint8_t* data, uint32_t& position, int& bit) const;
    int Receive(int count, const uint8_t* data, uint32_t& position, int& bit) const;
    // The symbol, or -1 for a code longer than 16 bits.
    int DeHuffmanCode(int tableClass, int identifier, const uint8_t* data, uint32_t& position,
                      int& bit) const;
    static int Extend(int value, int magnitude);
    void CheckRST(const uint8_t* data, uint32_t& position) const;
    // Decodes and dequantises one block into coefficients (natural order, zeroed by the caller);
    // returns the component's new DC predictor. A corrupt block sets m_corrupt.
    short FDCTMatrix(short* coefficients, short previousDC, const uint8_t* data, uint32_t& position,
                     int& bit, int component);

    // Inverse DCT of one block into 64 samples, row by row. Always 1.
    static int IFDCT(const short* coefficients, uint8_t* output);
    // One pixel of the colour layouts: Y, Cb, Cr to R, G, B.
    static void YCbCrToRGB(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb);

    // The whole scan of one layout, with a restart interval or (F) without; bytes consumed or -1.
    int MakeGray8MCU11(const uint8_t* data, uint8_t* output, uint32_t restartInterval);
    int MakeRGB24MCU111111(const uint8_t* data, uint8_t* output, uint32_t restartInterval);
    int MakeRGB24MCU221111(const uint8_t* data, uint8_t* output, uint32_t restartInterval);
    int MakeGray8MCU11F(const uint8_t* data, uint8_t* output);
    int MakeRGB24MCU111111F(const uint8_t* data, uint8_t* output);
    int MakeRGB24MCU221111F(const uint8_t* data, uint8_t* output);

    // Look-ahead of the fast Huffman decoder.
    static constexpr int kLookaheadBits = 9;
    struct FastHuffman {
        // For each 9-bit prefix: (code length << 8) | symbol, or 0 when the code is longer.
        uint16_t lookup[1 << kLookaheadBits];
        // AC tables: (coefficient << 16) | (run << 8) | bits of code and coefficient, when both fit
        // the prefix and the coefficient is not 0; else 0.
        int32_t ac[1 << kLookaheadBits];
    };

protected:
    enum Layout : uint32_t { kNone = 0, kGray11 = 1, kColor221111 = 2, kColor111111 = 3 };

    // Whether the scan's components have the tables they select.
    bool ScanTablesDefined() const;
    // The MCU loop of one layout, with (R) or without restart intervals.
    template <uint32_t L, bool R>
    int DecodeScan(const uint8_t* data, uint8_t* output, uint32_t restartInterval);
    // Fills the fast decoding table of Huffman table t from its code tables.
    void BuildFastHuffman(int t);

    uint8_t m_frameHeader[19];  // SOF0 segment from its marker to the last table selector
    uint32_t m_layout;
    uint8_t m_quantSelector[3];
    uint8_t m_dcSelector[3];
    uint8_t m_acSelector[3];
    uint16_t m_restartInterval;
    const uint8_t* m_quantTable[2];  // 64 values in zig-zag order, inside the input
    // Huffman tables, index 2 x class + identifier; arrays by code length 1..16.
    uint16_t m_valPtr[4][16];
    int32_t m_minCode[4][16];
    int32_t m_maxCode[4][16];  // -1 for a length without codes
    const uint8_t* m_huffVal[4];  // the table's values, inside the input; null while undefined
    uint32_t m_scanDataSize;
    uint32_t m_rawSize;
    uint32_t m_width;
    uint32_t m_height;
    uint8_t m_bitCount;

    bool m_corrupt;  // set by FDCTMatrix for a code or run no table allows
    FastHuffman m_fast[4];
};

}  // namespace ImgLib
