// Job context and PPD access.

#include "vf/rastertovpl/job_context.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vf/rastertovpl/filter_log.h"

#define FILTER_SOURCE "job_context"

// Set by the SIGTERM handler; the band loop in vcms3 and the input reader test it.
volatile sig_atomic_t job_canceled = 0;

namespace {

// The read end is handed out by job_cancel_fd for polling alongside the input. Both ends stay -1
// when pipe2 fails.
int g_cancel_pipe[2] = {-1, -1};

// Only what is safe in a signal handler: a flag for the band loop, a byte for a waiting read.
void on_sigterm(int) {
    // write may change errno, and the interrupted code may be in the middle of reading it, so it
    // is restored on the way out.
    const int saved = errno;
    job_canceled = 1;
    if (g_cancel_pipe[1] >= 0) {
        const char byte = 1;
        if (write(g_cancel_pipe[1], &byte, 1) < 0) {
            // Full: a byte is there already.
        }
    }
    errno = saved;
}

}  // namespace

// Returns -1 when no pipe could be made; callers then fall back to the job_canceled flag alone.
int job_cancel_fd() { return g_cancel_pipe[0]; }

void install_job_signals() {
    // Non-blocking, so the handler's write fails at once instead of blocking when the pipe is
    // full.
    if (pipe2(g_cancel_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_cancel_pipe[0] = g_cancel_pipe[1] = -1;
    struct sigaction action;
    memset(&action, 0, sizeof(action));
    sigemptyset(&action.sa_mask);
    // Reads and writes in progress go on: the job is ended between bands, not inside a record.
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_sigterm;
    sigaction(SIGTERM, &action, nullptr);
    // With these ignored, writing to a closed output or past the file-size limit returns an error
    // (EPIPE or EFBIG) instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

// Defaults, which scan_ppd_text overwrites from the PPD text.
int fbxor = 0;
uint32_t linux_gdi_band = 4960;

// Zeroes every field first; only the fields below get non-zero defaults.
void job_context_init(job_context* job) {
    memset(job, 0, sizeof(*job));
    job->out = stdout;
    job->vpl_version = 1;
    job->H_resolution = job->V_resolution = 300;
    job->H_scale = job->H_scale_denom = job->V_scale = job->V_scale_denom = 1;
    job->bitperpixel = 1;
}

// Returns the choice string held by the PPD, or null when there is no PPD or nothing is marked.
const char* find_marked_choice(ppd_file_t* ppd, const char* keyword) {
    if (ppd == nullptr) return nullptr;
    ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
    if (choice == nullptr) return nullptr;
    FLOG(5, "INFO: Choise Found: %s=%s, OptionName(text)=<%s>, code=<%s>", keyword, choice->choice,
         choice->text, choice->code != nullptr ? choice->code : "");
    return choice->choice;
}

// The long and short maxima are kept separately, so they may come from different sizes. For
// example, 612x792 and 595x842 give 612 by 842. Sizes with a non-positive side are skipped, and
// with none left both sides stay 0.
ppm_paper largest_paper(const ppd_file_t* ppd) {
    ppm_paper paper{0, 0};
    if (ppd == nullptr) return paper;
    const auto offer = [&paper](double width, double length) {
        if (!(width > 0 && length > 0)) return;
        paper.long_side = std::max(paper.long_side, std::max(width, length));
        paper.short_side = std::max(paper.short_side, std::min(width, length));
    };
    for (int i = 0; i < ppd->num_sizes; ++i) offer(ppd->sizes[i].width, ppd->sizes[i].length);
    if (ppd->variable_sizes) offer(ppd->custom_max[0], ppd->custom_max[1]);
    FLOG(5, "largest paper: %.0f x %.0f points", paper.short_side, paper.long_side);
    return paper;
}

ppd_file_t* ppd_file_open() {
    const char* path = getenv("PPD");
    if (path == nullptr || *path == '\0') {
        FLOG(1, "ERROR: Environment variable PPD undefined or empty");
        return nullptr;
    }
    FLOG(5, "INFO: Using PPD file %s", path);
    ppd_file_t* ppd = ppdOpenFile(path);
    if (ppd == nullptr) {
        FLOG(1, "ERROR: Can not open ppd file %s", path);
        return nullptr;
    }
    // Defaults are marked before the raw text scan, so find_marked_choice sees them even if the
    // scan finds nothing.
    ppdMarkDefaults(ppd);
    scan_ppd_text(path, ppd);
    return ppd;
}

static bool is_blank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Moves past the current word and the blanks after it, stopping at the next word or at the
// terminating nul.
void skip_token(const char*& position) {
    while (*position != '\0' && !is_blank(*position)) ++position;
    while (*position != '\0' && is_blank(*position)) ++position;
}

// Pass one reads the compression and band defaults, with the last matching line winning. Pass two
// looks up the value of the chosen band name. For example, a default of Normal and a line
// *LinuxGDIBand Normal: "6000" set linux_gdi_band to 6000.
void scan_ppd_text(const char* path, ppd_file_t*) {
    FILE* f = fopen(path, "re");
    if (f == nullptr) return;
    char line[1024];
    char band_choice[32] = {};
    while (fgets(line, sizeof(line), f) != nullptr) {
        const char* p;
        if ((p = strstr(line, "*DefaultCompression")) != nullptr) {
            skip_token(p);
            if (strncasecmp(p, "Adaptive", 8) == 0)
                fbxor = 0;
            else if (strncasecmp(p, "FBXOR", 5) == 0)
                fbxor = 1;
        } else if ((p = strstr(line, "*DefaultLinuxGDIBand")) != nullptr) {
            skip_token(p);
            copy_bounded(band_choice, p, sizeof(band_choice));
            band_choice[strcspn(band_choice, ":")] = '\0';
            band_choice[strcspn(band_choice, "\n")] = '\0';
        }
    }
    const size_t name_len = strlen(band_choice);
    if (name_len > 0) {
        rewind(f);
        while (fgets(line, sizeof(line), f) != nullptr) {
            const char* p = strstr(line, "*LinuxGDIBand");
            if (p == nullptr) continue;
            skip_token(p);
            // The comparison checks only the first name_len characters of the option word.
            if (strncasecmp(p, band_choice, name_len) != 0) continue;
            skip_token(p);
            if (*p == '"') ++p;
            const long value = strtol(p, nullptr, 10);
            // Values outside 1 to 0xFFFFFFFF leave the earlier value in place.
            if (value > 0 && value <= 0xFFFFFFFFL) linux_gdi_band = static_cast<uint32_t>(value);
        }
    }
    fclose(f);
}
