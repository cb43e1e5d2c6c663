/*
 * Checks the water-retention, conductivity and freezing tables of a soil against closed formulas
 * and slow reference searches written here. MakeSoil fills the layer parameters and builds the
 * retention and conductivity tables; MakeFrozenSoil adds the freezing curves on top, so the
 * lookups run on finished tables. Retention is a function of suction, and freezing reuses the same
 * function with a suction proportional to the size of the temperature. The last tests pass whole
 * columns of temperatures and water contents. Layers count from 1, and the column routines must
 * leave element 0 of their output alone.
 */
#include "tables/soil_type.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Layer {
    double thetaSat, thetaRes, alpha, n, tau;
    // Ties m to n, which must exceed 1 to keep m positive: the loam's 1.56 gives about 0.359.
    double m() const { return 1.0 - 1.0 / n; }
    // Closed forms in the suction h, independent of the effective-saturation form.
    double Theta(double h) const { return thetaRes + (thetaSat - thetaRes) * std::pow(1 + std::pow(alpha * h, n), -m()); }
    // pow(1 + u, -m) is the effective saturation, so the final division multiplies by that
    // saturation to the power tau. At h = 0 the inner term is 1 and the result is 1.
    double Kr(double h) const {
        const double u = std::pow(alpha * h, n);
        const double inner = 1 - std::pow(alpha * h, n - 1) * std::pow(1 + u, -m());
        return inner * inner / std::pow(1 + u, m() * tau);
    }
    double TableTheta(int i) const;  // the last step holds theta_res
};

const Layer kLoam{0.43, 0.078, 3.6, 1.56, 0.5};
const Layer kSand{0.43, 0.045, 14.5, 2.68, 0.5};
// With n just above 1, m is only about 0.083 and the curve falls slowly; the negative tau turns
// the divisor in Kr into a factor of at least 1.
const Layer kClay{0.38, 0.068, 0.8, 1.09, -0.5};

// Suctions of the 30 table steps, dense near saturation and wide at the dry end. The tables count
// from 1, so Step(1) is 0 and Step(30) is 150.
const std::vector<double> kSteps = {0,   0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05,
                                    0.07, 0.1,   0.15,  0.2,   0.3,   0.4,   0.6,  0.8,  1.2,  1.6,
                                    2.6,  3.45,  6.9,   20,    35,    50,    75,   100,  125,  150};
double Step(int i) { return kSteps[i - 1]; }
double Layer::TableTheta(int i) const { return i == 30 ? thetaRes : Theta(Step(i)); }

// A soil whose layers 1..n carry the given parameters; element 0 repeats layer 1.
SoilTypeRecord MakeSoil(const std::vector<Layer>& layers) {
    SoilTypeRecord soil;
    soil.layerCount = static_cast<int>(layers.size());
    auto fill = [&](std::vector<double>& values, auto value) {
        values.assign(layers.size() + 1, 0.0);
        for (std::size_t i = 0; i < layers.size(); ++i) values[i + 1] = value(layers[i]);
        // Reads element 1, so a soil needs at least one layer.
        values[0] = values[1];
    };
    fill(soil.theta_sat, [](const Layer& l) { return l.thetaSat; });
    fill(soil.theta_res, [](const Layer& l) { return l.thetaRes; });
    fill(soil.alpha, [](const Layer& l) { return l.alpha; });
    fill(soil.Par_n, [](const Layer& l) { return l.n; });
    fill(soil.Par_m, [](const Layer& l) { return l.m(); });
    fill(soil.Par_tau, [](const Layer& l) { return l.tau; });
    // Comes last because the tables are built from the parameters filled above.
    soil.BuildLayerTables();
    return soil;
}

