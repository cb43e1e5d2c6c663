/*
 * Times IterateFluxes on 2000 prepared soil columns, each taken through one time step per
 * benchmark iteration. ColumnSet draws the start states once from a fixed seed. FluxIteration
 * copies one column at a time into shared work vectors, points a Column at them, runs the
 * iteration and drops the resulting state, so each pass begins from the same columns. The limiter
 * counts add up over the whole run and are divided by the number of cell-steps at the end.
 */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "framework/diagnostics_log.h"
#include "soil/vertical_flow.h"
#include "tables/soil_type.h"

// The flux iteration of one water time step (heads, fluxes, excess limiter,
// update) on columns of the example's two soils, wet under rain and drying
// without input, hourly and daily. The water contents and groundwater tables
// vary from column to column so that the limiter enters its bisection as in
// whole runs. Reports limiter calls, bisections and time per cell-step.
namespace {

using namespace vertical_flow;

// One soil uses the single-line format, the other the block format. ColumnSet applies the layer
// count of the first to both, so the two soils must have the same number of layers.
std::vector<SoilTypeRecord> ExampleSoils() {
    DiagnosticsLog log("/dev/null", 0);
    std::vector<SoilTypeRecord> soils(2);
    soils[0].ParseLineEntry(log, "1 loam 25 35 0.00002 300 1 0.45 0.07 2.0 1.4 10 0.2 100 0.6");
    soils[1].ParseBlockEntry(log,
                             "2 stony_sandy_loam { method = MultipleHorizons;\n  layers = 3 7;\n"
                             "  thickness = 0.05 0.1;\n  ksat = 5e-5 2e-5;\n  k_recession = 0.8 0.6;\n"
                             "  theta_sat = 0.41 0.38;\n  theta_res = 0.065 0.05;\n  alpha = 7.5 5.0;\n"
                             "  Par_n = 1.89 1.6;\n  GrainSizeDist = 0.55 0.3 0.1 0.05 0 0 0;\n"
                             "  PMacroThresh = 2.0;\n  MacroCapacity = 4.0;\n  CapacityRedu = 0.5;\n"
                             "  MacroDepth = 0.3;\n}\n");
    return soils;
}

// Start states of many columns; each run of a column starts from its own.
struct ColumnSet {
    static constexpr int kColumns = 2000;
    std::vector<SoilTypeRecord> soils = ExampleSoils();
    // Taken from soils, and n from layers in turn, so the order of these declarations has to stay.
    int layers = soils[0].layerCount;
    std::size_t n = static_cast<std::size_t>(layers) + 1;
    std::vector<double> z, theta, level, input;

