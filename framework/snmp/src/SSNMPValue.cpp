/*
 * Holds one SNMP value as a type tag plus a 64-bit field: numbers sit in the field itself, while
 * the raw types keep the address of their bytes there, with a size and a flag saying whether the
 * value owns that buffer. Constructors taking bytes, and copyFrom, copy them into a malloc'd
 * buffer the value owns; setBorrowed and the NoOwn setters only record a caller's pointer, so that
 * buffer must outlive the value. reset frees an owned buffer and returns to TypeNull, and both
 * setBorrowed and assignment call it before taking new contents. The to... readers convert by type
 * and give zero or empty for types they do not cover, and the comparison operators look at the
 * type first, then the content.
 */
#include "vf/SNMPSDK2/SSNMPValue.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace {

// Allocates with malloc because reset releases the buffer with free; a failed allocation throws
// instead of leaving a zero address, since a zero m_value means a raw value with no bytes.
uint8_t* CopyBytes(const void* bytes, uint32_t size) {
    // A buffer even for no bytes, so that an owned raw value always has one.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (copy == nullptr) throw std::bad_alloc();
    if (size != 0) std::memcpy(copy, bytes, size);
    return copy;
}

// Turns a pointer into the integer form kept in m_value for the raw types.
uint64_t Address(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

SSNMPValue::SSNMPValue() : m_type(TypeNull), m_value(0), m_size(0), m_owns(true) {}

SSNMPValue::SSNMPValue(Type type) : m_type(type), m_value(0), m_size(0), m_owns(true) {}

// A negative int keeps its bit pattern: -1 is stored as 0xFFFFFFFF, and toInt64 sign-extends it
// back for TypeInt32.
SSNMPValue::SSNMPValue(int value, Type type)
    : m_type(type), m_value(static_cast<uint32_t>(value)), m_size(0), m_owns(true) {}

SSNMPValue::SSNMPValue(unsigned value, Type type) : m_type(type), m_value(value), m_size(0), m_owns(true) {}

SSNMPValue::SSNMPValue(unsigned long long value, Type type) : m_type(type), m_value(value), m_size(0), m_owns(true) {}

// A null bytes pointer forces the size to 0 whatever size says, yet CopyBytes still allocates one
// byte; e.g. (nullptr, 10) owns a one-byte buffer with m_size 0, so m_value is never zero here.
SSNMPValue::SSNMPValue(const void* bytes, uint32_t size, Type type)
    : m_type(type),
      m_value(Address(CopyBytes(bytes, bytes != nullptr ? size : 0))),
      m_size(bytes != nullptr ? size : 0),
      m_owns(true) {}

// The fields start as an empty null value before copyFrom overwrites them; the copy always owns
// its bytes, even when other only borrows.
SSNMPValue::SSNMPValue(const SSNMPValue& other) : m_type(TypeNull), m_value(0), m_size(0), m_owns(true) {
    copyFrom(other);
}

SSNMPValue& SSNMPValue::operator=(const SSNMPValue& other) {
    if (this == &other) return *this;
    SSNMPValue copy(other);  // the copy first: other may be borrowing our own bytes
    // reset runs only after the copy succeeded, so a bad_alloc from CopyBytes leaves this value as
    // it was.
    reset();
    m_type = copy.m_type;
    m_value = copy.m_value;
    m_size = copy.m_size;
    m_owns = copy.m_owns;
    copy.m_type = TypeNull;  // the bytes moved over
    copy.m_value = 0;
    copy.m_size = 0;
    copy.m_owns = true;
    return *this;
}

// A borrowed source becomes an owned copy. Nothing this value held is freed here, so it must
// already be empty or reset.
void SSNMPValue::copyFrom(const SSNMPValue& other) {
    m_type = other.m_type;
    m_size = other.m_size;
    m_owns = true;
    if (IsRawValueType(other.m_type)) {
        // A raw value made without bytes has none to copy.
        if (other.m_value == 0) {
            m_value = 0;
            m_size = 0;
        } else {
            m_value = Address(CopyBytes(other.bytes(), other.m_size));
        }
    } else {
        m_value = other.m_value;
    }
}

void SSNMPValue::reset() {
    // Only owned buffers of raw types are freed; borrowed bytes stay with their owner, and numbers
    // have no buffer.
    if (IsRawValueType(m_type) && m_owns && m_value != 0) std::free(const_cast<uint8_t*>(bytes()));
    m_type = TypeNull;
    m_value = 0;
    m_size = 0;
    m_owns = true;
}

// The bytes are not copied, so they must stay valid and unchanged while this value is in use;
// copying the value makes an owned copy.
void SSNMPValue::setBorrowed(const void* bytes, uint32_t size, Type type) {
    reset();
    m_type = type;
    m_value = Address(bytes);
    m_size = size;
    m_owns = false;
}

void SSNMPValue::setOctetStringNoOwn(const void* bytes, uint32_t size) { setBorrowed(bytes, size, TypeOctetString); }
void SSNMPValue::setBitStringNoOwn(const void* bytes, uint32_t size) { setBorrowed(bytes, size, TypeBitString); }

// An address toIPv4 cannot convert is stored as 0 rather than reported.
SSNMPValue SSNMPValue::FromIPv4Address(const NetSDK::SIPAddress& address) {
    unsigned int value = 0;
    if (!address.toIPv4(value)) value = 0;
    return SSNMPValue(value, TypeIPv4Address);
}

SSNMPValue SSNMPValue::FromOctetString(const VFString& text) {
    return SSNMPValue(text.c_str(), static_cast<uint32_t>(text.length()), TypeOctetString);
}

SSNMPValue SSNMPValue::FromBitString(const VFString& text) {
    return SSNMPValue(text.c_str(), static_cast<uint32_t>(text.length()), TypeBitString);
}

// Each arc is taken as 4 bytes, so an OID of 3 arcs is stored as 12 bytes; toOid divides the size
// by 4 to get the arcs back.
SSNMPValue SSNMPValue::FromOid(const SSNMPOid& oid) {
    return SSNMPValue(oid.raw(), oid.length() * 4u, TypeOid);
}

// A value outside the enumeration falls through to "Undefined".
const char* SSNMPValue::TypeToString(Type type) {
    switch (type) {
        case TypeUnknown: return "TypeUnknown";
        case TypeNull: return "TypeNull";
        case TypeNoSuchObject: return "TypeNoSuchObject";
        case TypeNoSuchInstance: return "TypeNoSuchInstance";
        case TypeEndOfMIBView: return "TypeEndOfMIBView";
        case TypeInt32: return "TypeInt32";
        case TypeUInt32: return "TypeUInt32";
        case TypeCounter32: return "TypeCounter32";
        case TypeCounter64: return "TypeCounter64";
        case TypeOctetString: return "TypeOctetString";
        case TypeBitString: return "TypeBitString";
        case TypeOid: return "TypeOid";
        case TypeIPv4Address: return "TypeIPv4Address";
        case TypeTimeTicks: return "TypeTimeTicks";
    }
    return "Undefined";
}

// The types whose value lives in the low 32 bits of m_value.
bool SSNMPValue::isNumber32() const {
    return m_type == TypeInt32 || m_type == TypeUInt32 || m_type == TypeCounter32 || m_type == TypeIPv4Address ||
           m_type == TypeTimeTicks;
}

// A Counter64 is cut to its low 32 bits, e.g. 0x100000005 gives 5; non-numeric types give 0.
uint32_t SSNMPValue::toUInt32() const {
    if (isNumber32() || m_type == TypeCounter64) return static_cast<uint32_t>(m_value);
    return 0;
}

int64_t SSNMPValue::toInt64() const {
    if (m_type == TypeInt32) return static_cast<int32_t>(static_cast<uint32_t>(m_value));
    return static_cast<int64_t>(toUInt64());
}

// An Int32 is sign-extended before widening, so -1 becomes 0xFFFFFFFFFFFFFFFF, not 0xFFFFFFFF.
uint64_t SSNMPValue::toUInt64() const {
    if (m_type == TypeInt32) return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(m_value)));
    if (isNumber32()) return static_cast<uint32_t>(m_value);
    if (m_type == TypeCounter64) return m_value;
    return 0;
}

