// Framing, answer checks and the four ways of executing a command.
#include "vf/VSIPSDK/Inner/VSIPProtocol.h"

#include "VSIPLog.h"
#include "VSIPProtocolLoop.h"
#include "vf/Common/SEP0SupportDetector.h"
#include "vf/Common/SMpsModeDetector.h"
#include "vf/SThread.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// The wake request of a sleeping scanner.
const uint8_t kWakeRequestType = 0xC1;
// Sent with a zero value and index to the MPS detector in doExecuteEP0.
const uint8_t kWakeRequest = 0x99;

// What the statuses that end a command mean: in use is busy, without a repetition.
VSIPRes::E StatusResult(uint8_t status, VSIPRes::E checked) {
    // Only SCANNER_IN_USE and NOT_SUPPORT replace the checked result; every other status,
    // including BUSY, keeps what checkPacket found.
    switch (status) {
        case VSIPStatusCode::SCANNER_IN_USE: return VSIPRes::BUSY;
        case VSIPStatusCode::NOT_SUPPORT: return VSIPRes::NOT_SUPPORTED_BY_DEVICE;
        default: return checked;
    }
}

// Any status outside these six makes checkPacket return PROTOCOL_ERROR.
bool KnownStatus(uint8_t status) {
    switch (status) {
        case VSIPStatusCode::GOOD:
        case VSIPStatusCode::CHECK_CONDITION:
        case VSIPStatusCode::CANCEL:
        case VSIPStatusCode::BUSY:
        case VSIPStatusCode::SCANNER_IN_USE:
        case VSIPStatusCode::NOT_SUPPORT:
            return true;
        default:
            return false;
    }
}

// Asked by the wake-up between its tries: stops when the user cancels or when the command's own
// wait has run out, and remembers which of the two it was.
class MpsCallback : public Common::ISCallback {
public:
    // Holds references to the caller's callback and stopwatch, so it must not outlive
    // doExecuteEP0, where it is created.
    MpsCallback(Common::ISCallback& user, const SElapser& stopwatch, uint32_t waitTimeout)
        : m_user(user), m_stopwatch(stopwatch), m_waitTimeout(waitTimeout) {}

    // The wait is checked before the user is asked, so once the time has passed the user callback
    // is no longer called.
    bool execute(const Parameters&) override {
        if (m_stopwatch.isIntervalPassed(m_waitTimeout)) {
            timedOut = true;
            return false;
        }
        Parameters p;
        p.elapsed = m_stopwatch.elapsed();
        // The user sees the command's whole wait, not the part that is left.
        p.timeout = m_waitTimeout;
        if (m_user.execute(p)) return true;
        cancelled = true;
        return false;
    }

    // Read by doExecuteEP0 after wakeUP fails; when both are false, the failure came from the
    // device itself.
    bool cancelled = false;
    bool timedOut = false;

private:
    Common::ISCallback& m_user;
    const SElapser& m_stopwatch;
    uint32_t m_waitTimeout;
};

}  // namespace

// Values not listed here become UNKNOWN_ERROR.
VSIPRes::E TranslateError(Common::SDeviceRes::E result) {
    switch (result) {
        case Common::SDeviceRes::SUCCESS: return VSIPRes::SUCCESS;
        case Common::SDeviceRes::UNKNOWN: return VSIPRes::UNKNOWN_ERROR;
        case Common::SDeviceRes::MISUSE: return VSIPRes::INVALID_PARAMETER;
        case Common::SDeviceRes::NOT_SUPPORTED: return VSIPRes::NOT_SUPPORTED;
        case Common::SDeviceRes::ACCESS_ERROR: return VSIPRes::DEVICE_ACCESS_ERROR;
        case Common::SDeviceRes::TIMEOUT: return VSIPRes::DEVICE_TIMEOUT;
        case Common::SDeviceRes::IO_ERROR: return VSIPRes::DEVICE_IO_ERROR;
        default: return VSIPRes::UNKNOWN_ERROR;
    }
}

// The ending starts as DECODED until runLoop records another one.
VSIPProtocol::VSIPProtocol(Common::SDevice& device, Common::ISCallback& callback)
    : m_device(device), m_callback(callback), m_result(VSIPRes::SUCCESS), m_ending(DECODED) {}

bool VSIPProtocol::askCallback(uint32_t elapsed, uint32_t timeout) {
    Common::ISCallback::Parameters p;
    p.elapsed = elapsed;
    p.timeout = timeout;
    return m_callback.execute(p);
}

// The outcome is stored as well as returned, so the last result also reflects a cancel.
VSIPRes::E VSIPProtocol::callUserCallback() {
    if (m_callback.execute(Common::ISCallback::Parameters())) return store(VSIPRes::SUCCESS);
    VSIP_LOG(0, "[WARNING] Operation canceled by callback [CANCEL]");
    return store(VSIPRes::CANCEL);
}

