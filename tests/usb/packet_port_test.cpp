// The packet-buffered port over a scripted inner port: whole packets straight through, small reads
// served from one packet, short and empty packets, failures, and the byte stream as a whole.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/ScriptedDevicePort.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/SPacketBasedDevicePort.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using vftest::PortCall;
using vftest::PortOutcome;
using vftest::PortScript;
using vftest::ScriptedDeviceInfo;
using vftest::ScriptedDevicePort;

namespace {

using PortRes = SDevicePortRes;
using vftest::Bytes;
using vftest::Pattern;

// A scripted outcome for one inner read with only the result and count set. The bytes themselves
// come from the script's input stream.
PortOutcome Out(PortRes::E result, int64_t count = -1) {
    PortOutcome o;
    o.result = result;
    o.count = count;
    return o;
}

// The packet port is abstract over how it ends; the tests own it outright.
class PacketPort : public SPacketBasedDevicePort {
public:
    // Ending the port only closes it. Nothing is freed, since the tests hold the port as a plain
    // member or local.
    bool releasePort() override { return close(); }
};

class PacketPortTest : public ::testing::Test {
protected:
    // inner is built from info, which is declared first so it exists by then. The inner port is
    // opened and wired in with 1024-byte packets before any read.
    PacketPortTest() : inner(info) {
        inner.open();
        port.setDevicePort(&inner);
        port.setReadPacketSize(1024);
        script().input = Pattern(16384);
        // Calls made during setup are cleared, so each test counts only its own.
        script().calls.clear();
    }
    PortScript& script() { return *info.script; }

    ScriptedDeviceInfo info;
    ScriptedDevicePort inner;
    PacketPort port;
};

// One read as the caller makes it and what it must answer.
struct Step {
    unsigned int size;
    PortRes::E result;
    unsigned int count;
    unsigned int from;  // offset in the device's stream of the first byte handed out
};

struct PacketCase {
    std::string name;
    std::vector<PortOutcome> packets;  // the inner port's answers, in order
    std::vector<Step> steps;
    std::vector<unsigned int> innerSizes;  // what the inner port was asked, in order
};

void PrintTo(const PacketCase& c, std::ostream* os) {
    *os << c.name;
}

class PacketCases : public PacketPortTest, public ::testing::WithParamInterface<PacketCase> {};

TEST_P(PacketCases, HandsOutTheStreamInOrder) {
    const PacketCase& c = GetParam();
    for (const PortOutcome& o : c.packets) script().reads.push_back(o);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& s = c.steps[i];
        // Sixteen guard bytes of 0xEE past the requested size catch a read that writes beyond it.
        Bytes buffer(s.size + 16, 0xEE);
        // 12345 is a count no step expects, so a read that leaves the count unset fails.
        unsigned int got = 12345;
        EXPECT_EQ(port.read(buffer.data(), s.size, got, 700), s.result) << "read " << i;
        ASSERT_EQ(got, s.count) << "read " << i;
        // The expected bytes are the inner stream starting at offset from, which shows the port
        // hands them out in stream order with nothing skipped.
        const Bytes expected(script().input.begin() + s.from, script().input.begin() + s.from + s.count);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + got), expected) << "read " << i;
        EXPECT_EQ(buffer[s.size], 0xEE) << "read " << i << " wrote past its size";
    }
    EXPECT_EQ(script().sizes(PortCall::Read), c.innerSizes);
    // The caller's 700 ms time-out reaches every inner read unchanged.
    for (unsigned int t : script().timeouts(PortCall::Read)) EXPECT_EQ(t, 700u);
}

