/*
 * Evaluates the formulas of four evapotranspiration methods for a single cell as free functions
 * that keep no state, so each result depends on the arguments alone. The combination equation is
 * built from the saturation curve and the slope ratio, while the Haude functions use a curve of
 * their own. RelativeRadiationThreshold works on sunshine coefficients instead and hands its
 * quadratic case to SolveQuadratic.
 */
#include "landsurface/etp_kernels.h"

#include <algorithm>
#include <cmath>

namespace etp {

namespace {

// Both ends count as inside; a NaN fails the comparisons and is outside.
bool InUnitRange(double x) { return x >= 0 && x <= 1; }

}  // namespace

// With p = -3 and q = 2, d is 2.25 - 2 = 0.25 and the roots are 1.5 - 0.5 = 1 and 1.5 + 0.5 = 2.
int SolveQuadratic(double& r1, double& r2, double p, double q) {
    const double d = p * p / 4 - q;
    if (d > 0) {
        r1 = -p / 2 - std::sqrt(d);
        r2 = -p / 2 + std::sqrt(d);
        return 2;
    }
    if (d == 0) {
        r1 = r2 = -p / 2;
        return 1;
    }
    r1 = r2 = 0;
    return 0;
}

double SaturationVapourPressure(double temperature) {
    return 6.1078 * std::exp(17.269 * temperature / (temperature + 237.3));
}

double AirPressureFromElevation(double elevation, double temperature) {
    // At 1000 m and 10 °C the divisor is 8284.3, which gives about 898 hPa.
    return kSeaLevelPressure * std::exp(-elevation / (29.33 * temperature + 7991));
}

double SlopeToPsychrometerRatio(double temperature, double pressure) {
    const double t = 237.3 + temperature;
    const double slope = 25029 * std::exp(17.26 * temperature / t) / (t * t);
    return slope / (pressure * 1.6158 / (2500.8 - 2.372 * temperature));
}

double AerodynamicResistance(double roughness, double windSpeed) {
    // The two branches meet: at a roughness of 2 the logarithmic form gives 4.72 * ln(10)², about
    // 25.02, over the same wind term.
    if (roughness > 2) return 25 / (1 + 0.54 * windSpeed);
    const double logarithm = std::log(20 / roughness);
    return 4.72 * logarithm * logarithm / (1 + 0.54 * windSpeed);
}

CombinationTerms MakeCombinationTerms(double temperature, double pressure, double vapourPressure,
                                      double partMinutes) {
    // Air above saturation counts as saturated, so the aerodynamic term cannot turn negative.
    const double deficit = std::max(0.0, SaturationVapourPressure(temperature) - vapourPressure);
    return {SlopeToPsychrometerRatio(temperature, pressure),
            partMinutes * 60 * 0.216876 * deficit / (temperature + 273.15)};
}

double CombinationEquation(double temperature, double pressure, double vapourPressure, double energy, double ra,
                           double rs, double partMinutes) {
    // The argument order changes here: this function takes ra before rs, Combine takes the surface
    // resistance first. Both are doubles, so a swap would still compile.
    return Combine(MakeCombinationTerms(temperature, pressure, vapourPressure, partMinutes), energy, rs, ra);
}

double HamonEvapotranspiration(double temperature, double pec, double dayFraction) {
    return SaturationVapourPressure(temperature) * 0.1651 * pec * 2 * dayFraction * 216.7 / (273.3 + temperature);
}

double WendlingEvapotranspiration(double correctedRadiation, double albedo, double coastFactor, double temperature,
                                  bool radiationTerm) {
    const double radiation = radiationTerm ? 0.36 * correctedRadiation * (1.1 - albedo) : 0.0;
    return (radiation + 93 * coastFactor) * (22 + temperature) / ((123 + temperature) * 150);
}

double HaudeSaturationVapourPressure(double temperature) {
    if (temperature < 0) return 6.11 * std::exp(22.46 * temperature / (temperature + 272.46));
    return 6.11 * std::exp(17.62 * temperature / (temperature + 243.12));
}

double HaudeDryness(double vapourPressure, double saturation) {
    const double u = vapourPressure / saturation;
    if (u < 0) return 1;
    if (u > 1) return 0;
    return 1 - u;
}

double HaudeEvapotranspiration(double saturation, double fh, double dryness) {
    return std::min(7.0, saturation * fh * dryness);
}

ThresholdSearch RelativeRadiationThreshold(const std::array<double, 4>& cs, double& threshold) {
    if (cs[3] != 0) {
        // Stationary points of the cubic.
        const double p = 2 * cs[2] / (3 * cs[3]);
        // The derivative divided by 3 * cs[3] has the form x² + p·x + q. CS = 0.072, -0.808,
        // 1.749, -0.239 gives p = -4.879 and q = 1.127, hence 4.636 and 0.243; only 0.243 lies in
        // 0..1 and becomes the threshold.
        const double q = cs[1] / (3 * cs[3]);
        const double d = p * p / 4 - q;
        if (d > 0) {
            const double larger = -p / 2 + std::sqrt(d);
            const double smaller = -p / 2 - std::sqrt(d);
            if (InUnitRange(larger)) threshold = larger;
            else if (InUnitRange(smaller)) threshold = smaller;
            else return ThresholdSearch::NoRoot;
            return ThresholdSearch::Found;
        }
        if (d == 0 && InUnitRange(-p / 2)) {
            threshold = -p / 2;
            return ThresholdSearch::Found;
        }
        return ThresholdSearch::NoRoot;
    }
    if (cs[2] != 0) {
        double r1 = 0, r2 = 0;
        const int roots = SolveQuadratic(r1, r2, cs[1] / cs[2], cs[0] / cs[2]);
        // The larger root has precedence: roots 0.2 and 0.5 give 0.5. Without a root in range the
        // caller's threshold stays untouched.
        if (roots == 2 && InUnitRange(r2)) threshold = r2;
        else if (roots == 2 && InUnitRange(r1)) threshold = r1;
        else if (roots == 1 && InUnitRange(r1)) threshold = r1;
        else return ThresholdSearch::NoRoot;
        return ThresholdSearch::Found;
    }
    if (cs[1] == 0) return ThresholdSearch::NoLinearTerm;
    const double root = -cs[0] / cs[1];
    if (!InUnitRange(root)) return ThresholdSearch::NoRoot;
    threshold = root;
    return ThresholdSearch::Found;
}

std::string LayerFileName(const std::string& layerZeroName, int layer) {
    const std::size_t dot = layerZeroName.rfind('.');
    const std::string number = "_Layer_" + std::to_string(layer);
    if (dot == std::string::npos) return layerZeroName + number;
    return layerZeroName.substr(0, dot) + number + layerZeroName.substr(dot);
}

}  // namespace etp
