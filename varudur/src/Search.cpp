#include "vf/varudur/Search.h"

#include <vector>

#include "vf/DiscoverySDK/SUSBDiscovery.h"
#include "vf/Logger/SLogger.h"
#include "vf/varudur/config_utils.h"

namespace KLDCommon {

using VelmoraFramework::Common::Net::SNetDeviceInfo;
using VelmoraFramework::Common::Net::STCPDeviceInfo;
using VelmoraFramework::Common::USB::SUSBDeviceInfo;
using VelmoraFramework::DiscoverySDK::SLanseek;
using VelmoraFramework::DiscoverySDK::SUSBDiscovery;
using VelmoraFramework::DiscoverySDK::SWhatDiscover;

namespace {

const char kCategory[] = "varudur/search";

// Printers and scanners on the network; every kind on USB.
const uint32_t kPrinterOrScanner = SWhatDiscover::AnyPrinter | SWhatDiscover::Scanner;
const uint32_t kUsbWhat = SWhatDiscover::Everything;
// Device ID with model and vendor, system description, serial number, system name and
// location, extended device ID.
const uint32_t kInfoMask = 315;
const uint32_t kCancelPeriodMs = 250;
const uint16_t kLocalPort = 22161;
const uint16_t kScanTcpPort = 9400;
const size_t kCommunityBuffer = kSnmpCommunityMax + 1;

// A search that is not cancelled by the caller's callback alone: the look-up of one device
// also ends after this long whatever the agent sends.
const uint32_t kLookupWholeTimeoutMs = 1000;

void SortAndAppend(std::list<DeviceInfo>& found, std::list<DeviceInfo>& devices) {
    found.sort(&compareDeviceInfo);  // std::list::sort is stable
    devices.splice(devices.end(), found);
}

}  // namespace

// The configuration is read from a fixed path chosen at build time (or by a test), never from
// outside input: its reader also runs "exec:" commands.
Search::Search() : Search(VARUDUR_CUPS_SNMP_CONF) {}

Search::Search(const char* snmpConfigPath) {
    char community[kCommunityBuffer] = {};
    if (snmpConfigPath != nullptr && get_snmp_community_from(snmpConfigPath, community) == 1) m_community = community;
    // The community is a password: the log says only that one is used.
    if (!m_community.isEmpty()) VF_LOG(kCategory, 0, "Use not default community = %s", "********");
}

void Search::find_UsbDevice_list(std::list<DeviceInfo>& devices) const {
    std::vector<SUSBDeviceInfo> descriptions;
    SUSBDiscovery(SWhatDiscover(kUsbWhat)).getDevices(descriptions);
    std::list<DeviceInfo> found;
    for (const SUSBDeviceInfo& description : descriptions) {
        VF_LOG(kCategory, 1, "Find USB device <%x:%x>", static_cast<unsigned>(description.getVendorId()),
               static_cast<unsigned>(description.getProductId()));
        found.push_back(DeviceInfo(description));
    }
    SortAndAppend(found, devices);
}

void Search::find_NetDevice_list_byType(std::list<DeviceInfo>& devices, SLanseek::Protocol family) const {
    SLanseek lanseek(kPrinterOrScanner, "public", family);
    DiscoveryCallback callback;
    lanseek.setCancelCallback(&callback, kCancelPeriodMs);
    lanseek.setLocalPort(kLocalPort);
    if (!m_community.isEmpty()) lanseek.setCommunity(m_community);
    std::vector<SNetDeviceInfo> descriptions;
    lanseek.getDevices(descriptions, true, kInfoMask);
    for (const SNetDeviceInfo& description : descriptions) devices.push_back(DeviceInfo(description));
}

void Search::find_NetDevice_list(std::list<DeviceInfo>& devices) const {
    std::list<DeviceInfo> found;
    find_NetDevice_list_byType(found, SLanseek::IPv4);
    find_NetDevice_list_byType(found, SLanseek::IPv6);
    SortAndAppend(found, devices);
}

void Search::find_vector(std::list<DeviceInfo>& devices) const {
    find_UsbDevice_list(devices);
    find_NetDevice_list(devices);
    VF_LOG(kCategory, 1, "found %d devices total", static_cast<int>(devices.size()));
}

SUSBDeviceInfo* Search::findUSBdevice(const DeviceInfo& device) const {
    SUSBDeviceInfo* description = new SUSBDeviceInfo();
    description->setVendorId(static_cast<uint16_t>(device.vid));
    description->setProductId(static_cast<uint16_t>(device.pid));
    description->serialNumber = device.serial;
    description->vendorName = device.vendor;
    description->portType = SUSBDeviceInfo::PipesAndEPZ;
    if (SUSBDiscovery(SWhatDiscover(kPrinterOrScanner)).findDevice(*description)) {
        VF_LOG(kCategory, 1, "usb device is found");
        return description;
    }
    VF_LOG(kCategory, 4, "could not find USB device ");
    delete description;
    return nullptr;
}

STCPDeviceInfo* Search::findNETdevice(const DeviceInfo& device) const {
    STCPDeviceInfo* description = new STCPDeviceInfo(device.port, kScanTcpPort);
    SLanseek lanseek(kPrinterOrScanner, "public", SLanseek::IPv4AndIPv6);
    if (!m_community.isEmpty()) lanseek.setCommunity(m_community);
    // Opening a device must not hang on an agent that never lets the query finish.
    DiscoveryCallback callback;
    lanseek.setCancelCallback(&callback, kCancelPeriodMs);
    lanseek.setWholeDiscoveryTimeout(kLookupWholeTimeoutMs);
    if (lanseek.findDeviceByIP(device.port.c_str(), *description, kInfoMask)) {
        VF_LOG(kCategory, 1, "tcp device is found");
        return description;
    }
    VF_LOG(kCategory, 4, "couldn't find TCP device ");
    delete description;
    return nullptr;
}

}  // namespace KLDCommon
