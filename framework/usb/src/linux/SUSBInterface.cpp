/*
 * Gives bulk read and write access to a device whose backend is open. It first tries the usblp
 * character node that matches the device's bus, address, vendor and product id. If that node
 * cannot be opened, it falls back to libusb with the device's default interface and bulk
 * endpoints. Whether the node is open records which path is in use, and close(), bulkRead() and
 * bulkWrite() branch on it. The device's interfaceOpened flag allows one open interface per
 * device, and the forms taking an interface, endpoint or alternate setting answer NOT_SUPPORTED.
 */
#include "vf/USBSDK/SUSBInterface.h"

#include "vf/Logger/SLogger.h"
#include "vf/USBSDK/Inner/SUSBDeviceImpl.h"

namespace VelmoraFramework {
namespace USBSDK {

namespace Inner {

// A node backend is created in every case, even when the libusb path ends up used; the destructor
// deletes it.
SUSBInterfaceImpl::SUSBInterfaceImpl(const SSharedPtr<SUSBDeviceImpl>& owner)
    : device(owner),
      node(Backend().newNode()),
      interfaceNumber(0),
      inEndpoint(0),
      outEndpoint(0),
      opened(false) {}

SUSBInterfaceImpl::~SUSBInterfaceImpl() {
    delete node;
}

}  // namespace Inner

SUSBInterface::SUSBInterface(const SUSBDevice& device)
    : m_impl(device.impl() ? new Inner::SUSBInterfaceImpl(device.impl()) : nullptr) {}

SUSBInterface::~SUSBInterface() {
    close();
    delete m_impl;
}

SUSBRes::E SUSBInterface::open() {
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    Inner::SUSBDeviceImpl& device = *m_impl->device;
    if (!device.backend->isOpened() || m_impl->opened || device.interfaceOpened) return SUSBRes::MISUSE;

    uint16_t bus = 0;
    uint16_t address = 0;
    device.backend->getBusAddress(bus, address);
    const SUSBDeviceDescriptor& ids = device.info->descriptor;
    // The node is opened only if all four values match one found node; its result is kept to be
    // answered if libusb also has no endpoints.
    const SUSBRes::E usblp = m_impl->node->open(bus, address, ids.vendorId, ids.productId);
    if (usblp == SUSBRes::SUCCESS) {
        m_impl->opened = true;
        device.interfaceOpened = true;
        return SUSBRes::SUCCESS;
    }

    VF_LOG("VF_USB_SDK", 0, "SUSBInterfaceImpl::open: unable to open usblp device, trying libusb");
    uint8_t interfaceNumber = 0;
    uint8_t in = 0;
    uint8_t out = 0;
    // A failed lookup forces both endpoints to zero, so the check below treats it the same as
    // finding no bulk endpoints.
    if (!device.backend->getDefaults(interfaceNumber, in, out)) in = out = 0;
    if (in == 0 || out == 0) {
        VF_LOG("VF_USB_SDK", 0, "[ERROR] SUSBInterfaceImpl::open error: bulk endpoints not found");
        // The usblp result is returned here because libusb was never actually tried.
        return usblp;
    }
    VF_LOG("VF_USB_SDK", 0, "SUSBInterfaceImpl::open: claiming interface %d, in_ep = 0x%X, out_ep = 0x%X",
           static_cast<int>(interfaceNumber), static_cast<unsigned>(in), static_cast<unsigned>(out));
    const SUSBRes::E claimed = device.backend->claimInterface(interfaceNumber);
    // Halts on both endpoints are cleared whether or not the claim succeeded, and their results
    // are ignored.
    device.backend->clearHalt(in);
    device.backend->clearHalt(out);
    if (claimed != SUSBRes::SUCCESS) return claimed;
    // The interface and endpoints are stored only after a successful claim, since close() and the
    // bulk methods use them on the libusb path.
    m_impl->interfaceNumber = interfaceNumber;
    m_impl->inEndpoint = in;
    m_impl->outEndpoint = out;
    m_impl->opened = true;
    device.interfaceOpened = true;
    return SUSBRes::SUCCESS;
}

SUSBRes::E SUSBInterface::open(unsigned char) {
    return m_impl == nullptr ? SUSBRes::UNKNOWN : SUSBRes::NOT_SUPPORTED;
}

bool SUSBInterface::isOpened() const {
    return m_impl != nullptr && m_impl->opened;
}

void SUSBInterface::close() {
    if (m_impl == nullptr || !m_impl->opened) return;
    // An open node means the usblp path is in use; otherwise the libusb interface is released
    // after its halts are cleared, mirroring open().
    if (m_impl->node->isOpened()) {
        m_impl->node->close();
    } else {
        Inner::ISUSBDeviceBackend& backend = *m_impl->device->backend;
        backend.clearHalt(m_impl->inEndpoint);
        backend.clearHalt(m_impl->outEndpoint);
        backend.releaseInterface(m_impl->interfaceNumber);
    }
    m_impl->opened = false;
    m_impl->device->interfaceOpened = false;
}

SUSBRes::E SUSBInterface::bulkRead(void* data, unsigned int length, unsigned int timeout,
                                   unsigned int& transferred) {
    transferred = 0;
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    if (!m_impl->opened) return SUSBRes::MISUSE;
    if (length == 0) return SUSBRes::SUCCESS;
    // The node is preferred whenever it is open, matching the path open() chose.
    if (m_impl->node->isOpened()) return m_impl->node->read(data, length, timeout, transferred);
    return m_impl->device->backend->bulkTransfer(m_impl->inEndpoint, data, length, timeout, transferred);
}

SUSBRes::E SUSBInterface::bulkWrite(const void* data, unsigned int length, unsigned int timeout,
                                    unsigned int& transferred) {
    transferred = 0;
    if (m_impl == nullptr) return SUSBRes::UNKNOWN;
    if (!m_impl->opened) return SUSBRes::MISUSE;
    if (length == 0) return SUSBRes::SUCCESS;
    if (m_impl->node->isOpened()) return m_impl->node->write(data, length, timeout, transferred);
    // libusb takes one buffer for both directions; an OUT transfer only reads from it.
    return m_impl->device->backend->bulkTransfer(m_impl->outEndpoint, const_cast<void*>(data), length,
                                                 timeout, transferred);
}

SUSBRes::E SUSBInterface::bulkTransfer(unsigned char, void*, unsigned int, unsigned int,
                                       unsigned int& transferred) {
    transferred = 0;
    return m_impl == nullptr ? SUSBRes::UNKNOWN : SUSBRes::NOT_SUPPORTED;
}

SUSBRes::E SUSBInterface::setAltSetting(unsigned char) {
    return m_impl == nullptr ? SUSBRes::UNKNOWN : SUSBRes::NOT_SUPPORTED;
}

}  // namespace USBSDK
}  // namespace VelmoraFramework
