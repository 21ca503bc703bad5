/*
 * Locates and resets USB scanners through libusb, and implements Device, the backend's link to one
 * scanner. open builds a USB or TCP description from the device record and loads the capabilities
 * through it. start opens a session through the SessionMonitor, hands it a Cutter, and checks that
 * the scanner's answer matches the window asked for. startPage and read then pull page data as the
 * first item of a stream chain. The USB location recorded at start lets cancel reset that very
 * device after the session is closed, and getSaneStatus turns protocol results into SANE statuses
 * and fills or clears the status text.
 */
#include "vf/sane/Device.h"

#include <libusb.h>

#include <cstdio>
#include <cstring>

#include "vf/Common/Net/STCPDeviceInfo.h"
#include "vf/Common/USB/SUSBDeviceInfo.h"
#include "vf/Logger/SLogger.h"
#include "vf/VSIPSDK/Inner/VSIPScanWindow.h"
#include "vf/sane/Cutter.h"
#include "vf/sane/backend.h"
#include "vf/sane/dump.h"
#include "vf/sane/geometry.h"
#include "vf/sane/listing.h"

namespace SANEBackendVMFP {

using namespace VelmoraFramework;
using namespace VelmoraFramework::VSIPSDK;

namespace {
const char kCategory[] = "device";
const uint16_t kScannerTcpPort = 9400;

// These are the connection settings shared by both transports; the caller sets errorRetryCount
// afterwards, to 1 for USB and to 2 for TCP.
void SetCommonIoSettings(Common::ISDeviceInfo& info) {
    info.connectTimeout = 60000;
    info.writeCommandTimeout = 5000;
    info.readCommandTimeout = 5000;
    info.betweenWriteAndReadPause = 0;
    info.wholeTimeout = 60000;
    info.errorRetryPause = 1000;
    info.dataPortionSize = 65536;
}

// Converts a fixed-point protocol size to pixels at dpi by way of units, the same path
// answerFitsWindow applies to both axes.
int64_t DevicePixels(const VSIPFIX& size, uint32_t dpi) { return UnitsToPixels(FixToUnits(size), dpi); }

// Gives the absolute difference, which answerFitsWindow compares against its one-pixel tolerance.
int64_t Difference(int64_t a, int64_t b) { return a > b ? a - b : b - a; }
}  // namespace

// --- USB location and reset

namespace {
// A null or empty serial matches any device. A non-empty serial never matches a device without a
// serial string index, nor one that cannot be opened.
bool SerialMatches(libusb_device* device, const libusb_device_descriptor& d, const char* serial) {
    if (serial == nullptr || serial[0] == '\0') return true;
    if (d.iSerialNumber == 0) return false;
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0) return false;
    // The buffer is zeroed and only sizeof - 1 bytes are offered, so strcmp always finds a
    // terminator.
    unsigned char text[256] = {0};
    const int n = libusb_get_string_descriptor_ascii(handle, d.iSerialNumber, text, sizeof text - 1);
    libusb_close(handle);
    return n >= 0 && std::strcmp(reinterpret_cast<const char*>(text), serial) == 0;
}

// Calls visit for each device with the ids until it answers true; true when one did.
template <typename Visit>
bool EachDevice(libusb_context* context, uint16_t vendorId, uint16_t productId, Visit visit) {
    libusb_device** list = nullptr;
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) return false;
    bool found = false;
    // The loop stops at the first visit that answers true, so at most one device is acted on per
    // call.
    for (ssize_t i = 0; i < count && !found; ++i) {
        libusb_device_descriptor d;
        // A device whose descriptor cannot be read is skipped rather than ending the search.
        if (libusb_get_device_descriptor(list[i], &d) != 0) continue;
        if (d.idVendor != vendorId || d.idProduct != productId) continue;
        found = visit(list[i], d);
    }
    // Passing 1 releases the list's references to the devices, so no handle may outlive this call.
    libusb_free_device_list(list, 1);
    return found;
}
}  // namespace

