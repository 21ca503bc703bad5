// The request multiplexor and the column walk over answers built in the test.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MuxScript.h"

using namespace SnmpTest;

namespace {

// OID texts in the order Names or a Handler delivery lists them.
typedef std::vector<std::string> Texts;
typedef std::vector<std::pair<SSNMPOid, SSNMPValue>> Bindings;

SSNMPOid O(const char* text) { return Oids({text})[0]; }

TEST(Multiplexor, EmptyRequestsQueueNothing) {
    SSNMPRequestMultiplexor mux;
    Handler handler;
    TableHandler table;
    mux.addGetRequest({}, handler);
    mux.addGetNextRequest({}, handler);
    mux.addTableRequest({}, table, 0, SSNMPOid(), SSNMPOid());
    // The vector starts with one element, so the check below also shows that startRequests empties
    // it rather than only appending.
    std::vector<SSNMPPDU> out(1);
    mux.startRequests(out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(mux.isFinished());
}

TEST(Multiplexor, PacksRequestsOfOneTypeIntoOnePDUAndDealsTheAnswer) {
    SSNMPRequestMultiplexor mux;
    Handler three, one, get;
    mux.addGetNextRequest(Oids({"1.1", "1.2", "1.3"}), three);
    mux.addGetNextRequest(Oids({"2.1"}), one);
    mux.addGetRequest(Oids({"3.1"}), get);
    std::vector<SSNMPPDU> out;
    mux.startRequests(out);
    // The GET PDU comes first. All GETNEXT OIDs share one PDU, in the order their requests were
    // added.
    ASSERT_EQ(2u, out.size());
    EXPECT_EQ(SSNMPPDU::GET, out[0].getType());
    EXPECT_EQ(SSNMPPDU::GETNEXT, out[1].getType());
    EXPECT_EQ((Texts{"1.1", "1.2", "1.3", "2.1"}), Names(out[1]));

    std::vector<SSNMPPDU> next;
    Bindings extra = Echo(out[1]);
    // A binding beyond the four asked is not delivered to anyone.
    extra.push_back(std::make_pair(O("9.9"), SSNMPValue()));  // more bindings than asked: ignored
    mux.processResponse(Response(out[1].getRequestId(), extra), next);
    EXPECT_TRUE(next.empty());
    // Each handler receives exactly its own slice of the answer, in one delivery.
    EXPECT_EQ((std::vector<Texts>{{"1.1", "1.2", "1.3"}}), three.data);
    EXPECT_EQ((std::vector<Texts>{{"2.1"}}), one.data);
    // The GET PDU is still outstanding, so the conversation has not finished.
    EXPECT_FALSE(mux.isFinished());

    // An answer nobody waits for changes nothing, also not a second one to the same PDU.
    mux.processResponse(Response(out[1].getRequestId(), Echo(out[1])), next);
    mux.processResponse(Response(12345, Echo(out[0])), next);
    EXPECT_TRUE(next.empty());
    EXPECT_EQ(1u, three.data.size());
    // Cancelling the last outstanding PDU finishes the multiplexor without giving the GET handler
    // any data.
    mux.cancelRequest(out[0].getRequestId());
    EXPECT_TRUE(mux.isFinished());
    EXPECT_TRUE(get.data.empty());
}

TEST(Multiplexor, TooBigForOneOidIsAnError) {
    SSNMPRequestMultiplexor mux;
    Handler handler;
    mux.addGetRequest(Oids({"1.1"}), handler);
    std::vector<SSNMPPDU> out, next;
    mux.startRequests(out);
    // A single OID cannot be halved, so tooBig is passed to the handler together with that OID.
    mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::tooBig, 0), next);
    EXPECT_TRUE(next.empty());
    ASSERT_EQ(1u, handler.errors.size());
    EXPECT_EQ(SSNMPPDU::tooBig, handler.errors[0].first);
    EXPECT_EQ("1.1", handler.errors[0].second);
    EXPECT_TRUE(mux.isFinished());
}

