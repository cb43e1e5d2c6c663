/*
 * Checks how station values are carried over to points and rows of cells: by inverse distance,
 * plain or in a frame turned and shrunk for anisotropy, and by the nearest station, with or
 * without a correction for elevation. Stations collects 1-based arrays and View lends them to a
 * StationInterpolation; Point keeps both together with the scratch array for the point operations.
 * RotationTest adds a module with a memory-grid table and coordinate grids for the parts that
 * register rotated grids or report errors. Expected values are worked out by hand, taken from a
 * reference table, or, for threads and vector units, compared bit by bit with another run of the
 * same calculation.
 */
#include "meteo/station_interpolation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"

namespace {

constexpr double kNodata = 9999;    // N of the section
constexpr double kMissing = -10000; // -N-1
// The same number as -N, which is a valid station value. In a coordinate grid it marks a cell
// without coordinates, so the two meanings must be kept apart.
constexpr double kGridNodata = -9999;

// One station file, 1-based like the owner's arrays.
struct Stations {
    // Each array starts with an unused element, so that station j is found at index j.
    std::vector<double> value{0.0};
    std::vector<double> altitude{0.0};
    std::vector<double> x{0.0};
    std::vector<double> y{0.0};

    // Appends to all four arrays, which keeps their lengths equal, and returns the object so that
    // calls can be chained. The value comes before the altitude in the argument list.
    Stations& Add(double sx, double sy, double v, double z = 0) {
        x.push_back(sx);
        y.push_back(sy);
        value.push_back(v);
        altitude.push_back(z);
        return *this;
    }
    // Lends pointers into the vectors and copies nothing. Take the view after the last Add, since
    // a growing vector may move its elements, and keep the Stations alive as long as the view is
    // used.
    StationArrays View() const {
        return {static_cast<int>(value.size()) - 1, value.data(), altitude.data(), x.data(), y.data()};
    }
};

// The limit is passed on as it is stored, without conversion. For weight 2 the caller has to give
// the square, so 200 m is 40000; for weights 1 and 1.5 it is the distance itself.
StationInterpolationSettings Settings(double weight, double storedMaxDistance, int method = 1) {
    StationInterpolationSettings s;
    s.method = method;
    s.nodata = kNodata;
    s.idwWeight = weight;
    s.maxDistance = storedMaxDistance;
    s.gridNodata = kGridNodata;
    return s;
}

// The interpolation of its own copy of one station file, with its scratch space.
struct Point {
    // The view points into the copied stations, not into the argument, so a temporary may be
    // passed. Scratch gets one element per station plus the unused element 0.
    Point(const Stations& from, const StationInterpolationSettings& settings)
        : stations(from), view(stations.View()), interpolation(settings, {&view, 1}), scratch(from.value.size()) {}
    // The first argument is the index of the station file, which is 0 because a Point has a single
    // one.
    double Idw(double x, double y) { return interpolation.InterpolateIdw(0, scratch.data(), x, y); }
    double Anisotropic(double x, double y) {
        return interpolation.InterpolateIdwAnisotropic(0, scratch.data(), x, y);
    }
    double Thiessen(double x, double y) { return interpolation.InterpolateThiessen(0, scratch.data(), x, y); }

