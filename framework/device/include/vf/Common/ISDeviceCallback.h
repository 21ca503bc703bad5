#pragma once
// Progress of a device transfer, seen before every port call and once at the end; answering
// false cancels the transfer. Callbacks are borrowed: the engine never copies or deletes one.

#include "vf/Common/SDevicePortRes.h"

namespace VelmoraFramework {
namespace Common {

class ISDeviceCallback {
public:
    virtual ~ISDeviceCallback() {}
    virtual bool operator()(SDevicePortRes::E lastResult, unsigned int done, unsigned int total,
                            unsigned int elapsedMs, unsigned int wholeTimeoutMs) = 0;
};

// Always goes on. The engine recognises it and skips the call.
class SEmptyDeviceCallback : public ISDeviceCallback {
public:
    bool operator()(SDevicePortRes::E, unsigned int, unsigned int, unsigned int, unsigned int) override {
        return true;
    }
};

}  // namespace Common
}  // namespace VelmoraFramework
