/*
 * Interpolates one meteorological variable onto the model grid, one time step after another.
 * Construction reads the control-file section, registers the result grid and sets up the inputs of
 * the method; ReadNextRecord moves them to the next date, and InterpolateTimeStep must then be
 * called with that date. Each step updates the scenario, prepares a spline surface or a listed
 * grid in the result grid, and runs the parallel cell loop: raw value, scaling, limits, scenario
 * change. Finished rows feed the zonal statistic. The result grid is also state, as cells without
 * a new value keep the old one.
 */
#include "meteo/meteoint.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iomanip>
#include <new>
#include <optional>
#include <span>
#include <sstream>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/non_finite.h"
#include "framework/parallel_failure.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

namespace {

constexpr int kResultPrecision = 3;
// Thrown both when the caller's step date differs from the record's date and when the regression
// file of method 3 does not keep pace with the station files.
constexpr int kDateMismatch = 52;

// Days of the months for the scenario's day values, February always 28;
// element 0 is the December before January.
constexpr std::array<int, 13> kScenarioMonthDays{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

constexpr const char* kDateRule = "-----------------------------------------------------------------------------\n";

// Among the codes 1..12 this leaves out 2, which lives on its regression file alone, and 9, which
// reads finished grids. Method 3 needs stations and a regression file.
bool IsStationMethod(int method) {
    return method == 1 || (method >= 3 && method <= 8) || (method >= 10 && method <= 12);
}

// Methods 5 and 6 look up bilinear values between stations, 7 and 8 fit splines; both need
// stations lying on a mesh, whose slope and ratio are detected at set-up.
bool IsMeshMethod(int method) { return method >= 5 && method <= 8; }

// Month m folded into 1..12.
std::int64_t FoldMonth(std::int64_t month) { return ((month - 1) % 12 + 12) % 12 + 1; }

// One entry at a time, whichever thread writes; nothing may leave the critical section.
void WriteNoStationWarning(DiagnosticsLog& log, const char* text, double x, double y, ParallelFailure& failure) {
#pragma omp critical(pluvo_diagnostics_log)
    // The guard sits inside the critical section, because an exception must not leave an OpenMP
    // construct. It hands the exception to failure, and FinishKernel raises it after the loop.
    failure.Guard([&] {
        log << text << x << ", y=" << y << " " << "no station within the specified search radius!" << "[end-entry]";
    });
}

// What every cell of a variable goes through after its raw value: the
// instance and zone test, scaling and limits.
struct CellFinish {
    // This is G, the nodata value of the grids. The section's own N enters only through minValid,
    // which is -N.
    double nodata;
    double instance;
    double minValid;
    bool scaled;
    double scaling;
    double lowerLimit;
    double lowerReplacement;
    double upperLimit;
    double upperReplacement;
    // Maps zone codes 0..maxZoneCode to statistic zones; null when there is no map, and then every
    // cell gets -1.
    const int* zoneIndexOfCode;
    int maxZoneCode;

    // A code outside the map belongs to no zone.
    int StatisticZone(double code) const {
        // The range is tested on the double before the cast, since casting a double beyond the int
        // range is undefined. With maxZoneCode 5, code 5 is looked up, while 6, -1 and NaN give
        // -1.
        return zoneIndexOfCode && code >= 0 && code < maxZoneCode + 1 ? zoneIndexOfCode[static_cast<int>(code)] : -1;
    }
    // The limits apply to the scaled value, and a replacement is returned as it is, without being
    // tested against the other limit. With scaling 0.1 and an upper limit of 50, a raw 600 becomes
    // 60 and so gives upperReplacement.
    double ScaledAndLimited(double v) const {
        if (scaled) v *= scaling;
        if (v < lowerLimit) return lowerReplacement;
        if (v > upperLimit) return upperReplacement;
        return v;
    }
};

// The cells first..last of a row whose raw values a row operation made
// (raw[0] for column first), without a scenario: the general cell loop's
// operations for these methods, in a loop the compiler keeps in registers.
// noStation(c) is called for a cell without a valid value when Checked.
template <bool Checked, typename NoStation>
void FinishRawRow(const CellFinish& finish, int first, int last, const double* raw, const double* zone,
                  const double* regions, double* result, int* statisticZone, NoStation&& noStation) {
    // A copy of its own: the stores into the row cannot alias it, so it stays in registers.
    const CellFinish k = finish;
    // The grid rows are indexed by the column itself, while raw and statisticZone start at the
    // first active column. With first = 4, column 6 reads raw[2].
    for (int c = first; c <= last; ++c) {
        const double code = zone[c];
        if (code == k.nodata || regions[c] != k.instance) {
            result[c] = k.nodata;
            if (statisticZone) statisticZone[c - first] = -1;
            continue;
        }
        if (statisticZone) statisticZone[c - first] = k.StatisticZone(code);
        const double v = raw[c - first];
        if constexpr (Checked) {
            // Only the inverse distance has to report cells without a station in reach. For the
            // other row operations Checked is false and the test is not compiled into the loop.
            if (v < k.minValid) noStation(c);
        }
        result[c] = k.ScaledAndLimited(v);
    }
}

// The methods whose raw values come from a row operation of the
// interpolation, over the valid stations gathered once for the step.
enum class RowForm { None, Idw, Thiessen, LapseRate };

// Inverse distance and regression, mixed by the inverse distance's fraction.
double MixedValue(double idw, double regression, double fraction, double minValid) {
    // Without a station in reach the regression stands alone, as at a point.
    return idw >= minValid ? (1 - fraction) * regression + fraction * idw : regression;
}

// Method 8: the surface of the first file plus the gradient surface of the
// second one times the elevation.
double SurfaceAtElevation(double surface, double gradient, double elevation) {
    // A surface of 10 with a gradient of -0.0065 gives 3.5 at an elevation of 1000.
    return gradient * elevation + surface;
}

// Nodes the spline cannot evaluate hold the mesh marker, whatever G is.
bool SplineMissed(double value, double nodata, double splineMissing) {
    return value == nodata || value < splineMissing;
}

// A change of 2 turns 5 into 7 when added, and a change of 1.1 turns it into 5.5 when multiplied.
double WithScenario(double value, double change, bool add) { return add ? value + change : value * change; }

}  // namespace

namespace interpolation_kernel {

// What a step's cell loop takes from the section and the inputs, found once.
struct KernelPlan {
    const StationInterpolation* interpolation;
    const StationDataFile* stations;  // the first file; null without station files
    const LookupStations* lookup;
    int stationCount;
    int method;
    double nodata;         // G
    // Station values and regression results are judged by N, grid cells by G. The two may differ
    // and must not be exchanged.
    double sectionNodata;  // N
    double minValid;
    double instance;
    bool scenario;
    bool addScenario;
    bool anisotropic;
    bool warn;
    double lapseRate;
    double inversionHeight;
    double upperLapseRate;
    const char* warningText;
    bool regressionOnly;
    bool mixed;
    // A copy, so the cell loop works with one set of coefficients for the whole step.
    RegressionCoefficients regression;
    bool regressionValid;
    double fraction;
    double splineMissing;
    CellFinish finish;
};

// With all valid values equal every cell takes the common one, found once;
// without any valid value the cells keep what they hold, and before the
// first valid value that is G, scaled and limited.
struct UniformRecord {
    // Set when the first station file flags the current record as uniform. It says nothing yet
    // about whether a valid value exists; found does.
    bool uniform;
    bool found;
    double value;
    bool noValidValue;
    // True only while no step has had a valid value so far. It decides between the start value and
    // keeping the cell as it is.
    bool takeStartValue;
};

// One row of the grids a step reads and writes, and its active columns.
struct RowInputs {
    // First and last active column, both included. A row with last below first has no active cells
    // and is skipped.
    int first;
    int last;
    double* result;
    const double* zone;
    const double* regions;
    const double* elevation;
    const double* plainX;
    const double* plainY;
    const double* frameX;  // the frame of the inverse distance and the mesh
    const double* frameY;
    const double* second;  // method 8: the surface of the second file
};

// The row pointers of those grids, gathered once per step.
struct KernelRows {
    const ActiveRowRange* ranges;
    double* const* result;
    double* const* zone;
    double* const* regions;
    double* const* elevation;
    double* const* plainX;
    double* const* plainY;
    double* const* frameX;
    double* const* frameY;
    double* const* second;

