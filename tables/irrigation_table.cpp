/*
 * Reads the irrigation rules of a model run from its control file into a table.
 * ReadIrrigationRules checks the switch, reads the number of rules and has ReadRule fill one entry
 * after another from the same file position onward, so the order of the reads is the order of the
 * columns. Method 1 lists its dates and amounts, method 2 gives a sentence that ScheduleReader
 * expands into such a list, and the other methods bring only thresholds. The lists start at index
 * 1 behind a zero entry, and input that cannot be read is logged and ends in throw 29.
 */
#include "tables/irrigation_table.h"

#include <array>

#include "framework/text_utils.h"
#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "tables/table_entries.h"

namespace {

constexpr auto npos = std::string_view::npos;

constexpr const char* kRuleForms =
    "there are 4 possible ways to define irrigation rules:\n"
    "two schedule variants:\n"
    "1.: \"starting from MM DD with XX mm to MM DD with YY mm every ZZ day\"\n"
    "2.: \"starting from MM DD with XX mm AA times every ZZ days\"\n"
    " where MM and DD are Month and day, XX is the first irrigation amount \n"
    " per irrigation event in mm/day, ZZ is the time step (e.g. every 4 days..),\n"
    " YY is the last irrigation amount in mm/day (it is linearly interpolated)\n"
    " and AA is a repeat counter (only in the secound format).\n"
    " The model recognises both formats by the different formats by analysing the\n"
    " key-words \"starting from\", \"to\" and \"times\"\n"
    " note: there may be defined multiple irrigation schemes in one row,\n"
    " but they have to be of the same type (1. or 2.) \n"
    " and they have to be seperated by a semicolon (;)\n"
    " 3.: irrigation control by demand (1): suction (psi) for start and end of irrigation must be provided\n"
    " 4.: irrigation control by demand (2): ratio between ETR and ETP for irrigation start must be provided\n";

// Longest schedule text taken from a rule's line.
constexpr std::size_t kMaxScheduleLength = 1200;

// Where the number behind a keyword found at `position` is read: one
// character behind the keyword.
std::size_t Behind(std::size_t position, std::string_view keyword) { return position + keyword.size() + 1; }

// The month is used as an index into monthLengths_, so it has to stay within 1..12; the defaults
// already do.
struct MonthDay {
    std::int64_t month = 1;
    std::int64_t day = 1;
};

// Turns a rule's schedule text into its dated amounts.
class ScheduleReader {
public:
    // Keeps its own copy of the text but only a reference to the rule, which therefore has to
    // outlive the reader.
    ScheduleReader(DiagnosticsLog& log, IrrigationRule& rule, std::string_view text, int februaryDays,
                   int position)
        : log_(log), rule_(rule), text_(text), position_(position) {
        monthLengths_[2] = februaryDays;
    }

