// The build without USB access (the network discovery program's): every operation of the USB
// classes, with the result that build promises, as one table.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "vf/Common/SDevice.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/USBSDK/Inner/FillExtendedDeviceID.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBInterface.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;

namespace {

// Returns true for every info; the test expects it never to be called.
class CountingFunctor : public SUSBDeviceFinder::SFunctor {
public:
    bool operator()(const SUSBDeviceInfo&) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

// An info that would name a found device in the full build: this build ignores it.
SUSBDeviceInfo ClaimedDevice() {
    SSharedPtr<Inner::SUSBDeviceInfoImpl> impl(new Inner::SUSBDeviceInfoImpl());
    static char token;
    // The address of a static byte gives device a non-null value without any libusb context.
    impl->device = reinterpret_cast<struct libusb_device*>(&token);
    impl->descriptor.vendorId = 0x04e8;
    impl->descriptor.productId = 0x3441;
    impl->descriptor.serialNumber = "SER";
    impl->deviceId = "MFG:Maker;MDL:Model;CMD:EXT;";
    impl->nativeDevicePath = "/dev/usb/lp0";
    impl->valid = true;
    return SUSBDeviceInfo(impl);
}

// True only when there is no implementation and every accessor yields an empty or zero value; it
// applies to a default info and to one built from an implementation alike.
bool IsEmptyRecord(const SUSBDeviceInfo& info) {
    const SUSBDeviceDescriptor& d = info.deviceDescriptor();
    return !info.impl() && info.extendedDeviceId.isEmpty() && d.vendorId == 0 && d.productId == 0 &&
           d.serialNumber.isEmpty() && d.product.isEmpty() && d.manufacturer.isEmpty() &&
           d.numConfigurations == 0 && info.deviceId().isEmpty() && info.nativeDevicePath().isEmpty() &&
           info.miscInfoMap().empty() && !info.valid() && !info.operable();
}

// Written into the count out-parameters so that any write to them shows; it fits in an unsigned
// short.
const int kUntouched = 0x5a5a;

TEST(UnsupportedUSB, EveryOperationGivesTheResultOfTheNullBuild) {
    // Initialization must succeed even in this build.
    ASSERT_TRUE(SUSBInitializer::Initialize());

    SUSBDeviceInfo blank;
    SUSBDeviceInfo claimed = ClaimedDevice();
    SUSBDevice device(claimed);
    SUSBDeviceControl control(device);
    SUSBInterface iface(device);

    SUSBDeviceFinder::SFilter keepAll;
    CountingFunctor functor;
    // Two entries to begin with, so that clearing by the finder calls can be seen.
    std::vector<SUSBDeviceInfo> found(2);
    unsigned int unknown = kUntouched;
    SUSBConfigurationDescriptor configuration;
    unsigned char buffer[16];
    // The fill byte shows whether any read wrote into the buffer.
    std::memset(buffer, 0xa5, sizeof buffer);
    unsigned short controlCount = kUntouched;
    unsigned int bulkCount = kUntouched;

    // Results as integers: SUSBRes values, bools as 0 and 1, -1 for operations without a result
    // (their effect is checked after the table).
    struct Row {
        const char* operation;
        std::function<int()> call;
        int expected;
    };
    const int kNone = -1;
    // Rows run in order, so later rows see what earlier ones did; every SUSBRes row expects the
    // same value, 3.
    const Row rows[] = {
        {"FindAllDevices(filter, functor)", [&] { return SUSBDeviceFinder::FindAllDevices(keepAll, functor); }, 3},
        {"FindAllDevices(functor)", [&] { return SUSBDeviceFinder::FindAllDevices(functor); }, 3},
        {"FindAllDevices(vector)", [&] { return SUSBDeviceFinder::FindAllDevices(found); }, 3},
        {"FindDevicesWithANDFilter(functor)",
         [&] { return SUSBDeviceFinder::FindDevicesWithANDFilter(0, 0, "", "", "", "", functor); }, 3},
        {"FindDevicesWithANDFilter(vector)",
         [&] {
             // Grown again after the earlier FindAllDevices row, so this row is checked for
             // clearing as well.
             found.resize(2);
             return SUSBDeviceFinder::FindDevicesWithANDFilter(0x04e8, 0x3441, "SER", "", "", "", found);
         },
         3},
        {"IsUnknownDevicesPresent", [&] { return SUSBDeviceFinder::IsUnknownDevicesPresent(unknown); }, 3},

        {"default SUSBDeviceInfo is an empty record", [&] { return int(IsEmptyRecord(blank)); }, 1},
        {"SUSBDeviceInfo from an implementation is an empty record", [&] { return int(IsEmptyRecord(claimed)); }, 1},
        {"the empty values are the same static objects for every info",
         [&] {
             // The empty device ID and the empty path must still be distinct objects.
             return int(&blank.deviceDescriptor() == &claimed.deviceDescriptor() &&
                        &blank.deviceId() == &claimed.deviceId() &&
                        &blank.nativeDevicePath() == &claimed.nativeDevicePath() &&
                        &blank.deviceId() != &blank.nativeDevicePath() &&
                        &blank.miscInfoMap() == &claimed.miscInfoMap());
         },
         1},
        {"SUSBDeviceInfo::reset",
         [&] {
             // Run after the empty-record rows; the check after the table shows the info is still
             // empty.
             claimed.reset();
             return kNone;
         },
         kNone},
        {"FillExtendedDeviceID", [&] { return Inner::FillExtendedDeviceID(claimed); }, 3},

        {"SUSBDevice has no implementation", [&] { return int(!device.impl()); }, 1},
        {"SUSBDevice::open", [&] { return device.open(); }, 3},
        {"SUSBDevice::isOpened", [&] { return int(device.isOpened()); }, 0},
        {"SUSBDevice::close", [&] { return int(device.close()); }, 0},
        {"SUSBDevice::getConfigurationDescriptor",
         [&] { return device.getConfigurationDescriptor(0, configuration); }, 0},

        {"SUSBDeviceControl::open", [&] { return control.open(); }, 3},
        {"SUSBDeviceControl::isOpened", [&] { return int(control.isOpened()); }, 0},
        {"SUSBDeviceControl::reset", [&] { return control.reset(); }, 3},
        {"SUSBDeviceControl::setActiveConfiguration", [&] { return control.setActiveConfiguration(1); }, 3},
        {"SUSBDeviceControl::controlTransfer",
         [&] { return control.controlTransfer(0xC1, 0xE0, 0x0100, 0, buffer, sizeof buffer, 250, controlCount); },
         3},
        {"SUSBDeviceControl::controlTransfer of 0 bytes",
         [&] { return control.controlTransfer(0x41, 0x01, 0, 0, buffer, 0, 250, controlCount); }, 3},
        {"SUSBDeviceControl::close",
         [&] {
             control.close();
             return kNone;
         },
         kNone},

        {"SUSBInterface::open", [&] { return iface.open(); }, 3},
        {"SUSBInterface::open(alternate setting)", [&] { return iface.open(1); }, 3},
        {"SUSBInterface::isOpened", [&] { return int(iface.isOpened()); }, 0},
        {"SUSBInterface::bulkRead", [&] { return iface.bulkRead(buffer, sizeof buffer, 100, bulkCount); }, 3},
        {"SUSBInterface::bulkRead of 0 bytes", [&] { return iface.bulkRead(buffer, 0, 100, bulkCount); }, 3},
        {"SUSBInterface::bulkWrite", [&] { return iface.bulkWrite(buffer, sizeof buffer, 100, bulkCount); }, 3},
        {"SUSBInterface::bulkTransfer",
         [&] { return iface.bulkTransfer(0x81, buffer, sizeof buffer, 100, bulkCount); }, 3},
        {"SUSBInterface::setAltSetting", [&] { return iface.setAltSetting(1); }, 3},
        {"SUSBInterface::close",
         [&] {
             iface.close();
             return kNone;
         },
         kNone},
    };
    // SCOPED_TRACE puts the row's operation name on any failure.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_EQ(row.expected, row.call());
    }

