// Colour-library document path: with protocol version 3 the library writes the whole stream.

#include <cstdlib>
#include <cstring>

#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/ppm.h"
#include "vf/rastertovpl/vcms.h"
#include "vf/rastertovpl/vplc.h"
#include "vf/rastertovpl/vplcommon.h"

#define FILTER_SOURCE "vcms3"

namespace {

// These records are shared by the steps and must be used in order: StartDoc, StartPage,
// process_all_bands, EndPage, EndDoc. Step 1 fills vcms3_doc with the buffer sizes for steps 2, 4
// and 5. Step 2 leaves the band geometry in vcms3_i.
vcms3_i_record vcms3_i;
vcms3_o_record vcms3_o;
vcms3_doc_record vcms3_doc;
vcms3_page_head_record vcms3_page_head;
vcms3_page_end_record vcms3_page_end;
vcms3_info pjl_info, empty_info[2];
// Band geometry copied out of vcms3_i by vcms3_StartPage, for vcms3_process_all_bands.
int32_t band_height, upper_dummy, bottom_dummy;

// What the library wrote into the buffer it was given goes to the output; its count is checked
// against that buffer first.
int write_answer(job_context* job, const uint8_t* buffer, int32_t buffer_size) {
    // A negative count, a count past the buffer, or a pData the library replaced is refused before
    // anything is written.
    if (vcms3_o.nValidOutSize < 0 || vcms3_o.nValidOutSize > buffer_size || vcms3_o.pData != buffer) {
        FLOG(1, "_vcms3_process() answered %d bytes for a buffer of %d", vcms3_o.nValidOutSize, buffer_size);
        return 1;
    }
    if (output_bytes(job->out, buffer, static_cast<size_t>(vcms3_o.nValidOutSize)) != 0) {
        FLOG(1, "output_bytes() failure");
        return 1;
    }
    return 0;
}

// One step: a buffer of the size the library asked for, the call, and its bytes to the output.
int step(job_context* job, int n, void* record, int32_t buffer_size) {
    // flag 1 and pRecord mark a record step, as opposed to the band steps, which clear both.
    vcms3_i.nStep = n;
    vcms3_i.flag = 1;
    vcms3_i.pRecord = record;
    if (buffer_size < 0 || buffer_size > VCMS3_MAX_BUFFER) {
        FLOG(1, "buffer size %d from the colour library refused", buffer_size);
        FCUPS(CUPS_KIND_ERROR, "Colour library asked for a buffer of %d bytes", buffer_size);
        return 1;
    }
    // One spare byte keeps the allocation non-zero even when the library asks for 0 bytes.
    uint8_t* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(buffer_size) + 1));
    if (buffer == nullptr) {
        FLOG(1, "malloc() failure");
        return 1;
    }
    vcms3_o.nBufferSize = buffer_size;
    vcms3_o.pData = buffer;
    vcms3_o.nValidOutSize = 0;
    const intptr_t r = vcms_interface->VCMS_Process_fp(vcms_interface->Handle, 4, &vcms3_i, &vcms3_o);
    FLOG(5, "r=%i vcms3_o={ nBufferSize=%i nValidOutSize=%i pData=%p }", static_cast<int>(r), vcms3_o.nBufferSize,
         vcms3_o.nValidOutSize, vcms3_o.pData);
    int result = 0;
    // For these record steps a result of 0 counts as failure; the band loop instead treats a
    // negative result as failure.
    if (static_cast<int32_t>(r) == 0) {
        FLOG(1, "_vcms3_process() failure");
        result = 1;
    } else {
        result = write_answer(job, buffer, buffer_size);
    }
    free(buffer);
    // pData is cleared so no freed pointer stays in the shared record.
    vcms3_o.pData = nullptr;
    return result;
}

}  // namespace

// The three PJL writers are gathered into one memory buffer, whose size is valid only after
// fclose. vcms3_StartDoc frees the text once the library has taken it.
int collect_pjl(job_context* job) {
    char* text = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&text, &size);
    if (mem == nullptr) {
        FLOG(1, "open_memstream() failure");
        return 1;
    }
    output_jcl_pjl(mem, job->ppd);
    output_velPJL(mem, job->ppd);
    output_quality_resolution_velXcommand_pjl(mem, job->ppd);
    fclose(mem);
    pjl_info.nSize = static_cast<int32_t>(size);
    pjl_info.pData = text;
    return 0;
}

