/*
 * Gathers GET and GETNEXT requests from handlers, packs every queued request of a kind into one
 * PDU and routes the bindings of each response back to its requests by position. m_pdus maps a
 * request id to the requests packed into that PDU. processResponse takes that entry out, then does
 * one of three things: splits a PDU that was too big; tells the request named by an error index
 * and queues the others again; or hands each request its slice and queues those wanting another
 * round. Callers add requests, call startRequests, send the PDUs, then pass every response to
 * processResponse and send whatever it returns. Table requests turn GETNEXT rounds into rows
 * through SSNMPSimpleTableWalk.
 */
#include "vf/SNMPSDK2/SSNMPRequestMultiplexor.h"

#include "vf/Logger/SLogger.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

const char kCategory[] = "VF_SNMP_SDK2";
const char kTooBigCategory[] = "VF_SNMPSDK2";

// Shared because one request can sit in a queue, in an m_pdus entry and as the parent of split
// halves at the same time.
typedef SSharedPtr<SSNMPRequestMultiplexor::SRequest> RequestPtr;

// Adapts the walk's callback to the table handler of one multiplexor.
class STableWalkCallback : public SSNMPTableWalk::SCallback {
public:
    // Built on the stack for one response; it holds references only, so the multiplexor and
    // handler must outlive the call.
    STableWalkCallback(SSNMPRequestMultiplexor& multiplexor, SSNMPRequestMultiplexor::STableCallback& handler)
        : m_multiplexor(multiplexor), m_handler(handler) {}
    bool onRow(const SSNMPOid& rowIndex, const std::map<SSNMPOid, SSNMPValue>& row) override {
        return m_handler.onRow(m_multiplexor, rowIndex, row);
    }
    // A walk that ends normally reaches the handler as noError with an empty OID, through the same
    // onFinish that reports failures.
    void onFinish() override { m_handler.onFinish(m_multiplexor, SSNMPPDU::noError, SSNMPOid()); }

private:
    SSNMPRequestMultiplexor& m_multiplexor;
    SSNMPRequestMultiplexor::STableCallback& m_handler;
};

// The iterator count bindings further on; false when the list ends first.
bool Advance(SSNMPVarBindList::const_iterator& it, const SSNMPVarBindList::const_iterator& end, size_t count) {
    // With count 3 and two bindings left, it returns false with the iterator at end.
    for (size_t i = 0; i < count; ++i) {
        if (it == end) return false;
        ++it;
    }
    return true;
}

}  // namespace

std::vector<SSNMPOid> SSNMPRequestMultiplexor::SRequest::getOidsSubset(uint32_t first, uint32_t count) const {
    std::vector<SSNMPOid> subset;
    // The sum is taken in 64 bits so first + count cannot wrap; with five OIDs, first 3 and count
    // 10 give OIDs 3 and 4.
    for (uint64_t i = first; i < static_cast<uint64_t>(first) + count && i < m_oids.size(); ++i)
        subset.push_back(m_oids[static_cast<size_t>(i)]);
    return subset;
}

// Lasts one round: onData returns false, so the multiplexor never queues it again; a handler
// wanting more adds a new request.
class SSNMPRequestMultiplexor::SSimpleRequest : public SRequest {
public:
    SSimpleRequest(SSNMPRequestMultiplexor& multiplexor, const std::vector<SSNMPOid>& oids, SCallback& handler)
        : SRequest(multiplexor), m_handler(handler) {
        m_oids = oids;
    }
    bool onData(const SSNMPVarBindList::const_iterator& begin, const SSNMPVarBindList::const_iterator& end) override {
        m_handler.onData(m_multiplexor, begin, end);
        return false;
    }
    void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override {
        m_handler.onError(m_multiplexor, status, oid);
    }

private:
    SCallback& m_handler;
};

// m_oids holds the walk's OIDs for the next round; onData returns true while any remain, so the
// multiplexor queues the request again.
class SSNMPRequestMultiplexor::STableRequest : public SRequest {
public:
    STableRequest(SSNMPRequestMultiplexor& multiplexor, const std::vector<SSNMPOid>& columns, STableCallback& handler,
                  uint32_t maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex)
        : SRequest(multiplexor), m_handler(handler) {
        m_walk.startRequest(columns, m_oids, maxRows, startIndex, endIndex);
    }
    bool onData(const SSNMPVarBindList::const_iterator& begin, const SSNMPVarBindList::const_iterator& end) override {
        STableWalkCallback adapter(m_multiplexor, m_handler);
        m_walk.processResponse(begin, end, adapter, m_oids);
        return !m_oids.empty();
    }
    void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override {
        // Any error ends the walk, reported through onFinish with the status and OID.
        m_handler.onFinish(m_multiplexor, status, oid);
    }

private:
    STableCallback& m_handler;
    SSNMPSimpleTableWalk m_walk;
};

