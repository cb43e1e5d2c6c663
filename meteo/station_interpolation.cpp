/*
 * Interpolates station values to points, either weighted by a power of the distance or from the
 * nearest station, the latter optionally corrected for height. PrepareAnisotropy checks the
 * settings and fills the turned station coordinates that the anisotropic forms read. The point
 * forms work on a file's 1-based arrays and test each value themselves. The row forms need
 * GatherValidStations first, which packs the valid stations into 0-based lists, and then run a
 * kernel picked by one process-wide vector unit. Both forms give the missing marker where no
 * station contributes.
 */
#include "meteo/station_interpolation.h"

#include <algorithm>
#include <atomic>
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
    // CreateRotatedCoordinateGrids and PrepareAnisotropy return at once for other numbers. A new
    // station method has to be added here, or its anisotropy settings go unchecked and its frame
    // stays the plain one.
    return method == 1 || (method >= 3 && method <= 8) || (method >= 10 && method <= 12);
}

// trunc(floor(1000 p)), saturated so that an absurd weight cannot overflow the int.
int ExponentKeyOf(double weight) {
    // The key lets the weight be compared as an integer: 2.0 and 2.0004 both give 2000, while
    // 1.9996 gives 1999 and so takes a different branch.
    const double key = std::floor(1000.0 * weight);
    // Negated so that a NaN weight also ends here; converting a NaN to int would be undefined.
    if (!(key > std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (key >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(key);
}

// --- row kernels ---
// Vectorised across neighbouring points of a row, never across stations:
// every lane sums its stations in station order with the very operations of
// the point forms, so whichever instruction set is chosen at run time, the
// bits are those of the point forms.
struct RowStations {
    // Pointers borrowed from a ValidStations, indexed from 0 to count - 1. The kernels do not test
    // values, so an invalid station must never get in here.
    int count;
    const double* x;
    const double* y;
    const double* value;
    const double* altitude;
};

// What the inverse distance kernels need besides the stations. IdwRows treats every key that is
// not the square one as linear, so the caller has to sort out other powers beforehand.
struct IdwRowParameters {
    int key;
    double ratio;
    double limit;
    double missing;
};

// W doubles in one vector of the target's width.
template <int W>
struct LaneType {
    // The size is in bytes: 16 for W = 2, 32 for W = 4 and 64 for W = 8. The typedef sits in a
    // struct template because the width depends on W.
    typedef double type __attribute__((vector_size(W * sizeof(double))));
};

// A block of m <= W values in full lanes; the lanes beyond the row repeat its first value.
template <int W, typename Lanes>
[[gnu::always_inline]] inline void LoadLanes(const double* from, int m, Lanes& lanes) {
    // Copying with memcpy puts no alignment demand on the row pointers.
    if (m == W) {
        __builtin_memcpy(&lanes, from, sizeof(lanes));
        return;
    }
    // Fewer than W values are left, so a full copy would read past the row. The filler lanes are
    // computed like the others, but the kernels never write them out.
    double block[W];
    for (int l = 0; l < W; ++l) block[l] = from[l < m ? l : 0];
    __builtin_memcpy(&lanes, block, sizeof(lanes));
}

// Both coordinates are padded the same way, so a filler lane holds a real point of the row and not
// a mixture of two.
template <int W, typename Lanes>
[[gnu::always_inline]] inline void LoadPoints(const double* x, const double* y, int m, Lanes& px, Lanes& py) {
    LoadLanes<W>(x, m, px);
    LoadLanes<W>(y, m, py);
}

// U blocks of W points side by side, so that the vector units always have
// independent work; each lane still runs the point form's operations. The
// multiply by a ratio of 1 is left out (it is exact).
template <int W, int U, int Key, bool Rotated>
[[gnu::always_inline]] inline void IdwBlocks(const RowStations& st, const IdwRowParameters& p, const double* x,
                                             const double* y, int n, double* out) {
    using Lanes = typename LaneType<W>::type;
    // Adding a scalar to a zero vector spreads it over all lanes; the kernels build their
    // constants this way.
    const Lanes zero = {};
    const Lanes one = zero + 1.0;
    for (int i0 = 0; i0 < n; i0 += W * U) {
        if constexpr (U > 1) {
            // A rest too short for U full blocks goes to the single-block form. With W = 4, U = 4
            // and n = 22, one round covers 16 points; the other 6 run there as a block of 4 and
            // one of 2 points plus 2 filler lanes.
            if (n - i0 < W * U) {
                IdwBlocks<W, 1, Key, Rotated>(st, p, x + i0, y + i0, n - i0, out + i0);
                return;
            }
        }
        // With U > 1 this is always W, because shorter rests have returned above.
        const int m = std::min(W, n - i0);
        Lanes px[U], py[U], weightSum[U], weightedSum[U];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            LoadPoints<W>(x + i0 + u * W, y + i0 + u * W, m, px[u], py[u]);
            weightSum[u] = zero;
            weightedSum[u] = zero;
        }
        // Stations form the outer loop and blocks the inner one, so each lane adds its stations in
        // list order. Swapping in a sum across stations would change the rounding.
        for (int j = 0; j < st.count; ++j) {
            const double stationX = st.x[j];
            const double stationY = st.y[j];
            const double stationValue = st.value[j];
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                Lanes dx = stationX - px[u];
                // Only the first axis of the turned frame is scaled. With a ratio of 0.5 a station
                // 10 away along it counts as 5 away, so it weighs more than one 10 away along the
                // other axis.
                if constexpr (Rotated) dx = dx * p.ratio;
                const Lanes dy = stationY - py[u];
                Lanes s = dx * dx + dy * dy;
                // A point exactly on a station would divide by zero. Its squared distance is taken
                // as 1, so that station gets weight 1 and is still averaged with the others.
                s = s == 0.0 ? one : s;
                Lanes weight;
                if constexpr (Key == StationInterpolation::kKeySquare) {
                    weight = s <= p.limit ? one / s : zero;
                } else {
                    Lanes d;
                    // Vector types have no square root operator, so the root is taken lane by
                    // lane. It is correctly rounded, which gives the same bits as the scalar call.
                    for (int l = 0; l < W; ++l) d[l] = __builtin_sqrt(s[l]);
                    weight = d <= p.limit ? one / d : zero;
                }
                weightSum[u] += weight;
                // The test keeps a station without weight out even if its value is infinite, where
                // 0 times the value would turn the sum into NaN.
                weightedSum[u] += weight > 0.0 ? weight * stationValue : zero;
            }
        }
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            // Filler lanes occur only in the single-block form; writing them would run past the
            // end of the row.
            const int lanes = U > 1 ? W : m;
            for (int l = 0; l < lanes; ++l) {
                out[i0 + u * W + l] =
                    weightSum[u][l] == 0 ? p.missing : weightedSum[u][l] / weightSum[u][l];
            }
        }
    }
}

