// Root water uptake and soil evaporation on a hand-built column of five
// layers of 0.2 m (surface at 10 m).

#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "soil/root_uptake.h"
#include "support/test_support.h"
#include "tables/soil_type.h"

using namespace root_uptake;

namespace {

// Checks how transpiration and evaporation demands become rates per layer and how those rates are
// then drawn from the water contents. The distribution tests go through Distribute, which fills
// the rate arrays; the removal tests mostly set rates by hand and call TakeUptake or
// TakeEvaporation, which lower theta. Both stages work on the same vectors through one Column, so
// a test can change an input between calls and read the result directly. Layers count from 1 at
// the surface, and a rate in m/s lowers a layer's content by rate * kDt / 0.2.
constexpr int kLayers = 5;
constexpr double kDt = 3600;

// Every layer gets the same parameters, so a value derived for one layer, such as a content at a
// given suction, holds for the others. The arrays have one entry more than there are layers
// because index 0 is not a layer. BuildLayerTables comes after the arrays are filled.
SoilTypeRecord MakeSoil() {
    SoilTypeRecord soil;
    soil.code = 1;
    soil.layerCount = kLayers;
    const auto n = static_cast<std::size_t>(kLayers) + 1;
    soil.thickness.assign(n, 0.2);
    soil.theta_sat.assign(n, 0.4);
    soil.theta_res.assign(n, 0.05);
    soil.alpha.assign(n, 2.0);
    soil.Par_n.assign(n, 1.5);
    soil.Par_m.assign(n, 1 - 1 / 1.5);
    soil.Par_tau.assign(n, 0.5);
    soil.ksat.assign(n, 1e-5);
    soil.BuildLayerTables();
    return soil;
}

// The Column refers to the vectors' storage and does not copy it, which is why the tests see theta
// change after a call. Tests therefore overwrite elements or use std::fill; resizing a vector
// after the constructor could leave the Column pointing at freed memory.
class RootUptake : public testing::Test {
protected:
    RootUptake() : module(log, "", false, false, "", "") {
        // z[0] is the surface and z[l] the bottom of layer l, so five layers need six levels, from
        // 10 m down to 9 m.
        for (int l = 0; l <= kLayers; ++l) z.push_back(10 - 0.2 * l);
        theta.assign(z.size(), 0.3);
        for (auto* v : {&fraction, &transpiration, &evaporation, &etr, &weight, &received}) v->assign(z.size(), 0.0);
        c.soil = &soil;
        c.layers = kLayers;
        c.z = z;
        c.theta = theta;
        c.rootFraction = fraction;
        c.transpiration = transpiration;
        c.evaporation = evaporation;
        c.etr = etr;
        c.weight = weight;
        c.received = received;
    }
    // Weights, uptake and evaporation; demands in m/s, cover 1 unless given.
    int Distribute(double rootDepth, double transpirationDemand, double evaporationDemand = 0, int g = kLayers,
                   double evapMaxDepth = 0, double cover = 1) {
        // Only the two rate arrays start afresh here. A test that runs several cases and reads etr
        // has to clear it itself.
        std::fill(transpiration.begin(), transpiration.end(), 0.0);
        std::fill(evaporation.begin(), evaporation.end(), 0.0);
        // The depth goes in through a member because DistributeTranspiration may correct it, and
        // the tests read the corrected value from there.
        roots = rootDepth;
        return DistributeTranspiration(module, p, evaporationDemand, kDt, evapMaxDepth, c, roots, cover,
                                       transpirationDemand, g);
    }

