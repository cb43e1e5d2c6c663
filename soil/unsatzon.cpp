#include "soil/unsatzon.h"

unsatzonmodellklasse::unsatzonmodellklasse(DiagnosticsLog& log, const GlobalSettings& given, int substeps)
    : teilmodellklasse(log, given, substeps, true),
      zoneIndexOfCode(given.zoneIndexOfCode),
      zoneRecords(given.zoneRecords),
      zoneCount(given.zoneCount),
      maxZoneCode(given.maxZoneCode) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void unsatzonmodellklasse::ComputeMaxPumping() {}

SubbasinTracerArray* unsatzonmodellklasse::GetBaseflow() { return nullptr; }

SubbasinTracerArray* unsatzonmodellklasse::GetTotalRunoff() { return nullptr; }

const double* unsatzonmodellklasse::GetDirectRunoffRecessionConstants() { return nullptr; }

const double* unsatzonmodellklasse::GetInterflowRecessionConstants() { return nullptr; }

void unsatzonmodellklasse::SetSurfaceRoutingActive(int active) { surfaceRoutingActive = active; }

RiverflowRecord* unsatzonmodellklasse::GetRiverflowTable() { return nullptr; }

const std::string* unsatzonmodellklasse::GetStorageFileName() { return nullptr; }

void unsatzonmodellklasse::ApplyExternalGroundwaterTable(int) {}

void unsatzonmodellklasse::BeginTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void unsatzonmodellklasse::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void unsatzonmodellklasse::EndTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {}

void unsatzonmodellklasse::FlushBuffers() {}

void unsatzonmodellklasse::FinishModel(bool) {}

void unsatzonmodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                     StatisticRegistry* registry, int registryCapacity) {
    error = 0;
    if (moduleSwitch <= 0) return;
    teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
}
