// JBIG encoder (ITU-T T.82, lowest resolution layer, sequential) and the VPL packet writer.

#include "vf/rastertovpl/jbig.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/page_context.h"
#include "vf/rastertovpl/vplcommon.h"

#define FILTER_SOURCE "jbigcmpr"

namespace {

// T.82 probability estimation: LSZ, next state after the more probable symbol, next state after
// the less probable one (bit 7: the more probable symbol switches).
struct qm_row {
    uint16_t lsz;
    uint8_t nmps;
    uint8_t nlps;
};
const qm_row k_qm[113] = {
{0x5a1d, 1, 129}, {0x2586, 2, 14}, {0x1114, 3, 16}, {0x080b, 4, 18},
{0x03d8, 5, 20}, {0x01da, 6, 23}, {0x00e5, 7, 25}, {0x006f, 8, 28},
{0x0036, 9, 30}, {0x001a, 10, 33}, {0x000d, 11, 35}, {0x0006, 12, 9},
{0x0003, 13, 10}, {0x0001, 13, 12}, {0x5a7f, 15, 143}, {0x3f25, 16, 36},
{0x2cf2, 17, 38}, {0x207c, 18, 39}, {0x17b9, 19, 40}, {0x1182, 20, 42},
{0x0cef, 21, 43}, {0x09a1, 22, 45}, {0x072f, 23, 46}, {0x055c, 24, 48},
{0x0406, 25, 49}, {0x0303, 26, 51}, {0x0240, 27, 52}, {0x01b1, 28, 54},
{0x0144, 29, 56}, {0x00f5, 30, 57}, {0x00b7, 31, 59}, {0x008a, 32, 60},
{0x0068, 33, 62}, {0x004e, 34, 63}, {0x003b, 35, 32}, {0x002c, 9, 33},
{0x5ae1, 37, 165}, {0x484c, 38, 64}, {0x3a0d, 39, 65}, {0x2ef1, 40, 67},
{0x261f, 41, 68}, {0x1f33, 42, 69}, {0x19a8, 43, 70}, {0x1518, 44, 72},
{0x1177, 45, 73}, {0x0e74, 46, 74}, {0x0bfb, 47, 75}, {0x09f8, 48, 77},
{0x0861, 49, 78}, {0x0706, 50, 79}, {0x05cd, 51, 48}, {0x04de, 52, 50},
{0x040f, 53, 50}, {0x0363, 54, 51}, {0x02d4, 55, 52}, {0x025c, 56, 53},
{0x01f8, 57, 54}, {0x01a4, 58, 55}, {0x0160, 59, 56}, {0x0125, 60, 57},
{0x00f6, 61, 58}, {0x00cb, 62, 59}, {0x00ab, 63, 61}, {0x008f, 32, 61},
{0x5b12, 65, 193}, {0x4d04, 66, 80}, {0x412c, 67, 81}, {0x37d8, 68, 82},
{0x2fe8, 69, 83}, {0x293c, 70, 84}, {0x2379, 71, 86}, {0x1edf, 72, 87},
{0x1aa9, 73, 87}, {0x174e, 74, 72}, {0x1424, 75, 72}, {0x119c, 76, 74},
{0x0f6b, 77, 74}, {0x0d51, 78, 75}, {0x0bb6, 79, 77}, {0x0a40, 48, 77},
{0x5832, 81, 208}, {0x4d1c, 82, 88}, {0x438e, 83, 89}, {0x3bdd, 84, 90},
{0x34ee, 85, 91}, {0x2eae, 86, 92}, {0x299a, 87, 93}, {0x2516, 71, 86},
{0x5570, 89, 216}, {0x4ca9, 90, 95}, {0x44d9, 91, 96}, {0x3e22, 92, 97},
{0x3824, 93, 99}, {0x32b4, 94, 99}, {0x2e17, 86, 93}, {0x56a8, 96, 223},
{0x4f46, 97, 101}, {0x47e5, 98, 102}, {0x41cf, 99, 103}, {0x3c3d, 100, 104},
{0x375e, 93, 99}, {0x5231, 102, 105}, {0x4c0f, 103, 106}, {0x4639, 104, 107},
{0x415e, 99, 103}, {0x5627, 106, 233}, {0x50e7, 107, 108}, {0x4b85, 103, 109},
{0x5597, 109, 110}, {0x504f, 107, 111}, {0x5a10, 111, 238}, {0x5522, 109, 112},
{0x59eb, 111, 240}, };

constexpr int ESC = 0xFF;
constexpr int STUFF = 0x00;
constexpr int SDNORM = 0x02;
// Context of the pseudo-pixel SLNTP with the two-line template.
constexpr int TPB2CX = 0x195;

bool g_bih_written = false;

inline void put(ArithEncoderState* s, int byte) { s->byte_out(byte, s->data); }

void arith_reset(ArithEncoderState* s) {
    s->C = 0;
    s->A = 0x10000;
    s->SC = 0;
    s->CT = 11;
    s->BUFFER = -1;
}

inline void renormalise(ArithEncoderState* s) {
    do {
        s->A <<= 1;
        s->C <<= 1;
        if (--s->CT == 0) {
            const uint32_t temp = s->C >> 19;
            if (temp > 0xFF) {
                // A carry reaches the held-back byte and turns the stacked 0xFF bytes into 0x00.
                if (s->BUFFER >= 0) {
                    put(s, s->BUFFER + 1);
                    if (s->BUFFER + 1 == ESC) put(s, STUFF);
                }
                for (; s->SC != 0; --s->SC) put(s, 0x00);
                s->BUFFER = static_cast<int>(temp & 0xFF);
            } else if (temp == 0xFF) {
                ++s->SC;
            } else {
                if (s->BUFFER >= 0) put(s, s->BUFFER);
                for (; s->SC != 0; --s->SC) {
                    put(s, 0xFF);
                    put(s, STUFF);
                }
                s->BUFFER = static_cast<int>(temp);
            }
            s->C &= 0x7FFFF;
            s->CT = 8;
        }
    } while (s->A < 0x8000);
}

// Codes one symbol whose LSZ A has already lost, in every case but the more probable symbol that
// leaves A normalised (which needs nothing more).
inline void arith_finish(ArithEncoderState* s, uint8_t& st, const qm_row& row, int pix) {
    const uint32_t lsz = row.lsz;
    if (pix != (st >> 7)) {
        if (s->A >= lsz) {
            s->C += s->A;
            s->A = lsz;
        }
        st = static_cast<uint8_t>((st & 0x80) ^ row.nlps);
    } else {
        if (s->A < lsz) {
            s->C += s->A;
            s->A = lsz;
        }
        st = static_cast<uint8_t>((st & 0x80) | row.nmps);
    }
    renormalise(s);
}

inline void arith_encode(ArithEncoderState* s, int cx, int pix) {
    uint8_t& st = s->st[cx];
    const qm_row& row = k_qm[st & 0x7F];
    s->A -= row.lsz;
    if (pix == (st >> 7) && s->A >= 0x8000) return;
    arith_finish(s, st, row, pix);
}

void arith_flush(ArithEncoderState* s) {
    // The value in the final interval with the most trailing zero bits.
    uint32_t temp = (s->A - 1 + s->C) & 0xFFFF0000u;
    s->C = temp < s->C ? temp + 0x8000 : temp;
    s->C <<= s->CT;
    if (s->C & 0xF8000000u) {
        if (s->BUFFER >= 0) {
            put(s, s->BUFFER + 1);
            if (s->BUFFER + 1 == ESC) put(s, STUFF);
        }
        // Zero bytes only when something that is not zero follows them.
        if (s->C & 0x7FFF800u)
            for (; s->SC != 0; --s->SC) put(s, 0x00);
    } else {
        if (s->BUFFER >= 0) put(s, s->BUFFER);
        for (; s->SC != 0; --s->SC) {
            put(s, 0xFF);
            put(s, STUFF);
        }
    }
    if (s->C & 0x7FFF800u) {
        const int b1 = static_cast<int>((s->C >> 19) & 0xFF);
        put(s, b1);
        if (b1 == ESC) put(s, STUFF);
        if (s->C & 0x7F800u) {
            const int b2 = static_cast<int>((s->C >> 11) & 0xFF);
            put(s, b2);
            if (b2 == ESC) put(s, STUFF);
        }
    }
    s->SC = 0;
    s->BUFFER = -1;
}

uint32_t bytes_per_line(const JBIGEncoder* e) { return (e->XD + 7) / 8; }

bool lines_equal(const uint8_t* a, const uint8_t* b, uint32_t bpl, uint8_t last_mask) {
    if (bpl == 0) return true;
    if (memcmp(a, b, bpl - 1) != 0) return false;
    return ((a[bpl - 1] ^ b[bpl - 1]) & last_mask) == 0;
}

// Room after the two lines of rWhiteLnBuf for two coded lines.
size_t coded_line_size(uint32_t bpl) { return size_t{bpl} + 16; }

// A line as JBIG codes it, at coded + 1: input lines carry 1 for white, JBIG 1 for a dot, and the
// bits past the image width are white. A zero byte before and zero bytes after let the coder read
// its neighbours without bounds checks.
void code_line(uint8_t* coded, const uint8_t* line, uint32_t bpl, uint8_t last_mask) {
    coded[0] = 0;
    uint32_t i = 0;
    for (; i + 8 <= bpl; i += 8) {
        uint64_t w;
        memcpy(&w, line + i, 8);
        w = ~w;
        memcpy(coded + 1 + i, &w, 8);
    }
    for (; i < bpl; ++i) coded[1 + i] = static_cast<uint8_t>(~line[i]);
    if (bpl > 0) coded[bpl] &= last_mask;
    memset(coded + 1 + bpl, 0, 15);
}

// Bytes from i on, before end, that are 0 in both coded lines.
uint32_t zero_bytes(const uint8_t* a, const uint8_t* b, uint32_t i, uint32_t end) {
    const uint32_t from = i;
    for (; i + 8 <= end; i += 8) {
        uint64_t x, y;
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        x |= y;
        if (x != 0) {
            const uint64_t first = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? x : __builtin_bswap64(x);
            return i - from + static_cast<uint32_t>(__builtin_ctzll(first)) / 8;
        }
    }
    while (i < end && (a[i] | b[i]) == 0) ++i;
    return i - from;
}

void encode_pixels(JBIGEncoder* e, const uint8_t* line, const uint8_t* above) {
    ArithEncoderState* s = e->rAEPtr;
    uint8_t* const st = s->st;
    const uint32_t bpl = bytes_per_line(e);
    const uint32_t tail = e->XD % 8;
    const uint8_t last_mask = static_cast<uint8_t>(tail == 0 ? 0xFF : 0xFF << (8 - tail));
    const uint32_t full = tail == 0 ? bpl : bpl - 1;  // bytes of eight pixels
    // Byte i of this line is cl[i + 1], of the line above ca[i + 1].
    uint8_t* const cl = e->rWhiteLnBuf + 2 * size_t{bpl} + 1;
    uint8_t* const ca = cl + coded_line_size(bpl);
    code_line(cl, line, bpl, last_mask);
    code_line(ca, above, bpl, last_mask);
    // Two-line template: the line above from x-3 to x+2 (context bits 9-4), this line from x-4 to
    // x-1 (bits 3-0, the adaptive pixel at its default place x-4 among them). A stays in a
    // register: most pixels change nothing else.
    uint32_t A = s->A;
    uint32_t up = ca[1];  // above bytes i - 1 and i, before byte i + 1 comes in
    uint32_t cur = 0;     // this line's byte i - 1, before byte i comes in
    for (uint32_t i = 0; i < bpl;) {
        up = ((up << 8) | ca[i + 2]) & 0xFFFFFF;
        cur = ((cur << 8) | cl[i + 1]) & 0xFFFF;
        // White bytes in all-white contexts (context 0, white its more probable symbol): while A
        // stays normalised each of their pixels only takes LSZ off A, so a run of them is done at
        // once.
        if (i < full && (up & 0x7FFC0) == 0 && (cur & 0xFFF) == 0 && st[0] < 0x80) {
            const uint32_t m = zero_bytes(cl + 1, ca + 1, i, full);  // at least 1: byte i
            // The last of them needs the two leftmost pixels of the next byte above white too.
            const uint32_t run = m - 1 + ((ca[i + m + 1] & 0xC0) == 0 ? 1 : 0);
            const uint32_t lsz8 = 8u * k_qm[st[0]].lsz;
            const uint32_t fit = (A - 0x8000) / lsz8;  // once per run, not per pixel
            const uint32_t n = run < fit ? run : fit;
            if (n > 0) {
                A -= n * lsz8;
                i += n;
                up = (uint32_t{ca[i]} << 8) | ca[i + 1];
                cur = cl[i];
                continue;
            }
        }
        auto code_pixel = [&](int b) {
            const uint32_t cx = (((up >> (6 + b)) & 0x3F) << 4) | ((cur >> (b + 1)) & 0xF);
            const int pix = static_cast<int>((cur >> b) & 1);
            uint8_t& sx = st[cx];
            const qm_row& row = k_qm[sx & 0x7F];
            A -= row.lsz;
            if (pix == (sx >> 7) && A >= 0x8000) return;
            s->A = A;
            arith_finish(s, sx, row, pix);
            A = s->A;
        };
        if (i < full) {
            // Unrolled: the shifts become constants.
#pragma GCC unroll 8
            for (int b = 7; b >= 0; --b) code_pixel(b);
        } else {
            for (int b = 7; b >= static_cast<int>(8 - tail); --b) code_pixel(b);  // up to the image's last bit
        }
        ++i;
    }
    s->A = A;
}

uint8_t* above_line(JBIGEncoder* e) { return e->rWhiteLnBuf + bytes_per_line(e); }

void encode_one_line(JBIGEncoder* e, const uint8_t* line, const uint8_t* above) {
    ArithEncoderState* s = e->rAEPtr;
    const uint32_t y = e->lines_coded;
    if (y % e->L0 == 0) arith_reset(s);
    bool code_pixels = true;
    if (e->options & JBIG_OPT_TPBON) {
        const uint32_t bpl = bytes_per_line(e);
        const uint8_t last_mask = static_cast<uint8_t>(e->XD % 8 == 0 ? 0xFF : 0xFF << (8 - e->XD % 8));
        const int typical = lines_equal(line, above, bpl, last_mask) ? 1 : 0;
        arith_encode(s, TPB2CX, typical == e->previous_typical ? 1 : 0);
        e->previous_typical = typical;
        code_pixels = typical == 0;
    }
    if (code_pixels) encode_pixels(e, line, above);
    if (y % e->L0 == e->L0 - 1 || y == e->YD - 1) {
        arith_flush(s);
        put(s, ESC);
        put(s, SDNORM);
    }
    ++e->lines_coded;
}

}  // namespace

