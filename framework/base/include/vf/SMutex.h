#pragma once
// A plain, non-recursive mutex. Callers pair lock() and unlock() themselves and unlock on every
// path out of the guarded section.

#include <pthread.h>

namespace VelmoraFramework {

class SMutex {
public:
    SMutex();
    ~SMutex();
    SMutex(const SMutex&) = delete;
    SMutex& operator=(const SMutex&) = delete;

    void lock();
    void unlock();

private:
    pthread_mutex_t m_mutex;
};

}  // namespace VelmoraFramework
