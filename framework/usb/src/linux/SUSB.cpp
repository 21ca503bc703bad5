/*
 * Routes SUSB's start and stop calls to the selected backend and keeps its counter in a file-level
 * variable, whose address DoGetCounter returns.
 */
#include "vf/USBSDK/SUSB.h"

#include "vf/USBSDK/Inner/SUSBBackend.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace {
uint32_t g_counter = 0;
}

bool SUSB::DoInitialize() {
    return Inner::Backend().initialize();
}

void SUSB::DoDeinitialize() {
    Inner::Backend().deinitialize();
}

uint32_t* SUSB::DoGetCounter() {
    return &g_counter;
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
