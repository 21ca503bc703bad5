// The device I/O engine over a scripted port: portions, time-outs, retries, the corrupted latch,
// progress and cancel.
#include "vf/Common/SDevice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <numeric>
#include <vector>

#include "support/Bytes.h"
#include "support/ScriptedDevicePort.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using vftest::PortCall;
using vftest::PortOutcome;
using vftest::PortScript;

namespace {

using Res = SDeviceRes;
using PortRes = SDevicePortRes;
using vftest::Bytes;
using vftest::Pattern;

// A count of -1 leaves the number of bytes moved to the scripted port's own default. delayMs makes
// that call wait before it answers.
PortOutcome Out(PortRes::E result, int64_t count = -1, unsigned delayMs = 0) {
    PortOutcome o;
    o.result = result;
    o.count = count;
    o.delayMs = delayMs;
    return o;
}

// Records every progress call; answers false at the step given (0 = before the first port call).
struct RecordingCallback : ISDeviceCallback {
    struct Step {
        PortRes::E last;
        unsigned done, total, elapsed, whole;
        // The number of transfers already made when this step is reported lets a test tell whether
        // a step came before or after a port call.
        size_t portCalls;  // port transfers made before this step
    };
    explicit RecordingCallback(const PortScript* s = nullptr) : script(s) {}
    // When the index of the new step equals cancelAt, this returns false and the transfer is
    // cancelled; with -1 it never matches. onStep runs after the step is recorded, so it can act
    // on the device from inside the callback.
    bool operator()(PortRes::E last, unsigned done, unsigned total, unsigned elapsed,
                    unsigned whole) override {
        // Write, read and endpoint-zero calls are counted together. Without a script the count is
        // 0.
        const size_t calls = script ? script->count(PortCall::Write) + script->count(PortCall::Read) +
                                          script->count(PortCall::Ep0)
                                    : 0;
        steps.push_back(Step{last, done, total, elapsed, whole, calls});
        if (onStep) onStep();
        return static_cast<int>(steps.size()) - 1 != cancelAt;
    }
    std::vector<unsigned> done() const {
        std::vector<unsigned> out;
        for (const Step& s : steps) out.push_back(s.done);
        return out;
    }
    const PortScript* script;
    std::vector<Step> steps;
    int cancelAt = -1;
    std::function<void()> onStep;
};

class DeviceTest : public ::testing::Test {
protected:
    // info is declared before callback, so info.script already exists when callback is built from
    // it. The order of these members must stay as it is.
    DeviceTest() : callback(info.script.get()) {
        info.errorRetryPause = 0;  // retries are counted here; the pause has its own test
    }
    PortScript& script() { return *info.script; }
    // The callback is set after open, so the transfers in a test report to it and the open itself
    // does not.
    void Open() {
        ASSERT_EQ(device.open(info), Res::SUCCESS);
        device.setCallback(&callback);
    }
    Res::E Write(const Bytes& data, unsigned& written, bool retry = true) {
        const SConstByteRange range{data.data(), static_cast<uint32_t>(data.size())};
        return device.writeGather(&range, 1, written, retry);
    }

