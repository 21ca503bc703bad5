/*
 * Records SNMP session answers and supplies helpers for building requests. Recorder copies each
 * callback's result, request id, validity, PDU type, sender text, bindings and milliseconds since
 * its construction into answers, calls onAnswer if set, and returns the fixed flag it was made
 * with. The helpers parse OIDs and IPv4 endpoints, build requests whose OIDs carry empty values,
 * make SNMPv1 settings with community public, and pump a reactor until a condition holds.
 */
#pragma once
// A session callback that keeps what it was handed, and small helpers of the SNMP tests.

#include <functional>
#include <string>
#include <vector>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPReactor.h"
#include "vf/SNMPSDK2/SSNMPSession.h"
#include "vf/SElapser.h"

namespace SnmpTest {

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

struct Answer {
    SSNMPRes::E result;
    uint32_t requestId;
    bool valid;
    int type;
    std::string sender;  // "" when the PDU has none
    std::vector<SSNMPVarBindList::value_type> bindings;
    uint32_t elapsed;    // ms since the recorder was made
};

class Recorder : public SSNMPCallback {
public:
    explicit Recorder(bool keep = true) : m_keep(keep) {}

    bool operator()(SSNMPRes::E result, SSNMPSession&, uint32_t requestId, const SSNMPPDU& pdu) override {
        Answer answer{result, requestId, pdu.valid(), static_cast<int>(pdu.getType()), "", pdu.getVarBindList().toVector(),
                      m_watch.elapsed()};
        NetSDK::SEndpoint sender(0, NetSDK::SNet::IPv4);
        // Sender stays empty when the PDU gives no remote endpoint; the IPv4 endpoint above is
        // only filled in here.
        if (pdu.getRemoteEndpoint(sender)) answer.sender = sender.toString().c_str();
        answers.push_back(answer);
        if (onAnswer) onAnswer(answer);
        return m_keep;  // true ends the request
    }

    std::vector<Answer> answers;
    std::function<void(const Answer&)> onAnswer;

private:
    bool m_keep;
    SElapser m_watch;
};

inline SSNMPOid Oid(const char* text) {
    SSNMPOid oid;
    SSNMPOid::FromString(text, oid);
    return oid;
}

inline NetSDK::SEndpoint Endpoint(const char* address, unsigned short port = 0) {
    NetSDK::SIPAddress ip(NetSDK::SNet::IPv4);
    NetSDK::SIPAddress::FromString(address, ip);
    return NetSDK::SEndpoint(ip, port);
}

inline SSNMPPDU Request(SSNMPPDU::Type type, std::initializer_list<const char*> oids) {
    SSNMPPDU pdu(type);
    for (const char* oid : oids) pdu.addOid(Oid(oid), SSNMPValue());
    return pdu;
}

// Defaults: 500 ms per try and one retry.
inline SSNMPv1SessionSettings V1(uint32_t timeout = 500, uint32_t retries = 1) {
    SSNMPv1SessionSettings settings;
    settings.community = "public";
    settings.timeout = timeout;
    settings.retries = retries;
    return settings;
}

// Runs the reactor in slices until done(), nothing is outstanding, or the limit.
inline void RunUntil(SSNMPReactor& reactor, const std::function<bool()>& done, uint32_t limit = 5000) {
    SElapser watch;
    while (!done() && !watch.isIntervalPassed(limit)) {
        // Each slice waits up to 50 ms, so done() and the limit are checked often; a false from
        // run ends the loop at once.
        if (!reactor.run(50)) break;
    }
}

inline std::string Text(const SSNMPValue& value) { return value.toDisplayString().c_str(); }

}  // namespace SnmpTest
