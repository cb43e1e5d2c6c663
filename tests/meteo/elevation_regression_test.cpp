#include "meteo/elevation_regression.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

constexpr double N = 9999;
constexpr double kMarker = -N - 1;

// Stations 1..n; element 0 unused.
struct Stations {
    std::vector<double> value{0}, z{0}, x{0}, y{0};
    void Add(double v, double altitude, double px, double py) {
        value.push_back(v);
        z.push_back(altitude);
        x.push_back(px);
        y.push_back(py);
    }
    int Count() const { return static_cast<int>(value.size()) - 1; }
};

StationRegressionSettings Settings(double hl = 500, double hu = 900, double tolerance = 100, int overlap = 0,
                                   double range = 50, double lapse = -9999) {
    return {N, hl, hu, tolerance, overlap, range, lapse};
}

RegressionCoefficients Fit(const Stations& s, const StationRegressionSettings& settings = Settings()) {
    return FitStationRegression(settings, s.Count(), s.value.data(), s.z.data(), s.x.data(), s.y.data());
}

void ExpectNoNaN(const RegressionCoefficients& r) {
    for (int k = 1; k <= 3; ++k) {
        EXPECT_FALSE(std::isnan(r.a[k])) << k;
        EXPECT_FALSE(std::isnan(r.b[k])) << k;
    }
    for (double v : {r.zLow, r.zUp, r.c0, r.gx, r.gy}) EXPECT_FALSE(std::isnan(v));
}

TEST(ElevationRegression, FourStationsOfOneLapseRateGiveTheShiftForm) {
    Stations s;
    s.Add(10, 200, 0, 0);
    s.Add(9, 400, 1000, 0);
    s.Add(7, 800, 0, 1000);
    s.Add(5, 1200, 1000, 1000);
    const RegressionCoefficients r = Fit(s);
    EXPECT_DOUBLE_EQ(r.zUp, 500);
    EXPECT_EQ(r.zLow, 0);
    EXPECT_DOUBLE_EQ(r.a[1], 11);
    EXPECT_EQ(r.b[1], 0);
    EXPECT_DOUBLE_EQ(r.a[2], 11);
    EXPECT_DOUBLE_EQ(r.b[2], -0.005);
    EXPECT_DOUBLE_EQ(r.a[3], 11);
    EXPECT_DOUBLE_EQ(r.b[3], -0.005);
    EXPECT_NEAR(r.c0, 11, 1e-9);
    EXPECT_NEAR(r.gx, 0, 1e-12);
    EXPECT_NEAR(r.gy, 0, 1e-12);
    // Below 0 m the value of the low line at 0 m.
    EXPECT_NEAR(EvaluateRegressionAt(r, N, 0, 0, -100), 11, 1e-9);
    EXPECT_NEAR(EvaluateRegressionAt(r, N, 0, 0, 1000), 6, 1e-9);
}

TEST(ElevationRegression, SixteenStationsRecoverTheTrendPlane) {
    Stations s;
    const auto v = [](double x, double y, double z) { return 11 - 0.005 * z + 0.001 * x + 0.002 * y; };
    for (double z : {200.0, 400.0, 800.0, 1200.0}) {
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, {1000.0, 0.0}, {0.0, 1000.0}, {1000.0, 1000.0}}) {
            s.Add(v(x, y, z), z, x, y);
        }
    }
    const RegressionCoefficients r = Fit(s);
    EXPECT_NEAR(r.c0, 11, 1e-9);
    EXPECT_NEAR(r.gx, 0.001, 1e-12);
    EXPECT_NEAR(r.gy, 0.002, 1e-12);
    for (double z : {1.0, 300.0, 500.0, 501.0, 2000.0}) {
        EXPECT_NEAR(EvaluateRegressionAt(r, N, 250, 700, z), v(250, 700, z), 1e-9) << z;
    }
}

const std::vector<std::vector<double>> kInversion{
    {10, 200, 0, 0}, {9, 400, 1, 0}, {13.75, 800, 0, 1}, {15.35, 1200, 1, 1}};
const double kMiddleSlope = (14.15 - 8.5) / 400;

struct FitCase {
    const char* name;
    std::vector<std::vector<double>> stations;  // value, z, x, y
    StationRegressionSettings settings;
    double a1, b1, a2, b2, a3, b3, zLow, zUp;
    bool trend;
};

