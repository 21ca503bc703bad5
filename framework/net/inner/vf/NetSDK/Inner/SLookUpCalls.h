#pragma once
// The system look-ups the resolver makes. Tests install their own (SScopedSystemCalls) to produce
// failures that no name service can be made to report on demand; a getAddrInfo that succeeds
// answers with a list that freeaddrinfo frees.

#include <netdb.h>
#include <sys/socket.h>

#include "vf/SSystemCalls.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

struct SLookUpCalls {
    int (*getAddrInfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** answers);
    int (*getNameInfo)(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength,
                       char* service, socklen_t serviceLength, int flags);

    static const SLookUpCalls& System();
};

inline const SLookUpCalls& LookUpCalls() {
    return SSystemCalls<SLookUpCalls>::Get();
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
