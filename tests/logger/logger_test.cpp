/*
 * Tests the SLogger facade over log4cplus. Each LoggerTest gets a temporary directory and a
 * properties file that sends every category at TRACE to out.log in the pipe-separated kPattern, so
 * a test logs and then compares the file's lines. Configure can swap that setup for in-memory
 * properties built by FileConfig, or be given a missing path. ImplOf reads the single pointer
 * inside a handle, so tests can tell which handles share an implementation. Quiet mode and
 * internal debugging are process-wide, and tests that change them set them back.
 */
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/hierarchy.h>
#include <log4cplus/logger.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/Descriptors.h"
#include "support/TempDirectory.h"
#include "vf/Logger/SLogger.h"
#include "vf/SThread.h"

using VelmoraFramework::SThread;
using VelmoraFramework::VFString;
using VelmoraFramework::Logger::SLogger;
using VelmoraFramework::Logger::SLoggerData;

namespace {

// Which implementation a handle points at (a handle is exactly one pointer).
const void* ImplOf(const SLogger& logger) {
    // If SLogger ever holds more than one pointer, this stops the build instead of letting memcpy
    // copy only part of the handle.
    static_assert(sizeof(SLogger) == sizeof(void*), "a handle is one pointer");
    const void* impl;
    std::memcpy(&impl, &logger, sizeof(impl));
    return impl;
}

// Taken while static objects are still being built, before main and before any test has logged.
const SLogger g_early = SLogger::GetInstance("VF_EARLY");

const char kPattern[] = "%p|%c|%F|%L|%M|%m%n";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// One entry per line, without newlines; the final newline adds no empty entry, so N logged lines
// give N entries.
std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LoggerTest : public ::testing::Test {
protected:
    // Every test starts with an empty out.log, with VF_QUIET held at ERROR and every other
    // category passing at TRACE.
    void SetUp() override {
        ASSERT_TRUE(m_temp.made());
        m_dir = m_temp.path();
        m_log = m_dir + "/out.log";
        m_config = m_dir + "/log.properties";
        std::ofstream config(m_config);
        // Append=true matters when the same file is configured again:
        // ConfigureWithMissingFileLeavesNothingConfigured reconfigures from it and expects its
        // earlier line to stay.
        config << "log4cplus.rootLogger=TRACE, FILE\n"
               << "log4cplus.logger.VF_QUIET=ERROR\n"
               << "log4cplus.appender.FILE=log4cplus::FileAppender\n"
               << "log4cplus.appender.FILE.File=" << m_log << "\n"
               << "log4cplus.appender.FILE.Append=true\n"
               << "log4cplus.appender.FILE.layout=log4cplus::PatternLayout\n"
               << "log4cplus.appender.FILE.layout.ConversionPattern=" << kPattern << "\n";
        config.close();
        SLogger::Configure(VFString(m_config.c_str()));
    }

    void TearDown() override {
        // Close the files before they go.
        log4cplus::Logger::getDefaultHierarchy().resetConfiguration();
    }

    // Same layout as the file configuration, built in memory, with one appender OTHER writing to
    // file; rootLevel sets which levels reach it, so "WARN" drops level 2.
    SLoggerData FileConfig(const std::string& file, const char* rootLevel) {
        SLoggerData data;
        const std::string level = std::string(rootLevel) + ", OTHER";
        data.properties[VFString("log4cplus.rootLogger")] = VFString(level.c_str());
        data.properties[VFString("log4cplus.appender.OTHER")] = VFString("log4cplus::FileAppender");
        data.properties[VFString("log4cplus.appender.OTHER.File")] = VFString(file.c_str());
        data.properties[VFString("log4cplus.appender.OTHER.layout")] = VFString("log4cplus::PatternLayout");
        data.properties[VFString("log4cplus.appender.OTHER.layout.ConversionPattern")] = VFString(kPattern);
        return data;
    }

    vftest::TempDirectory m_temp{"vf-logger"};
    std::string m_dir, m_log, m_config;
};

// A program the process starts (an image editor a front end opens) inherits none of the log
// files, with either way of configuring.
TEST_F(LoggerTest, TheLogFilesDoNotSurviveExec) {
    SLogger logger = SLogger::GetInstance("VF_EXEC");
    logger.formattedLog(2, "exec.cpp", "fn", 1, "opened");
    bool ok = false;
    std::set<std::string> inherited = vftest::TargetsInheritedByChild(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0u, inherited.count(m_log)) << "the file of the configuration file";

    const std::string other = m_dir + "/other.log";
    SLogger::Configure(FileConfig(other, "TRACE"));
    logger.formattedLog(2, "exec.cpp", "fn", 2, "opened");
    inherited = vftest::TargetsInheritedByChild(ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(0u, inherited.count(other)) << "the file of the properties";
}

TEST_F(LoggerTest, LevelsMapOntoLog4cplusLevels) {
    // Levels 0 to 5 map in order from TRACE to FATAL, and out-of-range 6 and -1 are expected as
    // TRACE. The root is at TRACE, so every case is enabled and writes one line, in table order.
    const struct {
        int level;
        const char* name;
    } cases[] = {{0, "TRACE"}, {1, "DEBUG"}, {2, "INFO"},  {3, "WARN"},
                 {4, "ERROR"}, {5, "FATAL"}, {6, "TRACE"}, {-1, "TRACE"}};
    SLogger logger = SLogger::GetInstance("VF_LEVELS");
    for (const auto& c : cases) {
        ASSERT_TRUE(logger.isEnabledFor(c.level));
        logger.formattedLog(c.level, "levels.cpp", "fn", 1, "level %d", c.level);
    }
    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i], std::string(cases[i].name) + "|VF_LEVELS|levels.cpp|1|fn|level " +
                                std::to_string(cases[i].level));
    }

    // Under a category threshold of ERROR, only 4 and 5 pass; 0 and 6 are trace.
    SLogger quiet = SLogger::GetInstance("VF_QUIET");
    for (const auto& c : cases) {
        EXPECT_EQ(quiet.isEnabledFor(c.level), c.level == 4 || c.level == 5) << c.level;
        quiet.formattedLog(c.level, "q.cpp", "fn", 2, "quiet %d", c.level);
    }
    const std::vector<std::string> after = Lines(m_log);
    // Two more lines only, for levels 4 and 5; -1, 0 to 3 and 6 all fall below ERROR.
    ASSERT_EQ(after.size(), lines.size() + 2);
    EXPECT_EQ(after[after.size() - 2], "ERROR|VF_QUIET|q.cpp|2|fn|quiet 4");
    EXPECT_EQ(after.back(), "FATAL|VF_QUIET|q.cpp|2|fn|quiet 5");
}

