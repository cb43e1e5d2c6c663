/*
 * Tests TSplines at two levels: the one-dimensional spline operations on plain arrays, and the
 * interpolation of a station mesh onto a cell grid. Line supplies a minimal spline object and a
 * wrapper that prepares the arrays, while Surface supplies mesh, cells, zone mask and a linear
 * field whose value is known everywhere. The column derivatives must be computed before the
 * surface, which takes them as input. Linear data recur because a natural spline reproduces them
 * exactly.
 */
#include "meteo/splines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/modelobject.h"

namespace {

// Marks a missing station value. It is separate from the nodata value of the cell grids, which
// some tests set differently.
constexpr double kMarker = -9999;  // M

// Station meshes and cell grids for a TSplines, made by a helper module.
struct SplineFixture {
    SplineFixture() : helper(capture.log(), "helper", false, false, "", "") {}

    // Calls value with row and column counted from 1, and finishes with it before returning, so a
    // lambda may capture by reference as long as what it reads is already initialised.
    Grid Make(int rows, int columns, const std::function<double(int, int)>& value) {
        Grid grid = helper.AllocateGrid(0, rows, 0, columns);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) grid[r][c] = value(r, c);
        return grid;
    }

    LogCapture capture;
    modelobject helper;
};

// A 2 x 2 mesh over a single cell: enough for the one-dimensional operations.
struct Line : SplineFixture {
    Line()
        : stationX(Make(2, 2, [](int, int c) { return 1000.0 * c; })),
          stationY(Make(2, 2, [](int r, int) { return 3000.0 - 1000.0 * r; })),
          cellX(Make(1, 1, [](int, int) { return 1500.0; })),
          cellY(Make(1, 1, [](int, int) { return 1500.0; })),
          splines(stationX, stationY, cellX, cellY, 2, 2, 1000, kMarker, 0, 0, 100, 1, 1, kMarker, 0, nullptr) {}

    // Natural spline through the nodes, evaluated at x from a fresh search.
    double At(std::vector<double> xs, std::vector<double> ys, double x, double fallback = -1e6) {
        // The nodes count from 1: a filler goes in front and a marker behind, so {0, 1, 2} becomes
        // 0, 0, 1, 2, M with n = 3.
        const auto n = static_cast<std::int64_t>(xs.size());
        xs.insert(xs.begin(), 0.0);
        ys.insert(ys.begin(), 0.0);
        xs.push_back(kMarker);
        ys.push_back(kMarker);
        std::vector<double> y2(xs.size(), 0.0);
        // Only the valid runs get derivatives, as the passes do.
        std::int64_t k = 1;
        // For {M, 5, M, 4, 6} the derivatives are computed for nodes 2 to 2 and 4 to 5, and nodes
        // 1 and 3 get the marker. Running one spline across a gap would bend the curve towards the
        // marker value.
        while (k <= n) {
            if (ys[static_cast<std::size_t>(k)] < kMarker + 0.01) {
                y2[static_cast<std::size_t>(k++)] = kMarker;
                continue;
            }
            const std::int64_t s = k;
            while (k + 1 <= n && ys[static_cast<std::size_t>(k + 1)] >= kMarker + 0.01) ++k;
            splines.ComputeSecondDerivatives(xs.data(), ys.data(), s, k, y2.data());
            ++k;
        }
        y2.back() = kMarker;
        // Both indices are search state that the call updates; starting them at 1 makes the result
        // independent of earlier calls.
        std::int64_t klo = 1, khi = 1;
        double result = 0;
        splines.EvaluateSpline(xs.data(), ys.data(), klo, khi, y2.data(), x, kMarker, fallback, n, result);
        return result;
    }

    // The grids are declared before splines because its constructor takes them.
    Grid stationX, stationY, cellX, cellY;
    TSplines splines;
};

