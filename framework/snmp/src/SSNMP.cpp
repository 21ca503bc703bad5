// The library's start and stop, the layer's lock, the code translations and the fixed OIDs.
#include "vf/SNMPSDK2/SSNMP.h"

#include "NetSNMP.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace Inner {

// Guards every call into the library from this layer: DoInitialize and DoDeinitialize hold it
// around the start and stop, and the dispatch helpers declared in LibraryLockOwner.h take and
// release it around the library's callbacks.
SMutex g_netsnmp_mutex;
// Makes a second start or stop a no-op; the shown code reads and writes it only while
// g_netsnmp_mutex is held.
bool g_netsnmp_initialized = false;

namespace {

// Reachable from outside this file only through SSNMP::DoGetCounter, which hands out its address.
uint32_t g_counter = 0;

// A handler that drops every message: with no handler enabled the library falls back to
// standard error.
void SilenceLibrary() { netsnmp_register_loghandler(NETSNMP_LOGHANDLER_NONE, LOG_DEBUG); }

}  // namespace

// Expects g_netsnmp_mutex to be held by the caller. A second call returns at once and changes no
// setting, and the function returns true in every case, so a start never reports failure.
bool InitializeNetSNMP() {
    if (g_netsnmp_initialized) return true;
    // Set before init_snmp because it reads these while starting: no configuration files, alarms
    // without a signal, and no persistent state loaded or saved.
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_ALARM_DONT_USE_SIG, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_PERSIST_STATE, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
    // The layer works with numeric OIDs only: no MIB directory, and whatever the start-up still
    // says about missing modules goes nowhere.
    netsnmp_set_mib_directory("");
    // Registered before init_snmp so that its start-up messages already go to the dropping
    // handler.
    SilenceLibrary();
    init_snmp("");
    snmp_disable_syslog();
    snmp_disable_filelog();
    snmp_disable_stderrlog();
    snmp_disable_calllog();
    snmp_disable_log();
    // Registered again because snmp_disable_log turns off every handler, the one above included;
    // with none enabled the library would fall back to standard error.
    SilenceLibrary();
    netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_QUICK_PRINT, 1);
    // Adds a user built from the library's defaults to its USM user list; when creation returns
    // null nothing is added and the start still counts as done.
    if (struct usmUser* user = usm_create_user()) usm_add_user(user);
    g_netsnmp_initialized = true;
    return true;
}

// Every library session is closed before snmp_shutdown, and a call while not started does nothing;
// the caller holds g_netsnmp_mutex.
void DeinitializeNetSNMP() {
    if (!g_netsnmp_initialized) return;
    snmp_close_sessions();
    snmp_shutdown("");
    g_netsnmp_initialized = false;
}

// Any type not listed, a null type among them, comes back as ASN_NULL; the unsigned 32-bit type
// goes out as a gauge.
uint8_t TranslateValueType(SSNMPValue::Type type) {
    switch (type) {
        case SSNMPValue::TypeNoSuchObject: return SNMP_NOSUCHOBJECT;
        case SSNMPValue::TypeNoSuchInstance: return SNMP_NOSUCHINSTANCE;
        case SSNMPValue::TypeEndOfMIBView: return SNMP_ENDOFMIBVIEW;
        case SSNMPValue::TypeInt32: return ASN_INTEGER;
        case SSNMPValue::TypeUInt32: return ASN_GAUGE;
        case SSNMPValue::TypeCounter32: return ASN_COUNTER;
        case SSNMPValue::TypeCounter64: return ASN_COUNTER64;
        case SSNMPValue::TypeOctetString: return ASN_OCTET_STR;
        case SSNMPValue::TypeBitString: return ASN_BIT_STR;
        case SSNMPValue::TypeOid: return ASN_OBJECT_ID;
        case SSNMPValue::TypeIPv4Address: return ASN_IPADDRESS;
        case SSNMPValue::TypeTimeTicks: return ASN_TIMETICKS;
        default: return ASN_NULL;
    }
}

// A type not listed gives 0, which is none of the message tags used here.
int TranslatePDUType(SSNMPPDU::Type type) {
    switch (type) {
        case SSNMPPDU::GET: return SNMP_MSG_GET;
        case SSNMPPDU::GETNEXT: return SNMP_MSG_GETNEXT;
        case SSNMPPDU::RESPONSE: return SNMP_MSG_RESPONSE;
        case SSNMPPDU::SET: return SNMP_MSG_SET;
        case SSNMPPDU::GETBULK: return SNMP_MSG_GETBULK;
        default: return 0;
    }
}

