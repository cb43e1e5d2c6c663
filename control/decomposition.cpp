// Split of the grid among instances. The run has one instance, yet every
// per-cell loop and the grid output find their cells through these grids.

#include <algorithm>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"

// Marks the instance of each active zone cell, packs those numbers into runs per row and finds the
// cells that touch another instance, using three new memory grids at consecutive entries. The zone
// grid and the active row ranges must be in place before the call, since they decide which cells
// count.
void defaultini::CreateDomainDecomposition(const std::int64_t*& cellCounts,
                                           std::array<const CellExchangeList*, 2>& exchangeLists) {
    MemoryGridTable& table = *memoryGridTable;
    const int first = FirstFreeEntry();
    if (first >= MemoryGridTable::kFullIndex) {
        Fail("FATAL: when trying to create MPI-Regions: no free grid found in memory (at position " +
                 std::to_string(MemoryGridTable::kFullIndex) + ")",
             12);
    }
    const int rows = gridRows;
    const int columns = gridColumns;
    const double nodata = nodataValue;
    // Empty file names and write code 0: these grids are never written.
    auto makeGrid = [&](int index, const char* name, double fill) -> Grid& {
        Grid* grid = AdoptGrid(Grid());
        // The entry is registered while the grid is still empty. Allocating into the same Grid
        // object afterwards keeps the registered pointer valid.
        RegisterGrid(index, std::string(), grid, nullptr, 1, name, 0);
        *grid = AllocateGrid(1, rows, 1, columns);
        // A fill of 0 skips the loop and leaves the cells as AllocateGrid made them. Otherwise row
        // 0 and column 0 are filled as well, hence columns + 1 values per row.
        for (int r = 0; r <= rows && fill != 0; ++r) std::fill((*grid)[r], (*grid)[r] + columns + 1, fill);
        standardRange.push_back(index);
        return *grid;
    };
    mpiRegionsIndex = first;
    Grid& regions = makeGrid(first, "MPIRegions", nodata);
    mpiHelperIndex = first + 1;
    Grid& helper = makeGrid(first + 1, "MPIHelper", 0);
    mpiHaloIndex = first + 2;
    Grid& halo = makeGrid(first + 2, "MPIHalo", nodata);

    const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
    long long cells = 0;
    for (int r = 1; r <= rows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = range.firstCol; c <= range.lastCol; ++c) cells += zone[r][c] > nodata ? 1 : 0;
    }
    *log << "MPI regular cells: " << cells << "\nMPI river cells: " << 0 << "[end-entry]";
    *log << "MPI num cells: " << cells << " for instance: " << 0 << "[end-entry]";

    for (int r = 1; r <= rows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = range.firstCol; c <= range.lastCol; ++c) {
            if (zone[r][c] > nodata) regions[r][c] = instanceNumber;
        }
    }

    // Runs of equal instance numbers: value in column 2k-1, length in 2k.
    const int maxRuns = columns / 2;
    for (int r = 1; r <= rows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        if (range.firstCol < 1 || range.lastCol < range.firstCol) continue;
        double* out = helper[r];
        double previous = -1;
        int run = 0;
        bool warned = false;
        for (int c = range.firstCol; c <= range.lastCol; ++c) {
            const double value = regions[r][c];
            // The test for run 0 opens the first run even when its value equals the starting -1.
            // Cells without data form runs too: with N for nodata, the row 0 0 0 N N 0 gives
            // helper columns 1 to 6 the values 0, 3, N, 2, 0, 1.
            if (run == 0 || value != previous) {
                ++run;
                previous = value;
                if (run <= maxRuns) {
                    out[2 * run - 1] = value;
                } else if (!warned) {
                    // The row holds two columns per run; the further runs are dropped.
                    *log << "WARNING: " << "MPIHelper: row " << r << " has more than " << maxRuns
                         << " runs of instance numbers; only the first " << maxRuns << " are kept" << "[end-entry]";
                    warned = true;
                }
            }
            // The length is counted up from the grid's initial zero. Cells of a dropped run are
            // not added to the last kept one.
            if (run <= maxRuns) out[2 * run] += 1;
        }
    }

    // Cells that border another instance (none with one instance).
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            if (regions[r][c] != instanceNumber) continue;
            // The neighbourhood is cut off at the grid's edges. With several foreign instances
            // around a cell, the last one visited, row by row, stays in the halo.
            for (int nr = std::max(1, r - 1); nr <= std::min(rows, r + 1); ++nr) {
                for (int nc = std::max(1, c - 1); nc <= std::min(columns, c + 1); ++nc) {
                    const double other = regions[nr][nc];
                    if (other != instanceNumber && other != nodata) halo[r][c] = other;
                }
            }
        }
    }

    instanceCellCounts.assign(static_cast<std::size_t>(std::max(instanceCount, 1)), 0);
    for (int r = 1; r <= rows; ++r) {
        const ActiveRowRange range = activeRowRanges[r];
        for (int c = range.firstCol; c <= range.lastCol; ++c) {
            const double value = regions[r][c];
            if (!(value > nodata)) continue;
            // The value becomes an index below, so numbers outside the instance count are left
            // uncounted.
            if (value >= 0 && value < static_cast<double>(instanceCellCounts.size())) {
                ++instanceCellCounts[static_cast<std::size_t>(value)];
            }
        }
    }
    for (CellExchangeList& list : instanceExchangeLists) list.cells.clear();
    // Both results point into members of this object, so they hold until the next call refills
    // them or the object goes.
    cellCounts = instanceCellCounts.data();
    exchangeLists = {&instanceExchangeLists[0], &instanceExchangeLists[1]};
}
