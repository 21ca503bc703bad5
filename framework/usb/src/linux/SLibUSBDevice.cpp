/*
 * Linux USB access through libusb's default context for devices that expose a printer interface.
 * Initialize records in g_started whether libusb came up, and each search or open checks that flag
 * first, returning NOT_SUPPORTED when it is down. A search builds a map from bus and address to
 * usblp node paths, walks libusb's device list, and filters each device by vendor and product id
 * and by the presence of a printer interface. SFindAllDevicesFunctor then opens each remaining
 * device to read its strings and device id before passing it to the caller's visitor. An
 * SLibUSBDevice object owns one opened handle, detaches the kernel driver from the printer
 * interface on open and reattaches it on close. The static mutex m_cs serialises close and
 * clearHalt across all instances.
 */
#include "vf/USBSDK/Inner/SLibUSBDevice.h"

#include <cstring>
#include <vector>

#include "vf/Logger/SLogger.h"
#include "vf/SEnumNames.h"
#include "vf/USBSDK/Inner/FillExtendedDeviceID.h"
#include "vf/USBSDK/Inner/SDeviceIdAnswer.h"
#include "vf/USBSDK/SUSBDeviceInfo.h"

namespace VelmoraFramework {
namespace USBSDK {
namespace Inner {

// Every message from this file goes to the "VF_USB_SDK" log channel; the first argument is the
// level.
#define VF_LIBUSB_LOG(level, ...) VF_LOG("VF_USB_SDK", level, __VA_ARGS__)

// One mutex shared by all instances, so close and clearHalt never run at the same time, even on
// different devices.
SMutex SLibUSBDevice::m_cs;

namespace {

// The USB printer class code, checked both as the device class and as an interface class.
const uint8_t kPrinterClass = 7;
// Capacity for one string descriptor read; libusb cuts longer strings to fit.
const unsigned int kStringBufferSize = 1024;
// Timeout in milliseconds, the unit libusb uses for control transfers.
const unsigned int kDeviceIdTimeout = 1000;
// wLength is 16 bits wide.
const uint32_t kMaxControlLength = 0xFFFF;
// libusb on Linux refuses control transfers with more data than this.
const uint32_t kMaxDeviceIdRequest = 4096;

// Whether the default context is up. A failed libusb_init leaves it down, and then no libusb
// call is made at all: libusb would otherwise work on a context that does not exist.
bool g_started = false;

// Logs and returns NOT_SUPPORTED, so callers can use it as a one-line early return when libusb is
// not up.
SUSBRes::E NotStarted(const char* operation) {
    VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::%ts: USB access is not available", operation);
    return SUSBRes::NOT_SUPPORTED;
}

// Adapts an opened handle and printer interface to SDeviceIdAnswer's requester, so
// SDeviceIdAnswer::Read can send the raw device-id request into buffers it supplies.
class SHandleRequester : public SDeviceIdAnswer::IRequester {
public:
    SHandleRequester(libusb_device_handle* handle, uint8_t configIndex, uint8_t interfaceNumber,
                     uint8_t altSetting)
        : m_handle(handle), m_config(configIndex), m_interface(interfaceNumber), m_alt(altSetting) {}
    SUSBRes::E request(uint8_t* buffer, uint32_t size, uint32_t& transferred) override {
        return SLibUSBDevice::GetDeviceId(m_handle, m_config, m_interface, m_alt, buffer, size, transferred);
    }

private:
    // Not owned; the handle must stay open for as long as the requester is used.
    libusb_device_handle* m_handle;
    uint8_t m_config;
    uint8_t m_interface;
    uint8_t m_alt;
};

// Sits between libusb's device walk and the public visitor. It turns each libusb device into an
// SUSBDeviceInfo and applies the filter's path and string checks. The visitor and the map are held
// by reference and must outlive the walk.
class SFindAllDevicesFunctor : public SLibUSBDevice::SFunctor, private SNoncopyable {
public:
    SFindAllDevicesFunctor(SUSBDeviceFinder::SFunctor& visitor, const SUSBLPDevice::SDeviceMap& map)
        : m_visitor(visitor), m_map(map) {}

