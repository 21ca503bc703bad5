// The filter in a real CUPS filter chain: cupsfilter runs pstops and then our filter, found in a
// private ServerBin through the PPD's cupsFilter line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "PsTest.h"

namespace {

namespace fs = std::filesystem;

// A private ServerBin with our filter and CUPS's own filters of the chains that lead to it.
void MakeServerBin(const pstest::TempDir& dir) {
    const std::string serverBin = dir / "serverbin";
    fs::create_directories(serverBin + "/filter");
    fs::copy_file(PSTOVELPS_FILTER, serverBin + "/filter/pstovelps");
    chmod((serverBin + "/filter/pstovelps").c_str(), 0755);
    chmod(serverBin.c_str(), 0755);
    chmod((serverBin + "/filter").c_str(), 0755);
    for (const char* filter : {"pstops", "pdftopdf", "pdftops"})
        fs::create_symlink(std::string("/usr/lib/cups/filter/") + filter, serverBin + "/filter/" + filter);
    pstest::WriteFile(dir / "cups-files.conf", "ServerBin " + serverBin + "\nDataDir /usr/share/cups\n");
}

TEST(CupsFilterChain, JobOptionsAndBookletThroughCups) {
    if (geteuid() != 0) GTEST_SKIP() << "CUPS runs only filters owned by root";
    pstest::TempDir dir;
    MakeServerBin(dir);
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

// The sides of the sheets as the printer makes them: with the booklet PJL it puts two pages on
// each side, otherwise each page is a side. A side is the words on it, in order.
std::vector<std::vector<std::string>> Sides(const pstest::TempDir& dir, const std::string& job) {
    const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(job));
    EXPECT_EQ(gs, 0);
    const size_t perSide = job.find("@PJL SET BOOKLET=ON\r\n") != std::string::npos ? 2 : 1;
    std::vector<std::vector<std::string>> sides;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i % perSide == 0) sides.emplace_back();
        std::istringstream words(texts[i]);
        for (std::string word; words >> word;) sides.back().push_back(word);
    }
    return sides;
}

TEST(CupsFilterChain, PDFAndPostScriptBookletsArrangedOnceTheSameWay) {
    if (geteuid() != 0) GTEST_SKIP() << "CUPS runs only filters owned by root";
    ASSERT_TRUE(fs::exists("/usr/lib/cups/filter/pdftopdf")) << "CUPS's pdftopdf is missing (make deps)";
    pstest::TempDir dir;
    MakeServerBin(dir);
    pstest::WriteFile(
        dir / "test.ppd",
        pstest::TestPPD("*OpenUI *Booklet/Booklet: PickOne\n*DefaultBooklet: Off\n"
                        "*Booklet Off/Off: \"\"\n*Booklet On/On: \"\"\n*Booklet Batch/Batch: \"\"\n"
                        "*CloseUI: *Booklet\n*OpenUI *BookletSet/Sheets: PickOne\n"
                        "*DefaultBookletSet: 1\n*BookletSet 1/1: \"\"\n*BookletSet 2/2: \"\"\n"
                        "*CloseUI: *BookletSet\n"));
    pstest::WriteFile(dir / "doc.ps", pstest::PagesPS(7));
    ASSERT_EQ(pstest::Run(dir, {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                "-sOutputFile=" + (dir / "doc.pdf"), dir / "doc.ps"})
                  .status,
              0);
    using Sheets = std::vector<std::vector<std::string>>;
    struct Case {
        const char* booklet;
        Sheets sides;  // in the order the printer prints them
        size_t booklets;
    } cases[] = {
        // One booklet of 7 pages: the eighth is blank.
        {"On", {{"PAGE01"}, {"PAGE02", "PAGE07"}, {"PAGE06", "PAGE03"}, {"PAGE04", "PAGE05"}}, 1},
        // CUPS's PDF filter refuses "Batch" and leaves the job to ours: booklets of one sheet.
        {"Batch", {{"PAGE04", "PAGE01"}, {"PAGE02", "PAGE03"}, {"PAGE05"}, {"PAGE06", "PAGE07"}}, 2},
    };
    for (const auto& c : cases) {
        for (const char* document : {"doc.ps", "doc.pdf"}) {
            const pstest::RunResult r = pstest::Run(
                dir, {"cupsfilter", "-c", dir / "cups-files.conf", "-p", dir / "test.ppd", "-e", "-m",
                      "printer/test", "-o", std::string("Booklet=") + c.booklet, dir / document});
            ASSERT_EQ(r.status, 0) << c.booklet << " " << document << ": " << r.err;
            EXPECT_EQ(Sides(dir, r.out), c.sides) << c.booklet << " " << document;
            // Booklets turn on the short edge, whoever laid out the sheets.
            EXPECT_NE(r.out.find("%%BeginFeature: *Duplex DuplexTumble\n"), std::string::npos);
            EXPECT_EQ(r.out.find("DuplexNoTumble"), std::string::npos);
            const bool laidOutByCups = std::string(c.booklet) == "On" && std::string(document) == "doc.pdf";
            EXPECT_EQ(pstest::Count(r.out, "@PJL SET BOOKLET=ON\r\n"), laidOutByCups ? 0u : 1u) << document;
            EXPECT_EQ(pstest::Count(r.out, "{VelSetBookletMaker "), laidOutByCups ? 0u : c.booklets)
                << c.booklet << " " << document;
        }
    }
}

}  // namespace
