/*
 * Provides the decoder's inner arithmetic: an 8x8 integer inverse DCT and two per-MCU YCbCr-to-RGB
 * conversions. Each has a portable version and, on x86 builds, an AVX2 version that follows the
 * same steps lane by lane. The IDCT runs a column pass into a 32-bit workspace, then a row pass
 * that scales back with M and biases, shifts and clamps with Sample. The colour kernels add
 * per-pixel chroma offsets to luma. SelectedKernels picks one table on its first call and returns
 * that same table from then on.
 */
#include "JpegKernels.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VF_JPEG_X86 1
// The target attribute lets just these functions use AVX2 instructions; they are reached only
// through kAvx2, which Avx2Kernels hands out after the processor check.
#define VF_AVX2 __attribute__((target("avx2")))
#endif

namespace ImgLib {
namespace Jpeg {
namespace {

// The inverse DCT's constants: 8192 x sqrt(2) x cos(k pi / 16), and 8192 / sqrt(2).
const int32_t kC1 = 11363, kC2 = 10703, kC3 = 9633, kC5 = 6436, kC6 = 4433, kC7 = 2260, kR2 = 5793;

// The colour conversion's constants: 1.402, 0.71414, 0.34414 and 1.772 in 16-bit fixed point.
const int32_t kCrToR = 91881, kCrToG = 46802, kCbToG = 22554, kCbToB = 116130;

// One entry per sample byte, so the colour conversion does a lookup instead of a multiply.
struct ProductTable {
    int32_t v[256];
};
// Entry i is k x (i - 128). The largest magnitude is 116130 x 128 = 14864640, so every entry fits
// 32 bits. Being constexpr, the tables are built at compile time.
constexpr ProductTable MakeProducts(int32_t k) {
    ProductTable t{};
    for (int i = 0; i < 256; ++i) t.v[i] = k * (i - 128);
    return t;
}
// K x (i - 128) for the four chroma products.
constexpr ProductTable kCrR = MakeProducts(kCrToR);
constexpr ProductTable kCrG = MakeProducts(kCrToG);
constexpr ProductTable kCbG = MakeProducts(kCbToG);
constexpr ProductTable kCbB = MakeProducts(kCbToB);

inline uint8_t Clamp(int32_t v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Sums of the inverse DCT are 32-bit two's-complement values; they are formed in 64 bits and
// wrapped wherever a shift or mask needs the 32-bit value.
inline int32_t Wrap(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

// floor(x x c / 8192) of the 32-bit x, in the split form that keeps 32-bit machines exact.
inline int64_t M(int64_t x, int32_t c) {
    // Write w = 8192h + l with 0 <= l < 8192 (h from the arithmetic shift). Then floor(w x c /
    // 8192) = h x c + floor(l x c / 8192). Example: w = -1, c = 5793 gives h = -1, l = 8191, so
    // -5793 + 5792 = -1.
    const int32_t w = Wrap(x);
    return int64_t(w >> 13) * c + ((int64_t(w & 0x1FFF) * c) >> 13);
}

// 0x808000 is 128 x 65536 plus 32768. It adds the level shift of 128 and rounds half up before the
// shift. Example: a DC-only block with i0 = 80 reaches here as 655360, so (655360 + 0x808000) >>
// 16 = 138, which is 80 / 8 + 128. Wrapping first makes the shift act on the 32-bit value, as the
// AVX2 lanes do.
inline uint8_t Sample(int64_t v) { return Clamp(Wrap(v + 0x808000) >> 16); }

// The last stage of both passes: even part a0-a3, odd part p, q, r, s and the two rotations.
struct Butterfly {
    // Outputs k and 7 - k share the same even term and take the odd term with opposite signs. u
    // and v are the odd differences times 1/sqrt(2) through kR2.
    int64_t o[8];
    Butterfly(int64_t a0, int64_t a1, int64_t a2, int64_t a3, int64_t p, int64_t q, int64_t r, int64_t s)
        : o{} {
        const int64_t u = M(q - p - r + s, kR2), v = M(p - q - r + s, kR2);
        o[0] = a0 + (r + s);
        o[1] = a1 + v;
        o[2] = a2 + u;
        o[3] = a3 + (p + q);
        o[4] = a3 - (p + q);
        o[5] = a2 - u;
        o[6] = a1 - v;
        o[7] = a0 - (r + s);
    }
};

// Coefficients are row-major, so column c reads in[c], in[8 + c], ... in[56 + c]. The column pass
// leaves values scaled by 8192 in ws. The row pass divides each product back down with M, so its
// sums end up scaled by 8 x 65536 before Sample.
void IdctPortable(const int16_t* in, uint8_t* out, size_t stride) {
    int32_t ws[64];
    for (int c = 0; c < 8; ++c) {
        const int64_t i0 = in[c], i1 = in[8 + c], i2 = in[16 + c], i3 = in[24 + c];
        const int64_t i4 = in[32 + c], i5 = in[40 + c], i6 = in[48 + c], i7 = in[56 + c];
        int32_t* col = ws + c;
        // With only i0 set, the general path gives e0 = e1 = i0 x 8192 and zero for everything
        // else, so this shortcut yields exactly the same words. i0 is 16-bit, so i0 x 8192 fits 32
        // bits.
        if ((i1 | i2 | i3 | i4 | i5 | i6 | i7) == 0) {
            // Only the DC term: every output of the column is the same.
            for (int k = 0; k < 8; ++k) col[8 * k] = int32_t(i0 * 8192);
            continue;
        }
        // Scaling the even part by 8192 puts it on the same scale as the constant products below.
        // In this pass the products are formed whole, since a 16-bit coefficient times a 14-bit
        // constant fits 32 bits.
        const int64_t e0 = (i0 + i4) * 8192, e1 = (i0 - i4) * 8192;
        const int64_t z2 = kC2 * i2 + kC6 * i6, z3 = kC6 * i2 - kC2 * i6;
        const int64_t a0 = e0 + z2, a3 = e0 - z2, a1 = e1 + z3, a2 = e1 - z3;
        const int64_t p = kC7 * i1 - kC1 * i7, q = kC3 * i5 - kC5 * i3;
        const int64_t r = kC5 * i5 + kC3 * i3, s = kC1 * i1 + kC7 * i7;
        const Butterfly b(a0, a1, a2, a3, p, q, r, s);
        for (int k = 0; k < 8; ++k) col[8 * k] = Wrap(b.o[k]);
    }
    // Rows are written stride bytes apart; exactly 8 bytes are written per row.
    for (int row = 0; row < 8; ++row, out += stride) {
        const int32_t* x = ws + 8 * row;
        // As in the column pass, a row with only x[0] set produces x[0] at all eight outputs, so
        // one Sample covers the row.
        if ((x[1] | x[2] | x[3] | x[4] | x[5] | x[6] | x[7]) == 0) {
            std::memset(out, Sample(x[0]), 8);
            continue;
        }
        // The sums are formed in 64 bits, and only the low 32 bits matter: M and Sample both wrap
        // before they shift.
        const int64_t e0 = int64_t(x[0]) + x[4], e1 = int64_t(x[0]) - x[4];
        const int64_t z2 = M(x[2], kC2) + M(x[6], kC6), z3 = M(x[2], kC6) - M(x[6], kC2);
        const int64_t b0 = e0 + z2, b3 = e0 - z2, b1 = e1 + z3, b2 = e1 - z3;
        const int64_t p = M(x[1], kC7) - M(x[7], kC1), q = M(x[5], kC3) - M(x[3], kC5);
        const int64_t r = M(x[5], kC5) + M(x[3], kC3), s = M(x[1], kC1) + M(x[7], kC7);
        const Butterfly b(b0, b1, b2, b3, p, q, r, s);
        for (int k = 0; k < 8; ++k) out[k] = Sample(b.o[k]);
    }
}

// The chroma part of the conversion: R = Y + red, G = Y + green, B = Y + blue, clamped. Exact,
// since 65536 x Y is a whole multiple of 65536.
struct ChromaOffsets {
    int32_t red, green, blue;
};
// The arithmetic shift floors, so +32768 rounds half up for negative offsets too. Green combines
// both products before a single shift, just as ConvertPixel does. Example: cr = 255 gives
// (11668887 + 32768) >> 16 = 178 for red.
inline ChromaOffsets Offsets(uint8_t cb, uint8_t cr) {
    return ChromaOffsets{(kCrR.v[cr] + 32768) >> 16, (32768 - kCbG.v[cb] - kCrG.v[cr]) >> 16,
                         (kCbB.v[cb] + 32768) >> 16};
}

// Luma plus offset can leave 0-255 (offsets reach about +-227), hence the clamp on each channel.
inline void Put(uint8_t* rgb, int32_t y, const ChromaOffsets& o) {
    rgb[0] = Clamp(y + o.red);
    rgb[1] = Clamp(y + o.green);
    rgb[2] = Clamp(y + o.blue);
}

// Layout: luma blocks 0-3 (64 bytes each), Cb at block 4, Cr at block 5. Each chroma row cy
// supplies the offsets for output rows 2cy and 2cy + 1, so each offset is computed once for four
// pixels.
void Colour221111Portable(const uint8_t* blocks, uint8_t* out, size_t stride) {
    const uint8_t* cb = blocks + 4 * 64;
    const uint8_t* cr = blocks + 5 * 64;
    for (int cy = 0; cy < 8; ++cy) {
        ChromaOffsets o[8];
        for (int x = 0; x < 8; ++x) o[x] = Offsets(cb[cy * 8 + x], cr[cy * 8 + x]);
        for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
            // (y >> 3) picks the top pair of luma blocks (0, 1) or the bottom pair (2, 3), and (y
            // & 7) picks the row inside the block. Example: y = 9 gives 128 + 8, which is row 1 of
            // block 2.
            const uint8_t* left = blocks + (y >> 3) * 2 * 64 + (y & 7) * 8;
            const uint8_t* right = left + 64;
            uint8_t* line = out + size_t(y) * stride;
            // Pixel x of the left block uses chroma column x >> 1. The right block starts at byte
            // 24 of the 48-byte line and uses chroma columns 4-7.
            for (int x = 0; x < 8; ++x) Put(line + 3 * x, left[x], o[x >> 1]);
            for (int x = 0; x < 8; ++x) Put(line + 24 + 3 * x, right[x], o[4 + (x >> 1)]);
        }
    }
}

// Y, Cb and Cr sit at offsets 0, 64 and 128, one chroma sample per pixel.
void Colour111111Portable(const uint8_t* blocks, uint8_t* out, size_t stride) {
    for (int y = 0; y < 8; ++y, out += stride) {
        for (int x = 0; x < 8; ++x) {
            const int i = y * 8 + x;
            Put(out + 3 * x, blocks[i], Offsets(blocks[64 + i], blocks[128 + i]));
        }
    }
}

// The initialiser order must match the fields of Kernels: idct, colour221111, colour111111.
const Kernels kPortable = {&IdctPortable, &Colour221111Portable, &Colour111111Portable};

#ifdef VF_JPEG_X86

// pshufb masks that interleave 16 R, 16 G and 16 B bytes into 48 bytes of triplets: for each
// channel and each 16-byte piece of the output, where each output byte comes from (-1: zero).
struct InterleaveMasks {
    int8_t m[3][3][16];
};
// Output byte g (0-47) belongs to channel g % 3 and pixel g / 3. Every other channel's mask holds
// -1 at g, and pshufb writes zero there, so ORing the three shuffles fills each byte once.
// Example: piece 1, byte 0 is g = 16, the green of pixel 5.
constexpr InterleaveMasks MakeInterleaveMasks() {
    InterleaveMasks t{};
    for (int channel = 0; channel < 3; ++channel)
        for (int piece = 0; piece < 3; ++piece)
            for (int b = 0; b < 16; ++b) {
                const int g = piece * 16 + b;
                t.m[channel][piece][b] = int8_t(g % 3 == channel ? g / 3 : -1);
            }
    return t;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

// Within each 128-bit lane, R0-3 G0-3 B0-3 (B0-3) into R0 G0 B0 ... R3 G3 B3 and four zeros.
alignas(16) const int8_t kInterleave4[16] = {0, 4, 8, 1, 5, 9, 2, 6, 10, 3, 7, 11, -1, -1, -1, -1};
// A 4x4 byte transpose: byte j x 4 + r to r x 4 + j.
alignas(16) const int8_t kTranspose4[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};

// Unaligned 16-byte load of a shuffle mask.
VF_AVX2 inline __m128i Mask(const int8_t* m) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m)); }

// Multiplier pairs for vpmaddwd: the low 16 bits of each lane times a, the high 16 bits times b.
VF_AVX2 inline __m256i Pair(int32_t a, int32_t b) {
    // vpmaddwd gives low x a + high x b in each 32-bit lane. A negative constant such as -kC2
    // survives the cast to 16 bits as its two's complement, which vpmaddwd reads as signed. Every
    // constant is below 32768 in magnitude.
    return _mm256_set1_epi32(int32_t((uint32_t(uint16_t(b)) << 16) | uint16_t(a)));
}

// M(x, c) on eight 32-bit lanes, wrapping as the portable version does.
VF_AVX2 inline __m256i M8(__m256i x, int32_t c) {
    const __m256i k = _mm256_set1_epi32(c);
    // mullo keeps only the low 32 bits of (w >> 13) x c, which can exceed 2^31. That is enough
    // because every use of the portable result is wrapped to 32 bits as well.
    const __m256i high = _mm256_mullo_epi32(_mm256_srai_epi32(x, 13), k);
    const __m256i low = _mm256_mullo_epi32(_mm256_and_si256(x, _mm256_set1_epi32(0x1FFF)), k);
    // low x c is below 2^27 and never negative, so a logical shift gives the same floor as the
    // portable version.
    return _mm256_add_epi32(high, _mm256_srli_epi32(low, 13));
}

// Two rows of eight 16-bit coefficients, interleaved per column for vpmaddwd (columns 0-7).
VF_AVX2 inline __m256i Interleave16(__m128i a, __m128i b) {
    // The low half holds a0 b0 ... a3 b3 for columns 0-3, the high half columns 4-7. So one
    // vpmaddwd lane c forms a_c x first + b_c x second.
    return _mm256_set_m128i(_mm_unpackhi_epi16(a, b), _mm_unpacklo_epi16(a, b));
}

// Afterwards lane i of v[j] is what lane j of v[i] was. The column results (v[k] = output row k,
// one column per lane) become v[j] = element j of each row, one row per lane.
VF_AVX2 inline void Transpose8x8(__m256i* v) {
    const __m256i t0 = _mm256_unpacklo_epi32(v[0], v[1]), t1 = _mm256_unpackhi_epi32(v[0], v[1]);
    const __m256i t2 = _mm256_unpacklo_epi32(v[2], v[3]), t3 = _mm256_unpackhi_epi32(v[2], v[3]);
    const __m256i t4 = _mm256_unpacklo_epi32(v[4], v[5]), t5 = _mm256_unpackhi_epi32(v[4], v[5]);
    const __m256i t6 = _mm256_unpacklo_epi32(v[6], v[7]), t7 = _mm256_unpackhi_epi32(v[6], v[7]);
    const __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    // Selector 0x20 joins the low 128-bit halves of both inputs, and 0x31 joins the high halves.
    v[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    v[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    v[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    v[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    v[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    v[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    v[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    v[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// There are no DC-only shortcuts here; as traced in IdctPortable, those shortcuts give the same
// values the general path gives.
VF_AVX2 void IdctAvx2(const int16_t* in, uint8_t* out, size_t stride) {
    const __m128i* rows = reinterpret_cast<const __m128i*>(in);
    const __m128i r0 = _mm_loadu_si128(rows + 0), r1 = _mm_loadu_si128(rows + 1);
    const __m128i r2 = _mm_loadu_si128(rows + 2), r3 = _mm_loadu_si128(rows + 3);
    const __m128i r4 = _mm_loadu_si128(rows + 4), r5 = _mm_loadu_si128(rows + 5);
    const __m128i r6 = _mm_loadu_si128(rows + 6), r7 = _mm_loadu_si128(rows + 7);

    // Column pass, one column per lane. The products of 16-bit coefficients fit 32 bits, so
    // vpmaddwd forms each pair of them exactly.
    __m256i v[8];
    {
        // Sign-extends the eight coefficients of a row into 32-bit lanes, one column per lane. The
        // shift by 13 is the portable x 8192.
        const __m256i i0 = _mm256_cvtepi16_epi32(r0), i4 = _mm256_cvtepi16_epi32(r4);
        const __m256i e0 = _mm256_slli_epi32(_mm256_add_epi32(i0, i4), 13);
        const __m256i e1 = _mm256_slli_epi32(_mm256_sub_epi32(i0, i4), 13);
        // The pairs are ordered so that the multipliers give the portable terms. For example, (i5,
        // i3) with (kC3, -kC5) is q = kC3 x i5 - kC5 x i3.
        const __m256i i26 = Interleave16(r2, r6), i17 = Interleave16(r1, r7), i53 = Interleave16(r5, r3);
        const __m256i z2 = _mm256_madd_epi16(i26, Pair(kC2, kC6));
        const __m256i z3 = _mm256_madd_epi16(i26, Pair(kC6, -kC2));
        const __m256i p = _mm256_madd_epi16(i17, Pair(kC7, -kC1));
        const __m256i s = _mm256_madd_epi16(i17, Pair(kC1, kC7));
        const __m256i q = _mm256_madd_epi16(i53, Pair(kC3, -kC5));
        const __m256i r = _mm256_madd_epi16(i53, Pair(kC5, kC3));
        const __m256i a0 = _mm256_add_epi32(e0, z2), a3 = _mm256_sub_epi32(e0, z2);
        const __m256i a1 = _mm256_add_epi32(e1, z3), a2 = _mm256_sub_epi32(e1, z3);
        const __m256i rs = _mm256_add_epi32(r, s), pq = _mm256_add_epi32(p, q);
        const __m256i sr = _mm256_sub_epi32(s, r);
        // u is M(q - p - r + s) and w is the portable v, M(p - q - r + s). The outputs below
        // follow Butterfly's order.
        const __m256i u = M8(_mm256_add_epi32(_mm256_sub_epi32(q, p), sr), kR2);
        const __m256i w = M8(_mm256_add_epi32(_mm256_sub_epi32(p, q), sr), kR2);
        v[0] = _mm256_add_epi32(a0, rs);
        v[1] = _mm256_add_epi32(a1, w);
        v[2] = _mm256_add_epi32(a2, u);
        v[3] = _mm256_add_epi32(a3, pq);
        v[4] = _mm256_sub_epi32(a3, pq);
        v[5] = _mm256_sub_epi32(a2, u);
        v[6] = _mm256_sub_epi32(a1, w);
        v[7] = _mm256_sub_epi32(a0, rs);
    }

    // Row pass, one row per lane.
    Transpose8x8(v);
    __m256i o[8];
    {
        // 32-bit lane additions wrap modulo 2^32, giving the same low 32 bits as the portable
        // 64-bit sums after Wrap.
        const __m256i e0 = _mm256_add_epi32(v[0], v[4]), e1 = _mm256_sub_epi32(v[0], v[4]);
        const __m256i z2 = _mm256_add_epi32(M8(v[2], kC2), M8(v[6], kC6));
        const __m256i z3 = _mm256_sub_epi32(M8(v[2], kC6), M8(v[6], kC2));
        const __m256i b0 = _mm256_add_epi32(e0, z2), b3 = _mm256_sub_epi32(e0, z2);
        const __m256i b1 = _mm256_add_epi32(e1, z3), b2 = _mm256_sub_epi32(e1, z3);
        const __m256i p = _mm256_sub_epi32(M8(v[1], kC7), M8(v[7], kC1));
        const __m256i q = _mm256_sub_epi32(M8(v[5], kC3), M8(v[3], kC5));
        const __m256i r = _mm256_add_epi32(M8(v[5], kC5), M8(v[3], kC3));
        const __m256i s = _mm256_add_epi32(M8(v[1], kC1), M8(v[7], kC7));
        const __m256i rs = _mm256_add_epi32(r, s), pq = _mm256_add_epi32(p, q);
        const __m256i sr = _mm256_sub_epi32(s, r);
        const __m256i w = M8(_mm256_add_epi32(_mm256_sub_epi32(p, q), sr), kR2);
        const __m256i u = M8(_mm256_add_epi32(_mm256_sub_epi32(q, p), sr), kR2);
        const __m256i bias = _mm256_set1_epi32(0x808000);
        // Bias and arithmetic shift as in Sample. The clamp happens in the packs below.
        o[0] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(b0, rs), bias), 16);
        o[1] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(b1, w), bias), 16);
        o[2] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(b2, u), bias), 16);
        o[3] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(b3, pq), bias), 16);
        o[4] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(b3, pq), bias), 16);
        o[5] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(b2, u), bias), 16);
        o[6] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(b1, w), bias), 16);
        o[7] = _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(b0, rs), bias), 16);
    }

    // Clamp to bytes (the shifted sums fit 16 bits, so the saturating packs clamp exactly) and turn
    // column vectors back into rows. a: columns 0-3, b: columns 4-7; low lanes rows 0-3, high 4-7.
    const __m256i a = _mm256_packus_epi16(_mm256_packs_epi32(o[0], o[1]), _mm256_packs_epi32(o[2], o[3]));
    const __m256i b = _mm256_packus_epi16(_mm256_packs_epi32(o[4], o[5]), _mm256_packs_epi32(o[6], o[7]));
    const __m128i t = Mask(kTranspose4);
    const __m128i a03 = _mm_shuffle_epi8(_mm256_castsi256_si128(a), t);
    const __m128i a47 = _mm_shuffle_epi8(_mm256_extracti128_si256(a, 1), t);
    const __m128i b03 = _mm_shuffle_epi8(_mm256_castsi256_si128(b), t);
    const __m128i b47 = _mm_shuffle_epi8(_mm256_extracti128_si256(b, 1), t);
    // Interleaving dwords puts columns 0-3 and 4-7 of a row next to each other, two full 8-byte
    // rows per register.
    const __m128i rows01 = _mm_unpacklo_epi32(a03, b03), rows23 = _mm_unpackhi_epi32(a03, b03);
    const __m128i rows45 = _mm_unpacklo_epi32(a47, b47), rows67 = _mm_unpackhi_epi32(a47, b47);
    // Each store writes exactly 8 bytes, one row, so nothing past a row's eight samples is
    // touched.
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows01);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + stride), _mm_castsi128_ps(rows01));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 2 * stride), rows23);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 3 * stride), _mm_castsi128_ps(rows23));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4 * stride), rows45);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 5 * stride), _mm_castsi128_ps(rows45));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 6 * stride), rows67);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + 7 * stride), _mm_castsi128_ps(rows67));
}