TEST(SoilRetentionTables, FollowTheClosedFormsOnEveryLayer) {
    const std::vector<Layer> layers = {kLoam, kSand, kClay};
    const SoilTypeRecord soil = MakeSoil(layers);
    EXPECT_EQ(soil.retentionTableSize, 30);
    EXPECT_EQ(soil.conductivityTableSize, 30);
    for (int layer = 0; layer <= 3; ++layer) {
        SCOPED_TRACE(layer);
        // Layers 0 and 1 both map to the first entry, which checks that slot 0 repeats layer 1.
        const Layer& p = layers[std::max(layer, 1) - 1];
        const double* s = soil.suctionSteps[layer];
        const double* t = soil.retentionTheta[layer];
        const double* c = soil.conductivityTheta[layer];
        const double* k = soil.relativeConductivity[layer];
        // Slot 0 repeats the saturated value of step 1, whose suction is 0.
        EXPECT_EQ(t[0], p.thetaSat);
        EXPECT_EQ(c[0], p.thetaSat);
        EXPECT_EQ(t[30], p.thetaRes);
        EXPECT_EQ(k[1], 1.0);
        EXPECT_EQ(k[30], 0.0);
        for (int i = 1; i <= 30; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(s[i], Step(i));
            EXPECT_EQ(c[i], t[i]);
            // The last step is left out because its water content and conductivity are set to the
            // dry limits instead of the closed forms, and because i + 1 would pass the end of the
            // table.
            if (i < 30) {
                EXPECT_NEAR(t[i], p.Theta(Step(i)), 1e-13);
                EXPECT_NEAR(k[i], p.Kr(Step(i)), 1e-9 * std::max(1.0, k[i]));
                // A strict fall keeps the water contents at the ends of an interval apart, so
                // interpolating suction between them never divides by zero.
                EXPECT_GT(t[i], t[i + 1]);
            }
        }
    }
}

TEST(SoilRetentionLookups, SuctionFromTheta) {
    const SoilTypeRecord soil = MakeSoil({kLoam, kSand});
    for (int layer = 1; layer <= 2; ++layer) {
        SCOPED_TRACE(layer);
        const Layer& p = layer == 1 ? kLoam : kSand;
        EXPECT_NEAR(soil.GetSuctionFromTheta(layer, p.thetaSat), 0.0, 1e-12);
        // Water contents outside the table are held at its ends: suction 0 above saturation and
        // 150 at or below the residual content.
        EXPECT_EQ(soil.GetSuctionFromTheta(layer, p.thetaSat + 0.05), 0.0);
        EXPECT_EQ(soil.GetSuctionFromTheta(layer, p.thetaRes), 150.0);
        EXPECT_EQ(soil.GetSuctionFromTheta(layer, p.thetaRes - 0.01), 150.0);
        EXPECT_NEAR(soil.GetSuctionFromTheta(layer, (p.Theta(3.45) + p.Theta(6.9)) / 2), 5.175, 1e-9);
        // Starts at step 2 because step 1 has suction 0, which would make the relative tolerance
        // 0.
        for (int i = 2; i < 30; ++i) {
            SCOPED_TRACE(i);
            EXPECT_NEAR(soil.GetSuctionFromTheta(layer, p.Theta(Step(i))), Step(i), 1e-9 * Step(i));
            // Linear in the water content inside every interval of the table.
            const double theta = 0.7 * p.TableTheta(i) + 0.3 * p.TableTheta(i + 1);
            // In the last interval, i = 29, the expected suction is 0.7 x 125 + 0.3 x 150 = 132.5,
            // with thetaRes as the dry end.
            EXPECT_NEAR(soil.GetSuctionFromTheta(layer, theta), 0.7 * Step(i) + 0.3 * Step(i + 1), 1e-9 * Step(i + 1));
        }
        // NaN must come through as NaN and not be mistaken for a value beyond one end of the
        // table.
        EXPECT_TRUE(std::isnan(soil.GetSuctionFromTheta(layer, kNaN)));
    }
}

