#pragma once

// A small run for the irrigation model: the grids of the soil model it binds,
// each filled with one value, subbasins given by column (column c belongs to
// subbasin c when there are as many subbasins as columns, else all to 1),
// an irrigation table, routing arrays for them and a control file with a
// complete "[irrigation]". Shared by the tests and the benchmark.

#include <array>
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
#include "landsurface/irrigate.h"
#include "tables/irrigation_table.h"

class IrrigationWorld {
public:
    static constexpr double N = -9999;  // grid nodata

    // `subbasins` zones of equal area with codes 10, 20, ...; zone grid
    // value of column c: the code of subbasin c (or of 1).
    IrrigationWorld(DiagnosticsLog& log, std::filesystem::path directory, int rows, int columns, int subbasins = 1)
        : helper_(log, "helper", false, false, "", ""), dir_(std::move(directory)), rows_(rows), columns_(columns),
          n_(subbasins) {
        zoneMap_.assign(static_cast<std::size_t>(10 * n_) + 1, 0);
        zoneRecords_.resize(static_cast<std::size_t>(n_) + 1);
        zoneRecords_[0] = {0, 0, 1, 0.01 * rows * columns, 0};
        for (int i = 1; i <= n_; ++i) {
            zoneMap_[static_cast<std::size_t>(10 * i)] = i;
            zoneRecords_[static_cast<std::size_t>(i)] = {0, 0, 10.0 * i, 1.0 / n_, 0};
        }
        ranges_.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        ranges_[0] = ActiveRowRange{};
        Grid& zone = Add("[zone_grid]", 10);
        if (n_ == columns) {
            for (int r = 1; r <= rows; ++r) {
                for (int c = 1; c <= columns; ++c) zone[r][c] = 10.0 * c;
            }
        }
        Add("MPIRegions", 0);
        Add("precipitation", 0);
        Add("irrigation_codes", 0);
        Add("Max_Pumping", 100);
        Add("irrigation_amounts", 0);
        Add("SB_1_grid", 0.3);
        Add("SBLOW_grid", 0.2);
        Add("SBHIGH_grid", 0.4);
        Add("ETR2ETP", 1);
        Add("root_depth1", 0.5);

        rules.resize(1);
        for (int t = 0; t <= 9; ++t) {
            maxirrig.emplace_back(static_cast<std::size_t>(n_) + 1, 0.0);
            fromReservoirs.emplace_back(static_cast<std::size_t>(n_) + 1, 0.0);
        }
        for (auto& row : targets) row.assign(static_cast<std::size_t>(2 * n_) + 1, 0);
        for (auto& row : abfrel) row.assign(static_cast<std::size_t>(n_) + 1, 1.0);

        settings.moduleName = irrigationclass::kModuleName;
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
        settings.zoneCount = n_;
        settings.maxZoneCode = 10 * n_;
        settings.outputInterval = 100000;
        settings.endYear = 2030;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
    }
    IrrigationWorld(const IrrigationWorld&) = delete;
    IrrigationWorld& operator=(const IrrigationWorld&) = delete;

    ~IrrigationWorld() {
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

    // Appends a rule and returns its position (its irrigation code after the code check).
    int AddRule(int method, int origin, double etrEtpStart = 0) {
        IrrigationRule& rule = rules.emplace_back();
        rule.code = static_cast<int>(rules.size()) - 1;
        rule.method = method;
        rule.origin = origin;
        rule.etrEtpStart = etrEtpStart;
        rule.month.assign(1, 0);
        rule.day.assign(1, 0);
        rule.amount.assign(1, 0);
        rules[0].code = rule.code;
        return rule.code;
    }
    void AddDate(int position, int month, int day, double amount) {
        IrrigationRule& rule = rules[static_cast<std::size_t>(position)];
        rule.month.push_back(month);
        rule.day.push_back(day);
        rule.amount.push_back(amount);
        ++rule.tabcnt;
    }

    // Values of the section after switch and time step, one entry per line.
    std::vector<std::string> lines = {
        "groundwater.stat 0   groundwater statistic",
        "surface.stat 0       surface-water statistic",
    };
    std::string moduleSwitch = "1";
    int timeStep = 60;

    // Writes the control file and makes the module; failures are thrown.
    irrigationclass& Make() {
        std::ofstream file(settings.symbolFileName);
        file << "[irrigation]\n" << moduleSwitch << "  switch\n" << timeStep << "  time step\n";
        for (const std::string& line : lines) file << line << "\n";
        file.close();
        settings.irrigationTable = rules.data();
        module = std::make_unique<irrigationclass>(*helper_.log, settings);
        return *module;
    }
    // The links of the application, without a riverflow table.
    void Link() {
        module->SetMaxIrrigation(&maxirrig, &fromReservoirs);
        module->SetRoutingTargets(&targets);
        module->SetAbfrel(&abfrel);
        module->BindTracerStorages();
    }

    GlobalSettings settings;
    MemoryGridTable table;
    std::unique_ptr<irrigationclass> module;
    std::vector<IrrigationRule> rules;
    std::vector<std::vector<double>> maxirrig;  // [tracer 0..9][0..n]
    std::vector<std::vector<double>> fromReservoirs;
    std::array<std::vector<int>, 3> targets;  // row 1: downstream subbasin
    std::array<std::vector<double>, 2> abfrel;
    std::vector<ZoneRecord> zoneRecords_;

private:
    modelobject helper_;
    std::filesystem::path dir_;
    int rows_;
    int columns_;
    int n_;
    StatisticRegistry registry_;
    std::map<std::string, Grid> grids_;
    std::vector<int> zoneMap_;
    std::vector<ActiveRowRange> ranges_;
};
