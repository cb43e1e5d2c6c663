/*
 * Sets up a small in-memory run for siltingupclass and builds the model from it. Section renders
 * the control-file text; SiltingFixture fills the grids, tables and zones and hands their
 * addresses to the settings. A test first changes cells, records or settings, then calls Build or
 * BuildError, which write the control file and construct the model from it. Results are read back
 * through Owned for grids and File for written files. As the settings point into the fixture, it
 * has to outlive the model.
 */
#pragma once

#include <cmath>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/statistic_registry.h"
#include "landsurface/siltingup.h"
#include "support/test_support.h"
#include "tables/landuse_record.h"
#include "tables/soil_type.h"

namespace silting_testing {

inline constexpr double kNodata = -9999;
// Land-use positions: a meadow without tillage, a field tilled on days 100 and 200.
inline constexpr int kMeadow = 1;
inline constexpr int kField = 2;
// Soil positions: a loam and a stony sand.
inline constexpr int kLoam = 1;
inline constexpr int kStonySand = 2;

// The "[SiltingUpModel]" section, 60-minute steps, with the parts a test changes.
struct Section {
    std::string methodLine = "1   method";  // empty: no method line
    std::string statisticCodes[2] = {"1001", "1001"};
    // Has to end with a line break, because Text() puts readStates directly behind it.
    std::string subbasinBlock = "1 3\n1 1\n";
    std::string readStates = "0";
    std::string tail;  // A..H or the expression block
    std::string switchValue = "1";

    // For a run with the one zone 1, whose minimum rain pause is a day.
    static Section OneZone() {
        Section section;
        section.subbasinBlock = "1\n1\n";
        return section;
    }

    // Joins the parts in a fixed order. An empty methodLine drops its whole line, so the
    // sdisp.stat line then follows the time step directly.
    std::string Text() const {
        const std::string method = methodLine.empty() ? "" : methodLine + "\n";
        return "[SiltingUpModel]\n" + switchValue + "  switch\n60  time step\n" + method + "sdisp.stat " +
               statisticCodes[0] + "\nqdsu.stat " + statisticCodes[1] +
               "\ndisp.asc\n0\npause.asc\n0\nekin.asc\n0\ntsbb.asc\n0\nqdsu.asc\n0\n" + subbasinBlock + readStates +
               "  read states\n" + tail;
    }
};

// A run of rows x columns cells whose zone codes 1..zones repeat along each
// row; the last cell of row 1 lies outside the catchment. Every cell holds the
// field on the loam, no vegetation, 1 mm of rain and an empty store.
class SiltingFixture {
public:
    // Grids come first, then the tables, then the settings, which take the addresses of the
    // finished tables.
    SiltingFixture(int rows, int columns, int zones) : rows_(rows), columns_(columns), zones_(zones),
        helper(capture.log(), "helper", false, false, "", "") {
        zone = Make(0);
        // Codes repeat by column: 7 columns and 3 zones give 1 2 3 1 2 3 1.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) zone[r][c] = 1 + (c - 1) % zones;
        // Goes together with the shortened range of row 1 below; change both or neither.
        zone[1][columns] = kNodata;
        elevation = Make(500);
        relCellArea = Make(1);
        regions = Make(0);
        landUse = Make(kField);
        cover = Make(0);
        soil = Make(kLoam);
        store = Make(0);
        precipitation = Make(1);
        // The table stores the address of the member grid, not a copy, so later changes to its
        // cells are seen through the table too.
        table[1].data = &zone;
        table[1].internalName = "[zone_grid]";
        table[2].data = &elevation;
        table[2].internalName = "[elevation_model]";
        Add("RelCellArea", relCellArea);
        Add("MPIRegions", regions);
        Add("landuse1", landUse);
        Add("vegetation_coverage_degree1", cover);
        Add("soil_types", soil);
        Add("SurfStorSiltingUp", store);
        Add("precipitation", precipitation);

        landUses.resize(3);
        // Position 0 is not a land use: its Code equals the number of records behind it. The soil
        // table follows the same pattern.
        landUses[0].Code = 2;
        landUses[kMeadow].Code = 1;
        landUses[kField].Code = 2;
        // The leading entry is day 200 moved back by 366 days, -166, and is not included in the
        // count of 2. It gives days before 100 an earlier tillage: day 50 lies 50 + 166 = 216 days
        // after it.
        landUses[kField].SoilTillage = {200 - 366, 100, 200};
        landUses[kField].SoilTillageCount = 2;
        soils.resize(3);
        soils[0].code = 2;
        soils[kLoam].code = 1;
        soils[kLoam].sand = 0.5;
        soils[kLoam].silt = 0.3;
        soils[kLoam].clay = 0.2;
        // Different values per parameter, so mixing up two indices would show in a result that
        // depends on them.
        for (int i = 1; i <= 10; ++i) soils[kLoam].SU_PAR[static_cast<std::size_t>(i)] = i;
        soils[kStonySand].code = 2;
        // Fine soil adds up to 0.75 and the two stone fractions to 0.25, together 1.
        soils[kStonySand].sand = 0.6;
        soils[kStonySand].silt = 0.1;
        soils[kStonySand].clay = 0.05;
        soils[kStonySand].stones1 = 0.15;
        soils[kStonySand].stones4 = 0.1;

        zoneMap.assign(static_cast<std::size_t>(zones) + 1, 0);
        zoneRecords.assign(static_cast<std::size_t>(zones) + 1, ZoneRecord{});
        // Record 0 carries a total of 0.01 per cell, e.g. 0.06 for 2 x 3 cells, whereas the zone
        // records hold shares that add up to 1.
        zoneRecords[0].areaFraction = 0.01 * rows * columns;
        for (int k = 1; k <= zones; ++k) {
            zoneMap[static_cast<std::size_t>(k)] = k;
            zoneRecords[static_cast<std::size_t>(k)].code = k;
            zoneRecords[static_cast<std::size_t>(k)].areaFraction = 1.0 / zones;
        }
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        ranges[1].lastCol = columns - 1;
        // With one column, row 1 has no cell inside the catchment, and the line above would leave
        // the range 1 to 0; the default range replaces it.
        if (columns == 1) ranges[1] = ActiveRowRange{};

        const std::string dir = capture.dir().path().string() + "/";
        settings.moduleName = siltingupclass::kModuleName;
        settings.symbolFileName = dir + "run.ctl_0.$$$";
        settings.DefaultOutputDirectory = dir;
        settings.InitialStateDirectory = dir;
        settings.cellSize = 100;
        settings.nodataValue = kNodata;
        settings.gridColumns = columns;
        settings.gridRows = rows;
        settings.memoryGridTable = &table;
        // Raw pointers into the vectors: records may be edited in place afterwards, but resizing a
        // vector can leave its pointer dangling.
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.activeRowRanges = ranges.data();
        settings.zoneCount = zones;
        settings.maxZoneCode = zones;
        settings.outputInterval = 24;
        settings.statisticRegistry = &registry;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.landUseTable = landUses.data();
        settings.soilTable = soils.data();
        settings.endYear = 2030;
    }

