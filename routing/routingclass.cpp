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
    for (int a = 1; a <= alCount; ++a) {
        abstractions[a].Setup(logTarget, tracerTable, tracerCount, tgCode, tgArea, tgFactor, timeStep,
                              DefaultOutputDirectory);
    }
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
