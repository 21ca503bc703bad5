// Marker walk, frame analysis and table parsing of the JPEG decoder. Every read is checked against
// the end of the input first: the input is a block straight from the scanner.

#include "vf/ImgLib/CJFIFDecoder.h"

#include <cstring>

#include "JpegKernels.h"

namespace ImgLib {

namespace {

// Second byte of a marker, the one after 0xFF; kRST0 to kRST7 bound the restart markers, the only
// ones here that carry no length field.
enum Marker : uint8_t {
    kSOF0 = 0xC0,
    kDHT = 0xC4,
    kRST0 = 0xD0,
    kRST7 = 0xD7,
    kSOI = 0xD8,
    kEOI = 0xD9,
    kSOS = 0xDA,
    kDQT = 0xDB,
    kDRI = 0xDD,
};

// A forged frame of 65535 x 65535 with three components needs about 12.9 billion bytes, far above
// this limit.
const uint32_t kMaxDecodedSize = 0x7FFFFFFF;  // Decode reports the size as an int

// Reads the most significant byte first, as segment lengths and frame dimensions are stored: bytes
// 0x01 0x2C give 300. The caller must already have checked that both bytes lie inside the input.
inline uint32_t BigEndian16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }

}  // namespace

// Starting from kNone makes the first Decode run the frame analysis itself.
CJFIFDecoder::CJFIFDecoder() { InitDecompression(); }

CJFIFDecoder::~CJFIFDecoder() {}

// Clears every frame and table member; m_layout == kNone marks that no supported frame has been
// accepted yet.
int CJFIFDecoder::InitDecompression() {
    std::memset(m_frameHeader, 0, sizeof(m_frameHeader));
    m_layout = kNone;
    std::memset(m_quantSelector, 0, sizeof(m_quantSelector));
    std::memset(m_dcSelector, 0, sizeof(m_dcSelector));
    std::memset(m_acSelector, 0, sizeof(m_acSelector));
    m_restartInterval = 0;
    m_quantTable[0] = m_quantTable[1] = nullptr;
    std::memset(m_valPtr, 0, sizeof(m_valPtr));
    std::memset(m_minCode, 0, sizeof(m_minCode));
    std::memset(m_maxCode, 0, sizeof(m_maxCode));
    for (auto& values : m_huffVal) values = nullptr;
    m_scanDataSize = 0;
    m_rawSize = 0;
    m_width = 0;
    m_height = 0;
    m_bitCount = 0;
    m_corrupt = false;
    std::memset(m_fast, 0, sizeof(m_fast));
    return 1;
}

// Only the two SOI bytes are checked; the returned pointer is where the marker walks begin.
const uint8_t* CJFIFDecoder::ValidateJFIF(const uint8_t* data, int size) const {
    if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != kSOI) return nullptr;
    return data + 2;
}

// With a null output only the decoded size is returned; with an output the stream is walked twice,
// once for the frame and once to decode. Every failure returns 0.
int CJFIFDecoder::Decode(const uint8_t* data, int size, uint8_t* output) {
    if (data == nullptr || size < 1) return 0;
    const uint8_t* body = ValidateJFIF(data, size);
    if (body == nullptr) return 0;
    const int bodySize = size - 2;
    if (output == nullptr) return int(EstimatesDecodedSize(body, bodySize));
    // A layout kept from an earlier call is reused; DecodeJFIF then refuses any SOF0 that differs
    // byte for byte from the stored header.
    if (m_layout == kNone) EstimatesDecodedSize(body, bodySize);
    if (m_layout == kNone || m_rawSize == 0) return 0;
    return DecodeJFIF(body, bodySize, output);
}

