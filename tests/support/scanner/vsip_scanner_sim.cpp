// A simulated VSIP scanner on the network, for demonstrations and by-hand tests of the scanner
// backend: it answers on a loopback address and TCP port 9400 and scans test pictures made to fit
// each window it is given, until it is interrupted.
//
//   vsip-scanner-sim [--address 127.0.0.1] [--port 9400] [--pages N] [--lines-per-block N]
//                    [--flatbed-only] [--raw] [--duplex] [--resolution-set DPI,DPI,...]
//                    [--trickle MS] [--pace BYTES:MS] [--drop-block BYTES] [--stall]
//
// --duplex: the feeder turns sheets over for both bindings (short and long edge).
// --resolution-set: every mode on both sources scans at these square resolutions alone (75, 100,
// 150, 200, 300, 600, 1200, 2400, 4800); the inquiry's own list stays what the option offers.
// The scanners that misbehave once the scan has begun, from the first image block on:
// --trickle MS: image data goes out one byte every MS ms.
// --pace BYTES:MS: image data goes out BYTES at a time, MS ms apart (just inside the host's
//   5 s read time-out: --pace 65536:4500).
// --drop-block BYTES: the first block is announced with BYTES bytes in a compression the host
//   cannot decode, so that it reads and drops them (combine with --pace or --trickle).
// --stall: from the first image block on nothing is answered, ABORT and RELEASE neither.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ScannerSimulator.h"
#include "ScannerTcpServer.h"
#include "TestPages.h"