    RowInputs Row(int r) const {
        return {ranges[r].firstCol, ranges[r].lastCol, result[r], zone[r], regions[r], elevation[r], plainX[r],
                plainY[r], frameX[r], frameY[r], second ? second[r] : nullptr};
    }
};

}  // namespace interpolation_kernel

namespace {

using interpolation_kernel::KernelPlan;
using interpolation_kernel::KernelRows;
using interpolation_kernel::RowInputs;
using interpolation_kernel::UniformRecord;

// A uniform record needs no row operation for the inverse distance or Thiessen, because CellValue
// hands out the common value. Method 12 still runs, as its result changes with the elevation of
// each cell, unless there is no valid value at all.
RowForm ChooseRowForm(const KernelPlan& plan, const UniformRecord& uniform) {
    const int method = plan.method;
    RowForm rowForm = RowForm::None;
    if (plan.interpolation && !uniform.uniform && (method == 1 || plan.mixed)) rowForm = RowForm::Idw;
    if (plan.interpolation && !uniform.uniform && method == 4) rowForm = RowForm::Thiessen;
    if (plan.interpolation && method == 12 && !(uniform.uniform && !uniform.found)) rowForm = RowForm::LapseRate;
    return rowForm;
}

// The row's raw values, from its first active column on.
void ComputeRawRow(const KernelPlan& plan, RowForm rowForm, const ValidStations& valid, const RowInputs& row,
                   double* raw) {
    // The coordinate pointers are moved to the first active column, so the row operation sees n
    // cells from 0 on. The inverse distance takes the frame coordinates, which may be rotated,
    // while Thiessen takes the plain ones.
    const int first = row.first;
    const int n = row.last - first + 1;
    switch (rowForm) {
    case RowForm::Idw:
        plan.interpolation->InterpolateIdwRow(valid, plan.anisotropic, row.frameX + first, row.frameY + first, n,
                                              raw);
        break;
    case RowForm::Thiessen:
        plan.interpolation->InterpolateThiessenRow(valid, row.plainX + first, row.plainY + first, n, raw);
        break;
    case RowForm::LapseRate:
        plan.interpolation->InterpolateThiessenLapseRateRow(valid, row.plainX + first, row.plainY + first,
                                                            row.elevation + first, n, plan.lapseRate,
                                                            plan.inversionHeight, plan.upperLapseRate, raw);
        break;
    case RowForm::None:
        break;
    }
}

// The inverse distance of a cell passes through it: counted in every cell
// without a station in reach, reported once per step.
struct NoStationCheck {
    std::atomic<std::int64_t>& count;
    DiagnosticsLog& log;
    ParallelFailure& failure;
    const char* text;
    bool warn;
    double minValid;
    const double* x;
    const double* y;

    double operator()(int c, double w) const {
        // The order of the tests matters: the counter goes up for every such cell, even with
        // warnings off, and only the thread that raises it from 0 writes the warning. The atomic
        // makes that exactly one thread.
        if (w < minValid && count.fetch_add(1) == 0 && warn) WriteNoStationWarning(log, text, x[c], y[c], failure);
        return w;
    }
};

// The scratch array belongs to the calling thread. Two threads sharing one would overwrite each
// other's station work values.
double IdwAtCell(const KernelPlan& plan, double* scratch, double x, double y) {
    return plan.anisotropic ? plan.interpolation->InterpolateIdwAnisotropic(kFirstStationFile, scratch, x, y)
                            : plan.interpolation->InterpolateIdw(kFirstStationFile, scratch, x, y);
}

// The value of a cell of the general loop before scaling, by the method;
// none where the cell keeps what it holds. raw[0] is column row.first.
std::optional<double> CellValue(const KernelPlan& plan, const UniformRecord& uniform, const RowInputs& row, int r,
                                int c, const double* raw, double* scratch, const NoStationCheck& checked) {
    const int method = plan.method;
    if (plan.regressionOnly) {
        // Without valid coefficients the cell keeps the value of the step before, instead of
        // taking a marker that would then be scaled and limited.
        if (!plan.regressionValid) return std::nullopt;
        return EvaluateRegressionAt(plan.regression, plan.sectionNodata, row.plainX[c], row.plainY[c],
                                    row.elevation[c]);
    }
    // ReadListedGrid has just put the raw values of this step into the result grid, so they only
    // need scaling and limits.
    if (method == 9) return row.result[c];
    if (uniform.uniform && method != 12) {
        // Without any valid value the cell keeps its value; before the first valid one that is G.
        if (!uniform.found && !uniform.takeStartValue) return std::nullopt;
        return uniform.found ? uniform.value : row.result[c];
    }
    // Only method 12 gets here with a uniform record. ChooseRowForm made no raw row when no value
    // is valid, so raw must not be read in that case.
    if (uniform.uniform && !uniform.found) {
        if (!uniform.takeStartValue) return std::nullopt;
        return row.result[c];
    }
    if (method == 1) return checked(c, raw[c - row.first]);
    if (plan.mixed) {
        // The check passes the value through unchanged. A cell without a station in reach is
        // counted, and MixedValue then lets the regression stand alone.
        const double w = checked(c, raw[c - row.first]);
        if (!plan.regressionValid) return w;
        const double regression = EvaluateRegressionAt(plan.regression, plan.sectionNodata, row.plainX[c],
                                                       row.plainY[c], row.elevation[c]);
        return MixedValue(w, regression, plan.fraction, plan.minValid);
    }
    if (method == 4 || method == 12) return raw[c - row.first];
    const LookupStations* lookup = plan.lookup;
    if (method == 5) return lookup->InterpolateBilinear(kFirstStationFile, r, c, scratch, row.frameX[c], row.frameY[c]);
    if (method == 6) {
        // The first file gives the base value and the second one a change per unit of elevation,
        // so the second term is multiplied by the elevation of the cell.
        return lookup->InterpolateBilinear(kFirstStationFile, r, c, scratch, row.frameX[c], row.frameY[c]) +
               lookup->InterpolateBilinear(kSecondStationFile, r, c, scratch, row.frameX[c], row.frameY[c]) *
                   row.elevation[c];
    }
    const double missing = plan.splineMissing;
    if (method == 7) {
        // RunSplinePasses left the surface in the result grid. Where the spline has no value the
        // inverse distance fills the cell, so the fallback uses the same stations and frame.
        return SplineMissed(row.result[c], plan.nodata, missing)
                   ? IdwAtCell(plan, scratch, row.frameX[c], row.frameY[c])
                   : row.result[c];
    }
    if (method == 8) {
        // Both surfaces are needed for the sum. If either is missing, the cell falls back to the
        // inverse distance from the first file alone.
        return SplineMissed(row.result[c], plan.nodata, missing) || SplineMissed(row.second[c], plan.nodata, missing)
                   ? IdwAtCell(plan, scratch, row.frameX[c], row.frameY[c])
                   : SurfaceAtElevation(row.result[c], row.second[c], row.elevation[c]);
    }
    return row.result[c];
}

}  // namespace

// The delegated constructor finishes the base and the settings first. From then on the object
// counts as constructed, so an exception from Construct runs the destructor. ReleaseGridEntries is
// passed along because the grid table is shared and must not keep entries of an object that
// failed.
meteointerpol::meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int gridIndex)
    : meteointerpol(log, settings, gridIndex, true) {
    ConstructOrRelease([&] { Construct(settings); }, [&] { ReleaseGridEntries(); });
}

