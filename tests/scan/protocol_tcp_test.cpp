// Every VSIP command against the simulated scanner over TCP on loopback: the exact bytes sent, the
// results and log lines of each fault, the busy cycles, cancelling, and the time settings.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "ScanFixture.h"
#include "support/scanner/TestPages.h"
#include "vf/VSIPSDK/Inner/VSIPInquiry.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;
using vftest::Bytes;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

typedef std::chrono::steady_clock Clock;

long MsSince(Clock::time_point start) {
    // Whole elapsed milliseconds, so the time checks below compare against lower bounds in
    // milliseconds.
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// A window of 8.50 x 11.00 inch at 300 dpi, colour, as a session would send it.
VSIPSetWndCommand LetterWindow(const VSIPCapabilities& caps = VSIPCapabilities()) {
    // 8.50 x 11.00 inch at 300 dpi gives 8.5 x 300 = 2550 by 11 x 300 = 3300 pixels, the sizes the
    // SET WINDOW answer checks below.
    VSIPParameters p;
    p.resolutionX = p.resolutionY = 300;
    VSIPWindow w;
    w.width = VSIPFIX(8, 50);
    w.length = VSIPFIX(11, 0);
    w.resolutionX = w.resolutionY = 300;
    w.compression = VSIPCompression::JPEG_LOSSY;
    return BuildSetWindow(caps, p, w);
}

enum class Command {
    Inquiry,
    ExtendedInquiry,
    Reserve,
    Release,
    Abort,
    ObjectPosition,
    CheckStartEvent,
    SetExtendedWindow,
    SetWindow,
    Read,
    ExchangePublicKey,
    UserAuthentication,
};

// Maps each Command to the opcode the simulator records and faults by. The final return only
// covers values outside the enumeration.
uint8_t OpcodeOf(Command c) {
    switch (c) {
        case Command::Inquiry: return vsip::INQUIRY;
        case Command::ExtendedInquiry: return vsip::EXTENDED_INQUIRY;
        case Command::Reserve: return vsip::RESERVE;
        case Command::Release: return vsip::RELEASE;
        case Command::Abort: return vsip::ABORT;
        case Command::ObjectPosition: return vsip::OBJECT_POSITION;
        case Command::CheckStartEvent: return vsip::CHECK_START_EVENT;
        case Command::SetExtendedWindow: return vsip::SET_EXTENDED_WINDOW;
        case Command::SetWindow: return vsip::SET_WINDOW;
        case Command::Read: return vsip::READ;
        case Command::ExchangePublicKey: return vsip::EXCHANGE_PUBLIC_KEY;
        case Command::UserAuthentication: return vsip::USER_AUTHENTICATION;
    }
    return 0;
}

// Runs one command with fixed, minimal arguments and returns its result. Answers are discarded,
// since the fault table checks only the result and the log.
VSIPRes::E RunCommand(VSIPProtocol& protocol, Command c) {
    switch (c) {
        case Command::Inquiry: {
            VSIPInquiryResponse answer;
            return protocol.inquiry(VSIPProtocol::InquiryType::STANDARD, answer);
        }
        case Command::ExtendedInquiry: {
            VSIPExtendedInquiryResponse answer;
            return protocol.extendedInquiry(VSIPProtocol::InquiryType::STANDARD, answer);
        }
        case Command::Reserve: return protocol.reserve();
        case Command::Release: return protocol.release();
        case Command::Abort: return protocol.abort();
        case Command::ObjectPosition: return protocol.objectPos();
        case Command::CheckStartEvent: {
            uint16_t value = 0;
            return protocol.checkStartEvent(VSIPCheckStartEventCommand(0, false, false), value);
        }
        case Command::SetExtendedWindow: return protocol.extendedSetParameters(VSIPExtendedSetWndCommand());
        case Command::SetWindow: {
            VSIPSetWndResponse answer;
            return protocol.setParameters(LetterWindow(), answer);
        }
        case Command::Read: {
            VSIPReadResponse answer;
            return protocol.read(answer);
        }
        case Command::ExchangePublicKey: {
            const uint8_t key[4] = {1, 2, 3, 4};
            VSIPExchangePublicKeyResponse answer;
            return protocol.exchangePublicKey(VSIPExchangePublicKeyCommand(key, 4), answer);
        }
        case Command::UserAuthentication: {
            uint8_t verdict = 0;
            // No user id or password: null pointers with zero lengths.
            return protocol.userAuthentication(VSIPUserAuthenticationCommand(0, false, nullptr, 0, nullptr, 0), verdict);
        }
    }
    return VSIPRes::UNKNOWN_ERROR;
}

// A basic (32-byte) answer with the given status, message code and state word.
Bytes BasicAnswer(uint8_t status, uint8_t message, uint16_t state) {
    // The size byte, byte 2, stays at 29 here. LengthOneShort below lowers it by one and expects
    // 28 in the log.
    Bytes b(32, 0);
    b[0] = 0xA8;
    b[1] = status;
    b[2] = 29;
    b[3] = message;
    b[4] = static_cast<uint8_t>(state >> 8);
    b[5] = static_cast<uint8_t>(state);
    return b;
}

Bytes ReadAnswer(uint8_t message, uint32_t size, uint16_t lines, uint16_t width) {
    // Starts from a GOOD basic answer, then puts the block size in bytes 4 to 7 and the line count
    // and width in 8 to 11, all big-endian. These writes replace the state word BasicAnswer put in
    // bytes 4 and 5.
    Bytes b = BasicAnswer(vsip::GOOD, message, 0);
    b[4] = static_cast<uint8_t>(size >> 24);
    b[5] = static_cast<uint8_t>(size >> 16);
    b[6] = static_cast<uint8_t>(size >> 8);
    b[7] = static_cast<uint8_t>(size);
    b[8] = static_cast<uint8_t>(lines >> 8);
    b[9] = static_cast<uint8_t>(lines);
    b[10] = static_cast<uint8_t>(width >> 8);
    b[11] = static_cast<uint8_t>(width);
    return b;
}

class VsipOverTcp : public vftest::ScanOverTcp {};

// --- the bytes of every command

TEST_F(VsipOverTcp, EveryCommandSendsItsBytes) {
    // One grey block of 40 x 6 pixels, so READ announces 240 bytes and READ IMAGE takes them.
    scanner.setPages({vftest::RawPage(vftest::MakeTestImage(40, 6, 1), vftest::RawLayout::Gray, 6)});

    VSIPInquiryResponse inquiry;
    EXPECT_EQ(protocol->inquiry(VSIPProtocol::InquiryType::STANDARD, inquiry), VSIPRes::SUCCESS);
    VSIPExtendedInquiryResponse extended;
    EXPECT_EQ(protocol->extendedInquiry(VSIPProtocol::InquiryType::STANDARD, extended), VSIPRes::SUCCESS);
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    EXPECT_TRUE(scanner.reserved());
    uint16_t startValue = 0xFFFF;
    // No time is given, and the command goes out with 300 s in bytes 4 and 5 (0x012C), as the
    // expected bytes below show.
    EXPECT_EQ(protocol->checkStartEvent(VSIPCheckStartEventCommand(0, true, false), startValue), VSIPRes::SUCCESS);
    EXPECT_EQ(startValue, 300) << "the simulator echoes the wait in bytes 9-10";

    VSIPCapabilities caps;
    caps.timeoutProtocol = true;
    VSIPParameters parameters;
    parameters.timeoutProtocol = true;
    parameters.rawMode = 1;
    // Neither the keep-alive, the raw mode nor sbsc changes the SET EXTENDED WINDOW bytes beyond
    // the three set below.
    parameters.sbsc = true;  // the device lacks it: not asked
    EXPECT_EQ(protocol->extendedSetParameters(BuildExtendedSetWindow(caps, parameters, VSIPDocOrientation::UPRIGHT)),
              VSIPRes::SUCCESS);
    VSIPSetWndResponse window;
    EXPECT_EQ(protocol->setParameters(LetterWindow(), window), VSIPRes::SUCCESS);
    EXPECT_EQ(window.horizontalPixels(), 2550u);
    EXPECT_EQ(window.verticalPixels(), 3300u);
    EXPECT_EQ(window.sensorVendorId(), 0x11);
    EXPECT_EQ(protocol->objectPos(), VSIPRes::SUCCESS);
    VSIPReadResponse read;
    EXPECT_EQ(protocol->read(read), VSIPRes::SUCCESS);
    EXPECT_EQ(read.msgCode(), VSIPMsgCode::END_BLOCK);
    EXPECT_EQ(read.blockSize(), 240u);
    Bytes image(read.blockSize());
    // The caller supplies the memory, exactly as many bytes as READ announced.
    VSIPReadImgResponse readImage{image.data(), read.blockSize()};
    EXPECT_EQ(protocol->readImage(readImage), VSIPRes::SUCCESS);
    EXPECT_EQ(protocol->setTimeoutProtocol(), VSIPRes::SUCCESS);
    const uint8_t key[3] = {0xAA, 0xBB, 0xCC};
    VSIPExchangePublicKeyResponse keyAnswer;
    EXPECT_EQ(protocol->exchangePublicKey(VSIPExchangePublicKeyCommand(key, 3), keyAnswer), VSIPRes::SUCCESS);
    EXPECT_EQ(keyAnswer.key()[0], 31) << "bytes 10-249 carry the scanner's key";
    const uint8_t id[2] = {'i', 'd'}, pw[3] = {'p', 'w', 'd'};
    uint8_t verdict = 0xFF;
    EXPECT_EQ(protocol->userAuthentication(VSIPUserAuthenticationCommand(3, true, id, 2, pw, 3), verdict),
              VSIPRes::SUCCESS);
    EXPECT_EQ(verdict, VSIPAuthenticationResult::SUCCESS);
    EXPECT_EQ(protocol->abort(), VSIPRes::SUCCESS);
    EXPECT_EQ(protocol->release(), VSIPRes::SUCCESS);
    EXPECT_FALSE(scanner.reserved());

    const std::vector<vftest::ReceivedCommand> got = scanner.received();
    // Fourteen commands in the order sent: every call above writes exactly one, and none is
    // repeated.
    ASSERT_EQ(got.size(), 14u);
    EXPECT_EQ(got[0].bytes, vftest::Basic(vsip::INQUIRY));
    EXPECT_EQ(got[1].bytes, vftest::Extended(vsip::EXTENDED_INQUIRY));
    EXPECT_EQ(got[2].bytes, vftest::Basic(vsip::RESERVE));
    Bytes start = vftest::Extended(vsip::CHECK_START_EVENT);
    start[4] = 0x01;
    // 0x012C is 300, the default wait in seconds.
    start[5] = 0x2C;  // no time given: 300 s
    start[6] = 1;     // start the first page by itself
    EXPECT_EQ(got[3].bytes, start);
    Bytes extendedWindow = vftest::Extended(vsip::SET_EXTENDED_WINDOW);
    extendedWindow[4] = 1;  // keep-alive asked and offered
    extendedWindow[6] = 1;  // upright
    extendedWindow[7] = 1;  // raw data
    EXPECT_EQ(got[4].bytes, extendedWindow);
    const Bytes setWindow = {0x1B, 0xA8, 0x24, 0x13, 0x30, 0, 0, 0x27, 0xD8, 0, 0, 0x33, 0x90, 5, 5, 0, 0, 0, 0,
                             0x05, 6,    0x01, 2,    0x40, 0};
    EXPECT_EQ(got[5].bytes, setWindow);
    EXPECT_EQ(got[6].bytes, vftest::Basic(vsip::OBJECT_POSITION));
    EXPECT_EQ(got[7].bytes, vftest::Basic(vsip::READ));
    EXPECT_EQ(got[8].bytes, vftest::Basic(vsip::READ_IMAGE));
    EXPECT_EQ(got[9].bytes, vftest::Extended(vsip::TIMEOUT_PROTOCOL));
    Bytes exchange = vftest::Extended(vsip::EXCHANGE_PUBLIC_KEY);
    exchange[4] = 0xF0;
    exchange[5] = 0xAA;
    exchange[6] = 0xBB;
    exchange[7] = 0xCC;
    EXPECT_EQ(got[10].bytes, exchange);
    Bytes authentication = vftest::Extended(vsip::USER_AUTHENTICATION);
    // Byte 4 is the first argument and byte 5 the flag. The id's length sits at byte 9 with the id
    // from byte 10, and the password's length at byte 157 with the password from byte 158.
    authentication[4] = 3;
    authentication[5] = 1;
    authentication[9] = 2;
    authentication[10] = 'i';
    authentication[11] = 'd';
    authentication[157] = 3;
    authentication[158] = 'p';
    authentication[159] = 'w';
    authentication[160] = 'd';
    EXPECT_EQ(got[11].bytes, authentication);
    EXPECT_EQ(got[12].bytes, vftest::Basic(vsip::ABORT));
    EXPECT_EQ(got[13].bytes, vftest::Basic(vsip::RELEASE));
    // Nothing arrived that the simulator could not read as a command.
    EXPECT_TRUE(scanner.garbage().empty());
    EXPECT_EQ(protocol->getResult(), VSIPRes::SUCCESS);

    for (const char* line : {"SUCCESS: INQUIRY standard", "SUCCESS: EXTENDED INQUIRY standard", "SUCCESS: RESERVE",
                             "SUCCESS: CHECK START EVENT", "SUCCESS: SET EXTENDED WINDOW PARAMETERS",
                             "SUCCESS: SET WINDOW PARAMETERS", "SUCCESS: OBJECT POSITION", "SUCCESS: READ",
                             "SUCCESS: READ IMAGE", "SUCCESS: TIMEOUT PROTOCOL", "SUCCESS: EXCHANGE PUBLIC KEY",
                             "SUCCESS: USER AUTHENTICATION", "INFO: USER AUTHENTICATION: result [SUCCESS]",
                             "SUCCESS: ABORT", "SUCCESS: RELEASE"})
        EXPECT_TRUE(wasLogged(line)) << line << "\n" << logText();
}

// Keep-alives go out without an answer to wait for; the next command is still answered in step.
TEST_F(VsipOverTcp, KeepAliveIsWrittenWithoutAnswerAndTheLineStaysInStep) {
    // Two keep-alives then a RESERVE: if either keep-alive waited for an answer, or its answer
    // were read as RESERVE's, the order or the result would differ.
    EXPECT_EQ(protocol->setTimeoutProtocol(), VSIPRes::SUCCESS);
    EXPECT_EQ(protocol->setTimeoutProtocol(), VSIPRes::SUCCESS);
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::TIMEOUT_PROTOCOL, vsip::TIMEOUT_PROTOCOL, vsip::RESERVE}));
}

