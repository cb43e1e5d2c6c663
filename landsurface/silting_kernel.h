#pragma once

#include <algorithm>
#include <cmath>

// Per-cell relations of the silting-up model, as plain functions of values.
namespace silting {

// Rain intensities in mm/h: up to the first there is no rain, from the
// second on the unit energy stays at its maximum.
inline constexpr double kNoRainIntensity = 0.05;
inline constexpr double kFullEnergyIntensity = 76.2;
inline constexpr double kFullUnitEnergy = 28.33;
// Days counted on a tillage day itself, so that the age is never 0 there.
inline constexpr double kTillageDayAge = 0.3;
// A first tillage day below this marks a land use without tillage.
inline constexpr int kNoTillageBelow = -9997;

// I_0 = A; I_inf = B K^C (100 sand)^D; C_v = E (100 sand)^F K^G TSBB^H.
struct Parameters {
    double A, B, C, D, E, F, G, H;
};
inline constexpr Parameters kBuiltInParameters{65, 12.2, 0.52, -0.64, 0.013, -1.03, 0.7, -0.19};

// Fractions of 1.
struct GrainSizes {
    double sand, silt, clay, stones1, stones2, stones3, stones4;
};

// The grain-size factor K, a geometric mean diameter of the mix.
inline double GrainSizeFactor(const GrainSizes& g) {
    return std::pow(10.0, 0.5 * (-1.0969100130080562 * g.clay + 2.1003620619491743 * g.silt +
                                 5.100385157531412 * g.sand + 7.100370545117563 * g.stones1 +
                                 8.100370545117563 * g.stones2 + 9.100370545117563 * g.stones3 +
                                 10.100370545117563 * g.stones4));
}

inline double FinalInfiltration(const Parameters& p, double k, double sand) {
    return p.B * std::pow(k, p.C) * std::pow(100 * sand, p.D);
}

// C_v without its tillage-age factor; multiplied by TSBB^H it gives C_v with
// the same rounding as the whole product.
inline double DispositionSoilPart(const Parameters& p, double k, double sand) {
    return p.E * std::pow(100 * sand, p.F) * std::pow(k, p.G);
}

inline double Disposition(double soilPart, double tillageAge, double exponentH) {
    return tillageAge > 0 ? soilPart * std::pow(tillageAge, exponentH) : 0.0;
}

// Kinetic energy of one millimetre of rain falling at intensity p (mm/h).
inline double UnitRainEnergy(double p) {
    if (p >= kFullEnergyIntensity) return kFullUnitEnergy;
    if (p > kNoRainIntensity) return 11.89 + 8.73 * std::log10(p);
    return 0.0;
}

// Days since the last tillage on day d of the year. days[0] is the last
// tillage day of the previous year (minus 366), days[1..count] this year's,
// ascending. Without tillage the age is 0; where no rule applies it stays.
inline double TillageAge(int d, int count, const int* days, double previous) {
    if (days[0] < kNoTillageBelow) return 0.0;
    double age;
    if (d >= days[count]) {
        age = d - days[count];
    } else if (count < 1) {
        return previous;
    } else if (d < days[1]) {
        age = d - days[0];
    } else {
        int m = 2;
        while (m <= count && !(d < days[m])) ++m;
        if (m > count) return previous;
        age = d - days[m - 1];
    }
    return age <= 0 ? kTillageDayAge : age;
}

// Cumulative rain energy after a step; it starts again once the dry spell of
// the cell has reached the subbasin's minimum rain pause.
inline double KineticEnergy(double previous, double tillageAge, double minimumPause, double cellPause, double p,
                            double e, double cover, double dtMinutes) {
    if (!(tillageAge > 0)) return 0.0;
    const double step = p * e * (1 - cover) * dtMinutes / 60;
    return minimumPause > cellPause ? previous + step : step;
}

// Infiltration capacity of the step in mm.
inline double InfiltrationCapacity(double disposition, double energy, double initial, double final,
                                   double dtMinutes) {
    return (std::exp(-disposition * energy) * (initial - final) + final) * dtMinutes / 60;
}

// The split of input plus store: what infiltrates stays in the input.
struct RunoffSplit {
    double input;
    double store;
    double direct;
};

inline RunoffSplit SplitRunoff(double input, double store, double capacity, bool tilled) {
    const double u = input + store;
    const double direct = tilled ? u - std::min(u, capacity) : 0.0;
    return {u - direct, u, direct};
}

}  // namespace silting