    // Members are initialised in the order of declaration: the view needs the copied stations and
    // the interpolation needs the view. Changing the order would read members before they are set.
    Stations stations;
    StationArrays view;
    StationInterpolation interpolation;
    std::vector<double> scratch;
};

// Three valid stations and a missing one right next to the cells used.
Stations Triangle() {
    // Seen from (200, 100) the first two stations are 100 m away, the third sqrt(100^2 + 300^2),
    // about 316 m, and the missing one only 20 m. If the missing station were counted, it would
    // dominate the result.
    Stations s;
    s.Add(100, 100, 10).Add(300, 100, 20).Add(100, 400, 40).Add(200, 120, kMissing);
    return s;
}

// Worked for exponent 2 at (200, 100): the weights are 1e-4, 1e-4 and 1e-5, the weighted sum is
// 0.0034, and 0.0034 / 0.00021 = 340 / 21. With a stored limit of 40000 the third station drops
// out and (10 + 20) / 2 = 15 remains. The key is the exponent in thousandths without the
// remainder, so 1.0005 is handled like 1.
TEST(StationIdw, WeightsByExponentKeyAndMaximumDistance) {
    const double far = std::sqrt(1e5);           // (100, 400) seen from (200, 100)
    const double farFromLeft = std::sqrt(92500);  // (100, 400) seen from (150, 100)
    struct Case {
        const char* name;
        double weight, storedMax, x, y, expected;
        int key;
    };
    // For exponent 2.0005 the squared distances from (150, 100) are 2500, 22500 and 92500. The
    // limit of 30000 keeps the first two, which gives (10 / 2500 + 20 / 22500) / (1 / 2500 + 1 /
    // 22500) = 11. On a station the distance 1 replaces 0, which avoids a division by zero; the
    // result there is slightly above the station's own 10.
    const Case cases[] = {
        {"p 2, squared limit", 2, 1e12, 200, 100, 340.0 / 21.0, 2000},
        {"p 1", 1, 1e6, 200, 100, (0.3 + 40 / far) / (0.02 + 1 / far), 1000},
        {"p 1.5 by power", 1.5, 1e6, 200, 100,
         (0.03 + 40 * std::pow(far, -1.5)) / (0.002 + std::pow(far, -1.5)), 1500},
        {"p 2, far station beyond 200 m", 2, 40000, 200, 100, 15, 2000},
        {"p 2, nothing within 50 m", 2, 2500, 200, 100, kMissing, 2000},
        {"p 1.0005 takes 1/d", 1.0005, 1000, 150, 100,
         (10 / 50.0 + 20 / 150.0 + 40 / farFromLeft) / (1 / 50.0 + 1 / 150.0 + 1 / farFromLeft), 1000},
        // The limit of such a p is not squared, yet compared with the squared distance.
        {"p 2.0005 takes 1/s against an unsquared limit", 2.0005, 30000, 150, 100, 11, 2000},
        {"a cell on a station has distance 1", 2, 1e12, 100, 100,
         (10 + 20 / 4e4 + 40 / 9e4) / (1 + 1 / 4e4 + 1 / 9e4), 2000},
    };
    const Stations stations = Triangle();
    for (const Case& c : cases) {
        Point point(stations, Settings(c.weight, c.storedMax));
        EXPECT_EQ(point.interpolation.ExponentKey(), c.key) << c.name;
        EXPECT_DOUBLE_EQ(point.Idw(c.x, c.y), c.expected) << c.name;
    }
}

// After a call scratch[j] holds the weight of station j: 1 / 100^2 = 1e-4 for the first and 1 /
// 1e5 = 1e-5 for the third. The missing fourth station must have exactly 0, not merely a small
// weight.
TEST(StationIdw, MissingStationsWeighNothingAndScratchHoldsTheWeights) {
    const Stations stations = Triangle();
    Point point(stations, Settings(2, 1e12));
    point.Idw(200, 100);
    EXPECT_DOUBLE_EQ(point.scratch[1], 1e-4);
    EXPECT_DOUBLE_EQ(point.scratch[3], 1e-5);
    EXPECT_EQ(point.scratch[4], 0.0);
}

// One station lies a metre inside the limit and one a metre outside it. Only the value 5 of the
// inner one may come through, and with the outer station alone the result is the marker.
TEST(StationIdw, LimitOfAThousandMetresWithWeightTwo) {
    Stations stations;
    stations.Add(999, 0, 5).Add(0, 1001, 50);
    Point point(stations, Settings(2, 1000.0 * 1000.0));
    EXPECT_DOUBLE_EQ(point.Idw(0, 0), 5);
    Stations beyond;
    beyond.Add(0, 1001, 50);
    EXPECT_EQ(Point(beyond, Settings(2, 1e6)).Idw(0, 0), kMissing);
}

// The arrays hold nothing but the unused element 0. Each operation has to return the marker -N-1
// instead of dividing by a weight sum of zero.
TEST(StationIdw, NoStationGivesTheMarker) {
    const Stations none;
    Point point(none, Settings(2, 1e12));
    EXPECT_EQ(point.Idw(0, 0), kMissing);
    EXPECT_EQ(point.Anisotropic(0, 0), kMissing);
    EXPECT_EQ(point.Thiessen(0, 0), kMissing);
    EXPECT_EQ(point.interpolation.InterpolateThiessenLapseRate(0, 0, 0, -0.005, -9999, -9999), kMissing);
}

// Inverse distance with exponent 2 in long double, the formula as written.
double NaiveIdw(const Stations& s, double x, double y) {
    long double weights = 0;
    long double weighted = 0;
    for (std::size_t j = 1; j < s.value.size(); ++j) {
        // Skips what is below -N, so -9999 itself would count. The formula has no replacement for
        // distance 0; it relies on points that do not fall on a station.
        if (s.value[j] < -kNodata) continue;
        const long double dx = static_cast<long double>(s.x[j]) - x;
        const long double dy = static_cast<long double>(s.y[j]) - y;
        const long double d2 = dx * dx + dy * dy;
        weights += 1 / d2;
        weighted += s.value[j] / d2;
    }
    return static_cast<double>(weighted / weights);
}

// Twelve stations in metric coordinates over a 5 x 8 grid of 10 km cells;
// no cell centre lies on a station.
Stations RealLookingStations() {
    // The twelfth station is missing and lies in the interior of the grid. Its -10000 would show
    // at once in the surrounding cells if it were weighted.
    Stations s;
    s.Add(3452310, 5321770, 4.3).Add(3467805, 5334120, 2.9).Add(3481240, 5309415, 6.1);
    s.Add(3495620, 5328860, -0.4).Add(3458930, 5296210, 7.6).Add(3503475, 5301940, 5.2);
    s.Add(3474115, 5345330, 1.8).Add(3512860, 5339075, -1.7).Add(3488390, 5318540, 3.5);
    s.Add(3443765, 5338210, 0.9).Add(3521430, 5315690, 4.8).Add(3469540, 5312305, kMissing);
    return s;
}

// NaiveIdw over the cell centres, row 1 at the north edge.
constexpr double kReferenceIdw[5][8] = {
    {1.19628133, 2.66957804, 2.87981322, 2.64325243, 2.02606322, 0.60679108, 0.223148805, -0.948962877},
    {3.46827695, 4.02612967, 3.33350775, 3.24692741, 2.86034935, 0.593047381, 1.55949922, 2.45558102},
    {4.02536772, 4.21283992, 4.19241711, 4.59815371, 4.1118872, 3.36329697, 3.36528303, 4.17307866},
    {4.83383132, 5.75388155, 5.5243435, 5.2530061, 5.2677185, 4.43980231, 4.99416613, 4.26455918},
    {5.60794882, 7.24494628, 6.78496941, 5.18351757, 4.70091505, 4.57864165, 4.78319353, 4.31410423},
};

// Compares twice with the same table: the naive formula confirms the table, then the interpolation
// is held against it. Both comparisons are made in float because the table has only nine digits.
TEST(StationIdw, MatchesTheNaiveFormulaOnRealLookingStations) {
    const Stations stations = RealLookingStations();
    // 200 km, beyond the grid, squared as the section reader stores it.
    Point point(stations, Settings(2, 200000.0 * 200000.0));
    for (int r = 1; r <= 5; ++r) {
        for (int c = 1; c <= 8; ++c) {
            const double x = 3440000 + (c - 0.5) * 10000;
            // Row 1 is the northernmost: its centres have y = 5290000 + 4.5 * 10000 = 5335000, and
            // those of row 5 have 5295000.
            const double y = 5290000 + (5 - r + 0.5) * 10000;
            const double expected = kReferenceIdw[r - 1][c - 1];
            EXPECT_FLOAT_EQ(static_cast<float>(NaiveIdw(stations, x, y)), static_cast<float>(expected));
            EXPECT_FLOAT_EQ(static_cast<float>(point.Idw(x, y)), static_cast<float>(expected))
                << "row " << r << " column " << c;
        }
    }
}

// From (0, 0) the stations 1, 2 and 4 are equally far, so a later station may replace an earlier
// one only if it is strictly nearer.
TEST(StationThiessen, NearestValidStationFirstOfEquals) {
    Stations stations;
    stations.Add(0, 100, 1).Add(100, 0, 2).Add(10, 10, kMissing).Add(-100, 0, 3).Add(500, 500, -9999);
    struct Case {
        double x, y, expected;
    };
    const Case cases[] = {
        {0, 0, 1},        // three at 100 m: the first listed; the missing one nearer is skipped
        {90, 0, 2},
        {-60, 0, 3},
        {480, 480, -9999},  // -N itself is valid
    };
    // The stored limit of 1 is smaller than the distances that occur here and still a station is
    // found: the maximum distance plays no part in the nearest-station search.
    Point point(stations, Settings(2, 1));
    for (const Case& c : cases) EXPECT_EQ(point.Thiessen(c.x, c.y), c.expected) << c.x << ", " << c.y;
    point.Thiessen(90, 0);
    // For this method scratch holds squared distances: from (90, 0) to station 2 at (100, 0) it is
    // 10^2 = 100.
    EXPECT_EQ(point.scratch[2], 100.0);
    Stations missing;
    missing.Add(0, 0, kMissing);
    EXPECT_EQ(Point(missing, Settings(2, 1)).Thiessen(0, 0), kMissing);
}

// The path from station to cell is split at the inversion height, with the lower rate applied
// below it and the upper rate above. From 500 m to 1500 m with the inversion at 1000 m: 10 + 500 *
// (-0.005) + 500 * 0.002 = 8.5. Downwards from 1200 m to 600 m: 10 - 200 * 0.002 + 400 * 0.005 =
// 11.6. An inversion of -9999 means there is none, and the lower rate covers the whole height: 10
// - 1000 * 0.005 = 5.
TEST(StationThiessen, LapseRatesAroundTheInversion) {
    struct Case {
        const char* name;
        double stationZ, z, inversion, expected;
    };
    const double lower = -0.005;
    const double upper = 0.002;
    const Case cases[] = {
        {"no inversion", 500, 1500, -9999, 5},
        {"both below", 500, 800, 1000, 8.5},
        {"station below, cell above", 500, 1500, 1000, 8.5},
        {"both above", 1200, 1500, 1000, 10.6},
        {"station above, cell below", 1200, 600, 1000, 11.6},
        {"both at the inversion", 1000, 1000, 1000, 10},
    };
    for (const Case& c : cases) {
        Stations stations;
        // The missing station is only 5 m from the point and the one used is 10 m away, so the
        // case also fails if missing values or their altitudes are taken.
        stations.Add(0, 0, 10, c.stationZ).Add(5, 0, kMissing, 3000).Add(400, 0, 99, 0);
        Point point(stations, Settings(2, 1, 12));
        EXPECT_NEAR(point.interpolation.InterpolateThiessenLapseRate(10, 0, c.z, lower, c.inversion, upper),
                    c.expected, 1e-12)
            << c.name;
    }
}

// With pType set a station value of 0 is passed on without a height correction, while other values
// still get one: 4 - 100 * 0.005 = 3.5. Without pType the same zero becomes 2000 * (-0.005) = -10.
TEST(StationThiessen, PTypeKeepsAZeroAtAnyElevation) {
    Stations stations;
    stations.Add(0, 0, 0, 500).Add(1000, 0, 4, 500);
    StationInterpolationSettings settings = Settings(2, 1, 12);
    settings.pType = true;
    Point pType(stations, settings);
    EXPECT_EQ(pType.interpolation.InterpolateThiessenLapseRate(1, 0, 2500, -0.005, -9999, -9999), 0.0);
    EXPECT_DOUBLE_EQ(pType.interpolation.InterpolateThiessenLapseRate(999, 0, 600, -0.005, -9999, -9999), 3.5);
    Point plain(stations, Settings(2, 1, 12));
    EXPECT_DOUBLE_EQ(plain.interpolation.InterpolateThiessenLapseRate(1, 0, 2500, -0.005, -9999, -9999), -10);
}

// A module that owns the memory-grid table and logs into a capture.
class RotationTest : public testing::Test {
protected:
    static constexpr int kRows = 4;
    static constexpr int kColumns = 5;

