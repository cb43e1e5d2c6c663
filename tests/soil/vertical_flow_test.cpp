// Kernels of the vertical soil-water flow on hand-built columns.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "soil/vertical_flow.h"
#include "tables/soil_type.h"

using namespace vertical_flow;

namespace {

// A soil of L layers of `thickness`; layers from `secondFrom` on form a
// second, finer horizon.
SoilTypeRecord MakeSoil(int layers, double thickness, int secondFrom = 0, double maxratio = 1e6) {
    // Each array has layers + 1 entries, because layers count from 1 and index 0 belongs to no
    // layer. Filling all of them with the values of the upper horizon first means that the loop
    // below has to overwrite just the layers from secondFrom down.
    SoilTypeRecord soil;
    soil.code = 1;
    soil.layerCount = layers;
    const auto n = static_cast<std::size_t>(layers) + 1;
    soil.thickness.assign(n, thickness);
    soil.theta_sat.assign(n, 0.4);
    soil.theta_res.assign(n, 0.05);
    soil.alpha.assign(n, 2.0);
    soil.Par_n.assign(n, 1.5);
    soil.Par_tau.assign(n, 0.5);
    soil.ksat.assign(n, 1e-5);
    // The test on secondFrom inside the loop condition keeps the default 0 from turning the whole
    // column, index 0 included, into the second horizon.
    for (int l = secondFrom; secondFrom > 0 && l <= layers; ++l) {
        const auto i = static_cast<std::size_t>(l);
        soil.theta_sat[i] = 0.45;
        soil.alpha[i] = 0.8;
        soil.Par_n[i] = 1.3;
        soil.ksat[i] = 2e-6;
    }
    soil.Par_m.resize(n);
    // Par_m follows from Par_n, so it is computed after the second horizon has replaced its
    // values: 1 - 1/1.5 = 0.333 in the upper horizon and 1 - 1/1.3 = 0.231 in the lower one.
    for (std::size_t i = 0; i < n; ++i) soil.Par_m[i] = 1 - 1 / soil.Par_n[i];
    soil.maxratio = maxratio;
    // The tables are built last, when every parameter of every layer is in place. A test that
    // changed a parameter afterwards would have to build them again.
    soil.BuildLayerTables();
    return soil;
}

// The arrays of one cell and a Column over them; surface at 10 m.
struct TestColumn {
    // The soil is held by address and must outlive the column. One thickness is taken for all
    // layers, from index 1, so a soil with unequal layers would get wrong depths here.
    TestColumn(const SoilTypeRecord& soil, double theta, double groundwaterLevel) {
        const int L = soil.layerCount;
        const auto n = static_cast<std::size_t>(L) + 1;
        z.resize(n);
        // z[l] is the lower boundary of layer l and z[0] the surface. With layers of 0.25 m, z[1]
        // = 9.75 and z[2] = 9.5, so layer 2 has its centre at 9.625.
        for (int l = 0; l <= L; ++l)
            z[static_cast<std::size_t>(l)] = 10 - (l == 0 ? 0 : soil.thickness[1] * l);
        for (auto* v : {&thetaStart, &thetaMean, &thetaCheck, &thetaNow}) v->assign(n, theta);
        for (auto* v : {&suction, &lateral, &riverIn, &riverOut, &q, &heads}) v->assign(n, 0.0);
        liquid.assign(n, 1.0);
        c.soil = &soil;
        c.layers = L;
        c.groundwaterLevel = groundwaterLevel;
        // Negative below the surface: four layers of 0.5 m give 8 - 10 = -2. This puts the table
        // at the bottom of the column, and a test that needs it elsewhere sets the value itself.
        c.groundwaterDistance = z[static_cast<std::size_t>(L)] - z[0];
        // The kernels work on the vectors of this struct through c: tests write t.thetaStart or
        // t.q before a call and read t.heads or t.q after it. The vectors therefore get their
        // final size above and must not be resized once c is set up.
        c.z = z;
        c.liquid = liquid;
        c.theta = thetaNow;
        c.thetaStart = thetaStart;
        c.thetaMean = thetaMean;
        c.thetaCheck = thetaCheck;
        c.suctionStart = suction;
        c.lateral = lateral;
        c.riverIn = riverIn;
        c.riverOut = riverOut;
        c.q = q;
        c.heads = heads;
    }
    // Water in the column as a depth in metres, from the current contents. Index 0 is left out
    // because it has no thickness.
    double Storage() const {
        double sum = 0;
        for (std::size_t l = 1; l < z.size(); ++l) sum += thetaNow[l] * (z[l - 1] - z[l]);
        return sum;
    }
    std::vector<double> z, liquid, thetaStart, thetaMean, thetaCheck, thetaNow, suction, lateral, riverIn, riverOut,
        q, heads;
    Column c;
};

TEST(VerticalFlow, DarcyFlux) {
    // Equal heads must give exactly zero, not just a small number, whatever the conductivity and
    // the distances.
    EXPECT_EQ(ComputeDarcyFlux(1e-5, 3.0, 3.0, 0.2, 0.4), 0.0);
    // Higher head above: downward, K (ha - hb) / ((da + db) / 2).
    EXPECT_DOUBLE_EQ(ComputeDarcyFlux(1e-5, 3.5, 3.0, 0.2, 0.4), -1e-5 * 0.5 / 0.3);
    // Swapping the heads turns the sign: positive fluxes run upward, negative ones downward. All
    // balances in these tests rely on this convention.
    EXPECT_GT(ComputeDarcyFlux(1e-5, 3.0, 3.5, 0.2, 0.4), 0.0);
}

// Interface conductivity: the flux over a unit head difference gives K.
TEST(VerticalFlow, InterfaceConductivity) {
    // A maxratio of 10 is small enough to take effect here, since the two layers differ by a
    // factor of about 1000.
    const SoilTypeRecord soil = MakeSoil(4, 0.5, 0, 10);
    // Water contents whose relative conductivities are about 1e-3 and 1.
    const double wet = 0.4;
    double dry = 0.4;
    while (soil.GetRelativeConductivityFromTheta(1, dry, 1) > 1e-3) dry -= 1e-4;
    const double krDry = soil.GetRelativeConductivityFromTheta(1, dry, 1);
    const double krWet = soil.GetRelativeConductivityFromTheta(1, wet, 1);

    struct Case {
        const char* name;
        double groundwaterLevel;
        double expectedK;  // for interface 1 with layer 1 dry, layer 2 wet
    };
    // With krWet near 1 the dry layer counts as about 0.1 instead of 0.001. The harmonic mean of
    // 0.1 and 1 over equal thicknesses is 2 * 0.1 / 1.1 = 0.18, so the second case expects roughly
    // 1.8e-6.
    const double a = krWet / 10;  // raised by maxratio
    const Case cases[] = {
        {"below g - 1: the larger", 4, krWet * 1e-5},
        {"from g - 1 on: harmonic mean", 2, a * krWet * 1e-5 * 2 * 0.5 / (krWet * 0.5 + a * 0.5)},
        {"above the table: saturated", 0.5, 1e-5},
    };
    // The loop changes nothing but the groundwater level. Interface 1 lies below g - 1 = 3 in the
    // first case, equals g - 1 = 1 in the second and exceeds g = 0.5 in the third.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestColumn t(soil, wet, k.groundwaterLevel);
        t.thetaStart[1] = t.thetaMean[1] = dry;
        // Without this gap maxratio would not raise the dry layer, and the expected harmonic mean
        // would be built on the wrong conductivity.
        ASSERT_LT(krDry * 10, krWet);
        // Heads come first, because the fluxes are driven by their differences.
        ComputeLayerHeads(t.c, 0, 1);
        FluxSettings s;
        double input = 0;
        ComputeVerticalFluxes(t.c, s, input, 1e-3, 1);
        // Darcy's law solved for K. The centres of two 0.5 m layers are 0.5 m apart, and the minus
        // sign turns the downward flux into a positive conductivity.
        EXPECT_NEAR(-t.q[1] * 0.5 / (t.heads[1] - t.heads[2]), k.expectedK, 1e-9 * k.expectedK);
    }
}

