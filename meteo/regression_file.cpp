/*
 * Delivers regression coefficients record by record from a file in text or binary form.
 * FindStartDateInRegressionFile has to run first: it detects the form, hands out the record of the
 * start date and remembers the file position behind it. GetNextRegressionRecord then serves
 * records from a block in memory, which RefillRegressionBuffer loads from that position whenever
 * it is used up. ReadRecord decodes both forms into last_, which also carries values from one text
 * line to the next.
 */
#include "meteo/regression_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

#include "framework/diagnostics_log.h"
#include "meteo/text_records.h"

namespace {

// The hour does not count. The test needs the date as read, because WithFullYear turns year 0 into
// 1900.
bool IsEndMarker(const StationDate& date) { return date.year == 0 && date.month == 0 && date.day == 0; }

// Starts with the highest byte, so the result does not depend on the byte order of the machine:
// bytes 1, 2 and six zeros give 2 x 256 + 1 = 513.
std::uint64_t LittleEndian64(const unsigned char* bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// Year 84 becomes 1984 and 105 becomes 2005; from 1000 on the year stays.
StationDate WithFullYear(StationDate date) {
    if (date.year <= 999) date.year += 1900;
    return date;
}

}  // namespace

RegressionFile::RegressionFile(DiagnosticsLog& log, RegressionFileSettings settings)
    : log_(&log), settings_(std::move(settings)) {}

void RegressionFile::CloseChecked(FileHandle& file) const {
    if (std::fclose(file.release()) != 0) {
        log_->WriteEntry("FATAL: error closing " + settings_.fileName);
        throw 50;
    }
}

// The record lists the layers from the bottom up, with the height that bounds two layers between
// their coefficients. Index 0 of a and b is not written.
void RegressionFile::CopyCoefficients(const Record& record, RegressionCoefficients& target) {
    const auto& v = record.values;
    target.a[1] = v[0];
    target.b[1] = v[1];
    target.zLow = v[2];
    target.a[2] = v[3];
    target.b[2] = v[4];
    target.zUp = v[5];
    target.a[3] = v[6];
    target.b[3] = v[7];
    target.c0 = v[8];
    target.gx = v[9];
    target.gy = v[10];
}

bool RegressionFile::ReadRecord(std::FILE* file) {
    if (!text_) {
        unsigned char bytes[kBinaryRecordBytes];
        // A record cut short by the end of the file is no record.
        if (std::fread(bytes, 1, kBinaryRecordBytes, file) != kBinaryRecordBytes) return false;
        std::int64_t* date[] = {&last_.date.year, &last_.date.month, &last_.date.day, &last_.date.hour};
        for (std::size_t i = 0; i < 4; ++i) *date[i] = static_cast<std::int64_t>(LittleEndian64(bytes + 8 * i));
        // The date fills bytes 0 to 31 and the values follow: values[2], the lower height, starts
        // at 32 + 8 x 2 = 48.
        for (std::size_t i = 0; i < 11; ++i) last_.values[i] = std::bit_cast<double>(LittleEndian64(bytes + 32 + 8 * i));
        return true;
    }
    do {
        if (!ReadTextLine(file, line_)) return false;
        // The count runs on across refills, since each one resumes where the last stopped, so
        // messages name the line of the whole file.
        ++lineNumber_;
    } while (std::all_of(line_.begin(), line_.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; }));
    if (line_.size() > kMaxLineLength) {
        log_->WriteEntry("FATAL: line " + std::to_string(lineNumber_) + " of regression file " + settings_.fileName +
                         " holds more than " + std::to_string(kMaxLineLength) + " characters");
        throw 49;
    }
    // Read line by line: items missing at the end keep the values of the record before.
    const char* p = line_.data();
    const char* end = p + line_.size();
    std::int64_t* date[] = {&last_.date.year, &last_.date.month, &last_.date.day, &last_.date.hour};
    for (std::int64_t* field : date) {
        // A line that breaks off within the date still counts as a record; the remaining fields
        // keep what last_ held.
        if (!ReadRecordInteger(p, end, *field)) return true;
    }
    for (double& value : last_.values) {
        if (!ReadRecordNumber(p, end, value)) break;
    }
    return true;
}

