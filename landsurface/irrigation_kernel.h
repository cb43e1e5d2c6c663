#pragma once

#include <algorithm>
#include <cstdint>
#include <span>

#include "framework/riverflow_record.h"
#include "framework/zones.h"
#include "tables/irrigation_table.h"

// Per-cell and per-subbasin pieces of the irrigation step, on plain values.
namespace irrigation {

// Uncovered demands up to this many mm count as none.
inline constexpr double kNoDemand = 1e-8;

// Methods 3 and 4: a started irrigation keeps its amount; it starts with
// the water that fills the root zone up to the stop threshold (never below
// 0) and stops at that threshold, or at once with steps of a day or longer.
inline double ControlledAmount(bool start, double carried, double sb1, double sbHigh, double rootDepth,
                               double dt) {
    if (start) {
        if (carried != 0) return carried;
        return std::max(0.0, (sbHigh - sb1) * rootDepth * 1000 * dt / 1440);
    }
    return dt >= 1440 || sb1 >= sbHigh ? 0 : carried;
}

// Methods 1 and 2: the step's share of the first amount listed for the date.
inline double DatedAmount(const IrrigationRule& rule, std::int64_t month, std::int64_t day, double dt) {
    const int listed = std::min<int>(rule.tabcnt, static_cast<int>(rule.amount.size()) - 1);
    for (int m = 1; m <= listed; ++m) {
        if (rule.month[static_cast<std::size_t>(m)] == month && rule.day[static_cast<std::size_t>(m)] == day) {
            return rule.amount[static_cast<std::size_t>(m)] * dt / 1440;
        }
    }
    return 0;
}

// Demand of a subbasin record: its weighted mean, 0 without area.
inline double Demand(const ZoneRecord& record) {
    return record.areaSum2 != 0 ? record.cellCount / record.areaSum2 : 0;
}

// A river record after a withdrawal: flow_mm follows flowm3s, and a negative
// flow empties both.
inline void Withdraw(RiverflowRecord& river, double m3s, double dt) {
    river.flowm3s -= m3s;
    river.flow_mm[0] = river.flowm3s / river.area * 0.06 * dt;
    if (river.flow_mm[0] < 0) river.flowm3s = river.flow_mm[0] = 0;
}

// Surface water of one step for subbasins 1..n of the demand table (record
// 0: the total area in its area fraction). `reservoir` holds what reservoirs
// can give, `river` what the rivers can give; `downstream` maps a subbasin to
// the one its river flows into (0: outlet). Writes the reservoirs' part of
// every demand into `covered`, lowers the rivers along the downstream chains
// (and the routed records of `riverflow`, when there is one), and leaves in
// `river` the fraction of each uncovered demand the river supplies. True when
// some subbasin is short.
inline bool BalanceSubbasins(std::span<const ZoneRecord> table, std::span<const double> reservoir,
                             std::span<double> river, std::span<const int> downstream, RiverflowRecord* riverflow,
                             double dt, std::span<double> covered) {
    const int n = static_cast<int>(table.size()) - 1;
    const double A = table[0].areaFraction;
    const double perM3s = 0.06 * dt;
    for (int i = 1; i <= n; ++i) {
        const double D = Demand(table[i]);
        const double R = reservoir[i];
        covered[i] = R > 0 ? std::min(D, R) : 0;
    }
    for (int i = 1; i <= n; ++i) {
        const int w = downstream[i];
        if (w == 0) continue;
        // The downstream subbasin's own demand is what its river gives away.
        const double u = Demand(table[w]) - covered[w];
        const double take = std::max(0.0, u <= river[w] ? u : river[w]);
        const double fw = table[w].areaFraction;
        if (riverflow && riverflow[w].descriptionIndex != 0) Withdraw(riverflow[w], take * A * fw / perM3s, dt);
        for (int x = downstream[w]; x >= 1; x = downstream[x]) {
            river[x] = std::max(0.0, river[x] - take * fw / table[x].areaFraction);
            if (riverflow && riverflow[x].descriptionIndex != 0) Withdraw(riverflow[x], u * A * fw / perM3s, dt);
        }
    }
    bool shortage = false;
    for (int k = 1; k <= n; ++k) {
        const double D = Demand(table[k]);
        const double uncovered = D - covered[k];
        if (!(table[k].cellCount > 0) || uncovered <= kNoDemand) {
            river[k] = 1;
        } else {
            river[k] /= uncovered;
            if (river[k] >= 1) {
                river[k] = 1;
            } else {
                shortage = true;
            }
        }
        if (reservoir[k] < D) shortage = true;
    }
    return shortage;
}

// A subbasin is short when its reservoirs and its river together cannot
// give its demand; only its cells are rescaled.
inline bool IsShort(double demand, double covered, double riverFraction) {
    return riverFraction < 1 || covered < demand;
}

// A surface-water amount after a shortage: the river share by its supply
// fraction, the reservoir share by the part of the reservoirs' water taken.
inline double Rescaled(double amount, double reservoir, double riverFraction, double covered) {
    const double E = reservoir > 0 ? std::min(covered / reservoir, 1.0) : 0;
    double b = 0;
    double a = 1;
    if (reservoir + riverFraction > 0) {
        b = reservoir / (reservoir + riverFraction);
        a = 1 - b;
    }
    return a * amount * riverFraction + b * amount * E;
}

}  // namespace irrigation
