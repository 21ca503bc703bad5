/*
 * Checks the booklet pass in pieces and then whole. It tests the page order from
 * MakeBookletPageOrder, the page count from GetTotalPageNumber, the paper size from GetPaperSize
 * and the maker call from MakeBookletTempletCmd. It then runs makePSBooklet on whole jobs. The
 * fixture writes a PPD holding kBookletOptions, marks its defaults and then the test's options,
 * and runs makePSBooklet from a temporary file into a memory stream. Pages reads the written order
 * back from the %%Page comments, and stderr is captured and dropped around each run.
 */
#include "vf/pstovelps/Booklet.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "PsTest.h"

using namespace pstovelps;

namespace {

// Each of the four booklet options defaults to its off, None or 0 choice, so an empty option
// string gives plain left-to-right saddle stitch with no larger sheet and no gutter. The -5 gutter
// choice is expected to give a gutter of 0.
const std::string kBookletOptions =
    "*OpenUI *BookletOrder/Order: PickOne\n*DefaultBookletOrder: FALSE\n*BookletOrder FALSE/Left: \"\"\n"
    "*BookletOrder TRUE/Right: \"\"\n*CloseUI: *BookletOrder\n"
    "*OpenUI *NRBooklet/Larger sheet: PickOne\n*DefaultNRBooklet: FALSE\n*NRBooklet FALSE/No: \"\"\n"
    "*NRBooklet TRUE/Yes: \"\"\n*CloseUI: *NRBooklet\n"
    "*OpenUI *BookletFinishing/Finishing: PickOne\n*DefaultBookletFinishing: None\n"
    "*BookletFinishing None/None: \"\"\n*BookletFinishing Staple/Staple: \"\"\n*CloseUI: *BookletFinishing\n"
    "*OpenUI *BookletGutter/Gutter: PickOne\n*DefaultBookletGutter: 0\n*BookletGutter 0/0: \"\"\n"
    "*BookletGutter 10/10 mm: \"\"\n*BookletGutter -5/None: \"\"\n*CloseUI: *BookletGutter\n";

// The expected orders pad the count to a multiple of four and write 0 for each padding page. They
// list each sheet as front pair then back pair. For n=5 the full order 8,1,2,7,6,3,4,5 becomes
// 0,1,2,0,0,3,4,5. Right-to-left swaps each pair, so 8 pages give 1,8,7,2,3,6,5,4.
TEST(MakeBookletPageOrder, SaddleStitch) {
    struct Case {
        int n;
        bool rightToLeft;
        std::vector<int> order;
    } cases[] = {
        {1, false, {0, 1, 0, 0}},
        {4, false, {4, 1, 2, 3}},
        {5, false, {0, 1, 2, 0, 0, 3, 4, 5}},
        {5, true, {1, 0, 0, 2, 3, 0, 5, 4}},
        {8, true, {1, 8, 7, 2, 3, 6, 5, 4}},
        {9, true, {1, 0, 0, 2, 3, 0, 9, 4, 5, 8, 7, 6}},
        {8, false, {8, 1, 2, 7, 6, 3, 4, 5}},
    };
    // The page count labels a failing case.
    for (const auto& c : cases) EXPECT_EQ(MakeBookletPageOrder(c.n, c.rightToLeft), c.order) << c.n;
}

// The expected values show that the last %%Pages line decides, even 3000 bytes after an earlier
// one. An (atend) placeholder is passed over, and a count that overflows, is missing or comes from
// an empty job gives 0.
TEST(GetTotalPageNumber, PageCountsNearTheEnd) {
    struct Case {
        std::string job;
        int pages;
    } cases[] = {
        {"%!PS\n%%Pages: (atend)\n%%Trailer\n%%Pages: 12\n", 12},
        {"%%Pages: 3\n" + std::string(3000, ' ') + "\n%%Pages: 0\n", 0},
        {"%%Pages: 3\n", 3},
        {"%%Pages: 99999999999999999999\n", 0},
        {"no count\n", 0},
        {"", 0},
    };
    // The job goes in as a pointer and length, not as a C string. The failure label shows its
    // first 20 characters.
    for (const auto& c : cases)
        EXPECT_EQ(GetTotalPageNumber(c.job.data(), c.job.size()), c.pages) << c.job.substr(0, 20);
}

// Only a PageSize inside a %%BeginFeature block counts, and features before it are skipped.
// Fractions are rounded to whole points, so 595.28 841.89 becomes "595 842". A width of 123456, an
// array with one number, or a PageSize outside any feature each leave the string empty.
TEST(GetPaperSize, FromTheFirstPageSizeFeature) {
    struct Case {
        std::string setup;
        std::string paper;
    } cases[] = {
        {"%%BeginFeature: *PageSize A4\n<</PageSize[595 842]>>setpagedevice\n%%EndFeature\n", "595 842"},
        {"%%BeginFeature: *Duplex None\n<</Duplex false>>setpagedevice\n%%EndFeature\n"
         "%%BeginFeature: *PageSize A4\n<< /PageSize [595.28 841.89] >> setpagedevice\n%%EndFeature\n",
         "595 842"},
        {"%%BeginFeature: *PageSize Huge\n<</PageSize[123456 842]>>setpagedevice\n%%EndFeature\n", ""},
        {"%%BeginFeature: *PageSize Odd\n<</PageSize[595]>>setpagedevice\n%%EndFeature\n", ""},
        {"<</PageSize[595 842]>>setpagedevice\n", ""},
    };
    for (const auto& c : cases) {
        // One extra byte holds the terminating NUL of the longest size string.
        char paper[kPaperSizeMax + 1];
        GetPaperSize(c.setup.data(), c.setup.size(), 0, paper);
        EXPECT_STREQ(paper, c.paper.c_str()) << c.setup;
    }
}

// With default BookletSettings the sheet is the page size and the gutter is 0. Setting nrBooklet
// changes 595 842 to 842 1191, and a 10 mm gutter appears as 56. With the same settings, 600 800
// keeps its own size while the gutter stays.
TEST(MakeBookletTempletCmd, SheetAndGutter) {
    char call[kBookletCallMax + 1];
    BookletSettings settings;
    // Diagnostics the call writes to stderr are captured here and dropped at the end.
    testing::internal::CaptureStderr();
    MakeBookletTempletCmd("595 842", &settings, call);
    EXPECT_STREQ(
        call,
        "userdict /VelSetBookletMaker known {VelSetBookletMaker 0 1 2 595 842 12 12 0 0 false false 2 "
        "VelDBMi} if\n");
    settings.nrBooklet = true;
    settings.gutterMM = 10;
    MakeBookletTempletCmd("595 842", &settings, call);
    EXPECT_STREQ(
        call,
        "userdict /VelSetBookletMaker known {VelSetBookletMaker 0 1 2 842 1191 12 12 56 0 false false 2 "
        "VelDBMi} if\n");
    MakeBookletTempletCmd("600 800", &settings, call);
    EXPECT_NE(std::string(call).find(" 2 600 800 12 12 56 "), std::string::npos);
    testing::internal::GetCapturedStderr();
}

// Each test gets its own temporary folder, which holds the PPD and the job file.
class BookletTest : public ::testing::Test {
protected:
    struct Result {
        int status;
        std::string out;
    };

