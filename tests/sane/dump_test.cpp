// The record dumps as they reach the log: their lines, the bit-set texts, the secrets masked, and
// nothing at all while the debug level is off for "dump".
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/TraceLogFile.h"
#include "vf/sane/dump.h"

using namespace SANEBackendVMFP;
using namespace VelmoraFramework::VSIPSDK;

namespace {

// The messages of category "dump", one per line.
std::vector<std::string> DumpLines(const std::string& log) {
    // Keeps only lines of category "dump" at DEBUG and strips the 11-character "dump|DEBUG|"
    // prefix, leaving the message alone.
    std::vector<std::string> lines;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("dump|DEBUG|", 0) == 0) lines.push_back(line.substr(11));
    }
    return lines;
}

// True when any line matches exactly, whatever its position.
bool Has(const std::vector<std::string>& lines, const std::string& line) {
    for (const std::string& l : lines) {
        if (l == line) return true;
    }
    return false;
}

}  // namespace

TEST(SaneDumps, VectorAndDeviceAndParameters) {
    vftest::TraceLogFile log;
    // An empty vector prints only its size header, with no item lines.
    dump_Vector(VectorString());
    dump_Vector(VectorString{"Velmora", "Other"});
    SANE_Device device = {"usb;0a1b;0c2d", "Velmora", "VM-1 on USB", "Scanner"};
    dump_SANE_Device(device);
    // Aggregate order is format, last_frame, bytes_per_line, pixels_per_line, lines, depth. That
    // is why 300, 100 and 50 show up as bytes, pixels and lines. SANE_FRAME_RGB prints as the
    // number 1.
    SANE_Parameters parameters = {SANE_FRAME_RGB, SANE_TRUE, 300, 100, 50, 8};
    dump_SANE_Parameters(parameters);
    const std::vector<std::string> expected = {
        "Vector size[0]:-----------",
        "Vector size[2]:-----------",
        "[0] Velmora",
        "[1] Other",
        "SANE_Device: ------------------------",
        "name:            usb;0a1b;0c2d",
        "vendor:          Velmora",
        "model:           VM-1 on USB",
        "type:            Scanner",
        "-------------------------------------",
        "SANE_Parameters: ---------------------",
        "format:          1",
        "last_frame:      1",
        "bytes_per_line:  300",
        "pixels_per_line: 100",
        "lines:           50",
        "depth:           8",
        "-------------------------------------",
    };
    // An exact comparison: every dump line in order, and nothing else in the category.
    EXPECT_EQ(expected, DumpLines(log.text()));
}

TEST(SaneDumps, CapabilitiesBitSets) {
    vftest::TraceLogFile log;
    VSIPCapabilities caps;
    caps.imageCompositions = VSIPCapsImageComposition::GRAY | VSIPCapsImageComposition::RGB;
    // Bit 6 is not a named source, so it prints as <unknown> after the named flags.
    caps.sourceTypes = VSIPCapsSourceType::FLATBED_CENTER | VSIPCapsSourceType::DUPLEX_LONG_EDGE | (1u << 6);
    caps.maxWidthADF = VSIPFIX(8, 50);
    // Fixed-point lengths print with two decimals, 11.69 here.
    caps.maxLengthFlatbed = VSIPFIX(11, 69);
    caps.documentLoaded = true;
    caps.extendedInquiry = true;
    caps.backgroundRemoval = 2;
    dump_VSIPCapabilities(caps);
    caps.flatbedColorResolutions = VSIPCapsResolution::_300x300;
    caps.adfBWResolutions = VSIPCapsResolution::_75x75;
    // The second dump adds resolutions: the flatbed's 300x300 and the feeder's 75x75 appear merged
    // in ascending order, and the 36 lines are two dumps of 18. lines[19] is the second dump's
    // resolution line, which was <void> in the first.
    dump_VSIPCapabilities(caps);
    const std::vector<std::string> lines = DumpLines(log.text());
    ASSERT_EQ(36u, lines.size());
    EXPECT_EQ("Scanner's capabilities:--------------", lines[0]);
    EXPECT_EQ("Resolutions:         <void>", lines[1]);
    EXPECT_EQ("Image compositions:  GRAY, RGB", lines[2]);
    EXPECT_EQ("Source types:        FLATBED_CENTER, DUBLEX_LONG_EDGE, <unknown>", lines[3]);
    EXPECT_EQ("Source width (inch): 8.50", lines[4]);
    EXPECT_EQ("Length FB (inch):    11.69", lines[5]);
    EXPECT_EQ("Document status:     Loaded", lines[9]);
    EXPECT_EQ("ExtendedInquiry:     Yes", lines[10]);
    EXPECT_EQ("Encryption:          No", lines[11]);
    EXPECT_EQ("background removal:  2", lines[16]);
    EXPECT_EQ("Resolutions:         75x75, 300x300", lines[19]);
}

