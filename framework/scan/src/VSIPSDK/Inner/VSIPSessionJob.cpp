// The scan job of a session: open, image blocks, next page, close, and the keep-alive thread that
// holds the job between pages.
#include <memory>
#include <new>

#include "VSIPLog.h"
#include "vf/SElapser.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"
#include "vf/VSIPSDK/VSIPActualParamsCalculator.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// Seconds to wait for a start event when the job gives 0; also the value m_checkStartValue is
// reset to.
const uint16_t kDefaultStartWaitSeconds = 300;
// The keep-alive sleeps in steps of this length, so a stop is seen within one step.
const uint32_t kTimeoutProtocolStep = 250;

// The caller's lock order puts this mutex last; it guards only the stop flag.
class FlagLock {
public:
    // Locks for the whole scope; used wherever m_timeoutStop is read or written.
    explicit FlagLock(SMutex& mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~FlagLock() { m_mutex.unlock(); }

private:
    SMutex& m_mutex;
};

// AUTO is accepted whatever the device lists; an unknown source is refused.
bool SourceSupported(uint32_t source, uint16_t sourceTypes) {
    switch (source) {
        case VSIPParamSourceType::FLATBED: return (sourceTypes & VSIPCapsSourceType::kFlatbed) != 0;
        case VSIPParamSourceType::ADF: return (sourceTypes & VSIPCapsSourceType::ADF) != 0;
        case VSIPParamSourceType::DUPLEX_SHORT_EDGE: return (sourceTypes & VSIPCapsSourceType::DUPLEX_SHORT_EDGE) != 0;
        case VSIPParamSourceType::DUPLEX_LONG_EDGE: return (sourceTypes & VSIPCapsSourceType::DUPLEX_LONG_EDGE) != 0;
        case VSIPParamSourceType::AUTO: return true;
        default: return false;
    }
}

// Values from 27 up get a fixed name instead of going through toString.
const char* ResultName(VSIPRes::E result) {
    return static_cast<uint32_t>(result) < 27 ? VSIPRes::toString(result) : "UNDEFINED_ERROR";
}

}  // namespace

// True when the job asks for a start from the scanner or for another page and the device supports
// that same feature.
bool VSIPSessionImpl::waitsForStart() const {
    return (m_parameters.startFromScanner && m_capabilities.startFromScanner) ||
           (m_parameters.anotherPage && m_capabilities.supportAnotherPage);
}

