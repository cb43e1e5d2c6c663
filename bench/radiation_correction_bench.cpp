/*
 * Measures the radiation correction at three depths: a whole module step, its parallel cell loops
 * without the module, and the shadow casting alone. The three benchmarks share one relief, built
 * on first use, that owns the synthetic grids, the grid table and the settings. The step benchmark
 * builds a new module for each call, finds the resulting grids by name in the shared table and
 * compares them with an earlier result, so it checks as well as measures. The other two call the
 * free functions directly on grids of the relief.
 */
#include <benchmark/benchmark.h>
#include <omp.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "meteo/expokorr.h"
#include "meteo/terrain_shading.h"

// One hourly step of the radiation correction in 4 sub-intervals on 1000 x
// 1000 cells of 100 m of synthetic relief: method 1 casts the terrain
// shadows in every daylit sub-interval, method 3 does not, so the difference
// is the shading's share. Arguments: method, threads.
namespace {

constexpr int kSize = 1000;
constexpr double kNodata = -9999;

// The process number in the name keeps two benchmark processes running at the same time out of
// each other's directory.
std::filesystem::path FreshDirectory() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("pluvo_radcorr_bench_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    return dir;
}

class Relief {
public:
    Relief() : log_((dir_ / "diag.xml").string(), 0, console_), helper_(log_, "bench", false, false, "", "") {
        for (Grid* grid : {&zones_, &elevation_, &slope_, &aspect_, &temperature_}) {
            *grid = helper_.AllocateGrid(0, kSize, 0, kSize);
        }
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                // The catchment is a disc of radius 480 cells around cell (500, 500). It reaches
                // from row and column 21 to 979, so the border cells of the grid are nodata.
                const bool inside = (r - 500.0) * (r - 500.0) + (c - 500.0) * (c - 500.0) < 480.0 * 480.0;
                zones_[r][c] = inside ? 1 : kNodata;
                // The two waves add at most 600 and 150 m to the mean, so elevations stay between
                // 450 and 1950 m.
                elevation_[r][c] = inside ? 1200 + 600 * std::sin(r * 0.013) * std::cos(c * 0.011) +
                                                150 * std::sin(r * 0.07 + c * 0.05)
                                          : kNodata;
                temperature_[r][c] = inside ? 8 : kNodata;
            }
        }
        // Slope and aspect from the central differences of the relief.
        for (int r = 2; r < kSize; ++r) {
            // The outermost rows and columns are left out because the difference needs a neighbour
            // on both sides.
            for (int c = 2; c < kSize; ++c) {
                // The two neighbours are two cells of 100 m apart, hence the division by 200.
                const double fx = (elevation_[r][c + 1] - elevation_[r][c - 1]) / 200;
                const double fy = (elevation_[r - 1][c] - elevation_[r + 1][c]) / 200;
                slope_[r][c] = std::atan(std::sqrt(fx * fx + fy * fy)) * 180 / M_PI;
                // Turns the uphill direction into the compass bearing the slope faces. Ground
                // rising only to the east (fx > 0, fy = 0) gives 270, facing west; ground rising
                // only to the north gives 270 - 90 = 180, facing south. Before fmod the value lies
                // between 90 and 450, so 450 becomes 90.
                aspect_[r][c] = std::fmod(270 - std::atan2(fy, fx) * 180 / M_PI, 360);
            }
        }
        ranges_.assign(kSize + 1, ActiveRowRange{1, kSize});
        const char* names[] = {"[zone_grid]", "[elevation_model]", "slope_angle", "slope_aspect", "temperature"};
        Grid* grids[] = {&zones_, &elevation_, &slope_, &aspect_, &temperature_};
        for (int i = 0; i < 5; ++i) {
            // The table keeps addresses of this object's members, so the relief has to stay where
            // it was built.
            table_[i + 1].data = grids[i];
            table_[i + 1].internalName = names[i];
            table_[i + 1].fileName = names[i];
        }
        settings_.moduleName = expokorrklasse::kModuleName;
        settings_.symbolFileName = (dir_ / "run.ctl").string();
        settings_.latitude = 47;
        settings_.longitude = 9;
        settings_.referenceMeridian = 15;
        settings_.min_to_int_end = 60;
        settings_.cellSize = 100;
        settings_.nodataValue = kNodata;
        settings_.gridRows = kSize;
        settings_.gridColumns = kSize;
        settings_.memoryGridTable = &table_;
        settings_.zoneIndexOfCode = zoneMap_.data();
        settings_.activeRowRanges = ranges_.data();
        settings_.outputInterval = 24;
        settings_.endYear = 2021;
        settings_.endMonth = 12;
        settings_.endDay = 31;
    }
    ~Relief() { std::filesystem::remove_all(dir_); }

    std::unique_ptr<expokorrklasse> Module(int method) {
        // Rewrites the control file with the wanted method. The temporary stream is closed at the
        // end of this statement, so the text is complete before the module is constructed from
        // settings that name the file.
        std::ofstream(settings_.symbolFileName) << "[radiation_correction]\n1\n60\n" << method
                                                << "\nt.asc\n0\n1\nc.asc\n0\ns.asc\n0\n1\n4\n";
        return std::make_unique<expokorrklasse>(log_, settings_);
    }

    exposition::CellScope Cells() const {
        return {zones_.rows(), nullptr, ranges_.data(), kNodata, 0, kSize, kSize};
    }
    exposition::SlopeGrids Slopes() const { return {&aspect_, &slope_, nullptr}; }
    Grid NewGrid() { return helper_.AllocateGrid(0, kSize, 0, kSize); }
    Grid* Temperature() { return &temperature_; }
    // Searches the table from entry 1 for an internal name and returns null if no entry has it.
    // Grids that a module has entered are found this way too.
    const Grid* Named(const char* name) const {
        for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
            if (table_[i].internalName == name) return table_[i].data;
        }
        return nullptr;
    }

    // Allocates into the caller's grid and returns a description that holds its address, so that
    // grid must live as long as the description is used.
    TerrainShading Shading(Grid& shadow) {
        shadow = helper_.AllocateGrid(0, kSize, 0, kSize);
        return {&elevation_, &zones_, &shadow, kSize, kSize, kNodata, 100};
    }