void JBIG_ResetRun() { g_bih_written = false; }

void JBIG_BIH(const JBIGEncoder* e, uint8_t bih[20]) {
    bih[0] = e->DL;
    bih[1] = e->D;
    bih[2] = e->P;
    bih[3] = 0;
    const uint32_t words[3] = {e->XD, e->YD, e->L0};
    for (int w = 0; w < 3; ++w)
        for (int b = 0; b < 4; ++b) bih[4 + 4 * w + b] = static_cast<uint8_t>(words[w] >> (24 - 8 * b));
    bih[16] = e->MX;
    bih[17] = e->MY;
    bih[18] = e->order;
    bih[19] = static_cast<uint8_t>(e->options & 0x7F);
}

void WriteBIH(const JBIGEncoder* e, int write_checksum, FILE* direct) {
    FLOG(5, "write_checksum=%i", write_checksum);
    uint8_t bih[24];
    JBIG_BIH(e, bih);
    if (write_checksum) {
        const uint32_t sum = checksum_bytes(bih, 20);
        for (int b = 0; b < 4; ++b) bih[20 + b] = static_cast<uint8_t>(sum >> (24 - 8 * b));
        output_bytes(direct, bih, 24);
    } else {
        for (int i = 0; i < 20; ++i) e->byte_out(bih[i], e->data);
    }
    FLOG(5, "%s", "");
}

