// Broadcast and range discovery, and the multiplexor, against real snmpd agents on two links.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "MuxScript.h"
#include "PrinterLab.h"
#include "Recorder.h"
#include "support/TraceLogFile.h"
#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/NetSDK/SIPAddressRange.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPDiscovery.h"
#include "vf/SNMPSDK2/SSNMPDiscoveryByIPRange.h"
#include "vf/SNMPSDK2/SSNMPHandlers.h"

using namespace SnmpTest;
using NetSDK::SEndpoint;
using NetSDK::SIPAddress;
using NetSDK::SNet;

namespace {

SIPAddress Address(const std::string& text) {
    SIPAddress address(SNet::IPv4);
    EXPECT_TRUE(SIPAddress::FromString(text.c_str(), address)) << text;
    return address;
}

SSNMPPDU Probe() { return Request(SSNMPPDU::GETNEXT, {"1.3.6.1.2.1.25.3.5.1.1"}); }

// Keeps every host it hears of, as "endpoint|link-local endpoint".
class Hosts : public SSNMPDiscovery::SFunctor, public SSNMPDiscoveryByIPRange::SFunctor {
public:
    explicit Hosts(bool stop = false) : m_stop(stop) {}
    bool operator()(const SSNMPHost& host, const SSNMPPDU& reply) override {
        EXPECT_EQ(SSNMPPDU::RESPONSE, reply.getType());
        const std::string key = host.linkLocalEndpoint.address().isUnspecified()
                                    ? std::string(host.endpoint.toString().c_str())
                                    : std::string(host.endpoint.toString().c_str()) + "|" +
                                          host.linkLocalEndpoint.toString().c_str();
        seen.push_back(key);
        return m_stop;
    }
    std::multiset<std::string> all() const { return std::multiset<std::string>(seen.begin(), seen.end()); }
    std::vector<std::string> seen;

private:
    bool m_stop;
};

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override { SNMP_LAB_OR_SKIP(lab, true); }

    // Opens, sends the probe and runs until the probe's time-out.
    static void Discover(SSNMPDiscovery& discovery, SSNMPDiscovery::From from, Hosts& hosts) {
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V1(2000, 0), from));
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.sendAsync(Probe(), hosts));
        SSNMPReactor reactor;
        discovery.addToReactor(reactor);
        RunUntil(
            reactor, [] { return false; }, 5000);
    }

    std::unique_ptr<VfTestSupport::SnmpLab> lab;
};

const char* const kLink0V4[] = {"10.213.60.2:161", "10.213.60.3:161", "10.213.60.4:161"};

TEST_F(DiscoveryTest, FromAnyOverIPv4FindsTheAgentsOfTheDefaultLinkOnce) {
    lab->RunClient([&] {
        SSNMPDiscovery discovery;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(SSNMPDiscovery::IPv4));
        Hosts hosts;
        Discover(discovery, SSNMPDiscovery::FromAny, hosts);
        EXPECT_EQ(std::multiset<std::string>(std::begin(kLink0V4), std::end(kLink0V4)), hosts.all());
        EXPECT_EQ(SSNMPRes::MISUSE, discovery.setLocalPort(22161));
    });
}

// Every interface of both links, over both families, all on the fixed port where it is free: a
// host answering through several sessions is reported once, and each link is probed through its
// own interface.
TEST_F(DiscoveryTest, FromAllInterfacesOverBothFamiliesAndBothLinks) {
    lab->RunClient([&] {
        SSNMPDiscovery discovery;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalPort(22161));
        Hosts hosts;
        Discover(discovery, SSNMPDiscovery::FromAllInterfaces, hosts);
        // Any-address sessions, 4 IPv4 addresses, 2 IPv6 link-local addresses.
        EXPECT_EQ(8u, discovery.getSessions().size());
        size_t onFixedPort = 0;
        for (const auto& session : discovery.getSessions()) onFixedPort += session->getLocalEndpoint().port() == 22161;
        EXPECT_EQ(2u, onFixedPort);  // one per family
        std::multiset<std::string> expected(std::begin(kLink0V4), std::end(kLink0V4));
        expected.insert("10.213.61.2:161");
        // The link has a global prefix: its hosts get endpoints derived from it.
        expected.insert("[2001:db8:60::2]:161|[fe80::2%vfbr0]:161");
        expected.insert("[2001:db8:60::3]:161|[fe80::3%vfbr0]:161");
        expected.insert("[2001:db8:60::4]:161|[fe80::4%vfbr0]:161");
        expected.insert("[fe80::12%vfbr1]:161|[fe80::12%vfbr1]:161");
        EXPECT_EQ(expected, hosts.all());
    });
}

