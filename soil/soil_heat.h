#pragma once

#include <span>
#include <vector>

struct SoilTypeRecord;

// Heat kernels of one soil column. Layers 1..L from the top; every array has
// L + 1 elements and element 0 is unused unless said. Temperatures in degC,
// heat fluxes in W/m2 and water fluxes in m/s, both positive upward.
namespace soil_heat {

constexpr double kAirConductivity = 0.0262;   // W/(m K)
constexpr double kWaterHeatCapacity = 4187000; // J/(m3 K), of advected water

// Conductivity of every layer from its liquid fraction f and water content.
void ComputeThermalConductivity(std::span<double> lambda, const SoilTypeRecord& soil, std::span<const double> f,
                                std::span<const double> theta, double lambdaWater, double lambdaIce, int layers);

// Replaces the freezing slopes s by the latent term of each layer (J/(m3 K)).
void ComputeLatentHeat(std::span<const double> theta, std::span<const double> thetaRes, std::span<double> s,
                       double latentHeat, double rhoWater, int layers);

// Explicit fluxes q[0..L] through the surface (air at n T_air) and the
// layer bottoms (T_low below the last layer).
void ComputeHeatFluxes(std::span<double> q, std::span<const double> lambda, std::span<const double> d,
                       std::span<const double> T, double lowerTemperature, double airTemperature, double nFactor,
                       int layers);

void ComputeTemperatureChange(std::span<double> change, std::span<const double> q, std::span<const double> d,
                              std::span<const double> capacity, double seconds, int layers);

// Adds the change from the last layer up; with `bound` each new temperature
// stays within what the directions of its two fluxes allow, judged against
// the temperatures before the step.
void UpdateTemperatures(std::span<double> T, std::span<const double> before, std::span<const double> change,
                        std::span<const double> q, bool bound, double lowerTemperature, double airTemperature,
                        int layers);

// What the implicit step needs of the cell besides its column.
struct Boundary {
    double airTemperature = 0;
    double nFactor = 1;
    double lowerTemperature = 0;
    bool hasLowerHeatFlux = false;  // then E = T_L + H d_L / (2 lambda_L)
    double lowerHeatFlux = 0;       // H, W/m2
    bool snow = false;              // snow on the cell: infiltrating water arrives at 0 degC
};

// Work arrays of the tridiagonal system, L + 1 elements each.
struct Diagonals {
    std::span<double> a, b, c, r;
};

// One implicit step of `seconds`: conduction (method 11) and, for method 12
// and above, heat carried by the water fluxes w[0..L] and the macropore
// infiltration m[1..L] (water entering a layer negative). Writes Tnew[1..L].
void BuildHeatEquation(int method, std::span<const double> lambda, std::span<const double> capacity,
                       std::span<const double> d, double seconds, const Boundary& boundary, std::span<const double> T,
                       Diagonals work, std::span<double> Tnew, std::span<const double> m, std::span<const double> w,
                       int layers);

// The freezing temperature of a layer: the temperature step of the first
// entry of its liquid-fraction curve at or below `fraction`.
double FreezingTemperature(const SoilTypeRecord& soil, int layer, double fraction);

// Depth of the thaw front (m, negative below the surface; 0 for none) from
// the layer temperatures, their freezing temperatures Tf, the layer
// boundaries z[0..L] and the lower-boundary temperature.
double ThawDepth(std::span<const double> T, std::span<const double> Tf, std::span<const double> z,
                 double lowerTemperature, int layers);

// The trial step's count of heat steps in the model step of `stepSeconds`:
// the smallest n for which the step is neither too long nor, while the
// trial change of layer 1 exceeds a quarter of n times the air's lead,
// longer than the shortest step. Never more than one step per second.
int HeatStepCount(double stepSeconds, double airTemperature, double topTemperature, double trialChange,
                  double shortestStep, double longestStep);

// Combines the heat steps with the water steps: both counts, and the heat
// steps per water step.
struct StepCounts {
    int water = 1;
    int heat = 1;
    int heatPerWater = 1;
};
StepCounts CombineSteps(int nHeat, int nWater);

// The length of each of `heatSteps` heat steps in a sub-step of
// `subStepSeconds`: together they last the sub-step, in fractions of a
// second where the count does not divide it.
double HeatStepSeconds(double subStepSeconds, int heatSteps);

// Heat work arrays of one grid row, reused for every cell of the row.
struct Work {
    explicit Work(int layers);
    std::vector<double> trial, before, lambda, latent, capacity, flux, change, a, b, c, r, next, freezing,
        macropore;
    double nFactor = 1;
};

}  // namespace soil_heat
