/*
 * Reads station files: a header, then one dated line of values per time step.
 * ReadStationDescription comes first, because its station count sizes the arrays;
 * FindStartDateInStationFile then makes the start record current and saves the position behind it.
 * From there GetNextStationRecord delivers one record a call out of a block, and
 * RefillStationBuffer reopens the file at the saved position when the block is used up. LineReader
 * keeps the offset and line number that carry over between openings. Failures are logged and
 * thrown as int codes.
 */
#include "meteo/station_file.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "framework/diagnostics_log.h"
#include "framework/number_text.h"
#include "framework/text_utils.h"
#include "meteo/missing_value.h"
#include "meteo/text_records.h"

namespace {

// Longest piece of an offending line that a message quotes.
constexpr std::size_t kQuotedLineLength = 100;

[[noreturn]] void Fail(DiagnosticsLog& log, const std::string& text, int code) {
    log.WriteEntry(text);
    throw code;
}

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

bool IsBlankLine(std::string_view line) {
    return std::all_of(line.begin(), line.end(), IsRecordSpace);
}

// Year, month, day and hour at the start of a record line; returns how many were read.
int ReadDate(const char*& p, const char* end, StationDate& date) {
    // Stops at the first field that cannot be read. Callers need the count: a record takes four
    // fields, while three are enough for the end marker.
    std::int64_t* fields[] = {&date.year, &date.month, &date.day, &date.hour};
    int count = 0;
    for (std::int64_t* field : fields) {
        if (!ReadRecordInteger(p, end, *field)) break;
        ++count;
    }
    return count;
}

// The hour is not looked at. The test has to come before two-digit years are raised by 1900, which
// would hide a year of 0.
bool IsEndMarker(const StationDate& date) { return date.year == 0 && date.month == 0 && date.day == 0; }

// Lines of a text file through one reused buffer, with the byte offset and
// the number of the lines handed out. A line is handed out whole, whatever
// its length, without its line feed; a last line without one counts as well.
class LineReader {
public:
    LineReader(std::FILE* file, std::int64_t offset, std::int64_t lineNumber)
        : file_(file), buffer_(1 << 16), offset_(offset), lineNumber_(lineNumber) {}

    // The view stays valid until the next call.
    bool Next(std::string_view& line) {
        for (;;) {
            const char* first = buffer_.data() + begin_;
            const auto* feed = static_cast<const char*>(std::memchr(first, '\n', end_ - begin_));
            // A rest without a line feed is handed out only at the end of the data; before that it
            // may be the first part of a line that Fill has yet to complete.
            if (feed || (atEnd_ && begin_ < end_)) {
                const std::size_t length = feed ? static_cast<std::size_t>(feed - first) : end_ - begin_;
                // The offset counts what was handed out, not what was read ahead, so it marks the
                // start of the next line: "abc" with its line feed has length 3 and moves it by 4.
                const std::size_t consumed = feed ? length + 1 : length;
                line = std::string_view(first, length);
                begin_ += consumed;
                offset_ += static_cast<std::int64_t>(consumed);
                ++lineNumber_;
                return true;
            }
            if (atEnd_) return false;
            Fill();
        }
    }

    std::int64_t Offset() const { return offset_; }
    std::int64_t LineNumber() const { return lineNumber_; }

private:
    void Fill() {
        // Moves the unread rest to the front to make room. This and the resize below are what make
        // earlier views invalid, and why Next takes its pointer afresh in each round.
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        // A line that fills the buffer doubles it. Each read thus has room for at least one byte,
        // and a count of 0 can be taken as the end of the data.
        if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
        const std::size_t got = std::fread(buffer_.data() + end_, 1, buffer_.size() - end_, file_);
        end_ += got;
        // A read error ends the data as the end of the file does.
        if (got == 0) atEnd_ = true;
    }

    std::FILE* file_;
    std::vector<char> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool atEnd_ = false;
    std::int64_t offset_;
    std::int64_t lineNumber_;
};

// Words separated by white space, read across line ends as "%s" reads them.
class WordReader {
public:
    explicit WordReader(LineReader& lines) : lines_(lines) {}

