// The TCP device description and port against a scripted peer on loopback, alone and under the
// device I/O engine.
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <vector>

#include "support/Bytes.h"
#include "support/Descriptors.h"
#include "support/ScriptedTcpPeer.h"
#include "vf/Common/Net/SNetDevicePortUtils.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/Net/STCPDevicePort.h"
#include "vf/Common/SDevice.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using Net::STCPDeviceInfo;
using Res = SDeviceRes;
using PortRes = SDevicePortRes;
using vftest::Bytes;
using vftest::Pattern;
using vftest::ScriptedTcpPeer;

namespace {

// A port ends only through releasePort.
struct PortHolder {
    explicit PortHolder(ISDevicePort* p) : port(p) {}
    // The port is ended only through releasePort, and this runs on scope exit, so a test that
    // leaves early through a failed ASSERT still releases its port; a null pointer is skipped.
    ~PortHolder() {
        if (port != nullptr) port->releasePort();
    }
    // Forwards to the raw pointer with no null check.
    ISDevicePort* operator->() const { return port; }
    ISDevicePort* port;
};

// The expected defaults are a 60000 connect timeout, a 65536 data portion size and an empty
// sysName; the clone keeps a changed field, and a port made from the clone behaves as unopened.
TEST(TcpDeviceInfo, DescriptionMakesTcpPorts) {
    STCPDeviceInfo info("192.0.2.1", 9400);
    EXPECT_STREQ(info.ipAddress.c_str(), "192.0.2.1");
    EXPECT_EQ(info.tcpPort, 9400);
    EXPECT_EQ(info.connectTimeout, 60000u);
    EXPECT_EQ(info.dataPortionSize, 65536u);
    EXPECT_TRUE(info.sysName.isEmpty());

    // Changed before cloning, so the clone's 1234 below shows that the field is copied and not
    // reset to the 60000 default.
    info.connectTimeout = 1234;
    std::unique_ptr<ISDeviceInfo> clone(info.clone());
    auto* tcp = dynamic_cast<STCPDeviceInfo*>(clone.get());
    ASSERT_NE(tcp, nullptr);
    EXPECT_STREQ(tcp->ipAddress.c_str(), "192.0.2.1");
    EXPECT_EQ(tcp->connectTimeout, 1234u);

    PortHolder port(clone->createPort());
    ASSERT_NE(dynamic_cast<Net::STCPDevicePort*>(port.port), nullptr);
    EXPECT_FALSE(port->isOpened());
    // An unopened port still reports success for close and resetReadBuffer, but gives MISUSE for
    // read and write.
    EXPECT_TRUE(port->close()) << "closing a port that never opened";
    EXPECT_TRUE(port->resetReadBuffer());
    // n starts nonzero; only the MISUSE results are checked, not what the unopened port leaves in
    // n.
    unsigned n = 5;
    Bytes buf(4);
    EXPECT_EQ(port->write(buf.data(), 4, n, 100), PortRes::MISUSE);
    EXPECT_EQ(port->read(buf.data(), 4, n, 100), PortRes::MISUSE);
    VFString text;
    EXPECT_FALSE(port->getLocalIpAddress(text));
    // Only checks that passing null returns without crashing; there is nothing else to expect.
    info.deletePort(nullptr);

    // A plain network description (also a clone of one) makes no port.
    Net::SNetDeviceInfo plain;
    // Cloning a plain description also gives no port, and SDevice::open then answers UNKNOWN
    // instead of a connection error.
    std::unique_ptr<ISDeviceInfo> plainClone(plain.clone());
    EXPECT_EQ(plainClone->createPort(), nullptr);
    SDevice device;
    EXPECT_EQ(device.open(*plainClone), Res::UNKNOWN);
}

// Each row gives a network result and the port result expected while connecting and while
// transferring. NO_CONNECTION is the only row where the two differ: ACCESS_ERROR at connect,
// CORRUPTED mid-transfer. The values 7 and -1 lie outside the named results and must fall to
// UNKNOWN.
TEST(TcpDeviceInfo, ResultTables) {
    using NetSDK::SNetRes;
    struct Row {
        int net;
        PortRes::E connecting, transferring;
    };
    const Row rows[] = {
        {SNetRes::SUCCESS, PortRes::SUCCESS, PortRes::SUCCESS},
        {SNetRes::UNKNOWN, PortRes::UNKNOWN, PortRes::UNKNOWN},
        {SNetRes::MISUSE, PortRes::MISUSE, PortRes::MISUSE},
        {SNetRes::NOT_SUPPORTED, PortRes::NOT_SUPPORTED, PortRes::NOT_SUPPORTED},
        {SNetRes::ADDRESS_ERROR, PortRes::ACCESS_ERROR, PortRes::ACCESS_ERROR},
        {SNetRes::NO_CONNECTION, PortRes::ACCESS_ERROR, PortRes::CORRUPTED},
        {SNetRes::TIMEOUT, PortRes::TIMEOUT, PortRes::TIMEOUT},
        {7, PortRes::UNKNOWN, PortRes::UNKNOWN},
        {-1, PortRes::UNKNOWN, PortRes::UNKNOWN},
    };
    for (const Row& r : rows) {
        // Puts the raw number into any failure message, so the failing row can be told apart.
        SCOPED_TRACE(r.net);
        // The cast lets the out-of-range rows 7 and -1 reach the translators' fallback.
        const auto value = static_cast<SNetRes::E>(r.net);
        EXPECT_EQ(Net::SNetDevicePortUtils::TranslateError(value), r.connecting);
        EXPECT_EQ(Net::SNetDevicePortUtils::TranslateIOError(value), r.transferring);
    }
}

// An empty address must be refused with MISUSE, and the port must stay unopened.
TEST(TcpDeviceInfo, EmptyAddressIsRefusedWithoutNetworkActivity) {
    STCPDeviceInfo info("", 9400);
    PortHolder port(info.createPort());
    EXPECT_EQ(port->open(), PortRes::MISUSE);
    EXPECT_FALSE(port->isOpened());
}

TEST(TcpDeviceInfo, HostNameIsResolved) {
    // The peer listens on IPv4 only, so resolving "localhost" must give an address the device can
    // connect to.
    ScriptedTcpPeer peer(ScriptedTcpPeer::V4);
    ASSERT_TRUE(peer.listening());
    peer.expect(3).send({'o', 'k'});
    peer.start();
    STCPDeviceInfo info("localhost", peer.port());
    SDevice device;
    ASSERT_EQ(device.open(info), Res::SUCCESS);
    const Bytes cmd{'h', 'i', '!'};
    const SConstByteRange range{cmd.data(), 3};
    Bytes answer(2);
    unsigned n = 0;
    // One gather range of 3 bytes is written, then up to 2 answer bytes are read; n receives the
    // count read.
    EXPECT_EQ(device.executeGather(&range, answer.data(), 1, 2, n, true), Res::SUCCESS);
    EXPECT_EQ(answer, (Bytes{'o', 'k'}));
    // The peer is stopped before its received bytes are compared with the 3-byte command.
    peer.stop();
    EXPECT_EQ(peer.received(), cmd);
}

TEST(TcpDeviceInfo, RefusedAndUnansweredConnections) {
    // ClosedPort gives a loopback port with no listener, so the connect is refused and must map to
    // ACCESS_ERROR.
    STCPDeviceInfo refused("127.0.0.1", ScriptedTcpPeer::ClosedPort(ScriptedTcpPeer::V4));
    SDevice device;
    EXPECT_EQ(device.open(refused), Res::ACCESS_ERROR);
    EXPECT_FALSE(device.isOpened());

    // The skip message shows this listener's accept queue is filled, so a connect to it gets no
    // answer and waits for the 200 ms connect timeout.
    vftest::UnansweringListener silent;
    if (!silent.ready()) GTEST_SKIP() << "could not fill a listener's accept queue on loopback";
    STCPDeviceInfo slow("127.0.0.1", silent.port());
    slow.connectTimeout = 200;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(device.open(slow), Res::TIMEOUT);
    // The elapsed time must be at least the 200 ms connect timeout, so the TIMEOUT cannot come
    // from an early failure.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_FALSE(device.isOpened());
}

// Runs every test once over IPv4 loopback and once over IPv6 loopback.
class TcpPortTest : public ::testing::TestWithParam<ScriptedTcpPeer::Family> {
protected:
    void SetUp() override {
        peer.reset(new ScriptedTcpPeer(GetParam(), 4096));
        // Skipped, not failed, when the machine has no loopback address of this family.
        if (!peer->listening()) GTEST_SKIP() << "no loopback address for this family";
        info.reset(new STCPDeviceInfo(peer->host(), peer->port()));
        // Applies to every test; any test that needs other timeouts or retry settings changes info
        // before Start, because Start opens the device from it.
        info->errorRetryPause = 10;
    }
    void TearDown() override {
        device.close();
        if (peer) peer->stop();
    }
    // The peer's script starts before the open, so it sees the device's first bytes. An ASSERT in
    // this helper returns only from Start, so the calling test goes on after a failed open.
    void Start() {
        peer->start();
        ASSERT_EQ(device.open(*info), Res::SUCCESS);
    }
    // Splits each command into a 2-byte range and the rest, so every exchange writes two gather
    // pieces; cmd must be at least 2 bytes long, or cmd.size() - 2 wraps. With Pattern(4), the
    // pieces are 2 and 2 bytes. answer.size() caps the read, and n receives the count read.
    Res::E Exchange(const Bytes& cmd, Bytes& answer, unsigned& n) {
        const SConstByteRange ranges[] = {{cmd.data(), 2},
                                          {cmd.data() + 2, static_cast<uint32_t>(cmd.size() - 2)}};
        return device.executeGather(ranges, answer.data(), 2, static_cast<unsigned>(answer.size()), n, true);
    }

