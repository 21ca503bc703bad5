#pragma once
// Which thread holds g_netsnmp_mutex while the library calls back. The reactor marks its thread
// while it lets the library read and handle expiries under the lock; a response callback gives
// the lock up around the caller's callback only when its own thread is the one marked, so that
// the lock is never released by a thread that does not hold it (the library also calls back
// from a closing session or a synchronous exchange, where nobody holds it).

#include <vector>

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

bool HoldsLibraryLock();
// Takes g_netsnmp_mutex (with the library started) and marks this thread as its holder.
void TakeLibraryLockForDispatch();
// Unmarks this thread and releases the lock.
void ReleaseLibraryLock();
// Takes the lock again after ReleaseLibraryLock.
void RetakeLibraryLock();

// A request sent through the session while a reactor runs on this thread (from a callback): the
// reactor asks the session for its expiry after the pass.
void NoteSent(void* handle);
// The sessions noted since the last call.
std::vector<void*> TakeSent();

}  // namespace Inner
}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