// A fixed local port is given up for any port only when another socket holds it; an open that
// fails for another reason (here an address the machine does not have) is not tried again.
TEST_F(DiscoveryTest, OnlyAPortInUseIsTriedAgainOnAnyPort) {
    lab->RunClient([&] {
        {
            vftest::TraceLogFile log;
            SSNMPDiscovery discovery;
            ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalPort(22161));
            ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalAddress(Address("10.213.60.77")));
            EXPECT_NE(SSNMPRes::SUCCESS, discovery.open(V1(), SSNMPDiscovery::FromLocalAddress));
            EXPECT_EQ(std::string::npos, log.text().find("chooses one")) << log.text();
        }
        NetSDK::SDatagramSocket holder;
        ASSERT_EQ(NetSDK::SNetRes::SUCCESS, holder.bind(SEndpoint(Address("10.213.60.1"), 22161), false));
        vftest::TraceLogFile log;
        SSNMPDiscovery discovery;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalPort(22161));
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalAddress(Address("10.213.60.1")));
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.open(V1(), SSNMPDiscovery::FromLocalAddress));
        ASSERT_EQ(1u, discovery.getSessions().size());
        EXPECT_NE(22161, discovery.getSessions()[0]->getLocalEndpoint().port());
        EXPECT_NE(std::string::npos, log.text().find("local port 22161 in use on 10.213.60.1, the system chooses one"))
            << log.text();
    });
}

TEST_F(DiscoveryTest, FromLocalAddressProbesThatLinkOnly) {
    const unsigned link1 = lab->LinkIndex(1);
    lab->RunClient([&] {
        for (const std::string& local : {std::string("10.213.61.1"), "fe80::1%" + std::to_string(link1)}) {
            SSNMPDiscovery discovery;
            ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setLocalAddress(Address(local)));
            ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(static_cast<SSNMPDiscovery::Protocol>(3)));
            Hosts hosts;
            Discover(discovery, SSNMPDiscovery::FromLocalAddress, hosts);
            ASSERT_EQ(1u, hosts.seen.size()) << local;
            EXPECT_NE(std::string::npos, hosts.seen[0].find(local[0] == '1' ? "10.213.61.2" : "fe80::12")) << local;
        }
        SSNMPDiscovery bad;
        bad.setProtocol(static_cast<SSNMPDiscovery::Protocol>(3));
        EXPECT_EQ(SSNMPRes::UNKNOWN, bad.open(V1(), SSNMPDiscovery::FromAny));
        EXPECT_FALSE(bad.isOpened());
        Hosts none;
        EXPECT_EQ(SSNMPRes::MISUSE, bad.sendAsync(Probe(), none));
    });
}

// Two searches at the same time, both asking for the fixed port: each finds every printer.
TEST_F(DiscoveryTest, TwoSearchesAtOnce) {
    lab->RunClient([&] {
        SSNMPDiscovery first, second;
        Hosts firstHosts, secondHosts;
        SSNMPReactor reactor;
        for (auto pair : {std::make_pair(&first, &firstHosts), std::make_pair(&second, &secondHosts)}) {
            ASSERT_EQ(SSNMPRes::SUCCESS, pair.first->setProtocol(SSNMPDiscovery::IPv4));
            ASSERT_EQ(SSNMPRes::SUCCESS, pair.first->setLocalPort(22161));
            ASSERT_EQ(SSNMPRes::SUCCESS, pair.first->open(V1(2000, 0), SSNMPDiscovery::FromAllInterfaces));
            ASSERT_EQ(SSNMPRes::SUCCESS, pair.first->sendAsync(Probe(), *pair.second));
            pair.first->addToReactor(reactor);
        }
        RunUntil(
            reactor, [] { return false; }, 5000);
        std::multiset<std::string> expected(std::begin(kLink0V4), std::end(kLink0V4));
        expected.insert("10.213.61.2:161");
        EXPECT_EQ(expected, firstHosts.all());
        EXPECT_EQ(expected, secondHosts.all());
    });
}

