/*
 * Finds SNMP agents by sending one PDU to broadcast and multicast targets and collecting every
 * distinct unicast host that answers. The setters fix the protocol, ports and local address before
 * open(), which builds one SSNMPSession per local address and family; a failed open leaves nothing
 * behind. Each sendAsync() appends a request that owns one callback per session plus a shared stop
 * flag and host set, so one host is reported once per request however many sessions hear it. The
 * sessions run in a reactor given through addToReactor(), and close() drops the sessions before
 * the requests whose callbacks they point to. SSNMPHost identity and the per-address session
 * factory used by the range search also live here.
 */
#include "vf/SNMPSDK2/SSNMPDiscovery.h"

#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <set>

#include "NetSNMP.h"
#include "vf/Logger/SLogger.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;
using NetSDK::SNetInterface;

namespace {

const char kCategory[] = "VF_SNMP_SDK2";
// Timeout and retry count handed to SSNMPSession::Create for sessions opened from a configuration
// storage.
const uint32_t kStorageTimeout = 1000;
const uint32_t kStorageRetries = 5;
// Room for the replies one probe brings from a crowded link (about a thousand small datagrams,
// each taking 1-2 KiB of the buffer); the system caps it at its rmem_max.
const int kProbeReceiveBuffer = 4 * 1024 * 1024;

// Whether another socket holds the endpoint: the one failure of a fixed local port that another
// port mends.
bool PortInUse(const SEndpoint& local) {
    // When no probe socket can be made, the port is reported as free, so addSession does not
    // retry.
    const int fd = ::socket(local.af(), SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return false;
    if (local.family() == SNet::IPv6) {
        const int on = 1;
        // With V6ONLY, an IPv4 socket on the same port does not make an IPv6 endpoint look taken.
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    }
    // Only EADDRINUSE counts. A bind that succeeds shows the port was free, and the probe socket
    // is closed right away so it holds nothing.
    const bool inUse = ::bind(fd, local.raw(), local.rawLength()) != 0 && errno == EADDRINUSE;
    ::close(fd);
    return inUse;
}

SIPAddress AllNodes() {
    SIPAddress address(SNet::IPv6);
    // The link-local all-nodes multicast group, which IPv6 uses in place of broadcast.
    SIPAddress::FromString("ff02::1", address);
    return address;
}

}  // namespace

// --- hosts

SSNMPHost::SSNMPHost() : endpoint(0, SNet::IPv4), linkLocalEndpoint(0, SNet::IPv4), localAddress(SNet::IPv4) {}

SSNMPHost::SSNMPHost(const SEndpoint& e, const SEndpoint& l, const SIPAddress& local)
    : endpoint(e), linkLocalEndpoint(l), localAddress(local) {}

// For a link-local IPv6 sender, the link-local endpoint keeps the reply's address, and the main
// endpoint becomes a routable address when the interface named by the scope id has a global one.
// Example: a reply with scope id 3 looks up interface 3's global address, sticks it into the
// sender's address and clears the scope. Otherwise, or for IPv4, the endpoint is the sender
// itself.
SSNMPHost SSNMPHost::FromReply(const SEndpoint& remote, const SIPAddress& localAddress,
                               const std::vector<SNetInterface>& interfaces) {
    SSNMPHost host(remote, SEndpoint(0, remote.family()), localAddress);
    const SIPAddress sender = remote.address();
    if (sender.family() == SNet::IPv6 && sender.isLinkLocal()) {
        host.linkLocalEndpoint = remote;
        SIPAddress global(SNet::IPv6);
        if (Inner::GetGlobalIPv6Address(interfaces, sender.scopeId(), global)) {
            SIPAddress derived = sender;
            derived.stickIPv6Address(global);
            derived.setScopeId(0);
            host.endpoint = SEndpoint(derived, remote.port());
        }
    }
    return host;
}

// The link-local endpoint wins when set; otherwise the plain endpoint is used. Ordering and
// duplicate checks go by this value.
const SIPAddress SSNMPHost::identity() const {
    const SIPAddress linkLocal = linkLocalEndpoint.address();
    return linkLocal.isUnspecified() ? endpoint.address() : linkLocal;
}

// Since this compares identities, a std::set of hosts keeps one entry per identity, and the same
// host answering through two sessions counts once.
bool SSNMPHost::operator<(const SSNMPHost& other) const { return identity() < other.identity(); }

// --- opening one session

namespace Inner {

SSNMPRes::E OpenSession(const SSNMPv1SessionSettings& settings, SSNMPSession& session, const SEndpoint& remote,
                        const SEndpoint& local, bool broadcast) {
    return session.open(settings, remote, local, broadcast);
}

SSNMPRes::E OpenSession(const SSNMPv2cSessionSettings& settings, SSNMPSession& session, const SEndpoint& remote,
                        const SEndpoint& local, bool broadcast) {
    return session.open(settings, remote, local, broadcast);
}

SSNMPRes::E OpenSession(const SSNMPv3USMSessionSettings& settings, SSNMPSession& session, const SEndpoint& remote,
                        const SEndpoint& local, bool broadcast) {
    return session.open(settings, remote, local, broadcast);
}

// Configuration-storage sessions are made through SSNMPSession::Create with this file's fixed
// timeout and retry count.
SSNMPRes::E OpenSession(const SSharedPtr<SSNMPConfigStorage>& storage, SSNMPSession& session, const SEndpoint& remote,
                        const SEndpoint& local, bool broadcast) {
    return SSNMPSession::Create(session, remote, storage, broadcast, local, kStorageTimeout, kStorageRetries, true);
}

}  // namespace Inner

// --- the discovery

SSNMPDiscovery::SSNMPDiscovery()
    : m_protocol(IPv4AndIPv6), m_local_port(0), m_remote_port(0), m_local_address(SNet::IPv4), m_opened(false) {}

// Every setter refuses with MISUSE once open() has succeeded; the setting is only used when
// sessions are opened.
SSNMPRes::E SSNMPDiscovery::setProtocol(Protocol protocol) {
    if (m_opened) return SSNMPRes::MISUSE;
    m_protocol = protocol;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::setLocalPort(uint16_t port) {
    if (m_opened) return SSNMPRes::MISUSE;
    m_local_port = port;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::setRemotePort(uint16_t port) {
    if (m_opened) return SSNMPRes::MISUSE;
    m_remote_port = port;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::setLocalAddress(const SIPAddress& address) {
    if (m_opened) return SSNMPRes::MISUSE;
    m_local_address = address;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::open(const SSNMPv1SessionSettings& settings, From from) { return openInternal(settings, from); }
SSNMPRes::E SSNMPDiscovery::open(const SSNMPv2cSessionSettings& settings, From from) { return openInternal(settings, from); }
SSNMPRes::E SSNMPDiscovery::open(const SSNMPv3USMSessionSettings& settings, From from) { return openInternal(settings, from); }
SSNMPRes::E SSNMPDiscovery::open(const SSharedPtr<SSNMPConfigStorage>& storage, From from) {
    return openInternal(storage, from);
}

// With both families it asks for every interface; otherwise only the chosen family's. A failure is
// only logged, and opening goes on with whatever m_interfaces holds.
void SSNMPDiscovery::readInterfaces(bool v4, bool v6) {
    if (v4 && v6) {
        if (SNetInterface::GetLocalInterfaces(m_interfaces) != NetSDK::SNetRes::SUCCESS)
            VF_LOG(kCategory, 0, "[ERROR] SSNMPDiscovery::openInternal error: can't GetLocalInterfaces");
        return;
    }
    if (SNetInterface::GetLocalInterfaces(v4 ? SNet::IPv4 : SNet::IPv6, m_interfaces) != NetSDK::SNetRes::SUCCESS)
        VF_LOG(kCategory, 0, "[ERROR] SSNMPDiscovery::openInternal error: can't GetLocalInterfaces");
}

template <class Settings>
SSNMPRes::E SSNMPDiscovery::addSession(const Settings& settings, const SIPAddress& local, const SIPAddress& remote) {
    SSharedPtr<SSNMPSession> session(new SSNMPSession);
    // IPv4 targets are the broadcast address and need the broadcast flag; IPv6 targets are the
    // all-nodes multicast group and do not.
    const bool broadcast = remote.family() == SNet::IPv4;
    const SEndpoint target(remote, m_remote_port);
    SSNMPRes::E res = Inner::OpenSession(settings, *session, target, SEndpoint(local, m_local_port), broadcast);
    // A retry on a system-chosen port happens only when a fixed port was asked for and a probe
    // shows it taken; any other failure is returned as it is.
    if (res != SSNMPRes::SUCCESS && m_local_port != 0 && PortInUse(SEndpoint(local, m_local_port))) {
        // The fixed port is taken: by the unspecified-address session of this discovery (sockets
        // do not share it), or by another search. Any port will do for the answers.
        VF_LOG(kCategory, 0, "SSNMPDiscovery::addSessions: local port %d in use on %ts, the system chooses one",
               static_cast<int>(m_local_port), local.toString(true).c_str());
        res = Inner::OpenSession(settings, *session, target, SEndpoint(local, 0), broadcast);
    }
    if (res != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPDiscovery::addSessions error: can't open session to %ts on interface %ts",
               remote.toString(true).c_str(), local.toString(true).c_str());
        return res;
    }
    {
        // The transport belongs to the library, so its socket is reached only under the library
        // lock. A larger receive buffer keeps a burst of replies from being dropped; a failure
        // here is ignored.
        Inner::SNetSNMPLock lock;
        netsnmp_transport* transport = snmp_sess_transport(session->handle());
        if (transport != nullptr && transport->sock >= 0)
            setsockopt(transport->sock, SOL_SOCKET, SO_RCVBUF, &kProbeReceiveBuffer,
                       sizeof kProbeReceiveBuffer);
    }
    // Only sessions that opened are kept.
    m_sessions.push_back(session);
    return SSNMPRes::SUCCESS;
}

template <class Settings>
SSNMPRes::E SSNMPDiscovery::openFamily(const Settings& settings, SNet::Family family, bool allInterfaces) {
    // Example: for IPv4 this opens one broadcast session on the unspecified address, then one per
    // non-loopback IPv4 interface address when allInterfaces is set.
    const SIPAddress remote = family == SNet::IPv4 ? SIPAddress::Broadcast() : AllNodes();
    SSNMPRes::E res = addSession(settings, SIPAddress(family), remote);
    if (!allInterfaces) return res;
    for (const SNetInterface& entry : m_interfaces) {
        const SIPAddress& address = entry.address;
        if (address.family() != family || address.isLoopback()) continue;
        // IPv6: the link-local address of each interface, with its scope, so that each link is
        // probed through its own interface.
        if (family == SNet::IPv6 && !address.isLinkLocal()) continue;
        // One interface that opens is enough for success; when none opens, the result of the
        // unspecified-address session stands.
        if (addSession(settings, address, remote) == SSNMPRes::SUCCESS) res = SSNMPRes::SUCCESS;
    }
    return res;
}

template <class Settings>
SSNMPRes::E SSNMPDiscovery::openInternal(const Settings& settings, From from) {
    if (m_opened) return SSNMPRes::MISUSE;
    SSNMPRes::E res;
    // FromLocalAddress opens only one session, on m_local_address, and ignores m_protocol.
    if (from == FromLocalAddress) {
        const SNet::Family family = m_local_address.family();
        readInterfaces(family == SNet::IPv4, family == SNet::IPv6);
        res = addSession(settings, m_local_address, family == SNet::IPv4 ? SIPAddress::Broadcast() : AllNodes());
    } else {
        // Any other protocol value is refused before a session is opened.
        if (m_protocol != IPv4 && m_protocol != IPv6 && m_protocol != IPv4AndIPv6) return SSNMPRes::UNKNOWN;
        const bool v4 = m_protocol != IPv6, v6 = m_protocol != IPv4;
        readInterfaces(v4, v6);
        // FromAny probes from the unspecified address alone; any other From value adds a session
        // per interface.
        const bool all = from != FromAny;
        const SSNMPRes::E res4 = v4 ? openFamily(settings, SNet::IPv4, all) : SSNMPRes::UNKNOWN;
        const SSNMPRes::E res6 = v6 ? openFamily(settings, SNet::IPv6, all) : SSNMPRes::UNKNOWN;
        // With both families, either one succeeding is enough; when both fail, the IPv4 result is
        // returned.
        if (v4 && v6)
            res = (res4 == SSNMPRes::SUCCESS || res6 == SSNMPRes::SUCCESS) ? SSNMPRes::SUCCESS : res4;
        else
            res = v4 ? res4 : res6;
    }
    if (res != SSNMPRes::SUCCESS) {
        // Clears whatever sessions opened before the failure, so a failed open leaves the object
        // as if never opened.
        close();
        return res;
    }
    m_opened = true;
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscovery::sendAsync(const SSNMPPDU& pdu, SFunctor& functor) {
    if (!m_opened) return SSNMPRes::MISUSE;
    // Each call adds a request: earlier requests stay alive and their callbacks keep receiving
    // replies until close().
    m_requests.push_back(SDiscoveryRequest());
    SDiscoveryRequest& request = m_requests.back();
    request.callbacks.resize(m_sessions.size());  // once: the sessions keep pointers to them
    SSNMPRes::E last = SSNMPRes::SUCCESS;
    bool sent = false;
    for (size_t i = 0; i < m_sessions.size(); ++i) {
        SSNMPSession& session = *m_sessions[i];
        // The callback holds the functor's address, so the caller's functor must outlive the
        // discovery or its close().
        request.callbacks[i].set(&functor, &request.stopped, &m_interfaces, &request.hosts);
        last = session.sendAsync(pdu, request.callbacks[i]);
        const VFString remote = session.getRemoteEndpoint().address().toString(true);
        const VFString local = session.getLocalEndpoint().toString();
        if (last == SSNMPRes::SUCCESS) {
            sent = true;
            VF_LOG(kCategory, 0, "SSNMPDiscovery::sendAsync: sending PDU to %ts on %ts", remote.c_str(), local.c_str());
        } else {
            VF_LOG(kCategory, 0, "SSNMPDiscovery::sendAsync: error sending PDU to %ts on %ts: %ts", remote.c_str(),
                   local.c_str(), SSNMPRes::ToString(last));
        }
    }
    // One session sending is enough for success. When none sends, the request is removed again and
    // the last session's error is returned.
    if (sent) return SSNMPRes::SUCCESS;
    m_requests.pop_back();
    return last;
}

// Sums the kernel's drop counters over every session socket, taken under the library lock since
// the sockets belong to its transports.
uint32_t SSNMPDiscovery::getDroppedReplies() const {
    uint32_t dropped = 0;
    Inner::SNetSNMPLock lock;
    for (const SSharedPtr<SSNMPSession>& session : m_sessions) {
        netsnmp_transport* transport =
            session->handle() != nullptr ? snmp_sess_transport(session->handle()) : nullptr;
        if (transport == nullptr || transport->sock < 0) continue;
        uint32_t memory[SK_MEMINFO_VARS] = {};
        socklen_t length = sizeof memory;
        // The length check makes sure the kernel filled the drops slot before it is read.
        if (getsockopt(transport->sock, SOL_SOCKET, SO_MEMINFO, memory, &length) == 0 &&
            length > SK_MEMINFO_DROPS * sizeof(uint32_t))
            dropped += memory[SK_MEMINFO_DROPS];
    }
    return dropped;
}

// Empties each session socket without letting the library see the datagrams, and returns how many
// distinct unicast senders among them no request has recorded. Every datagram read here is lost to
// the library.
uint32_t SSNMPDiscovery::discardUnreadReplies() {
    // Enough for what a receive buffer within rmem_max holds; a host that keeps sending cannot
    // hold the search here.
    const int kMostPerSocket = 20000;
    uint32_t unheard = 0;
    std::set<SSNMPHost> counted;
    // Asked before the lock is taken: the session takes it itself.
    std::vector<SIPAddress> locals;
    // Local addresses are indexed like m_sessions, so locals[s] belongs to m_sessions[s] in the
    // loop below.
    for (const SSharedPtr<SSNMPSession>& session : m_sessions) locals.push_back(session->getLocalEndpoint().address());
    Inner::SNetSNMPLock lock;
    for (size_t s = 0; s < m_sessions.size(); ++s) {
        const SSNMPSession& session = *m_sessions[s];
        netsnmp_transport* transport =
            session.handle() != nullptr ? snmp_sess_transport(session.handle()) : nullptr;
        if (transport == nullptr || transport->sock < 0) continue;
        const SIPAddress& local = locals[s];
        for (int i = 0; i < kMostPerSocket; ++i) {
            sockaddr_storage from = {};
            socklen_t length = sizeof from;
            char byte;
            // A one-byte buffer with MSG_TRUNC consumes each datagram whole however large it is,
            // and MSG_DONTWAIT ends the loop once the socket is empty.
            if (::recvfrom(transport->sock, &byte, sizeof byte, MSG_DONTWAIT | MSG_TRUNC,
                           reinterpret_cast<sockaddr*>(&from), &length) < 0) {
                // An interrupted read is retried but still uses up one of the kMostPerSocket
                // turns.
                if (errno == EINTR) continue;
                break;
            }
            SEndpoint remote(0, SNet::IPv4);
            if (!SEndpoint::FromRaw(reinterpret_cast<sockaddr*>(&from), length, remote) ||
                !remote.address().isUnicast())
                continue;
            const SSNMPHost host = SSNMPHost::FromReply(remote, local, m_interfaces);
            bool heard = false;
            // A host heard by any request, not only the latest, does not count as unheard.
            for (const SDiscoveryRequest& request : m_requests) heard = heard || request.hosts.count(host) != 0;
            // The set makes a host that sent many datagrams count once.
            if (!heard && counted.insert(host).second) ++unheard;
        }
    }
    return unheard;
}

void SSNMPDiscovery::addToReactor(SSNMPReactor& reactor) {
    // Does nothing before a successful open(), since no sessions exist yet.
    if (!m_opened) return;
    for (const SSharedPtr<SSNMPSession>& session : m_sessions) reactor.addSession(*session);
}

void SSNMPDiscovery::close() {
    // Sessions first: closing one drops its outstanding requests, whose callbacks the requests own.
    m_sessions.clear();
    m_requests.clear();
    m_interfaces.clear();
    m_opened = false;
}

// Serves one session of one request. A timeout ends that session's part of the request, and once
// any callback of the request has stopped it, later replies are ignored. A reply reaches the
// functor only when it is a success, has a unicast source and comes from a host not yet in the
// request's set, so a host heard through several sessions is reported once.
bool SSNMPDiscovery::SDiscoveryCallback::operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t,
                                                    const SSNMPPDU& pdu) {
    if (result == SSNMPRes::TIMEOUT) {
        VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback: request on %ts over, %u hosts answered",
               session.getLocalEndpoint().toString().c_str(), static_cast<unsigned>(m_hosts->size()));
        return true;
    }
    if (*m_stopped) return true;
    SEndpoint remote(0, SNet::IPv4);
    if (!pdu.getRemoteEndpoint(remote)) {
        VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback can't get pdu remote endpoint");
        if (result != SSNMPRes::SUCCESS)
            VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback operation result: %ts", SSNMPRes::ToString(result));
        return false;
    }
    const SEndpoint local = session.getLocalEndpoint();
    VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback pdu from %ts to %ts", remote.toString().c_str(),
           local.toString().c_str());
    // No host has such a source: questions sent back to it would reach this machine or nobody.
    if (!remote.address().isUnicast()) {
        VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback: reply from %ts dropped: not a host address",
               remote.toString().c_str());
        return false;
    }
    // The source is checked before the result, so a failed exchange from a non-host address is
    // logged as a dropped reply.
    if (result != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback operation result: %ts", SSNMPRes::ToString(result));
        return false;
    }
    const SSNMPHost host = SSNMPHost::FromReply(remote, local.address(), *m_interfaces);
    // A repeated host returns false at once, without calling the functor again.
    if (!m_hosts->insert(host).second) return false;
    const bool stop = (*m_functor)(host, pdu);
    if (stop) {
        *m_stopped = true;
        VF_LOG(kCategory, 0, "SSNMPDiscovery::SDiscoveryCallback: stopping discovery");
    }
    return stop;
}

// --- the session factory

template <class Settings>
SSNMPRes::E ImplT<Settings>::getSession(const SEndpoint& target, SSharedPtr<SSNMPSession>& session) {
    // Each target gets a fresh unicast session from any local IPv4 endpoint with port 0.
    session = SSharedPtr<SSNMPSession>(new SSNMPSession);
    const SSNMPRes::E res = Inner::OpenSession(m_settings, *session, target, SEndpoint(0, SNet::IPv4), false);
    if (res != SSNMPRes::SUCCESS) {
        // On failure the pointer is emptied, so the caller never gets a session that did not open.
        session = SSharedPtr<SSNMPSession>();
        VF_LOG(kCategory, 0, "[ERROR] SSNMPDiscoveryByIPRange::addSessions error: can't open session to %ts: %ts",
               target.address().toString(true).c_str(), SSNMPRes::ToString(res));
    }
    return res;
}

// The template is defined in this file, so each settings kind that
// SSNMPDiscoveryByIPRange::openWith creates is instantiated here.
template class ImplT<SSNMPv1SessionSettings>;
template class ImplT<SSNMPv2cSessionSettings>;
template class ImplT<SSNMPv3USMSessionSettings>;
template class ImplT<SSharedPtr<SSNMPConfigStorage>>;

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
