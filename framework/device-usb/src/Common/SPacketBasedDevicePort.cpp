/*
 * Wraps another port it does not own and reads from it in whole packets of a fixed size. A request
 * smaller than a packet pulls one full packet into its own buffer and serves that request and
 * later ones from it. Requests of a packet or more go to the port directly, rounded down to whole
 * packets. Writes, opens and control transfers pass through unchanged. Changing the port or the
 * packet size drops buffered bytes, because they belong to the old stream.
 */
#include "vf/Common/SPacketBasedDevicePort.h"

#include <cstring>

namespace VelmoraFramework {
namespace Common {

// A packet size of 0 makes every read pass straight to the wrapped port.
SPacketBasedDevicePort::SPacketBasedDevicePort() : m_port(nullptr), m_position(0), m_packetSize(0) {}

SPacketBasedDevicePort::~SPacketBasedDevicePort() {}

void SPacketBasedDevicePort::emptyBuffer() {
    m_buffer.clear();
    m_position = 0;
}

// Buffered bytes come from the previous port's stream and must not be served as this one's.
void SPacketBasedDevicePort::setDevicePort(ISDevicePort* port) {
    emptyBuffer();
    m_port = port;
    // A wake descriptor set before any port was attached still reaches the new port.
    if (m_port != nullptr) m_port->setWakeDescriptor(m_wake);
}

void SPacketBasedDevicePort::setReadPacketSize(unsigned int size) {
    emptyBuffer();
    m_packetSize = size;
}

SDevicePortRes::E SPacketBasedDevicePort::open() {
    return m_port != nullptr ? m_port->open() : SDevicePortRes::MISUSE;
}

bool SPacketBasedDevicePort::isOpened() const {
    return m_port != nullptr && m_port->isOpened();
}

SDevicePortRes::E SPacketBasedDevicePort::write(const void* data, unsigned int size, unsigned int& written,
                                                unsigned int timeoutMs) {
    if (m_port == nullptr) {
        written = 0;
        return SDevicePortRes::MISUSE;
    }
    return m_port->write(data, size, written, timeoutMs);
}

// Copies the smaller of size and what bufferedBytes reports, starting at m_position, then advances
// past it; e.g. 10 buffered and size 4: 4 copied, 6 left for the next call.
unsigned int SPacketBasedDevicePort::serveBuffered(void* data, unsigned int size) {
    const unsigned int n = size < bufferedBytes() ? size : bufferedBytes();
    if (n != 0) std::memcpy(data, m_buffer.data() + m_position, n);
    m_position += n;
    return n;
}

SDevicePortRes::E SPacketBasedDevicePort::read(void* data, unsigned int size, unsigned int& read,
                                               unsigned int timeoutMs) {
    read = 0;
    // read is already 0, so a MISUSE reports nothing moved, as does a null data pointer with a
    // nonzero size.
    if (m_port == nullptr || (data == nullptr && size != 0)) return SDevicePortRes::MISUSE;
    if (m_packetSize == 0) return m_port->read(data, size, read, timeoutMs);

    // Leftover bytes are served before the device is asked, even if fewer than requested; e.g. 3
    // buffered and size 10 returns read 3 and SUCCESS.
    if (bufferedBytes() != 0) {
        read = serveBuffered(data, size);
        return SDevicePortRes::SUCCESS;
    }

    // e.g. packet size 64 and size 150: 128 bytes are read and 22 stay unrequested.
    if (size >= m_packetSize) {
        // Whole packets straight into the caller's buffer; the rest of the request waits for the
        // next call, so no packet is ever split by the device.
        return m_port->read(data, size - size % m_packetSize, read, timeoutMs);
    }
    // A zero-size read is forwarded as is and never fills the buffer.
    if (size == 0) return m_port->read(data, 0, read, timeoutMs);

    m_buffer.resize(m_packetSize);
    m_position = 0;
    unsigned int got = 0;
    const SDevicePortRes::E result = m_port->read(m_buffer.data(), m_packetSize, got, timeoutMs);
    if (static_cast<uint64_t>(got) > m_packetSize) {
        // A port that claims more than it was given room for cannot be trusted with the rest.
        emptyBuffer();
        return SDevicePortRes::UNKNOWN;
    }
    // Any other failure, including a time-out with nothing received, drops the buffer and returns
    // the port's result with read 0.
    if (result != SDevicePortRes::SUCCESS && !(result == SDevicePortRes::TIMEOUT && got != 0)) {
        emptyBuffer();
        return result;
    }
    // A time-out after part of a packet has arrived is a short packet: those bytes are the next of
    // the device's stream, and a retry would otherwise read over them.
    m_buffer.resize(got);
    // Reported as SUCCESS even when the port timed out after a short packet, because bytes were
    // delivered.
    read = serveBuffered(data, size);
    return SDevicePortRes::SUCCESS;
}

void SPacketBasedDevicePort::setWakeDescriptor(int fd) {
    m_wake = fd;
    if (m_port != nullptr) m_port->setWakeDescriptor(fd);
}

// The local buffer is dropped even when there is no port or the port's reset fails.
bool SPacketBasedDevicePort::resetReadBuffer() {
    const bool result = m_port != nullptr && m_port->resetReadBuffer();
    emptyBuffer();
    return result;
}

SDevicePortRes::E SPacketBasedDevicePort::requestOnEndpointZero(
    unsigned char requestType, unsigned char request, unsigned short value, unsigned short index, void* data,
    unsigned short length, unsigned int& transferred, unsigned int timeoutMs) {
    if (m_port == nullptr) {
        transferred = 0;
        return SDevicePortRes::MISUSE;
    }
    return m_port->requestOnEndpointZero(requestType, request, value, index, data, length, transferred,
                                         timeoutMs);
}

// With no port this returns false and leaves the buffer alone, since there is nothing to close.
bool SPacketBasedDevicePort::close() {
    if (m_port == nullptr) return false;
    emptyBuffer();
    return m_port->close();
}

bool SPacketBasedDevicePort::getLocalIpAddress(VFString& address) const {
    return m_port != nullptr && m_port->getLocalIpAddress(address);
}

bool SPacketBasedDevicePort::getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const {
    return m_port != nullptr && m_port->getLocalIpAddress(address);
}

bool SPacketBasedDevicePort::getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const {
    return m_port != nullptr && m_port->getLocalIpAddress(address);
}

}  // namespace Common
}  // namespace VelmoraFramework
