#include "vf/lanseek/DeviceLines.h"

#include <cstring>
#include <list>

#include "vf/VFConvertUTF.h"

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// IPP text is UTF-8, and a set-up dialogue that decodes the list strictly may refuse all of it:
// every byte that does not belong to a well-formed sequence becomes "?" (one for one, so the
// lengths that the cuts count stay the same), and well-formed characters pass whole.
void AppendQuotedValue(std::string& out, const char* text) {
    if (text == nullptr) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* const end = p + std::strlen(text);
    while (p < end) {
        if (*p >= 0x80) {
            const size_t length = *p < 0xE0 ? 2 : *p < 0xF0 ? 3 : 4;
            if (VelmoraFramework::isLegalUTF8Sequence(p, end)) {
                out.append(reinterpret_cast<const char*>(p), length);
                p += length;
            } else {
                out += '?';
                ++p;
            }
            continue;
        }
        if (*p == '\\' || *p == '"') out += '\\';
        if ((*p < ' ' && *p != '\t') || *p == 0x7f)
            out += ' ';
        else
            out += static_cast<char>(*p);
        ++p;
    }
}

// The first at most max bytes of text, not ending inside a UTF-8 sequence.
std::string Prefix(const char* text, size_t max) {
    if (text == nullptr) return std::string();
    size_t length = std::strlen(text);
    if (length <= max) return std::string(text, length);
    length = max;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return std::string(text, length);
}

// Escaped text cut to at most max bytes: never between a backslash and the character it
// escapes, nor inside a UTF-8 sequence.
void CutEscaped(std::string& escaped, size_t max) {
    if (escaped.size() <= max) return;
    size_t length = max;
    while (length > 0 && (static_cast<unsigned char>(escaped[length]) & 0xC0) == 0x80) --length;
    // An odd run of backslashes before the cut ends in one that escapes the next character.
    size_t run = 0;
    while (run < length && escaped[length - 1 - run] == '\\') ++run;
    if (run % 2 == 1) --length;
    escaped.resize(length);
}

// One line at a time, so that CUPS sees each device as it is found; false once the output
// failed (a reader that went away), after which nothing more is written.
bool Write(FILE* out, const std::string& text) {
    if (std::ferror(out)) return false;
    std::fwrite(text.data(), 1, text.size(), out);
    std::fflush(out);
    return !std::ferror(out);
}

}  // namespace

std::string quote_device_field(const char* text) {
    std::string out = "\"";
    AppendQuotedValue(out, text);
    out += '"';
    return out;
}

std::string uri_host_text(const char* address) {
    if (address == nullptr) return std::string();
    const char* zone = std::strchr(address, '%');
    if (zone == nullptr) return address;
    static const char kHex[] = "0123456789ABCDEF";
    std::string out(address, static_cast<size_t>(zone - address));
    out += "%25";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(zone + 1); *p != '\0'; ++p) {
        if (IsUnreserved(*p)) {
            out += static_cast<char>(*p);
        } else {
            out += '%';
            out += kHex[*p >> 4];
            out += kHex[*p & 0xF];
        }
    }
    return out;
}

std::string format_device_line(const char* uri, const KLDCommon::DeviceInfo& device) {
    const std::string vendor = Prefix(device.vendor.c_str(), kMaxMakeOrModel);
    const std::string model = Prefix(device.model.c_str(), kMaxMakeOrModel);
    std::string line = "network ";
    line += uri;
    // make-and-model: vendor, a blank, model; description: the same, " on " and the address.
    line += " \"";
    AppendQuotedValue(line, vendor.c_str());
    line += ' ';
    AppendQuotedValue(line, model.c_str());
    line += "\" \"";
    AppendQuotedValue(line, vendor.c_str());
    line += ' ';
    AppendQuotedValue(line, model.c_str());
    line += " on ";
    AppendQuotedValue(line, device.port.c_str());
    line += "\" \"";
    std::string deviceId;
    AppendQuotedValue(deviceId, device.device_id.c_str());
    const size_t tail = 2;  // closing quote, newline
    CutEscaped(deviceId, line.size() + tail < kMaxDeviceLine ? kMaxDeviceLine - tail - line.size() : 0);
    line += deviceId;
    line += "\"\n";
    return line;
}

bool DeviceLinePrinter::operator()(const KLDCommon::DeviceInfo& device) const {
    char uri[kDeviceUriSize] = {};
    const std::string host = uri_host_text(device.port.c_str());
    std::snprintf(uri, sizeof(uri), m_family == 0 ? "ipp://%s" : "socket://[%s]", host.c_str());
    return Write(m_out, format_device_line(uri, device));
}

bool print_device_lines(const std::list<KLDCommon::DeviceInfo>& devices, uint32_t family, FILE* out) {
    if (family == 0) {
        for (const KLDCommon::DeviceInfo& device : devices) {
            const std::string uri = "socket://" + uri_host_text(device.port.c_str());
            if (!Write(out, format_device_line(uri.c_str(), device))) return false;
        }
    }
    const DeviceLinePrinter printer(family, out);
    for (const KLDCommon::DeviceInfo& device : devices)
        if (!printer(device)) return false;
    return true;
}

bool print_NetDevice_list(const KLDCommon::Search& search, VelmoraFramework::DiscoverySDK::SLanseek::Protocol family,
                          FILE* out) {
    std::list<KLDCommon::DeviceInfo> devices;
    search.find_NetDevice_list_byType(devices, family);
    return print_device_lines(devices, static_cast<uint32_t>(family), out);
}
