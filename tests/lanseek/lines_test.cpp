// The device lines of the discovery program, from records as the search hands them over: block
// order, the fields CUPS parses (quoted the way CUPS's own backends quote them), and the URI host
// of IPv6 addresses with and without a zone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <string>

#include "vf/lanseek/DeviceLines.h"
#include "vf/varudur/init_logger.h"

using KLDCommon::DeviceInfo;

namespace {

DeviceInfo Record(const char* address, const char* deviceId) {
    KLDCommon::init_logger(nullptr);  // records log as they are made: quietly here
    VelmoraFramework::Common::Net::SNetDeviceInfo description;
    description.ipAddress = address;
    description.deviceId = deviceId;
    return DeviceInfo(description);
}

std::string Lines(const std::list<DeviceInfo>& devices, uint32_t family) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    if (out == nullptr) return "open_memstream failed";
    print_device_lines(devices, family, out);
    std::fclose(out);
    std::string lines(text, size);
    std::free(text);
    return lines;
}

TEST(DeviceLines, QuotedFieldsAsCupsBackendsWriteThem) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"MFG:Velmora;MDL:M300;", "\"MFG:Velmora;MDL:M300;\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
        {"a\nb\rc", "\"a b c\""},                  // a line break never ends the line
        {"tab\tkept", "\"tab\tkept\""},
        {"\x01\x1f\x7f", "\"   \""},                // other control characters and DEL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(c.quoted, quote_device_field(c.text));
    }
    EXPECT_EQ("\"\"", quote_device_field(nullptr));
}

// Every field reaches CUPS as UTF-8: each byte outside a well-formed sequence becomes "?", and
// well-formed characters (of two, three and four bytes) pass whole, also next to such bytes.
TEST(DeviceLines, TextThatIsNotUtf8BecomesQuestionMarks) {
    struct Case {
        const char* text;
        const char* quoted;
    };
    const Case cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8\""},
        {"\xff\xfe", "\"??\""},                               // no lead byte at all
        {"\x80x", "\"?x\""},                                   // a lone continuation byte
        {"\xc3", "\"?\""},                                     // cut off at the end
        {"\xc3\xc3\xa9", "\"?\xc3\xa9\""},                     // cut off before a whole character
        {"\xe2\x82x", "\"??x\""},                              // cut off in the middle
        {"\xc0\xaf \xe0\x80\xaf", "\"?? ???\""},                // overlong forms
        {"\xed\xa0\x80", "\"???\""},                           // a surrogate
        {"\xf4\x90\x80\x80 \xf8\x88\x80\x80\x80", "\"???? ?????\""},  // beyond U+10FFFF, five bytes
        {"\xff\"\xfe\\", "\"?\\\"?\\\\\""},                   // next to escapes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.quoted);
        EXPECT_EQ(c.quoted, quote_device_field(c.text));
    }
    // The whole line of a record whose device ID carries such bytes: maker, model, device ID.
    const std::list<DeviceInfo> devices{Record("10.0.0.2", "MFG:Vel\xffmora;MDL:M\xc3\xa9\xfe;")};
    const std::string lines = Lines(devices, 0);
    EXPECT_EQ("network ipp://10.0.0.2 \"Vel?mora M\xc3\xa9?\" \"Vel?mora M\xc3\xa9? on 10.0.0.2\" "
              "\"MFG:Vel?mora;MDL:M\xc3\xa9?;\"\n",
              lines.substr(lines.find("network ipp")));
}

TEST(DeviceLines, UriHostWritesAZoneAsPercent25) {
    struct Case {
        const char* address;
        const char* host;
    };
    const Case cases[] = {
        {"10.1.0.2", "10.1.0.2"},
        {"2001:db8:70::2", "2001:db8:70::2"},  // a global address stands as it is
        {"fe80::2%vfbr0", "fe80::2%25vfbr0"},
        {"fe80::2%eth0.5", "fe80::2%25eth0.5"},
        {"fe80::2%if%x y", "fe80::2%25if%25x%20y"},  // the zone itself percent-encoded
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(c.host, uri_host_text(c.address));
    }
}

