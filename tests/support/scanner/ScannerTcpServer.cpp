#include "ScannerTcpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace vftest {

ScannerTcpServer::ScannerTcpServer(ScannerSimulator& scanner, const std::string& address, uint16_t port)
    : m_scanner(scanner), m_port(port) {
    // Without the stop pipe no listener is made, so listening() stays false and no thread starts.
    if (::pipe2(m_stop, O_CLOEXEC) != 0) return;
    if (!address.empty()) {
        bindTo(address, port);
    } else {
        // Walk 127.0.0.0/8 from a point of this process's own, so that parallel tests meet rarely;
        // a taken address is skipped.
        uint32_t n = static_cast<uint32_t>(::getpid()) * 2654435761u;
        // At most 2000 candidates are tried; the loop ends at the first address that binds.
        for (int attempt = 0; attempt < 2000 && m_listener < 0; ++attempt, n += 40503u) {
            const uint32_t host = 0x7F000000u | (n & 0x00FFFFFFu);
            if ((host & 0xFF) == 0 || (host & 0xFF) == 0xFF || host == 0x7F000001u) continue;
            in_addr a;
            a.s_addr = htonl(host);
            char text[INET_ADDRSTRLEN];
            ::inet_ntop(AF_INET, &a, text, sizeof text);
            bindTo(text, port);
        }
    }
    // The thread starts only once a listener exists, so run() always polls a valid descriptor.
    if (m_listener >= 0) m_thread = std::thread([this] { run(); });
}

ScannerTcpServer::~ScannerTcpServer() {
    // Stopping first joins the thread before the descriptors it polls are closed.
    stop();
    if (m_listener >= 0) ::close(m_listener);
    if (m_stop[0] >= 0) ::close(m_stop[0]);
    if (m_stop[1] >= 0) ::close(m_stop[1]);
}

bool ScannerTcpServer::bindTo(const std::string& address, uint16_t port) {
    sockaddr_in sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) return false;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Connections of an earlier test on this address may linger in TIME_WAIT; a listener still
    // refuses the address.
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // A backlog of 4 lets later connections queue while serve() handles the current one.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 4) != 0) {
        ::close(fd);
        return false;
    }
    m_listener = fd;
    m_address = address;
    return true;
}

void ScannerTcpServer::stop() {
    if (m_stop[1] >= 0) {
        const char c = 0;
        (void)!::write(m_stop[1], &c, 1);
    }
    if (m_thread.joinable()) m_thread.join();
}

bool ScannerTcpServer::waitFor(int fd, short events, int ms) {
    pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {fd, events, 0}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int left = -1;
        if (ms >= 0) {
            const auto now = std::chrono::steady_clock::now();
            // The extra millisecond keeps truncation from ending the poll before the deadline;
            // after EINTR the time left is computed again.
            left = now >= deadline ? 0
                                   : static_cast<int>(
                                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
                                         1;
        }
        // With fd -1 only the stop pipe is polled, so waitFor(-1, 0, ms) is a sleep that stop()
        // cuts short.
        const int r = ::poll(fds, fd >= 0 ? 2 : 1, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || fds[0].revents != 0) return false;
        // True means either a ready descriptor or a timeout; callers learn which from the
        // non-blocking recv or send that follows.
        return true;
    }
}

void ScannerTcpServer::run() {
    for (;;) {
        if (!waitFor(m_listener, POLLIN, -1)) return;
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        m_scanner.connectionStarted();
        serve(fd);
        ::close(fd);
    }
}

bool ScannerTcpServer::waitWhileConnected(int fd, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return true;
        pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {fd, POLLRDHUP, 0}};
        const int left =
            static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
            1;
        const int r = ::poll(fds, 2, left);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0 || fds[0].revents != 0) return false;
        // POLLRDHUP reports the host's shutdown without reading any of its data.
        if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR)) return false;  // the host went away
    }
}

bool ScannerTcpServer::sendAll(int fd, const uint8_t* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
        if (!waitFor(fd, POLLOUT, -1)) return false;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n < 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

bool ScannerTcpServer::sendReply(int fd, const SimulatorReply& reply) {
    const uint64_t total = reply.bytes.size() + reply.padBytes;
    // For example, 10 answer bytes, 100 bytes of padding and pieces of 32 give total 110 and
    // pieces ending at 32, 64, 96 and 110. The first piece leaves at once and each later one waits
    // paceMs. The first piece is the 10 answer bytes followed by 22 zeros.
    const uint64_t step = reply.paceBytes != 0 ? reply.paceBytes : total;
    std::vector<uint8_t> zeros;
    for (uint64_t at = 0; at < total;) {
        if (at != 0 && reply.paceMs != 0 && !waitWhileConnected(fd, static_cast<int>(reply.paceMs)))
            return false;
        const uint64_t end = std::min(total, at + step);
        // The answer's own bytes, then zeros made in pieces of at most 64 KiB.
        while (at < end) {
            if (at < reply.bytes.size()) {
                const size_t n = static_cast<size_t>(std::min<uint64_t>(end, reply.bytes.size()) - at);
                if (!sendAll(fd, reply.bytes.data() + at, n)) return false;
                at += n;
            } else {
                // Zeros go out in pieces of at most 64 KiB, so padding of any size needs no larger
                // buffer.
                const size_t n = static_cast<size_t>(std::min<uint64_t>(end - at, 65536));
                zeros.resize(n);
                if (!sendAll(fd, zeros.data(), n)) return false;
                at += n;
            }
        }
    }
    return true;
}

void ScannerTcpServer::serve(int fd) {
    uint8_t buffer[4096];
    for (;;) {
        if (!waitFor(fd, POLLIN, -1)) return;
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        // A return of 0 is an orderly close by the host.
        if (got <= 0) return;  // the host closed (or reset) the connection
        for (const SimulatorReply& reply : m_scanner.bulkOut(buffer, static_cast<size_t>(got))) {
            // The delay comes before the disconnect check, so a delayed Disconnect ends the
            // connection only after its wait; returning lets run() close the socket.
            if (reply.delayMs != 0 && !waitFor(-1, 0, static_cast<int>(reply.delayMs))) return;
            if (reply.disconnect) return;
            // An unanswered reply sends nothing, but later replies from the same chunk still go
            // out in order.
            if (!reply.answered) continue;
            if (!sendReply(fd, reply)) return;
        }
    }
}

}  // namespace vftest