TEST_F(DiscoveryTest, AFunctorThatStopsHearsNoMore) {
    lab->RunClient([&] {
        SSNMPDiscovery discovery;
        ASSERT_EQ(SSNMPRes::SUCCESS, discovery.setProtocol(SSNMPDiscovery::IPv4));
        Hosts stopper(true);
        Discover(discovery, SSNMPDiscovery::FromAllInterfaces, stopper);
        EXPECT_EQ(1u, stopper.seen.size());
    });
}

class Cancel : public Common::ISCallback {
public:
    explicit Cancel(int allowed) : m_allowed(allowed) {}
    bool execute(const Parameters&) override { return m_allowed-- > 0; }

private:
    int m_allowed;
};

// A range with agents among silent addresses: at most five in flight, every
// answer handed on, and the sessions of answering hosts retired with their request still open.
TEST_F(DiscoveryTest, RangeDiscoveryAsksEveryAddressFiveAtATime) {
    lab->RunClient([&] {
        SSNMPDiscoveryByIPRange range;
        Hosts hosts;
        const NetSDK::SIPAddressRange addresses(Address("10.213.60.1"), Address("10.213.60.10"));
        ASSERT_EQ(SSNMPRes::SUCCESS, range.open(V1(2000, 0), addresses, Probe(), hosts));
        EXPECT_EQ(SSNMPRes::MISUSE, range.open(V1(), addresses, Probe(), hosts));
        SSNMPReactor reactor;
        Common::SEmptyCallback goOn;
        uint32_t most = 0, polls = 0;
        while (range.hasUnprocessedHosts() && polls < 100) {
            ASSERT_EQ(SSNMPRes::SUCCESS, range.pollNextIPAddresses(reactor, &goOn));
            most = std::max(most, reactor.getNumSessions());
            ++polls;
            reactor.run(100);
        }
        EXPECT_FALSE(range.hasUnprocessedHosts());
        EXPECT_EQ(5u, most);
        EXPECT_EQ(0u, reactor.getNumSessions());
        EXPECT_EQ(std::multiset<std::string>(std::begin(kLink0V4), std::end(kLink0V4)), hosts.all());
    });
}

TEST_F(DiscoveryTest, RangeDiscoveryCancelAndAddressesThatCannotBeAsked) {
    lab->RunClient([&] {
        Hosts hosts;
        SSNMPReactor reactor;
        {
            SSNMPDiscoveryByIPRange range;
            ASSERT_EQ(SSNMPRes::SUCCESS, range.open(V1(500, 0), NetSDK::SIPAddressRange(Address("10.213.60.2"), Address("10.213.60.4")),
                                                    Probe(), hosts));
            Cancel cancel(1);
            ASSERT_EQ(SSNMPRes::SUCCESS, range.pollNextIPAddresses(reactor, &cancel));
            EXPECT_EQ(1u, reactor.getNumSessions());
            ASSERT_EQ(SSNMPRes::SUCCESS, range.pollNextIPAddresses(reactor, &cancel));
            EXPECT_EQ(1u, reactor.getNumSessions());
            EXPECT_TRUE(range.hasUnprocessedHosts());
            range.close();  // its one session still waits for the late agent
        }
        EXPECT_EQ(1u, reactor.getNumSessions());  // close leaves the reactor alone
        SSNMPReactor fresh;
        // Link-local addresses of an interface that does not exist cannot be asked: each costs a
        // place in the window and is not tried again.
        SSNMPDiscoveryByIPRange range;
        const NetSDK::SIPAddressRange nowhere(Address("fe80::5%4242"), Address("fe80::b%4242"));
        ASSERT_EQ(SSNMPRes::SUCCESS, range.open(V1(500, 0), nowhere, Probe(), hosts));
        ASSERT_EQ(SSNMPRes::SUCCESS, range.pollNextIPAddresses(fresh, nullptr));
        EXPECT_EQ(0u, fresh.getNumSessions());
        EXPECT_TRUE(range.hasUnprocessedHosts());
        ASSERT_EQ(SSNMPRes::SUCCESS, range.pollNextIPAddresses(fresh, nullptr));
        EXPECT_FALSE(range.hasUnprocessedHosts());
        EXPECT_TRUE(hosts.seen.empty());

        SSNMPDiscoveryByIPRange invalid;
        EXPECT_EQ(SSNMPRes::ADDRESS_ERROR,
                  invalid.open(V1(), NetSDK::SIPAddressRange(Address("10.213.60.9"), Address("10.213.60.2")), Probe(), hosts));
        EXPECT_FALSE(invalid.isOpened());
        EXPECT_EQ(SSNMPRes::MISUSE, invalid.pollNextIPAddresses(fresh, nullptr));
    });
}

