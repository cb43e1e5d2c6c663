#pragma once

#include <array>
#include <cstdint>

// One subbasin's river as routing, the soil model and irrigation share it
// (the riverflow table, indexed by soil-model subbasin index, entry 0 unused).
struct RiverflowRecord {
    // Element 0: routed flow in mm per step over the channel's catchment;
    // 1..9: tracer values of that flow.
    std::array<double, 10> flow_mm{};
    double flowm3s = 0;            // m3/s
    double speed = 0;              // m/s
    double area = 0;               // km2 of the channel's catchment
    double riverInfiltration = 0;  // m3/s taken by the soil during the step
    double reserved = 0;           // cleared by routing, read by nobody
    std::int32_t descriptionIndex = 0;  // 1-based routing description; 0: not routed
    std::int32_t channelIndex = 0;
};

static_assert(sizeof(RiverflowRecord) == 16 * 8, "sixteen eight-byte fields");
