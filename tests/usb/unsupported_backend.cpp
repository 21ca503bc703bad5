// The build without USB access: the same objects, and every operation answers NOT_SUPPORTED.
#include <gtest/gtest.h>

#include <vector>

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

TEST(UnsupportedUSB, EveryOperationAnswersNotSupported) {
    ASSERT_TRUE(SUSBInitializer::Initialize());
    std::vector<SUSBDeviceInfo> found(1);
    EXPECT_EQ(SUSBRes::NOT_SUPPORTED, SUSBDeviceFinder::FindAllDevices(found));
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(SUSBRes::NOT_SUPPORTED,
              SUSBDeviceFinder::FindDevicesWithANDFilter(0, 0, "", "", "", "", found));

    // Even an info that claims a device reference opens nothing.
    SSharedPtr<Inner::SUSBDeviceInfoImpl> impl(new Inner::SUSBDeviceInfoImpl());
    static char token;
    impl->device = reinterpret_cast<struct libusb_device*>(&token);
    impl->deviceId = "CMD:EXT;";
    SUSBDeviceInfo info(impl);
    SUSBDevice device(info);
    EXPECT_EQ(SUSBRes::NOT_SUPPORTED, device.open());
    EXPECT_FALSE(device.isOpened());
    EXPECT_EQ(SUSBRes::NOT_SUPPORTED, Inner::FillExtendedDeviceID(info));
    SUSBInterface iface(device);
    EXPECT_EQ(SUSBRes::MISUSE, iface.open());  // the device is not open
    SUSBInitializer::Deinitialize();
}

}  // namespace
