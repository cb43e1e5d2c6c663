/*
 * Walks through a text list that names one grid file per date, keeping the current date and file
 * name for the caller. FindStartDateInGridList must run first: it scans for the start date,
 * remembers the position behind that entry and closes the file. ReadNextGridListEntry reopens the
 * list there on its first real read and advances one entry per call until the end date or the end
 * of the list.
 */
#include "meteo/grid_list.h"

#include <algorithm>
#include <utility>

#include "framework/diagnostics_log.h"
#include "meteo/missing_value.h"
#include "meteo/text_records.h"

namespace {

// Year, month, day and hour of an entry; a year below 100 gets 1900 added.
bool ReadEntryDate(const char*& p, const char* end, StationDate& date) {
    std::int64_t* fields[] = {&date.year, &date.month, &date.day, &date.hour};
    for (std::int64_t* field : fields) {
        if (!ReadRecordInteger(p, end, *field)) return false;
    }
    // 95 becomes 1995, while 100 stays 100.
    if (date.year < 100) date.year += 1900;
    return true;
}

// An empty line counts as blank too, and the carriage return covers lines ending in CR LF.
bool IsBlank(const std::string& line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == ' ' || c == '\t' || c == '\r'; });
}

}  // namespace

GridListFile::GridListFile(DiagnosticsLog& log, StationFileSettings settings)
    : log_(&log), settings_(std::move(settings)) {
    // Until an entry is read, the four date fields hold this marker; an integer nodata of -9999
    // gives 9998.
    const std::int64_t marker = -static_cast<std::int64_t>(IntegerNodata(settings_.nodata)) - 1;
    currentDate_ = {marker, marker, marker, marker};
}

// Needs an open file. The handle lets go first, so a failed close is not repeated by its
// destructor.
void GridListFile::CloseChecked() {
    if (std::fclose(file_.release()) != 0) {
        log_->WriteEntry("FATAL: error closing " + settings_.fileName);
        throw 50;
    }
}

void GridListFile::FailEntry(const std::string& problem) const {
    log_->WriteEntry("FATAL: error reading grid list " + settings_.fileName + ", line " +
                     std::to_string(lineNumber_) + ": " + problem);
    throw 49;
}

void GridListFile::ReadGridName(const char*& p, const char* end, std::string& gridName) const {
    std::string_view word;
    // Results are ignored here; a line that is too short is reported at the name itself.
    for (int i = 0; i < settings_.additionalColumns; ++i) ReadRecordWord(p, end, word);
    if (!ReadRecordWord(p, end, word)) FailEntry("no grid file name");
    if (word.size() > kMaxGridNameLength) {
        FailEntry("grid file name longer than " + std::to_string(kMaxGridNameLength) + " characters");
    }
    gridName.assign(word);
}

void GridListFile::FindStartDateInGridList() {
    const std::string& name = settings_.fileName;
    const StationDate& start = settings_.start;
    DiagnosticsLog& log = *log_;
    OpenStartDateSearchEntry(log, start, settings_.variableName, name);
    file_.reset(std::fopen(name.c_str(), "r"));
    if (!file_) {
        log << "[end-entry]";
        log.WriteEntry("FATAL: \nerror opening file " + name);
        throw 49;
    }
    lineNumber_ = 0;
    // Lines 1 to 5 hold no entry.
    while (lineNumber_ < 5 && ReadTextLine(file_.get(), line_)) ++lineNumber_;
    bool found = false;
    while (!found && ReadTextLine(file_.get(), line_)) {
        ++lineNumber_;
        StationDate date;
        const char* p = line_.data();
        const char* end = p + line_.size();
        // A line without a whole date is no entry; it cannot hold the start.
        if (!ReadEntryDate(p, end, date)) continue;
        // Follows each dated line, so at the match it equals the start date.
        currentDate_ = date;
        if ((date.hour == 0 || date.hour > 23) && date.day == 1) log << ".";
        // The match is exact: a list that skips the start hour ends in error 51, even if later
        // dates exist.
        if (date == start) {
            ReadGridName(p, end, gridFileName_);
            found = true;
        }
    }
    if (!found) {
        log << "[end-entry]";
        log << "FATAL: \nfile " << name << " dosnt contain date " << start.day << "." << start.month << "."
            << start.year << ", hour " << start.hour << "(feof)!" << "[end-entry]";
        file_.reset();
        throw 51;
    }
    log << "[end-entry]";
    // Must be taken before closing. It points behind the start entry, so the next read gets the
    // following one.
    savedPosition_ = std::ftell(file_.get());
    CloseChecked();
}

// The caller has to keep endFlag once it is set. After the list has run out, a call with a cleared
// flag would reopen it at the saved position.
void GridListFile::ReadNextGridListEntry(DateCode endCode, bool& endFlag) {
    if (currentDate_.Code() >= endCode) {
        endFlag = true;
        if (file_) CloseChecked();
        return;
    }
    if (endFlag) return;
    if (!file_) {
        file_.reset(std::fopen(settings_.fileName.c_str(), "r"));
        if (!file_) {
            log_->WriteEntry("FATAL: \nerror opening file " + settings_.fileName);
            throw 49;
        }
        std::fseek(file_.get(), static_cast<long>(savedPosition_), SEEK_SET);
    }
    bool any = false;
    while ((any = ReadTextLine(file_.get(), line_))) {
        ++lineNumber_;
        if (!IsBlank(line_)) break;
    }
    // A list without a further entry ends the data, as a station file does.
    if (!any) {
        endFlag = true;
        CloseChecked();
        return;
    }
    StationDate date;
    const char* p = line_.data();
    const char* end = p + line_.size();
    // Stricter than the start search, which passes over undated lines: here a nonblank line
    // without a date is an error.
    if (!ReadEntryDate(p, end, date)) FailEntry("no date");
    // The date is stored last, so a failure in the name leaves the previous entry current.
    ReadGridName(p, end, gridFileName_);
    currentDate_ = date;
}
