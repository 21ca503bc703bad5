/*
 * Presents net-snmp's singly linked netsnmp_variable_list chain as a list of (SSNMPOid,
 * SSNMPValue) pairs. ReadVariable decodes one library variable into a pair, checking each length
 * that comes from the packet, and WriteValue stores a value back in the library's encoding;
 * iterators call them on demand, caching the decoded pair until they move or write. The list
 * either owns a head pointer of its own or, after setNoOwn, works through a caller's head pointer,
 * and push_back and clear choose between the two by m_owns. Library calls that allocate, free,
 * modify or print a chain hold SNetSNMPLock.
 */
#include "vf/SNMPSDK2/SSNMPVarBindList.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "NetSNMP.h"
#include "VarBindConversion.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace {

// The arcs in the library's own arc type.
std::vector<oid> WideArcs(const SSNMPOid& name) { return std::vector<oid>(name.raw(), name.raw() + name.length()); }

}  // namespace

namespace Inner {

// A null element gives an empty name and TypeNull. Octet and bit strings borrow var's bytes, so
// such a pair stays valid only while the element lives unchanged; the other types are copied into
// the value.
void ReadVariable(const void* element, SSNMPOid& name, SSNMPValue& value) {
    const netsnmp_variable_list* var = static_cast<const netsnmp_variable_list*>(element);
    value.reset();
    if (var == nullptr) {
        name.reset();
        return;
    }
    // A name too long for a 32-bit count is dropped rather than cut short.
    if (var->name != nullptr && var->name_length <= UINT32_MAX) {
        SSNMPOid::FromRaw(var->name, static_cast<uint32_t>(var->name_length), name);
    } else {
        name.reset();
    }
    // A received value's length comes from the packet: every read below is checked against it,
    // and a number whose length disagrees with its type is not a number of that type.
    const size_t length = var->val_len;
    const bool hasBytes = var->val.string != nullptr;
    // The library keeps these integers in a long, so fewer bytes than a long means the number
    // cannot be read.
    const bool hasLong = hasBytes && length >= sizeof(long);
    switch (var->type) {
        case ASN_INTEGER:
        case ASN_COUNTER:
        case ASN_GAUGE:
        case ASN_TIMETICKS: {
            if (!hasLong) {
                value = SSNMPValue::CreateUnknown();
                break;
            }
            // Only the low 32 bits are kept; an ASN_INTEGER of -1 becomes 0xFFFFFFFF, which
            // TypeInt32 reads back as -1.
            const uint32_t number = static_cast<uint32_t>(*var->val.integer);
            const SSNMPValue::Type type = var->type == ASN_INTEGER     ? SSNMPValue::TypeInt32
                                          : var->type == ASN_COUNTER   ? SSNMPValue::TypeCounter32
                                          : var->type == ASN_GAUGE     ? SSNMPValue::TypeUInt32
                                                                       : SSNMPValue::TypeTimeTicks;
            value = SSNMPValue(number, type);
            break;
        }
        case ASN_COUNTER64:
            if (!hasBytes || length < sizeof(struct counter64)) {
                value = SSNMPValue::CreateUnknown();
                break;
            }
            // Each half is masked to 32 bits because the fields may be wider; high 1 and low 5
            // give 0x100000005.
            value = SSNMPValue::FromCounter64(
                (static_cast<unsigned long long>(var->val.counter64->high & 0xFFFFFFFFu) << 32) |
                (var->val.counter64->low & 0xFFFFFFFFu));
            break;
        case ASN_IPADDRESS:
            if (!hasBytes || length != 4) {
                value = SSNMPValue::CreateUnknown();
                break;
            }
            value = SSNMPValue::FromIPv4Address((static_cast<uint32_t>(var->val.string[0]) << 24) |
                                                (static_cast<uint32_t>(var->val.string[1]) << 16) |
                                                (static_cast<uint32_t>(var->val.string[2]) << 8) |
                                                static_cast<uint32_t>(var->val.string[3]));
            break;
        case ASN_OBJECT_ID: {
            // Bytes that do not fill a whole arc are ignored; the limit keeps the count * 4 in
            // FromOid within 32 bits.
            const size_t count = hasBytes ? length / sizeof(oid) : 0;
            if (count > UINT32_MAX / 4) {
                value = SSNMPValue::CreateUnknown();
                break;
            }
            SSNMPOid arcs;
            SSNMPOid::FromRaw(var->val.objid, static_cast<uint32_t>(count), arcs);
            value = SSNMPValue::FromOid(arcs);
            break;
        }
        case ASN_OCTET_STR:
        case ASN_BIT_STR:
            // A length beyond 32 bits is refused rather than truncated.
            if (length > UINT32_MAX) {
                value = SSNMPValue::CreateUnknown();
                break;
            }
            // These borrow the packet's bytes without copying; a null pointer is recorded with
            // size 0.
            if (var->type == ASN_OCTET_STR)
                value.setOctetStringNoOwn(var->val.string, hasBytes ? static_cast<uint32_t>(length) : 0);
            else
                value.setBitStringNoOwn(var->val.string, hasBytes ? static_cast<uint32_t>(length) : 0);
            break;
        case ASN_NULL: value = SSNMPValue::CreateNull(); break;
        case SNMP_NOSUCHOBJECT: value = SSNMPValue::CreateNoSuchObject(); break;
        case SNMP_NOSUCHINSTANCE: value = SSNMPValue::CreateNoSuchInstance(); break;
        case SNMP_ENDOFMIBVIEW: value = SSNMPValue::CreateEndOfMIBView(); break;
        default: value = SSNMPValue::CreateUnknown(); break;
    }
}

// Replaces var's value using the tag TranslateValueType gives; the library copies what it is
// handed, which is why the local buffers below may go out of scope after each call.
void WriteValue(void* element, const SSNMPValue& value) {
    netsnmp_variable_list* var = static_cast<netsnmp_variable_list*>(element);
    const uint8_t tag = TranslateValueType(value.getType());
    switch (value.getType()) {
        case SSNMPValue::TypeCounter64: {
            struct counter64 c;
            // Split into 32-bit halves, the reverse of ReadVariable's joining.
            c.high = static_cast<u_long>(value.toUInt64() >> 32);
            c.low = static_cast<u_long>(value.toUInt64() & 0xFFFFFFFFu);
            snmp_set_var_typed_value(var, tag, &c, sizeof c);
            return;
        }
        case SSNMPValue::TypeOid: {
            // SSNMPOid's arcs are converted one by one into the library's arc type, whose width
            // may differ.
            const std::vector<oid> arcs = WideArcs(value.toOid());
            snmp_set_var_typed_value(var, tag, arcs.data(), arcs.size() * sizeof(oid));
            return;
        }
        case SSNMPValue::TypeIPv4Address: {
            const uint32_t n = value.toUInt32();
            // Network byte order, the reverse of ReadVariable: 0x0A000001 is written as 10, 0, 0,
            // 1.
            const uint8_t bytes[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                      static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            snmp_set_var_typed_value(var, tag, bytes, sizeof bytes);
            return;
        }
        default: {
            // The value's own bytes; for the 32-bit numbers the library reads a long and accepts
            // 4 bytes too.
            const SConstByteRange range = value.toByteRange();
            snmp_set_var_typed_value(var, tag, range.data, range.size);
            return;
        }
    }
}

}  // namespace Inner

namespace {

netsnmp_variable_list* Var(void* p) { return static_cast<netsnmp_variable_list*>(p); }

// Appends a new variable to the chain whose head pointer is at head; the lock is held.
void AddVariable(void** head, const SSNMPOid& name, const SSNMPValue& value) {
    const std::vector<oid> arcs = WideArcs(name);
    netsnmp_variable_list** chain = reinterpret_cast<netsnmp_variable_list**>(head);
    // Added as ASN_NULL first and then given its value by WriteValue; a failed add is skipped
    // without any error.
    netsnmp_variable_list* added = snmp_varlist_add_variable(chain, arcs.data(), arcs.size(), ASN_NULL, nullptr, 0);
    if (added != nullptr) Inner::WriteValue(added, value);
}

}  // namespace

// --- iterators

const SSNMPVarBindList::value_type& SSNMPVarBindList::iterator::operator*() const {
    // Decoded on first dereference and reused until the iterator moves or writes; string values in
    // the pair borrow the element's bytes.
    if (!m_cached) {
        Inner::ReadVariable(m_element, m_pair.first, m_pair.second);
        m_cached = true;
    }
    return m_pair;
}

SSNMPVarBindList::iterator& SSNMPVarBindList::iterator::operator++() {
    // Past the last element the iterator holds null and stays there.
    if (m_element != nullptr) m_element = Var(m_element)->next_variable;
    // Dropping the cache makes the next dereference decode the new element.
    m_cached = false;
    return *this;
}

SSNMPVarBindList::iterator SSNMPVarBindList::iterator::operator++(int) {
    iterator before(*this);
    ++*this;
    return before;
}

// Does nothing at the end position; the cache is dropped after the write so a later dereference
// sees the new name.
void SSNMPVarBindList::iterator::setOid(const SSNMPOid& name) {
    if (m_element == nullptr) return;
    const std::vector<oid> arcs = WideArcs(name);
    {
        Inner::SNetSNMPLock lock;
        snmp_set_var_objid(Var(m_element), arcs.data(), arcs.size());
    }
    m_cached = false;
}

void SSNMPVarBindList::iterator::setValue(const SSNMPValue& value) {
    if (m_element == nullptr) return;
    {
        Inner::SNetSNMPLock lock;
        Inner::WriteValue(m_element, value);
    }
    m_cached = false;
}

// The name and value are written under two separate locks, one after the other.
void SSNMPVarBindList::iterator::set(const value_type& pair) {
    setOid(pair.first);
    setValue(pair.second);
}

namespace {

// Uses the library's printer, which grows a malloc'd buffer as needed; a null element or a failed
// print gives an empty string.
VFString DisplayString(const void* element) {
    if (element == nullptr) return VFString();
    const netsnmp_variable_list* var = static_cast<const netsnmp_variable_list*>(element);
    u_char* buffer = nullptr;
    size_t size = 0, used = 0;
    VFString text;
    // The library looks the name up in its (empty) MIB tree and needs one arc at least.
    const oid none = 0;
    const oid* name = var->name != nullptr && var->name_length != 0 ? var->name : &none;
    const size_t nameLength = name == &none ? 1 : var->name_length;
    Inner::SNetSNMPLock lock;
    if (sprint_realloc_value(&buffer, &size, &used, 1, name, nameLength, var) && buffer != nullptr)
        text.assign(reinterpret_cast<const char*>(buffer), used);
    // Released with free, also when printing failed, since the library grew it with realloc.
    std::free(buffer);
    return text;
}

}  // namespace

VFString SSNMPVarBindList::iterator::toDisplayString() const { return DisplayString(m_element); }

const SSNMPVarBindList::value_type& SSNMPVarBindList::const_iterator::operator*() const {
    if (!m_cached) {
        Inner::ReadVariable(m_element, m_pair.first, m_pair.second);
        m_cached = true;
    }
    return m_pair;
}

SSNMPVarBindList::const_iterator& SSNMPVarBindList::const_iterator::operator++() {
    if (m_element != nullptr) m_element = static_cast<const netsnmp_variable_list*>(m_element)->next_variable;
    m_cached = false;
    return *this;
}

SSNMPVarBindList::const_iterator SSNMPVarBindList::const_iterator::operator++(int) {
    const_iterator before(*this);
    ++*this;
    return before;
}

VFString SSNMPVarBindList::const_iterator::toDisplayString() const { return DisplayString(m_element); }

// Iterators are equal when they point at the same chain element; iterators stepped past the last
// element both hold null and compare equal.
bool operator==(const SSNMPVarBindList::const_iterator& a, const SSNMPVarBindList::const_iterator& b) {
    return a.element() == b.element();
}

bool operator!=(const SSNMPVarBindList::const_iterator& a, const SSNMPVarBindList::const_iterator& b) {
    return a.element() != b.element();
}

// --- the list

SSNMPVarBindList::SSNMPVarBindList() : m_head(nullptr), m_headRef(nullptr), m_owns(true) {}

// Deep-copies the whole chain under the lock; the copy always owns it, even when other only
// borrows a caller's head.
SSNMPVarBindList::SSNMPVarBindList(const SSNMPVarBindList& other) : m_head(nullptr), m_headRef(nullptr), m_owns(true) {
    if (void* source = other.head()) {
        Inner::SNetSNMPLock lock;
        m_head = snmp_clone_varbind(Var(source));
    }
}

SSNMPVarBindList& SSNMPVarBindList::operator=(const SSNMPVarBindList& other) {
    if (this == &other) return *this;
    // The clone is made before the old chain is released.
    void* copy = nullptr;
    if (void* source = other.head()) {
        Inner::SNetSNMPLock lock;
        copy = snmp_clone_varbind(Var(source));
    }
    // An owned chain is freed; a borrowed one is left to its owner, and the list goes back to
    // owning the new copy.
    if (m_owns) {
        clear();
    } else {
        forget();
    }
    m_head = copy;
    return *this;
}

SSNMPVarBindList::~SSNMPVarBindList() {
    if (m_owns) clear();
}

// Drops the references without freeing anything.
void SSNMPVarBindList::forget() {
    m_head = nullptr;
    m_headRef = nullptr;
    m_owns = true;
}

// Frees whatever this list refers to now, then works through *headRef, which the caller owns;
// later push_back and clear act on that pointer.
void SSNMPVarBindList::setNoOwn(void** headRef) {
    clear();
    m_head = nullptr;
    m_headRef = headRef;
    m_owns = false;
}

// The slot the chain came from is set to null, so a borrowed head pointer is not left pointing at
// freed memory.
void SSNMPVarBindList::clear() {
    void* chain = head();
    if (chain != nullptr) {
        Inner::SNetSNMPLock lock;
        snmp_free_varbind(Var(chain));
    }
    if (m_owns) {
        m_head = nullptr;
    } else if (m_headRef != nullptr) {
        *m_headRef = nullptr;
    }
}

// Walks the whole chain, so the cost grows with its length.
uint32_t SSNMPVarBindList::size() const {
    uint32_t n = 0;
    for (const netsnmp_variable_list* v = Var(head()); v != nullptr; v = v->next_variable) ++n;
    return n;
}

void SSNMPVarBindList::push_back(const SSNMPOid& oid, const SSNMPValue& value) {
    // A non-owning list without a head pointer ignores the call.
    void** where = m_owns ? &m_head : m_headRef;
    if (where == nullptr) return;
    Inner::SNetSNMPLock lock;
    AddVariable(where, oid, value);
}

void SSNMPVarBindList::append(const const_iterator& first, const const_iterator& last) {
    // Each pair is re-encoded through push_back, so first and last may come from another list.
    for (const_iterator it = first; it != last; ++it) push_back(*it);
}

std::vector<SSNMPVarBindList::value_type> SSNMPVarBindList::toVector() const {
    std::vector<value_type> out;
    for (const_iterator it = begin(); it != end(); ++it) out.push_back(*it);  // copies own their bytes
    return out;
}

std::map<SSNMPOid, SSNMPValue> SSNMPVarBindList::toMap() const {
    std::map<SSNMPOid, SSNMPValue> out;
    // insert keeps the first pair for a repeated OID; later duplicates are dropped.
    for (const_iterator it = begin(); it != end(); ++it) out.insert(*it);
    return out;
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
