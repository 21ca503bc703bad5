#pragma once
// Drives the asynchronous requests of many sessions from the caller's thread: one wait on all
// their sockets per pass, then the library reads the answers or handles the expired tries, which
// reach the sessions' callbacks. No thread and no timer of its own.

#include <cstdint>

#include "vf/SNMPSDK2/SSNMPSession.h"
#include "vf/SNoncopyable.h"

namespace VelmoraFramework {
namespace SNMPSDK2 {

namespace Inner {
class SSNMPReactorImpl;
}  // namespace Inner

class SSNMPReactor : private SNoncopyable {
public:
    SSNMPReactor();
    ~SSNMPReactor();

    // A registered session must stay open until it is removed. Nothing happens beyond
    // GetMaxNumSessions() sessions or for a session registered already.
    void addSession(SSNMPSession& session);
    bool removeSession(SSNMPSession& session);
    uint32_t getNumSessions() const;
    static uint32_t GetMaxNumSessions() { return 1024; }

    // true when the time-out was used up (or the wait failed); false as soon as no registered
    // session has a request outstanding.
    bool run(uint32_t milliseconds);
    // Called from a callback: the run in progress returns (true) after the answers of this pass
    // were handed out, so that its caller can act on them before the time-out is used up.
    void interrupt();

private:
    Inner::SSNMPReactorImpl* m_impl;
};

}  // namespace SNMPSDK2
}  // namespace VelmoraFramework
