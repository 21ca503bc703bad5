/*
 * Scans an address range by sending the same PDU to each address through its own unicast session,
 * a limited number at a time. open() keeps a session factory for the settings kind, a copy of the
 * PDU, the functor and the range; the caller then calls pollNextIPAddresses() with a reactor over
 * and over, and each call removes finished entries and starts new addresses up to kWindow and the
 * reactor's room. hasUnprocessedHosts() tells when the scan is over, and close() drops every
 * session ahead of its callback. Each callback acts on its session's first result only, which is
 * what marks an entry finished.
 */
#include "vf/SNMPSDK2/SSNMPDiscoveryByIPRange.h"

#include "vf/Logger/SLogger.h"
#include "vf/SElapser.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;

namespace {

const char kCategory[] = "VF_SNMP_SDK2";

}  // namespace

SSNMPDiscoveryByIPRange::SSNMPDiscoveryByIPRange() : m_remote_port(0), m_functor(nullptr), m_opened(false) {}

SSNMPRes::E SSNMPDiscoveryByIPRange::setRemotePort(uint16_t port) {
    if (m_opened) return SSNMPRes::MISUSE;
    m_remote_port = port;
    return SSNMPRes::SUCCESS;
}

template <class Settings>
SSNMPRes::E SSNMPDiscoveryByIPRange::openWith(const Settings& settings, const NetSDK::SIPAddressRange& range,
                                              const SSNMPPDU& pdu, SFunctor& functor) {
    if (m_opened) return SSNMPRes::MISUSE;
    // The factory for this settings kind replaces any earlier one; the PDU is copied, but the
    // functor is kept by address and must outlive the scan.
    m_factory = SSharedPtr<Impl>(new ImplT<Settings>(settings));
    m_functor = &functor;
    m_pdu = pdu;
    return openInternal(range);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSNMPv1SessionSettings& settings, const NetSDK::SIPAddressRange& range,
                                          const SSNMPPDU& pdu, SFunctor& functor) {
    return openWith(settings, range, pdu, functor);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSNMPv2cSessionSettings& settings, const NetSDK::SIPAddressRange& range,
                                          const SSNMPPDU& pdu, SFunctor& functor) {
    return openWith(settings, range, pdu, functor);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSNMPv3USMSessionSettings& settings,
                                          const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu, SFunctor& functor) {
    return openWith(settings, range, pdu, functor);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::open(const SSharedPtr<SSNMPConfigStorage>& storage,
                                          const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu, SFunctor& functor) {
    return openWith(storage, range, pdu, functor);
}

SSNMPRes::E SSNMPDiscoveryByIPRange::openInternal(const NetSDK::SIPAddressRange& range) {
    m_range = range;
    // The cursor is set before the range is checked; an invalid range returns ADDRESS_ERROR and
    // leaves the object unopened.
    m_next = m_range.begin();
    if (!m_range.isValid()) {
        VF_LOG(kCategory, 0, "[ERROR] SSNMPDiscoveryByIPRange::openInternal error: IP range is not valid");
        return SSNMPRes::ADDRESS_ERROR;
    }
    // A failure to read the interfaces is only logged: replies are then reported without any
    // global IPv6 endpoint.
    if (NetSDK::SNetInterface::GetLocalInterfaces(m_interfaces) != NetSDK::SNetRes::SUCCESS)
        VF_LOG(kCategory, 0, "[ERROR] SSNMPDiscoveryByIPRange::openInternal error: can't GetLocalInterfaces");
    m_opened = true;
    return SSNMPRes::SUCCESS;
}

bool SSNMPDiscoveryByIPRange::hasUnprocessedHosts() const {
    // Stays true while entries are in flight, even after the range is used up; after close() both
    // parts are false.
    return (m_opened && m_next != m_range.end()) || !m_in_flight.empty();
}

void SSNMPDiscoveryByIPRange::close() {
    // Each session goes before its callback: closing drops the session's outstanding request.
    for (Entry& entry : m_in_flight) entry.first = SSharedPtr<SSNMPSession>();
    m_in_flight.clear();
    m_opened = false;
}

SSNMPRes::E SSNMPDiscoveryByIPRange::startAddress(const SIPAddress& address, SSNMPReactor& reactor) {
    const SEndpoint target(address, m_remote_port);
    SSharedPtr<SSNMPSession> session;
    const SSNMPRes::E opened = m_factory->getSession(target, session);
    if (opened != SSNMPRes::SUCCESS) return opened;
    // The entry is stored before sending so the callback that the session is given lives in the
    // list; entries of a std::list do not move when others are added or erased.
    m_in_flight.push_back(Entry(session, SSharedPtr<SDiscoveryCallback>(new SDiscoveryCallback(m_functor, &m_interfaces))));
    const VFString remote = address.toString(true);
    const VFString local = session->getLocalEndpoint().toString();
    const SSNMPRes::E sent = session->sendAsync(m_pdu, *m_in_flight.back().second);
    if (sent != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::sendAsync: error sending PDU to %ts on %ts: %ts", remote.c_str(),
               local.c_str(), SSNMPRes::ToString(sent));
        // On a failed send the session is released before its callback, and the reactor never sees
        // it.
        m_in_flight.back().first = SSharedPtr<SSNMPSession>();
        m_in_flight.pop_back();
        return sent;
    }
    VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::sendAsync: sending PDU to %ts on %ts", remote.c_str(), local.c_str());
    reactor.addSession(*session);
    return SSNMPRes::SUCCESS;
}