    bool Next(std::string_view& word) {
        for (;;) {
            // The rest is a view into the buffer of lines_, so a word must be used before the next
            // call, which may read another line.
            const char* p = rest_.data();
            const char* end = p + rest_.size();
            if (ReadRecordWord(p, end, word)) {
                rest_ = std::string_view(p, static_cast<std::size_t>(end - p));
                return true;
            }
            if (!lines_.Next(rest_)) return false;
        }
    }

private:
    LineReader& lines_;
    std::string_view rest_;
};

// Line 2: the labels go first, each cut at the next blank or tab with the
// blanks and tabs after it; then every number up to the first item that is
// not one is a station.
int CountStations(std::string_view line, int labels) {
    // With 4 labels, "H a b c 10 20 30" gives 3. A line that starts with a blank spends its first
    // label on that blank stretch, and one that ends within the labels has no stations.
    const char* p = line.data();
    const char* end = p + line.size();
    for (int i = 0; i < labels; ++i) {
        while (p < end && !IsBlankOrTab(*p)) ++p;
        if (p == end) return 0;
        while (p < end && IsBlankOrTab(*p)) ++p;
    }
    int count = 0;
    double value = 0;
    while (count < INT_MAX - 1 && ReadRecordNumber(p, end, value)) {
        ++count;
        while (p < end && IsBlankOrTab(*p)) ++p;
    }
    return count;
}

// Items of a record, numbers or not.
int CountItems(const char* p, const char* end) {
    // The pointer is a copy, so the caller can still read the values from the same place
    // afterwards.
    int items = 0;
    while (items < INT_MAX && SkipRecordWord(p, end)) ++items;
    return items;
}

std::string QuotedLine(std::string_view line) {
    return std::string(line.substr(0, kQuotedLineLength));
}


}  // namespace

std::int64_t StationBlockCapacity(int stationCount, std::int64_t blockBytes) {
    // Three stations take 8 * 4 + 32 = 64 bytes, so 1024 block bytes give 16 records. A block
    // smaller than one record still gives 1, without which a refill could not advance.
    const std::int64_t recordBytes = 8 * (static_cast<std::int64_t>(stationCount) + 1) + 32;
    return std::max<std::int64_t>(blockBytes / recordBytes, 1);
}

void OpenStartDateSearchEntry(DiagnosticsLog& log, const StationDate& start, const std::string& variableName,
                              const std::string& fileName) {
    log << "looking for starting date " << start.day << "." << start.month << "." << start.year << " for "
        << variableName << " in " << fileName;
}

// The missing value lies one below the valid range, which runs from -nodata to nodata: with nodata
// 9999 it is -10000. The arrays begin with one element because index 0 is unused and stations
// count from 1.
StationDataFile::StationDataFile(DiagnosticsLog& log, StationFileSettings settings)
    : log_(&log),
      settings_(std::move(settings)),
      missingValue_(-settings_.nodata - 1),
      altitude_(1),
      x_(1),
      y_(1),
      currentValues_(1, missingValue_),
      anisotropyWork_(1) {
    const std::int64_t marker = -static_cast<std::int64_t>(IntegerNodata(settings_.nodata)) - 1;
    currentDate_ = {marker, marker, marker, marker};
}

void StationDataFile::CloseChecked(FileHandle& file) const {
    // The handle gives up ownership before the close, so it does not close the file again when
    // Fail throws.
    if (std::fclose(file.release()) != 0) Fail(*log_, "FATAL: error closing " + settings_.fileName, 50);
}

void StationDataFile::SkipAdditionalColumns(const char*& p, const char* end) const {
    for (int i = 0; i < settings_.additionalColumns; ++i) SkipRecordWord(p, end);
}

// Returns 0 when every station got a value, otherwise the number of the first station without one.
// With five stations, "1.5 2 x 4 5" stores 1.5 and 2, makes stations 3 to 5 missing, sets item to
// x and returns 3.
int StationDataFile::ReadValues(const char*& p, const char* end, double* out, std::string_view& item) const {
    const double limit = settings_.nodata;
    int i = 0;
    for (double value = 0; i < stationCount_ && ReadRecordNumber(p, end, value); ++i) {
        // A number outside the valid range becomes missing without counting as a problem of the
        // record.
        out[i] = value < -limit || value > limit ? missingValue_ : value;
    }
    if (i == stationCount_) return 0;
    const int firstUnread = i + 1;
    // A short line keeps the marker for the values it lacks.
    for (; i < stationCount_; ++i) out[i] = missingValue_;
    // At the end of the line there is no word left, and ReportProblem takes an empty item as a
    // record that ended early.
    ReadRecordWord(p, end, item);
    return firstUnread;
}

