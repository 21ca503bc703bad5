// The reactor: its passes, early return, time-outs and retransmissions, registration during a
// run, a failing wait, its limits, descriptors above 1023, and a thread of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "PrinterLab.h"
#include "Recorder.h"
#include "support/DiscoveryLab.h"
#include "support/TraceLogFile.h"
#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

using namespace SnmpTest;
using NetSDK::SIPAddress;
using NetSDK::SNet;

namespace {

class ReactorTest : public ::testing::Test {
protected:
    void SetUp() override { SNMP_LAB_OR_SKIP(lab, false); }
    std::unique_ptr<VfTestSupport::SnmpLab> lab;
};

// The slices asked for are long, so that a reactor that waited them out stands far above the
// bound however loaded the machine is.
const uint32_t kLongSlice = 20000;

TEST(ReactorBasics, ReturnsAtOnceWhenNothingIsOutstanding) {
    SSNMPReactor reactor;
    SElapser watch;
    EXPECT_FALSE(reactor.run(kLongSlice));
    EXPECT_FALSE(reactor.run(0));
    SSNMPSession idle;
    ASSERT_EQ(SSNMPRes::SUCCESS, idle.open(V1(), Endpoint("127.0.0.1"), SIPAddress(SNet::IPv4), false));
    reactor.addSession(idle);
    reactor.addSession(idle);
    EXPECT_EQ(1u, reactor.getNumSessions());
    EXPECT_FALSE(reactor.run(kLongSlice));
    EXPECT_LT(watch.elapsed(), kLongSlice / 2);
    EXPECT_TRUE(reactor.removeSession(idle));
    EXPECT_FALSE(reactor.removeSession(idle));
}

// A socket that never stops receiving (a host repeating its answer without end), among as many
// idle sessions as a search holds, keeps no other session's time-out back: the silent peer's
// request is reported as timed out while datagrams keep arriving (the flood ends with that
// report), and the run then ends because nothing is outstanding.
TEST(ReactorFlood, TimeoutsAreHandledWhileDatagramsKeepArriving) {
    NetSDK::SDatagramSocket silent;
    ASSERT_EQ(NetSDK::SNetRes::SUCCESS, silent.bind(Endpoint("127.0.0.1", 0), false));
    NetSDK::SEndpoint silentAt(0, SNet::IPv4);
    ASSERT_EQ(NetSDK::SNetRes::SUCCESS, silent.getLocalEndpoint(silentAt));
    SSNMPReactor reactor;
    std::vector<std::unique_ptr<SSNMPSession>> idle(254);
    for (auto& session : idle) {
        session.reset(new SSNMPSession);
        ASSERT_EQ(SSNMPRes::SUCCESS, session->open(V1(), silentAt, SIPAddress(SNet::IPv4), false));
        reactor.addSession(*session);
    }
    SSNMPSession flooded, quiet;
    ASSERT_EQ(SSNMPRes::SUCCESS, flooded.open(V1(), silentAt, SIPAddress(SNet::IPv4), false));
    ASSERT_EQ(SSNMPRes::SUCCESS, quiet.open(V1(100, 1), silentAt, SIPAddress(SNet::IPv4), false));
    const NetSDK::SEndpoint target = flooded.getLocalEndpoint();
    std::atomic<bool> stop{false};
    std::vector<std::thread> flood;
    for (int i = 0; i < 3; ++i) {
        flood.emplace_back([&] {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            const uint8_t junk[48] = {0x30, 0x2e};
            while (!stop) sendto(fd, junk, sizeof junk, MSG_NOSIGNAL, target.raw(), target.rawLength());
            close(fd);
        });
    }
    Recorder recorder;
    recorder.onAnswer = [&](const Answer&) { stop = true; };  // the flood lasts until the report
    ASSERT_EQ(SSNMPRes::SUCCESS, quiet.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
    reactor.addSession(flooded);
    reactor.addSession(quiet);
    const bool timedOut = reactor.run(kLongSlice);
    stop = true;
    for (std::thread& thread : flood) thread.join();
    for (auto& session : idle) reactor.removeSession(*session);
    EXPECT_FALSE(timedOut);
    ASSERT_EQ(1u, recorder.answers.size());
    EXPECT_EQ(SSNMPRes::TIMEOUT, recorder.answers[0].result);
}

// Answers that came in before their requests fell due are all taken, however many wait: the
// pass that handles the expiry reads every one of them before it times the requests out (the
// reactor ran late here, the answers did not).
TEST(ReactorReads, AnswersWaitingWhenTheirRequestsFallDueAreAllRead) {
    const int agent = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(agent, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ASSERT_EQ(0, bind(agent, reinterpret_cast<sockaddr*>(&at), sizeof at));
    ASSERT_EQ(0, getsockname(agent, reinterpret_cast<sockaddr*>(&at), &length));
    const timeval patience = {10, 0};  // only ends a hang
    setsockopt(agent, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);

    SSNMPSession session;
    ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(10, 0), Endpoint("127.0.0.1", ntohs(at.sin_port)),
                                              SIPAddress(SNet::IPv4), false));
    Recorder recorder;
    const size_t kRequests = 8;
    for (size_t i = 0; i < kRequests; ++i)
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
    // Each request answered at once: the answers wait in the session's socket.
    for (size_t i = 0; i < kRequests; ++i) {
        std::vector<uint8_t> request(65536), answer;
        sockaddr_in from = {};
        socklen_t fromLength = sizeof from;
        const ssize_t got =
            recvfrom(agent, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLength);
        ASSERT_GT(got, 0);
        request.resize(static_cast<size_t>(got));
        ASSERT_TRUE(DiscoveryTest::SilentDecoys::Answer(request, answer));
        ASSERT_EQ(static_cast<ssize_t>(answer.size()),
                  sendto(agent, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength));
    }
    close(agent);
    // The requests are due 10 ms after they went out; the reactor first looks 30 times later
    // (a sleep lasts at least that long, so a loaded machine only makes them later still).
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    SSNMPReactor reactor;
    reactor.addSession(session);
    EXPECT_FALSE(reactor.run(kLongSlice));
    reactor.removeSession(session);
    ASSERT_EQ(kRequests, recorder.answers.size());
    for (const Answer& answer : recorder.answers) EXPECT_EQ(SSNMPRes::SUCCESS, answer.result);
}

TEST(ReactorBasics, HoldsAtMost1024Sessions) {
    std::vector<std::unique_ptr<SSNMPSession>> sessions;
    SSNMPReactor reactor;
    for (int i = 0; i < 1025; ++i) {
        sessions.emplace_back(new SSNMPSession);
        ASSERT_EQ(SSNMPRes::SUCCESS, sessions.back()->open(V1(), Endpoint("127.0.0.1"), SIPAddress(SNet::IPv4), false));
        reactor.addSession(*sessions.back());
    }
    EXPECT_EQ(1024u, reactor.getNumSessions());
    EXPECT_EQ(1024u, SSNMPReactor::GetMaxNumSessions());
    EXPECT_FALSE(reactor.removeSession(*sessions.back()));
    for (auto& session : sessions) reactor.removeSession(*session);
}

// Three tries of 166 ms: the second goes out inside the first 250 ms slice, the time-out is
// reported in a later slice, which then ends at once.
TEST_F(ReactorTest, RetransmitsOnTimeAndReportsTheTimeoutLater) {
    lab->RunClient([&] {
        NetSDK::SDatagramSocket silent;
        ASSERT_EQ(NetSDK::SNetRes::SUCCESS, silent.bind(Endpoint("10.213.60.9", 161), false));
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(166, 2), Endpoint("10.213.60.9"), SIPAddress(SNet::IPv4), false));
        Recorder recorder;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        SElapser watch;
        EXPECT_TRUE(reactor.run(250));
        EXPECT_GE(watch.elapsed(), 245u);
        EXPECT_TRUE(recorder.answers.empty());
        uint8_t packet[512];
        uint32_t size = 0;
        int tries = 0;
        while (silent.receive(packet, sizeof packet, 0, size) == NetSDK::SNetRes::SUCCESS) ++tries;
        EXPECT_EQ(2, tries);

        // Later slices: the one in which the last try runs out delivers the time-out; then the
        // reactor finds nothing outstanding and returns false.
        bool more = true;
        for (int calls = 0; more && calls < 8; ++calls) more = reactor.run(250);
        EXPECT_FALSE(more);
        ASSERT_EQ(1u, recorder.answers.size());
        EXPECT_EQ(SSNMPRes::TIMEOUT, recorder.answers[0].result);
        EXPECT_GE(recorder.answers[0].elapsed, 480u);
        while (silent.receive(packet, sizeof packet, 0, size) == NetSDK::SNetRes::SUCCESS) ++tries;
        EXPECT_EQ(3, tries);
        reactor.removeSession(session);
    });
}

