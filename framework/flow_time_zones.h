#pragma once

#include <cstddef>
#include <vector>

#include "framework/flow_time_zone_record.h"

// Flow-time zone buffers of the runoff per subbasin and the linear storage
// behind them, as the soil model and surface routing both form them.
namespace flow_time_zones {

// Buffers of one flow kind: [row 0..T][subbasin 0..n][zone 0..zones].
using Buffers = std::vector<std::vector<std::vector<FlowTimeZoneRecord>>>;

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

}  // namespace flow_time_zones
