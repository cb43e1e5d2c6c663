/*
 * Puts together what the evapotranspiration module looks up when it is constructed: named grids in
 * a table, zone records, settings and a control file on disk. The constructor fills in values that
 * work; callers then change grids, settings or section lines, and Make() writes the file and
 * builds the module from it. Table and settings hold plain pointers into this object, so it has to
 * outlive the module's use of them, and the vectors behind them must not be resized.
 */
#pragma once

// A small run for the evapotranspiration model: zone grid, elevation model
// and the input grids it binds, each filled with one value, a control file
// with a complete "[evapotranspiration]" section and a "[lake_model]", and
// the settings a module is made with. Shared by the tests and the benchmark.

#include <cstdio>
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
#include "landsurface/etpetr.h"
#include "tables/multilayer_landuse.h"

class EtpWorld {
public:
    static constexpr double N = -9999;  // grid nodata

    // All cells in zone 1, at 500 m; one layer unless `layers` is above 1.
    EtpWorld(DiagnosticsLog& log, std::filesystem::path directory, int rows, int columns, int layers = 1)
        : helper_(log, "helper", false, false, "", ""), dir_(std::move(directory)), rows_(rows), columns_(columns),
          layers_(layers) {
        zoneMap_ = {0, 1};
        zoneRecords_.resize(2);
        zoneRecords_[0] = {0, 0, 1, 0.01 * rows * columns, 0};
        zoneRecords_[1] = {double(rows * columns), double(rows * columns), 1, 1, double(rows * columns)};
        // Rows and columns count from 1: each real row spans columns 1 to `columns`, and the
        // unused entry 0 goes back to the default range.
        ranges_.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        ranges_[0] = ActiveRowRange{};
        Add("[zone_grid]", 1);
        Add("[elevation_model]", 500);
        Add("RelCellArea", 1);
        Add("MPIRegions", 0);
        // Only a layered run gets a land-use table and the unnumbered landuse grid, whose value 1
        // matches the code in the records.
        if (layers > 1) {
            multilayer_.resize(2);
            multilayer_[0].code = 1;
            multilayer_[1].code = 1;
            multilayer_[1].layerCount = layers;
            multilayer_[1].k_extinct = 0.5;
            multilayer_[1].LAI_scale = 8;
            Add("landuse", 1);
        }
        for (int l = 1; l <= layers; ++l) {
            const std::string n = std::to_string(l);
            Add("landuse" + n, 1);
            Add("leaf_area_index" + n, 3);
            Add("root_depth" + n, 0.5);
            Add("vegetation_coverage_degree" + n, 0.8);
            Add("SurfaceCanopyResistance" + n, 70);
            Add("SurfaceIntercepResistance" + n, 5);
            Add("RoughnessLength" + n, 0.1);
        }
        Add("SurfaceEvaporationResistance", 150);
        Add("albedo", 0.2);
        Add("temperature", 15);
        Add("wind_speed", 2);
        Add("air_humidity", 0.6);
        Add("global_radiation", 400);

        settings.moduleName = verdunstungsmodellklasse::kModuleName;
        settings.symbolFileName = (dir_ / "run.ctl").string();
        settings.DefaultOutputDirectory = dir_.string() + "/";
        settings.InitialStateDirectory = dir_.string() + "/";
        settings.statisticRegistry = &registry_;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.latitude = 47.4;
        settings.longitude = 8.5;
        settings.referenceMeridian = 15;
        settings.timeShift = 0;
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
        // Large enough to keep progress lines out of the short runs; a test that wants to see one
        // sets it to 1.
        settings.outputInterval = 100000;
        settings.endYear = 2030;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
        // With a null table the module sets up a single vegetation layer beside the totals in
        // layer 0.
        settings.multilayerLandUseTable = layers > 1 ? multilayer_.data() : nullptr;
    }
    // A copy would carry settings and table entries that still point into the source object.
    EtpWorld(const EtpWorld&) = delete;
    EtpWorld& operator=(const EtpWorld&) = delete;

