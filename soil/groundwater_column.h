#pragma once

#include <span>

struct SoilTypeRecord;

// The saturated bottom of one soil column in one water time step: its
// baseflow, the layer that holds its table, the new table and the recharge,
// and the share of a river's exchange that depends on the column alone.
// Layers 1..L from the top; arrays have L + 1 elements; z[0] is the surface
// elevation and z[l] the bottom of layer l (m). Fluxes in m/s, positive
// upward; water contents as volume fractions.
namespace groundwater_column {

constexpr double kSaturatedFraction = 0.9995;  // of theta_sat
constexpr double kFieldCapacitySuction = 3.45; // m

// The soil column the kernels work on.
struct Store {
    const SoilTypeRecord* soil = nullptr;
    int layers = 0;  // L
    std::span<const double> z;
    std::span<double> theta;

    double Thickness(int l) const;
    double ThetaSat(int l) const;
    double FieldCapacity(int l) const;
    bool Saturated(int l) const;
};

// Baseflow (m/s) of a subbasin's exponential store: the maximum baseflow
// (mm per model step) times exp(distance / kelsqlat), spread over the model
// step of substeps x nWater water time steps of mmFactor mm per m/s.
double RecessionBaseflow(double maxBaseflow, double distance, double inverseKelsqlat, int substeps, int nWater,
                         double mmFactor);

// A negative baseflow enters from below: the lowest layers that are not
// saturated fill up first, into bottomFill[l]; water that finds no room
// goes to bottomFill[0]. Nothing for a baseflow at or above 0.
void FillFromBelow(Store& s, double baseflow, double dt, std::span<double> bottomFill);

// The first layer up from L that is not saturated; 1 when all are.
int GroundwaterLayer(const Store& s);

struct Drainage {
    int layer = 1;       // the table's layer after the walk, at most L
    double unmet = 0;    // m/s of the baseflow no layer could give
};

// A baseflow at or above 0 drains the layers from g down to field capacity,
// each in turn, into baseflowTake; the table moves down past every layer at
// or below field capacity. thetaCheck holds the field capacity of every
// layer visited.
Drainage DrainToFieldCapacity(Store& s, double baseflow, int g, double dt, std::span<double> thetaCheck,
                              std::span<double> baseflowTake);

// The new table elevation from the content of layer g, with thetaAbove
// (the content of the layer's unsaturated part) first lowered by the net
// outflow of the layer (m/s, when positive), but not below field capacity.
// Water pumped from the saturated zone (mm): layers g and down give theirs
// above field capacity, the upper first; a rest they cannot give comes from
// the deepest layers down to their residual content. Returns the layer that
// now holds the table and leaves in `mm` what no layer could give.
int PumpFromSaturatedZone(Store& s, int g, double& mm);

// Takes mm from the layers, the deepest first, down to their residual
// content; adds each layer's share times perMm to `taken` when given.
// Returns what no layer could give.
double TakeDownToResidual(Store& s, double mm, std::span<double> taken = {}, double perMm = 0);

// What TakeDownToResidual can take from the column (mm).
double WaterAboveResidual(const Store& s);

double NewTableElevation(const Store& s, int g, double netOutflow, double dt, double& thetaAbove);

// Storage change (mm) of the saturated zone while the table moves from
// oldTable to newTable within layer g; thetaStart is the layer's content at
// the start of the water time step.
double StorageChange(const Store& s, int g, double thetaStart, double oldTable, double newTable);

// --- The river's side of the exchange ---

struct River {
    double depth = 0;      // m below the surface
    double width = 0;      // m
    double colmation = 0;  // 1/s
    double cellSize = 0;   // m
};

// The first layer whose bottom lies at least `depth` below the surface;
// L + 1 when the profile ends above it, 1 without layers.
int LayerAtDepth(const Store& s, double depth);

// Exfiltration from a table at tableZ above the river bed into the layers
// g..m (m the bed layer) as far as their drainable water allows; returns
// the exfiltration rate (m/s over the cell) that the layers give.
double Exfiltrate(const Store& s, const River& river, int g, double tableZ, std::span<const double> thetaStart,
                  std::span<const double> thetaMean, double dt, std::span<double> riverOut);

// The inflow (m3/s) that a river of cross-section A (m2) gives to a table
// at or below its bed: from the river's water level down to the head of
// the table (tableZ above the bed layer, else the head of that layer).
double InfiltrationCapacity(const Store& s, const River& river, double crossSection, int g, double tableZ,
                            std::span<const double> heads);

struct Inflow {
    double rest = 0;       // m/s that found no room
    bool visited = false;  // a layer took part
};

// Spreads an inflow I (m/s) into the layers of the river bed as far as
// they have room, into riverIn.
Inflow DistributeInflow(const Store& s, const River& river, double crossSection, int g, double inflow,
                        std::span<const double> thetaStart, std::span<const double> thetaMean, double dt,
                        std::span<double> riverIn);

}  // namespace groundwater_column
