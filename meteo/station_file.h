#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "framework/modelobject.h"

class DiagnosticsLog;

// Date of a station record: year, month, day and the hour stamp of the data.
struct StationDate {
    std::int64_t year = 0;
    std::int64_t month = 0;
    std::int64_t day = 0;
    std::int64_t hour = 0;

    DateCode Code() const { return MakeDateCode(year, month, day, hour); }
    friend bool operator==(const StationDate&, const StationDate&) = default;
};

// Records with missing or unreadable values that a station file reports
// one by one; the rest only add to the count at the end of the run.
inline constexpr std::int64_t kMaxRecordWarnings = 10;

// Bytes of records a station file reads ahead at once.
inline constexpr std::int64_t kStationBlockBytes = 2097152;

// Opens the entry "looking for starting date ..." of an input's search for
// the model start; the search ends the entry.
void OpenStartDateSearchEntry(DiagnosticsLog& log, const StationDate& start, const std::string& variableName,
                              const std::string& fileName);

// Records per block for n stations: blockBytes / (8 (n + 1) + 32), at least 1.
std::int64_t StationBlockCapacity(int stationCount, std::int64_t blockBytes = kStationBlockBytes);

// What a station file takes from its variable.
struct StationFileSettings {
    std::string variableName;   // names the variable in messages
    std::string fileName;       // opened as written, without a directory prefix
    int additionalColumns = 0;  // words between the hour and the first value
    double nodata = 0;          // N: values outside -N..N become the marker -N-1
    StationDate start;          // the model start date
    std::int64_t blockBytes = kStationBlockBytes;
};

// One station data file of a meteorological variable: the header with the
// station positions, the current record, and the records read ahead. The
// file is open only while the header is read, during the start search and
// during a block refill. Arrays are indexed by station 1..n; element 0 is
// unused. Failures write a FATAL entry and throw an int code.
class StationDataFile {
public:
    // Opens nothing; the current date holds the integer marker -(int)N-1.
    StationDataFile(DiagnosticsLog& log, StationFileSettings settings);

    // Lines 2 to 4: the station count, altitudes and coordinates (errors 49, 50, 81).
    void ReadStationDescription();
    // Makes the record of the start date current and readies the record
    // block, so that the first GetNextStationRecord refills it (49, 50, 51).
    void FindStartDateInStationFile();
    // Reads the next block of records behind the saved position (49, 50, 73).
    void RefillStationBuffer(bool& endFlag);
    // Makes the next record current, or sets the variable's end flag: when
    // the current date has reached endCode, at the end marker and at the end
    // of the data. The current record stays as it is then.
    void GetNextStationRecord(DateCode endCode, bool& endFlag);

    int stationCount() const { return stationCount_; }
    const std::vector<double>& altitude() const { return altitude_; }
    const std::vector<double>& x() const { return x_; }
    const std::vector<double>& y() const { return y_; }
    // The precipitation correction changes these in place.
    std::vector<double>& currentValues() { return currentValues_; }
    const std::vector<double>& currentValues() const { return currentValues_; }
    std::vector<double>& anisotropyWork() { return anisotropyWork_; }
    const StationDate& currentDate() const { return currentDate_; }
    // File line of the current record (from 1).
    std::int64_t currentLine() const { return currentLine_; }
    // 1 when all valid values of the current record are equal or none is valid.
    std::int16_t uniformFlag() const { return uniformFlag_; }
    // The uniform flag of the current values as they are now.
    void RecomputeUniformFlag();
    double missingValue() const { return missingValue_; }
    std::int64_t savedPosition() const { return savedPosition_; }
    std::int64_t blockCapacity() const { return blockCapacity_; }
    std::int64_t filledCount() const { return filledCount_; }
    std::int64_t nextIndex() const { return nextIndex_; }
    const StationFileSettings& settings() const { return settings_; }
    const std::string& fileName() const { return settings_.fileName; }
    // Delivered records that lacked values or held an item that is not a number.
    std::int64_t problemRecordCount() const { return problemCount_; }
    // The count line, when more records had problems than were reported.
    // The header's station count against the numbers of the first record read.
    void WarnOnStationCount(int items, std::int64_t lineNumber) const;
    void ReportProblemCount() const;

private:
    // A record line whose values end early or stop at an item that is not a number.
    struct RecordProblem {
        std::int64_t slot = 0;  // block slot, from 0
        std::int64_t lineNumber = 0;
        int station = 0;  // the first station left without a value
        std::string item;  // the item that is not a number; empty when the line ends
    };

    // The values of a record line into out[0..n-1]; a value that is missing
    // or out of range is the marker. Returns the first station whose value
    // could not be read (0 when every one was), with the item found there.
    int ReadValues(const char*& p, const char* end, double* out, std::string_view& item) const;
    RecordProblem ReadRecordValues(const char*& p, const char* end, double* out, std::int64_t lineNumber) const;
    void ReportProblem(const RecordProblem& problem);
    void SkipAdditionalColumns(const char*& p, const char* end) const;
    void CloseChecked(FileHandle& file) const;

    DiagnosticsLog* log_;
    StationFileSettings settings_;
    double missingValue_ = 0;
    int stationCount_ = 0;
    std::vector<double> altitude_;
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> currentValues_;
    std::vector<double> anisotropyWork_;
    StationDate currentDate_;
    std::int64_t currentLine_ = 0;
    std::int16_t uniformFlag_ = 0;
    std::int64_t savedPosition_ = 0;
    std::int64_t savedLine_ = 0;  // lines before the saved position, for messages

    // The record block: dates as read (no year correction yet) and n values
    // per record, record after record. Indices are 1-based as delivered.
    std::vector<StationDate> blockDates_;
    std::vector<std::int64_t> blockLines_;  // file line of each record
    std::vector<double> blockValues_;
    std::int64_t blockCapacity_ = 0;
    std::int64_t filledCount_ = 0;
    std::int64_t nextIndex_ = 0;
    // Problems of the block's records in slot order, reported on delivery,
    // so that records behind the model end never warn.
    std::vector<RecordProblem> blockProblems_;
    std::size_t nextProblem_ = 0;
    std::int64_t problemCount_ = 0;
};

// The station part of advancing a variable by one step: every file in file
// order takes its next record, the first file's date becomes the variable's
// date, and every file must then hold that date (error 73).
void ReadNextStationRecords(std::span<StationDataFile> files, DateCode endCode, bool& endFlag,
                            StationDate& currentDate, DiagnosticsLog& log);

// A further station file of a variable must list the stations of the first
// one with identical altitudes and coordinates (error 73).
void CheckSameStations(const StationDataFile& first, const StationDataFile& other, DiagnosticsLog& log);
