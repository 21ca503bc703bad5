#pragma once
// A thread that runs one function with one argument and is joined or detached when the object is
// destroyed. One SThread is driven by one owning thread; Sleep and CurrentThreadId are free for all.

#include <cstdint>

namespace VelmoraFramework {

class SThread {
public:
    typedef void (*ThreadFunc)(void* argument);
    struct Impl;

    explicit SThread(bool autoJoin);
    ~SThread();
    SThread(const SThread&) = delete;
    SThread& operator=(const SThread&) = delete;

    // Call only on an object that is not running; a failure shows as running() == false.
    void start(ThreadFunc function, void* argument);
    void join();
    void detach();

    // Stays true after the function returns, until join() or detach().
    bool running() const;
    bool isAutoJoin() const;
    void setAutoJoin(bool autoJoin);
    uint64_t threadId() const;

    static uint64_t CurrentThreadId();
    static void Sleep(uint32_t milliseconds);

private:
    Impl* m_impl;
};

}  // namespace VelmoraFramework
