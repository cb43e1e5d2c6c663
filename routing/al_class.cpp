#include "routing/al_class.h"

#include "framework/diagnostics_log.h"

void AL_class::Setup(DiagnosticsLog& logTarget, const TracerDefinition* tracers, int tracerTotal, int code,
                     double area, double factor, double step, const std::string& directory) {
    log = &logTarget;
    tracerTable = tracers;
    tracerCount = tracerTotal;
    tgCode = code;
    tgArea = area;
    tgFactor = factor;
    timeStep = step;
    outputDirectory = directory;
}

void AL_class::ReadParameters(int number, const std::string&, std::size_t&, int, int, int, int) {
    abstractionNumber = number;
    if (log) *log << "FATAL: abstractions (AL entries) are not available in this build" << "[end-entry]";
    throw 17;
}
