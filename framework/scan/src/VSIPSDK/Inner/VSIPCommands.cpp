// The scanner commands: what each sends, and how its answer becomes a result.
#include <cstdlib>

#include "VSIPLog.h"
#include "VSIPProtocolLoop.h"
#include "vf/SThread.h"
#include "vf/VSIPSDK/Inner/VSIPInquiry.h"
#include "vf/VSIPSDK/Inner/VSIPProtocol.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

namespace {

// Result names for the log lines below.
const char* ResName(VSIPRes::E r) { return VSIPRes::toString(r); }

// Endpoint-zero form of the inquiries.
const uint8_t kInquiryRequestType = 0xC1;
// Sent with kInquiryRequestType by executeEP0Command in runInquiry; each inquiry's own value
// travels in the request's value field.
const uint8_t kInquiryRequest = 0xA8;

// RESERVE waits at most this long for a warming-up scanner.
const uint32_t kMaxWarmUpMs = 45000;

// What the state word's bits mean to the commands, in the order they test them: the document
// and the scanner's covers and locks first, then each command's own tail.
const StateRule kDocumentRules[] = {{VSIPScannerState::NO_DOCUMENT, VSIPRes::NO_DOCUMENT},
                                    {VSIPScannerState::DOCUMENT_JAM, VSIPRes::DOCUMENT_JAM},
                                    {VSIPScannerState::COVER_OPEN, VSIPRes::COVER_OPEN},
                                    {VSIPScannerState::LOCKED, VSIPRes::LOCKED},
                                    {VSIPScannerState::INVALID_AREA, VSIPRes::INVALID_AREA}};
// OBJECT POSITION and READ: busy (also warming up) before zavoruve and quota.
const StateRule kPositionTail[] = {{VSIPScannerState::BUSY | VSIPScannerState::WARMING_UP, VSIPRes::BUSY},
                                   {VSIPScannerState::ZAVORUVE, VSIPRes::ZAVORUVE},
                                   {VSIPScannerState::ACCOUNT_QUOTA, VSIPRes::EXCEEDED_ACCOUNT_QUOTA}};
// RESERVE and CHECK START EVENT.
const StateRule kReserveTail[] = {{VSIPScannerState::ACCOUNT_QUOTA, VSIPRes::EXCEEDED_ACCOUNT_QUOTA},
                                  {VSIPScannerState::BUSY, VSIPRes::BUSY}};
// The window commands: warming up counts as busy.
const StateRule kWindowTail[] = {{VSIPScannerState::ACCOUNT_QUOTA, VSIPRes::EXCEEDED_ACCOUNT_QUOTA},
                                 {VSIPScannerState::BUSY | VSIPScannerState::WARMING_UP, VSIPRes::BUSY}};
// USER AUTHENTICATION runs this tail through Match, so the document rules are tested first; the
// security error outranks the quota, which outranks busy.
const StateRule kAuthenticationTail[] = {{VSIPScannerState::SECURITY_ERROR, VSIPRes::SECURITY_ERROR},
                                         {VSIPScannerState::ACCOUNT_QUOTA, VSIPRes::EXCEEDED_ACCOUNT_QUOTA},
                                         {VSIPScannerState::BUSY, VSIPRes::BUSY}};
// EXCHANGE PUBLIC KEY tests the area before the lock.
const StateRule kExchangeKeyRules[] = {{VSIPScannerState::NO_DOCUMENT, VSIPRes::NO_DOCUMENT},
                                       {VSIPScannerState::DOCUMENT_JAM, VSIPRes::DOCUMENT_JAM},
                                       {VSIPScannerState::COVER_OPEN, VSIPRes::COVER_OPEN},
                                       {VSIPScannerState::INVALID_AREA, VSIPRes::INVALID_AREA},
                                       {VSIPScannerState::LOCKED, VSIPRes::LOCKED},
                                       {VSIPScannerState::SECURITY_ERROR, VSIPRes::SECURITY_ERROR},
                                       {VSIPScannerState::ACCOUNT_QUOTA, VSIPRes::EXCEEDED_ACCOUNT_QUOTA},
                                       {VSIPScannerState::BUSY, VSIPRes::BUSY}};

// The document rules, then the command's tail.
template <size_t N>
bool Match(uint16_t state, const StateRule (&tail)[N], VSIPRes::E& result) {
    // The tail is looked at only when the document rules gave false, so a document condition such
    // as NO_DOCUMENT wins over the command's own bits; result holds whatever the matching call
    // left in it.
    return MatchState(state, kDocumentRules, sizeof kDocumentRules / sizeof kDocumentRules[0], result) ||
           MatchState(state, tail, N, result);
}

// Masks the raw state word to the bits the rules know; every decoder below treats a masked state
// of 0 as a PROTOCOL_ERROR.
uint16_t Meaningful(uint16_t state) { return state & VSIPScannerState::kMeaningful; }

// The pixel count a window side should give: the side in 1/1200 inch as the window carries it
// (through VSIPFIX, as the session built it) at the resolution of its code.
uint32_t ExpectedPixels(uint32_t units, uint8_t code) {
    // Going through VSIPFIX rounds to the nearest hundredth of an inch: 1000 units (0.8333 inch)
    // become 83 hundredths, which is 996 units.
    const uint64_t rounded = VSIPFIX::FromBasicUnits(units).toBasicUnits();
    // Rounded to the nearest pixel by the +600. Continuing with 996 units, a code for 300 dpi
    // gives (996 × 300 + 600) / 1200 = 249, where 1000 units straight would give 250. The product
    // is taken in 64 bits so a large side cannot wrap.
    return static_cast<uint32_t>((rounded * ResolutionFromCode(code) + 600) / 1200);
}

enum PixelCheck { PIXELS_GOOD, PIXELS_ROUGH, PIXELS_WRONG };
// More than 2 % off is wrong, more than 1 % rough.
PixelCheck CheckPixels(uint32_t received, uint32_t expected) {
    // The difference is scaled by 100 so the percentage test needs no division. For received 2550
    // and expected 2500: 50 × 100 = 5000.
    const uint64_t difference = static_cast<uint64_t>(received > expected ? received - expected : expected - received) * 100;
    const uint64_t smaller = received < expected ? received : expected;
    // Against the smaller of the two counts. 5000 is not above 2 × 2500, so not wrong; exactly 2 %
    // counts as rough. An expected count of 0 makes any non-zero count wrong.
    if (difference > 2 * smaller) return PIXELS_WRONG;
    // 5000 is above 2500, so 2550 against 2500 is rough; equal counts are always good.
    if (difference > smaller) return PIXELS_ROUGH;
    return PIXELS_GOOD;
}

const char* OnOff(bool on) { return on ? "ON" : "OFF"; }

}  // namespace

