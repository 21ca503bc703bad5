// The libusb backend against real libusb, with printers emulated by umockdev.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/TempDirectory.h"
#include "support/TraceLogFile.h"
#include "umockdev_printer.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBInterface.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using vftest::EmulatedPrinter;

namespace {

// usblp nodes as the test wants them: by default none; optionally one node at a bus address
// that answers a device ID.
struct UsblpNodes {
    // Open and Ioctl are plain function pointers with no context argument, so they reach the live
    // instance through this static pointer. Only one UsblpNodes can be in use at a time, and the
    // destructor clears the pointer.
    static UsblpNodes* current;
    vftest::TempDirectory temp{"vf-umockdev"};
    std::string dir;
    unsigned bus = 0, address = 0;
    std::vector<uint8_t> deviceId;
    // The test's end of the socket pair handed out by the latest Open. It is kept open so the
    // descriptor Open returned stays connected, and it is -1 while none is held.
    int peer = -1;
    Inner::SUSBLPSystem system;
    // The table that was installed before this one. The destructor installs it again.
    const Inner::SUSBLPSystem* previous;

    UsblpNodes() {
        dir = temp.path() + "/";
        system = Inner::SUSBLPSystem::System();
        // devDirectory points into dir's character buffer, so dir must not change while this table
        // is installed. dir ends in a slash because file names are appended to it directly.
        system.devDirectory = dir.c_str();
        system.usbDirectory = "/nonexistent-usb-dir/";
        system.open = &Open;
        system.ioctl = &Ioctl;
        // current is set before Install, so the hooks never see a null instance once the table is
        // live.
        current = this;
        previous = SSystemCalls<Inner::SUSBLPSystem>::Install(&system);
    }
    ~UsblpNodes() {
        // The earlier table is restored before current is cleared, so no hook runs against an
        // instance that is going away.
        SSystemCalls<Inner::SUSBLPSystem>::Install(previous);
        if (peer != -1) close(peer);
        current = nullptr;
    }
    // Makes a node named usblp0 exist in the directory and records the bus, address and device-ID
    // bytes the hooks report for it. The file is created empty because Open hands back a socket
    // instead of the file.
    void serve(unsigned b, unsigned a, const std::vector<uint8_t>& id) {
        bus = b;
        address = a;
        deviceId = id;
        const int fd = open((dir + "usblp0").c_str(), O_CREAT | O_WRONLY, 0600);
        close(fd);
    }
    static int Open(const char*, int) {
        int pair[2];
        // Each open is answered with a fresh nonblocking Unix socket pair. The path and flags are
        // ignored.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) return -1;
        // Only the newest peer is kept. An older one is closed so repeated opens do not pile up
        // descriptors.
        if (current->peer != -1) close(current->peer);
        current->peer = pair[1];
        return pair[0];
    }
    static int Ioctl(int, unsigned long request, void* argument) {
        // Splits the request the way Linux encodes ioctl numbers: the low byte is the command
        // number and bits 16 to 29 are the size of the argument buffer.
        const unsigned number = request & 0xFF;
        const size_t size = (request >> 16) & 0x3FFF;
        // Number 5 is answered with the served bus and address as two 32-bit words.
        if (number == 5) {
            uint32_t* a = static_cast<uint32_t*>(argument);
            a[0] = current->bus;
            a[1] = current->address;
            return 0;
        }
        if (number == 1) {
            // Number 1 copies the device ID, cut to the buffer size encoded in the request. With a
            // 256-byte buffer and a 10-byte answer, 10 bytes are written and the rest of the
            // buffer is left as it was.
            std::memcpy(argument, current->deviceId.data(), std::min(size, current->deviceId.size()));
            return 0;
        }
        // Any other request fails as an ioctl the node does not support.
        errno = ENOTTY;
        return -1;
    }
};
UsblpNodes* UsblpNodes::current = nullptr;

class LibusbUmockdev : public ::testing::Test {
protected:
    void SetUp() override {
        behaviour().driverAttached = false;  // most cases read the device ID over libusb
    }
    void TearDown() override {
        // A start whose Initialize failed leaves started false, so nothing is deinitialized for
        // it.
        if (started) SUSBInitializer::Deinitialize();
    }
    // libusb lists the devices present when it starts, so the printers are added first.
    void start() {
        // ASSERT_TRUE here returns from start only. The calling test goes on, but started stays
        // false.
        ASSERT_TRUE(SUSBInitializer::Initialize());
        started = true;
    }
    vftest::EmulatedBehaviour& behaviour() { return printers.behaviour(); }
    std::vector<SUSBDeviceInfo> findAll() {
        std::vector<SUSBDeviceInfo> found;
        // A failed search is recorded with EXPECT, so the caller still gets whatever the list
        // holds.
        EXPECT_EQ(SUSBRes::SUCCESS, SUSBDeviceFinder::FindAllDevices(found));
        return found;
    }
    std::vector<std::string> events() {
        // The list is copied under the behaviour's mutex, so the caller gets a snapshot it can
        // search without holding the lock while the emulation keeps appending.
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        return behaviour().events;
    }
    std::vector<std::string> controls() {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        return behaviour().controlRequests;
    }

