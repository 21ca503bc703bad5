// An A4 page at 600 dpi, colour (JPEG) and bi-level (JBIG), scanned from the simulated scanner
// over loopback TCP through VSIPSession, against the same blocks decoded alone by the ImgLib
// decoders into the same lines. The simulator runs in a process of its own (this program started
// again with --serve-simulator), so that its work is not counted in the session's; what it costs
// is measured apart by a plain socket client that replays the session's commands and takes the
// same bytes without decoding them.
//
// Prints per page: the session, the decoding alone, the simulator alone (with the wire), the
// session over the decoding, the session's own overhead ((session - simulator - decoding) /
// decoding), and the peak memory of the session and of the simulator.
//
//   bench_scan_session [--in-process-simulator] [--rounds N] [Google Benchmark flags]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Interleaved.h"
#include "TimeReporter.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/ScannerTcpServer.h"
#include "support/scanner/TestPages.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/SDevice.h"
#include "vf/ImgLib/CJBIG.h"
#include "vf/ImgLib/CJFIFDecoder.h"
#include "vf/VSIPSDK/VSIPSession.h"

extern char** environ;

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {

const uint32_t kLinesPerBlock = 128;
// The growth step the session's JBIG converter uses.
const unsigned kJbigGrowthStep = 3600;

struct Mode {
    const char* name;
    uint32_t composition;
};
const Mode kModes[] = {{"colour_jpeg", VSIPParamImageComposition::RGB},
                       {"bilevel_jbig", VSIPParamImageComposition::LINEART}};

VSIPParameters A4(uint32_t composition) {
    VSIPParameters p;
    p.imageComposition = composition;
    p.resolutionX = p.resolutionY = 600;
    p.width = VSIPFIX::FromBasicUnits(9921);    // 210 mm
    p.length = VSIPFIX::FromBasicUnits(14031);  // 297 mm
    return p;
}

// A digest of decoded lines, block by block, to show that two ways gave the same image.
struct Digest {
    uint64_t hash = 1469598103934665603ull;
    uint64_t bytes = 0;
    void add(const uint8_t* data, size_t size) {
        for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
        bytes += size;
    }
    bool operator==(const Digest& o) const { return hash == o.hash && bytes == o.bytes; }
};

// What the setup learned of each mode: the page, the commands of one whole scan, and the digest
// of the session's lines.
struct ModeData {
    vftest::SimulatedWindow window;
    vftest::SimulatedPage page;
    std::vector<vftest::Bytes> commands;
    Digest sessionLines;
};
std::map<std::string, ModeData> g_data;
// The session runs' peak resident size, and its rise over the size at their start, in MB.
std::map<std::string, std::pair<double, double>> g_sessionPeak;

// Where the simulator listens.
std::string g_address;
uint16_t g_port = 0;

long KilobytesOf(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return 0;
}

// The peak resident size counts from here on (Linux 4.0 and later).
void ResetPeakRss() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
}

// --- the session

struct SessionScanner {
    Common::SDevice device;
    Common::SEmptyCallback callback;
    VSIPContinueWaitHostStart hostStart;

    bool open(const std::string& address, uint16_t port) {
        Common::Net::STCPDeviceInfo info(address.c_str(), port);
        info.readCommandTimeout = 5000;
        info.wholeTimeout = 20000;
        return device.open(info) == Common::SDeviceRes::SUCCESS;
    }
};

// One page through the session, the lines into digest when one is given; false on any failure.
bool SessionPage(SessionScanner& scanner, const Mode& mode, uint64_t& bytes, Digest* digest) {
    VSIPSession session(scanner.device, scanner.callback, scanner.hostStart, VSIPSessionConfig{false, true});
    if (session.open(A4(mode.composition)) != VSIPRes::SUCCESS) return false;
    VSIPImageBlock block;
    bytes = 0;
    do {
        if (session.getImageBlock(VSIPOutputConversionType::RGB_TRIPLETS, block) != VSIPRes::SUCCESS) return false;
        bytes += block.getDataSize();
        if (digest && block.getDataSize() != 0) digest->add(block.getData(), block.getDataSize());
        benchmark::DoNotOptimize(block.getData());
    } while (!block.isLastBlock());
    return session.close() == VSIPRes::SUCCESS;
}

// --- the decoding alone: the decoders of the session's converters, straight into one buffer

struct Decoders {
    ImgLib::CJFIFDecoder jpeg;
    ImgLib::CJBIG jbig{kJbigGrowthStep};
    std::vector<uint8_t> lines;
};

