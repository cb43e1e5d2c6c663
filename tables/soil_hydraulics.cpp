#include "tables/soil_hydraulics.h"

#include <cmath>
#include <stdexcept>

namespace soil_hydraulics {

namespace {

void RequireLength(std::span<double> table, std::size_t length) {
    if (table.size() < length) throw std::length_error("soil hydraulic table too short");
}

}  // namespace

void FillRetentionTables(const VanGenuchtenParameters& p, std::span<double> suctionSteps,
                         std::span<double> retentionTheta, std::span<double> conductivityTheta,
                         std::span<double> relativeConductivity) {
    for (auto table : {suctionSteps, retentionTheta, conductivityTheta, relativeConductivity})
        RequireLength(table, kTableLength);

    retentionTheta[0] = p.thetaSat;
    conductivityTheta[0] = p.thetaSat;
    conductivityTheta[1] = p.thetaSat;
    retentionTheta[kTableSize] = p.thetaRes;
    conductivityTheta[kTableSize] = p.thetaRes;
    for (int i = 0; i < kTableLength; ++i) suctionSteps[i] = kSuctionSteps[i];

    for (int i = 1; i < kTableSize; ++i) {
        const double h = suctionSteps[i];
        const double se = std::pow(1.0 / (1.0 + std::pow(p.alpha * h, p.n)), p.m);
        const double theta = (p.thetaSat - p.thetaRes) * se + p.thetaRes;
        retentionTheta[i] = theta;
        conductivityTheta[i] = theta;
        const double mualem = 1.0 - std::pow(1.0 - std::pow(se, 1.0 / p.m), p.m);
        relativeConductivity[i] = std::pow(se, p.tau) * (mualem * mualem);
    }
    relativeConductivity[kTableSize] = 0.0;
}

void FillFreezingCurves(double alpha, double n, double m, double x, double minTemperature, int steps,
                        std::span<double> liquidFraction, std::span<double> slope, std::span<double> shift) {
    if (steps < 1) throw std::length_error("freezing curves need at least one step");
    const auto length = static_cast<std::size_t>(steps) + 1;
    for (auto table : {liquidFraction, slope, shift}) RequireLength(table, length);

    const double dT = minTemperature / steps;
    liquidFraction[0] = 1.0;
    slope[0] = 0.0;
    double slopeMax = 0.0;
    double temperatureAtMax = 0.0;
    const double slopeFactor = m * n * alpha * x;
    for (int i = 1; i <= steps; ++i) {
        const double t = i * dT;
        liquidFraction[i] = std::pow(1.0 / (std::pow(std::abs(x * t) * alpha, n) + 1.0), m);
        const double g = std::abs(x * t * alpha);
        slope[i] = std::pow(std::pow(g, n) + 1.0, -m - 1.0) * std::pow(g, n - 1.0) * slopeFactor;
        if (slope[i] > slopeMax) {
            slopeMax = slope[i];
            temperatureAtMax = t;
        }
    }

    // Between 1.3 Tmax and Tmax the shift curve bends from the straight line into a parabola.
    // The bend constants are kept at these doubles, a hair below 1.3, 0.15 and 0.3; the two
    // branches still meet at 1.3 Tmax.
    constexpr double kBendStart = 1.2999999999999998;
    constexpr double kBendRise = 0.1499999999999999;
    constexpr double kBendWidth = 0.2999999999999998;

    // For each level the temperature on the cold side of the peak where the slope has
    // fallen to it. The levels rise with j, so the scan from the cold end can go on
    // from where the previous level stopped instead of starting over.
    int k = steps - 1;
    double scannedLevel = 0.0;
    for (int j = 0; j <= steps; ++j) {
        const double level = j * (1.0 / steps) * slopeMax;
        double t;
        if (slope[steps] >= level) {
            t = steps * dT;
        } else {
            if (!(level >= scannedLevel)) k = steps - 1;
            scannedLevel = level;
            while (k > 0 && !(slope[k] >= level)) --k;
            const double w = (level - slope[k + 1]) / (slope[k] - slope[k + 1]);
            t = w * k * dT + (1.0 - w) * (k + 1) * dT;
        }
        if (t >= temperatureAtMax) {
            shift[j] = 0.0;
        } else if (temperatureAtMax * kBendStart <= t) {
            shift[j] = t - temperatureAtMax * ((t - temperatureAtMax) * kBendRise / (temperatureAtMax * kBendWidth) + 1.0);
        } else {
            shift[j] = t - 1.15 * temperatureAtMax;
        }
    }
}

}  // namespace soil_hydraulics