namespace {

volatile sig_atomic_t s_stop = 0;
void OnSignal(int) { s_stop = 1; }

int Usage(const char* program) {
    std::fprintf(
        stderr,
        "usage: %s [--address A] [--port P] [--pages N] [--lines-per-block N] [--flatbed-only] [--raw] "
        "[--duplex] [--resolution-set DPI,DPI,...] [--trickle MS] [--pace BYTES:MS] [--drop-block BYTES] "
        "[--stall]\n",
        program);
    return 2;
}

bool Number(const char* text, unsigned long maximum, unsigned long& out) {
    char* end = nullptr;
    errno = 0;
    out = std::strtoul(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && out <= maximum;
}

// "150,300,600" as a square set; 0 when it is none.
uint16_t ResolutionSet(const char* text) {
    std::vector<unsigned> dpi;
    std::string rest = text;
    for (size_t at = 0; at <= rest.size();) {
        const size_t comma = std::min(rest.find(',', at), rest.size());
        unsigned long value = 0;
        if (!Number(rest.substr(at, comma - at).c_str(), 4800, value)) return 0;
        dpi.push_back(static_cast<unsigned>(value));
        at = comma + 1;
    }
    return vftest::SimulatedCapabilities::SquareSet(dpi);
}

// How a misbehaving scanner sends its image blocks (see the usage above).
struct Hostile {
    unsigned long paceBytes = 0, paceMs = 0;
    unsigned long dropBytes = 0;
    bool stall = false;
};

bool PaceArgument(const char* text, Hostile& hostile) {
    const std::string arg = text;
    const size_t colon = arg.find(':');
    return colon != std::string::npos && Number(arg.substr(0, colon).c_str(), 1ul << 30, hostile.paceBytes) &&
           hostile.paceBytes != 0 && Number(arg.substr(colon + 1).c_str(), 3600000, hostile.paceMs);
}

void MakeHostile(const Hostile& hostile, vftest::ScannerSimulator& scanner, vftest::PageMaker& maker) {
    namespace vsip = vftest::vsip;
    using vftest::SimulatedFault;
    if (hostile.paceBytes != 0)
        scanner.addFault(SimulatedFault::PaceAt(vsip::READ_IMAGE, static_cast<uint32_t>(hostile.paceBytes),
                                                static_cast<uint32_t>(hostile.paceMs)));
    if (hostile.dropBytes != 0) {
        // A compression the host does not decode: it takes the block off the line and drops it.
        scanner.setAnsweredCompression(1);
        const uint32_t bytes = static_cast<uint32_t>(hostile.dropBytes);
        maker = [maker, bytes](const vftest::SimulatedWindow& w) {
            vftest::SimulatedPage page = maker(w);
            if (page.empty()) page.resize(1);
            page[0].data.clear();
            page[0].announcedSize = bytes;
            return page;
        };
        scanner.addFault(SimulatedFault::PadAt(vsip::READ_IMAGE, bytes));
    }
    if (hostile.stall) {
        scanner.addFault(SimulatedFault::StallAt(vsip::READ_IMAGE).during(3600000));
        scanner.addFault(SimulatedFault::StallAt(vsip::ABORT).during(3600000));
        scanner.addFault(SimulatedFault::StallAt(vsip::RELEASE).during(3600000));
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::string address = "127.0.0.1";
    unsigned long port = vftest::ScannerTcpServer::kScannerPort;
    unsigned long pages = 1;
    unsigned long linesPerBlock = 128;
    bool flatbedOnly = false;
    bool raw = false;
    bool duplex = false;
    uint16_t resolutionSet = 0;
    Hostile hostile;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--address" && hasValue) {
            address = argv[++i];
        } else if (arg == "--port" && hasValue) {
            if (!Number(argv[++i], 65535, port) || port == 0) return Usage(argv[0]);
        } else if (arg == "--pages" && hasValue) {
            if (!Number(argv[++i], 1000, pages)) return Usage(argv[0]);
        } else if (arg == "--lines-per-block" && hasValue) {
            if (!Number(argv[++i], 65535, linesPerBlock) || linesPerBlock == 0) return Usage(argv[0]);
        } else if (arg == "--flatbed-only") {
            flatbedOnly = true;
        } else if (arg == "--raw") {
            raw = true;
        } else if (arg == "--duplex") {
            duplex = true;
        } else if (arg == "--resolution-set" && hasValue) {
            resolutionSet = ResolutionSet(argv[++i]);
            if (resolutionSet == 0) return Usage(argv[0]);
        } else if (arg == "--trickle" && hasValue) {
            if (!Number(argv[++i], 3600000, hostile.paceMs)) return Usage(argv[0]);
            hostile.paceBytes = 1;
        } else if (arg == "--pace" && hasValue) {
            if (!PaceArgument(argv[++i], hostile)) return Usage(argv[0]);
        } else if (arg == "--drop-block" && hasValue) {
            if (!Number(argv[++i], 0x40000000ul, hostile.dropBytes) || hostile.dropBytes <= 16)
                return Usage(argv[0]);
        } else if (arg == "--stall") {
            hostile.stall = true;
        } else {
            return Usage(argv[0]);
        }
    }

    if (resolutionSet != 0 && flatbedOnly) return Usage(argv[0]);  // the sets come with the extended inquiry
    vftest::SimulatedCapabilities caps =
        flatbedOnly ? vftest::SimulatedCapabilities::FlatbedOnly() : vftest::SimulatedCapabilities();
    if (raw) caps.compressionTypes = 0x01;  // uncompressed only
    if (duplex && !flatbedOnly) caps.scannerType |= vftest::vsip::DUPLEX_PATH;
    if (resolutionSet != 0) caps.setAllSquareSets(resolutionSet);
    vftest::ScannerSimulator scanner(caps);
    const uint32_t lines = static_cast<uint32_t>(linesPerBlock);
    vftest::PageMaker maker = [lines](const vftest::SimulatedWindow& w) {
        return vftest::MakePageFor(w, lines);
    };
    MakeHostile(hostile, scanner, maker);
    scanner.setPageMaker(maker, static_cast<unsigned>(pages));
    vftest::ScannerTcpServer server(scanner, address, static_cast<uint16_t>(port));
    if (!server.listening()) {
        std::fprintf(stderr, "%s: cannot listen on %s:%lu\n", argv[0], address.c_str(), port);
        return 1;
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    std::printf("vsip-scanner-sim: listening on %s:%u with %lu page(s)\n", server.address().c_str(), server.port(),
                pages);
    std::fflush(stdout);
    while (!s_stop) ::poll(nullptr, 0, 100);
    server.stop();

    std::printf("vsip-scanner-sim: %zu connection(s), %zu command(s), %zu page(s) left\n", scanner.connections(),
                scanner.received().size(), scanner.pagesLeft());
    return 0;
}