// Traces: a 3000-byte read asks the inner port for 2048, the whole packets that fit. A 100-byte
// read asks for 1024, and the next read's 924 comes from the same packet with no new request. A
// time-out that brought 300 bytes is reported as SUCCESS with 100, keeping 200. A CORRUPTED
// packet's 300 bytes are dropped, so the next read starts at 300. An inner count of 1025 for 1024
// asked is UNKNOWN. A 1500-byte read asks for one packet.
INSTANTIATE_TEST_SUITE_P(
    PacketPort, PacketCases,
    ::testing::Values(
        // 2048 bytes straight through, the other 952 from the next packet, whose last 72 wait.
        PacketCase{"LargeReadTakesWholePackets",
                   {},
                   {{3000, PortRes::SUCCESS, 2048, 0},
                    {952, PortRes::SUCCESS, 952, 2048},
                    {100, PortRes::SUCCESS, 72, 3000}},
                   {2048, 1024}},
        PacketCase{"SmallReadsShareOnePacket",
                   {},
                   {{100, PortRes::SUCCESS, 100, 0},
                    {2000, PortRes::SUCCESS, 924, 100},
                    {2000, PortRes::SUCCESS, 1024, 1024}},
                   {1024, 1024}},
        PacketCase{"ShortPacketOverSeveralReads",
                   {Out(PortRes::SUCCESS, 10)},
                   {{4, PortRes::SUCCESS, 4, 0},
                    {4, PortRes::SUCCESS, 4, 4},
                    {100, PortRes::SUCCESS, 2, 8},
                    {100, PortRes::SUCCESS, 100, 10}},
                   {1024, 1024}},
        PacketCase{"EmptyPacketIsSuccessWithNothing",
                   {Out(PortRes::SUCCESS, 0)},
                   {{100, PortRes::SUCCESS, 0, 0}, {100, PortRes::SUCCESS, 100, 0}},
                   {1024, 1024}},
        // Bytes that came before a time-out are the stream's next bytes, not lost.
        PacketCase{"TimeoutAfterPartialPacketKeepsItsBytes",
                   {Out(PortRes::TIMEOUT, 300)},
                   {{100, PortRes::SUCCESS, 100, 0},
                    {1000, PortRes::SUCCESS, 200, 100},
                    {1000, PortRes::SUCCESS, 1000, 300}},
                   {1024, 1024}},
        PacketCase{"TimeoutWithNothingIsTimeout",
                   {Out(PortRes::TIMEOUT, 0)},
                   {{100, PortRes::TIMEOUT, 0, 0}, {100, PortRes::SUCCESS, 100, 0}},
                   {1024, 1024}},
        // A broken transfer is reported; what it brought is not trusted.
        PacketCase{"FailureDropsThePacket",
                   {Out(PortRes::CORRUPTED, 300)},
                   {{100, PortRes::CORRUPTED, 0, 0}, {100, PortRes::SUCCESS, 100, 300}},
                   {1024, 1024}},
        PacketCase{"FailureOfLargeReadPassesThrough",
                   {Out(PortRes::IO_ERROR, 0)},
                   {{1500, PortRes::IO_ERROR, 0, 0}},
                   {1024}},
        PacketCase{"InnerClaimingMoreThanAPacket",
                   {Out(PortRes::SUCCESS, 1025)},
                   {{100, PortRes::UNKNOWN, 0, 0}, {100, PortRes::SUCCESS, 100, 1024}},
                   {1024, 1024}},
        PacketCase{"ZeroSizeGoesToInnerPort", {}, {{0, PortRes::SUCCESS, 0, 0}}, {0}}),
    [](const ::testing::TestParamInfo<PacketCase>& i) { return i.param.name; });

TEST_F(PacketPortTest, WithoutInnerPortEverythingIsRefused) {
    PacketPort lone;
    unsigned char b[8];
    // Counts are preset to 7 so each refusal is seen to set them back to 0.
    unsigned int n = 7;
    EXPECT_EQ(lone.read(b, 8, n, 0), PortRes::MISUSE);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(lone.write(b, 8, n, 0), PortRes::MISUSE);
    EXPECT_EQ(n, 0u);
    n = 7;
    EXPECT_EQ(lone.requestOnEndpointZero(0xC1, 0x99, 0, 0, b, 8, n, 0), PortRes::MISUSE);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(lone.open(), PortRes::MISUSE);
    EXPECT_FALSE(lone.isOpened());
    EXPECT_FALSE(lone.close());
    EXPECT_FALSE(lone.resetReadBuffer());
    VFString text;
    SStaticBuffer<unsigned char, 4, 0> v4;
    SStaticBuffer<unsigned char, 16, 0> v6;
    // Every form of the local address is refused as well.
    EXPECT_FALSE(lone.getLocalIpAddress(text));
    EXPECT_FALSE(lone.getLocalIpAddress(v4));
    EXPECT_FALSE(lone.getLocalIpAddress(v6));
}

TEST_F(PacketPortTest, PacketSizeZeroPassesReadsThrough) {
    // Packet size zero turns buffering off: the inner port is asked for exactly the caller's 100
    // bytes, and nothing is kept.
    port.setReadPacketSize(0);
    Bytes b(100);
    unsigned int n = 0;
    ASSERT_EQ(port.read(b.data(), 100, n, 50), PortRes::SUCCESS);
    EXPECT_EQ(n, 100u);
    EXPECT_EQ(script().sizes(PortCall::Read), std::vector<unsigned int>{100});
    EXPECT_EQ(port.bufferedBytes(), 0u);
}

