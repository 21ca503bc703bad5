#pragma once
// Saddle-stitched booklets: the job that the pass-through wrote is written again with the booklet
// PJL, short-edge duplex, its pages in booklet order with blank pages up to a multiple of four,
// and calls of the printer's resident booklet procedures (each guarded by a test that the
// printer knows it). The job must follow the Document Structuring Conventions.

#include <cups/ppd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

namespace pstovelps {

struct BookletSettings {
    bool rightToLeft = false;  // BookletOrder TRUE: the two pages of each side swapped
    bool nrBooklet = false;    // NRBooklet TRUE: the sheet is the next larger size
    bool finishing = false;    // BookletFinishing (else JCLBookletFinishing) other than None
    long gutterMM = 0;         // BookletGutter
};

// Longest paper size text ("1191 1684") and booklet-maker call.
constexpr size_t kPaperSizeMax = 9;
constexpr size_t kBookletCallMax = 199;

void ReadBookletSettings(ppd_file_t* ppd, BookletSettings* settings);

// Writes the booklet job from in (read from its start) to out. pagesPerBooklet 0 makes one booklet
// of the whole job. Returns 0; -1 when the job cannot be imposed (a trace line says why, nothing
// is written); -2 when a write failed (errno tells why).
int makePSBooklet(FILE* in, ppd_file_t* ppd, int pagesPerBooklet, FILE* out);

// Writes a job whose sheets CUPS's PDF filter has already laid out as a booklet: the pages as they
// are, turning on the short edge like the booklets above. Returns 0, -1 when the job cannot be
// read, -2 when a write failed (errno tells why).
int WriteArrangedBooklet(FILE* in, FILE* out);

// The page count of the first "%%Pages: " comment with a number above 0 in the job's last 2000
// bytes; 0 when there is none.
int GetTotalPageNumber(const char* job, size_t size);

// The page size of the first "/PageSize" in a "%%BeginFeature: " of job[from...] as "width height"
// in whole points; empty when there is none or it does not fit.
void GetPaperSize(const char* job, size_t size, size_t from, char paper[kPaperSizeMax + 1]);

// The call of the resident booklet maker for the paper size.
void MakeBookletTempletCmd(const char* paperSize, const BookletSettings* settings,
                           char call[kBookletCallMax + 1]);

// The order of a booklet of n pages: P = n rounded up to a multiple of four entries, each a page
// number from 1 to n or 0 for a blank page.
std::vector<int> MakeBookletPageOrder(int n, bool rightToLeft);

}  // namespace pstovelps
