#include "meteo/elevation_regression.h"

namespace {

// The stations below or above the lower inversion, as sums.
struct ElevationClass {
    int n = 0;
    double sumZ = 0;
    double sumV = 0;
    double sumZV = 0;
    double sumZZ = 0;
    double zMin = 0;
    double zMax = 0;

    void Add(double z, double v) {
        if (n == 0) {
            zMin = zMax = z;
        } else if (z < zMin) {
            zMin = z;
        } else if (z > zMax) {
            zMax = z;
        }
        ++n;
        sumZ += z;
        sumV += v;
        sumZV += z * v;
        sumZZ += z * z;
    }

    // One point at the mean altitude with the mean value.
    void CollapseToMean() {
        const double meanZ = sumZ / n;
        const double meanV = sumV / n;
        n = 1;
        sumZ = meanZ;
        sumV = meanV;
        sumZZ = meanZ * meanZ;
        sumZV = meanZ * meanV;
    }

    void Join(const ElevationClass& other) {
        sumZ += other.sumZ;
        sumV += other.sumV;
        sumZV += other.sumZV;
        sumZZ += other.sumZZ;
        n = 2;
    }

    // Least-squares line; false for a single point or all points at one altitude.
    bool Line(double& a, double& b) const {
        if (n <= 1) return false;
        const double d = sumZZ - sumZ * sumZ / n;
        if (d == 0) return false;
        b = (sumZV - sumZ * sumV / n) / d;
        a = (sumV - sumZ * b) / n;
        return true;
    }
};

// Upper line from the high line, middle line from the low line, the lowest
// layer constant at the low line's value at 0 m.
void ApplyShiftForm(RegressionCoefficients& r) {
    r.a[3] = r.a[2];
    r.b[3] = r.b[2];
    r.a[2] = r.a[1];
    r.b[2] = r.b[1];
    r.b[1] = 0;
}

// Completes the two lines by the class counts.
void CompleteLines(const ElevationClass& low, const ElevationClass& high, double hl, RegressionCoefficients& r) {
    // A single point at Hl cannot fix a line through Hl: it counts as empty.
    const bool lowSingle = low.n == 1 && hl - low.sumZ != 0;
    const bool highSingle = high.n == 1 && hl - high.sumZ != 0;
    if (low.n == 0 && high.n == 1) {
        r.a[1] = r.a[2] = high.sumV;
        r.b[1] = r.b[2] = 0;
    } else if (high.n == 0 && low.n == 1) {
        r.a[1] = r.a[2] = low.sumV;
        r.b[1] = r.b[2] = 0;
    } else if (high.n > 1 && lowSingle) {
        r.b[1] = (hl * r.b[2] + r.a[2] - low.sumV) / (hl - low.sumZ);
        r.a[1] = hl * (r.b[2] - r.b[1]) + r.a[2];
    } else if (high.n > 1 && low.n <= 1) {
        r.a[1] = r.a[2];
        r.b[1] = r.b[2];
    } else if (low.n > 1 && highSingle) {
        r.b[2] = (hl * r.b[1] + r.a[1] - high.sumV) / (hl - high.sumZ);
        r.a[2] = (r.b[1] - r.b[2]) * hl + r.a[1];
    } else if (low.n > 1 && high.n <= 1) {
        r.a[2] = r.a[1];
        r.b[2] = r.b[1];
    }
}

void PlaceLayers(const StationRegressionSettings& s, RegressionCoefficients& r) {
    const double hl = s.lowerInversion;
    const double hu = s.upperInversion;
    r.zUp = r.a[2] <= -s.nodata || r.b[2] == r.b[1] ? hl : (r.a[2] - r.a[1]) / (r.b[1] - r.b[2]);
    r.zLow = 0;
    if (!(r.zUp < hl - s.tolerance || r.zUp > hu + s.tolerance)) {
        ApplyShiftForm(r);
        return;
    }
    r.zUp = hu;
    r.zLow = hl;
    if (!(hl > 0)) {
        ApplyShiftForm(r);
        return;
    }
    r.a[3] = r.a[2];
    r.b[3] = r.b[2];
    if (hu == hl) {
        r.a[2] = r.a[1];
        r.b[2] = r.b[1];
        return;
    }
    // The middle line joins the low line at Hl to the upper line at Hu.
    r.b[2] = (r.b[3] * hu + r.a[3] - r.a[1] - hl * r.b[1]) / (hu - hl);
    r.a[2] = hl * (r.b[1] - r.b[2]) + r.a[1];
}

void FitTrend(const StationRegressionSettings& s, int count, const double* value, const double* altitude,
              const double* x, const double* y, RegressionCoefficients& r) {
    const double marker = -s.nodata - 1;
    int m = 0;
    double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0, sq = 0, sxq = 0, syq = 0;
    for (int j = 1; j <= count; ++j) {
        if (!(value[j] > -s.nodata)) continue;
        const double z = altitude[j];
        const int k = z < r.zLow ? 1 : (z <= r.zUp ? 2 : 3);
        const double q = r.a[1] + value[j] - (r.a[k] + r.b[k] * z);
        ++m;
        sx += x[j];
        sy += y[j];
        sxx += x[j] * x[j];
        syy += y[j] * y[j];
        sxy += x[j] * y[j];
        sq += q;
        sxq += x[j] * q;
        syq += y[j] * q;
    }
    r.c0 = r.gx = r.gy = marker;
    if (m <= 3) return;
    const std::array<double, 4> first{0, static_cast<double>(m), sx, sy};
    const std::array<double, 4> second{0, sx, sxx, sxy};
    const std::array<double, 4> third{0, sy, sxy, syy};
    const std::array<double, 4> rhs{0, sq, sxq, syq};
    const double d = Determinant3(first, second, third);
    // Stations on one line leave the plane undetermined.
    if (d == 0) return;
    r.gx = Determinant3(first, rhs, third) / d;
    r.gy = Determinant3(first, second, rhs) / d;
    r.c0 = (sq - sx * r.gx - sy * r.gy) / m;
}

}  // namespace

