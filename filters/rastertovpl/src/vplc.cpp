// Page renderer: band geometry, colour conversion, compression and records, page by page.

#include "vf/rastertovpl/vplc.h"

#include <cassert>
#include <cstdlib>
#include <cstring>

#include "vf/rastertovpl/codecs.h"
#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/jbig.h"
#include "vf/rastertovpl/ppm.h"
#include "vf/rastertovpl/vcms.h"
#include "vf/rastertovpl/vplcommon.h"

#define FILTER_SOURCE "vplc"

namespace {

// Per-plane toner counters: sum collects zero bits in whole bytes, area the bytes seen, and count
// the bands added. id is the key that coverage_percent looks up.
struct coverage_slot {
    uint64_t sum, area;
    uint32_t count;
    int id;
};
// Shared by every page of the process. coverage_init clears the counters for each page but keeps
// the ids.
coverage_slot g_coverage[4];

// number counts the band slots already written or skipped on the page. height, data and data_size
// describe the library's last answer.
struct band_info {
    uint32_t number;
    uint32_t height;
    uint8_t* data;
    uint32_t data_size;
};

// Largest output band line the records can carry (16-bit width fields) and largest band buffer.
constexpr uint64_t MAX_BAND_BYTES = 256u << 20;

// Always returns false, so a failing check can return its result directly.
bool geometry_error(const char* what, uint64_t value) {
    FLOG(1, "ERROR: page geometry refused: %s = %llu", what, static_cast<unsigned long long>(value));
    FCUPS(CUPS_KIND_ERROR, "Page geometry refused: %s = %llu", what, static_cast<unsigned long long>(value));
    return false;
}

// The first emulation name is read as a number of KiB from 1 to 100, so 64 gives 65536. Anything
// else gives 524288.
uint32_t packet_size_of(ppd_file_t* ppd) {
    if (ppd != nullptr && ppd->num_emulations > 0) {
        const long n = strtol(ppd->emulations[0].name, nullptr, 10);
        if (n >= 1 && n <= 100) return static_cast<uint32_t>(n) * 1024;
    }
    return 524288;
}

// Fixes the band geometry of the job; false (with the reason on standard error) when the page,
// the resolutions or the scales give no sane band.
bool job_geometry(page_context* pc) {
    job_context* job = pc->job;
    ppd_file_t* ppd = job->ppd;
    ppd_size_t* psize = ppdPageSize(ppd, nullptr);
    if (psize == nullptr) return geometry_error("page size", 0);
    FLOG(5, "psize={ name='%s' bottom=%.2f left=%.2f length=%.2f right=%.2f top=%.2f width=%.2f }", psize->name,
         psize->bottom, psize->left, psize->length, psize->right, psize->top, psize->width);
    // Page size in points becomes 300-dpi pixels: a page of 612 by 792 points gives 2550 by 3300.
    const float w = psize->width * 300.0f / 72.0f, h = 300.0f * psize->length / 72.0f;
    // Written as a negation so that NaN fails as well.
    if (!(w >= 1.0f && w < 65536.0f && h >= 1.0f && h < 65536.0f)) return geometry_error("media size", static_cast<uint64_t>(w));
    pc->media_width = static_cast<int32_t>(w);
    pc->media_height = static_cast<int32_t>(h);
    int32_t margin = 50;
    FLOG(5, "INFO: media_width=%d, media_height=%d, margin=%d", pc->media_width, pc->media_height, margin);

    // Without a PPD the model number is 0, which takes the second branch.
    const uint32_t model = ppd != nullptr ? static_cast<uint32_t>(ppd->model_number) : 0;
    uint64_t in_pixels;
    uint32_t alignment;
    // With bit 0x80 set, a media size from getMediaSize replaces the one above when both of its
    // sides are non-zero, and its margin comes with it.
    if (model & 0x80) {
        const media_size ms = getMediaSize(ppd);
        if (ms.width != 0 && ms.height != 0) {
            pc->media_width = ms.width;
            pc->media_height = ms.height;
            margin = ms.margin;
            FLOG(5, "INFO: media_width=%d, media_height=%d, margin=%d", pc->media_width, pc->media_height, margin);
        }
        // A page narrower than its two margins has no printable width.
        if (pc->media_width <= 2 * margin) return geometry_error("printable width", static_cast<uint64_t>(pc->media_width));
        // The printable width at 300 dpi is rescaled to the input resolution. Media of 2550 with
        // margin 50 at 600 dpi gives (2550 - 100) * 600 / 300 = 4900 pixels.
        in_pixels = uint64_t(pc->media_width - 2 * margin) * job->H_resolution / 300;
        // Output lines are rounded up to 256 bits when records are written or bit 0x40 is set, and
        // to 64 bits otherwise.
        alignment = (job->vplc_records || (model & 0x40)) ? 256 : 64;
    } else {
        // Otherwise the width is linux_gdi_band taken as 600-dpi pixels and scaled to the input
        // resolution, with 32-bit alignment.
        in_pixels = uint64_t{linux_gdi_band} * job->H_resolution / 600;
        alignment = 32;
    }
    band_geometry& bi = pc->band_i;
    band_geometry& bo = pc->band_o;
    bi.dpi[0] = job->H_resolution;
    bi.dpi[1] = job->V_resolution;
    bi.bitsperpixel = job->IsGraymode ? 8 : 24;
    bi.colorplanes = 1;
    // The output resolution is the input resolution times the scale fraction.
    bo.dpi[0] = job->H_resolution * job->H_scale / job->H_scale_denom;
    bo.dpi[1] = job->V_resolution * job->V_scale / job->V_scale_denom;
    bo.bitsperpixel = job->bitperpixel;
    bo.colorplanes = job->IsGraymode ? 1 : 4;
    FLOG(5, "page_context.band_i.pixels_x=%u band_i_bits_x=%u page_context.band_i.bytes_x=%u (initial)",
         static_cast<unsigned>(in_pixels), static_cast<unsigned>(in_pixels * bi.bitsperpixel),
         static_cast<unsigned>((in_pixels * bi.bitsperpixel + 7) / 8));
    uint64_t out_pixels = uint64_t{job->H_scale} * in_pixels / job->H_scale_denom;
    FLOG(5, "page_context.band_o.pixels_x=%u (initial)", static_cast<unsigned>(out_pixels));
    FLOG(5, "band_alignment=%u", alignment);
    uint64_t bits = out_pixels * bo.bitsperpixel;
    // Rounding to the alignment, traced: 4900 pixels at scale 1/1 and 2 bits is 9800 bits, which
    // rounds up to 9984 for 256. That gives 4992 pixels and 1248 bytes. Every alignment is a
    // multiple of 8, so bits / 8 is exact.
    bits = (bits + alignment - 1) / alignment * alignment;
    out_pixels = bits / bo.bitsperpixel;
    // Both 0xFFFF limits keep the width within the 16-bit record fields.
    if (out_pixels == 0 || out_pixels > 0xFFFF || bits / 8 > 0xFFFF) return geometry_error("band width", out_pixels);
    bo.pixels_x = static_cast<uint32_t>(out_pixels);
    bo.bytes_x = static_cast<uint32_t>(bits / 8);
    FLOG(5, "page_context.band_o.pixels_x=%u page_context.band_o.bytes_x=%u (rounded up)", bo.pixels_x, bo.bytes_x);
    // The input width is derived back from the rounded output width, so the library gets exactly
    // the pixels that fill one aligned output line. For example, 4992 at 1/1 stays 4992, which is
    // 14976 bytes of RGB.
    bi.pixels_x = static_cast<uint32_t>(uint64_t{job->H_scale_denom} * bo.pixels_x / job->H_scale);
    if (bi.pixels_x == 0) return geometry_error("input band width", 0);
    bi.bytes_x = (bi.pixels_x * bi.bitsperpixel + 7) / 8;
    FLOG(5, "page_context.band_i.pixels_x=%u page_context.band_i.bytes_x=%u (adjusted)", bi.pixels_x, bi.bytes_x);

    // Output bands are 64 lines at 300 dpi and 128 lines otherwise.
    bo.pixels_y = bo.dpi[1] == 300 ? 64 : 128;
    // Only denominators were checked: a vertical scale above 128 times its denominator leaves
    // input bands of no lines.
    bi.pixels_y = bo.pixels_y * job->V_scale_denom / job->V_scale;
    if (bi.pixels_y == 0) return geometry_error("input band height", 0);
    // Traced on: 14976 bytes by 128 lines is 1916928 input bytes, and 128 lines of 1248 bytes in 4
    // planes is 638976 output bytes. Both are under MAX_BAND_BYTES, which also keeps them within
    // 32 bits.
    const uint64_t in_bytes = uint64_t{bi.bytes_x} * bi.pixels_y;
    const uint64_t out_bytes = uint64_t{bo.pixels_y} * bo.bytes_x * bo.colorplanes;
    if (in_bytes > MAX_BAND_BYTES || out_bytes > MAX_BAND_BYTES) return geometry_error("band bytes", in_bytes);
    bi.bytes = static_cast<uint32_t>(in_bytes);
    bo.bytes = static_cast<uint32_t>(out_bytes);
    FLOG(5, "band_i={ dpi=%ux%u bitsperpixel=%u colorplanes=%u bytes_x=%u pixels_y=%u bytes=%u }", bi.dpi[0], bi.dpi[1],
         bi.bitsperpixel, bi.colorplanes, bi.bytes_x, bi.pixels_y, bi.bytes);
    FLOG(5, "band_o={ dpi=%ux%u bitsperpixel=%u colorplanes=%u bytes_x=%u pixels_y=%u bytes=%u }", bo.dpi[0], bo.dpi[1],
         bo.bitsperpixel, bo.colorplanes, bo.bytes_x, bo.pixels_y, bo.bytes);
    FLOG(5, "INFO: media: %dx%d (300dpi)", pc->media_width, pc->media_height);
    return true;
}

// The rest of the collected output goes out; the job fails when any of it could not be written.
int finish_output(int status) {
    // A failed flush turns status into 1. output_failed is still checked afterwards, so an earlier
    // write error also fails the job.
    if (output_flush() != 0) status = 1;
    output_collect(nullptr);
    return output_failed() ? 1 : status;
}

// The vcms3 path drives its own document, page and band calls. The first page's header is not read
// here; each later header is read after its preceding page. Any failing step returns 1 without
// reaching EndDoc.
int render_vcms3(job_context* job, page_context* pc) {
    if (vcms3_StartDoc(job, pc) != 0) {
        FLOG(5, "vcms3_StartDoc() failure");
        return 1;
    }
    pc->page_count = 1;
    for (;;) {
        FCUPS(-1, "PAGE: %d %d", pc->page_count, PPM_Copies(job->in));
        if (vcms3_StartPage(job, pc) != 0) {
            FLOG(5, "vcms3_StartPage() failure");
            return 1;
        }
        if (vcms3_process_all_bands(job, pc) != 0) {
            FLOG(5, "vcms3_process_all_bands() failure");
            return 1;
        }
        if (vcms3_EndPage(job) != 0) {
            FLOG(5, "vcms3_EndPage() failure");
            return 1;
        }
        // The flush result is not checked here; output_failed at the end decides.
        output_flush();
        ++pc->page_count;
        // A cancel or a missing next header ends the loop only after a complete page.
        if (job_canceled || PPM_ReadHeader(job->in) == nullptr) break;
    }
    if (vcms3_EndDoc(job) != 0) {
        FLOG(5, "vcms3_EndDoc() failure");
        return 1;
    }
    return output_failed() ? 1 : 0;
}

// Per-job state for the band loop, shared by render_page, render_band and end_page.
struct renderer {
    page_context* pc;
    job_context* job;
    uint8_t* white;  // one white band plane for JBIG lines the library did not give
    int overlap;     // the library's MaxOverlapBandHeight

