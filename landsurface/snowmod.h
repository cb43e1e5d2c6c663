#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "framework/global_settings.h"
#include "framework/module_availability.h"
#include "framework/subbasin_tracer_array.h"
#include "framework/teilmod.h"

// Snow, glaciers and permafrost thaw. The processes are not part of this build:
// a section that switches it on ends the construction with 17.
class schneemodellklasse : public teilmodellklasse {
public:
    static constexpr const char* kModuleName = "snow_model";

    // Reads the head of "[snow_model]" (required). Failures are thrown as ints.
    schneemodellklasse(DiagnosticsLog& log, const GlobalSettings& settings);

    // Off, no tracer is linked.
    void InitTracers(int& error, int count, std::span<const TracerDefinition> table, StatisticRegistry* registry,
                     int registryCapacity) override;
    virtual void SetRadiationCorrectionGrid(Grid* grid);
    // Solid snow storage; null when off.
    virtual Grid* GetSnowStorageGrid();
    virtual void ReadLakeModel(const std::string& section);
    virtual void SetTotalRunoff(SubbasinTracerArray* totalRunoff);
    // Glacier storages from the storage file when on.
    virtual void ReadStorageFile(const std::string* fileName, int storageMode);
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    virtual void FlushBuffers();
    void ReleaseModule() override;
};
