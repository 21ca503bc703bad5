#include "vf/SNMPSDK2/SSNMPReactor.h"

#include <poll.h>
#include <sys/time.h>

#include <atomic>
#include <cerrno>
#include <set>
#include <vector>

#include "LibraryLockOwner.h"
#include "NetSNMP.h"
#include "vf/Logger/SLogger.h"
#include "vf/SElapser.h"
#include "vf/SNMPSDK2/Inner/SSNMPInner.h"
#include "vf/SThread.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {
namespace Inner {

namespace {

const char kCategory[] = "VF_SNMP_SDK2";

thread_local bool t_holdsLibraryLock = false;
std::atomic<SPollCall> g_poll{nullptr};

int Poll(pollfd* descriptors, nfds_t count, int milliseconds) {
    const SPollCall call = g_poll.load();
    return call != nullptr ? call(descriptors, count, milliseconds) : ::poll(descriptors, count, milliseconds);
}

// The lock for the library's reads and expiries, which call back into SessionCallback.
class SDispatchLock {
public:
    SDispatchLock() { TakeLibraryLockForDispatch(); }
    ~SDispatchLock() { ReleaseLibraryLock(); }
    SDispatchLock(const SDispatchLock&) = delete;
    SDispatchLock& operator=(const SDispatchLock&) = delete;
};

// A descriptor set of any size, which the library grows as it adds descriptors.
class SLargeSet {
public:
    SLargeSet() { netsnmp_large_fd_set_init(&m_set, FD_SETSIZE); }
    ~SLargeSet() { netsnmp_large_fd_set_cleanup(&m_set); }
    SLargeSet(const SLargeSet&) = delete;
    SLargeSet& operator=(const SLargeSet&) = delete;

    netsnmp_large_fd_set* get() { return &m_set; }
    void clear() { NETSNMP_LARGE_FD_ZERO(&m_set); }

private:
    netsnmp_large_fd_set m_set;
};

}  // namespace

bool HoldsLibraryLock() { return t_holdsLibraryLock; }

void TakeLibraryLockForDispatch() {
    g_netsnmp_mutex.lock();
    InitializeNetSNMP();
    t_holdsLibraryLock = true;
}

void ReleaseLibraryLock() {
    t_holdsLibraryLock = false;
    g_netsnmp_mutex.unlock();
}

void RetakeLibraryLock() {
    g_netsnmp_mutex.lock();
    t_holdsLibraryLock = true;
}

SPollCall SetReactorPoll(SPollCall call) { return g_poll.exchange(call); }

class SSNMPReactorImpl {
public:
    bool run(uint32_t timeout);

    std::set<void*> sessions;  // library session handles
    bool interrupted = false;
};

bool SSNMPReactorImpl::run(uint32_t timeout) {
    const SElapser watch;
    uint32_t remaining = timeout;
    interrupted = false;
    SLargeSet set;
    std::vector<pollfd> descriptors;
    std::vector<void*> handles;
    for (;;) {
        // Collect every session's socket and the earliest library deadline within the wait.
        timeval wait = {static_cast<time_t>(remaining / 1000), static_cast<suseconds_t>((remaining % 1000) * 1000)};
        set.clear();
        int count = 0;
        bool outstanding = false;
        {
            SNetSNMPLock lock;
            for (void* handle : sessions) {
                timeval deadline = wait;
                int block = 0, n = 0;
                snmp_sess_select_info2_flags(handle, &n, set.get(), &deadline, &block, NETSNMP_SELECT_NOALARMS);
                if (n > count) count = n;
                if (block) continue;  // nothing outstanding in this session
                outstanding = true;
                if (timercmp(&deadline, &wait, <)) wait = deadline;
            }
        }
        if (!outstanding) return false;

        descriptors.clear();
        for (int fd = 0; fd < count; ++fd) {
            if (netsnmp_large_fd_is_set(fd, set.get())) descriptors.push_back(pollfd{fd, POLLIN, 0});
        }
        // Rounded up, so that a deadline a few microseconds away is not polled for in a loop.
        const long long ms = static_cast<long long>(wait.tv_sec) * 1000 + (wait.tv_usec + 999) / 1000;
        const int ready = Poll(descriptors.data(), descriptors.size(), ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms));
        if (ready < 0) {
            const int error = errno;
            if (error != EINTR) {
                VF_LOG(kCategory, 0, "[ERROR] Inner::SSNMPReactorImpl::run: poll error: %d", error);
                const uint32_t elapsed = watch.elapsed();
                if (elapsed < timeout) SThread::Sleep(timeout - elapsed);
                return true;
            }
            // Interrupted: the next pass waits for what is left.
        } else {
            if (ready > 0) {
                set.clear();
                for (const pollfd& p : descriptors) {
                    if (p.revents != 0) NETSNMP_LARGE_FD_SET(p.fd, set.get());
                }
            }
            // A callback may register sessions: they take part from the next pass.
            handles.assign(sessions.begin(), sessions.end());
            SDispatchLock lock;
            for (void* handle : handles) {
                if (ready > 0)
                    snmp_sess_read2(handle, set.get());
                else
                    snmp_sess_timeout(handle);
            }
        }
        if (interrupted) {
            interrupted = false;
            return true;
        }
        const uint32_t elapsed = watch.elapsed();
        if (elapsed >= timeout) return true;
        remaining = timeout - elapsed;
    }
}

}  // namespace Inner

SSNMPReactor::SSNMPReactor() : m_impl(new Inner::SSNMPReactorImpl) {}

SSNMPReactor::~SSNMPReactor() { delete m_impl; }

void SSNMPReactor::addSession(SSNMPSession& session) {
    if (session.handle() == nullptr || m_impl->sessions.size() >= GetMaxNumSessions()) return;
    m_impl->sessions.insert(session.handle());
}

bool SSNMPReactor::removeSession(SSNMPSession& session) { return m_impl->sessions.erase(session.handle()) != 0; }

uint32_t SSNMPReactor::getNumSessions() const { return static_cast<uint32_t>(m_impl->sessions.size()); }

bool SSNMPReactor::run(uint32_t milliseconds) { return m_impl->run(milliseconds); }

void SSNMPReactor::interrupt() { m_impl->interrupted = true; }

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
