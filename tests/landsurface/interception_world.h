#pragma once

// A small run for the interception model: zone grid, elevation model, the
// land-use layers and the grids of evapotranspiration it binds, each filled
// with one value, a land-use table of a land use with a capacity (code 1) and
// one without (code 2), and a control file with a complete
// "[interception_model]". Shared by the tests and the benchmark.

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "framework/statistic_registry.h"
#include "framework/zones.h"
#include "landsurface/interzep.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse.h"

class InterceptionWorld {
public:
    static constexpr double N = -9999;  // grid nodata
    static constexpr double kCapacityPerLeafArea = 0.3;

    // All cells in zone 1; `layers` land-use layers, each of land use 1.
    InterceptionWorld(DiagnosticsLog& log, std::filesystem::path directory, int rows, int columns, int layers = 1)
        : helper_(log, "helper", false, false, "", ""), dir_(std::move(directory)), rows_(rows), columns_(columns) {
        zoneMap_ = {0, 1};
        zoneRecords_.resize(2);
        zoneRecords_[0] = {0, 0, 1, 0.01 * rows * columns, 0};
        zoneRecords_[1] = {double(rows * columns), double(rows * columns), 1, 1, double(rows * columns)};
        ranges_.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        ranges_[0] = ActiveRowRange{};
        landUse_.resize(3);
        landUse_[0].Code = 2;
        landUse_[1].Code = 1;
        landUse_[1].IntercepCap = kCapacityPerLeafArea;
        landUse_[2].Code = 2;
        if (layers > 1) {
            multilayer_.resize(2);
            multilayer_[0].code = 1;
            multilayer_[1].code = 1;
            multilayer_[1].layerCount = layers;
        }
        Add("[zone_grid]", 1);
        Add("[elevation_model]", 500);
        Add("RelCellArea", 1);
        Add("MPIRegions", 0);
        Add("precipitation", 2);
        for (int k = 1; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            Add("landuse" + n, 1);
            Add("leaf_area_index" + n, 4);
            Add("vegetation_coverage_degree" + n, 0.5);
        }
        for (int k = 0; k <= layers; ++k) {
            const std::string n = std::to_string(k);
            Add("pot_transpiration" + n, 3);
            Add("potential_InterceptionEvap" + n, 1);
            Add("real_transpiration" + n, 0);
        }

        settings.moduleName = interzeptionsmodellklasse::kModuleName;
        settings.symbolFileName = (dir_ / "run.ctl").string();
        settings.DefaultOutputDirectory = dir_.string() + "/";
        settings.InitialStateDirectory = dir_.string() + "/";
        settings.statisticRegistry = &registry_;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.min_to_int_end = 60;
        settings.cellSize = 100;
        settings.nodataValue = N;
        settings.gridColumns = columns;
        settings.gridRows = rows;
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap_.data();
        settings.zoneRecords = zoneRecords_.data();
        settings.activeRowRanges = ranges_.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.outputInterval = 100000;
        settings.endYear = 2030;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
        settings.landUseTable = landUse_.data();
        settings.multilayerLandUseTable = layers > 1 ? multilayer_.data() : nullptr;
    }
    InterceptionWorld(const InterceptionWorld&) = delete;
    InterceptionWorld& operator=(const InterceptionWorld&) = delete;

    ~InterceptionWorld() {
        if (module) {
            module->ReleaseTracers();
            module->ReleaseModule();
        }
    }

    // A grid in the next free entry (or the one of that name), every cell `value`.
    Grid& Add(const std::string& name, double value) {
        Grid& grid = grids_[name];
        if (!grid) {
            grid = helper_.AllocateGrid(0, rows_, 0, columns_);
            const int entry = name == "[zone_grid]" ? 1 : table.FirstFreeEntry();
            table[entry].data = &grid;
            table[entry].internalName = name;
            table[entry].fileName = name;
        }
        for (int r = 1; r <= rows_; ++r) {
            for (int c = 1; c <= columns_; ++c) grid[r][c] = value;
        }
        return grid;
    }
    Grid& operator[](const std::string& name) { return grids_.at(name); }
    // The grid can no longer be found; its entry stays taken.
    void Remove(const std::string& name) {
        for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
            if (table[i].internalName == name) table[i].internalName = "removed " + name;
        }
    }

    // Values of the section after switch and time step, one entry per line.
    std::vector<std::string> lines = {
        "2                  method",
        "throughfall.asc    throughfall grid",
        "0                  write code",
        "throughfall.stat 0 statistic",
        "evaporation.asc    evaporation grid",
        "0                  write code",
        "evaporation.stat 0 statistic",
        "storage.asc        storage grid",
        "0                  write code",
        "storage.stat 0     statistic",
        "0.25               SIdicke",
        "0                  read storage grids",
    };
    std::string moduleSwitch = "1";

    // Writes the control file and makes the module; failures are thrown.
    interzeptionsmodellklasse& Make() {
        std::ofstream file(settings.symbolFileName);
        file << "[interception_model]\n" << moduleSwitch << "  switch\n60  time step\n";
        for (const std::string& line : lines) file << line << "\n";
        file.close();
        module = std::make_unique<interzeptionsmodellklasse>(*helper_.log, settings);
        return *module;
    }

    GlobalSettings settings;
    MemoryGridTable table;
    std::unique_ptr<interzeptionsmodellklasse> module;
    std::vector<LandUseRecord> landUse_;

private:
    modelobject helper_;
    std::filesystem::path dir_;
    int rows_;
    int columns_;
    StatisticRegistry registry_;
    std::map<std::string, Grid> grids_;
    std::vector<int> zoneMap_;
    std::vector<ZoneRecord> zoneRecords_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<MultilayerLandUseRecord> multilayer_;
};
