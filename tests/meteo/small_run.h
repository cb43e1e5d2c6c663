/*
 * Builds a complete small run in memory: six grids allocated through a helper module, a table
 * listing them under their internal names, zone data, and global settings that point at all of it.
 * The settings and the table hold addresses of members of the same object, so a SmallRun has to
 * outlive whatever uses them and must not be copied or moved. Directories for output and initial
 * state are those of the log capture.
 */
#pragma once

#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/statistic_registry.h"

namespace meteo_testing {

inline constexpr double G = -9999;  // grid nodata

// A run of 2 x 3 cells of 1000 m, zones 1 and 2, one cell outside the
// catchment and one cell of another instance:
//   1 1 .        cell centres y = 1500
//   2 2 2(i1)    cell centres y = 500, x = 500, 1500, 2500
// Elevations 500 1500 . / 200 1500 1500.
struct SmallRun {
    SmallRun() : helper(capture.log(), "helper", false, false, "", "") {
        const double zoneCells[2][3] = {{1, 1, G}, {2, 2, 2}};
        const double heights[2][3] = {{500, 1500, G}, {200, 1500, 1500}};
        Grid* grids[] = {&zones, &elevation, &cellArea, &coordX, &coordY, &regions};
        for (Grid* grid : grids) *grid = helper.AllocateGrid(0, 2, 0, 3);
        for (int r = 1; r <= 2; ++r) {
            // Grids count rows and columns from 1 while the literal arrays count from 0, hence the
            // - 1 in both indices. An inactive cell carries nodata in all six grids.
            for (int c = 1; c <= 3; ++c) {
                zones[r][c] = zoneCells[r - 1][c - 1];
                elevation[r][c] = heights[r - 1][c - 1];
                const bool active = zones[r][c] != G;
                cellArea[r][c] = active ? 1 : G;
                coordX[r][c] = active ? (c - 0.5) * 1000 : G;
                // Row 1 is the northern one, so y falls as r grows: (2.5 - 1) * 1000 = 1500, then
                // 500.
                coordY[r][c] = active ? (2.5 - r) * 1000 : G;
                regions[r][c] = active ? 0 : G;
            }
        }
        regions[2][3] = 1;
        const char* names[] = {"[zone_grid]", "[elevation_model]", "RelCellArea", "CoordX", "CoordY", "MPIRegions"};
        for (int i = 0; i < 6; ++i) {
            table[i + 1].data = grids[i];
            table[i + 1].internalName = names[i];
        }
        table[1].fileName = "zones.asc";

        settings.moduleName = "temperature";
        settings.symbolFileName = Path("run.ctl");
        settings.DefaultOutputDirectory = capture.dir().path().string() + "/";
        settings.InitialStateDirectory = capture.dir().path().string() + "/";
        settings.statisticRegistry = &registry;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.xllCorner = 0;
        settings.yllCorner = 0;
        settings.cellSize = 1000;
        settings.nodataValue = G;
        settings.gridColumns = 3;
        settings.gridRows = 2;
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.activeRowRanges = ranges.data();
        settings.zoneCount = 2;
        settings.maxZoneCode = 2;
        settings.outputInterval = 24;
        settings.startYear = 2021;
        settings.startMonth = 4;
        settings.startDay = 1;
        settings.startHour = 0;
        settings.endYear = 2021;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
    }

    std::string Path(const std::string& name) const { return (capture.dir() / name).string(); }

    // The capture comes before the helper because the helper is constructed with its log.
    LogCapture capture;
    modelobject helper;
    MemoryGridTable table;
    Grid zones, elevation, cellArea, coordX, coordY, regions;
    // Indexed by zone code from 1. The settings keep raw pointers into this vector and the next
    // two, so none of them may be resized after construction.
    std::vector<int> zoneMap{0, 1, 2};
    // The shares match the mask: 2 of the 5 active cells are in zone 1 (0.4) and 3 in zone 2
    // (0.6).
    std::vector<ZoneRecord> zoneRecords{{0, 0, 0, 5, 0}, {2, 2, 1, 0.4, 2}, {3, 3, 2, 0.6, 3}};
    // Row 1 is active in columns 1 to 2 and row 2 in columns 1 to 3; the empty first entry keeps
    // the index equal to the row number. Change it together with zoneCells.
    std::vector<ActiveRowRange> ranges{{}, {1, 2}, {1, 3}};
    StatisticRegistry registry;
    GlobalSettings settings;
};

}  // namespace meteo_testing
