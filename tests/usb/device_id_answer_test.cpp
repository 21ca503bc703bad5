// Decoding of device-ID answers, whose length field comes from the device.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/Bytes.h"
#include "vf/USBSDK/Inner/SDeviceIdAnswer.h"

using namespace VelmoraFramework;
using namespace VelmoraFramework::USBSDK;
using Inner::SDeviceIdAnswer;

namespace {

// A device that answers each request from a script; records the sizes asked for.
class ScriptedDevice : public SDeviceIdAnswer::IRequester {
public:
    // One scripted answer: the bytes the device returns and the result of the request.
    struct Reply {
        std::vector<uint8_t> bytes;
        SUSBRes::E result;
    };
    std::vector<Reply> replies;
    std::vector<uint32_t> asked;
    // cleared[k] says whether request k's buffer was all zeros when the request came in.
    std::vector<bool> cleared;

    // Serves replies in request order; a request beyond the script makes replies.at throw
    // std::out_of_range. A reply longer than size is cut to size, and transferred reports how many
    // bytes were copied.
    SUSBRes::E request(uint8_t* buffer, uint32_t size, uint32_t& transferred) override {
        asked.push_back(size);
        bool zero = true;
        for (uint32_t i = 0; i < size; ++i) zero = zero && buffer[i] == 0;
        cleared.push_back(zero);
        const Reply& r = replies.at(asked.size() - 1);
        const size_t n = std::min<size_t>(size, r.bytes.size());
        std::copy(r.bytes.begin(), r.bytes.begin() + static_cast<std::ptrdiff_t>(n), buffer);
        transferred = static_cast<uint32_t>(n);
        return r.result;
    }
};

// The cases expect the announced length to count the two length bytes, so 8 with a six-character
// text is exact and 3 keeps one character. Lengths 0 and 1 give empty text rather than wrapping.
// The text is also bounded by the bytes transferred and by the buffer, and it ends at the first
// zero byte.
TEST(DeviceIdAnswerText, LengthComesFromTheDeviceAndIsBounded) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t size;
        // transferred can exceed the buffer size, as in the case with 13 bytes transferred into
        // 10.
        uint64_t transferred;
        std::string text;
    } cases[] = {
        {"announced 2", vftest::DeviceIdAnswer(2, "MDL:X;"), 64, 8, ""},
        {"announced 0 does not wrap", vftest::DeviceIdAnswer(0, "MDL:X;"), 64, 8, ""},
        {"announced 1 does not wrap", vftest::DeviceIdAnswer(1, "MDL:X;"), 64, 8, ""},
        {"announced 3", vftest::DeviceIdAnswer(3, "MDL:X;"), 64, 8, "M"},
        {"exact", vftest::DeviceIdAnswer(8, "MDL:X;"), 64, 8, "MDL:X;"},
        {"announced beyond what arrived", vftest::DeviceIdAnswer(200, "MDL:X;"), 64, 8, "MDL:X;"},
        {"announced beyond the buffer", vftest::DeviceIdAnswer(65535, "MDL:X;MFG:Y"), 10, 13, "MDL:X;MF"},
        {"one byte arrived", vftest::DeviceIdAnswer(8, "MDL"), 64, 1, ""},
        {"text begins with zero", vftest::DeviceIdAnswer(8, std::string("\0MDL:X", 6)), 64, 8, ""},
        {"inner zero ends the text", vftest::DeviceIdAnswer(8, std::string("MD\0L:X", 6)), 64, 8, "MD"},
    };
    for (const Case& c : cases) {
        // An exact-size copy, so that a read past the bytes shows under the sanitizers.
        std::vector<uint8_t> buffer(
            c.bytes.begin(),
            c.bytes.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(c.size, c.bytes.size())));
        EXPECT_EQ(
            c.text,
            SDeviceIdAnswer::Text(buffer.data(), static_cast<uint32_t>(buffer.size()), c.transferred).c_str())
            << c.name;
    }
}

