#pragma once

#include <span>
#include <vector>

// Tracers that move with the water of one soil column in one water time
// step. Layers 1..L from the top; arrays have L + 1 elements. Fluxes in m/s,
// positive upward; mmFactor turns a rate into millimetres of the step. A
// tracer that stays behind when water evaporates is kept as an amount
// (concentration times millimetres of water), one that leaves with it as a
// concentration; both move in amounts of concentration times millimetres.
namespace solute_transport {

// An outflow share above this counts as the layer giving its own water only.
constexpr double kFullShare = 0.99999;
// A layer with no more water than this at the start passes none of its own tracer.
constexpr double kDryLayer = 0.001;

// The water of the column in the water time step.
struct Water {
    int layers = 0;   // L
    int gwLayer = 1;  // layer of the groundwater table
    std::span<const double> q;           // flux through the bottom of layer l; 0: the surface
    std::span<const double> theta;       // after the step
    std::span<const double> thetaStart;  // at the start of the flux iteration; element 0 the surface's
    std::span<const double> thetaSat;
    std::span<const double> thickness;   // m
    std::span<const double> lateral;
    std::span<const double> baseflowTake;
    std::span<const double> riverIn;
    std::span<const double> riverOut;
    std::span<const double> bottomFill;
    // The water at the surface that does not infiltrate: the direct runoff
    // rate, or with a pond the water that stays in it or overflows.
    double surfaceRate = 0;
    double dt = 0;        // s
    double mmFactor = 0;  // dt * 1000
    // With the groundwater model the saturated layers mix with the aquifer
    // part below the profile, this thick (m).
    bool groundwater = false;
    double aquiferBelow = 0;
};

// What one layer gave and took: in through the top (U), out through the
// bottom (Z), with the lateral outflow (X), the baseflow drainage (W) and
// the river outflow (V).
struct LayerAmounts {
    double U = 0, Z = 0, X = 0, W = 0, V = 0;
};

// Work arrays of a grid row, reused for every cell and step.
struct Work {
    explicit Work(int layers);
    int depth = 0;  // layers 1..depth are transported
    std::vector<double> share, lateral, drainage, river, flux;
    // The water a layer's tracer is in at the start: the baseflow drained
    // and the water filled in from below changed the start content before
    // the step, yet their tracer moves in it.
    std::vector<double> held;
    std::vector<LayerAmounts> amounts;  // of the last tracer moved
};

struct Tracer {
    bool evaporating = false;
    double maxConc = 0;     // caps what a flow carries of a tracer kept as an amount
    double riverConc = 0;   // of river water that enters the column
    double decay = 1;       // over the water time step
};

// Tracer amounts that left the column in the step.
struct Outflow {
    double interflow = 0;
    double baseflow = 0;
    double river = 0;
};

// The transported depth and the outflow shares of its layers; once per
// water time step, before the tracers are moved.
void PrepareColumn(const Water& water, Work& work);

// Moves one tracer: levels 0..L (0 the surface) in place, `start` receives
// their values before the move. groundwater: the groundwater model's
// concentration of the cell, mixed with the saturated layers; null without
// that model. Work::amounts holds each layer's amounts afterwards.
Outflow MoveTracer(const Water& water, Work& work, const Tracer& tracer, std::span<double> levels,
                   std::span<double> start, double* groundwater);

// The concentration of a stored value in a layer holding layerWaterMm of water (theta * 1000 * thickness).
inline double Concentration(bool evaporating, double stored, double layerWaterMm) {
    if (evaporating) return stored;
    return layerWaterMm > 0 ? stored / layerWaterMm : 0.0;
}

}  // namespace solute_transport
