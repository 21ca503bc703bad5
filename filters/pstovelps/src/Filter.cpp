#include "vf/pstovelps/Filter.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Trace.h"
#include "vf/pstovelps/Booklet.h"
#include "vf/pstovelps/ConversionRules.h"
#include "vf/pstovelps/JobPJL.h"
#include "vf/pstovelps/Keys.h"
#include "vf/pstovelps/PassThrough.h"

namespace pstovelps {
namespace {

constexpr const char* kSource = "pstovelps";
constexpr char kExitLanguage[] = "\x1b%-12345X";

// Read by the SIGTERM handler: whether the printer may hold part of a job from us, and the booklet
// pass to end with us.
volatile sig_atomic_t g_outputStarted = 0;
volatile sig_atomic_t g_bookletPass = 0;

// CUPS cancels a job by sending its filters SIGTERM. A job that has begun at the printer is ended
// with the universal exit language sequence, which ends the printer language's job there; the rest
// of the input is dropped. Only async-signal-safe calls here.
void OnTerminate(int) {
    if (g_bookletPass > 0) kill(static_cast<pid_t>(g_bookletPass), SIGTERM);
    if (g_outputStarted != 0) {
        const ssize_t written = write(STDOUT_FILENO, kExitLanguage, sizeof kExitLanguage - 1);
        (void)written;
    }
    static const char kCanceled[] = "DEBUG: pstovelps: job canceled\n";
    const ssize_t written = write(STDERR_FILENO, kCanceled, sizeof kCanceled - 1);
    (void)written;
    _exit(0);
}

void SetUpSignals() {
    // A closed output or a file-size limit is a write error with a message, not a silent death.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnTerminate;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, nullptr);
}

// CUPS's PDF filter (pdftopdf, cups-filters) lays out a two-up booklet itself when the job's
// "booklet" option, whatever its case, is yes, on or true; it refuses any other value and leaves
// the job alone.
bool PDFFilterBookletOn(int numOptions, cups_option_t* options) {
    const char* booklet = cupsGetOption("booklet", numOptions, options);
    return booklet != nullptr && (strcasecmp(booklet, "yes") == 0 || strcasecmp(booklet, "on") == 0 ||
                                  strcasecmp(booklet, "true") == 0);
}

// Whether the job's sheets are laid out already: CUPS's conversion rules sent the document through
// the PDF filter on its way to us. CONTENT_TYPE is the document's own type and FINAL_CONTENT_TYPE
// the one our filter takes, both set by CUPS for every filter of the job.
bool ArrangedByPDFFilter(int numOptions, cups_option_t* options) {
    if (!PDFFilterBookletOn(numOptions, options)) return false;
    const char* type = getenv("CONTENT_TYPE");
    if (type == nullptr || *type == '\0') return false;
    const char* target = getenv("FINAL_CONTENT_TYPE");
    if (target == nullptr || *target == '\0') target = "application/vnd.cups-postscript";
    ConversionRules rules;
    rules.Load(CupsFoldersFromEnvironment());
    std::string chain;
    bool arranged = false;
    for (const std::string& filter : rules.Chain(type, target)) {
        const size_t slash = filter.rfind('/');
        arranged = arranged || filter.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos,
                                              "pdftopdf") == 0;
        chain += " " + filter;
    }
    Trace(kSource, __LINE__, "main", "CUPS's filters from %s to %s:%s\n", type, target,
          chain.empty() ? " none" : chain.c_str());
    return arranged;
}

// Pages per booklet of "Batch" without a BookletSet, and the largest one taken.
constexpr int kBatchPages = 60;
constexpr long kBookletSetMax = 100000;

// Everything one run holds; released on every way out.
struct Run {
    FILE* input = stdin;
    int numOptions = 0;
    cups_option_t* options = nullptr;
    ppd_file_t* ppd = nullptr;
    PSKeys keys;
    char* block = nullptr;  // the job PJL block; may hold the plain accounting password
    size_t blockLength = 0;

