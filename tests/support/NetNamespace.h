#pragma once
// Network namespaces for tests that need interfaces, addresses or an isolated network.
//
// A namespace is created with a unique name only while `ip` configures it; Seal() then removes
// the name and the namespace lives on through an open descriptor, so the kernel removes it (with
// its interfaces) when the test program ends, even when the program crashes.

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace VfTestSupport {

class NetNamespace {
public:
    // A new, empty namespace (only a loopback interface that is down); null with the reason when
    // none can be made (not root, no `ip`).
    static std::unique_ptr<NetNamespace> Create(std::string& why);
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // The name, valid until Seal().
    const std::string& name() const { return m_name; }
    // Runs `ip -n <name> <args>`; false (with the command's output in why) when it fails.
    bool Ip(const std::vector<std::string>& args, std::string& why) const;
    // Removes the name; the namespace stays as long as this object lives.
    void Seal();
    // Runs fn in a thread that has entered the namespace. Sockets made there stay in the
    // namespace when used from other threads.
    void RunInside(const std::function<void()>& fn) const;

    // Runs fn in a thread that has its own new, empty network namespace (nothing reachable, not
    // even loopback); false when the thread could not get one.
    static bool RunIsolated(const std::function<void()>& fn);

    // Runs `ip <args>` in the caller's namespace.
    static bool RunIp(const std::vector<std::string>& args, std::string& why);

private:
    NetNamespace(const std::string& name, int fd) : m_name(name), m_fd(fd), m_sealed(false) {}

    std::string m_name;
    int m_fd;
    bool m_sealed;
};

}  // namespace VfTestSupport
