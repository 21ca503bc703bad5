// Input page reader over libcupsimage.

#include "vf/rastertovpl/ppm.h"

#include <poll.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "vf/rastertovpl/filter_log.h"
#include "vf/rastertovpl/job_context.h"

#define FILTER_SOURCE "ppm"

namespace {

constexpr size_t PPM_IO_BUFFER = 256 * 1024;

// A side of the paper: the page's side in points at its resolution, and in pixels at the highest
// resolution printed. The margin takes rounding and a paper a little larger than its name.
bool fits(uint32_t pixels, uint32_t dpi, double paper_side) {
    const double limit = paper_side * 1.02;
    return pixels * 72.0 <= limit * dpi && pixels * 72.0 <= limit * PPM_MAX_DPI;
}

bool fits_paper(const cups_page_header2_t& h, const ppm_paper& paper) {
    if (paper.long_side <= 0) return true;
    const uint32_t xdpi = h.HWResolution[0], ydpi = h.HWResolution[1];
    return (fits(h.cupsWidth, xdpi, paper.short_side) && fits(h.cupsHeight, ydpi, paper.long_side)) ||
           (fits(h.cupsWidth, xdpi, paper.long_side) && fits(h.cupsHeight, ydpi, paper.short_side));
}

// Sizes come from the input: a page with no pixels, a line length that does not match the width,
// or sizes no printer page can have is refused before any buffer is sized from it.
bool header_is_sane(const cups_page_header2_t& h, const ppm_paper& paper) {
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsBytesPerLine == 0 || h.cupsBitsPerPixel == 0) return false;
    if (h.cupsWidth > PPM_MAX_PIXELS || h.cupsHeight > PPM_MAX_PIXELS || h.cupsBytesPerLine > PPM_MAX_LINE_BYTES)
        return false;
    if (!fits_paper(h, paper)) return false;
    // The raster library takes no more than 240 bits per pixel, and its compressed lines are
    // whole pixels.
    if (h.cupsBitsPerPixel > 240 || h.cupsBytesPerLine % ((h.cupsBitsPerPixel + 7) / 8) != 0) return false;
    // Pixels one after another in each line, as the colour library takes them; the order field
    // comes from the input and is read as a number, not trusted as one of its enumerators.
    uint32_t order;
    memcpy(&order, &h.cupsColorOrder, sizeof(order));
    const uint64_t bits = static_cast<uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel;
    return order == CUPS_ORDER_CHUNKED && (bits + 7) / 8 == h.cupsBytesPerLine;
}

void report_refused(const cups_page_header2_t& h) {
    FCUPS(CUPS_KIND_ERROR, "Page header refused: size=%ux%u dpi=%ux%u bitsPerPixel=%u bytesPerLine=%u",
          h.cupsWidth, h.cupsHeight, h.HWResolution[0], h.HWResolution[1], h.cupsBitsPerPixel,
          h.cupsBytesPerLine);
}

// The stream kinds the raster library reads: version 1 (short header) and 3 as plain lines,
// version 2 compressed; each in either byte order. Apple raster is compressed as version 2, with
// a file header after its sync word (the rest of "UNIRAST" and a page count the library does not
// use) and pages of a 32-byte header of its own.
bool admit_sync(ppm_layout& l, const unsigned char* p) {
    struct kind {
        char sync[5];
        bool compressed, swapped, apple;
        size_t header_size;
    };
    static const kind kinds[] = {
        {"tSaR", false, false, false, sizeof(cups_page_header_t)},
        {"RaSt", false, true, false, sizeof(cups_page_header_t)},
        {"2SaR", true, false, false, sizeof(cups_page_header2_t)},
        {"RaS2", true, true, false, sizeof(cups_page_header2_t)},
        {"3SaR", false, false, false, sizeof(cups_page_header2_t)},
        {"RaS3", false, true, false, sizeof(cups_page_header2_t)},
        {"UNIR", true, false, true, PPM_APPLE_HEADER},
        {"RINU", true, false, true, PPM_APPLE_HEADER},
    };
    for (const kind& k : kinds) {
        if (memcmp(p, k.sync, 4) != 0) continue;
        l.compressed = k.compressed;
        l.swapped = k.swapped;
        l.apple = k.apple;
        l.header_size = k.header_size;
        l.skip = k.apple ? 4 + 8 : 4;
        l.step = ppm_layout::HEADER;
        return true;
    }
    return false;
}

