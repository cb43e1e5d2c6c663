/*
 * Moves water into and out of the layers of one soil column and derives the groundwater table from
 * the result. The baseflow and pumping routines change the store's theta in place and hand back
 * what they could not place or take. The table routines then read a layer's content as a saturated
 * part below the table and a drier part above it. The river routines leave theta alone: they only
 * write rates per layer into riverOut or riverIn, limited by the mean of the start and mean
 * contents.
 */
#include "soil/groundwater_column.h"

#include <algorithm>
#include <cmath>

#include "framework/index.h"
#include "tables/soil_type.h"

namespace groundwater_column {

double Store::Thickness(int l) const { return z[At(l) - 1] - z[At(l)]; }

double Store::ThetaSat(int l) const { return soil->theta_sat[At(l)]; }

double Store::FieldCapacity(int l) const { return soil->GetThetaFromSuction(l, kFieldCapacitySuction); }

// The margin lets a nearly full layer count as saturated: with theta_sat 0.4, anything above
// 0.3998 does.
bool Store::Saturated(int l) const { return theta[At(l)] > kSaturatedFraction * ThetaSat(l); }

double RecessionBaseflow(double maxBaseflow, double distance, double inverseKelsqlat, int substeps, int nWater,
                         double mmFactor) {
    return maxBaseflow * std::exp(distance * inverseKelsqlat) / (substeps * nWater * mmFactor);
}

void FillFromBelow(Store& s, double baseflow, double dt, std::span<double> bottomFill) {
    double b = baseflow;
    if (b >= 0) return;
    int j = s.layers;
    while (j >= 1 && s.Saturated(j)) --j;
    // Each layer takes what it has room for and passes the rest up. With a deficit of 0.006 over
    // 0.1 m and dt = 600 s the room is 1e-6 m/s, so a baseflow of -3e-6 leaves -2e-6 for the layer
    // above.
    for (; b < 0 && j >= 1; --j) {
        const double d = s.Thickness(j);
        const double room = (s.ThetaSat(j) - s.theta[At(j)]) * d / dt;
        if (-b < room) {
            bottomFill[At(j)] = -b;
            s.theta[At(j)] += -b * dt / d;
            b = 0;
        } else {
            bottomFill[At(j)] = room;
            b += room;
            s.theta[At(j)] = s.ThetaSat(j);
        }
    }
    if (b < 0) bottomFill[0] = -b;
}

int GroundwaterLayer(const Store& s) {
    for (int g = s.layers; g >= 1; --g) {
        if (!s.Saturated(g)) return g;
    }
    return 1;
}

// g advances with j past each layer that is emptied or had nothing to give, and stays at the layer
// that meets the remaining demand. A baseflow of 0 therefore still moves the table down to the
// first layer above field capacity. If no layer stops the walk, g ends at L + 1 and is cut to L.
Drainage DrainToFieldCapacity(Store& s, double baseflow, int g, double dt, std::span<double> thetaCheck,
                              std::span<double> baseflowTake) {
    double b = baseflow;
    for (int j = g; j <= s.layers; ++j) {
        const std::size_t k = At(j);
        const double fc = s.FieldCapacity(j);
        const double d = s.Thickness(j);
        thetaCheck[k] = fc;
        if (s.theta[k] > fc) {
            const double drained = s.theta[k] - b * dt / d;
            if (drained >= fc) {
                s.theta[k] = drained;
                baseflowTake[k] = b;
                b = 0;
                break;
            }
            baseflowTake[k] = (s.theta[k] - fc) * d / dt;
            b -= baseflowTake[k];
            s.theta[k] = fc;
        }
        ++g;
    }
    return {std::min(g, s.layers), b};
}

int PumpFromSaturatedZone(Store& s, int g, double& mm) {
    const int L = s.layers;
    int table = std::max(g, 1);
    for (int j = table; j <= L && mm > 0; ++j) {
        const std::size_t k = At(j);
        const double room = (s.theta[k] - s.FieldCapacity(j)) * s.Thickness(j) * 1000;
        if (room <= 0) continue;
        const double taken = std::min(room, mm);
        s.theta[k] -= taken / (s.Thickness(j) * 1000);
        mm -= taken;
        // The equality is exact because std::min returns one of its two arguments; the table moves
        // down only when the layer gave all it had above field capacity.
        if (taken == room) table = std::min(j + 1, L);
    }
    mm = TakeDownToResidual(s, mm);
    return table;
}

double TakeDownToResidual(Store& s, double mm, std::span<double> taken, double perMm) {
    for (int j = s.layers; j >= 1 && mm > 0; --j) {
        const std::size_t k = At(j);
        const double room = (s.theta[k] - s.soil->theta_res[k]) * s.Thickness(j) * 1000;
        if (room <= 0) continue;
        const double t = std::min(room, mm);
        s.theta[k] -= t / (s.Thickness(j) * 1000);
        mm -= t;
        // Adds to the entry instead of setting it, so earlier takes in the same array are kept;
        // perMm = 1 / (1000 * dt) would book m/s.
        if (!taken.empty()) taken[k] += t * perMm;
    }
    return mm;
}

double WaterAboveResidual(const Store& s) {
    double mm = 0;
    for (int j = s.layers; j >= 1; --j) {
        const std::size_t k = At(j);
        // Layers below their residual content count as 0, just as TakeDownToResidual skips them.
        mm += std::max(s.theta[k] - s.soil->theta_res[k], 0.0) * s.Thickness(j) * 1000;
    }
    return mm;
}

double NewTableElevation(const Store& s, int g, double netOutflow, double dt, double& thetaAbove) {
    const double d = s.Thickness(g);
    if (netOutflow > 0) thetaAbove = std::max(thetaAbove - netOutflow * dt / d, s.FieldCapacity(g));
    const double bottom = s.z[At(g)];
    const double top = s.z[At(g) - 1];
    if (g == 1 && s.Saturated(1)) return s.z[0];
    const double room = s.ThetaSat(g) - thetaAbove;
    // Solves theta * d = sat * h + thetaAbove * (d - h) for the height h of the table above the
    // layer's bottom. With d = 0.5, sat 0.4, thetaAbove 0.2 and theta 0.3, h is 0.25 m. When the
    // part above is almost saturated the divisor vanishes, and the table is put at the top.
    double table = room > 0.0001 ? bottom + (s.theta[At(g)] - thetaAbove) * d / room : top;
    table = std::max(table, bottom);
    if (g > 1) table = std::min(table, top);
    return table;
}

double StorageChange(const Store& s, int g, double thetaStart, double oldTable, double newTable) {
    const double d = s.Thickness(g);
    const double bottom = s.z[At(g)];
    const double top = s.z[At(g) - 1];
    const double sat = s.ThetaSat(g);
    // Content of the layer's unsaturated part, from the state below the lower of the two tables.
    double unsaturated = 0;
    double divisor = 0;
    if (oldTable < newTable) {
        divisor = top - oldTable;
        // Water left after the saturated part, spread over the height above the table. With d =
        // 0.5, a start content of 0.3, sat 0.4 and the old table 0.25 m above the bottom, this is
        // 0.2; a rise of 0.1 m then stores 20 mm.
        unsaturated = (d * thetaStart - (oldTable - bottom) * sat) / divisor;
    } else {
        divisor = top - newTable;
        unsaturated = (d * s.theta[At(g)] - (newTable - bottom) * sat) / divisor;
    }
    // With the lower table at the layer's top there is no unsaturated part, so the quotient above
    // has no meaning and is dropped.
    if (divisor == 0) return 0;
    return (newTable - oldTable) * (sat - unsaturated) * 1000;
}

int LayerAtDepth(const Store& s, double depth) {
    if (s.layers < 1) return 1;
    for (int l = 1; l <= s.layers; ++l) {
        if (s.z[0] - s.z[At(l)] >= depth) return l;
    }
    return s.layers + 1;
}

double Exfiltrate(const Store& s, const River& river, int g, double tableZ, std::span<const double> thetaStart,
                  std::span<const double> thetaMean, double dt, std::span<double> riverOut) {
    const double bed = s.z[0] - river.depth;
    const int m = LayerAtDepth(s, river.depth);
    const double rate =
        river.colmation > 0 ? river.colmation * (tableZ - bed) * river.width / river.cellSize : 0.0;
    // Drainable content of the table's layer, which every layer down to the bed gives at.
    const double drainable = (thetaStart[At(g)] + thetaMean[At(g)]) / 2 - s.FieldCapacity(g);
    double rest = rate;
    // With the table above the bed layer, g gives from the table down to its own bottom and the
    // loop below adds the layers between; otherwise only the stretch from the table to the bed
    // gives, booked on layer m.
    if (g < m) {
        riverOut[At(g)] = std::min(rate, std::max(0.0, (tableZ - s.z[At(g)]) * drainable / dt));
        rest -= riverOut[At(g)];
    } else {
        riverOut[At(m)] = std::min(rate, std::max(0.0, (tableZ - bed) * drainable / dt));
        rest -= riverOut[At(m)];
    }
    for (int l = g + 1; l <= m - 1; ++l) {
        riverOut[At(l)] = std::min(rest, std::max(0.0, s.Thickness(l) * drainable / dt));
        rest -= riverOut[At(l)];
    }
    return rest > 0 ? rate - rest : rate;
}

double InfiltrationCapacity(const Store& s, const River& river, double crossSection, int g, double tableZ,
                            std::span<const double> heads) {
    if (river.colmation <= 0) return 0;
    const double bed = s.z[0] - river.depth;
    const int m = LayerAtDepth(s, river.depth);
    // A bed below the profile makes m = L + 1, so any g within the column takes tableZ and heads
    // is not read past its end.
    const double head = g < m ? tableZ : heads[At(m)];
    const double inflow =
        (bed + crossSection / river.width - head) * river.colmation * river.width * river.cellSize;
    return std::max(inflow, 0.0);
}

Inflow DistributeInflow(const Store& s, const River& river, double crossSection, int g, double inflow,
                        std::span<const double> thetaStart, std::span<const double> thetaMean, double dt,
                        std::span<double> riverIn) {
    const int m = LayerAtDepth(s, river.depth);
    // The layer below the one that holds the river's water surface.
    const double surfaceDepth = river.depth - crossSection / river.width;
    const int k = s.layers >= 1 && surfaceDepth > 0 ? 1 + std::min(LayerAtDepth(s, surfaceDepth), s.layers) : 1;
    Inflow result{inflow, false};
    auto take = [&](int l) {
        const std::size_t i = At(l);
        const double room = (s.ThetaSat(l) - (thetaStart[i] + thetaMean[i]) / 2) * s.Thickness(l) / dt;
        riverIn[i] = std::min(result.rest, room);
        result.rest -= riverIn[i];
        result.visited = true;
    };
    // With the table at or below the bed, water goes down first, from the bed layer to the table's
    // layer. Only a rest, or a table above the bed, sends it into the layers over the bed, from m
    // - 1 up to k + 1. An inflow of 5e-6 that meets room for 2e-6 in layer m carries 3e-6 on.
    if (g >= m) {
        for (int l = m; l <= g; ++l) take(l);
    }
    if (g < m || result.rest > 0) {
        for (int l = m - 1; l >= k + 1; --l) take(l);
    }
    return result;
}

}  // namespace groundwater_column
