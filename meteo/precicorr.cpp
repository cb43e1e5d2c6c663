/*
 * Multiplies precipitation by a factor linear in the wind speed, taken from the rain or the snow
 * line as the temperature decides. The constructor reads the factors, and Bind then looks up the
 * three variables and their grids and sets gridOnly when precipitation has no variable or another
 * quantity exists only as a grid. CorrectStationValues changes the current station record and
 * refits the height regression before the interpolation, while CorrectGrid works cell by cell on
 * the grid. Both multiply in place, so a second call on the same values applies the factor twice.
 */
#include "meteo/precicorr.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "meteo/meteoint.h"

namespace {

// Re-fitted lines whose slopes differ by no more than this have no intersection.
constexpr double kSlopeTolerance = 0.0001;

// For methods 2 and 10 CorrectStationValues goes through the regression alone; for 3 and 11 it
// corrects the station values and the regression.
bool HasRegression(int method) { return method == 2 || method == 3 || method == 10 || method == 11; }

}  // namespace

precicorrclass::precicorrclass(DiagnosticsLog& log, std::span<meteointerpol* const> meteoInputs,
                               std::span<const std::string> meteoSectionNames, const GlobalSettings& settings)
    : modelobject(log, settings.symbolFileName, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
                  settings.InitialStateDirectory, settings.DefaultOutputDirectory) {
    do_it = 1;
    moduleName = "precipitation_correction";
    memoryGridTable = settings.memoryGridTable;
    TakeGridGeometry(settings);
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), 28);
    const std::string section = "[" + moduleName + "]";
    FindSection(section, true);
    std::FILE* file = controlFile.get();
    ReadValue(file, do_it, "do_it fuer ", workLine);
    ReadValue(file, factors.thresholdTemperature, "Grenztemperatur fuer ", workLine);
    ReadValue(file, factors.rainConstant, "Konstante Regen fuer ", workLine);
    ReadValue(file, factors.rainSlope, "Anstieg Regen fuer ", workLine);
    ReadValue(file, factors.snowConstant, "Konstante Schnee fuer ", workLine);
    ReadValue(file, factors.snowSlope, "Anstieg Schnee fuer ", workLine);
    // The factor is slope x wind speed + constant: below 0 it makes precipitation negative.
    CheckRange(factors.rainConstant, section, "Konstante Regen fuer ", kAtLeast0);
    CheckRange(factors.rainSlope, section, "Anstieg Regen fuer ", kAtLeast0);
    CheckRange(factors.snowConstant, section, "Konstante Schnee fuer ", kAtLeast0);
    CheckRange(factors.snowSlope, section, "Anstieg Schnee fuer ", kAtLeast0);
    // The handle is given up before fclose, so that its owner does not close the file a second
    // time.
    if (std::fclose(controlFile.release()) != 0) Fail("FATAL: error closing" + ControlFileText(), 11);
    // The section is read and its factors are range-checked even when do_it is 0. Nothing is bound
    // then, and both correction methods return at once.
    if (do_it == 0) return;
    Bind(meteoInputs, meteoSectionNames);
}

// Names count from 1, so entry 0 is skipped and the result 0 is free to mean none.
int precicorrclass::PositionOf(std::string_view name) const {
    for (std::size_t i = 1; i < names_.size(); ++i) {
        if (names_[i] == name) return static_cast<int>(i);
    }
    return 0;
}

