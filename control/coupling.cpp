// External coupling of the settings module: the "[ExternalCoupling]"
// section, the binding of its grids and statistics, and the exchange files
// of every coupling interval.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <fstream>
#include <utility>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/signals.h"
#include "framework/text_utils.h"

namespace {

const char* const kErrorHead = "FATAL: -----------------error------------\n";
const char* const kReason = "\npossible reason: parameter missing or a linefeed \nbefore the end of the parameter block";
const char* const kWrongNameReason = "\npossible reason: internal name of the grid is wrong (case sensitive!)";

constexpr std::size_t kHeaderNameLength = 100;
// Longer names are cut at the end, so the clock digits added by ReadExternalGrids go first.
constexpr std::size_t kRenamedNameLength = 1199;

bool StartsWith(const std::string& text, const char* prefix) { return text.starts_with(prefix); }

bool IsSumOrMean(const std::string& code) { return code == "Sum" || code == "Mean"; }
// Matches by prefix, so the variants with a suffix such as "SumTotal_DM" count as running totals
// too.
bool IsSumTotal(const std::string& code) { return StartsWith(code, "SumTotal"); }
bool IsAccumulated(const std::string& code) { return IsSumOrMean(code) || IsSumTotal(code); }

// The prefix also covers "SumTotal_DM" and "SumTotal_DMY". The three tests are independent, so one
// code can ask for several copies: "SumTotal_MY" gets one at the end of the month and one at the
// end of the year.
bool WantsDayCopy(const std::string& code) { return StartsWith(code, "SumTotal_D"); }
bool WantsMonthCopy(const std::string& code) {
    return StartsWith(code, "SumTotal_M") || StartsWith(code, "SumTotal_DM");
}
bool WantsYearCopy(const std::string& code) {
    return code == "SumTotal_Y" || code == "SumTotal_MY" || code == "SumTotal_DMY";
}

// Directory part (up to and including the last '/' or '\') and the rest.
std::pair<std::string, std::string> SplitDirectory(const std::string& fileName) {
    const std::size_t slash = fileName.find_last_of("/\\");
    if (slash == std::string::npos) return {std::string(), fileName};
    return {fileName.substr(0, slash + 1), fileName.substr(slash + 1)};
}

}  // namespace

