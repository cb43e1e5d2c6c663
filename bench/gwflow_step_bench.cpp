/*
 * Builds a synthetic groundwater model and uses it twice: to time a sub-step, and to check that 1
 * and 8 threads give bit-identical results. AquiferRun registers input grids by name, writes a
 * control file, creates the module from both and then sets up the tracers. Substep advances the
 * model; Results and Log expose its state for comparison. Both benchmarks set the thread count
 * before they build the run, so it applies to the setup as well.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/statistic_registry.h"
#include "framework/tracer_definition.h"
#include "groundwater/gwflow.h"

namespace {

constexpr int kSize = 1000;
constexpr double kNodata = -9999;
constexpr int kLayers = 2;

// Two aquifer layers of 1000 x 1000 cells under rolling terrain, coupled by
// leakage, with a fixed-head edge; 20 sweeps per layer and sub-step; with
// tracers, one radioactive and one stable, starting unevenly.
class AquiferRun {
public:
    // The comma expression for log_ creates the directory before the log is given a path in it,
    // which relies on dir_ being initialized first. In the body the order matters too: the grids,
    // zone data and control file must be ready before the module is built, and the starting
    // concentrations can be written only after InitTracers.
    explicit AquiferRun(int tracerCount = 0)
        : dir_(std::filesystem::temp_directory_path() / "gwflow_step_bench"),
          log_((std::filesystem::create_directories(dir_), (dir_ / "diag.xml").string()), 1, console_),
          helper_(log_, "helper", false, false, "", "") {
        Add("[zone_grid]", 1);
        Grid& elevation = Add("[elevation_model]", 0);
        Grid& distance = Add("groundwater_distance", 0);
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                elevation[r][c] = 400 + 30 * std::sin(r * 0.013) * std::cos(c * 0.017) - 0.05 * (r + c);
                // Values run from -1 to -4 in steps of 0.3. For r = 1 and c = 1 the remainder is
                // 10, which gives -4.
                distance[r][c] = -1 - ((r * 7 + c * 3) % 11) * 0.3;
            }
        }
        Add("groundwater_recharge", 0);
        Add("soil_types", 1);
        Add("baseflow", 0);
        for (int l = 1; l <= kLayers; ++l) {
            const std::string n = std::to_string(l);
            Add("aquifer_thickness_" + n, 20);
            // Layer 1 gets unequal x and y values (1e-4 and 2e-4), while layer 2 gets 2e-4 for
            // both.
            Add("gw_k_x_" + n, 1e-4 * l);
            Add("gw_k_y_" + n, 2e-4);
            Add("gw_storage_coeff_" + n, 0.1 / l);
            Grid& fixed = Add("gw_boundary_fix_h_" + n, kNodata);
            // The last column alone gets a value, 5 below the terrain; the other cells keep
            // nodata.
            for (int r = 1; r <= kSize; ++r) fixed[r][kSize] = elevation[r][kSize] - 5;
            Add("gw_boundary_fix_q_" + n, kNodata);
            // One grid per pair of neighbouring layers, so the last layer adds none.
            if (l < kLayers) Add("gw_kolmation_" + n, 1e-7);
        }
        // Zone code 1 maps to record 1; entry 0 is padding in the map and in the records.
        zoneMap_ = {0, 1};
        zoneRecords_.assign(2, ZoneRecord{});
        zoneRecords_[1].code = 1;
        zoneRecords_[1].areaFraction = 1;
        ranges_.assign(kSize + 1, ActiveRowRange{1, kSize});

        GlobalSettings settings;
        settings.moduleName = gwflowclass::kModuleName;
        settings.symbolFileName = (dir_ / "run.ctl").string();
        settings.DefaultOutputDirectory = dir_.string() + "/";
        settings.InitialStateDirectory = dir_.string() + "/";
        settings.cellSize = 100;
        settings.nodataValue = kNodata;
        settings.gridColumns = kSize;
        settings.gridRows = kSize;
        settings.memoryGridTable = &table_;
        settings.zoneIndexOfCode = zoneMap_.data();
        settings.zoneRecords = zoneRecords_.data();
        settings.activeRowRanges = ranges_.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.outputInterval = 1;
        std::ofstream control(settings.symbolFileName);
        // maxerror_allowed must be above 0 (1e-13, as the tests' fixture has it).
        control << "[groundwater_flow]\n1\n60\n1\n20\n1e-13\n0.7\n0\n2\n" << kLayers << "\n0 0\np.txt\n0\n";
        // One block of four name and number pairs per layer, so the blocks must match the layer
        // count written above.
        for (int l = 1; l <= kLayers; ++l) control << "h\n0\nx\n0\ny\n0\nb\n0\n";
        // Closing flushes the text to disk before the module is built with this file's name.
        control.close();
        model_ = std::make_unique<gwflowclass>(log_, settings, 1);
        // Tracers count from 1, hence the extra entry; with no tracers the vector still holds
        // entry 0.
        tracers_.resize(static_cast<std::size_t>(tracerCount) + 1);
        for (int t = 1; t <= tracerCount; ++t) {
            TracerDefinition& tracer = tracers_[static_cast<std::size_t>(t)];
            tracer.name = t == 1 ? "rad" : "sta";
            // Tracer 1 is the radioactive one and later ones are stable, although half_time is set
            // for both kinds.
            tracer.radioactive = t == 1 ? 1 : 0;
            tracer.half_time = 30;
            tracer.gwini = 1;
            tracer.statext = "sta";
            tracer.gridext = "grd";
            tracer.statcode = 2001;
        }
        int error = 0;
        model_->InitTracers(error, tracerCount, tracers_, &registry_, StatisticRegistry::kCapacity);
        if (error != 0) throw error;
        for (int t = 1; t <= tracerCount; ++t) {
            // Only layer 1 is overwritten, with values from 1 to 2.6. The tracer number enters the
            // pattern, so two tracers start differently: at r = 1, c = 1 they get 2.4 and 2.5.
            Grid& conc = model_->tracers[static_cast<std::size_t>(t)].layers[1].concentration;
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c) conc[r][c] = 1 + ((r * 13 + c * t) % 17) * 0.1;
        }
    }
    // The release calls run while the grids, table and ranges the module points to still exist,
    // since members are destroyed only after this body.
    ~AquiferRun() {
        model_->ReleaseTracers();
        model_->ReleaseModule();
        std::filesystem::remove_all(dir_);
    }

    // BeginTimeStep comes before Step with the same stamp. Repeated calls keep the date and go on
    // with the same model object.
    void Substep() {
        model_->BeginTimeStep(1, 1, 6, 2001);
        model_->Step(1, 1, 6, 2001);
    }
    // Flattens the state in a fixed order, so equal positions in two results mean the same
    // quantity. Padding row and column 0 are left out. Without tracers this gives 2 layers x 3
    // grids x 10^6 cells, or 6 million values; two tracers add 4 million concentrations and three
    // sums per zone record.
    std::vector<double> Results() const {
        std::vector<double> all;
        for (int l = 1; l <= kLayers; ++l) {
            for (auto which : {gwflowclass::kHead, gwflowclass::kBalance, gwflowclass::kFlowX}) {
                const Grid& grid = model_->layers[static_cast<std::size_t>(l)].grids[which];
                // The end pointer is one past column kSize, so columns 1 to kSize are copied.
                for (int r = 1; r <= kSize; ++r) all.insert(all.end(), grid[r] + 1, grid[r] + kSize + 1);
            }
            for (std::size_t t = 1; t < model_->tracers.size(); ++t) {
                const Grid& grid = model_->tracers[t].layers[static_cast<std::size_t>(l)].concentration;
                for (int r = 1; r <= kSize; ++r) all.insert(all.end(), grid[r] + 1, grid[r] + kSize + 1);
            }
        }
        for (std::size_t t = 1; t < model_->tracers.size(); ++t) {
            for (std::size_t l = 1; l <= kLayers; ++l) {
                for (const ZoneRecord& z : model_->tracers[t].layers[l].zoneSums) {
                    all.insert(all.end(), {z.areaSum, z.cellCount, z.areaSum2});
                }
            }
        }
        return all;
    }
    std::string Log() const { return console_.str(); }

private:
    // Each Grid sits in its own heap object because the table keeps its address and callers keep
    // the reference; growing grids_ moves the pointers but not the grids. The fill includes row
    // and column 0.
    Grid& Add(const std::string& name, double value) {
        grids_.push_back(std::make_unique<Grid>(helper_.AllocateGrid(0, kSize, 0, kSize)));
        Grid& grid = *grids_.back();
        for (int r = 0; r <= kSize; ++r)
            for (int c = 0; c <= kSize; ++c) grid[r][c] = value;
        const int index = table_.FirstFreeEntry();
        table_[index].data = &grid;
        table_[index].internalName = name;
        table_[index].fileName = name;
        return grid;
    }

    // Declaration order matters: dir_ and console_ must exist before log_, and log_ before
    // helper_. model_ comes last so that it is destroyed first, ahead of the data it was given.
    std::filesystem::path dir_;
    std::ostringstream console_;
    DiagnosticsLog log_;
    modelobject helper_;
    MemoryGridTable table_;
    std::vector<std::unique_ptr<Grid>> grids_;
    std::vector<int> zoneMap_;
    std::vector<ZoneRecord> zoneRecords_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<TracerDefinition> tracers_;
    StatisticRegistry registry_;
    std::unique_ptr<gwflowclass> model_;
};

}  // namespace

// One sub-step of two 10^6-cell layers with 20 sweeps each; arguments:
// threads, tracers. Items are cells.
static void BM_GroundwaterSubstep(benchmark::State& state) {
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    AquiferRun run(static_cast<int>(state.range(1)));
    for (auto _ : state) run.Substep();
    omp_set_num_threads(threadsBefore);
    // Each iteration counts 2 million cells; the 20 sweeps don't multiply the figure.
    state.SetItemsProcessed(state.iterations() * kSize * kSize * kLayers);
}
BENCHMARK(BM_GroundwaterSubstep)
    ->Args({1, 0})
    ->Args({8, 0})
    ->Args({1, 2})
    ->Args({8, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Fails unless 1 and 8 threads give the same heads, balances, fluxes,
// concentrations, statistic sums and log lines; argument: tracers.
static void BM_GroundwaterSubstepSameOnOneAndEightThreads(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<double> results[2];
        std::string logs[2];
        for (int i = 0; i < 2; ++i) {
            const int before = omp_get_max_threads();
            omp_set_num_threads(i == 0 ? 1 : 8);
            // Both runs use the same directory. The loop scope destroys the first run, and with it
            // the directory, before the second one is built.
            AquiferRun run(static_cast<int>(state.range(0)));
            run.Substep();
            // The second sub-step starts from the state the first one computed, so a difference
            // there can carry on into the results.
            run.Substep();
            omp_set_num_threads(before);
            results[i] = run.Results();
            logs[i] = run.Log();
        }
        // Sizes are compared first so that memcmp stays within both arrays. It compares bits, not
        // values: even 0.0 against -0.0 counts as a difference.
        if (results[0].size() != results[1].size() ||
            std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)) != 0 ||
            logs[0] != logs[1]) {
            state.SkipWithError("results differ between 1 and 8 threads");
        }
    }
}
// One iteration is enough for a pass or fail check, and it stops the library from repeating the
// costly setup.
BENCHMARK(BM_GroundwaterSubstepSameOnOneAndEightThreads)->Arg(0)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
