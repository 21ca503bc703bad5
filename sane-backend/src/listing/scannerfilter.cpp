// Which found devices are scanners this backend serves.
#include <cstring>

#include "vf/Logger/SLogger.h"
#include "vf/VFStringRoutines.h"
#include "vf/sane/listing.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "scannerfilter";

// Log prefix only: "USB:" whenever the mask has the USB bit, even together with NET.
const char* Prefix(uint32_t mask) { return (mask & ScannerType::USB) != 0 ? "USB:" : ""; }

// A device counts as a scanner when "SCN" appears anywhere in its device ID, in any case.
bool AnnouncesScanner(const KLDCommon::DeviceInfo& device) {
    return strcasestr(device.device_id.c_str(), "SCN") != nullptr;
}

}  // namespace

// Decides on the device ID alone; the type list and mask only shape the log line.
bool is_scanner(const KLDCommon::DeviceInfo& device, const std::vector<ScannerType>&, uint32_t mask) {
    if (AnnouncesScanner(device)) {
        VF_LOG(kCategory, 1, "%s scanner <%s> has SCN", Prefix(mask), device.model.c_str());
        return true;
    }
    VF_LOG(kCategory, 1, "%s it is not scanner <%s>", Prefix(mask), device.model.c_str());
    return false;
}

// Only for devices without "SCN": matched by exact model name against configured types whose type
// bits share a bit with the mask, so it never agrees with is_scanner on one device.
bool is_legacy_scanner(const KLDCommon::DeviceInfo& device, const std::vector<ScannerType>& types, uint32_t mask) {
    if (!AnnouncesScanner(device)) {
        for (size_t i = 0; i < types.size(); ++i) {
            if ((types[i].type & mask) == 0 || types[i].model != device.model) continue;
            VF_LOG(kCategory, 1, "%s it is scanner <%s> find with scanner_type_list[%d] = <%s>", Prefix(mask),
                   device.model.c_str(), static_cast<int>(i), types[i].model.c_str());
            return true;
        }
    }
    VF_LOG(kCategory, 1, "%s it is not legacy scanner <%s>", Prefix(mask), device.model.c_str());
    return false;
}

// The first entry equal to the vendor ignoring case wins; an empty entry matches only an empty
// vendor, and an empty list matches nothing.
bool is_vendor(const KLDCommon::DeviceInfo& device, const VectorString& vendors) {
    for (const VFString& entry : vendors) {
        const bool bothEmpty = entry.isEmpty() && device.vendor.isEmpty();
        const bool same = !entry.isEmpty() && !device.vendor.isEmpty() &&
                          VelmoraFramework::VFStringRoutines::CompareCaseInsensitive(entry.c_str(),
                                                                                    device.vendor.c_str()) == 0;
        if (!bothEmpty && !same) continue;
        VF_LOG(kCategory, 1, "%s %s vendor name is suitable for %s", device.vendor.c_str(), device.model.c_str(),
               entry.c_str());
        return true;
    }
    return false;
}

}  // namespace SANEBackendVMFP
