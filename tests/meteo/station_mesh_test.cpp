/*
 * Checks how stations are recognised as a regular mesh, how a cell is interpolated bilinearly
 * between four corner stations, and how stations are sorted into the rows and columns of a spline
 * mesh. Mesh lays out the stations, MeshRun puts a grid of square cells over them and prepares the
 * interpolation, and the tests build LookupStations or SplineMesh on top of that. Results are
 * compared with a known field, with corners worked out by hand or with inverse distance. The views
 * and cell descriptions point into arrays held by MeshRun, so those arrays must stay in place
 * while a test runs.
 */
#include "meteo/station_mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/modelobject.h"

namespace {

constexpr double kNodata = 9999;  // N of the section
constexpr double kGridNodata = -9999;

// Element 0 of each array is a dummy, so stations are numbered from 1 and Count is one less than
// the array size.
struct Stations {
    std::vector<double> value{0.0}, altitude{0.0}, x{0.0}, y{0.0};

    Stations& Add(double sx, double sy, double v) {
        x.push_back(sx);
        y.push_back(sy);
        value.push_back(v);
        altitude.push_back(0);
        return *this;
    }
    int Count() const { return static_cast<int>(x.size()) - 1; }
    // The view holds raw pointers and a fixed count: an Add after this call can move the vectors
    // and leave the view dangling.
    StationArrays View() const { return {Count(), value.data(), altitude.data(), x.data(), y.data()}; }
};

// rows x columns stations at `spacing`, from (x0, y0) north-eastwards, turned
// anticlockwise by `degrees` about the origin.
Stations Mesh(int rows, int columns, double spacing, double degrees = 0, double x0 = 0, double y0 = 0) {
    Stations s;
    const double a = degrees * 3.14159265358979 / 180;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const double x = x0 + c * spacing, y = y0 + r * spacing;
            // Stations are added row by row from the south, and before turning each row runs from
            // west to east, so the station number is r * columns + c + 1. In a 4 x 4 mesh, r = 1
            // and c = 2 give station 7.
            s.Add(x * std::cos(a) - y * std::sin(a), x * std::sin(a) + y * std::cos(a), 0);
        }
    }
    return s;
}

TEST(MeshOrientation, FollowsTheDirectionOfTheMesh) {
    struct Case {
        const char* name;
        Stations stations;
        double slope, ratio;
    };
    const std::vector<Case> cases{
        {"axis-aligned", Mesh(4, 5, 1000), 0, 1},
        {"turned by 30 degrees", Mesh(4, 5, 1000, 30), 30, 0.995},
        {"turned by -20 degrees", Mesh(5, 4, 1000, -20), -20, 0.995},
        {"a single station", Mesh(1, 1, 1000), 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MeshOrientation o = DetectMeshOrientation(c.stations.Count(), c.stations.x.data(), c.stations.y.data());
        EXPECT_NEAR(o.slopeDegrees, c.slope, 1e-6);
        EXPECT_EQ(o.ratio, c.ratio);
    }
}

// A grid of rows x columns cells of `cell` m from (0, 0), all in zone 1,
// and the interpolation of the stations in the plain frame.
struct MeshRun {
    // Members are initialised in the order of their declaration: stations before view, which
    // points into it, and cellX and cellY before interpolation, whose settings hold their
    // addresses. The grids themselves are allocated only in the body, ahead of the preparing
    // calls.
    MeshRun(Stations from, int rows, int columns, double cell)
        : stations(std::move(from)),
          view(stations.View()),
          helper(capture.log(), "helper", false, false, "", ""),
          interpolation(Settings(rows, columns), {&view, 1}) {
        zone = helper.AllocateGrid(0, rows, 0, columns);
        cellX = helper.AllocateGrid(0, rows, 0, columns);
        cellY = helper.AllocateGrid(0, rows, 0, columns);
        // Rows count from 1, so element 0 is filler. The vector needs its final size before
        // ranges.data() goes into cells below.
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                zone[r][c] = 1;
                cellX[r][c] = (c - 0.5) * cell;
                // Row 1 is the northernmost. With 6 rows of 250 m, row 6 has its centre at 0.5 *
                // 250 = 125 m and row 1 at 5.5 * 250 = 1375 m.
                cellY[r][c] = (rows - r + 0.5) * cell;
            }
        }
        interpolation.PrepareAnisotropy(helper);
        interpolation.ComputeAverageStationDistances(nullptr);
        cells = {rows, columns, kGridNodata, &zone, ranges.data(), &cellX, &cellY};
    }

    StationInterpolationSettings Settings(int rows, int columns) {
        StationInterpolationSettings s;
        s.method = 5;
        s.nodata = kNodata;
        s.idwWeight = 2;
        s.maxDistance = 1e12;
        s.gridNodata = kGridNodata;
        s.rows = rows;
        s.columns = columns;
        s.coordX = &cellX;
        s.coordY = &cellY;
        return s;
    }

    Stations stations;
    StationArrays view;
    LogCapture capture;
    modelobject helper;
    Grid zone, cellX, cellY;
    std::vector<ActiveRowRange> ranges;
    StationInterpolation interpolation;
    MeshCells cells;
};