TEST(SoilRetentionLookups, ThetaFromSuction) {
    const SoilTypeRecord soil = MakeSoil({kLoam});
    const Layer& p = kLoam;
    struct Case {
        double h, theta;
    };
    // An interval includes its drier end: 0.0005 still gives saturation and 0.001 gives the value
    // at 0.0005. For 140 the weight is (140 - 125) / 25 = 0.6 towards thetaRes.
    const Case cases[] = {
        {-1.0, p.thetaSat},
        {0.0, p.thetaSat},
        {0.0003, p.thetaSat},
        {0.0005, p.thetaSat},
        {0.0007, p.Theta(0.0005)},  // the two finest intervals are not interpolated
        {0.001, p.Theta(0.0005)},
        {0.0015, (p.Theta(0.001) + p.Theta(0.002)) / 2},
        {5.175, (p.Theta(3.45) + p.Theta(6.9)) / 2},
        {140.0, 0.4 * p.Theta(125) + 0.6 * p.thetaRes},
        {150.0, p.thetaRes},
        {1e6, p.thetaRes},
    };
    for (const Case& c : cases) EXPECT_NEAR(soil.GetThetaFromSuction(1, c.h), c.theta, 1e-13) << "h " << c.h;
    // Step 4, suction 0.002, is the first positive step that returns its own water content; steps
    // 2 and 3 return that of the step before.
    for (int i = 4; i < 30; ++i) EXPECT_NEAR(soil.GetThetaFromSuction(1, Step(i)), p.Theta(Step(i)), 1e-13) << i;
    EXPECT_TRUE(std::isnan(soil.GetThetaFromSuction(1, kNaN)));

    // Both lookups interpolate in the same intervals, so one undoes the other where
    // the suction steps are interpolated.
    const double wettest = p.Theta(0.001);
    // Stays strictly between the residual content and the value at 0.001, since wetter contents
    // fall into the uninterpolated intervals and cannot be recovered.
    for (int j = 1; j < 100; ++j) {
        const double theta = p.thetaRes + (wettest - p.thetaRes) * j / 100.0;
        EXPECT_NEAR(soil.GetThetaFromSuction(1, soil.GetSuctionFromTheta(1, theta)), theta, 1e-12) << theta;
    }
}

