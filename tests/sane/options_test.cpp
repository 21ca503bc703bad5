// The option classes: descriptors, values, lists and the SANE rules of control.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vf/sane/option/Option.h"
#include "vf/sane/option/OptionDocSource.h"
#include "vf/sane/option/OptionImageComposition.h"
#include "vf/sane/option/OptionPageFormat.h"

using namespace SANEBackendVMFP;
using VelmoraFramework::VSIPSDK::VSIPCapabilities;
using VelmoraFramework::VSIPSDK::VSIPFIX;

namespace {

// Walks the option's string-list constraint up to its null entry; a null list pointer gives an
// empty vector, which the empty-table test relies on.
std::vector<std::string> StringList(const Option& o) {
    std::vector<std::string> out;
    for (const SANE_String_Const* p = o.get_descriptor()->constraint.string_list; p && *p; ++p) out.push_back(*p);
    return out;
}

// A SANE word list holds its length in the first word, so the values are w[1] to w[w[0]]; for
// example {3, 75, 150, 300} gives {75, 150, 300}.
std::vector<int> WordList(const Option& o) {
    const SANE_Word* w = o.get_descriptor()->constraint.word_list;
    return std::vector<int>(w + 1, w + 1 + w[0]);
}

std::string GetText(Option& o) {
    // The buffer is filled with 'x' first, so leftover zeros cannot make a short or unterminated
    // value look right.
    char buffer[256];
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(o.control(SANE_ACTION_GET_VALUE, buffer, nullptr), SANE_STATUS_GOOD);
    return buffer;
}

SANE_Status SetText(Option& o, const char* text, SANE_Int* info) {
    // The zeroed 256-byte buffer holds at most 255 copied characters, so the text handed to the
    // option is terminated whatever its length.
    char buffer[256] = {};
    strncpy(buffer, text, sizeof buffer - 1);
    return o.control(SANE_ACTION_SET_VALUE, buffer, info);
}

int GetInt(Option& o) {
    // Seeded with -7 so that a GET that writes nothing fails the comparison.
    SANE_Int v = -7;
    EXPECT_EQ(o.control(SANE_ACTION_GET_VALUE, &v, nullptr), SANE_STATUS_GOOD);
    return v;
}

// 8.50 x 11.70 inch flatbed, 8.50 x 14.00 inch feeder.
VSIPCapabilities Caps(uint16_t sources, bool loaded = false) {
    VSIPCapabilities c;
    c.sourceTypes = sources;
    c.documentLoaded = loaded;
    // The tests below read these sizes back at 1200 units per inch: 8.50 gives 10200, 11.70 gives
    // 14040 and 14.00 gives 16800.
    c.maxWidthFlatbed = VSIPFIX(8, 50);
    c.maxLengthFlatbed = VSIPFIX(11, 70);
    c.maxWidthADF = VSIPFIX(8, 50);
    c.maxLengthADF = VSIPFIX(14, 0);
    return c;
}

std::vector<TPageFormat> Formats(bool withCustom = true) {
    // Each entry holds the size in millimetres, then the same size in units (210 mm is 9921), then
    // the key that the locale argument matches, then the listed name. The optional custom entry
    // has no size and comes last.
    std::vector<TPageFormat> f(3);
    f[0] = {210, 297, 9921, 14031, "a4", "A4"};
    f[1] = {216, 279, 10200, 13200, "letter", "Letter"};
    f[2] = {216, 356, 10200, 16800, "legal", "Legal"};
    if (withCustom) f.push_back({0, 0, 0, 0, "custom", "Custom"});
    return f;
}

}  // namespace

TEST(OptionUnits, Conversions) {
    // At 1200 units per inch, 210 mm is 9921.26 units and 216 mm is 10205.67, giving 9921 and
    // 10205. pxu_to_mm rounds to the nearest millimetre: 23 units is 0.49 mm and gives 0, while 24
    // is 0.51 mm and gives 1.
    EXPECT_EQ(mm_to_pxu(210), 9921);
    EXPECT_EQ(mm_to_pxu(297), 14031);
    EXPECT_EQ(mm_to_pxu(216), 10205);
    EXPECT_EQ(mm_to_pxu(1), 47);
    EXPECT_EQ(mm_to_pxu(-1), -46);
    EXPECT_EQ(pxu_to_mm(9921), 210);
    EXPECT_EQ(pxu_to_mm(10200), 216);
    EXPECT_EQ(pxu_to_mm(23), 0);
    EXPECT_EQ(pxu_to_mm(24), 1);
    // The empty case: an array whose only slot is its null end.
    char** empty = new char*[1];
    empty[0] = nullptr;
    delete_string_array(empty);  // only the array; ASan checks the rest
}

