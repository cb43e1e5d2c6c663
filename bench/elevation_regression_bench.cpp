/*
 * Times how long it takes to fill a million-cell grid with values computed from synthetic
 * stations, once by regression alone and once blended with inverse distance weighting. The Fixture
 * constructor makes the stations, fits the regression to them and then builds the interpolation,
 * so this setup happens before the fill is handed to RunFill. Each benchmark builds its own
 * Fixture and passes a lambda for one cell, which reads the shared coefficients and station data
 * and writes only to its scratch array.
 */
#include <benchmark/benchmark.h>

#include <optional>
#include <random>
#include <vector>

#include "meteo/elevation_regression.h"
#include "meteo/station_interpolation.h"
#include "fill_benchmark.h"

// The per-cell work of the regression methods on a 1000 x 1000 grid of
// 100 m cells with 100 stations: the regression alone (method 2) and mixed
// with inverse distance (method 11), the rows shared among the threads as
// in the cell kernel, one scratch array per row.
namespace {

constexpr int kSize = 1000;
constexpr int kStations = 100;
constexpr double kCell = 100;
constexpr double kNodata = 9999;

struct Fixture {
    Fixture() {
        // The constant seed gives both benchmarks the same stations. The order of the draws below
        // is part of this: swapping them changes the data.
        std::mt19937 random(7);
        std::uniform_real_distribution<double> position(0, kSize * kCell);
        std::uniform_real_distribution<double> height(200, 2500);
        // Stations count from 1, so the station vectors hold kStations + 1 elements and element 0
        // stays zero.
        for (int j = 1; j <= kStations; ++j) {
            x[j] = position(random);
            y[j] = position(random);
            altitude[j] = height(random);
            // Stations 10, 20 up to 100 get -10000 in place of the linear trend. Another station
            // at altitude 1000 and x 50000 gets 14 - 6 + 0.5 = 8.5.
            values[j] = j % 10 == 0 ? -10000 : 14 - 0.006 * altitude[j] + 1e-5 * x[j];
        }
        elevation.resize(static_cast<std::size_t>(kSize) * kSize);
        // Heights climb from 200 to 2499 and start again at cell 2300, so they stay within the
        // range of the station heights.
        for (std::size_t i = 0; i < elevation.size(); ++i) elevation[i] = 200 + static_cast<double>(i % 2300);
        StationRegressionSettings fit{kNodata, 800, 1500, 100, 1, 50, -9999};
        regression = FitStationRegression(fit, kStations, values.data(), altitude.data(), x.data(), y.data());
        StationInterpolationSettings settings;
        settings.method = 11;
        settings.nodata = kNodata;
        settings.idwWeight = 2;
        // Written as a square, 4e10, which exceeds the largest squared distance within the grid,
        // 1e5 * 1e5 * 2 = 2e10.
        settings.maxDistance = 2e5 * 2e5;
        settings.anisotropyRatio = 1;
        const StationArrays view{kStations, values.data(), altitude.data(), x.data(), y.data()};
        interpolation.emplace(settings, std::span<const StationArrays>(&view, 1));
        result.assign(static_cast<std::size_t>(kSize) * kSize, 0.0);
    }

    template <typename Operation>
    void Fill(int threads, Operation operation) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
        // Each row writes its own kSize elements of result and has its own scratch, so the threads
        // need no lock.
        for (int r = 0; r < kSize; ++r) {
            std::vector<double> scratch(kStations + 1);
            const std::size_t first = static_cast<std::size_t>(r) * kSize;
            // Row 0 has the highest y: its cell centres lie at 99950, those of row 999 at 50.
            const double cellY = (kSize - r - 0.5) * kCell;
            for (int c = 0; c < kSize; ++c) {
                result[first + c] = operation(scratch.data(), (c + 0.5) * kCell, cellY, elevation[first + c]);
            }
        }
    }

    std::vector<double> values = std::vector<double>(kStations + 1);
    std::vector<double> altitude = std::vector<double>(kStations + 1);
    std::vector<double> x = std::vector<double>(kStations + 1);
    std::vector<double> y = std::vector<double>(kStations + 1);
    std::vector<double> elevation;
    RegressionCoefficients regression;
    // Empty until the constructor has the station arrays and settings to build it from.
    std::optional<StationInterpolation> interpolation;
    std::vector<double> result;
};

template <typename Operation>
void Run(benchmark::State& state, Fixture& fixture, Operation operation) {
    RunFill(state, fixture, operation, static_cast<long>(kSize) * kSize);
}

void BM_RegressionOnly(benchmark::State& state) {
    Fixture fixture;
    const RegressionCoefficients& r = fixture.regression;
    Run(state, fixture, [&](double*, double x, double y, double z) {
        return EvaluateRegressionAt(r, kNodata, x, y, z);
    });
}

void BM_RegressionWithIdw(benchmark::State& state) {
    Fixture fixture;
    const RegressionCoefficients& r = fixture.regression;
    const StationInterpolation& idw = *fixture.interpolation;
    Run(state, fixture, [&](double* scratch, double x, double y, double z) {
        const double w = idw.InterpolateIdw(0, scratch, x, y);
        // The weights add up to 1: a regression value of 8 and an inverse distance value of 12
        // give 9.
        return 0.75 * EvaluateRegressionAt(r, kNodata, x, y, z) + 0.25 * w;
    });
}

// Wall-clock time is the measure, because the CPU time of the main thread would leave out the work
// of the other threads.
BENCHMARK(BM_RegressionOnly)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RegressionWithIdw)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