    vftest::ScriptedDeviceInfo info;
    RecordingCallback callback;
    SDevice device;
};

// The values set on the device before open are replaced by those from info. After close, each
// setting goes back to its default: 5000, 5000, 0, 60000, 1000, 2 and 65536.
TEST_F(DeviceTest, OpenTakesTheDescriptionSettingsAndCloseResetsThem) {
    device.setWholeTimeout(1);  // replaced by open
    device.setDataPortionSize(3);
    info.connectTimeout = 11;
    info.writeCommandTimeout = 12;
    info.readCommandTimeout = 13;
    info.betweenWriteAndReadPause = 14;
    info.wholeTimeout = 15;
    info.errorRetryPause = 16;
    info.errorRetryCount = 17;
    info.dataPortionSize = 18;
    ASSERT_EQ(device.open(info), Res::SUCCESS);

    using Getter = bool (SDevice::*)(unsigned&) const;
    struct Row {
        const char* name;
        Getter get;
        unsigned opened, closed;
    };
    const Row rows[] = {
        {"write", &SDevice::getWriteCommandTimeout, 12, 5000},
        {"read", &SDevice::getReadCommandTimeout, 13, 5000},
        {"pause", &SDevice::getBetweenWriteAndReadPause, 14, 0},
        {"pause alias", &SDevice::getBetweenWriteAndReadTimeout, 14, 0},
        {"whole", &SDevice::getWholeTimeout, 15, 60000},
        {"retry pause", &SDevice::getErrorRetryTimeout, 16, 1000},
        {"retry count", &SDevice::getErrorRetryCount, 17, 2},
        {"portion", &SDevice::getDataPortionSize, 18, 65536},
    };
    for (const Row& r : rows) {
        unsigned v = 0;
        EXPECT_TRUE((device.*r.get)(v));
        EXPECT_EQ(v, r.opened) << r.name;
    }
    EXPECT_TRUE(device.close());
    for (const Row& r : rows) {
        unsigned v = 0;
        EXPECT_TRUE((device.*r.get)(v));
        EXPECT_EQ(v, r.closed) << r.name;
    }
    // One port is made by open and deleted by close.
    EXPECT_EQ(script().portsMade, 1);
    EXPECT_EQ(script().portsDeleted, 1);
}

TEST_F(DeviceTest, SettersStoreAndAliasesShareTheirValue) {
    EXPECT_TRUE(device.setBetweenWriteAndReadTimeout(21));
    EXPECT_TRUE(device.setErrorRetryTimeout(22));
    unsigned v = 0;
    device.getBetweenWriteAndReadPause(v);
    EXPECT_EQ(v, 21u);
    device.getErrorRetryTimeout(v);
    EXPECT_EQ(v, 22u);
    // The pause can be set and read under either name, and both names give the same stored value.
    EXPECT_TRUE(device.setBetweenWriteAndReadPause(23));
    device.getBetweenWriteAndReadTimeout(v);
    EXPECT_EQ(v, 23u);
}

// A portion of 0 is refused in both places. The setter returns false and keeps 100, and open
// returns MISUSE before any port is made.
TEST_F(DeviceTest, PortionSizeZeroIsRefused) {
    EXPECT_TRUE(device.setDataPortionSize(100));
    EXPECT_FALSE(device.setDataPortionSize(0));
    unsigned v = 0;
    device.getDataPortionSize(v);
    EXPECT_EQ(v, 100u);

    info.dataPortionSize = 0;
    EXPECT_EQ(device.open(info), Res::MISUSE);
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(script().portsMade, 0);
}

// When the description cannot make a port, open gives UNKNOWN. In the loop a port is made and
// deleted for each failed open. CORRUPTED maps to IO_ERROR and the unknown value 99 maps to
// UNKNOWN.
TEST_F(DeviceTest, OpenFailures) {
    script().makesPorts = false;
    EXPECT_EQ(device.open(info), Res::UNKNOWN);
    EXPECT_FALSE(device.isOpened());

    script().makesPorts = true;
    const PortRes::E failures[] = {PortRes::ACCESS_ERROR, PortRes::TIMEOUT, PortRes::CORRUPTED,
                                   static_cast<PortRes::E>(99)};
    const Res::E mapped[] = {Res::ACCESS_ERROR, Res::TIMEOUT, Res::IO_ERROR, Res::UNKNOWN};
    for (size_t i = 0; i < 4; ++i) {
        script().openResult = failures[i];
        info.wholeTimeout = 1234;
        EXPECT_EQ(device.open(info), mapped[i]);
        EXPECT_FALSE(device.isOpened());
        unsigned v = 0;
        device.getWholeTimeout(v);
        EXPECT_EQ(v, 60000u) << "settings reset after a failed open";
    }
    EXPECT_EQ(script().portsMade, 4);
    EXPECT_EQ(script().portsDeleted, 4);
}

// A second open of a device that is already open reuses its port. The destructor deletes that
// port, and closing a device that was never opened still returns true.
TEST_F(DeviceTest, OpenTwiceKeepsThePortAndDestructorReleasesIt) {
    {
        SDevice d;
        ASSERT_EQ(d.open(info), Res::SUCCESS);
        ASSERT_EQ(d.open(info), Res::SUCCESS);
        EXPECT_TRUE(d.isOpened());
        EXPECT_EQ(script().portsMade, 1);
    }
    EXPECT_EQ(script().portsDeleted, 1);
    EXPECT_TRUE(device.close()) << "closing a closed device";
}

TEST_F(DeviceTest, ClosedDeviceRefusesTransfers) {
    // n starts at 7 so the test can see that the engine sets it to 0 before refusing the transfer.
    // No port call is made at all.
    unsigned n = 7;
    Bytes buf(4);
    const SConstByteRange range{buf.data(), 4};
    EXPECT_EQ(device.writeGather(&range, 1, n, true), Res::MISUSE);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(device.read(buf.data(), 4, n, true), Res::MISUSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(device.readOnce(buf.data(), 4, n, true), Res::MISUSE);
    EXPECT_EQ(device.executeGather(&range, buf.data(), 1, 4, n, true), Res::MISUSE);
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, buf.data(), 4, n, 100, true), Res::MISUSE);
    EXPECT_FALSE(device.resetReadBuffer());
    VFString text;
    EXPECT_FALSE(device.getLocalIpAddress(text));
    EXPECT_TRUE(script().calls.empty());
}

TEST_F(DeviceTest, WriteSplitsIntoPortions) {
    Open();
    const Bytes data = Pattern(150000);
    unsigned written = 0;
    // 150000 bytes in portions of 65536 give 65536 + 65536 + 18928.
    ASSERT_EQ(Write(data, written), Res::SUCCESS);
    EXPECT_EQ(written, 150000u);
    EXPECT_EQ(script().sizes(PortCall::Write), (std::vector<unsigned>{65536, 65536, 18928}));
    EXPECT_EQ(script().written, data);

    // A port that takes less gets the rest in the following calls.
    script().written.clear();
    script().calls.clear();
    // The first call takes 1000 of its 65536 bytes. The next call asks for a full 65536 from the
    // 149000 left and takes 65535. A default call then moves 65536, which leaves 150000 - 1000 -
    // 65535 - 65536 = 17929 for the last call.
    script().writes = {Out(PortRes::SUCCESS, 1000), Out(PortRes::SUCCESS, 65535)};
    ASSERT_EQ(Write(data, written), Res::SUCCESS);
    EXPECT_EQ(script().sizes(PortCall::Write), (std::vector<unsigned>{65536, 65536, 65536, 17929}));
    EXPECT_EQ(script().written, data);
}

