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
#include "landsurface/silting_kernel.h"

class FormulaParser;
class FormulaVariableTable;
class LandUseRecord;
struct SoilTypeRecord;

// Silting-up of the soil surface: rain energy seals tilled soil, the
// infiltration capacity falls, and the water beyond it becomes direct runoff
// ("DirectRunoffSiltingUp"), taken out of the water-input grid. Method 1 uses
// built-in parameters, method 2 the section's A..H, method 3 the section's
// expressions. Failures write a FATAL entry and throw an int code.
class siltingupclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "SiltingUpModel";
    static constexpr int kStatisticPrecision = 4;

    // Reads "[SiltingUpModel]" (required), binds the grids it needs and
    // registers its own five. Failures are thrown as ints; what was
    // registered goes back to the table first.
    siltingupclass(DiagnosticsLog& log, const GlobalSettings& settings);

    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    // The base tracer set-up, then each tracer's input: the first flux grid
    // of interception, snow, irrigation and "input" (33 when none).
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    void ReleaseTracers() override;
    virtual void FlushBuffers();
    void ReleaseModule() override;

    int Method() const { return method_; }
    const silting::Parameters& Parameters() const { return parameters_; }
    // Minimum rain pause in days per zone index 1..zone count.
    const std::vector<double>& SubbasinRainPause() const { return subbasinRainPause_; }
    const std::vector<std::string>& Expressions() const { return expressions_; }

private:
    // What methods 1 and 2 need of a soil type, worked out once.
    struct SoilFactors {
        silting::GrainSizes grains{};
        double k = 0;
        double finalInfiltration = 0;
        double dispositionSoilPart = 0;
    };
    // The first failure of a row in the cell loop.
    struct RowFailure {
        int code = 0;
        std::string message;  // logged by the main thread; empty when the thrower logged
    };
    // One row's formula evaluator of method 3.
    struct Evaluator;

    void Construct();
    void BindGrids();
    void ReadSectionValues();
    void ReadSubbasinBlock();
    void ReadExpressionBlock();
    void CloseControlFile();
    void MakeStatistics();
    void MakeGrids();
    void ReleaseOwnGrids();
    void PrepareSoilFactors();

    void ComputeRow(int row, int dayOfYear, int dayFailure, Evaluator* evaluator);
    void RunCellLoop(int dayOfYear, int dayFailure);
    void AddToStatistics();
    int ZoneIndex(double code) const;
    [[noreturn]] void FailSubbasinBlock(const std::string& text) const;

    int method_ = 1;
    silting::Parameters parameters_ = silting::kBuiltInParameters;
    int layerCount_ = 1;
    std::vector<std::string> expressions_;
    std::size_t firstCapacityExpression_ = 0;  // index of the first expression with "V="

    std::string dispositionStatisticFile_;
    int dispositionStatisticCode_ = 0;
    std::string runoffStatisticFile_;
    int runoffStatisticCode_ = 0;
    struct OwnGrid {
        explicit OwnGrid(const char* name) : internalName(name) {}
        const char* internalName;
        std::string fileName;
        int writeCode = 0;
        Grid grid;
        int index = 0;  // memory-grid entry; 0 while not registered
    };
    // The own grids in the order of their registration; those before the
    // direct runoff are state a restart carries.
    enum OwnGridSlot { kDisposition, kRainPause, kKineticEnergy, kTillageAge, kDirectRunoffGrid, kOwnGridCount };
    std::array<OwnGrid, kOwnGridCount> ownGrids_{OwnGrid("SiltingUpDisposition"), OwnGrid("RainPause"),
                                                 OwnGrid("KineticEnergy"), OwnGrid("TimeSinceLastSoilTillage"),
                                                 OwnGrid("DirectRunoffSiltingUp")};
    Grid& Disposition() { return ownGrids_[kDisposition].grid; }
    Grid& CellRainPause() { return ownGrids_[kRainPause].grid; }
    Grid& Energy() { return ownGrids_[kKineticEnergy].grid; }
    Grid& TillageAgeGrid() { return ownGrids_[kTillageAge].grid; }
    Grid& DirectRunoff() { return ownGrids_[kDirectRunoffGrid].grid; }

    std::vector<int> subbasinCodes_;          // zone index 1..n: listed code, -1 take the previous, 0 neither
    std::vector<double> subbasinRainPause_;   // zone index 1..n, days

    std::vector<ZoneRecord> dispositionZones_;
    std::vector<ZoneRecord> runoffZones_;
    std::unique_ptr<zonalstatistic> dispositionStatistic_;
    std::unique_ptr<zonalstatistic> runoffStatistic_;

    // Borrowed grids.
    const Grid* elevation_ = nullptr;
    std::vector<const Grid*> landUseGrids_;     // layers 1..L
    std::vector<const Grid*> vegetationCover_;  // layers 1..L
    const Grid* soilTypes_ = nullptr;
    Grid* surfaceStore_ = nullptr;
    Grid* waterInput_ = nullptr;
    // Per tracer 1..T: the input concentration the soil would read, and the
    // grid the store's tracer is mixed into. A read-once input grid is never
    // written: then the mix goes to a grid of the module's own.
    struct TracerInput {
        const Grid* source = nullptr;
        Grid* mixed = nullptr;
        Grid own;
        int entry = 0;  // memory-grid entry of `own`; 0 while not registered
    };
    std::vector<TracerInput> tracerInputs_;
    bool storeKept_ = false;                    // "SurfaceRoutingWeights" exists
    bool firstStep_ = true;

    const LandUseRecord* landUses_ = nullptr;
    int landUseCount_ = 0;
    const SoilTypeRecord* soils_ = nullptr;
    std::vector<SoilFactors> soilFactors_;      // soil positions 1..count
    std::vector<RowFailure> rowFailures_;       // rows 1..gridRows
    bool released_ = false;
};
