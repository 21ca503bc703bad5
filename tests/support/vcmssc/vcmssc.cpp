// Stand-in for the maker's colour library libvcmssc, for the tests and the demo only (never
// installed): 8-bit grey or 24-bit RGB bands become one black plane or cyan, magenta, yellow and
// black planes at 1, 2 or 4 bits per pixel through a 4x4 ordered dither, a 0 bit being toner.
// Protocol version 3 writes a whole VPL stream with uncompressed bands.
//
// Faults for tests, from VCMSSC_FAULT: "handle" (no handle), "init" (conversion refused),
// "band" (band VCMSSC_FAULT_BAND fails), "short" (a record smaller than its planes), "oversize"
// (more lines, or more valid bytes, than the buffers hold), "fewer" (half the lines of a band),
// "blank" (no data for any band).

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Handle {
    bool gray = true;
    int bpp = 1;
    int out_h_dpi = 600, out_v_dpi = 600;
    int emul = 0;
    uint8_t* buffer = nullptr;
    size_t capacity = 0;
    long bands = 0;
    // version 3
    int src_h_dpi = 600, src_v_dpi = 600;
    int copies = 1;
    std::string record;  // the answer being built, kept for its capacity
    // Conversion tables, as a real colour library's: the plane bits of a toner amount at dither
    // row y % 4 and column x % 8, already at their place in the output byte.
    int table_bpp = 0;
    uint8_t bits[4][8][256];
    // The output byte of white paper (no toner) at dither row y % 4, starting at column x % 8.
    uint8_t paper[4][8];
    // Source byte offset of each output column, for the last band width.
    std::vector<uint32_t> column;
    int column_w = -1, column_ow = -1, column_px = 0;
};

const char* fault() {
    const char* f = getenv("VCMSSC_FAULT");
    return f != nullptr ? f : "";
}
bool fault_is(const char* name) { return strcmp(fault(), name) == 0; }

const int k_bayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

uint8_t* room(Handle* h, size_t size) {
    if (size > h->capacity) {
        free(h->buffer);
        h->buffer = static_cast<uint8_t*>(malloc(size));
        h->capacity = h->buffer != nullptr ? size : 0;
    }
    return h->buffer;
}

int text_int(const std::string& text, const char* key, int fallback) {
    const size_t at = text.find(key);
    return at == std::string::npos ? fallback : atoi(text.c_str() + at + strlen(key));
}

struct band_record {
    int32_t nDataFormat, nWidth, nHeight, nWidthBytes, nSize, reserved0;
    void* pData;
    uint8_t reserved1[40];
};

}  // namespace

extern "C" {

// Toner of plane (0 cyan, 1 magenta, 2 yellow, 3 black) for one input pixel, as a plane value of
// bpp bits (0 full toner) at page position x, y.
__attribute__((visibility("default"))) int vcmssc_plane_value(const uint8_t* pixel, int gray, int plane, int bpp,
                                                              uint32_t x, uint32_t y) {
    int toner;
    if (gray) {
        toner = plane == 3 ? 255 - pixel[0] : 0;
    } else {
        const int c = 255 - pixel[0], m = 255 - pixel[1], ye = 255 - pixel[2];
        const int k = c < m ? (c < ye ? c : ye) : (m < ye ? m : ye);
        toner = plane == 0 ? c - k : plane == 1 ? m - k : plane == 2 ? ye - k : k;
    }
    const int levels = (1 << bpp) - 1;
    int v = ((255 - toner) * levels * 16 + k_bayer[y % 4][x % 4] * 255) / (255 * 16);
    return v > levels ? levels : v;
}

__attribute__((visibility("default"))) void* VCMS_CreateHandle(const char* text, void* scratch) {
    if (text == nullptr || strstr(text, "S_LIBFULLPATH=") == nullptr || fault_is("handle")) return nullptr;
    if (scratch != nullptr) memset(scratch, 0, 64);
    Handle* h = new Handle;
    h->emul = text_int(text, "n_EmulID=", 0);
    return h;
}

__attribute__((visibility("default"))) intptr_t VCMS_ReleaseHandle(void* handle) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return 0;
    free(h->buffer);
    delete h;
    return 1;
}