// Reads the section strictly in file order, so the order of the calls below is the file format.
// The lists are appended to, so they must be empty on entry, which ReleaseCoupling ensures. A
// missing section or mode 0 ends the method early and leaves the other settings as they were.
void defaultini::GetCouplingParameters() {
    // Set first, so that a control file without the section means no coupling.
    couplingMode = 0;
    controlFile.reset(std::fopen(symbolFileName.c_str(), "r"));
    if (!controlFile) Fail("FATAL: error opening " + ControlFileText(), 14);
    if (!FindSection("[ExternalCoupling]", false)) return;
    std::FILE* file = controlFile.get();

    ReadValue(file, couplingMode, "Coupling mode ", workLine);
    if (couplingMode == 0) return;
    ReadValue(file, couplingSemaphoreFile, "name of the semaphore file ", workLine);
    long waitInterval = 0;
    ReadValue(file, waitInterval, "wait interval for scanning for external grids ", workLine);
    couplingWaitInterval = waitInterval;
    ReadIntervalLetter(file);
    ReadValue(file, externalTimeStep, "the external model's timestep in minutes ", workLine);

    int count = 0;
    ReadValue(file, count, "number external grids (to read)", workLine);
    const std::string readFailure = std::string(kErrorHead) +
                                    "error reading external (read) grid name/entity/fill code/rename code " +
                                    moduleName + kReason;
    for (int i = 0; i < count; ++i) {
        ExternalReadGrid grid;
        // The chain stops at the first item that cannot be read, and its order is the order of the
        // items in an entry.
        if (!ReadCouplingWord(file, grid.fileName, kMaxFileNameLength, readFailure) ||
            !ReadCouplingWord(file, grid.internalName, kMaxFileNameLength, readFailure) ||
            !ScanWholeNumber(file, grid.fillCode, "fill code of external (read) grid " + grid.internalName) ||
            !ScanWholeNumber(file, grid.renameCode, "rename code of external (read) grid " + grid.internalName)) {
            Fail(readFailure, 10);
        }
        externalReadGrids.push_back(std::move(grid));
    }
    // The entries are read word by word, which leaves the end of the last line unread. It is
    // consumed here so that the next value starts on its own line; without entries there is no
    // such remainder.
    if (count > 0) control_file::ReadLinePiece(file, workLine);

    // The same count variable serves the three lists one after the other.
    ReadValue(file, count, "number external grids (to write)", workLine);
    const std::string writeFailure = std::string(kErrorHead) +
                                     "error reading external (write) grid name/entity/Writecode" + moduleName +
                                     kReason;
    for (int i = 0; i < count; ++i) {
        ExternalWriteGrid grid;
        if (!ReadCouplingWord(file, grid.fileName, kMaxFileNameLength, writeFailure) ||
            !ReadCouplingWord(file, grid.internalName, kMaxFileNameLength, writeFailure) ||
            !ReadCouplingWord(file, grid.writeCode, ExternalWriteGrid::kMaxWriteCodeLength, writeFailure)) {
            Fail(writeFailure, 10);
        }
        // Only codes that sum over steps get a grid of their own. For other codes it stays empty,
        // and WriteExternalOutput writes the source grid directly.
        if (IsAccumulated(grid.writeCode)) grid.accumulation = AllocateGrid(0, gridRows, 0, gridColumns);
        externalWriteGrids.push_back(std::move(grid));
    }
    if (count > 0) control_file::ReadLinePiece(file, workLine);

    ReadValue(file, count, "number external Stats (to write)", workLine);
    const std::string statisticFailure = std::string(kErrorHead) +
                                         "error reading external (write) Statfile name/entity/writecode" +
                                         moduleName + kReason;
    for (int i = 0; i < count; ++i) {
        ExternalStatistic statistic;
        if (!ReadCouplingWord(file, statistic.fileName, kMaxFileNameLength, statisticFailure) ||
            !ReadCouplingWord(file, statistic.statisticName, kMaxFileNameLength, statisticFailure) ||
            !ReadCouplingWord(file, statistic.writeCode, ExternalWriteGrid::kMaxWriteCodeLength,
                              statisticFailure)) {
            Fail(statisticFailure, 10);
        }
        externalStatistics.push_back(std::move(statistic));
    }
    if (count > 0) control_file::ReadLinePiece(file, workLine);

    ReadValue(file, notifySemaphoreFile, "semaphore file name for informing the external model ", workLine);
    ReadValue(file, notifySemaphoreContent, "semaphore Content for informing the external model ", workLine);
}

// Takes the very next character without skipping blanks, so the letter has to be the first
// character of its line.
void defaultini::ReadIntervalLetter(std::FILE* file) {
    const char* const key = "Coupling mode for external grids (I, H, D, M or Y) ";
    // Kept as int, because EOF must stay distinct from every character.
    const int letter = std::getc(file);
    if (letter == EOF) {
        // The value reader's report of an unreadable value.
        *log << "--> In ." << "\n" << "  Next line in Pluvo control file: " << "[end-entry]";
        *log << "" << "[end-entry]";
        ReportMissingKey(key, moduleName);
    }
    // If the character was the line end itself, the line is already used up, and reading on would
    // swallow the next one.
    if (letter != '\n') control_file::ReadLinePiece(file, workLine);
    const std::string letters = "IHDMY";
    if (letters.find(static_cast<char>(letter)) == std::string::npos) {
        Fail(std::string(kErrorHead) + "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid " +
                 moduleName + kReason,
             10);
    }
    couplingIntervalLetter = static_cast<char>(letter);
}

// Returns false if no word could be read, which leaves the report to the caller; a word that is
// too long is reported here.
bool defaultini::ReadCouplingWord(std::FILE* file, std::string& word, std::size_t maxLength,
                                  const std::string& failure) {
    // One character more than allowed is requested, so that an overlong word shows up as such
    // instead of being cut unnoticed. With a limit of 10, a word of 11 characters is read and then
    // rejected.
    if (!control_file::ReadToken(file, word, maxLength + 1)) return false;
    if (word.size() > maxLength) {
        Fail(failure + "\n(a word of the entry is longer than " + std::to_string(maxLength) + " characters: " +
                 word.substr(0, maxLength) + "...)",
             10);
    }
    return true;
}

