// Endpoint zero against the simulated scanner behind an in-process USB-side port: the inquiries
// as vendor requests, a sleeping scanner woken and asked again, a scanner that takes no such
// requests, and the fall-back to the bulk pipes.
#include <gtest/gtest.h>

#include <chrono>

#include "ScanFixture.h"
#include "support/scanner/SimulatedScannerPort.h"
#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;
using namespace VelmoraFramework::VSIPSDK::Inner;
using vftest::Bytes;
using vftest::ReceivedCommand;
using vftest::ScannerSimulator;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

typedef std::chrono::steady_clock Clock;

// Each test gets a freshly opened simulated port and a new session, so faults, records and
// callback counts never carry over from one test into the next.
class EndpointZero : public ::testing::Test {
protected:
    // The device layer gets no retries of its own (errorRetryCount 0), so every repeat the tests
    // count comes from the protocol's own busy and wake-up logic, and each request appears exactly
    // once in the records.
    void SetUp() override {
        vftest::SimulatedScannerInfo info(scanner);
        info.readCommandTimeout = 300;
        info.wholeTimeout = 5000;
        info.errorRetryCount = 0;
        info.errorRetryPause = 0;
        ASSERT_EQ(device.open(info), Common::SDeviceRes::SUCCESS);
        // The 3000 ms command wait is well above the 1500 ms wake-up delays used below, and the 30
        // ms retry pause is the lower bound that SleepingScannerIsWokenAndAskedAgain measures.
        protocol().cmdWaitTimeout = 3000;
        protocol().cmdRetryDelay = 30;
    }
    VSIPProtocol& protocol() { return session.protocol(); }
    // Defaults to the endpoint-zero form of INQUIRY. The answer is discarded, so callers see only
    // the result code.
    VSIPRes::E inquiry(uint32_t type = VSIPProtocol::InquiryType::END_POINT_ZERO) {
        VSIPInquiryResponse answer;
        return protocol().inquiry(type, answer);
    }
    // The endpoint-zero requests as "request value length".
    std::vector<std::string> requests() const {
        // Only endpoint-zero traffic is listed; bulk commands on the same port are skipped, so a
        // fall-back to the bulk pipes leaves this list unchanged.
        std::vector<std::string> out;
        for (const ReceivedCommand& r : scanner.received()) {
            if (r.channel != ReceivedCommand::EndpointZero) continue;
            // The longest possible line, two-digit bytes plus a four-digit value plus a ten-digit
            // length, is 21 characters, which fits in 32 with room for the terminator.
            char text[32];
            std::snprintf(text, sizeof text, "%02x/%02x %04x %u", r.requestType, r.request, r.value, r.length);
            out.push_back(text);
        }
        return out;
    }
    // The line must follow a '|' and end at a newline, so it has to be the whole message part of a
    // log line; a longer message that only starts with it does not match.
    bool wasLogged(const char* line) const { return log.text().find(std::string("|") + line + "\n") != std::string::npos; }

    vftest::TraceLogFile log;
    ScannerSimulator scanner;
    Common::SDevice device;
    vftest::CountingCallback callback;
    // Declared after device and callback because members are built in declaration order and the
    // session is built with references to both.
    VSIPSessionImpl session{device, callback, VSIPSessionConfig()};
};

TEST_F(EndpointZero, InquiriesAreVendorRequests) {
    VSIPInquiryResponse inquiry;
    ASSERT_EQ(protocol().inquiry(VSIPProtocol::InquiryType::END_POINT_ZERO, inquiry), VSIPRes::SUCCESS);
    EXPECT_EQ(inquiry.scannerType(), scanner.capabilities().scannerType);
    VSIPExtendedInquiryResponse extended;
    ASSERT_EQ(protocol().extendedInquiry(VSIPProtocol::InquiryType::END_POINT_ZERO, extended), VSIPRes::SUCCESS);
    // One request per inquiry, in order: the standard inquiry with value 0000 and length 70, then
    // the extended one with value 0100 and length 255.
    EXPECT_EQ(requests(), (std::vector<std::string>{"c1/a8 0000 70", "c1/a8 0100 255"}));
    EXPECT_TRUE(wasLogged("SUCCESS: INQUIRY EP0 standard"));
    EXPECT_TRUE(wasLogged("SUCCESS: EXTENDED INQUIRY EP0 standard"));
    EXPECT_EQ(inquiry.maxWidth(), 10200u);
}

