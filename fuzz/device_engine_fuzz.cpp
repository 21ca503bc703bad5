// Drives the device I/O engine over a scripted port whose answers come from the input, and checks
// what must hold whatever a port answers: no call above the portion size, bytes moved in order and
// never twice, bounded retries, progress that never goes back or past the total, no port call
// after a cancel, and the corrupted latch.
//
// Input: portion, retry byte, cancel step, then per operation {kind, size low, size high} until a
// kind byte 0xff; every byte pair after that is one port answer {result, count}. The device always
// has more to read than asked, so a count the port reports is backed by data unless it exceeds the
// call.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "FuzzCheck.h"
#include "support/ScriptedDevicePort.h"
#include "vf/Common/SDevice.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using vftest::PortCall;
using vftest::PortOutcome;

namespace {

struct Reader {
    const uint8_t* p;
    size_t n;
    bool empty() const { return n == 0; }
    uint8_t byte() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
};

struct Watcher : ISDeviceCallback {
    const vftest::PortScript* script = nullptr;
    int cancelAt = -1;
    int steps = 0;
    bool cancelled = false;
    size_t callsAtCancel = 0;
    bool haveLast = false;
    unsigned lastDone = 0;
    unsigned expectedTotal = 0;

    void begin(unsigned total) {
        haveLast = false;
        cancelled = false;
        expectedTotal = total;
    }
    bool operator()(SDevicePortRes::E, unsigned done, unsigned total, unsigned, unsigned) override {
        CHECK(total == expectedTotal);
        CHECK(done <= total);
        if (haveLast) CHECK(done >= lastDone);
        haveLast = true;
        lastDone = done;
        if (steps++ == cancelAt) {
            cancelled = true;
            callsAtCancel = script->calls.size();
            return false;
        }
        return true;
    }
};

std::vector<unsigned char> Pattern(size_t n, unsigned seed) {
    std::vector<unsigned char> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + seed * 13 + (i >> 8));
    return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in{data, size};
    vftest::ScriptedDeviceInfo info;
    vftest::PortScript& script = *info.script;
    info.dataPortionSize = 1 + in.byte() % 200;
    const uint8_t retryByte = in.byte();
    info.errorRetryCount = retryByte % 4;
    const bool retry = (retryByte & 0x10) != 0;
    info.errorRetryPause = 0;
    info.betweenWriteAndReadPause = 0;
    info.writeCommandTimeout = (retryByte & 0x20) ? 0 : 100;
    info.readCommandTimeout = (retryByte & 0x40) ? 0 : 100;
    Watcher watcher;
    watcher.script = &script;
    const uint8_t cancelByte = in.byte();
    watcher.cancelAt = cancelByte < 200 ? cancelByte : -1;

    struct Op {
        uint8_t kind;
        unsigned size;
    };
    std::vector<Op> ops;
    while (!in.empty() && ops.size() < 8) {
        const uint8_t kind = in.byte();
        if (kind == 0xff) break;
        const unsigned lo = in.byte(), hi = in.byte();
        ops.push_back(Op{static_cast<uint8_t>(kind % 6), (lo | (hi << 8)) % 2000});
    }
    while (!in.empty()) {
        PortOutcome o;
        const uint8_t r = in.byte();
        o.result = static_cast<SDevicePortRes::E>(r % 9);  // 8 is outside the enumeration
        const uint8_t c = in.byte();
        o.count = c >= 250 ? -1 : static_cast<int64_t>(c) * info.dataPortionSize / 200 + (c == 249);
        script.writes.push_back(o);
        script.reads.push_back(o);
        script.ep0.push_back(o);
    }

    SDevice device;
    device.setCallback(&watcher);
    if (device.open(info) != SDeviceRes::SUCCESS) return 0;

