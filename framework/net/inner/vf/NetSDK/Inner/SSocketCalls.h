#pragma once
// The send call of the sockets and the pause before a send is tried again. Tests install their
// own (SScopedSystemCalls) to make a writable socket refuse sends, which no real peer does on
// demand.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

#include "vf/SSystemCalls.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

struct SSocketCalls {
    ssize_t (*sendMessage)(int socket, const msghdr* message, int flags);
    void (*pause)(uint32_t milliseconds);

    static const SSocketCalls& System();
};

inline const SSocketCalls& SocketCalls() {
    return SSystemCalls<SSocketCalls>::Get();
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
