// The filter as CUPS runs it, with real peers: CUPS's pstops and Ghostscript's ps2write make the
// jobs, Ghostscript renders what comes out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "PsTest.h"

namespace {

// SetUp checks that this pstops is there, so each FilterTest uses CUPS's real filter to build its
// jobs.
const std::string kPstops = "/usr/lib/cups/filter/pstops";

// This holds the job options that the PPD's ePJL line names, plus Booklet with Off, On and Batch
// choices and BookletSet with 1 or 2 sheets.
const std::string kJobOptions =
    "*ePJL: \"JobRetention,AccountPassword\"\n"
    "*OpenUI *JobRetention/Retention: PickOne\n*DefaultJobRetention: Normal\n"
    "*JobRetention Normal/Normal: \"\"\n*JobRetention Proof/Proof: \"\"\n"
    "*JobRetention Confidential/Confidential: \"\"\n*CloseUI: *JobRetention\n"
    "*OpenUI *Booklet/Booklet: PickOne\n*DefaultBooklet: Off\n*Booklet Off/Off: \"\"\n*Booklet On/On: \"\"\n"
    "*Booklet Batch/Batch: \"\"\n*CloseUI: *Booklet\n"
    "*OpenUI *BookletSet/Sheets: PickOne\n*DefaultBookletSet: 1\n*BookletSet 1/1: \"\"\n*BookletSet 2/2: "
    "\"\"\n"
    "*CloseUI: *BookletSet\n";

class FilterTest : public ::testing::Test {
protected:
    // An assertion that fails in SetUp stops the test before its body runs. The default PPD is A4
    // with no extra lines, and tests may rewrite it.
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        ASSERT_TRUE(std::filesystem::exists(kPstops)) << "CUPS's pstops is missing (make deps)";
        WritePPD("A4", "");
    }

    // extra is appended after the job options, so a test can add keywords such as the encryption
    // lines SecretsTest uses.
    void WritePPD(const std::string& size, const std::string& extra) {
        pstest::WriteFile(dir / "test.ppd", pstest::TestPPD(kJobOptions + extra, size));
    }

