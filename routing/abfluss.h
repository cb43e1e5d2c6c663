#pragma once

#include <cstdint>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/riverflow_record.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"

// Discharge routing through channels, lakes, reservoirs and abstractions. The
// routing is not part of this build: a section that switches it on ends the
// construction with 17. Its settings carry the soil-model zones and the
// model start date in place of the end date.
class abflussmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "routing_model";

    // Reads the head of "[routing_model]" (required). Failures are thrown as ints.
    abflussmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    // On, a null array would fail with 43.
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    // Binds the lake grids when the routing has lakes.
    virtual void InitLakeModel();
    virtual void InitializeRouting();
    virtual void SetIrrigationDemand(const double* const* demand);
    virtual void SetRiverflowTable(RiverflowRecord* table);
    virtual void ReadStorageFile(const std::string* fileName, int storageMode);
    // Arrays of the routing; null when off.
    virtual const double* GetMaxIrrigation();
    virtual const double* GetMaxIrrigationFromReservoirs();
    virtual const int* GetRoutingTargets();
    virtual const double* GetAbfrel();
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