// Chroma offsets of eight pixels, as in Offsets(), in 32-bit lanes.
VF_AVX2 inline void Offsets8(__m256i cb, __m256i cr, __m256i* red, __m256i* green, __m256i* blue) {
    // Subtracting 128 and multiplying reproduces the ProductTable entries, so the lanes get the
    // same offsets as Offsets().
    const __m256i half = _mm256_set1_epi32(32768), centre = _mm256_set1_epi32(128);
    cb = _mm256_sub_epi32(cb, centre);
    cr = _mm256_sub_epi32(cr, centre);
    *red = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cr, _mm256_set1_epi32(kCrToR)), half), 16);
    *green = _mm256_srai_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(half, _mm256_mullo_epi32(cb, _mm256_set1_epi32(kCbToG))),
                         _mm256_mullo_epi32(cr, _mm256_set1_epi32(kCrToG))),
        16);
    *blue = _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cb, _mm256_set1_epi32(kCbToB)), half), 16);
}

VF_AVX2 inline __m256i Load8(const uint8_t* p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight 32-bit values to 16 bits, each twice: v0 v0 v1 v1 ... v7 v7.
VF_AVX2 inline __m256i Doubled16(__m256i v) {
    // The offsets fit 16 bits, so the signed pack loses nothing. Unpacking x with itself repeats
    // each value, giving one offset per pixel of a 16-pixel row.
    const __m128i x = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm256_set_m128i(_mm_unpackhi_epi16(x, x), _mm_unpacklo_epi16(x, x));
}

// Sixteen 16-bit values clamped to bytes.
VF_AVX2 inline __m128i Bytes16(__m256i v) {
    // The unsigned saturating pack does the same job as Clamp for 16-bit values.
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

VF_AVX2 inline void Store48(uint8_t* out, __m128i r, __m128i g, __m128i b) {
    for (int piece = 0; piece < 3; ++piece) {
        const __m128i x = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(r, Mask(kInterleave.m[0][piece])),
                         _mm_shuffle_epi8(g, Mask(kInterleave.m[1][piece]))),
            _mm_shuffle_epi8(b, Mask(kInterleave.m[2][piece])));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * piece), x);
    }
}

