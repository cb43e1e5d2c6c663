/*
 * Moves water out of a soil column for plants and evaporation. DistributeTranspiration must run
 * first: it writes a transpiration and an evaporation rate per layer into the Column, using the
 * table layer g of the kind GroundwaterLayer finds. TakeUptake and TakeEvaporation then subtract
 * those rates from theta and return what was really taken, TakeUptake also correcting the stored
 * rates. AverageOverDepth just reads the water contents, for a depth window.
 */
#include "soil/root_uptake.h"

#include <algorithm>

#include "framework/index.h"
#include "framework/modelobject.h"
#include "tables/soil_type.h"

namespace root_uptake {

namespace {

constexpr double kFieldCapacitySuction = 3.45;  // m
constexpr double kSaturated = 0.9995;
constexpr double kRootTipOffset = 1e-5;  // m
constexpr double kWholeProfile = 9999.0;

}  // namespace

int GroundwaterLayer(std::span<const double> theta, std::span<const double> thetaSat, int layers) {
    for (int i = layers; i >= 1; --i) {
        // The search runs from the bottom, so a saturated layer above a drier one does not count:
        // with layers 3 and 4 of 4 saturated and layer 2 not, the result is 2.
        if (theta[At(i)] <= kSaturated * thetaSat[At(i)]) return i;
    }
    return 1;
}

int DistributeTranspiration(const modelobject& module, const RootParameters& p, double evaporationDemand, double dt,
                            double evapMaxDepth, Column& c, double& rootDepth, double cover,
                            double transpirationDemand, int g) {
    const SoilTypeRecord& soil = *c.soil;
    const int L = c.layers;
    const double surface = c.z[0];
    // Changes the caller's value too. It keeps R from being 0 in the divisions below and makes
    // layer 1 fully rooted.
    rootDepth = std::max(rootDepth, soil.thickness[1]);
    const double R = rootDepth;
    // The offset makes a layer whose bottom coincides with the root depth count as full. The next
    // layer, if there is one, is then entered with a width of about 0 and still counts in n.
    const double tip = surface - R - kRootTipOffset;

    int n = 0;
    double sum = 0;
    for (int i = 1; i <= L; ++i) {
        const std::size_t k = At(i);
        const bool full = c.z[k] > tip;
        const double w = full ? soil.thickness[k] : (c.z[k - 1] - tip) - kRootTipOffset;
        const double m = full ? (surface - c.z[k]) - w / 2 : R - w / 2;
        c.rootFraction[k] = w / R;
        // The weight is taken at the middle m of the rooted part and falls to 0 at the root tip.
        // With R = 1, rootDist = 0 and two layers of 0.5 m, the weights are 0.375 and 0.125, which
        // become 0.75 and 0.25 after division by the sum.
        c.weight[k] = (1 - m / R) * (m * p.rootDist / R + 1) * (w / R);
        sum += c.weight[k];
        n = i;
        if (!full) break;
    }
    if (sum != 0) {
        for (int i = 1; i <= n; ++i) c.weight[At(i)] /= sum;
    }

    double lost = 0;
    for (int i = 1; i <= n; ++i) {
        const std::size_t k = At(i);
        const double thetaSat = soil.theta_sat[k];
        const double thetaRes = soil.theta_res[k];
        const double theta = c.theta[k];
        double wiltingPoint = soil.GetThetaFromSuction(i, p.hReduDry);
        // Falls back to a third of the way from theta_r to theta_sat, so that the divisor in the
        // dry reduction stays positive.
        if (wiltingPoint <= thetaRes) wiltingPoint = (2 * thetaRes + thetaSat) / 3;
        double d = 0;
        if (theta > p.tReduWet * thetaSat) {
            const double r =
                module.InterpolateLinear(p.tReduWet * thetaSat, 1, thetaSat, p.limitReduWet, std::min(theta, thetaSat));
            if (r < 1) d = 1 - r;
        } else if (theta < wiltingPoint) {
            if (theta > thetaRes) {
                const double r = (theta - thetaRes) / (wiltingPoint - thetaRes);
                if (r < 1) d = 1 - r;
            } else {
                d = 1;
            }
        }
        if (d == 0) continue;
        const double x = d * c.weight[k];
        c.weight[k] -= x;
        // Above the table the unused share moves one layer down, where the next pass may reduce it
        // again. The receiver grows to at most three times its weight: x = 0.3 onto 0.1 gives 0.3,
        // and 0.1 is lost to the evaporation demand.
        if (i < g && i < n) {
            double& next = c.weight[k + 1];
            if (x <= 2 * next) {
                next += x;
            } else {
                lost += x - 2 * next;
                next *= 3;
            }
        } else {
            lost += x;
        }
    }

    for (int i = 1; i <= n; ++i) {
        const std::size_t k = At(i);
        c.transpiration[k] = cover * transpirationDemand * c.weight[k];
        // Added, not set, so etr gathers over repeated calls and must be cleared by the caller;
        // transpiration is overwritten.
        c.etr[k] += c.transpiration[k];
    }

    double E = lost * cover * transpirationDemand + evaporationDemand;
    double top = 0;
    // Layer 1 is handled even when evapMaxDepth is 0. Layers below the last one handled keep their
    // old evaporation, so the caller must have zeroed them for TakeEvaporation.
    for (int i = 1; i <= L && (i == 1 || top < evapMaxDepth); ++i) {
        const std::size_t k = At(i);
        const double thickness = soil.thickness[k];
        const double s = (soil.theta_sat[k] - c.theta[k]) / soil.theta_sat[k];
        // A layer takes less of the demand the drier it is: at half saturation s is 0.5, so E = 4
        // gives 3 here and leaves 1 for the layer below.
        double e = (1 - s * s) * E;
        // The cover enters the uptake of this check a second time.
        if (c.theta[k] <= (c.transpiration[k] * cover + e) * dt / thickness) {
            // When the water cannot last for dt, evaporation gets the uncovered share of the
            // content; a cover of 0.75 leaves it a quarter.
            e = (1 - cover) * c.theta[k] * thickness / dt;
        }
        e = std::min(e, E);
        c.evaporation[k] = e;
        E -= e;
        c.etr[0] += e;
        top += thickness;
    }
    return n;
}

double TakeUptake(Column& c, int n, int g, double dt) {
    const SoilTypeRecord& soil = *c.soil;
    const int L = c.layers;
    double U = 0;
    // Kept across the layers below the table, so a later layer goes on where an earlier one
    // exhausted the saturated zone.
    int j = g;
    const double fieldCapacity = soil.GetThetaFromSuction(g, kFieldCapacitySuction);
    const std::span<double> received = c.received;
    for (int l = g + 1; l <= n && l <= L; ++l) received[At(l)] = 0;
    for (int l = 1; l <= n; ++l) {
        const std::size_t k = At(l);
        const double thickness = soil.thickness[k];
        if (l <= g) {
            double& uptake = c.transpiration[k];
            const double before = c.theta[k];
            c.theta[k] -= uptake * dt / thickness;
            if (c.theta[k] < 0) {
                // A layer already below theta_r gives nothing rather than gaining water.
                const double floor = l == 1 ? 0.0 : std::min(soil.theta_res[k], before);
                // The overshoot is taken back from the rate, so uptake matches the water removed.
                // In layer 1 a content of 0.02 with a demand of 0.05 ends at 0 and the rate
                // shrinks to the equivalent of 0.02.
                uptake += (c.theta[k] - floor) * thickness / dt;
                c.theta[k] = floor;
            }
            U += uptake;
            continue;
        }
        // Below the table: from the saturated zone, layer j and down; a rate
        // moved into this layer from above was drawn there already.
        if (j > n) continue;
        // Expressed as a water content of source layer j, not of layer l, since j is where the
        // water is taken.
        double need = (c.transpiration[k] - received[k]) * dt / soil.thickness[At(j)];
        while (need > 0 && j <= n) {
            const std::size_t s = At(j);
            const double dj = soil.thickness[s];
            double& content = c.theta[s];
            if (content - need >= fieldCapacity) {
                const double rate = need * dj / dt;
                // The rate is booked to the layer that gives the water, so transpiration shows the
                // source; for s equal to k the two lines cancel.
                c.transpiration[s] += rate;
                c.transpiration[k] -= rate;
                if (s > k) received[s] += rate;
                content -= need;
                U += rate;
                break;
            }
            if (content <= fieldCapacity) {
                ++j;
                break;
            }
            const double given = content - fieldCapacity;
            const double rate = given * dj / dt;
            c.transpiration[s] += rate;
            c.transpiration[k] -= rate;
            if (s > k) received[s] += rate;
            content = fieldCapacity;
            U += rate;
            double rest = need - given;
            if (j + 1 <= L) {
                const double next = soil.thickness[At(j + 1)];
                // The rest is a content of the old source layer and is rescaled to the new one:
                // 0.02 in 0.1 m becomes 0.01 in 0.2 m.
                if (next > 0 && next != dj) rest *= dj / next;
            }
            ++j;
            need = rest;
        }
    }
    return U;
}

double TakeEvaporation(Column& c, int n, double dt, int& activeTopLayer, std::vector<NegativeContent>& negatives) {
    const SoilTypeRecord& soil = *c.soil;
    double V = 0;
    int last = 0;
    // Stops at the first layer without evaporation, so rates must be contiguous from the top.
    for (int l = 1; l <= n && c.evaporation[At(l)] > 0; ++l) {
        const std::size_t k = At(l);
        const double thickness = soil.thickness[k];
        c.theta[k] -= c.evaporation[k] * dt / thickness;
        V += c.evaporation[k];
        if (c.theta[k] < 0) {
            negatives.push_back({l, c.theta[k]});
            // theta is negative here, so this lowers V by the water that was not there; it must
            // come before the reset to 0.
            V += c.theta[k] * thickness / dt;
            c.theta[k] = 0;
        }
        last = l;
    }
    activeTopLayer = std::max(activeTopLayer, last);
    return V;
}

double AverageOverDepth(double top, double bottom, const SoilTypeRecord& soil, int layers,
                        std::span<const double> theta, int mode, double nodata) {
    if (bottom <= 0 || top < -0.0001) return nodata;
    // Slightly short of the true depth, so rounding cannot put the window's end below the last
    // layer.
    double profile = -1e-8;
    for (int i = 1; i <= layers; ++i) profile += soil.thickness[At(i)];
    const double b = bottom > profile || bottom == kWholeProfile ? profile : bottom;
    if (b - top <= 1e-8) return 1.0;
    double sum = 0;
    double layerTop = 0;
    for (int i = 1; i <= layers; ++i) {
        const std::size_t k = At(i);
        const double layerBottom = layerTop + soil.thickness[k];
        const double overlap = std::max(0.0, std::min(layerBottom, b) - std::max(layerTop, top));
        // A window from 0.1 to 0.3 m over layers of 0.2 m with theta 0.2 and 0.4 gives 0.06 m in
        // mode 1; with theta_sat 0.4 the other modes give 0.75.
        sum += mode == 1 ? theta[k] * overlap : theta[k] / soil.theta_sat[k] * overlap / (b - top);
        layerTop = layerBottom;
    }
    return sum;
}

}  // namespace root_uptake