    // The job as CUPS's pstops hands it on: a PJL header from the PPD around DSC PostScript.
    std::string Pstops(const std::string& postscript, const std::string& options = "",
                       const std::string& title = "report") {
        // pstops gets CUPS's filter arguments: job id 7, user alice, the title, 1 copy, the
        // options and the input file, and it finds the PPD through the environment.
        pstest::WriteFile(dir / "in.ps", postscript);
        const pstest::RunResult r = pstest::Run(
            dir, {kPstops, "7", "alice", title, "1", options, dir / "in.ps"}, {"PPD=" + (dir / "test.ppd")});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    // The argument list has no file, so the job reaches the filter through the input path passed
    // to Run. Extra environment entries follow the PPD entry.
    pstest::RunResult Filter(const std::string& job, const std::string& options,
                             const std::vector<std::string>& env = {}) {
        pstest::WriteFile(dir / "job", job);
        std::vector<std::string> environment = {"PPD=" + (dir / "test.ppd")};
        environment.insert(environment.end(), env.begin(), env.end());
        return pstest::Run(dir, {PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", options}, environment,
                           dir / "job");
    }

    // This gives the text expected on each page, with two-digit numbers such as PAGE01 and PAGE10.
    static std::vector<std::string> Texts(int pages) {
        std::vector<std::string> texts;
        for (int i = 1; i <= pages; ++i) texts.push_back((i < 10 ? "PAGE0" : "PAGE") + std::to_string(i));
        return texts;
    }

    pstest::TempDir dir;
};

// The job PJL block that the filter put in front of the language switch, and the job without it.
std::pair<std::string, std::string> SplitBlock(const std::string& out) {
    // The block runs from the filter's SERVICEDATE line up to the next language switch. When there
    // is no block, the first half is empty and the second half is the whole output.
    const size_t start = out.find("@PJL DEFAULT SERVICEDATE=");
    const size_t end = out.find("@PJL ENTER LANGUAGE", start);
    if (start == std::string::npos || end == std::string::npos) return {"", out};
    return {out.substr(start, end - start), out.substr(0, start) + out.substr(end)};
}

// rest equal to job shows that the filter only inserted the block and changed no byte of pstops'
// output.
TEST_F(FilterTest, PstopsJobsGetTheBlockBeforeTheLanguageSwitch) {
    for (int pages : {1, 3}) {
        const std::string job = Pstops(pstest::PagesPS(pages));
        const pstest::RunResult r = Filter(job, "JobRetention=Proof AccountPassword=abcd1234");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto [block, rest] = SplitBlock(r.out);
        EXPECT_EQ(rest, job);
        EXPECT_NE(
            block.find(
                "\r\n@PJL SET HOLD=PROOF\r\n@PJL SET USERNAME=\"alice\"\r\n@PJL SET JOBNAME=\"report\"\r\n"
                "@PJL SET ACCOUNTING_INFORMATION_USERID=\"alice\"\r\n"
                "@PJL SET ACCOUNTING_INFORMATION_PASSWORD=\"abcd1234\"\r\n"),
            std::string::npos)
            << block;
        EXPECT_EQ(pstest::Count(r.out, "@PJL DEFAULT SERVICEDATE="), 1u);
        // The account password must never reach the log.
        EXPECT_EQ(r.err.find("abcd1234"), std::string::npos);
        const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(r.out));
        EXPECT_EQ(gs, 0);
        EXPECT_EQ(texts, Texts(pages));
    }
}

// This title embeds a language switch inside pstops' quoted JOB line.
TEST_F(FilterTest, TheCommandInATitleIsNoCommand) {
    // pstops quotes the title in its PJL JOB line; the block must not land inside that string.
    const std::string title = "x@PJL ENTER LANGUAGE=PCL";
    const std::string job = Pstops(pstest::PagesPS(1), "", title);
    // This confirms that pstops kept the title inside quotes, which is what makes the case a real
    // one.
    ASSERT_NE(job.find("\"" + title + "\""), std::string::npos);
    const pstest::RunResult r = Filter(job, "JobRetention=Proof");
    ASSERT_EQ(r.status, 0) << r.err;
    // The block is found once, before the real switch that follows a CRLF, and removing it gives
    // back pstops' job exactly.
    EXPECT_EQ(pstest::Count(r.out, "@PJL DEFAULT SERVICEDATE="), 1u);
    EXPECT_NE(r.out.find("\r\n@PJL ENTER LANGUAGE = POSTSCRIPT"), std::string::npos);
    EXPECT_EQ(SplitBlock(r.out).second, job);
}

// The PDF is made from PostScript pages and then turned back into PostScript by ps2write. This
// gives a job shaped unlike pstops' output.
TEST_F(FilterTest, Ps2writeJobsFromPDFs) {
    pstest::WriteFile(dir / "pages.ps", pstest::PagesPS(4));
    ASSERT_EQ(pstest::Run(dir, {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=pdfwrite",
                                "-sOutputFile=" + (dir / "pages.pdf"), dir / "pages.ps"})
                  .status,
              0);
    ASSERT_EQ(pstest::Run(dir, {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER", "-sDEVICE=ps2write",
                                "-sOutputFile=" + (dir / "pages2.ps"), dir / "pages.pdf"})
                  .status,
              0);
    const std::string postscript = pstest::ReadFile(dir / "pages2.ps");
    ASSERT_FALSE(postscript.empty());

    // Without a PJL header the job passes unchanged, compressed page data and all.
    const pstest::RunResult plain = Filter(postscript, "JobRetention=Proof");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, postscript);

    // Two jobs in one input, each with its own header: each gets the block.
    const std::string header = "\x1b%-12345X@PJL JOB\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n";
    const std::string trailer = "\x1b%-12345X@PJL EOJ\r\n\x1b%-12345X";
    const std::string job = header + postscript + trailer + header + postscript + trailer;
    const pstest::RunResult twice = Filter(job, "JobRetention=Proof");
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(
        pstest::Count(twice.out,
                      "@PJL SET HOLD=PROOF\r\n@PJL SET USERNAME=\"alice\"\r\n@PJL SET JOBNAME=\"report\""
                      "\r\n@PJL ENTER LANGUAGE = POSTSCRIPT\r\n"),
        2u);
    // Each job's block is the same, so the output grows by exactly two block lengths.
    EXPECT_EQ(twice.out.size(), job.size() + 2 * SplitBlock(twice.out).first.size());
    const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(twice.out));
    EXPECT_EQ(gs, 0);
    std::vector<std::string> expected = Texts(4);
    const std::vector<std::string> second = Texts(4);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(texts, expected);
}

