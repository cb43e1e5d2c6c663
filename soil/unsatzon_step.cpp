// The soil-water sub-step: the cells in parallel over rows, their
// statistics row by row in order beside them, then the control-cell
// records in the calling thread.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "framework/buffered_write.h"
#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "framework/memory_grid.h"
#include "framework/parallel_failure.h"
#include "framework/signals.h"
#include "framework/zones.h"
#include "soil/groundwater_column.h"
#include "soil/soil_heat.h"
#include "soil/unsatzon.h"
#include "soil/unsatzon_row_work.h"
#include "soil/vertical_flow.h"
#include "tables/soil_type.h"

namespace {

// Advances the soil water of the grid by one sub-step and turns the result into sums, records and
// output. Step opens the parallel region, ComputeSoilColumns shares out the rows, and ComputeCell
// divides the sub-step of a cell into water time steps that WaterStep carries out one after the
// other. Fluxes are rates in m/s during a water time step and are added to the cell's grids in mm
// through mmFactor. The row's RowWork passes values between these methods and is overwritten by
// the next cell, so whatever must outlast a cell goes into the grids or the record buffers.
constexpr double kFieldCapacitySuction = 3.45;
// Relative round-off within which a baseflow takes the whole column.
constexpr double kWholeColumn = 1e-9;

// Covers both ways an optional grid can be absent: a null pointer, and a grid object that was
// never allocated.
double ValueOr(const Grid* grid, int row, int column, double fallback) {
    return grid && *grid ? (*grid)[row][column] : fallback;
}

// Grids of options that are off stay unallocated, so writing to them is silently skipped.
void SetIf(Grid& grid, int row, int column, double value) {
    if (grid) grid[row][column] = value;
}

void AddIf(Grid& grid, int row, int column, double value) {
    if (grid) grid[row][column] += value;
}

// The module's river exchange for the flux iteration of one cell.
class CellRiver final : public vertical_flow::RiverExchange {
public:
    // Holds references only, so it must not outlive the module and the RiverCell of the cell being
    // computed. WaterStep sets the river's gwLayer and reserved before each iteration that calls
    // back through here.
    CellRiver(unsatzonmodellklasse& module, unsatzonmodellklasse::RiverCell& cell) : module_(module), cell_(cell) {}
    void Exchange(vertical_flow::Column& c, vertical_flow::RiverSums& sums) override {
        module_.ExchangeWithRivers(cell_, c, sums);
    }

private:
    unsatzonmodellklasse& module_;
    unsatzonmodellklasse::RiverCell& cell_;
};

// The water time steps of a sub-step with methode 3: as many as the layer
// down to the table with the shortest passage of water asks for, each at least
// minimumStep long.
int DynamicWaterStepCount(const SoilTypeRecord& soil, std::span<const double> theta, std::span<const double> liquid,
                          double level, int layers, double input, double dtSub, double minimumStep) {
    // Starting from the whole sub-step means that slow layers never ask for less than one water
    // time step.
    double dtMin = dtSub;
    // The top layer counts even when the table is at the surface. A level of 3.4 examines layers 1
    // to 3, a level of 3 layers 1 and 2.
    for (int i = 1; i == 1 || i < level; ++i) {
        if (i > layers) break;
        const double d = soil.thickness[At(i)];
        const double k = soil.ksat[At(i)];
        // With water coming in, the layer is taken at its saturated conductivity, the fastest
        // passage. Without it the present moisture decides, and a layer that conducts nothing sets
        // no limit.
        if (input != 0) {
            dtMin = std::min(dtMin, d / k);
        } else {
            const double kr = soil.GetRelativeConductivityFromTheta(i, theta[At(i)], liquid[At(i)]);
            if (kr > 0) dtMin = std::min(dtMin, d / (kr * k));
        }
    }
    // For a sub-step of 900 s a shortest passage of 100 s gives 9 steps; a minimumStep of 300 s
    // reduces that to 3. Rounding up keeps a step from exceeding the limit that was found.
    return static_cast<int>(std::ceil(dtSub / std::max(dtMin, minimumStep)));
}

// The layer whose bottom first reaches the clay depth; the last layer when none does.
int ClayLayer(std::span<const double> thickness, int layers, double clayDepth) {
    // Layers of 0.1, 0.2 and 0.3 with a clay depth of 0.25 add up to 0.1, then 0.3, so layer 2 is
    // returned.
    double depth = 0;
    for (int l = 1; l <= layers; ++l) {
        depth += thickness[At(l)];
        if (depth >= clayDepth) return l;
    }
    return layers;
}

}  // namespace

// The time plan of one cell's sub-step, made once by PlanWaterSteps. dtWater and mmFactor both
// follow from nWater and have to be recomputed together if it changes.
struct unsatzonmodellklasse::WaterSteps {
    double dtSub = 0;  // s
    int nWater = 1;
    soil_heat::StepCounts steps;
    double heatSeconds = 0;
    double dtWater = 0;   // s
    double mmFactor = 0;  // mm of one m/s over a water time step
};

// What the water time steps of one cell share.
struct unsatzonmodellklasse::CellStep {
    // Built anew for each cell, so optional flux settings such as the thaw depth cannot carry over
    // from the cell before. The soil record is held by reference and the bound columns point into
    // the grids and the row's work arrays.
    CellStep(int r, int c, int j, const SoilTypeRecord& soilType, double water, const WaterSteps& steps)
        : row(r), column(c), subbasin(j), soil(soilType), input(water), plan(steps) {}
    int row;
    int column;
    int subbasin;
    const SoilTypeRecord& soil;
    double input;  // the water input grid's value
    WaterSteps plan;
    vertical_flow::Column col;
    vertical_flow::FluxSettings flux;
    vertical_flow::RiverRules rules;
    root_uptake::Column roots;
    bool drainedWhole = false;  // the groundwater model takes all the column holds
};

