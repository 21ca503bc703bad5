/*
 * Turns even-numbered pages by 180 degrees and passes odd ones straight through. The first read of
 * an even page spools the whole page from upstream into an unlinked temporary file. Each later
 * read takes a band of whole lines from the file's end backwards, rotates it with
 * CImageTransform::Rotate180 into the caller's buffer and lowers m_readPos, so the page's last
 * line comes out first. A read shorter than a line gets one turned line through the carry, and a
 * failure is kept and answered by every read until startPage resets the state.
 */
#include "vf/sane/Turner.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "LineCarry.h"
#include "StreamCommon.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/utils/ImageTransform.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "turner";
constexpr auto Log = &ItemLog<kCategory>;
const uint64_t kSpoolLines = 256;
// Upper bound of the spool buffer, whatever line length the device announces.
const uint64_t kSpoolBudget = 8u << 20;

// Writes until every byte is out, retrying on EINTR; a zero or failed write answers false with
// errno as the write left it.
bool WriteAll(int fd, const unsigned char* data, uint64_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

// Reads at an explicit offset, so the descriptor's file position is never used or moved.
bool ReadAllAt(int fd, unsigned char* data, uint64_t size, uint64_t offset) {
    while (size > 0) {
        const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // a short spool file is as bad as a failed read
        data += n;
        size -= static_cast<uint64_t>(n);
        offset += static_cast<uint64_t>(n);
    }
    return true;
}
}  // namespace

Turner::Turner(StreamImageProcItem* upstream) : StreamImageProcItem(upstream) {
    VF_LOG_TO(Log(), 1, "Turner has been constructed");
}

// Closes any spool descriptor still open.
Turner::~Turner() {
    removePageFile();
    VF_LOG_TO(Log(), 1, "Turner has been destroyed!");
}

StreamImageProcItem::StreamStatus Turner::startPage() {
    VF_LOG_TO(Log(), 1, "%s", __PRETTY_FUNCTION__);
    VF_LOG_TO(Log(), 1, "%s", dump(nullptr));
    // A page abandoned half-way is not continued.
    removePageFile();
    m_readPos = 0;
    m_pageDone = false;
    m_pageFailure = STREAM_GOOD;
    m_carryOffset = 0;
    m_carryLength = 0;
    // The state is reset before upstream is asked, so it is clean even when upstream fails.
    return StreamImageProcItem::startPage();
}

StreamImageProcItem::StreamStatus Turner::read(unsigned char* buffer, size_t size, size_t& bytes) {
    VF_LOG_TO(Log(), 0, "%s", __PRETTY_FUNCTION__);
    VF_LOG_TO(Log(), 0, "size=%u", static_cast<unsigned>(size));
    VF_LOG_TO(Log(), 0, "pageNumber()=%u", static_cast<unsigned>(pageNumber()));
    if (pageNumber() % 2 == 1) return StreamImageProcItem::read(buffer, size, bytes);  // front side

    bytes = 0;
    // The failure sticks for the rest of the page.
    if (m_pageFailure != STREAM_GOOD) return m_pageFailure;
    if (m_carryOffset < m_carryLength) {
        bytes = TakeCarry(m_carry.get(), m_carryOffset, m_carryLength, buffer, size);
        return STREAM_GOOD;
    }
    if (m_pageDone) return STREAM_EOF;
    // A page is spooled once; an open descriptor marks a spooled page.
    if (m_pageFile < 0) {
        VF_LOG_TO(Log(), 1, "reading from source...");
        const StreamStatus status = createPageFile();
        if (status != STREAM_GOOD) {
            removePageFile();
            m_pageFailure = status;
            return status;
        }
    }
    VF_LOG_TO(Log(), 0, "curPos=%u", static_cast<unsigned>(m_readPos));
    // Reached both for an empty page and after the first line has gone out; closing the file here
    // and setting m_pageDone keeps the page from being spooled again.
    if (m_readPos == 0) {
        removePageFile();
        m_pageDone = true;
        return STREAM_EOF;
    }
    // A zero-length read still spools the page first.
    if (size == 0) return STREAM_GOOD;

    const uint64_t bpl = bytesPerLine();
    // Spool buffer, caller size and lines left, rounded down to whole lines: lines of 300 bytes,
    // size 1000 and 3000 bytes left give 1000, then 900, three lines read from offset 2100.
    uint64_t chunk = std::min<uint64_t>(std::min<uint64_t>(m_spoolBufferSize, size), m_readPos);
    chunk -= chunk % bpl;
    // A buffer shorter than a line gets the turned line through the carry.
    const bool intoCarry = chunk == 0;
    // m_readPos is a nonzero multiple of bpl here and the spool buffer holds at least one line, so
    // one whole line is always there to read.
    if (intoCarry) chunk = bpl;
    VF_LOG_TO(Log(), 0, "Adjust bufsize: bufSize=%u", static_cast<unsigned>(chunk));

    const uint64_t pos = m_readPos - chunk;
    if (!ReadAllAt(m_pageFile, m_spoolBuffer.get(), chunk, pos)) {
        VF_LOG_TO(Log(), 4, "can't read the spool file %s at %lu: %s", m_pageFileName.c_str(),
               static_cast<unsigned long>(pos), errno ? std::strerror(errno) : "short file");
        removePageFile();
        m_pageFailure = STREAM_IO_ERROR;
        return m_pageFailure;
    }
    // The read position moves only after a successful read.
    m_readPos = pos;
    const uint64_t lines = chunk / bpl;
    VF_LOG_TO(Log(), 0, "about to rotate: %s\n\tbandHeight: %u", dump(nullptr), static_cast<unsigned>(lines));
    unsigned char* target = intoCarry ? m_carry.get() : buffer;
    // Reversing a band in itself while taking bands from the page's end backwards turns the whole
    // page; a negative answer means the depth is not supported.
    if (CImageTransform::Rotate180(width(), lines, static_cast<unsigned>(bitsPerPixel()), m_spoolBuffer.get(),
                                   target) < 0) {
        VF_LOG_TO(Log(), 4, "the turn refuses %lu bits per pixel", bitsPerPixel());
        removePageFile();
        m_pageFailure = STREAM_IO_ERROR;
        return m_pageFailure;
    }
    if (intoCarry) {
        m_carryLength = bpl;
        m_carryOffset = 0;
        bytes = TakeCarry(m_carry.get(), m_carryOffset, m_carryLength, buffer, size);
    } else {
        bytes = chunk;
    }
    return STREAM_GOOD;
}