private:
    // Declared first because the log's path is formed from it. The stream, the log and the helper
    // follow in the order in which they need one another.
    std::filesystem::path dir_ = FreshDirectory();
    std::ostringstream console_;
    DiagnosticsLog log_;
    modelobject helper_;
    MemoryGridTable table_;
    Grid zones_, elevation_, slope_, aspect_, temperature_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<int> zoneMap_{0, 1};
    GlobalSettings settings_;
};

Relief& TheRelief() {
    // Built at the first call and kept until the program ends, so the million cells are filled
    // once and the directory is removed at exit.
    static Relief relief;
    return relief;
}

void BM_RadiationCorrectionStep(benchmark::State& state) {
    const int method = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    std::unique_ptr<expokorrklasse> module = TheRelief().Module(method);
    for (auto _ : state) {
        module->Step(10, 15, 4, 2021);
        benchmark::ClobberMemory();
    }
    // Every thread count must give the grids of the first run of the method, bit for bit.
    static std::map<int, std::vector<double>> firstResult;
    std::vector<double> cells;
    cells.reserve(static_cast<std::size_t>(kSize) * kSize * 3);
    for (const char* name : {"radiation_correction", "Ieff_max", "Shadow"}) {
        const Grid* grid = TheRelief().Named(name);
        // Copies columns 1 to kSize of a row as one block; index 0 is left out of the comparison.
        for (int r = 1; r <= kSize; ++r) cells.insert(cells.end(), &(*grid)[r][1], &(*grid)[r][1] + kSize);
    }
    // emplace stores the grids at the first call for a method and leaves them untouched later. The
    // key is the method alone, so runs with one and with eight threads meet the same reference.
    const auto [first, inserted] = firstResult.emplace(method, cells);
    // memcmp compares the bit patterns, so even 0 and -0 count as different, which a comparison by
    // value would let pass.
    if (!inserted && std::memcmp(first->second.data(), cells.data(), cells.size() * sizeof(double)) != 0) {
        state.SkipWithError("the grids depend on the thread count");
    }
    module->ReleaseModule();
    omp_set_num_threads(before);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_RadiationCorrectionStep)
    ->ArgsProduct({{1, 3}, {1, 8}})
    ->ArgNames({"method", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The parallel cell loops of a step alone: four sub-intervals and the final
// ratio with the temperature correction.
void BM_CellLoops(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int before = omp_get_max_threads();
    omp_set_num_threads(threads);
    Relief& relief = TheRelief();
    const exposition::CellScope cells = relief.Cells();
    // No shadows are cast into this grid here, which keeps the cost of the shading out of the
    // figure.
    Grid shadow = relief.NewGrid();
    Grid sum = relief.NewGrid();
    Grid slopeRadiation = relief.NewGrid();
    Grid corrected = relief.NewGrid();
    const exposition::TemperatureCorrection temperature{&corrected, relief.Temperature(), 1};
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            // The third value in the braces goes through 2.4, 2.5, 2.6 and 2.7, so the four passes
            // do not repeat one sun position.
            exposition::AccumulateSlopeRadiation(cells, {false, 200, 2.4 + 0.1 * k, 0.8}, relief.Slopes(), shadow, sum);
        }
        exposition::FinishCorrection(cells, 700, nullptr, sum, slopeRadiation, &temperature);
        benchmark::ClobberMemory();
    }
    omp_set_num_threads(before);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}
BENCHMARK(BM_CellLoops)->Arg(1)->Arg(8)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// The shading of one sub-interval alone (main thread), sun in the south-east at 40 degrees.
void BM_TerrainShading(benchmark::State& state) {
    Grid shadow;
    const TerrainShading shading = TheRelief().Shading(shadow);
    for (auto _ : state) {
        // Both angles are in radians: 2.6 is about 149 degrees, between east (90) and south (180),
        // and 0.7 is about 40 degrees.
        CastTerrainShadows(shading, 2.6, 0.7);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TerrainShading)->Unit(benchmark::kMillisecond);

}  // namespace
