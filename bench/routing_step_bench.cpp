/*
 * Measures single steps of the routing model on a chain of subbasins. The function writes the
 * control file, fills zone records and settings, lets ConstructModule build the model and hands it
 * the runoff, demand and river tables. Each timed pass changes one runoff value, restores the
 * demand and advances by an hour. The working directory is switched for the run and put back on
 * both ways out.
 */
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/module_availability.h"
#include "framework/statistic_registry.h"
#include "routing/abfluss.h"

namespace {

constexpr int kSubbasins = 200;

// One routing step of a chain of subbasins: description i routes subbasin
// i - 1 into i, so every step runs 199 channels with 4 sub-intervals, the
// riverflow table and the irrigation accumulation.
void RouteChain(benchmark::State& state) {
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "pluvo_routing_bench";
    std::filesystem::create_directories(folder);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);  // the channel tables are written here

    std::ostringstream control;
    control << "[output_interval]\n24\n0\n1\n60\n\n[routing_model]\n1\n60\n1 1000 30 4\nqstat.txt 1000\nobs.txt\n0\n0\n";
    // Starts at 2 because subbasin 1 has nothing upstream. For i = 2 the lines begin "TG 2 =2 =1"
    // and "OL 1 =2", and the last two values are =3020 and =1.
    for (int i = 2; i <= kSubbasins; ++i) {
        control << "TG " << i << " =" << i << " =1\nOL " << i - 1
                << " =2 =10 =5 =20 =1.5 =30 =15 =0.001 =" << 3000 + 10 * i << " =" << i - 1 << "\n";
    }
    control << "[end]\n";
    std::ofstream(folder / "control.txt") << control.str();

    std::vector<ZoneRecord> zones(kSubbasins + 1);
    std::vector<int> zoneMap(kSubbasins + 1);
    // Entry 0 holds the number of zones instead of a fraction; the zones follow from index 1, with
    // 1 / 200 = 0.005 each.
    zones[0].areaFraction = kSubbasins;
    for (int z = 1; z <= kSubbasins; ++z) {
        zones[z].code = z;
        zones[z].areaFraction = 1.0 / kSubbasins;
        zoneMap[z] = z;
    }
    std::ostringstream console;
    DiagnosticsLog log("/dev/null", 4, console);
    MemoryGridTable table;
    StatisticRegistry registry;
    GlobalSettings settings;
    settings.moduleName = abflussmodellklasse::kModuleName;
    settings.symbolFileName = (folder / "control.txt").string();
    settings.memoryGridTable = &table;
    settings.statisticRegistry = &registry;
    settings.statisticRegistryCapacity = registry.capacity();
    settings.zoneIndexOfCode = zoneMap.data();
    settings.zoneRecords = zones.data();
    settings.zoneCount = kSubbasins;
    settings.maxZoneCode = kSubbasins;
    settings.DefaultOutputDirectory = folder.string() + "/";
    settings.endYear = 2021;
    settings.endMonth = 4;
    settings.endDay = 1;
    int error = 0;
    auto model = ConstructModule<abflussmodellklasse>(error, log, settings);
    if (!model) {
        std::filesystem::current_path(previous);
        state.SkipWithError("the routing model could not be built");
        return;
    }
    SubbasinTracerArray runoff;
    runoff.rows.assign(1, std::vector<double>(kSubbasins + 1, 0.5));
    // A copy, so that resetting the demand in the loop leaves the zone records given to the
    // settings unchanged.
    std::vector<ZoneRecord> demand(zones);
    std::vector<RiverflowRecord> rivers(kSubbasins + 1);
    model->SetTotalRunoff(&runoff);
    model->InitializeRouting();
    model->SetIrrigationDemand(demand.data());
    model->SetRiverflowTable(rivers.data());

    std::int64_t hour = 0;
    for (auto _ : state) {
        // Varies the input along the chain: hour 0 sets subbasin 1 to 0.5, hour 8 sets subbasin 9
        // to 0.6. The remainder by 7 keeps the value between 0.5 and 1.1.
        runoff[0][1 + hour % kSubbasins] = 0.5 + 0.1 * static_cast<double>(hour % 7);
        // Set again before each step, so that it starts from the same demand whatever the step
        // before left there.
        for (int z = 1; z <= kSubbasins; ++z) demand[z].cellCount = 0.01;
        model->Step(hour % 24, 1, 4, 2021);
        ++hour;
        benchmark::DoNotOptimize(model->routedFlow[0][kSubbasins]);
    }
    state.SetItemsProcessed(state.iterations() * (kSubbasins - 1));
    model->ReleaseModule();
    std::filesystem::current_path(previous);
}

}  // namespace

BENCHMARK(RouteChain)->Unit(benchmark::kMicrosecond);
