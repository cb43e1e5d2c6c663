/*
 * Checks how irrigation rules are read from a control file and how a schedule written in words
 * becomes lists of dates and amounts. Table tests write a file with UseControlFile and call Read,
 * which also fills irrigationSwitch; schedule tests call GenerateSchedules on a single rule and
 * need no file. In both, the useful list elements start at 1. Failures are judged by the thrown
 * code and the logged message together.
 */
#include "tables/irrigation_table.h"

#include <gtest/gtest.h>

#include <vector>

#include "control_file_module.h"

namespace {

using Dates = std::vector<std::int64_t>;
using Amounts = std::vector<double>;

// Compared character for character with the logged text, so spelling, spacing and line breaks here
// must follow that text exactly.
const std::string kRuleForms =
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

// The position is the rule's place in the table counted from 1, not its code: a rule with code 5
// that stands first is reported as 1.
std::string RuleError(int position) {
    return "irrigation description for irrigation type " + std::to_string(position) + " is wrong " + kRuleForms +
           "\n";
}

class IrrigationTable : public ControlFileModuleTest {
protected:
    std::vector<IrrigationRule> Read(int februaryDays = 28) {
        return ReadIrrigationRules(module, februaryDays, irrigationSwitch);
    }
    // Starts at a value that no test expects, so a read that leaves it unset shows up.
    int irrigationSwitch = -1;
};

// Covers methods 1 to 4 and 7 in one file, because each kind of row must leave the reader at the
// start of the next. Methods 1 and 2 fill the date lists, the others leave them empty.
TEST_F(IrrigationTable, ReadsEveryMethod) {
    UseControlFile(
        "[irrigation]\n1 switch\n"
        "[irrigation_table]\n"
        "6\n"
        "10 dated 1 2\n"
        "  50 300\n"
        "  2  6 15 4.5\n"
        "     7 1 3\n"
        "20 scheduled 2 1 40 250 starting from 5 1 with 8 mm 3 times every 10 days\n"
        "30 suction 3 2 60 200\n"
        "40 other_method 7 1 70 150\n"
        // a name of 50 characters stops the word; what follows is the method
        "50 " + std::string(50, 'n') + "3 2 10 5\n"
        // the suctions are fixed, and the values behind the ratio are not read
        "60 ratio 4 1 0.8 99 98\n");
    const auto table = Read();
    EXPECT_EQ(irrigationSwitch, 1);
    // Six rules after the header element, whose code holds the count read from the file.
    ASSERT_EQ(table.size(), 7u);
    EXPECT_EQ(table[0].code, 6);

    const IrrigationRule& dated = table[1];
    EXPECT_EQ(dated.code, 10);
    EXPECT_EQ(dated.name, "dated");
    EXPECT_EQ(dated.method, 1);
    EXPECT_EQ(dated.origin, 2);
    EXPECT_EQ(dated.psiStart, 50.0);
    EXPECT_EQ(dated.psiEnd, 300.0);
    EXPECT_EQ(dated.tabcnt, 2);
    // Each triple in the file is month, day, amount; element 0 stays 0, so tabcnt 2 means three
    // elements.
    EXPECT_EQ(dated.month, (Dates{0, 6, 7}));
    EXPECT_EQ(dated.day, (Dates{0, 15, 1}));
    EXPECT_EQ(dated.amount, (Amounts{0, 4.5, 3}));

    const IrrigationRule& scheduled = table[2];
    EXPECT_EQ(scheduled.method, 2);
    EXPECT_EQ(scheduled.psiStart, 40.0);
    EXPECT_EQ(scheduled.psiEnd, 250.0);
    EXPECT_EQ(scheduled.tabcnt, 3);
    // The words say three times every 10 days from 1 May: days 1, 11 and 21, the amount staying at
    // 8.
    EXPECT_EQ(scheduled.month, (Dates{0, 5, 5, 5}));
    EXPECT_EQ(scheduled.day, (Dates{0, 1, 11, 21}));
    EXPECT_EQ(scheduled.amount, (Amounts{0, 8, 8, 8}));

    for (int i : {3, 4, 5}) {
        EXPECT_EQ(table[i].tabcnt, 0) << i;
        EXPECT_TRUE(table[i].month.empty() && table[i].day.empty() && table[i].amount.empty()) << i;
    }
    EXPECT_EQ(table[3].psiStart, 60.0);
    EXPECT_EQ(table[3].psiEnd, 200.0);
    EXPECT_EQ(table[4].method, 7);
    EXPECT_EQ(table[4].psiStart, 70.0);
    EXPECT_EQ(table[4].psiEnd, 150.0);
    EXPECT_EQ(table[5].name, std::string(50, 'n'));
    EXPECT_EQ(table[5].method, 3);
    EXPECT_EQ(table[5].origin, 2);
    EXPECT_EQ(table[5].psiEnd, 5.0);

    const IrrigationRule& ratio = table[6];
    EXPECT_EQ(ratio.method, 4);
    EXPECT_EQ(ratio.etrEtpStart, 0.8);
    EXPECT_EQ(ratio.psiStart, 20.0);
    EXPECT_EQ(ratio.psiEnd, 3.45);
    EXPECT_EQ(ratio.tabcnt, 0);
    EXPECT_EQ(capture.Take(), "");
}

// With the switch at 0 the table section may be absent altogether: the file ends after the first
// one.
TEST_F(IrrigationTable, SwitchZeroGivesNoTableAndNoSecondSection) {
    UseControlFile("[irrigation]\n0\n");
    EXPECT_TRUE(Read().empty());
    EXPECT_EQ(irrigationSwitch, 0);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(IrrigationTable, CountBelowOneKeepsTheHeader) {
    UseControlFile("[irrigation]\n2\n[irrigation_table]\n-1\n");
    const auto table = Read();
    // The header element survives even with no rules and passes the count on unchanged, here -1.
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].code, -1);
    EXPECT_EQ(irrigationSwitch, 2);
}