void unsatzonmodellklasse::Step(std::int64_t, std::int64_t, std::int64_t, std::int64_t) {
    if (!IsEnabled()) return;
    // An exception must not leave an OpenMP region, so the rows record their failure here and it
    // is thrown again once the threads have joined.
    ParallelFailure failure;
    statisticRows_.Reset(1, gridRows);
#pragma omp parallel
    ComputeSoilColumns(failure);
    // Reported before ThrowIfAny, which does not return when a failure was recorded.
    if (failure.Code() == ParallelFailure::kAllocationFailure) ReportAllocationError(1);
    failure.ThrowIfAny();
    // Takes up the finished rows whose statistics were not gathered beside the loop.
    statisticRows_.Drain([this](int r) { GatherRowStatistics(r); });
    WriteControlCellProfiles();
}

// Meant to be called inside a parallel region: the loop directive below divides the rows among the
// threads already running.
void unsatzonmodellklasse::ComputeSoilColumns(ParallelFailure& failure) {
    // A row's cells are final when the row is done: its statistics follow
    // the rows in order beside the loop.
    const auto gather = [this](int r) { GatherRowStatistics(r); };
#pragma omp for schedule(runtime)
    for (int r = 1; r <= gridRows; ++r) {
        // A worksharing loop cannot be left early, so after a failure the remaining rows are
        // passed over one by one.
        if (failure.Code() != 0) continue;
        const bool done = failure.Guard([&] {
            // Allocated inside the guarded function, so that running out of memory is recorded
            // like other failures of the row. One set per row also keeps threads from sharing work
            // arrays.
            RowWork work(layerCount, landUseLayers, tracerCount);
            const ActiveRowRange range = activeRowRanges[r];
            for (int c = FirstActiveColumn(range); c <= range.lastCol; ++c) {
                bool computed = false;
                if (IsActive(r, c) && OwnCell(r, c)) {
                    if (GlacierFraction(r, c) < 1) {
                        ComputeCell(r, c, work);
                        computed = true;
                    } else {
                        ZeroGlacierCell(r, c);
                    }
                }
                // Has to happen before the next column, which overwrites the work arrays. It
                // stands outside the activity test, so that a control cell that was not computed
                // still gets its record.
                if (r == controlRow && c == controlColumn && OwnCell(r, c)) AppendControlCellRecords(work, computed);
                qDownGrid[r][c] = qDownStack[r][c][0];
            }
        });
        // A row that failed is never reported as finished, so its half-computed cells do not enter
        // the statistics.
        if (done) failure.Guard([&] { statisticRows_.Finish(r, gather); });
    }
}

// For cells wholly under a glacier. Fluxes, ponding storage and the step count become zero, while
// moisture, heads and groundwater level keep their last values, as no stack is touched.
void unsatzonmodellklasse::ZeroGlacierCell(int r, int c) {
    if (drainageSwitch == 1) SetIf(drainageFlow, r, c, 0);
    if (groundwaterActive) {
        SetIf(riverInfiltrationGrid, r, c, 0);
        SetIf(riverExfiltrationGrid, r, c, 0);
    }
    for (Grid* g : {&infiltrationExcess, &totalInfiltration, &directflow, &interflowGrid, &macroporeInfiltration,
                    &groundwaterRecharge, &capillaryRise, &percolation, &baseflowGrid})
        SetIf(*g, r, c, 0);
    if (pondSwitch == 1) SetIf(pondingStorage, r, c, 0);
    if (methode == 3) SetIf(substepGrid, r, c, 0);
    SetIf(waterAboveResidual, r, c, 0);
}

// One cell's sub-step in the order of its algorithm: its outputs reset, the
// water time steps planned, the column bound, every water time step, and
// what the sub-step leaves in the cell's grids.
void unsatzonmodellklasse::ComputeCell(int r, int c, RowWork& w) {
    ResetCellOutputs(r, c, w);
    const SoilTypeRecord& soil = SoilOf(r, c);
    const double input = ValueOr(waterInput, r, c, 0);
    // The plan comes before the binding because it settles nWater, which the tracer decay and the
    // river's time step below depend on.
    CellStep cell{r, c, SubbasinOf(r, c), soil, input, PlanWaterSteps(r, c, soil, input, w)};
    PrepareTracerStep(w, cell.plan.nWater);
    BindColumn(r, c, soil, w, cell.col);
    SetFluxSettings(r, c, cell.subbasin, cell.flux);
    // The two river rules need an active groundwater model as well as the interaction level: level
    // 1 switches on the second rule, level 2 both.
    cell.rules = {groundwaterActive != 0 && surfaceWaterInteraction >= 2,
                  groundwaterActive != 0 && surfaceWaterInteraction >= 1};
    RiverCell river;
    river.row = r;
    river.column = c;
    river.dtWater = cell.plan.dtWater;
    CellRiver exchange(*this, river);
    BindRoots(soil, cell.col, w, cell.roots);
    // The groundwater model capped this column's outflow at all it could give.
    cell.drainedWhole =
        waterAboveResidual && baseflowGrid[r][c] > 0 &&
        baseflowGrid[r][c] * cell.plan.dtSub * 1000 >=
            groundwater_column::WaterAboveResidual({&soil, layerCount, cell.col.z, cell.col.theta}) *
                (1 - kWholeColumn);
    // Within this loop baseflowGrid is handled as a rate in m/s, which is why the test above
    // multiplies it by dtSub * 1000 to compare it with a depth in mm. FinishCell converts it
    // afterwards.
    for (int step = 1; step <= cell.plan.nWater; ++step) {
        WaterStep(cell, river, groundwaterActive ? &exchange : nullptr, w);
    }
    FinishCell(cell, w);
}

// The pieces of ComputeCell run once per cell or water time step, so they
// are inlined into it.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::ResetCellOutputs(int r, int c, RowWork& w) {
    // AddStepOutputs adds to these grids once per water time step, so they must start the sub-step
    // at zero. baseflowGrid is left out because the water time steps still need its rate.
    for (Grid* g : {&drainageFlow, &riverInfiltrationGrid, &riverExfiltrationGrid, &macroporeInfiltration,
                    &irrigationAmounts, &infiltrationExcess, &totalInfiltration, &directflow, &interflowGrid,
                    &groundwaterRecharge, &percolation, &capillaryRise})
        SetIf(*g, r, c, 0);
    std::fill(w.etrLayer.begin(), w.etrLayer.end(), 0.0);
}

