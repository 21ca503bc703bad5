#pragma once
// The printers of the network search tests: real snmpd agents seen from a client namespace.
//
//   link 0 (bridge "vfbr0"): client 10.213.70.1/24, fe80::1, 2001:db8:70::1
//     agent 0  printer-a     10.213.70.2  fe80::2  2001:db8:70::2  "MDL:Merinta M300", also communities
//                                                                   "s3cret" and kLongCommunity (IPv4)
//     agent 1  printer-late  10.213.70.3  fe80::3  2001:db8:70::3  answers the probe late, "Merinta M100"
//     agent 2  anonymous     10.213.70.4  fe80::4                  device ID without model and maker
//     agent 3  plain-host    10.213.70.5  fe80::5                  no printer (no hrPrinterStatus)
//     agent 4  printer-slow  10.213.70.6  fe80::6                  answers its device ID 5 s late
//   link 1 (bridge "vfbr1"): client 10.213.71.1/24, fe80::1
//     agent 5  printer-far   10.213.71.2  fe80::12                 "MDL:Merinta M200"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "snmp/PrinterLab.h"
#include "support/SnmpLab.h"

// Declares lab, made by make(std::string& why); skips the test without root (namespaces need
// it) and fails it when the lab cannot be made otherwise.
#define DISCOVERY_LAB_OR_SKIP(lab, make)                                                          \
    std::string lab##Why;                                                                         \
    std::unique_ptr<VfTestSupport::SnmpLab> lab = make(lab##Why);                                 \
    if (!lab) {                                                                                   \
        if (geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces: " << lab##Why;   \
        FAIL() << lab##Why;                                                                       \
    }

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
// Longer than the 32 characters that were once taken from a configuration.
const char kLongCommunity[] = "long-community-of-36-characters-0036";

inline std::string DeviceId(const std::string& model) { return "MFG:Velmora;CMD:PCL,PS;MDL:" + model + ";CLS:PRINTER;"; }

// Device ID on the PWG object, serial number on prtGeneralSerialNumber.
inline std::string PrinterConfig(const std::string& deviceId, const std::string& serial, const std::string& sysName) {
    return "override .1.3.6.1.2.1.43.5.1.1.17.1 octet_str \"" + serial + "\"\n" +
           "override .1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1 octet_str \"" + deviceId + "\"\n" + "sysname " + sysName +
           "\n";
}

// The maker's own device-ID object, answered after five seconds. snmpd waits for the script and
// then keeps its output for 30 s, answering the same question again at once; five seconds
// keep every search a test makes on these agents (at most about three) clear of that answer.
inline std::string SlowDeviceIdScript() {
    return "#!/bin/sh\n"
           "sleep 5\n"
           "base=.1.3.6.1.4.1.61174.1.2.1.1\n"
           "case \"$1\" in\n"
           "  -g) [ \"$2\" = \"$base.1\" ] && printf '%s\\nstring\\nMFG:Velmora;MDL:Merinta M900;\\n' \"$base.1\" ;;\n"
           "  -n) case \"$2\" in \"$base\"|\"$base.0\") printf '%s\\nstring\\nMFG:Velmora;MDL:Merinta M900;\\n' \"$base.1\" ;; esac ;;\n"
           "esac\n"
           "exit 0\n";
}

// How long printer-late sleeps before it answers the probe: after the other agents and the
// decoys, and well inside the package's 500 ms of listening. snmpd's fork of the script costs more than the
// sleep on a busy machine (answers came 116-173 ms after the probe at a load of 20 on 8 cores);
// with 0.3 s they came at 360-440 ms and, on a loaded CI run, after the listening had ended.
inline const char* kLateProbeDelay = "0.02";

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
               "rocommunity " + kSecretCommunity + "\nrocommunity6 " + kSecretCommunity + "\nrocommunity " +
               kLongCommunity + "\n";
    SnmpAgentSpec late;
    late.addresses = {"10.213.70.3/24", "fe80::3/64", "2001:db8:70::3/64"};
    late.withoutModules = {"hr_print"};
    late.scripts = {{"probe.sh", SnmpTest::LateProbeScript(kLateProbeDelay)}};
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

// Hosts that answer the broadcast probe as printers (hrPrinterStatus idle) and then nothing:
// one socket in a namespace that carries every decoy address, answering a probe sent to the
// limited broadcast address once from each of them and ignoring every unicast question.
class SilentDecoys {
public:
    // fd: a UDP socket bound to port 161 in the decoys' namespace; taken over. link (from
    // BindLink, or -1): a packet socket on the namespace's interface, through which an address
    // 0.0.0.0 of the list answers (the kernel would put its own source into any other socket's).
    // others: hosts that answer as SNMP devices that are no printers, 50 a millisecond (as a
    // crowded link brings them); they answer the first probe before the printers, its retries
    // after them.
    SilentDecoys(int fd, std::vector<in_addr> addresses, int link = -1, std::vector<in_addr> others = {})
        : m_fd(fd), m_link(link), m_addresses(std::move(addresses)), m_others(std::move(others)) {
        m_thread = std::thread([this] { Serve(); });
    }
    ~SilentDecoys() {
        m_stop = true;
        m_thread.join();
        close(m_fd);
        if (m_link >= 0) close(m_link);
    }
    SilentDecoys(const SilentDecoys&) = delete;
    SilentDecoys& operator=(const SilentDecoys&) = delete;

    // A socket for the constructor, made in the calling thread's namespace; -1 on failure.
    static int Bind() {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int on = 1;
        sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_port = htons(161);
        if (setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    // A packet socket on "vfa" of the calling thread's namespace, for frames to every host.
    static int BindLink() {
        const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
        if (fd < 0) return -1;
        sockaddr_ll link = {};
        link.sll_family = AF_PACKET;
        link.sll_protocol = htons(ETH_P_IP);
        link.sll_ifindex = static_cast<int>(if_nametoindex("vfa"));
        if (link.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&link), sizeof link) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    int probesAnswered() const { return m_probes; }

    // Before the first probe (for benchmarks): how long after the first try each printer of the
    // list answers it (in the list's order, each at least as late as the one before; missing
    // entries: at once), and a function that hears each probe after it was answered (the asker's
    // endpoint and a printer's answer to it).
    void setPrinterDelays(std::vector<int> milliseconds) { m_delays = std::move(milliseconds); }
    void setProbeHook(std::function<void(const sockaddr_in&, const std::vector<uint8_t>&)> hook) {
        m_hook = std::move(hook);
    }

    // One answer from source (an address of the namespace) to the asker.
    void SendFrom(const in_addr& source, const sockaddr_in& to, const std::vector<uint8_t>& answer);

    // The answer to a probe: the same version, community and request id, hrPrinterStatus.1 = 3;
    // or, from no printer, the next object of another table (hrSWRunIndex.1 = 1).
    static bool Answer(const std::vector<uint8_t>& probe, std::vector<uint8_t>& answer, bool printer = true);

private:
    // Tag, length (short or long form) and value of one BER element at at; false past the end.
    static bool Element(const std::vector<uint8_t>& in, size_t& at, uint8_t& tag, size_t& length) {
        if (at + 2 > in.size()) return false;
        tag = in[at++];
        size_t first = in[at++];
        length = first;
        if (first & 0x80) {
            const size_t bytes = first & 0x7F;
            if (bytes == 0 || bytes > 2 || at + bytes > in.size()) return false;
            length = 0;
            for (size_t i = 0; i < bytes; ++i) length = (length << 8) | in[at++];
        }
        return at + length <= in.size();
    }

    static std::vector<uint8_t> Tlv(uint8_t tag, const std::vector<uint8_t>& value) {
        std::vector<uint8_t> out{tag};
        if (value.size() < 0x80) {
            out.push_back(static_cast<uint8_t>(value.size()));
        } else {
            out.push_back(0x82);
            out.push_back(static_cast<uint8_t>(value.size() >> 8));
            out.push_back(static_cast<uint8_t>(value.size()));
        }
        out.insert(out.end(), value.begin(), value.end());
        return out;
    }

    void Serve();
    // On a schedule of 50 a millisecond (a late start is caught up, not carried on), then a pause
    // in which the link's queues empty before whatever comes next.
    void SendOthers(const sockaddr_in& to, const std::vector<uint8_t>& answer) {
        const auto start = std::chrono::steady_clock::now();
        for (size_t i = 0; i < m_others.size(); ++i) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(20 * i));
            SendFrom(m_others[i], to, answer);
        }
        if (!m_others.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void SendFromNowhere(const sockaddr_in& to, const std::vector<uint8_t>& answer);

    int m_fd;
    int m_link;
    std::vector<in_addr> m_addresses;
    std::vector<in_addr> m_others;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_probes{0};
    std::chrono::steady_clock::time_point m_firstProbe;
    std::vector<int> m_delays;
    std::function<void(const sockaddr_in&, const std::vector<uint8_t>&)> m_hook;
    std::thread m_thread;
};

inline bool SilentDecoys::Answer(const std::vector<uint8_t>& probe, std::vector<uint8_t>& answer,
                                 bool printer) {
    size_t at = 0, length = 0;
    uint8_t tag = 0;
    if (!Element(probe, at, tag, length) || tag != 0x30) return false;
    const size_t versionAt = at;
    if (!Element(probe, at, tag, length) || tag != 0x02) return false;
    at += length;
    if (!Element(probe, at, tag, length) || tag != 0x04) return false;
    at += length;
    const std::vector<uint8_t> head(probe.begin() + static_cast<long>(versionAt),
                                    probe.begin() + static_cast<long>(at));
    if (!Element(probe, at, tag, length) || (tag != 0xA0 && tag != 0xA1)) return false;
    const size_t idAt = at;
    if (!Element(probe, at, tag, length) || tag != 0x02) return false;
    at += length;
    const std::vector<uint8_t> id(probe.begin() + static_cast<long>(idAt),
                                  probe.begin() + static_cast<long>(at));
    const std::vector<uint8_t> oid =
        printer ? std::vector<uint8_t>{0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x03, 0x05, 0x01, 0x01, 0x01}
                : std::vector<uint8_t>{0x2B, 0x06, 0x01, 0x02, 0x01, 0x19, 0x04, 0x02, 0x01, 0x01, 0x01};
    std::vector<uint8_t> binding = Tlv(0x06, oid);
    binding.insert(binding.end(), {0x02, 0x01, static_cast<uint8_t>(printer ? 0x03 : 0x01)});
    std::vector<uint8_t> pdu = id;
    pdu.insert(pdu.end(), {0x02, 0x01, 0x00, 0x02, 0x01, 0x00});
    const std::vector<uint8_t> list = Tlv(0x30, Tlv(0x30, binding));
    pdu.insert(pdu.end(), list.begin(), list.end());
    std::vector<uint8_t> message = head;
    const std::vector<uint8_t> wrapped = Tlv(0xA2, pdu);
    message.insert(message.end(), wrapped.begin(), wrapped.end());
    answer = Tlv(0x30, message);
    return true;
}

inline void SilentDecoys::Serve() {
        std::vector<uint8_t> packet(65536);
        while (!m_stop) {
            pollfd p = {m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            sockaddr_in from = {};
            char control[256];
            iovec io = {packet.data(), packet.size()};
            msghdr message = {};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t got = recvmsg(m_fd, &message, 0);
            if (got <= 0) continue;
            bool broadcast = false;
            for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
                if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_PKTINFO) continue;
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                broadcast = info.ipi_addr.s_addr == htonl(INADDR_BROADCAST);
            }
            if (!broadcast) continue;  // a question after the probe: silence
            const std::vector<uint8_t> probe(packet.begin(), packet.begin() + got);
            std::vector<uint8_t> answer, other;
            if (!Answer(probe, answer) || !Answer(probe, other, false)) continue;
            // The first try of a probe (sent through each of the asker's sockets at once) is answered
            // by the others first; its retries, a try later, by the printers first, so that an
            // asker that fell behind with the first crowd still hears them.
            const auto now = std::chrono::steady_clock::now();
            if (m_probes == 0) m_firstProbe = now;
            const bool firstTry = now - m_firstProbe < std::chrono::milliseconds(100);
            if (firstTry) SendOthers(from, other);
            for (size_t i = 0; i < m_addresses.size(); ++i) {
                const in_addr& source = m_addresses[i];
                if (firstTry && i < m_delays.size())
                    std::this_thread::sleep_until(now + std::chrono::milliseconds(m_delays[i]));
                if (source.s_addr == htonl(INADDR_ANY))
                    SendFromNowhere(from, answer);
                else
                    SendFrom(source, from, answer);
            }
            if (!firstTry) SendOthers(from, other);
            if (m_hook) m_hook(from, answer);
            ++m_probes;
        }
    }

// An IPv4 datagram from 0.0.0.0:161 to the limited broadcast address and the asker's port, in a
// frame to every host of the link.
inline void SilentDecoys::SendFromNowhere(const sockaddr_in& to, const std::vector<uint8_t>& answer) {
    if (m_link < 0) return;
    std::vector<uint8_t> packet(28 + answer.size());
    const size_t total = packet.size();
    packet[0] = 0x45;
    packet[2] = static_cast<uint8_t>(total >> 8);
    packet[3] = static_cast<uint8_t>(total);
    packet[8] = 64;  // time to live
    packet[9] = IPPROTO_UDP;
    std::memset(&packet[16], 0xFF, 4);  // source 0.0.0.0, destination 255.255.255.255
    uint32_t sum = 0;
    for (size_t i = 0; i < 20; i += 2) sum += static_cast<uint32_t>(packet[i] << 8 | packet[i + 1]);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    packet[10] = static_cast<uint8_t>(~sum >> 8);
    packet[11] = static_cast<uint8_t>(~sum);
    const uint16_t port = ntohs(to.sin_port);
    const size_t udp = total - 20;
    packet[20] = 0;
    packet[21] = 161;
    packet[22] = static_cast<uint8_t>(port >> 8);
    packet[23] = static_cast<uint8_t>(port);
    packet[24] = static_cast<uint8_t>(udp >> 8);
    packet[25] = static_cast<uint8_t>(udp);  // checksum 0: none, as IPv4 allows
    std::memcpy(&packet[28], answer.data(), answer.size());
    // The interface the socket was bound to in its namespace (this thread runs in another).
    sockaddr_ll everyone = {};
    socklen_t length = sizeof everyone;
    if (getsockname(m_link, reinterpret_cast<sockaddr*>(&everyone), &length) != 0) return;
    everyone.sll_family = AF_PACKET;
    everyone.sll_protocol = htons(ETH_P_IP);
    everyone.sll_halen = 6;
    std::memset(everyone.sll_addr, 0xFF, 6);
    sendto(m_link, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&everyone), sizeof everyone);
}

inline void SilentDecoys::SendFrom(const in_addr& source, const sockaddr_in& to, const std::vector<uint8_t>& answer) {
        char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        iovec io = {const_cast<uint8_t*>(answer.data()), answer.size()};
        msghdr message = {};
        message.msg_name = const_cast<sockaddr_in*>(&to);
        message.msg_namelen = sizeof to;
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&message);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info = {};
        info.ipi_spec_dst = source;
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        sendmsg(m_fd, &message, 0);
    }

    // A link with two printers (printer-a at once, printer-late a little later) and, as agent 2, a
    // namespace with `decoys` addresses from 10.213.70.100 on for SilentDecoys. Null (with the
    // reason) when namespaces cannot be made.
    inline std::unique_ptr<VfTestSupport::SnmpLab> MakeDecoyLab(unsigned decoys,
                                                                std::vector<in_addr>& addresses,
                                                                std::string& why,
                                                                const char* lateDelay = kLateProbeDelay) {
        using VfTestSupport::SnmpAgentSpec;
        std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
        if (!lab) return nullptr;
        if (!lab->AddLink({"10.213.70.1/24"}, why)) return nullptr;
        SnmpAgentSpec a;
        a.addresses = {"10.213.70.2/24"};
        a.withoutModules = {"hr_print"};
        a.config = SnmpTest::PrinterStatusOverride() +
                   PrinterConfig(DeviceId(kPrinterA.model), kPrinterA.serial, kPrinterA.sysName);
        SnmpAgentSpec late;
        late.addresses = {"10.213.70.3/24"};
        late.withoutModules = {"hr_print"};
        late.scripts = {{"probe.sh", SnmpTest::LateProbeScript(lateDelay)}};
        late.config = "pass .1.3.6.1.2.1.25.3.5.1.1 %DIR%/probe.sh\n" +
                      PrinterConfig(DeviceId(kPrinterLate.model), kPrinterLate.serial, kPrinterLate.sysName);
        SnmpAgentSpec silent;
        silent.startAgent = false;
        addresses.clear();
        // Past 150, from 10.213.72.1 on, in a prefix that the namespace owns (the client's default
        // route leads there).
        if (decoys > 150) silent.localRoutes = {"10.213.72.0/24", "10.213.73.0/24"};
        for (unsigned i = 0; i < decoys; ++i) {
            const std::string text = i < 150 ? "10.213.70." + std::to_string(100 + i)
                                             : "10.213.7" + std::to_string(2 + (i - 150) / 250) + "." +
                                                   std::to_string(1 + (i - 150) % 250);
            if (i < 150) silent.addresses.push_back(text + "/24");
            in_addr address = {};
            inet_pton(AF_INET, text.c_str(), &address);
            addresses.push_back(address);
        }
        for (const SnmpAgentSpec* wanted : {&a, &late, &silent})
            if (!lab->AddAgent(*wanted, why)) return nullptr;
        if (!lab->Start(why)) return nullptr;
        return lab;
    }

    // A crowded link: client 10.213.80.1/20 and, as agent 0, a namespace that owns 10.213.84.0/22
    // and 10.213.88.0/21 for SilentDecoys; addresses gets `others` hosts that are no printers
    // (10.213.84.1 on, 250 of each /24) and printers the printers after them.
    inline std::unique_ptr<VfTestSupport::SnmpLab> MakeCrowdLab(unsigned others, unsigned printers,
                                                                std::vector<in_addr>& otherAddresses,
                                                                std::vector<in_addr>& printerAddresses,
                                                                std::string& why) {
        std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
        if (!lab) return nullptr;
        if (!lab->AddLink({"10.213.80.1/20"}, why)) return nullptr;
        VfTestSupport::SnmpAgentSpec crowd;
        crowd.startAgent = false;
        crowd.addresses = {"10.213.80.2/20"};
        crowd.localRoutes = {"10.213.84.0/22", "10.213.88.0/21"};
        if (!lab->AddAgent(crowd, why)) return nullptr;
        if (!lab->Start(why)) return nullptr;
        otherAddresses.clear();
        printerAddresses.clear();
        for (unsigned i = 0; i < others + printers; ++i) {
            in_addr address = {};
            address.s_addr = htonl((10u << 24 | 213u << 16 | 84u << 8) + (i / 250) * 256 + i % 250 + 1);
            (i < others ? otherAddresses : printerAddresses).push_back(address);
        }
        if (others + printers > 12 * 250) {
            why = "more hosts than the crowd's prefixes hold";
            return nullptr;
        }
        return lab;
    }

// A link whose client has a global prefix, 2001:db8:5::1/64 (and 10.213.75.1/24), with three
// printers that differ in their IPv6 addresses:
//   agent 0  printer-ll      10.213.75.21  fe80::21 only
//   agent 1  printer-other   10.213.75.22  fe80::22, 2001:db8:5::99 (another interface identifier)
//   agent 2  printer-same    10.213.75.23  fe80::23, 2001:db8:5::23 (the same identifier)
struct PrefixPrinter {
    const char* v4;
    const char* linkLocal;  // as the search writes it, with the zone
    const char* model;
};
const PrefixPrinter kPrefixPrinters[] = {{"10.213.75.21", "fe80::21%vfbr0", "Merinta M421"},
                                         {"10.213.75.22", "fe80::22%vfbr0", "Merinta M422"},
                                         {"10.213.75.23", "fe80::23%vfbr0", "Merinta M423"}};

inline std::unique_ptr<VfTestSupport::SnmpLab> MakePrefixLab(std::string& why) {
    std::unique_ptr<VfTestSupport::SnmpLab> lab = VfTestSupport::SnmpLab::Create(why);
    if (!lab) return nullptr;
    if (!lab->AddLink({"10.213.75.1/24", "fe80::1/64", "2001:db8:5::1/64"}, why)) return nullptr;
    const std::vector<std::vector<std::string>> addresses = {{"10.213.75.21/24", "fe80::21/64"},
                                                             {"10.213.75.22/24", "fe80::22/64", "2001:db8:5::99/64"},
                                                             {"10.213.75.23/24", "fe80::23/64", "2001:db8:5::23/64"}};
    for (size_t i = 0; i < addresses.size(); ++i) {
        VfTestSupport::SnmpAgentSpec printer;
        printer.addresses = addresses[i];
        printer.withoutModules = {"hr_print"};
        printer.config = SnmpTest::PrinterStatusOverride() +
                         PrinterConfig(DeviceId(kPrefixPrinters[i].model), "VLM-04" + std::to_string(21 + i),
                                       "printer-" + std::to_string(21 + i));
        if (!lab->AddAgent(printer, why)) return nullptr;
    }
    if (!lab->Start(why)) return nullptr;
    return lab;
}

}  // namespace DiscoveryTest