// The reverse of the map above; a tag not listed, such as a trap or report, gives the type whose
// value is 0.
SSNMPPDU::Type TranslatePDUType(int tag) {
    switch (tag) {
        case SNMP_MSG_GET: return SSNMPPDU::GET;
        case SNMP_MSG_GETNEXT: return SSNMPPDU::GETNEXT;
        case SNMP_MSG_RESPONSE: return SSNMPPDU::RESPONSE;
        case SNMP_MSG_SET: return SSNMPPDU::SET;
        case SNMP_MSG_GETBULK: return SSNMPPDU::GETBULK;
        default: return static_cast<SSNMPPDU::Type>(0);
    }
}

// Both 0 and -1 mean noError. Statuses 1 to 18 move up by one place, so 5 becomes the enum value
// 6; anything else, 19 or -2 for example, becomes unknownStatus.
SSNMPPDU::ErrorStatus TranslatePDUErrorStatus(long status) {
    if (status == 0 || status == -1) return SSNMPPDU::noError;
    if (status >= 1 && status <= 18) return static_cast<SSNMPPDU::ErrorStatus>(status + 1);
    return SSNMPPDU::unknownStatus;
}

// A level not listed gives 0.
int TranslateSecurityLevel(SSNMPv3USM::SecurityLevel level) {
    switch (level) {
        case SSNMPv3USM::noAuthNoPriv: return SNMP_SEC_LEVEL_NOAUTH;
        case SSNMPv3USM::authNoPriv: return SNMP_SEC_LEVEL_AUTHNOPRIV;
        case SSNMPv3USM::authPriv: return SNMP_SEC_LEVEL_AUTHPRIV;
        default: return 0;
    }
}

// Collapses the library's many error codes into the layer's few results; a code not named here and
// outside the ranges below gives UNKNOWN.
SSNMPRes::E TranslateSNMPError(int code) {
    switch (code) {
        case SNMPERR_SUCCESS: return SSNMPRes::SUCCESS;
        case SNMPERR_TIMEOUT: return SSNMPRes::TIMEOUT;
        case SNMPERR_BAD_ADDRESS: return SSNMPRes::ADDRESS_ERROR;
        case SNMPERR_TOO_LONG:
        case SNMPERR_V2_IN_V1:
        case SNMPERR_V1_IN_V2:
        case SNMPERR_BAD_REPEATERS:
        case SNMPERR_BAD_REPETITIONS:
        case SNMPERR_BAD_ASN1_BUILD:
        case SNMPERR_NO_VARS: return SSNMPRes::BAD_PDU;
        case SNMPERR_BAD_SENDTO: return SSNMPRes::IO_ERROR;
        case SNMPERR_BAD_PARSE:
        case SNMPERR_ASN_PARSE_ERR:
        case SNMPERR_USM_PARSEERROR:
        case SNMPERR_PROTOCOL: return SSNMPRes::PROTOCOL_ERROR;
        case SNMPERR_KRB5: return SSNMPRes::SECURITY_ERROR;
        default: break;
    }
    // -30..-37 (security model, message, engine id, user, level, authentication, time window,
    // decryption), -39 (security not configured) and -41..-50 but -47 (unknown report, USM).
    if ((code <= -30 && code >= -37) || code == -39 || (code <= -41 && code >= -50 && code != -47))
        return SSNMPRes::SECURITY_ERROR;
    return SSNMPRes::UNKNOWN;
}

// Only the library error is returned: the system errno is dropped, and the message text that
// snmp_sess_error allocates is freed at once.
int GetLastSNMPError(void* librarySession) {
    int libraryError = 0, systemError = 0;
    char* text = nullptr;
    snmp_sess_error(librarySession, &systemError, &libraryError, &text);
    free(text);
    return libraryError;
}

// The returned text belongs to the library and is not to be freed by the caller.
const char* SNMPErrorToString(int code) { return snmp_api_errstring(code); }

// Takes the first IPv6 address in list order on the interface with this index that is not
// link-local; FromReply passes a link-local sender's scope id as the index. On false, out is left
// as it was.
bool GetGlobalIPv6Address(const std::vector<NetSDK::SNetInterface>& interfaces, uint32_t index,
                          NetSDK::SIPAddress& out) {
    for (const NetSDK::SNetInterface& entry : interfaces) {
        if (entry.address.family() == NetSDK::SNet::IPv6 && entry.index == index && !entry.address.isLinkLocal()) {
            out = entry.address;
            return true;
        }
    }
    return false;
}

}  // namespace Inner

