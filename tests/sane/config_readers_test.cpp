// The backend's configuration readers over small files: the model configuration with its
// hardware options, the page-size table, the add-on list, the vendor lists, the sane.d search
// path, and files that must be refused (not XML, too large, numbers out of range).
#include <gtest/gtest.h>
#include <libxml/xmlerror.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ScratchDir.h"
#include "support/TraceLogFile.h"
#include "vf/sane/utils/AdditionalConfigParser.h"
#include "vf/sane/utils/ConfigParser.h"
#include "vf/sane/utils/PageFormats.h"
#include "vf/sane/utils/XmlFile.h"
#include "vf/sane/utils/paths.h"

using namespace SANEBackendVMFP;
using TempDir = sanetest::ScratchDir;

namespace {

// Wraps a body in an XML declaration and a vmfpconfig root. Config("") gives a well-formed file
// that holds no model, which the directory tests use as a file that exists and counts.
std::string Config(const std::string& body) { return "<?xml version=\"1.0\"?>\n<vmfpconfig>\n" + body + "</vmfpconfig>\n"; }

// Points SANE_CONFIG_DIR at a directory for the test's life.
class ScopedConfigDir {
public:
    // Remembers whether SANE_CONFIG_DIR was set and its old value before overwriting it, so the
    // destructor can put back exactly what was there.
    explicit ScopedConfigDir(const std::string& value) {
        const char* old = std::getenv("SANE_CONFIG_DIR");
        if (old != nullptr) m_old = old, m_had = true;
        setenv("SANE_CONFIG_DIR", value.c_str(), 1);
    }
    // Restores the old value, or unsets the variable when there was none. When two guards live in
    // one test, the later one is destroyed first and returns the earlier guard's directory, and
    // only then is the original put back.
    ~ScopedConfigDir() {
        if (m_had)
            setenv("SANE_CONFIG_DIR", m_old.c_str(), 1);
        else
            unsetenv("SANE_CONFIG_DIR");
    }

private:
    std::string m_old;
    bool m_had = false;
};

// Fills every byte with 0x5a, so any field a reader sets shows up against that pattern. Only found
// is cleared, so a failing reader can be checked by found staying 0.
ConfigParser::hwoption_set_t NoOptions() {
    ConfigParser::hwoption_set_t options;
    std::memset(&options, 0x5a, sizeof(options));  // what the file must not touch shows
    options.found = 0;
    return options;
}

}  // namespace

// Null and empty both give the built-in directory alone. Empty entries between colons are dropped
// ("/a::/b" gives two directories). A trailing colon appends the built-in directory, and ":" alone
// gives it once.
TEST(SaneConfigDirs, SaneConfigDirListsDirectoriesAndATrailingColonAppendsTheDefault) {
    const std::string builtin = paths::defaultConfigDirectory();
    struct Case {
        const char* value;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, {builtin}},
        {"", {builtin}},
        {"/a", {"/a"}},
        {"/a:/b", {"/a", "/b"}},
        {"/a:", {"/a", builtin}},
        {"/a::/b", {"/a", "/b"}},
        {":", {builtin}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, paths::configDirectories(c.value)) << (c.value ? c.value : "(null)");
}

// a has no vmfp.conf, so the main file comes from b. Each vmfp-*.conf name is taken once, from the
// first directory that has it. Names without the vmfp- prefix, such as other.conf, are not taken.
TEST(SaneConfigDirs, MainFileFromTheFirstDirectoryThatHasOneThenEveryVmfpDashFileOnce) {
    TempDir a, b;
    b.write("vmfp.conf", Config(""));
    a.write("vmfp-extra.conf", Config(""));
    b.write("vmfp-extra.conf", Config(""));  // shadowed by a's
    b.write("vmfp-more.conf", Config(""));
    b.write("other.conf", Config(""));
    const std::vector<std::string> files = paths::modelConfigurationFiles({a.path(), b.path()});
    ASSERT_EQ(3u, files.size());
    EXPECT_EQ(b / "vmfp.conf", files[0]);
    EXPECT_EQ(a / "vmfp-extra.conf", files[1]);
    EXPECT_EQ(b / "vmfp-more.conf", files[2]);
}

