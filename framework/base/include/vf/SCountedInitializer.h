#pragma once
// Counted start and stop of a process-wide facility: the first Initialize starts it, the last
// Deinitialize stops it. T supplies static DoInitialize() -> bool, DoDeinitialize() and
// DoGetCounter() -> uint32_t* (a process-wide counter, 0 at load time).
//
// The counter is a plain integer: Initialize and Deinitialize of one facility must not run
// concurrently.

#include <cstdint>

namespace VelmoraFramework {

template <class T>
class SCountedInitializer {
public:
    virtual ~SCountedInitializer() {}

    static bool Initialize() {
        uint32_t* counter = T::DoGetCounter();
        ++*counter;
        if (*counter > 1) return true;
        if (T::DoInitialize()) return true;
        --*counter;  // not started: a later Initialize tries again
        return false;
    }

    static void Deinitialize() {
        uint32_t* counter = T::DoGetCounter();
        if (*counter == 1) T::DoDeinitialize();
        if (*counter != 0) --*counter;
    }
};

}  // namespace VelmoraFramework
