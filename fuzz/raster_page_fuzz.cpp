// The raster filter's whole page path over fuzzer rasters: the page reader, band geometry, the
// stand-in colour library, every compression and record form, JBIG pages and bands, the
// version-3 document path, and a cancel, down to the job's output (thrown away).
//
// Input: byte 0 chooses the job (bit 0 colour; bits 1-3 the form; bits 4-5 bits per pixel; bit 6
// double horizontal output; bit 7 300 dpi lines), byte 1 the band width and the media-table path;
// the rest is the raster stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzCheck.h"
#include "TestPpd.h"
#include "vf/rastertovpl/jbig.h"
#include "vf/rastertovpl/job_context.h"
#include "vf/rastertovpl/ppm.h"
#include "vf/rastertovpl/vcms.h"
#include "vf/rastertovpl/vplc.h"
#include "vf/rastertovpl/vplcommon.h"

// The stand-in colour library, linked in (the filter loads the maker's at run time).
extern "C" {
void* VCMS_CreateHandle(const char* text, void* scratch);
intptr_t VCMS_ReleaseHandle(void* handle);
intptr_t VCMS_InitializeConversion(void* handle, const char* text, void* result);
intptr_t VCMS_Process(void* handle, intptr_t request, void* in, void* out);
}

namespace {

// The job is canceled after this many library calls: every input ends soon, and the cancel path
// is fuzzed with the rest.
constexpr int k_calls_before_cancel = 48;
int g_calls = 0;

intptr_t counted_process(void* handle, intptr_t request, void* in, void* out) {
    if (++g_calls >= k_calls_before_cancel) job_canceled = 1;
    return VCMS_Process(handle, request, in, out);
}

ppd_file_t* open_ppd(bool color) {
    vpltest::PpdSpec spec;
    spec.color = color;
    spec.resolutions.push_back({"600x600dpi_2bit", 600, 600});
    const std::string text = vpltest::ppd_text(spec);
    char path[] = "/tmp/raster_page_fuzz_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) abort();
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) abort();
    close(fd);
    ppd_file_t* ppd = ppdOpenFile(path);
    unlink(path);
    if (ppd == nullptr) abort();
    ppdMarkDefaults(ppd);
    return ppd;
}

struct Setup {
    ppd_file_t* ppd[2] = {open_ppd(false), open_ppd(true)};
    FILE* sink = fopen("/dev/null", "wb");
};

// The job's decisions from the option byte, as main takes them from the PPD.
void choose_job(job_context& job, uint8_t bits, uint8_t band) {
    job.IsGraymode = (bits & 1) ? 0 : 1;
    job.bitperpixel = ((bits >> 4) & 3) == 1 ? 2 : ((bits >> 4) & 3) == 2 ? 4 : 1;
    job.H_scale = (bits & 0x40) ? 2 : 1;
    job.V_resolution = (bits & 0x80) ? 300 : 600;
    switch ((bits >> 1) & 7) {
        case 0: job.comp = COMP_MODE14; break;
        case 1: job.comp = COMP_NONE; break;
        case 2: job.comp = COMP_MODE17; break;
        case 3: job.comp = COMP_JBIG; job.vplc_records = 1; job.vpl_version = 3; break;
        case 4: job.comp = COMP_JBIG; job.vplc_records = 1; job.vpl_version = 5; job.coverage_command_enabled = 1; break;
        case 5: job.comp = COMP_JBIG; job.vplc_records = 1; job.vpl_version = 1; break;
        case 6: job.comp = COMP_JBIG; job.vplc_records = 1; job.use_vcms3 = 1; break;
        default: job.comp = COMP_MODE14; job.vplc_records = 1; break;
    }
    job.in_data_format = job.IsGraymode ? 10 : 20;
    job.out_data_format = job.IsGraymode ? (job.bitperpixel == 4 ? 7 : job.bitperpixel == 2 ? 4 : 0)
                                         : (job.bitperpixel == 4 ? 47 : job.bitperpixel == 2 ? 44 : 40);
    linux_gdi_band = 64 + 32u * (band & 31);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size < 2) return 0;
    job_context job;
    job_context_init(&job);
    choose_job(job, data[0], data[1]);
    job.ppd = setup.ppd[job.IsGraymode ? 0 : 1];
    job.ppd->model_number = (data[1] & 0x80) ? 0x80 | 0x40 : 0;
    job.out = setup.sink;
    job_canceled = 0;
    g_calls = 0;
    output_reset_failure();
    JBIG_ResetRun();

    const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data + 2, size - 2) != static_cast<ssize_t>(size - 2)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    FILE* input = fdopen(fd, "rb");
    job.in = PPM_Open(input, 0, 0, 0, static_cast<int>(job.H_resolution), static_cast<int>(job.V_resolution));
    if (job.in != nullptr) {
        PPM_LimitPages(job.in, largest_paper(job.ppd));
        vcms v{};
        v.VCMS_CreateHandle_fp = VCMS_CreateHandle;
        v.VCMS_ReleaseHandle_fp = VCMS_ReleaseHandle;
        v.VCMS_InitializeConversion_fp = VCMS_InitializeConversion;
        v.VCMS_Process_fp = counted_process;
        uint8_t scratch[64];
        v.Handle = VCMS_CreateHandle("S_LIBFULLPATH=\"fuzz\"", scratch);
        CHECK(v.Handle != nullptr);
        vcms_interface = &v;
        const bool has_page = PPM_ReadHeader(job.in) != nullptr;
        vcms_conversion_context conversion;
        init_vcms_conversion_context(&conversion, &job);
        char resolution_id[16];
        snprintf(resolution_id, sizeof(resolution_id), "%ux%ux%u", 6 * job.H_scale, job.V_resolution / 100,
                 job.bitperpixel);
        if (vcms_init_phase2(&v, &job, &conversion, has_page ? PPM_Height(job.in) : 0, resolution_id) == 0) {
            const int status = RenderVPLC(&job);
            CHECK(status == 0 || status == 1);
        }
        VCMS_ReleaseHandle(v.Handle);
        vcms_interface = nullptr;
        PPM_Close(job.in);
    }
    fclose(input);
    return 0;
}
