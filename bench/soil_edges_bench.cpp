/*
 * Times two groundwater routines of the soil module and labels each run with a checksum of its
 * results. Threads sets up OpenMP for the length of a benchmark, SoilCatchment supplies the
 * module, and each benchmark writes its own groundwater pattern before the timed loop and sums the
 * outcome after it.
 */
#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdio>

#include "soil_catchment.h"
#include "tables/irrigation_table.h"

// The groundwater table imposed from outside and the pumping limit on
// 1000 x 1000 cells of 10 layers, on 1, 2, 4 and 8 threads with the dynamic
// schedule. The label's checksum must not depend on the thread count.
namespace {

class Threads {
public:
    // The current schedule is read before it is overwritten, so the destructor can put it back for
    // the next benchmark. The schedule set here reaches loops declared schedule(runtime).
    explicit Threads(int count) : saved_(omp_get_max_threads()) {
        omp_get_schedule(&kind_, &chunk_);
        omp_set_schedule(omp_sched_dynamic, 1);
        omp_set_num_threads(count);
    }
    ~Threads() {
        omp_set_num_threads(saved_);
        omp_set_schedule(kind_, chunk_);
    }

private:
    int saved_;
    omp_sched_t kind_{};
    int chunk_ = 0;
};

void Label(benchmark::State& state, double checksum) {
    char label[64];
    // %a prints the double in hexadecimal without rounding, so even a difference in the last bit
    // shows.
    std::snprintf(label, sizeof label, "checksum %a", checksum);
    state.SetLabel(label);
    state.SetItemsProcessed(state.iterations() * 1000 * 1000);
}

}  // namespace

static void BM_ExternalGroundwaterTable(benchmark::State& state) {
    const Threads threads(static_cast<int>(state.range(0)));
    SoilCatchment catchment(SoilCatchment::Options{});
    unsatzonmodellklasse& soil = catchment.Module();
    // The tables set below lie from 0.2 m above the surface to 4.6 m under it, in a profile of 2
    // m: a remainder of 7 gives -1.9, still inside, and 8 gives -2.2.
    const int rows = soil.gridRows;
    const int columns = soil.gridColumns;
    // Tables from above the surface to below the profile.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c)
            soil.gwTableExtern[r][c] = soil.geodeticHeadStack[r][c][0] + 0.2 - 0.3 * ((r + 3 * c) % 17);
    for (auto _ : state) {
        state.PauseTiming();
        // Without this, each call would start from columns the previous one had already changed.
        catchment.Restore();
        state.ResumeTiming();
        soil.ApplyExternalGroundwaterTable(60);
    }
    double sum = catchment.Checksum();
    // Checksum does not cover balanceGrid, so it is added here.
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= columns; ++c) sum += soil.balanceGrid[r][c];
    Label(state, sum);
}
BENCHMARK(BM_ExternalGroundwaterTable)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

static void BM_MaxPumping(benchmark::State& state) {
    const Threads threads(static_cast<int>(state.range(0)));
    SoilCatchment catchment(SoilCatchment::Options{});
    unsatzonmodellklasse& soil = catchment.Module();
    // Static because the settings refer to it and the catchment, declared earlier, is destroyed
    // after the local variables that follow it.
    static const IrrigationRule rules[2]{};
    soil.settings.irrigationTable = rules;
    soil.maxPumping = soil.AllocateGrid(1, soil.gridRows, 1, soil.gridColumns);
    // Levels from 1 to 10 spread the table over the layers. Calling Restore after this would
    // overwrite them.
    for (int r = 1; r <= soil.gridRows; ++r)
        for (int c = 1; c <= soil.gridColumns; ++c) soil.groundwaterLevel[r][c] = 1 + (r + c) % 10;
    for (auto _ : state) soil.ComputeMaxPumping();
    double sum = 0;
    for (int r = 1; r <= soil.gridRows; ++r)
        for (int c = 1; c <= soil.gridColumns; ++c) sum += soil.maxPumping[r][c];
    Label(state, sum);
}
BENCHMARK(BM_MaxPumping)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