TEST(OptionBase, ControlRules) {
    OptionCount count;
    count.setCount(11);
    EXPECT_EQ(GetInt(count), 11);
    SANE_Int v = 3;
    EXPECT_EQ(count.control(SANE_ACTION_SET_VALUE, &v, nullptr), SANE_STATUS_INVAL);  // read-only
    // A null value buffer is refused with INVAL.
    EXPECT_EQ(count.control(SANE_ACTION_GET_VALUE, nullptr, nullptr), SANE_STATUS_INVAL);
    EXPECT_EQ(count.control(SANE_ACTION_SET_AUTO, nullptr, nullptr), SANE_STATUS_UNSUPPORTED);
    // 3 lies past the SANE actions GET_VALUE, SET_VALUE and SET_AUTO (0, 1, 2), so it gets the
    // same answer as SET_AUTO.
    EXPECT_EQ(count.control(static_cast<SANE_Action>(3), &v, nullptr), SANE_STATUS_UNSUPPORTED);

    OptionGroup group("Scan Area");
    EXPECT_EQ(group.get_descriptor()->type, SANE_TYPE_GROUP);
    // A group carries no value, so even a GET is refused.
    EXPECT_EQ(group.control(SANE_ACTION_GET_VALUE, &v, nullptr), SANE_STATUS_INVAL);

    OptionPreview preview;
    SANE_Int info = 0;
    v = 5;
    EXPECT_EQ(preview.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(GetInt(preview), 1);
    // 5 is taken as true (inexact), and the preview changes the parameters.
    EXPECT_EQ(info, SANE_INFO_INEXACT | SANE_INFO_RELOAD_PARAMS);
    // Setting the value the option already holds leaves info at 0.
    info = 0;
    v = SANE_TRUE;
    EXPECT_EQ(preview.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, 0);
    // Disabling drops SANE_CAP_SOFT_SELECT and resets the value to 0.
    preview.disable();
    EXPECT_EQ(GetInt(preview), 0);
    EXPECT_EQ(preview.get_descriptor()->cap, SANE_CAP_SOFT_DETECT);
    // A preview that cannot be chosen is refused, not changed.
    v = 1;
    EXPECT_EQ(preview.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_INVAL);
    EXPECT_EQ(GetInt(preview), 0);
    // Enabling restores the capability but not the earlier value.
    preview.enable();
    EXPECT_EQ(preview.get_descriptor()->cap, SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT);
    EXPECT_EQ(GetInt(preview), 0);

    OptionInformationString status;
    EXPECT_EQ(GetText(status), "HELLO HELLO HELLO HELLO");
    // Only 255 of the 400 characters are kept.
    status.set_string(std::string(400, 'z').c_str());
    EXPECT_EQ(GetText(status).size(), 255u);
}

TEST(OptionMode, Lists) {
    struct Case {
        uint32_t device, configured;
        std::vector<std::string> list;
        uint32_t bv;
    } const cases[] = {
        {0x0F, 0, {"Color - 16 Million Colors", "Grayscale - 256 Levels", "Black and White - Halftone", "Black and White - Line Art"}, 3},
        {0x0F, 0x04, {"Grayscale - 256 Levels"}, 2},
        {0, 0, {"UNKNOWN_IMAGE_COMPOSITION"}, 255},
        {0x01, 0, {"Black and White - Line Art"}, 0},
    };
    for (const Case& c : cases) {
        OptionImageComposition mode(c.device, c.configured);
        EXPECT_EQ(StringList(mode), c.list);
        EXPECT_EQ(GetText(mode), c.list[0]);
        EXPECT_EQ(mode.bv(), c.bv);
    }
    OptionImageComposition mode(0x0F, 0);
    SANE_Int info = 0;
    // Choosing the current mode reports nothing; a different mode asks for new parameters. Names
    // match case-sensitively.
    EXPECT_EQ(SetText(mode, "Color - 16 Million Colors", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(SetText(mode, "Grayscale - 256 Levels", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, SANE_INFO_RELOAD_PARAMS);
    EXPECT_EQ(mode.bv(), 2u);
    EXPECT_EQ(SetText(mode, "grayscale - 256 levels", &info), SANE_STATUS_INVAL);
    // A text as long as the option's size, without its end inside, is refused.
    char unbounded[64];
    memset(unbounded, 'a', sizeof unbounded);
    EXPECT_EQ(mode.control(SANE_ACTION_SET_VALUE, unbounded, &info), SANE_STATUS_INVAL);
}

TEST(OptionResolutionList, Lists) {
    struct Case {
        uint32_t device, configured;
        std::vector<int> list;
        int value;
    } const cases[] = {
        {0x1F, 0, {75, 100, 150, 200, 300, 600, 1200}, 300},
        {0x0B, 0, {75, 100, 200, 600, 1200}, 200},
        // Neither 300 nor 200: the default is still a listed value.
        {0x20, 0, {600, 1200}, 600},
        {0x500, 0, {600, 1200}, 600},
        {0x3FFFF, 0x14, {150, 300, 600, 1200}, 300},
        {0, 0, {600, 1200}, 600},
    };
    for (const Case& c : cases) {
        OptionResolution r(c.device, c.configured);
        EXPECT_EQ(WordList(r), c.list);
        EXPECT_EQ(GetInt(r), c.value);
    }
    // An unlisted 400 is refused and keeps the earlier 150.
    OptionResolution r(0x1F, 0);
    SANE_Int info = 0, v = 300;
    EXPECT_EQ(r.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, 0);
    v = 150;
    EXPECT_EQ(r.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, SANE_INFO_RELOAD_PARAMS);
    v = 400;
    EXPECT_EQ(r.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_INVAL);
    EXPECT_EQ(r.bv(), 150);
}

TEST(OptionSource, ListsAndMaxima) {
    struct Case {
        uint16_t sources;
        bool loaded;
        std::vector<std::string> list;
        std::string value;
        bool adf;
    } const cases[] = {
        {0x0A, false, {"Flatbed", "ADF Simplex"}, "Flatbed", false},
        {0x0A, true, {"Flatbed", "ADF Simplex"}, "ADF Simplex", true},
        {0x19, false, {"Flatbed", "ADF Simplex", "ADF Duplex - Short-Edge Binding", "ADF Duplex - Long-Edge Binding"}, "Flatbed", false},
        {0x08, false, {"ADF Simplex"}, "ADF Simplex", false},
        {0x20, false, {"UNKNOWN_DOCUMENT_SOURCE"}, "UNKNOWN_DOCUMENT_SOURCE", false},
        {0x00, false, {"UNKNOWN_DOCUMENT_SOURCE"}, "UNKNOWN_DOCUMENT_SOURCE", false},
    };
    for (const Case& c : cases) {
        OptionPreview preview;
        OptionDocSource source(Caps(c.sources, c.loaded), &preview);
        EXPECT_EQ(StringList(source), c.list) << c.sources;
        EXPECT_EQ(GetText(source), c.value) << c.sources;
        if (c.adf) {
            EXPECT_EQ(preview.get_descriptor()->cap, SANE_CAP_SOFT_DETECT);
        }
    }
    // On the flatbed the limits are 10200 units wide (216 mm) and 14040 long. The long-edge duplex
    // choice reloads options and parameters and switches to the feeder's 16800-unit length.
    OptionPreview preview;
    OptionDocSource source(Caps(0x19), &preview);
    EXPECT_EQ(source.maxWidth_pxu(), 10200);
    EXPECT_EQ(source.maxWidth_mm(), 216);
    EXPECT_EQ(source.maxLength_pxu(), 14040);
    SANE_Int info = 0;
    EXPECT_EQ(SetText(source, "ADF Duplex - Long-Edge Binding", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, SANE_INFO_RELOAD_OPTIONS | SANE_INFO_RELOAD_PARAMS);
    EXPECT_EQ(source.sourceType, 2u);
    EXPECT_TRUE(source.is_adf());
    EXPECT_TRUE(source.is_longEgde());
    EXPECT_EQ(source.maxLength_pxu(), 16800);
    EXPECT_EQ(SetText(source, "ADF Duplex - Short-Edge Binding", &info), SANE_STATUS_GOOD);
    EXPECT_FALSE(source.is_longEgde());
    // Choosing the binding that is already set reports nothing.
    info = 0;
    EXPECT_EQ(SetText(source, "ADF Duplex - Short-Edge Binding", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(info, 0);

    VSIPCapabilities rotated = Caps(0x0A);
    rotated.rotation = 1;
    rotated.currentOrientation = 1;
    // With rotation and orientation set, width and length swap: the width becomes the flatbed's
    // 14040-unit length. A null preview is accepted here.
    OptionDocSource upright(rotated, nullptr);
    EXPECT_EQ(upright.maxWidth_pxu(), 14040);
}

// The scan area: a flatbed 10200 x 14040 and a feeder 10200 x 16800 units.
struct AreaFixture : ::testing::Test {
    OptionPreview preview;
    OptionSide left, right, top, bottom;
    // Declared after preview, so preview is built before the source constructor can change its
    // capability.
    OptionDocSource source{Caps(0x0A), &preview};
    std::unique_ptr<OptionPageFormat> format;

    // The format keeps pointers to the four sides and the source, and each of these is handed the
    // format back. format is declared last, so it is destroyed before the objects it points to.
    void Make(bool withCustom = true, const char* locale = "a4") {
        format.reset(new OptionPageFormat(&left, &right, &top, &bottom, &source, Formats(withCustom), locale));
        source.setPageFormat(format.get());
        for (OptionSide* s : {&left, &right, &top, &bottom}) s->setPageFormat(format.get());
    }
    // Millimetres, in the order left, top, right, bottom.
    std::vector<int> Edges() { return {left.bv(), top.bv(), right.bv(), bottom.bv()}; }
};

TEST_F(AreaFixture, FormatsFollowTheSource) {
    Make();
    // Legal (16800 units) is longer than the flatbed's 14040, so it is left out. A4 sits at the
    // left edge of the 216 mm glass.
    EXPECT_EQ(StringList(*format), (std::vector<std::string>{"A4", "Letter", "Custom"}));
    EXPECT_EQ(GetText(*format), "A4");
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 210, 297}));
    EXPECT_EQ(right.get_descriptor()->constraint.range->max, 216);
    EXPECT_STREQ(right.get_descriptor()->name, "br-x");

    SANE_Int info = 0;
    ASSERT_EQ(SetText(source, "ADF Simplex", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(StringList(*format), (std::vector<std::string>{"A4", "Letter", "Legal", "Custom"}));
    // The feeder is also 216 mm wide: (216 - 210) / 2 = 3, so A4 spans 3 to 213.
    EXPECT_EQ(Edges(), (std::vector<int>{3, 0, 213, 297}));  // centred on the feeder
    info = 0;
    ASSERT_EQ(SetText(*format, "Legal", &info), SANE_STATUS_GOOD);
    // 6 is SANE_INFO_RELOAD_OPTIONS (2) plus SANE_INFO_RELOAD_PARAMS (4).
    EXPECT_EQ(info, 6);
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 216, 356}));
    ASSERT_EQ(SetText(source, "Flatbed", &info), SANE_STATUS_GOOD);
    // Legal no longer fits the flatbed, and the format returns to A4 at the left edge.
    EXPECT_EQ(GetText(*format), "A4");
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 210, 297}));
}

