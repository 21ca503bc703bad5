// The parameter calculator: the resolution pair a scanner will scan at, the orientation it is
// told and who rotates the image.
#include <gtest/gtest.h>

#include <string>

#include "support/TraceLogFile.h"
#include "vf/VSIPSDK/VSIPActualParamsCalculator.h"

using namespace VelmoraFramework::VSIPSDK;
using R = VSIPCapsResolution;

namespace {

// Only the resolution pair, colour mode and source are set. Every other field keeps the
// VSIPParameters default, and the call defaults to colour on the flatbed.
VSIPParameters Request(uint32_t x, uint32_t y, uint32_t composition = VSIPParamImageComposition::RGB,
                       uint32_t source = VSIPParamSourceType::FLATBED) {
    VSIPParameters p;
    p.resolutionX = x;
    p.resolutionY = y;
    p.imageComposition = composition;
    p.sourceType = source;
    return p;
}

// One row of the resolution table. x and y are checked only when ok is true; an empty logged
// string skips the log check.
struct ResolutionCase {
    const char* name;
    VSIPCapabilities caps;
    VSIPParameters request;
    bool ok;
    uint32_t x, y;       // when ok
    const char* logged;  // "" when nothing in particular
};

// Puts set into the flatbed colour list and common into the device-wide list. In the rows, a
// request that is missing from both fails, while a request found only in the common list is moved
// to the nearest pair in the set.
VSIPCapabilities ColourFlatbed(uint32_t set, uint32_t common = 0) {
    VSIPCapabilities c;
    c.flatbedColorResolutions = set;
    c.resolutions = common;
    return c;
}

const uint32_t kThree = R::_75x75 | R::_300x300 | R::_600x600;

class CalculatorResolutions : public ::testing::TestWithParam<ResolutionCase> {
protected:
    vftest::TraceLogFile log;
};

// A freshly built calculator holds 75x75. A failed choice must leave that pair unchanged, which
// the next two checks assert.
TEST_P(CalculatorResolutions, Choice) {
    const ResolutionCase& c = GetParam();
    VSIPActualParamsCalculator calculator;
    EXPECT_EQ(calculator.calculateActualResolutions(c.caps, c.request), c.ok);
    EXPECT_EQ(calculator.getActualResolutionX(), c.ok ? c.x : 75u) << "kept on failure";
    EXPECT_EQ(calculator.getActualResolutionY(), c.ok ? c.y : 75u);
    if (c.logged[0] != '\0') {
        EXPECT_NE(log.text().find(c.logged), std::string::npos) << c.logged << "\n" << log.text();
    }
}

// Fills the feeder's grey and colour sets and the flatbed black-and-white set, so each row shows
// which of the three a grey request falls back to.
VSIPCapabilities GrayFeeder(uint32_t gray, uint32_t color, uint32_t other) {
    VSIPCapabilities c;
    c.adfGrayResolutions = gray;
    c.adfColorResolutions = color;
    c.flatbedBWResolutions = other;
    return c;
}

// The flatbed colour set holds only 75x75 and the feeder colour set only 600x600. The pair chosen
// for an AUTO request of 300x300 therefore shows which source documentLoaded selected.
VSIPCapabilities Loaded(bool loaded) {
    VSIPCapabilities c;
    c.flatbedColorResolutions = R::_75x75;
    c.adfColorResolutions = R::_600x600;
    c.resolutions = R::_75x75 | R::_600x600 | R::_300x300;
    c.documentLoaded = loaded;
    return c;
}

// Traces: NextHigher asks for 200, which the common list holds and the set lacks, so it gets the
// next pair above, 300. NextLowerWhenNothingAbove asks for 1200 with nothing above it in the set
// and falls to 600. NoSuchPair fails because 300x100 is no defined pair.
// ListEmptyEverywhereButCommon has an empty set and uses the common list.
// GreyFeederFallsBackToColour has an empty grey set and lands on the colour set's 600.
INSTANTIATE_TEST_SUITE_P(
    Table, CalculatorResolutions,
    ::testing::Values(
        ResolutionCase{"Offered", ColourFlatbed(kThree), Request(300, 300), true, 300, 300, ""},
        ResolutionCase{"NextHigher", ColourFlatbed(kThree, R::_200x200), Request(200, 200), true, 300, 300,
                       "Nearest supported resolution is _300x300"},
        ResolutionCase{"NextLowerWhenNothingAbove", ColourFlatbed(kThree, R::_1200x1200), Request(1200, 1200), true,
                       600, 600, "Nearest supported resolution is _600x600"},
        ResolutionCase{"NowhereOnTheDevice", ColourFlatbed(kThree), Request(200, 200), false, 0, 0,
                       "Not supported resolutions: [_200x_200] -> [ 75x75, 300x300, 600x600 ]"},
        ResolutionCase{"NoSuchPair", ColourFlatbed(kThree), Request(300, 100), false, 0, 0, "Undefined resolution"},
        ResolutionCase{"AsymmetricPair", ColourFlatbed(R::_600x1200), Request(600, 1200), true, 600, 1200, ""},
        ResolutionCase{"ListEmptyEverywhereButCommon", ColourFlatbed(0, R::_150x150), Request(150, 150), true, 150,
                       150, ""},
        ResolutionCase{"GreyFeederUsesItsOwnSet", GrayFeeder(R::_300x300, R::_600x600, R::_150x150),
                       Request(300, 300, VSIPParamImageComposition::GRAY, VSIPParamSourceType::ADF), true, 300, 300,
                       ""},
        ResolutionCase{"GreyFeederFallsBackToColour", GrayFeeder(0, R::_600x600, R::_300x300),
                       Request(300, 300, VSIPParamImageComposition::GRAY, VSIPParamSourceType::ADF), true, 600, 600,
                       "Cannot find resolution [_300x300] in [ADF] resolution list [600x600]"},
        ResolutionCase{"GreyFeederWithoutSetsUsesEverySet", GrayFeeder(0, 0, R::_300x300),
                       Request(300, 300, VSIPParamImageComposition::GRAY, VSIPParamSourceType::DUPLEX_LONG_EDGE), true,
                       300, 300, ""},
        ResolutionCase{"AutoWithDocumentUsesFeederSets", Loaded(true),
                       Request(300, 300, VSIPParamImageComposition::RGB, VSIPParamSourceType::AUTO), true, 600, 600,
                       "in [ADF] resolution list"},
        ResolutionCase{"AutoWithoutDocumentUsesFlatbedSets", Loaded(false),
                       Request(300, 300, VSIPParamImageComposition::RGB, VSIPParamSourceType::AUTO), true, 75, 75,
                       "in [FLATBED] resolution list"}),
    [](const ::testing::TestParamInfo<ResolutionCase>& i) { return std::string(i.param.name); });

// Half-tone reads the black-and-white lists. The feeder's black-and-white list is 0, so it falls
// back to the feeder colour set (300). Grey on the flatbed has no grey set and uses the colour set
// (200), while the feeder's grey set gives 600. An unknown mode, 7, takes the OR of every set:
// 100|200|300|600.
TEST(Calculator, ResolutionSetsByColourMode) {
    VSIPCapabilities c;
    c.flatbedBWResolutions = R::_100x100;
    c.flatbedColorResolutions = R::_200x200;
    c.adfBWResolutions = 0;
    c.adfColorResolutions = R::_300x300;
    c.adfGrayResolutions = R::_600x600;
    VSIPParameters p = Request(75, 75, VSIPParamImageComposition::HALF_TONE);
    EXPECT_EQ(VSIPActualParamsCalculator::getFBResolutions(c, p), uint32_t(R::_100x100));
    EXPECT_EQ(VSIPActualParamsCalculator::getADFResolutions(c, p), uint32_t(R::_300x300));
    p.imageComposition = VSIPParamImageComposition::GRAY;
    EXPECT_EQ(VSIPActualParamsCalculator::getFBResolutions(c, p), uint32_t(R::_200x200));
    EXPECT_EQ(VSIPActualParamsCalculator::getADFResolutions(c, p), uint32_t(R::_600x600));
    p.imageComposition = 7;  // no such mode: every set
    EXPECT_EQ(VSIPActualParamsCalculator::getFBResolutions(c, p),
              uint32_t(R::_100x100 | R::_200x200 | R::_300x300 | R::_600x600));
}

// One row of the orientation table. requested is the orientation asked for, and threshold is the
// colour mixed-rotation threshold.
struct RotationCase {
    const char* name;
    uint32_t rotation;
    uint32_t currentOrientation;
    uint32_t requested;  // orientation
    uint32_t composition;
    uint32_t threshold;  // colour threshold
    uint32_t resolution;
    bool ok;
    uint32_t orientation;
    bool rotateOnHost;
};

class CalculatorRotation : public ::testing::TestWithParam<RotationCase> {};

TEST_P(CalculatorRotation, OrientationAndRotation) {
    const RotationCase& c = GetParam();
    VSIPCapabilities caps;
    caps.rotation = c.rotation;
    caps.currentOrientation = c.currentOrientation;
    caps.colorMixedRotationThreshold = c.threshold;
    // Colour and grey both hold 300 and 600, so every row's resolution is found whatever its mode.
    caps.flatbedColorResolutions = caps.flatbedGrayResolutions = R::_300x300 | R::_600x600;
    VSIPParameters p = Request(c.resolution, c.resolution, c.composition);
    p.orientation = c.requested;
    VSIPActualParamsCalculator calculator;
    EXPECT_EQ(calculator.init(caps, p), c.ok);
    EXPECT_EQ(calculator.getDocOrientation(), c.orientation);
    EXPECT_EQ(calculator.isRotateOnHost(), c.rotateOnHost);
}

const uint32_t U = VSIPDocOrientation::UPRIGHT, S = VSIPDocOrientation::SIDEWAYS, D = VSIPDocOrientation::DEVICE_DEFINED;
const uint32_t RGB = VSIPParamImageComposition::RGB, GRAY = VSIPParamImageComposition::GRAY;

// Rotation 0 yields SIDEWAYS whatever is asked. With rotation 1, DEVICE_DEFINED takes the device's
// current orientation. With rotation 2, asking for UPRIGHT from a SIDEWAYS device turns on host
// rotation. With rotation 3, the host rotates only above the threshold: 600 does, 300 does not. A
// grey request falls back to the colour threshold, and a threshold of 0 never rotates on the host.
// Rotation 4 fails init.
INSTANTIATE_TEST_SUITE_P(
    Table, CalculatorRotation,
    ::testing::Values(RotationCase{"NoRotationIgnoresTheRequest", 0, U, U, RGB, 0, 300, true, S, false},
                      RotationCase{"DeviceDefinedTakesTheDevicesOrientation", 1, U, D, RGB, 0, 300, true, U, false},
                      RotationCase{"SidewaysRequested", 2, U, S, RGB, 0, 300, true, S, false},
                      RotationCase{"HostRotates", 2, S, U, RGB, 0, 300, true, U, true},
                      RotationCase{"MixedUpToTheThresholdOnTheDevice", 3, S, U, RGB, R::_300x300, 300, true, U, false},
                      RotationCase{"MixedAboveTheThresholdOnTheHost", 3, S, U, RGB, R::_300x300, 600, true, U, true},
                      RotationCase{"MixedGreyFallsBackToColourThreshold", 3, S, U, GRAY, R::_300x300, 600, true, U,
                                   true},
                      RotationCase{"MixedWithoutThresholdNeverOnTheHost", 3, S, U, RGB, 0, 600, true, U, false},
                      RotationCase{"UnknownRotationFails", 4, S, U, RGB, 0, 300, false, U, false}),
    [](const ::testing::TestParamInfo<RotationCase>& i) { return std::string(i.param.name); });

// Grey takes its own threshold (150). Line art falls back to the colour threshold (300) until its
// own black-and-white threshold (600) is set. An unknown mode, 9, gives 0.
TEST(Calculator, MixedThresholdByColourMode) {
    VSIPCapabilities c;
    c.colorMixedRotationThreshold = R::_300x300;
    c.grayMixedRotationThreshold = R::_150x150;
    VSIPParameters p;
    p.imageComposition = GRAY;
    EXPECT_EQ(VSIPActualParamsCalculator::getMixedThreshold(c, p), uint32_t(R::_150x150));
    p.imageComposition = VSIPParamImageComposition::LINEART;
    EXPECT_EQ(VSIPActualParamsCalculator::getMixedThreshold(c, p), uint32_t(R::_300x300));
    c.bwMixedRotationThreshold = R::_600x600;
    EXPECT_EQ(VSIPActualParamsCalculator::getMixedThreshold(c, p), uint32_t(R::_600x600));
    p.imageComposition = 9;
    EXPECT_EQ(VSIPActualParamsCalculator::getMixedThreshold(c, p), 0u);
}

}  // namespace