bool DecodePage(Decoders& d, const Mode& mode, uint64_t& bytes, Digest* digest) {
    bytes = 0;
    for (const vftest::SimulatedBlock& b : g_data[mode.name].page) {
        const uint8_t* out = nullptr;
        unsigned size = 0;
        if (mode.composition == VSIPParamImageComposition::RGB) {
            const int n = d.jpeg.Decode(b.data.data(), int(b.data.size()), nullptr);
            if (n <= 0) return false;
            if (d.lines.size() < size_t(n)) d.lines.resize(size_t(n));
            if (d.jpeg.Decode(b.data.data(), int(b.data.size()), d.lines.data()) != n) return false;
            out = d.lines.data();
            size = unsigned(n);
        } else {
            d.jbig.Init();
            if (!d.jbig.Load(b.data.data(), unsigned(b.data.size()))) return false;
            out = d.jbig.Decode(size);
            if (out == nullptr || size == 0) return false;
        }
        bytes += size;
        if (digest) digest->add(out, size);
        benchmark::DoNotOptimize(out);
    }
    return true;
}

// --- the simulator alone: the session's commands replayed on a plain socket

class ReplayClient {
public:
    ~ReplayClient() {
        if (m_fd >= 0) ::close(m_fd);
    }
    bool connect(const std::string& address, uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0) return false;
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in sa;
        std::memset(&sa, 0, sizeof sa);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        return ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) == 1 &&
               ::connect(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    }
    // Every command of one scan, each answer read whole; bytes counts the image bytes.
    bool page(const std::vector<vftest::Bytes>& commands, uint64_t& bytes) {
        bytes = 0;
        uint32_t announced = 0;
        for (const vftest::Bytes& c : commands) {
            if (!sendAll(c.data(), c.size())) return false;
            const uint8_t opcode = c[2];
            size_t answer;
            if (opcode == vftest::vsip::TIMEOUT_PROTOCOL)
                answer = 0;
            else if (opcode == vftest::vsip::READ_IMAGE)
                answer = announced;
            else if (opcode == vftest::vsip::INQUIRY)
                answer = 70;
            else
                answer = c[3] == 0xFB ? 255 : 32;
            if (m_buffer.size() < answer) m_buffer.resize(answer);
            if (!receiveAll(m_buffer.data(), answer)) return false;
            if (opcode == vftest::vsip::READ)
                announced = (uint32_t(m_buffer[4]) << 24) | (uint32_t(m_buffer[5]) << 16) |
                            (uint32_t(m_buffer[6]) << 8) | m_buffer[7];
            if (opcode == vftest::vsip::READ_IMAGE) bytes += answer;
        }
        return true;
    }

private:
    bool sendAll(const uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t k = ::send(m_fd, p, n, MSG_NOSIGNAL);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }
    bool receiveAll(uint8_t* p, size_t n) {
        while (n > 0) {
            const ssize_t k = ::recv(m_fd, p, n, 0);
            if (k < 0 && errno == EINTR) continue;
            if (k <= 0) return false;
            p += k;
            n -= size_t(k);
        }
        return true;
    }

    int m_fd = -1;
    std::vector<uint8_t> m_buffer;
};

// --- the simulator's process

// Pages made once per window; each scan gets a copy, as a scanner has the page again.
vftest::PageMaker CachingPageMaker() {
    auto cache = std::make_shared<std::map<std::vector<uint32_t>, vftest::SimulatedPage>>();
    return [cache](const vftest::SimulatedWindow& w) {
        const std::vector<uint32_t> key = {w.widthPixels, w.heightPixels, w.composition, w.compression,
                                           w.colorStructure};
        auto found = cache->find(key);
        if (found == cache->end()) found = cache->emplace(key, vftest::MakePageFor(w, kLinesPerBlock)).first;
        return found->second;
    };
}

// The simulator's side: serves until its standard input closes, then tells its peak memory.
int ServeSimulator() {
    // The page copies handed out per scan come from memory the process keeps, so that the
    // simulator's own cost stays small and steady.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    vftest::ScannerSimulator simulator;
    simulator.setPageMaker(CachingPageMaker(), 0xFFFFFFFFu);
    vftest::ScannerTcpServer server(simulator);
    if (!server.listening()) return 1;
    std::printf("%s %u\n", server.address().c_str(), server.port());
    std::fflush(stdout);
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    server.stop();
    std::fprintf(stderr, "simulator: peak RSS %.1f MB\n", double(KilobytesOf("VmHWM:")) / 1024);
    return 0;
}

