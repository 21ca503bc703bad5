// Sessions against real snmpd agents: SNMPv1, v2c and v3, broadcast and IPv6 multicast, the
// checks of an open, the fixed local port, answers from strangers and closing with requests
// outstanding.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "PrinterLab.h"
#include "Recorder.h"
#include "vf/NetSDK/SDatagramSocket.h"

using namespace SnmpTest;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;

namespace {

// Fixture for the session tests; each test runs its body through lab->RunClient and reaches the
// agents at the 10.213.60.x addresses through it.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override { SNMP_LAB_OR_SKIP(lab, false); }

    // Sends one request through a new session and runs a reactor until it ends.
    template <class Settings>
    std::vector<Answer> Ask(const Settings& settings, const SEndpoint& remote, const SSNMPPDU& pdu,
                            SSNMPRes::E* openRes = nullptr) {
        // Returns whatever the recorder heard for one request. When openRes is given it receives
        // open's result, so a caller can tell a refused open (empty vector, nothing sent) from a
        // request that got no answer.
        Recorder recorder;
        SSNMPSession session;
        // The local address takes the remote's family, so an IPv6 remote gets an IPv6 local
        // address and an IPv4 remote an IPv4 one.
        const SSNMPRes::E res = session.open(settings, remote, SIPAddress(remote.family()), false);
        if (openRes != nullptr) *openRes = res;
        // A failed open sends nothing and runs no reactor; the empty vector is the only sign apart
        // from openRes.
        if (res != SSNMPRes::SUCCESS) return {};
        EXPECT_EQ(SSNMPRes::SUCCESS, session.sendAsync(pdu, recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        // The predicate holds as soon as the first callback has been recorded, so for a broadcast
        // this returns after one answer, not after all of them.
        RunUntil(reactor, [&] { return !recorder.answers.empty(); });
        // The session leaves the reactor before the session and the reactor go out of scope, in
        // the reverse of the order they were declared.
        reactor.removeSession(session);
        return recorder.answers;
    }

    std::unique_ptr<VfTestSupport::SnmpLab> lab;
};

// One agent answers a two-binding GET over SNMPv1, then GETNEXT over v2c, with and without an
// explicit port 161.
TEST_F(SessionTest, GetAndGetNextOverSNMPv1AndV2c) {
    lab->RunClient([&] {
        const SSNMPPDU get = Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0", "1.3.6.1.2.1.43.5.1.1.17.1"});
        std::vector<Answer> answers = Ask(V1(), Endpoint("10.213.60.2"), get);
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, answers[0].result);
        // The answer carries the request id of the PDU that was sent, which is how it is matched
        // to its request.
        EXPECT_EQ(get.getRequestId(), answers[0].requestId);
        EXPECT_EQ(SSNMPPDU::RESPONSE, answers[0].type);
        EXPECT_EQ("10.213.60.2:161", answers[0].sender);
        ASSERT_EQ(2u, answers[0].bindings.size());
        EXPECT_EQ("printer-a", std::string(answers[0].bindings[0].second.toString().c_str()));
        EXPECT_EQ(kSerial, std::string(answers[0].bindings[1].second.toString().c_str()));

        SSNMPv2cSessionSettings v2c;
        v2c.community = "public";
        v2c.timeout = 500;
        v2c.retries = 1;
        answers = Ask(v2c, Endpoint("10.213.60.2", 161), Request(SSNMPPDU::GETNEXT, {"1.3.6.1.4.1.2699.1.2.1.2.1.1.3"}));
        ASSERT_EQ(1u, answers.size());
        ASSERT_EQ(1u, answers[0].bindings.size());
        // GETNEXT on the column prefix returns its first instance, the same OID with ".1"
        // appended.
        EXPECT_EQ(Oid("1.3.6.1.4.1.2699.1.2.1.2.1.1.3.1"), answers[0].bindings[0].first);
        EXPECT_EQ(kDeviceId, std::string(answers[0].bindings[0].second.toString().c_str()));

        // Past the end of everything the agent has.
        answers = Ask(v2c, Endpoint("10.213.60.2"), Request(SSNMPPDU::GETNEXT, {"1.3.6.1.6.3.99"}));
        ASSERT_EQ(1u, answers.size());
        ASSERT_EQ(1u, answers[0].bindings.size());
        // No error result here: the end of the view comes back as a binding whose value has the
        // end-of-MIB-view type.
        EXPECT_EQ(SSNMPValue::TypeEndOfMIBView, answers[0].bindings[0].second.getType());
    });
}

// v3 with authentication and no privacy, first under the known user and its passphrase, then under
// a name the agent does not know.
TEST_F(SessionTest, SNMPv3WithMD5Authentication) {
    lab->RunClient([&] {
        SSNMPv3USMSessionSettings v3;
        v3.timeout = 500;
        v3.retries = 1;
        v3.credentials.securityName = kUser;
        v3.credentials.securityLevel = SSNMPv3USM::authNoPriv;
        v3.credentials.authPassphrase = kUserPassphrase;
        std::vector<Answer> answers = Ask(v3, Endpoint("10.213.60.2"), Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}));
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, answers[0].result);
        ASSERT_EQ(1u, answers[0].bindings.size());
        EXPECT_EQ("printer-a", std::string(answers[0].bindings[0].second.toString().c_str()));

