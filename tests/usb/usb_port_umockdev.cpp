// A device opened on a USB description, end to end through the packet port, the USB layer and
// real libusb, against a printer emulated by umockdev.
#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "support/Bytes.h"
#include "support/Descriptors.h"
#include "support/TempDirectory.h"
#include "umockdev_printer.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::Common;
using VelmoraFramework::Common::USB::SUSBDeviceInfo;

namespace {

using vftest::Bytes;
using vftest::Pattern;

// No usblp node is served: the pipes go through libusb and the machine's own nodes stay untouched.
struct NoUsblpNodes {
    NoUsblpNodes() {
        dir = (temp.made() ? temp.path() : std::string("/nonexistent-dev-dir")) + "/";
        system = USBSDK::Inner::SUSBLPSystem::System();
        system.devDirectory = dir.c_str();
        system.usbDirectory = "/nonexistent-usb-dir/";
        system.open = &Refuse;
        system.ioctl = &RefuseIoctl;
        previous = SSystemCalls<USBSDK::Inner::SUSBLPSystem>::Install(&system);
    }
    ~NoUsblpNodes() { SSystemCalls<USBSDK::Inner::SUSBLPSystem>::Install(previous); }
    static int Refuse(const char*, int) {
        errno = ENOENT;
        return -1;
    }
    static int RefuseIoctl(int, unsigned long, void*) {
        errno = ENOTTY;
        return -1;
    }
    vftest::TempDirectory temp{"vf-nodes"};
    std::string dir;
    USBSDK::Inner::SUSBLPSystem system;
    const USBSDK::Inner::SUSBLPSystem* previous;
};

// Records what the engine reports; can unplug the device once the answer is being read.
struct Progress : ISDeviceCallback {
    bool operator()(SDevicePortRes::E last, unsigned done, unsigned, unsigned, unsigned) override {
        lastResult = last;
        if (unplugAt != 0 && done >= unplugAt) {
            std::lock_guard<std::mutex> lock(behaviour->mutex);
            behaviour->disconnected = true;
        }
        return true;
    }
    vftest::EmulatedBehaviour* behaviour = nullptr;
    unsigned unplugAt = 0;
    SDevicePortRes::E lastResult = SDevicePortRes::SUCCESS;
};

class USBPortUmockdev : public ::testing::Test {
protected:
    void SetUp() override {
        printers.add(vftest::EmulatedPrinter::Standard());
        behaviour().deviceIdAnswers = {{0,   26,  'M', 'F', 'G', ':', 'M', 'a', 'k', 'e', 'r', ';', 'C', 'M',
                                        'D', ':', 'V', 'S', 'I', 'P', ';', 'M', 'D', 'L', ':', 'X', ';'}};
        // libusb lists the devices present when it starts.
        ASSERT_TRUE(USBSDK::SUSBInitializer::Initialize());
        started = true;
    }
    void TearDown() override {
        if (started) USBSDK::SUSBInitializer::Deinitialize();
    }
    vftest::EmulatedBehaviour& behaviour() { return printers.behaviour(); }
    void deviceSends(const Bytes& data) {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        behaviour().inData.insert(behaviour().inData.end(), data.begin(), data.end());
    }
    Bytes deviceGot() {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        return Bytes(behaviour().outData.begin(), behaviour().outData.end());
    }
    SUSBDeviceInfo byHand() {
        SUSBDeviceInfo info;
        info.setVendorId(0x04F9);
        info.setProductId(0x0100);
        info.serialNumber = "SN001";
        info.wholeTimeout = 10000;
        info.errorRetryPause = 10;
        return info;
    }

    NoUsblpNodes nodes;
    vftest::UmockdevPrinters printers;
    bool started = false;
};

// The caller reads the answer as a 16-byte header and then the rest, as the scan protocol does.
TEST_F(USBPortUmockdev, CommandAndAnswerThroughPacketPort) {
    SUSBDeviceInfo info = byHand();
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);

    const Bytes command = Pattern(12, 1);
    const Bytes answer = Pattern(40, 2);
    deviceSends(answer);
    const SConstByteRange range{command.data(), static_cast<uint32_t>(command.size())};
    Bytes header(16);
    unsigned int got = 0;
    ASSERT_EQ(device.executeGather(&range, header.data(), 1, 16, got, true), SDeviceRes::SUCCESS);
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(deviceGot(), command);
    Bytes rest(24);
    ASSERT_EQ(device.read(rest.data(), 24, got, true), SDeviceRes::SUCCESS);
    header.insert(header.end(), rest.begin(), rest.end());
    EXPECT_EQ(header, answer);

