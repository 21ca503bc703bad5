/*
 * Builds SNMP answers and records for the multiplexor tests without an agent. Response writes a
 * request id, error status and index straight into the net-snmp PDU behind an SSNMPPDU, then adds
 * bindings in order. Echo answers each requested OID with an octet string of its own text, so a
 * response shows which OID each value came for. Oids and Names convert between dotted texts and
 * OIDs. Handler and TableHandler keep every callback in public vectors for the tests to compare
 * afterwards.
 */
#pragma once
// Answers built by hand for the request multiplexor: a response with a chosen request id, error
// status and index, and bindings; and handlers that keep what they hear.

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "vf/SNMPSDK2/SSNMPRequestMultiplexor.h"

namespace SnmpTest {

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

// The library's error-status code of a status (tooBig is 1 on the wire).
inline long WireStatus(SSNMPPDU::ErrorStatus status) { return status == SSNMPPDU::noError ? 0 : status - 1; }

inline SSNMPPDU Response(uint32_t requestId, const std::vector<std::pair<SSNMPOid, SSNMPValue>>& bindings,
                         SSNMPPDU::ErrorStatus status = SSNMPPDU::noError, uint32_t index = 0) {
    SSNMPPDU pdu(SSNMPPDU::RESPONSE);
    // Written directly on the net-snmp PDU it wraps: WireStatus turns noError into 0 and any other
    // status into one less, so a status whose enum value is 2 goes out as 1.
    netsnmp_pdu* raw = static_cast<netsnmp_pdu*>(pdu.raw());
    raw->reqid = requestId;
    raw->errstat = WireStatus(status);
    raw->errindex = static_cast<long>(index);
    for (const auto& binding : bindings) pdu.addOid(binding.first, binding.second);
    return pdu;
}

// The bindings of a request answered by "value of <oid>" texts, each OID answered as itself.
inline std::vector<std::pair<SSNMPOid, SSNMPValue>> Echo(const SSNMPPDU& request) {
    std::vector<std::pair<SSNMPOid, SSNMPValue>> bindings;
    for (SSNMPVarBindList::const_iterator it = request.getVarBindList().begin(); it != request.getVarBindList().end(); ++it)
        bindings.push_back(std::make_pair(it->first, SSNMPValue::FromOctetString(it->first.toString())));
    return bindings;
}

inline std::vector<SSNMPOid> Oids(std::initializer_list<const char*> texts) {
    std::vector<SSNMPOid> oids;
    for (const char* text : texts) {
        SSNMPOid oid;
        SSNMPOid::FromString(text, oid);
        oids.push_back(oid);
    }
    return oids;
}

inline std::vector<std::string> Names(const SSNMPPDU& pdu) {
    std::vector<std::string> names;
    for (SSNMPVarBindList::const_iterator it = pdu.getVarBindList().begin(); it != pdu.getVarBindList().end(); ++it)
        names.push_back(it->first.toString().c_str());
    return names;
}

class Handler : public SSNMPRequestMultiplexor::SCallback {
public:
    void onData(SSNMPRequestMultiplexor&, const SSNMPVarBindList::const_iterator& begin,
                const SSNMPVarBindList::const_iterator& end) override {
        std::vector<std::string> slice;
        // One inner vector per onData call, so the tests see both which OIDs arrived and how they
        // were grouped.
        for (SSNMPVarBindList::const_iterator it = begin; it != end; ++it) slice.push_back(it->first.toString().c_str());
        data.push_back(slice);
    }
    void onError(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override {
        // Status and OID text of each error, in the order reported.
        errors.push_back(std::make_pair(status, std::string(oid.toString().c_str())));
    }
    std::vector<std::vector<std::string>> data;
    std::vector<std::pair<SSNMPPDU::ErrorStatus, std::string>> errors;
};

class TableHandler : public SSNMPRequestMultiplexor::STableCallback {
public:
    explicit TableHandler(bool stopAtFirst = false) : m_stop(stopAtFirst) {}
    bool onRow(SSNMPRequestMultiplexor&, const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override {
        rows.push_back(std::make_pair(std::string(rowIndex.toString().c_str()), row.size()));
        // Every row gets the flag given at construction as its answer, so with stopAtFirst set the
        // answer is true from the first row on.
        return m_stop;
    }
    void onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override {
        finishes.push_back(std::make_pair(status, std::string(oid.toString().c_str())));
    }
    std::vector<std::pair<std::string, size_t>> rows;  // row index, columns present
    std::vector<std::pair<SSNMPPDU::ErrorStatus, std::string>> finishes;

private:
    bool m_stop;
};

}  // namespace SnmpTest
