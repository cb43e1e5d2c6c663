/*
 * Times the interpolation of station values onto a grid in two forms: one call per cell, and one
 * call per row over stations gathered beforehand. A Fixture draws the stations, configures the
 * interpolator and owns the result array; its Fill and FillRows share the rows among threads and
 * call whatever operation the benchmark passes in. Both forms visit the same cell centres and
 * write the same row-major array, so their times can be set side by side.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>
#include <vector>

#include "meteo/station_interpolation.h"
#include "fill_benchmark.h"

// 100 stations onto a 1000 x 1000 grid of 100 m cells, the rows shared among
// the threads as in the cell kernel, one scratch array per row.
namespace {

constexpr int kSize = 1000;
constexpr int kStations = 100;
constexpr double kCell = 100;

struct Fixture {
    explicit Fixture(double weight, double ratio = 1) {
        // The fixed seed gives each fixture the same stations, so benchmarks that differ in weight
        // or ratio work on equal input.
        std::mt19937 random(5);
        std::uniform_real_distribution<double> position(0, kSize * kCell);
        std::uniform_real_distribution<double> value(-5, 25);
        for (int j = 1; j <= kStations; ++j) {
            x[j] = position(random);
            y[j] = position(random);
            // Stations 10, 20 and so on up to 100 get -10000, which leaves 90 stations with values
            // between -5 and 25. The CSV export drops these ten by its test against -9999.
            values[j] = j % 10 == 0 ? -10000 : value(random);
        }
        // For a comparison with other gridding tools: the valid stations as CSV.
        if (const char* csv = std::getenv("STATION_CSV")) {
            // Each new fixture rewrites the file with the same rows. A precision of 17 digits is
            // enough to read a double back unchanged.
            std::ofstream out(csv);
            out.precision(17);
            out << "x,y,value\n";
            for (int j = 1; j <= kStations; ++j) {
                if (values[j] > -9999) out << x[j] << ',' << y[j] << ',' << values[j] << '\n';
            }
        }
        // The diagonal of the grid is about 141421 m, so a limit of 200000 m excludes no station.
        // With weight 2 the limit becomes 4e10, the square of that distance; weights 1 and 1.5
        // keep it plain.
        StationInterpolationSettings settings;
        settings.method = 1;
        settings.nodata = 9999;
        settings.idwWeight = weight;
        // Beyond the grid, squared for weight 2 as the section reader stores it.
        settings.maxDistance = weight == 2 ? 2e5 * 2e5 : 2e5;
        // The stations stay unrotated: the cost of the anisotropic form is the same.
        settings.anisotropyRatio = ratio;
        // The vectors have had their final size since construction, so the pointers taken here
        // stay valid as long as nobody resizes them.
        const StationArrays view{kStations, values.data(), altitude.data(), x.data(), y.data()};
        interpolation.emplace(settings, std::span<const StationArrays>(&view, 1));
        result.assign(static_cast<std::size_t>(kSize) * kSize, 0.0);
    }

    // Calls the operation once per cell. A row writes only its own kSize elements of result, so
    // the threads need no lock. The scratch array is created inside the row loop, which makes it
    // private to the thread but puts its allocation into the measured time. The schedule comes
    // from the OpenMP runtime setting.
    template <typename Operation>
    void Fill(int threads, Operation operation) {
        const StationInterpolation& point = *interpolation;
#pragma omp parallel for schedule(runtime) num_threads(threads)
        for (int r = 0; r < kSize; ++r) {
            std::vector<double> scratch(kStations + 1);
            double* row = result.data() + static_cast<std::size_t>(r) * kSize;
            // Row 0 is the northern edge: its centres lie at y = (1000 - 0 - 0.5) * 100 = 99950,
            // and those of row 999 at 50.
            const double cellY = (kSize - r - 0.5) * kCell;
            for (int c = 0; c < kSize; ++c) row[c] = operation(point, scratch.data(), (c + 0.5) * kCell, cellY);
        }
    }

    // The row form, as the cell kernel runs it: one row of points per call.
    template <typename RowOperation>
    void FillRows(int threads, RowOperation operation) {
        const StationInterpolation& point = *interpolation;
#pragma omp parallel num_threads(threads)
        {
            // The parallel region is opened apart from the loop so that each thread allocates its
            // coordinate arrays once, not once per row. The x values are the same for all rows and
            // are filled once; y changes with the row and is refilled below.
            std::vector<double> cellX(kSize);
            std::vector<double> cellY(kSize);
            for (int c = 0; c < kSize; ++c) cellX[static_cast<std::size_t>(c)] = (c + 0.5) * kCell;
#pragma omp for schedule(runtime)
            for (int r = 0; r < kSize; ++r) {
                std::fill(cellY.begin(), cellY.end(), (kSize - r - 0.5) * kCell);
                operation(point, cellX.data(), cellY.data(), result.data() + static_cast<std::size_t>(r) * kSize);
            }
        }
    }

    // Stations count from 1, so the four arrays hold kStations + 1 elements and element 0 stays
    // zero.
    std::vector<double> values = std::vector<double>(kStations + 1);
    std::vector<double> altitude = std::vector<double>(kStations + 1);
    std::vector<double> x = std::vector<double>(kStations + 1);
    std::vector<double> y = std::vector<double>(kStations + 1);
    std::optional<StationInterpolation> interpolation;
    std::vector<double> result;
};

template <typename Operation>
void Run(benchmark::State& state, Fixture& fixture, Operation operation) {
    RunFill(state, fixture, operation, static_cast<long>(kSize) * kSize);
}

// Shared by the square, linear and power benchmarks: the exponent is not an argument here but
// comes from the weight given to the fixture.
const auto kIdw = [](const StationInterpolation& p, double* s, double x, double y) {
    return p.InterpolateIdw(0, s, x, y);
};

void BM_IdwSquare(benchmark::State& state) {
    Fixture fixture(2);
    Run(state, fixture, kIdw);
}
void BM_IdwLinear(benchmark::State& state) {
    Fixture fixture(1);
    Run(state, fixture, kIdw);
}
void BM_IdwPower(benchmark::State& state) {
    Fixture fixture(1.5);
    Run(state, fixture, kIdw);
}
void BM_IdwAnisotropic(benchmark::State& state) {
    Fixture fixture(2, 0.5);
    Run(state, fixture, [](const StationInterpolation& p, double* s, double x, double y) {
        return p.InterpolateIdwAnisotropic(0, s, x, y);
    });
}
void BM_Thiessen(benchmark::State& state) {
    Fixture fixture(2);
    Run(state, fixture, [](const StationInterpolation& p, double* s, double x, double y) {
        return p.InterpolateThiessen(0, s, x, y);
    });
}

// Gathers the stations once, before the timed loop, so the row times leave that work out. The flag
// rotated must agree with the one the operation passes to the row call, as both describe the same
// gathered stations.
template <typename RowOperation>
void RunRows(benchmark::State& state, Fixture& fixture, bool rotated, RowOperation operation) {
    ValidStations stations;
    fixture.interpolation->GatherValidStations(0, rotated, stations);
    const int threads = static_cast<int>(state.range(0));
    for (auto _ : state) {
        fixture.FillRows(threads, [&](const StationInterpolation& p, const double* x, const double* y, double* out) {
            operation(p, stations, x, y, out);
        });
        // Without these two calls the compiler could treat the filled array as unused and drop
        // work that is to be timed.
        benchmark::DoNotOptimize(fixture.result.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * static_cast<long>(kSize) * kSize);
}

const auto kIdwRow = [](const StationInterpolation& p, const ValidStations& s, const double* x, const double* y,
                        double* out) { p.InterpolateIdwRow(s, false, x, y, kSize, out); };

void BM_IdwSquareRow(benchmark::State& state) {
    Fixture fixture(2);
    RunRows(state, fixture, false, kIdwRow);
}
void BM_IdwLinearRow(benchmark::State& state) {
    Fixture fixture(1);
    RunRows(state, fixture, false, kIdwRow);
}
void BM_IdwAnisotropicRow(benchmark::State& state) {
    Fixture fixture(2, 0.5);
    RunRows(state, fixture, true, [](const StationInterpolation& p, const ValidStations& s, const double* x,
                                     const double* y, double* out) { p.InterpolateIdwRow(s, true, x, y, kSize, out); });
}
void BM_ThiessenRow(benchmark::State& state) {
    Fixture fixture(2);
    RunRows(state, fixture, false, [](const StationInterpolation& p, const ValidStations& s, const double* x,
                                      const double* y, double* out) { p.InterpolateThiessenRow(s, x, y, kSize, out); });
}
void BM_ThiessenLapseRateRow(benchmark::State& state) {
    Fixture fixture(2);
    // One element per column, read by all threads and used again for each row; it has to outlive
    // RunRows, which the capture by reference relies on.
    std::vector<double> z(kSize, 800.0);
    RunRows(state, fixture, false, [&](const StationInterpolation& p, const ValidStations& s, const double* x,
                                       const double* y, double* out) {
        p.InterpolateThiessenLapseRateRow(s, x, y, z.data(), kSize, -0.0065, 1000, 0.002, out);
    });
}

// Wall-clock time is needed for the comparison of 1 and 8 threads, since the CPU time of the main
// thread alone would miss the work of the others.
BENCHMARK(BM_IdwSquareRow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwLinearRow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwAnisotropicRow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThiessenRow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ThiessenLapseRateRow)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwSquare)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwLinear)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwPower)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IdwAnisotropic)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thiessen)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
