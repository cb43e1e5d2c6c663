#include "landsurface/snowmod.h"

schneemodellklasse::schneemodellklasse(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void schneemodellklasse::SetRadiationCorrectionGrid(Grid*) {
}

Grid* schneemodellklasse::GetSnowStorageGrid() {
    return nullptr;
}

void schneemodellklasse::ReadLakeModel(const std::string&) {
}

void schneemodellklasse::SetTotalRunoff(SubbasinTracerArray*) {
}

void schneemodellklasse::ReadStorageFile(const std::string*, int) {
}

void schneemodellklasse::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void schneemodellklasse::FlushBuffers() {
}

void schneemodellklasse::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}

void schneemodellklasse::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                     StatisticRegistry* registry, int registryCapacity) {
    error = 0;
    if (moduleSwitch <= 0) return;
    teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
}
