// The usblp backend through its seam: a directory tree of the test's making stands for /dev,
// each node opens as one end of a socket pair, and the three driver requests are answered here.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/RefusedCalls.h"
#include "support/TempDirectory.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using Inner::SUSBLPDevice;

namespace {

// Scripted behaviour of one fake node: FakeOpen and FakeIoctl read these fields, and `idRequests`
// counts the device-ID requests served so far, indexing `deviceIdAnswers`.
struct Node {
    int openErrno = 0;  // fail the open with this
    // These defaults match what the open-by-ids tests ask for, so a node added without changes
    // answers `device.open(1, 2, 0x04F9, 0x0100)`.
    uint32_t bus = 1, address = 2, vendorId = 0x04F9, productId = 0x0100;
    // Makes request 5, the bus-and-address query, fail with EIO.
    bool busFails = false;
    // Served by an eventfd instead of a socket pair: it polls writable yet refuses a write that
    // would overflow its counter, as a usblp node does while its printer is out of paper.
    bool refusesWrites = false;
    // Once these run out, each further device-ID request fails with ENODEV; an empty list makes
    // even the first one fail.
    std::vector<std::vector<uint8_t>> deviceIdAnswers;  // one per request
    // `fd` is the end handed to the backend and `peer` is the test's end, used to feed data the
    // backend reads or drain what it writes; -1 means none.
    int fd = -1, peer = -1;
    size_t idRequests = 0;
};

// Everything FakeOpen and FakeIoctl consult, reached through `g_world`, because the seam takes
// plain function pointers that carry no context.
struct World {
    std::string root;
    std::string dev, usb;
    // Keyed by the full path under the temporary root, exactly as the backend passes it to open.
    std::map<std::string, Node> nodes;  // by path
    // Every open attempt, failed or unknown included, so a test can recover the order in which the
    // directory walk listed entries.
    std::vector<std::string> opened;    // paths in order
    // The size decoded from each device-ID request, in the order they arrived.
    std::vector<uint32_t> requestSizes;
    // Starts as the real call table with open and ioctl swapped for the fakes; tests may replace
    // more entries before Install.
    Inner::SUSBLPSystem system;
};

// Set in SetUp and cleared in TearDown; the fakes dereference it unchecked, so they must only run
// while a fixture is alive.
World* g_world = nullptr;

// Linear search over the nodes for the one whose backend end is `fd`; it stays unambiguous only
// because FakeOpen clears stale numbers when the kernel reuses a descriptor.
Node* ByFd(int fd) {
    for (auto& n : g_world->nodes)
        if (n.second.fd == fd) return &n.second;
    return nullptr;
}

// Records the path before anything else, then fails with ENOENT for unknown paths or with the
// node's scripted errno, and only then checks the flags.
int FakeOpen(const char* path, int flags) {
    g_world->opened.push_back(path);
    auto it = g_world->nodes.find(path);
    if (it == g_world->nodes.end()) {
        errno = ENOENT;
        return -1;
    }
    Node& n = it->second;
    if (n.openErrno != 0) {
        errno = n.openErrno;
        return -1;
    }
    // The backend must open read-write, exclusively, non-blocking and close-on-exec; a failure
    // here is reported but the open still proceeds.
    EXPECT_EQ(O_RDWR, flags & O_ACCMODE);
    EXPECT_TRUE(flags & O_EXCL);
    EXPECT_TRUE(flags & O_NONBLOCK);
    EXPECT_TRUE(flags & O_CLOEXEC) << "a program the process starts must not hold the printer";
    // An eventfd starting at 1 always polls writable, yet a write whose value would overflow its
    // counter answers EAGAIN, which is how WriteRefusedDespiteReadinessTimesOut stalls the writer.
    if (n.refusesWrites) {
        const int fd = eventfd(1, EFD_NONBLOCK | EFD_CLOEXEC);
        if (fd == -1) return -1;
        // Same descriptor-reuse cleanup as for socket pairs below.
        for (auto& other : g_world->nodes)
            if (other.second.fd == fd) other.second.fd = -1;
        n.fd = fd;
        return fd;
    }
    // Both ends are non-blocking and close-on-exec; the backend gets `pair[0]`.
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return -1;
    // Reopening a node drops the test's end of the previous pair so it does not leak across opens.
    if (n.peer != -1) close(n.peer);
    // The backend closed earlier nodes: their descriptor numbers come round again.
    for (auto& other : g_world->nodes)
        if (other.second.fd == pair[0]) other.second.fd = -1;
    n.fd = pair[0];
    n.peer = pair[1];
    return pair[0];
}

// Answers by the decoded request number: an unknown descriptor gives EBADF and an unknown number
// gives ENOTTY.
int FakeIoctl(int fd, unsigned long request, void* argument) {
    Node* n = ByFd(fd);
    if (n == nullptr) {
        errno = EBADF;
        return -1;
    }
    // Decoded with the kernel's own macros, whatever this architecture's layout of the fields.
    EXPECT_EQ(static_cast<unsigned long>(_IOC_READ), _IOC_DIR(request)) << "direction read";
    EXPECT_EQ(static_cast<unsigned long>('P'), _IOC_TYPE(request));
    const uint32_t size = static_cast<uint32_t>(_IOC_SIZE(request));
    const unsigned number = static_cast<unsigned>(_IOC_NR(request));
    // Requests 5 and 6 both fill two 32-bit words, 8 bytes: request 5 writes bus then address,
    // request 6 writes vendor then product.
    if (number == 5 || number == 6) {
        EXPECT_EQ(8u, size);
        if (number == 5 && n->busFails) {
            errno = EIO;
            return -1;
        }
        uint32_t* answer = static_cast<uint32_t*>(argument);
        answer[0] = number == 5 ? n->bus : n->vendorId;
        answer[1] = number == 5 ? n->address : n->productId;
        return 0;
    }
    // Device-ID request: records its size and serves the next scripted answer, copying at most
    // that size, so a longer answer is cut short and a shorter one leaves the rest of the caller's
    // buffer as it was.
    if (number == 1) {
        g_world->requestSizes.push_back(size);
        if (n->idRequests >= n->deviceIdAnswers.size()) {
            errno = ENODEV;
            return -1;
        }
        const std::vector<uint8_t>& a = n->deviceIdAnswers[n->idRequests++];
        std::memcpy(argument, a.data(), std::min<size_t>(size, a.size()));
        return 0;
    }
    errno = ENOTTY;
    return -1;
}

// Builds a private dev tree in a temporary directory and routes the backend's open and ioctl to
// the fakes above.
class USBLP : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(temp.made());
        world.root = temp.path();
        world.dev = world.root + "/dev/";
        world.usb = world.root + "/dev/usb/";
        // Only dev/ is made; dev/usb exists only if an Add creates it, which MissingDirectories
        // relies on.
        mkdir(world.dev.c_str(), 0700);
        world.system = Inner::SUSBLPSystem::System();
        world.system.open = &FakeOpen;
        world.system.ioctl = &FakeIoctl;
        g_world = &world;
    }
    void TearDown() override {
        // Restores the previous system calls before the world is torn down and `g_world` is
        // cleared.
        installed.reset();
        for (auto& n : world.nodes)
            if (n.second.peer != -1) close(n.second.peer);
        g_world = nullptr;
    }
    // Must follow the Add calls and any edits to `world.system`. The directory fields point into
    // `world.dev` and `world.usb`, so after either string is reassigned Install has to run again.
    void Install() {
        world.system.devDirectory = world.dev.c_str();
        world.system.usbDirectory = world.usb.c_str();
        // The scoped installation is created only once; later calls only rewrite the directory
        // pointers in `world.system`.
        if (!installed) installed.reset(new SScopedSystemCalls<Inner::SUSBLPSystem>(world.system));
    }
    // A directory entry, and a node behind it unless the name is only an entry.
    Node& Add(const std::string& path, bool withNode = true) {
        // `path` is relative to the root: parent directories are created, then an empty regular
        // file, so the directory walk sees an entry.
        const std::string full = world.root + path;
        const size_t slash = full.rfind('/');
        std::filesystem::create_directories(full.substr(0, slash));
        const int fd = open(full.c_str(), O_CREAT | O_WRONLY, 0600);
        EXPECT_NE(-1, fd);
        close(fd);
        // Entry-only names get this shared static, so callers may set fields harmlessly; being
        // absent from `world.nodes`, such paths open with ENOENT.
        static Node ignored;
        return withNode ? world.nodes[full] : ignored;
    }
    std::string Full(const std::string& path) const { return world.root + path; }
    // Used between table cases so that nodes and their peers from an earlier case cannot answer in
    // a later one.
    void ClearNodes() {
        for (auto& n : world.nodes)
            if (n.second.peer != -1) close(n.second.peer);
        world.nodes.clear();
    }

    vftest::TempDirectory temp{"vf-usblp"};
    World world;
    std::unique_ptr<SScopedSystemCalls<Inner::SUSBLPSystem>> installed;
};