// Each call uses its own libusb context. location is written only when a device with the ids and
// serial is found, and the first such device wins.
bool find_usb_location(uint16_t vendorId, uint16_t productId, const char* serial, UsbLocation& location) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) return false;
    const bool found = EachDevice(context, vendorId, productId, [&](libusb_device* device, const libusb_device_descriptor& d) {
        if (!SerialMatches(device, d, serial)) return false;
        UsbLocation here;
        here.vendorId = vendorId;
        here.productId = productId;
        here.bus = libusb_get_bus_number(device);
        // A negative result, a libusb error, is stored as depth 0, and cancel resets only when the
        // depth is non-zero.
        const int depth = libusb_get_port_numbers(device, here.ports, sizeof here.ports);
        here.depth = depth < 0 ? 0 : depth;
        location = here;
        return true;
    });
    libusb_exit(context);
    return found;
}

// Re-enumerates the devices and acts only on the one whose bus and port path equal location, so
// another scanner with the same ids is left alone.
void reset_usb(const UsbLocation& location) {
    libusb_context* context = nullptr;
    if (libusb_init(&context) != 0) {
        VF_LOG(kCategory, 4, "USB Reset -> Error");
        return;
    }
    EachDevice(context, location.vendorId, location.productId, [&](libusb_device* device, const libusb_device_descriptor&) {
        // Seven entries hold the deepest port path USB allows.
        uint8_t ports[7];
        const int depth = libusb_get_port_numbers(device, ports, sizeof ports);
        if (libusb_get_bus_number(device) != location.bus || depth != location.depth ||
            std::memcmp(ports, location.ports, static_cast<size_t>(depth < 0 ? 0 : depth)) != 0)
            return false;
        libusb_device_handle* handle = nullptr;
        // Answering true on an open failure ends the search without a reset, because the device
        // that matches has already been found.
        if (libusb_open(device, &handle) != 0) return true;
        VF_LOG(kCategory, 1, "trying to reset <%x:%x> ... ", location.vendorId, location.productId);
        if (libusb_reset_device(handle) < 0)
            VF_LOG(kCategory, 4, "USB Reset -> Error");
        else
            VF_LOG(kCategory, 1, "USB Reset -> Success\n");
        libusb_close(handle);
        return true;
    });
    libusb_exit(context);
}

// --- Device

Device::Device(const char* saneName) : Device(saneName, nullptr) {}

// A null name becomes an empty string for both the record lookup and the listing name. The status
// text starts empty.
Device::Device(const char* saneName, SessionMonitor::SessionFactory factory)
    : StreamImageProcItem(nullptr),
      m_record(saneName != nullptr ? saneName : ""),
      m_saneName(saneName != nullptr ? saneName : ""),
      m_session(new SessionMonitor(factory)) {
    m_status[0] = '\0';
}

Device::~Device() {
    // The session's job borrows the description: it ends first.
    m_session.reset();
    m_description.reset();
}

// Uses the record's model first, then the model listed for the SANE name, and last the
// capabilities' product id with trailing spaces and NULs removed, so "X  \0" becomes "X".
VFString Device::model() const {
    if (!m_record.model.isEmpty()) return m_record.model;
    const std::string listed = ListedModel(m_saneName);
    if (!listed.empty()) return VFString(listed.c_str());
    std::string product = m_capabilities.productId.c_str();
    while (!product.empty() && (product.back() == ' ' || product.back() == '\0')) product.pop_back();
    return VFString(product.c_str());
}

