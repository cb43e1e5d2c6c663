/*
 * Follows the sun through a time step in sub-intervals, adds up the direct clear-sky radiation on
 * each sloped cell and divides it by the sum on a horizontal surface. Construct looks up the input
 * grids and registers the result grids; Step then resets them, calls RunSubInterval once per
 * sub-interval and lets FinishCorrection turn the sums into ratios and, for methods 2 and 4, into
 * shifted temperatures. The correction grid has two roles in a computing step: running sum until
 * FinishCorrection, ratio afterwards. The cell loops go through CellScope, so cells outside the
 * instance keep their values.
 */
#include "meteo/expokorr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/solar_geometry.h"
#include "meteo/terrain_shading.h"

namespace exposition {

namespace {

// Lowest sun elevation (rad) that counts as the sun being up.
constexpr double kMinSunElevation = 0.017;
// Clear-sky transmission of the atmosphere at one air mass.
constexpr double kTransmission = 0.86;
// Divided by the cosine of the zenith angle this gives the exponent of kTransmission: 0.9 with the
// sun overhead, 1.8 at a zenith of 60 degrees.
constexpr double kAirMassFactor = 0.9;
// ln(0.2), the shift of the smallest ratio that still counts.
constexpr double kSmallestRatioShift = 1.6094;
// Keeps the logarithm in CorrectedTemperature away from zero. kSmallestRatioShift is derived from
// this value, so the two have to change together.
constexpr double kSmallestRatio = 0.2;
// Relative sunshine below this counts the cell as horizontal.
constexpr double kOvercast = 0.1;
// Weight of the temperature correction without a sunshine grid.
constexpr double kDefaultSunshine = 0.5;
// Shadow grid values from this one upwards count as shaded.
constexpr double kShaded = 0.5;

}  // namespace

// Scales the solar constant by the sunlit hours and by the transmission along the slanted path.
// One hour without night at cosZenith 0.5 gives 1367 * 0.86^1.8, about 1042 Wh/m2.
double DirectNormalRadiation(double hours, double night, double sunElevation, double cosZenith) {
    // The negated comparison also returns 0 for a NaN elevation. It comes first because the
    // exponent below divides by cosZenith, which nears zero at the horizon.
    if (!(sunElevation > kMinSunElevation)) return 0;
    return expokorrklasse::kSolarConstant * hours * (1.0 - night) * std::pow(kTransmission, kAirMassFactor / cosZenith);
}

double IncidenceCosine(double aspectDegrees, double slopeDegrees, double azimuth, double cosZenith,
                       double sinZenith) {
    // The terms of solar::GetAngleCosine, with the sun's terms taken once per sub-interval.
    const double aspect = aspectDegrees * teilmodellklasse::pi / 180.0;
    const double slope = slopeDegrees * teilmodellklasse::pi / 180.0;
    // On flat ground the second term vanishes and the result is cosZenith, whatever the aspect. A
    // 30 degree slope facing a sun at 60 degrees zenith gives 0.433 + 0.433 = 0.866. Negative
    // results mean the sun is behind the slope; the caller sets them to zero.
    return std::cos(slope) * cosZenith + std::sin(slope) * sinZenith * std::cos(azimuth - aspect);
}

// The shift follows the logarithm of the ratio, so a ratio of 1 changes nothing. With temperature
// 10, spread 4 and sunshine 0.5, a ratio of 2 gives 11.39, 0.5 gives 8.61, and 0.1 stops at the
// limit with 6.78.
double CorrectedTemperature(double ratio, double temperature, double spread, double sunshine,
                            double horizontalSum) {
    if (ratio > kSmallestRatio) return temperature + spread * std::log(ratio) * sunshine;
    // A ratio of 0 can mean a fully shaded cell or a step without sun, since FinishCorrection
    // stores 0 for both. The horizontal sum tells them apart.
    if (horizontalSum > 0) return temperature - kSmallestRatioShift * spread * sunshine;
    return temperature;
}

// The sun's terms are computed once, outside the loops. Threads share the input grids read-only
// and write just to the row of `sum` they are working on, so no locking is needed.
void AccumulateSlopeRadiation(const CellScope& cells, const SubIntervalSun& sun, const SlopeGrids& slopes,
                              const Grid& shadow, Grid& sum) {
    const bool night = sun.night;
    const double radiation = sun.radiation;
    const double azimuth = sun.azimuth;
    const double cosZenith = std::cos(sun.zenith);
    const double sinZenith = std::sin(sun.zenith);
    // Limits steep slopes under a low sun, where the ratio to the horizontal would grow very
    // large. At 85 degrees zenith the cap is 5 * 0.087 = 0.436, so a 30 degree slope facing the
    // sun counts with 0.436 instead of 0.574.
    const double cap = expokorrklasse::kMaxIncidenceRatio * cosZenith;
    double* const* sums = sum.rows();
    double* const* shade = shadow.rows();
    double* const* aspect = slopes.aspect->rows();
    double* const* slope = slopes.slope->rows();
    double* const* sunshine = slopes.sunshine ? slopes.sunshine->rows() : nullptr;
    const int rows = cells.rows;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= rows; ++r) {
        const double* shadeRow = shade[r];
        const double* aspectRow = aspect[r];
        const double* slopeRow = slope[r];
        const double* sunshineRow = sunshine ? sunshine[r] : nullptr;
        double* sumRow = sums[r];
        cells.ForEachCellOfRow(r, [&](int c) {
            double cosine = 0;
            if (!night && shadeRow[c] < kShaded) {
                cosine = IncidenceCosine(aspectRow[c], slopeRow[c], azimuth, cosZenith, sinZenith);
                // The test for facing away precedes the overcast test, so a slope turned from the
                // sun gets nothing even under a dull sky.
                if (cosine <= 0) cosine = 0;
                else if (sunshineRow && sunshineRow[c] < kOvercast) cosine = cosZenith;
            }
            sumRow[c] += radiation * std::min(cosine, cap);
        });
    }
}