    // Grey jobs have the black plane only.
    int first_plane() const { return job->IsGraymode ? 3 : 0; }
    // One JBIG image per plane and page (all versions but 5).
    bool jbig_pages() const { return job->comp == COMP_JBIG && job->vpl_version != 5; }

    // Plane ids are written only with vplc records: grey uses 1, and colour planes 0 to 3 become 1
    // to 4.
    unsigned plane_id(int k) const {
        if (!job->vplc_records) return 0;
        return job->IsGraymode ? 1 : static_cast<unsigned>(k + 1);
    }

    // JBIG page images keep their geometry: lines the library did not give are white.
    void jbig_lines(int k, const uint8_t* plane, uint32_t lines) {
        // Pads the plane's page image up to prM->band_height lines with the white line, one line
        // at a time. A lines value of 0 gives a wholly white band.
        JBIGEncoder* e = pc->prM->encoder[k];
        JBIG_EncodeLines(e, plane, lines);
        for (uint32_t y = lines; y < pc->prM->band_height; ++y) JBIG_EncodeLines(e, white, 1);
    }

    // A band with nothing from the library: white in the page images, nothing otherwise.
    void white_band() {
        if (!jbig_pages()) return;
        for (int k = first_plane(); k < 4; ++k) jbig_lines(k, white, 0);
    }