        // An unknown user: the agent's report reaches the callback as a security failure.
        v3.credentials.securityName = "mallory";
        answers = Ask(v3, Endpoint("10.213.60.2"), Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}));
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(SSNMPRes::SECURITY_ERROR, answers[0].result);
        // Although the result is a failure, valid is true: a PDU was decoded, and it is the
        // agent's report rather than a response.
        EXPECT_TRUE(answers[0].valid);
        EXPECT_EQ(0, answers[0].type);  // a report
    });
}

// Checks that open refuses bad arguments with MISUSE before any traffic, and checks the v3
// settings one case at a time.
TEST_F(SessionTest, OpenRefusesWhatTheLayerCannotUse) {
    lab->RunClient([&] {
        SIPAddress v6Local(SNet::IPv6), v6Peer(SNet::IPv6);
        ASSERT_TRUE(SIPAddress::FromString("fe80::1", v6Local));
        ASSERT_TRUE(SIPAddress::FromString("2001:db8:60::2", v6Peer));
        const SEndpoint v4Peer = Endpoint("10.213.60.2");
        {
            SSNMPSession session;
            SSNMPv1SessionSettings empty = V1();
            empty.community = "";
            // An empty community is refused even when a concrete IPv4 local address is supplied.
            EXPECT_EQ(SSNMPRes::MISUSE, session.open(empty, v4Peer, SIPAddress(0x0A000001u), false));
            // The broadcast flag is refused with an IPv6 peer.
            EXPECT_EQ(SSNMPRes::MISUSE, session.open(V1(), SEndpoint(v6Peer, 0), SIPAddress(SNet::IPv6), true));
            // An IPv4 peer is refused with an IPv6 local address: the families must match.
            EXPECT_EQ(SSNMPRes::MISUSE, session.open(V1(), v4Peer, v6Local, false));
            // An IPv6 peer with a local address of IPv4 family is accepted, so the family given
            // here does not have to match the peer's.
            EXPECT_EQ(SSNMPRes::SUCCESS, session.open(V1(), SEndpoint(v6Peer, 0), SIPAddress(SNet::IPv4), false));
            EXPECT_EQ(SSNMPRes::MISUSE, session.open(V1(), v4Peer, SIPAddress(SNet::IPv4), false));  // open already
        }
        // One v3 open: the engine ids, credentials, how many key bytes to supply and the result
        // open must return.
        struct V3Case {
            const char* what;
            std::string securityEngineId, contextEngineId;
            SSNMPv3USM::SecurityLevel level;
            SSNMPv3USM::AuthProtocol auth;
            SSNMPv3USM::KeyType keyType;
            std::string passphrase;
            size_t keySize;
            SSNMPRes::E expected;
        };
        // Engine ids from 5 to 32 bytes pass while 4 and 33 fail; a pass phrase of 7 is a security
        // error but 8 passes and an empty one is misuse; a master key of 16 passes but 33 fails; a
        // localized key needs key bytes; SHA1 and privacy are refused; a level outside the enum is
        // UNKNOWN.
        const V3Case cases[] = {
            {"engine id of 4", "abcd", "", SSNMPv3USM::noAuthNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "", 0,
             SSNMPRes::MISUSE},
            {"engine id of 5", "abcde", "", SSNMPv3USM::noAuthNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "", 0,
             SSNMPRes::SUCCESS},
            {"engine id of 32", std::string(32, 'e'), "", SSNMPv3USM::noAuthNoPriv, SSNMPv3USM::HMACMD5,
             SSNMPv3USM::Passphrase, "", 0, SSNMPRes::SUCCESS},
            {"engine id of 33", std::string(33, 'e'), "", SSNMPv3USM::noAuthNoPriv, SSNMPv3USM::HMACMD5,
             SSNMPv3USM::Passphrase, "", 0, SSNMPRes::MISUSE},
            {"context engine id of 4", "", "abcd", SSNMPv3USM::noAuthNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase,
             "", 0, SSNMPRes::MISUSE},
            {"pass phrase of 7", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "1234567", 0,
             SSNMPRes::SECURITY_ERROR},
            {"pass phrase of 8", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "12345678",
             0, SSNMPRes::SUCCESS},
            {"empty pass phrase", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "", 0,
             SSNMPRes::MISUSE},
            {"master key of 33", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::MasterKey, "", 33,
             SSNMPRes::SECURITY_ERROR},
            {"master key of 16", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::MasterKey, "", 16,
             SSNMPRes::SUCCESS},
            {"no localized key", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::LocalizedKey, "", 0,
             SSNMPRes::MISUSE},
            {"localized key", "abcde", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::LocalizedKey, "", 16,
             SSNMPRes::SUCCESS},
            {"HMAC-SHA1", "", "", SSNMPv3USM::authNoPriv, SSNMPv3USM::HMACSHA1, SSNMPv3USM::Passphrase, "12345678", 0,
             SSNMPRes::SECURITY_ERROR},
            {"privacy", "", "", SSNMPv3USM::authPriv, SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "12345678", 0,
             SSNMPRes::SECURITY_ERROR},
            {"level 3", "", "", static_cast<SSNMPv3USM::SecurityLevel>(3), SSNMPv3USM::HMACMD5, SSNMPv3USM::Passphrase, "",
             0, SSNMPRes::UNKNOWN},
        };
        for (const V3Case& c : cases) {
            SSNMPv3USMSessionSettings v3;
            // These pointers point into the case's strings, which stay alive for the whole loop
            // because cases is still in scope.
            v3.securityEngineId = c.securityEngineId.c_str();
            v3.contextEngineId = c.contextEngineId.c_str();
            v3.credentials.securityName = kUser;
            v3.credentials.securityLevel = c.level;
            v3.credentials.authProtocol = c.auth;
            v3.credentials.authKeyType = c.keyType;
            v3.credentials.authPassphrase = c.passphrase.c_str();
            // keySize bytes of 0x5A; for the pass phrase cases the size is 0, so the key stays
            // empty.
            v3.credentials.authKey.assign(c.keySize, 0x5A);
            SSNMPSession session;
            EXPECT_EQ(c.expected, session.open(v3, v4Peer, SIPAddress(SNet::IPv4), false)) << c.what;
            // isOpened matches the result: a session counts as open only after an open that
            // returned SUCCESS.
            EXPECT_EQ(c.expected == SSNMPRes::SUCCESS, session.isOpened()) << c.what;
        }
    });
}

