#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/flow_time_zone_record.h"
#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/rows_in_order.h"
#include "framework/storage_file.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "framework/flow_time_zones.h"
#include "soil/infiltration.h"
#include "soil/root_uptake.h"
#include "soil/solute_transport.h"

struct SoilTypeRecord;
class ParallelFailure;
namespace vertical_flow {
struct Column;
struct FluxSettings;
struct IterationResult;
struct RiverSums;
class RiverExchange;
}  // namespace vertical_flow
namespace soil_heat {
struct Work;
}

// Water movement in the unsaturated soil and the runoff components per
// subbasin; owner of the storage-file name, the per-subbasin runoff arrays
// and the riverflow table. Construction reads the control-file sections,
// ranks the subbasins of "zonegrid_soilmodel", builds the initial soil state
// and registers the module's grids; the sub-step is not part of this build.
class unsatzonmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "unsatzon_model";
    static constexpr int kSinglePointBufferBytes = 2097152;
    static constexpr double kPi = 3.141592653;

    // A file name and statistic code, or a grid file name and write code.
    struct NamedCode {
        std::string name;
        int code = 0;
    };
    // Positions of the 16 statistic lines of the section.
    enum StatisticLine {
        kStatQDrain, kStatGwStand, kStatGwn, kStatSb1, kStatSb2, kStatRoot, kStatInfex, kStatPond,
        kStatQD, kStatQI, kStatQB, kStatQg, kStatGwIn, kStatGwEx, kStatMacro, kStatInfilt, kStatLineCount
    };
    // Positions of the 24 grid and stack output pairs of the section.
    enum GridLine {
        kGridSb05, kGridSb1, kGridRoot, kGridTheta, kGridHh, kGridHgeo, kGridQDown, kGridGwStand, kGridGwTheta,
        kGridGwn, kGridGwLevel, kGridQDrain, kGridSaturation, kGridInfex, kGridQD, kGridQI, kGridDeltaGw,
        kGridGwIn, kGridGwEx, kGridPond, kGridUprise, kGridPercol, kGridMacro, kGridIrrig, kGridLineCount
    };
    // The module's zonal statistics; the order of creation.
    enum Statistic {
        kGroundwaterLevel, kRecharge, kRelativeMoisture, kAbsoluteMoisture, kRootDepth, kInfiltrationExcess,
        kDirectRunoff, kInterflow, kBaseflow, kTotalRunoff, kMacroporeInfiltration, kTotalInfiltration,
        kSubsteps, kThawDepth, kDrainage, kPonding, kRiverInfiltration, kRiverExfiltration, kRunoffStorage,
        kStatisticCount
    };
    // The single-point tables of the control cell.
    enum SinglePoint { kQBottom, kTheta, kHhyd, kOtherData, kEtrDetail, kInterflowLayers, kTemperature,
                       kSinglePointCount };

    struct ModuleStatistic {
        std::vector<ZoneRecord> sums;  // own accumulator, records 0..n
        std::unique_ptr<zonalstatistic> statistic;
        std::string fileName;
    };
    // Buffered rows of one single-point table: records 1..capacity - 1,
    // each a date and valueCount values.
    struct SinglePointBuffer {
        std::string fileName;
        int valueCount = 0;
        int capacity = 0;  // records, B + 1
        int count = 0;
        std::vector<std::int64_t> dates;  // four per record
        std::vector<double> values;       // valueCount per record
    };
    // One tracer of the soil: its stack "concstor_tracer_<n>_unsatzon_model"
    // (level 0 the surface, levels 1..L the layers), whose plain grid holds
    // the top layer's concentration, the runoff concentrations handed on,
    // and what the cell's water brings in.
    struct SoilTracer {
        double decay = 1;  // over one sub-step; 1: stable
        ModuleStatistic concentration;
        Grid* input = nullptr;        // of the water reaching the surface
        Grid* siltingUp = nullptr;    // of the silting-up water; null: none
        Grid* groundwater = nullptr;  // the groundwater model's first layer
        GridStack stack;
        Grid top;
        int entry = 0;
        std::string fileName;
        Grid directRunoff, interflow;  // "_CONC_QD_<n>_", "_CONC_QI_<n>_"
        int directRunoffEntry = 0;
        int interflowEntry = 0;
        SinglePointBuffer point;  // of the control cell
    };
    struct GlacierSubbasinRecord {
        unsigned char flag = 0;
        double value1 = 0;
        double value2 = 0;
    };

    // Reads "[unsatzon_model]" (required) and the optional sections, or, with
    // a switch of 0 or below, nothing more: the module is off and keeps the
    // zones of the main zone grid. The soil table is the one this module
    // completes (layer count, heat defaults, freezing curves). Failures are
    // thrown as ints; grid entries registered before a failure are released.
    unsatzonmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount,
                         std::span<SoilTypeRecord> soilTable = {});

    // Flow-time zones, the tracers, the groundwater links, the riverflow
    // table, the runoff arrays and the initial baseflow and total runoff.
    // Does nothing when off.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    // Rewrites "flow_times" in place into zone numbers (a flow time of 0
    // counts in zone 1) and fills the zone buffers. Failures: 6, 61.
    virtual void ComputeFlowTimeZones();
    // Water each cell may give from its saturated zone (irrigation table only).
    virtual void ComputeMaxPumping();
    // Null when off; 57 while the array or its water row is missing.
    virtual SubbasinTracerArray* GetBaseflow();
    virtual SubbasinTracerArray* GetTotalRunoff();
    virtual SubbasinTracerArray* GetDirectRunoff();
    virtual SubbasinTracerArray* GetInterflow();
    // Minutes per subbasin index; null when off.
    virtual const double* GetDirectRunoffRecessionConstants();
    virtual const double* GetInterflowRecessionConstants();
    virtual void SetSurfaceRoutingActive(int active);
    // Per subbasin 0..n, 1 where the snow model wrote its glacier runoff into
    // `Qg` in this step: there the soil's runoff is added to it. Borrowed.
    virtual void SetGlacierRunoffFlags(const std::vector<std::uint8_t>* flags);
    // Null when off or without the groundwater model.
    virtual RiverflowRecord* GetRiverflowTable();
    // Null when off.
    virtual const std::string* GetStorageFileName();
    virtual int GetStorageMode() const { return storageMode; }
    // What a restart carries beyond the storage sections of routing, soil
    // and snow (the section "[restart_state]").
    void AddRestartState(std::vector<storage_file::StateItem>& items);
    // The module's section of the storage content file: written at the end
    // of an initialised run (appending when routing wrote its section first),
    // read at the link step in storage mode 1. The stored parameters are only
    // checked against the control file's; the zone buffers, QDd and QIi are
    // taken from the file. Failures: 64 (no file), 71 (no section, mismatch).
    virtual void WriteStorageFile(bool append);
    virtual void ReadStorageFile();
    // Reads one number of the open storage file and checks it against the control value.
    virtual void ReadStorageValue(double controlValue, const std::string& name);
    [[noreturn]] virtual void ReportStorageMismatch(const std::string& name, double controlValue, double storedValue);
    // Imposes "GWTableExtern" on every cell; "Balance" gets the water added.
    virtual void ApplyExternalGroundwaterTable(int externalTimeStep);
    // "[lake_model]": the lake switch and method and the lake reset of the
    // initial state. Failures: 28, 17, 215, 11, 33.
    virtual void ReadLakeModel(const std::string& section);
    virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void EndTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    // Heat transfer at the begin and end of a model step: the linear first
    // profile of a stack that was created, not read (begin, once), and the
    // thaw-depth statistic's reset (begin), its completion and the writing of
    // the temperature stack and the thaw-depth grid (end).
    void StartTemperatureProfile();
    void ResetThawDepthStatistic();
    void CompleteThawDepthStatistic();
    void WriteHeatOutputs();
    // The loop over rows inside the parallel region of Step.
    virtual void ComputeSoilColumns(ParallelFailure& failure);

    // One cell's side of the river in one water time step.
    struct RiverCell {
        int row = 0;
        int column = 0;
        int gwLayer = 1;
        double dtWater = 0;
        // The share of the river (m3/s over the model step) this water time
        // step holds in the riverflow table so far.
        double reserved = 0;
        std::array<double, 10> tracerConc{};  // 1..9 of the river water
    };
    // Fills the cell's river inflow and outflow per layer and the two sums
    // (m/s); takes river water from the riverflow table in the one critical
    // section. 199 for a river link without subbasin.
    virtual void ExchangeWithRivers(RiverCell& cell, vertical_flow::Column& column, vertical_flow::RiverSums& sums);
    // The recharge of a water time step (mm; negative: capillary rise).
    virtual double ComputeGroundwaterRecharge(double newTable, double dtWater, double mmFactor, int row,
                                              int column, int gwLayer, double oldTable,
                                              const vertical_flow::Column& cell, double bottomFill0,
                                              const vertical_flow::RiverSums& sums);
    // One cell's tracers through its layers in one water time step: every
    // tracer's levels move with the water, the cell's interflow, baseflow
    // and river-outflow amounts of each tracer 1..T are added to the sums,
    // and with the groundwater model its first-layer value is mixed in.
    virtual void TransportSolutes(int row, int column, const solute_transport::Water& water,
                                  solute_transport::Work& work, std::span<double> copies,
                                  std::span<const double> riverTracerConc, std::span<const double> decay,
                                  std::span<double> interflowSums, std::span<double> baseflowSums,
                                  std::span<double> riverSums);
    // Appends the filled records (values first..last, last 0 = L) and empties
    // the buffer; nothing when empty. 65 when the file cannot be opened.
    virtual void WriteOutputBuffer(SinglePointBuffer& buffer, int first, int last);
    // End of run in place of ReleaseModule: finishes the statistics, releases
    // every grid entry the module registered and frees what it owns.
    virtual void FinishModel(bool append);
    void ReleaseTracers() override;

    // Written by the application: 1 when the groundwater model is on.
    int groundwaterActive = 0;
    int surfaceRoutingActive = 0;
    const std::vector<std::uint8_t>* glacierRunoffFlags = nullptr;

    // The soil-model zones handed to irrigation, groundwater and routing.
    const int* zoneIndexOfCode = nullptr;
    const ZoneRecord* zoneRecords = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;

    // --- [unsatzon_model] ---
    int methode = 0;
    int surfaceWaterInteraction = 0;
    int pondSwitch = 0;
    int drainageSwitch = 0;
    int claySwitch = 0;
    double claySaturatedConductivity = 0;
    double ini_gw_level = 0;
    std::array<NamedCode, kStatLineCount> statisticLines{};
    std::array<NamedCode, kGridLineCount> gridLines{};
    int controlRow = 0;
    int controlColumn = 0;
    std::array<std::string, 6> singlePointNames{};  // Qbottom, Theta, hhyd, Otherdata, etr-detail, interflow
    std::string storageFileName;                    // with "_<instance>" appended
    double minimumDynamicStep = 0;                  // s, methode 3
    NamedCode substepStatisticLine;
    NamedCode substepGridLine;

    // Per-subbasin table, indexed 0..n.
    std::vector<int> subbasinCodes;
    std::vector<double> kelsqd;  // min
    std::vector<double> kelsqi;  // min
    std::vector<double> drainageDensity;
    std::vector<double> inverseKelsqlat;
    std::vector<double> maxBaseflow;  // QB-Red.Faktor
    std::vector<double> snowRunoffFraction;

    // --- [heat_transfer], [unsatzon_tuning], [permafrost] ---
    int heatSwitch = 0;
    int heatMethod = 0;
    double dTModLowBoundBase = 12;
    double dTModLapseRate = -0.007;
    double dTModCDrySoil = 800;
    double dTModRhoDrySoil = 1500;
    double dTModLamDrySoil = 0.58;
    double dTModKmin = 1e-10;
    double dTModLamWat = 0.5562;
    double dTModLamIce = 2.33;
    double dTModCWater = 4187;
    double dTModCIce20 = 1940;
    double dTModCIce0 = 2090;
    double dTModLatHeat = 334000;
    double dTModRhoWater = 1000;
    double dTModFactor = 1.22;
    double dTModSEForStat = 0.5;
    double dTModShortestStep = 60;
    double dTModLongestStep = 1800;
    double dTModNFactorFreezing = 1;
    double dTModNFactorThawing = 1;
    std::string temperatureFileName;
    NamedCode thawStatisticLine;
    NamedCode temperatureStackLine;
    NamedCode thawDepthGridLine;
    double max_error = 1e-5;
    double max_iterations = 100;
    double reducedPermafrostKsat = 1e-9;  // m/s

    // --- Layers and land use ---
    int layerCount = 0;    // L
    int landUseLayers = 1; // N
    std::span<SoilTypeRecord> soilTypes;  // records 0..count; 0 the header

    // --- Borrowed grids (null when absent) ---
    std::vector<Grid*> landUseGrids, rootDepthGrids, coverageGrids, leafAreaGrids, canopyResistanceGrids,
        interceptionResistanceGrids, roughnessGrids;  // 1..N
    std::vector<Grid*> potentialTranspirationGrids, realTranspirationGrids;  // 0..N
    Grid* surfaceEvaporationResistance = nullptr;
    Grid* albedoGrid = nullptr;
    Grid* potentialEvaporation = nullptr;
    Grid* realEvaporation = nullptr;
    Grid* slopeAngle = nullptr;
    Grid* soilTypeGrid = nullptr;
    Grid* waterInput = nullptr;
    Grid* aquiferStorageCoefficient = nullptr;  // gw_storage_coeff_1
    Grid* aquiferKx = nullptr;
    Grid* aquiferKy = nullptr;
    Grid* maxPondingStorage = nullptr;
    Grid* drainageDepth = nullptr;
    Grid* drainageDistance = nullptr;
    int drainageDistanceIndex = 0;
    Grid* clayDepth = nullptr;
    Grid* snowStorageSolid = nullptr;
    Grid* flowTimes = nullptr;  // seconds as read; zone numbers once ComputeFlowTimeZones has run
    int flowTimesIndex = 0;
    Grid* airTemperature = nullptr;
    Grid* lowerBoundaryHeatFlux = nullptr;
    bool heatFluxBoundaryGiven = false;
    Grid* permafrostThawDepth = nullptr;
    Grid* irrigationCodes = nullptr;
    Grid* etr2etp = nullptr;  // borrowed or own
    Grid* siltingUpInput = nullptr;
    bool siltingUpIsStorage = false;  // SurfStorSiltingUp was taken
    Grid* glacierGrid = nullptr;
    Grid* riverDepth = nullptr;
    Grid* riverWidth = nullptr;
    Grid* riverLinks = nullptr;
    Grid* colmation = nullptr;
    Grid* aquiferThickness = nullptr;
    Grid* soilZoneGrid = nullptr;  // "zonegrid_soilmodel"

    // --- Own state: stacks with their plain output grids, and grids ---
    GridStack thetaStack, hydraulicHeadStack, geodeticHeadStack, qDownStack, temperatureStack;
    Grid thetaGrid, hydraulicHeadGrid, geodeticHeadGrid, qDownGrid, temperatureGrid;
    // groundwaterLevel holds the layer of the table (an index, GWLEVEL);
    // groundwaterDistance its depth below the surface in m.
    Grid groundwaterDistance, groundwaterLevel, thetaInGroundwaterLevel, baseflowGrid, pondingStorage,
        drainageLevel, tangensBeta, lowerBoundaryTemperature, frozenSoilInGroundwater;
    Grid directflow, interflowGrid, groundwaterRecharge, capillaryRise, percolation, drainageFlow,
        infiltrationExcess, totalInfiltration, infiltrationSaturation, macroporeInfiltration, sb1Grid, sb2Grid,
        rootGrid, meanThetaInRootZone, substepGrid, thawDepthGrid, irrigationAmounts, maxPumping, sbLowGrid,
        sbHighGrid, ownEtr2etp, gwTableExtern, balanceGrid, riverInfiltrationGrid, riverExfiltrationGrid;
    // With the groundwater model: the water (mm) each column can give from
    // its layers down to their residual content, for the aquifer's outflow.
    Grid waterAboveResidual;
    Grid* lowerBoundaryTemperatureGrid = nullptr;  // borrowed or own
    int lowerBoundaryTemperatureIndex = -99;       // its entry once settled
    bool temperatureProfilePending = false;        // the stack was made, not read
    std::vector<int> registeredEntries;            // in registration order

    std::array<ModuleStatistic, kStatisticCount> statistics{};
    RowsInOrder statisticRows_;  // the statistics follow the soil loop row by row
    std::array<SinglePointBuffer, kSinglePointCount> singlePoint{};
    std::vector<GlacierSubbasinRecord> glacierSubbasins;  // 0..n; empty without a glacier grid
    std::string optionTag;
    int lakeSwitch = 0;
    Grid* lakeCodes = nullptr;  // "lake_codes" with lakes on
    int lakeInitializationMethod = 0;
    // Set once an external groundwater table has been imposed.
    int externalGroundwaterTable = 0;

    // --- Link step ---
    std::vector<double> maxzeit;  // zones per subbasin, 0..n: a count, not a time
    // [tracer row][subbasin][zone 0..maxzeit]
    using ZoneBuffers = flow_time_zones::Buffers;
    ZoneBuffers zoneFZT_QD, zoneFZT_QI;
    SubbasinTracerArray QD, QDd, QI, QIi, QBb, Qg;
    std::vector<RiverflowRecord> riverflowTable;  // 0..n; empty without the groundwater model
    std::vector<SoilTracer> tracers;              // 1..T; element 0 unused