// Turns the key and the ratio into template arguments once per row, so that the station loop
// carries no branch for either.
template <int W>
[[gnu::always_inline]] inline void IdwRows(const RowStations& st, const IdwRowParameters& p, const double* x,
                                           const double* y, int n, double* out) {
    constexpr int U = 4;
    const bool rotated = p.ratio != 1.0;
    if (p.key == StationInterpolation::kKeySquare) {
        if (rotated) {
            IdwBlocks<W, U, StationInterpolation::kKeySquare, true>(st, p, x, y, n, out);
        } else {
            IdwBlocks<W, U, StationInterpolation::kKeySquare, false>(st, p, x, y, n, out);
        }
    } else if (rotated) {
        IdwBlocks<W, U, StationInterpolation::kKeyLinear, true>(st, p, x, y, n, out);
    } else {
        IdwBlocks<W, U, StationInterpolation::kKeyLinear, false>(st, p, x, y, n, out);
    }
}

// Per point the value and altitude of the nearest station, the first of
// equally near ones; `found` tells whether any lay nearer than 1e20. U
// blocks side by side, as for inverse distance.
template <int W, int U>
[[gnu::always_inline]] inline void NearestBlocks(const RowStations& st, const double* x, const double* y, int n,
                                                 double missing, double* value, double* altitude,
                                                 unsigned char* found) {
    using Lanes = typename LaneType<W>::type;
    const Lanes zero = {};
    for (int i0 = 0; i0 < n; i0 += W * U) {
        if constexpr (U > 1) {
            if (n - i0 < W * U) {
                // The optional outputs may be null, and a null pointer must stay null and not be
                // moved along by i0.
                NearestBlocks<W, 1>(st, x + i0, y + i0, n - i0, missing, value + i0,
                                    altitude ? altitude + i0 : nullptr, found ? found + i0 : nullptr);
                return;
            }
        }
        const int m = std::min(W, n - i0);
        Lanes px[U], py[U], best[U], nearValue[U], nearAltitude[U];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            LoadPoints<W>(x + i0 + u * W, y + i0 + u * W, m, px[u], py[u]);
            // The limit is a squared distance, so 1e20 stands for 1e10 coordinate units. A point
            // for which no station beats it keeps the marker and an altitude of 0.
            best[u] = zero + 1e20;
            nearValue[u] = zero + missing;
            nearAltitude[u] = zero;
        }
        for (int j = 0; j < st.count; ++j) {
            const double stationX = st.x[j];
            const double stationY = st.y[j];
            const Lanes stationValue = zero + st.value[j];
            const Lanes stationAltitude = zero + st.altitude[j];
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                const Lanes dx = stationX - px[u];
                const Lanes dy = stationY - py[u];
                const Lanes s = dx * dx + dy * dy;
                // The strict comparison gives a lane mask and keeps the earlier station on a tie.
                // Value and altitude are picked with the same mask, so they always belong to the
                // same station.
                const auto nearer = s < best[u];
                best[u] = nearer ? s : best[u];
                nearValue[u] = nearer ? stationValue : nearValue[u];
                nearAltitude[u] = nearer ? stationAltitude : nearAltitude[u];
            }
        }
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            const int lanes = U > 1 ? W : m;
            for (int l = 0; l < lanes; ++l) {
                const int i = i0 + u * W + l;
                value[i] = nearValue[u][l];
                if (altitude) altitude[i] = nearAltitude[u][l];
                // The best distance drops below 1e20 only when a station was taken, so this also
                // tells a real value from the marker.
                if (found) found[i] = best[u][l] < 1e20;
            }
        }
    }
}

