#include "routing/abfluss.h"

abflussmodellklasse::abflussmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void abflussmodellklasse::SetTotalRunoff(SubbasinTracerArray*) {
}

void abflussmodellklasse::InitLakeModel() {
}

void abflussmodellklasse::InitializeRouting() {
}

void abflussmodellklasse::SetIrrigationDemand(const double* const*) {
}

void abflussmodellklasse::SetRiverflowTable(RiverflowRecord*) {
}

void abflussmodellklasse::ReadStorageFile(const std::string*, int) {
}

const double* abflussmodellklasse::GetMaxIrrigation() {
    return nullptr;
}

const double* abflussmodellklasse::GetMaxIrrigationFromReservoirs() {
    return nullptr;
}

const int* abflussmodellklasse::GetRoutingTargets() {
    return nullptr;
}

const double* abflussmodellklasse::GetAbfrel() {
    return nullptr;
}

void abflussmodellklasse::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void abflussmodellklasse::FlushBuffers() {
}

void abflussmodellklasse::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}
