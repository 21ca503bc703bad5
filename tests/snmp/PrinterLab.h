#pragma once
// The printers of the SNMP tests: real snmpd agents on a bridge, seen from a client namespace.
//
//   link 0 (bridge "vfbr0"): client 10.213.60.1/24 (also .9 and .10 for responders of the test's
//   own), fe80::1, 2001:db8:60::1
//     agent 0  printer   10.213.60.2  fe80::2  2001:db8:60::2  Printer MIB, SNMPv3 user "alice",
//                                                           answers of 1500 bytes at most
//     agent 1  late      10.213.60.3  fe80::3                  answers the probe 300 ms late
//     agent 2  plain     10.213.60.4  fe80::4                  no Printer MIB
//   with WithSecondLink():
//   link 1 (bridge "vfbr1"): client 10.213.61.1/24, fe80::1
//     agent 3  printer   10.213.61.2  fe80::12
// Every agent answers hrPrinterStatus.1 (the discovery probe) and "public".

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "support/SnmpLab.h"

namespace SnmpTest {

const char kUser[] = "alice";
const char kUserPassphrase[] = "alice-passphrase";
const char kDeviceId[] = "MFG:Velmora;MDL:Merinta M100;CMD:PCL,PS;";
const char kSerial[] = "VLM-0001";

inline std::string PrinterStatusOverride() {
    return "override .1.3.6.1.2.1.25.3.5.1.1.1 integer 3\n";
}

inline std::string PrinterMib(const std::string& serial) {
    return "override .1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"" + serial + "\"\n"
           "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"" + std::string(kDeviceId) + "\"\n";
}

// Answers the probe's subtree, but only after 300 ms.
inline std::string LateProbeScript(const std::string& delay = "0.3") {
    return "#!/bin/sh\n"
           "sleep " +
           delay +
           "\n"
           "base=.1.3.6.1.2.1.25.3.5.1.1\n"
           "case \"$1\" in\n"
           "  -g) [ \"$2\" = \"$base.1\" ] && printf '%s\\ninteger\\n3\\n' \"$base.1\" ;;\n"
           "  -n) case \"$2\" in \"$base\"|\"$base.0\") printf '%s\\ninteger\\n3\\n' \"$base.1\" ;; esac ;;\n"
           "esac\n"
           "exit 0\n";
}

class PrinterLab {
public:
    // Null (with the reason) when namespaces cannot be made or an agent does not start.
    static std::unique_ptr<VfTestSupport::SnmpLab> Make(bool secondLink, std::string& why) {
        std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
        if (!lab) return nullptr;
        if (!lab->AddLink({"10.213.60.1/24", "10.213.60.9/24", "10.213.60.10/24", "fe80::1/64", "2001:db8:60::1/64"},
                          why))
            return nullptr;
        if (secondLink && !lab->AddLink({"10.213.61.1/24", "fe80::1/64"}, why)) return nullptr;

        VfTestSupport::SnmpAgentSpec printer;
        printer.addresses = {"10.213.60.2/24", "fe80::2/64", "2001:db8:60::2/64"};
        printer.mac = "02:00:00:00:60:02";
        printer.withoutModules = {"hr_print"};
        // Answers over 1500 bytes are tooBig, as on a small printer.
        printer.config = PrinterStatusOverride() + PrinterMib(kSerial) + "sysname printer-a\n" +
                         "[snmp] sendMessageMaxSize 1500\n" + "createUser " +
                         kUser + " MD5 \"" + kUserPassphrase + "\"\nrouser " + kUser + " auth\n";
        if (!lab->AddAgent(printer, why)) return nullptr;

        VfTestSupport::SnmpAgentSpec late;
        late.addresses = {"10.213.60.3/24", "fe80::3/64"};
        late.mac = "02:00:00:00:60:03";
        late.withoutModules = {"hr_print"};
        late.scripts = {{"probe.sh", LateProbeScript()}};
        late.config = "pass .1.3.6.1.2.1.25.3.5.1.1 %DIR%/probe.sh\n" + PrinterMib("VLM-0003") +
                      "sysname printer-late\n";
        if (!lab->AddAgent(late, why)) return nullptr;

        VfTestSupport::SnmpAgentSpec plain;
        plain.addresses = {"10.213.60.4/24", "fe80::4/64"};
        plain.mac = "02:00:00:00:60:04";
        plain.withoutModules = {"hr_print"};
        plain.config = PrinterStatusOverride() + "sysname plain-host\n";
        if (!lab->AddAgent(plain, why)) return nullptr;

        if (secondLink) {
            VfTestSupport::SnmpAgentSpec far;
            far.link = 1;
            far.addresses = {"10.213.61.2/24", "fe80::12/64"};
            far.mac = "02:00:00:00:61:02";
            far.withoutModules = {"hr_print"};
            far.config = PrinterStatusOverride() + PrinterMib("VLM-0061") + "sysname printer-far\n";
            if (!lab->AddAgent(far, why)) return nullptr;
        }
        if (!lab->Start(why)) return nullptr;
        return lab;
    }
};

}  // namespace SnmpTest

// In a fixture's SetUp: the lab, or a skip with the reason.
#define SNMP_LAB_OR_SKIP(lab, secondLink)                                             \
    do {                                                                              \
        std::string why_;                                                             \
        lab = ::SnmpTest::PrinterLab::Make(secondLink, why_);                         \
        if (!lab) {                                                                   \
            if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces: " << why_; \
            FAIL() << why_;                                                           \
        }                                                                             \
    } while (0)
