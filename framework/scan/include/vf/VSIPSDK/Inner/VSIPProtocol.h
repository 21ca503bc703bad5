#pragma once
// The VSIP command layer: one method per scanner command over a borrowed device and cancel
// callback. It frames commands, checks answers, repeats commands while the scanner is busy, talks
// to a sleeping USB scanner over endpoint zero, and keeps the result of its last operation.
//
// No locks: one thread at a time uses a protocol object. The device and the callback must outlive it.

#include <cstdint>

#include "vf/Common/ISCallback.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/SDeviceRes.h"
#include "vf/SElapser.h"
#include "vf/VSIPSDK/Inner/VSIPPackets.h"
#include "vf/VSIPSDK/VSIPRes.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

// A device I/O result as a scan result; a cancelled transfer is an unknown error, since only the
// scan's own callback cancels a scan.
VSIPRes::E TranslateError(Common::SDeviceRes::E result);

class VSIPProtocol {
public:
    struct InquiryType {
        enum E : uint32_t { STANDARD = 0, END_POINT_ZERO = 1 };
    };

    static const uint32_t kDefaultCmdTimeout = 5000;
    static const uint32_t kDefaultCmdWaitTimeout = 30000;
    static const uint32_t kDefaultCmdRetryDelay = 100;
    static const uint32_t kDefaultReadCmdWaitTimeout = 60000;
    static const uint32_t kDefaultReadCmdRetryDelay = 100;
    // READ refuses larger blocks.
    static const uint32_t kMaxBlockSize = 0x40000000;
    // Blocks of this size or less carry no image.
    static const uint32_t kEmptyBlockSize = 16;
    // How long ABORT and RELEASE wait for the scanner after a cancel.
    static const uint32_t kAfterCancelTimeout = 2000;

    VSIPProtocol(Common::SDevice& device, Common::ISCallback& callback);

    VSIPRes::E getResult() const { return m_result; }

    // Time settings in milliseconds.
    uint32_t cmdTimeout = kDefaultCmdTimeout;                  // one endpoint-zero request
    uint32_t cmdWaitTimeout = kDefaultCmdWaitTimeout;          // repeating a command while busy
    uint32_t cmdRetryDelay = kDefaultCmdRetryDelay;            // pause before each repetition
    uint32_t readCmdWaitTimeout = kDefaultReadCmdWaitTimeout;  // the same for READ
    uint32_t readCmdRetryDelay = kDefaultReadCmdRetryDelay;

    // --- execution
    // One exchange on the bulk channel: the translated device result.
    VSIPRes::E doExecute(const VSIPCommand& command, VSIPResponse& response);
    // Repeated while the device answers BUSY, until the wait time-out.
    VSIPRes::E executeCommand(const VSIPCommand& command, VSIPResponse& response, uint32_t waitTimeout,
                              uint32_t retryDelay);
    VSIPRes::E executeCommand(const VSIPCommand& command, VSIPResponse& response) {
        return executeCommand(command, response, cmdWaitTimeout, cmdRetryDelay);
    }
    // One attempt with the same checks; BUSY is not retried.
    VSIPRes::E executeCommandWithoutCycle(const VSIPCommand& command, VSIPResponse& response);
    // One endpoint-zero request; wakes a sleeping device and then answers BUSY so that the caller
    // asks again.
    VSIPRes::E doExecuteEP0(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                            const SElapser& stopwatch, uint32_t waitTimeout, VSIPResponse& response);
    // Repeated while busy; one wake-up at most.
    VSIPRes::E executeEP0Command(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 VSIPResponse& response, uint32_t waitTimeout, uint32_t retryDelay);
    VSIPRes::E executeEP0Command(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                                 VSIPResponse& response) {
        return executeEP0Command(requestType, request, value, index, response, cmdWaitTimeout, cmdRetryDelay);
    }
    // Asks the cancel callback once: SUCCESS to go on, CANCEL to stop.
    VSIPRes::E callUserCallback();

    // --- capability inquiry
    VSIPRes::E inquiry(uint32_t type, VSIPInquiryResponse& response);
    VSIPRes::E extendedInquiry(uint32_t type, VSIPExtendedInquiryResponse& response);

