#include <benchmark/benchmark.h>

#include <sstream>

#include "framework/diagnostics_log.h"

// Cost of one typical warning entry (text, name, number, end marker) on the console and in the file.
static void BM_DiagnosticsEntry(benchmark::State& state) {
    std::ostringstream console;
    DiagnosticsLog log("/dev/null", 4, console);
    for (auto _ : state) {
        log << "WARNING: no data for station " << std::string("Zell am See") << " at step " << 1234
            << "[end-entry]";
        console.str("");
    }
}
BENCHMARK(BM_DiagnosticsEntry);
