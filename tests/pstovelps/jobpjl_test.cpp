/*
 * Tests the writer of a job's PJL block. Each fixture writes a PPD built from fragments, marks its
 * defaults and then the job's options with libcups, and captures the block from an in-memory
 * stream together with stderr. It checks and strips the leading service date line, then compares
 * the rest against exact CR LF lines. Table cases cover hold modes, entry order, PPD codes,
 * per-page colour, accounting, scrambled PINs and names. Stand-alone tests cover the helpers that
 * sanitise values, build print times and expand hexadecimal groups.
 */
#include "vf/pstovelps/JobPJL.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "PsTest.h"
#include "vf/pstovelps/Keys.h"

using namespace pstovelps;

namespace {

// Lines joined with CR LF, as the job PJL block writes them.
std::string L(const std::vector<std::string>& lines) {
    std::string text;
    // Every line gets CR LF, the last one too, so an empty list yields the empty string that the
    // tables use for "no lines".
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

// Three PPD option groups: the retention choices plus the StoreCheck and StorePublic switches,
// each defaulting to Normal or Off. The second table test reuses only the part from StoreCheck on.
const std::string kHoldOptions =
    "*OpenUI *JobRetention/Retention: PickOne\n*DefaultJobRetention: Normal\n"
    "*JobRetention Normal/Normal: \"\"\n*JobRetention Proof/Proof: \"\"\n"
    "*JobRetention Confidential/Confidential: \"\"\n*JobRetention Store/Store: \"\"\n"
    "*JobRetention Spool/Spool: \"\"\n*JobRetention Delay/Delay: \"\"\n*CloseUI: *JobRetention\n"
    "*OpenUI *StoreCheck/Store: PickOne\n*DefaultStoreCheck: Off\n*StoreCheck Off/Off: \"\"\n"
    "*StoreCheck On/On: \"\"\n*CloseUI: *StoreCheck\n"
    "*OpenUI *StorePublic/Public: PickOne\n*DefaultStorePublic: Off\n*StorePublic Off/Off: \"\"\n"
    "*StorePublic On/On: \"\"\n*CloseUI: *StorePublic\n";

// The alternative hold option read through the JobSetting2 entry. It adds a StoreNPrint choice
// that the retention group lacks.
const std::string kSettingOptions =
    "*OpenUI *JobSetting/Setting: PickOne\n*DefaultJobSetting: Normal\n"
    "*JobSetting Normal/Normal: \"\"\n*JobSetting Proof/Proof: \"\"\n"
    "*JobSetting Confidential/Confidential: \"\"\n*JobSetting Store/Store: \"\"\n"
    "*JobSetting StoreNPrint/Store and print: \"\"\n*JobSetting Spool/Spool: \"\"\n"
    "*JobSetting Delay/Delay: \"\"\n*CloseUI: *JobSetting\n";

// Colour model option whose default is Gray. Black optimisation and per-page colour lines are
// expected only when a job picks RGBA.
const std::string kColourOptions =
    "*OpenUI *ColorModel/Colour: PickOne\n*DefaultColorModel: Gray\n*ColorModel Gray/Grey: \"\"\n"
    "*ColorModel RGBA/Colour: \"\"\n*CloseUI: *ColorModel\n";

// "@PJL DEFAULT SERVICEDATE=YYYYMMDD" with a plausible date.
bool IsServiceDate(const std::string& line) {
    std::vector<std::string> fields;
    // The date must be exactly eight digits, so a line with any other shape, or a field of the
    // wrong width, fails before the digits are read.
    if (!pstest::Shape(line, "@PJL DEFAULT SERVICEDATE={D}\r\n", &fields) || fields[0].size() != 8)
        return false;
    // YYYYMMDD puts the month at offsets 4–5 and the day at 6–7. Only their ranges are checked, so
    // any four digits pass as the year.
    const int month = std::stoi(fields[0].substr(4, 2)), day = std::stoi(fields[0].substr(6, 2));
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

class JobPJLTest : public ::testing::Test {
protected:
    // status is WriteJobPJL's return value: 0 on success and -1 on a refusal, as the accounting
    // and PIN tests expect. err holds everything captured from stderr during the call.
    struct Result {
        int status;
        std::string block;  // without the service date line
        std::string err;
    };

    // The block for a PPD with the extra lines and a job with the options.
    Result Block(const std::string& ppdExtra, const std::string& options, const std::string& user = "alice",
                 const std::string& title = "report", const PSKeys* keys = nullptr) {
        // Each call overwrites the same PPD in the fixture's temporary directory, so the cases
        // inside one test never share a file.
        const std::string ppdPath = dir / "test.ppd";
        pstest::WriteFile(ppdPath, pstest::TestPPD(ppdExtra));
        ppd_file_t* ppd = ppdOpenFile(ppdPath.c_str());
        // A PPD that fails to parse is only reported. The writer is still called with a null PPD,
        // and the option marking below is skipped.
        EXPECT_NE(ppd, nullptr) << ppdExtra;
        cups_option_t* opts = nullptr;
        const int count = cupsParseOptions(options.c_str(), 0, &opts);
        if (ppd != nullptr) {
            // Defaults are marked first so that cupsMarkOptions can then override them with the
            // job's own choices. The reverse order would undo the job's options.
            ppdMarkDefaults(ppd);
            cupsMarkOptions(ppd, count, opts);
        }
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        // The capture must start before WriteJobPJL and end right after it, so err holds only that
        // call's messages.
        testing::internal::CaptureStderr();
        const int status = WriteJobPJL(ppd, count, opts, user.c_str(), title.c_str(), keys, out);
        const std::string err = testing::internal::GetCapturedStderr();
        // The stream must be closed before text and length are read, because open_memstream only
        // updates them on flush or close.
        fclose(out);
        std::string block(text, length);
        free(text);
        cupsFreeOptions(count, opts);
        if (ppd != nullptr) ppdClose(ppd);
        // If the block has no line feed, find returns npos and npos + 1 wraps to 0. The checked
        // line is then empty, the date check fails, and the whole output stays in block.
        EXPECT_TRUE(IsServiceDate(block.substr(0, block.find('\n') + 1))) << block;
        block = block.substr(block.find('\n') + 1);
        return {status, block, err};
    }

    struct Case {
        std::string options;
        std::string lines;
    };

    // Every job of the table gets exactly its lines after the date.
    void ExpectLines(const std::string& ppd, const std::vector<Case>& cases) {
        // Every case rewrites the PPD and reruns the writer. A failure names the case's option
        // string.
        for (const auto& c : cases) {
            const Result r = Block(ppd, c.options);
            EXPECT_EQ(r.status, 0) << c.options;
            EXPECT_EQ(r.block, c.lines) << c.options;
        }
    }

    // Owns the temporary directory that holds each test's PPD and key files.
    pstest::TempDir dir;
};

TEST_F(JobPJLTest, HoldModesOfTheRetentionTable) {
    // Listing JobRetention in ePJL adds the hold lines and, in every case below, the user and job
    // name lines after them.
    const std::string ppd = "*ePJL: \"JobRetention\"\n" + kHoldOptions;
    const std::string names = L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"report\""});
    ExpectLines(
        ppd,
        {
            {"", names},
            {"JobRetention=Normal StoreCheck=On",
             L({"@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PUBLIC"}) + names},
            {"JobRetention=Proof", L({"@PJL SET HOLD=PROOF"}) + names},
            {"JobRetention=Proof StoreCheck=On", L({"@PJL SET HOLD=PROOF&STORE"}) + names},
            {"JobRetention=Confidential EnterPassword=1234",
             L({"@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=\"1234\""}) + names},
            {"JobRetention=Confidential StoreCheck=On EnterPassword=1234",
             L({"@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=\"1234\""}) + names},
            {"JobRetention=Confidential", L({"@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PRIVATE"}) + names},
            {"JobRetention=Store StorePublic=On", L({"@PJL SET HOLD=STORE"}) + names},
            {"JobRetention=Store EnterPassword=42",
             L({"@PJL SET HOLD=PRIVATE&STORE", "@PJL SET HOLDTYPE=PRIVATE", "@PJL SET HOLDKEY=\"42\""}) +
                 names},
            {"JobRetention=Spool", L({"@PJL SET HOLD=STORE", "@PJL SET PRINTTIME=\"24:00\""}) + names},
            {"JobRetention=Delay PrintAt=' 7/03/2024,  9:05'",
             L({"@PJL SET HOLD=STORE", "@PJL SET PRINTTIME=\"2024:07:03:09:05\""}) + names},
            {"JobRetention=Delay", names},
            // A PrintAt too short to hold every field counts as none.
            {"JobRetention=Delay PrintAt=12/31", names},
            // A value that names no choice falls back to the default.
            {"JobRetention=Bogus", names},
        });
}

TEST_F(JobPJLTest, HoldModesOfTheSecondTable) {
    // Only the StoreCheck and StorePublic groups are appended, so the sole hold option in this PPD
    // is JobSetting.
    const std::string ppd = "*ePJL: \"JobSetting2\"\n" + kSettingOptions +
                            kHoldOptions.substr(kHoldOptions.find("*OpenUI *StoreCheck"));
    const std::string names = L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"report\""});
    ExpectLines(ppd,
                {
                    {"JobSetting=Normal StoreCheck=On",
                     L({"@PJL COMMENT NORMAL PRINT", "@PJL SET HOLD=OFF"}) + names},
                    {"JobSetting=Proof", L({"@PJL COMMENT PROOF PRINT", "@PJL SET HOLD=PROOF",
                                            "@PJL SET HOLDTYPE=PUBLIC", "@PJL SET PRINTMODE=PRINT"}) +
                                             names},
                    {"JobSetting=Confidential EnterPassword=9876",
                     L({"@PJL COMMENT PRIVATE PRINT", "@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PRIVATE",
                        "@PJL SET PRINTMODE=PRINT", "@PJL SET HOLDKEY=\"9876\""}) +
                         names},
                    {"JobSetting=Store",
                     L({"@PJL COMMENT STORE IN PUBLIC", "@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PUBLIC",
                        "@PJL SET PRINTMODE=NONE", "@PJL SET USERBOXID=1"}) +
                         names},
                    {"JobSetting=StoreNPrint",
                     L({"@PJL COMMENT STORE AND PRINT", "@PJL SET HOLD=STORE", "@PJL SET HOLDTYPE=PUBLIC",
                        "@PJL SET PRINTMODE=PRINT", "@PJL SET USERBOXID=1"}) +
                         names},
                    {"JobSetting=Spool",
                     L({"@PJL COMMENT SPOOL", "@PJL SET HOLD=SPOOL", "@PJL SET PRINTMODE=PRINT"}) + names},
                    {"JobSetting=Delay PrintAt='12/24/2025, 18:30'",
                     L({"@PJL COMMENT DELAY", "@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PUBLIC",
                        "@PJL SET PRINTMODE=SCHEDULE", "@PJL SET PRINTTIME=\"2025:12:24:18:30\""}) +
                         names},
                    {"JobSetting=Delay", names},
                });
}