StationDataFile::RecordProblem StationDataFile::ReadRecordValues(const char*& p, const char* end, double* out,
                                                                 std::int64_t lineNumber) const {
    std::string_view item;
    RecordProblem problem;
    problem.station = ReadValues(p, end, out, item);
    if (problem.station != 0) {
        problem.lineNumber = lineNumber;
        problem.item = QuotedLine(item);
    }
    return problem;
}

void StationDataFile::ReportProblem(const RecordProblem& problem) {
    // Counting goes on past the limit, so that ReportProblemCount can give the total.
    ++problemCount_;
    if (problemCount_ > kMaxRecordWarnings) return;
    const int n = stationCount_;
    const int s = problem.station;
    const std::string missing = s == n ? "station " + std::to_string(s) + " counts"
                                       : "stations " + std::to_string(s) + " to " + std::to_string(n) + " count";
    std::string text = "WARNING: station file " + settings_.fileName + ", line " +
                       std::to_string(problem.lineNumber) + ": ";
    if (problem.item.empty()) {
        text += "the record ends after " + std::to_string(s - 1) + " of " + std::to_string(n) + " values; ";
    } else {
        text += "the item \"" + problem.item + "\" for station " + std::to_string(s) + " is not a number; ";
    }
    text += missing + " as missing in this record";
    log_->WriteEntry(text);
}

void StationDataFile::WarnOnStationCount(int items, std::int64_t lineNumber) const {
    // A difference is no error: the station count of the header stays in force, surplus values are
    // not read and lacking ones become missing.
    if (items == stationCount_) return;
    log_->WriteEntry("WARNING: station file " + settings_.fileName + ": the header names " +
                     std::to_string(stationCount_) + " stations, the record in line " + std::to_string(lineNumber) +
                     " holds " + std::to_string(items) + " values");
}

void StationDataFile::ReportProblemCount() const {
    if (problemCount_ <= kMaxRecordWarnings) return;
    log_->WriteEntry("WARNING: station file " + settings_.fileName + ": " + std::to_string(problemCount_) +
                     " records with missing or unreadable values, the first " + std::to_string(kMaxRecordWarnings) +
                     " of them reported above");
}

void StationDataFile::ReadStationDescription() {
    const std::string& name = settings_.fileName;
    DiagnosticsLog& log = *log_;
    log << "reading station description for " << settings_.variableName << " from " << name << " ..."
        << "[end-entry]";
    const int labels = 4 + settings_.additionalColumns;
    int count = 0;
    {
        FileHandle file(std::fopen(name.c_str(), "r"));
        if (!file) Fail(log, "FATAL: \nerror opening " + name, 49);
        LineReader lines(file.get(), 0, 0);
        std::string_view line;
        if (lines.Next(line) && lines.Next(line)) count = CountStations(line, labels);
    }
    log << " (" << count << ") Stationen " << "[end-entry]";
    stationCount_ = count;
    try {
        const auto size = static_cast<std::size_t>(count) + 1;
        altitude_.assign(size, 0.0);
        x_.assign(size, 0.0);
        y_.assign(size, 0.0);
        anisotropyWork_.assign(size, 0.0);
        currentValues_.assign(size, missingValue_);
    } catch (const std::bad_alloc&) {
        log << "FATAL: memory allocation error in " << settings_.variableName << " (" << 1 << "[end-entry]";
        throw 81;
    }

    FileHandle file(std::fopen(name.c_str(), "r"));
    if (!file) Fail(log, "FATAL: error opening file " + name, 49);
    LineReader lines(file.get(), 0, 0);
    std::string_view line;
    lines.Next(line);
    // From line 2 on the header is read word by word across line ends, so
    // a word after the numbers of one line shifts the lines after it.
    WordReader words(lines);
    std::string_view word;
    for (std::vector<double>* target : {&altitude_, &x_, &y_}) {
        for (int i = 0; i < labels; ++i) words.Next(word);
        for (int i = 1; i <= count; ++i) {
            double value = 0;
            // A word that is no number gives 0 and still uses up its station's place, so the
            // stations after it keep their numbers. The same 0 stands in when the words run out.
            if (!words.Next(word) || !ParseNumber(word.data(), word.data() + word.size(), value)) value = 0;
            (*target)[static_cast<std::size_t>(i)] = value;
        }
    }
    CloseChecked(file);
}

