/*
 * Times grid output and input in three file forms. Both benchmarks share one lazily built fixture,
 * which holds a module with its geometry, a smooth test field and a temporary directory. The
 * benchmark argument picks the file name and the format flags together. The read benchmark first
 * writes its own file, so it doesn't depend on the write benchmark having run.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"

// Reading and writing a 2000 x 2000 grid, as every output step and every
// grid list input does.
namespace {

constexpr int kSize = 2000;

struct Fixture {
    Fixture() {
        // mkdtemp replaces the X characters in place, so it needs a writable string; the unique
        // name keeps concurrent runs apart.
        std::string pattern = (std::filesystem::temp_directory_path() / "pluvo-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        directory = pattern;
        log = std::make_unique<DiagnosticsLog>("/dev/null", 4, console);
        module = std::make_unique<modelobject>(*log, "bench", false, false, "", "");
        module->moduleName = "bench";
        module->gridRows = kSize;
        module->gridColumns = kSize;
        module->xllCorner = 3512345;
        module->yllCorner = 5300000;
        module->cellSize = 100;
        module->nodataValue = -9999;
        // Rows count from 1, so entry 0 is padding. The module gets a bare pointer into this
        // vector, which must not be resized afterwards.
        ranges.assign(kSize + 1, ActiveRowRange{1, kSize});
        module->activeRowRanges = ranges.data();
        grid = module->AllocateMatrix(0, kSize, 0, kSize);
        for (int r = 1; r <= kSize; ++r)
            for (int c = 1; c <= kSize; ++c) grid[r][c] = 250.0 + 100.0 * std::sin(r * 0.01) * std::cos(c * 0.013);
    }
    ~Fixture() {
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(directory, ignored);
    }
    std::string File(const char* name) const { return (directory / name).string(); }

    std::filesystem::path directory;
    // Members are destroyed in reverse order, so the module goes before its log, and the log
    // before this stream.
    std::ostringstream console;
    std::unique_ptr<DiagnosticsLog> log;
    std::unique_ptr<modelobject> module;
    std::vector<ActiveRowRange> ranges;
    Grid grid;
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Argument: 0 ASCII, 1 8-byte binary, 2 4-byte binary.
const char* FileOf(int form) { return form == 0 ? "g.asc" : form == 1 ? "g.dbl" : "g.flt"; }

void BM_WriteGrid(benchmark::State& state) {
    Fixture& f = Shared();
    const int form = static_cast<int>(state.range(0));
    // Form 0 sets the first flag, form 1 the second, and form 2 neither, which selects 4-byte
    // binary.
    for (auto _ : state) f.module->WriteGrid(f.File(FileOf(form)), f.grid, form == 0, form == 1);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
    // The size is read after the loop, when the file is sure to exist.
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(f.File(FileOf(form)))));
}
BENCHMARK(BM_WriteGrid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ReadGrid(benchmark::State& state) {
    Fixture& f = Shared();
    const int form = static_cast<int>(state.range(0));
    f.module->WriteGrid(f.File(FileOf(form)), f.grid, form == 0, form == 1);
    // Allocated once outside the loop, so allocation isn't timed.
    Grid target = f.module->AllocateMatrix(0, kSize, 0, kSize);
    for (auto _ : state) f.module->ReadGrid(f.File(FileOf(form)), target, 0, false, false, 0);
    state.SetItemsProcessed(state.iterations() * kSize * kSize);
    state.SetBytesProcessed(state.iterations() *
                            static_cast<std::int64_t>(std::filesystem::file_size(f.File(FileOf(form)))));
}
BENCHMARK(BM_ReadGrid)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