    bool operator()(const SLibUSBDevice::SSharedHandle& device, const libusb_device_descriptor& descriptor,
                    SUSBDeviceFinder::SFilter& filter) override {
        libusb_device_handle* handle = nullptr;
        // A failed open is not fatal. The device is still checked by path and can be reported with
        // only its ids and path, because the string checks inside readDetails are then never
        // applied.
        const int opened = libusb_open(device.get(), &handle);
        if (opened != 0) {
            VF_LIBUSB_LOG(
                0, "[ERROR] SLibUSBDevice::SFindAllDevicesFunctor::operator() device open error: %d, '%ts'",
                opened, SLibUSBDevice::ToString(opened));
            handle = nullptr;
        }
        SSharedPtr<SUSBDeviceInfoImpl> impl(new SUSBDeviceInfoImpl());
        // The lookup result is ignored. A device with no usblp node keeps an empty path, which
        // fails any filter that asks for a specific path.
        SLibUSBDevice::GetDeviceUSBLPPath(device.get(), m_map, impl->nativeDevicePath);
        bool keep = filter.checkNativeDevicePath(impl->nativeDevicePath);
        if (keep && handle != nullptr) keep = readDetails(device.get(), handle, descriptor, filter, *impl);
        if (handle != nullptr) libusb_close(handle);
        // A rejected device returns true so the walk moves on; only the visitor's own answer can
        // end it.
        if (!keep) return true;

        impl->descriptor.vendorId = descriptor.idVendor;
        impl->descriptor.productId = descriptor.idProduct;
        impl->descriptor.numConfigurations = descriptor.bNumConfigurations;
        impl->valid = true;
        // Takes a reference of its own, so info.device stays valid after the walk ends and
        // libusb_free_device_list drops the list's references.
        impl->device = libusb_ref_device(device.get());
        SUSBDeviceInfo info(impl);
        FillExtendedDeviceID(info);
        return m_visitor(info);
    }

private:
    // Reads the serial number, product and manufacturer in that order and checks each one right
    // after reading it, so a rejected device costs no further transfers. A failed string read
    // leaves the field empty, and the empty value is still checked. Returns false only when the
    // filter rejects the device.
    bool readDetails(libusb_device* device, libusb_device_handle* handle,
                     const libusb_device_descriptor& descriptor, SUSBDeviceFinder::SFilter& filter,
                     SUSBDeviceInfoImpl& impl) {
        SLibUSBDevice::GetStringDescriptor(handle, descriptor.iSerialNumber, impl.descriptor.serialNumber);
        if (!filter.checkSerialNumber(impl.descriptor.serialNumber)) return false;
        SLibUSBDevice::GetStringDescriptor(handle, descriptor.iProduct, impl.descriptor.product);
        if (!filter.checkModelName(impl.descriptor.product)) return false;
        SLibUSBDevice::GetStringDescriptor(handle, descriptor.iManufacturer, impl.descriptor.manufacturer);
        if (!filter.checkVendorName(impl.descriptor.manufacturer)) return false;
        uint8_t config = 0, interfaceNumber = 0, alt = 0;
        // Only the config, interface and alternate setting are needed here; endpoint lookups are
        // skipped by passing null.
        if (SLibUSBDevice::GetPrinterDetails(device, &config, &interfaceNumber, &alt, nullptr, nullptr)) {
            if (SLibUSBDevice::GetDeviceId(handle, config, interfaceNumber, alt, impl.deviceId) !=
                SUSBRes::SUCCESS) {
                VF_LIBUSB_LOG(0,
                              "[WARNING] SLibUSBDevice::SFindAllDevicesFunctor::operator(): trying to get "
                              "device id via usblp");
                // The fallback's result is ignored; if usblp fails too, deviceId stays empty.
                SLibUSBDevice::GetDeviceId(device, m_map, impl.deviceId);
            }
        }
        return true;
    }

