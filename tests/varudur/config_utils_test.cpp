// The configuration helpers: the SNMP community from CUPS's snmp.conf, the line reader, the
// locale's page format, path joining, lower-casing and bounded copies.
#include "vf/varudur/config_utils.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Builds a fresh directory under TMPDIR, or under /tmp when TMPDIR is unset or empty. mkdtemp
// rewrites the six X's in place through &pattern[0]. When mkdtemp fails the result is an empty
// string, which callers must check.
std::string TempDir() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varudur-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) return std::string();
    return pattern;
}

// Fixture for the file-based tests. Each test gets its own directory, and TearDown deletes it with
// every file in it. Passing an error_code to remove_all means teardown never throws, even when the
// directory is already gone.
class ConfigFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir = TempDir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // Writes in binary so the CR and LF bytes reach the file exactly as given, which the CR cases
    // depend on. The temporary stream is flushed and closed at the end of the full expression,
    // before the returned path is read. A second call with the same name overwrites the file.
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::string dir;
};

// One row of the snmp.conf table. The field found is the expected return of
// get_snmp_community_from, and community is compared only when found is 1.
struct CommunityCase {
    const char* what;
    std::string text;
    int found;
    std::string community;
};

TEST_F(ConfigFiles, CommunityFromSnmpConf) {
    // A 40-character value that must come back whole, with nothing cut from its end.
    const std::string forty = "0123456789abcdefghijABCDEFGHIJ0123456789";
    const CommunityCase cases[] = {
        {"plain", "Address @LOCAL\nCommunity private\n", 1, "private"},
        {"no newline at the end", "Community private", 1, "private"},
        {"none", "Address @LOCAL\nDebugLevel 0\n", 0, ""},
        {"empty file", "", 0, ""},
        {"the first line with a value", "Community \nCommunity first\nCommunity second\n", 1, "first"},
        {"comment", "# Community commented\nCommunity real\n", 1, "real"},
        {"indented comment", " \t# Community commented\n", 0, ""},
        {"CR LF", "Community crlf\r\n", 1, "crlf"},
        {"blanks around", "Community   \tspaced \t \r\n", 1, "spaced"},
        {"blanks only", "Community  \t\r\nCommunity next\n", 1, "next"},
        {"inner blank", "Community two words\n", 1, "two words"},
        {"40 characters, all of them", "Community " + forty + "\n", 1, forty},
        {"as long as CUPS reads a line", "Community " + std::string(1013, 'y') + "\n", 1,
         std::string(1013, 'y')},
        // As CUPS reads the file: the directive is the line's first word, in any case, ended by
        // any blank; nothing after a "#" counts unless a backslash escapes it.
        {"another directive that ends in Community", "  SNMPCommunity inline\n", 0, ""},
        {"a directive name in any case", "community lower\nCOMMUNITY upper\n", 1, "lower"},
        {"a tab separates", "Community\ttabbed\n", 1, "tabbed"},
        {"indented, other white space", " \tCommunity\v\fvt\n", 1, "vt"},
        {"the directive inside a comment", "Address @LOCAL # Community x\n", 0, ""},
        {"a comment after the value", "Community pub # the default\nCommunity later\n", 1, "pub"},
        {"a comment inside the value", "Community pub#lic\n", 1, "pub"},
        {"an escaped number sign", "Community pub\\#lic\n", 1, "pub#lic"},
        {"only the first number sign counts", "Community a\\#b#c\n", 1, "a#b#c"},
        {"CR alone ends a line", "Community one\rCommunity two\r", 1, "one"},
        {"CR alone, the first without a value", "Address @LOCAL\rCommunity \rCommunity two\r", 1, "two"},
        {"no value after the comment is cut", "Community #x\nCommunity next\n", 1, "next"},
        {"the name alone", "Community\nCommunity next\n", 1, "next"},
        // Never sent cut: a line longer than CUPS reads is not used (standard error says so).
        {"line over the reader's buffer", "Community " + std::string(3000, 'x') + "\nCommunity next\n", 1,
         "next"},
        {"only a line over the reader's buffer", "Community " + std::string(1014, 'x') + "\n", 0, ""},
    };
    // Every case rewrites the same snmp.conf before reading it. The length cases line up as
    // follows: "Community " plus 1013 characters is a 1023-character line, which is still read,
    // while plus 1014 characters it is 1024, which is refused.
    for (const CommunityCase& c : cases) {
        const std::string path = write("snmp.conf", c.text);
        char community[kSnmpCommunityMax + 1];
        // Filling the buffer with '#' means that bytes the function leaves unwritten differ from
        // the expected text, rather than matching by chance zeros.
        std::memset(community, '#', sizeof(community));
        const int found = get_snmp_community_from(path.c_str(), community);
        EXPECT_EQ(c.found, found) << c.what;
        if (found == 1) {
            EXPECT_EQ(c.community, community) << c.what;
        }
    }
    // A missing file returns 0 and leaves the caller's buffer exactly as it was.
    char community[kSnmpCommunityMax + 1] = "untouched";
    EXPECT_EQ(0, get_snmp_community_from((dir + "/missing.conf").c_str(), community));
    EXPECT_STREQ("untouched", community);
}

