#include "vf/NetSDK/Inner/SSocketCalls.h"

#include <poll.h>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {
namespace {

void SystemPause(uint32_t milliseconds) {
    ::poll(nullptr, 0, static_cast<int>(milliseconds));
}

const SSocketCalls g_systemCalls = {&::sendmsg, &SystemPause};
const SSocketCalls* g_calls = &g_systemCalls;

}  // namespace

const SSocketCalls& SocketCalls() {
    return *g_calls;
}

const SSocketCalls* SetSocketCalls(const SSocketCalls* calls) {
    const SSocketCalls* previous = g_calls;
    g_calls = calls != nullptr ? calls : &g_systemCalls;
    return previous;
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
