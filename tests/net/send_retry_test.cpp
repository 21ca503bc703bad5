// Sends that a socket refuses although it reported itself writable (as under memory pressure):
// each retry pauses a little, never past the time-out, instead of spinning. No real peer refuses
// a writable send on demand, so the send call is replaced by one that refuses a given number of
// times; the pause is recorded, then really taken.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "support/LoopbackSocket.h"
#include "support/RefusedCalls.h"
#include "support/TraceLogFile.h"
#include "vf/NetSDK/Inner/SSocketCalls.h"
#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/NetSDK/SStreamSocket.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;
using vftest::Refusals;

namespace {

ssize_t RefusingSend(int socket, const msghdr* message, int flags) {
    if (vftest::Refusals().refuseAttempt()) return -1;
    return ::sendmsg(socket, message, flags);
}

const Inner::SSocketCalls kRefusing = {&RefusingSend, &vftest::RecordedPause};

class SendRetryTest : public ::testing::Test {
protected:
    void SetUp() override { Refuse(0); }

    static void Refuse(int times) { vftest::Refusals().reset(times); }

    vftest::TraceLogFile m_log;
    SScopedSystemCalls<Inner::SSocketCalls> m_installed{kRefusing};
};

TEST_F(SendRetryTest, EverySendPathPausesBeforeItTriesAgain) {
    enum Path { DatagramSendTo, DatagramSend, StreamSend };
    for (Path path : {DatagramSendTo, DatagramSend, StreamSend}) {
        SCOPED_TRACE("path " + std::to_string(path));
        vftest::LoopbackSocket peer(path == StreamSend ? SOCK_STREAM : SOCK_DGRAM,
                                    path == StreamSend ? 4 : -1);
        SDatagramSocket datagram;
        SStreamSocket stream;
        if (path == StreamSend) {
            ASSERT_EQ(SNetRes::SUCCESS, stream.connect(peer.endpoint(), 2000));
        } else if (path == DatagramSend) {
            ASSERT_EQ(SNetRes::SUCCESS, datagram.connect(peer.endpoint()));
        } else {
            ASSERT_EQ(SNetRes::SUCCESS, datagram.open(SNet::IPv4));
        }

        Refuse(3);
        uint32_t sent = 0;
        SNetRes::E res = SNetRes::UNKNOWN;
        if (path == DatagramSendTo) res = datagram.sendTo("abc", 3, 5000, peer.endpoint(), sent);
        if (path == DatagramSend) res = datagram.send("abc", 3, 5000, sent);
        if (path == StreamSend) res = stream.send("abc", 3, 5000, sent);
        EXPECT_EQ(SNetRes::SUCCESS, res);
        EXPECT_EQ(3u, sent);
        EXPECT_EQ(4, Refusals().attempts);
        ASSERT_EQ(3u, Refusals().pauses.size());
        for (uint32_t pause : Refusals().pauses) {
            EXPECT_GT(pause, 0u);
            EXPECT_LE(pause, 10u);  // a few milliseconds
        }

        int fd = peer.fd;
        if (path == StreamSend) fd = accept(peer.fd, nullptr, nullptr);
        char buffer[8] = {};
        EXPECT_EQ(3, recv(fd, buffer, sizeof buffer, 0));
        EXPECT_EQ(std::string("abc"), buffer);
        if (fd != peer.fd) ::close(fd);
    }
}

TEST_F(SendRetryTest, RefusedUntilTheTimeOut) {
    vftest::LoopbackSocket peer(SOCK_DGRAM);
    SDatagramSocket datagram;
    ASSERT_EQ(SNetRes::SUCCESS, datagram.open(SNet::IPv4));
    uint32_t sent = 9;

    Refuse(-1);
    EXPECT_EQ(SNetRes::TIMEOUT, datagram.sendTo("abc", 3, 20, peer.endpoint(), sent));
    EXPECT_EQ(0u, sent);
    EXPECT_EQ(Refusals().attempts, static_cast<int>(Refusals().pauses.size()) + 1);
    EXPECT_FALSE(Refusals().pauses.empty());
    // Each pause is taken in full, so together they stay within the time-out (the time left is
    // rounded up to whole milliseconds).
    EXPECT_LE(std::accumulate(Refusals().pauses.begin(), Refusals().pauses.end(), 0u), 21u);

    // No time at all: one attempt, no pause.
    Refuse(-1);
    EXPECT_EQ(SNetRes::TIMEOUT, datagram.sendTo("abc", 3, 0, peer.endpoint(), sent));
    EXPECT_EQ(1, Refusals().attempts);
    EXPECT_TRUE(Refusals().pauses.empty());

    const std::string text = m_log.text();
    std::istringstream in(text);
    int timeouts = 0;
    for (std::string line; std::getline(in, line);)
        timeouts += line == "VF_NET_SDK|TRACE|[ERROR] NET SSocket::canSend: timeout";
    EXPECT_EQ(2, timeouts) << text;
}

}  // namespace
