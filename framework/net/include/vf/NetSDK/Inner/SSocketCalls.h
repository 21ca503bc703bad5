#pragma once
// The send call of the sockets and the pause before a send is tried again. Tests install their
// own to make a writable socket refuse sends, which no real peer does on demand.

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdint>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

struct SSocketCalls {
    ssize_t (*sendMessage)(int socket, const msghdr* message, int flags);
    void (*pause)(uint32_t milliseconds);
};

// The calls in use: the system's unless others were installed.
const SSocketCalls& SocketCalls();
// Installs the given calls (null: the system's) and returns those installed before. The calls
// must outlive their installation.
const SSocketCalls* SetSocketCalls(const SSocketCalls* calls);

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
