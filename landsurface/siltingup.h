#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/teilmod.h"

// Silting-up of the soil surface. The process is not part of this build: a
// section that switches it on ends the construction with 17.
class siltingupclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "SiltingUpModel";

    // Reads the head of "[SiltingUpModel]" (required). Failures are thrown as ints.
    siltingupclass(DiagnosticsLog& log, const GlobalSettings& settings);

    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
