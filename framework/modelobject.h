#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/file_handle.h"
#include "framework/memory_grid.h"
#include "framework/memory_handling.h"
#include "framework/zones.h"

struct GlobalSettings;

// A step date as one comparable number: a later date has a larger code for
// hours 0..24, days 1..31 and months 1..12 (hour 24 of a day is still below
// hour 0 of the next day).
using DateCode = std::int64_t;

constexpr DateCode MakeDateCode(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
    return year * 93000 + month * 7750 + day * 250 + hour;
}

// Runs construct(); on a failure release() takes back what was registered
// (the memory-grid table must not keep pointers into an object that is never
// made), then the failure goes on.
template <typename Construct, typename Release>
void ConstructOrRelease(Construct construct, Release release) {
    try {
        construct();
    } catch (...) {
        release();
        throw;
    }
}

// Reading primitives of the control file, with the rules of the C scanf and
// fgets functions the control-file syntax was made for.
namespace control_file {

// Longest line piece read at once; a longer line is read as several pieces.
inline constexpr std::size_t kLinePieceLength = 1199;

// "%s": skips white space, then reads up to the next white space (at most
// maxLength characters). False when the file ends before a character.
bool ReadToken(std::FILE* file, std::string& token,
               std::size_t maxLength = std::numeric_limits<std::size_t>::max());
// fgets with 1200 bytes: the rest of the line up to and including its line
// end, at most 1199 characters. False (and an empty piece) at the file end.
bool ReadLinePiece(std::FILE* file, std::string& piece);

// One value as "%d", "%ld", "%lld", "%f", "%lf" and "%s" read it; an int
// beyond the int range is not read (false).
bool ScanValue(std::FILE* file, int& value);
bool ScanValue(std::FILE* file, long& value);
bool ScanValue(std::FILE* file, long long& value);
bool ScanValue(std::FILE* file, float& value);
bool ScanValue(std::FILE* file, double& value);
bool ScanValue(std::FILE* file, std::string& value);

// After an integer: true with the text of a fractional part that is not 0
// ("2.5" holds ".5"), the file staying where it was; a zero fraction ("2.0"
// is whole) is passed over.
bool ReadFraction(std::FILE* file, std::string& fraction);
// The same on a text whose start "%d" reads (after white space, a sign and
// digits); `end`, when given, is set behind the integer and a zero fraction.
bool FractionAfterInteger(const char* text, std::string& fraction, const char** end = nullptr);
// A bracketed token that is alone on its line is the head of a section.
bool IsSectionHead(std::FILE* file, const std::string& token);
// Number (from 1) and first 40 characters of the line the file stands in.
void LocateLine(std::FILE* file, long& lineNumber, std::string& start);
// The preprocessed copy of the control file with the user's file it came from.
std::string DisplayName(const std::string& symbolFileName);

}  // namespace control_file

// Where a control-file value has a meaning: bounds, each included or not.
struct ValueRange {
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
    bool lowIncluded = true;
    bool highIncluded = true;

    bool Holds(double value) const {
        return (lowIncluded ? value >= low : value > low) && (highIncluded ? value <= high : value < high);
    }
    // "above 0", "0 or more", "1 to 12", "above 0 and at most 2", ...
    std::string Text() const;
};
// "FATAL: error in control file <file>, <section>, <key>: <value> is out of
// range (allowed: <range>)": the one text of a value outside its range.
std::string OutOfRangeText(std::string_view controlFile, std::string_view section, std::string_view key, double value,
                           const ValueRange& range);

// "FATAL: error in control file <file>, <key>; <where>: the whole number has
// the fractional part <fraction>": the one text of an integer read from "2.5".
std::string FractionText(std::string_view controlFile, std::string_view key, std::string_view where,
                         std::string_view fraction);

inline constexpr ValueRange kAbove0{0, std::numeric_limits<double>::infinity(), false, true};
inline constexpr ValueRange kAtLeast0{0, std::numeric_limits<double>::infinity(), true, true};
constexpr ValueRange Between(double low, double high) { return {low, high, true, true}; }

