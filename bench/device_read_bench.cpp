// SDevice::read of 64 MiB over a loopback TCP connection against plain recv loops on the same
// connection, fed by a sender thread that never lets the stream run dry. Prints the ratio.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "Interleaved.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;

namespace {

const unsigned kBytes = 64u << 20;

// Gives the port of the socket's own end (peer false) or of its remote end (peer true), and 0 when
// the call fails or the address is not IPv4, so the descriptor scan below passes over closed
// descriptors and non-sockets.
uint16_t LocalPort(int fd, bool peer) {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    const int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)
                       : getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return r == 0 && a.sin_family == AF_INET ? ntohs(a.sin_port) : 0;
}

struct Link {
    // Binding to port 0 lets the kernel pick a free port, which is read back into info.tcpPort
    // before device.open connects to it; accept comes after open, since the connection waits in
    // the listen queue until then.
    Link() : info("127.0.0.1", 0) {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        info.tcpPort = LocalPort(listener, false);
        info.readCommandTimeout = 10000;
        // If open fails, client stays -1, ready() is false and every benchmark is skipped.
        if (device.open(info) != SDeviceRes::SUCCESS) return;
        server = accept(listener, nullptr, nullptr);
        // The device's descriptor is private: find the socket whose ends match the accepted one.
        const uint16_t clientPort = LocalPort(server, true);
        // The client end is the descriptor whose own port is the accepted socket's remote port and
        // whose remote port is the listener's: with the listener on 40000 and the server's peer
        // port 51234, the match is the socket bound to 51234 and connected to 40000. Only
        // descriptors 3 to 1023 are tried.
        for (int fd = 3; fd < 1024 && client < 0; ++fd) {
            if (fd != server && fd != listener && LocalPort(fd, false) == clientPort &&
                LocalPort(fd, true) == info.tcpPort)
                client = fd;
        }
        // Each send of a 1 MiB chunk blocks while the socket buffer is full, so the sender runs
        // only as fast as the readers drain it.
        sender = std::thread([this] {
            std::vector<unsigned char> chunk(1 << 20, 0x5a);
            while (!stop.load(std::memory_order_relaxed)) {
                if (send(server, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) break;
            }
        });
    }
    // Shutting the server socket down makes a send blocked in the sender thread fail, so the join
    // cannot hang; the device closes only after the sender has ended.
    ~Link() {
        stop = true;
        shutdown(server, SHUT_RDWR);
        if (sender.joinable()) sender.join();
        device.close();
        close(server);
        close(listener);
    }
    bool ready() const { return client >= 0; }

    Net::STCPDeviceInfo info;
    SDevice device;
    int listener = -1, server = -1, client = -1;
    std::thread sender;
    std::atomic<bool> stop{false};
};

Link& TheLink() {
    static Link link;
    return link;
}

// Shared by all three ways; every read overwrites it and its bytes are never checked.
std::vector<unsigned char>& Buffer() {
    static std::vector<unsigned char> buffer(kBytes);
    return buffer;
}

// Bytes processed are iterations times 64 MiB, so the report shows throughput: 30 iterations count
// 2,013,265,920 bytes.
void Run(benchmark::State& state, bool (*readAll)()) {
    vfbench::RunJob(state, TheLink().ready(), readAll);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

bool DeviceRead() {
    unsigned n = 0;
    return TheLink().device.read(Buffer().data(), kBytes, n, false) == SDeviceRes::SUCCESS && n == kBytes;
}

// A recv of 0 (closed) or an error fails the call, which makes RunJob skip the benchmark or
// InterleavedMedians return empty.
bool PlainRecvLoop() {
    const int fd = TheLink().client;
    size_t done = 0;
    while (done < kBytes) {
        const ssize_t r = recv(fd, Buffer().data() + done, kBytes - done, 0);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// The calls the port makes: a wait, then one receive of at most one portion.
bool PollRecvPortions() {
    const int fd = TheLink().client;
    size_t done = 0;
    while (done < kBytes) {
        pollfd p{fd, POLLIN, 0};
        // Ten seconds without readable data fails the read.
        if (poll(&p, 1, 10000) != 1) return false;
        // The last portion is trimmed to what is left: with 10,000 bytes to go, 10,000 are asked
        // for; MSG_DONTWAIT takes only what poll found ready.
        const size_t want = kBytes - done < 65536 ? kBytes - done : 65536;
        const ssize_t r = recv(fd, Buffer().data() + done, want, MSG_DONTWAIT);
        if (r <= 0) return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

void BM_SDeviceRead(benchmark::State& state) {
    Run(state, DeviceRead);
}
void BM_PlainRecvLoop(benchmark::State& state) {
    Run(state, PlainRecvLoop);
}
void BM_PollRecvPortions(benchmark::State& state) {
    Run(state, PollRecvPortions);
}

BENCHMARK(BM_SDeviceRead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PlainRecvLoop)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PollRecvPortions)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
    if (!vfbench::RunBenchmarks(argc, argv)) return 1;
    if (!TheLink().ready()) return 1;
    // One call per round, as each call already moves 64 MiB.
    const std::vector<double> m =
        vfbench::InterleavedMedians({DeviceRead, PlainRecvLoop, PollRecvPortions}, 31, 1);
    if (m.empty()) return 1;
    std::printf(
        "64 MiB per read, medians of 31 interleaved rounds: SDevice::read %.2f ms, plain recv loop %.2f ms, "
        "poll+recv in 64 KiB portions %.2f ms\n",
        m[0] * 1e3, m[1] * 1e3, m[2] * 1e3);
    // A ratio above 1 means SDevice::read is the slower.
    std::printf("SDevice::read / plain recv loop: %.3f; SDevice::read / poll+recv portions: %.3f\n",
                m[0] / m[1], m[0] / m[2]);
    return 0;
}
