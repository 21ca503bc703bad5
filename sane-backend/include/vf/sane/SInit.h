#pragma once
// The counted start of the framework facilities every scan needs: the crypto layer, the socket
// system, the SNMP library and USB access, each behind its own counter. Started through
// SCountedInitializer<SInit>: the first start brings the four up in this order (undoing the
// earlier ones when one fails), the last release stops them in reverse order.

#include <cstddef>
#include <cstdint>

#include "vf/SCountedInitializer.h"

namespace VelmoraFramework {

class SInit {
public:
    static bool DoInitialize();
    static void DoDeinitialize();
    static uint32_t* DoGetCounter();
};

typedef SCountedInitializer<SInit> SInitInitializer;

namespace Inner {

// One facility of the start-up: its counted start and release, and how its failure is logged
// on "VF_CMN".
struct SInitFacility {
    bool (*start)();
    void (*release)();
    int failureLevel;
    const char* failureText;
};

// Starts the facilities in order; when one fails, logs it, releases the ones started before it
// in reverse order and answers false.
bool StartFacilities(const SInitFacility* facilities, size_t count);
// Releases the facilities in reverse order.
void ReleaseFacilities(const SInitFacility* facilities, size_t count);
// For tests: the facilities that SInit starts from now on (borrowed); null: the four above.
void UseFacilities(const SInitFacility* facilities, size_t count);

}  // namespace Inner

}  // namespace VelmoraFramework
