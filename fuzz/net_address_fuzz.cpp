// Address text against the C library (with the documented differences rewritten away), and the
// property that printing an address and reading it back gives the same address.
#include <arpa/inet.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/NetAddressOracle.h"
#include "vf/NetSDK/SEndpoint.h"
#include "vf/NetSDK/SIPAddress.h"
#include "vf/NetSDK/SNet.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::NetSDK;

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

void CheckText(const std::string& text) {
    // Both the lenient and the strict IPv4 parser must accept exactly what the library oracle
    // accepts in that mode, and the addresses are compared only where it accepted.
    for (bool strict : {false, true}) {
        in_addr ours = {}, theirs = {};
        const bool ok = SNet::inet_pton4(strict, text.c_str(), ours);
        Check(ok == VfTestSupport::LibraryPton4(text, strict, theirs));
        Check(!ok || ours.s_addr == theirs.s_addr);
    }
    in6_addr ours = {}, theirs = {};
    const bool ok6 = SNet::inet_pton6(text.c_str(), ours);
    Check(ok6 == VfTestSupport::LibraryPton6(text, theirs));
    Check(!ok6 || std::memcmp(ours.s6_addr, theirs.s6_addr, 16) == 0);

    // Any text the address class accepts must print and parse back to an equal address.
    SIPAddress a(SNet::IPv4);
    if (SIPAddress::FromString(VFString(text.c_str()), a)) {
        SIPAddress back(SNet::IPv4);
        Check(SIPAddress::FromString(a.toString(true), back) && back == a);
    }
}

// The first 20 bytes are used: 16 form an IPv6 address, and the next 4 a scope id whose high 16
// bits also serve as a port.
void CheckBytes(const uint8_t* b) {
    in6_addr a;
    std::memcpy(a.s6_addr, b, 16);
    uint32_t scope;
    std::memcpy(&scope, b + 16, 4);
    char ours[SNet::kIPv6TextSize] = {};
    SNet::inet_ntop6(a, ours);
    char theirs[INET6_ADDRSTRLEN] = {};
    Check(inet_ntop(AF_INET6, &a, theirs, sizeof theirs) != nullptr && std::strcmp(ours, theirs) == 0);

    const SIPAddress address(a, scope);
    SIPAddress back(SNet::IPv4);
    Check(SIPAddress::FromString(address.toString(true), back) && back == address);
    const SEndpoint endpoint(address, static_cast<unsigned short>(scope >> 16));
    Check(endpoint.address() == address);

    // The first four bytes are read again as an IPv4 address, whose printed text must pass the
    // strict parser and give the same value.
    in_addr v4;
    std::memcpy(&v4.s_addr, b, 4);
    char text4[SNet::kIPv4TextSize] = {};
    SNet::inet_ntop4(v4, text4);
    in_addr again = {};
    Check(SNet::inet_pton4(true, text4, again) && again.s_addr == v4.s_addr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs over 256 bytes are skipped, and only inputs of at least 20 bytes have their raw bytes
    // checked.
    if (size > 256) return 0;
    if (size >= 20) CheckBytes(data);
    // The text is the input up to its first zero byte, or the whole input if it has none.
    CheckText(
        std::string(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size)));
    return 0;
}
