// Sockets over loopback (IPv4 and ::1) against plain system sockets as peers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vf/NetSDK/SDatagramSocket.h"
#include "vf/NetSDK/SSocketSystem.h"
#include "vf/NetSDK/SStreamSocket.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

using Clock = std::chrono::steady_clock;

// Truncates toward zero, so a check such as took >= 300 passes only once at least 300 whole
// milliseconds have gone by on the steady clock.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A plain system socket, closed on scope exit.
struct Fd {
    // -1 means "no descriptor": the destructor skips any negative value, which is why tests set fd
    // to -1 after closing one by hand.
    explicit Fd(int d = -1) : fd(d) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    // The source is left at -1, so only one Fd ever closes a given descriptor.
    Fd(Fd&& o) noexcept : fd(o.fd) { o.fd = -1; }
    Fd& operator=(Fd&& o) noexcept {
        // Swapping hands this object's old descriptor to the source, whose destructor then closes
        // it; connectPair relies on this when it moves the listener into *listenerOut.
        std::swap(fd, o.fd);
        return *this;
    }
    Fd(const Fd&) = delete;
    int fd;
};

// fcntl(F_GETFD) fails only when fd is not an open descriptor; the tests use this to see whether
// close, attach or a destructor released it.
bool IsOpenDescriptor(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

SEndpoint LocalEndpointOf(int fd) {
    // A sockaddr_in6 is large enough for either family's address, so one buffer serves IPv4 and
    // IPv6 sockets alike.
    sockaddr_in6 a = {};
    socklen_t length = sizeof a;
    EXPECT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length));
    // The placeholder is overwritten by FromRaw; if that fails, the EXPECT records it and the
    // placeholder is returned.
    SEndpoint e(0, SNet::IPv4);
    EXPECT_TRUE(SEndpoint::FromRaw(reinterpret_cast<sockaddr*>(&a), length, e));
    return e;
}

// A bound system socket of the given type on the loopback address of the family.
Fd Bound(SNet::Family family, int type, int backlog = -1) {
    // Port 0 lets the kernel pick a free port, which LocalEndpointOf reads back afterwards.
    const SEndpoint e(SIPAddress::Loopback(family), 0);
    Fd s(socket(e.af(), type, 0));
    EXPECT_GE(s.fd, 0);
    EXPECT_EQ(0, bind(s.fd, e.raw(), e.rawLength())) << strerror(errno);
    // A negative backlog leaves the socket bound but not listening, so connects to it are reset; 0
    // still listens, with an accept queue that fills at once.
    if (backlog >= 0) {
        EXPECT_EQ(0, listen(s.fd, backlog));
    }
    return s;
}

class LoopbackTest : public ::testing::TestWithParam<SNet::Family> {
protected:
    void SetUp() override {
        // IPv6 runs are skipped rather than failed when ::1 cannot be bound; the probe socket
        // closes at the end of the block.
        if (GetParam() == SNet::IPv6) {
            Fd probe(socket(AF_INET6, SOCK_STREAM, 0));
            const SEndpoint e(SIPAddress::Loopback(SNet::IPv6), 0);
            if (probe.fd < 0 || bind(probe.fd, e.raw(), e.rawLength()) != 0) {
                GTEST_SKIP() << "no IPv6 loopback address (::1) on this host";
            }
        }
    }
    SNet::Family family() const { return GetParam(); }
    SIPAddress loopback() const { return SIPAddress::Loopback(GetParam()); }

    // A connected pair: our stream socket and the accepted system socket.
    Fd connectPair(SStreamSocket& client, Fd* listenerOut = nullptr, int receiveBuffer = 0) {
        Fd listener(socket(loopback().af(), SOCK_STREAM, 0));
        // Set before listen, so the accepted socket inherits the smaller receive buffer; 0 keeps
        // the system default.
        if (receiveBuffer != 0)
            setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const SEndpoint any(loopback(), 0);
        EXPECT_EQ(0, bind(listener.fd, any.raw(), any.rawLength()));
        EXPECT_EQ(0, listen(listener.fd, 4));
        EXPECT_EQ(SNetRes::SUCCESS, client.connect(LocalEndpointOf(listener.fd), 5000));
        Fd peer(accept(listener.fd, nullptr, nullptr));
        EXPECT_GE(peer.fd, 0);
        // Only when asked is the listener moved out to stay open; otherwise it closes on return,
        // which leaves the accepted peer connected.
        if (listenerOut != nullptr) *listenerOut = std::move(listener);
        return peer;
    }
};

