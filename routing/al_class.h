#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/time_series_file.h"

class DiagnosticsLog;
struct TracerDefinition;

// One abstraction of a routing description: takes water from the outflow of
// the TG subbasin every step, by minimum flow, share and maximum, from a
// time series, or from a rule table. Water is in mm per time step over
// A' = TG area / TG factor unless named otherwise. Failures write a FATAL
// entry and throw an int code.
class AL_class {
public:
    enum Mode : int {
        kIntern = 3,
        kExtern = 4,
        kFromFile = 5,
        kInternWithRule = 6,
        kExternWithRule = 7,
        kInternWithRuleFromReservoir = 8,
    };
    static constexpr std::size_t kMaxNameLength = 1200;
    static constexpr std::uint64_t kOutputBufferBytes = 2097152;
    static constexpr std::uint64_t kInputBufferBytes = 1000000;
    static constexpr std::array<int, 12> daysPerMonth{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

    virtual ~AL_class() = default;

    // The directory in front of a name that does not begin with '/' or '~'.
    virtual std::string PrefixRelativePath(const std::string& directory, const std::string& name) const;
    // Appends the buffered rows to the output file when flag > 0.
    virtual void FlushBuffer(int flag);
    // values[0] in m3/s, values[1..T] tracer concentrations; only modes with an output file keep it.
    virtual void AppendOutputRow(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                 const double* values);
    // Reads the rest of an AL entry from the position behind its number.
    virtual void ReadParameters(int abstractionNumber, const std::string& text, std::size_t& position,
                                int startYear, int startMonth, int startDay, int startHour);
    // The rule section of the rule modes.
    virtual void ReadRules(std::FILE* controlFile);
    // Positions the file behind the header line, searched from the start; 34.
    virtual void FindSection(std::FILE* controlFile, const std::string& name);
    virtual void Setup(DiagnosticsLog& log, const TracerDefinition* tracerTable, int tracerCount, int tgCode,
                       double tgArea, double tgFactor, double timeStep, const std::string& outputDirectory);
    // Amount of the step (mm); adds it to `total`. `reference` is the flow it is taken from.
    virtual double ComputeAbstraction(const std::vector<std::vector<double>>& routedFlow, double& total,
                                      double& reference, std::int64_t year, std::int64_t month, std::int64_t day,
                                      std::int64_t hour);
    virtual double ConvertM3sToMm(double q, double area, double dt) const { return q * 0.06 * dt / area; }
    virtual double ConvertMmToM3s(double q, double area, double dt) const { return q * area * 16.6666667 / dt; }
    virtual void SetTarget(int targetSlot, int ownSlot, double targetArea, double targetFactor, double ownArea);
    // Rule amount (mm) for a flow in m3/s, capped at the receiving subbasin.
    virtual double LookupRuleAmount(const std::vector<std::vector<double>>& routedFlow, std::int64_t year,
                                    std::int64_t month, std::int64_t day, std::int64_t hour, double flow);
    // Rule rate (m3/s) for a reservoir volume in m3 at the date's weekday and hour.
    virtual double ApplyRuleSchedule(const std::vector<std::vector<std::vector<double>>>& inflowHistory,
                                     std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour,
                                     double volume);

    bool IsInternal() const {
        return abstractionMode == kIntern || abstractionMode == kInternWithRule ||
               abstractionMode == kInternWithRuleFromReservoir;
    }
    bool WritesOutput() const {
        return abstractionMode == kExtern || abstractionMode == kFromFile || abstractionMode == kExternWithRule;
    }
    // Period 1..P of a date by day of the year.
    int PeriodOf(std::int64_t month, std::int64_t day) const;
    // Rule table value of period p for x, interpolated between rows.
    double TableValue(int period, double x) const;
    // 1 (Monday) to 7 (Sunday) of the calendar date.
    static int Weekday(std::int64_t year, std::int64_t month, std::int64_t day);

    DiagnosticsLog* log = nullptr;
    const TracerDefinition* tracerTable = nullptr;
    int tracerCount = 0;
    int abstractionNumber = 0;
    int tgCode = 0;
    double tgArea = 0;  // km2; replaced when the area check adjusts the description
    double tgFactor = 1;
    double timeStep = 0;  // minutes
    std::string outputDirectory;
    std::string controlFileText;  // the control file as messages name it
    int abstractionMode = 0;
    double minimumFlow = 0;         // mm
    double abstractionShare = 0;    // 1/1
    double maximumAbstraction = 0;  // mm
    std::string outputFileName;
    std::string inputFileName;
    int inputColumn = 0;
    TimeSeriesFileBuffer input;
    std::array<int, 4> readerDate{};             // year, month, day, hour of the reader's row
    std::array<std::int64_t, 4> stepDate{};      // of the last amount
    int ruleRowCount = 0;                        // R
    int periodCount = 0;                         // P
    std::vector<int> periodLastDay;              // 1..P
    std::vector<double> ruleFlow;                // 1..R, m3/s or m3
    std::vector<std::vector<double>> ruleAbstraction;  // [1..P][1..R], m3/s
    std::vector<std::vector<double>> ruleSlope;
    std::vector<double> targetCap;               // 1..P, m3/s; -1 without the line
    std::vector<int> weekDays;                   // 1..P: bit d set for digit d; -1 without the line
    std::vector<int> startHour;                  // 1..P; -1 without the line
    std::vector<int> stopHour;
    int targetSlot = -1;
    double targetArea = -1;
    double targetFactor = 1;
    int ownSlot = 0;
    double ownArea = 0;
    std::vector<double> reservoirWithdrawal;     // [0..T], element 0 m3/s
    std::vector<double> outputRows;              // rowCapacity rows of T + 5 values
    int rowCapacity = 0;
    int rowsBuffered = 0;
    int valuesPerRow = 0;

private:
    [[noreturn]] void Fail(const std::string& text, int code) const;
    void OpenInput(int startYear, int startMonth, int startDay, int startHour);
    void CreateOutputFile();
};
