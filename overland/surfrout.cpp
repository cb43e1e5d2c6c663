/*
 * Sets up surface routing from its control section and works out, cell by cell, where the surface
 * water goes and how fast. Construction binds the input grids, reads the section, fits the
 * sub-step bounds to the time step, and then creates stacks, shared grids and statistics. For a
 * cell, slope and aspect select a case, the flow split turns it into shares of eight directions,
 * and the velocity step turns shares into velocities and fluxes through the surface_flow kernels.
 * The steps meet in the stacks, whose levels 1 to 8 are directions and whose level 0 carries a
 * summary: stability count, main direction or flux.
 */
#include "overland/surfrout.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "framework/diagnostics_log.h"
#include "framework/layer_grids.h"
#include "framework/memory_grid.h"
#include "framework/terrain.h"
#include "overland/surfrout_directions.h"
#include "tables/landuse_record.h"
#include "tables/multilayer_landuse.h"

namespace {

constexpr int kGlacierError = 2;
constexpr int kMethodError = 10;
constexpr int kCloseError = 11;
constexpr int kNoFreeGridError = 12;
constexpr int kValueError = 17;
constexpr int kLandUseEntryError = 29;

constexpr double kDegreesToRadians = 0.017453;
// The two diagonal factors are not interchangeable: the gradients behind slope and aspect divide
// by 1.414, the drop split and the flow length use 1.4142135. Changing one shifts the results of
// its own path.
constexpr double kDiagonalFactor = 1.414;
constexpr double kDiagonalDropFactor = 1.4142135;
constexpr double kSmallestWeight = 0.0001;
// A neighbour must lie lower by more than this to get a share in DropSplit, so a practically level
// surface yields no outlet.
constexpr double kSmallestDrop = 0.00001;
constexpr double kUnchangedShare = 0.01;
constexpr double kCriticalShearStress = 0.9;
constexpr double kNoLandUse = -9999;
constexpr double kStartVelocity = 0.1;  // m/s
constexpr int kSteadySplit = 8;         // stability count of a split that held still

using surface_directions::kColumnStep;
using surface_directions::kRowStep;

// Directions run from 1 to 8 around the cell in steps of 45 degrees, direction 1 at aspect 0. Even
// numbers are therefore the diagonals, and the ring closes between 8 and 1.
constexpr bool IsDiagonal(int direction) { return direction % 2 == 0; }
constexpr int Previous(int direction) { return direction == 1 ? 8 : direction - 1; }
constexpr int Next(int direction) { return direction == 8 ? 1 : direction + 1; }
// Methods 2, 4 and 5 send all water one way.
constexpr bool SingleDirection(int method) { return method == 2 || method == 4 || method == 5; }

// The bound as L / m; the maximum rounds m up so that it never grows.
double IntegerFraction(double length, double bound, bool roundUp) {
    const double ratio = length / bound;
    const double m = roundUp ? std::ceil(ratio) : std::trunc(ratio);
    if (!(m >= 1) || m > std::numeric_limits<int>::max()) return length;
    return length / static_cast<int>(m);
}

}  // namespace

surfaceroutingclass::surfaceroutingclass(DiagnosticsLog& log, const GlobalSettings& given, int substepCount)
    : teilmodellklasse(log, given, substepCount, true) {
    if (const int entry = FindGrid("MPIRegions"); entry != 0 && mpiRegionsGrid == nullptr) {
        mpiRegionsGrid = (*memoryGridTable)[entry].data;
    }
    // ReleaseGrids is handed over beside Construct and copes with a half-built module: an index of
    // 0 marks a table entry that was not registered yet.
    ConstructIfEnabled([&] { Construct(); }, [&] { ReleaseGrids(); });
}

// The order of the steps counts. The storage lines follow the section in the same open file, so
// they are read before it is closed. The statistics need the names and codes from the section, the
// plan curvature needs the elevation grid bound first, and BindFlowGrids clears the stack file
// names that MakeStacksAndGrids passes on.
void surfaceroutingclass::Construct() {
    *log << "file " << "surfrout" << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    if (FindGrid("GlacierizedCells") != 0 || FindGrid("GlacierCodes") != 0) {
        Fail("FATAL: error: Surface routing module cannot be used when glacier model is active. Remove grids for "
             "glacier codes and glaciated cell fractions from the grid list",
             kGlacierError);
    }
    BindInputGrids();
    ReadSection();
    AdjustSubstepBounds();
    ReadStorageLines();
    CloseControlFile();
    MakeStacksAndGrids();
    MakeStatistics();
    BindFlowGrids();
    initialised = 1;
}

void surfaceroutingclass::BindInputGrids() {
    MemoryGridTable& table = *memoryGridTable;
    elevation_ = table[MemoryGridTable::kElevationEntry].data;
    const MultilayerLandUseRecord* layers = settings.multilayerLandUseTable;
    // Element 0 must hold a code of at least 1 before element 1 is read, and the layer count of
    // element 1 then serves the whole grid. Without a table, or with a count below 1, there is one
    // layer.
    landUseLayers_ = layers && layers[0].code >= 1 ? std::max(layers[1].layerCount, 1) : 1;
    landUseGrids_ = BindLayerGrids(*this, "landuse", landUseLayers_);
    vegetationCover_ = BindLayerGrids(*this, "vegetation_coverage_degree", landUseLayers_);
    soilTypes_ = table[FindRequiredGrid("soil_types")].data;
    landUses_ = settings.landUseTable;
    // Element 0 of the land-use table gives the highest valid position, against which CellLandUse
    // checks the grid. Without a table it is 0, so any position other than the no-land-use value
    // is rejected there.
    landUseCount_ = landUses_ ? landUses_[0].Code : 0;
    surfaceStore_ = table[FindRequiredGrid("SurfStorSiltingUp")].data;
}

