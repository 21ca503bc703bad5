// CUPS's snmp.conf as the device search reads its SNMP community from it, through the line
// reader, and single lines through the line handler.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "vf/varudur/config_utils.h"

namespace {

// The reader takes a path: the input goes into an anonymous memory file named by its descriptor.
int InputFile() {
    static const int fd = memfd_create("snmp.conf", MFD_CLOEXEC);
    return fd;
}

void CheckCommunity(const char* community) {
    const size_t length = std::strlen(community);
    if (length == 0 || length > kSnmpCommunityMax) std::abort();
    // Never cut, so never ending in a blank.
    const char last = community[length - 1];
    if (last == ' ' || last == '\t' || last == '\r') std::abort();
    if (std::strchr(community, '\n') != nullptr) std::abort();
    if (community[0] == ' ' || community[0] == '\t') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = InputFile();
    if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
    if (size != 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);

    // Exactly the size the callers promise, so that any overrun is caught.
    std::unique_ptr<char[]> community(new char[kSnmpCommunityMax + 1]);
    std::memset(community.get(), 'x', kSnmpCommunityMax + 1);
    if (get_snmp_community_from(path, community.get()) == 1) CheckCommunity(community.get());

    // Its first line, as the reader hands it over, in a buffer of exactly its own size.
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t lineLength = newline != nullptr ? static_cast<size_t>(newline - data) + 1 : size;
    std::unique_ptr<char[]> line(new char[lineLength + 1]);
    std::memcpy(line.get(), data, lineLength);
    line[lineLength] = '\0';
    if (config_handler(line.get(), community.get()) == 1) CheckCommunity(community.get());
    return 0;
}