// Collects each path the walk hands over; returning false asks the walk to stop. With stopAt 1,
// after the first path `seen.size()` is 1, 1 < 1 is false, and the walk ends.
struct Recorder : SUSBLPDevice::SFunctor {
    std::vector<std::string> seen;
    size_t stopAt = 0;  // 0: never
    bool operator()(const VFString& path) override {
        seen.push_back(path.c_str());
        return stopAt == 0 || seen.size() < stopAt;
    }
};

// Only `usblp*` in dev and `lp*` in dev/usb count, and dev is walked first. The two dev entries
// are compared as a set because the order inside a directory is not fixed.
TEST_F(USBLP, WalkVisitsUsblpInDevThenLpInDevUsb) {
    Add("/dev/usblp1", false);
    Add("/dev/usblp0", false);
    Add("/dev/lp0", false);     // wrong prefix in /dev
    Add("/dev/xusblp", false);  // prefix must lead
    Add("/dev/usb/lp3", false);
    Add("/dev/usb/usblp9", false);  // wrong prefix in /dev/usb
    Add("/dev/usb/hiddev0", false);
    mkdir(Full("/dev/usblpdir").c_str(), 0700);  // directories are skipped
    Install();
    Recorder r;
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBLPDevice::FindUSBDevices(r));
    ASSERT_EQ(3u, r.seen.size());
    EXPECT_EQ((std::set<std::string>{Full("/dev/usblp0"), Full("/dev/usblp1")}),
              std::set<std::string>(r.seen.begin(), r.seen.begin() + 2));
    EXPECT_EQ(Full("/dev/usb/lp3"), r.seen[2]);

    Recorder stop;
    stop.stopAt = 1;
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBLPDevice::FindUSBDevices(stop));
    EXPECT_EQ(1u, stop.seen.size());
}

