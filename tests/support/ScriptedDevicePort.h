#pragma once
// A device port whose answers come from a script, for testing code above the port interface
// (the device I/O engine and whatever talks through it) without a device.
//
// The script is the device: a queue of outcomes per kind of call (result, byte count, data,
// delay), the bytes it has to give to reads, the bytes it took from writes, and a record of
// every call (kind, size, time-out, when). A description shares its script with its copies and
// with the ports it makes, so a test keeps a handle on the device while the engine owns the port.
//
//   auto info = vftest::ScriptedDeviceInfo();
//   info.script->writes.push_back({SDevicePortRes::TIMEOUT, 100});   // times out after 100 bytes
//   info.script->input = bytes;                                     // what reads deliver
//   device.open(info); ...; info.script->sizes(vftest::PortCall::Write)

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include "vf/Common/ISDeviceInfo.h"
#include "vf/Common/ISDevicePort.h"

namespace vftest {

using VelmoraFramework::VFString;
using VelmoraFramework::Common::SDevicePortRes;

struct PortOutcome {
    SDevicePortRes::E result = SDevicePortRes::SUCCESS;
    // Bytes reported as moved; -1 means all that was asked (for reads: at most what the device
    // has). A count above the size asked is reported as it is, to play a faulty port.
    int64_t count = -1;
    // Reads: the bytes delivered, in place of the next input bytes. Endpoint zero: the answer.
    std::vector<unsigned char> data;
    unsigned int delayMs = 0;  // how long the call takes before it answers
};

struct PortCall {
    enum Kind { Open, Write, Read, Ep0, Close, Release };
    Kind kind;
    unsigned int size;       // bytes asked (endpoint zero: length; gathered write: all pieces)
    unsigned int timeoutMs;  // the time-out the caller gave
    std::chrono::steady_clock::time_point at;
    unsigned char requestType, request;
    unsigned short value, index;
    SDevicePortRes::E result;  // what the call answered
    unsigned int moved;        // and the count it reported
    unsigned int pieces;       // gathered write: the pieces handed over at once
};

class PortScript {
public:
    // Consumed front first; an empty queue gives the default: SUCCESS with everything asked.
    std::deque<PortOutcome> writes, reads, ep0;
    SDevicePortRes::E openResult = SDevicePortRes::SUCCESS;
    bool makesPorts = true;
    // A port that sends gathered pieces at once (as the TCP port does); otherwise the engine
    // writes one range at a time, as to every port that cannot gather.
    bool gathers = false;

    std::vector<unsigned char> input;  // what reads deliver, in order
    size_t inputPos = 0;
    std::vector<unsigned char> written;  // what writes took, in order

    std::vector<PortCall> calls;
    int portsMade = 0;
    int portsDeleted = 0;  // through the description's deletePort

    bool hasLocalAddress = false;
    VFString localText;
    unsigned char local4[4] = {};
    bool local4Valid = false;
    unsigned char local16[16] = {};
    bool local16Valid = false;

    size_t count(PortCall::Kind kind) const {
        return static_cast<size_t>(
            std::count_if(calls.begin(), calls.end(), [kind](const PortCall& c) { return c.kind == kind; }));
    }
    std::vector<unsigned int> sizes(PortCall::Kind kind) const {
        std::vector<unsigned int> out;
        for (const PortCall& c : calls)
            if (c.kind == kind) out.push_back(c.size);
        return out;
    }
    std::vector<unsigned int> timeouts(PortCall::Kind kind) const {
        std::vector<unsigned int> out;
        for (const PortCall& c : calls)
            if (c.kind == kind) out.push_back(c.timeoutMs);
        return out;
    }
    std::vector<PortCall> only(PortCall::Kind kind) const {
        std::vector<PortCall> out;
        for (const PortCall& c : calls)
            if (c.kind == kind) out.push_back(c);
        return out;
    }

    PortCall& record(PortCall::Kind kind, unsigned int size = 0, unsigned int timeoutMs = 0) {
        calls.push_back(PortCall{kind, size, timeoutMs, std::chrono::steady_clock::now(), 0, 0, 0, 0,
                                 SDevicePortRes::SUCCESS, 0, 1});
        return calls.back();
    }

    SDevicePortRes::E answer(size_t at, SDevicePortRes::E result, unsigned int moved) {
        calls[at].result = result;
        calls[at].moved = moved;
        return result;
    }

    static PortOutcome Next(std::deque<PortOutcome>& queue) {
        if (queue.empty()) return PortOutcome();
        PortOutcome o = std::move(queue.front());
        queue.pop_front();
        if (o.delayMs != 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.delayMs));
        return o;
    }
};

class ScriptedDeviceInfo : public VelmoraFramework::Common::ISDeviceInfo {
public:
    explicit ScriptedDeviceInfo(std::shared_ptr<PortScript> s = std::make_shared<PortScript>())
        : script(std::move(s)) {}
    ScriptedDeviceInfo(const ScriptedDeviceInfo&) = default;
    ScriptedDeviceInfo& operator=(const ScriptedDeviceInfo&) = default;

    VelmoraFramework::Common::ISDevicePort* createPort() const override;
    void deletePort(VelmoraFramework::Common::ISDevicePort* port) const override {
        if (port == nullptr) return;
        ++script->portsDeleted;
        delete port;
    }
    VelmoraFramework::Common::ISDeviceInfo* clone() const override { return new ScriptedDeviceInfo(*this); }

    std::shared_ptr<PortScript> script;
};

class ScriptedDevicePort : public VelmoraFramework::Common::ISDevicePort {
public:
    explicit ScriptedDevicePort(const ScriptedDeviceInfo& info) : m_info(info) {}