// Expects `correction` to hold the sums of the whole step and overwrites them with ratios, so it
// must run once per computing step. A null `temperature` leaves out the temperature part.
void FinishCorrection(const CellScope& cells, double horizontalSum, const Grid* sunshine, Grid& correction,
                      Grid& slopeRadiation, const TemperatureCorrection* temperature) {
    const double horizontal = horizontalSum;
    const double spread = temperature ? temperature->spread : 0;
    double* const* sum = correction.rows();
    double* const* slope = slopeRadiation.rows();
    double* const* corrected = temperature ? temperature->corrected->rows() : nullptr;
    double* const* air = temperature ? temperature->temperature->rows() : nullptr;
    double* const* sunshineRows = sunshine ? sunshine->rows() : nullptr;
    const int rows = cells.rows;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= rows; ++r) {
        double* sumRow = sum[r];
        double* slopeRow = slope[r];
        double* correctedRow = corrected ? corrected[r] : nullptr;
        const double* airRow = air ? air[r] : nullptr;
        const double* sunshineRow = sunshineRows ? sunshineRows[r] : nullptr;
        cells.ForEachCellOfRow(r, [&](int c) {
            // The sum has to be saved before the next line replaces it with the ratio. A sum of
            // 3000 over a horizontal 2000 leaves 3000 in the slope grid and 1.5 in the correction
            // grid.
            slopeRow[c] = sumRow[c];
            sumRow[c] = horizontal > 0 ? sumRow[c] / horizontal : 0;
            // Leaves the lambda for this cell; the loop goes on with the next one.
            if (!correctedRow) return;
            const double weight = sunshineRow ? sunshineRow[c] : kDefaultSunshine;
            correctedRow[c] = CorrectedTemperature(sumRow[c], airRow[c], spread, weight, horizontal);
        });
    }
}

}  // namespace exposition

namespace {

constexpr int kNoFreeEntry = 12;
constexpr int kBadValue = 17;
constexpr int kCloseFailure = 11;

}  // namespace

