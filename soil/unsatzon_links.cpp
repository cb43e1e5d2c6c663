// The link step of the soil model, its flow-time zones and the release.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/text_utils.h"
#include "framework/water_above_residual_grid.h"
#include "soil/unsatzon.h"
#include "tables/soil_type.h"

// Connects the soil model to tracers and groundwater, sorts cells into flow-time zones, sets the
// first runoff values and, at the end of the run, writes and frees what the model holds. The
// tracer count is set first because the zone buffers and runoff arrays are sized by it. A thrown
// integer becomes the error code, other exceptions become 103. Only a complete link sets the
// initialised flag, and the closing step writes results only if that flag is set, while the
// release runs for an enabled model in either case.
void unsatzonmodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                       StatisticRegistry*, int) {
    error = 0;
    if (!IsEnabled()) return;
    try {
        tracerCount = count;
        ComputeFlowTimeZones();
        if (count > 0) SetUpTracers(table);
        if (groundwaterActive) LinkGroundwater();
        AllocateRunoffArrays();
        if (count > 0) SetInitialTracerValues();
        ComputeInitialRunoff();
        // Read last, so that none of the start values computed above can overwrite the stored
        // state.
        if (storageMode == 1) ReadStorageFile();
        initialised = 1;
    } catch (int code) {
        error = code;
    } catch (...) {
        error = 103;
    }
}

namespace {
// Equals 31622400 seconds. With a time step of 60 minutes this limits a cell to zone 8784.
constexpr double kMaxFlowTimeSeconds = 366.0 * 86400.0;
}  // namespace