TEST_F(AreaFixture, EditingAnEdgeSelectsCustom) {
    Make();
    SANE_Int info = 0, v = 200;
    ASSERT_EQ(right.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    // The edit switches the format to Custom, so options are reloaded as well (6).
    EXPECT_EQ(info, 6);
    EXPECT_EQ(GetText(*format), "Custom");
    info = 0;
    ASSERT_EQ(right.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    // The format is already Custom, so only parameters are reloaded (4), even though the value is
    // the same.
    EXPECT_EQ(info, 4);
    // Beyond the range: brought into it and reported inexact.
    v = 900;
    info = 0;
    ASSERT_EQ(right.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(right.bv(), 216);
    EXPECT_TRUE(info & SANE_INFO_INEXACT);
    // The whole flatbed as custom area becomes the whole feeder area; a hand-made one stays.
    ASSERT_EQ(SetText(source, "ADF Simplex", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(GetText(*format), "Custom");
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 216, 356}));
    v = 150;
    ASSERT_EQ(right.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    ASSERT_EQ(SetText(source, "Flatbed", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(GetText(*format), "Custom");
    // The switch leaves the hand-made edges as they are.
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 150, 356}));
}

TEST_F(AreaFixture, WithoutCustomTheFormatStays) {
    Make(false, "letter");
    EXPECT_EQ(GetText(*format), "Letter");
    SANE_Int info = 0, v = 100;
    ASSERT_EQ(right.control(SANE_ACTION_SET_VALUE, &v, &info), SANE_STATUS_GOOD);
    EXPECT_EQ(GetText(*format), "Letter");
    // Without a custom entry the format keeps Letter, and only parameters are reloaded.
    EXPECT_EQ(info, 4);
}

TEST_F(AreaFixture, EmptyTableGivesAnEmptyText) {
    format.reset(new OptionPageFormat(&left, &right, &top, &bottom, &source, {}, "a4"));
    // With no formats the list is empty, the value is the empty text, and every name is refused.
    EXPECT_TRUE(StringList(*format).empty());
    EXPECT_EQ(GetText(*format), "");
    SANE_Int info = 0;
    EXPECT_EQ(SetText(*format, "A4", &info), SANE_STATUS_INVAL);
}

TEST_F(AreaFixture, LongNamesFitTheOptionSize) {
    // A name longer than the option's 64 bytes is listed as the front end reads it back, so that it
    // can be chosen; the cut falls between characters.
    std::vector<TPageFormat> formats = Formats(true);
    // 62 L's, a two-byte sequence and "tter" make 68 bytes. A 64-byte option holds 63 bytes and
    // its end, and that cut would split the two-byte sequence, so the listed name stops after the
    // 62 L's. Legal does not fit the flatbed, so three names are listed.
    formats[1].name = (std::string(62, 'L') + "\xc3\xa9tter").c_str();
    format.reset(new OptionPageFormat(&left, &right, &top, &bottom, &source, formats, "a4"));
    source.setPageFormat(format.get());
    const std::vector<std::string> list = StringList(*format);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1], std::string(62, 'L'));
    SANE_Int info = 0;
    ASSERT_EQ(SetText(*format, list[1].c_str(), &info), SANE_STATUS_GOOD);
    EXPECT_EQ(GetText(*format), list[1]);
    // The choice survives a change of source.
    ASSERT_EQ(SetText(source, "ADF Simplex", &info), SANE_STATUS_GOOD);
    EXPECT_EQ(GetText(*format), list[1]);
}

