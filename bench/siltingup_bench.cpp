/*
 * Measures one step of the silting-up module for two methods, two thread counts, and statistics
 * off or on. SiltingRun owns what the module works on: it fills the grids, enters them in the grid
 * table, prepares the land-use, soil and zone records, writes the control file and builds the
 * module last. The benchmark then alternates between Rain, which rewrites the precipitation grid
 * while the clock is stopped, and Step, which is timed.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/statistic_registry.h"
#include "landsurface/siltingup.h"
#include "tables/landuse_record.h"
#include "tables/soil_type.h"

namespace {

constexpr int kSize = 1000;
constexpr int kZones = 4;
constexpr double kNodata = -9999;

// 1000 x 1000 cells in four zones, two land uses (one tilled), two soils and
// rain that varies from cell to cell, for one module of the given method.
class SiltingRun {
public:
    // The comma expression for log_ creates the directory before the log receives a path inside
    // it.
    SiltingRun(int method, bool statistics)
        : dir_(std::filesystem::temp_directory_path() / ("silting_bench_" + std::to_string(method))),
          log_((std::filesystem::create_directories(dir_), (dir_ / "diag.xml").string()), 1, console_),
          helper_(log_, "helper", false, false, "", "") {
        zone_ = Make(0);
        // The fixed seed gives runs with different arguments the same grids, so their times can be
        // compared. The three draws per cell come from one sequence, so reordering them changes
        // the grids.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Integer division cuts the rows into equal bands: rows 1 to 250 give zone 1, row
                // 251 gives 1 + 1000 / 1000 = 2, and row 1000 gives 1 + 3996 / 1000 = 4.
                zone_[r][c] = 1 + (r - 1) * kZones / kSize;
                landUse_[r][c] = unit(random) < 0.7 ? 2 : 1;
                soil_[r][c] = unit(random) < 0.5 ? 1 : 2;
                cover_[r][c] = 0.5 * unit(random);
            }
        }
        table_[1].data = &zone_;
        table_[1].internalName = "[zone_grid]";
        table_[2].data = &elevation_;
        table_[2].internalName = "[elevation_model]";
        const char* names[] = {"MPIRegions", "landuse1", "vegetation_coverage_degree1", "soil_types",
                               "SurfStorSiltingUp", "precipitation"};
        Grid* grids[] = {&regions_, &landUse_, &cover_, &soil_, &store_, &rain_};
        for (int i = 0; i < 6; ++i) {
            // Entries 1 and 2 are taken above, so these six grids fill entries 3 to 8 in the order
            // of the names.
            table_[3 + i].data = grids[i];
            table_[3 + i].internalName = names[i];
        }

        landUses_.resize(3);
        // Entry 0 of the table carries the number of land uses, here 2; the records themselves
        // start at index 1. The soil table below is laid out in the same way.
        landUses_[0].Code = 2;
        // The first element is the last tillage day moved back by a year, 250 - 366 = -116, so a
        // day before 90 also has a tillage before it. The count of 2 leaves this element out.
        landUses_[2].SoilTillage = {250 - 366, 90, 250};
        landUses_[2].SoilTillageCount = 2;
        soils_.resize(3);
        soils_[0].code = 2;
        soils_[1].sand = 0.5;
        soils_[1].silt = 0.3;
        soils_[1].clay = 0.2;
        soils_[2].sand = 0.6;
        soils_[2].silt = 0.2;
        soils_[2].clay = 0.1;
        // The stones bring the fractions of this soil to 1, as sand, silt and clay alone do for
        // the first.
        soils_[2].stones1 = 0.1;

        zoneMap_.assign(kZones + 1, 0);
        zoneRecords_.assign(kZones + 1, ZoneRecord{});
        for (int k = 1; k <= kZones; ++k) {
            // Codes equal their indices, so the map from code to index is the identity.
            zoneMap_[k] = k;
            zoneRecords_[k].code = k;
            zoneRecords_[k].areaFraction = 1.0 / kZones;
        }
        ranges_.assign(kSize + 1, ActiveRowRange{1, kSize});

        GlobalSettings settings;
        settings.moduleName = siltingupclass::kModuleName;
        settings.symbolFileName = (dir_ / "run.ctl").string();
        settings.DefaultOutputDirectory = dir_.string() + "/";
        settings.cellSize = 100;
        settings.nodataValue = kNodata;
        settings.gridColumns = kSize;
        settings.gridRows = kSize;
        settings.memoryGridTable = &table_;
        settings.zoneIndexOfCode = zoneMap_.data();
        settings.zoneRecords = zoneRecords_.data();
        settings.activeRowRanges = ranges_.data();
        settings.zoneCount = kZones;
        settings.maxZoneCode = kZones;
        settings.outputInterval = 1000000;
        settings.statisticRegistry = &registry_;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.landUseTable = landUses_.data();
        settings.soilTable = soils_.data();
        settings.endYear = 2030;
        // With statistics on, both files get code 2001, which asks for every zone and the total at
        // each step; 0 switches them off. The temporary stream closes at the end of the statement,
        // before the module is built.
        std::ofstream(settings.symbolFileName)
            << "[SiltingUpModel]\n1\n60\n" << method
            << "\nsdisp.stat " << (statistics ? 2001 : 0) << "\nqdsu.stat " << (statistics ? 2001 : 0) << "\nd.asc\n0\np.asc\n0\ne.asc\n0\nt.asc\n0\nq.asc\n0\n1 4\n0.5 1\n0\n"
            << "SiltingUpExpressions { X=65; Y=10; Z=0.01; W=20; V=(Y+(X-Y)*EXP(-Z*Q))*R/60; }\n";
        model_ = std::make_unique<siltingupclass>(log_, settings);
    }
    ~SiltingRun() {
        // The module is released before its directory is deleted and while the grids and tables it
        // was given still exist.
        model_->ReleaseModule();
        std::filesystem::remove_all(dir_);
    }

    void Rain(int step) {
        // Gives 0 to 18 in steps of 1.5. Cell (1, 1) has 15 % 13 = 2 and so 3.0 at step 1, then 20
        // % 13 = 7 and so 10.5 at step 2.
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) rain_[r][c] = ((r * 7 + c * 3 + step * 5) % 13) * 1.5;
    }
    void Step(int step) { model_->Step(step % 24, 10, 4, 2021); }

private:
    Grid Make(double value) {
        Grid grid = helper_.AllocateGrid(0, kSize, 0, kSize);
        // Row and column 0 are filled too, although the cells proper start at 1.
        for (int r = 0; r <= kSize; ++r)
            for (int c = 0; c <= kSize; ++c) grid[r][c] = value;
        return grid;
    }

    std::filesystem::path dir_;
    std::ostringstream console_;
    DiagnosticsLog log_;
    modelobject helper_;
    MemoryGridTable table_;
    // The initialisers call Make, which allocates through helper_, so helper_ has to stay declared
    // above the grids.
    Grid zone_, elevation_ = Make(400), regions_ = Make(0), landUse_ = Make(1), cover_ = Make(0), soil_ = Make(1),
                store_ = Make(0), rain_ = Make(0);
    std::vector<LandUseRecord> landUses_;
    std::vector<SoilTypeRecord> soils_;
    std::vector<int> zoneMap_;
    std::vector<ZoneRecord> zoneRecords_;
    std::vector<ActiveRowRange> ranges_;
    StatisticRegistry registry_;
    // Declared last and therefore destroyed first, ahead of the tables it was built with.
    std::unique_ptr<siltingupclass> model_;
};

}  // namespace

// One step of 10^6 cells; arguments: method, threads, statistics (0: off, so the
// step is the parallel cell loop alone; 1: the statistics in the main thread too). Items are cells.
static void BM_SiltingUpStep(benchmark::State& state) {
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(1)));
    SiltingRun run(static_cast<int>(state.range(0)), state.range(2) != 0);
    int step = 0;
    for (auto _ : state) {
        // Filling a million cells with rain would otherwise count as part of the step.
        state.PauseTiming();
        run.Rain(++step);
        state.ResumeTiming();
        run.Step(step);
    }
    omp_set_num_threads(threadsBefore);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_SiltingUpStep)->ArgsProduct({{1, 3}, {1, 8}, {0, 1}})->Unit(benchmark::kMillisecond)->UseRealTime();