// Checks that get_snmp_community reads the same file as get_snmp_community_from given
// VARUDUR_CUPS_SNMP_CONF, whatever the machine's copy holds. The buffers start zeroed so that,
// when no community is found, both compare equal as empty strings.
TEST(Community, ReadFromTheConfiguredFile) {
    char fixed[kSnmpCommunityMax + 1] = {}, named[kSnmpCommunityMax + 1] = {};
    EXPECT_EQ(get_snmp_community_from(VARUDUR_CUPS_SNMP_CONF, named), get_snmp_community(fixed));
    EXPECT_STREQ(named, fixed);
}

// The collected lines live in a global because handlers are plain function pointers that get only
// a char* context. Every test clears the vector before reading.
std::vector<std::string> g_lines;
int Collect(char* line, char*) {
    g_lines.push_back(line);
    return 0;
}
// Returns the number written in context, so each case chooses the handler's answer.
int Answer(char* line, char* context) {
    g_lines.push_back(line);
    return std::atoi(context);
}

TEST_F(ConfigFiles, TextfileProcess) {
    // Lines come with their newline kept, and an empty line comes as "\n". A longer line is handed
    // over in pieces of at most 1023 characters, so the final 1500 z's without a newline arrive as
    // 1023 and then 477.
    const std::string path = write("lines", "one\n\ntwo\n" + std::string(1500, 'z'));
    g_lines.clear();
    EXPECT_EQ(0, textfile_process(path.c_str(), &Collect, nullptr));
    EXPECT_EQ(
        (std::vector<std::string>{"one\n", "\n", "two\n", std::string(1023, 'z'), std::string(477, 'z')}),
        g_lines);

    // A handler's answer ends the reading; answers that look like the reader's failures become 1.
    const struct {
        const char* answer;
        int result;
    } answers[] = {{"-3", 1}, {"-2", 1}, {"-1", 1}, {"1", 1}, {"7", 7}, {"-4", -4}};
    // Any nonzero answer stops reading after the first line, which is why exactly one line is
    // collected. Answers of -3, -2, -1 and 1 come back as 1, while 7 and -4 pass through
    // unchanged.
    for (const auto& a : answers) {
        g_lines.clear();
        std::string context = a.answer;
        EXPECT_EQ(a.result, textfile_process(path.c_str(), &Answer, &context[0])) << a.answer;
        EXPECT_EQ(1u, g_lines.size());
    }

    // The reader's own failures are -3 for a null path or handler, -1 for a file that cannot be
    // opened, and -2 for one that opens but cannot be read.
    EXPECT_EQ(-3, textfile_process(nullptr, &Collect, nullptr));
    EXPECT_EQ(-3, textfile_process(path.c_str(), nullptr, nullptr));
    EXPECT_EQ(-1, textfile_process((dir + "/missing").c_str(), &Collect, nullptr));
    EXPECT_EQ(-2, textfile_process(dir.c_str(), &Collect, nullptr));  // a directory cannot be read
}