// Refuses a second open, copies the parameters, reads capabilities, reserves the device, then
// checks the source. From authentication on, each step runs only while result is SUCCESS: page
// count, start event, parameter calculation, extended window, set window, reading back the
// device's answer, object position. Any failure after the reservation ends the job with endJob and
// returns; m_opened is set only when all succeeded.
VSIPRes::E VSIPSessionImpl::open(const VSIPParameters& parameters, VSIPResponseParameters& response) {
    if (m_opened) return VSIPRes::INVALID_PARAMETER;
    m_checkStartValue = kDefaultStartWaitSeconds;
    m_parameters = parameters;
    // This fails before reserve, so nothing on the device is held and there is no job to end.
    if (getCapabilitiesUSBAuto(m_capabilities) != VSIPRes::SUCCESS) return m_protocol.getResult();
    if (m_protocol.reserve() != VSIPRes::SUCCESS) return m_protocol.getResult();
    SThread::Sleep(m_afterAcquirePause);
    if (!SourceSupported(m_parameters.sourceType, m_capabilities.sourceTypes)) {
        VSIP_LOG(4, "Doc Source Type is not supported by the scanner");
        VSIPRes::E aborted, released;
        // The abort and release results are not used; the caller gets INVALID_PARAMETER.
        m_protocol.endJob(aborted, released);
        return VSIPRes::INVALID_PARAMETER;
    }

    VSIPRes::E result = authenticateUser(m_parameters.userId, m_parameters.password, m_parameters.accountingMode,
                                         m_parameters.permission);
    VSIPActualParamsCalculator calculator;
    VSIPSetWndResponse answer;
    if (result == VSIPRes::SUCCESS) {
        // Computed once per job.
        m_pageCount = calculatePageCount();
        result = checkStartFromScanner();
    }
    if (result == VSIPRes::SUCCESS && !calculator.init(m_capabilities, m_parameters)) {
        VSIP_LOG(4, "Cannot scan with desired parameters");
        result = VSIPRes::INVALID_PARAMETER;
    }
    // The extended window goes before the main one; both use the orientation the calculator chose.
    if (result == VSIPRes::SUCCESS && m_capabilities.extendedWindow) {
        if (m_parameters.sbsc && !m_capabilities.sbsc) VSIP_LOG(3, "SBSC mode is not supported");
        if (m_protocol.extendedSetParameters(
                BuildExtendedSetWindow(m_capabilities, m_parameters, calculator.getDocOrientation())) !=
            VSIPRes::SUCCESS)
            result = m_protocol.getResult();
    }
    if (result == VSIPRes::SUCCESS) {
        VSIPWindow window;
        // CalculateScanArea always returns SUCCESS, so its result is not checked.
        calculateScanArea(window.offsetX, window.offsetY, window.width, window.length, calculator.getDocOrientation());
        window.resolutionX = calculator.getActualResolutionX();
        window.resolutionY = calculator.getActualResolutionY();
        // First the compression this host asks for; the device's answer below replaces it.
        m_compression = calculateCompression();
        window.compression = m_compression;
        if (m_protocol.setParameters(BuildSetWindow(m_capabilities, m_parameters, window), answer) != VSIPRes::SUCCESS)
            result = m_protocol.getResult();
    }
    if (result == VSIPRes::SUCCESS) {
        // Example: with the NO_COMPRESS bit listed, any answer above JPEG_LOSSY gives NO_COMPRESS;
        // without that bit the session stays at UNSUPPORTED.
        m_compression = answer.compression() <= VSIPCompression::JPEG_LOSSY ? uint32_t(answer.compression())
                                                                             : uint32_t(VSIPCompression::UNSUPPORTED);
        if (m_compression == VSIPCompression::UNSUPPORTED && (m_compressionTypes & VSIPCompressionBits::NO_COMPRESS)) {
            m_compression = VSIPCompression::NO_COMPRESS;
            VSIP_LOG(3, "VSIPSession::open: change compression to NO_COMPRESS (wrong device was detected!)");
        }
        response.sensorVendorId = answer.sensorVendorId();
        response.actualSourceType = m_parameters.sourceType;
        // For AUTO the device reports the source it used: 0 gives flatbed, 1 gives ADF, any other
        // value stays AUTO.
        if (m_parameters.sourceType == VSIPParamSourceType::AUTO)
            response.actualSourceType = answer.documentSource() == 0   ? VSIPParamSourceType::FLATBED
                                        : answer.documentSource() == 1 ? VSIPParamSourceType::ADF
                                                                       : VSIPParamSourceType::AUTO;
        response.actualResolutionX = calculator.getActualResolutionX();
        response.actualResolutionY = calculator.getActualResolutionY();
        response.widthPixels = answer.horizontalPixels();
        response.lengthPixels = answer.verticalPixels();
        SThread::Sleep(m_afterSetParamPause);
        // The pause after object position runs only when the command succeeded.
        if (m_parameters.useObjectPosition) {
            if (m_protocol.objectPos() != VSIPRes::SUCCESS)
                result = m_protocol.getResult();
            else
                SThread::Sleep(m_afterSetPositionPause);
        }
    }
    // endJob's own results are dropped; the result of the first failing step is logged and
    // returned.
    if (result != VSIPRes::SUCCESS) {
        VSIPRes::E aborted, released;
        m_protocol.endJob(aborted, released);
        VF_LOG("VSIPSDK", 3, "VSIPSession: Session is not opened due to error '%ts'", ResultName(result));
        return result;
    }
    response.rotateOnHost = calculator.isRotateOnHost();
    m_opened = true;
    return VSIPRes::SUCCESS;
}

