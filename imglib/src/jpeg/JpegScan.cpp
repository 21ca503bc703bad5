// Decoding of the entropy-coded data of one scan.
//
// What the bits are is defined by the one-bit reader (NextBit): it walks the scan data byte by
// byte, steps over the 0x00 that follows a 0xFF data byte, supplies 0 bits for ever once it stands
// on an EOI marker, and near the end of the data (a byte with fewer than two bytes after it) reads
// that byte over and over. The MCU routines read the same bit sequence from a 64-bit buffer filled
// a word at a time, and at a restart and at the end of the scan work out where the one-bit reader
// would stand, so that the bytes consumed, and so every result, are the same.

#include <cstring>

#include "JpegKernels.h"
#include "vf/ImgLib/CJFIFDecoder.h"

namespace ImgLib {

using Jpeg::Wrap16;
using Jpeg::kZigzag;

namespace {

const int kLookahead = CJFIFDecoder::kLookaheadBits;

// What the buffer is being filled from.
enum Source : uint8_t {
    kData,  // the bytes of the scan
    kEoi,   // an EOI marker: zeros from here on
    kEnd,   // a byte within two bytes of the end: whoever reads it has run out of data
};

struct BitStream {
    const uint8_t* data;
    uint32_t size;
    uint64_t buffer;       // unread bits, most significant first; the bits below them are zero
    int count;             // unread bits in the buffer
    Source source;
    uint32_t next;         // the next byte to load
    uint32_t start;        // where reading began (scan start or restart)
    uint32_t last;         // the last byte loaded
    uint32_t loadedBytes;  // bytes loaded since start
    uint64_t loaded;       // bits loaded since start, counting zeros supplied at EOI or the end
    uint64_t zerosFrom;    // bits loaded when the source stopped being kData
    uint32_t eoi;          // the position of the EOI marker
};

void Start(BitStream& s, uint32_t position) {
    s.buffer = 0;
    s.count = 0;
    s.source = kData;
    s.next = position;
    s.start = position;
    s.last = position;
    s.loadedBytes = 0;
    s.loaded = 0;
    s.zerosFrom = 0;
    s.eoi = 0;
}

// Loads one byte as the one-bit reader takes it.
void LoadByte(BitStream& s) {
    const uint32_t p = s.next;
    const uint8_t* d = s.data;
    if (uint64_t(p) + 1 < s.size && d[p] == 0xFF && d[p + 1] == 0xD9) {
        s.source = kEoi;
        s.eoi = p;
        s.zerosFrom = s.loaded;
        return;
    }
    if (uint64_t(p) + 2 >= s.size) {
        s.source = kEnd;
        s.zerosFrom = s.loaded;
        return;
    }
    s.buffer |= uint64_t(d[p]) << (56 - s.count);
    s.count += 8;
    s.loaded += 8;
    ++s.loadedBytes;
    s.last = p;
    s.next = (d[p] == 0xFF && d[p + 1] == 0x00) ? p + 2 : p + 1;
}

inline uint64_t BigEndian64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline bool HasFF(uint64_t v) {
    const uint64_t x = ~v;  // a 0xFF byte becomes a zero byte
    return ((x - 0x0101010101010101ull) & ~x & 0x8080808080808080ull) != 0;
}

// Tops the buffer up to at least 57 bits.
inline void Fill(BitStream& s) {
    while (s.source == kData && s.count <= 56) {
        // Eight bytes without 0xFF, all more than two bytes from the end: plain data, loaded at once.
        if (uint64_t(s.next) + 10 <= s.size) {
            const uint64_t word = BigEndian64(s.data + s.next);
            if (!HasFF(word)) {
                const int bytes = (64 - s.count) >> 3;
                const int bits = bytes * 8;
                s.buffer |= (word >> s.count) & (~0ull << (64 - s.count - bits));
                s.count += bits;
                s.loaded += uint64_t(bits);
                s.next += uint32_t(bytes);
                s.loadedBytes += uint32_t(bytes);
                s.last = s.next - 1;
                continue;
            }
        }
        LoadByte(s);
    }
    if (s.source != kData) {
        const int bits = (64 - s.count) & ~7;
        s.count += bits;
        s.loaded += uint64_t(bits);
    }
}

inline uint32_t Peek(const BitStream& s, int bits) { return uint32_t(s.buffer >> (64 - bits)); }

inline void Skip(BitStream& s, int bits) {
    s.buffer <<= bits;
    s.count -= bits;
}

// 1 to 16 bits; the buffer must hold them.
inline uint32_t Take(BitStream& s, int bits) {
    const uint32_t v = Peek(s, bits);
    Skip(s, bits);
    return v;
}

// Whether bits were taken from a byte near the end of the data: the scan then cannot be followed
// by a marker inside the data, and the stream fails whatever the rest decodes to.
inline bool RanOut(const BitStream& s) { return s.source == kEnd && s.loaded - uint64_t(s.count) > s.zerosFrom; }

// Where the one-bit reader stands after the bits consumed so far: its byte, and whether its bit
// index is 7 (no bit of that byte taken). False when it ran out of data.
bool Position(const BitStream& s, uint32_t& position, bool& fresh) {
    const uint64_t consumed = s.loaded - uint64_t(s.count);
    if (consumed == 0) {
        position = s.start;
        fresh = true;
        return true;
    }
    if (s.source != kData && consumed > s.zerosFrom) {
        if (s.source == kEnd) return false;
        position = s.eoi;  // the reader stays on the marker with its bit index at 7
        fresh = true;
        return true;
    }
    // The byte of the last bit consumed; the reader moves on only when it needs the next bit.
    uint32_t back = s.loadedBytes - 1 - uint32_t((consumed - 1) >> 3);
    uint32_t p = s.last;
    while (back-- > 0) {
        // Every byte from start on was loaded except a 0x00 after a 0xFF that was.
        p = (p >= s.start + 2 && s.data[p - 2] == 0xFF && s.data[p - 1] == 0x00) ? p - 2 : p - 1;
    }
    position = p;
    fresh = false;
    return true;
}

// After the last MCU of a restart interval: on to the next byte, over the marker, predictors reset.
// A reader that stands on an EOI marker stays there: the data has ended, and the bytes after the
// marker belong to no scan.
bool Restart(BitStream& s) {
    uint32_t position;
    bool fresh;
    if (!Position(s, position, fresh)) return false;
    if (Jpeg::AtEndOfImage(s.data, s.size, position)) return true;
    ++position;
    Jpeg::SkipRestartMarker(s.data, s.size, position);
    Start(s, position);
    return true;
}

// After the last MCU: the bytes consumed, or -1.
int Finish(const BitStream& s) {
    uint32_t position;
    bool fresh;
    if (!Position(s, position, fresh)) return -1;
    if (!fresh) ++position;
    Jpeg::SkipRestartMarker(s.data, s.size, position);
    return int(position);
}

struct HuffmanView {
    const CJFIFDecoder::FastHuffman* fast;
    const int32_t* maxCode;
    const int32_t* minCode;
    const uint16_t* valPtr;
    const uint8_t* values;
};

struct ComponentTables {
    HuffmanView dc;
    HuffmanView ac;
    const uint8_t* quant;
};

// DECODE of T.81 Figure F.16 through the look-ahead table. Needs 16 bits in the buffer; -1 for a
// code longer than 16 bits.
inline int Symbol(BitStream& s, const HuffmanView& h) {
    const uint32_t entry = h.fast->lookup[Peek(s, kLookahead)];
    if (entry != 0) {
        Skip(s, int(entry >> 8));
        return int(entry & 0xFF);
    }
    const uint32_t bits = Peek(s, 16);
    for (int length = kLookahead + 1; length <= 16; ++length) {
        const int32_t code = int32_t(bits >> (16 - length));
        if (code <= h.maxCode[length - 1]) {
            Skip(s, length);
            return h.values[h.valPtr[length - 1] + code - h.minCode[length - 1]];
        }
    }
    return -1;
}

// The DC difference of magnitude category t; needs 16 bits in the buffer. Categories above 16
// (none in an 8-bit image) are read whole, keeping the low 16 bits, all that the 16-bit predictor
// keeps: EXTEND then adds 1 - 2^t, which is 1 modulo 2^16, when the first bit is 0.
inline int32_t DcDifference(BitStream& s, int t) {
    if (t == 0) return 0;
    if (t <= 16) return Jpeg::Extend(Take(s, t), t);
    const uint32_t first = Peek(s, 1);
    uint32_t low = 0;
    for (int left = t; left > 0;) {
        if (s.count < 16) Fill(s);
        const int n = left < 16 ? left : 16;
        low = ((low << n) | Take(s, n)) & 0xFFFF;
        left -= n;
    }
    return int32_t(first ? low : low + 1);
}

// One block, as FDCTMatrix decodes it. False for a corrupt block; ac tells whether any AC
// coefficient was set.
inline bool DecodeBlock(BitStream& s, int16_t* coefficients, int32_t& predictor, const ComponentTables& t,
                        bool& ac) {
    if (s.count < 32) Fill(s);
    const int category = Symbol(s, t.dc);
    if (category < 0) return false;
    const int32_t dc = Wrap16(DcDifference(s, category) + predictor);
    predictor = dc;
    coefficients[0] = Wrap16(int32_t(t.quant[0]) * dc);
    const int32_t* fastAc = t.ac.fast->ac;
    for (int k = 1; k < 64;) {
        if (s.count < 32) Fill(s);
        const int32_t fast = fastAc[Peek(s, kLookahead)];
        if (fast != 0) {
            // Code and coefficient bits both inside the look-ahead.
            k += (fast >> 8) & 15;
            Skip(s, fast & 0xFF);
            if (k > 63) return false;
            coefficients[kZigzag[k]] = Wrap16((fast >> 16) * int32_t(t.quant[k]));
            ++k;
            ac = true;
            continue;
        }
        const int rs = Symbol(s, t.ac);
        if (rs < 0) return false;
        const int size = rs & 15;
        if (size != 0) {
            k += rs >> 4;
            if (k > 63) return false;
            coefficients[kZigzag[k]] = Wrap16(Jpeg::Extend(Take(s, size), size) * int32_t(t.quant[k]));
            ++k;
            ac = true;
        } else if (rs == 0xF0) {
            k += 16;
        } else {
            break;  // end of block
        }
    }
    return true;
}

void FillBlock(uint8_t* out, size_t stride, uint8_t value) {
    for (int y = 0; y < 8; ++y, out += stride) std::memset(out, value, 8);
}

// A colour MCU whose blocks have no AC terms: one colour per luma block (2x2/1x1/1x1: four 8x8
// quarters) or for the whole MCU, the same as the conversion of its samples gives.
template <bool Subsampled>
void FillFlatMcu(const uint8_t* flat, uint8_t* out, size_t stride) {
    const int quarters = Subsampled ? 4 : 1;
    const uint8_t cb = flat[quarters], cr = flat[quarters + 1];
    uint8_t rgb[4][3];
    for (int q = 0; q < quarters; ++q) Jpeg::ConvertPixel(flat[q], cb, cr, rgb[q]);
    for (int half = 0; half < (Subsampled ? 2 : 1); ++half) {
        // One row of the MCU's top or bottom half, then copied down its eight rows.
        uint8_t line[48];
        for (int x = 0; x < (Subsampled ? 16 : 8); ++x) std::memcpy(line + 3 * x, rgb[2 * half + x / 8], 3);
        uint8_t* row = out + size_t(8 * half) * stride;
        for (int y = 0; y < 8; ++y, row += stride) std::memcpy(row, line, Subsampled ? 48 : 24);
    }
}

void CopyRows(const uint8_t* from, size_t fromStride, uint8_t* to, size_t toStride, size_t bytes, uint32_t rows) {
    for (uint32_t y = 0; y < rows; ++y, from += fromStride, to += toStride) std::memcpy(to, from, bytes);
}

}  // namespace

template <uint32_t L, bool R>
int CJFIFDecoder::DecodeScan(const uint8_t* data, uint8_t* output, uint32_t restartInterval) {
    if (!ScanTablesDefined()) return -1;
    const Jpeg::Kernels& kernels = Jpeg::SelectedKernels();
    constexpr int kComponents = L == kGray11 ? 1 : 3;
    constexpr int kBlocks = L == kGray11 ? 1 : (L == kColor221111 ? 6 : 3);
    constexpr uint32_t kMcu = L == kColor221111 ? 16 : 8;
    const uint32_t width = m_width, height = m_height;
    const uint32_t mcusAcross = (width + kMcu - 1) / kMcu, mcusDown = (height + kMcu - 1) / kMcu;
    const size_t stride = size_t(width) * kComponents;

    ComponentTables tables[3];
    for (int c = 0; c < kComponents; ++c) {
        const int dc = m_dcSelector[c], ac = 2 + m_acSelector[c];
        tables[c].dc = HuffmanView{&m_fast[dc], m_maxCode[dc], m_minCode[dc], m_valPtr[dc], m_huffVal[dc]};
        tables[c].ac = HuffmanView{&m_fast[ac], m_maxCode[ac], m_minCode[ac], m_valPtr[ac], m_huffVal[ac]};
        tables[c].quant = m_quantTable[m_quantSelector[c]];
    }

    BitStream s;
    s.data = data;
    s.size = m_scanDataSize;
    Start(s, 0);
    int32_t predictors[3] = {0, 0, 0};
    uint32_t mcusInInterval = 0;
    alignas(32) int16_t coefficients[64] = {};  // kept zero between blocks
    alignas(32) uint8_t samples[static_cast<size_t>(kBlocks) * 64];
    uint8_t flat[static_cast<size_t>(kBlocks)];  // the sample of a block without AC terms
    alignas(32) uint8_t edge[kMcu * kMcu * kComponents];  // an MCU cut by the right or bottom edge

    for (uint32_t my = 0; my < mcusDown; ++my) {
        const uint32_t top = my * kMcu;
        const uint32_t rows = height - top < kMcu ? height - top : kMcu;
        for (uint32_t mx = 0; mx < mcusAcross; ++mx) {
            const uint32_t left = mx * kMcu;
            const uint32_t columns = width - left < kMcu ? width - left : kMcu;
            const bool whole = rows == kMcu && columns == kMcu;
            uint8_t* destination = output + size_t(top) * stride + size_t(left) * kComponents;
            uint8_t* target = whole ? destination : edge;
            const size_t pitch = whole ? stride : size_t(kMcu) * kComponents;
            bool anyAc = false;
            for (int b = 0; b < kBlocks; ++b) {
                const int c = L == kColor221111 ? (b < 4 ? 0 : b - 3) : b;
                bool ac = false;
                if (!DecodeBlock(s, coefficients, predictors[c], tables[c], ac)) return -1;
                if (L == kGray11) {
                    // Grey blocks go straight to their place.
                    if (ac) {
                        kernels.idct(coefficients, target, pitch);
                    } else {
                        FillBlock(target, pitch, Jpeg::DcSample(coefficients[0]));
                    }
                } else if (ac) {
                    // Colour blocks wait for the conversion of the whole MCU.
                    if (!anyAc) {
                        for (int i = 0; i < b; ++i) std::memset(samples + 64 * i, flat[i], 64);
                    }
                    anyAc = true;
                    kernels.idct(coefficients, samples + 64 * b, 8);
                } else {
                    flat[b] = Jpeg::DcSample(coefficients[0]);
                    if (anyAc) std::memset(samples + 64 * b, flat[b], 64);
                }
                if (ac) {
                    std::memset(coefficients, 0, sizeof(coefficients));
                } else {
                    coefficients[0] = 0;
                }
            }
            if (L != kGray11) {
                if (anyAc) {
                    if (L == kColor221111) kernels.colour221111(samples, target, pitch);
                    if (L == kColor111111) kernels.colour111111(samples, target, pitch);
                } else {
                    FillFlatMcu<L == kColor221111>(flat, target, pitch);
                }
            }
            if (!whole) CopyRows(edge, pitch, destination, stride, size_t(columns) * kComponents, rows);
            if (R && ++mcusInInterval == restartInterval) {
                if (!Restart(s)) return -1;
                predictors[0] = predictors[1] = predictors[2] = 0;
                mcusInInterval = 0;
            }
        }
        if (RanOut(s)) return -1;
    }
    return Finish(s);
}

int CJFIFDecoder::MakeGray8MCU11(const uint8_t* data, uint8_t* output, uint32_t restartInterval) {
    return DecodeScan<kGray11, true>(data, output, restartInterval);
}
int CJFIFDecoder::MakeRGB24MCU111111(const uint8_t* data, uint8_t* output, uint32_t restartInterval) {
    return DecodeScan<kColor111111, true>(data, output, restartInterval);
}
int CJFIFDecoder::MakeRGB24MCU221111(const uint8_t* data, uint8_t* output, uint32_t restartInterval) {
    return DecodeScan<kColor221111, true>(data, output, restartInterval);
}
int CJFIFDecoder::MakeGray8MCU11F(const uint8_t* data, uint8_t* output) {
    return DecodeScan<kGray11, false>(data, output, 0);
}
int CJFIFDecoder::MakeRGB24MCU111111F(const uint8_t* data, uint8_t* output) {
    return DecodeScan<kColor111111, false>(data, output, 0);
}
int CJFIFDecoder::MakeRGB24MCU221111F(const uint8_t* data, uint8_t* output) {
    return DecodeScan<kColor221111, false>(data, output, 0);
}

int CJFIFDecoder::DecompressBaseline(const uint8_t* scan, int size, uint8_t* output) {
    if (scan == nullptr || size < 1 || output == nullptr) return -1;
    m_scanDataSize = uint32_t(size);
    int consumed = 0;
    const uint32_t interval = m_restartInterval;
    switch (m_layout) {
        case kGray11:
            consumed = interval ? MakeGray8MCU11(scan, output, interval) : MakeGray8MCU11F(scan, output);
            break;
        case kColor221111:
            consumed = interval ? MakeRGB24MCU221111(scan, output, interval) : MakeRGB24MCU221111F(scan, output);
            break;
        case kColor111111:
            consumed = interval ? MakeRGB24MCU111111(scan, output, interval) : MakeRGB24MCU111111F(scan, output);
            break;
        default:
            break;
    }
    m_scanDataSize = 0;
    return consumed;
}

// The one-bit reader, the definition of the bits that the MCU routines decode.

int CJFIFDecoder::NextBit(const uint8_t* data, uint32_t& position, int& bit) const {
    const uint64_t size = m_scanDataSize;
    if (bit < 0) {
        // Next byte, over the 0x00 stuffed after a 0xFF; near the end the reader stays where it is.
        if (position + 2 < size) position += (data[position] == 0xFF && data[position + 1] == 0x00) ? 2 : 1;
        bit = 7;
    }
    if (position >= size) return 0;  // only a restart step can go past the end; that stream fails anyway
    if (position + 1 < size && data[position] == 0xFF && data[position + 1] == 0xD9) {
        bit = 7;
        return 0;
    }
    return (data[position] >> bit--) & 1;
}

int CJFIFDecoder::Receive(int count, const uint8_t* data, uint32_t& position, int& bit) const {
    int value = 0;
    for (int i = 0; i < count; ++i) value = (value << 1) | NextBit(data, position, bit);
    return value;
}

int CJFIFDecoder::DeHuffmanCode(int tableClass, int identifier, const uint8_t* data, uint32_t& position,
                                int& bit) const {
    if (tableClass < 0 || tableClass > 1 || identifier < 0 || identifier > 1) return -1;
    const int t = 2 * tableClass + identifier;
    if (m_huffVal[t] == nullptr) return -1;
    int32_t code = NextBit(data, position, bit);
    for (int length = 1;; ++length) {
        if (code <= m_maxCode[t][length - 1]) {
            return m_huffVal[t][m_valPtr[t][length - 1] + code - m_minCode[t][length - 1]];
        }
        if (length == 16) return -1;
        code = (code << 1) | NextBit(data, position, bit);
    }
}

int CJFIFDecoder::Extend(int value, int magnitude) {
    if (magnitude <= 0) return 0;
    if (magnitude > 30) return value;  // past what an int holds; the decoder never asks for it
    return value < (1 << (magnitude - 1)) ? value - (1 << magnitude) + 1 : value;
}

void CJFIFDecoder::CheckRST(const uint8_t* data, uint32_t& position) const {
    Jpeg::SkipRestartMarker(data, m_scanDataSize, position);
}

short CJFIFDecoder::FDCTMatrix(short* coefficients, short previousDC, const uint8_t* data, uint32_t& position,
                               int& bit, int component) {
    const int quant = m_quantSelector[component];
    const uint8_t* q = quant <= 1 ? m_quantTable[quant] : nullptr;
    if (q == nullptr) {
        m_corrupt = true;
        return previousDC;
    }
    const int category = DeHuffmanCode(0, m_dcSelector[component], data, position, bit);
    if (category < 0) {
        m_corrupt = true;
        return previousDC;
    }
    int32_t difference;
    if (category <= 16) {
        difference = Extend(Receive(category, data, position, bit), category);
    } else {
        // Only the low 16 bits reach the predictor (see DcDifference).
        const int first = NextBit(data, position, bit);
        uint32_t low = uint32_t(first);
        for (int i = 1; i < category; ++i) low = ((low << 1) | uint32_t(NextBit(data, position, bit))) & 0xFFFF;
        difference = int32_t(first ? low : low + 1);
    }
    const int16_t dc = Wrap16(difference + previousDC);
    coefficients[0] = Wrap16(int32_t(q[0]) * dc);
    for (int k = 1; k < 64;) {
        const int rs = DeHuffmanCode(1, m_acSelector[component], data, position, bit);
        if (rs < 0) {
            m_corrupt = true;
            return dc;
        }
        const int size = rs & 15;
        if (size != 0) {
            k += rs >> 4;
            if (k > 63) {
                m_corrupt = true;
                return dc;
            }
            coefficients[kZigzag[k]] = Wrap16(Extend(Receive(size, data, position, bit), size) * int32_t(q[k]));
            ++k;
        } else if (rs == 0xF0) {
            k += 16;
        } else {
            break;
        }
    }
    return dc;
}

int CJFIFDecoder::IFDCT(const short* coefficients, uint8_t* output) {
    Jpeg::SelectedKernels().idct(coefficients, output, 8);
    return 1;
}

void CJFIFDecoder::YCbCrToRGB(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) { Jpeg::ConvertPixel(y, cb, cr, rgb); }

}  // namespace ImgLib
