#pragma once
// The addresses of the host's interfaces that are up.

#include <cstdint>
#include <vector>

#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNet.h"
#include "vf/NetSDK/SNetRes.h"

namespace VelmoraFramework {
namespace NetSDK {

struct SNetInterface {
    SNetInterface(const SIPAddress& a, const SIPAddress& m, uint32_t i) : address(a), netmask(m), index(i) {}

    SIPAddress address;  // IPv6 with the scope id the system reports
    SIPAddress netmask;
    uint32_t index;  // the interface index for IPv6 entries; 0 for IPv4

    // IPv4 entries first, then IPv6, each in the system's order.
    static SNetRes::E GetLocalInterfaces(std::vector<SNetInterface>& out);
    static SNetRes::E GetLocalInterfaces(SNet::Family family, std::vector<SNetInterface>& out);
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