// The reads follow the order of the lines in the control file, so a read that is moved, added or
// dropped shifts each value after it. The method is checked at once, because it decides how later
// steps use the other values.
void surfaceroutingclass::ReadSection() {
    std::FILE* file = controlFile.get();
    Configuration& c = configuration_;
    ReadValue(file, c.flowPathMethod, "method for flowpath-calculation ", workLine);
    if (c.flowPathMethod < 1 || c.flowPathMethod > 5) {
        Fail("FATAL: \n-----------------error------------\nwrong method (" + std::to_string(c.flowPathMethod) +
                 ") read for " + moduleName + "\n",
             kMethodError);
    }
    constexpr std::array<const char*, 4> kStatisticPrompts{
        "name of the statistics for direct runoff from surface routing (QDSR) ",
        "name of the statistics for interflow from surface routing (QISR) ",
        "name of the statistics for baseflow from surface routing (QBSR) ",
        "name of the statistics for total runoff from surface routing (QGSR) "};
    // The loop index ties each prompt to a statistic: elements 0 to 3 are direct runoff,
    // interflow, baseflow and total runoff. The prompts and the statistics have to be reordered
    // together.
    for (std::size_t i = 0; i < kStatisticPrompts.size(); ++i) {
        ReadTwoValues(file, statistics_[i].fileName, statistics_[i].code, kStatisticPrompts[i], workLine);
    }
    ReadValue(file, stacks_[kVelocityStack].fileName, "name of the surface-routing-velocity-stack, ", workLine);
    ReadValue(file, stacks_[kVelocityStack].writeCode, "Writegrid for surface-routing-velocity-stack, ", workLine);
    ReadValue(file, stacks_[kFluxStack].fileName, "name of the surface-routing-fluxes-stack, ", workLine);
    ReadValue(file, stacks_[kFluxStack].writeCode, "Writegrid for surface-routing-fluxes-stack, ", workLine);
    ReadValue(file, c.wakeLengthError, "maximum iteration error for A_NL [m] in ", workLine);
    ReadValue(file, c.wakeLengthIterations, "maximum iteration steps for A_NL in ", workLine);
    ReadValue(file, c.velocityError, "maximum iteration error [m/s] for velocity in ", workLine);
    ReadValue(file, c.velocityIterations, "maximum iteration steps for velocity in ", workLine);
    // The shear-stress test needs the resistance of at least one step.
    if (c.velocityIterations < 1) {
        Fail("FATAL: maximum iteration steps for velocity in " + moduleName + " must be at least 1, but is " +
                 std::to_string(c.velocityIterations) + " in control file \"" + ControlFileText() + "\"",
             kValueError);
    }
    // The tolerances end the iterations; the limits bound a step's work.
    const std::string section = "[" + std::string(kModuleName) + "]";
    CheckRange(c.wakeLengthError, section, "maximum iteration error for A_NL [m] in ", kAbove0, kValueError);
    CheckRange(c.velocityError, section, "maximum iteration error [m/s] for velocity in ", kAbove0, kValueError);
    // Zero or a negative count is allowed here. StemFriction then skips both of its iterations,
    // keeps the wake length at 50 stem diameters and takes 0.4 as the depth factor.
    CheckRange(c.wakeLengthIterations, section, "maximum iteration steps for A_NL in ",
               ValueRange{-std::numeric_limits<double>::infinity(), 1e6}, kValueError);
    CheckRange(c.velocityIterations, section, "maximum iteration steps for velocity in ", Between(1, 1e6),
               kValueError);
    ReadValue(file, c.minimumSubstep, "minimum sub time step [s] in ", workLine);
    ReadValue(file, c.maximumSubstep, "maximum sub time step [s] in ", workLine);
    ReadValue(file, c.cropRoughnessDepth,
              "minimum flow depth to take into account the roughness of the crops [m] in ", workLine);
    ReadValue(file, c.concentrationFactor, "Concentration factor [1/1] in ", workLine);
}

// The length is one module sub-step in seconds. A time step of 60 minutes with 4 sub-steps gives
// 900 s: a maximum of 400 s becomes 900 / 3 = 300 s, and a minimum of 7 s becomes 900 / 128 =
// 7.03125 s. The adjusted maximum is later the time within which a cell may give away its water,
// so this has to run before any velocity is computed.
void surfaceroutingclass::AdjustSubstepBounds() {
    const double length = 60.0 * timeStep / substepCount;
    Configuration& c = configuration_;
    const double oldMaximum = c.maximumSubstep;
    c.maximumSubstep = IntegerFraction(length, oldMaximum, true);
    const double oldMinimum = c.minimumSubstep;
    c.minimumSubstep = IntegerFraction(length, oldMinimum, false);
    if (c.maximumSubstep != oldMaximum) {
        *log << "INFO: longest allowed subtimestep changed from " << oldMaximum << " to " << c.maximumSubstep
             << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    }
    if (c.minimumSubstep != oldMinimum) {
        *log << "WARNING: shortest allowed subtimestep changed from " << oldMinimum << " to " << c.minimumSubstep
             << ". Must be integer fraction of time step in seconds." << "[end-entry]";
    }
}

