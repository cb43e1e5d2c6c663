/*
 * Passes the standard and variable grids to UpdateGridOutputs under a given model date, and runs
 * the zonal statistics of the grids in standardRange. CreateGridStatistics must come first,
 * because the later passes act just on records that hold a statistic. A time step then runs as
 * reset, accumulate and complete, and FinishGridStatistics ends the statistics and drops what they
 * used. The passes share the records of the memory grid table, where a null statistic means the
 * grid is skipped.
 */
#include <algorithm>
#include <span>
#include <vector>

#include "control/defltuzr.h"
#include "framework/memory_grid.h"
#include "framework/parallel_passes.h"

void defaultini::WriteStandardGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    for (const int index : standardRange) UpdateGridOutputs(index, true);
}

void defaultini::WriteVariableGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    // Variable grids occupy consecutive indices: a first index of 40 and a count of 3 give 40, 41
    // and 42.
    for (int i = 0; i < variableGridCount; ++i) UpdateGridOutputs(firstVariableGridIndex + i, true);
}

void defaultini::CreateGridStatistics() {
    if (!memoryGridTable) return;
    MemoryGridTable& table = *memoryGridTable;
    const int weightIndex = FindGrid("RelCellArea");
    // FindGrid gives 0 for an unknown name, so without this grid the statistics are built with
    // null weights.
    const Grid* weights = weightIndex > 0 ? table[weightIndex].data : nullptr;
    StatisticRegistryEntry* registry = RegistryEntries(statisticRegistry);
    const int capacity = RegistryCapacity(statisticRegistry, statisticRegistryCapacity);
    const std::span<const int> outputList = OutputSubbasinList(outputSubbasinCodes, outputSubbasinCount);

    for (const int index : standardRange) {
        MemoryGridRecord& entry = table[index];
        if (entry.statfile.empty()) continue;
        entry.statisticZoneGrid = table[MemoryGridTable::kZoneGridEntry].data;
        entry.statisticCodeMap = zoneIndexOfCode;
        // The zone table is filled separately for each entry because the statistic sums into it,
        // while the code map is shared and only read.
        AssignZoneTable(entry.statisticZoneTable, zoneRecords, zoneCount, ZoneCopy::kWithAreaSum2);
        int error = 0;
        // The span views the entry's own zone table, so that table is filled first and must not be
        // resized while the statistic uses it.
        entry.statistic = std::make_unique<zonalstatistic>(
            error, *log, registry, capacity, weights, gridRows, gridColumns,
            std::span<ZoneRecord>(entry.statisticZoneTable), entry.statcode, 5, entry.statfile, DefaultOutputDirectory,
            outputList);
        // The error leaves as a plain int, and entries set up earlier in the loop keep their
        // statistics.
        if (error != 0) throw error;
        entry.statistic->WriteHeader(entry.internalName, "(default)", registry, capacity);
    }
}

void defaultini::BeginGridStatistics() {
    if (!memoryGridTable) return;
    for (const int index : standardRange) {
        if (zonalstatistic* statistic = (*memoryGridTable)[index].statistic.get()) statistic->ResetSums();
    }
}

void defaultini::AccumulateGridStatistics() {
    if (!memoryGridTable || !activeRowRanges) return;
    const double nodata = nodataValue;
    std::vector<MemoryGridRecord*> entries;
    for (const int index : standardRange) {
        MemoryGridRecord& entry = (*memoryGridTable)[index];
        const zonalstatistic* statistic = entry.statistic.get();
        const Grid* zone = entry.statisticZoneGrid;
        // Testing here lets the parallel passes dereference the zone grid and the data without
        // further checks.
        if (!statistic || !statistic->IsOn() || !zone || !*zone || !entry.data || !*entry.data) continue;
        entries.push_back(&entry);
    }
    // Every statistic sums into a zone table of its own.
    RunPassesInParallel(static_cast<int>(entries.size()), [&](int i) {
        MemoryGridRecord& entry = *entries[static_cast<std::size_t>(i)];
        zonalstatistic* statistic = entry.statistic.get();
        const Grid* zone = entry.statisticZoneGrid;
        const int rows = std::min({gridRows, zone->LastRow(), entry.data->LastRow()});
        const int columns = std::min({gridColumns, zone->LastColumn(), entry.data->LastColumn()});
        const int* codeMap = entry.statisticCodeMap;
        // With a highest code of 20, codes from 0 up to but not including 21 pass the test below
        // and are truncated to an index. Without a map the limit is -1, so no code passes and the
        // null map is never read.
        const double lastCode = codeMap ? maxZoneCode : -1;
        for (int r = 1; r <= rows; ++r) {
            const double* zones = (*zone)[r];
            const double* values = (*entry.data)[r];
            const int last = std::min(activeRowRanges[r].lastCol, columns);
            for (int c = std::max(activeRowRanges[r].firstCol, 1); c <= last; ++c) {
                const double code = zones[c];
                if (code == nodata) continue;
                // A code outside the map belongs to no zone.
                const int zoneIndex = code >= 0 && code < lastCode + 1 ? codeMap[static_cast<int>(code)] : -1;
                statistic->AddValue(r, c, zoneIndex, values[c], 1.0);
            }
        }
    });
}

void defaultini::CompleteGridStatistics(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (!memoryGridTable) return;
    for (const int index : standardRange) {
        if (zonalstatistic* statistic = (*memoryGridTable)[index].statistic.get()) {
            // The date runs from year to hour here, the reverse of this method's parameters. They
            // share one type, so a swap would compile unnoticed.
            statistic->CompleteStep(year, month, day, hour);
        }
    }
}

void defaultini::FlushGridStatistics() {
    if (!memoryGridTable) return;
    for (const int index : standardRange) {
        if (zonalstatistic* statistic = (*memoryGridTable)[index].statistic.get()) statistic->FlushBuffer();
    }
}

void defaultini::FinishGridStatistics() {
    if (!memoryGridTable) return;
    for (const int index : standardRange) {
        MemoryGridRecord& entry = (*memoryGridTable)[index];
        if (!entry.statistic) continue;
        entry.statistic->Finish();
        // The statistic goes before the zone table that it was given a view of.
        entry.statistic.reset();
        entry.statisticZoneTable = {};
        entry.statisticZoneGrid = nullptr;
        entry.statisticCodeMap = nullptr;
    }
}
