#include "vf/SElapser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <vector>

#include "vf/SThread.h"

using VelmoraFramework::SElapser;

namespace {

// The clock the stopwatch under test reads; each test sets it before every reading.
uint64_t g_now = 0;
uint64_t FakeClock() {
    return g_now;
}

constexpr uint64_t kHour = 3600u * 1000u;
constexpr uint64_t kBase = 50u * kHour;  // far enough from 0 that an hour back stays positive

struct Step {
    uint64_t clock;     // the clock reading at this step
    bool read;          // whether elapsed() is called here (otherwise the clock moves unseen)
    uint32_t expected;  // elapsed() at this step
};

struct Case {
    const char* name;
    std::vector<Step> steps;
};

TEST(SElapser, KeepsMeasuredTimeAcrossBackwardSteps) {
    const Case cases[] = {
        {"forward only", {{kBase, true, 0}, {kBase + 250, true, 250}, {kBase + 70000, true, 70000}}},
        {"same reading twice", {{kBase + 5, true, 5}, {kBase + 5, true, 5}}},
        // One hour back: the 400 ms measured before the step stay; measuring goes on from there.
        {"one step back",
         {{kBase + 400, true, 400}, {kBase + 400 - kHour, true, 400}, {kBase + 500 - kHour, true, 500}}},
        // Time the stopwatch did not see before the step is not counted.
        {"unseen time before the step",
         {{kBase + 400, true, 400},
          {kBase + 900, false, 0},
          {kBase - kHour, true, 400},
          {kBase - kHour + 100, true, 500}}},
        {"repeated steps back",
         {{kBase + 100, true, 100},
          {kBase - kHour, true, 100},
          {kBase - kHour + 50, true, 150},
          {kBase - 2 * kHour, true, 150},
          {kBase - 2 * kHour + 30, true, 180},
          {kBase - 3 * kHour, true, 180},
          {kBase - 3 * kHour, true, 180},
          {kBase - 3 * kHour + 20, true, 200}}},
        {"back by one millisecond", {{kBase + 10, true, 10}, {kBase + 9, true, 10}, {kBase + 12, true, 13}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_now = kBase;
        SElapser stopwatch(&FakeClock);
        for (const Step& s : c.steps) {
            g_now = s.clock;
            if (s.read) {
                EXPECT_EQ(stopwatch.elapsed(), s.expected) << "at clock " << s.clock;
            }
        }
    }
}

TEST(SElapser, ResetForgetsCarriedTime) {
    g_now = kBase;
    SElapser stopwatch(&FakeClock);
    g_now = kBase + 700;
    EXPECT_EQ(stopwatch.elapsed(), 700u);
    g_now = kBase - kHour;
    EXPECT_EQ(stopwatch.elapsed(), 700u);
    stopwatch.reset();
    EXPECT_EQ(stopwatch.elapsed(), 0u);
    g_now += 20;
    EXPECT_EQ(stopwatch.elapsed(), 20u);
}

TEST(SElapser, IsIntervalPassedAtTheBoundary) {
    g_now = kBase;
    SElapser stopwatch(&FakeClock);
    EXPECT_TRUE(stopwatch.isIntervalPassed(0));
    g_now = kBase + 999;
    EXPECT_FALSE(stopwatch.isIntervalPassed(1000));
    g_now = kBase + 1000;
    EXPECT_TRUE(stopwatch.isIntervalPassed(1000));
    // A step back does not take back a passed interval.
    g_now = kBase - kHour;
    EXPECT_TRUE(stopwatch.isIntervalPassed(1000));
    EXPECT_FALSE(stopwatch.isIntervalPassed(1001));
}

uint64_t MonotonicNow() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
}

TEST(SElapser, RealClockIsMonotonic) {
    // A wall-clock reading (milliseconds since 1970) would land far outside this bracket.
    const uint64_t before = MonotonicNow();
    const uint64_t reading = SElapser::MonotonicMilliseconds();
    const uint64_t after = MonotonicNow();
    EXPECT_LE(before, reading);
    EXPECT_LE(reading, after);

    SElapser stopwatch;
    EXPECT_TRUE(stopwatch.isIntervalPassed(0));
    VelmoraFramework::SThread::Sleep(30);
    EXPECT_GE(stopwatch.elapsed(), 30u);
}

}  // namespace