meteointerpol::meteointerpol(DiagnosticsLog& log, const GlobalSettings& settings, int gridIndex, bool)
    : modelobject(log, settings.symbolFileName, settings.WriteAsciiGrids, settings.WriteDoubleGrids,
                  settings.InitialStateDirectory, settings.DefaultOutputDirectory),
      resultGridIndex(gridIndex) {
    BindSettings(settings);
}

// Must run before Construct: the module name forms the section heading that is searched in the
// control file, and the geometry gives the size of the matrices allocated there.
void meteointerpol::BindSettings(const GlobalSettings& settings) {
    moduleName = settings.moduleName;
    memoryGridTable = settings.memoryGridTable;
    TakeGridGeometry(settings);
    outputInterval = settings.outputInterval;
    min_to_int_end = settings.min_to_int_end;
    zoneIndexOfCode_ = settings.zoneIndexOfCode;
    maxZoneCode_ = settings.maxZoneCode;
    startDate_ = {settings.startYear, settings.startMonth, settings.startDay, settings.startHour};
    SetEndDate(settings.endYear, settings.endMonth, settings.endDay, settings.endHour);
}

void meteointerpol::Construct(const GlobalSettings& settings) {
    DiagnosticsLog& log = *this->log;
    log << "file " << "meteoint" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    log << "DEBUG: initializing interpolator for " << moduleName << "[end-entry]";

    // Asked for separately, ahead of the required grids, so that a missing RelCellArea ends with
    // its own message and code 74.
    if (FindGrid("RelCellArea") == 0) {
        Fail("FATAL: \n-----------------------------------------------------------\nPluvo-Zet no longer works without "
             "a RelCellArea-Grid.\nIf this message appears, then something is wrong with the code,\nso please "
             "contact the author.\n-----------------------------------------------------------\n\n",
             74);
    }
    // The pointers lead to grids that belong to the table. They are only borrowed, so
    // ReleaseModule does not free them.
    MemoryGridTable& table = *memoryGridTable;
    relCellArea_ = table[FindRequiredGrid("RelCellArea")].data;
    coordX_ = table[FindRequiredGrid("CoordX")].data;
    coordY_ = table[FindRequiredGrid("CoordY")].data;
    zoneGrid_ = table[MemoryGridTable::kZoneGridEntry].data;
    elevationGrid_ = table[MemoryGridTable::kElevationEntry].data;

    section_ = ReadMeteoControlFile(*this, log);
    interpolationMethod = section_.method;
    // With N = -9999 the threshold -N is +9999, so ordinary measurements fall below it and count
    // as missing. Such a section is still accepted, with this warning.
    if (section_.nodata < 0) {
        log.WriteEntry("WARNING: the nodata value " + ExactNumberText(section_.nodata) + " of " + moduleName +
                       " is below 0: valid values lie between -N and +N, so every station value of " + moduleName +
                       " counts as missing");
    }

    resultGrid_ = AllocateMatrix(1, gridRows, 1, gridColumns);
    RegisterGrid(resultGridIndex, section_.resultGridName, &resultGrid_, nullptr, 1, moduleName,
                 section_.gridWriteCode);
    // The flag follows the registration, so a failure before this point does not make the clean-up
    // release an entry that was never taken.
    resultRegistered_ = true;
    // The whole grid starts with G. The cell loop touches active columns only, so cells outside
    // them rely on this fill, as do active cells until the first value arrives.
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) resultGrid_[r][c] = nodataValue;
    }

    if (section_.SzenUse == 1 && section_.UsesMonthlyScenarioGrids()) {
        // The scenario grid takes the table entry right behind the result grid, so a variable with
        // monthly grids occupies two neighbouring entries.
        scalingGridIndex_ = resultGridIndex + 1;
        LoadScenarioGrid(static_cast<int>(FoldMonth(startDate_.month)));
    }

    // Until an input file supplies its first date, the date fields hold an impossible value: with
    // N = 9999 this is -10000.
    const std::int64_t marker = section_.IntegerMarker();
    currentHour = currentDay = currentMonth = currentYear = marker;
    endReached = false;

    // Forming the banner also checks the method code and throws 53 outside 1..12. The branches
    // below depend on that, so the banner has to come before them.
    const std::string banner =
        WriteMethodBanner(log, section_, table[MemoryGridTable::kZoneGridEntry].fileName, symbolFileName);

    // Filled before the statistic is created, because the constructor below receives a span over
    // this table.
    AssignZoneTable(statisticZones_, settings.zoneRecords, settings.zoneCount);
    StatisticRegistryEntry* registry = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);
    std::string statisticFile = section_.statisticFileName;
    int error = 0;
    statistic_ = std::make_unique<zonalstatistic>(error, log, registry, capacity, relCellArea_, gridRows, gridColumns,
                                                  std::span<ZoneRecord>(statisticZones_), section_.statisticCode,
                                                  kResultPrecision, statisticFile, DefaultOutputDirectory,
                                                  OutputSubbasinList(settings));
    // The constructor reports trouble through error, not by an exception. The code has to be
    // turned into one before the object is used.
    if (error != 0) throw error;
    statistic_->WriteHeader(banner, "", registry, capacity);

    // Method 3 passes through this branch and the regression one. Its current date comes from the
    // station files, so SetUpRegressionFile sets the date for method 2 only.
    if (IsStationMethod(section_.method)) {
        SetUpStationFiles();
        SetUpStationInterpolation();
        SetCurrentDate(stationFiles_.front().currentDate());
    }
    if (section_.method == 2 || section_.method == 3) SetUpRegressionFile();
    if (section_.method == 9) SetUpGridList();
}

void meteointerpol::SetUpRegressionFile() {
    RegressionFileSettings file;
    file.variableName = moduleName;
    file.fileName = section_.regressionFileName;
    file.nodata = section_.nodata;
    file.start = startDate_;
    regressionFile_.emplace(*log, std::move(file));
    // Besides finding the start date this fills regression_ with the coefficients that belong to
    // it, so they are at hand for the first step.
    regressionFile_->FindStartDateInRegressionFile(regression_);
    if (section_.method == 2) SetCurrentDate(regressionFile_->currentDate());
}

StationFileSettings meteointerpol::StationFileSettingsOf(const StationFileLine& line) const {
    StationFileSettings file;
    file.variableName = moduleName;
    file.fileName = line.fileName;
    file.additionalColumns = line.additionalColumns;
    file.nodata = section_.nodata;
    file.start = startDate_;
    return file;
}