TEST_F(JobPJLTest, EntriesInTheOrderOfTheAttributes) {
    const std::string altitude =
        "*OpenUI *AltitudeOption/Altitude: PickOne\n*DefaultAltitudeOption: Low\n"
        "*AltitudeOption Low/Low: \"@PJL SET ALTITUDE=LOW\"\n*AltitudeOption High/High: \"@PJL SET "
        "ALTITUDE=HIGH\"\n"
        "*CloseUI: *AltitudeOption\n";
    // ePJL lists the hold entry before accounting, and the expected block keeps that order. The
    // altitude PPD code is written first of all.
    const std::string ppd =
        "*ePJL: \"JobRetention,AccountPassword\"\n*ePJL2: \"PowerSave\"\n" + kHoldOptions + altitude;
    const Result r = Block(ppd, "JobRetention=Proof AccountPassword=s3cret AltitudeOption=High");
    EXPECT_EQ(r.status, 0);
    // The job's own altitude counts; ePJL2 is never read, since ePJL1 is missing.
    EXPECT_EQ(r.block, L({"@PJL SET ALTITUDE=HIGH", "@PJL SET HOLD=PROOF", "@PJL SET USERNAME=\"alice\"",
                          "@PJL SET JOBNAME=\"report\"", "@PJL SET ACCOUNTING_INFORMATION_USERID=\"alice\"",
                          "@PJL SET ACCOUNTING_INFORMATION_PASSWORD=\"s3cret\""}));
}

