#pragma once

#include "vf/USBSDK/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// Asks the device for the maker's extended device ID when its device ID names the command, and
// stores the answer in info.extendedDeviceId. NOT_SUPPORTED without opening anything when the
// device ID does not name it; a failed request leaves the text unchanged.
SUSBRes::E FillExtendedDeviceID(SUSBDeviceInfo& info);

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
