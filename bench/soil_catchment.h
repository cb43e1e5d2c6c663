/*
 * Builds a soil-model catchment that repeated timings can rewind. The constructor prepares grids,
 * soil, tracers, control file and settings, constructs the module from them and copies its state
 * into saved_. A benchmark then calls Restore before a Step or before a direct call on Module(),
 * and compares runs by Checksum. Save, Restore and Checksum share the traversal in
 * ForEachStateValue, whose order therefore defines the layout of saved_. Construction, Step and
 * destruction change the working directory of the whole process, so two catchments must not do
 * these things at the same time on different threads.
 */
#pragma once

// A large catchment for the soil-model benchmarks: rows x columns cells in
// one subbasin, one soil type of two horizons, every input grid in the
// memory-grid table, the module constructed from a control file and linked,
// and rain on every cell. Its state can be saved and restored so that every
// timed step starts from the same columns.

#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/module_availability.h"
#include "framework/statistic_registry.h"
#include "framework/tracer_definition.h"
#include "framework/zones.h"
#include "soil/unsatzon.h"
#include "tables/soil_type.h"

class SoilCatchment {
public:
    // tracers may be 0 to 2, since tracers_ has three entries and index 0 is not used for a
    // tracer. The subsoil starts at layer 5, so fewer than five layers give a uniform column. A
    // heatMethod above 0 adds the air temperature grid, the [heat_transfer] section and one more
    // stack to the saved state.
    struct Options {
        int rows = 1000;
        int columns = 1000;
        int layers = 10;
        int heatMethod = 0;  // 0: heat transfer off
        int tracers = 0;     // the first kept as an amount, the second as a concentration
    };

    // The order counts: grids, soil and tracers must exist before the module is given their
    // addresses, and Save runs last so that it records the finished start state.
    explicit SoilCatchment(const Options& options) : options_(options), helper_(log_, "helper", false, false, "", "") {
        std::filesystem::create_directories(dir_);
        // The directory has to exist by now, as changing into a missing one throws.
        Here here(dir_);
        const int rows = options.rows;
        const int columns = options.columns;
        ranges_.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        // Row 0 gets a range that ends before it starts and so is empty; the rows with data count
        // from 1.
        ranges_[0] = {0, -1};
        Add("[zone_grid]", 1);
        Add("[elevation_model]", 0);
        // Add appends, so back() is the grid just added and has to be taken before the next Add.
        // The reference stays valid after that because grids_ stores pointers.
        Grid& elevation = *grids_.back();
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) elevation[r][c] = 500 + 0.5 * r + 0.2 * c;
        Add("zonegrid_soilmodel", 1);
        Add("MPIRegions", 0);
        for (const char* name : {"landuse1", "root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                                 "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "RoughnessLength1",
                                 "soil_types"})
            Add(name, 1);
        for (const char* name : {"pot_transpiration0", "real_transpiration0", "pot_transpiration1",
                                 "real_transpiration1", "SurfaceEvaporationResistance", "albedo",
                                 "potential_evaporation", "real_evaporation"})
            Add(name, 0);
        Add("slope_angle", 10);
        Add("precipitation", 0);
        Grid& rain = *grids_.back();
        // The remainder runs from 0 to 10, which gives 0.5 to 4.5 mm: cell (1, 1) has 10 % 11 = 10
        // and gets 4.5, cell (1, 2) has 13 % 11 = 2 and gets 1.3.
        for (int r = 1; r <= rows; ++r)
            for (int c = 1; c <= columns; ++c) rain[r][c] = 0.5 + (r * 7 + c * 3) % 11 * 0.4;  // mm per hour
        if (options.heatMethod > 0) {
            Add("temperature", 0);
            Grid& air = *grids_.back();
            // Values from -8 to 8, so cells below and above zero lie side by side.
            for (int r = 1; r <= rows; ++r)
                for (int c = 1; c <= columns; ++c) air[r][c] = -8 + (r + c) % 17;
        }
        MakeSoil();
        for (int t = 1; t <= options.tracers; ++t) {
            Add("concflux_tracer_" + std::to_string(t) + "_input", 0.5 * t);
            TracerDefinition& tracer = tracers_[static_cast<std::size_t>(t)];
            tracer.name = t == 1 ? "amo" : "con";
            tracer.evaporating = t == 1 ? 0 : 1;
            tracer.max_conc = 100;
            tracer.soilini = 1;
            tracer.gwini = 2;
            tracer.path = (dir_ / "").string();
            tracer.statext = "stat";
            tracer.gridext = "grid";
        }

