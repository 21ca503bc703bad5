#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"

namespace VelmoraFramework {
namespace USBSDK {

// The search itself; every other form of the finder ends here.
SUSBRes::E SUSBDeviceFinder::FindAllDevices(SFilter& filter, SFunctor& functor) {
    return Inner::Backend().findDevices(functor, filter);
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