// Sends what the multiplexor hands out over the session until the conversation is over; the
// number of PDUs sent.
int Converse(SSNMPSession& session, SSNMPRequestMultiplexor& mux) {
    std::vector<SSNMPPDU> out;
    mux.startRequests(out);
    SSNMPReactor reactor;
    reactor.addSession(session);
    class Feed : public SSNMPCallback {
    public:
        explicit Feed(SSNMPRequestMultiplexor& m) : mux(m), sent(0) {}
        bool operator()(SSNMPRes::E result, SSNMPSession& session, uint32_t requestId, const SSNMPPDU& pdu) override {
            if (result != SSNMPRes::SUCCESS) {
                mux.cancelRequest(requestId);
                return true;
            }
            std::vector<SSNMPPDU> next;
            mux.processResponse(pdu, next);
            for (const SSNMPPDU& p : next) {
                EXPECT_EQ(SSNMPRes::SUCCESS, session.sendAsync(p, *this));
                ++sent;
            }
            return true;
        }
        SSNMPRequestMultiplexor& mux;
        int sent;
    } feed(mux);
    for (const SSNMPPDU& pdu : out) {
        EXPECT_EQ(SSNMPRes::SUCCESS, session.sendAsync(pdu, feed));
        ++feed.sent;
    }
    RunUntil(reactor, [&] { return mux.isFinished(); });
    reactor.removeSession(session);
    return feed.sent;
}

// An answer larger than the agent sends: it says tooBig, the multiplexor asks in
// halves and the handler still gets every value, in order.
TEST_F(DiscoveryTest, TooBigFromARealAgent) {
    lab->RunClient([&] {
        SSNMPSession session;
        ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(2000, 1), Endpoint("10.213.60.2"), SIPAddress(SNet::IPv4), false));
        SSNMPRequestMultiplexor mux;
        std::vector<SSNMPOid> many(30, g_sys_descr_oid);
        many.back() = g_sys_name_oid;
        SSNMPSimpleGetNextHandler handler(many);
        handler.addRequest(mux);
        EXPECT_EQ(3, Converse(session, mux));
        ASSERT_EQ(30u, handler.getValues().size());
        EXPECT_EQ("printer-a", std::string(handler.getValues().back().toString().c_str()));
    });
}

// The handlers against a real agent: its printer MIB, its names and its interface table (the
// agent's veth has a known MAC address).
TEST_F(DiscoveryTest, HandlersAgainstARealAgent) {
    lab->RunClient([&] {
        for (const char* peer : {"10.213.60.2", "10.213.60.4"}) {
            const bool printer = std::string(peer) == "10.213.60.2";
            SSNMPSession session;
            ASSERT_EQ(SSNMPRes::SUCCESS, session.open(V1(500, 1), Endpoint(peer), SIPAddress(SNet::IPv4), false));
            SSNMPRequestMultiplexor mux;
            SSNMPPrinterCheckHandler check;
            SSNMPSimpleGetNextHandler names(std::vector<SSNMPOid>{g_sys_name_oid, g_sys_location_oid, g_serial_number_oids[1]});
            SSNMPSimpleGetNextHandler deviceId(g_device_id_oids, 3);
            SSNMPMACAddressHandler mac;
            check.addRequest(mux);
            names.addRequest(mux);
            deviceId.addRequest(mux);
            mac.addRequest(mux);
            Converse(session, mux);
            EXPECT_TRUE(mux.isFinished());
            EXPECT_EQ(printer, check.isPrinter()) << peer;
            ASSERT_FALSE(names.getValues().empty()) << peer;
            EXPECT_EQ(printer ? "printer-a" : "plain-host", std::string(ToRefinedString(names.getValues()[0]).c_str()));
            if (printer) {
                ASSERT_EQ(3u, names.getValues().size());
                EXPECT_EQ(kSerial, std::string(ToRefinedString(names.getValues()[2]).c_str()));
                ASSERT_EQ(1u, deviceId.getValues().size());
                EXPECT_EQ(kDeviceId, std::string(ToRefinedString(deviceId.getValues()[0]).c_str()));
            }
            EXPECT_EQ(printer ? "02 00 00 00 60 02" : "02 00 00 00 60 04", std::string(mac.getMACAddress().c_str()));
        }
    });
}