TEST_F(JobPJLTest, PowerSaveAndPPDCodes) {
    // The ePJL value has a leading space, a space inside "Power Save" and a hyphen, yet still
    // yields the power save lines. The entries listed in ePJL are written before the name lines,
    // and the ePJL1 entries after them.
    const std::string ppd =
        "*ePJL: \" Power Save, Job-Setting\"\n*ePJL1: \"Toner "
        "Saver,BlackOptimization,FrontCover,Unknown\"\n" +
        kSettingOptions + kColourOptions +
        "*JCLOpenUI *PowerSave/Power Save: PickOne\n*DefaultPowerSave: On\n"
        "*PowerSave On/On: \"@PJL SET POWERSAVE=ON\"\n*PowerSave Off/Off: \"@PJL SET POWERSAVE=OFF\"\n"
        "*JCLCloseUI: *PowerSave\n"
        "*JCLOpenUI *PowerSaveTime/Time: PickOne\n*DefaultPowerSaveTime: 15\n"
        "*PowerSaveTime 15/15: \"@PJL SET POWERSAVETIME=15\"\n*PowerSaveTime 60/60: \"% no PJL here\"\n"
        "*JCLCloseUI: *PowerSaveTime\n"
        "*JCLOpenUI *TonerSaver/Toner: PickOne\n*DefaultTonerSaver: On\n"
        "*TonerSaver On/On: \"@PJL SET ECONOMODE=ON<0D0A>\"\n*JCLCloseUI: *TonerSaver\n"
        "*JCLOpenUI *BlackOptimization/Black: PickOne\n*DefaultBlackOptimization: On\n"
        "*BlackOptimization On/On: \"@PJL SET BLACKOPT=ON\"\n*JCLCloseUI: *BlackOptimization\n"
        "*JCLOpenUI *FrontCover/Cover: PickOne\n*DefaultFrontCover: Tray1\n"
        "*FrontCover Tray1/Tray 1: \"@PJL SET FRONTCOVER=TRAY1<0A>\"\n*JCLCloseUI: *FrontCover\n"
        "*OpenUI *FrontCoverOption/Cover: PickOne\n*DefaultFrontCoverOption: Printed\n"
        "*FrontCoverOption None/None: \"\"\n*FrontCoverOption Printed/Printed: \"\"\n*CloseUI: "
        "*FrontCoverOption\n";
    // With the entries listed here, the user and job name lines sit between the ePJL and ePJL1
    // entries.
    const std::string names = L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"report\""});
    ExpectLines(ppd,
                {
                    {"ColorModel=RGBA", L({"@PJL SET POWERSAVE=ON", "@PJL SET POWERSAVETIME=15"}) + names +
                                            L({"@PJL SET ECONOMODE=ON", "@PJL SET BLACKOPT=ON"}) +
                                            "@PJL SET FRONTCOVER=TRAY1\n"},
                    // A code that brings its own line end gets none added (libcups has decoded its
                    // hexadecimal groups). A code without "@PJL" writes nothing; black optimisation needs a
                    // colour job; a cover whose companion option is None is left out.
                    {"PowerSaveTime=60 FrontCoverOption=None",
                     L({"@PJL SET POWERSAVE=ON"}) + names + L({"@PJL SET ECONOMODE=ON"})},
                    {"PowerSave=Off", L({"@PJL SET POWERSAVE=OFF"}) + names + L({"@PJL SET ECONOMODE=ON"}) +
                                          "@PJL SET FRONTCOVER=TRAY1\n"},
                });
}