TEST_F(ReactorTest, EndsTheSliceOnceTheLastAnswerIsIn) {
    lab->RunClient([&] {
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        Recorder recorder;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        SElapser watch;
        EXPECT_FALSE(reactor.run(kLongSlice));
        EXPECT_LT(watch.elapsed(), kLongSlice / 2);
        ASSERT_EQ(1u, recorder.answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, recorder.answers[0].result);

        // A slice of 0 polls once: true while something is outstanding, false when nothing is.
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
        EXPECT_TRUE(reactor.run(0));
        RunUntil(reactor, [&] { return recorder.answers.size() == 2; });
        EXPECT_FALSE(reactor.run(0));
        reactor.removeSession(session);
    });
}

TEST_F(ReactorTest, ASessionRegisteredByACallbackTakesPart) {
    lab->RunClient([&] {
        SSNMPReactor reactor;
        SSNMPSession first, second;
        Recorder secondAnswers;
        Recorder firstAnswers;
        firstAnswers.onAnswer = [&](const Answer&) {
            ASSERT_EQ(SSNMPRes::SUCCESS, second.open(V1(), Endpoint("10.213.60.4"), SIPAddress(SNet::IPv4), false));
            ASSERT_EQ(SSNMPRes::SUCCESS,
                      second.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), secondAnswers));
            reactor.addSession(second);
        };
        ASSERT_EQ(SSNMPRes::SUCCESS, first.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        ASSERT_EQ(SSNMPRes::SUCCESS, first.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), firstAnswers));
        reactor.addSession(first);
        EXPECT_FALSE(reactor.run(3000));  // one call: both answers
        ASSERT_EQ(1u, secondAnswers.answers.size());
        ASSERT_EQ(1u, secondAnswers.answers[0].bindings.size());
        EXPECT_EQ("plain-host", std::string(secondAnswers.answers[0].bindings[0].second.toString().c_str()));
        reactor.removeSession(first);
        reactor.removeSession(second);
    });
}