// Hosts with and without link-local endpoints in one set: the order must stay strict and weak,
// and the two views of one IPv6 host (derived global and link-local) must be one host.
TEST(SNMPHostOrder, StrictWeakOverMixedHosts) {
    std::mt19937 random(20240611);
    std::vector<SSNMPHost> hosts;
    for (int i = 0; i < 60; ++i) {
        const unsigned n = static_cast<unsigned>(random() % 6 + 1);
        const SIPAddress v4 = Address("10.213.60." + std::to_string(n));
        const SIPAddress global = Address("2001:db8:60::" + std::to_string(n));
        const SIPAddress linkLocal = Address("fe80::" + std::to_string(n) + "%" + std::to_string(random() % 2 + 1));
        const SEndpoint none(0, SNet::IPv6);
        switch (random() % 4) {
            case 0: hosts.emplace_back(SEndpoint(v4, 161), SEndpoint(0, SNet::IPv4), v4); break;
            case 1: hosts.emplace_back(SEndpoint(global, 161), none, global); break;
            case 2: hosts.emplace_back(SEndpoint(global, 161), SEndpoint(linkLocal, 161), global); break;
            default: hosts.emplace_back(SEndpoint(linkLocal, 161), SEndpoint(linkLocal, 161), linkLocal); break;
        }
    }
    auto equivalent = [](const SSNMPHost& a, const SSNMPHost& b) { return !(a < b) && !(b < a); };
    for (const SSNMPHost& a : hosts) {
        EXPECT_FALSE(a < a);
        for (const SSNMPHost& b : hosts) {
            EXPECT_FALSE(a < b && b < a);
            for (const SSNMPHost& c : hosts) {
                EXPECT_FALSE(a < b && b < c && !(a < c));
                EXPECT_FALSE(equivalent(a, b) && equivalent(b, c) && !equivalent(a, c));
            }
        }
    }
    std::set<SSNMPHost> set(hosts.begin(), hosts.end());
    EXPECT_LE(set.size(), hosts.size());

    // One IPv6 host seen with its derived global address and with its link-local one.
    const SIPAddress linkLocal = Address("fe80::a:b:c:d%2");
    const SSNMPHost derived(SEndpoint(Address("2001:db8::a:b:c:d"), 161), SEndpoint(linkLocal, 161), Address("::"));
    const SSNMPHost plain(SEndpoint(linkLocal, 161), SEndpoint(linkLocal, 161), Address("::"));
    EXPECT_TRUE(equivalent(derived, plain));
    // A reply from fe80::a:b:c:d on an interface whose global address is 2001:db8::1/64.
    std::vector<NetSDK::SNetInterface> interfaces;
    interfaces.emplace_back(Address("fe80::1%2"), Address("ffff:ffff:ffff:ffff::"), 2);
    interfaces.emplace_back(Address("2001:db8::1"), Address("ffff:ffff:ffff:ffff::"), 2);
    const SSNMPHost host = SSNMPHost::FromReply(SEndpoint(linkLocal, 161), Address("::"), interfaces);
    EXPECT_EQ("[2001:db8::a:b:c:d]:161", std::string(host.endpoint.toString().c_str()));
    EXPECT_EQ(linkLocal, host.linkLocalEndpoint.address());
    EXPECT_EQ(0u, host.endpoint.address().scopeId());
}

}  // namespace
