#pragma once
// The work of a scan session over one borrowed device and cancel callback: the capability read,
// the window calculations, the block reads and user authentication. The session's job sequence
// (open, image blocks, next page, close, keep-alive) builds on these.
//
// One thread at a time uses a session.

#include <cstdint>
#include <memory>

#include "vf/Common/ISCallback.h"
#include "vf/Common/SDevice.h"
#include "vf/CrALSDK/SCrAL.h"
#include "vf/SMutex.h"
#include "vf/SThread.h"
#include "vf/TVFString.h"
#include "vf/VSIPSDK/Inner/VSIPPackets.h"
#include "vf/VSIPSDK/Inner/VSIPProtocol.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPSession.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

// What a READ answer says of the block that READ IMAGE will deliver.
struct VSIPBlockDescription {
    uint32_t dataType = VSIPImageBlockDataType::UNDEFINED;
    uint32_t uncompressedType = VSIPImageBlockDataType::UNDEFINED;
    uint32_t size = 0;
    uint32_t width = 0;   // pixels; 0 for compressed blocks
    uint32_t height = 0;  // lines; 0 for compressed blocks
    bool last = true;
};
// By the job's compression (SET WINDOW), the requested colour mode and the INQUIRY colour
// structure (0: colour arrives as triplets, else as lines).
VSIPBlockDescription DescribeBlock(const VSIPReadResponse& answer, uint32_t compression, uint32_t imageComposition,
                                   uint32_t colorStructure);

class VSIPSessionImpl {
public:
    // The device and the callback are borrowed and must outlive the session.
    VSIPSessionImpl(Common::SDevice& device, Common::ISCallback& callback, const VSIPSessionConfig& config);
    VSIPSessionImpl(Common::SDevice& device, Common::ISCallback& callback, IVSIPHostStart& hostStart,
                    const VSIPSessionConfig& config);
    ~VSIPSessionImpl();

    // --- capabilities: INQUIRY, then EXTENDED INQUIRY when the device offers it. On failure the
    // record and the session's values stay as they were.
    VSIPRes::E getCapabilities(uint32_t type, VSIPCapabilities& capabilities);
    VSIPRes::E getCapabilitiesStandard(VSIPCapabilities& capabilities);
    VSIPRes::E getCapabilitiesOnEndPointZero(VSIPCapabilities& capabilities);
    // Endpoint zero, and the bulk channel when the device takes no endpoint-zero requests.
    VSIPRes::E getCapabilitiesUSBAuto(VSIPCapabilities& capabilities);

    // --- the scan window, from the session's capabilities and requested parameters
    VSIPRes::E calculateScanArea(VSIPFIX& offsetX, VSIPFIX& offsetY, VSIPFIX& width, VSIPFIX& length,
                                 uint32_t orientation) const;
    uint32_t calculateCompression() const;
    bool calculatePageCount() const;

    // --- image transfer
    // READ IMAGE into the given memory; the protocol's last result on failure.
    VSIPRes::E readImageBlock(uint8_t* data, uint32_t size);
    // Prepares the block from the description and reads its bytes into it. A block it refuses
    // still has its announced bytes read and dropped, so that the device stays in step.
    VSIPRes::E readImageBlock(uint32_t dataType, uint32_t uncompressedType, uint32_t size, uint32_t width,
                              uint32_t height, bool last, VSIPImageBlock& block);

    // --- user authentication; SUCCESS without a word to the device while the crypto layer is disabled
    VSIPRes::E authenticateUser(const VFString& userId, const VFString& password, uint32_t accountingMode,
                                uint32_t permission);

    // --- time settings of the protocol, in milliseconds
    void setCmdTimeout(uint32_t ms) { m_protocol.cmdTimeout = ms; }
    uint32_t getCmdTimeout() const { return m_protocol.cmdTimeout; }
    void setCmdWaitTimeout(uint32_t ms) { m_protocol.cmdWaitTimeout = ms; }
    uint32_t getCmdWaitTimeout() const { return m_protocol.cmdWaitTimeout; }
    void setCmdRetryDelay(uint32_t ms) { m_protocol.cmdRetryDelay = ms; }
    uint32_t getCmdRetryDelay() const { return m_protocol.cmdRetryDelay; }
    void setReadCmdWaitTimeout(uint32_t ms) { m_protocol.readCmdWaitTimeout = ms; }
    uint32_t getReadCmdWaitTimeout() const { return m_protocol.readCmdWaitTimeout; }
    void setReadCmdRetryDelay(uint32_t ms) { m_protocol.readCmdRetryDelay = ms; }
    uint32_t getReadCmdRetryDelay() const { return m_protocol.readCmdRetryDelay; }

