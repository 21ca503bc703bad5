// The filter chains that CUPS's rules give, with cupsfilter (which loads the rules as the scheduler
// does) as the judge: on the rules of this system and on small private ones.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PsTest.h"
#include "vf/pstovelps/ConversionRules.h"

using namespace pstovelps;

namespace {

// The chain cupsfilter would run for a document of type `from` to reach type `to`.
std::vector<std::string> CupsChain(const pstest::TempDir& dir, const std::string& config,
                                   const std::string& from, const std::string& to) {
    pstest::WriteFile(dir / "doc", "%!PS\n");
    std::vector<std::string> argv = {"cupsfilter", "--list-filters", "-i", from, "-m", to};
    if (!config.empty()) argv.insert(argv.begin() + 1, {"-c", config});
    argv.push_back(dir / "doc");
    const pstest::RunResult r = pstest::Run(dir, argv);
    std::vector<std::string> filters;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) filters.push_back(line);
    return filters;
}

TEST(ConversionRules, TheChainsOfThisSystem) {
    pstest::TempDir dir;
    ConversionRules rules;
    rules.Load({"/usr/share/cups", "/etc/cups", "/usr/lib/cups"});
    const std::string postscript = "application/vnd.cups-postscript";
    struct Case {
        const char* from;
        std::vector<std::string> chain;
    } cases[] = {
        {"application/pdf", {"pdftopdf", "pdftops"}},
        {"application/vnd.cups-pdf", {"pdftops"}},
        {"application/postscript", {"pstops"}},
        {"image/png", {"imagetopdf", "pdftops"}},
        {"text/plain", {"texttopdf", "pdftopdf", "pdftops"}},
        {"image/urf", {"rastertopdf", "pdftopdf", "pdftops"}},
        {"IMAGE/PWG-RASTER", {"rastertopdf", "pdftopdf", "pdftops"}},
        {"application/x-unknown", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules.Chain(c.from, postscript), c.chain) << c.from;
        EXPECT_EQ(rules.Chain(c.from, postscript), CupsChain(dir, "", c.from, postscript)) << c.from;
    }
    EXPECT_TRUE(rules.Chain(postscript, postscript).empty());
}

TEST(ConversionRules, PrivateRules) {
    pstest::TempDir dir;
    const std::string data = dir / "data", bin = dir / "bin";
    std::filesystem::create_directories(data + "/mime");
    std::filesystem::create_directories(bin + "/filter");
    for (const char* filter : {"atob", "btoc", "atoc", "cheap", "any"}) {
        pstest::WriteFile(bin + "/filter/" + filter, "#!/bin/sh\nexec cat\n", 0755);
    }
    pstest::WriteFile(data + "/mime/test.types",
                      "# types\nx-test/a string(0,A)\nx-test/b \\\n  string(0,B)\nx-test/c\nx-test/d\n"
                      "x-other/e\napplication/octet-stream\n");
    pstest::WriteFile(data + "/mime/test.convs",
                      "x-test/a x-test/b 10 atob\nx-test/b x-test/c 10 btoc\n"
                      "x-test/a x-test/c 30 atoc\n"
                      // A filter that is not there counts for nothing, however cheap.
                      "x-test/a x-test/c 1 missing\n"
                      // A destination that no .types file names counts for nothing.
                      "x-test/d x-test/zzz 1 any\nX-Test/D x-test/c 40 -\n"
                      "x-test/* x-other/e 5 any\n*/* x-test/a 0 -\n");
    // The configuration folder's rules count too: a cheaper rule between the same types wins.
    pstest::WriteFile(dir / "local.convs", "x-test/a x-test/c 15 cheap\n");
    pstest::WriteFile(dir / "cups-files.conf", "DataDir " + data + "\nServerBin " + bin + "\n");

    ConversionRules rules;
    rules.Load({data, dir.path(), bin});
    struct Case {
        const char* from;
        const char* to;
        std::vector<std::string> chain;
    } cases[] = {
        {"x-test/a", "x-test/c", {"cheap"}},
        {"x-test/b", "x-test/c", {"btoc"}},
        {"x-test/d", "x-test/c", {}},
        {"x-test/c", "x-other/e", {"any"}},
        {"application/octet-stream", "x-test/c", {"cheap"}},
        {"x-test/c", "x-test/a", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rules.Chain(c.from, c.to), c.chain) << c.from << " " << c.to;
        EXPECT_EQ(rules.Chain(c.from, c.to), CupsChain(dir, dir / "cups-files.conf", c.from, c.to))
            << c.from << " " << c.to;
    }
}

}  // namespace
