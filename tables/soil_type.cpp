/*
 * Builds the per-layer lookup tables of a soil type and answers questions about a whole soil
 * column from them. BuildLayerTables sizes every list and fills the retention tables, but leaves
 * the freezing curves at zero until BuildFreezingCurves has run for each layer that needs them.
 * These builders check the parameter arrays and throw std::length_error, while the Compute methods
 * shorten their loop to the layers that every array reaches. The formulas themselves are left to
 * soil_hydraulics.
 */
#include "tables/soil_type.h"

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace {

using soil_hydraulics::kTableLength;
using soil_hydraulics::kTableSize;

// Signed, so that an empty array gives -1, which is below every layer number. An unsigned size() -
// 1 would wrap to a huge index instead.
long long LastIndex(std::size_t size) { return static_cast<long long>(size) - 1; }

// The deepest layer that every array reaches, at most layerCount.
int CoveredLayers(int layerCount, std::initializer_list<long long> lastIndices) {
    // With layerCount 5 and last indices 7 and 3 the result is 3. One empty array brings it to -1,
    // and the callers' loops, which start at layer 1, then do nothing.
    long long last = layerCount;
    for (long long index : lastIndices) last = std::min(last, index);
    return static_cast<int>(last);
}

// Guards the unchecked indexing in the builders. The negative layer is refused here because the
// builders themselves test only the upper bound.
void RequireLayer(const std::vector<double>& values, int layer, const char* what) {
    if (layer < 0 || LastIndex(values.size()) < layer)
        throw std::length_error(std::string("soil type: no ") + what + " for layer " + std::to_string(layer));
}

}  // namespace

void LayerTableList::Allocate(int layers, int length) {
    if (layers < 0 || length < 0) throw std::length_error("negative size of a layer table list");
    // Both factors are widened before the product, which may exceed the int range. assign
    // overwrites all values, so a repeated call drops the tables filled before, and pointers taken
    // from the list earlier must not be used any more.
    values_.assign(static_cast<std::size_t>(layers) * static_cast<std::size_t>(length), 0.0);
    layers_ = layers;
    length_ = length;
}

// With layers_ at 0 FreezingLayers gets -1 for the curve, so the column operations that read it
// skip all layers until it is allocated again.
void LayerTableList::Release() {
    values_ = {};
    layers_ = 0;
    length_ = 0;
}

// layerCount and the table sizes keep their values and then no longer describe the arrays. The
// Compute methods cope with that through CoveredLayers; the single-value lookups in the header
// index the tables directly and need them rebuilt first.
void SoilTypeRecord::Release() {
    for (LayerTableList* list : {&conductivityTheta, &relativeConductivity, &retentionTheta, &suctionSteps,
                                 &liquidFractionCurve, &freezingSlopeCurve, &freezingShiftCurve})
        list->Release();
    for (std::vector<double>* values : {&ksat, &thickness, &theta_sat, &theta_res, &Par_m, &Par_n, &alpha,
                                        &Par_tau, &k_recession, &DryHeatCapacity, &DryDensity,
                                        &DryThermalConduct})
        *values = {};
    layersPerHorizon = {};
    name = {};
}

void SoilTypeRecord::BuildLayerTables() {
    // Tested before any size is derived: a count of -1 would otherwise ask for 0 tables, skip the
    // loop below and pass without an error.
    if (layerCount < 0) throw std::length_error("soil type: negative layer count");
    conductivityTableSize = kTableSize;
    retentionTableSize = kTableSize;
    for (LayerTableList* list : {&conductivityTheta, &relativeConductivity, &retentionTheta, &suctionSteps})
        list->Allocate(layerCount + 1, kTableLength);
    // 1000 temperature steps have 1001 end points, hence the extra value per curve.
    for (LayerTableList* list : {&liquidFractionCurve, &freezingSlopeCurve, &freezingShiftCurve})
        list->Allocate(layerCount + 1, freezingCurveSteps + 1);
    // Layer 0 gets tables too, so the parameter arrays must have a valid element 0 and not just
    // the real layers.
    for (int layer = 0; layer <= layerCount; ++layer) BuildRetentionTables(layer);
}

