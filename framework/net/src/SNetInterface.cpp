/*
 * Lists the addresses of the host's up network interfaces from getifaddrs, each with its netmask,
 * optionally limited to one family. IPv6 entries also carry the index of their interface, found by
 * name, where IPv4 entries carry 0. IPv6 entries are gathered apart and appended at the end, so
 * all IPv4 entries come first.
 */
#include "vf/NetSDK/SNetInterface.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "vf/NetSDK/SEndpoint.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

enum Filter { Both, OnlyIPv4, OnlyIPv6 };

SNetRes::E Collect(Filter filter, std::vector<SNetInterface>& out) {
    // The output is emptied first, so a failed call leaves it empty.
    out.clear();
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return SNetRes::UNKNOWN;
    std::vector<SNetInterface> v6;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // Entries without a name, an address or a netmask are skipped, as are interfaces that are
        // down; addresses that fail to convert are dropped too.
        if (i->ifa_name == nullptr || i->ifa_addr == nullptr || i->ifa_netmask == nullptr) continue;
        if ((i->ifa_flags & IFF_UP) == 0) continue;
        SEndpoint address(0, SNet::IPv4), netmask(0, SNet::IPv4);
        if (i->ifa_addr->sa_family == AF_INET && filter != OnlyIPv6) {
            if (SEndpoint::FromRaw(i->ifa_addr, sizeof(sockaddr_in), address) &&
                SEndpoint::FromRaw(i->ifa_netmask, sizeof(sockaddr_in), netmask)) {
                out.push_back(SNetInterface(address.address(), netmask.address(), 0));
            }
        } else if (i->ifa_addr->sa_family == AF_INET6 && filter != OnlyIPv4) {
            if (SEndpoint::FromRaw(i->ifa_addr, sizeof(sockaddr_in6), address) &&
                SEndpoint::FromRaw(i->ifa_netmask, sizeof(sockaddr_in6), netmask)) {
                v6.push_back(
                    SNetInterface(address.address(), netmask.address(), if_nametoindex(i->ifa_name)));
            }
        }
    }
    freeifaddrs(list);
    out.insert(out.end(), v6.begin(), v6.end());
    return SNetRes::SUCCESS;
}

}  // namespace

SNetRes::E SNetInterface::GetLocalInterfaces(std::vector<SNetInterface>& out) {
    return Collect(Both, out);
}

SNetRes::E SNetInterface::GetLocalInterfaces(SNet::Family family, std::vector<SNetInterface>& out) {
    // Any family other than IPv4 selects IPv6 only.
    return Collect(family == SNet::IPv4 ? OnlyIPv4 : OnlyIPv6, out);
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
