#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/zonal_statistic.h"
#include "framework/zones.h"

// What one sub-model keeps for one tracer: its concentration in the
// module's storage and in the module's outflow, both registered in the
// memory-grid table, and the per-zone statistic of the storage
// concentration. The grids must stay where they are while registered, so
// links live in a table that is sized once.
// The value the soil's top-layer tracer grid holds where the layer is dry and
// a tracer kept as an amount has no concentration.
constexpr double kDryTopLayerMarker = 99999;

struct TracerLink {
    std::vector<ZoneRecord> zoneSums;          // accumulator of the statistic, records 0..zone count
    std::unique_ptr<zonalstatistic> statistic;
    std::string statisticFileName;
    std::string gridFileName;
    int storageGridIndex = 0;                  // memory-grid entries; 0 while not registered
    int fluxGridIndex = 0;
    Grid storageGrid;                          // "concstor_tracer_<n>_<module>"
    Grid fluxGrid;                             // "concflux_tracer_<n>_<module>"
    // Decay over one time step of this module; 0 for a tracer that does not
    // decay. Kept per module: modules with different steps decay differently.
    double decayFactor = 0;
};

struct TracerDefinition;

// "<path><name:3><module:5>.<extension:3>"
std::string TracerFileName(const TracerDefinition& tracer, const std::string& moduleName,
                           const std::string& extension);

// The half-life decay over one step: exp(-days / (1.442695041111 * halfTime)).
double TracerDecayFactor(double stepMinutes, double halfTimeDays);
