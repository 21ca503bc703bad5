// Device IDs and names as USB devices and network agents report them: the kind tests and the
// vendor-name rules. The mode words are compared with a plain reading of the device ID, the mask
// with its rules, and the name rules with answers that must not change when the text changes in
// ways the rules ignore.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "DeviceIdReading.h"
#include "FuzzCheck.h"
#include "vf/DiscoverySDK/SDeviceIdParser.h"
#include "vf/DiscoverySDK/SDiscoveryUtils.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::DiscoverySDK;
using DeviceIdReading::InList;
using DeviceIdReading::Value;

namespace {

std::string SwapCase(std::string text) {
    for (char& c : text) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80) c = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    return text;
}

bool BeginsWithNoCase(const std::string& text, const char* word) {
    const size_t n = std::strlen(word);
    if (text.size() < n) return false;
    for (size_t i = 0; i < n; ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(word[i])))
            return false;
    }
    return true;
}

VFString Vendor(const std::string& model, const std::string& vendor) {
    VFString m(model.c_str()), v(vendor.c_str());
    SDiscoveryUtils::ProcessOfModelAndVendorName(m, v);
    CHECK(model == m.c_str());  // the model is never changed
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the mask and the connection; the rest is the device ID, and its
    // first line doubles as a vendor name.
    const uint32_t mask = data[0] & 0x1F;
    const bool network = (data[0] & 0x80) != 0;
    const VFString deviceId(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string idText(deviceId.c_str());  // a C text ends at a NUL byte

    const std::string modes = Value(idText, "MODE");
    const bool fax1 = InList(modes, "FAX"), fax2 = InList(modes, "FAX2"), fax3 = InList(modes, "FAX3");
    CHECK(SDeviceIdParser::IsFax1(deviceId) == fax1);
    CHECK(SDeviceIdParser::IsFax2(deviceId) == fax2);
    CHECK(SDeviceIdParser::IsFax3(deviceId) == fax3);
    CHECK(SDeviceIdParser::IsFax(deviceId) == (fax1 || fax2 || fax3));

    const bool scanner = SDeviceIdParser::IsScanner(deviceId, network);
    const std::string model = Value(idText, "MDL");
    CHECK(model == SDeviceIdParser::GetModelName(deviceId).c_str());
    if (InList(modes, "SCN")) {
        CHECK(scanner);
    } else {
        // Only the model decides: the maker's name in front of it, repeated and in any letter
        // case, and the model's own letter case do not change the answer.
        const std::string other = "MDL:vELMORA \"Velmora\t" + SwapCase(model);
        CHECK(SDeviceIdParser::IsScanner(VFString(other.c_str()), network) == scanner);
    }

    bool wanted;
    if (mask & SWhatDiscover::AnyPrinter) {
        wanted = true;
    } else if ((mask & SWhatDiscover::Scanner) && scanner) {
        wanted = true;
    } else if ((mask & SWhatDiscover::AnyFax) == SWhatDiscover::AnyFax) {
        wanted = fax1 || fax2 || fax3;
    } else {
        wanted = ((mask & SWhatDiscover::Fax1) && fax1) || ((mask & SWhatDiscover::Fax2) && fax2) ||
                 ((mask & SWhatDiscover::Fax3) && fax3);
    }
    CHECK(SDeviceIdParser::IsWhatDiscover(deviceId, SWhatDiscover(mask), network) == wanted);

    size_t split = 1;
    while (split < size && data[split] != '\n') ++split;
    const std::string vendor(VFString(reinterpret_cast<const char*>(data) + 1, split - 1).c_str());
    const VFString cleaned = Vendor(model, vendor);
    // A vendor that begins with the maker's name keeps just that name, in its own letter case.
    if (BeginsWithNoCase(vendor, "Velmora")) CHECK(vendor.compare(0, 7, cleaned.c_str()) == 0 && cleaned.length() == 7);
    // The filler of a device without a vendor name counts as no name at all.
    if (BeginsWithNoCase(vendor, "FF FF FF FF")) CHECK(std::strcmp(cleaned.c_str(), Vendor(model, "").c_str()) == 0);
    // A cleaned-up vendor stays as it is.
    CHECK(std::strcmp(cleaned.c_str(), Vendor(model, cleaned.c_str()).c_str()) == 0);
    return 0;
}
