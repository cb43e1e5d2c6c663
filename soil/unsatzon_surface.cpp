// The soil surface and the roots in a water time step of a cell: the water
// offered at the surface, macropores, root uptake and soil evaporation, what
// the matrix did not take in, and the root-zone grids.

#include <algorithm>
#include <exception>

#include "framework/diagnostics_log.h"
#include "framework/index.h"
#include "soil/unsatzon.h"
#include "tables/landuse_record.h"
#include "tables/soil_type.h"

namespace {

// The fallback covers both an absent grid pointer and a grid object that tests false, so callers
// can read optional inputs without their own checks.
double ValueOr(const Grid* grid, int row, int column, double fallback) {
    return grid && *grid ? (*grid)[row][column] : fallback;
}

}  // namespace

// Prepares one water time step at the surface: the demands are reset first, then the input is
// split against them, and only the input flux that remains is offered to the macropores.
// TakeRootWater reads the demands left in work, so it has to run after this for the same cell.
unsatzonmodellklasse::SurfaceStep unsatzonmodellklasse::OfferSurfaceWater(int r, int c, int subbasin,
                                                                          const SoilTypeRecord& soil, int nWater,
                                                                          double mmFactor, std::span<double> theta,
                                                                          infiltration::RowArrays& work) {
    // As a double, k keeps the divisions below in floating point. A value of 2.4 with 4 sub-steps
    // and 3 water time steps gives 2.4 / 4 / 3 = 0.2 for this call.
    const double k = substepCount;
    for (int l = 0; l <= landUseLayers; ++l) {
        infiltration::LandUseDemand& d = work.demands[At(l)];
        d.served = 0;
        d.remaining = ValueOr(potentialTranspirationGrids[At(l)], r, c, 0) / k / nWater;
        d.vegetated = false;
        // Index 0 is no land-use layer: it stays without vegetation and is left out of the demands
        // handed to the split below.
        if (l == 0) continue;
        // A missing land-use grid yields nodataValue, which fails the test below and leaves the
        // layer without plants.
        const double code = ValueOr(landUseGrids[At(l)], r, c, nodataValue);
        const LandUseRecord* table = settings.landUseTable;
        // The land-use checks let no other code through; such a layer has no plants.
        d.vegetated = code > nodataValue && table && code >= 1 && code <= table[0].Code;
    }
    SurfaceStep step;
    step.silting = siltingUpInput ? (*siltingUpInput)[r][c] / nWater : 0.0;
    // A null pond means that the cell cannot hold one. This needs the switch, the grid of maxima
    // and a maximum above 0; step.maxPond is set under the same condition and carries the decision
    // on to CloseSurface.
    double* pond = nullptr;
    if (pondSwitch == 1 && maxPondingStorage && (*maxPondingStorage)[r][c] > 0) {
        step.maxPond = &(*maxPondingStorage)[r][c];
        pond = &pondingStorage[r][c];
    }
    const double input = ValueOr(waterInput, r, c, 0) / k / nWater;
    // Without a snow grid the split receives -1, which differs from a snow store that is present
    // but empty (0).
    const double snow = snowStorageSolid ? (*snowStorageSolid)[r][c] : -1.0;
    const double fraction = At(subbasin) < snowRunoffFraction.size() ? snowRunoffFraction[At(subbasin)] : 0.0;
    const infiltration::SurfaceWater water = infiltration::SplitSurfaceInput(
        input, snow, fraction, step.silting, siltingUpIsStorage, pond,
        std::span<infiltration::LandUseDemand>(work.demands).subspan(1));
    // Read after the split, which was given a pointer to the stored pond, so that the step carries
    // the value as it stands after the call.
    if (pond) step.pond = *pond;
    // The split works in mm; dividing by mmFactor gives the rates used in the soil column, and
    // multiplying by it leads back to mm.
    step.inputFlux = water.input / mmFactor;
    step.snowDirect = water.snowDirect / mmFactor;

    // The work arrays are handed in from outside, so amounts of an earlier call must not remain in
    // the layers.
    std::fill(work.macroporeLayer.begin(), work.macroporeLayer.end(), 0.0);
    // Without lakes every cell has macropores.
    step.macropore = infiltration::InfiltrateMacropores(mmFactor, step.inputFlux, soil, layerCount, work.capacity,
                                                        theta, work.macroporeLayer);
    return step;
}

