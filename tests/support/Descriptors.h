#pragma once
// The process's open descriptors as the kernel lists them, the one connected to a given peer, and
// what a child started by fork and exec inherits of them: to check close-on-exec and socket
// options on descriptors that the code under test keeps to itself.
//
//   const auto before = vftest::OpenDescriptors();
//   ... open a device ...
//   const auto made = vftest::NewDescriptors(before);        // fd -> "socket:[1234]"
//   const auto inherited = vftest::TargetsInheritedByChild(); // what an exec'd program holds

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

namespace vftest {

// Where the descriptor points ("socket:[1234]", "/dev/usb/lp0", "pipe:[99]"); "" when closed.
inline std::string DescriptorTarget(int fd) {
    char link[64];
    char target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<size_t>(n));
}

// Every open descriptor of this process with its target.
inline std::map<int, std::string> OpenDescriptors() {
    std::map<int, std::string> out;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return out;
    const int own = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const int fd = std::atoi(entry->d_name);
        if (fd == own) continue;
        const std::string target = DescriptorTarget(fd);
        if (!target.empty()) out[fd] = target;
    }
    ::closedir(dir);
    return out;
}

// The descriptors opened since the snapshot (or reused for another target).
inline std::map<int, std::string> NewDescriptors(const std::map<int, std::string>& before) {
    std::map<int, std::string> out;
    for (const auto& d : OpenDescriptors()) {
        const auto old = before.find(d.first);
        if (old == before.end() || old->second != d.second) out.insert(d);
    }
    return out;
}

inline uint16_t PortOf(const sockaddr_storage& sa) {
    if (sa.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&sa)->sin_port);
    if (sa.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&sa)->sin6_port);
    return 0;
}

// The descriptor of a TCP connection whose peer listens on the given port; -1 when none.
inline int SocketConnectedTo(uint16_t peerPort) {
    for (const auto& d : OpenDescriptors()) {
        if (d.second.compare(0, 7, "socket:") != 0) continue;
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        if (::getpeername(d.first, reinterpret_cast<sockaddr*>(&sa), &len) != 0) continue;
        // Our side connects from another port; the peer's accepted socket has it as local port.
        sockaddr_storage local{};
        socklen_t localLen = sizeof local;
        if (PortOf(sa) == peerPort &&
            (::getsockname(d.first, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
             PortOf(local) != peerPort)) {
            return d.first;
        }
    }
    return -1;
}

// The targets of every descriptor that a program started now by fork and exec holds: the child
// (a shell) lists its own descriptors into a pipe. Empty set and ok false when that failed.
inline std::set<std::string> TargetsInheritedByChild(bool& ok) {
    ok = false;
    std::set<std::string> out;
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return out;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return out;
    }
    if (child == 0) {
        ::dup2(pipeFds[1], 1);  // the copy on 1 stays open across exec
        // The shell's glob opens the directory it lists; that descriptor is gone by the time
        // readlink looks, hence the silenced errors.
        ::execl("/bin/sh", "sh", "-c", "for f in /proc/$$/fd/*; do readlink \"$f\" 2>/dev/null; done; true",
                (char*)nullptr);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty()) out.insert(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // The child's own output pipe is always among them.
    ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && !out.empty();
    return out;
}

// The descriptors of the map that a child started now by fork and exec would hold.
inline std::map<int, std::string> LeakedIntoChild(const std::map<int, std::string>& descriptors, bool& ok) {
    const std::set<std::string> inherited = TargetsInheritedByChild(ok);
    std::map<int, std::string> out;
    for (const auto& d : descriptors)
        if (inherited.count(d.second) != 0) out.insert(d);
    return out;
}

}  // namespace vftest