TEST(Multiplexor, TooBigSplitsInHalvesAndJoinsTheAnswersInOrder) {
    for (bool secondFirst : {false, true}) {
        SSNMPRequestMultiplexor mux;
        Handler first, second;
        mux.addGetRequest(Oids({"1.1", "1.2", "1.3"}), first);
        mux.addGetRequest(Oids({"2.1", "2.2"}), second);
        std::vector<SSNMPPDU> out, halves, next;
        mux.startRequests(out);
        // Five OIDs split into two and three, which puts 1.3 of the first request in the second
        // half.
        mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::tooBig, 0), halves);
        ASSERT_EQ(2u, halves.size());
        EXPECT_EQ((Texts{"1.1", "1.2"}), Names(halves[0]));
        EXPECT_EQ((Texts{"1.3", "2.1", "2.2"}), Names(halves[1]));
        const SSNMPPDU& a = secondFirst ? halves[1] : halves[0];
        const SSNMPPDU& b = secondFirst ? halves[0] : halves[1];
        mux.processResponse(Response(a.getRequestId(), Echo(a)), next);
        // The first request spans both halves, so nothing is delivered until both have answered,
        // whichever answers first.
        EXPECT_TRUE(first.data.empty()) << secondFirst;
        mux.processResponse(Response(b.getRequestId(), Echo(b)), next);
        EXPECT_EQ((std::vector<Texts>{{"1.1", "1.2", "1.3"}}), first.data) << secondFirst;
        EXPECT_EQ((std::vector<Texts>{{"2.1", "2.2"}}), second.data) << secondFirst;
        EXPECT_TRUE(mux.isFinished());
    }
}

TEST(Multiplexor, AHalfTooBigAgainIsSplitAgain) {
    SSNMPRequestMultiplexor mux;
    Handler handler;
    mux.addGetRequest(Oids({"1.1", "1.2", "1.3", "1.4"}), handler);
    std::vector<SSNMPPDU> out, halves, quarters, next;
    mux.startRequests(out);
    mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::tooBig, 0), halves);
    ASSERT_EQ(2u, halves.size());
    // The half {1.3, 1.4} splits again into one OID each.
    mux.processResponse(Response(halves[1].getRequestId(), {}, SSNMPPDU::tooBig, 0), quarters);
    ASSERT_EQ(2u, quarters.size());
    EXPECT_EQ((Texts{"1.3"}), Names(quarters[0]));
    EXPECT_EQ((Texts{"1.4"}), Names(quarters[1]));
    mux.processResponse(Response(quarters[1].getRequestId(), Echo(quarters[1])), next);
    mux.processResponse(Response(halves[0].getRequestId(), Echo(halves[0])), next);
    // Two of the three pieces have arrived out of order, so the handler still waits.
    EXPECT_TRUE(handler.data.empty());
    mux.processResponse(Response(quarters[0].getRequestId(), Echo(quarters[0])), next);
    // The pieces are joined back in OID order as a single delivery.
    EXPECT_EQ((std::vector<Texts>{{"1.1", "1.2", "1.3", "1.4"}}), handler.data);
    EXPECT_TRUE(mux.isFinished());
}

TEST(Multiplexor, AnErrorInOneHalfIsTheOnlyNewsOfTheSplit) {
    for (bool errorFirst : {false, true}) {
        SSNMPRequestMultiplexor mux;
        Handler handler;
        mux.addGetRequest(Oids({"1.1", "1.2", "1.3"}), handler);
        std::vector<SSNMPPDU> out, halves, next;
        mux.startRequests(out);
        // Three OIDs split into {1.1} and {1.2, 1.3}.
        mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::tooBig, 0), halves);
        ASSERT_EQ(2u, halves.size());
        const SSNMPPDU& failing = halves[1];
        const SSNMPPDU& answering = halves[0];
        if (errorFirst) mux.processResponse(Response(failing.getRequestId(), {}, SSNMPPDU::noSuchName, 1), next);
        mux.processResponse(Response(answering.getRequestId(), Echo(answering)), next);
        if (!errorFirst) mux.processResponse(Response(failing.getRequestId(), {}, SSNMPPDU::noSuchName, 1), next);
        // Once one half fails, the other half's answer is discarded and the handler sees only the
        // error, whichever half answered first.
        EXPECT_TRUE(handler.data.empty()) << errorFirst;
        ASSERT_EQ(1u, handler.errors.size()) << errorFirst;
        EXPECT_EQ(SSNMPPDU::noSuchName, handler.errors[0].first);
        EXPECT_EQ("1.2", handler.errors[0].second);  // the failing half's first OID
        EXPECT_TRUE(mux.isFinished());
    }
}

