#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "framework/flow_time_zone_record.h"
#include "framework/modelobject.h"
#include "framework/subbasin_tracer_array.h"

// Flow-time zone buffers of the runoff per subbasin and the linear storage
// behind them, as the soil model and surface routing both form them.
namespace flow_time_zones {

// Buffers of one flow kind: [row 0..T][subbasin 0..n][zone 0..zones].
using Buffers = std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>;

// The model log `name` of instance 0 opened to append, `heading` written
// first; null for another instance, or when it does not open: then the
// diagnostics log gets the warning `before` + name (+ `after`).
FileHandle OpenModelLog(bool instanceZero, const std::string& name, const char* heading, DiagnosticsLog& log,
                        const char* before, const char* after = nullptr);

// The mean a buffer delivers; an empty buffer delivers nothing rather than 0 / 0.
inline double Delivered(const FlowTimeZoneRecord& zone) {
    return zone.RelCellSum > 0 ? zone.sx / zone.RelCellSum : 0.0;
}

// One step of a linear storage: the outflow of the step from its inflow and
// the outflow of the step before, with m the weight of the stored water.
inline double StorageOutflow(double inflow, double previousOutflow, double m) {
    return inflow * (1 - m) + previousOutflow * m;
}

// Adds to `held` the water of the zones behind the first (mm over the
// subbasin): they deliver later with the weight of the one delivered now.
inline void AddHeldInZones(const std::vector<FlowTimeZoneRecord>& records, double& held) {
    const double weight = records.size() > 1 ? records[1].RelCellSum : 0;
    if (!(weight > 0)) return;
    for (std::size_t z = 2; z < records.size(); ++z) held += records[z].sx / weight;
}

// The water a linear storage of weight m holds: m / (1 - m) times its outflow.
inline double StorageHeld(double outflow, double m) { return m < 1 ? outflow * m / (1 - m) : 0.0; }

// Every record moves one zone closer to the outlet; the last zone starts empty.
// zones[j] is the number of zones of subbasin j.
inline void Shift(Buffers& buffers, const std::vector<double>& zones) {
    for (auto& row : buffers) {
        for (std::size_t j = 1; j < row.size() && j < zones.size(); ++j) {
            std::vector<FlowTimeZoneRecord>& records = row[j];
            const int last = static_cast<int>(zones[j]);
            if (last < 1 || static_cast<std::size_t>(last) >= records.size()) continue;
            for (std::size_t z = 2; z <= static_cast<std::size_t>(last); ++z) {
                records[z - 1].n = records[z].n;
                records[z - 1].sx = records[z].sx;
                records[z - 1].RelCellSum = records[z].RelCellSum;
            }
            FlowTimeZoneRecord& end = records[static_cast<std::size_t>(last)];
            end.n = end.sx = end.RelCellSum = 0;
        }
    }
}

// Sizes the buffers for rows 0..tracers, subbasins 1..n of `zonesPerSubbasin`
// (elements 0..n) and zones 0..zonesPerSubbasin[j]; every record starts empty.
inline void Size(Buffers& buffers, int tracers, const std::vector<double>& zonesPerSubbasin) {
    buffers.assign(static_cast<std::size_t>(tracers) + 1, {});
    for (auto& row : buffers) {
        row.assign(zonesPerSubbasin.size(), {});
        for (std::size_t j = 1; j < row.size(); ++j) {
            row[j].assign(static_cast<std::size_t>(zonesPerSubbasin[j]) + 1, FlowTimeZoneRecord{});
        }
    }
}

// Without a flow-time grid every subbasin delivers all in its first zone.
inline void UseOneZone(Buffers& buffers) {
    for (auto& row : buffers) {
        for (std::size_t j = 1; j < row.size(); ++j) row[j][1].rel = 1;
    }
}

// The outcome of ComputeShares; each caller reports the failures with its own texts.
enum class Shares { kOk, kNoCells, kEmptyFirstZone };

// The share of each zone 1..zones of subbasin j: the weights gathered in the
// water row's n of `direct` over their total, into rel of both kinds, with the
// zone number; n starts again from 0, and the tracer rows get the zone number
// and rel 0. printShare(rel) sees each share as it is set; the first zone is
// checked after its share is printed.
template <typename Print>
Shares ComputeShares(Buffers& direct, Buffers& interflow, std::size_t j, int zones, Print printShare) {
    std::vector<FlowTimeZoneRecord>& qd = direct[0][j];
    std::vector<FlowTimeZoneRecord>& qi = interflow[0][j];
    double total = 0;
    for (int z = 1; z <= zones; ++z) total += qd[static_cast<std::size_t>(z)].n;
    if (zones < 1 || total == 0) return Shares::kNoCells;
    for (int z = 1; z <= zones; ++z) {
        const auto at = static_cast<std::size_t>(z);
        const double rel = qd[at].n / total;
        qd[at].rel = qi[at].rel = rel;
        qd[at].zonenwert = qi[at].zonenwert = z;
        printShare(rel);
        if (!(qd[1].rel > 0)) return Shares::kEmptyFirstZone;
        qd[at].n = 0;
        for (std::size_t t = 1; t < direct.size(); ++t) {
            for (Buffers* buffers : {&direct, &interflow}) {
                FlowTimeZoneRecord& record = (*buffers)[t][j][at];
                record.zonenwert = z;
                // 0 with the sign of the total, as the storage file has it.
                record.rel = qd[at].n / total;
            }
        }
    }
    return Shares::kOk;
}

// Each zone of the water row sums the zones behind it (RelCellSum, and n
// with `counts`): zone z then holds what delivers at z and later.
inline void AccumulateTowardsOutlet(std::vector<FlowTimeZoneRecord>& records, int zones, bool counts) {
    for (int z = zones - 1; z >= 1; --z) {
        const auto at = static_cast<std::size_t>(z);
        if (counts) records[at].n += records[at + 1].n;
        records[at].RelCellSum += records[at + 1].RelCellSum;
    }
}

// The tracer rows of a linear storage fed by zone 1 of `zones`, before the
// storage's water (row 0 of `outflow`) moves on: the mixture weighs the old outflow.
inline void StoreTracers(SubbasinTracerArray& inflow, SubbasinTracerArray& outflow, const Buffers& zones,
                         std::size_t j, double m) {
    const double water = StorageOutflow(inflow[0][j], outflow[0][j], m);
    for (std::size_t t = 1; t < inflow.size() && t < zones.size(); ++t) {
        inflow[t][j] = Delivered(zones[t][j][1]);
        outflow[t][j] = water > 0 ? (inflow[0][j] * inflow[t][j] * (1 - m) + outflow[0][j] * outflow[t][j] * m) / water
                                  : 0.0;
    }
}

}  // namespace flow_time_zones