// Saddle-stitch order worked out sheet by sheet: the outer pages of the sheet on the front, the
// inner ones on the back; pages past the end are blank.
std::vector<std::string> SaddleStitch(int pages) {
    const int total = (pages + 3) / 4 * 4;
    std::vector<std::string> order;
    auto text = [pages](int page) {
        return page > pages ? std::string() : (page < 10 ? "PAGE0" : "PAGE") + std::to_string(page);
    };
    for (int sheet = 0; sheet < total / 4; ++sheet) {
        const int front = total - 2 * sheet, back = 2 * sheet + 1;
        for (int page : {front, back, back + 1, front - 1}) order.push_back(text(page));
    }
    return order;
}

// Each instance takes a page count and a paper size name.
class BookletFilterTest : public FilterTest,
                          public ::testing::WithParamInterface<std::tuple<int, const char*>> {};

TEST_P(BookletFilterTest, PagesInSaddleStitchOrder) {
    const auto [pages, size] = GetParam();
    // The A4 and Letter sizes in points, as they should appear in the maker call.
    const std::string paper = std::string(size) == "A4" ? "595 842" : "612 792";
    const std::string job = Pstops(pstest::PagesPS(pages), std::string("PageSize=") + size);
    // TMPDIR points at the test folder, so the temporary-file check below can see what the booklet
    // pass left behind.
    const pstest::RunResult r = Filter(job, "Booklet=On", {"TMPDIR=" + dir.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    // DIVIDESET is the number of sheets, (pages+3)/4, so 17 pages give 5. %%Pages counts the
    // padded pages, so 17 pages give 20.
    EXPECT_NE(
        r.out.find("@PJL SET BOOKLET=ON\r\n@PJL SET DIVIDESET=" + std::to_string((pages + 3) / 4) + "\n"),
        std::string::npos);
    EXPECT_NE(r.out.find("VelSetBookletMaker 0 1 2 " + paper + " 12 12 0 0"), std::string::npos);
    EXPECT_NE(r.out.find("%%Pages: " + std::to_string((pages + 3) / 4 * 4) + "\n"), std::string::npos);
    const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(r.out));
    EXPECT_EQ(gs, 0);
    EXPECT_EQ(texts, SaddleStitch(pages));
    // The temporary file is gone with the job.
    size_t left = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        // rfind starting at 0 matches only at the start, so this counts names that begin with
        // "pstovelps".
        left += entry.path().filename().string().rfind("pstovelps", 0) == 0;
    }
    EXPECT_EQ(left, 0u);
}

// There are seven page counts and two sizes, so 14 instances.
INSTANTIATE_TEST_SUITE_P(Sizes, BookletFilterTest,
                         ::testing::Combine(::testing::Values(1, 2, 3, 4, 5, 8, 17),
                                            ::testing::Values("A4", "Letter")));

// One sheet per booklet means four pages per booklet. Six pages become 4,1,2,3 and then 0,5,6,0,
// with blanks as empty text.
TEST_F(FilterTest, BatchBooklets) {
    const std::string job = Pstops(pstest::PagesPS(6));
    const pstest::RunResult r = Filter(job, "Booklet=Batch BookletSet=1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("BookletSet='1' SheetsPerBooklet=4"), std::string::npos);
    EXPECT_NE(r.out.find("@PJL SET DIVIDESET=1\n"), std::string::npos);
    const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(r.out));
    EXPECT_EQ(gs, 0);
    EXPECT_EQ(texts,
              (std::vector<std::string>{"PAGE04", "PAGE01", "PAGE02", "PAGE03", "", "PAGE05", "PAGE06", ""}));

    // With Booklet off, the job passes through with only the block added.
    const pstest::RunResult off = Filter(job, "Booklet=Off");
    ASSERT_EQ(off.status, 0);
    EXPECT_EQ(SplitBlock(off.out).second, job);
}

