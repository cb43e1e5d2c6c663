#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/routing_statistic.h"
#include "framework/storage_file.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/time_series_file.h"
#include "routing/routingclass.h"

// Discharge routing: reads "[routing_model]" and its routing descriptions
// and builds one routingclass per description with its channel tables, the
// shared flow and irrigation arrays and the routed-discharge statistic. Its
// settings carry the soil-model zones and the model start date in place of
// the end date. Each step routes the runoff of every subbasin through the
// descriptions in control-file order, upstream first.
class abflussmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "routing_model";
    static constexpr std::size_t kMaxLineLength = 1199;
    static constexpr int kMaxJoinedCodes = 9;
    static constexpr std::size_t kMaxModeWordLength = 19;

    // Failures are thrown as ints.
    abflussmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual int CountOccurrences(std::string_view text, std::string_view pattern) const;
    // Lake switch and "readgrids" of the section; both 0 without a "lake_codes" grid.
    virtual void ReadLakeModel(const std::string& sectionName);

    // On, a null array fails with 43.
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    // Binds the lake grids when the routing has lakes.
    virtual void InitLakeModel();
    // First flows, inflow buffers, pairing of internal inflows, channel
    // storages and the spin-up passes.
    virtual void InitializeRouting();
    // Records in zone-record layout; each step overwrites their value sums
    // with the surface-water demand.
    virtual void SetIrrigationDemand(ZoneRecord* demand);
    virtual void SetRiverflowTable(RiverflowRecord* table);
    // Keeps the name of the storage content file and, unless the mode is 0,
    // 2 or 4, reads the routing section of it (64, 71).
    virtual void ReadStorageFile(const std::string* fileName, int storageMode);
    virtual void SetDischargeUnit(int unit);
    // Arrays of the routing; null when off.
    virtual std::vector<std::vector<double>>* GetMaxIrrigation();
    virtual std::vector<std::vector<double>>* GetMaxIrrigationFromReservoirs();
    virtual const std::array<std::vector<int>, 3>* GetRoutingTargets();
    virtual const AbfrelRows* GetAbfrel();
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void FlushBuffers();
    // Storage file, tracer statistics, fit tables, the routed-discharge
    // statistic, then every description.
    void ReleaseModule() override;
    // What a restart carries beyond the storage sections of routing, soil
    // and snow (the section "[restart_state]").
    void AddRestartState(std::vector<storage_file::StateItem>& items);
    // Creates the storage content file with the routing section; a file that
    // cannot be opened is a warning.
    virtual void WriteStorageFile();
    [[noreturn]] virtual void ReportStorageMismatch(const std::string& fileName, double controlValue,
                                                    double storedValue);
    virtual void ReleaseTracers();

    // Keyword totals of the section, in this order.
    enum Token { kOL, kSUMTRIB, kJoin, kZL, kAL, kSP, kTokenCount };
    static constexpr std::array<const char*, kTokenCount> kTokens{"OL", "SUMTRIB", "&", "ZL", "AL", "SP"};

    int observedFlag = 0;
    double qmin = 0;  // l/s/km2
    double qmax = 0;
    double tableIntervals = 0;
    int subIntervalCount = 0;  // S
    std::string dischargeStatisticFileName;
    int dischargeStatisticCode = 0;
    std::string observedFileName;
    int columnDescriptorCount = 0;
    int fitStartOffset = 0;
    std::array<int, kTokenCount> tokenTotals{};
    int descriptionCount = 0;
    std::vector<std::unique_ptr<routingclass>> descriptions;  // 1..count; element 0 empty
    int lakeSwitch = 0;
    int readGrids = 0;
    std::vector<int> lakeGridEntries;  // memory-grid entries of the lake grids, for the grid exchange
    int dischargeUnit = 0;
    std::int64_t startYear = 0;
    std::int64_t startMonth = 0;
    std::int64_t startDay = 0;
    std::int64_t startHour = 0;

    int subbasinCount = 0;  // n
    const int* zoneIndexOfCode = nullptr;
    const ZoneRecord* zoneRecords = nullptr;
    int maxZoneCode = 0;

    std::vector<int> sumtribCodes;  // count, then up to 9 codes
    AbfrelRows abfrel;
    std::array<std::vector<int>, 3> routingTarget;  // rows 0 (2n+1), 1 and 2 ([0..n])
    std::vector<int> observedColumn;                // [0..n]
    std::vector<std::vector<double>> maxirrig;      // [tracer 0..T][0..n]
    std::vector<std::vector<double>> maxirrigFromReservoirs;
    // The observation sums are taken less the first observation of the lag
    // row and subbasin (kept in the references), so that equal observations
    // give a variance of exactly 0.
    GoodnessOfFitTable fitSums;
    GoodnessOfFitTable logFitSums;
    static constexpr int kLagRows = 21;
    std::array<std::vector<double>, kLagRows> fitReference;  // [lag row][0..n]
    std::array<std::vector<double>, kLagRows> logFitReference;
    static constexpr std::uint64_t kObservedBufferBytes = 1000000;
    TimeSeriesFileBuffer observedReader;
    bool observedOpened = false;
    int observedColumnCount = 0;     // K
    SlotRows observedWindow;         // [lag row 0..20][column 0..K]; row 10 the current step
    std::array<int, 4> windowDate{}; // year, month, day, hour of the reader's line
    int endCounter = 0;
    int observedStepCount = 0;

    // Per tracer 1..T (element 0 unused): the concentration statistic of
    // routedFlow and the decay over a step and over a sub-interval.
    struct TracerStatistic {
        std::vector<ZoneRecord> zoneSums;  // records 0..n
        std::unique_ptr<zonalstatistic> statistic;
        std::string fileName;
    };
    std::vector<TracerStatistic> tracerStatistics;
    std::vector<double> tracerDecay;
    std::vector<double> tracerSubintervalDecay;
    std::vector<ZoneRecord> statisticZones;
    std::unique_ptr<routstatistic> routedStatistic;
    int observedRegistryEntry = -1;
    SubbasinTracerArray* totalRunoff = nullptr;  // Qg, borrowed
    SlotRows routedFlow;                         // [tracer 0..T][slot 0..n+Z+A+2]
    ZoneRecord* irrigationDemand = nullptr;      // borrowed, records 0..n
    RiverflowRecord* riverflowTable = nullptr;   // borrowed, records 0..n
    std::string storageFileName;
    bool storageNameKept = false;
    int spinUpPasses = 0;
    // [tracer 0..T][slot 0..n+Z]: per channel inlet a buffer, sized at linking.
    std::vector<std::vector<std::vector<double>>> inflowHistory;
    // [tracer 0..T][sub-interval 0..S][slot 0..n+Z]
    std::vector<std::vector<std::vector<double>>> subintervalFlow;

private:
    void Construct();
    void ReadSectionHead();
    void CountDescriptions();
    void SkipToDescriptions();
    void ReadDescriptions();
    void ReadDescription(int number, const std::string& text);
    void FinishConstruction();
    void PairInternalInflows();
    int SpinUpCount() const;
    // subintervalFlow of every sub-interval = routedFlow, slots 1..n+Z.
    void SpreadOverSubintervals();
    void AccumulateIrrigation();
    double StatisticValue(int subbasin) const;
    void OpenObservedFile();
    void ReadObservedRow(std::vector<double>& row);
    void AddTracerStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    void AddObservedStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);

    // Reads an int or value of description `number` or fails with 17.
    int CodeOf(DescriptionText& text, int number, const char* what);
    ChannelValues ChannelValuesOf(DescriptionText& text, int number, const char* what);
    // Zone index of a tributary code, checked against the TG code; 41.
    int TributaryIndex(int code, int tgCode, int entryNumber, bool sumEntry);
    void AddTributary(int index, int tgIndex, int number);
    [[noreturn]] void FailValue(const std::string& what, double value);

    GlobalSettings given_;
};
