#include "meteo/terrain_shading.h"

#include <atomic>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include <omp.h>

namespace {

// Quadrant limits of the sun azimuth, as the stored results were made with.
constexpr double kEast = 1.570796326795;
constexpr double kSouth = 3.14159265359;
constexpr double kWest = 4.7123889803850005;
// Beyond 45 degrees from north or south a line steps by columns.
constexpr double kDiagonalCosine = 0.707106781;

struct Line {
    int dx = 0;  // column direction towards the sun
    int dy = 0;  // row direction away from the sun (rows count from the north edge)
    bool byColumn = false;
    int denominator = 0;
    int increment = 0;
    double drop = 0;  // horizon fall per step, m
};

Line LineOf(const TerrainShading& t, double azimuth, double elevation) {
    Line line;
    if (azimuth <= kEast) {
        line.dx = 1;
        line.dy = 1;
    } else if (azimuth <= kSouth) {
        line.dx = 1;
        line.dy = -1;
    } else if (azimuth <= kWest) {
        line.dx = -1;
        line.dy = -1;
    } else {
        line.dx = -1;
        line.dy = 1;
    }
    const double sine = std::sin(azimuth);
    const double cosine = std::cos(azimuth);
    line.byColumn = std::fabs(cosine) <= kDiagonalCosine;
    // The quotients stay at most 1 on their side of the diagonal, so the increments fit the grid size.
    if (line.byColumn) {
        line.denominator = t.columns;
        line.increment = static_cast<int>(std::trunc(std::fabs(t.columns * cosine / sine)));
        line.drop = std::fabs(t.cellSize / sine) * std::tan(elevation);
    } else {
        line.denominator = t.rows;
        line.increment = static_cast<int>(std::trunc(std::fabs(t.rows * sine / cosine)));
        line.drop = std::fabs(t.cellSize / cosine) * std::tan(elevation);
    }
    return line;
}

// Walks one line from its start cell away from the sun; visit(row, column,
// shaded) for every cell in the zone it passes.
template <typename Visit>
void Walk(const TerrainShading& t, const Line& line, int row, int column, Visit&& visit) {
    double* const* height = t.elevation->rows();
    double* const* zone = t.zone->rows();
    const double nodata = t.nodata;
    double horizon = height[row][column];
    int counter = -(line.denominator / 2);
    for (;;) {
        if (line.byColumn) {
            if (horizon > nodata) horizon -= line.drop;
            column -= line.dx;
            counter += line.increment;
            if (counter >= 0) {
                row += line.dy;
                counter -= line.denominator;
            }
        } else {
            horizon -= line.drop;
            row += line.dy;
            counter += line.increment;
            if (counter >= 0) {
                column -= line.dx;
                counter -= line.denominator;
            }
        }
        if (row < 1 || row > t.rows || column < 1 || column > t.columns) return;
        if (zone[row][column] == nodata) continue;
        if (horizon > height[row][column]) {
            visit(row, column, true);
        } else {
            visit(row, column, false);
            horizon = height[row][column];
        }
    }
}

}  // namespace

void CastTerrainShadows(const TerrainShading& t, double sunAzimuth, double sunElevation) {
    if (t.rows < 1 || t.columns < 1 || !t.elevation || !t.zone || !t.shadow) return;
    const Line line = LineOf(t, sunAzimuth, sunElevation);
    const int farRow = line.dy == 1 ? t.rows : 1;
    const int sunRow = line.dy == 1 ? 1 : t.rows;
    const int farColumn = line.dx == 1 ? 1 : t.columns;
    const int sunColumn = line.dx == 1 ? t.columns : 1;
    // The lines in their order: from the far rows of the sun's column towards
    // the sun's row, then from the far column of the sun's row to its end.
    const int rowLines = t.rows - 1;
    const int lines = rowLines + t.columns;
    const auto start = [&](int i) {
        return i < rowLines ? std::pair{farRow - i * line.dy, sunColumn}
                            : std::pair{sunRow, farColumn + (i - rowLines) * line.dx};
    };
    double* const* shadow = t.shadow->rows();
    // Lines cross, and the last one walked decides a cell: one thread walks
    // them in their order.
    if (omp_get_max_threads() == 1 || omp_in_parallel()) {
        for (int i = 0; i < lines; ++i) {
            const auto [row, column] = start(i);
            Walk(t, line, row, column, [&](int r, int c, bool shaded) { shadow[r][c] = shaded ? 1 : 0; });
        }
        return;
    }
    // Several threads walk the lines twice: first every cell keeps the last
    // line (from 1) that passes it, then that line alone writes it.
    const auto columns = static_cast<std::size_t>(t.columns) + 1;
    std::vector<std::uint32_t> last((static_cast<std::size_t>(t.rows) + 1) * columns, 0);
    const auto at = [&](int row, int column) -> std::uint32_t& {
        return last[static_cast<std::size_t>(row) * columns + static_cast<std::size_t>(column)];
    };
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < lines; ++i) {
        const auto [row, column] = start(i);
        const auto mark = static_cast<std::uint32_t>(i) + 1;
        Walk(t, line, row, column, [&](int r, int c, bool) {
            std::atomic_ref<std::uint32_t> kept(at(r, c));
            std::uint32_t seen = kept.load(std::memory_order_relaxed);
            while (seen < mark && !kept.compare_exchange_weak(seen, mark, std::memory_order_relaxed)) {
            }
        });
    }
#pragma omp parallel for schedule(dynamic, 16)
    for (int i = 0; i < lines; ++i) {
        const auto [row, column] = start(i);
        const auto mark = static_cast<std::uint32_t>(i) + 1;
        Walk(t, line, row, column, [&](int r, int c, bool shaded) {
            if (at(r, c) == mark) shadow[r][c] = shaded ? 1 : 0;
        });
    }
}