    std::unique_ptr<ScriptedTcpPeer> peer;
    std::unique_ptr<STCPDeviceInfo> info;
    SDevice device;
};

TEST_P(TcpPortTest, ExchangesWithChunkedAndDelayedAnswers) {
    const Bytes cmd1 = Pattern(10, 1), cmd2 = Pattern(300, 2);
    const Bytes ans1 = Pattern(7, 3), ans2 = Pattern(100000, 4);
    // The first answer is 7 bytes and the second 100000, each given through send's extra
    // arguments; a 30 ms pause comes before the second. The device must gather each answer whole,
    // across as many reads as it takes.
    peer->expect(cmd1.size()).send(ans1, 1, 5).expect(cmd2.size()).pause(30).send(ans2, 30000, 10);
    Start();
    Bytes a1(ans1.size()), a2(ans2.size());
    unsigned n = 0;
    ASSERT_EQ(Exchange(cmd1, a1, n), Res::SUCCESS);
    EXPECT_EQ(n, ans1.size());
    EXPECT_EQ(a1, ans1);
    ASSERT_EQ(Exchange(cmd2, a2, n), Res::SUCCESS);
    EXPECT_EQ(a2, ans2);
    peer->stop();
    // The expected wire bytes are cmd1 then cmd2, 310 bytes in all; the split into two ranges per
    // command must leave no trace.
    Bytes sent = cmd1;
    sent.insert(sent.end(), cmd2.begin(), cmd2.end());
    EXPECT_EQ(peer->received(), sent);
    // completed() is true only when the script ran to its end; failure() says why it did not.
    EXPECT_TRUE(peer->completed()) << peer->failure();
}

TEST_P(TcpPortTest, StalledPeerTimesOut) {
    // The 100 ms floor below matches two 50 ms read waits with these settings.
    info->readCommandTimeout = 50;
    info->errorRetryCount = 1;
    peer->expect(4).stall();
    Start();
    const Bytes cmd = Pattern(4);
    Bytes answer(8);
    unsigned n = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Exchange(cmd, answer, n), Res::TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    // A time-out, unlike a reset, leaves the device open.
    EXPECT_TRUE(device.isOpened()) << "a time-out leaves the connection usable";
}

TEST_P(TcpPortTest, OrderlyEndIsAFaultyReadNotACorruption) {
    // The peer sends 2 bytes and then closes normally, so the 8-byte read falls short.
    peer->expect(4).send({1, 2}).finish();
    Start();
    Bytes answer(8);
    unsigned n = 0;
    // The short answer gives UNKNOWN with n = 2, and the device stays open.
    EXPECT_EQ(Exchange(Pattern(4), answer, n), Res::UNKNOWN);
    EXPECT_EQ(n, 2u);
    EXPECT_TRUE(device.isOpened());
    // Waits for the peer's script to end, so the close has happened before the next read.
    peer->join();
    Bytes more(4);
    // After a normal close, a read succeeds with 0 bytes, in contrast to the IO_ERROR after a
    // reset.
    EXPECT_EQ(device.readOnce(more.data(), 4, n, false), Res::SUCCESS) << "the end reads as 0 bytes";
    EXPECT_EQ(n, 0u);
}

TEST_P(TcpPortTest, ResetCorruptsTheDevice) {
    // The peer resets only once the device is open and has spoken: a reset during the
    // connection set-up would fail the open instead.
    peer->expect(1).reset();
    Start();
    const unsigned char hello = 0x1B;
    const SConstByteRange range{&hello, 1};
    unsigned written = 0;
    ASSERT_EQ(device.writeGather(&range, 1, written, true), Res::SUCCESS);
    // Waits until the peer has reset, so the read below meets the reset rather than an empty wait.
    peer->join();
    Bytes answer(8);
    unsigned n = 0;
    EXPECT_EQ(device.read(answer.data(), 8, n, true), Res::IO_ERROR);
    EXPECT_TRUE(device.isOpened()) << "corrupted until closed";
}

// After a reset, every later exchange fails with IO_ERROR, even with no new network traffic. The
// local address is no longer reported, and only close clears the state.
TEST_P(TcpPortTest, ResetDuringAnExchangeLatchesUntilClose) {
    peer->expect(4).send({9}).reset();
    Start();
    Bytes answer(8);
    unsigned n = 0;
    EXPECT_EQ(Exchange(Pattern(4), answer, n), Res::IO_ERROR);
    EXPECT_TRUE(device.isOpened());
    EXPECT_EQ(Exchange(Pattern(4), answer, n), Res::IO_ERROR);
    VFString text;
    EXPECT_FALSE(device.getLocalIpAddress(text));
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpened());
}

