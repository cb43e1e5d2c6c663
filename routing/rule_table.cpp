/*
 * Turns the text of rule sections into tables with an index from 1, and answers which period a
 * date falls into and whether that period's rule applies. Lines are cut into words first, and the
 * number, key and table readers all work on those words. SectionReader depends on the file
 * position: FindSection has to leave the file just behind the header, then ReadTable, WeekDayLine
 * and the HourLine calls each use up their lines in the order of the section. The date functions
 * keep no state and work on the vectors that the reader filled. Bad input ends in a thrown int
 * code, after a log entry when a log is given.
 */
#include "routing/rule_table.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include "framework/number_text.h"
#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"

namespace rule_table {

// The words are views into the caller's text, so that text has to outlive the result and stay
// unchanged.
std::vector<std::string_view> Words(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (true) {
        at = line.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) break;
        // A word that runs to the end of the line has no separator behind it; the npos of the
        // search is then cut to the line size.
        const std::size_t end = std::min(line.find_first_of(" \t\r\n", at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// Tests characters only, so a lone "e" or "+" passes; LeadingNumbers therefore also asks
// ParseDouble before it takes the word.
bool IsNumberWord(std::string_view word) {
    return !word.empty() && word.find_first_not_of("0123456789.eE+-") == std::string_view::npos;
}

bool ParseDouble(std::string_view word, double& value) {
    // The view need not end in a null character, so the word is copied before c_str() is handed
    // on.
    const std::string text(word);
    const char* end = nullptr;
    return ParseNumber(text.c_str(), value, &end);
}

std::vector<double> LeadingNumbers(std::string_view line) {
    std::vector<double> numbers;
    for (std::string_view word : Words(line)) {
        double value = 0;
        if (!IsNumberWord(word) || !ParseDouble(word, value)) break;
        numbers.push_back(value);
    }
    return numbers;
}

bool ReadKeyWords(const std::string& line, int count, const char* digits, std::vector<std::string>& words) {
    const std::size_t equals = line.find('=');
    // Without an "=" the view starts at the line end and is empty, so a count above 0 returns
    // false.
    const std::vector<std::string_view> all =
        Words(std::string_view(line).substr(equals == std::string::npos ? line.size() : equals + 1));
    // Element 0 stays empty so that words[p] belongs to period p. After a false return the words
    // before the missing one are already filled in.
    words.assign(static_cast<std::size_t>(std::max(count, 0)) + 1, std::string());
    for (std::size_t p = 1; p <= static_cast<std::size_t>(std::max(count, 0)); ++p) {
        if (p > all.size()) return false;
        // The cut drops whatever follows the first foreign character: with the digits "1234567"
        // the word "135;" becomes "135". A word that starts with a foreign character becomes empty
        // and counts as missing.
        const std::string_view word = digits ? all[p - 1].substr(0, all[p - 1].find_first_not_of(digits)) : all[p - 1];
        double value = 0;
        if (word.empty() || !ParseDouble(word, value)) return false;
        words[p] = std::string(word);
    }
    return true;
}

void FindSection(std::FILE* file, const std::string& name, DiagnosticsLog* log) {
    // Starting over for each search lets the sections stand in any order in the file.
    std::rewind(file);
    std::string line;
    while (control_file::ReadLinePiece(file, line)) {
        const std::vector<std::string_view> words = Words(line);
        const bool header = !words.empty() && words[0] == name;
        // The rest of a long line is not a line of its own.
        while (!line.empty() && line.back() != '\n' && control_file::ReadLinePiece(file, line)) {}
        // The return waits until the rest of a long header line is used up, so the caller's next
        // read begins with the first line of the section.
        if (header) return;
    }
    if (log) log->WriteEntry("FATAL: section " + name + " not found in control file");
    throw 34;
}

std::string PrefixRelativePath(const std::string& directory, const std::string& name, std::size_t limit,
                               const std::string& owner, DiagnosticsLog* log) {
    std::string joined = name;
    // Nothing is put between the two parts, so the directory must bring its own closing separator:
    // "out/" and "a.txt" give "out/a.txt".
    if (!directory.empty() && !name.empty() && name[0] != '/' && name[0] != '~') joined = directory + name;
    if (joined.size() >= limit) {
        if (log) {
            log->WriteEntry("FATAL: the file name of " + owner + " is longer than " + std::to_string(limit - 1) +
                            " characters: " + joined);
        }
        throw 17;
    }
    return joined;
}

void SectionReader::FailShort(const char* what) const {
    if (log_) log_->WriteEntry("FATAL: " + section_ + ": " + what + " holds fewer values than the rule table needs");
    throw 17;
}

void SectionReader::Fail(const std::string& text) const {
    if (log_) log_->WriteEntry(text);
    throw 17;
}

bool SectionReader::NextLine() { return control_file::ReadLinePiece(file_, line_); }

void SectionReader::ReadTable(int& rows, int& periods, std::vector<int>& periodLastDay, int defaultLastDay,
                              std::vector<double>& first, std::vector<std::vector<double>>& values,
                              std::vector<std::vector<double>>& slopes) {
    if (!NextLine()) FailShort("the first line");
    const std::vector<double> head = LeadingNumbers(line_);
    if (head.empty()) FailShort("the first line");
    // LeadingNumbers takes words from the front without a gap, so headWords[k] is the text behind
    // head[k].
    const std::vector<std::string_view> headWords = Words(line_);
    const auto whole = [&](std::size_t k, const std::string& key) {
        std::string fraction;
        if (!control_file::FractionAfterInteger(std::string(headWords[k]).c_str(), fraction)) return;
        Fail(FractionText(controlFile_, key, section_, fraction));
    };
    const auto check = [&](double value, const std::string& key, const ValueRange& range) {
        if (!range.Holds(value)) Fail(OutOfRangeText(controlFile_, section_, key, value, range));
    };
    whole(0, "the number of rows (line 1)");
    check(head[0], "the number of rows (line 1)", kAtLeast0);
    // The cap keeps the conversion to int defined for huge counts.
    rows = static_cast<int>(std::min(head[0], 1e8));
    // A line "5 120 243 366" means 5 rows and 3 periods. With two numbers the second is ignored
    // and one period remains.
    periods = head.size() > 2 ? static_cast<int>(head.size()) - 1 : 1;
    const std::size_t P = static_cast<std::size_t>(periods);
    periodLastDay.assign(P + 1, defaultLastDay);
    if (periods > 1) {
        for (std::size_t p = 1; p <= P; ++p) {
            whole(p, "the last day of period " + std::to_string(p) + " (line 1)");
            periodLastDay[p] = static_cast<int>(std::clamp(head[p], -1e9, 1e9));
        }
    }
    // Rows are added as they are read: a count beyond the section's lines takes no memory.
    first.assign(1, 0.0);
    // Index 0 of periods and rows is a placeholder holding 0, so both are counted from 1.
    values.assign(P + 1, std::vector<double>(1, 0.0));
    for (int j = 1; j <= rows; ++j) {
        if (!NextLine()) FailShort("a table row");
        const std::vector<std::string_view> words = Words(line_);
        double x = 0;
        // A row needs its first column and one value per period; further words are ignored.
        if (words.size() < P + 1 || !ParseDouble(words[0], x)) FailShort("a table row");
        const std::string row = "row " + std::to_string(j);
        // The lookups walk the rows in ascending order.
        if (j > 1) check(x, row + ", column 1", Between(first.back(), std::numeric_limits<double>::infinity()));
        first.push_back(x);
        for (std::size_t p = 1; p <= P; ++p) {
            double value = 0;
            if (!ParseDouble(words[p], value)) FailShort("a table row");
            check(value, row + ", column " + std::to_string(p + 1), kAtLeast0);
            values[p].push_back(value);
        }
    }
    const std::size_t R = static_cast<std::size_t>(rows);
    // slopes[p][j] belongs to the stretch from row j to row j + 1. First values 100 and 200 with
    // values 1 and 3 give 0.02; the last row keeps 0.
    slopes.assign(P + 1, std::vector<double>(R + 1, 0.0));
    for (std::size_t p = 1; p <= P; ++p) {
        for (std::size_t j = 1; j < R; ++j) {
            const double span = first[j + 1] - first[j];
            slopes[p][j] = span == 0 ? 0 : (values[p][j + 1] - values[p][j]) / span;
        }
    }
}

bool SectionReader::KeyLine(const char* key, const char* digits, int count, std::vector<std::string>& words) {
    // At the end of the file the line is emptied, so that the line before it is not tested for the
    // key a second time.
    if (!NextLine()) line_.clear();
    if (line_.find(key) == std::string::npos) return false;
    if (!ReadKeyWords(line_, count, digits, words)) FailShort(key);
    return true;
}

void SectionReader::WeekDayLine(int count, std::vector<int>& weekDays) {
    std::vector<std::string> words;
    // The -1 stays when the line lacks its key, and ScheduleApplies reads it as a rule without any
    // time limit.
    weekDays.assign(static_cast<std::size_t>(count) + 1, -1);
    if (!KeyLine("WeekDays", "1234567", count, words)) return;
    // The digits as a set: a word of any length fits.
    for (std::size_t p = 1; p < weekDays.size(); ++p) weekDays[p] = DigitSet(words[p]);
}

void SectionReader::HourLine(const char* key, int count, std::vector<int>& hours) {
    std::vector<std::string> words;
    hours.assign(static_cast<std::size_t>(count) + 1, -1);
    if (!KeyLine(key, "1234567890", count, words)) return;
    for (std::size_t p = 1; p < hours.size(); ++p) {
        // The cap comes before the cast because a long may hold more than an int.
        hours[p] = static_cast<int>(std::min(std::strtol(words[p].c_str(), nullptr, 10), 1000000L));
    }
}

// 10 March is day 31 + 28 + 10 = 69. With period ends 59 and 366 it falls into period 2, while day
// 59 itself still belongs to period 1. 29 February counts as day 60, the same as 1 March.
int PeriodOf(const std::vector<int>& periodLastDay, int periodCount, std::int64_t month, std::int64_t day) {
    std::int64_t dayOfYear = day;
    for (std::int64_t m = 1; m < month && m <= 12; ++m) dayOfYear += kDaysPerMonth[static_cast<std::size_t>(m - 1)];
    if (periodCount <= 1 || dayOfYear <= periodLastDay[1]) return 1;
    for (int p = 2; p <= periodCount; ++p) {
        if (periodLastDay[static_cast<std::size_t>(p)] >= dayOfYear) return p;
    }
    // Days behind the last period end belong to the last period.
    return periodCount;
}

int Weekday(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Days from 1970-01-01 of the proleptic Gregorian calendar, a Thursday.
    const std::int64_t y = month <= 2 ? year - 1 : year;
    // Years are counted from March, which puts the leap day at the end of a year. The division is
    // shifted for negative years so that it rounds down.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    // 1970-01-01 gives days = 0, hence 3 and a result of 4, Thursday. The second remainder keeps
    // dates before 1970 in the range 0 to 6.
    const std::int64_t fromMonday = ((days + 3) % 7 + 7) % 7;
    return static_cast<int>(fromMonday) + 1;
}

// "135" gives 2 + 8 + 32 = 42. Order and repeated digits make no difference, and a word without
// digits gives 0, a set that matches no weekday.
int DigitSet(std::string_view word) {
    int set = 0;
    for (char c : word) {
        if (c >= '0' && c <= '9') set |= 1 << (c - '0');
    }
    return set;
}

bool ScheduleApplies(int weekDays, int startHour, int stopHour, std::int64_t year, std::int64_t month,
                     std::int64_t day, std::int64_t hour) {
    if (month < 1) return false;
    // This has to come before the bit test and also skips the hour window, so the hours have no
    // effect without weekdays.
    if (weekDays == -1) return true;
    // Hour 0 belongs to the day before.
    std::int64_t y = year;
    std::int64_t m = month;
    std::int64_t d = day;
    // Hour 0 on 1 March 2024 is looked up as 29 February 2024, and hour 0 on 1 January as 31
    // December of the year before.
    if (hour < 1 && --d < 1) {
        if (--m < 1) {
            m = 12;
            --y;
        }
        d = m == 2 && (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) ? 29 : kDaysPerMonth[static_cast<std::size_t>(m - 1)];
    }
    const int weekday = Weekday(y, m, d);
    // Only the date was moved back, not the hour: hour 0 is still compared as 0, and both ends of
    // the window are included. With the set 42, weekday 3 passes and weekday 4 does not.
    return (weekDays >> weekday & 1) != 0 && startHour <= hour && hour <= stopHour;
}

}  // namespace rule_table
