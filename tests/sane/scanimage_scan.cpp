// scanimage scanning from the simulated scanner with the freshly built backend, over TCP (the
// simulator on a loopback address of its own) and over USB (the simulator behind a printer
// emulated by umockdev): every mode, resolutions the scanner has and ones the backend enlarges in
// software, flatbed and feeder, simplex and duplex with either binding, areas below the scanner's
// minimum that are trimmed; each page compared with the simulator's picture. Faults in the middle
// of a page give scanimage the mapped status, and the next scan works; scanimage -T passes.
//
// The program restarts itself under umockdev's preload library; scanimage inherits it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ScanImages.h"
#include "Scanimage.h"
#include "ScratchDir.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/ScannerTcpServer.h"
#include "support/scanner/TestPages.h"
#include "support/scanner/UsbScannerFunction.h"
#include "umockdev_printer.h"

using vftest::ScannerSimulator;
using vftest::SimulatedFault;
namespace vsip = vftest::vsip;

namespace {

const uint32_t kLinesPerBlock = 64;

// Reads the whole file as bytes; a missing file yields an empty string, which ReadPnm is then
// expected to reject, so a page that was never written shows up as a failed read.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The requested size at the requested resolution: millimetres to 1/1200 inch, through inches and
// hundredths, then (units x dpi + 600) / 1200.
uint32_t RequestedPixels(int mm, int dpi) {
    // The millimetres become 1/1200 inch, rounded to the nearest unit (254 tenths of a millimetre
    // per ten inches).
    const int64_t exact = (int64_t(mm) * 12000 + 127) / 254;
    // Whole inches stay exact; the remainder is rounded to hundredths of an inch, 12 units each.
    // For 40 mm: exact 1890, so 1200 + ((690 × 100 + 600) / 1200) × 12 = 1200 + 58 × 12 = 1896.
    const int64_t units = exact / 1200 * 1200 + ((exact % 1200) * 100 + 600) / 1200 * 12;
    // Rounds to the nearest pixel: 40 mm at 300 dpi gives (1896 × 300 + 600) / 1200 = 474, which
    // is 1.58 inches and not the 472 of the exact length.
    return static_cast<uint32_t>((units * dpi + 600) / 1200);
}

// The values of the resolution option as scanimage --help lists them ("--resolution 75|100dpi").
std::vector<int> ListedResolutions(const std::string& help) {
    std::vector<int> listed;
    const size_t at = help.find("--resolution ");
    if (at == std::string::npos) return listed;
    // 13 is the length of "--resolution ", so for "--resolution 75|150dpi [150]" the text between
    // it and "dpi" is "75|150", giving {75, 150}; without the option the list stays empty.
    std::istringstream values(help.substr(at + 13, help.find("dpi", at) - at - 13));
    std::string value;
    while (std::getline(values, value, '|')) listed.push_back(std::atoi(value.c_str()));
    return listed;
}

// One scanimage run: its mode, resolution and source strings are passed unchanged as option
// values, so they must match what the backend lists.
struct ScanCase {
    const char* name;
    const char* mode;
    int resolution;
    const char* source;
    int left, top, width, height;  // mm; width 0: the whole source
    bool raw;                      // the scanner sends raw lines (else JPEG and JBIG)
    unsigned sheets;               // feeder pages (duplex: sides)
    bool longEdge;                 // even pages come turned
};

std::ostream& operator<<(std::ostream& o, const ScanCase& c) { return o << c.name; }

// One scanner, one transport; scans with scanimage and checks the pages.
class ScanimageScan {
public:
    // Each fixture has its own configuration directory: dll.conf names only this backend, and
    // vmfp.conf switches on the network option so that "net;" device names can be opened.
    ScanimageScan() {
        config.write("dll.conf", "vmfp_merinta\n");
        config.write("vmfp.conf", "<vmfpconfig><option name=\"network\">yes</option></vmfpconfig>\n");
    }