    SUSBDeviceFinder::SFunctor& m_visitor;
    const SUSBLPDevice::SDeviceMap& m_map;
};

}  // namespace

// --- references

SLibUSBDevice::SSharedHandle::SSharedHandle(libusb_device* device) : m_device(device) {
    // Each SSharedHandle holds one libusb reference, so the device stays alive while any copy
    // exists, independent of the device list.
    if (m_device != nullptr) libusb_ref_device(m_device);
}

SLibUSBDevice::SSharedHandle::SSharedHandle(const SSharedHandle& other) : m_device(other.m_device) {
    if (m_device != nullptr) libusb_ref_device(m_device);
}

// The new reference is taken before the old one is dropped. On self-assignment the count goes up
// and then down, instead of possibly reaching zero and freeing the device that is about to be
// stored.
SLibUSBDevice::SSharedHandle& SLibUSBDevice::SSharedHandle::operator=(const SSharedHandle& other) {
    if (other.m_device != nullptr) libusb_ref_device(other.m_device);
    if (m_device != nullptr) libusb_unref_device(m_device);
    m_device = other.m_device;
    return *this;
}

SLibUSBDevice::SSharedHandle::~SSharedHandle() {
    if (m_device != nullptr) libusb_unref_device(m_device);
}

// --- start and stop

bool SLibUSBDevice::Initialize() {
    // A null context selects libusb's default context, which every other call in this file also
    // uses.
    const int r = libusb_init(nullptr);
    g_started = r == 0;
    if (!g_started) {
        VF_LIBUSB_LOG(4, "[ERROR] SLibUSBDevice: libusb_init error: %d, '%ts'", r, ToString(r));
    }
    // Returns true even when libusb_init fails. The failure is kept in g_started and shows up
    // later as NOT_SUPPORTED from searches and opens.
    return true;
}

void SLibUSBDevice::Deinitialize() {
    // libusb_exit is called only after a successful libusb_init, and the flag is cleared either
    // way.
    if (g_started) libusb_exit(nullptr);
    g_started = false;
}

bool SLibUSBDevice::IsStarted() {
    return g_started;
}

// --- errors

SUSBRes::E SLibUSBDevice::TranslateError(int code) {
    // Maps libusb codes to SUSBRes. NO_DEVICE and NOT_FOUND both become NOT_FOUND, and codes not
    // listed (INTERRUPTED, NO_MEM, OTHER and anything else) become UNKNOWN.
    switch (code) {
        case LIBUSB_ERROR_IO:
            return SUSBRes::IO_ERROR;
        case LIBUSB_ERROR_INVALID_PARAM:
            return SUSBRes::MISUSE;
        case LIBUSB_ERROR_ACCESS:
            return SUSBRes::ACCESS_ERROR;
        case LIBUSB_ERROR_NO_DEVICE:
        case LIBUSB_ERROR_NOT_FOUND:
            return SUSBRes::NOT_FOUND;
        case LIBUSB_ERROR_BUSY:
            return SUSBRes::BUSY;
        case LIBUSB_ERROR_TIMEOUT:
            return SUSBRes::TIMEOUT;
        case LIBUSB_ERROR_OVERFLOW:
            return SUSBRes::IO_OVERFLOW;
        case LIBUSB_ERROR_PIPE:
            return SUSBRes::PIPE;
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return SUSBRes::NOT_SUPPORTED;
        default:
            return SUSBRes::UNKNOWN;
    }
}

const char* SLibUSBDevice::ToString(int code) {
    static const SEnumName kTexts[] = {
        {LIBUSB_SUCCESS, "Success"},
        {LIBUSB_ERROR_IO, "Input/output error"},
        {LIBUSB_ERROR_INVALID_PARAM, "Invalid parameter"},
        {LIBUSB_ERROR_ACCESS, "Access denied (insufficient permissions)"},
        {LIBUSB_ERROR_NO_DEVICE, "No such device (it may have been disconnected)"},
        {LIBUSB_ERROR_NOT_FOUND, "Entity not found"},
        {LIBUSB_ERROR_BUSY, "Resource busy"},
        {LIBUSB_ERROR_TIMEOUT, "Operation timed out"},
        {LIBUSB_ERROR_OVERFLOW, "Overflow"},
        {LIBUSB_ERROR_PIPE, "Pipe error"},
        {LIBUSB_ERROR_INTERRUPTED, "System call interrupted (perhaps due to signal)"},
        {LIBUSB_ERROR_NO_MEM, "Insufficient memory"},
        {LIBUSB_ERROR_NOT_SUPPORTED, "Operation not supported or unimplemented on this platform"},
        {LIBUSB_ERROR_OTHER, "Other error"},
    };
    // A code missing from the table yields "Unknown error" instead of a null pointer.
    return NameOf(kTexts, code, "Unknown error");
}

// --- enumeration

SUSBRes::E SLibUSBDevice::FindUSBDevices(SUSBDeviceFinder::SFunctor& functor,
                                         SUSBDeviceFinder::SFilter& filter) {
    // The public entry point: it wraps the caller's visitor so the libusb-level walk below does
    // the iteration.
    if (!g_started) return NotStarted("FindUSBDevices");
    SUSBLPDevice::SDeviceMap map;
    // The usblp map is built once per search, so each device's path is a single map lookup. If the
    // map comes back empty, every device simply gets an empty path.
    SUSBLPDevice::GetDeviceMap(map);
    SFindAllDevicesFunctor all(functor, map);
    return FindUSBDevices(all, filter);
}

// Walks the device list and calls the functor for every device that passes the vendor/product
// check and has a printer interface.
SUSBRes::E SLibUSBDevice::FindUSBDevices(SFunctor& functor, SUSBDeviceFinder::SFilter& filter) {
    if (!g_started) return NotStarted("FindUSBDevices");
    libusb_device** list = nullptr;
    // A negative count is a libusb error code, not a length, and no list needs to be freed in that
    // case.
    const ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        const int code = static_cast<int>(count);
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::FindUSBDevices get device list error: %d, '%ts'", code,
                      ToString(code));
        return TranslateError(code);
    }
    // A device whose descriptor cannot be read is skipped; the walk goes on with the rest.
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        const int r = libusb_get_device_descriptor(list[i], &descriptor);
        if (r != 0) {
            VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::FindUSBDevices get device descriptor error: %d, '%ts'",
                          r, ToString(r));
            continue;
        }
        VF_LIBUSB_LOG(0, "SLibUSBDevice::FindUSBDevices: vid: 0x%X, pid: 0x%X",
                      static_cast<unsigned>(descriptor.idVendor),
                      static_cast<unsigned>(descriptor.idProduct));
        // The vendor/product check comes first because it needs only the descriptor already read,
        // before any config descriptor is fetched or the device is opened.
        if (!filter.checkVidAndPid(descriptor.idVendor, descriptor.idProduct)) continue;
        // Devices with no printer interface in any configuration never reach the functor.
        if (!GetPrinterDetails(list[i], nullptr, nullptr, nullptr, nullptr, nullptr)) continue;
        // The handle's reference keeps the device alive for the functor call.
        const SSharedHandle handle(list[i]);
        // A false answer from the functor ends the walk early, and the search still reports
        // SUCCESS.
        if (!functor(handle, descriptor, filter)) break;
    }
    // Passing 1 drops the list's reference to each device; only devices referenced elsewhere, such
    // as the reported infos, survive.
    libusb_free_device_list(list, 1);
    return SUSBRes::SUCCESS;
}

