#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/teilmod.h"

// Water movement in the unsaturated soil and the runoff components per
// subbasin; owner of the storage-file name. The soil model is not part of
// this build: a section that switches it on ends the construction with 17.
class unsatzonmodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "unsatzon_model";

    // Reads the head of "[unsatzon_model]" (required). Switched off, the
    // module keeps the zones of the main zone grid as its own. Failures are
    // thrown as ints.
    unsatzonmodellklasse(DiagnosticsLog& log, const GlobalSettings& settings, int substepCount);

    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual void ComputeMaxPumping();
    virtual SubbasinTracerArray* GetBaseflow();
    virtual SubbasinTracerArray* GetTotalRunoff();
    virtual const double* GetDirectRunoffRecessionConstants();
    virtual const double* GetInterflowRecessionConstants();
    virtual void SetSurfaceRoutingActive(int active);
    virtual RiverflowRecord* GetRiverflowTable();
    // Null when off.
    virtual const std::string* GetStorageFileName();
    virtual void ApplyExternalGroundwaterTable(int externalTimeStep);
    virtual void BeginTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void EndTimeStep(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year);
    virtual void FlushBuffers();
    // End of run in place of ReleaseModule: when initialised its storage-file
    // section (appended or in a new file) and the release of all it owns.
    virtual void FinishModel(bool append);

    // Written by the application: 1 when the groundwater switch is not 0.
    int groundwaterActive = 0;
    int surfaceRoutingActive = 0;

    // The soil-model zones handed to irrigation, groundwater and routing.
    const int* zoneIndexOfCode = nullptr;
    const ZoneRecord* zoneRecords = nullptr;
    int zoneCount = 0;
    int maxZoneCode = 0;
};
