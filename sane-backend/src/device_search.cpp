// The one place where the listing asks for devices.
//
// The package's device search (KLDCommon::Search: find_UsbDevice_list, then find_NetDevice_list
// when network is set) takes this place once it exists. Until then the USB list is made here as
// that search makes it (the USB discovery of every kind of device, as records sorted by model),
// and the network list stays empty.
#include "vf/DiscoverySDK/SUSBDiscovery.h"
#include "vf/Logger/SLogger.h"
#include "vf/sane/listing.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "backend_c";
}

void FetchDevices(bool network, DeviceList& devices) {
    using namespace VelmoraFramework;
    std::vector<Common::USB::SUSBDeviceInfo> found;
    DiscoverySDK::SUSBDiscovery(DiscoverySDK::SWhatDiscover(DiscoverySDK::SWhatDiscover::Everything))
        .getDevices(found);
    DeviceList usb;
    for (const Common::USB::SUSBDeviceInfo& description : found) usb.emplace_back(description);
    usb.sort(KLDCommon::compareDeviceInfo);
    devices.splice(devices.end(), usb);
    if (network) VF_LOG(kCategory, 3, "network scanners are not searched in this build");
}

}  // namespace SANEBackendVMFP
