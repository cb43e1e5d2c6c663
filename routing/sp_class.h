#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/zones.h"

class AL_class;
class DiagnosticsLog;
class Grid;
class GridStack;
struct TracerDefinition;

// One reservoir of a routing description: stores the routed inflow of the
// TG subbasin, releases an outflow from a rule table of volume against
// outflow per period, lends water to reservoir-fed abstractions and writes
// its balance of every step. With lake modelling on the same object is a
// lake whose water lies on its cells. Failures write a FATAL entry and
// throw an int code.
class SP_class {
public:
    using History = std::vector<std::vector<std::vector<double>>>;  // [tracer][slot][position]
    using Rows = std::vector<std::vector<double>>;                  // [tracer][slot]

    static constexpr std::array<int, 12> daysPerMonth{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    static constexpr std::size_t kMaxNameLength = 1200;
    static constexpr std::uint64_t kOutputBufferBytes = 2097152;
    static constexpr int kFixedColumns = 34;  // date, level, area, volume and the 27 balance values

    // Volume [m3], depth [mm] over the lake area and rate [m3/s] of one balance term.
    struct Term {
        double m3 = 0;
        double mm = 0;
        double m3s = 0;
    };
    // The nine terms in the column order of the output file.
    enum TermIndex { kQin, kQout, kIrrig, kQGW, kETR, kPREC, kdV, kAbstr, kErr, kTermCount };

    virtual ~SP_class() = default;

    // The directory in front of a name that does not begin with '/' or '~'.
    virtual std::string PrefixRelativePath(const std::string& directory, const std::string& name) const;
    // Appends the buffered rows to the output file when flag > 0 (65).
    virtual void FlushBuffer(int flag);
    // The row of the step just balanced.
    virtual void AppendOutputRow(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    // The SP entry from the position behind its number (35).
    virtual void ReadParameters(const std::string& controlFileName, int reservoirNumber, const std::string& text,
                                std::size_t position);
    // "[abstraction_rule_reservoir_<N>]" (34).
    virtual void ReadRules(std::FILE* controlFile);
    virtual void FindSection(std::FILE* controlFile, const std::string& header);
    virtual void Setup(DiagnosticsLog& log, const TracerDefinition* tracerTable, int tracerCount, int subbasinCode,
                       const int* zoneIndexOfCode, const ActiveRowRange* activeRowRanges, int gridColumns,
                       int gridRows, double cellSize, double nodataValue, int lakeModelling,
                       const std::string& outputDirectory);
    // Lake side; nothing for a plain reservoir.
    virtual void InitLake();
    virtual double LevelFromVolume(double volume);
    virtual double VolumeFromLevel(double level);
    virtual double ComputeLakeVolume(std::vector<double>& result);
    // Mean outflow of the step [m3/s] by the rules, with inner steps of dTmin;
    // sets the rate of every reservoir-fed abstraction. `inflowHistory` may be null.
    virtual double ComputeOutflow(const History* inflowHistory, AL_class* abstractions, int abstractionCount,
                                  std::int64_t year, std::int64_t month, double inflow, double timeStep,
                                  std::int64_t day, std::int64_t hour);
    virtual void DistributeLakeLevel(double volume);
    virtual void InitLakeVolumeFromGrid();
    // Creates the output file with its three header lines (37).
    virtual void OpenOutputFile();
    // One step: withdrawals, inflow and its tracers, outflow, balance terms.
    // The abstractions are elements 1..count of the array.
    virtual void ComputeBalance(const History* inflowHistory, const Rows& routedFlow, double inflow,
                                AL_class* abstractions, int abstractionCount, double timeStep,
                                double irrigationVolume, double abstractionVolume, std::int64_t year,
                                std::int64_t month, std::int64_t day, std::int64_t hour);
    virtual double MixConcentrations(double conc1, double conc2, double volume1, double volume2) const;

    // Period 1..P of a date and whether its rule applies then.
    int PeriodOf(std::int64_t month, std::int64_t day) const;
    bool RuleActive(int period, std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) const;

    DiagnosticsLog* log = nullptr;
    const TracerDefinition* tracerTable = nullptr;
    int tracerCount = 0;
    // Per tracer, the routing model's decay over a step; borrowed, may be null.
    const std::vector<double>* tracerDecay = nullptr;
    int subbasinCode = 0;
    const int* zoneIndexOfCode = nullptr;
    int maxZoneCode = -1;  // largest code of the zone map; -1 unknown
    const ActiveRowRange* activeRowRanges = nullptr;
    int gridColumns = 0;
    int gridRows = 0;
    double cellSize = 0;
    double nodataValue = 0;
    int lakeModelling = 0;
    std::string outputDirectory;
    std::string controlFileText;  // the control file as messages name it
    int reservoirNumber = 0;
    std::string outputFileName;
    std::vector<double> reservoirState;  // [0] volume m3, [1..n] concentrations
    std::vector<double> previousState;
    std::vector<double> lakeGridState;
    double dTmin = 60;  // s
    double outflow = 0; // m3/s
    std::array<std::int64_t, 4> stepDate{};
    int ruleRowCount = 0;                // R
    int periodCount = 0;                 // P
    std::vector<int> periodLastDay;      // 1..P
    std::vector<int> weekDays;           // 1..P: bit d set for digit d; -1 without the line
    std::vector<int> startHour;          // 1..P; -1 without the line
    std::vector<int> stopHour;
    std::vector<double> ruleVolume;                // 1..R, m3
    std::vector<std::vector<double>> ruleOutflow;  // [1..P][1..R], m3/s
    std::vector<std::vector<double>> ruleSlope;    // [1..P][1..R]

    std::array<Term, kTermCount> balance{};
    double lakeArea = 0;  // m2
    std::vector<double> rowBuffer;  // rowCapacity rows of n + 35 values
    int rowCapacity = 0;
    int rowsBuffered = 0;
    int valuesPerRow = 0;

    // Lake side (bound when lake modelling is on).
    const Grid* lakeCodes = nullptr;
    Grid* pondingStorage = nullptr;
    const Grid* maxPondingStorage = nullptr;
    const Grid* soilModelZones = nullptr;
    const Grid* elevationModel = nullptr;
    const Grid* realTranspiration = nullptr;
    const GridStack* downwardFlux = nullptr;
    const Grid* baseflowGrid = nullptr;
    const Grid* lakeInputGrid = nullptr;
    std::vector<GridStack*> tracerStorages;  // 1..n
    int firstLakeRow = 0;
    int lastLakeRow = -1;
    int firstLakeColumn = 0;
    int lastLakeColumn = -1;
    std::vector<double> levelColumn;
    std::vector<double> volumeColumn;
    int levelTableRows = 0;

private:
    [[noreturn]] void Fail(const std::string& text, int code) const;
    // The balance terms of the lake cells that hold water (ETR, QGW, PREC).
    void AddLakeCellTerms(double stepSeconds);
    // Every cell of the lake's box that carries its number, row by row.
    template <typename Visit>
    void ForEachLakeCell(Visit visit) const;
    // Linear through the rows d and d + 1 of the table, from column `from` to `to`.
    double Convert(const std::vector<double>& from, const std::vector<double>& to, double x) const;
    void WriteLevelVolumeTable() const;
    int WetLakeCells() const;
    std::vector<double> withdrawnVolume;  // per abstraction, of the inner steps
};