void meteointerpol::SetUpGridList() {
    gridList_.emplace(*log, StationFileSettingsOf(section_.stationFiles.front()));
    gridList_->FindStartDateInGridList();
    SetCurrentDate(gridList_->currentDate());
}

void meteointerpol::SetUpStationFiles() {
    DiagnosticsLog& log = *this->log;
    // The reserved size keeps emplace_back from moving files that are already open, and keeps
    // references to them valid within the loop.
    stationFiles_.reserve(section_.stationFiles.size());
    for (const StationFileLine& line : section_.stationFiles) {
        StationDataFile& station = stationFiles_.emplace_back(log, StationFileSettingsOf(line));
        station.ReadStationDescription();
        // From the second file on the stations are compared with those of the first, because
        // methods 6 and 8 combine both files station by station on the same mesh.
        if (stationFiles_.size() > 1) CheckSameStations(stationFiles_.front(), station, log);
        station.FindStartDateInStationFile();
    }
}

void meteointerpol::SetUpStationInterpolation() {
    // For mesh methods the slope and ratio detected from the station positions replace those of
    // the control file. This must come before the settings are filled, as they copy both values.
    if (IsMeshMethod(section_.method)) {
        const StationDataFile& first = stationFiles_.front();
        const MeshOrientation mesh = DetectMeshOrientation(first.stationCount(), first.x().data(), first.y().data());
        section_.anisotropySlope = mesh.slopeDegrees;
        section_.anisotropyRatio = mesh.ratio;
    }
    StationInterpolationSettings s;
    s.method = section_.method;
    s.nodata = section_.nodata;
    s.idwWeight = section_.idwWeight;
    // Already squared when the weight is exactly 2. Weight and distance therefore have to be
    // passed on together, as the section holds them.
    s.maxDistance = section_.maxDistance;
    // The section keeps degrees and the interpolation takes radians. The mesh frame below reuses
    // the converted value.
    s.anisotropySlope = section_.anisotropySlope * StationInterpolation::kDegreesToRadians;
    s.anisotropyRatio = section_.anisotropyRatio;
    s.pType = section_.pTypeFlag != 0;
    s.xllCorner = xllCorner;
    s.yllCorner = yllCorner;
    s.gridNodata = nodataValue;
    s.rows = gridRows;
    s.columns = gridColumns;
    // The rotated entries carry the plain grids as their data; nothing writes through them.
    s.coordX = const_cast<Grid*>(coordX_);
    s.coordY = const_cast<Grid*>(coordY_);
    std::vector<StationArrays> arrays;
    for (const StationDataFile& file : stationFiles_) {
        // These are pointers into the vectors of the station files, not copies. The interpolation
        // receives no values with each step, so it sees a new record only as long as those vectors
        // keep their storage.
        arrays.push_back({file.stationCount(), file.currentValues().data(), file.altitude().data(), file.x().data(),
                          file.y().data()});
    }
    // The order is fixed: the interpolation object has to exist before its rotated coordinate
    // grids can be made, and the mesh cells further down take the addresses of the grids it then
    // returns.
    interpolation_.emplace(s, std::span<const StationArrays>(arrays));
    interpolation_->CreateRotatedCoordinateGrids(*this);
    interpolation_->PrepareAnisotropy(*this);
    interpolation_->ComputeAverageStationDistances(log);
    if (!IsMeshMethod(section_.method)) return;
    MeshCells cells;
    cells.rows = gridRows;
    cells.columns = gridColumns;
    cells.nodata = nodataValue;
    cells.zone = zoneGrid_;
    cells.ranges = activeRowRanges;
    cells.x = &interpolation_->InterpolationX();
    cells.y = &interpolation_->InterpolationY();
    if (section_.method <= 6) {
        lookupStations_.emplace(*interpolation_, std::span<const StationArrays>(arrays), cells, log);
        return;
    }
    MeshFrame frame;
    frame.variableName = moduleName;
    frame.xllCorner = xllCorner;
    frame.yllCorner = yllCorner;
    frame.cellSize = cellSize;
    frame.slopeRadians = s.anisotropySlope;
    splineMesh_.emplace(*this, *interpolation_, stationFiles_.front().stationCount(), cells, frame, log);
    // Only method 8 needs a second surface. BindKernelRows passes a null row pointer for it in all
    // other cases.
    if (section_.method == 8) secondResultGrid_ = AllocateMatrix(1, gridRows, 1, gridColumns);
}

// Gives back the table entries and clears each flag, so a later ReleaseModule does not release the
// same entry a second time. The matrices themselves are not freed here.
void meteointerpol::ReleaseGridEntries() {
    if (interpolation_) interpolation_->ReleaseRotatedCoordinateGrids(*this);
    if (scalingRegistered_) {
        ReleaseGridEntry(scalingGridIndex_);
        scalingRegistered_ = false;
    }
    if (resultRegistered_) {
        ReleaseGridEntry(resultGridIndex);
        resultRegistered_ = false;
    }
}

// Expects a month folded into 1..12, as it indexes the file names directly. When a grid is already
// loaded, the caller must first free it and release its entry, as UpdateScenario does.
void meteointerpol::LoadScenarioGrid(int month) {
    scenarioMonth_ = month;
    const std::string& fileName = section_.monthlyScenarioGridNames[static_cast<std::size_t>(month)];
    ReadGrid(fileName, scalingGrid_, 1, true, true, 0.0);
    RegisterGrid(scalingGridIndex_, fileName, &scalingGrid_, nullptr, 1, "scalinggrid_" + moduleName, 0);
    scalingRegistered_ = true;
}

void meteointerpol::SetCurrentDate(const StationDate& date) {
    currentYear = date.year;
    currentMonth = date.month;
    currentDay = date.day;
    currentHour = date.hour;
}

void meteointerpol::GetCurrentDate(std::int64_t& hour, std::int64_t& day, std::int64_t& month, std::int64_t& year) {
    hour = currentHour;
    day = currentDay;
    month = currentMonth;
    year = currentYear;
}

// InterpolateTimeStep does not fit anything itself. For methods 10 and 11 this has to run after a
// record is read and before its step, or the cells are computed with the coefficients of an
// earlier record.
void meteointerpol::ComputeStationRegression(int file) {
    // The variable holds record 1 only, fitted to station file 0.
    if (file != kFirstStationFile || stationFiles_.empty()) return;
    const StationDataFile& stations = stationFiles_.front();
    StationRegressionSettings s;
    s.nodata = section_.nodata;
    s.lowerInversion = section_.lowerInversionHeight;
    s.upperInversion = section_.upperInversionHeight;
    s.tolerance = section_.tolerance;
    s.overlap = section_.overlap;
    s.clusterRange = section_.clusterRange;
    s.upperLapseRate = section_.lapseRate;
    regression_ = FitStationRegression(s, stations.stationCount(), stations.currentValues().data(),
                                       stations.altitude().data(), stations.x().data(), stations.y().data());
}

double meteointerpol::EvaluateRegression(int, int, double x, double y, double z) const {
    return EvaluateRegressionAt(regression_, section_.nodata, x, y, z);
}

double meteointerpol::Determinant3(const std::array<double, 4>& r1, const std::array<double, 4>& r2,
                                   const std::array<double, 4>& r3) const {
    // The leading :: selects the free function. Without it the member would call itself without
    // end.
    return ::Determinant3(r1, r2, r3);
}

bool meteointerpol::HasRegression() const {
    const int m = section_.method;
    return m == 2 || m == 3 || m == 10 || m == 11;
}

