/*
 * Builds a groundwater module in memory: constant input grids, a generated control file in a
 * temporary directory and the global settings all come from one setup struct, and the module is
 * constructed from them. A test alters inputs in a callback that runs before construction, then
 * drives sub-steps and reads heads, fluxes and concentrations straight from the module's own
 * grids. Tracers, where wanted, are linked after construction. Cells, layers and tracers are
 * addressed from 1; row 0 is allocated but has no active cells. The fixture owns the grids, tables
 * and vectors that the settings point to.
 */
#pragma once

// A small aquifer under a flat surface for the groundwater sub-step tests.

#include <gtest/gtest.h>
#include <omp.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/statistic_registry.h"
#include "framework/tracer_definition.h"
#include "groundwater/gwflow.h"
#include "support/test_support.h"

namespace gwflow_fixture {

constexpr double kNodata = -9999;
constexpr double kSurface = 100;

struct GridMaker : memory_handling {};

// Runs OpenMP regions on the given number of threads while it lives.
class ThreadCount {
public:
    // The old maximum is read in the initialiser, before the body sets the new one. The destructor
    // puts it back, so a test left early by a failed assertion does not pass its thread count on
    // to the next.
    explicit ThreadCount(int threads) : saved_(omp_get_max_threads()) { omp_set_num_threads(threads); }
    ~ThreadCount() { omp_set_num_threads(saved_); }
    ThreadCount(const ThreadCount&) = delete;
    ThreadCount& operator=(const ThreadCount&) = delete;

private:
    int saved_;
};

struct AquiferSetup {
    int rows = 3;
    int columns = 3;
    int layers = 2;
    int method = 1;
    int maxiter = 1000;
    double maxerror = 1e-13;
    // Weight of the new heads against those of the previous step: 1 is fully implicit, 0.5 an even
    // mix.
    double alpha = 1;
    // A positive value is a fixed relaxation factor for the sweeps; 0 lets the module adapt the
    // factor itself.
    double sor = 1;
    int minutes = 1440;
    int substeps = 1;
    int gridRead = 2;
    double cellSize = 100;
    double thickness = 10;  // both layers
    double k = 1e-3;
    double storage = 1e-4;
    double distance = -2;  // every head starts at the surface + this
    // Goes into the control file right after the control cell's file name. Empty adds no line, so
    // a text given here must bring its own newline.
    std::string pondLine;
    bool glacier = false;
    bool ponding = false;
};

// A small aquifer of n layers under a flat surface at 100 m; layer 2 lies
// 90..80 m, so its start head of 98 m is confined, and without kolmation it
// is a linear confined layer with T = thickness * k.
struct Aquifer {
    // The order matters: inputs are registered, prepare alters them, and only then is the control
    // file written and the module built. Inside prepare, setup, Dt(), In() and Add() work, but
    // module is still null, so Own() must wait until after construction.
    explicit Aquifer(AquiferSetup s, const std::function<void(Aquifer&)>& prepare = {}) : setup(s) {
        Add("[zone_grid]", 1);
        Add("[elevation_model]", kSurface);
        Add("groundwater_recharge", 0);
        Add("groundwater_distance", s.distance);
        Add("soil_types", 1);
        Add("baseflow", 0);
        if (s.glacier) Add("GlacierizedCells", 0);
        if (s.ponding) Add("ponding_storage", 0);
        for (int l = 1; l <= s.layers; ++l) {
            const std::string n = std::to_string(l);
            Add("aquifer_thickness_" + n, s.thickness);
            Add("gw_k_x_" + n, s.k);
            Add("gw_k_y_" + n, s.k);
            Add("gw_storage_coeff_" + n, s.storage);
            Add("gw_boundary_fix_h_" + n, kNodata);
            Add("gw_boundary_fix_q_" + n, kNodata);
            // Kolmation belongs to the boundary between layer l and the one below, so the last
            // layer has none: two layers need one grid.
            if (l < s.layers) Add("gw_kolmation_" + n, 0);
        }
        if (prepare) prepare(*this);
        for (int r = 0; r <= s.rows; ++r) ranges.push_back(r == 0 ? ActiveRowRange{0, -1} : ActiveRowRange{1, s.columns});

        std::ostringstream text;
        // The stream writes six significant digits, so a setup value with more digits would reach
        // the module rounded.
        text << "[groundwater_flow]\n1 switch\n" << s.minutes << " step\n" << s.method << " method\n" << s.maxiter
             << " maxiter\n" << s.maxerror << " maxerror\n" << s.alpha << " alpha\n" << s.sor << " sor\n" << s.gridRead << " read\n"
             << s.layers << " layers\n0 0 control cell\npoint.txt\n" << s.pondLine;
        for (int l = 1; l <= s.layers; ++l) text << "h" << l << ".asc\n0\nqx" << l << ".asc\n0\nqy.asc\n0\nb.asc\n0\n";
        testing_support::WriteFile(dir / "run.ctl", text.str() + "\n");
        settings.moduleName = gwflowclass::kModuleName;
        settings.symbolFileName = (dir / "run.ctl").string();
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.zoneCount = static_cast<int>(zoneRecords.size()) - 1;
        settings.maxZoneCode = static_cast<int>(zoneMap.size()) - 1;
        // Raw pointer into the vector: ranges must be complete here and must not grow later, as
        // push_back could move its storage.
        settings.activeRowRanges = ranges.data();
        settings.gridRows = s.rows;
        settings.gridColumns = s.columns;
        settings.cellSize = s.cellSize;
        settings.nodataValue = kNodata;
        settings.outputInterval = 1;
        settings.DefaultOutputDirectory = dir.path().string() + "/";
        settings.InitialStateDirectory = dir.path().string() + "/";
        int error = 0;
        module = ConstructModule<gwflowclass>(error, log, settings, s.substeps);
        EXPECT_EQ(error, 0) << console.str();
    }

