#pragma once
// Runs a program and collects its standard output (standard error goes to the test's), in the
// network namespace of the calling thread: a child takes over the namespace of the thread that
// starts it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace LanseekTest {

struct Outcome {
    int status = -1;  // exit status; -1 when the program did not end by itself or did not start
    std::string out;
};

// Starts argv[0] (searched in PATH) with the test's environment plus extraEnv; -1 when it could
// not start. outFd: where its standard output goes (-1 keeps the test's).
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv, int outFd,
                   std::string& why) {
    std::vector<std::string> env(extraEnv);
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    std::vector<char*> envp, args;
    for (std::string& e : env) envp.push_back(&e[0]);
    envp.push_back(nullptr);
    std::vector<std::string> argCopy(argv);
    for (std::string& a : argCopy) args.push_back(&a[0]);
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    // SIGPIPE as a shell leaves it to a pipeline, whatever the test program does with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        why = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return -1;
    }
    return pid;
}

// Waits for the child; kills it when it is still running after timeoutMs. Its exit status, or -1.
inline int Reap(pid_t pid, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(5000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline Outcome RunProgram(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
                   int timeoutMs = 20000) {
    Outcome outcome;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        outcome.out = std::string("pipe: ") + std::strerror(errno);
        return outcome;
    }
    std::string why;
    const pid_t pid = Spawn(argv, extraEnv, fds[1], why);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        outcome.out = why;
        return outcome;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p = {fds[0], POLLIN, 0};
        const int ready = poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        const ssize_t n = read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        outcome.out.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    outcome.status = Reap(pid, 1000);
    return outcome;
}

}  // namespace LanseekTest
