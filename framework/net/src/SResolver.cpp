/*
 * Turns host and service names into endpoints through getaddrinfo, and endpoints back into names
 * through getnameinfo, reaching both through the look-up call table. A resolver keeps an optional
 * family and a protocol that shape every forward look-up. Numeric hosts and ports are recognised
 * first. When nothing is left to look up, the result is built directly; otherwise the numeric
 * parts are flagged so the system does not look them up. Answers pass through one collector that
 * drops duplicates and merges protocols before they are copied out.
 */
#include "vf/NetSDK/SResolver.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "vf/Logger/SLogger.h"
#include "vf/NetSDK/Inner/SLookUpCalls.h"
#include "vf/VFStringRoutines.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace {

const char kCategory[] = "VF_NET_SDK";

// Name or service not found maps to ADDRESS_ERROR, an unsupported family or socket type to
// NOT_SUPPORTED, and bad flags to MISUSE; every other code becomes UNKNOWN.
SNetRes::E TranslateLookupError(int error) {
    switch (error) {
        case EAI_ADDRFAMILY:
        case EAI_SERVICE:
        case EAI_NODATA:
        case EAI_NONAME:
            return SNetRes::ADDRESS_ERROR;
        case EAI_SOCKTYPE:
        case EAI_FAMILY:
            return SNetRes::NOT_SUPPORTED;
        case EAI_BADFLAGS:
            return SNetRes::MISUSE;
        default:
            return SNetRes::UNKNOWN;
    }
}

// Only 1..65535 counts as numeric, so "0" or an out-of-range value is left to the system look-up.
bool IsNumericPort(const VFString& service, unsigned short& port) {
    const uint32_t value = VFStringRoutines::StrToUInt32(service.c_str(), service.length(), 10);
    if (value < 1 || value > 65535) return false;
    port = static_cast<unsigned short>(value);
    return true;
}

// The common look-up; on success the caller frees the list.
SNetRes::E ResolveInternal(bool familySet, SNet::Family family, SNet::Protocol protocol, const VFString& host,
                           const VFString& service, bool numericHost, bool numericService,
                           addrinfo** answers) {
    if (host.isEmpty() && service.isEmpty()) {
        VF_LOG(kCategory, 0,
               "[ERROR] NET ResolveInternal: either host_name or service_name must be specified");
        return SNetRes::MISUSE;
    }
    addrinfo hints = {};
    // Numeric flags are set only for parts the caller already found numeric, so getaddrinfo will
    // not query a name service for them.
    if (!host.isEmpty() && numericHost) hints.ai_flags |= AI_NUMERICHOST;
    if (!service.isEmpty() && numericService) hints.ai_flags |= AI_NUMERICSERV;
    // Without a set family, AF_UNSPEC asks for both IPv4 and IPv6. Any protocol other than TCP and
    // UDP leaves socket type and protocol at 0, which does not narrow the answers.
    hints.ai_family = familySet ? (family == SNet::IPv4 ? AF_INET : AF_INET6) : AF_UNSPEC;
    if (protocol == SNet::TCP) {
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
    } else if (protocol == SNet::UDP) {
        hints.ai_socktype = SOCK_DGRAM;
        hints.ai_protocol = IPPROTO_UDP;
    }
    // Empty strings are passed as null, which getaddrinfo reads as absent.
    const int error =
        Inner::LookUpCalls().getAddrInfo(host.isEmpty() ? nullptr : host.c_str(),
                                         service.isEmpty() ? nullptr : service.c_str(), &hints, answers);
    if (error != 0) {
        VF_LOG(kCategory, 0, "[ERROR] NET ResolveInternal: getaddrinfo error: %d", error);
        return TranslateLookupError(error);
    }
    return SNetRes::SUCCESS;
}

