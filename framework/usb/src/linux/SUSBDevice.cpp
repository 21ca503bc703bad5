/*
 * Connects the public SUSBDevice to a backend device object. The shared implementation holds the
 * found device info and a backend created with it. When the implementation is destroyed, it closes
 * the backend if it is open and deletes it. open refuses a second open and infos without a libusb
 * device. close refuses while a control pipe or interface is still marked open.
 */
#include "vf/USBSDK/SUSBDevice.h"

#include "vf/USBSDK/Inner/SUSBDeviceImpl.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {

SUSBDeviceImpl::SUSBDeviceImpl(const SSharedPtr<SUSBDeviceInfoImpl>& found)
    : info(found), backend(Backend().newDevice()), controlOpened(false), interfaceOpened(false) {}

SUSBDeviceImpl::~SUSBDeviceImpl() {
    if (backend->isOpened()) backend->close();
    delete backend;
}

}  // namespace Inner

SUSBDevice::SUSBDevice(const SUSBDeviceInfo& info) {
    // An info without an implementation leaves m_impl empty. open then returns UNKNOWN, and
    // isOpened and close return false.
    if (info.impl()) m_impl = SSharedPtr<Inner::SUSBDeviceImpl>(new Inner::SUSBDeviceImpl(info.impl()));
}

SUSBRes::E SUSBDevice::open() {
    if (!m_impl) return SUSBRes::UNKNOWN;
    if (m_impl->backend->isOpened() || m_impl->info->device == nullptr) return SUSBRes::MISUSE;
    return m_impl->backend->open(*m_impl->info);
}

bool SUSBDevice::isOpened() const {
    return m_impl && m_impl->backend->isOpened();
}

bool SUSBDevice::close() {
    // Returns false without closing anything while control or interface use is still marked, so
    // those must be ended first.
    if (!isOpened() || m_impl->controlOpened || m_impl->interfaceOpened) return false;
    m_impl->backend->close();
    return true;
}

SUSBRes::E SUSBDevice::getConfigurationDescriptor(unsigned char, SUSBConfigurationDescriptor&) const {
    return SUSBRes::SUCCESS;
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