// This program again, as the simulator; its pid, or -1.
pid_t StartSimulatorProcess(int& control) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return -1;
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    char self[] = "/proc/self/exe";
    char flag[] = "--serve-simulator";
    char* args[] = {self, flag, nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return -1;
    }
    char line[128] = {0};
    size_t got = 0;
    while (got + 1 < sizeof line) {
        pollfd p = {out[0], POLLIN, 0};
        if (::poll(&p, 1, 120000) <= 0) break;
        const ssize_t k = ::read(out[0], line + got, 1);
        if (k <= 0 || line[got] == '\n') break;
        got += size_t(k);
    }
    ::close(out[0]);
    char address[64] = {0};
    unsigned port = 0;
    if (std::sscanf(line, "%63s %u", address, &port) != 2) {
        ::close(in[1]);
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    g_address = address;
    g_port = uint16_t(port);
    control = in[1];
    return pid;
}

// --- the benchmarks

void Session(benchmark::State& state, Mode mode) {
    SessionScanner scanner;
    if (!scanner.open(g_address, g_port)) {
        state.SkipWithError("no loopback scanner");
        return;
    }
    ResetPeakRss();
    const long before = KilobytesOf("VmRSS:");
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!SessionPage(scanner, mode, bytes, nullptr)) {
            state.SkipWithError("scan failed");
            return;
        }
    }
    const double peak = double(KilobytesOf("VmHWM:")) / 1024, rise = double(KilobytesOf("VmHWM:") - before) / 1024;
    state.counters["decoded_MB"] = double(bytes) / 1e6;
    state.counters["peak_RSS_MB"] = peak;
    state.counters["peak_rise_MB"] = rise;
    g_sessionPeak[mode.name] = std::make_pair(peak, rise);
}

void DecodeOnly(benchmark::State& state, Mode mode) {
    Decoders decoders;
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!DecodePage(decoders, mode, bytes, nullptr)) {
            state.SkipWithError("decode failed");
            return;
        }
    }
    state.counters["decoded_MB"] = double(bytes) / 1e6;
}

void SimulatorOnly(benchmark::State& state, Mode mode) {
    ReplayClient client;
    if (!client.connect(g_address, g_port)) {
        state.SkipWithError("no loopback scanner");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!client.page(g_data[mode.name].commands, bytes)) {
            state.SkipWithError("replay failed");
            return;
        }
    }
    state.counters["compressed_MB"] = double(bytes) / 1e6;
}

// The page of each mode and the commands of one scan, from a scan with a simulator in this
// process; the decoding alone is checked against the session's lines.
bool Prepare() {
    for (const Mode& mode : kModes) {
        ModeData& data = g_data[mode.name];
        vftest::ScannerSimulator simulator;
        simulator.setPageMaker(
            [&data](const vftest::SimulatedWindow& w) {
                data.window = w;
                data.page = vftest::MakePageFor(w, kLinesPerBlock);
                return data.page;
            },
            1);
        vftest::ScannerTcpServer server(simulator);
        SessionScanner scanner;
        uint64_t bytes = 0;
        if (!server.listening() || !scanner.open(server.address(), server.port()) ||
            !SessionPage(scanner, mode, bytes, &data.sessionLines)) {
            std::fprintf(stderr, "cannot scan %s from the simulated scanner\n", mode.name);
            return false;
        }
        for (const vftest::ReceivedCommand& c : simulator.received())
            if (c.channel == vftest::ReceivedCommand::Bulk) data.commands.push_back(c.bytes);
        Decoders decoders;
        Digest decoded;
        if (!DecodePage(decoders, mode, bytes, &decoded) || !(decoded == data.sessionLines)) {
            std::fprintf(stderr, "%s: the decoding alone does not give the session's lines\n", mode.name);
            return false;
        }
        uint64_t compressed = 0;
        for (const vftest::SimulatedBlock& b : data.page) compressed += b.data.size();
        std::printf("%s: %u x %u pixels, %zu blocks, %.1f MB compressed, %.1f MB of lines (same lines decoded alone)\n",
                    mode.name, data.window.widthPixels, data.window.heightPixels, data.page.size(),
                    double(compressed) / 1e6, double(decoded.bytes) / 1e6);
    }
    return true;
}

