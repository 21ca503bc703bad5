/*
 * Wraps a library PDU handle with ownership: m_owns says whether reset frees it, and only the
 * constructor taking a raw pointer borrows. Whenever a PDU is attached, m_vars is pointed without
 * ownership at that PDU's own variables chain, so the binding list works on the PDU's bindings.
 * Every call into the library runs under its lock, and copies clone the whole PDU. Without a PDU
 * the getters return zero values.
 */
#include "vf/SNMPSDK2/SSNMPPDU.h"

#include <sys/socket.h>

#include "NetSNMP.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

netsnmp_pdu* Pdu(void* p) { return static_cast<netsnmp_pdu*>(p); }

}  // namespace

SSNMPPDU::SSNMPPDU() : m_pdu(nullptr), m_owns(true) {}

// Borrows the caller's PDU: reset never frees it, so it must outlive this wrapper.
SSNMPPDU::SSNMPPDU(void* pdu) : m_pdu(pdu), m_owns(false) {
    if (m_pdu != nullptr) m_vars.setNoOwn(reinterpret_cast<void**>(&Pdu(m_pdu)->variables));
}

SSNMPPDU::SSNMPPDU(Type type) : m_pdu(nullptr), m_owns(true) {
    {
        Inner::SNetSNMPLock lock;
        // Creation can fail, leaving no PDU; the getters then return their zero values.
        m_pdu = snmp_pdu_create(Inner::TranslatePDUType(type));
    }
    if (m_pdu != nullptr) m_vars.setNoOwn(reinterpret_cast<void**>(&Pdu(m_pdu)->variables));
}

SSNMPPDU::SSNMPPDU(const SSNMPPDU& other) : m_pdu(nullptr), m_owns(true) {
    if (other.m_pdu == nullptr) return;
    void* copy;
    {
        Inner::SNetSNMPLock lock;
        copy = snmp_clone_pdu(Pdu(other.m_pdu));
    }
    attachPDU(copy);
}

SSNMPPDU& SSNMPPDU::operator=(const SSNMPPDU& other) {
    if (this == &other) return *this;
    // The clone is made before attachPDU releases the current PDU; a null source leaves this
    // wrapper empty.
    void* copy = nullptr;
    if (other.m_pdu != nullptr) {
        Inner::SNetSNMPLock lock;
        copy = snmp_clone_pdu(Pdu(other.m_pdu));
    }
    attachPDU(copy);
    return *this;
}

void SSNMPPDU::attachPDU(void* pdu) {
    // The old PDU is released first, and the new one is then owned whatever the old one's
    // ownership was.
    reset();
    m_pdu = pdu;
    m_owns = true;
    if (m_pdu != nullptr) m_vars.setNoOwn(reinterpret_cast<void**>(&Pdu(m_pdu)->variables));
}

void SSNMPPDU::reset() {
    // The list borrows the PDU's own chain: let go of it without freeing, the PDU frees it.
    if (m_vars.m_owns) {
        m_vars.clear();
    } else {
        m_vars.forget();
    }
    if (m_pdu != nullptr && m_owns) {
        Inner::SNetSNMPLock lock;
        snmp_free_pdu(Pdu(m_pdu));
    }
    m_pdu = nullptr;
    m_owns = true;
}

SSNMPPDU::Type SSNMPPDU::getType() const {
    return m_pdu == nullptr ? static_cast<Type>(0) : Inner::TranslatePDUType(Pdu(m_pdu)->command);
}

uint32_t SSNMPPDU::getRequestId() const {
    return m_pdu == nullptr ? 0 : static_cast<uint32_t>(Pdu(m_pdu)->reqid);
}

SSNMPPDU::ErrorStatus SSNMPPDU::getErrorStatus() const {
    return m_pdu == nullptr ? noError : Inner::TranslatePDUErrorStatus(Pdu(m_pdu)->errstat);
}