    // --- the job
    VSIPRes::E open(const VSIPParameters& parameters, VSIPResponseParameters& response);
    VSIPRes::E getImageBlock(uint32_t conversion, VSIPImageBlock& block);
    VSIPRes::E queryNextPage(bool& next);
    bool isOpened() const { return m_opened; }
    VSIPRes::E close();
    // Waits for a start at the device when the job asks for one.
    VSIPRes::E checkStartFromScanner();

    void setAfterAcquirePause(uint32_t ms) { m_afterAcquirePause = ms; }
    uint32_t getAfterAcquirePause() const { return m_afterAcquirePause; }
    void setAfterSetParamPause(uint32_t ms) { m_afterSetParamPause = ms; }
    uint32_t getAfterSetParamPause() const { return m_afterSetParamPause; }
    void setAfterSetPositionPause(uint32_t ms) { m_afterSetPositionPause = ms; }
    uint32_t getAfterSetPositionPause() const { return m_afterSetPositionPause; }
    void setTimeoutProtocolPeriod(uint32_t ms) { m_timeoutProtocolPeriod = ms; }

    VSIPProtocol& protocol() { return m_protocol; }
    // The INQUIRY bytes the capability read keeps for the job.
    uint16_t getCompressionTypes() const { return m_compressionTypes; }
    uint32_t getColorStructure() const { return m_colorStructure; }

private:
    VSIPSessionImpl(const VSIPSessionImpl&) = delete;
    VSIPSessionImpl& operator=(const VSIPSessionImpl&) = delete;

    // Reads size announced bytes and drops them.
    // A strict session skips empty blocks inside a page, but no more than this many in a row.
    static const uint32_t kMaxEmptyBlocksInARow = 256;
    VSIPRes::E dropImageBytes(uint32_t size);
    // One READ and the block it announces, decoded or converted as asked.
    VSIPRes::E readOneBlock(uint32_t conversion, VSIPImageBlock& block);
    VSIPRes::E insideClose();
    bool waitsForStart() const;
    // The job keeps alive between pages: asked for, and the scanner takes it.
    bool timeoutProtocolSupported() const { return m_parameters.timeoutProtocol && m_capabilities.timeoutProtocol; }
    bool isTimeoutProtocolWorking();
    void waitTimeoutProtocolThread();
    static void timeoutProtocolThreadProc(void* session);
    VSIPRes::E readEncryptedBlock(uint32_t dataType, uint32_t uncompressedType, uint32_t size, uint32_t width,
                                  uint32_t height, bool last, VSIPImageBlock& block);

    VSIPCapabilities m_capabilities;  // read at every open
    VSIPParameters m_parameters;      // copied by open
    VSIPProtocol m_protocol;
    bool m_opened;
    uint32_t m_compression;           // the job's, as SET WINDOW answered
    uint16_t m_compressionTypes;      // INQUIRY bits: 0 uncompressed, 4 JBIG, 6 lossy JPEG
    uint32_t m_colorStructure;        // INQUIRY: 0 colour as triplets, else as lines
    uint16_t m_checkStartValue;       // last CHECK START EVENT answer
    // The keep-alive thread; its stop flag is guarded by the mutex, which comes after every lock
    // of the session's caller.
    SThread m_timeoutThread;
    SMutex m_timeoutMutex;
    bool m_timeoutStop;
    uint32_t m_timeoutProtocolPeriod;
    CrALSDK::SCrALSession m_crypto;
    CrALSDK::SCrALKey m_hostKeyPair;
    CrALSDK::SCrALKey m_scannerKey;
    CrALSDK::SCrALKey m_aesKey;
    IVSIPHostStart& m_hostStart;
    Common::ISCallback& m_callback;
    bool m_pageCount;
    uint32_t m_afterAcquirePause;
    uint32_t m_afterSetParamPause;
    uint32_t m_afterSetPositionPause;
    VSIPSessionConfig m_config;
    // The compressed bytes of the block being decoded: one buffer for the job's blocks, made at
    // the first compressed block and given back at close.
    std::unique_ptr<VSIPImageBlock> m_compressed;
};

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