// A path starting with "exec:" is run as a command, and its output is read line by line like a
// file.
TEST(TextfileProcess, CommandOutput) {
    g_lines.clear();
    EXPECT_EQ(0, textfile_process("exec:printf 'first\\nsecond\\n'", &Collect, nullptr));
    EXPECT_EQ((std::vector<std::string>{"first\n", "second\n"}), g_lines);
}

// Only a final LF is removed, so a CR before it stays, and removal happens once. The returned
// pointer is the argument, so the result can be compared directly.
TEST(Chomp, RemovesOneNewline) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"a\n", "a"}, {"a\r\n", "a\r"}, {"a\n\n", "a\n"}, {"a ", "a "}, {"\n", ""}, {"", ""}};
    for (const auto& c : cases) {
        std::string text = c.in;
        EXPECT_STREQ(c.out, chomp(&text[0])) << c.in;
    }
}

// Size 0 writes nothing and still returns the destination. Otherwise at most size-1 characters are
// copied and a terminator follows. Bytes past the size stay untouched: copying into 4 leaves
// buffer[4] as '#'. A shorter source has the rest of the size zero-filled, as the last check shows
// for all 8 bytes.
TEST(Strncpyz, AlwaysTerminatesWithinTheSize) {
    char buffer[8];
    std::memset(buffer, '#', sizeof(buffer));
    EXPECT_EQ(buffer, strncpyz(buffer, "abc", 0));
    EXPECT_EQ('#', buffer[0]);
    strncpyz(buffer, "abc", 1);
    EXPECT_EQ('\0', buffer[0]);
    EXPECT_EQ('#', buffer[1]);
    strncpyz(buffer, "abcdefghij", 4);
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ('#', buffer[4]);
    strncpyz(buffer, "ab", sizeof(buffer));
    EXPECT_EQ(0, std::memcmp("ab\0\0\0\0\0\0", buffer, sizeof(buffer)));
}

// A slash is added only when the directory is non-empty and does not already end in one. mkpath_r
// cuts the joined path to size-1 characters: "/etc/sane.d" becomes "/etc/sa", and "/abcde" plus
// "/" fills the 7 characters before any of the name fits. mkpath's own result stops at 4095
// characters, which is "/d/" plus 4092.
TEST(Mkpath, JoinsWithOneSlash) {
    EXPECT_STREQ("/usr/local/etc/sane.d/vmfp.conf", mkpath("/usr/local/etc/sane.d", "vmfp.conf"));
    EXPECT_STREQ("/usr/local/etc/sane.d/vmfp.conf", mkpath("/usr/local/etc/sane.d/", "vmfp.conf"));
    EXPECT_STREQ("/x", mkpath("/", "x"));
    EXPECT_STREQ("name", mkpath("", "name"));

    char small[8];
    EXPECT_STREQ("/etc/sa", mkpath_r("/etc", "sane.d", small, sizeof(small)));
    EXPECT_STREQ("/abcdef", mkpath_r("/abcdefgh", "x", small, sizeof(small)));
    EXPECT_STREQ("/abcde/", mkpath_r("/abcde", "x", small, sizeof(small)));

    const std::string longName(5000, 'n');
    EXPECT_EQ("/d/" + longName.substr(0, 4092), mkpath("/d", longName.c_str()));
}

// Only letters change case, while digits, dots, dashes and slashes stay. strtolower_r keeps size-1
// characters, so size 4 keeps "abc" and size 1 gives an empty string. strtolower's own buffer
// keeps 1023 characters.
TEST(Strtolower, LowerCasesIntoTheBuffer) {
    EXPECT_STREQ("sane.d/vmfp-ab12.conf", strtolower("SANE.d/VMFP-Ab12.conf"));
    char small[4];
    EXPECT_STREQ("abc", strtolower_r("ABCDEF", small, sizeof(small)));
    EXPECT_STREQ("", strtolower_r("ABC", small, 1));
    const std::string longText(2000, 'Q');
    EXPECT_EQ(std::string(1023, 'q'), strtolower(longText.c_str()));
}