    // Members are built in this order and destroyed in reverse. The usblp hooks are therefore
    // installed before any printer exists and stay installed until the printers are gone.
    UsblpNodes nodes;
    vftest::UmockdevPrinters printers;
    bool started = false;
};

TEST_F(LibusbUmockdev, SearchFindsPrinterClassDevicesOnly) {
    EmulatedPrinter standard = EmulatedPrinter::Standard();
    EmulatedPrinter deviceClass;  // device class 7, interface class 0
    deviceClass.productId = 0x0200;
    deviceClass.address = 3;
    deviceClass.deviceClass = 7;
    // Each setting lists interface, alternate setting, interface class and endpoints. Each
    // endpoint pairs an address with a USB transfer type: 2 is bulk and 3 is interrupt.
    deviceClass.settings.push_back({0, 0, 0, {{0x82, 2}, {0x03, 2}}});
    EmulatedPrinter alternates;  // the printer class only in alternate setting 1 of interface 1
    alternates.productId = 0x0300;
    alternates.address = 4;
    alternates.settings.push_back({0, 0, 0xFF, {{0x81, 2}}});
    alternates.settings.push_back({1, 0, 0xFF, {}});
    // Only interface 1, alternate 1 carries class 7, so the search must look past the first
    // setting of each interface to count this device.
    alternates.settings.push_back({1, 1, 7, {{0x83, 3}, {0x84, 2}, {0x85, 2}, {0x06, 2}}});
    EmulatedPrinter storage;  // not a printer
    storage.productId = 0x0400;
    storage.address = 5;
    storage.settings.push_back({0, 0, 8, {{0x81, 2}, {0x02, 2}}});
    EmulatedPrinter noPipes;  // a printer interface without bulk endpoints
    noPipes.productId = 0x0500;
    noPipes.address = 6;
    noPipes.settings.push_back({0, 0, 7, {{0x81, 3}}});
    for (const EmulatedPrinter& p : {standard, deviceClass, alternates, storage, noPipes}) printers.add(p);
    // One answer is shared by every device. Its length field 21 counts the 19 characters plus the
    // two length bytes.
    behaviour().deviceIdAnswers = {vftest::DeviceIdAnswer(21, "MFG:Maker;MDL:M100;")};
    start();

    std::vector<SUSBDeviceInfo> found = findAll();
    std::vector<unsigned> pids;
    for (const SUSBDeviceInfo& info : found) pids.push_back(info.deviceDescriptor().productId);
    std::sort(pids.begin(), pids.end());
    // The storage device, class 8 with no printer setting, is the only one left out. The 0x0500
    // device is listed even though its printer interface has no bulk pipes.
    EXPECT_EQ((std::vector<unsigned>{0x0100, 0x0200, 0x0300, 0x0500}), pids);
    for (const SUSBDeviceInfo& info : found) {
        EXPECT_TRUE(info.valid());
        EXPECT_TRUE(info.operable());
        EXPECT_STREQ("SN001", info.deviceDescriptor().serialNumber.c_str());
        EXPECT_STREQ("Model 100", info.deviceDescriptor().product.c_str());
        EXPECT_STREQ("Maker", info.deviceDescriptor().manufacturer.c_str());
        EXPECT_EQ(1, info.deviceDescriptor().numConfigurations);
        EXPECT_STREQ("MFG:Maker;MDL:M100;", info.deviceId().c_str());
        // With the driver not attached and no node served, the ID came over libusb and no usblp
        // path is recorded.
        EXPECT_TRUE(info.nativeDevicePath().isEmpty());
    }
    // The device-ID request names the configuration index and interface and alternate setting.
    const std::vector<std::string> requests = controls();
    // The fields are request type, request, value, index and length. Index 0000 is interface 0,
    // alternate 0, which the plain printers use.
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "a1 00 0000 0000 256"));
    // Index 0101 holds interface 1 in the high byte and alternate setting 1 in the low byte, as
    // the alternates device needs.
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "a1 00 0000 0101 256"));

    // The AND filter re-finds one device by its identity, case-sensitively.
    std::vector<SUSBDeviceInfo> one;
    // The vendor and product IDs plus the serial, product and manufacturer strings select only the
    // 0x0300 device.
    EXPECT_EQ(SUSBRes::SUCCESS, SUSBDeviceFinder::FindDevicesWithANDFilter(0x04F9, 0x0300, "SN001",
                                                                           "Model 100", "Maker", "", one));
    EXPECT_EQ(1u, one.size());
    EXPECT_EQ(SUSBRes::SUCCESS,
              SUSBDeviceFinder::FindDevicesWithANDFilter(0, 0, "", "model 100", "", "", one));
    EXPECT_TRUE(one.empty());

    // No bulk endpoints: the interface cannot open (usblp has no node either).
    for (const SUSBDeviceInfo& info : found) {
        if (info.deviceDescriptor().productId != 0x0500) continue;
        SUSBDevice device(info);
        // The device itself opens; only the printer interface fails, and it fails with NOT_FOUND.
        ASSERT_EQ(SUSBRes::SUCCESS, device.open());
        SUSBInterface iface(device);
        EXPECT_EQ(SUSBRes::NOT_FOUND, iface.open());
        EXPECT_FALSE(iface.isOpened());
    }
}