TEST(SplineCurve, NaturalEndsThroughThreePoints) {
    Line line;
    const double xa[] = {0, 0, 1, 2};
    const double ya[] = {0, 0, 1, 0};
    // The 9s make sure that the zeros at both ends are written by the call.
    double y2[4] = {9, 9, 9, 9};
    line.splines.ComputeSecondDerivatives(xa, ya, 1, 3, y2);
    EXPECT_DOUBLE_EQ(y2[1], 0);
    // With unit steps the middle equation is 2/3 * y2 = -1 - 1, the change of slope, which gives
    // -3.
    EXPECT_DOUBLE_EQ(y2[2], -3);
    EXPECT_DOUBLE_EQ(y2[3], 0);
    // Reversed abscissae give the same curve.
    const double xr[] = {0, 2, 1, 0};
    double r2[4] = {};
    line.splines.ComputeSecondDerivatives(xr, ya, 1, 3, r2);
    EXPECT_DOUBLE_EQ(r2[2], -3);
    // Halfway, the straight line gives 0.5 and the curvature adds (0.125 - 0.5) * -3 / 6 = 0.1875.
    EXPECT_DOUBLE_EQ(line.At({0, 1, 2}, {0, 1, 0}, 0.5), 0.6875);
}

// The first node belongs to the curve and the last does not: x = 0 gives the node value, x = 2 the
// fallback. A lone valid node spans no interval, so both of its sides fall back. In the run after
// the gap, 3.5 lies midway between the values 4 and 6 and gives 5.
TEST(SplineCurve, EvaluatesInsideValidIntervalsAndFallsBackElsewhere) {
    const double fb = -1e6;
    const double m = kMarker;
    struct Case {
        const char* name;
        std::vector<double> xs, ys;
        double x, expected;
    };
    const std::vector<Case> cases{
        {"linear data", {0, 1, 3, 6}, {1, 3, 7, 13}, 4.5, 10},
        {"two nodes", {10, 20}, {5, 7}, 12.5, 5.5},
        {"on the first node", {0, 1, 2}, {0, 1, 0}, 0, 0},
        {"below the first node", {0, 1, 2}, {0, 1, 0}, -0.1, fb},
        {"on the last node", {0, 1, 2}, {0, 1, 0}, 2, fb},
        {"beyond the last node", {0, 1, 2}, {0, 1, 0}, 2.5, fb},
        {"next to a lone valid node", {0, 1, 2, 3}, {m, 5, m, 4}, 1.5, fb},
        {"before a lone valid node", {0, 1, 2, 3}, {m, 5, m, 4}, 0.5, fb},
        {"in the run after a gap", {0, 1, 2, 3, 4}, {m, 5, m, 4, 6}, 3.5, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Line line;
        EXPECT_NEAR(line.At(c.xs, c.ys, c.x, fb), c.expected, 1e-12);
    }
}

TEST(SplineCurve, SearchContinuesFromThePreviousInterval) {
    Line line;
    const double xa[] = {0, 0, 1, 2, 3, 4, kMarker};
    const double ya[] = {0, 0, 1, 2, 3, 4, kMarker};
    const double y2[] = {0, 0, 0, 0, 0, 0, kMarker};
    std::int64_t klo = 1, khi = 1;
    double result = 0;
    for (double x : {3.5, 0.5, 2.25}) {
        line.splines.EvaluateSpline(xa, ya, klo, khi, y2, x, kMarker, -1, 5, result);
        EXPECT_DOUBLE_EQ(result, x);
        EXPECT_EQ(klo, static_cast<std::int64_t>(std::floor(x)) + 1);
        EXPECT_EQ(khi, klo + 1);
    }
}

TEST(SplineCurve, EqualAbscissaeStopWith82AndTheText) {
    Line line;
    const double xa[] = {0, 1, 1, 2, kMarker};
    const double ya[] = {0, 1, 2, 3, kMarker};
    const double y2[] = {0, 0, 0, 0, kMarker};
    std::int64_t klo = 1, khi = 1;
    double result = 0;
    // The message goes to standard output and not to the captured log. Catching the code before
    // fetching the text keeps the capture from staying active after the throw.
    testing::internal::CaptureStdout();
    int code = 0;
    try {
        // The search always separates finite abscissae; a point it cannot place
        // (not a number) leaves the first interval, which is degenerate here.
        line.splines.EvaluateSpline(xa, ya, klo, khi, y2, std::nan(""), kMarker, -1, 3, result);
    } catch (int thrown) {
        code = thrown;
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, TSplines::kEqualAbscissae);
    EXPECT_EQ(out, "The two input coordinates 1 (index 1) \nand 1 (index 2) for the 1-D-Splineevaluation are the same!\n");
}

TEST(SplineCurve, RotatesClockwiseAboutTheCentre) {
    Line line;  // centre (0, 0)
    double x = 0, y = 10;
    // The angle is a quarter turn, pi / 2, and the point is changed in place from (0, 10) to (10,
    // 0).
    line.splines.RotatePoint(x, y, std::atan(1.0) * 2);
    EXPECT_NEAR(x, 10, 1e-9);
    EXPECT_NEAR(y, 0, 1e-9);
}

// Stations on a 4 x 5 mesh at 1000 m from (1000, 1000), grid of 500 m cells
// over 0..6000 x 0..5000, zone mask with one hole.
struct Surface : SplineFixture {
    static constexpr int kRows = 10, kColumns = 12;
    static constexpr double kCell = 500;

    // The initialisers depend on each other: zone reads n, splines takes the five grids, and
    // values reads the station coordinates. Members are initialised in the order of their
    // declaration below, so that order must be kept. Only the grid nodata varies; the mesh marker
    // stays kMarker.
    explicit Surface(double nodata)
        : n(nodata),
          stationX(Make(4, 5, [](int, int c) { return 1000.0 * c; })),
          stationY(Make(4, 5, [](int r, int) { return 1000.0 * (5 - r); })),
          cellX(Make(kRows, kColumns, [](int, int c) { return (c - 0.5) * kCell; })),
          cellY(Make(kRows, kColumns, [](int r, int) { return (kRows - r + 0.5) * kCell; })),
          zone(Make(kRows, kColumns, [&](int r, int c) { return r == 5 && c == 6 ? n : 1.0; })),
          splines(stationX, stationY, cellX, cellY, 4, 5, 1000, kMarker, 0, 0, kCell, kRows, kColumns, n, 0, &zone),
          values(Make(4, 5, [&](int r, int c) { return Field(stationX[r][c], stationY[r][c]); })),
          derivatives(Make(4, 5, [](int, int) { return 0.0; })),
          result(Make(kRows, kColumns, [](int, int) { return 0.0; })) {}

    // Over the mesh it runs from -60 at (1000, 4000) to -43 at (5000, 1000), so station values lie
    // below a nodata of 0 but far above the marker.
    static double Field(double x, double y) { return -50 + 0.002 * x - 0.003 * y; }

    double n;
    Grid stationX, stationY, cellX, cellY, zone;
    TSplines splines;
    Grid values, derivatives, result;
};

TEST(SplineSurface, LinearFieldGivesItsValueAtEveryInnerNode) {
    // A nodata value above the mesh marker must not turn the negative field into gaps.
    for (double nodata : {-9999.0, -99999.0, 0.0}) {
        SCOPED_TRACE(nodata);
        Surface s(nodata);
        s.splines.ComputeColumnDerivatives(s.values, s.derivatives);
        s.splines.ComputeSurface(s.values, s.derivatives, s.result);
        const double h = Surface::kCell;
        int inner = 0;
        for (int r = 1; r <= Surface::kRows; ++r) {
            for (int c = 1; c <= Surface::kColumns; ++c) {
                const double x = s.cellX[r][c], y = s.cellY[r][c];
                // Finds the spline node that belongs to the cell, since the expected value is that
                // of the node and not of the cell centre. Adding 0.4999 instead of 0.5 sends a
                // centre halfway between two node rows to the lower one: 6.5 + 0.4999 truncates to
                // 6.
                const auto g = s.splines.SplineRows() - static_cast<int>((y - s.splines.MinY()) / h + 0.4999);
                const auto k = static_cast<int>((x - s.splines.MinX()) / h) + 1;
                const double nodeX = s.splines.MinX() + (k - 0.5) * h;
                const double nodeY = s.splines.MinY() + static_cast<double>(s.splines.SplineRows() - g) * h;
                // Nodes on the edge of the station mesh are left out, and cells near the edge that
                // meet none of the conditions below go unchecked.
                const bool strictlyInside = nodeX > 1000 && nodeX < 5000 && nodeY > 1000 && nodeY < 4000;
                if (s.zone[r][c] == nodata) {
                    EXPECT_EQ(s.result[r][c], nodata) << r << ' ' << c;
                } else if (strictlyInside) {
                    ++inner;
                    EXPECT_NEAR(s.result[r][c], Surface::Field(nodeX, nodeY), 1e-9) << r << ' ' << c;
                } else if (x < 0 || y < 500 || y > 4500 || x > 5500) {
                    EXPECT_EQ(s.result[r][c], nodata) << r << ' ' << c;
                }
            }
        }
        EXPECT_GT(inner, 40);
    }
}

TEST(SplineSurface, MissingStationLeavesItsNeighbourhoodToTheMarker) {
    // Nodata and mesh marker are both -9999 here, so a gap and a masked cell look the same in the
    // result.
    Surface s(-9999);
    s.values[2][3] = kMarker;  // station (3000, 3000)
    s.splines.ComputeColumnDerivatives(s.values, s.derivatives);
    // The column pass marks the gap in the derivatives as well, just as Line::At does for its
    // missing nodes.
    EXPECT_EQ(s.derivatives[2][3], -9999);
    s.splines.ComputeSurface(s.values, s.derivatives, s.result);
    // Cell (4, 6): centre (2750, 3250), node column 6 at x 2750, row at y 3000..3500:
    // its column spline is missing, so the row run splits around it.
    EXPECT_EQ(s.result[4][6], kMarker);
    // Columns 1, 2 keep a two-node run on that row: linear there.
    EXPECT_NEAR(s.result[4][3], Surface::Field(1250, 3000), 1e-9);
}

TEST(SplineSurface, CellsWithoutCoordinatesOrOffTheBoxGetNodata) {
    Surface s(-9999);
    // The coordinate is changed before cut is constructed, so that the constructor already sees
    // the missing x.
    s.cellX[1][1] = -9999;
    TSplines cut(s.stationX, s.stationY, s.cellX, s.cellY, 4, 5, 1000, kMarker, 0, 0, Surface::kCell, Surface::kRows,
                 Surface::kColumns, -9999, 0, &s.zone);
    // A 7 is neither the initial 0 nor nodata, so the expected -9999 must have been written by the
    // surface pass.
    s.result[1][1] = 7;
    cut.ComputeColumnDerivatives(s.values, s.derivatives);
    cut.ComputeSurface(s.values, s.derivatives, s.result);
    EXPECT_EQ(s.result[1][1], -9999);
    EXPECT_FALSE(cut.BoxIsEmpty());
    // Cell centres at x = 1e6 are far from the stations at 1000 to 5000, which leaves an empty
    // box. ComputeSurface must then still fill the result with nodata, replacing what cut left
    // there.
    Grid farX = s.Make(Surface::kRows, Surface::kColumns, [](int, int) { return 1e6; });
    TSplines empty(s.stationX, s.stationY, farX, s.cellY, 4, 5, 1000, kMarker, 0, 0, Surface::kCell, Surface::kRows,
                   Surface::kColumns, -9999, 0, &s.zone);
    EXPECT_TRUE(empty.BoxIsEmpty());
    empty.ComputeSurface(s.values, s.derivatives, s.result);
    EXPECT_EQ(s.result[3][3], -9999);
}

}  // namespace
