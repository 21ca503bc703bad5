// scanimage -A with the freshly built backend against simulated scanners of different
// capabilities, over TCP (a loopback address of the simulator's own) and over USB (the simulator
// behind a printer emulated by umockdev): each option with its constraint and default as the
// capabilities give them.
//
// The program restarts itself under umockdev's preload library; scanimage inherits it.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "Scanimage.h"
#include "ScratchDir.h"
#include "support/scanner/UsbScannerFunction.h"
#include "support/scanner/ScannerSimulator.h"
#include "support/scanner/ScannerTcpServer.h"
#include "umockdev_printer.h"

namespace vsip = vftest::vsip;

namespace {

const char kColour[] = "Color - 16 Million Colors";
const char kGray[] = "Grayscale - 256 Levels";
const char kHalftone[] = "Black and White - Halftone";
const char kLineart[] = "Black and White - Line Art";

std::string Join(std::initializer_list<const char*> texts) {
    std::string out;
    for (const char* t : texts) out += (out.empty() ? "" : "|") + std::string(t);
    return out;
}

// A scanner and the option lines scanimage -A must print for it, by option switch.
struct Model {
    const char* name;
    vftest::SimulatedCapabilities caps;
    std::map<std::string, std::string> lines;
    std::string configured;  // model elements of vmfp.conf
};

// A flatbed with a duplex feeder (both bindings), colour to line art, 75 to 4800 dpi; a page
// waits in the feeder, so the feeder is chosen and the preview cannot be.
Model FlatbedAndFeeder() {
    Model m{"FlatbedAndFeeder", vftest::SimulatedCapabilities::FlatbedAndFeeder(), {}, ""};
    m.caps.scannerType |= vsip::DUPLEX_PATH;
    m.lines = {
        {"--preview", "--preview[=(yes|no)] [no] [read-only]"},
        {"--mode", "--mode " + Join({kColour, kGray, kHalftone, kLineart}) + " [" + kColour + "]"},
        {"--resolution", "--resolution 75|100|150|200|300|600|1200|2400|4800dpi [300]"},
        {"--doc-source", "--doc-source Flatbed|ADF Simplex|ADF Duplex - Short-Edge Binding|ADF Duplex - Long-Edge "
                         "Binding [ADF Simplex]"},
        {"--page-format", "--page-format A4|Custom [A4]"},
        // 8.50 x 14.00 inches; A4 centred across the feeder.
        {"-l", "-l 0..216mm [3]"},
        {"-t", "-t 0..356mm [0]"},
        {"-x", "-x 0..213mm [210]"},
        {"-y", "-y 0..356mm [297]"},
    };
    return m;
}

// The same with the feeder empty: the flatbed is chosen, with its own length and the preview.
Model FeederEmpty() {
    Model m = FlatbedAndFeeder();
    m.name = "FeederEmpty";
    m.caps.documentStatus = 1;
    m.lines["--preview"] = "--preview[=(yes|no)] [no]";
    m.lines["--doc-source"] = "--doc-source Flatbed|ADF Simplex|ADF Duplex - Short-Edge Binding|ADF Duplex - "
                              "Long-Edge Binding [Flatbed]";
    // 14031 units of flatbed length, 11.69 inches: A4 still fits.
    m.lines["-l"] = "-l 0..216mm [0]";
    m.lines["-t"] = "-t 0..297mm [0]";
    m.lines["-x"] = "-x 0..216mm [210]";
    m.lines["-y"] = "-y 0..297mm [297]";
    return m;
}

// A flatbed alone, without extended inquiry: no document source, the INQUIRY resolutions only.
Model FlatbedOnly() {
    Model m{"FlatbedOnly", vftest::SimulatedCapabilities::FlatbedOnly(), {}, ""};
    m.lines = {
        {"--preview", "--preview[=(yes|no)] [no]"},
        {"--mode", "--mode " + Join({kColour, kGray, kHalftone, kLineart}) + " [" + kColour + "]"},
        {"--resolution", "--resolution 75|100|150|200|300|600|1200|2400|4800dpi [300]"},
        {"--doc-source", ""},
        {"--page-format", "--page-format A4|Custom [A4]"},
        {"-l", "-l 0..216mm [0]"},
        {"-t", "-t 0..297mm [0]"},
        {"-x", "-x 0..216mm [210]"},
        {"-y", "-y 0..297mm [297]"},
    };
    return m;
}

// A sheet feeder alone, grey and bi-level at 150 and 200 dpi: no document source, no preview,
// 200 dpi by default (300 is not offered), A4 centred.
Model GrayFeeder() {
    Model m{"GrayFeeder", vftest::SimulatedCapabilities(), {}, ""};
    m.caps.identification = "VELMORA  Sheet 20";
    m.caps.scannerType = vsip::SHEET_LINE;
    m.caps.imageComposition = 0x0B;  // LINEART, HALF_TONE, GRAY8
    m.caps.resolutions = 0x12;       // 150, 200
    m.caps.documentStatus = 1;
    m.caps.maxFlatbedLength = 0;
    m.caps.features = 0;
    m.lines = {
        {"--preview", "--preview[=(yes|no)] [no] [read-only]"},
        {"--mode", "--mode " + Join({kGray, kHalftone, kLineart}) + " [" + kGray + "]"},
        {"--resolution", "--resolution 150|200|600|1200dpi [200]"},
        {"--doc-source", ""},
        {"--page-format", "--page-format A4|Custom [A4]"},
        {"-l", "-l 0..216mm [3]"},
        {"-t", "-t 0..356mm [0]"},
        {"-x", "-x 0..213mm [210]"},
        {"-y", "-y 0..356mm [297]"},
    };
    return m;
}

// A small colour flatbed (5.85 x 8.30 inches) at 300 and 600 dpi: A4 does not fit, so the whole
// glass is the custom area.
Model SmallFlatbed() {
    Model m{"SmallFlatbed", vftest::SimulatedCapabilities::FlatbedOnly(), {}, ""};
    m.caps.imageComposition = 0x28;  // GRAY8, RGB24
    m.caps.resolutions = 0x120;      // 300, 600
    m.caps.maxWidth = 7020;
    m.caps.maxLength = 9960;
    m.lines = {
        {"--preview", "--preview[=(yes|no)] [no]"},
        {"--mode", "--mode " + Join({kColour, kGray}) + " [" + kColour + "]"},
        {"--resolution", "--resolution 300|600|1200dpi [300]"},
        {"--doc-source", ""},
        {"--page-format", "--page-format Custom [Custom]"},
        {"-l", "-l 0..149mm [0]"},
        {"-t", "-t 0..211mm [0]"},
        {"-x", "-x 0..149mm [149]"},
        {"-y", "-y 0..211mm [211]"},
    };
    return m;
}

// The flatbed with a feeder narrowed by vmfp.conf to grey at 75 and 150 dpi: the model is the
// product the scanner reports, since its SANE name carries only the address.
Model ConfiguredGray() {
    Model m = FlatbedAndFeeder();
    m.name = "ConfiguredGray";
    m.configured =
        "<model vendor=\"Velmora\" id=\"1\" modelstring=\"MFP 3300 Series\" type=\"net\">"
        "<hwoption name=\"resolution\" default=\"150\">75 150</hwoption>"
        "<hwoption name=\"colorcompose\" default=\"gray256\">gray256</hwoption></model>";
    m.lines["--mode"] = "--mode " + Join({kGray}) + " [" + kGray + "]";
    m.lines["--resolution"] = "--resolution 75|150|600|1200dpi [150]";  // 600 and 1200 enlarged
    return m;
}

std::ostream& operator<<(std::ostream& o, const Model& m) { return o << m.name; }

// The option lines of scanimage -A by their switch ("--mode", "-l"), without indentation.
std::map<std::string, std::string> OptionLines(const std::string& output) {
    std::map<std::string, std::string> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("    -", 0) != 0) continue;
        line = line.substr(4);
        std::string option = line.substr(0, line.find_first_of(" [="));
        lines[option] = line;
    }
    return lines;
}

