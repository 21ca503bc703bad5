// The scan session's public face: every operation forwards to the implementation.
#include "vf/VSIPSDK/VSIPSession.h"

#include <new>

#include "vf/VSIPSDK/Inner/VSIPSessionImpl.h"

namespace VelmoraFramework {
namespace VSIPSDK {

// Allocation uses nothrow new, so m_impl may be null and every member below checks it before
// forwarding.
VSIPSession::VSIPSession(Common::SDevice& device, Common::ISCallback& cancel, IVSIPHostStart& hostStart,
                         const VSIPSessionConfig& config)
    : m_impl(new (std::nothrow) Inner::VSIPSessionImpl(device, cancel, hostStart, config)) {}

VSIPSession::~VSIPSession() {
    // Closing first ends an open session through the implementation before it is deleted; with a
    // null m_impl close just returns UNKNOWN_ERROR.
    close();
    delete m_impl;
}

// Forwards the call and returns its result, or UNKNOWN_ERROR when no implementation was allocated.
#define VSIP_FORWARD(call) return m_impl ? m_impl->call : VSIPRes::UNKNOWN_ERROR

VSIPRes::E VSIPSession::getCapabilitiesStandard(VSIPCapabilities& c) { VSIP_FORWARD(getCapabilitiesStandard(c)); }
VSIPRes::E VSIPSession::getCapabilitiesOnEndPointZero(VSIPCapabilities& c) {
    VSIP_FORWARD(getCapabilitiesOnEndPointZero(c));
}
// Forwards to the implementation's getCapabilitiesUSBAuto, not to either capability method above.
VSIPRes::E VSIPSession::getCapabilities(VSIPCapabilities& c) { VSIP_FORWARD(getCapabilitiesUSBAuto(c)); }

// Ignores every argument and always answers NOT_SUPPORTED, even without an implementation.
VSIPRes::E VSIPSession::authenticateUser(const VFString&, const VFString&, uint32_t, uint32_t) {
    return VSIPRes::NOT_SUPPORTED;
}

VSIPRes::E VSIPSession::open(const VSIPParameters& parameters) {
    // The response is local and discarded after the call.
    VSIPResponseParameters response;
    return open(parameters, response);
}
VSIPRes::E VSIPSession::open(const VSIPParameters& parameters, VSIPResponseParameters& response) {
    VSIP_FORWARD(open(parameters, response));
}
VSIPRes::E VSIPSession::getImageBlock(VSIPImageBlock& block) {
    // Without a conversion argument, blocks are requested as BGR_TRIPLETS.
    return getImageBlock(VSIPOutputConversionType::BGR_TRIPLETS, block);
}
VSIPRes::E VSIPSession::getImageBlock(uint32_t conversion, VSIPImageBlock& block) {
    VSIP_FORWARD(getImageBlock(conversion, block));
}
VSIPRes::E VSIPSession::queryNextPage(bool& next) { VSIP_FORWARD(queryNextPage(next)); }
bool VSIPSession::isOpened() const { return m_impl ? m_impl->isOpened() : false; }
VSIPRes::E VSIPSession::close() { VSIP_FORWARD(close()); }

#undef VSIP_FORWARD

// Defines a setter that does nothing without an implementation and a getter that then returns the
// fallback.
#define VSIP_SETTING(Name, fallback)                                                 \
    void VSIPSession::set##Name(uint32_t ms) {                                       \
        if (m_impl) m_impl->set##Name(ms);                                           \
    }                                                                                \
    uint32_t VSIPSession::get##Name() const { return m_impl ? m_impl->get##Name() : (fallback); }

VSIP_SETTING(CmdTimeout, Inner::VSIPProtocol::kDefaultCmdTimeout)
VSIP_SETTING(CmdWaitTimeout, Inner::VSIPProtocol::kDefaultCmdWaitTimeout)
VSIP_SETTING(CmdRetryDelay, Inner::VSIPProtocol::kDefaultCmdRetryDelay)
VSIP_SETTING(ReadCmdWaitTimeout, Inner::VSIPProtocol::kDefaultReadCmdWaitTimeout)
VSIP_SETTING(ReadCmdRetryDelay, Inner::VSIPProtocol::kDefaultReadCmdRetryDelay)
VSIP_SETTING(AfterAcquirePause, 0)
VSIP_SETTING(AfterSetParamPause, 0)
VSIP_SETTING(AfterSetPositionPause, 0)

#undef VSIP_SETTING

void VSIPSession::setTimeoutProtocolPeriod(uint32_t ms) {
    // Write-only setting: it has no getter, and it is ignored without an implementation.
    if (m_impl) m_impl->setTimeoutProtocolPeriod(ms);
}

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