        // The temporary stream closes at the end of this statement, so the file is complete before
        // the module is constructed from it.
        std::ofstream(dir_ / "run.ctl") << ControlText();
        settings_.moduleName = unsatzonmodellklasse::kModuleName;
        settings_.symbolFileName = (dir_ / "run.ctl").string();
        settings_.memoryGridTable = &table_;
        settings_.zoneIndexOfCode = zoneMap_.data();
        settings_.zoneRecords = zoneRecords_.data();
        settings_.zoneCount = 1;
        settings_.maxZoneCode = 1;
        settings_.activeRowRanges = ranges_.data();
        settings_.gridRows = rows;
        settings_.gridColumns = columns;
        settings_.cellSize = 100;
        settings_.nodataValue = -9999;
        settings_.statisticRegistry = &registry_;
        settings_.statisticRegistryCapacity = 200;
        settings_.outputInterval = 1000000;
        int error = 0;
        // The span refers to soils_ itself and not to a copy, so the vector must not be resized
        // from here on.
        module_ = ConstructModule<unsatzonmodellklasse>(error, log_, settings_, 1, std::span<SoilTypeRecord>(soils_));
        if (error == 0) {
            // Also called with zero tracers. Tracers count from 1, so the span is one entry longer
            // than their number and then holds entry 0 alone.
            module_->InitTracers(error, options.tracers,
                                 std::span<const TracerDefinition>(tracers_.data(),
                                                                   static_cast<std::size_t>(options.tracers) + 1),
                                 &registry_, 200);
        }
        // Either call can report an error, and the second is skipped once the first has failed.
        // The working directory is put back on this way out too.
        if (error != 0) throw std::runtime_error("soil catchment: error " + std::to_string(error));
        // Comes before Save, so that what it does to the saved stacks is part of the state Restore
        // brings back.
        module_->StartTemperatureProfile();
        Save();
    }
    // The module finishes and is destroyed while its directory is still there and is the current
    // one. The files are deleted after that, and the earlier working directory comes back last.
    ~SoilCatchment() {
        Here here(dir_);
        module_->FinishModel(false);
        module_.reset();
        std::filesystem::remove_all(dir_);
    }
    // A copy would carry settings_ that point into the original, and its destructor would delete
    // the directory both share.
    SoilCatchment(const SoilCatchment&) = delete;
    SoilCatchment& operator=(const SoilCatchment&) = delete;

    // One hourly sub-step with its begin and end.
    void Step() {
        Here here(dir_);
        // All three calls must get the same time. It never advances, so repeated steps run under
        // the same date and the same rain.
        module_->BeginTimeStep(12, 5, 4, 2021);
        module_->Step(12, 5, 4, 2021);
        module_->EndTimeStep(12, 5, 4, 2021);
    }
    // Puts the columns back to the state after construction.
    void Restore() {
        // Relies on Save having visited the same values in the same order: the n-th visit gets the
        // n-th saved number. Module fields outside that traversal, such as balanceGrid, are not
        // put back.
        std::size_t i = 0;
        ForEachStateValue([&](double& value, int) { value = saved_[i++]; });
    }
    // A sum over every state value, to compare runs on different thread counts.
    double Checksum() {
        double sum = 0;
        // The weight is 1 in layer 0 and 1.01 in layer 10, so the sum also reacts when values
        // change places between layers. One thread adds in a fixed order, so equal states give the
        // same bits.
        ForEachStateValue([&](double& value, int level) { sum += value * (1 + 1e-3 * level); });
        return sum;
    }
    unsatzonmodellklasse& Module() { return *module_; }

