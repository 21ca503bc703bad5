#pragma once
// The input page reader: CUPS raster pages, one header and one line at a time.

#include <cups/raster.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct ppm_line {
    int width;            // bytes per line
    int line;             // lines of the current page read; -1 before the first header
    unsigned char* data;  // width bytes
};

// Where the input stands in the raster stream's layout. The raster library sizes its buffers from
// each page header as soon as it reads one, so the input layer follows the layout itself and
// hands on no page header that the reader would refuse anyway.
struct ppm_layout {
    enum step_t : unsigned char { SYNC, HEADER, LINE_REPEAT, OP, REFUSED, UNKNOWN_FORM } step;
    bool compressed, swapped, apple;
    bool past_unknown_sync;  // the library asked for more after a sync word not known here
    size_t header_size;
    uint32_t bytes_per_pixel, bytes_per_line;
    uint64_t lines_left;  // lines of the page not yet covered
    uint32_t repeat;      // lines the current compressed line stands for
    uint32_t line_left;   // bytes of the current compressed line not yet covered
    uint64_t skip;        // bytes that pass as they are before the next step
};

// The largest paper the printer takes, in points, its longer and its shorter side; 0 when unknown.
struct ppm_paper {
    double long_side, short_side;
};

struct ppm {
    FILE* input;
    cups_raster_t* raster;
    int width, height;
    unsigned copies;
    int offx, offy;
    int x_resolution, y_resolution;
    ppm_line line;
    // The stream ended or broke inside a page: no further page header is read.
    bool ended;
    // Input read ahead in large blocks: the raster library asks for one line at a time.
    int fd;
    unsigned char* io_buffer;
    size_t io_start, io_end;
    ppm_layout layout;
    ppm_paper paper;  // pages beyond it are refused
    int read_error;  // errno of a failed read of the input, 0 when none failed
};

// No reader for input that is no raster stream; read_error (when given) then tells an input that
// could not be read (its errno) or a raster stream of a form the reader does not know
// (PPM_UNKNOWN_FORM) from one that is no raster (0).
ppm* PPM_Open(FILE* input, int ignored, int offx, int offy, int x_resolution, int y_resolution,
              int* read_error = nullptr);
// Pages that do not fit the paper, either way round and with a small margin, at their resolution,
// or that have more pixels than it holds at the highest resolution printed, are refused like any
// other bad header: what one page costs stays that of a real page of the printer.
void PPM_LimitPages(ppm* reader, const ppm_paper& paper);
ppm* PPM_ReadHeader(ppm* reader);
ppm_line* PPM_ReadLine(ppm* reader);
// Reads the next line into dst: its first size bytes, white (0xFF) beyond the line's end; the
// whole of dst white and false where PPM_ReadLine gives no line. A line longer than size but not
// than room (the bytes the caller can spare at dst) is read whole into dst, its end overwriting
// what lies beyond size.
bool PPM_ReadLineInto(ppm* reader, unsigned char* dst, size_t size, size_t room = 0);
int PPM_LinesLeft(const ppm* reader);
int PPM_Width(const ppm* reader);
int PPM_Height(const ppm* reader);
int PPM_Copies(const ppm* reader);
// errno of a read of the input that failed, 0 when none did.
int PPM_ReadError(const ppm* reader);
void PPM_Close(ppm* reader);

// Bytes of an Apple raster page header.
enum : size_t { PPM_APPLE_HEADER = 32 };
// PPM_Open's read error for a raster stream the library opened but whose form the reader does not
// know, and so cannot check.
enum : int { PPM_UNKNOWN_FORM = -1 };

// Largest page accepted, in pixels either way and in bytes per line: far beyond any printer's
// page at 1200 dpi, small enough that no size computed from it overflows.
enum : unsigned { PPM_MAX_PIXELS = 1u << 20, PPM_MAX_LINE_BYTES = 1u << 26 };
// The highest resolution the filter prints at, in dots per inch.
constexpr unsigned PPM_MAX_DPI = 1200;
