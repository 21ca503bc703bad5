#include "vf/SThread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "vf/SElapser.h"
#include "vf/SMutex.h"

using VelmoraFramework::SElapser;
using VelmoraFramework::SMutex;
using VelmoraFramework::SThread;

namespace {

// A one-shot event with a bounded wait, so a broken thread fails the test instead of hanging it.
class Event {
public:
    void set() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_set = true;
        m_cv.notify_all();
    }
    bool wait(int seconds = 10) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_set; });
    }
    bool isSet() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_set;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;
};

struct Probe {
    Event done;
    Event gate;
    std::atomic<uint64_t> id{0};
    std::atomic<bool> sawGate{false};
    std::atomic<int> calls{0};
    bool waitForGate = false;
    uint32_t sleepMs = 0;
};

void Body(void* raw) {
    Probe* run = static_cast<Probe*>(raw);
    run->id = SThread::CurrentThreadId();
    run->calls++;
    if (run->sleepMs != 0) SThread::Sleep(run->sleepMs);
    if (run->waitForGate) run->sawGate = run->gate.wait(5);
    run->done.set();
}

TEST(SThread, NeverStartedDoesNothing) {
    for (bool autoJoin : {true, false}) {
        SThread thread(autoJoin);
        EXPECT_EQ(thread.isAutoJoin(), autoJoin);
        thread.join();
        thread.detach();
        EXPECT_FALSE(thread.running());
        EXPECT_EQ(thread.threadId(), 0u);
        thread.setAutoJoin(!autoJoin);
        EXPECT_EQ(thread.isAutoJoin(), !autoJoin);
    }
}

TEST(SThread, RunningUntilJoinedEvenAfterTheFunctionReturned) {
    Probe run;
    SThread thread(false);
    thread.start(&Body, &run);
    ASSERT_TRUE(thread.running());
    ASSERT_TRUE(run.done.wait());
    EXPECT_EQ(thread.threadId(), run.id.load());
    EXPECT_NE(thread.threadId(), SThread::CurrentThreadId());
    EXPECT_TRUE(thread.running());
    thread.join();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.threadId(), 0u);
    thread.join();  // a second join is a no-op
    EXPECT_EQ(run.calls.load(), 1);
}

TEST(SThread, DestructorJoinsWithAutoJoin) {
    Probe run;
    run.sleepMs = 100;
    {
        SThread thread(true);
        thread.start(&Body, &run);
        ASSERT_TRUE(thread.running());
    }
    EXPECT_TRUE(run.done.isSet());
}

TEST(SThread, DestructorDetachesWithoutAutoJoin) {
    Probe run;
    run.waitForGate = true;
    {
        SThread thread(false);
        thread.start(&Body, &run);
        ASSERT_TRUE(thread.running());
    }
    // Had the destructor joined, the thread would have given up on the gate before we got here.
    run.gate.set();
    ASSERT_TRUE(run.done.wait());
    EXPECT_TRUE(run.sawGate.load());
}

TEST(SThread, DetachLeavesTheThreadRunning) {
    Probe run;
    run.waitForGate = true;
    SThread thread(true);
    thread.start(&Body, &run);
    thread.detach();
    EXPECT_FALSE(thread.running());
    EXPECT_EQ(thread.threadId(), 0u);
    run.gate.set();
    ASSERT_TRUE(run.done.wait());
    EXPECT_TRUE(run.sawGate.load());
}

// The pair handed to the thread is freed by it; the leak checker of the sanitizer build sees it.
TEST(SThread, NullFunctionStillRunsAndFreesItsPair) {
    for (int i = 0; i < 3; ++i) {
        SThread thread(true);
        thread.start(nullptr, nullptr);
        EXPECT_TRUE(thread.running());
        thread.join();
        EXPECT_FALSE(thread.running());
    }
}

TEST(SThread, MutexSerialisesIncrements) {
    struct Shared {
        SMutex mutex;
        long counter = 0;
    } shared;
    auto body = [](void* raw) {
        Shared* s = static_cast<Shared*>(raw);
        for (int i = 0; i < 20000; ++i) {
            s->mutex.lock();
            ++s->counter;
            s->mutex.unlock();
        }
    };
    {
        SThread a(true), b(true), c(true);
        a.start(body, &shared);
        b.start(body, &shared);
        c.start(body, &shared);
    }
    EXPECT_EQ(shared.counter, 60000);
}

TEST(SThread, SleepZeroAndShortSleep) {
    SElapser stopwatch;
    SThread::Sleep(0);
    SThread::Sleep(40);
    EXPECT_GE(stopwatch.elapsed(), 40u);
}

std::atomic<int> g_signals{0};
void OnSignal(int) {
    g_signals++;
}

struct SleepRun {
    Event started;
    std::atomic<bool> finished{false};
    uint32_t elapsed = 0;
    int signalsBefore = 0, signalsAfter = 0;  // handled in the sleeping thread
};

void SleepBody(void* raw) {
    SleepRun* run = static_cast<SleepRun*>(raw);
    SElapser stopwatch;
    run->started.set();
    run->signalsBefore = g_signals.load();
    SThread::Sleep(300);
    run->signalsAfter = g_signals.load();
    run->elapsed = stopwatch.elapsed();
    run->finished = true;
}

TEST(SThread, SleepGoesOnAfterASignal) {
    struct sigaction action = {};
    struct sigaction previous = {};
    action.sa_handler = &OnSignal;  // no SA_RESTART: the sleep sees EINTR
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    g_signals = 0;

    // Signals every few milliseconds for as long as the thread runs. A loaded machine may hold
    // this thread back for the whole pause; then the pause is tried again.
    bool interrupted = false;
    for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
        SleepRun run;
        SThread thread(true);
        thread.start(&SleepBody, &run);
        ASSERT_TRUE(thread.running());
        ASSERT_TRUE(run.started.wait());
        while (!run.finished) {
            pthread_kill(static_cast<pthread_t>(thread.threadId()), SIGUSR1);
            SThread::Sleep(10);
        }
        thread.join();
        interrupted = run.signalsAfter > run.signalsBefore;
        EXPECT_GE(run.elapsed, 300u);
    }
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_TRUE(interrupted) << "no signal reached the sleeping thread";
}

// 4294968 ms is just over 2^32 microseconds: a 32-bit count would make it a sub-millisecond nap.
TEST(SThread, LongSleepDoesNotWrap) {
    static Probe run;
    run.sleepMs = 4294968u;
    SThread thread(false);
    thread.start(&Body, &run);
    ASSERT_TRUE(thread.running());
    EXPECT_FALSE(run.done.wait(1));
    // The thread stays asleep, detached, until the process ends.
}

}  // namespace
