// The sleep-mode wake-up over the device engine and a scripted device, and the recognisers of the
// special endpoint-zero answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ScriptedDevicePort.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/SEP0SupportDetector.h"
#include "vf/Common/SMpsModeDetector.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using vftest::PortCall;
using vftest::PortOutcome;
using vftest::ScriptedDeviceInfo;

namespace {

using PortRes = SDevicePortRes;

// Builds a reply whose bytes are the text and whose count is its length, so an empty text is a
// reply of zero bytes.
PortOutcome Answer(const std::string& text, PortRes::E result = PortRes::SUCCESS) {
    PortOutcome o;
    o.result = result;
    o.data.assign(text.begin(), text.end());
    o.count = static_cast<int64_t>(text.size());
    return o;
}

// A reply with no data and a count of zero, for results that carry nothing.
PortOutcome Fails(PortRes::E result) {
    PortOutcome o;
    o.result = result;
    o.count = 0;
    return o;
}

struct CountingCallback : ISCallback {
    // Records each call and answers false only on the call whose 1-based number equals refuseAt,
    // because the count is taken after the push. With refuseAt 2, the first call goes on and the
    // second refuses.
    bool execute(const Parameters& p) override {
        seen.push_back(p);
        return static_cast<int>(seen.size()) != refuseAt;
    }
    std::vector<Parameters> seen;
    int refuseAt = -1;  // 1 = refuse at the first call
};

struct WakeCase {
    std::string name;
    std::vector<PortOutcome> answers;  // one per port request
    unsigned int retryCount;           // the device's own retries per wake request
    int refuseAt;                      // callback call that refuses; -1 never
    SDeviceRes::E result;
    size_t requests;  // port requests made
    size_t asked;     // callback calls
};

void PrintTo(const WakeCase& c, std::ostream* os) {
    *os << c.name;
}

class WakeCases : public ::testing::TestWithParam<WakeCase> {};

TEST_P(WakeCases, Wake) {
    const WakeCase& c = GetParam();
    ScriptedDeviceInfo info;
    // There is no pause between the device's own retries, so the time-out cases run fast.
    info.errorRetryPause = 0;
    info.errorRetryCount = c.retryCount;
    // Each scripted outcome answers one endpoint-zero request, in order.
    for (const PortOutcome& o : c.answers) info.script->ep0.push_back(o);
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);

    CountingCallback callback;
    callback.refuseAt = c.refuseAt;
    SMpsModeDetector detector(device, 0xC1, 0x99, 0, 0);
    EXPECT_EQ(detector.wakeUP(callback), c.result);
    EXPECT_EQ(info.script->count(PortCall::Ep0), c.requests);
    EXPECT_EQ(callback.seen.size(), c.asked);
    for (const ISCallback::Parameters& p : callback.seen) EXPECT_EQ(p.flag, 0u);
    for (const PortCall& call : info.script->only(PortCall::Ep0)) {
        EXPECT_EQ(call.requestType, 0xC1);
        EXPECT_EQ(call.request, 0x99);
        EXPECT_EQ(call.value, 0);
        EXPECT_EQ(call.index, 0);
        // Each wake request asks for 8 bytes, the length of the signs checked below.
        EXPECT_EQ(call.size, 8u);
        EXPECT_EQ(call.timeoutMs, 1000u);
    }
}

// A time-out with nothing read, reused by most cases.
const PortOutcome kTimeout = Fails(PortRes::TIMEOUT);

// Traced from the cases: each time-out leads to one callback call, so a wake-up at the second try
// makes 2 requests and 1 call. Three time-outs end in TIMEOUT after 3 calls, and the fourth answer
// is never asked for. A refusal ends at once with CANCEL. A wrong, short or empty answer ends with
// UNKNOWN and no callback. NOT_SUPPORTED passes through, and CORRUPTED becomes IO_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Detector, WakeCases,
    ::testing::Values(
        WakeCase{"AwakeAtFirstTry", {Answer("WAKE-UP!")}, 0, -1, SDeviceRes::SUCCESS, 1, 0},
        WakeCase{"AwakeAtSecondTry", {kTimeout, Answer("WAKE-UP!")}, 0, -1, SDeviceRes::SUCCESS, 2, 1},
        WakeCase{
            "AwakeAtThirdTry", {kTimeout, kTimeout, Answer("WAKE-UP!")}, 0, -1, SDeviceRes::SUCCESS, 3, 2},
        WakeCase{"NeverAnswers",
                 {kTimeout, kTimeout, kTimeout, Answer("WAKE-UP!")},
                 0,
                 -1,
                 SDeviceRes::TIMEOUT,
                 3,
                 3},
        // Each wake request is itself retried by the device's rules: three tries of three.
        WakeCase{"NeverAnswersWithDeviceRetries", std::vector<PortOutcome>(9, kTimeout), 2, -1,
                 SDeviceRes::TIMEOUT, 9, 3},
        WakeCase{"WrongAnswer", {Answer("WAKE-UP?")}, 0, -1, SDeviceRes::UNKNOWN, 1, 0},
        WakeCase{"StillAsleep", {Answer("MPS-MODE")}, 0, -1, SDeviceRes::UNKNOWN, 1, 0},
        WakeCase{"ShortAnswer", {Answer("WAKE-UP")}, 0, -1, SDeviceRes::UNKNOWN, 1, 0},
        WakeCase{"EmptyAnswer", {Answer("")}, 0, -1, SDeviceRes::UNKNOWN, 1, 0},
        WakeCase{"CancelAfterFirstTimeout", {kTimeout, Answer("WAKE-UP!")}, 0, 1, SDeviceRes::CANCEL, 1, 1},
        WakeCase{"CancelAfterSecondTimeout",
                 {kTimeout, kTimeout, Answer("WAKE-UP!")},
                 0,
                 2,
                 SDeviceRes::CANCEL,
                 2,
                 2},
        WakeCase{"DeviceFailureIsAnswered",
                 {Fails(PortRes::NOT_SUPPORTED)},
                 0,
                 -1,
                 SDeviceRes::NOT_SUPPORTED,
                 1,
                 0},
        WakeCase{"BrokenDeviceIsIoError", {Fails(PortRes::CORRUPTED)}, 0, -1, SDeviceRes::IO_ERROR, 1, 0}),
    [](const ::testing::TestParamInfo<WakeCase>& i) { return i.param.name; });