// One entry per endpoint, in endpoint order. A wanted protocol is recorded for answers that name
// none; with no wanted protocol an endpoint seen for several protocols records AnyProtocol.
std::map<SEndpoint, SNet::Protocol> CollectEndpoints(const addrinfo* answers, SNet::Protocol wanted,
                                                     bool wildcard) {
    std::map<SEndpoint, SNet::Protocol> endpoints;
    for (const addrinfo* a = answers; a != nullptr; a = a->ai_next) {
        if (a->ai_addr == nullptr || a->ai_addrlen == 0) continue;
        SNet::Protocol protocol;
        if (a->ai_protocol == IPPROTO_TCP) {
            protocol = SNet::TCP;
        } else if (a->ai_protocol == IPPROTO_UDP) {
            protocol = SNet::UDP;
        } else if (a->ai_protocol == 0) {
            protocol = SNet::AnyProtocol;
        } else {
            continue;
        }
        if (wanted != SNet::AnyProtocol && protocol != SNet::AnyProtocol && protocol != wanted) continue;
        SEndpoint endpoint(0, SNet::IPv4);
        if (!SEndpoint::FromRaw(a->ai_addr, a->ai_addrlen, endpoint)) continue;
        // For service look-ups the address is dropped and only port and family are kept, so
        // answers that differ only in address collapse into one entry.
        if (wildcard) endpoint = SEndpoint(endpoint.port(), endpoint.family());

        const auto inserted = endpoints.insert(std::make_pair(endpoint, protocol));
        // Example with no wanted protocol: the same endpoint answered for TCP and then UDP is
        // stored as TCP and then becomes AnyProtocol. With a wanted protocol, a duplicate keeps
        // the first value.
        if (inserted.second) {
            if (wanted != SNet::AnyProtocol && protocol == SNet::AnyProtocol) inserted.first->second = wanted;
        } else if (wanted == SNet::AnyProtocol) {
            if (protocol == SNet::AnyProtocol || protocol != inserted.first->second) {
                inserted.first->second = SNet::AnyProtocol;
            }
        }
    }
    return endpoints;
}

using AnswerList = std::unique_ptr<addrinfo, void (*)(addrinfo*)>;

}  // namespace

SResolver::SResolver(SNet::Family family)
    : m_family(family), m_familySet(true), m_protocol(SNet::AnyProtocol) {}

// The family given here is ignored by every look-up, because m_familySet is false.
SResolver::SResolver(SNet::Protocol protocol)
    : m_family(SNet::IPv4), m_familySet(false), m_protocol(protocol) {}

SResolver::SResolver(SNet::Family family, SNet::Protocol protocol)
    : m_family(family), m_familySet(true), m_protocol(protocol) {}

// With a set family, only text of that family counts as a numeric host.
bool SResolver::isNumericHost(const VFString& host, SIPAddress& address) const {
    if (m_familySet) return SIPAddress::FromString(host, m_family, address);
    return SIPAddress::FromString(host, address);
}

SNetRes::E SResolver::resolve(const VFString& host, const VFString& service,
                              std::vector<SHostEntry>& out) const {
    out.clear();
    if (host.isEmpty() || service.isEmpty()) return SNetRes::MISUSE;
    SIPAddress address(SNet::IPv4);
    unsigned short port = 0;
    const bool numericHost = isNumericHost(host, address);
    const bool numericService = IsNumericPort(service, port);
    // When both parts are numeric, one entry is built without any system call and tagged with the
    // resolver's protocol, which may be AnyProtocol.
    if (numericHost && numericService) {
        out.push_back(SHostEntry(SEndpoint(address, port), m_protocol));
        return SNetRes::SUCCESS;
    }
    addrinfo* answers = nullptr;
    const SNetRes::E res = ResolveInternal(m_familySet, m_family, m_protocol, host, service, numericHost,
                                           numericService, &answers);
    if (res != SNetRes::SUCCESS) return res;
    // From here on the list is freed with freeaddrinfo on every path, including an exception while
    // copying.
    const AnswerList held(answers, freeaddrinfo);
    for (const auto& e : CollectEndpoints(answers, m_protocol, false))
        out.push_back(SHostEntry(e.first, e.second));
    // If every answer was filtered out, the result counts as an address error.
    return out.empty() ? SNetRes::ADDRESS_ERROR : SNetRes::SUCCESS;
}

SNetRes::E SResolver::resolveSingle(const VFString& host, const VFString& service, SHostEntry& out) const {
    std::vector<SHostEntry> entries;
    const SNetRes::E res = resolve(host, service, entries);
    if (res != SNetRes::SUCCESS) return res;
    if (entries.empty()) return SNetRes::UNKNOWN;
    // The first entry is the smallest endpoint in the collector's order, not necessarily the first
    // answer the system gave.
    out = entries.front();
    return SNetRes::SUCCESS;
}

