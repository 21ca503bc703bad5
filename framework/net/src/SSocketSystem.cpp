/*
 * Does the process-wide socket setup for a counted initializer. Initialising ignores SIGPIPE, so a
 * send to a closed peer fails with EPIPE instead of ending the process. Deinitialising restores
 * nothing.
 */
#include "vf/NetSDK/SSocketSystem.h"

#include <csignal>

namespace VelmoraFramework {
namespace NetSDK {
namespace {

uint32_t g_counter = 0;

}  // namespace

bool SSocketSystem::DoInitialize() {
    struct sigaction action = {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGPIPE, &action, nullptr);
    return true;
}

void SSocketSystem::DoDeinitialize() {}

// All initializers share this one count.
uint32_t* SSocketSystem::DoGetCounter() {
    return &g_counter;
}

}  // namespace NetSDK
}  // namespace VelmoraFramework