VF_AVX2 void Colour221111Avx2(const uint8_t* blocks, uint8_t* out, size_t stride) {
    for (int cy = 0; cy < 8; ++cy) {
        __m256i red, green, blue;
        // Chroma row cy comes from Cb block 4 and Cr block 5.
        Offsets8(Load8(blocks + 4 * 64 + cy * 8), Load8(blocks + 5 * 64 + cy * 8), &red, &green, &blue);
        const __m256i r2 = Doubled16(red), g2 = Doubled16(green), b2 = Doubled16(blue);
        for (int y = 2 * cy; y < 2 * cy + 2; ++y) {
            const uint8_t* left = blocks + (y >> 3) * 2 * 64 + (y & 7) * 8;
            // The same row of the left luma block and of the one 64 bytes after it form the 16
            // pixels of output row y.
            const __m128i luma = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(left)),
                                                    _mm_loadl_epi64(reinterpret_cast<const __m128i*>(left + 64)));
            const __m256i y16 = _mm256_cvtepu8_epi16(luma);
            // Luma plus offset stays within 16 bits (at most 255 + about 227), so the 16-bit adds
            // cannot overflow before the clamp.
            Store48(out + size_t(y) * stride, Bytes16(_mm256_add_epi16(y16, r2)),
                    Bytes16(_mm256_add_epi16(y16, g2)), Bytes16(_mm256_add_epi16(y16, b2)));
        }
    }
}

