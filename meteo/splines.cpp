/*
 * Carries station values to grid cells in two passes of natural cubic splines. The constructor
 * derives the node raster from the mesh extent, boxes in the nodes that cells map to and marks
 * them; later calls reuse this geometry. For a set of values ComputeColumnDerivatives runs first,
 * and its result goes with the same values into ComputeSurface, which samples the columns at the
 * node rows, splines along the rows and copies node values to cells. Both passes split their data
 * at missing values and share the klo_/khi_ search state.
 */
#include "meteo/splines.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>

namespace {

constexpr double kRightAngle = 1.570796326795;

// Toward zero into the 32-bit range; far-off coordinates saturate instead of overflowing.
std::int64_t Trunc32(double v) {
    constexpr double lo = std::numeric_limits<std::int32_t>::min();
    constexpr double hi = std::numeric_limits<std::int32_t>::max();
    // The negated test also sends NaN to the lower limit, so the cast below gets no value outside
    // the 32-bit range, where it would be undefined.
    if (!(v > lo)) return static_cast<std::int64_t>(lo);
    if (v >= hi) return static_cast<std::int64_t>(hi);
    return static_cast<std::int64_t>(static_cast<std::int32_t>(v));
}

std::size_t At(std::int64_t i) { return static_cast<std::size_t>(i); }

}  // namespace

TSplines::TSplines(const Grid& stationX, const Grid& stationY, const Grid& cellX, const Grid& cellY,
                   std::int64_t meshRows, std::int64_t meshCols, double dy, double marker, double centreX,
                   double centreY, double cellSize, std::int64_t gridRows, std::int64_t gridColumns, double nodata,
                   double angle, const Grid* zoneGrid)
    : stationX_(stationX),
      stationY_(stationY),
      cellX_(cellX),
      cellY_(cellY),
      zoneGrid_(zoneGrid),
      angle_(angle),
      meshRows_(meshRows),
      meshCols_(meshCols),
      gridRows_(gridRows),
      gridColumns_(gridColumns),
      dy_(dy),
      marker_(marker),
      centreX_(centreX),
      centreY_(centreY),
      h_(cellSize),
      nodata_(nodata),
      nodataAboveMarker_(nodata > marker + 0.01) {
    const auto rows = static_cast<int>(meshRows_);
    const auto cols = static_cast<int>(meshCols_);
    // Every search starts from the south-west station.
    minX_ = maxX_ = stationX_[rows][1];
    minY_ = maxY_ = stationY_[rows][1];
    // The outer columns give the west and east edges, the outer rows north and south. Inner
    // stations are not looked at, so the mesh must be ordered.
    for (int r = 1; r <= rows; ++r) {
        minX_ = std::min(minX_, stationX_[r][1]);
        maxX_ = std::max(maxX_, stationX_[r][cols]);
    }
    for (int c = 1; c <= cols; ++c) {
        minY_ = std::min(minY_, stationY_[rows][c]);
        maxY_ = std::max(maxY_, stationY_[1][c]);
    }
    // Rounds the extent to whole cells and adds one node for the far edge. With 1000 between the
    // outer stations and h_ 100, 10.49999 becomes 10 and gives 11 nodes; 1060 gives 12.
    nRowsSpline_ = Trunc32((maxY_ - minY_) / h_ + 0.49999) + 1;
    nColsSpline_ = Trunc32((maxX_ - minX_) / h_ + 0.49999) + 1;

    ComputeBounds();
    if (!BoxIsEmpty()) {
        // The bounds must be known before the box is allocated, and the box must exist before
        // MarkNeededNodes writes to it.
        boxCols_ = colMax_ - colMin_ + 1;
        const auto size = At((rowMax_ - rowMin_ + 1) * boxCols_);
        boxValues_.assign(size, 0.0);
        neededNodes_.assign(size, 0);
    }
    MarkNeededNodes();

    columnValues_ = AllocateMatrix(1, static_cast<int>(nRowsSpline_), 1, cols + 1);
    xPositions_ = AllocateMatrix(1, static_cast<int>(nRowsSpline_), 1, cols);
    // Two more than the count: index 0 is unused, and the entry behind the last station is a guard
    // for EvaluateSpline.
    columnX_.assign(At(meshRows_ + 2), 0.0);
    columnV_.assign(At(meshRows_ + 2), 0.0);
    columnD_.assign(At(meshRows_ + 2), 0.0);
    rowX_.assign(At(meshCols_ + 2), 0.0);
    rowV_.assign(At(meshCols_ + 2), 0.0);
    rowD_.assign(At(meshCols_ + 2), 0.0);
    work_.assign(At(std::max(meshRows_, meshCols_) + 2), 0.0);

    originX_ = stationX_[rows][1];
    originY_ = stationY_[rows][1];
    RotatePoint(originX_, originY_, angle_);
}

