/*
 * Treats stations that lie in a more or less regular mesh as rows and columns, so that cell values
 * can come from bilinear or spline interpolation. The mesh direction is estimated from the
 * stations alone; the two mesh classes then work in the rotated frame of the interpolation object
 * and step from station to station through boxes about one mean spacing away. The mean station
 * distances must therefore be computed before either class is constructed. Geometry is searched
 * once, in the constructors, while station values are read anew at each interpolation call.
 * Station numbers start at 1, and 0 means that no station was found.
 */
#include "meteo/station_mesh.h"

#include <cmath>
#include <deque>
#include <string>

#include "framework/diagnostics_log.h"

namespace {

constexpr double kPi = 3.14159265359;
// Rounded slightly upwards, so a neighbour straight above or below is not folded; plus and minus
// 90 degrees both end in class 9.
constexpr double kHalfPi = 1.570796326795;
// Classes of 10 degrees over a half circle, centred on multiples of 10: class 0 covers -5 to 5
// degrees, class 9 the vertical.
constexpr int kClasses = 18;

// Boxes around a station p, bounds strict.
enum class Side { West, East, South, North };

// Looks one mean spacing away on the given side, with the tolerance as a fraction of the spacing
// in both directions. With spacings of 100 by 80 and a tolerance of 0.2, the east box runs from 80
// to 120 in x and from -16 to 16 in y, relative to the station. The point must be in the rotated
// frame.
int StationBeside(const StationInterpolation& si, Side side, double x, double y) {
    const double t = si.BoxTolerance();
    const double ax = si.AverageHorizontalDistance();
    const double ay = si.AverageVerticalDistance();
    switch (side) {
    case Side::West:
        return si.FindStationInBox(x, y, -(1 + t) * ax, -(1 - t) * ax, -t * ay, t * ay);
    case Side::East:
        return si.FindStationInBox(x, y, (1 - t) * ax, (1 + t) * ax, -t * ay, t * ay);
    case Side::South:
        return si.FindStationInBox(x, y, -t * ax, t * ax, -(1 + t) * ay, -(1 - t) * ay);
    case Side::North:
        return si.FindStationInBox(x, y, -t * ax, t * ax, (1 - t) * ay, (1 + t) * ay);
    }
    return 0;
}

}  // namespace

// Each station votes with the direction to a near neighbour, and the directions in the fullest
// 10-degree class are averaged. Coordinates are indexed from 1. With fewer than two stations
// nobody votes and the default result is returned.
MeshOrientation DetectMeshOrientation(int count, const double* x, const double* y) {
    const auto n = static_cast<std::size_t>(std::max(count, 0));
    std::vector<int> chosen(n + 1, 0);
    std::vector<double> degrees(n + 1, 0.0);
    for (std::size_t i = 1; i <= n; ++i) {
        bool bestSet = false;
        double best = 0;
        double candidateS = 0;
        int candidate = 0;
        for (std::size_t j = 1; j <= n; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double s = dx * dx + dy * dy;
            // True when an earlier station already chose this one; taking it back would count the
            // same direction twice. With two stations, the second finds only a mutual partner and
            // casts no vote.
            const bool mutual = chosen[j] == static_cast<int>(i);
            if (!bestSet || s < best) {
                candidateS = s;
                candidate = static_cast<int>(j);
                if (!mutual) {
                    best = s;
                    bestSet = true;
                    chosen[i] = static_cast<int>(j);
                }
            }
        }
        // A mutual pair is avoided unless that costs more than 1 % in squared distance.
        if (bestSet && best > 0 && best > 1.01 * candidateS) chosen[i] = candidate;
    }
    std::array<int, 37> histogram{};
    std::vector<int> stationClass(n + 1, -1);
    for (std::size_t i = 1; i <= n; ++i) {
        if (chosen[i] == 0) continue;
        const auto j = static_cast<std::size_t>(chosen[i]);
        double angle = std::atan2(y[j] - y[i], x[j] - x[i]);
        // A direction and its opposite describe the same mesh line, so the angle is folded into
        // the right half plane: 170 degrees becomes -10.
        if (angle > kHalfPi) angle -= kPi;
        if (angle < -kHalfPi) angle += kPi;
        degrees[i] = angle * 180 / kPi;
        // The 365 adds half a class and keeps the number positive: -3 gives 2 and class 0, while
        // -7 gives 358, then 35, and modulo 18 class 17.
        const int cls = static_cast<int>(std::fmod(degrees[i] + 365, 360) / 10) % kClasses;
        stationClass[i] = cls;
        ++histogram[static_cast<std::size_t>(cls)];
    }
    int winner = 0;
    for (int c = 1; c < kClasses; ++c) {
        // On a tie the lower class stays the winner.
        if (histogram[static_cast<std::size_t>(c)] > histogram[static_cast<std::size_t>(winner)]) winner = c;
    }
    int k = 0;
    double sum = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        if (stationClass[i] != winner) continue;
        double m = std::fmod(degrees[i] + 360, 180);
        // Class 0 straddles zero: -3 has become 177 and must return to -3, or the range test below
        // would reject it.
        if (winner == 0 && m > 5) m -= 180;
        if (winner * 10 - 5 <= m && m <= winner * 10 + 5) {
            sum += m;
            ++k;
        }
    }
    MeshOrientation result;
    if (k > 0) {
        double mean = sum / k;
        // Rows and columns are perpendicular, so a direction counts modulo 90 degrees: a mean of
        // 88 along the columns becomes -2.
        if (mean > 45) mean -= 90;
        // A mesh aligned within 0.001 degree keeps the default result.
        if (std::fabs(mean) > 0.001) result = {mean, 0.995};
    }
    return result;
}