void precicorrclass::Bind(std::span<meteointerpol* const> inputs, std::span<const std::string> names) {
    inputs_ = inputs;
    // A name without its input is never bound.
    names_ = names.first(std::min(names.size(), inputs.size()));
    MemoryGridTable& table = *memoryGridTable;
    // Entry 0 is unused, so the last position is size - 1: four entries give 3. An empty list
    // gives 0, which means no variable.
    const int last = std::max(static_cast<int>(names_.size()) - 1, 0);
    zoneGrid_ = table[MemoryGridTable::kZoneGridEntry].data;

    precipitationPosition_ = PositionOf("precipitation");
    if (precipitationPosition_ == 0) {
        gridOnly = true;
        precipitationPosition_ = last;
    } else {
        precipitation_ = inputs_[static_cast<std::size_t>(precipitationPosition_)];
        if (!precipitation_) gridOnly = true;
    }
    precipitationGrid_ = table[FindRequiredGrid("precipitation")].data;
    // Valid values lie at or above -N. With N = 9999 the limit is -9999, and the marker -(int)N -
    // 1 = -10000 falls below it.
    if (precipitationPosition_ >= 1 && inputs_[static_cast<std::size_t>(precipitationPosition_)]) {
        // Without a variable of its own the grid takes the last variable's nodata value.
        validFrom_ = -inputs_[static_cast<std::size_t>(precipitationPosition_)]->Section().nodata;
    } else {
        validAboveGridNodata_ = true;
    }

    // A variable is preferred because the stations need values at a point, which come from
    // InterpolateAtPoint; the grid is kept as well for CorrectGrid. If there is only a grid, the
    // station correction is switched off as a whole. If there is neither, the quantity counts as
    // missing and the station correction can still run with a default.
    const auto bind = [&](std::string_view name, meteointerpol*& variable, const Grid*& grid, bool& missing) {
        const int position = PositionOf(name);
        const int index = FindGrid(name);
        grid = index > 0 ? table[index].data : nullptr;
        if (position > 0 && inputs_[static_cast<std::size_t>(position)]) {
            variable = inputs_[static_cast<std::size_t>(position)];
        } else if (grid) {
            gridOnly = true;
        } else {
            missing = true;
        }
    };
    bind("temperature", temperature_, temperatureGrid_, temperatureMissing);
    bind("wind_speed", windSpeed_, windSpeedGrid_, windSpeedMissing);
    if (precipitation_ && precipitation_->interpolationMethod == 9) {
        *log << "WARNING: precipitation read from a grid list (interpolation method 9) is not corrected at the "
                "stations; only with regional superposition on is its grid corrected"
             << "[end-entry]";
    }
    if (gridOnly) return;

    precipitationMethod_ = precipitation_->interpolationMethod;
    std::vector<StationDataFile>& files = precipitation_->StationFiles();
    if (precipitationMethod_ == 2 || precipitationMethod_ == 10) {
        // The station pointers stay null for these methods; the count of 1 only serves for sizing.
        stationCount = 1;
    } else if (!files.empty()) {
        const StationDataFile& first = files.front();
        stationCount = first.stationCount();
        stationAltitude_ = first.altitude().data();
        stationX_ = first.x().data();
        stationY_ = first.y().data();
    }
    try {
        // Entry 0 stays unused. The initial 0 remains as the wind speed when no wind variable is
        // bound.
        stationTemperature_.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
        stationWindSpeed_.assign(static_cast<std::size_t>(stationCount) + 1, 0.0);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(1);
    }
}

double precicorrclass::TemperatureAt(std::vector<double>& scratch, double x, double y, double z) const {
    // One above the threshold selects rain, because At compares strictly: a threshold of 0.5 gives
    // 1.5 > 0.5.
    const double rain = factors.thresholdTemperature + 1.0;
    if (!temperature_) return rain;
    const double t = temperature_->InterpolateAtPoint(scratch.data(), x, y, z);
    return t >= -temperature_->Section().nodata ? t : rain;
}

double precicorrclass::WindSpeedAt(std::vector<double>& scratch, double x, double y, double z) const {
    if (!windSpeed_) return 0;
    const double w = windSpeed_->InterpolateAtPoint(scratch.data(), x, y, z);
    // An invalid wind speed becomes 0, which reduces the factor to its constant.
    return w >= -windSpeed_->Section().nodata ? w : 0;
}

