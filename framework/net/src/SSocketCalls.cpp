/*
 * Holds the table of real calls, sendmsg and a millisecond pause, that SSocket's transfers reach
 * through Inner::SocketCalls().
 */
#include "vf/NetSDK/Inner/SSocketCalls.h"

#include <poll.h>

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {
namespace {

// A poll with no descriptors only sleeps for the time-out, and a signal can end it early.
void SystemPause(uint32_t milliseconds) {
    ::poll(nullptr, 0, static_cast<int>(milliseconds));
}

}  // namespace

const SSocketCalls& SSocketCalls::System() {
    static const SSocketCalls calls = {&::sendmsg, &SystemPause};
    return calls;
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