TEST_F(JobPJLTest, PerPageColour) {
    // The page range's commas become dots in the PJL value, for example "1,3,5-7" becomes
    // "1.3.5-7". Every case here has empty options for PJL user and job names, so none are
    // written.
    const std::string ppd = "*ePJL: \"PerPageColor\"\n" + kColourOptions;
    ExpectLines(ppd, {
                         {"ColorModel=RGBA ColorORMonoPage=Color PageRange=1,3,5-7",
                          L({"@PJL SET COLORPAGESRANGE=1.3.5-7"})},
                         {"ColorModel=RGBA ColorORMonoPage=Mono PageRange='2, 4'",
                          L({"@PJL SET MONOPAGESRANGE=2.4"})},
                         {"ColorModel=Gray ColorORMonoPage=Color PageRange=1,3", ""},
                         {"ColorModel=RGBA PageRange=1,3", ""},
                         {"ColorModel=RGBA ColorORMonoPage=Color PageRange=", ""},
                         // Only digits, hyphens and commas make a page range.
                         {"ColorModel=RGBA ColorORMonoPage=Color PageRange='1\r\n@PJL SET X=1'", ""},
                     });
}

TEST_F(JobPJLTest, PlainAccounting) {
    // No hold entry is listed, so the expected blocks have no user or job name lines.
    const std::string ppd = "*ePJL: \"AccountPassword\"\n";
    auto lines = [](const std::string& id, const std::string& password) {
        return L({"@PJL SET ACCOUNTING_INFORMATION_USERID=\"" + id + "\"",
                  "@PJL SET ACCOUNTING_INFORMATION_PASSWORD=\"" + password + "\""});
    };
    // user is the job's user name, which is sent as the accounting user ID unless AccountID
    // overrides it.
    struct UserCase {
        std::string options;
        std::string user;
        std::string lines;
    } cases[] = {
        {"AccountPassword=abcd", "alice", lines("alice", "abcd")},
        {"AccountPassword=" + std::string(32, 'p'), "alice", lines("alice", std::string(32, 'p'))},
        {"AccountPassword=abc", "alice", ""},
        {"AccountPassword=" + std::string(33, 'p'), "alice", ""},
        {"AccountPassword='ab\tcd'", "alice", ""},
        // A quote or DEL cannot travel in a PJL string: no accounting rather than an altered password.
        {"AccountPassword='ab\"cd'", "alice", ""},
        {"AccountPassword='ab\x7f"
         "cd'",
         "alice", ""},
        {"AccountPassword=abcd AccountID=dept/alice", "bob", lines("dept\\alice", "abcd")},
        {"AccountPassword=abcd", "j\xc3\xbcrgen", lines("Unknown", "abcd")},
        {"AccountPassword=abcd AccountID='a\"b\r\n@PJL SET X'", "bob", lines("ab@PJL SET X", "abcd")},
        {"", "alice", ""},
    };
    // Refused passwords still return status 0. They just leave the accounting lines out.
    for (const auto& c : cases) {
        const Result r = Block(ppd, c.options, c.user);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.block, c.lines) << c.options;
    }
}

