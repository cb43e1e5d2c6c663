/*
 * Computes heat conduction in a layered soil, with freezing and optional heat carried by water.
 * One path is explicit: conductivities feed ComputeHeatFluxes, the fluxes give
 * ComputeTemperatureChange its result, and UpdateTemperatures applies it with optional bounds. The
 * other, BuildHeatEquation, sets up and solves an implicit system in one call. HeatStepCount and
 * CombineSteps choose the step numbers. Fluxes are positive upwards throughout, with q[l] at the
 * lower face of layer l and q[0] at the surface.
 */
#include "soil/soil_heat.h"

#include <algorithm>
#include <cmath>

#include "framework/index.h"
#include "tables/soil_type.h"

namespace soil_heat {

namespace {

constexpr double kSaturationLimit = 0.01;
constexpr double kUnfrozenLimit = 0.99;

}  // namespace

void ComputeThermalConductivity(std::span<double> lambda, const SoilTypeRecord& soil, std::span<const double> f,
                                std::span<const double> theta, double lambdaWater, double lambdaIce, int layers) {
    for (int l = 1; l <= layers; ++l) {
        const std::size_t i = At(l);
        const double sat = soil.theta_sat[i];
        const double dry = soil.DryThermalConduct[i];
        const double th = theta[i];
        const double liquid = f[i];
        // Almost no air is left, so a geometric mean of solids, water and ice is enough.
        if (sat - th < kSaturationLimit) {
            lambda[i] = liquid < kUnfrozenLimit
                            ? std::pow(dry, 1 - sat) * std::pow(lambdaWater, liquid * th) *
                                  std::pow(lambdaIce, (1 - liquid) * th)
                            : std::pow(dry, 1 - sat) * std::pow(lambdaWater, sat);
        } else {
            // e is the volume without air, and the exponents are shares of it. With theta_sat 0.4,
            // theta 0.2 and no ice, e is 0.8, solids weigh 0.75 and water 0.25; the air volume of
            // 0.2 is added linearly.
            const double e = th + (1 - sat);
            double mixed = std::pow(dry, (1 - sat) / e) * std::pow(lambdaWater, liquid * th / e);
            if (liquid < kUnfrozenLimit) mixed *= std::pow(lambdaIce, (1 - liquid) * th / e);
            lambda[i] = kAirConductivity * (sat - th) + e * mixed;
        }
    }
}

void ComputeLatentHeat(std::span<const double> theta, std::span<const double> thetaRes, std::span<double> s,
                       double latentHeat, double rhoWater, int layers) {
    for (int l = 1; l <= layers; ++l) {
        const std::size_t i = At(l);
        // s is both factor and result, so it must be refilled before another call or the latent
        // heat would be multiplied in twice.
        s[i] = theta[i] > thetaRes[i] ? latentHeat * rhoWater * (theta[i] - thetaRes[i]) * s[i] : 0.0;
    }
}

void ComputeHeatFluxes(std::span<double> q, std::span<const double> lambda, std::span<const double> d,
                       std::span<const double> T, double lowerTemperature, double airTemperature, double nFactor,
                       int layers) {
    if (layers < 1) return;
    // The factor 2 comes from the half layer between surface and centre. With lambda 1.5, d 0.1,
    // nFactor 1, air at 5 and soil at 3 the flux is -60, heat going down.
    q[0] = -2 * lambda[1] / d[1] * (nFactor * airTemperature - T[1]);
    for (int l = 1; l < layers; ++l) {
        const std::size_t i = At(l);
        q[i] = -lambda[i] / ((d[i] + d[i + 1]) / 2) * (T[i] - T[i + 1]);
    }
    const std::size_t L = At(layers);
    q[L] = -2 * lambda[L] / d[L] * (T[L] - lowerTemperature);
}

void ComputeTemperatureChange(std::span<double> change, std::span<const double> q, std::span<const double> d,
                              std::span<const double> capacity, double seconds, int layers) {
    for (int l = 1; l <= layers; ++l) {
        const std::size_t i = At(l);
        // What enters from below less what leaves at the top warms the layer: q[i] = 10 and q[i -
        // 1] = 4 over 1000 s with capacity 2e6 and d = 0.1 give 0.03 degrees.
        change[i] = seconds / (capacity[i] * d[i]) * (q[i] - q[i - 1]);
    }
}

void UpdateTemperatures(std::span<double> T, std::span<const double> before, std::span<const double> change,
                        std::span<const double> q, bool bound, double lowerTemperature, double airTemperature,
                        int layers) {
    for (int l = layers; l >= 1; --l) {
        const std::size_t i = At(l);
        double t = T[i] + change[i];
        // The bounds stop a long explicit step from overshooting the neighbours. They use the
        // temperatures in before, because T of the layer below has already been replaced in this
        // loop.
        if (bound) {
            const double below = l == layers ? lowerTemperature : before[i + 1];
            const double above = l == 1 ? airTemperature : before[i - 1];
            const bool upperUp = q[i - 1] >= 0;
            const bool lowerUp = q[i] >= 0;
            // Heat passes upwards through the layer, so it may not end warmer than its source
            // below.
            if (upperUp && lowerUp) {
                t = std::min(t, below);
            } else if (upperUp) {
                // The layer loses heat at both faces and may not fall below the colder neighbour.
                t = std::max(t, std::min(below, above));
            } else if (lowerUp) {
                // The layer gains heat at both faces and may not exceed the warmer neighbour.
                t = std::min(t, std::max(below, above));
            } else {
                t = std::min(t, above);
            }
        }
        T[i] = t;
    }
}

void BuildHeatEquation(int method, std::span<const double> lambda, std::span<const double> capacity,
                       std::span<const double> d, double seconds, const Boundary& boundary, std::span<const double> T,
                       Diagonals work, std::span<double> Tnew, std::span<const double> m, std::span<const double> w,
                       int layers) {
    if (layers < 1) return;
    const int L = layers;
    const double dt = seconds;
    const bool advection = method >= 12;
    const double air = boundary.airTemperature;
    // Temperature of the water that enters with infiltration and macropores.
    const double entering = boundary.snow ? 0.0 : air;
    const std::size_t last = At(L);
    // A given heat flux is turned into the temperature at the lower face that would drive it
    // through half a layer: T = 4, flux 0.06, d = 1 and lambda 1.5 give 4.02. The rest of the
    // routine then needs one kind of lower boundary.
    const double E = boundary.hasLowerHeatFlux ? T[last] + boundary.lowerHeatFlux * d[last] / (2 * lambda[last])
                                               : boundary.lowerTemperature;
    std::span<double> a = work.a, b = work.b, c = work.c, r = work.r;
    for (int l = 1; l <= L; ++l) {
        const std::size_t i = At(l);
        const double cv = capacity[i] * d[i];
        const double A = l >= 2 ? -2 * dt * lambda[i - 1] / ((d[i - 1] + d[i]) * cv) : 0.0;
        const double U = l <= L - 1 ? -2 * dt * lambda[i] / ((d[i] + d[i + 1]) * cv) : 0.0;
        // Turns a water flux into the fraction of the layer's heat capacity that it carries in dt.
        const double k = kWaterHeatCapacity * dt / cv;
        // A negative m is an inflow: it raises the diagonal and adds heat at the entering
        // temperature to the right side.
        const double macro = advection ? m[i] * k : 0.0;
        a[i] = A;
        c[i] = U;
        // Upwind: water entering through a face couples the layer to the
        // temperature on the side it comes from.
        if (advection && l >= 2 && w[i - 1] < 0) a[i] += w[i - 1] * k;
        if (advection && l <= L - 1 && w[i] > 0) c[i] -= w[i] * k;
        if (l == 1) {
            // S ties the top layer to the air over half a layer; there is no layer above, hence a
            // = 0.
            double S = 2 * dt * lambda[i] / (d[i] * cv);
            if (advection && w[0] < 0) S -= w[0] * k;
            a[i] = 0;
            // A single layer carries both boundary terms in one row.
            if (L == 1) {
                double B = 2 * dt * lambda[i] / (d[i] * cv);
                if (advection && w[i] > 0) B += w[i] * k;
                c[i] = 0;
                b[i] = 1 + S + B - macro;
                r[i] = T[i] - macro * entering + boundary.nFactor * air * S + B * E;
            } else {
                b[i] = 1 - c[i] + S - macro;
                r[i] = T[i] - macro * entering + boundary.nFactor * air * S;
            }
        } else if (l < L) {
            // The row sums to 1 - macro, so a uniform temperature equal to the entering one is
            // left unchanged.
            b[i] = 1 - a[i] - c[i] - macro;
            r[i] = T[i] - macro * entering;
        } else {
            double B = 2 * dt * lambda[i] / (d[i] * cv);
            if (advection && w[i] > 0) B += w[i] * k;
            c[i] = 0;
            b[i] = 1 - a[i] + B - macro;
            r[i] = T[i] + (B - macro) * E;
        }
    }
    // Forward elimination without pivoting; with macro not above 0 the diagonal outweighs its
    // neighbours, so the divisors stay positive. It must run downwards, and it overwrites b and r,
    // so the work arrays no longer hold the original equation.
    for (int l = 2; l <= L; ++l) {
        const std::size_t i = At(l);
        const double mu = a[i] / b[i - 1];
        b[i] -= c[i - 1] * mu;
        r[i] -= mu * r[i - 1];
    }
    Tnew[last] = r[last] / b[last];
    // Back substitution runs upwards because a layer needs the finished temperature below it.
    for (int l = L - 1; l >= 1; --l) {
        const std::size_t i = At(l);
        Tnew[i] = (r[i] - c[i] * Tnew[i + 1]) / b[i];
    }
}

double FreezingTemperature(const SoilTypeRecord& soil, int layer, double fraction) {
    const int count = soil.freezingCurveSteps;
    // The curve's steps span 10 degrees: with 100 steps, index 5 means -0.5 degrees. A curve that
    // is too small, or that does not fall to fraction, gives -10.
    const double perDegree = count / 10.0;
    if (soil.liquidFractionCurve.layers() <= layer || soil.liquidFractionCurve.length() <= count)
        return -count / perDegree;
    const double* curve = soil.liquidFractionCurve[layer];
    int j = count;
    for (int e = 1; e <= count; ++e) {
        // The first step whose value has fallen to fraction is the warmest match.
        if (curve[e] <= fraction) {
            j = e;
            break;
        }
    }
    return -j / perDegree;
}

double ThawDepth(std::span<const double> T, std::span<const double> Tf, std::span<const double> z,
                 double lowerTemperature, int layers) {
    double depth = 0;
    auto centre = [&](int l) { return (z[At(l) - 1] + z[At(l)]) / 2; };
    for (int l = 1; l < layers; ++l) {
        const std::size_t i = At(l);
        // A later crossing overwrites an earlier one, so the deepest thaw front is returned.
        if (T[i] > Tf[i] && T[i + 1] <= Tf[i]) {
            const double upper = centre(l);
            const double lower = centre(l + 1);
            // Linear between the layer centres: centres at -0.1 and -0.3 with 1 and -1 degrees and
            // Tf = 0 put the front at -0.2. The condition above rules out equal temperatures, so
            // the divisor is not 0.
            const double front = upper + (Tf[i] - T[i]) / (T[i + 1] - T[i]) * (lower - upper);
            depth = front - z[0];
        }
    }
    const std::size_t L = At(layers);
    if (layers >= 1 && T[L] > Tf[L] && lowerTemperature <= Tf[L]) depth = z[L] - z[0];
    return depth;
}

int HeatStepCount(double stepSeconds, double airTemperature, double topTemperature, double trialChange,
                  double shortestStep, double longestStep) {
    // One step per second at most, so that limits of 0 or below end the search.
    const double most = std::max(std::floor(stepSeconds), 1.0);
    int n = 1;
    // A step is too long if the trial change exceeds k quarters of the difference between air and
    // top layer, unless it is already down to shortestStep. A difference of 8 and a trial change
    // of 10 need k = 5. The limit longestStep applies regardless.
    auto tooLong = [&](int k) {
        const double length = stepSeconds / k;
        return (std::fabs(0.25 * k * (airTemperature - topTemperature)) < std::fabs(trialChange) &&
                length > shortestStep) ||
               length > longestStep;
    };
    while (n < most && tooLong(n)) ++n;
    return n;
}

Work::Work(int layers) {
    // One extra element lets layers be indexed from 1; a negative count is treated as 0.
    const std::size_t n = At(std::max(layers, 0)) + 1;
    for (auto* v : {&trial, &before, &lambda, &latent, &capacity, &flux, &change, &a, &b, &c, &r, &next, &freezing,
                    &macropore})
        v->assign(n, 0.0);
}

StepCounts CombineSteps(int nHeat, int nWater) {
    StepCounts counts;
    // Close counts share the larger one, so 5 heat and 3 water steps become 5 of both. Otherwise
    // heat is raised to a multiple of water: 7 and 3 give 9, three per water step, and an exact 9
    // gives 12. nWater must be at least 1 for the division.
    if (nHeat <= 2 * nWater) {
        counts.water = counts.heat = std::max(nHeat, nWater);
        counts.heatPerWater = 1;
    } else {
        counts.water = nWater;
        counts.heat = (nHeat / nWater + 1) * nWater;
        counts.heatPerWater = counts.heat / nWater;
    }
    return counts;
}

// A count of 0 or less is taken as one step, which avoids dividing by 0.
double HeatStepSeconds(double subStepSeconds, int heatSteps) { return subStepSeconds / std::max(heatSteps, 1); }

}  // namespace soil_heat