// Walks the segments by their length fields up to the first SOF0 this decoder supports, and stores
// its size, layout, quantisation selectors and header bytes. Returns width x height x components,
// or 0 when the walk runs out, hits a byte other than 0xFF where a marker should start, or finds
// no such frame.
uint32_t CJFIFDecoder::EstimatesDecodedSize(const uint8_t* data, int size) {
    InitDecompression();
    if (data == nullptr || size < 1 || data[0] != 0xFF) return 0;
    const uint64_t end = uint64_t(size);
    uint64_t pos = 0;
    for (;;) {
        // The marker pair and the two-byte length field must all be inside the input.
        if (pos + 4 > end) return 0;
        const uint8_t marker = data[pos + 1];
        // The length field excludes the marker pair, so a gray SOF0 whose field holds 11 gives 13.
        const uint64_t length = BigEndian16(data + pos + 2) + 2;
        if (marker == kSOF0) {
            const uint8_t* s = data + pos;
            // Frame fields: precision at 4, height at 5-6, width at 7-8, component count at 9.
            if (pos + 10 > end) return 0;
            const uint32_t precision = s[4], components = s[9];
            m_height = BigEndian16(s + 5);
            m_width = BigEndian16(s + 7);
            // Gives 8 for one 8-bit component and 24 for three; ParseSOSMarker accepts a scan only
            // for these values.
            m_bitCount = uint8_t(components * precision);
            // 640 x 480 x 3 gives 921600 bytes; the 64-bit product cannot overflow with 16-bit
            // dimensions.
            const uint64_t raw = uint64_t(m_width) * m_height * components;
            if (raw > kMaxDecodedSize) {
                // A forged frame: the caller could not even be told its size.
                m_rawSize = 0;
                return 0;
            }
            m_rawSize = uint32_t(raw);
            // Each component takes three bytes from offset 10: identifier, sampling factors,
            // quantisation selector. Only 1x1 sampling is taken for gray.
            if (length == 13 && components == 1) {
                if (pos + 13 > end) return 0;
                if (s[11] == 0x11) {
                    m_layout = kGray11;
                    m_quantSelector[0] = s[12];
                    std::memcpy(m_frameHeader, s, 13);
                    return m_rawSize;
                }
            } else if (length == 19 && components == 3) {
                if (pos + 19 > end) return 0;
                // Chroma must be 1x1 and luma either 1x1 or 2x2, so a luma byte of 0x22 selects
                // kColor221111.
                if (s[14] == 0x11 && s[17] == 0x11 && (s[11] == 0x11 || s[11] == 0x22)) {
                    m_layout = s[11] == 0x11 ? kColor111111 : kColor221111;
                    for (int c = 0; c < 3; ++c) m_quantSelector[c] = s[12 + 3 * c];
                    std::memcpy(m_frameHeader, s, 19);
                    return m_rawSize;
                }
            }
            // Any other frame: a later SOF0 may still be one we take.
        }
        pos += length;
        if (pos >= end || data[pos] != 0xFF) return 0;
    }
}