private:
    // Holds the working directory for one scope and returns to the previous one on leaving it,
    // also through an exception. Relative names in the control file, such as grid0.asc, then lead
    // into dir_.
    class Here {
    public:
        explicit Here(const std::filesystem::path& path) : previous_(std::filesystem::current_path()) {
            std::filesystem::current_path(path);
        }
        ~Here() { std::filesystem::current_path(previous_); }
        Here(const Here&) = delete;
        Here& operator=(const Here&) = delete;

    private:
        std::filesystem::path previous_;
    };

    // Enters a new grid in the first free table entry with the same value in each cell from index
    // 1 on. Callers that need a pattern overwrite the cells afterwards.
    void Add(const std::string& name, double value) {
        grids_.push_back(std::make_unique<Grid>(helper_.AllocateGrid(0, options_.rows, 0, options_.columns)));
        Grid& grid = *grids_.back();
        for (int r = 1; r <= options_.rows; ++r)
            for (int c = 1; c <= options_.columns; ++c) grid[r][c] = value;
        const int index = table_.FirstFreeEntry();
        table_[index].data = &grid;
        table_[index].internalName = name;
        table_[index].fileName = name + ".asc";
    }

    // A loamy topsoil over a finer subsoil from layer 5 on.
    void MakeSoil() {
        const int layers = options_.layers;
        soils_.assign(2, SoilTypeRecord{});
        soils_[0].code = 1;
        SoilTypeRecord& soil = soils_[1];
        soil.code = 1;
        soil.layerCount = layers;
        // Layers count from 1, so each list has one entry more than there are layers. Ten layers
        // of 0.2 m make a profile of 2 m.
        const auto n = static_cast<std::size_t>(layers) + 1;
        soil.thickness.assign(n, 0.2);
        soil.theta_sat.assign(n, 0.42);
        soil.theta_res.assign(n, 0.05);
        soil.alpha.assign(n, 2.5);
        soil.Par_n.assign(n, 1.6);
        soil.Par_tau.assign(n, 0.5);
        soil.ksat.assign(n, 5e-6);
        // The subsoil values have to be in place before Par_m is derived from Par_n: 1.6 gives
        // 0.375 and 1.3 about 0.231. BuildLayerTables comes last, once the lists are complete.
        for (std::size_t l = 5; l < n; ++l) {
            soil.theta_sat[l] = 0.45;
            soil.alpha[l] = 0.8;
            soil.Par_n[l] = 1.3;
            soil.ksat[l] = 1e-6;
        }
        soil.Par_m.resize(n);
        for (std::size_t l = 0; l < n; ++l) soil.Par_m[l] = 1 - 1 / soil.Par_n[l];
        soil.maxratio = 1000;
        soil.BuildLayerTables();
    }

    std::string ControlText() const {
        std::ostringstream text;
        // The lines are told apart by position, so their number and order must stay as the module
        // reads them; the words behind some values are labels.
        text << "[unsatzon_model]\n1 switch\n60 step\n2 methode\n0 interaction\n0 pond\n0 drainage\n0 clay\n"
                "1e-6 clay ksat\n2 ini_gw_level\n";
        for (int i = 0; i < 16; ++i) text << "stat" << i << " 0\n";
        for (int i = 0; i < 24; ++i) text << "grid" << i << ".asc\n0\n";
        text << "0 0 control cell\n";
        for (const char* f : {"qbottom.txt", "theta.txt", "hhyd.txt", "other.txt", "etr.txt", "interflow.txt"})
            text << (dir_ / f).string() << "\n";
        // Codes, then kelsqd, kelsqi, drainage density, kelsqlat (none), QB factor, snow share.
        text << "1 1\n1 1\n1 1\n1 1\n-1 -1\n0.1 0.1\n0 0\n0 storage mode\nstorage.ftz\n";
        if (options_.heatMethod > 0) {
            text << "[heat_transfer]\n1\n" << options_.heatMethod << " method\n0\n0\n";
            // From dTModLowBoundBase to dTModNFactorThawing.
            for (const char* v : {"6", "-0.007", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940",
                                  "2090", "334000", "1000", "1.22", "0.5", "60", "1800", "0.5", "0.8"})
                text << v << "\n";
            text << (dir_ / "temper.txt").string() << "\nthaw.stat 0\ntemper.stack\n0\nthaw.asc\n0\n";
        }
        return text.str();
    }

    // The state of every cell: the stacks, then the table grids.
    template <typename Visit>
    void ForEachStateValue(Visit visit) {
        // With ten layers and neither heat nor tracers a cell has 3 * 11 + 3 = 36 values, so a
        // million cells make saved_ 36 million doubles long, 288 MB.
        const int top = options_.layers;
        std::vector<const GridStack*> stacks = {&module_->thetaStack, &module_->hydraulicHeadStack,
                                                &module_->qDownStack};
        // The list of stacks depends on the options and on the number of tracers, which must not
        // change between Save and Restore.
        if (options_.heatMethod > 0) stacks.push_back(&module_->temperatureStack);
        for (std::size_t t = 1; t < module_->tracers.size(); ++t) stacks.push_back(&module_->tracers[t].stack);
        for (const GridStack* stack : stacks)
            for (int r = 1; r <= options_.rows; ++r)
                for (int c = 1; c <= options_.columns; ++c)
                    for (int l = 0; l <= top; ++l) visit((*stack)[r][c][l], l);
        for (const Grid* grid : {&module_->groundwaterLevel, &module_->groundwaterDistance,
                                 &module_->thetaInGroundwaterLevel})
            for (int r = 1; r <= options_.rows; ++r)
                for (int c = 1; c <= options_.columns; ++c) visit((*grid)[r][c], 0);
    }
    void Save() {
        saved_.clear();
        ForEachStateValue([&](double& value, int) { saved_.push_back(value); });
    }

    Options options_;
    std::filesystem::path dir_ = std::filesystem::temp_directory_path() / ("soil_bench_" + std::to_string(::getpid()));
    DiagnosticsLog log_{"/dev/null", 0};
    // Needs log_ to be initialised already, so it has to stay declared below it.
    modelobject helper_;
    MemoryGridTable table_;
    StatisticRegistry registry_;
    GlobalSettings settings_;
    std::vector<std::unique_ptr<Grid>> grids_;
    std::vector<ActiveRowRange> ranges_;
    // Zone code 1 leads to record 1 of zoneRecords_.
    std::vector<int> zoneMap_{0, 1};
    std::vector<ZoneRecord> zoneRecords_{{}, {0, 0, 1, 1, 0}};
    std::vector<SoilTypeRecord> soils_;
    std::vector<TracerDefinition> tracers_ = std::vector<TracerDefinition>(3);
    std::unique_ptr<unsatzonmodellklasse> module_;
    std::vector<double> saved_;
};