// Each TEST_P runs once per family, and the lambda names the instances IPv4 and IPv6.
INSTANTIATE_TEST_SUITE_P(Families, LoopbackTest, ::testing::Values(SNet::IPv4, SNet::IPv6),
                         [](const ::testing::TestParamInfo<SNet::Family>& i) {
                             return i.param == SNet::IPv4 ? std::string("IPv4") : std::string("IPv6");
                         });

TEST_P(LoopbackTest, ConnectsAndExchangesData) {
    SStreamSocket client;
    Fd listener;
    Fd peer = connectPair(client, &listener);
    ASSERT_TRUE(client.isOpened());

    // The placeholders are overwritten by the getters below.
    SEndpoint remote(0, SNet::IPv4), local(0, SNet::IPv4);
    ASSERT_EQ(SNetRes::SUCCESS, client.getRemoteEndpoint(remote));
    EXPECT_EQ(LocalEndpointOf(listener.fd), remote);
    ASSERT_EQ(SNetRes::SUCCESS, client.getLocalEndpoint(local));
    EXPECT_EQ(loopback(), local.address());

    const char request[] = "PING";
    // The sentinel 99 shows that send really wrote the count.
    uint32_t sent = 99;
    ASSERT_EQ(SNetRes::SUCCESS, client.send(request, 4, 1000, sent));
    EXPECT_EQ(4u, sent);
    char got[8] = {};
    ASSERT_EQ(4, recv(peer.fd, got, sizeof got, 0));
    EXPECT_STREQ("PING", got);

    ASSERT_EQ(4, send(peer.fd, "PONG", 4, 0));
    char answer[16] = {};
    uint32_t received = 99;
    ASSERT_EQ(SNetRes::SUCCESS, client.receive(answer, sizeof answer, 1000, received));
    EXPECT_EQ(4u, received);
    EXPECT_STREQ("PONG", answer);

    // The peer's close reads as success with nothing received.
    ::close(peer.fd);
    // Without this, Fd's destructor would close the same number again, and it may by then belong
    // to another descriptor.
    peer.fd = -1;
    ASSERT_EQ(SNetRes::SUCCESS, client.receive(answer, sizeof answer, 1000, received));
    EXPECT_EQ(0u, received);
}

TEST_P(LoopbackTest, ConnectLeavesABlockingSocket) {
    SStreamSocket client;
    Fd peer = connectPair(client);
    // The descriptor is not reachable from outside; attach/detach hands it over and back.
    const int fd = client.detach();
    ASSERT_GE(fd, 0);
    // Connecting with a time-out must leave O_NONBLOCK cleared afterwards.
    EXPECT_EQ(0, fcntl(fd, F_GETFL) & O_NONBLOCK);
    // Handing the descriptor back lets client's destructor close it.
    client.attach(fd);
    EXPECT_TRUE(client.isOpened());
}

TEST_P(LoopbackTest, ConnectionRefusedLeavesNoSocket) {
    // A bound port that does not listen answers with a reset, and nobody else can take it.
    Fd holder = Bound(family(), SOCK_STREAM);
    SStreamSocket client;
    EXPECT_EQ(SNetRes::NO_CONNECTION, client.connect(LocalEndpointOf(holder.fd), 2000));
    EXPECT_FALSE(client.isOpened());
}

TEST_P(LoopbackTest, ConnectTimesOutWhenTheListenerNeverAccepts) {
    // A full accept queue makes the kernel drop further connection requests.
    Fd listener = Bound(family(), SOCK_STREAM, 0);
    const SEndpoint target = LocalEndpointOf(listener.fd);
    std::vector<SStreamSocket*> connected;
    SNetRes::E res = SNetRes::SUCCESS;
    long long took = 0;
    // Connects that succeed are kept open in connected, so they keep filling the queue; the loop
    // stops at the first result other than SUCCESS, giving up after 16 tries.
    for (int i = 0; i < 16 && res == SNetRes::SUCCESS; ++i) {
        SStreamSocket* s = new SStreamSocket;
        const Clock::time_point start = Clock::now();
        res = s->connect(target, 300);
        took = MillisecondsSince(start);
        if (res == SNetRes::SUCCESS) {
            connected.push_back(s);
        } else {
            // A failed connect must not leave a socket behind.
            EXPECT_FALSE(s->isOpened());
            delete s;
        }
    }
    EXPECT_EQ(SNetRes::TIMEOUT, res);
    // took holds only the last, failing attempt, which must have waited its full 300 ms.
    EXPECT_GE(took, 300);
    for (SStreamSocket* s : connected) delete s;
}