// Each job once more on the simulator that serves the benchmarks, the session's lines checked.
bool CheckServedLines() {
    for (const Mode& mode : kModes) {
        SessionScanner scanner;
        Digest lines;
        uint64_t bytes = 0;
        if (!scanner.open(g_address, g_port) || !SessionPage(scanner, mode, bytes, &lines) ||
            !(lines == g_data[mode.name].sessionLines)) {
            std::fprintf(stderr, "%s: the simulator's page differs from the setup's\n", mode.name);
            return false;
        }
    }
    return true;
}

// The three ways of one mode taking turns, so that the machine's drifting load meets each alike.
// The simulator serves one connection at a time: the session and the replay each connect per page.
const Mode* g_turnMode = nullptr;
Decoders* g_turnDecoders = nullptr;

bool TurnSession() {
    SessionScanner scanner;
    uint64_t bytes;
    return scanner.open(g_address, g_port) && SessionPage(scanner, *g_turnMode, bytes, nullptr);
}
bool TurnDecode() {
    uint64_t bytes;
    return DecodePage(*g_turnDecoders, *g_turnMode, bytes, nullptr);
}
bool TurnSimulator() {
    ReplayClient client;
    uint64_t bytes;
    return client.connect(g_address, g_port) && client.page(g_data[g_turnMode->name].commands, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--serve-simulator") == 0) return ServeSimulator();
    bool inProcess = false;
    int rounds = 9;
    std::vector<char*> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--in-process-simulator") == 0)
            inProcess = true;
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    int restCount = int(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    if (benchmark::ReportUnrecognizedArguments(restCount, rest.data()) || rounds < 1) return 1;

    int control = -1;
    pid_t simulatorPid = -1;
    std::unique_ptr<vftest::ScannerSimulator> localSimulator;
    std::unique_ptr<vftest::ScannerTcpServer> localServer;
    if (inProcess) {
        localSimulator.reset(new vftest::ScannerSimulator());
        localSimulator->setPageMaker(CachingPageMaker(), 0xFFFFFFFFu);
        localServer.reset(new vftest::ScannerTcpServer(*localSimulator));
        if (!localServer->listening()) return 1;
        g_address = localServer->address();
        g_port = localServer->port();
    } else {
        simulatorPid = StartSimulatorProcess(control);
        if (simulatorPid < 0) {
            std::fprintf(stderr, "cannot start the simulator's process\n");
            return 1;
        }
    }
    std::printf("simulator: %s on %s:%u\n", inProcess ? "in this process" : "a process of its own",
                g_address.c_str(), g_port);
    int status = 0;
    if (!Prepare() || !CheckServedLines()) status = 1;

    if (status == 0) {
        for (const Mode& mode : kModes) {
            const std::string name = mode.name;
            benchmark::RegisterBenchmark(("DecodeOnly/" + name).c_str(), DecodeOnly, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("SimulatorOnly/" + name).c_str(), SimulatorOnly, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("Session/" + name).c_str(), Session, mode)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
        VfBench::TimeReporter reporter(false);
        benchmark::RunSpecifiedBenchmarks(&reporter);

        // The figures: medians of rounds in which the three ways take turns.
        std::printf("\nper page, median of %d rounds taking turns:\n", rounds);
        for (const Mode& mode : kModes) {
            Decoders decoders;
            g_turnMode = &mode;
            g_turnDecoders = &decoders;
            const std::vector<double> t =
                vfbench::InterleavedMedians({&TurnSession, &TurnDecode, &TurnSimulator}, rounds, 1);
            if (t.size() != 3) {
                std::fprintf(stderr, "%s: a round failed\n", mode.name);
                status = 1;
                continue;
            }
            const double session = t[0] * 1e3, decode = t[1] * 1e3, simulator = t[2] * 1e3;
            std::printf(
                "%-13s session %7.1f ms  decode alone %7.1f ms  simulator alone %6.1f ms  session/decode %.3f  "
                "own overhead %+.1f%%\n",
                mode.name, session, decode, simulator, session / decode,
                100.0 * (session - simulator - decode) / decode);
        }
        for (const auto& peak : g_sessionPeak)
            std::printf("%-13s session peak RSS %.1f MB, %.1f MB above the process's size when the session runs "
                        "began (the setup's pages stay resident)\n",
                        peak.first.c_str(), peak.second.first, peak.second.second);
    }
    benchmark::Shutdown();
    if (simulatorPid > 0) {
        ::close(control);
        std::fflush(stdout);
        ::waitpid(simulatorPid, nullptr, 0);
    }
    return status;
}
