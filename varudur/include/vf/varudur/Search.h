#pragma once
// The package's device search: the maker's devices on USB and, by SNMP, on the local links, as
// package device records; and the look-up of one device again from its record. Each network
// search of one family lasts about one second (DiscoveryCallback).

#include <list>

#include "vf/Common/ISCallback.h"
#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/TVFString.h"
#include "vf/varudur/DeviceInfo.h"

namespace KLDCommon {

// Goes on while at most one second has passed (or for any non-zero flag).
class DiscoveryCallback : public VelmoraFramework::Common::ISCallback {
public:
    static const uint64_t kLimitMs = 1000;
    bool execute(const Parameters& parameters) override {
        return parameters.flag != 0 || parameters.elapsed <= kLimitMs;
    }
};

class Search {
public:
    // The SNMP community of the CUPS SNMP configuration, or "public".
    Search();
    // The same from another file of that format.
    explicit Search(const char* snmpConfigPath);

    // Appenders: what the list held stays first.
    void find_UsbDevice_list(std::list<DeviceInfo>& devices) const;  // sorted by model
    void find_NetDevice_list_byType(std::list<DeviceInfo>& devices,
                                    VelmoraFramework::DiscoverySDK::SLanseek::Protocol family) const;
    void find_NetDevice_list(std::list<DeviceInfo>& devices) const;  // IPv4 and IPv6, sorted by model
    void find_vector(std::list<DeviceInfo>& devices) const;

    // The device of a record, found again, or null. The caller owns the result.
    VelmoraFramework::Common::USB::SUSBDeviceInfo* findUSBdevice(const DeviceInfo& device) const;
    VelmoraFramework::Common::Net::STCPDeviceInfo* findNETdevice(const DeviceInfo& device) const;

    const VFString& community() const { return m_community; }

private:
    void readCommunity(const char* path);

    VFString m_community;  // empty: the discovery's default
};

}  // namespace KLDCommon
