#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control/coupling.h"
#include "framework/global_settings.h"
#include "control/symbols.h"
#include "framework/modelobject.h"
#include "framework/storage_file.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse.h"
#include "tables/soil_type.h"

// The settings module of a run: turns the control file into the symbol file,
// reads the general sections and the model time, owns the run's tables and
// its own memory grids, and hands the collected settings to the application.
// It is initialised step by step (InitStep, steps 0 to 23).
//
// The grid, zone, table and coupling work lives in the other files of
// control/ (named at most groups below); the operations are virtual so that
// tests can replace a step's work with a small fixture.
class defaultini : public modelobject {
public:
    static constexpr int kLastInitStep = 23;
    static constexpr std::size_t kMaxMeteoNameLength = 200;
    // Bounds of the model years after normalisation and of min_to_int_end (a year of minutes).
    static constexpr std::int64_t kMinModelYear = 1;
    static constexpr std::int64_t kMaxModelYear = 99999;
    static constexpr double kMaxIntervalEndMinutes = 525600;

    // Never throws: an int failure is stored in `error`, any other as 103.
    defaultini(int& error, DiagnosticsLog& log, const std::string& controlFileName,
               StatisticRegistry* statisticRegistry, int statisticRegistryCapacity, int modelVariant,
               MemoryGridTable* memoryGridTable);

    // Performs the step the counter names and advances it; step 23 keeps the
    // counter and sets done. Returns 0; failures are thrown.
    int InitStep(bool& done);
    // Sub-steps from "[soil_surface_groundwater_substeps]", 1 without it.
    int ReadSubstepCount();
    // Fills the members of `settings` that the settings module supplies and
    // gives up its copy of the symbol file's name.
    void HandOverSettings(GlobalSettings& settings);
    // The instance of every cell and the runs per row ("MPIRegions",
    // "MPIHelper", "MPIHalo"), the cells per instance and the exchange lists.
    void CreateDomainDecomposition(const std::int64_t*& cellCounts,
                                   std::array<const CellExchangeList*, 2>& exchangeLists);
    void ReleaseModule() override;
    // What a restart carries beyond the storage sections of routing, soil
    // and snow (the section "[restart_state]").
    void AddRestartState(std::vector<storage_file::StateItem>& items);

    // Preprocesses the control file; the symbol file's name goes to `symbolFile`.
    virtual void CompileSymbols(const std::string& controlFileName, std::string& symbolFile);
    virtual std::string& SubstituteSymbols(std::string& line, long lineNumber,
                                           std::span<const ControlSymbol> symbols);
    // "[output_interval]" with its key lines, "[output_list]", "[coordinates]",
    // "[meteo_data_count]" and "[meteo_names]"; opens and closes the file itself.
    virtual void ReadGeneralSettings(const std::string& symbolFile);
    // "[model_time]" from the open control file, normalised.
    virtual void ReadModelTime();
    virtual double GetMaxElevation() const { return maxElevation; }

    // Keeps a grid of the module's memory-grid entries until the module is released.
    Grid* AdoptGrid(Grid grid);

    // Per-step outputs of the module's own grids (grid_outputs.cpp), called
    // at the end of every step in this order. The two writers store the date
    // as the step date and run the output engine on the standard range and
    // on the variable grids.
    virtual void WriteStandardGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void WriteVariableGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void BeginGridStatistics();
    void AccumulateGridStatistics();
    void CompleteGridStatistics(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    // Zonal statistics of the standard grids with a statistic file, once
    // after the initialisation; a statistic that cannot be made throws its
    // error code.
    void CreateGridStatistics();
    void FlushGridStatistics();

    // Periodic re-reading of the standard grids (periodic_grids.cpp), once
    // per step before the land-use update; the step length is not used.
    // A dated file that cannot be read ends the run with the reader's code.
    virtual void UpdatePeriodicGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                                     int timeStepMinutes);

