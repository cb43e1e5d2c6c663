#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/zonal_statistic.h"
#include "landsurface/glacier_records.h"
#include "landsurface/snow_balance.h"

class LandUseRecord;
namespace snow {
struct CellLoopConstants;
struct CellLoopRows;
}  // namespace snow

// Snow cover of solid and liquid water in every active cell, its melt,
// refreezing and outflow, snow days, age and albedo, and the thaw depth of
// permafrost; static glaciers ("ice_firn") whose melt passes three linear
// storages per soil-model subbasin into the soil's total runoff; dynamic
// glaciers ("GlacierizedCells", "GlacierCodes") keep firn layers per cell, a
// mass balance and one record per glacier.
class schneemodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "snow_model";

    // The owned grids, in the order of their registration.
    enum OwnedGrid {
        kSolid,
        kLiquid,
        kTotal,
        kSnowDays,
        kSnowAge,
        kSnowfall,
        kRainfall,
        kOutflow,
        kMeltOnly,
        kOwnedGridCount
    };
    // The statistics of the zone grid, in the order of their creation.
    enum SnowStatistic {
        kOutflowStatistic,
        kMeltOnlyStatistic,
        kStorageStatistic,
        kSnowDaysStatistic,
        kSnowAgeStatistic,
        kSnowfallStatistic,
        kRainfallStatistic,
        kAlbedoStatistic,
        kSnowStatisticCount
    };
    // The glacier grids, registered after the owned grids.
    enum GlacierGrid { kFirnMelt, kIceMelt, kGlacierGridCount };
    // The mass-balance grids of dynamic glaciers, registered after the firn stack.
    enum MassBalanceGrid { kMassBalance, kOldMassBalance, kMassBalanceGridCount };
    // The glacier statistics over the soil-model subbasins, in the order of their creation.
    enum GlacierStatistic {
        kFirnStatistic,
        kIceStatistic,
        kSnowOnGlacierStatistic,
        kGlacierTotalStatistic,
        kMeltStatisticCount,
        // Dynamic glaciers only.
        kFirnWaterStatistic = kMeltStatisticCount,
        kMassBalanceStatistic,
        kMassBalancePartStatistic,
        kGlacierStatisticCount
    };
    struct GlacierSubbasinRecord {
        std::uint8_t hasGlacier = 0;
        double glacierizedCells = 0;
        double unglacierizedCells = 0;
    };
    using GlacierParameters = snow::GlacierParameters;
    using LinearStorages = snow::LinearStorages;
    using DynamicGlacierParameters = snow::DynamicGlacierParameters;

    // Reads "[snow_model]" (required) and, with permafrost grids in memory,
    // "[permafrost]". Failures are thrown as ints; whatever was registered
    // goes back to the table first.
    schneemodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    void ReleaseTracers() override;
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    void ReleaseModule() override;

    // One part of the step in one cell: its precipitation joins the cover
    // (weighted), refreezing; returns the potential melt. Sets the snowfall
    // and rainfall grids of the cell and the snow fraction f.
    virtual double ComputeCellSnowBalance(int row, int column, double& f, double temperature, double weight);
    virtual void FlushBuffers();
    virtual void SetRadiationCorrectionGrid(Grid* grid);
    // Solid snow storage; null when off.
    virtual Grid* GetSnowStorageGrid();
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    // Per soil-model subbasin 0..n: 1 where the last step's glacier runoff
    // was written into the total runoff, else 0; null without glaciers.
    virtual const std::vector<std::uint8_t>* GetGlacierRunoffFlags() const;
    virtual double SeasonalRadiationMeltFactor(int day, int month) const;
    virtual double SeasonalIceRadiationFactor(int day, int month) const;
    virtual double SeasonalSnowRadiationFactor(int day, int month) const;
    virtual double SaturationVapourPressureIce(double temperature) const;
    virtual void ReadLakeModel(const std::string& section);
    // The snow section of the storage content file: the three linear glacier
    // storages of every soil-model subbasin. Mismatches and unreadable lines end with 71.
    virtual void ReadStorageFile(const std::string* fileName, int storageMode);
    virtual void WriteStorageFile(bool append);
    [[noreturn]] virtual void ReportStorageMismatch(const std::string& text, double controlValue, double storedValue);
    // Reads one number from the open storage file and checks it against `expected`.
    virtual void ReadStorageValue(double expected, const std::string& text);

    // The glacier list of dynamic glaciers (glacier_records.h); a code
    // below 0 means every glacier.
    void BuildGlacierRecords();
    void CountGlacierCells(int code, bool widenRange);
    void CollectShrinkCells(int code);
    void CollectGrowthCells(int code);
    // The annual balance and area change of every glacier.
    void UpdateGlaciers();

    const snow::Parameters& Parameters() const { return parameters_; }
    int StorageReadCode() const { return storageReadCode_; }
    int LakeSwitch() const { return lakeSwitch_; }
    bool HasPermafrost() const { return permafrost_; }
    const Grid& OwnedGridData(OwnedGrid grid) const { return grids_[grid]; }
    const zonalstatistic* Statistic(SnowStatistic statistic) const { return statistics_[statistic].statistic.get(); }
    const zonalstatistic* ThawDepthStatistic() const { return thawStatistic_.statistic.get(); }
    bool HasGlaciers() const { return glacierGrid_ != nullptr; }
    const GlacierParameters& Glacier() const { return glacier_; }
    bool HasDynamicGlaciers() const { return glacierCodes_ != nullptr; }
    const DynamicGlacierParameters& DynamicGlacier() const { return dynamic_; }
    const GridStack& FirnStack() const { return firnStack_; }
    const Grid& FirnGrid() const { return firnPlane_; }
    const Grid& MassBalanceGridData(MassBalanceGrid grid) const { return massBalanceGrids_[grid]; }
    glacier::GlacierList& Glaciers() { return glaciers_; }
    // True in the last step of the evaluation day of dynamic glaciers.
    bool IsEvaluationStep(std::int64_t hour, std::int64_t day, std::int64_t month) const;
    const Grid& GlacierGridData(GlacierGrid grid) const { return glacierGrids_[grid]; }
    const zonalstatistic* Statistic(GlacierStatistic statistic) const {
        return glacierStatistics_[statistic].statistic.get();
    }
    const std::string& GlacierStatisticFile(GlacierStatistic statistic) const {
        return glacierStatisticFiles_[statistic].fileName;
    }
    // Subbasins 1..n of the soil-model ranking; element 0 unused; empty without glaciers.
    std::span<const GlacierSubbasinRecord> SubbasinRecords() const { return subbasinRecords_; }
    std::span<LinearStorages> Storages() { return storages_; }
    // The glacier runoff of subbasin j in the last step; 0 for j without glacier.
    double GlacierRunoff(int subbasin) const { return runoff_.empty() ? 0 : runoff_[static_cast<std::size_t>(subbasin)]; }
    const std::string& StorageFileName() const { return storageFileName_; }

