#pragma once
// The scanner listing: the maker's devices from the package's device search, filtered to the
// scanners this backend serves, and made into SANE devices whose names open them again.

#include <sane/sane.h>

#include <list>
#include <string>
#include <vector>

#include "vf/sane/utils/ConfigParser.h"
#include "vf/varudur/DeviceInfo.h"

namespace SANEBackendVMFP {

typedef std::list<KLDCommon::DeviceInfo> DeviceList;

// The devices of the package's device search: USB first, then, when network is set, the network.
void FetchDevices(bool network, DeviceList& devices);

// The scanners to list now, in listing order: the configuration is read and the devices are
// searched anew at every call (category "backend_c").
DeviceList find_scanners();

// Frees the array the last listing handed out (at exit).
void ReleaseDeviceList();

// The model of the device the last listing gave this SANE name; empty when it listed none.
std::string ListedModel(const std::string& saneName);

// The SANE name of a device: "usb;%04x;%04x;%s" (vendor id, product id, serial number),
// "usb;%04x;%04x" (no serial number, or one the name cannot carry), "net;%s" (an IPv4 address) or
// "net;" and the 16 bytes of an IPv6 address in 32 lower-case hexadecimal digits. False, with a
// log line, for a network device the name could not bring back: an IPv6 link-local address
// (its zone would be lost), an address that is no IP address, a name beyond 254 characters.
bool SaneDeviceName(const KLDCommon::DeviceInfo& device, std::string& name);

// A new SANE_Device for a device (free it with FreeSaneDevice); null when it has no name.
SANE_Device* getSaneDevice(const KLDCommon::DeviceInfo& device);
void FreeSaneDevice(SANE_Device* device);

// translated when it is a format of exactly two "%s" and nothing else, builtin otherwise: a
// message catalogue must not choose what printf reads.
const char* TwoStringFormat(const char* translated, const char* builtin);

bool is_vendor(const KLDCommon::DeviceInfo& device, const VectorString& vendors);
// The device ID announces a scanner ("SCN", any letter case).
bool is_scanner(const KLDCommon::DeviceInfo& device, const std::vector<ScannerType>& types, uint32_t mask);
// The device ID announces none, but its model is a configured scanner type of the mask.
bool is_legacy_scanner(const KLDCommon::DeviceInfo& device, const std::vector<ScannerType>& types, uint32_t mask);

}  // namespace SANEBackendVMFP