    // Must run before scanimage, because the capabilities and page maker set here decide what the
    // scanner reports and sends. Every case sets DUPLEX_PATH, so each case offers both duplex
    // sources.
    void configure(bool raw, unsigned pageCount) {
        vftest::SimulatedCapabilities caps;
        // Only for raw cases are the default compression types replaced, so the others keep the
        // default capabilities' types.
        if (raw) caps.compressionTypes = 0x01;
        caps.scannerType |= vsip::DUPLEX_PATH;  // both duplex bindings
        scanner.setCapabilities(caps);
        // Pages are made with the same kLinesPerBlock that ScannedPicture is later given, so the
        // picture rebuilt from the window matches what was sent.
        scanner.setPageMaker([](const vftest::SimulatedWindow& w) { return vftest::MakePageFor(w, kLinesPerBlock); },
                             pageCount);
    }

    sanetest::Run scanimage(const std::vector<std::string>& args) {
        // device is empty until a fixture's SetUp fills it, so this must not be called before
        // SetUp.
        std::vector<std::string> all = {"-d", "vmfp_merinta:" + device};
        all.insert(all.end(), args.begin(), args.end());
        return sanetest::Scanimage(config.path(), VF_SANE_LIBRARY_DIR, all, "libumockdev-preload.so.0");
    }

    // Scans the case and compares every page; failures are reported as test failures.
    void check(const ScanCase& c) {
        configure(c.raw, c.sheets == 0 ? 1000 : c.sheets);
        // Each case writes to its own directory named after the case, so pages from different
        // cases cannot be mixed up.
        const std::string out = pages.path() + "/" + c.name;
        std::filesystem::create_directories(out);
        std::vector<std::string> args = {"--mode", c.mode, "--resolution", std::to_string(c.resolution),
                                         "--doc-source", c.source, "--format=pnm"};
        // With width 0 no area options are given, so the backend's default area is scanned, as in
        // ColourA4At75.
        if (c.width != 0) {
            const std::vector<std::string> area = {"-l", std::to_string(c.left),  "-t", std::to_string(c.top),
                                                   "-x", std::to_string(c.width), "-y", std::to_string(c.height)};
            args.insert(args.end(), area.begin(), area.end());
        }
        const bool feeder = c.sheets != 0;
        // --batch numbers files from 1 (p1.pnm, p2.pnm, …), and the flatbed run writes p1.pnm too,
        // so one loop reads both.
        if (feeder)
            args.push_back("--batch=" + out + "/p%d.pnm");
        else
            args.push_back("--output-file=" + out + "/p1.pnm");
        const sanetest::Run run = scanimage(args);
        const unsigned expectedPages = feeder ? c.sheets : 1;
        EXPECT_EQ(0, run.exitCode) << c << ": " << run.output;
        // Read after scanimage has finished: the scanner's last window tells which resolution and
        // compression the backend actually asked for.
        const vftest::SimulatedWindow window = scanner.window();
        const sanetest::Page picture = sanetest::ScannedPicture(window, kLinesPerBlock);
        const bool jpeg = window.compression == vsip::JPEG_LOSSY;
        for (unsigned n = 1; n <= expectedPages; ++n) {
            sanetest::Page page;
            const std::string file = out + "/p" + std::to_string(n) + ".pnm";
            ASSERT_TRUE(sanetest::ReadPnm(ReadFile(file), page)) << c << ": page " << n << " " << run.output;
            if (c.width != 0) {
                // Only checked when an area was given. For example a 6 mm width at 2400 dpi gives
                // RequestedPixels 570, whatever resolution the scanner used.
                EXPECT_EQ(RequestedPixels(c.width, c.resolution), page.width) << c << ": page " << n;
                EXPECT_EQ(RequestedPixels(c.height, c.resolution), page.height) << c << ": page " << n;
            }
            sanetest::Expected e;
            // Integer ratio of requested to scanned resolution. If 2400 dpi was asked and the
            // window is 1200, scaleX is 2; with equal resolutions it is 1.
            e.scaleX = static_cast<uint32_t>(c.resolution) / window.resolutionX;
            e.scaleY = static_cast<uint32_t>(c.resolution) / window.resolutionY;
            // With long-edge binding the second, fourth, … pages are expected rotated; short-edge
            // pages are all upright.
            e.turned = c.longEdge && n % 2 == 0;
            e.pageWidth = page.width;
            e.pageHeight = page.height;
            // Lossy JPEG may differ by up to 3 levels per sample; raw and other compressions must
            // match exactly.
            e.tolerance = jpeg ? 3 : 0;
            EXPECT_EQ("", sanetest::Compare(page, picture, e)) << c << ": page " << n;
        }
        // A file one past the expected count means the batch scanned a page too many.
        EXPECT_FALSE(std::filesystem::exists(out + "/p" + std::to_string(expectedPages + 1) + ".pnm")) << c;
    }

