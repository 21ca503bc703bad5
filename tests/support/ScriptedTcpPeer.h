#pragma once
// A TCP peer on loopback (127.0.0.1 or ::1) that plays a script on the first connection it
// accepts: receive so many bytes, send an answer (in chunks, with delays), pause, read slowly,
// stall, end in order (FIN) or reset (RST). It stands in for a network device in tests of the
// code that talks to one; it is written on plain sockets so that it shares nothing with that code.
//
//   vftest::ScriptedTcpPeer peer(vftest::ScriptedTcpPeer::V6);
//   peer.expect(4).send({1, 2, 3}, /*chunk=*/1, /*delayMs=*/10).finish();
//   peer.start();
//   ... connect to peer.host(), peer.port() ...
//   peer.join(); peer.received(); peer.failure();
//
// Every wait also watches a stop signal, so stop() (and the destructor) end the script at once.
// After the last step the connection stays open until stop(), unless the script ended it.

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
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vftest {

class ScriptedTcpPeer {
public:
    typedef std::vector<unsigned char> Bytes;
    enum Family { V4, V6 };

    // Listens on an ephemeral loopback port. receiveBuffer > 0 shrinks the accepted socket's
    // receive buffer, so that a peer that does not read makes the sender wait early.
    explicit ScriptedTcpPeer(Family family = V4, int receiveBuffer = 0) : m_family(family) {
        if (::pipe2(m_stop, O_CLOEXEC) != 0) m_stop[0] = m_stop[1] = -1;
        m_listener = ::socket(family == V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_listener < 0) return;
        if (receiveBuffer > 0) {
            ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_storage sa = Loopback(family, 0);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(m_listener, 4) != 0) {
            ::close(m_listener);
            m_listener = -1;
            return;
        }
        socklen_t len = sizeof sa;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = family == V6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                              : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
    }

    ~ScriptedTcpPeer() {
        stop();
        if (m_listener >= 0) ::close(m_listener);
        if (m_stop[0] >= 0) ::close(m_stop[0]);
        if (m_stop[1] >= 0) ::close(m_stop[1]);
    }

    ScriptedTcpPeer(const ScriptedTcpPeer&) = delete;
    ScriptedTcpPeer& operator=(const ScriptedTcpPeer&) = delete;

    bool listening() const { return m_listener >= 0; }
    const char* host() const { return m_family == V6 ? "::1" : "127.0.0.1"; }
    uint16_t port() const { return m_port; }

    // --- the script, built before start()
    // Receives exactly n bytes; they are kept for received().
    ScriptedTcpPeer& expect(size_t n) { return add(Step{Step::Expect, {}, n, 0, 0}); }
    // Sends data, chunk bytes at a time (0: all at once) with delayMs before each chunk.
    ScriptedTcpPeer& send(Bytes data, size_t chunk = 0, unsigned delayMs = 0) {
        const size_t n = data.size();
        return add(Step{Step::Send, std::move(data), chunk == 0 ? n : chunk, delayMs, 0});
    }
    // Receives n bytes, at most chunk per read with delayMs before each read.
    ScriptedTcpPeer& readSlowly(size_t n, size_t chunk, unsigned delayMs) {
        return add(Step{Step::Expect, {}, n, delayMs, chunk});
    }
    ScriptedTcpPeer& pause(unsigned ms) { return add(Step{Step::Pause, {}, 0, ms, 0}); }
    // Keeps the connection without reading or writing until stop().
    ScriptedTcpPeer& stall() { return add(Step{Step::Stall, {}, 0, 0, 0}); }
    // Ends the connection in order (FIN).
    ScriptedTcpPeer& finish() { return add(Step{Step::Finish, {}, 0, 0, 0}); }
    // Drops the connection with a reset (RST).
    ScriptedTcpPeer& reset() { return add(Step{Step::Reset, {}, 0, 0, 0}); }

    void start() {
        m_thread = std::thread([this] { run(); });
    }

    // Waits until the steps have run (or one failed, or stop() came); false when ms passed first.
    bool waitForEnd(unsigned ms) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_ended.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stepsEnded; });
    }
    // Waits for the thread to end: only a script that ends the connection (finish, reset) or a
    // failure ends it by itself; otherwise use stop().
    void join() {
        if (m_thread.joinable()) m_thread.join();
    }
    // Ends the script at once, closes the connection and joins.
    void stop() {
        if (m_stop[1] >= 0) {
            const char c = 0;
            (void)!::write(m_stop[1], &c, 1);
        }
        join();
    }

    Bytes received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }
    // What went wrong in the script ("" when every step ran); read it after join() or stop().
    std::string failure() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_failure;
    }
    bool completed() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_completed;
    }

    static sockaddr_storage Loopback(Family family, uint16_t port) {
        sockaddr_storage sa;
        std::memset(&sa, 0, sizeof sa);
        if (family == V6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&sa);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            a->sin6_port = htons(port);
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&sa);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a->sin_port = htons(port);
        }
        return sa;
    }

    // A loopback port on which nothing listens (connections to it are refused).
    static uint16_t ClosedPort(Family family) {
        const int fd = ::socket(family == V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return 0;
        sockaddr_storage sa = Loopback(family, 0);
        socklen_t len = sizeof sa;
        uint16_t port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
            port = family == V6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
        }
        ::close(fd);
        return port;
    }