TEST_F(USBLP, MissingDirectories) {
    Add("/dev/usblp0", false);
    Install();  // no dev/usb: not an error
    Recorder r;
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBLPDevice::FindUSBDevices(r));
    EXPECT_EQ(1u, r.seen.size());

    // Reassigning `world.dev` invalidates the old `c_str` pointer, hence the second Install.
    world.dev = world.root + "/nothing/";
    Install();
    Recorder none;
    EXPECT_EQ(SUSBRes::NOT_FOUND, SUSBLPDevice::FindUSBDevices(none));
    SUSBLPDevice::SDeviceMap map;
    // A stale entry checks that a failed GetDeviceMap still leaves the map empty.
    map[{1, 1}] = "stale";
    EXPECT_EQ(SUSBRes::NOT_FOUND, SUSBLPDevice::GetDeviceMap(map));
    EXPECT_TRUE(map.empty());
}

TEST_F(USBLP, NoNodesMeansNotFound) {
    Install();
    SUSBLPDevice device;
    EXPECT_EQ(SUSBRes::NOT_FOUND, device.open(1, 2, 0x04F9, 0x0100));
    EXPECT_FALSE(device.isOpened());
}

// lp0 and lp1 share bus 3 with the default address 2, lp3 cannot be opened and lp4 fails the bus
// query, so only {3, 2} and {4, 9} remain.
TEST_F(USBLP, DeviceMapKeepsTheFirstOfDuplicateBusAddresses) {
    Add("/dev/usb/lp0").bus = 3;
    Add("/dev/usb/lp1").bus = 3;
    Node& other = Add("/dev/usb/lp2");
    other.bus = 4;
    other.address = 9;
    Add("/dev/usb/lp3").openErrno = EBUSY;  // held by another process: skipped
    Add("/dev/usb/lp4").busFails = true;
    Install();
    SUSBLPDevice::SDeviceMap map;
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBLPDevice::GetDeviceMap(map));
    ASSERT_EQ(2u, map.size());
    // The kept path is whichever of the two the directory listed first.
    std::string first;
    // The open log follows directory order, so the first of lp0/lp1 found in it is the one the map
    // should keep.
    for (const std::string& p : world.opened)
        if (p == Full("/dev/usb/lp0") || p == Full("/dev/usb/lp1")) {
            first = p;
            break;
        }
    EXPECT_EQ(first, (map[{3, 2}]).c_str());
    EXPECT_EQ(Full("/dev/usb/lp2"), (map[{4, 9}]).c_str());
}

