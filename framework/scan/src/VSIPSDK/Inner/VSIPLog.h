#pragma once
// The scan protocol's log category and small text helpers shared by its sources.

#include "vf/Logger/SLogger.h"

namespace VelmoraFramework {
namespace VSIPSDK {
namespace Inner {

#define VSIP_LOG(level, ...) VF_LOG("VF_VSIP_SDK", level, __VA_ARGS__)

}  // namespace Inner
}  // namespace VSIPSDK
}  // namespace VelmoraFramework
