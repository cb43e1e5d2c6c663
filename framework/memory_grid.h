#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/zonal_statistic.h"
#include "framework/zones.h"

// One entry of the memory-grid table: a grid that several modules share,
// found by its internal name, with what the output engine, the periodic
// re-reading and the grid statistics keep for it. An empty internalName
// means a free entry.
struct MemoryGridRecord {
    // The values: the registering module's Grid object, which must stay in
    // place (a member) while it is registered; the table never frees it.
    Grid* data = nullptr;
    Grid sumGrid;                     // sum or mean accumulation (sumPeriodCode != 0)
    Grid minGrid;                     // running minimum (wantMin)
    Grid maxGrid;                     // running maximum (wantMax)
    GridStack* stack = nullptr;       // values of a grid with levels; owned by the registering module
    int levelCount = 1;
    std::string fileName;
    std::string sumFileName;          // base names of the accumulated outputs
    std::string minFileName;
    std::string maxFileName;
    std::string internalName;         // the lookup key
    int writeCode = 0;                // ones digit of the write code: when the grid is written
    int sumPeriodCode = 0;            // tens digit: period of the sum or mean output
    int wantMin = 0;                  // hundreds digit 1 or 3
    int wantMax = 0;                  // hundreds digit 2 or 3
    int minMaxStarted = 0;            // the minimum and maximum grids hold values
    int fillcode = 0;
    int useOwnGrid = 0;               // 0: level 1 of the stack is copied into data before output
    double stepsAccumulated = 1.0;    // steps summed into sumGrid since its last output
    // DateCode of the last output call (UpdateGridOutputs, WriteDueGrid) when
    // it came before the run end, else 0: the run-end outputs that a run
    // whose inputs end early still owes.
    std::int64_t runEndOwedAt = 0;
    std::int64_t stackRunEndOwedAt = 0;
    int vegPeriodDigit = 0;           // thousands digit: vegetation-period output
    Grid vegPeriodGrid;
    std::string vegPeriodFileName;
    int vegPeriodEnded = 0;
    int vegPeriodReset = 0;
    Grid* vegetationStartGrid = nullptr;   // found in the table, not owned
    Grid* vegetationStopGrid = nullptr;
    Grid* vegetationDurationGrid = nullptr;
    int periodCount = -1;             // periodic re-reading every so many units; <= 0 never
    int periodCounter = -1;
    int periodStep = 0;
    int periodStepCounter = 0;
    int periodLastValue = 0;          // the last hour, day, month or year seen
    std::string periodUnit;           // holds "H", "D", "M" or "Y"
    std::string periodicFileName;
    bool persistent = true;           // false: returns to backupGrid after persistentSteps
    bool restorePending = false;
    Grid backupGrid;
    int persistentSteps = 0;
    int persistentStepCounter = 0;
    double defaultValue = 0;          // value of a grid that is not read
    std::string outname;              // output file name; empty until set
    int statcode = 0;
    std::string statfile;
    // The grid's zonal statistic and what it accumulates with; the settings
    // module fills and releases them.
    std::vector<ZoneRecord> statisticZoneTable;  // the statistic's own zone table, records 0..zone count
    std::unique_ptr<zonalstatistic> statistic;
    const Grid* statisticZoneGrid = nullptr;
    const int* statisticCodeMap = nullptr;        // zone index of each zone code
    int readcode = 1;                 // 1: the grid is read from its file
    int outnameOwned = 0;             // 1: RegisterGrid filled outname, the release clears it
    bool restartState = false;        // a restart reads it: the grid itself is written exactly
};

// The table of 1001 entries. Entry 0 stays empty; lookups and registrations
// use entries 1 to 999, and 1000 marks the table as full.
class MemoryGridTable {
public:
    static constexpr int kEntryCount = 1001;
    static constexpr int kFullIndex = 1000;
    // The entries the settings module fills first: the zone grid and the elevation model.
    static constexpr int kZoneGridEntry = 1;
    static constexpr int kElevationEntry = 2;

    MemoryGridTable() : entries_(kEntryCount) {}
    MemoryGridTable(const MemoryGridTable&) = delete;
    MemoryGridTable& operator=(const MemoryGridTable&) = delete;

    MemoryGridRecord& operator[](int index) { return entries_[static_cast<std::size_t>(index)]; }
    const MemoryGridRecord& operator[](int index) const { return entries_[static_cast<std::size_t>(index)]; }
    int size() const { return kEntryCount; }

    // The first entry of 1..999 with no internal name, no file name and no
    // values; kFullIndex when there is none. Every registration takes its
    // entry from here, so no rule can hand out an entry another one holds.
    int FirstFreeEntry() const;

private:
    std::vector<MemoryGridRecord> entries_;
};
