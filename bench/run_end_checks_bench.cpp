// What the time loop adds to every step for a run that may go wrong: the
// non-finite check of the statistics and of the subbasin runoff and
// discharge, and the daily write of the statistic buffers, on a 1000 x 1000
// catchment of 1000 subbasins (10 x 100 cells each). Every benchmark counts
// cell-steps as items, so its rate reads as a cost per cell-step.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "framework/buffered_write.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/non_finite.h"
#include "framework/zonal_statistic.h"

namespace {

constexpr int kRows = 1000;
constexpr int kColumns = 1000;
constexpr int kZones = 1000;
constexpr int kCells = kRows * kColumns;

struct GridMaker : memory_handling {};

struct Catchment {
    Catchment() : log("/dev/null", 4, console) {
        GridMaker maker;
        values = maker.AllocateGrid(0, kRows, 0, kColumns);
        zoneOfCell.resize(static_cast<std::size_t>(kRows + 1) * kColumns);
        for (int r = 1; r <= kRows; ++r) {
            for (int c = 1; c <= kColumns; ++c) {
                values[r][c] = 0.01 * ((r * 7 + c * 13) % 1000);
                zoneOfCell[static_cast<std::size_t>(r) * kColumns + c - 1] = 1 + (r - 1) / 10 * 10 + (c - 1) / 100;
            }
        }
        zones.resize(kZones + 1);
        for (int i = 1; i <= kZones; ++i) {
            zones[static_cast<std::size_t>(i)].code = i;
            zones[static_cast<std::size_t>(i)].areaFraction = 1.0 / kZones;
        }
    }
    // statcode 2001: every zone and the total, one line per step.
    std::unique_ptr<zonalstatistic> Statistic(std::string& fileName) {
        int error = 0;
        auto statistic = std::make_unique<zonalstatistic>(error, log, registry.data(), registry.capacity(), nullptr,
                                                          kRows, kColumns, zones, 2001, 3, fileName, "",
                                                          std::span<const int>());
        statistic->WriteHeader("runoff", "bench", registry.data(), registry.capacity());
        return statistic;
    }
    void AddEveryCell(zonalstatistic& statistic) const {
        for (int r = 1; r <= kRows; ++r) {
            statistic.AddUnitWeightRow(r, 1, kColumns, zoneOfCell.data() + static_cast<std::size_t>(r) * kColumns,
                                       values[r]);
        }
    }

    std::ostringstream console;
    DiagnosticsLog log;
    StatisticRegistry registry;
    Grid values;
    std::vector<int> zoneOfCell;
    std::vector<ZoneRecord> zones;
};

std::string TemporaryFile(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

// For scale: one step of one statistic, every cell added, the line completed
// (the check of its sums included).
void BM_StatisticStepWithCheck(benchmark::State& state) {
    Catchment catchment;
    std::string fileName = TemporaryFile("pluvo_bench_step.stat");
    auto statistic = catchment.Statistic(fileName);
    std::int64_t hour = 0;
    for (auto _ : state) {
        statistic->ResetSums();
        catchment.AddEveryCell(*statistic);
        statistic->CompleteStep(2021, 4, 1, hour++ % 24);
        // Kept in memory: the write is measured below.
        if (statistic->LineCount() > 1000) {
            state.PauseTiming();
            statistic->FlushBuffer();
            state.ResumeTiming();
        }
    }
    state.SetItemsProcessed(state.iterations() * kCells);
    std::remove(fileName.c_str());
}

// The check a statistic adds to each step: the sums of its 1000 zones.
void BM_StatisticCheckAlone(benchmark::State& state) {
    Catchment catchment;
    for (auto _ : state) {
        double sums = 0;
        for (int i = 1; i <= kZones; ++i) sums += catchment.zones[static_cast<std::size_t>(i)].cellCount +
                                                  catchment.zones[static_cast<std::size_t>(i)].areaSum2;
        benchmark::DoNotOptimize(std::isfinite(sums));
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}

// The application's check after a step: the total runoff and the routed
// discharge (m3/s and mm) of every subbasin.
void BM_SubbasinRunoffAndDischargeCheck(benchmark::State& state) {
    Catchment catchment;
    std::vector<double> runoff(kZones + 1, 1.5);
    std::vector<double> discharge(kZones + 1, 2.5);
    for (auto _ : state) {
        CheckSubbasinValues(catchment.log, "unsatzon_model", "total runoff", catchment.zones.data(), kZones,
                            [&](int i) { return runoff[static_cast<std::size_t>(i)]; }, 0, 1, 4, 2021);
        for (int quantity = 0; quantity < 2; ++quantity) {
            CheckSubbasinValues(catchment.log, "routing_model", "routed discharge", catchment.zones.data(), kZones,
                                [&](int i) { return discharge[static_cast<std::size_t>(i)]; }, 0, 1, 4, 2021);
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kCells);
}

// The daily write of one statistic: 24 hourly lines of 1000 zones in one
// append, silent; items are the day's 24 cell-steps of every cell.
void BM_DailyWriteOfAStatistic(benchmark::State& state) {
    Catchment catchment;
    std::string fileName = TemporaryFile("pluvo_bench_daily.stat");
    auto statistic = catchment.Statistic(fileName);
    for (auto _ : state) {
        state.PauseTiming();
        for (int hour = 0; hour < 24; ++hour) {
            statistic->ResetSums();
            // The sums the cells of the step would leave.
            for (int i = 1; i <= kZones; ++i) {
                ZoneRecord& zone = catchment.zones[static_cast<std::size_t>(i)];
                zone.areaSum = zone.areaSum2 = 1000;
                zone.cellCount = 1000 * (0.37 + 0.001 * ((i * 37 + hour) % 1000));
            }
            statistic->CompleteStep(2021, 4, 1, hour);
        }
        state.ResumeTiming();
        const QuietBufferWrites quiet;
        statistic->FlushBuffer();
    }
    state.SetItemsProcessed(state.iterations() * 24 * static_cast<std::int64_t>(kCells));
    std::remove(fileName.c_str());
}

}  // namespace

BENCHMARK(BM_StatisticStepWithCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatisticCheckAlone)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SubbasinRunoffAndDischargeCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DailyWriteOfAStatistic)->Unit(benchmark::kMillisecond);
