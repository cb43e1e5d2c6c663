/*
 * Times the interception step on a million cells for one or three layers. It fills an
 * InterceptionWorld with patterned inputs, has it make the module and times the repeated Step call
 * alone. The inner block destroys the world before its directory is removed.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <ostream>
#include <streambuf>

#include "framework/diagnostics_log.h"
#include "tests/landsurface/interception_world.h"

namespace {

class NullBuffer : public std::streambuf {
protected:
    // Any result other than EOF means success, so the console stream accepts text and discards it.
    int overflow(int c) override { return c; }
};

}  // namespace

// One interception step on 1000 x 1000 cells in the main thread, with
// varying input, cover and leaf area; argument: layers.
static void BM_InterceptionStep(benchmark::State& state) {
    const int layers = static_cast<int>(state.range(0));
    NullBuffer nothing;
    std::ostream console(&nothing);
    DiagnosticsLog log("/dev/null", 0, console);
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "pluvo-interception-bench";
    std::filesystem::create_directories(dir);
    {
        InterceptionWorld world(log, dir, 1000, 1000, layers);
        for (int r = 1; r <= 1000; ++r) {
            for (int c = 1; c <= 1000; ++c) {
                // r + c stays between 2 and 2000, so the values run from 0.002 to 2.
                world["precipitation"][r][c] = 0.001 * ((r + c) % 3000);
                for (int k = 1; k <= layers; ++k) {
                    const std::string n = std::to_string(k);
                    // The layer number shifts the pattern so that layers differ: r = 2, c = 1
                    // gives 0.03 in layer 1 and 0.05 in layer 2. The range is 0 to 5.99.
                    world["leaf_area_index" + n][r][c] = 0.01 * ((r * k + c) % 600);
                    world["vegetation_coverage_degree" + n][r][c] = 0.001 * ((r + c * k) % 1000);
                }
            }
        }
        interzeptionsmodellklasse& module = world.Make();
        for (auto _ : state) module.Step(11, 15, 4, 2021);
        state.SetItemsProcessed(state.iterations() * 1000000);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InterceptionStep)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)->UseRealTime();
