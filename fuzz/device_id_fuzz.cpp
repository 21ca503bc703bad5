// IEEE 1284 device IDs as devices and agents send them.
#include <cstddef>
#include <cstdint>

#include "vf/Common/SDeviceIdParser.h"

using VelmoraFramework::VFString;
using VelmoraFramework::Common::SDeviceIdParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first line is a wanted key, the rest the device ID.
    size_t split = 0;
    while (split < size && data[split] != '\n') ++split;
    const VFString key(reinterpret_cast<const char*>(data), split);
    const VFString id(split < size ? reinterpret_cast<const char*>(data) + split + 1 : "",
                      split < size ? size - split - 1 : 0);
    SDeviceIdParser::GetValueByKey(id, key.c_str());
    SDeviceIdParser::GetModelName(id);
    SDeviceIdParser::GetVendorName(id);
    SDeviceIdParser::IsExtendedDeviceIdSupported(id);
    SDeviceIdParser::CheckCapabilityInList(id, key.c_str());
    return 0;
}