TEST_F(IrrigationTable, ScheduleTakesFebruaryFromTheModelTime) {
    // Counting 5 days on from 25 February gives day 30: less 28 it is 2 March, less 29 it is 1
    // March.
    const std::string content =
        "[irrigation]\n1\n[irrigation_table]\n1\n"
        "1 rice 2 1 0 0 starting from 2 20 with 10 mm to 3 10 with 20 mm every 5 days\n";
    UseControlFile(content);
    EXPECT_EQ(Read(28)[1].day, (Dates{0, 20, 25, 2, 7}));
    // The first read has used up the file, so it is written and opened afresh.
    UseControlFile(content);
    EXPECT_EQ(Read(29)[1].day, (Dates{0, 20, 25, 1, 6}));
}

// One schedule text with the lists it must produce; the name also becomes part of the test's name.
struct ScheduleCase {
    const char* name;
    const char* text;
    Dates month;  // element 0 unused
    Dates day;
    Amounts amount;
};

// Without this, a failing case would be printed as raw bytes instead of its name.
void PrintTo(const ScheduleCase& c, std::ostream* os) { *os << c.name; }

class Schedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, DatesAndAmounts) {
    const ScheduleCase& c = GetParam();
    LogCapture capture;
    IrrigationRule rule;
    rule.GenerateSchedules(capture.log(), c.text, 28, 1);
    EXPECT_EQ(rule.month, c.month);
    EXPECT_EQ(rule.day, c.day);
    ASSERT_EQ(rule.amount.size(), c.amount.size());
    // Interpolated amounts are compared with a tolerance, since thirds such as 10 + 10.0 / 3 are
    // not exact in binary.
    for (std::size_t k = 1; k < c.amount.size(); ++k) EXPECT_DOUBLE_EQ(rule.amount[k], c.amount[k]) << k;
    EXPECT_EQ(rule.tabcnt, static_cast<int>(c.month.size()) - 1);
    EXPECT_EQ(capture.Take(), "");
}