// usblp0 fails to open with the case's errno, lp0 opens but its product 0x0200 does not match, and
// lp1, when present, matches. EACCES outranks NOT_FOUND only when nothing matches, and EBUSY is
// treated as not found.
TEST_F(USBLP, OpenByDeviceResults) {
    struct Case {
        const char* name;
        int deniedErrno;  // the first node fails to open with this
        bool matchExists;
        SUSBRes::E result;
    } cases[] = {
        {"permission denied and nothing else matches", EACCES, false, SUSBRes::ACCESS_ERROR},
        {"busy node is skipped", EBUSY, false, SUSBRes::NOT_FOUND},
        {"permission denied but another node matches", EACCES, true, SUSBRes::SUCCESS},
    };
    for (const Case& c : cases) {
        ClearNodes();
        // The whole tree is rebuilt so that a previous case's lp1 entry cannot linger in the
        // listing.
        std::filesystem::remove_all(world.root + "/dev");
        mkdir(world.dev.c_str(), 0700);
        Add("/dev/usblp0").openErrno = c.deniedErrno;
        Node& wrongIds = Add("/dev/usb/lp0");
        wrongIds.productId = 0x0200;
        if (c.matchExists) Add("/dev/usb/lp1");
        Install();
        SUSBLPDevice device;
        EXPECT_EQ(c.result, device.open(1, 2, 0x04F9, 0x0100)) << c.name;
        EXPECT_EQ(c.result == SUSBRes::SUCCESS, device.isOpened()) << c.name;
        if (c.matchExists) {
            // The matching node was really opened, not merely reported.
            EXPECT_NE(-1, world.nodes[Full("/dev/usb/lp1")].fd) << c.name;
        }
    }
}

// The same device object is reused after each failed open, and each errno maps to its own result.
TEST_F(USBLP, OpenByPathTranslatesErrno) {
    Add("/dev/usb/lp0").openErrno = EACCES;
    Add("/dev/usb/lp1").openErrno = EBUSY;
    Add("/dev/usb/lp2");
    Install();
    SUSBLPDevice device;
    EXPECT_EQ(SUSBRes::ACCESS_ERROR, device.open(VFString(Full("/dev/usb/lp0").c_str())));
    EXPECT_EQ(SUSBRes::BUSY, device.open(VFString(Full("/dev/usb/lp1").c_str())));
    EXPECT_EQ(SUSBRes::NOT_FOUND, device.open(VFString(Full("/dev/usb/none").c_str())));
    EXPECT_EQ(SUSBRes::SUCCESS, device.open(VFString(Full("/dev/usb/lp2").c_str())));
    EXPECT_TRUE(device.isOpened());
    device.close();
    EXPECT_FALSE(device.isOpened());
}

