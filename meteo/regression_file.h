#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "meteo/elevation_regression.h"
#include "meteo/station_file.h"

class DiagnosticsLog;

// What a regression file takes from its variable.
struct RegressionFileSettings {
    std::string variableName;  // names the variable in messages
    std::string fileName;      // opened as written, without a directory prefix
    double nodata = 0;         // N
    StationDate start;         // the model start date
    std::int64_t blockRecords = 16384;
};

// The regression file of a variable: one record of eleven coefficients per
// step, as text lines behind a header that begins "jr mo", or as 120-byte
// little-endian records. The file is open only during the start search and
// a block refill. Failures write a FATAL entry and throw an int code.
class RegressionFile {
public:
    static constexpr std::size_t kBinaryRecordBytes = 120;
    static constexpr std::size_t kMaxLineLength = 1199;

    RegressionFile(DiagnosticsLog& log, RegressionFileSettings settings);

    // Makes the record of the start date current (49, 50, 51).
    void FindStartDateInRegressionFile(RegressionCoefficients& current);
    // Reads the next block of records behind the saved position (49, 50).
    void RefillRegressionBuffer(bool& endFlag);
    // Makes the next record current, or sets the end flag: at the end marker
    // and at the end of the data, and, when this file decides the end, once
    // the current date has reached endCode. The last record keeps its date.
    void GetNextRegressionRecord(DateCode endCode, bool decidesEnd, bool& endFlag, RegressionCoefficients& current);

    const StationDate& currentDate() const { return currentDate_; }
    bool isText() const { return text_; }
    const std::string& fileName() const { return settings_.fileName; }
    std::int64_t blockCapacity() const { return blockCapacity_; }
    std::int64_t filledCount() const { return filledCount_; }
    std::int64_t nextIndex() const { return nextIndex_; }

private:
    struct Record {
        StationDate date;
        std::array<double, 11> values{};  // in file order
    };

    // The next record of the open file into last_; false at the end of the data.
    bool ReadRecord(std::FILE* file);
    void CloseChecked(FileHandle& file) const;
    static void CopyCoefficients(const Record& record, RegressionCoefficients& target);

    DiagnosticsLog* log_;
    RegressionFileSettings settings_;
    bool text_ = false;
    StationDate currentDate_;
    std::int64_t savedPosition_ = 0;
    std::int64_t lineNumber_ = 0;  // text lines before the saved position, for messages
    std::string line_;
    Record last_;  // the record read last: a short text line keeps its values
    std::vector<Record> block_;
    std::int64_t blockCapacity_ = 0;
    std::int64_t filledCount_ = 0;
    std::int64_t nextIndex_ = 0;
};