void TSplines::RotatePoint(double& x, double& y, double angle) const {
    const double u = x - centreX_;
    const double v = y - centreY_;
    const double r = std::sqrt(u * u + v * v);
    // The centre itself takes the first branch too, but with r = 0 it stays in place. Subtracting
    // the angle turns clockwise: a point due north, turned by a right angle, ends due east.
    const double theta = u == 0.0 ? (v > 0.0 ? kRightAngle : -kRightAngle) : std::atan2(v, u);
    x = centreX_ + r * std::cos(theta - angle);
    y = centreY_ + r * std::sin(theta - angle);
}

// The outputs are set only for a cell that takes part and can lie off the raster, so callers must
// check their range.
bool TSplines::NodeOfCell(int row, int column, std::int64_t& nodeRow, std::int64_t& nodeColumn) const {
    const double limit = nodata_ + 0.01;
    if (zoneGrid_ && !((*zoneGrid_)[row][column] > limit)) return false;
    const double x = cellX_[row][column];
    const double y = cellY_[row][column];
    if (!(x > limit) || !(y > limit)) return false;
    // Rows take the nearest node, counted from the north, while columns take the interval that
    // holds x: 2.7 cells north of minY_ is three rows above the last, and 2.7 cells east of minX_
    // is column 3.
    nodeRow = nRowsSpline_ - Trunc32((y - minY_) / h_ + 0.4999);
    nodeColumn = Trunc32((x - minX_) / h_) + 1;
    return true;
}

void TSplines::ComputeBounds() {
    rowMin_ = nRowsSpline_;
    colMin_ = nColsSpline_;
    rowMax_ = colMax_ = 1;
    bool any = false;
    for (int r = 1; r <= gridRows_; ++r) {
        for (int c = 1; c <= gridColumns_; ++c) {
            std::int64_t nr = 0, nc = 0;
            if (!NodeOfCell(r, c, nr, nc)) continue;
            if (nr < 1 || nr > nRowsSpline_ || nc < 1 || nc > nColsSpline_) continue;
            any = true;
            rowMin_ = std::min(rowMin_, nr);
            rowMax_ = std::max(rowMax_, nr);
            colMin_ = std::min(colMin_, nc);
            colMax_ = std::max(colMax_, nc);
        }
    }
    if (!any) {
        // No node is needed: an empty box rather than the one-node start values.
        rowMin_ = colMin_ = 1;
        rowMax_ = colMax_ = 0;
        return;
    }
    // Adds a margin of one node on each side, clipped to the raster. No cell maps to a margin
    // node, so it is not marked as needed.
    if (rowMin_ > 1) --rowMin_;
    if (colMin_ > 1) --colMin_;
    if (rowMax_ < nRowsSpline_) ++rowMax_;
    if (colMax_ < nColsSpline_) ++colMax_;
}

void TSplines::MarkNeededNodes() {
    if (BoxIsEmpty()) return;
    for (int r = 1; r <= gridRows_; ++r) {
        for (int c = 1; c <= gridColumns_; ++c) {
            std::int64_t nr = 0, nc = 0;
            if (NodeOfCell(r, c, nr, nc) && InBox(nr, nc)) Needed(nr, nc) = 1;
        }
    }
}

