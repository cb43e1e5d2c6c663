/*
 * Fills a statistic's private zone table from a source that must hold records 0..zoneCount,
 * leaving the sums at 0 unless areaSum2 is asked for.
 */
#include "framework/zones.h"

#include <algorithm>

void AssignZoneTable(std::vector<ZoneRecord>& table, const ZoneRecord* source, int zoneCount, ZoneCopy copy) {
    table.assign(static_cast<std::size_t>(std::max(zoneCount, 0)) + 1, ZoneRecord{});
    if (!source) return;
    for (std::size_t i = 0; i < table.size(); ++i) {
        table[i].code = source[i].code;
        table[i].areaFraction = source[i].areaFraction;
        if (copy == ZoneCopy::kWithAreaSum2) table[i].areaSum2 = source[i].areaSum2;
    }
}
