/*
 * Wraps one scanner job. VFSession opens the device with the canceler's wake descriptor, runs a
 * protocol session on it for pages and image blocks, and closes both. Canceler pairs an atomic
 * flag with a nonblocking eventfd, so a cancel both marks the job and wakes any wait on the
 * descriptor. getCapapbilities opens its own device and session just for a capability query.
 * getVSIPRes maps device results to protocol results.
 */
#include "vf/sane/session/VFSession.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "vf/Logger/SLogger.h"

namespace SANEBackendVMFP {

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {
const char kCategory[] = "session/vfsession";

// Every session here, whether a job or a capability query, uses this configuration.
VSIPSessionConfig JobConfig() {
    VSIPSessionConfig config;
    config.standardInquiryOnly = false;
    config.strictBlockType = true;
    return config;
}
}  // namespace

// The counter starts at 0. If eventfd fails, m_wake is negative, and cancel only sets the flag.
Canceler::Canceler() : m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Canceler::~Canceler() {
    if (m_wake >= 0) ::close(m_wake);
}

void Canceler::cancel() noexcept {
    // The flag is stored before the wake, so a wait woken by the descriptor finds it already set.
    m_flag.store(1, std::memory_order_release);
    const uint64_t one = 1;
    if (m_wake >= 0 && ::write(m_wake, &one, sizeof one) < 0) {
        // The counter is full: the descriptor is readable anyway.
    }
}

void Canceler::reset() noexcept {
    m_flag.store(0, std::memory_order_release);
    uint64_t count = 0;
    // One read returns and zeroes the whole counter. On an empty counter the nonblocking read
    // fails with EAGAIN and the loop ends; only EINTR retries it.
    while (m_wake >= 0 && ::read(m_wake, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

VFSession::VFSession(const Canceler* canceler)
    : m_canceler(canceler), m_callback(canceler), m_deviceCallback(canceler) {}

VFSession::~VFSession() {
    close();
}

bool VFSession::isOpened() {
    return m_session && m_session->isOpened();
}

VSIPRes::E VFSession::open(const Common::ISDeviceInfo& info, const VSIPParameters& parameters,
                           VSIPResponseParameters& response) {
    // A session left from an earlier job of this object is ended first: it borrows the device.
    if (m_session) close();
    // A cancel ends any wait on the scanner at once, not at its time-out.
    m_device.setWakeDescriptor(m_canceler != nullptr ? m_canceler->wakeDescriptor() : -1);
    const Common::SDeviceRes::E opened = m_device.open(info);
    if (opened != Common::SDeviceRes::SUCCESS) {
        VF_LOG(kCategory, 1, "[open_device] Can't open device error: %s", Common::SDeviceRes::ToString(opened));
        return getVSIPRes(opened);
    }
    // The device callback is installed only after a successful open.
    m_device.setCallback(&m_deviceCallback);
    m_session.reset(new VSIPSession(m_device, m_callback, m_hostStart, JobConfig()));
    const VSIPRes::E result = m_session->open(parameters, response);
    if (result != VSIPRes::SUCCESS) {
        VF_LOG(kCategory, 4, "[open] m_session->open() return: %s", VSIPRes::toString(result));
        m_device.setErrorRetryCount(0);
        m_device.close();
        return result;
    }
    return VSIPRes::SUCCESS;
}

VSIPRes::E VFSession::queryNextPage(bool& next) {
    // With no session, calls answer CANCEL, as after close.
    if (!m_session) return VSIPRes::CANCEL;
    return m_session->queryNextPage(next);
}

VSIPRes::E VFSession::getImageBlock(VSIPImageBlock& block) {
    if (!m_session) return VSIPRes::CANCEL;
    // Colour as the front end wants it, red, green, blue: the decoder writes that order, and
    // asking for blue first would only turn every pixel twice.
    return m_session->getImageBlock(VSIPOutputConversionType::RGB_TRIPLETS, block);
}

VSIPRes::E VFSession::close() {
    if (!m_session) return VSIPRes::CANCEL;
    // The session's close result is returned, but the device is closed in any case.
    const VSIPRes::E result = m_session->close();
    m_session.reset();
    m_device.setErrorRetryCount(0);
    m_device.close();
    return result;
}

VSIPRes::E VFSession::getCapapbilities(const Common::ISDeviceInfo& info, VSIPCapabilities& caps) {
    Common::SDevice device;
    const Common::SDeviceRes::E opened = device.open(info);
    if (opened != Common::SDeviceRes::SUCCESS) {
        VF_LOG(kCategory, 4, "Can't open device error: %s", Common::SDeviceRes::ToString(opened));
        return getVSIPRes(opened);
    }
    Common::SEmptyCallback never;
    VSIPContinueWaitHostStart wait;
    VSIPRes::E result;
    {
        VSIPSession session(device, never, wait, JobConfig());
        result = session.getCapabilities(caps);
        if (result != VSIPRes::SUCCESS) {
            VF_LOG(kCategory, 4, "session.getCapabilities() return: %s; try getCapabilitiesStandard()",
                   VSIPRes::toString(result));
            // A failed full query falls back to the standard one on the same session.
            result = session.getCapabilitiesStandard(caps);
        }
        session.close();
    }
    device.close();
    return result;
}

VSIPRes::E VFSession::getVSIPRes(Common::SDeviceRes::E result) {
    switch (result) {
        case Common::SDeviceRes::SUCCESS:
            return VSIPRes::SUCCESS;
        case Common::SDeviceRes::UNKNOWN:
        case Common::SDeviceRes::MISUSE:
        case Common::SDeviceRes::NOT_SUPPORTED:
            return VSIPRes::UNKNOWN_ERROR;
        case Common::SDeviceRes::ACCESS_ERROR:
            return VSIPRes::DEVICE_ACCESS_ERROR;
        case Common::SDeviceRes::TIMEOUT:
            return VSIPRes::DEVICE_TIMEOUT;
        case Common::SDeviceRes::IO_ERROR:
            return VSIPRes::DEVICE_IO_ERROR;
        case Common::SDeviceRes::CANCEL:
            return VSIPRes::CANCEL;
    }
    // A value outside the listed cases is reported as an I/O error.
    return VSIPRes::DEVICE_IO_ERROR;
}

}  // namespace SANEBackendVMFP
