/*
 * Stands in the module frame for groundwater flow without computing any: a positive switch fails
 * in the constructor, and the setters, step hooks and flush have empty bodies. ReleaseModule and
 * InitTracers reach the base class just for a positive switch, so a module that is off skips both.
 */
#include "soil/gwflow.h"

gwflowclass::gwflowclass(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount)
    : teilmodellklasse(log, settings, substepCount, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void gwflowclass::SetRiverflowTable(RiverflowRecord*) {
}

void gwflowclass::SetTotalRunoff(SubbasinTracerArray*) {
}

void gwflowclass::BeginTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void gwflowclass::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void gwflowclass::EndTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void gwflowclass::FlushBuffers() {
}

void gwflowclass::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}

void gwflowclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                     StatisticRegistry* registry, int registryCapacity) {
    // Cleared before the switch test, so that a module that is off reports success.
    error = 0;
    if (moduleSwitch <= 0) return;
    teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
}
