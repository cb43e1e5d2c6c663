/*
 * Drives the surface routing model on synthetic terrain, to time it and to check that 1 and 8
 * threads give the same bits. SurfaceRun builds the grids, tables, control file and model, and
 * offers two workloads: Split calls the model's cell methods directly, while Substep sets water
 * and tracers and runs a whole Step. The timing benchmarks repeat a workload on one run; the
 * checks build a fresh run per thread count and compare copies of the results. Substep is used on
 * runs with rivers, which also link the tracers.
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
#include "framework/parallel_failure.h"
#include "framework/statistic_registry.h"
#include "overland/surfrout.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/tracer_definition.h"
#include "tables/landuse_record.h"

namespace {

constexpr int kSize = 1000;
constexpr double kNodata = -9999;

// A land use whose stems and residue cover change over the year.
LandUseRecord Cultivated(int cultivation) {
    LandUseRecord r;
    r.Code = cultivation;
    r.Method = 2;
    r.SampleDayCount = 2;
    // There are two samples but three elements: element 0 repeats the last sample one year of 366
    // days earlier, on day -166, so a day before 100 also has a sample on either side. The stem
    // and residue lists follow the same pattern, their elements 0 and 2 being equal.
    r.JulDays = {200 - 366, 100, 200};
    r.AltDep.assign(3, 0.0);
    r.TStart = -1;
    r.SR_cultivation = cultivation;
    r.SR_K_ST = 20;
    r.SR_C_WR = 1.1;
    r.SR_CropDistX = 0.2;
    r.SR_CropDistY = 0.75;
    r.SR_StemDiameter = {0.008, 0.004, 0.008};
    r.SR_ResidCovrg = {0.5, 0.2, 0.5};
    return r;
}

// 1000 x 1000 cells of rolling terrain with water on it, method 3;
// non-conserving cultivation on every other cell, conserving on the rest.
// With rivers, every 50th column and the southern row are river cells and
// two tracers travel with the water.
class SurfaceRun {
public:
    // The comma expression in the initialiser of the log creates the folder before the log opens
    // its file there. The grids are filled by their own member initialisers, so they are ready
    // when the body starts.
    explicit SurfaceRun(bool rivers = false)
        : dir_(std::filesystem::temp_directory_path() / "surfrout_bench"),
          log_((std::filesystem::create_directories(dir_), (dir_ / "diag.xml").string()), 1, console_),
          helper_(log_, "helper", false, false, "", "") {
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Waves of up to 30 around 400, on a plane that falls by 0.05 per cell to the
                // south and to the east, so slope and aspect vary from cell to cell.
                elevation_[r][c] = 400 + 30 * std::sin(r * 0.013) * std::cos(c * 0.017) - 0.05 * (r + c);
            }
        }
        const char* names[] = {"landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                               "directflow", "interflow", "river_depth", "river_width", "river_links"};
        // Runs parallel to names: entry i of both lists goes to table slot 3 + i, that is slots 3
        // to 11. Change both lists together.
        Grid* grids[] = {&landUse_, &cover_, &soil_, &store_, &flow_, &interflow_, &riverDepth_, &riverWidth_,
                         &riverLinks_};
        table_[1].data = &zone_;
        table_[1].internalName = "[zone_grid]";
        table_[2].data = &elevation_;
        table_[2].internalName = "[elevation_model]";
        for (int i = 0; i < 9; ++i) {
            table_[3 + i].data = grids[i];
            table_[3 + i].internalName = names[i];
        }
        zoneMap_ = {0, 1};
        zoneRecords_.assign(2, ZoneRecord{});
        zoneRecords_[1].code = 1;
        zoneRecords_[1].areaFraction = 1;
        ranges_.assign(kSize + 1, ActiveRowRange{1, kSize});
        landUses_.resize(3);
        landUses_[0].Code = 2;
        // Each record sits at the index equal to its code, and the checkerboard written to
        // landUse_ uses just these codes 1 and 2.
        landUses_[1] = Cultivated(1);
        landUses_[2] = Cultivated(2);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) landUse_[r][c] = 1 + (r + c) % 2;
        if (rivers) {
            // River columns are 25, 75 and so on up to 975. These 20 columns and the last row make
            // 20980 river cells, about 2 percent of the grid; elsewhere depth and width stay 0.
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c)
                    if (c % 50 == 25 || r == kSize) riverDepth_[r][c] = riverWidth_[r][c] = 1;
            const char* tracerNames[] = {"_CONC_QD_1_", "_CONC_QI_1_", "_CONC_QD_2_", "_CONC_QI_2_"};
            Grid* tracerGrids[] = {&direct1_, &inter1_, &direct2_, &inter2_};
            // Takes slots 12 to 15, right after the nine grids above.
            for (int i = 0; i < 4; ++i) {
                table_[12 + i].data = tracerGrids[i];
                table_[12 + i].internalName = tracerNames[i];
            }
        }

        GlobalSettings settings;
        settings.moduleName = surfaceroutingclass::kModuleName;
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
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.outputInterval = 1000000;
        settings.statisticRegistry = &registry_;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.landUseTable = landUses_.data();
        // The stream is a temporary that is destroyed at the end of this statement, so the file is
        // complete and closed before the model is built from it.
        std::ofstream(settings.symbolFileName)
            << "[SurfaceRoutingModel]\n1\n60\n3\nq 0\nq 0\nq 0\nq 0\nv\n0\nf\n0\n0.001\n20\n0.001\n20\n1\n600\n"
               "0.01\n1.5\n0\n";
        model_ = std::make_unique<surfaceroutingclass>(log_, settings, 1);
        // This grid and the three stacks below are not among those registered above; the model's
        // constructor adds them to the table, so they can be looked up only after it.
        Grid& depth = *table_[model_->FindGrid("SurfaceRoutingTotalInput")].data;
        // The remainder runs from 0 to 10, so the water is between 0 and 0.02 and about one cell
        // in eleven starts dry. Cell 1, 1 gives 10 * 0.002 = 0.02.
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) depth[r][c] = ((r * 7 + c * 3) % 11) * 0.002;
        weights_ = table_[model_->FindGrid("SurfaceRoutingWeights")].stack;
        velocity_ = table_[model_->FindGrid("SurfaceRoutingVelocity")].stack;
        fluxes_ = table_[model_->FindGrid("SurfaceRoutingFluxes")].stack;
        // The date is set on the model itself because Split does not go through Step and Substep
        // passes zeros. 15 June is day 166, between the land use samples of days 100 and 200.
        model_->stepDay = 15;
        model_->stepMonth = 6;
        model_->stepYear = 2001;
        // Comes last because it calls the model and hands it the addresses of members.
        if (rivers) Link();
    }
    // Releases the model while the grids and tables it was given still exist. ReleaseTracers is
    // called for runs without rivers too.
    ~SurfaceRun() {
        model_->ReleaseTracers();
        model_->ReleaseModule();
        std::filesystem::remove_all(dir_);
    }

    // Slope, aspect, split and velocities of every cell, as the first pass of
    // an inner iteration does them at a refresh mark.
    void Split(int iteration) {
        surfaceroutingclass& model = *model_;
        // An exception must not leave an OpenMP loop body. Guard keeps it inside the thread, and
        // ThrowIfAny raises it again once the loop has ended.
        ParallelFailure failure;
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= kSize; ++r) {
            failure.Guard([&] {
                for (int c = 1; c <= kSize; ++c) {
                    double slope = 0;
                    double aspect = 0;
                    int cellCase = 0;
                    // Fills slope, aspect and the cell case, which the flow weights need next, so
                    // the order of these calls is fixed. The three variables are local to the cell
                    // and therefore private to the thread.
                    model.ComputeSlopeAndAspect(r, c, slope, aspect, cellCase);
                    model.ComputeFlowWeights(r, c, cellCase, iteration, slope, aspect);
                    model.ComputeVelocities(r, c, iteration, iteration);
                }
            });
        }
        failure.ThrowIfAny();
    }
    // One sub-step of overland flow after 2 mm of rain with tracers in it.
    void Substep() {
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // Adds the rain to the water left in storage. Storage is not reset between calls,
                // so each sub-step continues from the one before, while both tracer grids start
                // again from fixed values. This loop runs in one thread and counts in the time of
                // the sub-step benchmark.
                flow_[r][c] = store_[r][c] + 2;
                direct1_[r][c] = 1 + (r + c) % 3;
                direct2_[r][c] = 5;
            }
        }
        model_->Step(0, 0, 0, 0);
    }
    int InnerIterations() const { return model_->InnerIterations(); }
    // Storage, delivered water and the tracer grids after the sub-steps.
    std::vector<double> FlowResults() const {
        std::vector<double> all;
        for (const Grid* grid : {&store_, &flow_, &direct1_, &direct2_}) {
            // The end pointer is one past column kSize, so a row gives its columns 1 to kSize and
            // leaves out column 0.
            for (int r = 1; r <= kSize; ++r) all.insert(all.end(), &(*grid)[r][1], &(*grid)[r][kSize] + 1);
        }
        return all;
    }

    // Shares, velocities and fluxes of every cell, to compare runs bit for bit.
    std::vector<double> Results() const {
        std::vector<double> all;
        // Three stacks with ten values per cell make 30 doubles per cell, about 240 MB in all.
        // Reserving them avoids repeated copying as the vector grows.
        all.reserve(static_cast<std::size_t>(kSize) * kSize * 30);
        for (const GridStack* stack : {weights_, velocity_, fluxes_}) {
            for (int r = 1; r <= kSize; ++r)
                for (int c = 1; c <= kSize; ++c) all.insert(all.end(), (*stack)[r][c], (*stack)[r][c] + 10);
        }
        return all;
    }

private:
    void Link() {
        // Tracers count from 1, so two of them need three elements and element 0 stays blank. One
        // evaporates and the other decays, so the two take different settings through the model.
        tracers_.assign(3, TracerDefinition{});
        for (int t = 1; t <= 2; ++t) {
            tracers_[static_cast<std::size_t>(t)].name = t == 1 ? "eva" : "tri";
            tracers_[static_cast<std::size_t>(t)].path = dir_.string() + "/";
            tracers_[static_cast<std::size_t>(t)].statext = "sta";
            tracers_[static_cast<std::size_t>(t)].gridext = "asc";
        }
        tracers_[1].evaporating = 1;
        tracers_[2].radioactive = 1;
        tracers_[2].half_time = 12.3;
        int error = 0;
        // The model log goes to the working directory: keep it in the scratch folder.
        const std::filesystem::path here = std::filesystem::current_path();
        // The current path belongs to the whole process, so it is changed only around InitTracers.
        // It is set back before the error code is tested, so that a throw does not leave it
        // changed.
        std::filesystem::current_path(dir_);
        model_->InitTracers(error, 2, tracers_, &registry_, StatisticRegistry::kCapacity);
        std::filesystem::current_path(here);
        if (error != 0) throw error;
        // Sized for two tracers and the single zone. The model is given its address, so it has to
        // live as long as the model.
        baseflow_.Allocate(2, 1);
        model_->SetBaseflow(&baseflow_);
        // The same array serves direct runoff and interflow; its element 1 belongs to the only
        // zone.
        model_->SetDirectRunoffRecessionConstants(kelsq_.data());
        model_->SetInterflowRecessionConstants(kelsq_.data());
    }

    // Fills row 0 and column 0 as well, so no element is left unset. The member initialisers below
    // call it, which is why helper_ must be declared ahead of the grids.
    Grid Make(double value) {
        Grid grid = helper_.AllocateGrid(0, kSize, 0, kSize);
        for (int r = 0; r <= kSize; ++r)
            for (int c = 0; c <= kSize; ++c) grid[r][c] = value;
        return grid;
    }

    // The path is the same for all runs and the destructor deletes the folder, so two runs must
    // not exist at the same time. The checks keep to this by ending one run before they start the
    // next.
    std::filesystem::path dir_;
    std::ostringstream console_;
    DiagnosticsLog log_;
    modelobject helper_;
    MemoryGridTable table_;
    Grid zone_ = Make(1), elevation_ = Make(0), landUse_ = Make(1), cover_ = Make(0), soil_ = Make(1),
         store_ = Make(0), flow_ = Make(0), interflow_ = Make(0), riverDepth_ = Make(0), riverWidth_ = Make(0),
         riverLinks_ = Make(0);
    std::vector<int> zoneMap_;
    std::vector<ZoneRecord> zoneRecords_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<LandUseRecord> landUses_;
    StatisticRegistry registry_;
    Grid direct1_ = Make(0), inter1_ = Make(0), direct2_ = Make(0), inter2_ = Make(0);
    std::vector<TracerDefinition> tracers_;
    SubbasinTracerArray baseflow_;
    std::vector<double> kelsq_{0, 60};
    // Declared after everything it points to, and so destroyed before it.
    std::unique_ptr<surfaceroutingclass> model_;
    // These three point to stacks reached through the table and own nothing; they are null until
    // the model has been built.
    const GridStack* weights_ = nullptr;
    const GridStack* velocity_ = nullptr;
    const GridStack* fluxes_ = nullptr;
};

std::vector<double> ResultsWithThreads(int threads) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    // Built after the thread count is set, so the constructor runs under it too. The results are
    // returned as a copy, which outlives the run and its grids.
    SurfaceRun run;
    run.Split(0);
    // A second pass with another iteration number, because the weights and velocities are given
    // that number and may depend on it.
    run.Split(1);
    omp_set_num_threads(before);
    return run.Results();
}

}  // namespace

// Slope, aspect, flow split and velocities of 10^6 cells; argument: threads. Items are cells.
static void BM_SurfaceFlowSplit(benchmark::State& state) {
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SurfaceRun run;
    int iteration = 0;
    // The number goes up with each pass and never repeats within a run. Building the run lies
    // outside the timed loop.
    for (auto _ : state) run.Split(iteration++);
    omp_set_num_threads(threadsBefore);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_SurfaceFlowSplit)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fails unless 1 and 8 threads give the same shares, velocities and fluxes bit for bit.
static void BM_SurfaceFlowSplitSameOnOneAndEightThreads(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<double> one = ResultsWithThreads(1);
        const std::vector<double> eight = ResultsWithThreads(8);
        // The sizes are compared first because memcmp reads the same number of bytes from both
        // vectors.
        if (one.size() != eight.size() ||
            std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)) != 0) {
            state.SkipWithError("results differ between 1 and 8 threads");
        }
    }
}
// One iteration is enough, as the test either passes or fails. Without the fixed count the library
// could repeat the building of two large models to reach its minimum time.
BENCHMARK(BM_SurfaceFlowSplitSameOnOneAndEightThreads)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace {

std::vector<double> SubstepResultsWithThreads(int threads) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    SurfaceRun run(true);
    run.Substep();
    // The second sub-step starts from the storage the first one left, so a difference between
    // thread counts would carry over into it.
    run.Substep();
    omp_set_num_threads(before);
    return run.FlowResults();
}

}  // namespace

// Sub-steps of overland flow on 10^6 cells with rivers and two tracers, each
// with all its inner iterations; argument: threads. Items are cells.
static void BM_SurfaceSubstep(benchmark::State& state) {
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SurfaceRun run(true);
    for (auto _ : state) run.Substep();
    omp_set_num_threads(threadsBefore);
    // Reported beside the time because the cost of a sub-step depends on how many inner iterations
    // it takes.
    state.counters["inner_iterations"] = run.InnerIterations();
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_SurfaceSubstep)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fails unless 1 and 8 threads leave the same storage, runoff and tracers bit for bit.
static void BM_SurfaceSubstepSameOnOneAndEightThreads(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<double> one = SubstepResultsWithThreads(1);
        const std::vector<double> eight = SubstepResultsWithThreads(8);
        if (one.size() != eight.size() ||
            std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)) != 0) {
            state.SkipWithError("results differ between 1 and 8 threads");
        }
    }
}
BENCHMARK(BM_SurfaceSubstepSameOnOneAndEightThreads)->Iterations(1)->Unit(benchmark::kMillisecond);
