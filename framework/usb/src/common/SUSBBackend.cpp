/*
 * Keeps one optional installed backend table that overrides the default until it is replaced.
 */
#include "vf/USBSDK/Inner/SUSBBackend.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

namespace {
const SUSBBackend* g_installed = nullptr;
}

const SUSBBackend& Backend() {
    return g_installed != nullptr ? *g_installed : DefaultBackend();
}

// Returns the table in use before the swap, the default's address when nothing was installed, so
// passing it back restores the earlier state.
const SUSBBackend* InstallBackend(const SUSBBackend* backend) {
    const SUSBBackend* previous = &Backend();
    g_installed = backend;
    return previous;
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