// All records are zeroed for the new document. The document step gets a buffer of the PJL size
// plus 512 bytes. Its answer, the start-page, end-page and end-doc buffer sizes, stays in
// vcms3_doc.
int vcms3_StartDoc(job_context* job, page_context* page) {
    memset(&vcms3_i, 0, sizeof(vcms3_i));
    memset(&vcms3_o, 0, sizeof(vcms3_o));
    memset(&vcms3_doc, 0, sizeof(vcms3_doc));
    memset(&pjl_info, 0, sizeof(pjl_info));
    memset(empty_info, 0, sizeof(empty_info));
    if (collect_pjl(job) != 0) {
        FLOG(1, "collect_pjl() failure");
        return 1;
    }
    vcms3_doc.one = 1;
    vcms3_doc.ptPJLInfo = &pjl_info;
    vcms3_doc.info2 = &empty_info[0];
    vcms3_doc.info3 = &empty_info[1];
    vcms3_i.nDataFormat = static_cast<int32_t>(job->in_data_format);
    vcms3_i.nWidth = static_cast<int32_t>(page->band_i.pixels_x);
    // PPM_Height subtracts the vertical offset, so this is the count of printable input lines.
    vcms3_i.nHeight = PPM_Height(job->in);
    vcms3_i.nWidthBytes = static_cast<int32_t>(page->band_i.bytes_x);
    vcms3_o.nDataFormat = static_cast<int32_t>(job->out_data_format);
    const int r = step(job, 1, &vcms3_doc, pjl_info.nSize + 512);
    FLOG(5, "vcms3_i={ nWidth=%i nHeight=%i nWidthBytes=%i nSize=%i nUpperDummy=%i nBottomDummy=%i }", vcms3_i.nWidth,
         vcms3_i.nHeight, vcms3_i.nWidthBytes, vcms3_i.nSize, vcms3_i.nUpperDummy, vcms3_i.nBottomDummy);
    FLOG(5, "vcms3_doc={ nStartPageSize=%i nEndPageSize=%i nEndDocSize=%i }", vcms3_doc.nStartPageSize,
         vcms3_doc.nEndPageSize, vcms3_doc.nEndDocSize);
    free(pjl_info.pData);
    pjl_info.pData = nullptr;
    return r;
}