__attribute__((visibility("default"))) intptr_t VCMS_InitializeConversion(void* handle, const char* text, void* result) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr || text == nullptr || fault_is("init")) return 0;
    const std::string t = text;
    h->gray = t.find("ID_INPUTFORMAT=GRAY8") != std::string::npos;
    h->bpp = h->gray ? text_int(t, "ID_OUTPUTFORMAT=BLACK", 1) : text_int(t, "ID_OUTPUTFORMAT=KCMY", 1);
    if (h->bpp != 1 && h->bpp != 2 && h->bpp != 4) return 0;
    const size_t at = t.find("id_Resolution=");
    if (at != std::string::npos) {
        int a = 6, b = 6;
        if (sscanf(t.c_str() + at + 14, "%dx%d", &a, &b) == 2) {
            h->out_h_dpi = a * 100;
            h->out_v_dpi = b * 100;
        }
    }
    int32_t* r = static_cast<int32_t*>(result);
    r[0] = h->gray ? 1 : 4;
    r[1] = h->bpp;
    r[2] = 0;
    // Memory from the C allocator that the caller frees.
    void* note = malloc(16);
    memcpy(static_cast<uint8_t*>(result) + 16, &note, sizeof(note));
    return 1;
}

}  // extern "C"

namespace {

void build_tables(Handle* h) {
    if (h->table_bpp == h->bpp) return;
    for (int yp = 0; yp < 4; ++yp)
        for (int xp = 0; xp < 8; ++xp)
            for (int toner = 0; toner < 256; ++toner) {
                const uint8_t grey = uint8_t(255 - toner);
                const int v = vcmssc_plane_value(&grey, 1, 3, h->bpp, uint32_t(xp), uint32_t(yp));
                h->bits[yp][xp][toner] = uint8_t(v << (8 - h->bpp - xp * h->bpp % 8));
            }
    const int per_byte = 8 / h->bpp;
    for (int yp = 0; yp < 4; ++yp)
        for (int xp = 0; xp < 8; ++xp) {
            uint8_t byte = 0;
            for (int i = 0; i < per_byte; ++i) byte |= h->bits[yp][(xp + i) % 8][0];
            h->paper[yp][xp] = byte;
        }
    h->table_bpp = h->bpp;
}

// Source offsets of the output columns: column x takes input pixel x * w / ow.
const uint32_t* columns(Handle* h, int w, int ow, int px_bytes) {
    if (h->column_w != w || h->column_ow != ow || h->column_px != px_bytes) {
        h->column.resize(size_t(ow));
        for (int x = 0; x < ow; ++x) h->column[size_t(x)] = uint32_t(int64_t(x) * w / ow) * uint32_t(px_bytes);
        h->column_w = w;
        h->column_ow = ow;
        h->column_px = px_bytes;
    }
    return h->column.data();
}

// Pixels [x0, x0 + n) of one line into the byte of each plane that holds them.
template <int BPP, bool GRAY, bool SAME_WIDTH, int N>
inline void convert_byte(const uint8_t (*bits)[256], const uint8_t* row, const uint32_t* column, int x0, int n,
                         uint8_t* out, size_t plane_size) {
    constexpr int px_bytes = GRAY ? 1 : 3;
    uint8_t c = 0, m = 0, y = 0, k = 0;
    const int count = N > 0 ? N : n;
#pragma GCC unroll 8
    for (int i = 0; i < count; ++i) {
        const unsigned x = unsigned(x0 + i);
        const uint8_t* p = row + (SAME_WIDTH ? size_t(x) * px_bytes : column[x]);
        const uint8_t* b = bits[x & 7];
        if (GRAY) {
            k |= b[255u - p[0]];
        } else {
            // Under-colour removal: black takes what the three colours share.
            const unsigned r = p[0], g = p[1], bl = p[2];
            const unsigned hi = r > g ? (r > bl ? r : bl) : (g > bl ? g : bl);
            c |= b[hi - r];
            m |= b[hi - g];
            y |= b[hi - bl];
            k |= b[255u - hi];
        }
    }
    if (GRAY) {
        out[0] = k;
    } else {
        out[0] = c;
        out[plane_size] = m;
        out[2 * plane_size] = y;
        out[3 * plane_size] = k;
    }
}

// Whether the N bytes at p are all 0xFF (white in grey and RGB).
template <int N>
inline bool all_white(const uint8_t* p) {
    uint64_t all = ~uint64_t{0};
    int i = 0;
    for (; i + 8 <= N; i += 8) {
        uint64_t w;
        memcpy(&w, p + i, 8);
        all &= w;
    }
    for (; i < N; ++i) all &= 0xFFFFFFFFFFFFFF00ull | p[i];
    return all == ~uint64_t{0};
}

// One output line from one input line: BPP bits a pixel, the input columns either one to one or
// through the offset table. Paper, most of a page, takes a shortcut.
template <int BPP, bool GRAY, bool SAME_WIDTH>
void convert_line(const uint8_t (*bits)[256], const uint8_t* paper, const uint8_t* row, const uint32_t* column, int ow,
                  int line_bytes, uint8_t* out, size_t plane_size) {
    constexpr int per_byte = 8 / BPP;
    constexpr int px_bytes = GRAY ? 1 : 3;
    const int full = ow / per_byte < line_bytes ? ow / per_byte : line_bytes;
    for (int xb = 0; xb < full; ++xb) {
        const int x0 = xb * per_byte;
        if (SAME_WIDTH && all_white<per_byte * px_bytes>(row + size_t(x0) * px_bytes)) {
            const uint8_t byte = paper[x0 & 7];
            out[xb] = byte;
            if (!GRAY) {
                const size_t at = static_cast<size_t>(xb);
                out[plane_size + at] = out[2 * plane_size + at] = out[3 * plane_size + at] = byte;
            }
            continue;
        }
        convert_byte<BPP, GRAY, SAME_WIDTH, per_byte>(bits, row, column, x0, per_byte, out + xb, plane_size);
    }
    if (full < line_bytes)
        convert_byte<BPP, GRAY, SAME_WIDTH, 0>(bits, row, column, full * per_byte, ow - full * per_byte, out + full,
                                               plane_size);
}

template <int BPP>
void convert_band(Handle* h, const uint8_t* in, int w, int hgt, int wb, uint8_t* out, int ow, int oh, int owb,
                  int y_phase) {
    const int planes = h->gray ? 1 : 4;
    const int px_bytes = h->gray ? 1 : 3;
    const size_t plane_size = size_t(owb) * size_t(oh);
    // Bytes that hold pixels; the rest of each line stays 0.
    const int64_t used = (int64_t(ow) * BPP + 7) / 8;
    const int line_bytes = used < owb ? int(used) : owb;
    static const uint8_t white[3] = {255, 255, 255};
    // No input pixels: the band is paper.
    const bool blank = w <= 0 || hgt <= 0;
    const uint32_t* column = columns(h, blank ? 0 : w, ow, px_bytes);
    const bool same_width = !blank && w == ow;
    for (int y = 0; y < oh; ++y) {
        const uint8_t* row = blank ? white : in + size_t(int64_t(y) * hgt / oh) * size_t(wb);
        const uint32_t yp = (uint32_t(y) + uint32_t(y_phase)) % 4;
        const uint8_t(*bits)[256] = h->bits[yp];
        const uint8_t* paper = h->paper[yp];
        uint8_t* o = out + size_t(y) * size_t(owb);
        if (line_bytes < owb)
            for (int k = 0; k < planes; ++k) memset(o + size_t(k) * plane_size + line_bytes, 0, size_t(owb - line_bytes));
        if (h->gray)
            (same_width ? convert_line<BPP, true, true> : convert_line<BPP, true, false>)(bits, paper, row, column, ow,
                                                                                         line_bytes, o, plane_size);
        else
            (same_width ? convert_line<BPP, false, true> : convert_line<BPP, false, false>)(bits, paper, row, column, ow,
                                                                                           line_bytes, o, plane_size);
    }
}

// Converts in (w x h input pixels) into planes of ow x oh pixels, owb bytes a line.
void convert(Handle* h, const uint8_t* in, int w, int hgt, int wb, uint8_t* out, int ow, int oh, int owb, int y_phase) {
    if (ow <= 0 || oh <= 0 || owb <= 0) return;
    build_tables(h);
    switch (h->bpp) {
        case 1: convert_band<1>(h, in, w, hgt, wb, out, ow, oh, owb, y_phase); break;
        case 2: convert_band<2>(h, in, w, hgt, wb, out, ow, oh, owb, y_phase); break;
        case 4: convert_band<4>(h, in, w, hgt, wb, out, ow, oh, owb, y_phase); break;
    }
}

// The stand-in plays the maker's separately built library, which writes its version-3 stream
// with none of the filter's code: its own byte writers, so that a fault in the filter's record
// writers cannot hide in both sides of the tests' comparison.
void put_be16(uint8_t* p, int v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
void put_be32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

struct v3_in {
    int32_t nDataFormat, nWidth, nHeight, nWidthBytes, nSize, r0;
    uint8_t* pData;
    int32_t nUpperDummy, nBottomDummy, r1, nBandNumber, nProcessHeight, nStep, flag, r2;
    void* pRecord;
};
struct v3_out {
    int32_t nDataFormat, nBufferSize, nValidOutSize, r0;
    uint8_t* pData;
};
struct v3_info {
    int32_t nSize, r;
    const char* pData;
};

const char k_uel[] = "\x1b%-12345X";

intptr_t version3(Handle* h, v3_in* in, v3_out* out) {
    std::string& s = h->record;
    s.clear();
    const int planes = h->gray ? 1 : 4;
    const int sh = h->out_h_dpi / (h->src_h_dpi > 0 ? h->src_h_dpi : 600);
    const int ow_bits = (in->nWidth * (sh > 0 ? sh : 1) * h->bpp + 31) / 32 * 32;
    const int owb = ow_bits / 8, ow = ow_bits / h->bpp;
    switch (in->nStep) {
        case 1: {
            int32_t* doc = static_cast<int32_t*>(in->pRecord);
            doc[1] = 64;
            doc[2] = 16;
            doc[3] = 16;
            const v3_info* pjl = *reinterpret_cast<v3_info**>(static_cast<uint8_t*>(in->pRecord) + 48);
            s = k_uel;
            s.append(pjl->pData, size_t(pjl->nSize));
            s += "@PJL ENTER LANGUAGE = VPDL\r\n";
            break;
        }
        case 2: {
            int32_t* head = static_cast<int32_t*>(in->pRecord);
            h->src_h_dpi = head[3];
            h->src_v_dpi = head[4];
            h->copies = head[7];
            in->nUpperDummy = 4;
            in->nBottomDummy = 4;
            in->nHeight = 128 + 8;
            head[12] = 6 + planes * (6 + owb * 128 + 4) + 1;
            uint8_t p[17] = {};
            p[1] = uint8_t(h->out_v_dpi / 100);
            put_be16(p + 2, h->copies);
            p[4] = uint8_t(head[1]);
            put_be16(p + 5, head[5] * 300 / h->out_h_dpi);
            put_be16(p + 7, head[6] * 300 / h->out_v_dpi);
            p[9] = uint8_t(head[2]);
            p[11] = uint8_t(head[8]);
            p[12] = uint8_t(head[9]);
            p[14] = uint8_t(h->emul == 300 ? 7 : h->emul == 204 ? 5 : 3);
            p[15] = uint8_t(h->bpp);
            p[16] = uint8_t(h->out_h_dpi / 100);
            s.assign(reinterpret_cast<char*>(p), sizeof(p));
            break;
        }
        case 3: {
            const int lines = in->nHeight - in->nUpperDummy - in->nBottomDummy;
            const size_t plane = size_t(owb) * size_t(lines);
            uint8_t* planes_out = room(h, plane * size_t(planes));
            if (planes_out == nullptr) return -1;
            convert(h, in->pData + size_t(in->nUpperDummy) * size_t(in->nWidthBytes), in->nWidth, lines,
                    in->nWidthBytes, planes_out, ow, lines, owb, 0);
            uint8_t head[6] = {0x0C, uint8_t(in->nBandNumber), 0, 0, 0, 0};
            put_be16(head + 2, ow);
            put_be16(head + 4, lines);
            s.assign(reinterpret_cast<char*>(head), 6);
            for (int k = 0; k < planes; ++k) {
                uint8_t rec[6] = {uint8_t(h->gray ? 1 : k + 1), 10, 0, 0, 0, 0};
                put_be32(rec + 2, uint32_t(plane + 4));
                s.append(reinterpret_cast<char*>(rec), 6);
                const uint8_t* data = planes_out + size_t(k) * plane;
                uint32_t sum = 0;
                for (size_t i = 0; i < plane; ++i) sum += data[i];
                s.append(reinterpret_cast<const char*>(data), plane);
                uint8_t tail[4];
                put_be32(tail, sum);
                s.append(reinterpret_cast<char*>(tail), 4);
            }
            s.push_back('\0');
            break;
        }
        case 4: {
            uint8_t t[3] = {1, 0, 0};
            put_be16(t + 1, *static_cast<int32_t*>(in->pRecord));
            s.assign(reinterpret_cast<char*>(t), 3);
            break;
        }
        case 5:
            s = "\x09";
            s += k_uel;
            break;
        default:
            return 0;
    }
    if (fault_is("oversize")) {
        out->nValidOutSize = out->nBufferSize + 100;
        return 1;
    }
    if (s.size() > size_t(out->nBufferSize)) return in->nStep == 3 ? -1 : 0;
    memcpy(out->pData, s.data(), s.size());
    out->nValidOutSize = int32_t(s.size());
    return 1;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) intptr_t VCMS_Process(void* handle, intptr_t request, void* in_record,
                                                             void* out_record) {
    Handle* h = static_cast<Handle*>(handle);
    if (h == nullptr) return -1;
    if (request == 4) return version3(h, static_cast<v3_in*>(in_record), static_cast<v3_out*>(out_record));
    if (request != 3) return -1;
    band_record* in = static_cast<band_record*>(in_record);
    band_record* out = static_cast<band_record*>(out_record);
    const long band = h->bands++;
    const char* fb = getenv("VCMSSC_FAULT_BAND");
    if (fault_is("band") && band == (fb != nullptr ? atol(fb) : 0)) return -1;
    if (fault_is("blank")) {
        out->pData = nullptr;
        out->nHeight = 0;
        return 0;
    }
    const int planes = h->gray ? 1 : 4;
    int lines = out->nHeight;
    if (fault_is("fewer")) lines = out->nHeight / 2;
    const size_t size = size_t(out->nWidthBytes) * size_t(lines) * size_t(planes);
    uint8_t* data = room(h, size);
    if (data == nullptr) return -1;
    // The input band's lines map onto the output's; the dither phase follows the page because
    // bands start at multiples of four lines.
    const int in_lines = int(int64_t(lines) * in->nHeight / (out->nHeight > 0 ? out->nHeight : 1));
    convert(h, static_cast<const uint8_t*>(in->pData), in->nWidth, in_lines > 0 ? in_lines : 1, in->nWidthBytes, data,
            out->nWidth, lines, out->nWidthBytes, 0);
    out->pData = data;
    out->nHeight = lines;
    out->nSize = int32_t(size);
    if (fault_is("short")) out->nSize = int32_t(size) - 1;
    if (fault_is("oversize")) out->nHeight = lines * 3;
    return 1;
}

}  // extern "C"
