// Logging is configured only from a property file that no other local user could have placed or
// changed.
#include "vf/varudur/init_logger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "vf/Logger/SLogger.h"

using VelmoraFramework::Logger::SLogger;

namespace {

// Each test gets its own directory. TearDown shuts the logger down so one test's configuration
// cannot reach the next.
class InitLogger : public ::testing::Test {
protected:
    void SetUp() override {
        const char* tmp = std::getenv("TMPDIR");
        dir = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/varudur-log-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(&dir[0]));
    }
    void TearDown() override {
        SLogger::Shutdown();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    // A property file that sends everything to output.
    std::string propertyFile(const std::string& name, mode_t mode) {
        const std::string path = dir + "/" + name;
        std::ofstream(path) << "log4cplus.rootLogger=TRACE, F\n"
                               "log4cplus.appender.F=log4cplus::FileAppender\n"
                               "log4cplus.appender.F.File="
                            << output() << "\nlog4cplus.appender.F.layout=log4cplus::PatternLayout\n"
                            << "log4cplus.appender.F.layout.ConversionPattern=%c|%m%n\n";
        // The mode is set after writing, because the file is created with whatever mode the umask
        // allows.
        chmod(path.c_str(), mode);
        return path;
    }
    std::string output() const { return dir + "/out.log"; }
    // Whether logging went to the file's appender.
    bool configuredBy(const std::string& path) {
        std::filesystem::remove(output());
        KLDCommon::init_logger(path.c_str());
        VF_LOG("varudur/test", 2, "probe");
        SLogger::Shutdown();
        std::ifstream in(output());
        std::stringstream text;
        text << in.rdbuf();
        return text.str() == "varudur/test|probe\n";
    }
    std::string dir;
};

// Group- or world-writable files are refused. So is a symbolic link, even one pointing to an
// accepted file, as well as a FIFO, a directory and a missing path.
TEST_F(InitLogger, TakesAFileOnlyTheUserOrRootCouldWrite) {
    EXPECT_TRUE(configuredBy(propertyFile("owner-only.cfg", 0600)));
    EXPECT_TRUE(configuredBy(propertyFile("readable.cfg", 0644)));
    EXPECT_FALSE(configuredBy(propertyFile("group-writable.cfg", 0664)));
    EXPECT_FALSE(configuredBy(propertyFile("world-writable.cfg", 0646)));

    const std::string trusted = propertyFile("target.cfg", 0644);
    ASSERT_EQ(0, symlink(trusted.c_str(), (dir + "/link.cfg").c_str()));
    EXPECT_FALSE(configuredBy(dir + "/link.cfg"));

    ASSERT_EQ(0, mkfifo((dir + "/fifo.cfg").c_str(), 0600));
    EXPECT_FALSE(configuredBy(dir + "/fifo.cfg"));  // refused without waiting for a writer
    EXPECT_FALSE(configuredBy(dir));
    EXPECT_FALSE(configuredBy(dir + "/missing.cfg"));
}

// Only root can give a file to another owner; 4242 stands for any user other than the one running.
TEST_F(InitLogger, RefusesAFileOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another user needs root";
    const std::string path = propertyFile("foreign.cfg", 0644);
    ASSERT_EQ(0, chown(path.c_str(), 4242, 4242));
    EXPECT_FALSE(configuredBy(path));
    // Root's own file is trusted whoever runs the program; here root is the effective user too.
    ASSERT_EQ(0, chown(path.c_str(), 0, 4242));
    EXPECT_TRUE(configuredBy(path));
}

}  // namespace