private:
    struct StatisticSlot {
        std::vector<ZoneRecord> zones;  // the statistic's own zone table
        std::unique_ptr<zonalstatistic> statistic;
    };
    struct FileAndCode {
        std::string fileName;
        int code = 0;
    };
    // Permafrost grids that the module made itself because none was in memory.
    struct MadeGrid {
        Grid grid;
        int index = 0;
    };

    void Construct(const GlobalSettings& settings);
    void ReadSnowSection();
    void CreateStatistic(StatisticSlot& slot, const FileAndCode& file, int precision, const std::string& title,
                         const ZoneRecord* zones, int zoneCount);
    void SetUpGlaciers();
    // Water in subbasin j's linear storages, mm over the subbasin.
    double HeldInStorages(std::size_t j) const;
    void ReadGlacierSection();
    void CheckDynamicGlacierGrids();
    void ReadDynamicGlacierSection();
    // Reads one line of numbers into the targets; false when one cannot be read.
    // An int with a fractional part fails with 17, named by intNames.
    bool ReadParameterLine(std::vector<int*> ints, std::vector<double*> doubles, const char* order,
                           std::vector<const char*> intNames);
    void SetUpFirnAndMassBalance();
    void RegisterDynamicGrids();
    glacier::GlacierGrids GlacierGridView();
    // With `flaggedOnly` the subbasins that have a glacier are summed anew, flags kept.
    void SumSubbasinRecords(bool flaggedOnly = false);
    void RunAnnualUpdate();
    Grid MaskedZeroGrid(const Grid& mask) const;
    int SoilZoneIndex(double code) const;
    // A row's cells as the statistics take them: the zone of every cell, and
    // with a glacier grid its soil-model subbasin and glacierized share
    // (kept per step for all cells, from the row's cell 0 on).
    struct StatisticRow {
        const int* zones;
        const int* subbasins;
        const double* shares;
    };
    void FillStatisticRow(int row, bool glacier);
    std::size_t StatisticCellAt(int row, int column) const {
        return static_cast<std::size_t>(row) * static_cast<std::size_t>(gridColumns + 1) +
               static_cast<std::size_t>(column);
    }
    std::vector<int> statisticZones_;
    std::vector<int> statisticSubbasins_;
    std::vector<double> statisticShares_;
    // One of the passes of the glacier statistics over a row.
    void AddToGlacierStatistics(int row, int pass, const StatisticRow& cells);
    void RunLinearStorages();
    int TakeFreeEntry();
    Grid MaskedZeroGrid() const;
    void RegisterOwnedGrids();
    void SetUpPermafrost();
    Grid* BindOrMakeDayGrid(const std::string& name, MadeGrid& made);
    void CloseControlFile();
    // Entries registered so far go back to the table.
    void ReleaseGridEntries();

    int ZoneIndex(double code) const;
    void RunCellLoop();
    snow::CellLoopConstants MakeCellLoopConstants() const;
    snow::CellLoopRows BindCellLoopRows() const;
    // The snow path of one cell; returns the cover after the step.
    double SnowPath(int row, int column, bool twoParts, double night, double daytime);
    void AddToStatistics();
    void UpdateTracersBefore(int row, int column, double precipitation, double storage);
    void UpdateTracersAfter(int row, int column, double outflow, double storage);
    template <typename Visit>
    void ForEachStatistic(Visit&& visit);

    snow::Parameters parameters_;
    double z0_ = 0;
    double RMFMIN_ = 0;
    double RMFMAX_ = 0;
    double ALBsnow_min_ = 0;
    double ALBsnow_max_ = 0;
    int storageReadCode_ = 0;
    double rmfMean_ = 0;
    double rmfAmplitude_ = 0;
    // Glacier radiation factors; 0 without glaciers.
    double asnowMean_ = 0;
    double asnowAmplitude_ = 0;
    double aiceMean_ = 0;
    double aiceAmplitude_ = 0;
    double rmf_ = 0;
    double asnow_ = 0;
    double aice_ = 0;

    std::array<Grid, kOwnedGridCount> grids_;
    std::array<int, kOwnedGridCount> gridEntries_{};
    std::array<FileAndCode, kOwnedGridCount> gridFiles_;
    std::array<StatisticSlot, kSnowStatisticCount> statistics_;
    std::array<FileAndCode, kSnowStatisticCount> statisticFiles_;

    const Grid* elevation_ = nullptr;
    Grid* soilZoneGrid_ = nullptr;
    std::vector<ZoneRecord> soilZones_;
    std::vector<int> soilZoneIndexOfCode_;
    int soilZoneCount_ = 0;
    int maxSoilZoneCode_ = 0;
    int landUseLayers_ = 1;
    Grid* albedo_ = nullptr;
    std::vector<const Grid*> landUseGrids_;  // layers 1..L, element 0 unused

    const Grid* temperature_ = nullptr;
    const Grid* temperatureNight_ = nullptr;
    const Grid* precipitation_ = nullptr;
    const Grid* windSpeed_ = nullptr;
    const Grid* vapourPressure_ = nullptr;
    const Grid* radiationCorrection_ = nullptr;
    const Grid* snowEvaporation_ = nullptr;
    bool firstStep_ = true;
    SubbasinTracerArray* totalRunoff_ = nullptr;
    std::vector<std::uint8_t> runoffWritten_;  // 0..n

    int lakeSwitch_ = 0;
    const Grid* lakeCodes_ = nullptr;
    const Grid* ponding_ = nullptr;

    bool permafrost_ = false;
    snow::PermafrostParameters permafrostParameters_;
    double reducedKsat_ = 0;
    Grid* snowFreeDays_ = nullptr;
    Grid* snowCoverDays_ = nullptr;
    MadeGrid madeSnowFreeDays_;
    MadeGrid madeSnowCoverDays_;
    const Grid* thawCoefficient_ = nullptr;
    Grid* thawDepth_ = nullptr;
    Grid* rootDepth_ = nullptr;
    StatisticSlot thawStatistic_;

    GlacierParameters glacier_;
    Grid* glacierGrid_ = nullptr;  // "ice_firn" or "GlacierizedCells"; null without glaciers
    const Grid* debris_ = nullptr;
    const Grid* glacierRadiation_ = nullptr;
    std::array<Grid, kGlacierGridCount> glacierGrids_;
    std::array<int, kGlacierGridCount> glacierGridEntries_{};
    std::array<FileAndCode, kGlacierGridCount> glacierGridFiles_;
    std::array<StatisticSlot, kGlacierStatisticCount> glacierStatistics_;
    StatisticSlot glacierStorageStatistic_;  // water in the linear storages, mm per subbasin
    StatisticSlot ownMeltStatistic_;         // melt of ice and firn without the snow cover's outflow
    Grid ownMelt_;                           // its cell values of the step
    std::array<FileAndCode, kGlacierStatisticCount> glacierStatisticFiles_;
    DynamicGlacierParameters dynamic_;
    Grid* glacierCodes_ = nullptr;  // "GlacierCodes"; null without dynamic glaciers
    int glacierCodesEntry_ = 0;
    GridStack firnStack_;
    Grid firnPlane_;
    int firnEntry_ = 0;
    FileAndCode firnFile_;
    std::array<Grid, kMassBalanceGridCount> massBalanceGrids_;
    std::array<int, kMassBalanceGridCount> massBalanceEntries_{};
    std::array<FileAndCode, kMassBalanceGridCount> massBalanceFiles_;
    glacier::GlacierList glaciers_;
    std::vector<GlacierSubbasinRecord> subbasinRecords_;
    std::vector<LinearStorages> storages_;
    std::vector<double> runoff_;
    // Per subbasin and component (ice, firn, snow on glacier) the sums of the
    // step, kept apart from the statistics, which gather nothing while off.
    std::vector<std::array<ZoneRecord, 3>> meltSums_;
    std::string storageFileName_;
    bool storageNameKept_ = false;
    std::FILE* storageFile_ = nullptr;  // open only inside the storage operations

    std::vector<const Grid*> tracerInputs_;  // per tracer 1..count, element 0 unused
    bool released_ = false;
};
