#include "vf/DiscoverySDK/SLanseek.h"

#include <sys/resource.h>

#include <algorithm>
#include <list>
#include <utility>

#include "vf/DiscoverySDK/Inner/SNetDeviceInfoFiller.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SResolver.h"
#include "vf/SElapser.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPDiscovery.h"
#include "vf/SNMPSDK2/SSNMPDiscoveryByIPRange.h"
#include "vf/SNMPSDK2/SSNMPReactor.h"
#include "vf/SNoncopyable.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

using Common::Net::SNetDeviceInfo;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;
using SNMPSDK2::SSNMPConfigStorage;
using SNMPSDK2::SSNMPDiscovery;
using SNMPSDK2::SSNMPDiscoveryByIPRange;
using SNMPSDK2::SSNMPHost;
using SNMPSDK2::SSNMPPDU;
using SNMPSDK2::SSNMPReactor;
using SNMPSDK2::SSNMPRes;
using SNMPSDK2::SSNMPSession;
using SNMPSDK2::SSNMPv1SessionSettings;
using SNMPSDK2::SSNMPv2cSessionSettings;
using SNMPSDK2::SSNMPv3USMSessionSettings;
typedef SSharedPtr<SSNMPConfigStorage> SConfigStoragePtr;

namespace {

const char kCategory[] = "VF_DISCOVERY_SDK";
const uint32_t kDefaultSlice = 250;
const uint32_t kDefaultWhat = SWhatDiscover::Everything;

// --- the search functors

class CollectingNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit CollectingNetSearchFunctor(std::vector<SNetDeviceInfo>& devices) : m_devices(&devices) {}
    bool operator()(const SNetDeviceInfo& device) override {
        m_devices->push_back(device);
        return false;
    }

private:
    std::vector<SNetDeviceInfo>* m_devices;
};

class AssigningNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit AssigningNetSearchFunctor(SNetDeviceInfo& target) : m_target(&target) {}
    bool operator()(const SNetDeviceInfo& device) override {
        if (&device != m_target) *m_target = device;
        return true;
    }

private:
    SNetDeviceInfo* m_target;
};

class MatchingNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit MatchingNetSearchFunctor(SNetDeviceInfo& pattern) : m_pattern(&pattern) {}
    bool operator()(const SNetDeviceInfo& device) override {
        const SNetDeviceInfo& p = *m_pattern;
        const bool byIp = !p.ipAddress.isEmpty();
        if (!Same(byIp ? p.ipAddress : p.linkLocalAddress, byIp ? device.ipAddress : device.linkLocalAddress))
            return false;
        const VFString SNetDeviceInfo::*const texts[] = {
            &SNetDeviceInfo::localAddress, &SNetDeviceInfo::spareText,      &SNetDeviceInfo::modelName,
            &SNetDeviceInfo::vendorName,   &SNetDeviceInfo::serialNumber,   &SNetDeviceInfo::sysDescription,
            &SNetDeviceInfo::deviceId,     &SNetDeviceInfo::extendedDeviceId, &SNetDeviceInfo::sysLocation,
            &SNetDeviceInfo::macAddress};
        for (const auto text : texts)
            if (!Same(p.*text, device.*text)) return false;
        *m_pattern = device;
        return true;
    }

private:
    // An empty text in the pattern matches anything; the rest with case.
    static bool Same(const VFString& wanted, const VFString& actual) { return wanted.isEmpty() || wanted == actual; }

    SNetDeviceInfo* m_pattern;
};

class DelegatingNetSearchFunctor : public ISNetSearchFunctor, private SNoncopyable {
public:
    explicit DelegatingNetSearchFunctor(ISNetForEachFunctor& functor) : m_functor(&functor) {}
    bool operator()(const SNetDeviceInfo& device) override {
        (*m_functor)(device);
        return false;
    }

private:
    ISNetForEachFunctor* m_functor;
};

// --- one host's query

// Feeds the answers of one host to its filler and hands the accepted device on.
class SessionCallback : public SNMPSDK2::SSNMPCallback, private SNoncopyable {
public:
    // Who sends, for the message about a PDU that could not be sent.
    enum Stage { kFirstPDUs, kFollowUps, kLookup };