TEST_P(LoopbackTest, SendTimesOutAgainstAPeerThatDoesNotRead) {
    // Small buffers on both sides: a chunk never fits whole, so a send that blocked until it
    // went would never come back.
    SStreamSocket client;
    ASSERT_EQ(SNetRes::SUCCESS, client.open(family()));
    // Set before connecting, so the connection starts with the small send buffer.
    ASSERT_EQ(SNetRes::SUCCESS, client.setSockOpt(SOL_SOCKET, SO_SNDBUF, 4096));
    Fd peer = connectPair(client, nullptr, 4096);

    // Should a send hang, the watchdog resets the connection so that the test fails instead.
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false, rescued = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        // The predicate covers a notify that comes before the wait, as well as spurious wake-ups;
        // finishing normally returns without touching the peer.
        if (done.wait_for(lock, std::chrono::seconds(30), [&] { return finished; })) return;
        rescued = true;
        // Lingering with a zero time makes close send a reset, so a send blocked on this
        // connection fails instead of hanging.
        const linger reset = {1, 0};
        setsockopt(peer.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(peer.fd);
        peer.fd = -1;
    });

    // One MiB is far beyond both 4096-byte buffers, so every send that succeeds is partial; the
    // loop repeats, at most 200 times, until one times out.
    const std::vector<char> chunk(1 << 20, 'x');
    uint32_t sent = 0;
    uint64_t total = 0;
    SNetRes::E res = SNetRes::SUCCESS;
    long long took = 0;
    for (int i = 0; i < 200 && res == SNetRes::SUCCESS; ++i) {
        const Clock::time_point start = Clock::now();
        res = client.send(chunk.data(), static_cast<uint32_t>(chunk.size()), 200, sent);
        took = MillisecondsSince(start);
        // total adds the zero of the send that timed out as well.
        total += sent;
        if (res == SNetRes::SUCCESS) {
            EXPECT_GT(sent, 0u);
            EXPECT_LT(sent, chunk.size());
        }
    }
    {
        // finished is set under the mutex that the watchdog's predicate reads; rescued is read
        // only after join.
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
    }
    done.notify_one();
    watchdog.join();
    EXPECT_FALSE(rescued) << "a send blocked past its time-out";
    EXPECT_EQ(SNetRes::TIMEOUT, res);
    // A send that times out reports nothing sent.
    EXPECT_EQ(0u, sent);
    EXPECT_GE(took, 200);
    EXPECT_GT(total, 0u);
}

TEST_P(LoopbackTest, ReceiveTimesOut) {
    SStreamSocket client;
    Fd peer = connectPair(client);
    // With zero waiting time these only poll: nothing has arrived yet, and the empty send buffer
    // is writable.
    EXPECT_EQ(SNetRes::TIMEOUT, client.canReceive(0));
    EXPECT_EQ(SNetRes::SUCCESS, client.canSend(0));
    char buffer[4];
    // The sentinel 7 shows that a time-out resets the count to 0.
    uint32_t received = 7;
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(SNetRes::TIMEOUT, client.receive(buffer, sizeof buffer, 150, received));
    EXPECT_GE(MillisecondsSince(start), 150);
    EXPECT_EQ(0u, received);
}

void IgnoreSignal(int) {}

TEST_P(LoopbackTest, SignalsDoNotCutAWaitShort) {
    struct sigaction action = {}, old = {};
    action.sa_handler = IgnoreSignal;  // no SA_RESTART: poll() returns EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(0, sigaction(SIGUSR1, &action, &old));
    SStreamSocket client;
    Fd peer = connectPair(client);
    // The signals go to this thread, which blocks in receive below.
    const pthread_t waiter = pthread_self();
    std::atomic<bool> waiting{true};
    std::thread interrupter([&] {
        // SIGUSR1 arrives every 20 ms until receive returns; receive must go on waiting the
        // remaining time, so took still reaches 300.
        while (waiting) {
            pthread_kill(waiter, SIGUSR1);
            usleep(20000);
        }
    });
    char buffer[4];
    uint32_t received = 0;
    const Clock::time_point start = Clock::now();
    const SNetRes::E res = client.receive(buffer, sizeof buffer, 300, received);
    const long long took = MillisecondsSince(start);
    waiting = false;
    interrupter.join();
    // The old handler is restored only after the interrupter has joined, so no SIGUSR1 can arrive
    // after IgnoreSignal is gone.
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(SNetRes::TIMEOUT, res);
    EXPECT_GE(took, 300);
}

