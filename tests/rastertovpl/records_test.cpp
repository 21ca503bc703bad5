// Printer job records, the PJL header from the PPD, and the PPD readings, as byte-exact tables over
// PPD files written for the tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "TestPages.h"
#include "TestPpd.h"
#include "vf/rastertovpl/job_context.h"
#include "vf/rastertovpl/page_context.h"
#include "vf/rastertovpl/vplcommon.h"

namespace {

using vpltest::Bytes;

// Collects what a writer puts on a stream.
class Capture {
public:
    // open_memstream grows m_data and keeps m_size as the writer puts bytes on the stream; both
    // are only current after a flush or close.
    Capture() : m_stream(open_memstream(&m_data, &m_size)) {}
    // The stream is closed before its buffer is freed, since closing may still write to m_data;
    // free on a null m_data does nothing.
    ~Capture() {
        if (m_stream != nullptr) fclose(m_stream);
        free(m_data);
    }
    FILE* stream() { return m_stream; }
    // Flushes first so that m_data and m_size cover every byte written so far; without it the copy
    // could miss buffered output.
    Bytes bytes() {
        fflush(m_stream);
        return Bytes(m_data, m_data + m_size);
    }
    std::string text() {
        const Bytes b = bytes();
        return std::string(b.begin(), b.end());
    }

private:
    // Owned by the stream until it is closed.
    char* m_data = nullptr;
    size_t m_size = 0;
    FILE* m_stream;
};

// A PPD written for one test, opened and marked with its defaults and the given options.
class Ppd {
public:
    // The model is written as a PPD, opened, marked with its defaults and then with the options,
    // so that a given option overrides the default choice; if the PPD fails to open, get() returns
    // null and the options are not marked.
    explicit Ppd(const vpltest::PpdSpec& ppd_model, const char* options = "") {
        m_path = m_dir.file("test.ppd");
        const std::string text = vpltest::ppd_text(ppd_model);
        vpltest::write_file(m_path, text.data(), text.size());
        m_ppd = ppdOpenFile(m_path.c_str());
        if (m_ppd == nullptr) return;
        ppdMarkDefaults(m_ppd);
        cups_option_t* opts = nullptr;
        // Options come as space-separated name=value pairs, such as "PageSize=Letter
        // InputSlot=Manual".
        const int n = cupsParseOptions(options, 0, &opts);
        cupsMarkOptions(m_ppd, n, opts);
        cupsFreeOptions(n, opts);
    }
    ~Ppd() {
        if (m_ppd != nullptr) ppdClose(m_ppd);
    }
    // Marks one option with a value as the job gives it, unparsed.
    void mark(const char* name, const char* value) {
        cups_option_t* opts = nullptr;
        const int n = cupsAddOption(name, value, 0, &opts);
        cupsMarkOptions(m_ppd, n, opts);
        cupsFreeOptions(n, opts);
    }
    ppd_file_t* get() const { return m_ppd; }
    const std::string& path() const { return m_path; }

private:
    // Declared first so the directory holding the PPD outlives the path and the open file.
    vpltest::TempDir m_dir;
    std::string m_path;
    ppd_file_t* m_ppd = nullptr;
};

// Turns spaced hex into bytes two digits at a time, skipping spaces: "0A 00000007" gives 0A 00 00
// 00 07.
Bytes hex(const char* text) {
    Bytes out;
    for (const char* p = text; *p != '\0';) {
        if (*p == ' ') {
            ++p;
            continue;
        }
        out.push_back(static_cast<uint8_t>(strtol(std::string(p, 2).c_str(), nullptr, 16)));
        p += 2;
    }
    return out;
}

// Each record is compared byte for byte; the checksums in the tables are byte sums, e.g. 01+02+03
// = 6 for the first bitmap.
TEST(Records, BandBitmapAndTrailers) {
    struct Case {
        const char* name;
        void (*write)(FILE*);
        const char* bytes;
    } cases[] = {
        {"bitmap, plane 0, none", [](FILE* f) { WriteBitmapData(f, 0, 10, hex("010203").data(), 3); },
         "0A 00000007 010203 00000006"},
        {"bitmap, plane 3", [](FILE* f) { WriteBitmapData(f, 3, 13, hex("FF").data(), 1); }, "03 0D 00000005 FF 000000FF"},
        {"bitmap, empty payload", [](FILE* f) { WriteBitmapData(f, 0, 14, nullptr, 0); }, "0E 00000004 00000000"},
        {"band header", [](FILE* f) { WriteBandHeader(f, 0, 4960, 128); }, "0C 00 1360 0080"},
        {"band number wraps", [](FILE* f) { WriteBandHeader(f, 257, 64, 64); }, "0C 01 0040 0040"},
        {"page trailer", [](FILE* f) { WriteVPLPageTrailer(f, 3); }, "01 0003"},
        {"file trailer", [](FILE* f) { WriteVPLFileTrailer(f); }, "09 1B252D313233343558"},
        {"coverage", [](FILE* f) {
             // The four bytes follow the fixed 14101604 prefix unchanged, 100 showing as 64.
             const uint8_t pc[4] = {7, 0, 100, 3};
             WriteCoverageRecord(f, pc);
         },
         "14101604 07006403"},
    };
    // Each case gets its own capture so no bytes carry over between records.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Capture cap;
        c.write(cap.stream());
        EXPECT_EQ(cap.bytes(), hex(c.bytes));
    }
    // Four bytes of 0xFF sum to 4 × 255 = 1020 = 0x3FC.
    EXPECT_EQ(checksum_bytes(hex("FFFFFFFF").data(), 4), 0x3FCu);
    EXPECT_EQ(checksum_bytes(nullptr, 0), 0u);
}

