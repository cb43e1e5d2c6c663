#pragma once

#include <cstdint>

// The river of one subbasin as the routing last left it; the soil and
// irrigation models read it and take water from it. Sixteen eight-byte
// fields, in this order.
struct RiverflowRecord {
    double flow_mm[10] = {};        // water (mm per step over `area`), then tracers 1..9
    double flowm3s = 0;             // m3/s
    double speed = 0;               // m/s
    double area = 0;                // catchment area of the channel, km2
    double riverInfiltration = 0;   // m3/s during the step; the routing turns it into mm in place
    double reserved = 0;
    std::int32_t descriptionIndex = 0;  // 1-based routing description; 0 = not routed
    std::int32_t channelIndex = 0;
};

static_assert(sizeof(RiverflowRecord) == 16 * 8);