    bool releasePort() override {
        m_info.script->record(PortCall::Release);
        const bool result = close();
        // Deletes this port: nothing of it is touched afterwards.
        const ScriptedDeviceInfo& info = m_info;
        info.deletePort(this);
        return result;
    }

    SDevicePortRes::E open() override {
        PortScript& s = *m_info.script;
        s.record(PortCall::Open);
        if (m_open) return SDevicePortRes::SUCCESS;
        if (s.openResult == SDevicePortRes::SUCCESS) m_open = true;
        return s.openResult;
    }
    bool isOpened() const override { return m_open; }

    SDevicePortRes::E write(const void* data, unsigned int size, unsigned int& written,
                            unsigned int timeoutMs) override {
        const VelmoraFramework::SConstByteRange piece = {data, size};
        return take(&piece, 1, written, timeoutMs);
    }

    bool gathersWrites() const override { return m_info.script->gathers; }
    SDevicePortRes::E writeGather(const VelmoraFramework::SConstByteRange* pieces, unsigned int count,
                                  unsigned int& written, unsigned int timeoutMs) override {
        return take(pieces, count, written, timeoutMs);
    }

    SDevicePortRes::E read(void* data, unsigned int size, unsigned int& read,
                           unsigned int timeoutMs) override {
        PortScript& s = *m_info.script;
        const size_t at = s.calls.size();
        s.record(PortCall::Read, size, timeoutMs);
        read = 0;
        if (!m_open) return s.answer(at, SDevicePortRes::MISUSE, 0);
        const PortOutcome o = PortScript::Next(s.reads);
        const bool fromInput = o.data.empty();
        const size_t available = fromInput ? s.input.size() - s.inputPos : o.data.size();
        const uint64_t n = o.count < 0 ? std::min<uint64_t>(size, available) : static_cast<uint64_t>(o.count);
        const size_t copied = static_cast<size_t>(std::min<uint64_t>(std::min<uint64_t>(n, size), available));
        const unsigned char* src = fromInput ? s.input.data() + s.inputPos : o.data.data();
        if (copied != 0) std::memcpy(data, src, copied);
        if (fromInput) s.inputPos += copied;
        read = static_cast<unsigned int>(n);
        return s.answer(at, o.result, read);
    }

    bool resetReadBuffer() override { return true; }

    SDevicePortRes::E requestOnEndpointZero(unsigned char requestType, unsigned char request,
                                            unsigned short value, unsigned short index, void* data,
                                            unsigned short length, unsigned int& transferred,
                                            unsigned int timeoutMs) override {
        PortScript& s = *m_info.script;
        const size_t at = s.calls.size();
        PortCall& call = s.record(PortCall::Ep0, length, timeoutMs);
        call.requestType = requestType;
        call.request = request;
        call.value = value;
        call.index = index;
        transferred = 0;
        if (!m_open) return s.answer(at, SDevicePortRes::MISUSE, 0);
        const PortOutcome o = PortScript::Next(s.ep0);
        const size_t copied = std::min<size_t>(o.data.size(), length);
        if (copied != 0 && data != nullptr) std::memcpy(data, o.data.data(), copied);
        transferred = o.count < 0 ? static_cast<unsigned int>(o.data.empty() ? length : copied)
                                  : static_cast<unsigned int>(o.count);
        return s.answer(at, o.result, transferred);
    }

    bool close() override {
        m_info.script->record(PortCall::Close);
        m_open = false;
        return true;
    }

    bool getLocalIpAddress(VFString& address) const override {
        if (!m_open || !m_info.script->hasLocalAddress) return false;
        address = m_info.script->localText;
        return true;
    }
    bool getLocalIpAddress(
        VelmoraFramework::Common::SStaticBuffer<unsigned char, 4, 0>& address) const override {
        if (!m_open || !m_info.script->local4Valid) return false;
        std::memcpy(address.data(), m_info.script->local4, 4);
        return true;
    }
    bool getLocalIpAddress(
        VelmoraFramework::Common::SStaticBuffer<unsigned char, 16, 0>& address) const override {
        if (!m_open || !m_info.script->local16Valid) return false;
        std::memcpy(address.data(), m_info.script->local16, 16);
        return true;
    }

private:
    SDevicePortRes::E take(const VelmoraFramework::SConstByteRange* pieces, unsigned int count,
                           unsigned int& written, unsigned int timeoutMs) {
        PortScript& s = *m_info.script;
        uint64_t size = 0;
        for (unsigned int i = 0; i < count; ++i) size += pieces[i].size;
        const size_t at = s.calls.size();
        s.record(PortCall::Write, static_cast<unsigned int>(size), timeoutMs).pieces = count;
        written = 0;
        if (!m_open) return s.answer(at, SDevicePortRes::MISUSE, 0);
        const PortOutcome o = PortScript::Next(s.writes);
        const uint64_t n = o.count < 0 ? size : static_cast<uint64_t>(o.count);
        uint64_t left = std::min<uint64_t>(n, size);
        for (unsigned int i = 0; i < count && left != 0; ++i) {
            const size_t part = static_cast<size_t>(std::min<uint64_t>(left, pieces[i].size));
            const unsigned char* bytes = static_cast<const unsigned char*>(pieces[i].data);
            s.written.insert(s.written.end(), bytes, bytes + part);
            left -= part;
        }
        written = static_cast<unsigned int>(n);
        return s.answer(at, o.result, written);
    }

    ScriptedDeviceInfo m_info;
    bool m_open = false;
};

inline VelmoraFramework::Common::ISDevicePort* ScriptedDeviceInfo::createPort() const {
    if (!script->makesPorts) return nullptr;
    ++script->portsMade;
    return new ScriptedDevicePort(*this);
}

}  // namespace vftest