TEST(Records, PageHeaderOfAnA4SimplexPage) {
    Ppd ppd(vpltest::PpdSpec{});
    ASSERT_NE(ppd.get(), nullptr);
    Capture cap;
    job_context job;
    // Initialised first so the fields set below override its defaults.
    job_context_init(&job);
    job.ppd = ppd.get();
    job.out = cap.stream();
    job.vpl_version = 3;
    // Value-initialised, so every field not set here is zero.
    page_context page{};
    page.job = &job;
    page.band_o.dpi[0] = 1200;
    page.band_o.dpi[1] = 600;
    page.band_o.bitsperpixel = 1;
    // 595 × 300 / 72 = 2479 in integer arithmetic, written as 09AF in the header.
    page.media_width = 595 * 300 / 72;
    // 300 × 842 / 72 = 3508.3, truncated to 3508, written as 0DB4.
    page.media_height = static_cast<int>(300.0f * 842 / 72);
    page.page_count = 1;
    WriteVPLPageHeader(&page, 1);
    EXPECT_EQ(cap.bytes(), hex("00 06 0001 02 09AF 0DB4 01 00 01 00 00 03 01 0C"));
}

// Hex pairs in angle brackets become bytes, as the table shows: a lone digit is dropped ("a<4>b"
// gives "ab"), a character that is not hex ends the output ("a<4AZb" gives "aJ"), and a missing
// closing bracket keeps the pairs read so far.
TEST(Records, AttributeValueEscapes) {
    struct Case {
        const char* value;
        const char* written;
    } cases[] = {
        {"@PJL SET X=<41>B", "@PJL SET X=AB"},
        {"<4A>", "J"},
        {"<4a4B>!", "JK!"},
        {"a<4>b", "ab"},
        {"a<4AZb", "aJ"},
        {"a<4A", "aJ"},
        {"a<>b", "ab"},
    };
    for (const Case& c : cases) {
        Capture cap;
        output_attr_value(cap.stream(), c.value);
        EXPECT_EQ(cap.text(), c.written) << c.value;
    }
}

// The local date as YYYYMMDD, nine bytes with its terminator, matching the SERVICEDATE line the
// header writes.
std::string today() {
    char date[16];
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    strftime(date, sizeof(date), "%Y%m%d", &local);
    return date;
}