// The socket buffers are small and the peer reads slowly, so writes time out part way; every
// byte must still arrive once and in order.
TEST_P(TcpPortTest, SlowReaderGetsEveryByteOnce) {
    // With a 20 ms write timeout, 1000 retries and a 1 ms pause, single writes time out part way.
    // Each retry must go on from the first unsent byte. The 3 MiB buffer is 3145728 bytes, which
    // makes 12 portions of 256 KiB.
    info->writeCommandTimeout = 20;
    info->errorRetryCount = 1000;
    info->errorRetryPause = 1;
    info->dataPortionSize = 256 * 1024;
    const Bytes data = Pattern(3 * 1024 * 1024, 7);
    // The peer waits 150 ms before it starts reading, so the socket buffers fill before the first
    // byte is taken.
    peer->pause(150).readSlowly(data.size(), 64 * 1024, 2);
    Start();
    const SConstByteRange range{data.data(), static_cast<uint32_t>(data.size())};
    unsigned n = 0;
    ASSERT_EQ(device.writeGather(&range, 1, n, true), Res::SUCCESS);
    EXPECT_EQ(n, data.size());
    // Waits up to 30 s for the peer to take every byte. The plain == keeps a failure message to
    // the byte count instead of printing 3 MiB.
    ASSERT_TRUE(peer->waitForEnd(30000));
    EXPECT_TRUE(peer->received() == data) << "received " << peer->received().size() << " bytes";
}

