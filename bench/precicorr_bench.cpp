/*
 * Measures one call of CorrectGrid on a million cells, with one and with eight OpenMP threads. The
 * fixture writes a small control file, fills five grids, enters them in the grid table and builds
 * the correction object from settings that point to them. That preparation lies outside the timed
 * loop, which corrects the same precipitation grid again and again.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "meteo/precicorr.h"

// The grid-level precipitation correction on 1000 x 1000 cells, rain and
// snow mixed, with the wind-speed grid. The factors are 1 so that repeated
// iterations keep the values; the work per cell is the same.
namespace {

constexpr int kSize = 1000;

struct Fixture {
    Fixture() : log((std::filesystem::temp_directory_path() / "pluvo_precicorr_bench.xml").string(), 0, quiet),
                helper(log, "helper", false, false, "", "") {
        control = (std::filesystem::temp_directory_path() / "pluvo_precicorr_bench.ctl").string();
        if (std::FILE* file = std::fopen(control.c_str(), "w")) {
            std::fputs("[precipitation_correction]\n1\n0.5\n1\n0\n1\n0\n", file);
            std::fclose(file);
        }
        Grid* grids[] = {&zones, &elevation, &precipitation, &temperature, &wind};
        const char* names[] = {"[zone_grid]", "[elevation_model]", "precipitation", "temperature", "wind_speed"};
        for (int i = 0; i < 5; ++i) {
            *grids[i] = helper.AllocateGrid(0, kSize, 0, kSize);
            // Table entries count from 1, so zones sit at entry 1 and wind at entry 5. They point
            // at members of this fixture.
            table[i + 1].data = grids[i];
            table[i + 1].internalName = names[i];
        }
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                zones[r][c] = c % 97 == 0 ? -9999 : 1;
                // One cell in five gets -10000, which differs from the nodata value -9999; the
                // others lie between 0 and 2.99.
                precipitation[r][c] = (r + c) % 5 == 0 ? -10000 : 0.01 * ((r * 7 + c) % 300);
                temperature[r][c] = 0.01 * ((r * 13 + c * 3) % 400) - 1;
                // r + 3c is at most 4000, so the speeds run from 0.004 to 4.
                wind[r][c] = 0.001 * ((r + 3 * c) % 9000);
            }
        }
        ranges.assign(kSize + 1, ActiveRowRange{1, kSize});
        settings.symbolFileName = control;
        settings.memoryGridTable = &table;
        settings.activeRowRanges = ranges.data();
        settings.gridRows = kSize;
        settings.gridColumns = kSize;
        settings.cellSize = 100;
        settings.nodataValue = -9999;
        correction = std::make_unique<precicorrclass>(log, std::span<meteointerpol* const>(inputs),
                                                      std::span<const std::string>(names_), settings);
    }
    ~Fixture() {
        // Runs before the members are destroyed, so the module is released while its grids, table
        // and log still exist.
        correction->ReleaseModule();
        std::filesystem::remove(control);
    }

    // The stream is declared before the log that is given it, and the log before the helper built
    // on it; members are initialised in this order.
    std::ostringstream quiet;
    DiagnosticsLog log;
    modelobject helper;
    std::string control;
    MemoryGridTable table;
    Grid zones, elevation, precipitation, temperature, wind;
    std::vector<ActiveRowRange> ranges;
    GlobalSettings settings;
    std::vector<meteointerpol*> inputs{nullptr};
    std::vector<std::string> names_{""};
    std::unique_ptr<precicorrclass> correction;
};

void BM_CorrectGrid(benchmark::State& state) {
    Fixture fixture;
    const int before = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.correction->CorrectGrid();
        benchmark::DoNotOptimize(fixture.precipitation[1]);
        benchmark::ClobberMemory();
    }
    // The setting outlives this function, so the earlier count is put back for the next benchmark.
    omp_set_num_threads(before);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

BENCHMARK(BM_CorrectGrid)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