// The value indexes the name table; 7 and above print "UNSUPPORTED".
const char* VSIPCompression::toString(uint32_t value) {
    static const char* const kNames[] = {"NO_COMPRESS", "MH", "MR", "MMR", "JBIG", "JPEG_LOSSLESS", "JPEG_LOSSY"};
    return value < sizeof kNames / sizeof kNames[0] ? kNames[value] : "UNSUPPORTED";
}

// Values outside the six give "", which the authentication log prints as an empty name.
const char* VSIPAuthenticationResult::toString(uint32_t value) {
    switch (value) {
        case SUCCESS: return "SUCCESS";
        case INVALID_ID: return "INVALID_ID";
        case INVALID_PASSWORD: return "INVALID_PASSWORD";
        case NO_PERMISSION: return "NO_PERMISSION";
        case INSUFFICIENT_QUOTA: return "INSUFFICIENT_QUOTA";
        case AUTHENTICATION_ERROR: return "AUTHENTICATION_ERROR";
        default: return "";
    }
}

// --- INQUIRY and EXTENDED INQUIRY

VSIPRes::E VSIPProtocol::runInquiry(const char* name, uint32_t type, uint8_t opcode, uint16_t value,
                                    VSIPResponse response) {
    // The stored result is UNKNOWN_ERROR until one of the paths below stores its own.
    store(VSIPRes::UNKNOWN_ERROR);
    const bool endPointZero = type == InquiryType::END_POINT_ZERO;
    // A type other than STANDARD or END_POINT_ZERO is refused before anything is sent.
    if (type != InquiryType::STANDARD && !endPointZero) {
        VSIP_LOG(0, "ERROR: %ts [INVALID_PARAMETER]", name);
        return store(VSIPRes::INVALID_PARAMETER);
    }
    response.prepare();
    VSIPRes::E result;
    if (endPointZero) {
        // The endpoint-zero form ignores opcode: the callers' value (0x000 for INQUIRY, 0x100 for
        // EXTENDED INQUIRY) tells the two inquiries apart.
        result = executeEP0Command(kInquiryRequestType, kInquiryRequest, value, 0, response);
    } else {
        // Only INQUIRY goes out in the basic form; any other opcode is framed as an extended
        // command.
        const VSIPCommand command = opcode == VSIPOpcode::INQUIRY ? VSIPCommand::Basic(opcode)
                                                                    : VSIPCommand::Extended(opcode);
        result = executeCommand(command, response);
    }
    const char* way = endPointZero ? " EP0" : "";
    // A device-side cancel is passed on as CANCEL with a warning, not an error line.
    if (result == VSIPRes::CANCEL) {
        VSIP_LOG(0, "WARNING: %ts%ts operation canceled by device", name, way);
        return store(result);
    }
    if (result != VSIPRes::SUCCESS) {
        VSIP_LOG(0, "ERROR: %ts%ts standard [%ts]", name, way, ResName(result));
        return store(result);
    }
    VSIP_LOG(0, "SUCCESS: %ts%ts standard", name, way);
    const uint8_t msg = response.msgCode();
    // Even after a successful exchange, only INFO and NO_CODE answers are accepted; any other
    // message code becomes PROTOCOL_ERROR.
    if (msg == VSIPMsgCode::INFO || msg == VSIPMsgCode::NO_CODE) return store(VSIPRes::SUCCESS);
    VSIP_LOG(0, "ERROR: %ts means of NO_CODE code is not understandable [%ts]", name,
             ResName(VSIPRes::PROTOCOL_ERROR));
    return store(VSIPRes::PROTOCOL_ERROR);
}

VSIPRes::E VSIPProtocol::inquiry(uint32_t type, VSIPInquiryResponse& response) {
    const VSIPRes::E result = runInquiry("INQUIRY", type, VSIPOpcode::INQUIRY, 0x000, response.response());
    // Only an INFO answer is logged field by field; a NO_CODE success returns SUCCESS with nothing
    // to log.
    if (result == VSIPRes::SUCCESS && response.msgCode() == VSIPMsgCode::INFO) LogInquiry(response);
    return result;
}

VSIPRes::E VSIPProtocol::extendedInquiry(uint32_t type, VSIPExtendedInquiryResponse& response) {
    const VSIPRes::E result =
        runInquiry("EXTENDED INQUIRY", type, VSIPOpcode::EXTENDED_INQUIRY, 0x100, response.response());
    if (result == VSIPRes::SUCCESS && response.msgCode() == VSIPMsgCode::INFO) LogExtendedInquiry(response);
    return result;
}

// --- RESERVE, OBJECT POSITION, RELEASE, ABORT

