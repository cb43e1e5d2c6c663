#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a large table whose rows start with year, month, day and hour, one
// block of rows at a time within a byte budget. The file is reopened and
// positioned for each block; it is open only while a block is loaded.
class TimeSeriesFileBuffer {
public:
    enum State : int {
        kNotOpened = 0,
        kMoreRows = 1,     // a block is loaded and more rows may follow
        kLastBlock = 2,    // the loaded block reaches the end of the file
        kOpenFailed = 3,
        kPastEnd = 4,      // NextRow went past the last row
        kUnreadable = 5,   // no data line, or a number could not be read
    };

    TimeSeriesFileBuffer() = default;
    TimeSeriesFileBuffer(const std::string& fileName, int spare, std::uint64_t byteBudget);

    // Returns the number of header lines skipped, 3 when the file cannot be opened,
    // 5 when it holds no data line. Throws 202 / 201 when the first data line cannot be located or buffered.
    int Open(const std::string& fileName, int spare, std::uint64_t byteBudget);
    void NextRow();
    void SetRow(std::int64_t row);
    void MoveRow(std::int64_t offset);
    void GetRowDate(int& year, int& month, int& day, int& hour) const;
    // Value of the current row; -9999 outside the columns.
    double GetValue(int column) const;
    void Close();

    int state() const { return state_; }
    std::int64_t columnCount() const { return columnCount_; }
    std::int64_t blockRows() const { return blockRows_; }
    std::int64_t cursor() const { return cursor_; }

private:
    struct RowDate {
        std::int64_t year = 0, month = 0, day = 0, hour = 0;
    };

    void LoadNextBlock();
    bool CursorOnRow() const { return cursor_ >= 0 && cursor_ < blockRows_; }

    std::string fileName_;
    std::vector<RowDate> dates_;
    std::vector<double> values_;   // blockCapacity_ rows of columnCount_ values, row after row
    std::uint64_t byteBudget_ = 0;
    std::int64_t cursor_ = 0;
    std::int64_t blockRows_ = 0;
    std::int64_t blockCapacity_ = 0;
    std::int64_t columnCount_ = 0;
    std::int64_t fileLength_ = 0;
    std::int64_t resumeOffset_ = 0;
    int spare_ = 0;
    int state_ = kNotOpened;
};
