#pragma once

#include <array>
#include <span>
#include <vector>

#include "framework/memory_handling.h"

class DiagnosticsLog;
class modelobject;

// The station files of a variable: every method reads the first; methods 6
// and 8 read the second as the gradient that multiplies the elevation.
inline constexpr int kFirstStationFile = 0;
inline constexpr int kSecondStationFile = 1;

// The stations of one file that hold a valid value in the current record, in
// station order, 0-based, in the frame a row operation works in. Gathered in
// the main thread once per record; a station without a valid value adds
// exactly nothing to any sum, so leaving it out changes no bit.
struct ValidStations {
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> value;
    std::vector<double> altitude;
    int Count() const noexcept { return static_cast<int>(value.size()); }
};

// One station file as the interpolation reads it, borrowed from its owner:
// arrays indexed by station 1..count (element 0 unused). The values are those
// of the current record; the owner changes them between the cell loops only.
struct StationArrays {
    int count = 0;
    const double* value = nullptr;
    const double* altitude = nullptr;
    const double* x = nullptr;
    const double* y = nullptr;
};

// What the interpolation takes from its variable.
struct StationInterpolationSettings {
    int method = 0;               // interpolation method code of the variable
    double nodata = 0;            // N: a value v is valid when v >= -N; missing is -N-1
    double idwWeight = 2;         // p, the power of the inverse distance
    double maxDistance = 0;       // search radius as stored: squared when p is exactly 2
    double anisotropySlope = 0;   // direction of the main axis, in radians
    double anisotropyRatio = 1;   // b/a of the anisotropy ellipse
    bool pType = false;           // method 12: a nearest value of exactly 0 stays 0
    double xllCorner = 0;
    double yllCorner = 0;
    double gridNodata = 0;        // G
    int rows = 0;
    int columns = 0;
    Grid* coordX = nullptr;       // cell-centre coordinates, rows and columns from 1; borrowed
    Grid* coordY = nullptr;
};

// The inverse-distance and Thiessen point operations of a meteorological
// variable with the geometry they share: the exponent key, the rotated frame
// of the anisotropic distance for stations and cells, the mean station
// spacing and the box search. Preparation runs once, in the main thread; the
// point operations are then safe to call from every thread of a cell loop at
// once: they read shared data only, write nothing but the caller's scratch
// array (count + 1 entries) and never throw.
class StationInterpolation {
public:
    static constexpr double kDegreesToRadians = 0.017453292519944444;
    // Bound of the slope check and the angle of a point straight above or below the corner.
    static constexpr double kRightAngle = 1.570796326795;
    static constexpr int kKeySquare = 2000;  // p in [2, 2.001): 1/s, no root
    static constexpr int kKeyLinear = 1000;  // p in [1, 1.001): 1/d, no power
    static constexpr int kAnisotropyError = 54;
    static constexpr int kNoFreeGridError = 12;

    // At most two station files (the second for the methods that take two).
    StationInterpolation(const StationInterpolationSettings& settings, std::span<const StationArrays> files);

    // --- preparation, in this order, for the station methods only ---
    // With a ratio below 1: two free memory-grid entries, registered as
    // "CoordXRot_<variable>" and "CoordYRot_<variable>", and the rotated cell
    // coordinates, which become the interpolation grids. The owner gives the
    // variable name, the memory-grid table, the allocation and the log. No
    // free entry: 12.
    void CreateRotatedCoordinateGrids(modelobject& owner);
    // The slope and ratio checks (54) and, with a ratio
    // below 1, the rotated station coordinates of every file.
    void PrepareAnisotropy(modelobject& owner);
    // Mean distance to the next station to the east and to the north, on the
    // rotated coordinates of the first file; logs both.
    void ComputeAverageStationDistances(DiagnosticsLog* log);
    // Frees the rotated grids and releases their memory-grid entries.
    void ReleaseRotatedCoordinateGrids(modelobject& owner);

