/*
 * Keeps the surface routing interface usable while the process itself is off: construction refuses
 * a positive switch, the setters and time-step calls do nothing, and the total runoff is null.
 * Callers can therefore run their usual sequence without asking first whether routing is active.
 */
#include "soil/surfrout.h"

surfaceroutingclass::surfaceroutingclass(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount)
    : teilmodellklasse(log, settings, substepCount, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void surfaceroutingclass::SetBaseflow(SubbasinTracerArray*) {
}

void surfaceroutingclass::SetDirectRunoffRecessionConstants(const double*) {
}

void surfaceroutingclass::SetInterflowRecessionConstants(const double*) {
}

SubbasinTracerArray* surfaceroutingclass::GetTotalRunoff() {
    return nullptr;
}

void surfaceroutingclass::BeginTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void surfaceroutingclass::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void surfaceroutingclass::EndTimeStep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void surfaceroutingclass::FlushBuffers() {
}

void surfaceroutingclass::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}

void surfaceroutingclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                     StatisticRegistry* registry, int registryCapacity) {
    // Cleared before the switch is tested, so a caller checking the code after the call finds
    // success, not a leftover value, when the module is off.
    error = 0;
    if (moduleSwitch <= 0) return;
    teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
}
