#pragma once
// The host queries of a network search: a printer host that answered a discovery's probe is
// asked for its details through a session of its own (SessionCallback feeds the answers to the
// host's filler); DiscoveryFunctor accepts the answering hosts, runs their queries within a
// budget of descriptors and starts waiting hosts as places free.

#include <cstdint>
#include <list>
#include <set>
#include <vector>

#include "vf/DiscoverySDK/Inner/SNetDeviceInfoFiller.h"
#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/Logger/SLogger.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPDiscovery.h"
#include "vf/SNMPSDK2/SSNMPReactor.h"
#include "vf/SNoncopyable.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

using Common::Net::SNetDeviceInfo;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;
using SNMPSDK2::SSNMPHost;
using SNMPSDK2::SSNMPPDU;
using SNMPSDK2::SSNMPReactor;
using SNMPSDK2::SSNMPRes;
using SNMPSDK2::SSNMPSession;

inline constexpr char kLanseekCategory[] = "VF_DISCOVERY_SDK";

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
        m_peer = session.getRemoteEndpoint().toString();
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
            VF_LOG(kLanseekCategory, 0, "DiscoverySDK DiscoveryFunctor: unable to send PDU to %ts: %ts", peer.c_str(),
                   SSNMPRes::ToString(sent));
            break;
        case kFollowUps:
            VF_LOG(kLanseekCategory, 0, "DiscoverySDK SessionCallback: unable to send PDU to %ts: %ts", peer.c_str(),
                   SSNMPRes::ToString(sent));
            break;
        case kLookup:
            VF_LOG(kLanseekCategory, 0, "SLanseek::findDeviceByIP: cannot send PDU to %ts: %ts", peer.c_str(),
                   SSNMPRes::ToString(sent));
            break;
        }
    }

    void finish() {
        if (!m_finished)
            VF_LOG(kLanseekCategory, 0, "DiscoverySDK SessionCallback: query of %ts ended: %s",
                   m_peer.c_str(),
                   m_ask_elsewhere ? "no answer, asked elsewhere"
                   : m_answered    ? "answered"
                                   : "no answer");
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
    VFString m_peer;       // for the log
};

// An address as a device description writes it; empty for the unspecified address.
inline VFString AddressText(const SIPAddress& address) {
    return address.isUnspecified() ? VFString() : address.toString(true);
}

// Host queries at once: each holds a socket, and the process (a front end's too) needs the rest
// of its descriptors.
uint32_t HostSessionBudget();
// Says once on standard error, as a CUPS backend's DEBUG: line, that the descriptor limit held
// host queries back.
void ReportDescriptorBudget(uint32_t budget);

// The hosts that answered a discovery's probe, and their queries.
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
            VF_LOG(kLanseekCategory, 3,
                   "DiscoverySDK DiscoveryFunctor: %u more printers dropped over the limit of %u", m_dropped,
                   SLanseek::kMaxAcceptedHosts);
    }

    bool operator()(const SSNMPHost& host, const SSNMPPDU& reply) override {
        if (m_base_sessions >= SSNMPReactor::GetMaxNumSessions()) {
            VF_LOG(kLanseekCategory, 3, "DiscoverySDK DiscoveryFunctor: Too many sessions on the reactor !!!");
            return true;
        }
        if (m_stop) return true;
        // A host answers every probe of a search; it is taken once.
        if (!m_seen.insert(host).second) return false;
        if (!ShowsPrinter(reply)) {
            VF_LOG(kLanseekCategory, 3, "DiscoverySDK DiscoveryFunctor: %ts is not a printer",
                   host.endpoint.toString().c_str());
            return false;
        }
        // A bound on what one search keeps: printers beyond it are dropped, and the probe keeps
        // listening (other SNMP devices count for nothing).
        if (m_accepted >= SLanseek::kMaxAcceptedHosts) {
            ++m_dropped;
            return false;
        }
        ++m_accepted;
        if (canStartHost()) return processHost(host);
        VF_LOG(kLanseekCategory, 0, "DiscoverySDK DiscoveryFunctor: %ts waits for a place",
               host.endpoint.toString().c_str());
        if (m_budget < SLanseek::kMaxHostSessions) ReportDescriptorBudget(m_budget);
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
            VF_LOG(kLanseekCategory, 0, "DiscoverySDK DiscoveryFunctor: unable to open session to %ts: %ts",
                   host.endpoint.toString().c_str(), SSNMPRes::ToString(opened));
            m_host_sessions.pop_back();
            // Most often no descriptor is left (a front end holds many): the host waits for a
            // running query to end and give its socket back, and no more run at once than now.
            if (!m_host_sessions.empty()) {
                m_open_limit = static_cast<uint32_t>(m_host_sessions.size());
                m_queued_hosts.push_front(host);
            }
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
               sessions < SSNMPReactor::GetMaxNumSessions() && m_host_sessions.size() < m_open_limit;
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
    uint32_t m_open_limit = UINT32_MAX;  // host queries running when a session could not open
    std::list<SSNMPHost> m_queued_hosts;
    std::list<HostQuery> m_host_sessions;
    std::set<SSNMPHost> m_seen;  // hosts that answered any probe
    uint32_t m_accepted;         // printers taken in
    uint32_t m_dropped;          // printers refused over the limit
};

}  // namespace Inner
}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
