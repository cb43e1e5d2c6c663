// Soil heat transfer of the soil model: the trial step that sets the count
// of heat steps, the heat steps after each water time step, the thaw depth,
// and the profile and outputs of the begin and end of a model step.

#include <algorithm>
#include <span>

#include "framework/index.h"
#include "framework/memory_grid.h"
#include "soil/soil_heat.h"
#include "soil/unsatzon.h"
#include "tables/landuse_record.h"
#include "tables/soil_type.h"

// Advances soil temperatures one column at a time on the temperature stack, where entries 1 to L
// are the layers. A trial over the whole time step leaves the profile untouched and yields the
// number of sub-steps. It also leaves the surface factor in the work buffers, where the real
// sub-steps read it, so the trial must come first for the same cell. Both share one preparation
// step, which puts freezing slopes into the latent buffer and turns them into latent heat in place
// before the heat capacities use them.
void unsatzonmodellklasse::PrepareHeatStep(int r, int c, soil_heat::Work& w, std::span<double> liquid) {
    const int L = layerCount;
    const SoilTypeRecord& soil = SoilOf(r, c);
    const std::span<const double> T(temperatureStack[r][c], At(L) + 1);
    const std::span<const double> theta(thetaStack[r][c], At(L) + 1);
    soil.ComputeLiquidFractions(liquid, T, theta);
    soil_heat::ComputeThermalConductivity(w.lambda, soil, liquid, theta, dTModLamWat, dTModLamIce, L);
    soil.ComputeFreezingSlopes(w.latent, T, theta);
    soil_heat::ComputeLatentHeat(theta, soil.theta_res, w.latent, dTModLatHeat, dTModRhoWater, L);
    soil.ComputeHeatCapacities(T, w.capacity, liquid, w.latent, theta, dTModRhoWater, dTModCWater, dTModCIce0,
                               dTModCIce20);
}

// Starts from a negative marker that a land use table value may replace. Without a table, without
// a second land use grid, or with a code or table value out of range, the sign of the air
// temperature decides: -0.1 takes the freezing factor, 0.0 the thawing one.
double unsatzonmodellklasse::SurfaceNFactor(int r, int c) const {
    const double air = (*airTemperature)[r][c];
    double n = -1;
    const LandUseRecord* table = settings.landUseTable;
    const Grid* landUse = landUseGrids.size() > 1 ? landUseGrids[1] : nullptr;
    if (table && landUse && *landUse) {
        const double code = (*landUse)[r][c];
        // Record 0 carries the upper bound of the codes. A NaN fails both comparisons and so does
        // not reach the cast to an index.
        if (code >= 1 && code <= table[0].Code) {
            n = table[static_cast<int>(code)].GetNFactorOnDate(*log, static_cast<int>(stepDay),
                                                               static_cast<int>(stepMonth),
                                                               static_cast<int>(stepYear), 0, 0);
        }
    }
    if (n < 0) n = air < 0 ? dTModNFactorFreezing : dTModNFactorThawing;
    return n;
}

// Makes one explicit step of full length on a copy of the temperatures and hands the change of
// layer 1 to HeatStepCount. The time step is in minutes, so 60 becomes 3600 seconds.
int unsatzonmodellklasse::TrialHeatSteps(int r, int c, soil_heat::Work& w, std::span<double> liquid) {
    const int L = layerCount;
    const SoilTypeRecord& soil = SoilOf(r, c);
    const double* T = temperatureStack[r][c];
    const double air = (*airTemperature)[r][c];
    const double low = (*lowerBoundaryTemperatureGrid)[r][c];
    const double stepSeconds = timeStep * 60.0;
    PrepareHeatStep(r, c, w, liquid);
    w.nFactor = SurfaceNFactor(r, c);
    std::copy(T, T + L + 1, w.trial.begin());
    const std::span<const double> before(T, At(L) + 1);
    soil_heat::ComputeHeatFluxes(w.flux, w.lambda, soil.thickness, before, low, air, w.nFactor, L);
    soil_heat::ComputeTemperatureChange(w.change, w.flux, soil.thickness, w.capacity, static_cast<int>(stepSeconds),
                                        L);
    soil_heat::UpdateTemperatures(w.trial, before, w.change, w.flux, false, low, air, L);
    const double trialChange = L >= 1 ? w.trial[1] - T[1] : 0.0;
    return soil_heat::HeatStepCount(stepSeconds, air, L >= 1 ? T[1] : 0.0, trialChange, dTModShortestStep,
                                    dTModLongestStep);
}

