#include "vf/pstovelps/Filter.h"

#include <cups/cups.h>
#include <cups/ppd.h>
#include <fcntl.h>
#include <openssl/crypto.h>
#include <strings.h>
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
#include "vf/pstovelps/JobPJL.h"
#include "vf/pstovelps/Keys.h"
#include "vf/pstovelps/PassThrough.h"

namespace pstovelps {
namespace {

constexpr const char* kSource = "pstovelps";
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
int BookletPages(ppd_file_t* ppd) {
    if (ppd == nullptr) return -1;
    const char* keyword = "Booklet";
    const ppd_choice_t* choice = ppdFindMarkedChoice(ppd, keyword);
    if (choice == nullptr) {
        keyword = "JCLBooklet";
        choice = ppdFindMarkedChoice(ppd, keyword);
    }
    if (choice == nullptr) return -1;
    Trace(kSource, __LINE__, "main", "ppdFindMarkedChoice(%s)='%s'\n", keyword, choice->choice);
    if (strcasecmp(choice->choice, "On") == 0) return 0;
    if (strcmp(choice->choice, "Batch") != 0) return -1;
    const ppd_choice_t* set = ppdFindMarkedChoice(ppd, "BookletSet");
    if (set == nullptr) return kBatchPages;
    long sheets = strtol(set->choice, nullptr, 10);
    if (sheets < 0) sheets = 0;
    if (sheets > kBookletSetMax) sheets = kBookletSetMax;
    const int pages = static_cast<int>(sheets * 4);
    Trace(kSource, __LINE__, "main", "BookletSet='%s' SheetsPerBooklet=%i\n", set->choice, pages);
    return pages;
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
    fprintf(stderr, "ERROR: Unable to write the print job: %s\n", strerror(errno));
    return 1;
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

int RunBooklet(Run& run, int pagesPerBooklet) {
    FILE* temp = BookletTempFile();
    if (temp == nullptr) return 1;
    fflush(nullptr);
    const pid_t child = fork();
    if (child < 0) {
        fprintf(stderr, "ERROR: Unable to start the booklet pass: %s\n", strerror(errno));
        fclose(temp);
        return 1;
    }
    if (child == 0) {
        // The child writes the job with its PJL block to the temporary file and ends.
        int status = PassThroughStatus(PassThroughJob(run.input, run.block, run.blockLength, temp));
        if (fclose(temp) != 0 && status == 0) {
            fprintf(stderr, "ERROR: Unable to write the print job: %s\n", strerror(errno));
            status = 1;
        }
        OPENSSL_cleanse(run.block, run.blockLength);
        ClearPSKeys(&run.keys);
        _exit(status);
    }
    int status = 0;
    pid_t waited;
    do {
        waited = waitpid(child, &status, 0);
    } while (waited < 0 && errno == EINTR);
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
    const int result = makePSBooklet(temp, run.ppd, pagesPerBooklet, stdout);
    fclose(temp);
    if (result != 0) {
        fputs("ERROR: Unable to print this job as a booklet\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

int RunPstovelps(int argc, char* argv[], const char* keyFile) {
    setbuf(stderr, nullptr);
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

    const int pagesPerBooklet = BookletPages(run.ppd);
    int status = pagesPerBooklet >= 0
                     ? RunBooklet(run, pagesPerBooklet)
                     : PassThroughStatus(PassThroughJob(run.input, run.block, run.blockLength, stdout));
    if (status == 0 && (fflush(stdout) != 0 || ferror(stdout))) {
        fprintf(stderr, "ERROR: Unable to write the print job: %s\n", strerror(errno));
        status = 1;
    }
    return status;
}

}  // namespace pstovelps
