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
    // One booklet of 7 pages: the eighth is blank.
    const Sheets oneBooklet = {{"PAGE01"}, {"PAGE02", "PAGE07"}, {"PAGE06", "PAGE03"}, {"PAGE04", "PAGE05"}};
    struct Case {
        const char* option;
        Sheets sides;  // in the order the printer prints them
        size_t booklets;
        bool pdfFilterLaysOut;  // CUPS's PDF filter takes the value as on
    } cases[] = {
        {"Booklet=On", oneBooklet, 1, true},
        // CUPS's PDF filter's own spellings of on, which are no choices of the PPD.
        {"booklet=true", oneBooklet, 1, true},
        {"booklet=yes", oneBooklet, 1, true},
        {"Booklet=TRUE", oneBooklet, 1, true},
        // CUPS's PDF filter refuses "Batch" and leaves the job to ours: booklets of one sheet.
        {"Booklet=Batch",
         {{"PAGE04", "PAGE01"}, {"PAGE02", "PAGE03"}, {"PAGE05"}, {"PAGE06", "PAGE07"}},
         2,
         false},
    };
    struct Document {
        const char* file;
        const char* type;       // "" to let CUPS tell the type from the file
        bool throughPDFFilter;  // CUPS's rules send it through its PDF filter
    } documents[] = {
        {"doc.ps", "", false},
        {"doc.pdf", "", true},
        // The printer's PDF, which goes to pdftops without passing the PDF filter.
        {"doc.pdf", "application/vnd.cups-pdf", false},
    };
    for (const auto& c : cases) {
        for (const auto& d : documents) {
            std::vector<std::string> argv = {
                "cupsfilter", "-c", dir / "cups-files.conf", "-p", dir / "test.ppd",
                "-e",         "-m", "printer/test",          "-o", c.option};
            if (*d.type != '\0') argv.insert(argv.end(), {"-i", d.type});
            argv.push_back(dir / d.file);
            const std::string what = std::string(c.option) + " " + d.file + " " + d.type;
            const pstest::RunResult r = pstest::Run(dir, argv);
            ASSERT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(Sides(dir, r.out), c.sides) << what;
            // Booklets turn on the short edge, whoever laid out the sheets.
            EXPECT_NE(r.out.find("%%BeginFeature: *Duplex DuplexTumble\n"), std::string::npos) << what;
            EXPECT_EQ(r.out.find("DuplexNoTumble"), std::string::npos) << what;
            const bool laidOutByCups = c.pdfFilterLaysOut && d.throughPDFFilter;
            EXPECT_EQ(pstest::Count(r.out, "@PJL SET BOOKLET=ON\r\n"), laidOutByCups ? 0u : 1u) << what;
            EXPECT_EQ(pstest::Count(r.out, "{VelSetBookletMaker "), laidOutByCups ? 0u : c.booklets) << what;
        }
    }
}

}  // namespace
