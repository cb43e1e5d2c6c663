#pragma once

#include <cstdint>
#include <string>

#include "framework/modelobject.h"
#include "meteo/station_file.h"

class DiagnosticsLog;

// The grid list of a variable whose grids were interpolated elsewhere: a
// station-file head of five lines, then per step the date and the name of a
// grid file. The list is open during the start search, and again from the
// first step on until its data end. Failures write a FATAL entry and throw.
class GridListFile {
public:
    // Longest grid file name (the name buffer held 1201 characters).
    static constexpr std::size_t kMaxGridNameLength = 1200;

    // The settings of the list's station-file line; the block size is unused.
    GridListFile(DiagnosticsLog& log, StationFileSettings settings);

    // Makes the entry of the start date current (49, 50, 51).
    void FindStartDateInGridList();
    // Makes the next entry current, or sets the end flag: once the current
    // date has reached endCode, and when the list holds no further entry.
    void ReadNextGridListEntry(DateCode endCode, bool& endFlag);

    const StationDate& currentDate() const { return currentDate_; }
    const std::string& gridFileName() const { return gridFileName_; }
    bool isOpen() const { return static_cast<bool>(file_); }

private:
    // The extra columns and the grid name behind the date of an entry.
    void ReadGridName(const char*& p, const char* end, std::string& gridName) const;
    [[noreturn]] void FailEntry(const std::string& problem) const;
    void CloseChecked();

    DiagnosticsLog* log_;
    StationFileSettings settings_;
    StationDate currentDate_;
    std::string gridFileName_;
    FileHandle file_;
    std::int64_t savedPosition_ = 0;
    std::int64_t lineNumber_ = 0;  // lines read so far, for messages
    std::string line_;
};
