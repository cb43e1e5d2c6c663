#pragma once

#include <cstdint>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/teilmod.h"

// Regional superposition of meteorological grids by entities. The entities are
// not part of this build: a section that switches it on ends the construction
// with 17.
class RegionalSuperposition : public teilmodellklasse {
public:
    // On with any switch other than 0.
    int IsEnabled() const override { return moduleSwitch != 0 ? 1 : 0; }
    static constexpr const char* kModuleName = "RegionalSuperposition";

    // Reads the head of "[RegionalSuperposition]" (required). Failures are thrown as ints.
    RegionalSuperposition(DiagnosticsLog& log, const GlobalSettings& settings);

    // Stores the date; the entities would step here.
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void WriteOutput();
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
