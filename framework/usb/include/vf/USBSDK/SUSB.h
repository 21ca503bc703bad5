#pragma once
// Process-wide start and stop of USB access, driven through SCountedInitializer<SUSB>.

#include <cstdint>

#include "vf/SCountedInitializer.h"

namespace VelmoraFramework {
namespace USBSDK {

class SUSB {
public:
    // Starts the backend. A backend that cannot start remembers it and answers every later USB
    // operation without touching the system; USB access is then simply unavailable, so this
    // still answers true and the rest of the framework starts.
    static bool DoInitialize();
    static void DoDeinitialize();
    static uint32_t* DoGetCounter();
};

typedef SCountedInitializer<SUSB> SUSBInitializer;

}  // namespace USBSDK
}  // namespace VelmoraFramework