// One half of a request whose PDU was too big. The two halves share one record of what each has
// received instead of holding each other, so that halves whose PDUs were cancelled are freed.
class SSNMPRequestMultiplexor::SPartialRequest : public SRequest {
public:
    struct SSplit {
        SSplit() : failed(false) { received[0] = received[1] = false; }
        bool received[2];
        bool failed;
        SSNMPVarBindList data[2];  // a half's answer while the other half is outstanding
    };

    SPartialRequest(SSNMPRequestMultiplexor& multiplexor, const RequestPtr& original, const std::vector<SSNMPOid>& oids,
                    bool isSecondPart, const SSharedPtr<SSplit>& split)
        : SRequest(multiplexor), m_original_request(original), m_is_second_part(isSecondPart), m_split(split) {
        m_oids = oids;
    }

    bool isPartialRequest() const override { return true; }
    RequestPtr getOriginalRequestPtr() const override { return m_original_request; }

    bool onData(const SSNMPVarBindList::const_iterator& begin, const SSNMPVarBindList::const_iterator& end) override {
        SSplit& split = *m_split;
        const int self = m_is_second_part ? 1 : 0, other = 1 - self;
        // A half that answers twice, or after the split has failed, is ignored.
        if (split.failed || split.received[self]) return false;
        split.received[self] = true;
        if (!split.received[other]) {
            // The first half to arrive keeps its bindings until the other one comes.
            split.data[self].append(begin, end);
            return false;
        }
        // The parent sees its bindings in the order of its own OIDs, whichever half came first.
        SSNMPVarBindList joined;
        if (m_is_second_part) {
            joined.append(split.data[0]);
            joined.append(begin, end);
        } else {
            joined.append(begin, end);
            joined.append(split.data[1]);
        }
        split.data[other].clear();
        // The parent's return value passes up, so processResponse queues the root request again
        // when it wants another round.
        return m_original_request->onData(joined.begin(), joined.end());
    }

