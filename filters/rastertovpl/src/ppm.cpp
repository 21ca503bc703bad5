// Input page reader over libcupsimage.

#include "vf/rastertovpl/ppm.h"

#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vf/rastertovpl/filter_log.h"

#define FILTER_SOURCE "ppm"

namespace {

constexpr size_t PPM_IO_BUFFER = 256 * 1024;

// The raster library's reads, served from a block buffer: one system call per block instead of
// one per line.
ssize_t read_input(void* context, unsigned char* buffer, size_t length) {
    ppm* reader = static_cast<ppm*>(context);
    if (reader->io_start == reader->io_end) {
        // A request as large as the buffer goes straight to its place.
        unsigned char* into = length >= PPM_IO_BUFFER ? buffer : reader->io_buffer;
        const size_t room = length >= PPM_IO_BUFFER ? length : PPM_IO_BUFFER;
        ssize_t got;
        do {
            got = read(reader->fd, into, room);
        } while (got < 0 && errno == EINTR);
        if (got <= 0 || into == buffer) return got;
        reader->io_start = 0;
        reader->io_end = static_cast<size_t>(got);
    }
    const size_t n = length < reader->io_end - reader->io_start ? length : reader->io_end - reader->io_start;
    memcpy(buffer, reader->io_buffer + reader->io_start, n);
    reader->io_start += n;
    return static_cast<ssize_t>(n);
}

}  // namespace

ppm* PPM_Open(FILE* input, int, int offx, int offy, int x_resolution, int y_resolution) {
    if (input == nullptr || fileno(input) < 0) return nullptr;
    ppm* reader = static_cast<ppm*>(calloc(1, sizeof(ppm)));
    if (reader == nullptr) return nullptr;
    reader->input = input;
    reader->fd = fileno(input);
    reader->io_buffer = static_cast<unsigned char*>(malloc(PPM_IO_BUFFER));
    reader->raster = reader->io_buffer != nullptr ? cupsRasterOpenIO(read_input, reader, CUPS_RASTER_READ) : nullptr;
    if (reader->raster == nullptr) {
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

// Sizes come from the input: a page with no pixels, a line length that does not match the width,
// or sizes no printer page can have is refused before any buffer is sized from it.
static bool header_is_sane(const cups_page_header2_t& h) {
    if (h.cupsWidth == 0 || h.cupsHeight == 0 || h.cupsBytesPerLine == 0 || h.cupsBitsPerPixel == 0) return false;
    if (h.cupsWidth > PPM_MAX_PIXELS || h.cupsHeight > PPM_MAX_PIXELS || h.cupsBytesPerLine > PPM_MAX_LINE_BYTES)
        return false;
    // Pixels one after another in each line, as the colour library takes them; the order field
    // comes from the input and is read as a number, not trusted as one of its enumerators.
    uint32_t order;
    memcpy(&order, &h.cupsColorOrder, sizeof(order));
    const uint64_t bits = static_cast<uint64_t>(h.cupsWidth) * h.cupsBitsPerPixel;
    return order == CUPS_ORDER_CHUNKED && (bits + 7) / 8 == h.cupsBytesPerLine;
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
    if (!header_is_sane(header)) {
        FCUPS(CUPS_KIND_ERROR, "Page header refused: size=%ux%u bitsPerPixel=%u bytesPerLine=%u",
              header.cupsWidth, header.cupsHeight, header.cupsBitsPerPixel, header.cupsBytesPerLine);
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
int PPM_Copies(const ppm* reader) { return reader ? static_cast<int>(reader->copies) : 0; }

void PPM_Close(ppm* reader) {
    if (reader == nullptr) return;
    free(reader->line.data);
    cupsRasterClose(reader->raster);
    free(reader->io_buffer);
    free(reader);
}