// Works in two passes over the cells. The first turns flow times into zone numbers and finds the
// highest one of each subbasin, which sizes the buffers; the second adds the cell weights to those
// zones. The flow time grid is changed in place, so a second run on the same grid would take zone
// numbers for seconds.
void unsatzonmodellklasse::ComputeFlowTimeZones() {
    const int n = zoneCount;
    const int T = std::max(tracerCount, 0);
    *log << "looking for longest flow travel time";
    // Subbasins count from 1, so entry 0 stays unused.
    maxzeit.assign(static_cast<std::size_t>(n) + 1, 0.0);
    if (flowTimes) {
        ForEachActiveCell([&](int r, int c) {
            double& time = (*flowTimes)[r][c];
            const double seconds = time;
            // The zone number sizes the zone buffers: a flow time beyond
            // the bound (or not finite) would allocate without end.
            if (!(seconds >= 0) || seconds == nodataValue || !(seconds <= kMaxFlowTimeSeconds)) {
                *log << "[end-entry]";
                Fail("FATAL: flow time " + ExactNumberText(seconds) + " of cell (row " + std::to_string(r) +
                         ", column " + std::to_string(c) + ") in " + (*memoryGridTable)[flowTimesIndex].fileName +
                         " must be 0 to " + ExactNumberText(kMaxFlowTimeSeconds) + " seconds (a year)",
                     6);
            }
            // Cells at the outlet deliver in the first zone, which is emptied.
            const double zone = std::max(1.0, std::ceil(seconds / 60 / timeStep));
            // From here on the grid holds whole zone numbers. With a time step of 60 minutes, 5400
            // seconds give 1.5 and so zone 2, while 0 seconds give zone 1.
            time = zone;
            double& longest = maxzeit[static_cast<std::size_t>(SubbasinOf(r, c))];
            longest = std::max(longest, zone);
        });
    } else {
        // Without a flow time grid each subbasin has a single zone, so its runoff is not spread
        // over later time steps.
        std::fill(maxzeit.begin() + 1, maxzeit.end(), 1.0);
    }

    // Must follow the search above, since maxzeit fixes how many zones each subbasin gets.
    for (auto* zones : {&zoneFZT_QD, &zoneFZT_QI}) flow_time_zones::Size(*zones, T, maxzeit);
    const std::string logName = "modell_" + std::to_string(instanceNumber) + ".log";
    auto water = [this](auto& zones, int j) -> std::vector<FlowTimeZoneRecord>& {
        return zones[0][static_cast<std::size_t>(j)];
    };

    if (!flowTimes) {
        *log << "[end-entry]";
        for (auto* zones : {&zoneFZT_QD, &zoneFZT_QI}) flow_time_zones::UseOneZone(*zones);
        flow_time_zones::OpenModelLog(
            instanceNumber == 0, logName,
            "flow time distribution will not be calculated since no flow time grid was provided\n", *log,
            "WARNING: log file ", " could not be opened");
    } else {
        for (int r = 1; r <= gridRows; ++r) {
            ForEachActiveCellOfRow(r, [&](int, int c) {
                const int j = SubbasinOf(r, c);
                // The first pass left a whole number between 1 and the maxzeit of this subbasin,
                // so the cast loses nothing and the index stays within the buffer.
                const auto z = static_cast<std::size_t>((*flowTimes)[r][c]);
                const double w = CellWeight(r, c);
                water(zoneFZT_QD, j)[z].n += w;
                // Both arrays start with the weight that every sub-step of a
                // cell adds, so that the first steps spread their runoff over
                // the whole subbasin as the later ones do.
                water(zoneFZT_QD, j)[z].RelCellSum += w * substepCount;
                water(zoneFZT_QI, j)[z].RelCellSum += w * substepCount;
            });
            *log << ".";
        }
        *log << "[end-entry]";

        // The log is optional: the handle is tested before each write, and the shares are computed
        // even if the file could not be opened.
        const FileHandle file = flow_time_zones::OpenModelLog(instanceNumber == 0, logName, "flow time distribution:\n",
                                                              *log, "WARNING: error opening log-file ");
        const std::string& gridFile = (*memoryGridTable)[flowTimesIndex].fileName;
        for (int j = 1; j <= n; ++j) {
            const int zones = static_cast<int>(maxzeit[static_cast<std::size_t>(j)]);
            const int code = subbasinCodes[static_cast<std::size_t>(j)];
            if (file) std::fprintf(file.get(), "TG\t%4d\t(%3d\tZonen):", code, zones);
            // The callback receives the shares one by one during the computation, which puts them
            // on the same log line as the subbasin code written before.
            const flow_time_zones::Shares shares = flow_time_zones::ComputeShares(
                zoneFZT_QD, zoneFZT_QI, static_cast<std::size_t>(j), zones, [&](double rel) {
                    if (file) std::fprintf(file.get(), "\t%5.3f", rel);
                });
            if (shares == flow_time_zones::Shares::kNoCells) {
                Fail("FATAL: all cells in " + gridFile + ", subbasin " + std::to_string(code) + " are NODATA!", 6);
            }
            // Zone numbers of a subbasin have to start at 1. If its nearest cell lies in zone 2,
            // the grid is rejected with code 61.
            if (shares == flow_time_zones::Shares::kEmptyFirstZone) {
                Fail("FATAL: in flow-travel-time grid: the first time zone of subbasin " + std::to_string(j) +
                         " has no cells!",
                     61);
            }
            if (file) std::fputs("\n", file.get());
        }
    }

    // Runs for both branches above, once the zones have their final weights or the single zone is
    // set.
    for (int j = 1; j <= n; ++j) {
        for (auto* zones : {&zoneFZT_QD, &zoneFZT_QI}) {
            const int zoneCountOfJ = static_cast<int>(maxzeit[static_cast<std::size_t>(j)]);
            flow_time_zones::AccumulateTowardsOutlet(water(*zones, j), zoneCountOfJ, false);
        }
    }
}