expokorrklasse::expokorrklasse(DiagnosticsLog& log, const GlobalSettings& given)
    : teilmodellklasse(log, given, 1, true) {
    ConstructOrRelease([&] { Construct(); }, [&] { ReleaseOwnGrids(); });
}

void expokorrklasse::Construct() {
    // Without a grid table or zone grid nothing is set up. The correction grid then stays empty,
    // which makes Step return early.
    if (!memoryGridTable || !zoneGrid || !*zoneGrid) return;
    MemoryGridTable& table = *memoryGridTable;
    cells_.zone = zoneGrid->rows();
    // FindGrid yields 0 when the grid does not exist, which leaves the regions null.
    if (const int index = FindGrid("MPIRegions")) cells_.regions = table[index].data->rows();
    cells_.ranges = activeRowRanges;
    cells_.nodata = nodataValue;
    cells_.instance = instanceNumber;
    cells_.rows = gridRows;
    cells_.columns = gridColumns;
    if (IsEnabled()) {
        ReadSection();
        elevation_ = table[FindRequiredGrid("[elevation_model]")].data;
        slopeAspect_ = table[FindRequiredGrid("slope_aspect")].data;
        slopeAngle_ = table[FindRequiredGrid("slope_angle")].data;
        if (const int index = ScanNamedGrid("sunshine_duration")) sunshine_ = table[index].data;
    }

    // Looked up even when the module is switched off, because the night temperature below depends
    // on it and not on the switch. "temperature" takes precedence over "temperature_14"; an index
    // of -1 means neither was found.
    temperatureIndex = ScanNamedGrid("temperature");
    if (temperatureIndex == 0) temperatureIndex = ScanNamedGrid("temperature_14");
    if (temperatureIndex == 0) temperatureIndex = -1;
    if (temperatureIndex > 0) temperature_ = table[temperatureIndex].data;

    if (IsEnabled()) {
        correctionIndex = RegisterOwnGrid(correction_, correctionFile_, "radiation_correction", correctionCode_);
        shadowIndex = RegisterOwnGrid(shadow_, shadowFile_, "Shadow", shadowCode_);
        slopeRadiationIndex = RegisterOwnGrid(slopeRadiation_, "Ieff_max", "Ieff_max", 0);
        // Starting with a full counter makes the first call of Step compute. With N = 3 the calls
        // 1, 4, 7 compute and those between reuse the result.
        stepCounter = stepsPerComputation;
        if ((method == 2 || method == 4) && temperature_) {
            correctedTemperatureIndex = RegisterOwnGrid(correctedTemperature_, correctedTemperatureFile_,
                                                        "corr_temperature", correctedTemperatureCode_);
            // This copy is private to the module and has no table index, so ReleaseOwnGrids frees
            // it directly.
            if (stepsPerComputation > 1) AllocateOwnGrid(renewedTemperature_);
        }
        correctedTemperatureFile_.clear();
        correctionFile_.clear();
        shadowFile_.clear();
    }

    // At steps up to 720 minutes the temperature itself serves as the night temperature.
    if (NightTemperatureOwned()) {
        nightTemperatureIndex =
            RegisterOwnGrid(ownNightTemperature_, "$$temperature_night$$", "temperature_night", 0);
    }
}

