#pragma once
// A USB device in its sleep mode answers endpoint-zero commands with "MPS-MODE"; it wakes up when
// sent a wake request, which it answers with "WAKE-UP!".

#include "vf/Common/ISCallback.h"
#include "vf/Common/SDevice.h"
#include "vf/Common/SDeviceRes.h"

namespace VelmoraFramework {
namespace Common {

class SMpsModeDetector {
public:
    // The two signs are 8 bytes without a terminating zero.
    static const unsigned char s_MPS_MODE_SIGN[8];
    static const unsigned char s_MPS_WAKE_SIGN[8];

    // The device is borrowed and must be open; the four values make the wake request.
    SMpsModeDetector(SDevice& device, unsigned char requestType, unsigned char request, unsigned short value,
                     unsigned short index);
    ~SMpsModeDetector() {}

    // Exactly the 8 bytes "MPS-MODE".
    static bool IsMpsModeSign(const void* data, unsigned long size);
    static unsigned long MpsModeSignLength() { return sizeof s_MPS_MODE_SIGN; }

    // Sends the wake request, at most three times while it times out; the callback is asked
    // after each time-out whether to go on (an SEmptyCallback is not asked). SUCCESS only for the
    // answer "WAKE-UP!"; another answer is UNKNOWN; a device failure is answered unchanged.
    SDeviceRes::E wakeUP(ISCallback& callback);

private:
    SMpsModeDetector(const SMpsModeDetector&) = delete;
    SMpsModeDetector& operator=(const SMpsModeDetector&) = delete;

    SDevice& m_device;
    unsigned char m_requestType;
    unsigned char m_request;
    unsigned short m_value;
    unsigned short m_index;
};

}  // namespace Common
}  // namespace VelmoraFramework