TEST_F(EndpointZero, UnknownInquiryTypeIsRefused) {
    // Type 2 is neither endpoint zero nor any other type this file uses; it is refused before any
    // request goes out, as the empty record shows.
    EXPECT_EQ(inquiry(2), VSIPRes::INVALID_PARAMETER);
    EXPECT_TRUE(wasLogged("ERROR: INQUIRY [INVALID_PARAMETER]"));
    EXPECT_TRUE(scanner.received().empty());
}

TEST_F(EndpointZero, SleepingScannerIsWokenAndAskedAgain) {
    // Asleep for one request: the first inquiry finds the scanner sleeping, the wake request
    // (request 99) is sent, and after one retry pause the inquiry is asked again and answered.
    scanner.setAsleep(1);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(inquiry(), VSIPRes::SUCCESS);
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 30)
        << "one retry pause after the wake-up";
    EXPECT_EQ(requests(), (std::vector<std::string>{"c1/a8 0000 70", "c1/99 0000 8", "c1/a8 0000 70"}));
    EXPECT_TRUE(wasLogged("WARNING: doExecuteEP0: MPS-MODE detected"));
    EXPECT_TRUE(wasLogged("SUCCESS: doExecuteEP0: Device left MPS mode"));
}

TEST_F(EndpointZero, ScannerThatFallsAsleepAgainIsGivenUp) {
    // Asleep for three requests: inquiry, wake, inquiry, wake, and then the protocol stops asking
    // instead of waking a third time.
    scanner.setAsleep(3);
    EXPECT_EQ(inquiry(), VSIPRes::UNKNOWN_ERROR);
    EXPECT_EQ(requests(), (std::vector<std::string>{"c1/a8 0000 70", "c1/99 0000 8", "c1/a8 0000 70", "c1/99 0000 8"}))
        << "woken twice, asked twice";
}

TEST_F(EndpointZero, WrongWakeAnswer) {
    scanner.setAsleep(1);
    // The wake request is answered, but with eight bytes other than the ones the protocol expects,
    // so the wake-up counts as failed and no second inquiry follows.
    scanner.setWakeAnswer({'G', 'O', 'O', 'D', '-', 'D', 'A', 'Y'});
    EXPECT_EQ(inquiry(), VSIPRes::UNKNOWN_ERROR);
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: error during wake-up, UNKNOWN"));
}

TEST_F(EndpointZero, WakeUpThatTimesOutAsksTheUser) {
    scanner.setAsleep(1);
    // Delaying the wake answer by 1500 ms makes the wake request time out, and the protocol then
    // turns to the callback to decide whether to go on.
    scanner.addFault(SimulatedFault(SimulatedFault::Delay, vsip::WAKE, 1500, 0));  // past the 1 s of a wake request
    callback.refuseAt = 2;  // the command's question, then the wake-up's
    EXPECT_EQ(inquiry(), VSIPRes::CANCEL);
    EXPECT_TRUE(wasLogged("WARNING: doExecuteEP0: wake-up is canseled by user"));
    EXPECT_TRUE(wasLogged("WARNING: INQUIRY EP0 operation canceled by device"));
}

TEST_F(EndpointZero, WakeUpThatOutlastsTheCommand) {
    // With only 500 ms of command wait, the 1500 ms wake delay uses up the whole wait, so the
    // protocol gives up without asking the callback a second time.
    protocol().cmdWaitTimeout = 500;
    scanner.setAsleep(1);
    scanner.addFault(SimulatedFault(SimulatedFault::Delay, vsip::WAKE, 1500, 0));
    EXPECT_EQ(inquiry(), VSIPRes::UNKNOWN_ERROR);
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: device sleep and cannot be wake-up"));
    EXPECT_EQ(callback.calls.load(), 1u) << "the wake-up asked no one: the wait was over";
}

