#pragma once
// The kinds of device a discovery wants, as a bit mask.

#include <cstdint>

namespace VelmoraFramework {
namespace DiscoverySDK {

class SWhatDiscover {
public:
    enum Kind : uint32_t {
        AnyPrinter = 0x1,  // every device; its device ID is not looked at
        Scanner = 0x2,
        Fax1 = 0x4,   // mode word "FAX"
        Fax2 = 0x8,   // mode word "FAX2"
        Fax3 = 0x10,  // mode word "FAX3"
        AnyFax = Fax1 | Fax2 | Fax3,
        Everything = AnyPrinter | Scanner | AnyFax,
    };

    explicit SWhatDiscover(uint32_t mask = 0) : m_mask(mask) {}

    uint32_t mask() const { return m_mask; }
    // True when every bit of kinds is wanted.
    bool has(uint32_t kinds) const { return (m_mask & kinds) == kinds; }

private:
    uint32_t m_mask;
};

}  // namespace DiscoverySDK
}  // namespace VelmoraFramework
