#pragma once

#include <vector>

#include "framework/memory_handling.h"

// One channel of a routing description: its ten channel values (defaults
// applied), the table settings and the waterlevel-discharge table built from
// them. Table rows 1..I+1 (I = trunc(tableIntervals)) of arrays with I+2
// elements; row 1 holds the smallest specific discharge.
struct WQTableRecord {
    int channelCode = 0;           // OL, SUMTRIB: (first) subbasin code; ZL: inflow number
    std::vector<int> joinedCodes;  // SUMTRIB only: count, then the joined codes; empty otherwise

    double storageFactorMain = 0;   // recession factor exp(-step/k), k and step in hours, once the table is built
    double storageFactorFlood = 0;
    double widthMain = 0;           // m
    double widthFlood = 0;          // m
    double depthMain = 0;           // bankfull depth, m
    double manningMain = 0;         // m^(1/3)/s
    double manningFlood = 0;
    double sqrtSlope = 0;           // root of the slope
    double channelLength = 0;       // m
    double channelArea = 0;         // km2

    double minSpecificDischarge = 0;  // l/s/km2
    double maxSpecificDischarge = 0;
    double tableIntervals = 0;
    double logStep = 0;

    std::vector<double> specificDischarge;  // l/s/km2
    std::vector<double> runoffDepth;        // mm per time step
    std::vector<double> discharge;          // m3/s
    std::vector<double> velocity;           // discharge-weighted mean, m/s
    std::vector<double> mainVelocity;
    std::vector<double> floodVelocity;      // 0 while the main channel holds the flow
    std::vector<double> travelTime;         // h
    std::vector<double> mainRadius;
    std::vector<double> floodRadius;
    std::vector<double> mainDepth;
    std::vector<double> floodDepth;
    std::vector<int> delay;                 // sub-intervals one sub-channel adds
    std::vector<double> floodShare;         // flood-plain share of the discharge
    double subchannelCount = 0;             // N, a whole number >= 1
    int storageElementCount = 0;            // trunc((S + largest delay) * N)

    // Channel state, sub-channels 0..N+1.
    std::vector<int> writeEnd;
    std::vector<double> qvzuq;
    Grid Qaus;  // [sub-channel 0..N+1][sub-interval 0..S+1], mm per time step
};