// Methods up to 10 balance explicit fluxes; higher ones solve an equation system that also takes
// the water fluxes and the boundary settings. A count of zero leaves the profile as it is.
void unsatzonmodellklasse::RunHeatSteps(int r, int c, soil_heat::Work& w, std::span<double> liquid, int count,
                                        double seconds) {
    const int L = layerCount;
    const SoilTypeRecord& soil = SoilOf(r, c);
    const std::span<double> T(temperatureStack[r][c], At(L) + 1);
    soil_heat::Boundary boundary;
    boundary.airTemperature = (*airTemperature)[r][c];
    boundary.nFactor = w.nFactor;
    boundary.lowerTemperature = (*lowerBoundaryTemperatureGrid)[r][c];
    boundary.hasLowerHeatFlux = heatFluxBoundaryGiven;
    if (heatFluxBoundaryGiven) boundary.lowerHeatFlux = (*lowerBoundaryHeatFlux)[r][c];
    // The snow grid is optional, so the pointer and the grid behind it are both tested before the
    // cell is read.
    boundary.snow = snowStorageSolid && *snowStorageSolid && (*snowStorageSolid)[r][c] > 0;
    const std::span<const double> water(qDownStack[r][c], At(L) + 1);
    for (int k = 0; k < count; ++k) {
        // Repeated in each sub-step because liquid fractions, conductivities and capacities depend
        // on the temperatures that the previous sub-step changed.
        PrepareHeatStep(r, c, w, liquid);
        if (heatMethod <= 10) {
            soil_heat::ComputeHeatFluxes(w.flux, w.lambda, soil.thickness, T, boundary.lowerTemperature,
                                         boundary.airTemperature, w.nFactor, L);
            soil_heat::ComputeTemperatureChange(w.change, w.flux, soil.thickness, w.capacity, seconds, L);
            // The update overwrites T while it works from the old values, so these are saved
            // first.
            std::copy(T.begin(), T.end(), w.before.begin());
            soil_heat::UpdateTemperatures(T, w.before, w.change, w.flux, true, boundary.lowerTemperature,
                                          boundary.airTemperature, L);
        } else {
            soil_heat::BuildHeatEquation(heatMethod, w.lambda, w.capacity, soil.thickness, seconds, boundary, T,
                                         {w.a, w.b, w.c, w.r}, w.next, w.macropore, water, L);
            std::copy(w.next.begin() + 1, w.next.begin() + L + 1, T.begin() + 1);
        }
    }
}

void unsatzonmodellklasse::ComputeThawDepth(int r, int c, soil_heat::Work& w) {
    const int L = layerCount;
    const SoilTypeRecord& soil = SoilOf(r, c);
    const std::span<const double> T(temperatureStack[r][c], At(L) + 1);
    const std::span<const double> z(geodeticHeadStack[r][c], At(L) + 1);
    for (int l = 1; l <= L; ++l) w.freezing[At(l)] = soil_heat::FreezingTemperature(soil, l, dTModSEForStat);
    const double depth = soil_heat::ThawDepth(T, w.freezing, z, (*lowerBoundaryTemperatureGrid)[r][c], L);
    thawDepthGrid[r][c] = depth;
    if (!frozenSoilInGroundwater) return;
    double frozen = 0;
    for (int l = 1; l <= L; ++l) {
        const std::size_t i = At(l);
        // Thaw depth is negative downwards, hence the sign change. A frozen layer at or below the
        // groundwater layer index counts with its whole thickness once its bottom lies deeper:
        // with depth -1.5, a layer from 1.2 to 2.0 adds 0.8, not 0.5.
        if (z[0] - z[i] > -depth && T[i] <= w.freezing[i] && l >= groundwaterLevel[r][c]) frozen += z[i - 1] - z[i];
    }
    frozenSoilInGroundwater[r][c] = frozen;
}

// The pending flag lets the profile be filled only once, so later calls do not overwrite computed
// temperatures.
void unsatzonmodellklasse::StartTemperatureProfile() {
    if (!IsEnabled() || heatSwitch <= 0 || !temperatureProfilePending) return;
    const int L = layerCount;
    ForEachCell(
        [&](int r, int c) {
            double* T = temperatureStack[r][c];
            const double* z = geodeticHeadStack[r][c];
            const double low = (*lowerBoundaryTemperatureGrid)[r][c];
            const double air = (*airTemperature)[r][c];
            T[0] = low;
            for (int l = 1; l <= L; ++l) {
                // Weight of the lower boundary at the middle of the layer. For a profile from 100
                // down to 90, a layer from 100 to 98 gets 0.1; with 5 degrees below and 15 in the
                // air it starts at 14.
                const double v = (z[0] - (z[l - 1] + z[l]) / 2) / (z[0] - z[L]);
                T[l] = low * v + air * (1 - v);
            }
        },
        [&](int r, int c) {
            double* T = temperatureStack[r][c];
            std::fill(T + 1, T + L + 1, nodataValue);
        });
    temperatureProfilePending = false;
}

void unsatzonmodellklasse::ResetThawDepthStatistic() {
    if (!IsEnabled() || heatSwitch <= 0) return;
    // The pointer is null if the statistic was not created, and again after ReleaseOwned.
    if (zonalstatistic* statistic = statistics[kThawDepth].statistic.get()) statistic->ResetSums();
}

void unsatzonmodellklasse::CompleteThawDepthStatistic() {
    if (!IsEnabled() || heatSwitch <= 0 || heatMethod <= 0) return;
    if (zonalstatistic* statistic = statistics[kThawDepth].statistic.get())
        statistic->CompleteStep(stepYear, stepMonth, stepDay, stepHour);
}

void unsatzonmodellklasse::WriteHeatOutputs() {
    if (!IsEnabled() || heatSwitch <= 0 || heatMethod <= 0) return;
    WriteDueGrid(FindGrid("Soil_Temperature_Stack"));
    UpdateGridOutputs(FindGrid("ThawDepthTMod"), true);
}
