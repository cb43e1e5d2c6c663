#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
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

// What a statistic's own zone table takes over from the zone table it is made from.
enum class ZoneCopy { kCodeAndFraction, kWithAreaSum2 };

// A statistic's own table: records 0..zoneCount (none below 0) with code and
// area fraction (and areaSum2) of `source` and the other sums 0; all 0
// without a source. A failed allocation throws std::bad_alloc.
void AssignZoneTable(std::vector<ZoneRecord>& table, const ZoneRecord* source, int zoneCount,
                     ZoneCopy copy = ZoneCopy::kCodeAndFraction);

// The three accumulators of a statistic's records to 0.
inline void ClearZoneSums(ZoneRecord& record) { record.areaSum = record.cellCount = record.areaSum2 = 0; }
inline void ClearZoneSums(std::span<ZoneRecord> table) {
    for (ZoneRecord& record : table) ClearZoneSums(record);
}

// Makes the statistic show `value` as the zone's mean: the zone's weight is
// its area fraction. A zone beyond the table is left alone.
inline void ShowValueInZone(std::vector<ZoneRecord>& sums, std::size_t zone, double value) {
    if (zone >= sums.size()) return;
    ZoneRecord& record = sums[zone];
    record.areaSum = record.areaSum2 = record.areaFraction;
    record.cellCount = record.areaFraction * value;
}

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
