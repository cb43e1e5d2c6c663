// The soil surface of one cell and water time step: the snow share, the pond
// serving the plants, macropores and what the matrix did not take in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "soil/infiltration.h"
#include "tables/soil_type.h"

using namespace infiltration;

namespace {

constexpr double kMm = 3.6e6;  // one hour: mm per (m/s)

TEST(SurfaceInput, SnowShare) {
    struct Case {
        const char* name;
        double snow;  // < 0: no snow grid
        double input;
        double direct;
    };
    const Case cases[] = {
        {"no snow grid", -1, 4, 0},
        {"exactly 10 mm of snow", 10.0, 4, 0},
        {"above 10 mm", 10.1, 4, 1.2},
        {"no input", 50, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        double silting = 0;
        const SurfaceWater w = SplitSurfaceInput(k.input, k.snow, 0.3, silting, false, nullptr, {});
        EXPECT_DOUBLE_EQ(w.snowDirect, k.direct);
        EXPECT_DOUBLE_EQ(w.input, k.input - k.direct);
    }
}

TEST(SurfaceInput, PondAndSurfaceStorageServeTheVegetatedLayersInOrder) {
    // Layers 1 and 3 vegetated, 2 not.
    auto demands = [] {
        return std::vector<LandUseDemand>{{true, 1.5, 0}, {false, 9, 0}, {true, 2, 0}};
    };
    struct Case {
        const char* name;
        bool pond;
        bool storageKind;
        double pondBefore, silting;
        double served1, served3, input, siltingAfter, pondAfter;
    };
    // Input 4 mm on 10.1 mm of snow with a fraction of 0.5: 2 mm go to the share.
    const Case cases[] = {
        {"pond takes the share and the silting-up water", true, false, 1, 0.5, 1.5, 2, 2, 0, 2},
        {"pond larger than the demands", true, true, 6, 0, 1.5, 2, 2 + 6 + 2 - 3.5, 0, 6.5},
        {"surface storage without pond", false, true, 0, 3, 1.5, 1.5, 2, 0, 0},
        {"direct-runoff kind waits for the runoff", false, false, 0, 3, 0, 0, 2, 3, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<LandUseDemand> d = demands();
        double silting = k.silting;
        double pond = k.pondBefore;
        const SurfaceWater w = SplitSurfaceInput(4, 10.1, 0.5, silting, k.storageKind, k.pond ? &pond : nullptr, d);
        EXPECT_DOUBLE_EQ(d[0].served, k.served1);
        EXPECT_DOUBLE_EQ(d[1].served, 0);
        EXPECT_DOUBLE_EQ(d[2].served, k.served3);
        EXPECT_DOUBLE_EQ(d[0].remaining + d[0].served, 1.5);
        EXPECT_DOUBLE_EQ(w.input, k.input);
        EXPECT_DOUBLE_EQ(w.snowDirect, k.pond ? 0 : 2);
        EXPECT_DOUBLE_EQ(silting, k.siltingAfter);
        if (k.pond) {
            EXPECT_DOUBLE_EQ(pond, k.pondAfter);
        }
    }
}

// Four layers of 0.1 m, saturation 0.4; macropores down to 0.3 m (three
// layers: centres 0.05, 0.15, 0.25); input rates in mm/h.
class Macropores : public testing::Test {
protected:
    Macropores() {
        soil.layerCount = 4;
        soil.thickness.assign(5, 0.1);
        soil.theta_sat.assign(5, 0.4);
        soil.PMacroThresh = 2 / kMm;
        soil.MacroCapacity = 10 / kMm;
        soil.CapacityRedu = 0.5;
        soil.MacroDepth = 0.3;
        theta.assign(5, 0.3);  // 10 mm free per layer
    }
    double Run(double inputMmPerHour) {
        input = inputMmPerHour / kMm;
        return InfiltrateMacropores(kMm, input, soil, 4, capacity, theta, layer);
    }
    SoilTypeRecord soil;
    std::vector<double> theta, capacity = std::vector<double>(5), layer = std::vector<double>(5);
    double input = 0;
};

TEST_F(Macropores, InputAtTheThresholdGivesNothing) {
    EXPECT_EQ(Run(2), 0.0);
    EXPECT_DOUBLE_EQ(input * kMm, 2);
    EXPECT_EQ(theta, std::vector<double>(5, 0.3));
}

TEST_F(Macropores, Cases) {
    const double cap3 = 10 * std::pow(0.5, 0.25);  // mm/h at the deepest macropore layer
    const double cap2 = 10 * std::pow(0.5, 0.15);
    struct Case {
        const char* name;
        double input;       // mm/h
        double free3;       // mm of free pores in layer 3
        double m3, m2;      // mm taken by layers 3 and 2
    };
    const Case cases[] = {
        {"whole offer below the capacity", 5, 10, 3, 0},
        {"capacity taken, the rest goes up", 40, 10, cap3, 10 - cap3},
        {"layer filled, the rest goes up", 40, 2, 2, std::min(8.0, cap2)},
        {"saturated layer passes all up", 5, 0, 0, 3},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        theta.assign(5, 0.3);
        std::fill(layer.begin(), layer.end(), 0.0);
        theta[3] = 0.4 - k.free3 / 100;
        const double M = Run(k.input);
        EXPECT_NEAR(layer[3] * kMm, k.m3, 1e-12);
        EXPECT_NEAR(layer[2] * kMm, k.m2, 1e-12);
        EXPECT_NEAR(M, k.m3 + k.m2, 1e-12);
        EXPECT_NEAR(theta[3], 0.4 - k.free3 / 100 + k.m3 / 100, 1e-15);
        EXPECT_NEAR(input * kMm, k.input - M, 1e-12);
        EXPECT_EQ(theta[4], 0.3);  // below MacroDepth
    }
    EXPECT_NEAR(capacity[1] * kMm, 10 * std::pow(0.5, 0.05), 1e-12);
}

TEST(SurfaceBalance, ExcessRunoffAndPond) {
    struct Case {
        const char* name;
        double input, snow, q0, fill, macropore, silting;  // mm of the step
        bool pond;
        double maxPond, pondBefore;
        double excess, infiltration, runoff, pondAfter;
    };
    const Case cases[] = {
        {"no pond, saturated top: all input runs off", 4, 1, 0, 0, 0, 0, false, 0, 0, 5, 0, 5, 0},
        {"no pond, part infiltrates", 4, 1, -3, 0, 0, 0, false, 0, 0, 2, 3, 2, 0},
        {"no pond, water from below and silting-up", 4, 0, -4, 0.5, 0, 2, false, 0, 0, 0, 4, 2.5, 0},
        // 1.5 mm pushed up out of the top layer run off with the input.
        {"no pond, water pushed up through the surface", 4, 1, 1.5, 0, 0, 0, false, 0, 0, 5, 0, 6.5, 0},
        {"pond, water pushed up through the surface", 2, 0, 1.5, 0, 0, 0, true, 5, 2, 0, 0, 0, 3.5},
        // 8 mm at the surface, 3 mm taken in, at most 5 mm: 5 mm kept, nothing runs off.
        {"pond keeps what is left", 8, 0, -3, 0, 0, 0, true, 5, 8, 0, 3, 0, 5},
        {"pond overflows", 8, 0, -1, 0, 0, 0, true, 5, 8, 0, 1, 2, 5},
        {"pond with macropores and water from below", 6, 0, -1, 1, 2, 0, true, 5, 8, 0, 1, 1, 5},
        {"pond below the maximum", 2, 0, -1, 0, 0, 0, true, 5, 2, 0, 1, 0, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const SurfaceBalance b = BalanceSurface(k.input / kMm, k.snow / kMm, k.q0 / kMm, k.fill / kMm, k.macropore,
                                                k.silting, kMm, k.pond ? &k.maxPond : nullptr, k.pondBefore);
        EXPECT_NEAR(b.excess, k.excess, 1e-12);
        EXPECT_NEAR(b.infiltration, k.infiltration, 1e-12);
        EXPECT_NEAR(b.directRunoff * kMm, k.runoff, 1e-12);
        if (k.pond) {
            EXPECT_NEAR(b.pond, k.pondAfter, 1e-12);
        }
    }
}

}  // namespace
