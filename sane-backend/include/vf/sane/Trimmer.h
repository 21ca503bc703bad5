#pragma once
// The trimmer (category "trimmer"): crops each page of the chain to the window the front end
// asked for when the scanner delivered a larger area, bit-exactly for 1-bit data. The window is
// fixed for the whole scan; the lines below it are drained on the read after its last line.

#include <cstdint>
#include <memory>

#include "vf/sane/StreamImageProcItem.h"

namespace SANEBackendVMFP {

class Trimmer : public StreamImageProcItem {
public:
    // The window in pixels and lines of the upstream page.
    Trimmer(unsigned long offset_x, unsigned long offset_y, unsigned long width, unsigned long height,
            StreamImageProcItem* upstream);
    ~Trimmer() override;

    unsigned long width() const override;
    unsigned long height() const override;
    unsigned long bytesPerLine() const override;

    // The first call fixes the byte geometry of the window for the scan; STREAM_IO_ERROR when
    // the upstream page has a depth other than 1, 8 or 24 bits or a line that does not hold its
    // pixels. Otherwise the upstream result.
    StreamStatus startPage() override;
    StreamStatus read(unsigned char* buffer, size_t size, size_t& bytes) override;

private:
    void trim(const unsigned char* input, uint64_t inputBytes, unsigned char* output, uint64_t& bytes);
    void copyWindow(const unsigned char* line, unsigned char* out) const;
    void cutBitLine(const unsigned char* line, unsigned char* out) const;
    uint64_t outBytesPerLine() const;

    int32_t m_offsetX;
    int32_t m_offsetY;
    int32_t m_height;
    uint64_t m_xOffsetBytes = 0;
    uint8_t m_xOffsetBits = 0;
    int32_t m_width;
    uint64_t m_bytesPerLineToCopy = 0;
    uint8_t m_bitsToCopy = 0;
    uint32_t m_linesProcessed = 0;
    uint32_t m_linesWritten = 0;
    std::unique_ptr<unsigned char[]> m_inputBuffer;
    uint64_t m_inputBufferSize = 0;

    uint64_t m_inputBpl = 0;      // upstream bytes per line, fixed at the first startPage
    bool m_geometryOk = false;    // the window's bytes lie inside the upstream line
    uint64_t m_inputFill = 0;     // bytes of an incomplete upstream line kept at the buffer's head
    // A line with filler after it, for a window that overshoots the delivered line.
    std::unique_ptr<unsigned char[]> m_padded;
    uint64_t m_lineLength = 0;
    // One window line that a short read could not take whole.
    std::unique_ptr<unsigned char[]> m_carry;
    uint64_t m_carryOffset = 0;
    uint64_t m_carryLength = 0;
};

}  // namespace SANEBackendVMFP