VSIPProtocol::Pass VSIPProtocol::decodeReserve(VSIPProtocol&, const Loop&, const VSIPResponse& r,
                                               VSIPRes::E& result) {
    const uint8_t msg = r.msgCode();
    // CHECK_CONDITION still counts as success unless the answer carries a STATE message; only then
    // is the state word judged.
    const bool success = r.status() == VSIPStatusCode::GOOD ||
                         (r.status() == VSIPStatusCode::CHECK_CONDITION && msg != VSIPMsgCode::STATE);
    // A GOOD answer with a message code is accepted; the warning is the only effect.
    if (success && r.status() == VSIPStatusCode::GOOD && msg != VSIPMsgCode::NO_CODE)
        VSIP_LOG(0, "WARNING: RESERVE status code is GOOD but Message Code is not No Message (%#x)", msg);
    // The state word sits big-endian in bytes 4–5 of the answer.
    const uint16_t raw = static_cast<uint16_t>(r.be(4, 2));
    const uint16_t state = Meaningful(raw);
    // A failing answer whose state has no known bit cannot be judged, so it ends the loop at once
    // instead of retrying.
    if (!success && state == 0) {
        result = VSIPRes::PROTOCOL_ERROR;
        VSIP_LOG(0, "ERROR: RESERVE wrong Scanner State Code (0x%X) [%ts]", raw, ResName(result));
        return DONE;
    }
    // Only a state of exactly WARMING_UP takes this path; warm-up with other bits falls through to
    // the retry further down.
    if (!success && state == VSIPScannerState::WARMING_UP) {
        // Bytes 6–7 give the warm-up in tens of milliseconds. 3000 gives 30000 ms, so the loop
        // sleeps 15000 ms and asks again; 4501 gives 45010 ms, above the 45-second cap, and fails
        // with UNKNOWN_ERROR.
        const uint32_t warmUpMs = r.be(6, 2) * 10u;
        if (warmUpMs > kMaxWarmUpMs) {
            result = VSIPRes::UNKNOWN_ERROR;
            VSIP_LOG(0, "ERROR: RESERVE wrong Warm-Up time (%d > 45 sec) [%ts]", warmUpMs, ResName(result));
            return DONE;
        }
        SThread::Sleep(warmUpMs / 2);
        return AGAIN;
    }
    // The READY bit overrides a failing status.
    if (success || (state & VSIPScannerState::READY)) {
        VSIP_LOG(0, "SUCCESS: RESERVE");
        result = VSIPRes::SUCCESS;
        return DONE;
    }
    // Warm-up mixed with other bits is retried without the sleep, before any rule is matched, so
    // it is never reported as an error here.
    if (state & VSIPScannerState::WARMING_UP) return AGAIN;
    if (Match(state, kReserveTail, result)) {
        // BUSY and an unmatched state both come back as AGAIN; runLoop decides how long retries go
        // on.
        if (result == VSIPRes::BUSY) return AGAIN;
        VSIP_LOG(0, "ERROR: RESERVE [%ts]", ResName(result));
        return DONE;
    }
    return AGAIN;
}

VSIPRes::E VSIPProtocol::reserve() {
    const VSIPCommand command = VSIPCommand::Basic(VSIPOpcode::RESERVE);
    VSIPResponse response = m_basic.response();
    response.prepare();
    // The loop carries the command's name for its log lines and decodeReserve as the judge of each
    // answer.
    const Loop loop{"RESERVE", VSIPRes::UNKNOWN_ERROR, cmdWaitTimeout, cmdRetryDelay, 0, 0,
                    false, true, true, &VSIPProtocol::decodeReserve, &command};
    return runLoop(loop, command, response);
}

VSIPProtocol::Pass VSIPProtocol::decodeObjectPos(VSIPProtocol&, const Loop&, const VSIPResponse& r,
                                                 VSIPRes::E& result) {
    const uint16_t raw = static_cast<uint16_t>(r.be(4, 2));
    const uint16_t state = Meaningful(raw);
    // Unlike RESERVE, the state is checked before the status, so even a GOOD answer with no known
    // state bit is a PROTOCOL_ERROR.
    if (state == 0) {
        result = VSIPRes::PROTOCOL_ERROR;
        VSIP_LOG(0, "ERROR: OBJECT POSITION wrong Scanner State Code (0x%X) [%ts]", raw, ResName(result));
        VSIP_LOG(0, "ERROR: OBJECT POSITION [%ts]", ResName(result));
        return DONE;
    }
    if (r.status() == VSIPStatusCode::GOOD || (state & VSIPScannerState::READY)) {
        VSIP_LOG(0, "SUCCESS: OBJECT POSITION");
        result = VSIPRes::SUCCESS;
        return DONE;
    }
    // kPositionTail maps WARMING_UP to BUSY, so a warming scanner is retried here like a busy one.
    if (Match(state, kPositionTail, result)) {
        if (result == VSIPRes::BUSY) return AGAIN;
        VSIP_LOG(0, "ERROR: OBJECT POSITION [%ts]", ResName(result));
        return DONE;
    }
    return AGAIN;
}

VSIPRes::E VSIPProtocol::objectPos() {
    const VSIPCommand command = VSIPCommand::Basic(VSIPOpcode::OBJECT_POSITION);
    VSIPResponse response = m_basic.response();
    response.prepare();
    const Loop loop{"OBJECT POSITION", VSIPRes::PROTOCOL_ERROR, cmdWaitTimeout, cmdRetryDelay, 0, 0,
                    true, true, true, &VSIPProtocol::decodeObjectPos, &command};
    const VSIPRes::E result = runLoop(loop, command, response);
    // When runLoop ended through a cancel, one more error line is written; the result is returned
    // unchanged.
    if (m_ending == CANCELLED) VSIP_LOG(0, "ERROR: OBJECT POSITION [%ts]", ResName(result));
    return result;
}

// RELEASE and ABORT: one exchange whose answer says nothing beyond its status.
VSIPRes::E VSIPProtocol::runSingleShot(const char* name, uint8_t opcode) {
    VSIPResponse response = m_basic.response();
    response.prepare();
    // One exchange with no retry cycle; the answer's status alone decides the result.
    const VSIPRes::E result = executeCommandWithoutCycle(VSIPCommand::Basic(opcode), response);
    if (result == VSIPRes::SUCCESS)
        VSIP_LOG(0, "SUCCESS: %ts", name);
    else
        VSIP_LOG(0, "ERROR: %ts [%ts]", name, ResName(result));
    return store(result);
}

VSIPRes::E VSIPProtocol::release() { return runSingleShot("RELEASE", VSIPOpcode::RELEASE); }

VSIPRes::E VSIPProtocol::abort() {
    return runSingleShot("ABORT", VSIPOpcode::ABORT);
}

