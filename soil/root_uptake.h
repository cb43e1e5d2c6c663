#pragma once

#include <span>
#include <vector>

class modelobject;
struct SoilTypeRecord;

// Root water uptake and soil evaporation of one soil column in one water
// time step. Layers 1..L from the top; arrays have L + 1 elements; z[0] is
// the surface elevation and z[i] the bottom of layer i; rates in m/s.
namespace root_uptake {

struct RootParameters {
    double rootDist = 0;      // shape of the root profile
    double hReduDry = 0;      // suction (m) where the dryness reduction starts
    double tReduWet = 0;      // relative content where the wetness reduction starts
    double limitReduWet = 0;  // reduction factor reached at saturation
};

// Everything of the column the kernels read or fill.
struct Column {
    const SoilTypeRecord* soil = nullptr;
    int layers = 0;
    std::span<const double> z;
    std::span<double> theta;
    std::span<double> rootFraction, transpiration, evaporation, etr, weight;
    std::span<double> received;  // work space of TakeUptake: what a layer took over from layers above it
};

// The first layer up from L that is not saturated; 1 when all are.
int GroundwaterLayer(std::span<const double> theta, std::span<const double> thetaSat, int layers);

struct NegativeContent {
    int layer = 0;
    double theta = 0;
};

// Work arrays of a grid row, reused for every cell and step.
struct RowArrays {
    explicit RowArrays(int layers)
        : rootFraction(static_cast<std::size_t>(layers) + 1), transpiration(static_cast<std::size_t>(layers) + 1),
          evaporation(static_cast<std::size_t>(layers) + 1), weight(static_cast<std::size_t>(layers) + 1),
          received(static_cast<std::size_t>(layers) + 1), layerSinks(static_cast<std::size_t>(layers) + 1) {}
    std::vector<double> rootFraction, transpiration, evaporation, weight, received;
    std::vector<double> layerSinks;  // uptake and evaporation of each layer over all land uses
    std::vector<NegativeContent> negatives;
};

// Spreads the transpiration demand over the rooted layers by the root
// profile, reduced where a layer is too dry or too wet; shares passed on
// below the table g and the evaporation demand are evaporated from the top
// down to evapMaxDepth. rootDepth is raised to layer 1's thickness.
// Returns the number of rooted layers. `module` does the interpolation.
int DistributeTranspiration(const modelobject& module, const RootParameters& p, double evaporationDemand, double dt,
                            double evapMaxDepth, Column& c, double& rootDepth, double cover,
                            double transpirationDemand, int g);

// Takes the uptake of layers 1..n from the water contents; layers below the
// table g draw on the saturated zone from g down, never below field
// capacity; a layer's rate taken over by a deeper layer is drawn there once.
// A layer below the first stops at theta_r, or where it is, when it already
// lies below. Returns the uptake (m/s).
double TakeUptake(Column& c, int n, int g, double dt);

// Takes the soil evaporation of layers 1..n; a layer driven below 0 is set
// to 0 and listed in `negatives`. Returns the evaporation (m/s) and raises
// activeTopLayer to the last layer handled.
double TakeEvaporation(Column& c, int n, double dt, int& activeTopLayer, std::vector<NegativeContent>& negatives);

// Water (m, mode 1) or mean relative saturation (other modes) between two
// depths (m); bottom 9999.0 means the whole profile; nodata when the bottom
// is not below the surface or the top lies above it.
double AverageOverDepth(double top, double bottom, const SoilTypeRecord& soil, int layers,
                        std::span<const double> theta, int mode, double nodata);

}  // namespace root_uptake