// River grids are demanded only with surface water interaction, while the aquifer thickness and
// storage coefficient are needed in either case. The river statistics are created here and not in
// CreateStatistics, so they exist only with active groundwater.
void unsatzonmodellklasse::LinkGroundwater() {
    MemoryGridTable& table = *memoryGridTable;
    auto required = [&](const char* name) { return table[FindRequiredGrid(name)].data; };
    if (surfaceWaterInteraction != 0) {
        riverDepth = required("river_depth");
        riverWidth = required("river_width");
        riverLinks = required("river_links");
        colmation = required("kolmation");
    }
    CreateStatistic(kRiverInfiltration, statisticLines[kStatGwIn], "re-infiltration from rivers [mm per Zone]", 7);
    CreateStatistic(kRiverExfiltration, statisticLines[kStatGwEx],
                    "base flow (exfiltration into rivers, only with gw-module active) [mm per Zone]", 7);
    for (auto [grid, line, name] : {std::tuple{&riverInfiltrationGrid, kGridGwIn, "_river_infiltration_"},
                                    std::tuple{&riverExfiltrationGrid, kGridGwEx, "_river_exfiltration_"}}) {
        *grid = AllocateGrid(1, gridRows, 1, gridColumns);
        FillCells(*grid, 0.0);
        RegisterOwn(*grid, nullptr, gridLines[line].name, name, gridLines[line].code);
    }
    // No cap before the columns' first sub-step.
    waterAboveResidual = AllocateGrid(1, gridRows, 1, gridColumns);
    for (int r = 1; r <= gridRows; ++r) {
        // Fills a whole row through one pointer, which relies on the cells of a row lying next to
        // each other in memory.
        std::fill(&waterAboveResidual[r][1], &waterAboveResidual[r][1] + gridColumns,
                  std::numeric_limits<double>::max());
    }
    RegisterOwn(waterAboveResidual, nullptr, "", kWaterAboveResidualGrid, 0);
    BindGroundwaterTracers();
    aquiferThickness = required("aquifer_thickness_1");
    // Zones count from 1, which takes one record more than there are zones.
    riverflowTable.assign(static_cast<std::size_t>(zoneCount) + 1, RiverflowRecord{});
    aquiferStorageCoefficient = required("gw_storage_coeff_1");
}

// Index 0 of the first dimension is water and 1 to tracerCount are the tracers. A negative tracer
// count is treated as zero, which still leaves the water row.
void unsatzonmodellklasse::AllocateRunoffArrays() {
    for (SubbasinTracerArray* array : {&QD, &QDd, &QI, &QIi, &QBb, &Qg}) {
        array->Allocate(std::max(tracerCount, 0), zoneCount);
    }
}

// Borrows the zone records as scratch sums: areaSum collects the weights and cellCount the
// weighted values. They are cleared before use and again at the end, because leftovers would
// otherwise enter the sums of whoever uses the records next.
void unsatzonmodellklasse::ComputeInitialRunoff() {
    const int n = zoneCount;
    auto clearSums = [&] {
        for (int j = 1; j <= n; ++j) {
            ClearZoneSums(soilZoneRecords_[static_cast<std::size_t>(j)]);
            for (int t = 1; t <= tracerCount; ++t) {
                ClearZoneSums(tracers[static_cast<std::size_t>(t)].concentration.sums[static_cast<std::size_t>(j)]);
            }
        }
    };
    clearSums();
    ForEachActiveCell([&](int r, int c) {
        const int j = SubbasinOf(r, c);
        const auto at = static_cast<std::size_t>(j);
        if (!groundwaterActive) {
            // A distance of 0 makes the exponential 1 and gives the full maxBaseflow of the
            // subbasin. With active groundwater this is skipped and the values already in the grid
            // are used.
            baseflowGrid[r][c] = maxBaseflow[at] * std::exp(groundwaterDistance[r][c] * inverseKelsqlat[at]);
        }
        const double w = CellWeight(r, c);
        ZoneRecord& zone = soilZoneRecords_[at];
        zone.areaSum += w;
        zone.cellCount += w * baseflowGrid[r][c];
        // Tracers leave with the baseflow at the concentration of the groundwater layer.
        for (int t = 1; t <= tracerCount; ++t) {
            SoilTracer& tracer = tracers[static_cast<std::size_t>(t)];
            ZoneRecord& sums = tracer.concentration.sums[at];
            // For tracers the weight is the baseflow itself, which gives a mean by flow and not by
            // area. Two cells of weight 1 with baseflow 1 and 3 and concentrations 10 and 20 give
            // 70 / 4 = 17.5, not 15.
            sums.areaSum += w * baseflowGrid[r][c];
            sums.cellCount += w * baseflowGrid[r][c] * tracer.top[r][c];
        }
    });
    for (int j = 1; j <= n; ++j) {
        const ZoneRecord& zone = soilZoneRecords_[static_cast<std::size_t>(j)];
        // Weights 1 and 3 with baseflow 2 and 4 give 14 / 4 = 3.5. A subbasin without active cells
        // gets 0 instead of a division by zero.
        Qg[0][j] = zone.areaSum > 0 ? zone.cellCount / zone.areaSum : 0;
        for (int t = 1; t <= tracerCount; ++t) {
            const ZoneRecord& sums =
                tracers[static_cast<std::size_t>(t)].concentration.sums[static_cast<std::size_t>(j)];
            Qg[static_cast<std::size_t>(t)][static_cast<std::size_t>(j)] =
                sums.areaSum != 0 ? sums.cellCount / sums.areaSum : 0;
        }
    }
    clearSums();
}

