#pragma once

#include <cstdint>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/teilmod.h"

// Radiation and temperature correction for slope, aspect and shading. The
// correction is not part of this build: a section that switches it on ends the
// construction with 17.
class expokorrklasse : public teilmodellklasse {
public:
    // On with any switch other than 0.
    int IsEnabled() const override { return moduleSwitch != 0 ? 1 : 0; }
    static constexpr const char* kModuleName = "radiation_correction";

    // Reads the head of "[radiation_correction]" (required). Failures are thrown as ints.
    expokorrklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    // Ratio to a horizontal surface; null when off.
    virtual Grid* GetRadiationCorrectionGrid();
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    void ReleaseModule() override;
};
