#include "vf/SNMPSDK2/SSNMPReactor.h"

#include <poll.h>
#include <sys/time.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <map>
#include <set>
#include <utility>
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
thread_local int t_runs = 0;  // reactor runs in progress on this thread
thread_local std::vector<void*> t_sent;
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

void NoteSent(void* handle) {
    if (t_runs > 0) t_sent.push_back(handle);
}

std::vector<void*> TakeSent() {
    std::vector<void*> sent;
    sent.swap(t_sent);
    return sent;
}

SPollCall SetReactorPoll(SPollCall call) { return g_poll.exchange(call); }

// Microseconds on the monotonic clock, which the library's expiries use too.
int64_t NowMicroseconds() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

// Whether the socket has a datagram waiting (the library's read would block otherwise).
bool Readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    return Poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

// The reactor keeps each session's earliest expiry and asks the library again only for the
// sessions that had work in a pass (an answer read, an expiry handled, a request sent), so that a
// pass costs in proportion to them and the expiries that are due are handled in every pass, also
// while answers keep arriving.
class SSNMPReactorImpl {
public:
    struct Entry {
        int fd = -1;
        int64_t due = -1;  // the earliest expiry, or -1 when nothing is outstanding
    };

    bool run(uint32_t timeout);
    bool runPasses(uint32_t timeout);
    void add(void* handle);
    bool remove(void* handle);
    // The session's expiry as the library sees it now.
    void refresh(void* handle);

    std::map<void*, Entry> sessions;  // by library session handle
    std::set<std::pair<int64_t, void*>> expiries;
    bool interrupted = false;

private:
    void setDue(Entry& entry, void* handle, int64_t due);
    void rebuild();
    // Reads what waits on one session's socket (a bounded number of datagrams, so that one
    // flooded socket does not hold the pass).
    void read(void* handle, int fd, SLargeSet& set);

    SLargeSet m_scratch;  // the library marks descriptors in it; not used
    std::vector<pollfd> m_descriptors;
    std::vector<void*> m_owners;  // the session of each descriptor
    bool m_changed = true;
};

namespace {
const int kReadsPerPass = 64;
}  // namespace

void SSNMPReactorImpl::add(void* handle) {
    Entry entry;
    {
        SNetSNMPLock lock;
        netsnmp_transport* transport = snmp_sess_transport(handle);
        entry.fd = transport != nullptr ? transport->sock : -1;
    }
    sessions[handle] = entry;
    m_changed = true;
    refresh(handle);
}

bool SSNMPReactorImpl::remove(void* handle) {
    const auto it = sessions.find(handle);
    if (it == sessions.end()) return false;
    if (it->second.due >= 0) expiries.erase(std::make_pair(it->second.due, handle));
    sessions.erase(it);
    m_changed = true;
    return true;
}

void SSNMPReactorImpl::setDue(Entry& entry, void* handle, int64_t due) {
    if (entry.due == due) return;
    if (entry.due >= 0) expiries.erase(std::make_pair(entry.due, handle));
    entry.due = due;
    if (due >= 0) expiries.insert(std::make_pair(due, handle));
}

void SSNMPReactorImpl::refresh(void* handle) {
    const auto it = sessions.find(handle);
    if (it == sessions.end()) return;
    // block set on entry: the library hands back the time to the earliest expiry whatever it is.
    timeval wait = {0, 0};
    int block = 1, n = 0;
    int64_t now = 0;
    {
        SNetSNMPLock lock;
        snmp_sess_select_info2_flags(handle, &n, m_scratch.get(), &wait, &block, NETSNMP_SELECT_NOALARMS);
        now = NowMicroseconds();
    }
    setDue(it->second, handle, block ? -1 : now + static_cast<int64_t>(wait.tv_sec) * 1000000 + wait.tv_usec);
}

void SSNMPReactorImpl::rebuild() {
    m_descriptors.clear();
    m_owners.clear();
    for (const auto& session : sessions) {
        if (session.second.fd < 0) continue;
        m_descriptors.push_back(pollfd{session.second.fd, POLLIN, 0});
        m_owners.push_back(session.first);
    }
    m_changed = false;
}