TEST_F(LoggerTest, MacroPassesFileLineAndFunction) {
    const char* outside = "50% of %ts";  // outside text only ever goes in as an argument
    // This must stay on the line just above VF_LOG, because the macro passes its own line number.
    const int line = __LINE__ + 1;
    // Only the literal is formatted: the "%" and "%ts" inside outside reach the line unchanged.
    // The function is TestBody because TEST_F puts this body in gtest's TestBody method.
    VF_LOG("VF_CMN_NET", 4, "[ERROR] connect failed: %ts (%d)", outside, 7);
    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("ERROR|VF_CMN_NET|") + __FILE__ + "|" + std::to_string(line) +
                            "|TestBody|[ERROR] connect failed: 50% of %ts (7)");
}

TEST_F(LoggerTest, LongMessagesAreCutAt1023Characters) {
    const std::string text(2000, 'x');
    // Around the limit: 1022 characters pass whole, while 1023, 1024 and 2000 all come out as
    // 1023.
    for (size_t length : {1022u, 1023u, 1024u, 2000u}) {
        const std::string part = text.substr(0, length);
        SLogger::GetInstance("VF_LONG").formattedLog(2, "f", "g", 3, "%ts", part.c_str());
    }
    // The prefix shifts the cut: 1023 characters of message, whatever comes in front.
    SLogger::GetInstance("VF_LONG").formattedLog(2, "f", "g", 3, "ab%ts", text.c_str());
    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), 5u);
    const std::string prefix = "INFO|VF_LONG|f|3|g|";
    EXPECT_EQ(lines[0], prefix + text.substr(0, 1022));
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i], prefix + text.substr(0, 1023)) << i;
    EXPECT_EQ(lines[4], prefix + "ab" + text.substr(0, 1021));
}

