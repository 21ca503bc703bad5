// An A4 page at 600 dpi, colour (JPEG) and bi-level (JBIG), scanned from the simulated scanner
// over loopback TCP through VSIPSession, against the same blocks decoded alone by the ImgLib
// decoders into the same lines. The simulator runs in a process of its own (this program started
// again with --serve-simulator), so that its work is not counted in the session's; what it costs
// is measured apart by a plain socket client that replays the session's commands and takes the
// same bytes without decoding them.
//
// Prints per page: the session, the decoding alone, the simulator alone (with the wire), the
// session over the decoding, the session's own overhead ((session - simulator - decoding) /
// decoding), the processor time of the session's thread against the decoding's, and the peak
// memory of a process that scans one page through the session and of the simulators.
//
//   bench_scan_session [--in-process-simulator] [--rounds N] [Google Benchmark flags]
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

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

// Where a simulator listens. The session and the replay have one each: a simulator serves one
// connection at a time, and each keeps its connection for all its pages.
struct Endpoint {
    std::string address;
    uint16_t port = 0;
};
Endpoint g_sessionScanner, g_replayScanner;

long KilobytesOf(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0) return std::atol(line.c_str() + n + 1);
    return 0;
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

// This program again, as a simulator: its pid (and where it listens), or -1.
struct SimulatorProcess {
    pid_t pid = -1;
    int control = -1;  // closing it ends the simulator
    Endpoint endpoint;

