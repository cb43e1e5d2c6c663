#pragma once

#include <cstdint>
#include <vector>

#include "framework/memory_handling.h"

// Bicubic spline surface over a station mesh: a natural cubic spline down
// every mesh column, sampled at the node rows, then one along every node row,
// evaluated only at the nodes that cells need. Every active cell takes the
// value of its node. The geometry is fixed at construction; the values change
// with every call. Not re-entrant: the search state and the work vectors are
// shared by all calls, so one object serves one thread.
//
// All arrays are 1-based. The station meshes, the cell coordinate grids and
// the zone grid are borrowed and must outlive the object.
class TSplines : public memory_handling {
public:
    static constexpr int kEqualAbscissae = 82;

    // stationX/stationY: [1..meshRows][1..meshCols], row 1 the northernmost
    // station of each column, column 1 the westernmost. dy: mean north-south
    // station spacing; marker: M, the mesh missing value; centre: the
    // rotation centre; nodata: N, the grid nodata value; angle in radians.
    TSplines(const Grid& stationX, const Grid& stationY, const Grid& cellX, const Grid& cellY,
             std::int64_t meshRows, std::int64_t meshCols, double dy, double marker, double centreX,
             double centreY, double cellSize, std::int64_t gridRows, std::int64_t gridColumns, double nodata,
             double angle, const Grid* zoneGrid);

    // Turns (x, y) clockwise by `angle` about the centre.
    virtual void RotatePoint(double& x, double& y, double angle) const;
    // Natural cubic spline on the nodes first..last: y2[first..last].
    virtual void ComputeSecondDerivatives(const double* xa, const double* ya, std::int64_t first, std::int64_t last,
                                          double* y2);
    // The spline value at x from nodes 1..n (ascending; entry n + 1 is a
    // guard), or the fallback where the bracketing interval is missing or
    // absent. klo/khi carry the search from the previous call. Equal
    // bracketing abscissae: a message on standard output and 82.
    virtual void EvaluateSpline(const double* xa, const double* ya, std::int64_t& klo, std::int64_t& khi,
                                const double* y2a, double x, double marker, double fallback, std::int64_t n,
                                double& result);
    // Second derivatives of every column spline of the value mesh.
    virtual void ComputeColumnDerivatives(const Grid& values, Grid& derivatives);
    // The surface of the value mesh into every cell of grid.
    virtual void ComputeSurface(const Grid& values, const Grid& derivatives, Grid& grid);
    virtual void ComputeBounds();
    // Box values into the cells; N where a cell takes no part or lies off the box.
    virtual void SampleGrid(Grid& grid);
    virtual void MarkNeededNodes();

    ~TSplines() override = default;

    std::int64_t SplineRows() const { return nRowsSpline_; }
    std::int64_t SplineColumns() const { return nColsSpline_; }
    // True when no cell maps into the extent of the mesh.
    bool BoxIsEmpty() const { return rowMin_ > rowMax_ || colMin_ > colMax_; }
    double MinX() const { return minX_; }
    double MinY() const { return minY_; }

private:
    // With N above M the markers of the two passes cannot both be tested as
    // "below marker + 0.01": both then take M and N itself as missing.
    bool IsMissing(double v, double marker) const {
        return nodataAboveMarker_ ? (v < marker_ + 0.01 || v == nodata_) : v < marker + 0.01;
    }
    // A missing node's second derivative goes with a missing value, so with N
    // above M a derivative of exactly N (0 on a straight run, say) is data.
    bool IsMissingDerivative(double d, double marker) const {
        return nodataAboveMarker_ ? d < marker_ + 0.01 : d < marker + 0.01;
    }
    // Node of a taking-part cell; false for a cell that takes no part.
    bool NodeOfCell(int row, int column, std::int64_t& nodeRow, std::int64_t& nodeColumn) const;
    bool InBox(std::int64_t r, std::int64_t c) const {
        return r >= rowMin_ && r <= rowMax_ && c >= colMin_ && c <= colMax_;
    }
    double& BoxValue(std::int64_t r, std::int64_t c) {
        return boxValues_[static_cast<std::size_t>((r - rowMin_) * boxCols_ + (c - colMin_))];
    }
    std::int16_t& Needed(std::int64_t r, std::int64_t c) {
        return neededNodes_[static_cast<std::size_t>((r - rowMin_) * boxCols_ + (c - colMin_))];
    }

    Grid columnValues_;  // [1..nRowsSpline][1..meshCols + 1]
    Grid xPositions_;    // [1..nRowsSpline][1..meshCols]
    std::vector<double> boxValues_;
    const Grid& stationX_;
    const Grid& stationY_;
    const Grid& cellX_;
    const Grid& cellY_;
    const Grid* zoneGrid_;
    std::vector<double> columnX_, columnV_, columnD_;
    std::vector<double> rowX_, rowV_, rowD_;
    std::vector<double> work_;  // u of the second-derivative sweep
    double angle_;
    double minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
    std::int64_t rowMin_ = 1, rowMax_ = 0, colMin_ = 1, colMax_ = 0;
    std::int64_t nRowsSpline_ = 0, nColsSpline_ = 0;
    std::int64_t meshRows_, meshCols_;
    std::int64_t gridRows_, gridColumns_;
    double dy_;
    double marker_;
    double centreX_, centreY_;
    double h_;
    double nodata_;
    bool nodataAboveMarker_;
    std::int64_t klo_ = 1, khi_ = 1;
    double originX_ = 0, originY_ = 0;
    std::int64_t boxCols_ = 0;
    std::vector<std::int16_t> neededNodes_;
};
