// Runoff per subbasin of surface routing: the flow-time zones of direct
// runoff and interflow, their linear storages and the total runoff; the
// tracer grids that travel with the water; the links to the soil model.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "framework/memory_grid.h"
#include "overland/surfrout.h"

namespace {

constexpr int kFlowTimeError = 6;
constexpr int kFirstZoneError = 61;
constexpr int kNotLinkedError = 57;
constexpr int kZoneTableError = 3;
// InitTracers reports this code for whatever is thrown other than an int; a thrown int is passed
// on as it is.
constexpr int kOtherFailure = 103;

}  // namespace

// --- Tracers and the arrays of the runoff ---

void surfaceroutingclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                                      StatisticRegistry* registry, int registryCapacity) {
    // The base class's set-up comes first, then the zone buffers, the tracer grids, the runoff
    // arrays and the work grids. What is thrown inside the try block does not reach the caller but
    // ends up in the error argument, so that argument must be tested after the call.
    error = 0;
    if (!IsEnabled()) return;
    try {
        teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
        if (error != 0) return;
        ComputeFlowTimeDistribution();
        if (tracerCount > 0) BindTracerGrids();
        const int zones = std::max(settings.zoneCount, 0);
        // directInput_ and interflowInput_ may point to arrays linked from outside. Whichever
        // array is linked at this moment is the one that gets allocated.
        for (SubbasinTracerArray* array :
             {&totalRunoff_, directInput_, &directOutflow_, interflowInput_, &interflowOutflow_}) {
            array->Allocate(tracerCount, zones);
        }
        AllocateWorkGrids();
        // Reached only when everything above has succeeded. EndTimeStep fails as long as the flag
        // is false.
        runoffReady_ = true;
    } catch (int code) {
        error = code;
    } catch (...) {
        error = kOtherFailure;
    }
}

// Fills the pointer tables of the tracers, which are addressed 1..tracerCount with entry 0 unused.
// The concentrations of direct runoff and interflow must already be registered under these names.
// A silting-up storage that is not found is made and registered here instead.
void surfaceroutingclass::BindTracerGrids() {
    const std::size_t size = At(tracerCount) + 1;
    directTracers_.assign(size, nullptr);
    interflowTracers_.assign(size, nullptr);
    siltTracers_.assign(size, nullptr);
    ownSiltTracers_.clear();
    // Sized once, before the loop, because siltTracers_ keeps pointers to the elements and
    // RegisterGrid is given them too. Resizing the vector later would leave those pointers
    // dangling.
    ownSiltTracers_.resize(size);
    // The mark -1 stays for a storage that belongs to another module. An index above 0 means that
    // the storage was made here and has to be released here.
    siltTracerIndex_.assign(size, -1);
    MemoryGridTable& table = *memoryGridTable;
    int free = NextFreeEntry();
    allSiltStoragesFound_ = true;
    for (int t = 1; t <= tracerCount; ++t) {
        const std::string number = std::to_string(t);
        directTracers_[At(t)] = table[FindRequiredGrid("_CONC_QD_" + number + "_")].data;
        interflowTracers_[At(t)] = table[FindRequiredGrid("_CONC_QI_" + number + "_")].data;
        const std::string siltName = "concstor_tracer_" + number + "_SiltingUpModel";
        if (const int found = FindGrid(siltName); found != 0) {
            siltTracers_[At(t)] = table[found].data;
            continue;
        }
        // One storage made here means the silting-up module decays none of them.
        allSiltStoragesFound_ = false;
        // The entry found before the loop serves the first tracer. Later tracers search again,
        // because RegisterGrid may have taken that entry in the meantime.
        if (t > 1) free = NextFreeEntry();
        Grid& own = ownSiltTracers_[At(t)];
        own = AllocateGrid(1, gridRows, 1, gridColumns);
        const Grid& zones = *zoneGrid;
        // The new storage starts empty and takes over the nodata cells of the zone grid.
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridColumns; ++c) own[r][c] = zones[r][c] == nodataValue ? nodataValue : 0.0;
        }
        RegisterGrid(free, tracerLinks[At(t)].gridFileName, &own, nullptr, 1, siltName, tracerTable[At(t)].gridcode);
        siltTracerIndex_[At(t)] = free;
        siltTracers_[At(t)] = &own;
    }
}