TEST(Multiplexor, AnErrorIndexNamesTheFailingRequest) {
    SSNMPRequestMultiplexor mux;
    Handler first, second;
    mux.addGetRequest(Oids({"1.1", "1.2", "1.3"}), first);
    mux.addGetRequest(Oids({"2.1", "2.2"}), second);
    std::vector<SSNMPPDU> out, next;
    mux.startRequests(out);
    // Index 4 counts across the whole PDU: 1.1, 1.2, 1.3, 2.1. It therefore names the second
    // request's first OID, and only that request fails.
    mux.processResponse(Response(out[0].getRequestId(), Echo(out[0]), SSNMPPDU::noSuchName, 4), next);
    ASSERT_EQ(1u, second.errors.size());
    EXPECT_EQ("2.1", second.errors[0].second);
    ASSERT_EQ(1u, next.size());
    // The innocent request is sent again in a new PDU, while the failed one is not.
    EXPECT_EQ((Texts{"1.1", "1.2", "1.3"}), Names(next[0]));  // asked again unchanged
    std::vector<SSNMPPDU> last;
    mux.processResponse(Response(next[0].getRequestId(), Echo(next[0])), last);
    EXPECT_EQ((std::vector<Texts>{{"1.1", "1.2", "1.3"}}), first.data);
    EXPECT_TRUE(mux.isFinished());
}

// An error that names no binding asks everything again unchanged, but not for ever.
TEST(Multiplexor, ErrorsNamingNoBindingAreAskedAgainABoundedNumberOfTimes) {
    // Index 0 names no binding, and 6 lies past the five bindings; both are handled the same way.
    for (uint32_t index : {0u, 6u}) {
        SSNMPRequestMultiplexor mux;
        Handler first, second;
        mux.addGetRequest(Oids({"1.1", "1.2", "1.3"}), first);
        mux.addGetRequest(Oids({"2.1", "2.2"}), second);
        std::vector<SSNMPPDU> out;
        mux.startRequests(out);
        // Each of the first kMaxUnchangedRepeats errors resends all five OIDs unchanged.
        for (uint32_t round = 0; round < SSNMPRequestMultiplexor::kMaxUnchangedRepeats; ++round) {
            std::vector<SSNMPPDU> next;
            mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::genErr, index), next);
            ASSERT_EQ(1u, next.size()) << index;
            EXPECT_EQ((Texts{"1.1", "1.2", "1.3", "2.1", "2.2"}), Names(next[0]));
            out = next;
        }
        std::vector<SSNMPPDU> next;
        // One more such error gives up: no PDU is sent, and each handler gets a single error
        // naming its own first OID.
        mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::genErr, index), next);
        EXPECT_TRUE(next.empty()) << index;
        EXPECT_TRUE(mux.isFinished());
        ASSERT_EQ(1u, first.errors.size());
        EXPECT_EQ(SSNMPPDU::genErr, first.errors[0].first);
        EXPECT_EQ("1.1", first.errors[0].second);
        ASSERT_EQ(1u, second.errors.size());
        EXPECT_TRUE(first.data.empty() && second.data.empty());
    }
}