// An end amount goes to the last date generated, not to the end date itself. From 20 February to
// 10 March in steps of 5 days the last date is 7 March; it gets 20 mm, and the amounts before it
// rise by 10/3 a step. If just one date fits, it takes the end amount: 20 March to 10 March gives
// 9, and 1 July to 5 July every 10 days gives 4. Dates out of range are pulled in: 31 April
// becomes 30 April, month 14 becomes 12, and 0 0 becomes 1 January.
INSTANTIATE_TEST_SUITE_P(
    Irrigation, Schedule,
    testing::Values(
        ScheduleCase{"InterpolatedOverTheMonthEnd",
                     "starting from 2 20 with 10 mm to 3 10 with 20 mm every 5 days\n",
                     {0, 2, 2, 3, 3},
                     {0, 20, 25, 2, 7},
                     {0, 10, 10 + 10.0 / 3, 10 + 20.0 / 3, 20}},
        ScheduleCase{"Repeated",
                     "starting from 5 1 with 8 mm 3 times every 10 days",
                     {0, 5, 5, 5},
                     {0, 1, 11, 21},
                     {0, 8, 8, 8}},
        ScheduleCase{"EndDayReachedExactly",
                     "starting from 6 1 with 1 mm to 6 11 with 3 mm every 5 days",
                     {0, 6, 6, 6},
                     {0, 1, 6, 11},
                     {0, 1, 2, 3}},
        ScheduleCase{"OverTheYearEnd",
                     "starting from 12 20 with 0 mm to 1 10 with 10 mm every 10 days",
                     {0, 12, 12, 1},
                     {0, 20, 30, 9},
                     {0, 0, 5, 10}},
        ScheduleCase{"StartAfterEndInTheSameMonth",
                     "starting from 3 20 with 5 mm to 3 10 with 9 mm every 2 days",
                     {0, 3},
                     {0, 20},
                     {0, 9}},
        ScheduleCase{"DatesNormalised",
                     "starting from 4 31 with 5 mm 2 times every 1 days;"
                     "starting from 14 5 with 6 mm 1 times every 1 days;"
                     "starting from 0 0 with 7 mm 1 times every 1 days",
                     {0, 4, 5, 12, 1},
                     {0, 30, 1, 5, 1},
                     {0, 5, 5, 6, 7}},
        ScheduleCase{"TwoSchedulesAppend",
                     "starting from 6 1 with 1 mm to 6 11 with 3 mm every 5 days; "
                     "starting from 7 1 with 2 mm to 7 5 with 4 mm every 10 days",
                     {0, 6, 6, 6, 7},
                     {0, 1, 6, 11, 1},
                     {0, 1, 2, 3, 4}},
        // A step past a whole month is taken off the month once only.
        ScheduleCase{"StepLongerThanAMonth",
                     "starting from 1 31 with 1 mm 2 times every 70 days",
                     {0, 1, 2},
                     {0, 31, 70},
                     {0, 1, 1}},
        // Numbers stand one character behind their keyword.
        ScheduleCase{"NumberOneCharacterBehindTheKeyword",
                     "starting from 5 1 with12 mm 1 times every 1 days",
                     {0, 5},
                     {0, 1},
                     {0, 2}}),
    [](const testing::TestParamInfo<ScheduleCase>& info) { return info.param.name; });

struct WrongRuleCase {
    const char* name;
    const char* text;
    std::string before;  // console text before the rule-form message
};

void PrintTo(const WrongRuleCase& c, std::ostream* os) { *os << c.name; }

class WrongRule : public testing::TestWithParam<WrongRuleCase> {};

TEST_P(WrongRule, FailsWithTheRuleForms) {
    const WrongRuleCase& c = GetParam();
    LogCapture capture;
    IrrigationRule rule;
    // The position 3 passed here must come back in the message; the text itself carries no number
    // for the rule.
    EXPECT_EQ(ThrownCode([&] { rule.GenerateSchedules(capture.log(), c.text, 28, 3); }), 29);
    EXPECT_EQ(capture.Take(), c.before + RuleError(3));
}

// The rule needs its keywords in order and usable numbers with them. In ToOnlyBeforeWith a "to" is
// present, but ahead of "with", so it is missed where it counts and an extra line is logged. A
// step of 0 and repeat counts of 0 and -2 are refused, as is a count of 2000000000, which would
// ask for that many dates. A correct first schedule does not save a rule whose second one is
// wrong.
INSTANTIATE_TEST_SUITE_P(
    Irrigation, WrongRule,
    testing::Values(
        WrongRuleCase{"NoStartingFrom", "from 5 1 with 8 mm 3 times every 10 days", ""},
        WrongRuleCase{"NeitherToNorTimes", "starting from 5 1 with 8 mm every 10 days", ""},
        WrongRuleCase{"ToOnlyBeforeWith", "starting from 5 1 to with 8 mm every 10 days",
                      "none of the keywords \"to\" or \"times\" could be found!\n\n"},
        WrongRuleCase{"StartDateIncomplete", "starting from 5 with 8 mm 3 times every 10 days", ""},
        WrongRuleCase{"NoWith", "starting from 5 1 at 8 mm 3 times every 10 days", ""},
        WrongRuleCase{"FirstAmountUnreadable", "starting from 5 1 with much 3 times every 10 days", ""},
        WrongRuleCase{"EndDateIncomplete", "starting from 5 1 with 8 mm to 6 with 9 mm every 10 days", ""},
        WrongRuleCase{"NoSecondWith", "starting from 5 1 with 8 mm to 6 1 at 9 mm every 10 days", ""},
        WrongRuleCase{"NoEvery", "starting from 5 1 with 8 mm to 6 1 with 9 mm each 10 days", ""},
        WrongRuleCase{"StepUnreadable", "starting from 5 1 with 8 mm to 6 1 with 9 mm every ten days", ""},
        WrongRuleCase{"StepZero", "starting from 5 1 with 8 mm to 6 1 with 9 mm every 0 days", ""},
        WrongRuleCase{"NoMmBeforeTimes", "starting from 5 1 with 8 3 times every 10 days", ""},
        WrongRuleCase{"RepeatCountZero", "starting from 5 1 with 8 mm 0 times every 10 days", ""},
        WrongRuleCase{"RepeatCountNegative", "starting from 5 1 with 8 mm -2 times every 10 days", ""},
        WrongRuleCase{"TooManyDates", "starting from 5 1 with 8 mm 2000000000 times every 1 days", ""},
        WrongRuleCase{"SecondScheduleWrong",
                      "starting from 5 1 with 8 mm 3 times every 10 days; starting from 6 with 1 mm 1 times", ""}),
    [](const testing::TestParamInfo<WrongRuleCase>& info) { return info.param.name; });