void JBIG_InitializeEncoder(JBIGEncoder* e, uint32_t width, uint32_t height, int planes, JBIGByteOut out,
                            void* data, int stripe_height, uint32_t vpl_version, FILE* direct) {
    memset(e, 0, sizeof(*e));
    JBIG_RestartEncoder(e, width, height, planes, out, data, stripe_height, vpl_version, direct);
}

void JBIG_RestartEncoder(JBIGEncoder* e, uint32_t width, uint32_t height, int planes, JBIGByteOut out, void* data,
                         int stripe_height, uint32_t vpl_version, FILE* direct) {
    FLOG(5, "AImageWidth=%u AImageHeight=%u ANumPlanes=%i AStripeHeight=%i vpl_version=%u", width, height, planes,
         stripe_height, vpl_version);
    uint8_t* const white = e->rWhiteLnBuf;
    const size_t white_capacity = e->white_capacity;
    ArithEncoderState* const state = e->rAEPtr;
    memset(e, 0, sizeof(*e));
    e->P = static_cast<uint8_t>(planes);
    e->XD = width;
    e->YD = height;
    e->L0 = stripe_height > 0 ? static_cast<uint32_t>(stripe_height) : (height > 0 ? height : 1);
    e->options = JBIG_OPT_LRLTWO | JBIG_OPT_INTERNAL | (vpl_version != 5 ? uint32_t{JBIG_OPT_TPBON} : 0u);
    e->previous_typical = 0;
    e->byte_out = out;
    e->data = data;
    const size_t bpl = bytes_per_line(e);
    e->rWhiteLnBuf = white;
    e->white_capacity = white_capacity;
    // Two lines, a spare byte and the coder's two coded lines.
    const size_t white_size = 2 * bpl + 1 + 2 * coded_line_size(static_cast<uint32_t>(bpl));
    if (e->rWhiteLnBuf == nullptr || e->white_capacity < white_size) {
        free(e->rWhiteLnBuf);
        e->rWhiteLnBuf = static_cast<uint8_t*>(malloc(white_size));
        e->white_capacity = white_size;
    }
    assert(e->rWhiteLnBuf != nullptr && "AJECR->rWhiteLnBuf");
    e->rAEPtr = state != nullptr ? state : static_cast<ArithEncoderState*>(malloc(sizeof(ArithEncoderState)));
    assert(e->rAEPtr != nullptr && "AJECR->rAEPtr");
    if (e->rWhiteLnBuf == nullptr || e->rAEPtr == nullptr) abort();
    memset(e->rAEPtr, 0, sizeof(ArithEncoderState));
    memset(e->rWhiteLnBuf, 0xFF, 2 * bpl + 1);
    arith_reset(e->rAEPtr);
    e->rAEPtr->byte_out = out;
    e->rAEPtr->data = data;
    if (vpl_version != 5) {
        WriteBIH(e, 0, direct);
    } else if (!g_bih_written) {
        static const uint8_t record[16] = {0x13, 0x00, 0x00, 0x00, 0x23, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x14};
        output_bytes(direct, record, sizeof(record));
        WriteBIH(e, 1, direct);
        g_bih_written = true;
    }
    FLOG(5, "%s", "");
}

