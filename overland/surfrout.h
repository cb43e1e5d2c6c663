#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "framework/flow_time_zones.h"
#include "overland/surface_flow.h"

class LandUseRecord;

// Surface routing from cell to cell: the direct flow of every sub-step runs
// over the land to river cells in inner iterations; what river cells take is
// delayed per subbasin by flow-time zones and a linear storage and, with
// the interflow and the soil model's baseflow, becomes the total runoff that
// the routing takes. Tracers go with the water.
class surfaceroutingclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "SurfaceRoutingModel";
    // Levels 0..9 of the velocity, fluxes and weights stacks.
    static constexpr int kLastStackLevel = 9;
    // The module's statistics: the four of the section, then the surface
    // storage, the runoff on its way and the exchange across subbasin borders.
    enum SurfaceStatistic {
        kDirectStatistic, kInterflowStatistic, kBaseflowStatistic, kTotalRunoffStatistic, kStorageStatistic,
        kOnItsWayStatistic, kExchangeStatistic, kStatisticCount
    };

    // Cell cases of the flow split.
    static constexpr int kRiverCell = 1;
    static constexpr int kInteriorCell = 2;
    static constexpr int kOtherCell = 3;

    struct Configuration {
        int flowPathMethod = 0;
        double wakeLengthError = 0;  // m
        int wakeLengthIterations = 0;
        double velocityError = 0;    // m/s
        int velocityIterations = 0;
        double minimumSubstep = 0;   // s, an integer fraction of the sub-step
        double maximumSubstep = 0;   // s, likewise
        double cropRoughnessDepth = 0;  // m
        double concentrationFactor = 0;
    };

    // Reads "[SurfaceRoutingModel]" (required); when on, binds its input
    // grids, registers its stacks and grids and makes its statistics.
    // Failures are thrown as ints; what was registered goes back to the table first.
    surfaceroutingclass(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount);

    void SetSubstepCount(int count) override;
    // The frame's tracer links, the flow-time buffers, the tracer grids of
    // direct flow, interflow and the silting-up storage, and the
    // per-subbasin arrays. Throws nothing: error is 0 or the failure's code.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    // Frees the tracer lists and the per-subbasin arrays, then the frame's links.
    void ReleaseTracers() override;
    // Zone numbers per subbasin and the two kinds of flow-time buffers, from
    // "flow_times" (zone numbers already) or one zone each without it.
    // Failures 6 and 61.
    virtual void ComputeFlowTimeDistribution();
    // The per-subbasin arrays of the soil model are indexed by its own zone
    // table: it must hold the codes of the main zone table in the same
    // order, or the link fails with 3.
    virtual void CheckSoilModelZones(const ZoneRecord* records, int count);
    virtual void SetBaseflow(SubbasinTracerArray* baseflow);
    virtual void SetDirectRunoffRecessionConstants(const double* constants);
    virtual void SetInterflowRecessionConstants(const double* constants);
    virtual void SetDirectRunoff(SubbasinTracerArray* input);
    virtual void SetInterflow(SubbasinTracerArray* input);
    // Null when off; 57 when the arrays were never made.
    virtual SubbasinTracerArray* GetTotalRunoff();
    virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    // One sub-step of overland flow; the date is not used.
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void EndTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    // Shortest time in s in which a cell's water crosses a cell; 1e36 when nothing moves.
    virtual double ComputeStableTimeStep();
    // Qin, Qout (m3) and the tracer inflows of the cell over dt seconds, each
    // flux scaled by its cell's outflow factor of the current inner iteration.
    virtual void ComputeCellInOutflow(int row, int column, double dt);
    // Finishes the statistics and frees the stacks and the grids made here;
    // grids found in the table stay with their owners.
    void ReleaseModule() override;

    // Fills `Plancurvature` from the elevation model; border cells and cells
    // next to elevation holes take their neighbours' mean.
    virtual void FillCellFromNeighbours(int row, int column, Grid& grid);
    virtual void ComputePlanCurvature();
    // Case of an active cell; slope (largest gradient) and aspect (degrees)
    // only for an interior cell, else 0. Safe to call from several threads.
    virtual void ComputeSlopeAndAspect(int row, int column, double& slope, double& aspect, int& cellCase) const;
    // Shares of the cell's outflow, its main direction, its stability count
    // and its water-surface elevation; an interior cell without a downhill
    // aspect direction becomes case 3. Writes only the cell's own levels.
    virtual void ComputeFlowWeights(int row, int column, int& cellCase, int iteration, double slope, double aspect);
    // Velocity and discharge toward every neighbour with a share, in inner
    // iteration `iteration` with the refresh mark `refreshMark`; a cell whose
    // split held still keeps them. Level 0 of the fluxes follows the main
    // direction. Writes only the cell's own levels; a land-use layer value
    // that is no table entry fails with 29.
    virtual void ComputeVelocities(int row, int column, int iteration, int refreshMark);
    // Strickler coefficient of the land use at `record` for velocity v, flow
    // depth y and the root s of the slope; the stem diameter is that of the
    // step date.
    virtual double ComputeFlowResistance(int row, int column, int record, int cultivation, double v, double y,
                                         double residueCoverage, double s);

    const Configuration& Settings() const { return configuration_; }
    int LandUseLayers() const { return landUseLayers_; }
    // Statistics in the order direct runoff, interflow, baseflow, total runoff, surface storage, the
    // runoff on its way (flow-time zones and linear storages, beside the total runoff) and the
    // overland flow from other subbasins (beside the direct runoff).
    const zonalstatistic* Statistic(int i) const { return statistics_[static_cast<std::size_t>(i)].statistic.get(); }
    // Per-subbasin arrays over the main zone table.
    const SubbasinTracerArray& DirectRunoffInput() const { return *directInput_; }
    const SubbasinTracerArray& DirectRunoffOutflow() const { return directOutflow_; }
    const SubbasinTracerArray& InterflowInput() const { return *interflowInput_; }
    const SubbasinTracerArray& InterflowOutflow() const { return interflowOutflow_; }
    const std::vector<double>& ZoneNumbers() const { return zoneNumbers_; }
    const flow_time_zones::Buffers& DirectRunoffZones() const { return directZones_; }
    const flow_time_zones::Buffers& InterflowZones() const { return interflowZones_; }
    bool AllSiltingUpStoragesFound() const { return allSiltStoragesFound_; }
    // Inner time step (s) and inner iterations of the last sub-step.
    double InnerTimeStep() const { return innerStep_; }
    int InnerIterations() const { return innerIterations_; }

