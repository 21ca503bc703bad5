// Device IDs and names as USB devices and network agents report them: the kind tests and the
// vendor-name rules.
#include <cstddef>
#include <cstdint>

#include "vf/DiscoverySDK/SDeviceIdParser.h"
#include "vf/DiscoverySDK/SDiscoveryUtils.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the mask and the connection; the rest is the device ID, and its
    // first line doubles as a vendor name.
    const uint32_t mask = data[0] & 0x1F;
    const bool network = (data[0] & 0x80) != 0;
    const VFString deviceId(reinterpret_cast<const char*>(data) + 1, size - 1);
    SDeviceIdParser::IsWhatDiscover(deviceId, SWhatDiscover(mask), network);
    SDeviceIdParser::IsScanner(deviceId, network);

    size_t split = 1;
    while (split < size && data[split] != '\n') ++split;
    VFString vendor(reinterpret_cast<const char*>(data) + 1, split - 1);
    VFString model = SDeviceIdParser::GetModelName(deviceId);
    SDiscoveryUtils::ProcessOfModelAndVendorName(model, vendor);
    return 0;
}
