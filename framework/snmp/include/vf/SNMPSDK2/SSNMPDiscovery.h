#pragma once
// Finding SNMP agents on the local links: one request through sessions towards 255.255.255.255
// and ff02::1 (from the unspecified address of each family and, on request, from every interface
// address), each replying host handed once per request to the caller's functor. The caller runs
// the sessions on its own reactor.

#include <cstdint>
#include <list>
#include <set>
#include <vector>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNetInterface.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPReactor.h"
#include "vf/SNMPSDK2/SSNMPSession.h"
#include "vf/SNoncopyable.h"
#include "vf/SSharedPtr.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

// One host that answered.
class SSNMPHost {
public:
    SSNMPHost();
    SSNMPHost(const NetSDK::SEndpoint& endpoint, const NetSDK::SEndpoint& linkLocalEndpoint,
              const NetSDK::SIPAddress& localAddress);

    // The host of a reply from remote, received by a session bound to localAddress: a reply
    // from an IPv6 link-local address keeps that endpoint as link-local endpoint and, when the
    // receiving interface has a global address, gets an endpoint made of that address's prefix
    // and the sender's interface identifier.
    static SSNMPHost FromReply(const NetSDK::SEndpoint& remote, const NetSDK::SIPAddress& localAddress,
                               const std::vector<NetSDK::SNetInterface>& interfaces);

    // Where the reply came from (or the derived global endpoint).
    NetSDK::SEndpoint endpoint;
    // The sender's link-local endpoint as received, or the unspecified address with port 0.
    NetSDK::SEndpoint linkLocalEndpoint;
    // The address of the receiving session's local endpoint.
    NetSDK::SIPAddress localAddress;

    // Addresses only, never ports or the local address: a host is known by its link-local
    // address when it has one, by its endpoint address otherwise. So the derived global and
    // the link-local view of one IPv6 host are the same host, and the order stays strict and
    // weak whichever hosts meet in a set.
    bool operator<(const SSNMPHost& other) const;

private:
    const NetSDK::SIPAddress identity() const;
};

// Makes the unicast sessions of a discovery, from one kind of settings.
class Impl {
public:
    virtual ~Impl() {}
    virtual SSNMPRes::E getSession(const NetSDK::SEndpoint& target, SSharedPtr<SSNMPSession>& session) = 0;
};

template <class Settings>
class ImplT : public Impl {
public:
    explicit ImplT(const Settings& settings) : m_settings(settings) {}
    SSNMPRes::E getSession(const NetSDK::SEndpoint& target, SSharedPtr<SSNMPSession>& session) override;

private:
    Settings m_settings;
};

class SSNMPDiscovery : private SNoncopyable {
public:
    enum Protocol : int32_t { IPv4 = 0, IPv6 = 1, IPv4AndIPv6 = 2 };
    enum From : int32_t { FromAny = 0, FromLocalAddress = 1, FromAllInterfaces = 2 };

    // The caller's interface: true stops this request.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        virtual bool operator()(const SSNMPHost& host, const SSNMPPDU& reply) = 0;
    };

    class SDiscoveryCallback : public SSNMPCallback {
    public:
        SDiscoveryCallback() : m_functor(nullptr), m_stopped(nullptr), m_interfaces(nullptr), m_hosts(nullptr) {}
        void set(SFunctor* functor, bool* stopped, const std::vector<NetSDK::SNetInterface>* interfaces,
                 std::set<SSNMPHost>* hosts) {
            m_functor = functor;
            m_stopped = stopped;
            m_interfaces = interfaces;
            m_hosts = hosts;
        }
        bool operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t requestId, const SSNMPPDU& pdu) override;

    private:
        SFunctor* m_functor;
        bool* m_stopped;
        const std::vector<NetSDK::SNetInterface>* m_interfaces;
        std::set<SSNMPHost>* m_hosts;
    };

    // One sent request; its callbacks never move once it is sent.
    struct SDiscoveryRequest {
        SDiscoveryRequest() : stopped(false) {}
        bool stopped;
        std::set<SSNMPHost> hosts;
        std::vector<SDiscoveryCallback> callbacks;  // callback i belongs to session i
    };

    SSNMPDiscovery();
    ~SSNMPDiscovery() { close(); }

    bool isOpened() const { return m_opened; }
    SSNMPRes::E setProtocol(Protocol protocol);
    // 0: a port the system chooses. A fixed port that is taken (by another session of this
    // discovery or by another search) gives way to a port the system chooses.
    SSNMPRes::E setLocalPort(uint16_t port);
    SSNMPRes::E setRemotePort(uint16_t port);
    SSNMPRes::E setLocalAddress(const NetSDK::SIPAddress& address);

    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, From from);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, From from);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, From from);
    SSNMPRes::E open(const SSharedPtr<SSNMPConfigStorage>& storage, From from);

    // The PDU is copied; the functor must live until close.
    SSNMPRes::E sendAsync(const SSNMPPDU& pdu, SFunctor& functor);
    void addToReactor(SSNMPReactor& reactor);
    // The reactor holds the sessions without owning them: it must not run them after close.
    void close();

    const std::vector<SSharedPtr<SSNMPSession>>& getSessions() const { return m_sessions; }
    // Replies the system dropped on the sessions' sockets (their receive buffers were full) since
    // they were opened.
    uint32_t getDroppedReplies() const;
    // Replies still waiting on the sessions' sockets when no request is outstanding can reach no
    // request any more (the library matches replies to outstanding requests only): reads them
    // and throws them away. Answers how many came from hosts that no request has heard.
    uint32_t discardUnreadReplies();

private:
    template <class Settings>
    SSNMPRes::E openInternal(const Settings& settings, From from);
    template <class Settings>
    SSNMPRes::E openFamily(const Settings& settings, NetSDK::SNet::Family family, bool allInterfaces);
    template <class Settings>
    SSNMPRes::E addSession(const Settings& settings, const NetSDK::SIPAddress& local, const NetSDK::SIPAddress& remote);
    void readInterfaces(bool v4, bool v6);

    Protocol m_protocol;
    uint16_t m_local_port;
    uint16_t m_remote_port;
    NetSDK::SIPAddress m_local_address;
    std::vector<NetSDK::SNetInterface> m_interfaces;
    std::list<SDiscoveryRequest> m_requests;
    std::vector<SSharedPtr<SSNMPSession>> m_sessions;
    bool m_opened;
};

namespace Inner {
// Opens one session with the settings, or from the storage (its address form, which applies
// neither the local endpoint nor the broadcast flag).
SSNMPRes::E OpenSession(const SSNMPv1SessionSettings& settings, SSNMPSession& session, const NetSDK::SEndpoint& remote,
                        const NetSDK::SEndpoint& local, bool broadcast);
SSNMPRes::E OpenSession(const SSNMPv2cSessionSettings& settings, SSNMPSession& session,
                        const NetSDK::SEndpoint& remote, const NetSDK::SEndpoint& local, bool broadcast);
SSNMPRes::E OpenSession(const SSNMPv3USMSessionSettings& settings, SSNMPSession& session,
                        const NetSDK::SEndpoint& remote, const NetSDK::SEndpoint& local, bool broadcast);
SSNMPRes::E OpenSession(const SSharedPtr<SSNMPConfigStorage>& storage, SSNMPSession& session,
                        const NetSDK::SEndpoint& remote, const NetSDK::SEndpoint& local, bool broadcast);
}  // namespace Inner

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