bool defaultini::HasExternalGroundwaterTable() const {
    return std::any_of(externalReadGrids.begin(), externalReadGrids.end(),
                       [](const ExternalReadGrid& grid) { return grid.internalName == "GWTableExtern"; });
}

// Resolves the names from the control file to the grids and statistics of the running model. It
// has to run before the first exchange, because ReadExternalGrids and the output methods
// dereference target and source without testing them.
void defaultini::LinkExternalExchange(StatisticRegistry* registry, int capacity) {
    for (ExternalReadGrid& grid : externalReadGrids) {
        const int index = FindGrid(grid.internalName);
        // An entry without its own values cannot take a grid either.
        if (index <= 0 || !(*memoryGridTable)[index].data) {
            Fail(std::string(kErrorHead) + "error looking for internal grid to read from " + grid.fileName +
                     ", with internal name \"" + grid.internalName + "\"" + kWrongNameReason,
                 1003);
        }
        grid.target = (*memoryGridTable)[index].data;
    }
    for (ExternalWriteGrid& grid : externalWriteGrids) {
        const int index = FindGrid(grid.internalName);
        if (index <= 0 || !(*memoryGridTable)[index].data) {
            Fail(std::string(kErrorHead) + "error looking for internal grid to write to " + grid.fileName +
                     " with internal name \"" + grid.internalName + "\"" + kWrongNameReason,
                 1004);
        }
        grid.source = (*memoryGridTable)[index].data;
    }
    for (ExternalStatistic& statistic : externalStatistics) {
        bool found = false;
        // The registry is filled from the front, so the first slot without values ends the search,
        // as does the capacity.
        for (int i = 0; registry && i < capacity && (*registry)[i].values; ++i) {
            const StatisticRegistryEntry& entry = (*registry)[i];
            std::string name = entry.name ? *entry.name : std::string();
            // Names in the control file are read as single words and cannot contain blanks, so
            // blanks in the registered name are compared as underscores.
            std::replace(name.begin(), name.end(), ' ', '_');
            // Part of a name is enough and the first match wins: "gw_level" finds a statistic
            // registered as "mean gw level in m". A more specific name is needed where several
            // statistics share the text.
            if (name.find(statistic.statisticName) != std::string::npos) {
                // The entry is copied, but its values and sums are pointers, so later steps are
                // visible through the copy as long as those arrays stay in place.
                statistic.exchange = entry;
                found = true;
                break;
            }
        }
        if (!found) {
            Fail(std::string(kErrorHead) + "error looking for zozanl statistic with internal name \"" +
                     statistic.statisticName + "\"" +
                     "\npossible reason: name of the statistic entity is wrong (case sensitive!)",
                 1005);
        }
    }
}

// Takes over the files of one coupling interval: each grid is read into its target and its file is
// then renamed, deleted or left, depending on the rename code. The semaphore file is removed last,
// after all grids have been taken in.
void defaultini::ReadExternalGrids(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    for (ExternalReadGrid& grid : externalReadGrids) {
        try {
            ReadGrid(grid.fileName, *grid.target, grid.fillCode, false, true, 0);
        } catch (const std::exception&) {
            Fail("FATAL: error reading external grid " + grid.fileName, 1001);
        }
        ArmCtrlCHandler();
        // The file that was read: relative names lie below the initial-state directory.
        std::string name = grid.fileName;
        // Applied to a copy, so the name kept in the list is not prefixed again at the next
        // interval.
        PrefixRelativePath(InitialStateDirectory, name, *log);
        // Code 1 keeps the file under a name with date, hour and processor clock: "gw.grd" read on
        // 5 January 2014 at hour 6 with clock 8120 becomes "gw.grd_2014_01_05_06_8120". Code 0
        // deletes it, and other codes leave it where it is.
        if (grid.renameCode == 1) {
            std::string renamed = Formatted("%s_%.4lld_%.2lld_%.2lld_%.2lld_%lld", name.c_str(),
                                            static_cast<long long>(year), static_cast<long long>(month),
                                            static_cast<long long>(day), static_cast<long long>(hour),
                                            static_cast<long long>(std::clock()));
            if (renamed.size() > kRenamedNameLength) renamed.resize(kRenamedNameLength);
            if (std::rename(name.c_str(), renamed.c_str()) != 0) {
                Fail("FATAL: error renaming external grid " + name + " nach " + renamed, 1002);
            }
        } else if (grid.renameCode == 0) {
            if (std::remove(name.c_str()) != 0) Fail("FATAL: error deleting external grid " + name, 1002);
        }
    }
    if (std::remove(couplingSemaphoreFile.c_str()) != 0) {
        Fail("FATAL: error deleting semaphore file " + couplingSemaphoreFile, 1001);
    }
}

