#pragma once
// A plain system socket bound to an ephemeral port on 127.0.0.1 (listening when a backlog is
// given), closed on scope exit: the other end for tests of the framework's sockets.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SIPAddress.h"

namespace vftest {

struct LoopbackSocket {
    // backlog < 0: no listen; receiveBuffer > 0 shrinks the receive buffer before the bind.
    explicit LoopbackSocket(int type, int backlog = -1, int receiveBuffer = 0)
        : fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
        using namespace VelmoraFramework::NetSDK;
        if (receiveBuffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const SEndpoint any(SIPAddress::Loopback(SNet::IPv4), 0);
        EXPECT_EQ(0, ::bind(fd, any.raw(), any.rawLength()));
        if (backlog >= 0) {
            EXPECT_EQ(0, ::listen(fd, backlog));
        }
    }
    ~LoopbackSocket() { ::close(fd); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;

    VelmoraFramework::NetSDK::SEndpoint endpoint() const {
        sockaddr_in a = {};
        socklen_t length = sizeof a;
        EXPECT_EQ(0, ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length));
        return VelmoraFramework::NetSDK::SEndpoint(a);
    }

    int fd;
};

}  // namespace vftest
