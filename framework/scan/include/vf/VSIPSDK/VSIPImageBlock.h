#pragma once
// One image block of a page: its bytes, what they are (raw lines of a colour layout, a JBIG or a
// JPEG stream, or nothing) and whether it is the page's last. The transfer commands fill it; its
// consumer reads the lines and frees it for the next block. Its buffer keeps its capacity across
// free() and clear(), so that a scan job reuses one allocation.
//
// A block counts as initialised while its data type is not UNDEFINED; init works only then.
// Not thread-safe: one thread at a time uses a block.

#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "vf/VSIPSDK/VSIPRes.h"

namespace VelmoraFramework {
namespace VSIPSDK {

namespace Inner {
class VSIPSessionImpl;
class BlockSink;

// An allocator whose resize leaves new bytes as they are: the block zeroes what needs zeroes
// itself, and skips that for bytes a transfer or a decoder is about to overwrite.
template <typename T>
struct UninitialisedAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        typedef UninitialisedAllocator<U> other;
    };
    UninitialisedAllocator() = default;
    template <typename U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}
    template <typename U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible<U>::value) {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
}  // namespace Inner

struct VSIPImageBlockDataType {
    enum E : uint32_t {
        UNDEFINED = 0,     // not initialised
        NULL_DATA = 1,     // empty; may still be the last block
        BW_BITS = 2,       // one bit per pixel, leftmost in the most significant bit, lines padded to bytes
        GRAY_BYTES = 3,    // one byte per pixel
        RGB_TRIPLETS = 4,  // red, green, blue per pixel
        BGR_TRIPLETS = 5,  // blue, green, red per pixel
        RGB_LINES = 6,     // per line all red samples, then all green, then all blue
        JBIG_DATA = 7,     // one JBIG bi-level image entity
        JPEG_DATA = 8,     // one JPEG stream
        ENCODED_DATA = 9,  // reserved
    };
    // The member's name; "UNSUPPORTED" for any other value.
    static const char* toString(uint32_t value);
    // Raw line layouts: BW_BITS to RGB_LINES.
    static bool IsRaw(uint32_t value) { return value >= BW_BITS && value <= RGB_LINES; }
    static bool IsCompressed(uint32_t value) { return value == JBIG_DATA || value == JPEG_DATA; }
    // Bytes of one line of width pixels in a raw layout (0 for other types), in 64 bits: a width
    // from a device must not wrap.
    static uint64_t BytesPerLine(uint32_t value, uint32_t width);
};

class VSIPImageBlock {
public:
    VSIPImageBlock();
    ~VSIPImageBlock();

    bool isInited() const { return m_dataType != VSIPImageBlockDataType::UNDEFINED; }

    // Fills an uninitialised block. A raw block needs non-zero sizes and dataSize of at least
    // its image (bytes per line x height, computed in 64 bits); its data size becomes the image
    // size and its buffer dataSize bytes. A compressed block needs width and height 0, a non-zero
    // size and a raw uncompressed type. NULL_DATA needs all sizes 0. INVALID_PARAMETER when
    // refused, UNKNOWN_ERROR when no buffer could be had; either way the block stays as it was
    // (a refused NULL_DATA block stays an empty NULL_DATA block).
    VSIPRes::E init(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height, bool lastBlock,
                    uint32_t uncompressedType);
    // Empties the block for reuse: no data, NULL_DATA, the last-block flag kept.
    VSIPRes::E free();
    // free(), then not last and UNDEFINED: ready for init.
    void clear();

    const uint8_t* getData() const { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    uint8_t* getDataBufferPtr() { return m_buffer.empty() ? nullptr : m_buffer.data(); }
    uint64_t getDataBufferSize() const { return m_buffer.size(); }
    uint32_t getDataSize() const { return m_dataSize; }
    uint32_t getWidth() const { return m_width; }
    uint32_t getHeight() const { return m_height; }
    bool isLastBlock() const { return m_lastBlock; }
    uint32_t getDataType() const { return m_dataType; }
    uint32_t getUncompressedDataType() const { return m_uncompressedDataType; }
    // Bytes per line of the current layout; 0 for types without lines.
    uint32_t getWidthInBytes() const;
    // Sets both the data type and the uncompressed type.
    void updateDataType(uint32_t dataType);

    // Decodes a JBIG or JPEG block into an uninitialised output block (BW_BITS, GRAY_BYTES or
    // RGB_TRIPLETS lines), with the input's last-block flag. An empty input block (NULL_DATA)
    // makes the output an empty block with the same flag; other raw blocks leave it untouched.
    // UNKNOWN_ERROR when the stream cannot be decoded to exactly the lines it announces.
    static VSIPRes::E Decompress(const VSIPImageBlock& in, VSIPImageBlock& out);
    // Colour data (RGB or BGR triplets, RGB lines) to the triplet order asked for, in place;
    // INVALID_PARAMETER for anything that is not colour.
    static VSIPRes::E ConvertColorDataToRGBTriplets(VSIPImageBlock& block);
    static VSIPRes::E ConvertColorDataToBGRTriplets(VSIPImageBlock& block);

private:
    friend class Inner::VSIPSessionImpl;
    friend class Inner::BlockSink;

    static VSIPRes::E ConvertColorData(VSIPImageBlock& block, bool toRGB);

    VSIPImageBlock(const VSIPImageBlock&) = delete;
    VSIPImageBlock& operator=(const VSIPImageBlock&) = delete;

    // init for a caller that overwrites the whole buffer before the block is read (a transfer
    // or a decoder, which clear the block when they fail): grown bytes are not zeroed first.
    VSIPRes::E initForOverwrite(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height, bool lastBlock,
                                uint32_t uncompressedType);
    // init for a transfer that grows the buffer as the bytes arrive (growBuffer): the block is
    // described, its buffer starts empty.
    VSIPRes::E initForTransfer(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height, bool lastBlock,
                               uint32_t uncompressedType);
    // Grows the buffer to size bytes; the new bytes are not zeroed.
    bool growBuffer(uint32_t size);
    VSIPRes::E initBlock(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height, bool lastBlock,
                         uint32_t uncompressedType, bool zeroGrowth, bool allocate = true);
    // Resizes the buffer, zero-filling what grows when asked; false when no memory could be had.
    bool resizeBuffer(uint32_t size, bool zeroGrowth);

    std::vector<uint8_t, Inner::UninitialisedAllocator<uint8_t>> m_buffer;
    uint32_t m_dataSize;
    uint32_t m_width;
    uint32_t m_height;
    bool m_lastBlock;
    uint32_t m_dataType;
    uint32_t m_uncompressedDataType;
};

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
