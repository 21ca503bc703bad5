#pragma once
// Conversions between one library variable and the layer's OID and value types.

#include "vf/SNMPSDK2/SSNMPOid.h"
#include "vf/SNMPSDK2/SSNMPValue.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

// Octet and bit strings borrow the variable's bytes. A null element gives an empty OID and Null.
void ReadVariable(const void* element, SSNMPOid& name, SSNMPValue& value);
// Gives the variable the value's tag and bytes; the caller holds g_netsnmp_mutex.
void WriteValue(void* element, const SSNMPValue& value);

}  // namespace Inner
}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