TEST(VerticalFlow, PermafrostCutsTheInput) {
    const SoilTypeRecord soil = MakeSoil(3, 0.2);
    TestColumn t(soil, 0.2, 3);
    FluxSettings s;
    s.hasThawDepth = true;
    // A thaw depth of 0 leaves even the first layer frozen. The input is passed by reference and
    // comes back reduced from 2e-9 to 1e-9, and the flux through the surface must match the
    // reduced value.
    s.thawDepth = 0;
    double input = 2e-9;
    ComputeVerticalFluxes(t.c, s, input, 1e-3, 1);
    EXPECT_DOUBLE_EQ(input, 1e-9);
    EXPECT_DOUBLE_EQ(t.q[0], -1e-9);

    s.thawDepth = 0.3;  // layer 1 thawed: no cut
    // The first call has overwritten input, so it is set again before the second one. The thaw
    // depth of 0.3 m now reaches below layer 1, which ends at 0.2 m.
    input = 2e-9;
    ComputeVerticalFluxes(t.c, s, input, 1e-3, 1);
    EXPECT_DOUBLE_EQ(t.q[0], -2e-9);
}

// Unsaturated uniform column above a table in the last layer: unit gradient.
TEST(VerticalFlow, UnitGradientDrainage) {
    const SoilTypeRecord soil = MakeSoil(6, 0.25);
    const double theta = 0.3;
    TestColumn t(soil, theta, 6);
    // Layer 6 holds the table, and its head is set by hand to centre minus suction, as for an
    // unsaturated layer. Interface 5 then has the same gradient as those above it.
    t.heads[6] = t.c.Centre(6) - soil.GetSuctionFromTheta(6, theta);
    ComputeLayerHeads(t.c, 0, 1);
    FluxSettings s;
    double input = 0;
    ComputeVerticalFluxes(t.c, s, input, 1e-6, 1);
    // Equal contents mean equal suctions, so heads differ just by the distance of the centres. The
    // gradient is 1 and the flux is the conductivity itself, directed downward.
    const double expected = -soil.GetRelativeConductivityFromTheta(1, theta, 1) * 1e-5;
    for (int i = 1; i <= 5; ++i) EXPECT_NEAR(t.q[static_cast<std::size_t>(i)], expected, 1e-12 * -expected) << i;
    // No water passes the bottom of the column, so the lowest flux is exactly zero.
    EXPECT_EQ(t.q[6], 0.0);
}