    // A large answer: whole packets straight through, the tail from one more packet.
    const Bytes block = Pattern(5000, 3);
    deviceSends(block);
    Bytes received(5000);
    ASSERT_EQ(device.read(received.data(), 5000, got, true), SDeviceRes::SUCCESS);
    EXPECT_EQ(received, block);
    EXPECT_TRUE(device.close());
}

TEST_F(USBPortUmockdev, FoundDeviceWithEndpointZero) {
    std::vector<USBSDK::SUSBDeviceInfo> found;
    ASSERT_EQ(USBSDK::SUSBDeviceFinder::FindAllDevices(found), USBSDK::SUSBRes::SUCCESS);
    ASSERT_EQ(found.size(), 1u);
    SUSBDeviceInfo info(found[0]);
    EXPECT_EQ(info.getModelName(), VFString("Model 100"));
    info.portType = SUSBDeviceInfo::PipesAndEPZ;
    {
        std::lock_guard<std::mutex> lock(behaviour().mutex);
        behaviour().extendedIdAnswer = {'N', 'O', 'T', 'S', 'P', 'P', 'R', 'T'};
    }
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    unsigned char buffer[8] = {};
    unsigned int got = 0;
    ASSERT_EQ(device.requestOnEndPointZero(0xC1, 0xE0, 0x0100, 0, buffer, 8, got, 500, false),
              SDeviceRes::SUCCESS);
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(std::memcmp(buffer, "NOTSPPRT", 8), 0);

    const Bytes command = Pattern(100, 4);
    const Bytes answer = Pattern(700, 5);
    deviceSends(answer);
    const SConstByteRange range{command.data(), 100};
    Bytes received(700);
    ASSERT_EQ(device.executeGather(&range, received.data(), 1, 700, got, true), SDeviceRes::SUCCESS);
    EXPECT_EQ(received, answer);
    EXPECT_TRUE(device.close());
}

// Unplugged after the command went out: the port reports the transfer corrupted and the engine
// answers IO_ERROR until it is closed.
TEST_F(USBPortUmockdev, DeviceDisappearingMidTransfer) {
    SUSBDeviceInfo info = byHand();
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    Progress progress;
    progress.behaviour = &behaviour();
    progress.unplugAt = 12;  // once the command's 12 bytes are written
    device.setCallback(&progress);

    const Bytes command = Pattern(12, 6);
    const SConstByteRange range{command.data(), 12};
    Bytes answer(64);
    unsigned int got = 0;
    EXPECT_EQ(device.executeGather(&range, answer.data(), 1, 64, got, true), SDeviceRes::IO_ERROR);
    EXPECT_EQ(progress.lastResult, SDevicePortRes::CORRUPTED);
    EXPECT_EQ(deviceGot(), command);
    EXPECT_TRUE(device.isOpened());
    EXPECT_EQ(device.read(answer.data(), 64, got, true), SDeviceRes::IO_ERROR);
    EXPECT_TRUE(device.close());
    EXPECT_FALSE(device.isOpened());
}

// A program that the front end starts while a scan runs must hold neither the scanner's device
// node nor libusb's event descriptors. The sockets that appear with the node are umockdev's own
// (its emulation of the node's requests), not ours, and are left out.
TEST_F(USBPortUmockdev, DeviceIsNotInheritedByChildren) {
    USBSDK::SUSBInitializer::Deinitialize();
    started = false;
    const auto before = vftest::OpenDescriptors();
    ASSERT_TRUE(USBSDK::SUSBInitializer::Initialize());
    started = true;
    SUSBDeviceInfo info = byHand();
    SDevice device;
    ASSERT_EQ(device.open(info), SDeviceRes::SUCCESS);
    std::map<int, std::string> ours;
    for (const auto& d : vftest::NewDescriptors(before))
        if (d.second.compare(0, 7, "socket:") != 0) ours.insert(d);
    ASSERT_FALSE(ours.empty()) << "the open device holds its node";
    bool ok = false;
    const auto leaked = vftest::LeakedIntoChild(ours, ok);
    ASSERT_TRUE(ok) << "the child could not list its descriptors";
    for (const auto& d : leaked)
        ADD_FAILURE() << "descriptor " << d.first << " (" << d.second << ") inherited";
}

TEST_F(USBPortUmockdev, NoMatchingDevice) {
    SUSBDeviceInfo info = byHand();
    info.serialNumber = "OTHER";
    SDevice device;
    EXPECT_EQ(device.open(info), SDeviceRes::ACCESS_ERROR);
}

}  // namespace

int main(int argc, char** argv) {
    vftest::UmockdevRestartUnderPreload(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
