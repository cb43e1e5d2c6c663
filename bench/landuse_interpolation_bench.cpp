#include <benchmark/benchmark.h>

#include <vector>

#include "framework/diagnostics_log.h"
#include "tables/landuse_record.h"

namespace {

// A season of ten sample days with a phenology start, as the daily update sees it.
LandUseRecord SeasonEntry() {
    LandUseRecord r;
    r.Code = 1;
    r.Method = 3;
    const std::vector<int> days{1, 60, -1, 20, 150, 200, 240, 280, 320, 366};
    r.SampleDayCount = static_cast<int>(days.size());
    r.JulDays.push_back(days.back() - 366);
    r.JulDays.insert(r.JulDays.end(), days.begin(), days.end());
    r.TStartFixPoint = 3;
    r.LAI.resize(r.JulDays.size());
    for (std::size_t i = 1; i < r.LAI.size(); ++i) r.LAI[i] = 0.5 * static_cast<double>(i);
    r.LAI[0] = r.LAI.back();
    // The year's first and last sample day stay put at every altitude.
    r.AltDep.assign(r.JulDays.size(), 0.02);
    r.AltDep[0] = r.AltDep[1] = r.AltDep.back() = 0;
    return r;
}

}  // namespace

// One interpolation per cell of a 100 x 100 grid with altitudes from 400 to 1390 m.
static void BM_LandUseInterpolateCells(benchmark::State& state) {
    DiagnosticsLog log("/dev/null", 4);
    const LandUseRecord r = SeasonEntry();
    int day = 0;
    for (auto _ : state) {
        day = day % 366 + 1;
        double sum = 0;
        for (int row = 1; row <= 100; ++row) {
            for (int column = 1; column <= 100; ++column) {
                sum += r.InterpolateParameter(LandUseParameter::LAI, log, day, 1, row, column, 400.0 + 10 * row);
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_LandUseInterpolateCells);