TEST_F(USBLP, ReadWaitsAtMostItsTimeOut) {
    Node& n = Add("/dev/usb/lp0");
    Install();
    SUSBLPDevice device;
    ASSERT_EQ(SUSBRes::SUCCESS, device.open(VFString(Full("/dev/usb/lp0").c_str())));
    char buffer[16];
    unsigned int got = 99;
    // `got` starts at 99 to show that a time-out resets it to 0.
    EXPECT_EQ(SUSBRes::TIMEOUT, device.read(buffer, sizeof buffer, 30, got));
    EXPECT_EQ(0u, got);
    ASSERT_EQ(3, ::write(n.peer, "abc", 3));
    EXPECT_EQ(SUSBRes::SUCCESS, device.read(buffer, sizeof buffer, 1000, got));
    EXPECT_EQ(3u, got);
    EXPECT_EQ(0, std::memcmp(buffer, "abc", 3));
    close(n.peer);
    n.peer = -1;
    // Once the peer is closed the read succeeds with 0 bytes instead of timing out.
    EXPECT_EQ(SUSBRes::SUCCESS, device.read(buffer, sizeof buffer, 1000, got));  // end of data: 0 bytes
    EXPECT_EQ(0u, got);
}

TEST_F(USBLP, WritesThatOnlyPartlyFit) {
    Node& n = Add("/dev/usb/lp0");
    Install();
    SUSBLPDevice device;
    ASSERT_EQ(SUSBRes::SUCCESS, device.open(VFString(Full("/dev/usb/lp0").c_str())));
    int small = 4096;
    // Shrinks the backend end's send buffer so a 4 MiB write cannot fit; the kernel may round the
    // size, so only bounds on `written` are checked.
    setsockopt(n.fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::vector<char> data(4 << 20, 'x');
    unsigned int written = 0;

    // Nobody reads: what fitted is reported with the time-out.
    EXPECT_EQ(SUSBRes::TIMEOUT, device.write(data.data(), static_cast<unsigned>(data.size()), 50, written));
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, data.size());
    // These bytes stay queued in the socket, so the reader must drain them as well as the whole
    // second write.
    const unsigned int pending = written;

    // A time-out of 0 polls once.
    EXPECT_EQ(SUSBRes::TIMEOUT, device.write(data.data(), 16, 0, written));
    EXPECT_EQ(0u, written);

    // A reader that drains the peer: the write goes on piece by piece until all is written.
    size_t drained = 0;
    // The peer end is non-blocking: EAGAIN sleeps 1 ms; the loop ends at the expected count or at
    // end of data.
    std::thread reader([&] {
        std::vector<char> sink(65536);
        const size_t expected = pending + data.size();
        while (drained < expected) {
            const ssize_t r = ::read(n.peer, sink.data(), sink.size());
            if (r > 0)
                drained += static_cast<size_t>(r);
            else if (r == 0)
                break;
            else
                usleep(1000);
        }
    });
    EXPECT_EQ(SUSBRes::SUCCESS,
              device.write(data.data(), static_cast<unsigned>(data.size()), 60000, written));
    EXPECT_EQ(data.size(), written);
    reader.join();
    EXPECT_EQ(pending + data.size(), drained);
}

