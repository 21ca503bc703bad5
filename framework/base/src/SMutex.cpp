#include "vf/SMutex.h"

namespace VelmoraFramework {

// Default attributes: no recursion and no error checking, so lock() costs what pthread costs.
SMutex::SMutex() {
    pthread_mutex_init(&m_mutex, nullptr);
}
SMutex::~SMutex() {
    pthread_mutex_destroy(&m_mutex);
}
void SMutex::lock() {
    pthread_mutex_lock(&m_mutex);
}
void SMutex::unlock() {
    pthread_mutex_unlock(&m_mutex);
}

}  // namespace VelmoraFramework
