/*
 * Connects an in-process device port to a ScannerSimulator so that code written against the port
 * interface runs without hardware. SimulatedScannerInfo holds the scanner and makes ports, each
 * copying the info and so talking to the same scanner. A bulk write hands bytes to the scanner and
 * queues its replies as timed chunks; a read waits for the first due chunk or the deadline and
 * drains what is ready. Endpoint-zero requests go straight to the scanner, with the reply delay
 * slept in the calling thread.
 */
#pragma once
// A simulated scanner behind an in-process device port that behaves like the USB side: bulk
// writes and reads plus endpoint-zero requests, answers that come late or never, and a scanner
// that drops off the bus. For tests and fuzzing of code above the device I/O engine without a
// socket or umockdev; a description shares its scanner with the ports it makes.
//
//   vftest::ScannerSimulator scanner;
//   vftest::SimulatedScannerInfo info(scanner);
//   Common::SDevice device;  device.open(info);

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <thread>

#include "ScannerSimulator.h"
#include "vf/Common/ISDeviceInfo.h"
#include "vf/Common/ISDevicePort.h"

namespace vftest {

// Copies share the scanner pointer and do not own it, so the simulator must outlive every info and
// port made from it.
class SimulatedScannerInfo : public VelmoraFramework::Common::ISDeviceInfo {
public:
    explicit SimulatedScannerInfo(ScannerSimulator& simulator) : scanner(&simulator) {}
    SimulatedScannerInfo(const SimulatedScannerInfo&) = default;
    SimulatedScannerInfo& operator=(const SimulatedScannerInfo&) = default;

    VelmoraFramework::Common::ISDevicePort* createPort() const override;
    void deletePort(VelmoraFramework::Common::ISDevicePort* port) const override { delete port; }
    VelmoraFramework::Common::ISDeviceInfo* clone() const override { return new SimulatedScannerInfo(*this); }

    ScannerSimulator* scanner;
};

class SimulatedScannerPort : public VelmoraFramework::Common::ISDevicePort {
public:
    typedef VelmoraFramework::Common::SDevicePortRes SDevicePortRes;
    typedef std::chrono::steady_clock Clock;

    explicit SimulatedScannerPort(const SimulatedScannerInfo& info) : m_info(info) {}

    // The info is copied first because deletePort destroys this object, m_info included.
    bool releasePort() override {
        const bool result = close();
        const SimulatedScannerInfo info = m_info;
        info.deletePort(this);
        return result;
    }

    SDevicePortRes::E open() override {
        // The scanner is told only on a closed-to-open change, so a second open without close is
        // not a new connection, while reopening after close is.
        if (!m_open) m_info.scanner->connectionStarted();
        m_open = true;
        return SDevicePortRes::SUCCESS;
    }
    bool isOpened() const override { return m_open; }

    SDevicePortRes::E write(const void* data, unsigned int size, unsigned int& written, unsigned int) override {
        written = 0;
        if (!m_open) return SDevicePortRes::MISUSE;
        if (m_gone) return SDevicePortRes::CORRUPTED;
        written = size;
        // Each reply is timed from the moment of the write: delayMs 50 makes it readable 50 ms
        // from now. A disconnect reply ends the loop, so replies after it are never queued, and it
        // is only recorded as a time here; read turns it into m_gone once that time has passed.
        for (SimulatorReply& reply : m_info.scanner->bulkOut(static_cast<const uint8_t*>(data), size)) {
            const Clock::time_point at = Clock::now() + std::chrono::milliseconds(reply.delayMs);
            if (reply.disconnect) {
                m_goneAt = at;
                m_goneLater = true;
                break;
            }
            if (reply.answered && !reply.bytes.empty()) m_input.push_back(Chunk{std::move(reply.bytes), 0, at});
        }
        return SDevicePortRes::SUCCESS;
    }

