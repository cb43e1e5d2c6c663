/*
 * Times two ways of filling a grid from a nearly regular station mesh: a bilinear lookup per cell,
 * and a spline that first computes a whole surface which the cells then read. The Fixture builds
 * the stations, the grids counted from 1 and the interpolation object that both ways use. The
 * spline has two benchmarks, so the surface pass and the threaded reading of its result are
 * measured apart.
 */
#include <benchmark/benchmark.h>

#include <optional>
#include <vector>

#include "fill_benchmark.h"
#include "meteo/station_mesh.h"

// A 10 x 10 station mesh at 10 km over a 1000 x 1000 grid of 100 m cells:
// the bilinear cell loop (method 5), the spline pass in the main thread and
// the cell loop that takes the spline surface (method 7).
namespace {

constexpr int kSize = 1000;
constexpr int kMesh = 10;
constexpr double kCell = 100;
constexpr double kGridNodata = -9999;

struct Memory : memory_handling {};

struct Fixture {
    Fixture() {
        for (int r = 0; r < kMesh; ++r) {
            for (int c = 0; c < kMesh; ++c) {
                // Slightly irregular, as real stations are.
                x.push_back(5000 + 10000.0 * c + 300.0 * ((r * 7 + c) % 3 - 1));
                // The remainder less 1 is -1, 0 or 1, so a station moves by at most 300 m in x and
                // 200 m in y, little against the 10 km spacing, and the mesh order holds. The
                // first station lands at 4700, 4800.
                y.push_back(5000 + 10000.0 * r + 200.0 * ((r + c * 5) % 3 - 1));
                // Uses the coordinates just appended, so it has to follow both of them.
                values.push_back(10 + 0.0001 * x.back() - 0.00005 * y.back() + (r * c) % 4);
            }
        }
        altitude.assign(values.size(), 0.0);
        zone = memory.AllocateGrid(0, kSize, 0, kSize);
        cellX = memory.AllocateGrid(0, kSize, 0, kSize);
        cellY = memory.AllocateGrid(0, kSize, 0, kSize);
        surface = memory.AllocateGrid(0, kSize, 0, kSize);
        for (int r = 1; r <= kSize; ++r) {
            for (int c = 1; c <= kSize; ++c) {
                zone[r][c] = 1;
                cellX[r][c] = (c - 0.5) * kCell;
                // Row 1 is the northern edge with y = 99950, row 1000 the southern one with y =
                // 50.
                cellY[r][c] = (kSize - r + 0.5) * kCell;
            }
        }
        ranges.assign(kSize + 1, ActiveRowRange{1, kSize});
        StationInterpolationSettings settings;
        settings.method = 5;
        settings.nodata = 9999;
        settings.idwWeight = 2;
        settings.maxDistance = 1e12;
        settings.gridNodata = kGridNodata;
        settings.rows = kSize;
        settings.columns = kSize;
        settings.coordX = &cellX;
        settings.coordY = &cellY;
        // Taken only after the last push_back, since a growing vector would leave these pointers
        // dangling. The view is a member because the bilinear benchmark passes it on again.
        view = {kMesh * kMesh, values.data(), altitude.data(), x.data(), y.data()};
        interpolation.emplace(settings, std::span<const StationArrays>(&view, 1));
        interpolation->ComputeAverageStationDistances(nullptr);
        // Holds addresses of this fixture's own members, so a fixture must not be copied or moved.
        cells = {kSize, kSize, kGridNodata, &zone, ranges.data(), &cellX, &cellY};
        result.assign(static_cast<std::size_t>(kSize) * kSize, 0.0);
    }

    // The operation gets row and column counted from 1, while result counts from 0: cell 1, 1 goes
    // to element 0 and cell 2, 1 to element 1000.
    template <typename Operation>
    void Fill(int threads, Operation operation) {
#pragma omp parallel for schedule(runtime) num_threads(threads)
        for (int r = 1; r <= kSize; ++r) {
            std::vector<double> scratch(values.size());
            double* row = result.data() + static_cast<std::size_t>(r - 1) * kSize;
            for (int c = 1; c <= kSize; ++c) row[c - 1] = operation(*this, scratch.data(), r, c);
        }
    }

    Memory memory;
    // The leading 0.0 fills element 0, so the first station gets index 1 and the 100 stations need
    // 101 elements.
    std::vector<double> values{0.0}, altitude, x{0.0}, y{0.0};
    StationArrays view;
    Grid zone, cellX, cellY, surface;
    std::vector<ActiveRowRange> ranges;
    std::optional<StationInterpolation> interpolation;
    MeshCells cells;
    std::vector<double> result;
};

void BM_BilinearCells(benchmark::State& state) {
    Fixture fixture;
    const LookupStations lookup(*fixture.interpolation, {&fixture.view, 1}, fixture.cells, nullptr);
    RunFill(state, fixture,
            [&](Fixture& f, double* scratch, int r, int c) {
                return lookup.InterpolateBilinear(0, r, c, scratch, f.cellX[r][c], f.cellY[r][c]);
            },
            static_cast<long>(kSize) * kSize);
}

MeshFrame Frame() {
    MeshFrame frame;
    frame.cellSize = kCell;
    return frame;
}

void BM_SplinePass(benchmark::State& state) {
    Fixture fixture;
    SplineMesh mesh(fixture.memory, *fixture.interpolation, kMesh * kMesh, fixture.cells, Frame(), nullptr);
    for (auto _ : state) {
        mesh.ComputeSurface(fixture.values.data(), -9999, fixture.surface);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
}

void BM_SplineCells(benchmark::State& state) {
    Fixture fixture;
    SplineMesh mesh(fixture.memory, *fixture.interpolation, kMesh * kMesh, fixture.cells, Frame(), nullptr);
    // Computed once ahead of the timed loop, so only the reading of the surface and the fallback
    // are measured.
    mesh.ComputeSurface(fixture.values.data(), -9999, fixture.surface);
    RunFill(state, fixture,
            [&](Fixture& f, double* scratch, int r, int c) {
                const double v = f.surface[r][c];
                // Cells the spline left without a value, or at the marker or lower, are
                // interpolated from the stations instead. The 0.01 keeps the test from depending
                // on exact equality with the marker. The more such cells there are, the longer
                // this benchmark takes.
                return v == kGridNodata || v < SplineMesh::kMeshMarker + 0.01
                           ? f.interpolation->InterpolateIdw(0, scratch, f.cellX[r][c], f.cellY[r][c])
                           : v;
            },
            static_cast<long>(kSize) * kSize);
}

BENCHMARK(BM_BilinearCells)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplinePass)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SplineCells)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