    sanetest::ScratchDir config{"sane-conf"};
    sanetest::ScratchDir pages{"sane-pages"};
    ScannerSimulator scanner;
    std::string device;
};

// Names double as output directory names and gtest parameter names, so they must stay unique and
// contain only letters and digits.
const ScanCase kCases[] = {
    {"ColourJpeg300", "Color - 16 Million Colors", 300, "Flatbed", 10, 10, 40, 30, false, 0, false},
    {"ColourJpeg2400Enlarged", "Color - 16 Million Colors", 2400, "Flatbed", 5, 5, 6, 5, false, 0, false},
    {"ColourA4At75", "Color - 16 Million Colors", 75, "Flatbed", 0, 0, 0, 0, false, 0, false},
    {"GrayJpeg100", "Grayscale - 256 Levels", 100, "Flatbed", 0, 0, 60, 50, false, 0, false},
    {"GrayFeeder1200Enlarged", "Grayscale - 256 Levels", 1200, "ADF Simplex", 10, 20, 10, 8, false, 1, false},
    {"LineartJbig150", "Black and White - Line Art", 150, "Flatbed", 3, 7, 41, 33, false, 0, false},
    {"Lineart4800Enlarged", "Black and White - Line Art", 4800, "Flatbed", 1, 1, 3, 3, false, 0, false},
    {"HalftoneFeeder200", "Black and White - Halftone", 200, "ADF Simplex", 0, 0, 50, 40, false, 2, false},
    {"ColourRaw600", "Color - 16 Million Colors", 600, "Flatbed", 20, 30, 25, 20, true, 0, false},
    {"GrayRaw300", "Grayscale - 256 Levels", 300, "Flatbed", 0, 0, 33, 27, true, 0, false},
    {"LineartRaw300", "Black and White - Line Art", 300, "Flatbed", 0, 0, 33, 27, true, 0, false},
    {"ColourTrimmed", "Color - 16 Million Colors", 300, "Flatbed", 20, 20, 2, 2, true, 0, false},
    {"LineartTrimmed", "Black and White - Line Art", 600, "Flatbed", 20, 20, 2, 1, true, 0, false},
    {"GrayTrimmedEnlarged", "Grayscale - 256 Levels", 1200, "ADF Simplex", 30, 30, 2, 2, true, 1, false},
    {"ColourShortEdgeDuplex", "Color - 16 Million Colors", 150, "ADF Duplex - Short-Edge Binding", 0, 0, 40, 30,
     false, 2, false},
    {"GrayLongEdgeDuplex", "Grayscale - 256 Levels", 150, "ADF Duplex - Long-Edge Binding", 5, 5, 40, 30, true, 4,
     true},
    {"LineartLongEdgeDuplex", "Black and White - Line Art", 300, "ADF Duplex - Long-Edge Binding", 0, 0, 31, 20,
     false, 2, true},
    {"ColourLongEdgeDuplexTrimmed", "Color - 16 Million Colors", 300, "ADF Duplex - Long-Edge Binding", 10, 10, 2,
     2, true, 2, true},
};

// The base ScanimageScan is built before the server member, so the scanner that server takes by
// reference already exists.
class OverTcp : public ::testing::TestWithParam<ScanCase>, public ScanimageScan {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        device = "net;" + server.address();
    }
    vftest::ScannerTcpServer server{scanner};
};

