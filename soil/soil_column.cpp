/*
 * Derives starting values of a soil column from its layer boundaries and water contents: the
 * reference layer for equilibrium, the groundwater table, the drain's layer and the root zone
 * moisture. The functions keep no state and do not call each other; the two reference layer
 * functions share LimitReference. Depths come from z[0] - z[l], so z must fall with l.
 */
#include "soil/soil_column.h"

#include <cmath>

namespace soil_column {

namespace {

int LimitReference(double a, int layers) {
    // Infinities of either sign and NaN also end here, before the cast to int, which could not
    // represent them.
    if (!std::isfinite(a) || a >= layers) return layers - 1;
    if (a < 0) return 0;
    return static_cast<int>(a);
}

}  // namespace

int ReferenceLayerFromDivisor(int layers, double iniGwLevel) {
    const double quotient = (layers - 1) / iniGwLevel;
    if (!std::isfinite(quotient)) return LimitReference(quotient, layers);
    // With 10 layers and a level of 4 the quotient is 2.25, so 2 + 1.4999 is cut to 3.
    return LimitReference(std::trunc(std::floor(quotient) + 1.4999), layers);
}

int ReferenceLayerFromTable(double distance, std::span<const double> z, int layers) {
    const double depth = -distance;
    if (depth <= z[0] - z[1]) return 0;
    for (int m = 1; m <= layers - 1; ++m) {
        // For layers of 0.5 m and a distance of -1.2, m = 2 is the first whose lower neighbour
        // reaches 1.5 m, so the result is 2.
        if (depth <= z[0] - z[static_cast<std::size_t>(m) + 1]) return LimitReference(m, layers);
    }
    return LimitReference(layers, layers);
}

GroundwaterTable FindGroundwaterTable(std::span<const double> theta, std::span<const double> thetaSat,
                                      std::span<const double> z, int layers, bool keepDistance, double distance) {
    GroundwaterTable table;
    table.thetaAbove = theta[1];
    table.distance = keepDistance ? distance : z[static_cast<std::size_t>(layers)] - z[0];
    enum class State { kSearching, kInZone, kDone } state = State::kSearching;
    for (int l = layers - 1; l >= 1 && state != State::kDone; --l) {
        const auto i = static_cast<std::size_t>(l);
        const bool saturated = theta[i] > 0.9995 * thetaSat[i];
        // Each further saturated layer moves the table up. With 5 layers, 4 and 3 saturated and 2
        // not, level is 3, thetaAbove is theta[2] and the distance, unless kept, is z[2] - z[0].
        if (saturated) {
            if (!keepDistance) table.distance = z[i - 1] - z[0];
            table.level = l;
            table.thetaAbove = theta[i - 1];
            state = State::kInZone;
        } else if (state == State::kInZone) {
            state = State::kDone;
        } else if (thetaSat[i] != theta[static_cast<std::size_t>(layers)]) {
            // A dry layer above a saturated bottom layer of the same
            // theta_sat does not end the search.
            state = State::kDone;
        }
    }
    return table;
}

int DrainageLayer(double drainDepth, std::span<const double> z, int layers) {
    // The tolerance keeps a drain on a boundary in the layer above it: 0.5 m deep with layers of
    // 0.5 m gives layer 1.
    const double d = drainDepth - 0.01;
    if (d <= 0) return 0;
    for (int l = 1; l <= layers; ++l) {
        if (z[0] - z[static_cast<std::size_t>(l)] >= d) return l;
    }
    return layers;
}

double RootZoneMoisture(double rootDepth, std::span<const double> theta, std::span<const double> thickness,
                        std::span<const double> z, int layers) {
    if (rootDepth <= 0) return theta[1];
    double d = -1e-8;
    for (int l = 1; l <= layers; ++l) d += thickness[static_cast<std::size_t>(l)];
    if (!(rootDepth > d) && rootDepth != 9999) d = rootDepth;
    if (d <= 1e-8) return 1 / rootDepth;
    double water = 0;
    for (int l = 1; l <= layers; ++l) {
        const auto i = static_cast<std::size_t>(l);
        const double bottom = z[0] - z[i];
        if (bottom < d) {
            water += theta[i] * thickness[i];
            continue;
        }
        const double top = z[0] - z[i - 1];
        if (d - top > 1e-8) water += theta[i] * (d - top);
        break;
    }
    // Dividing by the full root depth, not by d, makes the missing part dry: theta 0.3 over a 1 m
    // profile with 2 m roots gives 0.15.
    return water / rootDepth;
}

}  // namespace soil_column