// Solves the tridiagonal system of the natural spline in a forward and a backward sweep.
// Neighbouring xa must differ but may rise or fall; the column pass hands in y from north to
// south. Runs of one or two nodes give zeros. For xa 0, 1, 2 and ya 0, 1, 0 the middle node has
// sig 0.5, p 2 and u -3, hence y2 = -3.
void TSplines::ComputeSecondDerivatives(const double* xa, const double* ya, std::int64_t k0, std::int64_t n,
                                        double* y2) {
    // Sized for the mesh at construction; grows only for a longer caller's run.
    if (work_.size() < At(n + 1)) work_.resize(At(n + 1));
    double* u = work_.data();
    y2[k0] = u[k0] = 0.0;
    for (std::int64_t i = k0 + 1; i <= n - 1; ++i) {
        const double sig = (xa[i] - xa[i - 1]) / (xa[i + 1] - xa[i - 1]);
        const double p = sig * y2[i - 1] + 2.0;
        y2[i] = (sig - 1.0) / p;
        u[i] = (ya[i + 1] - ya[i]) / (xa[i + 1] - xa[i]) - (ya[i] - ya[i - 1]) / (xa[i] - xa[i - 1]);
        u[i] = (6.0 * u[i] / (xa[i + 1] - xa[i - 1]) - sig * u[i - 1]) / p;
    }
    y2[n] = 0.0;
    for (std::int64_t k = n - 1; k >= k0; --k) y2[k] = y2[k] * y2[k + 1] + u[k];
}

// The search walks from the last klo to the largest index with xa[klo] <= x, or to 0 before the
// first node, so neighbouring x values take few steps.
void TSplines::EvaluateSpline(const double* xa, const double* ya, std::int64_t& klo, std::int64_t& khi,
                              const double* y2a, double x, double marker, double fallback, std::int64_t n,
                              double& result) {
    while (klo > 0 && xa[klo] > x) --klo;
    while (klo < n && xa[klo + 1] <= x) ++klo;
    khi = klo + 1;
    while (khi <= n && x > xa[khi]) ++khi;
    // The index tests come first, so that ya and y2a are read only at valid places. At or past the
    // last node khi is the guard entry, whose missing value leads to the fallback.
    if (klo < 1 || klo > n || khi > n + 1 || khi < 2 || IsMissing(ya[khi], marker) || IsMissing(ya[klo], marker) ||
        IsMissingDerivative(y2a[khi], marker) ||
        IsMissingDerivative(y2a[klo], marker)) {
        result = fallback;
        return;
    }
    if (xa[khi] == xa[klo]) {
        std::cout << "The two input coordinates " << xa[klo] << " (index " << klo << ") \n"
                  << "and " << xa[khi] << " (index " << khi << ") for the 1-D-Splineevaluation are the same!"
                  << std::endl;
        throw kEqualAbscissae;
    }
    // a and b are the linear weights; the cubic terms vanish at both nodes. Between nodes 0 and 1
    // with values 0 and 1 and second derivatives 0 and -3, x = 0.5 gives 0.5 + 0.1875 = 0.6875.
    const double d = xa[khi] - xa[klo];
    const double a = (xa[khi] - x) / d;
    const double b = (x - xa[klo]) / d;
    result = a * ya[klo] + b * ya[khi] + ((a * a * a - a) * y2a[klo] + (b * b * b - b) * y2a[khi]) * (d * d) / 6.0;
}

void TSplines::ComputeColumnDerivatives(const Grid& values, Grid& derivatives) {
    if (meshRows_ < 2) return;
    const auto rows = static_cast<int>(meshRows_);
    for (int b = 1; b <= meshCols_; ++b) {
        for (int row = 1; row <= rows; ++row) {
            columnX_[At(row)] = stationY_[row][b];
            columnV_[At(row)] = values[row][b];
        }
        int row = 1;
        while (row <= rows) {
            if (IsMissing(values[row][b], marker_)) {
                derivatives[row][b] = nodata_;
                ++row;
                continue;
            }
            // Each stretch of valid stations gets its own spline, so a gap is not bridged: with
            // row 3 of 4 missing, the runs are 1 to 2 and 4 to 4.
            const int s = row;
            while (row + 1 <= rows && !IsMissing(values[row + 1][b], marker_)) ++row;
            ComputeSecondDerivatives(columnX_.data(), columnV_.data(), s, row, columnD_.data());
            for (int k = s; k <= row; ++k) derivatives[k][b] = columnD_[At(k)];
            ++row;
        }
    }
}