// sendAsync refuses a closed session, a RESPONSE PDU and a default-built PDU; sendSync fetches an
// answer without touching the recorder.
TEST_F(SessionTest, SendAsyncTakesRequestsOnly) {
    lab->RunClient([&] {
        Recorder recorder;
        SSNMPSession session;
        const SSNMPPDU get = Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"});
        EXPECT_EQ(SSNMPRes::MISUSE, session.sendAsync(get, recorder));  // closed
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        EXPECT_EQ(SSNMPRes::MISUSE, session.sendAsync(Request(SSNMPPDU::RESPONSE, {"1.3.6.1.2.1.1.5.0"}), recorder));
        EXPECT_EQ(SSNMPRes::MISUSE, session.sendAsync(SSNMPPDU(), recorder));
        // GETBULK counts as a request even with no bindings; what IsRequestPDU tests is the PDU
        // type, and a default PDU has none that qualifies.
        EXPECT_TRUE(SSNMPSession::IsRequestPDU(Request(SSNMPPDU::GETBULK, {})));
        EXPECT_FALSE(SSNMPSession::IsRequestPDU(SSNMPPDU()));

        SSNMPPDU response;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendSync(get, response));
        ASSERT_EQ(1u, response.getVarBindList().size());
        EXPECT_EQ("printer-a", std::string(response.getValue(Oid("1.3.6.1.2.1.1.5.0")).toString().c_str()));
        // The recorder was only passed to the refused sendAsync calls, so the synchronous exchange
        // left it empty.
        EXPECT_TRUE(recorder.answers.empty());
    });
}