    // Sets by hand what the calls on the module use here: its name, which becomes the suffix of
    // the registered grid names, the table, and the grid size. The coordinate grids are 1-based in
    // both directions, like the station arrays.
    RotationTest() : module(capture.log(), "control.txt", false, false, "", "") {
        module.moduleName = "temperature";
        module.memoryGridTable = &table;
        module.gridRows = kRows;
        module.gridColumns = kColumns;
        coordX = module.AllocateMatrix(1, kRows, 1, kColumns);
        coordY = module.AllocateMatrix(1, kRows, 1, kColumns);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                // Centres of 100 m cells above the corner (1000, 2000), with row 1 in the north.
                // Cell [2][3], used below, is at x = 1250 and y = 2250.
                coordX[r][c] = 1000 + (c - 0.5) * 100;
                coordY[r][c] = 2000 + (kRows - r + 0.5) * 100;
            }
        }
        // One cell without coordinates, to show that the rotation leaves the marker alone and does
        // not turn it like a position.
        coordX[1][1] = coordY[1][1] = kGridNodata;
    }

    // The slope is given in degrees and stored in radians. The settings keep pointers to the
    // fixture's grids, and the corner is the point about which Rotate turns. The limit of 1e12 is
    // a squared distance for weight 2, far beyond the stations used with it.
    StationInterpolationSettings RotatedSettings(double slopeDegrees, double ratio, int method = 1) {
        StationInterpolationSettings s = Settings(2, 1e12, method);
        s.anisotropySlope = slopeDegrees * StationInterpolation::kDegreesToRadians;
        s.anisotropyRatio = ratio;
        s.xllCorner = 1000;
        s.yllCorner = 2000;
        s.rows = kRows;
        s.columns = kColumns;
        s.coordX = &coordX;
        s.coordY = &coordY;
        return s;
    }

    // Fills the entries from 1 on without a gap, so the next free one is entries + 1.
    void Occupy(int entries) {
        for (int i = 1; i <= entries; ++i) {
            module.RegisterGrid(i, "g.asc", &coordX, nullptr, 1, "g" + std::to_string(i), 0);
        }
    }

    // Declared before the module because its constructor takes the log and it is given the address
    // of the table. Members are destroyed in reverse order, so both outlive the module.
    LogCapture capture;
    MemoryGridTable table;
    modelobject module;
    Grid coordX;
    Grid coordY;
};

