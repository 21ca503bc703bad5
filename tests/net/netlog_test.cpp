// What the sockets and the resolver write to the real logger, and the result of each failure.
// Every failure comes from a real system call over loopback or on a descriptor of the wrong
// kind; no name server is asked.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackSocket.h"
#include "support/TraceLogFile.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/NetSDK/SResolver.h"
#include "vf/NetSDK/SStreamSocket.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;
using Logger::SLogger;

namespace {

class NetLogTest : public ::testing::Test {
protected:
    // Each message is a whole line, at trace level, under the module's category.
    void ExpectLogged(const std::vector<std::string>& messages) const {
        std::istringstream in(m_log.text());
        std::vector<std::string> lines;
        std::string all;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
            all += line + "\n";
        }
        for (const std::string& m : messages) {
            EXPECT_NE(std::find(lines.begin(), lines.end(), "VF_NET_SDK|TRACE|" + m), lines.end())
                << m << "\nin:\n"
                << all;
        }
    }

    vftest::TraceLogFile m_log;
};

// A stream socket whose descriptor is a pipe end: every socket call on it fails with ENOTSOCK.
class PipeSocket : public SStreamSocket {
protected:
    SNetRes::E doOpen(SNet::Family) override {
        int ends[2];
        if (pipe(ends) != 0) return SNetRes::UNKNOWN;
        ::close(ends[1]);
        attach(ends[0]);
        return SNetRes::SUCCESS;
    }
};

TEST_F(NetLogTest, ConnectAndWaits) {
    vftest::LoopbackSocket listener(SOCK_STREAM, 4);
    SStreamSocket client;
    ASSERT_EQ(SNetRes::SUCCESS, client.connect(listener.endpoint(), 2000));
    EXPECT_EQ(SNetRes::TIMEOUT, client.canReceive(0));

    // A peer that never reads (nor is accepted): sends end in a time-out.
    vftest::LoopbackSocket slow(SOCK_STREAM, 4, 4096);
    SStreamSocket sender;
    ASSERT_EQ(SNetRes::SUCCESS, sender.open(SNet::IPv4));
    ASSERT_EQ(SNetRes::SUCCESS, sender.setSockOpt(SOL_SOCKET, SO_SNDBUF, 4096));
    ASSERT_EQ(SNetRes::SUCCESS, sender.connect(slow.endpoint(), 2000));
    const std::vector<char> chunk(1 << 20, 'x');
    SNetRes::E res = SNetRes::SUCCESS;
    uint32_t count = 0;
    for (int i = 0; i < 200 && res == SNetRes::SUCCESS; ++i) {
        res = sender.send(chunk.data(), static_cast<uint32_t>(chunk.size()), 20, count);
    }
    EXPECT_EQ(SNetRes::TIMEOUT, res);

    vftest::LoopbackSocket closedPort(SOCK_STREAM);
    SStreamSocket refused;
    EXPECT_EQ(SNetRes::NO_CONNECTION, refused.connect(closedPort.endpoint(), 2000));

    // A full accept queue: further connection requests go unanswered.
    vftest::LoopbackSocket full(SOCK_STREAM, 0);
    std::vector<std::unique_ptr<SStreamSocket>> queued;
    SNetRes::E queuing = SNetRes::SUCCESS;
    for (int i = 0; i < 16 && queuing == SNetRes::SUCCESS; ++i) {
        queued.emplace_back(new SStreamSocket);
        queuing = queued.back()->connect(full.endpoint(), 50);
    }
    EXPECT_EQ(SNetRes::TIMEOUT, queuing);

    // A descriptor number that is not open: the wait itself fails.
    SStreamSocket stale;
    const int unused = 3999;
    ASSERT_EQ(-1, fcntl(unused, F_GETFD));
    stale.attach(unused);
    EXPECT_EQ(SNetRes::UNKNOWN, stale.canSend(10));
    EXPECT_EQ(SNetRes::UNKNOWN, stale.canReceive(10));
    stale.detach();

    ExpectLogged({"NET SStreamSocket::connect: connected", "[ERROR] NET SSocket::canReceive: timeout",
                  "[ERROR] NET SSocket::canSend: timeout",
                  "[ERROR] NET SStreamSocket::connect: connect error: " + std::to_string(ECONNREFUSED),
                  "[ERROR] NET SStreamSocket::connect: timeout",
                  "[ERROR] NET SSocket::canSend: select error: " + std::to_string(EBADF),
                  "[ERROR] NET SSocket::canReceive: select error: " + std::to_string(EBADF)});
}

