// Booklet imposition of hostile jobs: an error or a booklet, never a read outside the job. A first
// byte of 255 takes the path of a job whose sheets CUPS's PDF filter has already laid out.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "vf/pstovelps/Booklet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FILE* sink = fopen("/dev/null", "wb");
    static const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (size == 0 || sink == nullptr || quiet < 0) return 0;
    const int pages = data[0] % 9;  // pages per booklet: 0 (the whole job) to 8
    // The job is the input after its first byte, and never more: an empty job reads from /dev/null.
    FILE* in = size > 1 ? fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb") : fopen("/dev/null", "rb");
    if (in == nullptr) return 0;
    // The trace lines would drown the fuzzer's own output.
    fflush(stderr);
    const int saved = dup(2);
    dup2(quiet, 2);
    if (data[0] == 0xFF) {
        pstovelps::WriteArrangedBooklet(in, sink);
    } else {
        pstovelps::makePSBooklet(in, nullptr, pages, sink);
    }
    dup2(saved, 2);
    close(saved);
    fclose(in);
    return 0;
}
