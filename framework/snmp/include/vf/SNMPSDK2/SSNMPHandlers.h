#pragma once
// Small query handlers on the request multiplexor, and the texts the discovery keeps of values.

#include <cstdint>
#include <map>
#include <vector>

#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/SNMPSDK2/SSNMPRequestMultiplexor.h"
#include "vf/SNMPSDK2/SSNMPValue.h"
#include "vf/SNoncopyable.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

// Does the agent implement the Printer MIB? One GETNEXT on its root.
class SSNMPPrinterCheckHandler : public SSNMPRequestMultiplexor::SCallback, private SNoncopyable {
public:
    SSNMPPrinterCheckHandler() : m_is_printer(true) {}

    void addRequest(SSNMPRequestMultiplexor& multiplexor);
    void onData(SSNMPRequestMultiplexor& multiplexor, const SSNMPVarBindList::const_iterator& begin,
                const SSNMPVarBindList::const_iterator& end) override;
    void onError(SSNMPRequestMultiplexor& multiplexor, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    bool isPrinter() const { return m_is_printer; }

private:
    bool m_is_printer;
};

// The values found by one GETNEXT on each of a list of OIDs, in the order they arrived.
class SSNMPSimpleGetNextHandler : public SSNMPRequestMultiplexor::SCallback, private SNoncopyable {
public:
    explicit SSNMPSimpleGetNextHandler(const std::vector<SSNMPOid>& oids) : m_oids(oids) {}
    explicit SSNMPSimpleGetNextHandler(const SSNMPOid& single) : m_oids(1, single) {}
    SSNMPSimpleGetNextHandler(const SSNMPOid* oids, uint32_t count) : m_oids(oids, oids + count) {}

    void addRequest(SSNMPRequestMultiplexor& multiplexor);
    void onData(SSNMPRequestMultiplexor& multiplexor, const SSNMPVarBindList::const_iterator& begin,
                const SSNMPVarBindList::const_iterator& end) override;
    void onError(SSNMPRequestMultiplexor& multiplexor, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    const std::vector<SSNMPOid>& getOids() const { return m_oids; }
    const std::vector<SSNMPValue>& getValues() const { return m_values; }

private:
    std::vector<SSNMPOid> m_oids;
    std::vector<SSNMPValue> m_values;
};

// The first 6-byte physical address among the first five rows of the interface table.
class SSNMPMACAddressHandler : public SSNMPRequestMultiplexor::STableCallback, private SNoncopyable {
public:
    SSNMPMACAddressHandler() {}

    void addRequest(SSNMPRequestMultiplexor& multiplexor);
    bool onRow(SSNMPRequestMultiplexor& multiplexor, const SSNMPOid& rowIndex,
               const std::map<SSNMPOid, SSNMPValue>& row) override;
    void onFinish(SSNMPRequestMultiplexor& multiplexor, SSNMPPDU::ErrorStatus status, const SSNMPOid& oid) override;

    const VFString& getMACAddress() const { return m_mac_address; }

private:
    VFString m_mac_address;
};

// The text of a textual object (names, descriptions, device IDs, serial numbers): octet and bit
// strings only, a leading two-byte length field skipped, blanks, tabs and double quotes trimmed.
VFString ToRefinedString(const SSNMPValue& value);
// "00 15 99 AB 0C 3F" of a 6-byte octet or bit string; empty for anything else.
VFString ToMACAddressString(const SSNMPValue& value);

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
