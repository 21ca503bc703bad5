/*
 * Holds the facts of one found device behind a shared implementation, so copies of an info see the
 * same descriptor, id, path and device reference. When an info has no implementation, the
 * accessors return the static empty values. The misc-info map is always empty here.
 */
#include "vf/USBSDK/SUSBDeviceInfo.h"

#include "vf/USBSDK/Inner/SUSBBackend.h"
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace {
// Answered for an info without implementation (and the map always).
const SUSBDeviceDescriptor g_emptyDescriptor;
const VFString g_emptyText;
const SUSBMiscInfoMap g_emptyMap;
}  // namespace

namespace Inner {

SUSBDeviceInfoImpl::~SUSBDeviceInfoImpl() {
    releaseDevice();
}

// The member is cleared before the backend releases the reference, so a second call finds null and
// returns.
void SUSBDeviceInfoImpl::releaseDevice() {
    if (device == nullptr) return;
    struct libusb_device* d = device;
    device = nullptr;
    Backend().releaseDevice(d);
}

}  // namespace Inner

SUSBDeviceInfo::SUSBDeviceInfo() : m_impl(new Inner::SUSBDeviceInfoImpl()) {}

SUSBDeviceInfo::SUSBDeviceInfo(const SSharedPtr<Inner::SUSBDeviceInfoImpl>& impl) : m_impl(impl) {}

const SUSBDeviceDescriptor& SUSBDeviceInfo::deviceDescriptor() const {
    return m_impl ? m_impl->descriptor : g_emptyDescriptor;
}

const VFString& SUSBDeviceInfo::deviceId() const {
    return m_impl ? m_impl->deviceId : g_emptyText;
}

const VFString& SUSBDeviceInfo::nativeDevicePath() const {
    return m_impl ? m_impl->nativeDevicePath : g_emptyText;
}

const SUSBMiscInfoMap& SUSBDeviceInfo::miscInfoMap() const {
    return g_emptyMap;
}

bool SUSBDeviceInfo::valid() const {
    return m_impl && m_impl->valid;
}

bool SUSBDeviceInfo::operable() const {
    // Operable means a device reference is still held, and reset() drops that reference.
    return m_impl && m_impl->device != nullptr;
}

// Clears the descriptor, id, validity and device reference but leaves nativeDevicePath as it was.
void SUSBDeviceInfo::reset() {
    if (!m_impl) return;
    m_impl->releaseDevice();
    m_impl->descriptor = SUSBDeviceDescriptor();
    m_impl->deviceId.clear();
    m_impl->valid = false;
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