// Undoes InitTracers. Of the input arrays only the module's own are emptied; those linked through
// SetDirectRunoff or SetInterflow are left to their owners.
void surfaceroutingclass::ReleaseTracers() {
    if (!IsEnabled()) return;
    directTracers_.clear();
    interflowTracers_.clear();
    siltTracers_.clear();
    ReleaseSiltStorages();
    for (SubbasinTracerArray* array :
         {&totalRunoff_, &ownDirectInput_, &directOutflow_, &ownInterflowInput_, &interflowOutflow_}) {
        array->rows.clear();
    }
    runoffReady_ = false;
    // AllocateWorkGrids compares this vector's size with the tracer count, so emptying it makes
    // the next set-up allocate the grids again.
    startConcentration_.clear();
    teilmodellklasse::ReleaseTracers();
}

void surfaceroutingclass::ReleaseSiltStorages() {
    // The storages made here are this module's: their entries go with them.
    for (std::size_t t = 1; t < siltTracerIndex_.size(); ++t) {
        // The table entries are released before ownSiltTracers_ is cleared, so that no entry is
        // left pointing to a freed grid.
        if (siltTracerIndex_[t] > 0) ReleaseGridEntry(siltTracerIndex_[t]);
    }
    siltTracerIndex_.clear();
    ownSiltTracers_.clear();
}

// --- Flow-time zones ---

void surfaceroutingclass::ComputeFlowTimeDistribution() {
    // A first pass over the cells finds the highest zone of each subbasin, and that sizes the
    // buffers. A second pass adds up the cell weights per zone, from which the shares are formed,
    // logged and finally accumulated. Sizing has to precede the second pass, because it addresses
    // the records by zone number.
    const int n = std::max(settings.zoneCount, 0);
    const int T = std::max(tracerCount, 0);
    *log << "looking for longest flow travel time" << "[end-entry]";
    zoneNumbers_.assign(At(n) + 1, 0.0);
    const int flowTimesEntry = flowTimes_ ? FindGrid("flow_times") : 0;
    const std::string gridFile = flowTimesEntry != 0 ? (*memoryGridTable)[flowTimesEntry].fileName : std::string();
    const Grid& zones = *zoneGrid;

    // Calls visit for each cell with data whose subbasin index lies in 1..n, and once more at the
    // end of each row with column and index 0. A visitor must therefore test j for 0 before it
    // touches a grid.
    auto cellsInZones = [&](auto visit) {
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRowRange& range = activeRowRanges[r];
            for (int c = FirstActiveColumn(range); c <= range.lastCol; ++c) {
                if (zones[r][c] == nodataValue) continue;
                const int j = SubbasinOf(r, c);
                if (j >= 1 && j <= n) visit(r, c, j);
            }
            visit(r, 0, 0);  // end of the row
        }
    };

    if (flowTimes_) {
        cellsInZones([&](int r, int c, int j) {
            if (j == 0) return;
            const double zone = (*flowTimes_)[r][c];
            // A cell without a zone would have no buffer to deliver into.
            if (!(zone >= 0) || zone == nodataValue) {
                Fail("FATAL: flow-time zone " + std::to_string(zone) + " of cell (row " + std::to_string(r) +
                         ", column " + std::to_string(c) + ") in " + gridFile + " must be 0 or more",
                     kFlowTimeError);
            }
            // The highest zone number found is the number of zones of the subbasin. A subbasin
            // without cells keeps 0.
            zoneNumbers_[At(j)] = std::max(zoneNumbers_[At(j)], zone);
        });
    } else {
        // Without a flow-time grid each subbasin has the single zone 1, which is also what ZoneOf
        // returns in that case.
        std::fill(zoneNumbers_.begin() + 1, zoneNumbers_.end(), 1.0);
    }

    for (flow_time_zones::Buffers* buffers : {&directZones_, &interflowZones_}) {
        flow_time_zones::Size(*buffers, T, zoneNumbers_);
    }
    const std::string logName = "modell_" + std::to_string(instanceNumber) + ".log";

    // With one zone per subbasin there is nothing to distribute, so the buffers are set directly
    // and the passes below, which read the flow-time grid, are skipped.
    if (!flowTimes_) {
        for (flow_time_zones::Buffers* buffers : {&directZones_, &interflowZones_}) {
            flow_time_zones::UseOneZone(*buffers);
        }
        flow_time_zones::OpenModelLog(instanceNumber == 0, logName,
                                      "flow time distribution will not be calculated (no flow time grid provided)\n",
                                      *log, "WARNING: log-file ", " could not be opened");
        return;
    }

    cellsInZones([&](int r, int c, int j) {
        if (j == 0) {
            *log << ".";
            return;
        }
        // The cast truncates just as ZoneOf does, so a cell is counted in the zone it later
        // delivers into: a value of 2.7 belongs to zone 2 in both places.
        const auto z = At(static_cast<int>((*flowTimes_)[r][c]));
        FlowTimeZoneRecord& record = directZones_[0][At(j)][z];
        const double w = CellWeight(r, c);
        record.n += w;
        record.RelCellSum += w;
        // The interflow's zones deliver with the weight of the whole subbasin from the first step, too.
        interflowZones_[0][At(j)][z].RelCellSum += w;
    });
    *log << "[end-entry]";

    // The distribution is computed whether or not the file could be opened; each print below tests
    // the handle.
    FileHandle file = flow_time_zones::OpenModelLog(instanceNumber == 0, logName, "Flow time distribution:\n", *log,
                                                    "WARNING:warning: error opening log-file ");
    for (int j = 1; j <= n; ++j) {
        const int zoneCount = static_cast<int>(zoneNumbers_[At(j)]);
        // The log names a subbasin by its code from the zone table, rounded to an integer, or by
        // its index where there is no table.
        const int code = settings.zoneRecords ? static_cast<int>(std::lround(settings.zoneRecords[j].code)) : j;
        if (file) std::fprintf(file.get(), "TG\t%4d\t(%3d\tZonen):", code, zoneCount);
        const flow_time_zones::Shares shares =
            flow_time_zones::ComputeShares(directZones_, interflowZones_, At(j), zoneCount, [&](double rel) {
                if (file) std::fprintf(file.get(), "\t%5.3f", rel);
            });
        if (shares == flow_time_zones::Shares::kNoCells) {
            Fail("FATAL: all cells in " + gridFile + ", subbasin " + std::to_string(code) + " are NODATA!",
                 kFlowTimeError);
        }
        if (shares == flow_time_zones::Shares::kEmptyFirstZone) {
            Fail("FATAL: Error in flow-travel-time grid: the first time zone of subbasin " + std::to_string(j) +
                     " has no cells!",
                 kFirstZoneError);
        }
        if (file) std::fputs("\n", file.get());
    }
    file.reset();

    // A loop of its own, entered only when each subbasin has passed the two checks above. It works
    // on the water records at index 0 and leaves those of the tracers alone.
    for (int j = 1; j <= n; ++j) {
        for (flow_time_zones::Buffers* buffers : {&directZones_, &interflowZones_}) {
            flow_time_zones::AccumulateTowardsOutlet((*buffers)[0][At(j)], static_cast<int>(zoneNumbers_[At(j)]), true);
        }
    }
}

