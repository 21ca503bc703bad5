/*
 * Decodes the length-prefixed device-ID answer and runs the two-step exchange. Announced reads the
 * prefix. Text clamps it to what arrived and what fits. Read uses both and asks a second time only
 * when the announced length exceeds what the first 256-byte buffer is taken to hold.
 */
#include "vf/USBSDK/Inner/SDeviceIdAnswer.h"

#include <cstring>
#include <vector>

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

uint32_t SDeviceIdAnswer::Announced(const uint8_t* buffer, uint32_t size, uint64_t transferred) {
    // Example: first bytes 0x01 0x2C give 300.
    if (buffer == nullptr || size < 2 || transferred < 2) return 0;
    return (static_cast<uint32_t>(buffer[0]) << 8) | buffer[1];
}

VFString SDeviceIdAnswer::Text(const uint8_t* buffer, uint32_t size, uint64_t transferred) {
    // Example: announced 300, transferred 256, size 256 gives n = 256, so at most 254 bytes of
    // text follow the prefix.
    uint64_t n = Announced(buffer, size, transferred);
    if (transferred < n) n = transferred;
    if (size < n) n = size;
    if (n <= 2) return VFString();
    const char* text = reinterpret_cast<const char*>(buffer + 2);
    const size_t available = static_cast<size_t>(n - 2);
    const void* zero = std::memchr(text, 0, available);
    const size_t length =
        zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - text) : available;
    return VFString(text, length);
}

SUSBRes::E SDeviceIdAnswer::Read(IRequester& requester, uint32_t maxRequest, VFString& text,
                                 Outcome& outcome) {
    // Cleared before each request, so that bytes a device announces but does not send read as
    // the end of the text rather than as stale data.
    std::vector<uint8_t> first(kFirstRequestSize, 0);
    uint32_t transferred = 0;
    SUSBRes::E result = requester.request(first.data(), kFirstRequestSize, transferred);
    if (result != SUSBRes::SUCCESS) {
        outcome = FAILED;
        return result;
    }
    // Fewer than two bytes cannot carry the length, so the answer is refused rather than read as
    // empty.
    if (transferred < 2) {
        outcome = BAD_RESPONSE;
        return SUSBRes::UNKNOWN;
    }
    const uint32_t announced = Announced(first.data(), kFirstRequestSize, transferred);
    // Example: announced 200 is taken from the first buffer; announced 300 leads to a second
    // request of 302 bytes.
    if (announced <= kLongestShortAnswer) {
        text = Text(first.data(), kFirstRequestSize, transferred);
        outcome = OK;
        return SUSBRes::SUCCESS;
    }

    uint64_t size = static_cast<uint64_t>(announced) + 2;
    // maxRequest caps the buffer, so an announced 65535 asks for at most maxRequest bytes; Text
    // then clamps the text to that size.
    if (size > maxRequest) size = maxRequest;
    std::vector<uint8_t> second(static_cast<size_t>(size), 0);
    transferred = 0;
    result = requester.request(second.data(), static_cast<uint32_t>(size), transferred);
    if (result != SUSBRes::SUCCESS) {
        outcome = FAILED;
        return result;
    }
    // A second answer that announces more than the first is refused as inconsistent.
    if (transferred < 2 || Announced(second.data(), static_cast<uint32_t>(size), transferred) > announced) {
        outcome = BAD_RESPONSE;
        return SUSBRes::UNKNOWN;
    }
    text = Text(second.data(), static_cast<uint32_t>(size), transferred);
    outcome = OK;
    return SUSBRes::SUCCESS;
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