TEST_P(TcpPortTest, LocalAddressInThreeForms) {
    // The stalled peer keeps the connection open without sending anything.
    peer->stall();
    Start();
    VFString text;
    SStaticBuffer<unsigned char, 4, 0> four;
    SStaticBuffer<unsigned char, 16, 0> sixteen;
    // Both buffers start at 9, so a rejected call can be shown to leave its buffer untouched.
    four[0] = 9;
    sixteen[0] = 9;
    ASSERT_TRUE(device.getLocalIpAddress(text));
    // IPv4 fills only the 4-byte form and refuses the 16-byte one; IPv6 does the reverse. The text
    // form works for both.
    if (GetParam() == ScriptedTcpPeer::V4) {
        EXPECT_STREQ(text.c_str(), "127.0.0.1");
        ASSERT_TRUE(device.getLocalIpAddress(four));
        EXPECT_EQ(four[0], 127);
        EXPECT_EQ(four[1], 0);
        EXPECT_EQ(four[3], 1);
        EXPECT_FALSE(device.getLocalIpAddress(sixteen));
        EXPECT_EQ(sixteen[0], 9) << "left unchanged";
    } else {
        EXPECT_STREQ(text.c_str(), "::1");
        ASSERT_TRUE(device.getLocalIpAddress(sixteen));
        for (size_t i = 0; i < 15; ++i) EXPECT_EQ(sixteen[i], 0);
        EXPECT_EQ(sixteen[15], 1);
        EXPECT_FALSE(device.getLocalIpAddress(four));
        EXPECT_EQ(four[0], 9) << "left unchanged";
    }
}

