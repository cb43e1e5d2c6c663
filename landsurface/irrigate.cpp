#include "landsurface/irrigate.h"

irrigationclass::irrigationclass(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

ZoneRecord* irrigationclass::GetIrrigationDemand() {
    return nullptr;
}

void irrigationclass::SetRiverflowTable(RiverflowRecord*) {
}

void irrigationclass::SetTotalRunoff(SubbasinTracerArray*) {
}

void irrigationclass::BindTracerStorages() {
}

void irrigationclass::SetMaxIrrigation(std::vector<std::vector<double>>*, std::vector<std::vector<double>>*) {
}

void irrigationclass::SetRoutingTargets(const std::array<std::vector<int>, 3>*) {
}

void irrigationclass::SetAbfrel(const std::array<std::vector<double>, 2>*) {
}

void irrigationclass::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void irrigationclass::FlushBuffers() {
}

void irrigationclass::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}

void irrigationclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                     StatisticRegistry* registry, int registryCapacity) {
    error = 0;
    if (moduleSwitch <= 0) return;
    teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
}
