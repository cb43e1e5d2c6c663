/*
 * Carries the daily land-use state of the grid model through time. In each call UpdateLandUseGrids
 * first adds the step's temperature to the day's mean. When the step closes a day it also feeds
 * the moving mean, refreshes the parameter grids of the land-use layers, clears the day's mean and
 * raises the balance flags. Vegetation steps are counted last, in day-end calls and others alike.
 * The methods share the bound grids, the previous step's time and the window fill count, and
 * AddRestartState hands that long-lived state to a restart. Rows, columns, layers and land-use
 * positions count from 1.
 */
#include <algorithm>
#include <cmath>
#include <iomanip>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/parallel_failure.h"

namespace {

// Number of daily means held per cell, in stack levels 1 to 7 with the newest at 1. The level
// shift, the sum and the cap on movingWindowDays all depend on it.
constexpr int kMovingWindow = 7;
constexpr double kMinutesPerDay = 1440.0;

// Days from 1 January of year 0 in the Gregorian calendar; days and months
// outside their ranges simply count on.
std::int64_t DayNumber(std::int64_t year, std::int64_t month, std::int64_t day) {
    // January and February count as the last months of the previous year, so a leap day falls at
    // the end of the shifted year and needs no special case.
    year -= month <= 2;
    // Division truncates toward zero, so negative years are moved down first: year -1 gives era -1
    // and yearOfEra 399, which keeps yearOfEra within 0 to 399.
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t yearOfEra = year - era * 400;
    const std::int64_t shiftedMonth = (month + 9) % 12;
    // With March as month 0, the integer formula yields the days before a month: April gives 155 /
    // 5 = 31 and May 308 / 5 = 61.
    const std::int64_t dayOfYear = (153 * shiftedMonth + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 Gregorian years have 146097 days. The result is 0 for 1 March of year 0 and 730485 for 1
    // March 2000; the caller here uses differences between results, so the origin does not matter.
    return era * 146097 + dayOfEra;
}

}  // namespace

// Finds the region grid on first need and keeps the pointer; while no grid is found, a later call
// searches again. Null means there is no region grid or it is empty. Since it may write a member,
// the methods here call it before their parallel loops, not inside them.
double** defaultini::InstanceRegionRows() {
    if (!mpiRegionsGrid && memoryGridTable) {
        const int found = mpiRegionsIndex > 0 ? mpiRegionsIndex : FindGrid("MPIRegions");
        if (found > 0) mpiRegionsGrid = (*memoryGridTable)[found].data;
    }
    return mpiRegionsGrid && *mpiRegionsGrid ? mpiRegionsGrid->rows() : nullptr;
}

// Yields inclusive column bounds clipped to the grid: a stored range of 0 to 50 on 40 columns
// becomes 1 to 40. Without stored ranges the whole row is active.
void defaultini::ActiveColumns(int row, int& first, int& last) const {
    first = 1;
    last = gridColumns;
    if (!activeRowRanges) return;
    first = std::max(activeRowRanges[row].firstCol, 1);
    last = std::min(activeRowRanges[row].lastCol, gridColumns);
}

void defaultini::UpdateLandUseGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                                    int stepMinutes) {
    if (!memoryGridTable) return;
    if (dynamicPhenologyUsed && !landUseInputsBound) BindLandUseInputs();

    const std::int64_t shift = static_cast<std::int64_t>(intervalEndShiftHours);
    // With a shift of 1 the step at hour 23 closes the day; with a shift of 0 it is the step at
    // hour 24.
    const bool dayEnd = hour + shift == 24;
    // Must run before the day-end block, or the day's last step would be missing from the mean
    // that goes into the moving window.
    if (dynamicPhenologyUsed) AccumulateDailyTemperature(hour, day, month, year, stepMinutes, dayEnd);

    const bool layers = !layerLandUseGrids.empty();
    if (dayEnd) {
        LogLandUseProgress(hour, day, month, year);
        if (dynamicPhenologyUsed) UpdateMovingMeanTemperature();
        if (layers) {
            // The step date is set only after UpdateMovingMeanTemperature, whose output tests rely
            // on the older date, and before RaiseBalanceFlags, which reads the new one.
            stepHour = hour;
            stepDay = day;
            stepMonth = month;
            stepYear = year;
            if (dynamicPhenologyUsed) {
                // Adds the lengths of the months before this one, which daysPerMonth holds from
                // index 1: for 5 March it is 5 plus entries 1 and 2.
                int dayOfYear = static_cast<int>(day);
                for (std::int64_t m = 1; m < month && m <= 12; ++m) dayOfYear += daysPerMonth[static_cast<std::size_t>(m)];
                UpdateDynamicPhenology(dayOfYear, landUseLayerCount);
            }
            RecomputeParameterGrids(day, month, year);
        }
        // The day's sum is cleared once the moving window has taken its copy. Clearing it earlier
        // would push a zero into the window, and leaving it would carry this day's temperature
        // into the next.
        if (dynamicPhenologyUsed && temperatureAvgGrid.data) {
            Grid& average = *temperatureAvgGrid.data;
            const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
            double** regions = InstanceRegionRows();
#pragma omp parallel for schedule(runtime)
            for (int r = 1; r <= gridRows; ++r) {
                const ActiveRow row = ActiveRowOf(r, zone, regions);
                double* a = average[r];
                for (int c = row.first; c <= row.last; ++c) {
                    if (IsActiveCell(row, c)) a[c] = 0;
                }
            }
        }
        RaiseBalanceFlags();
    }
    // Runs after the parameter update, so a start or stop day set at this day end already decides
    // whether this step counts.
    if (layers) CountVegetationSteps();
}