void meteointerpol::GetRegressionParameters(int index, double& zLow, double& zUp, std::array<double, 4>& a,
                                            std::array<double, 4>& b) const {
    // The coefficients are stored under record 1 alone. Any other index, and any method without a
    // regression, gets the missing marker in all values: -10000 for N = 9999.
    if (!HasRegression() || index != 1) {
        const double marker = section_.MissingValue();
        zLow = zUp = marker;
        a.fill(marker);
        b.fill(marker);
        return;
    }
    zLow = regression_.zLow;
    zUp = regression_.zUp;
    a = regression_.a;
    b = regression_.b;
}

void meteointerpol::SetRegressionParameters(int index, const std::array<double, 4>& a,
                                            const std::array<double, 4>& b, double zUp) {
    // Replaces the coefficients and the upper bound only; zLow keeps its value. As in the getter,
    // just record 1 exists, and other indexes are ignored.
    if (index != 1) return;
    regression_.a = a;
    regression_.b = b;
    regression_.zUp = zUp;
}

// Moves all inputs of the method on by one record and takes over their date. Once the end is
// reached, further calls change nothing, so the last date and values stay. The date starts as the
// current one, so it is kept if no input supplies another.
void meteointerpol::ReadNextRecord() {
    if (endReached) return;
    StationDate date{currentYear, currentMonth, currentDay, currentHour};
    if (!stationFiles_.empty()) {
        ReadNextStationRecords(std::span<StationDataFile>(stationFiles_), endDateCode, endReached, date, *log);
    }
    if (regressionFile_ && section_.method == 3) {
        // The station files decide the end; the regression must follow them
        // step by step, and one that ends early keeps its last date.
        if (!endReached) {
            regressionFile_->GetNextRegressionRecord(endDateCode, false, endReached, regression_);
            const StationDate& regressionDate = regressionFile_->currentDate();
            if (regressionDate != date) {
                *log << "FATAL: " << kDateRule << "error in date column of " << moduleName
                     << " for IDW*Regress \n\nDate from station/regress file " << stationFiles_.front().fileName()
                     << ":\n" << date.day << "." << date.month << "." << date.year << " " << date.hour
                     << " h\n\nbut date from regres file " << regressionFile_->fileName() << ":\n"
                     << regressionDate.day << "." << regressionDate.month << "." << regressionDate.year << " "
                     << regressionDate.hour << " h\n\n" << kDateRule << "[end-entry]";
                throw kDateMismatch;
            }
        }
    } else if (regressionFile_) {
        // For method 2 the regression file is the only input, so unlike in method 3 it decides
        // about the end and supplies the date.
        regressionFile_->GetNextRegressionRecord(endDateCode, true, endReached, regression_);
        date = regressionFile_->currentDate();
    }
    if (gridList_) {
        gridList_->ReadNextGridListEntry(endDateCode, endReached);
        date = gridList_->currentDate();
    }
    SetCurrentDate(date);
}

void meteointerpol::SetEndToCurrentDate() { SetEndDate(currentYear, currentMonth, currentDay, currentHour); }

void meteointerpol::WriteResultGrid() {
    if (resultRegistered_) UpdateGridOutputs(resultGridIndex, true);
}

void meteointerpol::FlushBuffers() {
    if (statistic_) statistic_->FlushBuffer();
}

// All four parts must match the record that was read last. A caller that skipped ReadNextRecord,
// or read once too often, ends here with 52 before any cell is changed.
void meteointerpol::CheckStepDate(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    if (hour == currentHour && day == currentDay && month == currentMonth && year == currentYear) return;
    *log << "FATAL: " << kDateRule << "error in date columns of " << moduleName
         << "\n\nfirst Meteo data set (this is the set from which data is get:\n" << day << "." << month << "."
         << year << " " << hour << ". h\n\nbut in " << moduleName << ":\n" << currentDay << "." << currentMonth
         << "." << currentYear << " " << currentHour << ". h\n\n" << kDateRule << "[end-entry]";
    throw kDateMismatch;
}

void meteointerpol::WriteProgressLine(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    // Inside a parallel region several variables may be computed at once, and their progress lines
    // would mix in the log.
    if (omp_in_parallel()) return;
    if (outputInterval != 1) {
        // An interval below 1 has no meaning: no progress line rather than a division by it.
        if (outputInterval < 1) return;
        // The shift moves the test to the end of the interval. With a shift of 1 and an
        // outputInterval of 24, hour 23 gives 24 and writes a line, while hour 22 gives 23 and
        // does not.
        const auto shifted = hour + static_cast<std::int64_t>(intervalEndShiftHours);
        if (shifted % outputInterval != 0) return;
    }
    *log << std::setw(20) << moduleName << " " << day << "." << month << "." << year << " " << hour << ". h ";
    if (section_.SzenUse == 1) *log << "using scenarios!";
    *log << "[end-entry]";
}

void meteointerpol::UpdateScenario() {
    if (section_.SzenUse != 1) return;
    if (section_.UsesMonthlyScenarioGrids()) {
        // A monthly grid stays in use for the whole month, so the file is read again only when the
        // month changes.
        if (currentMonth == scenarioMonth_) return;
        const int month = static_cast<int>(FoldMonth(currentMonth));
        // The old matrix and its table entry have to go first, because LoadScenarioGrid reads into
        // the same member and registers the same index again.
        FreeMatrix(scalingGrid_, 1, gridRows, 1, gridColumns);
        if (scalingRegistered_) {
            ReleaseGridEntry(scalingGridIndex_);
            scalingRegistered_ = false;
        }
        LoadScenarioGrid(month);
        return;
    }
    UpdateScenarioTable();
}

void meteointerpol::UpdateScenarioTable() {
    // Monthly values stand for the middle of their months; months beyond 12
    // fold back, so that the table is never read outside January..December.
    const auto m = static_cast<std::size_t>(FoldMonth(currentMonth));
    const double d = static_cast<double>(currentDay);
    for (std::size_t row = 1; row < section_.scenarioTable.size(); ++row) {
        ScenarioRow& values = section_.scenarioTable[row];
        // V[k] is values[k + 2]; V[0] is December, V[13] January.
        const auto v = [&](std::size_t k) { return values[(k + 11) % 12 + 3]; };
        // Past the 15th the value moves towards the next month. On 25 January the weights are (31
        // - 25 + 15) / 31 = 21/31 for January and 10/31 for February. On 29 February, with 28 days
        // assumed, they are 14/28 each, so they still add up to 1.
        if (currentDay > 15) {
            const double days = kScenarioMonthDays[m];
            values[15] = v(m) * (days - d + 15) / days + v(m + 1) * (d - 15) / days;
        } else {
            // Up to the 15th the value comes from the month before, and the length of that month
            // counts. On 5 February January's 31 days give it a weight of 11/31, and February gets
            // 20/31. In January element 0 supplies December.
            const double days = kScenarioMonthDays[m - 1];
            values[15] = v(m - 1) * (16 - d) / days + v(m) * (d + days - 16) / days;
        }
    }
}