    // reactor (may be null): interrupted when this host is finished, so that its place goes to a
    // waiting host at once. askAgainElsewhere: when the address asked never answers, the query
    // ends without a report so that its owner can ask another address of the host.
    SessionCallback(ISNetSearchFunctor* functor, bool* stop, const SWhatDiscover& what, uint32_t infoMask,
                    const SNetDeviceInfo& seed, bool checkPrinter, SSNMPReactor* reactor, bool askAgainElsewhere)
        : m_search_functor(functor),
          m_stop(stop),
          m_filler(what, infoMask, seed, checkPrinter),
          m_finished(false),
          m_reactor(reactor),
          m_may_ask_elsewhere(askAgainElsewhere),
          m_answered(false),
          m_ask_elsewhere(false) {}

    bool operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t requestId, const SSNMPPDU& pdu) override {
        if (m_finished) return true;  // other requests of a query given up
        if (*m_stop) {
            finish();
            return true;
        }
        if (result == SSNMPRes::TIMEOUT && m_may_ask_elsewhere && !m_answered) {
            m_ask_elsewhere = true;
            finish();
            return true;
        }
        if (result != SSNMPRes::SUCCESS) {
            m_filler.cancelRequest(requestId);
            if (!m_filler.isFinished()) return true;
        } else {
            m_answered = true;
            std::vector<SSNMPPDU> next;
            m_filler.processResponse(pdu, next);
            Send(session, next, kFollowUps);
            if (!m_filler.isFinished()) return true;
        }
        SNetDeviceInfo device;
        if (m_filler.getDeviceInfo(device) && (*m_search_functor)(device)) *m_stop = true;
        finish();
        return true;
    }

    // Sends the filler's first PDUs; false when one of them could not be sent.
    bool start(SSNMPSession& session, Stage message) {
        std::vector<SSNMPPDU> first;
        m_filler.startRequests(first);
        return Send(session, first, message);
    }

    bool isFinished() const { return m_finished; }
    bool asksElsewhere() const { return m_ask_elsewhere; }
    bool hasOutstanding() const { return !m_filler.isFinished(); }

private:
    static void LogUnsent(Stage stage, SSNMPSession& session, SSNMPRes::E sent) {
        const VFString peer = session.getRemoteEndpoint().toString();
        switch (stage) {
        case kFirstPDUs:
            VF_LOG(kCategory, 0, "DiscoverySDK DiscoveryFunctor: unable to send PDU to %ts: %ts", peer.c_str(),
                   SSNMPRes::ToString(sent));
            break;
        case kFollowUps:
            VF_LOG(kCategory, 0, "DiscoverySDK SessionCallback: unable to send PDU to %ts: %ts", peer.c_str(),
                   SSNMPRes::ToString(sent));
            break;
        case kLookup:
            VF_LOG(kCategory, 0, "SLanseek::findDeviceByIP: cannot send PDU to %ts: %ts", peer.c_str(),
                   SSNMPRes::ToString(sent));
            break;
        }
    }

    void finish() {
        m_finished = true;
        if (m_reactor != nullptr) m_reactor->interrupt();
    }

    // A PDU that cannot be sent is logged and cancelled; the others still go out.
    bool Send(SSNMPSession& session, const std::vector<SSNMPPDU>& pdus, Stage stage) {
        bool all = true;
        for (const SSNMPPDU& pdu : pdus) {
            const SSNMPRes::E sent = session.sendAsync(pdu, *this);
            if (sent == SSNMPRes::SUCCESS) continue;
            LogUnsent(stage, session, sent);
            m_filler.cancelRequest(pdu.getRequestId());
            all = false;
        }
        return all;
    }

    ISNetSearchFunctor* m_search_functor;
    bool* m_stop;
    Inner::SNetDeviceInfoFiller m_filler;
    bool m_finished;
    SSNMPReactor* m_reactor;
    bool m_may_ask_elsewhere;
    bool m_answered;       // something came back from the address asked
    bool m_ask_elsewhere;  // given up on an address that never answered
};

