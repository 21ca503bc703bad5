/*
 * Builds a lab of network namespaces for SNMP tests: a client namespace holding bridges, and one
 * namespace per agent joined to a bridge by a veth pair and running snmpd. Create makes the client
 * namespace with loopback up, AddLink adds bridges, AddAgent builds an agent's namespace, wiring
 * and working directory, and Start spawns the agents and waits until each listens. Links must
 * exist before the agents that use them, and everything must be added before Start, because Start
 * seals the namespaces and removes the names that `ip -n`, `netns` and `netns exec` refer to. The
 * destructor stops every agent and deletes its directory.
 */
#include "SnmpLab.h"

#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace VfTestSupport {
namespace {

// Loops because write may move fewer bytes than asked, and retries after EINTR; on failure why
// names the path and the errno text. The mode only applies when the file is created.
bool WriteFile(const std::string& path, const std::string& content, mode_t mode, std::string& why) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) {
        why = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = "cannot write " + path + ": " + std::strerror(errno);
            close(fd);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
    return true;
}

std::string Replace(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again; for example "%DIR%/x" with "/tmp/a" gives "/tmp/a/x".
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// Whether the process listens on UDP port 161 in its namespace (both families).
bool Listens(pid_t pid) {
    // These files list the UDP sockets of the namespace the process is in. The second column is
    // the local address with the port in hex, and 00A1 is 161. Both files must show such a socket;
    // a missing file reads as no lines and gives false.
    for (const char* file : {"udp", "udp6"}) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/net/" + file);
        std::string line;
        bool found = false;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            if (local.size() > 5 && local.compare(local.size() - 5, 5, ":00A1") == 0) found = true;
        }
        if (!found) return false;
    }
    return true;
}

// Runs the commands in one `ip -batch` inside the namespace: one process instead of one each.
bool Batch(const NetNamespace& ns, const std::vector<std::vector<std::string>>& commands, std::string& why) {
    // mkstemp is only used to reserve a unique name; the file is closed and rewritten by WriteFile
    // with mode 0600. Arguments are joined with single spaces, one command per line, and the file
    // is removed whether or not `ip` succeeded.
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vf-ip-XXXXXX";
    const int fd = mkstemp(&path[0]);
    if (fd < 0) {
        why = std::string("mkstemp: ") + std::strerror(errno);
        return false;
    }
    close(fd);
    std::string text;
    for (const auto& command : commands) {
        for (size_t i = 0; i < command.size(); ++i) text += (i ? " " : "") + command[i];
        text += "\n";
    }
    const bool ok = WriteFile(path, text, 0600, why) && ns.Ip({"-batch", path}, why);
    unlink(path.c_str());
    return ok;
}

}  // namespace

std::unique_ptr<SnmpLab> SnmpLab::Create(std::string& why) {
    std::unique_ptr<SnmpLab> lab(new SnmpLab);
    lab->m_client = NetNamespace::Create(why);
    if (!lab->m_client) return nullptr;
    // A new namespace starts with loopback down, so the client cannot reach its own addresses
    // until this runs.
    if (!lab->m_client->Ip({"link", "set", "lo", "up"}, why)) return nullptr;
    return lab;
}

SnmpLab::~SnmpLab() {
    // Agents are stopped before their directories are removed; removal errors go into an error
    // code and are ignored.
    for (size_t i = 0; i < m_agents.size(); ++i) StopAgent(i);
    for (Agent& agent : m_agents) {
        std::error_code ignored;
        if (!agent.dir.empty()) std::filesystem::remove_all(agent.dir, ignored);
    }
}

