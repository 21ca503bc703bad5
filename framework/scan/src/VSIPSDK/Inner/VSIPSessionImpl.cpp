// The scan session's capability read, window calculations and block reads.
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "VSIPLog.h"
#include "vf/VSIPSDK/Inner/VSIPInquiry.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// The image type a compressed block decodes to, by composition: bi-level compositions give bits,
// gray gives bytes, RGB gives triplets.
uint32_t UncompressedType(uint32_t composition) {
    switch (composition) {
        case VSIPParamImageComposition::LINEART:
        case VSIPParamImageComposition::HALF_TONE: return VSIPImageBlockDataType::BW_BITS;
        case VSIPParamImageComposition::GRAY: return VSIPImageBlockDataType::GRAY_BYTES;
        case VSIPParamImageComposition::RGB: return VSIPImageBlockDataType::RGB_TRIPLETS;
        default: return VSIPImageBlockDataType::UNDEFINED;
    }
}

// A zeroed buffer of size bytes; false when there is no memory for it.
bool ZeroedBuffer(std::vector<uint8_t>& buffer, uint32_t size) {
    // Both out-of-memory and an oversized length end as false instead of an exception.
    try {
        buffer.assign(size, 0);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    } catch (const std::length_error&) {
        return false;
    }
}

}  // namespace

// Turns a READ answer into what READ IMAGE must fetch: byte size, whether this is the page's last
// block (any message code other than LINK_BLOCK), data type and the type it decodes to. Width and
// height come from the answer only for uncompressed data; compressed blocks leave them as the
// description's defaults.
VSIPBlockDescription DescribeBlock(const VSIPReadResponse& answer, uint32_t compression, uint32_t composition,
                                   uint32_t colorStructure) {
    VSIPBlockDescription d;
    d.size = answer.blockSize();
    d.last = answer.msgCode() != VSIPMsgCode::LINK_BLOCK;
    switch (compression) {
        case VSIPCompression::JBIG:
        case VSIPCompression::JPEG_LOSSLESS:
        case VSIPCompression::JPEG_LOSSY:
            d.dataType = compression == VSIPCompression::JBIG ? VSIPImageBlockDataType::JBIG_DATA
                                                              : VSIPImageBlockDataType::JPEG_DATA;
            d.uncompressedType = UncompressedType(composition);
            break;
        case VSIPCompression::NO_COMPRESS:
            d.width = answer.width();
            d.height = answer.lines();
            switch (composition) {
                case VSIPParamImageComposition::LINEART:
                case VSIPParamImageComposition::HALF_TONE:
                    // Bi-level widths come in bytes.
                    d.dataType = VSIPImageBlockDataType::BW_BITS;
                    // Example: 300 bytes per line gives 2400 pixels.
                    d.width = answer.width() * 8u;
                    break;
                case VSIPParamImageComposition::GRAY: d.dataType = VSIPImageBlockDataType::GRAY_BYTES; break;
                case VSIPParamImageComposition::RGB:
                    // The colour structure stored by getCapabilities picks interleaved triplets
                    // for 0 and separate colour lines for any other value.
                    d.dataType = colorStructure == 0 ? VSIPImageBlockDataType::RGB_TRIPLETS
                                                     : VSIPImageBlockDataType::RGB_LINES;
                    break;
                default: d.dataType = VSIPImageBlockDataType::UNDEFINED; break;
            }
            d.uncompressedType = d.dataType;
            break;
        // An unknown compression leaves every type field at the description's default.
        default: break;
    }
    return d;
}

namespace {
// Shared default for sessions built without a host-start handler; checkStartFromScanner recognises
// this type and answers "continue waiting" itself instead of calling it.
VSIPContinueWaitHostStart g_continueWait;
}

VSIPSessionImpl::VSIPSessionImpl(Common::SDevice& device, Common::ISCallback& callback,
                                 const VSIPSessionConfig& config)
    : VSIPSessionImpl(device, callback, g_continueWait, config) {}

// The stop flag starts set, so no keep-alive runs until getImageBlock starts one.
// m_checkStartValue starts at the same 300 that open and insideClose restore;
// m_timeoutProtocolPeriod is the keep-alive's gap between commands.
VSIPSessionImpl::VSIPSessionImpl(Common::SDevice& device, Common::ISCallback& callback, IVSIPHostStart& hostStart,
                                 const VSIPSessionConfig& config)
    : m_protocol(device, callback),
      m_opened(false),
      m_compression(0),
      m_compressionTypes(0),
      m_colorStructure(0),
      m_checkStartValue(300),
      m_timeoutThread(false),
      m_timeoutStop(true),
      m_timeoutProtocolPeriod(30000),
      m_hostStart(hostStart),
      m_callback(callback),
      m_pageCount(false),
      m_afterAcquirePause(0),
      m_afterSetParamPause(0),
      m_afterSetPositionPause(0),
      m_config(config) {
    // Only logged; the session is still built.
    if (device.getCallback() != nullptr)
        VSIP_LOG(0,
                 "[ERROR]: VSIPSessionImpl::VSIPSessionImpl: device callback is set, I/O operations could be "
                 "interrupted which can result in device having bad state");
}