class ScanimageOptions : public ::testing::TestWithParam<Model> {
protected:
    void SetUp() override {
        if (std::filesystem::exists(VF_SANE_PAGESIZE_FILE))
            GTEST_SKIP() << "a page-size table is installed at " << VF_SANE_PAGESIZE_FILE
                         << "; the expected formats are the built-in ones";
        config.write("dll.conf", "vmfp_merinta\n");
        config.write("vmfp.conf", "<vmfpconfig><option name=\"network\">yes</option>" + GetParam().configured +
                                      "</vmfpconfig>\n");
        scanner.setCapabilities(GetParam().caps);
    }

    void check(const std::string& device) {
        const sanetest::Run run = sanetest::Scanimage(config.path(), VF_SANE_LIBRARY_DIR,
                                                      {"-A", "-d", "vmfp_merinta:" + device}, "libumockdev-preload.so.0");
        ASSERT_EQ(0, run.exitCode) << run.output;
        // The groups' headings, which scanimage prints only for a group with a name.
        EXPECT_NE(std::string::npos, run.output.find("\n  Image Quality:\n")) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("\n  Scan Area:\n")) << run.output;
        const std::map<std::string, std::string> lines = OptionLines(run.output);
        for (const auto& expected : GetParam().lines) {
            const auto found = lines.find(expected.first);
            if (expected.second.empty()) {
                EXPECT_EQ(lines.end(), found) << expected.first << " is not offered by this scanner";
                continue;
            }
            ASSERT_NE(lines.end(), found) << expected.first << " missing in\n" << run.output;
            EXPECT_EQ(expected.second, found->second);
        }
        size_t offered = 0;
        for (const auto& expected : GetParam().lines)
            if (!expected.second.empty()) ++offered;
        EXPECT_EQ(offered, lines.size()) << run.output;
    }

    sanetest::ScratchDir config{"sane-conf"};
    vftest::ScannerSimulator scanner;
};

