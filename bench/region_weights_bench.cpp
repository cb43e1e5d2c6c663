/*
 * Measures ComputeRegionWeights on synthetic zone and region grids. The fixture writes the control
 * file, builds the settings object from it, registers both grids, ranks the zones and creates the
 * weight grids, in that order; the timed loop then recomputes the weights.
 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"

// The region weights of a 500 x 500 catchment with three regions and a
// transition distance of ten cells: one disc search per cell.
namespace {

constexpr int kSize = 500;

struct Fixture {
    Fixture() {
        std::string pattern = (std::filesystem::temp_directory_path() / "pluvo-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so it needs the string's writable buffer.
        // Without the directory there is nothing to measure, and the process ends.
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        const std::string control = (directory / "c.ctl").string();
        std::FILE* file = std::fopen(control.c_str(), "w");
        if (!file) std::abort();
        // 1000 divided by the cell size of 100 set below gives the ten cells.
        std::fputs("[region_transition_distance]\n1000\n", file);
        std::fclose(file);
        log = std::make_unique<DiagnosticsLog>("/dev/null", 4, console);
        int error = 0;
        settings = std::make_unique<defaultini>(error, *log, control, nullptr, 200, 2, &table);
        settings->gridRows = settings->gridColumns = kSize;
        settings->cellSize = 100;
        settings->nodataValue = -9999;
        Grid* zone = settings->AdoptGrid(settings->AllocateGrid(1, kSize, 1, kSize));
        Grid* regions = settings->AdoptGrid(settings->AllocateGrid(1, kSize, 1, kSize));
        for (int r = 1; r <= kSize; ++r) {
            // 500 / 3 is 166 in integers, so region 1 takes columns 1 to 165. In the remaining
            // columns rows 1 to 249 are region 2 and rows 250 to 500 region 3.
            for (int c = 1; c <= kSize; ++c) {
                (*zone)[r][c] = 1;
                (*regions)[r][c] = c < kSize / 3 ? 1 : r < kSize / 2 ? 2 : 3;
            }
        }
        settings->RegisterGrid(1, "zone.asc", zone, nullptr, 1, "[zone_grid]", 0);
        settings->RegisterGrid(2, "regions.asc", regions, nullptr, 1, "regression_regions", 0);
        settings->RankZones(&table, nullptr, kSize, kSize, -9999);
        settings->MakeRegionWeightGrids();
    }
    ~Fixture() {
        settings->ReleaseModule();
        std::filesystem::remove_all(directory);
    }
    std::filesystem::path directory;
    std::ostringstream console;
    std::unique_ptr<DiagnosticsLog> log;
    MemoryGridTable table;
    std::unique_ptr<defaultini> settings;
};

void BM_RegionWeights(benchmark::State& state) {
    Fixture fixture;
    for (auto _ : state) {
        fixture.settings->ComputeRegionWeights();
        // Empties the stream given to the log, so that text does not pile up over the iterations.
        fixture.console.str("");
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_RegionWeights)->Unit(benchmark::kMillisecond);

}  // namespace