// --- faults: one row per fault, the command it hits, the result and the line it must log

struct FaultCase {
    // Used as the instance name, so it must be unique and hold only letters and digits.
    const char* name;
    Command command;
    // Prepares the simulator before the command runs. Nothing() leaves it as it is, which tests
    // the simulator's own behaviour, such as an empty feeder.
    std::function<void(vftest::ScannerSimulator&)> arrange;
    VSIPRes::E expected;
    const char* line;  // "" when only the result matters
};

// The fault's value is the kind's own argument: a delay, a length change, a message code and so
// on.
SimulatedFault Fault(SimulatedFault::Kind kind, Command c, uint32_t value = 0) {
    return SimulatedFault(kind, OpcodeOf(c), value);
}
// The fault is captured by value, so each row keeps its own copy until the test runs it.
std::function<void(vftest::ScannerSimulator&)> With(SimulatedFault fault) {
    return [fault](vftest::ScannerSimulator& s) { s.addFault(fault); };
}
std::function<void(vftest::ScannerSimulator&)> Answering(Command c, Bytes answer) {
    return With(SimulatedFault::ReplaceAt(OpcodeOf(c), std::move(answer)));
}
std::function<void(vftest::ScannerSimulator&)> State(Command c, uint16_t state) {
    return With(SimulatedFault::StateAt(OpcodeOf(c), state));
}
std::function<void(vftest::ScannerSimulator&)> Status(Command c, uint8_t status) {
    return With(SimulatedFault::StatusAt(OpcodeOf(c), status));
}
std::function<void(vftest::ScannerSimulator&)> Nothing() {
    return [](vftest::ScannerSimulator&) {};
}