// Looks in one configuration for the interface to use. On a printer-class device it takes the
// first interface that has any alternate setting. Otherwise it takes the first alternate setting
// whose interface class is printer. Output pointers are written only on success and may be null.
bool SLibUSBDevice::GetPrinterDetails(libusb_device* device, uint8_t configIndex, bool printerClassDevice,
                                      uint8_t* interfaceNumber, uint8_t* altSetting, uint8_t* inEndpoint,
                                      uint8_t* outEndpoint) {
    libusb_config_descriptor* config = nullptr;
    const int r = libusb_get_config_descriptor(device, configIndex, &config);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::GetPrinterDetails get config descriptor error: %d, '%ts'", r,
                      ToString(r));
        return false;
    }
    const libusb_interface_descriptor* taken = nullptr;
    // The inner break leaves only the alternate-setting loop; the check on taken here is what
    // stops the outer loop once a match is found.
    for (int i = 0; i < config->bNumInterfaces && taken == nullptr; ++i) {
        const libusb_interface& iface = config->interface[i];
        if (iface.num_altsetting <= 0) continue;
        // When the whole device is printer class, the first alternate setting of the first
        // non-empty interface is taken without looking at its own class.
        if (printerClassDevice) {
            taken = &iface.altsetting[0];
            break;
        }
        for (int a = 0; a < iface.num_altsetting; ++a) {
            if (iface.altsetting[a].bInterfaceClass == kPrinterClass) {
                taken = &iface.altsetting[a];
                break;
            }
        }
    }
    if (taken != nullptr) {
        if (interfaceNumber != nullptr) *interfaceNumber = taken->bInterfaceNumber;
        if (altSetting != nullptr) *altSetting = taken->bAlternateSetting;
        GetDefaultBulkEndpoints(*taken, inEndpoint, outEndpoint);
    }
    // The config descriptor is freed on both paths; the outputs were copied out of it before this
    // point.
    libusb_free_config_descriptor(config);
    return taken != nullptr;
}