void surfaceroutingclass::ReadStorageLines() {
    std::FILE* file = controlFile.get();
    ReadValue(file, storageMode, "read control parameter for storage grids for ", workLine);
    // The storage statistic is optional: without its line it stays off.
    ModuleStatistic& storage = statistics_[kStorageStatistic];
    // Name and code are read into locals and stored together. A missing name, one longer than 1200
    // characters, a section head or an unreadable code thus leaves the statistic as it was,
    // without a half-set pair.
    std::string name;
    int code = 0;
    // The head of the next section is no statistic name: the line is absent.
    if (control_file::ScanValue(file, name) && name.size() <= 1200 && !control_file::IsSectionHead(file, name) &&
        ScanWholeNumber(file, code, "storage statistic code")) {
        storage.fileName = name;
        storage.code = code;
    }
}

void surfaceroutingclass::CloseControlFile() {
    // Ownership is given up before the close, so the file is not closed a second time when Fail
    // throws or the module is destroyed.
    if (std::fclose(controlFile.release()) != 0) {
        Fail("FATAL: error closing control file \"" + ControlFileText() + "\"", kCloseError);
    }
}

// Gives an index but does not fill the entry. The callers here register a grid under it before
// they ask for the next one, and that order must be kept so that two grids do not get the same
// entry.
int surfaceroutingclass::NextFreeEntry() {
    const int index = memoryGridTable->FirstFreeEntry();
    if (index == MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid anymore, allowed number of grids is " + std::to_string(MemoryGridTable::kFullIndex) +
                 "!",
             kNoFreeGridError);
    }
    return index;
}

void surfaceroutingclass::MakeStacksAndGrids() {
    const double nodata = nodataValue;
    const Grid& zones = *zoneGrid;
    for (std::size_t s = 0; s < stacks_.size(); ++s) {
        OwnStack& own = stacks_[s];
        // The entry is looked up before the stack is allocated, so a full table fails early. The
        // index is stored in the stack's record after registration, which keeps ReleaseGrids from
        // giving back an entry that was not filled.
        const int index = NextFreeEntry();
        own.stack = Allocate3DMatrix(1, gridRows, 1, gridColumns, kLastStackLevel);
        // The weights stack leaves levels 8 and 9 at 0 outside the zones.
        const int lastOutside = s == 2 ? 7 : kLastStackLevel;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridColumns; ++c) {
                if (zones[r][c] != nodata) continue;
                double* levels = own.stack[r][c];
                std::fill(levels, levels + lastOutside + 1, nodata);
            }
        }
        own.plain = AllocateGrid(1, gridRows, 1, gridColumns);
        RegisterGrid(index, own.fileName, &own.plain, &own.stack, kLastStackLevel, own.internalName, own.writeCode);
        own.index = index;
    }

    totalInputIndex_ = NextFreeEntry();
    totalInput_ = AllocateGrid(1, gridRows, 1, gridColumns);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            if (zones[r][c] == nodata) totalInput_[r][c] = nodata;
        }
    }
    RegisterGrid(totalInputIndex_, "", &totalInput_, nullptr, 1, "SurfaceRoutingTotalInput", 0);

    for (std::size_t g = 0; g < sharedGrids_.size(); ++g) {
        SharedGrid& grid = sharedGrids_[g];
        // A grid already in the table under this name is borrowed as it stands: created stays
        // false, so ReleaseGrids neither frees it nor removes its entry, and no start value
        // overwrites its content.
        if (const int found = FindGrid(grid.internalName); found != 0) {
            grid.data = (*memoryGridTable)[found].data;
            grid.index = found;
            continue;
        }
        // Element 3 starts with the default critical shear stress, the others with 0. Element 0 is
        // the plan curvature, which is computed right away, but just when it was created here; a
        // supplied one is used unchanged.
        MakeSharedGrid(grid, g == 3 ? kCriticalShearStress : 0.0);
        if (g == 0) ComputePlanCurvature();
    }
}

void surfaceroutingclass::MakeSharedGrid(SharedGrid& grid, double inside) {
    const int index = NextFreeEntry();
    grid.own = AllocateGrid(1, gridRows, 1, gridColumns);
    const Grid& zones = *zoneGrid;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) grid.own[r][c] = zones[r][c] == nodataValue ? nodataValue : inside;
    }
    // The data pointer refers to the grid inside the same record, so the record must not be moved
    // or copied while the grid is in use. The created mark is set before registration, so the
    // memory is still freed if registration fails.
    grid.data = &grid.own;
    grid.created = true;
    RegisterGrid(index, "", &grid.own, nullptr, 1, grid.internalName, 0);
    grid.index = index;
}

