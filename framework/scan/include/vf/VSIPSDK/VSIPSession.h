#pragma once
// One scan job on a scanner: capabilities, open (claim, source check, start at the device, window,
// position), image blocks decoded and converted as asked, next page, close. Between pages a
// background thread can keep the scanner's job alive with TIMEOUT PROTOCOL.
//
// The device, the cancel callback and the host start object are borrowed and must outlive the
// session; the session never opens or closes the device. One caller thread per session.

#include <cstdint>

#include "vf/Common/ISCallback.h"
#include "vf/Common/SDevice.h"
#include "vf/TVFString.h"
#include "vf/VSIPSDK/VSIPImageBlock.h"
#include "vf/VSIPSDK/VSIPRes.h"
#include "vf/VSIPSDK/VSIPTypes.h"

namespace VelmoraFramework {
namespace VSIPSDK {

namespace Inner {
class VSIPSessionImpl;
}

// What open learned of the job.
struct VSIPResponseParameters {
    uint8_t sensorVendorId = 0;
    bool rotateOnHost = false;
    uint32_t actualResolutionX = 75;
    uint32_t actualResolutionY = 75;
    uint32_t actualSourceType = VSIPParamSourceType::AUTO;
    // The image the scanner said it will deliver for the window (SET WINDOW answer); 0 before.
    uint32_t widthPixels = 0;
    uint32_t lengthPixels = 0;
};

// Asked while a job waits for a start at the device: 0 start now, 1 cancel, 2 keep waiting.
class IVSIPHostStart {
public:
    virtual ~IVSIPHostStart() {}
    virtual unsigned execute(unsigned secondsLeft) = 0;
};

// Always keeps waiting; the session does not call it.
class VSIPContinueWaitHostStart : public IVSIPHostStart {
public:
    unsigned execute(unsigned) override { return 2; }
};

// How getImageBlock hands out a block.
struct VSIPOutputConversionType {
    enum E : uint32_t {
        BGR_TRIPLETS = 0,  // decoded; colour as blue, green, red
        RGB_TRIPLETS = 1,  // decoded; colour as red, green, blue
        AS_IS = 2,         // as read: compressed blocks stay compressed
    };
};

class VSIPSession {
public:
    VSIPSession(Common::SDevice& device, Common::ISCallback& cancel, IVSIPHostStart& hostStart,
                const VSIPSessionConfig& config);
    ~VSIPSession();

    VSIPRes::E getCapabilitiesStandard(VSIPCapabilities& capabilities);
    VSIPRes::E getCapabilitiesOnEndPointZero(VSIPCapabilities& capabilities);
    VSIPRes::E getCapabilities(VSIPCapabilities& capabilities);
    // Authentication runs inside open only: NOT_SUPPORTED.
    VSIPRes::E authenticateUser(const VFString& userId, const VFString& password, uint32_t accountingMode,
                                uint32_t permission);

    VSIPRes::E open(const VSIPParameters& parameters);
    VSIPRes::E open(const VSIPParameters& parameters, VSIPResponseParameters& response);
    VSIPRes::E getImageBlock(VSIPImageBlock& block);
    VSIPRes::E getImageBlock(uint32_t conversion, VSIPImageBlock& block);
    VSIPRes::E queryNextPage(bool& next);
    bool isOpened() const;
    VSIPRes::E close();

    // Time settings in milliseconds.
    void setCmdTimeout(uint32_t ms);
    uint32_t getCmdTimeout() const;
    void setCmdWaitTimeout(uint32_t ms);
    uint32_t getCmdWaitTimeout() const;
    void setCmdRetryDelay(uint32_t ms);
    uint32_t getCmdRetryDelay() const;
    void setReadCmdWaitTimeout(uint32_t ms);
    uint32_t getReadCmdWaitTimeout() const;
    void setReadCmdRetryDelay(uint32_t ms);
    uint32_t getReadCmdRetryDelay() const;
    void setAfterAcquirePause(uint32_t ms);
    uint32_t getAfterAcquirePause() const;
    void setAfterSetParamPause(uint32_t ms);
    uint32_t getAfterSetParamPause() const;
    void setAfterSetPositionPause(uint32_t ms);
    uint32_t getAfterSetPositionPause() const;
    // Between two keep-alives (30000); shorter only in tests.
    void setTimeoutProtocolPeriod(uint32_t ms);

private:
    VSIPSession(const VSIPSession&) = delete;
    VSIPSession& operator=(const VSIPSession&) = delete;

    Inner::VSIPSessionImpl* m_impl;
};

}  // namespace VSIPSDK
}  // namespace VelmoraFramework
