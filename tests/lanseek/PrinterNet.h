#pragma once
// Simulated networks of the discovery program's tests: real snmpd agents in namespaces of their
// own, seen from a client namespace with two links.
//
//   link 0 (bridge "vfbr0"): client 10.213.90.1/24, fe80::1, 2001:db8:90::1 (a global prefix)
//   link 1 (bridge "vfbr1"): client 10.213.91.1/24, fe80::1 (link-local only)

#include <memory>
#include <string>
#include <vector>

#include "snmp/PrinterLab.h"
#include "support/SnmpLab.h"

namespace LanseekTest {

struct NetAgent {
    unsigned link;
    std::vector<std::string> addresses;  // with prefix lengths
    std::string deviceId;                // any bytes; empty: an agent that is no printer
    bool late = false;                   // answers each search's probe 50 ms late
    std::string community = "public";    // the only one it answers
};

inline std::string Hex(const std::string& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (const char byte : bytes) {
        const unsigned char c = static_cast<unsigned char>(byte);
        out += kDigits[c >> 4];
        out += kDigits[c & 0xF];
    }
    return out;
}

// A persistent pass script that answers each search's probe (hrPrinterStatus.1) 50 ms late (a
// tenth of the program's 500 ms of listening, which leaves room for snmpd starting the script):
// snmpd keeps the answer of a plain "pass" script for seconds, so that a second search would find
// the agent as quick as the others. Retries within a second of the last question are answered at
// once, since the agent answers one request at a time; bash built-ins only (the delay is a read
// that times out on an idle pipe), since a fork per question adds delays of its own.
inline std::string LateProbePersistScript() {
    return "#!/bin/bash\n"
           "exec 9<> <(:)\n"
           "st=.1.3.6.1.2.1.25.3.5.1.1\n"
           "last=0\n"
           "while read -r cmd; do\n"
           "  case \"$cmd\" in\n"
           "    PING) echo PONG ;;\n"
           "    get|getnext)\n"
           "      read -r oid\n"
           "      now=${EPOCHREALTIME/./}\n"
           "      (( now - last > 1000000 )) && read -r -t 0.05 -u 9\n"
           "      last=${EPOCHREALTIME/./}\n"
           "      case \"$cmd $oid\" in\n"
           "        \"get $st.1\"|\"getnext $st\"|\"getnext $st.0\") printf '%s\\ninteger\\n3\\n' \"$st.1\" "
           ";;\n"
           "        *) echo NONE ;;\n"
           "      esac ;;\n"
           "    set) read -r oid; read -r value; echo not-writable ;;\n"
           "    *) exit 0 ;;\n"
           "  esac\n"
           "done\n";
}

// Null (with the reason) when namespaces cannot be made or an agent does not start.
inline std::unique_ptr<VfTestSupport::SnmpLab> MakePrinterNet(const std::vector<NetAgent>& agents, std::string& why) {
    std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
    if (!lab) return nullptr;
    if (!lab->AddLink({"10.213.90.1/24", "fe80::1/64", "2001:db8:90::1/64"}, why)) return nullptr;
    if (!lab->AddLink({"10.213.91.1/24", "fe80::1/64"}, why)) return nullptr;
    for (const NetAgent& agent : agents) {
        VfTestSupport::SnmpAgentSpec agentSetup;
        agentSetup.link = agent.link;
        agentSetup.addresses = agent.addresses;
        agentSetup.withoutModules = {"hr_print"};
        agentSetup.community = agent.community;
        if (agent.deviceId.empty()) {
            agentSetup.config = "sysname plain-host\n";
        } else {
            if (agent.late) {
                agentSetup.scripts = {{"probe.sh", LateProbePersistScript()}};
                agentSetup.config = "pass_persist .1.3.6.1.2.1.25.3.5.1.1 %DIR%/probe.sh\n";
            } else {
                agentSetup.config = SnmpTest::PrinterStatusOverride();
            }
            // Written in hexadecimal, so that quotes, backslashes and line breaks reach the agent.
            agentSetup.config += "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str 0x" + Hex(agent.deviceId) + "\n";
        }
        if (!lab->AddAgent(agentSetup, why)) return nullptr;
    }
    if (!lab->Start(why)) return nullptr;
    return lab;
}

}  // namespace LanseekTest
