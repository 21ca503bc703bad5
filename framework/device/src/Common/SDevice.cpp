/*
 * SDevice forwards each call to an SDeviceImpl made with nothrow new, and checks that pointer
 * first on every call. When the allocation failed, open and the transfers return UNKNOWN and zero
 * their out-count, setters and getters return false, close returns true, isOpened returns false,
 * setWakeDescriptor returns -1 and the callback accessors return nullptr. Several public names are
 * aliases: the "Timeout" forms of the write-to-read pause and the retry pause reach the same impl
 * setting as the "Pause" forms.
 */
#include "vf/Common/SDevice.h"

#include <new>

#include "Common/Inner/SDeviceImpl.h"

namespace VelmoraFramework {
namespace Common {

// The implementation is made without throwing; should it be missing, every operation fails.
SDevice::SDevice() : m_impl(new (std::nothrow) Inner::SDeviceImpl()) {}

// delete on a null pointer does nothing, so a failed allocation needs no separate check here.
SDevice::~SDevice() {
    delete m_impl;
}  // the implementation closes the device

// UNKNOWN rather than MISUSE: the caller did nothing wrong, the engine itself is absent.
SDeviceRes::E SDevice::open(const ISDeviceInfo& info) {
    if (m_impl == nullptr) return SDeviceRes::UNKNOWN;
    return m_impl->open(info);
}

// Without an implementation nothing can be open, so closing counts as done; this matches isOpened
// answering false.
bool SDevice::close() {
    if (m_impl == nullptr) return true;
    return m_impl->close();
}

bool SDevice::isOpened() const {
    if (m_impl == nullptr) return false;
    return m_impl->isOpened();
}

// written is set to 0 before returning, so a caller that reads the count after a failure never
// sees a stale value; the other transfers below do the same with their counts.
SDeviceRes::E SDevice::writeGather(const SConstByteRange* ranges, unsigned int count, unsigned int& written,
                                   bool retry) {
    if (m_impl == nullptr) {
        written = 0;
        return SDeviceRes::UNKNOWN;
    }
    return m_impl->writeGather(ranges, count, written, retry);
}

SDeviceRes::E SDevice::read(void* data, unsigned int size, unsigned int& read, bool retry) {
    if (m_impl == nullptr) {
        read = 0;
        return SDeviceRes::UNKNOWN;
    }
    return m_impl->read(data, size, read, retry);
}

SDeviceRes::E SDevice::readOnce(void* data, unsigned int size, unsigned int& read, bool retry) {
    if (m_impl == nullptr) {
        read = 0;
        return SDeviceRes::UNKNOWN;
    }
    return m_impl->readOnce(data, size, read, retry);
}

SDeviceRes::E SDevice::executeGather(const SConstByteRange* ranges, void* answer, unsigned int count,
                                     unsigned int answerSize, unsigned int& read, bool retry) {
    if (m_impl == nullptr) {
        read = 0;
        return SDeviceRes::UNKNOWN;
    }
    return m_impl->executeGather(ranges, answer, count, answerSize, read, retry);
}

int SDevice::setWakeDescriptor(int fd) {
    if (m_impl == nullptr) return -1;
    return m_impl->setWakeDescriptor(fd);
}

bool SDevice::resetReadBuffer() {
    if (m_impl == nullptr) return false;
    return m_impl->resetReadBuffer();
}

// transferred is zeroed like the other counts; timeoutMs is passed through untouched to the impl.
SDeviceRes::E SDevice::requestOnEndPointZero(unsigned char requestType, unsigned char request,
                                             unsigned short value, unsigned short index, void* data,
                                             unsigned short length, unsigned int& transferred,
                                             unsigned int timeoutMs, bool retry) {
    if (m_impl == nullptr) {
        transferred = 0;
        return SDeviceRes::UNKNOWN;
    }
    return m_impl->requestOnEndPointZero(requestType, request, value, index, data, length, transferred,
                                         timeoutMs, retry);
}

// With && the impl is never touched when it is null, and the setter reports false as if the value
// were refused.
bool SDevice::setWriteCommandTimeout(unsigned int value) {
    return m_impl != nullptr && m_impl->setWriteCommandTimeout(value);
}
bool SDevice::setReadCommandTimeout(unsigned int value) {
    return m_impl != nullptr && m_impl->setReadCommandTimeout(value);
}
bool SDevice::setBetweenWriteAndReadPause(unsigned int value) {
    return m_impl != nullptr && m_impl->setBetweenWriteAndReadPause(value);
}
// Another name for setBetweenWriteAndReadPause: both write the same setting, so the last call of
// either wins.
bool SDevice::setBetweenWriteAndReadTimeout(unsigned int value) {
    return m_impl != nullptr && m_impl->setBetweenWriteAndReadPause(value);
}
bool SDevice::setWholeTimeout(unsigned int value) {
    return m_impl != nullptr && m_impl->setWholeTimeout(value);
}
bool SDevice::setErrorRetryPause(unsigned int value) {
    return m_impl != nullptr && m_impl->setErrorRetryPause(value);
}
// Alias of setErrorRetryPause, kept under the "Timeout" name; there is no separate retry-timeout
// setting.
bool SDevice::setErrorRetryTimeout(unsigned int value) {
    return m_impl != nullptr && m_impl->setErrorRetryPause(value);
}
bool SDevice::setErrorRetryCount(unsigned int value) {
    return m_impl != nullptr && m_impl->setErrorRetryCount(value);
}
bool SDevice::setDataPortionSize(unsigned int value) {
    return m_impl != nullptr && m_impl->setDataPortionSize(value);
}

bool SDevice::getWriteCommandTimeout(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getWriteCommandTimeout(value);
}
bool SDevice::getReadCommandTimeout(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getReadCommandTimeout(value);
}
bool SDevice::getBetweenWriteAndReadPause(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getBetweenWriteAndReadPause(value);
}
// Reads the same value that getBetweenWriteAndReadPause returns.
bool SDevice::getBetweenWriteAndReadTimeout(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getBetweenWriteAndReadPause(value);
}
bool SDevice::getWholeTimeout(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getWholeTimeout(value);
}
// Forwards to the pause getter directly; the impl's own getErrorRetryTimeout does the same.
bool SDevice::getErrorRetryTimeout(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getErrorRetryPause(value);
}
bool SDevice::getErrorRetryCount(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getErrorRetryCount(value);
}
bool SDevice::getDataPortionSize(unsigned int& value) const {
    return m_impl != nullptr && m_impl->getDataPortionSize(value);
}

bool SDevice::getLocalIpAddress(VFString& address) const {
    return m_impl != nullptr && m_impl->getLocalIpAddress(address);
}

bool SDevice::getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>& address) const {
    return m_impl != nullptr && m_impl->getLocalIpAddress(address);
}

bool SDevice::getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>& address) const {
    return m_impl != nullptr && m_impl->getLocalIpAddress(address);
}

// Returns whatever the impl answers, or nullptr when there is no impl, in which case the callback
// is not kept anywhere.
ISDeviceCallback* SDevice::setCallback(ISDeviceCallback* callback) {
    return m_impl != nullptr ? m_impl->setCallback(callback) : nullptr;
}

ISDeviceCallback* SDevice::getCallback() const {
    return m_impl != nullptr ? m_impl->getCallback() : nullptr;
}

}  // namespace Common
}  // namespace VelmoraFramework