int vcms3_StartPage(job_context* job, page_context* page) {
    memset(&vcms3_page_head, 0, sizeof(vcms3_page_head));
    FLOG(5, "media_width=%i/0x%X media_height=%i/0x%X", page->media_width, page->media_width, page->media_height,
         page->media_height);
    // If getDuplexConfig changes neither value, the page goes out with binding 1 and side 0.
    unsigned binding = 1, side = 0;
    getDuplexConfig(&binding, &side, job->ppd, page->page_count);
    vcms3_page_head.one = 1;
    vcms3_page_head.nPaperID = getPageFormat(job->ppd);
    vcms3_page_head.nMediaSourceID = getInputSlot(job->ppd);
    vcms3_page_head.nSrcDPIX = static_cast<int32_t>(job->H_resolution);
    vcms3_page_head.nSrcDPIY = static_cast<int32_t>(job->V_resolution);
    // Media sizes are in 300-dpi units; for example, a width of 2550 at 600 dpi becomes 5100.
    vcms3_page_head.nPaperWidth = static_cast<int32_t>(int64_t{page->media_width} * page->band_o.dpi[0] / 300);
    vcms3_page_head.nPaperHeight = static_cast<int32_t>(int64_t{page->media_height} * page->band_o.dpi[1] / 300);
    vcms3_page_head.nCopies = PPM_Copies(job->in);
    vcms3_page_head.nDuplexBinding = static_cast<int32_t>(binding);
    vcms3_page_head.nDuplexSide = static_cast<int32_t>(side);
    const vcms3_page_head_record& h = vcms3_page_head;
    FLOG(5,
         "vcms3_page_head={ nPaperID=%i nMediaSourceID=%i nSrcDPIX=%i nSrcDPIY=%i nPaperWidth=%i/0x%X nPaperHeight=%i/0x%X "
         "nCopies=%i nDuplexBinding=%i nDuplexSide=%i }",
         h.nPaperID, h.nMediaSourceID, h.nSrcDPIX, h.nSrcDPIY, h.nPaperWidth, h.nPaperWidth, h.nPaperHeight,
         h.nPaperHeight, h.nCopies, h.nDuplexBinding, h.nDuplexSide);
    const int r = step(job, 2, &vcms3_page_head, vcms3_doc.nStartPageSize);
    FLOG(5, "vcms3_page_head={ nSurfaceType=%i nBandMaxOutBuffSize=%i }", h.nSurfaceType, h.nBandMaxOutBuffSize);
    if (r != 0) return r;
    // The library's answer defines the bands. For example, nHeight 128 with dummies 8 and 8 gives
    // a band height of 112.
    upper_dummy = vcms3_i.nUpperDummy;
    bottom_dummy = vcms3_i.nBottomDummy;
    band_height = vcms3_i.nHeight - upper_dummy - bottom_dummy;
    FLOG(5, "bandHeight=%i", band_height);
    // The library's geometry sizes the band buffer: a band of no lines, negative margins or margins
    // larger than the band would wrap or loop.
    if (upper_dummy < 0 || bottom_dummy < 0 || band_height <= 0 || upper_dummy > band_height ||
        bottom_dummy > band_height || vcms3_i.nHeight > 65536) {
        FLOG(1, "band geometry from the colour library refused: height %d, dummies %d and %d", vcms3_i.nHeight,
             upper_dummy, bottom_dummy);
        FCUPS(CUPS_KIND_ERROR, "Colour library band geometry refused (height %d, margins %d and %d)", vcms3_i.nHeight,
              upper_dummy, bottom_dummy);
        return 1;
    }
    return 0;
}

