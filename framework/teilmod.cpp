/*
 * Sets up a sub-model from its section of the control file and serves it during the run with the
 * step date, progress lines, the sun state, the lake section and the ranking of soil-model zones.
 * The constructor decides through the module switch whether the module runs and whether the
 * control file stays open for further reading. Step stores the date in members from which the
 * progress line and the daylight calculation take it, so it has to run before them in a time step.
 * The zone ranking is independent of the step and works on the grids and active columns taken over
 * at construction.
 */
#include "framework/teilmod.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/text_utils.h"

namespace {

// Three pieces of one message; the constructor puts a sample date after each of the first two.
constexpr const char* kIntervalEndHelp =
    " minutes\nfrom the [program_output]-section which gives the shift from \nthe hour entry of meteo-data to the "
    "time step end\nthis parameter (the 4-th in the section [program_output])\nshould be set to 0 if the hour "
    "markes the end of the time step\ne.g. like in ";
constexpr const char* kIntervalEndHelpStart =
    " for daily time steps -> parameter set to 0\nand it should set to the variable $time, if the hour marks the "
    "time step start\ne.g. like in ";
constexpr const char* kIntervalEndHelpEnd = " for daily time steps -> parameter set to 1440 or $time\n\n-------- error --------";

// A soil-model zone code: the cell value rounded to the nearest whole number.
double RoundedCode(double value) { return std::floor(value + 0.5); }

}  // namespace

teilmodellklasse::teilmodellklasse(DiagnosticsLog& diagnosticsLog, const GlobalSettings& given, int substeps,
                                   bool sectionRequired)
    : modelobject(diagnosticsLog, given.symbolFileName, given.WriteAsciiGrids, given.WriteDoubleGrids,
                  given.InitialStateDirectory, given.DefaultOutputDirectory),
      substepCount(substeps) {
    // Leaves before the settings are copied, so the members keep their defaults and the switch
    // stays 0.
    if (given.zoneIndexOfCode == nullptr) return;

    settings = given;
    if (!settings.outputSubbasinCodes.empty()) settings.outputSubbasinCodes[0] = settings.outputSubbasinCount;
    outputInterval = settings.outputInterval;
    min_to_int_end = settings.min_to_int_end;
    // Kept as a fraction of hours: 90 minutes give 1.5.
    intervalEndShiftHours = min_to_int_end / 60.0;
    TakeGridGeometry(settings);
    endHour = settings.endHour;
    endDay = settings.endDay;
    endMonth = settings.endMonth;
    endYear = settings.endYear;
    endDateCode = MakeDateCode(endYear, endMonth, endDay, endHour);
    memoryGridTable = settings.memoryGridTable;
    zoneGrid = memoryGridTable ? (*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data : nullptr;

    // Entry 0 stands for a grid that was not found. The pointer then stays null and each cell
    // weighs 1.
    if (const int entry = FindGrid("RelCellArea")) relCellAreaGrid = (*memoryGridTable)[entry].data;
    relCellArea = relCellAreaGrid;

    moduleName = settings.moduleName;
    diagnosticsLog << "DEBUG: initializing module " << moduleName << "[end-entry]";

    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), 28);

    sectionName = "[" + moduleName + "]";
    // Returns false only for an optional section that is missing; timeStep then stays 0.
    if (!FindSection(sectionName, sectionRequired)) {
        moduleSwitch = 0;
        controlFile.reset();
        return;
    }
    ReadValue(controlFile.get(), moduleSwitch, "flow control parameter for ", workLine);
    ReadValue(controlFile.get(), timeStep, "time interval for ", workLine);

    intervalEndShiftHours = min_to_int_end / 60.0;
    // Compared in hours with a small tolerance for rounding. A shift of 1440 minutes passes with a
    // step of 1440 (24 against 24.00001) and fails with a step of 60 (24 against 1.00001). This
    // test comes before the range check, so a step of 0 with a positive shift ends with 63, not
    // 17.
    if (min_to_int_end / 60.0 > timeStep / 60.0 + kIntervalEndTolerance) {
        diagnosticsLog << "FATAL: \n-------- error --------\n\nthe time step " << timeStep
                       << " minutes as given in the section for the module " << moduleName
                       << " \nis shorter than the parameter min_to_int_end with " << min_to_int_end
                       << kIntervalEndHelp << "\"1984 01 01 24\"" << kIntervalEndHelpStart << "\"1984 01 01 00\""
                       << kIntervalEndHelpEnd << "[end-entry]";
        throw 63;
    }
    // The step divides the day and becomes an int minute count.
    if (!(timeStep > 0 && timeStep <= kMaxTimeStepMinutes)) {
        // The negated condition also brings a NaN here. The upper limit is 366 * 1440 = 527040
        // minutes.
        Fail("FATAL: error in control file " + ControlFileText() + ", " + sectionName + ": the time step " +
                 ExactNumberText(timeStep) + " is not a number of minutes above 0 and up to " +
                 std::to_string(static_cast<int>(kMaxTimeStepMinutes)) + " (a year)",
             17);
    }
    // A step of 60 minutes gives 24; a step longer than a day gives a value below 1.
    stepsPerDay = 1440.0 / timeStep;

    // Any switch other than 0 keeps the file open, even a negative one, for which IsEnabled
    // returns 0. ConstructIfEnabled closes the file in that case.
    if (moduleSwitch != 0) return;
    // Released first, so that the result of fclose can be checked.
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing " + ControlFileText(), 11);
}