// Without gathering, portions do not cross range boundaries. The 6 bytes go as 4 + 2, the empty
// range still makes one call of 0 bytes, and the 9 bytes go as 4 + 4 + 1, for 15 bytes in all.
TEST_F(DeviceTest, GatheredWriteKeepsRangeOrder) {
    info.dataPortionSize = 4;
    Open();
    const Bytes a = Pattern(6, 1), c = Pattern(9, 3);
    const SConstByteRange ranges[] = {{a.data(), 6}, {nullptr, 0}, {c.data(), 9}};
    unsigned written = 0;
    ASSERT_EQ(device.writeGather(ranges, 3, written, true), Res::SUCCESS);
    EXPECT_EQ(written, 15u);
    EXPECT_EQ(script().sizes(PortCall::Write), (std::vector<unsigned>{4, 2, 0, 4, 4, 1}));
    Bytes expected = a;
    expected.insert(expected.end(), c.begin(), c.end());
    EXPECT_EQ(script().written, expected);
}

// Returns n ones followed by last.
static std::vector<unsigned> Ones(size_t n, unsigned last) {
    std::vector<unsigned> v(n, 1);
    v.push_back(last);
    return v;
}

// A port that gathers gets the ranges of one portion in one call: a header and its payload leave
// together instead of waiting for each other.
TEST_F(DeviceTest, GatheringPortGetsWholePortions) {
    struct Row {
        unsigned portion;
        std::vector<unsigned> sizes;  // per port call
        std::vector<unsigned> pieces;
    };
    // The ranges are 8, 8, 0 and 1 bytes, 17 in all. A 65536 portion sends everything in one call
    // of 4 pieces. A 12 portion sends 12 (header plus 4 payload bytes, 2 pieces) and then 5 (3
    // payload bytes, the empty range and the tail). An 8 portion leaves the empty range and the
    // tail together in the last call. A 1 portion makes 17 calls, and the last one carries 2
    // pieces.
    const Row rows[] = {
        {65536, {17}, {4}},
        {12, {12, 5}, {2, 3}},
        {8, {8, 8, 1}, {1, 1, 2}},
        {1, std::vector<unsigned>(17, 1), Ones(16, 2)},
    };
    const Bytes header = Pattern(8, 1), payload = Pattern(8, 2), tail = Pattern(1, 3);
    const SConstByteRange ranges[] = {
        {header.data(), 8}, {payload.data(), 8}, {nullptr, 0}, {tail.data(), 1}};
    Bytes expected = header;
    expected.insert(expected.end(), payload.begin(), payload.end());
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Each row reopens with its own portion size and resets the recorded calls and bytes, so the
    // rows do not affect each other.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.portion);
        script().calls.clear();
        script().written.clear();
        script().gathers = true;
        info.dataPortionSize = r.portion;
        Open();
        unsigned written = 0;
        ASSERT_EQ(device.writeGather(ranges, 4, written, true), Res::SUCCESS);
        EXPECT_EQ(written, 17u);
        EXPECT_EQ(script().sizes(PortCall::Write), r.sizes);
        std::vector<unsigned> pieces;
        for (const PortCall& c : script().only(PortCall::Write)) pieces.push_back(c.pieces);
        EXPECT_EQ(pieces, r.pieces);
        EXPECT_EQ(script().written, expected);
        device.close();
    }
}

// A gathered portion taken in part goes on from the byte after the last one taken, inside a
// later range as well.
TEST_F(DeviceTest, GatheringPortTakingPartOfAPortion) {
    script().gathers = true;
    // The first call offers all 16 bytes and the port takes 11: the header and 3 payload bytes.
    // The next call asks for the remaining 5 starting at payload byte 3, times out after moving 2,
    // and the retry moves the last 3.
    script().writes = {Out(PortRes::SUCCESS, 11), Out(PortRes::TIMEOUT, 2), Out(PortRes::SUCCESS, 3)};
    Open();
    const Bytes header = Pattern(8, 1), payload = Pattern(8, 2);
    const SConstByteRange ranges[] = {{header.data(), 8}, {payload.data(), 8}};
    unsigned written = 0;
    ASSERT_EQ(device.writeGather(ranges, 2, written, true), Res::SUCCESS);
    EXPECT_EQ(written, 16u);
    EXPECT_EQ(script().sizes(PortCall::Write), (std::vector<unsigned>{16, 5, 3}));
    Bytes expected = header;
    expected.insert(expected.end(), payload.begin(), payload.end());
    EXPECT_EQ(script().written, expected);
}