void surfaceroutingclass::MakeStatistics() {
    DiagnosticsLog& log = *this->log;
    const int zones = std::max(settings.zoneCount, 0);
    const std::span<const int> outputList = OutputSubbasinList(settings);
    StatisticRegistryEntry* registry = RegistryEntries(settings.statisticRegistry);
    const int capacity = RegistryCapacity(settings.statisticRegistry, settings.statisticRegistryCapacity);

    ModuleStatistic& onItsWay = statistics_[kOnItsWayStatistic];
    // Two statistics have no line in the control section. Water on its way takes its name and code
    // from total runoff, the exchange from direct runoff, so both must already have been read.
    onItsWay.fileName = DerivedStatisticName(statistics_[kTotalRunoffStatistic].fileName, "_storage_");
    onItsWay.code = StorageStatisticCode(statistics_[kTotalRunoffStatistic].code);
    ModuleStatistic& exchange = statistics_[kExchangeStatistic];
    exchange.fileName = DerivedStatisticName(statistics_[kDirectStatistic].fileName, "_exchange_");
    exchange.code = statistics_[kDirectStatistic].code;
    for (ModuleStatistic& s : statistics_) {
        // The zone table gets its size first, because the statistic is given a span over it.
        // Resizing or clearing the table while the statistic lives would leave that span dangling.
        AssignZoneTableOrReport(s.sums, settings.zoneRecords, zones, 1);
        int error = 0;
        std::string fileName = s.fileName;
        s.statistic = std::make_unique<zonalstatistic>(error, log, registry, capacity, relCellAreaGrid, gridRows,
                                                       gridColumns, std::span<ZoneRecord>(s.sums), s.code,
                                                       s.precision, fileName, DefaultOutputDirectory, outputList);
        if (error != 0) throw error;
        s.statistic->WriteHeader(s.title, moduleName, registry, capacity);
    }
}

void surfaceroutingclass::BindFlowGrids() {
    MemoryGridTable& table = *memoryGridTable;
    directFlow_ = table[FindRequiredGrid("directflow")].data;
    interflow_ = table[FindRequiredGrid("interflow")].data;
    riverDepth_ = table[FindRequiredGrid("river_depth")].data;
    riverWidth_ = table[FindRequiredGrid("river_width")].data;
    riverLinks_ = table[FindRequiredGrid("river_links")].data;
    const int flowTimes = FindGrid("flow_times");
    // Flow times are optional, unlike the grids above: without the grid the pointer is null, and
    // each use has to check it.
    flowTimes_ = flowTimes != 0 ? table[flowTimes].data : nullptr;
    for (OwnStack& own : stacks_) own.fileName.clear();
}

// Gives back memory and table entries. Resetting each index to 0 lets a second call pass over
// entries that may belong to another grid by then.
void surfaceroutingclass::ReleaseGrids() {
    for (OwnStack& own : stacks_) {
        Free3DMatrix(own.stack, 1, gridRows);
        FreeGrid(own.plain, 1, gridRows, 1, gridColumns);
        if (own.index != 0) ReleaseGridEntry(own.index);
        own.index = 0;
    }
    FreeGrid(totalInput_, 1, gridRows, 1, gridColumns);
    if (totalInputIndex_ != 0) ReleaseGridEntry(totalInputIndex_);
    totalInputIndex_ = 0;
    for (SharedGrid& grid : sharedGrids_) {
        // Borrowed grids are just forgotten here; their owner frees them. Each record is then
        // rebuilt with its name alone, which also drops the data pointer.
        if (grid.created) {
            FreeGrid(grid.own, 1, gridRows, 1, gridColumns);
            if (grid.index != 0) ReleaseGridEntry(grid.index);
        }
        grid = SharedGrid(grid.internalName);
    }
}

void surfaceroutingclass::SetSubstepCount(int count) {
    substepCount = count;
}

// Runs once per module. The speed-cap report comes first, while the counters and the configuration
// are intact, then the statistics are finished, and the grids are freed after that.
void surfaceroutingclass::ReleaseModule() {
    // Off, the module holds nothing and says nothing, like every switched-off module.
    if (released_ || moduleSwitch <= 0) return;
    released_ = true;
    ReportSpeedCap();
    for (ModuleStatistic& s : statistics_) {
        if (s.statistic) s.statistic->Finish();
        s.statistic.reset();
    }
    // A second loop, so that each statistic is finished and destroyed before the zone sums it
    // refers to are cleared.
    for (ModuleStatistic& s : statistics_) {
        s.sums.clear();
        s.fileName.clear();
    }
    // Without a tracer release the table must not keep the storages made here.
    ReleaseSiltStorages();
    zoneNumbers_.clear();
    directZones_.clear();
    interflowZones_.clear();
    ReleaseGrids();
    outflowFactor_.Reset();
    netInflow_.Reset();
    speedCapped_.clear();
    startConcentration_.clear();
    landUseGrids_.clear();
    vegetationCover_.clear();
    modelobject::ReleaseModule();
}

// --- Flow directions and flow split ---

bool surfaceroutingclass::InZone(int row, int column) const {
    const double zone = (*zoneGrid)[row][column];
    return zone != nodataValue && zone > 0;
}

// The height that drives the flow. Methods 1 and 2 see the bare terrain; methods 3 to 5 add the
// water on the cell, so 250 m with 0.02 m of water counts as 250.02 m and ponded water can change
// the direction. Outside the zones the total input may hold the nodata value, so it is not added
// there.
double surfaceroutingclass::Surface(int row, int column) const {
    const double z = (*elevation_)[row][column];
    if (configuration_.flowPathMethod < 3 || !InZone(row, column)) return z;
    return z + totalInput_[row][column];
}