// Finds the number of water time steps first and derives the durations from it. The heat trial
// goes ahead of the water count because w.liquid, which it is given, is then read for the
// conductivities.
[[gnu::always_inline]] inline
unsatzonmodellklasse::WaterSteps unsatzonmodellklasse::PlanWaterSteps(int r, int c, const SoilTypeRecord& soil,
                                                                      double input, RowWork& w) {
    const bool heat = heatSwitch > 0;
    const int nHeat = heat ? TrialHeatSteps(r, c, w.heat, w.liquid) : 1;
    WaterSteps plan;
    plan.dtSub = timeStep * 60 / substepCount;
    if (methode == 3) {
        plan.nWater = DynamicWaterStepCount(soil, std::span<const double>(thetaStack[r][c], At(layerCount) + 1),
                                            w.liquid, groundwaterLevel[r][c], layerCount, input, plan.dtSub,
                                            minimumDynamicStep);
    }
    plan.steps = {plan.nWater, nHeat, 1};
    if (heat) {
        // Combining the two counts can change the number of water time steps, so the lengths below
        // are taken from the combined plan.
        plan.steps = soil_heat::CombineSteps(nHeat, plan.nWater);
        plan.nWater = plan.steps.water;
    }
    plan.heatSeconds = soil_heat::HeatStepSeconds(plan.dtSub, plan.steps.heat);
    plan.dtWater = plan.dtSub / plan.nWater;
    // For 60 minutes, 4 sub-steps and 9 water time steps the factor is 100000: a flux of 1e-6 m/s
    // over 100 s is 0.1 mm.
    plan.mmFactor = timeStep * 60000 / substepCount / plan.nWater;
    return plan;
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::PrepareTracerStep(RowWork& w, int nWater) {
    for (int t = 1; t <= tracerCount; ++t) {
        // The decay of a sub-step spread evenly over its water time steps.
        const double decay = tracers[At(t)].decay;
        // The root makes the repeated factors multiply to the factor of the sub-step: 0.81 over
        // two water time steps is 0.9 each. A factor of 1 needs no root.
        w.decay[At(t)] = nWater == 1 || decay == 1 ? decay : std::pow(decay, 1.0 / nWater);
        w.directSums[At(t)] = w.interflowSums[At(t)] = w.baseflowSums[At(t)] = w.riverSums[At(t)] = 0;
    }
}

// Moisture, fluxes and heads are bound to the cell's own levels in the stacks, so whatever the
// iteration writes to them is the new state without a copy back. The remaining arrays are the
// row's scratch space.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::BindColumn(int r, int c, const SoilTypeRecord& soil, RowWork& w,
                                      vertical_flow::Column& col) {
    const int L = layerCount;
    col.soil = &soil;
    col.layers = L;
    col.z = std::span<const double>(geodeticHeadStack[r][c], At(L) + 1);
    col.liquid = w.liquid;
    col.theta = std::span<double>(thetaStack[r][c], At(L) + 1);
    col.thetaStart = w.thetaStart;
    col.thetaMean = w.thetaMean;
    col.thetaCheck = w.thetaCheck;
    col.suctionStart = w.suctionStart;
    col.lateral = w.lateral;
    col.riverIn = w.riverIn;
    col.riverOut = w.riverOut;
    col.q = std::span<double>(qDownStack[r][c], At(L) + 1);
    col.heads = std::span<double>(hydraulicHeadStack[r][c], At(L) + 1);
}

// Collects the settings that hold for the whole sub-step; WaterStep adds the clay layer. A drain
// layer, spacing or density of 0 stands for an option that is off or has no data.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::SetFluxSettings(int r, int c, int subbasin, vertical_flow::FluxSettings& fs) const {
    fs.drainSpacing = drainageSwitch == 1 ? ValueOr(drainageDistance, r, c, 0) : 0;
    fs.drainLayer = drainageSwitch == 1 && drainageLevel ? static_cast<int>(drainageLevel[r][c]) : 0;
    fs.drainageDensity = drainageDensity.empty() ? 0 : drainageDensity[At(subbasin)];
    fs.tanBeta = tangensBeta ? tangensBeta[r][c] : 0;
    fs.cellSize = cellSize;
    fs.clayKsat = claySaturatedConductivity;
    fs.reducedKsat = reducedPermafrostKsat;
    // A cell at nodataValue leaves hasThawDepth as the settings were constructed.
    if (permafrostThawDepth && (*permafrostThawDepth)[r][c] > nodataValue) {
        fs.hasThawDepth = true;
        fs.thawDepth = (*permafrostThawDepth)[r][c];
    }
}

// BindColumn must have run, since depth and moisture are taken over from its column. Root uptake
// therefore changes the same moisture the fluxes start from.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::BindRoots(const SoilTypeRecord& soil, const vertical_flow::Column& col, RowWork& w,
                                     root_uptake::Column& roots) const {
    roots.soil = &soil;
    roots.layers = layerCount;
    roots.z = col.z;
    roots.theta = col.theta;
    roots.rootFraction = w.roots.rootFraction;
    roots.transpiration = w.roots.transpiration;
    roots.evaporation = w.roots.evaporation;
    roots.etr = w.etrLayer;
    roots.weight = w.roots.weight;
    roots.received = w.roots.received;
    // Cleared once per cell, unlike the transpiration and evaporation arrays, which ClearStepWork
    // empties for each water time step.
    std::fill(w.roots.rootFraction.begin(), w.roots.rootFraction.end(), 0.0);
}

