#pragma once

#include <span>

// Per-column pieces of the initial soil state, on plain values. Layers are
// 1..L; arrays indexed by layer have L + 1 elements. z holds the layer
// boundaries: z[0] the surface, z[l] the lower boundary of layer l.
namespace soil_column {

// Layer a above whose centre of layer a + 1 the start water contents are in
// equilibrium, from L and ini_gw_level: floor((L - 1) / ini_gw_level) + 1
// rounded by truncation. A result of L or more, or a quotient that is not
// finite, gives L - 1 so that the reference layer exists; a negative one 0.
int ReferenceLayerFromDivisor(int layers, double iniGwLevel);

// The same from a groundwater distance (negative below the surface): 0 when
// the table lies within layer 1, else the smallest m with the table within
// layer m + 1; limited to L - 1 as above.
int ReferenceLayerFromTable(double distance, std::span<const double> z, int layers);

struct GroundwaterTable {
    double distance = 0;    // m, negative below the surface
    int level = 0;          // layer holding the table; 0: none saturated
    double thetaAbove = 0;  // water content of the layer above it
};

// Walks up from layer L - 1 to the top of the saturated zone that starts
// at the bottom (a layer is saturated above 0.9995 theta_sat). With
// keepDistance the given distance stays; otherwise the table lies at the
// bottom, or at the top of the highest saturated layer found.
GroundwaterTable FindGroundwaterTable(std::span<const double> theta, std::span<const double> thetaSat,
                                      std::span<const double> z, int layers, bool keepDistance, double distance);

// The layer holding a drain at drainDepth (m below the surface): 0 when the
// drain lies less than 0.01 m deep, L when it lies below the profile.
int DrainageLayer(double drainDepth, std::span<const double> z, int layers);

// Relative water content of the root zone 0..rootDepth (the profile below
// its bottom counts as dry); theta(1) without roots.
double RootZoneMoisture(double rootDepth, std::span<const double> theta, std::span<const double> thickness,
                        std::span<const double> z, int layers);

}  // namespace soil_column