// Four blocks side by side, the same count as in IdwRows.
template <int W>
[[gnu::always_inline]] inline void NearestRows(const RowStations& st, const double* x, const double* y, int n,
                                               double missing, double* value, double* altitude,
                                               unsigned char* found) {
    NearestBlocks<W, 4>(st, x, y, n, missing, value, altitude, found);
}

// One entry point per instruction set, each with vectors of its full width.
__attribute__((target("avx512f"))) void IdwRowsAvx512(const RowStations& st, const IdwRowParameters& p,
                                                      const double* x, const double* y, int n, double* out) {
    // The templates are forced inline, so their loops are compiled for the instruction set of this
    // function. It may run only on a processor that has it, which SelectVectorUnit ensures by
    // capping the choice.
    IdwRows<8>(st, p, x, y, n, out);
}
__attribute__((target("avx2"))) void IdwRowsAvx2(const RowStations& st, const IdwRowParameters& p,
                                                 const double* x, const double* y, int n, double* out) {
    IdwRows<4>(st, p, x, y, n, out);
}
void IdwRowsBase(const RowStations& st, const IdwRowParameters& p, const double* x, const double* y, int n,
                 double* out) {
    IdwRows<2>(st, p, x, y, n, out);
}
__attribute__((target("avx512f"))) void NearestRowsAvx512(const RowStations& st, const double* x, const double* y,
                                                          int n, double missing, double* value, double* altitude,
                                                          unsigned char* found) {
    NearestRows<8>(st, x, y, n, missing, value, altitude, found);
}
__attribute__((target("avx2"))) void NearestRowsAvx2(const RowStations& st, const double* x, const double* y,
                                                     int n, double missing, double* value, double* altitude,
                                                     unsigned char* found) {
    NearestRows<4>(st, x, y, n, missing, value, altitude, found);
}
void NearestRowsBase(const RowStations& st, const double* x, const double* y, int n, double missing, double* value,
                     double* altitude, unsigned char* found) {
    NearestRows<2>(st, x, y, n, missing, value, altitude, found);
}