TEST_F(JobPJLTest, SecureAccountingNeedsTheKeys) {
    // Encryption is on both in the PPD and by the option's default, so plain accounting is not
    // allowed unless the job turns it off.
    const std::string ppd =
        "*ePJL: \"AccountPassword\"\n*eJAEncryption: \"True\"\n"
        "*OpenUI *JAEncryptEnable/Encrypt: PickOne\n*DefaultJAEncryptEnable: True\n"
        "*JAEncryptEnable True/On: \"\"\n*JAEncryptEnable False/Off: \"\"\n*CloseUI: *JAEncryptEnable\n";
    // An empty key set. With encryption required, the block is refused rather than sent with a
    // plain password.
    PSKeys none;
    const Result refused = Block(ppd, "AccountPassword=hunter22", "alice", "report", &none);
    EXPECT_EQ(refused.status, -1);
    EXPECT_NE(refused.err.find("ERROR: "), std::string::npos);
    // Neither the error message nor the partial block may contain the password.
    EXPECT_EQ(refused.err.find("hunter22"), std::string::npos);
    EXPECT_EQ(refused.block.find("hunter22"), std::string::npos);

    // The job's own choice to switch encryption off counts.
    const Result plain =
        Block(ppd, "AccountPassword=hunter22 JAEncryptEnable=False", "alice", "report", &none);
    EXPECT_EQ(plain.status, 0);
    EXPECT_NE(plain.block.find("@PJL SET ACCOUNTING_INFORMATION_PASSWORD=\"hunter22\"\r\n"),
              std::string::npos);

    pstest::WriteFile(dir / "keys", pstest::TestKeys());
    PSKeys keys;
    LoadPSKeys((dir / "keys").c_str(), &keys);
    ASSERT_TRUE(keys.haveTable);
    // With keys loaded, a password with a double quote is accepted, because only its encrypted hex
    // form reaches the PJL string.
    const Result secure = Block(ppd, "AccountPassword=hunter\"22", "alice", "report", &keys);
    EXPECT_EQ(secure.status, 0);
    std::vector<std::string> fields;
    EXPECT_TRUE(pstest::Shape(
        secure.block,
        "@PJL SET ACCOUNTING_INFORMATION_USERID=\"alice\"\r\n@PJL SET SEEDTABLEINDEX={D}\r\n"
        "@PJL SET VELGOLDENKEY={H}\r\n@PJL SET ACCOUNTING_INFORMATION_SECUREPASSWORD=\"{H}\"\r\n",
        &fields))
        << secure.block;
    // Going by the checks below, the fields hold, in order: the seed table index as at most two
    // digits, a key of 32 hex digits (16 bytes), and a secure password of 96 hex digits (48
    // bytes).
    ASSERT_EQ(fields.size(), 3u);
    EXPECT_LE(fields[0].size(), 2u);
    EXPECT_EQ(fields[1].size(), 32u);
    EXPECT_EQ(fields[2].size(), 96u);
    EXPECT_EQ(secure.block.find("hunter"), std::string::npos);
}

