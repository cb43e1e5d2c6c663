#include "meteo/expokorr.h"

expokorrklasse::expokorrklasse(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch > 0) FailModuleNotAvailable(log, moduleName);
    // A negative switch is off, but the frame left the file open for it.
    controlFile.reset();
}

Grid* expokorrklasse::GetRadiationCorrectionGrid() {
    return nullptr;
}

void expokorrklasse::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
}

void expokorrklasse::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}