void defaultini::BindLandUseInputs() {
    const int temperature = FindGrid("temperature");
    if (temperature == 0) {
        Fail(std::string("FATAL: could not find grid with label ") + '"' + "temperature" + '"' +
                 ". \nThis grid must be present (either by interpolating " +
                 "or by reading or as standard grid) for using dynamic phenology",
             33);
    }
    temperatureGrid = {temperature, (*memoryGridTable)[temperature].data};
    // This grid is optional, unlike the temperature: when the label is not found, an empty binding
    // is stored.
    const int theta = FindGrid("MeanThetaInRootZone");
    meanThetaInRootZoneGrid = theta > 0 ? BoundGrid{theta, (*memoryGridTable)[theta].data} : BoundGrid();
    landUseInputsBound = true;
}

// Each step adds its temperature weighted by its share of the day. The share
// comes from the distance to the previous step's date, so that a time loop
// that passes a whole day for an hourly run (evapotranspiration off) still
// gives the daily mean. The first step has no previous date: its temperature
// is kept and weighted at the second step, unless it ends a day already,
// where only the time loop's step length is known.
void defaultini::AccumulateDailyTemperature(std::int64_t hour, std::int64_t day, std::int64_t month,
                                            std::int64_t year, int stepMinutes, bool dayEnd) {
    // Whole hours since a fixed origin, so steps across midnight, month ends and leap days
    // subtract correctly.
    const std::int64_t now = DayNumber(year, month, day) * 24 + hour;
    const std::int64_t distance = previousStepHours >= 0 ? (now - previousStepHours) * 60 : 0;
    const bool first = previousStepHours < 0;
    // Updated before the early return, so the time distance stays right even when the temperature
    // grids are not there. A negative value marks that no step has been seen yet.
    previousStepHours = now;
    if (!temperatureAvgGrid.data || !temperatureGrid.data || !*temperatureGrid.data) return;

    const bool keepFirst = first && !dayEnd;
    if (keepFirst) firstStepTemperature = AllocateMatrix(1, gridRows, 1, gridColumns);
    const bool weighFirst = !first && firstStepTemperature;
    // From 05:00 to 06:00 gives 60 minutes, a weight of 60 / 1440 = 1/24; a jump of a whole day
    // gives 1440 and so a weight of 1. Without a positive distance the passed step length is used.
    const double minutes = distance > 0 ? static_cast<double>(distance) : static_cast<double>(stepMinutes);

    Grid& average = *temperatureAvgGrid.data;
    const Grid& temperature = *temperatureGrid.data;
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    double** regions = InstanceRegionRows();
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRow row = ActiveRowOf(r, zone, regions);
        const double* t = temperature[r];
        double* a = average[r];
        double* kept = firstStepTemperature ? firstStepTemperature[r] : nullptr;
        for (int c = row.first; c <= row.last; ++c) {
            if (!IsActiveCell(row, c)) continue;
            if (keepFirst) {
                kept[c] = t[c];
                continue;
            }
            // The kept first temperature gets the same weight as the second step, because the
            // distance between the two is the only spacing known by then.
            if (weighFirst) a[c] += minutes * kept[c] / kMinutesPerDay;
            a[c] += minutes * t[c] / kMinutesPerDay;
        }
    }
    if (weighFirst) FreeMatrix(firstStepTemperature, 1, gridRows, 1, gridColumns);
}