// A value outside the enum falls through the switch to "UNDEFINED".
const char* SSNMPRes::ToString(E value) {
    switch (value) {
        case SUCCESS: return "SUCCESS";
        case UNKNOWN: return "UNKNOWN";
        case MISUSE: return "MISUSE";
        case TIMEOUT: return "TIMEOUT";
        case ADDRESS_ERROR: return "ADDRESS_ERROR";
        case BAD_PDU: return "BAD_PDU";
        case IO_ERROR: return "IO_ERROR";
        case PROTOCOL_ERROR: return "PROTOCOL_ERROR";
        case SECURITY_ERROR: return "SECURITY_ERROR";
    }
    return "UNDEFINED";
}

// The start runs under the layer's lock so that it cannot interleave with other library calls;
// InitializeNetSNMP returns true every time, so this does too.
bool SSNMP::DoInitialize() {
    Inner::g_netsnmp_mutex.lock();
    const bool started = Inner::InitializeNetSNMP();
    Inner::g_netsnmp_mutex.unlock();
    return started;
}

void SSNMP::DoDeinitialize() {
    Inner::g_netsnmp_mutex.lock();
    Inner::DeinitializeNetSNMP();
    Inner::g_netsnmp_mutex.unlock();
}

// Callers get the address of the single shared counter and read or change it in place; nothing
// shown here locks it.
uint32_t* SSNMP::DoGetCounter() { return &Inner::g_counter; }

namespace {

// The arc count comes from the array type, so kSysName's 8 arcs give an OID of length 8.
template <size_t N>
SSNMPOid Oid(const uint32_t (&arcs)[N]) {
    return SSNMPOid(arcs, static_cast<uint32_t>(N));
}

// Our maker's objects live under its enterprise subtree; the other maker's are its published
// device-ID and serial-number objects.
const uint32_t kMakerDeviceId[] = {1, 3, 6, 1, 4, 1, 61174, 1, 2, 1, 1};
const uint32_t kMakerExtDeviceId[] = {1, 3, 6, 1, 4, 1, 61174, 1, 2, 1, 2};
const uint32_t kMakerSerialNumber[] = {1, 3, 6, 1, 4, 1, 61174, 1, 2, 1, 3};
const uint32_t kOtherDeviceId[] = {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 1, 1, 7};
const uint32_t kOtherSerialNumber[] = {1, 3, 6, 1, 4, 1, 11, 2, 3, 9, 4, 2, 1, 1, 3, 3};
const uint32_t kPwgDeviceId[] = {1, 3, 6, 1, 4, 1, 2699, 1, 2, 1, 2, 1, 1, 3};
const uint32_t kPrinterStatus[] = {1, 3, 6, 1, 2, 1, 25, 3, 5, 1, 1};
const uint32_t kPrinterMib[] = {1, 3, 6, 1, 2, 1, 43};
const uint32_t kPrtGeneralSerialNumber[] = {1, 3, 6, 1, 2, 1, 43, 5, 1, 1, 17};
const uint32_t kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1};
const uint32_t kSysName[] = {1, 3, 6, 1, 2, 1, 1, 5};
const uint32_t kSysLocation[] = {1, 3, 6, 1, 2, 1, 1, 6};
const uint32_t kIfNumber[] = {1, 3, 6, 1, 2, 1, 2, 1};
const uint32_t kIfPhysAddress[] = {1, 3, 6, 1, 2, 1, 2, 2, 1, 6};

}  // namespace

const SSNMPOid g_printer_status_oid = Oid(kPrinterStatus);
const SSNMPOid g_printer_oid = Oid(kPrinterMib);
// Three device-ID candidates in a fixed order: the maker's own, the other maker's, then the PWG
// object.
const SSNMPOid g_device_id_oids[3] = {Oid(kMakerDeviceId), Oid(kOtherDeviceId), Oid(kPwgDeviceId)};
const SSNMPOid g_device_ext_id_oid = Oid(kMakerExtDeviceId);
// Three serial-number candidates in a fixed order: the maker's own, the Printer MIB general serial
// number, then the other maker's.
const SSNMPOid g_serial_number_oids[3] = {Oid(kMakerSerialNumber), Oid(kPrtGeneralSerialNumber),
                                          Oid(kOtherSerialNumber)};
// The system and interface objects are named without a trailing instance arc.
const SSNMPOid g_sys_descr_oid = Oid(kSysDescr);
const SSNMPOid g_sys_name_oid = Oid(kSysName);
const SSNMPOid g_sys_location_oid = Oid(kSysLocation);
const SSNMPOid g_if_number_oid = Oid(kIfNumber);
const SSNMPOid g_mac_address_oid = Oid(kIfPhysAddress);

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