// Loops until the start event comes, the job is cancelled or the wait runs out. Each pass reports
// progress to the callback, asks the host-start handler, then sends CHECK START EVENT; STATUS_BUSY
// sleeps the retry delay and goes round again, any other result is returned. Example: a timeout of
// 0 uses 300 seconds, so wait is 300000 in the stopwatch's units.
VSIPRes::E VSIPSessionImpl::checkStartFromScanner() {
    if (!waitsForStart()) return VSIPRes::SUCCESS;
    const uint16_t seconds =
        m_parameters.startFromScannerTimeout != 0 ? m_parameters.startFromScannerTimeout : kDefaultStartWaitSeconds;
    const uint32_t wait = uint32_t(seconds) * 1000;
    // An SEmptyCallback is never asked, so it cannot cancel.
    const bool emptyCallback = dynamic_cast<Common::SEmptyCallback*>(&m_callback) != nullptr;
    // A handler of the default type is never called and always counts as "continue waiting".
    const bool continueWait = dynamic_cast<VSIPContinueWaitHostStart*>(&m_hostStart) != nullptr;
    bool startNow = false;
    SElapser stopwatch;
    while (!stopwatch.isIntervalPassed(wait)) {
        const uint32_t elapsed = stopwatch.elapsed();
        if (!emptyCallback) {
            Common::ISCallback::Parameters p;
            p.elapsed = elapsed;
            p.timeout = wait;
            if (!m_callback.execute(p)) return VSIPRes::CANCEL;
        }
        // Seconds left, rounded down, for the handler.
        const unsigned left = elapsed < wait ? (wait - elapsed) / 1000 : 0;
        // Answers: 2 keeps waiting, 0 starts the scan now, 1 cancels and closes the job; any other
        // value keeps the previous startNow.
        const unsigned answer = continueWait ? 2 : m_hostStart.execute(left);
        if (answer == 2) {
            VSIP_LOG(0, "WARNING: CHECK START EVENT continue wait by application");
            startNow = false;
        } else if (answer == 0) {
            VSIP_LOG(0, "WARNING: CHECK START EVENT started scan by application");
            startNow = true;
        } else if (answer == 1) {
            VSIP_LOG(0, "WARNING: CHECK START EVENT canceled by application");
            const VSIPRes::E closed = insideClose();
            // A close failure takes precedence over CANCEL.
            return closed != VSIPRes::SUCCESS ? closed : VSIPRes::CANCEL;
        }
        const VSIPRes::E result = m_protocol.checkStartEvent(
            VSIPCheckStartEventCommand(seconds, m_parameters.autoStartFirstPage, startNow), m_checkStartValue);
        if (result == VSIPRes::SUCCESS || result == VSIPRes::CANCEL) return result;
        if (result != VSIPRes::STATUS_BUSY) return result;
        SThread::Sleep(m_protocol.cmdRetryDelay);
    }
    // The wait ran out without a start.
    return VSIPRes::TIMEOUT;
}