int FailingPoll(pollfd*, nfds_t, int) {
    errno = ENOMEM;
    return -1;
}

TEST_F(ReactorTest, AFailingWaitSleepsOutTheSlice) {
    lab->RunClient([&] {
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        Recorder recorder;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), recorder));
        SSNMPReactor reactor;
        reactor.addSession(session);
        const Inner::SPollCall before = Inner::SetReactorPoll(&FailingPoll);
        SElapser watch;
        {
            vftest::TraceLogFile log;
            EXPECT_TRUE(reactor.run(250));
            EXPECT_NE(std::string::npos,
                      log.text().find("[ERROR] Inner::SSNMPReactorImpl::run: poll error: " + std::to_string(ENOMEM)))
                << log.text();
        }
        EXPECT_GE(watch.elapsed(), 245u);
        Inner::SetReactorPoll(before);
        RunUntil(reactor, [&] { return !recorder.answers.empty(); });
        ASSERT_EQ(1u, recorder.answers.size());
        reactor.removeSession(session);
    });
}

// A front end may own more than 1023 descriptors before it loads the backend.
TEST_F(ReactorTest, SessionsOnDescriptorsAbove1023) {
    lab->RunClient([&] {
        std::vector<int> fillers;
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            if (fd >= 1500) {
                close(fd);
                break;
            }
            fillers.push_back(fd);
        }
        for (size_t i = 0; i < fillers.size(); ++i) {
            if (fillers[i] == 1499) {
                close(fillers[i]);
                fillers.erase(fillers.begin() + static_cast<long>(i));
                break;
            }
        }
        SSNMPSession low, high;
        ASSERT_EQ(SSNMPRes::SUCCESS, high.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        for (int fd : fillers) close(fd);
        ASSERT_EQ(SSNMPRes::SUCCESS, low.open(V1(), Endpoint("10.213.60.4"), SIPAddress(SNet::IPv4), false));
        Recorder highAnswers, lowAnswers;
        ASSERT_EQ(SSNMPRes::SUCCESS, high.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), highAnswers));
        ASSERT_EQ(SSNMPRes::SUCCESS, low.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), lowAnswers));
        SSNMPReactor reactor;
        reactor.addSession(high);
        reactor.addSession(low);
        RunUntil(reactor, [&] { return !highAnswers.answers.empty() && !lowAnswers.answers.empty(); });
        ASSERT_EQ(1u, highAnswers.answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, highAnswers.answers[0].result);
        ASSERT_EQ(1u, lowAnswers.answers.size());
        EXPECT_EQ(SSNMPRes::SUCCESS, lowAnswers.answers[0].result);
        reactor.removeSession(high);
        reactor.removeSession(low);
    });
}