SANE_Status Device::open(VSIPCapabilities& capabilities) {
    // An invalid record fails before any connection is built.
    if (!m_record.valid) return SANE_STATUS_INVAL;
    if (m_record.isUsb) {
        Common::USB::SUSBDeviceInfo* usb = new Common::USB::SUSBDeviceInfo;
        SetCommonIoSettings(*usb);
        usb->errorRetryCount = 1;
        usb->setVendorId(static_cast<uint16_t>(m_record.vid));
        usb->setProductId(static_cast<uint16_t>(m_record.pid));
        usb->serialNumber = m_record.serial;
        usb->vendorName = m_record.vendor;
        usb->portType = Common::USB::SUSBDeviceInfo::OnlyPipes;
        // The previous description, if any, is freed here and replaced; loadCapabilities then
        // reads through the new one.
        m_description.reset(usb);
    } else {
        // The TCP description is built from the record's port and kScannerTcpPort.
        Common::Net::STCPDeviceInfo* tcp = new Common::Net::STCPDeviceInfo(m_record.port, kScannerTcpPort);
        SetCommonIoSettings(*tcp);
        tcp->errorRetryCount = 2;
        m_description.reset(tcp);
    }
    return loadCapabilities(capabilities);
}

// m_capabilities is replaced only on success with valid capabilities; on any failure it keeps its
// previous value.
SANE_Status Device::loadCapabilities(VSIPCapabilities& capabilities) {
    VF_LOG(kCategory, 1, "Start load for %s", m_record.model.c_str());
    if (!m_description) return SANE_STATUS_INVAL;
    const VSIPRes::E result = VFSession::getCapapbilities(*m_description, capabilities);
    if (result != VSIPRes::SUCCESS) {
        VF_LOG(kCategory, 4, "session.getCapabilities() return: %s", VSIPRes::toString(result));
        return getSaneStatus(result);
    }
    dump_VSIPCapabilities(capabilities);
    if (!capabilities.valid) {
        VF_LOG(kCategory, 4, "Capabilities are empty");
        return SANE_STATUS_INVAL;
    }
    m_capabilities = capabilities;
    return SANE_STATUS_GOOD;
}

namespace {
// The resolution the scanner really scans at: the one it answered when that differs from the one
// asked for and the cutter can reduce it to the request exactly (whole factors or 3:2); else the
// one asked for, and an answer at another one fails the window check.
void ScannedResolution(const VSIPParameters& asked, const VSIPResponseParameters& answer,
                       const PageGeometry& page, VSIPParameters& scanned) {
    // For example, an answer of 600x600 to a request of 300x300 is kept only when ReducesExactly
    // accepts it; otherwise scanned keeps the asked pair.
    const uint32_t x = answer.actualResolutionX, y = answer.actualResolutionY;
    // A zero from either side leaves the asked resolution in place, which also keeps the ratio
    // test from dividing by zero.
    if (x == 0 || y == 0 || page.resolutionX == 0 || page.resolutionY == 0) return;
    if (x == asked.resolutionX && y == asked.resolutionY) return;
    if (!ReducesExactly(x, y, page.resolutionX, page.resolutionY)) return;
    scanned.resolutionX = x;
    scanned.resolutionY = y;
}
}  // namespace