// Finds for each active cell the four stations around it, starting from the nearest one. Validity
// is not tested here because values change with each record, whereas the corners stay.
LookupStations::LookupStations(const StationInterpolation& interpolation, std::span<const StationArrays> files,
                               const MeshCells& cells, DiagnosticsLog* log)
    : interpolation_(interpolation),
      columns_(cells.columns),
      minValid_(-interpolation.Settings().nodata) {
    const std::size_t fileCount = std::min<std::size_t>(files.size(), files_.size());
    for (std::size_t f = 0; f < fileCount; ++f) files_[f] = files[f];
    corners_.assign(fileCount, std::vector<Corners>(Index(cells.rows, cells.columns) + 1, Corners{}));
    if (log) *log << "choosing look-up-stations...";
    for (std::size_t f = 0; f < fileCount; ++f) {
        const int count = files_[f].count;
        const double* sx = interpolation.RotatedStationX(static_cast<int>(f));
        const double* sy = interpolation.RotatedStationY(static_cast<int>(f));
        // A chained search from a corner that was not found finds none.
        const auto beside = [&](Side side, int p) {
            return p == 0 ? 0 : StationBeside(interpolation, side, sx[p], sy[p]);
        };
        for (int r = 1; r <= cells.rows; ++r) {
            for (int c = cells.ranges[r].firstCol; c <= cells.ranges[r].lastCol; ++c) {
                if ((*cells.zone)[r][c] == cells.nodata) continue;
                const double x = (*cells.x)[r][c];
                const double y = (*cells.y)[r][c];
                int s = 0;
                double best = 1e30;
                // The strict comparison lets the first of equally near stations win.
                for (int j = 1; j <= count; ++j) {
                    const double d = (sx[j] - x) * (sx[j] - x) + (sy[j] - y) * (sy[j] - y);
                    if (d < best) {
                        best = d;
                        s = j;
                    }
                }
                if (s == 0) continue;
                const double dx = sx[s] - x;
                const double dy = sy[s] - y;
                Corners& k = corners_[f][Index(r, c)];
                // The signs tell which corner of the surrounding rectangle the nearest station is.
                // Its two neighbours follow directly, the diagonal corner through one of them. A
                // cell exactly on a station takes it as the south-west corner.
                if (dx > 0 && dy > 0) {
                    k[kNorthEast] = s;
                    k[kNorthWest] = beside(Side::West, s);
                    k[kSouthWest] = beside(Side::South, k[kNorthWest]);
                    k[kSouthEast] = beside(Side::South, s);
                } else if (dx > 0) {
                    k[kSouthEast] = s;
                    k[kSouthWest] = beside(Side::West, s);
                    k[kNorthWest] = beside(Side::North, k[kSouthWest]);
                    k[kNorthEast] = beside(Side::North, s);
                } else if (dy <= 0) {
                    k[kSouthWest] = s;
                    k[kNorthWest] = beside(Side::North, s);
                    k[kNorthEast] = beside(Side::East, k[kNorthWest]);
                    k[kSouthEast] = beside(Side::East, s);
                } else {
                    k[kNorthWest] = s;
                    k[kSouthWest] = beside(Side::South, s);
                    k[kSouthEast] = beside(Side::East, k[kSouthWest]);
                    k[kNorthEast] = beside(Side::East, s);
                }
            }
            if (log) *log << ".";
        }
        if (log) *log << "[end-entry]";
    }
}

