/*
 * Gives access to one USB device: open finds or takes the device record, creates the device,
 * control and interface objects, and opens the parts the port type asks for. A non-null m_device
 * means open, and all three objects are created and destroyed together. Bulk reads and writes go
 * through Sliced, which waits in quarter-second slices when a wake descriptor is set. Control
 * transfers go straight to the control object. USB results are mapped to port results, with a
 * harsher mapping for transfers than for opening.
 */
#include "vf/Common/USB/SUSBDevicePort.h"

#include <poll.h>

#include <cerrno>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/SElapser.h"
#include "vf/USBSDK/SUSBDeviceFinder.h"

namespace VelmoraFramework {
namespace Common {
namespace USB {

namespace {

const char* const kCategory = "VF_CMN_USB";
// Replaces a time-out of 0 in every transfer.
const unsigned int kDefaultTimeoutMs = 5000;
// At most this many bytes of a buffer appear in a log line.
const unsigned int kDumpBytes = 200;

unsigned int TimeoutOrDefault(unsigned int timeoutMs) {
    return timeoutMs != 0 ? timeoutMs : kDefaultTimeoutMs;
}

// A bulk transfer cannot wait on a descriptor: with a wake descriptor set it runs in slices of
// this length, and the descriptor is looked at between them.
const unsigned int kWakeSliceMs = 250;

// Polls with a zero wait, so it never blocks and only reports readiness at this instant; EINTR is
// retried, and other poll errors count as not readable.
bool Readable(int fd) {
    pollfd p = {fd, POLLIN, 0};
    int ready;
    do {
        ready = ::poll(&p, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

// One bulk transfer of up to timeoutMs, in slices when wake is set; bytes of a slice that timed
// out are kept and the next slice moves the rest. bulk(offset, sliceMs, moved) is one slice.
template <typename Bulk>
USBSDK::SUSBRes::E Sliced(int wake, unsigned int size, unsigned int timeoutMs, unsigned int& moved,
                          Bulk bulk) {
    moved = 0;
    // Without a wake descriptor there is a single call with the whole time-out, starting at offset
    // 0.
    if (wake < 0) return bulk(0u, timeoutMs, moved);
    const SElapser stopwatch;
    for (;;) {
        // The time left is recomputed before each slice; e.g. timeout 5000 after 4900 ms spent
        // gives a final slice of 100 ms.
        const uint32_t spent = stopwatch.elapsed();
        const unsigned int left = spent < timeoutMs ? timeoutMs - spent : 0;
        // Checked before every slice, so an already readable descriptor returns TIMEOUT before any
        // byte moves, and running out of time also returns TIMEOUT.
        if (left == 0 || Readable(wake)) return USBSDK::SUSBRes::TIMEOUT;
        unsigned int got = 0;
        const USBSDK::SUSBRes::E result = bulk(moved, left < kWakeSliceMs ? left : kWakeSliceMs, got);
        moved += got;
        // Only a slice's TIMEOUT continues the loop; success or an error returns at once with the
        // total moved, and a timed-out slice that completed all size bytes still returns TIMEOUT.
        if (result != USBSDK::SUSBRes::TIMEOUT || moved == size) return result;
    }
}

// Only for the log; values outside the three port types give "UNKNOWN!".
const char* PortTypeName(SUSBDeviceInfo::PortType type) {
    switch (type) {
        case SUSBDeviceInfo::OnlyPipes:
            return "OnlyPipes";
        case SUSBDeviceInfo::OnlyEPZ:
            return "OnlyEPZ";
        case SUSBDeviceInfo::PipesAndEPZ:
            return "PipesAndEPZ";
    }
    return "UNKNOWN!";
}

}  // namespace

// A missing, busy or forbidden device all become ACCESS_ERROR, and any value not listed becomes
// UNKNOWN.
SDevicePortRes::E SUSBDevicePort::TranslateError(USBSDK::SUSBRes::E result) {
    switch (result) {
        case USBSDK::SUSBRes::SUCCESS:
            return SDevicePortRes::SUCCESS;
        case USBSDK::SUSBRes::UNKNOWN:
            return SDevicePortRes::UNKNOWN;
        case USBSDK::SUSBRes::MISUSE:
            return SDevicePortRes::MISUSE;
        case USBSDK::SUSBRes::NOT_SUPPORTED:
            return SDevicePortRes::NOT_SUPPORTED;
        case USBSDK::SUSBRes::ACCESS_ERROR:
        case USBSDK::SUSBRes::NOT_FOUND:
        case USBSDK::SUSBRes::BUSY:
            return SDevicePortRes::ACCESS_ERROR;
        case USBSDK::SUSBRes::TIMEOUT:
            return SDevicePortRes::TIMEOUT;
        case USBSDK::SUSBRes::IO_ERROR:
        case USBSDK::SUSBRes::PIPE:
        case USBSDK::SUSBRes::IO_OVERFLOW:
            return SDevicePortRes::IO_ERROR;
    }
    return SDevicePortRes::UNKNOWN;
}

// During a transfer, a device that went away or a stalled pipe becomes CORRUPTED instead of
// ACCESS_ERROR or IO_ERROR; other results map as on open.
SDevicePortRes::E SUSBDevicePort::TranslateIOError(USBSDK::SUSBRes::E result) {
    switch (result) {
        case USBSDK::SUSBRes::NOT_FOUND:
        case USBSDK::SUSBRes::PIPE:
            return SDevicePortRes::CORRUPTED;
        case USBSDK::SUSBRes::IO_ERROR:
        case USBSDK::SUSBRes::IO_OVERFLOW:
            return SDevicePortRes::IO_ERROR;
        default:
            return TranslateError(result);
    }
}

// Copies the description and the given device; nothing opens here, and the null pointers keep
// isOpened false until open succeeds.
SUSBDevicePort::SUSBDevicePort(const SUSBDeviceInfo& info, SUSBDeviceInfo::PortType portType,
                               const USBSDK::SUSBDeviceInfo& device)
    : m_info(info),
      m_portType(portType),
      m_givenDevice(device),
      m_device(nullptr),
      m_control(nullptr),
      m_interface(nullptr) {
    VF_LOG(kCategory, 0, "SUSBDevicePort::SUSBDevicePort - initialized port (%ts)", PortTypeName(portType));
}

// Closing here deletes any USB objects still held.
SUSBDevicePort::~SUSBDevicePort() {
    close();
}

bool SUSBDevicePort::releasePort() {
    const bool result = close();
    // The description that deletes this port must outlive the deletion.
    const SUSBDeviceInfo info(m_info);
    info.deletePort(this);
    // The result is a local, so returning it touches nothing of the deleted port.
    return result;
}

// The pointers are nulled so isOpened turns false and a second call deletes nothing twice.
void SUSBDevicePort::destroyObjects() {
    // Interface and control first: the device closes only once nothing on it is open.
    delete m_interface;
    m_interface = nullptr;
    delete m_control;
    m_control = nullptr;
    delete m_device;
    m_device = nullptr;
}

SDevicePortRes::E SUSBDevicePort::open() {
    if (isOpened()) {
        VF_LOG(kCategory, 0, "SUCCESS: SUSBDevicePort::open (already open)");
        return SDevicePortRes::SUCCESS;
    }

    // A valid given device is reused on every open; otherwise the description's identity is
    // searched each time.
    if (m_givenDevice.valid()) {
        m_currentDevice = m_givenDevice;
    } else {
        VF_LOG(kCategory, 0, "SUSBDevicePort::open (searching for device)");
        std::vector<USBSDK::SUSBDeviceInfo> found;
        // A device has to match every identity field at once.
        const USBSDK::SUSBRes::E searched = USBSDK::SUSBDeviceFinder::FindDevicesWithANDFilter(
            m_info.getVendorId(), m_info.getProductId(), m_info.serialNumber, m_info.getModelName(),
            m_info.vendorName, m_info.nativeDevicePath, found);
        if (searched != USBSDK::SUSBRes::SUCCESS) {
            VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (cannot enumerate devices)");
            return TranslateError(searched);
        }
        if (found.empty()) {
            VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (no device found)");
            return SDevicePortRes::ACCESS_ERROR;
        }
        // Several matches are not narrowed down: an ambiguous identity fails like a missing
        // device.
        if (found.size() > 1) {
            VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (too many devices found)");
            return SDevicePortRes::ACCESS_ERROR;
        }
        // Not kept in the description: the next open searches again.
        m_currentDevice = found.front();
    }

    // Checked before any object exists, so this failure needs no cleanup.
    if (!m_currentDevice.operable()) {
        VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (device not operable)");
        return SDevicePortRes::ACCESS_ERROR;
    }

    // The control and interface objects are bound to *m_device, so all three exist before anything
    // opens, and the failure path can delete them as one.
    m_device = new USBSDK::SUSBDevice(m_currentDevice);
    m_control = new USBSDK::SUSBDeviceControl(*m_device);
    m_interface = new USBSDK::SUSBInterface(*m_device);

    USBSDK::SUSBRes::E result = m_device->open();
    if (result != USBSDK::SUSBRes::SUCCESS) {
        VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (didn't open device)");
    } else {
        switch (m_portType) {
            case SUSBDeviceInfo::OnlyPipes:
                result = m_interface->open();
                if (result != USBSDK::SUSBRes::SUCCESS)
                    VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (didn't open pipes port)");
                break;
            case SUSBDeviceInfo::OnlyEPZ:
                result = m_control->open();
                if (result != USBSDK::SUSBRes::SUCCESS)
                    VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (didn't open EP0 port)");
                break;
            // Endpoint zero opens first; if that fails, the pipes are never tried.
            case SUSBDeviceInfo::PipesAndEPZ:
                result = m_control->open();
                if (result != USBSDK::SUSBRes::SUCCESS) {
                    VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (didn't open EP0 port)");
                    break;
                }
                result = m_interface->open();
                if (result != USBSDK::SUSBRes::SUCCESS)
                    VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::open (didn't open pipes port)");
                break;
            // A port type outside the enum fails the open with UNKNOWN.
            default:
                result = USBSDK::SUSBRes::UNKNOWN;
                break;
        }
    }

    // Any failure removes every object, so the port stays closed and the next open starts over,
    // searching again if needed.
    if (result != USBSDK::SUSBRes::SUCCESS) {
        destroyObjects();
        return TranslateError(result);
    }
    VF_LOG(kCategory, 0, "SUCCESS: SUSBDevicePort::open");
    return SDevicePortRes::SUCCESS;
}

// True once the objects exist, even when the port type left the pipes or endpoint zero unopened;
// the transfer methods check that part themselves.
bool SUSBDevicePort::isOpened() const {
    return m_device != nullptr;
}

SDevicePortRes::E SUSBDevicePort::write(const void* data, unsigned int size, unsigned int& written,
                                        unsigned int timeoutMs) {
    // Zeroed before the checks, so MISUSE and NOT_SUPPORTED report nothing written.
    written = 0;
    // The dump is logged before validation; with null data it dumps zero bytes.
    VF_LOG(kCategory, 0, "SUSBDevicePort::write buffer: %ts...",
           Logger::SLogger::ToDumpString(data, data != nullptr ? size : 0, kDumpBytes).c_str());
    SDevicePortRes::E result;
    // An open port whose pipes were never opened, as for OnlyEPZ, gives NOT_SUPPORTED rather than
    // MISUSE.
    if (!isOpened() || (data == nullptr && size != 0))
        result = SDevicePortRes::MISUSE;
    else if (!m_interface->isOpened())
        result = SDevicePortRes::NOT_SUPPORTED;
    else
        result = TranslateIOError(Sliced(m_wake, size, TimeoutOrDefault(timeoutMs), written,
                                         [&](unsigned int offset, unsigned int ms, unsigned int& n) {
                                             // Each slice writes what is left from the offset;
                                             // e.g. size 1000 with 600 sent in the first slice:
                                             // the next starts at byte 600 with 400 left.
                                             return m_interface->bulkWrite(
                                                 static_cast<const unsigned char*>(data) + offset,
                                                 size - offset, ms, n);
                                         }));

    if (result == SDevicePortRes::SUCCESS)
        VF_LOG(kCategory, 0, "SUCCESS: SUSBDevicePort::write");
    else
        VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::write");
    return result;
}

SDevicePortRes::E SUSBDevicePort::read(void* data, unsigned int size, unsigned int& read,
                                       unsigned int timeoutMs) {
    // Zeroed first, so a rejected read reports nothing received.
    read = 0;
    SDevicePortRes::E result;
    if (!isOpened() || (data == nullptr && size != 0))
        result = SDevicePortRes::MISUSE;
    else if (!m_interface->isOpened())
        result = SDevicePortRes::NOT_SUPPORTED;
    else
        result =
            TranslateIOError(Sliced(m_wake, size, TimeoutOrDefault(timeoutMs), read,
                                    [&](unsigned int offset, unsigned int ms, unsigned int& n) {
                                        // Later slices fill the caller's buffer after the bytes
                                        // already received, so a slow device's data stays in
                                        // order.
                                        return m_interface->bulkRead(
                                            static_cast<unsigned char*>(data) + offset, size - offset, ms, n);
                                    }));

    if (result == SDevicePortRes::SUCCESS)
        VF_LOG(kCategory, 0, "SUSBDevicePort::read buffer: %ts...",
               Logger::SLogger::ToDumpString(data, read, kDumpBytes).c_str());
    else
        VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::read %d", size);
    return result;
}

bool SUSBDevicePort::resetReadBuffer() {
    return true;
}

SDevicePortRes::E SUSBDevicePort::requestOnEndpointZero(unsigned char requestType, unsigned char request,
                                                        unsigned short value, unsigned short index,
                                                        void* data, unsigned short length,
                                                        unsigned int& transferred, unsigned int timeoutMs) {
    transferred = 0;
    VF_LOG(kCategory, 0, "SUSBDevicePort::requestOnEndpointZero send <%02x %02x %04x %04x> ...", requestType,
           request, value, index);
    SDevicePortRes::E result;
    // A null data pointer is allowed only for a transfer of length 0.
    if (!isOpened() || (data == nullptr && length != 0)) {
        result = SDevicePortRes::MISUSE;
    } else if (!m_control->isOpened()) {
        result = SDevicePortRes::NOT_SUPPORTED;
    } else {
        unsigned short moved = 0;
        result = TranslateIOError(m_control->controlTransfer(requestType, request, value, index, data, length,
                                                             TimeoutOrDefault(timeoutMs), moved));
        // The 16-bit count is widened into the caller's count whatever the result.
        transferred = moved;
    }

    if (result == SDevicePortRes::SUCCESS) {
        // On success the dump shows only the transferred bytes, at most kDumpBytes of them.
        VF_LOG(kCategory, 0, "SUSBDevicePort::requestOnEndpointZero recieved: %ts...",
               Logger::SLogger::ToDumpString(data, transferred, kDumpBytes).c_str());
        VF_LOG(kCategory, 0, "SUCCESS: SUSBDevicePort::requestOnEndpointZero");
    } else {
        VF_LOG(kCategory, 0, "ERROR: SUSBDevicePort::requestOnEndpointZero");
    }
    return result;
}

// Always true: closing a closed port only logs, and an open one destroys its objects.
bool SUSBDevicePort::close() {
    if (!isOpened()) {
        VF_LOG(kCategory, 0, "SUCCESS: SUSBDevicePort::close (already close)");
        return true;
    }
    destroyObjects();
    return true;
}

// A USB port has no IP address, so every overload logs and returns false.
bool SUSBDevicePort::getLocalIpAddress(VFString&) const {
    VF_LOG(kCategory, 0, "NOT SUPPORTED: SUSBDevicePort::getLocalIpAddress");
    return false;
}

bool SUSBDevicePort::getLocalIpAddress(SStaticBuffer<unsigned char, 4, 0>&) const {
    VF_LOG(kCategory, 0, "NOT SUPPORTED: SUSBDevicePort::getLocalIpAddress");
    return false;
}

bool SUSBDevicePort::getLocalIpAddress(SStaticBuffer<unsigned char, 16, 0>&) const {
    VF_LOG(kCategory, 0, "NOT SUPPORTED: SUSBDevicePort::getLocalIpAddress");
    return false;
}

}  // namespace USB
}  // namespace Common
}  // namespace VelmoraFramework
