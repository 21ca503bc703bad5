#pragma once
// The framework's continue-or-cancel callback, polled by long waits. Callbacks are always borrowed:
// the code that polls one never copies, owns or deletes it.

#include <cstdint>

namespace VelmoraFramework {
namespace Common {

class ISCallback {
public:
    struct Parameters {
        uint32_t flag = 0;     // 0 at every call in the framework
        uint64_t elapsed = 0;  // milliseconds spent so far in the wait
        uint64_t timeout = 0;  // the wait's limit in milliseconds, 0 when it has none
    };

    virtual ~ISCallback() {}
    // true: go on; false: stop.
    virtual bool execute(const Parameters& parameters) = 0;
};

// Always goes on; for callers that have nothing to cancel with.
class SEmptyCallback : public ISCallback {
public:
    bool execute(const Parameters&) override { return true; }
};

}  // namespace Common
}  // namespace VelmoraFramework
