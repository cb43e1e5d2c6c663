#include "landsurface/siltingup.h"

siltingupclass::siltingupclass(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void siltingupclass::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void siltingupclass::FlushBuffers() {
}

void siltingupclass::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}

void siltingupclass::InitTracers(int& error, int count, std::span<const TracerDefinition> table,
                     StatisticRegistry* registry, int registryCapacity) {
    error = 0;
    if (moduleSwitch <= 0) return;
    teilmodellklasse::InitTracers(error, count, table, registry, registryCapacity);
}