void TSplines::ComputeSurface(const Grid& values, const Grid& derivatives, Grid& grid) {
    const auto rows = static_cast<int>(meshRows_);
    const auto cols = static_cast<int>(meshCols_);
    const auto splineRows = static_cast<int>(nRowsSpline_);
    for (int b = 1; b <= cols; ++b) {
        for (int i = 1; i <= rows; ++i) {
            // Turns the column round so that it ascends from the south, as EvaluateSpline needs. A
            // station without a usable y gets one from the spacing dy_ and the rotated origin.
            const int row = rows + 1 - i;
            const double y = stationY_[row][b];
            columnX_[At(i)] = y > marker_ ? y : originY_ + (i - 1) * dy_;
            columnV_[At(i)] = values[row][b];
            columnD_[At(i)] = derivatives[row][b];
        }
        columnX_[At(rows + 1)] = columnV_[At(rows + 1)] = columnD_[At(rows + 1)] = nodata_;
        klo_ = khi_ = 1;
        // Row p is the southern end of the mesh segment used for yg. Node rows go from north to
        // south, so p only moves forward; w is 0 at row p - 1 and 1 at row p.
        int p = 2;
        for (int g = 1; g <= splineRows; ++g) {
            const double yg = minY_ + static_cast<double>(nRowsSpline_ - g) * h_;
            if (p < rows && stationY_[p][b] > yg) ++p;
            const double w = (yg - stationY_[p - 1][b]) / (stationY_[p][b] - stationY_[p - 1][b]);
            xPositions_[g][b] = (1 - w) * stationX_[p - 1][b] + w * stationX_[p][b];
            EvaluateSpline(columnX_.data(), columnV_.data(), klo_, khi_, columnD_.data(), yg, marker_, nodata_,
                           meshRows_, columnValues_[g][b]);
        }
    }
    if (!BoxIsEmpty()) {
        for (std::int64_t d = rowMin_; d <= rowMax_; ++d) {
            double* line = columnValues_[static_cast<int>(d)];
            const double* positions = xPositions_[static_cast<int>(d)];
            for (int k = 1; k <= cols; ++k) {
                rowX_[At(k)] = positions[k];
                rowV_[At(k)] = line[k];
            }
            int k = 1;
            while (k <= cols) {
                if (IsMissing(line[k], marker_)) {
                    rowD_[At(k)] = nodata_;
                    ++k;
                    continue;
                }
                const int s = k;
                while (k + 1 <= cols && !IsMissing(line[k + 1], marker_)) ++k;
                ComputeSecondDerivatives(rowX_.data(), rowV_.data(), s, k, rowD_.data());
                ++k;
            }
            line[cols + 1] = nodata_;
            rowX_[At(cols + 1)] = rowV_[At(cols + 1)] = rowD_[At(cols + 1)] = nodata_;
            klo_ = khi_ = 1;
            for (std::int64_t c = colMin_; c <= colMax_; ++c) {
                if (Needed(d, c) == 0) continue;
                // The middle of the x range of the cells this node column takes.
                const double x = minX_ + (static_cast<double>(c) - 0.5) * h_;
                // Marker and fallback change places against the column pass: gaps in the row are
                // now nodata_, and a node without two valid neighbours gets marker_, which
                // SampleGrid passes on.
                EvaluateSpline(rowX_.data(), rowV_.data(), klo_, khi_, rowD_.data(), x, nodata_, marker_, meshCols_,
                               BoxValue(d, c));
            }
        }
    }
    SampleGrid(grid);
}

void TSplines::SampleGrid(Grid& grid) {
    for (int r = 1; r <= gridRows_; ++r) {
        for (int c = 1; c <= gridColumns_; ++c) {
            std::int64_t nr = 0, nc = 0;
            // Uses the same mapping as MarkNeededNodes, so a node read here is one that
            // ComputeSurface has evaluated.
            grid[r][c] = NodeOfCell(r, c, nr, nc) && InBox(nr, nc) ? BoxValue(nr, nc) : nodata_;
        }
    }
}