    // Handles one scheme per "starting from" and appends its dates behind those of the schemes
    // before it. "starting from 05 01 with 10 mm to 05 09 with 20 mm every 4 days" gives 1, 5 and
    // 9 May with 10, 15 and 20 mm, and tabcnt 3.
    void Run() {
        std::size_t start = text_.find("starting from");
        if (start == npos) Fail();
        rule_.tabcnt = 0;
        rule_.month.assign(1, 0);
        rule_.day.assign(1, 0);
        rule_.amount.assign(1, 0);
        int count = 0;
        while (start != npos) {
            const int first = count + 1;
            const std::string_view rest = std::string_view(text_).substr(start);
            if (rest.find("to") == npos && rest.find("times") == npos) Fail();
            const MonthDay begin = ReadDate(Behind(start, "starting from"));
            std::size_t p = Find("with", start);
            const double firstAmount = Read<double>(Behind(p, "with"));
            int last = first;
            // The search runs to the end of the text, not of the scheme, so a "to" in a later
            // scheme would also be found. Schemes of one row therefore have to be of one type.
            if (const std::size_t to = text_.find("to", p); to != npos) {
                const MonthDay end = ReadDate(Behind(to, "to"));
                p = Find("with", to);
                const double lastAmount = Read<double>(Behind(p, "with"));
                p = Find("every", p);
                const long step = Read<long>(Behind(p, "every"));
                // A step of no day never leaves the end date behind.
                if (step < 1) Fail();
                last = AppendInterpolated(first, begin, end, step, firstAmount, lastAmount);
            } else if (text_.find("times", p) != npos) {
                p = Find("mm", p);
                const int repeats = Read<int>(Behind(p, "mm"));
                p = Find("every", p);
                const long step = Read<long>(Behind(p, "every"));
                if (repeats < 1) Fail();
                last = AppendRepeated(first, begin, repeats, step, firstAmount);
            } else {
                // Reached when the keyword stands only before "with": the check at the top of the
                // loop searches from the scheme's start, these searches from "with".
                log_ << "FATAL: none of the keywords \"to\" or \"times\" could be found!\n" << "[end-entry]";
                Fail();
            }
            rule_.tabcnt = last;
            count = last;
            start = text_.find("starting from", p);
        }
    }

private:
    [[noreturn]] void Fail() const { ReportIrrigationRuleError(log_, position_); }

    std::size_t Find(std::string_view keyword, std::size_t from) const {
        const std::size_t at = text_.find(keyword, from);
        if (at == npos) Fail();
        return at;
    }

    // The text from a position on, to read numbers from as sscanf does.
    table_entries::ValueScanner ScannerAt(std::size_t at) const {
        // A keyword at the very end of the text gives a position one past its size, where substr
        // would throw std::out_of_range; an empty text is scanned instead.
        return table_entries::ValueScanner(at < text_.size() ? std::string_view(text_).substr(at) : "");
    }

    template <typename T>
    T Read(std::size_t at) const {
        T value{};
        if (!ScannerAt(at).Next(value)) Fail();
        return value;
    }

    std::int64_t Length(std::int64_t month) const { return monthLengths_[month]; }

    // Month into 1..12, then the day into 1..the month's length.
    MonthDay ReadDate(std::size_t at) const {
        int month = 0;
        int day = 0;
        table_entries::ValueScanner scanner = ScannerAt(at);
        if (!scanner.Next(month) || !scanner.Next(day)) Fail();
        MonthDay date;
        // Dates outside the calendar are moved to the nearest valid one, not rejected: 13 45
        // becomes 31 December.
        date.month = month < 1 ? 1 : month > 12 ? 12 : month;
        const std::int64_t length = Length(date.month);
        date.day = day > length ? length : day < 1 ? 1 : day;
        return date;
    }

    // The day after adding the step, before the month is reduced.
    std::int64_t AdvancedDay(const MonthDay& date, long step) const {
        std::int64_t day = 0;
        // A huge step from the text could overflow the sum, which is undefined for signed
        // integers, so it is reported as a wrong description.
        if (__builtin_add_overflow(date.day, static_cast<std::int64_t>(step), &day)) Fail();
        return day;
    }

    // The step is taken off the month once, even when it spans more than one.
    MonthDay Advance(const MonthDay& date, long step) const {
        // 30 January plus 4 days is day 34, less 31 is 3 February. December is followed by
        // January, so a schedule may run across the new year.
        MonthDay next{date.month, AdvancedDay(date, step)};
        if (next.day > Length(next.month)) {
            next.day -= Length(next.month);
            next.month = next.month == 12 ? 1 : next.month + 1;
        }
        return next;
    }

    void Append(const MonthDay& date, double amount) {
        // The size includes the unused entry at index 0, so this lets exactly kMaxDates dates in
        // and refuses the next one.
        if (rule_.month.size() > static_cast<std::size_t>(IrrigationRule::kMaxDates)) Fail();
        rule_.month.push_back(date.month);
        rule_.day.push_back(date.day);
        rule_.amount.push_back(amount);
    }