// Sorts a cell into one of three cases. River cells and cells at the grid edge or beside a cell
// outside the zones return with slope and aspect 0, and just an interior cell gets real values.
// The edge test must come before the neighbour loop, which would otherwise read beyond the grid.
void surfaceroutingclass::ComputeSlopeAndAspect(int row, int column, double& slope, double& aspect,
                                                int& cellCase) const {
    slope = 0;
    aspect = 0;
    if ((*riverDepth_)[row][column] > 0 && (*riverWidth_)[row][column] > 0) {
        cellCase = kRiverCell;
        return;
    }
    cellCase = kOtherCell;
    if (row <= 1 || row >= gridRows || column <= 1 || column >= gridColumns) return;
    for (int d = 1; d <= 8; ++d) {
        if (!InZone(row + kRowStep[d], column + kColumnStep[d])) return;
    }
    cellCase = kInteriorCell;
    const double z = Surface(row, column);
    // A positive gradient points downhill. The comparison is strict, so among equal gradients the
    // lowest direction number is kept.
    std::array<double, 9> gradient{};
    int steepest = 1;
    for (int d = 1; d <= 8; ++d) {
        const double length = IsDiagonal(d) ? kDiagonalFactor * cellSize : cellSize;
        gradient[d] = (z - Surface(row + kRowStep[d], column + kColumnStep[d])) / length;
        if (gradient[d] > gradient[steepest]) steepest = d;
    }
    // In a pit all gradients are negative and so is the slope. ComputeFlowWeights then strips each
    // uphill share, finds nothing left and falls back to DropSplit.
    slope = gradient[steepest];
    aspect = (steepest - 1) * 45.0;
    int ties = 0;
    for (int d = 2; d <= 8; ++d) ties += gradient[d] == slope ? 1 : 0;
    // With at least two steepest gradients among directions 2 to 8, the first one found says
    // little about the fall of the terrain. The aspect then comes from differences across the
    // cell, over two cell sizes each way, while the slope stays the steepest gradient.
    if (ties >= 2) {
        const double twoCells = 2 * cellSize;
        const double gx = (Surface(row, column + 1) - Surface(row, column - 1)) / twoCells;
        const double gy = (Surface(row - 1, column) - Surface(row + 1, column)) / twoCells;
        aspect = terrain::AspectFromGradient(gx, gy);
    }
}

// Splits the water by the drop to each lower neighbour, diagonal drops being divided by 1.4142135.
// Drops of 0.3 m straight and 0.14142 m diagonally weigh 0.3 and 0.1 and give shares of 0.75 and
// 0.25. The caller must pass shares 1 to 8 as 0, since neighbours that are passed over are not
// written. Main direction 0 means that the cell has no outlet.
void surfaceroutingclass::DropSplit(int row, int column, double* shares, double& mainDirection) const {
    const double z = Surface(row, column);
    const Grid& zones = *zoneGrid;
    int main = 0;
    for (int d = 1; d <= 8; ++d) {
        const int r = row + kRowStep[d];
        const int c = column + kColumnStep[d];
        if (r < 1 || r > gridRows || c < 1 || c > gridColumns || zones[r][c] == nodataValue) continue;
        const double drop = z - Surface(r, c);
        if (drop > kSmallestDrop) shares[d] = IsDiagonal(d) ? drop / kDiagonalDropFactor : drop;
        if (shares[d] > 0 && (main == 0 || shares[d] > shares[main])) main = d;
    }
    mainDirection = main;
    if (SingleDirection(configuration_.flowPathMethod)) {
        std::fill(shares + 1, shares + 9, 0.0);
        if (main != 0) shares[main] = 1;
        return;
    }
    double sum = 0;
    for (int d = 1; d <= 8; ++d) sum += shares[d];
    // Without a lower neighbour the sum is 0; skipping the division leaves the shares at 0 instead
    // of turning them into invalid numbers.
    if (sum > 0) {
        for (int d = 1; d <= 8; ++d) shares[d] /= sum;
    }
}

void surfaceroutingclass::ReportFloatingPoint(int i1, int i2, int i3, int i4, double a1, double a2, double a3,
                                              double a4, double a5) {
    // Nothing pending is the rule; the flag is shared by the threads of the cell loop.
    if (floatingPointErrorFlag == 0) return;
#pragma omp critical(surface_routing_fpe)
    ReportFloatingPointError(i1, i2, i3, i4, a1, a2, a3, a4, a5);
}