TEST(Bilinear, ReproducesABilinearFieldInsideTheCorners) {
    // Stations at 1000 m from (250, 250) over 20 x 20 cells of 250 m.
    MeshRun run(Mesh(4, 4, 1000, 0, 250, 250), 20, 20, 250);
    // The x * y term keeps the field linear along both axes, and four corner values fix it over a
    // whole mesh square. Bilinear interpolation must therefore return it up to rounding, which
    // inverse distance would not.
    const auto field = [](double x, double y) { return 3 + 0.002 * x - 0.001 * y + 1e-6 * x * y; };
    // The values go into the buffer that run.view already points to, so no new view is needed.
    for (int j = 1; j <= run.stations.Count(); ++j) run.stations.value[j] = field(run.stations.x[j], run.stations.y[j]);
    const LookupStations lookup(run.interpolation, {&run.view, 1}, run.cells, &run.capture.log());
    EXPECT_NE(run.capture.Take().find("choosing look-up-stations...." ), std::string::npos);
    std::vector<double> scratch(run.view.value ? run.stations.value.size() : 1);
    int inside = 0;
    for (int r = 1; r <= 20; ++r) {
        for (int c = 1; c <= 20; ++c) {
            const double x = run.cellX[r][c], y = run.cellY[r][c];
            // The stations span 250 to 250 + 3 * 1000 = 3250 m; a cell beyond that is not enclosed
            // by four of them.
            if (x < 250 || x > 3250 || y < 250 || y > 3250) continue;
            ++inside;
            EXPECT_NEAR(lookup.InterpolateBilinear(0, r, c, scratch.data(), x, y), field(x, y), 1e-9) << r << ' ' << c;
        }
    }
    // Centres from 375 to 3125 m lie inside, which is 2750 / 250 + 1 = 12 in each direction and 12
    // * 12 = 144 cells. Without this count the loop could skip every cell and still pass.
    EXPECT_EQ(inside, 144);
}