void SoilTypeRecord::BuildRetentionTables(int layer) {
    // A parameter array may be longer than layerCount + 1, so RequireLayer alone would let a layer
    // through that has no table.
    if (layer > layerCount) throw std::length_error("soil type: layer beyond the layer count");
    RequireLayer(theta_sat, layer, "theta_sat");
    RequireLayer(theta_res, layer, "theta_res");
    RequireLayer(alpha, layer, "alpha");
    RequireLayer(Par_n, layer, "Par_n");
    RequireLayer(Par_m, layer, "Par_m");
    RequireLayer(Par_tau, layer, "Par_tau");
    // Reallocating a list zeroes the tables of all its layers, so after a change of layerCount
    // every layer has to be built again, not just this one. Called from BuildLayerTables the sizes
    // already match and nothing is cleared.
    for (LayerTableList* list : {&conductivityTheta, &relativeConductivity, &retentionTheta, &suctionSteps})
        if (list->layers() != layerCount + 1 || list->length() != kTableLength)
            list->Allocate(layerCount + 1, kTableLength);

    // The values are passed by position, so their order has to follow that of
    // VanGenuchtenParameters; a swap of two doubles would compile without complaint.
    const soil_hydraulics::VanGenuchtenParameters p{theta_sat[layer], theta_res[layer], alpha[layer],
                                                    Par_n[layer],     Par_m[layer],     Par_tau[layer]};
    soil_hydraulics::FillRetentionTables(p, suctionSteps.Table(layer), retentionTheta.Table(layer),
                                         conductivityTheta.Table(layer), relativeConductivity.Table(layer));
}

void SoilTypeRecord::BuildFreezingCurves(int layer, double x) {
    if (layer > layerCount) throw std::length_error("soil type: layer beyond the layer count");
    // The same lower limit as in FreezingLayers, which treats a step count below 1 as having no
    // curves.
    if (freezingCurveSteps < 1) throw std::length_error("soil type: no freezing curve steps");
    RequireLayer(alpha, layer, "alpha");
    RequireLayer(Par_n, layer, "Par_n");
    RequireLayer(Par_m, layer, "Par_m");
    // Going from 1000 to 500 steps changes the needed length from 1001 to 501 and reallocates the
    // lists; the curves of the other layers are then 0 until they are built again.
    for (LayerTableList* list : {&liquidFractionCurve, &freezingSlopeCurve, &freezingShiftCurve})
        if (list->layers() != layerCount + 1 || list->length() != freezingCurveSteps + 1)
            list->Allocate(layerCount + 1, freezingCurveSteps + 1);

    // The Compute methods read the curves with the record's current minimum temperature and step
    // count, so both must stay unchanged until the next build.
    soil_hydraulics::FillFreezingCurves(alpha[layer], Par_n[layer], Par_m[layer], x, freezingCurveMinTemperature,
                                        freezingCurveSteps, liquidFractionCurve.Table(layer),
                                        freezingSlopeCurve.Table(layer), freezingShiftCurve.Table(layer));
}

namespace {

// Layers that the column operations can serve: the record's own arrays and curves as well.
int FreezingLayers(const SoilTypeRecord& soil) {
    // layers() counts layer 0 as well, so 13 tables reach layer 12.
    const long long curveLayers =
        soil.freezingCurveSteps < 1 ? -1
                                    : std::min({soil.liquidFractionCurve.layers(), soil.freezingSlopeCurve.layers(),
                                                soil.freezingShiftCurve.layers()}) - 1LL;
    // Strictly greater, because a curve also has an entry at index freezingCurveSteps. This
    // catches a step count raised after the curves were built; no layer is served then.
    const bool curvesFit = soil.liquidFractionCurve.length() > soil.freezingCurveSteps &&
                           soil.freezingSlopeCurve.length() > soil.freezingCurveSteps &&
                           soil.freezingShiftCurve.length() > soil.freezingCurveSteps;
    // Both water content limits take part because the shift of each layer is computed from them.
    return CoveredLayers(soil.layerCount, {curvesFit ? curveLayers : -1LL, LastIndex(soil.theta_sat.size()),
                                           LastIndex(soil.theta_res.size())});
}

}  // namespace

