#pragma once

#include <benchmark/benchmark.h>

// Times fixture.Fill(threads, operation) over a grid of `cells` cells; the
// thread count is the benchmark's argument.
template <typename Fixture, typename Operation>
void RunFill(benchmark::State& state, Fixture& fixture, Operation operation, long cells) {
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        fixture.Fill(threads, operation);
        benchmark::DoNotOptimize(fixture.result.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * cells);
}