VFString AddressText(const SIPAddress& address) { return address.isUnspecified() ? VFString() : address.toString(true); }

// Host queries at once: each holds a socket, and the process (a front end's too) needs the rest
// of its descriptors.
uint32_t HostSessionBudget() {
    uint64_t limit = 1024;
    rlimit descriptors;
    if (getrlimit(RLIMIT_NOFILE, &descriptors) == 0 && descriptors.rlim_cur != RLIM_INFINITY)
        limit = descriptors.rlim_cur;
    return static_cast<uint32_t>(std::max<uint64_t>(1, std::min<uint64_t>(SLanseek::kMaxHostSessions, limit / 4)));
}

// --- the hosts that answered a discovery

template <class FunctorBase, class Settings>
class DiscoveryFunctor : public FunctorBase, private SNoncopyable {
public:
    DiscoveryFunctor(const SWhatDiscover& what, uint32_t infoMask, const Settings& settings, SSNMPReactor& reactor,
                     ISNetSearchFunctor& functor)
        : m_base_sessions(0),
          m_what(what),
          m_info_mask(infoMask),
          m_settings(settings),
          m_reactor(&reactor),
          m_search_functor(&functor),
          m_stop(false),
          m_budget(HostSessionBudget()),
          m_accepted(0),
          m_dropped(0) {}

    // Host sessions are taken off the reactor and closed before their callbacks go, so that no
    // answer still on its way can reach a freed callback.
    ~DiscoveryFunctor() {
        for (HostQuery& query : m_host_sessions) {
            m_reactor->removeSession(*query.session);
            query.session->close();
        }
        m_host_sessions.clear();
        if (m_dropped != 0)
            VF_LOG(kCategory, 3, "DiscoverySDK DiscoveryFunctor: %u more answering hosts dropped over the limit of %u",
                   m_dropped, SLanseek::kMaxAcceptedHosts);
    }

    bool operator()(const SSNMPHost& host, const SSNMPPDU& reply) override {
        if (m_base_sessions >= SSNMPReactor::GetMaxNumSessions()) {
            VF_LOG(kCategory, 3, "DiscoverySDK DiscoveryFunctor: Too many sessions on the reactor !!!");
            return true;
        }
        if (m_stop) return true;
        // A bound on what one search takes in: answers beyond it end the probe's request.
        if (m_accepted >= SLanseek::kMaxAcceptedHosts) {
            ++m_dropped;
            return true;
        }
        ++m_accepted;
        if (!ShowsPrinter(reply)) {
            VF_LOG(kCategory, 3, "DiscoverySDK DiscoveryFunctor: not a printer");
            return false;
        }
        if (canStartHost()) return processHost(host);
        m_queued_hosts.push_back(host);
        return false;
    }

    bool processHost(const SSNMPHost& host) {
        SNetDeviceInfo seed;
        seed.ipAddress = AddressText(host.endpoint.address());
        seed.linkLocalAddress = AddressText(host.linkLocalEndpoint.address());
        seed.localAddress = AddressText(host.localAddress);
        // An address made of this side's prefix and the host's link-local interface identifier
        // may not be the host's: then the address it answered from is asked.
        const SIPAddress answered = host.linkLocalEndpoint.address();
        const bool madeAddress = !answered.isUnspecified() && answered != host.endpoint.address();

        HostQuery query;
        query.host = host;
        query.session = SSharedPtr<SSNMPSession>(new SSNMPSession);
        query.callback = SSharedPtr<SessionCallback>(
            new SessionCallback(m_search_functor, &m_stop, m_what, m_info_mask, seed, false, m_reactor, madeAddress));
        m_host_sessions.push_back(query);
        HostQuery& entry = m_host_sessions.back();
        const SSNMPRes::E opened = SNMPSDK2::Inner::OpenSession(m_settings, *entry.session, host.endpoint,
                                                                SEndpoint(0, SNet::IPv4), false);
        if (opened != SSNMPRes::SUCCESS) {
            VF_LOG(kCategory, 0, "DiscoverySDK DiscoveryFunctor: unable to open session to %ts: %ts",
                   host.endpoint.toString().c_str(), SSNMPRes::ToString(opened));
            m_host_sessions.pop_back();
            return m_stop;
        }
        const bool allSent = entry.callback->start(*entry.session, SessionCallback::kFirstPDUs);
        if (!entry.callback->hasOutstanding()) {
            m_host_sessions.pop_back();
            // Nothing asked: the host is reported with its addresses alone.
            if (allSent && (*m_search_functor)(seed)) m_stop = true;
        } else {
            m_reactor->addSession(*entry.session);
        }
        return m_stop;
    }