// A node that polls writable but refuses every write must not hold the writer past its time-out.
TEST_F(USBLP, WriteRefusedDespiteReadinessTimesOut) {
    Add("/dev/usb/lp0").refusesWrites = true;
    Install();
    SUSBLPDevice device;
    ASSERT_EQ(SUSBRes::SUCCESS, device.open(VFString(Full("/dev/usb/lp0").c_str())));
    // Adding this to the counter of 1 would overflow it: the write answers EAGAIN every time.
    const unsigned char tooMuch[8] = {0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Both a single poll (0) and a real wait (50 ms) must give up with nothing written.
    for (unsigned int timeout : {0u, 50u}) {
        // In a child, so that a write that never returns ends as a failure instead of a hang.
        EXPECT_EXIT(
            {
                alarm(10);
                unsigned int written = 99;
                const SUSBRes::E r = device.write(tooMuch, sizeof tooMuch, timeout, written);
                std::_Exit(r == SUSBRes::TIMEOUT && written == 0 ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "")
            << "time-out " << timeout;
    }
}

// Transfers that a ready node refuses (EAGAIN) pause a little before each new attempt, never past
// the time-out, instead of spinning on a wait that answers at once.
ssize_t RefusingRead(int fd, void* data, size_t length) {
    // Refusals decides for each attempt whether to fail it before the real read runs, so a refused
    // attempt leaves the socket untouched.
    if (vftest::Refusals().refuseAttempt()) return -1;
    return ::read(fd, data, length);
}

ssize_t RefusingWrite(int fd, const void* data, size_t length) {
    if (vftest::Refusals().refuseAttempt()) return -1;
    return ::write(fd, data, length);
}

TEST_F(USBLP, TransfersRefusedDespiteReadinessPause) {
    Node& n = Add("/dev/usb/lp0");
    world.system.read = &RefusingRead;
    world.system.write = &RefusingWrite;
    // Pauses are recorded rather than slept, so the test measures how the backend spaces its
    // retries.
    world.system.pause = &vftest::RecordedPause;
    Install();
    SUSBLPDevice device;
    ASSERT_EQ(SUSBRes::SUCCESS, device.open(VFString(Full("/dev/usb/lp0").c_str())));
    // The three bytes stay in the node until a read succeeds, so timed-out read cases leave them
    // for the next case.
    bool pending = false;  // bytes wait in the node, so that it stays readable while reads are refused

    struct Case {
        bool reading;
        int refusals;
        unsigned int timeout;
        SUSBRes::E result;
        unsigned int moved;
    };
    const Case cases[] = {
        {true, 3, 5000, SUSBRes::SUCCESS, 3}, {false, 3, 5000, SUSBRes::SUCCESS, 3},
        {true, -1, 60, SUSBRes::TIMEOUT, 0},  {false, -1, 60, SUSBRes::TIMEOUT, 0},
        {true, -1, 0, SUSBRes::TIMEOUT, 0},   {false, -1, 0, SUSBRes::TIMEOUT, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.reading ? "read" : "write") << " refused " << c.refusals
                                        << " time-out " << c.timeout);
        if (c.reading && !pending) {
            ASSERT_EQ(3, ::write(n.peer, "abc", 3));
            pending = true;
        }
        vftest::RefusedCalls& record = vftest::Refusals();
        record.reset(c.refusals);
        char buffer[16] = {};
        unsigned int moved = 99;
        const SUSBRes::E r = c.reading ? device.read(buffer, sizeof buffer, c.timeout, moved)
                                       : device.write("abc", 3, c.timeout, moved);
        EXPECT_EQ(c.result, r);
        EXPECT_EQ(c.moved, moved);
        if (c.reading && r == SUSBRes::SUCCESS) pending = false;
        if (c.refusals > 0) {
            // With n refusals and then success there are n + 1 attempts and one pause before each
            // retry: 3 refusals give 4 attempts and 3 pauses.
            EXPECT_EQ(c.refusals + 1, record.attempts);
            EXPECT_EQ(static_cast<size_t>(c.refusals), record.pauses.size());
        } else {
            // Every refusal but the last pauses, and the pauses stay within the time-out.
            EXPECT_LE(record.pauses.size(), static_cast<size_t>(record.attempts));
            // Bounds busy retrying: a 60 ms time-out allows at most 32 attempts, and a time-out of
            // 0 at most 2.
            EXPECT_LE(static_cast<size_t>(record.attempts), c.timeout / 2 + 2) << "spinning";
            // The summed pauses may exceed the time-out by at most 1 ms.
            EXPECT_LE(std::accumulate(record.pauses.begin(), record.pauses.end(), 0u), c.timeout + 1);
        }
        for (uint32_t pause : record.pauses) {
            EXPECT_GT(pause, 0u);
            EXPECT_LE(pause, 10u);
        }
    }
    // What the writes sent arrived once each.
    char sent[16] = {};
    // Only the one successful write reached the peer, so exactly 3 bytes wait there and no refused
    // attempt sent anything.
    EXPECT_EQ(3, ::read(n.peer, sent, sizeof sent));
}

TEST_F(USBLP, DeviceIdRequests) {
    // A two-byte big-endian length followed by `textBytes` fill bytes: `answer(300, 254, 'a')` is
    // 256 bytes starting 0x01 0x2C.
    auto answer = [](unsigned length, size_t textBytes, char fill) {
        std::vector<uint8_t> a(2 + textBytes, static_cast<uint8_t>(fill));
        a[0] = static_cast<uint8_t>(length >> 8);
        a[1] = static_cast<uint8_t>(length & 0xFF);
        return a;
    };
    // The first request is always 256 bytes. An announced length above that triggers a second
    // request of length + 2, capped at 16383, whose text is at most the cap less the 2 prefix
    // bytes. A second answer announcing a different length gives UNKNOWN, and announced lengths of
    // 2 or less give empty text.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> answers;
        SUSBRes::E result;
        std::vector<uint32_t> sizes;
        size_t textLength;
    } cases[] = {
        {"length 2", {answer(2, 10, 'a')}, SUSBRes::SUCCESS, {256}, 0},
        {"length 0", {answer(0, 10, 'a')}, SUSBRes::SUCCESS, {256}, 0},
        {"length 1", {answer(1, 10, 'a')}, SUSBRes::SUCCESS, {256}, 0},
        {"short", {answer(12, 10, 'a')}, SUSBRes::SUCCESS, {256}, 10},
        {"announced more than sent: no stale bytes", {answer(200, 10, 'a')}, SUSBRes::SUCCESS, {256}, 10},
        {"300 asks 302", {answer(300, 254, 'a'), answer(300, 298, 'b')}, SUSBRes::SUCCESS, {256, 302}, 298},
        {"301 after 300 is bad",
         {answer(300, 254, 'a'), answer(301, 299, 'b')},
         SUSBRes::UNKNOWN,
         {256, 302},
         0},
        {"never more than the 14-bit size",
         {answer(20000, 254, 'a'), answer(20000, 19998, 'b')},
         SUSBRes::SUCCESS,
         {256, 16383},
         16381},
        {"request fails", {}, SUSBRes::NOT_FOUND, {256}, 0},
    };
    for (const Case& c : cases) {
        world.requestSizes.clear();
        ClearNodes();
        // A fresh node for each case, so `idRequests` restarts at 0.
        Node& n = Add("/dev/usb/lp0");
        n.deviceIdAnswers = c.answers;
        Install();
        SUSBLPDevice device;
        ASSERT_EQ(SUSBRes::SUCCESS, device.open(VFString(Full("/dev/usb/lp0").c_str())));
        VFString id("unchanged");
        EXPECT_EQ(c.result, device.getDeviceId(id)) << c.name;
        EXPECT_EQ(c.sizes, world.requestSizes) << c.name;
        if (c.result == SUSBRes::SUCCESS) {
            EXPECT_EQ(c.textLength, id.length()) << c.name;
        } else {
            // On failure the caller's string keeps its earlier value.
            EXPECT_STREQ("unchanged", id.c_str()) << c.name;
        }
    }
}

TEST(USBLPErrors, Translation) {
    const std::pair<int, SUSBRes::E> table[] = {
        {ENOENT, SUSBRes::NOT_FOUND},    {ENXIO, SUSBRes::NOT_FOUND},      {ENODEV, SUSBRes::NOT_FOUND},
        {EIO, SUSBRes::IO_ERROR},        {EAGAIN, SUSBRes::TIMEOUT},       {ETIMEDOUT, SUSBRes::TIMEOUT},
        {EACCES, SUSBRes::ACCESS_ERROR}, {EBUSY, SUSBRes::BUSY},           {EINVAL, SUSBRes::MISUSE},
        {EPIPE, SUSBRes::PIPE},          {ENOSYS, SUSBRes::NOT_SUPPORTED}, {EOVERFLOW, SUSBRes::IO_OVERFLOW},
        {EPERM, SUSBRes::UNKNOWN},
    };
    // Unlike EACCES, EPERM maps to UNKNOWN.
    for (const auto& t : table) EXPECT_EQ(t.second, Inner::TranslateError(t.first)) << t.first;
}

}  // namespace