// Tries the configurations in order, and the first that has a printer interface wins. For example,
// with two configurations and the interface only in the second, configIndex becomes 1. A device
// with no configurations returns false.
bool SLibUSBDevice::GetPrinterDetails(libusb_device* device, uint8_t* configIndex, uint8_t* interfaceNumber,
                                      uint8_t* altSetting, uint8_t* inEndpoint, uint8_t* outEndpoint) {
    libusb_device_descriptor descriptor;
    const int r = libusb_get_device_descriptor(device, &descriptor);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::GetPrinterDetails get device descriptor error: %d, '%ts'", r,
                      ToString(r));
        return false;
    }
    // The device class decides whether every interface counts as a printer interface in the
    // per-configuration search.
    const bool printerClassDevice = descriptor.bDeviceClass == kPrinterClass;
    for (unsigned int c = 0; c < descriptor.bNumConfigurations; ++c) {
        const uint8_t index = static_cast<uint8_t>(c);
        if (GetPrinterDetails(device, index, printerClassDevice, interfaceNumber, altSetting, inEndpoint,
                              outEndpoint)) {
            if (configIndex != nullptr) *configIndex = index;
            return true;
        }
    }
    return false;
}

// Picks the first bulk IN and the first bulk OUT endpoint of one alternate setting. The low two
// bits of bmAttributes give the transfer type, and bit 7 of the address marks IN. Zero means "none
// found", since endpoint zero is never bulk. For example, bulk 0x81, bulk 0x02 and interrupt 0x83
// give in 0x81 and out 0x02.
void SLibUSBDevice::GetDefaultBulkEndpoints(const libusb_interface_descriptor& setting, uint8_t* inEndpoint,
                                            uint8_t* outEndpoint) {
    // When neither endpoint is wanted, the descriptor is not scanned at all.
    if (inEndpoint == nullptr && outEndpoint == nullptr) return;
    if (inEndpoint != nullptr) *inEndpoint = 0;
    if (outEndpoint != nullptr) *outEndpoint = 0;
    for (int e = 0; e < setting.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& endpoint = setting.endpoint[e];
        if ((endpoint.bmAttributes & 3) != LIBUSB_TRANSFER_TYPE_BULK) continue;
        if ((endpoint.bEndpointAddress & 0x80) != 0) {
            if (inEndpoint != nullptr && *inEndpoint == 0) *inEndpoint = endpoint.bEndpointAddress;
        } else if (outEndpoint != nullptr && *outEndpoint == 0) {
            *outEndpoint = endpoint.bEndpointAddress;
        }
    }
}

// Reads an ASCII string descriptor into text. On failure text is left unchanged and false is
// returned. strnlen bounds the copy to the buffer even if no terminator was written.
bool SLibUSBDevice::GetStringDescriptor(libusb_device_handle* handle, uint8_t index, VFString& text) {
    std::vector<unsigned char> buffer(kStringBufferSize, 0);
    const int r = libusb_get_string_descriptor_ascii(handle, index, buffer.data(), kStringBufferSize);
    if (r < 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::GetStringDescriptor error: %d, '%ts'", r, ToString(r));
        return false;
    }
    const char* chars = reinterpret_cast<const char*>(buffer.data());
    text.assign(chars, strnlen(chars, kStringBufferSize));
    return true;
}

// Sends one control request with interface 0 claimed for its duration, whatever interface the
// request is aimed at. If the claim fails, result is not written. Otherwise result holds the byte
// count or a negative libusb code. A failed release is only logged and does not change the answer.
SUSBRes::E SLibUSBDevice::SendControlMsg(libusb_device_handle* handle, unsigned short requestType,
                                         unsigned short request, unsigned short value, unsigned short index,
                                         void* data, unsigned int length, unsigned int timeout, int& result) {
    int r = libusb_claim_interface(handle, 0);
    if (r != 0) {
        VF_LIBUSB_LOG(0,
                      "[ERROR] SLibUSBDevice::SendControlMsg get device id error from "
                      "libusb_claim_interface: %d, '%ts'",
                      r, ToString(r));
        return TranslateError(r);
    }
    // wLength is 16 bits wide, so a longer request is cut down; for example, 70000 becomes 65535
    // before the narrowing cast.
    if (length > kMaxControlLength) length = kMaxControlLength;
    result = libusb_control_transfer(handle, static_cast<uint8_t>(requestType), static_cast<uint8_t>(request),
                                     value, index, static_cast<unsigned char*>(data),
                                     static_cast<uint16_t>(length), timeout);
    SUSBRes::E answer = SUSBRes::SUCCESS;
    if (result < 0) {
        VF_LIBUSB_LOG(0,
                      "[ERROR] SLibUSBDevice::SendControlMsg get device id error from "
                      "libusb_control_transfer: %d, '%ts'",
                      result, ToString(result));
        answer = TranslateError(result);
    }
    r = libusb_release_interface(handle, 0);
    if (r != 0) {
        VF_LIBUSB_LOG(0,
                      "[ERROR] SLibUSBDevice::SendControlMsg get device id error from "
                      "libusb_release_interface: %d, '%ts'",
                      r, ToString(r));
    }
    return answer;
}

