#include <benchmark/benchmark.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"

namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 1000;
constexpr double kNodata = -9999;

// A 1000 x 1000 run whose zone grid is a disc (about 79 % of the cells
// active) with a daily sum (40), a daily mean (80) and a minimum and
// maximum (300) grid, as a module registers them.
class EngineRun {
public:
    explicit EngineRun(const std::string& outputDirectory)
        : log_("/dev/null", 0, console_), module_(log_, "control.txt", false, true, "", outputDirectory) {
        module_.memoryGridTable = &table_;
        module_.gridRows = kRows;
        module_.gridColumns = kColumns;
        module_.cellSize = 100;
        module_.nodataValue = kNodata;
        module_.SetEndDate(2099, 12, 31, 24);
        zone_ = module_.AllocateGrid(0, kRows, 0, kColumns);
        ranges_.resize(kRows + 1);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                const double dr = r - 500.5, dc = c - 500.5;
                const bool inside = dr * dr + dc * dc < 500.0 * 500.0;
                zone_[r][c] = inside ? 1 + (r - 1) / 100 : kNodata;
                if (inside && ranges_[r].lastCol < 0) ranges_[r].firstCol = c;
                if (inside) ranges_[r].lastCol = c;
            }
        }
        module_.activeRowRanges = ranges_.data();
        module_.RegisterGrid(1, "zone", &zone_, nullptr, 1, "[zone_grid]", 0);
        for (int i = 0; i < 3; ++i) data_[i] = module_.AllocateGrid(0, kRows, 0, kColumns);
        module_.RegisterGrid(2, "sum.bin", &data_[0], nullptr, 1, "daily_sum", 40);
        module_.RegisterGrid(3, "mean.bin", &data_[1], nullptr, 1, "daily_mean", 80);
        module_.RegisterGrid(4, "minmax.bin", &data_[2], nullptr, 1, "extremes", 300);
    }

    // New values, as the module's cell loop would leave them.
    void Compute(int hour) {
        for (Grid& grid : data_) {
            for (int r = 1; r <= kRows; ++r) {
                double* row = grid[r];
                for (int c = 1; c <= kColumns; ++c) row[c] = 0.01 * ((r * 7 + c * 13 + hour * 31) % 1000);
            }
        }
    }

    void Step(int hour) {
        module_.stepYear = 2014;
        module_.stepMonth = 3;
        module_.stepDay = 15;
        module_.stepHour = hour;
        for (int index = 2; index <= 4; ++index) module_.UpdateGridOutputs(index, true);
    }

private:
    std::ostringstream console_;
    DiagnosticsLog log_;
    MemoryGridTable table_;
    modelobject module_;
    Grid zone_;
    Grid data_[3];
    std::vector<ActiveRowRange> ranges_;
};

std::string OutputDirectory() {
    const auto path = std::filesystem::temp_directory_path() / "pluvo_grid_output_bench";
    std::filesystem::create_directories(path);
    return path.string() + "/";
}

// One simulated day of hourly steps (stamps 1 to 24): 23 accumulating steps
// and the day end, which writes the daily sum and mean (8-byte binary).
void BM_EngineDayOfHourlySteps(benchmark::State& state) {
    EngineRun run(OutputDirectory());
    for (auto _ : state) {
        for (int hour = 1; hour <= 24; ++hour) {
            state.PauseTiming();
            run.Compute(hour);
            state.ResumeTiming();
            run.Step(hour);
        }
    }
    state.counters["cells_per_s"] =
        benchmark::Counter(3.0 * 24 * kRows * kColumns, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineDayOfHourlySteps)->Unit(benchmark::kMillisecond);

// One step that writes nothing: the accumulation of the three grids alone.
void BM_EngineAccumulatingStep(benchmark::State& state) {
    EngineRun run(OutputDirectory());
    run.Compute(5);
    for (auto _ : state) run.Step(5);
    state.counters["cells_per_s"] =
        benchmark::Counter(3.0 * kRows * kColumns, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EngineAccumulatingStep)->Unit(benchmark::kMillisecond);

}  // namespace
