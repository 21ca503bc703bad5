#pragma once
// Glue between the SNMP layer and the Net-SNMP library: the translations of codes, start-up under
// the lock, and the replaceable wait of the reactor. Callers of InitializeNetSNMP and
// DeinitializeNetSNMP hold g_netsnmp_mutex.

#include <poll.h>

#include <cstdint>
#include <vector>

#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNetInterface.h"
#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/SNMPSDK2/SSNMPPDU.h"
#include "vf/SNMPSDK2/SSNMPSession.h"
#include "vf/SNMPSDK2/SSNMPValue.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

bool InitializeNetSNMP();
void DeinitializeNetSNMP();

// Holds g_netsnmp_mutex with the library started, for one scope.
class SNetSNMPLock {
public:
    SNetSNMPLock() {
        g_netsnmp_mutex.lock();
        InitializeNetSNMP();
    }
    ~SNetSNMPLock() { g_netsnmp_mutex.unlock(); }
    SNetSNMPLock(const SNetSNMPLock&) = delete;
    SNetSNMPLock& operator=(const SNetSNMPLock&) = delete;
};

// The BER tag sent for a value type (0x05 for anything unknown).
uint8_t TranslateValueType(SSNMPValue::Type type);
// The PDU tag of a type (0 for none), and the type of a PDU tag (0 for any other tag).
int TranslatePDUType(SSNMPPDU::Type type);
SSNMPPDU::Type TranslatePDUType(int tag);
SSNMPPDU::ErrorStatus TranslatePDUErrorStatus(long status);
// The library's USM level (1 to 3) of a level; 0 for anything else.
int TranslateSecurityLevel(SSNMPv3USM::SecurityLevel level);
SSNMPRes::E TranslateSNMPError(int code);
int GetLastSNMPError(void* librarySession);
const char* SNMPErrorToString(int code);

// The first IPv6 entry of the list with that interface index that is not link-local.
bool GetGlobalIPv6Address(const std::vector<NetSDK::SNetInterface>& interfaces, uint32_t index,
                          NetSDK::SIPAddress& out);

// The reactor's wait; tests install their own to make it fail. Null restores poll().
typedef int (*SPollCall)(pollfd* descriptors, nfds_t count, int milliseconds);
SPollCall SetReactorPoll(SPollCall call);

}  // namespace Inner
}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
