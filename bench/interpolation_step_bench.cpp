/*
 * Times a full interpolation step for three method and ratio settings. StepRun prepares the grids,
 * a station file with one record and a control file, then builds the module from settings that
 * point into its own members. RunStep creates such a run, sets the thread count and times the same
 * step repeatedly. The three small benchmark functions differ only in the method and ratio they
 * pass on.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/global_settings.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/statistic_registry.h"
#include "framework/zones.h"
#include "meteo/meteoint.h"

// The whole interpolation step of one variable: 100 stations onto a
// 1000 x 1000 grid of 100 m cells in two zones, with scaling, limits and the
// zonal statistic, by inverse distance (weight 2, plain and anisotropic) and
// by Thiessen. The thread count is the benchmark's argument.
namespace {

constexpr int kSize = 1000;
constexpr int kStations = 100;
constexpr double kCell = 100;
constexpr double G = -9999;

struct StepRun {
    // The process id in the folder name keeps concurrent processes apart. The comma expression
    // creates the folder before the log is given a path in it. The module is built last, once both
    // files are written and the settings are filled.
    StepRun(int method, const std::string& ratio)
        : folder(std::filesystem::temp_directory_path() / ("interpolation_step_bench_" + std::to_string(getpid()))),
          console(),
          log((std::filesystem::create_directories(folder), (folder / "diag.xml").string()), 1, console),
          helper(log, "helper", false, false, "", "") {
        // This order must match the names array below, because both are walked with one index;
        // grid i lands in table entry i + 1.
        Grid* grids[] = {&zones, &elevation, &cellArea, &coordX, &coordY, &regions};
        for (Grid* grid : grids) *grid = helper.AllocateGrid(0, kSize, 0, kSize);
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // The comparison adds 0 or 1, so columns 1 to 500 are zone 1 and the rest zone 2.
                zones[r][c] = 1 + (c > kSize / 2);
                elevation[r][c] = 400 + 0.9 * r + 0.3 * c;
                cellArea[r][c] = 1;
                // Coordinates are cell centres: column 1 lies at 50 and column 1000 at 99950.
                coordX[r][c] = (c - 0.5) * kCell;
                // Row 1 is the top of the grid, so y falls as r grows: row 1 lies at 99950 and row
                // 1000 at 50.
                coordY[r][c] = (kSize - r + 0.5) * kCell;
                regions[r][c] = 0;
            }
        }
        const char* names[] = {"[zone_grid]", "[elevation_model]", "RelCellArea", "CoordX", "CoordY", "MPIRegions"};
        for (int i = 0; i < 6; ++i) {
            table[i + 1].data = grids[i];
            table[i + 1].internalName = names[i];
        }
        table[1].fileName = "zones.asc";
        ranges.assign(kSize + 1, ActiveRowRange{1, kSize});

        // A fixed seed gives each run the same stations and values, so the methods are timed on
        // equal data.
        std::mt19937 random(5);
        std::uniform_real_distribution<double> position(0, kSize * kCell);
        std::uniform_real_distribution<double> value(-5, 25);
        std::ostringstream z, x, y, v;
        // 17 significant digits are enough for a double to survive the trip through text
        // unchanged.
        z.precision(17);
        x.precision(17);
        y.precision(17);
        v.precision(17);
        for (int j = 1; j <= kStations; ++j) {
            x << ' ' << position(random);
            y << ' ' << position(random);
            z << ' ' << 400 + 10 * j;
            // Every tenth station gets -10000 in place of a draw, so 90 of the 100 carry values
            // between -5 and 25.
            v << ' ' << (j % 10 == 0 ? -10000.0 : value(random));
        }
        const std::string stations = (folder / "stations.txt").string();
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the module is built. The elevations come first, then x and y, and the single record
        // follows the names line.
        std::ofstream(stations) << "t\nYY MM DD HH" << z.str() << "\nYY MM DD HH" << x.str() << "\nYY MM DD HH"
                                << y.str() << "\nnames\n2021 4 1 0" << v.str() << "\n";
        const std::string control = (folder / "run.ctl").string();
        // Apart from the station path, only the method and the ratio vary between runs; the ratio
        // is text because it is copied in as it stands.
        std::ofstream(control) << "[temperature]\n"
                               << method << "\n"
                               << stations << "\n"
                               << "none\n"
                                  "temp_grid.asc\n0\n1.1\ntemp.stat 2001\n9999\n2\n0.25\n"
                                  "200000\n30\n"
                               << ratio << "\n-20\n-21\n30\n31\n0\n";

        settings.moduleName = "temperature";
        settings.symbolFileName = control;
        settings.DefaultOutputDirectory = folder.string() + "/";
        settings.InitialStateDirectory = folder.string() + "/";
        settings.statisticRegistry = &registry;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.cellSize = kCell;
        settings.nodataValue = G;
        settings.gridColumns = kSize;
        settings.gridRows = kSize;
        settings.memoryGridTable = &table;
        // These raw pointers go into vectors owned by this object, so the vectors must not be
        // resized once the settings are filled.
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.activeRowRanges = ranges.data();
        settings.zoneCount = 2;
        settings.maxZoneCode = 2;
        settings.outputInterval = 24;
        settings.startYear = 2021;
        settings.startMonth = 4;
        settings.startDay = 1;
        settings.startHour = 0;
        settings.endYear = 2021;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
        variable = std::make_unique<meteointerpol>(log, settings, 7);
    }
    // The module is released and destroyed first, while the log, table and registry it was given
    // still exist, and the folder is removed after that. The error_code overload keeps a failed
    // removal from throwing.
    ~StepRun() {
        variable->ReleaseModule();
        variable.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // folder and console come before log, and log before helper, because their initializers depend
    // on each other in this order.
    std::filesystem::path folder;
    std::ostringstream console;
    DiagnosticsLog log;
    modelobject helper;
    MemoryGridTable table;
    Grid zones, elevation, cellArea, coordX, coordY, regions;
    std::vector<int> zoneMap{0, 1, 2};
    std::vector<ZoneRecord> zoneRecords{{0, 0, 0, 100, 0}, {2, 2, 1, 0.5, 2}, {3, 3, 2, 0.5, 3}};
    std::vector<ActiveRowRange> ranges;
    StatisticRegistry registry;
    GlobalSettings settings;
    std::unique_ptr<meteointerpol> variable;
};

void RunStep(benchmark::State& state, int method, const std::string& ratio) {
    // Built before the thread count changes, so the setup runs with the previous setting and only
    // the steps use the requested one.
    StepRun run(method, ratio);
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    // The step's hour 0 on 1 April 2021 matches the only record in the station file.
    for (auto _ : state) {
        // The one record, stepped again and again.
        run.variable->InterpolateTimeStep(0, 1, 4, 2021);
        // Makes the compiler treat memory as read here, so it can't drop the grid writes as
        // unused.
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(threadsBefore);
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kSize) * kSize);
}

void BM_StepIdwSquare(benchmark::State& state) { RunStep(state, 1, "1"); }
// The method is the same as in the square case and only the ratio changes, so the gap between the
// two times is the cost of anisotropy.
void BM_StepIdwAnisotropic(benchmark::State& state) { RunStep(state, 1, "0.5"); }
void BM_StepThiessen(benchmark::State& state) { RunStep(state, 4, "1"); }

BENCHMARK(BM_StepIdwSquare)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepIdwAnisotropic)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StepThiessen)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
