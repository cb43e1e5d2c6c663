#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>

#include "soil_catchment.h"

// One hourly sub-step of the soil model on 1000 x 1000 cells of 10 layers in
// rain, carrying two tracers, on 1, 2, 4 and 8 threads with the dynamic schedule. Every timed step
// starts from the constructed state; the checksum of the state after the
// last step must not depend on the thread count.
static void SoilStep(benchmark::State& state, int heatMethod) {
    const int saved = omp_get_max_threads();
    omp_sched_t kind;
    int chunk = 0;
    omp_get_schedule(&kind, &chunk);
    omp_set_schedule(omp_sched_dynamic, 1);
    omp_set_num_threads(static_cast<int>(state.range(0)));
    SoilCatchment::Options options;
    options.heatMethod = heatMethod;
    options.tracers = 2;
    SoilCatchment catchment(options);
    for (auto _ : state) {
        state.PauseTiming();
        catchment.Restore();
        state.ResumeTiming();
        catchment.Step();
    }
    char label[64];
    std::snprintf(label, sizeof label, "checksum %a", catchment.Checksum());
    state.SetLabel(label);
    omp_set_num_threads(saved);
    omp_set_schedule(kind, chunk);
    state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}
static void BM_SoilStep(benchmark::State& state) { SoilStep(state, 0); }
BENCHMARK(BM_SoilStep)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same with heat transfer by the implicit scheme (method 11) under air
// between -8 and 8 degC.
static void BM_SoilStepWithHeat(benchmark::State& state) { SoilStep(state, 11); }
BENCHMARK(BM_SoilStepWithHeat)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
