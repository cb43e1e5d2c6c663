#pragma once

// Per-direction kernels of surface routing: the flow resistance of a land
// use and the Manning-Strickler velocity and discharge toward one neighbour.
// Plain values in, plain values out; nothing is allocated.
namespace surface_flow {

// Cultivation types of the land-use table; any other value has constant roughness.
inline constexpr int kConserving = 1;
inline constexpr int kNonConserving = 2;

// What a land-use record gives one cell on the step date.
struct Roughness {
    int cultivation = 0;
    double strickler = 0;       // K_ST
    double largeStemDrag = 0;   // drag coefficient for stem Reynolds numbers from 10000
    double cropDistanceX = 0;   // m
    double cropDistanceY = 0;   // m
    double low[3] = {};         // a, b, p below the Reynolds number 20000
    double high[3] = {};        // a, b, p from it
    double residueCoverage = 0; // fraction
    double stemDiameter = 0;    // m; only read for non-conserving cultivation
};

struct ResistanceLimits {
    double wakeLengthError = 0;  // m
    int wakeLengthIterations = 0;
    double cropRoughnessDepth = 0;  // m
};

// Strickler coefficient k at velocity v (m/s), flow depth y (m) and the root
// s of the slope. Conserving cultivation without residue cover and
// non-conserving cultivation at a standstill keep K_ST.
double FlowResistance(const Roughness& roughness, const ResistanceLimits& limits, double v, double y, double s);

struct VelocityLimits {
    double error = 0;  // m/s
    int iterations = 1;
};

struct DirectionFlow {
    double velocity = 0;  // m/s
    double flux = 0;      // m3/s
    // Held by a speed cap: methods 1 to 4 the share's water within the
    // maximum sub time step while the velocity would cross more than the
    // cell in it, method 5 its velocity cap.
    bool capped = false;
};

// What the velocity of one direction depends on, methods 1 to 4.
struct DirectionInput {
    double cellSize = 0;          // m
    double share = 0;
    double depth = 0;             // h, m
    double slopeRoot = 0;         // s
    double startVelocity = 0;     // m/s
    double maximumSubstep = 0;    // s
    double criticalShear = 0;     // N/m2
    double concentration = 1;     // F
};

// The velocity that carries the share's discharge in normal flow, with the
// flow concentrated into rills at the critical shear stress and the depth
// held to what the cell has.
DirectionFlow ManningFlow(const DirectionInput& input, const Roughness& roughness, const ResistanceLimits& resistance,
                          const VelocityLimits& limits);

// Method 5: a fixed roughness, at most 1/20 of the flow length per minimum sub time step.
DirectionFlow SimpleFlow(double depth, double slopeRoot, double flowLength, double cellSize, double minimumSubstep);

}  // namespace surface_flow