TEST(VerticalFlow, LimiterKeepsHeadsFromCrossing) {
    const SoilTypeRecord soil = MakeSoil(3, 0.1);
    enum Outcome { kPasses, kWithinTolerance, kAfterAllHalvings };
    struct Case {
        const char* name;
        double above, flux, below;  // q of the interfaces 0, 1 and 2
        Outcome outcome;
    };
    // Water leaving layer 1 upward and entering layer 2 from below makes the
    // heads cross even without any flux between them: the bisection only
    // ever halves the factor.
    const Case cases[] = {
        {"a small flux passes", 0, -1e-9, 0, kPasses},
        {"a large flux is scaled back", 0, -1e-3, 0, kWithinTolerance},
        {"crossing at any factor", 1e-4, -1e-3, 1e-4, kAfterAllHalvings},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestColumn t(soil, 0.3, 3);
        t.thetaStart[2] = 0.15;
        t.heads[1] = t.c.Centre(1) - soil.GetSuctionFromTheta(1, 0.3);
        t.heads[2] = t.c.Centre(2) - soil.GetSuctionFromTheta(1, 0.15);
        t.lateral[1] = 1e-6;
        // The head above starts higher, so crossing means that hb ends above ha.
        ASSERT_GT(t.heads[1], t.heads[2]);
        const double dt = 100;
        const double q = LimitInterLayerFlux(t.c, 0.3, 0.15, k.above, k.flux, k.below, dt, 1);
        // The limiter returns the scaled flux and not the factor. Dividing by the original flux
        // recovers it, which needs a flux other than zero.
        const double factor = q / k.flux;
        // The new heads are worked out here independently of the limiter. Layer 1 gains q and
        // loses the flux above and its lateral flow, which is scaled by the same factor as q;
        // layer 2 gains the flux below and loses q.
        const double ha = t.c.Centre(1) - soil.GetSuctionFromTheta(1, 0.3 + dt * (q - 1e-6 * factor - k.above) / 0.1);
        const double hb = t.c.Centre(2) - soil.GetSuctionFromTheta(1, 0.15 + dt * (k.below - q) / 0.1);
        switch (k.outcome) {
        case kPasses:
            EXPECT_EQ(q, k.flux);
            EXPECT_EQ(t.lateral[1], 1e-6);
            break;
        case kWithinTolerance:
            EXPECT_GT(factor, std::ldexp(1.0, -51));
            EXPECT_LT(factor, 1.0);
            EXPECT_LE(std::fabs(hb - ha), 0.001);
            EXPECT_DOUBLE_EQ(t.lateral[1], 1e-6 * factor);
            break;
        case kAfterAllHalvings:
            EXPECT_GT(hb, ha + 0.001);
            // The factor has been halved 51 times from 1. Scaling by a power of two is exact in
            // binary floating point, so flux and lateral flow can be compared for equality.
            EXPECT_EQ(q, k.flux * std::ldexp(1.0, -51));
            EXPECT_EQ(t.lateral[1], 1e-6 * std::ldexp(1.0, -51));
            break;
        }
    }
}