// Sends READ to learn about the block, then fetches its bytes in one of three ways. AS_IS, or a
// triplet conversion of raw data, reads straight into block. A triplet conversion of compressed
// data reads into m_compressed, lets the callback cancel, and decompresses into block. Any other
// combination drops the bytes, so the next command stays in step, and fails.
VSIPRes::E VSIPSessionImpl::readOneBlock(uint32_t conversion, VSIPImageBlock& block) {
    VSIPReadResponse answer;
    if (m_protocol.read(answer) != VSIPRes::SUCCESS) return m_protocol.getResult();
    VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ SUCCESS");
    // A block of size 0 is refused here, before anything is read.
    if (answer.blockSize() == 0) {
        VSIP_LOG(4, "[ERROR]: VSIPSession::getImageBlock: READ: image size is 0");
        return VSIPRes::UNKNOWN_ERROR;
    }
    // Cleared before reading so no field of the previous block remains.
    block.clear();
    const VSIPBlockDescription d = DescribeBlock(answer, m_compression, m_parameters.imageComposition, m_colorStructure);
    const bool decode = conversion == VSIPOutputConversionType::BGR_TRIPLETS ||
                        conversion == VSIPOutputConversionType::RGB_TRIPLETS;
    VSIPRes::E result;
    if (conversion == VSIPOutputConversionType::AS_IS || (decode && VSIPImageBlockDataType::IsRaw(d.dataType))) {
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ IMAGE - start");
        result = readImageBlock(d.dataType, d.uncompressedType, d.size, d.width, d.height, d.last, block);
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ IMAGE - end");
    } else if (decode && VSIPImageBlockDataType::IsCompressed(d.dataType)) {
        // Made on first need and kept until insideClose; nothrow, so a lack of memory gives
        // UNKNOWN_ERROR.
        if (!m_compressed) m_compressed.reset(new (std::nothrow) VSIPImageBlock());
        if (!m_compressed) return VSIPRes::UNKNOWN_ERROR;
        VSIPImageBlock& compressed = *m_compressed;
        compressed.clear();
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ IMAGE - start");
        result = readImageBlock(d.dataType, d.uncompressedType, d.size, d.width, d.height, d.last, compressed);
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ IMAGE - end");
        if (result == VSIPRes::SUCCESS) result = m_protocol.callUserCallback();
        if (result == VSIPRes::SUCCESS) {
            VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: DECOMRESSION - start");
            result = VSIPImageBlock::Decompress(compressed, block);
            VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: DECOMRESSION - end");
        }
        // Cleared whether decompression worked or not; the object itself is reused.
        compressed.clear();
    } else {
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ IMAGE - start");
        result = dropImageBytes(d.size);
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: READ IMAGE - end");
        if (decode) {
            VF_LOG("VF_VSIPSDK", 4, "[ERROR]: VSIPSession::getImageBlock: READ: wrong image block data_type (%ts)",
                   "UNDEFINED");
            // A drop failure is kept; otherwise a decode request of unknown type gives
            // UNKNOWN_ERROR and an unknown conversion gives INVALID_PARAMETER.
            if (result == VSIPRes::SUCCESS) result = VSIPRes::UNKNOWN_ERROR;
        } else {
            VF_LOG("VF_VSIPSDK", 4, "[ERROR]: VSIPSession::getImageBlock: READ: wrong output type (%ts)", "");
            if (result == VSIPRes::SUCCESS) result = VSIPRes::INVALID_PARAMETER;
        }
    }
    // Colour data is converted only for triplet requests; bi-level and gray blocks are returned as
    // read or decoded.
    if (result != VSIPRes::SUCCESS || !decode) return result;
    const uint32_t type = block.getDataType();
    if (type == VSIPImageBlockDataType::RGB_TRIPLETS || type == VSIPImageBlockDataType::BGR_TRIPLETS ||
        type == VSIPImageBlockDataType::RGB_LINES) {
        // The callback can cancel before the conversion.
        result = m_protocol.callUserCallback();
        if (result != VSIPRes::SUCCESS) return result;
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: CONVERSION - start");
        result = conversion == VSIPOutputConversionType::BGR_TRIPLETS ? VSIPImageBlock::ConvertColorDataToBGRTriplets(block)
                                                                      : VSIPImageBlock::ConvertColorDataToRGBTriplets(block);
        VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: CONVERSION - end");
    }
    return result;
}

