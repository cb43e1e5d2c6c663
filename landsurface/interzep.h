#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/teilmod.h"

// Interception by the vegetation. The process is not part of this build: a
// section that switches it on ends the construction with 17.
class interzeptionsmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "interception_model";

    // Reads the head of "[interception_model]" (required). Failures are thrown as ints.
    interzeptionsmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
