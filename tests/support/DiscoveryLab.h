#pragma once
// The printers of the network search tests: real snmpd agents seen from a client namespace.
//
//   link 0 (bridge "vfbr0"): client 10.213.70.1/24, fe80::1, 2001:db8:70::1
//     agent 0  printer-a     10.213.70.2  fe80::2  2001:db8:70::2  "MDL:Merinta M300", also community "s3cret"
//     agent 1  printer-late  10.213.70.3  fe80::3  2001:db8:70::3  answers the probe 300 ms late, "Merinta M100"
//     agent 2  anonymous     10.213.70.4  fe80::4                  device ID without model and maker
//     agent 3  plain-host    10.213.70.5  fe80::5                  no printer (no hrPrinterStatus)
//     agent 4  printer-slow  10.213.70.6  fe80::6                  answers its device ID 2 s late
//   link 1 (bridge "vfbr1"): client 10.213.71.1/24, fe80::1
//     agent 5  printer-far   10.213.71.2  fe80::12                 "MDL:Merinta M200"

#include <memory>
#include <string>

#include "snmp/PrinterLab.h"
#include "support/SnmpLab.h"

namespace DiscoveryTest {

struct LabPrinter {
    const char* v4;
    const char* sysName;
    const char* model;
    const char* serial;
};

const LabPrinter kPrinterA = {"10.213.70.2", "printer-a", "Merinta M300", "VLM-0002"};
const LabPrinter kPrinterLate = {"10.213.70.3", "printer-late", "Merinta M100", "VLM-0003"};
const LabPrinter kPrinterFar = {"10.213.71.2", "printer-far", "Merinta M200", "VLM-0061"};
const char kAnonymous[] = "10.213.70.4";
const char kPlainHost[] = "10.213.70.5";
const char kSlowPrinter[] = "10.213.70.6";
const char kSecretCommunity[] = "s3cret";

inline std::string DeviceId(const std::string& model) { return "MFG:Velmora;CMD:PCL,PS;MDL:" + model + ";CLS:PRINTER;"; }

// Device ID on the PWG object, serial number on prtGeneralSerialNumber.
inline std::string PrinterConfig(const std::string& deviceId, const std::string& serial, const std::string& sysName) {
    return "override .1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"" + serial + "\"\n" +
           "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"" + deviceId + "\"\n" + "sysname " + sysName +
           "\n";
}

// The maker's own device-ID object, answered after two seconds.
inline std::string SlowDeviceIdScript() {
    return "#!/bin/sh\n"
           "sleep 2\n"
           "base=.1.3.6.1.4.1.61174.1.2.1.1\n"
           "case \"$1\" in\n"
           "  -g) [ \"$2\" = \"$base.1\" ] && printf '%s\\nstring\\nMFG:Velmora;MDL:Merinta M900;\\n' \"$base.1\" ;;\n"
           "  -n) case \"$2\" in \"$base\"|\"$base.0\") printf '%s\\nstring\\nMFG:Velmora;MDL:Merinta M900;\\n' \"$base.1\" ;; esac ;;\n"
           "esac\n"
           "exit 0\n";
}

// Null (with the reason) when namespaces cannot be made or an agent does not start.
inline std::unique_ptr<VfTestSupport::SnmpLab> MakeLab(std::string& why) {
    using VfTestSupport::SnmpAgentSpec;
    std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
    if (!lab) return nullptr;
    if (!lab->AddLink({"10.213.70.1/24", "fe80::1/64", "2001:db8:70::1/64"}, why)) return nullptr;
    if (!lab->AddLink({"10.213.71.1/24", "fe80::1/64"}, why)) return nullptr;
    const std::string status = SnmpTest::PrinterStatusOverride();

    SnmpAgentSpec a;
    a.addresses = {"10.213.70.2/24", "fe80::2/64", "2001:db8:70::2/64"};
    a.withoutModules = {"hr_print"};
    a.config = status + PrinterConfig(DeviceId(kPrinterA.model), kPrinterA.serial, kPrinterA.sysName) +
               "rocommunity " + kSecretCommunity + "\nrocommunity6 " + kSecretCommunity + "\n";
    SnmpAgentSpec late;
    late.addresses = {"10.213.70.3/24", "fe80::3/64", "2001:db8:70::3/64"};
    late.withoutModules = {"hr_print"};
    late.scripts = {{"probe.sh", SnmpTest::LateProbeScript()}};
    late.config = "pass .1.3.6.1.2.1.25.3.5.1.1 %DIR%/probe.sh\n" +
                  PrinterConfig(DeviceId(kPrinterLate.model), kPrinterLate.serial, kPrinterLate.sysName);
    SnmpAgentSpec anonymous;
    anonymous.addresses = {"10.213.70.4/24", "fe80::4/64"};
    anonymous.withoutModules = {"hr_print"};
    anonymous.config = status + PrinterConfig("CMD:PCL;CLS:PRINTER;", "VLM-0004", "anonymous");
    SnmpAgentSpec plain;
    plain.addresses = {"10.213.70.5/24", "fe80::5/64"};
    plain.withoutModules = {"hr_print"};
    plain.config = "sysname plain-host\n";
    SnmpAgentSpec slow;
    slow.addresses = {"10.213.70.6/24", "fe80::6/64"};
    slow.withoutModules = {"hr_print"};
    slow.scripts = {{"deviceid.sh", SlowDeviceIdScript()}};
    slow.config = status + "pass .1.3.6.1.4.1.61174.1.2.1.1 %DIR%/deviceid.sh\nsysname printer-slow\n";
    SnmpAgentSpec far;
    far.link = 1;
    far.addresses = {"10.213.71.2/24", "fe80::12/64"};
    far.withoutModules = {"hr_print"};
    far.config = status + PrinterConfig(DeviceId(kPrinterFar.model), kPrinterFar.serial, kPrinterFar.sysName);

    for (const SnmpAgentSpec* wanted : {&a, &late, &anonymous, &plain, &slow, &far})
        if (!lab->AddAgent(*wanted, why)) return nullptr;
    if (!lab->Start(why)) return nullptr;
    return lab;
}

}  // namespace DiscoveryTest
