// The scan handle: options vector, control_option (private indices, feeder centring, SANE rules),
// get_parameters with the geometry rules, and the resolution chosen at start.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ScratchDir.h"
#include "vf/sane/Driver.h"

using namespace SANEBackendVMFP;
using VelmoraFramework::VFString;
using namespace VelmoraFramework::VSIPSDK;

namespace {

// Stands in for the device. open copies the given capabilities into the caller's structure and
// returns the given status, so each test fixes the options the driver builds. model feeds the
// configured-model lookup, and status_description supplies the text that private index -2 hands
// back.
class FakeScanner : public ScannerAccess {
public:
    explicit FakeScanner(const VSIPCapabilities& caps, SANE_Status status = SANE_STATUS_GOOD,
                         const char* model = "No Such Model")
        : m_caps(caps), m_status(status), m_model(model) {}
    // The capabilities are written even when the status is not GOOD; the refused handle below
    // shows the driver still ends up with no options in that case.
    SANE_Status open(VSIPCapabilities& caps) override {
        caps = m_caps;
        return m_status;
    }
    void close() override {}
    VFString model() const override { return m_model.c_str(); }
    SANE_Status status_description(char* buffer) const override { return CopyStatusText("Paper jam in the feeder", buffer); }

private:
    VSIPCapabilities m_caps;
    SANE_Status m_status;
    std::string m_model;
};

// 8.50 x 11.70 inch flatbed, 8.50 x 14.00 inch feeder, all four modes.
VSIPCapabilities Caps(uint16_t sources) {
    VSIPCapabilities c;
    c.sourceTypes = sources;
    c.imageCompositions = 0x0F;
    // Flatbed colour offers 75 to 600, but grey offers only 150 and 300.
    // StartChoosesFromTheCurrentSet depends on grey lacking 75 and 600, so that the driver must
    // scan at a listed neighbour.
    c.flatbedColorResolutions = VSIPCapsResolution::_75x75 | VSIPCapsResolution::_150x150 |
                                VSIPCapsResolution::_300x300 | VSIPCapsResolution::_600x600;
    c.flatbedGrayResolutions = VSIPCapsResolution::_150x150 | VSIPCapsResolution::_300x300;
    // Feeder colour holds only 150 and 300, narrower than the flatbed's colour set.
    c.adfColorResolutions = VSIPCapsResolution::_150x150 | VSIPCapsResolution::_300x300;
    // These maxima set the clamp in GeometryTable. 8.50 inch is 215.9 mm, which rounds to 216;
    // 11.70 inch is 297.18 mm, which gives 297.
    c.maxWidthFlatbed = VSIPFIX(8, 50);
    c.maxLengthFlatbed = VSIPFIX(11, 70);
    c.maxWidthADF = VSIPFIX(8, 50);
    c.maxLengthADF = VSIPFIX(14, 0);
    return c;
}

struct Handle {
    explicit Handle(const VSIPCapabilities& caps, const char* model = "No Such Model")
        : driver("vmfp_merinta:net:10.0.0.1",
                 std::unique_ptr<ScannerAccess>(new FakeScanner(caps, SANE_STATUS_GOOD, model))) {
        status = driver.open();
    }
    // A linear search by descriptor name that returns -1 when the name is absent, for example
    // "doc-source" without a feeder. The null check skips descriptors without a name. Option 0 has
    // the empty name, so index("") finds the count. A -1 passed on reaches control_option as
    // private index -1; a set there answers UNSUPPORTED rather than failing the lookup.
    int index(const char* name) {
        for (int i = 0; i < driver.optionCount(); ++i) {
            const SANE_Option_Descriptor* d = driver.get_option_descriptor(i);
            if (d->name != nullptr && std::strcmp(d->name, name) == 0) return i;
        }
        return -1;
    }
    // A local info is passed when the caller wants none, so a set always has somewhere to write
    // its bits.
    SANE_Status setInt(const char* name, SANE_Int v, SANE_Int* info = nullptr) {
        SANE_Int local = 0;
        return driver.control_option(index(name), SANE_ACTION_SET_VALUE, &v, info ? info : &local);
    }
    // The zeroed 64-byte buffer gives the driver a terminated text; anything beyond 63 characters
    // is cut.
    SANE_Status setText(const char* name, const char* text, SANE_Int* info = nullptr) {
        char buffer[64] = {};
        std::strncpy(buffer, text, sizeof buffer - 1);
        SANE_Int local = 0;
        return driver.control_option(index(name), SANE_ACTION_SET_VALUE, buffer, info ? info : &local);
    }
    // Starts at -1 so that a get which writes nothing shows up. The status check records a failure
    // but still returns the value.
    SANE_Int getInt(const char* name) {
        SANE_Int v = -1;
        EXPECT_EQ(driver.control_option(index(name), SANE_ACTION_GET_VALUE, &v, nullptr), SANE_STATUS_GOOD);
        return v;
    }
    // Zeroed first, so any field get_parameters leaves unwritten reads as 0.
    SANE_Parameters parameters() {
        SANE_Parameters p;
        std::memset(&p, 0, sizeof p);
        EXPECT_EQ(driver.get_parameters(&p), SANE_STATUS_GOOD);
        return p;
    }
    Driver driver;
    SANE_Status status;
};

}  // namespace

