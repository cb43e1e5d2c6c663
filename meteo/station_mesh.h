#pragma once

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/zones.h"
#include "meteo/splines.h"
#include "meteo/station_interpolation.h"

class DiagnosticsLog;

// Main direction of a roughly regular station mesh: the slope in degrees
// and the anisotropy ratio that turns the frame to it (1: no turn).
struct MeshOrientation {
    double slopeDegrees = 0;
    double ratio = 1;
};

// From the plain coordinates of stations 1..count (element 0 unused).
MeshOrientation DetectMeshOrientation(int count, const double* x, const double* y);

// The cells and their interpolation frame, borrowed from the variable.
struct MeshCells {
    int rows = 0;
    int columns = 0;
    double nodata = 0;  // G
    const Grid* zone = nullptr;
    const ActiveRowRange* ranges = nullptr;  // rows 1..rows
    const Grid* x = nullptr;                 // interpolation frame
    const Grid* y = nullptr;
};

// Four corner stations of every cell, chosen once, and the bilinear value
// between them (methods 5, 6). Reads the borrowed interpolation only, so the
// value operation may run in every thread of a cell loop.
class LookupStations {
public:
    enum Corner { kNorthEast = 0, kNorthWest = 1, kSouthWest = 2, kSouthEast = 3 };
    using Corners = std::array<int, 4>;

    // Corners for every active cell of every station file; the log gets the
    // progress of each file.
    LookupStations(const StationInterpolation& interpolation, std::span<const StationArrays> files,
                   const MeshCells& cells, DiagnosticsLog* log);

    const Corners& At(int file, int row, int column) const {
        return corners_[static_cast<std::size_t>(file)][Index(row, column)];
    }
    // Between file 1's corners with the given file's coordinates and values;
    // inverse distance where a corner is missing or the corners are degenerate.
    double InterpolateBilinear(int file, int row, int column, double* scratch, double x, double y) const noexcept;

private:
    std::size_t Index(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(columns_ + 1) +
               static_cast<std::size_t>(column);
    }

    const StationInterpolation& interpolation_;
    std::array<StationArrays, 2> files_{};
    int columns_ = 0;
    double minValid_ = 0;
    std::vector<std::vector<Corners>> corners_;  // per file, [row][column] flat
};

// Where the spline surface lies: the rotation centre, the node spacing and
// the turn of the interpolation frame.
struct MeshFrame {
    std::string variableName;
    double xllCorner = 0;
    double yllCorner = 0;
    double cellSize = 0;
    double slopeRadians = 0;
};

// The stations arranged as columns of equal length, west to east, each from
// north to south, with the spline surface over them (methods 7, 8).
class SplineMesh {
public:
    static constexpr int kMeshError = 70;
    static constexpr double kMeshMarker = -9999;

    // Builds the mesh from file 1's stations 1..stationCount and the spline
    // object; columns of unequal length, or fewer than two rows: 70.
    SplineMesh(memory_handling& owner, const StationInterpolation& interpolation, int stationCount,
               const MeshCells& cells, const MeshFrame& frame, DiagnosticsLog* log);

    // The surface of the station values (1..count of file 1's numbering)
    // into grid; a value below minValid enters the mesh as the marker.
    void ComputeSurface(const double* stationValues, double minValid, Grid& grid);

    int Rows() const { return meshRows_; }
    int Columns() const { return meshCols_; }
    int StationAt(int row, int column) const { return static_cast<int>(stationIndex_[row][column]); }
    const TSplines& Splines() const { return *splines_; }

private:
    int meshRows_ = 0;
    int meshCols_ = 0;
    Grid stationIndex_;
    Grid values_;
    Grid derivatives_;
    Grid nodeX_;
    Grid nodeY_;
    std::unique_ptr<TSplines> splines_;
};