double LookupStations::InterpolateBilinear(int file, int row, int column, double* scratch, double x,
                                           double y) const noexcept {
    // A copy, so that corners dropped for a missing value in this record are still there for the
    // next one.
    Corners k = corners_.front()[Index(row, column)];
    const double* value = files_[static_cast<std::size_t>(file)].value;
    for (int& corner : k) {
        if (corner != 0 && value[corner] < minValid_) corner = 0;
    }
    if (k[0] != 0 && k[0] == k[1] && k[0] == k[2] && k[0] == k[3]) return value[k[0]];
    const auto idw = [&] { return interpolation_.InterpolateIdwAnisotropic(file, scratch, x, y); };
    // A single absent or missing corner rules out the bilinear form; inverse distance then uses
    // the valid stations instead. This is also the path of cells whose corners were never set.
    if (k[0] == 0 || k[1] == 0 || k[2] == 0 || k[3] == 0) return idw();
    const double* sx = interpolation_.RotatedStationX(file);
    const double* sy = interpolation_.RotatedStationY(file);
    const int ne = k[kNorthEast], nw = k[kNorthWest], sw = k[kSouthWest], se = k[kSouthEast];
    const double dx = sx[ne] - sx[nw];
    const double dy = sy[sw] - sy[nw];
    if (dx == 0 || dy == 0) return idw();
    // Both fractions run from the north-west corner, u eastwards and w southwards. With corners at
    // x 0 and 10 and y 10 and 0, the point (2.5, 7.5) gives u = w = 0.25 and weights 0.5625 (nw),
    // 0.1875 (ne), 0.1875 (sw) and 0.0625 (se), which add up to 1.
    const double u = (x - sx[nw]) / dx;
    const double w = (y - sy[nw]) / dy;
    return (1 - u) * (1 - w) * value[nw] + u * (1 - w) * value[ne] + (1 - u) * w * value[sw] + u * w * value[se];
}

