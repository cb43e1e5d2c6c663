#pragma once

#include <array>
#include <new>
#include <stdexcept>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/modelobject.h"
#include "framework/riverflow_record.h"
#include "framework/time_series_file.h"
#include "framework/tracer_definition.h"
#include "framework/zones.h"
#include "routing/al_class.h"
#include "routing/description_text.h"
#include "routing/sp_class.h"
#include "routing/wq_table_record.h"

// Row 0: area fraction per subbasin (element 0 the total area in km2);
// row 1: factor per subbasin. Indexed by subbasin index 0..n.
using AbfrelRows = std::array<std::vector<double>, 2>;

// [tracer 0..T][slot]; slots 1..n subbasins, n + k inflow k.
using SlotRows = std::vector<std::vector<double>>;
// [tracer 0..T][sub-interval 0..S or slot][...]
using SlotStack = std::vector<std::vector<std::vector<double>>>;

// The ten values of an OL, SUMTRIB or ZL entry in entry order.
using ChannelValues = std::array<double, 10>;

// Entries of one routing description.
struct RoutingDescriptionCounts {
    int ol = 0;
    int sumtrib = 0;
    int joined = 0;  // "&" signs
    int zl = 0;
    int al = 0;
    int sp = 0;
};

// What a routing description borrows from the routing model.
struct RoutingDescriptionSettings {
    std::string controlFileName;
    int subbasinCount = 0;  // n, soil-model zones
    double timeStep = 0;    // minutes
    double tgArea = 0;      // km2
    double tgFactor = 1;
    int tgCode = 0;
    RoutingDescriptionCounts counts;
    double xllCorner = 0;
    double yllCorner = 0;
    double cellSize = 0;
    double nodataValue = 0;
    AbfrelRows* abfrel = nullptr;
    const int* zoneIndexOfCode = nullptr;       // 0..maxZoneCode
    const ZoneRecord* zoneRecords = nullptr;    // 0..n
    const ActiveRowRange* activeRowRanges = nullptr;
    int maxZoneCode = 0;
    int gridColumns = 0;
    int gridRows = 0;
    int tracerCount = 0;
    const TracerDefinition* tracerTable = nullptr;
    const std::vector<double>* tracerDecay = nullptr;  // per tracer, over a step
    MemoryGridTable* memoryGridTable = nullptr;
    int lakeSwitch = 0;
    int readGrids = 0;
    std::string initialStateDirectory;
    std::string defaultOutputDirectory;
    int instanceNumber = 0;
    int instanceCount = 1;
};

// One routing description: the channels that end at the outlet of its TG
// subbasin (OL, SUMTRIB, then ZL entries, numbered from 1; 0 stands for the
// TG subbasin), its inflows, abstractions and reservoirs. Failures write a
// FATAL entry and throw an int code.
class routingclass : public modelobject {
public:
    static constexpr const char* kObjectName = "routingmodel";
    // Recession factor and iteration settings of the table rows.
    static constexpr double kTableTolerance = 0.005;  // m/s
    static constexpr int kTableIterations = 50;
    static constexpr double kFloodBalanceTolerance = 0.01;  // m

    // Allocates the per-channel arrays ("FATAL: routing: memory allocation
    // error <k> ", code 1) and sets up the abstractions.
    routingclass(DiagnosticsLog& log, const RoutingDescriptionSettings& settings);

    int ChannelCount() const { return olCount + sumtribCount + zlCount; }