SSNMPRes::E SSNMPDiscoveryByIPRange::pollNextIPAddresses(SSNMPReactor& reactor, Common::ISCallback* cancel) {
    if (!m_opened) return SSNMPRes::MISUSE;
    // Finished entries leave the reactor and the list before anything new starts, freeing window
    // and reactor room.
    for (std::list<Entry>::iterator it = m_in_flight.begin(); it != m_in_flight.end();) {
        if (!it->second->isDone()) {
            ++it;
            continue;
        }
        reactor.removeSession(*it->first);
        it->first = SSharedPtr<SSNMPSession>();  // the session before its callback
        it = m_in_flight.erase(it);
    }
    const SElapser watch;
    // Nothing new starts while the window is full.
    if (m_in_flight.size() >= kWindow) return SSNMPRes::SUCCESS;
    // An SEmptyCallback counts as no cancel callback, so it is never asked.
    const bool polled = cancel != nullptr && dynamic_cast<Common::SEmptyCallback*>(cancel) == nullptr;
    // The window counts what is in flight and every attempt of this poll, failed ones too.
    uint32_t attempts = static_cast<uint32_t>(m_in_flight.size());
    while (m_next != m_range.end()) {
        // One reactor slot is always left free.
        if (reactor.getNumSessions() >= SSNMPReactor::GetMaxNumSessions() - 1) break;
        if (polled) {
            Common::ISCallback::Parameters parameters;
            parameters.elapsed = watch.elapsed();
            // The cancel callback gets the time spent in this poll and can end it before the next
            // address.
            if (!cancel->execute(parameters)) break;
        }
        const SIPAddress address = *m_next;
        const SSNMPRes::E res = startAddress(address, reactor);
        if (res != SSNMPRes::SUCCESS)
            VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::sendAsync: problem with add sessions for %ts: %ts",
                   address.toString(true).c_str(), SSNMPRes::ToString(res));
        // The cursor moves on whether or not the start worked, so a failed address is skipped, not
        // retried.
        ++m_next;
        // Example: with kWindow at 8 and 5 entries in flight, at most 3 addresses are tried in
        // this poll, failed ones included.
        if (++attempts >= kWindow) break;
    }
    // Start failures are only logged; the poll itself reports SUCCESS.
    return SSNMPRes::SUCCESS;
}

bool SSNMPDiscoveryByIPRange::SDiscoveryCallback::operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t,
                                                             const SSNMPPDU& pdu) {
    // Only the first result counts; every later call returns true without doing anything.
    if (m_done) return true;
    // Set before any outcome is checked, so a timeout or a failure too lets the next poll remove
    // the entry.
    m_done = true;
    if (result == SSNMPRes::TIMEOUT) return false;
    SEndpoint remote(0, SNet::IPv4);
    if (!pdu.getRemoteEndpoint(remote)) {
        VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback can't get pdu remote endpoint");
        if (result != SSNMPRes::SUCCESS)
            VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback operation result: %ts",
                   SSNMPRes::ToString(result));
        return false;
    }
    const SEndpoint local = session.getLocalEndpoint();
    VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback pdu from %ts to %ts", remote.toString().c_str(),
           local.toString().c_str());
    if (!remote.address().isUnicast()) {
        VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback: reply from %ts dropped: not a host address",
               remote.toString().c_str());
        return false;
    }
    if (result != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback operation result: %ts",
               SSNMPRes::ToString(result));
        return false;
    }
    // No duplicate check is made: each session targets a single address, and only its first answer
    // gets here.
    const bool stop = (*m_functor)(SSNMPHost::FromReply(remote, local.address(), *m_interfaces), pdu);
    if (stop) VF_LOG(kCategory, 0, "SSNMPDiscoveryByIPRange::SDiscoveryCallback: stop discovery");
    return stop;
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