void SoilTypeRecord::ComputeLiquidFractions(std::span<double> fractions, std::span<const double> temperatures,
                                            std::span<const double> waterContents) const {
    const int last = CoveredLayers(FreezingLayers(*this), {LastIndex(fractions.size()),
                                                           LastIndex(temperatures.size()),
                                                           LastIndex(waterContents.size())});
    const int steps = freezingCurveSteps;
    const double coldest = freezingCurveMinTemperature;
    for (int i = 1; i <= last; ++i) {
        const double t = temperatures[i];
        // The curve serves temperatures above the coldest one up to and including 0. With the
        // default of -10, a layer at 0.5 gives 1, one at -10 gives 0, and one at -3 is looked up.
        if (t > 0.0) {
            fractions[i] = 1.0;
        } else if (t <= coldest) {
            fractions[i] = 0.0;
        } else {
            const double shift = soil_hydraulics::FreezingShift(freezingShiftCurve[i], steps, waterContents[i],
                                                                theta_sat[i], theta_res[i]);
            fractions[i] = soil_hydraulics::CurveValue(liquidFractionCurve[i], steps, coldest, t, shift);
        }
    }
}

void SoilTypeRecord::ComputeFreezingSlopes(std::span<double> slopes, std::span<const double> temperatures,
                                           std::span<const double> waterContents) const {
    const int last = CoveredLayers(FreezingLayers(*this), {LastIndex(slopes.size()),
                                                           LastIndex(temperatures.size()),
                                                           LastIndex(waterContents.size())});
    const int steps = freezingCurveSteps;
    const double coldest = freezingCurveMinTemperature;
    for (int i = 1; i <= last; ++i) {
        const double t = temperatures[i];
        // Beyond both ends the liquid fraction is constant, so its slope is 0. Here the coldest
        // temperature itself still belongs to the curve, unlike in ComputeLiquidFractions.
        if (t > 0.0 || t < coldest) {
            slopes[i] = 0.0;
        } else {
            const double shift = soil_hydraulics::FreezingShift(freezingShiftCurve[i], steps, waterContents[i],
                                                                theta_sat[i], theta_res[i]);
            slopes[i] = soil_hydraulics::CurveValue(freezingSlopeCurve[i], steps, coldest, t, shift);
        }
    }
}

void SoilTypeRecord::ComputeHeatCapacities(std::span<const double> temperatures, std::span<double> capacities,
                                           std::span<const double> unfrozenFractions,
                                           std::span<const double> addedTerm, std::span<const double> waterContents,
                                           double rhoWater, double cWater, double cIce0, double cIce20) const {
    // Starts from layerCount and not from FreezingLayers: the unfrozen fractions come from the
    // caller, so no freezing curve has to exist.
    const int last = CoveredLayers(layerCount, {LastIndex(temperatures.size()), LastIndex(capacities.size()),
                                                LastIndex(unfrozenFractions.size()), LastIndex(addedTerm.size()),
                                                LastIndex(waterContents.size()), LastIndex(DryDensity.size()),
                                                LastIndex(DryHeatCapacity.size())});
    for (int i = 1; i <= last; ++i) {
        const double t = temperatures[i];
        const double liquid = unfrozenFractions[i];
        // Mean of liquid and ice weighted by the liquid fraction: 0.25 with cWater 4187 and an ice
        // value of 2000 gives 1046.75 + 1500 = 2546.75.
        const double water = liquid * cWater + (1.0 - liquid) * soil_hydraulics::IceHeatCapacity(t, cIce0, cIce20);
        // Continuing with a water content of 0.3, rhoWater 1000 and dry values 1500 and 800:
        // 764025 + 1200000 = 1964025, plus the added term. Two unreplaced -1 defaults would
        // multiply to 1 and go unnoticed.
        capacities[i] = waterContents[i] * rhoWater * water + DryDensity[i] * DryHeatCapacity[i] + addedTerm[i];
    }
}