    // Larger of `given` and the largest storageElementCount of the channels.
    virtual int GetMaxStorageElements(int given) const;
    // Table row of a flow in mm per time step.
    virtual int FindTableRow(int channel, double flow) const;
    virtual double Multiply(double a, double b) const { return a * b; }
    virtual double MixConcentrations(double c1, double c2, double w1, double w2) const;
    virtual double DivideByDifference(double a, double b, double c) const;
    // Stores the channel's values (defaults for those not above 0) and builds
    // its table; returns its storageElementCount.
    virtual int BuildWQTable(int channel, int code, std::span<const int> joined, int subIntervals, int observed,
                             const ChannelValues& values, double qmin, double qmax, double intervals);
    // Area shares of the channels; settles the TG area against the zone grid.
    virtual void CheckSubbasinAreas();
    // One "wq_table.%.3d" / "wq_tabZL.%.3d" file per channel in the working
    // directory; a file that cannot be created is logged and skipped.
    virtual void WriteWQTables();
    // Manning-Strickler velocity of a rectangular section; the velocity
    // argument holds the start value.
    virtual double SolveManningVelocity(double& discharge, double& width, double& depth, double& radius,
                                        double& velocity, double manning, double sqrtSlope, double tolerance,
                                        int maxIterations) const;
    // Inflow of ZL entry (entryNumber - nOL - nSUM): 1 constant, 3 intern,
    // 4 extern from a table file positioned on the start date (37, 38).
    virtual void SetInflowMode(int entryNumber, int inflow, int mode, const std::string& fileName, int row,
                               double constantValue, int column, int startYear, int startMonth, int startDay,
                               int startHour);
    // AL and SP entries: the next "AL" or "SP" of the text, its number, and
    // the entry's own reader.
    virtual void SetAblaufModus(const std::string& controlFileName, int entryNumber, DescriptionText& text,
                                int subIntervals, int startYear, int startMonth, int startDay, int startHour);
    virtual void SetSpeicherParams(const std::string& controlFileName, int entryNumber, DescriptionText& text,
                                   int subIntervals);
    virtual void SetMaxIrrigation(std::vector<std::vector<double>>* river,
                                  std::vector<std::vector<double>>* reservoirs);
    // Borrows the model's flow arrays, writes the inflow slots and fills the
    // inlet buffers of the channels; 1 when a buffer cannot be allocated.
    // The observed window (rows by subbasin column) may be null.
    virtual void SetFlowArrays(SlotRows* routed, SlotStack* subinterval, SlotStack* history, const SlotRows* observed,
                               const std::vector<int>* observedColumns);
    virtual void InitChannelStorage();
    // The step's line of every extern inflow into its slot (36, 39).
    virtual void ReadExternalInflows(SlotRows& routed, std::int64_t year, std::int64_t month, std::int64_t day,
                                     std::int64_t hour);
    // Frees the channels, inflows and abstractions with one log entry.
    void ReleaseModule() override;
    // Routes one step; a month below 1 is a spin-up pass.
    virtual void RouteTimeStep(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    virtual double GetPeakSubintervalFlow(const double* flow) const;
    virtual double GetAbstractionTotal() const { return abstractionTotal; }
    virtual void SetIrrigationDemand(ZoneRecord* demand) { irrigationDemand = demand; }
    virtual void LinkRiverflowTable(RiverflowRecord* table, int descriptionNumber);
    virtual void UpdateRiverflowTable();
    // The buffered rows of every abstraction, then of every reservoir.
    virtual void FlushBuffers();
    // This description's part of the storage content file: the inlet
    // buffers, the sub-channels, the river records when linked and the
    // reservoirs. The reader checks codes, indices and counts against this
    // run (71) and fills the state in place.
    virtual void WriteState(std::FILE* file) const;
    virtual void ReadState(std::FILE* file, const std::string& fileName);
    // The rule sections of the reservoirs and their first outflow.
    virtual void ReadReservoirRules(std::FILE* controlFile);
    // The rule sections of the abstractions.
    virtual void ReadAbstractionRules(std::FILE* controlFile);
    // Slot of a channel's inlet: subbasin index, or n + inflow number.
    int InletSlot(int channel) const;
    // Observed value of the step for a subbasin slot, or `otherwise` without one.
    double ObservedValue(int slot, double otherwise) const;
    static constexpr std::size_t kObservedRow = 10;  // the current step in the observed window
    // Subbasin indices a channel carries: joined codes first, then its own code.
    template <typename Visit>
    void ForEachCarriedSubbasin(int channel, Visit visit) const;

    virtual double ConvertM3sToMm(double q, double area, double dt) const { return q * 0.06 * dt / area; }
    virtual double ConvertMmToM3s(double q, double area, double dt) const { return q * area * 16.6666667 / dt; }

    int subbasinCount = 0;
    double timeStep = 0;
    int tgCode = 0;
    double tgArea = 0;
    double tgFactor = 1;
    int olCount = 0;
    int sumtribCount = 0;
    int joinedCount = 0;
    int zlCount = 0;
    int alCount = 0;
    int spCount = 0;
    int subIntervalCount = 0;  // S
    int observedSwitch = 0;    // switch 2 with the observed file open

    std::vector<WQTableRecord> wqtab;  // channels 0..c; entry 0 holds the TG code
    std::vector<double> areaShare;     // 0..nOL+nSUM
    Grid channelInflow;                // [tracer 0..T][sub-interval 0..S]
    Grid outletSum;                    // [tracer 0..T][sub-interval 0..S]

    // Inflows 1..nZL (element 0 unused); water in m3/s.
    std::vector<int> inflowNumber;
    std::vector<int> inflowMode;
    std::vector<std::vector<double>> inflowValue;  // [tracer 0..T][entry]
    static constexpr std::uint64_t kInflowBufferBytes = 100000;
    std::vector<TimeSeriesFileBuffer> inflowReaders;  // extern inflows only
    std::vector<std::string> inflowFileName;

    // Abstractions 1..nAL and reservoirs 1..nSP (element 0 unused).
    std::vector<int> abstractionNumber;
    std::vector<AL_class> abstractions;
    std::vector<int> reservoirNumber;
    std::vector<SP_class> reservoirs;
    double abstractionTotal = 0;

    SlotRows* routedFlow = nullptr;       // borrowed from the routing model
    SlotStack* subintervalFlow = nullptr;
    SlotStack* inflowHistory = nullptr;
    const SlotRows* observedWindow = nullptr;
    const std::vector<int>* observedColumn = nullptr;
    ZoneRecord* irrigationDemand = nullptr;
    RiverflowRecord* riverflowTable = nullptr;
    std::vector<double> decayFactor;  // per tracer, of the channel being routed
    std::vector<double> outputRecord; // [0..T] of an abstraction row

    std::vector<std::vector<double>>* maxirrig = nullptr;  // borrowed, [tracer 0..T][0..n]
    std::vector<std::vector<double>>* maxirrigFromReservoirs = nullptr;

    AbfrelRows* abfrel = nullptr;  // borrowed from the routing model
    const int* zoneIndexOfCode = nullptr;
    const ZoneRecord* zoneRecords = nullptr;
    int maxZoneCode = 0;
    int tracerCount = 0;
    const TracerDefinition* tracerTable = nullptr;
    int lakeSwitch = 0;
    int readGrids = 0;

    // A description without channels still sums the sub-intervals of its outlet.
    void SetSubIntervalsWithoutChannels(int subIntervals);

protected:
    // Binds the grids of the lake side to every reservoir (33 for a required one).
    void BindLakeGrids();
    // The number behind the next keyword of an AL or SP entry, or 17.
    int ReadEntryNumber(DescriptionText& text, const char* keyword, const char* kind, int entry);
    // Sizes the array, or fails with the message "<prefix><number> " and code 1.
    template <typename T>
    void AllocateArray(std::vector<T>& target, double count, const char* prefix, int number);
};

template <typename Visit>
void routingclass::ForEachCarriedSubbasin(int channel, Visit visit) const {
    const WQTableRecord& w = wqtab[channel];
    const int joined = w.joinedCodes.empty() ? 0 : w.joinedCodes[0];
    for (int j = 1; j <= joined; ++j) visit(zoneIndexOfCode[w.joinedCodes[j]]);
    visit(zoneIndexOfCode[w.channelCode]);
}

template <typename T>
void routingclass::AllocateArray(std::vector<T>& target, double count, const char* prefix, int number) {
    // A count beyond what a vector can index is the same failure as a refused block.
    bool allocated = count >= 0 && count < static_cast<double>(target.max_size());
    if (allocated) {
        try {
            target = std::vector<T>(static_cast<std::size_t>(count));
        } catch (const std::bad_alloc&) {
            allocated = false;
        } catch (const std::length_error&) {
            allocated = false;
        }
    }
    if (!allocated) Fail(std::string(prefix) + std::to_string(number) + " ", 1);
}
