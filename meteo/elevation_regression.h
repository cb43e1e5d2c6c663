#pragma once

#include <array>

// The elevation regression of a meteorological variable: three straight
// lines a[k] + b[k] z for the layers below zLow (k = 1), between zLow and
// zUp (2) and above zUp (3), and a horizontal trend c0 + gx x + gy y that
// takes the place of a[1] when c0 is valid. Index 0 of a and b is unused.
struct RegressionCoefficients {
    std::array<double, 4> a{};
    std::array<double, 4> b{};
    double zLow = 0;
    double zUp = 0;
    double c0 = 0;
    double gx = 0;
    double gy = 0;
};

// Value of the regression at (x, y, z); the marker -N-1 when a[1] is not
// valid. The upper layer is tested first. Safe in every thread of a cell loop.
inline double EvaluateRegressionAt(const RegressionCoefficients& r, double nodata, double x, double y,
                                   double z) noexcept {
    if (r.a[1] < -nodata) return -nodata - 1;
    const int k = z > r.zUp ? 3 : (z < r.zLow ? 1 : 2);
    if (r.c0 >= -nodata) return r.c0 + r.gx * x + r.gy * y + (r.a[k] - r.a[1]) + r.b[k] * z;
    return r.a[k] + r.b[k] * z;
}

// Determinant of the rows r1, r2, r3 (elements 1..3) by the rule of Sarrus.
double Determinant3(const std::array<double, 4>& r1, const std::array<double, 4>& r2,
                    const std::array<double, 4>& r3) noexcept;

// The parameter line of the methods that fit the regression to the stations.
struct StationRegressionSettings {
    double nodata = 0;                // N
    double lowerInversion = 0;        // Hl
    double upperInversion = 0;        // Hu
    double tolerance = 0;             // T
    int overlap = 0;                  // O
    double clusterRange = 0;          // R
    double upperLapseRate = -9999;    // L above the upper inversion; -9999 when not given
};

// Fits the regression to the stations 1..count whose value is above -N.
// Degenerate sums never divide by zero: a single point of a class at Hl
// counts as an empty class, Hu = Hl makes the middle line the low line, and
// coordinates that leave the trend undetermined give no trend.
RegressionCoefficients FitStationRegression(const StationRegressionSettings& settings, int count,
                                            const double* value, const double* altitude, const double* x,
                                            const double* y);
