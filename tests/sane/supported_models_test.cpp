// The supported-models table from the oem.conf files below a root directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ScratchDir.h"
#include "support/TraceLogFile.h"
#include "vf/sane/utils/SupportedModels.h"

using SANEBackendVMFP::SupportedModels;
using TempDir = sanetest::ScratchDir;

namespace {

// Returns the oem.conf path of one package relative to the root, for example "a" gives
// "a/bin/scanner/share/oem.conf". The tests use it both to write the file and to rebuild the full
// path that appears in the log.
std::string OemConf(const std::string& package) { return package + "/bin/scanner/share/oem.conf"; }

struct Parsed {
    bool ok;
    int vid;
    std::vector<int> pids;
    std::string vendor;
};

// Wraps the text in a read-only memory stream so that loadConfig reads it as a FILE without
// touching disk. The text must outlive the stream, which is closed before returning. The fields
// start as false, 0 and empty, and keep those values wherever loadConfig does not set them.
Parsed Parse(const std::string& text) {
    FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
    Parsed p{false, 0, {}, ""};
    // loadConfig writes the vendor id, product ids and vendor name through the references and
    // returns whether the file counts.
    p.ok = SupportedModels::loadConfig(file, p.vid, p.pids, p.vendor);
    std::fclose(file);
    return p;
}

}  // namespace

// Ids are read as hex with or without 0x, so "0101" gives 0x101 and "A3" gives 0xa3. Only the
// first word of VENDOR is kept ("Late extra" gives "Late"). Repeated PIDS lines append (1 2, then
// 3, gives 1 2 3), while a repeated VID or VENDOR keeps the last value. Any id above 16 bits or
// any negative id refuses the whole file.
TEST(SaneSupportedModels, FileLinesInAnyOrder) {
    struct Case {
        const char* text;
        bool ok;
        int vid;
        std::vector<int> pids;
        const char* vendor;
    } cases[] = {
        {"VENDOR=Velmora\nVID=1a2b\nPIDS=\"0101 0x0102 A3\"\n", true, 0x1a2b, {0x101, 0x102, 0xa3}, "Velmora"},
        {"PIDS=\"3 1\"\nVID=0x4D\nVENDOR=Late extra\n", true, 0x4d, {3, 1}, "Late"},
        {"VID=1\nPIDS=\"1 2\"\nPIDS=\"3\"\n", true, 1, {1, 2, 3}, ""},
        {"VID=1\nVID=2\nVENDOR=A\nVENDOR=B\nPIDS=\"5\"\n", true, 2, {5}, "B"},
        // A zero id or a token that is no number ends the list; an id right before a comma is
        // still taken.
        {"VID=1\nPIDS=\"4 0 5\"\n", true, 1, {4}, ""},
        {"VID=1\nPIDS=\"4 zz 5\"\n", true, 1, {4}, ""},
        {"VID=1\nPIDS=\"4,5 6\"\n", true, 1, {4}, ""},
        // Without a closing quote the line gives nothing, the file may still count.
        {"VID=1\nPIDS=\"4 5\nPIDS=\"6\"\n", true, 1, {6}, ""},
        // Nothing to offer.
        {"VENDOR=A\nPIDS=\"4\"\n", false, 0, {}, ""},
        {"VID=0\nPIDS=\"4\"\n", false, 0, {}, ""},
        {"VID=1\n", false, 0, {}, ""},
        {"VID=\nPIDS=\"4\"\n", false, 0, {}, ""},
        // Ids beyond 16 bits would be cut to another device's id: the file is refused.
        {"VID=11a2b\nPIDS=\"4\"\n", false, 0, {}, ""},
        {"VID=1\nPIDS=\"4 10101\"\n", false, 0, {}, ""},
        {"VID=1\nPIDS=\"-4\"\n", false, 0, {}, ""},
        {"VID=1\nPIDS=\"4 fffffffffffffffffffff\"\n", false, 0, {}, ""},
    };
    for (const Case& c : cases) {
        const Parsed p = Parse(c.text);
        EXPECT_EQ(c.ok, p.ok) << c.text;
        // Fields are compared only when both sides say the file counts. A mismatch in ok has
        // already been reported, and a refused file promises nothing about the fields.
        if (!c.ok || !p.ok) continue;
        EXPECT_EQ(c.vid, p.vid) << c.text;
        EXPECT_EQ(c.pids, p.pids) << c.text;
        EXPECT_EQ(std::string(c.vendor), p.vendor) << c.text;
    }
}