using VectorUnit = StationInterpolation::VectorUnit;

// One setting for the whole process, shared by all StationInterpolation objects. As a local static
// it is set up on first use, whatever the order in which other globals are built.
std::atomic<VectorUnit>& SelectedUnit() {
    static std::atomic<VectorUnit> unit{StationInterpolation::WidestVectorUnit()};
    return unit;
}

void IdwRowKernel(const RowStations& st, const IdwRowParameters& p, const double* x, const double* y, int n,
                  double* out) {
    // Read once per call, so a row is computed by one unit throughout. Relaxed order is enough
    // because the setting guards no other data.
    switch (SelectedUnit().load(std::memory_order_relaxed)) {
    case VectorUnit::Avx512:
        IdwRowsAvx512(st, p, x, y, n, out);
        break;
    case VectorUnit::Avx2:
        IdwRowsAvx2(st, p, x, y, n, out);
        break;
    case VectorUnit::Base:
        IdwRowsBase(st, p, x, y, n, out);
        break;
    }
}

void NearestRowKernel(const RowStations& st, const double* x, const double* y, int n, double missing, double* value,
                      double* altitude, unsigned char* found) {
    switch (SelectedUnit().load(std::memory_order_relaxed)) {
    case VectorUnit::Avx512:
        NearestRowsAvx512(st, x, y, n, missing, value, altitude, found);
        break;
    case VectorUnit::Avx2:
        NearestRowsAvx2(st, x, y, n, missing, value, altitude, found);
        break;
    case VectorUnit::Base:
        NearestRowsBase(st, x, y, n, missing, value, altitude, found);
        break;
    }
}

// The view owns nothing and holds only until the lists in `stations` are changed or destroyed.
RowStations RowView(const ValidStations& stations) {
    return {stations.Count(), stations.x.data(), stations.y.data(), stations.value.data(), stations.altitude.data()};
}

// Writes the entry before throwing, since the caller receives nothing but the int code. Without a
// log the code is still thrown.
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
        // Until PrepareAnisotropy has run, the frame is the plain one, so the methods that read it
        // have valid pointers from the start.
        frameX_[f] = files_[f].x;
        frameY_[f] = files_[f].y;
    }
}

// Turns a point by minus the slope around the lower left corner, by way of polar coordinates. With
// the corner at (0, 0) and a slope of 30 degrees, in radians, (10, 0) becomes about (8.66, -5).
void StationInterpolation::Rotate(double x, double y, double& rotatedX, double& rotatedY) const noexcept {
    const double dx = x - settings_.xllCorner;
    const double dy = y - settings_.yllCorner;
    const double rho = std::sqrt(dx * dx + dy * dy);
    // For a point on the corner itself the angle does not matter, as rho is 0.
    const double phi = dx == 0.0 ? (dy > 0.0 ? kRightAngle : -kRightAngle) : std::atan2(dy, dx);
    const double turned = phi - settings_.anisotropySlope;
    rotatedX = settings_.xllCorner + rho * std::cos(turned);
    rotatedY = settings_.yllCorner + rho * std::sin(turned);
}

