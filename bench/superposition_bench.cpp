/*
 * Times one step of the superposition module and checks that the threaded grid equals the one
 * computed by a single thread. The Fixture writes a control file, registers named grids in a
 * memory table, fills them with synthetic values, regions and weights, and then builds the module
 * from settings that point to all of these. The benchmark takes a one-thread step as reference,
 * times further steps on the requested threads and compares the last grid with the reference.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "meteo/superposition.h"

// One entity of three inputs over three region layers on 1000 x 1000 cells.
// The counter "identical" is 1 when the grid equals the one-thread grid bit for bit.
namespace {

constexpr int kSize = 1000;

struct Fixture {
    Fixture() : log((std::filesystem::temp_directory_path() / "pluvo_superposition_bench.xml").string(), 0, quiet),
                helper(log, "helper", false, false, "", "") {
        const std::filesystem::path dir = std::filesystem::temp_directory_path();
        control = (dir / "pluvo_superposition_bench.ctl").string();
        if (std::FILE* file = std::fopen(control.c_str(), "w")) {
            // The weights stand in the order of the regions, and over the three inputs they add up
            // to 1 for each region: 0.2 + 0.3 + 0.5 for region 1, 0.5 + 0.25 + 0.25 for region 2
            // and 0.1 + 0.6 + 0.3 for region 3.
            std::fputs("[RegionalSuperposition]\n1\n60\nNumberOfEntities = 1;\nmix {\n"
                       "entityinputgrid = a; regions = 1 2 3; weights = 0.2 0.5 0.1;\n"
                       "entityinputgrid = b; regions = 1 2 3; weights = 0.3 0.25 0.6;\n"
                       "entityinputgrid = c; regions = 1 2 3; weights = 0.5 0.25 0.3;\n"
                       "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 0;\n}\n",
                       file);
            std::fclose(file);
        }
        // The position in this list ties things together: name i labels grids[i] in table slot i +
        // 1, and the loop below fills grids by number. The names a, b and c must match the control
        // file.
        const char* names[] = {"[zone_grid]",         "MPIRegions",          "a", "b", "c",
                               "regression_regions",  "regression_weights1", "regression_regions2",
                               "regression_weights2", "regression_regions3", "regression_weights3"};
        // Sized once before addresses of its elements go into the table; growing it later would
        // invalidate them.
        grids.resize(std::size(names));
        for (std::size_t i = 0; i < grids.size(); ++i) {
            grids[i] = helper.AllocateGrid(0, kSize, 0, kSize);
            table[static_cast<int>(i) + 1].data = &grids[i];
            table[static_cast<int>(i) + 1].internalName = names[i];
        }
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Columns 97, 194 and so on up to 970 are nodata. Of the others, rows 1 to 500
                // belong to zone 1 and the rest to zone 2.
                grids[0][r][c] = c % 97 == 0 ? -9999 : 1 + (r > kSize / 2);
                grids[2][r][c] = 0.01 * ((r * 7 + c) % 300);
                grids[3][r][c] = 0.02 * ((r * 13 + c * 3) % 400) - 1;
                grids[4][r][c] = 0.001 * ((r + 3 * c) % 9000);
                // Bands of regions with transitions where the layers overlap.
                const int band = (c * 3 - 1) / kSize + 1;
                const double t = 0.001 * ((r + c) % 1000);
                // The integer division gives band 1 for columns 1 to 333, 2 for 334 to 666 and 3
                // from 667 on.
                grids[5][r][c] = band;
                // The three layer weights 1 - t, 0.7 t and 0.3 t add up to 1 in each cell.
                grids[6][r][c] = 1 - t;
                // The shifts make the three layers name different regions in a cell: band 1 gives
                // regions 1, 2 and 3, band 2 gives 2, 3 and 1.
                grids[7][r][c] = band % 3 + 1;
                grids[8][r][c] = 0.7 * t;
                grids[9][r][c] = (band + 1) % 3 + 1;
                grids[10][r][c] = 0.3 * t;
            }
        }
        ranges.assign(kSize + 1, ActiveRowRange{1, kSize});
        settings.moduleName = "RegionalSuperposition";
        settings.symbolFileName = control;
        settings.DefaultOutputDirectory = dir.string() + "/";
        settings.memoryGridTable = &table;
        settings.activeRowRanges = ranges.data();
        settings.gridRows = kSize;
        settings.gridColumns = kSize;
        settings.cellSize = 100;
        settings.nodataValue = -9999;
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.zoneCount = 2;
        settings.maxZoneCode = 2;
        settings.regionIndexOfCode = regionMap.data();
        settings.regionCount = 3;
        settings.maxRegionCode = 3;
        module = std::make_unique<RegionalSuperposition>(log, settings);
        std::filesystem::remove(control);
    }
    // Runs before the members are destroyed, so the grids, the table and the log still exist
    // during the release.
    ~Fixture() { module->ReleaseModule(); }

    const Grid& Output() const { return module->entities.front()->OutputGrid(); }
    // Copies columns 1 to kSize of each row, without row 0 and column 0. A copy is needed because
    // the next step writes to the output grid again.
    std::vector<double> Cells() const {
        std::vector<double> cells;
        cells.reserve(static_cast<std::size_t>(kSize) * kSize);
        for (int r = 1; r <= kSize; ++r) cells.insert(cells.end(), &Output()[r][1], &Output()[r][1] + kSize);
        return cells;
    }

    // The order of declaration matters: the log takes this stream, and the helper takes the log.
    std::ostringstream quiet;
    DiagnosticsLog log;
    modelobject helper;
    std::string control;
    MemoryGridTable table;
    std::vector<Grid> grids;
    std::vector<ActiveRowRange> ranges;
    std::vector<int> zoneMap{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords{{0, 0, 1, 100, 0}, {1, 1, 1, 0.5, 1}, {1, 1, 2, 0.5, 1}};
    std::vector<int> regionMap{0, 1, 2, 3};
    GlobalSettings settings;
    // Declared last and so destroyed first, ahead of the tables its settings point to.
    std::unique_ptr<RegionalSuperposition> module;
};

void BM_SuperpositionStep(benchmark::State& state) {
    Fixture fixture;
    const int before = omp_get_max_threads();
    omp_set_num_threads(1);
    // Uses the same arguments as the timed steps, otherwise the grids could not be compared.
    fixture.module->Step(1, 1, 4, 2021);
    const std::vector<double> oneThread = fixture.Cells();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        fixture.module->Step(1, 1, 4, 2021);
        benchmark::DoNotOptimize(fixture.Output()[1]);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(before);
    const std::vector<double> cells = fixture.Cells();
    // A comparison of bytes is stricter than one of numbers: it also tells 0.0 from -0.0.
    state.counters["identical"] =
        std::memcmp(cells.data(), oneThread.data(), cells.size() * sizeof(double)) == 0 ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

BENCHMARK(BM_SuperpositionStep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
