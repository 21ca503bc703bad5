#pragma once
// The CUPS device lines of the discovery program: for every printer that the network search of
// one address family found, the lines "network URI "make-and-model" "description" "device-id""
// on standard output. IPv4 printers get a socket and an IPP line, IPv6 printers a socket line.

#include <cstdint>
#include <cstdio>
#include <list>
#include <string>

#include "vf/DiscoverySDK/SLanseek.h"
#include "vf/varudur/DeviceInfo.h"
#include "vf/varudur/Search.h"

// The URI buffer: a URI keeps at most its size less one characters.
constexpr size_t kDeviceUriSize = 256;
// cups-deviced reads a backend's lines into 2048 bytes and takes the rest of a longer line for a
// line of its own: no device line, newline included, is longer than this.
constexpr size_t kMaxDeviceLine = 2047;
// Maker and model longer than this (no real printer's are) are cut before they are written.
constexpr size_t kMaxMakeOrModel = 127;

// Prints the URI line of one record: "ipp://<address>" for IPv4 (family 0), "socket://[<address>]"
// for any other family.
class DeviceLinePrinter {
public:
    explicit DeviceLinePrinter(uint32_t family, FILE* out = stdout) : m_family(family), m_out(out) {}
    // false when the output failed.
    bool operator()(const KLDCommon::DeviceInfo& device) const;

private:
    uint32_t m_family;
    FILE* m_out;
};

// Runs the search of one family and prints its lines: for IPv4 first one socket line per printer,
// then (every family) one DeviceLinePrinter line per printer, in the order the search found them.
// false when the output failed (the reader went away): nothing more is written then.
bool print_NetDevice_list(const KLDCommon::Search& search,
                          VelmoraFramework::DiscoverySDK::SLanseek::Protocol family, FILE* out = stdout);

// The lines of one found list, as print_NetDevice_list writes them.
bool print_device_lines(const std::list<KLDCommon::DeviceInfo>& devices, uint32_t family, FILE* out);

// text between double quotes, as CUPS's own backends quote a field of a device line: a backslash
// before '"' and '\', a blank for each control character other than tab and for DEL, so that no
// value splits or ends the line that cups-deviced reads. Null is the empty field.
std::string quote_device_field(const char* text);

// An address as the host of a URI: unchanged, except that a zone ("fe80::2%eth0") is written as
// "%25" and the interface name, percent-encoded where a URI needs it, as RFC 6874 asks.
std::string uri_host_text(const char* address);

// The whole device line of one record with the given URI, newline included. Maker and model are
// cut to kMaxMakeOrModel bytes and the device ID to what the line leaves of kMaxDeviceLine, each at
// a character, never inside an escape or a UTF-8 sequence.
std::string format_device_line(const char* uri, const KLDCommon::DeviceInfo& device);