void precicorrclass::CorrectStationValues() {
    if (do_it == 0 || gridOnly) return;
    // One scratch array serves both variables, so it is sized for the larger station count of
    // their first files.
    std::size_t largest = static_cast<std::size_t>(stationCount);
    for (const meteointerpol* variable : {temperature_, windSpeed_}) {
        if (variable && !variable->StationFiles().empty()) {
            largest = std::max(largest, static_cast<std::size_t>(variable->StationFiles().front().stationCount()));
        }
    }
    std::vector<double> scratch(largest + 1);

    if (precipitationMethod_ != 2 && precipitationMethod_ != 10 && stationX_) {
        StationDataFile& stations = precipitation_->StationFiles().front();
        std::vector<double>& values = stations.currentValues();
        // This loop has to stay on the main thread, because InterpolateAtPoint rewrites the
        // scenario's day values.
        for (int i = 1; i <= stationCount; ++i) {
            stationTemperature_[i] = TemperatureAt(scratch, stationX_[i], stationY_[i], stationAltitude_[i]);
            if (windSpeed_) stationWindSpeed_[i] = WindSpeedAt(scratch, stationX_[i], stationY_[i], stationAltitude_[i]);
        }
        for (int i = 1; i <= stationCount; ++i) {
            double& v = values[static_cast<std::size_t>(i)];
            // The negated comparison passes over NaN as well as values below the limit.
            if (!(v >= validFrom_)) continue;
            const double w = stationWindSpeed_[i];
            // With rain slope 0.02, rain constant 1.01 and wind speed 3 the factor is 0.02 x 3 +
            // 1.01 = 1.07, so a value of 10 becomes 10.7.
            v *= temperatureMissing ? factors.Rain(w) : factors.At(stationTemperature_[i], w);
        }
        // Corrected by different factors, equal values may no longer be equal.
        stations.RecomputeUniformFlag();
    }
    if (HasRegression(precipitationMethod_)) RefitRegression(scratch);
}

// The samples are taken at the centre point of the grid, which stands for the whole area. a_ and
// b_ of the layer change only after the loop, so each sample is computed from the old line.
template <typename KeepGoing>
void precicorrclass::RefitLayer(int layer, double start, double step, KeepGoing keepGoing,
                                std::vector<double>& scratch) {
    const auto k = static_cast<std::size_t>(layer);
    const double xc = xllCorner + gridColumns * cellSize * 0.5;
    const double yc = yllCorner + gridRows * cellSize * 0.5;
    double n = 0, sz = 0, sc = 0, szz = 0, szc = 0;
    // z advances by repeated addition; a step too small to move z ends the samples.
    for (double z = start; keepGoing(z); z += step) {
        const double v = b_[k] * z + a_[k];
        const double c = factors.At(TemperatureAt(scratch, xc, yc, z), WindSpeedAt(scratch, xc, yc, z)) * v;
        n += 1;
        sz += z;
        sc += c;
        szz += z * z;
        szc += z * c;
        if (z + step == z) break;
    }
    // Normal equations of the line c = b z + a. The samples (0, 2) and (100, 4) give n = 2, sz =
    // 100, sc = 6, szz = 10000, szc = 400, hence d = 10000, b = (800 - 600) / 10000 = 0.02 and a =
    // (6 - 2) / 2 = 2.
    const double d = n * szz - sz * sz;
    // Fewer than two distinct heights fix no line: the layer keeps its own.
    if (n < 2 || d == 0) return;
    b_[k] = (n * szc - sz * sc) / d;
    a_[k] = (sc - b_[k] * sz) / n;
}