// --- Links ---

void surfaceroutingclass::CheckSoilModelZones(const ZoneRecord* records, int count) {
    // Both tables must list the same codes in the same order, because the runoff is addressed by
    // subbasin index and not by code. Codes 10, 20 against 20, 10 already fail at zone 1, although
    // the sets are equal. With no zones at all, missing tables are accepted.
    if (!IsEnabled()) return;
    const int n = settings.zoneCount;
    if (count != n || (n > 0 && (!records || !settings.zoneRecords))) {
        Fail("FATAL: " + moduleName + " needs the zones of zonegrid_soilmodel to be those of the zone grid, but "
                 "zonegrid_soilmodel has " + std::to_string(count) + " zones and the zone grid " + std::to_string(n),
             kZoneTableError);
    }
    for (int j = 1; j <= n; ++j) {
        if (records[j].code != settings.zoneRecords[j].code) {
            Fail("FATAL: " + moduleName + " needs the zones of zonegrid_soilmodel to be those of the zone grid, but "
                     "zone " + std::to_string(j) + " has the code " + std::to_string(std::lround(records[j].code)) +
                     " in zonegrid_soilmodel and " + std::to_string(std::lround(settings.zoneRecords[j].code)) +
                     " in the zone grid",
                 kZoneTableError);
        }
    }
}