void StationInterpolation::CreateRotatedCoordinateGrids(modelobject& owner) {
    // With a ratio of 1, or a NaN, there is nothing to turn and no grid is taken. The release then
    // finds no entry to give back.
    if (!(settings_.anisotropyRatio < 1) || !IsStationMethod(settings_.method)) return;
    int index = 1;
    if (owner.memoryGridTable) {
        index = owner.memoryGridTable->FirstFreeEntry();
    } else {
        // Without a table no entry can be had, so this leads into the same failure as a full
        // table.
        index = MemoryGridTable::kFullIndex;
    }
    if (index >= MemoryGridTable::kFullIndex) {
        if (owner.log) {
            *owner.log << "FATAL: no more free grids in memeory, (max. " << MemoryGridTable::kFullIndex << ")!"
                       << "[end-entry]";
        }
        throw kNoFreeGridError;
    }
    // Rows and columns are indexed from 1, like the plain coordinate grids that the loop below
    // reads.
    rotatedGridX_ = owner.AllocateMatrix(1, settings_.rows, 1, settings_.columns);
    rotatedGridY_ = owner.AllocateMatrix(1, settings_.rows, 1, settings_.columns);
    // The entries carry the plain grids; the rotated values stay with the variable.
    const std::string nameX = "CoordXRot_" + owner.moduleName;
    const std::string nameY = "CoordYRot_" + owner.moduleName;
    owner.RegisterGrid(index, nameX, settings_.coordX, nullptr, 1, nameX, 0);
    // Stored only after the registration has returned, so a positive index always means that there
    // is an entry to release.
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
            // Only the x grid decides; a cell without x gets nodata in both grids, and turning the
            // nodata number would yield a plausible but false coordinate.
            if (plainX[r][c] != nodata) {
                Rotate(plainX[r][c], plainY[r][c], turnedX[r][c], turnedY[r][c]);
            } else {
                turnedX[r][c] = nodata;
                turnedY[r][c] = nodata;
            }
        }
    }
}

// Checks slope and ratio and sets the station frame of each file. The frame is computed from the
// positions at the time of the call, so it has to run again if station positions change.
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
            // One element more than stations, because element 0 is unused. The max keeps a
            // negative count from wrapping to a huge unsigned size.
            const auto size = static_cast<std::size_t>(std::max(file.count, 0)) + 1;
            try {
                rotatedX_[f].assign(size, 0.0);
                rotatedY_[f].assign(size, 0.0);
            } catch (const std::bad_alloc&) {
                owner.ReportAllocationError(1);
            }
            for (int j = 1; j <= file.count; ++j) Rotate(file.x[j], file.y[j], rotatedX_[f][j], rotatedY_[f][j]);
            // Taken only after the assign above, which may move the storage. Resizing rotatedX_ or
            // rotatedY_ later would leave these pointers dangling.
            frameX_[f] = rotatedX_[f].data();
            frameY_[f] = rotatedY_[f].data();
        } else {
            frameX_[f] = file.x;
            frameY_[f] = file.y;
        }
    }
}