// Collects quantisation tables, Huffman tables and the restart interval, decodes the first
// supported scan, and reports the size only on reaching EOI after that scan.
int CJFIFDecoder::DecodeJFIF(const uint8_t* data, int size, uint8_t* output) {
    if (data == nullptr || size < 1 || data[0] != 0xFF) return 0;
    // Only what this stream defines counts: no table or interval is left over from a stream
    // decoded before.
    m_quantTable[0] = m_quantTable[1] = nullptr;
    // These pointers lead into the input they were parsed from, so the input must stay alive while
    // decoding.
    for (auto& values : m_huffVal) values = nullptr;
    std::memset(m_dcSelector, 0, sizeof(m_dcSelector));
    std::memset(m_acSelector, 0, sizeof(m_acSelector));
    m_restartInterval = 0;

    const uint64_t end = uint64_t(size);
    // The stored header is 13 bytes for gray and 19 for colour, as accepted by
    // EstimatesDecodedSize.
    const uint64_t frameLength = m_layout == kGray11 ? 13 : 19;
    bool frameMatched = false, scanAccepted = false, scanDecoded = false;
    int quantTables = 0, huffmanTables = 0;
    uint64_t pos = 0;
    for (;;) {
        if (pos + 2 > end) return 0;
        const uint8_t marker = data[pos + 1];
        if (marker == kEOI) return scanDecoded ? int(m_rawSize) : 0;
        uint64_t length = 2;
        if (marker < kRST0 || marker > kRST7) {
            if (pos + 4 > end) return 0;
            length = BigEndian16(data + pos + 2) + 2;
        }
        const uint8_t* segment = data + pos;
        // A segment running past the end is not parsed; the position then moves past the end, and
        // the check below returns 0.
        if (pos + length <= end) {
            switch (marker) {
                case kSOF0:
                    // A later SOF0 that does not match sets this back to false.
                    frameMatched = m_layout != kNone && length == frameLength &&
                                   std::memcmp(segment, m_frameHeader, size_t(length)) == 0;
                    break;
                case kDHT: {
                    const int defined = ParseDHTMarker(segment, int(length));
                    if (defined < 0) return 0;
                    huffmanTables += defined;
                    break;
                }
                case kDQT: {
                    const int defined = ParseDQTMarker(segment, int(length));
                    if (defined < 0) return 0;
                    quantTables += defined;
                    break;
                }
                case kDRI:
                    // A segment too short to hold the interval leaves the walk at its length field,
                    // which fails; only its interval must not be read past the end.
                    if (pos + 6 > end) return 0;
                    ParseDRIMarker(segment, int(length));
                    break;
                case kSOS: {
                    // Every scan this decoder takes holds all the frame's components, so a scan
                    // after a decoded one could only decode them again: a baseline frame has one
                    // scan per component. The stream is refused, as other baseline decoders do.
                    if (scanDecoded) return 0;
                    const int accepted = ParseSOSMarker(segment, int(length));
                    if (accepted < 0) return 0;
                    // 0 means the component count does not match the frame; the scan header is
                    // skipped and its data is not decoded.
                    scanAccepted = accepted == 1;
                    const uint64_t scanStart = pos + length;
                    // The table counts only show that some table was defined, and at least three
                    // bytes must follow the scan header.
                    if (frameMatched && quantTables > 0 && scanAccepted && huffmanTables > 0 &&
                        end - scanStart >= 3) {
                        const int consumed = DecompressBaseline(data + scanStart, int(end - scanStart), output);
                        if (consumed < 0) return 0;
                        // Adding the entropy-coded bytes moves the walk to the marker that ends
                        // the scan.
                        length += uint64_t(consumed);
                        scanDecoded = true;
                    }
                    break;
                }
                default:
                    break;  // APPn, COM, DNL, other frames...: skipped by their length
            }
        }
        pos += length;
        if (pos >= end || data[pos] != 0xFF) return 0;
    }
}

// 69 bytes = marker pair, length field, one byte Pq/Tq and 64 values; 134 holds two such tables.
// Other sizes are skipped and not counted. Tables stay in the input, and a later one with the same
// identifier replaces the pointer.
int CJFIFDecoder::ParseDQTMarker(const uint8_t* segment, int length) {
    int tables;
    if (length == 69) {
        tables = 1;
    } else if (length == 134) {
        tables = 2;
    } else {
        return 0;  // only one or two tables of 8-bit values
    }
    const uint8_t* p = segment + 4;
    for (int i = 0; i < tables; ++i, p += 65) {
        // The whole byte selects: 16-bit precision or an identifier above 1 has no table here.
        if (p[0] > 1) return -1;
        m_quantTable[p[0]] = p + 1;
    }
    return tables;
}

// One segment may hold several tables, each a class/identifier byte, 16 code counts and their
// values. Returns the number defined, 0 when the segment holds none, -1 when it is malformed.
int CJFIFDecoder::ParseDHTMarker(const uint8_t* segment, int length) {
    if (length < 5) return 0;
    const uint8_t* p = segment + 4;
    const uint8_t* const end = segment + length;
    int tables = 0;
    while (p < end) {
        // 17 = class/identifier byte plus the 16 counts.
        if (end - p < 17) return -1;
        const int tableClass = p[0] >> 4, identifier = p[0] & 0x0F;
        if (tableClass > 1 || identifier > 1) return -1;
        const uint8_t* counts = p + 1;
        int total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        const uint8_t* values = p + 17;
        if (total > 256 || total > end - values) return -1;

        // Code generation of T.81 Annex C and the decoder tables of F.2.2.3.
        const int t = 2 * tableClass + identifier;
        int32_t code = 0;
        int index = 0;
        // With counts 0, 1, 5: length 1 gets maxCode -1, length 2 gets code 00 (minCode 0, valPtr
        // 0), length 3 gets codes 010 to 110 (minCode 2, valPtr 1). An unused length keeps its old
        // valPtr and minCode, and BuildFastHuffman skips it before reading them.
        for (int i = 0; i < 16; ++i) {
            if (counts[i] == 0) {
                m_maxCode[t][i] = -1;
            } else {
                m_valPtr[t][i] = uint16_t(index);
                m_minCode[t][i] = code;
                code += counts[i];
                index += counts[i];
                m_maxCode[t][i] = code - 1;
            }
            code <<= 1;
        }
        m_huffVal[t] = values;
        BuildFastHuffman(t);
        ++tables;
        p = values + total;
    }
    return tables;
}

