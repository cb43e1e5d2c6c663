// Heat kernels of one soil column on hand-built columns.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "soil/soil_heat.h"
#include "tables/soil_type.h"

using namespace soil_heat;

namespace {

// A homogeneous column of L layers of `thickness`, its conductivity and
// heat capacity fixed, with every heat array the kernels need.
struct HeatColumn {
    // Each vector holds layers + 1 entries. Layers count from 1 at the top, and entry 0 is left
    // for the surface or, in the flux arrays, the top face. Vectors given no value start at zero,
    // so a column has no water flux until a test fills w.
    HeatColumn(int layers, double thickness, double temperature)
        : L(layers), n(static_cast<std::size_t>(layers) + 1), d(n, thickness), lambda(n, 1.2), capacity(n, 2.4e6),
          T(n, temperature), before(n), q(n), change(n), a(n), b(n), c(n), r(n), next(n), m(n), w(n) {}
    // One step of the chosen scheme: explicit (method 10 or below) with the bounds.
    void Step(int method, int seconds, const Boundary& boundary) {
        if (method <= 10) {
            ComputeHeatFluxes(q, lambda, d, T, boundary.lowerTemperature, boundary.airTemperature, boundary.nFactor,
                              L);
            // The change is derived from the fluxes just written to q, so the two calls cannot
            // trade places.
            ComputeTemperatureChange(change, q, d, capacity, seconds, L);
            // The old temperatures are kept apart because the update overwrites T.
            before = T;
            UpdateTemperatures(T, before, change, q, true, boundary.lowerTemperature, boundary.airTemperature, L);
        } else {
            BuildHeatEquation(method, lambda, capacity, d, seconds, boundary, T, {a, b, c, r}, next, m, w, L);
            // The solution arrives in next and has to be copied back for the following step to
            // start from it. Entry 0 is skipped, so T[0] keeps its starting value.
            for (std::size_t i = 1; i < n; ++i) T[i] = next[i];
        }
    }
    // Depth of a layer's centre in metres, right for equal layers alone: with 0.125 m layers,
    // layer 1 lies at 0.0625 and layer 8 at 0.9375.
    double Centre(int l) const { return (l - 0.5) * d[1]; }
    // Unweighted, which equals the mean over depth because the layers are equally thick. Entry 0
    // is no layer and stays out.
    double Mean() const {
        double sum = 0;
        for (std::size_t i = 1; i < n; ++i) sum += T[i];
        return sum / L;
    }
    int L;
    // Has to stay declared ahead of the vectors: members are initialised in declaration order, and
    // the vectors take their size from it.
    std::size_t n;
    std::vector<double> d, lambda, capacity, T, before, q, change, a, b, c, r, next, m, w;
};

// The value is stored twice because the kernels read layer 1 at index 1; index 0 is filler.
SoilTypeRecord OneLayerSoil(double thetaSat, double dryConductivity) {
    SoilTypeRecord soil;
    soil.layerCount = 1;
    soil.theta_sat = {thetaSat, thetaSat};
    soil.theta_res = {0.05, 0.05};
    soil.DryThermalConduct = {dryConductivity, dryConductivity};
    return soil;
}

TEST(SoilHeat, ThermalConductivityAndLatentTerm) {
    const double ls = 2.0, lw = 0.5562, li = 2.33, ts = 0.4;
    const SoilTypeRecord soil = OneLayerSoil(ts, ls);
    struct Case {
        const char* name;
        double theta, f, expected;
    };
    // With full pores the expected value is a geometric mean weighted by volume: 2^0.6 *
    // 0.5562^0.4, about 1.199. Ice takes over the frozen part of the water's exponent. Empty pore
    // space adds linearly instead, and the rest is a geometric mean over its own volume: at theta
    // 0.2 the solid's 0.6 and the water's 0.2 share 0.8, which gives 0.00524 + 1.1619, about
    // 1.167.
    const Case cases[] = {
        {"saturated, unfrozen", ts, 1, std::pow(ls, 1 - ts) * std::pow(lw, ts)},
        {"saturated, half frozen", ts, 0.5,
         std::pow(ls, 1 - ts) * std::pow(lw, 0.5 * ts) * std::pow(li, 0.5 * ts)},
        {"dry", 0, 1, 0.0262 * ts + (1 - ts) * ls},
        {"unsaturated, unfrozen", 0.2, 1,
         0.0262 * 0.2 + 0.8 * std::pow(ls, 0.6 / 0.8) * std::pow(lw, 0.2 / 0.8)},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<double> lambda(2), f{0, k.f}, theta{0, k.theta};
        ComputeThermalConductivity(lambda, soil, f, theta, lw, li, 1);
        EXPECT_NEAR(lambda[1], k.expected, 1e-12);
    }

    // Three layers at, below and above the residual content of 0.05. The first two have no water
    // that can freeze, so their term must be exactly 0 and not negative.
    const std::vector<double> theta{0, 0.05, 0.04, 0.25}, thetaRes{0, 0.05, 0.05, 0.05};
    // s is input and output: it comes in as a factor of 3 and leaves multiplied by the latent heat
    // of the water above the residual content, 334000 * 1000 * 0.2 * 3 = 2.004e8 in layer 3.
    std::vector<double> s{0, 3, 3, 3};
    ComputeLatentHeat(theta, thetaRes, s, 334000, 1000, 3);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], 0.0);
    EXPECT_DOUBLE_EQ(s[3], 334000 * 1000 * 0.2 * 3);
}