    for (const Op& op : ops) {
        const bool corrupted = device.isOpened() && script.portsDeleted != 0;
        const size_t callsBefore = script.calls.size();
        const size_t writtenBefore = script.written.size();
        const size_t inputBefore = script.inputPos;
        const std::vector<unsigned char> out = Pattern(op.size, op.kind);
        const std::vector<unsigned char> answer = Pattern(op.size + 256, op.kind + 100);
        script.input.insert(script.input.end(), answer.begin(), answer.end());
        std::vector<unsigned char> buf(op.size);
        unsigned n = 0;
        SDeviceRes::E res = SDeviceRes::SUCCESS;
        unsigned expectedRead = 0;  // bytes that must have arrived in buf
        const SConstByteRange halves[] = {
            {out.data(), static_cast<uint32_t>(op.size / 3)},
            {out.data() + op.size / 3, static_cast<uint32_t>(op.size - op.size / 3)}};
        switch (op.kind) {
            case 0:
            case 1:
                // The second kind writes to a port that gathers the ranges of a portion.
                script.gathers = op.kind == 1;
                watcher.begin(op.size);
                res = device.writeGather(halves, 2, n, retry);
                CHECK(n <= op.size);
                CHECK(script.written.size() - writtenBefore >= n);
                {
                    // What reached the device is the start of what was sent, each byte once.
                    const size_t moved = script.written.size() - writtenBefore;
                    CHECK(moved <= op.size);
                    if (moved != 0)
                        CHECK(std::memcmp(script.written.data() + writtenBefore, out.data(), moved) == 0);
                }
                if (res == SDeviceRes::SUCCESS) CHECK(n == op.size);
                break;
            case 2:
            case 3: {
                watcher.begin(op.size);
                const bool once = op.kind == 3;
                res = once ? device.readOnce(buf.data(), op.size, n, retry)
                           : device.read(buf.data(), op.size, n, retry);
                CHECK(n <= op.size);
                if (res == SDeviceRes::SUCCESS && !once) CHECK(n == op.size);
                expectedRead = n;
                break;
            }
            case 4: {
                const unsigned answerSize = op.size / 2;
                watcher.begin(op.size + answerSize);
                std::vector<unsigned char> ans(answerSize);
                res = device.executeGather(halves, ans.data(), 2, answerSize, n, retry);
                CHECK(n <= answerSize);
                if (res == SDeviceRes::SUCCESS) CHECK(n == answerSize);
                buf.assign(ans.begin(), ans.end());
                expectedRead = n;
                break;
            }
            default:
                watcher.begin(op.size & 0xffff);
                res = device.requestOnEndPointZero(0xc0, 1, 0, 0, buf.data(),
                                                   static_cast<unsigned short>(op.size), n, 100, retry);
                CHECK(n <= op.size);
                break;
        }
        // Reads deliver the device's bytes in order, none skipped or repeated.
        if (expectedRead != 0) {
            CHECK(script.inputPos - inputBefore >= expectedRead);
            CHECK(std::memcmp(buf.data(), script.input.data() + inputBefore, expectedRead) == 0);
        }
        if (watcher.cancelled) {
            CHECK(res == SDeviceRes::CANCEL);
            CHECK(script.calls.size() == watcher.callsAtCancel);
        }
        if (corrupted) {
            CHECK(res == SDeviceRes::IO_ERROR);
            CHECK(script.calls.size() == callsBefore);
        }
        // Every port call stays within a portion, and time-outs in a row stay within the retries.
        unsigned timeoutsInRow = 0;
        PortCall::Kind phase = PortCall::Open;
        for (size_t i = callsBefore; i < script.calls.size(); ++i) {
            const PortCall& c = script.calls[i];
            if (c.kind == PortCall::Write || c.kind == PortCall::Read) CHECK(c.size <= info.dataPortionSize);
            if (c.kind != PortCall::Write && c.kind != PortCall::Read && c.kind != PortCall::Ep0) continue;
            if (c.kind != phase) timeoutsInRow = 0;  // an exchange's read has retries of its own
            phase = c.kind;
            if (c.result == SDevicePortRes::TIMEOUT) {
                ++timeoutsInRow;
                CHECK(timeoutsInRow <= (retry ? info.errorRetryCount : 0) + 1);
            } else {
                timeoutsInRow = 0;
            }
        }
        if (res == SDeviceRes::CANCEL) watcher.cancelAt = -1;  // one cancel per run is enough
        // The input left unread by a failed read is dropped, so each operation starts afresh.
        script.input.resize(script.inputPos);
    }
    CHECK(device.close());
    CHECK(script.portsMade == script.portsDeleted);
    return 0;
}
