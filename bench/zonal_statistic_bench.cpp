/*
 * Measures how long a zone statistic takes to accumulate one million cells, once with a grid of
 * cell areas and once without. Both benchmarks run the same function, which hands over either the
 * area grid or a null pointer, so the gap between the two timings shows the cost of the area
 * handling. Grids, zones and the statistic are built before the timed loop; inside it the sums are
 * reset, filled and completed, in that order.
 */
#include <benchmark/benchmark.h>

#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/zonal_statistic.h"

namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 1000;

struct GridMaker : memory_handling {};

// One step of a grid statistic as the modules run it: reset, one AddValue
// per cell of a 1000 x 1000 grid with 100 zones of 100 x 100 cells, complete.
void AddEveryCell(benchmark::State& state, bool withCellAreas) {
    GridMaker maker;
    Grid values = maker.AllocateGrid(0, kRows, 0, kColumns);
    Grid cellArea = maker.AllocateGrid(0, kRows, 0, kColumns);
    // Flat array with an unused row 0 and column 0, so that it can be indexed from 1 like the
    // grids.
    std::vector<int> zoneOfCell(static_cast<std::size_t>(kRows + 1) * (kColumns + 1));
    for (int r = 1; r <= kRows; ++r) {
        for (int c = 1; c <= kColumns; ++c) {
            values[r][c] = 0.01 * ((r * 7 + c * 13) % 1000);
            cellArea[r][c] = 0.98 + 0.0001 * ((r + c) % 400);
            // Zones are numbered block by block along the rows: cell (250, 731) gives 1 + 2 * 10 +
            // 7 = 28, and cell (1000, 1000) gives 100.
            zoneOfCell[static_cast<std::size_t>(r) * (kColumns + 1) + c] = 1 + (r - 1) / 100 * 10 + (c - 1) / 100;
        }
    }
    std::vector<ZoneRecord> zones(101);
    for (int i = 1; i <= 100; ++i) {
        zones[i].code = i;
        zones[i].areaFraction = 0.01;
    }
    std::ostringstream console;
    DiagnosticsLog log("/dev/null", 4, console);
    StatisticRegistry registry;
    std::string fileName = "/dev/null";
    int error = 0;
    // 2000: every zone, no line ever completes, so no file is written.
    zonalstatistic statistic(error, log, registry.data(), registry.capacity(), withCellAreas ? &cellArea : nullptr,
                             kRows, kColumns, zones, 2000, 3, fileName, "", {});
    for (auto _ : state) {
        statistic.ResetSums();
        for (int r = 1; r <= kRows; ++r) {
            const double* row = values[r];
            const int* zoneRow = zoneOfCell.data() + static_cast<std::size_t>(r) * (kColumns + 1);
            for (int c = 1; c <= kColumns; ++c) statistic.AddValue(r, c, zoneRow[c], row[c], 1.0);
        }
        statistic.CompleteStep(2014, 1, 1, 0);
        // Together with the next call this keeps the compiler from dropping writes to the zone
        // records, whose results nothing here reads.
        benchmark::DoNotOptimize(zones.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}

void BM_ZonalStatisticAddValueWithCellAreas(benchmark::State& state) { AddEveryCell(state, true); }
void BM_ZonalStatisticAddValueWithoutCellAreas(benchmark::State& state) { AddEveryCell(state, false); }

}  // namespace

BENCHMARK(BM_ZonalStatisticAddValueWithCellAreas)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ZonalStatisticAddValueWithoutCellAreas)->Unit(benchmark::kMillisecond);
