// Answers to the printer-class device-ID request: the length field and the byte count come
// from the device. Each answer is copied into a buffer of exactly the requested size, so that
// any read beyond it shows.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vf/USBSDK/Inner/SDeviceIdAnswer.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using Inner::SDeviceIdAnswer;

namespace {

// Input: for each request, two bytes of "bytes sent", then the answer bytes.
class FuzzedDevice : public SDeviceIdAnswer::IRequester {
public:
    FuzzedDevice(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    SUSBRes::E request(uint8_t* buffer, uint32_t size, uint32_t& transferred) override {
        if (m_size < 2) return SUSBRes::IO_ERROR;
        uint32_t sent = (static_cast<uint32_t>(m_data[0]) << 8) | m_data[1];
        m_data += 2;
        m_size -= 2;
        const size_t n = std::min<size_t>({static_cast<size_t>(sent), static_cast<size_t>(size), m_size});
        std::memcpy(buffer, m_data, n);
        m_data += n;
        m_size -= n;
        // A transport may claim more than it delivered; the decoder must stay in the buffer.
        transferred = sent;
        return SUSBRes::SUCCESS;
    }

private:
    const uint8_t* m_data;
    size_t m_size;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t maxRequest = (data[0] & 1) ? 16383 : 4096;
    {
        std::vector<uint8_t> exact(data + 1, data + size);
        SDeviceIdAnswer::Text(exact.data(), static_cast<uint32_t>(exact.size()), size * 3);
    }
    FuzzedDevice device(data + 1, size - 1);
    VFString text;
    SDeviceIdAnswer::Outcome outcome = SDeviceIdAnswer::OK;
    SDeviceIdAnswer::Read(device, maxRequest, text, outcome);
    return 0;
}
