#pragma once
// The scanner device's session: one scan job at a time, its pages handed out as the bytes the
// front end was promised (category "session/session").
//
// Threads: the front end's thread (or the handle's teardown thread) calls everything but cancel,
// each under the session lock; cancel only sets the Canceler's flag and makes its descriptor
// readable (no lock, no allocation), so that it is safe from a signal handler or another thread
// while a read runs. The read sees the flag at its next step, a wait on the scanner ends at once
// on the descriptor, and the protocol session sees the flag through its callbacks; all end with
// CANCEL. close ends the job with the flag still set (short time-outs) and then clears it.
// Lock order: the session lock, then the keep-alive lock inside the protocol session.

#include <cstdint>
#include <memory>

#include "vf/Common/ISDeviceInfo.h"
#include "vf/SMutex.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPSession.h"
#include "vf/VSIPSDK/VSIPTypes.h"
#include "vf/sane/session/VFSession.h"

namespace SANEBackendVMFP {

class Cutter;

class ISession {
public:
    // get_data's answer when the page has no more bytes.
    static constexpr uint32_t kEndOfPage = 0xFFFFFFFFu;

    virtual ~ISession() {}
    // Opens a job; takes over the cutter (also on failure). response: what the scanner answered
    // to the window.
    virtual VelmoraFramework::VSIPSDK::VSIPRes::E open(const VelmoraFramework::Common::ISDeviceInfo* info,
                                                       VelmoraFramework::VSIPSDK::VSIPParameters parameters,
                                                       Cutter* cutter, unsigned long totalBytes,
                                                       VelmoraFramework::VSIPSDK::VSIPResponseParameters& response) = 0;
    virtual VelmoraFramework::VSIPSDK::VSIPRes::E ask_for_next_page() = 0;
    // A VSIPRes, or kEndOfPage.
    virtual uint32_t get_data(unsigned char* buffer, unsigned long maxLength, unsigned long& length) = 0;
    virtual void cancel() {}
    virtual void close() = 0;
    virtual bool isOpen() = 0;
};

class Session : public ISession {
public:
    explicit Session(const Canceler* canceler);
    // For tests: the protocol link given.
    Session(const Canceler* canceler, std::unique_ptr<IVFSession> link);
    ~Session() override;

    VelmoraFramework::VSIPSDK::VSIPRes::E open(const VelmoraFramework::Common::ISDeviceInfo* info,
                                               VelmoraFramework::VSIPSDK::VSIPParameters parameters, Cutter* cutter,
                                               unsigned long totalBytes,
                                               VelmoraFramework::VSIPSDK::VSIPResponseParameters& response) override;
    VelmoraFramework::VSIPSDK::VSIPRes::E ask_for_next_page() override;
    uint32_t get_data(unsigned char* buffer, unsigned long maxLength, unsigned long& length) override;
    void close() override;
    bool isOpen() override;

private:
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    void init_data();
    // Takes the next block from the scanner and checks its lines against the job.
    VelmoraFramework::VSIPSDK::VSIPRes::E nextBlock();
    // CANCEL for a failure that comes while the cancel flag is set.
    VelmoraFramework::VSIPSDK::VSIPRes::E cancelWins(VelmoraFramework::VSIPSDK::VSIPRes::E result) const;

    const Canceler* m_canceler;  // borrowed
    std::unique_ptr<IVFSession> m_vfSession;
    VelmoraFramework::VSIPSDK::VSIPResponseParameters m_response;
    VelmoraFramework::VSIPSDK::VSIPParameters m_parameters;
    std::unique_ptr<VelmoraFramework::VSIPSDK::VSIPImageBlock> m_block;
    std::unique_ptr<Cutter> m_cutter;
    uint64_t m_linesUsed = 0;
    uint64_t m_blockLines = 0;  // lines the block really holds
    uint64_t m_blockBpl = 0;    // bytes per line of the block
    uint64_t x_need_bytes = 0;
    uint64_t length_to_send = 0;
    uint64_t t_applyed_bytes = 0;
};

// The device's session object: a fresh Session per job, behind the session lock.
class SessionMonitor : public ISession {
public:
    // factory: makes the Session of each job (tests give their own); null for the real one.
    typedef std::unique_ptr<ISession> (*SessionFactory)(const Canceler* canceler);
    explicit SessionMonitor(SessionFactory factory = nullptr);
    ~SessionMonitor() override;

    VelmoraFramework::VSIPSDK::VSIPRes::E open(const VelmoraFramework::Common::ISDeviceInfo* info,
                                               VelmoraFramework::VSIPSDK::VSIPParameters parameters, Cutter* cutter,
                                               unsigned long totalBytes,
                                               VelmoraFramework::VSIPSDK::VSIPResponseParameters& response) override;
    VelmoraFramework::VSIPSDK::VSIPRes::E ask_for_next_page() override;
    uint32_t get_data(unsigned char* buffer, unsigned long maxLength, unsigned long& length) override;
    // Async-signal-safe: sets the cancel flag only.
    void cancel() override { m_canceler.cancel(); }
    void close() override;
    bool isOpen() override;
    bool isCancelled() const { return m_canceler.isCancel(); }

private:
    SessionMonitor(const SessionMonitor&) = delete;
    SessionMonitor& operator=(const SessionMonitor&) = delete;

    SessionFactory m_factory;
    Canceler m_canceler;
    VelmoraFramework::SMutex m_lock;
    std::unique_ptr<ISession> m_session;
};

}  // namespace SANEBackendVMFP
