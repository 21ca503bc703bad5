// What the engine and the TCP port write to the real logger at trace level.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/ScriptedDevicePort.h"
#include "support/ScriptedTcpPeer.h"
#include "support/TraceLogFile.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"
#include "vf/Logger/SLogger.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using Logger::SLogger;

namespace {

// The pattern "%p|%c|%m%n" makes each log line read level|category|message and end in a newline.
// The expected strings below are written in that form, for example "TRACE|VF_CMN_DEVICE|...".
class DeviceLogTest : public ::testing::Test {
protected:
    std::string Log() const { return m_log.text(); }

    vftest::TraceLogFile m_log{"%p|%c|%m%n"};
};

TEST_F(DeviceLogTest, EngineMessages) {
    vftest::ScriptedDeviceInfo info;
    // With a retry pause of 0 and a portion of 8, the open block reads "retry pause (ms): 0" and
    // "data portion size (b): 8", and these later become the old values in the change lines.
    info.errorRetryPause = 0;
    info.dataPortionSize = 8;
    // The first write call times out having moved nothing, and the retry succeeds. The third write
    // call fails with CORRUPTED, which is not retried. Reads time out once and then fail with
    // IO_ERROR.
    info.script->writes = {{SDevicePortRes::TIMEOUT, 0, {}, 0},
                           {SDevicePortRes::SUCCESS, -1, {}, 0},
                           {SDevicePortRes::CORRUPTED, 0, {}, 0}};
    info.script->reads = {{SDevicePortRes::TIMEOUT, 0, {}, 0}, {SDevicePortRes::IO_ERROR, 0, {}, 0}};
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    device.setWriteCommandTimeout(7);
    // A portion size of 0 is refused, so no change line is written for it. The only portion change
    // in the log is the later "8 -> 28".
    device.setDataPortionSize(0);
    unsigned char buf[12] = {};
    unsigned n = 0;
    EXPECT_EQ(device.read(buf, 3, n, true), SDeviceRes::IO_ERROR);
    // Both ranges point into the same buffer. Range 0 (2 bytes) logs a time-out and then succeeds.
    // Range 1 (12 bytes) hits the scripted CORRUPTED, which gives the "buffer = 1, remaining size
    // = 12" and "unrecoverable error: CORRUPTED" lines.
    const SConstByteRange ranges[] = {{buf, 2}, {buf, 12}};
    EXPECT_EQ(device.writeGather(ranges, 2, n, true), SDeviceRes::IO_ERROR);
    device.close();

    // A port that moves nothing, endpoint-zero failures, and every setter.
    info.script->writes = {{SDevicePortRes::SUCCESS, 0, {}, 0}};
    info.script->ep0 = {{SDevicePortRes::TIMEOUT, 0, {}, 0}, {SDevicePortRes::IO_ERROR, 0, {}, 0}};
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    EXPECT_EQ(device.writeGather(ranges, 1, n, true), SDeviceRes::UNKNOWN);
    EXPECT_EQ(device.read(buf, 4, n, true), SDeviceRes::UNKNOWN);  // the device has nothing to give
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, buf, 4, n, 10, true), SDeviceRes::IO_ERROR);
    // Each setter logs "old -> new". The old values come from info through the second open, for
    // example 5000 for the read time-out. The pause and retry-pause setters share a value with
    // their alias setters, so "22 -> 23" and "25 -> 26" follow on from the line before.
    device.setReadCommandTimeout(21);
    device.setBetweenWriteAndReadPause(22);
    device.setBetweenWriteAndReadTimeout(23);
    device.setWholeTimeout(24);
    device.setErrorRetryPause(25);
    device.setErrorRetryTimeout(26);
    device.setErrorRetryCount(27);
    device.setDataPortionSize(28);
    device.close();

    const std::string log = Log();
    const char* const expected[] = {
        "TRACE|VF_CMN_DEVICE|Open parameters:\n  write timeout (ms): 5000\n  read timeout (ms): 5000\n"
        "  pause between write and read (ms): 0\n  whole timeout (ms): 60000\n  retry pause (ms): 0\n"
        "  retry count: 2\n  data portion size (b): 8\n",
        "TRACE|VF_CMN_DEVICE|Write timeout change: 5000 -> 7\n",
        "TRACE|VF_CMN_DEVICE|DEVICE READ: remaining size = 3\n",
        "TRACE|VF_CMN_DEVICE|DEVICE READ: error: TIMEOUT\n",
        "TRACE|VF_CMN_DEVICE|DEVICE READ: unrecoverable error: IO_ERROR\n",
        "TRACE|VF_CMN_DEVICE|DEVICE WRITE: buffer = 0, remaining size = 2\n",
        "TRACE|VF_CMN_DEVICE|DEVICE WRITE: error: TIMEOUT\n",
        "TRACE|VF_CMN_DEVICE|DEVICE WRITE: buffer = 1, remaining size = 12\n",
        "TRACE|VF_CMN_DEVICE|DEVICE WRITE: unrecoverable error: CORRUPTED\n",
        "TRACE|VF_CMN_DEVICE|DEVICE WRITE: port didn't process data, unexpected behavior\n",
        "TRACE|VF_CMN_DEVICE|DEVICE READ: port returned EOF, unexpected behavior\n",
        "TRACE|VF_CMN_DEVICE|DEVICE EP0 request: error: TIMEOUT\n",
        "TRACE|VF_CMN_DEVICE|DEVICE EP0 request: unrecoverable error: IO_ERROR\n",
        "TRACE|VF_CMN_DEVICE|Read timeout change: 5000 -> 21\n",
        "TRACE|VF_CMN_DEVICE|Write/read pause change: 0 -> 22\n",
        "TRACE|VF_CMN_DEVICE|Write/read pause change: 22 -> 23\n",
        "TRACE|VF_CMN_DEVICE|Whole timeout change: 60000 -> 24\n",
        "TRACE|VF_CMN_DEVICE|Retry pause change: 0 -> 25\n",
        "TRACE|VF_CMN_DEVICE|Retry pause change: 25 -> 26\n",
        "TRACE|VF_CMN_DEVICE|Retry count change: 2 -> 27\n",
        "TRACE|VF_CMN_DEVICE|Data portion size change: 8 -> 28\n",
    };
    // Each expected line only has to appear somewhere in the log, in any order. On a failure the
    // whole log is printed after the missing line.
    for (const char* line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

TEST_F(DeviceLogTest, TcpPortMessages) {
    vftest::ScriptedTcpPeer peer;
    ASSERT_TRUE(peer.listening());
    // The peer expects three bytes and answers with two. This matches the three-byte command and
    // the two-byte answer buffer passed to executeGather below.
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
    // The TCP port has no endpoint zero. Its NOT_SUPPORTED is passed through, and the engine logs
    // it as an unrecoverable error.
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, answer, 2, n, 10, true), SDeviceRes::NOT_SUPPORTED);
    device.close();
    peer.join();

    // An empty host fails the open with MISUSE and logs "(ip address wrong)". The port number
    // plays no part in this.
    Net::STCPDeviceInfo empty("", 1);
    SDevice other;
    EXPECT_EQ(other.open(empty), SDeviceRes::MISUSE);

    // ClosedPort gives an IPv4 port where nothing accepts connections, so connect fails. The open
    // returns ACCESS_ERROR and logs "(connect)".
    Net::STCPDeviceInfo refused("127.0.0.1",
                                vftest::ScriptedTcpPeer::ClosedPort(vftest::ScriptedTcpPeer::V4));
    EXPECT_EQ(other.open(refused), SDeviceRes::ACCESS_ERROR);

    // The port alone: opened twice, a read that times out, a write after the peer reset, and
    // transfers on the closed port.
    vftest::ScriptedTcpPeer resetting;
    ASSERT_TRUE(resetting.listening());
    // The peer waits 100 ms and then resets the connection. The 20 ms read below therefore times
    // out first, and the write after join sees the reset.
    resetting.pause(100).reset();
    resetting.start();
    Net::STCPDeviceInfo resettingInfo(resetting.host(), resetting.port());
    // The port is used directly, without SDevice. It is given back with releasePort at the end.
    ISDevicePort* port = resettingInfo.createPort();
    ASSERT_EQ(port->open(), SDevicePortRes::SUCCESS);
    // Opening a port that is already open succeeds and logs "(already open)".
    EXPECT_EQ(port->open(), SDevicePortRes::SUCCESS);
    EXPECT_EQ(port->read(answer, 2, n, 20), SDevicePortRes::TIMEOUT);
    resetting.join();
    EXPECT_NE(port->write(cmd, 3, n, 100), SDevicePortRes::SUCCESS);
    EXPECT_TRUE(port->close());
    // After close, both directions return MISUSE and log "(port isn't opened)".
    EXPECT_EQ(port->write(cmd, 3, n, 100), SDevicePortRes::MISUSE);
    EXPECT_EQ(port->read(answer, 2, n, 100), SDevicePortRes::MISUSE);
    port->releasePort();

    const std::string log = Log();
    const char* const expected[] = {
        "TRACE|VF_CMN_NET|SUCCESS: STCPDevicePort::open\n",
        "TRACE|VF_CMN_NET|STCPDevicePort::write buffer: ",
        "TRACE|VF_CMN_NET|SUCCESS: STCPDevicePort::write\n",
        "TRACE|VF_CMN_NET|STCPDevicePort::read buffer: ",
        "TRACE|VF_CMN_NET|SUCCESS: STCPDevicePort::read\n",
        "TRACE|VF_CMN_NET|NOT SUPPORTED: STCPDevicePort::requestOnEndpointZero\n",
        "TRACE|VF_CMN_NET|SUCCESS: STCPDevicePort::close (already close)\n",
        "TRACE|VF_CMN_NET|ERROR: STCPDevicePort::open (ip address wrong)\n",
        "TRACE|VF_CMN_NET|ERROR: STCPDevicePort::open (connect)\n",
        "TRACE|VF_CMN_NET|SUCCESS: STCPDevicePort::open (already open)\n",
        "TRACE|VF_CMN_NET|ERROR: STCPDevicePort::read\n",
        "TRACE|VF_CMN_NET|ERROR: STCPDevicePort::write\n",
        "TRACE|VF_CMN_NET|ERROR: STCPDevicePort::write (port isn't opened)\n",
        "TRACE|VF_CMN_NET|ERROR: STCPDevicePort::read (port isn't opened)\n",
        "TRACE|VF_CMN_DEVICE|DEVICE EP0 request: unrecoverable error: NOT_SUPPORTED\n",
    };
    for (const char* line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin:\n" << log;
}

}  // namespace
