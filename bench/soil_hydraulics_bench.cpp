/*
 * Times the table lookups of a soil record and the freezing calculations for one column. MakeSoil
 * builds the record, Fractions returns the same pseudo-random sequence on each call, and Contents
 * scales it to the water contents each layer can hold. In the lookups value j belongs to layer 1 +
 * j % kLayers, a rule that Contents and the timed loops must share.
 */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "tables/soil_type.h"

namespace {

constexpr int kLayers = 10;
constexpr int kValues = 4096;

// Ten layers of three soils, as the unsaturated zone sees them in one column.
SoilTypeRecord MakeSoil() {
    SoilTypeRecord soil;
    soil.layerCount = kLayers;
    const double thetaSat[] = {0.43, 0.43, 0.38}, thetaRes[] = {0.078, 0.045, 0.068};
    const double alpha[] = {3.6, 14.5, 0.8}, n[] = {1.56, 2.68, 1.09};
    for (int i = 0; i <= kLayers; ++i) {
        // Layers 1, 4, 7 and 10 take the second soil, 2, 5 and 8 the third, and 3, 6 and 9 the
        // first, so consecutive lookups never use the same parameters.
        const int s = i % 3;
        soil.theta_sat.push_back(thetaSat[s]);
        soil.theta_res.push_back(thetaRes[s]);
        soil.alpha.push_back(alpha[s]);
        soil.Par_n.push_back(n[s]);
        soil.Par_m.push_back(1 - 1 / n[s]);
        soil.Par_tau.push_back(0.5);
        soil.DryDensity.push_back(1500);
        soil.DryHeatCapacity.push_back(800);
    }
    // The tables are built once the lists have all their entries.
    soil.BuildLayerTables();
    for (int i = 1; i <= kLayers; ++i) soil.BuildFreezingCurves(i, 124.6);
    return soil;
}

// Reproducible values spread over 0..1.
std::vector<double> Fractions() {
    std::vector<double> values(kValues);
    std::uint64_t state = 12345;
    for (double& v : values) {
        // The state wraps at 64 bits. Dropping the 11 low bits, the least random of such a
        // generator, leaves 53, which a double holds exactly; dividing by 2 to the power 53 gives
        // values from 0 to just below 1.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        v = static_cast<double>(state >> 11) / 9007199254740992.0;
    }
    return values;
}

std::vector<double> Contents(const SoilTypeRecord& soil) {
    std::vector<double> values = Fractions();
    for (int j = 0; j < kValues; ++j) {
        // Value 13 belongs to layer 4 and so falls between 0.045 and 0.43.
        const int layer = 1 + j % kLayers;
        values[j] = soil.theta_res[layer] + values[j] * (soil.theta_sat[layer] - soil.theta_res[layer]);
    }
    return values;
}

// The lookup of every layer and sub-step: suction from the water content.
void BM_SuctionFromTheta(benchmark::State& state) {
    const SoilTypeRecord soil = MakeSoil();
    const std::vector<double> theta = Contents(soil);
    for (auto _ : state) {
        double sum = 0;
        // The sum is handed to DoNotOptimize below; without a use of the results the compiler
        // could remove the lookups.
        for (int j = 0; j < kValues; ++j) sum += soil.GetSuctionFromTheta(1 + j % kLayers, theta[j]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SuctionFromTheta);

void BM_RelativeConductivityFromTheta(benchmark::State& state) {
    const SoilTypeRecord soil = MakeSoil();
    const std::vector<double> theta = Contents(soil);
    for (auto _ : state) {
        double sum = 0;
        // The index of the second content wraps, so the last value is paired with the first.
        for (int j = 0; j < kValues; ++j)
            sum += soil.GetRelativeConductivityFromTheta(1 + j % kLayers, theta[j], theta[(j + 1) % kValues]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_RelativeConductivityFromTheta);

void BM_ThetaFromSuction(benchmark::State& state) {
    const SoilTypeRecord soil = MakeSoil();
    std::vector<double> suction = Fractions();
    // Squaring crowds the values towards small suctions: a fraction of 0.5 becomes 40 of at most
    // 160, so about half of the lookups fall below 40.
    for (double& h : suction) h = h * h * 160.0;
    for (auto _ : state) {
        double sum = 0;
        for (int j = 0; j < kValues; ++j) sum += soil.GetThetaFromSuction(1 + j % kLayers, suction[j]);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_ThetaFromSuction);

// The frozen-soil part of one column: fractions, slopes and heat capacities of every layer.
void BM_FreezingColumn(benchmark::State& state) {
    const SoilTypeRecord soil = MakeSoil();
    std::vector<double> temperature(kLayers + 1), theta(kLayers + 1), added(kLayers + 1, 0.0);
    const std::vector<double> fractions = Fractions();
    for (int i = 1; i <= kLayers; ++i) {
        // Runs from -1.6 in layer 1 through 0 in layer 5 to 2 in layer 10, so the column has
        // layers on both sides of the freezing point.
        temperature[i] = -2.0 + 0.4 * i;
        theta[i] = soil.theta_res[i] + fractions[i] * (soil.theta_sat[i] - soil.theta_res[i]);
    }
    std::vector<double> liquid(kLayers + 1), slope(kLayers + 1), capacity(kLayers + 1);
    for (auto _ : state) {
        // Has to come first, because the heat capacities are computed from these liquid fractions.
        soil.ComputeLiquidFractions(liquid, temperature, theta);
        soil.ComputeFreezingSlopes(slope, temperature, theta);
        soil.ComputeHeatCapacities(temperature, capacity, liquid, added, theta, 1000, 4187, 2100, 1950);
        benchmark::DoNotOptimize(capacity.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kLayers);
}
BENCHMARK(BM_FreezingColumn);

}  // namespace
