#pragma once
// What the scan protocol tests share: a simulated scanner served over TCP on a loopback address
// of the test's own (port 9400), the device opened on it with short time-outs, a cancel callback
// that counts and can refuse, and the protocol's log lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/ScannerTcpServer.h"
#include "support/TraceLogFile.h"
#include "vf/Common/ISCallback.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"
#include "vf/VSIPSDK/Inner/VSIPProtocol.h"

namespace vftest {

// Goes on until its refuseAt-th call (1-based; 0: never refuses), remembering what it was asked.
class CountingCallback : public VelmoraFramework::Common::ISCallback {
public:
    bool execute(const Parameters& p) override {
        const unsigned n = ++calls;
        lastTimeout = p.timeout;
        return refuseAt == 0 || n < refuseAt;
    }
    std::atomic<unsigned> calls{0};
    unsigned refuseAt = 0;
    uint64_t lastTimeout = 0;
};

inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A scanner over TCP and the protocol talking to it.
class ScanOverTcp : public ::testing::Test {
protected:
    void SetUp() override {
        server.reset(new ScannerTcpServer(scanner));
        ASSERT_TRUE(server->listening()) << "no loopback address with port 9400 free";
        ASSERT_EQ(server->port(), 9400);
        openDevice();
        protocol.reset(new VelmoraFramework::VSIPSDK::Inner::VSIPProtocol(device, callback));
        protocol->cmdWaitTimeout = 2000;
        protocol->cmdRetryDelay = 5;
        protocol->readCmdWaitTimeout = 2000;
        protocol->readCmdRetryDelay = 5;
    }

    // readTimeout: long enough for a loaded sanitizer run, short enough for the tests of a scanner
    // that never answers.
    void openDevice(uint32_t readTimeout = 1000) {
        VelmoraFramework::Common::Net::STCPDeviceInfo info(server->address().c_str(), server->port());
        info.connectTimeout = 2000;
        info.readCommandTimeout = readTimeout;
        info.writeCommandTimeout = 1000;
        info.wholeTimeout = 5000;
        info.errorRetryCount = 0;
        info.errorRetryPause = 0;
        ASSERT_EQ(device.open(info), VelmoraFramework::Common::SDeviceRes::SUCCESS);
    }

    // Lines of the scan protocol's category, without the category.
    std::vector<std::string> logged() const {
        std::vector<std::string> out;
        for (const std::string& line : Lines(log.text())) {
            const std::string prefix = "VF_VSIP_SDK|";
            if (line.compare(0, prefix.size(), prefix) != 0) continue;
            const size_t bar = line.find('|', prefix.size());
            out.push_back(line.substr(bar + 1));
        }
        return out;
    }
    bool wasLogged(const std::string& message) const {
        const std::vector<std::string> lines = logged();
        return std::find(lines.begin(), lines.end(), message) != lines.end();
    }
    std::string logText() const {
        std::string all;
        for (const std::string& line : logged()) all += line + "\n";
        return all;
    }

    TraceLogFile log;
    ScannerSimulator scanner;
    std::unique_ptr<ScannerTcpServer> server;
    VelmoraFramework::Common::SDevice device;
    CountingCallback callback;
    std::unique_ptr<VelmoraFramework::VSIPSDK::Inner::VSIPProtocol> protocol;
};

inline Bytes Basic(uint8_t opcode) { return Bytes{0x1B, 0xA8, opcode, 0x00}; }
inline Bytes Extended(uint8_t opcode) {
    Bytes b(255, 0);
    b[0] = 0x1B;
    b[1] = 0xA8;
    b[2] = opcode;
    b[3] = 0xFB;
    return b;
}

}  // namespace vftest
