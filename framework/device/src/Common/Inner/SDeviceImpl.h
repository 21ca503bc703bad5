#pragma once
// The device I/O engine behind the SDevice facade.

#include <cstdint>

#include "vf/Common/ISDeviceCallback.h"
#include "vf/Common/ISDeviceInfo.h"
#include "vf/Common/ISDevicePort.h"
#include "vf/Common/SDeviceRes.h"
#include "vf/SConstByteRange.h"
#include "vf/SElapser.h"

namespace VelmoraFramework {
namespace Common {
namespace Inner {

class SDeviceImpl {
public:
    SDeviceImpl();
    ~SDeviceImpl();
    SDeviceImpl(const SDeviceImpl&) = delete;
    SDeviceImpl& operator=(const SDeviceImpl&) = delete;

    SDeviceRes::E open(const ISDeviceInfo& info);
    bool close();
    bool isOpened() const;

    SDeviceRes::E writeGather(const SConstByteRange* ranges, unsigned int count, unsigned int& written,
                              bool retry);
    SDeviceRes::E read(void* data, unsigned int size, unsigned int& read, bool retry);
    SDeviceRes::E readOnce(void* data, unsigned int size, unsigned int& read, bool retry);
    SDeviceRes::E executeGather(const SConstByteRange* ranges, void* answer, unsigned int count,
                                unsigned int answerSize, unsigned int& read, bool retry);
    bool resetReadBuffer();
    SDeviceRes::E requestOnEndPointZero(unsigned char requestType, unsigned char request,
                                        unsigned short value, unsigned short index, void* data,
                                        unsigned short length, unsigned int& transferred,
                                        unsigned int timeoutMs, bool retry);

    bool setWriteCommandTimeout(unsigned int value);
    bool setReadCommandTimeout(unsigned int value);
    bool setBetweenWriteAndReadPause(unsigned int value);
    bool setWholeTimeout(unsigned int value);
    bool setErrorRetryPause(unsigned int value);
    bool setErrorRetryCount(unsigned int value);
    bool setDataPortionSize(unsigned int value);

    bool getWriteCommandTimeout(unsigned int& value) const;
    bool getReadCommandTimeout(unsigned int& value) const;
    bool getBetweenWriteAndReadPause(unsigned int& value) const;
    bool getWholeTimeout(unsigned int& value) const;
    bool getErrorRetryPause(unsigned int& value) const;
    bool getErrorRetryTimeout(unsigned int& value) const { return getErrorRetryPause(value); }
    bool getErrorRetryCount(unsigned int& value) const;
    bool getDataPortionSize(unsigned int& value) const;

    bool getLocalIpAddress(VFString& address) const;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const;
    bool getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const;

    ISDeviceCallback* setCallback(ISDeviceCallback* callback);
    ISDeviceCallback* getCallback() const { return m_callback; }
    int setWakeDescriptor(int fd);

private:
    // One transfer's view of progress: done counts from base, out of total, under one stopwatch
    // and the whole time-out in force when the operation began.
    struct Progress {
        const SElapser& stopwatch;
        uint32_t base;
        uint32_t total;
        uint32_t wholeTimeout;
    };

    // One kind of transfer (write, read, endpoint-zero request) as the retry loop drives it.
    class Transfer;
    class WriteTransfer;
    class ReadTransfer;
    class EndpointZeroTransfer;

    SDeviceRes::E doWrite(const SConstByteRange* ranges, unsigned int count, unsigned int& written,
                          bool retry, const Progress& progress);
    SDeviceRes::E doRead(void* data, unsigned int size, unsigned int& read, bool retry, bool once,
                         const Progress& progress);
    // The loop every transfer shares: the whole time-out, the progress callback (which may close
    // the device), the pause before a retry, time-outs retried up to the retry count, other
    // failures ended at once, CORRUPTED latched; then the final callback.
    SDeviceRes::E runTransfer(Transfer& transfer, bool retry, const Progress& progress);
    // The final callback and the result: CANCEL when the callback says so.
    SDeviceRes::E finish(SDevicePortRes::E last, uint32_t done, const Progress& progress, uint32_t reported);
    // What every transfer checks first: IO_ERROR when corrupted, MISUSE without an open port.
    bool usable(SDeviceRes::E& result) const;
    bool notify(SDevicePortRes::E last, uint32_t done, const Progress& progress, uint32_t elapsed);
    // A callback that notify would call.
    bool listens() const { return m_callback != nullptr && !m_callbackIsEmpty; }
    bool innerClose(bool corrupted);
    void resetSettings();

    ISDevicePort* m_port;
    bool m_corrupted;
    uint32_t m_writeCommandTimeout;
    uint32_t m_readCommandTimeout;
    uint32_t m_betweenWriteAndReadPause;
    uint32_t m_wholeTimeout;
    uint32_t m_errorRetryPause;
    uint32_t m_errorRetryCount;
    uint32_t m_dataPortionSize;
    ISDeviceCallback* m_callback;
    bool m_callbackIsEmpty;  // an SEmptyDeviceCallback: skipped, as calling it changes nothing
    int m_wake = -1;
};

}  // namespace Inner
}  // namespace Common
}  // namespace VelmoraFramework