void SnmpLab::StopAgent(size_t i) {
    Agent& agent = m_agents[i];
    if (agent.pid <= 0) return;
    // Asks politely first, polling every 5 ms for up to 3 s, then forces the end with SIGKILL.
    // Each path reaps the child, and a pid of -1 makes a later call return at once.
    kill(agent.pid, SIGTERM);
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (waitpid(agent.pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > until) {
            kill(agent.pid, SIGKILL);
            waitpid(agent.pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    agent.pid = -1;
}

bool SnmpLab::AddLink(const std::vector<std::string>& clientAddresses, std::string& why) {
    // Bridges are numbered by m_links, which only grows after a successful batch. Addresses with
    // ':' are IPv6 and get nodad so they are usable at once; addrgenmode none keeps the kernel
    // from adding a link-local address of its own. Only the first link gets the default route.
    const std::string bridge = "vfbr" + std::to_string(m_links);
    std::vector<std::vector<std::string>> steps = {{"link", "add", bridge, "type", "bridge"},
                                                   {"link", "set", bridge, "addrgenmode", "none"}};
    for (const std::string& address : clientAddresses) {
        if (address.find(':') != std::string::npos)
            steps.push_back({"addr", "add", address, "dev", bridge, "nodad"});
        else
            steps.push_back({"addr", "add", address, "dev", bridge});
    }
    steps.push_back({"link", "set", bridge, "up"});
    if (m_links == 0) steps.push_back({"route", "add", "default", "dev", bridge});
    if (!Batch(*m_client, steps, why)) return false;
    ++m_links;
    return true;
}

bool SnmpLab::AddAgent(const SnmpAgentSpec& wanted, std::string& why) {
    // Agents need an existing link to join.
    if (wanted.link >= m_links) {
        why = "no such link";
        return false;
    }
    Agent agent;
    agent.ns = NetNamespace::Create(why);
    if (!agent.ns) return false;
    const std::string port = "vfp" + std::to_string(m_agents.size());
    const std::string bridge = "vfbr" + std::to_string(wanted.link);
    // The veth pair is made in the agent namespace and its peer moved into the client namespace by
    // name, which works only while the client is not sealed. Each agent's end is called vfa in its
    // own namespace; the client end is vfp followed by the agent's index.
    std::vector<std::vector<std::string>> inAgent = {
        {"link", "add", "vfa", "type", "veth", "peer", "name", port, "netns", m_client->name()},
        {"link", "set", "vfa", "addrgenmode", "none"},
        {"link", "set", "lo", "up"}};
    if (!wanted.mac.empty()) inAgent.push_back({"link", "set", "vfa", "address", wanted.mac});
    for (const std::string& address : wanted.addresses) {
        if (address.find(':') != std::string::npos)
            inAgent.push_back({"addr", "add", address, "dev", "vfa", "nodad"});
        else
            inAgent.push_back({"addr", "add", address, "dev", "vfa"});
    }
    inAgent.push_back({"link", "set", "vfa", "up"});
    for (const std::string& prefix : wanted.localRoutes)
        inAgent.push_back({"route", "add", "local", prefix, "dev", "lo"});
    if (!Batch(*agent.ns, inAgent, why)) return false;
    // The bridge port carries no address of its own: only the bridge speaks for the client.
    if (!Batch(*m_client,
               {{"link", "set", port, "addrgenmode", "none"}, {"link", "set", port, "master", bridge},
                {"link", "set", port, "up"}},
               why))
        return false;

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/vf-snmpd-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        why = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    // From here on the agent is kept even on failure, so the destructor removes its directory.
    agent.dir = pattern;
    if (mkdir((agent.dir + "/state").c_str(), 0700) != 0) {
        why = std::string("mkdir: ") + std::strerror(errno);
        m_agents.push_back(std::move(agent));
        return false;
    }
    // Scripts are written executable (0700), with %DIR% turned into the agent's directory.
    for (const auto& script : wanted.scripts) {
        if (!WriteFile(agent.dir + "/" + script.first, Replace(script.second, "%DIR%", agent.dir), 0700, why)) {
            m_agents.push_back(std::move(agent));
            return false;
        }
    }
    const std::string config = "rocommunity " + wanted.community + "\nrocommunity6 " + wanted.community +
                               "\n" + Replace(wanted.config, "%DIR%", agent.dir) + "\n";
    if (!WriteFile(agent.dir + "/agent.conf", config, 0600, why)) {
        m_agents.push_back(std::move(agent));
        return false;
    }
    std::string modules = "-smux";
    for (const std::string& module : wanted.withoutModules) modules += "," + module;
    // An agent that is not to be started keeps an empty argv, so Start passes over it.
    if (!wanted.startAgent) {
        m_agents.push_back(std::move(agent));
        return true;
    }
    // -C with -c reads only this configuration; -M /nonexistent and an empty -m load no MIB files;
    // -I with the leading minus leaves out smux and the listed modules.
    agent.argv = {"ip",      "netns", "exec", agent.ns->name(), "snmpd", "-f", "-Lo", "-C", "-c",
                  agent.dir + "/agent.conf", "-M", "/nonexistent", "-m", "", "-I", modules, "udp:161,udp6:161"};
    m_agents.push_back(std::move(agent));
    return true;
}

bool SnmpLab::Start(std::string& why) {
    for (Agent& agent : m_agents) {
        // Running agents and those without argv are skipped, so repeated calls start only what has
        // not run.
        if (agent.pid > 0 || agent.argv.empty()) continue;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = agent.dir + "/log";
        // stdin is /dev/null and stdout and stderr both go to the agent's log, which AgentLog
        // returns when something fails. The child gets only the persistent-state directory and a
        // fixed PATH.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> env{"SNMP_PERSISTENT_DIR=" + agent.dir + "/state", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (std::string& a : agent.argv) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawnp(&pid, "ip", &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            why = std::string("cannot start snmpd: ") + std::strerror(rc);
            return false;
        }
        agent.pid = pid;
    }
    for (size_t i = 0; i < m_agents.size(); ++i) {
        if (m_agents[i].pid <= 0) continue;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Waits up to 10 s for UDP 161 in both families. An agent that exits is reaped and marked;
        // one that times out keeps its pid so the destructor still stops it.
        while (!Listens(m_agents[i].pid)) {
            int status = 0;
            if (waitpid(m_agents[i].pid, &status, WNOHANG) == m_agents[i].pid) {
                m_agents[i].pid = -1;
                why = "snmpd ended at once: " + AgentLog(i);
                return false;
            }
            if (std::chrono::steady_clock::now() > until) {
                why = "snmpd does not listen: " + AgentLog(i);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Sealing only after every agent listens, and only once; on failure the names stay.
    if (!m_sealed) {
        m_client->Seal();
        for (Agent& agent : m_agents) agent.ns->Seal();
        m_sealed = true;
    }
    return true;
}

unsigned SnmpLab::LinkIndex(unsigned link) const {
    unsigned index = 0;
    const std::string name = "vfbr" + std::to_string(link);
    // if_nametoindex looks in the calling thread's namespace, so the lookup runs inside the
    // client; 0 when there is no such bridge.
    RunClient([&] { index = if_nametoindex(name.c_str()); });
    return index;
}

std::string SnmpLab::AgentLog(size_t i) const {
    // The whole log as text; empty when it cannot be opened.
    std::ifstream in(m_agents[i].dir + "/log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace VfTestSupport