    ~Run() {
        if (block != nullptr) {
            OPENSSL_cleanse(block, blockLength);
            free(block);
        }
        ClearPSKeys(&keys);
        if (ppd != nullptr) ppdClose(ppd);
        cupsFreeOptions(numOptions, options);
        if (input != stdin && input != nullptr) fclose(input);
    }
};

// The booklet decision: -1 for none, else the pages per booklet (0: the whole job).
int BookletPages(ppd_file_t* ppd, int numOptions, cups_option_t* options) {
    if (ppd == nullptr) return -1;
    const char* keyword = "Booklet";
    const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
    if (choice == nullptr) {
        keyword = "JCLBooklet";
        choice = ppdFindMarkedChoice(ppd, keyword);
    }
    if (choice == nullptr) return -1;
    Trace(kSource, __LINE__, "main", "ppdFindMarkedChoice(%s)='%s'\n", keyword, choice->choice);
    // The PDF filter's spellings of on are no choices of the PPD, but a PDF of the job gets its
    // booklet from them: the job's PostScript gets the same booklet here.
    if (PDFFilterBookletOn(numOptions, options)) return 0;
    // PPD choice keywords are matched without regard to case, as libcups marks them.
    if (strcasecmp(choice->choice, "On") == 0) return 0;
    if (strcasecmp(choice->choice, "Batch") != 0) return -1;
    const ppd_choice_t* set = ppdFindMarkedChoice(ppd, "BookletSet");
    if (set == nullptr) return kBatchPages;
    long sheets = strtol(set->choice, nullptr, 10);
    if (sheets < 0) sheets = 0;
    if (sheets > kBookletSetMax) sheets = kBookletSetMax;
    const int pages = static_cast<int>(sheets * 4);
    Trace(kSource, __LINE__, "main", "BookletSet='%s' SheetsPerBooklet=%i\n", set->choice, pages);
    return pages;
}

int WriteError() {
    fprintf(stderr, "ERROR: Unable to write the print job: %s\n", strerror(errno));
    return 1;
}

int PassThroughStatus(PassThroughResult result) {
    switch (result) {
        case PASS_OK:
            return 0;
        case PASS_EMPTY:
            fputs("ERROR: Empty print file!\n", stderr);
            return 1;
        case PASS_READ_ERROR:
            fprintf(stderr, "ERROR: Unable to read the print file: %s\n", strerror(errno));
            return 1;
        case PASS_WRITE_ERROR:
            break;
    }
    return WriteError();
}

FILE* BookletTempFile() {
    const char* dir = getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/pstovelpsXXXXXX";
    // Private to this job: made 0600, shared with the child by descriptor and never opened by name.
    const int fd = mkostemp(&path[0], O_CLOEXEC);
    if (fd < 0) {
        fprintf(stderr, "ERROR: Can not open file '%s' : %s\n", path.c_str(), strerror(errno));
        return nullptr;
    }
    unlink(path.c_str());
    FILE* file = fdopen(fd, "w+b");
    if (file == nullptr) {
        fprintf(stderr, "ERROR: Can not open file '%s' : %s\n", path.c_str(), strerror(errno));
        close(fd);
    }
    return file;
}

// pagesPerBooklet -1: the job's sheets are already laid out (see ArrangedByPDFFilter).
int RunBooklet(Run& run, int pagesPerBooklet) {
    FILE* temp = BookletTempFile();
    if (temp == nullptr) return 1;
    fflush(nullptr);
    // SIGTERM waits until the parent knows its child and the child has its own handling.
    sigset_t term, previous;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_BLOCK, &term, &previous);
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        fprintf(stderr, "ERROR: Unable to start the booklet pass: %s\n", strerror(error));
        fclose(temp);
        return 1;
    }
    if (child == 0) {
        // The child writes only the temporary file: cancelled, it just ends. It also ends with its
        // parent, however the parent ends.
        signal(SIGTERM, SIG_DFL);
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
        sigprocmask(SIG_SETMASK, &previous, nullptr);
        // The child writes the job with its PJL block to the temporary file and ends.
        int status = PassThroughStatus(PassThroughJob(run.input, run.block, run.blockLength, temp));
        if (fclose(temp) != 0 && status == 0) status = WriteError();
        OPENSSL_cleanse(run.block, run.blockLength);
        ClearPSKeys(&run.keys);
        _exit(status);
    }
    g_bookletPass = child;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    // The pass is awaited without being reaped: until it is reaped its id is its own, so a cancel
    // may still signal it. Once reaped the id may belong to anyone, so SIGTERM waits while the pass
    // is reaped and forgotten.
    siginfo_t ended;
    while (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    sigprocmask(SIG_BLOCK, &term, nullptr);
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
    const int waitError = errno;
    g_bookletPass = 0;
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = waitError;
    if (waited < 0) {
        fprintf(stderr, "ERROR: Unable to wait for the booklet pass: %s\n", strerror(errno));
        fclose(temp);
        return 1;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The child has said what went wrong, unless a signal ended it.
        if (WIFSIGNALED(status))
            fprintf(stderr, "ERROR: The booklet pass ended by signal %d\n", WTERMSIG(status));
        fclose(temp);
        return 1;
    }
    rewind(temp);
    g_outputStarted = 1;
    const int result = pagesPerBooklet < 0 ? WriteArrangedBooklet(temp, stdout)
                                           : makePSBooklet(temp, run.ppd, pagesPerBooklet, stdout);
    const int error = errno;
    fclose(temp);
    if (result == -2) {
        errno = error;
        return WriteError();
    }
    if (result != 0) {
        fputs("ERROR: Unable to print this job as a booklet\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int RunPstovelps(int argc, char* argv[], const char* keyFile) {
    setbuf(stderr, nullptr);
    SetUpSignals();
    if (argc < 6 || argc > 7) {
        fputs("ERROR: pstovelps job-id user title copies options [file]\n", stderr);
        return 1;
    }
    Run run;
    if (argc == 7) {
        run.input = fopen(argv[6], "rbe");
        if (run.input == nullptr) {
            fprintf(stderr, "ERROR: unable to open print file \"%s\" - %s\n", argv[6], strerror(errno));
            return 1;
        }
    }
    run.numOptions = cupsParseOptions(argv[5], 0, &run.options);
    if (const char* ppdPath = getenv("PPD")) run.ppd = ppdOpenFile(ppdPath);
    if (run.ppd != nullptr) {
        ppdMarkDefaults(run.ppd);
        cupsMarkOptions(run.ppd, run.numOptions, run.options);
    }
    LoadPSKeys(keyFile, &run.keys);

    // The block is made once, before any output, so that a job that cannot be sent safely is
    // refused before a byte of it reaches the printer.
    FILE* block = open_memstream(&run.block, &run.blockLength);
    if (block == nullptr) {
        fprintf(stderr, "ERROR: Unable to make the job header: %s\n", strerror(errno));
        return 1;
    }
    const int pjl = WriteJobPJL(run.ppd, run.numOptions, run.options, argv[2], argv[3], &run.keys, block);
    ClearPSKeys(&run.keys);
    if (fclose(block) != 0) {
        fprintf(stderr, "ERROR: Unable to make the job header: %s\n", strerror(errno));
        return 1;
    }
    if (pjl != 0) return 1;

    int status;
    const int pagesPerBooklet = BookletPages(run.ppd, run.numOptions, run.options);
    if (pagesPerBooklet < 0) {
        g_outputStarted = 1;
        status = PassThroughStatus(PassThroughJob(run.input, run.block, run.blockLength, stdout));
    } else if (ArrangedByPDFFilter(run.numOptions, run.options)) {
        Trace(kSource, __LINE__, "main", "the booklet is laid out by CUPS's PDF filter already\n");
        status = RunBooklet(run, -1);
    } else {
        status = RunBooklet(run, pagesPerBooklet);
    }
    if (status == 0 && (fflush(stdout) != 0 || ferror(stdout))) status = WriteError();
    return status;
}

}  // namespace pstovelps