SANE_Status Device::start(const VSIPParameters& parameters, unsigned scaleX, unsigned scaleY, Cutter* cutter,
                          const PageGeometry& page) {
    VF_LOG(kCategory, 1, "device model %s", m_record.model.c_str());
    dump_VSIPParameters(parameters);
    // The page as the cutter delivers it, which the items after the device read line by line.
    m_width = static_cast<uint64_t>(page.pixels);
    m_height = static_cast<uint64_t>(page.lines);
    m_bytesPerLine = static_cast<uint64_t>(page.bytesPerLine);
    m_bitsPerPixel = static_cast<uint64_t>(PixAndByteOperations::getBitPerPix(parameters.imageComposition));
    // The byte size of the page the cutter delivers: 2480 bytes per line over 3508 lines gives
    // 8,699,840.
    const unsigned long totalBytes = static_cast<unsigned long>(page.bytesPerLine * page.lines);
    if (!m_description) {
        // On this early return the cutter never reaches a session, so it is deleted here.
        delete cutter;
        return SANE_STATUS_INVAL;
    }
    // The device that is scanned, so that a reset after a cancelled job hits it and no other.
    if (m_record.isUsb)
        find_usb_location(static_cast<uint16_t>(m_record.vid), static_cast<uint16_t>(m_record.pid),
                          m_record.serial.c_str(), m_usbLocation);
    VSIPResponseParameters response;
    const VSIPRes::E result = m_session->open(m_description.get(), parameters, cutter, totalBytes, response);
    // The failure is kept in m_saneStatus for the stream chain and for Driver to report.
    if (result != VSIPRes::SUCCESS) return m_saneStatus = getSaneStatus(result);
    // Without software enlargement the cutter makes the requested resolution of the scanned one:
    // the pair asked for, or one the protocol chose instead that reduces to the request.
    VSIPParameters scanned = parameters;
    // With software enlargement the cutter's resolutions are left as the cutter was built; it is
    // told about them only here.
    if (scaleX <= 1 && scaleY <= 1) {
        ScannedResolution(parameters, response, page, scanned);
        cutter->setResolutions(scanned.resolutionX, scanned.resolutionY, page.resolutionX, page.resolutionY);
    }
    // The check uses the scanned resolution, so an answer at a reducible resolution passes. A
    // mismatch closes the session and leaves the explanation in m_status.
    if (!answerFitsWindow(scanned, response)) {
        m_session->close();
        return m_saneStatus = SANE_STATUS_IO_ERROR;
    }
    // With a successful result this is always GOOD, and it clears m_status.
    return m_saneStatus = getSaneStatus(result);
}

// A tolerance of one pixel applies to each axis: with 2480 pixels expected, an answer of 2481
// passes and one of 2482 fails, and any difference in resolution fails.
bool Device::answerFitsWindow(const VSIPParameters& parameters, const VSIPResponseParameters& response) {
    // What the scanner will scan of the window: the area fitted into its extents, as the session
    // fits it before it sends the window.
    VSIPFIX x, y, w, l;
    Inner::CalculateScanArea(m_capabilities, parameters, parameters.orientation, x, y, w, l);
    const int64_t width = DevicePixels(w, parameters.resolutionX), length = DevicePixels(l, parameters.resolutionY);
    const bool sameResolution =
        response.actualResolutionX == parameters.resolutionX && response.actualResolutionY == parameters.resolutionY;
    // One pixel either way is rounding: the scanner may round the window's edges on its own.
    const bool sameSize = Difference(response.widthPixels, width) <= 1 && Difference(response.lengthPixels, length) <= 1;
    if (sameResolution && sameSize) return true;
    // The message is cut to fit m_status, and start returns IO_ERROR without calling
    // getSaneStatus, so the text stays readable.
    std::snprintf(m_status, sizeof m_status,
                  "The scanner would deliver %ux%u pixels at %ux%u dpi instead of %ldx%ld pixels at %ux%u dpi",
                  response.widthPixels, response.lengthPixels, response.actualResolutionX, response.actualResolutionY,
                  static_cast<long>(width), static_cast<long>(length), parameters.resolutionX, parameters.resolutionY);
    VF_LOG(kCategory, 4, "%s", m_status);
    return false;
}

// The first page needs no request because start opened the job. Later pages are asked for, and
// NO_DOCS, an empty feeder, becomes a clean end of stream.
StreamImageProcItem::StreamStatus Device::startPage() {
    ++m_pageNumber;
    if (m_pageNumber == 1) return STREAM_GOOD;
    m_saneStatus = getSaneStatus(m_session->ask_for_next_page());
    if (m_saneStatus == SANE_STATUS_GOOD) return STREAM_GOOD;
    if (m_saneStatus == SANE_STATUS_NO_DOCS) return STREAM_EOF;
    // Any other status stays in m_saneStatus so that Driver::read can report it.
    return STREAM_DEVICE_STATUS;
}