    void processQueuedHosts() {
        std::list<SSNMPHost> again;
        for (auto it = m_host_sessions.begin(); it != m_host_sessions.end();) {
            if (!it->callback->isFinished()) {
                ++it;
                continue;
            }
            m_reactor->removeSession(*it->session);
            it->session->close();
            if (it->callback->asksElsewhere())
                again.push_back(SSNMPHost(it->host.linkLocalEndpoint, it->host.linkLocalEndpoint, it->host.localAddress));
            it = m_host_sessions.erase(it);
        }
        // A host asked again takes the place its first query had.
        m_queued_hosts.splice(m_queued_hosts.begin(), again);
        while (!m_queued_hosts.empty() && canStartHost()) {
            const SSNMPHost host = m_queued_hosts.front();
            m_queued_hosts.pop_front();
            if (!m_stop) processHost(host);
        }
        if (m_stop) m_queued_hosts.clear();
    }

    void setBaseSessions(uint32_t count) { m_base_sessions = count; }
    bool stopped() const { return m_stop; }
    bool hasQueuedHosts() const { return !m_queued_hosts.empty(); }

private:
    // The session goes before its callback (declared after it), so that no late answer reaches
    // a freed callback.
    struct HostQuery {
        SSNMPHost host;
        SSharedPtr<SessionCallback> callback;
        SSharedPtr<SSNMPSession> session;
    };

    bool canStartHost() const {
        const uint32_t sessions = m_reactor->getNumSessions();
        return sessions >= m_base_sessions && sessions - m_base_sessions < m_budget &&
               sessions < SSNMPReactor::GetMaxNumSessions();
    }

    static bool ShowsPrinter(const SSNMPPDU& reply) {
        if (reply.getErrorStatus() != SSNMPPDU::noError) return false;
        const SNMPSDK2::SSNMPVarBindList& bindings = reply.getVarBindList();
        if (bindings.empty()) return false;
        const SNMPSDK2::SSNMPVarBindList::const_iterator first = bindings.begin();
        return first->first.startsWith(SNMPSDK2::g_printer_status_oid) && !first->second.isException();
    }

    uint32_t m_base_sessions;
    SWhatDiscover m_what;
    uint32_t m_info_mask;
    Settings m_settings;
    SSNMPReactor* m_reactor;
    ISNetSearchFunctor* m_search_functor;
    bool m_stop;
    uint32_t m_budget;  // host queries at once
    std::list<SSNMPHost> m_queued_hosts;
    std::list<HostQuery> m_host_sessions;
    uint32_t m_accepted;  // replies taken in, printers or not
    uint32_t m_dropped;   // replies refused over the limit
};

SSNMPPDU MakeProbe() {
    SSNMPPDU probe(SSNMPPDU::GETNEXT);
    probe.addOid(SNMPSDK2::g_printer_status_oid, SNMPSDK2::SSNMPValue(SNMPSDK2::SSNMPValue::TypeNull));
    return probe;
}

bool IsEmptyCallback(Common::ISCallback* callback) {
    return dynamic_cast<Common::SEmptyCallback*>(callback) != nullptr;
}

}  // namespace

// --- the object and its settings

void SLanseek::init(uint32_t what, const char* community, Protocol protocol, SNMPVersion version) {
    m_what = SWhatDiscover(what);
    setCommunity(community);
    m_protocol = protocol;
    m_local_port = 0;
    m_remote_port = 0;
    m_async_request_timeout = 500;
    m_whole_discovery_timeout = 0;
    m_snmp_version = version;
    m_cancel_callback = nullptr;
    m_cancel_period = 0;
}

