#pragma once

#include <span>

struct SoilTypeRecord;

// Kernels of the flux iteration of one soil column and one water time step.
// Layers 1..L from the top; every array has L + 1 elements. Fluxes in m/s,
// positive upward: q[0] through the surface, q[i] through the bottom of
// layer i. z[0] is the surface elevation, z[i] the bottom of layer i.
namespace vertical_flow {

// Counts of the excess limiter, for benchmarks.
struct LimiterCounts {
    long long calls = 0;
    long long bisections = 0;   // the heads cross at the full flux
    long long allHalvings = 0;  // the factor ends at 2^-51
    long long shortcuts = 0;    // of those, known without the halvings
};

struct Column {
    const SoilTypeRecord* soil = nullptr;
    int layers = 0;                // L
    double groundwaterLevel = 0;   // the grid value; its integer part is g
    double groundwaterDistance = 0;
    std::span<const double> z;
    std::span<const double> liquid;  // liquid fraction per layer
    std::span<double> theta, thetaStart, thetaMean, thetaCheck, suctionStart;
    std::span<double> lateral, riverIn, riverOut, q, heads;
    LimiterCounts* counts = nullptr;

    int GroundwaterLayer() const { return static_cast<int>(groundwaterLevel); }
    double Thickness(int i) const { return z[static_cast<std::size_t>(i) - 1] - z[static_cast<std::size_t>(i)]; }
    double Centre(int i) const { return (z[static_cast<std::size_t>(i) - 1] + z[static_cast<std::size_t>(i)]) / 2; }
};

// Settings of the cell that the flux kernel needs besides the column.
struct FluxSettings {
    double drainSpacing = 0;        // m; drains only when drainLayer > 0
    int drainLayer = 0;             // the drainage_level value with drainage on, else 0
    double drainageDensity = 0;     // of the subbasin
    double tanBeta = 0;
    double cellSize = 0;
    int clayLayer = 0;
    double clayKsat = 0;
    double thawDepth = 0;           // m; used when hasThawDepth
    bool hasThawDepth = false;
    double reducedKsat = 1e-9;
};

struct RiverSums {
    double infiltration = 0;
    double exfiltration = 0;
};

// Whether the river may take part in the limiter of excess and deficit.
struct RiverRules {
    bool mayGiveWay = false;  // groundwater model on and interaction >= 2
    bool mayTakeOver = false; // groundwater model on and interaction >= 1
};

// The cell's exchange with a river, run at the start of every flux
// computation; it fills riverIn, riverOut and the sums.
class RiverExchange {
public:
    virtual void Exchange(Column& c, RiverSums& sums) = 0;

protected:
    ~RiverExchange() = default;
};

double ComputeDarcyFlux(double k, double headA, double headB, double thicknessA, double thicknessB);

void ComputeLayerHeads(Column& c, int iteration, int activeTopLayer);

// Returns the drain flow of this iteration (m/s). `input` is the surface
// input (m/s); a permafrost cut lowers it in place. `river` (may be null)
// exchanges with the river first.
double ComputeVerticalFluxes(Column& c, const FluxSettings& s, double& input, double dt, int activeTopLayer,
                             RiverExchange* river = nullptr, RiverSums* sums = nullptr);

// Scales the flux q through the bottom of `layer` (and its lateral flow) back
// until the predicted heads no longer cross, by bisection. `shortcut` false
// always runs the halvings (for tests).
double LimitInterLayerFlux(Column& c, double thetaA, double thetaB, double qAbove, double q, double qBelow,
                           double dt, int layer, bool shortcut = true);

void RedistributeExcessWater(Column& c, double dt, int passLimit, int activeTopLayer, const RiverRules& rules,
                             RiverSums& sums);

// Returns the largest change of water content (0 for an empty range).
double UpdateWaterContent(Column& c, double dt, int iteration, int activeTopLayer);

struct IterationResult {
    int iterations = 0;
    double lastError = 0;
    double drainFlow = 0;  // m/s, of the last iteration
};

// The flux iteration of one water time step: heads, fluxes, the excess
// limiter and the update, until the largest change is at or below the
// tolerance (five times larger from the 21st iteration) or maxIterations.
IterationResult IterateFluxes(Column& c, const FluxSettings& s, double& input, double dt, int activeTopLayer,
                              double tolerance, double maxIterations, const RiverRules& rules, RiverSums& sums,
                              RiverExchange* river = nullptr);

}  // namespace vertical_flow
