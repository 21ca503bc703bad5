/*
 * Opens the found device and its control endpoint just long enough for one vendor request, then
 * closes whatever it opened on every path past the support check. A device ID that does not name
 * the command returns before anything is opened.
 */
#include "vf/USBSDK/Inner/FillExtendedDeviceID.h"

#include <cstring>

#include "vf/Common/SDeviceIdParser.h"
#include "vf/Logger/SLogger.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

namespace {
// The answer is kept only up to its first zero byte or, failing that, the whole buffer.
const unsigned int kAnswerSize = 255;
}

SUSBRes::E FillExtendedDeviceID(SUSBDeviceInfo& info) {
    if (!Common::SDeviceIdParser::IsExtendedDeviceIdSupported(info.deviceId())) {
        VF_LOG("USB_SDK", 3, "Extended device ID cmd is not supported by device");
        return SUSBRes::NOT_SUPPORTED;
    }
    SUSBDevice device(info);
    SUSBRes::E result = device.open();
    if (result != SUSBRes::SUCCESS) {
        VF_LOG("USB_SDK", 4, "Cannot open device: %ts", SUSBRes::ToString(result));
        return result;
    }
    SUSBDeviceControl control(device);
    result = control.open();
    if (result != SUSBRes::SUCCESS) {
        VF_LOG("USB_SDK", 4, "Cannot open device control: %ts", SUSBRes::ToString(result));
        // The control never opened, so only the device is closed.
        device.close();
        return result;
    }

    char answer[kAnswerSize];
    std::memset(answer, 0, sizeof answer);
    unsigned short transferred = 0;
    result = control.controlTransfer(0xC1, 0xE0, 0x0100, 0, answer, kAnswerSize, 250, transferred);
    if (result != SUSBRes::SUCCESS) {
        VF_LOG("USB_SDK", 3, "Cannot get external device ID: %ts", SUSBRes::ToString(result));
    } else {
        // A full answer need not hold a zero byte: never read past the buffer.
        info.extendedDeviceId.assign(answer, strnlen(answer, kAnswerSize));
    }
    // Closed in reverse order of opening: the device's close answers false, and the device stays
    // open, while its control is still open.
    control.close();
    device.close();
    return result;
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
