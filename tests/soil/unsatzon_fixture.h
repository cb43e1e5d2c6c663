#pragma once

// A small catchment for the soil model: a grid of rows x columns cells with
// every input grid in the memory-grid table, one soil type of L layers and
// a control file written from a few options.

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/statistic_registry.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_type.h"

namespace soil_testing {

constexpr double kNodata = -9999;

struct GridMaker : memory_handling {};

// Options of the control file's "[unsatzon_model]" and what follows it.
struct SectionOptions {
    int methode = 2;
    int interaction = 0;
    int pond = 0;
    int drainage = 0;
    double iniGwLevel = 2;
    std::string controlCell = "0 0";
    std::string table = "1 3\n1 1\n1 1\n1 1\n5 5\n0.1 0.1\n0 0\n";
    int storageMode = 0;
    std::map<int, std::string> gridNames;  // pair index -> file name
    std::string methodThreeLines = "30 minimum step\nsubsteps_stat 0\nsubsteps.asc\n0\n";
    std::string after;           // further sections
    std::string singlePointDir;  // empty: the test directory
};

class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() { std::filesystem::current_path(previous_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

class SoilFixture : public testing::Test {
protected:
    // rows x columns; zone codes row by row (kNodata for no cell).
    void MakeCatchment(int rows, int columns, const std::vector<double>& soilZones, int layers = 3,
                       double thickness = 0.1) {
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

        mainZoneMap = {0, 1};
        mainZoneRecords = {{}, {0, 0, 1, 1, 0}};
        settings.moduleName = unsatzonmodellklasse::kModuleName;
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
        for (int i = 0; i <= layers; ++i) {
            for (const char* name : {"pot_transpiration", "real_transpiration"}) {
                if (FindEntry(name + std::to_string(i)) == 0) AddFilled(name + std::to_string(i), 0);
            }
        }
        if (layers > 1) {
            multilayer.assign(2, MultilayerLandUseRecord{});
            multilayer[1].layerCount = layers;
            settings.multilayerLandUseTable = multilayer.data();
        }
    }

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
        Grid grid = maker.AllocateGrid(0, rows_, 0, columns_);
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) grid[r][c] = value;
        return grid;
    }
    int FindEntry(const std::string& name) const {
        for (int i = 1; i < 1000; ++i)
            if (table[i].internalName == name) return i;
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
        owned.push_back(std::make_unique<Grid>(Filled(value)));
        return Add(name, *owned.back());
    }

    std::string ControlText(const SectionOptions& o) const {
        std::ostringstream text;
        text << "[unsatzon_model]\n1 switch\n60 step\n"
             << o.methode << " methode\n" << o.interaction << " interaction\n" << o.pond << " pond\n"
             << o.drainage << " drainage\n0 clay\n1e-6 clay ksat\n" << o.iniGwLevel << " ini_gw_level\n";
        for (const char* s : {"QDRAIN", "GWSTAND", "GWN", "SB_1_", "SB_2_", "ROOT", "INFEX", "POND", "QD", "QI",
                              "QB", "Qg", "GWIN", "GWEX", "MACRO", "INFILT"})
            text << "stat_" << s << " 0\n";
        for (int i = 0; i < 24; ++i) {
            const auto name = o.gridNames.find(i);
            text << (name == o.gridNames.end() ? "grid" + std::to_string(i) + ".asc" : name->second) << "\n0\n";
        }
        text << o.controlCell << " control cell\n";
        for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
            text << ((o.singlePointDir.empty() ? dir.path() : std::filesystem::path(o.singlePointDir)) / f).string()
                 << "\n";
        text << o.table << o.storageMode << " storage mode\nstorage.ftz\n";
        if (o.methode == 3) text << o.methodThreeLines;
        text << o.after;
        return text.str();
    }

    // Writes the control file and constructs the module; returns the error code.
    template <typename Module = unsatzonmodellklasse>
    int Construct(const SectionOptions& options, int substeps = 1) {
        testing_support::WriteFile(dir / "run.ctl", ControlText(options));
        WorkingDirectory here(dir.path());
        int error = 0;
        soil = ConstructModule<Module>(error, log, settings, substeps, std::span<SoilTypeRecord>(soils));
        return error;
    }
    // Runs `step` on 1 and on 8 threads from the same column states; the
    // states after must agree bitwise and differ from the start.
    template <typename Step>
    void ExpectSameOnOneAndEightThreads(Step step) {
        std::vector<double*> state;
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c)
                for (int l = 0; l <= soil->layerCount; ++l)
                    for (GridStack* stack : {&soil->thetaStack, &soil->qDownStack, &soil->hydraulicHeadStack,
                                             &soil->temperatureStack})
                        if (*stack) state.push_back(&(*stack)[r][c][l]);
        // So do the tracers.
        for (std::size_t t = 1; t < soil->tracers.size(); ++t)
            for (int r = 1; r <= rows_; ++r)
                for (int c = 1; c <= columns_; ++c)
                    for (int l = 0; l <= soil->layerCount; ++l) state.push_back(&soil->tracers[t].stack[r][c][l]);
        // The groundwater table and the pond carry over between steps too.
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c)
                for (Grid* grid : {&soil->groundwaterDistance, &soil->groundwaterLevel,
                                   &soil->thetaInGroundwaterLevel, &soil->pondingStorage})
                    if (*grid) state.push_back(&(*grid)[r][c]);
        auto read = [&] {
            std::vector<double> values;
            for (const double* value : state) values.push_back(*value);
            return values;
        };
        const std::vector<double> start = read();
        omp_set_schedule(omp_sched_dynamic, 1);
        const int threads = omp_get_max_threads();
        omp_set_num_threads(1);
        step();
        const std::vector<double> one = read();
        for (std::size_t i = 0; i < state.size(); ++i) *state[i] = start[i];
        omp_set_num_threads(8);
        step();
        omp_set_num_threads(threads);
        EXPECT_EQ(read(), one);
        EXPECT_NE(one, start);
    }
    std::string Console() const { return console.str(); }
    std::string ModelLog() const {
        const auto path = dir / "modell_0.log";
        return std::filesystem::exists(path) ? testing_support::ReadFile(path) : std::string();
    }

    testing_support::TempDir dir;
    std::ostringstream console;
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
    std::unique_ptr<unsatzonmodellklasse> soil;
    int rows_ = 0;
    int columns_ = 0;
};

}  // namespace soil_testing
