#include "landsurface/etpetr.h"

verdunstungsmodellklasse::verdunstungsmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

void verdunstungsmodellklasse::SetRadiationCorrectionGrid(Grid*) {
}

void verdunstungsmodellklasse::SetSnowStorageGrid(Grid*) {
}

void verdunstungsmodellklasse::ReadLakeModel(const std::string&) {
}

void verdunstungsmodellklasse::ComputePotentialEvapotranspiration(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void verdunstungsmodellklasse::ComputeSnowEvaporation(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void verdunstungsmodellklasse::BeginRealEvapotranspiration(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void verdunstungsmodellklasse::AccumulateRealEvapotranspiration(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void verdunstungsmodellklasse::CompleteSubstep(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void verdunstungsmodellklasse::FlushBuffers() {
}

void verdunstungsmodellklasse::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}
