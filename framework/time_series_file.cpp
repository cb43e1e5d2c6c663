/*
 * Serves a table of dated rows through a cursor that moves within the block held in memory. Open
 * skips the header, takes the column count from the first data line, sizes the buffers and loads
 * the first block. NextRow advances the cursor and calls LoadNextBlock at the block's end, which
 * continues at resumeOffset_. GetRowDate and GetValue read the row under the cursor, while state_
 * tells whether more rows can follow.
 */
#include "framework/time_series_file.h"
#include "framework/file_handle.h"
#include "framework/number_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr double kMissing = -9999.0;
constexpr long kMinimumRowBytes = 10;

bool ReadInt64(std::FILE* file, std::int64_t& value) {
    long long v = 0;
    if (std::fscanf(file, "%lld", &v) != 1) return false;
    value = v;
    return true;
}

}  // namespace

// The result of Open is dropped here, so callers learn from state() how it went; the integers Open
// throws leave the constructor too.
TimeSeriesFileBuffer::TimeSeriesFileBuffer(const std::string& fileName, int spare, std::uint64_t byteBudget) {
    Open(fileName, spare, byteBudget);
}

int TimeSeriesFileBuffer::Open(const std::string& fileName, int spare, std::uint64_t byteBudget) {
    // An object opens one file in its life: Close leaves state_ as it is, so a later Open returns
    // 0 and does nothing.
    if (state_ != kNotOpened) return 0;
    fileName_ = fileName;
    spare_ = spare;
    byteBudget_ = byteBudget;
    FileHandle file(std::fopen(fileName.c_str(), "rb"));
    if (!file) {
        state_ = kOpenFailed;
        return kOpenFailed;
    }
    int skipped = 0;
    for (;;) {
        const int c = std::getc(file.get());
        if (c == EOF) {
            state_ = kUnreadable;
            return kUnreadable;
        }
        // Only a digit as the very first character makes a data line; a line starting with a blank
        // or a sign is skipped and counted as header. The digit is pushed back so that the offset
        // taken below points at the start of the year.
        if (std::isdigit(c)) {
            std::ungetc(c, file.get());
            break;
        }
        int d = c;
        while (d != '\n' && d != EOF) d = std::getc(file.get());
        ++skipped;
        if (d == EOF) {
            state_ = kUnreadable;
            return kUnreadable;
        }
    }
    const long position = std::ftell(file.get());
    if (position < 0) throw 202;
    resumeOffset_ = position;

    // A first data line whose date cannot be read cannot be buffered either.
    RowDate date;
    if (!ReadInt64(file.get(), date.year) || !ReadInt64(file.get(), date.month) || !ReadInt64(file.get(), date.day) ||
        !ReadInt64(file.get(), date.hour)) {
        throw 201;
    }
    std::string rest;
    for (int c; (c = std::getc(file.get())) != EOF && c != '\n';) rest.push_back(static_cast<char>(c));
    if (std::ferror(file.get())) throw 201;
    columnCount_ = 0;
    // Counts the values after the four date fields: strtod leaves end at p once no number follows.
    // "2001 1 1 0 0.5 1.2" gives 2 columns.
    for (const char* p = rest.c_str();;) {
        char* end = nullptr;
        std::strtod(p, &end);
        if (end == p) break;
        ++columnCount_;
        p = end;
    }
    std::fseek(file.get(), 0, SEEK_END);
    fileLength_ = std::ftell(file.get());
    file.reset();

    // With 3 columns and a budget of 4000 this is 4000 / (24 + 16) = 100 rows. A budget below one
    // row gives 0 rows, and the load below then ends in kPastEnd.
    blockCapacity_ = static_cast<std::int64_t>(byteBudget_ / static_cast<std::uint64_t>(8 * columnCount_ + 16));
    blockRows_ = blockCapacity_;
    dates_.assign(static_cast<std::size_t>(blockCapacity_), RowDate{});
    values_.assign(static_cast<std::size_t>(blockCapacity_ * columnCount_), 0.0);
    state_ = kMoreRows;
    LoadNextBlock();
    return skipped;
}