TEST_F(JobPJLTest, ScrambledPins) {
    // eEncCode supplies the two code bytes that are combined with the loaded PIN key text.
    const std::string ppd =
        "*ePJL: \"JobRetention\"\n*eEncryption: \"True\"\n*eEncCode: \"A7\"\n" + kHoldOptions;
    pstest::WriteFile(dir / "keys", pstest::TestKeys());
    PSKeys keys;
    LoadPSKeys((dir / "keys").c_str(), &keys);
    ASSERT_TRUE(keys.havePinKey);
    const std::string key = "1234567890123456789012345";
    // Working key: each eEncCode byte with the key text's byte at its place.
    const std::string working = {static_cast<char>('A' ^ key[0]), static_cast<char>('7' ^ key[1])};
    // Repeats the two-byte working key over the PIN. Here the working bytes are 'A'^'1' = 0x70 and
    // '7'^'2' = 0x05, so an even-indexed 'p' (0x70) becomes zero and 'k' (0x6B) becomes 0x1B.
    auto scrambled = [&](const std::string& pin) {
        std::string s;
        for (size_t i = 0; i < pin.size(); ++i) s += static_cast<char>(pin[i] ^ working[i % working.size()]);
        return s;
    };
    const std::string head = L({"@PJL SET HOLD=ON", "@PJL SET HOLDTYPE=PRIVATE"});
    const std::string names = L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"report\""});

    const Result ok = Block(ppd, "JobRetention=Confidential EnterPassword=1234", "alice", "report", &keys);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.block, head + L({"@PJL SET HOLDKEY=\"" + scrambled("1234") + "\""}) + names);

    // A scrambled PIN that a PJL string cannot carry is refused, never sent cut or with an escape
    // that would end the job's PJL at the printer.
    EXPECT_EQ(scrambled("p1p1")[0], '\0');
    EXPECT_EQ(scrambled("k234")[0], '\x1b');
    struct Refusal {
        std::string options;
        const PSKeys* keys;
    } refusals[] = {
        {"EnterPassword=12z4", &keys},  // 'z' scrambles to a line feed
        {"EnterPassword=12R4", &keys},  // 'R' scrambles to a double quote
        {"EnterPassword=p1p1", &keys},  // 'p' scrambles to a zero byte
        {"EnterPassword=k234", &keys},  // 'k' scrambles to an escape
        {"EnterPassword=" + std::string(64, '1'), &keys},
        {"EnterPassword='12 4'", &keys},
        {"EnterPassword=1234", nullptr},
    };
    // Each refusal returns -1 and writes a message that starts with "ERROR: ". The table also
    // covers an over-long PIN, a PIN with a space, and a missing key set.
    for (const auto& c : refusals) {
        const Result r = Block(ppd, "JobRetention=Confidential " + c.options, "alice", "report", c.keys);
        EXPECT_EQ(r.status, -1) << c.options;
        // rfind starting at 0 can only match at the very start, so this checks that the message
        // begins with the prefix.
        EXPECT_EQ(r.err.rfind("ERROR: ", 0), 0u) << c.options;
        // The PIN digits must not leak into the message.
        EXPECT_EQ(r.err.find("12"), std::string::npos) << r.err;
    }
    // Encryption turned on with no eEncCode leaves no working key, so even a valid PIN is refused.
    const Result noCode = Block("*ePJL: \"JobRetention\"\n*eEncryption: \"True\"\n" + kHoldOptions,
                                "JobRetention=Confidential EnterPassword=1234", "alice", "report", &keys);
    EXPECT_EQ(noCode.status, -1);
}