SConstByteRange SSNMPValue::toByteRange() const {
    // The 32-bit numbers are the low half of the field, which comes first on this
    // little-endian platform.
    if (isNumber32()) return SConstByteRange{&m_value, 4};
    // A Counter64 spans the whole 8-byte field.
    if (m_type == TypeCounter64) return SConstByteRange{&m_value, 8};
    if (IsRawValueType(m_type)) return SConstByteRange{bytes(), m_size};
    // Null and the exception types carry no bytes.
    return SConstByteRange{nullptr, 0};
}

// Another type, or an OID without bytes, gives an empty OID; bytes beyond a multiple of 4 are
// dropped, e.g. 10 bytes give 2 arcs.
SSNMPOid SSNMPValue::toOid() const {
    if (m_type != TypeOid || m_value == 0) return SSNMPOid();
    const uint32_t count = m_size / 4;
    // The bytes may sit at any alignment (a borrowed buffer): copy them out arc by arc.
    SSNMPOid out(count);
    for (uint32_t i = 0; i < count; ++i) std::memcpy(&out[i], bytes() + 4u * i, 4);
    return out;
}

NetSDK::SIPAddress SSNMPValue::toIPv4Address() const { return NetSDK::SIPAddress(static_cast<unsigned int>(toUInt32())); }

