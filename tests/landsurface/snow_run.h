/*
 * Builds everything the snow model needs in memory, so that a test can run it on a catchment of a
 * few cells. SnowSection turns parameter values into control file text; SnowRun puts the input
 * grids into a table, writes that text to the capture's directory and constructs the module from
 * the shared settings. The usual order is to add further grids, call Make, fill in the weather,
 * call Step and then read the results with Cell or Storage. The free functions search the table
 * for an entry and compare one case under two thread counts.
 */
#pragma once

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/statistic_registry.h"
#include "landsurface/snowmod.h"
#include "support/test_support.h"
#include "tables/landuse_fixtures.h"

// A small catchment for the snow model and the values of its section.
namespace snow_run {

using testing_support::WriteFile;

constexpr double G = -9999;  // grid nodata
constexpr double kLandUseAlbedo = 0.2;

// The values of "[snow_model]" after switch and time step, in their order.
struct SnowSection {
    int method = 1;
    double transzone = 1, T0R = 0.5, T0 = 0, CWH = 0.1, CRFR = 0.5, C0 = 3, C1 = 0.5, C2 = 0.1, z0 = 0.005;
    double RMFMIN = 0.5, RMFMAX = 2.5, albedoMin = 0.45, albedoMax = 0.85;
    int readCode = 0;

    // The order of these lines is the format the model expects. Tests append further sections
    // after the last line or cut the text at a grid name. std::to_string writes six decimals: z0
    // goes out as 0.005000, while a value such as 1e-7 would go out as 0.
    std::string Text(int moduleSwitch, int timeStep) const {
        std::string t = "[snow_model]\n" + std::to_string(moduleSwitch) + " switch\n" + std::to_string(timeStep) +
                        " time step\n" + std::to_string(method) + " method\n";
        for (const double v : {transzone, T0R, T0, CWH, CRFR, C0, C1, C2, z0, RMFMIN, RMFMAX, albedoMin, albedoMax}) {
            t += std::to_string(v) + " value\n";
        }
        const char* gridPairs[] = {"rain", "snow", "days", "age"};
        for (const char* name : gridPairs) t += std::string(name) + ".asc\n0\nnone 0\n";
        t += "none 0 albedo statistic\n";
        t += "outflow.asc\n0\nnone 0\nmelt.asc\n0\nnone 0\n";
        t += "solid.asc\n0\nliquid.asc\n0\nnone 0\ntotal.asc\n0\n" + std::to_string(readCode) + " read code\n";
        return t;
    }
};

// A run of rows x columns cells of one zone, with the grids the snow model
// finds and one land use of albedo 0.2. Column 1 of row 1 stays outside the
// catchment when `withOutsideCell` is set.
class SnowRun {
public:
    SnowRun(int rows, int columns, bool withOutsideCell = false)
        : rows_(rows), columns_(columns), helper_(capture.log(), "helper", false, false, "", "") {
        // Rows and columns count from 1, so the vector has one element more than there are rows
        // and element 0 belongs to no row.
        ranges_.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        for (const char* name : {"[zone_grid]", "[elevation_model]", "RelCellArea", "MPIRegions", "zonegrid_soilmodel",
                                 "albedo", "landuse1", "temperature", "precipitation", "wind_speed"}) {
            Grid& grid = Add(name, 0);
            if (std::string(name) == "[elevation_model]") Fill(grid, 800);
            if (std::string(name) == "RelCellArea" || std::string(name) == "zonegrid_soilmodel" ||
                std::string(name) == "landuse1" || std::string(name) == "[zone_grid]") {
                Fill(grid, 1);
            }
        }
        if (withOutsideCell) {
            // Only the grids added so far get nodata here. Fill and later calls of Add write
            // ordinary values into this cell too, and ranges_ still spans it, so the mark that
            // lasts is the one in grids no test refills, such as "[zone_grid]".
            for (auto& [name, grid] : grids_) (*grid)[1][1] = G;
        }
        table[1].fileName = "zones.asc";
        table[5].fileName = "zones.asc";

        landUse_.resize(2);
        landUse_[0].Code = 1;
        landUse_[1] = landuse_fixtures::BlockEntry(2, {1, 366}, {kLandUseAlbedo, kLandUseAlbedo});
        landUse_[1].Code = 1;

        settings.moduleName = "snow_model";
        settings.symbolFileName = (capture.dir() / "run.ctl").string();
        settings.DefaultOutputDirectory = capture.dir().path().string() + "/";
        settings.InitialStateDirectory = capture.dir().path().string() + "/";
        // From here on settings holds raw pointers into this object's own members. A SnowRun must
        // therefore stay where it was built, and the vectors behind those pointers must not be
        // resized.
        settings.statisticRegistry = &registry;
        settings.statisticRegistryCapacity = StatisticRegistry::kCapacity;
        settings.latitude = 47.4;
        settings.longitude = 8.5;
        settings.referenceMeridian = 15;
        settings.cellSize = 100;
        settings.nodataValue = G;
        settings.gridColumns = columns;
        settings.gridRows = rows;
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap_.data();
        settings.zoneRecords = zoneRecords_.data();
        settings.activeRowRanges = ranges_.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.outputInterval = 24;
        settings.endYear = 2021;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
        settings.landUseTable = landUse_.data();
    }
    ~SnowRun() {
        // The release has to happen here, while the input grids still exist: members are destroyed
        // in reverse order, so grids_ goes before module. A test that released the module itself
        // resets the pointer, which skips this block.
        if (module) {
            module->ReleaseTracers();
            module->ReleaseModule();
        }
    }