// The values are read one after another from the open control file, so the order of the calls is
// the order of the lines in the section.
void expokorrklasse::ReadSection() {
    DiagnosticsLog& log = *this->log;
    log << "file " << "expokorr" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    std::FILE* file = controlFile.get();
    ReadValue(file, method, "methode of correction for ", workLine);
    ReadValue(file, correctedTemperatureFile_, "name of the TKORR-Grid for", workLine);
    ReadValue(file, correctedTemperatureCode_, "Writegrid EXKORR for ", workLine);
    ReadValue(file, spreadFactor, "spreizfaktor for Tkorr for ", workLine);
    ReadValue(file, correctionFile_, "name of the EXKORR-Grids for", workLine);
    ReadValue(file, correctionCode_, "Writegrid EXKORR for ", workLine);
    ReadValue(file, shadowFile_, "name of the SHAPE-Grid for", workLine);
    ReadValue(file, shadowCode_, "Writegrid SHAPE for ", workLine);
    ReadValue(file, stepsPerComputation, "number if timesteps for ", workLine);
    ReadValue(file, splittings, "number of splittings for ", workLine);
    // The method combines two choices: 1 and 2 cast terrain shadows, 2 and 4 correct the
    // temperature, 3 does neither. A number outside 1 to 4 falls back to 2 without an error.
    if (method < 1 || method > 4) method = 2;
    // The sub-interval clock needs at least one sub-interval.
    if (splittings < 1) {
        Fail("FATAL: error in control file " + ControlFileText() + ", number of splittings for " + sectionName +
                 ": at least 1 needed, found " + std::to_string(splittings),
             kBadValue);
    }
    // Ownership is given up before closing, so the handle does not close the file a second time,
    // even when Fail throws.
    if (std::fclose(controlFile.release()) != 0) {
        Fail("FATAL: error closing control file " + ControlFileText(), kCloseFailure);
    }
}

// Rows and columns count from 1. The whole grid is filled, not just the cells of the instance,
// because later loops skip the others and would leave them unset.
void expokorrklasse::AllocateOwnGrid(Grid& grid) {
    grid = AllocateMatrix(1, gridRows, 1, gridColumns);
    const Grid* zone = zoneGrid;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) grid[r][c] = (*zone)[r][c] == nodataValue ? nodataValue : 0.0;
    }
}

int expokorrklasse::RegisterOwnGrid(Grid& grid, const std::string& fileName, const std::string& internalName,
                                    int code) {
    const int index = memoryGridTable->FirstFreeEntry();
    if (index >= MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid left" + std::to_string(MemoryGridTable::kFullIndex), kNoFreeEntry);
    }
    // Initial values before the registration, so that a grid written at once shows them.
    AllocateOwnGrid(grid);
    RegisterGrid(index, fileName, &grid, nullptr, 1, internalName, code);
    return index;
}

// An index of 0 marks a grid without a table entry, so this also works after a construction that
// broke off. The matrix is freed regardless of the index, since RegisterOwnGrid allocates it
// before the caller has an index to store. The entry is released before its matrix.
void expokorrklasse::ReleaseOwnGrid(Grid& grid, int& index) {
    if (index > 0) ReleaseGridEntry(index);
    FreeMatrix(grid, 1, gridRows, 1, gridColumns);
    index = 0;
}

void expokorrklasse::ReleaseOwnGrids() {
    if (renewedTemperature_) FreeMatrix(renewedTemperature_, 1, gridRows, 1, gridColumns);
    ReleaseOwnGrid(ownNightTemperature_, nightTemperatureIndex);
    ReleaseOwnGrid(correctedTemperature_, correctedTemperatureIndex);
    ReleaseOwnGrid(shadow_, shadowIndex);
    ReleaseOwnGrid(correction_, correctionIndex);
    ReleaseOwnGrid(slopeRadiation_, slopeRadiationIndex);
}

Grid* expokorrklasse::GetRadiationCorrectionGrid() {
    // With another nonzero switch the grids are still registered and computed, but not handed out
    // here.
    return moduleSwitch == 1 && correction_ ? &correction_ : nullptr;
}