// An SEmptyCallback lets all three tries run; a class built on it that answers otherwise is asked.
TEST(MpsModeDetector, EmptyCallbackGoesOn) {
    ScriptedDeviceInfo info;
    info.errorRetryPause = 0;
    info.errorRetryCount = 0;
    // Exactly three time-outs are queued, so the script is used up by the first wake-up.
    for (int i = 0; i < 3; ++i) info.script->ep0.push_back(kTimeout);
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    SEmptyCallback empty;
    EXPECT_EQ(SMpsModeDetector(device, 0xC1, 0x99, 0, 0).wakeUP(empty), SDeviceRes::TIMEOUT);
    EXPECT_EQ(info.script->count(PortCall::Ep0), 3u);

    struct Refusing : SEmptyCallback {
        bool execute(const Parameters&) override { return false; }
    } refusing;
    // One more time-out for the refusing callback, which ends the wake-up with CANCEL after the
    // first try.
    info.script->ep0.push_back(kTimeout);
    EXPECT_EQ(SMpsModeDetector(device, 0xC1, 0x99, 0, 0).wakeUP(refusing), SDeviceRes::CANCEL);
}

TEST(MpsModeDetector, ClosedDeviceIsMisuse) {
    SDevice device;
    SEmptyCallback go;
    // The device was never opened, so the wake-up is refused as misuse.
    EXPECT_EQ(SMpsModeDetector(device, 0xC1, 0x99, 0, 0).wakeUP(go), SDeviceRes::MISUSE);
}

struct SignCase {
    std::string answer;
    bool mpsMode;
    bool ep0Unsupported;
};

TEST(ModeSigns, RecogniseExactAnswersOnly) {
    // Only the exact 8 bytes count. An empty answer is also taken as the endpoint-zero unsupported
    // sign. A trailing NUL makes the MPS answer 9 bytes long, and then it is no sign.
    const SignCase cases[] = {
        {"MPS-MODE", true, false},
        {"NOTSPPRT", false, true},
        {"", false, true},
        {"MPS-MODE!", false, false},
        {"NOTSPPRT\n", false, false},
        {"MPS-MOD", false, false},
        {"NOTSPPR", false, false},
        {"mps-mode", false, false},
        {"notspprt", false, false},
        {"WAKE-UP!", false, false},
        {std::string("MPS-MODE\0", 9), false, false},
    };
    for (const SignCase& c : cases) {
        SCOPED_TRACE("answer \"" + c.answer + "\"");
        EXPECT_EQ(SMpsModeDetector::IsMpsModeSign(c.answer.data(), c.answer.size()), c.mpsMode);
        EXPECT_EQ(SEP0SupportDetector::IsEP0UnsupportedSign(c.answer.data(), c.answer.size()),
                  c.ep0Unsupported);
    }
    // An answer of several lengths is judged by the length the device reported, not by the buffer.
    const char buffer[16] = "NOTSPPRTMPS-MOD";
    // The first 8 of the 15 characters and NUL are NOTSPPRT, so length 8 is a sign and length 16
    // is not.
    EXPECT_TRUE(SEP0SupportDetector::IsEP0UnsupportedSign(buffer, 8));
    EXPECT_FALSE(SEP0SupportDetector::IsEP0UnsupportedSign(buffer, 16));
    EXPECT_EQ(SMpsModeDetector::MpsModeSignLength(), 8u);
    EXPECT_EQ(SEP0SupportDetector::EP0UnsupportedSignLength(), 8u);
}

}  // namespace