    // Per-step land-use update (landuse_update.cpp): the daily mean
    // temperature and the vegetation-period step counter every step; on the
    // last step of a day the 7-day mean, the dynamic phenology, the
    // parameter grids of the day and the balance flags of the memory grids.
    // The daily mean weighs each step by the distance of the step dates;
    // stepMinutes, the time loop's step length, only where no distance is
    // known yet (see AccumulateDailyTemperature).
    virtual void UpdateLandUseGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                                    int stepMinutes);
    // One day of the dynamic phenology (phenology.cpp) for day of the year D
    // on layers 1..layers.
    virtual void UpdateDynamicPhenology(int dayOfYear, int layers);

    // Step counter and the preprocessed file.
    int initStepCounter = 0;
    int modelVariant = 2;
    std::string symbolFileBuffer;  // the symbol file's name until the hand-over

    StatisticRegistry* statisticRegistry = nullptr;  // borrowed from the application
    int statisticRegistryCapacity = 0;

    // General settings (the key-line values, min_to_int_end and the end date
    // live in the module base).
    int generalOutputInterval = 0;  // first value of [output_interval], for all modules
    int stationWarningSwitch = 0;
    int thirdSwitch = 0;
    double latitude = 0;
    double longitude = 0;
    double referenceMeridian = 0;
    double timeShift = 0;
    int outputSubbasinCount = 0;
    std::vector<int> outputSubbasinCodes{0};  // 1..outputSubbasinCount
    int meteoVariableCount = 0;
    std::vector<std::string> meteoSectionNames{std::string()};  // 1..meteoVariableCount
    std::int64_t startHour = 0;
    std::int64_t startDay = 0;
    std::int64_t startMonth = 0;
    std::int64_t startYear = 0;

    // The geometry of the zone grid and the active row ranges live in the
    // module base, where the grid reader and writer find them.

    // Zone and region tables, owned by the zone ranking (the vectors below).
    const int* zoneIndexOfCode = nullptr;
    const ZoneRecord* zoneRecords = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
    const int* regionIndexOfCode = nullptr;
    const RegionRecord* regionRecords = nullptr;
    int regionCount = 0;
    int maxRegionCode = 0;
    double transitionDistance = 0;  // map units, from [region_transition_distance]

    // Parameter tables, owned by their readers; null when the run has none.
    const LandUseRecord* landUseTable = nullptr;
    const SoilTypeRecord* soilTable = nullptr;
    const MultilayerLandUseRecord* multilayerLandUseTable = nullptr;
    const IrrigationRule* irrigationTable = nullptr;
    int irrigationSwitch = 0;  // 0: no irrigation table
    int radiationCorrectionSwitch = 0;

    // Cached grid data; null when absent. The cell-area grid is the base's
    // relCellArea, which the grid writers weigh with: forgotten in step 6,
    // bound in step 9 (or made by MakeCellSizeGrids) and cleared on release.
    Grid* zoneGrid = nullptr;
    Grid* elevationGrid = nullptr;
    Grid* iceFirnGrid = nullptr;
    double maxElevation = 0;

    // Derived grids: memory-grid index, and whether the control file gave the
    // grid (false: generated by the settings module). 0: none.
    int cellSizeXIndex = 0;
    int cellSizeYIndex = 0;
    bool cellSizeXGiven = false;
    bool cellSizeYGiven = false;
    bool relCellAreaGiven = false;
    int coordXIndex = 0;
    int coordYIndex = 0;
    int slopeIndex = 0;
    int aspectIndex = 0;
    // Region grids: "regression_regions", then the region and weight grids
    // of the second and third region (0 where a run has none).
    std::array<int, 4> regionIndex{};  // 1..3
    std::array<int, 4> weightIndex{};  // 1..3

    // Domain decomposition: "MPIRegions", "MPIHelper", "MPIHalo".
    int mpiRegionsIndex = 0;
    int mpiHelperIndex = 0;
    int mpiHaloIndex = 0;
    std::vector<std::int64_t> instanceCellCounts;
    std::array<CellExchangeList, 2> instanceExchangeLists;

    // Land-use layers: element 0 the "landuse" grid, 1..landUseLayerCount the layers.
    // The count is set once in step 13; everything after it reads this one.
    int landUseLayerCount = 0;
    std::vector<Grid*> layerLandUseGrids{nullptr};

    // The records of the parameter tables; the table pointers above point
    // into them (null while a vector is empty).
    std::vector<LandUseRecord> landUseRecords;
    std::vector<SoilTypeRecord> soilRecords;
    std::vector<MultilayerLandUseRecord> multilayerRecords;
    std::vector<IrrigationRule> irrigationRules;
    // The soil and irrigation grids as the code checks found them.
    Grid* soilGrid = nullptr;
    Grid* irrigationGrid = nullptr;

    // A memory grid that the land-use update works on: its entry and data.
    struct BoundGrid {
        int index = 0;
        Grid* data = nullptr;
    };
    // Land-use parameter grids; the per-layer lists hold elements
    // 1..landUseLayerCount. The phenology lists and grids stay empty
    // without dynamic phenology.
    std::vector<BoundGrid> rootDepthGrids;
    std::vector<BoundGrid> vegetationCoverageGrids;
    std::vector<BoundGrid> leafAreaIndexGrids;
    std::vector<BoundGrid> canopyResistanceGrids;
    std::vector<BoundGrid> interceptionResistanceGrids;
    std::vector<BoundGrid> roughnessLengthGrids;
    std::vector<BoundGrid> vegetationStartGrids;
    std::vector<BoundGrid> vegetationStopGrids;
    std::vector<BoundGrid> vegetationDurationGrids;
    std::vector<BoundGrid> forcingSumGrids;
    std::vector<BoundGrid> phenoStartGrids;
    std::vector<BoundGrid> chillingSumGrids;
    std::vector<BoundGrid> forcingThresholdGrids;
    std::vector<BoundGrid> multipleStartTimesGrids;
    std::vector<GridStack*> multipleStartTimesStacks;
    BoundGrid albedoGrid;
    BoundGrid surfaceEvaporationResistanceGrid;
    BoundGrid temperatureAvgGrid;
    BoundGrid startDayOfLeaveFallGrid;
    BoundGrid temperatureMovAvg7Grid;
    GridStack* temperatureMovAvg7Stack = nullptr;
    // Entry of a "MultipleStartTimes1" this module registered, 0 otherwise.
    int multipleStartTimesStateIndex = 0;
    bool dynamicPhenologyUsed = false;
    bool multipleStartTimesUsed = false;
    int maxSampleDayCount = 0;
    // Inputs of the land-use update, bound on its first call with dynamic
    // phenology; the soil moisture stays empty when no module registers it.
    BoundGrid temperatureGrid;
    BoundGrid meanThetaInRootZoneGrid;
    bool landUseInputsBound = false;
    int movingWindowDays = 0;  // day ends in the 7-day window, at most 7
    // The previous step's date in hours since 1 January of year 0, -1 before
    // the first step; the first step's temperature waits in TemperatureAVG
    // for its weight until the second step shows the step length.
    std::int64_t previousStepHours = -1;
    Grid firstStepTemperature;
    // The per-layer row arrays the phenology entries of the land-use table
    // are linked to (element 0 unused).
    std::vector<double**> phenoStartLayers;
    std::vector<double**> forcingThresholdLayers;
    std::vector<double**> forcingSumLayers;
    std::vector<double***> startTimeStackLayers;

    // The module's own memory-grid entries: entry 2, the standard grids, then
    // every grid registered later, in registration order. Entry 1 is apart.
    int standardGridCount = 0;
    std::vector<int> standardRange;
    // Variable grids: consecutive entries, not part of the standard range.
    int firstVariableGridIndex = 0;
    int variableGridCount = 0;
    std::vector<int> variableReadCodes;

    // External coupling (coupling.cpp): "[ExternalCoupling]" is read in
    // step 22 and bound by LinkExternalExchange at the end of the
    // application's initialisation; the time loop then calls
    // ReadExternalGrids at each interval start, AccumulateExternalOutput
    // after every other step and WriteExternalOutput at each interval end.
    virtual bool IsCouplingActive() const { return couplingMode == 1; }
    virtual void GetCouplingParameters();
    // Reads every read grid into its memory grid, renames or deletes its
    // file as its rename code says, then deletes the wait semaphore file.
    virtual void ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    virtual const std::string& GetCouplingSemaphoreFile() const { return couplingSemaphoreFile; }
    virtual const std::string& GetNotifySemaphoreFile() const { return notifySemaphoreFile; }
    virtual const std::string& GetNotifySemaphoreContent() const { return notifySemaphoreContent; }
    virtual std::int64_t GetCouplingWaitInterval() const { return couplingWaitInterval; }
    virtual char GetCouplingMode() const { return couplingIntervalLetter; }
    // Binds the read and write grids to their memory grids (1003, 1004) and
    // the statistics to the first registry entry whose name contains theirs (1005).
    virtual void LinkExternalExchange(StatisticRegistry* registry, int capacity);
    virtual void AccumulateExternalOutput();
    // Writes the exchange grids (with their period-end copies) and the
    // statistic files; the date is the interval's start.
    virtual void WriteExternalOutput(std::int64_t day, std::int64_t month, std::int64_t year, bool dayEnded,
                                     bool monthEnded, bool yearEnded);
    virtual bool HasExternalGroundwaterTable() const;
    virtual int GetExternalTimeStep() const { return externalTimeStep; }

    int couplingMode = 0;  // 1: active; 0: no section values read
    std::string couplingSemaphoreFile;
    std::int64_t couplingWaitInterval = 100;  // processor-clock ticks between two looks
    char couplingIntervalLetter = 'I';
    int externalTimeStep = 0;  // minutes
    std::vector<ExternalReadGrid> externalReadGrids;
    std::vector<ExternalWriteGrid> externalWriteGrids;
    std::vector<ExternalStatistic> externalStatistics;
    std::string notifySemaphoreFile;
    std::string notifySemaphoreContent;
    int externalStepCount = 0;  // steps accumulated since the last interval end

    int substepCount = 1;

    // Grid definitions: "[zone_grid]", "[elevation_model]" and
    // "[standard_grids]" (step 1), the zone grid into entry 1 with the
    // geometry (step 6), the elevation model and standard grids (step 8).
    virtual void ReadGridDefinitions();
    virtual void ReadBaseGrid(int& columns, int& rows, double& xll, double& yll, double& cell, double& nodata);
    virtual void LoadStandardGrids();
    // "[variable_grids]"; returns the number of variable grids.
    virtual int ReadVariableGrids();

    // Zones and regions (steps 7 and 20).
    virtual void RankZones(MemoryGridTable* table, const Grid* relativeArea, int columns, int rows, double nodata);
    virtual void MakeRegionWeightGrids();
    virtual void RankRegions(int regionGridEntry);
    virtual void ComputeRegionWeights();

    // Derived grids (steps 5, 10 to 12, 18, 19).
    virtual void ReadRadiationCorrectionSwitch();
    virtual void MakeCellSizeGrids();
    virtual void MakeCoordinateGrids();
    // Largest value over the active column ranges, -9999 when there is none.
    virtual double ComputeGridMaximum(int index);
    virtual void make_Slope_and_Aspect();
    virtual void check_ice_firn_grid();
    // The mean of the valid cells around (row, column), when there is one.
    virtual void FillCellFromNeighbours(int row, int column, Grid& grid);

