// Small request/answer exchanges over loopback TCP, as a scan protocol makes them (a request of an
// 8-byte header and an 8-byte payload, a 2-byte answer): SDevice::executeGather against a plain
// socket doing the same (TCP_NODELAY, one sendmsg), once as a careful client does it, each call
// waiting with a time-out (poll, then one non-blocking transfer, as the port does), and once with
// blocking calls that could wait for ever. One peer thread answers every request of every
// connection at once: with a thread per connection the scheduler's placement of each thread
// weighed more than the clients themselves (two identical plain clients differed by up to 20%).
// Prints the ratios.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;

namespace {

const unsigned kRequestPiece = 8;
const unsigned kAnswer = 2;

bool ReceiveAll(int fd, unsigned char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t r = recv(fd, data + done, size - done, 0);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// A loopback listener whose one thread answers every request of all its connections.
class Peer {
public:
    Peer() {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(m_listener, 4) != 0 ||
            getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~Peer() {
        // The listener then polls readable and accept fails: the thread ends.
        shutdown(m_listener, SHUT_RDWR);
        if (m_thread.joinable()) m_thread.join();
        close(m_listener);
    }
    uint16_t port() const { return m_port; }

private:
    void serve() {
        std::vector<pollfd> waits{{m_listener, POLLIN, 0}};
        unsigned char request[2 * kRequestPiece];
        const unsigned char answer[kAnswer] = {0x06, 0x00};
        for (;;) {
            if (poll(waits.data(), waits.size(), -1) < 0) break;
            for (size_t i = 1; i < waits.size(); ++i) {
                if (waits[i].revents == 0) continue;
                // A request arrives whole (one sendmsg of 16 bytes); a closed client is dropped.
                if (!ReceiveAll(waits[i].fd, request, sizeof request) ||
                    send(waits[i].fd, answer, sizeof answer, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof answer)) {
                    close(waits[i].fd);
                    waits.erase(waits.begin() + static_cast<std::ptrdiff_t>(i--));
                }
            }
            if (waits[0].revents != 0) {
                const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) break;
                waits.push_back({fd, POLLIN, 0});
            }
        }
        for (size_t i = 1; i < waits.size(); ++i) close(waits[i].fd);
    }

    int m_listener = -1;
    uint16_t m_port = 0;
    std::thread m_thread;
};

Peer& ThePeer() {
    static Peer peer;
    return peer;
}

const unsigned char kHeader[kRequestPiece] = {0x1b, 0xa8, 0, 0, 0, 0, 0, 8};
const unsigned char kPayload[kRequestPiece] = {1, 2, 3, 4, 5, 6, 7, 8};

struct DeviceSide {
    DeviceSide() : info("127.0.0.1", ThePeer().port()) { ready = device.open(info) == SDeviceRes::SUCCESS; }
    bool exchange() {
        const SConstByteRange ranges[] = {{kHeader, kRequestPiece}, {kPayload, kRequestPiece}};
        unsigned char answer[kAnswer];
        unsigned n = 0;
        return device.executeGather(ranges, answer, 2, kAnswer, n, true) == SDeviceRes::SUCCESS &&
               n == kAnswer;
    }
    Net::STCPDeviceInfo info;
    SDevice device;
    bool ready = false;
};

bool Wait(int fd, short events) {
    pollfd p{fd, events, 0};
    return poll(&p, 1, 5000) == 1;
}

struct SocketSide {
    explicit SocketSide(bool withWaits) : waits(withWaits) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(ThePeer().port());
        ready = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~SocketSide() { close(fd); }
    bool exchange() {
        iovec parts[2] = {{const_cast<unsigned char*>(kHeader), kRequestPiece},
                          {const_cast<unsigned char*>(kPayload), kRequestPiece}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        const int flags = waits ? MSG_DONTWAIT : 0;
        if (waits && !Wait(fd, POLLOUT)) return false;
        if (sendmsg(fd, &message, MSG_NOSIGNAL | flags) != 2 * kRequestPiece) return false;
        unsigned char answer[kAnswer];
        size_t done = 0;
        while (done < kAnswer) {
            if (waits && !Wait(fd, POLLIN)) return false;
            const ssize_t r = recv(fd, answer + done, kAnswer - done, flags);
            if (r <= 0) return false;
            done += static_cast<size_t>(r);
        }
        return true;
    }
    bool waits;
    int fd = -1;
    bool ready = false;
};

DeviceSide& TheDevice() {
    static DeviceSide side;
    return side;
}

SocketSide& TheWaitingSocket() {
    static SocketSide side(true);
    return side;
}

SocketSide& TheBlockingSocket() {
    static SocketSide side(false);
    return side;
}

bool DeviceExchange() {
    return TheDevice().exchange();
}
bool WaitingSocketExchange() {
    return TheWaitingSocket().exchange();
}
bool BlockingSocketExchange() {
    return TheBlockingSocket().exchange();
}

void BM_SDeviceExchange(benchmark::State& state) {
    vfbench::RunJob(state, TheDevice().ready, DeviceExchange);
}
void BM_PlainSocketWithTimeouts(benchmark::State& state) {
    vfbench::RunJob(state, TheWaitingSocket().ready, WaitingSocketExchange);
}
void BM_PlainSocketBlocking(benchmark::State& state) {
    vfbench::RunJob(state, TheBlockingSocket().ready, BlockingSocketExchange);
}

// Wall time decides the iterations: an exchange spends its time waiting, not computing.
BENCHMARK(BM_SDeviceExchange)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PlainSocketWithTimeouts)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_PlainSocketBlocking)->Unit(benchmark::kMicrosecond)->MinTime(1.0)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (!vfbench::RunBenchmarks(argc, argv)) return 1;
    if (!TheDevice().ready || !TheWaitingSocket().ready || !TheBlockingSocket().ready) return 1;
    // Many short rounds: the load of a shared machine drifts within seconds, and each way meets
    // every phase of it.
    const int rounds = 301;
    const int calls = 200;
    std::vector<double> m = vfbench::InterleavedMedians(
        {DeviceExchange, WaitingSocketExchange, BlockingSocketExchange}, rounds, calls);
    if (m.empty()) return 1;
    for (double& seconds : m) seconds *= 1e6;
    std::printf(
        "8+8-byte request, 2-byte answer, medians of %d interleaved rounds of %d exchanges: "
        "SDevice::executeGather %.2f us, plain socket with time-outs %.2f us, blocking plain socket "
        "%.2f us\n",
        rounds, calls, m[0], m[1], m[2]);
    std::printf("SDevice / plain socket with time-outs: %.3f; SDevice / blocking plain socket: %.3f\n",
                m[0] / m[1], m[0] / m[2]);
    return 0;
}