TEST(Records, PjlHeaderFromThePpd) {
    vpltest::PpdSpec ppd_model;
    // Selects the vel600x600dpi_NormalCommand entry, whose two PJL lines appear in the expected
    // output.
    ppd_model.default_resolution = "600x600dpi_Normal";
    ppd_model.extra =
        "*JCLBegin: \"<1B>%-12345X@PJL JOB<0A>\"\n"
        "*JCLOpenUI *JCLPasscode/Passcode: PickOne\n*OrderDependency: 10 JCLSetup *JCLPasscode\n"
        "*DefaultJCLPasscode: None\n*JCLPasscode None/None: \"\"\n"
        "*JCLCloseUI: *JCLPasscode\n"
        "*CustomJCLPasscode True/Custom: \"@PJL SET HOLDKEY=<22>\\1<22><0D0A>\"\n"
        "*ParamCustomJCLPasscode Code/Code: 1 passcode 0 16\n"
        "*JCLOpenUI *JCLEconomode/Toner Save: PickOne\n*OrderDependency: 11 JCLSetup *JCLEconomode\n"
        "*DefaultJCLEconomode: On\n*JCLEconomode On/On: \"@PJL SET ECONOMODE=ON<0D0A>\"\n"
        "*JCLEconomode Off/Off: \"SET NOTPJL\"\n*JCLCloseUI: *JCLEconomode\n"
        "*velPJLDuplex DuplexNoTumble: \"@PJL SET DUPLEX=ON<0D0A>@PJL SET BINDING=LONGEDGE<0D0A>\"\n"
        "*velPJLDuplex None: \"@PJL SET DUPLEX=OFF<0D0A>\"\n"
        "*velPJLDuplex None: \"NOT PJL\"\n"
        "*vel600x600dpi_NormalCommand: \"@PJL SET RESOLUTION=600<0D0A>@PJL SET BITSPERPIXEL=1<0D0A>\"\n";
    // The passcode comes from the job: a quote or a line break must not end the PJL value.
    Ppd ppd(ppd_model);
    ASSERT_NE(ppd.get(), nullptr);
    // The job's passcode carries a quote and CR LF; the expected HOLDKEY value shows them
    // stripped, "12\"34\r\n@PJL_X" becoming "1234@PJL_X".
    ppd.mark("JCLPasscode", "Custom.12\"34\r\n@PJL_X");
    Capture cap;
    outputFileHeader(cap.stream(), ppd.get());
    // Only the first velPJLDuplex None entry is written, the later "NOT PJL" one is not, and the
    // SERVICEDATE line ends with a bare LF unlike the others.
    const std::string expected = std::string("\x1b%-12345X") +
                                 "@PJL SET HOLDKEY=\"1234@PJL_X\"\r\n"
                                 "@PJL SET ECONOMODE=ON\r\n"
                                 "@PJL SET DUPLEX=OFF\r\n"
                                 "@PJL SET RESOLUTION=600\r\n@PJL SET BITSPERPIXEL=1\r\n"
                                 "@PJL DEFAULT SERVICEDATE=" +
                                 today() + "\n@PJL ENTER LANGUAGE = VPDL\r\n";
    EXPECT_EQ(cap.text(), expected);
}

