// The device listing of the backend layer.
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/sane/backend.h"
#include "vf/sane/dump.h"
#include "vf/sane/listing.h"
#include "vf/sane/utils/SupportedModels.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "backend_c";

// The array handed out by the last listing; it stays valid until the next one.
std::vector<SANE_Device*> g_listed(1, nullptr);

// The models of the last listing by SANE name: the name carries only the address, and a handle
// opened from it looks its model up here for the model's hardware options.
std::mutex g_modelsLock;
std::map<std::string, std::string> g_models;

void ReleaseListed() {
    for (SANE_Device* device : g_listed) FreeSaneDevice(device);
    g_listed.assign(1, nullptr);
}

bool IsVxVendor(const KLDCommon::DeviceInfo& device) {
    return std::strcmp(device.vendor.c_str(), "vx") == 0 || std::strcmp(device.vendor.c_str(), "VX") == 0;
}

}  // namespace

DeviceList find_scanners() {
    std::vector<ScannerType> types;
    const bool network = ConfigParser::load_info(types);
    const uint32_t mask = network ? ScannerType::USB | ScannerType::NET : ScannerType::USB;

    DeviceList devices;
    FetchDevices(network, devices);

    VectorString vendors;
    ConfigParser::load_vendors(vendors);
    if (vendors.empty()) ConfigParser::load_vendors_oem_conf(vendors);
    dump_Vector(vendors);

    DeviceList scanners;
    for (KLDCommon::DeviceInfo& device : devices) {
        if (device.isUsb) {
            const SupportedModels& models = SupportedModels::instance();
            const int vid = static_cast<int>(device.vid), pid = static_cast<int>(device.pid);
            if (!models.contains(vid, pid)) continue;
            device.setVendor(models.getVendorName(vid));
        } else if (IsVxVendor(device)) {
            VF_LOG(kCategory, 1, "changing to vantoll-porrack");
            device.setVendor("vantell-porrick");
        }
        if (!is_scanner(device, types, mask) && !is_legacy_scanner(device, types, mask)) continue;
        if (!vendors.empty() && !is_vendor(device, vendors)) continue;
        // Only a scanner that its name can open again is listed.
        std::string name;
        if (!SaneDeviceName(device, name)) continue;
        VF_LOG(kCategory, 1, "model <%x:%x> is supported!>", device.vid, device.pid);
        scanners.push_back(device);
    }
    return scanners;
}

SANE_Status backend_get_devices(const SANE_Device*** device_list, SANE_Bool) {
    const DeviceList scanners = find_scanners();
    std::vector<SANE_Device*> listed;
    listed.reserve(scanners.size() + 1);
    std::map<std::string, std::string> models;
    for (const KLDCommon::DeviceInfo& scanner : scanners) {
        if (SANE_Device* record = getSaneDevice(scanner)) listed.push_back(record);
        std::string name;
        if (SaneDeviceName(scanner, name)) models[name] = scanner.model.c_str();
    }
    {
        std::lock_guard<std::mutex> lock(g_modelsLock);
        g_models.swap(models);
    }
    listed.push_back(nullptr);
    ReleaseListed();
    g_listed.swap(listed);
    if (device_list != nullptr) *device_list = const_cast<const SANE_Device**>(g_listed.data());
    return SANE_STATUS_GOOD;
}

void ReleaseDeviceList() { ReleaseListed(); }

std::string ListedModel(const std::string& saneName) {
    std::lock_guard<std::mutex> lock(g_modelsLock);
    const auto found = g_models.find(saneName);
    return found == g_models.end() ? std::string() : found->second;
}

}  // namespace SANEBackendVMFP
