/*
 * Gives a caller control-endpoint access to a device whose backend is already open: reset,
 * configuration selection and control transfers. The work goes through a private implementation
 * that points at the shared device state. open() and close() set the control's own opened flag and
 * the device's controlOpened flag together, so only one control per device can be open at a time.
 * Each request method first answers UNKNOWN when there is no implementation and MISUSE when the
 * control is closed, and only then forwards to the device backend.
 */
#include "vf/USBSDK/SUSBDeviceControl.h"

#include "vf/USBSDK/Inner/SUSBDeviceImpl.h"

namespace VelmoraFramework {
namespace USBSDK {

SUSBDeviceControl::SUSBDeviceControl(const SUSBDevice& device)
    : m_impl(device.impl() ? new Inner::SUSBDeviceControlImpl(device.impl()) : nullptr) {}

SUSBDeviceControl::~SUSBDeviceControl() {
    // close() runs first so that the device's controlOpened flag is cleared before the
    // implementation is freed.
    close();
    delete m_impl;
}

SUSBRes::E SUSBDeviceControl::open() {
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    Inner::SUSBDeviceImpl& device = *m_impl->device;
    if (!device.backend->isOpened() || m_impl->opened || device.controlOpened) return SUSBRes::MISUSE;
    m_impl->opened = true;
    device.controlOpened = true;
    return SUSBRes::SUCCESS;
}

bool SUSBDeviceControl::isOpened() const {
    return m_impl != nullptr && m_impl->opened;
}

void SUSBDeviceControl::close() {
    if (m_impl == nullptr || !m_impl->opened) return;
    m_impl->opened = false;
    m_impl->device->controlOpened = false;
}

SUSBRes::E SUSBDeviceControl::reset() {
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    if (!m_impl->opened) return SUSBRes::MISUSE;
    return m_impl->device->backend->reset();
}

SUSBRes::E SUSBDeviceControl::setActiveConfiguration(unsigned char configuration) {
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    if (!m_impl->opened) return SUSBRes::MISUSE;
    return m_impl->device->backend->setActiveConfiguration(configuration);
}

SUSBRes::E SUSBDeviceControl::controlTransfer(unsigned char requestType, unsigned char request,
                                              unsigned short value, unsigned short index, void* data,
                                              unsigned short length, unsigned int timeout,
                                              unsigned short& transferred) {
    transferred = 0;
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    if (!m_impl->opened) return SUSBRes::MISUSE;
    // A zero-length request succeeds with transferred left at 0 and never reaches the backend.
    if (length == 0) return SUSBRes::SUCCESS;
    return m_impl->device->backend->controlTransfer(requestType, request, value, index, data, length, timeout,
                                                    transferred);
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