// Base of every module: control-file access with the exact failure texts,
// the end date, the model log, running grid statistics and the memory-grid
// table. Failures write a FATAL entry and throw an int code.
class modelobject : public memory_handling {
public:
    // Keeps the settings and the control-file name; opens nothing and leaves
    // the module name to the derived class. A name longer than 1200
    // characters fails with 17.
    modelobject(DiagnosticsLog& log, const std::string& controlFileName, bool writeAsciiGrids, bool writeDoubleGrids,
                const std::string& initialStateDirectory, const std::string& defaultOutputDirectory);
    ~modelobject() override = default;

    // Appends "<ctime>: text" to "modell_<instance>.log"; the level is ignored
    // and a file that cannot be opened loses the record silently.
    virtual void WriteModelLog(int level, const std::string& text);
    virtual void SetEndDate(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour);
    // The run's grid geometry and active row ranges from the settings.
    void TakeGridGeometry(const GlobalSettings& settings);
    virtual void SetOutputInterval(int interval) { outputInterval = interval; }
    virtual int GetOutputInterval() const { return outputInterval; }
    virtual double GetIntervalEndShift() const { return intervalEndShiftHours; }

    // Memory-grid lookups by exact internal name; see memory_grid.cpp for
    // where each scan stops. 0 means not found.
    virtual int FindGrid(std::string_view name);
    // As FindGrid, but a missing grid fails with 33.
    virtual int FindRequiredGrid(std::string_view name);
    // Index of the first of the names present, in argument order; none: 33.
    virtual int FindFirstOfThreeGrids(std::string_view name1, std::string_view name2, std::string_view name3);
    virtual int FindFirstOfFourGrids(std::string_view name1, std::string_view name2, std::string_view name3,
                                     std::string_view name4);

    // "FATAL: error in control file, <key>; <where>not found!", throws 17.
    [[noreturn]] virtual void ReportMissingKey(std::string_view key, std::string_view where);
    // "FATAL: write error <file> ! (<n>)", throws 18.
    [[noreturn]] virtual void ReportWriteError(std::string_view file, int n);
    // "FATAL: read error <file> ! (<n>)", throws 19.
    [[noreturn]] virtual void ReportReadError(std::string_view file, int n);

    // Reads one value at the current position, then the rest of its line
    // (one piece of at most 1199 characters) into `line`; returns 1. A value
    // that cannot be read logs the next word of the file and fails with 17
    // naming the key and the module. The target type picks the scan format.
    // A text value holds at most 1200 characters; a longer one fails with 17.
    int ReadValue(std::FILE* file, int& target, std::string_view key, std::string& line);
    int ReadValue(std::FILE* file, long& target, std::string_view key, std::string& line);
    int ReadValue(std::FILE* file, long long& target, std::string_view key, std::string& line);
    int ReadValue(std::FILE* file, float& target, std::string_view key, std::string& line);
    int ReadValue(std::FILE* file, double& target, std::string_view key, std::string& line);
    int ReadValue(std::FILE* file, std::string& target, std::string_view key, std::string& line);
    // Two values, then the rest of the line; returns 2, or fails with 17.
    template <typename First, typename Second>
    int ReadTwoValues(std::FILE* file, First& first, Second& second, std::string_view key, std::string& line);

    // The control file as messages name it: the preprocessed copy with the user's file.
    std::string ControlFileText() const;
    // A value outside its range fails with the code (the section's own, else
    // 17), naming the control file, the section, the key, the value and the range.
    void CheckRange(double value, std::string_view section, std::string_view key, const ValueRange& range,
                    int code = 17);
    // Every cell of the active row ranges that `checked(row, column)` selects
    // must hold a value of grid table entry `entry` in the range; else fails
    // with the code, naming what the grid holds, the value, the cell, the
    // grid with its file and the range.
    template <typename Checked>
    void CheckGridCells(int entry, std::string_view what, const ValueRange& range, Checked checked, int code = 17);
    // After an integer: a fractional part fails with 17, naming the key and
    // where it is read (the module unless given).
    void CheckWholeNumber(std::FILE* file, std::string_view key, std::string_view where = {});
    // The same for an integer that "%d" reads at the start of the text.
    void CheckWholeNumber(const char* text, std::string_view key, std::string_view where = {});
    // An integer as control_file::ScanValue reads it, then the check above.
    template <typename T>
    bool ScanWholeNumber(std::FILE* file, T& value, std::string_view key, std::string_view where = {}) {
        if (!control_file::ScanValue(file, value)) return false;
        CheckWholeNumber(file, key, where);
        return true;
    }