    // pagesPerBooklet of 0 puts the whole job into one booklet, as in OneBookletOfTheWholeJob.
    // ppdSize picks the PPD's default page size.
    Result Booklet(const std::string& job, const std::string& options, int pagesPerBooklet,
                   const std::string& ppdSize = "A4") {
        pstest::WriteFile(dir / "test.ppd", pstest::TestPPD(kBookletOptions, ppdSize));
        ppd_file_t* ppd = ppdOpenFile((dir / "test.ppd").c_str());
        EXPECT_NE(ppd, nullptr);
        cups_option_t* opts = nullptr;
        // The option string holds space-separated name=value pairs. An empty string parses to a
        // count of 0, which leaves only the defaults marked.
        const int count = cupsParseOptions(options.c_str(), 0, &opts);
        // Defaults must be marked before the job's options, or they would overwrite the choices
        // the test asks for.
        ppdMarkDefaults(ppd);
        cupsMarkOptions(ppd, count, opts);
        pstest::WriteFile(dir / "job", job);
        FILE* in = fopen((dir / "job").c_str(), "rb");
        char* text = nullptr;
        size_t length = 0;
        // open_memstream grows its own buffer. text and length hold the output only after the
        // stream is flushed or closed.
        FILE* out = open_memstream(&text, &length);
        testing::internal::CaptureStderr();
        const int status = makePSBooklet(in, ppd, pagesPerBooklet, out);
        testing::internal::GetCapturedStderr();
        // The output stream is closed before text is read, so that text and length are final.
        fclose(out);
        fclose(in);
        // The output is copied using its length, so embedded NUL bytes survive. The buffer from
        // open_memstream is then freed by the caller.
        Result result{status, std::string(text, length)};
        free(text);
        cupsFreeOptions(count, opts);
        ppdClose(ppd);
        return result;
    }