// A setting of 0 means an automatic time-out. The rows fit 5000 plus the portion divided by 50,
// rounded down: 65536 gives 6310, 50 gives 5001 and 49 gives 5000. A setting of 7 is used as it
// is, whatever the portion size.
TEST_F(DeviceTest, PerCallTimeouts) {
    struct Row {
        unsigned setting, portion, expected;
    };
    const Row rows[] = {
        {0, 65536, 6310}, {0, 10, 5000}, {0, 49, 5000}, {0, 50, 5001}, {7, 65536, 7}, {7, 10, 7},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.setting << "/" << r.portion);
        info.writeCommandTimeout = r.setting;
        info.readCommandTimeout = r.setting;
        Open();
        const Bytes data = Pattern(r.portion);
        unsigned n = 0;
        ASSERT_EQ(Write(data, n), Res::SUCCESS);
        // The input is reset so the read gets the bytes that were just written, one portion long.
        script().input = data;
        script().inputPos = 0;
        Bytes in(r.portion);
        ASSERT_EQ(device.read(in.data(), r.portion, n, true), Res::SUCCESS);
        EXPECT_EQ(script().timeouts(PortCall::Write), std::vector<unsigned>{r.expected});
        EXPECT_EQ(script().timeouts(PortCall::Read), std::vector<unsigned>{r.expected});
        device.close();
        script().calls.clear();
    }
}

TEST_F(DeviceTest, TimedOutPortionsAreRetried) {
    struct Row {
        const char* name;
        bool retry;
        unsigned retryCount;
        std::vector<PortOutcome> outcomes;  // each port call of a 30-byte transfer, portion 10
        size_t calls;
        Res::E result;
        unsigned moved;
    };
    const PortOutcome T = Out(PortRes::TIMEOUT, 0), S = Out(PortRes::SUCCESS);
    // A retry count of N allows N + 1 calls for each portion, and a success starts the count again
    // for the next portion. IO_ERROR, NOT_SUPPORTED and an unknown result end the transfer at
    // once. moved counts only the portions that finished before the failure, for example 10 in
    // "second portion runs out".
    const Row rows[] = {
        {"three time-outs exhaust two retries", true, 2, {T, T, T}, 3, Res::TIMEOUT, 0},
        {"no retry flag: first time-out ends", false, 2, {T}, 1, Res::TIMEOUT, 0},
        {"retry count 0", true, 0, {T}, 1, Res::TIMEOUT, 0},
        {"success resets the retries", true, 2, {T, T, S, T, T, S, T, T, S}, 9, Res::SUCCESS, 30},
        {"second portion runs out", true, 1, {S, T, T}, 3, Res::TIMEOUT, 10},
        {"IO_ERROR is not retried", true, 2, {S, Out(PortRes::IO_ERROR)}, 2, Res::IO_ERROR, 10},
        {"NOT_SUPPORTED is not retried", true, 2, {Out(PortRes::NOT_SUPPORTED)}, 1, Res::NOT_SUPPORTED, 0},
        {"unknown port result", true, 2, {Out(static_cast<PortRes::E>(42))}, 1, Res::UNKNOWN, 0},
    };
    info.dataPortionSize = 10;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        info.errorRetryCount = r.retryCount;
        Open();
        // Writing
        script().calls.clear();
        script().writes.assign(r.outcomes.begin(), r.outcomes.end());
        const Bytes data = Pattern(30);
        // 99 is an impossible value, so the check shows that the engine sets n even when it fails.
        unsigned n = 99;
        EXPECT_EQ(Write(data, n, r.retry), r.result);
        EXPECT_EQ(n, r.moved);
        EXPECT_EQ(script().count(PortCall::Write), r.calls);
        // Reading
        script().calls.clear();
        script().reads.assign(r.outcomes.begin(), r.outcomes.end());
        script().input = data;
        script().inputPos = 0;
        Bytes in(30);
        n = 99;
        EXPECT_EQ(device.read(in.data(), 30, n, r.retry), r.result);
        EXPECT_EQ(n, r.moved);
        EXPECT_EQ(script().count(PortCall::Read), r.calls);
        device.close();
    }
}

// Three time-outs use the two default retries. Each retry must start at least 40 ms after the call
// before it.
TEST_F(DeviceTest, RetriesWaitTheRetryPause) {
    info.errorRetryPause = 40;
    Open();
    script().writes = {Out(PortRes::TIMEOUT, 0), Out(PortRes::TIMEOUT, 0), Out(PortRes::TIMEOUT, 0)};
    unsigned n = 0;
    EXPECT_EQ(Write(Pattern(10), n), Res::TIMEOUT);
    const auto calls = script().only(PortCall::Write);
    ASSERT_EQ(calls.size(), 3u);
    for (size_t i = 1; i < calls.size(); ++i) {
        EXPECT_GE(calls[i].at - calls[i - 1].at, std::chrono::milliseconds(40));
    }
    // The progress before each retry reports the time-out that caused it.
    ASSERT_EQ(callback.steps.size(), 4u);
    // Step 0 comes before any call and reports SUCCESS. The final step, number 3, reports the
    // time-out that ended the transfer.
    EXPECT_EQ(callback.steps[0].last, PortRes::SUCCESS);
    EXPECT_EQ(callback.steps[1].last, PortRes::TIMEOUT);
    EXPECT_EQ(callback.steps[3].last, PortRes::TIMEOUT);
}

