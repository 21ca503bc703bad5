// How the filter ends when its output fails or CUPS cancels the job: a closed pipe and a file-size
// limit are write errors with a message and status 1; SIGTERM ends the job at the printer, and the
// booklet pass never outlives the filter.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "PsTest.h"

namespace {

const std::string kBooklet =
    "*OpenUI *Booklet/Booklet: PickOne\n*DefaultBooklet: Off\n*Booklet Off/Off: \"\"\n*Booklet On/On: \"\"\n"
    "*CloseUI: *Booklet\n";
const std::string kExitLanguage = "\x1b%-12345X";
// Only a guard against a hang: every wait below ends as soon as its condition holds.
constexpr int kHangGuardMs = 60000;

struct Pipe {
    int read = -1, write = -1;
    Pipe() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read = fds[0];
            write = fds[1];
        }
    }
    ~Pipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() {
        if (read >= 0) close(read);
        read = -1;
    }
    void CloseWrite() {
        if (write >= 0) close(write);
        write = -1;
    }
};

// Starts the test filter in a process group of its own (as cupsd starts filters) with the given
// descriptors as its standard streams.
pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in, int out,
            int err) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_adddup2(&actions, err, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environment) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, &attr, args.data(), envs.data()) != 0) pid = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int Wait(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads fd until at least `until` bytes have come, or to its end when until is 0. False when the
// hang guard ran out.
bool ReadFrom(int fd, std::string* data, size_t until = 0) {
    char buffer[65536];
    while (until == 0 || data->size() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kHangGuardMs) <= 0) return false;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return until == 0;
        data->append(buffer, static_cast<size_t>(n));
    }
    return true;
}

// The processes whose parent is pid and that still run (zombies count as ended).
std::vector<pid_t> LiveChildren(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) continue;
        const size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid && state != 'Z')
            children.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
    }
    return children;
}

bool Ended(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close != std::string::npos && line.size() > close + 2 &&
           (line[close + 2] == 'Z' || line[close + 2] == 'X');
}

// A process closes its files a little before it is marked as ended: waits for the mark.
bool WaitEnded(pid_t pid) {
    for (int waited = 0; waited < kHangGuardMs; waited += 10) {
        if (Ended(pid)) return true;
        usleep(10000);
    }
    return false;
}

class FilterEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(dir.path().empty());
        pstest::WriteFile(dir / "test.ppd", pstest::TestPPD(kBooklet));
        // Several times what the filter reads at once.
        pstest::WriteFile(dir / "job", pstest::DscJob(2000));
    }

    std::vector<std::string> Env() const { return {"PPD=" + (dir / "test.ppd"), "TMPDIR=" + dir.path()}; }

    pstest::TempDir dir;
};