TEST_F(SessionTest, BroadcastIsAnsweredByEveryAgentUntilItTimesOut) {
    lab->RunClient([&] {
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.open(V1(2000, 0), Endpoint("255.255.255.255"), SIPAddress(SNet::IPv4), true));
        // keepOpen, built with false, hears every answer and then the time-out; the Recorder built
        // with true further down hears just one answer.
        Recorder keepOpen(false);
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.sendAsync(Request(SSNMPPDU::GETNEXT, {"1.3.6.1.2.1.25.3.5.1.1"}), keepOpen));
        SSNMPReactor reactor;
        reactor.addSession(session);
        // The predicate never holds, so only the limit of 5000 ends the run, long enough for the
        // 2000 ms time-out with no retries.
        RunUntil(
            reactor, [&] { return false; }, 5000);
        // Three agent answers followed by one time-out report.
        ASSERT_EQ(4u, keepOpen.answers.size());
        std::set<std::string> senders;
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(SSNMPRes::SUCCESS, keepOpen.answers[i].result);
            senders.insert(keepOpen.answers[i].sender);
        }
        EXPECT_EQ((std::set<std::string>{"10.213.60.2:161", "10.213.60.3:161", "10.213.60.4:161"}), senders);
        EXPECT_EQ("10.213.60.3:161", keepOpen.answers[2].sender);  // the late one
        // The late answer arrives at least 250 ms after the request went out, which places it
        // after the other two.
        EXPECT_GE(keepOpen.answers[2].elapsed, 250u);
        EXPECT_EQ(SSNMPRes::TIMEOUT, keepOpen.answers[3].result);
        // The closing time-out report carries no decoded PDU, so valid is false.
        EXPECT_FALSE(keepOpen.answers[3].valid);

        // A callback that ends the request hears one answer only.
        Recorder first(true);
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.sendAsync(Request(SSNMPPDU::GETNEXT, {"1.3.6.1.2.1.25.3.5.1.1"}), first));
        RunUntil(
            reactor, [&] { return false; }, 5000);
        ASSERT_EQ(1u, first.answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, first.answers[0].result);
    });
}

// The same search over IPv6, sent to the all-nodes group on the bridge link; the link index has to
// be read before RunClient.
TEST_F(SessionTest, AllNodesMulticastOverIPv6LinkLocal) {
    const unsigned bridge = lab->LinkIndex(0);
    lab->RunClient([&] {
        SIPAddress allNodes(SNet::IPv6);
        // The scope after "%" is the numeric index, but the senders below print the interface
        // name.
        ASSERT_TRUE(SIPAddress::FromString(("ff02::1%" + std::to_string(bridge)).c_str(), allNodes));
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.open(V1(2000, 0), SEndpoint(allNodes, 0), SIPAddress(SNet::IPv6), false));
        Recorder keepOpen(false);
        ASSERT_EQ(SSNMPRes::SUCCESS,
                  session.sendAsync(Request(SSNMPPDU::GETNEXT, {"1.3.6.1.2.1.25.3.5.1.1"}), keepOpen));
        SSNMPReactor reactor;
        reactor.addSession(session);
        RunUntil(
            reactor, [&] { return false; }, 5000);
        std::set<std::string> senders;
        for (const Answer& answer : keepOpen.answers) {
            // Only successful answers give senders; the last entry is the time-out report.
            if (answer.result == SSNMPRes::SUCCESS) senders.insert(answer.sender);
        }
        const std::string scope = "%vfbr0]:161";
        EXPECT_EQ((std::set<std::string>{"[fe80::2" + scope, "[fe80::3" + scope, "[fe80::4" + scope}), senders);
        ASSERT_FALSE(keepOpen.answers.empty());
        EXPECT_EQ(SSNMPRes::TIMEOUT, keepOpen.answers.back().result);
    });
}

// Settings store for Create: it reports the version it was built with, fills v1 and v2c settings
// with the public community, fails the v3 read, and records each v1 save and then returns
// IO_ERROR.
class Storage : public SSNMPConfigStorage {
public:
    explicit Storage(int version) : m_version(version) {}
    int getSNMPVersion() override { return m_version; }
    SSNMPRes::E readSettings(SSNMPv1SessionSettings& s) override {
        s.community = "public";
        s.timeout = 9;
        return SSNMPRes::SUCCESS;
    }
    SSNMPRes::E readSettings(SSNMPv2cSessionSettings& s) override {
        s.community = "public";
        return SSNMPRes::SUCCESS;
    }
    SSNMPRes::E readSettings(SSNMPv3USMSessionSettings&) override { return SSNMPRes::UNKNOWN; }
    SSNMPRes::E saveSettings(const SSNMPv1SessionSettings& s) override {
        saved.push_back(s.community.c_str());
        // The save fails, yet Create for version 0 still succeeds in the test below: a failed save
        // does not make Create fail.
        return SSNMPRes::IO_ERROR;
    }
    std::vector<std::string> saved;

private:
    int m_version;
};

