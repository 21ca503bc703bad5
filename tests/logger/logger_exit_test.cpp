/*
 * Two death tests run in child processes and check that the process still ends with status 0 while
 * logging goes on during exit. The first configures a console appender on standard error, logs
 * once, arms g_late and calls exit. The second calls exit while a thread keeps looking up four
 * category names, counted in g_lookups.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>

#include "vf/Logger/SLogger.h"
#include "vf/SThread.h"

using VelmoraFramework::SThread;
using VelmoraFramework::VFString;
using VelmoraFramework::Logger::SLogger;
using VelmoraFramework::Logger::SLoggerData;

namespace {

// Built before the logger's own statics, so destroyed after them: it logs when every other
// static object of the process is already gone.
struct LogsWhenDestroyed {
    bool armed = false;
    ~LogsWhenDestroyed() {
        if (armed) VF_LOG("VF_LATE", 4, "late %ts", "logged");
    }
} g_late;

void ConfigureStderr() {
    SLoggerData data;
    data.properties[VFString("log4cplus.rootLogger")] = VFString("TRACE, ERR");
    data.properties[VFString("log4cplus.appender.ERR")] = VFString("log4cplus::ConsoleAppender");
    data.properties[VFString("log4cplus.appender.ERR.logToStdErr")] = VFString("true");
    data.properties[VFString("log4cplus.appender.ERR.layout")] = VFString("log4cplus::PatternLayout");
    // Category, a blank, then the message, so the late line reads exactly "VF_LATE late logged",
    // the text the first death test looks for on standard error.
    data.properties[VFString("log4cplus.appender.ERR.layout.ConversionPattern")] = VFString("%c %m%n");
    SLogger::Configure(data);
}

TEST(LoggerExit, LogFromAStaticDestructor) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ConfigureStderr();
            VF_LOG("VF_EARLIER", 2, "first");
            g_late.armed = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "VF_LATE late logged");
}

std::atomic<int> g_lookups{0};

void LookUpForever(void*) {
    const char* names[] = {"VF_SPIN0", "VF_SPIN1", "VF_SPIN2", "VF_SPIN3"};
    for (unsigned i = 0;; ++i) {
        SLogger::GetInstance(names[i % 4]);
        g_lookups++;
    }
}

TEST(LoggerExit, ThreadStillLookingUpWhileTheProcessExits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Waiting for 1000 lookups ensures the thread is inside its loop when exit begins; the empty
    // pattern checks only the exit code.
    EXPECT_EXIT(
        {
            SThread spinner(false);
            spinner.start(&LookUpForever, nullptr);
            while (g_lookups.load() < 1000) SThread::Sleep(1);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
