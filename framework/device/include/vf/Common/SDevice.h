#pragma once
// The device I/O engine: opens a device through the port its description makes and moves bytes
// in portions, each port call with its own time-out, the whole operation under one overall
// time-out, timed-out portions retried after a pause, and a progress callback that can cancel.
//
// No locks: one thread at a time calls a device.

#include "vf/Common/ISDeviceCallback.h"
#include "vf/Common/ISDeviceInfo.h"
#include "vf/Common/SDeviceRes.h"
#include "vf/Common/SStaticBuffer.h"
#include "vf/SConstByteRange.h"
#include "vf/TVFString.h"

namespace VelmoraFramework {
namespace Common {

namespace Inner {
class SDeviceImpl;
}

class SDevice {
public:
    SDevice();
    ~SDevice();  // closes the device

    // Success at once when already open. Copies the description's settings (all but the
    // connect time-out) and opens a port it makes; a port that does not open is released.
    SDeviceRes::E open(const ISDeviceInfo& info);
    // Releases the port, resets the settings and clears the corrupted mark.
    bool close();
    // True with an open port, and also while the device is marked corrupted (until close).
    bool isOpened() const;

    SDeviceRes::E writeGather(const SConstByteRange* ranges, unsigned int count, unsigned int& written,
                              bool retry);
    // Exactly size bytes.
    SDeviceRes::E read(void* data, unsigned int size, unsigned int& read, bool retry);
    // At most size bytes: ends after the first port read that succeeds.
    SDeviceRes::E readOnce(void* data, unsigned int size, unsigned int& read, bool retry);
    // Writes the ranges, pauses, then reads exactly answerSize bytes, all under one stopwatch.
    SDeviceRes::E executeGather(const SConstByteRange* ranges, void* answer, unsigned int count,
                                unsigned int answerSize, unsigned int& read, bool retry);
    // Drops input that has arrived but was not read yet (see ISDevicePort::resetReadBuffer).
    bool resetReadBuffer();
    SDeviceRes::E requestOnEndPointZero(unsigned char requestType, unsigned char request,
                                        unsigned short value, unsigned short index, void* data,
                                        unsigned short length, unsigned int& transferred,
                                        unsigned int timeoutMs, bool retry);

    bool setWriteCommandTimeout(unsigned int value);
    bool setReadCommandTimeout(unsigned int value);
    bool setBetweenWriteAndReadPause(unsigned int value);
    bool setBetweenWriteAndReadTimeout(unsigned int value);
    bool setWholeTimeout(unsigned int value);
    bool setErrorRetryPause(unsigned int value);
    bool setErrorRetryTimeout(unsigned int value);
    bool setErrorRetryCount(unsigned int value);
    // 0 is refused (false, the old value stays): a write would make no progress.
    bool setDataPortionSize(unsigned int value);

    bool getWriteCommandTimeout(unsigned int& value) const;
    bool getReadCommandTimeout(unsigned int& value) const;
    bool getBetweenWriteAndReadPause(unsigned int& value) const;
    bool getBetweenWriteAndReadTimeout(unsigned int& value) const;
    bool getWholeTimeout(unsigned int& value) const;
    bool getErrorRetryTimeout(unsigned int& value) const;
    bool getErrorRetryCount(unsigned int& value) const;
    bool getDataPortionSize(unsigned int& value) const;

    bool getLocalIpAddress(VFString& address) const;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const;

    // Borrowed; null allowed. Answers the previous one.
    ISDeviceCallback* setCallback(ISDeviceCallback* callback);
    // A descriptor that ends a port's wait when it turns readable (see ISDevicePort); kept for the
    // ports of later opens too. Borrowed; -1 for none. Answers the previous one.
    int setWakeDescriptor(int fd);
    ISDeviceCallback* getCallback() const;

private:
    SDevice(const SDevice&) = delete;
    SDevice& operator=(const SDevice&) = delete;

    Inner::SDeviceImpl* m_impl;
};

}  // namespace Common
}  // namespace VelmoraFramework
