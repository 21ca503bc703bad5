#pragma once
// The network discovery front: finds printers and scanners on the local links by SNMP (one
// broadcast probe, every address of a range, or one address), asks each of them what the info
// mask selects (see Inner::SNetDeviceInfoFiller) and hands the accepted devices to the caller.
// Every search runs in the calling thread, in slices of a reactor of its own, until it is done,
// stopped by the caller's functor, cancelled by the cancel callback or out of its whole time-out.

#include <cstdint>
#include <vector>

#include "vf/Common/ISCallback.h"
#include "vf/Common/Net/SNetDeviceInfo.h"
#include "vf/DiscoverySDK/SWhatDiscover.h"
#include "vf/NetSDK/SIPAddressRange.h"
#include "vf/SNMPSDK2/SSNMPSession.h"
#include "vf/SSharedPtr.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
class SSNMPReactor;
}  // namespace SNMPSDK2
namespace DiscoverySDK {

// The user and keys of an SNMPv3 (USM) search. Numbers as in SNMPSDK2::SSNMPv3USM.
struct SSNMPv3Credentials {
    uint32_t securityLevel = 0;  // 0 noAuthNoPriv, 1 authNoPriv, 2 authPriv
    uint32_t authProtocol = 0;   // 0 HMAC-MD5, 1 HMAC-SHA-1
    uint32_t privProtocol = 0;   // 0 DES, 1 AES
    VFString userName;
    VFString privPassphrase;
    VFString authPassphrase;
};

// Sees each accepted device; true: this is the one wanted, the search stops.
class ISNetSearchFunctor {
public:
    virtual ~ISNetSearchFunctor() {}
    virtual bool operator()(const Common::Net::SNetDeviceInfo& device) = 0;
};

// Sees each accepted device; its answer is not used.
class ISNetForEachFunctor {
public:
    virtual ~ISNetForEachFunctor() {}
    virtual bool operator()(const Common::Net::SNetDeviceInfo& device) = 0;
};

class SLanseek {
public:
    enum Protocol : uint32_t { IPv4 = 0, IPv6 = 1, IPv4AndIPv6 = 2 };
    enum SNMPVersion : uint32_t { SNMPv1 = 0, SNMPv2c = 1, SNMPv3 = 2 };

    // Searches never accept more printer hosts than this (a link full of agents or forged
    // replies); the rest are dropped and counted in the log. Hosts that are no printers do not
    // count, and the probe listens on.
    static const uint32_t kMaxAcceptedHosts = 1024;
    // Host queries running at once, each with a socket of its own, and never more than a quarter
    // of the process's descriptor limit; further printer hosts wait in a queue and start as soon
    // as a query ends. A silent host holds its place for the whole request time-out.
    static const uint32_t kMaxHostSessions = 256;

    SLanseek();
    explicit SLanseek(const char* community);
    SLanseek(const char* community, Protocol protocol);
    SLanseek(unsigned what, const char* community);
    SLanseek(unsigned what, const char* community, Protocol protocol);
    SLanseek(unsigned what, Protocol protocol);
    explicit SLanseek(const SWhatDiscover& what);
    SLanseek(const SWhatDiscover& what, Protocol protocol);
    SLanseek(const SWhatDiscover& what, const char* community);
    SLanseek(const SWhatDiscover& what, const char* community, Protocol protocol);
    SLanseek(const SWhatDiscover& what, const SSharedPtr<SNMPSDK2::SSNMPConfigStorage>& storage);
    explicit SLanseek(const SSNMPv3Credentials& credentials);
    SLanseek(unsigned what, const SSNMPv3Credentials& credentials);
    ~SLanseek() {}

