// Unit conversions and the choice of the scanner's optical resolution.
#include "vf/sane/geometry.h"

#include <gtest/gtest.h>

#include <vector>

using namespace SANEBackendVMFP;
using VelmoraFramework::VSIPSDK::VSIPCapabilities;
using VelmoraFramework::VSIPSDK::VSIPCapsResolution;
using VelmoraFramework::VSIPSDK::VSIPFIX;
using VelmoraFramework::VSIPSDK::VSIPParamImageComposition;

TEST(Geometry, UnitsAndFix) {
    struct Case {
        int64_t units;
        int inch, hundredths;
        int64_t back;
    } const cases[] = {
        {142, 0, 12, 144},   // 3 mm: not enlarged
        {94, 0, 8, 96},      // 2 mm: below the minimum
        {1199, 0, 100, 1200},
        {9921, 8, 27, 9924},
        {-5, 0, 0, 0},
        // Beyond 255 inches the whole inches would wrap: held at the largest value instead.
        {kFixLimitUnits + 50000, 255, 99, kFixLimitUnits},
    };
    for (const Case& c : cases) {
        const VSIPFIX f = UnitsToFix(c.units);
        EXPECT_EQ(f.inch, c.inch) << c.units;
        EXPECT_EQ(f.hundredths, c.hundredths) << c.units;
        EXPECT_EQ(FixToUnits(f), c.back) << c.units;
    }
}

TEST(Geometry, Pixels) {
    EXPECT_EQ(pxu_to_pix(9921, 300), 2480);
    EXPECT_EQ(pxu_to_pix(47, 300), 12);
    EXPECT_EQ(pxu_to_pix(132, 75), 8);
    EXPECT_EQ(mm_to_pix(210, 300), 2480);
    EXPECT_EQ(mm_to_pix(1, 600), 24);
    EXPECT_EQ(mm_to_pix(0, 1200), 0);
    // 64 bits: an area of 255 inches at 9600 dpi does not overflow.
    EXPECT_EQ(UnitsToPixels(kFixLimitUnits, 9600), (kFixLimitUnits * 9600 + 600) / 1200);
}

TEST(Geometry, ResolutionSetFallsBackToColourThenUnion) {
    VSIPCapabilities c;
    c.flatbedGrayResolutions = VSIPCapsResolution::_150x150;
    c.adfColorResolutions = VSIPCapsResolution::_200x200;
    c.flatbedBWResolutions = 0;
    c.resolutions = VSIPCapsResolution::_600x600;
    EXPECT_EQ(ResolutionSetFor(c, false, VSIPParamImageComposition::GRAY), VSIPCapsResolution::_150x150);
    // Grey on the feeder: no grey set there, the feeder colour set is used.
    EXPECT_EQ(ResolutionSetFor(c, true, VSIPParamImageComposition::GRAY), VSIPCapsResolution::_200x200);
    // Line art on the flatbed: neither a BW nor a colour set: the union.
    EXPECT_EQ(ResolutionSetFor(c, false, VSIPParamImageComposition::LINEART), AllResolutions(c));
    EXPECT_EQ(ResolutionSetFor(c, false, 255), 0u);
}