// get_info answers the network flag, true here from the exact "yes". A model without modelstring
// (id 5) and a non-model element yield no entry. The type text is compared case-sensitively: "usb"
// maps to 1, "net" to 2, and both "NET" and a missing type map to 3.
TEST(SaneModelConfiguration, ScannerTypesAndTheNetworkFlagOfOneFile) {
    TempDir dir;
    const std::string path = dir.write("vmfp.conf", Config(R"(
  <option name="network">yes</option>
  <option name="other">yes</option>
  <model vendor="V" id="1" modelstring="M-usb" type="usb"/>
  <model vendor="V" id="2" modelstring="M-net" type="net"/>
  <model vendor="V" id="3" modelstring="M-upper" type="NET"/>
  <model vendor="V" id="4" modelstring="M-none"/>
  <model vendor="V" id="5" type="usb"/>
  <something modelstring="not a model"/>
)"));
    std::vector<ScannerType> types;
    EXPECT_TRUE(ConfigParser::get_info(path.c_str(), types));
    const std::vector<std::pair<std::string, uint32_t>> expected = {
        {"M-usb", 1}, {"M-net", 2}, {"M-upper", 3}, {"M-none", 3}};
    ASSERT_EQ(expected.size(), types.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, types[i].model.c_str());
        EXPECT_EQ(expected[i].second, types[i].type);
    }
}

// The main file's "yes" stands even though vmfp-later.conf says "no", while the models come from
// the later file. The main file holds no model, so "L" is the only one.
TEST(SaneModelConfiguration, NetworkIsOnlyAnExactYesAndNoLaterFileClearsIt) {
    TempDir dir;
    dir.write("vmfp.conf", Config("<option name=\"network\">yes</option>"));
    dir.write("vmfp-later.conf", Config("<option name=\"network\">no</option><model modelstring=\"L\"/>"));
    ScopedConfigDir env(dir.path());
    std::vector<ScannerType> types;
    EXPECT_TRUE(ConfigParser::load_info(types));
    ASSERT_EQ(1u, types.size());
    EXPECT_STREQ("L", types[0].model.c_str());

    TempDir other;
    // "Yes" in another case and an empty option are both not the exact "yes", so load_info answers
    // false.
    other.write("vmfp.conf", Config("<option name=\"network\">Yes</option><option name=\"network\"/>"));
    ScopedConfigDir env2(other.path());
    types.clear();
    EXPECT_FALSE(ConfigParser::load_info(types));
}

// Each case must make both readers refuse the whole file. get_info must leave types empty, and
// get_model must leave found at 0. The numeric cases also carry network yes, so a false answer
// shows that the whole file was dropped, not just the bad option.
TEST(SaneModelConfiguration, BadFilesCountAsAbsent) {
    TempDir dir;
    const std::string model = "<model modelstring=\"M\" type=\"usb\"><hwoption name=\"flatbed\">x</hwoption>";
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"not well-formed", "<vmfpconfig><option name=\"network\">yes</option>"},
        {"empty", ""},
        {"not XML", "network=yes\n"},
        {"twainspec beyond 32 bits", Config(model + "<hwoption name=\"twainspec\">4294967296</hwoption></model>" +
                                            "<option name=\"network\">yes</option>")},
        {"sleep below 32 bits",
         Config(model + "<hwoption name=\"sleep_after_scan_ms\">-2147483649</hwoption></model>" +
                "<option name=\"network\">yes</option>")},
        {"too large", Config("<option name=\"network\">yes</option><!--" +
                             std::string(static_cast<size_t>(kMaxConfigFileSize), 'x') + "-->")},
    };
    for (const Case& c : cases) {
        const std::string path = dir.write("vmfp.conf", c.text);
        std::vector<ScannerType> types;
        EXPECT_FALSE(ConfigParser::get_info(path.c_str(), types)) << c.name;
        EXPECT_TRUE(types.empty()) << c.name;
        ConfigParser::hwoption_set_t options = NoOptions();
        EXPECT_FALSE(ConfigParser::get_model(path.c_str(), "M", &options)) << c.name;
        EXPECT_EQ(0u, options.found) << c.name;
    }
    std::vector<ScannerType> types;
    // A missing path, a directory and a null path all answer false rather than failing.
    EXPECT_FALSE(ConfigParser::get_info((dir / "missing.conf").c_str(), types));
    EXPECT_FALSE(ConfigParser::get_info(dir.path().c_str(), types));  // a directory
    EXPECT_FALSE(ConfigParser::get_info(nullptr, types));
}

