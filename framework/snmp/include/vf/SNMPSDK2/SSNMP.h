#pragma once
// The SNMP layer's result codes, its counted start of the Net-SNMP library, the one lock under
// which the layer calls into that library, and the fixed objects asked of printers.

#include <cstdint>

#include "vf/SCountedInitializer.h"
#include "vf/SMutex.h"
#include "vf/SNMPSDK2/SSNMPOid.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

struct SSNMPRes {
    enum E : int32_t {
        SUCCESS = 0,
        UNKNOWN = 1,          // a failure without a better code
        MISUSE = 2,           // wrong state, unsuitable PDU, missing argument
        TIMEOUT = 3,          // no response within the retries
        ADDRESS_ERROR = 4,    // an address that cannot be used
        BAD_PDU = 5,          // a PDU the library cannot build or send
        IO_ERROR = 6,         // socket failure
        PROTOCOL_ERROR = 7,   // malformed or unexpected message
        SECURITY_ERROR = 8    // SNMPv3 security failure, or a security option the layer refuses
    };

    // The member's name; "UNDEFINED" for any other value.
    static const char* ToString(E value);
};

// Counted start and stop of the library, driven by SCountedInitializer<SSNMP>. Every operation of
// the layer that needs the library also starts it on first use, so counting is optional.
class SSNMP {
public:
    static bool DoInitialize();
    static void DoDeinitialize();
    static uint32_t* DoGetCounter();
    // No HMAC-SHA1 authentication and no USM privacy in this system.
    static bool IsAdvancedCryptographySupported() { return false; }
};

namespace Inner {
// Serialises every call into the library. Not recursive: a thread holding it must not call a
// locking operation of the layer. Response callbacks run with it released.
extern SMutex g_netsnmp_mutex;
}  // namespace Inner

// Objects asked of a printer's agent, all without an instance (asked with GETNEXT).
extern const SSNMPOid g_printer_status_oid;      // hrPrinterStatus, the discovery probe
extern const SSNMPOid g_printer_oid;             // root of the Printer MIB
extern const SSNMPOid g_device_id_oids[3];       // our maker's, another maker's, the PWG object
extern const SSNMPOid g_device_ext_id_oid;       // our maker's extended device ID
extern const SSNMPOid g_serial_number_oids[3];   // our maker's, prtGeneralSerialNumber, another maker's
extern const SSNMPOid g_sys_descr_oid;
extern const SSNMPOid g_sys_name_oid;
extern const SSNMPOid g_sys_location_oid;
extern const SSNMPOid g_if_number_oid;
extern const SSNMPOid g_mac_address_oid;         // ifPhysAddress

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
