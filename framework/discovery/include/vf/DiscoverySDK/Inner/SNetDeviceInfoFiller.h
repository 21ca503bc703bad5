#pragma once
// The questions a network search asks one found agent, chosen by the info mask, and the device
// description built from the answers. It sends nothing: the caller sends the PDUs it hands out
// and reports every answer, time-out and send failure.

#include <cstdint>
#include <vector>

#include "vf/Common/Net/SNetDeviceInfo.h"
#include "vf/DiscoverySDK/SWhatDiscover.h"
#include "vf/SNMPSDK2/SSNMPHandlers.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPRequestMultiplexor.h"
#include "vf/SNoncopyable.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

class SNetDeviceInfoFiller : private SNoncopyable {
public:
    // Bits of the info mask: the objects asked and the fields written.
    enum Info : uint32_t {
        DeviceId = 0x1,  // deviceId, modelName, vendorName
        SysDescription = 0x2,
        SerialNumber = 0x8,
        SysName = 0x10,
        SysLocation = 0x20,
        InterfaceCount = 0x40,
        MacAddress = 0x80,
        ExtendedDeviceId = 0x100,
    };

    // checkPrinter: ask first whether the agent implements the Printer MIB and give up if not.
    SNetDeviceInfoFiller(const SWhatDiscover& what, uint32_t infoMask, const Common::Net::SNetDeviceInfo& initial,
                         bool checkPrinter);

    // The first PDUs; none when nothing is to be asked.
    void startRequests(std::vector<SNMPSDK2::SSNMPPDU>& out);
    // The PDUs to send next (none once a printer check failed or the query was cancelled).
    void processResponse(const SNMPSDK2::SSNMPPDU& response, std::vector<SNMPSDK2::SSNMPPDU>& out);
    // A PDU that timed out, failed or could not be sent: the whole query has failed.
    void cancelRequest(uint32_t requestId);
    bool isFinished() const { return m_multiplexor.isFinished(); }

    // Writes the description and tells whether the device is to be reported.
    bool getDeviceInfo(Common::Net::SNetDeviceInfo& info) const;
    bool isPrinter(const Common::Net::SNetDeviceInfo& info) const;
    bool isConform(const Common::Net::SNetDeviceInfo& info) const;

    // Model and vendor from an IEEE 1284 device ID, normalised; false when it names neither.
    static bool GetModelAndVendorNames(const VFString& deviceId, VFString& model, VFString& vendor);

private:
    bool asks(uint32_t bit) const { return (m_info_mask & bit) != 0; }

    SWhatDiscover m_what;
    uint32_t m_info_mask;
    Common::Net::SNetDeviceInfo m_info;
    bool m_check_printer;
    bool m_cancelled;
    SNMPSDK2::SSNMPRequestMultiplexor m_multiplexor;
    SNMPSDK2::SSNMPPrinterCheckHandler m_printer_check_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_device_id_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_ext_id_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_serial_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_sys_descr_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_sys_name_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_sys_location_handler;
    SNMPSDK2::SSNMPSimpleGetNextHandler m_if_number_handler;
    SNMPSDK2::SSNMPMACAddressHandler m_mac_handler;
};

}  // namespace Inner
}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
