// The request multiplexor and the column walk fed answers made by the fuzzer: bindings, error
// status and index, tooBig, short and long answers, time-outs. Checked: no request ends twice,
// every request ends once unless its PDU was cancelled or cut short, every slice a handler gets
// has exactly its OIDs' number of bindings, and the PDUs in flight stay few.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "vf/SCountedInitializer.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPRequestMultiplexor.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::SNMPSDK2;

namespace {

class Input {
public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size), m_at(0) {}
    bool empty() const { return m_at >= m_size; }
    uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_at;
};

SSNMPOid Arc(uint32_t a, uint32_t b) {
    const uint32_t arcs[] = {1, 3, 6, 1, a, b};
    return SSNMPOid(arcs, 6);
}

class Simple : public SSNMPRequestMultiplexor::SCallback {
public:
    explicit Simple(size_t asked) : asked(asked), ends(0) {}
    void onData(SSNMPRequestMultiplexor&, const SSNMPVarBindList::const_iterator& begin,
                const SSNMPVarBindList::const_iterator& end) override {
        size_t n = 0;
        for (SSNMPVarBindList::const_iterator it = begin; it != end; ++it) {
            it->second.toDisplayString();
            ++n;
        }
        if (n != asked) abort();  // a slice is exactly the request's bindings
        if (++ends > 1) abort();
    }
    void onError(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) override {
        if (++ends > 1) abort();
    }
    size_t asked;
    int ends;
};

class Table : public SSNMPRequestMultiplexor::STableCallback {
public:
    Table() : ends(0) {}
    bool onRow(SSNMPRequestMultiplexor&, const SSNMPOid&, const std::map<SSNMPOid, SSNMPValue>&) override {
        if (ends != 0) abort();  // no row after the end
        return false;
    }
    void onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) override {
        if (++ends > 1) abort();
    }
    int ends;
};

SSNMPPDU Answer(const SSNMPPDU& request, Input& in, bool& shortened) {
    SSNMPPDU pdu(SSNMPPDU::RESPONSE);
    netsnmp_pdu* raw = static_cast<netsnmp_pdu*>(pdu.raw());
    raw->reqid = static_cast<long>(request.getRequestId());
    const uint8_t kind = in.next();
    if (kind % 4 == 0) {  // an error status, maybe tooBig, with some index
        raw->errstat = in.next() % 20;
        raw->errindex = in.next() % 8;
        shortened = raw->errstat == 0;  // no error and no bindings: a short answer
        return pdu;
    }
    uint32_t count = request.getVarBindList().size();
    if (kind % 4 == 1) {
        const uint32_t changed = in.next() % 4;
        shortened = changed < count;
        count = changed;
    }
    uint32_t i = 0;
    for (SSNMPVarBindList::const_iterator it = request.getVarBindList().begin(); i < count; ++i) {
        const uint8_t how = in.next();
        SSNMPOid name = it != request.getVarBindList().end() ? it->first : Arc(9, 9);
        if (how & 1) name += Arc(how >> 4, how & 7);  // a row further on, or elsewhere
        if (how & 2) name = Arc(how >> 2, 1);
        pdu.addOid(name, how & 8 ? SSNMPValue::CreateEndOfMIBView() : SSNMPValue::FromInt32(how));
        if (it != request.getVarBindList().end()) ++it;
    }
    if (kind % 4 == 3) pdu.addOid(Arc(7, 7), SSNMPValue());  // one more than asked
    return pdu;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool started = SCountedInitializer<SSNMP>::Initialize();
    (void)started;
    Input in(data, size);
    SSNMPRequestMultiplexor mux;
    std::vector<std::unique_ptr<Simple>> simples;
    std::vector<std::unique_ptr<Table>> tables;
    const uint8_t handlers = in.next() % 5 + 1;
    for (uint8_t h = 0; h < handlers; ++h) {
        const uint8_t shape = in.next();
        std::vector<SSNMPOid> oids;
        for (uint8_t i = 0; i < shape % 4 + 1; ++i) oids.push_back(Arc(shape >> 4, i));
        if ((shape >> 2) % 3 == 2) {
            tables.emplace_back(new Table);
            mux.addTableRequest(oids, *tables.back(), in.next() % 4, SSNMPOid(), SSNMPOid());
        } else {
            simples.emplace_back(new Simple(oids.size()));
            if ((shape >> 2) % 3 == 0)
                mux.addGetRequest(oids, *simples.back());
            else
                mux.addGetNextRequest(oids, *simples.back());
        }
    }
    std::vector<SSNMPPDU> flight;
    mux.startRequests(flight);
    bool lost = false;  // a PDU cancelled or cut short: its requests may never end
    for (int step = 0; step < 200 && !flight.empty() && !in.empty(); ++step) {
        if (flight.size() > 64) abort();
        const size_t pick = in.next() % flight.size();
        const SSNMPPDU request = flight[pick];
        flight.erase(flight.begin() + static_cast<long>(pick));
        if (in.next() % 8 == 0) {
            mux.cancelRequest(request.getRequestId());
            lost = true;
            continue;
        }
        bool shortened = false;
        std::vector<SSNMPPDU> next;
        mux.processResponse(Answer(request, in, shortened), next);
        lost = lost || shortened;
        if (in.next() % 16 == 0) {
            std::vector<SSNMPPDU> late;
            mux.processResponse(Answer(request, in, shortened), late);  // a duplicate answer
            if (!late.empty()) abort();
        }
        flight.insert(flight.end(), next.begin(), next.end());
    }
    if (flight.empty() && mux.isFinished() && !lost) {
        for (const auto& s : simples)
            if (s->ends != 1) abort();
        for (const auto& t : tables)
            if (t->ends != 1) abort();
    }
    return 0;
}
