#pragma once
// Several query handlers share one conversation with one agent: everything they queue goes into
// at most one GET and one GETNEXT PDU per step, and each answer is dealt back in slices. A tooBig
// answer splits a PDU in halves whose answers are joined again. The multiplexor sends nothing:
// its caller sends the PDUs it hands out and reports every answer (processResponse), time-out
// and send failure (cancelRequest).

#include <cstdint>
#include <map>
#include <vector>

#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPValue.h"
#include "vf/SNMPSDK2/SSNMPVarBindList.h"
#include "vf/SNoncopyable.h"
#include "vf/SSharedPtr.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

// A column walk of a table: one GETNEXT step per row for all the columns together.
class SSNMPTableWalk {
public:
    class SCallback {
    public:
        virtual ~SCallback() {}
        // One row: the arcs after the column OID, and column OID to value for the columns that
        // have the row. true ends the walk.
        virtual bool onRow(const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) = 0;
        virtual void onFinish() = 0;
    };

    virtual ~SSNMPTableWalk() {}
    // requestOids receives the OIDs of the first step. maxRows 0: no limit; an empty endIndex:
    // no end.
    virtual void startRequest(const std::vector<SSNMPOid>& columns, std::vector<SSNMPOid>& requestOids,
                              uint32_t maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex) = 0;
    // One answered step, one binding per requested OID; requestOids receives the next step's OIDs
    // (empty once the walk has ended).
    virtual void processResponse(const SSNMPVarBindList::const_iterator& begin,
                                 const SSNMPVarBindList::const_iterator& end, SCallback& callback,
                                 std::vector<SSNMPOid>& requestOids) = 0;
};

class SSNMPSimpleTableWalk : public SSNMPTableWalk, private SNoncopyable {
public:
    SSNMPSimpleTableWalk() : m_max_rows(0), m_row_count(0) {}

    void startRequest(const std::vector<SSNMPOid>& columns, std::vector<SSNMPOid>& requestOids, uint32_t maxRows,
                      const SSNMPOid& startIndex, const SSNMPOid& endIndex) override;
    void processResponse(const SSNMPVarBindList::const_iterator& begin, const SSNMPVarBindList::const_iterator& end,
                         SCallback& callback, std::vector<SSNMPOid>& requestOids) override;

private:
    std::vector<SSNMPOid> m_column_oids;   // the columns still walked
    std::vector<SSNMPOid> m_request_oids;  // the next OID of each of them
    uint32_t m_max_rows;
    SSNMPOid m_start_index;
    SSNMPOid m_end_index;
    uint32_t m_row_count;
};

class SSNMPRequestMultiplexor : private SNoncopyable {
public:
    // A handler of GET and GETNEXT requests. Handlers are borrowed: they outlive their requests.
    class SCallback {
    public:
        virtual ~SCallback() {}
        // The bindings that answer the handler's OIDs, one per OID in the request's order. The
        // handler may queue new requests on the multiplexor.
        virtual void onData(SSNMPRequestMultiplexor& multiplexor, const SSNMPVarBindList::const_iterator& begin,
                            const SSNMPVarBindList::const_iterator& end) = 0;
        // The agent's error for one of the handler's OIDs.
        virtual void onError(SSNMPRequestMultiplexor& multiplexor, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) = 0;
    };

    // A handler of table walks.
    class STableCallback {
    public:
        virtual ~STableCallback() {}
        // true ends the walk.
        virtual bool onRow(SSNMPRequestMultiplexor& multiplexor, const SSNMPOid& rowIndex,
                           const std::map<SSNMPOid, SSNMPValue>& row) = 0;
        // Status 0 and an empty OID when the walk ended by itself; otherwise the agent's error.
        virtual void onFinish(SSNMPRequestMultiplexor& multiplexor, SSNMPPDU::ErrorStatus status,
                              const SSNMPOid& oid) = 0;
    };

    // One queued request: the OIDs it asks in its next PDU.
    class SRequest : private SNoncopyable {
    public:
        explicit SRequest(SSNMPRequestMultiplexor& multiplexor) : m_multiplexor(multiplexor), m_unchanged(0) {}
        virtual ~SRequest() {}

        // Exactly one binding per OID, in order; true: the request asks again and is queued.
        virtual bool onData(const SSNMPVarBindList::const_iterator& begin,
                            const SSNMPVarBindList::const_iterator& end) = 0;
        virtual void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) = 0;
        virtual bool isPartialRequest() const { return false; }
        virtual SSharedPtr<SRequest> getOriginalRequestPtr() const { return SSharedPtr<SRequest>(); }

        std::vector<SSNMPOid> getOidsSubset(uint32_t first, uint32_t count) const;
        const std::vector<SSNMPOid>& oids() const { return m_oids; }

    protected:
        friend class SSNMPRequestMultiplexor;

        SSNMPRequestMultiplexor& m_multiplexor;
        std::vector<SSNMPOid> m_oids;
        uint32_t m_unchanged;  // times asked again unchanged after an error that named no binding
    };

    struct SPDUData {
        bool getNext;
        std::vector<SSharedPtr<SRequest>> requests;  // in the order of their bindings
    };

    // How often a request is asked again unchanged after errors that name none of its bindings
    // (error index 0 or past the PDU), before it is given up with that error.
    static const uint32_t kMaxUnchangedRepeats = 2;

    SSNMPRequestMultiplexor() {}
    ~SSNMPRequestMultiplexor() {}

    // An empty list queues nothing.
    void addGetRequest(const std::vector<SSNMPOid>& oids, SCallback& callback);
    void addGetNextRequest(const std::vector<SSNMPOid>& oids, SCallback& callback);
    void addTableRequest(const std::vector<SSNMPOid>& columns, STableCallback& callback, uint32_t maxRows,
                         const SSNMPOid& startIndex, const SSNMPOid& endIndex);

    // Forgets every PDU handed out before; out receives the first PDUs.
    void startRequests(std::vector<SSNMPPDU>& out);
    // out receives the PDUs to send next (possibly none).
    void processResponse(const SSNMPPDU& response, std::vector<SSNMPPDU>& out);
    // For a PDU that timed out or could not be sent; nobody is told.
    void cancelRequest(uint32_t requestId);
    bool isFinished() const { return m_pdus.empty(); }

private:
    class SSimpleRequest;
    class STableRequest;
    class SPartialRequest;

    void generatePDUs(std::vector<SSNMPPDU>& out, bool clear);
    void fillPDUByRequestList(SSNMPPDU& pdu, const std::vector<SSharedPtr<SRequest>>& requests, bool getNext);
    bool splitTooBigPDU(const SPDUData& data, std::vector<SSNMPPDU>& out);
    // Queues a request again unchanged after an error that named none of its bindings, or gives
    // it up with that error once it was asked so too often.
    void askAgainUnchanged(const SSharedPtr<SRequest>& request, bool getNext, SSNMPPDU::ErrorStatus status);

    std::map<uint32_t, SPDUData> m_pdus;
    std::vector<SSharedPtr<SRequest>> m_get_requests;
    std::vector<SSharedPtr<SRequest>> m_getnext_requests;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