void unsatzonmodellklasse::FinishModel(bool append) {
    if (!IsEnabled()) return;
    // A failed run leaves no storage section, no end-of-run lines and no buffered records.
    const bool finished = initialised != 0;
    // All output has to come before ReleaseOwned, which empties the stacks and record buffers it
    // is written from.
    if (finished) WriteStorageFile(append);
    glacierSubbasins.clear();
    if (finished) WriteWaterContentLines(true);
    ReleaseTracers();
    // The old state was saved in finished, so clearing the flag here does not stop the buffer
    // output that follows.
    initialised = 0;
    optionTag.clear();
    // Records still in memory are written only by the instance that owns the control cell; a
    // control row below 1 means that there is no control cell.
    if (finished && controlRow >= 1 && OwnCell(controlRow, controlColumn)) {
        for (SinglePoint table : {kQBottom, kTheta, kHhyd, kOtherData, kEtrDetail, kInterflowLayers}) {
            WriteOutputBuffer(singlePoint[table], FirstValueOf(table), LastValueOf(table));
        }
        if (heatSwitch > 0 && heatMethod > 0) WriteOutputBuffer(singlePoint[kTemperature], 1, 0);
    }
    ReleaseOwned();
}

// Also runs after a failed link, so it has to cope with members that were never filled: statistics
// are tested for null, and clearing an empty vector does nothing.
void unsatzonmodellklasse::ReleaseOwned() {
    for (ModuleStatistic& s : statistics) {
        if (s.statistic) s.statistic->Finish();
        // The statistic was built over a span of s.sums, so it is finished and destroyed before
        // that vector is emptied.
        s.statistic.reset();
        s.sums.clear();
    }
    // Entries go in reverse order of registration and before the grids are reset, so that no entry
    // outlives its grid.
    for (auto it = registeredEntries.rbegin(); it != registeredEntries.rend(); ++it) ReleaseGridEntry(*it);
    registeredEntries.clear();
    for (GridStack* stack : {&thetaStack, &hydraulicHeadStack, &geodeticHeadStack, &qDownStack, &temperatureStack}) {
        stack->Reset();
    }
    for (Grid* grid :
         {&thetaGrid, &hydraulicHeadGrid, &geodeticHeadGrid, &qDownGrid, &temperatureGrid, &groundwaterDistance,
          &groundwaterLevel, &thetaInGroundwaterLevel, &baseflowGrid, &pondingStorage, &drainageLevel, &tangensBeta,
          &lowerBoundaryTemperature, &frozenSoilInGroundwater, &directflow, &interflowGrid, &groundwaterRecharge,
          &capillaryRise, &percolation, &drainageFlow, &infiltrationExcess, &totalInfiltration,
          &infiltrationSaturation, &macroporeInfiltration, &sb1Grid, &sb2Grid, &rootGrid, &meanThetaInRootZone,
          &substepGrid, &thawDepthGrid, &irrigationAmounts, &maxPumping, &sbLowGrid, &sbHighGrid, &ownEtr2etp,
          &gwTableExtern, &balanceGrid, &riverInfiltrationGrid, &riverExfiltrationGrid, &waterAboveResidual}) {
        grid->Reset();
    }
    for (SinglePointBuffer& buffer : singlePoint) {
        buffer.dates.clear();
        buffer.values.clear();
        buffer.count = 0;
    }
    for (auto* values : {&kelsqd, &kelsqi, &drainageDensity, &inverseKelsqlat, &maxBaseflow, &snowRunoffFraction}) {
        values->clear();
    }
    // These three belong together: maxzeit gives the number of zones held per subbasin in the two
    // buffers.
    maxzeit.clear();
    zoneFZT_QD.clear();
    zoneFZT_QI.clear();
}