// With monthly grids the cell itself holds the change; otherwise the table row nearest to the
// point gives its value of the current day. UpdateScenario must have run for the step, since
// element 15 is filled there.
double meteointerpol::GetScenarioValue(int row, int column, double x, double y) const {
    if (section_.UsesMonthlyScenarioGrids()) return scalingGrid_ ? scalingGrid_[row][column] : 0.0;
    if (section_.SzenNum < 1) return 0.0;
    double best = 1e15;
    double value = 0.0;
    for (std::size_t r = 1; r < section_.scenarioTable.size(); ++r) {
        const ScenarioRow& entry = section_.scenarioTable[r];
        const double dx = entry[1] - x;
        const double dy = entry[2] - y;
        // Squared distances order the rows just as real ones do, so no square root is taken.
        const double distance = dx * dx + dy * dy;
        // Not larger: the last of equally near rows wins.
        if (distance <= best) {
            best = distance;
            value = entry[15];
        }
    }
    return value;
}

// The order of the calls matters. The date is checked before anything changes, the scenario values
// and the prepared surface or listed grid must be ready when the cells are computed, and the sums
// are reset before the first row is added and completed after the last.
void meteointerpol::InterpolateTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    CheckStepDate(hour, day, month, year);
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteProgressLine(hour, day, month, year);
    UpdateScenario();
    RunSplinePasses();
    if (section_.method == 9) ReadListedGrid();
    // Looked up once, at the first step and not during construction, so the entry has to be in the
    // table by then.
    if (!mpiRegionsGrid) {
        mpiRegionsGrid = (*memoryGridTable)[FindRequiredGrid("MPIRegions")].data;
    }
    if (statistic_) statistic_->ResetSums();
    RunCellKernel();
    if (statistic_) statistic_->CompleteStep(year, month, day, hour);
}

void meteointerpol::RunSplinePasses() {
    if (!splineMesh_) return;
    // A uniform record never reads the surface, and its cells without any
    // valid value must keep the previous step's grid.
    if (stationFiles_.front().uniformFlag() != 0) return;
    const double minValid = -section_.nodata;
    // The surface goes straight into the result grid, where CellValue reads it and the finished
    // value replaces it. This saves a grid but means that the surface has to be built anew for
    // every step that is not uniform.
    splineMesh_->ComputeSurface(stationFiles_[kFirstStationFile].currentValues().data(), minValid, resultGrid_);
    if (section_.method == 8) {
        splineMesh_->ComputeSurface(stationFiles_[kSecondStationFile].currentValues().data(), minValid,
                                    secondResultGrid_);
    }
}

void meteointerpol::ReadListedGrid() {
    // Ctrl-C ends the process while the grid is read; the handler returns afterwards.
    struct ArmAgain {
        ~ArmAgain() { ArmCtrlCHandler(); }
    };
    RestoreDefaultCtrlC();
    // The handler is set again by a destructor, so this also happens when ReadGrid throws.
    const ArmAgain arm;
    ReadGrid(gridList_->gridFileName(), resultGrid_, 1, false, false, 0.0);
}

void meteointerpol::CellOfPoint(double x, double y, int& row, int& column) const {
    // Limited in floating point, so that a point far off cannot overflow the int.
    const double r = gridRows - std::trunc((y - yllCorner) / cellSize);
    const double c = std::trunc((x - xllCorner) / cellSize) + 1;
    row = r >= 1 ? (r <= gridRows ? static_cast<int>(r) : gridRows) : 1;
    column = c >= 1 ? (c <= gridColumns ? static_cast<int>(c) : gridColumns) : 1;
}

// Computes a single value by the same methods as the grid, with some differences: a missing raw
// value is returned unscaled, and a missing regression leaves the inverse distance alone. The
// scratch array must have room for the stations counted from 1, so one element more than there are
// stations.
double meteointerpol::InterpolateAtPoint(double* scratch, double x, double y, double z) {
    // The day values are refreshed here, so a point can be asked for before the step has run. With
    // monthly grids the table is empty and this does nothing.
    if (section_.SzenUse == 1) UpdateScenarioTable();
    const StationInterpolation* stations = interpolation_ ? &*interpolation_ : nullptr;
    double frameX = x;
    double frameY = y;
    const bool anisotropic = section_.anisotropyRatio < 1;
    if (anisotropic && stations) stations->Rotate(x, y, frameX, frameY);
    int row = 1;
    int column = 1;
    CellOfPoint(x, y, row, column);
    const double marker = section_.MissingValue();
    const double minValid = -section_.nodata;
    const auto idw = [&] {
        if (!stations) return marker;
        return anisotropic ? stations->InterpolateIdwAnisotropic(kFirstStationFile, scratch, frameX, frameY)
                           : stations->InterpolateIdw(kFirstStationFile, scratch, x, y);
    };
    double v = marker;
    switch (section_.method) {
    case 1:
        v = idw();
        break;
    case 2:
    case 10:
        v = EvaluateRegression(row, column, x, y, z);
        break;
    case 3:
    case 11: {
        const double w = idw();
        const double u = EvaluateRegression(row, column, x, y, z);
        const double f = section_.idwFraction;
        // Both parts are mixed only when both are valid: with f = 0.3, w = 10 and u = 20 the
        // result is 3 + 14 = 17. Otherwise the valid one stands alone, and with neither the
        // inverse distance's marker is returned.
        v = w >= minValid && u >= minValid ? f * w + (1 - f) * u : (u >= minValid ? u : w);
        break;
    }
    case 4:
        v = stations ? stations->InterpolateThiessen(kFirstStationFile, scratch, x, y) : marker;
        break;
    case 12: {
        // Compared with -9998 instead of testing for equality with the marker -9999. When the
        // upper lapse rate is absent, the inversion height is dropped as well, since one has no
        // use without the other.
        const bool upperGiven = section_.fixedUpperLapseRate > -9998;
        v = stations ? stations->InterpolateThiessenLapseRate(
                           x, y, z, section_.lapseRate, upperGiven ? section_.upperInversionHeight : -9999,
                           upperGiven ? section_.fixedUpperLapseRate : -9999)
                     : marker;
        break;
    }
    case 5:
        v = lookupStations_
                ? lookupStations_->InterpolateBilinear(kFirstStationFile, row, column, scratch, frameX, frameY)
                : marker;
        break;
    case 6:
        // The gradient is applied to the elevation of the grid cell that contains the point, not
        // to the z passed in.
        v = lookupStations_
                ? lookupStations_->InterpolateBilinear(kFirstStationFile, row, column, scratch, frameX, frameY) +
                      lookupStations_->InterpolateBilinear(kSecondStationFile, row, column, scratch, frameX, frameY) *
                          (*elevationGrid_)[row][column]
                : marker;
        break;
    // Methods 7, 8 and 9 have no formula for a free point. They take the Thiessen value at the
    // coordinates of the cell that contains it, or the marker when there are no stations, as with
    // method 9.
    default:
        v = stations ? stations->InterpolateThiessen(kFirstStationFile, scratch, (*coordX_)[row][column],
                                                     (*coordY_)[row][column])
                     : marker;
        break;
    }
    // Returned before scaling, so the caller can still recognise a missing value. Scaled by 0.1,
    // for example, a marker of -10000 would become -1000 and look valid.
    if (v < minValid) return v;
    v *= section_.scalingFactor;
    if (v < section_.lowerLimit) {
        v = section_.lowerReplacement;
    } else if (v > section_.upperLimit) {
        v = section_.upperReplacement;
    }
    if (section_.SzenUse == 1) {
        v = WithScenario(v, GetScenarioValue(row, column, x, y), section_.SzenMeth == 1 || section_.SzenMeth == 6);
    }
    return v;
}

