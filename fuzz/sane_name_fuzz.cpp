// SANE device names as a front end passes them to the scanner backend's open.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "vf/varudur/DeviceInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    const KLDCommon::DeviceInfo record(name.c_str());
    if (!record.valid) {
        if (record.vid != 0 || record.pid != 0) std::abort();
        return 0;
    }
    if (record.vid > 0xFFFF || record.pid > 0xFFFF) std::abort();
    if (record.port.length() > 255 || record.serial.length() > 255) std::abort();
    if (!record.isUsb) {
        if (record.port.isEmpty()) std::abort();
        // An address without a dot came from hexadecimal digits and must be IPv6 text.
        unsigned char address[16];
        if (std::strchr(record.port.c_str(), '.') == nullptr &&
            inet_pton(AF_INET6, record.port.c_str(), address) != 1) {
            std::abort();
        }
    }
    return 0;
}