// Sends the printer class device-id request (request type 0xA1, request 0). wValue carries the
// configuration index, and wIndex carries the interface number in the high byte and the alternate
// setting in the low byte. For example, interface 1 with alternate setting 2 gives 0x0102.
SUSBRes::E SLibUSBDevice::GetDeviceId(libusb_device_handle* handle, uint8_t configIndex,
                                      uint8_t interfaceNumber, uint8_t altSetting, void* data,
                                      unsigned int length, uint32_t& transferred) {
    transferred = 0;
    int result = 0;
    const unsigned short index = static_cast<unsigned short>((interfaceNumber << 8) | altSetting);
    const SUSBRes::E r =
        SendControlMsg(handle, 0xA1, 0, configIndex, index, data, length, kDeviceIdTimeout, result);
    if (r != SUSBRes::SUCCESS) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::GetDeviceId error from SendControlMsg: '%ts'",
                      SUSBRes::ToString(r));
        return r;
    }
    // An answer shorter than its two-byte length field is treated as bad, and transferred stays 0.
    if (result < 2) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::GetDeviceId bad response to device id request");
        return SUSBRes::UNKNOWN;
    }
    transferred = static_cast<uint32_t>(result);
    return SUSBRes::SUCCESS;
}

// Leaves the reading and length handling of the answer to SDeviceIdAnswer::Read, capped at
// kMaxDeviceIdRequest bytes. deviceId is written only on success.
SUSBRes::E SLibUSBDevice::GetDeviceId(libusb_device_handle* handle, uint8_t configIndex,
                                      uint8_t interfaceNumber, uint8_t altSetting, VFString& deviceId) {
    SHandleRequester requester(handle, configIndex, interfaceNumber, altSetting);
    SDeviceIdAnswer::Outcome outcome = SDeviceIdAnswer::OK;
    VFString text;
    const SUSBRes::E r = SDeviceIdAnswer::Read(requester, kMaxDeviceIdRequest, text, outcome);
    if (outcome == SDeviceIdAnswer::BAD_RESPONSE) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::GetDeviceId bad response to device id request");
    }
    if (r == SUSBRes::SUCCESS) deviceId = text;
    return r;
}

// The usblp fallback: finds the device's node path, opens it, asks the driver for the device id
// and closes the node. Each failure is returned as is, and the node is closed only after a
// successful open.
SUSBRes::E SLibUSBDevice::GetDeviceId(libusb_device* device, const SUSBLPDevice::SDeviceMap& map,
                                      VFString& deviceId) {
    VFString path;
    SUSBRes::E r = GetDeviceUSBLPPath(device, map, path);
    if (r != SUSBRes::SUCCESS) return r;
    SUSBLPDevice node;
    r = node.open(path);
    if (r != SUSBRes::SUCCESS) return r;
    r = node.getDeviceId(deviceId);
    node.close();
    return r;
}

// libusb always has a bus number and address for a device, so this never fails.
bool SLibUSBDevice::GetBusAddress(libusb_device* device, uint16_t& bus, uint16_t& address) {
    bus = libusb_get_bus_number(device);
    address = libusb_get_device_address(device);
    return true;
}

// Looks the device up in the usblp map by bus and address. If there is no entry, it returns
// UNKNOWN and leaves path unchanged.
SUSBRes::E SLibUSBDevice::GetDeviceUSBLPPath(libusb_device* device, const SUSBLPDevice::SDeviceMap& map,
                                             VFString& path) {
    SUSBLPDevice::SId id = {0, 0};
    GetBusAddress(device, id.bus, id.address);
    const SUSBLPDevice::SDeviceMap::const_iterator found = map.find(id);
    if (found == map.end()) return SUSBRes::UNKNOWN;
    path = found->second;
    return SUSBRes::SUCCESS;
}