    // --- job control
    VSIPRes::E reserve();
    VSIPRes::E release();
    VSIPRes::E abort();
    // ABORT, then RELEASE. Once the callback has cancelled, both wait kAfterCancelTimeout at most,
    // and RELEASE is not sent when ABORT was not answered in that time.
    void endJob(VSIPRes::E& aborted, VSIPRes::E& released);
    VSIPRes::E objectPos();
    // value: bytes 9-10 of the answer.
    VSIPRes::E checkStartEvent(const VSIPCheckStartEventCommand& command, uint16_t& value);
    // The keep-alive: written only, no answer is read.
    VSIPRes::E setTimeoutProtocol();

    // --- scan window
    VSIPRes::E extendedSetParameters(const VSIPExtendedSetWndCommand& command);
    VSIPRes::E setParameters(const VSIPSetWndCommand& command, VSIPSetWndResponse& response);

    // --- image transfer
    VSIPRes::E read(VSIPReadResponse& response);
    VSIPRes::E readImage(VSIPReadImgResponse& response);
    // Where the bytes of a block go: for the bytes from offset on (left of them still to come),
    // memory for the next piece and its size; null when there is no memory for it.
    class ImageSink {
    public:
        virtual ~ImageSink() {}
        virtual uint8_t* room(uint32_t offset, uint32_t left, uint32_t& piece) = 0;
    };
    // READ IMAGE for size bytes, read in the pieces the sink asks for; the callback is asked
    // before each piece (CANCEL). After a time-out the bytes the scanner still sends are dropped,
    // so that the next command is answered in step.
    VSIPRes::E readImage(uint32_t size, ImageSink& sink);

    // --- authentication
    VSIPRes::E exchangePublicKey(const VSIPExchangePublicKeyCommand& command,
                                 VSIPExchangePublicKeyResponse& response);
    VSIPRes::E userAuthentication(const VSIPUserAuthenticationCommand& command, uint8_t& result);

    // The answers a command examined, for the session and for tests.
    const VSIPBasicResponse& lastBasicResponse() const { return m_basic; }

private:
    VSIPProtocol(const VSIPProtocol&) = delete;
    VSIPProtocol& operator=(const VSIPProtocol&) = delete;

    struct Loop;
    enum Pass { DONE, AGAIN };
    enum LoopEnding { TIMED_OUT, CANCELLED, EXCHANGE_FAILED, DECODED };
    typedef Pass (*Decode)(VSIPProtocol& self, const Loop& loop, const VSIPResponse& response,
                           VSIPRes::E& result);

    VSIPRes::E store(VSIPRes::E result) { return m_result = result; }
    bool askCallback(uint32_t elapsed, uint32_t timeout);
    void dropLateBytes(uint32_t owed);
    // Checks 1 to 5 of every answer: start code, status, cancel bit, length.
    VSIPRes::E checkPacket(const VSIPResponse& response) const;
    // The scanner-state loop: asks the callback, exchanges with the BUSY cycle, decodes, repeats.
    VSIPRes::E runLoop(const Loop& loop, const VSIPCommand& command, VSIPResponse& response);
    VSIPRes::E runSingleShot(const char* name, uint8_t opcode);
    VSIPRes::E runInquiry(const char* name, uint32_t type, uint8_t opcode, uint16_t value,
                          VSIPResponse response);

    // How the answers of each looping command end the loop.
    static Pass decodeReserve(VSIPProtocol&, const Loop&, const VSIPResponse&, VSIPRes::E&);
    static Pass decodeObjectPos(VSIPProtocol&, const Loop&, const VSIPResponse&, VSIPRes::E&);
    static Pass decodeExtendedSetWnd(VSIPProtocol&, const Loop&, const VSIPResponse&, VSIPRes::E&);
    static Pass decodeSetWnd(VSIPProtocol&, const Loop&, const VSIPResponse&, VSIPRes::E&);
    static Pass decodeRead(VSIPProtocol&, const Loop&, const VSIPResponse&, VSIPRes::E&);
    static Pass decodeAuthentication(VSIPProtocol&, const Loop&, const VSIPResponse&, VSIPRes::E&);

    Common::SDevice& m_device;
    Common::ISCallback& m_callback;
    VSIPRes::E m_result;
    LoopEnding m_ending;
    VSIPBasicResponse m_basic;
};

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