TEST(SaneDumps, ScanParametersWithTheirNamesAndSecretsMasked) {
    vftest::TraceLogFile log;
    VSIPParameters p;
    p.orientation = VSIPDocOrientation::SIDEWAYS;
    p.resolutionX = 300;
    // 300 prints by its name "_300", while 301 has no name and leaves the text after the label
    // empty; brightness 130 and 230, and fringe removal 7, follow the same pattern.
    p.resolutionY = 301;
    p.imageComposition = VSIPParamImageComposition::HALF_TONE;
    p.sourceType = VSIPParamSourceType::DUPLEX_LONG_EDGE;
    p.brightness = 130;
    p.descreen = 1;
    p.fringeRemoval = 7;
    p.startFromScannerTimeout = 30;
    // A non-empty user id and password each print as eight asterisks, whatever their length. Empty
    // ones print empty. The raw texts must appear nowhere in the log.
    p.userId = "alice";
    p.password = "secret-pass";
    dump_VSIPParameters(p);
    p.brightness = 230;
    p.userId = "";
    p.password = "";
    dump_VSIPParameters(p);
    const std::string text = log.text();
    EXPECT_EQ(std::string::npos, text.find("secret-pass"));
    EXPECT_EQ(std::string::npos, text.find("alice"));
    const std::vector<std::string> lines = DumpLines(text);
    ASSERT_EQ(52u, lines.size());
    for (const char* line : {
             "Orientation:                    SIDEWAYS",
             "Resolution X:                   _300",
             "Resolution Y:                   ",
             "Image compositions:             HALF_TONE",
             "Source types:                   DUPLEX_LONG_EDGE",
             "Brightness:                     LIGHTEN",
             "Brightness:                     ",
             "Descreen:                       ON",
             "Fringe Removal:                 ",
             "Background Removal:             OFF",
             "Start from scanner timeout sec: 30",
             "User id:                        ********",
             "Password:                       ********",
             "User id:                        ",
             "Password:                       ",
         })
        EXPECT_TRUE(Has(lines, line)) << line;
    EXPECT_EQ("Start from scanner timeout sec: 30", lines[18]);
    EXPECT_EQ("Start from scanner timeout sec: 30", lines[20]);
}

TEST(SaneDumps, NothingWhileTheDebugLevelIsOff) {
    // The "dump" logger is held at INFO with the category|priority|message pattern. Every dump
    // function is called with data, and none may leave a "dump|" line.
    vftest::TraceLogFile log("%c|%p|%m%n", {{"log4cplus.logger.dump", "INFO"}});
    dump_Vector(VectorString{"a"});
    SANE_Device device = {"n", "v", "m", "t"};
    dump_SANE_Device(device);
    SANE_Parameters parameters = {};
    dump_SANE_Parameters(parameters);
    dump_VSIPCapabilities(VSIPCapabilities());
    dump_VSIPParameters(VSIPParameters());
    EXPECT_EQ(std::string::npos, log.text().find("dump|"));
}