double Determinant3(const std::array<double, 4>& r1, const std::array<double, 4>& r2,
                    const std::array<double, 4>& r3) noexcept {
    return r1[1] * r2[2] * r3[3] + r2[1] * r3[2] * r1[3] + r3[1] * r1[2] * r2[3] - r1[3] * r2[2] * r3[1] -
           r2[3] * r3[2] * r1[1] - r1[2] * r3[3] * r2[1];
}

RegressionCoefficients FitStationRegression(const StationRegressionSettings& s, int count, const double* value,
                                            const double* altitude, const double* x, const double* y) {
    const double marker = -s.nodata - 1;
    const double hl = s.lowerInversion;
    RegressionCoefficients r;
    ElevationClass low;
    ElevationClass high;
    double below = -1e8;  // highest altitude strictly below Hl
    double above = 1e9;   // lowest altitude strictly above Hl
    for (int j = 1; j <= count; ++j) {
        const double z = altitude[j];
        if (z < hl && z > below) below = z;
        if (z > hl && z < above) above = z;
        if (!(value[j] > -s.nodata)) continue;
        (z <= hl ? low : high).Add(z, value[j]);
    }
    // The neighbours of the inversion may serve the other class as well.
    for (int j = 1; j <= count; ++j) {
        if (!(value[j] > -s.nodata)) continue;
        const double z = altitude[j];
        if (z == below && (s.overlap > 0 || high.n == 1)) high.Add(z, value[j]);
        if (z == above && (s.overlap > 0 || low.n == 1)) low.Add(z, value[j]);
    }
    if (low.n > 1 && low.zMax - low.zMin < s.clusterRange) {
        low.CollapseToMean();
        low.zMin = low.sumZ;
    }
    if (high.n > 1 && high.zMax - high.zMin < s.clusterRange) {
        high.CollapseToMean();
        high.zMax = high.sumZ;
    }
    if (low.n == 1 && high.n == 1) {
        if (high.zMax - low.zMin < s.clusterRange) {
            high = ElevationClass{};
        } else {
            const ElevationClass lowPoint = low;
            low.Join(high);
            high.Join(lowPoint);
        }
    }
    if (low.n == 0 && high.n == 0) {
        r.a[1] = r.b[1] = r.a[2] = r.b[2] = marker;
        r.zLow = r.zUp = marker;
        ApplyShiftForm(r);
    } else {
        if (!low.Line(r.a[1], r.b[1])) r.a[1] = r.b[1] = marker;
        if (!high.Line(r.a[2], r.b[2])) r.a[2] = r.b[2] = marker;
        CompleteLines(low, high, hl, r);
        PlaceLayers(s, r);
    }
    if (s.upperLapseRate > -9998) {
        // The upper line keeps its value at zUp and takes the given slope.
        r.a[3] += (r.b[3] - s.upperLapseRate) * r.zUp;
        r.b[3] = s.upperLapseRate;
    }
    FitTrend(s, count, value, altitude, x, y, r);
    return r;
}