// --- one opened device

SLibUSBDevice::SLibUSBDevice() : m_handle(nullptr), m_detachedInterface(-1) {}

// Destroying an open device closes it, which also reattaches any detached kernel driver.
SLibUSBDevice::~SLibUSBDevice() {
    close();
}

// The new handle is opened before the old one is closed, so a failed open leaves an earlier handle
// untouched. A missing printer interface or a failed driver detach is only logged and does not
// fail the open.
SUSBRes::E SLibUSBDevice::open(const SUSBDeviceInfoImpl& info) {
    if (!g_started) return NotStarted("open");
    if (info.device == nullptr) return SUSBRes::MISUSE;
    libusb_device_handle* handle = nullptr;
    const int r = libusb_open(info.device, &handle);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::open error: %d, '%ts'", r, ToString(r));
        return TranslateError(r);
    }
    close();
    m_handle = handle;
    uint8_t interfaceNumber = 0;
    if (GetPrinterDetails(info.device, nullptr, &interfaceNumber, nullptr, nullptr, nullptr)) {
        // Detaching lets libusb claim the printer interface. Only a successful detach is recorded,
        // and close reattaches exactly that interface.
        detachDriverFromInterface(interfaceNumber);
    } else {
        VF_LIBUSB_LOG(4, "SLibUSBDevice::open : Can not get USB Printer details");
    }
    return SUSBRes::SUCCESS;
}

// Does nothing when no handle is open. Otherwise, under the shared mutex, it reattaches a detached
// driver, closes the handle and resets the detach record, even if the reattach failed.
void SLibUSBDevice::close() {
    if (m_handle == nullptr) return;
    m_cs.lock();
    if (m_detachedInterface >= 0) {
        VF_LIBUSB_LOG(2,
                      "SLibUSBDevice::close : We need to reattach driver that was previously detached from "
                      "interface %d",
                      static_cast<int>(m_detachedInterface));
        reattachDriverToInterface(static_cast<uint8_t>(m_detachedInterface));
    }
    libusb_close(m_handle);
    m_handle = nullptr;
    m_detachedInterface = -1;
    m_cs.unlock();
}

// m_detachedInterface is set only on success, so close never tries to reattach a driver that was
// never detached.
void SLibUSBDevice::detachDriverFromInterface(uint8_t interfaceNumber) {
    const int r = libusb_detach_kernel_driver(m_handle, interfaceNumber);
    if (r == 0) {
        VF_LIBUSB_LOG(0, "SLibUSBDevice::detachDriverFromInterface() success");
        m_detachedInterface = interfaceNumber;
    } else {
        VF_LIBUSB_LOG(0, "SLibUSBDevice::detachDriverFromInterface libusb_detach_kernel_driver: %d, '%ts'", r,
                      ToString(r));
    }
}

void SLibUSBDevice::reattachDriverToInterface(uint8_t interfaceNumber) {
    const int r = libusb_attach_kernel_driver(m_handle, interfaceNumber);
    if (r == 0) {
        VF_LIBUSB_LOG(0, "SLibUSBDevice::reattachDriverToInterface() success");
        m_detachedInterface = -1;
    } else {
        VF_LIBUSB_LOG(
            0, "[ERROR] SLibUSBDevice::reattachDriverToInterface libusb_attach_kernel_driver: %d, '%ts'", r,
            ToString(r));
    }
}

// Returns MISUSE when no handle is open; libusb errors are translated.
SUSBRes::E SLibUSBDevice::reset() {
    if (m_handle == nullptr) return SUSBRes::MISUSE;
    const int r = libusb_reset_device(m_handle);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::reset error: %d, '%ts'", r, ToString(r));
        return TranslateError(r);
    }
    return SUSBRes::SUCCESS;
}

SUSBRes::E SLibUSBDevice::setActiveConfiguration(uint8_t configuration) {
    if (m_handle == nullptr) return SUSBRes::MISUSE;
    const int r = libusb_set_configuration(m_handle, configuration);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::setActiveConfiguration error: %d, '%ts'", r, ToString(r));
        return TranslateError(r);
    }
    return SUSBRes::SUCCESS;
}