TEST_P(LoopbackTest, SendingToAClosedPeerReportsNoConnectionWithoutSignal) {
    // SIGPIPE keeps its default action here: a send that raised it would end the test program.
    struct sigaction current = {};
    sigaction(SIGPIPE, nullptr, &current);
    ASSERT_EQ(SIG_DFL, current.sa_handler);
    SStreamSocket client;
    Fd peer = connectPair(client);
    ::close(peer.fd);
    peer.fd = -1;
    SNetRes::E res = SNetRes::SUCCESS;
    uint32_t sent = 0;
    // The first send after the peer's close can still succeed, because the data is queued and the
    // peer answers with a reset; the loop retries every 10 ms, up to 50 times, until a send fails.
    for (int i = 0; i < 50 && res == SNetRes::SUCCESS; ++i) {
        res = client.send("data", 4, 1000, sent);
        if (res == SNetRes::SUCCESS) usleep(10000);
    }
    EXPECT_EQ(SNetRes::NO_CONNECTION, res);
}

TEST_P(LoopbackTest, DatagramsWithAndWithoutSender) {
    SDatagramSocket receiver, sender;
    ASSERT_EQ(SNetRes::SUCCESS, receiver.bind(SEndpoint(loopback(), 0), false));
    SEndpoint target(0, SNet::IPv4);
    ASSERT_EQ(SNetRes::SUCCESS, receiver.getLocalEndpoint(target));
    EXPECT_NE(0, target.port());

    uint32_t sent = 0;
    EXPECT_EQ(SNetRes::MISUSE, sender.sendTo("x", 1, 100, target, sent));  // does not open a socket
    EXPECT_FALSE(sender.isOpened());
    // Binding the sender gives it a known port, so the from endpoint of the datagram can be
    // compared against it.
    ASSERT_EQ(SNetRes::SUCCESS, sender.bind(SEndpoint(loopback(), 0), false));
    SEndpoint senderEndpoint(0, SNet::IPv4);
    ASSERT_EQ(SNetRes::SUCCESS, sender.getLocalEndpoint(senderEndpoint));

    ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("first", 5, 1000, target, sent));
    EXPECT_EQ(5u, sent);
    char buffer[32] = {};
    uint32_t received = 0;
    SEndpoint from(0, SNet::IPv4);
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receiveFrom(buffer, sizeof buffer, 1000, received, &from));
    EXPECT_EQ(5u, received);
    EXPECT_EQ(senderEndpoint, from);

    ASSERT_EQ(SNetRes::SUCCESS, sender.sendTo("second", 6, 1000, target, sent));
    // A null endpoint is accepted when the sender is not wanted.
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receiveFrom(buffer, sizeof buffer, 1000, received, nullptr));
    EXPECT_EQ(std::string("second"), std::string(buffer, received));

    // With nothing queued, the wait ends after 50 ms.
    EXPECT_EQ(SNetRes::TIMEOUT, receiver.receiveFrom(buffer, sizeof buffer, 50, received, &from));

    // Connected datagram sockets use send and receive.
    ASSERT_EQ(SNetRes::SUCCESS, sender.connect(target));
    ASSERT_EQ(SNetRes::SUCCESS, sender.send("third", 5, 1000, sent));
    ASSERT_EQ(SNetRes::SUCCESS, receiver.receive(buffer, sizeof buffer, 1000, received));
    EXPECT_EQ(std::string("third"), std::string(buffer, received));
}