    // Declaration order matters: the log needs the directory and the console, and the module needs
    // the log. Destruction runs the other way round, so the log is gone before its directory.
    testing_support::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    modelobject module;
    SoilTypeRecord soil = MakeSoil();
    RootParameters p{0, 3.45, 0.95, 0};
    std::vector<double> z, theta, fraction, transpiration, evaporation, etr, weight, received;
    Column c;
    double roots = 0;
};

TEST_F(RootUptake, WeightsFallLinearlyAndSumToOne) {
    // 0.5 m: two full layers and half of layer 3 (centre depths 0.1, 0.3, 0.45).
    EXPECT_EQ(Distribute(0.5, 1e-7), 3);
    const double centres[] = {0, 0.1, 0.3, 0.45};
    const double widths[] = {0, 0.2, 0.2, 0.1};
    for (int l = 1; l <= 3; ++l) {
        SCOPED_TRACE(l);
        EXPECT_NEAR(fraction[l], widths[l] / 0.5, 1e-9);
        // Dividing by the root fraction leaves the linear density, which falls to zero at the root
        // depth. For layer 1 it is (1 - 0.1 / 0.5) / 0.5 = 1.6, and times the fraction 0.4 this
        // gives a weight of 0.64.
        EXPECT_NEAR(weight[l] / fraction[l], (1 - centres[l] / 0.5) / 0.5, 1e-6);
        EXPECT_NEAR(transpiration[l], 1e-7 * weight[l], 1e-20);
    }
    EXPECT_NEAR(weight[1] + weight[2] + weight[3], 1.0, 1e-12);
    EXPECT_EQ(weight[4], 0.0);

    const double shallow = weight[3];
    // The weights are normalised again for the new distribution, so layer 3 gains at the cost of
    // the layers above and the sum stays 1.
    p.rootDist = 2;  // more uptake at depth
    Distribute(0.5, 1e-7);
    EXPECT_GT(weight[3], shallow);
    EXPECT_NEAR(weight[1] + weight[2] + weight[3], 1.0, 1e-12);
}

// A root depth of 0.05 m is raised to 0.2 m, the bottom of layer 1, and written back to the
// caller.
TEST_F(RootUptake, RootsAboveTheFirstLayerBottomTakeAllFromIt) {
    Distribute(0.05, 1e-7);
    EXPECT_DOUBLE_EQ(roots, 0.2);
    EXPECT_NEAR(transpiration[1], 1e-7, 1e-15);
    EXPECT_NEAR(transpiration[2] + transpiration[3], 0.0, 1e-15);
}

TEST_F(RootUptake, DryAndWetLayersPassTheirShare) {
    // Unreduced weights at 0.5 m: 0.64, 0.32, 0.04.
    const double Tp = 1e-7;
    struct Case {
        const char* name;
        int layer;
        double content;
        double limit;  // LimitReduWet
        int g;
        double t1, t2, t3, lost;  // shares of Tp
    };
    // The three uptake shares and the lost share add up to 1 in each case. In the first, layer 2
    // cannot use its 0.32: layer 3 takes 2 * 0.04 on top of its own 0.04, which makes 0.12, and
    // 0.32 - 0.08 = 0.24 is lost.
    const Case cases[] = {
        {"layer 2 at theta_r above the table: twice the next weight on, the rest lost", 2, 0.05, 0, 5, 0.64, 0,
         0.12, 0.24},
        {"layer 2 at theta_r, the next below the table: all lost", 2, 0.05, 0, 2, 0.64, 0, 0.04, 0.32},
        {"the last rooted layer passes nothing on", 3, 0.02, 0, 5, 0.64, 0.32, 0, 0.04},
        {"saturated with LimitReduWet 0: no uptake", 2, 0.4, 0, 5, 0.64, 0, 0.12, 0.24},
        {"saturated with LimitReduWet 1: no reduction", 2, 0.4, 1, 5, 0.64, 0.32, 0.04, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::fill(theta.begin(), theta.end(), 0.3);
        std::fill(etr.begin(), etr.end(), 0.0);
        theta[k.layer] = k.content;
        p.limitReduWet = k.limit;
        // Only layer 1 evaporates; the lost share becomes its evaporation demand.
        Distribute(0.5, Tp, 0, k.g, 0.1);
        EXPECT_NEAR(transpiration[1], k.t1 * Tp, 1e-15);
        EXPECT_NEAR(transpiration[2], k.t2 * Tp, 1e-15);
        EXPECT_NEAR(transpiration[3], k.t3 * Tp, 1e-15);
        // No case changes layer 1, so s is 0.25 throughout and the layer evaporates 0.9375 of the
        // lost share: with 0.24 lost, 0.225 * Tp.
        const double s = (0.4 - 0.3) / 0.4;
        EXPECT_NEAR(evaporation[1], (1 - s * s) * k.lost * Tp, 1e-15);
        EXPECT_EQ(evaporation[2], 0.0);
        // etr[0] holds the evaporation, the entries from 1 on the transpiration of their layers.
        EXPECT_NEAR(etr[0], evaporation[1], 1e-20);
        EXPECT_NEAR(etr[1] + etr[2] + etr[3], (k.t1 + k.t2 + k.t3) * Tp, 1e-15);
    }
}

TEST_F(RootUptake, EvaporationReachesEvapMaxDepthAndTheRootedLayersOnly) {
    theta[1] = theta[2] = theta[3] = 0.4;  // (1 - s^2) = 1: each layer takes what is left
    p.limitReduWet = 1;
    const double Ep = 1e-7;
    struct Case {
        double depth;
        int layers;  // layers that get a share
    };
    for (const Case& k : {Case{0, 1}, Case{0.2, 1}, Case{0.21, 2}, Case{0.5, 3}}) {
        SCOPED_TRACE(k.depth);
        Distribute(0.5, 0, Ep, kLayers, k.depth);
        // Layer 1 meets the demand; the layers below it reached get nothing left.
        EXPECT_NEAR(evaporation[1], Ep, 1e-20);
        for (int l = 2; l <= kLayers; ++l) EXPECT_EQ(evaporation[l], 0.0);
    }
    // Half-saturated layers: each takes (1 - s^2) of what is left, down to the depth.
    theta[1] = theta[2] = theta[3] = 0.2;
    // Here s = 0.5, so each layer takes 0.75 of the remainder: 0.75, 0.1875 and about 0.047 of Ep.
    // Some demand stays unmet below the last layer reached.
    Distribute(0.5, 0, Ep, kLayers, 0.5);
    EXPECT_NEAR(evaporation[1], 0.75 * Ep, 1e-20);
    EXPECT_NEAR(evaporation[2], 0.75 * 0.25 * Ep, 1e-20);
    EXPECT_NEAR(evaporation[3], 0.75 * 0.25 * 0.25 * Ep, 1e-20);

    // Removal only down to n: layer 2's share stays in the soil with n = 1.
    int active = 1;
    std::vector<NegativeContent> negatives;
    const double V = TakeEvaporation(c, 1, kDt, active, negatives);
    EXPECT_DOUBLE_EQ(V, evaporation[1]);
    EXPECT_DOUBLE_EQ(theta[1], 0.2 - evaporation[1] * kDt / 0.2);
    EXPECT_EQ(theta[2], 0.2);
    EXPECT_EQ(active, 1);
    EXPECT_TRUE(negatives.empty());

    // More than the layer holds: it stops at 0 and is reported.
    evaporation[1] = 0.3 * 0.2 / kDt;
    evaporation[2] = 1e-8;
    evaporation[3] = 0;
    theta[1] = 0.1;
    const double taken = TakeEvaporation(c, 3, kDt, active, negatives);
    EXPECT_EQ(theta[1], 0.0);
    EXPECT_NEAR(taken, 0.1 * 0.2 / kDt + 1e-8, 1e-18);
    ASSERT_EQ(negatives.size(), 1u);
    EXPECT_EQ(negatives[0].layer, 1);
    EXPECT_NEAR(negatives[0].theta, -0.2, 1e-12);
    // Layers 1 and 2 evaporate and layer 3 has a zero rate, so the value rises from 1 to 2
    // although n is 3.
    EXPECT_EQ(active, 2);
}

TEST_F(RootUptake, UptakeBelowTheTableDrawsOnTheSaturatedZone) {
    const double fc = soil.GetThetaFromSuction(2, 3.45);
    const double rate = 1e-3 * 0.2 / kDt;  // 1e-3 of water content in a 0.2 m layer
    struct Case {
        const char* name;
        double theta2, theta3;
        double from2, from3;  // water contents given
    };
    // Layer 3's demand starts at the table layer 2 and moves down once that layer reaches field
    // capacity: with 4e-4 available there, the other 6e-4 come from layer 3. In the last case the
    // demand goes unmet although layer 4 still holds 0.3, because the search ends at n = 3.
    const Case cases[] = {
        {"the table layer gives all", fc + 0.01, 0.3, 1e-3, 0},
        {"down to field capacity, the rest from below", fc + 4e-4, 0.3, 4e-4, 6e-4},
        {"nothing above field capacity", fc, fc, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::fill(theta.begin(), theta.end(), 0.3);
        std::fill(transpiration.begin(), transpiration.end(), 0.0);
        theta[2] = k.theta2;
        theta[3] = k.theta3;
        transpiration[1] = rate;
        transpiration[3] = rate;  // layer 3 lies below the table in layer 2
        const double U = TakeUptake(c, 3, 2, kDt);
        EXPECT_NEAR(theta[1], 0.3 - 1e-3, 1e-15);
        EXPECT_NEAR(theta[2], k.theta2 - k.from2, 1e-15);
        EXPECT_NEAR(theta[3], k.theta3 - k.from3, 1e-15);
        EXPECT_GE(theta[2], fc - 1e-15);
        EXPECT_NEAR(U, rate + (k.from2 + k.from3) * 0.2 / kDt, 1e-18);
        EXPECT_LE(U, 2 * rate * (1 + 1e-12));
    }
}

// Layer 3's rate runs through layers 2 and 3 into layer 4, which then meets
// its own rate: each is drawn once, the water taken is the uptake.
TEST_F(RootUptake, UptakeBelowTheTableIsDrawnOnce) {
    const double fc = soil.GetThetaFromSuction(2, 3.45);
    const double rate = 1e-3 * 0.2 / kDt;
    theta[2] = fc + 2e-4;
    theta[3] = fc + 3e-4;
    theta[4] = 0.4;
    transpiration[3] = rate;
    transpiration[4] = rate;
    double before = 0;
    for (int l = 1; l <= kLayers; ++l) before += theta[static_cast<std::size_t>(l)] * 0.2;
    // Layer 3's 1e-3 is met by 2e-4 from layer 2, 3e-4 from layer 3 and 5e-4 from layer 4. Layers
    // 2 and 3 are then at field capacity, so layer 4 supplies its own 1e-3 alone.
    const double U = TakeUptake(c, 4, 2, kDt);
    double after = 0;
    for (int l = 1; l <= kLayers; ++l) after += theta[static_cast<std::size_t>(l)] * 0.2;
    EXPECT_NEAR(U, 2 * rate, 1e-18);
    EXPECT_NEAR((before - after) / kDt, U, 1e-18);
    EXPECT_NEAR(theta[4], 0.4 - 1e-3 - 5e-4, 1e-15);
    EXPECT_NEAR(theta[2], fc, 1e-15);
    EXPECT_NEAR(theta[3], fc, 1e-15);
}

TEST_F(RootUptake, UptakeStopsAtTheFloor) {
    theta[1] = 1e-4;
    theta[2] = 0.06;
    transpiration[1] = 0.01 * 0.2 / kDt;
    transpiration[2] = 0.1 * 0.2 / kDt;
    // With the table at the last layer, both layers draw on their own water. Layer 1 gives its
    // 1e-4 and layer 2 gives 0.06 - 0.05 = 0.01, both less than asked.
    const double U = TakeUptake(c, 2, kLayers, kDt);
    EXPECT_EQ(theta[1], 0.0);    // layer 1 down to 0
    EXPECT_EQ(theta[2], 0.05);   // below it down to theta_r
    EXPECT_NEAR(U, (1e-4 + 0.01) * 0.2 / kDt, 1e-18);
}

// A layer below the first that already holds less than theta_r gives
// nothing: the limit creates no water.
TEST_F(RootUptake, UptakeLeavesALayerBelowTheFloorAsItIs) {
    theta[2] = 0.03;
    transpiration[1] = 0.01 * 0.2 / kDt;
    transpiration[2] = 0.1 * 0.2 / kDt;
    const double U = TakeUptake(c, 2, kLayers, kDt);
    EXPECT_EQ(theta[2], 0.03);
    // The rate is cut back to what the layer gave, so the transpiration array agrees with the
    // returned uptake.
    EXPECT_EQ(transpiration[2], 0.0);
    EXPECT_NEAR(U, 0.01 * 0.2 / kDt, 1e-18);
}

// The result is the lowest layer above the saturated ones at the bottom, or the last layer if none
// is saturated. A fully saturated column gives 1, not 0, so the result stays a valid layer index.
TEST_F(RootUptake, GroundwaterLayer) {
    std::vector<double> sat(6, 0.4);
    EXPECT_EQ(GroundwaterLayer(theta, sat, kLayers), 5);
    theta[5] = theta[4] = 0.4;
    EXPECT_EQ(GroundwaterLayer(theta, sat, kLayers), 3);
    std::fill(theta.begin(), theta.end(), 0.4);
    EXPECT_EQ(GroundwaterLayer(theta, sat, kLayers), 1);
}

TEST_F(RootUptake, AverageOverDepth) {
    for (int l = 1; l <= kLayers; ++l) theta[l] = 0.1 * l - 0.05;  // 0.05 .. 0.45
    const double profile = 0.2 * (0.05 + 0.15 + 0.25 + 0.35 + 0.45);
    // With 1 as the sixth argument the result is the water depth in metres, here 0.25 for the
    // whole profile. A lower bound beneath the 1 m column counts only the layers that exist.
    EXPECT_NEAR(AverageOverDepth(0, 9999.0, soil, kLayers, theta, 1, -9999), profile, 1e-8);
    EXPECT_NEAR(AverageOverDepth(0, 50, soil, kLayers, theta, 1, -9999), profile, 1e-8);
    EXPECT_NEAR(AverageOverDepth(0, 0.3, soil, kLayers, theta, 1, -9999), 0.2 * 0.05 + 0.1 * 0.15, 1e-12);
    // With 0 the result is the mean saturation over the range: layers 1 and 2 are at 0.05 / 0.4 =
    // 0.125 and 0.15 / 0.4 = 0.375, and layer 2 counts with only 0.1 m, which gives about 0.208.
    EXPECT_NEAR(AverageOverDepth(0, 0.3, soil, kLayers, theta, 0, -9999), (0.2 * 0.125 + 0.1 * 0.375) / 0.3, 1e-12);
    // An empty range at the surface or a start above it returns the last argument. Equal bounds at
    // 0.3 m return 1 instead.
    EXPECT_EQ(AverageOverDepth(0, 0, soil, kLayers, theta, 1, -9999), -9999);
    EXPECT_EQ(AverageOverDepth(-0.001, 0.3, soil, kLayers, theta, 1, -9999), -9999);
    EXPECT_EQ(AverageOverDepth(0.3, 0.3, soil, kLayers, theta, 1, -9999), 1.0);
}

}  // namespace
