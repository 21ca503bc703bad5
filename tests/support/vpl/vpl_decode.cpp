// vpl-decode JOB gray|color OUT.pnm: reads a printer job of the raster filter, prints a summary
// of its records and writes the first page's planes as a picture (PGM for grey, PPM for colour).

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "TestPages.h"
#include "VplJobReader.h"

// Exit codes: 2 for a wrong argument count; 1 when the job cannot be read or does not parse, or
// the picture cannot be opened; 0 otherwise. A job with no pages also exits 0 and writes no
// picture.
int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s JOB gray|color OUT.pnm\n", argv[0]);
        return 2;
    }
    vpltest::Bytes stream;
    if (!vpltest::read_file(argv[1], stream)) {
        fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    // Any word but gray reads the job as colour.
    const bool gray = strcmp(argv[2], "gray") == 0;
    vpltest::VplJob job;
    std::string why;
    if (!vpltest::read_vpl_job(stream, gray, job, &why)) {
        fprintf(stderr, "not a valid job: %s\n", why.c_str());
        return 1;
    }
    printf("job: %zu bytes, every record and checksum valid\n", stream.size());
    printf("PJL header:\n");
    // Prints the PJL text line by line, dropping a trailing CR and skipping empty lines.
    for (size_t a = 0, b; a < job.pjl.size(); a = b + 1) {
        b = job.pjl.find('\n', a);
        if (b == std::string::npos) b = job.pjl.size();
        std::string line = job.pjl.substr(a, b - a);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) printf("  %s\n", line.c_str());
    }
    for (size_t p = 0; p < job.pages.size(); ++p) {
        const vpltest::VplPage& pg = job.pages[p];
        std::map<int, int> ids;
        // The std::map counts each compression id and prints the ids in ascending order.
        for (int c : pg.compressions) ++ids[c];
        printf("page %zu: %dx%d dpi, %d bit(s) per pixel, VPL version %d, paper id %d, %dx%d dots, copies %d, "
               "duplex binding %d side %d, %u lines of %u bytes\n",
               p + 1, pg.hdpi, pg.vdpi, pg.bpp, pg.version, pg.paper, pg.media_width, pg.media_height, pg.copies,
               pg.binding, pg.side, pg.lines, pg.width_bytes);
        printf("  bitmap records by compression id:");
        for (auto& [id, n] : ids) printf(" %d x%d", id, n);
        printf("\n");
    }
    if (job.pages.empty()) return 0;
    const vpltest::VplPage& pg = job.pages[0];
    // px is the number of pixels per line; levels is the largest sample value, 1 at one bit per
    // pixel and 3 at two.
    const uint32_t px = pg.width_bytes * 8 / static_cast<uint32_t>(pg.bpp);
    const int levels = (1 << pg.bpp) - 1;
    FILE* out = fopen(argv[3], "wb");
    if (out == nullptr) return 1;
    fprintf(out, "P%c\n%u %u\n255\n", gray ? '5' : '6', px, pg.lines);
    for (uint32_t y = 0; y < pg.lines; ++y)
        for (uint32_t x = 0; x < px; ++x) {
            int paper[4];
            for (int k = 0; k < 4; ++k) {
                const uint32_t bit = x * static_cast<uint32_t>(pg.bpp);
                const vpltest::Bytes& plane = pg.planes[k];
                const size_t at = size_t{y} * pg.width_bytes + bit / 8;
                // Sample x takes bpp bits counted from the top of its byte: at two bits, x 1
                // starts at bit 2 and is shifted right by 4. Lines past a plane's end read as
                // paper.
                const int v = at < plane.size() ? (plane[at] >> (8 - pg.bpp - static_cast<int>(bit % 8))) & levels : levels;
                // At two bits, sample 1 scales to 85.
                paper[k] = v * 255 / levels;  // 255 = no toner
            }
            if (gray) {
                fputc(paper[3], out);
            } else {
                // In colour, planes 0-2 are written directly as channels with paper at 255, and
                // black's toner darkens all three, clamped at 0: paper[3] 128 takes 127 off each.
                const int k = 255 - paper[3];
                for (int c = 0; c < 3; ++c) {
                    const int v = paper[c] - k;
                    fputc(v < 0 ? 0 : v, out);
                }
            }
        }
    fclose(out);
    return 0;
}