// Sets the eight shares of a cell, its main direction in velocity level 0 and the stability count
// in weight level 0. Interior cells with a slope are split along the aspect; the rest, and those
// left without a downhill share, are split by drop. River cells keep what their stacks hold. The
// case is passed by reference because a failed aspect split changes it for the caller.
void surfaceroutingclass::ComputeFlowWeights(int row, int column, int& cellCase, int iteration, double slope,
                                             double aspect) {
    if (cellCase == kRiverCell) return;
    double* shares = stacks_[kWeightStack].stack[row][column];
    double* velocity = stacks_[kVelocityStack].stack[row][column];
    // The previous shares are kept before they are cleared, since the stability count at the end
    // compares the new split with them.
    std::array<double, 9> saved{};
    std::copy(shares + 1, shares + 9, saved.begin() + 1);
    std::fill(shares + 1, shares + 9, 0.0);
    const int method = configuration_.flowPathMethod;

    bool split = false;
    if (cellCase == kInteriorCell && slope != 0) {
        int d = 8;
        if (aspect < 22.5 || aspect >= 337.5) d = 1;
        else if (aspect < 67.5) d = 2;
        else if (aspect < 112.5) d = 3;
        else if (aspect < 157.5) d = 4;
        else if (aspect < 202.5) d = 5;
        else if (aspect < 247.5) d = 6;
        else if (aspect < 292.5) d = 7;
        // Delta is the angle between the aspect and the middle of its sector, from -22.5 to 22.5
        // degrees. An aspect of 100 falls in sector 3 and gives 10; 350 falls in sector 1, which
        // spans north, and gives -10 rather than 350. An aspect taken from the steepest direction
        // is a multiple of 45 and gives 0.
        const double delta = d == 1 && aspect >= 337.5 ? aspect - 360 : aspect - (d - 1) * 45.0;
        velocity[0] = d;

        double main = std::cos(delta * kDegreesToRadians);
        const double rest = (45.0 - std::abs(delta)) * kDegreesToRadians;
        double toward = std::sin(rest) * main;
        double away = std::cos(rest) * main;
        // An aspect exactly along the main direction treats both sides alike: weights of 1, 0.707
        // and 0.707 are normalised below to about 0.414, 0.293 and 0.293.
        if (delta == 0) toward = away = std::sin(45.0 * kDegreesToRadians);
        if (SingleDirection(method)) {
            toward = away = 0;
        } else {
            for (double* w : {&main, &toward, &away}) {
                if (*w < kSmallestWeight) *w = 0;
            }
        }
        const double sum = main + toward + away;
        main /= sum;
        toward /= sum;
        away /= sum;

        shares[d] = main;
        const double curvature = PlanCurvature()[row][column];
        // Positive curvature means the ground rises to both sides across the slope, so the water
        // stays together. The side shares are left out then, and the main share, for example
        // 0.414, becomes 1 when the shares are normalised again.
        if (curvature <= 0 || curvature == nodataValue) {
            shares[delta > 0 ? Next(d) : Previous(d)] = toward;
            shares[delta > 0 ? Previous(d) : Next(d)] = away;
        }
        const double z = Surface(row, column);
        double total = 0;
        for (int n = 1; n <= 8; ++n) {
            // A neighbour that lies higher loses its share, while one at equal height keeps it.
            // The heights come from Surface, so for methods 3 to 5 the water depth can cancel a
            // direction that falls on bare terrain.
            if (shares[n] > 0 && z - Surface(row + kRowStep[n], column + kColumnStep[n]) < 0) shares[n] = 0;
            total += shares[n];
        }
        if (total != 0) {
            for (int n = 1; n <= 8; ++n) shares[n] /= total;
            split = true;
        } else {
            cellCase = kOtherCell;
        }
    }
    // The shares are all 0 at this point, either from the clearing above or because the aspect
    // split left nothing, as DropSplit requires.
    if (!split) DropSplit(row, column, shares, velocity[0]);
    for (int n = 1; n <= 8; ++n) ReportFloatingPoint(row, column, cellCase, n, shares[n]);

    // The last velocity level does not hold a velocity but the water level: the surface store,
    // divided by 1000 to match the elevation in metres, plus the elevation.
    velocity[kLastStackLevel] = (*surfaceStore_)[row][column] / 1000 + (*elevation_)[row][column];
    // Counts the directions whose share moved by at most 0.01 since the last iteration. Iteration
    // 0 has nothing to compare with and reports 0, while 8 tells ComputeVelocities that the split
    // held still.
    int unchanged = 0;
    if (iteration > 0) {
        for (int n = 1; n <= 8; ++n) unchanged += std::abs(shares[n] - saved[n]) <= kUnchangedShare ? 1 : 0;
    }
    shares[0] = unchanged;
}

// --- Flow velocities and resistance ---

int surfaceroutingclass::CellLandUse(int row, int column) const {
    for (int layer = landUseLayers_; layer >= 1; --layer) {
        const double position = (*landUseGrids_[static_cast<std::size_t>(layer)])[row][column];
        if (position == kNoLandUse) continue;
        if (!(position >= 1 && position <= landUseCount_)) {
            const std::string message = "FATAL: " + moduleName + ": the grid landuse" + std::to_string(layer) +
                                        " holds " + std::to_string(position) + " at row " + std::to_string(row) +
                                        ", column " + std::to_string(column) +
                                        ", which is no entry of the land-use table";
            // The cell loops run in parallel; the tables write their failures the same way.
#pragma omp critical(pluvo_diagnostics_log)
            log->WriteEntry(message);
            // Under OpenMP an exception may not leave the parallel region, so the calling loop has
            // to catch this code within the same thread.
            throw kLandUseEntryError;
        }
        return static_cast<int>(position);
    }
    return 0;
}

// Copies what does not depend on the date. Residue coverage and stem diameter stay 0 here, and the
// callers fill them in for the step date before the kernel is called.
surface_flow::Roughness surfaceroutingclass::RoughnessOf(const LandUseRecord& record, int cultivation) const {
    surface_flow::Roughness r;
    r.cultivation = cultivation;
    r.strickler = record.GetSRKST();
    r.largeStemDrag = record.GetSRCWR();
    r.cropDistanceX = record.GetSRCropDistX();
    r.cropDistanceY = record.GetSRCropDistY();
    record.GetSRRoughCoeff1(r.low[0], r.low[1], r.low[2]);
    record.GetSRRoughCoeff2(r.high[0], r.high[1], r.high[2]);
    return r;
}

double surfaceroutingclass::StemDiameter(const LandUseRecord& record, int row, int column) const {
    return record.GetStemDiameterOnDate(*log, static_cast<int>(stepDay), static_cast<int>(stepMonth),
                                        static_cast<int>(stepYear), landUseLayers_, (*elevation_)[row][column], row,
                                        column);
}

