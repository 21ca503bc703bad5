// What the engine and the TCP port write to the real logger at trace level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ScriptedDevicePort.h"
#include "support/ScriptedTcpPeer.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"
#include "vf/Logger/SLogger.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using Logger::SLogger;

namespace {

class DeviceLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* dir = std::getenv("TMPDIR");
        m_path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/vf-device-log-XXXXXX";
        const int fd = mkstemp(&m_path[0]);
        ASSERT_GE(fd, 0);
        close(fd);
        Logger::SLoggerData data;
        data.properties[VFString("log4cplus.rootLogger")] = VFString("TRACE, FILE");
        data.properties[VFString("log4cplus.appender.FILE")] = VFString("log4cplus::FileAppender");
        data.properties[VFString("log4cplus.appender.FILE.File")] = VFString(m_path.c_str());
        data.properties[VFString("log4cplus.appender.FILE.layout")] = VFString("log4cplus::PatternLayout");
        data.properties[VFString("log4cplus.appender.FILE.layout.ConversionPattern")] = VFString("%c|%m%n");
        SLogger::Configure(data);
    }
    void TearDown() override {
        SLogger::Shutdown();
        unlink(m_path.c_str());
    }
    std::string Log() const {
        std::ifstream in(m_path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string m_path;
};

TEST_F(DeviceLogTest, EngineMessages) {
    vftest::ScriptedDeviceInfo info;
    info.errorRetryPause = 0;
    info.dataPortionSize = 8;
    info.script->writes = {{SDevicePortRes::TIMEOUT, 0, {}, 0},
                           {SDevicePortRes::SUCCESS, -1, {}, 0},
                           {SDevicePortRes::CORRUPTED, 0, {}, 0}};
    info.script->reads = {{SDevicePortRes::TIMEOUT, 0, {}, 0}, {SDevicePortRes::IO_ERROR, 0, {}, 0}};
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    device.setWriteCommandTimeout(7);
    device.setDataPortionSize(0);
    unsigned char buf[12] = {};
    unsigned n = 0;
    EXPECT_EQ(device.read(buf, 3, n, true), SDeviceRes::IO_ERROR);
    const SConstByteRange ranges[] = {{buf, 2}, {buf, 12}};
    EXPECT_EQ(device.writeGather(ranges, 2, n, true), SDeviceRes::IO_ERROR);
    info.script->ep0 = {{SDevicePortRes::TIMEOUT, 0, {}, 0}};
    device.close();

    const std::string log = Log();
    const char* const expected[] = {
        "VF_CMN_DEVICE|Open parameters:\n  write timeout (ms): 5000\n  read timeout (ms): 5000\n"
        "  pause between write and read (ms): 0\n  whole timeout (ms): 60000\n  retry pause (ms): 0\n"
        "  retry count: 2\n  data portion size (b): 8\n",
        "VF_CMN_DEVICE|Write timeout change: 5000 -> 7\n",
        "VF_CMN_DEVICE|DEVICE READ: remaining size = 3\n",
        "VF_CMN_DEVICE|DEVICE READ: error: TIMEOUT\n",
        "VF_CMN_DEVICE|DEVICE READ: unrecoverable error: IO_ERROR\n",
        "VF_CMN_DEVICE|DEVICE WRITE: buffer = 0, remaining size = 2\n",
        "VF_CMN_DEVICE|DEVICE WRITE: error: TIMEOUT\n",
        "VF_CMN_DEVICE|DEVICE WRITE: buffer = 1, remaining size = 12\n",
        "VF_CMN_DEVICE|DEVICE WRITE: unrecoverable error: CORRUPTED\n",
    };
    for (const char* line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

TEST_F(DeviceLogTest, TcpPortMessages) {
    vftest::ScriptedTcpPeer peer;
    ASSERT_TRUE(peer.listening());
    peer.expect(3).send({'o', 'k'}).finish();
    peer.start();
    Net::STCPDeviceInfo info(peer.host(), peer.port());
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    const unsigned char cmd[] = {'a', 'b', 'c'};
    const SConstByteRange range{cmd, 3};
    unsigned char answer[2];
    unsigned n = 0;
    ASSERT_EQ(device.executeGather(&range, answer, 1, 2, n, true), SDeviceRes::SUCCESS);
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, answer, 2, n, 10, true), SDeviceRes::NOT_SUPPORTED);
    device.close();
    peer.join();

    Net::STCPDeviceInfo empty("", 1);
    SDevice other;
    EXPECT_EQ(other.open(empty), SDeviceRes::MISUSE);

    const std::string log = Log();
    const char* const expected[] = {
        "VF_CMN_NET|SUCCESS: STCPDevicePort::open\n",
        "VF_CMN_NET|STCPDevicePort::write buffer: ",
        "VF_CMN_NET|SUCCESS: STCPDevicePort::write\n",
        "VF_CMN_NET|STCPDevicePort::read buffer: ",
        "VF_CMN_NET|SUCCESS: STCPDevicePort::read\n",
        "VF_CMN_NET|NOT SUPPORTED: STCPDevicePort::requestOnEndpointZero\n",
        "VF_CMN_NET|SUCCESS: STCPDevicePort::close (already close)\n",
        "VF_CMN_NET|ERROR: STCPDevicePort::open (ip address wrong)\n",
        "VF_CMN_DEVICE|DEVICE EP0 request: unrecoverable error: NOT_SUPPORTED\n",
    };
    for (const char* line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

}  // namespace