// A port call that timed out may have moved part of its portion: the retry must move only the
// rest, or the device sees bytes twice (write) or the caller loses them (read).
TEST_F(DeviceTest, BytesMovedBeforeATimeoutAreKept) {
    Open();
    const Bytes data = Pattern(1000);
    // The first call offers 1000 bytes and times out after moving 300. The first retry offers the
    // remaining 700 and moves nothing. The second retry, using the default count, moves all 700.
    // Progress therefore reads 0, 300, 300 and 1000.
    script().writes = {Out(PortRes::TIMEOUT, 300), Out(PortRes::TIMEOUT, 0)};
    unsigned n = 0;
    ASSERT_EQ(Write(data, n), Res::SUCCESS);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(script().sizes(PortCall::Write), (std::vector<unsigned>{1000, 700, 700}));
    EXPECT_EQ(script().written, data);
    EXPECT_EQ(callback.done(), (std::vector<unsigned>{0, 300, 300, 1000}));

    callback.steps.clear();
    script().input = data;
    script().reads = {Out(PortRes::TIMEOUT, 300), Out(PortRes::TIMEOUT, 0)};
    Bytes in(1000);
    ASSERT_EQ(device.read(in.data(), 1000, n, true), Res::SUCCESS);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(script().sizes(PortCall::Read), (std::vector<unsigned>{1000, 700, 700}));
    EXPECT_EQ(in, data);
    EXPECT_EQ(callback.done(), (std::vector<unsigned>{0, 300, 300, 1000}));
}

// With no retries allowed, a time-out that moved all 100 bytes still completes the write, because
// nothing is left to send.
TEST_F(DeviceTest, TimeoutThatMovedTheLastBytesCompletesTheTransfer) {
    info.errorRetryCount = 0;
    Open();
    const Bytes data = Pattern(100);
    script().writes = {Out(PortRes::TIMEOUT, 100)};
    unsigned n = 0;
    EXPECT_EQ(Write(data, n), Res::SUCCESS);
    EXPECT_EQ(n, 100u);

    script().input = data;
    // The read moves 40 bytes and then times out. Without the retry flag that first time-out ends
    // the read, so the scripted 60 are never asked for.
    script().reads = {Out(PortRes::TIMEOUT, 40), Out(PortRes::TIMEOUT, 60)};
    Bytes in(100);
    EXPECT_EQ(device.read(in.data(), 100, n, false), Res::TIMEOUT) << "no retry left after the first";
    EXPECT_EQ(n, 40u) << "what arrived is reported";
}

// Each of these faulty answers gives UNKNOWN without closing the device: 0 bytes accepted, 11
// bytes claimed out of 10, and input that ends after 5 of 10 bytes. The device stays open, unlike
// after CORRUPTED.
TEST_F(DeviceTest, FaultyPortAnswers) {
    Open();
    unsigned n = 0;
    script().writes = {Out(PortRes::SUCCESS, 0)};
    EXPECT_EQ(Write(Pattern(10), n), Res::UNKNOWN) << "accepted nothing";

    script().writes = {Out(PortRes::SUCCESS, 11)};
    EXPECT_EQ(Write(Pattern(10), n), Res::UNKNOWN) << "claims more than asked";
    EXPECT_LE(n, 10u);

    script().input = Pattern(5);
    Bytes in(10);
    EXPECT_EQ(device.read(in.data(), 10, n, true), Res::UNKNOWN) << "end of data before the size";
    EXPECT_EQ(n, 5u);

    script().reads = {Out(PortRes::SUCCESS, 11)};
    EXPECT_EQ(device.read(in.data(), 10, n, true), Res::UNKNOWN) << "claims more than asked";
    EXPECT_LE(n, 10u);
    EXPECT_TRUE(device.isOpened());
}

// readOnce returns after the first read that does not time out, even when that read moved fewer
// bytes than asked. The second call finds the 30 input bytes already used up and still succeeds
// with 0.
TEST_F(DeviceTest, ReadOnceEndsAfterTheFirstSuccessfulRead) {
    Open();
    Bytes in(100);
    unsigned n = 0;
    script().input = Pattern(30);
    EXPECT_EQ(device.readOnce(in.data(), 100, n, true), Res::SUCCESS);
    EXPECT_EQ(n, 30u);
    EXPECT_EQ(script().count(PortCall::Read), 1u);

    EXPECT_EQ(device.readOnce(in.data(), 100, n, true), Res::SUCCESS) << "nothing there: still success";
    EXPECT_EQ(n, 0u);

    script().input = Pattern(50, 2);
    script().inputPos = 0;
    // A time-out that moved nothing is retried. The following success of 20 bytes ends the call.
    script().reads = {Out(PortRes::TIMEOUT, 0), Out(PortRes::SUCCESS, 20)};
    EXPECT_EQ(device.readOnce(in.data(), 100, n, true), Res::SUCCESS);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(std::memcmp(in.data(), script().input.data(), 20), 0);

    script().reads = {Out(PortRes::TIMEOUT, 7)};
    EXPECT_EQ(device.readOnce(in.data(), 100, n, true), Res::SUCCESS) << "bytes before a time-out count";
    EXPECT_EQ(n, 7u);
}