TEST_P(OverTcp, PagesAreTheScannersPicture) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Scans, OverTcp, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

class TcpScanner : public ::testing::Test, public ScanimageScan {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        device = "net;" + server.address();
        // One raw configuration for all TcpScanner tests, with 1000 pages so the feeder never runs
        // out.
        configure(true, 1000);
    }
    // Every call overwrites page.pnm, so a page read after a run comes from that run.
    sanetest::Run scan() {
        return scanimage({"--resolution", "150", "--doc-source", "Flatbed", "-x", "40", "-y", "60",
                          "--format=pnm", "--output-file=" + pages.path() + "/page.pnm"});
    }
    vftest::ScannerTcpServer server{scanner};
};

TEST_F(TcpScanner, FaultsInThePageGiveTheirStatusAndTheNextScanWorks) {
    // Each fault is run in turn on one scanner, followed by a clean scan that shows the backend
    // and scanner recovered.
    struct Fault {
        const char* name;
        SimulatedFault fault;
        const char* message;  // sane_strstatus of the mapped status
        bool released;        // the job could be ended on the connection
    } faults[] = {
        {"Jam", SimulatedFault::StateAt(vsip::READ, vsip::JAM).from(2), "Document feeder jammed", true},
        {"CoverOpen", SimulatedFault::StateAt(vsip::READ, vsip::COVER_OPEN).from(2), "Scanner cover is open", true},
        {"NoDocument", SimulatedFault::StateAt(vsip::OBJECT_POSITION, vsip::NO_DOCUMENT),
         "Document feeder out of documents", true},
        {"Disconnect", SimulatedFault::DisconnectAt(vsip::READ_IMAGE).from(2), "Error during device I/O", false},
    };
    for (const Fault& f : faults) {
        // Faults from the previous entry are cleared first, so only the fault under test is
        // active.
        scanner.clearFaults();
        scanner.addFault(f.fault);
        const sanetest::Run failed = scan();
        EXPECT_NE(0, failed.exitCode) << f.name << ": " << failed.output;
        EXPECT_NE(std::string::npos, failed.output.find(f.message)) << f.name << ": " << failed.output;
        // For Disconnect the job cannot be ended over the dropped connection, so its reservation
        // is not checked.
        if (f.released) {
            EXPECT_FALSE(scanner.reserved()) << f.name << ": the job was released";
        }
        scanner.clearFaults();
        const sanetest::Run next = scan();
        EXPECT_EQ(0, next.exitCode) << "after " << f.name << ": " << next.output;
        sanetest::Page page;
        ASSERT_TRUE(sanetest::ReadPnm(ReadFile(pages.path() + "/page.pnm"), page)) << f.name;
        // Default Expected: no scaling or turning, matching the 150 dpi flatbed scan of scan().
        EXPECT_EQ("", sanetest::Compare(page, sanetest::ScannedPicture(scanner.window(), kLinesPerBlock),
                                        sanetest::Expected()))
            << "after " << f.name;
    }
}