// For each resolution choice the table gives the resulting dpi, scale numerators and denominators,
// bits per pixel and id; a null id is not checked.
TEST(Records, ResolutionsAndHalftone) {
    struct Case {
        const char* option;
        vpltest::PpdResolution choice;
        uint32_t h, v, hs, hd, vs, vd, bpp;
        const char* id;
    } cases[] = {
        {"Resolution", {"600x600dpi_Normal", 600, 600}, 600, 600, 2, 1, 1, 1, 1, "12x6x1"},
        {"Quality", {"600x600dpi_Draft", 600, 600}, 600, 600, 1, 1, 1, 1, 1, "6x6x1"},
        {"Quality", {"1200x1200dpi_Best", 600, 600}, 600, 600, 2, 1, 2, 1, 1, "12x12x1"},
        {"Resolution", {"1200x600dpi", 600, 600}, 600, 600, 2, 1, 1, 1, 1, "12x6x1"},
        {"Resolution", {"300x300dpi", 600, 600}, 600, 600, 1, 2, 1, 2, 1, "3x3x1"},
        {"Resolution", {"600x600dpi_2bit", 600, 600}, 600, 600, 1, 1, 1, 1, 2, "6x6x2"},
        {"Resolution", {"600x600dpi_4bit_pseudo", 600, 600}, 600, 600, 1, 1, 1, 1, 4, "6x6x4L"},
        {"Resolution", {"600x600x2", 600, 600}, 600, 600, 1, 1, 1, 1, 2, "6x6x1"},
        {"Resolution", {"1200x1200dpi", 1200, 1200}, 1200, 1200, 1, 1, 1, 1, 1, "12x12x1"},
        {"Resolution", {"700x700dpi", 600, 600}, 600, 600, 1, 1, 1, 1, 1, "6x6x1"},
        {"Resolution", {"600x600dpi_Draft", 0, 0}, 600, 600, 1, 1, 1, 1, 1, nullptr},
        {"Resolution", {"600x600dpi", 50, 600}, 600, 600, 12, 1, 1, 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice.name);
        vpltest::PpdSpec ppd_model;
        ppd_model.option = c.option;
        ppd_model.resolutions = {c.choice};
        ppd_model.default_resolution = c.choice.name;
        Ppd ppd(ppd_model);
        ASSERT_NE(ppd.get(), nullptr);
        job_context job;
        job_context_init(&job);
        job.ppd = ppd.get();
        // Prefilled so that a case can tell whether GetResolutions wrote the id at all.
        char id[16] = "untouched";
        GetResolutions(&job, id, sizeof(id));
        GetHalftoneInfo(&job);
        EXPECT_EQ(job.H_resolution, c.h);
        EXPECT_EQ(job.V_resolution, c.v);
        EXPECT_EQ(job.H_scale, c.hs);
        EXPECT_EQ(job.H_scale_denom, c.hd);
        EXPECT_EQ(job.V_scale, c.vs);
        EXPECT_EQ(job.V_scale_denom, c.vd);
        EXPECT_EQ(job.bitperpixel, c.bpp);
        if (c.id != nullptr) {
            EXPECT_STREQ(id, c.id);
        }
    }
    // No Quality or Resolution option: 600 dpi, scale 1, the id untouched.
    vpltest::PpdSpec ppd_model;
    ppd_model.option = "OtherThing";
    Ppd ppd(ppd_model);
    job_context job;
    job_context_init(&job);
    job.ppd = ppd.get();
    char id[16] = "untouched";
    GetResolutions(&job, id, sizeof(id));
    EXPECT_EQ(job.H_resolution, 600u);
    EXPECT_STREQ(id, "untouched");
}

