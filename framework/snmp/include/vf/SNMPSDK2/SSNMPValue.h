#pragma once
// A typed SNMP value: a number, or raw bytes that the value owns or only borrows.

#include <cstdint>

#include "vf/NetSDK/SIPAddress.h"
#include "vf/SConstByteRange.h"
#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

class SSNMPValue {
public:
    enum Type : int32_t {
        TypeUnknown = 0,
        TypeNull = 1,
        TypeNoSuchObject = 2,
        TypeNoSuchInstance = 3,
        TypeEndOfMIBView = 4,
        TypeInt32 = 5,
        TypeUInt32 = 6,
        TypeCounter32 = 7,
        TypeCounter64 = 8,
        TypeOctetString = 9,
        TypeBitString = 10,
        TypeOid = 11,           // the arcs as 4-byte numbers
        TypeIPv4Address = 12,   // first octet in the most significant byte
        TypeTimeTicks = 13
    };

    SSNMPValue();
    explicit SSNMPValue(Type type);
    SSNMPValue(int value, Type type);
    SSNMPValue(unsigned value, Type type);
    SSNMPValue(unsigned long long value, Type type);
    // An owned copy of the bytes (a buffer even for size 0).
    SSNMPValue(const void* bytes, uint32_t size, Type type);
    SSNMPValue(const SSNMPValue& other);
    SSNMPValue& operator=(const SSNMPValue& other);
    ~SSNMPValue() { reset(); }

    static SSNMPValue CreateUnknown() { return SSNMPValue(TypeUnknown); }
    static SSNMPValue CreateNull() { return SSNMPValue(TypeNull); }
    static SSNMPValue CreateNoSuchObject() { return SSNMPValue(TypeNoSuchObject); }
    static SSNMPValue CreateNoSuchInstance() { return SSNMPValue(TypeNoSuchInstance); }
    static SSNMPValue CreateEndOfMIBView() { return SSNMPValue(TypeEndOfMIBView); }
    static SSNMPValue FromInt32(int value) { return SSNMPValue(value, TypeInt32); }
    static SSNMPValue FromUInt32(uint32_t value) { return SSNMPValue(value, TypeUInt32); }
    static SSNMPValue FromCounter32(uint32_t value) { return SSNMPValue(value, TypeCounter32); }
    static SSNMPValue FromCounter64(unsigned long long value) { return SSNMPValue(value, TypeCounter64); }
    static SSNMPValue FromTimeTicks(uint32_t value) { return SSNMPValue(value, TypeTimeTicks); }
    static SSNMPValue FromIPv4Address(uint32_t value) { return SSNMPValue(value, TypeIPv4Address); }
    // 0 when the address is not IPv4.
    static SSNMPValue FromIPv4Address(const NetSDK::SIPAddress& address);
    static SSNMPValue FromOctetString(const void* bytes, uint32_t size) {
        return SSNMPValue(bytes, size, TypeOctetString);
    }
    static SSNMPValue FromBitString(const void* bytes, uint32_t size) {
        return SSNMPValue(bytes, size, TypeBitString);
    }
    // The characters up to the terminator.
    static SSNMPValue FromOctetString(const VFString& text);
    static SSNMPValue FromBitString(const VFString& text);
    static SSNMPValue FromOid(const SSNMPOid& oid);

    // Borrow the bytes (they must outlive the value).
    void setOctetStringNoOwn(const void* bytes, uint32_t size);
    void setBitStringNoOwn(const void* bytes, uint32_t size);

    Type getType() const { return m_type; }
    bool isException() const {
        return m_type == TypeNoSuchObject || m_type == TypeNoSuchInstance || m_type == TypeEndOfMIBView;
    }
    bool isValid() const { return m_type > TypeEndOfMIBView; }
    static bool IsRawValueType(Type type) {
        return type == TypeOctetString || type == TypeBitString || type == TypeOid;
    }
    // "TypeNull" and so on; "Undefined" for any other value.
    static const char* TypeToString(Type type);

    int32_t toInt32() const { return static_cast<int32_t>(toUInt32()); }
    uint32_t toUInt32() const;
    int64_t toInt64() const;
    uint64_t toUInt64() const;
    SConstByteRange toByteRange() const;
    SSNMPOid toOid() const;
    NetSDK::SIPAddress toIPv4Address() const;
    // Octet and bit strings up to their first zero byte; empty for every other type.
    VFString toString() const;
    // Numbers in decimal ("high:low" for Counter64), addresses and OIDs as text.
    VFString toDisplayString() const;

    bool operator==(const SSNMPValue& o) const;
    bool operator!=(const SSNMPValue& o) const { return !(*this == o); }
    bool operator<(const SSNMPValue& o) const;
    bool operator>(const SSNMPValue& o) const { return o < *this; }
    bool operator<=(const SSNMPValue& o) const { return !(*this > o); }
    bool operator>=(const SSNMPValue& o) const { return !(*this < o); }

    void reset();

private:
    bool isNumber32() const;
    const uint8_t* bytes() const { return reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(m_value)); }
    void setBorrowed(const void* bytes, uint32_t size, Type type);
    void copyFrom(const SSNMPValue& other);

    Type m_type;
    uint64_t m_value;  // the number, or the address of the raw bytes
    uint32_t m_size;
    bool m_owns;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