struct RuleFailureCase {
    const char* name;
    std::string table;  // after "[irrigation_table]\n"
    int code;
    std::string message;
};

void PrintTo(const RuleFailureCase& c, std::ostream* os) { *os << c.name; }

// Takes its parameter through WithParamInterface because IrrigationTable is already a
// testing::Test, and TestWithParam would bring in a second one.
class RuleFailure : public IrrigationTable, public testing::WithParamInterface<RuleFailureCase> {};

TEST_P(RuleFailure, LoggedAndThrown) {
    const RuleFailureCase& c = GetParam();
    UseControlFile("[irrigation]\n1\n[irrigation_table]\n" + c.table);
    EXPECT_EQ(ThrownCode([&] { Read(); }), c.code);
    EXPECT_EQ(capture.Take(), c.message);
}

// The number after "irrigation code" in the messages is the rule's position: rows with code 5 are
// reported as 1. Indexes such as month[2] count from 1 as well, here the row 5 2 x. A tabcnt of -1
// gets the same message as one that is no number.
INSTANTIATE_TEST_SUITE_P(
    Irrigation, RuleFailure,
    testing::Values(
        RuleFailureCase{"CountUnreadable", "some\n", 29,
                        "[irrigation_table]: the number of irrigation rules could not be read\n\n"},
        RuleFailureCase{"OriginMissing", "2\n1 a 3 1 10 20\n2 b 3\n", 29,
                        "for irrigation code 2: code, name, method, or origin could not be read correctly\n\n"},
        RuleFailureCase{"RatioUnreadable", "1\n5 a 4 1 high\n", 29,
                        "for irrigation code 1: min(ETR/ETP) could not be read correctly\n\n"},
        RuleFailureCase{"SuctionUnreadable", "1\n5 a 3 1 10 wet\n", 29,
                        "for irrigation code 1: psi_dry or psi_wet could not be read correctly\n\n"},
        RuleFailureCase{"TabcntUnreadable", "1\n5 a 1 1 10 20 many\n", 29,
                        "for irrigation code 1: tabcnt could not be read correctly\n\n"},
        RuleFailureCase{"TabcntNegative", "1\n5 a 1 1 10 20 -1\n", 29,
                        "for irrigation code 1: tabcnt could not be read correctly\n\n"},
        RuleFailureCase{"TripleMissing", "1\n5 a 1 1 10 20 3\n 5 1 2\n 5 2 x\n", 29,
                        "for irrigation code 1 month[2] or day[2] or amount[2] could not be read\n\n"},
        // The schedule must stand on the line of the suctions.
        RuleFailureCase{"ScheduleOnTheNextLine",
                        "1\n5 a 2 1 10 20\nstarting from 5 1 with 8 mm 3 times every 10 days\n", 29,
                        RuleError(1)}),
    [](const testing::TestParamInfo<RuleFailureCase>& info) { return info.param.name; });

// The switch section is looked for first, so its absence is reported although the table section is
// there. With a switch of 1 the table section becomes required.
TEST_F(IrrigationTable, MissingSectionsFail) {
    UseControlFile("[irrigation_table]\n0\n");
    EXPECT_EQ(ThrownCode([&] { Read(); }), 17);
    EXPECT_EQ(capture.Take(), "error in control file, [irrigation]; (EOF)not found!\n");
    UseControlFile("[irrigation]\n1\n");
    EXPECT_EQ(ThrownCode([&] { Read(); }), 17);
    EXPECT_EQ(capture.Take(), "error in control file, [irrigation_table]; (EOF)not found!\n");
}

// Fills the rule with a name and three dates first, so that the emptiness checked afterwards comes
// from Release.
TEST(IrrigationRule, ReleaseFreesNameAndLists) {
    LogCapture capture;
    IrrigationRule rule;
    rule.name = "rice";
    rule.GenerateSchedules(capture.log(), "starting from 5 1 with 8 mm 3 times every 10 days", 28, 1);
    rule.Release();
    EXPECT_TRUE(rule.name.empty() && rule.month.empty() && rule.day.empty() && rule.amount.empty());
    EXPECT_EQ(rule.tabcnt, 0);
}

}  // namespace