    // The band's planes, compressed by the job's compression, as records (or JBIG packets).
    void write_band(uint32_t number, uint32_t lines, uint32_t width_bytes, uint8_t* planes[4]) {
        // plane_bytes never exceeds one output plane of a full band, because lines is at most
        // band_o.pixels_y in both calls from render_band. It therefore fits obp, which is 1.3
        // times the whole band.
        const size_t plane_bytes = size_t{lines} * width_bytes;
        // JBIG output carries no band header. Every other compression writes one header per band
        // with the output width and this band's lines.
        if (job->comp != COMP_JBIG) WriteBandHeader(job->out, number, pc->band_o.pixels_x, lines);
        for (int k = first_plane(); k < 4; ++k) {
            size_t size = 0;
            unsigned comp = job->comp;
            switch (job->comp) {
                case COMP_NONE:
                    memcpy(pc->obp, planes[k], plane_bytes);
                    size = plane_bytes;
                    break;
                case COMP_MODE13:
                    size = compress_mode13(pc->obp, pc->obp_size, planes[k], lines, width_bytes, MODE13_INVERT);
                    break;
                case COMP_MODE14: {
                    // Mode 14 first measures both codings without writing output and keeps the
                    // smaller one, choosing mode 13 on a tie. The record is labelled with the
                    // codec actually used.
                    const size_t rle = compress_rle(nullptr, 0, planes[k], lines, width_bytes, CODEC_COUNT_ONLY);
                    const size_t m13 = compress_mode13(nullptr, 0, planes[k], lines, width_bytes, CODEC_COUNT_ONLY);
                    if (rle >= m13) {
                        size = compress_mode13(pc->obp, pc->obp_size, planes[k], lines, width_bytes, MODE13_INVERT);
                        comp = COMP_MODE13;
                    } else {
                        size = compress_rle(pc->obp, pc->obp_size, planes[k], lines, width_bytes, 0);
                    }
                    break;
                }
                case COMP_MODE17:
                    size = compress_mode17(pc->obp, pc->obp_size, planes[k], width_bytes, lines, pc->tmp, 50);
                    break;
                case COMP_JBIG:
                    // Version 5 JBIG makes one packet per plane and band. Other versions add the
                    // lines to the plane's page-long image.
                    if (job->vpl_version == 5) {
                        packet_encoder_init(pc->prM, static_cast<uint32_t>(k), number, lines);
                        JBIG_EncodeLines(pc->prM->encoder[k], planes[k], lines);
                        packet_encoder_down(pc->prM, static_cast<uint32_t>(k));
                    } else {
                        jbig_lines(k, planes[k], lines);
                    }
                    break;
            }
            FLOG(5, "INFO: compressBand : ul_comp_size=%u, o_bytes=%u", static_cast<unsigned>(size),
                 static_cast<unsigned>(plane_bytes));
            if (job->comp != COMP_JBIG) {
                // A compressed plane larger than the raw one is sent raw instead and marked
                // COMP_NONE.
                if (size > plane_bytes) {
                    memcpy(pc->obp, planes[k], plane_bytes);
                    FLOG(5, "INFO: compressBand2 : ul_comp_size=%u, o_bytes=%u", static_cast<unsigned>(size),
                         static_cast<unsigned>(plane_bytes));
                    size = plane_bytes;
                    comp = COMP_NONE;
                }
                WriteBitmapData(job->out, plane_id(k), comp, pc->obp, size);
            }
            // Each plane pointer moves past the lines written, so a second call for an overlap
            // rest continues where this one stopped.
            planes[k] += plane_bytes;
        }
        // With records, each non-JBIG band ends with one zero byte after its planes.
        if (job->vplc_records && job->comp != COMP_JBIG) {
            const uint8_t zero = 0;
            output_bytes(job->out, &zero, 1);
        }
    }
};

// Each check guards a read in render_band. The width must match the encoders' line size, and the
// height may reach two bands, one band plus an overlap rest. The size must cover all planes: 4
// planes of 1248 bytes and 130 lines need at least 648960 bytes.
bool answer_fits(const page_context* pc, const vcms_band& out, const band_info& band) {
    // The library's answer is checked against what the filter will read from its planes.
    const uint64_t planes = pc->band_o.colorplanes;
    if (band.data == nullptr) return false;
    if (out.nWidthBytes != static_cast<int32_t>(pc->band_o.bytes_x)) return false;
    if (out.nHeight < 0 || static_cast<uint64_t>(out.nHeight) > 2ull * pc->band_o.pixels_y) return false;
    if (out.nSize < 0 || static_cast<uint64_t>(out.nSize) < planes * static_cast<uint64_t>(out.nWidthBytes) * static_cast<uint64_t>(out.nHeight))
        return false;
    return true;
}

}  // namespace