TEST_F(LibusbUmockdev, DeviceIdAnswerLengths) {
    printers.add(EmulatedPrinter::Standard());
    start();
    const std::string text298(298, 'a');
    // Each case gives the device-ID answers for successive requests, the ID the search should
    // report, and the control requests it should make, in order.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> answers;
        std::string deviceId;
        std::vector<std::string> requests;
    } cases[] = {
        {"2", {vftest::DeviceIdAnswer(2, "MDL:X;")}, "", {"a1 00 0000 0000 256"}},
        {"0", {vftest::DeviceIdAnswer(0, "MDL:X;")}, "", {"a1 00 0000 0000 256"}},
        {"1", {vftest::DeviceIdAnswer(1, "MDL:X;")}, "", {"a1 00 0000 0000 256"}},
        {"254",
         {vftest::DeviceIdAnswer(254, std::string(252, 'b'))},
         std::string(252, 'b'),
         {"a1 00 0000 0000 256"}},
        {"254 but fewer sent", {vftest::DeviceIdAnswer(254, "MDL:X;")}, "MDL:X;", {"a1 00 0000 0000 256"}},
        {"300",
         {vftest::DeviceIdAnswer(300, std::string(254, 'a')), vftest::DeviceIdAnswer(300, text298)},
         text298,
         {"a1 00 0000 0000 256", "a1 00 0000 0000 302"}},
        {"300 then 301",
         {vftest::DeviceIdAnswer(300, std::string(254, 'a')), vftest::DeviceIdAnswer(301, text298 + "x")},
         "",
         {"a1 00 0000 0000 256", "a1 00 0000 0000 302"}},
        {"65535",
         {vftest::DeviceIdAnswer(65535, std::string(254, 'c')),
          vftest::DeviceIdAnswer(65535, std::string(1000, 'c'))},
         std::string(1000, 'c'),
         {"a1 00 0000 0000 256", "a1 00 0000 0000 4096"}},
        {"beyond what libusb carries",
         {vftest::DeviceIdAnswer(9000, std::string(254, 'd')),
          vftest::DeviceIdAnswer(9000, std::string(8998, 'd'))},
         std::string(4094, 'd'),
         {"a1 00 0000 0000 256", "a1 00 0000 0000 4096"}},
    };
    // Traced from the cases: lengths 0, 1 and 2 yield an empty ID, and 254 fits the first 256-byte
    // request. 300 needs a second request of 302, the length plus two. A second answer whose
    // length field differs from the first, as with 300 then 301, leaves the ID empty. 65535 and
    // 9000 both stop at a 4096-byte request, so 9000 yields 4094 characters after the two length
    // bytes.
    for (const Case& c : cases) {
        {
            std::lock_guard<std::mutex> lock(behaviour().mutex);
            // Answers and recorded requests are reset under the lock before each search, since
            // every findAll asks for the device ID again.
            behaviour().deviceIdAnswers = c.answers;
            behaviour().controlRequests.clear();
        }
        std::vector<SUSBDeviceInfo> found = findAll();
        ASSERT_EQ(1u, found.size()) << c.name;
        EXPECT_EQ(c.deviceId, found[0].deviceId().c_str()) << c.name;
        EXPECT_EQ(c.requests, controls()) << c.name;
    }
}