// For each station of the first file, finds the nearest neighbour to the east and to the north and
// averages both distances over the stations that have one. It measures in the current frame, so
// turned distances need PrepareAnisotropy first. Whether a station has a valid value plays no
// part.
void StationInterpolation::ComputeAverageStationDistances(DiagnosticsLog* log) {
    if (log) *log << "calculating average horizontal and vertical distance to the next station..." << "[end-entry]";
    boxTolerance_ = 0.25;
    const int count = fileCount_ > 0 ? files_[kFirstStationFile].count : 0;
    const double* x = fileCount_ > 0 ? frameX_[kFirstStationFile] : nullptr;
    const double* y = fileCount_ > 0 ? frameY_[kFirstStationFile] : nullptr;
    double eastSum = 0;
    double northSum = 0;
    int eastCount = 0;
    int northCount = 0;
    for (int i = 1; i <= count; ++i) {
        // Stands for no neighbour yet. Real distances are never negative, so the tests against
        // -1000 tell the two apart.
        double east = -9999;
        double north = -9999;
        for (int j = 1; j <= count; ++j) {
            if (j == i) continue;
            const double dx = x[j] - x[i];
            const double dy = y[j] - y[i];
            const double d = std::sqrt(dx * dx + dy * dy);
            // A neighbour counts as north when dy exceeds dx in size, otherwise as east, and only
            // in the positive direction. From (0, 0) the station (10, 2) is an eastern one at 10.2
            // and (3, 8) a northern one at 8.5. Two stations at the same place count for neither.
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
    // Stays at -9999 when no station has a neighbour on that side, for instance with a single
    // station.
    averageEast_ = eastCount > 0 ? eastSum / eastCount : -9999;
    averageNorth_ = northCount > 0 ? northSum / northCount : -9999;
    if (log) {
        *log << "avg. horizontal distance: " << averageEast_ << " m" << "[end-entry]";
        *log << "avg. vertical   distance: " << averageNorth_ << " m" << "[end-entry]";
    }
}

void StationInterpolation::ReleaseRotatedCoordinateGrids(modelobject& owner) {
    // Setting the index to -1 afterwards makes a second call harmless.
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
    // The caller supplies scratch with at least count + 1 elements. Nothing is written to the
    // object, so threads may share it if each brings its own scratch.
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
            // The single & evaluates both tests without a branch, which keeps the loop
            // vectorisable. The weight is always computed and then dropped if a test fails.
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
        // The power is negative, so weights fall with distance: a weight of 3 gives a station at
        // distance 2 the weight 0.125.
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
    // Two stations with values 10 and 20 and weights 1 and 0.25 give (10 + 5) / 1.25 = 12.
    return weightedSum / weightSum;
}

double StationInterpolation::InterpolateIdw(int file, double* scratch, double x, double y) const noexcept {
    const auto f = static_cast<std::size_t>(file);
    return Idw(file, files_[f].x, files_[f].y, 1.0, scratch, x, y);
}

double StationInterpolation::InterpolateIdwAnisotropic(int file, double* scratch, double x, double y) const noexcept {
    const auto f = static_cast<std::size_t>(file);
    // The stations come in the turned frame, so x and y must be turned by the same Rotate. Plain
    // coordinates would mix two frames without any error.
    return Idw(file, frameX_[f], frameY_[f], settings_.anisotropyRatio, scratch, x, y);
}

double StationInterpolation::InterpolateThiessen(int file, double* scratch, double x, double y) const noexcept {
    const StationArrays& stations = files_[static_cast<std::size_t>(file)];
    const int count = stations.count;
    const double* stationX = stations.x;
    const double* stationY = stations.y;
#pragma omp simd
    // Squared distances suffice to find the nearest station. They are computed for invalid
    // stations too, which the second loop leaves out.
    for (int j = 1; j <= count; ++j) {
        const double dx = stationX[j] - x;
        const double dy = stationY[j] - y;
        scratch[j] = dx * dx + dy * dy;
    }
    const double* value = stations.value;
    int nearest = 0;
    double best = 1e20;
    for (int j = 1; j <= count; ++j) {
        // Strictly smaller, so the first of equally near stations wins, as in the row kernels.
        if (value[j] >= minValid_ && scratch[j] < best) {
            best = scratch[j];
            nearest = j;
        }
    }
    return nearest > 0 ? value[nearest] : missingValue_;
}

StationInterpolation::VectorUnit StationInterpolation::WidestVectorUnit() noexcept {
    static const VectorUnit unit = [] {
        // Fills the processor data that the queries below read; GCC asks for this call where the
        // query may run before the constructors.
        __builtin_cpu_init();
        // The widest unit is asked for first, since a processor with AVX-512 reports AVX2 as well.
        if (__builtin_cpu_supports("avx512f")) return VectorUnit::Avx512;
        if (__builtin_cpu_supports("avx2")) return VectorUnit::Avx2;
        return VectorUnit::Base;
    }();
    return unit;
}

StationInterpolation::VectorUnit StationInterpolation::SelectedVectorUnit() noexcept { return SelectedUnit().load(); }

void StationInterpolation::SelectVectorUnit(VectorUnit unit) noexcept {
    // Relies on the enumerators being ordered from narrow to wide. Asking for Avx512 on a
    // processor with only AVX2 selects Avx2, so no unsupported instruction is reached.
    SelectedUnit().store(std::min(unit, WidestVectorUnit()));
}

// Copies the valid stations of a file for the row forms, in station order so that the sums round
// as in the point forms. The lists are a snapshot and must be gathered again when the values
// change.
void StationInterpolation::GatherValidStations(int file, bool rotatedFrame, ValidStations& out) const {
    // Clearing keeps the capacity, so a list reused from step to step soon stops allocating.
    out.x.clear();
    out.y.clear();
    out.value.clear();
    out.altitude.clear();
    // An unknown file leaves the lists empty, and the row forms then fill the row with the marker.
    if (file < 0 || static_cast<std::size_t>(file) >= fileCount_) return;
    const auto f = static_cast<std::size_t>(file);
    const StationArrays& stations = files_[f];
    const double* x = rotatedFrame ? frameX_[f] : stations.x;
    const double* y = rotatedFrame ? frameY_[f] : stations.y;
    for (int j = 1; j <= stations.count; ++j) {
        if (!(stations.value[j] >= minValid_)) continue;
        out.x.push_back(x[j]);
        out.y.push_back(y[j]);
        out.value.push_back(stations.value[j]);
        // A file without altitudes gets 0 so that the four lists stay equally long, as the
        // nearest-station kernel reads all of them.
        out.altitude.push_back(stations.altitude ? stations.altitude[j] : 0.0);
    }
}

void StationInterpolation::InterpolateIdwRow(const ValidStations& stations, bool anisotropic, const double* x,
                                             const double* y, int n, double* out) const noexcept {
    const RowStations view = RowView(stations);
    // `anisotropic` has to match the rotatedFrame given to GatherValidStations, and x and y have
    // to be in that same frame.
    const double ratio = anisotropic ? settings_.anisotropyRatio : 1.0;
    if (exponentKey_ == kKeySquare || exponentKey_ == kKeyLinear) {
        IdwRowKernel(view, {exponentKey_, ratio, settings_.maxDistance, missingValue_}, x, y, n, out);
        return;
    }
    // The power function has no vector form with the same bits.
    const double power = -settings_.idwWeight;
    const double limit = settings_.maxDistance;
    // Same steps and order as the power form of Idw, only point by point and without the validity
    // test, which the gathering has done.
    for (int i = 0; i < n; ++i) {
        double weightSum = 0;
        double weightedSum = 0;
        for (int j = 0; j < view.count; ++j) {
            const double dx = (view.x[j] - x[i]) * ratio;
            const double dy = view.y[j] - y[i];
            double s = dx * dx + dy * dy;
            s = s == 0.0 ? 1.0 : s;
            const double d = std::sqrt(s);
            const double weight = d <= limit ? std::pow(d, power) : 0.0;
            weightSum += weight;
            weightedSum += weight > 0 ? weight * view.value[j] : 0.0;
        }
        out[i] = weightSum == 0 ? missingValue_ : weightedSum / weightSum;
    }
}

void StationInterpolation::InterpolateThiessenRow(const ValidStations& stations, const double* x, const double* y,
                                                  int n, double* out) const noexcept {
    // Neither the altitude nor the found flag is needed, because the kernel already writes the
    // marker where no station was near enough.
    NearestRowKernel(RowView(stations), x, y, n, missingValue_, out, nullptr, nullptr);
}

void StationInterpolation::InterpolateThiessenLapseRateRow(const ValidStations& stations, const double* x,
                                                           const double* y, const double* z, int n,
                                                           double lapseRate, double inversionHeight,
                                                           double upperLapseRate, double* out) const noexcept {
    // The buffers lie on the stack, so this noexcept method never allocates. A row of 600 points
    // runs as 256, 256 and 88. As 256 is a multiple of 32, full blocks fit the widest kernel
    // without a rest.
    constexpr int kBlock = 256;
    double value[kBlock];
    double altitude[kBlock];
    unsigned char found[kBlock];
    for (int i0 = 0; i0 < n; i0 += kBlock) {
        const int m = std::min(kBlock, n - i0);
        NearestRowKernel(RowView(stations), x + i0, y + i0, m, missingValue_, value, altitude, found);
        for (int i = 0; i < m; ++i) {
            // The flag decides and not the value, so that the marker is never shifted by a lapse
            // rate into something that looks valid.
            out[i0 + i] = found[i] ? LapseRateValue(value[i], altitude[i], z[i0 + i], lapseRate, inversionHeight,
                                                    upperLapseRate)
                                   : missingValue_;
        }
    }
}

// Returns the station number from 1, or 0 when no station is valid and near enough. It measures in
// plain coordinates and needs no scratch array.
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
    const int nearest = NearestValidStation(kFirstStationFile, x, y);
    if (nearest == 0) return missingValue_;
    const StationArrays& stations = files_[kFirstStationFile];
    // Reads the altitude array directly, so the first file has to supply one.
    return LapseRateValue(stations.value[nearest], stations.altitude[nearest], z, lapseRate, inversionHeight,
                          upperLapseRate);
}

// Carries a value from the station height to z, with lapseRate below the inversion height and
// upperLapseRate above it. When the two lie on different sides, the path is split at h, so the
// result has no jump there.
double StationInterpolation::LapseRateValue(double value, double stationZ, double z, double lapseRate,
                                            double inversionHeight, double upperLapseRate) const noexcept {
    // With pType set, a value of exactly 0 stays 0 at every height.
    if (settings_.pType && value == 0.0) return 0.0;
    const double h = inversionHeight;
    // An inversion height of -9998 or lower means there is none, and lapseRate holds all the way.
    if (h <= -9998) return value + (z - stationZ) * lapseRate;
    if (stationZ <= h) {
        if (z <= h) return value + (z - stationZ) * lapseRate;
        // Value 10 at 200, z = 1000, h = 600 and rates of -0.01 and -0.005 give 10 - 4 - 2 = 4.
        return value + (h - stationZ) * lapseRate + (z - h) * upperLapseRate;
    }
    if (z > h) return value + (z - stationZ) * upperLapseRate;
    // The way down mirrors the one up: 4 at 1000 carried to 200 with the same numbers gives 4 + 2
    // + 4 = 10.
    return value + (h - stationZ) * upperLapseRate + (z - h) * lapseRate;
}

// The offsets are added to the point, so the lower ones are normally negative. The point must be
// in the same frame as the stations, turned if PrepareAnisotropy turned them.
int StationInterpolation::FindStationInBox(double x, double y, double dx1, double dx2, double dy1,
                                           double dy2) const noexcept {
    if (fileCount_ == 0) return 0;
    const double* stationX = frameX_[kFirstStationFile];
    const double* stationY = frameY_[kFirstStationFile];
    for (int i = 1; i <= files_[kFirstStationFile].count; ++i) {
        // The edges do not belong to the box: with x = 100 and offsets of -25 and 25, a station at
        // 125 is outside. The lowest station number wins, even if its value is missing.
        if (x + dx1 < stationX[i] && stationX[i] < x + dx2 && y + dy1 < stationY[i] && stationY[i] < y + dy2) {
            return i;
        }
    }
    return 0;
}

int StationInterpolation::HasNonZeroEntry(const int* flags, int n) noexcept {
    // The flags are indexed from 1, so element 0 is never read; an n of 0 gives 0.
    for (int i = 1; i <= n; ++i) {
        if (flags[i] != 0) return 1;
    }
    return 0;
}