TEST_F(PacketPortTest, OtherOperationsReachTheInnerPort) {
    script().hasLocalAddress = true;
    script().localText = "10.0.0.9";
    VFString text;
    EXPECT_TRUE(port.getLocalIpAddress(text));
    EXPECT_EQ(text, VFString("10.0.0.9"));

    const Bytes out = Pattern(3000, 5);
    unsigned int n = 0;
    EXPECT_EQ(port.write(out.data(), 3000, n, 40), PortRes::SUCCESS);
    EXPECT_EQ(n, 3000u);
    EXPECT_EQ(script().written, out);  // writes are not cut into packets

    PortOutcome answer;
    // Eight bytes the inner port returns to the endpoint-zero request. Value, index and time-out
    // must reach it unchanged.
    answer.data = {'N', 'O', 'T', 'S', 'P', 'P', 'R', 'T'};
    script().ep0.push_back(answer);
    unsigned char b[8];
    EXPECT_EQ(port.requestOnEndpointZero(0xC1, 0x99, 2, 3, b, 8, n, 60), PortRes::SUCCESS);
    EXPECT_EQ(n, 8u);
    const PortCall call = script().only(PortCall::Ep0).at(0);
    EXPECT_EQ(call.requestType, 0xC1);
    EXPECT_EQ(call.request, 0x99);
    EXPECT_EQ(call.value, 2);
    EXPECT_EQ(call.index, 3);
    EXPECT_EQ(call.timeoutMs, 60u);
}

// Every way of starting over drops what is left of the packet; only close touches the inner port.
TEST_F(PacketPortTest, StartingOverEmptiesTheBuffer) {
    // Each entry is one way of starting over, applied to a fresh port that holds the rest of a
    // packet.
    const std::vector<std::pair<const char*, std::function<void(PacketPort&)>>> resets = {
        {"setDevicePort", [&](PacketPort& p) { p.setDevicePort(&inner); }},
        {"setReadPacketSize", [&](PacketPort& p) { p.setReadPacketSize(1024); }},
        {"resetReadBuffer", [&](PacketPort& p) { EXPECT_TRUE(p.resetReadBuffer()); }},
        {"close",
         [&](PacketPort& p) {
             EXPECT_TRUE(p.close());
             EXPECT_FALSE(inner.isOpened());
             // close also closes the inner port, so it is opened again for the next read.
             inner.open();
         }},
    };
    for (const auto& reset : resets) {
        SCOPED_TRACE(reset.first);
        PacketPort fresh;
        fresh.setDevicePort(&inner);
        fresh.setReadPacketSize(1024);
        // The inner stream is rewound so each entry reads from offset 0.
        script().inputPos = 0;
        Bytes b(1024);
        unsigned int n = 0;
        ASSERT_EQ(fresh.read(b.data(), 10, n, 0), PortRes::SUCCESS);
        // Reading 10 bytes from a 1024-byte packet leaves 1014 buffered.
        ASSERT_EQ(fresh.bufferedBytes(), 1014u);
        reset.second(fresh);
        EXPECT_EQ(fresh.bufferedBytes(), 0u);
        ASSERT_EQ(fresh.read(b.data(), 10, n, 0), PortRes::SUCCESS);
        EXPECT_EQ(b[0], script().input[1024]);  // the next packet, not the old one's rest
    }
}

TEST_F(PacketPortTest, DestroyingLeavesTheInnerPortOpen) {
    {
        // Destroyed without releasePort, this port must not close the inner port or call it to
        // close.
        PacketPort other;
        other.setDevicePort(&inner);
        other.setReadPacketSize(1024);
    }
    EXPECT_TRUE(inner.isOpened());
    EXPECT_EQ(script().count(PortCall::Close), 0u);
}

