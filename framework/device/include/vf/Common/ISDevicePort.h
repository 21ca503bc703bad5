#pragma once
// The byte channel to one device. Only the device I/O engine (SDevice) holds a port: it gets one
// from a description's createPort and gives it back through releasePort, which closes the port
// and has the port's own description copy delete it.

#include "vf/Common/SDevicePortRes.h"
#include "vf/Common/SStaticBuffer.h"
#include "vf/SConstByteRange.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {

class ISDevicePort {
public:
    virtual ~ISDevicePort() {}

    // Closes, then deletes this port through its own description copy; the result of the
    // close. The caller must not touch the port afterwards.
    virtual bool releasePort() = 0;

    // SUCCESS at once when already open.
    virtual SDevicePortRes::E open() = 0;
    virtual bool isOpened() const = 0;

    // At most size bytes within timeoutMs; count reports what moved, also on TIMEOUT.
    virtual SDevicePortRes::E write(const void* data, unsigned int size, unsigned int& written,
                                    unsigned int timeoutMs) = 0;
    virtual SDevicePortRes::E read(void* data, unsigned int size, unsigned int& read,
                                   unsigned int timeoutMs) = 0;

    // True for a channel that sends several pieces as one transfer (TCP): the engine then hands
    // it the ranges of a portion together through writeGather, so that a header and its payload
    // do not wait for each other. Other ports get one range at a time through write.
    virtual bool gathersWrites() const { return false; }
    // The pieces in order, as far as one transfer takes them; written counts across the pieces.
    // Called only when gathersWrites(); this default writes the first piece.
    virtual SDevicePortRes::E writeGather(const SConstByteRange* pieces, unsigned int count,
                                          unsigned int& written, unsigned int timeoutMs) {
        written = 0;
        if (count == 0) return write(nullptr, 0, written, timeoutMs);
        return write(pieces[0].data, pieces[0].size, written, timeoutMs);
    }

    // Discards input that has already arrived and that no read has taken yet, without waiting
    // for more; true when nothing is left behind.
    virtual bool resetReadBuffer() = 0;

    // A descriptor that turns readable when the wait for the device is to end (a cancel): a read
    // or write that waits then returns TIMEOUT at once, with the count of what moved. -1: none.
    // The port only polls it; it stays the caller's.
    virtual void setWakeDescriptor(int fd) { (void)fd; }

    // One USB control transfer; NOT_SUPPORTED on a channel without endpoint zero.
    virtual SDevicePortRes::E requestOnEndpointZero(unsigned char requestType, unsigned char request,
                                                    unsigned short value, unsigned short index, void* data,
                                                    unsigned short length, unsigned int& transferred,
                                                    unsigned int timeoutMs) = 0;

    // True once closed, also when it was not open.
    virtual bool close() = 0;

    // The local address of the connection: text, 4 bytes (IPv4 only) or 16 bytes (IPv6 only).
    virtual bool getLocalIpAddress(VFString& address) const = 0;
    virtual bool getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const = 0;
    virtual bool getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const = 0;

protected:
    ISDevicePort() {}

private:
    ISDevicePort(const ISDevicePort&) = delete;
    ISDevicePort& operator=(const ISDevicePort&) = delete;
};

}  // namespace Common
}  // namespace VelmoraFramework