// With entries 1 to 3 taken, the x grid gets entry 4 and the y grid entry 5. No station file is
// needed for this step.
TEST_F(RotationTest, RotatedGridsAreRegisteredAndHoldTheTurnedCells) {
    Occupy(3);
    StationInterpolation interpolation(RotatedSettings(30, 0.5), {});
    interpolation.CreateRotatedCoordinateGrids(module);
    ASSERT_EQ(interpolation.RotatedGridIndexX(), 4);
    ASSERT_EQ(interpolation.RotatedGridIndexY(), 5);
    EXPECT_EQ(table[4].internalName, "CoordXRot_temperature");
    EXPECT_EQ(table[4].fileName, "CoordXRot_temperature");
    EXPECT_EQ(table[5].internalName, "CoordYRot_temperature");
    // The entries carry the plain grids; the variable keeps the rotated ones.
    EXPECT_EQ(table[4].data, &coordX);
    EXPECT_EQ(table[5].data, &coordY);
    const Grid& x = interpolation.InterpolationX();
    const Grid& y = interpolation.InterpolationY();
    // The getters hand out the variable's own rotated grids as soon as these exist; before that
    // and after the release they give the plain ones.
    ASSERT_NE(&x, &coordX);
    EXPECT_EQ(x[1][1], kGridNodata);
    EXPECT_EQ(y[1][1], kGridNodata);
    double expectedX = 0;
    double expectedY = 0;
    interpolation.Rotate(coordX[2][3], coordY[2][3], expectedX, expectedY);
    EXPECT_EQ(x[2][3], expectedX);
    EXPECT_EQ(y[2][3], expectedY);
    // Turning by -30 degrees keeps the distance from the corner.
    EXPECT_NEAR(std::hypot(x[2][3] - 1000, y[2][3] - 2000), std::hypot(coordX[2][3] - 1000, coordY[2][3] - 2000),
                1e-9);

    // The release clears the names of both entries, sets the index back to -1 and returns the
    // getters to the plain grids.
    interpolation.ReleaseRotatedCoordinateGrids(module);
    EXPECT_EQ(table[4].internalName, "");
    EXPECT_EQ(table[5].internalName, "");
    EXPECT_EQ(interpolation.RotatedGridIndexX(), -1);
    EXPECT_EQ(&interpolation.InterpolationX(), &coordX);
}

// A ratio of 1 needs no turned frame, and methods 2 and 9 get none whatever the ratio is. The
// getters then fall back to the plain grids, so a caller can use them without asking whether there
// is an anisotropy.
TEST_F(RotationTest, NoRotatedGridsWithoutAnisotropyOrStations) {
    for (const auto& [ratio, method] : {std::pair{1.0, 1}, std::pair{0.5, 2}, std::pair{0.5, 9}}) {
        StationInterpolation interpolation(RotatedSettings(0, ratio, method), {});
        interpolation.CreateRotatedCoordinateGrids(module);
        EXPECT_EQ(interpolation.RotatedGridIndexX(), -1);
        EXPECT_EQ(&interpolation.InterpolationX(), &coordX);
        EXPECT_EQ(&interpolation.InterpolationY(), &coordY);
    }
    // Nothing may have been registered either: the first entry that would have been used is still
    // empty.
    EXPECT_EQ(table[1].internalName, "");
}