protected:

    // Tables (steps 3 to 5, settings_tables.cpp): the tables/ readers on the
    // open control file; the records go to landUseRecords and its neighbours.
    virtual void ReadMultilayerLanduse(int variant);
    virtual void ReadLandUseTable(int variant);
    virtual void ReadSoilTable(int variant);
    // Only for a variant above 1 (the application always passes 2).
    virtual void ReadIrrigationTable(int variant);
    // Logs the accepted irrigation rule forms for the rule at `position`; throws 29.
    [[noreturn]] virtual void ReportIrrigationRuleError(int position);
    // Layers of the multilayer table's first entry; 1 without such an entry.
    // Step 13 takes it into landUseLayerCount.
    virtual int MultilayerLayerCount() const;

    // Code checks (steps 13, 15, 16; code_checks.cpp): every active cell must
    // hold a code of its table, then the codes become table positions. Each
    // does nothing for the entry 0.
    virtual void CheckLanduseCodes(int landuseEntry);
    virtual void check_irrig_Codes(int irrigationEntry);
    virtual void check_SOIL_Codes(int soilEntry);
    // Land-use layer and parameter grids (steps 13 and 14, landuse_grids.cpp).
    virtual void MakeLanduseLayerGrids();
    virtual void generateMultiLayerParameterGrids(int layerCount);

    // After a periodic re-reading of entry `index`: a re-read "landuse",
    // "soil_types" or "irrigation_codes" grid holds user codes, which the
    // grid part of its code check turns into table positions; a re-read
    // "landuse" grid then rebuilds the land-use layer grids.
    virtual void PrepareRereadGrid(int index);

    // Pieces of the coupling (coupling.cpp).
    void ReadIntervalLetter(std::FILE* file);
    // One word of a list entry; false at the file end, a word longer than
    // maxLength fails with 10 and the entry's failure text.
    bool ReadCouplingWord(std::FILE* file, std::string& word, std::size_t maxLength, const std::string& failure);
    // Adds the source to the accumulation where the zone grid has data, NODATA elsewhere.
    void AddStepToExternalGrid(ExternalWriteGrid& grid);
    void WriteExternalStatistic(ExternalStatistic& statistic);

    // Parts of the release, in the order ReleaseModule calls them.
    virtual void ReleaseCoupling();
    virtual void ReleaseTables();
    // Forgets the parameter grids and writes the layer-1 start-time stack
    // as "<file>_End" first, when this module registered it.
    virtual void ReleaseLandUseParameterGrids();
    // Finishes and releases the zonal statistics of the standard grids.
    virtual void FinishGridStatistics();
    virtual void ReleaseZoneTables();