TEST_F(DeviceTest, EmptyTransfers) {
    Open();
    unsigned n = 5;
    // Zero ranges succeed with n set to 0 and make no progress report at all. A zero-size read, by
    // contrast, gives one final report of 0 out of 0.
    EXPECT_EQ(device.writeGather(nullptr, 0, n, true), Res::SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(callback.steps.empty()) << "no ranges: no callback";

    Bytes in(1);
    EXPECT_EQ(device.read(in.data(), 0, n, true), Res::SUCCESS);
    ASSERT_EQ(callback.steps.size(), 1u) << "zero bytes: one final callback";
    EXPECT_EQ(callback.steps[0].done, 0u);
    EXPECT_EQ(callback.steps[0].total, 0u);
    EXPECT_TRUE(script().calls.size() == 1u) << "only the open";
}

TEST_F(DeviceTest, CorruptedPortLatchesUntilClose) {
    info.wholeTimeout = 777;
    Open();
    // The port does hold a valid local address. So when getLocalIpAddress fails below, the cause
    // is the corruption and not a missing address.
    script().local4Valid = true;
    // 4 bytes go through before CORRUPTED. The last report still shows the whole time-out of 777
    // that was in effect before the settings were reset.
    script().writes = {Out(PortRes::SUCCESS, 4), Out(PortRes::CORRUPTED, 0)};
    unsigned n = 0;
    EXPECT_EQ(Write(Pattern(10), n), Res::IO_ERROR);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(script().portsDeleted, 1) << "the broken port is released at once";
    ASSERT_FALSE(callback.steps.empty());
    EXPECT_EQ(callback.steps.back().last, PortRes::CORRUPTED);
    EXPECT_EQ(callback.steps.back().whole, 777u);

    // The device still counts as open after the corruption. open succeeds without making a port,
    // and the settings are back to their defaults.
    EXPECT_TRUE(device.isOpened());
    EXPECT_EQ(device.open(info), Res::SUCCESS);
    EXPECT_EQ(script().portsMade, 1) << "open does nothing while corrupted";
    unsigned v = 0;
    device.getWholeTimeout(v);
    EXPECT_EQ(v, 60000u) << "settings back to defaults";

    // While corrupted, every kind of transfer returns IO_ERROR and the address and buffer queries
    // fail, all without calling a port.
    const size_t callsBefore = script().calls.size();
    Bytes buf(8);
    const SConstByteRange range{buf.data(), 8};
    EXPECT_EQ(device.writeGather(&range, 1, n, true), Res::IO_ERROR);
    EXPECT_EQ(device.read(buf.data(), 8, n, true), Res::IO_ERROR);
    EXPECT_EQ(device.readOnce(buf.data(), 8, n, true), Res::IO_ERROR);
    EXPECT_EQ(device.executeGather(&range, buf.data(), 1, 8, n, true), Res::IO_ERROR);
    EXPECT_EQ(device.requestOnEndPointZero(0x40, 1, 0, 0, nullptr, 0, n, 10, true), Res::IO_ERROR);
    EXPECT_FALSE(device.resetReadBuffer());
    SStaticBuffer<unsigned char, 4, 0> local;
    EXPECT_FALSE(device.getLocalIpAddress(local));
    EXPECT_EQ(script().calls.size(), callsBefore);

    // Only close clears the corrupted state. After it, open makes a second port.
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(device.open(info), Res::SUCCESS);
    EXPECT_EQ(script().portsMade, 2);
}

TEST_F(DeviceTest, CorruptedOnReadAndOnEndpointZero) {
    Open();
    script().reads = {Out(PortRes::CORRUPTED, 0)};
    Bytes in(4);
    unsigned n = 0;
    EXPECT_EQ(device.read(in.data(), 4, n, true), Res::IO_ERROR);
    EXPECT_TRUE(device.isOpened());
    device.close();

    Open();
    // CORRUPTED on endpoint zero latches in the same way, so the next read fails without a port
    // call. Two deletions in total show that the close after the first corruption did not delete
    // that port a second time.
    script().ep0 = {Out(PortRes::CORRUPTED, 0)};
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, in.data(), 4, n, 100, true), Res::IO_ERROR);
    EXPECT_EQ(device.read(in.data(), 4, n, true), Res::IO_ERROR);
    EXPECT_EQ(script().portsDeleted, 2);
}

// With a whole time-out of 0, each transfer times out before its first port call. Each one makes
// one final report of TIMEOUT with 0 ms elapsed.
TEST_F(DeviceTest, WholeTimeoutZeroMakesNoPortCall) {
    info.wholeTimeout = 0;
    Open();
    unsigned n = 0;
    Bytes buf(4);
    EXPECT_EQ(Write(buf, n), Res::TIMEOUT);
    EXPECT_EQ(device.read(buf.data(), 4, n, true), Res::TIMEOUT);
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, buf.data(), 4, n, 100, true), Res::TIMEOUT);
    EXPECT_EQ(script().calls.size(), 1u) << "only the open";
    ASSERT_EQ(callback.steps.size(), 3u) << "one final callback each";
    for (const auto& s : callback.steps) {
        EXPECT_EQ(s.last, PortRes::TIMEOUT);
        EXPECT_EQ(s.elapsed, 0u);
    }
}

