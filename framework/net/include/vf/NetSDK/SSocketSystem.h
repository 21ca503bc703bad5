#pragma once
// Process-wide set-up of the socket layer, started through SCountedInitializer<SSocketSystem>.
// Starting makes the whole process ignore SIGPIPE, for good: stopping does not restore it.

#include <cstdint>

#include "vf/SCountedInitializer.h"

namespace VelmoraFramework {
namespace NetSDK {

class SSocketSystem {
public:
    static bool DoInitialize();
    static void DoDeinitialize();
    static uint32_t* DoGetCounter();
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
