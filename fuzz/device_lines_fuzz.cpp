// The device lines of the discovery program from a device ID and an address of the input: every
// line is one line, fits what cups-deviced reads, and reads back (as cups-deviced reads it: a
// class, a URI and three quoted fields with backslash escapes) to the printer's own texts, and
// is UTF-8 whatever bytes the texts held.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>

#include "FuzzCheck.h"
#include "vf/lanseek/DeviceLines.h"
#include "vf/varudur/init_logger.h"

namespace {

// The length of the well-formed UTF-8 sequence at i, from the definition (shortest form, no
// surrogates, nothing beyond U+10FFFF); 0 when the byte there starts none.
size_t WellFormed(const std::string& text, size_t i) {
    const uint8_t lead = static_cast<uint8_t>(text[i]);
    if (lead < 0x80) return 1;
    size_t length;
    uint32_t c, least;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, c = lead & 0x1Fu, least = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, c = lead & 0x0Fu, least = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, c = lead & 0x07u, least = 0x10000;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (size_t k = 1; k < length; ++k) {
        const uint8_t next = static_cast<uint8_t>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        c = (c << 6) | (next & 0x3Fu);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
    return length;
}

// The text as a quoted field carries it: control characters other than tab, and DEL, as blanks;
// each byte outside a well-formed UTF-8 sequence as "?".
std::string Shown(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const size_t length = WellFormed(text, i);
        if (length == 0) {
            out += '?';
            ++i;
            continue;
        }
        const unsigned char u = static_cast<unsigned char>(text[i]);
        if (length == 1)
            out += (u < ' ' && u != '\t') || u == 0x7f ? ' ' : text[i];
        else
            out.append(text, i, length);
        i += length;
    }
    return out;
}

bool IsUtf8(const std::string& text) {
    for (size_t i = 0, length; i < text.size(); i += length)
        if ((length = WellFormed(text, i)) == 0) return false;
    return true;
}

// One quoted field at p; false when there is none.
bool ReadQuoted(const char*& p, std::string& value) {
    while (*p == ' ') ++p;
    if (*p != '"') return false;
    for (++p; *p != '"'; ++p) {
        if (*p == '\0') return false;
        if (*p == '\\' && p[1] != '\0') ++p;
        value += *p;
    }
    ++p;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = (KLDCommon::init_logger(nullptr), true);
    (void)quiet;
    if (size < 1) return 0;
    const uint32_t family = data[0] & 1;
    // The address up to the first zero byte, the device ID after it (texts end at a zero byte).
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t split = rest.find('\0');
    const std::string address = rest.substr(0, split == std::string::npos ? 64 : std::min<size_t>(split, 64));
    const std::string deviceId = split == std::string::npos ? std::string() : rest.substr(split + 1).c_str();
    if (address.find_first_of(" \t\r\n") != std::string::npos || address.empty()) return 0;  // addresses are tokens
    // An address is an IP text; only its zone (an interface name, which a URI percent-encodes)
    // may hold any byte.
    for (size_t i = 0; i < address.size() && address[i] != '%'; ++i)
        if (static_cast<unsigned char>(address[i]) >= 0x80) return 0;

    VelmoraFramework::Common::Net::SNetDeviceInfo description;
    description.ipAddress = address.c_str();
    description.deviceId = deviceId.c_str();
    const KLDCommon::DeviceInfo device(description);
    const std::list<KLDCommon::DeviceInfo> devices{device};

    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    CHECK(out != nullptr);
    print_device_lines(devices, family, out);
    std::fclose(out);
    const std::string lines(text, length);
    std::free(text);

    size_t count = 0;
    for (size_t start = 0, end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1, ++count) {
        const std::string line = lines.substr(start, end - start);
        CHECK(line.size() + 1 <= kMaxDeviceLine);
        CHECK(line.find('\r') == std::string::npos);
        CHECK(IsUtf8(line));
        CHECK(line.compare(0, 8, "network ") == 0);
        const char* p = line.c_str() + 8;
        p += std::strcspn(p, " ");
        std::string makeModel, info, id;
        CHECK(ReadQuoted(p, makeModel));
        CHECK(ReadQuoted(p, info));
        CHECK(ReadQuoted(p, id));
        CHECK(*p == '\0');
        const std::string vendor = device.vendor.c_str(), model = device.model.c_str();
        if (vendor.size() <= kMaxMakeOrModel && model.size() <= kMaxMakeOrModel) {
            CHECK(makeModel == Shown(vendor + " " + model));
            CHECK(info == Shown(vendor + " " + model + " on " + address));
        }
        CHECK(Shown(deviceId).compare(0, id.size(), id) == 0);
    }
    CHECK(count == (family == 0 ? 2u : 1u));
    return 0;
}