// Resistance for one velocity and depth supplied by the caller. The record must be a valid
// position from 1 on, as CellLandUse returns it, because it is not checked here. The stem diameter
// is looked up for non-conserving cultivation alone, as the kernel ignores it otherwise.
double surfaceroutingclass::ComputeFlowResistance(int row, int column, int record, int cultivation, double v,
                                                  double y, double residueCoverage, double s) {
    const LandUseRecord& landUse = landUses_[record];
    surface_flow::Roughness roughness = RoughnessOf(landUse, cultivation);
    roughness.residueCoverage = residueCoverage;
    if (cultivation == surface_flow::kNonConserving) roughness.stemDiameter = StemDiameter(landUse, row, column);
    const Configuration& c = configuration_;
    return surface_flow::FlowResistance(roughness, {c.wakeLengthError, c.wakeLengthIterations, c.cropRoughnessDepth},
                                        v, y, s);
}

void surfaceroutingclass::ComputeVelocities(int row, int column, int iteration, int refreshMark) {
    const double steady = Weights()[row][column][0];
    // A cell whose eight shares held still keeps the velocities and fluxes of the earlier
    // iteration, which saves the costly kernels. The first iteration, the refresh mark and method
    // 5 force a new computation.
    if (steady < kSteadySplit || iteration == 0 || iteration == refreshMark || configuration_.flowPathMethod == 5) {
        RefreshVelocities(row, column);
    }
    double* fluxes = Fluxes()[row][column];
    // RefreshVelocities leaves the sum of the fluxes in level 0; from here on the level holds the
    // flux of the main direction instead. A main direction of 0 means no outlet, and the level is
    // not touched.
    const double main = Velocity()[row][column][0];
    if (main >= 1 && main <= 8) fluxes[0] = fluxes[static_cast<int>(main)];
}

// Computes velocity and flux for each direction with a share, adds up the fluxes in level 0 and
// then holds the total to the water in the cell. It reads the shares, so ComputeFlowWeights has to
// run first.
void surfaceroutingclass::RefreshVelocities(int row, int column) {
    double* velocity = Velocity()[row][column];
    double* fluxes = Fluxes()[row][column];
    const double* shares = Weights()[row][column];
    fluxes[0] = 0;
    const int position = CellLandUse(row, column);
    if (position == 0) {
        // Without a land use the cell has no roughness: its water stays.
        std::fill(velocity + 1, velocity + 9, 0.0);
        std::fill(fluxes + 1, fluxes + 9, 0.0);
        MarkSpeedCap(row, column, false);
        return;
    }
    const LandUseRecord& landUse = landUses_[position];
    const Configuration& c = configuration_;
    const int method = c.flowPathMethod;
    const double elevation = (*elevation_)[row][column];
    surface_flow::Roughness roughness = RoughnessOf(landUse, landUse.GetSRCultivation());
    roughness.residueCoverage =
        landUse.GetResidueCoverageOnDate(*log, static_cast<int>(stepDay), static_cast<int>(stepMonth),
                                         static_cast<int>(stepYear), landUseLayers_, elevation, row, column);
    // The stem diameter lookup is put off until the first direction that carries water, and its
    // result then serves the remaining directions. Cells without flow, other cultivations and
    // method 5 go without it.
    bool stemsKnown = roughness.cultivation != surface_flow::kNonConserving;
    const surface_flow::ResistanceLimits resistance{c.wakeLengthError, c.wakeLengthIterations, c.cropRoughnessDepth};
    const surface_flow::VelocityLimits limits{c.velocityError, c.velocityIterations};
    surface_flow::DirectionInput input;
    input.cellSize = cellSize;
    input.depth = totalInput_[row][column];
    input.maximumSubstep = c.maximumSubstep;
    input.criticalShear = CriticalShearStress()[row][column];
    input.concentration = c.concentrationFactor;

    const double h = input.depth;
    const double z = Surface(row, column);
    bool capped = false;
    for (int d = 1; d <= 8; ++d) {
        if (!(shares[d] > 0 && h > 0)) {
            velocity[d] = 0;
            fluxes[d] = 0;
            continue;
        }
        const double length = IsDiagonal(d) ? kDiagonalDropFactor * cellSize : cellSize;
        const double slope = (z - Surface(row + kRowStep[d], column + kColumnStep[d])) / length;
        // Level or rising ground gives a slope root of 0, which avoids the root of a negative
        // number and makes the velocity 0.
        const double s = slope > 0 ? std::sqrt(slope) : 0;
        surface_flow::DirectionFlow flow;
        if (method == 5) {
            flow = surface_flow::SimpleFlow(h, s, length, cellSize, c.minimumSubstep);
        } else {
            if (!stemsKnown) {
                roughness.stemDiameter = StemDiameter(landUse, row, column);
                stemsKnown = true;
            }
            input.share = shares[d];
            input.slopeRoot = s;
            // The last velocity is a good first guess and shortens the iteration. A zero one is
            // replaced, because ManningFlow divides the discharge by the mean velocity.
            input.startVelocity = velocity[d] > 0 ? velocity[d] : kStartVelocity;
            flow = surface_flow::ManningFlow(input, roughness, resistance, limits);
        }
        velocity[d] = flow.velocity;
        fluxes[d] = flow.flux;
        fluxes[0] += flow.flux;
        capped = capped || flow.capped;
        ReportFloatingPoint(row, column, d, 0, shares[d], flow.velocity, flow.flux);
    }

    // No cell gives away more than it holds within the longest inner step.
    if (method != 5 && fluxes[0] > 0) {
        // With a 10 m cell, 0.02 m of water and a maximum sub-step of 60 s, the cell can give 100
        // * 0.02 / 60 = 0.033 m3/s. Directions that add up to 0.05 m3/s are scaled by 0.667, which
        // keeps their proportions; the velocities are not scaled. Method 5 is left out because
        // SimpleFlow has a cap of its own.
        const double limit = cellSize * cellSize * h / c.maximumSubstep / fluxes[0];
        if (limit < 1) {
            capped = true;
            for (int d = 1; d <= 8; ++d) {
                if (fluxes[d] > 0) fluxes[d] *= limit;
            }
        }
    }
    MarkSpeedCap(row, column, capped);
}