// Each row runs on a new connection and scanner, so one row's fault cannot affect another.
class VsipFaults : public vftest::ScanOverTcp, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(VsipFaults, ResultAndLogLine) {
    const FaultCase& c = GetParam();
    c.arrange(scanner);
    const VSIPRes::E result = RunCommand(*protocol, c.command);
    EXPECT_EQ(result, c.expected) << VSIPRes::toString(result);
    // The protocol must store the same result it returned.
    EXPECT_EQ(protocol->getResult(), c.expected);
    if (c.line[0] != '\0') {
        EXPECT_TRUE(wasLogged(c.line)) << c.line << "\n" << logText();
    }
}

// GOOD with no message and a state word of zero: for OBJECT POSITION a zero state is not a valid
// answer.
const Bytes kZeroStateGood = BasicAnswer(vsip::GOOD, vsip::NO_CODE, 0);

INSTANTIATE_TEST_SUITE_P(
    Table, VsipFaults,
    ::testing::Values(
        FaultCase{"ReserveNoDocument", Command::Reserve, State(Command::Reserve, vsip::NO_DOCUMENT),
                  VSIPRes::NO_DOCUMENT, "ERROR: RESERVE [NO_DOCUMENT]"},
        FaultCase{"ReserveJam", Command::Reserve, State(Command::Reserve, vsip::JAM), VSIPRes::DOCUMENT_JAM,
                  "ERROR: RESERVE [DOCUMENT_JAM]"},
        FaultCase{"ReserveCoverOpen", Command::Reserve, State(Command::Reserve, vsip::COVER_OPEN),
                  VSIPRes::COVER_OPEN, "ERROR: RESERVE [COVER_OPEN]"},
        FaultCase{"ReserveLocked", Command::Reserve, State(Command::Reserve, vsip::LOCKED), VSIPRes::LOCKED,
                  "ERROR: RESERVE [LOCKED]"},
        FaultCase{"ReserveQuota", Command::Reserve, State(Command::Reserve, vsip::QUOTA),
                  VSIPRes::EXCEEDED_ACCOUNT_QUOTA, "ERROR: RESERVE [EXCEEDED_ACCOUNT_QUOTA]"},
        FaultCase{"ReserveNoDocumentBeforeBusy", Command::Reserve, State(Command::Reserve, 0x0410),
                  VSIPRes::NO_DOCUMENT, "ERROR: RESERVE [NO_DOCUMENT]"},
        FaultCase{"ReserveWrongStateWord", Command::Reserve, State(Command::Reserve, 0xC000), VSIPRes::PROTOCOL_ERROR,
                  "ERROR: RESERVE wrong Scanner State Code (0xC000) [PROTOCOL_ERROR]"},
        FaultCase{"ReserveWarmUpTooLong", Command::Reserve, With(Fault(SimulatedFault::WarmUp, Command::Reserve, 4501)),
                  VSIPRes::UNKNOWN_ERROR, "ERROR: RESERVE wrong Warm-Up time (45010 > 45 sec) [UNKNOWN_ERROR]"},
        FaultCase{"ReserveScannerInUse", Command::Reserve, Status(Command::Reserve, vsip::IN_USE), VSIPRes::BUSY,
                  "ERROR: RESERVE [BUSY]"},
        FaultCase{"ReserveNotSupported", Command::Reserve, Status(Command::Reserve, vsip::NOT_SUPPORT),
                  VSIPRes::NOT_SUPPORTED_BY_DEVICE, "ERROR: RESERVE [NOT_SUPPORTED_BY_DEVICE]"},
        FaultCase{"UnknownStatusWithCancelBit", Command::Reserve, Status(Command::Reserve, 6), VSIPRes::CANCEL,
                  "ERROR: wrong Status Code ()!"},
        FaultCase{"BadStartCode", Command::Reserve, With(Fault(SimulatedFault::StartCode, Command::Reserve, 0xA9)),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: wrong Start of Packet Code (a9H)!"},
        FaultCase{"LengthOneShort", Command::Reserve,
                  With(Fault(SimulatedFault::LengthDelta, Command::Reserve, static_cast<uint32_t>(-1))),
                  VSIPRes::UNKNOWN_ERROR, "ERROR: wrong Packet Length (28)!"},
        FaultCase{"ShortAnswer", Command::Reserve, With(Fault(SimulatedFault::Truncate, Command::Reserve, 1)),
                  VSIPRes::DEVICE_TIMEOUT, "ERROR: RESERVE [DEVICE_TIMEOUT]"},
        FaultCase{"Stall", Command::Reserve, With(SimulatedFault::StallAt(vsip::RESERVE)), VSIPRes::DEVICE_TIMEOUT,
                  "ERROR: RESERVE [DEVICE_TIMEOUT]"},
        FaultCase{"Disconnect", Command::Reserve, With(SimulatedFault::DisconnectAt(vsip::RESERVE)),
                  VSIPRes::UNKNOWN_ERROR, "ERROR: RESERVE [UNKNOWN_ERROR]"},
        FaultCase{"Garbage", Command::Reserve, With(Fault(SimulatedFault::Garbage, Command::Reserve, 7)),
                  VSIPRes::UNKNOWN_ERROR, "ERROR: RESERVE [UNKNOWN_ERROR]"},
        FaultCase{"ReserveGoodWithMessage", Command::Reserve,
                  With(Fault(SimulatedFault::MessageCode, Command::Reserve, vsip::INFO)), VSIPRes::SUCCESS,
                  "WARNING: RESERVE status code is GOOD but Message Code is not No Message (0x10)"},
        FaultCase{"ObjectPositionGoodWithZeroState", Command::ObjectPosition,
                  Answering(Command::ObjectPosition, kZeroStateGood), VSIPRes::PROTOCOL_ERROR,
                  "ERROR: OBJECT POSITION wrong Scanner State Code (0x0) [PROTOCOL_ERROR]"},
        FaultCase{"ObjectPositionCheckConditionReady", Command::ObjectPosition,
                  Answering(Command::ObjectPosition, BasicAnswer(vsip::CHECK_CONDITION, vsip::STATE, vsip::READY)),
                  VSIPRes::SUCCESS, "SUCCESS: OBJECT POSITION"},
        FaultCase{"ObjectPositionZavoruve", Command::ObjectPosition, State(Command::ObjectPosition, vsip::ZAVORUVE),
                  VSIPRes::ZAVORUVE, "ERROR: OBJECT POSITION [ZAVORUVE]"},
        FaultCase{"ObjectPositionInvalidArea", Command::ObjectPosition,
                  State(Command::ObjectPosition, vsip::INVALID_AREA), VSIPRes::INVALID_AREA,
                  "ERROR: OBJECT POSITION [INVALID_AREA]"},
        FaultCase{"ObjectPositionEmptyFeeder", Command::ObjectPosition, Nothing(), VSIPRes::NO_DOCUMENT,
                  "ERROR: OBJECT POSITION [NO_DOCUMENT]"},
        FaultCase{"ObjectPositionCancelledByDevice", Command::ObjectPosition,
                  Status(Command::ObjectPosition, vsip::CANCEL), VSIPRes::CANCEL,
                  "WARNING: OBJECT POSITION operation canceled by device"},
        FaultCase{"ReadBlockTooLarge", Command::Read,
                  Answering(Command::Read, ReadAnswer(vsip::LINK_BLOCK, 0x40000001, 10, 10)), VSIPRes::UNKNOWN_ERROR,
                  "ERROR: READ wrong Data Block Size (1073741825)"},
        FaultCase{"ReadSmallBlockWithLines", Command::Read,
                  Answering(Command::Read, ReadAnswer(vsip::END_BLOCK, 16, 3, 0)), VSIPRes::UNKNOWN_ERROR,
                  "ERROR: READ wrong Data Block Size (16)"},
        FaultCase{"ReadCheckConditionWithoutMessage", Command::Read,
                  Answering(Command::Read, BasicAnswer(vsip::CHECK_CONDITION, vsip::NO_CODE, 0)),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: Protocol error: status is CHECK_CONDITION, msg is NO_CODE"},
        FaultCase{"ReadWrongMessage", Command::Read, With(Fault(SimulatedFault::MessageCode, Command::Read, 0x31)),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: READ wrong Message Code (PARAMS_PREVIEW)"},
        FaultCase{"ReadJam", Command::Read, State(Command::Read, vsip::JAM), VSIPRes::DOCUMENT_JAM,
                  "ERROR: READ [DOCUMENT_JAM]"},
        FaultCase{"ReadWrongStateWord", Command::Read, State(Command::Read, 0), VSIPRes::PROTOCOL_ERROR,
                  "ERROR: READ wrong Scanner State Code (0x0) [PROTOCOL_ERROR]"},
        FaultCase{"ReadNothingScanned", Command::Read, Nothing(), VSIPRes::NO_DOCUMENT, "ERROR: READ [NO_DOCUMENT]"},
        FaultCase{"SetWindowCoverOpen", Command::SetWindow, State(Command::SetWindow, vsip::COVER_OPEN),
                  VSIPRes::COVER_OPEN, "ERROR: SET WINDOW PARAMETERS [COVER_OPEN]"},
        FaultCase{"SetWindowWrongMessage", Command::SetWindow,
                  With(Fault(SimulatedFault::MessageCode, Command::SetWindow, vsip::INFO)), VSIPRes::PROTOCOL_ERROR,
                  "ERROR: SET WINDOW PARAMETERS wrong Message Code (INFO)"},
        FaultCase{"SetWindowWrongStateWord", Command::SetWindow, State(Command::SetWindow, 0x4000),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: SET WINDOW PARAMETERS wrong Scanner State Code (0x4000) [PROTOCOL_ERROR]"},
        FaultCase{"ExtendedWindowWrongMessage", Command::SetExtendedWindow,
                  With(Fault(SimulatedFault::MessageCode, Command::SetExtendedWindow, vsip::INFO)),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: SET EXTENDED WINDOW PARAMETERS wrong Message Code (INFO)"},
        FaultCase{"ExtendedWindowLocked", Command::SetExtendedWindow, State(Command::SetExtendedWindow, vsip::LOCKED),
                  VSIPRes::LOCKED, ""},
        FaultCase{"ExtendedWindowCancelledByDevice", Command::SetExtendedWindow,
                  Status(Command::SetExtendedWindow, vsip::CANCEL), VSIPRes::CANCEL,
                  "WARNING: SET EXTENDED WINDOW PARAMETERS operation canceled by device"},
        FaultCase{"StartEventStillWaiting", Command::CheckStartEvent, Status(Command::CheckStartEvent, vsip::BUSY),
                  VSIPRes::STATUS_BUSY, "WARNING: CHECK START EVENT wait [STATUS_BUSY]"},
        FaultCase{"StartEventNoDocument", Command::CheckStartEvent, State(Command::CheckStartEvent, vsip::NO_DOCUMENT),
                  VSIPRes::NO_DOCUMENT, "ERROR: CHECK START EVENT [NO_DOCUMENT]"},
        FaultCase{"StartEventBusyState", Command::CheckStartEvent, State(Command::CheckStartEvent, vsip::BUSY_STATE),
                  VSIPRes::BUSY, "ERROR: CHECK START EVENT [BUSY]"},
        FaultCase{"StartEventCancelledByDevice", Command::CheckStartEvent,
                  Status(Command::CheckStartEvent, vsip::CANCEL), VSIPRes::CANCEL,
                  "SUCCESS: CHECK START EVENT canceled by device [CANCEL]"},
        FaultCase{"StartEventWrongMessage", Command::CheckStartEvent,
                  With(Fault(SimulatedFault::MessageCode, Command::CheckStartEvent, vsip::INFO)),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: CHECK START EVENT wrong Message Code (INFO) [PROTOCOL_ERROR]"},
        FaultCase{"ReleaseBusyIsNotRepeated", Command::Release, Status(Command::Release, vsip::BUSY),
                  VSIPRes::SUCCESS, "SUCCESS: RELEASE"},
        FaultCase{"AbortNotSupported", Command::Abort, Status(Command::Abort, vsip::NOT_SUPPORT),
                  VSIPRes::NOT_SUPPORTED_BY_DEVICE, "ERROR: ABORT [NOT_SUPPORTED_BY_DEVICE]"},
        FaultCase{"InquiryStateMessage", Command::Inquiry,
                  With(Fault(SimulatedFault::MessageCode, Command::Inquiry, vsip::STATE)), VSIPRes::PROTOCOL_ERROR,
                  "ERROR: INQUIRY means of NO_CODE code is not understandable [PROTOCOL_ERROR]"},
        FaultCase{"InquiryCancelledByDevice", Command::Inquiry, Status(Command::Inquiry, vsip::CANCEL), VSIPRes::CANCEL,
                  "WARNING: INQUIRY operation canceled by device"},
        FaultCase{"ExtendedInquiryStall", Command::ExtendedInquiry, With(SimulatedFault::StallAt(vsip::EXTENDED_INQUIRY)),
                  VSIPRes::DEVICE_TIMEOUT, "ERROR: EXTENDED INQUIRY standard [DEVICE_TIMEOUT]"},
        FaultCase{"ExchangeKeySecurity", Command::ExchangePublicKey,
                  State(Command::ExchangePublicKey, vsip::SECURITY), VSIPRes::SECURITY_ERROR,
                  "ERROR: EXCHANGE PUBLIC KEY [SECURITY_ERROR]"},
        FaultCase{"ExchangeKeyTestsAreaBeforeLock", Command::ExchangePublicKey,
                  State(Command::ExchangePublicKey, vsip::LOCKED | vsip::INVALID_AREA), VSIPRes::INVALID_AREA,
                  "ERROR: EXCHANGE PUBLIC KEY [INVALID_AREA]"},
        FaultCase{"AuthenticationTestsLockBeforeArea", Command::UserAuthentication,
                  State(Command::UserAuthentication, vsip::LOCKED | vsip::INVALID_AREA), VSIPRes::LOCKED,
                  "ERROR: USER AUTHENTICATION [LOCKED]"},
        FaultCase{"AuthenticationWrongMessage", Command::UserAuthentication,
                  With(Fault(SimulatedFault::MessageCode, Command::UserAuthentication, vsip::INFO)),
                  VSIPRes::PROTOCOL_ERROR, "ERROR: USER AUTHENTICATION wrong Message Code (INFO) [PROTOCOL_ERROR]"}),
    [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

// --- busy cycles, cancelling, time settings

TEST_F(VsipOverTcp, BusyTwiceThenGoodSleepsTwiceAndSucceeds) {
    // Two busy answers cost two retry pauses of 40 ms, so at least 80 ms pass before the third
    // RESERVE succeeds.
    protocol->cmdRetryDelay = 40;
    scanner.addFault(SimulatedFault::BusyAt(vsip::RESERVE, 2));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    EXPECT_GE(MsSince(start), 80);
    EXPECT_EQ(scanner.commands(vsip::RESERVE).size(), 3u);
}

TEST_F(VsipOverTcp, BusyLongerThanTheWaitGivesBusy) {
    // The scanner stays busy; with a 300 ms wait the cycle ends in BUSY after at least two
    // attempts. The time bound is 250 rather than 300 to allow for whole-millisecond rounding.
    protocol->cmdWaitTimeout = 300;
    scanner.addFault(SimulatedFault::BusyAt(vsip::RESERVE, 0));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(protocol->reserve(), VSIPRes::BUSY);
    EXPECT_GE(MsSince(start), 250) << "the wait is measured in whole milliseconds";
    EXPECT_TRUE(wasLogged("ERROR: RESERVE [BUSY]"));
    EXPECT_GE(scanner.commands(vsip::RESERVE).size(), 2u);
}

TEST_F(VsipOverTcp, BusyStateRepeatsTheCommandUntilTheWaitEnds) {
    protocol->cmdWaitTimeout = 250;
    // BUSY_STATE in the state word with no end, the busy form that the state word carries rather
    // than the status.
    scanner.addFault(SimulatedFault::StateAt(vsip::OBJECT_POSITION, vsip::BUSY_STATE, 0));
    EXPECT_EQ(protocol->objectPos(), VSIPRes::BUSY);
    EXPECT_TRUE(wasLogged("ERROR: OBJECT POSITION [BUSY]"));
    EXPECT_GE(scanner.commands(vsip::OBJECT_POSITION).size(), 2u);
}

TEST_F(VsipOverTcp, BusyThatEndsLetsTheCommandSucceed) {
    scanner.addPage(vftest::RawPage(vftest::MakeTestImage(8, 2, 1), vftest::RawLayout::Gray, 2));
    // Both bits for two answers, then a normal one: busy wins, so the command is repeated and
    // never fails with ZAVORUVE.
    scanner.addFault(SimulatedFault::StateAt(vsip::OBJECT_POSITION, vsip::BUSY_STATE | vsip::ZAVORUVE, 2));
    EXPECT_EQ(protocol->objectPos(), VSIPRes::SUCCESS) << "busy wins over zavoruve";
    EXPECT_EQ(scanner.commands(vsip::OBJECT_POSITION).size(), 3u);
}

TEST_F(VsipOverTcp, ScannerInUseIsBusyAtOnce) {
    // A 1000 ms retry pause would make any repeat show in the time; IN_USE must give BUSY after
    // one attempt.
    protocol->cmdRetryDelay = 1000;
    scanner.addFault(SimulatedFault::StatusAt(vsip::RESERVE, vsip::IN_USE, 0));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(protocol->reserve(), VSIPRes::BUSY);
    EXPECT_EQ(scanner.commands(vsip::RESERVE).size(), 1u);
    EXPECT_LT(MsSince(start), 1000) << "no retry pause";
}

TEST_F(VsipOverTcp, WarmingUpScannerIsAskedAgainAfterHalfItsTime) {
    // The warm-up value counts tens of milliseconds (40 is 400 ms, and 4501 is logged as 45010 in
    // the table above). The second RESERVE comes after half of it, 200 ms.
    scanner.addFault(SimulatedFault(SimulatedFault::WarmUp, vsip::RESERVE, 40));  // 400 ms
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    EXPECT_GE(MsSince(start), 200);
    EXPECT_EQ(scanner.commands(vsip::RESERVE).size(), 2u);
}

TEST_F(VsipOverTcp, WarmingUpWithOtherBitsIsAskedAgainWithoutTheWait) {
    // Warming up together with another bit: asked again at once, and the second answer succeeds.
    scanner.addFault(SimulatedFault::StateAt(vsip::RESERVE, vsip::WARMING_UP | vsip::NO_DOCUMENT));
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    EXPECT_EQ(scanner.commands(vsip::RESERVE).size(), 2u);
}

TEST_F(VsipOverTcp, CallbackRefusingBeforeTheFirstAttemptSendsNothing) {
    // The callback refuses from its first call on, so RESERVE writes nothing; it also refuses
    // OBJECT POSITION below.
    callback.refuseAt = 1;
    EXPECT_EQ(protocol->reserve(), VSIPRes::CANCEL);
    EXPECT_TRUE(wasLogged("WARNING: RESERVE canceled by callback [CANCEL]"));
    EXPECT_TRUE(scanner.received().empty());
    // The callback is given the command's whole wait.
    EXPECT_EQ(callback.lastTimeout, protocol->cmdWaitTimeout);

    EXPECT_EQ(protocol->objectPos(), VSIPRes::CANCEL);
    EXPECT_TRUE(wasLogged("WARNING: OBJECT POSITION canceled by callback [CANCEL]"));
    EXPECT_TRUE(wasLogged("ERROR: OBJECT POSITION [CANCEL]"));
}

TEST_F(VsipOverTcp, CallbackRefusingBetweenBusyAttemptsStopsTheCycle) {
    scanner.addFault(SimulatedFault::BusyAt(vsip::RESERVE, 0));
    // The callback is asked once before the loop and once before each attempt; the fourth call
    // refuses, after two RESERVEs.
    callback.refuseAt = 4;  // loop, first attempt, second attempt, then no
    EXPECT_EQ(protocol->reserve(), VSIPRes::CANCEL);
    EXPECT_EQ(scanner.commands(vsip::RESERVE).size(), 2u);
    EXPECT_TRUE(wasLogged("ERROR: RESERVE [CANCEL]"));
}

TEST_F(VsipOverTcp, ReadRunsOnItsOwnTimings) {
    // A 60 s command wait would make the test hang if READ used it. READ uses its own 200 ms wait,
    // the timeout the callback gets.
    protocol->cmdWaitTimeout = 60000;
    protocol->readCmdWaitTimeout = 200;
    scanner.addFault(SimulatedFault::StateAt(vsip::READ, vsip::BUSY_STATE, 0));
    VSIPReadResponse answer;
    EXPECT_EQ(protocol->read(answer), VSIPRes::BUSY);
    EXPECT_EQ(callback.lastTimeout, 200u);
    EXPECT_TRUE(wasLogged("ERROR: READ [BUSY]"));
}

TEST_F(VsipOverTcp, CallUserCallbackAsksOnce) {
    // A direct callback call passes a timeout of zero; the second call refuses and sets the
    // protocol's result to CANCEL.
    EXPECT_EQ(protocol->callUserCallback(), VSIPRes::SUCCESS);
    callback.refuseAt = 2;
    EXPECT_EQ(protocol->callUserCallback(), VSIPRes::CANCEL);
    EXPECT_EQ(protocol->getResult(), VSIPRes::CANCEL);
    EXPECT_TRUE(wasLogged("[WARNING] Operation canceled by callback [CANCEL]"));
    EXPECT_EQ(callback.lastTimeout, 0u);
}

TEST_F(VsipOverTcp, TimeSettingsHaveTheirDefaultsAndReachTheProtocol) {
    VSIPSessionImpl session(device, callback, VSIPSessionConfig());
    EXPECT_EQ(session.getCmdTimeout(), 5000u);
    EXPECT_EQ(session.getCmdWaitTimeout(), 30000u);
    EXPECT_EQ(session.getCmdRetryDelay(), 100u);
    EXPECT_EQ(session.getReadCmdWaitTimeout(), 60000u);
    EXPECT_EQ(session.getReadCmdRetryDelay(), 100u);
    // Each setter reaches the protocol. The command wait is checked through the callback's timeout
    // on a busy RESERVE, which also ends after 250 ms.
    session.setCmdTimeout(1);
    session.setCmdWaitTimeout(250);
    session.setCmdRetryDelay(3);
    session.setReadCmdWaitTimeout(4);
    session.setReadCmdRetryDelay(5);
    EXPECT_EQ(session.protocol().cmdTimeout, 1u);
    EXPECT_EQ(session.protocol().cmdRetryDelay, 3u);
    EXPECT_EQ(session.protocol().readCmdWaitTimeout, 4u);
    EXPECT_EQ(session.protocol().readCmdRetryDelay, 5u);

    scanner.addFault(SimulatedFault::BusyAt(vsip::RESERVE, 0));
    EXPECT_EQ(session.protocol().reserve(), VSIPRes::BUSY);
    EXPECT_EQ(callback.lastTimeout, 250u);
}

// --- answers out of step

TEST_F(VsipOverTcp, OverlongAnswerPassesAndPutsTheNextOneOutOfStep) {
    // Four bytes are appended to RESERVE's answer; RESERVE reads only its 32 bytes and succeeds.
    scanner.addFault(SimulatedFault(SimulatedFault::Extend, vsip::RESERVE, 4));
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    // The four extra bytes now lead the next answer, which fails every check.
    EXPECT_EQ(protocol->release(), VSIPRes::UNKNOWN_ERROR);
    // The start-of-packet check reports the first stray byte that now leads RELEASE's answer.
    EXPECT_TRUE(wasLogged("ERROR: wrong Start of Packet Code (eeH)!"));
}

TEST_F(VsipOverTcp, GarbageBeforeACommandIsSkippedByTheScanner) {
    const Bytes noise = {0x00, 0x41, 0x1B, 0x00};
    // Written straight to the device, past the protocol, so nothing but these four bytes goes out.
    const SConstByteRange range{noise.data(), static_cast<uint32_t>(noise.size())};
    unsigned int written = 0;
    ASSERT_EQ(device.writeGather(&range, 1, written, true), Common::SDeviceRes::SUCCESS);
    EXPECT_EQ(protocol->reserve(), VSIPRes::SUCCESS);
    // The simulator skips the bytes, keeps them aside, and still reads RESERVE as a command.
    EXPECT_EQ(scanner.garbage(), noise);
}

// --- SET WINDOW answer checks

struct PixelCase {
    // The simulator scales its pixel answer by this percentage: 99 gives 2524 from 2550 x 0.99 =
    // 2524.5, and 98 gives 2499.
    unsigned scalePercent;
    VSIPRes::E expected;
    const char* line;
};

class SetWindowPixels : public vftest::ScanOverTcp, public ::testing::WithParamInterface<PixelCase> {};

TEST_P(SetWindowPixels, SizesFarFromTheWindowFail) {
    scanner.setPixelScale(GetParam().scalePercent);
    VSIPSetWndResponse answer;
    EXPECT_EQ(protocol->setParameters(LetterWindow(), answer), GetParam().expected);
    if (GetParam().line[0] != '\0') {
        EXPECT_TRUE(wasLogged(GetParam().line)) << logText();
    }
}

// 2550 x 3300 expected: 1 % off is rough, 2 % wrong.
INSTANTIATE_TEST_SUITE_P(Table, SetWindowPixels,
                         ::testing::Values(PixelCase{100, VSIPRes::SUCCESS, "SUCCESS: SET WINDOW PARAMETERS"},
                                           PixelCase{99, VSIPRes::SUCCESS,
                                                     "WARNING: SET WINDOW PARAMETERS rough Horizontal Pixel Size "
                                                     "(2524 ~ 2550)"},
                                           PixelCase{98, VSIPRes::PROTOCOL_ERROR,
                                                     "ERROR: SET WINDOW PARAMETERS wrong Horizontal Pixel Size (2499 != "
                                                     "2550)"},
                                           PixelCase{0, VSIPRes::PROTOCOL_ERROR,
                                                     "ERROR: SET WINDOW PARAMETERS Wrong Horizontal Pixel Size (0)"}));

TEST_F(VsipOverTcp, SetWindowAcceptsOddSourceMirrorAndCompressionWithWarnings) {
    // An answered compression the window did not ask for is accepted with a warning. 9 is logged
    // as an error, yet the call still succeeds and the answer keeps 9.
    scanner.setAnsweredCompression(3);  // MMR
    VSIPSetWndResponse answer;
    EXPECT_EQ(protocol->setParameters(LetterWindow(), answer), VSIPRes::SUCCESS);
    EXPECT_TRUE(wasLogged("WARNING: SET WINDOW PARAMETERS suspicious Compression Type: 'MMR' (not Uncompressed nor "
                          "JBIG nor Lossy JPEG)"));
    scanner.setAnsweredCompression(9);
    EXPECT_EQ(protocol->setParameters(LetterWindow(), answer), VSIPRes::SUCCESS);
    EXPECT_TRUE(wasLogged("ERROR: SET WINDOW PARAMETERS wrong Compression Type (UNSUPPORTED)"));
    EXPECT_EQ(answer.compression(), 9);
}

TEST_F(VsipOverTcp, SetWindowAnswerWithStateReadyNeedsNoSizes) {
    // CHECK_CONDITION with a STATE message and state 1 replaces the whole answer, so its pixel
    // sizes are zero. With this state, SET WINDOW succeeds without checking them.
    scanner.addFault(SimulatedFault::ReplaceAt(vsip::SET_WINDOW, BasicAnswer(vsip::CHECK_CONDITION, vsip::STATE, 1)));
    VSIPSetWndResponse answer;
    EXPECT_EQ(protocol->setParameters(LetterWindow(), answer), VSIPRes::SUCCESS);
}

}  // namespace
