#pragma once
// A port over another port that reads in whole packets of a set size and serves smaller reads
// from the packet it holds, so that a device that sends in fixed packets never has part of a
// packet dropped by a read that asked for less. Writes and everything else pass straight through.
//
// The inner port is borrowed: this port neither closes it on destruction nor deletes it.

#include <cstdint>
#include <vector>

#include "vf/Common/ISDevicePort.h"

namespace VelmoraFramework {
namespace Common {

class SPacketBasedDevicePort : public ISDevicePort {
public:
    SPacketBasedDevicePort();
    ~SPacketBasedDevicePort() override;

    // Both empty the buffer first. A null port is allowed; operations then answer MISUSE or false.
    void setDevicePort(ISDevicePort* port);
    // 0 makes reads pass straight through.
    void setReadPacketSize(unsigned int size);

    SDevicePortRes::E open() override;
    bool isOpened() const override;
    SDevicePortRes::E write(const void* data, unsigned int size, unsigned int& written,
                            unsigned int timeoutMs) override;
    // Reads of at least one packet go straight into the caller's buffer (whole packets only);
    // smaller ones fetch one packet and are served from it. A short packet is no error: its bytes
    // are handed out over as many reads as needed.
    SDevicePortRes::E read(void* data, unsigned int size, unsigned int& read,
                           unsigned int timeoutMs) override;
    // The inner port's answer; the buffer is emptied either way.
    bool resetReadBuffer() override;
    void setWakeDescriptor(int fd) override;
    SDevicePortRes::E requestOnEndpointZero(unsigned char requestType, unsigned char request,
                                            unsigned short value, unsigned short index, void* data,
                                            unsigned short length, unsigned int& transferred,
                                            unsigned int timeoutMs) override;
    bool close() override;
    bool getLocalIpAddress(VFString& address) const override;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const override;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const override;

    // Bytes of the last packet not yet handed out.
    unsigned int bufferedBytes() const { return static_cast<unsigned int>(m_buffer.size()) - m_position; }

private:
    void emptyBuffer();
    unsigned int serveBuffered(void* data, unsigned int size);

    ISDevicePort* m_port;
    std::vector<unsigned char> m_buffer;
    uint32_t m_position;
    uint32_t m_packetSize;
    int m_wake = -1;
};

}  // namespace Common
}  // namespace VelmoraFramework