void expokorrklasse::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    // Comes before the early returns, so the night temperature is refreshed on skipped steps and
    // with the module switched off.
    CopyNightTemperature();
    if (!IsEnabled() || !correction_) return;
    // Between two computing steps the ratios stay as they are; just the corrected temperature is
    // put back to its renewed state.
    if (stepCounter < stepsPerComputation) {
        ++stepCounter;
        CopyRenewedTemperature(false);
        return;
    }
    stepCounter = 1;

    teilmodellklasse::Step(hour, day, month, year);
    GetSunriseSunset(day, static_cast<int>(month), sunrise, sunset, settings.latitude, settings.longitude);
    horizontalSum = 0;
    ResetStepGrids();

    const double stepHours = timeStep / 60.0;
    reciprocalOfSplittings = 1.0 / splittings;
    subIntervalLength = stepHours / splittings;
    stepEnd = static_cast<double>(hour) + min_to_int_end / 60.0 + settings.timeShift;
    // Middle of the first sub-interval. For a one-hour step ending at 12 with 4 splittings it is
    // 12 - 0.875 = 11.125, followed by 11.375, 11.625 and 11.875.
    firstMidpoint = stepEnd - (1.0 - 0.5 / splittings) * stepHours;
    midpoint = firstMidpoint;
    // Exactly n sub-intervals: a test against the step end lets rounding add one beyond it.
    for (int k = 0; k < splittings; ++k) {
        RunSubInterval(hour, k);
        midpoint += stepHours * reciprocalOfSplittings;
    }

    exposition::TemperatureCorrection temperature{&correctedTemperature_, temperature_, spreadFactor};
    const bool correctTemperature = TemperatureCorrected() && temperature_ && *temperature_;
    exposition::FinishCorrection(cells_, horizontalSum, sunshine_, correction_, slopeRadiation_,
                                 correctTemperature ? &temperature : nullptr);
    // Must follow FinishCorrection, so that the copy holds the new corrected values.
    CopyRenewedTemperature(true);
    // RunSubInterval has changed stepHour for the shadow output; the outputs below need the real
    // hour again.
    stepHour = hour;
    UpdateGridOutputs(correctionIndex, true);
    if (correctedTemperatureIndex > 0) UpdateGridOutputs(correctedTemperatureIndex, true);
}

void expokorrklasse::AddRestartState(std::vector<storage_file::StateItem>& items) {
    // With one step per computation everything is rebuilt in each step, so there is nothing to
    // carry over. The items point at the members themselves and are valid just as long as this
    // object and its grids.
    if (!IsEnabled() || !correction_ || stepsPerComputation <= 1) return;
    items.push_back({.name = "radiation_correction_step", .integer = &stepCounter});
    items.push_back({.name = "radiation_correction", .grid = &correction_, .rows = gridRows, .columns = gridColumns});
    items.push_back({.name = "Ieff_max", .grid = &slopeRadiation_, .rows = gridRows, .columns = gridColumns});
    if (renewedTemperature_) {
        items.push_back({.name = "corr_temperature_renewed",
                         .grid = &renewedTemperature_,
                         .rows = gridRows,
                         .columns = gridColumns});
    }
}

void expokorrklasse::CopyNightTemperature() {
    if (!NightTemperatureOwned() || !ownNightTemperature_ || !temperature_ || !*temperature_) return;
    const Grid& temperature = *temperature_;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        const double* from = temperature[r];
        double* to = ownNightTemperature_[r];
        cells_.ForEachCellOfRow(r, [&](int c) { to[c] = from[c]; });
    }
}

void expokorrklasse::CopyRenewedTemperature(bool keep) {
    if (!renewedTemperature_ || !correctedTemperature_) return;
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        double* kept = renewedTemperature_[r];
        double* grid = correctedTemperature_[r];
        cells_.ForEachCellOfRow(r, [&](int c) {
            if (keep) kept[c] = grid[c];
            else grid[c] = kept[c];
        });
    }
}

// Prepares the grids for a computing step: sums start at zero, and the corrected temperature
// starts as a copy of the uncorrected one.
void expokorrklasse::ResetStepGrids() {
    const Grid* temperature = temperature_;
    const double nodata = nodataValue;
    if (correctedTemperature_ && temperature) {
#pragma omp parallel for schedule(runtime)
        for (int r = 1; r <= gridRows; ++r) {
            const double* zone = (*zoneGrid)[r];
            double* corrected = correctedTemperature_[r];
            for (int c = 1; c <= gridColumns; ++c) {
                if (zone[c] == nodata) corrected[c] = nodata;
            }
            const double* from = (*temperature)[r];
            cells_.ForEachCellOfRow(r, [&](int c) { corrected[c] = from[c]; });
        }
    }
#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        double* sum = correction_[r];
        double* slope = slopeRadiation_[r];
        cells_.ForEachCellOfRow(r, [&](int c) { sum[c] = slope[c] = 0; });
    }
}

