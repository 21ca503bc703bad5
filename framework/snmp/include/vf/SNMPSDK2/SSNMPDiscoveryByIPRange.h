#pragma once
// Asks every address of a range, one unicast session each, with the same request, a few at a
// time: each poll retires the finished sessions and starts new ones until five are in flight.
// The caller alternates pollNextIPAddresses with runs of the reactor while hasUnprocessedHosts.

#include <cstdint>
#include <list>
#include <utility>
#include <vector>

#include "vf/Common/ISCallback.h"
#include "vf/NetSDK/SIPAddressRange.h"
#include "vf/NetSDK/SNetInterface.h"
#include "vf/SNMPSDK2/SSNMPDiscovery.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPReactor.h"
#include "vf/SNMPSDK2/SSNMPSession.h"
#include "vf/SNoncopyable.h"
#include "vf/SSharedPtr.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPDiscoveryByIPRange : private SNoncopyable {
public:
    static const uint32_t kWindow = 5;

    // The caller's interface; true only makes the discovery log that it stops.
    class SFunctor {
    public:
        virtual ~SFunctor() {}
        virtual bool operator()(const SSNMPHost& host, const SSNMPPDU& reply) = 0;
    };

    class SDiscoveryCallback : public SSNMPCallback {
    public:
        SDiscoveryCallback(SFunctor* functor, const std::vector<NetSDK::SNetInterface>* interfaces)
            : m_functor(functor), m_done(false), m_interfaces(interfaces) {}
        bool operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t requestId, const SSNMPPDU& pdu) override;
        bool isDone() const { return m_done; }

    private:
        SFunctor* m_functor;
        bool m_done;
        const std::vector<NetSDK::SNetInterface>* m_interfaces;
    };

    SSNMPDiscoveryByIPRange();
    ~SSNMPDiscoveryByIPRange() { close(); }

    bool isOpened() const { return m_opened; }
    SSNMPRes::E setRemotePort(uint16_t port);

    SSNMPRes::E open(const SSNMPv1SessionSettings& settings, const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu,
                     SFunctor& functor);
    SSNMPRes::E open(const SSNMPv2cSessionSettings& settings, const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu,
                     SFunctor& functor);
    SSNMPRes::E open(const SSNMPv3USMSessionSettings& settings, const NetSDK::SIPAddressRange& range,
                     const SSNMPPDU& pdu, SFunctor& functor);
    SSNMPRes::E open(const SSharedPtr<SSNMPConfigStorage>& storage, const NetSDK::SIPAddressRange& range,
                     const SSNMPPDU& pdu, SFunctor& functor);

    // Retires finished sessions and starts new ones; cancel (may be null) is asked before each.
    SSNMPRes::E pollNextIPAddresses(SSNMPReactor& reactor, Common::ISCallback* cancel);
    bool hasUnprocessedHosts() const;
    // Drops every session in flight; the reactor must not run them any more.
    void close();

private:
    typedef std::pair<SSharedPtr<SSNMPSession>, SSharedPtr<SDiscoveryCallback>> Entry;

    template <class Settings>
    SSNMPRes::E openWith(const Settings& settings, const NetSDK::SIPAddressRange& range, const SSNMPPDU& pdu,
                         SFunctor& functor);
    SSNMPRes::E openInternal(const NetSDK::SIPAddressRange& range);
    SSNMPRes::E startAddress(const NetSDK::SIPAddress& address, SSNMPReactor& reactor);

    uint16_t m_remote_port;
    SSharedPtr<Impl> m_factory;
    NetSDK::SIPAddressRange m_range;
    NetSDK::SIPAddressRange::const_iterator m_next;
    std::list<Entry> m_in_flight;
    std::vector<NetSDK::SNetInterface> m_interfaces;
    SFunctor* m_functor;
    SSNMPPDU m_pdu;
    bool m_opened;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
