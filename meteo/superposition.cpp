#include "meteo/superposition.h"

RegionalSuperposition::RegionalSuperposition(DiagnosticsLog& log, const GlobalSettings& settings)
    : teilmodellklasse(log, settings, 1, true) {
    if (moduleSwitch != 0) FailModuleNotAvailable(log, moduleName);
}

void RegionalSuperposition::Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) {
    stepHour = hour;
    stepDay = day;
    stepMonth = month;
    stepYear = year;
}

void RegionalSuperposition::WriteOutput() {
}

void RegionalSuperposition::FlushBuffers() {
}

void RegionalSuperposition::ReleaseModule() {
    if (moduleSwitch <= 0) return;
    teilmodellklasse::ReleaseModule();
}