// A reactor in a thread of its own whose callbacks open sessions and send, while another thread
// builds PDUs and opens sessions of its own: the lock changes hands cleanly.
TEST_F(ReactorTest, AReactorThreadWhoseCallbacksOpenAndSend) {
    lab->RunClient([&] {
        std::atomic<bool> done{false};
        std::vector<std::unique_ptr<SSNMPSession>> opened;
        Recorder answers;
        SSNMPReactor reactor;
        const char* peers[] = {"10.213.60.2", "10.213.60.3", "10.213.60.4"};
        size_t next = 0;
        answers.onAnswer = [&](const Answer& answer) {
            EXPECT_EQ(SSNMPRes::SUCCESS, answer.result);
            if (next >= 6) return;
            opened.emplace_back(new SSNMPSession);
            ASSERT_EQ(SSNMPRes::SUCCESS,
                      opened.back()->open(V1(), Endpoint(peers[next++ % 3]), SIPAddress(SNet::IPv4), false));
            ASSERT_EQ(SSNMPRes::SUCCESS,
                      opened.back()->sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), answers));
            reactor.addSession(*opened.back());
        };
        std::thread worker([&] {
            SSNMPSession first;
            ASSERT_EQ(SSNMPRes::SUCCESS, first.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
            ASSERT_EQ(SSNMPRes::SUCCESS, first.sendAsync(Request(SSNMPPDU::GET, {"1.3.6.1.2.1.1.5.0"}), answers));
            reactor.addSession(first);
            RunUntil(reactor, [&] { return answers.answers.size() >= 7; });
            reactor.removeSession(first);
            for (auto& session : opened) reactor.removeSession(*session);
            opened.clear();
            done = true;
        });
        int built = 0;
        while (!done) {
            SSNMPPDU pdu = Request(SSNMPPDU::GETNEXT, {"1.3.6.1.2.1.1", "1.3.6.1.2.1.2"});
            SSNMPPDU copy(pdu);
            SSNMPSession idle;
            EXPECT_EQ(SSNMPRes::SUCCESS, idle.open(V1(), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
            built += copy.getVarBindList().size() == 2 ? 1 : 0;
        }
        worker.join();
        EXPECT_GT(built, 0);
        EXPECT_EQ(7u, answers.answers.size());
    });
}

}  // namespace