TEST_F(NetLogTest, SocketCallFailures) {
    const SEndpoint v6(SIPAddress::Loopback(SNet::IPv6), 9);
    uint32_t count = 0;
    char buffer[4];

    SStreamSocket stream;
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, stream.createSocket(SNet::IPv4, SOCK_STREAM, IPPROTO_UDP));
    ASSERT_EQ(SNetRes::SUCCESS, stream.open(SNet::IPv4));
    int value = 0;
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, stream.setSockOpt(SOL_SOCKET, 12345, 1));
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, stream.getSockOpt(SOL_SOCKET, 12345, value));
    // What the system answers an unknown request with depends on the kernel.
    errno = 0;
    vftest::LoopbackSocket plain(SOCK_DGRAM);
    ASSERT_EQ(-1, ioctl(plain.fd, 0x7fff, &value));
    const int ioctlError = errno;
    EXPECT_EQ(SSocket::TranslateError(ioctlError), stream.ioControl(0x7fff, value));
    SEndpoint remote(0, SNet::IPv4);
    EXPECT_EQ(SNetRes::NO_CONNECTION, stream.getRemoteEndpoint(remote));
    EXPECT_EQ(SNetRes::NO_CONNECTION, stream.receive(buffer, sizeof buffer, 1000, count));

    vftest::LoopbackSocket taken(SOCK_DGRAM);
    SDatagramSocket datagram;
    EXPECT_EQ(SNetRes::ADDRESS_ERROR, datagram.bind(taken.endpoint(), false));
    ASSERT_EQ(SNetRes::SUCCESS, datagram.open(SNet::IPv4));
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, datagram.sendTo("x", 1, 1000, v6, count));
    EXPECT_EQ(SNetRes::UNKNOWN, datagram.send("x", 1, 1000, count));  // no destination
    // A failed connect closes even a socket that was there before.
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, datagram.connect(v6));
    EXPECT_FALSE(datagram.isOpened());
    datagram.attach(socket(AF_INET, SOCK_STREAM, 0));
    EXPECT_EQ(SNetRes::NO_CONNECTION, datagram.receiveFrom(buffer, sizeof buffer, 1000, count, nullptr));

    PipeSocket pipeSocket;
    ASSERT_EQ(SNetRes::SUCCESS, pipeSocket.open(SNet::IPv4));
    SEndpoint local(0, SNet::IPv4);
    EXPECT_EQ(SNetRes::UNKNOWN, pipeSocket.getLocalEndpoint(local));
    // Reuse that cannot be set: the socket stays when it was there before, and goes when the
    // bind opened it.
    EXPECT_EQ(SNetRes::UNKNOWN, pipeSocket.bind(taken.endpoint(), true));
    EXPECT_TRUE(pipeSocket.isOpened());
    PipeSocket fresh;
    EXPECT_EQ(SNetRes::UNKNOWN, fresh.bind(taken.endpoint(), true));
    EXPECT_FALSE(fresh.isOpened());
    EXPECT_EQ(SNetRes::UNKNOWN, fresh.connect(taken.endpoint(), 1000));
    EXPECT_FALSE(fresh.isOpened());

    const std::string notSocket = std::to_string(ENOTSOCK);
    ExpectLogged(
        {"[ERROR] NET SSocket::createSocket: socket creation error: " + std::to_string(EPROTONOSUPPORT),
         "[ERROR] NET SSocket::setSockOptRaw: setsockopt error: " + std::to_string(ENOPROTOOPT),
         "[ERROR] NET SSocket::getSockOptRaw: getsockopt error: " + std::to_string(ENOPROTOOPT),
         "[ERROR] NET SSocket::ioControl: ioctl error: " + std::to_string(ioctlError),
         "[ERROR] NET SSocket::getRemoteEndpoint: getpeername error: " + std::to_string(ENOTCONN),
         "[ERROR] NET SSocket::receiveData: recv error: " + std::to_string(ENOTCONN),
         "[ERROR] NET SSocket::bindSocket: bind error: " + std::to_string(EADDRINUSE),
         "[ERROR] NET SDatagramSocket::sendTo: sendto error: " + std::to_string(EAFNOSUPPORT),
         "[ERROR] NET SSocket::sendData: send error: " + std::to_string(EDESTADDRREQ),
         "[ERROR] NET SSocket::connectSocket: connect error: " + std::to_string(EAFNOSUPPORT),
         "[ERROR] NET SDatagramSocket::receiveFrom: recvfrom error: " + std::to_string(ENOTCONN),
         "[ERROR] NET SSocket::getLocalEndpoint: getsockname error: " + notSocket,
         "[ERROR] NET SSocket::setSockOptRaw: setsockopt error: " + notSocket,
         "[ERROR] NET SStreamSocket::connect: connect error: " + notSocket});
}

TEST_F(NetLogTest, LookUpFailures) {
    // A numeric host goes to the system as numeric only: brackets are not part of that form.
    std::vector<SHostEntry> entries(1);
    EXPECT_EQ(SNetRes::ADDRESS_ERROR,
              SResolver(SNet::AnyProtocol).resolve(VFString("[::1]"), VFString("0"), entries));
    EXPECT_TRUE(entries.empty());

    sockaddr_in unknownFamily = {};
    unknownFamily.sin_family = 200;
    VFString host;
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, SResolver::Resolve(SEndpoint(unknownFamily), true, &host, nullptr));

    ExpectLogged({"[ERROR] NET ResolveInternal: getaddrinfo error: " + std::to_string(EAI_NONAME),
                  "[ERROR] NET SResolver::Resolve: getnameinfo error: " + std::to_string(EAI_FAMILY)});
}

}  // namespace
