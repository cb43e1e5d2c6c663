#include "overland/surface_flow.h"

#include <algorithm>
#include <cmath>

namespace surface_flow {

namespace {

constexpr double kGravity = 9.8159;           // m/s2
constexpr double kEightGravity = 78.5272;     // Darcy-Weisbach friction factor to Strickler
constexpr double kSpecificWeight = 9815;      // of water, N/m3
constexpr double kOverViscosity = 1000000.0;  // 1 / kinematic viscosity of water, s/m2
constexpr double kManningExponent = 0.66667;
constexpr double kSmallestDepth = 0.0001;     // m
constexpr double kDepthRatioError = 0.0001;
constexpr double kSmallestCoefficient = 0.001;

// Drag coefficient of a crop stem at the stem Reynolds number.
double StemDragCoefficient(double reynolds, double largeStemDrag) {
    if (reynolds < 800) return 3.07 * std::pow(reynolds, -0.168);
    if (reynolds < 8000) return 1.0;
    if (reynolds < 10000) return 1.2;
    return largeStemDrag;
}

// Friction factor that the crop stems and their wakes add; v > 0.
double StemFriction(const Roughness& r, const ResistanceLimits& limits, double v, double y, double s) {
    const double dp = r.stemDiameter;
    const double ax = r.cropDistanceX;
    const double ay = r.cropDistanceY;
    const double drag = StemDragCoefficient(v * dp * kOverViscosity, r.largeStemDrag);
    const double v2 = v * v;
    const double gradient = drag * s / v2 > 0.04 ? v2 / (25 * drag) : s;

    double wake = 50 * dp;
    const int wakeSteps = limits.wakeLengthIterations;
    if (wake > limits.wakeLengthError && wakeSteps > 0) {
        double previous = 0;
        for (int n = 0; n < wakeSteps; ++n) {
            wake = 128.9 * drag * dp * std::pow(1 + kGravity * wake * gradient / (0.5 * v2), -2.14);
            if (std::abs(previous - wake) <= limits.wakeLengthError) break;
            previous = wake;
        }
    }
    const double width = 0.24 * std::pow(wake, 0.59) * std::pow(drag * dp, 0.41);
    const double t1 = std::pow(wake / ax, -0.48);
    const double t2 = std::pow(width / ay, 1.1);

    const double rowSpace = ay <= 5 * dp ? 5 * dp : ay;
    const double blockage = rowSpace / (rowSpace - dp);
    const double blockage3 = blockage * blockage * blockage;
    double froude = v / std::sqrt(kGravity * y);
    if (blockage3 * froude > 0.666) froude = 2 / (3 * blockage3);
    const double froudeUsed = froude < 0.05 ? 0.05 : froude;

    double factor = 0.4;
    if (wakeSteps > 0) {
        double x = 0.6;
        double next = x;
        for (int n = 0; n < wakeSteps; ++n) {
            next = 2 * froudeUsed * (x - blockage) / (x * x - 1);
            if (std::abs(x - next) <= kDepthRatioError) break;
            x = next;
        }
        factor = 1 - next;
    }
    return 4 * y * dp / (ax * rowSpace) *
           (1.31 * drag * (1.15 * t1 + 0.5 * t2) + 2 / (froudeUsed * froudeUsed) * factor);
}

}  // namespace

double FlowResistance(const Roughness& r, const ResistanceLimits& limits, double v, double y, double s) {
    const double strickler = r.strickler;
    if (r.cultivation == kConserving) {
        // The formula has no finite value without residue cover.
        if (!(r.residueCoverage > 0)) return strickler;
        const double reynolds = 4 * kOverViscosity * v * y;
        const double* c = reynolds < 20000 ? r.low : r.high;
        return std::pow(reynolds, c[2]) / (c[0] * std::pow(100 * r.residueCoverage, c[1]));
    }
    if (r.cultivation != kNonConserving) return strickler;
    double friction = 0;
    // Standing water drags on no stem.
    if (r.stemDiameter >= 0.001 && y >= limits.cropRoughnessDepth && v > 0) {
        friction = StemFriction(r, limits, v, y, s);
    }
    const double root = std::pow(y, 0.3333);
    const double k2 = kEightGravity / (root * (kEightGravity / (root * strickler * strickler) + friction));
    return k2 > 0 ? std::sqrt(k2) : kSmallestCoefficient;
}

DirectionFlow ManningFlow(const DirectionInput& in, const Roughness& roughness, const ResistanceLimits& resistance,
                          const VelocityLimits& limits) {
    const double a = in.cellSize;
    const double s = in.slopeRoot;
    // The cell's water as one sheet; a direction takes its share of the flux.
    const double discharge = a * a * in.depth / in.maximumSubstep;
    struct Iterate {
        double v, y, k;
    };
    // Successive means of the last two velocities until they agree.
    const auto iterate = [&](double start, double concentration) {
        double va = start;
        double vb = start;
        double y = 0;
        double k = 0;
        for (int j = 0; (std::abs(va - vb) > limits.error || j == 0) && j < limits.iterations; ++j) {
            const double mean = (va + vb) / 2;
            y = discharge / mean / a * concentration;
            k = FlowResistance(roughness, resistance, mean, y, s);
            va = vb;
            vb = s * k * std::pow(y, kManningExponent);
        }
        return Iterate{vb, y, k};
    };

    Iterate flow = iterate(in.startVelocity, 1);
    double f = 1;
    const double shear = kSpecificWeight * flow.y * s * s * std::pow(flow.k / roughness.strickler, 1.5);
    // Standing water is not concentrated: its iteration would start from a zero mean.
    if (shear >= in.criticalShear && in.concentration > 1 && flow.v > 0) {
        flow = iterate(flow.v, in.concentration);
        f = in.concentration;
    }

    double v = flow.v;
    double y = flow.y;
    const bool depthLimited = y / f > in.depth;
    if (depthLimited) {
        y = f * in.depth;
        const double power = std::pow(y, kManningExponent);
        v = FlowResistance(roughness, resistance, v, y, s) * power * s;
        double change = 0;
        for (int n = 0; (change > limits.error || n == 0) && n < limits.iterations; ++n) {
            const double next = FlowResistance(roughness, resistance, v, y, s) * power * s;
            change = std::abs(next - v);
            v = next;
        }
    }
    if (y < kSmallestDepth) {
        y = 0;
        v = 0;
    }
    // Each direction carries its share of what the cell gives as one sheet,
    // so the total does not grow with the directions. Not held to the depth,
    // the cell's water within the maximum sub time step holds the flux, which
    // slows water that would cross more than the cell in that time.
    const double flux = v * a * y / f * in.share;
    return {v, flux, !depthLimited && flux > 0 && v * in.maximumSubstep > a};
}

DirectionFlow SimpleFlow(double depth, double slopeRoot, double flowLength, double cellSize, double minimumSubstep) {
    const double v = std::pow(depth, kManningExponent) * 10 * slopeRoot;
    const double cap = flowLength / (20 * minimumSubstep);
    const double velocity = std::min(v, cap);
    return {velocity, velocity * cellSize * depth, v > cap};
}

}  // namespace surface_flow