// Everything in the plan is fixed for the step, so the threads only read it. It has to be built
// anew each step, as the coefficients change with the records.
KernelPlan meteointerpol::PlanKernel() const {
    KernelPlan plan{};
    plan.interpolation = interpolation_ ? &*interpolation_ : nullptr;
    plan.stations = stationFiles_.empty() ? nullptr : &stationFiles_[kFirstStationFile];
    plan.lookup = lookupStations_ ? &*lookupStations_ : nullptr;
    plan.stationCount = plan.stations ? plan.stations->stationCount() : 0;
    const int method = section_.method;
    plan.method = method;
    plan.nodata = nodataValue;
    plan.sectionNodata = section_.nodata;
    plan.minValid = -section_.nodata;
    plan.instance = instanceNumber;
    plan.scenario = section_.SzenUse == 1;
    plan.addScenario = section_.SzenMeth == 1 || section_.SzenMeth == 6;
    plan.anisotropic = section_.anisotropyRatio < 1;
    plan.warn = noStationWarning != 0;
    plan.lapseRate = section_.lapseRate;
    const bool upperGiven = section_.fixedUpperLapseRate > -9998;
    plan.inversionHeight = upperGiven ? section_.upperInversionHeight : -9999;
    plan.upperLapseRate = upperGiven ? section_.fixedUpperLapseRate : -9999;
    plan.warningText = method == 1 ? "WARNING:  at x=" : "WARNING: at x=";
    plan.regressionOnly = method == 2 || method == 10;
    plan.mixed = method == 3 || method == 11;
    plan.regression = regression_;
    // The first coefficient stands for the whole set. The missing marker -N - 1 lies below
    // minValid, which is -N, so a set filled with markers is recognised.
    plan.regressionValid = plan.regression.a[1] >= plan.minValid;
    plan.fraction = section_.idwFraction;
    // The small margin lets a value equal to the mesh marker fall below the limit, so that the
    // test "less than" finds it.
    plan.splineMissing = SplineMesh::kMeshMarker + 0.01;
    const double scaling = section_.scalingFactor;
    plan.finish = CellFinish{plan.nodata,
                             plan.instance,
                             plan.minValid,
                             scaling != 1.0,
                             scaling,
                             section_.lowerLimit,
                             section_.lowerReplacement,
                             section_.upperLimit,
                             section_.upperReplacement,
                             zoneIndexOfCode_,
                             maxZoneCode_};
    return plan;
}

UniformRecord meteointerpol::FindUniformValue(const KernelPlan& plan) const {
    // The regression alone and the read grids take no such shortcut.
    UniformRecord record{};
    // The flag of the first file decides. With the regression alone the station values do not
    // enter the cell formula, so a uniform record means nothing there.
    record.uniform = plan.stations && !plan.regressionOnly && plan.stations->uniformFlag() != 0;
    if (record.uniform) {
        const std::vector<double>& values = plan.stations->currentValues();
        // Station values count from 1. The first valid one is enough, since in a uniform record
        // all valid values are equal.
        for (int j = 1; j <= plan.stationCount; ++j) {
            if (values[static_cast<std::size_t>(j)] >= plan.minValid) {
                record.value = values[static_cast<std::size_t>(j)];
                record.found = true;
                break;
            }
        }
    }
    record.noValidValue = record.uniform && !record.found && plan.method != 9;
    record.takeStartValue = record.noValidValue && !validValueSeen_;
    return record;
}

// The pointers are fetched for each step, because a grid may have been allocated anew since the
// last one. The regions grid must have been looked up before, which InterpolateTimeStep does.
KernelRows meteointerpol::BindKernelRows(const KernelPlan& plan) const {
    KernelRows rows{};
    rows.ranges = activeRowRanges;
    rows.result = resultGrid_.rows();
    rows.zone = zoneGrid_->rows();
    rows.regions = mpiRegionsGrid->rows();
    rows.elevation = elevationGrid_->rows();
    rows.plainX = coordX_->rows();
    rows.plainY = coordY_->rows();
    // Without an interpolation object, as in methods 2 and 9, the frame is simply the plain
    // coordinates, so that the row pointers are never null.
    rows.frameX = plan.interpolation ? plan.interpolation->InterpolationX().rows() : rows.plainX;
    rows.frameY = plan.interpolation ? plan.interpolation->InterpolationY().rows() : rows.plainY;
    rows.second = secondResultGrid_ ? secondResultGrid_.rows() : nullptr;
    return rows;
}

bool meteointerpol::PrepareStatisticRows() {
    const bool statisticOn = statistic_ && statistic_->IsOn();
    if (!statisticOn) return false;
    const int rows = gridRows;
    // The zone buffer packs the active cells of all rows behind each other. Row widths of 3, 0 and
    // 5 give the starts 0, 3 and 3 and a total of 8. It is built at the first step with a
    // statistic and then kept, so the active ranges must not change afterwards.
    if (statisticRowStart_.empty()) {
        const ActiveRowRange* ranges = activeRowRanges;
        statisticRowStart_.assign(static_cast<std::size_t>(rows) + 2, 0);
        for (int r = 1; r <= rows; ++r) {
            const int width = std::max(ranges[r].lastCol - ranges[r].firstCol + 1, 0);
            statisticRowStart_[static_cast<std::size_t>(r) + 1] = statisticRowStart_[static_cast<std::size_t>(r)] +
                                                                  static_cast<std::size_t>(width);
        }
        statisticZoneOfCell_.assign(statisticRowStart_.back(), -1);
    }
    statisticRows_.Reset(1, rows);
    return true;
}