SLanseek::SLanseek() { init(kDefaultWhat, "public", IPv4AndIPv6, SNMPv1); }
SLanseek::SLanseek(const char* community) { init(kDefaultWhat, community, IPv4AndIPv6, SNMPv1); }
SLanseek::SLanseek(const char* community, Protocol protocol) { init(kDefaultWhat, community, protocol, SNMPv1); }
SLanseek::SLanseek(unsigned what, const char* community) { init(what, community, IPv4AndIPv6, SNMPv1); }
SLanseek::SLanseek(unsigned what, const char* community, Protocol protocol) { init(what, community, protocol, SNMPv1); }
SLanseek::SLanseek(unsigned what, Protocol protocol) { init(what, "public", protocol, SNMPv1); }
SLanseek::SLanseek(const SWhatDiscover& what) { init(what.mask(), "public", IPv4AndIPv6, SNMPv1); }
SLanseek::SLanseek(const SWhatDiscover& what, Protocol protocol) { init(what.mask(), "public", protocol, SNMPv1); }
SLanseek::SLanseek(const SWhatDiscover& what, const char* community) {
    init(what.mask(), community, IPv4AndIPv6, SNMPv1);
}
SLanseek::SLanseek(const SWhatDiscover& what, const char* community, Protocol protocol) {
    init(what.mask(), community, protocol, SNMPv1);
}
SLanseek::SLanseek(const SWhatDiscover& what, const SConfigStoragePtr& storage) : m_config_storage(storage) {
    init(what.mask(), "public", IPv4AndIPv6, SNMPv1);
}
SLanseek::SLanseek(const SSNMPv3Credentials& credentials) : m_credentials(credentials) {
    init(kDefaultWhat, "public", IPv4AndIPv6, SNMPv3);
}
SLanseek::SLanseek(unsigned what, const SSNMPv3Credentials& credentials) : m_credentials(credentials) {
    init(what, "public", IPv4AndIPv6, SNMPv3);
}

Common::ISCallback* SLanseek::setCancelCallback(Common::ISCallback* callback, uint32_t period) {
    Common::ISCallback* before = m_cancel_callback;
    m_cancel_callback = callback;
    m_cancel_period = period;
    return before;
}

template <class Settings>
bool SLanseek::fillSettings(Settings& settings, uint32_t timeout) const {
    settings.timeout = timeout / 3;
    settings.retries = 2;
    settings.community = m_community;
    return true;
}

template <>
bool SLanseek::fillSettings(SSNMPv3USMSessionSettings& settings, uint32_t timeout) const {
    using SNMPSDK2::SSNMPv3USM;
    uint32_t auth = m_credentials.authProtocol;
    if (auth > 1) {
        VF_LOG(kCategory, 0, "[ERROR] SLanseek::fillSettings: Wrong Authentication protocol");
        auth = 0;
    }
    uint32_t priv = m_credentials.privProtocol;
    if (priv > 1) {
        VF_LOG(kCategory, 0, "[ERROR] SLanseek::fillSettings: Wrong Private protocol");
        priv = 1;
    }
    SNMPSDK2::SSNMPv3USMCredentials usm;
    usm.securityName = m_credentials.userName;
    switch (m_credentials.securityLevel) {
    case 0:
        usm.securityLevel = SSNMPv3USM::noAuthNoPriv;
        break;
    case 1:
        usm.securityLevel = SSNMPv3USM::authNoPriv;
        usm.authProtocol = static_cast<SSNMPv3USM::AuthProtocol>(auth);
        usm.authPassphrase = m_credentials.authPassphrase;
        break;
    case 2:
        usm.securityLevel = SSNMPv3USM::authPriv;
        usm.authProtocol = static_cast<SSNMPv3USM::AuthProtocol>(auth);
        usm.privProtocol = static_cast<SSNMPv3USM::PrivProtocol>(priv);
        usm.authPassphrase = m_credentials.authPassphrase;
        usm.privPassphrase = m_credentials.privPassphrase;
        break;
    default:
        VF_LOG(kCategory, 0, "[ERROR] SLanseek::fillSettings: Wrong state of DiscoverySDK::SSNMPv3Credentials object");
        return false;
    }
    settings.timeout = timeout / 3;
    settings.retries = 2;
    settings.engineBoots = 0;
    settings.engineTime = 0;
    settings.securityEngineId = VFString();
    settings.contextEngineId = VFString();
    settings.contextName = VFString();
    settings.credentials = usm;
    return true;
}