void defaultini::LogLandUseProgress(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    const int interval = GetOutputInterval();
    const std::int64_t shift = static_cast<std::int64_t>(intervalEndShiftHours);
    // With an interval above 1 a line appears when the shifted hour is a multiple of it.
    // UpdateLandUseGrids calls this at the day end, where that hour is 24, so an interval of 6
    // logs and one of 5 does not.
    if (interval == 1) {
        *log << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "." << year << " "
             << hour << ". h" << "[end-entry]";
    } else if (interval > 0 && (shift + hour) % interval == 0) {
        *log << "INFO: " << std::setw(20) << "actual parameters" << " " << day << "." << month << "." << year << " "
             << hour << ". h " << "(time of meteo data)" << "[end-entry]";
    }
}

void defaultini::UpdateMovingMeanTemperature() {
    // Counts the days in the window up to 7 and serves as the divisor, so the mean is usable from
    // the first day.
    movingWindowDays = std::min(movingWindowDays + 1, kMovingWindow);
    if (temperatureMovAvg7Grid.data && temperatureMovAvg7Stack && temperatureAvgGrid.data) {
        Grid& mean = *temperatureMovAvg7Grid.data;
        GridStack& window = *temperatureMovAvg7Stack;
        const Grid& average = *temperatureAvgGrid.data;
        const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
        double** regions = InstanceRegionRows();
        const double days = movingWindowDays;
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRow row = ActiveRowOf(r, zone, regions);
            const double* a = average[r];
            double** levelsOfRow = window[r];
            double* m = mean[r];
            for (int c = row.first; c <= row.last; ++c) {
                if (!IsActiveCell(row, c)) continue;
                double* levels = levelsOfRow[c];
                // Moves levels 1 to 6 up to 2 to 7 and drops the oldest. The ranges overlap, so
                // the copy must run from the top; going upward would spread level 1 over the
                // others.
                std::copy_backward(levels + 1, levels + kMovingWindow, levels + kMovingWindow + 1);
                levels[1] = a[c];
                double sum = 0;
                // Sums all seven levels but divides by the filled days, so unfilled levels must be
                // zero: after days of 10 and 14 the mean is 24 / 2 = 12.
                for (int level = 1; level <= kMovingWindow; ++level) sum += levels[level];
                m[c] = sum / days;
            }
        }
    }
    // Its due tests still see the previous step's date.
    UpdateGridOutputs(temperatureMovAvg7Grid.index, true);
}