void surfaceroutingclass::MarkSpeedCap(int row, int column, bool capped) {
    // Rows and columns count from 1, so a row takes one element more than the grid has columns:
    // with 100 columns, row 2 and column 5 give 2 * 101 + 5 = 207. The size test lets the mark be
    // skipped while the vector is empty.
    const auto cell = static_cast<std::size_t>(row) * static_cast<std::size_t>(gridColumns + 1) +
                      static_cast<std::size_t>(column);
    if (cell < speedCapped_.size()) speedCapped_[cell] = capped ? 1 : 0;
}

// The warning about unsettled dry limits stands apart from the speed cap and is written first, as
// the early return below would suppress it when no cell was capped.
void surfaceroutingclass::ReportSpeedCap() {
    if (unsettledDryLimits_ > 0) {
        *log << "WARNING: surface routing: in " << unsettledDryLimits_
             << " sub-steps the limit of cells that run dry had not settled after as many rounds as the grid has "
                "cells; their water balance may be off" << "[end-entry]";
    }
    if (cappedCellSteps_ == 0) return;
    const Configuration& c = configuration_;
    // Method 5 is capped at a twentieth of the flow length per minimum sub-step, as in SimpleFlow:
    // a 10 m cell and 10 s give 0.05 m/s. The other methods are limited by the maximum sub-step
    // instead, hence two messages.
    if (c.flowPathMethod == 5) {
        *log << "WARNING: surface routing: in " << cappedCellSteps_
             << " cell iterations the velocity was held to its cap of " << cellSize / (20 * c.minimumSubstep)
             << " m/s (cell size / (20 x minimum sub time step), diagonally 1.4142135 times that)" << "[end-entry]";
        return;
    }
    *log << "WARNING: surface routing: in " << cappedCellSteps_
         << " cell iterations the outflow was held to the water a cell gives within the maximum sub time step of "
         << c.maximumSubstep << " s, a speed cap of " << cellSize / c.maximumSubstep
         << " m/s (cell size / maximum sub time step)" << "[end-entry]";
}

void surfaceroutingclass::FillCellFromNeighbours(int row, int column, Grid& grid) {
    terrain::FillCellFromNeighbours(grid, row, column, gridRows, gridColumns, nodataValue);
}

// Curvature across the direction of the slope, from the 3 by 3 elevations around each cell. It is
// positive where the terrain rises to the sides and negative on a ridge. On a slope running west
// to east with 10 m cells, a centre of 100 m and 101 m both north and south give 2 * 1 / 100 =
// 0.02.
void surfaceroutingclass::ComputePlanCurvature() {
    Grid& k = PlanCurvature();
    const Grid& e = *elevation_;
    const double nodata = nodataValue;
    const int rows = gridRows;
    const int columns = gridColumns;
    const double a = cellSize;
    // The edge cells lack a full neighbourhood, so they start as nodata and get their value in the
    // last pass.
    for (int c = 1; c <= columns && rows >= 1; ++c) k[1][c] = k[rows][c] = nodata;
    for (int r = 1; r <= rows && columns >= 1; ++r) k[r][1] = k[r][columns] = nodata;
    for (int r = 2; r < rows; ++r) {
        for (int c = 2; c < columns; ++c) {
            bool hole = false;
            for (int i = -1; i <= 1; ++i)
                for (int j = -1; j <= 1; ++j) hole = hole || e[r + i][c + j] == nodata;
            if (hole) {
                k[r][c] = nodata;
                continue;
            }
            const double z = e[r][c];
            const double north = e[r - 1][c];
            const double south = e[r + 1][c];
            const double west = e[r][c - 1];
            const double east = e[r][c + 1];
            const double p = (east - west) / (2 * a);
            const double q = (north - south) / (2 * a);
            // Without a gradient there is no slope direction, and the formula would divide 0 by 0;
            // such a cell counts as uncurved.
            if (p == 0 && q == 0) {
                k[r][c] = 0;
                continue;
            }
            const double a2 = a * a;
            const double twist = (e[r + 1][c - 1] - e[r - 1][c - 1] + e[r - 1][c + 1] - e[r + 1][c + 1]) / (4 * a2);
            k[r][c] = 2 * (((north + south) / 2 - z) / a2 * p * p + ((west + east) / 2 - z) / a2 * q * q -
                           twist * p * q) /
                      (p * p + q * q);
        }
    }
    // Runs after the main loop because it draws on the curvatures computed there. It fills cells
    // that have an elevation but no curvature, at the grid edge or beside a hole, and cells filled
    // earlier are already in place for later ones.
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            if (e[r][c] != nodata && k[r][c] == nodata) FillCellFromNeighbours(r, c, k);
        }
    }
}