TEST_F(FilterEndTest, WriteFailuresAreErrors) {
    struct Case {
        const char* what;
        const char* options;
        bool closedPipe;  // else a file-size limit of 4 KiB on the output file
        std::string message;
    } cases[] = {
        {"closed pipe", "", true, "ERROR: Unable to write the print job: Broken pipe\n"},
        {"closed pipe, booklet", "Booklet=On", true, "ERROR: Unable to write the print job: Broken pipe\n"},
        {"file-size limit", "", false, "ERROR: Unable to write the print job: File too large\n"},
        {"file-size limit, booklet", "Booklet=On", false,
         "ERROR: Unable to write the print job: File too large\n"},
    };
    for (const auto& c : cases) {
        pstest::RunResult r;
        if (c.closedPipe) {
            Pipe out;
            out.CloseRead();
            const int in = open((dir / "job").c_str(), O_RDONLY | O_CLOEXEC);
            const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            const pid_t pid = Start({PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", c.options}, Env(),
                                    in, out.write, err);
            close(in);
            close(err);
            ASSERT_GT(pid, 0);
            r.status = Wait(pid);
            r.err = pstest::ReadFile(dir / "err");
        } else {
            r = pstest::Run(dir,
                            {"prlimit", "--fsize=4096", "--", PSTOVELPS_TEST_FILTER, "7", "alice", "report",
                             "1", c.options},
                            Env(), dir / "job", dir / "out");
        }
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.what << ": " << r.err;
    }
}

TEST_F(FilterEndTest, CancelEndsTheJobAtThePrinter) {
    // The input stays open, as when the filters before ours are still at work.
    Pipe in, out, err;
    const pid_t pid =
        Start({PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", ""}, Env(), in.read, out.write, err.write);
    ASSERT_GT(pid, 0);
    in.CloseRead();
    out.CloseWrite();
    err.CloseWrite();
    // One piece of the job that the filter reads at once; an empty pipe takes it without waiting.
    const std::string job = pstest::ReadFile(dir / "job");
    ASSERT_GT(job.size(), 2u * 65536);
    ASSERT_EQ(write(in.write, job.data(), 65536), 65536);
    std::string printed;
    ASSERT_TRUE(ReadFrom(out.read, &printed, 4096)) << "the job never reached the output";
    kill(pid, SIGTERM);
    EXPECT_TRUE(ReadFrom(out.read, &printed));
    std::string messages;
    EXPECT_TRUE(ReadFrom(err.read, &messages));
    EXPECT_EQ(Wait(pid), 0);
    EXPECT_EQ(messages.find("ERROR:"), std::string::npos) << messages;
    EXPECT_NE(messages.find("DEBUG: pstovelps: job canceled\n"), std::string::npos) << messages;
    // What the printer got is the start of the job, then the sequence that ends it.
    ASSERT_GT(printed.size(), kExitLanguage.size());
    EXPECT_EQ(printed.substr(printed.size() - kExitLanguage.size()), kExitLanguage);
    EXPECT_LT(printed.size(), job.size());
}

TEST_F(FilterEndTest, TheBookletPassEndsWithTheFilter) {
    struct Case {
        const char* what;
        int signal;
        bool group;  // to the process group, as cupsd running as root sends it
        int status;
    } cases[] = {
        {"SIGTERM to the filter", SIGTERM, false, 0},
        {"SIGTERM to its group", SIGTERM, true, 0},
        {"SIGKILL to the filter", SIGKILL, false, 128 + SIGKILL},
    };
    for (const auto& c : cases) {
        Pipe in, out, err;
        const pid_t pid = Start({PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", "Booklet=On"}, Env(),
                                in.read, out.write, err.write);
        ASSERT_GT(pid, 0);
        in.CloseRead();
        out.CloseWrite();
        err.CloseWrite();
        const std::string job = pstest::ReadFile(dir / "job");
        ASSERT_EQ(write(in.write, job.data(), 1000), 1000);
        // The booklet pass reads the job that never ends.
        std::vector<pid_t> children;
        for (int waited = 0; children.empty() && waited < kHangGuardMs; waited += 10) {
            children = LiveChildren(pid);
            if (children.empty()) usleep(10000);
        }
        ASSERT_EQ(children.size(), 1u) << c.what;
        kill(c.group ? -pid : pid, c.signal);
        // The pass holds the output open too: its end shows that both have ended.
        std::string printed, messages;
        EXPECT_TRUE(ReadFrom(out.read, &printed)) << c.what << ": the booklet pass outlived the filter";
        EXPECT_TRUE(ReadFrom(err.read, &messages)) << c.what;
        EXPECT_EQ(Wait(pid), c.status) << c.what;
        EXPECT_TRUE(WaitEnded(children[0])) << c.what;
        EXPECT_TRUE(printed.empty()) << c.what;
        EXPECT_EQ(messages.find("ERROR:"), std::string::npos) << c.what << ": " << messages;
        if (c.signal == SIGTERM) {
            EXPECT_NE(messages.find("DEBUG: pstovelps: job canceled\n"), std::string::npos) << c.what;
        }
    }
}

// The filter's run as the first process of a pid namespace of its own, traced: the moment the
// filter has reaped its booklet pass (a wait call has returned and the pass is gone), the pass's
// id goes to an unrelated process and the filter gets SIGTERM. Returns 0 when that process
// outlived the cancel, 1 when the filter signalled it, 2 when the test could not be set up, 3
// when no reap was seen; says what happened in the log.
int CancelAtTheReap(const std::vector<std::string>& argv, const std::vector<std::string>& env, int in,
                    int out, int err, FILE* log) {
    std::vector<char*> args, envs;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envs.push_back(const_cast<char*>(e.c_str()));
    envs.push_back(nullptr);
    const pid_t filter = fork();
    if (filter == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(120);
        execve(args[0], args.data(), envs.data());
        _exit(121);
    }
    int status = 0;
    if (filter < 0 || waitpid(filter, &status, 0) != filter || !WIFSTOPPED(status)) {
        fprintf(log, "the filter did not start under the tracer\n");
        return 2;
    }
    ptrace(PTRACE_SETOPTIONS, filter, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL);
    std::vector<pid_t> children;
    pid_t innocent = -1;
    long number = -1;
    int signal = 0;
    while (true) {
        if (ptrace(PTRACE_SYSCALL, filter, nullptr, signal) != 0) break;
        signal = 0;
        if (waitpid(filter, &status, __WALL) != filter || !WIFSTOPPED(status)) break;
        if (status >> 16 != 0) continue;  // an event stop
        if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
            if (innocent > 0 && WSTOPSIG(status) == SIGTERM) {
                // The cancel reaches the filter now: let it run its course untraced.
                ptrace(PTRACE_DETACH, filter, nullptr, SIGTERM);
                break;
            }
            signal = WSTOPSIG(status);
            continue;
        }
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, filter, sizeof info, &info) <= 0) {
            fprintf(log, "no system call information\n");
            return 2;
        }
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
            number = static_cast<long>(info.entry.nr);
            continue;
        }
        if (info.op != PTRACE_SYSCALL_INFO_EXIT) continue;
        if ((number == SYS_clone || number == SYS_clone3 || number == SYS_fork || number == SYS_vfork) &&
            info.exit.rval > 0)
            children.push_back(static_cast<pid_t>(info.exit.rval));
        if ((number != SYS_wait4 && number != SYS_waitid) || innocent > 0) continue;
        for (const pid_t child : children) {
            if (kill(child, 0) == 0 || errno != ESRCH) continue;
            // Reaped: its id is free, and the next process of the namespace takes it.
            FILE* last = fopen("/proc/sys/kernel/ns_last_pid", "w");
            if (last == nullptr || fprintf(last, "%d", child - 1) < 0 || fclose(last) != 0) {
                fprintf(log, "cannot choose the next process id: %s\n", strerror(errno));
                return 2;
            }
            innocent = fork();
            if (innocent == 0) {
                pause();
                _exit(0);
            }
            if (innocent != child) {
                fprintf(log, "the reaped id %d went to %d instead\n", child, innocent);
                return 2;
            }
            kill(filter, SIGTERM);
            break;
        }
    }
    while (waitpid(filter, &status, __WALL) == filter && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    }
    if (innocent <= 0) {
        fprintf(log, "the filter never reaped its booklet pass\n");
        return 3;
    }
    const bool killed = waitpid(innocent, &status, WNOHANG) == innocent;
    if (killed) {
        fprintf(log, "the process that took id %d got signal %d\n", innocent,
                WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    } else {
        kill(innocent, SIGKILL);
        waitpid(innocent, &status, 0);
    }
    return killed ? 1 : 0;
}

TEST_F(FilterEndTest, CancelAfterTheReapSignalsNoReusedId) {
    // The cancel comes right after the filter has reaped its booklet pass, while the pass's id
    // already belongs to another process.
    if (geteuid() != 0) GTEST_SKIP() << "choosing process ids needs root";
    pstest::WriteFile(dir / "small", pstest::DscJob(3));
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    // LeakSanitizer cannot work inside a traced process.
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    for (const auto& e : Env()) env.push_back(e);
    const std::vector<std::string> argv = {PSTOVELPS_TEST_FILTER, "7", "alice", "report", "1", "Booklet=On"};
    const int in = open((dir / "small").c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* log = fopen((dir / "log").c_str(), "we");
    ASSERT_TRUE(in >= 0 && out >= 0 && err >= 0 && log != nullptr);
    setvbuf(log, nullptr, _IONBF, 0);
    const pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWPID) != 0) _exit(77);
        const pid_t first = fork();
        if (first == 0) _exit(CancelAtTheReap(argv, env, in, out, err, log));
        int status = 0;
        while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 100);
    }
    close(in);
    close(out);
    close(err);
    fclose(log);
    ASSERT_GT(outer, 0);
    const int result = Wait(outer);
    if (result == 77) GTEST_SKIP() << "no pid namespace can be made here";
    EXPECT_EQ(result, 0) << pstest::ReadFile(dir / "log") << pstest::ReadFile(dir / "err");
    EXPECT_NE(pstest::ReadFile(dir / "err").find("DEBUG: pstovelps: job canceled\n"), std::string::npos);
}

}  // namespace