// The order carries the balance: surface water is offered, roots and saturated zone take or give
// theirs, and only then do the vertical fluxes run on what is left. Groundwater table, surface
// balance and tracers follow because they need the final fluxes.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::WaterStep(CellStep& cell, RiverCell& river, vertical_flow::RiverExchange* exchange,
                                     RowWork& w) {
    const int r = cell.row;
    const int c = cell.column;
    const int L = layerCount;
    const SoilTypeRecord& soil = cell.soil;
    const WaterSteps& plan = cell.plan;
    vertical_flow::Column& col = cell.col;
    ClearStepWork(w, col);
    // Zero means no clay layer. It is chosen when the switch is off, the depth grid is missing or
    // the cell's depth is not positive.
    cell.flux.clayLayer =
        claySwitch == 1 && clayDepth && (*clayDepth)[r][c] > 0 ? ClayLayer(soil.thickness, L, (*clayDepth)[r][c]) : 0;
    if (groundwaterActive && tracerCount > 0) FillGroundwaterTracers(r, c, soil, col.theta);
    // Goes ahead of OfferSurfaceWater so that the tracers see pondingStorage as the previous water
    // time step left it.
    if (tracerCount > 0) OfferSurfaceTracers(cell, w);
    const SurfaceStep surface =
        OfferSurfaceWater(r, c, cell.subbasin, soil, plan.nWater, plan.mmFactor, col.theta, w.surface);
    // TakeRootWater receives this by reference, and the value it leaves is the one the flux
    // iteration gets.
    int activeTopLayer = 1;
    // Called exactly once per water time step, either before or after the root uptake. A second
    // call would settle the same saturated zone twice.
    const auto settle = [&] {
        return SettleSaturatedZone(r, c, soil, col.theta, plan.nWater, plan.dtWater, plan.mmFactor, w.bottomFill,
                                   w.thetaCheck, w.baseflowTake);
    };
    // A column the aquifer drains of all it holds gives that before the roots take.
    const int settledFirst = cell.drainedWhole ? settle() : 0;
    const double rootDepth = TakeRootWater(r, c, soil, plan.nWater, plan.dtWater, plan.mmFactor, cell.roots,
                                           w.surface, w.roots, activeTopLayer);
    const int gwLayer = cell.drainedWhole ? settledFirst : settle();
    col.groundwaterLevel = groundwaterLevel[r][c];
    col.groundwaterDistance = groundwaterDistance[r][c];
    const double* theta = col.theta.data();
    // The fluxes start from the moisture after root uptake and settling, so the copies are taken
    // here and not at the top of the step. thetaStart also goes to the tracer transport as the
    // moisture before the fluxes.
    for (int l = 0; l <= L; ++l) w.thetaStart[At(l)] = w.thetaMean[At(l)] = w.thetaCheck[At(l)] = theta[l];

    vertical_flow::RiverSums sums;
    river.gwLayer = gwLayer;
    river.reserved = 0;
    // A permafrost cut lowers this copy; the water it holds back stays at the surface.
    double inputFlux = surface.inputFlux;
    const vertical_flow::IterationResult it =
        vertical_flow::IterateFluxes(col, cell.flux, inputFlux, plan.dtWater, activeTopLayer, max_error,
                                     max_iterations, cell.rules, sums, exchange);
    if (heatSwitch > 0) {
        // The heat steps need this step's macropore water by layer, so it is copied before they
        // run.
        std::copy(w.surface.macroporeLayer.begin(), w.surface.macroporeLayer.end(), w.heat.macropore.begin());
        RunHeatSteps(r, c, w.heat, w.liquid, plan.steps.heatPerWater, plan.heatSeconds);
    }
    AccumulateRiverInfiltration(river, sums);
    if (it.iterations >= 101 && instanceNumber == 0) ReportIterations(r, c, it.iterations, it.lastError);
    // The result is already in mm, since the factor goes in with the call; AddStepOutputs adds it
    // without converting.
    const double recharge = UpdateGroundwaterTable(r, c, col, gwLayer, w.roots.layerSinks[At(gwLayer)],
                                                   plan.dtWater, plan.mmFactor, w.bottomFill[0], sums);

    // Only the layers above gwLayer count as interflow: gwLayer 4 sums layers 1 to 3, and gwLayer
    // 1 gives zero.
    double interflow = 0;
    for (int l = 1; l <= gwLayer - 1; ++l) interflow += w.lateral[At(l)];
    const infiltration::SurfaceBalance balance =
        CloseSurface(r, c, surface, col.q[0], w.bottomFill[0], plan.mmFactor);
    if (tracerCount > 0) MoveTracersOfStep(cell, gwLayer, surface, balance, river, w);
    UpdateRootZoneGrids(r, c, soil, col.theta, rootDepth);
    AddStepOutputs(cell, it, sums, recharge, interflow, balance);
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::ClearStepWork(RowWork& w, vertical_flow::Column& col) const {
    for (std::vector<double>* work : {&w.lateral, &w.etrLayer, &w.roots.layerSinks, &w.roots.transpiration,
                                      &w.roots.evaporation, &w.riverIn, &w.riverOut, &w.bottomFill, &w.baseflowTake})
        std::fill(work->begin(), work->end(), 0.0);
    // q points into qDownStack, so this also wipes the fluxes the previous step left in the stack.
    std::fill(col.q.begin(), col.q.end(), 0.0);
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::FillGroundwaterTracers(int r, int c, const SoilTypeRecord& soil,
                                                  std::span<const double> theta) {
    // Below the table the soil holds the groundwater model's water.
    const int L = layerCount;
    // The fraction is cut off: a level of 3.4 gives 3, and the layers from 4 down receive the
    // groundwater's tracer. The layer containing the table keeps its own.
    const int G = static_cast<int>(groundwaterLevel[r][c]);
    for (int t = 1; t <= tracerCount; ++t) {
        const SoilTracer& tracer = tracers[At(t)];
        const bool evaporating = tracerTable[At(t)].evaporating != 0;
        const double value = (*tracer.groundwater)[r][c];
        double* levels = tracer.stack[r][c];
        for (int l = std::max(G + 1, 1); l <= L; ++l) {
            // Evaporating tracers are kept as concentrations, the others as amounts. A
            // concentration of 2 in a layer 0.1 m thick with a moisture of 0.4 meets 40 mm of
            // water and becomes 80.
            levels[l] = evaporating ? value : value * theta[At(l)] * soil.thickness[At(l)] * 1000;
        }
    }
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::OfferSurfaceTracers(const CellStep& cell, RowWork& w) {
    const int r = cell.row;
    const int c = cell.column;
    const int nWater = cell.plan.nWater;
    const bool hasPond = pondSwitch == 1 && maxPondingStorage && (*maxPondingStorage)[r][c] > 0;
    const double silting = siltingUpInput ? (*siltingUpInput)[r][c] / nWater : 0.0;
    // The input belongs to the full time step and is split twice: 8 with 4 sub-steps and 2 water
    // time steps offers 1. Silting water joins it when there is a pond or when the grid is a
    // storage.
    const double offered = cell.input / substepCount / nWater + (hasPond || siltingUpIsStorage ? silting : 0.0);
    AddSurfaceTracers(r, c, offered, hasPond ? pondingStorage[r][c] : 0.0, hasPond, w);
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::MoveTracersOfStep(const CellStep& cell, int gwLayer, const SurfaceStep& surface,
                                             const infiltration::SurfaceBalance& balance, const RiverCell& river,
                                             RowWork& w) {
    const int L = layerCount;
    const vertical_flow::Column& col = cell.col;
    const double mmFactor = cell.plan.mmFactor;
    // Gathers the fluxes and moistures of the finished water step for the transport. Rates stay in
    // m/s; balance.excess is in mm and is divided by mmFactor before it is added to the surface
    // rate.
    solute_transport::Water water;
    water.layers = L;
    water.gwLayer = gwLayer;
    water.q = col.q;
    water.theta = col.theta;
    water.thetaStart = w.thetaStart;
    water.thetaSat = cell.soil.theta_sat;
    water.thickness = cell.soil.thickness;
    water.lateral = w.lateral;
    water.baseflowTake = w.baseflowTake;
    water.riverIn = w.riverIn;
    water.riverOut = w.riverOut;
    water.bottomFill = w.bottomFill;
    // With a pond the water that does not infiltrate stays at the surface.
    water.surfaceRate = surface.maxPond ? std::max(w.bottomFill[0] + surface.inputFlux + col.q[0], 0.0)
                                        : balance.excess / mmFactor + w.bottomFill[0];
    water.dt = cell.plan.dtWater;
    water.mmFactor = mmFactor;
    water.groundwater = groundwaterActive != 0;
    if (water.groundwater && aquiferThickness) {
        // The part of the aquifer deeper than the soil column: a thickness of 30 with a column of
        // 10 leaves 20.
        water.aquiferBelow = (*aquiferThickness)[cell.row][cell.column] - (col.z[0] - col.z[At(L)]);
    }
    MoveCellTracers(cell.row, cell.column, w, water, surface, balance, river.tracerConc, mmFactor);
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::AddStepOutputs(const CellStep& cell, const vertical_flow::IterationResult& it,
                                          const vertical_flow::RiverSums& sums, double recharge, double interflow,
                                          const infiltration::SurfaceBalance& balance) {
    const int r = cell.row;
    const int c = cell.column;
    const double mmFactor = cell.plan.mmFactor;
    if (drainageSwitch == 1) AddIf(drainageFlow, r, c, it.drainFlow * mmFactor);
    if (groundwaterActive) {
        AddIf(riverExfiltrationGrid, r, c, sums.exfiltration * mmFactor);
        AddIf(riverInfiltrationGrid, r, c, sums.infiltration * mmFactor);
    }
    // A positive recharge goes to percolation, a negative one to capillary rise with its sign
    // kept. A recharge of -0.2 adds -0.2 there and nothing to percolation, so the two grids sum to
    // the recharge.
    groundwaterRecharge[r][c] += recharge;
    percolation[r][c] += std::max(recharge, 0.0);
    capillaryRise[r][c] += std::min(recharge, 0.0);
    directflow[r][c] += balance.directRunoff * mmFactor;
    interflowGrid[r][c] += interflow * mmFactor;
    // Set rather than added, because this is a property of the sub-step and not an amount per
    // water time step.
    if (methode == 3) SetIf(substepGrid, r, c, cell.plan.nWater);
    AddIf(infiltrationExcess, r, c, balance.excess);
    AddIf(totalInfiltration, r, c, balance.infiltration);
}

[[gnu::always_inline]] inline
void unsatzonmodellklasse::FinishCell(const CellStep& cell, RowWork& w) {
    const int r = cell.row;
    const int c = cell.column;
    const int L = layerCount;
    // Divides by the runoff of the whole sub-step, so it has to wait for the last water time step.
    RunoffConcentrations(r, c, w);
    if (waterAboveResidual) {
        waterAboveResidual[r][c] = groundwater_column::WaterAboveResidual({&cell.soil, L, cell.col.z, cell.col.theta});
    }
    // Storage coefficient of the layer with the table: saturated moisture minus the moisture at
    // field-capacity suction. 0.45 and 0.30 give 0.15, while 0.45 and 0.445 are raised to the
    // floor of 0.01. The level is clamped, since it may be 0 and layers count from 1.
    if (aquiferStorageCoefficient) {
        const int g = std::clamp(static_cast<int>(groundwaterLevel[r][c]), 1, L);
        (*aquiferStorageCoefficient)[r][c] =
            std::max(cell.soil.theta_sat[At(g)] - cell.soil.GetThetaFromSuction(g, kFieldCapacitySuction), 0.01);
    }
    if (heatSwitch > 0) ComputeThawDepth(r, c, w.heat);
    // Turns the rate into mm of the sub-step. nWater cancels out, so the factor is timeStep *
    // 60000 / substepCount, the divisor BuildInitialState uses when it reads the grid.
    baseflowGrid[r][c] *= cell.plan.nWater * cell.plan.mmFactor;
    if (irrigationCodes && etr2etp) UpdateEtrRatio(r, c);
    // Kept in the work arrays because the plan ends with this cell, while the control-cell record
    // still has to convert fluxes.
    w.mmFactor = cell.plan.mmFactor;
}

// The sums hold tracer amounts, so dividing by the water gives the mean weighted by runoff: an
// amount of 5 in 2 mm gives 2.5. A sub-step without runoff gets 0 instead of a division by zero.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::RunoffConcentrations(int r, int c, RowWork& w) {
    for (int t = 1; t <= tracerCount; ++t) {
        // Concentrations of the sub-step's runoff, weighted by its water.
        SoilTracer& tracer = tracers[At(t)];
        const double direct = directflow[r][c];
        const double inter = interflowGrid[r][c];
        tracer.directRunoff[r][c] = direct > 0 ? w.directSums[At(t)] / direct : 0.0;
        tracer.interflow[r][c] = inter > 0 ? w.interflowSums[At(t)] / inter : 0.0;
    }
}

// Real over potential transpiration, summed over the land-use layers, so 2 of 4 gives 0.5. The
// ratio is 1 where the root zone is at least as moist as the upper irrigation threshold, or where
// there is no potential transpiration to compare with.
[[gnu::always_inline]] inline
void unsatzonmodellklasse::UpdateEtrRatio(int r, int c) {
    double real = 0;
    double potential = 0;
    for (std::size_t k = 1; k < realTranspirationGrids.size(); ++k) {
        real += ValueOr(realTranspirationGrids[k], r, c, 0);
        potential +=
            ValueOr(k < potentialTranspirationGrids.size() ? potentialTranspirationGrids[k] : nullptr, r, c, 0);
    }
    (*etr2etp)[r][c] = sbHighGrid && sbHighGrid[r][c] <= sb1Grid[r][c] ? 1.0
                       : potential > 0                                 ? real / potential
                                                                       : 1.0;
}

void unsatzonmodellklasse::ReportIterations(int r, int c, int iterations, double lastError) {
    const std::string name = "modell_0.log";
    char line[256];
    std::snprintf(line, sizeof line, "%2d.%2d., %2d h r=%3d, c=%3d : ziter=%3d, max_err = %lg \n",
                  static_cast<int>(stepDay), static_cast<int>(stepMonth), static_cast<int>(stepHour), r, c,
                  iterations, lastError);
    // One write per line, so that lines of several threads stay whole.
    std::FILE* file = std::fopen(name.c_str(), "a");
    if (!file) {
#pragma omp critical(unsatzon_log)
        *log << "FATAL: error opening log-file " << name << "[end-entry]";
        // Raised inside the parallel loop and taken up by the guard around the row, which hands it
        // on to Step.
        throw 5;
    }
    std::fputs(line, file);
    std::fclose(file);
}

// Appends one dated record in memory. values must hold valueCount elements counted from 0, even
// where the output later starts at element 1.
void unsatzonmodellklasse::AppendRecord(SinglePointBuffer& buffer, const double* values) {
    // Buffers are written when full, so a record always finds room.
    if (buffer.count >= buffer.capacity - 1) return;
    // Records count from 1 and slot 0 stays unused, so a capacity of 100 holds 99 records. Record
    // 1 has its date in elements 4 to 7.
    const int at = ++buffer.count;
    std::int64_t* date = &buffer.dates[At(at) * 4];
    date[0] = stepYear;
    date[1] = stepMonth;
    date[2] = stepDay;
    date[3] = stepHour;
    std::copy(values, values + buffer.valueCount, &buffer.values[At(at) * At(buffer.valueCount)]);
}

// Runs inside the parallel loop without a lock: the control cell lies in a single row, so only one
// thread reaches these buffers.
void unsatzonmodellklasse::AppendControlCellRecords(const RowWork& w, bool computed) {
    const int L = layerCount;
    const int N = landUseLayers;
    const int r = controlRow;
    const int c = controlColumn;
    // A cell not computed in this sub-step records zeros, not the work
    // arrays of the cell before it.
    const double mm = computed ? w.mmFactor : 0.0;
    std::vector<double> values(At(L) + 1, 0.0);
    for (int l = 0; l <= L; ++l) values[At(l)] = w.etrLayer[At(l)] * mm;
    AppendRecord(singlePoint[kEtrDetail], values.data());
    for (int l = 0; l <= L; ++l) values[At(l)] = computed ? w.lateral[At(l)] * mm : 0.0;
    AppendRecord(singlePoint[kInterflowLayers], values.data());

    // An absent grid is recorded as nodataValue, so the columns of the table keep their places
    // whatever options are on.
    auto value = [&](const Grid* grid) { return grid && *grid ? (*grid)[r][c] : nodataValue; };
    auto layerValue = [&](const std::vector<Grid*>& grids, int k) {
        return At(k) < grids.size() ? value(grids[At(k)]) : nodataValue;
    };
    // Element 0 is unused, 1 to 18 take the cell's values and six per land-use layer follow. Two
    // layers need 31 elements, the last being 30; LastValueOf must agree with this.
    std::vector<double> other(At(6 * N + 19), 0.0);
    // The flux through the surface is recorded with its sign turned, because water entering the
    // soil is negative in q. A value added here also shifts the start index below and the count in
    // LastValueOf.
    const double fields[] = {value(&directflow), value(&interflowGrid), value(&baseflowGrid),
                             computed ? -qDownStack[r][c][0] * mm : 0.0, value(&riverInfiltrationGrid),
                             value(&riverExfiltrationGrid), value(&groundwaterRecharge), value(&capillaryRise),
                             value(&percolation), value(&macroporeInfiltration), value(&drainageFlow),
                             value(&pondingStorage), value(&infiltrationExcess), value(&groundwaterDistance),
                             value(&groundwaterLevel), value(&rootGrid), value(albedoGrid),
                             value(surfaceEvaporationResistance)};
    std::copy(std::begin(fields), std::end(fields), other.begin() + 1);
    std::size_t at = 19;
    for (int k = 1; k <= N; ++k) {
        for (const auto* grids : {&leafAreaGrids, &coverageGrids, &canopyResistanceGrids,
                                  &interceptionResistanceGrids, &rootDepthGrids, &roughnessGrids})
            other[at++] = layerValue(*grids, k);
    }
    AppendRecord(singlePoint[kOtherData], other.data());
}

// Called after the parallel region, when the column is final for the sub-step. It adds the
// profiles and then writes out full buffers, including those filled during the loop, which leaves
// room for the next sub-step's records.
void unsatzonmodellklasse::WriteControlCellProfiles() {
    if (controlRow < 1 || !OwnCell(controlRow, controlColumn)) return;
    const int r = controlRow;
    const int c = controlColumn;
    AppendRecord(singlePoint[kTheta], thetaStack[r][c]);
    AppendRecord(singlePoint[kQBottom], qDownStack[r][c]);
    AppendRecord(singlePoint[kHhyd], hydraulicHeadStack[r][c]);
    const bool temperatures = heatSwitch > 0 && heatMethod > 0;
    if (temperatures) AppendRecord(singlePoint[kTemperature], temperatureStack[r][c]);
    for (SinglePoint table : {kQBottom, kTheta, kHhyd, kTemperature, kOtherData, kEtrDetail, kInterflowLayers}) {
        // Without temperatures no record was added in this sub-step, so the table is left alone.
        if (table == kTemperature && !temperatures) continue;
        SinglePointBuffer& buffer = singlePoint[table];
        if (buffer.count >= buffer.capacity - 1) WriteOutputBuffer(buffer, FirstValueOf(table), LastValueOf(table));
    }
    WriteTracerRecords();
}

// The evapotranspiration table starts at element 0 while the others skip that element.
int unsatzonmodellklasse::FirstValueOf(SinglePoint table) { return table == kEtrDetail ? 0 : 1; }

// Zero tells WriteOutputBuffer to stop at layerCount. Two land-use layers give 30 for the mixed
// table.
int unsatzonmodellklasse::LastValueOf(SinglePoint table) const {
    return table == kOtherData ? 6 * landUseLayers + 18 : 0;
}

// Splits a cell into its glacier share G and its soil share 1 - G, so the two weights add up to
// the whole cell. Soil values enter with the second, fixed glacier values with the first.
void unsatzonmodellklasse::GatherRowStatistics(int r) {
    // Sums run over the sub-steps and are later divided by their weights. Multiplying by the count
    // turns that mean into the total of the time step: four sub-steps of 0.5 mm enter as 2 each,
    // and their mean is 2 mm. States such as moisture are not multiplied.
    const int k = substepCount;
    auto stat = [&](Statistic which) -> zonalstatistic* {
        return statistics[which].statistic.get();
    };
    auto add = [&](Statistic which, int r, int c, int zone, double value, double weight) {
        if (zonalstatistic* s = stat(which)) s->AddValue(r, c, zone, value, weight);
    };
    ForEachActiveCellOfRow(r, [&](int, int c) {
        if (!OwnCell(r, c)) return;
        const double G = GlacierFraction(r, c);
        const double a = CellWeight(r, c);
        const int zone = SubbasinOf(r, c);
        // Without flow times, or when the surface routing does the delaying, the runoff goes to
        // zone 1 and is delivered without waiting in a later zone.
        const int z = !flowTimes || surfaceRoutingActive ? 1 : static_cast<int>((*flowTimes)[r][c]);
        FlowTimeZoneRecord* qd = nullptr;
        FlowTimeZoneRecord* qi = nullptr;
        // Subbasins or zones beyond the table are skipped. The interflow table is indexed under
        // the same test and must have the same shape.
        if (!zoneFZT_QD.empty() && At(zone) < zoneFZT_QD[0].size() && At(z) < zoneFZT_QD[0][At(zone)].size()) {
            qd = &zoneFZT_QD[0][At(zone)][At(z)];
            qi = &zoneFZT_QI[0][At(zone)][At(z)];
        }
        if (G < 0.99999) {
            const double w = 1 - G;
            if (qd) {
                qd->n += w;
                qd->sx += a * directflow[r][c] * w * k;
                qd->RelCellSum += a * w;
                qi->n += w;
                qi->sx += a * interflowGrid[r][c] * w * k;
                qi->RelCellSum += a * w;
            }
            add(kRelativeMoisture, r, c, zone, sb1Grid[r][c], w);
            add(kAbsoluteMoisture, r, c, zone, sb2Grid[r][c], w);
            add(kRootDepth, r, c, zone, rootGrid[r][c], w);
            add(kInfiltrationExcess, r, c, zone, k * ValueOr(&infiltrationExcess, r, c, 0), w);
            add(kRecharge, r, c, zone, k * groundwaterRecharge[r][c], w);
            add(kMacroporeInfiltration, r, c, zone, k * ValueOr(&macroporeInfiltration, r, c, 0), w);
            if (methode == 3) add(kSubsteps, r, c, zone, ValueOr(&substepGrid, r, c, 0), w);
            add(kTotalInfiltration, r, c, zone, k * ValueOr(&totalInfiltration, r, c, 0), w);
            add(kGroundwaterLevel, r, c, zone, groundwaterDistance[r][c], w);
            // With a groundwater model the baseflow of the subbasin is what the rivers receive
            // from the aquifer; otherwise it is the outflow the soil column computed.
            const double base = k * (groundwaterActive ? ValueOr(&riverExfiltrationGrid, r, c, 0)
                                                       : baseflowGrid[r][c]);
            AddBaseflow(r, c, zone, base, w);
            if (groundwaterActive) {
                add(kRiverInfiltration, r, c, zone, k * ValueOr(&riverInfiltrationGrid, r, c, 0), w);
                add(kRiverExfiltration, r, c, zone, k * ValueOr(&riverExfiltrationGrid, r, c, 0), w);
            }
            if (pondSwitch == 1) add(kPonding, r, c, zone, ValueOr(&pondingStorage, r, c, 0), w);
            if (drainageSwitch == 1) add(kDrainage, r, c, zone, k * ValueOr(&drainageFlow, r, c, 0), w);
            if (heatSwitch > 0) add(kThawDepth, r, c, zone, thawDepthGrid[r][c], 1.0);
            if (tracerCount > 0) GatherTracerStatistics(r, c, zone, z, w);
        }
        // The glacier share adds weight but no water, so the subbasin mean refers to the full
        // area: 4 mm from the soil with G = 0.25 count as 3 mm.
        if (G > 0) {
            if (qd) {
                qd->n += G;
                qd->RelCellSum += a * G;
                qi->n += G;
                qi->RelCellSum += a * G;
            }
            // Moisture under the glacier counts as 1, not as 0 like the fluxes.
            add(kRelativeMoisture, r, c, zone, 1.0, G);
            add(kAbsoluteMoisture, r, c, zone, 1.0, G);
            for (Statistic s : {kRootDepth, kInfiltrationExcess, kRecharge, kMacroporeInfiltration,
                                kTotalInfiltration, kGroundwaterLevel})
                add(s, r, c, zone, 0.0, G);
            if (methode == 3) add(kSubsteps, r, c, zone, 0.0, G);
            AddBaseflow(r, c, zone, 0.0, G);
            if (groundwaterActive) {
                add(kRiverInfiltration, r, c, zone, 0.0, G);
                add(kRiverExfiltration, r, c, zone, 0.0, G);
            }
            if (pondSwitch == 1) add(kPonding, r, c, zone, 0.0, G);
            if (drainageSwitch == 1) add(kDrainage, r, c, zone, 0.0, G);
        }
    });
}

// Runoff is formed from this accumulator, so it fills whether or not the
// statistic writes a file.
void unsatzonmodellklasse::AddBaseflow(int r, int c, int zone, double value, double weight) {
    AddToSums(statistics[kBaseflow].sums, r, c, zone, value, weight);
}

// Adds one cell to a subbasin's sums; the mean is cellCount / areaSum2, as FormRunoff reads it.
// Values 2 and 4 with relative areas 1 and 0.5 give 4 / 1.5, about 2.67. Cells without a relative
// area count as 1.
void unsatzonmodellklasse::AddToSums(std::vector<ZoneRecord>& sums, int r, int c, int zone, double value,
                                     double weight) const {
    if (At(zone) >= sums.size()) return;
    ZoneRecord& record = sums[At(zone)];
    // Counted without the relative cell area, which enters areaSum2 only.
    record.areaSum += weight;
    const double cellWeight = relCellAreaGrid ? (*relCellAreaGrid)[r][c] : 0.0;
    if (relCellAreaGrid && cellWeight > nodataValue) {
        record.areaSum2 += cellWeight * weight;
        record.cellCount += value * cellWeight * weight;
    } else {
        record.areaSum2 += weight;
        record.cellCount += weight * value;
    }
}

void unsatzonmodellklasse::WriteOutputBuffer(SinglePointBuffer& buffer, int first, int last) {
    // An empty buffer returns before the file is touched, so flushing twice adds nothing.
    if (buffer.count == 0) return;
    // An interrupt during the write could leave a partial block in the file. Both ways out of the
    // method arm the handler again.
    IgnoreCtrlC();
    const bool quiet = BufferWritesAreQuiet();
    if (!quiet) *log << "write " << buffer.fileName << "[end-entry]";
    const int lastValue = last == 0 ? layerCount : last;
    // The records are collected as one text and appended in a single write, so that they stay
    // together in the file.
    BufferText text;
    for (int record = 1; record <= buffer.count; ++record) {
        const std::int64_t* date = &buffer.dates[At(record) * 4];
        text.Printf("%ld\t%ld\t%ld\t%ld", static_cast<long>(date[0]), static_cast<long>(date[1]),
                    static_cast<long>(date[2]), static_cast<long>(date[3]));
        const double* values = &buffer.values[At(record) * At(buffer.valueCount)];
        for (int v = first; v <= lastValue && v < buffer.valueCount; ++v) text.Printf("\t%g", values[v]);
        text.Put('\n');
    }
    if (!AppendInOneWrite(buffer.fileName, text.Text())) {
        *log << "FATAL: \nerror opening file " << buffer.fileName << "[end-entry]";
        // Must come before the throw, otherwise the program would go on ignoring the interrupt
        // key.
        ArmCtrlCHandler();
        throw 65;
    }
    if (!quiet) {
        *log << "(" << static_cast<long long>(layerCount * 8 + 32) * buffer.count << " of "
             << kSinglePointBufferBytes << " buffer-bytes)" << "[end-entry]";
    }
    // Emptied only after the write succeeded.
    buffer.count = 0;
    ArmCtrlCHandler();
}

// Writes out what the buffers still hold below their limit. Control-cell tables are written only
// by the instance that owns the cell, the statistics by whichever has them.
void unsatzonmodellklasse::FlushBuffers() {
    if (!IsEnabled()) return;
    if (controlRow >= 1 && OwnCell(controlRow, controlColumn)) {
        for (SinglePoint table : {kQBottom, kTheta, kHhyd, kOtherData, kEtrDetail, kInterflowLayers}) {
            WriteOutputBuffer(singlePoint[table], FirstValueOf(table), LastValueOf(table));
        }
        if (heatSwitch > 0) WriteOutputBuffer(singlePoint[kTemperature], 1, 0);
        for (std::size_t t = 1; t < tracers.size(); ++t) WriteOutputBuffer(tracers[t].point, 1, 0);
    }
    for (std::size_t t = 1; t < tracers.size(); ++t) {
        if (zonalstatistic* statistic = tracers[t].concentration.statistic.get()) statistic->FlushBuffer();
    }
    for (Statistic s : {kDirectRunoff, kInterflow, kBaseflow, kRiverInfiltration, kRiverExfiltration, kTotalRunoff,
                        kRelativeMoisture, kAbsoluteMoisture, kRootDepth, kGroundwaterLevel, kRecharge,
                        kTotalInfiltration, kMacroporeInfiltration, kSubsteps, kInfiltrationExcess, kPonding,
                        kDrainage, kThawDepth, kRunoffStorage}) {
        if (zonalstatistic* statistic = statistics[s].statistic.get()) statistic->FlushBuffer();
    }
}