    // What the operations left behind.
    EXPECT_EQ(0, functor.calls);
    // The finder calls left the vector empty, not merely unused.
    EXPECT_TRUE(found.empty());
    // The untouched pattern was overwritten with zero.
    EXPECT_EQ(0u, unknown);
    EXPECT_TRUE(IsEmptyRecord(claimed));
    // Neither transfer count was written.
    EXPECT_EQ(kUntouched, controlCount);
    EXPECT_EQ(static_cast<unsigned>(kUntouched), bulkCount);
    // No read put any bytes into the buffer.
    for (unsigned char byte : buffer) EXPECT_EQ(0xa5, byte);
    EXPECT_FALSE(device.isOpened());
    EXPECT_FALSE(control.isOpened());
    EXPECT_FALSE(iface.isOpened());
    // Pairs with the Initialize at the top of the test.
    SUSBInitializer::Deinitialize();
}

// The device port on top therefore opens nothing.
TEST(UnsupportedUSB, AUSBDeviceFailsToOpenWithNotSupported) {
    ASSERT_TRUE(SUSBInitializer::Initialize());
    // Only the IDs are set; the open still fails with NOT_SUPPORTED and leaves the device closed.
    Common::USB::SUSBDeviceInfo description;
    description.setVendorId(0x04e8);
    description.setProductId(0x3441);
    Common::SDevice device;
    EXPECT_EQ(Common::SDeviceRes::NOT_SUPPORTED, device.open(description));
    EXPECT_FALSE(device.isOpened());
    SUSBInitializer::Deinitialize();
}

}  // namespace
