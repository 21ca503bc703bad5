// A libusb whose start fails: the backend must not call libusb afterwards (libusb would work on
// a context that does not exist). This program provides libusb_init itself and traps the calls
// a search or an open would make.
#include <gtest/gtest.h>
#include <libusb.h>

#include <cstdlib>
#include <vector>

#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;

namespace {
int g_trapped = 0;
}

extern "C" {
int LIBUSB_CALL libusb_init(libusb_context**) {
    return LIBUSB_ERROR_OTHER;
}
void LIBUSB_CALL libusb_exit(libusb_context*) {
    ++g_trapped;
}
ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context*, libusb_device***) {
    ++g_trapped;
    return LIBUSB_ERROR_OTHER;
}
int LIBUSB_CALL libusb_open(libusb_device*, libusb_device_handle**) {
    ++g_trapped;
    return LIBUSB_ERROR_OTHER;
}
void LIBUSB_CALL libusb_unref_device(libusb_device*) {
    ++g_trapped;
}
}

namespace {

TEST(LibusbStartFailure, UsbIsUnavailableAndLibusbIsNotCalled) {
    // The framework still starts: USB is simply unavailable.
    ASSERT_TRUE(SUSBInitializer::Initialize());
    std::vector<SUSBDeviceInfo> found(1);
    EXPECT_EQ(SUSBRes::NOT_SUPPORTED, SUSBDeviceFinder::FindAllDevices(found));
    EXPECT_TRUE(found.empty());
    {
        SSharedPtr<Inner::SUSBDeviceInfoImpl> impl(new Inner::SUSBDeviceInfoImpl());
        static char token;
        impl->device = reinterpret_cast<libusb_device*>(&token);
        SUSBDevice device{SUSBDeviceInfo(impl)};
        EXPECT_EQ(SUSBRes::NOT_SUPPORTED, device.open());
    }
    SUSBInitializer::Deinitialize();
    EXPECT_EQ(0, g_trapped);
}

}  // namespace