StreamImageProcItem::StreamStatus Device::read(unsigned char* buffer, size_t size, size_t& bytes) {
    m_saneStatus = SANE_STATUS_GOOD;
    // A zero size returns without touching the session and leaves bytes as the caller set it.
    if (size == 0) return STREAM_GOOD;
    unsigned long length = 0;
    const uint32_t result = m_session->get_data(buffer, size, length);
    bytes = length;
    if (result == VSIPRes::SUCCESS) return STREAM_GOOD;
    // On every answer but SUCCESS the caller sees no data, even if the session reported a length.
    bytes = 0;
    if (result == ISession::kEndOfPage) {
        m_saneStatus = SANE_STATUS_EOF;
        return STREAM_EOF;
    }
    m_saneStatus = getSaneStatus(result);
    return STREAM_DEVICE_STATUS;
}

// This only sets the session's cancel, without closing; Driver::cancel calls it without holding
// its lock.
void Device::requestCancel() { m_session->cancel(); }

void Device::cancel() {
    m_session->cancel();
    VF_LOG(kCategory, 1, "Before session::close()");
    m_session->close();
    // The reset needs the location found at start; a depth of 0 means none was found.
    if (m_record.isUsb && m_usbLocation.depth != 0) reset_usb(m_usbLocation);
    VF_LOG(kCategory, 1, "After session::close()");
    // Resetting the page counter makes the next job's first startPage open without asking for a
    // page.
    m_pageNumber = 0;
}

// This touches only the page counter; the session and description stay.
void Device::close() { m_pageNumber = 0; }

SANE_Status Device::getSaneStatus(uint32_t result) {
    // The text is cleared first, so only the ZAVORUVE case leaves a message behind.
    m_status[0] = '\0';
    switch (result) {
        case VSIPRes::SUCCESS:
            return SANE_STATUS_GOOD;
        case VSIPRes::CANCEL:
            return SANE_STATUS_CANCELLED;
        case VSIPRes::NO_DOCUMENT:
        case VSIPRes::ALREADY_SCAN_ALL_SPECIFIED_PAGES:
            return SANE_STATUS_NO_DOCS;
        case VSIPRes::DOCUMENT_JAM:
            return SANE_STATUS_JAMMED;
        case VSIPRes::COVER_OPEN:
            return SANE_STATUS_COVER_OPEN;
        case VSIPRes::LOCKED:
        case VSIPRes::BUSY:
        case VSIPRes::TIMEOUT:
        case VSIPRes::STATUS_BUSY:
        case VSIPRes::DEVICE_ACCESS_ERROR:
            return SANE_STATUS_DEVICE_BUSY;
        case VSIPRes::INVALID_PARAMETER:
            return SANE_STATUS_INVAL;
        case VSIPRes::SECURITY_ERROR:
        case VSIPRes::INVALID_ID:
        case VSIPRes::INVALID_PASSWORD:
        case VSIPRes::AUTHENTICATION_ERROR:
        case VSIPRes::USER_ID_OR_PASSWORD_IS_EMPTY:
        case VSIPRes::NO_PERMISSION:
        case VSIPRes::EXCEEDED_ACCOUNT_QUOTA:
            return SANE_STATUS_ACCESS_DENIED;
        case VSIPRes::ZAVORUVE: {
            // A null status string becomes empty, and the copy is always terminated inside
            // m_status.
            const char* text = ZAVORUVE_STATUS_STRING != nullptr ? ZAVORUVE_STATUS_STRING : "";
            std::strncpy(m_status, text, sizeof m_status - 1);
            m_status[sizeof m_status - 1] = '\0';
            return SANE_STATUS_IO_ERROR;
        }
        default:
            return SANE_STATUS_IO_ERROR;
    }
}

}  // namespace SANEBackendVMFP