void defaultini::RecomputeParameterGrids(std::int64_t day, std::int64_t month, std::int64_t year) {
    const int layers = landUseLayerCount;
    // Entry 0 of these lists is not used, so three layers need a size of at least 4. The other
    // parameter lists are taken to be equally long.
    if (static_cast<int>(layerLandUseGrids.size()) <= layers || static_cast<int>(rootDepthGrids.size()) <= layers) {
        return;
    }
    const int d = static_cast<int>(day);
    const int m = static_cast<int>(month);
    const int y = static_cast<int>(year);
    const int dayOfYear = LandUseRecord::GetDayOfYear(d, m, y);
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const Grid& elevation = *(*memoryGridTable)[MemoryGridTable::kElevationEntry].data;
    const double nodata = nodataValue;
    const double count = static_cast<double>(landUseRecords.size());
    DiagnosticsLog& diagnostics = *log;
    double** regions = InstanceRegionRows();
    double** albedo = albedoGrid.data ? albedoGrid.data->rows() : nullptr;
    double** evaporation = surfaceEvaporationResistanceGrid.data ? surfaceEvaporationResistanceGrid.data->rows()
                                                                 : nullptr;

    for (int k = 1; k <= layers; ++k) {
        double** landuse = layerLandUseGrids[static_cast<std::size_t>(k)]->rows();
        double** rootDepth = rootDepthGrids[k].data->rows();
        double** leafArea = leafAreaIndexGrids[k].data->rows();
        double** coverage = vegetationCoverageGrids[k].data->rows();
        double** canopy = canopyResistanceGrids[k].data->rows();
        double** interception = interceptionResistanceGrids[k].data->rows();
        double** roughness = roughnessLengthGrids[k].data->rows();
        double** start = vegetationStartGrids[k].data->rows();
        double** stop = vegetationStopGrids[k].data->rows();
        double** duration = vegetationDurationGrids[k].data->rows();
        // Every cell reads its own entries only; a failing cell logs under
        // the log's lock and its code is thrown after the loop.
        ParallelFailure failure;
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            // An OpenMP loop can't be left early, and an exception must not leave the parallel
            // region. Guard therefore takes the failure, remaining rows are skipped once a code is
            // set, and ThrowIfAny reports it after the loop, before the next layer.
            if (failure.Code() != 0) continue;
            failure.Guard([&] {
                const ActiveRow row = ActiveRowOf(r, zone, regions);
                const double* lu = landuse[r];
                for (int c = row.first; c <= row.last; ++c) {
                    if (!IsActiveCell(row, c)) continue;
                    const double position = std::trunc(lu[c]);
                    // Empty layers hold codes at or below NODATA; a position the
                    // table does not have is taken as empty as well.
                    if (!(position > nodata) || position < 1 || position >= count) {
                        // Albedo and surface evaporation resistance exist once for all layers, so
                        // layer 1 alone writes them; a deeper empty layer must not wipe them.
                        if (k == 1) {
                            if (albedo) albedo[r][c] = nodata;
                            if (evaporation) evaporation[r][c] = nodata;
                        }
                        rootDepth[r][c] = leafArea[r][c] = coverage[r][c] = interception[r][c] = canopy[r][c] =
                            roughness[r][c] = start[r][c] = stop[r][c] = nodata;
                        continue;
                    }
                    const LandUseRecord& e = landUseRecords[static_cast<std::size_t>(position)];
                    LandUseCellDay cell(e, diagnostics, d, m, y, dayOfYear, k, r, c, elevation[r][c]);
                    // Each bit lets the land-use table supply one parameter. A mask of 0x50 sets
                    // root depth and leaf area and leaves the other grids at their present values.
                    const int mask = e.UseInternalParametersMask;
                    if (k == 1) {
                        if (albedo && (mask & 0x01)) albedo[r][c] = cell.Value(LandUseParameter::Albedo);
                        if (evaporation && (mask & 0x02)) {
                            evaporation[r][c] = cell.Value(LandUseParameter::rs_evaporation);
                        }
                    }
                    if (mask & 0x40) rootDepth[r][c] = cell.Value(LandUseParameter::RootDepth);
                    if (mask & 0x10) leafArea[r][c] = cell.Value(LandUseParameter::LAI);
                    if (mask & 0x20) coverage[r][c] = cell.Value(LandUseParameter::VCF);
                    if (mask & 0x04) canopy[r][c] = cell.Value(LandUseParameter::rsc);
                    if (mask & 0x08) interception[r][c] = cell.Value(LandUseParameter::rs_interception);
                    if (mask & 0x80) roughness[r][c] = cell.Value(LandUseParameter::Z0);

                    // The reset comes before the two tests below, so -1 makes both days be
                    // determined afresh on the reset day itself.
                    if (dayOfYear == e.JDVegetationResetForBalance) {
                        start[r][c] = -1;
                        stop[r][c] = -1;
                        duration[r][c] = 0;
                    }
                    // A positive start day is kept until the next reset, while the stop day is
                    // kept once it is no longer negative.
                    if (start[r][c] <= 0) start[r][c] = cell.InBalancePeriod();
                    if (stop[r][c] < 0) stop[r][c] = cell.BalanceStopDay();

                    // The limits apply to values from the table and to those left in place by a
                    // clear mask bit. Roughness is replaced only when not positive, so 0.001
                    // stays, whereas a root depth of 0.001 becomes 0.01.
                    rootDepth[r][c] = std::max(rootDepth[r][c], 0.01);
                    coverage[r][c] = std::clamp(coverage[r][c], 0.0, 1.0);
                    leafArea[r][c] = std::max(leafArea[r][c], 0.0);
                    interception[r][c] = std::max(interception[r][c], 0.0);
                    if (roughness[r][c] <= 0) roughness[r][c] = 0.01;
                }
            });
        }
        failure.ThrowIfAny();
    }
}

