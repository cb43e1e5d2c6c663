#pragma once

#include <algorithm>
#include <array>
#include <cmath>

// Per-cell pieces of the snow cover's water balance, as plain functions of
// values, so that they are tested alone and the cell loop stays branch-light.
// Amounts in mm per step, temperatures in °C, spd = steps per day.
namespace snow {

struct Parameters {
    int meltMethod = 1;      // 1 degree-day, 2 wind-dependent, 3 and above combination
    double transzone = 0;    // half-width of the rain/snow transition
    double T0R = 0;          // rain/snow threshold
    double T0 = 0;           // melt threshold
    double CWH = 0;          // liquid holding capacity per mm of solid
    double CRFR = 0;         // refreezing coefficient
    double C0 = 0;           // degree-day factor, mm per °C and day
    double C1 = 0;           // wind-dependent factor: constant part
    double C2 = 0;           // and part per m/s
};

// What one cell brings to a part of the step besides the temperature.
struct CellForcing {
    double precipitation = 0;        // of the whole step
    double windSpeed = 0;
    double vapourPressure = 0;       // hPa; methods 4 and above
    double radiationFactor = 1;      // (1 + correction) / 2, or 1 without correction
    bool allRain = false;            // a lake cell with ponding
};

struct Cover {
    double solid = 0;
    double liquid = 0;
};

constexpr double kSeasonalFrequency = 0.017214206;  // per day
constexpr double kSeasonalPhase = 80;               // days
constexpr double kSnowDayThreshold = 5;             // mm of cover that makes a snow day
constexpr double kFreshSnowPrecipitation = 1;       // mm that renew the snow surface

inline double SaturationVapourPressureIce(double temperature) {
    return 6.1078 * std::exp(21.874 * temperature / (temperature + 265.5));
}

// The day count the seasonal factors run on: the day plus (month - 1) times the
// length of the current month, not the day of the year.
inline int SeasonalDayNumber(int day, int month, const std::array<int, 13>& monthDays) {
    if (month <= 1 || month > 12) return day;
    return day + monthDays[static_cast<std::size_t>(month)] * (month - 1);
}

inline double SeasonalFactor(double mean, double amplitude, int dayNumber) {
    return mean + amplitude * std::sin((dayNumber - kSeasonalPhase) * kSeasonalFrequency);
}

inline double SnowFraction(double temperature, double T0R, double transzone) {
    if (temperature > T0R + transzone) return 0;
    if (temperature > T0R - transzone) return (T0R + transzone - temperature) / (2 * transzone);
    return 1;
}

// One part of the step with weight w: the precipitation joins the cover,
// cold refreezes liquid water, warmth gives the potential melt (returned;
// it may be negative with the combination methods). f: the snow fraction.
inline double BalancePart(const Parameters& p, double rmf, double spd, const CellForcing& in, double temperature,
                          double w, Cover& cover, double& f) {
    const double P = in.precipitation;
    f = in.allRain ? 0.0 : SnowFraction(temperature, p.T0R, p.transzone);
    cover.solid += f * P * w;
    cover.liquid += (1 - f) * P * w;
    const double T = temperature;
    if (T <= p.T0) {
        if (p.meltMethod > 2) {
            const double R = std::fabs(p.CRFR * rmf * (T - p.T0) / spd) * w;
            const double moved = cover.liquid >= R ? R : cover.liquid;
            cover.liquid -= moved;
            cover.solid += moved;
        }
        return 0;
    }
    if (cover.solid <= 0) return 0;
    switch (p.meltMethod) {
        case 1:
            return p.C0 * (T - p.T0) / spd * w;
        case 2:
            return (p.C1 + p.C2 * in.windSpeed) * (T - p.T0) / spd * w;
        default:
            break;
    }
    if (P > 2.4 / spd) {
        const double B = p.C1 + p.C2 * in.windSpeed;
        const double e = p.meltMethod == 3 ? SaturationVapourPressureIce(T) : in.vapourPressure;
        return (0.6 * T / spd + B * T / spd + (e - 6.11) * B / (0.662 * spd) + 0.006 * P * T) * w;
    }
    return (T - p.T0) * in.radiationFactor * rmf / spd * w;
}

struct Release {
    double outflow = 0;   // liquid water above the holding capacity
    double meltOnly = 0;  // the same, in a step that melted
};

// Melts up to the potential melt and lets out what the cover cannot hold.
// A negative potential melt refreezes at most the liquid water there is.
inline Release ReleaseMelt(double potentialMelt, double CWH, Cover& cover) {
    double m = std::min(cover.solid, potentialMelt);
    if (m < 0) m = std::max(m, -cover.liquid);
    cover.liquid += m;
    cover.solid -= m;
    Release out;
    const double h = cover.solid * CWH;
    if (cover.liquid > h) {
        out.outflow = cover.liquid - h;
        if (m > 0) out.meltOnly = out.outflow;
        cover.liquid = h;
    }
    return out;
}

inline double NextSnowAge(double age, double temperature, double precipitation, double storage, double T0R,
                          double transzone, double spd) {
    if (temperature <= T0R + transzone && precipitation > kFreshSnowPrecipitation && storage > kSnowDayThreshold)
        return 0;
    return age + 1 / spd;
}

// Ageing snow darkens faster in the warmth.
inline double SnowAlbedo(double minimum, double maximum, double age, double temperature) {
    const double rate = temperature > 0 ? -0.05 : -0.12;
    return minimum + (maximum - minimum) * std::exp(rate * age);
}

struct PermafrostParameters {
    double minSnowAgeRefreeze = 0;  // days of cover that freeze the ground again
    double maxSweSnowFree = 0;      // mm up to which a cell counts as snow-free
};

struct PermafrostCell {
    double snowCoverDays = 0;
    double snowFreeDays = 0;
    double thawDepth = 0;   // m
    double rootDepth = 0;   // m, layer 1
};

inline void UpdatePermafrost(const PermafrostParameters& p, double storage, double thawCoefficient, double spd,
                             PermafrostCell& cell) {
    if (storage > p.maxSweSnowFree) {
        cell.snowCoverDays += 1 / spd;
        if (cell.snowCoverDays >= p.minSnowAgeRefreeze) {
            cell.snowFreeDays = 0;
            cell.thawDepth = 0;
        }
    } else {
        cell.snowCoverDays = 0;
        cell.snowFreeDays += 1 / spd;
        cell.thawDepth = thawCoefficient * std::sqrt(cell.snowFreeDays);
    }
    if (cell.rootDepth > cell.thawDepth) cell.rootDepth = cell.thawDepth;
}

struct GlacierParameters {
    int method = 0;  // 1 degree-day, 2 with radiation; above 10 dynamic
    double DDFice = 0, DDFfirn = 0, DDFsnow = 0, MF = 0;
    double Aice_min = 0, Aice_max = 0, Asnow_min = 0, Asnow_max = 0;
    double kice_els = 0, kfirn_els = 0, ksnow_els = 0;  // in time steps
    double debrisScaling = 1;
};

// The settings of dynamic glaciers.
struct DynamicGlacierParameters {
    int firn_levels = 0;
    double firn_base = 0;          // m
    double deltafirnper100m = 0;   // mm of firn per metre above the base, per layer
    int GMBEvalMonth = 0;
    int GMBEvalDay = 0;
    double VAscaling = 0;
    double VAexponent = 0;
    int numElevBands = 0;
    int extraWeightFactorBand0 = 0;
    int readCode = 0;  // 1: firn stack and mass balances from their files
};

// What a glacier cell brings to the step.
struct GlacierForcing {
    double temperature = 0;
    double precipitation = 0;
    double previousStorage = 0;  // snow storage total after the last step
    double code = 0;             // static: 1 ice, 2 firn; dynamic: the glacierized fraction
    double radiation = 0;        // methods ending in 2
    double debris = 1;
    double firn = 0;             // dynamic: firn water equivalent of the cell
};

struct GlacierMelt {
    Release release;  // of the snow cover; moved to the firn melt on firn
    double firn = 0;
    double ice = 0;
    double coverOutflowInFirn = 0;  // the part of `firn` that left the snow cover, not the glacier
    double f = 0;  // snow fraction
    double firnDemand = 0;  // dynamic: the firn melt the layers are to give
    bool meltsFirnLayers = false;  // dynamic: the layers give firnDemand in this step
};

// A glacier cell: snow melts while the last step left snow, the ice or firn
// beneath only once it is gone. The seasonal factors asnow and aice are
// those of the step. Dynamic cells leave their firn melt to MeltFirnLayers.
inline GlacierMelt GlacierCell(const Parameters& p, const GlacierParameters& g, double asnow, double aice, double spd,
                               const GlacierForcing& in, Cover& cover) {
    GlacierMelt out;
    out.f = SnowFraction(in.temperature, p.T0R, p.transzone);
    cover.solid += out.f * in.precipitation;
    cover.liquid += (1 - out.f) * in.precipitation;
    const bool degreeDay = g.method % 10 == 1;
    const bool warm = in.temperature > p.T0;
    const double dT = in.temperature - p.T0;
    double snowMelt = 0;
    if (warm && in.previousStorage > 0) {
        snowMelt = degreeDay ? g.DDFsnow * dT / spd : (g.MF / spd + asnow * in.radiation) * dT;
    }
    out.release = ReleaseMelt(snowMelt, p.CWH, cover);
    const bool dynamic = g.method > 10;
    const bool ice = !dynamic && in.code == 1;
    const bool firn = !dynamic && in.code == 2;
    if (in.code == 2 || (dynamic && in.firn > 0)) {
        out.firn = out.release.outflow;
        out.coverOutflowInFirn = out.firn;
        out.release = {};
    }
    if (warm && in.previousStorage <= 0) {
        const double scale = in.debris * g.debrisScaling;
        if (dynamic) {
            out.meltsFirnLayers = true;
            // Other dynamic methods melt neither ice nor firn.
            if (g.method != 11 && g.method != 12) return out;
            if (in.firn <= 0) {
                out.ice = scale * (degreeDay ? g.DDFice * dT / spd : (g.MF / spd + aice * in.radiation) * dT);
            } else {
                out.firnDemand = degreeDay ? g.DDFfirn * dT / spd : (g.MF / spd + asnow * in.radiation) * dT;
            }
        } else if (degreeDay) {
            if (ice) out.ice = scale * g.DDFice * dT / spd;
            if (firn) out.firn += g.DDFfirn * dT / spd;
        } else {
            if (ice) out.ice = scale * (g.MF / spd + aice * in.radiation) * dT;
            if (firn) out.firn += (g.MF / spd + asnow * in.radiation) * dT;
        }
    }
    return out;
}

// The firn layers 1..count of a dynamic cell (layer[0] the youngest) give
// the firn melt, youngest first; what they cannot give is ice melt. A layer
// holding nodata counts as 0. Returns the firn left in all layers.
inline double MeltFirnLayers(double* layer, int count, double nodata, GlacierMelt& melt) {
    double V = melt.firnDemand;
    for (int k = 0; k < count; ++k) {
        const double content = layer[k] == nodata ? 0 : layer[k];
        if (V > content) {
            layer[k] = 0;
            V -= content;
        } else {
            layer[k] = content - V;
            V = 0;
            break;
        }
    }
    melt.firn += melt.firnDemand - V;
    melt.ice += V;
    double total = 0;
    for (int k = 0; k < count; ++k) total += layer[k] == nodata ? 0 : layer[k];
    return total;
}

struct LinearStorages {
    double Qice_slr = 0, Qfirn_slr = 0, Qsnow_slr = 0;
};

// One step of a subbasin's three linear storages under its mean melt (mm over
// the whole subbasin) with glacierized share a; returns the sum of the contents.
inline double StepLinearStorages(const GlacierParameters& g, double a, double ice, double firn, double snow,
                                 LinearStorages& s) {
    if (a <= 0) {
        s = {};
        return 0;
    }
    const auto recede = [a](double& content, double k, double input) {
        const double keep = std::exp(-1 / k);
        content = content * keep + (1 - keep) * input / a;
    };
    recede(s.Qice_slr, g.kice_els, ice);
    recede(s.Qfirn_slr, g.kfirn_els, firn);
    recede(s.Qsnow_slr, g.ksnow_els, snow);
    return s.Qice_slr + s.Qfirn_slr + s.Qsnow_slr;
}

// The water the three storages hold per glacier area: a storage that keeps
// the share m of its outflow holds m / (1 - m) times the outflow.
inline double LinearStorageContent(const GlacierParameters& g, const LinearStorages& s) {
    const auto held = [](double outflow, double k) {
        const double keep = std::exp(-1 / k);
        return keep < 1 ? outflow * keep / (1 - keep) : 0.0;
    };
    return held(s.Qice_slr, g.kice_els) + held(s.Qfirn_slr, g.kfirn_els) + held(s.Qsnow_slr, g.ksnow_els);
}

}  // namespace snow