// Stops any keep-alive first, so its commands and this read do not use m_protocol at once. Once
// the page's last block is in and the device supports the timeout protocol, a new keep-alive
// starts to hold the job until the next call.
VSIPRes::E VSIPSessionImpl::getImageBlock(uint32_t conversion, VSIPImageBlock& block) {
    VSIP_LOG(2, "VSIP: GET IMAGE BLOCK start");
    if (!m_opened) return VSIPRes::INVALID_PARAMETER;
    waitTimeoutProtocolThread();
    VSIPRes::E result;
    // empty counts empty blocks in a row; a non-strict caller gets an empty block as it is.
    for (uint32_t empty = 0;; ++empty) {
        result = readOneBlock(conversion, block);
        // A strict caller wants image: an empty block inside the page is skipped with a new READ
        // (READ IMAGE for the same block again would read into the next one).
        if (result != VSIPRes::SUCCESS || !m_config.strictBlockType ||
            block.getDataType() != VSIPImageBlockDataType::NULL_DATA || block.isLastBlock())
            break;
        // A scanner that sends nothing but empty blocks would keep the caller here for ever.
        if (empty + 1 >= kMaxEmptyBlocksInARow) {
            VSIP_LOG(4, "[ERROR]: VSIPSession::getImageBlock: %u empty blocks in a row", empty + 1);
            block.clear();
            result = VSIPRes::PROTOCOL_ERROR;
            break;
        }
    }
    if (result != VSIPRes::SUCCESS) {
        VSIP_LOG(0, "[ERROR] VSIPSession::getImageBlock: failed, %ts", VSIPRes::toString(result));
        return result;
    }
    // The callback gets a chance to cancel before the thread starts.
    if (timeoutProtocolSupported() && block.isLastBlock() && isTimeoutProtocolWorking() == false) {
        result = m_protocol.callUserCallback();
        if (result != VSIPRes::SUCCESS) {
            VSIP_LOG(0, "[ERROR] VSIPSession::getImageBlock: failed, %ts", VSIPRes::toString(result));
            return result;
        }
        VSIP_LOG(0, "Timeout Routine start");
        // A keep-alive that ended on its own failure must be joined before a new one starts.
        if (m_timeoutThread.running()) m_timeoutThread.join();
        // The flag is cleared under the lock before start, so the thread's first check sees it
        // clear.
        FlagLock lock(m_timeoutMutex);
        m_timeoutStop = false;
        m_timeoutThread.start(&VSIPSessionImpl::timeoutProtocolThreadProc, this);
        VSIP_LOG(0, "Timeout Routine start: %ts", "TRUE");
    }
    VSIP_LOG(2, "VSIP: GET IMAGE BLOCK: end");
    return VSIPRes::SUCCESS;
}

// True while the stop flag is clear.
bool VSIPSessionImpl::isTimeoutProtocolWorking() {
    FlagLock lock(m_timeoutMutex);
    return !m_timeoutStop;
}

// Every m_timeoutProtocolPeriod it sends the timeout-protocol command, checking the stop flag at
// each step of kTimeoutProtocolStep; a stop seen there ends the thread. Example: a period of 30000
// with steps of 250 makes 120 sleeps. A failed command ends the thread with the flag still clear,
// so getImageBlock and the destructor join a thread still marked running before going on.
void VSIPSessionImpl::timeoutProtocolThreadProc(void* argument) {
    VSIP_LOG(0, "VSIPSessionImpl::timeoutProtocolThreadProc: begin");
    VSIPSessionImpl* session = static_cast<VSIPSessionImpl*>(argument);
    if (session == nullptr) {
        VSIP_LOG(0, "[ERROR]VSIPSessionImpl::timeoutProtocolThreadProc: session is null");
        return;
    }
    if (session->timeoutProtocolSupported()) {
        VSIP_LOG(0, "TimeoutProtocolSupported");
        while (session->isTimeoutProtocolWorking()) {
            VSIP_LOG(0, "TimeoutProtocolWorking, while iteration, waiting for stop");
            for (uint32_t waited = 0; waited < session->m_timeoutProtocolPeriod; waited += kTimeoutProtocolStep) {
                if (!session->isTimeoutProtocolWorking()) {
                    VSIP_LOG(0, "VSIPSessionImpl::timeoutProtocolThreadProc: isTimeoutProtocolWorking() - false, exit");
                    return;
                }
                // The last sleep is cut so the steps add up to the period exactly.
                const uint32_t rest = session->m_timeoutProtocolPeriod - waited;
                SThread::Sleep(rest < kTimeoutProtocolStep ? rest : kTimeoutProtocolStep);
            }
            if (session->m_protocol.setTimeoutProtocol() != VSIPRes::SUCCESS) {
                VSIP_LOG(0, "[ERROR] VSIPSessionImpl::timeoutProtocolThreadProc: %ts",
                         VSIPRes::toString(session->m_protocol.getResult()));
                return;
            }
            VSIP_LOG(0, "setTimeoutProtocol succeeded, continue while loop");
        }
    }
    VSIP_LOG(0, "VSIPSessionImpl::timeoutProtocolThreadProc: end");
}