TEST_F(EndpointZero, ScannerWithoutEndpointZeroCommands) {
    // Both modes, a scanner that rejects the vendor request and one that answers it with nothing,
    // must come back as NOT_SUPPORTED.
    for (ScannerSimulator::EndpointZero mode : {ScannerSimulator::EP0_NOT_SUPPORTED, ScannerSimulator::EP0_EMPTY}) {
        scanner.setEndpointZero(mode);
        EXPECT_EQ(inquiry(), VSIPRes::NOT_SUPPORTED) << mode;
    }
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: device doesn't support EP0 requests"));
    EXPECT_TRUE(wasLogged("ERROR: INQUIRY EP0 standard [NOT_SUPPORTED]"));

    // The capability read then asks again on the bulk pipes.
    scanner.clearRecords();
    VSIPCapabilities caps;
    ASSERT_EQ(session.getCapabilitiesUSBAuto(caps), VSIPRes::SUCCESS);
    // The first INQUIRY goes out on endpoint zero and fails; the INQUIRY and EXTENDED_INQUIRY
    // after it go to the bulk pipes, and their answers make the capabilities valid.
    EXPECT_EQ(scanner.opcodes(), (Bytes{vsip::INQUIRY, vsip::INQUIRY, vsip::EXTENDED_INQUIRY}));
    EXPECT_EQ(scanner.received()[0].channel, ReceivedCommand::EndpointZero);
    EXPECT_EQ(scanner.received()[1].channel, ReceivedCommand::Bulk);
    EXPECT_TRUE(caps.valid);
}

TEST_F(EndpointZero, CapabilitiesOverEndpointZero) {
    VSIPCapabilities caps;
    ASSERT_EQ(session.getCapabilitiesUSBAuto(caps), VSIPRes::SUCCESS);
    EXPECT_EQ(requests(), (std::vector<std::string>{"c1/a8 0000 70", "c1/a8 0100 255"}));
    EXPECT_STREQ(caps.productId.c_str(), "MFP 3300 Series");
    scanner.clearRecords();
    // The standard capability read issues no endpoint-zero requests, unlike the USB-auto one
    // above.
    ASSERT_EQ(session.getCapabilitiesStandard(caps), VSIPRes::SUCCESS);
    EXPECT_TRUE(requests().empty());
}

TEST_F(EndpointZero, BusyOverEndpointZeroIsRepeated) {
    // Busy for the first two inquiries, then a normal answer: three requests, all on endpoint
    // zero, and success.
    scanner.addFault(SimulatedFault::BusyAt(vsip::INQUIRY, 2));
    EXPECT_EQ(inquiry(), VSIPRes::SUCCESS);
    EXPECT_EQ(requests().size(), 3u);
}

TEST_F(EndpointZero, StatusesAndSizes) {
    // Each fault is cleared before the next one is added, so each of the three inquiries meets
    // exactly one fault.
    scanner.addFault(SimulatedFault::StatusAt(vsip::INQUIRY, vsip::NOT_SUPPORT));
    EXPECT_EQ(inquiry(), VSIPRes::NOT_SUPPORTED_BY_DEVICE);
    scanner.clearFaults();
    scanner.addFault(SimulatedFault::StatusAt(vsip::INQUIRY, vsip::IN_USE));
    EXPECT_EQ(inquiry(), VSIPRes::BUSY);
    scanner.clearFaults();
    // The answer is one byte short, so the size the transfer reports no longer matches the size
    // the inquiry expects.
    scanner.addFault(SimulatedFault(SimulatedFault::Truncate, vsip::INQUIRY, 1));
    EXPECT_EQ(inquiry(), VSIPRes::UNKNOWN_ERROR);
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: response size is not equal to processed size"));
}

TEST_F(EndpointZero, StalledRequestFailsAndMarksTheDevice) {
    scanner.addFault(SimulatedFault::StallAt(vsip::INQUIRY));
    EXPECT_EQ(inquiry(), VSIPRes::DEVICE_IO_ERROR);
    EXPECT_TRUE(wasLogged("ERROR: doExecuteEP0: error, IO_ERROR"));
}

TEST_F(EndpointZero, CancelBeforeTheRequest) {
    // The callback refuses its very first call, which comes before any request is written.
    callback.refuseAt = 1;
    EXPECT_EQ(inquiry(), VSIPRes::CANCEL);
    EXPECT_TRUE(scanner.received().empty());
}

// The bulk pipes of the same port carry the job's commands.
TEST_F(EndpointZero, BulkCommandsOnTheSamePort) {
    EXPECT_EQ(protocol().reserve(), VSIPRes::SUCCESS);
    // The disconnect comes at RELEASE; the ABORT after it fails the same way, so the port does not
    // reconnect by itself.
    scanner.addFault(SimulatedFault::DisconnectAt(vsip::RELEASE));
    EXPECT_EQ(protocol().release(), VSIPRes::DEVICE_IO_ERROR);
    EXPECT_EQ(protocol().abort(), VSIPRes::DEVICE_IO_ERROR) << "a device off the bus stays off";
}

}  // namespace