StreamImageProcItem::StreamStatus Turner::createPageFile() {
    removePageFile();
    const uint64_t bpl = bytesPerLine();
    const uint64_t bpp = bitsPerPixel();
    // The turn walks lines of the page's width: a line length that disagrees would misplace
    // every line after the first.
    if (bpl == 0 || LineBytes(width(), bpp) != bpl) {
        VF_LOG_TO(Log(), 4, "can't turn lines of %lu bytes, %lu pixels, %lu bits per pixel",
               static_cast<unsigned long>(bpl), width(), static_cast<unsigned long>(bpp));
        return STREAM_IO_ERROR;
    }

    // Falls back to /tmp when TMPDIR is unset or empty.
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0') dir = "/tmp";
    std::string name(dir);
    name += "/streamimage_turner_XXXXXX";
    // mkostemp rewrites the trailing XXXXXX in place, so it needs a writable, NUL-terminated copy
    // of the name.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    // mkostemp creates the file 0600 whatever the umask; it is unlinked at once and used through
    // its descriptor only, so nothing is left behind and no other process can open it by name.
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        VF_LOG_TO(Log(), 4, "can't create tmp file: %s", std::strerror(errno));
        return STREAM_IO_ERROR;
    }
    m_pageFile = fd;
    m_pageFileName = path.data();
    VF_LOG_TO(Log(), 1, "Turner::tmp_file_name: %s", m_pageFileName.c_str());
    // The name is kept only for log messages; an unlink failure is logged and the spool goes on.
    if (::unlink(path.data()) != 0)
        VF_LOG_TO(Log(), 4, "remove(%s) failed: %s", m_pageFileName.c_str(), std::strerror(errno));

    // Spool lines are min(256, 8 MiB / bpl), at least 1: 30000-byte lines give 279, so 256; a line
    // above 8 MiB gives 0, so 1.
    const uint64_t lines = std::max<uint64_t>(1, std::min(kSpoolLines, kSpoolBudget / bpl));
    // The buffers are reallocated only when the line length changes; the carry is one line of that
    // length.
    if (m_spoolBufferSize != lines * bpl || !m_spoolBuffer) {
        m_spoolBufferSize = lines * bpl;
        m_spoolBuffer.reset(new unsigned char[m_spoolBufferSize]);
        m_carry.reset(new unsigned char[bpl]());  // padding bits a 1-bit turn leaves alone stay 0
    }

    uint64_t total = 0;
    StreamStatus status;
    for (;;) {
        size_t got = 0;
        // Reads until upstream answers anything but STREAM_GOOD; a good read of zero bytes just
        // asks again.
        status = StreamImageProcItem::read(m_spoolBuffer.get(), m_spoolBufferSize, got);
        if (status != STREAM_GOOD) break;
        got = std::min<size_t>(got, m_spoolBufferSize);
        if (got == 0) continue;
        VF_LOG_TO(Log(), 1, "\tsize=%u", static_cast<unsigned>(got));
        if (!WriteAll(m_pageFile, m_spoolBuffer.get(), got)) {
            VF_LOG_TO(Log(), 4, "can't write outputfile %s: %s", m_pageFileName.c_str(), std::strerror(errno));
            // The descriptor stays open here; read closes it when it records the failure.
            return STREAM_IO_ERROR;
        }
        total += got;
    }
    VF_LOG_TO(Log(), 1, "read page: after: status=%d", static_cast<int>(status));
    if (status != STREAM_EOF) return status;  // the device's failure, kept by the device

    if (total % bpl != 0)
        VF_LOG_TO(Log(), 4, "the page ends with %lu bytes of an incomplete line; they are dropped",
               static_cast<unsigned long>(total % bpl));
    // Only whole lines are turned: 1050 bytes at 300 per line drop 150 and leave 900.
    m_readPos = total - total % bpl;
    VF_LOG_TO(Log(), 1, "m_pageFile.is_open=%d", 1);
    return STREAM_GOOD;
}

// Does nothing but reset the fields when no file is open, so it can be called on every path.
void Turner::removePageFile() {
    if (m_pageFile >= 0) ::close(m_pageFile);
    m_pageFile = -1;
    m_pageFileName.clear();
}

}  // namespace SANEBackendVMFP