SUSBRes::E SLibUSBDevice::claimInterface(uint8_t interfaceNumber) {
    if (m_handle == nullptr) return SUSBRes::MISUSE;
    const int r = libusb_claim_interface(m_handle, interfaceNumber);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::claimInterface error: %d, '%ts'", r, ToString(r));
        return TranslateError(r);
    }
    VF_LIBUSB_LOG(0, "SLibUSBDevice::claimInterface: interface %d claimed",
                  static_cast<int>(interfaceNumber));
    return SUSBRes::SUCCESS;
}

void SLibUSBDevice::releaseInterface(uint8_t interfaceNumber) {
    if (m_handle == nullptr) return;
    const int r = libusb_release_interface(m_handle, interfaceNumber);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::releaseInterface error: %d, '%ts'", r, ToString(r));
        return;
    }
    VF_LIBUSB_LOG(0, "SLibUSBDevice::releaseInterface: interface %d released",
                  static_cast<int>(interfaceNumber));
}

// Any libusb failure is reported as IO_ERROR instead of being translated.
SUSBRes::E SLibUSBDevice::clearHalt(uint8_t endpoint) {
    if (m_handle == nullptr) return SUSBRes::MISUSE;
    m_cs.lock();
    const int r = libusb_clear_halt(m_handle, endpoint);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::clearHalt libusb_clear_halt: %d, '%ts'", r, ToString(r));
    } else {
        VF_LIBUSB_LOG(0, "SLibUSBDevice::clearHalt: stall/halt condition cleared for endpoint 0x%x",
                      static_cast<unsigned>(endpoint));
    }
    m_cs.unlock();
    return r != 0 ? SUSBRes::IO_ERROR : SUSBRes::SUCCESS;
}

SUSBRes::E SLibUSBDevice::bulkTransfer(uint8_t endpoint, void* data, unsigned int length,
                                       unsigned int timeout, unsigned int& transferred) {
    if (m_handle == nullptr) return SUSBRes::MISUSE;
    // libusb takes an int length; larger requests move what fits and report it.
    const int ask = length > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(length);
    int moved = 0;
    const int r =
        libusb_bulk_transfer(m_handle, endpoint, static_cast<unsigned char*>(data), ask, &moved, timeout);
    // transferred is written on success and on timeout, where part of the data may have moved; on
    // other errors it is left unchanged.
    if (r == 0 || r == LIBUSB_ERROR_TIMEOUT) transferred = static_cast<unsigned int>(moved);
    if (r != 0) {
        VF_LIBUSB_LOG(0, "[ERROR] SLibUSBDevice::bulkTransfer error: %d, '%ts'", r, ToString(r));
        return TranslateError(r);
    }
    return SUSBRes::SUCCESS;
}

// The length is already 16 bits, so nothing is cut. On success, transferred is the byte count
// libusb returned.
SUSBRes::E SLibUSBDevice::controlTransfer(uint8_t requestType, uint8_t request, uint16_t value,
                                          uint16_t index, void* data, uint16_t length, unsigned int timeout,
                                          uint16_t& transferred) {
    if (m_handle == nullptr) return SUSBRes::MISUSE;
    int result = 0;
    const SUSBRes::E r =
        SendControlMsg(m_handle, requestType, request, value, index, data, length, timeout, result);
    if (r != SUSBRes::SUCCESS) {
        VF_LIBUSB_LOG(4, "[ERROR] SLibUSBDevice::controlTransfer error from SendControlMsg: '%ts'",
                      SUSBRes::ToString(r));
        return r;
    }
    transferred = static_cast<uint16_t>(result);
    return SUSBRes::SUCCESS;
}

// Both endpoints are zeroed on every path. interfaceNumber is written only when a printer
// interface is found, and it returns false when no handle is open.
bool SLibUSBDevice::getDefaults(uint8_t& interfaceNumber, uint8_t& inEndpoint, uint8_t& outEndpoint) {
    inEndpoint = 0;
    outEndpoint = 0;
    if (m_handle == nullptr) return false;
    if (!GetPrinterDetails(libusb_get_device(m_handle), nullptr, &interfaceNumber, nullptr, &inEndpoint,
                           &outEndpoint)) {
        inEndpoint = 0;
        outEndpoint = 0;
        return false;
    }
    return true;
}

// Returns false when no handle is open, since there is then no device to ask.
bool SLibUSBDevice::getBusAddress(uint16_t& bus, uint16_t& address) {
    if (m_handle == nullptr) return false;
    return GetBusAddress(libusb_get_device(m_handle), bus, address);
}

}  // namespace Inner
}  // namespace USBSDK
}  // namespace VelmoraFramework
