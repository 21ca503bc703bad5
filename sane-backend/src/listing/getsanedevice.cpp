// The SANE device records of the listing and their names.
#include <arpa/inet.h>
#include <libintl.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "vf/Logger/SLogger.h"
#include "vf/sane/dump.h"
#include "vf/sane/listing.h"

namespace SANEBackendVMFP {

namespace {

const char kCategory[] = "getsanedevice";
const char kTextDomain[] = "sane-vmfp";
// Names, models and types are formatted into 256 bytes and cut to 254 characters.
const size_t kTextLimit = 255;
// Longest name or record string kept: a 256-byte buffer written with a size of 255 holds at most
// 254 characters.
const size_t kMaxNameLength = 254;

// True when any character is whitespace; the cast keeps negative chars out of isspace.
bool HasBlank(const char* text) {
    for (; *text != '\0'; ++text) {
        if (std::isspace(static_cast<unsigned char>(*text))) return true;
    }
    return false;
}

// Matches fe80::/10: first byte 0xfe and the top two bits of the second byte 10, so fe80 to febf.
bool IsLinkLocal(const in6_addr& address) { return address.s6_addr[0] == 0xfe && (address.s6_addr[1] & 0xc0) == 0x80; }

// The name of a network device; false when the address cannot be brought back from a name.
bool NetworkName(const char* address, std::string& name) {
    // Any colon makes the address IPv6; everything else must be a dotted form.
    if (std::strchr(address, ':') != nullptr) {
        // A link-local address keeps its zone only as a "%interface" suffix, which the 32 digits
        // cannot carry: such a scanner could not be reached again by its name.
        std::string bare(address, std::strcspn(address, "%"));
        in6_addr bytes;
        if (inet_pton(AF_INET6, bare.c_str(), &bytes) != 1) {
            VF_LOG(kCategory, 3, "[getSaneDevice] <%s> is no IPv6 address: not listed", address);
            return false;
        }
        if (IsLinkLocal(bytes)) {
            VF_LOG(kCategory, 3, "[getSaneDevice] <%s> is link-local without a global address: not listed", address);
            return false;
        }
        // Builds "net;" plus two lowercase hex digits per byte, 32 in all: 2001:db8::1 gives
        // net;20010db8000000000000000000000001, the same for every spelling of one address.
        name = "net;";
        char pair[3];
        for (uint8_t byte : bytes.s6_addr) {
            std::snprintf(pair, sizeof(pair), "%02x", byte);
            name += pair;
        }
        return true;
    }
    // The name is read back as one blank-free token, and one without a dot as IPv6 digits.
    if (std::strchr(address, '.') == nullptr || HasBlank(address)) {
        VF_LOG(kCategory, 3, "[getSaneDevice] <%s> cannot be read back from a name: not listed", address);
        return false;
    }
    name = std::string("net;") + address;
    return true;
}

// Names a USB device "usb;vid;pid;serial" with four lowercase hex digits per id; the serial is
// dropped when empty, when it has a blank, or when snprintf reports a full length over 254.
std::string UsbName(const KLDCommon::DeviceInfo& device) {
    char name[kTextLimit + 1];
    const char* serial = device.serial.c_str();
    if (serial[0] != '\0' && !HasBlank(serial)) {
        const int length = std::snprintf(name, sizeof(name), "usb;%04x;%04x;%s", device.vid, device.pid, serial);
        if (length > 0 && static_cast<size_t>(length) <= kMaxNameLength) return name;
    }
    if (serial[0] != '\0')
        VF_LOG(kCategory, 3, "[getSaneDevice] serial number <%s> cannot be part of a name; named by its ids", serial);
    std::snprintf(name, sizeof(name), "usb;%04x;%04x", device.vid, device.pid);
    return name;
}

// text cut to the limit of the record's strings.
char* CopyText(const char* text) {
    // Allocates with malloc so FreeSaneDevice can release it with free; returns null when
    // allocation fails.
    const size_t length = std::min(std::strlen(text), kMaxNameLength);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// Uses a translation only if it holds exactly two conversions and each is %s, skipping the
// character after each %: "%s auf %s" is used, while "%s (%d)", "100%% %s", a single %s or null
// fall back to the built-in format.
const char* TwoStringFormat(const char* translated, const char* builtin) {
    if (translated == nullptr) return builtin;
    int strings = 0;
    for (const char* at = std::strchr(translated, '%'); at != nullptr; at = std::strchr(at + 2, '%')) {
        if (at[1] != 's') return builtin;
        ++strings;
    }
    return strings == 2 ? translated : builtin;
}

// Empty port means USB and always yields a name; a network address is checked for length including
// the four characters of "net;" before NetworkName decides.
bool SaneDeviceName(const KLDCommon::DeviceInfo& device, std::string& name) {
    const char* address = device.port.c_str();
    if (address[0] == '\0') {
        name = UsbName(device);
        return true;
    }
    if (std::strlen(address) + 4 > kMaxNameLength) {
        VF_LOG(kCategory, 3, "[getSaneDevice] address too long for a name: not listed");
        return false;
    }
    return NetworkName(address, name);
}

// Builds a heap record that FreeSaneDevice releases; returns null when the device has no usable
// name or any allocation fails.
SANE_Device* getSaneDevice(const KLDCommon::DeviceInfo& device) {
    std::string name;
    if (!SaneDeviceName(device, name)) return nullptr;

    static const char kModelFormat[] = "%s on %s";
    // dgettext returns the message itself when no translation exists; the check keeps a
    // translation with other conversions from reaching snprintf with two string arguments.
    const char* format = TwoStringFormat(dgettext(kTextDomain, kModelFormat), kModelFormat);
    const char* where = device.port.isEmpty() ? "USB" : device.port.c_str();
    char model[kTextLimit + 1];
    std::snprintf(model, kTextLimit, format, device.model.c_str(), where);

    SANE_Device* record = new (std::nothrow) SANE_Device();
    if (record == nullptr) return nullptr;
    record->name = CopyText(name.c_str());
    record->vendor = CopyText(device.vendor.c_str());
    record->model = CopyText(model);
    record->type = CopyText(dgettext(kTextDomain, "Scanner"));
    // A partial record is released whole; free ignores the null fields.
    if (record->name == nullptr || record->vendor == nullptr || record->model == nullptr || record->type == nullptr) {
        FreeSaneDevice(record);
        return nullptr;
    }
    VF_LOG(kCategory, 1, "[getSaneDevice] create SANE_Device: ");
    dump_SANE_Device(*record);
    return record;
}

// Strings come from CopyText's malloc and the record from new, so each is released by its matching
// call.
void FreeSaneDevice(SANE_Device* device) {
    if (device == nullptr) return;
    std::free(const_cast<char*>(device->name));
    std::free(const_cast<char*>(device->vendor));
    std::free(const_cast<char*>(device->model));
    std::free(const_cast<char*>(device->type));
    delete device;
}

}  // namespace SANEBackendVMFP
