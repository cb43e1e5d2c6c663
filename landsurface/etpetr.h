#pragma once

#include <cstdint>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/teilmod.h"

// Potential and real evapotranspiration. The processes are not part of this
// build: a section that switches it on ends the construction with 17.
class verdunstungsmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "evapotranspiration";

    // Reads the head of "[evapotranspiration]" (required). Failures are thrown as ints.
    verdunstungsmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    // Off: nothing is stored.
    virtual void SetRadiationCorrectionGrid(Grid* grid);
    virtual void SetSnowStorageGrid(Grid* grid);
    // Reads the lake values of the given section when on.
    virtual void ReadLakeModel(const std::string& section);
    virtual void ComputePotentialEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void ComputeSnowEvaporation(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void BeginRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void AccumulateRealEvapotranspiration(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void CompleteSubstep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