TEST_F(LibusbUmockdev, ExtendedDeviceIdIsAskedWhenNamed) {
    printers.add(EmulatedPrinter::Standard());
    // The driver holds the interface during the search, so the device ID comes from its node.
    behaviour().driverAttached = true;
    // The node's bus and address pair it with the standard printer. Its CMD field lists EXT, and
    // its length 24 is 22 characters plus the two length bytes.
    nodes.serve(1, 2, vftest::DeviceIdAnswer(24, "MDL:M100;CMD:PCL, EXT;"));
    behaviour().extendedIdAnswer = std::vector<uint8_t>(255, 'e');
    start();
    std::vector<SUSBDeviceInfo> found = findAll();
    ASSERT_EQ(1u, found.size());
    EXPECT_EQ(std::string(255, 'e'), found[0].extendedDeviceId.c_str());
    const std::vector<std::string> requests = controls();
    // The extended ID is fetched over libusb with vendor request e0, value 0100 and 255 bytes,
    // even though the plain ID came from the node.
    EXPECT_NE(requests.end(), std::find(requests.begin(), requests.end(), "c1 e0 0100 0000 255"));
    // Opening for the request detached the printer driver; closing gave it back.
    const std::vector<std::string> e = events();
    const auto detach = std::find(e.begin(), e.end(), "detach 0");
    ASSERT_NE(e.end(), detach);
    // Searching from the detach onward requires the reattach to come after it.
    EXPECT_NE(e.end(), std::find(detach, e.end(), "attach 0"));
}

TEST_F(LibusbUmockdev, DeviceIdThroughUsblpWhenTheDriverHoldsTheInterface) {
    EmulatedPrinter p = EmulatedPrinter::Standard();
    p.bus = 2;
    p.address = 9;
    printers.add(p);
    behaviour().driverAttached = true;  // claiming interface 0 fails: the usblp node answers
    // This libusb answer must not be used; the expected ID is the node's.
    behaviour().deviceIdAnswers = {vftest::DeviceIdAnswer(8, "MDL:NO;")};
    nodes.serve(2, 9, vftest::DeviceIdAnswer(10, "MDL:LP;"));
    start();
    std::vector<SUSBDeviceInfo> found = findAll();
    ASSERT_EQ(1u, found.size());
    EXPECT_STREQ("MDL:LP;", found[0].deviceId().c_str());
    // The native path is the node's file in the temporary directory.
    EXPECT_EQ(nodes.dir + "usblp0", found[0].nativeDevicePath().c_str());
}