TEST_F(DeviceTest, WholeTimeoutStopsRetrying) {
    info.wholeTimeout = 60;
    info.errorRetryCount = 1000;
    Open();
    // Each scripted write waits 15 ms and times out. With 1000 retries allowed, only the 60 ms
    // whole time-out can stop the loop, after a handful of calls.
    for (int i = 0; i < 1000; ++i) script().writes.push_back(Out(PortRes::TIMEOUT, 0, 15));
    unsigned n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Write(Pattern(10), n), Res::TIMEOUT);
    // A lower bound, which load can only move further off: the engine must not give up before
    // its whole time-out. Its stopwatch reads whole milliseconds, so it reaches 60 when 59.x
    // have passed.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(59));
    EXPECT_LT(script().count(PortCall::Write), 1000u);
    ASSERT_FALSE(callback.steps.empty());
    EXPECT_EQ(callback.steps.back().elapsed, 60u) << "the final report is capped at the whole time-out";
    for (const auto& s : callback.steps) EXPECT_LE(s.elapsed, 60u);
}

// Step 0 comes before the first port call. Cancelling there gives CANCEL and n of 0, makes no
// write, and leaves the device open.
TEST_F(DeviceTest, CancelBeforeTheFirstCallLeavesTheDeviceOpen) {
    Open();
    callback.cancelAt = 0;
    unsigned n = 9;
    EXPECT_EQ(Write(Pattern(10), n), Res::CANCEL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(script().count(PortCall::Write), 0u);
    EXPECT_TRUE(device.isOpened());

    // Clearing the steps brings the step index back to 0, so the read is cancelled at the same
    // point.
    callback.steps.clear();
    Bytes in(10);
    EXPECT_EQ(device.read(in.data(), 10, n, true), Res::CANCEL);
    EXPECT_EQ(script().count(PortCall::Read), 0u);
}

TEST_F(DeviceTest, CancelMidwayAndAtTheEnd) {
    info.dataPortionSize = 10;
    Open();
    // Step 2 comes before the third portion: two portions went out, then nothing more.
    callback.cancelAt = 2;
    unsigned n = 0;
    EXPECT_EQ(Write(Pattern(50), n), Res::CANCEL);
    EXPECT_EQ(n, 20u);
    EXPECT_EQ(script().count(PortCall::Write), 2u);

    // Step 5 is the final report of a transfer that completed.
    callback.steps.clear();
    callback.cancelAt = 5;
    EXPECT_EQ(Write(Pattern(50), n), Res::CANCEL);
    EXPECT_EQ(n, 50u);
    EXPECT_EQ(script().count(PortCall::Write), 7u);
}

// The total is 12 written plus 10 read, which is 22. The writes move 4 + 1 of range a and 4 + 3 of
// range b, giving 4, 5, 9 and 12. The read starts by reporting 12 again and then adds 4, 4 and 2.
// Elapsed time never goes down, and the first read starts at least 30 ms after the last write.
TEST_F(DeviceTest, ExecuteGatherProgressRunsOverWriteAndRead) {
    info.dataPortionSize = 4;
    info.betweenWriteAndReadPause = 30;
    Open();
    const Bytes a = Pattern(5, 1), b = Pattern(7, 2), answer = Pattern(10, 3);
    script().input = answer;
    const SConstByteRange ranges[] = {{a.data(), 5}, {b.data(), 7}};
    Bytes in(10);
    unsigned n = 0;
    ASSERT_EQ(device.executeGather(ranges, in.data(), 2, 10, n, true), Res::SUCCESS);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(in, answer);
    EXPECT_EQ(callback.done(), (std::vector<unsigned>{0, 4, 5, 9, 12, 12, 16, 20, 22}));
    for (const auto& s : callback.steps) EXPECT_EQ(s.total, 22u);
    for (size_t i = 1; i < callback.steps.size(); ++i)
        EXPECT_GE(callback.steps[i].elapsed, callback.steps[i - 1].elapsed);

    const auto writes = script().only(PortCall::Write);
    const auto reads = script().only(PortCall::Read);
    EXPECT_GE(reads.front().at - writes.back().at, std::chrono::milliseconds(30));
}

TEST_F(DeviceTest, ExecuteGatherStopsAtTheFirstFailure) {
    info.errorRetryCount = 0;
    Open();
    const Bytes cmd = Pattern(8);
    const SConstByteRange range{cmd.data(), 8};
    Bytes in(4);
    unsigned n = 9;
    // With no retries, the write times out, n stays 0 and no read is tried.
    script().writes = {Out(PortRes::TIMEOUT, 0)};
    EXPECT_EQ(device.executeGather(&range, in.data(), 1, 4, n, true), Res::TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(script().count(PortCall::Read), 0u);

    // The write now succeeds, but the answer has only 2 of the 4 bytes asked for. The result is
    // UNKNOWN, and n reports the 2 bytes that were read.
    script().input = Pattern(2);
    EXPECT_EQ(device.executeGather(&range, in.data(), 1, 4, n, true), Res::UNKNOWN) << "answer ends early";
    EXPECT_EQ(n, 2u);
}

TEST_F(DeviceTest, EndpointZeroRequests) {
    info.writeCommandTimeout = 0;  // automatic time-outs do not apply here
    Open();
    PortOutcome answer = Out(PortRes::SUCCESS);
    answer.data = {'W', 'A', 'K', 'E'};
    // The first request times out and is retried. The second puts 4 bytes into the 8-byte buffer,
    // so n is 4 and the final report is 4 out of 8. The request fields and the 1000 ms time-out
    // reach the port unchanged.
    script().ep0 = {Out(PortRes::TIMEOUT, 0), answer};
    Bytes buf(8);
    unsigned n = 0;
    ASSERT_EQ(device.requestOnEndPointZero(0xc1, 0x22, 0x3344, 0x5566, buf.data(), 8, n, 1000, true),
              Res::SUCCESS);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(std::memcmp(buf.data(), "WAKE", 4), 0);
    const auto calls = script().only(PortCall::Ep0);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].requestType, 0xc1);
    EXPECT_EQ(calls[1].request, 0x22);
    EXPECT_EQ(calls[1].value, 0x3344);
    EXPECT_EQ(calls[1].index, 0x5566);
    EXPECT_EQ(calls[1].size, 8u);
    EXPECT_EQ(calls[1].timeoutMs, 1000u);
    EXPECT_EQ(callback.steps.back().done, 4u);
    EXPECT_EQ(callback.steps.back().total, 8u);

    // Without the retry flag, a time-out ends after one call, and NOT_SUPPORTED is never retried.
    // That adds 1 + 1 calls to the earlier 2, for 4 in all.
    script().ep0 = {Out(PortRes::TIMEOUT, 0)};
    EXPECT_EQ(device.requestOnEndPointZero(0xc1, 1, 0, 0, buf.data(), 8, n, 10, false), Res::TIMEOUT);
    script().ep0 = {Out(PortRes::NOT_SUPPORTED, 0)};
    EXPECT_EQ(device.requestOnEndPointZero(0xc1, 1, 0, 0, buf.data(), 8, n, 10, true), Res::NOT_SUPPORTED);
    EXPECT_EQ(script().count(PortCall::Ep0), 4u);
}