    // A further grid in the next entry, 0 in the catchment.
    Grid& Add(const std::string& name, double value) {
        // Use each name once, because grids_ owns one grid per name and the table keeps only a raw
        // pointer to it. Add grids before Make: next_ counts the entries taken here, not those the
        // module takes afterwards.
        auto grid = std::make_unique<Grid>(helper_.AllocateGrid(0, rows_, 0, columns_));
        Fill(*grid, value);
        const int index = next_++;
        table[index].data = grid.get();
        table[index].internalName = name;
        Grid& result = *grid;
        grids_[name] = std::move(grid);
        return result;
    }
    // An unknown name throws std::out_of_range. The module's own grids are not held here; Cell
    // reads those.
    Grid& operator[](const std::string& name) { return *grids_.at(name); }

    void Fill(Grid& grid, double value) const {
        for (int r = 1; r <= rows_; ++r) {
            for (int c = 1; c <= columns_; ++c) grid[r][c] = value;
        }
    }
    void FillAll(const std::string& name, double value) { Fill((*this)[name], value); }

    void WriteControlFile(const std::string& text) const { WriteFile(settings.symbolFileName, text); }
    void Make(const SnowSection& section = {}, int timeStep = 60, const std::string& more = "") {
        WriteControlFile(section.Text(1, timeStep) + more);
        // If the constructor throws, the assignment does not happen. On a fresh run module then
        // stays empty and the destructor has nothing to release.
        module = std::make_unique<schneemodellklasse>(capture.log(), settings);
    }
    // The construction's thrown code, -1 when it succeeds.
    int MakeFails(const SnowSection& section = {}, int timeStep = 60, const std::string& more = "") {
        return ThrownCode([&] { Make(section, timeStep, more); });
    }
    void Step(int hour = 12, int day = 15, int month = 1) { module->Step(hour, day, month, 2021); }

    double Cell(schneemodellklasse::OwnedGrid grid, int r = 1, int c = 1) const {
        return module->OwnedGridData(grid)[r][c];
    }
    double Storage(int r = 1, int c = 1) const {
        return Cell(schneemodellklasse::kSolid, r, c) + Cell(schneemodellklasse::kLiquid, r, c);
    }

    LogCapture capture;
    MemoryGridTable table;
    StatisticRegistry registry;
    GlobalSettings settings;
    std::unique_ptr<schneemodellklasse> module;

private:
    int rows_;
    int columns_;
    // Constructed with capture.log(), so capture has to stay declared above it.
    modelobject helper_;
    int next_ = 1;
    std::map<std::string, std::unique_ptr<Grid>> grids_;
    std::vector<ActiveRowRange> ranges_;
    std::vector<int> zoneMap_{0, 1};
    std::vector<ZoneRecord> zoneRecords_{{0, 0, 1, 0.01, 0}, {1, 1, 1, 1, 1}};
    std::vector<LandUseRecord> landUse_;
};

inline bool HasEntry(const MemoryGridTable& table, const std::string& name) {
    for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
        if (table[i].internalName == name) return true;
    }
    return false;
}

// Runs the same case on 1 and on 8 threads and expects the same bits;
// returns the values of the run on 1 thread.
template <typename Run>
std::vector<double> ExpectSameOnOneAndEightThreads(Run&& runWith) {
    // runWith must apply the thread count it is given; this function only restores the earlier
    // count, so that later tests run unchanged.
    const int saved = omp_get_max_threads();
    const std::vector<double> one = runWith(1);
    const std::vector<double> eight = runWith(8);
    omp_set_num_threads(saved);
    EXPECT_EQ(one.size(), eight.size());
    // memcmp is stricter than a tolerance: a difference in the last bit fails, and so does 0
    // against -0. The size check keeps it from reading past the shorter vector.
    if (one.size() == eight.size()) {
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
    }
    return one;
}

}  // namespace snow_run
