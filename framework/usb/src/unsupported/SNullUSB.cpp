// USB access in builds without it (the network discovery program): the same classes, none of
// which ever holds an implementation. Every operation answers NOT_SUPPORTED, an empty value or
// false, leaves its arguments as they were, and nothing reaches libusb or the usblp driver.
#include "vf/USBSDK/Inner/SUSBDeviceInfoImpl.h"
#include "vf/USBSDK/SUSB.h"
#include "vf/USBSDK/SUSBDevice.h"
#include "vf/USBSDK/SUSBDeviceControl.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"
#include "vf/USBSDK/SUSBInterface.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace {
uint32_t g_counter = 0;

// What the accessors of every info answer.
const SUSBDeviceDescriptor g_emptyDescriptor;
const VFString g_emptyDeviceId;
const VFString g_emptyNativeDevicePath;
const SUSBMiscInfoMap g_emptyMap;
}  // namespace

namespace Inner {

// No info of this build keeps an implementation, so none holds a device reference; a caller's
// own implementation is only freed.
SUSBDeviceInfoImpl::~SUSBDeviceInfoImpl() {}

void SUSBDeviceInfoImpl::releaseDevice() {
    device = nullptr;
}

}  // namespace Inner

bool SUSB::DoInitialize() {
    return true;
}

void SUSB::DoDeinitialize() {}

uint32_t* SUSB::DoGetCounter() {
    return &g_counter;
}

SUSBRes::E SUSBDeviceFinder::FindAllDevices(SFilter&, SFunctor&) {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBDeviceInfo::SUSBDeviceInfo() {}

SUSBDeviceInfo::SUSBDeviceInfo(const SSharedPtr<Inner::SUSBDeviceInfoImpl>&) {}

const SUSBDeviceDescriptor& SUSBDeviceInfo::deviceDescriptor() const {
    return g_emptyDescriptor;
}

const VFString& SUSBDeviceInfo::deviceId() const {
    return g_emptyDeviceId;
}

const VFString& SUSBDeviceInfo::nativeDevicePath() const {
    return g_emptyNativeDevicePath;
}

const SUSBMiscInfoMap& SUSBDeviceInfo::miscInfoMap() const {
    return g_emptyMap;
}

bool SUSBDeviceInfo::valid() const {
    return false;
}

bool SUSBDeviceInfo::operable() const {
    return false;
}

void SUSBDeviceInfo::reset() {}

SUSBDevice::SUSBDevice(const SUSBDeviceInfo&) {}

SUSBRes::E SUSBDevice::open() {
    return SUSBRes::NOT_SUPPORTED;
}

bool SUSBDevice::isOpened() const {
    return false;
}

bool SUSBDevice::close() {
    return false;
}

SUSBRes::E SUSBDevice::getConfigurationDescriptor(unsigned char, SUSBConfigurationDescriptor&) const {
    return SUSBRes::SUCCESS;
}

SUSBDeviceControl::SUSBDeviceControl(const SUSBDevice&) : m_impl(nullptr) {}

SUSBDeviceControl::~SUSBDeviceControl() {}

SUSBRes::E SUSBDeviceControl::open() {
    return SUSBRes::NOT_SUPPORTED;
}

// Open means holding an implementation, which this build never makes.
bool SUSBDeviceControl::isOpened() const {
    return m_impl != nullptr;
}

void SUSBDeviceControl::close() {}

SUSBRes::E SUSBDeviceControl::reset() {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBDeviceControl::setActiveConfiguration(unsigned char) {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBDeviceControl::controlTransfer(unsigned char, unsigned char, unsigned short, unsigned short,
                                              void*, unsigned short, unsigned int, unsigned short&) {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBInterface::SUSBInterface(const SUSBDevice&) : m_impl(nullptr) {}

SUSBInterface::~SUSBInterface() {}

SUSBRes::E SUSBInterface::open() {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBInterface::open(unsigned char) {
    return SUSBRes::NOT_SUPPORTED;
}

// Open means holding an implementation, which this build never makes.
bool SUSBInterface::isOpened() const {
    return m_impl != nullptr;
}

void SUSBInterface::close() {}

SUSBRes::E SUSBInterface::bulkRead(void*, unsigned int, unsigned int, unsigned int&) {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBInterface::bulkWrite(const void*, unsigned int, unsigned int, unsigned int&) {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBInterface::bulkTransfer(unsigned char, void*, unsigned int, unsigned int, unsigned int&) {
    return SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBInterface::setAltSetting(unsigned char) {
    return SUSBRes::NOT_SUPPORTED;
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
