// rastertovpl-merinta: the CUPS filter from raster pages to a PJL and VPL printer job.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/job_context.h"
#include "vf/rastertovpl/ppm.h"
#include "vf/rastertovpl/vcms.h"
#include "vf/rastertovpl/vplc.h"
#include "vf/rastertovpl/vplcommon.h"

#define FILTER_SOURCE "pstovpl"

namespace {

const char* const k_program = "rastertovpl-merinta";

// Registered with atexit, so it runs when main returns and on each exit call, such as the one
// after a refused resolution.
void program_end_handler() {
    log_print(1, "*** Program end   %s ***\n", timestamp_text());
    log_close();
}

// The job cannot be printed as configured: CUPS hears why, and nothing goes to the printer.
[[noreturn]] void refuse_job(const char* what, unsigned value) {
    FFATAL("Unsupported job setting: %s = %u", what, value);
}

}  // namespace

int main(int argc, char* argv[]) {
    // Taken before any file is opened: a closed standard input would otherwise be the first file
    // opened, read as if it were the job.
    const bool stdin_closed = fcntl(STDIN_FILENO, F_GETFD) < 0 && errno == EBADF;
    // open returns the lowest free descriptor, so with descriptor 0 closed, /dev/null lands there.
    // Any other result means it did not, and the filter stops.
    if (stdin_closed && open("/dev/null", O_RDONLY | O_CLOEXEC) != STDIN_FILENO) return 1;
    install_job_signals();
    // Taken first so that the run time logged at the end covers the whole run.
    const uint64_t start = now_ms();
    atexit(program_end_handler);
    log_init(k_program);
    log_setvbuf(nullptr, _IONBF, 0);
    log_print(5, "INFO: Program begin   %s\n", timestamp_text());
    log_args(1, argc, argv);
    // Unbuffered, so each message reaches CUPS when written and no output waits in a stdio buffer.
    setvbuf(stderr, nullptr, _IONBF, 0);
    setvbuf(stdout, nullptr, _IONBF, 0);

    // CUPS passes job id, user, title, copies and options, and optionally an input file; without
    // the file the job is read from standard input.
    if (argc != 6 && argc != 7) {
        fprintf(stderr, "INFO: Usage: %s job-id user title copies options [file]\n", k_program);
        fprintf(stderr, "ERROR: Wrong number of arguments\n");
        return 1;
    }
    FLOG(5, "INFO: Printer: \"%s\"", argv[0]);
    FLOG(5, "INFO: Options: \"%s\"", argv[5]);

    job_context job;
    job_context_init(&job);
    job.ppd = ppd_file_open();
    if (job.ppd == nullptr) {
        FLOG(2, "ppd_file_open failed");
        FCUPS(CUPS_KIND_ERROR, "Unable to open the PPD file");
        return 1;
    }
    cups_option_t* options = nullptr;
    const int num_options = cupsParseOptions(argv[5], 0, &options);
    // Marks the PPD choices named in the options, so find_marked_choice below sees the user's
    // ColorModel and not only the PPD default.
    cupsMarkOptions(job.ppd, num_options, options);
    ppd_file_t* ppd = job.ppd;
    const unsigned model = static_cast<unsigned>(ppd->model_number);

    if (ppd->color_device) {
        job.IsGraymode = 0;
        job.vplc_records = 1;
    } else {
        job.IsGraymode = 1;
        job.vplc_records = ((model & 32) != 0 || model == 134) ? 1 : 0;
    }
    // A Gray colour model makes a colour device print in gray, while vplc_records keeps the value
    // the device type gave it.
    if (const char* cm = find_marked_choice(ppd, "ColorModel")) {
        FLOG(5, "ColorModel=%s", cm);
        if (strcasecmp(cm, "Gray") == 0) job.IsGraymode = 1;
    }
    char resolution_id[16] = "";
    if (GetResolutions(&job, resolution_id, sizeof(resolution_id)) != 0) {
        FLOG(1, "ERROR: device resolution refused");
        exit(1);
    }
    if (job.H_resolution < 1 || job.H_resolution > 1200) refuse_job("horizontal resolution", job.H_resolution);
    if (job.V_resolution < 1 || job.V_resolution > 1200) refuse_job("vertical resolution", job.V_resolution);
    // Denominators stay at 1 or 2, so the scale checks below never divide by zero.
    if (job.H_scale_denom < 1 || job.H_scale_denom > 2) refuse_job("horizontal scale denominator", job.H_scale_denom);
    if (job.V_scale_denom < 1 || job.V_scale_denom > 2) refuse_job("vertical scale denominator", job.V_scale_denom);
    // The band geometry divides by the scales; output beyond 2400 dpi is no printer's.
    if (job.H_scale < 1 || job.H_scale * job.H_resolution / job.H_scale_denom > 2400) refuse_job("horizontal scale", job.H_scale);
    if (job.V_scale < 1 || job.V_scale * job.V_resolution / job.V_scale_denom > 2400) refuse_job("vertical scale", job.V_scale);
    GetHalftoneInfo(&job);
    // Only depths of 1, 2 and 4 are given output formats below.
    if (job.bitperpixel != 1 && job.bitperpixel != 2 && job.bitperpixel != 4) refuse_job("bits per pixel", job.bitperpixel);
    FLOG(5, "H_resolution=%d, V_resolution=%d, H_scale=%d, V_scale=%d, offx=%d, offy=%d", job.H_resolution,
         job.V_resolution, job.H_scale, job.V_scale, 0, 0);

    if (model != 0) {
        // The low four bits give the VPL version plus one, and model & 16 turns coverage on. For
        // example, model 0x13 gives version 2 with coverage. A model of 0 keeps job_context_init's
        // values.
        job.vpl_version = (model & 15u) - 1u;
        job.coverage_command_enabled = (model & 16u) ? 1 : 0;
        FLOG(5, "INFO: *cupsModelNumber: %d/0x%x: VPL Version: %d coverage_command_enabled: %d", model, model,
             job.vpl_version, job.coverage_command_enabled);
    }
    // A vpl-version option overrides the model's version, but only for values 1 to 7. strtol gives
    // 0 for text that is no number, so such a value is ignored.
    if (const char* v = cupsGetOption("vpl-version", num_options, options)) {
        FLOG(5, "INFO: vpl-version=<%s>", v);
        const long n = strtol(v, nullptr, 10);
        if (n >= 1 && n <= 7) job.vpl_version = static_cast<uint32_t>(n);
        FLOG(5, "INFO: vpl_version=%u", job.vpl_version);
    }
    // VPLC records require JBIG, named either by the first emulation or by the VPLCompression
    // attribute; anything else stops the filter.
    if (job.vplc_records) {
        ppd_attr_t* attr = ppdFindAttr(ppd, "VPLCompression", nullptr);
        const bool jbig_emulation = ppd->num_emulations > 0 && strstr(ppd->emulations[0].name, "JBIG") != nullptr;
        if (jbig_emulation || (attr != nullptr && attr->value != nullptr && strcmp(attr->value, "JBIG") == 0))
            job.comp = COMP_JBIG;
        else
            FFATAL("Unexpected 'VPLCompression' attribute value ");
    } else {
        job.comp = (fbxor == 1 || job.H_resolution == 1200) ? COMP_MODE17 : COMP_MODE14;
    }
    // nocompression wins over every choice above, JBIG included.
    if (cupsGetOption("nocompression", num_options, options) != nullptr) job.comp = COMP_NONE;
    // When present, velVCMS must be "3"; when absent, use_vcms3 keeps the value job_context_init
    // gave it.
    if (ppd_attr_t* attr = ppdFindAttr(ppd, "velVCMS", nullptr)) {
        if (attr->value == nullptr || strcmp(attr->value, "3") != 0)
            FFATAL("Unexpected 'velVCMS' attribute value '%s'", attr->value ? attr->value : "");
        job.use_vcms3 = 1;
    }

    vcms_handle_context handle;
    init_vcms_handle_context(&handle, &job);
    if (const char* v = cupsGetOption("vcms-emul-id", num_options, options)) {
        FLOG(5, "vcms-emul-id='%s'", v);
        // Only 1 to 0x7FFFFFFF replaces the emulation id; 0, negative or non-numeric values keep
        // the default from init_vcms_handle_context.
        const long n = strtol(v, nullptr, 10);
        if (n > 0 && n <= 0x7FFFFFFF) handle.emulID = static_cast<uint32_t>(n);
        FLOG(5, "vcms_handle_context.emulID=%u", handle.emulID);
    }
    vcms_conversion_context conversion;
    init_vcms_conversion_context(&conversion, &job);
    // vcms_interface is global and must be set before vcms_init_phase2. It is released and reset
    // to null once the job's input has been handled.
    vcms_interface = vcms_init_from_ppd(ppd, &handle);
    if (vcms_interface == nullptr) FFATAL("ERROR: Vivid CMS init failed. Aborted.");
    FCUPS(CUPS_KIND_DEBUG2, "%s",
          job.IsGraymode ? "'Vivid CMS' is active -> Expecting: 1 byte per pixel, 256 levels of gray (as in P5 bitmap)"
                         : "'Vivid CMS' is active -> Expecting: 3 bytes per pixel, RGB (as in P6 bitmap)");
    job.in_data_format = job.IsGraymode ? 10 : 20;
    if (job.IsGraymode)
        job.out_data_format = job.bitperpixel == 4 ? 7 : job.bitperpixel == 2 ? 4 : 0;
    else
        job.out_data_format = job.bitperpixel == 4 ? 47 : job.bitperpixel == 2 ? 44 : 40;

    int status = 0;
    FILE* input = stdin;
    if (argc == 7) {
        char path[256];
        copy_bounded(path, argv[6], sizeof(path));
        // The e in the mode opens the file close-on-exec, as glibc defines it.
        input = fopen(path, "rbe");
    }
    if (input == nullptr) {
        fprintf(stderr, "ERROR: Unable to open input\n");
        status = 5;
    } else if (input == stdin && stdin_closed) {
        fprintf(stderr, "ERROR: Unable to read the input: standard input is closed\n");
        status = 1;
    } else {
        int read_error = 0;
        job.in = PPM_Open(input, 0, 0, 0, static_cast<int>(job.H_resolution), static_cast<int>(job.V_resolution),
                          &read_error);
        // An unknown form fails the job without a message of its own here. A null reader with no
        // error is an empty input, which prints nothing and keeps status 0.
        if (job.in == nullptr && read_error == PPM_UNKNOWN_FORM) {
            status = 1;
        } else if (job.in == nullptr && read_error != 0) {
            // Input that cannot be read is no empty job.
            fprintf(stderr, "ERROR: Unable to read the input: %s\n", strerror(read_error));
            status = 1;
        } else if (job.in == nullptr) {
            fprintf(stderr, "WARNING: Nothing to print\n");
        } else {
            PPM_LimitPages(job.in, largest_paper(ppd));
            const bool has_page = PPM_ReadHeader(job.in) != nullptr;
            FLOG(5, "INFO: Loaded %d x %d image. Offset (%d,%d)", PPM_Width(job.in), PPM_Height(job.in), 0, 0);
            // Without a first page the library is told a page of no lines; the renderer then
            // writes only the header and the trailer.
            if (vcms_init_phase2(vcms_interface, &job, &conversion, has_page ? PPM_Height(job.in) : 0,
                                 resolution_id) != 0) {
                FCUPS(CUPS_KIND_ERROR, "Colour library refused the conversion settings");
                status = 1;
            } else {
                status = RenderVPLC(&job);
            }
            // Checked after rendering, so a read failure during the job fails it even when
            // RenderVPLC returned 0.
            if (PPM_ReadError(job.in) != 0) {
                fprintf(stderr, "ERROR: Unable to read the input: %s\n", strerror(PPM_ReadError(job.in)));
                status = 1;
            }
            // A canceled job that otherwise succeeded is reported and keeps status 0.
            if (job_canceled && status == 0) fprintf(stderr, "INFO: Job canceled; its page and the job were closed\n");
            // Closed before the stream it was opened on.
            PPM_Close(job.in);
        }
        if (input != stdin) fclose(input);
    }
    vcms_release(vcms_interface);
    vcms_interface = nullptr;
    cupsFreeOptions(num_options, options);
    ppdClose(ppd);
    // Only status 1 gets the final CUPS error; status 5, for input that cannot be opened, has
    // already printed its own.
    if (status == 1) FCUPS(CUPS_KIND_ERROR, "The job could not be printed");
    FLOG(5, "INFO: Program exit(%d) %s", status, timestamp_text());
    FLOG(5, "INFO: Run time %ss", run_time_text(start));
    return status;
}
