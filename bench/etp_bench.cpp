/*
 * Times the evapotranspiration step on a million cells. It builds an EtpWorld in a temporary
 * directory, fills in varying inputs, lets the world make the module, and then times nothing but
 * the repeated call, with the OpenMP thread count set for the loop and put back afterwards. The
 * world lives in an inner block so that it is destroyed before its directory is deleted.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <filesystem>
#include <ostream>
#include <streambuf>

#include "framework/diagnostics_log.h"
#include "tests/landsurface/etp_world.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    // Returning the character counts as success, so the stream stays usable while the text is
    // dropped.
    int overflow(int c) override { return c; }
};

}  // namespace

// One daylight hour of Penman-Monteith from global radiation (sun positions
// and the clear-sky sum per cell) on 1000 x 1000 cells; arguments: layers, threads.
static void BM_PotentialEvapotranspirationDaylightStep(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    NullBuffer nothing;
    std::ostream console(&nothing);
    DiagnosticsLog log("/dev/null", 0, console);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pluvo-etp-bench";
    std::filesystem::create_directories(dir);
    {
        EtpWorld world(log, dir, 1000, 1000, layers);
        for (int r = 1; r <= 1000; ++r) {
            for (int c = 1; c <= 1000; ++c) {
                // Temperature rises from 8.01 in row 1 to 18 in row 1000, so the cells don't all
                // share one input.
                world["temperature"][r][c] = 8 + 0.01 * r;
                world["global_radiation"][r][c] = 300 + 0.2 * c;
            }
        }
        verdunstungsmodellklasse& module = world.Make();
        // The setting outlives this function, so the old limit is kept to leave later benchmarks
        // unaffected.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        for (auto _ : state) module.ComputePotentialEvapotranspiration(11, 15, 4, 2021);
        omp_set_num_threads(before);
        state.SetItemsProcessed(state.iterations() * 1000000);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PotentialEvapotranspirationDaylightStep)
    ->Args({1, 1})
    ->Args({1, 8})
    ->Args({2, 1})
    ->Args({2, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
