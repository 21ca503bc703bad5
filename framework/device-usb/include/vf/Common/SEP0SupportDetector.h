#pragma once
// A device that takes no commands on endpoint zero answers them with nothing or with "NOTSPPRT".

namespace VelmoraFramework {
namespace Common {

class SEP0SupportDetector {
public:
    // 8 bytes without a terminating zero.
    static const unsigned char s_not_supported[8];

    // An empty answer, or exactly the 8 bytes "NOTSPPRT".
    static bool IsEP0UnsupportedSign(const void* data, unsigned long size);
    static unsigned long EP0UnsupportedSignLength() { return sizeof s_not_supported; }

private:
    SEP0SupportDetector() = delete;
};

}  // namespace Common
}  // namespace VelmoraFramework
