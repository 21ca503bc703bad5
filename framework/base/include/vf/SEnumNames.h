#pragma once
// The names that logs print for the values of an enumeration, from one table per enumeration.
//
//   const SEnumName kNames[] = {VF_ENUM_NAME(SUCCESS), VF_ENUM_NAME(TIMEOUT)};
//   return NameOf(kNames, value);  // "UNDEFINED" for a value the table does not hold

#include <cstddef>
#include <cstdint>

namespace VelmoraFramework {

struct SEnumName {
    int64_t value;
    const char* name;
};

// An enumerator with its own name as the text.
#define VF_ENUM_NAME(enumerator) \
    ::VelmoraFramework::SEnumName { static_cast<int64_t>(enumerator), #enumerator }

template <size_t N>
const char* NameOf(const SEnumName (&names)[N], int64_t value, const char* otherwise = "UNDEFINED") {
    for (const SEnumName& entry : names)
        if (entry.value == value) return entry.name;
    return otherwise;
}

}  // namespace VelmoraFramework
