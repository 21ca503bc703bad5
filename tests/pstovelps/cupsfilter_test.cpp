// The filter in a real CUPS filter chain: cupsfilter runs pstops and then our filter, found in a
// private ServerBin through the PPD's cupsFilter line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PsTest.h"

namespace {

TEST(CupsFilterChain, JobOptionsAndBookletThroughCups) {
    if (geteuid() != 0) GTEST_SKIP() << "CUPS runs only filters owned by root";
    pstest::TempDir dir;
    namespace fs = std::filesystem;
    const std::string serverBin = dir / "serverbin";
    fs::create_directories(serverBin + "/filter");
    fs::copy_file(PSTOVELPS_FILTER, serverBin + "/filter/pstovelps");
    chmod((serverBin + "/filter/pstovelps").c_str(), 0755);
    chmod(serverBin.c_str(), 0755);
    chmod((serverBin + "/filter").c_str(), 0755);
    fs::create_symlink("/usr/lib/cups/filter/pstops", serverBin + "/filter/pstops");
    pstest::WriteFile(dir / "cups-files.conf", "ServerBin " + serverBin + "\nDataDir /usr/share/cups\n");
    pstest::WriteFile(dir / "test.ppd",
                      pstest::TestPPD("*ePJL: \"JobRetention\"\n*OpenUI *JobRetention/Retention: PickOne\n"
                                      "*DefaultJobRetention: Normal\n*JobRetention Normal/Normal: \"\"\n"
                                      "*JobRetention Proof/Proof: \"\"\n*CloseUI: *JobRetention\n"
                                      "*OpenUI *Booklet/Booklet: PickOne\n*DefaultBooklet: Off\n"
                                      "*Booklet Off/Off: \"\"\n*Booklet On/On: \"\"\n*CloseUI: *Booklet\n"));
    pstest::WriteFile(dir / "in.ps", pstest::PagesPS(5));

    const pstest::RunResult r = pstest::Run(
        dir, {"cupsfilter", "-c", dir / "cups-files.conf", "-p", dir / "test.ppd", "-e", "-m", "printer/test",
              "-t", "minutes", "-o", "JobRetention=Proof", "-o", "Booklet=On", dir / "in.ps"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("pstovelps"), std::string::npos) << r.err;
    // pstops' own header, then our block in front of its language switch.
    const size_t block = r.out.find("@PJL DEFAULT SERVICEDATE=");
    ASSERT_NE(block, std::string::npos);
    EXPECT_EQ(r.out.rfind("\x1b%-12345X@PJL", block), 0u);
    EXPECT_NE(r.out.find("\r\n@PJL SET HOLD=PROOF\r\n@PJL SET USERNAME=\"", block), std::string::npos);
    EXPECT_NE(r.out.find("@PJL SET JOBNAME=\"minutes\"\r\n@PJL SET BOOKLET=ON\r\n@PJL SET DIVIDESET=2\n"
                         "@PJL ENTER LANGUAGE = POSTSCRIPT"),
              std::string::npos);
    const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(r.out));
    EXPECT_EQ(gs, 0);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"", "PAGE01", "PAGE02", "", "", "PAGE03", "PAGE04", "PAGE05"}));
}

}  // namespace