    // Indices run from 0, but values are set from 1 on; row 0 and column 0 stay as allocated.
    Grid Make(double value) {
        Grid grid = helper.AllocateGrid(0, rows_, 0, columns_);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) grid[r][c] = value;
        return grid;
    }
    // Registers a grid of the test at the next entry.
    void Add(const std::string& name, Grid& grid) {
        const int index = table.FirstFreeEntry();
        table[index].data = &grid;
        table[index].internalName = name;
        table[index].fileName = name;
    }
    // Overwrites in place, so the table entry stays valid. Used on zone, it also replaces the
    // nodata cell.
    void Fill(Grid& grid, double value) {
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) grid[r][c] = value;
    }

    // The file is rewritten on each call, so several models can be built in turn from different
    // sections.
    std::unique_ptr<siltingupclass> Build(const Section& section) {
        testing_support::WriteFile(settings.symbolFileName, section.Text());
        auto model = std::make_unique<siltingupclass>(capture.log(), settings);
        model->SetInitialized(1);
        return model;
    }
    // The code the construction throws, or -1.
    int BuildError(const Section& section) {
        // The model is local to the lambda, so one that constructs without error is destroyed
        // before the return.
        testing_support::WriteFile(settings.symbolFileName, section.Text());
        return ThrownCode([&] { siltingupclass model(capture.log(), settings); });
    }
    // Returns the first entry with that name, whoever registered it, and throws if none matches.
    const Grid& Owned(const std::string& name) const {
        for (int i = 1; i < MemoryGridTable::kFullIndex; ++i)
            if (table[i].internalName == name) return *table[i].data;
        throw std::runtime_error("no grid " + name);
    }
    // Looks in the directory that the settings name for output and initial states.
    std::string File(const std::string& name) const {
        return testing_support::ReadFile(capture.dir().path() / name);
    }

    int rows_, columns_, zones_;
    // Must stay declared before helper: members are initialised in declaration order, and helper
    // is constructed with capture.log().
    LogCapture capture;
    modelobject helper;
    MemoryGridTable table;
    Grid zone, elevation, relCellArea, regions, landUse, cover, soil, store, precipitation;
    std::vector<LandUseRecord> landUses;
    std::vector<SoilTypeRecord> soils;
    std::vector<int> zoneMap;
    std::vector<ZoneRecord> zoneRecords;
    std::vector<ActiveRowRange> ranges;
    StatisticRegistry registry;
    GlobalSettings settings;
};

}  // namespace silting_testing