void RegressionFile::FindStartDateInRegressionFile(RegressionCoefficients& current) {
    const std::string& name = settings_.fileName;
    const StationDate& start = settings_.start;
    DiagnosticsLog& log = *log_;
    OpenStartDateSearchEntry(log, start, settings_.variableName, name);
    text_ = false;
    // Binary mode serves the text form too, so that the position saved by ftell is a plain byte
    // offset for the later fseek.
    FileHandle file(std::fopen(name.c_str(), "rb"));
    if (!file) {
        log << "[end-entry]";
        log.WriteEntry("FATAL: \nerror opening file " + name);
        throw 49;
    }
    char head[5] = {};
    const std::size_t got = std::fread(head, 1, sizeof head, file.get());
    lineNumber_ = 0;
    // The third character is not compared. In a text file the rest of the heading line is skipped;
    // otherwise these five bytes belong to the first record and are read again.
    if (got == sizeof head && head[0] == 'j' && head[1] == 'r' && head[3] == 'm' && head[4] == 'o') {
        text_ = true;
        ReadTextLine(file.get(), line_);
        lineNumber_ = 1;
    } else {
        std::rewind(file.get());
    }
    last_ = Record{};
    currentDate_ = StationDate{};
    // The years are completed before the comparison, so the start date must carry its full year.
    while (currentDate_ != start && ReadRecord(file.get())) {
        currentDate_ = WithFullYear(last_.date);
        if ((currentDate_.hour == 0 || currentDate_.hour > 23) && currentDate_.day == 1) log << ".";
    }
    log << "[end-entry]";
    if (currentDate_ != start) {
        log << "FATAL: \nEOF reached: " << name << ", date " << start.day << "." << start.month << "." << start.year
            << ", " << start.hour << ". h not found!" << "[end-entry]";
        throw 51;
    }
    CopyCoefficients(last_, current);
    // The start record is already in current, so the first refill begins with the record after it.
    savedPosition_ = std::ftell(file.get());
    CloseChecked(file);

    try {
        block_.assign(static_cast<std::size_t>(std::max<std::int64_t>(settings_.blockRecords, 1)), Record{});
    } catch (const std::bad_alloc&) {
        log << "FATAL: memory allocation error in " << settings_.variableName << " (" << 3 << "[end-entry]";
        throw 81;
    }
    blockCapacity_ = static_cast<std::int64_t>(block_.size());
    filledCount_ = 0;
    // An index beyond the filled count of 0 makes the first GetNextRegressionRecord call load the
    // block.
    nextIndex_ = blockCapacity_ + 1;
}

void RegressionFile::RefillRegressionBuffer(bool& endFlag) {
    const std::string& name = settings_.fileName;
    FileHandle file(std::fopen(name.c_str(), "rb"));
    if (!file) {
        log_->WriteEntry(text_ ? "FATAL: \nerror opening file " + name
                               : "FATAL: error opening regression file " + name + " in binary mode");
        throw 49;
    }
    if (std::fseek(file.get(), static_cast<long>(savedPosition_), SEEK_SET) != 0) {
        endFlag = true;
        CloseChecked(file);
        return;
    }
    std::int64_t filled = 0;
    bool ended = false;
    while (filled < blockCapacity_) {
        Record& slot = block_[static_cast<std::size_t>(filled)];
        // The slot is counted before the read, so a failed read leaves an empty record at the end
        // of the block.
        ++filled;
        if (!ReadRecord(file.get())) {
            slot = Record{};
            ended = true;
            break;
        }
        // last_ is copied and kept, because a short text line takes its missing items from it,
        // even across two blocks.
        slot = last_;
        // Nothing behind the end marker is ever delivered.
        if (IsEndMarker(slot.date)) {
            ended = true;
            break;
        }
    }
    // With a capacity of 100 and 30 records left, filled is 31 including the closing record, and
    // the block shrinks to 31.
    if (ended && filled < blockCapacity_) {
        blockCapacity_ = filled;
        block_.resize(static_cast<std::size_t>(filled));
        block_.shrink_to_fit();
    }
    filledCount_ = filled;
    nextIndex_ = filled > 0 ? 1 : 0;
    savedPosition_ = std::ftell(file.get());
    CloseChecked(file);
}

void RegressionFile::GetNextRegressionRecord(DateCode endCode, bool decidesEnd, bool& endFlag,
                                             RegressionCoefficients& current) {
    // The current record is already the last one wanted, so nothing more is read and current keeps
    // its coefficients.
    if (decidesEnd && currentDate_.Code() >= endCode) {
        endFlag = true;
        return;
    }
    if (endFlag) return;
    if (nextIndex_ > filledCount_) {
        RefillRegressionBuffer(endFlag);
        if (endFlag) return;
    }
    if (nextIndex_ < 1 || nextIndex_ > filledCount_) {
        endFlag = true;
        return;
    }
    const Record& record = block_[static_cast<std::size_t>(nextIndex_ - 1)];
    // Tested before the date is taken, so that the last record keeps its date.
    if (IsEndMarker(record.date)) {
        // nextIndex_ does not move, so a later call meets the same marker and ends again.
        endFlag = true;
        return;
    }
    currentDate_ = WithFullYear(record.date);
    CopyCoefficients(record, current);
    ++nextIndex_;
}