    bool start() {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return false;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        char self[] = "/proc/self/exe";
        char flag[] = "--serve-simulator";
        char* args[] = {self, flag, nullptr};
        const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        ::close(out[1]);
        control = in[1];
        if (spawned != 0) {
            pid = -1;
            ::close(out[0]);
            return false;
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
        if (std::sscanf(line, "%63s %u", address, &port) != 2) return false;
        endpoint.address = address;
        endpoint.port = uint16_t(port);
        return true;
    }
    // Ends it and waits for it (it reports its peak memory on its way out).
    void stop() {
        if (control >= 0) ::close(control);
        control = -1;
        if (pid > 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~SimulatorProcess() { stop(); }
};

// A simulator in this process, for --in-process-simulator.
struct LocalSimulator {
    vftest::ScannerSimulator simulator;
    std::unique_ptr<vftest::ScannerTcpServer> server;
    Endpoint endpoint;

    bool start() {
        simulator.setPageMaker(CachingPageMaker(), 0xFFFFFFFFu);
        server.reset(new vftest::ScannerTcpServer(simulator));
        endpoint.address = server->address();
        endpoint.port = server->port();
        return server->listening();
    }
};

// --- the benchmarks

void Session(benchmark::State& state, Mode mode) {
    SessionScanner scanner;
    if (!scanner.open(g_sessionScanner.address, g_sessionScanner.port)) {
        state.SkipWithError("no loopback scanner");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state) {
        if (!SessionPage(scanner, mode, bytes, nullptr)) {
            state.SkipWithError("scan failed");
            return;
        }
    }
    state.counters["decoded_MB"] = double(bytes) / 1e6;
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
    if (!client.connect(g_replayScanner.address, g_replayScanner.port)) {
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

// One page of each mode from the simulators that serve the benchmarks: the session's lines and
// the replay's bytes checked.
bool CheckServedLines() {
    for (const Mode& mode : kModes) {
        SessionScanner scanner;
        Digest lines;
        uint64_t bytes = 0;
        if (!scanner.open(g_sessionScanner.address, g_sessionScanner.port) ||
            !SessionPage(scanner, mode, bytes, &lines) ||
            !(lines == g_data[mode.name].sessionLines)) {
            std::fprintf(stderr, "%s: the simulator's page differs from the setup's\n", mode.name);
            return false;
        }
        // The replay's simulator makes its page now, outside the timing.
        ReplayClient client;
        uint64_t compressed = 0, replayed = 0;
        for (const vftest::SimulatedBlock& b : g_data[mode.name].page) compressed += b.data.size();
        if (!client.connect(g_replayScanner.address, g_replayScanner.port) ||
            !client.page(g_data[mode.name].commands, replayed) || replayed != compressed) {
            std::fprintf(stderr, "%s: the replay does not take the page's bytes\n", mode.name);
            return false;
        }
    }
    return true;
}

// The three ways of one mode taking turns, so that the machine's drifting load meets each alike:
// the medians of the wall time and of this thread's processor time per page.
struct Figures {
    double wall[3];
    double cpu[3];
};

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

bool TakeTurns(const Mode& mode, int rounds, Figures& figures) {
    SessionScanner scanner;
    ReplayClient client;
    Decoders decoders;
    if (!scanner.open(g_sessionScanner.address, g_sessionScanner.port) ||
        !client.connect(g_replayScanner.address, g_replayScanner.port))
        return false;
    std::vector<double> wall[3], cpu[3];
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            const int job = (round + k) % 3;
            const auto t0 = std::chrono::steady_clock::now();
            const double c0 = ThreadSeconds();
            uint64_t bytes = 0;
            const bool done = job == 0   ? SessionPage(scanner, mode, bytes, nullptr)
                              : job == 1 ? DecodePage(decoders, mode, bytes, nullptr)
                                         : client.page(g_data[mode.name].commands, bytes);
            if (!done) return false;
            cpu[job].push_back(ThreadSeconds() - c0);
            wall[job].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    for (int j = 0; j < 3; ++j) {
        figures.wall[j] = Median(wall[j]) * 1e3;
        figures.cpu[j] = Median(cpu[j]) * 1e3;
    }
    return true;
}

// The peak resident size of this program's process scanning one page of a mode through the
// session and nothing else, and its size before the scan, in kB.
int ScanOnce(const char* modeName, const char* address, const char* port) {
    for (const Mode& mode : kModes) {
        if (std::strcmp(mode.name, modeName) != 0) continue;
        SessionScanner scanner;
        if (!scanner.open(address, uint16_t(std::atoi(port)))) return 1;
        const long before = KilobytesOf("VmRSS:");
        uint64_t bytes = 0;
        if (!SessionPage(scanner, mode, bytes, nullptr)) return 1;
        std::printf("%ld %ld\n", KilobytesOf("VmHWM:"), before);
        return 0;
    }
    return 2;
}

// Runs ScanOnce in a process of its own: false when it failed.
bool PeakOfOneScan(const Mode& mode, long& peak, long& before) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // Its logger has no appenders and says so.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string port = std::to_string(g_sessionScanner.port);
    std::vector<std::string> words = {"/proc/self/exe", "--scan-once", mode.name, g_sessionScanner.address, port};
    std::vector<char*> args;
    for (std::string& w : words) args.push_back(&w[0]);
    args.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[128] = {0};
    size_t got = 0;
    while (spawned == 0 && got + 1 < sizeof line) {
        const ssize_t k = ::read(out[0], line + got, sizeof line - 1 - got);
        if (k <= 0) break;
        got += size_t(k);
    }
    ::close(out[0]);
    int status = 1;
    if (spawned == 0) ::waitpid(pid, &status, 0);
    return spawned == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
           std::sscanf(line, "%ld %ld", &peak, &before) == 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--serve-simulator") == 0) return ServeSimulator();
    if (argc == 5 && std::strcmp(argv[1], "--scan-once") == 0) return ScanOnce(argv[2], argv[3], argv[4]);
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

    SimulatorProcess sessionProcess, replayProcess;
    LocalSimulator sessionLocal, replayLocal;
    if (inProcess) {
        if (!sessionLocal.start() || !replayLocal.start()) return 1;
        g_sessionScanner = sessionLocal.endpoint;
        g_replayScanner = replayLocal.endpoint;
    } else {
        if (!sessionProcess.start() || !replayProcess.start()) {
            std::fprintf(stderr, "cannot start the simulator's processes\n");
            return 1;
        }
        g_sessionScanner = sessionProcess.endpoint;
        g_replayScanner = replayProcess.endpoint;
    }
    std::printf("simulators: %s, %s:%u for the session, %s:%u for the replay\n",
                inProcess ? "in this process" : "processes of their own", g_sessionScanner.address.c_str(),
                g_sessionScanner.port, g_replayScanner.address.c_str(), g_replayScanner.port);
    if (!Prepare() || !CheckServedLines()) return 1;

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
    benchmark::Shutdown();

    int status = 0;
    std::printf("\nper page, medians of %d rounds taking turns (wall time; processor time of the calling thread):\n",
                rounds);
    for (const Mode& mode : kModes) {
        Figures f;
        if (!TakeTurns(mode, rounds, f)) {
            std::fprintf(stderr, "%s: a round failed\n", mode.name);
            status = 1;
            continue;
        }
        const double session = f.wall[0], decode = f.wall[1], simulator = f.wall[2];
        std::printf("%-13s session %6.1f ms  decode alone %6.1f ms  simulator alone %5.1f ms  session/decode %.3f  "
                    "own overhead %+.1f%%\n",
                    mode.name, session, decode, simulator, session / decode,
                    100.0 * (session - simulator - decode) / decode);
        std::printf("%-13s processor: session %6.1f ms  decode alone %6.1f ms  session/decode %.3f\n", "", f.cpu[0],
                    f.cpu[1], f.cpu[0] / f.cpu[1]);
    }
    for (const Mode& mode : kModes) {
        long peak = 0, before = 0;
        if (PeakOfOneScan(mode, peak, before))
            std::printf("%-13s peak RSS of a process scanning one page through the session %.1f MB (%.1f MB before "
                        "the scan)\n",
                        mode.name, double(peak) / 1024, double(before) / 1024);
        else
            status = 1;
    }
    std::fflush(stdout);
    sessionProcess.stop();
    replayProcess.stop();
    return status;
}