// Equal text in different buffers gives the same implementation. The empty name gives a non-null
// implementation, the same each time, while a default handle and a null name give null handles.
TEST_F(LoggerTest, SameNameSameImplementationAndNullHandles) {
    SLogger a = SLogger::GetInstance("VF_SAME");
    const std::string copy = "VF_SAME";  // another buffer with the same text
    SLogger b = SLogger::GetInstance(copy.c_str());
    EXPECT_NE(ImplOf(a), nullptr);
    EXPECT_EQ(ImplOf(a), ImplOf(b));
    EXPECT_NE(ImplOf(a), ImplOf(SLogger::GetInstance("VF_SAME2")));
    EXPECT_NE(ImplOf(SLogger::GetInstance("")), nullptr);
    EXPECT_EQ(ImplOf(SLogger::GetInstance("")), ImplOf(SLogger::GetInstance("")));

    // The handle taken during static initialisation is still the registry's.
    EXPECT_NE(ImplOf(g_early), nullptr);
    EXPECT_EQ(ImplOf(g_early), ImplOf(SLogger::GetInstance("VF_EARLY")));

    // Null handles report every level as disabled and drop their messages, so out.log must stay
    // empty, since nothing else in this test logs.
    for (SLogger none : {SLogger(), SLogger::GetInstance(nullptr)}) {
        EXPECT_EQ(ImplOf(none), nullptr);
        EXPECT_FALSE(none.isEnabledFor(5));
        none.formattedLog(5, "f", "g", 1, "dropped");
    }
    EXPECT_TRUE(Lines(m_log).empty());
}

TEST_F(LoggerTest, ConfigureFromDataReplacesTheFileConfiguration) {
    VF_LOG("VF_SWAP", 2, "before");
    const std::string other = m_dir + "/other.log";
    // With WARN at the root, the INFO line after the swap goes nowhere and the WARN line goes only
    // to other.log; out.log keeps just "before".
    SLogger::Configure(FileConfig(other, "WARN"));
    VF_LOG("VF_SWAP", 2, "info after");
    VF_LOG("VF_SWAP", 3, "warn after");

    const std::vector<std::string> first = Lines(m_log);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("|before"), std::string::npos);
    const std::vector<std::string> second = Lines(other);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0].find("WARN|VF_SWAP|"), std::string::npos);
    EXPECT_NE(second[0].find("|warn after"), std::string::npos);
}

TEST_F(LoggerTest, ConfigureWithMissingFileLeavesNothingConfigured) {
    const std::string missing = m_dir + "/missing.properties";
    // Quiet mode keeps log4cplus from reporting the missing file while both forms are tried.
    SLogger::SetQuietMode(true);
    for (int form = 0; form < 2; ++form) {
        SLogger::Configure(VFString(m_config.c_str()));
        VF_LOG("VF_GONE", 2, "configured %d", form);
        if (form == 0) {
            SLogger::Configure(VFString(missing.c_str()));
        } else {
            SLogger::Configure(VFString(missing.c_str()), VFString(m_config.c_str()));  // second path unused
        }
        // With nothing configured, the "lost" line goes nowhere. The next round's Configure from
        // m_config appends to the same out.log, so only the two "configured" lines remain.
        VF_LOG("VF_GONE", 2, "lost %d", form);
    }
    SLogger::SetQuietMode(false);
    std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("configured 0"), std::string::npos);
    EXPECT_NE(lines[1].find("configured 1"), std::string::npos);
}

TEST_F(LoggerTest, QuietModeAndInternalDebugging) {
    const std::string missing = m_dir + "/missing.properties";
    struct {
        bool quiet;
        bool debugging;
    } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
    // Quiet overrides debugging: debug output (text starting "log4cplus: ") is expected only with
    // debugging on and quiet off, and the complaint naming the missing path only with quiet off.
    for (const auto& c : cases) {
        SLogger::SetQuietMode(c.quiet);
        SLogger::SetInternalDebugging(c.debugging);
        // log4cplus writes its errors to standard error and its debugging to standard output.
        ::testing::internal::CaptureStderr();
        ::testing::internal::CaptureStdout();
        SLogger::Configure(VFString(missing.c_str()));
        SLogger::Configure(VFString(m_config.c_str()));
        const std::string out =
            ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
        SCOPED_TRACE(out);
        const bool complained = out.find(missing) != std::string::npos;
        const bool debugged = out.find("log4cplus: ") != std::string::npos;
        EXPECT_EQ(complained, !c.quiet);
        EXPECT_EQ(debugged, c.debugging && !c.quiet);
    }
    // Both settings are process-wide, so they are reset here; otherwise later tests would run
    // quiet or with debugging.
    SLogger::SetQuietMode(false);
    SLogger::SetInternalDebugging(false);
}

class ThrowingAppender : public log4cplus::Appender {
public:
    ~ThrowingAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const log4cplus::spi::InternalLoggingEvent&) override {
        throw std::runtime_error("disk gone");
    }
};