TEST_F(AreaFixture, AFormatFitsASourceRoundedToHundredths) {
    // A scanner made for A4 reports 14031 units; as 11.69 inches it becomes 14028, and A4 still
    // fits. A format longer by a whole hundredth does not.
    VSIPCapabilities caps = Caps(0x02);
    // 11.69 inches is 14028 units, 3 short of A4's 14031, while the added 298 mm entry needs
    // 14040.
    caps.maxLengthFlatbed = VSIPFIX(11, 69);
    OptionDocSource a4Flatbed(caps, &preview);
    std::vector<TPageFormat> formats = Formats(true);
    formats.insert(formats.begin() + 1, TPageFormat{210, 298, 9921, 14040, "long", "Long"});
    format.reset(new OptionPageFormat(&left, &right, &top, &bottom, &a4Flatbed, formats, "a4"));
    EXPECT_EQ(StringList(*format), (std::vector<std::string>{"A4", "Letter", "Custom"}));
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 210, 297}));
    // 14028 units is 296.9 mm, rounded to 297.
    EXPECT_EQ(bottom.get_descriptor()->constraint.range->max, 297);
}

TEST_F(AreaFixture, OnlyCustomStartsAsTheWholeSource) {
    // A glass smaller than every format: the custom entry alone, covering the whole flatbed.
    std::vector<TPageFormat> formats = {{0, 0, 0, 0, "custom", "Custom"}};
    format.reset(new OptionPageFormat(&left, &right, &top, &bottom, &source, formats, "a4"));
    source.setPageFormat(format.get());
    EXPECT_EQ(GetText(*format), "Custom");
    // 216 and 297 are the flatbed's 10200 by 14040 units, converted through pxu_to_mm.
    EXPECT_EQ(Edges(), (std::vector<int>{0, 0, 216, 297}));
}