// Returns 1 for a file or a directory and follows symbolic links, so a link to a present file
// counts and a dangling one does not. A null path gives 0.
TEST_F(ConfigFiles, FileExists) {
    const std::string path = write("present", "x");
    EXPECT_EQ(1, file_exists(path.c_str()));
    EXPECT_EQ(1, file_exists(dir.c_str()));
    EXPECT_EQ(0, file_exists((dir + "/absent").c_str()));
    ASSERT_EQ(0, symlink(path.c_str(), (dir + "/link").c_str()));
    EXPECT_EQ(1, file_exists((dir + "/link").c_str()));
    ASSERT_EQ(0, symlink((dir + "/absent").c_str(), (dir + "/dangling").c_str()));
    EXPECT_EQ(0, file_exists((dir + "/dangling").c_str()));
    EXPECT_EQ(0, file_exists(nullptr));
}

// The paper comes from locales compiled into a private directory (LOCPATH), so that the test
// does not depend on which locales the machine has installed.
class PageFormat : public ::testing::Test {
protected:
    // Compiles each locale with localedef -c into a private directory that lives for the whole
    // suite. Because of the short-circuit &&, the first failing command stops the rest and leaves
    // compiled false, so every test is then skipped.
    static void SetUpTestSuite() {
        localeDir = new std::string(TempDir());
        const struct {
            const char* source;
            const char* charset;
            const char* name;
        } locales[] = {{"en_US", "UTF-8", "en_US.UTF-8"},
                       {"es_MX", "ISO-8859-1", "es_MX"},
                       {"de_DE", "UTF-8", "de_DE.UTF-8"},
                       {"fil_PH", "UTF-8", "fil_PH.UTF-8"}};
        compiled = true;
        for (const auto& l : locales) {
            const std::string command = std::string("localedef -c -i ") + l.source + " -f " + l.charset +
                                        " " + *localeDir + "/" + l.name + " >/dev/null 2>&1";
            compiled = compiled && std::system(command.c_str()) == 0;
        }
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        std::filesystem::remove_all(*localeDir, ignored);
        delete localeDir;
    }
    // LC_ALL would override LC_PAPER, so it is saved and unset for the test. LOCPATH points locale
    // loading at the private directory.
    void SetUp() override {
        if (!compiled)
            GTEST_SKIP() << "localedef could not compile the test locales (package locales missing)";
        const char* all = std::getenv("LC_ALL");
        savedAll = all != nullptr ? all : "";
        hadAll = all != nullptr;
        unsetenv("LC_ALL");
        setenv("LOCPATH", localeDir->c_str(), 1);
    }
    // LC_ALL is restored only if it was set before. The process's paper category is put back to C
    // so later tests do not inherit the last locale set.
    void TearDown() override {
        unsetenv("LOCPATH");
        unsetenv("LC_PAPER");
        if (hadAll) setenv("LC_ALL", savedAll.c_str(), 1);
        std::setlocale(LC_PAPER, "C");
    }
    static std::string* localeDir;
    static bool compiled;
    std::string savedAll;
    bool hadAll = false;
};
std::string* PageFormat::localeDir = nullptr;
bool PageFormat::compiled = false;

TEST_F(PageFormat, FromTheLocale) {
    const struct {
        const char* locale;
        const char* format;
    } cases[] = {
        {"en_US.UTF-8", "Letter"},  // country code in the Letter list
        {"es_MX", "Letter"},
        {"de_DE.UTF-8", "A4"},       // any other code
        {"fil_PH.UTF-8", "Letter"},  // no two-letter language: the locale's paper width, 216 mm
        {"C", "A4"},                 // the same, 210 mm
        {"xx_YY.UTF-8", "A4"},       // a locale that cannot be set
    };
    // Each case changes only LC_PAPER in the environment. The function must therefore take the
    // paper locale from the environment on every call, not keep one from an earlier call.
    for (const auto& c : cases) {
        setenv("LC_PAPER", c.locale, 1);
        EXPECT_STREQ(c.format, get_page_format_for_default_locale()) << c.locale;
    }
}

}  // namespace
