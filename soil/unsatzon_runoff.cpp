// Begin and end of a step of the soil model: the zone buffers move one
// flow-time zone closer to the outlet, and zone 1 leaves through the linear
// storages as the runoff components of each subbasin.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "framework/memory_grid.h"
#include "soil/unsatzon.h"

namespace {

using flow_time_zones::Delivered;
using flow_time_zones::StorageOutflow;

}  // namespace

void unsatzonmodellklasse::SetGlacierRunoffFlags(const std::vector<std::uint8_t>* flags) {
    glacierRunoffFlags = flags;
}

void unsatzonmodellklasse::BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month,
                                         std::int64_t year) {
    if (!IsEnabled()) return;
    if (!mpiRegionsGrid) {
        if (const int entry = FindGrid("MPIRegions")) mpiRegionsGrid = (*memoryGridTable)[entry].data;
    }
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
    WriteProgressLine(moduleName, optionTag);
    StartTemperatureProfile();
    ShiftZoneBuffers();
    ResetStepSums();
    ResetThawDepthStatistic();
    PumpIrrigationWater();
}

void unsatzonmodellklasse::ShiftZoneBuffers() {
    flow_time_zones::Shift(zoneFZT_QD, maxzeit);
    flow_time_zones::Shift(zoneFZT_QI, maxzeit);
}

void unsatzonmodellklasse::ResetStepSums() {
    // Runoff is formed from the base-flow accumulator, which fills whatever
    // the statistic's write code; a statistic that is off resets nothing.
    ClearZoneSums(statistics[kBaseflow].sums);
    for (Statistic s : {kGroundwaterLevel, kRecharge, kMacroporeInfiltration, kSubsteps, kTotalInfiltration,
                        kRelativeMoisture, kAbsoluteMoisture, kRootDepth, kInfiltrationExcess, kDirectRunoff,
                        kInterflow, kBaseflow, kRiverInfiltration, kRiverExfiltration, kTotalRunoff, kDrainage,
                        kPonding, kRunoffStorage}) {
        if (zonalstatistic* statistic = statistics[s].statistic.get()) statistic->ResetSums();
    }
    // The tracers' baseflow is read back from their accumulators as well.
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        ClearZoneSums(tracers[t].concentration.sums);
        if (zonalstatistic* statistic = tracers[t].concentration.statistic.get()) statistic->ResetSums();
    }
}

void unsatzonmodellklasse::EndTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    if (!IsEnabled()) return;
    if (instanceNumber == 0) FormRunoff();
    CompleteStepStatistics();
    CompleteThawDepthStatistic();
    WriteStepGrids();
    WriteHeatOutputs();
    FinishTracerStep();
}

void unsatzonmodellklasse::FormRunoff() {
    // The statistic of a runoff array shows the array: its mean over the
    // subbasin's record is the value.
    auto show = [this](Statistic which, int j, double value) { ShowValueInZone(statistics[which].sums, At(j), value); };
    for (int j = 1; j <= zoneCount; ++j) {
        const auto at = At(j);
        if (!QD.HasWaterRow() || !QDd.HasWaterRow() || !QI.HasWaterRow() || !QIi.HasWaterRow() ||
            !QBb.HasWaterRow() || !Qg.HasWaterRow() || zoneFZT_QD.empty() || zoneFZT_QI.empty()) {
            Fail("FATAL: Qg[" + std::to_string(j) +
                     "] not initialized (may be, tracer module not linked? -> programmers error!)",
                 57);
        }
        const double mD = surfaceRoutingActive ? 0.0 : std::exp(-timeStep / kelsqd[at]);
        const double mI = surfaceRoutingActive ? 0.0 : std::exp(-timeStep / kelsqi[at]);

        QD[0][at] = Delivered(zoneFZT_QD[0][at][1]);
        flow_time_zones::StoreTracers(QD, QDd, zoneFZT_QD, at, mD);
        QDd[0][at] = StorageOutflow(QD[0][at], QDd[0][at], mD);
        show(kDirectRunoff, j, QDd[0][at]);

        const ZoneRecord& base = statistics[kBaseflow].sums[at];
        QBb[0][at] = base.areaSum2 > 0 ? std::max(0.0, base.cellCount / base.areaSum2) : 0.0;
        show(kBaseflow, j, QBb[0][at]);

        QI[0][at] = Delivered(zoneFZT_QI[0][at][1]);
        flow_time_zones::StoreTracers(QI, QIi, zoneFZT_QI, at, mI);
        QIi[0][at] = StorageOutflow(QI[0][at], QIi[0][at], mI);
        show(kInterflow, j, QIi[0][at]);

        show(kRunoffStorage, j, RunoffOnItsWay(at, mD, mI));

        const double runoff = QDd[0][at] + QIi[0][at] + QBb[0][at];
        // Where the snow model wrote this step's glacier runoff the soil's is
        // added to it; elsewhere the array still holds the last step's total.
        const bool glacier = glacierRunoffFlags && at < glacierRunoffFlags->size() && (*glacierRunoffFlags)[at];
        Qg[0][at] = glacier ? Qg[0][at] + runoff : runoff;
        show(kTotalRunoff, j, Qg[0][at]);
    }
}

