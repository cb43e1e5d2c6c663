#pragma once

#include <string>

class DiagnosticsLog;
struct TracerDefinition;

// One abstraction of a routing description. Only its set-up and the values
// the area check rescales are part of this build; reading an abstraction
// entry ends the run with 17.
class AL_class {
public:
    virtual ~AL_class() = default;

    virtual void Setup(DiagnosticsLog& log, const TracerDefinition* tracerTable, int tracerCount, int tgCode,
                       double tgArea, double tgFactor, double timeStep, const std::string& outputDirectory);
    // Reads the rest of an AL entry from its text; not in this build: 17.
    virtual void ReadParameters(int abstractionNumber, const std::string& text, std::size_t& position,
                                int startYear, int startMonth, int startDay, int startHour);

    DiagnosticsLog* log = nullptr;
    const TracerDefinition* tracerTable = nullptr;
    int tracerCount = 0;
    int abstractionNumber = 0;
    int tgCode = 0;
    double tgArea = 0;       // km2; replaced when the area check adjusts the description
    double tgFactor = 1;
    double timeStep = 0;     // minutes
    std::string outputDirectory;
    double minimumFlow = 0;          // mm per time step over the TG area
    double maximumAbstraction = 0;   // mm per time step over the TG area
};