// The exact 32-bit limits are accepted unchanged, unlike the one-past values refused above.
TEST(SaneModelConfiguration, NumbersAtTheEdgesOfTheirRangeAreTaken) {
    TempDir dir;
    const std::string path = dir.write("vmfp.conf", Config(R"(<model modelstring="M">
    <hwoption name="twainspec">-2147483648</hwoption>
    <hwoption name="sleep_after_scan_ms">2147483647</hwoption>
  </model>)"));
    ConfigParser::hwoption_set_t options = NoOptions();
    ASSERT_TRUE(ConfigParser::get_model(path.c_str(), "M", &options));
    EXPECT_EQ(1u, options.found);
    EXPECT_EQ(INT32_MIN, options.twainspec);
    EXPECT_EQ(INT32_MAX, options.sleep_after_scan_ms);
}

// Two elements are named M-1. The test expects the first one's options and vendor. The Other
// model's twainspec 9 and the Later model's 1 must not leak in.
TEST(SaneModelConfiguration, HardwareOptionsOfAModel) {
    TempDir dir;
    const std::string path = dir.write("vmfp.conf", Config(R"(
  <model vendor="Other" modelstring="M-2"><hwoption name="twainspec">9</hwoption></model>
  <model vendor="Velmora" id="7" modelstring="M-1" type="usb">
    <hwoption name="twainspec">5</hwoption>
    <hwoption name="sleep_after_scan_ms">250</hwoption>
    <hwoption name="adf">duplex</hwoption>
    <hwoption name="flatbed">anything</hwoption>
    <hwoption name="resolution" default="300">150 300 600</hwoption>
    <hwoption name="resolution" default="600">600 1200</hwoption>
    <hwoption name="colorcompose" default="gray256">color24bit gray256</hwoption>
    <hwoption name="pageformat">a4 letter a4</hwoption>
    <hwoption name="unknown">ignored</hwoption>
    <hwoption>no name</hwoption>
  </model>
  <model vendor="Later" modelstring="M-1"><hwoption name="twainspec">1</hwoption></model>
)"));
    ConfigParser::hwoption_set_t options = NoOptions();
    ASSERT_TRUE(ConfigParser::get_model(path.c_str(), "M-1", &options));
    EXPECT_EQ(1u, options.found);
    EXPECT_EQ(5, options.twainspec);  // the first model element of that name
    EXPECT_EQ(250, options.sleep_after_scan_ms);
    // 7 is duplex (3) plus the flatbed bit (4). The source cases below show that any flatbed text,
    // even "no", sets 4.
    EXPECT_EQ(7u, options.sourceFlags);
    EXPECT_STREQ("600 1200", options.resolutionText);  // a later option of the same name wins
    EXPECT_STREQ("600", options.resolutionDefault);
    EXPECT_STREQ("color24bit gray256", options.compositionText);
    EXPECT_STREQ("gray256", options.compositionDefault);
    EXPECT_STREQ("a4 letter a4", options.pageFormatText);
    // The test accepts either listed format as the default, because the file gives none.
    EXPECT_TRUE(std::string(options.pageFormatDefault) == "a4" || std::string(options.pageFormatDefault) == "letter");
    EXPECT_STREQ("Velmora", options.vendor);

    struct SourceCase {
        const char* options;
        uint32_t flags;
    } sources[] = {
        {"<hwoption name=\"adf\">simplex</hwoption>", 1},
        {"<hwoption name=\"adf\">duplex</hwoption>", 3},
        {"<hwoption name=\"adf\">triplex</hwoption>", 0},
        {"<hwoption name=\"flatbed\">no</hwoption>", 4},
        {"<hwoption name=\"adf\">simplex</hwoption><hwoption name=\"flatbed\">yes</hwoption>", 5},
    };
    // Each case rewrites the same s.conf. A model without twainspec or sleep_after_scan_ms gets 3
    // and 0.
    for (const SourceCase& c : sources) {
        const std::string file = dir.write("s.conf", Config(std::string("<model modelstring=\"S\">") + c.options + "</model>"));
        ConfigParser::hwoption_set_t set = NoOptions();
        ASSERT_TRUE(ConfigParser::get_model(file.c_str(), "S", &set)) << c.options;
        EXPECT_EQ(c.flags, set.sourceFlags) << c.options;
        EXPECT_EQ(3, set.twainspec) << "default";
        EXPECT_EQ(0, set.sleep_after_scan_ms) << "default";
    }
}

// Every text is longer than its field. The expected lengths are what the reader keeps after
// cutting: 255 for resolution text, 31 for its default, 1023 for page formats and 47 for the
// vendor.
TEST(SaneModelConfiguration, TextsAreCutToTheirFields) {
    TempDir dir;
    const std::string longText(2000, '7');
    const std::string path = dir.write("vmfp.conf", Config("<model vendor=\"" + std::string(100, 'v') +
                                                           "\" modelstring=\"M\"><hwoption name=\"resolution\" default=\"" +
                                                           std::string(100, 'd') + "\">" + longText +
                                                           "</hwoption><hwoption name=\"pageformat\">" + longText +
                                                           "</hwoption></model>"));
    ConfigParser::hwoption_set_t options = NoOptions();
    ASSERT_TRUE(ConfigParser::get_model(path.c_str(), "M", &options));
    EXPECT_EQ(255u, std::strlen(options.resolutionText));
    EXPECT_EQ(31u, std::strlen(options.resolutionDefault));
    EXPECT_EQ(1023u, std::strlen(options.pageFormatText));
    EXPECT_EQ(47u, std::strlen(options.vendor));
}

// vmfp-a.conf is written after the guard but before load_options, so the files are looked up at
// call time. A later vmfp- file that holds the model overrides the main file, giving 2.
TEST(SaneModelConfiguration, ModelFromTheLastFileThatHoldsItAndOtherRootsRefused) {
    TempDir dir;
    dir.write("vmfp.conf", Config("<model modelstring=\"M\"><hwoption name=\"twainspec\">1</hwoption></model>"));
    ScopedConfigDir env(dir.path());
    dir.write("vmfp-a.conf", Config("<model modelstring=\"M\"><hwoption name=\"twainspec\">2</hwoption></model>"));
    ConfigParser::hwoption_set_t options = NoOptions();
    ASSERT_TRUE(ConfigParser::load_options("M", &options));
    EXPECT_EQ(1u, options.found);
    EXPECT_EQ(2, options.twainspec);

    // A later file without the model leaves what an earlier one gave.
    TempDir only;
    only.write("vmfp.conf", Config("<model modelstring=\"M\"><hwoption name=\"twainspec\">8</hwoption></model>"));
    only.write("vmfp-b.conf", Config("<model modelstring=\"N\"><hwoption name=\"twainspec\">9</hwoption></model>"));
    ScopedConfigDir env2(only.path());
    options = NoOptions();
    ASSERT_TRUE(ConfigParser::load_options("M", &options));
    EXPECT_EQ(1u, options.found);
    EXPECT_EQ(8, options.twainspec);

    options = NoOptions();
    // A model that no file holds is not an error: the answer is true and found stays 0.
    EXPECT_TRUE(ConfigParser::load_options("absent", &options));
    EXPECT_EQ(0u, options.found);

    // A root other than vmfpconfig is refused even though a matching model lies inside. With a
    // null options pointer get_model also answers false.
    const std::string wrongRoot = dir.write("w.conf", "<other><model modelstring=\"M\"><hwoption name=\"flatbed\">1</hwoption></model></other>");
    options = NoOptions();
    EXPECT_FALSE(ConfigParser::get_model(wrongRoot.c_str(), "M", &options));
    EXPECT_EQ(0u, options.found);
    EXPECT_FALSE(ConfigParser::get_model(wrongRoot.c_str(), "M", nullptr));
}

// Each known resolution is one bit. From the cases, 75→0, 100→1, 150→2, 200→3, 300→4, 600→7,
// 1200→11, 2400→13, 4800→15 and 9600→17. Tabs and newlines separate values like spaces. Reading
// stops at the first token that is not a known value. So "150 301 600" gives 0x4, "600 abc 300"
// gives 0x80, and "300x 600" gives 0.
TEST(SaneModelConfiguration, ResolutionCompositionAndPageFormatTexts) {
    struct ResolutionCase {
        const char* text;
        uint32_t set;
    } resolutions[] = {
        {"150 300 600", 0x94},
        {"150 301 600", 0x4},
        {"", 0},
        {"  75\t100\n150 200 300 600 1200 2400 4800 9600 ", 0x2A89F},
        {"300x 600", 0},
        {"600 abc 300", 0x80},
    };
    for (const ResolutionCase& c : resolutions) EXPECT_EQ(c.set, ConfigParser::getResolutions(c.text)) << c.text;

    // color24bit and gray256 are bits 3 and 2, and the two bw_ texts take bits 0 and 1. "sepia"
    // ends the scan, so the bw_lineart after it adds nothing (the result is 4).
    struct CompositionCase {
        const char* text;
        uint32_t set;
    } compositions[] = {
        {"color24bit gray256", 12},
        {"gray256 sepia bw_lineart", 4},
        {"bw_halftone bw_lineart", 3},
        {"", 0},
    };
    for (const CompositionCase& c : compositions) EXPECT_EQ(c.set, ConfigParser::getComposition(c.text)) << c.text;

    std::set<VFString> formats;
    // Duplicates collapse in the set, so three words count as 2.
    EXPECT_EQ(2u, ConfigParser::getPageFormatsSet("a4 letter a4", formats));
    EXPECT_EQ((std::set<VFString>{"a4", "letter"}), formats);
    EXPECT_EQ(0u, ConfigParser::getPageFormatsSet("", formats));
}

// The other element is ignored. "half" lacks y and is skipped, while "custom" with all zeros is
// kept. The &amp; entity arrives decoded. Formats keep the file's order.
TEST(SanePageSizeTable, FormatsInFileOrderAndBadTablesRefused) {
    TempDir dir;
    const std::string good = dir.write("pagesize.xml", R"(<?xml version="1.0"?>
<nameconfig>
  <pageformat code="a4" x="210" y="297" pxu_x="9921" pxu_y="14031">A4</pageformat>
  <other code="x"/>
  <pageformat code="half" x="210" pxu_x="9921" pxu_y="7000">no y: skipped</pageformat>
  <pageformat code="custom" x="0" y="0" pxu_x="0" pxu_y="0">Custom &amp; free</pageformat>
</nameconfig>)");
    std::vector<TPageFormat> formats;
    ASSERT_TRUE(PageFromats::getPageFormatList(good.c_str(), formats));
    ASSERT_EQ(2u, formats.size());
    EXPECT_STREQ("a4", formats[0].code.c_str());
    EXPECT_STREQ("A4", formats[0].name.c_str());
    EXPECT_EQ(210, formats[0].width_mm);
    EXPECT_EQ(297, formats[0].length_mm);
    EXPECT_EQ(9921, formats[0].width_pxu);
    EXPECT_EQ(14031, formats[0].length_pxu);
    EXPECT_STREQ("Custom & free", formats[1].name.c_str());
    PageFromats::print(formats);

    formats.clear();
    // An empty table is valid: true with no formats.
    EXPECT_TRUE(PageFromats::getPageFormatList(dir.write("empty.xml", "<nameconfig/>").c_str(), formats));
    EXPECT_TRUE(formats.empty());

    // A negative size, 2^31 pixels, a value past 64 bits, a wrong root and an unclosed root each
    // refuse the whole table. The vector stays empty.
    const char* bad[] = {
        "<nameconfig><pageformat code=\"a\" x=\"-1\" y=\"1\" pxu_x=\"1\" pxu_y=\"1\">A</pageformat></nameconfig>",
        "<nameconfig><pageformat code=\"a\" x=\"1\" y=\"1\" pxu_x=\"2147483648\" pxu_y=\"1\">A</pageformat></nameconfig>",
        "<nameconfig><pageformat code=\"a\" x=\"1\" y=\"1\" pxu_x=\"1\" pxu_y=\"99999999999999999999\">A</pageformat></nameconfig>",
        "<pagesizes><pageformat code=\"a\" x=\"1\" y=\"1\" pxu_x=\"1\" pxu_y=\"1\">A</pageformat></pagesizes>",
        "<nameconfig>",
    };
    for (const char* text : bad) {
        formats.clear();
        EXPECT_FALSE(PageFromats::getPageFormatList(dir.write("bad.xml", text).c_str(), formats)) << text;
        EXPECT_TRUE(formats.empty()) << text;
    }
    EXPECT_FALSE(PageFromats::getPageFormatList((dir / "missing.xml").c_str(), formats));
}

// "Half" lacks the numeric attributes and yields no entry. The 19-character mask is cut to its
// first 15 characters. Negative X is accepted.
TEST(SaneAddOnList, EntriesAndRefusedFiles) {
    TempDir dir;
    const std::string path = dir.write("addonconfig.xml", "<addonconfig>"
                                                          "<device model=\"Finisher\" nick=\"F\" vid=\"1234\" pid=\"17\" mask=\"0123456789abcdefXYZ\" X=\"-5\" Y=\"40\"/>"
                                                          "<device model=\"Half\" nick=\"H\"/>"
                                                          "</addonconfig>");
    std::unique_ptr<AdditionalConfigParser::TagList> list(AdditionalConfigParser::getAdditionalConfigList(path.c_str()));
    ASSERT_NE(nullptr, list);
    ASSERT_EQ(1u, list->size());
    const AdditionalConfigParser::tag_info& info = list->front();
    EXPECT_STREQ("Finisher", info.model);
    EXPECT_STREQ("F", info.nick);
    EXPECT_STREQ("0123456789abcde", info.mask);
    EXPECT_EQ(1234u, info.vid);
    EXPECT_EQ(17u, info.pid);
    EXPECT_EQ(-5, info.X);
    EXPECT_EQ(40, info.Y);
    AdditionalConfigParser::print(*list);

    // vid -1, pid 2^32, X 2^31 and a foreign root each make getAdditionalConfigList answer null
    // instead of a list.
    const char* bad[] = {
        "<addonconfig><d model=\"m\" nick=\"n\" mask=\"k\" vid=\"-1\" pid=\"1\" X=\"1\" Y=\"1\"/></addonconfig>",
        "<addonconfig><d model=\"m\" nick=\"n\" mask=\"k\" vid=\"1\" pid=\"4294967296\" X=\"1\" Y=\"1\"/></addonconfig>",
        "<addonconfig><d model=\"m\" nick=\"n\" mask=\"k\" vid=\"1\" pid=\"1\" X=\"2147483648\" Y=\"1\"/></addonconfig>",
        "<nameconfig/>",
    };
    for (const char* text : bad)
        EXPECT_EQ(nullptr, AdditionalConfigParser::getAdditionalConfigList(dir.write("bad.xml", text).c_str())) << text;
}

// Both a plain file and a subdirectory are listed, but not the subdirectory's contents. A missing
// or null directory answers false and adds nothing.
TEST(SaneVendorLists, DirectoryEntriesAndVendorLines) {
    TempDir dir;
    dir.write("usedby/Velmora", "");
    dir.write("usedby/Other/inner", "");
    VectorString entries;
    EXPECT_TRUE(read_directory((dir / "usedby").c_str(), entries));
    std::set<VFString> names(entries.begin(), entries.end());
    EXPECT_EQ((std::set<VFString>{"Velmora", "Other"}), names);
    entries.clear();
    EXPECT_FALSE(read_directory((dir / "missing").c_str(), entries));
    EXPECT_FALSE(read_directory(nullptr, entries));
    EXPECT_TRUE(entries.empty());

    // Only an exact upper-case "VENDOR=" line counts, and its value ends at the first space. An
    // empty value or one starting with a space is dropped. CR before LF is stripped, and a last
    // line without a newline still counts. The null case builds a 150-character vendor and expects
    // it cut to 100. loadConfig answers true only when some vendor was found.
    struct LineCase {
        const char* text;
        std::vector<std::string> vendors;
    } cases[] = {
        {"VENDOR=Acme more words\n", {"Acme"}},
        {"vendor=acme\nVENDOR=\nVENDOR= spaced\nV\n\n", {}},
        {"# comment\r\nVENDOR=First\r\nVID=1a2b\nVENDOR=Second", {"First", "Second"}},
        {nullptr, {std::string(100, 'n')}},
        {"", {}},
    };
    for (const LineCase& c : cases) {
        const std::string text = c.text != nullptr ? c.text : "VENDOR=" + std::string(150, 'n') + "\n";
        FILE* file = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
        ASSERT_NE(nullptr, file);
        VectorString vendors;
        EXPECT_EQ(!c.vendors.empty(), loadConfig(file, vendors)) << text;
        std::fclose(file);
        std::vector<std::string> got;
        for (const VFString& v : vendors) got.push_back(v.c_str());
        EXPECT_EQ(c.vendors, got) << text;
    }

    // A line far longer than any real one is skipped whole, and the next one still counts.
    const std::string longLines = "VENDOR=" + std::string(100000, 'x') + "\nVENDOR=After\n";
    FILE* file = fmemopen(const_cast<char*>(longLines.data()), longLines.size(), "r");
    VectorString vendors;
    EXPECT_TRUE(loadConfig(file, vendors));
    std::fclose(file);
    ASSERT_EQ(1u, vendors.size());
    EXPECT_STREQ("After", vendors[0].c_str());
}

TEST(SaneVendorLists, OemConfVendorsBelowARoot) {
    TempDir root;
    root.write("pkg-a/bin/scanner/share/oem.conf", "VENDOR=Alpha\nVID=1A2B\n");
    root.write("pkg-b/bin/scanner/share/oem.conf", "VID=1A2B\n");  // no vendor: logged, adds nothing
    root.write("pkg-c/readme", "no oem.conf here");
    mkdir((root / "pkg-d").c_str(), 0755);
    VectorString vendors;
    ConfigParser::load_vendors_oem_conf(vendors, root.path().c_str());
    ASSERT_EQ(1u, vendors.size());
    EXPECT_STREQ("Alpha", vendors[0].c_str());
    vendors.clear();
    ConfigParser::load_vendors_oem_conf(vendors, (root / "missing").c_str());
    EXPECT_TRUE(vendors.empty());
}

namespace {
// Counts calls to the libxml generic error handler installed below, to show that the parser never
// reports through it.
int g_frontEndMessages = 0;
void FrontEndHandler(void*, const char*, ...) { ++g_frontEndMessages; }
}  // namespace

// The SHIFT_JIS bytes cannot be converted, so parsing fails. The test expects nothing on stderr
// and no call to the installed handler. The handler must still be installed afterward, and the
// failure must appear only in the trace log.
TEST(SaneModelConfiguration, ParserMessagesStayOffTheFrontEndsOutputAndItsHandlerStays) {
    vftest::TraceLogFile log;  // log4cplus itself has nothing to say either
    TempDir dir;
    // Bytes that the declared encoding cannot convert.
    const std::string path = dir.write("vmfp.conf", std::string("<?xml version=\"1.0\" encoding=\"SHIFT_JIS\"?>"
                                                                "<vmfpconfig>\x81\x20\xff\xfe</vmfpconfig>"));
    xmlSetGenericErrorFunc(nullptr, &FrontEndHandler);
    // Buffered stderr output is flushed before fd 2 is swapped, so earlier text cannot land in the
    // capture file. Flushing again before the restore keeps the parser's output in the file.
    fflush(stderr);
    TempDir capture;
    const std::string errPath = capture / "stderr";
    const int saved = dup(2);
    FILE* err = std::fopen(errPath.c_str(), "w");
    dup2(fileno(err), 2);
    std::vector<ScannerType> types;
    const bool network = ConfigParser::get_info(path.c_str(), types);
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::fclose(err);
    EXPECT_FALSE(network);
    std::ifstream in(errPath);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ("", printed);
    EXPECT_EQ(0, g_frontEndMessages);
    EXPECT_EQ(&FrontEndHandler, xmlGenericError);
    EXPECT_NE(std::string::npos, log.text().find("utils/common|ERROR|xml parse failed"));
    // Puts libxml's default error output back so later tests do not call FrontEndHandler.
    xmlSetGenericErrorFunc(nullptr, nullptr);
}