// Between the pages of a batch scanimage waits for the user; a SIGINT there cancels from
// scanimage's signal handler, and scanimage goes on waiting with the handle idle. The scanner is
// free at once: another scanimage scans while the first one still waits.
TEST_F(TcpScanner, ACancelFromTheSignalHandlerFreesTheScannerWhileTheHandleIsIdle) {
    // SpawnScanimage fills output with a readable descriptor of scanimage's output and input with
    // one that feeds its standard input.
    int output = -1, input = -1;
    const pid_t first = sanetest::SpawnScanimage(
        config.path(), VF_SANE_LIBRARY_DIR,
        {"-d", "vmfp_merinta:" + device, "--resolution", "75", "--doc-source", "Flatbed", "-x", "20", "-y", "20",
         "--format=pnm", "--batch=" + pages.path() + "/batch%d.pnm", "--batch-prompt"},
        "", output, &input);
    ASSERT_GT(first, 0);
    std::string text;
    // Appends output until the text appears; it returns false at end of output or on a read error,
    // so a scanimage that exits early does not hang the test.
    auto waitFor = [&](const char* what) {
        while (text.find(what) == std::string::npos) {
            char b[512];
            const ssize_t n = read(output, b, sizeof b);
            if (n <= 0) return false;
            text.append(b, static_cast<size_t>(n));
        }
        return true;
    };
    EXPECT_TRUE(waitFor("Place document no. 1")) << text;
    // Answers the first prompt, so page one is scanned and the second prompt appears.
    EXPECT_EQ(1, write(input, "\n", 1));
    EXPECT_TRUE(waitFor("Place document no. 2")) << text;
    // This reservation is the state the SIGINT must undo.
    EXPECT_TRUE(scanner.reserved()) << "the batch's job stays open between its pages";
    kill(first, SIGINT);
    EXPECT_TRUE(waitFor("trying to stop scanner")) << text;
    // The release is polled every 5 ms for up to 2 s rather than expected at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (scanner.reserved() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_FALSE(scanner.reserved()) << "the job is still reserved 2 s after the cancel";

    // The first scanimage is still waiting at its prompt here, so this scan works only if the
    // cancel freed the scanner.
    const sanetest::Run second = scan();
    EXPECT_EQ(0, second.exitCode) << second.output;
    sanetest::Page page;
    EXPECT_TRUE(sanetest::ReadPnm(ReadFile(pages.path() + "/page.pnm"), page));
    EXPECT_EQ("", sanetest::Compare(page, sanetest::ScannedPicture(scanner.window(), kLinesPerBlock),
                                    sanetest::Expected()));

    close(input);  // end of input: the batch ends
    // This byte is not expected in the output, so this reads until end of output, which only comes
    // when scanimage exits.
    waitFor("\x01");  // reads to the end
    close(output);
    int status = 0;
    // waitpid collects the child's status; the test requires a normal exit, not death by a signal.
    ASSERT_EQ(first, waitpid(first, &status, 0));
    EXPECT_TRUE(WIFEXITED(status)) << text;
}

// Every listed colour and grey resolution scans on sets that failed before: the scanner is asked
// for a pair of its set, the backend reduces, enlarges or resamples it, scanimage gets the page
// size get_parameters announced (it checks the byte count) and the page shows the scanner's
// picture. Colour on the flatbed, grey from the feeder. One set per test, so that they run side by
// side.
class ResolutionSet : public ::testing::TestWithParam<std::vector<unsigned>>, public ScanimageScan {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.listening());
        device = "net;" + server.address();
        configure(false, 1000);
    }
    vftest::ScannerTcpServer server{scanner};
};

