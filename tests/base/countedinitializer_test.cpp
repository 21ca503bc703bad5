#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vf/SCountedInitializer.h"

using namespace VelmoraFramework;

namespace {

// A facility whose start can be made to fail; it records every start and stop.
struct Facility : SCountedInitializer<Facility> {
    static uint32_t s_counter;
    static int s_starts;
    static int s_stops;
    static bool s_startSucceeds;

    static bool DoInitialize() {
        ++s_starts;
        return s_startSucceeds;
    }
    static void DoDeinitialize() { ++s_stops; }
    static uint32_t* DoGetCounter() { return &s_counter; }
};
uint32_t Facility::s_counter = 0;
int Facility::s_starts = 0;
int Facility::s_stops = 0;
bool Facility::s_startSucceeds = true;

// Each step: 'I' Initialize with a working start, 'F' Initialize with a failing start,
// 'D' Deinitialize. Initialize results are recorded as '1' or '0'.
struct Case {
    const char* steps;
    const char* results;
    int starts;
    int stops;
    uint32_t counter;
};

TEST(SCountedInitializer, CountsStartsAndStops) {
    // clang-format off
    const Case cases[] = {
        {"IIDD",   "11",  1, 1, 0},
        {"IID",    "11",  1, 0, 1},
        {"FI",     "01",  2, 0, 1},  // a failed start leaves 0 and the next one tries again
        {"FD",     "0",   1, 0, 0},  // nothing to stop after a failed start
        {"D",      "",    0, 0, 0},  // unmatched stop: nothing called, the counter stays 0
        {"IDD",    "1",   1, 1, 0},
        {"IDI",    "11",  2, 1, 1},  // restart after a full stop
        {"IIF",    "111", 1, 0, 3},  // already running: the start is not asked again
        {"IIFDDD", "111", 1, 1, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        Facility::s_counter = 0;
        Facility::s_starts = Facility::s_stops = 0;
        std::string results;
        for (const char* p = c.steps; *p; ++p) {
            if (*p == 'D') {
                Facility::Deinitialize();
                continue;
            }
            Facility::s_startSucceeds = *p == 'I';
            results += Facility::Initialize() ? '1' : '0';
        }
        EXPECT_EQ(results, c.results) << c.steps;
        EXPECT_EQ(Facility::s_starts, c.starts) << c.steps;
        EXPECT_EQ(Facility::s_stops, c.stops) << c.steps;
        EXPECT_EQ(Facility::s_counter, c.counter) << c.steps;
    }
}

// The stop runs while the counter still shows the last user, so the facility can tell it is
// being stopped rather than already stopped.
struct Observer {
    static uint32_t s_counter;
    static uint32_t s_seenAtStop;
    static bool DoInitialize() { return true; }
    static void DoDeinitialize() { s_seenAtStop = s_counter; }
    static uint32_t* DoGetCounter() { return &s_counter; }
};
uint32_t Observer::s_counter = 0;
uint32_t Observer::s_seenAtStop = 99;

TEST(SCountedInitializer, StopsBeforeTheCounterDrops) {
    ASSERT_TRUE(SCountedInitializer<Observer>::Initialize());
    SCountedInitializer<Observer>::Deinitialize();
    EXPECT_EQ(Observer::s_seenAtStop, 1u);
    EXPECT_EQ(Observer::s_counter, 0u);
}

}  // namespace