private:
    struct Step {
        enum Kind { Expect, Send, Pause, Stall, Finish, Reset } kind;
        Bytes data;
        size_t size;  // Expect: bytes to receive; Send: chunk size
        unsigned delayMs;
        size_t chunk;  // Expect: most bytes per read (0: any)
    };

    ScriptedTcpPeer& add(Step step) {
        m_steps.push_back(std::move(step));
        return *this;
    }

    void fail(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_failure.empty()) m_failure = what;
    }

    // Waits until fd is ready for events or ms pass (-1: no limit); false when stopped.
    bool waitFor(int fd, short events, int ms) {
        pollfd fds[2] = {{m_stop[0], POLLIN, 0}, {fd, events, 0}};
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
        for (;;) {
            int left = ms;
            if (ms >= 0) {
                const auto now = std::chrono::steady_clock::now();
                left =
                    now >= deadline
                        ? 0
                        : static_cast<int>(
                              std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) +
                              1;
            }
            const int r = ::poll(fds, fd >= 0 ? 2 : 1, left);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return false;
            if (fds[0].revents != 0) return false;
            return true;  // ready, or the time is up
        }
    }

    bool sleepMs(unsigned ms) { return ms == 0 || waitFor(-1, 0, static_cast<int>(ms)); }

    void endSteps() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stepsEnded = true;
        }
        m_ended.notify_all();
    }

    void run() {
        if (!waitFor(m_listener, POLLIN, -1)) return endSteps();
        const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            fail("accept failed");
            return endSteps();
        }
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        bool open = true;
        for (const Step& step : m_steps) {
            if (!play(fd, step, open)) break;
            if (!open) break;
        }
        endSteps();
        if (open) {
            waitFor(-1, 0, -1);  // hold the connection until stop()
            ::close(fd);
        }
    }

    bool play(int fd, const Step& step, bool& open) {
        switch (step.kind) {
            case Step::Expect: {
                size_t got = 0;
                unsigned char buf[65536];
                while (got < step.size) {
                    if (!sleepMs(step.delayMs)) return false;
                    if (!waitFor(fd, POLLIN, -1)) return false;
                    size_t want = step.size - got;
                    if (want > sizeof buf) want = sizeof buf;
                    if (step.chunk != 0 && want > step.chunk) want = step.chunk;
                    const ssize_t r = ::recv(fd, buf, want, MSG_DONTWAIT);
                    if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                    if (r <= 0) {
                        fail(r == 0 ? "connection ended before the expected bytes" : "receive failed");
                        return false;
                    }
                    std::lock_guard<std::mutex> lock(m_mutex);
                    m_received.insert(m_received.end(), buf, buf + r);
                    got += static_cast<size_t>(r);
                }
                break;
            }
            case Step::Send: {
                size_t sent = 0;
                while (sent < step.data.size()) {
                    if (!sleepMs(step.delayMs)) return false;
                    const size_t end = std::min(step.data.size(), sent + step.size);
                    while (sent < end) {
                        if (!waitFor(fd, POLLOUT, -1)) return false;
                        const ssize_t r =
                            ::send(fd, step.data.data() + sent, end - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
                        if (r < 0 && (errno == EAGAIN || errno == EINTR)) continue;
                        if (r < 0) {
                            fail("send failed");
                            return false;
                        }
                        sent += static_cast<size_t>(r);
                    }
                }
                break;
            }
            case Step::Pause:
                if (!sleepMs(step.delayMs)) return false;
                break;
            case Step::Stall:
                waitFor(-1, 0, -1);
                return false;
            case Step::Finish:
                ::shutdown(fd, SHUT_WR);
                // Unread input would turn the close into a reset: drop what is there.
                for (;;) {
                    unsigned char buf[4096];
                    if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) break;
                }
                ::close(fd);
                open = false;
                break;
            case Step::Reset: {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                open = false;
                break;
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        m_completed = &step == &m_steps.back();
        return true;
    }

    Family m_family;
    int m_listener = -1;
    int m_stop[2] = {-1, -1};
    uint16_t m_port = 0;
    std::vector<Step> m_steps;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    Bytes m_received;
    std::string m_failure;
    bool m_completed = false;
    bool m_stepsEnded = false;
    std::condition_variable m_ended;
};

// A loopback listener whose accept queue is full, so that a further connection attempt gets no
// answer and runs into its time-out.
class UnansweringListener {
public:
    explicit UnansweringListener(ScriptedTcpPeer::Family family = ScriptedTcpPeer::V4) : m_family(family) {
        m_listener =
            ::socket(family == ScriptedTcpPeer::V6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_storage sa = ScriptedTcpPeer::Loopback(family, 0);
        socklen_t len = sizeof sa;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(m_listener, 0) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
            return;
        }
        m_port = family == ScriptedTcpPeer::V6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&sa)->sin6_port)
                                               : ntohs(reinterpret_cast<sockaddr_in*>(&sa)->sin_port);
        // Fill the queue: connections that complete are parked here; once one stays pending,
        // the queue is full and the next attempt will hang as well.
        for (int i = 0; i < 8; ++i) {
            const int fd = ::socket(family == ScriptedTcpPeer::V6 ? AF_INET6 : AF_INET,
                                    SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (fd < 0) break;
            m_fillers.push_back(fd);
            sockaddr_storage to = ScriptedTcpPeer::Loopback(family, m_port);
            ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, 200) == 0) {
                m_ready = true;
                break;
            }
        }
    }
    ~UnansweringListener() {
        for (int fd : m_fillers) ::close(fd);
        if (m_listener >= 0) ::close(m_listener);
    }
    UnansweringListener(const UnansweringListener&) = delete;
    UnansweringListener& operator=(const UnansweringListener&) = delete;

    // False when the queue could not be filled (then a connect may succeed).
    bool ready() const { return m_ready; }
    uint16_t port() const { return m_port; }
    const char* host() const { return m_family == ScriptedTcpPeer::V6 ? "::1" : "127.0.0.1"; }

private:
    ScriptedTcpPeer::Family m_family;
    int m_listener = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
    bool m_ready = false;
};

}  // namespace vftest
