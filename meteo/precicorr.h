#pragma once

#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/modelobject.h"

class meteointerpol;

// Correction of the precipitation input for wind and snow. The correction is
// not part of this build: a section that switches it on ends the
// construction with 17; switched off, the corrections leave every value.
class precicorrclass : public modelobject {
public:
    // Reads the six values of "[precipitation_correction]" (required).
    // Failures are thrown as ints.
    precicorrclass(DiagnosticsLog& log, std::span<meteointerpol* const> meteoInputs,
                   std::span<const std::string> meteoSectionNames, const GlobalSettings& settings);

    virtual void CorrectStationValues() {}
    virtual void CorrectGrid() {}
    virtual void SetMaximumElevation(double elevation) { maximumElevation = elevation; }
    void ReleaseModule() override;

    int do_it = 1;
    double thresholdTemperature = 0;
    double rainConstant = 0;
    double rainSlope = 0;
    double snowConstant = 0;
    double snowSlope = 0;
    double maximumElevation = 0;
};
