#pragma once

#include <array>
#include <cmath>
#include <span>
#include <string>

// Per-cell formulas of the evapotranspiration model, free of module state.
// Units: temperatures in °C, vapour pressures and air pressure in hPa,
// resistances in s/m, energies and evaporation in mm, times in minutes.
namespace etp {

inline constexpr double kSeaLevelPressure = 1013;
inline constexpr double kSolarConstant = 1367;  // W/m²

inline double Cubic(const std::array<double, 4>& a, double x) {
    return a[0] + a[1] * x + a[2] * x * x + a[3] * x * x * x;
}

// Clear-sky radiation of the sun steps with the given cosines of the zenith
// angle, each `hours` long, through the transmissivity at the air pressure.
inline double ClearSkyRadiation(std::span<const double> cosines, double hours, double transmissivity, double pressure) {
    double sum = 0;
    for (const double cosine : cosines) {
        sum += kSolarConstant * hours * cosine * std::pow(transmissivity, pressure / kSeaLevelPressure / cosine);
    }
    return sum;
}

// Relative sunshine duration from the cubic CS of the relative radiation,
// 0 at or below the threshold and kept within 0..1.
inline double SunshineFromRelativeRadiation(const std::array<double, 4>& cs, double relative, double threshold) {
    double ssd = Cubic(cs, relative);
    if (relative <= threshold || ssd < 0) ssd = 0;
    if (ssd > 1) ssd = 1;
    return ssd;
}

// Long-wave term of a part of the step before its division by the latent heat;
// cg0 is the constant term of the cubic CG.
inline double LongwaveLoss(double vapourPressure, double cg0, double ssd, double partFraction,
                           double stefanBoltzmannStep, double temperature) {
    const double kelvin2 = (temperature + 273.15) * (temperature + 273.15);
    return (0.48 - 0.065 * std::sqrt(vapourPressure)) * ((1 - cg0) * ssd + cg0) * partFraction * stefanBoltzmannStep *
           kelvin2 * kelvin2;
}

// Surface resistance of a layer of leaf area index lai, cover and canopy
// resistance rsc (0 without one): from rsc by day and on a lake, from the leaf
// area alone at night; 2500 for a layer without leaves.
inline double SurfaceResistance(double lai, double cover, double rsc, bool day, bool lake) {
    if (lai > 0 && cover > 0) {
        if (rsc > 0) return day || lake ? rsc / (1 - std::pow(0.6, lai * cover)) : 1 / (0.0004 * lai * cover);
        return 0;
    }
    return rsc > 0 ? 2500 : 0;
}

// Real roots of x² + p·x + q = 0, smaller first; returns their number
// (with none both roots are 0).
int SolveQuadratic(double& r1, double& r2, double p, double q);

// 6.1078·exp(17.269·T / (T + 237.3)).
double SaturationVapourPressure(double temperature);

// Air pressure from elevation z (m) and temperature.
double AirPressureFromElevation(double elevation, double temperature);

// Ratio of the slope of the saturation curve to the psychrometer constant.
double SlopeToPsychrometerRatio(double temperature, double pressure);

// Latent heat of vaporisation in Wh per kg.
inline double LatentHeat(double temperature) { return 694.67 - 0.6589 * temperature; }

// Aerodynamic resistance above a surface of roughness z0 (m) at wind speed u (m/s).
double AerodynamicResistance(double roughness, double windSpeed);

// The parts of the combination equation that do not depend on the surface:
// D and the aerodynamic term over ra = 1.
struct CombinationTerms {
    double ratio = 0;          // D
    double aerodynamic = 0;    // vapour-density term times ra
};
CombinationTerms MakeCombinationTerms(double temperature, double pressure, double vapourPressure,
                                      double partMinutes);
// (energy·D + Ae) / (1 + D + r / ra) with Ae = aerodynamic / ra.
inline double Combine(const CombinationTerms& terms, double energy, double resistance, double ra) {
    return (energy * terms.ratio + terms.aerodynamic / ra) / (1 + terms.ratio + resistance / ra);
}
// The whole combination equation of one part of a step.
double CombinationEquation(double temperature, double pressure, double vapourPressure, double energy, double ra,
                           double rs, double partMinutes);

double HamonEvapotranspiration(double temperature, double pec, double dayFraction);
// radiationTerm false under the night flag.
double WendlingEvapotranspiration(double correctedRadiation, double albedo, double coastFactor, double temperature,
                                  bool radiationTerm);
// Haude's own saturation curve (over ice below 0 °C).
double HaudeSaturationVapourPressure(double temperature);
// 1 − e/es, kept within 0..1 (1 for a negative e).
double HaudeDryness(double vapourPressure, double saturation);
// es·fh·dryness, at most 7 mm.
double HaudeEvapotranspiration(double saturation, double fh, double dryness);

// Relative radiation at or below which the relative sunshine duration is 0,
// from the cubic CS of sunshine against relative radiation. Returns 0 with
// the threshold set, 1 when CS has no term in x at all, 2 when no value in
// 0..1 was found.
enum class ThresholdSearch { Found = 0, NoLinearTerm = 1, NoRoot = 2 };
ThresholdSearch RelativeRadiationThreshold(const std::array<double, 4>& cs, double& threshold);

// Serves a potential demand from the snow storage as far as it reaches;
// returns the snow evaporation. Both lose it.
inline double ServeFromSnow(double& snow, double& demand) {
    if (demand > snow) {
        const double taken = snow;
        demand -= snow;
        snow = 0;
        return taken;
    }
    const double taken = demand;
    snow -= demand;
    demand = 0;
    return taken;
}

// The file name of a further layer: "<name before its last '.'>_Layer_<n><from the last '.' on>",
// or the whole name followed by "_Layer_<n>" when it has no '.'.
std::string LayerFileName(const std::string& layerZeroName, int layer);

}  // namespace etp
