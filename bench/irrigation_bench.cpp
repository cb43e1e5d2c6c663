#include <benchmark/benchmark.h>

#include <filesystem>
#include <ostream>
#include <streambuf>

#include "framework/diagnostics_log.h"
#include "tests/landsurface/irrigation_world.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    int overflow(int c) override { return c; }
};

}  // namespace

// One irrigation step on 1000 x 1000 cells over 100 subbasins (one per ten
// columns, chained to the outlet), every cell with a rule: dated amounts,
// suction and ETR/ETP control from groundwater and rivers, and no rule.
// Routing gives half of what is asked, so every step also rescales.
static void BM_IrrigationStep(benchmark::State& state) {
    NullBuffer nothing;
    std::ostream console(&nothing);
    DiagnosticsLog log("/dev/null", 0, console);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pluvo-irrigation-bench";
    std::filesystem::create_directories(dir);
    {
        constexpr int kSize = 1000;
        constexpr int kSubbasins = 100;
        IrrigationWorld world(log, dir, kSize, kSize, kSubbasins);
        const int rules[] = {0, world.AddRule(1, 2), world.AddRule(3, 1), world.AddRule(4, 2, 0.8),
                             world.AddRule(3, 2), world.AddRule(1, 1)};
        world.AddDate(rules[1], 4, 15, 12);
        world.AddDate(rules[5], 4, 15, 6);
        Grid& zone = world["[zone_grid]"];
        Grid& codes = world["irrigation_codes"];
        Grid& sb1 = world["SB_1_grid"];
        Grid& ratio = world["ETR2ETP"];
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                zone[r][c] = 10.0 * (1 + (c - 1) / (kSize / kSubbasins));
                codes[r][c] = rules[(r + 3 * c) % 6];
                sb1[r][c] = 0.1 + 0.0003 * ((r * 7 + c) % 1000);
                ratio[r][c] = 0.001 * ((r + c * 3) % 1000);
            }
        }
        for (int i = 1; i < kSubbasins; ++i) world.targets[1][static_cast<std::size_t>(i)] = i + 1;
        irrigationclass& module = world.Make();
        world.Link();
        for (auto _ : state) {
            state.PauseTiming();
            for (int i = 1; i <= kSubbasins; ++i) {
                world.maxirrig[0][static_cast<std::size_t>(i)] = 0.05;
                world.fromReservoirs[0][static_cast<std::size_t>(i)] = 0.01;
            }
            state.ResumeTiming();
            module.Step(11, 15, 4, 2021);
        }
        state.SetItemsProcessed(state.iterations() * kSize * kSize);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_IrrigationStep)->Unit(benchmark::kMillisecond)->UseRealTime();
