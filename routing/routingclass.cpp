#include "routing/routingclass.h"

#include <algorithm>
#include <cmath>

#include "framework/diagnostics_log.h"

namespace {

constexpr const char* kRoutingAllocationError = "FATAL: routing: memory allocation error ";

}  // namespace

routingclass::routingclass(DiagnosticsLog& logTarget, const RoutingDescriptionSettings& s)
    : modelobject(logTarget, s.controlFileName, false, false, s.initialStateDirectory, s.defaultOutputDirectory),
      subbasinCount(s.subbasinCount),
      timeStep(s.timeStep),
      tgCode(s.tgCode),
      tgArea(s.tgArea),
      tgFactor(s.tgFactor),
      olCount(s.counts.ol),
      sumtribCount(s.counts.sumtrib),
      joinedCount(s.counts.joined),
      zlCount(s.counts.zl),
      alCount(s.counts.al),
      spCount(s.counts.sp),
      abfrel(s.abfrel),
      zoneIndexOfCode(s.zoneIndexOfCode),
      zoneRecords(s.zoneRecords),
      maxZoneCode(s.maxZoneCode),
      tracerCount(s.tracerCount),
      tracerTable(s.tracerTable),
      lakeSwitch(s.lakeSwitch),
      readGrids(s.readGrids) {
    moduleName = kObjectName;
    memoryGridTable = s.memoryGridTable;
    xllCorner = s.xllCorner;
    yllCorner = s.yllCorner;
    cellSize = s.cellSize;
    nodataValue = s.nodataValue;
    activeRowRanges = s.activeRowRanges;
    gridColumns = s.gridColumns;
    gridRows = s.gridRows;
    instanceNumber = s.instanceNumber;
    instanceCount = s.instanceCount;

    const double channels = static_cast<double>(ChannelCount()) + 1;
    AllocateArray(wqtab, channels, kRoutingAllocationError, 0);
    AllocateArray(areaShare, static_cast<double>(olCount + sumtribCount) + 1, kRoutingAllocationError, 1);
    wqtab[0].channelCode = tgCode;
    AllocateArray(abstractionNumber, static_cast<double>(alCount) + 1, kRoutingAllocationError, 2);
    AllocateArray(abstractions, static_cast<double>(alCount) + 1, kRoutingAllocationError, 3);
    AllocateArray(inflowNumber, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 4);
    AllocateArray(inflowMode, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 5);
    AllocateArray(inflowValue, static_cast<double>(tracerCount) + 1, kRoutingAllocationError, 6);
    for (auto& row : inflowValue) AllocateArray(row, static_cast<double>(zlCount) + 1, kRoutingAllocationError, 7);
    for (int a = 1; a <= alCount; ++a) {
        abstractions[a].Setup(logTarget, tracerTable, tracerCount, tgCode, tgArea, tgFactor, timeStep,
                              DefaultOutputDirectory);
    }
    AllocateArray(outputRecord, static_cast<double>(tracerCount) + 1, kRoutingAllocationError, 10);
    AllocateArray(reservoirNumber, static_cast<double>(spCount) + 1, kRoutingAllocationError, 8);
    AllocateArray(reservoirs, static_cast<double>(spCount) + 1, kRoutingAllocationError, 9);
    for (int r = 1; r <= spCount; ++r) reservoirs[r].Setup(logTarget, tracerTable, tracerCount, tgCode, timeStep, lakeSwitch);
}

void routingclass::SetInflowMode(int entryNumber, int inflow, int mode, const std::string&, int, double constantValue,
                                 int, int, int, int, int) {
    const int e = entryNumber - olCount - sumtribCount;
    inflowNumber[e] = inflow;
    inflowMode[e] = mode;
    if (mode == 4) {
        *log << "FATAL: extern inflows (ZL " << inflow << ") are not available in this build" << "[end-entry]";
        throw 17;
    }
    inflowValue[0][e] = mode == 1 ? constantValue : 0;
}

void routingclass::SetAblaufModus(const std::string&, int entryNumber, DescriptionText& text, int subIntervals,
                                  int startYear, int startMonth, int startDay, int startHour) {
    const int e = entryNumber - ChannelCount();
    const int number = ReadEntryNumber(text, "AL", "abstraction", e);
    abstractionNumber[e] = number;
    SetSubIntervalsWithoutChannels(subIntervals);
    abstractions[e].ReadParameters(number, text.text(), text.position, startYear, startMonth, startDay, startHour);
}

void routingclass::SetSpeicherParams(const std::string& controlFileName, int entryNumber, DescriptionText& text,
                                     int subIntervals) {
    const int e = entryNumber - ChannelCount() - alCount;
    const int number = ReadEntryNumber(text, "SP", "reservoir", e);
    reservoirNumber[e] = number;
    SetSubIntervalsWithoutChannels(subIntervals);
    reservoirs[e].ReadParameters(controlFileName, number, text.text(), text.position);
}

int routingclass::ReadEntryNumber(DescriptionText& text, const char* keyword, const char* kind, int entry) {
    int number = 0;
    if (!text.SkipPast(keyword) || !text.ReadInt(number)) {
        Fail("FATAL: error reading the number of " + std::string(kind) + " " + std::to_string(entry) +
                 " of the routing description of subbasin " + std::to_string(tgCode),
             17);
    }
    return number;
}

void routingclass::SetSubIntervalsWithoutChannels(int subIntervals) {
    // A description of abstractions and reservoirs only still sums sub-intervals.
    if (ChannelCount() != 0 || outletSum) return;
    subIntervalCount = subIntervals;
    outletSum = AllocateMatrix(0, tracerCount, 0, subIntervals);
}

void routingclass::SetMaxIrrigation(std::vector<std::vector<double>>* river,
                                    std::vector<std::vector<double>>* fromReservoirs) {
    maxirrig = river;
    maxirrigFromReservoirs = fromReservoirs;
}

int routingclass::GetMaxStorageElements(int given) const {
    int largest = given;
    for (int c = 1; c <= ChannelCount(); ++c) largest = std::max(largest, wqtab[c].storageElementCount);
    return largest;
}

double routingclass::MixConcentrations(double c1, double c2, double w1, double w2) const {
    const double weight = std::fabs(w1) + std::fabs(w2);
    if (weight == 0) return 0;
    return (c1 * std::fabs(w1) + c2 * std::fabs(w2)) / weight;
}

double routingclass::DivideByDifference(double a, double b, double c) const {
    if (b == c) return 0;
    return a * b / (b - c);
}