void StationDataFile::FindStartDateInStationFile() {
    const std::string& name = settings_.fileName;
    const StationDate& start = settings_.start;
    DiagnosticsLog& log = *log_;
    OpenStartDateSearchEntry(log, start, settings_.variableName, name);
    FileHandle file(std::fopen(name.c_str(), "r"));
    if (!file) Fail(log, "FATAL: \nerror opening file " + name, 49);
    LineReader lines(file.get(), 0, 0);
    std::string_view line;
    // Lines 1 to 4 and the station names of line 5.
    for (int i = 0; i < 5 && lines.Next(line);) ++i;
    std::fill(currentValues_.begin() + 1, currentValues_.end(), missingValue_);

    bool found = false;
    RecordProblem startProblem;
    int startRecordValues = 0;
    std::int64_t startLine = 0;
    while (lines.Next(line)) {
        const char* p = line.data();
        const char* end = p + line.size();
        StationDate date;
        // A line without a whole date is no record; it cannot hold the start.
        if (ReadDate(p, end, date) < 4) continue;
        // Two-digit years count from 1900, so 85 becomes 1985. This comes before the comparison,
        // which needs the full year.
        if (date.year <= 99) date.year += 1900;
        currentDate_ = date;
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) log << ".";
        if (date == start) {
            SkipAdditionalColumns(p, end);
            startRecordValues = CountItems(p, end);
            startLine = lines.LineNumber();
            startProblem = ReadRecordValues(p, end, currentValues_.data() + 1, lines.LineNumber());
            currentLine_ = lines.LineNumber();
            found = true;
            break;
        }
    }
    if (!found) {
        log << "\nfile " << name << " dosnt contain date " << start.day << "." << start.month << "." << start.year
            << ", hour " << start.hour << "(feof)!" << "[end-entry]";
        throw 51;
    }
    // As for every later record: a start record without any valid value must
    // not be interpolated, or the missing-value marker becomes data.
    RecomputeUniformFlag();
    log << "[end-entry]";
    // After the search's entry, which is open until here.
    WarnOnStationCount(startRecordValues, startLine);
    if (startProblem.station != 0) ReportProblem(startProblem);
    // This is the offset of the line after the start record, where the first refill picks up.
    savedPosition_ = lines.Offset();
    savedLine_ = lines.LineNumber();
    CloseChecked(file);

    try {
        blockCapacity_ = StationBlockCapacity(stationCount_, settings_.blockBytes);
        blockDates_.assign(static_cast<std::size_t>(blockCapacity_), StationDate{});
        blockLines_.assign(static_cast<std::size_t>(blockCapacity_), 0);
        blockValues_.assign(static_cast<std::size_t>(blockCapacity_) * static_cast<std::size_t>(stationCount_), 0.0);
    } catch (const std::bad_alloc&) {
        log << "FATAL: memory allocation error in " << settings_.variableName << " (" << 2 << "[end-entry]";
        throw 81;
    }
    filledCount_ = 0;
    // An empty block with the index behind it makes the first GetNextStationRecord refill.
    nextIndex_ = blockCapacity_ + 1;
}

