#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"

// Irrigation from groundwater and surface water. The process is not part of
// this build: a section that switches it on ends the construction with 17.
// Its settings carry the soil-model zones.
class irrigationclass : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "irrigation";

    // Reads the head of "[irrigation]" (required). Failures are thrown as ints.
    irrigationclass(DiagnosticsLog& log, const GlobalSettings& settings);

    // Per-subbasin surface-water demand; null when off.
    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual const double* const* GetIrrigationDemand();
    virtual void SetRiverflowTable(RiverflowRecord* table);
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    virtual void BindTracerStorages();
    // Routing limits; on, a null array would fail with 60.
    virtual void SetMaxIrrigation(const double* maxIrrigation, const double* maxIrrigationFromReservoirs);
    virtual void SetRoutingTargets(const int* targets);
    virtual void SetAbfrel(const double* abfrel);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