void VSIPProtocol::endJob(VSIPRes::E& aborted, VSIPRes::E& released) {
    // A true answer means the caller has not cancelled, so both commands run under the device's
    // usual time-outs and callback.
    if (askCallback(0, 0)) {
        aborted = abort();
        released = release();
        return;
    }
    // After a cancel the scanner may have stalled, or may still be sending the block a transfer
    // was cut off in: what already arrived is dropped, and both commands run without the cancel
    // that is still in force but with a short time-out of their own.
    VSIP_LOG(0, "after a cancel: ABORT and RELEASE wait %u ms at most", kAfterCancelTimeout);
    // If a getter leaves a value at 0, shorter() uses kAfterCancelTimeout for it while the
    // commands run, and 0 is written back afterwards.
    unsigned int readTimeout = 0, writeTimeout = 0, wholeTimeout = 0;
    m_device.getReadCommandTimeout(readTimeout);
    m_device.getWriteCommandTimeout(writeTimeout);
    m_device.getWholeTimeout(wholeTimeout);
    // The callback and wake descriptor are taken off the device so the cancel still in force
    // cannot cut these two commands short; the returned previous values are put back at the end.
    Common::ISDeviceCallback* const callback = m_device.setCallback(nullptr);
    const int wake = m_device.setWakeDescriptor(-1);
    const auto shorter = [](unsigned int ms) {
        // A time-out of 0, or one not below kAfterCancelTimeout, is replaced by
        // kAfterCancelTimeout; a shorter non-zero one is kept.
        return ms != 0 && ms < kAfterCancelTimeout ? ms : kAfterCancelTimeout;
    };
    m_device.setReadCommandTimeout(shorter(readTimeout));
    m_device.setWriteCommandTimeout(shorter(writeTimeout));
    m_device.setWholeTimeout(shorter(wholeTimeout));
    // Bytes already buffered from the cut-off block are dropped so they are not read as ABORT's
    // answer.
    m_device.resetReadBuffer();
    aborted = abort();
    if (aborted == VSIPRes::DEVICE_TIMEOUT) {
        // A scanner that leaves ABORT unanswered is not asked again: the connection is closed
        // after us, and the scanner ends the job on its own time-out.
        VSIP_LOG(0, "RELEASE not sent: ABORT was not answered");
        // released reports the same DEVICE_TIMEOUT, so the caller sees RELEASE did not succeed.
        released = aborted;
    } else {
        released = release();
    }
    // The saved settings go back only after both commands, so the next user of the device finds it
    // as it was.
    m_device.setReadCommandTimeout(readTimeout);
    m_device.setWriteCommandTimeout(writeTimeout);
    m_device.setWholeTimeout(wholeTimeout);
    m_device.setWakeDescriptor(wake);
    m_device.setCallback(callback);
}

// --- CHECK START EVENT, TIMEOUT PROTOCOL

VSIPRes::E VSIPProtocol::checkStartEvent(const VSIPCheckStartEventCommand& command, uint16_t& value) {
    // Zeroed first, so any early return leaves value at 0.
    value = 0;
    VSIPExtendedResponse answer;
    VSIPResponse response = answer.response();
    response.prepare();
    // One exchange, no retry loop: a scanner still waiting comes back as STATUS_BUSY and the
    // session asks again.
    const VSIPRes::E exchanged = executeCommandWithoutCycle(command, response);
    if (exchanged != VSIPRes::SUCCESS) {
        if (exchanged == VSIPRes::CANCEL)
            VSIP_LOG(0, "SUCCESS: CHECK START EVENT canceled by device [CANCEL]");
        else
            VSIP_LOG(0, "ERROR: CHECK START EVENT [%ts]", ResName(exchanged));
        return store(exchanged);
    }
    // Bytes 9–10 are read before the status is judged, so value is set even for answers that end
    // in an error.
    value = answer.be16(9);
    const uint8_t msg = answer.msgCode();
    const uint8_t status = answer.status();
    // Without a STATE message the state defaults to READY, so a NO_CODE answer, or one with
    // another code under CHECK_CONDITION, reaches SUCCESS below.
    uint16_t state = VSIPScannerState::READY;
    if (msg == VSIPMsgCode::STATE) {
        const uint16_t raw = answer.state();
        state = Meaningful(raw);
        if (state == 0) {
            VSIP_LOG(0, "ERROR: CHECK START EVENT wrong Scanner State Code (0x%X) [%ts]", raw,
                     ResName(VSIPRes::PROTOCOL_ERROR));
            return store(VSIPRes::PROTOCOL_ERROR);
        }
    } else if (msg != VSIPMsgCode::NO_CODE && status != VSIPStatusCode::CHECK_CONDITION) {
        VSIP_LOG(0, "ERROR: CHECK START EVENT wrong Message Code (%ts) [%ts]", VSIPMsgCode::toString(msg),
                 ResName(VSIPRes::PROTOCOL_ERROR));
        return store(VSIPRes::PROTOCOL_ERROR);
    }
    if (status == VSIPStatusCode::GOOD) {
        VSIP_LOG(0, "SUCCESS: CHECK START EVENT");
        return store(VSIPRes::SUCCESS);
    }
    if (status == VSIPStatusCode::BUSY) {
        // Still waiting for its start key: the session asks again.
        VSIP_LOG(0, "WARNING: CHECK START EVENT wait [STATUS_BUSY]");
        return store(VSIPRes::STATUS_BUSY);
    }
    // With CHECK_CONDITION, success still follows from a NO_CODE answer or a READY bit; only a
    // STATE answer without READY goes on to the rules.
    if (msg == VSIPMsgCode::NO_CODE || (state & VSIPScannerState::READY)) {
        VSIP_LOG(0, "SUCCESS: CHECK START EVENT");
        return store(VSIPRes::SUCCESS);
    }
    VSIPRes::E result = VSIPRes::PROTOCOL_ERROR;
    // Match's true or false is not used: the result is whatever it holds after the call.
    Match(state, kReserveTail, result);
    VSIP_LOG(0, "ERROR: CHECK START EVENT [%ts]", ResName(result));
    return store(result);
}

VSIPRes::E VSIPProtocol::setTimeoutProtocol() {
    // TIMEOUT PROTOCOL is written only; no answer is read, so a complete write is success.
    const VSIPCommand command = VSIPCommand::Extended(VSIPOpcode::TIMEOUT_PROTOCOL);
    const SConstByteRange range{command.data(), command.size()};
    const SElapser stopwatch;
    while (!stopwatch.isIntervalPassed(cmdWaitTimeout)) {
        // The callback is asked on every pass with the time elapsed and the total wait, and can
        // cancel before each write.
        if (!askCallback(stopwatch.elapsed(), cmdWaitTimeout)) {
            VSIP_LOG(0, "WARNING: TIMEOUT PROTOCOL canceled by callback [CANCEL]");
            return store(VSIPRes::CANCEL);
        }
        unsigned int written = 0;
        // A short write counts as a failure and is retried after cmdRetryDelay until
        // cmdWaitTimeout has passed.
        if (m_device.writeGather(&range, 1, written, true) == Common::SDeviceRes::SUCCESS &&
            written == command.size()) {
            VSIP_LOG(0, "SUCCESS: TIMEOUT PROTOCOL");
            return store(VSIPRes::SUCCESS);
        }
        SThread::Sleep(cmdRetryDelay);
    }
    VSIP_LOG(0, "ERROR: TIMEOUT PROTOCOL [%ts]", ResName(VSIPRes::UNKNOWN_ERROR));
    return store(VSIPRes::UNKNOWN_ERROR);
}

