#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"

// Groundwater flow. The process is not part of this build: a section that
// switches it on ends the construction with 17. Its settings carry the
// soil-model zones.
class gwflowclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "groundwater_flow";

    // Reads the head of "[groundwater_flow]" (required). Failures are thrown as ints.
    gwflowclass(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount);

    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual void SetRiverflowTable(RiverflowRecord* table);
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void EndTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