// The cases expect Read to ask for 256 bytes first. Answers announcing up to 254 bytes are taken
// from that first reply; longer ones get a second request for the announced length plus two,
// capped at maxRequest, so a cap of 16383 leaves 16381 characters. A second answer announcing more
// than the first, or a one-byte answer, is a bad response reported as UNKNOWN. A failed request
// passes its result through with FAILED.
TEST(DeviceIdAnswerRead, ShortAndLongAnswers) {
    const std::string long298(298, 'a');
    struct Case {
        const char* name;
        std::vector<ScriptedDevice::Reply> replies;
        uint32_t maxRequest;
        SUSBRes::E result;
        SDeviceIdAnswer::Outcome outcome;
        std::vector<uint32_t> asked;
        std::string text;
    } cases[] = {
        {"short",
         {{vftest::DeviceIdAnswer(8, "MDL:X;"), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256},
         "MDL:X;"},
        {"length 2",
         {{vftest::DeviceIdAnswer(2, ""), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256},
         ""},
        {"length 0",
         {{vftest::DeviceIdAnswer(0, "abc"), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256},
         ""},
        {"length 254",
         {{vftest::DeviceIdAnswer(254, std::string(252, 'b')), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256},
         std::string(252, 'b')},
        {"length 300 asks 302",
         {{vftest::DeviceIdAnswer(300, std::string(254, 'a')), SUSBRes::SUCCESS},
          {vftest::DeviceIdAnswer(300, long298), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256, 302},
         long298},
        {"second announces more: bad response",
         {{vftest::DeviceIdAnswer(300, ""), SUSBRes::SUCCESS},
          {vftest::DeviceIdAnswer(301, long298), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::UNKNOWN,
         SDeviceIdAnswer::BAD_RESPONSE,
         {256, 302},
         "kept"},
        {"65535 capped by a 14-bit request",
         {{vftest::DeviceIdAnswer(65535, ""), SUSBRes::SUCCESS},
          {vftest::DeviceIdAnswer(65535, std::string(20000, 'c')), SUSBRes::SUCCESS}},
         16383,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256, 16383},
         std::string(16381, 'c')},
        {"65535 capped by a 16-bit request",
         {{vftest::DeviceIdAnswer(65535, ""), SUSBRes::SUCCESS},
          {vftest::DeviceIdAnswer(65535, "x"), SUSBRes::SUCCESS}},
         65535,
         SUSBRes::SUCCESS,
         SDeviceIdAnswer::OK,
         {256, 65535},
         "x"},
        {"one byte arrives",
         {{{0x00}, SUSBRes::SUCCESS}},
         65535,
         SUSBRes::UNKNOWN,
         SDeviceIdAnswer::BAD_RESPONSE,
         {256},
         "kept"},
        {"first request fails",
         {{{}, SUSBRes::PIPE}},
         65535,
         SUSBRes::PIPE,
         SDeviceIdAnswer::FAILED,
         {256},
         "kept"},
        {"second request fails",
         {{vftest::DeviceIdAnswer(400, ""), SUSBRes::SUCCESS}, {{}, SUSBRes::TIMEOUT}},
         65535,
         SUSBRes::TIMEOUT,
         SDeviceIdAnswer::FAILED,
         {256, 402},
         "kept"},
    };
    for (const Case& c : cases) {
        ScriptedDevice device;
        device.replies = c.replies;
        // Starts as "kept" so the failing cases can show that the text is left alone.
        VFString text("kept");
        // Starts at OK, so the non-OK cases show that Read sets it.
        SDeviceIdAnswer::Outcome outcome = SDeviceIdAnswer::OK;
        EXPECT_EQ(c.result, SDeviceIdAnswer::Read(device, c.maxRequest, text, outcome)) << c.name;
        EXPECT_EQ(c.outcome, outcome) << c.name;
        EXPECT_EQ(c.asked, device.asked) << c.name;
        // In every case, each buffer handed to the device must have been zeroed first.
        EXPECT_EQ(std::vector<bool>(device.asked.size(), true), device.cleared) << c.name;
        EXPECT_EQ(c.text, text.c_str()) << c.name;
    }
}

}  // namespace