// Sends the command as a single gathered range and fills response.buffer up to response.size; only
// the transport status is turned into the result here, and checkPacket checks the contents.
VSIPRes::E VSIPProtocol::doExecute(const VSIPCommand& command, VSIPResponse& response) {
    const SConstByteRange range{command.data(), command.size()};
    unsigned int received = 0;
    return TranslateError(m_device.executeGather(&range, response.buffer, 1, response.size, received, true));
}

// The checks run in order and later ones override earlier ones: an unknown status that shares a
// bit with CANCEL yields CANCEL, and a wrong length yields UNKNOWN_ERROR whatever came before.
VSIPRes::E VSIPProtocol::checkPacket(const VSIPResponse& response) const {
    VSIPRes::E result = VSIPRes::SUCCESS;
    if (response.startCode() != kProtocolByte) {
        VSIP_LOG(0, "ERROR: wrong Start of Packet Code (%02xH)!", response.startCode());
        result = VSIPRes::PROTOCOL_ERROR;
    }
    const uint8_t status = response.status();
    if (!KnownStatus(status)) {
        VSIP_LOG(0, "ERROR: wrong Status Code (%ts)!", VSIPStatusCode::toString(status));
        result = VSIPRes::PROTOCOL_ERROR;
    }
    if (status & VSIPStatusCode::CANCEL) result = VSIPRes::CANCEL;
    if (response.lengthField() != response.expectedLength()) {
        VSIP_LOG(0, "ERROR: wrong Packet Length (%d)!", response.lengthField());
        result = VSIPRes::UNKNOWN_ERROR;
    }
    return result;
}

// Repeats the command while the device answers BUSY, sleeping retryDelay between tries; the
// callback is asked before each try, and a transport error ends at once. If BUSY lasts until
// waitTimeout, BUSY is returned.
VSIPRes::E VSIPProtocol::executeCommand(const VSIPCommand& command, VSIPResponse& response,
                                        uint32_t waitTimeout, uint32_t retryDelay) {
    VSIPRes::E result = VSIPRes::UNKNOWN_ERROR;
    const SElapser stopwatch;
    while (!stopwatch.isIntervalPassed(waitTimeout)) {
        if (!askCallback(stopwatch.elapsed(), waitTimeout)) return store(VSIPRes::CANCEL);
        const VSIPRes::E exchanged = doExecute(command, response);
        if (exchanged != VSIPRes::SUCCESS) return store(exchanged);
        if (response.status() != VSIPStatusCode::BUSY) return store(StatusResult(response.status(), checkPacket(response)));
        checkPacket(response);  // logs what else is wrong with it
        result = VSIPRes::BUSY;
        SThread::Sleep(retryDelay);
    }
    return store(result);
}

// A single exchange with no callback and no wait.
VSIPRes::E VSIPProtocol::executeCommandWithoutCycle(const VSIPCommand& command, VSIPResponse& response) {
    const VSIPRes::E exchanged = doExecute(command, response);
    if (exchanged != VSIPRes::SUCCESS) return store(exchanged);
    // BUSY is not repeated here: it leaves the result of the checks.
    return store(StatusResult(response.status(), checkPacket(response)));
}

// Checks in order: transport error, the device's sleep sign, the sign that EP0 is not supported,
// and finally the size. The stopwatch and wait come from the caller, so the wake-up shares the
// command's time.
VSIPRes::E VSIPProtocol::doExecuteEP0(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                      const SElapser& stopwatch, uint32_t waitTimeout, VSIPResponse& response) {
    unsigned int transferred = 0;
    const Common::SDeviceRes::E result =
        m_device.requestOnEndPointZero(requestType, request, value, index, response.buffer,
                                       static_cast<unsigned short>(response.size), transferred, cmdTimeout, true);
    if (result != Common::SDeviceRes::SUCCESS) {
        VSIP_LOG(0, "ERROR: doExecuteEP0: error, %ts", Common::SDeviceRes::ToString(result));
        return TranslateError(result);
    }
    // The sleep sign is tested before the size, because such an answer need not fill the response.
    if (Common::SMpsModeDetector::IsMpsModeSign(response.buffer, transferred)) {
        VSIP_LOG(0, "WARNING: doExecuteEP0: MPS-MODE detected");
        MpsCallback wakeCallback(m_callback, stopwatch, waitTimeout);
        Common::SMpsModeDetector detector(m_device, kWakeRequestType, kWakeRequest, 0, 0);
        const Common::SDeviceRes::E woken = detector.wakeUP(wakeCallback);
        if (woken == Common::SDeviceRes::SUCCESS) {
            VSIP_LOG(0, "SUCCESS: doExecuteEP0: Device left MPS mode");
            return VSIPRes::BUSY;  // the caller asks again
        }
        if (wakeCallback.cancelled) {
            VSIP_LOG(0, "WARNING: doExecuteEP0: wake-up is canseled by user");
            return VSIPRes::CANCEL;
        }
        if (wakeCallback.timedOut) {
            VSIP_LOG(0, "ERROR: doExecuteEP0: device sleep and cannot be wake-up");
            return VSIPRes::UNKNOWN_ERROR;
        }
        VSIP_LOG(0, "ERROR: doExecuteEP0: error during wake-up, %ts", Common::SDeviceRes::ToString(woken));
        return TranslateError(woken);
    }
    // A response that is too short and carries none of the signs falls through to the size check.
    if (Common::SEP0SupportDetector::IsEP0UnsupportedSign(response.buffer, transferred)) {
        VSIP_LOG(0, "ERROR: doExecuteEP0: device doesn't support EP0 requests");
        return VSIPRes::NOT_SUPPORTED;
    }
    if (transferred != response.size) {
        VSIP_LOG(0, "ERROR: doExecuteEP0: response size is not equal to processed size");
        return VSIPRes::UNKNOWN_ERROR;
    }
    return VSIPRes::SUCCESS;
}