TEST(SoilHeat, ColumnAtTheSurfaceTemperatureStaysPut) {
    for (int method : {10, 11, 12}) {
        SCOPED_TRACE(method);
        HeatColumn col(5, 0.1, 4);
        std::fill(col.w.begin(), col.w.end(), -1e-6);
        Boundary boundary;
        // The n-factor scales the air temperature to that of the surface: 0.5 * 8 = 4, the same as
        // the column and the lower boundary, so no gradient is left to drive heat.
        boundary.airTemperature = 8;
        boundary.nFactor = 0.5;
        boundary.lowerTemperature = 4;
        boundary.snow = true;  // infiltration arrives at 0 degC, but none enters through macropores
        col.Step(method, 600, boundary);
        if (method <= 10) {
            // Starts at 0 to take in the flux through the surface. Equal temperatures subtract to
            // exactly zero, hence no tolerance here; the solved equations of the other methods get
            // one below.
            for (std::size_t i = 0; i < col.n; ++i) EXPECT_EQ(col.q[i], 0.0) << i;
            for (std::size_t i = 1; i < col.n; ++i) EXPECT_EQ(col.change[i], 0.0) << i;
        }
        for (std::size_t i = 1; i < col.n; ++i) EXPECT_NEAR(col.T[i], 4, 1e-12) << i;
    }
}

TEST(SoilHeat, BoundedUpdate) {
    // Layer 2 gains from below and loses a little at its top; a step far too
    // long for the explicit scheme would carry it past layer 3.
    HeatColumn col(3, 0.1, 0);
    col.T = {0, 4, 5, 10};
    ComputeHeatFluxes(col.q, col.lambda, col.d, col.T, 10, 4, 1, 3);
    // Positive heat flux points upward. Both faces of layer 2 must carry such a flux, or the case
    // described above has not been set up.
    ASSERT_GE(col.q[1], 0.0);
    ASSERT_GE(col.q[2], 0.0);
    // Conduction brings 1.2 * 5 / 0.1 = 60 from layer 3 and takes 12 to layer 1. The net 48 over
    // 200000 s, on a layer holding 2.4e5 per degree, is a rise of 40 degrees from 5.
    ComputeTemperatureChange(col.change, col.q, col.d, col.capacity, 200000, 3);
    std::vector<double> unbounded = col.T;
    UpdateTemperatures(unbounded, col.T, col.change, col.q, false, 10, 4, 3);
    // Shows that the bound has something to do; without this overshoot the checks below would pass
    // for nothing.
    ASSERT_GT(unbounded[2], 10.0);
    std::vector<double> bounded = col.T;
    UpdateTemperatures(bounded, col.T, col.change, col.q, true, 10, 4, 3);
    EXPECT_LE(bounded[2], 10.0);
    // The bound puts the layer exactly on the warmer neighbour's 10 degrees, not merely somewhere
    // below it.
    EXPECT_EQ(bounded[2], 10.0);
}