// Entries 1 to 999 are taken, so not even the first of the two rotated grids finds a place.
TEST_F(RotationTest, FullTableStopsWithTwelve) {
    Occupy(999);
    StationInterpolation interpolation(RotatedSettings(0, 0.5), {});
    EXPECT_EQ(ThrownCode([&] { interpolation.CreateRotatedCoordinateGrids(module); }), 12);
    EXPECT_EQ(capture.Take(), "no more free grids in memeory, (max. 1000)!\n");
}

// The slope is checked also when the ratio is 1 and it would have no effect. Both limits of 90
// degrees are allowed; for the ratio 1 is allowed and 0 is not.
TEST_F(RotationTest, SlopeAndRatioChecks) {
    const std::string slopeText = "anisotropy slope has to range from -90 to +90 degree \n\n";
    const std::string ratioText = "ratio of anisotropy has to range from +1 to >0 liegen\n";
    struct Case {
        double slope, ratio;
        int method, code;
        std::string text;
    };
    // NaN has to fail the slope check. It is neither below -90 nor above 90, so a test written as
    // two such comparisons would let it pass. A code of -1 stands for a call that throws nothing.
    const Case cases[] = {
        {95, 0.5, 1, 54, slopeText},
        {-95, 1, 4, 54, slopeText},
        {std::numeric_limits<double>::quiet_NaN(), 1, 1, 54, slopeText},
        {20, 0, 1, 54, ratioText},
        {20, 1.01, 12, 54, ratioText},
        {20, -0.5, 1, 54, ratioText},
        {90, 1, 1, -1, ""},
        {-90, 0.3, 1, -1, ""},
        {95, 0, 2, -1, ""},  // no station files to prepare
    };
    Stations stations;
    stations.Add(1500, 2100, 1);
    const StationArrays view = stations.View();
    for (const Case& c : cases) {
        StationInterpolation interpolation(RotatedSettings(c.slope, c.ratio, c.method), {&view, 1});
        EXPECT_EQ(ThrownCode([&] { interpolation.PrepareAnisotropy(module); }), c.code) << c.slope << " " << c.ratio;
        // Take also empties the capture, so each case sees its own message only.
        EXPECT_EQ(capture.Take(), c.text);
    }
}

// Distances along the main axis are multiplied by the ratio: 400 m * 0.5 = 200 m, while the 300 m
// across it stay. The result is (10 / 200^2 + 20 / 300^2) / (1 / 200^2 + 1 / 300^2) = 170 / 13. A
// slope of 0 puts the main axis to the east, 90 to the north, and both layouts must give the same
// number.
TEST_F(RotationTest, AnisotropicDistanceShrinksTheMainAxis) {
    // The cell at (1000, 1000) above the corner; station A 400 m along the
    // main axis, station B 300 m across it.
    struct Case {
        double slopeDegrees;
        double ax, ay, bx, by;
    };
    const Case cases[] = {
        {0, 1400, 1000, 1000, 1300},
        {90, 1000, 1400, 1300, 1000},
    };
    for (const Case& c : cases) {
        Stations stations;
        stations.Add(c.ax + 1000, c.ay + 2000, 10).Add(c.bx + 1000, c.by + 2000, 20);
        const StationArrays view = stations.View();
        StationInterpolation interpolation(RotatedSettings(c.slopeDegrees, 0.5), {&view, 1});
        interpolation.PrepareAnisotropy(module);
        double x = 0;
        double y = 0;
        // The anisotropic form expects the point in the turned frame, so the cell is rotated
        // first. The plain form further down gets the original coordinates of the same cell.
        interpolation.Rotate(2000, 3000, x, y);
        std::vector<double> scratch(3);
        // Weights 1/200^2 and 1/300^2; the plain form sees 1/400^2 and 1/300^2.
        EXPECT_NEAR(interpolation.InterpolateIdwAnisotropic(0, scratch.data(), x, y), 170.0 / 13.0, 1e-9)
            << c.slopeDegrees;
        // Shows that preparing the anisotropy leaves the plain form unchanged: (10 / 400^2 + 20 /
        // 300^2) / (1 / 400^2 + 1 / 300^2) = 16.4.
        EXPECT_DOUBLE_EQ(interpolation.InterpolateIdw(0, scratch.data(), 2000, 3000), 16.4);
    }
}

// A ratio of 1 makes the slope of 40 degrees irrelevant. The comparison is exact, so the
// anisotropic form must not turn the stations and back or multiply by a factor that rounds.
TEST_F(RotationTest, RatioOneGivesExactlyThePlainResult) {
    const Stations stations = RealLookingStations();
    const StationArrays view = stations.View();
    for (const double weight : {2.0, 1.0, 1.7}) {
        StationInterpolationSettings settings = RotatedSettings(40, 1);
        settings.idwWeight = weight;
        StationInterpolation interpolation(settings, {&view, 1});
        interpolation.PrepareAnisotropy(module);
        // Without anisotropy the station coordinates are not copied: the getter returns the very
        // array of the station file.
        EXPECT_EQ(interpolation.RotatedStationX(0), stations.x.data());
        std::vector<double> scratch(stations.value.size());
        // Thirteen points on a west-east line through the station field, passed to both forms
        // without rotation.
        for (double x = 3441000; x < 3530000; x += 7300) {
            EXPECT_EQ(interpolation.InterpolateIdwAnisotropic(0, scratch.data(), x, 5310000),
                      interpolation.InterpolateIdw(0, scratch.data(), x, 5310000));
        }
    }
}

