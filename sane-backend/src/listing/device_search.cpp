// The one place where the listing asks for devices: the package's device search, with the SNMP
// community of the CUPS SNMP configuration (or "public"). The network search, about a second per
// address family, runs only when the configuration allows network scanning.
#include "vf/Logger/SLogger.h"
#include "vf/sane/listing.h"
#include "vf/varudur/Search.h"

namespace SANEBackendVMFP {

namespace {
const char kCategory[] = "backend_c";
}

void FetchDevices(bool network, DeviceList& devices) {
    const KLDCommon::Search search;
    search.find_UsbDevice_list(devices);
    if (!network) return;
    const size_t usb = devices.size();
    search.find_NetDevice_list(devices);
    VF_LOG(kCategory, 1, "found %d USB and %d network devices", static_cast<int>(usb),
           static_cast<int>(devices.size() - usb));
}

}  // namespace SANEBackendVMFP