    // Each grid sits behind a unique_ptr, so its address survives the growth of owned; the table,
    // inputs and the returned reference rely on that. Adding a name twice makes a second table
    // entry and points In() to the newer grid.
    Grid& Add(const std::string& name, double value) {
        Grid grid = maker.AllocateGrid(0, setup.rows, 0, setup.columns);
        for (int r = 0; r <= setup.rows; ++r)
            for (int c = 0; c <= setup.columns; ++c) grid[r][c] = value;
        owned.push_back(std::make_unique<Grid>(std::move(grid)));
        const int index = table.FirstFreeEntry();
        table[index].data = owned.back().get();
        table[index].internalName = name;
        table[index].fileName = name + ".asc";
        inputs[name] = owned.back().get();
        return *owned.back();
    }
    Grid& In(const std::string& name) { return *inputs.at(name); }
    Grid& Own(int l, gwflowclass::LayerGrid which) {
        return module->layers[static_cast<std::size_t>(l)].grids[static_cast<std::size_t>(which)];
    }
    // Sets the current head only; the old heads keep their values.
    void SetHead(int l, double value) {
        for (int r = 1; r <= setup.rows; ++r)
            for (int c = 1; c <= setup.columns; ++c) Own(l, gwflowclass::kHead)[r][c] = value;
    }
    // Opens a new time step before each sub-step and does not end it. RunStep groups its sub-steps
    // in one time step and closes it.
    void Run(int substeps) {
        for (int i = 0; i < substeps; ++i) {
            module->BeginTimeStep(6, 1, 1, 2027);
            module->Step(6, 1, 1, 2027);
        }
    }
    // One model step of k sub-steps with its end.
    void RunStep(int substeps, std::int64_t day = 1) {
        module->BeginTimeStep(6, day, 1, 2027);
        for (int i = 0; i < substeps; ++i) module->Step(6, day, 1, 2027);
        module->EndTimeStep(6, day, 1, 2027);
    }
    double Dt() const { return 60.0 * setup.minutes / setup.substeps; }

    // Links tracers 1..n; returns the error code.
    int LinkTracers(const std::vector<TracerDefinition>& definitions) {
        // Entry 0 is a blank, so the definitions take the indexes 1..n that Concentration()
        // expects.
        tracerTable.assign(1, TracerDefinition{});
        tracerTable.insert(tracerTable.end(), definitions.begin(), definitions.end());
        // Starts at -1 so that an error left unset does not read as success.
        int error = -1;
        module->InitTracers(error, static_cast<int>(definitions.size()), tracerTable, &registry,
                            StatisticRegistry::kCapacity);
        return error;
    }
    Grid& Concentration(int t, int l) {
        return module->tracers[static_cast<std::size_t>(t)].layers[static_cast<std::size_t>(l)].concentration;
    }
    void SetConcentration(int t, int l, double value) {
        for (int r = 1; r <= setup.rows; ++r)
            for (int c = 1; c <= setup.columns; ++c) Concentration(t, l)[r][c] = value;
    }

    AquiferSetup setup;
    testing_support::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    GridMaker maker;
    MemoryGridTable table;
    GlobalSettings settings;
    std::vector<ActiveRowRange> ranges;
    std::vector<int> zoneMap{0, 1};
    std::vector<ZoneRecord> zoneRecords{{}, {0, 0, 1, 1, 0}};
    std::vector<std::unique_ptr<Grid>> owned;
    std::map<std::string, Grid*> inputs;
    std::vector<TracerDefinition> tracerTable;
    StatisticRegistry registry;
    // Declared last and so destroyed first, while the grids, the table and the log it was built
    // with still exist.
    std::unique_ptr<gwflowclass> module;
};

}  // namespace gwflow_fixture