void teilmodellklasse::ReportFloatingPointError(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                                double a4, double a5) {
    // The flag goes from 1 to 2 with the report, even without a log, and back to 0 at the next
    // call, unless a new exception has set it to 1 again in between.
    if (floatingPointErrorFlag == 1) {
        if (log) {
            *log << "INFO: fpe in i1: " << i1 << ", i2: " << i2 << ", i3: " << i3 << ", i4: " << i4 << "\na1: " << a1
                 << " a2: " << a2 << " a3: " << a3 << " a4: " << a4 << " a5: " << a5 << " " << "[end-entry]";
        }
        floatingPointErrorFlag = 2;
    } else {
        floatingPointErrorFlag = 0;
    }
}

double teilmodellklasse::GetSolarDeclination(std::int64_t day, int month) const {
    return solar::GetSolarDeclination(day, month);
}

double teilmodellklasse::GetEquationOfTime(std::int64_t day, int month) const {
    return solar::GetEquationOfTime(day, month);
}

void teilmodellklasse::GetSunPosition(std::int64_t day, int month, double& azimuth, double& elevation, double latitude,
                                      double longitude, double hour) const {
    solar::GetSunPosition(day, month, azimuth, elevation, latitude, longitude, hour, settings.referenceMeridian);
}

double teilmodellklasse::GetAngleCosine(double azimuth1, double zenith1, double azimuth2, double zenith2) const {
    return solar::GetAngleCosine(azimuth1, zenith1, azimuth2, zenith2);
}

void teilmodellklasse::GetSunriseSunset(std::int64_t day, int month, double& rise, double& set, double latitude,
                                        double longitude) const {
    solar::GetSunriseSunset(day, month, rise, set, latitude, longitude, settings.referenceMeridian);
}

// The results are kept in members and Step does not refresh them: until this is called again they
// describe the date of the last call.
void teilmodellklasse::ComputeDaylightFraction() {
    const solar::SunState sun = solar::ComputeDaylightFraction(
        {stepDay, static_cast<int>(stepMonth), static_cast<double>(stepHour), settings.latitude, settings.longitude,
         settings.referenceMeridian, timeStep, min_to_int_end});
    dayFraction = sun.dayFraction;
    nightFraction = sun.nightFraction;
    hoursBeforeSunrise = sun.hoursBeforeSunrise;
    hoursAfterSunset = sun.hoursAfterSunset;
    isNight = sun.isNight;
    sunrise = sun.sunrise;
    sunset = sun.sunset;
}

double teilmodellklasse::WeightedMean(double a, double b, double wa, double wb) const {
    // Avoids a division by zero, also for weights that cancel out, such as 1 and -1. Otherwise a =
    // 2 and b = 6 with weights 1 and 3 give 20 / 4 = 5.
    if (wa + wb == 0) return 0;
    return (a * wa + b * wb) / (wa + wb);
}

void teilmodellklasse::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    // A module that is off keeps its former date.
    if (moduleSwitch == 0) return;
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteProgressLine(moduleName);
}