// Reads up to blockRows_ rows, which must still equal the capacity on entry. That holds because
// NextRow calls this only in kMoreRows, a state left behind only by a completely filled block.
void TimeSeriesFileBuffer::LoadNextBlock() {
    cursor_ = 0;
    FileHandle file(std::fopen(fileName_.c_str(), "rb"));
    if (!file || std::fseek(file.get(), resumeOffset_, SEEK_SET) != 0) {
        // The file went away between two blocks: no further rows.
        blockRows_ = 0;
        state_ = kUnreadable;
        return;
    }
    bool ended = false;
    bool failed = false;
    while (cursor_ < blockRows_) {
        // A remainder this short counts as the end of the file, so closing line breaks are not
        // taken for a row that cannot be read.
        if (fileLength_ - std::ftell(file.get()) < kMinimumRowBytes) {
            ended = true;
            break;
        }
        RowDate& date = dates_[static_cast<std::size_t>(cursor_)];
        bool ok = ReadInt64(file.get(), date.year) && ReadInt64(file.get(), date.month) &&
                  ReadInt64(file.get(), date.day) && ReadInt64(file.get(), date.hour);
        double* row = values_.data() + cursor_ * columnCount_;
        for (std::int64_t k = 0; ok && k < columnCount_; ++k) ok = ScanNumber(file.get(), row[k]);
        if (!ok) {
            failed = true;
            break;
        }
        ++cursor_;
    }
    // The block keeps the complete rows read before an unreadable number.
    state_ = failed ? kUnreadable : (ended ? kLastBlock : kMoreRows);
    blockRows_ = cursor_;
    cursor_ = 0;
    resumeOffset_ = std::ftell(file.get());
    file.reset();
    // A block that ended exactly with the last row was left as kMoreRows, since the loop stopped
    // before looking further. The next load then finds no rows, and this turns the state into
    // kPastEnd.
    if (blockRows_ == 0 && !failed) state_ = kPastEnd;
}

void TimeSeriesFileBuffer::NextRow() {
    if (cursor_ < blockRows_ - 1) {
        ++cursor_;
    } else if (state_ == kMoreRows) {
        LoadNextBlock();
    } else if (state_ == kLastBlock) {
        // The cursor stays on the last row, whose values remain readable; the end shows in state_
        // alone.
        state_ = kPastEnd;
    }
    // A failed open (3) or an unreadable file (5) keeps its state; callers tell them apart by it.
}

void TimeSeriesFileBuffer::SetRow(std::int64_t row) {
    // Rows count within the loaded block, not the file. The places just before and just after it
    // are allowed, so NextRow from -1 reaches row 0; a target further out is ignored.
    if (row >= -1 && row <= blockRows_) cursor_ = row;
}

void TimeSeriesFileBuffer::MoveRow(std::int64_t offset) { SetRow(cursor_ + offset); }

void TimeSeriesFileBuffer::GetRowDate(int& year, int& month, int& day, int& hour) const {
    if (!CursorOnRow()) {
        year = month = day = hour = 0;
        return;
    }
    const RowDate& date = dates_[static_cast<std::size_t>(cursor_)];
    year = static_cast<int>(date.year);
    month = static_cast<int>(date.month);
    day = static_cast<int>(date.day);
    hour = static_cast<int>(date.hour);
}

double TimeSeriesFileBuffer::GetValue(int column) const {
    if (column < 0 || column >= columnCount_ || !CursorOnRow()) return kMissing;
    // Row 2, column 1 of a table with 3 columns is element 2 * 3 + 1 = 7.
    return values_[static_cast<std::size_t>(cursor_ * columnCount_ + column)];
}

void TimeSeriesFileBuffer::Close() {
    dates_.clear();
    dates_.shrink_to_fit();
    values_.clear();
    values_.shrink_to_fit();
    // With no rows left to fill, a NextRow after Close cannot write into the released vectors.
    blockRows_ = 0;
    cursor_ = 0;
}
