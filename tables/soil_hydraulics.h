#pragma once

#include <array>
#include <cmath>
#include <span>

// The tabulated hydraulic and freezing functions of one soil layer and their
// lookups. Suctions are in metres of water column, temperatures in degrees
// Celsius, water contents as volume fractions.
//
// The lookups run for every cell, layer and sub-step from parallel loops: they
// only read the tables they are given, allocate nothing and keep every index
// inside the tables, also for NaN input.
namespace soil_hydraulics {

// Last index of the retention tables; index 1 is suction 0, index 30 the driest step.
inline constexpr int kTableSize = 30;
inline constexpr int kTableLength = kTableSize + 1;
inline constexpr std::array<double, kTableLength> kSuctionSteps = {
    0.0,  // no step
    0.0, 0.0005, 0.001, 0.002, 0.005, 0.007, 0.01, 0.02, 0.03, 0.05, 0.07, 0.1, 0.15, 0.2, 0.3,
    0.4, 0.6, 0.8, 1.2, 1.6, 2.6, 3.45, 6.9, 20.0, 35.0, 50.0, 75.0, 100.0, 125.0, 150.0};

struct VanGenuchtenParameters {
    double thetaSat = 0;
    double thetaRes = 0;
    double alpha = 0;  // 1/m
    double n = 0;
    double m = 0;
    double tau = 0;  // Mualem tortuosity exponent
};

// Fills the four retention tables of a layer, kTableLength values each.
void FillRetentionTables(const VanGenuchtenParameters& p, std::span<double> suctionSteps,
                         std::span<double> retentionTheta, std::span<double> conductivityTheta,
                         std::span<double> relativeConductivity);

// Fills the unfrozen fraction, its slope and the shift curve of a layer, steps + 1 values
// each, for temperatures i * minTemperature / steps; x turns |T| into a suction.
void FillFreezingCurves(double alpha, double n, double m, double x, double minTemperature, int steps,
                        std::span<double> liquidFraction, std::span<double> slope, std::span<double> shift);

// Bisection over 1..30 of a table that does not rise: hi with t[hi] > x >= t[hi + 1], found as
// the number of values above x in five fixed halvings without branches. The callers have
// ruled out t[30] > x, which keeps every probe inside the table.
inline int FallingInterval(const double* t, double x) {
    int hi = 0;
    hi += t[hi + 16] > x ? 16 : 0;
    hi += t[hi + 8] > x ? 8 : 0;
    hi += t[hi + 4] > x ? 4 : 0;
    hi += t[hi + 2] > x ? 2 : 0;
    hi += t[hi + 1] > x ? 1 : 0;
    return hi == 0 ? kTableSize - 1 : hi;  // NaN (or a rising table): the result stays NaN
}

// The same over the rising suction steps: hi with s[hi] < h <= s[hi + 1]; needs s[30] >= h.
inline int RisingInterval(const double* s, double h) {
    int hi = 0;
    hi += s[hi + 16] < h ? 16 : 0;
    hi += s[hi + 8] < h ? 8 : 0;
    hi += s[hi + 4] < h ? 4 : 0;
    hi += s[hi + 2] < h ? 2 : 0;
    hi += s[hi + 1] < h ? 1 : 0;
    return hi == 0 ? kTableSize - 1 : hi;
}

inline double SuctionFromTheta(const double* theta, const double* suction, double value) {
    if (value <= theta[kTableSize]) return suction[kTableSize];
    if (value >= theta[1]) return 0.0;
    const int hi = FallingInterval(theta, value);
    const double w = (value - theta[hi + 1]) / (theta[hi] - theta[hi + 1]);
    return suction[hi] * w + (1.0 - w) * suction[hi + 1];
}

inline double ThetaFromSuction(const double* theta, const double* suction, double h) {
    if (h >= suction[kTableSize]) return theta[kTableSize];
    if (h <= 0.0) return theta[1];
    const int hi = RisingInterval(suction, h);
    const double delta = suction[hi + 1] - suction[hi];
    // The two finest steps are not interpolated: their water contents hardly differ.
    if (delta < 0.001) return theta[hi];
    const double w = (h - suction[hi]) / delta;
    return theta[hi + 1] * w + theta[hi] * (1.0 - w);
}

inline double RelativeConductivityFromTheta(const double* theta, const double* conductivity, double value,
                                            double limit) {
    const double x = limit < value ? limit : value;
    if (x < theta[kTableSize]) return conductivity[kTableSize];
    if (x >= theta[1]) return 1.0;
    const int hi = FallingInterval(theta, x);
    const double w = (x - theta[hi + 1]) / (theta[hi] - theta[hi + 1]);
    return conductivity[hi] * w + (1.0 - w) * conductivity[hi + 1];
}

// Size of the temperature shift of a layer at the water content theta, from the shift
// curve D[0..steps] over the relative saturation.
inline double FreezingShift(const double* shift, int steps, double theta, double thetaSat, double thetaRes) {
    const double s = (theta - thetaRes) / (thetaSat - thetaRes) * steps;
    const double whole = std::trunc(s);
    if (!(whole >= 0)) return std::abs(shift[0]);  // also NaN
    if (whole >= steps) return std::abs(shift[steps]);
    const int i = static_cast<int>(whole);
    const double part = s - i;
    return std::abs(shift[i + 1] * part + shift[i] * (1.0 - part));
}

// Value of a freezing curve Q[0..steps] at the temperature moved by the shift. The weight
// is not clamped: outside the curve the end intervals are extended.
inline double CurveValue(const double* curve, int steps, double minTemperature, double temperature,
                         double shift) {
    const double c = (temperature + shift) * steps / minTemperature;
    const double whole = std::trunc(c);
    const double w = c - whole;
    if (!(whole >= 0)) return curve[0] * (1.0 - w) + curve[1] * w;
    if (whole >= steps) return curve[steps - 1] * (1.0 - w) + curve[steps] * w;
    const int g = static_cast<int>(whole);
    return curve[g] * (1.0 - w) + curve[g + 1] * w;
}

// Heat capacity of ice, from cIce0 at 0 degrees Celsius linearly to cIce20 at -20 and below.
inline double IceHeatCapacity(double temperature, double cIce0, double cIce20) {
    if (temperature < -20.0) return cIce20;
    if (temperature < 0.0) return cIce0 * (temperature / 20.0 + 1.0) + cIce20 * (temperature / -20.0);
    return cIce0;
}

}  // namespace soil_hydraulics