    // A wet column draws one number more than a dry one, for its rain. From the second column on,
    // the wet and dry sets therefore differ in elevation and groundwater table too.
    ColumnSet(bool wet) {
        unsigned seed = 12345;
        auto uniform = [&] {
            // The multiplication wraps around in unsigned arithmetic. Bits 8 to 23 are divided by
            // their largest value, 65535, so both 0 and 1 can come out.
            seed = seed * 1103515245u + 12345u;
            return static_cast<double>((seed >> 8) & 0xffff) / 65535.0;
        };
        for (int k = 0; k < kColumns; ++k) {
            const SoilTypeRecord& soil = soils[static_cast<std::size_t>(k % 2)];
            double top = 500 + 100 * uniform();
            // The factor 6.99 keeps the truncated part at 6 or less even for a draw of 1, and
            // 0.999 below keeps the level inside layer g. Two draws of 0.5 give g = 4 + 3 = 7 and
            // level 7.4995, so layers 8 to 10 are saturated.
            const int g = 4 + static_cast<int>(uniform() * 6.99);  // table in layer 4..10
            level.push_back(g + uniform() * 0.999);
            for (std::size_t l = 0; l < n; ++l) {
                if (l > 0) top -= soil.thickness[l];
                // Index 0 holds the surface, index l the lower edge of layer l. The columns lie
                // one after another in blocks of n.
                z.push_back(top);
                // In dry columns the share of the pore range that is filled rises from 0.05 to
                // 0.15 at index 0 up to 0.85 to 0.95 in layer 10.
                const double sat = soil.theta_sat[l];
                const double res = soil.theta_res[l];
                // Wet: near saturation, the surface wettest; dry: a dried-out top over moister depths.
                const double share = wet ? 0.55 + 0.3 * uniform()
                                         : std::min(1.0, 0.05 + 0.1 * uniform() + 0.08 * static_cast<double>(l));
                theta.push_back(static_cast<int>(l) > g ? sat : res + (sat - res) * share);
            }
            // 3.6e6 is 1000 mm per m times 3600 s per hour: 3.6 mm per hour become 1e-6 m per
            // second.
            input.push_back(wet ? (0.5 + 4 * uniform()) / 3.6e6 : 0.0);
        }
    }
};

void FluxIteration(benchmark::State& state) {
    const bool wet = state.range(0) == 1;
    const double dt = state.range(1) == 1 ? 86400 : 3600;
    ColumnSet set(wet);
    const std::size_t n = set.n;
    // Allocated outside the loop, so the timings contain no allocation of these vectors.
    std::vector<double> liquid(n, 1.0), theta(n), thetaStart(n), thetaMean(n), thetaCheck(n), suction(n), lateral(n),
        riverIn(n), riverOut(n), q(n), heads(n);
    LimiterCounts counts;
    long long iterations = 0;
    long long cellSteps = 0;
    for (auto _ : state) {
        for (int k = 0; k < ColumnSet::kColumns; ++k) {
            // Start of column k in the flat arrays. The soil chosen by k % 2 must be the one
            // ColumnSet used for this column.
            const std::size_t first = static_cast<std::size_t>(k) * n;
            const SoilTypeRecord& soil = set.soils[static_cast<std::size_t>(k % 2)];
            std::copy_n(set.theta.begin() + static_cast<std::ptrdiff_t>(first), n, theta.begin());
            thetaStart = thetaMean = thetaCheck = theta;
            // Cleared so that no flux is carried over from the column before.
            std::fill(lateral.begin(), lateral.end(), 0.0);
            std::fill(q.begin(), q.end(), 0.0);
            Column c;
            c.soil = &soil;
            c.layers = set.layers;
            c.groundwaterLevel = set.level[static_cast<std::size_t>(k)];
            c.z = std::span<const double>(set.z.data() + first, n);
            const int g = c.GroundwaterLayer();
            // The distance is negative downwards: the part inside layer g plus the full layers
            // above it. With layers of 0.1 m and level 7.5 it is -0.5 * 0.1 - 0.6 = -0.65. g is at
            // least 4, so g - 1 is a valid index.
            c.groundwaterDistance = -(c.groundwaterLevel - g) * soil.thickness[static_cast<std::size_t>(g)] -
                                    (c.z[0] - c.z[static_cast<std::size_t>(g) - 1]);
            c.liquid = liquid;
            c.theta = theta;
            c.thetaStart = thetaStart;
            c.thetaMean = thetaMean;
            c.thetaCheck = thetaCheck;
            c.suctionStart = suction;
            c.lateral = lateral;
            c.riverIn = riverIn;
            c.riverOut = riverOut;
            c.q = q;
            c.heads = heads;
            c.counts = &counts;
            FluxSettings s;
            s.drainageDensity = 1;
            s.tanBeta = 0.1;
            s.cellSize = 100;
            RiverSums sums;
            // A local copy keeps the stored input unchanged for the next pass.
            double flux = set.input[static_cast<std::size_t>(k)];
            const IterationResult result = IterateFluxes(c, s, flux, dt, 1, 1e-5, 100, RiverRules{}, sums);
            iterations += result.iterations;
            benchmark::DoNotOptimize(theta.data());
        }
        cellSteps += ColumnSet::kColumns;
    }
    const auto per = [&](long long count) { return static_cast<double>(count) / static_cast<double>(cellSteps); };
    state.counters["iterations"] = per(iterations);
    state.counters["limiter calls"] = per(counts.calls);
    state.counters["bisections"] = per(counts.bisections);
    state.counters["all halvings"] = per(counts.allHalvings);
    state.counters["shortcuts"] = per(counts.shortcuts);
    // The rate flag multiplies 2000 by the iterations and divides by the elapsed time; kInvert
    // turns this into seconds per column. An iteration of 20 ms is reported as 10 microseconds.
    state.counters["time/cell-step"] =
        benchmark::Counter(static_cast<double>(ColumnSet::kColumns), benchmark::Counter::kIsIterationInvariantRate |
                                                                          benchmark::Counter::kInvert);
}

}  // namespace

// Arguments: state (0 dry, 1 wet), step (0 hourly, 1 daily). Counts per cell-step.
BENCHMARK(FluxIteration)->ArgsProduct({{0, 1}, {0, 1}})->ArgNames({"wet", "daily"})->Unit(benchmark::kMicrosecond);
