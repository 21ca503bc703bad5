// The network searches of SLanseek: the probe by broadcast or over an address range, and the
// query of one address; the host queries are in HostQueries.h, the results in SearchResults.h.
#include "vf/DiscoverySDK/SLanseek.h"

#include <algorithm>
#include <cstdio>

#include "HostQueries.h"
#include "SearchResults.h"
#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/SResolver.h"
#include "vf/SElapser.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPDiscovery.h"
#include "vf/SNMPSDK2/SSNMPDiscoveryByIPRange.h"
#include "vf/SNMPSDK2/SSNMPReactor.h"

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
// The configuration storage pointer is used as one more Settings type, so the templates below take
// it just like the v1, v2c and v3 settings structs.
typedef SSharedPtr<SSNMPConfigStorage> SConfigStoragePtr;

using Inner::AssigningNetSearchFunctor;
using Inner::CollectingNetSearchFunctor;
using Inner::DelegatingNetSearchFunctor;
using Inner::DiscoveryFunctor;
using Inner::MatchingNetSearchFunctor;
using Inner::SessionCallback;

namespace {

const char* const kCategory = Inner::kLanseekCategory;
// The slice length used when no cancel callback is set. It then only bounds how often waiting
// hosts get started between reactor runs.
const uint32_t kDefaultSlice = 250;
const uint32_t kDefaultWhat = SWhatDiscover::Everything;

// The probe: the first printer status of the Host Resources MIB, which only printers have.
SSNMPPDU MakeProbe() {
    // A GETNEXT returns the first object after the printer status OID, given with a Null value.
    // ShowsPrinter accepts the reply only if the returned OID still lies under that OID.
    SSNMPPDU probe(SSNMPPDU::GETNEXT);
    probe.addOid(SNMPSDK2::g_printer_status_oid, SNMPSDK2::SSNMPValue(SNMPSDK2::SSNMPValue::TypeNull));
    return probe;
}

// Packets the system dropped from its input queues (the second column of softnet_stat, one row
// per processor), for all its interfaces.
uint64_t InputQueueDrops() {
    // The "e" mode sets close-on-exec (a glibc extension). Where the file does not exist, the
    // result is 0 every time, so the drop comparison in findDevicesInternal never changes.
    FILE* stat = std::fopen("/proc/net/softnet_stat", "re");
    if (stat == nullptr) return 0;
    uint64_t drops = 0;
    char line[512];
    while (std::fgets(line, sizeof line, stat) != nullptr) {
        unsigned long processed = 0, dropped = 0;
        // The fields are hexadecimal. For example, a row "0001a2f3 00000004 ..." adds 4. Rows
        // whose first two fields do not parse are skipped.
        if (std::sscanf(line, "%lx %lx", &processed, &dropped) == 2) drops += dropped;
    }
    std::fclose(stat);
    return drops;
}

bool IsEmptyCallback(Common::ISCallback* callback) {
    // An SEmptyCallback is treated as no callback by runSlices: it is never executed, but its
    // period still sets the slices.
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
    // The per-request budget. fillSettings splits it into three tries: 500 / 3 = 166 per try, with
    // 2 retries.
    m_async_request_timeout = 500;
    // Zero means the whole search has no time bound; runSlices tests for 0 before it applies this
    // value.
    m_whole_discovery_timeout = 0;
    m_snmp_version = version;
    m_cancel_callback = nullptr;
    m_cancel_period = 0;
}

// Every constructor goes through init. The defaults are the "public" community, both IP protocols,
// SNMPv1 and every kind of device.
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
// When a storage is set, broadcast, byRange and findDeviceByIP use it and ignore m_snmp_version.
SLanseek::SLanseek(const SWhatDiscover& what, const SConfigStoragePtr& storage) : m_config_storage(storage) {
    init(what.mask(), "public", IPv4AndIPv6, SNMPv1);
}
SLanseek::SLanseek(const SSNMPv3Credentials& credentials) : m_credentials(credentials) {
    // The community is still set, but the v3 settings built by fillSettings never read it.
    init(kDefaultWhat, "public", IPv4AndIPv6, SNMPv3);
}
SLanseek::SLanseek(unsigned what, const SSNMPv3Credentials& credentials) : m_credentials(credentials) {
    init(what, "public", IPv4AndIPv6, SNMPv3);
}

Common::ISCallback* SLanseek::setCancelCallback(Common::ISCallback* callback, uint32_t period) {
    // The previous callback is returned, so a caller can put it back afterwards.
    Common::ISCallback* before = m_cancel_callback;
    m_cancel_callback = callback;
    m_cancel_period = period;
    return before;
}

template <class Settings>
bool SLanseek::fillSettings(Settings& settings, uint32_t timeout) const {
    // Integer division: a timeout of 500 gives 166 per try, and three tries (one plus two retries)
    // stay within the budget.
    settings.timeout = timeout / 3;
    settings.retries = 2;
    settings.community = m_community;
    return true;
}

template <>
bool SLanseek::fillSettings(SSNMPv3USMSessionSettings& settings, uint32_t timeout) const {
    using SNMPSDK2::SSNMPv3USM;
    uint32_t auth = m_credentials.authProtocol;
    // Only the values 0 and 1 are accepted. An authentication protocol out of range falls back to
    // 0 and a privacy protocol to 1, each with a logged error.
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
    // Security levels 0, 1 and 2 map to the three USM levels. Any other value makes fillSettings
    // fail, and the search returns false before it opens anything.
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
    // Engine boots, engine time and the engine and context IDs start at zero or empty.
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
    // The storage carries its own settings, so the timeout is not used here.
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
        // The slice lasts until the next cancel check. For example, with a check due at 1000, 300
        // elapsed and a whole timeout of 800, the slice is min(700, 500) = 500.
        uint32_t slice = nextCheck > elapsed ? nextCheck - elapsed : 0;
        const uint32_t whole = m_whole_discovery_timeout;
        if (whole != 0) slice = elapsed >= whole ? 0 : std::min(slice, whole - elapsed);
        // Only a run that returns false asks idleDone whether the search may end. A run cut short
        // by an interrupt goes on to the work between runs instead.
        if (!reactor.run(slice) && idleDone()) return;
        // The whole-search timeout ends the search even while hosts are still waiting or queries
        // are still running.
        if (whole != 0 && elapser.isIntervalPassed(whole)) return;
        elapsed = elapser.elapsed();
        if (elapsed >= nextCheck) {
            // Callback, period and time-out may be changed by the callback itself: read every time.
            Common::ISCallback* cancel = m_cancel_callback;
            if (cancel != nullptr && !IsEmptyCallback(cancel)) {
                Common::ISCallback::Parameters parameters;
                parameters.elapsed = elapsed;
                // A false return from the cancel callback ends the search at once.
                if (!cancel->execute(parameters)) return;
            }
            // The next check counts from now, not from the missed deadline, so checks that came
            // late do not pile up.
            nextCheck = elapsed + (m_cancel_callback != nullptr ? m_cancel_period : kDefaultSlice);
        }
        // The caller's work between runs can end the search, as the range search does when polling
        // fails.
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
    // The discovery's own sessions are counted here, so canStartHost measures only host queries
    // against the descriptor budget.
    hosts.setBaseSessions(reactor.getNumSessions());
    // Replies the system had to drop (more than the receive buffers held), and replies of hosts
    // not heard yet that were still waiting unread when the probe's request ended (more than the
    // search could read in its time), are asked for once more when the probe is over; the
    // search's bound still holds, and hosts already heard count once. (The system also drops what
    // arrives faster than its input queue takes, before any socket.)
    const uint64_t queueDropsBefore = InputQueueDrops();
    bool probedAgain = false;
    const auto probeAgain = [&] {
        if (probedAgain || hosts.stopped()) return false;
        // First, so that what is left of the first probe does not stand before the answers.
        const uint32_t unread = discovery.discardUnreadReplies();
        const uint32_t dropped = discovery.getDroppedReplies();
        // Any one of the three signs triggers the second probe. probedAgain makes sure it is sent
        // at most once.
        if (dropped == 0 && unread == 0 && InputQueueDrops() == queueDropsBefore) return false;
        probedAgain = true;
        VF_LOG(kCategory, 0,
               "SLanseek::findDevicesInternal: %u replies dropped by the system, %u hosts not read in time, "
               "probing again",
               dropped, unread);
        // The same functor receives the second probe's answers, so hosts already seen are filtered
        // out by its set of seen hosts. A probe that was sent keeps the loop running.
        return discovery.sendAsync(MakeProbe(), hosts) == SSNMPRes::SUCCESS;
    };
    runSlices(
        reactor, [&] { return (hosts.stopped() || !hosts.hasQueuedHosts()) && !probeAgain(); },
        [&] {
            hosts.processQueuedHosts();
            return true;
        });
    // The reactor must not see the discovery's sessions after they are closed.
    for (const SSharedPtr<SSNMPSession>& session : discovery.getSessions()) reactor.removeSession(*session);
    discovery.close();
    // True only when the functor stopped the search by accepting a device, which is how findDevice
    // reports a match.
    return hosts.stopped();
}

bool SLanseek::broadcast(ISNetSearchFunctor& functor, uint32_t infoMask, const char* caller) const {
    if (m_config_storage) {
        // The storage path is checked before the version, and it refuses SNMPv3 too.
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
    // A version outside the enumeration gives false without a log.
    return false;
}

void SLanseek::getDevices(std::vector<SNetDeviceInfo>& devices, bool, uint32_t infoMask) const {
    CollectingNetSearchFunctor functor(devices);
    // The result is not used: collected devices are already in the vector, and the bool parameter
    // is ignored.
    broadcast(functor, infoMask, "getDevices");
}

bool SLanseek::findDevice(SNetDeviceInfo& pattern, uint32_t infoMask) const {
    MatchingNetSearchFunctor functor(pattern);
    // The result is true when the functor accepted a device and so stopped the search.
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
    // Unlike broadcast, the remote port is set only when it is nonzero.
    if (m_remote_port != 0 && discovery.setRemotePort(m_remote_port) != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDevicesInternal: cannot set remote port");
        return false;
    }
    // The range discovery takes the probe at open and sends it itself, address by address, as it
    // is polled.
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
            // Each pass sends to the next addresses in the range; a failed poll ends the search. A
            // null callback is passed when none is set.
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
        // Unlike broadcast, SNMPv3 is allowed here, because each address is asked directly.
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
    // A null address is handled as an empty one and rejected with a log.
    const VFString text(address != nullptr ? address : "");
    // Host names are resolved too, for any protocol; only a single entry is used.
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
    // The addresses are set before the callback is built, because its filler gets device as its
    // seed.
    device.ipAddress = ipText;
    // For an IPv6 link-local address, the same text also goes in the link-local field.
    if (ip.family() == SNet::IPv6 && ip.isLinkLocal()) device.linkLocalAddress = ipText;
    AssigningNetSearchFunctor assigning(device);
    // found serves as the stop flag: the callback sets it when the assigning functor accepts the
    // device, so it also serves as the result. No reactor is given, because the loop ends on its
    // own once nothing is outstanding. No other address is asked.
    SessionCallback callback(&assigning, &found, m_what, infoMask, device, true, nullptr, false);
    SSNMPSession session;
    const SSNMPRes::E opened =
        SNMPSDK2::Inner::OpenSession(settings, session, SEndpoint(ip, m_remote_port), SEndpoint(0, SNet::IPv4), false);
    if (opened != SSNMPRes::SUCCESS) {
        VF_LOG(kCategory, 0, "SLanseek::findDeviceByIP: cannot open session to %ts: %ts", ipText.c_str(),
               SSNMPRes::ToString(opened));
        return false;
    }
    // If any first PDU could not be sent, the lookup fails without waiting for the others.
    if (!callback.start(session, SessionCallback::kLookup)) return false;
    // When the filler asks nothing, the lookup returns false without reporting the device.
    if (!callback.hasOutstanding()) return false;
    reactor.addSession(session);
    // With no work between runs and an idleDone that is always true, the first run that returns
    // false ends the lookup. The whole-search timeout and the cancel callback still apply.
    runSlices(reactor, [] { return true; }, [] { return true; });
    reactor.removeSession(session);
    session.close();
    return found;
}

bool SLanseek::findDeviceByIP(const char* address, SNetDeviceInfo& device, uint32_t infoMask) const {
    // A storage takes precedence over the version, as it does in broadcast and byRange.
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
