#pragma once
// The package's record of one found device, as the device search hands it to the scanner
// backend and the discovery program: made from a network or USB description (model and vendor
// then come from the IEEE 1284 device ID), or parsed back from a SANE device name.

#include <cstdint>
#include <string>

#include "vf/Common/Net/SNetDeviceInfo.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/TVFString.h"

namespace KLDCommon {

typedef VelmoraFramework::VFString VFString;

class DeviceInfo {
public:
    explicit DeviceInfo(const VelmoraFramework::Common::Net::SNetDeviceInfo& device);
    explicit DeviceInfo(const VelmoraFramework::Common::USB::SUSBDeviceInfo& device);
    // Parses a name of the scanner backend: "net;<address>" (an IPv4 address or host name, or an
    // IPv6 address as 32 hexadecimal digits), "usb;<vid>;<pid>;<serial>" or "usb;<vid>;<pid>".
    // Any other name leaves the record invalid (valid false).
    explicit DeviceInfo(const char* saneName);

    // model and vendor from the device ID's "MDL:" and "MFG:" values (empty when absent); a
    // null text changes nothing.
    void setModelVendorFromDeviceId(const char* deviceId);
    void setVendor(const std::string& text);
    // Logs the record's fields.
    static void dump_Device(const DeviceInfo* device);

    VFString reportedModel;   // as the description named it
    VFString reportedVendor;  // as the description named it
    VFString port;            // network: the address as text; USB: empty
    VFString serial;          // network: "0"; USB: the serial number
    VFString device_id;       // IEEE 1284 device ID
    VFString model;           // "MDL:" of the device ID
    VFString vendor;          // "MFG:" of the device ID
    uint32_t vid = 0;         // USB ids; 0 for network devices
    uint32_t pid = 0;
    bool valid = true;  // false only for a SANE name that could not be parsed
    bool isUsb = true;
};

// Orders records by the bytes of model.
bool compareDeviceInfo(const DeviceInfo& a, const DeviceInfo& b);

// The value after the first occurrence of key (with its colon, such as "MFG:") up to the next
// ";" or the end; empty when the key is absent. Case-sensitive.
VFString getDeviceIdField(const char* deviceId, const char* key);

}  // namespace KLDCommon
