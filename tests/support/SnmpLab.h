#pragma once
// Real Net-SNMP agents (snmpd) in network namespaces of their own, on links (bridges) that end in
// a client namespace where the test's SNMP code runs. Everything is made with unique names and
// goes away with the object: the agents are stopped by their process ids and the namespaces
// vanish with their last descriptor.
//
//   client namespace: bridge "vfbr<N>" per link with the client's addresses; a default route on
//   link 0 so that 255.255.255.255 leaves through it.
//   agent namespace: "vfa" (veth into the link's bridge) with the agent's addresses; lo up.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "NetNamespace.h"

namespace VfTestSupport {

struct SnmpAgentSpec {
    unsigned link = 0;
    std::vector<std::string> addresses;  // "10.213.50.2/24", "fe80::2/64" (IPv6 without duplicate detection)
    std::string mac;                     // of "vfa"; empty: the kernel's choice
    // The only community the agent answers (read-only, over IPv4 and IPv6).
    std::string community = "public";
    // Lines after the agent's "rocommunity" / "rocommunity6" lines; "%DIR%" becomes the agent's own
    // directory (for pass scripts).
    std::string config;
    // Executable files written into the agent's directory before it starts: name, content.
    std::vector<std::pair<std::string, std::string>> scripts;
    // Agent modules left out besides smux (for example "hr_print" to override hrPrinterStatus).
    std::vector<std::string> withoutModules;
    // false: the namespace and its addresses only, for a responder of the test's own.
    bool startAgent = true;
    // IPv4 prefixes ("10.213.88.0/21") whose every address is the namespace's own (a local
    // route), so that one responder may answer from thousands of hosts.
    std::vector<std::string> localRoutes;
};

class SnmpLab {
public:
    // The client namespace alone; null with the reason when namespaces cannot be made.
    static std::unique_ptr<SnmpLab> Create(std::string& why);
    ~SnmpLab();
    SnmpLab(const SnmpLab&) = delete;
    SnmpLab& operator=(const SnmpLab&) = delete;

    // A bridge in the client namespace with the client's addresses on it; links are numbered
    // from 0 in the order they are added.
    bool AddLink(const std::vector<std::string>& clientAddresses, std::string& why);
    // A namespace with one agent, attached to its link. The agent runs once Start() returned.
    bool AddAgent(const SnmpAgentSpec& wanted, std::string& why);
    // Starts every agent, waits until each listens, then seals the namespaces' names.
    bool Start(std::string& why);

    // Runs fn in a thread inside the client namespace.
    void RunClient(const std::function<void()>& fn) const { m_client->RunInside(fn); }
    // Runs fn in a thread inside the namespace of agent i.
    void RunAgent(size_t i, const std::function<void()>& fn) const { m_agents[i].ns->RunInside(fn); }
    // The interface index of "vfbr<link>" in the client namespace.
    unsigned LinkIndex(unsigned link) const;
    // Stops agent i (its namespace and addresses stay).
    void StopAgent(size_t i);
    // The log that agent i wrote.
    std::string AgentLog(size_t i) const;

private:
    struct Agent {
        std::unique_ptr<NetNamespace> ns;
        std::string dir;
        std::vector<std::string> argv;
        pid_t pid = -1;
    };

    SnmpLab() {}

    std::unique_ptr<NetNamespace> m_client;
    unsigned m_links = 0;
    std::vector<Agent> m_agents;
    bool m_sealed = false;
};

}  // namespace VfTestSupport