double unsatzonmodellklasse::RunoffOnItsWay(std::size_t j, double mD, double mI) const {
    // The zones behind the first deliver later with the weight of the one
    // delivered now; a linear storage holds m / (1 - m) times its outflow.
    double held = 0;
    flow_time_zones::AddHeldInZones(zoneFZT_QD[0][j], held);
    flow_time_zones::AddHeldInZones(zoneFZT_QI[0][j], held);
    held += flow_time_zones::StorageHeld(QDd[0][j], mD);
    held += flow_time_zones::StorageHeld(QIi[0][j], mI);
    return held;
}

void unsatzonmodellklasse::CompleteStepStatistics() {
    for (Statistic s : {kGroundwaterLevel, kRecharge, kTotalInfiltration, kMacroporeInfiltration, kSubsteps,
                        kRelativeMoisture, kAbsoluteMoisture, kRootDepth, kInfiltrationExcess, kDirectRunoff,
                        kInterflow, kBaseflow, kRiverInfiltration, kRiverExfiltration, kTotalRunoff, kDrainage,
                        kPonding, kRunoffStorage}) {
        if (zonalstatistic* statistic = statistics[s].statistic.get()) {
            statistic->CompleteStep(stepYear, stepMonth, stepDay, stepHour);
        }
    }
}

int unsatzonmodellklasse::OwnEntry(std::string_view internalName) const {
    for (const int entry : registeredEntries) {
        if ((*memoryGridTable)[entry].internalName == internalName) return entry;
    }
    return 0;
}

void unsatzonmodellklasse::WriteStepGrids() {
    auto update = [this](std::string_view name) {
        if (const int entry = OwnEntry(name)) UpdateGridOutputs(entry, true);
    };
    for (const char* name : {"SB_1_grid", "SB_2_grid", "ROOTgrid"}) update(name);
    for (const char* name : {"theta", "hydraulic_heads", "geodetic_heads", "q_down"}) {
        if (const int entry = OwnEntry(name)) WriteDueGrid(entry);
    }
    for (const char* name : {"groundwater_distance", "Theta_in_GWLEVEL", "groundwater_recharge",
                             "macropore_infiltration"}) {
        update(name);
    }
    if (methode == 3) update("number_of_substeps");
    for (const char* name : {"Capillar_Uprise", "Percolation", "groundwater_level", "infiltration_excess",
                             "infiltration_saturation", "directflow", "interflow", "baseflow"}) {
        update(name);
    }
    if (groundwaterActive) {
        update("_river_infiltration_");
        update("_river_exfiltration_");
    }
    if (pondSwitch == 1) update("ponding_storage");
    if (drainageSwitch == 1) update("drainage_flow");
}