// Any sequence of read sizes over any packet lengths and time-outs hands out exactly the inner
// port's byte stream: nothing lost, doubled or reordered; what is not handed out yet is buffered.
TEST_F(PacketPortTest, DeliversExactlyTheInnerStream) {
    // A fixed seed makes the random sequence, and so any failure, repeat.
    std::mt19937 random(20240611);
    const unsigned int packetSizes[] = {1, 2, 7, 64, 1024};
    for (int round = 0; round < 150; ++round) {
        // Packet sizes cycle through five values, 30 rounds each.
        const unsigned int packet = packetSizes[round % 5];
        SCOPED_TRACE("round " + std::to_string(round) + ", packet " + std::to_string(packet));
        ScriptedDeviceInfo device;
        ScriptedDevicePort source(device);
        source.open();
        // Each round has its own device and inner port. Pointing the shared packet port at it and
        // setting the size also drops anything buffered from the round before.
        port.setDevicePort(&source);
        port.setReadPacketSize(packet);

        const unsigned int reads = 200;
        // Room for 200 reads of up to 3 × packet bytes each, plus 16.
        device.script->input =
            Pattern(static_cast<size_t>(reads) * 3 * packet + 16, static_cast<unsigned>(round));
        for (unsigned int i = 0; i < reads; ++i) {
            // Four packets in ten are full, three are short, two are time-outs bringing part of a
            // packet, and one is an I/O error carrying nothing.
            const unsigned int kind = static_cast<unsigned int>(random() % 10);
            const int64_t part = static_cast<int64_t>(random() % (packet + 1));  // never above what is asked
            if (kind < 4)
                device.script->reads.push_back(Out(PortRes::SUCCESS));
            else if (kind < 7)
                device.script->reads.push_back(Out(PortRes::SUCCESS, part));
            else if (kind < 9)
                device.script->reads.push_back(Out(PortRes::TIMEOUT, part));
            else
                device.script->reads.push_back(Out(PortRes::IO_ERROR, 0));
        }

        Bytes delivered;
        for (unsigned int i = 0; i < reads; ++i) {
            // Read sizes run from 1 to 3 × packet, so there are reads both smaller and larger than
            // a packet.
            const unsigned int size = 1 + static_cast<unsigned int>(random() % (3 * packet));
            Bytes buffer(size);
            unsigned int got = 0;
            const PortRes::E result = port.read(buffer.data(), size, got, 10);
            ASSERT_LE(got, size);
            // A count that comes with a time-out is data that arrived.
            if (result == PortRes::SUCCESS || result == PortRes::TIMEOUT)
                delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + got);
            else
                ASSERT_EQ(got, 0u);
        }
        const Bytes& input = device.script->input;
        // The delivered bytes must be exactly the start of the input stream.
        ASSERT_EQ(delivered,
                  Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(delivered.size())));
        // Everything the inner port gave out is either delivered or still buffered. Here the I/O
        // errors carry 0 bytes, so no failure has anything to drop.
        ASSERT_EQ(delivered.size() + port.bufferedBytes(), device.script->inputPos);
        // The shared port lets go of source before source goes out of scope at the end of the
        // round.
        port.setDevicePort(nullptr);
    }
}

// The engine over a packet port: a time-out in the middle of a packet followed by the engine's
// retry gives the caller the device's bytes in order.
class PacketDeviceInfo : public ScriptedDeviceInfo {
public:
    // Ports made by this info own their inner scripted port, so the engine can create and release
    // them the way it does its own ports.
    ISDevicePort* createPort() const override;
    void deletePort(ISDevicePort* port) const override;
};

class OwningPacketPort : public SPacketBasedDevicePort {
public:
    // m_inner is built from info before the body wires it in as the inner port.
    explicit OwningPacketPort(const PacketDeviceInfo& info) : m_info(info), m_inner(info) {
        setDevicePort(&m_inner);
        setReadPacketSize(1024);
    }
    // Clears the base's pointer before m_inner, a member, is destroyed ahead of the base part.
    ~OwningPacketPort() override { setDevicePort(nullptr); }
    bool releasePort() override {
        // The result is saved first and deletePort is called through a local reference, since this
        // object is gone once deletePort returns and none of it may be touched afterwards.
        const bool result = close();
        const PacketDeviceInfo& info = m_info;
        info.deletePort(this);
        return result;
    }

private:
    PacketDeviceInfo m_info;
    ScriptedDevicePort m_inner;
};

ISDevicePort* PacketDeviceInfo::createPort() const {
    return new OwningPacketPort(*this);
}
void PacketDeviceInfo::deletePort(ISDevicePort* port) const {
    delete port;
}

TEST(PacketPortUnderEngine, TimeoutInsidePacketLosesNothing) {
    PacketDeviceInfo info;
    info.errorRetryPause = 0;
    info.script->input = Pattern(4096, 9);
    // The first inner read times out after 300 of the 4096 stream bytes.
    info.script->reads.push_back(Out(PortRes::TIMEOUT, 300));
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    Bytes answer(600);
    unsigned int got = 0;
    // A 600-byte read: the first packet brings 300 bytes before its time-out, and the other 300
    // come from a second 1024-byte inner read, which leaves 724 buffered.
    ASSERT_EQ(device.read(answer.data(), 600, got, true), SDeviceRes::SUCCESS);
    EXPECT_EQ(got, 600u);
    EXPECT_EQ(answer, Bytes(info.script->input.begin(), info.script->input.begin() + 600));
    EXPECT_EQ(info.script->sizes(PortCall::Read), (std::vector<unsigned int>{1024, 1024}));
}

}  // namespace
