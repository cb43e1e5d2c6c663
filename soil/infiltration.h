#pragma once

#include <span>
#include <vector>

struct SoilTypeRecord;

// The soil surface of one cell in one water time step: the split of the
// offered water before the flux iteration, macropores, and what becomes of
// the water the matrix did not take in. Amounts in mm per water time step,
// rates in m/s; mmFactor turns a rate into millimetres of the step.
namespace infiltration {

// Demand of one land-use layer in a water time step (mm).
struct LandUseDemand {
    bool vegetated = false;
    double remaining = 0;  // transpiration demand still to meet
    double served = 0;     // met from water at the surface
};

// Work arrays of a grid row, reused for every cell and step.
struct RowArrays {
    explicit RowArrays(int layers, int landUseLayers)
        : macroporeLayer(static_cast<std::size_t>(layers) + 1), capacity(static_cast<std::size_t>(layers) + 1),
          demands(static_cast<std::size_t>(landUseLayers) + 1) {}
    std::vector<double> macroporeLayer, capacity;
    std::vector<LandUseDemand> demands;  // land-use layers 0..N
};

// Serves the vegetated layers' demands in order from `water`; returns what is left.
double ServeDemands(double water, std::span<LandUseDemand> demands);

struct SurfaceWater {
    double input = 0;       // goes to the soil surface
    double snowDirect = 0;  // runs off at once
};

// The input I of the step with the snow share (a snow storage above 10 mm
// sends snowFraction of a positive input off at once; snowStorage < 0: no
// snow grid), the silting-up water and the pond. pond null: the cell has no
// pond; else the stored pond, replaced by all water now at the surface.
// silting is used up where it joins the input and stays for the direct
// runoff otherwise (pond off, silting-up of the direct-runoff kind).
SurfaceWater SplitSurfaceInput(double input, double snowStorage, double snowFraction, double& silting,
                               bool siltingIsStorage, double* pond, std::span<LandUseDemand> demands);

// Macropores of the layers whose centre lies above MacroDepth take the
// input above PMacroThresh, the deepest first, up to their capacity and
// their free pore space. Lowers inputFlux, raises theta and returns the
// millimetres taken. Arrays have L + 1 elements.
double InfiltrateMacropores(double mmFactor, double& inputFlux, const SoilTypeRecord& soil, int layers,
                            std::span<double> capacity, std::span<double> theta, std::span<double> macroporeLayer);

struct SurfaceBalance {
    double excess = 0;        // mm
    double infiltration = 0;  // mm through the surface
    double directRunoff = 0;  // m/s
    double pond = 0;          // mm, the pond after the step (with a pond)
};

// After the flux iteration: q0 the surface flux (negative = infiltration),
// bottomFill the water a negative baseflow pushed to the surface (m/s),
// macropore the millimetres the macropores took. With a pond (maxPond not
// null) the water left at the surface stays up to the maximum and only the
// rest runs off; pondBefore is the pond the surface input stored.
SurfaceBalance BalanceSurface(double inputFlux, double snowDirect, double q0, double bottomFill, double macropore,
                              double silting, double mmFactor, const double* maxPond, double pondBefore);

}  // namespace infiltration
