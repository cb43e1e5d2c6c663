#pragma once

// Buffer of one flow-time zone of a subbasin: what reaches the outlet
// zonenwert - 1 steps later. Its value is sx / RelCellSum.
struct FlowTimeZoneRecord {
    double n = 0;           // summed cell fractions (weights) of the contributions, not a count
    double sx = 0;          // summed runoff times relative cell area, fraction and sub-step count
    double zonenwert = 0;   // the zone number, held as a double
    double rel = 0;         // area share of the zone in the subbasin
    double RelCellSum = 0;  // weight of sx
};