TEST_F(LibusbUmockdev, BulkPipesOverLibusb) {
    printers.add(EmulatedPrinter::Standard());
    behaviour().driverAttached = true;
    start();
    std::vector<SUSBDeviceInfo> found = findAll();
    ASSERT_EQ(1u, found.size());
    {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        // Events from the search are dropped, so the list checked at the end holds only what open,
        // the transfers and close did.
        behaviour().events.clear();
    }
    SUSBDevice device(found[0]);
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    {
        // The interface lives in this block so it is destroyed before the device closes, since
        // closing fails while it is open.
        SUSBInterface iface(device);
        ASSERT_EQ(SUSBRes::SUCCESS, iface.open());
        unsigned int n = 0;
        EXPECT_EQ(SUSBRes::SUCCESS, iface.bulkWrite("hello", 5, 1000, n));
        EXPECT_EQ(5u, n);
        {
            std::lock_guard<std::mutex> lock(behaviour().mutex);
            behaviour().inData = {'o', 'k'};
        }
        char buffer[64];
        EXPECT_EQ(SUSBRes::SUCCESS, iface.bulkRead(buffer, sizeof buffer, 1000, n));
        EXPECT_EQ(2u, n);
        EXPECT_EQ(0, std::memcmp(buffer, "ok", 2));

        // Nothing to read: a time-out with nothing moved.
        EXPECT_EQ(SUSBRes::TIMEOUT, iface.bulkRead(buffer, sizeof buffer, 50, n));
        EXPECT_EQ(0u, n);

        // A write that moves part of its bytes and then stalls in time reports what moved.
        {
            std::lock_guard<std::mutex> lock(behaviour().mutex);
            // The emulation accepts only 3 of the 8 bytes. The write then returns TIMEOUT with n =
            // 3, and outData ends up as hello followed by abc.
            behaviour().partialOut = 3;
        }
        EXPECT_EQ(SUSBRes::TIMEOUT, iface.bulkWrite("abcdefgh", 8, 100, n));
        EXPECT_EQ(3u, n);
        {
            std::lock_guard<std::mutex> lock(behaviour().mutex);
            behaviour().partialOut = -1;
            // The bulk endpoint now stalls, which the interface reports as PIPE. None of the x
            // reaches outData.
            behaviour().stallBulk = true;
        }
        EXPECT_EQ(SUSBRes::PIPE, iface.bulkWrite("x", 1, 1000, n));
        EXPECT_FALSE(device.close());  // the interface is open
        {
            std::lock_guard<std::mutex> lock(behaviour().mutex);
            behaviour().stallBulk = false;
            EXPECT_EQ(std::string("helloabc"),
                      std::string(behaviour().outData.begin(), behaviour().outData.end()));
        }
    }
    EXPECT_TRUE(device.close());
    // Detach and claim come on open, and release and reattach on close. The halt pair on endpoints
    // 81 and 02 appears twice between them.
    const std::vector<std::string> expected = {"detach 0", "claim 0", "halt 81",   "halt 02",
                                               "halt 81",  "halt 02", "release 0", "attach 0"};
    EXPECT_EQ(expected, events());
}

TEST_F(LibusbUmockdev, ControlRequestsResetAndConfiguration) {
    printers.add(EmulatedPrinter::Standard());
    // The two bytes the device returns to the vendor request c1 e0 0100.
    behaviour().extendedIdAnswer = {'x', 'y'};
    start();
    std::vector<SUSBDeviceInfo> found = findAll();
    ASSERT_EQ(1u, found.size());
    SUSBDevice device(found[0]);
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    SUSBDeviceControl control(device);
    ASSERT_EQ(SUSBRes::SUCCESS, control.open());
    char buffer[16] = {};
    unsigned short n = 0;
    EXPECT_EQ(SUSBRes::SUCCESS,
              control.controlTransfer(0xC1, 0xE0, 0x0100, 0, buffer, sizeof buffer, 500, n));
    // n counts only the two bytes sent, not the 16-byte buffer.
    EXPECT_EQ(2, n);
    // An unknown vendor request stalls endpoint zero and comes back as PIPE.
    EXPECT_EQ(SUSBRes::PIPE, control.controlTransfer(0xC1, 0x42, 0, 0, buffer, sizeof buffer, 500, n));
    EXPECT_EQ(SUSBRes::SUCCESS, control.setActiveConfiguration(1));
    EXPECT_EQ(SUSBRes::SUCCESS, control.reset());
    const std::vector<std::string> e = events();
    EXPECT_NE(e.end(), std::find(e.begin(), e.end(), "config 1"));
    EXPECT_NE(e.end(), std::find(e.begin(), e.end(), "reset"));
    // No driver was attached: nothing to detach, so closing does not attach one.
    EXPECT_EQ(e.end(), std::find(e.begin(), e.end(), "attach 0"));
    control.close();
    EXPECT_TRUE(device.close());
    const std::vector<std::string> after = events();
    EXPECT_EQ(after.end(), std::find(after.begin(), after.end(), "attach 0"));
}