VF_AVX2 void Colour111111Avx2(const uint8_t* blocks, uint8_t* out, size_t stride) {
    for (int y = 0; y < 8; ++y, out += stride) {
        __m256i red, green, blue;
        Offsets8(Load8(blocks + 64 + y * 8), Load8(blocks + 128 + y * 8), &red, &green, &blue);
        const __m256i luma = Load8(blocks + y * 8);
        red = _mm256_add_epi32(luma, red);
        green = _mm256_add_epi32(luma, green);
        blue = _mm256_add_epi32(luma, blue);
        // Per lane: R0-3 G0-3 B0-3 B0-3 as bytes (pixels 0-3 low, 4-7 high), then interleaved.
        const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(red, green), _mm256_packs_epi32(blue, blue));
        const __m128i m = Mask(kInterleave4);
        const __m128i lo = _mm_shuffle_epi8(_mm256_castsi256_si128(bytes), m);
        const __m128i hi = _mm_shuffle_epi8(_mm256_extracti128_si256(bytes, 1), m);
        // The first 16 bytes are pixels 0-3 (12 bytes) followed by the first 4 bytes of the high
        // half. The next store writes the remaining 8 bytes, so each row gets exactly 24 bytes.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), _mm_srli_si128(hi, 4));
    }
}

const Kernels kAvx2 = {&IdctAvx2, &Colour221111Avx2, &Colour111111Avx2};

