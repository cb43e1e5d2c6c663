#pragma once

// Columns of one grid row that hold zone-grid data: the first and the last
// column whose zone value differs from NODATA. A row without such a cell has
// 0 .. -1, so loops over it do nothing. Columns in between that are not
// valid still belong to the range.
struct ActiveRowRange {
    int firstCol = 0;
    int lastCol = -1;
};

// One record per zone (subbasin) of a zone table, records 1..zone count in
// ascending code order. Record 0 holds the total area in square kilometres
// in areaFraction. Zonal statistics take private copies of a table and use
// the three sums as accumulators: areaSum for the weights, cellCount for
// value times weight, areaSum2 for the weighted area.
struct ZoneRecord {
    double areaSum = 0;       // relative cell area summed over the zone's cells
    double cellCount = 0;     // number of cells of the zone
    double code = 0;          // zone code, a whole number
    double areaFraction = 0;  // areaSum over the total of all zones
    double areaSum2 = 0;      // the same sum as areaSum
};