void StationDataFile::RefillStationBuffer(bool& endFlag) {
    const std::string& name = settings_.fileName;
    FileHandle file(std::fopen(name.c_str(), "r"));
    if (!file) Fail(*log_, "FATAL: \nerror opening file " + name, 49);
    if (std::fseek(file.get(), static_cast<long>(savedPosition_), SEEK_SET) != 0) {
        // Nothing can be read behind the saved position.
        endFlag = true;
        CloseChecked(file);
        return;
    }
    LineReader lines(file.get(), savedPosition_, savedLine_);
    // The problems refer to slots of the old block, so they must go before the slots are filled
    // anew.
    blockProblems_.clear();
    nextProblem_ = 0;
    const auto n = static_cast<std::size_t>(stationCount_);
    std::int64_t filled = 0;
    bool ended = false;
    std::string_view line;
    while (filled < blockCapacity_) {
        StationDate& date = blockDates_[static_cast<std::size_t>(filled)];
        double* values = blockValues_.data() + static_cast<std::size_t>(filled) * n;
        if (!lines.Next(line)) {
            // The end of the data takes a slot like a record, with an empty date that
            // GetNextStationRecord later meets as the end marker.
            date = StationDate{};
            ++filled;
            ended = true;
            break;
        }
        if (IsBlankLine(line)) continue;
        const char* p = line.data();
        const char* end = p + line.size();
        // The slot may still hold a date of the previous block, which an incomplete read would
        // leave in part.
        date = StationDate{};
        const int fields = ReadDate(p, end, date);
        ++filled;
        // Nothing behind the end marker is ever delivered, so reading stops there.
        if (fields >= 3 && IsEndMarker(date)) {
            ended = true;
            break;
        }
        // Stricter than the start search, which passes over such lines: from here on a line that
        // is neither blank, dated nor the end marker is fatal.
        if (fields < 4) {
            Fail(*log_,
                 "FATAL: error reading date from station file " + name + ", line " +
                     std::to_string(lines.LineNumber()) + ": " + QuotedLine(line),
                 73);
        }
        SkipAdditionalColumns(p, end);
        blockLines_[static_cast<std::size_t>(filled - 1)] = lines.LineNumber();
        RecordProblem problem = ReadRecordValues(p, end, values, lines.LineNumber());
        if (problem.station != 0) {
            // Kept with its slot and reported when the record is delivered, so records that are
            // read ahead but not used give no warning.
            problem.slot = filled - 1;
            blockProblems_.push_back(std::move(problem));
        }
    }
    // No further block follows the end of the data, so the vectors shrink to the slots in use, the
    // end marker included. This has to wait until the loop is over, because date and values point
    // into them.
    if (ended && filled < blockCapacity_) {
        blockCapacity_ = filled;
        blockDates_.resize(static_cast<std::size_t>(filled));
        blockDates_.shrink_to_fit();
        blockLines_.resize(static_cast<std::size_t>(filled));
        blockValues_.resize(static_cast<std::size_t>(filled) * n);
        blockValues_.shrink_to_fit();
    }
    filledCount_ = filled;
    nextIndex_ = filled > 0 ? 1 : 0;
    savedPosition_ = lines.Offset();
    savedLine_ = lines.LineNumber();
    CloseChecked(file);
}

void StationDataFile::GetNextStationRecord(DateCode endCode, bool& endFlag) {
    // The record that reaches endCode is still delivered; the call after it sets the flag without
    // reading on.
    if (currentDate_.Code() >= endCode) {
        endFlag = true;
        return;
    }
    // The index counts from 1: with 16 filled slots the 16th delivery leaves it at 17, and the
    // next call refills and starts again at 1.
    if (nextIndex_ > filledCount_) RefillStationBuffer(endFlag);
    if (endFlag) return;
    if (nextIndex_ < 1 || nextIndex_ > filledCount_) {
        endFlag = true;
        return;
    }
    const auto slot = static_cast<std::size_t>(nextIndex_ - 1);
    const StationDate& read = blockDates_[slot];
    // Tested before the date is taken, so that the last record keeps its date.
    if (IsEndMarker(read)) {
        endFlag = true;
        return;
    }
    currentDate_ = read;
    currentLine_ = blockLines_[slot];
    if (currentDate_.year < 100) currentDate_.year += 1900;

    const auto n = static_cast<std::size_t>(stationCount_);
    // Records lie one after another with n values each: with three stations, slot 2 holds elements
    // 6 to 8, which go to stations 1 to 3.
    const double* values = blockValues_.data() + slot * n;
    std::copy(values, values + n, currentValues_.begin() + 1);
    // Problems are stored in slot order, so one index moving forward finds the one for this slot;
    // raising it with the report keeps a problem from being reported twice.
    const auto slotIndex = static_cast<std::int64_t>(slot);
    while (nextProblem_ < blockProblems_.size() && blockProblems_[nextProblem_].slot < slotIndex) ++nextProblem_;
    if (nextProblem_ < blockProblems_.size() && blockProblems_[nextProblem_].slot == slotIndex) {
        ReportProblem(blockProblems_[nextProblem_++]);
    }
    RecomputeUniformFlag();
    ++nextIndex_;
}