// Only the pointer is kept, so the array must stay alive as long as steps are run. A null pointer
// is stored too, and EndTimeStep then fails.
void surfaceroutingclass::SetBaseflow(SubbasinTracerArray* baseflow) {
    if (IsEnabled()) baseflow_ = baseflow;
}

// The constants are addressed 1..n by subbasin and must have the unit of timeStep, since
// FormRunoff divides one by the other. Only the pointer is kept, so a later change of the values
// takes effect in the next step.
void surfaceroutingclass::SetDirectRunoffRecessionConstants(const double* constants) {
    if (IsEnabled()) kelsqd_ = constants;
}

void surfaceroutingclass::SetInterflowRecessionConstants(const double* constants) {
    if (IsEnabled()) kelsqi_ = constants;
}

// Unlike the setters above, this one ignores null, and the input linked before stays in use.
void surfaceroutingclass::SetDirectRunoff(SubbasinTracerArray* input) {
    if (IsEnabled() && input) directInput_ = input;
}

void surfaceroutingclass::SetInterflow(SubbasinTracerArray* input) {
    if (IsEnabled() && input) interflowInput_ = input;
}

// Returns null when the module is disabled and fails until InitTracers has allocated the rows, so
// a caller has to ask after the set-up. The pointer refers to a member whose rows ReleaseTracers
// empties.
SubbasinTracerArray* surfaceroutingclass::GetTotalRunoff() {
    if (!IsEnabled()) return nullptr;
    if (totalRunoff_.rows.empty()) {
        Fail("FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)",
             kNotLinkedError);
    }
    if (!totalRunoff_.HasWaterRow()) {
        Fail("FATAL: Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> programmers "
             "error!)",
             kNotLinkedError);
    }
    return &totalRunoff_;
}

// --- Begin and end of a step ---

void surfaceroutingclass::BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                        std::int64_t year) {
    teilmodellklasse::Step(hour, day, month, year);
    if (!IsEnabled()) return;
    for (ModuleStatistic& s : statistics_) {
        if (s.statistic) s.statistic->ResetSums();
    }
    for (int t = 1; t <= tracerCount; ++t) {
        if (zonalstatistic* statistic = tracerLinks[At(t)].statistic.get()) statistic->ResetSums();
    }
    // Shift works on the buffers as the last step left them, so it has to run before
    // FillZoneBuffers adds the flows of the new step.
    flow_time_zones::Shift(directZones_, zoneNumbers_);
    flow_time_zones::Shift(interflowZones_, zoneNumbers_);
}

void surfaceroutingclass::ShowInStatistic(SurfaceStatistic which, int subbasin, double value) {
    ShowValueInZone(statistics_[which].sums, At(subbasin), value);
}

// Takes what the zones deliver in each subbasin, passes it through one linear storage for direct
// runoff and one for interflow, and adds the baseflow. The baseflow array and both sets of
// constants are used without a test here; EndTimeStep has checked them.
void surfaceroutingclass::FormRunoff() {
    using flow_time_zones::Delivered;
    const int n = std::max(settings.zoneCount, 0);
    // Both storages take one step: what is stored keeps the weight m.
    auto store = [&](SubbasinTracerArray& input, SubbasinTracerArray& outflow, const flow_time_zones::Buffers& zones,
                     std::size_t j, double kappa, double& held) {
        input[0][j] = Delivered(zones[0][j][1]);
        // The weight m falls with the length of the step and rises with kappa: a timeStep of 1 and
        // a kappa of 10 give exp(-0.1), about 0.905.
        const double m = std::exp(-timeStep / kappa);
        // Called while outflow[0][j] still holds the last step's outflow. The new value is written
        // only afterwards, so the order of these lines matters.
        flow_time_zones::StoreTracers(input, outflow, zones, j, m);
        const double after = flow_time_zones::StorageOutflow(input[0][j], outflow[0][j], m);
        outflow[0][j] = after;
        flow_time_zones::AddHeldInZones(zones[0][j], held);
        held += flow_time_zones::StorageHeld(after, m);
    };
    for (int j = 1; j <= n; ++j) {
        const auto at = At(j);
        // Both calls of store add to this one sum, which is why it is shown only after the second.
        double held = 0;
        store(*directInput_, directOutflow_, directZones_, at, kelsqd_[j], held);
        ShowInStatistic(kDirectStatistic, j, directOutflow_[0][at]);
        store(*interflowInput_, interflowOutflow_, interflowZones_, at, kelsqi_[j], held);
        ShowInStatistic(kInterflowStatistic, j, interflowOutflow_[0][at]);
        ShowInStatistic(kOnItsWayStatistic, j, held);
        // A baseflow row that is too short for this subbasin counts as no baseflow.
        const double base = at < (*baseflow_)[0].size() ? (*baseflow_)[0][at] : 0.0;
        totalRunoff_[0][at] = directOutflow_[0][at] + interflowOutflow_[0][at] + base;
        ShowInStatistic(kBaseflowStatistic, j, base);
        ShowInStatistic(kTotalRunoffStatistic, j, totalRunoff_[0][at]);
    }
}

