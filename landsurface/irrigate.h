#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"
#include "framework/zones.h"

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
    // Zone-record layout, one record per subbasin index; routing rewrites them.
    virtual ZoneRecord* GetIrrigationDemand();
    virtual void SetRiverflowTable(RiverflowRecord* table);
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    virtual void BindTracerStorages();
    // Routing limits; on, a null array would fail with 60.
    // [tracer 0..T][subbasin 0..n]
    virtual void SetMaxIrrigation(std::vector<std::vector<double>>* maxIrrigation,
                                  std::vector<std::vector<double>>* maxIrrigationFromReservoirs);
    // Order list, downstream subbasin and description of each subbasin.
    virtual void SetRoutingTargets(const std::array<std::vector<int>, 3>* targets);
    // Area fraction and TG factor per subbasin.
    virtual void SetAbfrel(const std::array<std::vector<double>, 2>* abfrel);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