void meteointerpol::RunCellKernel() {
    const KernelPlan plan = PlanKernel();
    const UniformRecord uniform = FindUniformValue(plan);
    const KernelRows rows = BindKernelRows(plan);
    const RowForm rowForm = ChooseRowForm(plan, uniform);
    ValidStations valid;
    // The valid stations are gathered once before the threads start and then only read. Rotated
    // station positions are needed just for the anisotropic inverse distance.
    if (rowForm != RowForm::None) {
        plan.interpolation->GatherValidStations(kFirstStationFile, rowForm == RowForm::Idw && plan.anisotropic,
                                                valid);
    }
    // The common case: raw values from a row operation, no scenario.
    const bool rawRows = rowForm != RowForm::None && !plan.mixed && !plan.scenario;
    const bool statisticOn = PrepareStatisticRows();
    int* const statisticZones = statisticOn ? statisticZoneOfCell_.data() : nullptr;
    const auto addRow = [this](int r) { AddRowToStatistic(r); };
    const int rowCount = gridRows;
    const auto scratchSize = static_cast<std::size_t>(plan.stationCount) + 1;
    const auto rowBufferSize = static_cast<std::size_t>(std::max(gridColumns, 0)) + 1;

    ParallelFailure failure;
    std::atomic<std::int64_t> noStationCells{0};
    DiagnosticsLog& log = *this->log;

#pragma omp parallel
    {
        // One set of work arrays per thread, for all its rows.
        std::vector<double> scratch;
        std::vector<double> raw;
        bool ready = false;
        // The allocation may throw, and an exception must not leave the parallel region. The
        // thread then stays not ready, but it still has to enter the loop below, because every
        // thread of the team must reach a worksharing loop.
        failure.Guard([&] {
            scratch.resize(scratchSize);
            raw.resize(rowBufferSize);
            ready = true;
        });
#pragma omp for schedule(runtime)
        for (int r = 1; r <= rowCount; ++r) {
            if (!ready) continue;
            // Each row has its own guard, so a failure stops just the rest of that row. The result
            // tells whether the row may go to the statistic.
            const bool rowDone = failure.Guard([&] {
                const RowInputs row = rows.Row(r);
                if (row.last < row.first) return;
                const int first = row.first;
                double* const rowRaw = raw.data();
                ComputeRawRow(plan, rowForm, valid, row, rowRaw);
                const NoStationCheck checked{noStationCells, log,           failure,    plan.warningText,
                                             plan.warn,      plan.minValid, row.frameX, row.frameY};
                // The threads write to one common buffer, but each row has its own part of it, so
                // no locking is needed.
                int* const rowStatisticZone =
                    statisticZones ? statisticZones + statisticRowStart_[static_cast<std::size_t>(r)] : nullptr;
                if (rawRows) {
                    const auto noStation = [&](int c) { checked(c, rowRaw[c - first]); };
                    if (plan.method == 1) {
                        FinishRawRow<true>(plan.finish, first, row.last, rowRaw, row.zone, row.regions, row.result,
                                           rowStatisticZone, noStation);
                    } else {
                        FinishRawRow<false>(plan.finish, first, row.last, rowRaw, row.zone, row.regions, row.result,
                                            rowStatisticZone, noStation);
                    }
                    return;
                }
                for (int c = first; c <= row.last; ++c) {
                    // The same test as in FinishRawRow: cells outside the zones and those that
                    // belong to another instance get G and take no part in the statistic. Both
                    // loops must be changed together.
                    if (row.zone[c] == plan.nodata || row.regions[c] != plan.instance) {
                        row.result[c] = plan.nodata;
                        if (rowStatisticZone) rowStatisticZone[c - first] = -1;
                        continue;
                    }
                    if (rowStatisticZone) rowStatisticZone[c - first] = plan.finish.StatisticZone(row.zone[c]);
                    const std::optional<double> value =
                        CellValue(plan, uniform, row, r, c, rowRaw, scratch.data(), checked);
                    // The cell keeps its value of the step before. Its zone is already entered
                    // above, so that value still counts in the statistic.
                    if (!value) continue;
                    double v = plan.finish.ScaledAndLimited(*value);
                    if (plan.scenario) {
                        // The change comes after scaling and limits, so the final value may lie
                        // beyond the limits.
                        v = WithScenario(v, GetScenarioValue(r, c, row.plainX[c], row.plainY[c]), plan.addScenario);
                    }
                    row.result[c] = v;
                }
            });
            // The schedule lets rows finish in any order. Each one is reported to statisticRows_
            // together with the function that adds it, instead of being added directly by the
            // thread.
            if (statisticOn && rowDone) failure.Guard([&] { statisticRows_.Finish(r, addRow); });
        }
    }
    FinishKernel(plan, uniform, noStationCells.load(), failure, statisticOn);
}

// Runs on one thread after the parallel loop. Failures come first, so a step that broke off
// neither completes its statistic nor changes validValueSeen_. The rows still waiting are added
// afterwards, before CompleteStep uses the sums.
void meteointerpol::FinishKernel(const KernelPlan& plan, const UniformRecord& uniform, std::int64_t noStationCells,
                                 const ParallelFailure& failure, bool statisticOn) {
    noStationCells_ = noStationCells;
    if (failure.Code() == ParallelFailure::kAllocationFailure) ReportAllocationError(3);
    failure.ThrowIfAny();
    if (statisticOn) statisticRows_.Drain([this](int r) { AddRowToStatistic(r); });
    if (uniform.noValidValue) {
        WarnNoValidValue(*plan.stations, uniform.takeStartValue, plan.finish.ScaledAndLimited(plan.nodata));
    } else if (plan.stations && plan.method != 9) {
        // From now on a record without valid values keeps the grid of the step before instead of
        // taking the start value.
        validValueSeen_ = true;
    }
}

void meteointerpol::WarnNoValidValue(const StationDataFile& stations, bool startValue, double startValueTaken) {
    // The counter goes on beyond the limit although no more text is written, so that
    // ReportNoValidValueCount can give the full number at the end.
    if (++noValidValueSteps_ > kMaxRecordWarnings) return;
    std::ostringstream text;
    text << "WARNING: no station of " << moduleName << " has a valid value in the record of line "
         << stations.currentLine() << " of the station file " << stations.fileName() << " ("
         << StepDateText(stepHour, stepDay, stepMonth, stepYear) << "): ";
    if (startValue) {
        text << "no valid value was seen yet, so every cell takes the start value G, the nodata value " << nodataValue
             << " scaled and limited: " << startValueTaken;
    } else {
        text << "every cell keeps its value of the step before";
    }
    log->WriteEntry(text.str());
}

void meteointerpol::ReportNoValidValueCount() const {
    // Up to the limit each step had its own warning, so a summary would add nothing.
    if (noValidValueSteps_ <= kMaxRecordWarnings) return;
    log->WriteEntry("WARNING: " + moduleName + ": " + std::to_string(noValidValueSteps_) +
                    " steps in which no station had a valid value, the first " + std::to_string(kMaxRecordWarnings) +
                    " of them reported above");
}

// The zone pointer starts at the first active column of the row, whereas the result row is passed
// from its beginning and indexed by column. Both must fit the packing made in
// PrepareStatisticRows.
void meteointerpol::AddRowToStatistic(int r) {
    statistic_->AddUnitWeightRow(r, activeRowRanges[r].firstCol, activeRowRanges[r].lastCol,
                                 statisticZoneOfCell_.data() + statisticRowStart_[static_cast<std::size_t>(r)],
                                 resultGrid_[r]);
}

void meteointerpol::ReleaseModule() {
    // The flag makes a second call harmless, for example one from the destructor after an explicit
    // release.
    if (released_) return;
    released_ = true;
    if (log) *log << "DEBUG: deleting interpolator for " << moduleName << "[end-entry]";
    if (section_.SzenUse == 1) {
        if (section_.UsesMonthlyScenarioGrids()) {
            FreeMatrix(scalingGrid_, 1, gridRows, 1, gridColumns);
            if (scalingRegistered_) ReleaseGridEntry(scalingGridIndex_);
            scalingRegistered_ = false;
        } else {
            section_.scenarioTable.clear();
        }
    }
    FreeMatrix(resultGrid_, 1, gridRows, 1, gridColumns);
    if (resultRegistered_) ReleaseGridEntry(resultGridIndex);
    resultRegistered_ = false;
    // Both borrow the interpolation's grids.
    lookupStations_.reset();
    splineMesh_.reset();
    FreeMatrix(secondResultGrid_, 1, gridRows, 1, gridColumns);
    // The rotated grids have table entries of their own, and only the interpolation can give them
    // back. This has to happen before it is destroyed further down.
    if (interpolation_) interpolation_->ReleaseRotatedCoordinateGrids(*this);
    if (statistic_) {
        // Finish comes before the reset so that the statistic can still complete its output while
        // it exists.
        statistic_->Finish();
        statistic_.reset();
    }
    // The counts are held by the file objects, so they are reported before the vector is cleared.
    for (const StationDataFile& file : stationFiles_) file.ReportProblemCount();
    ReportNoValidValueCount();
    interpolation_.reset();
    stationFiles_.clear();
    regressionFile_.reset();
    gridList_.reset();
    // The base class comes last, because the steps above still use the log and the grid table it
    // provides.
    modelobject::ReleaseModule();
}