// Serves the land-use layers one after another from the same soil profile, so each finds the water
// the previous ones left. Returns the greatest root depth among the vegetated layers, or 0 without
// plants, which UpdateRootZoneGrids handles as a separate case.
double unsatzonmodellklasse::TakeRootWater(int r, int c, const SoilTypeRecord& soil, int nWater, double dtWater,
                                           double mmFactor, root_uptake::Column& profile,
                                           infiltration::RowArrays& surface, root_uptake::RowArrays& roots,
                                           int& activeTopLayer) {
    const int N = landUseLayers;
    const auto& demands = surface.demands;
    double rootDepth = 0;
    for (int k = 1; k <= N; ++k) {
        if (demands[At(k)].vegetated) rootDepth = std::max(rootDepth, ValueOr(rootDepthGrids[At(k)], r, c, 0));
    }
    // The table as the saturated layers stand now: a start table of 0 would
    // put every rooted layer below it.
    const int g = root_uptake::GroundwaterLayer(profile.theta, soil.theta_sat, layerCount);
    const double evaporationDemand = ValueOr(potentialEvaporation, r, c, 0) / substepCount / nWater;
    // Set once before the loop and passed by reference to each evaporation call, so a change made
    // for one land-use layer is still there for the next.
    activeTopLayer = 1;
    double vegetation = 0;
    double evaporation = 0;
    for (int k = 1; k <= N; ++k) {
        const infiltration::LandUseDemand& d = demands[At(k)];
        if (!d.vegetated) continue;
        // Soil evaporation is demanded once per cell, by the last vegetated layer. With layers 1
        // and 2 of 3 vegetated, k = 1 gets 0 and k = 2 the full demand. This relies on vegetated
        // layers following each other without a gap.
        const bool lowest = k == N || !demands[At(k + 1)].vegetated;
        const double Ep = lowest ? evaporationDemand / mmFactor : 0.0;
        // No test is needed here: vegetated is set only if the grid and the table exist and the
        // code lies between 1 and table[0].Code.
        const LandUseRecord& use = settings.landUseTable[static_cast<int>((*landUseGrids[At(k)])[r][c])];
        const root_uptake::RootParameters p{use.GetRootDist(), use.GetHReduDry(), use.GetTReduWet(),
                                            use.GetLimitReduWet()};
        // Both sink arrays start from zero for each land-use layer; otherwise the sum into
        // layerSinks below would count the earlier layers' water again.
        std::fill(profile.transpiration.begin(), profile.transpiration.end(), 0.0);
        std::fill(profile.evaporation.begin(), profile.evaporation.end(), 0.0);
        double layerRoots = ValueOr(rootDepthGrids[At(k)], r, c, 0);
        const int n = root_uptake::DistributeTranspiration(*this, p, Ep, dtWater, soil.EvapMaxDepth, profile,
                                                           layerRoots, ValueOr(coverageGrids[At(k)], r, c, 0),
                                                           d.remaining / mmFactor, g);
        // Transpiration is taken before evaporation, on the same profile and to the same depth n.
        const double U = root_uptake::TakeUptake(profile, n, g, dtWater);
        roots.negatives.clear();
        const double V = root_uptake::TakeEvaporation(profile, n, dtWater, activeTopLayer, roots.negatives);
        if (!roots.negatives.empty()) {
            // An exception may not leave an OpenMP critical region. It is caught inside, kept, and
            // thrown again once the region has ended.
            std::exception_ptr failure;
#pragma omp critical(pluvo_diagnostics_log)
            try {
                for (const root_uptake::NegativeContent& bad : roots.negatives) {
                    *log << "WARNING: attention: bad theta is calculated in after taking evaporation from row " << r
                         << ", col " << c << ",layer " << bad.layer << ", Theta-value " << bad.theta
                         << "[end-entry]";
                }
            } catch (...) {
                failure = std::current_exception();
            }
            if (failure) std::rethrow_exception(failure);
        }
        for (int l = 1; l <= layerCount; ++l)
            roots.layerSinks[At(l)] += profile.transpiration[At(l)] + profile.evaporation[At(l)];
        // Demand already served at the surface is in mm, while uptake from the soil is a rate and
        // has to be converted before the two are added.
        const double transpiration = d.served + U * mmFactor;
        if (Grid* grid = realTranspirationGrids[At(k)]) (*grid)[r][c] += transpiration;
        vegetation += transpiration;
        evaporation += V * mmFactor;
    }
    // Grid 0 receives the total over all land-use layers, transpiration and soil evaporation
    // together. Like the others it is added to, so it accumulates over the calls.
    if (Grid* grid = realTranspirationGrids[0]) (*grid)[r][c] += vegetation + evaporation;
    if (realEvaporation) (*realEvaporation)[r][c] += evaporation;
    return rootDepth;
}

// Balances the surface once the matrix intake q0 is known. The step must come from
// OfferSurfaceWater for the same cell, since its rates and pond are used as they are.
infiltration::SurfaceBalance unsatzonmodellklasse::CloseSurface(int r, int c, const SurfaceStep& step, double q0,
                                                                double bottomFill, double mmFactor) {
    // Tracers of the surface and of the runoff come with their own module.
    const infiltration::SurfaceBalance balance =
        infiltration::BalanceSurface(step.inputFlux, step.snowDirect, q0, bottomFill, step.macropore, step.silting,
                                     mmFactor, step.maxPond, step.pond);
    // step.pond is only a copy, so the new content has to be written back for the next water time
    // step to start from it.
    if (step.maxPond) pondingStorage[r][c] = balance.pond;
    if (macroporeInfiltration) macroporeInfiltration[r][c] += step.macropore;
    return balance;
}

void unsatzonmodellklasse::UpdateRootZoneGrids(int r, int c, const SoilTypeRecord& soil,
                                               std::span<const double> theta, double rootDepth) {
    const int L = layerCount;
    // With mode 1 the function returns a water depth in m, so dividing by the root depth gives a
    // mean content: 0.24 m over 0.8 m is 0.3. Without roots this would divide by zero, and layer 1
    // stands in.
    sb1Grid[r][c] = rootDepth > 0
                        ? root_uptake::AverageOverDepth(0, rootDepth, soil, L, theta, 1, nodataValue) / rootDepth
                        : theta[1];
    // Layer 1's table read with the root zone's relative saturation.
    meanThetaInRootZone[r][c] =
        soil.GetSuctionFromTheta(1, root_uptake::AverageOverDepth(0, rootDepth, soil, L, theta, 0, nodataValue));
    // The large depth is meant to reach below the whole profile; the factor 1000 turns the
    // column's water from m into mm.
    sb2Grid[r][c] = root_uptake::AverageOverDepth(0, 9999.0, soil, L, theta, 1, nodataValue) * 1000;
    rootGrid[r][c] = rootDepth * 1000;
}