// Even when CUPS laid out the sheets, the short-edge duplex is still set. The job then gets no
// booklet PJL, no maker call, and its pages stay in reading order.
TEST_F(FilterTest, BookletsThatCupsPDFFilterLaidOut) {
    // CUPS's PDF filter lays out the sheets itself for a "booklet" of yes, on or true; CUPS's rules
    // for the document's type (CONTENT_TYPE) tell whether the job came through it.
    const std::string job = pstest::DscJob(6);
    struct Case {
        std::string options;
        std::string contentType;  // "" for none
        bool laidOut;
    } cases[] = {
        {"Booklet=On", "application/pdf", true},
        {"booklet=on", "text/plain", true},
        {"Booklet=On", "image/pwg-raster", true},
        {"Booklet=On", "image/urf", true},
        // The printer's PDF goes to pdftops without passing the PDF filter.
        {"Booklet=On", "application/vnd.cups-pdf", false},
        {"Booklet=On", "application/postscript", false},
        {"Booklet=On", "application/vnd.cups-postscript", false},
        {"Booklet=On", "image/png", false},
        {"Booklet=On", "", false},
        {"Booklet=Batch BookletSet=2", "application/pdf", false},
    };
    for (const auto& c : cases) {
        std::vector<std::string> env;
        // An empty content type means the variable is not set at all.
        if (!c.contentType.empty()) env.push_back("CONTENT_TYPE=" + c.contentType);
        const pstest::RunResult r = Filter(job, c.options, env);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string what = c.options + " " + c.contentType;
        EXPECT_NE(r.out.find("%%BeginFeature: *Duplex DuplexTumble\n"), std::string::npos) << what;
        EXPECT_EQ(r.out.find("DuplexNoTumble"), std::string::npos) << what;
        EXPECT_EQ(r.out.find("@PJL SET BOOKLET=ON") == std::string::npos, c.laidOut) << what;
        EXPECT_EQ(r.out.find("VelSetBookletMaker") == std::string::npos, c.laidOut) << what;
        const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(r.out));
        EXPECT_EQ(gs, 0);
        EXPECT_EQ(texts, c.laidOut ? Texts(6) : SaddleStitch(6)) << what;
    }
}

// This PPD holds only the Booklet option, in capitals, and both uppercase choices must still start
// a booklet.
TEST_F(FilterTest, BookletChoicesInAnyCase) {
    // libcups matches choice keywords without regard to case; so does the booklet decision.
    pstest::WriteFile(
        dir / "test.ppd",
        pstest::TestPPD("*OpenUI *Booklet/Booklet: PickOne\n*DefaultBooklet: OFF\n"
                        "*Booklet OFF/Off: \"\"\n*Booklet ON/On: \"\"\n*Booklet BATCH/Batch: \"\"\n"
                        "*CloseUI: *Booklet\n"));
    const std::string job = pstest::DscJob(6);
    for (const char* options : {"Booklet=ON", "Booklet=BATCH"}) {
        const pstest::RunResult r = Filter(job, options);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("@PJL SET BOOKLET=ON\r\n@PJL SET DIVIDESET=2\n"), std::string::npos) << options;
    }
}

// Three pages with no size in the job pad to four slots. The Letter size from the PPD then appears
// in the page setup.
TEST_F(FilterTest, BookletWithoutPageSizeUsesThePPD) {
    WritePPD("Letter", "");
    const pstest::RunResult r = Filter(pstest::DscJob(3, ""), "Booklet=On");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<< /PageSize [ 612 792 ] >> setpagedevice"), std::string::npos);
    const auto [texts, gs] = pstest::PageTexts(dir, pstest::StripPJL(r.out));
    EXPECT_EQ(gs, 0);
    EXPECT_EQ(texts, (std::vector<std::string>{"", "PAGE01", "PAGE02", "PAGE03"}));
}