// --- SET EXTENDED WINDOW PARAMETERS, SET WINDOW PARAMETERS

VSIPProtocol::Pass VSIPProtocol::decodeExtendedSetWnd(VSIPProtocol&, const Loop& loop, const VSIPResponse& r,
                                                      VSIPRes::E& result) {
    const uint8_t msg = r.msgCode();
    // A NO_CODE answer succeeds with no state to look at; only STATE is judged further, and any
    // other code fails.
    bool success = msg == VSIPMsgCode::NO_CODE;
    if (!success && msg != VSIPMsgCode::STATE) {
        VSIP_LOG(0, "ERROR: %ts wrong Message Code (%ts)", loop.name, VSIPMsgCode::toString(msg));
        result = VSIPRes::PROTOCOL_ERROR;
        return DONE;
    }
    if (!success) {
        // In the extended answer the state word sits in bytes 7–8.
        const uint16_t raw = static_cast<uint16_t>(r.be(7, 2));
        const uint16_t state = Meaningful(raw);
        if (state == 0) {
            result = VSIPRes::PROTOCOL_ERROR;
            VSIP_LOG(0, "ERROR: %ts wrong Scanner State Code (0x%X) [%ts]", loop.name, raw, ResName(result));
            return DONE;
        }
        success = r.status() == VSIPStatusCode::GOOD || (state & VSIPScannerState::READY);
        if (!success) {
            // Both an unmatched state and BUSY (warming up included) are retried; any other
            // matched rule ends the loop with its result.
            if (!Match(state, kWindowTail, result) || result == VSIPRes::BUSY) return AGAIN;
            VSIP_LOG(0, "ERROR: %ts [%ts]", loop.name, ResName(result));
            return DONE;
        }
    }
    VSIP_LOG(0, "SUCCESS: %ts", loop.name);
    result = VSIPRes::SUCCESS;
    return DONE;
}

VSIPRes::E VSIPProtocol::extendedSetParameters(const VSIPExtendedSetWndCommand& command) {
    // Reads the flags back from command bytes 4, 6 and 7 for the log only.
    VSIP_LOG(0,
             "SET EXTENDED WINDOW PARAMETERS: SET \n        support timeout protocol: %ts\n        doc "
             "orientation:          %ts\n        scan raw mode:            %ts\n",
             (command[4] & 1) ? "YES" : "NO", command[6] == VSIPDocOrientation::UPRIGHT ? "UPRIGHT" : "SIDEWAYS",
             command[7] == 1 ? "RAW_DATA" : "OFF");
    VSIPExtendedResponse answer;
    VSIPResponse response = answer.response();
    response.prepare();
    const Loop loop{"SET EXTENDED WINDOW PARAMETERS", VSIPRes::PROTOCOL_ERROR, cmdWaitTimeout, cmdRetryDelay, 0, 0,
                    true, true, false, &VSIPProtocol::decodeExtendedSetWnd, &command};
    return runLoop(loop, command, response);
}

VSIPProtocol::Pass VSIPProtocol::decodeSetWnd(VSIPProtocol&, const Loop& loop, const VSIPResponse& r,
                                              VSIPRes::E& result) {
    const uint8_t msg = r.msgCode();
    if (msg == VSIPMsgCode::STATE) {
        // In the basic answer the state word sits in bytes 4–5.
        const uint16_t raw = static_cast<uint16_t>(r.be(4, 2));
        const uint16_t state = Meaningful(raw);
        if (state == 0) {
            result = VSIPRes::PROTOCOL_ERROR;
            VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS wrong Scanner State Code (0x%X) [%ts]", raw, ResName(result));
            return DONE;
        }
        if (r.status() == VSIPStatusCode::GOOD || (state & VSIPScannerState::READY)) {
            result = VSIPRes::SUCCESS;
            return DONE;
        }
        // A matched rule ends the loop here without a log line; setParameters logs the failure.
        if (!Match(state, kWindowTail, result) || result == VSIPRes::BUSY) return AGAIN;
        return DONE;
    }
    // A NO_CODE answer succeeds without any size check.
    if (msg == VSIPMsgCode::NO_CODE) {
        result = VSIPRes::SUCCESS;
        return DONE;
    }
    // Only PARAMS and PARAMS_PREVIEW carry the sizes and modes checked below.
    if (msg != VSIPMsgCode::PARAMS && msg != VSIPMsgCode::PARAMS_PREVIEW) {
        VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS wrong Message Code (%ts)", VSIPMsgCode::toString(msg));
        result = VSIPRes::PROTOCOL_ERROR;
        return DONE;
    }

    // The scanner says what it will deliver; only sizes far from the window fail.
    const VSIPCommand& command = *loop.command;
    const uint8_t* sent = command.data();
    // An out-of-range document source is logged only; it does not change the result.
    if (r.byte(6) > 1) VSIP_LOG(3, "ERROR: SET WINDOW PARAMETERS wrong Document Source (UNSUPPORTED)");
    // The horizontal count is in bytes 12–15 and the vertical count in bytes 8–11, both
    // big-endian.
    const uint32_t horizontal = r.be(12, 4);
    // Fewer than two pixels fails outright, before the comparison with the window.
    if (horizontal < 2) {
        VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS Wrong Horizontal Pixel Size (%d)", horizontal);
        result = VSIPRes::PROTOCOL_ERROR;
        return DONE;
    }
    // Expected from the window width in command bytes 5–8 at the X resolution code in byte 13; the
    // length comes from bytes 9–12 with byte 14.
    const uint32_t expectedHorizontal = ExpectedPixels(ReadBE(sent, command.size(), 5, 4), sent[13]);
    switch (CheckPixels(horizontal, expectedHorizontal)) {
        case PIXELS_WRONG:
            VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS wrong Horizontal Pixel Size (%d != %d)", horizontal,
                     expectedHorizontal);
            result = VSIPRes::PROTOCOL_ERROR;
            return DONE;
        case PIXELS_ROUGH:
            VSIP_LOG(3, "WARNING: SET WINDOW PARAMETERS rough Horizontal Pixel Size (%d ~ %d)", horizontal,
                     expectedHorizontal);
            break;
        case PIXELS_GOOD: break;
    }
    const uint32_t vertical = r.be(8, 4);
    if (vertical < 2) {
        VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS wrong Vertical Pixel Size (%d)", vertical);
        result = VSIPRes::PROTOCOL_ERROR;
        return DONE;
    }
    const uint32_t expectedVertical = ExpectedPixels(ReadBE(sent, command.size(), 9, 4), sent[14]);
    switch (CheckPixels(vertical, expectedVertical)) {
        case PIXELS_WRONG:
            VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS wrong Vertical Size (%d != %d)", vertical, expectedVertical);
            result = VSIPRes::PROTOCOL_ERROR;
            return DONE;
        case PIXELS_ROUGH:
            VSIP_LOG(3, "WARNING: SET WINDOW PARAMETERS rough Vertical Pixel Size (%d ~ %d)", vertical,
                     expectedVertical);
            break;
        case PIXELS_GOOD: break;
    }
    // Neither the mirror nor the compression byte can fail the command: both are only logged.
    if (r.byte(16) > 1) VSIP_LOG(3, "ERROR: SET WINDOW PARAMETERS wrong Image Mirror value (UNSUPPORTED)");
    const uint8_t compression = r.byte(17);
    if (compression > VSIPCompression::JPEG_LOSSY) {
        VSIP_LOG(4, "ERROR: SET WINDOW PARAMETERS wrong Compression Type (UNSUPPORTED)");
    } else if (compression == VSIPCompression::MH || compression == VSIPCompression::MR ||
               compression == VSIPCompression::MMR || compression == VSIPCompression::JPEG_LOSSLESS) {
        VSIP_LOG(3,
                 "WARNING: SET WINDOW PARAMETERS suspicious Compression Type: '%ts' (not Uncompressed nor JBIG "
                 "nor Lossy JPEG)",
                 VSIPCompression::toString(compression));
    }
    result = VSIPRes::SUCCESS;
    return DONE;
}