// Sorts the stations into columns from west to east, each from north to south, and hands the
// resulting node grid to the splines. Throws when the stations form no usable mesh.
SplineMesh::SplineMesh(memory_handling& owner, const StationInterpolation& interpolation, int stationCount,
                       const MeshCells& cells, const MeshFrame& frame, DiagnosticsLog* log) {
    const double* sx = interpolation.RotatedStationX(kFirstStationFile);
    const double* sy = interpolation.RotatedStationY(kFirstStationFile);
    const int n = std::max(stationCount, 0);
    std::vector<int> available(static_cast<std::size_t>(n) + 1, 0);
    for (int i = 1; i <= n; ++i) available[static_cast<std::size_t>(i)] = 1;
    std::vector<std::deque<int>> columns;
    while (StationInterpolation::HasNonZeroEntry(available.data(), n) != 0) {
        int start = 0;
        double smallest = 1e40;
        for (int i = 1; i <= n; ++i) {
            if (available[static_cast<std::size_t>(i)] != 0 && sx[i] < smallest) {
                smallest = sx[i];
                start = i;
            }
        }
        std::deque<int>& column = columns.emplace_back();
        // A station is marked as taken at once, so it joins one column and a chain cannot run in
        // circles.
        for (int p = start; p != 0 && available[static_cast<std::size_t>(p)] != 0;
             p = StationBeside(interpolation, Side::South, sx[p], sy[p])) {
            available[static_cast<std::size_t>(p)] = 0;
            column.push_back(p);
        }
        // The start may lie anywhere in its column, so the northern part is added in front,
        // beginning one step beyond the start.
        for (int p = StationBeside(interpolation, Side::North, sx[start], sy[start]);
             p != 0 && available[static_cast<std::size_t>(p)] != 0;
             p = StationBeside(interpolation, Side::North, sx[p], sy[p])) {
            available[static_cast<std::size_t>(p)] = 0;
            column.push_front(p);
        }
    }
    // Called before the mesh matrices are allocated, so a rejected mesh leaves none of them
    // behind.
    const auto fail = [&](const std::string& text) {
        if (log) *log << text << "[end-entry]";
        throw kMeshError;
    };
    for (const std::deque<int>& column : columns) {
        if (column.size() != columns.front().size()) {
            fail("FATAL: Error converting the station coordinates into a grid:\nThe actual version of Pluvo-Zet "
                 "accepts only station meshs\nwith an equal number of more or less equally spaced stations\nin each "
                 "column, whereas the total number of both, rows \nand columns, are each virtually unlimited\n");
        }
    }
    // Without stations there are no columns, and the zero rows are rejected by the next check.
    meshRows_ = columns.empty() ? 0 : static_cast<int>(columns.front().size());
    meshCols_ = static_cast<int>(columns.size());
    if (meshRows_ < 2) {
        fail("FATAL: Error converting the station coordinates into a grid:\nthe spline mesh needs at least two "
             "stations in each column (here: " +
             std::to_string(meshRows_) + " in " + std::to_string(meshCols_) + " columns)\n");
    }
    for (Grid* mesh : {&stationIndex_, &values_, &derivatives_, &nodeX_, &nodeY_}) {
        *mesh = owner.AllocateMatrix(1, meshRows_, 1, meshCols_);
    }
    for (int c = 1; c <= meshCols_; ++c) {
        const std::deque<int>& column = columns[static_cast<std::size_t>(c - 1)];
        for (int r = 1; r <= meshRows_; ++r) {
            const int s = column[static_cast<std::size_t>(r - 1)];
            // The station number is kept as a grid element and cast back to an index when the
            // values are filled in.
            stationIndex_[r][c] = s;
            nodeX_[r][c] = sx[s];
            nodeY_[r][c] = sy[s];
        }
    }
    // The node coordinates must be filled in by now; the marker passed here is the one
    // ComputeSurface writes for missing values.
    splines_ = std::make_unique<TSplines>(nodeX_, nodeY_, *cells.x, *cells.y, meshRows_, meshCols_,
                                          interpolation.AverageVerticalDistance(), kMeshMarker, frame.xllCorner,
                                          frame.yllCorner, frame.cellSize, cells.rows, cells.columns, cells.nodata,
                                          frame.slopeRadians, cells.zone);
    if (splines_->BoxIsEmpty() && log) {
        *log << "WARNING: no cell of " << frame.variableName
             << " lies within the spline mesh of its stations: every cell gets the nodata value" << "[end-entry]";
    }
}

// Run after the station values change. The values are indexed by station number from 1; anything
// below minValid, and also NaN, becomes the mesh marker.
void SplineMesh::ComputeSurface(const double* stationValues, double minValid, Grid& grid) {
    for (int r = 1; r <= meshRows_; ++r) {
        for (int c = 1; c <= meshCols_; ++c) {
            const double v = stationValues[static_cast<int>(stationIndex_[r][c])];
            // The variable's own missing marker may count as data for the mesh.
            values_[r][c] = v >= minValid ? v : kMeshMarker;
        }
    }
    // The derivatives come from the values just filled in and feed the surface step, so the order
    // is fixed.
    splines_->ComputeColumnDerivatives(values_, derivatives_);
    splines_->ComputeSurface(values_, derivatives_, grid);
}