TEST(SoilHeat, InsulatedBottom) {
    struct Case {
        const char* name;
        bool heatFlux;
        bool bottomCools;
    };
    const Case cases[] = {
        {"zero heat flux below", true, false},
        {"cold lower boundary", false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HeatColumn col(4, 0.1, 3);
        Boundary boundary;
        boundary.airTemperature = 3;
        // Set in both cases. With a prescribed flux of 0 it must have no effect, which the
        // unchanged column at 3 degrees proves; without one it has to draw heat out of layer 4.
        boundary.lowerTemperature = -20;
        boundary.hasLowerHeatFlux = k.heatFlux;
        boundary.lowerHeatFlux = 0;
        for (int i = 0; i < 50; ++i) col.Step(11, 3600, boundary);
        if (k.bottomCools) {
            EXPECT_LT(col.T[4], 2.0);
        } else {
            for (std::size_t i = 1; i < col.n; ++i) EXPECT_NEAR(col.T[i], 3, 1e-12) << i;
        }
    }
}

// The linear profile of the first step is the steady state of conduction.
TEST(SoilHeat, SteadyConduction) {
    for (int method : {10, 11}) {
        SCOPED_TRACE(method);
        HeatColumn col(8, 0.125, 0);
        const double air = 12, low = 2, depth = 1;
        for (int l = 1; l <= 8; ++l) {
            const double v = col.Centre(l) / depth;
            // Linear from 12 at the surface to 2 at the bottom edge: 11.375 in the first centre,
            // 2.625 in the last. The boundaries lie half a layer beyond these centres, so a kernel
            // that used a whole layer there would bend the profile.
            col.T[static_cast<std::size_t>(l)] = low * v + air * (1 - v);
        }
        const std::vector<double> start = col.T;
        Boundary boundary;
        boundary.airTemperature = air;
        boundary.lowerTemperature = low;
        for (int i = 0; i < 200; ++i) col.Step(method, 300, boundary);
        for (std::size_t i = 1; i < col.n; ++i) EXPECT_NEAR(col.T[i], start[i], 1e-10) << i;
    }
}

// A daily wave at the surface: amplitude e^(-z/D), lag z/D radians.
TEST(SoilHeat, DailyWaveIsDampedAndDelayed) {
    const double thickness = 0.01;
    HeatColumn col(150, thickness, 5);
    const double omega = 2 * std::numbers::pi / 86400;
    // Damping depth sqrt(2 k / omega) with diffusivity k = 1.2 / 2.4e6 = 5e-7, about 0.117 m. The
    // column of 1.5 m is over twelve times as deep, so its fixed bottom hardly touches the wave.
    const double D = std::sqrt(2 * col.lambda[1] / (col.capacity[1] * omega));
    Boundary boundary;
    boundary.lowerTemperature = 5;
    const int step = 300;
    const int perDay = 86400 / step;
    std::vector<double> sine(col.n), cosine(col.n);
    for (int s = 0; s < 12 * perDay; ++s) {
        // The air temperature is taken at the end of the step, the time to which the new
        // temperatures belong and at which they are sampled below.
        const double t = (s + 1) * step;
        boundary.airTemperature = 5 + 10 * std::sin(omega * t);
        col.Step(11, step, boundary);
        if (s >= 10 * perDay) {  // the last two days: the periodic state
            for (std::size_t i = 1; i < col.n; ++i) {
                // Projects the deviation on sine and cosine. The sums must cover whole days, or
                // the two would not be orthogonal and amplitude and lag would mix.
                sine[i] += (col.T[i] - 5) * std::sin(omega * t);
                cosine[i] += (col.T[i] - 5) * std::cos(omega * t);
            }
        }
    }
    // The surface temperature sits half a layer above the first centre: the
    // wave is measured against the depth below the air.
    for (double depth : {0.5 * D, D, 2 * D}) {
        SCOPED_TRACE(depth / D);
        // Inverts the centre depth (i - 0.5) * thickness. For D = 0.117 it gives round(12.2) = 12,
        // whose centre is at 0.115 m; z then uses that centre and not the depth asked for.
        const auto i = static_cast<std::size_t>(std::lround(depth / thickness + 0.5));
        const double z = (static_cast<double>(i) - 0.5) * thickness;
        // Over N samples of whole days sin^2 sums to N / 2, so the amplitude is 2 / N times the
        // length of the two sums, with N = 2 * 288 = 576.
        const double amplitude = 2 * std::hypot(sine[i], cosine[i]) / (2 * perDay);
        // A sin(wt - lag) has the cosine part -A sin(lag), hence the minus sign. The deepest lag
        // is about 2 radians, below pi, so atan2 does not wrap.
        const double lag = -std::atan2(cosine[i], sine[i]);
        EXPECT_NEAR(amplitude / (10 * std::exp(-z / D)), 1, 0.05);
        EXPECT_NEAR(lag, z / D, 0.05 * std::max(z / D, 1.0));
    }
}

TEST(SoilHeat, InfiltrationCarriesSurfaceHeatDown) {
    struct Case {
        const char* name;
        double flux;
        bool faster;
    };
    const Case cases[] = {
        {"infiltrating water", -2e-6, true},
        {"no water flux", 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        HeatColumn conduction(6, 0.1, 0), advection(6, 0.1, 0);
        for (HeatColumn* col : {&conduction, &advection}) std::fill(col->w.begin(), col->w.end(), k.flux);
        // w holds the flux through the lower face of each layer, negative downward. Closing the
        // bottom face keeps water from carrying heat out there.
        advection.w[6] = 0;
        conduction.w[6] = 0;
        Boundary boundary;
        boundary.airTemperature = 15;
        boundary.lowerTemperature = 0;
        for (int i = 0; i < 24; ++i) {
            conduction.Step(11, 3600, boundary);
            advection.Step(12, 3600, boundary);
        }
        EXPECT_GT(conduction.Mean(), 0.0);
        if (k.faster) {
            EXPECT_GT(advection.Mean(), conduction.Mean() + 0.1);
            // Water entering at 15 degrees can warm a layer no further than that; a higher value
            // would be an overshoot of the scheme.
            for (std::size_t i = 1; i < advection.n; ++i) EXPECT_LE(advection.T[i], 15.0) << i;
        } else {
            // Without water flux method 12 must reduce to method 11 bit for bit, so the comparison
            // is exact.
            for (std::size_t i = 1; i < advection.n; ++i) EXPECT_EQ(advection.T[i], conduction.T[i]) << i;
        }
    }
}

TEST(SoilHeat, StepCounts) {
    struct Case {
        // Counts asked for by the two processes, then the expected result, where heat = water *
        // perWater. For 7 and 3 the ratio rounds up to 3, giving 9 heat steps; 6 is exactly twice
        // 3 and still raises the water steps instead.
        int nHeat, nWater, water, heat, perWater;
    };
    const Case cases[] = {
        {7, 3, 3, 9, 3},  // more than twice: the next multiple above
        {5, 3, 5, 5, 1},  // up to twice: both the larger
        {1, 4, 4, 4, 1},
        {6, 3, 6, 6, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.nHeat) + " heat, " + std::to_string(k.nWater) + " water");
        const StepCounts s = CombineSteps(k.nHeat, k.nWater);
        EXPECT_EQ(s.water, k.water);
        EXPECT_EQ(s.heat, k.heat);
        EXPECT_EQ(s.heatPerWater, k.perWater);
    }
}

// The heat steps of a sub-step last it whole, also where the count searched
// over the model step exceeds the sub-step's seconds or does not divide them.
TEST(SoilHeat, HeatStepsLastTheSubStep) {
    struct Case {
        const char* name;
        double subStep;
        int count;
    };
    const Case cases[] = {
        {"a longest step of 0 raised to 3601 steps of an hour", 3600, 3601},
        {"60 hourly sub-steps with the 60 s default", 60, 60},
        {"96 daily sub-steps", 900, 1440},
        {"12 hourly sub-steps: 61 steps in 300 s", 300, 61},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const double length = HeatStepSeconds(k.subStep, k.count);
        // The length has to be fractional: 3600 s in 3601 steps is 0.9997 s, which whole seconds
        // would cut to 0.
        EXPECT_GT(length, 0.0);
        double run = 0;
        for (int i = 0; i < k.count; ++i) run += length;
        // Relative tolerance, since adding up to 3601 rounded lengths gathers error.
        EXPECT_NEAR(run, k.subStep, 1e-9 * k.subStep);
    }
    // A count that divides the sub-step keeps its whole seconds.
    EXPECT_EQ(HeatStepSeconds(3600, 12), 300.0);
}

TEST(SoilHeat, HeatStepSearch) {
    struct Case {
        const char* name;
        // The count grows until the trial change is reached, within limits set by the two step
        // lengths. A longest step of 1800 s asks for at least 2 steps in the hour. A trial change
        // of 1000 would need n = 2000, but a shortest step of 600 s stops at 6.
        double air, top, trial, shortest, longest;
        int expected;
    };
    const Case cases[] = {
        {"longest step binds", 5, 5, 0, 60, 1800, 2},
        {"trial change binds: 0.25 n 2 reaches 3 at n = 6", 7, 5, 3, 60, 3600, 6},
        {"shortest step binds", 7, 5, 1000, 600, 3600, 6},
        {"no longest step: one-second steps", 5, 5, 0, 60, 0, 3600},
        {"no shortest step, the air at T_1", 5, 5, 0.1, 0, 3600, 3600},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_EQ(HeatStepCount(3600, k.air, k.top, k.trial, k.shortest, k.longest), k.expected);
    }
}

TEST(SoilHeat, ThawDepth) {
    // Three layers of 0.2 m under a surface at 100 m: centres at 99.9, 99.7, 99.5.
    const std::vector<double> z{100, 99.8, 99.6, 99.4};
    const std::vector<double> Tf{0, -0.5, -0.5, -0.5};
    struct Case {
        const char* name;
        std::vector<double> T;
        double low;
        double expected;
    };
    // Depths are negative below the surface. From 1.5 to -1.5 the freezing point -0.5 is passed
    // after 2/3 of the 0.2 m between centres, at -0.2333. A front between the last layer and the
    // lower boundary is put at the bottom of the profile, -0.6, without interpolation; 0 means
    // that no front was found.
    const Case cases[] = {
        {"front between the first two centres", {0, 1.5, -1.5, -3}, -4, 99.9 - 0.2 * 2.0 / 3.0 - 100},
        {"only the lower boundary frozen", {0, 3, 2, 1}, -1, -0.6},
        {"nothing frozen", {0, 3, 2, 1}, 0.5, 0},
        {"the lower of two fronts", {0, 1.5, -1.5, 0.5}, -4, -0.6},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EXPECT_NEAR(ThawDepth(k.T, Tf, z, k.low, 3), k.expected, 1e-12);
    }
}

TEST(SoilHeat, FreezingTemperatureFromTheCurve) {
    SoilTypeRecord soil;
    soil.layerCount = 1;
    soil.freezingCurveSteps = 1000;
    soil.liquidFractionCurve.Allocate(2, 1001);
    double* curve = soil.liquidFractionCurve[1];
    // Entry e belongs to -e / 100 degrees, so the drop at e = 40 is the first value at or below
    // 0.5 and gives -0.4.
    for (int e = 0; e <= 1000; ++e) curve[e] = e < 40 ? 1.0 : 0.2;
    EXPECT_DOUBLE_EQ(FreezingTemperature(soil, 1, 0.5), -0.4);
    EXPECT_DOUBLE_EQ(FreezingTemperature(soil, 1, 0.1), -10);  // none at or below: the last entry
    // One low entry ahead of the drop shows that the search starts at the warm end and that a
    // value equal to the one sought counts.
    curve[1] = 0.5;
    EXPECT_DOUBLE_EQ(FreezingTemperature(soil, 1, 0.5), -0.01);
}

}  // namespace
