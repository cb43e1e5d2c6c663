#include "meteo/meteoint.h"

#include "framework/diagnostics_log.h"
#include "framework/module_availability.h"

meteointerpol::meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int gridIndex)
    : meteointerpol(log, settings, gridIndex, true) {
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + symbolFileName, 28);
    FindSection("[" + moduleName + "]", true);
    controlFile.reset();
    FailModuleNotAvailable(log, moduleName);
}

meteointerpol::meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int gridIndex, bool)
    : modelobject(log, settings.symbolFileName, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
                  settings.InitialStateDirectory, settings.DefaultOutputDirectory),
      resultGridIndex(gridIndex) {
    BindSettings(settings);
}

void meteointerpol::BindSettings(const GlobalSettings& settings) {
    moduleName = settings.moduleName;
    memoryGridTable = settings.memoryGridTable;
    gridColumns = settings.gridColumns;
    gridRows = settings.gridRows;
    xllCorner = settings.xllCorner;
    yllCorner = settings.yllCorner;
    cellSize = settings.cellSize;
    nodataValue = settings.nodataValue;
    activeRowRanges = settings.activeRowRanges;
    outputInterval = settings.outputInterval;
    min_to_int_end = settings.min_to_int_end;
    SetEndDate(settings.endYear, settings.endMonth, settings.endDay, settings.endHour);
}

void meteointerpol::GetCurrentDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month, std::int64_t& year) {
    hour = currentHour;
    day = currentDay;
    month = currentMonth;
    year = currentYear;
}

void meteointerpol::ComputeStationRegression(int) {}

void meteointerpol::InterpolateTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void meteointerpol::WriteResultGrid() {}

void meteointerpol::ReadNextRecord() {}

void meteointerpol::SetEndToCurrentDate() { SetEndDate(currentYear, currentMonth, currentDay, currentHour); }

void meteointerpol::FlushBuffers() {}

void meteointerpol::ReleaseModule() {
    if (log) *log << "DEBUG: deleting interpolator for " << moduleName << "[end-entry]";
    modelobject::ReleaseModule();
}