// Create takes the version and the settings from the storage; the timeout, retries and flag are
// passed to every call alike.
TEST_F(SessionTest, CreateFromStoredSettings) {
    lab->RunClient([&] {
        const SIPAddress printer(0x0AD53C02u);  // 10.213.60.2
        {
            SSNMPSession session;
            // An empty shared pointer in place of a storage is refused with MISUSE.
            EXPECT_EQ(SSNMPRes::MISUSE, SSNMPSession::Create(session, printer, SSharedPtr<SSNMPConfigStorage>(), 500, 1, true));
        }
        struct Case {
            int version;
            SSNMPRes::E expected;
            size_t saves;
        };
        // Version 0 opens and saves its settings once, 2 opens without saving, and 3 and 7 fail
        // with UNKNOWN.
        for (const Case& c : {Case{0, SSNMPRes::SUCCESS, 1}, Case{2, SSNMPRes::SUCCESS, 0}, Case{3, SSNMPRes::UNKNOWN, 0},
                              Case{7, SSNMPRes::UNKNOWN, 0}}) {
            // The raw pointer lets the test read saved after shared has taken ownership.
            Storage* storage = new Storage(c.version);
            SSharedPtr<SSNMPConfigStorage> shared(storage);
            SSNMPSession session;
            EXPECT_EQ(c.expected, SSNMPSession::Create(session, printer, shared, 500, 1, true)) << c.version;
            EXPECT_EQ(c.saves, storage->saved.size()) << c.version;
            // Only sessions that Create opened are sent a request.
            if (c.expected != SSNMPRes::SUCCESS) continue;
            Recorder recorder;
            ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
            SSNMPReactor reactor;
            reactor.addSession(session);
            RunUntil(reactor, [&] { return !recorder.answers.empty(); });
            ASSERT_EQ(1u, recorder.answers.size()) << c.version;
            EXPECT_EQ(SSNMPRes::SUCCESS, recorder.answers[0].result);
        }
    });
}

TEST_F(SessionTest, LocalEndpointAndTheFixedPort) {
    lab->RunClient([&] {
        SSNMPSession session;
        // A session that has never been opened reports an all-zero IPv4 local endpoint.
        EXPECT_EQ("0.0.0.0", std::string(session.getLocalEndpoint().toString().c_str()));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        // Without a fixed port, open binds to one the system picks, so the port is not zero.
        EXPECT_NE(0, session.getLocalEndpoint().port());
        // Closing first is required: open on an open session is MISUSE.
        session.close();

        // A fixed port: the session sends and receives through it.
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(), Endpoint("10.213.60.2"), Endpoint("0.0.0.0", 22161), false));
        EXPECT_EQ(22161, session.getLocalEndpoint().port());
        Recorder recorder;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        RunUntil(reactor, [&] { return !recorder.answers.empty(); });
        ASSERT_EQ(1u, recorder.answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, recorder.answers[0].result);
        // Like the library's own socket, the replacement does not share its port: neither with
        // another session nor with a socket that asks for address reuse itself.
        SSNMPSession second;
        // Another session asking for port 22161 fails with IO_ERROR and stays closed, even on a
        // different local address.
        EXPECT_EQ(SSNMPRes::IO_ERROR, second.open(V1(), Endpoint("10.213.60.3"), Endpoint("10.213.60.1", 22161), false));
        EXPECT_FALSE(second.isOpened());
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int on = 1;
        ASSERT_EQ(0, setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
        sockaddr_in bound = {};
        bound.sin_family = AF_INET;
        bound.sin_port = htons(22161);
        bound.sin_addr.s_addr = htonl(0x0AD53C01u);
        // The bind fails although this socket asks for address reuse itself.
        EXPECT_NE(0, bind(fd, reinterpret_cast<sockaddr*>(&bound), sizeof bound));
        close(fd);
    });
}

