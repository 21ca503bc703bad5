// control_option sequences on an open scan handle: option index, action and value bytes, on a
// device whose capabilities come from the input too. Every answer is one SANE allows, info holds
// only its bits, and the parameters stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "FuzzCheck.h"
#include "vf/sane/Driver.h"

using namespace SANEBackendVMFP;
using namespace VelmoraFramework::VSIPSDK;

namespace {

class InputScanner : public ScannerAccess {
public:
    explicit InputScanner(const VSIPCapabilities& caps) : m_caps(caps) {}
    SANE_Status open(VSIPCapabilities& caps) override {
        caps = m_caps;
        return SANE_STATUS_GOOD;
    }
    void close() override {}
    VelmoraFramework::VFString model() const override { return "fuzz"; }
    SANE_Status status_description(char* buffer) const override { return CopyStatusText("idle", buffer); }

private:
    VSIPCapabilities m_caps;
};

uint32_t Take(const uint8_t*& data, size_t& size, size_t bytes) {
    uint32_t v = 0;
    for (size_t i = 0; i < bytes && size > 0; ++i, ++data, --size) v = (v << 8) | *data;
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    VSIPCapabilities caps;
    caps.sourceTypes = static_cast<uint16_t>(Take(data, size, 1) & 0x3F);
    caps.imageCompositions = static_cast<uint16_t>(Take(data, size, 1) & 0x0F);
    caps.flatbedColorResolutions = Take(data, size, 3) & 0x3FFFF;
    caps.adfGrayResolutions = Take(data, size, 3) & 0x3FFFF;
    caps.maxWidthFlatbed = VSIPFIX(static_cast<uint8_t>(Take(data, size, 1)), static_cast<uint8_t>(Take(data, size, 1) % 100));
    caps.maxLengthFlatbed = VSIPFIX(static_cast<uint8_t>(Take(data, size, 1)), static_cast<uint8_t>(Take(data, size, 1) % 100));
    caps.maxWidthADF = VSIPFIX(static_cast<uint8_t>(Take(data, size, 1)), 0);
    caps.maxLengthADF = VSIPFIX(static_cast<uint8_t>(Take(data, size, 1)), 0);
    caps.documentLoaded = (Take(data, size, 1) & 1) != 0;

    Driver driver("vmfp_merinta:net:127.0.0.1", std::unique_ptr<ScannerAccess>(new InputScanner(caps)));
    CHECK(driver.open() == SANE_STATUS_GOOD);
    while (size >= 3) {
        const int n = static_cast<int8_t>(Take(data, size, 1));
        // 0-2 are the SANE actions and 3 stands for any other; the library's entry point refuses
        // values outside the enumeration before they become one.
        const int action = static_cast<int>(Take(data, size, 1) % 4);
        const size_t length = Take(data, size, 1) % 80;
        union {
            SANE_Word word;
            char bytes[512];
        } value;
        std::memset(&value, 0, sizeof value);
        const size_t copied = length < size ? length : size;
        std::memcpy(value.bytes, data, copied);
        data += copied;
        size -= copied;
        const SANE_Word requested = value.word;
        SANE_Int info = 0;
        // A length of 79 stands for a null value, which every action must refuse without a crash.
        void* argument = length == 79 ? nullptr : &value;
        const SANE_Status status = driver.control_option(n, static_cast<SANE_Action>(action), argument, &info);
        if (argument == nullptr && action != SANE_ACTION_SET_AUTO) CHECK(status != SANE_STATUS_GOOD);
        CHECK((info & ~(SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS)) == 0);
        CHECK(status == SANE_STATUS_GOOD || status == SANE_STATUS_INVAL || status == SANE_STATUS_UNSUPPORTED);
        // A number set is read back as it was given, or the set said INEXACT.
        const SANE_Option_Descriptor* d = driver.get_option_descriptor(n);
        if (status == SANE_STATUS_GOOD && action == SANE_ACTION_SET_VALUE && d != nullptr &&
            (d->type == SANE_TYPE_INT || d->type == SANE_TYPE_BOOL)) {
            SANE_Word back = 0;
            CHECK(driver.control_option(n, SANE_ACTION_GET_VALUE, &back, nullptr) == SANE_STATUS_GOOD);
            CHECK(back == requested || (info & SANE_INFO_INEXACT) != 0);
        }
        SANE_Parameters p;
        CHECK(driver.get_parameters(&p) == SANE_STATUS_GOOD);
        CHECK(p.pixels_per_line >= 0 && p.lines >= 0 && p.bytes_per_line >= 0);
        CHECK(p.depth == 1 ? p.bytes_per_line == (p.pixels_per_line + 7) / 8
                           : p.bytes_per_line == p.pixels_per_line * (p.format == SANE_FRAME_RGB ? 3 : 1));
    }
    return 0;
}