// Points turn about the corner (1000, 2000) by the negative slope. With a slope of 90 the offset
// (100, 0) becomes (0, -100). With 45 the offset (100, 100) comes to lie on the x axis at its full
// length sqrt(2e4), about 141.4.
TEST_F(RotationTest, RotationAboutTheCorner) {
    struct Case {
        double slopeDegrees, x, y, expectedX, expectedY;
    };
    // The cases with x = 1000 have no horizontal offset, where an angle taken from dy / dx would
    // divide by zero. The last one is the corner itself, which has to stay in place.
    const Case cases[] = {
        {90, 1100, 2000, 1000, 1900},  // east of the corner turns south
        {-90, 1100, 2000, 1000, 2100},
        {0, 1000, 2100, 1000, 2100},   // straight above: the fixed right angle
        {0, 1000, 1900, 1000, 1900},
        {45, 1100, 2100, 1000 + std::sqrt(2e4), 2000},
        {0, 1000, 2000, 1000, 2000},
    };
    for (const Case& c : cases) {
        StationInterpolation interpolation(RotatedSettings(c.slopeDegrees, 0.5), {});
        double x = 0;
        double y = 0;
        interpolation.Rotate(c.x, c.y, x, y);
        EXPECT_NEAR(x, c.expectedX, 1e-6) << c.slopeDegrees << " " << c.x << " " << c.y;
        EXPECT_NEAR(y, c.expectedY, 1e-6) << c.slopeDegrees << " " << c.x << " " << c.y;
    }
}

// The second station has its neighbours only to the west and north-west, so it has no next station
// in either direction and enters neither average. The horizontal one is (2000 + 2061.55) / 2 =
// 2030.78 m, and the vertical one rests on the single 500 m of the first station.
TEST_F(RotationTest, AverageDistancesToTheNextStationEastAndNorth) {
    Stations stations;
    // From the first: east 2000, north 500. From the third: only the second,
    // south-east, counts as east (sqrt(2000^2 + 500^2)).
    stations.Add(1000, 2000, 1).Add(3000, 2000, 1).Add(1000, 2500, 1);
    const StationArrays view = stations.View();
    StationInterpolation interpolation(RotatedSettings(0, 1), {&view, 1});
    interpolation.PrepareAnisotropy(module);
    interpolation.ComputeAverageStationDistances(&capture.log());
    EXPECT_DOUBLE_EQ(interpolation.AverageHorizontalDistance(), (2000 + std::sqrt(4.25e6)) / 2);
    EXPECT_DOUBLE_EQ(interpolation.AverageVerticalDistance(), 500);
    EXPECT_EQ(interpolation.BoxTolerance(), 0.25);
    EXPECT_EQ(capture.Take(),
              "calculating average horizontal and vertical distance to the next station...\n"
              "avg. horizontal distance: 2030.78 m\n"
              "avg. vertical   distance: 500 m\n");

    const Stations none;
    const StationArrays empty = none.View();
    // Without any pair of stations there is nothing to average, and both distances are -9999
    // instead of the result of a division by zero.
    StationInterpolation lonely(RotatedSettings(0, 1), {&empty, 1});
    lonely.ComputeAverageStationDistances(&capture.log());
    EXPECT_EQ(lonely.AverageHorizontalDistance(), -9999);
    EXPECT_EQ(lonely.AverageVerticalDistance(), -9999);
}

TEST_F(RotationTest, AverageDistancesUseTheRotatedFrame) {
    // Plainly the second station lies to the north; turned by 60 degrees, to the east.
    Stations stations;
    stations.Add(1000, 2000, 1).Add(1100, 2300, 1);
    const StationArrays view = stations.View();
    StationInterpolation interpolation(RotatedSettings(60, 0.5), {&view, 1});
    interpolation.PrepareAnisotropy(module);
    // A null log is allowed and suppresses the messages; the averages are computed all the same.
    interpolation.ComputeAverageStationDistances(nullptr);
    EXPECT_NEAR(interpolation.AverageHorizontalDistance(), std::sqrt(1e5), 1e-9);
    EXPECT_EQ(interpolation.AverageVerticalDistance(), -9999);
}

// The four limits are offsets from the given point, first for x, then for y. The answer is the
// lowest station number inside, not the nearest station.
TEST(StationBox, FirstStationStrictlyInside) {
    Stations stations;
    stations.Add(100, 100, 1).Add(150, 150, 1).Add(120, 130, 1);
    const StationArrays view = stations.View();
    StationInterpolation interpolation(Settings(2, 1), {&view, 1});
    EXPECT_EQ(interpolation.FindStationInBox(100, 100, -60, 60, -60, 60), 1);
    EXPECT_EQ(interpolation.FindStationInBox(100, 100, 0, 60, 0, 60), 2);  // the first is on the edge
    EXPECT_EQ(interpolation.FindStationInBox(100, 100, 0, 50, 0, 60), 3);  // and the second
    EXPECT_EQ(interpolation.FindStationInBox(100, 100, 25, 50, 0, 60), 0);  // 150 is not below 150
    // Without a station file the answer is 0, the same as for an empty box. Station numbers begin
    // at 1, so 0 cannot be mistaken for a station.
    EXPECT_EQ(StationInterpolation(Settings(2, 1), {}).FindStationInBox(0, 0, -1e9, 1e9, -1e9, 1e9), 0);
}