TEST_P(LoopbackTest, BindFailuresKeepOnlyASocketThatWasThereBefore) {
    // holder is bound without reuse options, so any later bind to its endpoint fails.
    Fd holder = Bound(family(), SOCK_DGRAM);
    const SEndpoint taken = LocalEndpointOf(holder.fd);

    SDatagramSocket fresh;
    // A bind on an unopened socket creates its own socket, and on failure it leaves none open.
    EXPECT_EQ(SNetRes::ADDRESS_ERROR, fresh.bind(taken, false));
    EXPECT_FALSE(fresh.isOpened());

    SDatagramSocket opened;
    ASSERT_EQ(SNetRes::SUCCESS, opened.open(family()));
    // A socket that was open before the bind stays open after the bind fails.
    EXPECT_EQ(SNetRes::ADDRESS_ERROR, opened.bind(taken, false));
    EXPECT_TRUE(opened.isOpened());

    // With reuse on both sides two sockets share the port.
    Fd shared(socket(taken.af(), SOCK_DGRAM, 0));
    const int one = 1;
    setsockopt(shared.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    setsockopt(shared.fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    // Both temporaries are the loopback address with port 0, so the kernel picks the port that
    // reusing then joins.
    ASSERT_EQ(0, bind(shared.fd, SEndpoint(loopback(), 0).raw(), SEndpoint(loopback(), 0).rawLength()));
    SDatagramSocket reusing;
    EXPECT_EQ(SNetRes::SUCCESS, reusing.bind(LocalEndpointOf(shared.fd), true));
    bool on = false;
    ASSERT_EQ(SNetRes::SUCCESS, reusing.getReusePort(on));
    EXPECT_TRUE(on);
    ASSERT_EQ(SNetRes::SUCCESS, reusing.getReuseAddress(on));
    EXPECT_TRUE(on);
}

TEST_P(LoopbackTest, WorksWithADescriptorAbove1023) {
    rlimit limit = {};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const int high = 1500;
    // dup2 to 1500 needs a soft descriptor limit above 1500: it is raised to 1501 when the hard
    // limit allows, otherwise the test is skipped.
    if (limit.rlim_cur <= static_cast<rlim_t>(high)) {
        if (limit.rlim_max <= static_cast<rlim_t>(high))
            GTEST_SKIP() << "descriptor limit below " << high + 1;
        limit.rlim_cur = high + 1;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    Fd listener = Bound(family(), SOCK_STREAM, 4);
    const int plain = socket(loopback().af(), SOCK_STREAM, 0);
    ASSERT_GE(plain, 0);
    // The socket now sits at exactly 1500; after plain is closed, the high copy is the only one,
    // and client owns it after attach.
    ASSERT_EQ(high, dup2(plain, high));
    ::close(plain);

    SStreamSocket client;
    client.attach(high);
    ASSERT_EQ(SNetRes::SUCCESS, client.connect(LocalEndpointOf(listener.fd), 2000));
    Fd peer(accept(listener.fd, nullptr, nullptr));
    ASSERT_GE(peer.fd, 0);
    char buffer[8];
    uint32_t count = 0;
    // Waiting on the high descriptor must time out cleanly when nothing has arrived.
    EXPECT_EQ(SNetRes::TIMEOUT, client.receive(buffer, sizeof buffer, 20, count));
    ASSERT_EQ(SNetRes::SUCCESS, client.send("abc", 3, 1000, count));
    ASSERT_EQ(3, recv(peer.fd, buffer, sizeof buffer, 0));
    ASSERT_EQ(2, send(peer.fd, "ok", 2, 0));
    ASSERT_EQ(SNetRes::SUCCESS, client.receive(buffer, sizeof buffer, 1000, count));
    EXPECT_EQ(2u, count);
    client.close();
    // close must release the attached descriptor as well.
    EXPECT_FALSE(IsOpenDescriptor(high));
}

TEST(SSocketTest, OwnsItsDescriptor) {
    SDatagramSocket s;
    // Detaching a socket that holds nothing returns -1.
    EXPECT_EQ(-1, s.detach());
    uint32_t count = 0;
    char buffer[4];
    // Calls on an unopened socket report MISUSE and create no socket.
    EXPECT_EQ(SNetRes::MISUSE, s.canSend(0));
    EXPECT_EQ(SNetRes::MISUSE, s.receive(buffer, 4, 0, count));
    bool on = false;
    EXPECT_EQ(SNetRes::MISUSE, s.getBroadcast(on));
    SEndpoint e(0, SNet::IPv4);
    EXPECT_EQ(SNetRes::MISUSE, s.getLocalEndpoint(e));

    ASSERT_EQ(SNetRes::SUCCESS, s.open(SNet::IPv4));
    // A second open is refused, and the first socket stays open.
    EXPECT_EQ(SNetRes::MISUSE, s.open(SNet::IPv4));
    EXPECT_TRUE(s.isOpened());
    ASSERT_EQ(SNetRes::SUCCESS, s.setBroadcast(true));
    ASSERT_EQ(SNetRes::SUCCESS, s.getBroadcast(on));
    EXPECT_TRUE(on);
    int error = -1;
    ASSERT_EQ(SNetRes::SUCCESS, s.getSockError(error));
    EXPECT_EQ(0, error);

    // After detach, the caller owns first and s no longer closes it.
    const int first = s.detach();
    ASSERT_GE(first, 0);
    EXPECT_FALSE(s.isOpened());
    const int second = socket(AF_INET, SOCK_DGRAM, 0);
    s.attach(first);
    s.attach(second);  // closes the first
    EXPECT_FALSE(IsOpenDescriptor(first));
    EXPECT_TRUE(IsOpenDescriptor(second));
    {
        SDatagramSocket owner;
        // owner's destructor closes what it took from s, at the end of the block.
        owner.attach(s.detach());
    }
    EXPECT_FALSE(IsOpenDescriptor(second));

    SStreamSocket stream;
    // A stream socket with the UDP protocol is refused, and nothing is left open.
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, stream.createSocket(SNet::IPv4, SOCK_STREAM, IPPROTO_UDP));
    EXPECT_FALSE(stream.isOpened());
    ASSERT_EQ(SNetRes::SUCCESS, stream.open(SNet::IPv4));
    // An unknown option name is refused without closing the socket.
    EXPECT_EQ(SNetRes::NOT_SUPPORTED, stream.setSockOpt(SOL_SOCKET, 12345, 1));
    EXPECT_TRUE(stream.isOpened());
}

TEST(SSocketTest, TranslatesSystemErrors) {
    // Numbers between and around the listed ones are no part of any group.
    const std::pair<int, SNetRes::E> table[] = {
        {0, SNetRes::SUCCESS},         {-1, SNetRes::UNKNOWN},        {1, SNetRes::UNKNOWN},
        {11, SNetRes::UNKNOWN},        {14, SNetRes::MISUSE},         {22, SNetRes::MISUSE},
        {32, SNetRes::NO_CONNECTION},  {89, SNetRes::UNKNOWN},        {90, SNetRes::MISUSE},
        {91, SNetRes::UNKNOWN},        {92, SNetRes::NOT_SUPPORTED},  {93, SNetRes::NOT_SUPPORTED},
        {94, SNetRes::NOT_SUPPORTED},  {95, SNetRes::NOT_SUPPORTED},  {96, SNetRes::UNKNOWN},
        {97, SNetRes::NOT_SUPPORTED},  {98, SNetRes::ADDRESS_ERROR},  {99, SNetRes::ADDRESS_ERROR},
        {100, SNetRes::UNKNOWN},       {101, SNetRes::NO_CONNECTION}, {102, SNetRes::NO_CONNECTION},
        {103, SNetRes::NO_CONNECTION}, {104, SNetRes::NO_CONNECTION}, {105, SNetRes::UNKNOWN},
        {106, SNetRes::MISUSE},        {107, SNetRes::NO_CONNECTION}, {108, SNetRes::NO_CONNECTION},
        {109, SNetRes::UNKNOWN},       {110, SNetRes::TIMEOUT},       {111, SNetRes::NO_CONNECTION},
        {112, SNetRes::NO_CONNECTION}, {113, SNetRes::NO_CONNECTION}, {114, SNetRes::UNKNOWN},
        {115, SNetRes::UNKNOWN},       {1000, SNetRes::UNKNOWN}};
    // Streaming t.first names the input whose translation differs.
    for (const auto& t : table) EXPECT_EQ(t.second, SSocket::TranslateError(t.first)) << t.first;
}

// Starts from the default SIGPIPE action; ends by putting it back, so
// SendingToAClosedPeerReportsNoConnectionWithoutSignal still finds SIG_DFL if it runs later.
TEST(SSocketSystemTest, StartIgnoresSigpipeForGood) {
    struct sigaction current = {};
    sigaction(SIGPIPE, nullptr, &current);
    ASSERT_EQ(SIG_DFL, current.sa_handler);
    ASSERT_TRUE(SCountedInitializer<SSocketSystem>::Initialize());
    ASSERT_TRUE(SCountedInitializer<SSocketSystem>::Initialize());
    // Two initializations are counted, not collapsed into one.
    EXPECT_EQ(2u, *SSocketSystem::DoGetCounter());
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(SIG_IGN, current.sa_handler);
    SCountedInitializer<SSocketSystem>::Deinitialize();
    SCountedInitializer<SSocketSystem>::Deinitialize();
    EXPECT_EQ(0u, *SSocketSystem::DoGetCounter());
    // The counter is back to 0, yet SIGPIPE is still ignored: deinitializing does not restore the
    // old action.
    sigaction(SIGPIPE, nullptr, &current);
    EXPECT_EQ(SIG_IGN, current.sa_handler);
    signal(SIGPIPE, SIG_DFL);
}

}  // namespace