    // Collects the dates first with amount 0, because the interpolation needs to know how many
    // there are. The end date is a limit and need not be hit. An end earlier in the same month
    // leaves just the first date.
    int AppendInterpolated(int first, MonthDay date, const MonthDay& end, long step, double firstAmount,
                           double lastAmount) {
        Append(date, 0);
        int last = first;
        if (!(date.month == end.month && date.day > end.day)) {
            // Stops before a step would leave the end month; otherwise 28 May plus 4 days, with an
            // end on 30 May, would go on into June and around the year.
            while (!(date.month == end.month && AdvancedDay(date, step) > end.day)) {
                const MonthDay next = Advance(date, step);
                // The step can also jump from an earlier month past the end: 28 April plus 7 days
                // is 5 May, too late for an end on 3 May.
                if (next.month == end.month && next.day > end.day) break;
                Append(next, 0);
                ++last;
                date = next;
            }
        }
        // Set before the first amount, which is written only if there are two or more dates; a
        // single date thus gets the last amount.
        rule_.amount[last] = lastAmount;
        for (int k = first + 1; k < last; ++k) {
            const double span = last - first;
            rule_.amount[k] = (k - first) / span * lastAmount + (last - k) / span * firstAmount;
        }
        if (last > first) rule_.amount[first] = firstAmount;
        return last;
    }

    int AppendRepeated(int first, MonthDay date, int repeats, long step, double amount) {
        // first - 1 dates are already stored, so the room left is checked before anything is
        // appended.
        if (repeats > IrrigationRule::kMaxDates - (first - 1)) Fail();
        Append(date, amount);
        for (int k = 1; k < repeats; ++k) {
            date = Advance(date, step);
            Append(date, amount);
        }
        return first + repeats - 1;
    }