// close runs only for an open session. waitTimeoutProtocolThread stops and joins a keep-alive
// whose stop flag is still clear; any thread it leaves unjoined is joined by the last line.
VSIPSessionImpl::~VSIPSessionImpl() {
    if (m_opened) close();
    // A keep-alive that ended on a failure is still to be joined.
    waitTimeoutProtocolThread();
    if (m_timeoutThread.running()) m_timeoutThread.join();
}

// Runs the standard inquiry and, when UsableFeatures allows, the extended one; extended starts
// from its defaults so that FillCapabilities reads those when the extended inquiry is skipped. The
// compression bits and colour structure are kept for calculateCompression and DescribeBlock, only
// on success; a failure returns the protocol's result before capabilities is touched.
VSIPRes::E VSIPSessionImpl::getCapabilities(uint32_t type, VSIPCapabilities& capabilities) {
    VSIPInquiryResponse inquiry;
    VSIPExtendedInquiryResponse extended;
    extended.presetDefaults();
    if (m_protocol.inquiry(type, inquiry) != VSIPRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR]: VSIPSessionImpl::getCapabilities: inquiry call failed");
        return m_protocol.getResult();
    }
    const uint8_t features = UsableFeatures(inquiry, m_config.standardInquiryOnly);
    if ((features & VSIPFeatureBits::EXTENDED_INQUIRY) && m_protocol.extendedInquiry(type, extended) != VSIPRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR]: VSIPSessionImpl::getCapabilities: extended inquiry call failed");
        return m_protocol.getResult();
    }
    FillCapabilities(inquiry, extended, features, capabilities);
    m_compressionTypes = inquiry.compressionTypes();
    m_colorStructure = inquiry.colorStructure();
    return VSIPRes::SUCCESS;
}

VSIPRes::E VSIPSessionImpl::getCapabilitiesStandard(VSIPCapabilities& capabilities) {
    return getCapabilities(VSIPProtocol::InquiryType::STANDARD, capabilities);
}

VSIPRes::E VSIPSessionImpl::getCapabilitiesOnEndPointZero(VSIPCapabilities& capabilities) {
    return getCapabilities(VSIPProtocol::InquiryType::END_POINT_ZERO, capabilities);
}

// Tries endpoint zero first and falls back to the standard inquiry only when that answers
// NOT_SUPPORTED; any other failure is returned as it is.
VSIPRes::E VSIPSessionImpl::getCapabilitiesUSBAuto(VSIPCapabilities& capabilities) {
    const VSIPRes::E result = getCapabilitiesOnEndPointZero(capabilities);
    if (result != VSIPRes::NOT_SUPPORTED) return result;
    return getCapabilitiesStandard(capabilities);
}

// These three use the capabilities and parameters that open stored.
VSIPRes::E VSIPSessionImpl::calculateScanArea(VSIPFIX& offsetX, VSIPFIX& offsetY, VSIPFIX& width, VSIPFIX& length,
                                              uint32_t orientation) const {
    return CalculateScanArea(m_capabilities, m_parameters, orientation, offsetX, offsetY, width, length);
}

uint32_t VSIPSessionImpl::calculateCompression() const {
    return CalculateCompression(m_parameters.imageComposition, m_compressionTypes);
}

bool VSIPSessionImpl::calculatePageCount() const { return CalculatePageCount(m_capabilities, m_parameters); }

// Reads size bytes into the caller's buffer; on failure gives the protocol's result.
VSIPRes::E VSIPSessionImpl::readImageBlock(uint8_t* data, uint32_t size) {
    VSIPReadImgResponse response{data, size};
    if (m_protocol.readImage(response) == VSIPRes::SUCCESS) return VSIPRes::SUCCESS;
    return m_protocol.getResult();
}

namespace {

// Bytes taken off the line and dropped go through one small buffer, whatever the block's size.
class DropSink : public VSIPProtocol::ImageSink {
public:
    // The offset is ignored: every piece lands at the start of the same scratch buffer. Example:
    // 150000 bytes left are taken as 65536, 65536, then 18928.
    uint8_t* room(uint32_t, uint32_t left, uint32_t& piece) override {
        piece = left < sizeof m_scratch ? left : static_cast<uint32_t>(sizeof m_scratch);
        return m_scratch;
    }

private:
    // 64 KiB inside the object; dropImageBytes makes it with nothrow new, so that a lack of memory
    // gives UNKNOWN_ERROR rather than an exception.
    uint8_t m_scratch[65536];
};

}  // namespace