    // What is there within the time-out; a device that dropped off the bus fails the transfer.
    SDevicePortRes::E read(void* data, unsigned int size, unsigned int& read, unsigned int timeoutMs) override {
        read = 0;
        if (!m_open) return SDevicePortRes::MISUSE;
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // Each pass rechecks the disconnect time, returns once the front chunk is due, and
        // otherwise sleeps until the earliest of deadline, front chunk and disconnect. Readiness
        // is tested before the deadline, so a chunk due exactly then is still delivered.
        for (;;) {
            if (m_goneLater && Clock::now() >= m_goneAt) m_gone = true;
            if (m_gone) return SDevicePortRes::CORRUPTED;
            if (!m_input.empty() && m_input.front().at <= Clock::now()) break;
            Clock::time_point next = deadline;
            if (!m_input.empty()) next = std::min(next, m_input.front().at);
            if (m_goneLater) next = std::min(next, m_goneAt);
            if (Clock::now() >= deadline) return SDevicePortRes::TIMEOUT;
            std::this_thread::sleep_until(next);
        }
        unsigned char* out = static_cast<unsigned char*>(data);
        // Copies across due chunks until the buffer is full; a partly read chunk keeps its offset.
        // Example: due chunks of 10 and 6 bytes with size 12 give all 10 of the first, which is
        // popped, and 2 of the second, whose position becomes 2.
        while (read < size && !m_input.empty() && m_input.front().at <= Clock::now()) {
            Chunk& c = m_input.front();
            const size_t n = std::min<size_t>(size - read, c.bytes.size() - c.position);
            std::memcpy(out + read, c.bytes.data() + c.position, n);
            read += static_cast<unsigned int>(n);
            c.position += n;
            if (c.position == c.bytes.size()) m_input.pop_front();
        }
        return SDevicePortRes::SUCCESS;
    }

    // Drops queued replies, including ones not yet due, but leaves a pending disconnect.
    bool resetReadBuffer() override {
        m_input.clear();
        return true;
    }

    SDevicePortRes::E requestOnEndpointZero(unsigned char requestType, unsigned char request, unsigned short value,
                                            unsigned short index, void* data, unsigned short length,
                                            unsigned int& transferred, unsigned int timeoutMs) override {
        transferred = 0;
        if (!m_open || (data == nullptr && length != 0)) return SDevicePortRes::MISUSE;
        if (m_gone) return SDevicePortRes::CORRUPTED;
        const SimulatorReply reply = m_info.scanner->control(requestType, request, value, index, length);
        if (reply.disconnect) {
            m_gone = true;
            return SDevicePortRes::CORRUPTED;
        }
        if (!reply.answered) {
            // A request the device does not take stalls the pipe, as a real port reports it.
            return SDevicePortRes::CORRUPTED;
        }
        // A reply later than the time-out costs the whole time-out: delay 300 with timeout 200
        // sleeps 200 ms and returns TIMEOUT. Otherwise the delay is slept in full and the answer
        // cut to length.
        if (reply.delayMs > timeoutMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(timeoutMs));
            return SDevicePortRes::TIMEOUT;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
        const size_t n = std::min<size_t>(reply.bytes.size(), length);
        if (n != 0) std::memcpy(data, reply.bytes.data(), n);
        transferred = static_cast<unsigned int>(n);
        return SDevicePortRes::SUCCESS;
    }

    // m_gone survives close, so a port whose device dropped off still fails transfers after
    // reopening.
    bool close() override {
        m_open = false;
        m_input.clear();
        return true;
    }

    bool getLocalIpAddress(VelmoraFramework::VFString&) const override { return false; }
    bool getLocalIpAddress(VelmoraFramework::Common::SStaticBuffer<unsigned char, 4, 0>&) const override {
        return false;
    }
    bool getLocalIpAddress(VelmoraFramework::Common::SStaticBuffer<unsigned char, 16, 0>&) const override {
        return false;
    }

private:
    // position is the offset of the next unread byte; at is when the chunk becomes readable.
    struct Chunk {
        Bytes bytes;
        size_t position;
        Clock::time_point at;
    };

    SimulatedScannerInfo m_info;
    bool m_open = false;
    bool m_gone = false;
    bool m_goneLater = false;
    Clock::time_point m_goneAt;
    std::deque<Chunk> m_input;
};

// Defined here because SimulatedScannerPort must be a complete type where it is constructed.
inline VelmoraFramework::Common::ISDevicePort* SimulatedScannerInfo::createPort() const {
    return new SimulatedScannerPort(*this);
}

}  // namespace vftest