template <>
bool SLanseek::fillSettings(SConfigStoragePtr& settings, uint32_t) const {
    settings = m_config_storage;
    return true;
}

// --- the slices of a search

// The reactor runs until the next look at the cancel callback (every period) or until a host
// query ends; after each run the caller's work between runs starts waiting hosts at once.
template <class IdleDone, class Between>
void SLanseek::runSlices(SSNMPReactor& reactor, IdleDone idleDone, Between between) const {
    SElapser elapser;
    uint32_t nextCheck = m_cancel_callback != nullptr ? m_cancel_period : kDefaultSlice;
    for (;;) {
        uint32_t elapsed = elapser.elapsed();
        uint32_t slice = nextCheck > elapsed ? nextCheck - elapsed : 0;
        const uint32_t whole = m_whole_discovery_timeout;
        if (whole != 0) slice = elapsed >= whole ? 0 : std::min(slice, whole - elapsed);
        if (!reactor.run(slice) && idleDone()) return;
        if (whole != 0 && elapser.isIntervalPassed(whole)) return;
        elapsed = elapser.elapsed();
        if (elapsed >= nextCheck) {
            // Callback, period and time-out may be changed by the callback itself: read every time.
            Common::ISCallback* cancel = m_cancel_callback;
            if (cancel != nullptr && !IsEmptyCallback(cancel)) {
                Common::ISCallback::Parameters parameters;
                parameters.elapsed = elapsed;
                if (!cancel->execute(parameters)) return;
            }
            nextCheck = elapsed + (m_cancel_callback != nullptr ? m_cancel_period : kDefaultSlice);
        }
        if (!between()) return;
    }
}

// --- broadcast

template <class Settings>
bool SLanseek::findDevicesInternal(ISNetSearchFunctor& functor, uint32_t infoMask, uint32_t timeout) const {
    // Declared so that they go in this order: the discovery, then the host queries (sessions
    // closed before their callbacks), then the settings and the reactor.
    SSNMPReactor reactor;
    Settings settings;
    if (!fillSettings(settings, timeout)) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot fill settings");
        return false;
    }
    DiscoveryFunctor<SSNMPDiscovery::SFunctor, Settings> hosts(m_what, infoMask, settings, reactor, functor);
    SSNMPDiscovery discovery;
    const SSNMPDiscovery::Protocol protocol =
        static_cast<SSNMPDiscovery::Protocol>(std::min<uint32_t>(m_protocol, SSNMPDiscovery::IPv4AndIPv6));
    const SSNMPRes::E protocolSet = discovery.setProtocol(protocol);
    if (protocolSet != SSNMPRes::SUCCESS || discovery.setLocalPort(m_local_port) != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot set discovery protocol: %ts; or port : %d",
               SSNMPRes::ToString(protocolSet), static_cast<int>(m_local_port));
        return false;
    }
    if (discovery.setRemotePort(m_remote_port) != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot set remote port: %d", static_cast<int>(m_remote_port));
        return false;
    }
    SSNMPRes::E res = discovery.open(settings, SSNMPDiscovery::FromAllInterfaces);
    if (res != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot start discovery: %ts", SSNMPRes::ToString(res));
        return false;
    }
    res = discovery.sendAsync(MakeProbe(), hosts);
    if (res != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot send PDU: %ts", SSNMPRes::ToString(res));
        return false;
    }
    discovery.addToReactor(reactor);
    hosts.setBaseSessions(reactor.getNumSessions());
    runSlices(
        reactor, [&] { return hosts.stopped() || !hosts.hasQueuedHosts(); },
        [&] {
            hosts.processQueuedHosts();
            return true;
        });
    // The reactor must not see the discovery's sessions after they are closed.
    for (const SSharedPtr<SSNMPSession>& session : discovery.getSessions()) reactor.removeSession(*session);
    discovery.close();
    return hosts.stopped();
}