// What already arrived and was not read is dropped by resetReadBuffer, so that the next answer
// is read in step; a readable wake descriptor ends a wait that would last a minute.
TEST_P(TcpPortTest, ResetDropsWhatArrivedAndAWakeEndsAWait) {
    // A whole minute of timeouts means only the wake descriptor can end the final read quickly.
    info->readCommandTimeout = 60000;
    info->wholeTimeout = 60000;
    const Bytes first = Pattern(100, 5), second = Pattern(8, 6);
    peer->expect(4).send(first).expect(4).send(second).stall();
    Start();
    const Bytes cmd = Pattern(4);
    Bytes head(10);
    unsigned n = 0;
    // One send on loopback arrives whole: the other 90 bytes wait once these 10 are read.
    ASSERT_EQ(Exchange(cmd, head, n), Res::SUCCESS);
    EXPECT_TRUE(device.resetReadBuffer());
    Bytes answer(second.size());
    // Without the reset, these 8 bytes would come from the first answer's leftover instead of the
    // second answer.
    ASSERT_EQ(Exchange(cmd, answer, n), Res::SUCCESS);
    EXPECT_EQ(answer, second) << "the rest of the first answer was read as the second";

    // Starting the count at 1 makes the eventfd readable at once.
    const int wake = eventfd(1, EFD_CLOEXEC);  // readable from the start
    ASSERT_GE(wake, 0);
    // setWakeDescriptor returns the descriptor it replaces: -1 here, and wake when it is set back
    // to -1.
    EXPECT_EQ(device.setWakeDescriptor(wake), -1);
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(device.read(answer.data(), 4, n, true), Res::TIMEOUT);
    // The bound is 12000 ms, a fifth of the read timeout, so passing shows the wake ended the
    // wait.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(60000 / 5));
    EXPECT_TRUE(device.isOpened());
    EXPECT_EQ(device.setWakeDescriptor(-1), wake);
    ::close(wake);
}

