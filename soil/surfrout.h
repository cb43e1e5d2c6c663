#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"

// Surface routing from cell to cell. The process is not part of this build: a
// section that switches it on ends the construction with 17.
class surfaceroutingclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "SurfaceRoutingModel";

    // Reads the head of "[SurfaceRoutingModel]" (required). Failures are thrown as ints.
    surfaceroutingclass(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount);

    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual void SetBaseflow(SubbasinTracerArray* baseflow);
    virtual void SetDirectRunoffRecessionConstants(const double* constants);
    virtual void SetInterflowRecessionConstants(const double* constants);
    // Null when off.
    virtual SubbasinTracerArray* GetTotalRunoff();
    virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void EndTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