private:
    struct OwnStack {
        explicit OwnStack(const char* name) : internalName(name) {}
        const char* internalName;
        std::string fileName;
        int writeCode = 0;
        GridStack stack;
        Grid plain;   // the entry's grid for the output engine
        int index = 0;
    };
    // A grid that is bound when the table has it and made here otherwise.
    struct SharedGrid {
        explicit SharedGrid(const char* name) : internalName(name) {}
        const char* internalName;
        Grid own;
        Grid* data = nullptr;
        int index = 0;
        bool created = false;
    };
    struct ModuleStatistic {
        const char* title;
        int precision;
        std::string fileName;
        int code = 0;
        std::vector<ZoneRecord> sums;
        std::unique_ptr<zonalstatistic> statistic;
    };

    void Construct();
    void BindInputGrids();
    void ReadSection();
    void AdjustSubstepBounds();
    void ReadStorageLines();
    void CloseControlFile();
    int NextFreeEntry();
    void MakeStacksAndGrids();
    void MakeSharedGrid(SharedGrid& grid, double inside);
    void MakeStatistics();
    void BindFlowGrids();
    void ReleaseGrids();
    // Elevation plus the water depth that counts for the flow-path method.
    double Surface(int row, int column) const;
    bool InZone(int row, int column) const;
    void DropSplit(int row, int column, double* shares, double& mainDirection) const;
    void ReportFloatingPoint(int i1, int i2, int i3, int i4, double a1, double a2 = 0, double a3 = 0, double a4 = 0,
                             double a5 = 0);
    // Position of the cell's land-use record, from the top layer down; 0 when no layer has one.
    int CellLandUse(int row, int column) const;
    // The record's roughness; residue cover and stem diameter are left to the caller.
    surface_flow::Roughness RoughnessOf(const LandUseRecord& record, int cultivation) const;
    double StemDiameter(const LandUseRecord& record, int row, int column) const;
    void RefreshVelocities(int row, int column);

    bool IsActive(int row, int column) const;
    int SubbasinOf(int row, int column) const;
    bool IsRiver(int row, int column) const;
    int ZoneOf(int row, int column) const;
    void AllocateWorkGrids();
    void TakeOverDirectFlow();
    void FirstPass(int iteration, int refreshMark);
    void ComputeOutflowFactors(double dt);
    void SecondPass(double dt);
    void LimitDryCells(double dt);
    void FinishSubstep();
    void FillZoneBuffers();
    void BindTracerGrids();
    void FormRunoff();
    void ShowInStatistic(SurfaceStatistic which, int subbasin, double value);
    void ReleaseSiltStorages();

    Configuration configuration_;
    int landUseLayers_ = 1;
    std::array<ModuleStatistic, kStatisticCount> statistics_{{
        {"Direct_Discharge_Surface_Routing", 5, {}, 0, {}, {}},
        {"Interflow_Surface_Routing", 5, {}, 0, {}, {}},
        {"Baseflow_Surface_Routing", 5, {}, 0, {}, {}},
        {"Total_Runoff_Surface_Routing", 6, {}, 0, {}, {}},
        {"Surface_Storage_in_SurfaceRouting_Module", 6, {}, 0, {}, {}},
        {"runoff on its way [mm per zone] (flow-time zones and storages of QDSR and QISR)", 6, {}, 0, {}, {}},
        {"overland flow from other subbasins [mm per zone] (inflow less outflow across the border)", 6, {}, 0, {},
         {}},
    }};

    enum OwnStackSlot { kVelocityStack, kFluxStack, kWeightStack, kOwnStackCount };
    std::array<OwnStack, kOwnStackCount> stacks_{OwnStack("SurfaceRoutingVelocity"), OwnStack("SurfaceRoutingFluxes"),
                                                 OwnStack("SurfaceRoutingWeights")};
    GridStack& Velocity() { return stacks_[kVelocityStack].stack; }
    GridStack& Fluxes() { return stacks_[kFluxStack].stack; }
    GridStack& Weights() { return stacks_[kWeightStack].stack; }
    Grid totalInput_;  // water depth during the inner iterations, m
    int totalInputIndex_ = 0;
    enum SharedGridSlot { kPlanCurvatureGrid, kInflowGrid, kOutflowGrid, kCriticalShearGrid, kSharedGridCount };
    std::array<SharedGrid, kSharedGridCount> sharedGrids_{SharedGrid("Plancurvature"), SharedGrid("SurfaceRoutingQIn"),
                                                          SharedGrid("SurfaceRoutingQOut"),
                                                          SharedGrid("CriticalShearStress")};
    Grid& PlanCurvature() { return *sharedGrids_[kPlanCurvatureGrid].data; }
    const Grid& CriticalShearStress() const { return *sharedGrids_[kCriticalShearGrid].data; }

    // Borrowed grids.
    const Grid* elevation_ = nullptr;
    std::vector<const Grid*> landUseGrids_;     // layers 1..N
    std::vector<const Grid*> vegetationCover_;  // layers 1..N
    const Grid* soilTypes_ = nullptr;
    Grid* surfaceStore_ = nullptr;
    Grid* directFlow_ = nullptr;
    const Grid* interflow_ = nullptr;
    const Grid* riverDepth_ = nullptr;
    const Grid* riverWidth_ = nullptr;
    const Grid* riverLinks_ = nullptr;
    const Grid* flowTimes_ = nullptr;  // zone numbers, not seconds; null without "flow_times"
    const LandUseRecord* landUses_ = nullptr;  // entries 1..landUseCount_
    int landUseCount_ = 0;

    // Inner iterations: each cell's outflow factor and the tracer
    // concentrations at the start of the second pass (tracers 1..T).
    Grid outflowFactor_;
    // Overland inflow less outflow of each cell in the sub-step (mm).
    Grid netInflow_;
    std::vector<Grid> startConcentration_;
    double innerStep_ = 0;
    int innerIterations_ = 0;
    // Per cell (row-major, rows and columns from 0): 1 while its fluxes are
    // held by a speed cap; and the cell iterations so held, reported at the end.
    std::vector<unsigned char> speedCapped_;
    std::int64_t cappedCellSteps_ = 0;
    void MarkSpeedCap(int row, int column, bool capped);
    void ReportSpeedCap();
    // Sub-steps whose dry-cell factors had not settled when the rounds ran out.
    std::int64_t unsettledDryLimits_ = 0;

    // Tracers 1..T (element 0 unused): the soil model's grids of direct flow
    // and interflow and the concentration of the silting-up storage, made
    // here when the silting-up module has none.
    std::vector<Grid*> directTracers_;
    std::vector<const Grid*> interflowTracers_;
    std::vector<Grid*> siltTracers_;
    std::vector<Grid> ownSiltTracers_;
    std::vector<int> siltTracerIndex_;  // memory-grid entries; -1 when borrowed
    bool allSiltStoragesFound_ = false;

    // Per-subbasin runoff over the main zone table.
    SubbasinTracerArray ownDirectInput_, ownInterflowInput_;
    SubbasinTracerArray* directInput_ = &ownDirectInput_;
    SubbasinTracerArray* interflowInput_ = &ownInterflowInput_;
    SubbasinTracerArray directOutflow_, interflowOutflow_, totalRunoff_;
    SubbasinTracerArray* baseflow_ = nullptr;
    const double* kelsqd_ = nullptr;  // min, subbasins 1..n
    const double* kelsqi_ = nullptr;
    std::vector<double> zoneNumbers_;  // subbasins 1..n
    flow_time_zones::Buffers directZones_, interflowZones_;
    bool runoffReady_ = false;

    bool released_ = false;
};