    DiagnosticsLog& log_;
    IrrigationRule& rule_;
    std::string text_;
    int position_;
    std::array<std::int64_t, 13> monthLengths_{0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
};

// `what` follows the rule's position directly, so it has to bring its own colon and line end.
[[noreturn]] void FailRule(DiagnosticsLog& log, int position, const char* what) {
    log << "FATAL: for irrigation code " << position << what << "[end-entry]";
    throw 29;
}

// The rest of the current line, at most kMaxScheduleLength characters.
std::string ReadScheduleText(std::FILE* file) {
    std::string text;
    while (text.size() < kMaxScheduleLength) {
        // Kept as int, since EOF could not be told from a valid character once converted to char.
        const int c = std::getc(file);
        if (c == EOF) break;
        text.push_back(static_cast<char>(c));
        if (c == '\n') break;
    }
    return text;
}

// Code, name, method, origin, thresholds and lists of the rule at this position.
void ReadRule(modelobject& module, int februaryDays, int position, IrrigationRule& rule) {
    using control_file::ScanValue;
    DiagnosticsLog& log = *module.log;
    std::FILE* file = module.controlFile.get();
    const std::string where = "[irrigation_table] rule " + std::to_string(position);
    const auto whole = [&](auto& value, const std::string& key) { return module.ScanWholeNumber(file, value, key, where); };
    if (!whole(rule.code, "code") || !control_file::ReadToken(file, rule.name, IrrigationRule::kMaxNameLength) ||
        !whole(rule.method, "method") || !whole(rule.origin, "origin")) {
        FailRule(log, position, ": code, name, method, or origin could not be read correctly\n");
    }
    if (rule.method == 4) {
        // Method 4 has a single threshold in the file; the two suctions get fixed values, so they
        // are set for this method too.
        if (!ScanValue(file, rule.etrEtpStart)) FailRule(log, position, ": min(ETR/ETP) could not be read correctly\n");
        rule.psiStart = 20;
        rule.psiEnd = 3.45;
    } else if (!ScanValue(file, rule.psiStart) || !ScanValue(file, rule.psiEnd)) {
        FailRule(log, position, ": psi_dry or psi_wet could not be read correctly\n");
    }
    if (rule.method == 1) {
        // A negative count cannot size the lists.
        if (!whole(rule.tabcnt, "tabcnt") || rule.tabcnt < 0) {
            FailRule(log, position, ": tabcnt could not be read correctly\n");
        }
        // Index 0 is filled with zeros so that the k-th triple lands at index k.
        rule.month.assign(1, 0);
        rule.day.assign(1, 0);
        rule.amount.assign(1, 0);
        // The lists grow as the triples are read, so a count larger than the
        // file ends at the missing triple instead of taking the memory first.
        for (int k = 1; k <= rule.tabcnt; ++k) {
            long month = 0;
            long day = 0;
            double amount = 0;
            const std::string item = "[" + std::to_string(k) + "]";
            if (!whole(month, "month" + item) || !whole(day, "day" + item) || !ScanValue(file, amount)) {
                log << "FATAL: for irrigation code " << position << " month[" << k << "] or day[" << k
                    << "] or amount[" << k << "] could not be read\n"
                    << "[end-entry]";
                throw 29;
            }
            // A negative amount would take water out of the soil as irrigation.
            if (amount < 0) {
                log << "FATAL: for irrigation code " << position << " amount[" << k << "] is " << ExactNumberText(amount)
                    << " mm per day; it must be 0 or more" << "[end-entry]";
                throw 29;
            }
            rule.month.push_back(month);
            rule.day.push_back(day);
            rule.amount.push_back(amount);
        }
    } else if (rule.method == 2) {
        // The sentence is the last column, so the rest of the line is taken as it stands, spaces
        // included.
        rule.GenerateSchedules(log, ReadScheduleText(file), februaryDays, position);
    }
}

}  // namespace

// Replaces lists from an earlier call, as Run sets them back to the zero entry before it appends
// dates.
void IrrigationRule::GenerateSchedules(DiagnosticsLog& log, std::string_view text, int februaryDays, int position) {
    ScheduleReader(log, *this, text, februaryDays, position).Run();
}

void IrrigationRule::Release() {
    // Swapping with an empty temporary gives the memory back, which clear() need not do. The zero
    // entry at index 0 goes as well, while codes and thresholds stay.
    std::string().swap(name);
    std::vector<std::int64_t>().swap(month);
    std::vector<std::int64_t>().swap(day);
    std::vector<double>().swap(amount);
    tabcnt = 0;
}

void ReportIrrigationRuleError(DiagnosticsLog& log, int position) {
    log << "FATAL: irrigation description for irrigation type " << position << " is wrong " << kRuleForms
        << "[end-entry]";
    throw 29;
}

std::vector<IrrigationRule> ReadIrrigationRules(modelobject& module, int februaryDays, int& irrigationSwitch) {
    DiagnosticsLog& log = *module.log;
    std::FILE* file = module.controlFile.get();
    module.FindSection("[irrigation]", true);
    int value = 0;
    module.ScanWholeNumber(file, value, "switch", "[irrigation]");
    irrigationSwitch = value;
    // With irrigation off the table is fully empty, without even the header entry, and the table
    // section is not searched.
    if (irrigationSwitch == 0) return {};

    module.FindSection("[irrigation_table]", true);
    int count = 0;
    if (!module.ScanWholeNumber(file, count, "the number of irrigation rules", "[irrigation_table]")) {
        log << "FATAL: [irrigation_table]: the number of irrigation rules could not be read\n" << "[end-entry]";
        throw 29;
    }
    // A count below 1 still leaves the header entry.
    std::vector<IrrigationRule> table(1);
    // The header entry carries the number of rules in its code, and rule i follows at index i.
    table[0].code = count;
    for (int i = 1; i <= count; ++i) {
        // The reference holds only until the next emplace_back, which may move the entries, so it
        // is taken anew for each rule.
        IrrigationRule& rule = table.emplace_back();
        rule.code = i;
        ReadRule(module, februaryDays, i, rule);
    }
    return table;
}