    // The pages as written: each page's number, 0 for a blank page.
    static std::vector<int> Pages(const std::string& out) {
        std::vector<int> pages;
        // Searching for "%%Page:" with its colon skips "%%Pages:" lines. Each search starts one
        // byte past the last match.
        for (size_t at = out.find("%%Page:"); at != std::string::npos; at = out.find("%%Page:", at + 1)) {
            const std::string line = out.substr(at, out.find('\n', at) - at + 1);
            std::vector<std::string> fields;
            // A bare %%Page: line is a blank padding page and is recorded as 0.
            if (line == "%%Page:\n") {
                pages.push_back(0);
            } else if (pstest::Shape(line, "%%Page: {D} {D}\n", &fields)) {
                pages.push_back(std::stoi(fields[1]));
            }
        }
        return pages;
    }

    pstest::TempDir dir;
};

// Ten pages round up to 12 slots on three sheets. So DIVIDESET is 3, the trailer counts 12 pages,
// and slots 11 and 12 are blank.
TEST_F(BookletTest, OneBookletOfTheWholeJob) {
    const Result r = Booklet(pstest::DscJob(10), "", 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Pages(r.out), (std::vector<int>{0, 1, 2, 0, 10, 3, 4, 9, 8, 5, 6, 7}));
    EXPECT_NE(r.out.find("@PJL SET BOOKLET=ON\r\n@PJL SET DIVIDESET=3\n@PJL ENTER LANGUAGE"),
              std::string::npos);
    EXPECT_NE(r.out.find("%%Trailer\n%%Pages: 12\n%%EOF\n"), std::string::npos);
    // The job's DuplexNoTumble feature is replaced by exactly one DuplexTumble feature.
    EXPECT_EQ(pstest::Count(r.out,
                            "%%BeginFeature: *Duplex DuplexTumble\n\n(<<) cvx exec /Duplex true /Tumble true "
                            "(>>) cvx exec setpagedevice\n%%EndFeature\n"),
              1u);
    EXPECT_EQ(pstest::Count(r.out, "DuplexNoTumble"), 0u);
    // The booklet maker is called once, on the first page written.
    EXPECT_EQ(pstest::Count(r.out, "VelSetBookletMaker 0 1 2 595 842 12 12 0 0"), 1u);
    EXPECT_NE(r.out.find("%%Page:\nuserdict /VelSetBookletMaker known"), std::string::npos);
    // The page-size setup appears once per source page, 10 times, and not on the two blank pages.
    EXPECT_EQ(pstest::Count(r.out,
                            "<< /PageSize [ 595 842 ] >> setpagedevice\nuserdict /VelDBMps known {true 0 "
                            "VelDBMps} if\n\n"),
              10u);
}

// With 8 pages per booklet, pages 1–8 make one two-sheet booklet. Pages 9 and 10 pad to four
// slots, giving 0,9,10,0. DIVIDESET is the sheets per booklet, 2, and the maker is called once per
// booklet.
TEST_F(BookletTest, BatchesOfBooklets) {
    const Result r = Booklet(pstest::DscJob(10), "", 8);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(Pages(r.out), (std::vector<int>{8, 1, 2, 7, 6, 3, 4, 5, 0, 9, 10, 0}));
    EXPECT_NE(r.out.find("@PJL SET DIVIDESET=2\n"), std::string::npos);
    EXPECT_NE(r.out.find("%%Pages: 12\n"), std::string::npos);
    EXPECT_EQ(pstest::Count(r.out, "VelSetBookletMaker 0 1 2"), 2u);
}

// Staple finishing reverses the order of the sides and keeps each pair as it is. For 8 pages,
// (8,1)(2,7)(6,3)(4,5) becomes (4,5)(6,3)(2,7)(8,1).
TEST_F(BookletTest, OrderAndFinishingChoices) {
    struct Case {
        int pages;
        std::string options;
        std::vector<int> order;
    } cases[] = {
        {5, "BookletOrder=TRUE", {1, 0, 0, 2, 3, 0, 5, 4}},
        {9, "BookletOrder=TRUE", {1, 0, 0, 2, 3, 0, 9, 4, 5, 8, 7, 6}},
        {8, "BookletFinishing=Staple", {4, 5, 6, 3, 2, 7, 8, 1}},
    };
    for (const auto& c : cases) {
        const Result r = Booklet(pstest::DscJob(c.pages), c.options, 0);
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(Pages(r.out), c.order) << c.options;
    }
    // Set through the PPD, these choices give the same maker call as the settings in
    // SheetAndGutter.
    const Result nr = Booklet(pstest::DscJob(4), "NRBooklet=TRUE BookletGutter=10", 0);
    EXPECT_NE(nr.out.find("VelSetBookletMaker 0 1 2 842 1191 12 12 56 0 false false 2 VelDBMi"),
              std::string::npos);
    const Result negative = Booklet(pstest::DscJob(4), "BookletGutter=-5", 0);
    EXPECT_NE(negative.out.find("VelSetBookletMaker 0 1 2 595 842 12 12 0 0 "), std::string::npos);
}

// DscJob's second argument is empty here, so the job names no size. The Letter default of the PPD
// then feeds both the maker call and every page's setup.
TEST_F(BookletTest, PaperSizeFromThePPDWhenTheJobHasNone) {
    const Result r = Booklet(pstest::DscJob(2, ""), "", 0, "Letter");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("VelSetBookletMaker 0 1 2 612 792 12 12"), std::string::npos);
    EXPECT_NE(r.out.find("<< /PageSize [ 612 792 ] >> setpagedevice"), std::string::npos);
}

