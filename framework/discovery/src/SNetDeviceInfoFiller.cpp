/*
 * Gathers a network device's description over SNMP and decides whether it fits the search. The
 * constructor fixes the wanted fields (a mask tested through asks), the starting description and
 * whether a printer check comes first. startRequests registers one handler per wanted field, plus
 * the printer check, with a shared multiplexor, which yields the request PDUs. Each answer goes
 * through processResponse, which may yield follow-up PDUs. getDeviceInfo then copies the handlers'
 * values over the starting description and tests the result with isConform; once cancelRequest has
 * run, answers are ignored and getDeviceInfo fails.
 */
#include "vf/DiscoverySDK/Inner/SNetDeviceInfoFiller.h"

#include "vf/DiscoverySDK/SDeviceIdParser.h"
#include "vf/DiscoverySDK/SDiscoveryUtils.h"
#include "vf/Logger/SLogger.h"
#include "vf/SNMPSDK2/SSNMP.h"

namespace VelmoraFramework {
namespace DiscoverySDK {
namespace Inner {

using SNMPSDK2::SSNMPPDU;
using SNMPSDK2::SSNMPValue;

namespace {

const char kCategory[] = "VF_DISCOVERY_SDK";

// The first collected value, or null when the handler gathered none.
const SSNMPValue* First(const SNMPSDK2::SSNMPSimpleGetNextHandler& handler) {
    return handler.getValues().empty() ? nullptr : &handler.getValues().front();
}

}  // namespace

SNetDeviceInfoFiller::SNetDeviceInfoFiller(const SWhatDiscover& what, uint32_t infoMask,
                                           const Common::Net::SNetDeviceInfo& initial, bool checkPrinter)
    : m_what(what),
      m_info_mask(infoMask),
      m_info(initial),
      m_check_printer(checkPrinter),
      m_cancelled(false),
      m_device_id_handler(SNMPSDK2::g_device_id_oids, 3),
      m_ext_id_handler(SNMPSDK2::g_device_ext_id_oid),
      m_serial_handler(SNMPSDK2::g_serial_number_oids, 3),
      m_sys_descr_handler(SNMPSDK2::g_sys_descr_oid),
      m_sys_name_handler(SNMPSDK2::g_sys_name_oid),
      m_sys_location_handler(SNMPSDK2::g_sys_location_oid),
      m_if_number_handler(SNMPSDK2::g_if_number_oid) {}

void SNetDeviceInfoFiller::startRequests(std::vector<SSNMPPDU>& out) {
    out.clear();
    // With an empty mask and no printer check, out stays empty, so nothing is sent and
    // getDeviceInfo works only from the starting description.
    if (m_info_mask == 0 && !m_check_printer) return;
    // The order of the first PDU's bindings.
    if (m_check_printer) m_printer_check_handler.addRequest(m_multiplexor);
    if (asks(DeviceId)) m_device_id_handler.addRequest(m_multiplexor);
    if (asks(ExtendedDeviceId)) m_ext_id_handler.addRequest(m_multiplexor);
    if (asks(SerialNumber)) m_serial_handler.addRequest(m_multiplexor);
    if (asks(SysDescription)) m_sys_descr_handler.addRequest(m_multiplexor);
    if (asks(SysName)) m_sys_name_handler.addRequest(m_multiplexor);
    if (asks(SysLocation)) m_sys_location_handler.addRequest(m_multiplexor);
    if (asks(InterfaceCount)) m_if_number_handler.addRequest(m_multiplexor);
    if (asks(MacAddress)) m_mac_handler.addRequest(m_multiplexor);
    // The multiplexor turns every request registered above into the PDUs placed in out.
    m_multiplexor.startRequests(out);
}

void SNetDeviceInfoFiller::processResponse(const SSNMPPDU& response, std::vector<SSNMPPDU>& out) {
    // After cancellation each arriving answer only retires its own request id and nothing is added
    // to out, so the exchange winds down.
    if (m_cancelled) {
        m_multiplexor.cancelRequest(response.getRequestId());
        return;
    }
    m_multiplexor.processResponse(response, out);
    // The test runs after the multiplexor has handled the answer, so the printer handler has seen
    // it; each follow-up PDU is withdrawn from the multiplexor as well as dropped from out,
    // leaving no request pending.
    if (m_check_printer && !m_printer_check_handler.isPrinter()) {
        // Nothing more is asked of a device that is no printer.
        for (const SSNMPPDU& pdu : out) m_multiplexor.cancelRequest(pdu.getRequestId());
        out.clear();
    }
}

void SNetDeviceInfoFiller::cancelRequest(uint32_t requestId) {
    // The flag is set whatever request id is passed, and from then on both later answers and
    // getDeviceInfo fail.
    m_cancelled = true;
    m_multiplexor.cancelRequest(requestId);
}

bool SNetDeviceInfoFiller::getDeviceInfo(Common::Net::SNetDeviceInfo& info) const {
    if (m_cancelled) {
        VF_LOG(kCategory, 1, "SNetDeviceInfoFiller::getDeviceInfo: request failed");
        return false;
    }
    if (m_check_printer && !m_printer_check_handler.isPrinter()) {
        VF_LOG(kCategory, 1, "SNetDeviceInfoFiller::getDeviceInfo: not a printer");
        return false;
    }
    // Starts from the description given to the constructor, so fields that were not wanted or not
    // answered keep their initial values.
    if (&info != &m_info) info = m_info;

    // A device id already present is kept. Otherwise the answers are tried in order, and the first
    // one from which a model or vendor name can be parsed supplies the id and both names; if none
    // parses, all three stay as they were.
    if (asks(DeviceId) && info.deviceId.isEmpty()) {
        for (const SSNMPValue& value : m_device_id_handler.getValues()) {
            const VFString text = SNMPSDK2::ToRefinedString(value);
            VFString model, vendor;
            if (GetModelAndVendorNames(text, model, vendor)) {
                info.deviceId = text;
                info.modelName = model;
                info.vendorName = vendor;
                break;
            }
        }
    }
    // Unlike the device id and serial number, the single-value fields overwrite the initial value
    // whenever their handler collected one, and stay unchanged when it collected none.
    if (asks(ExtendedDeviceId)) {
        if (const SSNMPValue* value = First(m_ext_id_handler)) info.extendedDeviceId = SNMPSDK2::ToRefinedString(*value);
    }
    // Only when no serial number was given initially; the first answer that is non-empty after
    // refining wins.
    if (asks(SerialNumber) && info.serialNumber.isEmpty()) {
        for (const SSNMPValue& value : m_serial_handler.getValues()) {
            const VFString text = SNMPSDK2::ToRefinedString(value);
            if (!text.isEmpty()) {
                info.serialNumber = text;
                break;
            }
        }
    }
    if (asks(SysDescription)) {
        if (const SSNMPValue* value = First(m_sys_descr_handler)) info.sysDescription = SNMPSDK2::ToRefinedString(*value);
    }
    if (asks(SysName)) {
        if (const SSNMPValue* value = First(m_sys_name_handler)) info.sysName = SNMPSDK2::ToRefinedString(*value);
    }
    if (asks(SysLocation)) {
        if (const SSNMPValue* value = First(m_sys_location_handler)) info.sysLocation = value->toString();
    }
    if (asks(InterfaceCount)) {
        if (const SSNMPValue* value = First(m_if_number_handler)) info.interfaceCount = value->toUInt32();
    }
    // Filled only when the starting description has no MAC address; whatever the handler returns
    // is stored.
    if (asks(MacAddress) && info.macAddress.isEmpty()) info.macAddress = m_mac_handler.getMACAddress();
    return isConform(info);
}

bool SNetDeviceInfoFiller::isPrinter(const Common::Net::SNetDeviceInfo& info) const {
    // An empty description is never a printer, without asking SDiscoveryUtils.
    return !info.sysDescription.isEmpty() && SDiscoveryUtils::IsPrinter(info.sysDescription);
}

bool SNetDeviceInfoFiller::isConform(const Common::Net::SNetDeviceInfo& info) const {
    // A printer search rejects a device whose description does not look like a printer, but only
    // when the description was asked for. Without a wanted device id nothing else is tested; with
    // one, an empty id fails and a present one must pass the parser with its flag set to true.
    if (asks(SysDescription) && m_what.has(SWhatDiscover::AnyPrinter) && !isPrinter(info)) return false;
    if (!asks(DeviceId)) return true;
    if (info.deviceId.isEmpty()) return false;
    return SDeviceIdParser::IsWhatDiscover(info.deviceId, m_what, true);
}

bool SNetDeviceInfoFiller::GetModelAndVendorNames(const VFString& deviceId, VFString& model, VFString& vendor) {
    // Fails for an empty id or when neither name parses; the names are normalised only on success,
    // though model and vendor are overwritten either way once the id is non-empty.
    if (deviceId.isEmpty()) return false;
    model = SDeviceIdParser::GetModelName(deviceId);
    vendor = SDeviceIdParser::GetVendorName(deviceId);
    if (model.isEmpty() && vendor.isEmpty()) return false;
    SDiscoveryUtils::ProcessOfModelAndVendorName(model, vendor);
    return true;
}

}  // namespace Inner
}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
