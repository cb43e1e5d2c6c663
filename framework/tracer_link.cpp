/*
 * Builds and takes down what a sub-model holds for each of its tracers: a decay factor, a zone
 * statistic and two grids entered in the memory-grid table. InitTracers fills one link per tracer
 * definition and ReleaseTracers undoes this, also for a set that was only partly built.
 * Definitions and links are both counted from 1, so the same number finds a tracer in either
 * table. Failures inside InitTracers reach the caller through its error argument.
 */
#include "framework/tracer_link.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/teilmod.h"
#include "framework/text_utils.h"

namespace {

// 1 / ln 2, as the decay has always been computed.
constexpr double kHalfLifeToMeanLife = 1.442695041111;
// Statistic values are written with six significant digits.
constexpr int kTracerStatisticPrecision = zonalstatistic::kShortestFormPrecision;

}  // namespace

std::string TracerFileName(const TracerDefinition& tracer, const std::string& moduleName,
                           const std::string& extension) {
    // The parts are cut to their lengths and joined without a separator, so the path brings its
    // own '/'. Path "out/", name "cl_", module "soilmodel" and extension "grid" give
    // "out/cl_soilm.gri".
    return tracer.path + tracer.name.substr(0, 3) + moduleName.substr(0, 5) + "." + extension.substr(0, 3);
}

double TracerDecayFactor(double stepMinutes, double halfTimeDays) {
    // Minutes become days first, to match the half-life. A step of 1440 minutes with a half-life
    // of 1 day gives exp(-1 / 1.4427), about 0.5. The half-life must not be 0.
    return std::exp(-(stepMinutes / 60.0 / 24.0) / (kHalfLifeToMeanLife * halfTimeDays));
}

void teilmodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                   StatisticRegistry* registry, int registryCapacity) {
    error = 0;
    // Linked grids must be released before their links go away.
    if (!tracerLinks.empty()) ReleaseTracers();
    tracerCount = count;
    // A count below 1 is no error: the earlier links are gone by now and error stays 0.
    if (count < 1) return;

    try {
        // Entry 0 is not used, so 3 tracers need a table of at least 4 entries.
        if (table.size() < static_cast<std::size_t>(count) + 1) {
            if (log) {
                *log << "FATAL: the tracer table holds " << static_cast<long>(table.size()) - 1 << " tracers, not "
                     << count << ", for module " << moduleName << "[end-entry]";
            }
            tracerCount = 0;
            error = 103;
            return;
        }
        if (!memoryGridTable) Fail("FATAL: no memory-grid table in module " + moduleName, 12);
        tracerTable = table;
        tracerLinks = std::vector<TracerLink>(static_cast<std::size_t>(count) + 1);

        StatisticRegistryEntry* registryEntries = RegistryEntries(registry);
        const int capacity = RegistryCapacity(registry, registryCapacity);
        const std::span<const int> outputList = OutputSubbasinList(settings);

        for (int i = 1; i <= count; ++i) {
            const TracerDefinition& tracer = table[static_cast<std::size_t>(i)];
            TracerLink& link = tracerLinks[static_cast<std::size_t>(i)];

            // Without the flag the factor keeps its default 0, and the half-life, -9999 for such
            // tracers, is not used.
            if (tracer.radioactive == 1) link.decayFactor = TracerDecayFactor(timeStep, tracer.half_time);

            // The statistic below receives a span over zoneSums, so the vector needs its final
            // size first and must not be resized while the statistic exists.
            AssignZoneTableOrReport(link.zoneSums, settings.zoneRecords, settings.zoneCount, 1);

            link.statisticFileName = TracerFileName(tracer, moduleName, tracer.statext);
            int statisticError = 0;
            link.statistic = std::make_unique<zonalstatistic>(
                statisticError, *log, registryEntries, capacity, relCellAreaGrid, gridRows, gridColumns,
                std::span<ZoneRecord>(link.zoneSums), tracer.statcode, kTracerStatisticPrecision,
                link.statisticFileName, settings.DefaultOutputDirectory, outputList);
            if (statisticError != 0) {
                error = statisticError;
                // The links built so far remain; the next InitTracers or ReleaseTracers takes them
                // down.
                return;
            }
            link.statistic->WriteHeader("tracer concentration for tracer " + std::to_string(i) + " (" + tracer.name +
                                            ") ",
                                        moduleName, registryEntries, capacity);

            MemoryGridTable& grids = *memoryGridTable;
            const int storageIndex = grids.FirstFreeEntry();
            if (storageIndex == MemoryGridTable::kFullIndex) {
                Fail("FATAL: no free grid left. Please contact the author to set the number of available grids to "
                     "a larger value " +
                         std::to_string(MemoryGridTable::kFullIndex),
                     12);
            }
            link.gridFileName = TracerFileName(tracer, moduleName, tracer.gridext);
            const std::string storageName = "concstor_tracer_" + std::to_string(i) + "_" + moduleName;
            // Mode 1 reads the starting concentrations from the same file name under which the
            // grid is registered; otherwise the grid is set up fresh.
            if (storageMode == 1) {
                ReadGrid(link.gridFileName, link.storageGrid, 1, true, true, 0);
                RegisterGrid(storageIndex, link.gridFileName, &link.storageGrid, nullptr, 1, storageName,
                             tracer.gridcode);
            } else {
                link.storageGrid = AllocateGrid(1, gridRows, 1, gridColumns);
                RegisterGrid(storageIndex, link.gridFileName, &link.storageGrid, nullptr, 1, storageName,
                             tracer.gridcode);
                const Grid* zones = zoneGrid && *zoneGrid ? zoneGrid : nullptr;
                // Only the part covered by both grids is visited, so a smaller zone grid is not
                // read past its end: 100 model rows and 80 zone rows give 80. Without zones the
                // loop does not run and the cells keep what AllocateGrid gave them.
                const int rows = zones ? std::min(gridRows, zones->LastRow()) : 0;
                const int columns = zones ? std::min(gridColumns, zones->LastColumn()) : 0;
                for (int r = 1; r <= rows; ++r) {
                    const double* zoneRow = (*zones)[r];
                    double* cells = link.storageGrid[r];
                    for (int c = 1; c <= columns; ++c) cells[c] = zoneRow[c] == nodataValue ? nodataValue : 0.0;
                }
            }
            // Stored only after the registration has succeeded, because ReleaseTracers takes any
            // index other than 0 as an entry it has to give back.
            link.storageGridIndex = storageIndex;
            grids[storageIndex].restartState = true;

            // The entry after the storage grid may belong to another module by now.
            const int fluxIndex = grids.FirstFreeEntry();
            link.fluxGrid = AllocateGrid(1, gridRows, 1, gridColumns);
            // Shares the storage grid's file name but passes 0 where that one passes the tracer's
            // write code, and it is not marked as restart state.
            RegisterGrid(fluxIndex, link.gridFileName, &link.fluxGrid, nullptr, 1,
                         "concflux_tracer_" + std::to_string(i) + "_" + moduleName, 0);
            link.fluxGridIndex = fluxIndex;
        }
    } catch (int code) {
        // Integer codes thrown during the setup become the caller's error; any other exception,
        // such as a failed allocation, is reported as 103.
        error = code;
    } catch (...) {
        error = 103;
    }
}

void teilmodellklasse::ReleaseTracers() {
    for (std::size_t i = 1; i < tracerLinks.size(); ++i) {
        TracerLink& link = tracerLinks[i];
        FreeGrid(link.storageGrid, 1, gridRows, 1, gridColumns);
        // An index of 0 means that the setup stopped before this registration, so there is no
        // entry to release.
        if (link.storageGridIndex != 0) ReleaseGridEntry(link.storageGridIndex);
        FreeGrid(link.fluxGrid, 1, gridRows, 1, gridColumns);
        if (link.fluxGridIndex != 0) ReleaseGridEntry(link.fluxGridIndex);
        link.gridFileName.clear();
        // Finish has to come before the statistic is destroyed, and zoneSums is cleared only
        // afterwards because the statistic was given a span over it.
        if (link.statistic) link.statistic->Finish();
        link.statistic.reset();
        link.statisticFileName.clear();
        link.zoneSums.clear();
    }
    // With the table empty, a second call finds nothing to release.
    tracerLinks.clear();
    tracerCount = 0;
}

double teilmodellklasse::GetTracerDecayFactor(int tracer) const {
    // An unknown tracer number gives 0, the same as a tracer that does not decay.
    if (tracer < 1 || static_cast<std::size_t>(tracer) >= tracerLinks.size()) return 0;
    return tracerLinks[static_cast<std::size_t>(tracer)].decayFactor;
}
