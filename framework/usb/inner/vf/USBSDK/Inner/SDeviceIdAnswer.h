#pragma once
// The answer to the printer-class device-ID request, shared by the libusb and usblp backends:
// two bytes of big-endian length (themselves included), then the IEEE 1284 text. The length
// comes from the device, so nothing is read beyond what arrived or what the buffer holds.

#include <cstdint>

#include "vf/TVFString.h"
#include "vf/USBSDK/SUSBRes.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

class SDeviceIdAnswer {
public:
    static const uint32_t kFirstRequestSize = 256;
    // Announced lengths up to this fit the first buffer; longer ones are asked for again.
    static const uint32_t kLongestShortAnswer = 254;

    // One request into a cleared buffer; transferred is what arrived (the buffer size where the
    // transport does not tell).
    class IRequester {
    public:
        virtual ~IRequester() {}
        virtual SUSBRes::E request(uint8_t* buffer, uint32_t size, uint32_t& transferred) = 0;
    };

    // The announced length; 0 when fewer than two bytes arrived.
    static uint32_t Announced(const uint8_t* buffer, uint32_t size, uint64_t transferred);

    // The text of one answer: n = min(announced, transferred, size); empty below 3, and cut at
    // the first zero byte.
    static VFString Text(const uint8_t* buffer, uint32_t size, uint64_t transferred);

    enum Outcome { OK, FAILED, BAD_RESPONSE };

    // The whole exchange: one request of 256 bytes; an announced length above 254 is asked for
    // again with length + 2 bytes (at most maxRequest), whose own announced length must not
    // exceed the first. BAD_RESPONSE answers UNKNOWN; FAILED answers the request's failure.
    static SUSBRes::E Read(IRequester& requester, uint32_t maxRequest, VFString& text, Outcome& outcome);
};

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
