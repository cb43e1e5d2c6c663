#pragma once

#include <cstddef>
#include <string>

class DiagnosticsLog;
struct TracerDefinition;

// One reservoir or lake of a routing description. Only its set-up is part
// of this build; reading a reservoir entry ends the run with 17.
class SP_class {
public:
    virtual ~SP_class() = default;

    virtual void Setup(DiagnosticsLog& log, const TracerDefinition* tracerTable, int tracerCount, int tgCode,
                       double timeStep, int lakeModelling);
    // Reads the rest of an SP entry from its text; not in this build: 17.
    virtual void ReadParameters(const std::string& controlFileName, int reservoirNumber, const std::string& text,
                                std::size_t& position);

    DiagnosticsLog* log = nullptr;
    const TracerDefinition* tracerTable = nullptr;
    int tracerCount = 0;
    int reservoirNumber = 0;
    int subbasinCode = 0;
    double timeStep = 0;  // minutes
    int lakeModelling = 0;
};