// Flatbed only: 11 options, with page-format at 6. Adding the feeder inserts doc-source at 6,
// pushing the count to 12 and br-y to 11. Index 11 on the flatbed is one past the end, so it gives
// a null descriptor and UNSUPPORTED. Negative indices other than the two private ones are
// UNSUPPORTED, and private -1 refuses a set.
TEST(DriverOptions, VectorByDevice) {
    Handle flatbed(Caps(VSIPCapsSourceType::FLATBED_CENTER));
    ASSERT_EQ(flatbed.status, SANE_STATUS_GOOD);
    EXPECT_EQ(flatbed.driver.optionCount(), 11);
    // Option 0 answers the option count, the same number optionCount reports.
    EXPECT_EQ(flatbed.getInt(""), 11);
    EXPECT_EQ(flatbed.index("page-format"), 6);
    EXPECT_EQ(flatbed.index("doc-source"), -1);
    EXPECT_STREQ(flatbed.driver.get_option_descriptor(2)->title, "Image Quality");
    EXPECT_EQ(flatbed.driver.get_option_descriptor(11), nullptr);
    SANE_Int v = 0;
    EXPECT_EQ(flatbed.driver.control_option(11, SANE_ACTION_GET_VALUE, &v, nullptr), SANE_STATUS_UNSUPPORTED);
    EXPECT_EQ(flatbed.driver.control_option(-3, SANE_ACTION_GET_VALUE, &v, nullptr), SANE_STATUS_UNSUPPORTED);
    EXPECT_EQ(flatbed.driver.control_option(-1, SANE_ACTION_SET_VALUE, &v, nullptr), SANE_STATUS_UNSUPPORTED);

    Handle both(Caps(VSIPCapsSourceType::FLATBED_CENTER | VSIPCapsSourceType::ADF));
    EXPECT_EQ(both.driver.optionCount(), 12);
    EXPECT_EQ(both.index("doc-source"), 6);
    EXPECT_EQ(both.index("br-y"), 11);

    Handle feederOnly(Caps(VSIPCapsSourceType::ADF));
    EXPECT_EQ(feederOnly.driver.optionCount(), 11);
    // Without a flatbed, option 1 (preview) carries only SANE_CAP_SOFT_DETECT, so it can be read
    // but not set.
    EXPECT_EQ(feederOnly.driver.get_option_descriptor(1)->cap, SANE_CAP_SOFT_DETECT);
    // The preview of a device that cannot preview is read-only: a set is refused.
    EXPECT_EQ(feederOnly.setInt("preview", 1), SANE_STATUS_INVAL);
    EXPECT_EQ(feederOnly.getInt("preview"), 0);

    // The device's DEVICE_BUSY from open passes straight through, and the handle is left with zero
    // options.
    Driver refused("vmfp_merinta:net:10.0.0.1",
                   std::unique_ptr<ScannerAccess>(new FakeScanner(Caps(2), SANE_STATUS_DEVICE_BUSY)));
    EXPECT_EQ(refused.open(), SANE_STATUS_DEVICE_BUSY);
    EXPECT_EQ(refused.optionCount(), 0);
    EXPECT_EQ(Driver("not a sane name").open(), SANE_STATUS_INVAL);
}