    // Positions the control file on the line after the header (given with its
    // brackets, matched as the first word of a line). A missing section: with
    // report the failure 17 with "(EOF)", else false.
    virtual bool FindSection(std::string_view section, bool report);

    virtual void ResetGridStatistics(double nodata);
    // Counts the value only when it is above nodata + 1.
    virtual void AddToGridStatistics(double value, double weight);
    // Mean -9999 without a count; standard deviation -9999 for a count of 2 or less.
    virtual void GetGridStatistics(double& count, double& minimum, double& maximum, double& sum, double& mean,
                                   double& standardDeviation) const;

    // Grid output engine (grid_output.cpp): accumulates the sums, means,
    // minima, maxima and vegetation-period totals of entry `index` and
    // writes every output of its write code that falls due at the stored
    // step date. With the restriction only the cells of this instance count.
    virtual void UpdateGridOutputs(int index, bool instanceRestriction);
    // Writes the entry's stack when its ones digit says so at the step date.
    virtual void WriteDueGrid(int index);
    // After a last step that came before the run end (the inputs ended
    // early): every entry of the table whose outputs were updated in the step
    // of that DateCode writes what falls due at the run end, as if the step
    // had been at the end date.
    void WriteOwedRunEndOutputs(std::int64_t stepCode);

    // Fills table entry `index` (1..999) and allocates the accumulation grids
    // the write code asks for; code ones digit 8 writes the grid at once.
    virtual void RegisterGrid(int index, const std::string& fileName, Grid* data, GridStack* stack, int levels,
                              const std::string& internalName, int code);
    // Frees what the table allocated for the entry; the data stay with their
    // module, and the digit fields keep their values.
    virtual void ReleaseGridEntry(int index);

    virtual double InterpolateLinear(double x1, double y1, double x2, double y2, double x) const;
    virtual void SetInitialized(int value) { initialised = value; }
    // Default release: logs the deletion and clears the module's texts.
    virtual void ReleaseModule();

    // Fixed points where sub-models pass grids or arrays on; they do nothing.
    template <typename... Arguments>
    void EmptyGridHook(Arguments&&...) const {}

    double min_to_int_end = 0;         // minutes from the meteo hour stamp to the step end
    double intervalEndShiftHours = 0;  // the same in hours
    std::array<int, 13> daysPerMonth{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};  // 1..12
    std::string workLine;              // line buffers for the derived classes
    std::string workLine2;
    std::string symbolFileName;        // the control file the module reads
    FileHandle controlFile;            // opened by the derived class
    double statCount = 0;
    double statMin = 0;
    double statMax = 0;
    double statSum = 0;
    double statSumOfSquares = 0;
    double statNodata = 0;
    int gridColumns = 0;
    int gridRows = 0;
    std::int64_t endHour = 0;
    std::int64_t endDay = 0;
    std::int64_t endMonth = 0;
    std::int64_t endYear = 0;
    std::int64_t yearFactor = 93000;
    std::int64_t monthFactor = 7750;
    std::int64_t dayFactor = 250;
    std::int64_t hourFactor = 1;
    DateCode endDateCode = 0;
    bool WriteAsciiGrids = false;
    bool WriteDoubleGrids = false;
    std::string DefaultOutputDirectory;
    std::string InitialStateDirectory;
    MemoryGridTable* memoryGridTable = nullptr;  // set by the derived constructor
    int instanceNumber = 0;
    int instanceCount = 1;
    int outputInterval = 0;
    // Date of the current step as the module stored it; the output engine's
    // due tests and dated names use it.
    std::int64_t stepHour = 0;
    std::int64_t stepDay = 0;
    std::int64_t stepMonth = 0;
    std::int64_t stepYear = 0;
    const Grid* mpiRegionsGrid = nullptr;  // the "MPIRegions" grid once found; not owned