TEST(Multiplexor, AShortAnswerEndsTheConversation) {
    SSNMPRequestMultiplexor mux;
    Handler first, second, later;
    mux.addGetNextRequest(Oids({"1.1", "1.2"}), first);
    mux.addGetNextRequest(Oids({"2.1", "2.2"}), second);
    std::vector<SSNMPPDU> out, next;
    mux.startRequests(out);
    mux.addGetRequest(Oids({"3.1"}), later);  // queued meanwhile: dropped with the rest
    // Echo gives four bindings; dropping the last leaves the first request complete and the second
    // one short.
    Bindings three = Echo(out[0]);
    three.pop_back();
    mux.processResponse(Response(out[0].getRequestId(), three), next);
    EXPECT_EQ(1u, first.data.size());
    // The short request gets neither data nor an error.
    EXPECT_TRUE(second.data.empty() && second.errors.empty());
    EXPECT_TRUE(next.empty());
    EXPECT_TRUE(mux.isFinished());
    std::vector<SSNMPPDU> again;
    // After the conversation has ended, the GET queued in the meantime is never sent.
    mux.startRequests(again);
    EXPECT_TRUE(again.empty());
}

// A table of rows 1..n in one or two columns, answered step by step like an agent does.
class Agent {
public:
    // m_rows[c] lists the row indexes present in column c, in ascending order, and needs one entry
    // for each column.
    Agent(const std::vector<std::string>& columns, const std::vector<std::vector<uint32_t>>& rows)
        : m_columns(columns), m_rows(rows) {}
    // The GETNEXT answer of every binding of the PDU.
    Bindings answer(const SSNMPPDU& pdu) const {
        // Answers every binding of the PDU in order, the way GETNEXT does.
        Bindings bindings;
        for (SSNMPVarBindList::const_iterator it = pdu.getVarBindList().begin(); it != pdu.getVarBindList().end(); ++it)
            bindings.push_back(next(it->first));
        return bindings;
    }

private:
    std::pair<SSNMPOid, SSNMPValue> next(const SSNMPOid& asked) const {
        for (size_t c = 0; c < m_columns.size(); ++c) {
            for (uint32_t row : m_rows[c]) {
                const SSNMPOid oid = O(m_columns[c].c_str()) + O(std::to_string(row).c_str());
                if (asked < oid) return std::make_pair(oid, SSNMPValue::FromInt32(static_cast<int>(row)));
            }
        }
        // Past every row, an OID outside all the columns ends the walk.
        return std::make_pair(O("1.3.6.1.6.1"), SSNMPValue::FromInt32(0));  // past the table
    }
    std::vector<std::string> m_columns;
    std::vector<std::vector<uint32_t>> m_rows;
};

// Runs a conversation to its end; the number of exchanges.
int Converse(SSNMPRequestMultiplexor& mux, const Agent& agent) {
    // Each round answers every outstanding PDU and gathers all their follow-ups as the next round.
    // The cap of 100 stops a walk that never ends.
    std::vector<SSNMPPDU> out;
    mux.startRequests(out);
    int exchanges = 0;
    while (!out.empty() && exchanges < 100) {
        std::vector<SSNMPPDU> next, all;
        for (const SSNMPPDU& pdu : out) {
            ++exchanges;
            mux.processResponse(Response(pdu.getRequestId(), agent.answer(pdu)), next);
            all.insert(all.end(), next.begin(), next.end());
        }
        out = all;
    }
    return exchanges;
}

TEST(TableWalk, WalksOneColumnToItsEnd) {
    const Agent agent({"1.3.6.1.2.1.2.2.1.6"}, {{1, 2, 3}});
    SSNMPRequestMultiplexor mux;
    TableHandler table;
    mux.addTableRequest(Oids({"1.3.6.1.2.1.2.2.1.6"}), table, 0, SSNMPOid(), SSNMPOid());
    // Three exchanges return rows 1 to 3, and a fourth gets the past-the-table answer that ends
    // the walk.
    EXPECT_EQ(4, Converse(mux, agent));
    // Each pair is a row index and the number of columns that answered for it.
    EXPECT_EQ((std::vector<std::pair<std::string, size_t>>{{"1", 1}, {"2", 1}, {"3", 1}}), table.rows);
    ASSERT_EQ(1u, table.finishes.size());
    EXPECT_EQ(SSNMPPDU::noError, table.finishes[0].first);
    // A walk that ends normally finishes once, with noError and an empty OID.
    EXPECT_EQ("", table.finishes[0].second);
    EXPECT_TRUE(mux.isFinished());
}