bool SLanseek::broadcast(ISNetSearchFunctor& functor, uint32_t infoMask, const char* caller) const {
    if (m_config_storage) {
        if (m_config_storage->getSNMPVersion() == 3) {
            VF_LOG(kCategory, 0, "[ERROR] SLanseek::%s: SNMPv3 does not support broadcast discovery", caller);
            return false;
        }
        return findDevicesInternal<SConfigStoragePtr>(functor, infoMask, m_async_request_timeout);
    }
    switch (m_snmp_version) {
    case SNMPv1:
        return findDevicesInternal<SSNMPv1SessionSettings>(functor, infoMask, m_async_request_timeout);
    case SNMPv2c:
        return findDevicesInternal<SSNMPv2cSessionSettings>(functor, infoMask, m_async_request_timeout);
    case SNMPv3:
        VF_LOG(kCategory, 0, "[ERROR] SLanseek::%s: SNMPv3 does not support broadcast discovery", caller);
        return false;
    }
    return false;
}

void SLanseek::getDevices(std::vector<SNetDeviceInfo>& devices, bool, uint32_t infoMask) const {
    CollectingNetSearchFunctor functor(devices);
    broadcast(functor, infoMask, "getDevices");
}

bool SLanseek::findDevice(SNetDeviceInfo& pattern, uint32_t infoMask) const {
    MatchingNetSearchFunctor functor(pattern);
    return broadcast(functor, infoMask, "findDevice");
}

bool SLanseek::findDevice(ISNetSearchFunctor& functor, uint32_t infoMask) const {
    return broadcast(functor, infoMask, "findDevice");
}

void SLanseek::forEachDevice(ISNetForEachFunctor& functor, bool, uint32_t infoMask) const {
    DelegatingNetSearchFunctor delegating(functor);
    broadcast(delegating, infoMask, "forEachDevice");
}

// --- address range

template <class Settings>
bool SLanseek::findDevicesByRangeInternal(const NetSDK::SIPAddressRange& range, ISNetSearchFunctor& functor,
                                          uint32_t infoMask, uint32_t timeout) const {
    SSNMPReactor reactor;
    Settings settings;
    if (!fillSettings(settings, timeout)) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot fill settings");
        return false;
    }
    DiscoveryFunctor<SSNMPDiscoveryByIPRange::SFunctor, Settings> hosts(m_what, infoMask, settings, reactor, functor);
    SSNMPDiscoveryByIPRange discovery;
    if (m_remote_port != 0 && discovery.setRemotePort(m_remote_port) != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot set remote port");
        return false;
    }
    const SSNMPRes::E res = discovery.open(settings, range, MakeProbe(), hosts);
    if (res != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot start discovery: %ts", SSNMPRes::ToString(res));
        return false;
    }
    Common::ISCallback* const noCallback = nullptr;
    runSlices(
        reactor, [&] { return (hosts.stopped() || !hosts.hasQueuedHosts()) && !discovery.hasUnprocessedHosts(); },
        [&] {
            hosts.processQueuedHosts();
            return discovery.pollNextIPAddresses(reactor, m_cancel_callback != nullptr ? m_cancel_callback : noCallback) ==
                   SSNMPRes::SUCCESS;
        });
    discovery.close();
    return hosts.stopped();
}

bool SLanseek::byRange(ISNetSearchFunctor& functor, const NetSDK::SIPAddressRange& range, uint32_t infoMask) const {
    if (m_config_storage) return findDevicesByRangeInternal<SConfigStoragePtr>(range, functor, infoMask, m_async_request_timeout);
    switch (m_snmp_version) {
    case SNMPv1:
        return findDevicesByRangeInternal<SSNMPv1SessionSettings>(range, functor, infoMask, m_async_request_timeout);
    case SNMPv2c:
        return findDevicesByRangeInternal<SSNMPv2cSessionSettings>(range, functor, infoMask, m_async_request_timeout);
    case SNMPv3:
        return findDevicesByRangeInternal<SSNMPv3USMSessionSettings>(range, functor, infoMask, m_async_request_timeout);
    }
    return false;
}