// The limiter with and without the shortcut past the halvings: bit for bit
// the same flux and lateral flow over cases that cross at every factor, that
// stop within the tolerance or pass, and around the margin of the shortcut.
TEST(VerticalFlow, LimiterShortcutMatchesTheHalvings) {
    // Layer 2 belongs to the finer horizon, so the two heads come from different retention curves.
    const SoilTypeRecord soil = MakeSoil(3, 0.1, 2);
    const double dt = 100;
    struct Inputs {
        double thetaA, thetaB, above, flux, below, lateral;
    };
    LimiterCounts withShortcut;
    LimiterCounts halvingsOnly;
    // Runs the same inputs twice on fresh columns, since the limiter writes to the lateral flow.
    // Run 0 may take the shortcut and run 1 may not; the counters add up over all calls.
    auto compare = [&](const Inputs& in) {
        double results[2][2];
        for (int run = 0; run < 2; ++run) {
            TestColumn t(soil, in.thetaA, 3);
            t.thetaStart[2] = in.thetaB;
            t.heads[1] = t.c.Centre(1) - soil.GetSuctionFromTheta(1, in.thetaA);
            t.heads[2] = t.c.Centre(2) - soil.GetSuctionFromTheta(2, in.thetaB);
            t.lateral[1] = in.lateral;
            t.c.counts = run == 0 ? &withShortcut : &halvingsOnly;
            results[run][0] = LimitInterLayerFlux(t.c, in.thetaA, in.thetaB, in.above, in.flux, in.below, dt, 1,
                                                  run == 0);
            results[run][1] = t.lateral[1];
        }
        // Comparing the bit patterns also tells 0.0 from -0.0, which an ordinary comparison of
        // doubles treats as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(results[0][0]), std::bit_cast<std::uint64_t>(results[1][0]))
            << in.thetaA << " " << in.thetaB << " " << in.above << " " << in.flux << " " << in.below << " "
            << in.lateral;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(results[0][1]), std::bit_cast<std::uint64_t>(results[1][1]));
    };
    for (double thetaA : {0.06, 0.12, 0.2, 0.3, 0.39})
        for (double thetaB : {0.07, 0.15, 0.25, 0.38, 0.44})
            for (double flux : {-1e-3, -1e-4, -1e-6, -1e-9, 1e-9, 1e-6, 1e-4, 1e-3})
                for (double above : {-1e-4, 0.0, 1e-4})
                    for (double below : {-1e-4, 0.0, 1e-4})
                        for (double lateral : {0.0, 1e-6, 2e-3}) compare({thetaA, thetaB, above, flux, below, lateral});
    // The counters prove that the grid of cases reaches the paths in question; equal results alone
    // would also come out if the shortcut never ran.
    EXPECT_GT(withShortcut.shortcuts, 0);
    EXPECT_GT(withShortcut.bisections, withShortcut.shortcuts);  // some stop within the tolerance
    EXPECT_EQ(halvingsOnly.shortcuts, 0);
    // A shortcut stands for a run through all halvings and has to be counted as one, or the two
    // totals would differ.
    EXPECT_EQ(withShortcut.allHalvings, halvingsOnly.allHalvings);

    // Around the flux from below at which the heads at factor 0 lie exactly the
    // tolerance apart, down to single steps of the last bit.
    const Inputs base{0.3, 0.15, 1e-4, -1e-3, 0.0, 1e-6};
    // Positive when the heads have crossed by more than the tolerance at factor 0. Layer 1 then
    // loses just the flux above, 0.3 - 1000 * 1e-4 = 0.2, and the lateral flow drops out. 9.95 and
    // 9.85 are the centres of the two layers.
    auto gapAtZero = [&](double below) {
        const double newA = base.thetaA + dt * (-base.above) / 0.1;
        const double newB = base.thetaB + dt * (below - base.flux * 0) / 0.1;
        const double ha = 9.95 - soil.GetSuctionFromTheta(1, newA);
        const double hb = 9.85 - soil.GetSuctionFromTheta(1, newB);
        return hb - ha - 0.001;
    };
    double lo = -1e-3;
    double hi = 1e-3;
    ASSERT_LT(gapAtZero(lo), 0);
    ASSERT_GT(gapAtZero(hi), 0);
    // Bisects for the sign change. hi moves just to points with a positive gap, so it stays on the
    // crossed side, and 200 steps are far more than a double can resolve.
    for (int n = 0; n < 200; ++n) (gapAtZero((lo + hi) / 2) > 0 ? hi : lo) = (lo + hi) / 2;
    // Fresh counters, so that the checks at the end speak for the cases near the margin alone.
    withShortcut = halvingsOnly = {};
    std::vector<double> belows;
    for (double towards : {-1.0, 1.0}) {
        // Twenty neighbouring doubles on either side of the threshold, where a rounding difference
        // between shortcut and halvings would show first. The next loop widens the distance from
        // 1e-15 to 1e-3 of the value.
        double b = hi;
        for (int n = 0; n < 20; ++n) belows.push_back(b = std::nextafter(b, towards));
    }
    for (int e = -15; e <= -3; ++e)
        for (double sign : {-1.0, 1.0}) belows.push_back(hi + sign * std::fabs(hi) * std::pow(10.0, e));
    for (double below : belows) {
        Inputs in = base;
        in.below = below;
        compare(in);
    }
    EXPECT_GT(withShortcut.shortcuts, 0);
    EXPECT_GT(withShortcut.allHalvings, withShortcut.shortcuts);  // within the margin: the halvings run
}

