// The USB access of the discovery program's build: every operation answers NOT_SUPPORTED (3) or
// an empty value, touches no argument it need not, and never calls back.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBInterface.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;

namespace {

const SUSBRes::E kNotSupported = SUSBRes::NOT_SUPPORTED;

// Counts how often an enumeration calls it back; it returns true so that a callback would let the
// search go on, and each finder check expects calls to stay 0, so even a single call shows.
class CountingFunctor : public SUSBDeviceFinder::SFunctor {
public:
    bool operator()(const SUSBDeviceInfo&) override {
        ++calls;
        return true;
    }
    int calls = 0;
};

// An implementation record as a real search would have made it.
SSharedPtr<Inner::SUSBDeviceInfoImpl> FoundRecord() {
    // The fields are filled with non-empty values, so an info object built from this record and
    // still found empty shows that the record's contents were dropped rather than passed through.
    SSharedPtr<Inner::SUSBDeviceInfoImpl> impl(new Inner::SUSBDeviceInfoImpl());
    impl->valid = true;
    impl->deviceId = "MFG:Velmora;MDL:M300;";
    impl->descriptor.vendorId = 0x1234;
    impl->nativeDevicePath = "/dev/usb/lp0";
    return impl;
}

// Every accessor must give zero or empty, the impl pointer must be null, and valid and operable
// must be false. The same check covers default-built, record-built and reset objects.
void ExpectEmptyInfo(const SUSBDeviceInfo& info) {
    EXPECT_EQ(nullptr, info.impl().get());
    EXPECT_TRUE(info.extendedDeviceId.isEmpty());
    EXPECT_EQ(0, info.deviceDescriptor().vendorId);
    EXPECT_EQ(0, info.deviceDescriptor().productId);
    EXPECT_TRUE(info.deviceDescriptor().serialNumber.isEmpty());
    EXPECT_TRUE(info.deviceDescriptor().product.isEmpty());
    EXPECT_TRUE(info.deviceDescriptor().manufacturer.isEmpty());
    EXPECT_TRUE(info.deviceId().isEmpty());
    EXPECT_TRUE(info.nativeDevicePath().isEmpty());
    EXPECT_TRUE(info.miscInfoMap().empty());
    EXPECT_FALSE(info.valid());
    EXPECT_FALSE(info.operable());
}

// The operation text goes to SCOPED_TRACE, so a failing expectation inside check names the row it
// came from.
struct Row {
    const char* operation;
    std::function<void()> check;
};

TEST(NullUsbAccess, EveryOperationOfTheTable) {
    const std::vector<Row> rows = {
        {"SUSBDeviceFinder::FindAllDevices and every enumeration form",
         [] {
             CountingFunctor functor;
             SUSBDeviceFinder::SFilter filter;
             EXPECT_EQ(kNotSupported, SUSBDeviceFinder::FindAllDevices(filter, functor));
             EXPECT_EQ(kNotSupported, SUSBDeviceFinder::FindAllDevices(functor));
             // The vector starts with two elements, so only a call that clears it passes the
             // empty() check that follows.
             std::vector<SUSBDeviceInfo> devices(2);
             EXPECT_EQ(kNotSupported, SUSBDeviceFinder::FindAllDevices(devices));
             EXPECT_TRUE(devices.empty());
             EXPECT_EQ(kNotSupported,
                       SUSBDeviceFinder::FindDevicesWithANDFilter(0, 0, "", "", "", "", functor));
             // Refilled before the second vector form, so that form must clear the vector on its
             // own and cannot rely on the first call's clearing.
             devices.resize(1);
             EXPECT_EQ(kNotSupported,
                       SUSBDeviceFinder::FindDevicesWithANDFilter(0x1234, 1, "S", "M", "V", "/dev/usb/lp0", devices));
             EXPECT_TRUE(devices.empty());
             EXPECT_EQ(0, functor.calls);
         }},
        {"SUSBDeviceFinder::IsUnknownDevicesPresent",
         [] {
             // Starts at 7, so the check sees the call write 0 rather than leave the value as it
             // was.
             unsigned int count = 7;
             EXPECT_EQ(kNotSupported, SUSBDeviceFinder::IsUnknownDevicesPresent(count));
             EXPECT_EQ(0u, count);
         }},
        {"SUSBDeviceInfo constructors, accessors, reset and destructor",
         [] {
             const SUSBDeviceInfo fresh;
             ExpectEmptyInfo(fresh);
             // Built from a record marked valid with a device ID, vendor and path; it must still
             // read as empty before and after reset.
             SUSBDeviceInfo given(FoundRecord());
             ExpectEmptyInfo(given);
             given.reset();
             ExpectEmptyInfo(given);
             // The static empty values are one and the same for every record.
             EXPECT_EQ(&fresh.deviceId(), &given.deviceId());
             EXPECT_EQ(&fresh.nativeDevicePath(), &given.nativeDevicePath());
             EXPECT_EQ(&fresh.miscInfoMap(), &given.miscInfoMap());
             EXPECT_EQ(&fresh.deviceDescriptor(), &given.deviceDescriptor());
         }},
        {"SUSBDevice",
         [] {
             // Even with a filled record, the device keeps a null impl and open fails.
             SUSBDevice device{SUSBDeviceInfo(FoundRecord())};
             EXPECT_EQ(nullptr, device.impl().get());
             EXPECT_EQ(kNotSupported, device.open());
             EXPECT_FALSE(device.isOpened());
             // getConfigurationDescriptor is the one call in this table expected to answer
             // SUCCESS; close is compared as an int against 0.
             EXPECT_EQ(0, static_cast<int>(device.close()));
             SUSBConfigurationDescriptor descriptor;
             EXPECT_EQ(SUSBRes::SUCCESS, device.getConfigurationDescriptor(0, descriptor));
         }},
        {"SUSBDeviceControl",
         [] {
             const SUSBDevice device{SUSBDeviceInfo()};
             SUSBDeviceControl control(device);
             EXPECT_EQ(kNotSupported, control.open());
             EXPECT_FALSE(control.isOpened());
             EXPECT_EQ(kNotSupported, control.reset());
             EXPECT_EQ(kNotSupported, control.setActiveConfiguration(1));
             unsigned char data[4] = {1, 2, 3, 4};
             // The count is preset to 99 and the buffer to 1..4, so the checks after the transfer
             // show the call wrote neither.
             unsigned short transferred = 99;
             EXPECT_EQ(kNotSupported, control.controlTransfer(0xC1, 0, 0, 0, data, sizeof data, 1000, transferred));
             EXPECT_EQ(99, transferred);
             const unsigned char untouched[4] = {1, 2, 3, 4};
             EXPECT_EQ(0, std::memcmp(untouched, data, sizeof data));
             control.close();
             EXPECT_FALSE(control.isOpened());
         }},
        {"SUSBInterface",
         [] {
             const SUSBDevice device{SUSBDeviceInfo()};
             SUSBInterface pipes(device);
             EXPECT_EQ(kNotSupported, pipes.open());
             EXPECT_EQ(kNotSupported, pipes.open(1));
             EXPECT_FALSE(pipes.isOpened());
             unsigned char data[4] = {1, 2, 3, 4};
             // As for the control transfer, but with an unsigned int count shared by the three
             // bulk forms; after each one the count must still be 99.
             unsigned int transferred = 99;
             EXPECT_EQ(kNotSupported, pipes.bulkRead(data, sizeof data, 1000, transferred));
             EXPECT_EQ(99u, transferred);
             EXPECT_EQ(kNotSupported, pipes.bulkWrite(data, sizeof data, 1000, transferred));
             EXPECT_EQ(99u, transferred);
             EXPECT_EQ(kNotSupported, pipes.bulkTransfer(0x81, data, sizeof data, 1000, transferred));
             EXPECT_EQ(99u, transferred);
             const unsigned char untouched[4] = {1, 2, 3, 4};
             EXPECT_EQ(0, std::memcmp(untouched, data, sizeof data));
             EXPECT_EQ(kNotSupported, pipes.setAltSetting(1));
             pipes.close();
             EXPECT_FALSE(pipes.isOpened());
         }},
    };
    // The rows use EXPECT only, so a failure in one row lets it and the later rows run on, each
    // under its own trace.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        row.check();
    }
}

}  // namespace