TEST_F(JobPJLTest, UserAndJobNames) {
    // The hold entry is listed so that the name lines are written.
    const std::string ppd = "*ePJL: \"JobRetention\"\n" + kHoldOptions;
    struct NamedCase {
        std::string options, user, title;
        // As the table shows, USERID and JOBNAME options replace the user and title, but
        // JOBNAME=untitled does not. Non-ASCII names become Unknown and Untitled, quotes and line
        // breaks are dropped, and long titles are cut to kPJLValueMax.
        std::string lines;
    } cases[] = {
        {"USERID=carol JOBNAME=minutes", "alice", "report",
         L({"@PJL SET USERNAME=\"carol\"", "@PJL SET JOBNAME=\"minutes\""})},
        {"JOBNAME=untitled", "alice", "report",
         L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"report\""})},
        {"", "j\xc3\xbcrgen", "caf\xc3\xa9",
         L({"@PJL SET USERNAME=\"Unknown\"", "@PJL SET JOBNAME=\"Untitled\""})},
        {"", "al\"ice", "a\r\n@PJL ENTER LANGUAGE=PCL\r\n",
         L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"a@PJL ENTER LANGUAGE=PCL\""})},
        {"", "alice", std::string(300, 't'),
         L({"@PJL SET USERNAME=\"alice\"", "@PJL SET JOBNAME=\"" + std::string(kPJLValueMax, 't') + "\""})},
    };
    for (const auto& c : cases) {
        const Result r = Block(ppd, c.options, c.user, c.title);
        EXPECT_EQ(r.block, c.lines) << c.title;
    }
}