TEST_F(LoggerTest, ThrowingAppenderDoesNotEscape) {
    log4cplus::Logger target = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("VF_THROWS"));
    // Without this, VF_THROWS events would also reach the root FILE appender, and out.log would
    // hold more than the one VF_FINE line.
    target.setAdditivity(false);
    target.addAppender(log4cplus::SharedAppenderPtr(new ThrowingAppender));
    SLogger::SetQuietMode(true);
    EXPECT_NO_THROW(VF_LOG("VF_THROWS", 4, "first %d", 1));
    EXPECT_NO_THROW(VF_LOG("VF_THROWS", 4, "second %d", 2));
    SLogger::SetQuietMode(false);
    // Other categories still log.
    VF_LOG("VF_FINE", 2, "still here");
    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("still here"), std::string::npos);
}

// "<length> bytes:", then " xx" in lower-case hex for at most maximum bytes, then "..." if length
// exceeds maximum. For example, 5 bytes with maximum 2 give "5 bytes: 1b a8...", and maximum 0
// leaves only the count and "...".
TEST(LoggerDump, DumpStrings) {
    const unsigned char bytes[] = {0x1B, 0xA8, 0x00, 0xFF, 0x7F};
    const struct {
        unsigned length;
        unsigned maximum;
        const char* text;
    } cases[] = {
        {2, 200, "2 bytes: 1b a8"}, {5, 2, "5 bytes: 1b a8..."}, {5, 5, "5 bytes: 1b a8 00 ff 7f"},
        {0, 10, "0 bytes:"},        {0, 0, "0 bytes:"},          {3, 0, "3 bytes:..."},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(SLogger::ToDumpString(bytes, c.length, c.maximum).c_str(), c.text);
    }
    std::vector<unsigned char> big(300, 0xAB);
    const std::string full = SLogger::ToDumpString(big.data(), 200, 200).c_str();
    // Ten characters for "200 bytes:" plus three per byte: 10 + 600 = 610.
    EXPECT_EQ(full.size(), std::strlen("200 bytes:") + 3 * 200);
    EXPECT_EQ(full.substr(full.size() - 3), " ab");
    const std::string cut = SLogger::ToDumpString(big.data(), 300, 200).c_str();
    EXPECT_EQ(cut, "300 bytes:" + full.substr(std::strlen("200 bytes:")) + "...");
}

TEST_F(LoggerTest, AssertLogReportsAndAborts) {
    // Forked without exec, so the child writes to this fixture's file.
    GTEST_FLAG_SET(death_test_style, "fast");
    // assertLog logs a FATAL line with the given file, function and line, prints the C-style
    // assertion text to standard error, and ends the child. The regex escapes the parentheses and
    // the dot.
    EXPECT_DEATH(SLogger::GetInstance("VF_ASSERT").assertLog("dev.cpp", "open", 42, "port != 0"),
                 "Assertion failed: \\(port != 0\\), file dev\\.cpp, line 42\\.");
    const std::vector<std::string> lines = Lines(m_log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "FATAL|VF_ASSERT|dev.cpp|42|open|Assertion failed: port != 0");
}

struct Worker {
    int index;
};

void LogFromThread(void* raw) {
    const int index = static_cast<Worker*>(raw)->index;
    const char* categories[] = {"VF_T0", "VF_T1", "VF_T2", "VF_T3"};
    for (int i = 0; i < 200; ++i) {
        VF_LOG(categories[(index + i) % 4], 2, "thread %d line %d", index, i);
    }
}

TEST_F(LoggerTest, ManyThreadsShareTheRegistry) {
    // Each thread reads its index through the pointer it is started with; workers is declared
    // outside the inner block, so every Worker outlives the threads that use it.
    std::vector<Worker> workers(8);
    {
        std::vector<SThread*> threads;
        for (size_t i = 0; i < 8; ++i) {
            workers[i].index = static_cast<int>(i);
            threads.push_back(new SThread(true));
            threads.back()->start(&LogFromThread, &workers[i]);
        }
        for (SThread* t : threads) delete t;
    }
    // 8 threads of 200 lines each make 1600 lines, none lost.
    EXPECT_EQ(Lines(m_log).size(), 8u * 200u);
    EXPECT_EQ(ImplOf(SLogger::GetInstance("VF_T2")), ImplOf(SLogger::GetInstance("VF_T2")));
}

}  // namespace