// At port level, a second open succeeds. The endpoint-zero request gives NOT_SUPPORTED and leaves
// n at 77; a 20 ms read times out and sets n to 0. close succeeds twice.
TEST_P(TcpPortTest, PortOperationsOnAnOpenConnection) {
    peer->stall();
    peer->start();
    PortHolder port(info->createPort());
    ASSERT_EQ(port->open(), PortRes::SUCCESS);
    EXPECT_EQ(port->open(), PortRes::SUCCESS) << "already open";
    EXPECT_TRUE(port->isOpened());
    unsigned n = 77;
    Bytes buf(4);
    EXPECT_EQ(port->requestOnEndpointZero(0xc0, 1, 0, 0, buf.data(), 4, n, 100), PortRes::NOT_SUPPORTED);
    EXPECT_EQ(n, 77u) << "the count is not touched";
    EXPECT_EQ(port->read(buf.data(), 4, n, 20), PortRes::TIMEOUT);
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(port->close());
    EXPECT_FALSE(port->isOpened());
    EXPECT_TRUE(port->close());
}

// At device level, the endpoint-zero request gives NOT_SUPPORTED without closing the device.
TEST_P(TcpPortTest, EndpointZeroThroughTheDevice) {
    peer->stall();
    Start();
    Bytes buf(8);
    unsigned n = 0;
    EXPECT_EQ(device.requestOnEndPointZero(0xc0, 1, 0, 0, buf.data(), 8, n, 100, true), Res::NOT_SUPPORTED);
    EXPECT_TRUE(device.isOpened());
}

// Small requests do not wait for the peer's delayed acknowledgement: the connection has Nagle's
// algorithm off, and a request in two pieces leaves in one send.
TEST_P(TcpPortTest, RequestsLeaveAtOnce) {
    const Bytes header = Pattern(8, 1), payload = Pattern(8, 2);
    peer->expect(16);
    peer->start();
    PortHolder port(info->createPort());
    ASSERT_EQ(port->open(), PortRes::SUCCESS);

    // fd is the port's own connection as found by the helper, so the option read here is the one
    // the port set.
    const int fd = vftest::SocketConnectedTo(peer->port());
    ASSERT_GE(fd, 0) << "the port's connection";
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &length), 0);
    EXPECT_NE(noDelay, 0);

    const SConstByteRange pieces[] = {{header.data(), 8}, {payload.data(), 8}};
    unsigned written = 0;
    // Both 8-byte pieces must be written by this one call, 16 bytes in all, within 1000.
    ASSERT_EQ(port->writeGather(pieces, 2, written, 1000), PortRes::SUCCESS);
    EXPECT_EQ(written, 16u) << "both pieces in one call";
    // The peer expects 16 bytes, so its end shows that the whole request arrived.
    ASSERT_TRUE(peer->waitForEnd(5000));
    Bytes request = header;
    request.insert(request.end(), payload.begin(), payload.end());
    EXPECT_EQ(peer->received(), request);
}

// A program that the device's user starts while the device is open (a front end's image editor,
// a print command) must not hold the connection: it would keep the device's job reserved.
TEST_P(TcpPortTest, ConnectionIsNotInheritedByChildren) {
    peer->stall();
    // Takes the descriptors open before Start, so the ones the device opens can be told apart
    // afterwards.
    const auto before = vftest::OpenDescriptors();
    Start();
    const auto made = vftest::NewDescriptors(before);
    ASSERT_FALSE(made.empty()) << "the device holds its connection";
    bool ok = false;
    // ok is false when the child process cannot list its descriptors. Each leaked pair gives a
    // descriptor number and a description for the failure message.
    const auto leaked = vftest::LeakedIntoChild(made, ok);
    ASSERT_TRUE(ok) << "the child could not list its descriptors";
    for (const auto& d : leaked)
        ADD_FAILURE() << "descriptor " << d.first << " (" << d.second << ") inherited";
}

// Names the two instances with an IPv4 or IPv6 suffix instead of an index.
INSTANTIATE_TEST_SUITE_P(Loopback, TcpPortTest, ::testing::Values(ScriptedTcpPeer::V4, ScriptedTcpPeer::V6),
                         [](const ::testing::TestParamInfo<ScriptedTcpPeer::Family>& p) {
                             return p.param == ScriptedTcpPeer::V4 ? std::string("IPv4")
                                                                   : std::string("IPv6");
                         });

}  // namespace
