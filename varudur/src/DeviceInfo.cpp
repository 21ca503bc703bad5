#include "vf/varudur/DeviceInfo.h"

#include <arpa/inet.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "vf/Logger/SLogger.h"

namespace KLDCommon {

namespace {

const char kCategory[] = "varudur/deviceinfo";

// The parts of a SANE name are read into buffers of 256 bytes (the scan width is one less); a
// longer address or serial number makes the name invalid rather than being cut.
constexpr size_t kPartSize = 256;
#define VARUDUR_PART_FORMAT "%255s"

// An IPv6 address in a SANE name: its 16 bytes as 32 hexadecimal digits.
constexpr size_t kIPv6Bytes = 16;

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// True when the scan that ended at end took the whole token: it did not stop at the width.
bool TokenEnded(const char* name, int end) {
    return name[end] == '\0' || std::isspace(static_cast<unsigned char>(name[end]));
}

// The standard text of an IPv6 address given as hexadecimal digit pairs. The last pair may lack
// its second digit when the token ends there.
bool IPv6FromHex(const char* token, VFString& text) {
    uint8_t bytes[kIPv6Bytes];
    const size_t length = std::strlen(token);
    for (size_t i = 0; i < kIPv6Bytes; ++i) {
        const size_t at = 2 * i;
        const bool digitAlone = at + 1 == length;  // the token ends after this pair's first digit
        const int high = at < length ? HexValue(token[at]) : -1;
        const int low = at >= length || digitAlone ? 0 : HexValue(token[at + 1]);
        if (high < 0 || low < 0) {
            VF_LOG(kCategory, 4, "Can not parse as hex digit at %s", at < length ? token + at : "");
            return false;
        }
        bytes[i] = static_cast<uint8_t>(digitAlone ? high : (high << 4) | low);
    }
    char address[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, bytes, address, sizeof(address)) == nullptr) return false;
    text = address;
    return true;
}

}  // namespace

DeviceInfo::DeviceInfo(const VelmoraFramework::Common::Net::SNetDeviceInfo& device)
    : reportedModel(device.modelName),
      reportedVendor(device.vendorName),
      port(device.ipAddress),
      serial("0"),
      device_id(device.deviceId),
      model(device.modelName),
      vendor(device.vendorName),
      isUsb(false) {
    VF_LOG(kCategory, 1, "[Device] create TCP device: ######################");
    setModelVendorFromDeviceId(device_id.c_str());
    dump_Device(this);
}

DeviceInfo::DeviceInfo(const VelmoraFramework::Common::USB::SUSBDeviceInfo& device)
    : reportedModel(device.getModelName()),
      reportedVendor(device.vendorName),
      serial(device.serialNumber),
      device_id(device.deviceId),
      model(device.getModelName()),
      vendor(device.vendorName),
      vid(device.getVendorId()),
      pid(device.getProductId()) {
    VF_LOG(kCategory, 1, "[DeviceInfo] create USB device: ######################");
    setModelVendorFromDeviceId(device_id.c_str());
    dump_Device(this);
}

DeviceInfo::DeviceInfo(const char* saneName) {
    VF_LOG(kCategory, 1, "Create device by SANE_NAME: %s", saneName);
    const char* name = saneName != nullptr ? saneName : "";
    char part[kPartSize];
    unsigned int vendorId = 0, productId = 0;
    int end = 0;
    if (std::sscanf(name, "net;" VARUDUR_PART_FORMAT "%n", part, &end) == 1) {
        isUsb = false;
        if (!TokenEnded(name, end))
            valid = false;
        else if (std::strchr(part, '.') != nullptr)
            port = part;
        else
            valid = IPv6FromHex(part, port);
    } else if (std::sscanf(name, "usb;%4x;%4x;" VARUDUR_PART_FORMAT "%n", &vendorId, &productId, part,
                           &end) == 3) {
        valid = TokenEnded(name, end);
        if (valid) serial = part;
    } else if (std::sscanf(name, "usb;%4x;%4x", &vendorId, &productId) == 2) {
        serial.clear();
    } else {
        valid = false;
    }
    // A sign in front of the digits would wrap an id beyond 16 bits.
    if (vendorId > 0xFFFF || productId > 0xFFFF) valid = false;
    if (valid) {
        vid = vendorId;
        pid = productId;
        VF_LOG(kCategory, 1, "Create successfully: ");
    } else {
        VF_LOG(kCategory, 4, "Input SANE_NAME is wrong: ");
    }
}

void DeviceInfo::setModelVendorFromDeviceId(const char* deviceId) {
    if (deviceId == nullptr) return;
    vendor = getDeviceIdField(deviceId, "MFG:");
    model = getDeviceIdField(deviceId, "MDL:");
}

void DeviceInfo::setVendor(const std::string& text) {
    vendor = text.c_str();
}

void DeviceInfo::dump_Device(const DeviceInfo* device) {
    if (device == nullptr) return;
    VF_LOG(kCategory, 1, "Device Info: ------------------------");
    VF_LOG(kCategory, 1, "model:          %s", device->model.c_str());
    VF_LOG(kCategory, 1, "vendor:         %s", device->vendor.c_str());
    VF_LOG(kCategory, 1, "port:           %s", device->port.c_str());
    VF_LOG(kCategory, 1, "serial:         %s", device->serial.c_str());
    VF_LOG(kCategory, 1, "vid:pid         %04X:%04X", device->vid, device->pid);
    VF_LOG(kCategory, 1, "device_id:      %s", device->device_id.c_str());
    VF_LOG(kCategory, 1, "-------------------------------------");
}

bool compareDeviceInfo(const DeviceInfo& a, const DeviceInfo& b) {
    return std::strcmp(a.model.c_str(), b.model.c_str()) < 0;
}

VFString getDeviceIdField(const char* deviceId, const char* key) {
    if (deviceId == nullptr || key == nullptr || key[0] == '\0') return VFString();
    const char* value = std::strstr(deviceId, key);
    if (value == nullptr) return VFString();
    value += std::strlen(key);
    return VFString(value, std::strcspn(value, ";"));
}

}  // namespace KLDCommon