VSIPRes::E VSIPProtocol::executeEP0Command(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                           VSIPResponse& response, uint32_t waitTimeout, uint32_t retryDelay) {
    VSIPRes::E result = VSIPRes::UNKNOWN_ERROR;
    const SElapser stopwatch;
    // Allows one wake-up for each call.
    bool wokenUp = false;
    while (!stopwatch.isIntervalPassed(waitTimeout)) {
        if (!askCallback(stopwatch.elapsed(), waitTimeout)) return store(VSIPRes::CANCEL);
        const VSIPRes::E exchanged =
            doExecuteEP0(requestType, request, value, index, stopwatch, waitTimeout, response);
        if (exchanged == VSIPRes::BUSY) {
            // Woken from its sleep: one more try. A device that falls asleep again is given up.
            result = VSIPRes::UNKNOWN_ERROR;
            // A second BUSY from doExecuteEP0 ends the loop with UNKNOWN_ERROR instead of waking
            // the device again.
            if (wokenUp) break;
            wokenUp = true;
            SThread::Sleep(retryDelay);
            continue;
        }
        if (exchanged != VSIPRes::SUCCESS) return store(exchanged);
        // From here on, the handling of a device BUSY is the same as in executeCommand.
        if (response.status() != VSIPStatusCode::BUSY) return store(StatusResult(response.status(), checkPacket(response)));
        checkPacket(response);  // logs what else is wrong with it
        result = VSIPRes::BUSY;
        SThread::Sleep(retryDelay);
    }
    return store(result);
}

// Each round runs executeCommand with the loop's full wait, which has its own stopwatch, so one
// round can use up the whole wait. m_ending records whether the loop ended by time, by cancel, by
// a failed exchange or by decoding.
VSIPRes::E VSIPProtocol::runLoop(const Loop& loop, const VSIPCommand& command, VSIPResponse& response) {
    const SElapser stopwatch;
    VSIPRes::E result = loop.preset;
    for (;;) {
        if (stopwatch.isIntervalPassed(loop.waitTimeout)) {
            m_ending = TIMED_OUT;
            // On timeout, the result is the last value decode left, or the preset if decode never
            // ran.
            if (loop.logTimeout) VSIP_LOG(loop.errorLevel, "ERROR: %ts [%ts]", loop.name, VSIPRes::toString(result));
            return store(result);
        }
        if (!askCallback(stopwatch.elapsed(), loop.waitTimeout)) {
            m_ending = CANCELLED;
            VSIP_LOG(loop.cancelLevel, "WARNING: %ts canceled by callback [CANCEL]", loop.name);
            return store(VSIPRes::CANCEL);
        }
        const VSIPRes::E exchanged = executeCommand(command, response, loop.waitTimeout, loop.retryDelay);
        if (exchanged != VSIPRes::SUCCESS) {
            m_ending = EXCHANGE_FAILED;
            // A cancel reported by the device is logged as a warning only when the loop asks for
            // it; otherwise it goes to the failure log like any other error.
            if (exchanged == VSIPRes::CANCEL && loop.deviceCancelWarning)
                VSIP_LOG(0, "WARNING: %ts operation canceled by device", loop.name);
            else if (loop.logExchangeFailure)
                VSIP_LOG(loop.errorLevel, "ERROR: %ts [%ts]", loop.name, VSIPRes::toString(exchanged));
            return store(exchanged);
        }
        // Reset before each decode, so a value from an earlier round that did not finish is not
        // carried into this one.
        result = loop.preset;
        if (loop.decode(*this, loop, response, result) == DONE) {
            m_ending = DECODED;
            return store(result);
        }
        SThread::Sleep(loop.retryDelay);
    }
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
