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
#include "soil/surfrout.h"

namespace {

constexpr int kSize = 1000;
constexpr double kNodata = -9999;

// 1000 x 1000 cells of rolling terrain with water on it, method 3.
class SurfaceRun {
public:
    SurfaceRun()
        : dir_(std::filesystem::temp_directory_path() / "surfrout_bench"),
          log_((std::filesystem::create_directories(dir_), (dir_ / "diag.xml").string()), 1, console_),
          helper_(log_, "helper", false, false, "", "") {
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                elevation_[r][c] = 400 + 30 * std::sin(r * 0.013) * std::cos(c * 0.017) - 0.05 * (r + c);
            }
        }
        const char* names[] = {"landuse1", "vegetation_coverage_degree1", "soil_types", "SurfStorSiltingUp",
                               "directflow", "interflow", "river_depth", "river_width", "river_links"};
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
        std::ofstream(settings.symbolFileName)
            << "[SurfaceRoutingModel]\n1\n60\n3\nq 0\nq 0\nq 0\nq 0\nv\n0\nf\n0\n0.001\n20\n0.001\n20\n1\n600\n"
               "0.01\n1.5\n0\n";
        model_ = std::make_unique<surfaceroutingclass>(log_, settings, 1);
        Grid& depth = *table_[model_->FindGrid("SurfaceRoutingTotalInput")].data;
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) depth[r][c] = ((r * 7 + c * 3) % 11) * 0.002;
        weights_ = table_[model_->FindGrid("SurfaceRoutingWeights")].stack;
    }
    ~SurfaceRun() {
        model_->ReleaseModule();
        std::filesystem::remove_all(dir_);
    }

    // Slope, aspect and split of every cell, as one inner iteration does them.
    void Split(int iteration) {
        surfaceroutingclass& model = *model_;
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                double slope = 0;
                double aspect = 0;
                int cellCase = 0;
                model.ComputeSlopeAndAspect(r, c, slope, aspect, cellCase);
                model.ComputeFlowWeights(r, c, cellCase, iteration, slope, aspect);
            }
        }
    }
    // The shares of every cell, to compare runs bit for bit.
    std::vector<double> Shares() const {
        std::vector<double> all;
        all.reserve(static_cast<std::size_t>(kSize) * kSize * 9);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) all.insert(all.end(), (*weights_)[r][c], (*weights_)[r][c] + 9);
        return all;
    }

private:
    Grid Make(double value) {
        Grid grid = helper_.AllocateGrid(0, kSize, 0, kSize);
        for (int r = 0; r <= kSize; ++r)
            for (int c = 0; c <= kSize; ++c) grid[r][c] = value;
        return grid;
    }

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
    StatisticRegistry registry_;
    std::unique_ptr<surfaceroutingclass> model_;
    const GridStack* weights_ = nullptr;
};

std::vector<double> SharesWithThreads(int threads) {
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    SurfaceRun run;
    run.Split(0);
    run.Split(1);
    omp_set_num_threads(before);
    return run.Shares();
}

}  // namespace

// Slope, aspect and flow split of 10^6 cells; argument: threads. Items are cells.
static void BM_SurfaceFlowSplit(benchmark::State& state) {
    const int threadsBefore = omp_get_max_threads();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SurfaceRun run;
    int iteration = 0;
    for (auto _ : state) run.Split(iteration++);
    omp_set_num_threads(threadsBefore);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_SurfaceFlowSplit)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// Fails unless 1 and 8 threads give the same shares bit for bit.
static void BM_SurfaceFlowSplitSameOnOneAndEightThreads(benchmark::State& state) {
    for (auto _ : state) {
        const std::vector<double> one = SharesWithThreads(1);
        const std::vector<double> eight = SharesWithThreads(8);
        if (one.size() != eight.size() ||
            std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)) != 0) {
            state.SkipWithError("shares differ between 1 and 8 threads");
        }
    }
}
BENCHMARK(BM_SurfaceFlowSplitSameOnOneAndEightThreads)->Iterations(1)->Unit(benchmark::kMillisecond);
