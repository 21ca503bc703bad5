#include "vf/VSIPSDK/VSIPImageBlock.h"

#include <new>
#include <stdexcept>

#include "Inner/VSIPLog.h"

namespace VelmoraFramework {
namespace VSIPSDK {

const char* VSIPImageBlockDataType::toString(uint32_t value) {
    static const char* const kNames[] = {"UNDEFINED",    "NULL_DATA",    "BW_BITS",   "GRAY_BYTES", "RGB_TRIPLETS",
                                         "BGR_TRIPLETS", "RGB_LINES",    "JBIG_DATA", "JPEG_DATA",  "ENCODED_DATA"};
    return value < sizeof kNames / sizeof kNames[0] ? kNames[value] : "UNSUPPORTED";
}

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

void VSIPImageBlock::updateDataType(uint32_t dataType) {
    m_dataType = dataType;
    m_uncompressedDataType = dataType;
}

bool VSIPImageBlock::resizeBuffer(uint32_t size) {
    try {
        m_buffer.resize(size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

VSIPRes::E VSIPImageBlock::free() {
    m_buffer.resize(0);
    m_dataSize = 0;
    m_width = 0;
    m_height = 0;
    m_dataType = VSIPImageBlockDataType::NULL_DATA;
    m_uncompressedDataType = VSIPImageBlockDataType::UNDEFINED;
    return VSIPRes::SUCCESS;
}

void VSIPImageBlock::clear() {
    free();
    m_lastBlock = false;
    m_dataType = VSIPImageBlockDataType::UNDEFINED;
}

VSIPRes::E VSIPImageBlock::init(uint32_t dataType, uint32_t dataSize, uint32_t width, uint32_t height, bool lastBlock,
                                uint32_t uncompressedType) {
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
        if (!resizeBuffer(dataSize)) {
            VSIP_LOG(4, "VSIPImageBlock::init: cannot allocate %u bytes", dataSize);
            return VSIPRes::UNKNOWN_ERROR;
        }
        m_dataSize = static_cast<uint32_t>(imageSize);
        m_width = width;
        m_height = height;
        m_dataType = dataType;
        m_lastBlock = lastBlock;
        m_uncompressedDataType = dataType;
        return VSIPRes::SUCCESS;
    }
    if (VSIPImageBlockDataType::IsCompressed(dataType)) {
        if (width != 0 || height != 0 || dataSize == 0 || !VSIPImageBlockDataType::IsRaw(uncompressedType)) {
            VSIP_LOG(4, "VSIPImageBlock::init: wrong usage, invalid parameters for compressed type");
            return VSIPRes::INVALID_PARAMETER;
        }
        if (!resizeBuffer(dataSize)) {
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

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