#endif  // VF_JPEG_X86

}  // namespace

// 65536 x y plus an entry stays below 2^25, well inside 32 bits. The result equals Put with
// Offsets(), which lets DecodeScan fill a flat MCU with this and still match the colour kernels.
void ConvertPixel(uint8_t y, uint8_t cb, uint8_t cr, uint8_t* rgb) {
    const int32_t luma = 65536 * int32_t(y);
    rgb[0] = Clamp((luma + kCrR.v[cr] + 32768) >> 16);
    rgb[1] = Clamp((luma - kCbG.v[cb] - kCrG.v[cr] + 32768) >> 16);
    rgb[2] = Clamp((luma + kCbB.v[cb] + 32768) >> 16);
}

const Kernels& PortableKernels() { return kPortable; }

const Kernels* Avx2Kernels() {
#ifdef VF_JPEG_X86
    // The static local runs the check once, on first use. __builtin_cpu_init comes first so the
    // feature bits are ready even if this runs during static initialisation.
    static const bool available = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    // Null when the processor lacks AVX2, and always null on builds without the x86 code.
    return available ? &kAvx2 : nullptr;
#else
    return nullptr;
#endif
}

const Kernels& SelectedKernels() {
    // Bound on the first call, so every later call returns the same table, even if called from
    // several threads.
    static const Kernels& selected = Avx2Kernels() ? *Avx2Kernels() : kPortable;
    return selected;
}

}  // namespace Jpeg
}  // namespace ImgLib