// A block's buffer grows with the bytes that arrive: a scanner that announces a large block and
// sends little of it costs little memory. Each piece is as large as what came before it, so that
// the buffer is moved a few times only.
class BlockSink : public VSIPProtocol::ImageSink {
public:
    explicit BlockSink(VSIPImageBlock& block) : m_block(block) {}
    // Example: pieces of 1 MiB at offset 0 and at 1 MiB, then 2 MiB at 2 MiB, then 4 MiB at 4 MiB,
    // so the buffer doubles; each piece is cut to what is left. Null comes back when the block
    // cannot grow to offset plus piece.
    uint8_t* room(uint32_t offset, uint32_t left, uint32_t& piece) override {
        const uint32_t step = offset > kFirstPiece ? offset : kFirstPiece;
        piece = left < step ? left : step;
        if (!m_block.growBuffer(offset + piece)) return nullptr;
        return m_block.getDataBufferPtr() + offset;
    }

private:
    static const uint32_t kFirstPiece = 1u << 20;
    VSIPImageBlock& m_block;
};

// Reads and throws away size bytes so the device's stream stays in step; 0 reads nothing.
VSIPRes::E VSIPSessionImpl::dropImageBytes(uint32_t size) {
    if (size == 0) return VSIPRes::SUCCESS;
    std::unique_ptr<DropSink> sink(new (std::nothrow) DropSink());
    if (!sink) return VSIPRes::UNKNOWN_ERROR;
    if (m_protocol.readImage(size, *sink) == VSIPRes::SUCCESS) return VSIPRes::SUCCESS;
    return m_protocol.getResult();
}

// A block no larger than kEmptyBlockSize is read off the line and the caller gets a NULL_DATA
// block of size 0. With the crypto layer on and device encryption, the block goes through
// readEncryptedBlock; otherwise it is read straight into block's buffer.
VSIPRes::E VSIPSessionImpl::readImageBlock(uint32_t dataType, uint32_t uncompressedType, uint32_t size,
                                           uint32_t width, uint32_t height, bool last, VSIPImageBlock& block) {
    if (size <= VSIPProtocol::kEmptyBlockSize) {
        const VSIPRes::E transferred = dropImageBytes(size);
        if (transferred != VSIPRes::SUCCESS) return transferred;
        return block.init(VSIPImageBlockDataType::NULL_DATA, 0, 0, 0, last, VSIPImageBlockDataType::UNDEFINED);
    }
    if (CrALSDK::SCrAL::IsEnabled() && m_capabilities.encryption)
        return readEncryptedBlock(dataType, uncompressedType, size, width, height, last, block);
    // The buffer grows as the bytes arrive and is not zeroed first; a failed transfer zeroes what
    // it has, so that no byte of an earlier block remains in it.
    const VSIPRes::E prepared = block.initForTransfer(dataType, size, width, height, last, uncompressedType);
    if (prepared != VSIPRes::SUCCESS) {
        // The device sends the block anyway: take it off the line so that the next command is
        // answered in step.
        if (prepared == VSIPRes::INVALID_PARAMETER) dropImageBytes(size);
        return prepared;
    }
    BlockSink sink(block);
    VSIPRes::E transferred = m_protocol.readImage(size, sink);
    if (transferred != VSIPRes::SUCCESS) transferred = m_protocol.getResult();
    // A failure before the buffer grew leaves nothing to zero.
    if (transferred != VSIPRes::SUCCESS && block.getDataBufferSize() > 0)
        std::memset(block.getDataBufferPtr(), 0, static_cast<size_t>(block.getDataBufferSize()));
    return transferred;
}

// Reads the whole cipher text into a zeroed temporary, lets the user callback cancel, then
// decrypts into block. Only whole 16-byte cipher blocks are decrypted: size 1000 gives 992, and
// the last 8 bytes are left out. plainSize passes the buffer's room to the decrypt call.
VSIPRes::E VSIPSessionImpl::readEncryptedBlock(uint32_t dataType, uint32_t uncompressedType, uint32_t size,
                                               uint32_t width, uint32_t height, bool last, VSIPImageBlock& block) {
    std::vector<uint8_t> cipher;
    if (!ZeroedBuffer(cipher, size)) return VSIPRes::UNKNOWN_ERROR;
    VSIPRes::E result = readImageBlock(cipher.data(), size);
    if (result != VSIPRes::SUCCESS) return result;
    result = m_protocol.callUserCallback();
    if (result != VSIPRes::SUCCESS) return result;
    const uint32_t aligned = size & ~15u;  // whole cipher blocks only
    result = block.init(dataType, m_aesKey.getDecryptedDataSize(aligned), width, height, last, uncompressedType);
    if (result != VSIPRes::SUCCESS) return result;
    uint32_t plainSize = static_cast<uint32_t>(block.getDataBufferSize());
    const CrALSDK::SCrALRes::E decrypted =
        m_aesKey.symmetricDecrypt(cipher.data(), aligned, block.getDataBufferPtr(), plainSize);
    if (decrypted != CrALSDK::SCrALRes::SUCCESS) {
        VSIP_LOG(4, "Cannot decrypt block, [%ts]", CrALSDK::SCrALRes::toString(decrypted));
        return VSIPRes::SECURITY_ERROR;
    }
    return VSIPRes::SUCCESS;
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
