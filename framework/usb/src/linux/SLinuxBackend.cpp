// The backend table of the full build: libusb for search, devices and endpoint zero; usblp
// nodes for bulk transfers where the driver serves the device.
#include "vf/USBSDK/Inner/SLibUSBDevice.h"
#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/Inner/SUSBLPDevice.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

namespace {

SUSBRes::E FindDevices(SUSBDeviceFinder::SFunctor& functor, SUSBDeviceFinder::SFilter& filter) {
    return SLibUSBDevice::FindUSBDevices(functor, filter);
}

ISUSBDeviceBackend* NewDevice() {
    return new SLibUSBDevice();
}

ISUSBNodeBackend* NewNode() {
    return new SUSBLPDevice();
}

void ReleaseDevice(struct libusb_device* device) {
    if (SLibUSBDevice::IsStarted()) libusb_unref_device(device);
}

const SUSBBackend g_backend = {&SLibUSBDevice::Initialize,
                               &SLibUSBDevice::Deinitialize,
                               &FindDevices,
                               &NewDevice,
                               &NewNode,
                               &ReleaseDevice};

}  // namespace

const SUSBBackend& SUSBBackend::System() {
    return g_backend;
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