TEST(Geometry, ChooseResolutionTable) {
    using R = VSIPCapsResolution;
    struct Case {
        uint32_t requested;
        uint32_t set;
        bool ok;
        uint32_t dx, dy;
        unsigned sx, sy;
    } const cases[] = {
        {300, R::_300x300 | R::_600x600, true, 300, 300, 1, 1},
        {75, R::_75x75, true, 75, 75, 1, 1},
        // A pair the set lacks is not asked for: the stream reduces from a pair it holds, exactly
        // (whole factors or 3:2), the coarsest such ...
        {300, R::_150x150 | R::_600x600, true, 600, 600, 1, 1},
        {150, R::_600x600, true, 600, 600, 1, 1},
        {600, R::_2400x2400, true, 2400, 2400, 1, 1},
        {600, R::_1200x1200, true, 1200, 1200, 1, 1},
        {100, R::_150x150 | R::_300x300 | R::_600x600, true, 150, 150, 1, 1},
        {200, R::_150x150 | R::_300x300 | R::_600x600, true, 300, 300, 1, 1},
        {200, R::_300x300, true, 300, 300, 1, 1},
        {300, R::_600x1200, true, 600, 1200, 1, 1},
        // ... else enlarges one by whole factors ...
        {200, R::_100x100, true, 100, 100, 2, 2},
        {150, R::_75x75 | R::_100x100, true, 75, 75, 2, 2},
        {600, R::_75x75, true, 75, 75, 8, 8},
        {4800, R::_75x75, true, 75, 75, 64, 64},
        // ... else resamples the coarsest pair above, or the finest below.
        {100, R::_75x75, true, 75, 75, 1, 1},
        {200, R::_75x75 | R::_150x150, true, 150, 150, 1, 1},
        {75, R::_200x200, true, 200, 200, 1, 1},
        {75, R::_200x200 | R::_1200x1200, true, 1200, 1200, 1, 1},
        {1200, R::_300x600 | R::_1200x2400, true, 300, 600, 4, 2},
        {100, 0, true, 100, 100, 1, 1},
        {600, R::_600x600, true, 600, 600, 1, 1},
        {600, R::_300x600, true, 300, 600, 2, 1},
        {600, R::_600x300, true, 600, 300, 1, 2},
        {600, R::_300x300 | R::_1200x1200, true, 300, 300, 2, 2},
        {600, 0, true, 300, 300, 2, 2},
        {1200, R::_600x600, true, 600, 600, 2, 2},
        {1200, R::_300x300, true, 300, 300, 4, 4},
        {1200, 0, true, 300, 300, 4, 4},
        {1200, R::_600x1200 | R::_1200x600, true, 600, 1200, 2, 1},
        {2400, R::_1200x2400 | R::_600x600, true, 1200, 2400, 2, 1},
        {2400, 0, true, 300, 300, 8, 8},
        {4800, R::_1200x1200, true, 1200, 1200, 4, 4},
        {9600, R::_2400x2400, true, 2400, 2400, 4, 4},
        {9600, R::_600x600, true, 600, 600, 16, 16},
        {9600, R::_600x2400, true, 600, 2400, 16, 4},
        // Not a resolution the option offers.
        {400, R::_300x300, false, 300, 300, 1, 1},
        {0, 0, false, 300, 300, 1, 1},
    };
    for (const Case& c : cases) {
        ResolutionChoice r;
        EXPECT_EQ(ChooseResolution(c.requested, c.set, r), c.ok) << c.requested << " " << c.set;
        EXPECT_EQ(r.deviceX, c.dx) << c.requested << " " << c.set;
        EXPECT_EQ(r.deviceY, c.dy) << c.requested << " " << c.set;
        EXPECT_EQ(r.scaleX, c.sx) << c.requested << " " << c.set;
        EXPECT_EQ(r.scaleY, c.sy) << c.requested << " " << c.set;
    }
}

// Whatever set the scanner reports, every offered resolution gets a pair of that set (the
// protocol would move any other), and whole scale factors that enlarge it to the request.
TEST(Geometry, ChooseResolutionAsksOnlyForPairsOfTheSet) {
    using R = VSIPCapsResolution;
    std::vector<uint32_t> sets = {R::_150x150 | R::_300x300 | R::_600x600, R::_100x100 | R::_300x600,
                                  R::_600x300 | R::_2400x4800, R::_75x75 | R::_9600x9600};
    for (uint32_t bit = 1; bit <= R::_9600x9600; bit <<= 1) sets.push_back(bit);
    for (uint32_t set : sets) {
        for (uint32_t requested : {75u, 100u, 150u, 200u, 300u, 600u, 1200u, 2400u, 4800u, 9600u}) {
            ResolutionChoice r;
            ASSERT_TRUE(ChooseResolution(requested, set, r));
            EXPECT_NE(0u, set & R::FromResolutions(r.deviceX, r.deviceY)) << requested << " from " << set;
            if (r.scaleX > 1 || r.scaleY > 1) {
                EXPECT_EQ(requested, r.deviceX * r.scaleX) << requested << " from " << set;
                EXPECT_EQ(requested, r.deviceY * r.scaleY) << requested << " from " << set;
            }
        }
    }
}
