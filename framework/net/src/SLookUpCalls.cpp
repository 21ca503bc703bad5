#include "vf/NetSDK/Inner/SLookUpCalls.h"

namespace VelmoraFramework {
namespace NetSDK {
namespace Inner {

const SLookUpCalls& SLookUpCalls::System() {
    static const SLookUpCalls calls = {&::getaddrinfo, &::getnameinfo};
    return calls;
}

}  // namespace Inner
}  // namespace NetSDK
}  // namespace VelmoraFramework