void expokorrklasse::RunSubInterval(std::int64_t hour, int k) {
    const double g = subIntervalLength;
    // fmod keeps the sign of its argument, hence the added 24: -0.5 becomes 23.5 and 24.2 becomes
    // 0.2.
    sunrise = std::fmod(sunrise + 24.0, 24.0);
    sunset = std::fmod(sunset + 24.0, 24.0);
    const double start = midpoint - g / 2;
    const double end = midpoint + g / 2;
    const solar::NightHours hours = solar::HoursOfNight(start, end, g, sunrise, sunset);
    const solar::DayShare share = solar::ShareOfDay((hours.beforeSunrise + hours.afterSunset) / g);
    nightFraction = share.night;
    dayFraction = share.day;
    subIntervalNight = share.isNight;
    hoursBeforeSunrise = hours.beforeSunrise;
    hoursAfterSunset = hours.afterSunset;
    if (share.night > 0.95) {  // all night
        // The zenith keeps its earlier value here. That does no harm, because zero radiation adds
        // nothing to the sums.
        directRadiation = 0;
        sunAzimuth = 0;
    } else {
        // The sun in the middle of the daylit part of the sub-interval.
        const double time = midpoint - 0.5 * g * share.night + hours.beforeSunrise;
        // For a sub-interval from 5 to 6 with sunrise at 5.4, the night share is 0.4 and the time
        // becomes 5.5 - 0.2 + 0.4 = 5.7, the middle of 5.4 to 6.
        GetSunPosition(stepDay, static_cast<int>(stepMonth), sunAzimuth, sunElevation, settings.latitude,
                       settings.longitude, time);
        zenith = pi / 2 - sunElevation;
        directRadiation = exposition::DirectNormalRadiation(g, share.night, sunElevation, std::cos(zenith));
        // Builds the denominator of the ratio. It uses the same radiation and zenith as the
        // slopes, so a flat, unshaded cell ends up at 1.
        horizontalSum += directRadiation * std::cos(zenith);
    }

#pragma omp parallel for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        double* shade = shadow_[r];
        // Clears the shadows of the previous sub-interval. With methods 3 and 4 the grid stays at
        // zero, so no cell counts as shaded.
        cells_.ForEachCellOfRow(r, [&](int c) { shade[c] = 0; });
    }
    if (!subIntervalNight && (method == 1 || method == 2)) {
        TerrainShading shading;
        shading.elevation = elevation_;
        shading.zone = zoneGrid;
        shading.shadow = &shadow_;
        shading.rows = gridRows;
        shading.columns = gridColumns;
        shading.nodata = nodataValue;
        shading.cellSize = cellSize;
        CastTerrainShadows(shading, sunAzimuth, sunElevation);
    }

    // Both braces are filled by position. Aspect and slope have the same pointer type, so swapping
    // them would compile unnoticed.
    exposition::AccumulateSlopeRadiation(cells_, {subIntervalNight != 0, directRadiation, sunAzimuth, zenith},
                                         {slopeAspect_, slopeAngle_, sunshine_}, shadow_, correction_);

    // Gives each shadow output its own hour stamp: hour 13 with k = 2 becomes 132.
    stepHour = 10 * hour + k;
    UpdateGridOutputs(shadowIndex, true);
}

void expokorrklasse::ReleaseModule() {
    if (released_) return;
    released_ = true;
    // Released before the switch is checked, because Construct registers this grid for a
    // switched-off module too.
    if (NightTemperatureOwned()) ReleaseOwnGrid(ownNightTemperature_, nightTemperatureIndex);
    if (!IsEnabled()) return;
    ReleaseOwnGrids();
    teilmodellklasse::ReleaseModule();
}