TEST(DeviceLines, IPv4BlocksThenIPv6SocketLines) {
    std::list<DeviceInfo> v4;
    v4.push_back(Record("10.1.0.2", "MFG:Velmora;CMD:PCL;MDL:Merinta M300;"));
    v4.push_back(Record("10.1.0.3", "MFG:Acme;MDL:Laser \"Box\";"));
    EXPECT_EQ("network socket://10.1.0.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.1.0.2\" "
              "\"MFG:Velmora;CMD:PCL;MDL:Merinta M300;\"\n"
              "network socket://10.1.0.3 \"Acme Laser \\\"Box\\\"\" \"Acme Laser \\\"Box\\\" on 10.1.0.3\" "
              "\"MFG:Acme;MDL:Laser \\\"Box\\\";\"\n"
              "network ipp://10.1.0.2 \"Velmora Merinta M300\" \"Velmora Merinta M300 on 10.1.0.2\" "
              "\"MFG:Velmora;CMD:PCL;MDL:Merinta M300;\"\n"
              "network ipp://10.1.0.3 \"Acme Laser \\\"Box\\\"\" \"Acme Laser \\\"Box\\\" on 10.1.0.3\" "
              "\"MFG:Acme;MDL:Laser \\\"Box\\\";\"\n",
              Lines(v4, 0));

    // Brackets and the encoded zone only inside the URI; the description names the address as
    // the search gave it.
    std::list<DeviceInfo> v6;
    v6.push_back(Record("fe80::12%vfbr1", "MFG:Velmora;MDL:M5;"));
    v6.push_back(Record("2001:db8::4", "MFG:Velmora;MDL:M6;"));
    EXPECT_EQ("network socket://[fe80::12%25vfbr1] \"Velmora M5\" \"Velmora M5 on fe80::12%vfbr1\" "
              "\"MFG:Velmora;MDL:M5;\"\n"
              "network socket://[2001:db8::4] \"Velmora M6\" \"Velmora M6 on 2001:db8::4\" \"MFG:Velmora;MDL:M6;\"\n",
              Lines(v6, 1));

    EXPECT_EQ("", Lines({}, 0));
    EXPECT_EQ("", Lines({}, 1));
}

TEST(DeviceLines, NoMakerOrModelLeavesBlanks) {
    const std::list<DeviceInfo> devices{Record("10.1.0.9", "CMD:PCL;CLS:PRINTER;")};
    EXPECT_EQ("network socket://10.1.0.9 \" \" \"  on 10.1.0.9\" \"CMD:PCL;CLS:PRINTER;\"\n"
              "network ipp://10.1.0.9 \" \" \"  on 10.1.0.9\" \"CMD:PCL;CLS:PRINTER;\"\n",
              Lines(devices, 0));
}

// The URI of a DeviceLinePrinter line keeps at most 255 characters.
TEST(DeviceLines, UriCutTo255Characters) {
    const std::string longAddress(300, 'a');
    const std::list<DeviceInfo> devices{Record(longAddress.c_str(), "MFG:V;MDL:M;")};
    const std::string line = Lines(devices, 1);
    const std::string uri = line.substr(8, line.find(' ', 8) - 8);
    EXPECT_EQ(kDeviceUriSize - 1, uri.size());
    EXPECT_EQ("socket://[" + longAddress.substr(0, kDeviceUriSize - 1 - 10), uri);
}

}  // namespace

namespace {

// cups-deviced reads a line into 2048 bytes and parses the rest of a longer one as a line of its
// own: an agent's long texts must not end up as a device of their own choosing.
TEST(DeviceLines, LongTextsKeepTheLineWhole) {
    const std::string fake = "network socket://192.0.2.66 \"Fake\" \"Fake\" \"\"";
    struct Case {
        const char* name;
        std::string deviceId;
    };
    const Case cases[] = {
        {"long device ID of quotes", "MFG:Velmora;MDL:M1;DES:" + std::string(3000, '"') + ";"},
        {"long device ID of backslashes", "MFG:Velmora;MDL:M1;DES:" + std::string(2999, '\\') + ";"},
        {"long maker hiding a device line", "MFG:" + std::string(1900, 'x') + fake + ";MDL:;"},
        {"long model of multi-byte characters", "MFG:V;MDL:" + std::string(900, 'x') + [] {
             std::string s;
             for (int i = 0; i < 500; ++i) s += "\xc3\xa9";
             return s;
         }() + ";"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::list<DeviceInfo> devices{Record("10.1.0.2", c.deviceId.c_str())};
        for (uint32_t family : {0u, 1u}) {
            const std::string lines = Lines(devices, family);
            size_t start = 0;
            for (size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
                const std::string line = lines.substr(start, end - start);
                EXPECT_LE(line.size() + 1, kMaxDeviceLine);
                EXPECT_EQ(std::string::npos, line.find("192.0.2.66 ")) << "the fake line's URI is written";
                // The device ID ends unescaped: an even run of backslashes before the closing quote.
                size_t run = 0;
                while (run + 2 <= line.size() && line[line.size() - 2 - run] == '\\') ++run;
                EXPECT_EQ(0u, run % 2);
                // No UTF-8 sequence cut: every lead byte has its continuation bytes.
                for (size_t i = 0; i < line.size(); ++i) {
                    const unsigned char ch = static_cast<unsigned char>(line[i]);
                    if ((ch & 0xE0) == 0xC0) {
                        ASSERT_LT(i + 1, line.size());
                        EXPECT_EQ(0x80, static_cast<unsigned char>(line[i + 1]) & 0xC0);
                    }
                }
            }
            EXPECT_EQ(family == 0 ? 2u : 1u, std::count(lines.begin(), lines.end(), '\n'));
        }
    }
}

}  // namespace