VSIPRes::E VSIPProtocol::setParameters(const VSIPSetWndCommand& command, VSIPSetWndResponse& answer) {
    // The window side lengths, in 1/1200 inch, as the log and ExpectedPixels read them.
    const uint8_t* b = command.data();
    const uint32_t widthUnits = ReadBE(b, command.size(), 5, 4);
    const uint32_t lengthUnits = ReadBE(b, command.size(), 9, 4);
    // As the log reads them, byte 21 holds quality in bit 0, CMS in bits 1–2, background removal
    // in bit 3, descreen in bit 4, fringe removal in bit 5 and image mode in bits 6–7.
    VSIP_LOG(0,
             "SET WINDOW PARAMETERS: SET  \n   window offset in inches:[%ts, %ts]\n   window size in inches:  "
             "[%ts, %ts]\n   window size in pixels:  [%u, %u]\n   resolution X:           %ts\n   resolution Y:  "
             "         %ts\n   image composition:      %ts\n   source type:            %ts\n   quality:      "
             "          %ts\n   CMS:                    %ts\n   background removal:     %ts\n   descreen:     "
             "          %ts\n   fringe removal:         %ts\n   fw image mode:          %ts\n   brightness:   "
             "          %ts\n   compression:            %ts",
             VSIPFIX(b[15], b[16]).toString().c_str(), VSIPFIX(b[17], b[18]).toString().c_str(),
             VSIPFIX::FromBasicUnits(widthUnits).toString().c_str(),
             VSIPFIX::FromBasicUnits(lengthUnits).toString().c_str(), ExpectedPixels(widthUnits, b[13]),
             ExpectedPixels(lengthUnits, b[14]), VSIPParamResolution::toString(ResolutionFromCode(b[13])),
             VSIPParamResolution::toString(ResolutionFromCode(b[14])), CompositionCodeName(b[19]),
             SourceCodeName(b[23]), (b[21] & 0x01) ? "QUALITY" : "SPEED", VSIPParamCMS::toString((b[21] >> 1) & 3),
             OnOff(b[21] & 0x08), OnOff(b[21] & 0x10), OnOff(b[21] & 0x20),
             VSIPParamImageMode::toString((b[21] >> 6) & 3), BrightnessCodeName(b[22]),
             VSIPCompression::toString(b[20]));

    VSIPResponse response = answer.response();
    response.prepare();
    // Each answer is judged by decodeSetWnd, which finds the sent window through the loop's
    // command pointer.
    const Loop loop{"SET WINDOW PARAMETERS", VSIPRes::PROTOCOL_ERROR, cmdWaitTimeout, cmdRetryDelay, 2, 2,
                    false, false, false, &VSIPProtocol::decodeSetWnd, &command};
    const VSIPRes::E result = runLoop(loop, command, response);
    if (result != VSIPRes::SUCCESS) {
        VSIP_LOG(2, "ERROR: SET WINDOW PARAMETERS [%ts]", ResName(result));
        // Logged at level 2 and returned as runLoop gave it.
        return result;
    }
    VSIP_LOG(2, "SUCCESS: SET WINDOW PARAMETERS");
    // These fields are filled only when the answer carried PARAMS or PARAMS_PREVIEW; a NO_CODE or
    // STATE success carried none.
    const uint8_t mirror = answer.mirror();
    const uint8_t source = answer.documentSource();
    VSIP_LOG(0,
             "SET WINDOW PARAMETERS: RECEIVED  \n   mirror:                 %ts\n   document source:        %ts\n  "
             " compression:            %ts\n   sensor vendor ID:       %i",
             mirror == 0 ? "NO_MIRROR" : (mirror == 1 ? "REQUIRED" : "UNSUPPORTED"),
             source == 0 ? "FLATBED" : (source == 1 ? "ADF" : "UNSUPPORTED"),
             VSIPCompression::toString(answer.compression()), answer.sensorVendorId());
    return result;
}

// --- READ, READ IMAGE

namespace {

// The session takes bytes 4-7 of every successful READ answer as the size of the block it then
// asks for, whatever the message code: a size above the limit is refused in every form.
bool BlockSizeAllowed(const VSIPResponse& r, VSIPRes::E& result) {
    const uint32_t size = r.be(4, 4);
    // A size equal to kMaxBlockSize is still allowed.
    if (size <= VSIPProtocol::kMaxBlockSize) return true;
    VSIP_LOG(0, "ERROR: READ wrong Data Block Size (%d)", size);
    result = VSIPRes::UNKNOWN_ERROR;
    return false;
}

// The late bytes of a timed-out READ IMAGE go through this much memory at a time.
const uint32_t kDrainPiece = 65536;

}  // namespace