    // The first failure of either half marks the split failed, drops any stored answer and tells
    // the parent once; the other half's later answer or error is then ignored.
    void onError(SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override {
        SSplit& split = *m_split;
        const int self = m_is_second_part ? 1 : 0;
        if (split.failed || split.received[self]) return;
        split.received[self] = true;
        split.failed = true;
        split.data[0].clear();
        split.data[1].clear();
        m_original_request->onError(status, oid);
    }

private:
    RequestPtr m_original_request;
    bool m_is_second_part;
    SSharedPtr<SSplit> m_split;
};

void SSNMPRequestMultiplexor::addGetRequest(const std::vector<SSNMPOid>& oids, SCallback& callback) {
    if (oids.empty()) return;
    m_get_requests.push_back(RequestPtr(new SSimpleRequest(*this, oids, callback)));
}

void SSNMPRequestMultiplexor::addGetNextRequest(const std::vector<SSNMPOid>& oids, SCallback& callback) {
    if (oids.empty()) return;
    m_getnext_requests.push_back(RequestPtr(new SSimpleRequest(*this, oids, callback)));
}

void SSNMPRequestMultiplexor::addTableRequest(const std::vector<SSNMPOid>& columns, STableCallback& callback,
                                              uint32_t maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex) {
    if (columns.empty()) return;
    m_getnext_requests.push_back(RequestPtr(new STableRequest(*this, columns, callback, maxRows, startIndex, endIndex)));
}

void SSNMPRequestMultiplexor::startRequests(std::vector<SSNMPPDU>& out) {
    // Forgets every PDU in flight, so responses to earlier PDUs are later skipped as unknown.
    m_pdus.clear();
    generatePDUs(out, true);
}

// A later response with this id is skipped; requests held only by that PDU are dropped.
void SSNMPRequestMultiplexor::cancelRequest(uint32_t requestId) { m_pdus.erase(requestId); }

// At most two PDUs per call, one GET and one GETNEXT, each taking its whole queue. With clear
// false the new PDUs are appended, which keeps the halves of a split PDU in out.
void SSNMPRequestMultiplexor::generatePDUs(std::vector<SSNMPPDU>& out, bool clear) {
    if (clear) out.clear();
    if (!m_get_requests.empty()) {
        std::vector<RequestPtr> queue;
        queue.swap(m_get_requests);
        out.push_back(SSNMPPDU());
        fillPDUByRequestList(out.back(), queue, false);
    }
    if (!m_getnext_requests.empty()) {
        std::vector<RequestPtr> queue;
        queue.swap(m_getnext_requests);
        out.push_back(SSNMPPDU());
        fillPDUByRequestList(out.back(), queue, true);
    }
}

void SSNMPRequestMultiplexor::fillPDUByRequestList(SSNMPPDU& pdu, const std::vector<RequestPtr>& requests,
                                                   bool getNext) {
    // Bindings go in request order with empty values, so a binding's position maps back to its
    // request. The entry is keyed by the new PDU's request id and overwrites any entry with the
    // same id.
    pdu = SSNMPPDU(getNext ? SSNMPPDU::GETNEXT : SSNMPPDU::GET);
    for (const RequestPtr& request : requests) {
        for (const SSNMPOid& oid : request->oids()) pdu.addOid(oid, SSNMPValue());
    }
    SPDUData& data = m_pdus[pdu.getRequestId()];
    data.getNext = getNext;
    data.requests = requests;
}

// Halves the OID count, cutting one request in two when needed. Requests with 3, 4 and 1 OIDs give
// remainder 4. The first PDU gets the first request and one OID of the second; the second PDU gets
// the other three and the last request, four OIDs each.
bool SSNMPRequestMultiplexor::splitTooBigPDU(const SPDUData& data, std::vector<SSNMPPDU>& out) {
    uint64_t total = 0;
    for (const RequestPtr& request : data.requests) total += request->oids().size();
    if (total < 2) {
        VF_LOG(kTooBigCategory, 3, "SNMP Request Multiplexor: received tooBig for unsplittable packet (oids count < 2)");
        return false;
    }
    uint64_t remainder = total / 2;
    std::vector<RequestPtr> first, second;
    size_t i = 0;
    for (; i < data.requests.size(); ++i) {
        const uint64_t count = data.requests[i]->oids().size();
        // Whole requests go to the first half while they fit. Half the total is less than the
        // total, so the loop always stops at some request and both halves get at least one OID.
        if (count > remainder) break;
        first.push_back(data.requests[i]);
        remainder -= count;
    }
    if (i < data.requests.size()) {
        const RequestPtr& cut = data.requests[i];
        if (remainder != 0) {
            const uint32_t head = static_cast<uint32_t>(remainder);
            const uint32_t rest = static_cast<uint32_t>(cut->oids().size()) - head;
            SSharedPtr<SPartialRequest::SSplit> split(new SPartialRequest::SSplit);
            first.push_back(RequestPtr(new SPartialRequest(*this, cut, cut->getOidsSubset(0, head), false, split)));
            second.push_back(RequestPtr(new SPartialRequest(*this, cut, cut->getOidsSubset(head, rest), true, split)));
        } else {
            // The first half is already full: with requests of 2 and 2 OIDs, the second request
            // goes whole to the second PDU.
            second.push_back(cut);
        }
        for (++i; i < data.requests.size(); ++i) second.push_back(data.requests[i]);
    }
    out.push_back(SSNMPPDU());
    fillPDUByRequestList(out.back(), first, data.getNext);
    out.push_back(SSNMPPDU());
    fillPDUByRequestList(out.back(), second, data.getNext);
    return true;
}

void SSNMPRequestMultiplexor::askAgainUnchanged(const RequestPtr& request, bool getNext, SSNMPPDU::ErrorStatus status) {
    // m_unchanged counts rounds without data and is reset when data arrives; past
    // kMaxUnchangedRepeats the request gets onError with its first OID and is not queued again.
    if (++request->m_unchanged > kMaxUnchangedRepeats) {
        // An agent that keeps failing without naming a binding must not keep the query alive.
        if (!request->oids().empty()) request->onError(status, request->oids().front());
        return;
    }
    (getNext ? m_getnext_requests : m_get_requests).push_back(request);
}

void SSNMPRequestMultiplexor::processResponse(const SSNMPPDU& response, std::vector<SSNMPPDU>& out) {
    out.clear();
    std::map<uint32_t, SPDUData>::iterator found = m_pdus.find(response.getRequestId());
    if (found == m_pdus.end()) {
        VF_LOG(kCategory, 4, "SSNMPRequestMultiplexor::processResponse: request id not found, skipping");
        return;
    }
    // The entry leaves the map now: nothing a handler does can reach it any more.
    const SPDUData entry = found->second;
    m_pdus.erase(found);
    const SSNMPPDU::ErrorStatus status = response.getErrorStatus();
    const uint32_t index = response.getErrorIndex();

    // An error index of 0 names no binding. For statuses other than tooBig this falls through to
    // the lookup below, which finds no request since positions start at 1, so every request is
    // asked again unchanged.
    if (status != SSNMPPDU::noError && index == 0) {
        VF_LOG(kCategory, 1,
               "SSNMPRequestMultiplexor::processResponse: response error status is %d, error index is 0, general error, "
               "skipping",
               static_cast<int>(status));
        if (status == SSNMPPDU::tooBig) {
            // A PDU that cannot be split holds at most one OID; the first request is told of the
            // failure when it has an OID.
            if (!splitTooBigPDU(entry, out) && !entry.requests.empty() && !entry.requests.front()->oids().empty()) {
                const RequestPtr request = entry.requests.front();
                request->onError(status, request->oids().front());
            }
            // clear false keeps the split halves in out and adds PDUs for whatever is queued.
            generatePDUs(out, false);
            return;
        }
    }

    if (status != SSNMPPDU::noError) {
        VF_LOG(kCategory, 4, "SSNMPRequestMultiplexor::processResponse: response error status is %d, error index is %d, fixing",
               static_cast<int>(status), static_cast<int>(index));
        // The request whose positions (1-based, in binding order) hold the index.
        size_t failed = entry.requests.size();
        // With requests of 2 and 3 OIDs and index 4, the first covers 1..2 and the second 3..5, so
        // failed is 1 and offset 1, its second OID.
        uint64_t offset = 0, first = 1;
        for (size_t i = 0; i < entry.requests.size(); ++i) {
            const uint64_t count = entry.requests[i]->oids().size();
            if (index >= first && index < first + count) {
                failed = i;
                offset = index - first;
                break;
            }
            first += count;
        }
        if (failed == entry.requests.size()) {
            VF_LOG(kCategory, 4, "SSNMPRequestMultiplexor::processResponse: response error status is %d, bad error index %d",
                   static_cast<int>(status), static_cast<int>(index));
            // No request holds the index: all are asked again unchanged and counted toward
            // kMaxUnchangedRepeats.
            for (const RequestPtr& request : entry.requests) askAgainUnchanged(request, entry.getNext, status);
        } else {
            std::vector<RequestPtr>& queue = entry.getNext ? m_getnext_requests : m_get_requests;
            for (size_t i = 0; i < entry.requests.size(); ++i) {
                const RequestPtr& request = entry.requests[i];
                if (i != failed) {
                    // The other requests go out again without counting a repeat.
                    queue.push_back(request);
                    continue;
                }
                // Its handler may queue a corrected request from here.
                const SSNMPOid oid = request->oids()[static_cast<size_t>(offset)];
                request->onError(status, oid);
            }
        }
        generatePDUs(out, true);
        return;
    }

    const SSNMPVarBindList& bindings = response.getVarBindList();
    SSNMPVarBindList::const_iterator it = bindings.begin();
    const SSNMPVarBindList::const_iterator end = bindings.end();
    for (const RequestPtr& request : entry.requests) {
        const SSNMPVarBindList::const_iterator sliceBegin = it;
        // Fewer bindings than OIDs end the whole exchange: both queues are emptied, including
        // requests queued again earlier in this loop, and no PDU is returned. Earlier requests
        // have already had onData.
        if (!Advance(it, end, request->oids().size())) {
            VF_LOG(kCategory, 4, "SSNMPRequestMultiplexor::processResponse: short pdu received, skipping");
            m_get_requests.clear();
            m_getnext_requests.clear();
            out.clear();
            return;
        }
        request->m_unchanged = 0;
        if (request->onData(sliceBegin, it)) {
            // A split half wants another round for its parent: walking up the chain queues the
            // request the handler created, with its full, updated OID list.
            RequestPtr root = request;
            while (root->isPartialRequest()) root = root->getOriginalRequestPtr();
            (entry.getNext ? m_getnext_requests : m_get_requests).push_back(root);
        }
    }
    generatePDUs(out, true);
}

// --- the column walk

void SSNMPSimpleTableWalk::startRequest(const std::vector<SSNMPOid>& columns, std::vector<SSNMPOid>& requestOids,
                                        uint32_t maxRows, const SSNMPOid& startIndex, const SSNMPOid& endIndex) {
    m_column_oids = columns;
    m_request_oids.clear();
    // Each column is first asked at column + startIndex, so GETNEXT returns the first row after
    // startIndex; an empty startIndex starts at the table's first row.
    for (const SSNMPOid& column : columns) m_request_oids.push_back(column + startIndex);
    m_max_rows = maxRows;
    m_start_index = startIndex;
    m_end_index = endIndex;
    m_row_count = 0;
    requestOids = m_request_oids;
}

void SSNMPSimpleTableWalk::processResponse(const SSNMPVarBindList::const_iterator& begin,
                                           const SSNMPVarBindList::const_iterator& end, SCallback& callback,
                                           std::vector<SSNMPOid>& requestOids) {
    requestOids.clear();
    // The bindings in order, paired with the columns.
    std::vector<SSNMPVarBindList::value_type> answers;
    for (SSNMPVarBindList::const_iterator it = begin; it != end; ++it) answers.push_back(*it);
    if (answers.size() != m_column_oids.size())
        VF_LOG(kCategory, 4, "SSNMPSimpleTableWalk::processResponse: m_column_oids/response varbind list size mismatch");
    // Only as many pairs as the shorter list; columns left without an answer are not carried into
    // the next round.
    const size_t pairs = answers.size() < m_column_oids.size() ? answers.size() : m_column_oids.size();

    bool haveRow = false;
    SSNMPOid smallest;
    for (size_t i = 0; i < pairs; ++i) {
        const SSNMPVarBindList::value_type& answer = answers[i];
        // An answer outside its column, or an exception value, means that column has ended.
        if (!answer.first.startsWith(m_column_oids[i]) || answer.second.isException()) continue;
        // The row index is the answer's OID without the column prefix: column 1.3.6.1.2.1.2.2.1.6
        // answering 1.3.6.1.2.1.2.2.1.6.3 gives 3.
        const SSNMPOid row(answer.first, m_column_oids[i].length());
        // The smallest index over all columns is the next row, since a column may have no entry
        // for some rows.
        if (!haveRow || row < smallest) {
            smallest = row;
            haveRow = true;
        }
    }
    if (!haveRow) {
        VF_LOG(kCategory, 1, "SSNMPSimpleTableWalk::processResponse: no row id, done");
        // Every column has ended: the walk is emptied and requestOids stays empty, so the request
        // is not queued again.
        m_column_oids.clear();
        m_request_oids.clear();
        callback.onFinish();
        return;
    }

    std::map<SSNMPOid, SSNMPValue> row;
    std::vector<SSNMPOid> columns, next;
    // Ended columns are dropped from both lists together, keeping them aligned by position with
    // the next response.
    for (size_t i = 0; i < pairs; ++i) {
        const SSNMPVarBindList::value_type& answer = answers[i];
        if (!answer.first.startsWith(m_column_oids[i]) || answer.second.isException()) continue;  // ended
        const SSNMPOid index(answer.first, m_column_oids[i].length());
        columns.push_back(m_column_oids[i]);
        // Columns at this row advance to their answer's OID, while a column whose answer lies at a
        // later row asks its old OID again. So with column A at row 1 and column B at row 2, row 1
        // holds only A, and B gets row 2 again next round.
        if (index == smallest) {
            row.insert(std::make_pair(m_column_oids[i], answer.second));
            next.push_back(answer.first);
        } else {
            next.push_back(m_request_oids[i]);  // this column has no entry in this row: ask again
        }
    }
    m_column_oids.swap(columns);
    m_request_oids.swap(next);
    if (m_column_oids.empty()) {
        callback.onFinish();
        return;
    }
    if (callback.onRow(smallest, row)) {
        callback.onFinish();
        return;
    }
    // m_max_rows 0 means no limit; the count includes this row, so a limit of 5 stops after the
    // fifth onRow.
    if (m_max_rows != 0 && ++m_row_count >= m_max_rows) {
        callback.onFinish();
        return;
    }
    // The end index is inclusive: the row at or past it is delivered, then the walk stops.
    if (m_end_index.length() != 0 && smallest >= m_end_index) {
        callback.onFinish();
        return;
    }
    // requestOids is non-empty only on this path, which is how STableRequest::onData decides to go
    // on.
    requestOids = m_request_oids;
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
