/*
 * Handles the water at the soil surface around a flux iteration. SplitSurfaceInput first decides
 * how much water is offered to the soil, serving plant demands on the way; InfiltrateMacropores
 * then lowers that flux by what it stores in deeper layers; BalanceSurface finally turns the
 * remaining flux and the surface flux q0 into runoff or a pond. Millimetres and rates are mixed,
 * and mmFactor converts between them, so both must refer to the same water time step.
 */
#include "soil/infiltration.h"

#include <algorithm>
#include <cmath>

#include "framework/index.h"
#include "tables/soil_type.h"

namespace infiltration {

namespace {

constexpr double kSnowShareStorage = 10.0;  // mm of solid snow

}  // namespace

double ServeDemands(double water, std::span<LandUseDemand> demands) {
    for (LandUseDemand& d : demands) {
        if (!d.vegetated) continue;
        // The smaller of supply and demand keeps both from going negative. With 3 mm for demands
        // of 2 and 4 mm, the first gets 2, the second 1 with 3 still to meet, and 0 is returned.
        const double given = std::min(water, d.remaining);
        d.served += given;
        d.remaining -= given;
        water -= given;
    }
    return water;
}

SurfaceWater SplitSurfaceInput(double input, double snowStorage, double snowFraction, double& silting,
                               bool siltingIsStorage, double* pond, std::span<LandUseDemand> demands) {
    SurfaceWater out;
    if (snowStorage > kSnowShareStorage && input > 0) {
        out.snowDirect = snowFraction * input;
        input -= out.snowDirect;
    }
    if (pond) {
        // Demands draw on the old pond, the silting-up water and the snow share, but not on the
        // rest of the input, which joins afterwards.
        const double water = ServeDemands(*pond + silting + out.snowDirect, demands);
        input += water;
        *pond = input;
        // The snow share is now part of the pond; leaving it set would count it again in
        // BalanceSurface.
        out.snowDirect = 0;
        silting = 0;
    } else if (siltingIsStorage) {
        input += ServeDemands(silting, demands);
        silting = 0;
    }
    out.input = input;
    return out;
}

double InfiltrateMacropores(double mmFactor, double& inputFlux, const SoilTypeRecord& soil, int layers,
                            std::span<double> capacity, std::span<double> theta, std::span<double> macroporeLayer) {
    const double P = inputFlux;
    if (P <= soil.PMacroThresh) return 0;
    int n = 0;
    double top = 0;
    for (int i = 1; i <= layers; ++i) {
        const double centre = top + soil.thickness[At(i)] / 2;
        // Layers from here down get no capacity, and the filling loop starts at n, so their old
        // array values are not read.
        if (centre >= soil.MacroDepth) break;
        // The capacity falls with depth when CapacityRedu is below 1: with 0.25 and a centre at
        // 0.5 m it is half of MacroCapacity.
        capacity[At(i)] = soil.MacroCapacity * std::pow(soil.CapacityRedu, centre);
        n = i;
        top += soil.thickness[At(i)];
    }
    double A = std::min(P - soil.PMacroThresh, soil.MacroCapacity);
    double M = 0;
    for (int i = n; i >= 1 && A > 0; --i) {
        const std::size_t k = At(i);
        const double d = soil.thickness[k];
        const double free = (soil.theta_sat[k] - theta[k]) * d * 1000;
        if (free <= 0) continue;  // saturated: the water goes on up
        const double offer = A * mmFactor;
        const double cap = capacity[k];
        // Free space, remaining water or layer capacity sets the limit. With mmFactor 3.6e6, A =
        // 2e-6 is an offer of 7.2 mm; 3.6 mm of free space and a capacity of 1.5e-6 (5.4 mm) fill
        // the layer and leave A = 1e-6 for the one above.
        if (free < offer && free < cap * mmFactor) {
            theta[k] = soil.theta_sat[k];
            macroporeLayer[k] = free / mmFactor;
            A -= free / mmFactor;
            M += free;
        } else if (A <= cap) {
            theta[k] += offer / (d * 1000);
            macroporeLayer[k] = A;
            M += offer;
            break;
        } else {
            theta[k] += cap * mmFactor / (d * 1000);
            macroporeLayer[k] = cap;
            A -= cap;
            M += cap * mmFactor;
        }
    }
    inputFlux = P - M / mmFactor;
    return M;
}

SurfaceBalance BalanceSurface(double inputFlux, double snowDirect, double q0, double bottomFill, double macropore,
                              double silting, double mmFactor, const double* maxPond, double pondBefore) {
    SurfaceBalance out;
    if (q0 < 0) {
        out.excess = (inputFlux + q0 + snowDirect) * mmFactor;
        out.infiltration = -q0 * mmFactor;
    } else {
        out.excess = (inputFlux + snowDirect) * mmFactor;
    }
    if (maxPond) out.excess -= pondBefore - macropore;
    out.excess = std::max(out.excess, 0.0);
    out.directRunoff = out.excess / mmFactor + bottomFill + silting / mmFactor;
    // Water the top layer pushes up through the surface runs off with it.
    if (!maxPond && q0 > 0) out.directRunoff += q0;
    // Replaces the runoff set above. If 12 mm are left and the maximum is 10 mm, 10 mm stay and 2
    // mm run off as a rate. An upward q0 is already inside left.
    if (maxPond) {
        // What is left at the surface, the water the soil took in excluded.
        const double left = (bottomFill + inputFlux + q0) * mmFactor;
        out.pond = std::min(left, *maxPond);
        out.directRunoff = left > *maxPond ? (left - *maxPond) / mmFactor : 0.0;
        out.excess = 0;
    }
    return out;
}

}  // namespace infiltration