TEST_F(DeviceTest, CallbackHandling) {
    Open();
    unsigned n = 0;
    // No callback at all: transfers run.
    device.setCallback(nullptr);
    EXPECT_EQ(device.getCallback(), nullptr);
    EXPECT_EQ(Write(Pattern(10), n), Res::SUCCESS);

    // The empty callback changes nothing; one derived from it that says no is still asked.
    SEmptyDeviceCallback empty;
    // setCallback returns the callback it replaces, here the null set just above.
    EXPECT_EQ(device.setCallback(&empty), nullptr);
    EXPECT_EQ(Write(Pattern(10), n), Res::SUCCESS);
    struct Refusing : SEmptyDeviceCallback {
        bool operator()(PortRes::E, unsigned, unsigned, unsigned, unsigned) override { return false; }
    } refusing;
    EXPECT_EQ(device.setCallback(&refusing), &empty);
    EXPECT_EQ(Write(Pattern(10), n), Res::CANCEL);
    EXPECT_EQ(device.getCallback(), &refusing);
}

TEST_F(DeviceTest, CallbackThatClosesTheDevice) {
    Open();
    // The callback closes the device at its first report, which comes before any port call. The
    // write then sees a closed device, returns MISUSE and never reaches the port.
    callback.onStep = [this] { device.close(); };
    unsigned n = 0;
    EXPECT_EQ(Write(Pattern(10), n), Res::MISUSE);
    Bytes in(4);
    EXPECT_EQ(device.read(in.data(), 4, n, true), Res::MISUSE);
    EXPECT_EQ(script().count(PortCall::Write), 0u);
}

TEST_F(DeviceTest, LocalAddressComesFromTheOpenPort) {
    script().hasLocalAddress = true;
    script().localText = "192.0.2.7";
    script().local4Valid = true;
    script().local4[0] = 192;
    script().local4[3] = 7;
    VFString text;
    SStaticBuffer<unsigned char, 4, 0> four;
    SStaticBuffer<unsigned char, 16, 0> sixteen;
    // Before open there is no port to ask, so the query fails even though the script holds an
    // address.
    EXPECT_FALSE(device.getLocalIpAddress(text));
    Open();
    EXPECT_TRUE(device.getLocalIpAddress(text));
    EXPECT_STREQ(text.c_str(), "192.0.2.7");
    EXPECT_TRUE(device.getLocalIpAddress(four));
    EXPECT_EQ(four[0], 192);
    EXPECT_EQ(four[3], 7);
    // Only the text and 4-byte forms of the address are available here, so the 16-byte buffer is
    // refused.
    EXPECT_FALSE(device.getLocalIpAddress(sixteen));
    EXPECT_TRUE(device.resetReadBuffer());
}

}  // namespace