uint32_t big_endian32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// An Apple raster page header as the raster library maps it: bits per pixel in byte 0, width,
// height and resolution big-endian at 12, 16 and 20; pixels chunked, lines of whole pixels cut
// down to whole bytes.
void map_apple_header(cups_page_header2_t& h, const unsigned char* p) {
    h.cupsBitsPerPixel = p[0];
    h.cupsWidth = big_endian32(p + 12);
    h.cupsHeight = big_endian32(p + 16);
    h.HWResolution[0] = h.HWResolution[1] = big_endian32(p + 20);
    const uint64_t bytes = uint64_t{h.cupsWidth} * h.cupsBitsPerPixel / 8;
    // Wider lines than 32 bits hold are refused by their width already.
    h.cupsBytesPerLine = bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(bytes);
    h.cupsColorOrder = CUPS_ORDER_CHUNKED;
}

uint32_t swapped32(uint32_t v) { return __builtin_bswap32(v); }

// The page header as the reader will see it, checked before the raster library reads it.
bool admit_header(ppm_layout& l, const ppm_paper& paper, const unsigned char* p) {
    cups_page_header2_t h;
    memset(&h, 0, sizeof(h));
    if (l.apple)
        map_apple_header(h, p);
    else
        memcpy(&h, p, l.header_size);
    if (l.swapped) {
        for (unsigned* field : {&h.HWResolution[0], &h.HWResolution[1], &h.cupsWidth, &h.cupsHeight,
                                &h.cupsBitsPerColor, &h.cupsBitsPerPixel, &h.cupsBytesPerLine, &h.NumCopies})
            *field = swapped32(*field);
        uint32_t order;
        memcpy(&order, &h.cupsColorOrder, sizeof(order));
        order = swapped32(order);
        memcpy(&h.cupsColorOrder, &order, sizeof(order));
    }
    if (!header_is_sane(h, paper)) {
        report_refused(h);
        return false;
    }
    l.bytes_per_pixel = (h.cupsBitsPerPixel + 7) / 8;
    l.bytes_per_line = h.cupsBytesPerLine;
    l.lines_left = h.cupsHeight;
    l.skip = l.header_size;
    if (l.compressed) {
        l.step = ppm_layout::LINE_REPEAT;
    } else {
        l.skip += uint64_t{h.cupsBytesPerLine} * h.cupsHeight;
        l.step = ppm_layout::HEADER;
    }
    return true;
}

// Follows the layout over the next n bytes; returns how many of them pass before a page header
// that has not been checked yet.
size_t follow_layout(ppm_layout& l, const unsigned char* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        if (l.skip != 0) {
            const size_t take = l.skip < n - i ? static_cast<size_t>(l.skip) : n - i;
            i += take;
            l.skip -= take;
            continue;
        }
        if (l.step == ppm_layout::LINE_REPEAT) {
            l.repeat = p[i++] + 1u;
            l.line_left = l.bytes_per_line;
            l.step = ppm_layout::OP;
        } else if (l.step == ppm_layout::OP) {
            // As the raster library decodes: 128 blanks the rest of the line, 129-255 are
            // 257 - n literal pixels, 0-127 repeat one pixel n + 1 times; never past the line.
            const uint32_t op = p[i++];
            if (op == 128) {
                l.line_left = 0;
            } else {
                const uint64_t pixels = (op & 128) ? 257 - op : op + 1;
                const uint32_t cover = static_cast<uint32_t>(
                    pixels * l.bytes_per_pixel < l.line_left ? pixels * l.bytes_per_pixel : l.line_left);
                l.line_left -= cover;
                l.skip = (op & 128) ? cover : l.bytes_per_pixel;
            }
            if (l.line_left == 0) {
                l.lines_left -= l.repeat < l.lines_left ? l.repeat : l.lines_left;
                l.step = l.lines_left != 0 ? ppm_layout::LINE_REPEAT : ppm_layout::HEADER;
            }
        } else {
            break;  // a sync word or page header comes next
        }
    }
    return i;
}

