#include "routing/sp_class.h"

#include "framework/diagnostics_log.h"

void SP_class::Setup(DiagnosticsLog& logTarget, const TracerDefinition* tracers, int tracerTotal, int code,
                     double step, int lakes) {
    log = &logTarget;
    tracerTable = tracers;
    tracerCount = tracerTotal;
    subbasinCode = code;
    timeStep = step;
    lakeModelling = lakes;
}

void SP_class::ReadParameters(const std::string&, int number, const std::string&, std::size_t&) {
    reservoirNumber = number;
    if (log) *log << "FATAL: reservoirs (SP entries) are not available in this build" << "[end-entry]";
    throw 17;
}