void StationDataFile::RecomputeUniformFlag() {
    // The flag becomes 1 when the valid values are equal or there are none, and 0 otherwise: 2.5,
    // missing, 2.5 gives 1, while 2.5, 3 gives 0. The missing value lies below validFrom and so
    // takes no part.
    const double validFrom = -settings_.nodata;
    bool anyValid = false;
    double low = 0;
    double high = 0;
    for (std::size_t i = 1; i < currentValues_.size(); ++i) {
        const double v = currentValues_[i];
        if (!(v >= validFrom)) continue;
        if (!anyValid) {
            low = high = v;
            anyValid = true;
        } else {
            low = std::min(low, v);
            high = std::max(high, v);
        }
    }
    uniformFlag_ = !anyValid || low == high ? 1 : 0;
}

void ReadNextStationRecords(std::span<StationDataFile> files, DateCode endCode, bool& endFlag,
                            StationDate& currentDate, DiagnosticsLog& log) {
    for (std::size_t j = 0; j < files.size(); ++j) {
        // Once a file sets endFlag, the files after it keep their dates. If the first file ends,
        // dates that agreed before still agree; if a later one ends after the first has advanced,
        // they differ and the call fails.
        files[j].GetNextStationRecord(endCode, endFlag);
        if (j == 0) currentDate = files[0].currentDate();
    }
    // The first file sets the date that the others must match. With no files the test passes and
    // currentDate stays as it was.
    const bool agree = std::all_of(files.begin(), files.end(),
                                   [&](const StationDataFile& file) { return file.currentDate() == currentDate; });
    if (agree) return;
    log << "FATAL: error reading date from stationfiles:" << "[end-entry]";
    for (const StationDataFile& file : files) {
        const StationDate& date = file.currentDate();
        log << "file " << file.fileName() << ": YYYY=" << date.year << ", MM=" << date.month << ", DD=" << date.day
            << ", HH=" << date.hour << "[end-entry]";
    }
    log << "[end-entry]";
    throw 73;
}

void CheckSameStations(const StationDataFile& first, const StationDataFile& other, DiagnosticsLog& log) {
    // The counts are compared first, because the loop below uses one index for both files.
    if (other.stationCount() != first.stationCount()) {
        log << "FATAL: " << "\n------- Error 73 in Interpolation input data ---------\n"
            << "meteorological station files " << other.fileName() << " \nand " << first.fileName()
            << " contain a different number of stations \n(" << other.stationCount() << " and "
            << first.stationCount() << ", resp.)\n"
            << "these data has to be identical in both files for interpolation method 6\n"
            << "------- Program terminated due to input data error ---------\n\n" << "[end-entry]";
        throw 73;
    }
    for (int i = 1; i <= first.stationCount(); ++i) {
        const auto k = static_cast<std::size_t>(i);
        // The comparison is exact, without a tolerance: the same text gives the same number in
        // both files, and a difference, however small, is fatal at the first station that has one.
        if (other.altitude()[k] == first.altitude()[k] && other.x()[k] == first.x()[k] &&
            other.y()[k] == first.y()[k]) {
            continue;
        }
        log << "FATAL: " << "\n------- Error 73 in Interpolation input data ---------\n"
            << "Altitude and/or coordinates of station " << i << " are different in\nmeteorological station files "
            << other.fileName() << "\nH: " << ExactNumberText(other.altitude()[k])
            << ",\tX: " << ExactNumberText(other.x()[k]) << "\tY: " << ExactNumberText(other.y()[k]) << "\nand\n"
            << first.fileName() << "\nH: " << ExactNumberText(first.altitude()[k])
            << ",\tX: " << ExactNumberText(first.x()[k]) << "\tY: " << ExactNumberText(first.y()[k]) << "\n"
            << "These data has to be identical in both files for interpolation method 6\n"
            << "------- Program terminated due to input data error ---------\n\n" << "[end-entry]";
        throw 73;
    }
}
