#pragma once
// The simulated scanner as the function behind a printer emulated by umockdev: bulk OUT bytes go
// to the simulator and its replies come back on bulk IN; vendor requests on endpoint zero are
// answered by it too.

#include <chrono>
#include <thread>
#include <vector>

#include "support/scanner/ScannerSimulator.h"
#include "umockdev_printer.h"

namespace vftest {

class UsbScannerFunction : public EmulatedFunction {
public:
    explicit UsbScannerFunction(ScannerSimulator& scanner) : m_scanner(scanner) {}

    bool bulkOut(const uint8_t* data, size_t size, std::vector<uint8_t>& in) override {
        for (const SimulatorReply& reply : m_scanner.bulkOut(data, size)) {
            if (reply.disconnect) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(reply.delayMs));
            if (reply.answered) in.insert(in.end(), reply.bytes.begin(), reply.bytes.end());
        }
        return true;
    }

    Control vendorRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint16_t length,
                          std::vector<uint8_t>& answer) override {
        const SimulatorReply reply = m_scanner.control(requestType, request, value, index, length);
        if (!reply.answered) return Stalled;
        // A late answer outlasts the host's time-out: it never comes.
        if (reply.delayMs != 0) return Unanswered;
        answer = reply.bytes;
        return Answered;
    }

private:
    ScannerSimulator& m_scanner;
};

}  // namespace vftest
