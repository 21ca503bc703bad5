#include "vf/DiscoverySDK/SDiscoveryUtils.h"

#include <cstring>

#include "vf/VFStringConversion.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace DiscoverySDK {

namespace {

// The maker and the OEM customers whose devices carry its engines.
const char kMakerName[] = "Velmora";
const char kBrandA[] = "Kestrel";
const char kBrandB[] = "Torvane";
const char kBrandBUpper[] = "TORVANE";
const char kBrandC[] = "Halden";

// Words in a model name that tell whose device it is when the vendor name says nothing.
const char* const kMakerSeriesPrefixes[] = {"VM-", "VX-", "VL-", "VF-"};
const char kBrandAFamily[] = "Skyline";
const char kBrandBModel[] = "TPX";
const char kBrandCModel[] = "HMF";
// What brand C's devices report as their vendor.
const char kBrandCGenericVendor[] = "Generic";

// Devices without a vendor string fill it with this.
const char kBlankVendor[] = "FF FF FF FF";

bool BeginsWith(const VFString& text, const char* word) {
    return VFStringRoutines::CompareCaseInsensitive(text.c_str(), word, std::strlen(word)) == 0;
}

bool Contains(const VFString& text, const char* word) {
    return VFStringRoutines::FindSubstrInsensitive(text.c_str(), word) != nullptr;
}

// The vendor cut to a brand word it begins with, keeping the vendor's own letter case.
bool CutToBrand(VFString& vendor, const char* brand) {
    if (!BeginsWith(vendor, brand)) return false;
    vendor = VFString(vendor.c_str(), std::strlen(brand));
    return true;
}

VFString VendorFromModel(const VFString& model) {
    for (const char* prefix : kMakerSeriesPrefixes) {
        if (Contains(model, prefix)) return VFString(kMakerName);
    }
    if (Contains(model, kBrandBModel)) return VFString(kBrandBUpper);
    if (Contains(model, kBrandAFamily)) return VFString(kBrandA);
    return VFString();
}

}  // namespace

void SDiscoveryUtils::RefineString(VFString& text) {
    text = VFStringConversion::RefineString(text);
}

bool SDiscoveryUtils::IsPrinter(const VFString&) {
    return true;
}

void SDiscoveryUtils::ProcessOfModelAndVendorName(VFString& model, VFString& vendor) {
    if (!CutToBrand(vendor, kMakerName) && !CutToBrand(vendor, kBrandA) && !CutToBrand(vendor, kBrandB) &&
        BeginsWith(vendor, kBlankVendor)) {
        vendor.clear();
    }
    if (vendor.isEmpty()) {
        vendor = VendorFromModel(model);
        if (vendor.isEmpty()) return;
    }
    if (std::strcmp(vendor.c_str(), kBrandCGenericVendor) == 0 && Contains(model, kBrandCModel)) {
        vendor = kBrandC;
    }
}

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