// The count is the last index looked at, not the length of the array: with 3 the elements 1 to 3
// are tested and the final 3 is found.
TEST(StationBox, NonZeroEntries) {
    const int flags[] = {7, 0, 0, 3};
    EXPECT_EQ(StationInterpolation::HasNonZeroEntry(flags, 3), 1);
    EXPECT_EQ(StationInterpolation::HasNonZeroEntry(flags, 2), 0);  // element 0 is not looked at
    EXPECT_EQ(StationInterpolation::HasNonZeroEntry(flags, 0), 0);
}

// Every cell of a grid, the rows shared among the threads, one scratch array
// per row.
template <typename Operation>
std::vector<double> FillGrid(int threads, int rows, int columns, int stations, Operation operation) {
    // Sized before the parallel loop, so the threads write to separate elements and nothing has to
    // be locked or moved.
    std::vector<double> result(static_cast<std::size_t>(rows) * columns);
#pragma omp parallel for schedule(runtime) num_threads(threads)
    for (int r = 0; r < rows; ++r) {
        // Created inside the loop over the rows, so no two threads share a scratch array. The
        // point operations write their weights or distances there, and a shared one would mix up
        // cells.
        std::vector<double> scratch(static_cast<std::size_t>(stations) + 1);
        for (int c = 0; c < columns; ++c) {
            result[static_cast<std::size_t>(r) * columns + c] =
                operation(scratch.data(), 50.0 + 100 * c, 50.0 + 100 * r);
        }
    }
    return result;
}

// The interpolation object is shared by the threads, so the point operations may keep nothing
// between calls except in the scratch array. Cells computed in another order or by another thread
// must then come out the same.
TEST(StationGridLoop, SameBitsWithOneAndEightThreads) {
    Stations stations;
    std::mt19937 random(17);
    std::uniform_real_distribution<double> position(0, 20000);
    std::uniform_real_distribution<double> value(-5, 25);
    for (int i = 0; i < 60; ++i) {
        // Drawn into variables one after the other, because the order in which function arguments
        // are evaluated is not fixed.
        const double x = position(random);
        const double y = position(random);
        const double v = value(random);
        // The value is drawn for missing stations too, so marking a station as missing does not
        // shift the random numbers of the later ones.
        stations.Add(x, y, i % 9 == 0 ? kMissing : v);
    }
    const StationArrays view = stations.View();
    const int count = view.count;
    for (const double weight : {2.0, 1.0, 1.5}) {
        // The 5 km limit is stored squared for weight 2 and as it is for the others. It cuts off
        // part of the stations, which are spread over 20 km.
        StationInterpolationSettings settings = Settings(weight, weight == 2 ? 5000.0 * 5000.0 : 5000.0);
        settings.anisotropyRatio = 0.6;
        settings.anisotropySlope = 0.4;
        StationInterpolation interpolation(settings, {&view, 1});
        const auto idw = [&](double* s, double x, double y) { return interpolation.InterpolateIdw(0, s, x, y); };
        const auto anisotropic = [&](double* s, double x, double y) {
            return interpolation.InterpolateIdwAnisotropic(0, s, x, y);
        };
        const auto thiessen = [&](double* s, double x, double y) {
            return interpolation.InterpolateThiessen(0, s, x, y);
        };
        for (const auto& [one, eight] :
             {std::pair{FillGrid(1, 120, 90, count, idw), FillGrid(8, 120, 90, count, idw)},
              std::pair{FillGrid(1, 120, 90, count, anisotropic), FillGrid(8, 120, 90, count, anisotropic)},
              std::pair{FillGrid(1, 120, 90, count, thiessen), FillGrid(8, 120, 90, count, thiessen)}}) {
            ASSERT_EQ(one.size(), eight.size());
            // Compares the bytes, which is stricter than ==: 0.0 and -0.0 would count as
            // different, and a NaN would equal only the same NaN.
            EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0) << weight;
        }
    }
}

void ExpectRowsMatchPoints();

// The row operations against the point operations, bit for bit, on every
// vector unit of the machine, over rows whose length is no multiple of any
// vector width: random stations (some missing, some on a cell centre, two at
// the same place), limits that cut some stations off, and stations all missing.
TEST(StationRows, SameBitsAsThePointOperationsOnEveryVectorUnit) {
    using Unit = StationInterpolation::VectorUnit;
    const Unit widest = StationInterpolation::WidestVectorUnit();
    for (const Unit unit : {Unit::Base, Unit::Avx2, Unit::Avx512}) {
        // Passes over units the machine lacks. This relies on the enumerators being ordered from
        // the narrowest to the widest.
        if (unit > widest) continue;
        SCOPED_TRACE(static_cast<int>(unit));
        // The selection belongs to the class and not to an object, so it applies to the
        // interpolations created inside ExpectRowsMatchPoints.
        StationInterpolation::SelectVectorUnit(unit);
        ASSERT_EQ(StationInterpolation::SelectedVectorUnit(), unit);
        ExpectRowsMatchPoints();
    }
    // Selects the widest unit again, so that tests running afterwards in the same process do not
    // work with the one tried last.
    StationInterpolation::SelectVectorUnit(widest);
}

