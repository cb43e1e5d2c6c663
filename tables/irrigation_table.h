#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class DiagnosticsLog;
class modelobject;

// One rule of the irrigation table: when and how much the cells of one
// irrigation code are irrigated, and where the water comes from. The table
// is an array of count + 1 rules whose entry 0 is a header holding the count
// in `code`; users address rules by position.
//
// Methods 1 (dated amounts) and 2 (generated schedules) have the lists
// month, day and amount with tabcnt + 1 elements, element 0 unused; every
// other method has none and tabcnt 0.
struct IrrigationRule {
    // The rule name is one word of at most this many characters.
    static constexpr std::size_t kMaxNameLength = 50;
    // Dates one rule may hold at most: a repeated schedule with a huge count
    // would otherwise take all memory (the irrigation model only ever uses
    // the first matching date of a day anyway).
    static constexpr int kMaxDates = 100000;

    std::int32_t code = 0;    // irrigation code; entry 0: number of rules
    std::string name;
    std::int32_t method = 0;  // 1 dated, 2 schedules, 3 suction, 4 ETR/ETP; others read as 3
    std::int32_t origin = 0;  // 1 groundwater, 2 surface water
    double psiStart = 0;      // suction at which irrigation starts
    double psiEnd = 0;        // suction at which it stops
    double etrEtpStart = 0;   // method 4: ETR/ETP below which irrigation starts
    std::int32_t tabcnt = 0;  // number of dated amounts
    std::vector<std::int64_t> month;
    std::vector<std::int64_t> day;
    std::vector<double> amount;  // mm per day

    // Sets the dates and amounts of the schedules in `text` ("starting
    // from MM DD with XX mm to MM DD with YY mm every ZZ days" or "starting
    // from MM DD with XX mm AA times every ZZ days", separated by ";") and
    // sets tabcnt. February has februaryDays days. A text that fits neither
    // form, a step below 1 day in the first form, a repeat count below 1 in
    // the second, or more than kMaxDates dates fail through
    // ReportIrrigationRuleError with the position.
    void GenerateSchedules(DiagnosticsLog& log, std::string_view text, int februaryDays, int position);

    // Frees the name and the lists.
    void Release();
};

// Logs the accepted rule forms for the rule at this position; throws 29.
[[noreturn]] void ReportIrrigationRuleError(DiagnosticsLog& log, int position);

// Reads "[irrigation]" and, when its switch is not 0, "[irrigation_table]"
// from the module's control file; failures are logged and thrown (17 for a
// missing section, 29 for a rule). The switch goes to irrigationSwitch (an
// unreadable one counts as 0). Returns the table, or an empty vector when the
// switch is 0. February has februaryDays days, as the model time sets it.
std::vector<IrrigationRule> ReadIrrigationRules(modelobject& module, int februaryDays, int& irrigationSwitch);