void JBIG_EncodeLines(JBIGEncoder* e, const uint8_t* lines, uint32_t count) {
    if (e == nullptr || e->rAEPtr == nullptr || e->lines_coded >= e->YD) return;
    if (count > e->YD - e->lines_coded) count = e->YD - e->lines_coded;
    if (count == 0) return;
    const uint32_t bpl = bytes_per_line(e);
    const uint8_t* above = above_line(e);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* line = lines + static_cast<size_t>(i) * bpl;
        encode_one_line(e, line, above);
        above = line;
    }
    // The caller's buffer does not stay: keep the last line as the one above the next.
    memcpy(above_line(e), above, bpl);
}

void JBIG_FinishEncoder(JBIGEncoder* e) {
    if (e == nullptr || e->rAEPtr == nullptr) return;
    // The image keeps its declared height: the lines not given are white.
    const uint8_t* white = e->rWhiteLnBuf;  // the first of its lines is always white
    while (e->lines_coded < e->YD) JBIG_EncodeLines(e, white, 1);
}

void JBIG_FreeEncoder(JBIGEncoder* e) {
    FLOG(5, "%s", "");
    if (e == nullptr) return;
    JBIG_FinishEncoder(e);
    free(e->rWhiteLnBuf);
    free(e->rAEPtr);
    e->rWhiteLnBuf = nullptr;
    e->rAEPtr = nullptr;
    e->white_capacity = 0;
    FLOG(5, "%s", "");
}