private:
    std::FILE* storageFile_ = nullptr;  // open only while the section is read
    // Zone tables of "zonegrid_soilmodel".
    std::vector<ZoneRecord> soilZoneRecords_;
    std::vector<int> soilZoneIndexOfCode_;

    void Construct();
    // Sections.
    void ReadModelSection();
    void CheckControlCellAndMethod();
    void ReadSubbasinTable();
    void ReadHeatTransferSection();
    void ReadTuningSection();
    void ReadPermafrostSection();
    void ReopenControlFile();
    void CloseControlFile();
    [[noreturn]] void FailSubbasinTable(const std::string& what) const;
    // Grids.
    void LookUpGrids();
    void CreateStatistics();
    // Water of subbasin j's direct runoff and interflow in flow-time zones and linear storages, mm.
    double RunoffOnItsWay(std::size_t j, double mD, double mI) const;
    void CreateStatistic(Statistic which, const NamedCode& line, const char* title, int precision);
    void CreateStatistic(ModuleStatistic& statistic, const NamedCode& line, const std::string& title, int precision);
    void DetermineLayerCount();
    int RegisterOwn(Grid& grid, GridStack* stack, const std::string& fileName, const std::string& internalName,
                    int code);
    // NODATA everywhere but on the active cells, which get valueOf(row, column).
    template <typename ValueOf>
    void FillActiveCells(Grid& grid, ValueOf valueOf) const;
    // A grid with 0 on active cells (or `active`), NODATA elsewhere; registered.
    Grid& MakeZeroGrid(Grid& grid, const std::string& fileName, const std::string& internalName, int code,
                       double active = 0.0);
    void MakeStack(GridStack& stack, Grid& plain, const NamedCode& line, const std::string& internalName);
    void ReadStack(GridStack& stack, Grid& plain, const NamedCode& line, const std::string& internalName);
    void ReadStateGrid(Grid& grid, const NamedCode& line, const std::string& internalName);
    // Every active cell and the control cell select a soil type of the table; else 30.
    void CheckSoilTypes() const;
    void BuildInitialState();
    void ComputeInitialColumns(int mode);
    void MakeLowerBoundaryTemperature();
    void CreateResultGrids();
    void ComputeIrrigationStartValues();
    void ComputeDrainageLevels();
    void CreateSinglePointFiles();
    void BuildOptionTag();
    void CompleteSoilTableForHeat();
    void ChooseGlacierGrid();
    // The soil water of the control cell and the instance's means, appended
    // to the model log at the start or the end of the run.
    void WriteWaterContentLines(bool atEnd);
    void ResetLakeCells();
    void ReleaseOwned();
    // Link step.
    void LinkGroundwater();
    void AllocateRunoffArrays();
    void ComputeInitialRunoff();
    // Tracers.
    // The statistics' headers go to the registry of the settings.
    void SetUpTracers(std::span<const TracerDefinition> table);
    void SetUpTracer(int t);
    void InitialiseTracerStack(SoilTracer& tracer, const TracerDefinition& definition);
    void BindGroundwaterTracers();
    void SetInitialTracerValues();
    int FreeEntry();
    // The layer of the table as the water contents show it.
    int SaturatedFrom(int row, int column);
    double LayerConcentration(int row, int column, int t, int layer) const;
    static void InitBuffer(SinglePointBuffer& buffer, const std::string& fileName, int valueCount);
    void FinishTracerStep();
    void WriteTracerRecords();

    // Sub-step.
    struct RowWork;
    void ComputeCell(int row, int column, RowWork& work);
    void ZeroGlacierCell(int row, int column);
    void ReportIterations(int row, int column, int iterations, double lastError);
    void AppendRecord(SinglePointBuffer& buffer, const double* values);
    void AppendControlCellRecords(const RowWork& work, bool computed);
    void WriteControlCellProfiles();
    static int FirstValueOf(SinglePoint table);
    int LastValueOf(SinglePoint table) const;
    // The statistics of the cells of row r; the rows in their order.
    void GatherRowStatistics(int row);
    void GatherTracerStatistics(int row, int column, int zone, int flowZone, double weight);
    void AddBaseflow(int row, int column, int zone, double value, double weight);
    // As zonalstatistic::AddValue, into sums of the module's own.
    void AddToSums(std::vector<ZoneRecord>& sums, int row, int column, int zone, double value, double weight) const;
    // Groundwater irrigation of the step, taken from the cells' saturated zone.
    // With the groundwater model that zone is the top of its first layer, whose
    // head it takes from the table at the next sub-step.
    void PumpIrrigationWater();
    // Groundwater store of a cell.
    int SettleSaturatedZone(int row, int column, const SoilTypeRecord& soil, std::span<double> theta, int nWater,
                            double dtWater, double mmFactor, std::span<double> bottomFill,
                            std::span<double> thetaCheck, std::span<double> baseflowTake);
    double UpdateGroundwaterTable(int row, int column, const vertical_flow::Column& cell, int gwLayer,
                                  double layerSinks, double dtWater, double mmFactor, double bottomFill0,
                                  const vertical_flow::RiverSums& sums);
    void AccumulateRiverInfiltration(RiverCell& cell, const vertical_flow::RiverSums& sums);
    // Subbasin index of the cell's river link; 199 when it has none.
    int RiverLinkSubbasin(int row, int column) const;
    // The soil surface and the roots of one water time step.
    struct SurfaceStep {
        double inputFlux = 0;   // m/s
        double snowDirect = 0;  // m/s
        double silting = 0;     // mm left for the direct runoff
        double pond = 0;        // mm stored at the surface (with a pond)
        double macropore = 0;   // mm
        const double* maxPond = nullptr;  // the cell's maximum; null: no pond
    };
    SurfaceStep OfferSurfaceWater(int row, int column, int subbasin, const SoilTypeRecord& soil, int nWater,
                                  double mmFactor, std::span<double> theta, infiltration::RowArrays& work);
    // Takes uptake and soil evaporation and adds them to the real
    // evapotranspiration grids; returns the root depth of the cell (m).
    double TakeRootWater(int row, int column, const SoilTypeRecord& soil, int nWater, double dtWater,
                         double mmFactor, root_uptake::Column& profile, infiltration::RowArrays& surface,
                         root_uptake::RowArrays& roots, int& activeTopLayer);
    infiltration::SurfaceBalance CloseSurface(int row, int column, const SurfaceStep& step, double q0,
                                              double bottomFill, double mmFactor);
    void UpdateRootZoneGrids(int row, int column, const SoilTypeRecord& soil, std::span<const double> theta,
                             double rootDepth);
    // The surface's tracers take the water offered in a water time step.
    void AddSurfaceTracers(int row, int column, double water, double pond, bool hasPond, RowWork& work);
    // The cell's tracers move with the water; the surface's leave with the
    // direct runoff.
    void MoveCellTracers(int row, int column, RowWork& work, const solute_transport::Water& water,
                         const SurfaceStep& surface, const infiltration::SurfaceBalance& balance,
                         std::span<const double> riverTracerConc, double mmFactor);
    // The pieces of ComputeCell, in its order.
    struct WaterSteps;
    struct CellStep;
    void ResetCellOutputs(int row, int column, RowWork& work);
    // The water time steps of the sub-step and the heat steps beside them.
    WaterSteps PlanWaterSteps(int row, int column, const SoilTypeRecord& soil, double input, RowWork& work);
    void PrepareTracerStep(RowWork& work, int nWater);
    // The cell's column, flux settings and roots, filled in place.
    void BindColumn(int row, int column, const SoilTypeRecord& soil, RowWork& work, vertical_flow::Column& col);
    void SetFluxSettings(int row, int column, int subbasin, vertical_flow::FluxSettings& settings) const;
    void BindRoots(const SoilTypeRecord& soil, const vertical_flow::Column& col, RowWork& work,
                   root_uptake::Column& roots) const;
    void WaterStep(CellStep& cell, RiverCell& river, vertical_flow::RiverExchange* exchange, RowWork& work);
    void ClearStepWork(RowWork& work, vertical_flow::Column& column) const;
    void FillGroundwaterTracers(int row, int column, const SoilTypeRecord& soil, std::span<const double> theta);
    void OfferSurfaceTracers(const CellStep& cell, RowWork& work);
    void MoveTracersOfStep(const CellStep& cell, int gwLayer, const SurfaceStep& surface,
                           const infiltration::SurfaceBalance& balance, const RiverCell& river, RowWork& work);
    void AddStepOutputs(const CellStep& cell, const vertical_flow::IterationResult& it,
                        const vertical_flow::RiverSums& sums, double recharge, double interflow,
                        const infiltration::SurfaceBalance& balance);
    void FinishCell(const CellStep& cell, RowWork& work);
    void RunoffConcentrations(int row, int column, RowWork& work);
    void UpdateEtrRatio(int row, int column);

    // Begin and end of a step.
    void ShiftZoneBuffers();
    void ResetStepSums();
    void FormRunoff();
    void CompleteStepStatistics();
    void WriteStepGrids();
    // The entry this module registered under the internal name; 0 when none.
    int OwnEntry(std::string_view internalName) const;

    // Heat transfer of one cell.
    void PrepareHeatStep(int row, int column, soil_heat::Work& work, std::span<double> liquid);
    double SurfaceNFactor(int row, int column) const;
    int TrialHeatSteps(int row, int column, soil_heat::Work& work, std::span<double> liquid);
    void RunHeatSteps(int row, int column, soil_heat::Work& work, std::span<double> liquid, int count, double seconds);
    void ComputeThawDepth(int row, int column, soil_heat::Work& work);

    // Cells.
    bool IsActive(int row, int column) const;
    // Active and within its row's active column range: the cells the column loops visit.
    bool IsActiveInRange(int row, int column) const;
    int SubbasinOf(int row, int column) const;
    const SoilTypeRecord& SoilOf(int row, int column) const;
    double GlacierFraction(int row, int column) const { return GlacierFractionAt(glacierGrid, row, column); }

    // Every column of the rows' active column ranges, active or not, in row order.
    template <typename Cell>
    void ForEachColumnInRangeOfRow(int row, const Cell& cell) const {
        const ActiveRowRange range = activeRowRanges[row];
        for (int c = FirstActiveColumn(range); c <= range.lastCol; ++c) cell(row, c);
    }
    template <typename Cell>
    void ForEachColumnInRange(Cell cell) const {
        for (int r = 1; r <= gridRows; ++r) ForEachColumnInRangeOfRow(r, cell);
    }
    template <typename Cell>
    void ForEachColumnInRangeInParallel(Cell cell) const {
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) ForEachColumnInRangeOfRow(r, cell);
    }
    // Of these the active cells. A cell of "zonegrid_soilmodel" outside the
    // main zone grid's range is not visited.
    template <typename Cell>
    auto OnActive(const Cell& cell) const {
        return [this, &cell](int r, int c) {
            if (IsActive(r, c)) cell(r, c);
        };
    }
    template <typename Cell>
    void ForEachActiveCellOfRow(int row, const Cell& cell) const { ForEachColumnInRangeOfRow(row, OnActive(cell)); }
    template <typename Cell>
    void ForEachActiveCell(Cell cell) const { ForEachColumnInRange(OnActive(cell)); }
    template <typename Cell>
    void ForEachActiveCellInParallel(Cell cell) const { ForEachColumnInRangeInParallel(OnActive(cell)); }
    // Every cell of the grid, the active ones (by the soil zone alone, also
    // outside the range) to `active`, the others to `other`.
    template <typename Active, typename Other>
    void ForEachCellOfRow(int row, const Active& active, const Other& other) const {
        for (int c = 1; c <= gridColumns; ++c) {
            if (IsActive(row, c)) {
                active(row, c);
            } else {
                other(row, c);
            }
        }
    }
    template <typename Active, typename Other>
    void ForEachCell(Active active, Other other) const {
        for (int r = 1; r <= gridRows; ++r) ForEachCellOfRow(r, active, other);
    }
    template <typename Active, typename Other>
    void ForEachCellInParallel(Active active, Other other) const {
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) ForEachCellOfRow(r, active, other);
    }
    // `activeValue` on the active cells of ForEachCell, NODATA elsewhere.
    void FillCells(Grid& grid, double activeValue) const;
};
