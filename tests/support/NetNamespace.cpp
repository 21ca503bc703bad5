/*
 * Creates a uniquely named Linux network namespace with the `ip` command and keeps a descriptor to
 * its /run/netns file, so the namespace stays reachable after Seal deletes its name. Commands run
 * by fork/exec, and their output goes into the error text. RunInside runs a function on a helper
 * thread that joins the namespace with setns, which leaves the caller's thread where it was.
 * RunIsolated does the same in a fresh anonymous namespace from unshare. Create needs an effective
 * user of root.
 */
#include "NetNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace VfTestSupport {
namespace {

// fork/exec without a shell: arguments go to `ip` as they are.
bool Run(const std::vector<std::string>& argv, std::string& why) {
    int pipefd[2];
    if (pipe(pipefd) != 0) {
        why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        why = std::string("fork: ") + std::strerror(errno);
        close(pipefd[0]);
        close(pipefd[1]);
        return false;
    }
    if (pid == 0) {
        // Stdout and stderr both go into the pipe, so a failure message carries ip's own output.
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // When PATH yields no ip, these fixed paths are tried in turn; exit code 127 then reports
        // that none was found.
        for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
            execv(path, args.data());
        _exit(127);
    }
    // The parent closes its write end so that read returns end of file once the child exits.
    close(pipefd[1]);
    std::string output;
    char buffer[512];
    // The pipe is drained before waitpid, so a child with a full pipe cannot block forever.
    for (ssize_t n; (n = read(pipefd[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        output.append(buffer, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    why = "'";
    for (size_t i = 0; i < argv.size(); ++i) why += (i ? " " : "") + argv[i];
    why += "' failed";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 127) why += " (ip not found)";
    if (!output.empty()) why += ": " + output;
    return false;
}

// Together with the pid this gives unique names, for example "vftest-4242-0" and then
// "vftest-4242-1".
std::atomic<unsigned> g_serial{0};

}  // namespace

bool NetNamespace::RunIp(const std::vector<std::string>& args, std::string& why) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Run(argv, why);
}

std::unique_ptr<NetNamespace> NetNamespace::Create(std::string& why) {
    if (geteuid() != 0) {
        why = "network namespaces need root";
        return nullptr;
    }
    const std::string name = "vftest-" + std::to_string(getpid()) + "-" + std::to_string(g_serial++);
    if (!RunIp({"netns", "add", name}, why)) return nullptr;
    const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open /run/netns/" + name + ": " + std::strerror(errno);
        std::string ignored;
        // Removes the name that was just added, so a failed Create leaves no namespace behind.
        RunIp({"netns", "del", name}, ignored);
        return nullptr;
    }
    return std::unique_ptr<NetNamespace>(new NetNamespace(name, fd));
}

NetNamespace::~NetNamespace() {
    Seal();
    close(m_fd);
}

bool NetNamespace::Ip(const std::vector<std::string>& args, std::string& why) const {
    std::vector<std::string> full{"-n", m_name};
    full.insert(full.end(), args.begin(), args.end());
    return RunIp(full, why);
}

void NetNamespace::Seal() {
    // Makes Seal safe to repeat: the destructor calls it again after an explicit Seal.
    if (m_sealed) return;
    m_sealed = true;
    std::string ignored;
    RunIp({"netns", "del", m_name}, ignored);
}

void NetNamespace::RunInside(const std::function<void()>& fn) const {
    // setns changes only the calling thread, so a helper thread is used. Joining it keeps the
    // captured references valid.
    std::thread([&] {
        if (setns(m_fd, CLONE_NEWNET) != 0) std::abort();  // the namespace exists: this cannot fail as root
        fn();
    }).join();
}

bool NetNamespace::RunIsolated(const std::function<void()>& fn) {
    bool entered = false;
    std::thread([&] {
        if (unshare(CLONE_NEWNET) != 0) return;
        entered = true;
        fn();
    }).join();
    return entered;
}

}  // namespace VfTestSupport