TEST(TableWalk, RowLimitEndIndexAndStop) {
    const Agent agent({"1.5"}, {{1, 2, 3, 4, 5, 6, 7, 8}});
    struct Case {
        uint32_t maxRows;
        const char* endIndex;
        bool stopAtFirst;
        size_t rows;
    };
    // maxRows 5 stops at row 5, and 0 means no limit, so all 8 rows come back. End index 3 stops
    // after row 3. A handler told to stop at the first row gets one. Every case finishes exactly
    // once.
    for (const Case& c : {Case{5, "", false, 5}, Case{0, "", false, 8}, Case{0, "3", false, 3},
                          Case{0, "", true, 1}}) {
        SSNMPRequestMultiplexor mux;
        TableHandler table(c.stopAtFirst);
        mux.addTableRequest(Oids({"1.5"}), table, c.maxRows, SSNMPOid(),
                            *c.endIndex ? O(c.endIndex) : SSNMPOid());
        Converse(mux, agent);
        EXPECT_EQ(c.rows, table.rows.size()) << c.maxRows << c.endIndex;
        EXPECT_EQ(1u, table.finishes.size());
    }
    // A start index: the walk begins after it.
    SSNMPRequestMultiplexor mux;
    TableHandler table;
    // With start index 4 and maxRows 2, the walk returns rows 5 and 6.
    mux.addTableRequest(Oids({"1.5"}), table, 2, O("4"), SSNMPOid());
    Converse(mux, agent);
    EXPECT_EQ((std::vector<std::pair<std::string, size_t>>{{"5", 1}, {"6", 1}}), table.rows);
}

TEST(TableWalk, AColumnWithoutARowRejoinsLater) {
    const Agent agent({"1.7.1", "1.7.2"}, {{1, 2, 3}, {1, 3}});
    SSNMPRequestMultiplexor mux;
    TableHandler table;
    mux.addTableRequest(Oids({"1.7.1", "1.7.2"}), table, 0, SSNMPOid(), SSNMPOid());
    Converse(mux, agent);
    // Column 1.7.2 has no row 2, so row 2 carries one value; row 3 has both columns again.
    EXPECT_EQ((std::vector<std::pair<std::string, size_t>>{{"1", 2}, {"2", 1}, {"3", 2}}), table.rows);
    EXPECT_EQ(1u, table.finishes.size());
}

TEST(TableWalk, AnErrorEndsTheWalkWithTheFailingOid) {
    SSNMPRequestMultiplexor mux;
    TableHandler table;
    mux.addTableRequest(Oids({"1.5"}), table, 0, SSNMPOid(), SSNMPOid());
    std::vector<SSNMPPDU> out, next;
    mux.startRequests(out);
    mux.processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::noSuchName, 1), next);
    EXPECT_TRUE(next.empty());
    ASSERT_EQ(1u, table.finishes.size());
    EXPECT_EQ(SSNMPPDU::noSuchName, table.finishes[0].first);
    // The finish reports the error code and the column OID that the error index named.
    EXPECT_EQ("1.5", table.finishes[0].second);
}

// Halves of a split whose PDUs time out are freed with the multiplexor (the leak checker runs
// under the sanitizer build).
TEST(Multiplexor, CancelledHalvesAreFreed) {
    Handler handler;
    // The multiplexor is allocated on the heap so it can be deleted while halves[1] is still
    // unanswered and halves[0] has been cancelled.
    SSNMPRequestMultiplexor* mux = new SSNMPRequestMultiplexor;
    mux->addGetRequest(Oids({"1.1", "1.2", "1.3"}), handler);
    std::vector<SSNMPPDU> out, halves;
    mux->startRequests(out);
    mux->processResponse(Response(out[0].getRequestId(), {}, SSNMPPDU::tooBig, 0), halves);
    ASSERT_EQ(2u, halves.size());
    mux->cancelRequest(halves[0].getRequestId());
    delete mux;
    // Neither data nor an error reaches the handler from halves that were never answered.
    EXPECT_TRUE(handler.data.empty() && handler.errors.empty());
}

}  // namespace