void teilmodellklasse::WriteProgressLine(std::string_view name, std::string_view tag) {
    // An interval of 1 skips the test, so each call writes a line.
    if (outputInterval != 1) {
        // An interval below 1 has no meaning: no progress line rather than a division by it.
        if (outputInterval < 1) return;
        // The test uses the hour at the end of the interval. With an interval of 24 and a shift of
        // 1 hour, step hour 23 gives 24 and writes the line, while hour 22 gives 23 and does not.
        // A fraction of an hour is cut off before the remainder is taken.
        const auto endHourStamp = static_cast<std::int64_t>(static_cast<double>(stepHour) + intervalEndShiftHours);
        if (endHourStamp % outputInterval != 0) return;
    }
    if (!log) return;
    *log << std::setw(20) << std::string(name) << " " << stepDay << "." << stepMonth << "." << stepYear << " "
         << stepHour << ". h " << "(time of meteo data)" << std::string(tag) << "[end-entry]";
}

bool teilmodellklasse::HasLakeGrid(const char* infoEnd) {
    if (FindGrid("lake_codes") != 0) return true;
    *log << "INFO: no LAKE-grid was found in " << moduleName << "\n" << "Lake modelling is switched off for "
         << moduleName << infoEnd << "[end-entry]";
    return false;
}

bool teilmodellklasse::ReadLakeSection(const std::string& section, const char* infoEnd, const std::string& switchKey,
                                       int& lakeSwitch, const std::function<bool(std::FILE*)>& readOn) {
    if (!HasLakeGrid(infoEnd)) return false;
    // The lake section is searched from the top of a newly opened file; reset closes one that was
    // still held.
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), 28);
    // Every way out closes the file; only the regular close reports a failure.
    try {
        FindSection(section, true);
        ReadValue(controlFile.get(), lakeSwitch, switchKey, workLine);
        // readOn finds the stream behind the lake switch. When it declines, lakeSwitch still keeps
        // the value just read.
        if (!readOn(controlFile.get())) {
            controlFile.reset();
            return false;
        }
    } catch (...) {
        controlFile.reset();
        throw;
    }
    if (std::fclose(controlFile.release()) != 0) {
        Fail("FATAL: error closing " + ControlFileText() + "after reading initialization method for " + section, 11);
    }
    return true;
}

