/*
 * Opens TCP sockets and connects them with a time-out. The socket is made non-blocking, connect is
 * started, and the wait for writability is bounded by milliseconds. The outcome is then read from
 * SO_ERROR and the socket is made blocking again. Every failure after opening closes the socket.
 */
#include "vf/NetSDK/SStreamSocket.h"

#include <netinet/in.h>
#include <poll.h>

#include <cerrno>

#include "SPollWait.h"
#include "vf/Logger/SLogger.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

const char kCategory[] = "VF_NET_SDK";

}  // namespace

SNetRes::E SStreamSocket::doOpen(SNet::Family family) {
    return createSocket(family, SOCK_STREAM, IPPROTO_TCP);
}

SNetRes::E SStreamSocket::connect(const SEndpoint& endpoint, uint32_t milliseconds) {
    if (!isOpened()) {
        const SNetRes::E res = open(endpoint.family());
        if (res != SNetRes::SUCCESS) return res;
    }
    SNetRes::E res = setBlocking(false);
    if (res != SNetRes::SUCCESS) {
        close();
        return res;
    }
    // EINPROGRESS means the handshake is under way; any other error ends the attempt at once, and
    // an immediate success skips the wait.
    if (::connect(m_socket, endpoint.raw(), endpoint.rawLength()) != 0) {
        int error = SocketLastError();
        if (error != EINPROGRESS) {
            close();
            VF_LOG(kCategory, 0, "[ERROR] NET SStreamSocket::connect: connect error: %d", error);
            return TranslateError(error);
        }
        short revents = 0;
        const int r = Inner::PollDescriptor(m_socket, POLLOUT | POLLPRI, milliseconds, revents);
        if (r < 0) {
            error = SocketLastError();
            close();
            VF_LOG(kCategory, 0, "[ERROR] NET SStreamSocket::connect: select error: %d", error);
            return TranslateError(error);
        }
        if (r == 0) {
            close();
            VF_LOG(kCategory, 0, "[ERROR] NET SStreamSocket::connect: timeout");
            return SNetRes::TIMEOUT;
        }
        // Writability only shows that the attempt ended; SO_ERROR tells whether it worked, so
        // ECONNREFUSED, for example, becomes NO_CONNECTION.
        res = getSockError(error);
        if (res != SNetRes::SUCCESS) {
            close();
            return res;
        }
        if (error != 0) {
            close();
            VF_LOG(kCategory, 0, "[ERROR] NET SStreamSocket::connect: connect error: %d", error);
            return TranslateError(error);
        }
    }
    // The connected socket is handed back in blocking mode.
    res = setBlocking(true);
    if (res != SNetRes::SUCCESS) {
        close();
        return res;
    }
    VF_LOG(kCategory, 0, "NET SStreamSocket::connect: connected");
    return SNetRes::SUCCESS;
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
