/*
 * Builds a complete model input in memory, so that soil modules can run without reading grid
 * files. MakeCatchment sets the grid size first, fills the grids, registers their addresses in the
 * memory-grid table and then points the global settings at the vectors of the fixture. Table and
 * settings hold plain pointers, so the fixture has to stay alive and its vectors unchanged in size
 * while a module runs. SetLandUseLayers and MakeSoil can be called again afterwards to vary the
 * setup.
 */
#pragma once

// A small catchment for the modules of the soil: a grid of rows x columns
// cells with every input grid in the memory-grid table, one zone, a soil
// zone grid and one soil type of L layers.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/global_settings.h"
#include "framework/memory_grid.h"
#include "framework/memory_handling.h"
#include "framework/statistic_registry.h"
#include "support/test_support.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_type.h"

namespace catchment_testing {

constexpr double kNodata = -9999;

struct GridMaker : memory_handling {};

// Changes the current directory for one scope and restores it on leaving, also when a failed
// assertion returns early. The directory belongs to the whole process, so nested objects must end
// in reverse order.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    // A copy would restore the directory a second time, at the end of its own scope.
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

class CatchmentFixture : public testing::Test {
protected:
    // rows x columns; zone codes row by row (kNodata for no cell).
    void MakeCatchment(int rows, int columns, const std::vector<double>& soilZones, int layers = 3,
                       double thickness = 0.1) {
        // Filled takes its size from these two members, so they are set before the first grid is
        // made.
        rows_ = rows;
        columns_ = columns;
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{});
        // Row 0 as the settings module leaves it.
        ranges[0] = {0, -1};
        for (int r = 1; r <= rows; ++r) ranges[static_cast<std::size_t>(r)] = {1, columns};
        mainZones = Filled(1);
        table[1].data = &mainZones;
        table[1].internalName = "[zone_grid]";
        table[1].fileName = "zones.asc";
        elevation = Filled(100);
        table[2].data = &elevation;
        table[2].internalName = "[elevation_model]";
        table[2].fileName = "dem.asc";
        soilZoneGrid = Filled(0);
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c)
                soilZoneGrid[r][c] = soilZones[static_cast<std::size_t>((r - 1) * columns + c - 1)];
        Add("zonegrid_soilmodel", soilZoneGrid);
        SetLandUseLayers(1);
        for (const char* name : {"SurfaceEvaporationResistance", "albedo", "potential_evaporation",
                                 "real_evaporation", "slope_angle", "precipitation"}) {
            AddFilled(name, name == std::string("slope_angle") ? 45.0 : 0.0);
        }
        AddFilled("soil_types", 1);
        MakeSoil(layers, thickness);

        // Code 1 leads to record 1; element 0 fills the place of a code that is not used.
        mainZoneMap = {0, 1};
        mainZoneRecords = {{}, {0, 0, 1, 1, 0}};
        settings.symbolFileName = (dir / "run.ctl").string();
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = mainZoneMap.data();
        settings.zoneRecords = mainZoneRecords.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.activeRowRanges = ranges.data();
        settings.gridRows = rows;
        settings.gridColumns = columns;
        settings.cellSize = 1000;
        settings.nodataValue = kNodata;
        settings.statisticRegistry = &registry;
        settings.statisticRegistryCapacity = 200;
        settings.outputInterval = 1;
        // The trailing slash lets a file name be appended directly.
        settings.DefaultOutputDirectory = dir.path().string() + "/";
    }

    // Land-use and transpiration grids of N layers (N > 1: a multilayer table).
    void SetLandUseLayers(int layers) {
        for (int i = 1; i <= layers; ++i) {
            for (const char* name : {"landuse", "root_depth", "vegetation_coverage_degree", "leaf_area_index",
                                     "SurfaceCanopyResistance", "SurfaceIntercepResistance", "RoughnessLength"}) {
                if (FindEntry(name + std::to_string(i)) == 0) AddFilled(name + std::to_string(i), 1);
            }
        }
        // Transpiration starts at index 0, one grid more than there are layers.
        for (int i = 0; i <= layers; ++i) {
            for (const char* name : {"pot_transpiration", "real_transpiration"}) {
                if (FindEntry(name + std::to_string(i)) == 0) AddFilled(name + std::to_string(i), 0);
            }
        }
        if (layers > 1) {
            // Records count from 1, matching the value 1 in the landuse grids.
            multilayer.assign(2, MultilayerLandUseRecord{});
            multilayer[1].layerCount = layers;
            settings.multilayerLandUseTable = multilayer.data();
        }
    }

    // Replaces the soil table with one uniform soil at index 1. The settings get no pointer to it,
    // so a test hands over soils itself.
    void MakeSoil(int layers, double thickness) {
        soils.assign(2, SoilTypeRecord{});
        soils[0].code = 1;
        SoilTypeRecord& soil = soils[1];
        soil.code = 1;
        soil.layerCount = layers;
        const auto n = static_cast<std::size_t>(layers) + 1;
        soil.thickness.assign(n, thickness);
        soil.theta_sat.assign(n, 0.4);
        soil.theta_res.assign(n, 0.05);
        soil.alpha.assign(n, 2.0);
        soil.Par_n.assign(n, 1.5);
        soil.Par_m.assign(n, 1.0 - 1.0 / 1.5);
        soil.Par_tau.assign(n, 0.5);
        soil.ksat.assign(n, 1e-5);
        soil.maxratio = 1000;  // the default of block entries
        soil.BuildLayerTables();
    }

    Grid Filled(double value) {
        // Row 0 and column 0 are allocated but not filled, so nothing should depend on their
        // values.
        Grid grid = maker.AllocateGrid(0, rows_, 0, columns_);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) grid[r][c] = value;
        return grid;
    }
    int FindEntry(const std::string& name) const {
        for (int i = 1; i < 1000; ++i)
            if (table[i].internalName == name) return i;
        // Entry 0 is not searched, which leaves 0 free to mean that the name was not found.
        return 0;
    }
    // Registers a grid owned by the fixture in the next free entry.
    Grid& Add(const std::string& name, Grid& grid) {
        const int index = table.FirstFreeEntry();
        table[index].data = &grid;
        table[index].internalName = name;
        table[index].fileName = name + ".asc";
        return grid;
    }
    Grid& AddFilled(const std::string& name, double value) {
        // Each grid sits on the heap, so its address in the table stays valid when the vector
        // grows.
        owned.push_back(std::make_unique<Grid>(Filled(value)));
        return Add(name, *owned.back());
    }

    std::string Console() const { return console.str(); }
    std::string ModelLog() const {
        const auto path = dir / "modell_0.log";
        // A log that was never written reads as empty text, so a test can check for silence
        // without a special case.
        return std::filesystem::exists(path) ? testing_support::ReadFile(path) : std::string();
    }

    testing_support::TempDir dir;
    std::ostringstream console;
    // Built from dir and console, which therefore have to be declared before it. Members end in
    // reverse order, so the log is gone before both.
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    GridMaker maker;
    MemoryGridTable table;
    StatisticRegistry registry;
    GlobalSettings settings;
    std::vector<ActiveRowRange> ranges;
    std::vector<int> mainZoneMap;
    std::vector<ZoneRecord> mainZoneRecords;
    std::vector<SoilTypeRecord> soils;
    std::vector<MultilayerLandUseRecord> multilayer;
    Grid mainZones, elevation, soilZoneGrid;
    std::vector<std::unique_ptr<Grid>> owned;
    int rows_ = 0;
    int columns_ = 0;
};

}  // namespace catchment_testing