    ~EtpWorld() {
        // Members are destroyed in reverse order, so grids_ and registry_ are gone before `module`
        // is. Releasing here lets the module let go of them while they still exist.
        if (module) module->ReleaseModule();
    }

    // A grid in the next free entry (or the one of that name), every cell `value`;
    // outside the zone grid the nodata value.
    Grid& Add(const std::string& name, double value) {
        // A name seen for the first time yields an empty grid, which is then allocated and
        // registered; a known name is only refilled. Map nodes keep their address, so the pointer
        // stored in the table stays valid as further grids are added.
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
    // An unknown name throws std::out_of_range instead of quietly creating a grid that no table
    // entry refers to.
    Grid& operator[](const std::string& name) { return grids_.at(name); }
    // The grid can no longer be found; its entry stays taken, so lookups scan on.
    void Remove(const std::string& name) {
        // Only the name in the table changes. The grid stays in grids_, so a later Add() of the
        // same name refills it but does not make it visible to the module again.
        for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
            if (table[i].internalName == name) table[i].internalName = "removed " + name;
        }
    }
    // The cell leaves the catchment: zone and every input nodata there.
    void SetOutside(int row, int column) {
        // Covers the grids that exist at the time of the call; one added afterwards has its value
        // in this cell too. MPIRegions gets 0 rather than nodata, so the cell drops out because of
        // its zone and not because of its region.
        for (auto& [name, grid] : grids_) grid[row][column] = name == "MPIRegions" ? 0 : N;
        (*this)["[zone_grid]"][row][column] = N;
    }

    // Lines of the section after switch and time step, one entry per line.
    std::vector<std::string> lines = {
        "1            method",
        "0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2",
        "0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2",
        "1            fk",
        "etp.asc      ETP grid",
        "0            ETP write code",
        "etp.stat 0   ETP statistic",
        "etr.asc      ETR grid",
        "0            ETR write code",
        "etr.stat 0   ETR statistic",
        "pe.asc       potential evaporation grid",
        "0            write code",
        "pe.stat 0    statistic",
        "re.asc       real evaporation grid",
        "0            write code",
        "re.stat 0    statistic",
        "se.asc       snow evaporation grid",
        "0            write code",
        "se.stat 0    statistic",
        "eip.asc      EIP grid",
        "0            EIP write code",
        "eip.stat 0   EIP statistic",
        "rgex.stat 0  corrected radiation statistic",
        "0.2 0.5 0.3 0.0            CG",
        "0.072 -0.808 1.749 -0.239  CS",
        "0.7 0.05                   transmissivity",
        "1000                       amplitude height scale",
        "7 8 9 10 10 10 10 10 9 8 7 6  amplitudes",
        "0.6 0.1                    day share and annual variability",
    };
    // First line of the section; "0" and "-1" both switch the module off, and the remaining lines
    // are then not needed.
    std::string moduleSwitch = "1";
    std::string timeStep = "60";
    std::string lakeSection = "[lake_model]\n0  lake switch\n";

    // Writes the control file and makes the module; failures are thrown.
    verdunstungsmodellklasse& Make() {
        std::ofstream file(settings.symbolFileName);
        file << "[evapotranspiration]\n" << moduleSwitch << "  switch\n" << timeStep << "  time step\n";
        for (const std::string& line : lines) file << line << "\n";
        file << lakeSection;
        // The module's constructor reads this file, so the buffered text has to be on disk before
        // the next line runs.
        file.close();
        // If the constructor throws, the assignment does not take place and `module` stays null on
        // a fresh world; the set-up tests check for that.
        module = std::make_unique<verdunstungsmodellklasse>(*helper_.log, settings);
        return *module;
    }

    GlobalSettings settings;
    MemoryGridTable table;
    std::unique_ptr<verdunstungsmodellklasse> module;

private:
    modelobject helper_;
    std::filesystem::path dir_;
    int rows_;
    int columns_;
    int layers_;
    StatisticRegistry registry_;
    std::map<std::string, Grid> grids_;
    std::vector<int> zoneMap_;
    std::vector<ZoneRecord> zoneRecords_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<MultilayerLandUseRecord> multilayer_;
};