TEST(SoilRetentionLookups, RelativeConductivityAtTheSmallerOfThetaAndLimit) {
    // The loam is put second and looked up as layer 2, so reading the first layer's tables by
    // mistake would show.
    const SoilTypeRecord soil = MakeSoil({kClay, kLoam});
    const Layer& p = kLoam;
    struct Case {
        double theta, limit, kr;
    };
    // A limit of 1.0 exceeds the water contents used here and leaves theta in charge. Since water
    // content falls with suction, Theta(2.6) is smaller than Theta(0.1) and decides the result.
    const Case cases[] = {
        {p.thetaSat, p.thetaSat, 1.0},
        {p.thetaSat + 0.1, 1.0, 1.0},
        {p.thetaRes - 0.001, p.thetaSat, 0.0},
        {p.thetaSat, p.thetaRes - 0.001, 0.0},
        {p.thetaRes, p.thetaSat, 0.0},
        {p.Theta(0.1), p.thetaSat, p.Kr(0.1)},
        {p.thetaSat, p.Theta(0.1), p.Kr(0.1)},
        {p.Theta(0.1), p.Theta(2.6), p.Kr(2.6)},
        {(p.Theta(0.2) + p.Theta(0.3)) / 2, 1.0, (p.Kr(0.2) + p.Kr(0.3)) / 2},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(soil.GetRelativeConductivityFromTheta(2, c.theta, c.limit), c.kr, 1e-9)
            << c.theta << " " << c.limit;
    EXPECT_TRUE(std::isnan(soil.GetRelativeConductivityFromTheta(2, kNaN, kNaN)));
}

// The interval search as plain bisection with a moving middle, for comparison.
int BisectFalling(const double* t, double x) {
    int lo = 1, hi = 30, mid = (hi - 1) / 2 + 1;
    while (lo <= hi) {
        if (x >= t[mid]) hi = mid - 1;
        else lo = mid + 1;
        mid = lo + (hi - lo) / 2;
    }
    // Entries up to hi are greater than x and those after it are not, so t[hi] > x >= t[hi + 1]. A
    // probe equal to t[5] in a strictly falling table gives 4.
    return hi;
}
int BisectRising(const double* s, double h) {
    int lo = 1, hi = 30, mid = 15;
    while (lo <= hi) {
        if (s[mid] >= h) hi = mid - 1;
        else lo = mid + 1;
        mid = lo + (hi - lo) / 2;
    }
    // Here s[hi] < h <= s[hi + 1], so a suction equal to a step belongs to the interval that ends
    // there: 0.001 is step 3 and gives 2.
    return hi;
}

TEST(SoilRetentionLookups, IntervalSearchAgreesWithBisection) {
    const SoilTypeRecord soil = MakeSoil({kLoam, kSand, kClay});
    // A falling table with flat runs, as very wet or very dry layers give.
    std::vector<double> flat(31);
    // Entries 0 to 5 are all 0.35, 24 to 27 are 0.16 and 28 to 30 are 0.11, so the search meets
    // equal neighbours at both ends and one sudden drop.
    for (int i = 0; i <= 30; ++i) flat[i] = 0.4 - 0.01 * std::clamp(i, 5, 24) - (i > 27 ? 0.05 : 0.0);
    std::vector<const double*> tables = {soil.retentionTheta[1], soil.retentionTheta[2], soil.retentionTheta[3],
                                         flat.data()};
    for (const double* t : tables) {
        std::vector<double> probes;
        // Table values themselves are probed because a tie decides between two neighbouring
        // intervals.
        for (int i = 1; i <= 30; ++i) probes.push_back(t[i]);
        for (int j = 0; j <= 2000; ++j) probes.push_back(t[30] + (t[1] - t[30]) * j / 2000.0);
        for (double x : probes) {
            if (!(x >= t[30] && x < t[1])) continue;  // the lookups answer the others before searching
            ASSERT_EQ(soil_hydraulics::FallingInterval(t, x), BisectFalling(t, x)) << x;
        }
    }
    const double* s = soil.suctionSteps[1];
    for (int j = 1; j < 3000; ++j) {
        // The first probes are the table steps; the others grow with the square of j, which crowds
        // them at small suctions: j = 300 gives 1.5, not 15.
        const double h = j < 30 ? s[j + 1] : 150.0 * j / 3000.0 * j / 3000.0;
        if (!(h > 0 && h < 150)) continue;
        ASSERT_EQ(soil_hydraulics::RisingInterval(s, h), BisectRising(s, h)) << h;
    }
}

TEST(SoilRetentionLookups, SameResultsFromParallelLoops) {
    const SoilTypeRecord soil = MakeSoil({kLoam, kSand, kClay});
    constexpr int kCount = 20000;
    std::vector<double> serial(kCount), parallel(kCount);
    // The water contents run from 0.03, below the residual of all three layers, to almost 0.44,
    // above their saturation, so the end values are exercised as well as the interpolation.
    auto lookup = [&](int j) {
        const int layer = 1 + j % 3;
        const double theta = 0.03 + 0.41 * j / kCount;
        return soil.GetSuctionFromTheta(layer, theta) + soil.GetThetaFromSuction(layer, j * 0.0075) +
               soil.GetRelativeConductivityFromTheta(layer, theta, 0.4);
    };
    for (int j = 0; j < kCount; ++j) serial[j] = lookup(j);
#pragma omp parallel for schedule(runtime)
    for (int j = 0; j < kCount; ++j) parallel[j] = lookup(j);
    // Exact equality is required: the lookups must depend on their arguments and the finished
    // tables alone, not on the order or thread in which they run.
    EXPECT_EQ(serial, parallel);
}

// Freezing: the unfrozen fraction is the effective saturation at the suction x |T|.
constexpr double kFactor = 0.072;  // puts the slope peak of the loam near -2 degrees
// Entry i of the liquid and slope curves belongs to the temperature i x kDT, so kN + 1 entries
// cover 0 down to -10 degrees.
constexpr int kN = 1000;
constexpr double kDT = -0.01;

double Liquid(const Layer& p, double x, double t) { return std::pow(1 + std::pow(p.alpha * x * std::abs(t), p.n), -p.m()); }
// A central difference over 1e-6 degrees. The slope is positive because the liquid share grows as
// the soil warms.
double SlopeAt(const Layer& p, double x, double t) {
    const double d = 1e-6;
    return (Liquid(p, x, t + d) - Liquid(p, x, t - d)) / (2 * d);
}

SoilTypeRecord MakeFrozenSoil(const std::vector<Layer>& layers, double x) {
    SoilTypeRecord soil = MakeSoil(layers);
    // Curves are built per layer from 1 upwards; this helper builds none for element 0.
    for (int layer = 1; layer <= soil.layerCount; ++layer) soil.BuildFreezingCurves(layer, x);
    return soil;
}

TEST(SoilFreezingCurves, FollowTheClosedForms) {
    const Layer& p = kLoam;
    const SoilTypeRecord soil = MakeFrozenSoil({p, kSand}, kFactor);
    const double* L = soil.liquidFractionCurve[1];
    const double* S = soil.freezingSlopeCurve[1];
    const double* D = soil.freezingShiftCurve[1];
    EXPECT_EQ(L[0], 1.0);
    EXPECT_EQ(S[0], 0.0);
    for (int i = 1; i <= kN; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(L[i], Liquid(p, kFactor, i * kDT), 1e-13);
        EXPECT_NEAR(S[i], SlopeAt(p, kFactor, i * kDT), 1e-7);
    }

    // The slope peaks where (alpha x |T|)^n = m.
    const int peak = static_cast<int>(std::max_element(S, S + kN + 1) - S);
    // For the loam this is about 0.5185 / (3.6 x 0.072), or -2.0 degrees. The grid peak may lie
    // one step of 0.01 away.
    const double tPeak = -std::pow(p.m(), 1 / p.n) / (p.alpha * kFactor);
    EXPECT_NEAR(peak * kDT, tPeak, 0.01);
    const double sMax = S[peak];
    const double tMax = peak * kDT;

    // Shift j: where the slope has fallen to j / N of its peak on the cold side, found here
    // on the closed form, then bent towards Tmax.
    for (int j : {0, 1, 10, 100, 250, 500, 750, 900, kN}) {
        SCOPED_TRACE(j);
        const double level = sMax * j / kN;
        double t = -10.0;
        // If the slope at -10 is still at or above the level, there is no crossing within the
        // curve and the coldest temperature stands.
        if (SlopeAt(p, kFactor, -10.0) < level) {
            // Bisection keeps the slope at warm at or above the level and the slope at cold below
            // it, which works because the slope falls steadily on the cold side of the peak.
            double warm = tPeak, cold = -10.0;
            for (int it = 0; it < 100; ++it) {
                const double mid = (warm + cold) / 2;
                (SlopeAt(p, kFactor, mid) >= level ? warm : cold) = mid;
            }
            // The top level is the grid's own peak, so its temperature is tMax and its shift comes
            // out as exactly 0.
            t = j == kN ? tMax : warm;
        }
        double shift = 0;
        // Both branches meet at 1.3 tMax with a shift of 0.15 tMax: for tMax = -2 that is -0.3. At
        // tMax itself the bent branch gives 0.
        if (t < tMax && t >= 1.3 * tMax) shift = t - tMax * ((t - tMax) * 0.15 / (0.3 * tMax) + 1);
        else if (t < tMax) shift = t - 1.15 * tMax;
        EXPECT_NEAR(D[j], shift, 2e-3);
    }
    EXPECT_EQ(D[kN], 0.0);
    EXPECT_LT(D[0], 0.0);

    // With the realistic factor the peak sits in the first step; the curves stay sane.
    const SoilTypeRecord cold = MakeFrozenSoil({kSand}, 124.6);
    // Here the peak lies near -0.0005 degrees, well inside the first step of 0.01, so the grid
    // sees only the cold side.
    for (int i = 1; i <= kN; ++i) {
        ASSERT_LT(cold.liquidFractionCurve[1][i], cold.liquidFractionCurve[1][i - 1]) << i;
        ASSERT_LE(cold.freezingShiftCurve[1][i], 0.0) << i;
    }
}

// Every shift from its own scan of the slope curve from the cold end, with the bend as written.
TEST(SoilFreezingCurves, ShiftCurveEqualsAFullScanPerLevel) {
    for (double x : {kFactor, 1.0, 124.6}) {
        SCOPED_TRACE(x);
        const SoilTypeRecord soil = MakeFrozenSoil({kLoam, kSand, kClay}, x);
        for (int layer = 1; layer <= 3; ++layer) {
            const double* S = soil.freezingSlopeCurve[layer];
            const double* D = soil.freezingShiftCurve[layer];
            double sMax = 0, tMax = 0;
            // The strict comparison keeps the warmest step when several share the highest slope.
            for (int i = 1; i <= kN; ++i)
                if (S[i] > sMax) sMax = S[i], tMax = i * kDT;
            for (int j = 0; j <= kN; ++j) {
                // Grouping matters because the shifts are compared for exact equality; dividing j
                // x sMax by kN could round differently.
                const double level = j * (1.0 / kN) * sMax;
                double t = kN * kDT;
                if (S[kN] < level) {
                    // Walks from the cold end towards the peak until step k reaches the level,
                    // while k + 1 is still below it. The difference under w is therefore positive;
                    // slopes 4 and 2 with level 3 give w = 0.5.
                    int k = kN - 1;
                    while (k > 0 && S[k] < level) --k;
                    const double w = (level - S[k + 1]) / (S[k] - S[k + 1]);
                    t = w * k * kDT + (1.0 - w) * (k + 1) * kDT;
                }
                double expected = t - 1.15 * tMax;
                if (t >= tMax) expected = 0;
                else if (tMax * 1.2999999999999998 <= t)
                    expected = t - tMax * ((t - tMax) * 0.1499999999999999 / (tMax * 0.2999999999999998) + 1);
                ASSERT_EQ(D[j], expected) << "layer " << layer << " level " << j;
            }
        }
    }
}

TEST(SoilFreezingCurves, WithoutSlopeEveryShiftIsTheColdestTemperature) {
    const SoilTypeRecord soil = MakeFrozenSoil({kLoam}, 0.0);
    for (int i = 0; i <= kN; ++i) {
        ASSERT_EQ(soil.liquidFractionCurve[1][i], 1.0) << i;
        ASSERT_EQ(soil.freezingSlopeCurve[1][i], 0.0) << i;
        // With a zero peak all levels are 0, which the slope at -10 already meets, so t stays -10;
        // tMax is 0 and subtracts nothing.
        ASSERT_EQ(soil.freezingShiftCurve[1][i], -10.0) << i;
    }
}

TEST(SoilFreezingColumn, LiquidFractionsAndSlopes) {
    const Layer& p = kLoam;
    const SoilTypeRecord soil = MakeFrozenSoil({p, p, p, p, p, p}, kFactor);
    const double* S = soil.freezingSlopeCurve[1];
    // Effective saturation 0.5, which selects entry 500 of the shift curve for layer 6.
    const double half = p.thetaRes + (p.thetaSat - p.thetaRes) * 0.5;
    const std::vector<double> temperatures = {99, 0.5, -10.0, -10.5, 0.0, -0.255, -7.0};
    const std::vector<double> water = {99, p.thetaSat, p.thetaSat, p.thetaSat, p.thetaSat, p.thetaSat, half};
    std::vector<double> fractions(7, -1.0), slopes(7, -1.0);
    soil.ComputeLiquidFractions(fractions, temperatures, water);
    soil.ComputeFreezingSlopes(slopes, temperatures, water);

    EXPECT_EQ(fractions[0], -1.0);
    EXPECT_EQ(fractions[1], 1.0);
    // At -10 and below the fraction is cut to 0, although the curve itself still holds about 0.55
    // there.
    EXPECT_EQ(fractions[2], 0.0);
    EXPECT_EQ(fractions[3], 0.0);
    EXPECT_EQ(fractions[4], 1.0);
    // Saturated: no shift, linear between the steps of -0.25 and -0.26.
    EXPECT_NEAR(fractions[5], (Liquid(p, kFactor, -0.25) + Liquid(p, kFactor, -0.26)) / 2, 1e-12);
    // Half saturated: the curve is read at T moved by the size of the shift.
    const double shift = std::abs(soil.freezingShiftCurve[6][500]);
    // Keeps the shifted temperature between -6 and -1 degrees, so the interpolation below stays
    // inside the curve.
    ASSERT_GT(shift, 1.0);
    ASSERT_LT(shift, 6.0);
    // Position in steps: a shift of 3 would give -4 / -0.01 = 400. The whole part picks the step
    // and the rest is the weight of the next one.
    const double c = (-7.0 + shift) / kDT;
    const int g = static_cast<int>(c);
    const double expected = Liquid(p, kFactor, g * kDT) * (g + 1 - c) + Liquid(p, kFactor, (g + 1) * kDT) * (c - g);
    EXPECT_NEAR(fractions[6], expected, 1e-9);

    EXPECT_EQ(slopes[0], -1.0);
    EXPECT_EQ(slopes[1], 0.0);
    EXPECT_GT(slopes[2], 0.0);
    EXPECT_EQ(slopes[2], S[kN - 1]);  // -10 lies on the last step and is still computed
    EXPECT_EQ(slopes[3], 0.0);
    EXPECT_EQ(slopes[4], S[0]);
    EXPECT_NEAR(slopes[5], (S[25] + S[26]) / 2, 1e-15);
    // The tolerance is wider because interpolated slopes are compared with the closed form between
    // two steps.
    EXPECT_NEAR(slopes[6], SlopeAt(p, kFactor, -7.0 + shift), 1e-4);

    // Without temperatures the column is left alone.
    std::vector<double> untouched(7, -1.0);
    soil.ComputeLiquidFractions(untouched, {}, water);
    soil.ComputeFreezingSlopes(untouched, {}, water);
    EXPECT_EQ(untouched, std::vector<double>(7, -1.0));
}

TEST(SoilFreezingColumn, HeatCapacities) {
    SoilTypeRecord soil = MakeSoil({kLoam, kLoam, kLoam, kLoam, kLoam});
    const double rho = 1000, cw = 4187, cIce0 = 2100, cIce20 = 1950;
    const std::vector<double> temperatures = {0, -10, -25, 0, -20, 3};
    const std::vector<double> liquid = {0, 0.2, 0.1, 0.9, 0.05, 1.0};
    const std::vector<double> added = {0, 5e5, 0, 1e4, 0, 0};
    const std::vector<double> water = {0, 0.3, 0.25, 0.4, 0.2, 0.35};
    // Ice capacity runs linearly from the value at 0 to the one at -20 and is held beyond both:
    // -10 gives 2025, -25 gives 1950 and 3 gives 2100.
    const std::vector<double> iceCapacity = {0, (cIce0 + cIce20) / 2, cIce20, cIce0, cIce20, cIce0};
    std::vector<double> capacities(6, -1.0);

    // A soil without dry-soil values gets nothing.
    soil.ComputeHeatCapacities(temperatures, capacities, liquid, added, water, rho, cw, cIce0, cIce20);
    EXPECT_EQ(capacities, std::vector<double>(6, -1.0));

    soil.DryDensity = {0, 1500, 1500, 1600, 1700, 1800};
    soil.DryHeatCapacity = {0, 800, 850, 900, 750, 700};
    soil.ComputeHeatCapacities(temperatures, capacities, liquid, added, water, rho, cw, cIce0, cIce20);
    EXPECT_EQ(capacities[0], -1.0);
    for (int i = 1; i <= 5; ++i) {
        // Water with its ice share, dry soil and the added term sum up. Layer 1: 300 x (0.2 x 4187
        // + 0.8 x 2025) = 737220, plus 1200000 and 500000, gives 2437220.
        const double expected = water[i] * rho * (liquid[i] * cw + (1 - liquid[i]) * iceCapacity[i]) +
                                soil.DryDensity[i] * soil.DryHeatCapacity[i] + added[i];
        EXPECT_NEAR(capacities[i], expected, 1e-9 * expected) << i;
    }
}

}  // namespace