// Clears the sums, areas and counts for a new page; the ids set by coverage_set_id stay.
void coverage_init() {
    FLOG(6, "INFO: coverage_init()\n");
    for (coverage_slot& s : g_coverage) s.sum = s.area = s.count = 0;
}

// Slots outside 0 to 3 are ignored.
void coverage_set_id(int slot, int id) {
    if (slot >= 0 && slot < 4) g_coverage[slot].id = id;
}

namespace {

// Set bits counted in registers: without a population count instruction in the base instruction
// set, the builtin becomes a library call per word.
inline uint64_t bit_count(uint64_t w) {
    // Bits are summed in pairs, then in nibbles, then in bytes. The multiply adds all eight byte
    // sums into the top byte, so 0xFF ends as 8.
    w = w - ((w >> 1) & 0x5555555555555555ull);
    w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
    w = (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
    return (w * 0x0101010101010101ull) >> 56;
}

}  // namespace

// Returns the number of zero bits in lines rows of width_bytes bytes, which are read as one
// contiguous run.
uint32_t coverage_count_blank_bits(const uint8_t* bytes, uint32_t width_bytes, uint32_t lines) {
    typedef uint64_t word2 __attribute__((vector_size(16)));
    const word2 m1 = {0x5555555555555555ull, 0x5555555555555555ull};
    const word2 m2 = {0x3333333333333333ull, 0x3333333333333333ull};
    const word2 m4 = {0x0F0F0F0F0F0F0F0Full, 0x0F0F0F0F0F0F0F0Full};
    const size_t n = size_t{width_bytes} * lines;
    uint64_t ones = 0;
    size_t i = 0;
    // For example, 40 bytes make one batch of two 16-byte blocks, and the last 8 bytes then go
    // through bit_count.
    while (i + 16 <= n) {
        // Bits counted per byte, sixteen bytes at a time; 31 blocks keep each byte's sum below 256.
        word2 sums = {0, 0};
        // A batch ends after 31 blocks (496 bytes) or at the last whole block, whichever comes
        // first.
        const size_t end = n - i > 16 * 31 ? i + 16 * 31 : n;
        for (; i + 16 <= end; i += 16) {
            word2 w;
            // memcpy loads the sixteen bytes without needing them to be aligned.
            memcpy(&w, bytes + i, sizeof(w));
            w = w - ((w >> 1) & m1);
            w = (w & m2) + ((w >> 2) & m2);
            sums += (w + (w >> 4)) & m4;
        }
        for (int lane = 0; lane < 2; ++lane) {
            // The byte sums are folded into 16-bit sums, and the multiply then adds the four of
            // them into the top 16 bits of the lane.
            const uint64_t v = (sums[lane] & 0x00FF00FF00FF00FFull) + ((sums[lane] >> 8) & 0x00FF00FF00FF00FFull);
            ones += (v * 0x0001000100010001ull) >> 48;
        }
    }
    // Bytes left after the last whole block are counted one at a time.
    for (; i < n; ++i) ones += bit_count(bytes[i]);
    return static_cast<uint32_t>(8 * n - ones);
}

void coverage_add(int slot, uint32_t width_bytes, uint32_t lines, uint32_t zero_bits) {
    FLOG(6, "INFO: coverage_add(plane = %d, widthbytes = %d, height = %d, dotcount = %d)\n", slot, width_bytes, lines,
         zero_bits);
    if (slot < 0 || slot >= 4) return;
    // Zero bits enter as whole bytes, truncated on each call, so 15 bits add 1.
    g_coverage[slot].sum += zero_bits / 8;
    g_coverage[slot].area += uint64_t{width_bytes} * lines;
    ++g_coverage[slot].count;
}

// Gives the percent of zero bits for the first slot with this id, truncated: sum 50 over area 200
// gives 25. An unknown id or an empty area gives 0.
int coverage_percent(int id) {
    for (const coverage_slot& s : g_coverage) {
        if (s.id != id) continue;
        if (s.area < 1) return 0;
        return static_cast<int>(static_cast<double>(s.sum) / static_cast<double>(s.area) * 100.0);
    }
    return 0;
}

namespace {

// done means the band slot was used, overlap_start means the library held the first band back, and
// failed means the page and the job fail.
enum class band_step { done, overlap_start, failed };

// The job's buffers, allocated once and reused for every band: input band (with room for the end
// of a raster line a little wider than the band's), compressed output, scratch, one white output
// line; and for JBIG the packet writer.
uint8_t* allocate_job_buffers(page_context& pc) {
    job_context* job = pc.job;
    if (job->comp == COMP_JBIG) {
        // The writer starts zeroed and points back at its page context. Only version 5 gets its
        // band height and line bytes set here.
        pc.prM = static_cast<JBIGPacketWriter*>(calloc(1, sizeof(JBIGPacketWriter)));
        assert(pc.prM != nullptr && "prM");
        // An allocation failure aborts even when the asserts are compiled out.
        if (pc.prM == nullptr) abort();
        pc.prM->page = &pc;
        if (job->vpl_version == 5) {
            pc.prM->band_height = pc.band_o.pixels_y;
            pc.prM->line_bytes = pc.band_o.bytes_x;
        }
    }
    pc.ibp_size = pc.band_i.bytes;
    pc.ibp_room = pc.ibp_size + pc.band_i.bytes_x;
    // The compressed buffer is 1.3 times the output band, so 638976 bytes give 830668.
    pc.obp_size = size_t{pc.band_o.bytes} * 13 / 10;
    pc.tmp_size = pc.band_o.bytes;
    pc.ibp = static_cast<uint8_t*>(malloc(pc.ibp_room));
    pc.obp = static_cast<uint8_t*>(malloc(pc.obp_size));
    pc.tmp = static_cast<uint8_t*>(malloc(pc.tmp_size));
    assert(pc.ibp != nullptr && "page_context.ibp");
    assert(pc.obp != nullptr && "page_context.obp");
    assert(pc.tmp != nullptr && "page_context.tmp");
    uint8_t* white = static_cast<uint8_t*>(malloc(pc.band_o.bytes_x));
    if (pc.ibp == nullptr || pc.obp == nullptr || pc.tmp == nullptr || white == nullptr) abort();
    // The white line is all one bits and one output line long.
    memset(white, 0xFF, pc.band_o.bytes_x);
    FLOG(5, "ibp=%p ib_size=%u obp=%p ob_size=%u tmp=%p tmp_size=%u", static_cast<void*>(pc.ibp),
         static_cast<unsigned>(pc.ibp_size), static_cast<void*>(pc.obp), static_cast<unsigned>(pc.obp_size),
         static_cast<void*>(pc.tmp), static_cast<unsigned>(pc.tmp_size));
    return white;
}

// The writer is released through its release routine first, then the four buffers are freed.
// pc.prM is reset so a second release does not reach the writer again.
void release_job_buffers(page_context& pc, uint8_t* white) {
    if (pc.prM != nullptr) {
        JBIGPacketWriterRelease(pc.prM);
        free(pc.prM);
        pc.prM = nullptr;
    }
    free(pc.ibp);
    free(pc.obp);
    free(pc.tmp);
    free(white);
}

// The band's lines from the page into the input band; lines the page does not give are paper.
void read_band_lines(page_context& pc, uint32_t height, int remaining) {
    FLOG(5, "INFO: band_top_line_no=%d", static_cast<int>(height) - remaining);
    // n is the smaller of the lines left and the band height. A page of 1000 lines leaves 104
    // lines for its last band of 128, which reads 104 lines and whitens 24.
    const uint32_t n =
        static_cast<uint32_t>(remaining) < pc.band_i.pixels_y ? static_cast<uint32_t>(remaining) : pc.band_i.pixels_y;
    if (n < pc.band_i.pixels_y) FLOG(5, "lines=%u", n);
    const size_t line_bytes = pc.band_i.bytes_x;
    uint32_t y = 0;
    for (; y < n; ++y) {
        // A raster line longer than the band's runs into the next band line, which the next read
        // overwrites, and after the last line into the spare room.
        uint8_t* const dst = pc.ibp + y * line_bytes;
        // The last argument is the room from dst to the end of the buffer, counted against
        // ibp_room, which includes the spare line.
        if (!PPM_ReadLineInto(pc.job->in, dst, line_bytes, pc.ibp_room - static_cast<size_t>(dst - pc.ibp))) {
            FLOG(2, "ERROR: PPM_ReadLine failed... unexpected");
            break;
        }
    }
    // Also reached after a failed read, so the unread rest of the band is white rather than left
    // over from the previous band.
    memset(pc.ibp + y * line_bytes, 0xFF, (pc.band_i.pixels_y - y) * line_bytes);
}

// The colour library turns the input band into the printer's planes; band takes what it returned.
intptr_t convert_band(page_context& pc, vcms_band& out, band_info& band) {
    // in describes the whole input band. out starts with the expected output geometry and no data
    // pointer, and the library's answer overwrites it.
    const job_context* job = pc.job;
    vcms_band in{};
    in.nDataFormat = static_cast<int32_t>(job->in_data_format);
    in.nWidth = static_cast<int32_t>(pc.band_i.pixels_x);
    in.nHeight = static_cast<int32_t>(pc.band_i.pixels_y);
    in.nWidthBytes = static_cast<int32_t>(pc.band_i.bytes_x);
    in.nSize = static_cast<int32_t>(pc.band_i.bytes);
    in.pData = pc.ibp;
    out = vcms_band{};
    out.nDataFormat = static_cast<int32_t>(job->out_data_format);
    out.nWidth = static_cast<int32_t>(pc.band_o.pixels_x);
    out.nHeight = static_cast<int32_t>(pc.band_o.pixels_y);
    out.nWidthBytes = static_cast<int32_t>(pc.band_o.bytes_x);
    out.nSize = static_cast<int32_t>(pc.band_o.bytes);
    FLOG(5, "vcms_i={ nDataFormat=%i nWidth=%i nHeight=%i nWidthBytes=%i nSize=%i pData=%p }", in.nDataFormat,
         in.nWidth, in.nHeight, in.nWidthBytes, in.nSize, in.pData);
    const intptr_t result = vcms_process(vcms_interface, &in, &out);
    FLOG(5, "vcms_result=%li", static_cast<long>(result));
    FLOG(5, "vcms_o={ nDataFormat=%i nWidth=%i nHeight=%i nWidthBytes=%i nSize=%i pData=%p }", out.nDataFormat,
         out.nWidth, out.nHeight, out.nWidthBytes, out.nSize, out.pData);
    // Negative heights and sizes become 0. band.data points into memory that the library returned,
    // which this file never frees.
    band.height = out.nHeight > 0 ? static_cast<uint32_t>(out.nHeight) : 0;
    band.data = static_cast<uint8_t*>(out.pData);
    band.data_size = out.nSize > 0 ? static_cast<uint32_t>(out.nSize) : 0;
    FLOG(5, "page_info.band { number=%u height=%u data=%p data_size=%u }", band.number, band.height,
         static_cast<void*>(band.data), band.data_size);
    return result;
}

// Each plane of the converted band counts for the page's toner coverage.
void count_coverage(const renderer& r, uint8_t* const planes[4], uint32_t width_bytes, uint32_t lines) {
    // Grey jobs count the black plane only.
    for (int k = r.first_plane(); k < 4; ++k)
        coverage_add(k, width_bytes, lines, coverage_count_blank_bits(planes[k], width_bytes, lines));
}

// One step of the band loop: read, convert, write the band (and its overlap rest).
band_step render_band(renderer& r, band_info& band, uint32_t step, uint32_t height) {
    page_context& pc = *r.pc;
    job_context* job = r.job;
    FLOG(5, "INFO: renderVPLBand() i=%d band_number=%d", step, band.number);
    // No lines left means the page ended early. The band slot is still counted, and it is white in
    // JBIG page images.
    const int remaining = PPM_LinesLeft(job->in);
    if (remaining <= 0) {
        FLOG(5, "INFO: looks like end of page");
        r.white_band();
        ++band.number;
        return band_step::done;
    }
    read_band_lines(pc, height, remaining);
    vcms_band out;
    const intptr_t result = convert_band(pc, out, band);
    if (result < 0) {
        // A page with a band missing is no page: the job fails.
        FLOG(2, "ERROR: vcms_process failed... skip this band");
        FCUPS(CUPS_KIND_ERROR, "Colour conversion failed on page %d, band %u", pc.page_count, band.number);
        return band_step::failed;
    }
    if (result == 0) {
        // The library holds back the very first band when it works with overlap: a zero result
        // with no data and no lines, on the first step only. band.number stays 0, so the next
        // step's answer, up to two bands high, is written as band 0 plus its rest.
        if (r.overlap != 0 && step == 0 && band.number == 0 && band.data == nullptr && band.height == 0) {
            FLOG(5, "INFO: vcms_process OVERLAP_BAND_PROCESSING start");
            return band_step::overlap_start;
        }
        // Without JBIG page images a blank band is only numbered; nothing is written for it.
        if (!r.jbig_pages()) {
            FLOG(5, "INFO: vcms_process detects blank band - no data is generated");
            ++band.number;
            return band_step::done;
        }
        // In JBIG page mode, a zero result that comes with data is written like a positive one.
        // Only a missing data pointer makes the band white.
        if (band.data == nullptr) {
            FLOG(2, "INFO: vcms_process detects blank band... skip this band");
            // The page image stays continuous: the band goes in white.
            r.white_band();
            ++band.number;
            return band_step::done;
        }
    }
    // Checked before any plane pointer is formed from the answer.
    if (!answer_fits(&pc, out, band)) {
        FLOG(1, "ERROR: colour library answer does not fit its buffers");
        FCUPS(CUPS_KIND_ERROR, "Colour library answered %d lines of %d bytes in %d bytes (expected lines of %u bytes)",
              out.nHeight, out.nWidthBytes, out.nSize, pc.band_o.bytes_x);
        return band_step::failed;
    }
    const uint32_t width_bytes = static_cast<uint32_t>(out.nWidthBytes);
    uint8_t* planes[4];
    const size_t plane_size = size_t{band.height} * width_bytes;
    // Grey output has one plane, so all four pointers share the data and only planes[3] is used.
    // Colour planes follow one another, band.height lines apiece.
    for (int k = 0; k < 4; ++k) planes[k] = job->IsGraymode ? band.data : band.data + size_t(k) * plane_size;
    count_coverage(r, planes, width_bytes, band.height);
    // At most one band goes into the first record. With overlap, the lines beyond it go out under
    // the next band number.
    uint32_t lines = band.height < pc.band_o.pixels_y ? band.height : pc.band_o.pixels_y;
    r.write_band(band.number, lines, width_bytes, planes);
    ++band.number;
    if (r.overlap != 0 && lines < band.height) {
        FLOG(5, "INFO: vcms_process OVERLAP_BAND_PROCESSING finish");
        lines = band.height - lines;
        band.height = 0;
        r.write_band(band.number, lines, width_bytes, planes);
        ++band.number;
    }
    return band_step::done;
}

// The page's toner coverage, the JBIG images' end and the page trailer.
void end_page(renderer& r, int copies) {
    job_context* job = r.job;
    // Slot 3 has id 4, so percent[0] is black. Colour jobs fill ids 1 to 3; grey jobs leave them
    // at 0.
    uint8_t percent[4] = {static_cast<uint8_t>(coverage_percent(4)), 0, 0, 0};
    if (!job->IsGraymode)
        for (int k = 1; k < 4; ++k) percent[k] = static_cast<uint8_t>(coverage_percent(k));
    if (job->comp == COMP_JBIG) {
        FLOG(5, "INFO: before page trailer\n\tcopies=%d\n\tIsGraymode=%d\n\tvpl_version=%d\n", copies, job->IsGraymode,
             job->vpl_version);
        // Only version 5 JBIG writes a coverage record, and only when the job enables it. Other
        // JBIG versions close their page images instead.
        if (job->vpl_version == 5) {
            if (job->coverage_command_enabled) WriteCoverageRecord(job->out, percent);
        } else {
            JBIGEndPage(r.pc);
        }
    }
    // Every page that reaches here gets a trailer with its copy count.
    WriteVPLPageTrailer(job->out, copies);
}

// One page: its header, its bands and its trailer; 1 when the job fails. A cancel ends the page
// at the next band, closed as every page is.
int render_page(renderer& r) {
    page_context& pc = *r.pc;
    job_context* job = r.job;
    const uint32_t height = static_cast<uint32_t>(PPM_Height(job->in));
    // Rounded up: 1000 lines in bands of 128 give 8 bands.
    const uint32_t bands = (height + pc.band_i.pixels_y - 1) / pc.band_i.pixels_y;
    const int copies = PPM_Copies(job->in);
    FCUPS(-1, "PAGE: %d %d", pc.page_count, copies);
    WriteVPLPageHeader(&pc, copies);
    if (r.jbig_pages()) JBIGStartPage(&pc);
    coverage_init();
    band_info band{};
    // band.number, not the step count, ends the loop, because an overlap step yields two bands and
    // the held-back first step yields none. A cancel leaves the loop, and the page is still closed
    // below.
    for (uint32_t i = 0; band.number < bands && !job_canceled; ++i) {
        const band_step step = render_band(r, band, i, height);
        // A failure returns without the page's end or trailer.
        if (step == band_step::failed) return 1;
        // Progress is the share of band slots done, so 3 of 8 gives 37.
        FCUPS(-1, "ATTR: job-media-progress=%d", static_cast<int>(band.number * 100 / bands));
        if (output_failed()) return 1;
    }
    end_page(r, copies);
    // Each finished page goes out at once.
    output_flush();
    return output_failed() ? 1 : 0;
}

}  // namespace

int RenderVPLC(job_context* job) {
    FLOG(5,
         "INFO: RenderVPLC()\n\tout=%p\n\tin=%p\n\tH_resolution=%d\n\tV_resolution=%d\n\tcomp=%d\n\tIsGraymode=%d\n\tH_scale=%d/%d\n\t"
         "V_scale=%d/%d\n\tbitperpixel=%d\n",
         static_cast<void*>(job->out), static_cast<void*>(job->in), job->H_resolution, job->V_resolution, job->comp,
         job->IsGraymode, job->H_scale, job->H_scale_denom, job->V_scale, job->V_scale_denom, job->bitperpixel);
    // pc is zeroed, so prM and the buffer pointers start null.
    page_context pc{};
    pc.job = job;
    pc.packet_size = packet_size_of(job->ppd);
    // Geometry comes first, and a refusal returns before any output is written.
    if (!job_geometry(&pc)) return 1;
    output_collect(job->out);
    // The vcms3 path allocates none of the buffers below.
    if (job->use_vcms3) return finish_output(render_vcms3(job, &pc));

    uint8_t* white = allocate_job_buffers(pc);
    // Slot k counts plane k under id k+1, the ids that end_page asks for.
    for (int k = 0; k < 4; ++k) coverage_set_id(k, k + 1);
    outputFileHeader(job->out, job->ppd);
    pc.page_count = 1;
    // The overlap height comes from the result that vcms_init_phase2 filled.
    renderer r{&pc, job, white, vcms_interface->result.MaxOverlapBandHeight};
    int status = 0;
    while (status == 0) {
        FLOG(5, "INFO: renderVPLPage() page_count=%d", pc.page_count);
        // Each page header is read before its page. A cancel or the end of input writes the file
        // trailer.
        if (job_canceled || PPM_ReadHeader(job->in) == nullptr) {
            FLOG(5, job_canceled ? "INFO: job canceled" : "INFO: PPM_ReadHeader failed");
            WriteVPLFileTrailer(job->out);
            break;
        }
        // A failed page ends the loop without writing the file trailer.
        status = render_page(r);
        ++pc.page_count;
    }
    release_job_buffers(pc, white);
    return finish_output(status);
}