// For each kLookaheadBits-bit prefix, lookup holds (code length << 8) | symbol of the shortest
// code it starts with, or 0 when none fits. For AC codes whose magnitude bits also fit, ac holds
// the coefficient in bits 16-31, the run in bits 8-15 and the total bits in 0-7.
void CJFIFDecoder::BuildFastHuffman(int t) {
    FastHuffman& fast = m_fast[t];
    const bool ac = t >= 2;
    for (uint32_t prefix = 0; prefix < (1u << kLookaheadBits); ++prefix) {
        fast.lookup[prefix] = 0;
        fast.ac[prefix] = 0;
        // DECODE (T.81 Figure F.16) on the prefix's bits, as far as they go.
        int32_t code = 0;
        for (int length = 1; length <= kLookaheadBits; ++length) {
            code = (code << 1) | int32_t((prefix >> (kLookaheadBits - length)) & 1);
            if (code > m_maxCode[t][length - 1]) continue;
            const uint8_t symbol = m_huffVal[t][m_valPtr[t][length - 1] + code - m_minCode[t][length - 1]];
            fast.lookup[prefix] = uint16_t((length << 8) | symbol);
            const int size = symbol & 15, run = symbol >> 4;
            // Size 0 symbols, end of block and runs of sixteen zeros, get no ac entry. Run 1 and
            // size 2 after a 3-bit code pack as run 1 and 5 bits.
            if (ac && size != 0 && length + size <= kLookaheadBits) {
                const uint32_t bits = (prefix >> (kLookaheadBits - length - size)) & ((1u << size) - 1);
                const int32_t coefficient = Jpeg::Extend(bits, size);
                // Shifting through uint32_t keeps a negative coefficient's low 16 bits in the
                // upper half.
                fast.ac[prefix] = int32_t((uint32_t(coefficient) << 16) | uint32_t(run << 8) | uint32_t(length + size));
            }
            break;
        }
    }
}

// Ls = 6 + 2 x components must agree with the frame's bit count. It is tested first, so segment[4]
// is read only when the segment holds it. Selectors are stored by position in the scan. Returns 0
// for other layouts and -1 for a selector above 1.
int CJFIFDecoder::ParseSOSMarker(const uint8_t* segment, int length) {
    // The length field Ls: 6 + 2 x components.
    const uint32_t ls = uint32_t(length) - 2;
    int components;
    if (ls == 8 && segment[4] == 1 && m_bitCount == 8) {
        components = 1;
    } else if (ls == 12 && segment[4] == 3 && m_bitCount == 24) {
        components = 3;
    } else {
        return 0;
    }
    for (int c = 0; c < components; ++c) {
        const uint8_t selectors = segment[6 + 2 * c];
        if ((selectors >> 4) > 1 || (selectors & 0x0F) > 1) return -1;
        m_dcSelector[c] = selectors >> 4;
        m_acSelector[c] = selectors & 0x0F;
    }
    return 1;
}

// Bytes 4-5 hold the interval; the caller has checked that they lie inside the input.
int CJFIFDecoder::ParseDRIMarker(const uint8_t* segment, int /*length*/) {
    m_restartInterval = uint16_t(BigEndian16(segment + 4));
    return 1;
}

// Checks that every component's quantisation, DC and AC tables are defined, indexing AC tables at
// 2 + selector as ParseDHTMarker stores them.
bool CJFIFDecoder::ScanTablesDefined() const {
    const int components = m_layout == kGray11 ? 1 : 3;
    if (m_layout == kNone) return false;
    for (int c = 0; c < components; ++c) {
        if (m_quantSelector[c] > 1 || m_quantTable[m_quantSelector[c]] == nullptr) return false;
        if (m_dcSelector[c] > 1 || m_huffVal[m_dcSelector[c]] == nullptr) return false;
        if (m_acSelector[c] > 1 || m_huffVal[2 + m_acSelector[c]] == nullptr) return false;
    }
    return true;
}

}  // namespace ImgLib