// Media sizes are pixels at 300 dpi: A4 is 2480 × 3507, Letter 8.5 × 300 by 11 × 300; Env10 gives
// paper 0 and Letter's size.
TEST(Records, PaperSlotAndDuplex) {
    struct Case {
        const char* options;
        int paper, slot;
        media_size media;
    } cases[] = {
        {"PageSize=A4", 2, 1, {2480, 3507, 50}},
        {"PageSize=Letter InputSlot=Manual", 0, 2, {2550, 3300, 50}},
        {"PageSize=Env10 InputSlot=Lower", 0, 5, {2550, 3300, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        Ppd ppd(vpltest::PpdSpec{}, c.options);
        EXPECT_EQ(getPageFormat(ppd.get()), c.paper);
        EXPECT_EQ(getInputSlot(ppd.get()), c.slot);
        const media_size m = getMediaSize(ppd.get());
        EXPECT_EQ(m.width, c.media.width);
        EXPECT_EQ(m.height, c.media.height);
    }
    struct Duplex {
        const char* options;
        int page;
        unsigned binding, side;
    } duplex[] = {
        {"", 1, 1, 0},
        {"Duplex=DuplexNoTumble", 3, 1, 1},
        {"Duplex=DuplexNoTumble", 4, 1, 0},
        {"Duplex=DuplexTumble", 3, 0, 1},
    };
    for (const Duplex& d : duplex) {
        SCOPED_TRACE(d.options);
        Ppd ppd(vpltest::PpdSpec{}, d.options);
        // Set to 9 so a value getDuplexConfig leaves unwritten shows as a failure.
        unsigned binding = 9, side = 9;
        getDuplexConfig(&binding, &side, ppd.get(), d.page);
        EXPECT_EQ(binding, d.binding);
        EXPECT_EQ(side, d.side);
    }
}

// scan_ppd_text reads the PPD file's text and sets the globals fbxor and linux_gdi_band, so both
// are reset before each case.
TEST(JobContext, RawScanOfThePpd) {
    struct Case {
        const char* extra;
        int fbxor;
        uint32_t band;
    } cases[] = {
        {"", 0, 4960},
        {"*DefaultLinuxGDIBand: Band2\n*LinuxGDIBand Band1: \"4800\"\n*LinuxGDIBand Band2: \"5100\"\n", 0, 5100},
        {"*LinuxGDIBand Band2: \"5100\"\n", 0, 4960},
        {"*DefaultCompression: FBXOR\n", 1, 4960},
        {"*DefaultCompression: Adaptive\n", 0, 4960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extra);
        vpltest::PpdSpec ppd_model;
        ppd_model.extra = c.extra;
        Ppd ppd(ppd_model);
        // Preset to 7 for the Adaptive case only, so that case proves the scan writes 0 rather
        // than leaving the old value.
        fbxor = 7;
        linux_gdi_band = 4960;
        if (c.fbxor == 0 && strstr(c.extra, "Adaptive") == nullptr) fbxor = 0;
        scan_ppd_text(ppd.path().c_str(), ppd.get());
        EXPECT_EQ(fbxor, c.fbxor);
        EXPECT_EQ(linux_gdi_band, c.band);
    }
    fbxor = 0;
    linux_gdi_band = 4960;
    // An unreadable path leaves the band at its preset 4960.
    scan_ppd_text("/nonexistent/file.ppd", nullptr);
    EXPECT_EQ(linux_gdi_band, 4960u);
}

// skip_token moves past one token and the whitespace after it, so "*Key:\t value rest" becomes
// "value rest" and further calls stop at the end of the string.
TEST(JobContext, SkipTokenAndPpdFromTheEnvironment) {
    const char* text = "*Key:\t value rest";
    const char* p = text;
    skip_token(p);
    EXPECT_STREQ(p, "value rest");
    skip_token(p);
    skip_token(p);
    EXPECT_STREQ(p, "");

    // An unset, empty or missing PPD path each yields null.
    unsetenv("PPD");
    EXPECT_EQ(ppd_file_open(), nullptr);
    setenv("PPD", "", 1);
    EXPECT_EQ(ppd_file_open(), nullptr);
    setenv("PPD", "/nonexistent.ppd", 1);
    EXPECT_EQ(ppd_file_open(), nullptr);
    vpltest::PpdSpec ppd_model;
    ppd_model.extra = "*DefaultCompression: FBXOR\n";
    Ppd ppd(ppd_model);
    setenv("PPD", ppd.path().c_str(), 1);
    fbxor = 0;
    // Opening by PPD scans the text as well, setting fbxor from DefaultCompression, and leaves
    // PageSize marked with its default A4.
    ppd_file_t* opened = ppd_file_open();
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(fbxor, 1);
    EXPECT_STREQ(find_marked_choice(opened, "PageSize"), "A4");
    EXPECT_EQ(find_marked_choice(opened, "NoSuchOption"), nullptr);
    ppdClose(opened);
    // The environment and the global are restored so later tests see no trace of this one.
    unsetenv("PPD");
    fbxor = 0;
}

}  // namespace