void precicorrclass::RefitRegression(std::vector<double>& scratch) {
    precipitation_->GetRegressionParameters(1, zLow_, zUp_, a_, b_);
    const double l = zLow_;
    double u = zUp_;
    // With an invalid a_[1] nothing is fitted, and the record is written back as it was read.
    if (a_[1] >= validFrom_) {
        if (l > 0 && b_[1] != 0) {
            const double d = l / 10;
            // Steps of a tenth give 11 heights from 0 to l; rounding in the repeated addition can
            // push the last one past l and leave 10.
            RefitLayer(1, 0, d, [&](double z) { return z <= l; }, scratch);
        } else if (u > 0) {
            // An upper height of 0 or less leaves no middle range to sample.
            const double d = u / 10;
            // When l is 0 or less there is no layer 1, so layer 2 is sampled from height 0 up to
            // u.
            RefitLayer(2, 0, d, [&](double z) { return z <= u; }, scratch);
        }
        // SetMaximumElevation has to come first: while the maximum is still 0, layer 3 above a
        // positive u keeps its old line.
        if (b_[3] != 0 && maximumElevation > u) {
            const double top = maximumElevation;
            const double d = (top - u) / 10;
            // Sampling runs to 2u or to the top, whichever is higher. With u = 1000 and a top of
            // 1500 the step is 50 and z goes on to 2000; with a top of 3000 it is 200 and z ends
            // at 3000.
            RefitLayer(3, u, d, [&](double z) { return z <= 2 * u || z <= top; }, scratch);
        }
        if (l > 0) {
            // Equal heights leave no middle layer to join.
            if (u != l) {
                // Layer 2 becomes the line that joins layer 1 at l to layer 3 at u, so the profile
                // has no jump. With l = 200, a1 = 2, b1 = 0.01 (value 4) and u = 800, a3 = 7, b3 =
                // 0 (value 7), the slope is 3 / 600 = 0.005 and a2 = 0.005 x 200 + 2 = 3.
                b_[2] = (b_[3] * u + a_[3] - (b_[1] * l + a_[1])) / (u - l);
                a_[2] = (b_[1] - b_[2]) * l + a_[1];
            }
        } else if (std::fabs(b_[3] - b_[2]) > kSlopeTolerance) {
            u = (a_[2] - a_[3]) / (b_[3] - b_[2]);
        }
    }
    precipitation_->SetRegressionParameters(1, a_, b_, u);
}

void precicorrclass::CorrectGrid() {
    if (do_it == 0 || !precipitationGrid_) return;
    double* const* precipitation = precipitationGrid_->rows();
    // A null row pointer means that no such grid is bound: without temperature the rain factor
    // applies, without wind w is 0.
    double* const* temperature = temperatureGrid_ ? temperatureGrid_->rows() : nullptr;
    double* const* wind = windSpeedGrid_ ? windSpeedGrid_->rows() : nullptr;
    double* const* zone = zoneGrid_ ? zoneGrid_->rows() : nullptr;
    // The lookup is repeated on each call until it succeeds, so this grid may be registered after
    // the constructor has run.
    if (!mpiRegionsGrid) {
        const int index = FindGrid("MPIRegions");
        if (index > 0) mpiRegionsGrid = (*memoryGridTable)[index].data;
    }
    double* const* regions = mpiRegionsGrid ? mpiRegionsGrid->rows() : nullptr;
    const double instance = instanceNumber;
    const ActiveRowRange* ranges = activeRowRanges;
    const CatchFactors f = factors;
    const double nodata = nodataValue;
    const double validFrom = validFrom_;
    const bool aboveNodata = validAboveGridNodata_;
    const bool rainOnly = temperatureMissing;
    const int rows = gridRows;
#pragma omp parallel for schedule(runtime)
    // A row belongs to one thread and each pass writes only its own cell, so the rows need neither
    // order nor locks.
    for (int r = 1; r <= rows; ++r) {
        for (int c = ranges[r].firstCol; c <= ranges[r].lastCol; ++c) {
            if ((zone && zone[r][c] == nodata) || (regions && regions[r][c] != instance)) continue;
            double& v = precipitation[r][c];
            if (aboveNodata ? !(v > nodata) : !(v >= validFrom)) continue;
            const double w = wind ? wind[r][c] : 0.0;
            v *= rainOnly || !temperature ? f.Rain(w) : f.At(temperature[r][c], w);
        }
    }
}

void precicorrclass::ReleaseModule() {
    // The flag lets the base class release run only once, however often this is called.
    if (released_) return;
    released_ = true;
    if (do_it > 0) {
        // Only the object's own arrays are emptied; the bound inputs and grids are borrowed and
        // stay with their owners.
        stationTemperature_.clear();
        stationWindSpeed_.clear();
        a_.fill(0);
        b_.fill(0);
    }
    modelobject::ReleaseModule();
}