void ExpectRowsMatchPoints() {
    // The generator is seeded anew in each call, so each vector unit meets the same stations.
    std::mt19937 random(23);
    std::uniform_real_distribution<double> position(0, 3000);
    std::uniform_real_distribution<double> value(-5, 25);
    Stations scattered;
    // Every seventh station from the first on is missing, six of 37. The altitudes rise from 200
    // to 1640 m and so lie below, at and above the inversion of 600 m used further down.
    for (int i = 0; i < 37; ++i) scattered.Add(position(random), position(random), i % 7 == 0 ? kMissing : value(random),
                                               200 + 40 * i);
    // The pair sits on the centre of row 0, column 1. There the inverse distance must use the
    // replacement for distance 0 for both, and the nearest station must be the first of the two,
    // in the row form as in the point form.
    scattered.Add(150, 50, 3.5, 900).Add(150, 50, 4.5, 950);  // on a cell centre, twice
    Stations allMissing;
    allMissing.Add(100, 100, kMissing).Add(900, 900, kMissing);
    const Stations none;

    struct Case {
        const char* name;
        const Stations* stations;
        double weight, storedMax, ratio;
    };
    // The weights lead to the keys 2000, 1000 and 1500, the latter by power. The limits of the
    // cases with weight 2 are squares. The last two cases leave no valid station, so a row has to
    // be filled with the marker.
    const Case cases[] = {
        {"square", &scattered, 2, 1e12, 1},
        {"square, cut at 800 m", &scattered, 2, 800.0 * 800.0, 1},
        {"linear, cut at 800 m", &scattered, 1, 800, 1},
        {"linear key above 1", &scattered, 1.0005, 1e6, 1},
        {"power", &scattered, 1.5, 1200, 1},
        {"anisotropic", &scattered, 2, 1e12, 0.4},
        {"anisotropic, cut", &scattered, 2, 600.0 * 600.0, 0.7},
        {"all missing", &allMissing, 2, 1e12, 1},
        {"no station", &none, 2, 1e12, 1},
    };
    // With vectors of four doubles 29 columns leave one over, with eight they leave five, so the
    // treatment of the row's end is exercised on either width.
    constexpr int kColumns = 29;
    for (const Case& c : cases) {
        StationInterpolationSettings settings = Settings(c.weight, c.storedMax, 12);
        settings.anisotropyRatio = c.ratio;
        settings.anisotropySlope = c.ratio < 1 ? 0.3 : 0;
        settings.pType = true;
        Point point(*c.stations, settings);
        LogCapture capture;
        modelobject owner(capture.log(), "control.txt", false, false, "", "");
        point.interpolation.PrepareAnisotropy(owner);
        const bool anisotropic = c.ratio < 1;
        ValidStations frame;
        ValidStations plain;
        // The valid stations are gathered once and serve all rows. The first set is in the frame
        // the inverse distance uses, turned if there is an anisotropy; the second keeps the plain
        // coordinates, because the nearest-station operations work in those.
        point.interpolation.GatherValidStations(0, anisotropic, frame);
        point.interpolation.GatherValidStations(0, false, plain);
        for (int r = 0; r < 31; ++r) {
            std::vector<double> x(kColumns);
            std::vector<double> y(kColumns, 50.0 + 100 * r);
            std::vector<double> z(kColumns);
            for (int col = 0; col < kColumns; ++col) {
                x[static_cast<std::size_t>(col)] = 50.0 + 100 * col;
                // Cell altitudes run from 0 to 1200 m in steps of 100, below, exactly at and above
                // the inversion of 600 m.
                z[static_cast<std::size_t>(col)] = 100.0 * (col % 13);
            }
            std::vector<double> idw(kColumns);
            std::vector<double> thiessen(kColumns);
            std::vector<double> lapse(kColumns);
            std::vector<double> lapseFlat(kColumns);
            // The coordinates are handed over without Rotate. That is enough here, because the
            // point form gets the same ones and only the agreement of the two is tested.
            point.interpolation.InterpolateIdwRow(frame, anisotropic, x.data(), y.data(), kColumns, idw.data());
            point.interpolation.InterpolateThiessenRow(plain, x.data(), y.data(), kColumns, thiessen.data());
            point.interpolation.InterpolateThiessenLapseRateRow(plain, x.data(), y.data(), z.data(), kColumns,
                                                                -0.005, 600, 0.002, lapse.data());
            // The second lapse-rate row has no inversion and follows the branch with a single
            // rate.
            point.interpolation.InterpolateThiessenLapseRateRow(plain, x.data(), y.data(), z.data(), kColumns,
                                                                -0.0065, -9999, -9999, lapseFlat.data());
            for (int col = 0; col < kColumns; ++col) {
                const auto i = static_cast<std::size_t>(col);
                // Picks the point operation that belongs to the set of stations given to the row
                // operation.
                const double expectedIdw = anisotropic ? point.Anisotropic(x[i], y[i]) : point.Idw(x[i], y[i]);
                const double expected[] = {
                    expectedIdw, point.Thiessen(x[i], y[i]),
                    point.interpolation.InterpolateThiessenLapseRate(x[i], y[i], z[i], -0.005, 600, 0.002),
                    point.interpolation.InterpolateThiessenLapseRate(x[i], y[i], z[i], -0.0065, -9999, -9999)};
                const double got[] = {idw[i], thiessen[i], lapse[i], lapseFlat[i]};
                for (int k = 0; k < 4; ++k) {
                    // Equal bits mean that the row forms must do the same operations in the same
                    // order as the point forms; a sum gathered in another order could already
                    // differ in the last digit.
                    EXPECT_EQ(std::memcmp(&got[k], &expected[k], sizeof(double)), 0)
                        << c.name << ", form " << k << ", row " << r << ", column " << col << ": " << got[k]
                        << " against " << expected[k];
                }
            }
        }
    }
}

}  // namespace
