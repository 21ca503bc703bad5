#pragma once
// The decisions of one job, and the PPD access every part of the filter shares.

#include <cups/ppd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>

#include "vf/rastertovpl/ppm.h"

// Compression ids of the job (comp) and of bitmap records.
enum {
    COMP_NONE = 10,
    COMP_MODE13 = 13,
    COMP_MODE14 = 14,
    COMP_MODE17 = 17,
    COMP_JBIG = 19,
    COMP_JBIG_V5 = 21,
};

struct job_context {
    ppd_file_t* ppd;
    FILE* out;
    ppm* in;
    uint32_t vpl_version;
    uint32_t H_resolution, V_resolution;
    uint32_t H_scale, H_scale_denom;
    uint32_t V_scale, V_scale_denom;
    uint32_t bitperpixel;
    uint32_t comp;
    uint32_t coverage_command_enabled;
    uint32_t vplc_records;
    uint32_t IsGraymode;
    uint32_t use_vcms3;
    uint32_t in_data_format;
    uint32_t out_data_format;
};

// Values before any decision (output to standard output).
void job_context_init(job_context* job);

// Set by the SIGTERM handler when CUPS cancels the job; the renderer ends the job at the next band
// with the records every page and job end with.
extern volatile sig_atomic_t job_canceled;
// Catches SIGTERM for that; write failures (closed pipe, file-size limit) come back as errors
// instead of killing the process.
void install_job_signals();
// Readable once the job is canceled (for a read that waits on the input); -1 without the handler.
int job_cancel_fd();

// From the raw scan of the PPD text.
extern int fbxor;
extern uint32_t linux_gdi_band;

ppd_file_t* ppd_file_open();
const char* find_marked_choice(ppd_file_t* ppd, const char* keyword);
// The largest paper the PPD offers, its named sizes and its custom range; 0 without any.
ppm_paper largest_paper(const ppd_file_t* ppd);
void scan_ppd_text(const char* path, ppd_file_t* ppd);
void skip_token(const char*& position);