    // --- point operations ---
    // Inverse distance weighting at (x, y) with the plain station coordinates.
    double InterpolateIdw(int file, double* scratch, double x, double y) const noexcept;
    // The same with the anisotropic distance; (x, y) in the rotated frame.
    double InterpolateIdwAnisotropic(int file, double* scratch, double x, double y) const noexcept;
    // Value of the nearest valid station, plain coordinates; the first of
    // equally near stations wins.
    double InterpolateThiessen(int file, double* scratch, double x, double y) const noexcept;
    // Nearest valid station of the first file, carried to the elevation z by
    // the lapse rate L below the inversion height H and U above it
    // (H <= -9998: no inversion).
    double InterpolateThiessenLapseRate(double x, double y, double z, double lapseRate, double inversionHeight,
                                        double upperLapseRate) const noexcept;
    // --- row operations: the same numbers for n points of a row at once ---
    // The vector units they run on, the widest of the machine unless a
    // narrower one is selected (tests compare the bits of each). Selected in
    // the main thread only, while no row operation runs.
    enum class VectorUnit { Base, Avx2, Avx512 };
    static VectorUnit WidestVectorUnit() noexcept;
    static VectorUnit SelectedVectorUnit() noexcept;
    // A unit beyond the widest is not taken.
    static void SelectVectorUnit(VectorUnit unit) noexcept;
    // The valid stations of a file, in the rotated frame or the plain one.
    void GatherValidStations(int file, bool rotatedFrame, ValidStations& out) const;
    // out[i] = InterpolateIdw (or, with `anisotropic`, InterpolateIdwAnisotropic)
    // at (x[i], y[i]), bit for bit; `stations` gathered in the matching frame.
    void InterpolateIdwRow(const ValidStations& stations, bool anisotropic, const double* x, const double* y,
                           int n, double* out) const noexcept;
    // out[i] = InterpolateThiessen at (x[i], y[i]); plain frame.
    void InterpolateThiessenRow(const ValidStations& stations, const double* x, const double* y, int n,
                                double* out) const noexcept;
    // out[i] = InterpolateThiessenLapseRate at (x[i], y[i], z[i]); plain
    // frame, stations of the first file.
    void InterpolateThiessenLapseRateRow(const ValidStations& stations, const double* x, const double* y,
                                         const double* z, int n, double lapseRate, double inversionHeight,
                                         double upperLapseRate, double* out) const noexcept;

    // First station of the first file strictly inside the box around (x, y),
    // rotated coordinates; 0 when none.
    int FindStationInBox(double x, double y, double dx1, double dx2, double dy1, double dy2) const noexcept;
    // 1 when any of flags[1..n] is non-zero.
    static int HasNonZeroEntry(const int* flags, int n) noexcept;

    // Turns (x, y) about the lower-left corner by minus the slope.
    void Rotate(double x, double y, double& rotatedX, double& rotatedY) const noexcept;

    double MissingValue() const noexcept { return missingValue_; }
    int ExponentKey() const noexcept { return exponentKey_; }
    bool UsesRotation() const noexcept { return settings_.anisotropyRatio < 1; }
    // The coordinate grids the inverse-distance, bilinear and spline methods use.
    const Grid& InterpolationX() const noexcept { return rotatedGridX_ ? rotatedGridX_ : *settings_.coordX; }
    const Grid& InterpolationY() const noexcept { return rotatedGridY_ ? rotatedGridY_ : *settings_.coordY; }
    int RotatedGridIndexX() const noexcept { return rotatedIndexX_; }
    int RotatedGridIndexY() const noexcept { return rotatedIndexY_; }
    // Station coordinates in the rotated frame, 1..count; the plain ones without rotation.
    const double* RotatedStationX(int file) const noexcept { return frameX_[static_cast<std::size_t>(file)]; }
    const double* RotatedStationY(int file) const noexcept { return frameY_[static_cast<std::size_t>(file)]; }
    double AverageHorizontalDistance() const noexcept { return averageEast_; }
    double AverageVerticalDistance() const noexcept { return averageNorth_; }
    double BoxTolerance() const noexcept { return boxTolerance_; }
    int FileCount() const noexcept { return static_cast<int>(fileCount_); }
    const StationInterpolationSettings& Settings() const noexcept { return settings_; }

private:
    static constexpr std::size_t kMaxFiles = 2;

    double Idw(int file, const double* stationX, const double* stationY, double ratio, double* scratch, double x,
               double y) const noexcept;
    double LapseRateValue(double value, double stationZ, double z, double lapseRate, double inversionHeight,
                          double upperLapseRate) const noexcept;
    // Index of the nearest valid station of the file, 0 when none.
    int NearestValidStation(int file, double x, double y) const noexcept;

    StationInterpolationSettings settings_;
    std::array<StationArrays, kMaxFiles> files_{};
    std::size_t fileCount_ = 0;
    double missingValue_ = 0;
    double minValid_ = 0;
    int exponentKey_ = 0;
    std::array<std::vector<double>, kMaxFiles> rotatedX_;
    std::array<std::vector<double>, kMaxFiles> rotatedY_;
    std::array<const double*, kMaxFiles> frameX_{};
    std::array<const double*, kMaxFiles> frameY_{};
    Grid rotatedGridX_;
    Grid rotatedGridY_;
    int rotatedIndexX_ = -1;
    int rotatedIndexY_ = -1;
    double averageEast_ = -9999;
    double averageNorth_ = -9999;
    double boxTolerance_ = 0;
};
