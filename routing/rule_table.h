#pragma once

// Reading and date logic that the rule tables of abstractions and reservoirs
// share: the words of a rule line, the section search, the period of a day
// of the year and the weekday and hour window of a period.

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;

namespace rule_table {

inline constexpr std::array<int, 12> kDaysPerMonth{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Words of a line separated by blanks and tabs (the line end too).
std::vector<std::string_view> Words(std::string_view line);
// A run of the characters "0123456789.eE+-".
bool IsNumberWord(std::string_view word);
bool ParseDouble(std::string_view word, double& value);
// The leading number words of a line, up to the first other word.
std::vector<double> LeadingNumbers(std::string_view line);
// Words 1..count after the first "=" of a line, each cut to its leading
// characters of `digits` when given; false when one is missing.
bool ReadKeyWords(const std::string& line, int count, const char* digits, std::vector<std::string>& words);
// Positions the file behind the line whose first word is `name`, searched
// from the start; without one a FATAL entry and 34.
void FindSection(std::FILE* file, const std::string& name, DiagnosticsLog* log);

// The directory in front of a name that does not begin with '/' or '~';
// a result of `limit` characters or more: a FATAL entry naming the owner, 17.
std::string PrefixRelativePath(const std::string& directory, const std::string& name, std::size_t limit,
                               const std::string& owner, DiagnosticsLog* log);

// The lines of one rule section after its header. A line short of values:
// a FATAL entry naming the section and 17.
class SectionReader {
public:
    // The control file as messages name it.
    SectionReader(std::FILE* file, std::string section, DiagnosticsLog* log, std::string controlFile)
        : file_(file), section_(std::move(section)), log_(log), controlFile_(std::move(controlFile)) {}

    // The first line (R, then the period ends when there are more than two
    // numbers), R rows of a first column and P values, and the slopes
    // between the rows (0 at the last row and between equal first values).
    // Period ends are `defaultLastDay` with one period. R and the period
    // ends are whole numbers, R is 0 or more, the first column does not
    // fall from row to row and the values are 0 or more; else 17.
    void ReadTable(int& rows, int& periods, std::vector<int>& periodLastDay, int defaultLastDay,
                   std::vector<double>& first, std::vector<std::vector<double>>& values,
                   std::vector<std::vector<double>>& slopes);
    // Uses up the next line; true when it holds the key, its P words then in `words`.
    bool KeyLine(const char* key, const char* digits, int count, std::vector<std::string>& words);
    // "WeekDays" as digit sets, -1 without the line.
    void WeekDayLine(int count, std::vector<int>& weekDays);
    // An hour line, -1 without it.
    void HourLine(const char* key, int count, std::vector<int>& hours);

private:
    [[noreturn]] void FailShort(const char* what) const;
    [[noreturn]] void Fail(const std::string& text) const;
    bool NextLine();

    std::FILE* file_;
    std::string section_;
    DiagnosticsLog* log_;
    std::string controlFile_;
    std::string line_;
};

// Period 1..P of a date by its day of the year (no leap days; month 0 counts the day alone).
int PeriodOf(const std::vector<int>& periodLastDay, int periodCount, std::int64_t month, std::int64_t day);
// 1 (Monday) to 7 (Sunday) of the calendar date.
int Weekday(std::int64_t year, std::int64_t month, std::int64_t day);
// A weekday word kept as the set of its digits (bit d for digit d).
int DigitSet(std::string_view word);
// Whether period p's rule applies at the date: never with a month below 1;
// always without weekdays (-1); else the weekday of hour - 1 (hour 0 counts
// as the day before) must be in the set and the hour within the window.
bool ScheduleApplies(int weekDays, int startHour, int stopHour, std::int64_t year, std::int64_t month,
                     std::int64_t day, std::int64_t hour);

}  // namespace rule_table