private:
    // ReadValue with an empty module part in the message, as the general
    // sections have it; skipRest false keeps the rest of the line.
    template <typename T>
    void ReadGeneralValue(std::FILE* file, T& target, std::string_view key, std::string_view section,
                          bool skipRest = true);
    void ReadOutputInterval(std::FILE* file);
    void ReadKeyLines(std::FILE* file);
    void ReadOutputList(std::FILE* file);
    void ReadMeteoNames(std::FILE* file);
    void OpenControlFile(const char* failureText, int code);
    void CloseControlFile();
    void LinkLandUseLayers();
    void LogStep(const char* text);
    // Copies the backup of a non-persistent grid back over the active ranges.
    void RestoreBackup(MemoryGridRecord& entry);

    // Reads one "[standard_grids]" line into the record (number i for the texts).
    void ReadStandardGridLine(std::FILE* file, int i, MemoryGridRecord& entry);
    // First entry 1..999 with an empty file name, 1000 when there is none.
    int FirstFreeEntry() const;
    // Registers a generated grid of the run's size (zeroed) at `index` and
    // appends it to the standard range.
    Grid& GenerateGrid(int index, const std::string& fileName, const std::string& internalName);
    // The reference name up to its last "." followed by "." and the suffix;
    // a name without "." gets "." and `suffixWithoutDot`.
    static std::string GeneratedFileName(const std::string& reference, std::string_view suffix,
                                         std::string_view suffixWithoutDot);
    // Writes a generated grid once through the output engine.
    void WriteOnce(int index);

    // Code checks and land-use grids (code_checks.cpp, landuse_grids.cpp).
    struct CodeCheck;
    void CheckAndReplaceCodes(int entry, const std::vector<int>& codes, const CodeCheck& check);
    void CheckMultilayerLayerCodes();
    // The grid part of the land-use check: the cells against the multilayer
    // or the land-use table, then their positions.
    void CheckLanduseGridCodes(int landuseEntry);
    // Land-use update parts (landuse_update.cpp).
    void BindLandUseInputs();
    void AccumulateDailyTemperature(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                                    int stepMinutes, bool dayEnd);
    void LogLandUseProgress(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void UpdateMovingMeanTemperature();
    void RecomputeParameterGrids(std::int64_t day, std::int64_t month, std::int64_t year);
    void RaiseBalanceFlags();
    void CountVegetationSteps();
    // The rows of "MPIRegions", null when the run has none (every cell is
    // then this instance's), and the active column range of a row.
    double** InstanceRegionRows();
    bool IsInstanceCell(const double* regionRow, int column) const {
        return !regionRow || regionRow[column] == instanceNumber;
    }
    void ActiveColumns(int row, int& first, int& last) const;
    // A row's active column range with its zone row and its "MPIRegions" row
    // (null: every cell is this instance's).
    struct ActiveRow {
        int first = 0;
        int last = 0;
        const double* zone = nullptr;
        const double* region = nullptr;
    };
    ActiveRow ActiveRowOf(int row, const Grid& zone, double* const* regions) const {
        ActiveRow active;
        ActiveColumns(row, active.first, active.last);
        active.zone = zone[row];
        active.region = regions ? regions[row] : nullptr;
        return active;
    }
    // A cell of the row with a zone that belongs to this instance.
    bool IsActiveCell(const ActiveRow& row, int column) const {
        return row.zone[column] > nodataValue && IsInstanceCell(row.region, column);
    }
    // The land-use codes of one layer from the multilayer positions of the
    // "landuse" grid; -9999 where the cell's type has no such layer.
    void FillLanduseLayerGrid(int layer);
    int FirstFreeLanduseEntry();
    // The entry of `name` when it exists, else a new zeroed grid at `next`,
    // which then moves on by one.
    BoundGrid CreateOrBindGrid(const std::string& name, int& next);
    Grid* RegisterNewGrid(int index, const std::string& name, GridStack* stack, int levels, int writeCode);
    void MakePhenologyTemperatureGrids(int& next);
    void MakeStartTimeStack(int layer, int& next);
    void InitialiseStartTimeStack(int layer);
    void LinkPhenologyEntries();
    void InitialiseLayerCells(int layer);
    void WriteStartGrids(int layer);

    std::vector<std::unique_ptr<Grid>> ownedGrids_;
    std::vector<std::unique_ptr<GridStack>> ownedStacks_;
    std::vector<ActiveRowRange> rowRanges_;   // 0..rows
    std::vector<ZoneRecord> zoneTable_;       // 0..zoneCount
    std::vector<int> zoneMap_;                // 0..maxZoneCode
    std::vector<RegionRecord> regionTable_;   // 0..regionCount
    std::vector<int> regionMap_;              // 0..maxRegionCode
};