SNetRes::E SResolver::resolveHost(const VFString& host, std::vector<SHostEntry>& out) const {
    out.clear();
    if (host.isEmpty()) return SNetRes::MISUSE;
    SIPAddress address(SNet::IPv4);
    if (isNumericHost(host, address)) {
        out.push_back(SHostEntry(SEndpoint(address, 0), m_protocol));
        return SNetRes::SUCCESS;
    }
    addrinfo* answers = nullptr;
    // No service is passed, so the endpoints carry port 0.
    const SNetRes::E res =
        ResolveInternal(m_familySet, m_family, m_protocol, host, VFString(), false, false, &answers);
    if (res != SNetRes::SUCCESS) return res;
    const AnswerList held(answers, freeaddrinfo);
    for (const auto& e : CollectEndpoints(answers, m_protocol, false))
        out.push_back(SHostEntry(e.first, e.second));
    return out.empty() ? SNetRes::ADDRESS_ERROR : SNetRes::SUCCESS;
}

SNetRes::E SResolver::resolveHostSingle(const VFString& host, SHostEntry& out) const {
    std::vector<SHostEntry> entries;
    const SNetRes::E res = resolveHost(host, entries);
    if (res != SNetRes::SUCCESS) return res;
    if (entries.empty()) return SNetRes::UNKNOWN;
    out = entries.front();
    return SNetRes::SUCCESS;
}

SNetRes::E SResolver::resolveService(const VFString& service, std::vector<SServiceEntry>& out) const {
    out.clear();
    if (service.isEmpty()) return SNetRes::MISUSE;
    unsigned short port = 0;
    // A numeric port yields one entry per allowed family, IPv4 before IPv6: both when no family is
    // set, otherwise only the set one.
    if (IsNumericPort(service, port)) {
        if (!m_familySet || m_family == SNet::IPv4)
            out.push_back(SServiceEntry(port, SNet::IPv4, m_protocol));
        if (!m_familySet || m_family != SNet::IPv4)
            out.push_back(SServiceEntry(port, SNet::IPv6, m_protocol));
        return SNetRes::SUCCESS;
    }
    addrinfo* answers = nullptr;
    const SNetRes::E res =
        ResolveInternal(m_familySet, m_family, m_protocol, VFString(), service, false, false, &answers);
    if (res != SNetRes::SUCCESS) return res;
    const AnswerList held(answers, freeaddrinfo);
    for (const auto& e : CollectEndpoints(answers, m_protocol, true)) {
        out.push_back(SServiceEntry(e.first.port(), e.first.family(), e.second));
    }
    return out.empty() ? SNetRes::ADDRESS_ERROR : SNetRes::SUCCESS;
}

SNetRes::E SResolver::resolveServiceSingle(const VFString& service, SServiceEntry& out) const {
    std::vector<SServiceEntry> entries;
    const SNetRes::E res = resolveService(service, entries);
    if (res != SNetRes::SUCCESS) return res;
    if (entries.empty()) return SNetRes::UNKNOWN;
    out = entries.front();
    return SNetRes::SUCCESS;
}

SNetRes::E SResolver::Resolve(const SEndpoint& endpoint, bool fullyQualified, VFString* host,
                              VFString* service) {
    if (host == nullptr && service == nullptr) return SNetRes::MISUSE;
    char hostText[1025] = {};
    char serviceText[32] = {};
    int flags = 0;
    // A part the caller does not want is asked for in numeric form, so getnameinfo does no name
    // look-up for it. NI_NOFQDN keeps only the host part of a local name.
    if (host == nullptr) flags |= NI_NUMERICHOST;
    if (service == nullptr) flags |= NI_NUMERICSERV;
    if (!fullyQualified) flags |= NI_NOFQDN;
    const int error =
        Inner::LookUpCalls().getNameInfo(endpoint.raw(), endpoint.rawLength(), hostText, sizeof hostText,
                                         serviceText, sizeof serviceText, flags);
    if (error != 0) {
        VF_LOG(kCategory, 0, "[ERROR] NET SResolver::Resolve: getnameinfo error: %d", error);
        return TranslateLookupError(error);
    }
    if (host != nullptr) host->assign(hostText);
    if (service != nullptr) service->assign(serviceText);
    return SNetRes::SUCCESS;
}

SNetRes::E SResolver::Resolve(const SIPAddress& address, bool fullyQualified, VFString& host) {
    // Only the host name is asked for, so the port given with the address never reaches the
    // caller.
    return Resolve(SEndpoint(address, 0), fullyQualified, &host, nullptr);
}

SNetRes::E SResolver::GetHostName(VFString& name) {
    char buffer[1024] = {};
    // One byte is held back and the buffer starts zeroed, so the name stays NUL-terminated even if
    // gethostname truncates it without a terminator.
    if (gethostname(buffer, sizeof buffer - 1) != 0) return SNetRes::UNKNOWN;
    name.assign(buffer);
    return SNetRes::SUCCESS;
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