TEST(VerticalFlow, RedistributeExcessSignCases) {
    const SoilTypeRecord soil = MakeSoil(3, 0.1);
    const double dt = 100;
    // Layer 2 between two fluxes, predicted at 0.42 (excess) or, from a
    // start at theta_res, at 0.03 (deficit): 0.02 * 0.1 / dt = 2e-5 either way.
    const double e = 0.02 * 0.1 / dt;
    struct Case {
        const char* name;
        bool excess;
        double above, below, lateral;
        double expectedAbove, expectedBelow, expectedLateral;
    };
    const double f = 1e-5;
    // Second case traced: 3e-5 enters at the top and 1e-5 leaves below, so the layer would rise by
    // 0.02 from 0.40 to 0.42. Taking the excess of 2e-5 off the inflow leaves -1e-5 at the top,
    // and the layer stays at 0.40. With both fluxes directed outward there is no inflow to reduce
    // and nothing changes.
    const Case cases[] = {
        {"excess, in from below, out at top", true, -f, 3 * f, 0, 0, 3 * f - (e - f), 0},
        {"excess, in from top, out below", true, -3 * f, -f, 0, -3 * f + e, -f, 0},
        {"excess, up through both", true, f, 3 * f, 0, f, 3 * f - e, 0},
        {"excess, both out", true, f, -f, 0, f, -f, 0},
        {"deficit, down through both, lateral takes it", false, -f, -f, 2 * f, -f, 0, f},
        {"deficit, up through both, lateral covers", false, f, f, 2 * f, 0, f, f},
        {"deficit, in through both, lateral shrinks", false, -f, f, 4 * f, -f, f, 2 * f},
        {"deficit, out through both, lateral takes the bottom", false, f, 0, f, 0, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TestColumn t(soil, 0.2, 0);
        t.c.groundwaterLevel = 3;
        // Pick the start content so that the step's change gives the target.
        const double change = dt * (k.below - k.above - k.lateral) / 0.1;
        t.thetaStart[2] = k.excess ? 0.42 - change : 0.05;
        // Checks the table of cases itself: a row whose fluxes do not add up to a change of 0.02
        // would test something else.
        ASSERT_NEAR(t.thetaStart[2] + change, k.excess ? 0.42 : 0.03, 1e-12);
        t.thetaStart[1] = t.thetaStart[3] = 0.2;
        t.q[1] = k.above;
        t.q[2] = k.below;
        t.q[0] = t.q[1];  // layers 1 and 3 unchanged
        t.q[3] = t.q[2];
        t.lateral[2] = k.lateral;
        RiverSums sums;
        RedistributeExcessWater(t.c, dt, 1, 1, RiverRules{}, sums);
        EXPECT_NEAR(t.q[1], k.expectedAbove, 1e-15);
        EXPECT_NEAR(t.q[2], k.expectedBelow, 1e-15);
        EXPECT_NEAR(t.lateral[2], k.expectedLateral, 1e-15);
    }
}

TEST(VerticalFlow, UpdateRunsTheMeanFromTheFourthIteration) {
    const SoilTypeRecord soil = MakeSoil(2, 0.1);
    TestColumn t(soil, 0.2, 2);
    const double dt = 100;
    // Alternate the flux so that the iterates oscillate around 0.2.
    const double iterates[] = {0.21, 0.19, 0.21, 0.19, 0.21, 0.19};
    double mean = 0;
    for (int n = 1; n <= 6; ++n) {
        const double target = iterates[n - 1];
        const double old = t.thetaNow[1];
        t.q[0] = 0;
        // The layer is fed from below alone. To reach 0.21 from the start content 0.2 takes 0.01 *
        // 0.1 / 100 = 1e-5; the change counts from the start of the step, not from the last
        // iterate.
        t.q[1] = (target - 0.2) * 0.1 / dt;
        t.q[2] = 0;
        UpdateWaterContent(t.c, dt, n, 1);
        EXPECT_NEAR(t.thetaNow[1], target, 1e-15);
        // Up to the third iteration the mean is that of the last two iterates; later ones enter a
        // running mean with falling weight. The means are 0.205, 0.2, 0.2, then (0.2 + 0.19) / 2 =
        // 0.195, (2 * 0.195 + 0.21) / 3 = 0.2 and 0.1975.
        if (n <= 3) {
            mean = (old + target) / 2;
        } else {
            const int m = n - 3;
            mean = (m * mean + target) / (m + 1);
        }
        EXPECT_NEAR(t.thetaMean[1], mean, 1e-15) << n;
    }
    // The last mean is off by 0.0025, while the iterate itself is still off by 0.01.
    EXPECT_NEAR(t.thetaMean[1], 0.2, 0.003);
}

// Saturated below the table, suction = height above it: nothing moves.
TEST(VerticalFlow, ColumnAtRestStaysStill) {
    const SoilTypeRecord soil = MakeSoil(8, 0.25);
    TestColumn t(soil, 0.4, 5);
    // The table at 8.9 m lies just above the centre of layer 5 at 8.875 m, so that layer counts as
    // saturated and layer 4 is the lowest with suction.
    const double table = 10 - 1.1;  // within layer 5
    t.c.groundwaterDistance = table - 10;
    for (int l = 1; l <= 8; ++l) {
        const auto i = static_cast<std::size_t>(l);
        const double height = t.c.Centre(l) - table;
        const double theta = l < 5 || height > 0 ? soil.GetThetaFromSuction(l, std::max(height, 0.0)) : 0.4;
        t.thetaStart[i] = t.thetaMean[i] = t.thetaCheck[i] = t.thetaNow[i] = theta;
        // The same head everywhere leaves no gradient, so any change of content would come from
        // the iteration itself.
        t.heads[i] = table;
    }
    const std::vector<double> before = t.thetaNow;
    FluxSettings s;
    double input = 0;
    RiverSums sums;
    IterateFluxes(t.c, s, input, 3600, 1, 1e-5, 100, RiverRules{}, sums);
    for (std::size_t i = 1; i <= 8; ++i) EXPECT_NEAR(t.thetaNow[i], before[i], 1e-6) << i;
}

// Two horizons in rain with interflow and a drain: the budget closes.
TEST(VerticalFlow, MassBalanceInRain) {
    const SoilTypeRecord soil = MakeSoil(8, 0.2, 4);
    // The table sits in the last layer, leaving room for the rain, 8e-6 * 3600 = 0.0288 m in the
    // step.
    TestColumn t(soil, 0.3, 8);
    const double dt = 3600;
    const double rain = 8e-6;
    FluxSettings s;
    s.drainageDensity = 0.01;
    s.tanBeta = 0.2;
    s.drainLayer = 3;
    s.drainSpacing = 10;
    s.cellSize = 50;
    double input = rain;
    const double before = t.Storage();
    RiverSums sums;
    const IterationResult r = IterateFluxes(t.c, s, input, dt, 1, 1e-5, 100, RiverRules{}, sums);
    EXPECT_GT(r.iterations, 0);
    double interflow = 0;
    for (std::size_t i = 1; i <= 8; ++i) interflow += t.lateral[i] * dt;
    const double infiltration = -t.q[0] * dt;
    // Water that does not infiltrate: q[0] is negative downward, so the sum is the part of the
    // input left at the surface.
    const double direct = (input + t.q[0]) * dt;
    const double change = t.Storage() - before;
    EXPECT_GT(interflow, 0.0);
    // There is no separate term for the drain, so what it takes has to appear in the lateral flows
    // as well. The tolerance is close to rounding, so a flux corrected on one side of an interface
    // alone would fail here.
    EXPECT_NEAR(change, infiltration - interflow, 1e-12);
    // Together with the check above this holds just if the iteration leaves the input equal to the
    // rain, as it should without permafrost.
    EXPECT_NEAR(rain * dt, change + direct + interflow, 1e-12);
}

}  // namespace
