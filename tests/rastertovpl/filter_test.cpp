// The filter end to end: Ghostscript makes the raster, the filter runs directly and through a
// real CUPS chain (cupsfilter), the job reader checks every record and rebuilds each page's planes,
// which must equal what the stand-in colour library makes of the same raster.

#include <cups/raster.h>
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <cstdio>
#include <fstream>
#include <string>

#include "TestPages.h"
#include "TestPpd.h"
#include "VplJobReader.h"

namespace {

using vpltest::Bytes;

// status is the shell's exit status, out is the filter's standard output and err is its standard
// error text.
struct FilterRun {
    int status = -1;
    Bytes out;
    std::string err;
};

std::string slurp(const std::string& path) {
    Bytes b;
    vpltest::read_file(path, b);
    return std::string(b.begin(), b.end());
}

// Runs the filter on a raster file with a PPD; env is more "NAME=value " words.
// shell is put before the command (limits, for example).
FilterRun run_filter(const vpltest::TempDir& dir, const std::string& ppd, const std::string& raster,
                     const std::string& options, const std::string& env = "",
                     const char* lib_dir = STANDIN_DIR, const std::string& shell = "") {
    FilterRun r;
    const std::string out = dir.file("job.vpl"), err = dir.file("stderr");
    // The command follows the CUPS filter argument order: job id 1, user, title, 1 copy, the
    // options, then the file. The extra env words come after PPD and LD_LIBRARY_PATH, so they can
    // add variables. Paths are single-quoted, so a path that contains a single quote breaks the
    // command.
    const std::string cmd = shell + "env PPD='" + ppd + "' LD_LIBRARY_PATH='" + lib_dir + "' " + env +
                            " '" FILTER_PATH "' 1 user title 1 '" + options + "' '" + raster + "' > '" + out +
                            "' 2> '" + err + "'";
    r.status = vpltest::run(cmd);
    // Output and standard error are read even when the filter fails, so tests can check what a
    // failing run wrote.
    vpltest::read_file(out, r.out);
    r.err = slurp(err);
    return r;
}

std::string write_ppd(const vpltest::TempDir& dir, const vpltest::PpdSpec& ppd_model, const char* name = "model.ppd") {
    const std::string path = dir.file(name), text = vpltest::ppd_text(ppd_model);
    vpltest::write_file(path, text.data(), text.size());
    return path;
}

// A raster with its bytes changed, through the filter for a grey printer of the plain form.
FilterRun run_changed_raster(const vpltest::TempDir& dir, const std::string& source, void (*change)(Bytes&)) {
    Bytes raster;
    vpltest::read_file(source, raster);
    // The change works on the whole file, sync word included, so page header fields sit 4 bytes
    // in.
    change(raster);
    const std::string path = dir.file("changed.ras");
    vpltest::write_file(path, raster.data(), raster.size());
    vpltest::PpdSpec plain;
    return run_filter(dir, write_ppd(dir, plain, "plain.ppd"), path, "");
}

// Raster of a document, as Ghostscript's CUPS device (or another of its raster devices) makes it.
bool make_raster(const std::string& doc, const std::string& out, bool color, int dpi,
                 const char* paper = "a4", const char* device = "cups") {
    // The result is true only when Ghostscript exits with 0. Ghostscript's own messages are
    // discarded.
    const std::string cmd = std::string("gs -q -dSAFER -dBATCH -dNOPAUSE -sDEVICE=") + device +
                            " -dcupsColorSpace=" + (color ? "19" : "18") + " -dcupsBitsPerColor=8 -r" +
                            std::to_string(dpi) + " -sPAPERSIZE=" + paper + " -dFIXEDMEDIA -sOutputFile='" +
                            out + "' '" + doc + "' >/dev/null 2>&1";
    return vpltest::run(cmd) == 0;
}

// The raster's pages as bytes per line, read back through Ghostscript's own format.
struct RasterPage {
    uint32_t width = 0, height = 0, bpl = 0;
    Bytes pixels;
};
// Pages are read until a header read fails, so a damaged stream yields the pages before the
// damage. A file that cannot be opened yields no pages.
std::vector<RasterPage> raster_pages(const std::string& path) {
    std::vector<RasterPage> pages;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return pages;
    cups_raster_t* r = cupsRasterOpen(fileno(f), CUPS_RASTER_READ);
    cups_page_header2_t h;
    while (r != nullptr && cupsRasterReadHeader2(r, &h)) {
        RasterPage p;
        p.width = h.cupsWidth;
        p.height = h.cupsHeight;
        p.bpl = h.cupsBytesPerLine;
        p.pixels.resize(size_t{p.bpl} * p.height);
        // Each line is read at cupsBytesPerLine into its own offset, so the pixels are stored line
        // after line without padding.
        for (uint32_t y = 0; y < p.height; ++y) cupsRasterReadPixels(r, &p.pixels[size_t{y} * p.bpl], p.bpl);
        pages.push_back(std::move(p));
    }
    cupsRasterClose(r);
    fclose(f);
    return pages;
}

typedef int (*plane_value_fn)(const uint8_t*, int, int, int, uint32_t, uint32_t);
plane_value_fn plane_value() {
    // The library is loaded once per process with RTLD_NOW and stays loaded. A null result, from a
    // missing library or a missing symbol, makes the caller's assertion fail.
    static void* lib = dlopen(STANDIN_LIB, RTLD_NOW | RTLD_LOCAL);
    return lib ? reinterpret_cast<plane_value_fn>(dlsym(lib, "vcmssc_plane_value")) : nullptr;
}

// The planes the stand-in makes of a raster page for the job's band geometry (vertical scale 1).
void expect_planes(const vpltest::VplPage& page, const RasterPage& raster, bool gray, uint32_t in_pixels) {
    plane_value_fn value = plane_value();
    ASSERT_NE(value, nullptr);
    const uint32_t bpp = static_cast<uint32_t>(page.bpp);
    // The output pixel count comes from the plane width; for example, 620 bytes at 1 bpp are 4960
    // pixels.
    const uint32_t out_pixels = page.width_bytes * 8 / bpp;
    static const uint8_t white[3] = {255, 255, 255};
    const uint32_t lines = std::min(page.lines, raster.height);
    size_t wrong = 0;
    // Grey pages check only plane 3; colour pages check planes 0 to 3.
    for (int k = gray ? 3 : 0; k < 4; ++k) {
        ASSERT_GE(page.planes[k].size(), size_t{lines} * page.width_bytes) << "plane " << k;
        for (uint32_t y = 0; y < lines; ++y)
            for (uint32_t x = 0; x < out_pixels; ++x) {
                // Each output pixel is mapped back to a source pixel by scaling. With 2480 input
                // and 4960 output pixels, sx is x / 2, so every input pixel fills two output
                // pixels.
                const uint32_t sx = static_cast<uint32_t>(uint64_t{x} * in_pixels / out_pixels);
                // Source pixels beyond the raster width or the input count are taken as white. A
                // grey pixel is 1 byte and a colour pixel is 3.
                const uint8_t* px = sx < raster.width && sx < in_pixels ? &raster.pixels[size_t{y} * raster.bpl + sx * (gray ? 1 : 3)] : white;
                const int want = value(px, gray ? 1 : 0, k, static_cast<int>(bpp), x, y);
                const uint32_t bit = x * bpp;
                // Pixels are packed MSB first. At 2 bpp, pixel 5 starts at bit 10, so it is in
                // byte 1 shifted right by 8 - 2 - 2 = 4, then masked to 2 bits.
                const int got = (page.planes[k][size_t{y} * page.width_bytes + bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
                // Only the first four mismatches are reported in detail, but wrong counts them
                // all.
                if (got != want && ++wrong < 5) ADD_FAILURE() << "plane " << k << " x " << x << " y " << y << ": " << got << " != " << want;
            }
    }
    EXPECT_EQ(wrong, 0u);
}

struct JobCase {
    const char* name;
    vpltest::PpdSpec ppd_model;
    std::string options;
    bool color;
    // A page may use any subset of these ids, for example only 10 where no band compressed.
    std::vector<int> compressions;  // the ids the job must use
    int h_scale;                    // output pixels per input pixel
};

vpltest::PpdSpec ppd_model(unsigned model, bool color, const std::string& extra, const std::string& resolution = "600x600dpi_Draft") {
    vpltest::PpdSpec s;
    s.model_number = model;
    s.color = color;
    s.extra = extra;
    s.default_resolution = resolution;
    return s;
}

class FilterJob : public ::testing::Test {
protected:
    // The two rasters are made once for the whole suite in one shared folder. Each test first
    // asserts ok, because a failed make leaves the files missing.
    static void SetUpTestSuite() {
        s_dir = new vpltest::TempDir;
        ok = make_raster(vpltest::data_dir() + "/text.ps", s_dir->file("grey.ras"), false, 300) &&
             make_raster(vpltest::data_dir() + "/photo.ps", s_dir->file("color.ras"), true, 300);
    }
    static void TearDownTestSuite() { delete s_dir; }
    static vpltest::TempDir* s_dir;
    static bool ok;
};
vpltest::TempDir* FilterJob::s_dir = nullptr;
bool FilterJob::ok = false;

TEST_F(FilterJob, EveryCompressionRebuildsTheLibrarysPlanes) {
    ASSERT_TRUE(ok) << "Ghostscript could not make the rasters";
    const std::vector<JobCase> cases = {
        {"grey plain form, mode 14", ppd_model(0, false, ""), "", false, {13, 14, 10}, 1},
        {"grey plain form, no compression", ppd_model(0, false, ""), "nocompression=yes", false, {10}, 1},
        {"grey, mode 17 (FBXOR)", ppd_model(0, false, "*DefaultCompression: FBXOR\n"), "", false, {17, 10}, 1},
        {"grey, 1200x600 output", ppd_model(0, false, "", "600x600dpi_Normal"), "", false, {13, 14, 10}, 2},
        {"grey JBIG pages, version 3", ppd_model(0x80 | 0x20 | 4, false, "*VPLCompression: \"JBIG\"\n"), "", false, {19}, 1},
        {"grey JBIG bands, version 5", ppd_model(0x20 | 0x10 | 6, false, "*VPLCompression: \"JBIG\"\n"), "", false, {21}, 1},
        {"colour JBIG pages", ppd_model(0x80 | 4, true, "*VPLCompression: \"JBIG\"\n"), "", true, {19}, 1},
        {"colour JBIG bands, 2 bits", ppd_model(6, true, "*VPLCompression: \"JBIG\"\n", "600x600dpi_2bit"), "", true, {21}, 1},
    };
    // Each case is taken by value, because the 2-bit case adds a resolution entry to its own copy
    // of the PPD spec.
    for (JobCase c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ppd_model.default_resolution == "600x600dpi_2bit") c.ppd_model.resolutions.push_back({"600x600dpi_2bit", 600, 600});
        vpltest::TempDir dir;
        const std::string raster = s_dir->file(c.color ? "color.ras" : "grey.ras");
        const FilterRun r = run_filter(dir, write_ppd(dir, c.ppd_model), raster, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        // "PAGE: 1 1" is the CUPS page-log line for page 1 with 1 copy.
        EXPECT_NE(r.err.find("PAGE: 1 1"), std::string::npos);
        vpltest::VplJob job;
        std::string why;
        // The second argument tells the reader whether the job is grey.
        ASSERT_TRUE(vpltest::read_vpl_job(r.out, !c.color, job, &why)) << why;
        ASSERT_EQ(job.pages.size(), 1u);
        const vpltest::VplPage& page = job.pages[0];
        for (int comp : page.compressions)
            EXPECT_NE(std::find(c.compressions.begin(), c.compressions.end(), comp), c.compressions.end()) << comp;
        // h_scale 2 means 1200 dpi across from a 600 dpi raster. The input pixel count passed
        // below is the output count divided by it.
        EXPECT_EQ(page.hdpi, 600 * c.h_scale);
        const auto pages = raster_pages(raster);
        ASSERT_EQ(pages.size(), 1u);
        expect_planes(page, pages[0], !c.color, page.width_bytes * 8 / static_cast<uint32_t>(page.bpp) / static_cast<uint32_t>(c.h_scale));
        // Models with bit 0x10 set must also carry coverage data in the page.
        if ((c.ppd_model.model_number & 0x10) != 0) {
            EXPECT_TRUE(page.coverage);
        }
    }
}

TEST_F(FilterJob, ProtocolVersion3) {
    ASSERT_TRUE(ok);
    vpltest::TempDir dir;
    const std::string ppd = write_ppd(dir, ppd_model(0x80 | 4, false, "*velVCMS: \"3\"\n*VPLCompression: \"JBIG\"\n"));
    const FilterRun r = run_filter(dir, ppd, s_dir->file("grey.ras"), "");
    ASSERT_EQ(r.status, 0) << r.err;
    vpltest::VplJob job;
    std::string why;
    ASSERT_TRUE(vpltest::read_vpl_job(r.out, true, job, &why)) << why;
    ASSERT_EQ(job.pages.size(), 1u);
    EXPECT_EQ(job.pages[0].version, 3);
    const auto pages = raster_pages(s_dir->file("grey.ras"));
    // The input pixel count passed here is width_bytes * 8, not divided by the depth.
    expect_planes(job.pages[0], pages[0], true, job.pages[0].width_bytes * 8);
}

TEST_F(FilterJob, StandInFaultsFailTheJob) {
    ASSERT_TRUE(ok);
    struct Case {
        const char* name;
        std::string env;
        const char* lib_dir;
        const char* message;
        std::string extra;
    } cases[] = {
        {"library missing", "", "/nonexistent", "Vivid CMS init failed", ""},
        {"handle refused", "VCMSSC_FAULT=handle", STANDIN_DIR, "Vivid CMS init failed", ""},
        {"conversion refused", "VCMSSC_FAULT=init", STANDIN_DIR, "refused the conversion", ""},
        {"band fails", "VCMSSC_FAULT=band VCMSSC_FAULT_BAND=3", STANDIN_DIR, "Colour conversion failed", ""},
        {"short record", "VCMSSC_FAULT=short", STANDIN_DIR, "Colour library answered", ""},
        {"lines beyond the buffer", "VCMSSC_FAULT=oversize", STANDIN_DIR, "Colour library answered", ""},
        {"version 3 count beyond the buffer", "VCMSSC_FAULT=oversize", STANDIN_DIR, "could not be printed",
         "*velVCMS: \"3\"\n*VPLCompression: \"JBIG\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vpltest::TempDir dir;
        // Cases with extra PPD lines use model 0x84; the rest use model 0.
        const std::string ppd = write_ppd(dir, ppd_model(c.extra.empty() ? 0 : 0x84, false, c.extra));
        const FilterRun r = run_filter(dir, ppd, s_dir->file("grey.ras"), "", c.env, c.lib_dir);
        // Each fault must give a nonzero exit, an "ERROR: " line and the case's own message.
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.err.find("ERROR: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

TEST_F(FilterJob, FewerLinesAndBlankBandsKeepTheJbigPage) {
    ASSERT_TRUE(ok);
    for (const char* fault : {"fewer", "blank"}) {
        SCOPED_TRACE(fault);
        vpltest::TempDir dir;
        const std::string ppd = write_ppd(dir, ppd_model(0x80 | 0x20 | 4, false, "*VPLCompression: \"JBIG\"\n"));
        // Here the faults make the library return fewer lines or blank bands. The job must still
        // succeed.
        const FilterRun r = run_filter(dir, ppd, s_dir->file("grey.ras"), "", std::string("VCMSSC_FAULT=") + fault);
        ASSERT_EQ(r.status, 0) << r.err;
        vpltest::VplJob job;
        std::string why;
        ASSERT_TRUE(vpltest::read_vpl_job(r.out, true, job, &why)) << why;
        ASSERT_EQ(job.pages.size(), 1u);
        // The page image keeps its full height: media height at 600 dpi.
        EXPECT_EQ(job.pages[0].lines, static_cast<uint32_t>(job.pages[0].media_height) * 2);
    }
}

TEST_F(FilterJob, SetUpFailures) {
    ASSERT_TRUE(ok);
    vpltest::TempDir dir;
    // Wrong argument count.
    const std::string err = dir.file("err");
    // Four arguments after the program name are fewer than a CUPS filter takes, so the filter
    // exits with 1 before reading anything.
    EXPECT_EQ(vpltest::run(std::string("'" FILTER_PATH "' 1 2 3 4 2> '") + err + "'"), 1);
    EXPECT_NE(slurp(err).find("ERROR: Wrong number of arguments"), std::string::npos);
    // An unexpected VPLCompression value on a printer that needs JBIG.
    FilterRun r = run_filter(dir, write_ppd(dir, ppd_model(0x20 | 4, false, "")), s_dir->file("grey.ras"), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Unexpected 'VPLCompression' attribute value"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    // Missing input file, input that is no raster.
    r = run_filter(dir, write_ppd(dir, ppd_model(0, false, "")), dir.file("none.ras"), "");
    // An input file that cannot be opened gives exit status 5.
    EXPECT_EQ(r.status, 5);
    vpltest::write_file(dir.file("text.txt"), "hello", 5);
    r = run_filter(dir, write_ppd(dir, ppd_model(0, false, "")), dir.file("text.txt"), "");
    // Bytes that are not a raster stream give a warning and status 0, and nothing is written.
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("WARNING: Nothing to print"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
    // A stream cut right after its first page header ends instead of looping.
    r = run_changed_raster(dir, s_dir->file("grey.ras"), [](Bytes& b) { b.resize(4 + sizeof(cups_page_header2_t)); });
    EXPECT_EQ(r.status, 0) << r.err;
    vpltest::VplJob job;
    std::string why;
    ASSERT_TRUE(vpltest::read_vpl_job(r.out, true, job, &why)) << why;
    EXPECT_EQ(job.pages.size(), 1u);
    // A page narrower than its margins.
    r = run_filter(dir, write_ppd(dir, ppd_model(0x80, false,
                       "*CustomPageSize True: \"pop pop pop <</PageSize[5 -2 roll]/ImagingBBox null>>setpagedevice\"\n"
                       "*ParamCustomPageSize Width: 1 points 1 1000\n*ParamCustomPageSize Height: 2 points 1 1000\n"
                       "*ParamCustomPageSize WidthOffset: 3 points 0 0\n*ParamCustomPageSize HeightOffset: 4 points 0 0\n"
                       "*ParamCustomPageSize Orientation: 5 int 0 0\n*MaxMediaWidth: \"1000\"\n*MaxMediaHeight: \"1000\"\n"
                       "*HWMargins: 0 0 0 0\n")),
                   s_dir->file("grey.ras"), "PageSize=Custom.20x20");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("geometry"), std::string::npos) << r.err;
}

// The filter started directly, with its standard streams given: input and output descriptors,
// standard error into a pipe the test reads, and an optional file-size limit.
class FilterProcess {
public:
    // The pipe is close-on-exec, so after exec the child keeps only the copy moved onto descriptor
    // 2. If pipe2 fails, no child is started and m_pid stays -1.
    FilterProcess(const std::string& ppd, const std::vector<std::string>& args, int in_fd, int out_fd,
                  rlim_t fsize = RLIM_INFINITY) {
        int err[2];
        if (pipe2(err, O_CLOEXEC) != 0) return;
        m_pid = fork();
        if (m_pid == 0) {
            // A negative in_fd closes standard input, which is how a run with no input is tested.
            if (in_fd >= 0) {
                dup2(in_fd, 0);
            } else {
                close(0);
            }
            dup2(out_fd, 1);
            dup2(err[1], 2);
            // RLIMIT_FSIZE is set only in the child, so writes past the limit fail there and not
            // in the test.
            if (fsize != RLIM_INFINITY) {
                const rlimit limit{fsize, fsize};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            setenv("PPD", ppd.c_str(), 1);
            setenv("LD_LIBRARY_PATH", STANDIN_DIR, 1);
            std::vector<char*> argv;
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(FILTER_PATH, argv.data());
            // _exit with 127 marks an exec failure without running the test process's exit
            // handlers in the child.
            _exit(127);
        }
        // The parent closes its write end, so a read sees end of file once the filter and its
        // children close standard error.
        close(err[1]);
        m_err = err[0];
    }
    ~FilterProcess() {
        // The destructor waits for a child that was started but not yet waited for, so no child is
        // left unreaped.
        if (m_pid > 0) wait_status();
        if (m_err >= 0) close(m_err);
    }
    // Reads standard error until the text appears (true) or the filter closes it (false).
    bool read_until(const std::string& text) {
        char chunk[4096];
        // Text builds up in m_text across calls, so a later call also finds text that an earlier
        // call already read.
        while (m_text.find(text) == std::string::npos) {
            const ssize_t n = read(m_err, chunk, sizeof(chunk));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            m_text.append(chunk, static_cast<size_t>(n));
        }
        return true;
    }
    void signal(int sig) { kill(m_pid, sig); }
    // Exit status (128 + signal when killed), after reading the rest of standard error.
    int wait_status() {
        // A NUL byte never appears in the filter's messages, so this reads standard error to end
        // of file before waiting.
        read_until(std::string(1, '\0'));
        int status = 0;
        // waitpid is retried on EINTR.
        while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        // A death by signal maps to 128 plus the signal; for example, SIGPIPE (13) gives 141. This
        // is how the cases tell a signal apart from exit status 1.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const std::string& err() const { return m_text; }

private:
    pid_t m_pid = -1;
    int m_err = -1;
    std::string m_text;
};

// Every way the output can fail ends the job with a word to CUPS and status 1, never by a signal;
// a cancel (SIGTERM) ends the page and the job with their records, then the filter exits.
TEST_F(FilterJob, WriteFailuresAndCancelEndTheJob) {
    ASSERT_TRUE(ok);
    const std::string raster = s_dir->file("grey.ras");
    Bytes input;
    ASSERT_TRUE(vpltest::read_file(raster, input));
    enum Way { closed_pipe, file_size_limit, sigterm };
    struct Case {
        const char* name;
        Way way;
        vpltest::PpdSpec ppd_model;
        int status;
        const char* message;
    } cases[] = {
        {"closed pipe", closed_pipe, ppd_model(0, false, ""), 1, "ERROR: 'fwrite()' failure"},
        {"file-size limit", file_size_limit, ppd_model(0, false, ""), 1, "ERROR: 'fwrite()' failure"},
        {"file-size limit, JBIG", file_size_limit, ppd_model(0x80 | 0x20 | 4, false, "*VPLCompression: \"JBIG\"\n"), 1,
         "ERROR: 'fwrite()' failure"},
        {"SIGTERM inside a page", sigterm, ppd_model(0, false, ""), 0, "INFO: Job canceled"},
        {"SIGTERM inside a JBIG page", sigterm, ppd_model(0x80 | 0x20 | 4, false, "*VPLCompression: \"JBIG\"\n"), 0,
         "INFO: Job canceled"},
        {"SIGTERM inside a JBIG band page", sigterm, ppd_model(0x20 | 0x10 | 6, false, "*VPLCompression: \"JBIG\"\n"), 0,
         "INFO: Job canceled"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vpltest::TempDir dir;
        const std::string ppd = write_ppd(dir, c.ppd_model), out = dir.file("job.vpl");
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(out_fd, 0);
        int status = -1;
        std::string err;
        if (c.way == sigterm) {
            // The raster arrives through a pipe: its header and two bands' worth of lines, then
            // nothing; the filter is inside the page, waiting for lines, when CUPS cancels.
            int in[2];
            ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
            // With no file argument, the filter reads its raster from the pipe.
            FilterProcess f(ppd, {"rastertovpl-merinta", "1", "user", "title", "1", ""}, in[0], out_fd);
            // The parent closes its read end, so the child holds the only reader.
            close(in[0]);
            const auto pages = raster_pages(raster);
            ASSERT_FALSE(pages.empty());
            // The part is the 4-byte sync word, the first page header and 200 lines, and it must
            // be shorter than the whole raster.
            const size_t part = 4 + sizeof(cups_page_header2_t) + size_t{pages[0].bpl} * 200;
            ASSERT_LT(part, input.size());
            ASSERT_EQ(write(in[1], input.data(), part), static_cast<ssize_t>(part));
            // The job-media-progress line shows the filter is inside the page. SIGTERM is sent
            // only after it appears.
            ASSERT_TRUE(f.read_until("ATTR: job-media-progress=")) << f.err();
            f.signal(SIGTERM);
            status = f.wait_status();
            err = f.err();
            // The write end stays open until the filter has exited, so the filter never sees end
            // of input before the signal.
            close(in[1]);
        } else if (c.way == closed_pipe) {
            int pipe_fds[2];
            ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
            // The read end is closed before the filter starts, so every write to its output fails.
            close(pipe_fds[0]);
            FilterProcess f(ppd, {"rastertovpl-merinta", "1", "user", "title", "1", "", raster}, -1, pipe_fds[1]);
            // The parent drops its write end, so the child's descriptor is the only one left.
            close(pipe_fds[1]);
            status = f.wait_status();
            err = f.err();
        } else {
            // A 4096-byte file-size limit makes writes past that size fail.
            FilterProcess f(ppd, {"rastertovpl-merinta", "1", "user", "title", "1", "", raster}, -1, out_fd, 4096);
            status = f.wait_status();
            err = f.err();
        }
        close(out_fd);
        EXPECT_EQ(status, c.status) << err;
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        if (c.way == sigterm) {
            // The printer gets whole records: the page with its trailer, then the job's.
            Bytes job_bytes;
            vpltest::read_file(out, job_bytes);
            vpltest::VplJob job;
            std::string why;
            ASSERT_TRUE(vpltest::read_vpl_job(job_bytes, true, job, &why)) << why;
            EXPECT_EQ(job.pages.size(), 1u);
        } else {
            // find equals rfind only when the message appears at most once; the check above
            // already requires it to be present.
            EXPECT_EQ(err.find("ERROR: 'fwrite()' failure"), err.rfind("ERROR: 'fwrite()' failure")) << "said once";
        }
    }
}

// Input that cannot be read is an error; a raster stream without a page is nothing to print.
TEST_F(FilterJob, UnreadableInputIsNoEmptyJob) {
    ASSERT_TRUE(ok);
    vpltest::TempDir dir;
    const std::string ppd = write_ppd(dir, ppd_model(0, false, ""));
    const std::string err = dir.file("err"), out = dir.file("out");
    // The options argument is an empty string. The input is appended per case.
    const std::string filter = "PPD='" + ppd + "' LD_LIBRARY_PATH='" STANDIN_DIR "' '" FILTER_PATH "' 1 u t 1 ''";
    struct Case {
        const char* name;
        std::string command;
        int status;
        const char* message;
    } cases[] = {
        {"a directory as the input file", filter + " '" + dir.path() + "'", 1, "ERROR: Unable to read the input"},
        {"standard input closed", filter + " <&-", 1, "ERROR: Unable to read the input"},
        {"empty standard input", filter + " < /dev/null", 0, "WARNING: Nothing to print"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(vpltest::run(c.command + " > '" + out + "' 2> '" + err + "'"), c.status);
        EXPECT_NE(slurp(err).find(c.message), std::string::npos) << slurp(err);
        Bytes written;
        vpltest::read_file(out, written);
        // Even the empty-input case, which succeeds, must write no bytes.
        EXPECT_TRUE(written.empty());
    }
}

// PPD and raster values beyond what the records and the arithmetic hold.
TEST_F(FilterJob, ValuesBeyondTheirFields) {
    ASSERT_TRUE(ok);
    vpltest::TempDir dir;
    // A device resolution beyond any printer's is refused before it is multiplied.
    vpltest::PpdSpec huge = ppd_model(0, false, "", "600x600dpi_Normal");
    huge.resolutions = {{"600x600dpi_Normal", 600, 600}};
    std::string text = vpltest::ppd_text(huge);
    const std::string from = "/HWResolution[600 600]";
    // The first HWResolution value is replaced in the PPD text, so only the width resolution
    // grows.
    text.replace(text.find(from), from.size(), "/HWResolution[9000000000000000000 600]");
    vpltest::write_file(dir.file("huge.ppd"), text.data(), text.size());
    FilterRun r = run_filter(dir, dir.file("huge.ppd"), s_dir->file("grey.ras"), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("ERROR: Device resolution 9000000000000000000 x 600 dpi"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    // Copies beyond the 16-bit field print as many as it holds, not the rest of a division.
    r = run_changed_raster(dir, s_dir->file("grey.ras"), [](Bytes& b) {
        cups_page_header2_t h;
        // The header is copied out, changed and copied back through memcpy. It starts 4 bytes in,
        // after the sync word.
        memcpy(&h, b.data() + 4, sizeof(h));
        h.NumCopies = 70000;
        memcpy(b.data() + 4, &h, sizeof(h));
    });
    ASSERT_EQ(r.status, 0) << r.err;
    vpltest::VplJob job;
    std::string why;
    ASSERT_TRUE(vpltest::read_vpl_job(r.out, true, job, &why)) << why;
    ASSERT_EQ(job.pages.size(), 1u);
    // 70000 is above the 16-bit maximum. The field must hold 0xFFFF (65535), not 70000 mod 65536,
    // which is 4464.
    EXPECT_EQ(job.pages[0].copies, 0xFFFF);
}

// Apple raster (UNIRAST), as Ghostscript's urf device makes it, prints every page as read.
TEST_F(FilterJob, AppleRasterPrintsEveryPage) {
    // The quotes close and reopen the quoting inside make_raster's command, so Ghostscript gets
    // two document arguments and makes a two-page raster.
    const std::string two_pages = vpltest::data_dir() + "/text.ps' '" + vpltest::data_dir() + "/photo.ps";
    for (bool color : {false, true}) {
        SCOPED_TRACE(color ? "sRGB" : "sGray");
        vpltest::TempDir dir;
        const std::string raster = dir.file("pages.urf");
        ASSERT_TRUE(make_raster(two_pages, raster, color, 150, "a4", "urf"));
        const auto pages = raster_pages(raster);
        ASSERT_EQ(pages.size(), 2u);
        const vpltest::PpdSpec printer =
            color ? ppd_model(0x80 | 4, true, "*VPLCompression: \"JBIG\"\n") : ppd_model(0, false, "");
        const FilterRun r = run_filter(dir, write_ppd(dir, printer), raster, "");
        ASSERT_EQ(r.status, 0) << r.err;
        vpltest::VplJob job;
        std::string why;
        ASSERT_TRUE(vpltest::read_vpl_job(r.out, !color, job, &why)) << why;
        ASSERT_EQ(job.pages.size(), 2u);
        for (size_t i = 0; i < 2; ++i)
            expect_planes(job.pages[i], pages[i], !color,
                          job.pages[i].width_bytes * 8 / static_cast<uint32_t>(job.pages[i].bpp));
    }
}

// A page larger than any paper of the printer is refused like any other bad header, before its
// lines are read: a few kilobytes that declare a million lines of megabytes cost no more than their
// header, whatever the pixel format. Pages up to the largest paper, either way round, still print.
// The CPU limit only ends a filter that renders such a page.
TEST_F(FilterJob, PagesBeyondThePaperAreRefused) {
    struct Case {
        const char* name;
        uint32_t width, height, bits_per_pixel, dpi;
        bool prints;
    } cases[] = {
        {"A4 landscape", 3508, 2480, 8, 300, true},
        {"Letter width, A4 length", 2550, 3508, 24, 300, true},
        {"40 inches long", 600, 24000, 24, 600, false},
        {"15 inches square", 9000, 9000, 8, 600, false},
        {"small at its resolution, beyond the paper's pixels at 1200 dpi", 15000, 100, 8, 9600, false},
        {"no resolution, no size", 600, 600, 8, 0, false},
        {"1 M lines of 31 MB, 240 bits per pixel", 1u << 20, 1u << 20, 240, 600, false},
        {"1 M lines of 3 MB, 8-bit RGB", 1u << 20, 1u << 20, 24, 600, false},
    };
    vpltest::TempDir dir;
    const std::string ppd = write_ppd(dir, ppd_model(0, false, "")), raster = dir.file("page.ras");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes page = vpltest::blank_raster_page(c.width, c.height, c.bits_per_pixel, c.dpi);
        ASSERT_TRUE(vpltest::write_file(raster, page.data(), page.size()));
        // "ulimit -t 60" caps the filter at 60 seconds of CPU time, so a page that would be
        // rendered in full ends instead of running on.
        const FilterRun r = run_filter(dir, ppd, raster, "", "", STANDIN_DIR, "ulimit -t 60; ");
        // Only the first 1000 characters of standard error go into failure messages.
        const std::string err = r.err.substr(0, 1000);
        // A refused page still gives exit status 0. The job must stay readable with zero pages,
        // and the refusal shows as "ERROR: Page header refused".
        EXPECT_EQ(r.status, 0) << err;
        vpltest::VplJob job;
        std::string why;
        EXPECT_TRUE(vpltest::read_vpl_job(r.out, true, job, &why)) << why;
        EXPECT_EQ(job.pages.size(), c.prints ? 1u : 0u);
        EXPECT_EQ(r.err.find("ERROR: Page header refused") != std::string::npos, !c.prints) << err;
    }
}

// ---- through CUPS ----

// A private CUPS server folder: our filter (through a wrapper that gives it the stand-in
// library) beside links to the system's filters, root-owned and not writable by others.
class CupsChain {
public:
    CupsChain() {
        const std::string bin = m_dir.file("serverbin"), filters = bin + "/filter";
        // Every system filter is linked into the private filter folder, so cupsfilter can find the
        // whole chain there.
        vpltest::run("mkdir -p '" + filters + "' && for f in /usr/lib/cups/filter/*; do ln -s \"$f\" '" + filters +
                     "/'; done");
        const std::string wrapper = filters + "/rastertovpl-merinta";
        // The wrapper sets LD_LIBRARY_PATH to STANDIN_DIR and replaces itself with the filter,
        // passing every argument through.
        const std::string text = "#!/bin/sh\nLD_LIBRARY_PATH='" STANDIN_DIR "' exec '" FILTER_PATH "' \"$@\"\n";
        vpltest::write_file(wrapper, text.data(), text.size());
        chmod(wrapper.c_str(), 0755);
        chmod(bin.c_str(), 0755);
        chmod(filters.c_str(), 0755);
        chmod(m_dir.path().c_str(), 0755);
        // cups-files.conf points ServerBin at the private folder and TempDir at the temp folder,
        // and keeps the system DataDir.
        const std::string conf = "ServerBin " + bin + "\nDataDir /usr/share/cups\nTempDir " + m_dir.path() + "\n";
        vpltest::write_file(m_dir.file("cups-files.conf"), conf.data(), conf.size());
    }
    FilterRun print(const std::string& ppd, const std::string& document, const std::string& options) {
        FilterRun r;
        const std::string out = m_dir.file("job.vpl"), err = m_dir.file("cupsfilter.err");
        // The options are added without quotes, so one string can hold several flags, such as "-o
        // PageSize=Letter -n 2".
        r.status = vpltest::run("cupsfilter -c '" + m_dir.file("cups-files.conf") + "' -p '" + ppd +
                                "' -m printer/vmfp -e " + options + " '" + document + "' > '" + out + "' 2> '" + err + "'");
        vpltest::read_file(out, r.out);
        r.err = slurp(err);
        return r;
    }
    const vpltest::TempDir& dir() const { return m_dir; }

private:
    vpltest::TempDir m_dir;
};

TEST(CupsFilter, PrintsTestPagesThroughTheChain) {
    // Without root, the test is skipped rather than failed.
    if (geteuid() != 0) GTEST_SKIP() << "CUPS runs only root-owned filters from a private server folder";
    CupsChain cups;
    struct Case {
        const char* name;
        std::string document;
        vpltest::PpdSpec ppd_model;
        std::string options;
        bool color;
        size_t pages;
        int copies;
    } cases[] = {
        {"PDF test page, grey, A4", "/usr/share/cups/data/default-testpage.pdf", ppd_model(0, false, ""), "", false, 1, 1},
        {"PostScript text, Letter, 2 copies", vpltest::data_dir() + "/text.ps", ppd_model(0x80 | 0x20 | 4, false, "*VPLCompression: \"JBIG\"\n"),
         "-o PageSize=Letter -n 2", false, 1, 2},
        {"colour photo and text, duplex", vpltest::data_dir() + "/photo.ps", ppd_model(6, true, "*VPLCompression: \"JBIG\"\n"),
         "-o Duplex=DuplexNoTumble", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vpltest::TempDir dir;
        // The PPD's folder is made readable by others, so the CUPS processes can read the PPD.
        chmod(dir.path().c_str(), 0755);
        const std::string ppd = write_ppd(dir, c.ppd_model);
        const FilterRun r = cups.print(ppd, c.document, c.options);
        ASSERT_EQ(r.status, 0) << r.err;
        vpltest::VplJob job;
        std::string why;
        ASSERT_TRUE(vpltest::read_vpl_job(r.out, !c.color, job, &why)) << why << "\n" << r.err;
        ASSERT_GE(job.pages.size(), c.pages);
        EXPECT_EQ(job.pages[0].copies, c.copies);
        bool toner = false;
        // Some byte other than 0xFF must appear in some plane of some page; otherwise the job is
        // taken as having printed nothing.
        for (const vpltest::VplPage& p : job.pages)
            for (const Bytes& plane : p.planes)
                for (uint8_t b : plane) toner |= b != 0xFF;
        EXPECT_TRUE(toner) << "nothing printed";
    }
}

}  // namespace
