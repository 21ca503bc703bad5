#pragma once
// The system look-ups the resolver makes. Tests install their own to produce failures that no
// name service can be made to report on demand.

#include <netdb.h>
#include <sys/socket.h>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

struct SLookUpCalls {
    int (*getAddrInfo)(const char* host, const char* service, const addrinfo* hints, addrinfo** answers);
    int (*getNameInfo)(const sockaddr* address, socklen_t length, char* host, socklen_t hostLength,
                       char* service, socklen_t serviceLength, int flags);
};

// The calls in use: the system's unless others were installed.
const SLookUpCalls& LookUpCalls();
// Installs the given calls (null: the system's) and returns those installed before. The calls
// must outlive their installation; a getAddrInfo that succeeds answers with a list that
// freeaddrinfo frees.
const SLookUpCalls* SetLookUpCalls(const SLookUpCalls* calls);

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