int vcms3_process_all_bands(job_context* job, page_context* page) {
    vcms3_i.nStep = 3;
    vcms3_i.flag = 0;
    vcms3_i.pRecord = nullptr;
    vcms3_i.nWidth = static_cast<int32_t>(page->band_i.pixels_x);
    vcms3_i.nWidthBytes = static_cast<int32_t>(page->band_i.bytes_x);
    const size_t width = page->band_i.bytes_x;
    const size_t max_lines = static_cast<size_t>(upper_dummy) + static_cast<size_t>(bottom_dummy) + static_cast<size_t>(band_height);
    const int32_t out_size = vcms3_page_head.nBandMaxOutBuffSize;
    FLOG(5, "maxBandSize=%u", static_cast<unsigned>(max_lines * width));
    // Both buffer sizes are checked against VCMS3_MAX_BUFFER before any allocation, since they
    // come from the library's answer.
    if (out_size < 0 || out_size > VCMS3_MAX_BUFFER || max_lines * width > size_t{VCMS3_MAX_BUFFER}) {
        FLOG(1, "band buffer sizes from the colour library refused");
        FCUPS(CUPS_KIND_ERROR, "Colour library band buffer of %d bytes refused", out_size);
        return 1;
    }
    uint8_t* band = static_cast<uint8_t*>(malloc(max_lines * width + 1));
    uint8_t* out = static_cast<uint8_t*>(malloc(static_cast<size_t>(out_size) + 1));
    if (band == nullptr || out == nullptr) {
        FLOG(1, "malloc() failure");
        free(band);
        free(out);
        return 1;
    }
    const uint32_t height = static_cast<uint32_t>(PPM_Height(job->in));
    // This is a ceiling; for example, 6600 lines in bands of 112 give 59 bands, the last one
    // short.
    const uint32_t bands = (height + static_cast<uint32_t>(band_height) - 1) / static_cast<uint32_t>(band_height);
    FLOG(5, "bands=%u", bands);
    int result = 0;
    int32_t previous_height = 0, previous_bottom = 0;
    bool page_done = false;
    // A cancel ends the page at the next band; the library then closes the page and the document.
    for (uint32_t b = 0; b < bands && result == 0 && !job_canceled; ++b) {
        const int32_t U = b == 0 ? 0 : upper_dummy;
        const int32_t B = b + 1 == bands ? 0 : bottom_dummy;
        vcms3_i.nUpperDummy = U;
        vcms3_i.nBottomDummy = B;
        vcms3_i.nHeight = U + band_height + B;
        vcms3_i.nSize = static_cast<int32_t>(width) * vcms3_i.nHeight;
        vcms3_i.nBandNumber = static_cast<int32_t>(b);
        vcms3_i.nProcessHeight = static_cast<int32_t>(b) * band_height;
        vcms3_i.pData = band;
        FLOG(5, "bandNumber=%u vcms3_i={ nProcessHeight=%i nUpperDummy=%i nBottomDummy=%i nHeight=%i nSize=%i }", b,
             vcms3_i.nProcessHeight, U, B, vcms3_i.nHeight, vcms3_i.nSize);
        size_t keep = 0;
        if (b > 0) {
            // The kept lines are the previous band's bottom context plus this band's upper
            // context, both taken from the end of the previous band.
            keep = static_cast<size_t>(previous_bottom + U);
            FLOG(5, "unusable_height=%u reuse_height=%u", static_cast<unsigned>(previous_height - static_cast<int32_t>(keep)),
                 static_cast<unsigned>(keep));
            memmove(band, band + (static_cast<size_t>(previous_height) - keep) * width, keep * width);
        }
        for (size_t y = keep; y < static_cast<size_t>(vcms3_i.nHeight); ++y) {
            uint8_t* dst = band + y * width;
            // Once the page's lines run out, this band's remaining lines and all later bands are
            // white (0xFF) without further reads.
            if (page_done || PPM_LinesLeft(job->in) <= 0) {
                if (!page_done) FLOG(5, "fill_height=%u", static_cast<unsigned>(static_cast<size_t>(vcms3_i.nHeight) - y));
                page_done = true;
                memset(dst, 0xFF, (static_cast<size_t>(vcms3_i.nHeight) - y) * width);
                break;
            }
            if (!PPM_ReadLineInto(job->in, dst, width)) {
                FLOG(1, "PPM_ReadLine() failure");
                result = 1;
                break;
            }
        }
        if (result != 0) break;
        vcms3_o.nBufferSize = out_size;
        vcms3_o.pData = out;
        vcms3_o.nValidOutSize = 0;
        // Unlike the record steps, the band step fails only on a negative result.
        const intptr_t r = vcms_interface->VCMS_Process_fp(vcms_interface->Handle, 4, &vcms3_i, &vcms3_o);
        FLOG(5, "r=%i vcms3_o={ nBufferSize=%i nValidOutSize=%i pData=%p }", static_cast<int>(r), vcms3_o.nBufferSize,
             vcms3_o.nValidOutSize, vcms3_o.pData);
        if (r < 0) {
            FLOG(1, "_vcms3_process() failure");
            result = 1;
        } else {
            result = write_answer(job, out, out_size);
        }
        // Saved for the next band's overlap move.
        previous_height = vcms3_i.nHeight;
        previous_bottom = B;
    }
    // The shared records lose their buffer pointers before the buffers are freed.
    vcms3_o.pData = nullptr;
    vcms3_i.pData = nullptr;
    free(band);
    free(out);
    return result;
}

int vcms3_EndPage(job_context* job) {
    memset(&vcms3_page_end, 0, sizeof(vcms3_page_end));
    // The page-end record carries the input's copy count, clamped by PPM_Copies to the int range.
    vcms3_page_end.nCopies = PPM_Copies(job->in);
    return step(job, 4, &vcms3_page_end, vcms3_doc.nEndPageSize);
}

// The end-of-document step carries no record; its buffer size is the one step 1 reported.
int vcms3_EndDoc(job_context* job) { return step(job, 5, nullptr, vcms3_doc.nEndDocSize); }
