#pragma once

// Buffer of one flow-time zone of a subbasin: what reaches the outlet
// zonenwert - 1 steps later. Its value is sx / RelCellSum.
struct FlowTimeZoneRecord {
    double n = 0;           // summed cell fractions of the contributions
    double sx = 0;          // summed runoff times relative cell area, fraction and sub-step count
    double zonenwert = 0;   // the zone number
    double rel = 0;         // area share of the zone in the subbasin
    double RelCellSum = 0;  // weight of sx
};