TEST(Bilinear, CornerChoiceAndFallbacks) {
    // 2 x 2 stations 1000 m apart; cell centres on a 250 m lattice.
    MeshRun run(Mesh(2, 2, 1000, 0, 125, 125), 6, 6, 250);
    // The list keeps the size of five, dummy included, because a longer one could move the buffer
    // away from run.view.
    run.stations.value = {0, 1, 2, 3, 4};  // SW, SE, NW, NE
    const LookupStations lookup(run.interpolation, {&run.view, 1}, run.cells, nullptr);
    using L = LookupStations;
    // Cell (6, 1): centre (125, 125) is station 1 itself, dx = dy = 0: south-west.
    EXPECT_EQ(lookup.At(0, 6, 1), (L::Corners{4, 3, 1, 2}));
    // Cell (6, 4): centre (875, 125), the nearest station 2 due east: south-east.
    EXPECT_EQ(lookup.At(0, 6, 4)[L::kSouthEast], 2);
    EXPECT_EQ(lookup.At(0, 6, 4), (L::Corners{4, 3, 1, 2}));
    std::vector<double> scratch(5);
    // Cell (4, 3) at (625, 625), equally near to all four: the first, south-west.
    EXPECT_EQ(lookup.At(0, 4, 3), (L::Corners{4, 3, 1, 2}));
    // In the middle of the square each corner weighs 1/4, so the result is (1 + 2 + 3 + 4) / 4 =
    // 2.5.
    EXPECT_DOUBLE_EQ(lookup.InterpolateBilinear(0, 4, 3, scratch.data(), 625, 625), 2.5);
    // Cell (3, 6) at (1375, 875): nearest the north-east station, which has no
    // east neighbour: the corner is missing and inverse distance decides.
    EXPECT_EQ(lookup.At(0, 3, 6)[L::kNorthEast], 0);
    const auto idw = [&](double x, double y) {
        return run.interpolation.InterpolateIdwAnisotropic(0, scratch.data(), x, y);
    };
    EXPECT_DOUBLE_EQ(lookup.InterpolateBilinear(0, 3, 6, scratch.data(), 1375, 875), idw(1375, 875));
    // A corner without a valid value: inverse distance as well.
    run.stations.value[4] = -kNodata - 1;
    EXPECT_DOUBLE_EQ(lookup.InterpolateBilinear(0, 4, 3, scratch.data(), 625, 625), idw(625, 625));
}

MeshFrame Frame() {
    MeshFrame frame;
    frame.variableName = "temperature";
    frame.cellSize = 500;
    return frame;
}

TEST(SplineMeshBuild, RefusesColumnsOfUnequalLength) {
    struct Case {
        const char* name;
        Stations stations;
        const char* text;
    };
    Stations uneven = Mesh(3, 2, 1000);
    uneven.Add(2000, 1000, 0).Add(2000, 2000, 0);  // columns of 3, 3 and 2
    const std::vector<Case> cases{
        {"3, 3 and 2 stations", uneven,
         "FATAL: Error converting the station coordinates into a grid:\nThe actual version of Pluvo-Zet accepts only "
         "station meshs\nwith an equal number of more or less equally spaced stations\nin each column, whereas the "
         "total number of both, rows \nand columns, are each virtually unlimited\n"},
        {"a single row", Mesh(1, 3, 1000), "at least two stations in each column (here: 1 in 3 columns)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeshRun run(c.stations, 4, 4, 500);
        int code = 0;
        try {
            // The constructor itself does the checking: it is expected to write the reason to the
            // log and then throw an int.
            SplineMesh mesh(run.helper, run.interpolation, run.stations.Count(), run.cells, Frame(), &run.capture.log());
        } catch (int thrown) {
            code = thrown;
        }
        EXPECT_EQ(code, SplineMesh::kMeshError);
        const std::string log = run.capture.Take();
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
    }
}

TEST(SplineMeshBuild, OrdersColumnsWestToEastAndStationsNorthToSouth) {
    Stations s;
    // Listed out of order on purpose.
    s.Add(1000, 0, 0).Add(0, 1000, 0).Add(1000, 1000, 0).Add(0, 0, 0).Add(2000, 1000, 0).Add(2000, 0, 0);
    // MeshRun gets a copy of s, so s.Count() is still 6 in the next line.
    MeshRun run(s, 4, 4, 500);
    const SplineMesh mesh(run.helper, run.interpolation, s.Count(), run.cells, Frame(), nullptr);
    ASSERT_EQ(mesh.Rows(), 2);
    ASSERT_EQ(mesh.Columns(), 3);
    // Stations 2, 3 and 5 lie at y = 1000 and stations 4, 1 and 6 at y = 0, each row running from
    // x = 0 to x = 2000. The mesh counts from 1 and this table from 0.
    const int expected[2][3] = {{2, 3, 5}, {4, 1, 6}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) EXPECT_EQ(mesh.StationAt(r, c), expected[r - 1][c - 1]) << r << ' ' << c;
}

}  // namespace