// Works in two passes over the grid. The first collects the distinct codes in the active columns,
// after which they are sorted and numbered from 1; the second adds up cells and areas per zone
// over all columns.
void teilmodellklasse::RankSoilModelZones(Grid*& zoneGridOut, std::vector<ZoneRecord>& zoneRecordsOut,
                                          std::vector<int>& zoneIndexOfCodeOut, int& zoneCountOut,
                                          int& maxZoneCodeOut) {
    // Cleared first, so that an early failure leaves no tables of a former call behind.
    zoneGridOut = nullptr;
    zoneRecordsOut.clear();
    zoneIndexOfCodeOut.clear();
    zoneCountOut = 0;
    maxZoneCodeOut = 0;

    const int entry = FindRequiredGrid("zonegrid_soilmodel");
    const MemoryGridRecord& record = (*memoryGridTable)[entry];
    zoneGridOut = record.data;
    const std::string& fileName = record.fileName;
    if (log) *log << "ranking zones from " << fileName << " for " << moduleName << "[end-entry]";

    const Grid* grid = record.data;
    // Limited to what both the run and the grid cover. A missing grid gives 0 rows, passes through
    // both loops and ends in failure 7.
    const int rows = grid && *grid ? std::min(gridRows, grid->LastRow()) : 0;
    const int columns = grid && *grid ? std::min(gridColumns, grid->LastColumn()) : 0;
    const double nodata = nodataValue;

    std::vector<ZoneRecord> work;
    std::vector<int> codeMap;
    try {
        work.reserve(64);
        // Record 0 is reserved for the total, which lets index 0 mean "no zone" in the code map.
        work.push_back({0, 0, 1, 1, 0});
        codeMap.assign(kMaxZoneCode + 1, 0);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }

    int count = 0;
    int maxCode = 0;
    for (int r = 1; r <= rows; ++r) {
        const ActiveRowRange range = activeRowRanges ? activeRowRanges[r] : ActiveRowRange{};
        const double* values = (*grid)[r];
        const int last = std::min(range.lastCol, columns);
        for (int c = std::max(range.firstCol, 1); c <= last; ++c) {
            const double value = values[c];
            if (value == nodata) continue;
            const double rounded = RoundedCode(value);
            // Written so that a NaN cell fails as well.
            if (!(rounded >= 0 && rounded <= kMaxZoneCode)) {
                Fail("FATAL: wrong zone index in " + fileName + "!\n Zones have to range from 0 to " +
                         std::to_string(kMaxZoneCode) + "!",
                     3);
            }
            const int code = static_cast<int>(rounded);
            // A nonzero entry marks a code already met. Until the sort the map holds the order of
            // discovery.
            if (codeMap[static_cast<std::size_t>(code)] != 0) continue;
            if (++count > kMaxRankedZones) {
                Fail("FATAL: too much zones in " + fileName + ", (max. " + std::to_string(kMaxRankedZones) + "!)", 4);
            }
            maxCode = std::max(maxCode, code);
            codeMap[static_cast<std::size_t>(code)] = count;
            try {
                // The record keeps the unrounded value of the first cell with this code, which is
                // why the code is rounded again when the map is renumbered.
                work.push_back({0, 0, value, 0, 0});
            } catch (const std::bad_alloc&) {
                ReportAllocationError(1);
            }
        }
    }

    // The codes are distinct, so any sort gives the one ascending order.
    std::sort(work.begin() + 1, work.end(),
              [](const ZoneRecord& a, const ZoneRecord& b) { return a.code < b.code; });
    // Replaces the order of discovery by the sorted one: codes met as 7, 3, 12 had the numbers 1,
    // 2, 3 and now 3 maps to 1, 7 to 2 and 12 to 3.
    for (int k = 1; k <= count; ++k) {
        codeMap[static_cast<std::size_t>(RoundedCode(work[static_cast<std::size_t>(k)].code))] = k;
    }

    try {
        zoneRecordsOut = std::move(work);
        // Cut behind the highest code: with 12 as the highest, 13 entries for the codes 0..12
        // remain.
        zoneIndexOfCodeOut.assign(codeMap.begin(), codeMap.begin() + maxCode + 1);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
    zoneCountOut = count;
    maxZoneCodeOut = maxCode;

    // Every cell of a ranked code counts, inside the active columns or not.
    ZoneRecord* zones = zoneRecordsOut.data();
    const int* indexOfCode = zoneIndexOfCodeOut.data();
    const Grid* weights = relCellAreaGrid;
    for (int r = 1; r <= rows; ++r) {
        const double* values = (*grid)[r];
        const double* weightRow = weights ? (*weights)[r] : nullptr;
        for (int c = 1; c <= columns; ++c) {
            const double value = values[c];
            if (value == nodata) continue;
            const double rounded = RoundedCode(value);
            // Outside the ranked codes (the map's range) a cell belongs to no zone.
            if (!(rounded >= 0 && rounded <= maxCode)) continue;
            // The index lies within the map here. A code in a gap between ranked ones, or one
            // found only outside the active columns, yields 0.
            const int zone = indexOfCode[static_cast<int>(rounded)];
            if (zone == 0) continue;
            const double weight = weightRow ? weightRow[c] : 1.0;
            zones[zone].cellCount += 1;
            zones[zone].areaSum += weight;
            zones[zone].areaSum2 += weight;
        }
    }

    double total = 0;
    for (int k = 1; k <= count; ++k) total += zones[k].areaSum;
    // Has to come before the division by total. It also catches zones whose cell weights are all
    // 0.
    if (count == 0 || total == 0) Fail("FATAL: all cells in " + fileName + " are NODATA!", 7);
    // Area sums of 30 and 10 give fractions of 0.75 and 0.25.
    for (int k = 1; k <= count; ++k) zones[k].areaFraction = zones[k].areaSum / total;
    // The total counts full cells: 40 of them with a cell size of 500 m are 40 * 250000 / 1000000
    // = 10 km2.
    zones[0].areaFraction = total * cellSize * cellSize / 1000000.0;

    // Reached with more than 10000 zones only up to 16000, as the first pass stops beyond that.
    if (count > kMaxSubbasins) {
        Fail("FATAL: too much subbasins (" + std::to_string(count) + ") in " + moduleName + " (max. " +
                 std::to_string(kMaxSubbasins) + "). Ende!",
             4);
    }
}