void SSNMPReactorImpl::read(void* handle, int fd, SLargeSet& set) {
    for (int i = 0; i < kReadsPerPass; ++i) {
        if (i > 0 && (interrupted || sessions.count(handle) == 0 || !Readable(fd))) break;
        // The library takes the descriptor out of the set once it has read from it: without it,
        // the next call reads nothing and the answers wait for later passes (or their expiry).
        NETSNMP_LARGE_FD_SET(fd, set.get());
        SDispatchLock lock;
        snmp_sess_read2(handle, set.get());
    }
    NETSNMP_LARGE_FD_CLR(fd, set.get());
}

bool SSNMPReactorImpl::run(uint32_t timeout) {
    ++t_runs;
    const bool result = runPasses(timeout);
    --t_runs;
    return result;
}

bool SSNMPReactorImpl::runPasses(uint32_t timeout) {
    const SElapser watch;
    interrupted = false;
    SLargeSet set;
    // Requests sent since the last run are not known yet.
    for (auto& session : sessions) refresh(session.first);
    std::vector<void*> touched;
    for (;;) {
        if (expiries.empty()) return false;
        if (m_changed) rebuild();
        const uint32_t elapsed = watch.elapsed();
        if (elapsed >= timeout) return true;
        const int64_t now = NowMicroseconds();
        const int64_t untilDue = expiries.begin()->first - now;
        // Rounded up, so that an expiry a few microseconds away is not polled for in a loop.
        const int64_t untilDueMs = untilDue <= 0 ? 0 : (untilDue + 999) / 1000;
        const int ms = static_cast<int>(std::min<int64_t>(untilDueMs, timeout - elapsed));
        const int ready = Poll(m_descriptors.data(), m_descriptors.size(), ms);
        if (ready < 0 && errno != EINTR) {
            const int error = errno;
            VF_LOG(kCategory, 0, "[ERROR] Inner::SSNMPReactorImpl::run: poll error: %d", error);
            const uint32_t spent = watch.elapsed();
            if (spent < timeout) SThread::Sleep(timeout - spent);
            return true;
        }
        // A callback may register or remove sessions: the ones it adds take part from the next
        // pass, and no removed one is read.
        touched.clear();
        if (ready > 0) {
            for (size_t i = 0; i < m_descriptors.size(); ++i) {
                if (m_descriptors[i].revents != 0) touched.push_back(m_owners[i]);
            }
            for (size_t i = 0; i < touched.size(); ++i) {
                const auto it = sessions.find(touched[i]);
                if (it != sessions.end()) read(touched[i], it->second.fd, set);
            }
        }
        // Every expiry that is due, whatever was read.
        const int64_t after = NowMicroseconds();
        std::vector<void*> due;
        for (auto it = expiries.begin(); it != expiries.end() && it->first <= after; ++it)
            due.push_back(it->second);
        for (void* handle : due) {
            const auto it = sessions.find(handle);
            if (it == sessions.end()) continue;
            // An answer that came in since the wait is read before its request may expire.
            if (it->second.fd >= 0 && Readable(it->second.fd)) read(handle, it->second.fd, set);
            if (sessions.count(handle) == 0) continue;
            SDispatchLock lock;
            snmp_sess_timeout(handle);
        }
        for (void* handle : touched) refresh(handle);
        for (void* handle : due) refresh(handle);
        // Requests sent by callbacks through other sessions of this reactor.
        for (void* handle : TakeSent()) refresh(handle);
        if (interrupted) {
            interrupted = false;
            return true;
        }
    }
}

}  // namespace Inner

SSNMPReactor::SSNMPReactor() : m_impl(new Inner::SSNMPReactorImpl) {}

SSNMPReactor::~SSNMPReactor() { delete m_impl; }

void SSNMPReactor::addSession(SSNMPSession& session) {
    void* handle = session.handle();
    if (handle == nullptr || m_impl->sessions.size() >= GetMaxNumSessions() ||
        m_impl->sessions.count(handle) != 0)
        return;
    m_impl->add(handle);
}

bool SSNMPReactor::removeSession(SSNMPSession& session) {
    return m_impl->remove(session.handle());
}

uint32_t SSNMPReactor::getNumSessions() const { return static_cast<uint32_t>(m_impl->sessions.size()); }

bool SSNMPReactor::run(uint32_t milliseconds) { return m_impl->run(milliseconds); }

void SSNMPReactor::interrupt() { m_impl->interrupted = true; }

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