void SLanseek::getDevicesByIPRange(std::vector<SNetDeviceInfo>& devices, const NetSDK::SIPAddressRange& range, bool,
                                   uint32_t infoMask) const {
    CollectingNetSearchFunctor functor(devices);
    byRange(functor, range, infoMask);
}

bool SLanseek::findDeviceByIPRange(SNetDeviceInfo& pattern, const NetSDK::SIPAddressRange& range,
                                   uint32_t infoMask) const {
    MatchingNetSearchFunctor functor(pattern);
    return byRange(functor, range, infoMask);
}

bool SLanseek::findDeviceByIPRange(ISNetSearchFunctor& functor, const NetSDK::SIPAddressRange& range,
                                   uint32_t infoMask) const {
    return byRange(functor, range, infoMask);
}

void SLanseek::forEachDeviceByIPRange(ISNetForEachFunctor& functor, const NetSDK::SIPAddressRange& range, bool,
                                      uint32_t infoMask) const {
    DelegatingNetSearchFunctor delegating(functor);
    byRange(delegating, range, infoMask);
}

// --- one address

template <class Settings>
bool SLanseek::findDeviceByIPInternal(const char* address, SNetDeviceInfo& device, uint32_t infoMask) const {
    NetSDK::SHostEntry entry;
    const VFString text(address != nullptr ? address : "");
    if (text.isEmpty() || NetSDK::SResolver(SNet::AnyProtocol).resolveHostSingle(text, entry) != NetSDK::SNetRes::SUCCESS) {
        VF_LOG("VF_SNMP_SDK", 0, "SLanseek::findDeviceByIP: can't convert '%ts' to IP address", text.c_str());
        return false;
    }
    const SIPAddress ip = entry.endpoint.address();
    const VFString ipText = ip.toString(true);
    Settings settings;
    if (!fillSettings(settings, m_async_request_timeout)) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot fill settings");
        return false;
    }
    // Declared before the callback: the session closes first, so that no late answer reaches it.
    SSNMPReactor reactor;
    bool found = false;
    device.ipAddress = ipText;
    if (ip.family() == SNet::IPv6 && ip.isLinkLocal()) device.linkLocalAddress = ipText;
    AssigningNetSearchFunctor assigning(device);
    SessionCallback callback(&assigning, &found, m_what, infoMask, device, true, nullptr, false);
    SSNMPSession session;
    const SSNMPRes::E opened =
        SNMPSDK2::Inner::OpenSession(settings, session, SEndpoint(ip, m_remote_port), SEndpoint(0, SNet::IPv4), false);
    if (opened != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDeviceByIP: cannot open session to %ts: %ts", ipText.c_str(),
               SSNMPRes::ToString(opened));
        return false;
    }
    if (!callback.start(session, SessionCallback::kLookup)) return false;
    if (!callback.hasOutstanding()) return false;
    reactor.addSession(session);
    runSlices(reactor, [] { return true; }, [] { return true; });
    reactor.removeSession(session);
    session.close();
    return found;
}

bool SLanseek::findDeviceByIP(const char* address, SNetDeviceInfo& device, uint32_t infoMask) const {
    if (m_config_storage) return findDeviceByIPInternal<SConfigStoragePtr>(address, device, infoMask);
    switch (m_snmp_version) {
    case SNMPv1:
        return findDeviceByIPInternal<SSNMPv1SessionSettings>(address, device, infoMask);
    case SNMPv2c:
        return findDeviceByIPInternal<SSNMPv2cSessionSettings>(address, device, infoMask);
    case SNMPv3:
        return findDeviceByIPInternal<SSNMPv3USMSessionSettings>(address, device, infoMask);
    }
    return false;
}

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
