#pragma once
// Host and service names to endpoints and back. Numeric input never reaches the system's
// resolver; answers come back once each, in endpoint order (IPv4 first, then by address).

#include <vector>

#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNet.h"
#include "vf/NetSDK/SNetRes.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace NetSDK {

struct SHostEntry {
    SHostEntry() : endpoint(0, SNet::IPv4), protocol(SNet::AnyProtocol) {}
    SHostEntry(const SEndpoint& e, SNet::Protocol p) : endpoint(e), protocol(p) {}

    SEndpoint endpoint;
    SNet::Protocol protocol;  // AnyProtocol when the endpoint serves more than one
};

struct SServiceEntry {
    SServiceEntry() : port(0), family(SNet::IPv4), protocol(SNet::AnyProtocol) {}
    SServiceEntry(unsigned short po, SNet::Family f, SNet::Protocol pr) : port(po), family(f), protocol(pr) {}

    unsigned short port;  // host order
    SNet::Family family;
    SNet::Protocol protocol;
};

class SResolver {
public:
    explicit SResolver(SNet::Family family);      // that family only, any protocol
    explicit SResolver(SNet::Protocol protocol);  // both families
    SResolver(SNet::Family family, SNet::Protocol protocol);
    ~SResolver() {}

    SNetRes::E resolve(const VFString& host, const VFString& service, std::vector<SHostEntry>& out) const;
    SNetRes::E resolveSingle(const VFString& host, const VFString& service, SHostEntry& out) const;
    // Every entry has port 0.
    SNetRes::E resolveHost(const VFString& host, std::vector<SHostEntry>& out) const;
    SNetRes::E resolveHostSingle(const VFString& host, SHostEntry& out) const;
    SNetRes::E resolveService(const VFString& service, std::vector<SServiceEntry>& out) const;
    SNetRes::E resolveServiceSingle(const VFString& service, SServiceEntry& out) const;

    // Reverse look-up; a null pointer means that name is not wanted (at least one is).
    static SNetRes::E Resolve(const SEndpoint& endpoint, bool fullyQualified, VFString* host,
                              VFString* service);
    static SNetRes::E Resolve(const SIPAddress& address, bool fullyQualified, VFString& host);
    static SNetRes::E GetHostName(VFString& name);

private:
    bool isNumericHost(const VFString& host, SIPAddress& address) const;

    SNet::Family m_family;
    bool m_familySet;
    SNet::Protocol m_protocol;
};

}  // namespace NetSDK
}  // namespace VelmoraFramework
