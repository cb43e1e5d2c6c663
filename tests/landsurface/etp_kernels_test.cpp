#include "landsurface/etp_kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Wh per MJ: published energies are given in MJ/m² per day.
constexpr double kWhPerMJ = 1e6 / 3600;

}  // namespace

// FAO-56, Examples 17 and 18: es at the maximum and minimum temperatures
// (kPa) and the slope of the saturation curve at the mean (kPa/K).
TEST(EtpKernels, SaturationCurveMatchesPublishedValues) {
    struct Case {
        double temperature;
        double kilopascal;
    };
    for (const Case c : {Case{34.8, 5.56}, Case{25.6, 3.28}, Case{21.5, 2.564}, Case{12.3, 1.431}}) {
        EXPECT_NEAR(etp::SaturationVapourPressure(c.temperature) / 10, c.kilopascal, 0.001 * c.kilopascal)
            << c.temperature;
    }
    for (const Case c : {Case{30.2, 0.246}, Case{16.9, 0.122}}) {
        // D times the psychrometer constant is the slope.
        const double p = 1013;
        const double gamma = p * 1.6158 / (2500.8 - 2.372 * c.temperature);
        EXPECT_NEAR(etp::SlopeToPsychrometerRatio(c.temperature, p) * gamma / 10, c.kilopascal, 0.003 * c.kilopascal)
            << c.temperature;
    }
}

// FAO-56 Examples 17 (Bangkok, April) and 18 (Brussels, 6 July) through the
// combination equation: one 1440-minute part, rs = 70 s/m, ra = 208 / u2.
// Latent heat, psychrometer constant and the vapour-density term differ
// from the reference, so 1% is as close as it gets.
TEST(EtpKernels, CombinationEquationReproducesTheReferenceExamples) {
    struct Case {
        double temperature, pressure, deficit, netRadiation, wind, published;
    };
    for (const Case c : {Case{30.2, 1013, 15.7, 14.33 - 0.14, 2.0, 5.72}, Case{16.9, 1001, 5.88, 13.28, 2.078, 3.9}}) {
        const double energy = c.netRadiation * kWhPerMJ / etp::LatentHeat(c.temperature);
        const double vapour = etp::SaturationVapourPressure(c.temperature) - c.deficit;
        const double value =
            etp::CombinationEquation(c.temperature, c.pressure, vapour, energy, 208 / c.wind, 70, 1440);
        EXPECT_NEAR(value, c.published, 0.01 * c.published) << c.temperature;
    }
    // The deficit never turns negative: supersaturated air adds no aerodynamic term.
    EXPECT_DOUBLE_EQ(etp::CombinationEquation(10, 1013, 50, 0, 100, 0, 60), 0.0);
}

TEST(EtpKernels, SimpleMethodsMatchTheirPublishedForms) {
    // Hamon (Lu et al. 2005) at 20 °C, half a day of daylight, PEC 1.
    EXPECT_NEAR(etp::HamonEvapotranspiration(20, 1, 0.5), 2.852, 0.0005);
    // Wendling, 5000 Wh/m², albedo 0.2, coast factor 1, 15 °C; without the radiation term only the coast term.
    EXPECT_NEAR(etp::WendlingEvapotranspiration(5000, 0.2, 1, 15, true), 3.062, 0.0005);
    EXPECT_NEAR(etp::WendlingEvapotranspiration(5000, 0.2, 1, 15, false), 93.0 * 37 / (138 * 150), 1e-12);
    // Haude, 20 °C, relative humidity 0.5, fh 0.3.
    EXPECT_NEAR(etp::HaudeEvapotranspiration(etp::HaudeSaturationVapourPressure(20), 0.3, 0.5), 3.498, 0.0005);
    // Thom-Oliver above z0 = 0.1 m at 2 m/s; very rough surfaces take the fixed form.
    EXPECT_NEAR(etp::AerodynamicResistance(0.1, 2), 63.70, 0.005);
    EXPECT_DOUBLE_EQ(etp::AerodynamicResistance(2.5, 2), 25 / 2.08);
}

TEST(EtpKernels, HaudeLimits) {
    struct Case {
        double ratio;  // e / es
        double dryness;
    };
    for (const Case c : {Case{1.2, 0}, Case{-0.1, 1}, Case{0.25, 0.75}, Case{1, 0}}) {
        EXPECT_DOUBLE_EQ(etp::HaudeDryness(c.ratio * 10, 10), c.dryness) << c.ratio;
    }
    // Below 0 °C the curve over ice.
    EXPECT_DOUBLE_EQ(etp::HaudeSaturationVapourPressure(-5), 6.11 * std::exp(22.46 * -5 / (-5 + 272.46)));
    EXPECT_DOUBLE_EQ(etp::HaudeEvapotranspiration(60, 0.5, 1), 7.0);
}

TEST(EtpKernels, QuadraticRoots) {
    double r1 = 9, r2 = 9;
    EXPECT_EQ(etp::SolveQuadratic(r1, r2, -3, 2), 2);
    EXPECT_DOUBLE_EQ(r1, 1);
    EXPECT_DOUBLE_EQ(r2, 2);
    EXPECT_EQ(etp::SolveQuadratic(r1, r2, -2, 1), 1);
    EXPECT_DOUBLE_EQ(r1, 1);
    EXPECT_DOUBLE_EQ(r2, 1);
    EXPECT_EQ(etp::SolveQuadratic(r1, r2, 0, 1), 0);
    EXPECT_DOUBLE_EQ(r1, 0);
    EXPECT_DOUBLE_EQ(r2, 0);
}

TEST(EtpKernels, RelativeRadiationThreshold) {
    struct Case {
        std::array<double, 4> cs;
        etp::ThresholdSearch result;
        double threshold;
    };
    using etp::ThresholdSearch;
    const Case cases[] = {
        // The stationary point of the cubic.
        {{0.072, -0.808, 1.749, -0.239}, ThresholdSearch::Found, 0.243103},
        // The zero of a quadratic: the larger root when in 0..1, else the smaller one.
        {{0.06, -0.5, 1, 0}, ThresholdSearch::Found, 0.3},
        {{0.3, -1.6, 1, 0}, ThresholdSearch::Found, 0.8 - std::sqrt(0.34)},
        // The zero of a straight line.
        {{0.5, -1, 0, 0}, ThresholdSearch::Found, 0.5},
        {{2, 1, 0, 0}, ThresholdSearch::NoRoot, 0},
        {{0.5, 0, 0, 0}, ThresholdSearch::NoLinearTerm, 0},
        // A cubic without stationary points.
        {{0, 1, 0, 1}, ThresholdSearch::NoRoot, 0},
    };
    for (const Case& c : cases) {
        double threshold = -1;
        EXPECT_EQ(etp::RelativeRadiationThreshold(c.cs, threshold), c.result) << c.cs[0] << " " << c.cs[1];
        if (c.result == ThresholdSearch::Found) {
            EXPECT_NEAR(threshold, c.threshold, 5e-7) << c.cs[0];
        }
    }
}

TEST(EtpKernels, LayerFileNames) {
    EXPECT_EQ(etp::LayerFileName("out/etp.asc", 2), "out/etp_Layer_2.asc");
    EXPECT_EQ(etp::LayerFileName("etp.stat", 1), "etp_Layer_1.stat");
    EXPECT_EQ(etp::LayerFileName("a.b.c", 12), "a.b_Layer_12.c");
    // Without an extension the number closes the name.
    EXPECT_EQ(etp::LayerFileName("output/etp", 3), "output/etp_Layer_3");
}