TEST(SaneSupportedModels, ProblemsAreLogged) {
    vftest::TraceLogFile log;
    // One call produces all three messages: a comma token, a quote that is never closed, and the
    // whole line that could not be parsed.
    Parse("VID=1\nPIDS=\"4,5\"\nPIDS=\"7\n");
    const std::string text = log.text();
    EXPECT_NE(std::string::npos, text.find("Problematic token: '4,5'"));
    EXPECT_NE(std::string::npos, text.find("No closing '\"' character!"));
    EXPECT_NE(std::string::npos, text.find("Can not parse 'PIDS=\"7'"));
}

// Package "broken" has no PIDS and is refused, which leaves vendor 0x3000 without models. In
// "wide", 0x123456 does not fit in 16 bits, so even its pid 1 is dropped. The loose file directly
// under the root is passed over without failing the table. Both refused vendors fall back to the
// name "Unknown".
TEST(SaneSupportedModels, TableFromEveryPackageOfTheRoot) {
    TempDir root;
    root.write(OemConf("a"), "VENDOR=Alpha\nVID=1a2b\nPIDS=\"0300 0100 0200\"\n");
    root.write(OemConf("b"), "VENDOR=Beta\nVID=2000\nPIDS=\"1\"\n");
    root.write(OemConf("broken"), "VID=3000\n");
    root.write(OemConf("wide"), "VENDOR=Wide\nVID=4000\nPIDS=\"1 123456\"\n");
    root.write("loose-file", "");
    vftest::TraceLogFile log;
    SupportedModels table(root.path().c_str());
    for (int pid : {0x100, 0x200, 0x300}) EXPECT_TRUE(table.contains(0x1a2b, pid)) << pid;
    EXPECT_FALSE(table.contains(0x1a2b, 0x400));
    EXPECT_TRUE(table.contains(0x2000, 1));
    // The file's "VID=3000" is hex, so the vendor is 0x3000, and the log prints it in hex without
    // a prefix.
    EXPECT_FALSE(table.contains(0x3000, 0));
    EXPECT_FALSE(table.contains(0x4000, 1));
    EXPECT_EQ("Alpha", table.getVendorName(0x1a2b));
    EXPECT_EQ("Unknown", table.getVendorName(0x3000));
    EXPECT_EQ("Unknown", table.getVendorName(0x4000));
    const std::string text = log.text();
    // The log names each refused file by its full path, built here by joining the root with the
    // relative oem.conf path.
    EXPECT_NE(std::string::npos, text.find("Failed to parse '" + root / OemConf("broken") + "'"));
    EXPECT_NE(std::string::npos, text.find("Failed to parse '" + root / OemConf("wide") + "'"));
    EXPECT_NE(std::string::npos, text.find("No models for vendor 3000"));
}

TEST(SaneSupportedModels, ALaterFileOfTheSameVendorReplacesTheEarlier) {
    TempDir root;
    root.write(OemConf("one"), "VENDOR=One\nVID=10\nPIDS=\"1\"\n");
    root.write(OemConf("two"), "VENDOR=Two\nVID=10\nPIDS=\"2\"\n");
    SupportedModels table(root.path().c_str());
    // Directory order decides which is later: exactly one of the two files stays.
    const bool one = table.contains(0x10, 1), two = table.contains(0x10, 2);
    // Exactly one of the two pids is present, and the vendor name must come from the same file as
    // that pid.
    EXPECT_NE(one, two);
    EXPECT_EQ(one ? "One" : "Two", table.getVendorName(0x10));
}

TEST(SaneSupportedModels, MissingRootGivesAnEmptyTable) {
    // A root that does not exist gives an empty table without failing, so every lookup misses.
    SupportedModels table("/nonexistent/vx");
    EXPECT_FALSE(table.contains(0x1a2b, 1));
    EXPECT_EQ("Unknown", table.getVendorName(0x1a2b));
}
