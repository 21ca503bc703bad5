// Filter logging: the CUPS lines on standard error and the private log, whose configuration and
// file lie in a folder every user may write to.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "TestPages.h"
#include "vf/rastertovpl/filter_log.h"

namespace {

// Tests the filter's logging. cups_message writes prefixed lines to standard error, and the
// private log is set up from a `<name>.lcf` configuration in a given folder. That setup picks the
// level, the file name (with a PID or timestamp) and the append mode. It refuses a configuration
// that is group- or world-writable or is a symbolic link, and refuses a log path that is already a
// link. Each test calls log_init_in, then logs, then log_close. k_name is the base of both the
// configuration and the log file names.
const char* const k_name = "rastertovpl-merinta";

// Returns "<missing>" when the file cannot be read, so tests can tell an absent file from an empty
// one.
std::string slurp(const std::string& path) {
    vpltest::Bytes b;
    if (!vpltest::read_file(path, b)) return "<missing>";
    return std::string(b.begin(), b.end());
}

// The mode is set after writing; tests pass looser modes to check that the configuration is
// refused.
void write_config(const vpltest::TempDir& dir, const std::string& text, mode_t mode = 0600) {
    const std::string path = dir.file(std::string(k_name) + ".lcf");
    vpltest::write_file(path, text.data(), text.size());
    chmod(path.c_str(), mode);
}

// Standard error of the code under test, into a file.
class StderrCapture {
public:
    StderrCapture() {
        // Flushing first sends any buffered stderr output to the old target before descriptor 2 is
        // swapped.
        fflush(stderr);
        m_saved = dup(2);
        const int fd = open(m_dir.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, 2);
        close(fd);
    }
    // Flushes first so that text still held in the stdio buffer reaches the file.
    std::string text() {
        fflush(stderr);
        return slurp(m_dir.file("stderr"));
    }
    // Restores the original descriptor 2. This runs before m_dir is destroyed, because member
    // destructors run after the body.
    ~StderrCapture() {
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
    }

private:
    // Declared before m_saved, so the folder exists before the constructor body opens a file in
    // it.
    vpltest::TempDir m_dir;
    int m_saved;
};

TEST(FilterLog, CupsLinesCarryTheirPrefix) {
    StderrCapture err;
    cups_message(CUPS_KIND_ERROR, "io_utils", 1, "f", "'fwrite()' failure");
    cups_message(CUPS_KIND_DEBUG2, "x", 1, "f", "n=%d", 5);
    cups_message(CUPS_KIND_WARNING, "x", 1, "f", "w");
    cups_message(CUPS_KIND_PPD, "x", 1, "f", "p");
    cups_message(CUPS_KIND_DEBUG, "x", 1, "f", "d");
    // A kind with no known prefix prints its text alone. Every line gets a newline.
    cups_message(9, "x", 1, "f", "plain");
    EXPECT_EQ(err.text(), "ERROR: 'fwrite()' failure\nDEBUG2: n=5\nWARNING: w\nPPD: p\nDEBUG: d\nplain\n");
}

TEST(FilterLog, NoConfigurationNoLog) {
    vpltest::TempDir dir;
    // With no `.lcf` file, no log is opened, log_print does nothing, and no `.log` file is
    // created.
    log_init_in(dir.path().c_str(), k_name);
    EXPECT_EQ(log_file_path(), nullptr);
    log_print(1, "nothing");
    log_close();
    EXPECT_EQ(slurp(dir.file(std::string(k_name) + ".log")), "<missing>");
}

TEST(FilterLog, LevelsAndFileName) {
    vpltest::TempDir dir;
    write_config(dir, "LOG_LEVEL=5\nUSE_PID=1\n");
    // Only the program's base name is used for files, even when a full filter path is given.
    log_init_in(dir.path().c_str(), (std::string("/usr/lib/cups/filter/") + k_name).c_str());
    const std::string path = dir.file(std::string(k_name) + "-" + std::to_string(getpid()) + ".log");
    ASSERT_NE(log_file_path(), nullptr);
    EXPECT_EQ(log_file_path(), path);
    // log_message puts "[file:line:function]" before the text and adds the newline itself, while
    // log_print text carries its own.
    log_message(5, "ppm", 12, "PPM_ReadHeader", "kept %d", 5);
    log_print(6, "dropped\n");
    log_print(0x15, "dropped: a bit above the level the configuration lacks\n");
    char* args[] = {const_cast<char*>("a"), const_cast<char*>("b")};
    // Each argument is written as argv[i]=<value>.
    log_args(1, 2, args);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    log_close();
    EXPECT_EQ(slurp(path), "[ppm:12:PPM_ReadHeader] kept 5\nargv[0]=<a>\nargv[1]=<b>\n");
}

TEST(FilterLog, EmptyLogIsDeletedAndAppendKeeps) {
    vpltest::TempDir dir;
    const std::string path = dir.file(std::string(k_name) + ".log");
    write_config(dir, "LOG_LEVEL=0\n");
    log_init_in(dir.path().c_str(), k_name);
    // At level 0 a level 1 message is dropped, and a log left empty is deleted at close.
    log_print(1, "filtered out\n");
    log_close();
    EXPECT_EQ(slurp(path), "<missing>");

    write_config(dir, "LOG_LEVEL=2\nAPPEND_MODE=1\nFLUSH_MODE=1\n");
    // With APPEND_MODE=1, each open adds to the same file instead of truncating it.
    for (const char* text : {"one\n", "two\n"}) {
        log_init_in(dir.path().c_str(), k_name);
        log_print(2, "%s", text);
        log_close();
    }
    EXPECT_EQ(slurp(path), "one\ntwo\n");
}

TEST(FilterLog, TimestampInTheFileName) {
    vpltest::TempDir dir;
    write_config(dir, "LOG_LEVEL=2\nUSE_TIMESTAMP=1\n");
    log_init_in(dir.path().c_str(), k_name);
    ASSERT_NE(log_file_path(), nullptr);
    const std::string leaf = std::string(log_file_path()).substr(dir.path().size() + 1);
    // rastertovpl-merinta-2026-01-31-08:15:00.log
    EXPECT_EQ(leaf.size(), std::string(k_name).size() + 1 + 19 + 4) << leaf;
    EXPECT_EQ(leaf.substr(leaf.size() - 4), ".log");
    // Index name + 11 falls right after the ten-character date that follows the name and its dash.
    EXPECT_EQ(leaf[std::string(k_name).size() + 11], '-');
    log_print(1, "x\n");
    log_close();
}

TEST(FilterLog, UntrustedConfigurationIsIgnored) {
    struct Case {
        const char* name;
        mode_t mode;
        bool symlink;
    } cases[] = {{"group-writable", 0660, false}, {"world-writable", 0606, false}, {"symbolic link", 0600, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vpltest::TempDir dir;
        const std::string config = dir.file(std::string(k_name) + ".lcf");
        if (c.symlink) {
            const std::string real = dir.file("real.lcf");
            vpltest::write_file(real, "LOG_LEVEL=5\n", 12);
            chmod(real.c_str(), 0600);
            // A link is refused even when it points to a private file with a valid level.
            ASSERT_EQ(symlink(real.c_str(), config.c_str()), 0);
        } else {
            write_config(dir, "LOG_LEVEL=5\n", c.mode);
        }
        log_init_in(dir.path().c_str(), k_name);
        EXPECT_EQ(log_file_path(), nullptr);
        log_close();
    }
}

TEST(FilterLog, LogFileThatIsALinkToAnotherFileIsNotWritten) {
    struct Case {
        const char* name;
        int (*link_to)(const char*, const char*);
        const char* append;
    } cases[] = {
        {"symbolic link", symlink, "0"},
        {"hard link, truncating", link, "0"},
        {"hard link, appending", link, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vpltest::TempDir dir;
        write_config(dir, std::string("LOG_LEVEL=5\nAPPEND_MODE=") + c.append + "\n");
        const std::string victim = dir.file("victim");
        vpltest::write_file(victim, "keep", 4);
        ASSERT_EQ(c.link_to(victim.c_str(), dir.file(std::string(k_name) + ".log").c_str()), 0);
        // Capture starts after the files are set up, so only the open error from log_init_in is
        // checked.
        StderrCapture err;
        log_init_in(dir.path().c_str(), k_name);
        EXPECT_EQ(log_file_path(), nullptr);
        log_print(1, "written nowhere\n");
        log_close();
        EXPECT_EQ(slurp(victim), "keep");
        EXPECT_NE(err.text().find("file open error"), std::string::npos);
    }
}

TEST(FilterLog, TimeAndTextHelpers) {
    char buffer[28];
    const time_t when = 0;
    // Formatting the epoch gives 26 characters, ending in a six-digit fraction of zeros.
    const std::string stamp = timestamp_text(buffer, sizeof(buffer), &when);
    EXPECT_EQ(stamp.size(), 26u);
    EXPECT_EQ(stamp.substr(19), ".000000");
    EXPECT_GT(now_ms(), 1600000000000ull);
    // A start time in the future is shown as "0.000".
    EXPECT_STREQ(run_time_text(now_ms() + 5000), "0.000");
    char small[4];
    // Copies at most size − 1 bytes and ends the result with a NUL. With a size of 0, nothing is
    // written.
    copy_bounded(small, "abcdef", sizeof(small));
    EXPECT_STREQ(small, "abc");
    copy_bounded(small, "xyz", 0);
    EXPECT_STREQ(small, "abc");
}

}  // namespace