VSIPProtocol::Pass VSIPProtocol::decodeRead(VSIPProtocol&, const Loop&, const VSIPResponse& r, VSIPRes::E& result) {
    const uint8_t msg = r.msgCode();
    if (msg == VSIPMsgCode::LINK_BLOCK || msg == VSIPMsgCode::END_BLOCK) {
        // Size in bytes 4–7, line count in 8–9, width in 10–11.
        const uint32_t size = r.be(4, 4);
        const uint32_t lines = r.be(8, 2);
        const uint32_t width = r.be(10, 2);
        // Besides the upper limit, a block no larger than kEmptyBlockSize must announce zero lines
        // and zero width.
        if (size > kMaxBlockSize || (size <= kEmptyBlockSize && (lines != 0 || width != 0))) {
            VSIP_LOG(0, "ERROR: READ wrong Data Block Size (%d)", size);
            result = VSIPRes::UNKNOWN_ERROR;
            return DONE;
        }
        VSIP_LOG(0, "SUCCESS: READ");
        VSIP_LOG(0, "READ: Image parameters:\n    image size: %d (%#x)\n    vert size:  %d (%#x)\n    horz size:  %d (%#x)",
                 size, size, lines, lines, width, width);
        result = VSIPRes::SUCCESS;
        return DONE;
    }
    if (msg == VSIPMsgCode::STATE) {
        // In the READ answer the state word sits in bytes 12–13.
        const uint16_t raw = static_cast<uint16_t>(r.be(12, 2));
        const uint16_t state = Meaningful(raw);
        if (state == 0) {
            result = VSIPRes::PROTOCOL_ERROR;
            VSIP_LOG(0, "ERROR: READ wrong Scanner State Code (0x%X) [%ts]", raw, ResName(result));
            return DONE;
        }
        // A READY state is a success, but its block size is checked first, since the session will
        // ask for that many bytes.
        if (state & VSIPScannerState::READY) {
            if (!BlockSizeAllowed(r, result)) return DONE;
            VSIP_LOG(0, "SUCCESS: READ");
            result = VSIPRes::SUCCESS;
            return DONE;
        }
        // As for OBJECT POSITION, warming up counts as busy and is retried.
        if (!Match(state, kPositionTail, result) || result == VSIPRes::BUSY) return AGAIN;
        VSIP_LOG(0, "ERROR: READ [%ts]", ResName(result));
        return DONE;
    }
    if (msg == VSIPMsgCode::NO_CODE) {
        // A NO_CODE answer under CHECK_CONDITION gives no state to judge, so it is a
        // PROTOCOL_ERROR.
        if (r.status() == VSIPStatusCode::CHECK_CONDITION) {
            VSIP_LOG(0, "ERROR: Protocol error: status is CHECK_CONDITION, msg is NO_CODE");
            result = VSIPRes::PROTOCOL_ERROR;
            return DONE;
        }
        if (!BlockSizeAllowed(r, result)) return DONE;
        VSIP_LOG(0, "SUCCESS: READ");
        result = VSIPRes::SUCCESS;
        return DONE;
    }
    VSIP_LOG(0, "ERROR: READ wrong Message Code (%ts)", VSIPMsgCode::toString(msg));
    result = VSIPRes::PROTOCOL_ERROR;
    return DONE;
}

VSIPRes::E VSIPProtocol::read(VSIPReadResponse& answer) {
    const VSIPCommand command = VSIPCommand::Basic(VSIPOpcode::READ);
    // The answer is prepared before its response view is taken.
    answer.prepare();
    VSIPResponse response = answer.response();
    // READ waits and retries on its own settings, readCmdWaitTimeout and readCmdRetryDelay, not
    // the command ones.
    const Loop loop{"READ", VSIPRes::UNKNOWN_ERROR, readCmdWaitTimeout, readCmdRetryDelay, 0, 0,
                    true, true, true, &VSIPProtocol::decodeRead, &command};
    return runLoop(loop, command, response);
}

namespace {

// All of the block into memory the caller gave.
class FixedSink : public VSIPProtocol::ImageSink {
public:
    explicit FixedSink(uint8_t* data) : m_data(data) {}
    uint8_t* room(uint32_t offset, uint32_t left, uint32_t& piece) override {
        // Everything left goes in one piece, so readImage reads the whole block with a single
        // read.
        piece = left;
        return m_data + offset;
    }

private:
    uint8_t* m_data;
};

}  // namespace

VSIPRes::E VSIPProtocol::readImage(VSIPReadImgResponse& response) {
    // response.data must have room for response.size bytes.
    FixedSink sink(response.data);
    return readImage(response.size, sink);
}

VSIPRes::E VSIPProtocol::readImage(uint32_t size, ImageSink& sink) {
    const VSIPCommand command = VSIPCommand::Basic(VSIPOpcode::READ_IMAGE);
    const SConstByteRange range{command.data(), command.size()};
    unsigned int written = 0;
    // A short write of the command is treated as a failure (UNKNOWN).
    Common::SDeviceRes::E device = m_device.writeGather(&range, 1, written, true);
    if (device == Common::SDeviceRes::SUCCESS && written != range.size) device = Common::SDeviceRes::UNKNOWN;
    uint32_t received = 0;
    if (device == Common::SDeviceRes::SUCCESS) {
        unsigned int pause = 0;
        // The device's pause between write and read is kept before the first byte is read.
        m_device.getBetweenWriteAndReadPause(pause);
        SThread::Sleep(pause);
        // The block comes in pieces into memory that the sink hands out as the bytes arrive; a
        // cancel ends it between two pieces.
        while (received < size) {
            if (!askCallback(0, 0)) {
                device = Common::SDeviceRes::CANCEL;
                break;
            }
            uint32_t piece = 0;
            // The sink may hand out less than what is left; each piece must come whole.
            uint8_t* const into = sink.room(received, size - received, piece);
            if (into == nullptr || piece == 0) {
                VSIP_LOG(4, "ERROR: READ IMAGE: no memory for %u bytes", size);
                device = Common::SDeviceRes::UNKNOWN;
                break;
            }
            unsigned int got = 0;
            device = m_device.read(into, piece, got, true);
            // Counted even when the read fails, so a time-out knows how many bytes are still owed.
            received += got;
            if (device != Common::SDeviceRes::SUCCESS) break;
            if (got != piece) {
                device = Common::SDeviceRes::UNKNOWN;
                break;
            }
        }
    }
    // A cancel is the caller's: it is told so, and the bytes still owed are not waited for.
    const VSIPRes::E result =
        device == Common::SDeviceRes::CANCEL && !askCallback(0, 0) ? VSIPRes::CANCEL : TranslateError(device);
    if (result == VSIPRes::SUCCESS) {
        VSIP_LOG(0, "SUCCESS: READ IMAGE");
    } else {
        VSIP_LOG(0, "ERROR: READ IMAGE [%ts]", ResName(result));
        // Only a time-out drains the connection. For a 100000-byte block with 40000 received,
        // 60000 bytes are dropped.
        if (device == Common::SDeviceRes::TIMEOUT) dropLateBytes(size - received);
    }
    return store(result);
}