// Private index -1 writes exactly one byte: 0 while the flatbed is the source and 1 after "ADF
// Simplex". The buffer is filled with 7s so that any extra byte written shows.
TEST(DriverOptions, PrivateIndices) {
    Handle h(Caps(VSIPCapsSourceType::FLATBED_CENTER | VSIPCapsSourceType::ADF));
    unsigned char bytes[4] = {7, 7, 7, 7};
    ASSERT_EQ(h.driver.control_option(-1, SANE_ACTION_GET_VALUE, bytes, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[1], 7) << "a single byte is written";
    ASSERT_EQ(h.setText("doc-source", "ADF Simplex"), SANE_STATUS_GOOD);
    ASSERT_EQ(h.driver.control_option(-1, SANE_ACTION_GET_VALUE, bytes, nullptr), SANE_STATUS_GOOD);
    EXPECT_EQ(bytes[0], 1);
    char text[256];
    // 255 dots and a terminator: if the status text were copied without its own terminator, the
    // comparison would run into the dots and fail.
    std::memset(text, '.', sizeof text - 1);
    text[255] = '\0';
    ASSERT_EQ(h.driver.control_option(-2, SANE_ACTION_GET_VALUE, text, nullptr), SANE_STATUS_GOOD);
    EXPECT_STREQ(text, "Paper jam in the feeder");
    // Null values are refused, never dereferenced.
    EXPECT_EQ(h.driver.control_option(-1, SANE_ACTION_GET_VALUE, nullptr, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(h.driver.control_option(-2, SANE_ACTION_GET_VALUE, nullptr, nullptr), SANE_STATUS_INVAL);
    // br-x is an ordinary option, so this checks that the null refusal holds for regular indices
    // too.
    EXPECT_EQ(h.driver.control_option(h.index("br-x"), SANE_ACTION_SET_VALUE, nullptr, nullptr), SANE_STATUS_INVAL);
}

// On the feeder, a br-x of 210 on the 215.9 mm width is centred. The margin is (215.9 - 210) / 2 ≈
// 3, so tl-x becomes 3 and br-x 213. That sets RELOAD_OPTIONS, because tl-x moved, and INEXACT,
// because br-x is not the 210 asked for. A later br-x of 150 is taken as given, and tl-x keeps its
// 3.
TEST(DriverOptions, FeederCentring) {
    Handle h(Caps(VSIPCapsSourceType::FLATBED_CENTER | VSIPCapsSourceType::ADF));
    ASSERT_EQ(h.setText("doc-source", "ADF Simplex"), SANE_STATUS_GOOD);
    SANE_Int info = 0;
    ASSERT_EQ(h.setInt("br-x", 210, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(h.getInt("tl-x"), 3);
    EXPECT_EQ(h.getInt("br-x"), 213);
    EXPECT_TRUE(info & SANE_INFO_RELOAD_OPTIONS);
    EXPECT_TRUE(info & SANE_INFO_INEXACT);
    ASSERT_EQ(h.setInt("br-x", 150), SANE_STATUS_GOOD);
    EXPECT_EQ(h.getInt("br-x"), 150);
    EXPECT_EQ(h.getInt("tl-x"), 3);
}

// Worked first row: 210 mm gives 8.27 inch, so 8.27 × 300 = 2481 pixels and 2481 × 3 = 7443 RGB
// bytes; 297 mm gives 11.69 inch, so 3507 lines. In the line-art row, sides 10 and 5 give a 5 mm
// width of 60 pixels, packed into (60 + 7) / 8 = 8 bytes. The last row asks for 5000 × 9000 mm and
// is held to 216 × 297: 8.50 × 75 rounds to 638 and 11.69 × 75 to 877.
TEST(DriverParameters, GeometryTable) {
    struct Case {
        const char* mode;
        int resolution;
        int l, t, r, b;
        int pixels, lines, bytes, depth;
        SANE_Frame frame;
    } const cases[] = {
        // Through VSIPFIX: 210 mm = 9921 units = 8.27 inch = 9924 units.
        {"Color - 16 Million Colors", 300, 0, 0, 210, 297, 2481, 3507, 7443, 8, SANE_FRAME_RGB},
        {"Grayscale - 256 Levels", 150, 10, 20, 110, 70, 591, 296, 591, 8, SANE_FRAME_GRAY},
        // Sides in either order.
        {"Black and White - Line Art", 300, 10, 0, 5, 100, 60, 1182, 8, 1, SANE_FRAME_GRAY},
        // Equal sides: 1 mm (47 units, 0.04 inch) is reported.
        {"Grayscale - 256 Levels", 300, 50, 50, 50, 50, 12, 12, 12, 8, SANE_FRAME_GRAY},
        // Beyond the source: held at its edge (216 x 297 mm on the flatbed).
        {"Grayscale - 256 Levels", 75, 0, 0, 5000, 9000, 638, 877, 638, 8, SANE_FRAME_GRAY},
    };
    for (const Case& c : cases) {
        // A fresh handle per row, so no mode, resolution or area carries over from the row before.
        Handle h(Caps(VSIPCapsSourceType::FLATBED_CENTER));
        ASSERT_EQ(h.setText("mode", c.mode), SANE_STATUS_GOOD);
        ASSERT_EQ(h.setInt("resolution", c.resolution), SANE_STATUS_GOOD);
        // Bottom and right first, so that the clamp to the range does not hide the order.
        h.setInt("br-x", c.r);
        h.setInt("br-y", c.b);
        h.setInt("tl-x", c.l);
        h.setInt("tl-y", c.t);
        const SANE_Parameters p = h.parameters();
        EXPECT_EQ(p.pixels_per_line, c.pixels) << c.mode << " " << c.r;
        EXPECT_EQ(p.lines, c.lines) << c.mode << " " << c.r;
        EXPECT_EQ(p.bytes_per_line, c.bytes) << c.mode << " " << c.r;
        EXPECT_EQ(p.depth, c.depth);
        EXPECT_EQ(p.format, c.frame);
        // Every row expects a single frame: last_frame is true whether the format is gray or RGB.
        EXPECT_TRUE(p.last_frame);
    }
}

// A 2 mm area (0.08 inch) at the right edge is sent widened to 0.11 inch. The offset is pulled
// back so the widened area stays on the glass. At 3 mm (0.12 inch) the width is sent as asked, so
// the minimum lies between the two.
TEST(DriverParameters, MinimumAreaAndPreview) {
    Handle h(Caps(VSIPCapsSourceType::FLATBED_CENTER));
    h.setInt("br-x", 216);
    h.setInt("tl-x", 214);  // 2 mm at the right edge
    h.parameters();
    // Read only after h.parameters(), because that get_parameters call is what fills the driver's
    // scan parameters from the area.
    const VSIPParameters& p = h.driver.parameters();
    EXPECT_EQ(h.driver.requestedArea()[2], VSIPFIX(0, 8));
    EXPECT_EQ(p.width, VSIPFIX(0, 11));
    // Pulled back so that the enlarged area stays on the glass: 10205 - 129 units.
    EXPECT_EQ(p.offsetX, UnitsToFix(10205 - 129));
    h.setInt("tl-x", 213);  // 3 mm: not enlarged
    h.parameters();
    EXPECT_EQ(h.driver.parameters().width, VSIPFIX(0, 12));

    // With preview on, the chosen 2–3 mm area is ignored and the whole flatbed is reported at 75
    // dpi.
    ASSERT_EQ(h.setInt("preview", 1), SANE_STATUS_GOOD);
    const SANE_Parameters preview = h.parameters();
    EXPECT_EQ(preview.pixels_per_line, 638);  // 8.50 inches at 75 dpi
    EXPECT_EQ(preview.lines, 877);            // 297 mm = 14031 units, 11.69 inches
}

// With no image composition offered there is no mode. get_parameters still answers numbers that
// agree with each other (8-bit RGB, three bytes per pixel), but start refuses with INVAL.
TEST(DriverParameters, UnknownModeIsConsistentAndNotScanned) {
    VSIPCapabilities c = Caps(VSIPCapsSourceType::FLATBED_CENTER);
    c.imageCompositions = 0;
    Handle h(c);
    const SANE_Parameters p = h.parameters();
    EXPECT_EQ(p.format, SANE_FRAME_RGB);
    EXPECT_EQ(p.depth, 8);
    EXPECT_EQ(p.bytes_per_line, 3 * p.pixels_per_line);
    EXPECT_EQ(h.driver.start(), SANE_STATUS_INVAL);
}

TEST(DriverScan, StartChoosesFromTheCurrentSet) {
    Handle h(Caps(VSIPCapsSourceType::FLATBED_CENTER | VSIPCapsSourceType::ADF));
    // Grey on the flatbed holds 150 and 300 only: 75 dpi is scanned at 150 and halved (a pair the
    // set lacks is never asked for), 600 is 300 enlarged twice.
    ASSERT_EQ(h.setText("mode", "Grayscale - 256 Levels"), SANE_STATUS_GOOD);
    ASSERT_EQ(h.setInt("resolution", 75), SANE_STATUS_GOOD);
    h.driver.start();
    EXPECT_EQ(h.driver.parameters().resolutionX, 150u);
    // cancel between the two starts, so the second start begins from idle.
    h.driver.cancel();
    ASSERT_EQ(h.setInt("resolution", 600), SANE_STATUS_GOOD);
    h.driver.start();
    EXPECT_EQ(h.driver.parameters().resolutionX, 300u);
    EXPECT_EQ(h.driver.parameters().resolutionY, 300u);
    h.driver.cancel();

    // Answers without data say so in the length too.
    unsigned char buffer[8];
    // length is preset to 1234 so the test sees that the driver writes 0 on these refusals.
    int length = 1234;
    EXPECT_EQ(h.driver.read(buffer, 8, length), SANE_STATUS_CANCELLED);
    EXPECT_EQ(length, 0);
    length = 1234;
    // A negative max_len is INVAL, yet the length is still reset to 0.
    EXPECT_EQ(h.driver.read(buffer, -1, length), SANE_STATUS_INVAL);
    EXPECT_EQ(length, 0);
}

// The scanner's cancel flag as the device keeps it: set by requestCancel, cleared by the
// teardown. While the flag is being raised, the front end's own next call runs to its end on
// another thread: a cancel from a second thread that overlaps the front end's teardown.
class OverlappingCancelScanner : public FakeScanner {
public:
    explicit OverlappingCancelScanner(const VSIPCapabilities& caps) : FakeScanner(caps) {}
    // Runs the front end's next read to its end on another thread and joins it before raising the
    // flag. The raise therefore lands after that read's own teardown has finished.
    void requestCancel() override {
        std::thread frontEnd([this] {
            unsigned char b[4];
            int n = 0;
            driver->read(b, 4, n);
        });
        frontEnd.join();
        flag = true;
    }
    // The driver's teardown calls this, which clears the flag raised by requestCancel.
    void cancel() override { flag = false; }

    // Set after construction: the Driver takes ownership of the scanner through the unique_ptr,
    // and only then can its address be handed back.
    Driver* driver = nullptr;
    std::atomic<bool> flag{false};
};

// driver.cancel triggers requestCancel, which runs a nested read before raising the flag. The read
// after it must answer CANCELLED and leave the flag cleared by a teardown. A flag still set would
// cancel the next job before it started.
TEST(DriverScan, NoCancelFlagOutlivesTheTeardownsThatFollowIt) {
    OverlappingCancelScanner* scanner =
        new OverlappingCancelScanner(Caps(VSIPCapsSourceType::FLATBED_CENTER));
    Driver driver("vmfp_merinta:net:10.0.0.1", std::unique_ptr<ScannerAccess>(scanner));
    scanner->driver = &driver;
    ASSERT_EQ(driver.open(), SANE_STATUS_GOOD);
    driver.cancel();
    unsigned char b[4];
    int n = 0;
    EXPECT_EQ(driver.read(b, 4, n), SANE_STATUS_CANCELLED);
    EXPECT_FALSE(scanner->flag) << "the next job would be cancelled before it began";
    driver.close();
}

// Every option with every action and value class: the answers the SANE standard allows, info
// holding only its three bits, and values that stay inside their constraints.
TEST(DriverOptions, WalkEveryOptionAndAction) {
    // Four source sets, including the empty one; each must still open GOOD and present options
    // that pass the walk.
    for (uint16_t sources : {uint16_t(0x02), uint16_t(0x08), uint16_t(0x1A), uint16_t(0x00)}) {
        Handle h(Caps(sources));
        ASSERT_EQ(h.status, SANE_STATUS_GOOD);
        for (int n = 0; n < h.driver.optionCount(); ++n) {
            const SANE_Option_Descriptor* d = h.driver.get_option_descriptor(n);
            ASSERT_NE(d, nullptr);
            for (int action : {0, 1, 2, 3, -1}) {  // get, set, auto and two actions that do not exist
                for (int kind = 0; kind < 4; ++kind) {
                    union {
                        SANE_Word word;
                        char text[512];
                    } value;
                    // Zeroed, so get, auto and the invalid actions see a clean buffer, and kinds
                    // that prepare nothing pass zeros.
                    std::memset(&value, 0, sizeof value);
                    if (action == SANE_ACTION_SET_VALUE) {
                        if (kind == 0) h.driver.control_option(n, SANE_ACTION_GET_VALUE, &value, nullptr);
                        if (kind == 1) value.word = 1 << 30;  // out of every range
                        if (kind == 2) value.word = -5;
                        if (kind == 3) std::memset(value.text, 'q', sizeof value.text - 1);  // a text beyond the size
                    }
                    SANE_Int info = 0;
                    const SANE_Status status = h.driver.control_option(n, static_cast<SANE_Action>(action), &value, &info);
                    // Whatever the action or value, info may carry only the three SANE info bits.
                    EXPECT_EQ(info & ~(SANE_INFO_INEXACT | SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS), 0);
                    if (action == SANE_ACTION_SET_VALUE && !SANE_OPTION_IS_SETTABLE(d->cap)) {
                        EXPECT_NE(status, SANE_STATUS_GOOD) << d->title;
                    }
                    if (action != SANE_ACTION_GET_VALUE && action != SANE_ACTION_SET_VALUE) {
                        EXPECT_EQ(status, SANE_STATUS_UNSUPPORTED);
                    }
                }
                // Whatever was tried, the value read back lies inside the constraint.
                if (d->type == SANE_TYPE_GROUP) continue;
                union {
                    SANE_Word word;
                    char text[512];
                } now;
                std::memset(&now, 0, sizeof now);
                ASSERT_EQ(h.driver.control_option(n, SANE_ACTION_GET_VALUE, &now, nullptr), SANE_STATUS_GOOD) << d->title;
                if (d->type == SANE_TYPE_STRING) {
                    // A length below the option's size proves the text is terminated inside it.
                    EXPECT_LT(std::strlen(now.text), static_cast<size_t>(d->size));
                } else if (d->constraint_type == SANE_CONSTRAINT_RANGE) {
                    EXPECT_GE(now.word, d->constraint.range->min) << d->name;
                    EXPECT_LE(now.word, d->constraint.range->max) << d->name;
                } else if (d->constraint_type == SANE_CONSTRAINT_WORD_LIST) {
                    bool listed = false;
                    // word_list[0] holds the count, so the values sit at indices 1 to count.
                    for (SANE_Word i = 1; i <= d->constraint.word_list[0]; ++i) listed |= d->constraint.word_list[i] == now.word;
                    EXPECT_TRUE(listed) << d->name << " " << now.word;
                }
            }
        }
        // After every attempted set, the handle must still answer parameters, with a non-negative
        // line length.
        SANE_Parameters p;
        EXPECT_EQ(h.driver.get_parameters(&p), SANE_STATUS_GOOD);
        EXPECT_GE(p.bytes_per_line, 0);
    }
}

// A model named in the configuration: its hardware options narrow the modes and resolutions the
// device offers; another model gets the device's own.
TEST(DriverOptions, ConfiguredModelNarrowsModesAndResolutions) {
    // A configuration entry for "VM-Narrow" that limits resolutions to 150 and 300 (default 300),
    // modes to gray256 and bw_lineart, and page formats to a4 and custom.
    sanetest::ScratchDir config;
    config.write("vmfp.conf",
                 "<vmfpconfig><model vendor=\"Velmora\" modelstring=\"VM-Narrow\" type=\"net\">"
                 "<hwoption name=\"resolution\" default=\"300\">150 300</hwoption>"
                 "<hwoption name=\"colorcompose\" default=\"gray256\">gray256 bw_lineart</hwoption>"
                 "<hwoption name=\"pageformat\">a4 custom</hwoption></model></vmfpconfig>\n");
    // The variable is saved here and restored right after both handles open, since the
    // configuration is read while opening. An unset variable is unset again rather than set to
    // empty.
    const char* previous = std::getenv("SANE_CONFIG_DIR");
    const std::string saved = previous != nullptr ? previous : "";
    setenv("SANE_CONFIG_DIR", config.path().c_str(), 1);
    Handle narrowed(Caps(VSIPCapsSourceType::FLATBED_CENTER), "VM-Narrow");
    Handle other(Caps(VSIPCapsSourceType::FLATBED_CENTER), "VM-Other");
    if (previous != nullptr)
        setenv("SANE_CONFIG_DIR", saved.c_str(), 1);
    else
        unsetenv("SANE_CONFIG_DIR");
    ASSERT_EQ(narrowed.status, SANE_STATUS_GOOD);
    ASSERT_EQ(other.status, SANE_STATUS_GOOD);

    // Collects a string constraint up to its null terminator.
    const auto strings = [](Handle& h, const char* name) {
        std::vector<std::string> out;
        for (SANE_String_Const const* s = h.driver.get_option_descriptor(h.index(name))->constraint.string_list;
             *s != nullptr; ++s)
            out.push_back(*s);
        return out;
    };
    // word_list[0] is the count, so the copy takes the count values that follow it.
    const auto words = [](Handle& h, const char* name) {
        const SANE_Word* list = h.driver.get_option_descriptor(h.index(name))->constraint.word_list;
        return std::vector<int>(list + 1, list + 1 + list[0]);
    };
    EXPECT_EQ(strings(narrowed, "mode"),
              (std::vector<std::string>{"Grayscale - 256 Levels", "Black and White - Line Art"}));
    // The configured model loses 75 but still lists 600 and 1200 above its configured pair. Its
    // default comes from the configuration's 300. The other model keeps all four modes and 75 to
    // 1200.
    EXPECT_EQ(words(narrowed, "resolution"), (std::vector<int>{150, 300, 600, 1200}));
    EXPECT_EQ(narrowed.getInt("resolution"), 300);
    EXPECT_EQ(strings(other, "mode").size(), 4u);
    EXPECT_EQ(words(other, "resolution"), (std::vector<int>{75, 150, 300, 600, 1200}));
}