class OverTcp : public ScanimageOptions {};

TEST_P(OverTcp, OptionsConstraintsAndDefaults) {
    vftest::ScannerTcpServer server(scanner);
    ASSERT_TRUE(server.listening());
    check("net;" + server.address());
}

INSTANTIATE_TEST_SUITE_P(Models, OverTcp,
                         ::testing::Values(FlatbedAndFeeder(), FeederEmpty(), FlatbedOnly(), GrayFeeder(),
                                           SmallFlatbed(), ConfiguredGray()),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string(i.param.name); });

#if defined(__SANITIZE_THREAD__)
#define VF_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VF_UNDER_TSAN 1
#endif
#endif

class OverUsb : public ScanimageOptions {};

TEST_P(OverUsb, OptionsConstraintsAndDefaults) {
#ifdef VF_UNDER_TSAN
    GTEST_SKIP() << "umockdev's worker thread is not instrumented";
#endif
    vftest::UsbScannerFunction function(scanner);
    vftest::UmockdevPrinters printers;
    vftest::EmulatedPrinter printer = vftest::EmulatedPrinter::Standard();
    printer.serial = "SN-OPTIONS";
    printers.add(printer);
    {
        std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
        printers.behaviour().driverAttached = false;
        printers.behaviour().function = &function;
    }
    check("usb;04f9;0100;SN-OPTIONS");
    std::lock_guard<std::mutex> lock(printers.behaviour().mutex);
    printers.behaviour().function = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Models, OverUsb, ::testing::Values(FlatbedAndFeeder(), GrayFeeder()),
                         [](const ::testing::TestParamInfo<Model>& i) { return std::string(i.param.name); });

}  // namespace

int main(int argc, char** argv) {
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
