#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "landsurface/module_statistic.h"

// Interception by the vegetation layers of a cell, layer 1 on top: each
// layer holds back part of its water input up to its capacity, lets the rest
// fall through to the layer below and evaporates from what it holds, taking
// that from the potential transpiration. Layer 0 is the cell: the sums, and
// the throughfall that reaches the soil. Tracers are mixed with one layer
// only. The step runs in the main thread. Failures write a FATAL entry and
// throw an int code.
class interzeptionsmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "interception_model";
    // Longest file name, derived layer names included.
    static constexpr std::size_t kMaxNameLength = 1200;
    // A glacier fraction from which a cell counts as all glacier.
    static constexpr double kFullGlacier = 0.99999;

    // Reads "[interception_model]" (required), binds the inputs and registers
    // the outputs. A failure releases what was registered and throws its code.
    interzeptionsmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    // The base set-up, then each tracer's input: the outflow of the snow
    // model, of irrigation or of the input, the first that exists (else 33).
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    void ReleaseTracers() override;
    virtual void FlushBuffers();
    void ReleaseModule() override;

    using Statistic = ModuleStatistic;
    // Names of one grid family: grid file, its write code, statistic file and code.
    struct OutputNames {
        std::string gridName;
        int writeCode = 0;
        std::string statisticName;
        int statisticCode = 0;
    };
    enum Family { kStorage = 0, kEvaporation = 1, kThroughfall = 2 };

    // What one layer owns and borrows; layer 0 borrows no land-use grids.
    struct Layer {
        std::array<Grid, 3> grids;          // by Family
        std::array<int, 3> entries{};       // memory-grid entries; 0 until registered
        std::array<Statistic, 3> statistics;
        std::array<std::string, 3> gridNames, statisticNames;
        Grid* landuse = nullptr;
        Grid* leafAreaIndex = nullptr;
        Grid* cover = nullptr;
        Grid* potentialTranspiration = nullptr;
        Grid* potentialInterception = nullptr;
        Grid* realTranspiration = nullptr;
    };

    // Settings of the section.
    int method = 0;  // 1 up to the potential transpiration, 2 up to the potential interception evaporation
    std::array<OutputNames, 3> names;  // by Family, layer 0
    double SIdicke = 0;                // mm per unit leaf area index
    int readStorageGrids = 0;          // 1: the storage grids are read from their files
    int layerCount = 1;

    std::vector<Layer> layers;  // 0..n, sized once: the table points into it
    Grid* input = nullptr;
    Grid* elevation = nullptr;
    Grid* glacier = nullptr;    // fraction, or ice/firn codes; null without glaciers
    std::vector<const Grid*> tracerInputs;  // 1..T

private:
    void Construct();
    void ReadSection();
    void BindInputs();
    void CreateOutputs();
    void MakeStatistic(Statistic& target, const std::string& fileName, int code, const std::string& title);
    void ReleaseOutputs();

    // A cell of this instance in the zone grid, with its zone index and glacier share.
    bool ActiveCell(int row, int column, int& zoneIndex, double& glacierShare) const;
    // The cells of a row; each touches only its own cell, and keeps its zone
    // index (kInactiveCell outside this instance's zone) and glacier share.
    void ComputeRow(int row);
    static constexpr int kInactiveCell = -1000000;
    std::size_t CellAt(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(gridColumns + 1) +
               static_cast<std::size_t>(column);
    }
    std::vector<int> cellZones_;
    std::vector<double> cellShares_;
    void OneLayer(int row, int column);
    void SeveralLayers(int row, int column);
    double CapacityOf(int layer, int row, int column) const;
    // The sums of the step's statistics, statistic by statistic in parallel.
    void AddStatistics();
    void MixTracersIn(int row, int column, double storageBefore, double intake, double directThroughfall);
    void MixTracersOverflow(int row, int column, double overflow, double storage, double directThroughfall);
    void FinishTracers(int row, int column, double throughfall);

    bool released_ = false;
};
