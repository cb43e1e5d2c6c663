#include <algorithm>
#include <cstdio>

#include "control/defltuzr.h"
#include "framework/memory_grid.h"

namespace {

// The date part a unit counts: the first of the letters H, D, M and Y that
// the unit holds decides. H and D both count hours (positions within a day),
// M days within a month and Y months within a year. False: no such letter.
bool CountedPart(const std::string& unit, std::int64_t hour, std::int64_t day, std::int64_t month,
                 std::int64_t& part) {
    if (unit.find('H') != std::string::npos || unit.find('D') != std::string::npos) {
        part = hour;
    } else if (unit.find('M') != std::string::npos) {
        part = day;
    } else if (unit.find('Y') != std::string::npos) {
        part = month;
    } else {
        return false;
    }
    return true;
}

std::string DatedFileName(const std::string& fileName, std::int64_t year, std::int64_t month, std::int64_t day,
                          std::int64_t hour) {
    char stamp[96];
    std::snprintf(stamp, sizeof stamp, "_%04ld%02ld%02ld%02ld", static_cast<long>(year), static_cast<long>(month),
                  static_cast<long>(day), static_cast<long>(hour));
    return fileName + stamp;
}

}  // namespace

void defaultini::UpdatePeriodicGrids(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year,
                                     int /*timeStepMinutes*/) {
    if (!memoryGridTable) return;
    for (const int index : standardRange) {
        if (index < 3) continue;
        MemoryGridRecord& entry = (*memoryGridTable)[index];
        if (entry.periodCount <= 0) continue;
        std::int64_t part = 0;
        if (!CountedPart(entry.periodUnit, hour, day, month, part)) continue;

        // A smaller value than last time means the next larger date part has begun.
        if (entry.periodLastValue < part) {
            ++entry.periodStepCounter;
        } else if (part < entry.periodLastValue) {
            entry.periodStepCounter = 1;
            ++entry.periodCounter;
        }
        entry.periodLastValue = static_cast<int>(part);

        if (entry.periodCounter == entry.periodCount && entry.periodStepCounter == entry.periodStep) {
            entry.periodicFileName = DatedFileName(entry.fileName, year, month, day, hour);
            // Without a grid the reader reports the missing target itself.
            Grid none;
            ReadGrid(entry.periodicFileName, entry.data ? *entry.data : none, entry.fillcode, false, true, 0);
            PrepareRereadGrid(index);
            entry.periodCounter = 0;
            entry.periodStepCounter = 0;
            if (!entry.persistent) {
                entry.persistentStepCounter = 0;
                entry.restorePending = true;
            }
        } else if (entry.restorePending) {
            ++entry.persistentStepCounter;
            if (entry.persistentStepCounter == entry.persistentSteps) {
                RestoreBackup(entry);
                entry.restorePending = false;
            }
        }
    }
}

void defaultini::RestoreBackup(MemoryGridRecord& entry) {
    const Grid& backup = entry.backupGrid;
    if (!backup || !entry.data || !*entry.data || !activeRowRanges) return;
    Grid& data = *entry.data;
    const int rows = std::min({gridRows, backup.LastRow(), data.LastRow()});
    const int columns = std::min({gridColumns, backup.LastColumn(), data.LastColumn()});
    for (int r = 1; r <= rows; ++r) {
        const double* from = backup[r];
        double* to = data[r];
        const int last = std::min(activeRowRanges[r].lastCol, columns);
        for (int c = std::max(activeRowRanges[r].firstCol, 1); c <= last; ++c) to[c] = from[c];
    }
}