// Compares the step's day of year with the two dates in header record 0 and sets the matching flag
// on the grid table's entries, up to the first entry without a name. Both flags are raised if the
// dates coincide.
void defaultini::RaiseBalanceFlags() {
    if (landUseRecords.empty()) return;
    const LandUseRecord& header = landUseRecords[0];
    const int dayOfYear = LandUseRecord::GetDayOfYear(static_cast<int>(stepDay), static_cast<int>(stepMonth),
                                                      static_cast<int>(stepYear));
    MemoryGridTable& table = *memoryGridTable;
    auto raise = [&](int MemoryGridRecord::* flag) {
        for (int i = 1; i < MemoryGridTable::kFullIndex && !table[i].internalName.empty(); ++i) table[i].*flag = 1;
    };
    if (dayOfYear == header.JDVegetationResetForBalance) raise(&MemoryGridRecord::vegPeriodReset);
    if (dayOfYear == header.JDVegetationWriteForBalance) raise(&MemoryGridRecord::vegPeriodEnded);
}

void defaultini::AddRestartState(std::vector<storage_file::StateItem>& items) {
    // A restart would make the parameters for its own start date and begin
    // the vegetation periods and the phenology anew.
    const auto add = [&](const BoundGrid& bound) {
        // Unbound grids are left out. The items point at the live grids rather than copies, so
        // these must outlive the list.
        if (!bound.data || bound.index < 1) return;
        items.push_back({.name = (*memoryGridTable)[bound.index].internalName, .grid = bound.data, .rows = gridRows,
                         .columns = gridColumns});
    };
    const auto addStack = [&](GridStack* stack, const std::string& name) {
        if (!stack || !*stack) return;
        items.push_back({.name = name, .stack = stack, .rows = gridRows, .columns = gridColumns,
                         .levels = stack->LastLevel()});
    };
    for (const BoundGrid& bound : {albedoGrid, surfaceEvaporationResistanceGrid, temperatureAvgGrid,
                                   startDayOfLeaveFallGrid, temperatureMovAvg7Grid}) {
        add(bound);
    }
    if (temperatureMovAvg7Grid.data) {
        addStack(temperatureMovAvg7Stack, "TemperatureMOVAVG7_levels");
        // The fill count has to travel with the levels, because it is the divisor: seven restored
        // days divided by a fresh count of 1 would give a mean seven times too large.
        items.push_back({.name = "movingWindowDays", .integer = &movingWindowDays});
    }
    for (const auto* list : {&rootDepthGrids, &vegetationCoverageGrids, &leafAreaIndexGrids, &canopyResistanceGrids,
                             &interceptionResistanceGrids, &roughnessLengthGrids, &vegetationStartGrids,
                             &vegetationStopGrids, &vegetationDurationGrids, &forcingSumGrids, &phenoStartGrids,
                             &chillingSumGrids, &forcingThresholdGrids, &multipleStartTimesGrids}) {
        for (std::size_t n = 1; n < list->size(); ++n) add((*list)[n]);
    }
    for (std::size_t n = 1; n < multipleStartTimesStacks.size(); ++n) {
        // The number keeps the stack names of different layers apart.
        addStack(multipleStartTimesStacks[n], "MultipleStartTimes_levels" + std::to_string(n));
    }
}

void defaultini::CountVegetationSteps() {
    const int layers = landUseLayerCount;
    if (static_cast<int>(vegetationDurationGrids.size()) <= layers) return;
    const Grid& zone = *(*memoryGridTable)[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    double** regions = InstanceRegionRows();
    for (int k = 1; k <= layers; ++k) {
        double** start = vegetationStartGrids[k].data->rows();
        double** stop = vegetationStopGrids[k].data->rows();
        double** duration = vegetationDurationGrids[k].data->rows();
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRow row = ActiveRowOf(r, zone, regions);
            const double* s = start[r];
            const double* e = stop[r];
            double* n = duration[r];
            for (int c = row.first; c <= row.last; ++c) {
                // Tests the region only, not the zone, because cells without a zone must still be
                // reached to receive NODATA.
                if (!IsInstanceCell(row.region, c)) continue;
                if (!(row.zone[c] > nodata)) {
                    n[c] = nodata;
                } else if (s[c] >= 0 && e[c] <= 0) {
                    n[c] += 1;
                }
            }
        }
    }
}
