#include "vf/NetSDK/Inner/SLookUpCalls.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {
namespace {

const SLookUpCalls g_systemCalls = {&::getaddrinfo, &::getnameinfo};
const SLookUpCalls* g_calls = &g_systemCalls;

}  // namespace

const SLookUpCalls& LookUpCalls() {
    return *g_calls;
}

const SLookUpCalls* SetLookUpCalls(const SLookUpCalls* calls) {
    const SLookUpCalls* previous = g_calls;
    g_calls = calls != nullptr ? calls : &g_systemCalls;
    return previous;
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
