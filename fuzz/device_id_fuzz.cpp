// IEEE 1284 device IDs as devices and agents send them. Every answer of the parser is compared
// with a second, plain reading of the same text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "DeviceIdReading.h"
#include "FuzzCheck.h"
#include "vf/Common/SDeviceIdParser.h"

using VelmoraFramework::VFString;
using VelmoraFramework::Common::SDeviceIdParser;
using DeviceIdReading::InList;
using DeviceIdReading::Value;

namespace {

bool Same(const VFString& got, const std::string& expected) {
    return expected == got.c_str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first line is a wanted key, the rest the device ID.
    size_t split = 0;
    while (split < size && data[split] != '\n') ++split;
    const VFString key(reinterpret_cast<const char*>(data), split);
    const VFString id(split < size ? reinterpret_cast<const char*>(data) + split + 1 : "",
                      split < size ? size - split - 1 : 0);
    // Both texts end at a NUL byte, as C texts do.
    const std::string keyText(key.c_str()), idText(id.c_str());

    CHECK(Same(SDeviceIdParser::GetValueByKey(id, key.c_str()), Value(idText, keyText)));
    CHECK(Same(SDeviceIdParser::GetModelName(id), Value(idText, "MDL")));
    CHECK(Same(SDeviceIdParser::GetVendorName(id), Value(idText, "MFG")));
    CHECK(SDeviceIdParser::IsExtendedDeviceIdSupported(id) == InList(Value(idText, "CMD"), "EXT"));
    CHECK(SDeviceIdParser::CheckCapabilityInList(id, key.c_str()) == InList(idText, keyText));
    CHECK(SDeviceIdParser::CheckCapability(id, "CMD", key.c_str()) == InList(Value(idText, "CMD"), keyText));
    return 0;
}