// A stranger that knows the request id answers first, from another address: the session waits
// for its peer's own answer.
TEST_F(SessionTest, AnswersFromAnyoneButThePeerAreDropped) {
    lab->RunClient([&] {
        // peer stands at the session's peer address, stranger at another address on the same port.
        NetSDK::SDatagramSocket peer, stranger;
        ASSERT_EQ(NetSDK::SNetRes::SUCCESS, peer.bind(Endpoint("10.213.60.9", 161), false));
        ASSERT_EQ(NetSDK::SNetRes::SUCCESS, stranger.bind(Endpoint("10.213.60.10", 161), false));
        std::atomic<bool> served{false};
        std::thread responder([&] {
            uint8_t packet[1500];
            uint32_t size = 0;
            SEndpoint client(0, SNet::IPv4);
            // Waits up to 3000 for the request; if none comes, the thread returns with served
            // still false, and the assertion below fails.
            if (peer.receiveFrom(packet, sizeof packet, 3000, size, &client) != NetSDK::SNetRes::SUCCESS) return;
            // SEQUENCE, version, community, then the PDU's tag: GET becomes RESPONSE.
            size_t at = 2;
            // Each step skips a tag byte, one length byte and the length it gives: from 2, a
            // version of length 1 leaves at at 5, and a community of six bytes moves it to 13.
            at += 2 + packet[at + 1];
            at += 2 + packet[at + 1];
            // Anything but a GET, or an offset past the received bytes, ends the thread without an
            // answer.
            if (at >= size || packet[at] != 0xA0) return;
            packet[at] = 0xA2;
            uint32_t sent = 0;
            stranger.sendTo(packet, size, 1000, client, sent);
            // The pause makes the stranger's copy arrive first, so a session that accepted it
            // would report a sender of 10.213.60.10.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            peer.sendTo(packet, size, 1000, client, sent);
            served = true;
        });
        Recorder recorder;
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(2000, 0), Endpoint("10.213.60.9"), SIPAddress(SNet::IPv4), false));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        // Ends at the first recorded answer, so a stranger's answer would be the one recorded and
        // the sender check would fail.
        RunUntil(reactor, [&] { return !recorder.answers.empty(); });
        responder.join();
        ASSERT_TRUE(served);
        ASSERT_EQ(1u, recorder.answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, recorder.answers[0].result);
        EXPECT_EQ("10.213.60.9:161", recorder.answers[0].sender);
    });
}

// The library reports outstanding requests as timed out while it closes a session: no callback
// may hear of it (its owner may be gone already), and the lock stays free.
TEST_F(SessionTest, ClosingWithARequestOutstanding) {
    lab->RunClient([&] {
        // The recorder is on the heap so it can be destroyed while the session still holds its
        // request.
        std::unique_ptr<Recorder> recorder(new Recorder);
        // Read only while the recorder is alive; after the reset it must not be used.
        std::vector<Answer>* answers = &recorder->answers;
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(5000, 1), Endpoint("10.213.60.77"), SIPAddress(SNet::IPv4), false));
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), *recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        // With a 5000 ms time-out the request is still outstanding after this 20 ms slice, so run
        // returns true.
        EXPECT_TRUE(reactor.run(20));
        EXPECT_TRUE(answers->empty());
        reactor.removeSession(session);
        recorder.reset();  // the owner lets its callback go before the session
        session.close();

        // The next use of the library in this thread and in another one goes through.
        const SSNMPPDU next(SSNMPPDU::GET);
        // The library is usable straight after close, in this thread and in another one; a lock
        // left held would block here.
        EXPECT_TRUE(next.valid());
        std::thread other([] { EXPECT_TRUE(SSNMPPDU(SSNMPPDU::GET).valid()); });
        other.join();

        // The same through the destructor, with a request in a reactor's care.
        Recorder alive;
        {
            // Destroyed in this scope with a request outstanding, so the destructor does the
            // closing.
            SSNMPSession scoped;
            ASSERT_EQ(SSNMPRes::SUCCESS, scoped.open(V1(5000, 1), Endpoint("10.213.60.77"), SIPAddress(SNet::IPv4), false));
            ASSERT_EQ(SSNMPRes::SUCCESS, scoped.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), alive));
        }
        // The destructor's time-out is not delivered to alive either.
        EXPECT_TRUE(alive.answers.empty());
        // The library still responds after the destructor.
        EXPECT_TRUE(SSNMPPDU(SSNMPPDU::GETNEXT).valid());
    });
}

}  // namespace