TEST_P(ResolutionSet, EveryListedColourAndGreyResolutionScans) {
    const std::vector<unsigned>& set = GetParam();
    const struct {
        const char* mode;
        const char* source;
    } jobs[] = {{"Color - 16 Million Colors", "Flatbed"}, {"Grayscale - 256 Levels", "ADF Simplex"}};
    const std::string file = pages.path() + "/resolution.pnm";
    std::string name;
    // Builds a readable label such as "{150,300,600}" for failure messages.
    for (unsigned dpi : set) name += (name.empty() ? "{" : ",") + std::to_string(dpi);
    name += "}";
    vftest::SimulatedCapabilities caps;
    // No keep-alive thread: ending each of these many jobs then waits for nothing.
    caps.features &= static_cast<uint8_t>(~vsip::TIMEOUT_FEATURE);
    // Every square resolution set the capabilities carry gets this set, so whatever the backend
    // asks for must come from it.
    caps.setAllSquareSets(vftest::SimulatedCapabilities::SquareSet(set));
    scanner.setCapabilities(caps);
    const sanetest::Run help = scanimage({"--help"});
    const std::vector<int> listed = ListedResolutions(help.output);
    // At least four values must be listed even for a one-value set, so the loop also covers
    // resolutions the scanner does not have.
    ASSERT_GE(listed.size(), 4u) << name << ": " << help.output;
    for (int dpi : listed) {
        for (const auto& job : jobs) {
            const std::string what = name + " at " + std::to_string(dpi) + " " + job.mode;
            // Removed first, so a failed run cannot leave an older page to be read as this one.
            std::filesystem::remove(file);
            const sanetest::Run run = scanimage({"--mode", job.mode, "--resolution", std::to_string(dpi),
                                                 "--doc-source", job.source, "-l", "2", "-t", "3", "-x", "5",
                                                 "-y", "4", "--format=pnm", "--output-file=" + file});
            EXPECT_EQ(0, run.exitCode) << what << ": " << run.output;
            sanetest::Page page;
            if (!sanetest::ReadPnm(ReadFile(file), page)) {
                ADD_FAILURE() << what << ": no page. " << run.output;
                continue;
            }
            EXPECT_EQ(RequestedPixels(5, dpi), page.width) << what;
            EXPECT_EQ(RequestedPixels(4, dpi), page.height) << what;
            const vftest::SimulatedWindow window = scanner.window();
            // The backend must ask for a resolution from the set, never the listed one when the
            // scanner lacks it.
            EXPECT_NE(set.end(), std::find(set.begin(), set.end(), window.resolutionX)) << what;
            const sanetest::Page picture = sanetest::ScannedPicture(window, kLinesPerBlock);
            const int jpeg = window.compression == vsip::JPEG_LOSSY ? 3 : 0;
            const uint32_t scanned = window.resolutionX, wanted = static_cast<uint32_t>(dpi);
            sanetest::Expected e;
            e.tolerance = jpeg;
            // Chooses the check by how the two resolutions relate. For 600 scanned and 150 wanted
            // the page is reduced by 4; for 300 scanned and 1200 wanted it is enlarged by 4; for a
            // pair such as 300 and 200 neither divides, so the resampled comparison is used.
            if (scanned % wanted == 0) {
                e.reduceX = e.reduceY = scanned / wanted;
                EXPECT_EQ("", sanetest::Compare(page, picture, e)) << what;
            } else if (wanted % scanned == 0) {
                e.scaleX = e.scaleY = wanted / scanned;
                EXPECT_EQ("", sanetest::Compare(page, picture, e)) << what;
            } else {
                // The resampler's truncated terms lose a few levels.
                EXPECT_EQ("", sanetest::CompareResampled(page, picture, scanned, window.resolutionY, wanted,
                                                         wanted, jpeg + 4))
                    << what;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sets, ResolutionSet,
                         ::testing::Values(std::vector<unsigned>{150, 300, 600}, std::vector<unsigned>{300},
                                           std::vector<unsigned>{1200}, std::vector<unsigned>{75}),
                         [](const ::testing::TestParamInfo<std::vector<unsigned>>& i) {
                             // Test names such as Dpi_150_300_600, since gtest names may not
                             // contain braces or commas.
                             std::string name = "Dpi";
                             for (unsigned dpi : i.param) name += "_" + std::to_string(dpi);
                             return name;
                         });

TEST_F(TcpScanner, TheFrontEndsOwnTestPasses) {
    // -T makes scanimage run its own checks on the backend's reads instead of writing an image;
    // its report line shows a scan took place.
    const sanetest::Run run =
        scanimage({"-T", "--resolution", "100", "--doc-source", "Flatbed", "-x", "30", "-y", "20"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("scanimage: scanning image of size")) << run.output;
}

// --- USB

#if defined(__SANITIZE_THREAD__)
#define VF_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// GCC marks thread sanitizer builds with __SANITIZE_THREAD__; clang reports it through
// __has_feature.
#define VF_UNDER_TSAN 1
#endif
#endif

class OverUsb : public ::testing::TestWithParam<ScanCase>, public ScanimageScan {
protected:
    void SetUp() override {
#ifdef VF_UNDER_TSAN
        // GTEST_SKIP ends SetUp here, and TearDown then clears the function pointer that was never
        // set.
        GTEST_SKIP() << "umockdev's worker thread is not instrumented";
#endif
        vftest::EmulatedPrinter printer = vftest::EmulatedPrinter::Standard();
        printer.serial = "SN-SCAN";
        // The serial must match the last field of device, which names the printer to open.
        printers.add(printer);
        // The lock is taken because umockdev's worker thread reads this behaviour while scanimage
        // runs.
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        printers.behaviour().driverAttached = false;
        // The printer's scanner interface is answered by function, which passes requests on to
        // scanner.
        printers.behaviour().function = &function;
        device = "usb;04f9;0100;SN-SCAN";
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        // Cleared before the fixture's members are destroyed, so the emulation no longer uses
        // function afterwards.
        printers.behaviour().function = nullptr;
    }
    vftest::UsbScannerFunction function{scanner};
    vftest::UmockdevPrinters printers;
};

const ScanCase kUsbCases[] = {
    {"ColourJpeg150", "Color - 16 Million Colors", 150, "Flatbed", 10, 10, 40, 30, false, 0, false},
    {"LineartJbig600Enlarged", "Black and White - Line Art", 600, "ADF Simplex", 0, 0, 20, 15, false, 1, false},
    {"GrayLongEdgeDuplex", "Grayscale - 256 Levels", 100, "ADF Duplex - Long-Edge Binding", 0, 0, 40, 30, true, 2,
     true},
    {"ColourTrimmed", "Color - 16 Million Colors", 300, "Flatbed", 20, 20, 2, 2, true, 0, false},
};

TEST_P(OverUsb, PagesAreTheScannersPicture) { check(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Scans, OverUsb, ::testing::ValuesIn(kUsbCases),
                         [](const ::testing::TestParamInfo<ScanCase>& i) { return std::string(i.param.name); });

// Two scanners of one model: the one that was scanned is reset after its job, not the other.
class TwoUsbScanners : public ::testing::Test, public ScanimageScan {
protected:
    void SetUp() override {
#ifdef VF_UNDER_TSAN
        GTEST_SKIP() << "umockdev's worker thread is not instrumented";
#endif
        for (const char* serial : {"SN-A", "SN-B"}) {
            vftest::EmulatedPrinter printer = vftest::EmulatedPrinter::Standard();
            printer.serial = serial;
            // Same model for both, but SN-A sits at address 2 and SN-B at 3, so the two devices
            // can be told apart.
            printer.address = serial[3] == 'A' ? 2 : 3;
            printers.add(printer);
        }
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        printers.behaviour().driverAttached = false;
        printers.behaviour().function = &function;
        configure(true, 1000);
    }
    void TearDown() override {
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        printers.behaviour().function = nullptr;
    }
    std::vector<std::string> resets() {
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        // Returns a copy taken under the lock, so the list can be compared after the lock is
        // released.
        return printers.behaviour().resets;
    }
    vftest::UsbScannerFunction function{scanner};
    vftest::UmockdevPrinters printers;
};

TEST_F(TwoUsbScanners, TheScannedOneIsResetAfterItsJob) {
    device = "usb;04f9;0100;SN-B";
    const sanetest::Run run = scanimage({"--resolution", "100", "--doc-source", "Flatbed", "-x", "20", "-y", "20",
                                         "--format=pnm", "--output-file=" + pages.path() + "/b.pnm"});
    EXPECT_EQ(0, run.exitCode) << run.output;
    // Exactly one reset, of SN-B: none of SN-A and no second reset of SN-B.
    EXPECT_EQ(std::vector<std::string>{"SN-B"}, resets());
}

}  // namespace

int main(int argc, char** argv) {
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