// Waits for input or a cancel; true when the job is canceled.
bool input_canceled(int fd) {
    const int cancel = job_cancel_fd();
    if (cancel < 0) return job_canceled != 0;
    pollfd fds[2] = {{fd, POLLIN, 0}, {cancel, POLLIN, 0}};
    while (poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
    return (fds[1].revents & POLLIN) != 0;
}

// Reads behind what is buffered until want bytes are there or the input ends; false on a read
// error (its errno is kept).
bool fill(ppm* reader, size_t want) {
    if (reader->io_start == reader->io_end) reader->io_start = reader->io_end = 0;
    if (reader->io_end - reader->io_start >= want) return true;
    if (reader->io_start != 0) {
        memmove(reader->io_buffer, reader->io_buffer + reader->io_start, reader->io_end - reader->io_start);
        reader->io_end -= reader->io_start;
        reader->io_start = 0;
    }
    while (reader->io_end < want) {
        // A canceled job reads no further: its input ends here, also for a read that waits.
        if (input_canceled(reader->fd)) break;
        ssize_t got;
        do {
            got = read(reader->fd, reader->io_buffer + reader->io_end, PPM_IO_BUFFER - reader->io_end);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            reader->read_error = errno;
            return false;
        }
        if (got == 0) break;
        reader->io_end += static_cast<size_t>(got);
    }
    return true;
}

// The raster library's reads, served from a block buffer (one system call per block instead of
// one per line), with each sync word and page header checked before it is handed on.
ssize_t read_input(void* context, unsigned char* buffer, size_t length) {
    ppm* reader = static_cast<ppm*>(context);
    ppm_layout& l = reader->layout;
    if (l.step == ppm_layout::REFUSED) return 0;
    if (l.step == ppm_layout::UNKNOWN_FORM && l.skip == 0) {
        // Past a sync word the library knows and this layer does not: nothing unchecked goes on.
        l.past_unknown_sync = true;
        return 0;
    }
    if (l.skip == 0 && (l.step == ppm_layout::SYNC || l.step == ppm_layout::HEADER)) {
        const size_t need = l.step == ppm_layout::SYNC ? 4 : l.header_size;
        if (!fill(reader, need)) return -1;
        const unsigned char* at = reader->io_buffer + reader->io_start;
        if (reader->io_end - reader->io_start < need) {
            // Cut short: the library finds the stream ends; nothing follows.
            l.step = ppm_layout::REFUSED;
            l.skip = reader->io_end - reader->io_start;
        } else if (l.step == ppm_layout::SYNC) {
            if (!admit_sync(l, at)) {
                // The library tells whether this is a raster stream at all.
                l.step = ppm_layout::UNKNOWN_FORM;
                l.skip = 4;
            }
        } else if (!admit_header(l, reader->paper, at)) {
            l.step = ppm_layout::REFUSED;
            return 0;
        }
    }
    if (!fill(reader, 1)) return -1;
    const size_t held = reader->io_end - reader->io_start;
    const size_t n = follow_layout(l, reader->io_buffer + reader->io_start, length < held ? length : held);
    memcpy(buffer, reader->io_buffer + reader->io_start, n);
    reader->io_start += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

ppm* PPM_Open(FILE* input, int, int offx, int offy, int x_resolution, int y_resolution, int* read_error) {
    if (read_error != nullptr) *read_error = 0;
    if (input == nullptr || fileno(input) < 0) return nullptr;
    ppm* reader = static_cast<ppm*>(calloc(1, sizeof(ppm)));
    if (reader == nullptr) return nullptr;
    reader->input = input;
    reader->fd = fileno(input);
    reader->io_buffer = static_cast<unsigned char*>(malloc(PPM_IO_BUFFER));
    reader->raster = reader->io_buffer != nullptr ? cupsRasterOpenIO(read_input, reader, CUPS_RASTER_READ) : nullptr;
    const ppm_layout& l = reader->layout;
    if (l.step == ppm_layout::UNKNOWN_FORM && (reader->raster != nullptr || l.past_unknown_sync)) {
        // A raster stream all the same, whose pages could not be checked: an error, not an empty job.
        const unsigned char* sync = reader->io_buffer;
        FCUPS(CUPS_KIND_ERROR,
              "Raster stream of a form this filter does not read (sync word %02x %02x %02x %02x)", sync[0],
              sync[1], sync[2], sync[3]);
        cupsRasterClose(reader->raster);
        reader->raster = nullptr;
        reader->read_error = PPM_UNKNOWN_FORM;
    }
    if (reader->raster == nullptr) {
        if (read_error != nullptr) *read_error = reader->read_error;
        free(reader->io_buffer);
        free(reader);
        return nullptr;
    }
    reader->copies = 1;
    reader->offx = offx < 0 ? 0 : offx;
    reader->offy = offy < 0 ? 0 : offy;
    reader->x_resolution = x_resolution;
    reader->y_resolution = y_resolution;
    reader->line.line = -1;
    return reader;
}

void PPM_LimitPages(ppm* reader, const ppm_paper& paper) {
    if (reader != nullptr) reader->paper = paper;
}

ppm* PPM_ReadHeader(ppm* reader) {
    FLOG(5, "INFO: PPM_ReadHeader()\n\tppm=%p\n\tppm->offx=%d\n\tppm->offy=%d\n\tppm->line.line=%d\n",
         static_cast<void*>(reader), reader ? reader->offx : 0, reader ? reader->offy : 0,
         reader ? reader->line.line : 0);
    if (reader == nullptr) return nullptr;
    // A stream that ended inside a page has no further page; handing the same page back again
    // would print blank pages for ever.
    if (reader->ended) return nullptr;
    if (reader->line.line == reader->offy) return reader;
    // The input layer follows the stream page by page: a page left before its end is where the
    // job's input ends.
    if (reader->line.line >= 0 && reader->line.line < reader->height) {
        FLOG(2, "ERROR: next page asked for with %d lines of this page unread", reader->height - reader->line.line);
        reader->ended = true;
        return nullptr;
    }

    free(reader->line.data);
    reader->line.data = nullptr;
    reader->line.width = 0;
    cups_page_header2_t header;
    if (!cupsRasterReadHeader2(reader->raster, &header)) {
        reader->ended = true;
        return nullptr;
    }
    uint32_t collate;  // an input value, not trusted to be one of its enumerators
    memcpy(&collate, &header.Collate, sizeof(collate));
    FLOG(5, "page header: NumCopies=%u Collate=%u", header.NumCopies, collate);
    if (!header_is_sane(header, reader->paper)) {
        report_refused(header);
        reader->ended = true;
        return nullptr;
    }
    reader->copies = header.NumCopies;
    reader->width = static_cast<int>(header.cupsWidth);
    reader->height = static_cast<int>(header.cupsHeight);
    reader->line.width = static_cast<int>(header.cupsBytesPerLine);
    FCUPS(CUPS_KIND_DEBUG2, "cupsRaster: size=%ix%i bitsPerColor=%u bitsPerPixel=%u colors=%i bytesPerLine=%i dpi=%ix%i",
          reader->width, reader->height, header.cupsBitsPerColor, header.cupsBitsPerPixel,
          header.cupsBitsPerColor < 31 ? (1 << header.cupsBitsPerColor) - 1 : -1, reader->line.width,
          static_cast<int>(header.HWResolution[0]), static_cast<int>(header.HWResolution[1]));

    reader->line.data = static_cast<unsigned char*>(malloc(static_cast<size_t>(reader->line.width)));
    assert(reader->line.data != nullptr && "ppm->line.data");
    if (reader->line.data == nullptr) abort();
    memset(reader->line.data, 0x5A, static_cast<size_t>(reader->line.width));
    reader->line.line = 0;
    for (int i = 0; i < reader->offy; ++i)
        if (PPM_ReadLine(reader) == nullptr) break;
    return reader;
}

// Reads the next line of the page into dst (the line buffer when dst is null), moving on to the
// next page when this one is done.
static bool read_line(ppm* reader, unsigned char* dst) {
    if (reader == nullptr || reader->ended) return false;
    if (reader->line.line >= reader->height && PPM_ReadHeader(reader) == nullptr) return false;
    if (dst == nullptr) dst = reader->line.data;
    const unsigned want = static_cast<unsigned>(reader->line.width);
    const unsigned got = cupsRasterReadPixels(reader->raster, dst, want);
    if (got == 0) {
        reader->ended = true;
        return false;
    }
    // Missing bytes print as paper: 0xFF is white in 8-bit grey and RGB input.
    if (got < want) memset(dst + got, 0xFF, want - got);
    ++reader->line.line;
    return true;
}

ppm_line* PPM_ReadLine(ppm* reader) { return read_line(reader, nullptr) ? &reader->line : nullptr; }

bool PPM_ReadLineInto(ppm* reader, unsigned char* dst, size_t size, size_t room) {
    bool ok = false;
    if (reader != nullptr && !reader->ended &&
        (reader->line.line < reader->height || PPM_ReadHeader(reader) != nullptr)) {
        const size_t width = static_cast<size_t>(reader->line.width);
        if (width <= (room > size ? room : size)) {
            // Straight into the caller's buffer: no copy of the line.
            ok = read_line(reader, dst);
            if (ok && width < size) memset(dst + width, 0xFF, size - width);
        } else {
            ok = read_line(reader, nullptr);
            if (ok) memcpy(dst, reader->line.data, size);
        }
    }
    if (!ok) memset(dst, 0xFF, size);
    return ok;
}

int PPM_LinesLeft(const ppm* reader) { return reader ? reader->height - reader->line.line : 0; }
int PPM_Width(const ppm* reader) { return reader ? reader->width - reader->offx : 0; }
int PPM_Height(const ppm* reader) { return reader ? reader->height - reader->offy : 0; }
int PPM_Copies(const ppm* reader) {
    if (reader == nullptr) return 0;
    return reader->copies > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(reader->copies);
}
int PPM_ReadError(const ppm* reader) { return reader ? reader->read_error : 0; }

void PPM_Close(ppm* reader) {
    if (reader == nullptr) return;
    free(reader->line.data);
    cupsRasterClose(reader->raster);
    free(reader->io_buffer);
    free(reader);
}