uint32_t SSNMPPDU::getErrorIndex() const {
    // An index of -1 reads as 0, which the multiplexor takes as an error not tied to any binding.
    if (m_pdu == nullptr || Pdu(m_pdu)->errindex == -1) return 0;
    return static_cast<uint32_t>(Pdu(m_pdu)->errindex);
}

uint32_t SSNMPPDU::getNonRepeaters() const {
    if (m_pdu == nullptr || Pdu(m_pdu)->non_repeaters < 0) return 0;
    return static_cast<uint32_t>(Pdu(m_pdu)->non_repeaters);
}

uint32_t SSNMPPDU::getMaxRepetitions() const {
    if (m_pdu == nullptr || Pdu(m_pdu)->max_repetitions < 0) return 0;
    return static_cast<uint32_t>(Pdu(m_pdu)->max_repetitions);
}

void SSNMPPDU::setNonRepeaters(uint32_t value) {
    if (m_pdu != nullptr) Pdu(m_pdu)->non_repeaters = static_cast<long>(value);
}

void SSNMPPDU::setMaxRepetitions(uint32_t value) {
    if (m_pdu != nullptr) Pdu(m_pdu)->max_repetitions = static_cast<long>(value);
}

bool SSNMPPDU::getRemoteEndpoint(NetSDK::SEndpoint& out) const {
    if (m_pdu == nullptr) return false;
    const netsnmp_pdu* pdu = Pdu(m_pdu);
    if (pdu->transport_data == nullptr || pdu->transport_data_length < 0) return false;
    const size_t length = static_cast<size_t>(pdu->transport_data_length);
    // The family is read only once the data is long enough to hold it, and only a full IPv4 or
    // IPv6 address is accepted.
    if (length < sizeof(sa_family_t)) return false;
    const sockaddr* address = static_cast<const sockaddr*>(pdu->transport_data);
    if (length >= sizeof(sockaddr_in) && address->sa_family == AF_INET)
        return NetSDK::SEndpoint::FromRaw(address, sizeof(sockaddr_in), out);
    if (length >= sizeof(sockaddr_in6) && address->sa_family == AF_INET6)
        return NetSDK::SEndpoint::FromRaw(address, sizeof(sockaddr_in6), out);
    return false;
}

void SSNMPPDU::addOid(const SSNMPOid& oid, const SSNMPValue& value) { m_vars.push_back(oid, value); }

void SSNMPPDU::setVarBindList(const SSNMPVarBindList& list) {
    if (m_pdu == nullptr) {
        m_vars = list;
        return;
    }
    netsnmp_variable_list* copy = nullptr;
    // The clone is installed before the old chain is freed; an empty list leaves the PDU with no
    // bindings.
    if (void* source = list.head()) {
        Inner::SNetSNMPLock lock;
        copy = snmp_clone_varbind(static_cast<netsnmp_variable_list*>(source));
    }
    netsnmp_variable_list* old = Pdu(m_pdu)->variables;
    Pdu(m_pdu)->variables = copy;
    if (old != nullptr) {
        Inner::SNetSNMPLock lock;
        snmp_free_varbind(old);
    }
}

// Linear search: the first binding with an equal OID wins, and a missing one gives a default
// value.
SSNMPValue SSNMPPDU::getValue(const SSNMPOid& oid) const {
    for (SSNMPVarBindList::const_iterator it = m_vars.begin(); it != m_vars.end(); ++it) {
        if (it->first == oid) return it->second;  // the copy owns its bytes
    }
    return SSNMPValue();
}

// The library builds a new PDU of the given type from this one; out must be another wrapper, and
// it is replaced only when that succeeds, then owning the result.
bool SSNMPPDU::fix(Type type, SSNMPPDU& out) const {
    if (m_pdu == nullptr || &out == this) return false;
    void* fixed;
    {
        Inner::SNetSNMPLock lock;
        fixed = snmp_fix_pdu(Pdu(m_pdu), Inner::TranslatePDUType(type));
    }
    if (fixed == nullptr) return false;
    out.attachPDU(fixed);
    return true;
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