void surfaceroutingclass::EndTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    if (!IsEnabled()) return;
    // The links are made through separate setters, so their presence is tested here, before
    // FormRunoff and the tracer loop use them.
    if (!runoffReady_ || !baseflow_ || !baseflow_->HasWaterRow() || !kelsqd_ || !kelsqi_) {
        Fail("FATAL: Qg (surface routing) not initialized (may be, tracer module not linked? -> programmers error!)",
             kNotLinkedError);
    }
    // Must precede the tracer loop, which weights the concentrations with the outflows formed
    // here.
    if (instanceNumber == 0) FormRunoff();
    for (SurfaceStatistic s : {kDirectStatistic, kInterflowStatistic, kTotalRunoffStatistic, kBaseflowStatistic,
                               kStorageStatistic, kOnItsWayStatistic, kExchangeStatistic}) {
        if (zonalstatistic* statistic = statistics_[s].statistic.get()) {
            statistic->CompleteStep(stepYear, stepMonth, stepDay, stepHour);
        }
    }
    const int n = std::max(settings.zoneCount, 0);
    const SubbasinTracerArray& base = *baseflow_;
    for (int t = 1; t <= tracerCount; ++t) {
        TracerLink& link = tracerLinks[At(t)];
        const bool baseHasTracer = At(t) < base.size();
        for (int j = 1; j <= n; ++j) {
            const auto at = At(j);
            const double a = at < base[0].size() ? base[0][at] : 0.0;
            const double b = interflowOutflow_[0][at];
            const double x = directOutflow_[0][at];
            // Baseflow without a row for this tracer counts as having concentration 0, so its
            // water still dilutes the mixture.
            const double baseTracer = baseHasTracer && at < base[At(t)].size() ? base[At(t)][at] : 0.0;
            double& mixed = totalRunoff_[At(t)][at];
            // The mean concentration, weighted by the three flows. Flows of 1, 1 and 2 with
            // concentrations 2, 4 and 5 give (2 + 4 + 10) / 4 = 4. Without any flow the result is
            // 0 and not a division by zero.
            mixed = a + b + x > 0
                        ? (a * baseTracer + b * interflowOutflow_[At(t)][at] + x * directOutflow_[At(t)][at]) /
                              (a + b + x)
                        : 0.0;
            // The concentration is put into cellCount, with both area sums set to 1. The fields
            // are set and not added to, so earlier sums do not matter, and this has to happen
            // before CompleteStep below.
            if (at < link.zoneSums.size()) {
                ZoneRecord& record = link.zoneSums[at];
                record.areaSum = 1;
                record.cellCount = mixed;
                record.areaSum2 = 1;
            }
        }
        if (link.statistic) link.statistic->CompleteStep(stepYear, stepMonth, stepDay, stepHour);
        // Only storages made by BindTracerGrids have an index above 0; the output of the others is
        // left to the module that owns them.
        if (At(t) < siltTracerIndex_.size() && siltTracerIndex_[At(t)] > 0) {
            UpdateGridOutputs(siltTracerIndex_[At(t)], true);
        }
    }
    WriteDueGrid(stacks_[kVelocityStack].index);
    WriteDueGrid(stacks_[kFluxStack].index);
}

void surfaceroutingclass::FlushBuffers() {
    if (!IsEnabled()) return;
    for (ModuleStatistic& s : statistics_) {
        if (s.statistic) s.statistic->FlushBuffer();
    }
    for (int t = 1; t <= tracerCount; ++t) {
        if (zonalstatistic* statistic = tracerLinks[At(t)].statistic.get()) statistic->FlushBuffer();
    }
}