TEST_F(JobPJLTest, WithoutPPDOnlyTheDate) {
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    // A null PPD with no options still succeeds, and the block is only the service date line.
    EXPECT_EQ(WriteJobPJL(nullptr, 0, nullptr, "alice", "report", nullptr, out), 0);
    fclose(out);
    const std::string block(text, length);
    free(text);
    EXPECT_TRUE(IsServiceDate(block)) << block;
}

// The output size includes the terminating NUL, so sizes 128, 4 and 1 keep at most 127, 3 and 0
// characters. The returned count excludes the NUL.
TEST(SanitizePJLValue, HostileValues) {
    struct Case {
        std::string in;
        size_t size;
        std::string out;
    } cases[] = {
        {"plain name", 128, "plain name"},
        {"a\r\nb", 128, "ab"},
        {"say \"hi\"", 128, "say hi"},
        {"x\x1b%-12345X@PJL ENTER LANGUAGE=PCL", 128, "x%-12345X@PJL ENTER LANGUAGE=PCL"},
        {"del\x7f tab\t nul-free", 128, "del tab nul-free"},
        {"caf\xc3\xa9", 128, "caf\xc3\xa9"},
        {std::string(500, 'n'), 128, std::string(127, 'n')},
        {"abcdef", 4, "abc"},
        {"abc", 1, ""},
    };
    for (const auto& c : cases) {
        std::vector<char> out(c.size);
        // out is zero-filled with the given size, so a result the helper does not terminate would
        // still end within the buffer.
        const size_t n = SanitizePJLValue(c.in.c_str(), out.data(), out.size());
        EXPECT_EQ(std::string(out.data()), c.out) << c.in.substr(0, 30);
        EXPECT_EQ(n, c.out.size());
    }
}

TEST(MakePrintTime, Fields) {
    // The text is month/day/year, then hour:minute, and becomes year:month:day:hour:minute. A
    // leading space pads a one-digit month or hour, but a one-digit minute fails.
    struct Case {
        const char* in;
        const char* out;  // null: no print time
    } cases[] = {
        {" 7/03/2024,  9:05", "2024:07:03:09:05"},
        {"12/24/2025, 18:30", "2025:12:24:18:30"},
        {"01/02/2026, 00:00", "2026:01:02:00:00"},
        {"12/24/2025, 18:3", nullptr},
        {"", nullptr},
        {"12/24/20x5, 18:30", nullptr},
        {"12/24/2025, 18:30\"\r\n@PJL", "2025:12:24:18:30"},
    };
    for (const auto& c : cases) {
        // 16 characters for YYYY:MM:DD:hh:mm plus the terminating NUL.
        char out[17] = {};
        const bool ok = MakePrintTime(c.in, out);
        EXPECT_EQ(ok, c.out != nullptr) << c.in;
        // The output is compared only when a time was expected and produced; a mismatch in ok is
        // already reported above.
        if (ok && c.out != nullptr) {
            EXPECT_STREQ(out, c.out);
        }
    }
}

// Each pair of hex digits inside angle brackets becomes one byte, in either letter case. As the
// last rows expect, a group without its closing bracket still decodes its full pairs, and a lone
// '<' adds nothing.
TEST(ExpandHexEscapes, Groups) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"@PJL SET X=1<0D0A>", "@PJL SET X=1\r\n"},
        {"@PJL SET X=<22>a<22><0d><0a>", "@PJL SET X=\"a\"\r\n"},
        {"@PJL<1B41>X", "@PJL\x1bX"},
        {"@PJL <41>A", "@PJL A"},
        {"@PJL <0D", "@PJL \r"},
        {"@PJL <0D0>Z", "@PJL \rZ"},
        {"@PJL <", "@PJL "},
    };
    for (const auto& c : cases) {
        char* text = nullptr;
        size_t length = 0;
        FILE* out = open_memstream(&text, &length);
        // The helper writes straight to the stream, so the result is read back only after fclose.
        ExpandHexEscapes(c.in.c_str(), out);
        fclose(out);
        EXPECT_EQ(std::string(text, length), c.out) << c.in;
        free(text);
    }
}

}  // namespace
