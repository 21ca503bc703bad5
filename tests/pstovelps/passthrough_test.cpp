/*
 * Tests PJLInserter and PassThroughJob. PJLInserter streams a print job to a sink and puts a block
 * into each header that follows kExit. Insert feeds a job in pieces and collects the result:
 * Append gathers the passed bytes, and AppendBlock writes the marker kBlock where the block goes.
 * The case table fixes where the block lands. A second test shows that the split points never
 * change the output, and a third checks PassThroughJob's result codes on real files.
 */
#include "vf/pstovelps/PassThrough.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "PsTest.h"

using namespace pstovelps;

namespace {

// The escape sequence that opens a header in the cases; "an incomplete sequence" shows that a
// shorter form opens none.
const std::string kExit = "\x1b%-12345X";
const std::string kBlock = "<B>";  // stands for the job PJL block in the expected outputs

// Write callback of the sink: appends count bytes to the string given as context; returning 0 is
// what lets Insert expect 0 from Feed and Finish.
int Append(void* context, const char* bytes, size_t count) {
    static_cast<std::string*>(context)->append(bytes, count);
    return 0;
}

// Block callback: writes the marker instead of real block bytes, so each expected output shows the
// exact offset the inserter chose.
int AppendBlock(void* context) {
    static_cast<std::string*>(context)->append(kBlock);
    return 0;
}

// The output for the job fed in pieces that end at the given offsets.
std::string Insert(const std::string& job, const std::vector<size_t>& cuts = {}) {
    std::string out;
    PJLInserter inserter(InsertSink{Append, AppendBlock, &out});
    size_t at = 0;
    // Cuts must rise and stay within the job; each Feed covers [at, cut), so cuts {3, 5} on an
    // 8-byte job feed 3, 2 and then 3 bytes.
    for (size_t cut : cuts) {
        EXPECT_EQ(inserter.Feed(job.data() + at, cut - at), 0);
        at = cut;
    }
    EXPECT_EQ(inserter.Feed(job.data() + at, job.size() - at), 0);
    // Finish must come last: a header still open at the end of input only gets its block here,
    // after "\r\n" when the header had no line end.
    EXPECT_EQ(inserter.Finish(), 0);
    return out;
}

// A label for failure messages, the input job and the expected output with kBlock marking the
// block.
struct Case {
    const char* what;
    std::string job;
    std::string out;
};

// The block goes before an ENTER command that starts a header command, also after blanks or right
// after another command on one line. It never goes into comments, echoes, quoted values or
// PostScript data. Input without kExit passes unchanged, and the final case checks that empty
// input gives empty output.
const Case kCases[] = {
    {"header lines then PostScript", kExit + "@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\nshowpage\n",
     kExit + "@PJL JOB\r\n" + kBlock + "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\nshowpage\n"},
    {"command right after the sequence", kExit + "@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\n",
     kExit + kBlock + "@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\n"},
    {"no header at all", "%!PS\n(@PJL ENTER LANGUAGE = PCL) show\nshowpage\n",
     "%!PS\n(@PJL ENTER LANGUAGE = PCL) show\nshowpage\n"},
    {"header that ends the input", kExit + "@PJL JOB\r\n@PJL SET COPIES=1\r\n",
     kExit + "@PJL JOB\r\n@PJL SET COPIES=1\r\n" + kBlock},
    {"the command text inside page data",
     kExit + "@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\n(@PJL ENTER LANGUAGE=PCL) show\n",
     kExit + kBlock + "@PJL ENTER LANGUAGE=POSTSCRIPT\n%!PS\n(@PJL ENTER LANGUAGE=PCL) show\n"},
    {"a second job in the same input",
     kExit + "@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\nshowpage\n" + kExit + "@PJL EOJ\r\n" +
         kExit + "@PJL JOB\r\n@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\nshowpage\n" + kExit,
     kExit + "@PJL JOB\r\n" + kBlock + "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\nshowpage\n" + kExit +
         "@PJL EOJ\r\n" + kExit + "@PJL JOB\r\n" + kBlock +
         "@PJL ENTER LANGUAGE=POSTSCRIPT\r\n%!PS\nshowpage\n" + kExit},
    {"job end header at the end of the input",
     kExit + "@PJL\n@PJL ENTER LANGUAGE = POSTSCRIPT \n%!PS\n" + kExit + "@PJL\n@PJL EOJ \n" + kExit,
     kExit + "@PJL\n" + kBlock + "@PJL ENTER LANGUAGE = POSTSCRIPT \n%!PS\n" + kExit + "@PJL\n@PJL EOJ \n" +
         kExit},
    {"sequence followed by PostScript", "%!PS\n" + kExit + "%!PS\n@PJL ENTER LANGUAGE=PS\n",
     "%!PS\n" + kExit + "%!PS\n@PJL ENTER LANGUAGE=PS\n"},
    {"the command text in a comment",
     kExit + "@PJL COMMENT @PJL ENTER LANGUAGE=PCL\r\n@PJL ENTER LANGUAGE=PS\r\n",
     kExit + "@PJL COMMENT @PJL ENTER LANGUAGE=PCL\r\n" + kBlock + "@PJL ENTER LANGUAGE=PS\r\n"},
    {"commands run together on one line", kExit + "@PJL SET A=1@PJL SET B=a@b@PJL ENTER LANGUAGE=PS\n%!PS\n",
     kExit + "@PJL SET A=1@PJL SET B=a@b" + kBlock + "@PJL ENTER LANGUAGE=PS\n%!PS\n"},
    {"the command text in a quoted job name",
     kExit + "@PJL\n@PJL JOB NAME = \"x@PJL ENTER LANGUAGE=PCL\" DISPLAY = \"@PJL ENTER LANGUAGE\"\n"
             "@PJL ENTER LANGUAGE = POSTSCRIPT\n",
     kExit + "@PJL\n@PJL JOB NAME = \"x@PJL ENTER LANGUAGE=PCL\" DISPLAY = \"@PJL ENTER LANGUAGE\"\n" +
         kBlock + "@PJL ENTER LANGUAGE = POSTSCRIPT\n"},
    {"a comment whose words start like the command",
     kExit + "@PJL CNTER LANGUAGE=PCL\r\n@PJL ENTER LANGUAGE=PS\r\n",
     kExit + "@PJL CNTER LANGUAGE=PCL\r\n" + kBlock + "@PJL ENTER LANGUAGE=PS\r\n"},
    {"the command text in an echo", kExit + "@PJL ECHO @PJL ENTER LANGUAGE\r\n@PJL ENTER LANGUAGE=PS\r\n",
     kExit + "@PJL ECHO @PJL ENTER LANGUAGE\r\n" + kBlock + "@PJL ENTER LANGUAGE=PS\r\n"},
    {"two leading headers",
     kExit + "@PJL ENTER LANGUAGE=PJL\r\n" + kExit + "@PJL JOB\r\n@PJL ENTER LANGUAGE=PS\r\n%!PS\n",
     kExit + kBlock + "@PJL ENTER LANGUAGE=PJL\r\n" + kExit + "@PJL JOB\r\n" + kBlock +
         "@PJL ENTER LANGUAGE=PS\r\n%!PS\n"},
    {"an incomplete sequence", "\x1b%-123@PJL ENTER LANGUAGE=PS\n", "\x1b%-123@PJL ENTER LANGUAGE=PS\n"},
    {"a sequence after an escape", "\x1b\x1b%-12345X@PJL ENTER LANGUAGE=PS\n",
     "\x1b\x1b%-12345X" + kBlock + "@PJL ENTER LANGUAGE=PS\n"},
    {"lone carriage returns", kExit + "@PJL JOB\r@PJL ENTER LANGUAGE=PS\r%!PS\r",
     kExit + "@PJL JOB\r" + kBlock + "@PJL ENTER LANGUAGE=PS\r%!PS\r"},
    {"long comment line", kExit + "@PJL COMMENT " + std::string(1500, 'c') + "\r\n@PJL ENTER LANGUAGE=PS\r\n",
     kExit + "@PJL COMMENT " + std::string(1500, 'c') + "\r\n" + kBlock + "@PJL ENTER LANGUAGE=PS\r\n"},
    {"zero bytes in the data", std::string("%!PS\n\0\0", 7) + kExit + "@PJL ENTER LANGUAGE=PS\n",
     std::string("%!PS\n\0\0", 7) + kExit + kBlock + "@PJL ENTER LANGUAGE=PS\n"},
    // A header that ends the input without a line end: the block starts on a line of its own.
    {"header cut inside a command", kExit + "@PJL ENTER LANG", kExit + "@PJL ENTER LANG\r\n" + kBlock},
    {"last command without a line end", kExit + "@PJL JOB", kExit + "@PJL JOB\r\n" + kBlock},
    {"last comment without a line end", kExit + "@PJL\n@PJL COMMENT a\"b",
     kExit + "@PJL\n@PJL COMMENT a\"b\r\n" + kBlock},
    {"header cut inside a second sequence", kExit + "@PJL JOB\n\x1b%-12",
     kExit + "@PJL JOB\n\x1b%-12\r\n" + kBlock},
    {"header that ends after a sequence", kExit, kExit + kBlock},
    {"blank lines in a header", kExit + "\r\n  @PJL ENTER LANGUAGE=PS\n",
     kExit + "\r\n  " + kBlock + "@PJL ENTER LANGUAGE=PS\n"},
    {"", "", ""},
};

TEST(PJLInserter, WhereTheBlockGoes) {
    // Each job fed in a single piece.
    for (const auto& c : kCases) EXPECT_EQ(Insert(c.job), c.out) << c.what;
}

TEST(PJLInserter, PiecesDoNotMatter) {
    for (const auto& c : kCases) {
        // Every single split point; ASSERT_EQ ends the whole test at the first mismatch, so one
        // broken case reports one offset instead of hundreds.
        for (size_t cut = 1; cut < c.job.size(); ++cut)
            ASSERT_EQ(Insert(c.job, {cut}), c.out) << c.what << " " << cut;
        std::vector<size_t> bytes;
        // Offsets 1 to size-1 make every Feed one byte long; the last byte comes from Insert's
        // final Feed.
        for (size_t at = 1; at < c.job.size(); ++at) bytes.push_back(at);
        EXPECT_EQ(Insert(c.job, bytes), c.out) << c.what;
    }
}

// PassThroughJob gets the block as pointer and length; the expected output shows it right after
// kExit.
TEST(PassThroughJob, ResultsAndBlocks) {
    pstest::TempDir dir;
    const std::string job = kExit + "@PJL ENTER LANGUAGE=PS\n%!PS\n";
    pstest::WriteFile(dir / "job", job);
    pstest::WriteFile(dir / "empty", "");
    const std::string block = "@PJL SET X=1\r\n";

    FILE* in = fopen((dir / "job").c_str(), "rb");
    FILE* out = fopen((dir / "out").c_str(), "wb");
    EXPECT_EQ(PassThroughJob(in, block.data(), block.size(), out), PASS_OK);
    fclose(out);
    fclose(in);
    EXPECT_EQ(pstest::ReadFile(dir / "out"), kExit + block + "@PJL ENTER LANGUAGE=PS\n%!PS\n");

    in = fopen((dir / "empty").c_str(), "rb");
    out = fopen((dir / "out").c_str(), "wb");
    // Empty input is reported as PASS_EMPTY; what lands in the output file is not checked.
    EXPECT_EQ(PassThroughJob(in, block.data(), block.size(), out), PASS_EMPTY);
    fclose(out);
    fclose(in);

    in = fopen((dir / "job").c_str(), "rb");
    // Every write to /dev/full fails, so it stands for a full disk; only this fopen is checked
    // because the device may be absent.
    out = fopen("/dev/full", "wb");
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(PassThroughJob(in, block.data(), block.size(), out), PASS_WRITE_ERROR);
    fclose(out);
    fclose(in);
}

}  // namespace
