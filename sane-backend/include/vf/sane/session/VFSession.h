#pragma once
// The scan handle's link to the scan protocol: one framework device and one VSIP session per scan
// job, and the capability inquiry of the scanner device (category "session/vfsession").

#include <atomic>
#include <memory>

#include "vf/Common/ISCallback.h"
#include "vf/Common/ISDeviceCallback.h"
#include "vf/Common/ISDeviceInfo.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/SDeviceRes.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPSession.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace SANEBackendVMFP {

// The cancel flag of a scan handle, and a descriptor that is readable while it is set, so that a
// wait on the scanner ends at once. Setting it takes no lock and allocates nothing, so that a
// front end may cancel from a signal handler or from another thread while a read runs.
class Canceler {
public:
    Canceler();
    ~Canceler();
    void cancel() noexcept;
    void reset() noexcept;
    bool isCancel() const noexcept { return m_flag.load(std::memory_order_acquire) != 0; }
    // -1 when none could be made: waits then end at their own time-outs.
    int wakeDescriptor() const noexcept { return m_wake; }

private:
    Canceler(const Canceler&) = delete;
    Canceler& operator=(const Canceler&) = delete;
    static_assert(std::atomic<int>::is_always_lock_free, "the cancel flag must be async-signal-safe");
    std::atomic<int> m_flag{0};
    const int m_wake;
};

class IVFSession {
public:
    virtual ~IVFSession() {}
    virtual bool isOpened() = 0;
    virtual VelmoraFramework::VSIPSDK::VSIPRes::E open(const VelmoraFramework::Common::ISDeviceInfo& info,
                                                       const VelmoraFramework::VSIPSDK::VSIPParameters& parameters,
                                                       VelmoraFramework::VSIPSDK::VSIPResponseParameters& response) = 0;
    virtual VelmoraFramework::VSIPSDK::VSIPRes::E queryNextPage(bool& next) = 0;
    virtual VelmoraFramework::VSIPSDK::VSIPRes::E getImageBlock(VelmoraFramework::VSIPSDK::VSIPImageBlock& block) = 0;
    virtual VelmoraFramework::VSIPSDK::VSIPRes::E close() = 0;
};

class VFSession : public IVFSession {
public:
    // Answers go on while the cancel flag is clear.
    class IsScannerCancelCallback : public VelmoraFramework::Common::ISCallback {
    public:
        explicit IsScannerCancelCallback(const Canceler* canceler) : m_canceler(canceler) {}
        bool execute(const Parameters&) override { return m_canceler == nullptr || !m_canceler->isCancel(); }

    private:
        const Canceler* m_canceler;  // borrowed
    };

    // Stops a device transfer once the flag is set, also one that still moves bytes: a scanner
    // that trickles would otherwise hold a cancelled scan for as long as it sends. The connection
    // may then be out of step; the job's end drops what arrived and waits only briefly.
    class DeviceCancelCallback : public VelmoraFramework::Common::ISDeviceCallback {
    public:
        explicit DeviceCancelCallback(const Canceler* canceler) : m_canceler(canceler) {}
        bool operator()(VelmoraFramework::Common::SDevicePortRes::E, unsigned int, unsigned int, unsigned int,
                        unsigned int) override {
            return m_canceler == nullptr || !m_canceler->isCancel();
        }

    private:
        const Canceler* m_canceler;  // borrowed
    };

    explicit VFSession(const Canceler* canceler);
    ~VFSession() override;

    bool isOpened() override;
    VelmoraFramework::VSIPSDK::VSIPRes::E open(const VelmoraFramework::Common::ISDeviceInfo& info,
                                               const VelmoraFramework::VSIPSDK::VSIPParameters& parameters,
                                               VelmoraFramework::VSIPSDK::VSIPResponseParameters& response) override;
    VelmoraFramework::VSIPSDK::VSIPRes::E queryNextPage(bool& next) override;
    VelmoraFramework::VSIPSDK::VSIPRes::E getImageBlock(VelmoraFramework::VSIPSDK::VSIPImageBlock& block) override;
    VelmoraFramework::VSIPSDK::VSIPRes::E close() override;

    // The scanner's capabilities over a session of their own that nothing cancels.
    static VelmoraFramework::VSIPSDK::VSIPRes::E getCapapbilities(const VelmoraFramework::Common::ISDeviceInfo& info,
                                                                  VelmoraFramework::VSIPSDK::VSIPCapabilities& caps);
    static VelmoraFramework::VSIPSDK::VSIPRes::E getVSIPRes(VelmoraFramework::Common::SDeviceRes::E result);

private:
    VFSession(const VFSession&) = delete;
    VFSession& operator=(const VFSession&) = delete;

    // Declared before the session that borrows them, so that they outlive it.
    VelmoraFramework::Common::SDevice m_device;
    const Canceler* m_canceler;  // borrowed
    IsScannerCancelCallback m_callback;
    DeviceCancelCallback m_deviceCallback;
    VelmoraFramework::VSIPSDK::VSIPContinueWaitHostStart m_hostStart;
    std::unique_ptr<VelmoraFramework::VSIPSDK::VSIPSession> m_session;
};

}  // namespace SANEBackendVMFP