TEST_F(BookletTest, JobsOfAnotherShapeEndWithAnError) {
    const std::string good = pstest::DscJob(3);
    // Each case is the good three-page job with the first copy of one required piece cut out.
    auto without = [&](const std::string& text) {
        std::string job = good;
        // The job's length is given explicitly so the NUL byte in the middle stays in the string.
        job.erase(job.find(text), text.size());
        return job;
    };
    struct Case {
        const char* what;
        std::string job;
    } cases[] = {
        {"no language switch", without("@PJL ENTER LANGUAGE = POSTSCRIPT\r\n")},
        {"no prolog", without("%%BeginProlog\n")},
        {"no duplex", without("%%BeginFeature: *Duplex DuplexNoTumble\n")},
        {"no trailer", without("%%Trailer\n")},
        {"no page count", pstest::DscJob(3, "[595 842]", "(atend)")},
        {"more pages than counted", pstest::DscJob(3, "[595 842]", "2")},
        {"fewer pages than counted", pstest::DscJob(3, "[595 842]", "40")},
        {"no pages", pstest::DscJob(0, "[595 842]", "1")},
        {"empty", ""},
        {"binary", std::string("\x1b%-12345X@PJL ENTER LANGUAGE\0%%Page:\n%%Trailer\n%%Pages: 1\n", 56)},
    };
    // Each broken shape must make makePSBooklet return -1 rather than write a booklet.
    for (const auto& c : cases) EXPECT_EQ(Booklet(c.job, "", 0).status, -1) << c.what;
}

// A page with no setup block of its own gets one inserted. The block holds the %VELPageletSetup
// marker and the page size, and the page body follows it.
TEST_F(BookletTest, PageWithoutItsOwnSetup) {
    std::string job = pstest::DscJob(2);
    const std::string setup = "%%Page: 2 2\n%%BeginPageSetup\n%%EndPageSetup\n";
    job.replace(job.find(setup), setup.size(), "%%Page: 2 2\n");
    const Result r = Booklet(job, "", 0);
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find(
            "%%Page: 2 2\n%%BeginPageSetup\n%VELPageletSetup\n<< /PageSize [ 595 842 ] >> "
            "setpagedevice\nuserdict /VelDBMps known {true 0 VelDBMps} if\n\n%%EndPageSetup\n/Helvetica"),
        std::string::npos);
}

}  // namespace