TEST(ElevationRegression, ClassCountsAndLayerFormsGiveTheHandCoefficients) {
    const std::vector<FitCase> cases{
        {"one station", {{4, 300, 0, 0}}, Settings(), 4, 0, 4, 0, 4, 0, 0, 500, false},
        // Without a valid value (-9999 is valid; -10000 and below are not).
        {"stations without a value", {{-10000, 300, 0, 0}, {-12000, 800, 0, 1}}, Settings(), kMarker, 0, kMarker,
         kMarker, kMarker, kMarker, kMarker, kMarker, false},
        {"three stations, no trend", {{10, 200, 0, 0}, {9, 400, 1000, 0}, {7, 800, 0, 1000}}, Settings(), 11, 0, 11,
         -0.005, 11, -0.005, 0, 500, false},
        // Low line 11 - 0.005 z, high line 10.55 + 0.004 z meet at 50 m: below
        // Hl - T, so the inversion form, the middle line joining 8.5 at Hl to 14.15 at Hu.
        {"inversion", kInversion, Settings(), 11, -0.005, 8.5 - 500 * kMiddleSlope, kMiddleSlope, 10.55, 0.004, 500,
         900, true},
        // A single high point pulls the high line through itself and the low
        // line at Hl; the station next below Hl has no value, so it lends none.
        {"single high point", {{10, 200, 0, 0}, {9, 400, 1, 0}, {-10000, 450, 2, 2}, {8, 700, 0, 1}}, Settings(), 11,
         0, 11, -0.005, 9.75, -0.0025, 0, 500, false},
        // A single low point at Hl cannot meet the high line there: the low line takes the high one.
        {"single low point at Hl", {{9, 500, 0, 0}, {-10000, 600, 2, 2}, {7, 800, 1, 0}, {5, 1200, 0, 1}}, Settings(),
         11, 0, 11, -0.005, 11, -0.005, 0, 500, false},
        // Hu = Hl in the inversion form: the middle line is the low line.
        {"equal inversion heights", kInversion, Settings(500, 500), 11, -0.005, 11, -0.005, 10.55, 0.004, 500, 500,
         true},
        // Lapse rate above the upper inversion: the upper line keeps its value at zUp.
        {"upper lapse rate", kInversion, Settings(500, 900, 100, 0, 50, -0.001), 11, -0.005, 8.5 - 500 * kMiddleSlope,
         kMiddleSlope, 10.55 + 0.005 * 900, -0.001, 500, 900, true},
    };
    for (const FitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Stations s;
        for (const auto& st : c.stations) s.Add(st[0], st[1], st[2], st[3]);
        const RegressionCoefficients r = Fit(s, c.settings);
        ExpectNoNaN(r);
        EXPECT_NEAR(r.a[1], c.a1, 1e-9);
        EXPECT_NEAR(r.b[1], c.b1, 1e-12);
        EXPECT_NEAR(r.a[2], c.a2, 1e-9);
        EXPECT_NEAR(r.b[2], c.b2, 1e-12);
        EXPECT_NEAR(r.a[3], c.a3, 1e-9);
        EXPECT_NEAR(r.b[3], c.b3, 1e-12);
        EXPECT_NEAR(r.zLow, c.zLow, 1e-9);
        EXPECT_NEAR(r.zUp, c.zUp, 1e-9);
        if (!c.trend) {
            EXPECT_EQ(r.c0, kMarker);
            EXPECT_EQ(r.gx, kMarker);
        }
    }
}

TEST(ElevationRegression, OverlapAndClustersShareTheStationsNextToTheInversion) {
    // Two high stations within the cluster range collapse into one point at
    // 850 m with 6; with overlap the highest low station joins the high class.
    Stations s;
    s.Add(10, 200, 0, 0);
    s.Add(9, 400, 1, 0);
    s.Add(6.2, 840, 0, 1);
    s.Add(5.8, 860, 1, 1);
    const RegressionCoefficients collapsed = Fit(s, Settings(500, 900, 1000));
    EXPECT_NEAR(collapsed.b[3], (500 * -0.005 + 11 - 6) / (500 - 850), 1e-12);
    EXPECT_NEAR(collapsed.b[2], -0.005, 1e-12);
    // With overlap each class takes the other's station next to Hl.
    const auto slope = [](std::vector<std::pair<double, double>> points) {
        double mz = 0, mv = 0;
        for (const auto& [z, v] : points) mz += z / points.size(), mv += v / points.size();
        double zv = 0, zz = 0;
        for (const auto& [z, v] : points) zv += (z - mz) * (v - mv), zz += (z - mz) * (z - mz);
        return zv / zz;
    };
    const RegressionCoefficients overlapped = Fit(s, Settings(500, 900, 1000, 1));
    EXPECT_NEAR(overlapped.b[2], slope({{200, 10}, {400, 9}, {840, 6.2}}), 1e-12);
    EXPECT_NEAR(overlapped.b[3], slope({{400, 9}, {840, 6.2}, {860, 5.8}}), 1e-12);
}

TEST(ElevationRegression, TrendStationsOnOneLineGiveNoTrend) {
    Stations s;
    for (int i = 0; i < 5; ++i) s.Add(10 - i, 200.0 * (i + 1), 100.0 * i, 50.0 * i);
    const RegressionCoefficients r = Fit(s);
    ExpectNoNaN(r);
    EXPECT_EQ(r.c0, kMarker);
}

TEST(ElevationRegression, EvaluationPicksTheLayerAndTheTrend) {
    RegressionCoefficients r;
    r.a = {0, 1, 2, 3};
    r.b = {0, 0.1, 0.2, 0.3};
    r.zLow = 100;
    r.zUp = 200;
    r.c0 = kMarker;
    struct Case {
        double z, expected;
    };
    for (const Case& c : {Case{99, 1 + 9.9}, Case{100, 2 + 20}, Case{200, 2 + 40}, Case{200.5, 3 + 60.15}}) {
        EXPECT_DOUBLE_EQ(EvaluateRegressionAt(r, N, 0, 0, c.z), c.expected) << c.z;
    }
    // zLow above zUp: the upper test comes first.
    r.zLow = 300;
    EXPECT_DOUBLE_EQ(EvaluateRegressionAt(r, N, 0, 0, 250), 3 + 75);
    r.c0 = 5;
    r.gx = 0.01;
    r.gy = 0.02;
    EXPECT_DOUBLE_EQ(EvaluateRegressionAt(r, N, 100, 100, 250), 5 + 1 + 2 + (3 - 1) + 75);
    r.a[1] = kMarker;
    EXPECT_EQ(EvaluateRegressionAt(r, N, 0, 0, 250), kMarker);
}

TEST(ElevationRegression, DeterminantFollowsSarrus) {
    EXPECT_DOUBLE_EQ(Determinant3({0, 2, 0, 1}, {0, 1, 3, 2}, {0, 1, 1, 2}), 6);
    EXPECT_DOUBLE_EQ(Determinant3({0, 2, 0, 1}, {0, 1, 3, 2}, {0, 1, 1, 1}), 0);
}

}  // namespace