// The flag is set under the lock, but the join comes after the lock is released: the thread takes
// the same mutex in isTimeoutProtocolWorking and could not finish while it is held.
void VSIPSessionImpl::waitTimeoutProtocolThread() {
    VSIP_LOG(0, "waitTimeoutProtocolThread: begin");
    if (timeoutProtocolSupported() && isTimeoutProtocolWorking() && m_timeoutThread.running()) {
        VSIP_LOG(0, "waitTimeoutProtocolThread: stop timeout protocol thread");
        {
            FlagLock lock(m_timeoutMutex);
            m_timeoutStop = true;
        }
        VSIP_LOG(0, "waitTimeoutProtocolThread: wait for timeout protocol thread");
        m_timeoutThread.join();
    }
    VSIP_LOG(0, "waitTimeoutProtocolThread: end");
}

// Sets next to whether another page follows. When waiting for a start and using object position:
// on flatbed it waits for the start event and then positions; on other sources it positions first
// and, only on NO_DOCUMENT, waits for a start and tries again, with next true once positioning
// succeeded or a start came. Without waiting, NO_DOCUMENT means no next page and counts as
// SUCCESS. Without object position next stays false.
VSIPRes::E VSIPSessionImpl::queryNextPage(bool& next) {
    if (!m_opened) return VSIPRes::INVALID_PARAMETER;
    waitTimeoutProtocolThread();
    next = false;
    if (waitsForStart() && m_parameters.useObjectPosition) {
        if (m_parameters.sourceType == VSIPParamSourceType::FLATBED) {
            const VSIPRes::E started = checkStartFromScanner();
            if (started != VSIPRes::SUCCESS) return started;
            next = true;
            return m_protocol.objectPos();
        }
        VSIPRes::E result = m_protocol.objectPos();
        if (result == VSIPRes::SUCCESS) {
            next = true;
            return result;
        }
        if (result != VSIPRes::NO_DOCUMENT) return result;
        result = checkStartFromScanner();
        if (result != VSIPRes::SUCCESS) return result;
        next = true;
        return m_protocol.objectPos();
    }
    if (m_parameters.useObjectPosition) {
        const VSIPRes::E result = m_protocol.objectPos();
        if (result == VSIPRes::SUCCESS) next = true;
        if (result == VSIPRes::NO_DOCUMENT) return VSIPRes::SUCCESS;
        return result;
    }
    return VSIPRes::SUCCESS;
}

// Refuses a session that is not open.
VSIPRes::E VSIPSessionImpl::close() {
    if (!m_opened) return VSIPRes::INVALID_PARAMETER;
    return insideClose();
}

// Shared by close and a cancelled start wait. m_opened drops even when ending fails; an abort
// failure is returned at once and skips the reset below. Otherwise the job state returns to its
// constructor values, the keys close before the crypto session, and the release result is
// returned.
VSIPRes::E VSIPSessionImpl::insideClose() {
    waitTimeoutProtocolThread();
    VSIPRes::E aborted, released;
    m_protocol.endJob(aborted, released);
    m_opened = false;
    if (aborted != VSIPRes::SUCCESS) return aborted;
    m_compression = 0;
    m_colorStructure = 0;
    m_checkStartValue = kDefaultStartWaitSeconds;
    if (timeoutProtocolSupported()) {
        FlagLock lock(m_timeoutMutex);
        // Under the lock, like every other use of the flag.
        m_timeoutStop = true;
    }
    m_hostKeyPair.close();
    m_scannerKey.close();
    m_aesKey.close();
    m_crypto.close();
    m_pageCount = false;
    m_afterAcquirePause = 0;
    m_afterSetParamPause = 0;
    m_afterSetPositionPause = 0;
    // The decompression block made by readOneBlock is freed.
    m_compressed.reset();
    return released;
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