// Adds the current values of the source to the running sum, cell by cell. Without a zone grid
// every cell counts as active.
void defaultini::AddStepToExternalGrid(ExternalWriteGrid& grid) {
    Grid& sum = grid.accumulation;
    const Grid& source = *grid.source;
    const double nodata = nodataValue;
    for (int r = 1; r <= gridRows; ++r) {
        double* sumRow = sum[r];
        const double* sourceRow = source[r];
        const double* zoneRow = zoneGrid ? (*zoneGrid)[r] : nullptr;
        for (int c = 1; c <= gridColumns; ++c) {
            // Inactive cells are set to nodata instead of summed, since adding up nodata values
            // would give numbers that no longer read as nodata.
            if (!zoneRow || zoneRow[c] != nodata) sumRow[c] += sourceRow[c];
            else sumRow[c] = nodata;
        }
    }
}

// Meant for steps that do not end a coupling interval. WriteExternalOutput adds the closing step
// itself, so calling both for the same step would count it twice.
void defaultini::AccumulateExternalOutput() {
    for (ExternalWriteGrid& grid : externalWriteGrids) {
        // The running totals take every step, not only the interval ends.
        if (IsAccumulated(grid.writeCode)) AddStepToExternalGrid(grid);
    }
    for (ExternalStatistic& statistic : externalStatistics) {
        if (!IsAccumulated(statistic.writeCode)) continue;
        const StatisticRegistryEntry& entry = statistic.exchange;
        if (!entry.sums || !entry.values) continue;
        // Slot 0 is left out, and columnCount is the exclusive end, so the last slot used is
        // columnCount - 1.
        for (std::int64_t i = 1; i < entry.columnCount; ++i) entry.sums[i] += entry.values[i];
    }
    // Counts steps for the mean values and is shared by grids and statistics.
    ++externalStepCount;
}

// Closes a coupling interval: adds the last step, writes the files and clears what must start
// again from zero. For three steps with the values 2, 4 and 6, two earlier calls of
// AccumulateExternalOutput leave 6; the sum written here is 12 and the mean is 12 / 3 = 4.
void defaultini::WriteExternalOutput(std::int64_t day, std::int64_t month, std::int64_t year, bool dayEnded,
                                     bool monthEnded, bool yearEnded) {
    // Raised before anything is written, so the divisor of the means includes the current step and
    // is not zero.
    ++externalStepCount;
    const double nodata = nodataValue;
    for (ExternalWriteGrid& grid : externalWriteGrids) {
        const std::string& code = grid.writeCode;
        if (code == "Sum" || IsSumTotal(code)) {
            AddStepToExternalGrid(grid);
            WriteGrid(grid.fileName, grid.accumulation, WriteAsciiGrids, WriteDoubleGrids);
            // The period goes between directory and file name: "out/gw.grd" gives
            // "out/SumTotal_EndOf_Day_2014_01_31_gw.grd" for the day copy of 31 January 2014.
            const auto [directory, rest] = SplitDirectory(grid.fileName);
            const long long y = year;
            const long long m = month;
            const long long d = day;
            if (dayEnded && WantsDayCopy(code)) {
                WriteGrid(Formatted("%sSumTotal_EndOf_Day_%.04lld_%.02lld_%.02lld_%s", directory.c_str(), y, m, d,
                                    rest.c_str()),
                          grid.accumulation, WriteAsciiGrids, WriteDoubleGrids);
            }
            if (monthEnded && WantsMonthCopy(code)) {
                WriteGrid(Formatted("%sSumTotal_EndOf_Month_%.04lld_%.02lld_%s", directory.c_str(), y, m, rest.c_str()),
                          grid.accumulation, WriteAsciiGrids, WriteDoubleGrids);
            }
            if (yearEnded && WantsYearCopy(code)) {
                WriteGrid(Formatted("%sSumTotal_EndOf_Year_%.04lld_%s", directory.c_str(), y, rest.c_str()),
                          grid.accumulation, WriteAsciiGrids, WriteDoubleGrids);
            }
        } else if (code == "Mean") {
            // The last step is added and the division done in place, so the grid holds the mean
            // until it is cleared below.
            Grid& sum = grid.accumulation;
            const Grid& source = *grid.source;
            const double steps = externalStepCount;
            for (int r = 1; r <= gridRows; ++r) {
                const double* zoneRow = zoneGrid ? (*zoneGrid)[r] : nullptr;
                for (int c = 1; c <= gridColumns; ++c) {
                    if (!zoneRow || zoneRow[c] != nodata) sum[r][c] = (sum[r][c] + source[r][c]) / steps;
                    else sum[r][c] = nodata;
                }
            }
            WriteGrid(grid.fileName, sum, WriteAsciiGrids, WriteDoubleGrids);
        } else {
            // Any other code writes the values of the current step alone, without regard to
            // earlier steps of the interval.
            WriteGrid(grid.fileName, *grid.source, WriteAsciiGrids, WriteDoubleGrids);
        }
        // "Sum" and "Mean" start over with each interval. The "SumTotal" codes are left out, so
        // their totals keep growing across intervals.
        if (IsSumOrMean(code)) {
            Grid& sum = grid.accumulation;
            for (int r = 1; r <= gridRows; ++r) {
                const double* zoneRow = zoneGrid ? (*zoneGrid)[r] : nullptr;
                for (int c = 1; c <= gridColumns; ++c) sum[r][c] = !zoneRow || zoneRow[c] != nodata ? 0.0 : nodata;
            }
        }
    }
    for (ExternalStatistic& statistic : externalStatistics) WriteExternalStatistic(statistic);
    // Must follow the statistics, because their means are divided by this count.
    externalStepCount = 0;
}

