#pragma once

#include <algorithm>
#include <vector>

// Columns of one grid row that hold zone-grid data: the first and the last
// column whose zone value differs from NODATA. A row without such a cell has
// 0 .. -1, so loops over it do nothing. Columns in between that are not
// valid still belong to the range.
struct ActiveRowRange {
    int firstCol = 0;
    int lastCol = -1;
};

// The column a loop over the range starts from: never column 0, the frame.
inline int FirstActiveColumn(const ActiveRowRange& range) { return std::max(range.firstCol, 1); }

// One record per zone (subbasin) of a zone table, records 1..zone count in
// ascending code order. Record 0 holds the total area in square kilometres
// in areaFraction. Zonal statistics take private copies of a table and use
// the three sums as accumulators: areaSum for the weights, cellCount for
// value times weight, areaSum2 for the weighted area.
struct ZoneRecord {
    double areaSum = 0;       // relative cell area summed over the zone's cells
    // The number of cells of the zone in a zone table; in a statistic's copy
    // the sum of value times weight.
    double cellCount = 0;
    double code = 0;          // zone code, a whole number
    double areaFraction = 0;  // areaSum over the total of all zones
    // The same sum as areaSum in a zone table; in a statistic's copy the
    // weighted area its mean divides by.
    double areaSum2 = 0;
};

// Code maps: element c of a zone or region map holds the index of the record
// with code c (1..count), 0 where no zone or region has that code.
inline constexpr int kMaxZoneCode = 32767;
inline constexpr int kMaxZoneCount = 16000;
inline constexpr int kMaxRegionCount = 30;

// One record per regression region, records 1..region count in ascending
// code order; record 0 stays zero. Means are taken over the region's cells.
struct RegionRecord {
    int rowIndex = 0;      // mean row number, truncated
    int colIndex = 0;      // mean column number, truncated
    double meanRow = 0;
    double meanCol = 0;
    double cellCount = 0;
};

// Cells that one instance hands to another, as (row, column) pairs. With a
// single instance both lists of a run stay empty.
struct CellExchangeList {
    struct Cell {
        int row = 0;
        int column = 0;
    };
    std::vector<Cell> cells;
};
