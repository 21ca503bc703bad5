/*
 * Supplies ready-made request handlers for the multiplexor and two converters from octet-string
 * values to display text. Each handler queues its request in addRequest. The multiplexor later
 * passes it the bindings of its own slice of a response through onData or onRow, or reports a
 * failure through onError or onFinish. The printer check only ever clears its flag. The GETNEXT
 * handler collects values and drops OIDs the agent rejects, and the MAC handler walks one table
 * column until a row converts to a six-byte address.
 */
#include "vf/SNMPSDK2/SSNMPHandlers.h"

#include "vf/SNMPSDK2/SSNMP.h"
#include "vf/VFConvertUTF.h"
#include "vf/VFStringConversion.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

// Row limit of the MAC walk: rows whose value does not convert are passed over, up to five rows in
// all.
const uint32_t kMACRows = 5;
const uint32_t kMACLength = 6;

bool IsText(const SSNMPValue& value) {
    return value.getType() == SSNMPValue::TypeOctetString || value.getType() == SSNMPValue::TypeBitString;
}

}  // namespace

void SSNMPPrinterCheckHandler::addRequest(SSNMPRequestMultiplexor& multiplexor) {
    multiplexor.addGetNextRequest(std::vector<SSNMPOid>(1, g_printer_oid), *this);
}

void SSNMPPrinterCheckHandler::onData(SSNMPRequestMultiplexor&, const SSNMPVarBindList::const_iterator& begin,
                                      const SSNMPVarBindList::const_iterator& end) {
    // An empty slice, a next object outside the printer subtree or an exception value all mean no
    // printer; nothing here sets the flag back.
    if (begin == end || !begin->first.startsWith(g_printer_oid) || begin->second.isException()) m_is_printer = false;
}

void SSNMPPrinterCheckHandler::onError(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) {
    m_is_printer = false;
}

void SSNMPSimpleGetNextHandler::addRequest(SSNMPRequestMultiplexor& multiplexor) {
    if (!m_oids.empty()) multiplexor.addGetNextRequest(m_oids, *this);
}

void SSNMPSimpleGetNextHandler::onData(SSNMPRequestMultiplexor&, const SSNMPVarBindList::const_iterator& begin,
                                       const SSNMPVarBindList::const_iterator& end) {
    SSNMPVarBindList::const_iterator it = begin;
    // Bindings pair with m_oids by position, up to the shorter of the two, so m_values holds only
    // the matching ones and its positions need not line up with m_oids.
    for (size_t i = 0; i < m_oids.size() && it != end; ++i, ++it) {
        // Outside its OID the agent's next object lies in another subtree: not an answer.
        if (it->first.startsWith(m_oids[i])) m_values.push_back(it->second);
    }
}

// Drops the OID the agent rejected and queues the rest again; processResponse builds its next PDUs
// after this returns, so the retry goes out in the same round. An OID not in the list, or an
// emptied list, queues nothing.
void SSNMPSimpleGetNextHandler::onError(SSNMPRequestMultiplexor& multiplexor, SSNMPPDU::ErrorStatus,
                                        const SSNMPOid& oid) {
    for (std::vector<SSNMPOid>::iterator it = m_oids.begin(); it != m_oids.end(); ++it) {
        if (*it == oid) {
            m_oids.erase(it);
            addRequest(multiplexor);
            return;
        }
    }
}

void SSNMPMACAddressHandler::addRequest(SSNMPRequestMultiplexor& multiplexor) {
    multiplexor.addTableRequest(std::vector<SSNMPOid>(1, g_mac_address_oid), *this, kMACRows, SSNMPOid(), SSNMPOid());
}

bool SSNMPMACAddressHandler::onRow(SSNMPRequestMultiplexor&, const SSNMPOid&, const std::map<SSNMPOid, SSNMPValue>& row) {
    const std::map<SSNMPOid, SSNMPValue>::const_iterator found = row.find(g_mac_address_oid);
    if (found == row.end()) return false;
    m_mac_address = ToMACAddressString(found->second);
    // True ends the walk; an empty result (wrong type or length) lets it go on to the next row.
    return !m_mac_address.isEmpty();
}

void SSNMPMACAddressHandler::onFinish(SSNMPRequestMultiplexor&, SSNMPPDU::ErrorStatus, const SSNMPOid&) {}

// Each of the six bytes becomes two uppercase hex digits, joined by spaces: bytes 00 1A 2B 3C 4D
// 5E give "00 1A 2B 3C 4D 5E".
VFString ToMACAddressString(const SSNMPValue& value) {
    if (!IsText(value)) return VFString();
    const SConstByteRange bytes = value.toByteRange();
    if (bytes.size != kMACLength || bytes.data == nullptr) return VFString();
    const uint8_t* b = static_cast<const uint8_t*>(bytes.data);
    VFString text;
    char pair[4];
    for (uint32_t i = 0; i < kMACLength; ++i) {
        if (i != 0) text.append(" ");
        VFStringRoutines::Sprintf(pair, "%X%X", static_cast<unsigned>(b[i] >> 4), static_cast<unsigned>(b[i] & 0x0F));
        text.append(pair);
    }
    return text;
}

VFString ToRefinedString(const SSNMPValue& value) {
    if (!IsText(value)) return VFString();
    const SConstByteRange range = value.toByteRange();
    const uint8_t* bytes = static_cast<const uint8_t*>(range.data);
    const uint32_t size = range.size;
    if (size == 0 || bytes == nullptr) return VFString();
    bool allFF = true;
    // A value made only of 0xFF bytes gives empty text; the loop stops at the first other byte.
    for (uint32_t i = 0; i < size && allFF; ++i) allFF = bytes[i] == 0xFF;
    if (allFF) return VFString();
    VFString text;
    // A single byte is taken as it stands even when it is not legal UTF-8.
    if (size == 1 || isLegalUTF8Sequence(bytes, bytes + size)) {
        text = value.toString();
    } else {
        // A device ID that starts with the two-byte length field of the IEEE 1284 format.
        if (size == 2 || bytes[2] == 0) return VFString();
        // The length field itself is not read: the text runs from byte 2 to the first zero byte or
        // the end, so a value C0 07 41 42 43 00 that fails the UTF-8 check gives ABC.
        uint32_t n = 0;
        while (2 + n < size && bytes[2 + n] != 0) ++n;
        text.assign(reinterpret_cast<const char*>(bytes + 2), n);
    }
    return VFStringConversion::RefineString(text);
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
