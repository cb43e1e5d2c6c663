/*
 * Times hourly steps of the snow model and an update of its glaciers on a synthetic catchment of a
 * million cells. SnowCatchment writes a control file into a temporary directory, enters the input
 * grids in a memory-grid table, fills the settings with pointers to its own members and then
 * constructs the module, all outside the timed loops. The step benchmarks set the OpenMP thread
 * count first and put it back at the end, because the setting outlasts a benchmark and
 * BM_GlacierUpdate runs with whatever count is in force.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/statistic_registry.h"
#include "landsurface/snowmod.h"
#include "tables/landuse_record.h"

namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 1000;

// The control values carry no keys, so a value is told from the next by its position alone; one
// inserted or dropped shifts all that follow.
const char* kSection =
    "[snow_model]\n1\n60\n3\n1\n0.5\n0\n0.1\n0.5\n2.5\n0.5\n0.1\n0.005\n0.5\n2.5\n0.45\n0.85\n"
    "rain.asc\n0\nrain.stat 2024\nsnow.asc\n0\nsnow.stat 2024\ndays.asc\n0\ndays.stat 2024\n"
    "age.asc\n0\nage.stat 2024\nalbedo.stat 2024\noutflow.asc\n0\noutflow.stat 2024\nmelt.asc\n0\nmelt.stat 2024\n"
    "solid.asc\n0\nliquid.asc\n0\nstorage.stat 2024\ntotal.asc\n0\n0\n";
// Follows the [ice_firn] heading and its first value, which the constructor writes itself because
// that value differs between static and dynamic glaciers.
const char* kGlacierValues =
    "6\n4\n3\n2\n0.01\n0.03\n0.005\n0.015\n10\n20\n5\n0\n0\n0\n"
    "firn.asc\n0\nfirn.stat 2024\nice.asc\n0\nice.stat 2024\nglacier.stat 2024\n";
// Continues the section that kGlacierValues starts, so it has to be written straight after it.
const char* kDynamicValues =
    "snowonglacier.stat 2024\n0\n3 800 0.5\n9 30\n28.5 1.36 3 0\nfirn.stk\n0\nfirnwe.stat 2024\n"
    "gmb.asc\n0\noldgmb.asc\n0\ngmb1.stat 2024\ngmb2.stat 2024\n";

// Decides how much of the control file is written and how many glacier grids are added: none, two
// for kStatic, three for kDynamic, which also needs a code per glacier.
enum class Glaciers { kNone, kStatic, kDynamic };

// A catchment of 1000 x 1000 cells in one zone: the northern half under
// 100 mm of melting snow, the southern half snow-free in light rain. With
// glaciers, the northern half of the snow-covered rows is ice and firn.
class SnowCatchment {
public:
    // Everything the module is pointed at is built before the module itself. The starting snow
    // comes after it, because that grid belongs to the module.
    explicit SnowCatchment(Glaciers kind) : helper_(log_, "helper", false, false, "", "") {
        std::filesystem::create_directories(dir_);
        const bool glaciers = kind != Glaciers::kNone;
        const bool dynamic = kind == Glaciers::kDynamic;
        std::ofstream control(dir_ / "run.ctl");
        control << kSection;
        if (glaciers) control << "[ice_firn]\n" << (dynamic ? "12\n" : "2\n") << kGlacierValues;
        if (dynamic) control << kDynamicValues;
        // Closed here because the module is given the path of this file and would otherwise meet
        // text still held in the stream's buffer.
        control.close();
        // Grid i sits in table entry i + 1, so grids_[7], the temperature, is table_[8]. The fixed
        // indices further down rely on the order of these names.
        const char* names[] = {"[zone_grid]", "[elevation_model]", "RelCellArea", "MPIRegions",   "zonegrid_soilmodel",
                               "albedo",      "landuse1",          "temperature", "precipitation", "wind_speed"};
        for (int i = 0; i < 10; ++i) {
            // Each Grid has its own heap allocation, so the addresses stored in table_ stay valid
            // while grids_ grows.
            grids_.push_back(std::make_unique<Grid>(helper_.AllocateGrid(0, kRows, 0, kColumns)));
            table_[i + 1].data = grids_.back().get();
            table_[i + 1].internalName = names[i];
        }
        table_[5].fileName = "zones.asc";
        if (glaciers) {
            const char* glacierNames[] = {dynamic ? "GlacierizedCells" : "ice_firn", "global_radiation", "GlacierCodes"};
            for (int i = 0; i < (dynamic ? 3 : 2); ++i) {
                grids_.push_back(std::make_unique<Grid>(helper_.AllocateGrid(0, kRows, 0, kColumns)));
                table_[11 + i].data = grids_.back().get();
                table_[11 + i].internalName = glacierNames[i];
            }
            // Static glacier cells hold 1 in even and 2 in odd columns of rows 1 to 250, and 0
            // further south. Dynamic ones alternate between 0.5 and 1 like a chessboard.
            for (int r = 1; r <= kRows; ++r) {
                for (int c = 1; c <= kColumns; ++c) {
                    // Dynamic: every cell glacierized, 100 glaciers of 100 x 100 cells.
                    (*grids_[10])[r][c] = dynamic ? 0.5 + 0.5 * ((r + c) % 2) : r <= kRows / 4 ? 1 + c % 2 : 0;
                    (*grids_[11])[r][c] = 150 + 0.1 * c;
                    // Integer division numbers the blocks from 1 to 100, row by row: r = 250, c =
                    // 320 gives 1 + 2 * 10 + 3 = 24.
                    if (dynamic) (*grids_[12])[r][c] = 1 + (r - 1) / 100 * 10 + (c - 1) / 100;
                }
            }
        }
        Grid& zone = *grids_[0];
        Grid& elevation = *grids_[1];
        Grid& temperature = *grids_[7];
        Grid& precipitation = *grids_[8];
        for (int r = 1; r <= kRows; ++r) {
            const bool north = r <= kRows / 2;
            for (int c = 1; c <= kColumns; ++c) {
                for (int g : {0, 2, 4, 6}) (*grids_[static_cast<std::size_t>(g)])[r][c] = 1;  // one zone, one land use
                zone[r][c] = 1;
                elevation[r][c] = 500 + r;
                // The north warms from 1.001 in the first column to 2 in the last, so the
                // snow-covered cells of a row do not all get the same input.
                temperature[r][c] = north ? 1.0 + 0.001 * c : 4.0;
                precipitation[r][c] = north ? 0.0 : 0.05;
                (*grids_[9])[r][c] = 3;  // wind speed
            }
        }
        // One entry more than there are rows, because rows count from 1.
        ranges_.assign(kRows + 1, ActiveRowRange{1, kColumns});

        landUse_.resize(2);
        landUse_[0].Code = 1;
        LandUseRecord& grass = landUse_[1];
        grass.Code = 1;
        grass.Method = 2;
        grass.SampleDayCount = 2;
        // Three entries for two sample days. The albedos are equal, so interpolating between any
        // of them still gives 0.2.
        grass.JulDays = {-265, 1, 366};
        grass.Albedo = {0.2, 0.2, 0.2};
        grass.AltDep = {0, 0, 0};

        settings_.moduleName = "snow_model";
        settings_.symbolFileName = (dir_ / "run.ctl").string();
        settings_.DefaultOutputDirectory = dir_.string() + "/";
        // The settings hold plain pointers to the registry and, further down, to the table, zone,
        // range and land-use data, so these members must not be resized or replaced while the
        // module lives.
        settings_.statisticRegistry = &registry_;
        settings_.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings_.latitude = 47;
        settings_.longitude = 8;
        settings_.referenceMeridian = 15;
        settings_.cellSize = 100;
        settings_.nodataValue = -9999;
        settings_.gridColumns = kColumns;
        settings_.gridRows = kRows;
        settings_.memoryGridTable = &table_;
        settings_.zoneIndexOfCode = zoneMap_.data();
        settings_.zoneRecords = zoneRecords_.data();
        settings_.activeRowRanges = ranges_.data();
        settings_.zoneCount = 1;
        settings_.maxZoneCode = 1;
        settings_.outputInterval = 1000000;
        settings_.endYear = 2021;
        settings_.endMonth = 12;
        settings_.endDay = 31;
        settings_.endHour = 24;
        settings_.landUseTable = landUse_.data();
        module_ = std::make_unique<schneemodellklasse>(log_, settings_);
        module_->SetInitialized(1);
        // A const Grid still hands out writable cells, which is how the snow gets into the
        // module's own grid.
        const Grid& solid = module_->OwnedGridData(schneemodellklasse::kSolid);
        for (int r = 1; r <= kRows / 2; ++r) {
            for (int c = 1; c <= kColumns; ++c) solid[r][c] = 100;
        }
    }
    // The module is released first, while its directory still exists.
    ~SnowCatchment() {
        module_->ReleaseModule();
        std::filesystem::remove_all(dir_);
    }

    void Step(int hour) { module_->Step(hour, 15, 3, 2021); }
    schneemodellklasse& Module() { return *module_; }

private:
    // The process id keeps parallel runs apart. Catchments of one process share the directory, so
    // one has to be destroyed before the next is built.
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("snow_bench_" + std::to_string(::getpid()));
    DiagnosticsLog log_{"/dev/null", 0};
    // Stays below log_, which its constructor receives: members are initialised in the order of
    // their declaration.
    modelobject helper_;
    MemoryGridTable table_;
    StatisticRegistry registry_;
    GlobalSettings settings_;
    std::vector<std::unique_ptr<Grid>> grids_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<int> zoneMap_{0, 1};
    std::vector<ZoneRecord> zoneRecords_{{0, 0, 1, 100, 0}, {1000000, 1000000, 1, 1, 1000000}};
    std::vector<LandUseRecord> landUse_;
    // Declared last so that it is destroyed first, ahead of the grids and tables it was given.
    std::unique_ptr<schneemodellklasse> module_;
};

}  // namespace

// One hourly step of the snow model with melt method 3, on 1, 2, 4 and 8 threads.
static void SnowStep(benchmark::State& state, Glaciers glaciers) {
    const int saved = omp_get_max_threads();
    // Set before the catchment is built, so the construction runs under the same thread count as
    // the timed steps.
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SnowCatchment catchment(glaciers);
    int hour = 1;
    // The catchment is not reset between steps: each iteration carries on from the snow that the
    // one before it left.
    for (auto _ : state) {
        catchment.Step(hour);
        // Hours 1..23: the progress line falls on hour 0 only.
        hour = hour % 23 + 1;
    }
    omp_set_num_threads(saved);
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
static void BM_SnowStep(benchmark::State& state) { SnowStep(state, Glaciers::kNone); }
// UseRealTime reports wall-clock time. The default CPU time covers the main thread and would not
// show the gain from the others.
BENCHMARK(BM_SnowStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with a quarter of the cells static glaciers (radiation method).
static void BM_SnowStepWithGlaciers(benchmark::State& state) { SnowStep(state, Glaciers::kStatic); }
BENCHMARK(BM_SnowStepWithGlaciers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every cell a dynamic glacier cell (radiation method), firn above 800 m.
static void BM_SnowStepWithDynamicGlaciers(benchmark::State& state) { SnowStep(state, Glaciers::kDynamic); }
BENCHMARK(BM_SnowStepWithDynamicGlaciers)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// One annual update of 100 dynamic glaciers of 100 x 100 cells; the mass
// balance since the last evaluation alternates between a gain and a loss of
// 5 m water equivalent, so the glaciers grow and shrink by turns.
static void BM_GlacierUpdate(benchmark::State& state) {
    SnowCatchment catchment(Glaciers::kDynamic);
    schneemodellklasse& module = catchment.Module();
    const Grid& balance = module.MassBalanceGridData(schneemodellklasse::kMassBalance);
    const Grid& old = module.MassBalanceGridData(schneemodellklasse::kOldMassBalance);
    double gain = 5000;
    for (auto _ : state) {
        state.PauseTiming();
        // The old balance is read again in every round, so the difference is 5000 or -5000 mm
        // whatever the last update did to either grid.
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) balance[r][c] = old[r][c] + gain;
        }
        gain = -gain;
        state.ResumeTiming();
        module.UpdateGlaciers();
    }
    state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
BENCHMARK(BM_GlacierUpdate)->Unit(benchmark::kMillisecond)->UseRealTime();