    const VFString& getCommunity() const { return m_community; }
    void setCommunity(const VFString& community) { m_community = community; }
    void setCommunity(const char* community) { m_community = community != nullptr ? community : ""; }
    const SSNMPv3Credentials& getSNMPv3Credentials() const { return m_credentials; }
    void setSNMPv3Credentials(const SSNMPv3Credentials& credentials) { m_credentials = credentials; }
    Protocol getProtocol() const { return m_protocol; }
    void setProtocol(Protocol protocol) { m_protocol = protocol; }
    uint16_t getLocalPort() const { return m_local_port; }
    void setLocalPort(uint16_t port) { m_local_port = port; }
    uint16_t getRemotePort() const { return m_remote_port; }
    void setRemotePort(uint16_t port) { m_remote_port = port; }
    void setAsyncRequestTimeout(uint32_t milliseconds) { m_async_request_timeout = milliseconds; }
    // 0: no limit.
    void setWholeDiscoveryTimeout(uint32_t milliseconds) { m_whole_discovery_timeout = milliseconds; }
    // Kept for callers; no search sends synchronous requests.
    void setSyncRequestTimeout(uint32_t) {}
    SNMPVersion getSNMPVersion() const { return m_snmp_version; }
    void setSNMPVersion(SNMPVersion version) { m_snmp_version = version; }
    // Borrowed; asked after every slice of period milliseconds. Answers the callback set before.
    Common::ISCallback* setCancelCallback(Common::ISCallback* callback, uint32_t period);

    // Broadcast search (not with SNMPv3). Devices are appended; the flag is not used.
    void getDevices(std::vector<Common::Net::SNetDeviceInfo>& devices, bool flag, uint32_t infoMask) const;
    // The first device whose non-empty texts equal the pattern's (sysName aside) fills the pattern.
    bool findDevice(Common::Net::SNetDeviceInfo& pattern, uint32_t infoMask) const;
    bool findDevice(ISNetSearchFunctor& functor, uint32_t infoMask) const;
    void forEachDevice(ISNetForEachFunctor& functor, bool flag, uint32_t infoMask) const;

    // The same over every address of a range.
    void getDevicesByIPRange(std::vector<Common::Net::SNetDeviceInfo>& devices, const NetSDK::SIPAddressRange& range,
                             bool flag, uint32_t infoMask) const;
    bool findDeviceByIPRange(Common::Net::SNetDeviceInfo& pattern, const NetSDK::SIPAddressRange& range,
                             uint32_t infoMask) const;
    bool findDeviceByIPRange(ISNetSearchFunctor& functor, const NetSDK::SIPAddressRange& range,
                             uint32_t infoMask) const;
    void forEachDeviceByIPRange(ISNetForEachFunctor& functor, const NetSDK::SIPAddressRange& range, bool flag,
                                uint32_t infoMask) const;

    // One address or host name, asked whether it is a printer first. True when it is wanted;
    // device then holds its description.
    bool findDeviceByIP(const char* address, Common::Net::SNetDeviceInfo& device, uint32_t infoMask) const;

private:
    void init(uint32_t what, const char* community, Protocol protocol, SNMPVersion version);

    template <class Settings>
    bool fillSettings(Settings& settings, uint32_t timeout) const;
    template <class Settings>
    bool findDevicesInternal(ISNetSearchFunctor& functor, uint32_t infoMask, uint32_t timeout) const;
    template <class Settings>
    bool findDevicesByRangeInternal(const NetSDK::SIPAddressRange& range, ISNetSearchFunctor& functor,
                                    uint32_t infoMask, uint32_t timeout) const;
    template <class Settings>
    bool findDeviceByIPInternal(const char* address, Common::Net::SNetDeviceInfo& device, uint32_t infoMask) const;

    // Broadcast searches: which settings, or none (refused with the caller's name in the log).
    bool broadcast(ISNetSearchFunctor& functor, uint32_t infoMask, const char* caller) const;
    bool byRange(ISNetSearchFunctor& functor, const NetSDK::SIPAddressRange& range, uint32_t infoMask) const;
    // Runs the reactor in slices until a slice ends idle and idleDone() agrees, the whole time-out
    // has passed, the cancel callback says stop or between() (run after each slice) answers false.
    template <class IdleDone, class Between>
    void runSlices(SNMPSDK2::SSNMPReactor& reactor, IdleDone idleDone, Between between) const;

    SWhatDiscover m_what;
    VFString m_community;
    Protocol m_protocol;
    uint16_t m_local_port;
    uint16_t m_remote_port;
    uint32_t m_async_request_timeout;
    uint32_t m_whole_discovery_timeout;
    SNMPVersion m_snmp_version;
    Common::ISCallback* m_cancel_callback;
    uint32_t m_cancel_period;
    SSNMPv3Credentials m_credentials;
    SSharedPtr<SNMPSDK2::SSNMPConfigStorage> m_config_storage;
};

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
