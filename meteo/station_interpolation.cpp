#include "meteo/station_interpolation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"

namespace {

// The methods that interpolate from station files.
bool IsStationMethod(int method) {
    return method == 1 || (method >= 3 && method <= 8) || (method >= 10 && method <= 12);
}

// trunc(floor(1000 p)), saturated so that an absurd weight cannot overflow the int.
int ExponentKeyOf(double weight) {
    const double key = std::floor(1000.0 * weight);
    if (!(key > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (key >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(key);
}

[[noreturn]] void FailWith(DiagnosticsLog* log, const char* text, int code) {
    if (log) *log << text << "[end-entry]";
    throw code;
}

}  // namespace

StationInterpolation::StationInterpolation(const StationInterpolationSettings& settings,
                                           std::span<const StationArrays> files)
    : settings_(settings),
      fileCount_(std::min(files.size(), kMaxFiles)),
      missingValue_(-settings.nodata - 1),
      minValid_(-settings.nodata),
      exponentKey_(ExponentKeyOf(settings.idwWeight)) {
    for (std::size_t f = 0; f < fileCount_; ++f) {
        files_[f] = files[f];
        frameX_[f] = files_[f].x;
        frameY_[f] = files_[f].y;
    }
}

void StationInterpolation::Rotate(double x, double y, double& rotatedX, double& rotatedY) const noexcept {
    const double dx = x - settings_.xllCorner;
    const double dy = y - settings_.yllCorner;
    const double rho = std::sqrt(dx * dx + dy * dy);
    const double phi = dx == 0.0 ? (dy > 0.0 ? kRightAngle : -kRightAngle) : std::atan2(dy, dx);
    const double turned = phi - settings_.anisotropySlope;
    rotatedX = settings_.xllCorner + rho * std::cos(turned);
    rotatedY = settings_.yllCorner + rho * std::sin(turned);
}

void StationInterpolation::CreateRotatedCoordinateGrids(modelobject& owner) {
    if (!(settings_.anisotropyRatio < 1) || !IsStationMethod(settings_.method)) return;
    int index = 1;
    if (owner.memoryGridTable) {
        index = owner.memoryGridTable->FirstFreeEntry();
    } else {
        index = MemoryGridTable::kFullIndex;
    }
    if (index >= MemoryGridTable::kFullIndex) {
        if (owner.log) {
            *owner.log << "FATAL: no more free grids in memeory, (max. " << MemoryGridTable::kFullIndex << ")!"
                       << "[end-entry]";
        }
        throw kNoFreeGridError;
    }
    rotatedGridX_ = owner.AllocateMatrix(1, settings_.rows, 1, settings_.columns);
    rotatedGridY_ = owner.AllocateMatrix(1, settings_.rows, 1, settings_.columns);
    // The entries carry the plain grids; the rotated values stay with the variable.
    const std::string nameX = "CoordXRot_" + owner.moduleName;
    const std::string nameY = "CoordYRot_" + owner.moduleName;
    owner.RegisterGrid(index, nameX, settings_.coordX, nullptr, 1, nameX, 0);
    rotatedIndexX_ = index;
    owner.RegisterGrid(index + 1, nameY, settings_.coordY, nullptr, 1, nameY, 0);
    rotatedIndexY_ = index + 1;

    const double nodata = settings_.gridNodata;
    double* const* plainX = settings_.coordX->rows();
    double* const* plainY = settings_.coordY->rows();
    double* const* turnedX = rotatedGridX_.rows();
    double* const* turnedY = rotatedGridY_.rows();
    for (int r = 1; r <= settings_.rows; ++r) {
        for (int c = 1; c <= settings_.columns; ++c) {
            if (plainX[r][c] != nodata) {
                Rotate(plainX[r][c], plainY[r][c], turnedX[r][c], turnedY[r][c]);
            } else {
                turnedX[r][c] = nodata;
                turnedY[r][c] = nodata;
            }
        }
    }
}

void StationInterpolation::PrepareAnisotropy(modelobject& owner) {
    if (!IsStationMethod(settings_.method)) return;
    const double slope = settings_.anisotropySlope;
    const double ratio = settings_.anisotropyRatio;
    for (std::size_t f = 0; f < fileCount_; ++f) {
        // Written as acceptance tests, so that a NaN is refused as well.
        if (!(slope >= -kRightAngle && slope <= kRightAngle)) {
            FailWith(owner.log, "FATAL: anisotropy slope has to range from -90 to +90 degree \n", kAnisotropyError);
        }
        if (!(ratio > 0 && ratio <= 1)) {
            FailWith(owner.log, "FATAL: ratio of anisotropy has to range from +1 to >0 liegen", kAnisotropyError);
        }
        const StationArrays& file = files_[f];
        if (ratio < 1) {
            const auto size = static_cast<std::size_t>(std::max(file.count, 0)) + 1;
            try {
                rotatedX_[f].assign(size, 0.0);
                rotatedY_[f].assign(size, 0.0);
            } catch (const std::bad_alloc&) {
                owner.ReportAllocationError(1);
            }
            for (int j = 1; j <= file.count; ++j) Rotate(file.x[j], file.y[j], rotatedX_[f][j], rotatedY_[f][j]);
            frameX_[f] = rotatedX_[f].data();
            frameY_[f] = rotatedY_[f].data();
        } else {
            frameX_[f] = file.x;
            frameY_[f] = file.y;
        }
    }
}

void StationInterpolation::ComputeAverageStationDistances(DiagnosticsLog* log) {
    if (log) *log << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
    boxTolerance_ = 0.25;
    const int count = fileCount_ > 0 ? files_[0].count : 0;
    const double* x = fileCount_ > 0 ? frameX_[0] : nullptr;
    const double* y = fileCount_ > 0 ? frameY_[0] : nullptr;
    double eastSum = 0;
    double northSum = 0;
    int eastCount = 0;
    int northCount = 0;
    for (int i = 1; i <= count; ++i) {
        double east = -9999;
        double north = -9999;
        for (int j = 1; j <= count; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            if (std::fabs(dy) > std::fabs(dx)) {
                if (dy > 0 && (d < north || north < -1000)) north = d;
            } else if (dx > 0 && (d < east || east < -1000)) {
                east = d;
            }
        }
        if (east > -1000) {
            eastSum += east;
            ++eastCount;
        }
        if (north > -1000) {
            northSum += north;
            ++northCount;
        }
    }
    averageEast_ = eastCount > 0 ? eastSum / eastCount : -9999;
    averageNorth_ = northCount > 0 ? northSum / northCount : -9999;
    if (log) {
        *log << "avg. horizontal distance: " << averageEast_ << " m" << "[end-entry]";
        *log << "avg. vertical   distance: " << averageNorth_ << " m" << "[end-entry]";
    }
}

void StationInterpolation::ReleaseRotatedCoordinateGrids(modelobject& owner) {
    if (rotatedIndexX_ > 0) {
        owner.FreeMatrix(rotatedGridX_, 1, settings_.rows, 1, settings_.columns);
        owner.ReleaseGridEntry(rotatedIndexX_);
        rotatedIndexX_ = -1;
    }
    if (rotatedIndexY_ > 0) {
        owner.FreeMatrix(rotatedGridY_, 1, settings_.rows, 1, settings_.columns);
        owner.ReleaseGridEntry(rotatedIndexY_);
        rotatedIndexY_ = -1;
    }
    // A failed registration may leave an allocated grid without an entry.
    rotatedGridX_.Reset();
    rotatedGridY_.Reset();
}

// Two passes: the weights of all stations, element by element and without
// branches, which vectorises (but for the power form), then their sums in
// station order, so that the result does not depend on the vector width.
double StationInterpolation::Idw(int file, const double* stationX, const double* stationY, double ratio,
                                 double* scratch, double x, double y) const noexcept {
    const StationArrays& stations = files_[static_cast<std::size_t>(file)];
    const int count = stations.count;
    const double* value = stations.value;
    const double minValid = minValid_;
    const double limit = settings_.maxDistance;
    switch (exponentKey_) {
    case kKeySquare:
#pragma omp simd
        for (int j = 1; j <= count; ++j) {
            const double dx = (stationX[j] - x) * ratio;
            const double dy = stationY[j] - y;
            double s = dx * dx + dy * dy;
            s = s == 0.0 ? 1.0 : s;
            const double weight = 1.0 / s;
            scratch[j] = (value[j] >= minValid) & (s <= limit) ? weight : 0.0;
        }
        break;
    case kKeyLinear:
#pragma omp simd
        for (int j = 1; j <= count; ++j) {
            const double dx = (stationX[j] - x) * ratio;
            const double dy = stationY[j] - y;
            double s = dx * dx + dy * dy;
            s = s == 0.0 ? 1.0 : s;
            const double d = std::sqrt(s);
            const double weight = 1.0 / d;
            scratch[j] = (value[j] >= minValid) & (d <= limit) ? weight : 0.0;
        }
        break;
    default: {
        const double power = -settings_.idwWeight;
        for (int j = 1; j <= count; ++j) {
            const double dx = (stationX[j] - x) * ratio;
            const double dy = stationY[j] - y;
            double s = dx * dx + dy * dy;
            s = s == 0.0 ? 1.0 : s;
            const double d = std::sqrt(s);
            scratch[j] = value[j] >= minValid && d <= limit ? std::pow(d, power) : 0.0;
        }
        break;
    }
    }
    double weightSum = 0;
    double weightedSum = 0;
    for (int j = 1; j <= count; ++j) {
        const double weight = scratch[j];
        // A station without weight adds nothing, whatever its value holds.
        weightSum += weight;
        weightedSum += weight > 0 ? weight * value[j] : 0.0;
    }
    if (count <= 0 || weightSum == 0) return missingValue_;
    return weightedSum / weightSum;
}

double StationInterpolation::InterpolateIdw(int file, double* scratch, double x, double y) const noexcept {
    const auto f = static_cast<std::size_t>(file);
    return Idw(file, files_[f].x, files_[f].y, 1.0, scratch, x, y);
}

double StationInterpolation::InterpolateIdwAnisotropic(int file, double* scratch, double x, double y) const noexcept {
    const auto f = static_cast<std::size_t>(file);
    return Idw(file, frameX_[f], frameY_[f], settings_.anisotropyRatio, scratch, x, y);
}

double StationInterpolation::InterpolateThiessen(int file, double* scratch, double x, double y) const noexcept {
    const StationArrays& stations = files_[static_cast<std::size_t>(file)];
    const int count = stations.count;
    const double* stationX = stations.x;
    const double* stationY = stations.y;
#pragma omp simd
    for (int j = 1; j <= count; ++j) {
        const double dx = stationX[j] - x;
        const double dy = stationY[j] - y;
        scratch[j] = dx * dx + dy * dy;
    }
    const double* value = stations.value;
    int nearest = 0;
    double best = 1e20;
    for (int j = 1; j <= count; ++j) {
        if (value[j] >= minValid_ && scratch[j] < best) {
            best = scratch[j];
            nearest = j;
        }
    }
    return nearest > 0 ? value[nearest] : missingValue_;
}

int StationInterpolation::NearestValidStation(int file, double x, double y) const noexcept {
    const StationArrays& stations = files_[static_cast<std::size_t>(file)];
    int nearest = 0;
    double best = 1e20;
    for (int j = 1; j <= stations.count; ++j) {
        if (!(stations.value[j] >= minValid_)) continue;
        const double dx = stations.x[j] - x;
        const double dy = stations.y[j] - y;
        const double s = dx * dx + dy * dy;
        if (s < best) {
            best = s;
            nearest = j;
        }
    }
    return nearest;
}

double StationInterpolation::InterpolateThiessenLapseRate(double x, double y, double z, double lapseRate,
                                                          double inversionHeight,
                                                          double upperLapseRate) const noexcept {
    if (fileCount_ == 0) return missingValue_;
    const int nearest = NearestValidStation(0, x, y);
    if (nearest == 0) return missingValue_;
    const double value = files_[0].value[nearest];
    const double stationZ = files_[0].altitude[nearest];
    if (settings_.pType && value == 0.0) return 0.0;
    const double h = inversionHeight;
    if (h <= -9998) return value + (z - stationZ) * lapseRate;
    if (stationZ <= h) {
        if (z <= h) return value + (z - stationZ) * lapseRate;
        return value + (h - stationZ) * lapseRate + (z - h) * upperLapseRate;
    }
    if (z > h) return value + (z - stationZ) * upperLapseRate;
    return value + (h - stationZ) * upperLapseRate + (z - h) * lapseRate;
}

int StationInterpolation::FindStationInBox(double x, double y, double dx1, double dx2, double dy1,
                                           double dy2) const noexcept {
    if (fileCount_ == 0) return 0;
    const double* stationX = frameX_[0];
    const double* stationY = frameY_[0];
    for (int i = 1; i <= files_[0].count; ++i) {
        if (x + dx1 < stationX[i] && stationX[i] < x + dx2 && y + dy1 < stationY[i] && stationY[i] < y + dy2) {
            return i;
        }
    }
    return 0;
}

int StationInterpolation::HasNonZeroEntry(const int* flags, int n) noexcept {
    for (int i = 1; i <= n; ++i) {
        if (flags[i] != 0) return 1;
    }
    return 0;
}
