#include "vf/SThread.h"

#include <pthread.h>

#include <cerrno>
#include <ctime>
#include <new>

namespace VelmoraFramework {

static_assert(sizeof(pthread_t) == sizeof(uint64_t), "thread ids are kept in 64 bits");

struct SThread::Impl {
    // What the new thread needs; allocated by start() and freed by the thread itself, so the
    // SThread may be destroyed (detached) while the thread is still starting.
    struct Pair {
        ThreadFunc function;
        void* argument;
    };

    static void* ThreadFuncThunk(void* raw) {
        Pair* pair = static_cast<Pair*>(raw);
        const ThreadFunc function = pair->function;
        void* const argument = pair->argument;
        delete pair;
        if (function != nullptr) function(argument);
        return nullptr;
    }

    pthread_t id = 0;
    bool running = false;
    bool autoJoin;

    explicit Impl(bool join) : autoJoin(join) {}
};

SThread::SThread(bool autoJoin) : m_impl(new (std::nothrow) Impl(autoJoin)) {}

SThread::~SThread() {
    if (m_impl == nullptr) return;
    if (m_impl->autoJoin) {
        join();
    } else {
        detach();
    }
    delete m_impl;
}

void SThread::start(ThreadFunc function, void* argument) {
    if (m_impl == nullptr) return;
    Impl::Pair* pair = new (std::nothrow) Impl::Pair{function, argument};
    if (pair == nullptr) return;
    pthread_t id;
    if (pthread_create(&id, nullptr, &Impl::ThreadFuncThunk, pair) == 0) {
        m_impl->id = id;
        m_impl->running = true;
    } else {
        delete pair;
    }
}

void SThread::join() {
    if (m_impl == nullptr || !m_impl->running) return;
    pthread_join(m_impl->id, nullptr);
    m_impl->id = 0;
    m_impl->running = false;
}

void SThread::detach() {
    if (m_impl == nullptr || !m_impl->running) return;
    pthread_detach(m_impl->id);
    m_impl->id = 0;
    m_impl->running = false;
}

bool SThread::running() const {
    return m_impl != nullptr && m_impl->running;
}
bool SThread::isAutoJoin() const {
    return m_impl != nullptr && m_impl->autoJoin;
}

void SThread::setAutoJoin(bool autoJoin) {
    if (m_impl != nullptr) m_impl->autoJoin = autoJoin;
}

uint64_t SThread::threadId() const {
    return m_impl == nullptr ? 0 : static_cast<uint64_t>(m_impl->id);
}

uint64_t SThread::CurrentThreadId() {
    return static_cast<uint64_t>(pthread_self());
}

void SThread::Sleep(uint32_t milliseconds) {
    // Even a pause of 0 would cost the timer slack (about 50 us) in the kernel: every exchange of
    // the device I/O engine pauses between write and read, mostly for 0 ms.
    if (milliseconds == 0) return;
    // 64 bits: a microsecond count in 32 bits would wrap after about 71 minutes.
    const uint64_t micro = static_cast<uint64_t>(milliseconds) * 1000u;
    timespec left;
    left.tv_sec = static_cast<time_t>(micro / 1000000u);
    left.tv_nsec = static_cast<long>((micro % 1000000u) * 1000u);
    // A signal does not cut the pause short: go on with the time that is left.
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

}  // namespace VelmoraFramework