// Each failure must exit with status 1, log the given ERROR text and write nothing to stdout.
TEST_F(FilterTest, FailuresEndTheJobWithAnError) {
    struct Case {
        const char* what;
        std::string job;
        std::string options;
        std::vector<std::string> env;
        std::string error;
    } cases[] = {
        {"empty job", "", "", {}, "ERROR: Empty print file!\n"},
        {"empty booklet job", "", "Booklet=On", {}, "ERROR: Empty print file!\n"},
        {"booklet of a job without DSC",
         "\x1b%-12345X@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\nshowpage\n",
         "Booklet=On",
         {},
         "ERROR: Unable to print this job as a booklet\n"},
        {"no temporary folder",
         pstest::DscJob(2),
         "Booklet=On",
         {"TMPDIR=" + (dir / "missing")},
         "ERROR: Can not open file '" + (dir / "missing") + "/pstovelps"},
    };
    for (const auto& c : cases) {
        const pstest::RunResult r = Filter(c.job, c.options, c.env);
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.what << ": " << r.err;
        EXPECT_TRUE(r.out.empty()) << c.what;
    }

    // Fewer than five arguments print the usage line.
    const pstest::RunResult args = pstest::Run(dir, {PSTOVELPS_TEST_FILTER, "7", "alice"});
    EXPECT_EQ(args.status, 1);
    EXPECT_EQ(args.err, "ERROR: pstovelps job-id user title copies options [file]\n");
    const pstest::RunResult file =
        pstest::Run(dir, {PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", "", dir / "missing.ps"});
    EXPECT_EQ(file.status, 1);
    EXPECT_EQ(file.err, "ERROR: unable to open print file \"" + (dir / "missing.ps") +
                            "\" - No such file or directory\n");

    // A full output device is an error, not a short job.
    pstest::WriteFile(dir / "job", pstest::DscJob(40));
    for (const char* options : {"", "Booklet=On"}) {
        const pstest::RunResult full =
            pstest::Run(dir, {PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", options, dir / "job"},
                        {"PPD=" + (dir / "test.ppd")}, "/dev/null", "/dev/full");
        EXPECT_EQ(full.status, 1) << options;
        EXPECT_NE(full.err.find("ERROR: Unable to write the print job"), std::string::npos) << full.err;
    }
}

TEST_F(FilterTest, FullTemporaryFolderInTheBookletPass) {
    // Mounting the small tmpfs needs root, so without it the test is skipped.
    if (geteuid() != 0) GTEST_SKIP() << "a small tmpfs needs root";
    // A private mount namespace with a 4 KiB tmpfs as $TMPDIR: the booklet pass cannot write the job.
    pstest::WriteFile(dir / "job", pstest::DscJob(200));
    const std::string tmp = dir / "tmp";
    std::filesystem::create_directory(tmp);
    // The script exits with 99 if the mount fails. Run reports 127 if the command is not found.
    // Both cases skip the test instead of failing it.
    const std::string script = "mount -t tmpfs -o size=4k tmpfs '" + tmp + "' || exit 99; exec '" +
                               std::string(PSTOVELPS_TEST_FILTER) + "' 7 alice report 1 Booklet=On '" +
                               (dir / "job") + "'";
    const pstest::RunResult r =
        pstest::Run(dir, {"unshare", "-m", "--propagation", "private", "sh", "-c", script},
                    {"PPD=" + (dir / "test.ppd"), "TMPDIR=" + tmp});
    if (r.status == 99 || r.status == 127) GTEST_SKIP() << "no private mount namespace here: " << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Unable to write the print job"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

// This fixture's PPD turns on encryption, and its key file has mode 0640, which the filter
// accepts.
class SecretsTest : public FilterTest {
protected:
    void SetUp() override {
        FilterTest::SetUp();
        WritePPD("A4", "*eJAEncryption: \"True\"\n*eEncryption: \"True\"\n*eEncCode: \"Q8\"\n");
        pstest::WriteFile(dir / "keys", pstest::TestKeys(), 0640);
    }
    const std::string options = "JobRetention=Confidential EnterPassword=8642 AccountPassword=Tiger_2718";
};

// The secrets leave the job only in their protected SECUREPASSWORD and HOLDKEY forms. None of the
// listed strings may appear on stdout or stderr.
TEST_F(SecretsTest, EncryptedAndScrambledWithTheKeys) {
    const std::string job = Pstops(pstest::PagesPS(2));
    const pstest::RunResult r = Filter(job, options, {"PSTOVELPS_KEYS=" + (dir / "keys")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("@PJL SET ACCOUNTING_INFORMATION_SECUREPASSWORD=\""), std::string::npos);
    EXPECT_NE(r.out.find("@PJL SET HOLDKEY=\""), std::string::npos);
    for (const char* secret : {"8642", "Tiger_2718", "1234567890123456789012345"}) {
        EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
        EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
}

// A missing key file and one with mode 0644 each refuse both kinds of secret request. Each fails
// with the reason in the log and none of the secrets in it.
TEST_F(SecretsTest, RefusedWithoutUsableKeys) {
    const std::string job = Pstops(pstest::PagesPS(2));
    pstest::WriteFile(dir / "open-keys", pstest::TestKeys(), 0644);
    struct Case {
        std::string keys, why;
    } cases[] = {{dir / "none", "the key file cannot be read"},
                 {dir / "open-keys", "the key file may be changed or read by other users"}};
    for (const auto& c : cases) {
        for (const std::string& asked : {std::string("AccountPassword=Tiger_2718"),
                                         std::string("JobRetention=Confidential EnterPassword=8642")}) {
            const pstest::RunResult r = Filter(job, asked, {"PSTOVELPS_KEYS=" + c.keys});
            EXPECT_EQ(r.status, 1) << asked;
            EXPECT_TRUE(r.out.empty()) << asked;
            EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
            EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("Tiger"), std::string::npos);
            EXPECT_EQ(r.err.find("8642"), std::string::npos);
        }
    }
    // A job that asks for neither prints as usual.
    const pstest::RunResult plain = Filter(job, "JobRetention=Proof", {"PSTOVELPS_KEYS=" + (dir / "none")});
    EXPECT_EQ(plain.status, 0);
}

}  // namespace