// The messages above the trace level, and the fallback warning, as the real logger writes them.
TEST_F(LibusbUmockdev, LevelledMessages) {
    // The log is set up before anything runs, so it also captures the search's fallback warning.
    vftest::TraceLogFile log;
    printers.add(EmulatedPrinter::Standard());
    behaviour().driverAttached = true;  // the device ID comes through a usblp node that is not there
    start();
    std::vector<SUSBDeviceInfo> found = findAll();
    ASSERT_EQ(1u, found.size());
    SUSBDevice device(found[0]);
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    {
        SUSBDeviceControl control(device);
        ASSERT_EQ(SUSBRes::SUCCESS, control.open());
        char buffer[8];
        unsigned short n = 0;
        // The unknown request fails with PIPE, which is written at error level.
        EXPECT_EQ(SUSBRes::PIPE, control.controlTransfer(0xC1, 0x42, 0, 0, buffer, sizeof buffer, 500, n));
    }
    EXPECT_TRUE(device.close());
    const std::string text = log.text();
    // Each line is looked for anywhere in the log, so other messages and the order do not matter.
    // The warning's text is split over literals that join into one line.
    const char* const expected[] = {
        "VF_USB_SDK|TRACE|[WARNING] SLibUSBDevice::SFindAllDevicesFunctor::operator(): trying to get device "
        "id "
        "via usblp\n",
        "VF_USB_SDK|TRACE|SLibUSBDevice::detachDriverFromInterface() success\n",
        "VF_USB_SDK|ERROR|[ERROR] SLibUSBDevice::controlTransfer error from SendControlMsg: 'PIPE'\n",
        "VF_USB_SDK|INFO|SLibUSBDevice::close : We need to reattach driver that was previously detached from "
        "interface 0\n",
        "VF_USB_SDK|TRACE|SLibUSBDevice::reattachDriverToInterface() success\n",
    };
    for (const char* line : expected)
        EXPECT_NE(text.find(line), std::string::npos) << line << "\nin:\n" << text;
}

TEST_F(LibusbUmockdev, BusyClaimAndDisconnect) {
    printers.add(EmulatedPrinter::Standard());
    start();
    std::vector<SUSBDeviceInfo> found = findAll();
    ASSERT_EQ(1u, found.size());
    SUSBDevice device(found[0]);
    ASSERT_EQ(SUSBRes::SUCCESS, device.open());
    {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        // While the flag is set, the emulated claim reports the interface as busy.
        behaviour().claimBusy = true;
    }
    {
        // The failed interface is destroyed in its own block before the flag is cleared and a
        // second interface is opened.
        SUSBInterface busy(device);
        EXPECT_EQ(SUSBRes::BUSY, busy.open());
    }
    {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        behaviour().claimBusy = false;
    }
    SUSBInterface iface(device);
    ASSERT_EQ(SUSBRes::SUCCESS, iface.open());
    {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        // Once the device has dropped away, a write moves nothing and reports NOT_FOUND.
        behaviour().disconnected = true;
    }
    unsigned int n = 0;
    EXPECT_EQ(SUSBRes::NOT_FOUND, iface.bulkWrite("x", 1, 1000, n));
    EXPECT_EQ(0u, n);
}

TEST_F(LibusbUmockdev, UnpluggedDeviceIsNoLongerFound) {
    printers.add(EmulatedPrinter::Standard());
    start();
    EXPECT_EQ(1u, findAll().size());
    printers.removeAll();
    // libusb learns of the removal from its hotplug monitor, in its own thread, which a loaded
    // machine may hold back for a while: up to ten seconds.
    std::vector<SUSBDeviceInfo> found;
    // Polls 10 ms apart, 1000 times, for ten seconds at most, and stops at the first empty list.
    for (int i = 0; i < 1000; ++i) {
        found = findAll();
        if (found.empty()) break;
        usleep(10000);
    }
    EXPECT_TRUE(found.empty());
}

}  // namespace

int main(int argc, char** argv) {
    // Given the untouched arguments before InitGoogleTest strips the flags it recognises.
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