// The scanner may still send the rest of a block after the transfer timed out; those bytes would
// then be read as the answer to the next command, and the connection would stay out of step.
// They are taken off it for as long as READ waits for a scanner, or until the caller cancels.
// Each read ends with the first bytes that come, so that the clock and the cancel are looked at
// between them.
void VSIPProtocol::dropLateBytes(uint32_t owed) {
    // The drain buffer is on the stack, 64 KiB.
    uint8_t scratch[kDrainPiece];
    const SElapser stopwatch;
    const uint32_t late = owed;
    // The drain ends when all owed bytes came, readCmdWaitTimeout has passed, or the callback
    // cancels.
    while (owed > 0 && !stopwatch.isIntervalPassed(readCmdWaitTimeout) &&
           askCallback(stopwatch.elapsed(), readCmdWaitTimeout)) {
        unsigned int got = 0;
        const Common::SDeviceRes::E device =
            m_device.readOnce(scratch, owed < kDrainPiece ? owed : kDrainPiece, got, false);
        owed -= got;
        // A TIMEOUT from one read keeps the drain going; any other failure ends it.
        if (device != Common::SDeviceRes::SUCCESS && device != Common::SDeviceRes::TIMEOUT) break;
    }
    // Bytes of the block that arrived in the meantime go too.
    m_device.resetReadBuffer();
    VSIP_LOG(0, "READ IMAGE: %u late bytes dropped, %u never came", late - owed, owed);
}

// --- EXCHANGE PUBLIC KEY, USER AUTHENTICATION

VSIPProtocol::Pass VSIPProtocol::decodeAuthentication(VSIPProtocol&, const Loop& loop, const VSIPResponse& r,
                                                      VSIPRes::E& result) {
    const uint8_t msg = r.msgCode();
    // One decoder serves both commands; the opcode picks which rules judge the state.
    const bool exchangeKey = loop.command->opcode() == VSIPOpcode::EXCHANGE_PUBLIC_KEY;
    if (msg != VSIPMsgCode::STATE) {
        // Without a STATE message, an answer passes if it is NO_CODE or comes with
        // CHECK_CONDITION.
        if (msg != VSIPMsgCode::NO_CODE && r.status() != VSIPStatusCode::CHECK_CONDITION) {
            result = VSIPRes::PROTOCOL_ERROR;
            VSIP_LOG(0, "ERROR: %ts wrong Message Code (%ts) [%ts]", loop.name, VSIPMsgCode::toString(msg),
                     ResName(result));
            return DONE;
        }
    } else {
        // The extended layout puts the state word in bytes 7–8.
        const uint16_t raw = static_cast<uint16_t>(r.be(7, 2));
        const uint16_t state = Meaningful(raw);
        if (state == 0) {
            result = VSIPRes::PROTOCOL_ERROR;
            VSIP_LOG(0, "ERROR: %ts wrong Scanner State Code (0x%X) [%ts]", loop.name, raw, ResName(result));
            return DONE;
        }
        if (r.status() != VSIPStatusCode::GOOD && !(state & VSIPScannerState::READY)) {
            // EXCHANGE PUBLIC KEY uses its own full table, with the area tested before the lock;
            // USER AUTHENTICATION runs the document rules, then its tail.
            const bool matched =
                exchangeKey ? MatchState(state, kExchangeKeyRules,
                                         sizeof kExchangeKeyRules / sizeof kExchangeKeyRules[0], result)
                            : Match(state, kAuthenticationTail, result);
            if (!matched || result == VSIPRes::BUSY) return AGAIN;
            VSIP_LOG(0, "ERROR: %ts [%ts]", loop.name, ResName(result));
            return DONE;
        }
    }
    VSIP_LOG(0, "SUCCESS: %ts", loop.name);
    result = VSIPRes::SUCCESS;
    return DONE;
}

VSIPRes::E VSIPProtocol::exchangePublicKey(const VSIPExchangePublicKeyCommand& command,
                                           VSIPExchangePublicKeyResponse& answer) {
    VSIPResponse response = answer.response();
    response.prepare();
    const Loop loop{"EXCHANGE PUBLIC KEY", VSIPRes::PROTOCOL_ERROR, cmdWaitTimeout, cmdRetryDelay, 0, 0,
                    true, true, true, &VSIPProtocol::decodeAuthentication, &command};
    return runLoop(loop, command, response);
}

VSIPRes::E VSIPProtocol::userAuthentication(const VSIPUserAuthenticationCommand& command, uint8_t& verdict) {
    // Stays INVALID_ID unless the exchange succeeds.
    verdict = VSIPAuthenticationResult::INVALID_ID;
    VSIPExtendedResponse answer;
    VSIPResponse response = answer.response();
    response.prepare();
    const Loop loop{"USER AUTHENTICATION", VSIPRes::PROTOCOL_ERROR, cmdWaitTimeout, cmdRetryDelay, 0, 0,
                    true, true, true, &VSIPProtocol::decodeAuthentication, &command};
    const VSIPRes::E result = runLoop(loop, command, response);
    if (result == VSIPRes::SUCCESS) {
        // The scanner's verdict is byte 9 of the answer; a SUCCESS result only means the exchange
        // worked, so the caller must still check verdict.
        verdict = answer.u8(9);
        VSIP_LOG(0, "INFO: USER AUTHENTICATION: result [%ts]", VSIPAuthenticationResult::toString(verdict));
    }
    return result;
}

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
