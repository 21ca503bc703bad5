/*
 * Holds one block of scanned image data in a byte buffer. A block is one of three kinds: raw lines
 * with a width and height, compressed bytes that record the raw type they decode into, or an empty
 * NULL_DATA block whose only content is the last-block flag. The init variants work only on a
 * block that has been freed or cleared, and they differ in whether new bytes are zeroed and
 * whether the buffer is allocated at all. Decompress builds a raw block from a JBIG or JPEG one
 * through an image converter. ConvertColorData reorders colour bytes in place.
 */
#include "vf/VSIPSDK/VSIPImageBlock.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Inner/VSIPLog.h"
#include "vf/VSIPSDK/Inner/VSIPImageConverter.h"

namespace VelmoraFramework {
namespace VSIPSDK {

// The value indexes the table directly; any value past its end gives "UNSUPPORTED".
const char* VSIPImageBlockDataType::toString(uint32_t value) {
    static const char* const kNames[] = {"UNDEFINED",    "NULL_DATA",    "BW_BITS",   "GRAY_BYTES", "RGB_TRIPLETS",
                                         "BGR_TRIPLETS", "RGB_LINES",    "JBIG_DATA", "JPEG_DATA",  "ENCODED_DATA"};
    return value < sizeof kNames / sizeof kNames[0] ? kNames[value] : "UNSUPPORTED";
}

// BW packs eight pixels per byte, rounded up: width 10 takes 2 bytes. Colour types take 3 bytes
// per pixel. Every other type gives 0. The 64-bit result keeps 3 × width from wrapping.
uint64_t VSIPImageBlockDataType::BytesPerLine(uint32_t value, uint32_t width) {
    switch (value) {
        case BW_BITS: return (static_cast<uint64_t>(width) + 7) / 8;
        case GRAY_BYTES: return width;
        case RGB_TRIPLETS:
        case BGR_TRIPLETS:
        case RGB_LINES: return 3 * static_cast<uint64_t>(width);
        default: return 0;
    }
}

VSIPImageBlock::VSIPImageBlock()
    : m_dataSize(0),
      m_width(0),
      m_height(0),
      m_lastBlock(false),
      m_dataType(VSIPImageBlockDataType::UNDEFINED),
      m_uncompressedDataType(VSIPImageBlockDataType::UNDEFINED) {}

VSIPImageBlock::~VSIPImageBlock() { clear(); }

uint32_t VSIPImageBlock::getWidthInBytes() const {
    // init refused every block whose line does not fit its 32-bit data size.
    return static_cast<uint32_t>(VSIPImageBlockDataType::BytesPerLine(m_dataType, m_width));
}

// Sets both types, so a raw block whose layout changed in place stays self-consistent.
void VSIPImageBlock::updateDataType(uint32_t dataType) {
    m_dataType = dataType;
    m_uncompressedDataType = dataType;
}

// Capacity 1000 and size 1200 reserve 1500; size 2000 skips the reserve, because 1500 would be too
// small. A failed reserve is ignored. A failed resize returns false instead of throwing. With
// zeroGrowth, only the bytes between the old and the new size are cleared.
bool VSIPImageBlock::resizeBuffer(uint32_t size, bool zeroGrowth) {
    try {
        const size_t old = m_buffer.size();
        if (size > m_buffer.capacity()) {
            // Compressed blocks grow a little block after block down a page: an exact fit would
            // take fresh memory, and fault in every page of it, for nearly every block.
            const size_t roomy = m_buffer.capacity() + m_buffer.capacity() / 2;
            if (roomy > size) {
                try {
                    m_buffer.reserve(roomy);
                } catch (const std::bad_alloc&) {
                    // The exact size below may still fit.
                }
            }
        }
        m_buffer.resize(size);
        if (zeroGrowth && size > old) std::memset(m_buffer.data() + old, 0, size - old);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

// Leaves the block as NULL_DATA and keeps the last-block flag.
VSIPRes::E VSIPImageBlock::free() {
    m_buffer.resize(0);
    m_dataSize = 0;
    m_width = 0;
    m_height = 0;
    m_dataType = VSIPImageBlockDataType::NULL_DATA;
    m_uncompressedDataType = VSIPImageBlockDataType::UNDEFINED;
    return VSIPRes::SUCCESS;
}

// Unlike free, this resets the flag and returns the type to UNDEFINED.
void VSIPImageBlock::clear() {
    free();
    m_lastBlock = false;
    m_dataType = VSIPImageBlockDataType::UNDEFINED;
}

VSIPRes::E VSIPImageBlock::init(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height, bool lastBlock,
                                uint32_t uncompressedType) {
    return initBlock(dataType, dataSize, width, height, lastBlock, uncompressedType, true);
}

VSIPRes::E VSIPImageBlock::initForOverwrite(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height,
                                            bool lastBlock, uint32_t uncompressedType) {
    return initBlock(dataType, dataSize, width, height, lastBlock, uncompressedType, false);
}

// Records the sizes but leaves the buffer empty. The caller sizes it later, for example through
// growBuffer.
VSIPRes::E VSIPImageBlock::initForTransfer(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height,
                                           bool lastBlock, uint32_t uncompressedType) {
    return initBlock(dataType, dataSize, width, height, lastBlock, uncompressedType, false, false);
}

// Never shrinks: a buffer that is already large enough is kept as it is.
bool VSIPImageBlock::growBuffer(uint32_t size) {
    return size <= m_buffer.size() || resizeBuffer(size, false);
}

// A raw block may get a buffer larger than its lines, but its data size is the line bytes only.
// For example, GRAY_BYTES with width 100, height 10 and dataSize 1200 gets 1200 bytes, and
// m_dataSize becomes 1000. A compressed block has no width or height and keeps dataSize.
VSIPRes::E VSIPImageBlock::initBlock(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height,
                                     bool lastBlock, uint32_t uncompressedType, bool zeroGrowth, bool allocate) {
    if (isInited()) {
        VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, block is not freed");
        return VSIPRes::INVALID_PARAMETER;
    }
    if (dataType == VSIPImageBlockDataType::NULL_DATA) {
        m_dataType = VSIPImageBlockDataType::NULL_DATA;
        if (width != 0 || height != 0 || dataSize != 0) {
            VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, invalid parameters");
            return VSIPRes::INVALID_PARAMETER;
        }
        m_buffer.resize(0);
        m_dataSize = 0;
        m_width = 0;
        m_height = 0;
        m_lastBlock = lastBlock;
        return VSIPRes::SUCCESS;
    }
    if (VSIPImageBlockDataType::IsRaw(dataType)) {
        if (width == 0 || height == 0 || dataSize == 0) {
            VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, invalid parameters");
            return VSIPRes::INVALID_PARAMETER;
        }
        // In 64 bits: a large width and height must not wrap to a size that a small block passes.
        const uint64_t imageSize = VSIPImageBlockDataType::BytesPerLine(dataType, width) * height;
        if (dataSize < imageSize) {
            VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, data size is less than image size");
            return VSIPRes::INVALID_PARAMETER;
        }
        if (!resizeBuffer(allocate ? dataSize : 0, zeroGrowth)) {
            VSIP_LOG(4, "VSIPImageBlock::init: cannot allocate %u bytes", dataSize);
            return VSIPRes::UNKNOWN_ERROR;
        }
        // The cast cannot wrap, because imageSize was checked to be no larger than the 32-bit
        // dataSize.
        m_dataSize = static_cast<uint32_t>(imageSize);
        m_width = width;
        m_height = height;
        m_dataType = dataType;
        m_lastBlock = lastBlock;
        m_uncompressedDataType = dataType;
        return VSIPRes::SUCCESS;
    }
    if (VSIPImageBlockDataType::IsCompressed(dataType)) {
        // The raw type is needed later, because Decompress creates its output block with it.
        if (width != 0 || height != 0 || dataSize == 0 || !VSIPImageBlockDataType::IsRaw(uncompressedType)) {
            VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, invalid parameters for compressed type");
            return VSIPRes::INVALID_PARAMETER;
        }
        if (!resizeBuffer(allocate ? dataSize : 0, zeroGrowth)) {
            VSIP_LOG(4, "VSIPImageBlock::init: cannot allocate %u bytes", dataSize);
            return VSIPRes::UNKNOWN_ERROR;
        }
        m_dataType = dataType;
        m_dataSize = dataSize;
        m_width = 0;
        m_height = 0;
        m_lastBlock = lastBlock;
        m_uncompressedDataType = uncompressedType;
        return VSIPRes::SUCCESS;
    }
    VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, invalid parameters");
    return VSIPRes::INVALID_PARAMETER;
}

// Raw input returns success without touching out. Compressed input is decoded in two converter
// calls. The first call, with no output buffer, reports the size and the dimensions. The second
// call writes into out, which is first initialised to those values.
VSIPRes::E VSIPImageBlock::Decompress(const VSIPImageBlock& in, VSIPImageBlock& out) {
    if (!in.isInited()) {
        VSIP_LOG(2, "[WARNING] VSIPImageBlock::Decompress: block size is not inited");
        return VSIPRes::INVALID_PARAMETER;
    }
    // An empty block may be the page's end: its flag must reach the caller.
    if (in.getDataType() == VSIPImageBlockDataType::NULL_DATA)
        return out.init(VSIPImageBlockDataType::NULL_DATA, 0, 0, 0, in.isLastBlock(), VSIPImageBlockDataType::UNDEFINED);
    if (!VSIPImageBlockDataType::IsCompressed(in.getDataType())) return VSIPRes::SUCCESS;

    std::unique_ptr<Inner::IVSIPImageConverter> converter;
    // Every compressed type other than JBIG_DATA goes to the JPEG converter.
    if (in.getDataType() == VSIPImageBlockDataType::JBIG_DATA)
        converter.reset(new (std::nothrow) Inner::VSIPJBIGImageConverter());
    else
        converter.reset(new (std::nothrow) Inner::VSIPJpegImageConverter());
    if (!converter) return VSIPRes::UNKNOWN_ERROR;

    const Inner::VSIPBufferDescConst input = {in.getData(), in.getDataSize()};
    unsigned width = 0, height = 0;
    const unsigned size = converter->apply(&input, nullptr, &width, &height);
    if (size == 0 || size == 0xFFFFFFFFu || width == 0 || height == 0) {
        VSIP_LOG(3, "VSIPImageBlock::Decompress: wrong image parameters (size = %d, width = %d, height = %d)",
                 static_cast<int>(size), static_cast<int>(width), static_cast<int>(height));
        return VSIPRes::UNKNOWN_ERROR;
    }
    if (size > 0x0FFFFFFFu) {
        VSIP_LOG(3, "VSIPImageBlock::Decompress: uncompressed size is too big (%d)", static_cast<int>(size));
        return VSIPRes::UNKNOWN_ERROR;
    }
    // init checks in 64 bits that the lines of width x height fit the size the decoder reports.
    // The decoder writes every byte of the lines, or the block is cleared below: no zero fill.
    const VSIPRes::E created = out.initForOverwrite(in.getUncompressedDataType(), size, width, height,
                                                    in.isLastBlock(), VSIPImageBlockDataType::UNDEFINED);
    if (created != VSIPRes::SUCCESS) {
        VSIP_LOG(4, "[ERROR] VSIPImageBlock::Decompress: cannot create block out, %ts", VSIPRes::toString(created));
        return created;
    }
    // The output length is out's data size, the line bytes. This may be less than the size the
    // first call reported.
    const Inner::VSIPBufferDesc output = {out.getDataBufferPtr(), out.getDataSize()};
    unsigned decodedWidth = width, decodedHeight = height;
    const unsigned n = converter->apply(&input, &output, &decodedWidth, &decodedHeight);
    // A JBIG entity whose NEWLEN ends it before the header's height: the block keeps the lines
    // that were decoded.
    if (decodedWidth == width && decodedHeight != 0 && decodedHeight < height &&
        uint64_t(n) == uint64_t(out.getWidthInBytes()) * decodedHeight) {
        out.m_height = decodedHeight;
        out.m_dataSize = n;
        out.resizeBuffer(n, false);
    }
    // A block that holds a count other than the bytes decoded is cleared, so the caller never sees
    // partial data as valid.
    if (n != out.getDataSize()) {
        VSIP_LOG(4, "[ERROR] VSIPImageBlock::Decompress: decompressed size (%d) is not equal to estimated (%d)",
                 static_cast<int>(n), static_cast<int>(out.getDataSize()));
        out.clear();
        return VSIPRes::UNKNOWN_ERROR;
    }
    return VSIPRes::SUCCESS;
}

// Triplet types swap bytes 0 and 2 of each pixel. RGB_LINES stores each line as three planes of
// width bytes, which are interleaved into triplets. Other types and blocks that are not inited are
// refused. A block that already has the target type is left unchanged.
VSIPRes::E VSIPImageBlock::ConvertColorData(VSIPImageBlock& block, bool toRGB) {
    const char* const name = toRGB ? "ConvertColorDataToRGBTriplets" : "ConvertColorDataToBGRTriplets";
    if (!block.isInited()) {
        VSIP_LOG(2, "[WARNING] VSIPImageBlock::%ts: block size is not inited", name);
        return VSIPRes::INVALID_PARAMETER;
    }
    const uint32_t type = block.getDataType();
    const uint32_t target = toRGB ? VSIPImageBlockDataType::RGB_TRIPLETS : VSIPImageBlockDataType::BGR_TRIPLETS;
    if (type != VSIPImageBlockDataType::RGB_TRIPLETS && type != VSIPImageBlockDataType::BGR_TRIPLETS &&
        type != VSIPImageBlockDataType::RGB_LINES) {
        VSIP_LOG(2, "[WARNING] VSIPImageBlock::%ts: block type (%ts) is not color", name,
                 VSIPImageBlockDataType::toString(type));
        return VSIPRes::INVALID_PARAMETER;
    }
    if (type == target) return VSIPRes::SUCCESS;
    uint8_t* data = block.getDataBufferPtr();
    // init made the data size exactly 3 x width x height, within the buffer.
    if (type != VSIPImageBlockDataType::RGB_LINES) {
        const uint32_t size = block.getDataSize() - block.getDataSize() % 3;
        for (uint32_t i = 0; i < size; i += 3) std::swap(data[i], data[i + 2]);
    } else {
        const uint32_t width = block.getWidth();
        const size_t lineBytes = 3 * size_t(width);
        std::vector<uint8_t> line;
        try {
            line.resize(lineBytes);
        } catch (const std::bad_alloc&) {
            return VSIPRes::UNKNOWN_ERROR;
        }
        // With width 2, the line R0 R1 G0 G1 B0 B1 becomes R0 G0 B0 R1 G1 B1 for RGB, and B0 G0 R0
        // B1 G1 R1 for BGR.
        const uint32_t first = toRGB ? 0 : 2, last = toRGB ? 2 : 0;
        for (uint32_t y = 0; y < block.getHeight(); ++y) {
            uint8_t* src = data + y * lineBytes;
            const uint8_t* p0 = src + first * size_t(width);
            const uint8_t* p1 = src + width;
            const uint8_t* p2 = src + last * size_t(width);
            uint8_t* o = line.data();
            for (uint32_t x = 0; x < width; ++x, o += 3) {
                o[0] = p0[x];
                o[1] = p1[x];
                o[2] = p2[x];
            }
            // Writing the triplets straight into the line would overwrite plane bytes that are
            // still to be read, hence the separate line buffer.
            std::memcpy(src, line.data(), lineBytes);
        }
    }
    // After this the block reads as triplets, so a second call with the same target returns early.
    block.updateDataType(target);
    return VSIPRes::SUCCESS;
}

VSIPRes::E VSIPImageBlock::ConvertColorDataToRGBTriplets(VSIPImageBlock& block) { return ConvertColorData(block, true); }

VSIPRes::E VSIPImageBlock::ConvertColorDataToBGRTriplets(VSIPImageBlock& block) { return ConvertColorData(block, false); }

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
