#pragma once

#include <algorithm>

// Per-layer formulas of the interception model, free of module state.
// Water amounts in mm per step, storages in mm, fractions 0..1.
namespace interception {

enum Method { kUpToTranspiration = 1, kUpToInterceptionEvaporation = 2 };

// Capacity of a layer: the leaf area index times the land use's capacity per
// unit leaf area, or times the section's thickness when the land use gives none (< 0).
inline double Capacity(double leafAreaIndex, double capacityPerLeafArea, double thickness) {
    return leafAreaIndex * (capacityPerLeafArea < 0 ? thickness : capacityPerLeafArea);
}

struct Fill {
    double directThroughfall = 0;  // the part that misses the vegetation
    double overflow = 0;           // what the storage cannot hold
    double throughfall = 0;        // both together
};

// The covered part of the input enters the storage; above the capacity it
// overflows and falls through with the uncovered part.
inline Fill FillLayer(double input, double cover, double capacity, double& storage) {
    Fill fill;
    fill.directThroughfall = (1 - cover) * input;
    fill.throughfall = fill.directThroughfall;
    storage += cover * input;
    if (storage > capacity) {
        fill.overflow = storage - capacity;
        fill.throughfall += fill.overflow;
        storage = capacity;
    }
    return fill;
}

// Evaporation from the storage; the potential transpiration loses what
// evaporates. Other methods evaporate nothing.
inline double Evaporate(int method, double& storage, double& transpiration, double interceptionPotential) {
    double evaporation = 0;
    if (method == kUpToTranspiration) {
        if (storage <= transpiration) {
            evaporation = storage;
            transpiration -= storage;
            storage = 0;
        } else {
            evaporation = transpiration;
            transpiration = 0;
            storage -= evaporation;
        }
    } else if (method == kUpToInterceptionEvaporation) {
        if (storage <= interceptionPotential) {
            evaporation = storage;
            storage = 0;
        } else {
            evaporation = interceptionPotential;
            storage -= evaporation;
        }
        transpiration -= std::min(transpiration, evaporation);
    }
    return evaporation;
}

}  // namespace interception
