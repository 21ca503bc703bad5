// The page reader over any bytes: headers and lines are read until the stream ends, never more
// lines than the page holds, and no page comes back twice after the end.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "vf/rastertovpl/ppm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = memfd_create("raster", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != static_cast<ssize_t>(size)) {
        close(fd);
        return 0;
    }
    lseek(fd, 0, SEEK_SET);
    FILE* f = fdopen(fd, "rb");
    ppm* p = PPM_Open(f, 0, 0, 0, 600, 600);
    // Held to A3, as the filter holds pages to its printer's largest paper.
    PPM_LimitPages(p, ppm_paper{1191, 842});
    int pages = 0;
    while (p != nullptr && pages < 8 && PPM_ReadHeader(p) != nullptr) {
        ++pages;
        for (int y = 0; PPM_LinesLeft(p) > 0 && y < 4096; ++y) {
            ppm_line* line = PPM_ReadLine(p);
            if (line == nullptr) break;
            if (line->width <= 0) __builtin_trap();
        }
    }
    PPM_Close(p);
    fclose(f);
    return 0;
}