// Writes a header line and then one line per slot with code, tab and value. The sums follow the
// same rules as the grids: the closing step is added here, and "Sum" and "Mean" are cleared once
// written.
void defaultini::WriteExternalStatistic(ExternalStatistic& statistic) {
    std::ofstream file(statistic.fileName, std::ios::trunc);
    if (!file) return;
    const StatisticRegistryEntry& entry = statistic.exchange;
    const std::string name = entry.name ? *entry.name : std::string();
    // Names of more than 100 characters are shortened and marked with dots.
    if (name.size() <= kHeaderNameLength) file << name << "; " << zoneCount << " zones";
    else file << name.substr(0, kHeaderNameLength) << "..." << "; " << zoneCount << " Gebiete";
    file << '\n';
    const std::string& code = statistic.writeCode;
    // Without the arrays the file consists of the header line alone.
    if (!entry.values || !entry.sums || !entry.codes) return;
    for (std::int64_t i = 1; i < entry.columnCount; ++i) {
        file << entry.codes[i] << '\t';
        if (code == "Sum") {
            entry.sums[i] += entry.values[i];
            file << entry.sums[i];
            entry.sums[i] = 0;
        } else if (IsSumTotal(code)) {
            // Not cleared after writing, so the total carries over into the next interval.
            entry.sums[i] += entry.values[i];
            file << entry.sums[i];
        } else if (code == "Mean") {
            entry.sums[i] += entry.values[i];
            file << entry.sums[i] / externalStepCount;
            entry.sums[i] = 0;
        } else {
            file << entry.values[i];
        }
        file << '\n';
    }
}

// Empties the settings and lists, so that a later GetCouplingParameters does not append to old
// entries.
void defaultini::ReleaseCoupling() {
    couplingSemaphoreFile.clear();
    notifySemaphoreFile.clear();
    notifySemaphoreContent.clear();
    externalReadGrids.clear();
    for (ExternalWriteGrid& grid : externalWriteGrids) {
        // Entries whose code does not accumulate never had a grid allocated.
        if (grid.accumulation) {
            // The bounds are taken from the grid itself, not from gridRows and gridColumns, so
            // they match what was allocated.
            FreeGrid(grid.accumulation, 0, grid.accumulation.LastRow(), 0, grid.accumulation.LastColumn());
        }
    }
    // Cleared only after the loop, which still needs the entries to free their grids.
    externalWriteGrids.clear();
    externalStatistics.clear();
}