    // --- Grid files (grid_files.cpp) ---
    // Reads an ASCII, 8-byte or 4-byte grid of the run's geometry into the
    // target (allocated first with `allocate`); fillMode 1 fills holes from
    // neighbour cells, 2 with defaultValue, anything else leaves them.
    virtual void ReadGrid(const std::string& fileName, Grid& target, int fillMode, bool allocate, bool verbose,
                          double defaultValue);
    // ASCII, else 8-byte (writeDouble) or 4-byte binary with the statistics
    // of the active cells in the header. Rows without active cells are set
    // to NODATA in the caller's grid for binary output.
    virtual void WriteGrid(const std::string& fileName, Grid& grid, bool ascii, bool writeDouble);
    // As WriteGrid for a grid that a restart reads: ASCII with the shortest
    // text that reads back to the same value, else 8-byte binary.
    void WriteStateGrid(const std::string& fileName, Grid& grid, bool ascii);
    // The grid or stack of a table entry, exactly where a restart reads it.
    void WriteEntryGrid(const MemoryGridRecord& entry, const std::string& name, Grid& data);
    void WriteEntryStack(const MemoryGridRecord& entry, const std::string& name);
    // As WriteGrid, after setting every cell outside its row's active range to NODATA.
    virtual void WriteGridMasked(const std::string& fileName, Grid& grid, bool ascii, bool writeDouble);
    // Allocates the target with levels 0..L and returns L, taken from the file.
    virtual int ReadGridStack(const std::string& fileName, GridStack& target);
    virtual void WriteGridStack(const std::string& fileName, const GridStack& stack, int levels, bool writeDouble);

    double xllCorner = 0;    // the run's geometry, from the zone grid
    double yllCorner = 0;
    double cellSize = 0;
    double nodataValue = 0;
    std::array<double, 12> headerBuffer{};           // header of the last grid file read or written
    const ActiveRowRange* activeRowRanges = nullptr;  // rows 1..gridRows; borrowed from the zone tables
    const Grid* relCellArea = nullptr;                // statistic weights of written grids; none: weight 1
    std::chrono::milliseconds gridOpenRetryWait{200}; // pause before a grid file is opened again
    // --- end of grid files ---

protected:
    // Scan of FindRequiredGrid, without the failure: it ends at the first
    // entry without a name, where FindGrid ends at the first without data.
    int ScanNamedGrid(std::string_view name) const;

private:
    bool statSeeded_ = false;  // the minimum and maximum hold a counted value

    template <typename T>
    int ReadOneValue(std::FILE* file, T& target, std::string_view key, std::string& line);
    [[noreturn]] void FailFraction(const std::string& fraction, std::string_view key, std::string_view where);
    [[noreturn]] void FailGridRange(double value, int row, int column, int entry, std::string_view what,
                                    const ValueRange& range, int code);
    // A required value where the next section begins.
    [[noreturn]] void FailSectionHead(const std::string& head, std::string_view key);
    // A value line longer than one piece fails with its number and start.
    void CheckLineComplete(std::FILE* file, const std::string& line);
    template <typename T>
    void CheckValueLength(const T&, std::string_view) {}
    void CheckValueLength(const std::string& value, std::string_view key);
    MemoryGridTable& Table();
};

template <typename Checked>
void modelobject::CheckGridCells(int entry, std::string_view what, const ValueRange& range, Checked checked,
                                 int code) {
    const Grid& grid = *Table()[entry].data;
    for (int r = 1; r <= gridRows; ++r) {
        const ActiveRowRange cells = activeRowRanges[r];
        for (int c = std::max(cells.firstCol, 1); c <= cells.lastCol; ++c) {
            if (checked(r, c) && !range.Holds(grid[r][c])) FailGridRange(grid[r][c], r, c, entry, what, range, code);
        }
    }
}

template <typename First, typename Second>
int modelobject::ReadTwoValues(std::FILE* file, First& first, Second& second, std::string_view key,
                               std::string& line) {
    int count = 0;
    if (file && control_file::ScanValue(file, first)) {
        ++count;
        if constexpr (std::is_integral_v<First>) CheckWholeNumber(file, key);
        if (control_file::ScanValue(file, second)) ++count;
    }
    if (count != 2) ReportMissingKey(key, moduleName);
    if constexpr (std::is_integral_v<Second>) CheckWholeNumber(file, key);
    if constexpr (std::is_same_v<First, std::string>) {
        // The second value was found on a later line, so a bracketed first is a head.
        if (first.size() > 1 && first.front() == '[' && first.back() == ']') FailSectionHead(first, key);
    }
    CheckValueLength(first, key);
    CheckValueLength(second, key);
    control_file::ReadLinePiece(file, line);
    CheckLineComplete(file, line);
    return count;
}
