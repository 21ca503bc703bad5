/*
 * Recognises an answer on endpoint zero that means the request is unsupported: an empty answer, or
 * exactly the eight-byte sign.
 */
#include "vf/Common/SEP0SupportDetector.h"

#include <cstring>

namespace VelmoraFramework {
namespace Common {

const unsigned char SEP0SupportDetector::s_not_supported[8] = {'N', 'O', 'T', 'S', 'P', 'P', 'R', 'T'};

bool SEP0SupportDetector::IsEP0UnsupportedSign(const void* data, unsigned long size) {
    // An empty answer counts as the sign even when data is null.
    if (size == 0) return true;
    return size == sizeof s_not_supported && data != nullptr &&
           std::memcmp(data, s_not_supported, sizeof s_not_supported) == 0;
}

}  // namespace Common
}  // namespace VelmoraFramework