// Stops at the first zero byte, so the 5 bytes "ab\0cd" give "ab"; without a zero byte all m_size
// bytes are taken, and memchr never reads past m_size.
VFString SSNMPValue::toString() const {
    if ((m_type != TypeOctetString && m_type != TypeBitString) || m_value == 0 || m_size == 0) return VFString();
    const uint8_t* data = bytes();
    const void* zero = std::memchr(data, 0, m_size);
    const size_t n = zero != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(zero) - data) : m_size;
    return VFString(reinterpret_cast<const char*>(data), n);
}

VFString SSNMPValue::toDisplayString() const {
    // 32 bytes cover the longest output, the Counter64 form of two 10-digit numbers and a colon.
    char buffer[32];
    switch (m_type) {
        case TypeInt32:
            VFStringRoutines::Sprintf(buffer, "%d", static_cast<int>(toInt32()));
            return VFString(buffer);
        case TypeUInt32:
        case TypeCounter32:
        case TypeTimeTicks:
            VFStringRoutines::Sprintf(buffer, "%u", static_cast<unsigned>(toUInt32()));
            return VFString(buffer);
        // Printed as the high and low 32-bit halves, not as one 64-bit number: 0x100000005 prints
        // as 1:5.
        case TypeCounter64:
            VFStringRoutines::Sprintf(buffer, "%u:%u", static_cast<unsigned>(m_value >> 32),
                                      static_cast<unsigned>(m_value & 0xFFFFFFFFu));
            return VFString(buffer);
        case TypeOctetString:
        case TypeBitString: return toString();
        case TypeOid: return toOid().toString();
        case TypeIPv4Address: return toIPv4Address().toString(true);
        default: return VFString();
    }
}

bool SSNMPValue::operator==(const SSNMPValue& o) const {
    // Types outside the enumerated range never compare equal, not even to themselves.
    if (m_type != o.m_type || static_cast<int32_t>(m_type) < 0 || m_type > TypeTimeTicks) return false;
    // Types up to TypeEndOfMIBView carry no value, so a matching type is enough.
    if (m_type <= TypeEndOfMIBView) return true;
    if (isNumber32()) return static_cast<uint32_t>(m_value) == static_cast<uint32_t>(o.m_value);
    if (m_type == TypeCounter64) return m_value == o.m_value;
    // Raw types compare size first, then bytes; two empty values are equal whether or not either
    // holds a buffer.
    if (m_size != o.m_size) return false;
    return m_size == 0 || std::memcmp(bytes(), o.bytes(), m_size) == 0;
}

bool SSNMPValue::operator<(const SSNMPValue& o) const {
    // Different types order by their enumerator alone, whatever their contents.
    if (m_type != o.m_type) return m_type < o.m_type;
    switch (m_type) {
        case TypeInt32: return toInt32() < o.toInt32();
        case TypeUInt32:
        case TypeCounter32:
        case TypeIPv4Address:
        case TypeTimeTicks: return toUInt32() < o.toUInt32();
        case TypeCounter64: return m_value < o.m_value;
        case TypeOctetString:
        // Bytes are compared over the common prefix, then the shorter sorts first: "ab" < "abc" <
        // "b".
        case TypeBitString: {
            const uint32_t n = m_size < o.m_size ? m_size : o.m_size;
            const int c = n == 0 ? 0 : std::memcmp(bytes(), o.bytes(), n);
            if (c != 0) return c < 0;
            return m_size < o.m_size;
        }
        case TypeOid: return toOid() < o.toOid();
        // Content-free types are never less than each other, so two of the same type are
        // equivalent as map keys.
        default: return false;
    }
}

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
