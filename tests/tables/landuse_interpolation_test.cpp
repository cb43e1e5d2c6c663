/*
 * Checks how a land use record turns its tables into a value for one day and one cell. Tests build
 * a record, often with BlockEntry, change a few fields, link one-cell grids or stacks where the
 * method needs them, and ask for a value through InterpolateParameter or through the date
 * functions, which take a calendar date instead of a day number. Sample days are counted from 1,
 * with element 0 of a block entry standing for the last one a year earlier. Errors come out as
 * thrown integers, some with text in the captured console.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "landuse_fixtures.h"
#include "tables/landuse_record.h"

using landuse_fixtures::BlockEntry;
using landuse_fixtures::CapturedLog;
using landuse_fixtures::OneCellGrid;
using landuse_fixtures::OneCellStack;
using landuse_fixtures::Series;
using P = LandUseParameter;

namespace {

// 0 stands for a call that threw nothing; an exception of another type passes through and fails
// the test.
int ThrownCode(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

std::vector<int> CurrentDays(const LandUseRecord& r, DiagnosticsLog& log, int startDay, double altitude) {
    std::vector<int> current(r.SampleDayCount + 1);
    r.UpdateSampleDays(log, startDay, altitude, current);
    return current;
}

struct DateCase {
    int day, month, year, dayOfYear;
};

TEST(LandUseDayOfYear, GregorianCalendar) {
    // 1900 and 2100 are no leap years, 2000 is: 1 March is day 60 or 61 accordingly. Day 0 of
    // January is accepted and gives 0.
    const DateCase cases[] = {
        {1, 1, 2001, 1},    {0, 1, 2001, 0},     {1, 3, 1900, 60},    {1, 3, 2000, 61},  {1, 3, 2004, 61},
        {1, 3, 2001, 60},   {31, 12, 2001, 365}, {31, 12, 2000, 366}, {29, 2, 2100, 60},
        // Months beyond December add January..November only; month 0 adds nothing.
        {1, 13, 2001, 335}, {5, 0, 2001, 5},
    };
    for (const DateCase& c : cases) {
        EXPECT_EQ(LandUseRecord::GetDayOfYear(c.day, c.month, c.year), c.dayOfYear)
            << c.day << "." << c.month << "." << c.year;
    }
    for (const DateCase& c : {DateCase{32, 12, 2000, 0}, DateCase{-1, 1, 2001, 0}, DateCase{400, 1, 2001, 0}}) {
        EXPECT_EQ(ThrownCode([&] { LandUseRecord::GetDayOfYear(c.day, c.month, c.year); }), 150)
            << c.day << "." << c.month << "." << c.year;
    }
}

// Sample days 60, 150, 300 with the values 1, 4, 2: element 0 is day 300 - 366.
TEST(LandUseInterpolation, SampleDaysWrapOverTheYearEnd) {
    CapturedLog out;
    const LandUseRecord r = BlockEntry(2, {60, 150, 300}, {1, 4, 2});
    const auto lai = [&](int day) { return r.InterpolateParameter(P::LAI, out.log(), day, 1, 1, 1, 400); };
    EXPECT_EQ(lai(60), 1);
    EXPECT_EQ(lai(150), 4);
    EXPECT_EQ(lai(300), 2);
    EXPECT_DOUBLE_EQ(lai(105), 2.5);
    // Before the first and after the last sample day: between day -66 (value 2) and day 60 (value 1).
    EXPECT_DOUBLE_EQ(lai(30), 156.0 / 126);
    // Day 330 counts as 330 - 366 = -36, 30 of the 126 days into the gap: 2 * 96 / 126 + 1 * 30 /
    // 126 = 222 / 126.
    EXPECT_DOUBLE_EQ(lai(330), 222.0 / 126);
    EXPECT_DOUBLE_EQ(lai(366), 186.0 / 126);
    // Interval k ends on sample day k, that day included: 60 belongs to 1 and 61 to 2. Days after
    // the last sample day get one more than the number of sample days, here 4.
    for (const auto& [day, interval] : std::vector<std::pair<int, int>>{{30, 1}, {60, 1}, {61, 2}, {300, 3}, {301, 4}}) {
        EXPECT_EQ(r.FindSampleInterval(out.log(), day, -1, 400), interval) << day;
    }
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseInterpolation, AltitudeShiftsSampleDays) {
    CapturedLog out;
    struct Case {
        double altDep, altitude;
        std::vector<int> current;
    };
    // The shift is AltDep times the height above 400 m: 0.025 * 1000 = 25 days. Element 0 keeps
    // the table's last day less 366, here -66, in each case.
    const Case cases[] = {
        {0.025, 400, {-66, 60, 150, 300}},
        {0.025, 1400, {-66, 85, 175, 325}},
        {0.025, 300, {-66, 58, 148, 298}},  // -2.5 truncates toward zero
        {-0.025, 1400, {-66, 35, 125, 275}},
    };
    for (const Case& c : cases) {
        LandUseRecord r = BlockEntry(2, {60, 150, 300}, {1, 4, 2});
        r.AltDep.assign(4, c.altDep);
        EXPECT_EQ(CurrentDays(r, out.log(), -1, c.altitude), c.current) << c.altDep << " at " << c.altitude;
    }
    // The wrap interval starts at the unshifted last day, so the value right after a shifted last day is not P[n].
    LandUseRecord r = BlockEntry(2, {60, 150, 300}, {1, 4, 2});
    r.AltDep.assign(4, 0.025);
    EXPECT_EQ(r.InterpolateParameter(P::VCF, out.log(), 325, 1, 1, 1, 1400), 2);
    // Day 326 counts as -40, 26 days after -66, in a gap of 151 days up to day 85: (2 * 125 + 1 *
    // 26) / 151.
    EXPECT_DOUBLE_EQ(r.InterpolateParameter(P::VCF, out.log(), 326, 1, 1, 1, 1400), 276.0 / 151);
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseInterpolation, SampleDayOutOfRangeIsFatal) {
    struct Case {
        const char* name;
        int method;
        std::vector<int> days;
        double altDep, altitude;
        int startDay;
        std::string console;  // empty: the call passes
    };
    // Day 1 at 200 m moves by 0.025 * -200 = -5 to -4 and is refused, while -1 and 0 still pass.
    // Sample days are checked even outside the interval that holds the asked day: day 10 is
    // wanted, yet 350 + 25 = 375 stops the call. With a start day, the fix point after it is the
    // start plus its offset, 350 + 30 = 380. A start of -1 means not reached, but -2 is an error.
    const Case cases[] = {
        {"shift below -1", 2, {1, 150, 300}, 0.025, 200, -1,
         "\n---ERROR--\naltitude correction resulted in a Julian day of -4 for fix point 1 (JD should be between 1 "
         "and 366)\n"},
        {"shift to -1 passes", 2, {1, 150, 300}, 0.025, 300, -1, ""},
        {"shift to 0 passes", 2, {1, 150, 300}, 0.025, 360, -1, ""},
        {"shift above 366, also after the day", 2, {1, 150, 350}, 0.025, 1400, -1,
         "\n---ERROR--\naltitude correction resulted in a Julian day of 375 for fix point 3 (JD should be between 1 "
         "and 366)\n"},
        {"start day", 3, {1, -1, 30, 366}, 0, 400, 400,
         "\n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of 400 for fix point 2 "
         "(JD should be between 1 and 366)\n"},
        {"start day -2", 3, {1, -1, 30, 366}, 0, 400, -2,
         "\n---ERROR--\ndynamic phenology (method 1 or 2 at TStart) resulted in a Julian day of -2 for fix point 2 "
         "(JD should be between 1 and 366)\n"},
        {"after the start day", 3, {1, -1, 30, 366}, 0, 400, 350,
         "\n---ERROR--\ndynamic phenology (method 1 or 2 after TStart) resulted in a Julian day of 380 for fix point "
         "3 (JD should be between 1 and 366)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LandUseRecord r = BlockEntry(c.method, c.days, std::vector<double>(c.days.size(), 1.0));
        r.AltDep.assign(r.JulDays.size(), c.altDep);
        OneCellGrid start(c.startDay);
        if (c.method == 3) r.PhenoStartGrids = start.Link();
        CapturedLog out;
        const int code = ThrownCode([&] { r.InterpolateParameter(P::LAI, out.log(), 10, 1, 1, 1, c.altitude); });
        // An empty expected text doubles as the sign that nothing is thrown.
        EXPECT_EQ(code, c.console.empty() ? 0 : 152);
        EXPECT_EQ(out.Console(), c.console);
    }
}

TEST(LandUseInterpolation, RootDepthFailureNamesTheCell) {
    LandUseRecord r = BlockEntry(2, {1, 150, 300}, {1, 2, 3});
    r.AltDep.assign(4, 0.025);
    const std::string shift =
        "\n---ERROR--\naltitude correction resulted in a Julian day of -4 for fix point 1 (JD should be between 1 and "
        "366)\n";
    CapturedLog root;
    // Root depth adds the cell, altitude, day and record to the log after the shift message, where
    // LAI leaves it at that message. The unequal values 3 and 4 show which argument goes to i and
    // which to j.
    EXPECT_EQ(ThrownCode([&] { r.InterpolateParameter(P::RootDepth, root.log(), 100, 1, 3, 4, 200); }), 152);
    EXPECT_EQ(root.Console(), shift + "Coordinates: i=3, j=4\nLayer=1\nAltitude=200m\nJulday=100\nLanduse Code=7\n"
                                      "TStart=-1\n");
    CapturedLog lai;
    EXPECT_EQ(ThrownCode([&] { r.InterpolateParameter(P::LAI, lai.log(), 100, 1, 3, 4, 200); }), 152);
    EXPECT_EQ(lai.Console(), shift);
}

// DynamicPhenology_1 with the sample days 1, -1, 30, 366: the second stands
// for the cell's start day, the third counts 30 days after it.
TEST(LandUseInterpolation, PhenologyStartFixPoint) {
    CapturedLog out;
    LandUseRecord r = BlockEntry(3, {1, -1, 30, 366}, {10, 20, 30, 40});
    // BlockEntry takes the first negative sample day as the start fix point; the checks below rest
    // on that index, hence the assertion that stops the test.
    ASSERT_EQ(r.TStartFixPoint, 2);
    // The start fix point and the day after it do not move with altitude.
    r.AltDep = {0, 0, 0.025, 0.025, 0};
    const auto lai = [&](int day) { return r.InterpolateParameter(P::LAI, out.log(), day, 1, 1, 1, 1400); };

    // Not linked, or start not yet reached: the value before the start holds all season.
    for (const int day : {1, 2, 100, 366}) EXPECT_EQ(lai(day), 10) << day;
    OneCellGrid start(-1);
    r.PhenoStartGrids = start.Link();
    // Days 2 and 3 are -1 and -1 + 30 = 29 although their AltDep of 0.025 would add 25 days at
    // 1400 m.
    EXPECT_EQ(CurrentDays(r, out.log(), -1, 1400), std::vector<int>({0, 1, -1, 29, 366}));
    for (const int day : {2, 100, 366}) EXPECT_EQ(lai(day), 10) << day;

    start.Set(120.9);  // whole days toward zero
    // The start day 120 still belongs to the interval before it and gives 10; the interval after
    // it begins with the 20 of the start fix point. From there the value runs to 30 at day 120 +
    // 30 = 150, so day 135 is halfway.
    for (const int day : {2, 120}) EXPECT_EQ(lai(day), 10) << day;
    EXPECT_DOUBLE_EQ(lai(135), 25);
    EXPECT_EQ(lai(150), 30);
    EXPECT_DOUBLE_EQ(lai(258), 35);
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseInterpolation, CellSampleDaysOfDynamicPhenology34) {
    CapturedLog out;
    // DynamicPhenology_3: level 3 not yet reached; the value follows the forcing sum
    // from the threshold in force (50) towards the next one (200).
    LandUseRecord forcing = BlockEntry(5, {1, 100, 200, 366}, {10, 20, 30, 40});
    forcing.ForcingThreshold = Series({0, 0, 200, 0});
    // Level 0 carries the threshold in force; levels 1 to 4 are the cell's sample days, with -1
    // for a stage not reached.
    OneCellStack stages({50, 1, 100, -1, 366});
    OneCellGrid sum(125);
    forcing.StartTimeStacks = stages.Link();
    forcing.ForcingSumGrids = sum.Link();
    // The sum 125 lies (125 - 50) / (200 - 50) = 0.5 of the way between the thresholds, so the
    // result is midway between 20 and 30. Day 150 does not set the weight.
    EXPECT_DOUBLE_EQ(forcing.InterpolateParameter(P::LAI, out.log(), 150, 1, 1, 1, 400), 25);
    // Towards a stage without a threshold, the day decides.
    EXPECT_DOUBLE_EQ(forcing.InterpolateParameter(P::LAI, out.log(), 50, 1, 1, 1, 400), 10.0 * 50 / 99 + 20.0 * 49 / 99);

    // DynamicPhenology_4 follows the cell's own days, without altitude shift.
    LandUseRecord own = BlockEntry(6, {1, 100, 200, 300}, {10, 20, 30, 40});
    own.AltDep.assign(5, 0.025);
    OneCellStack days({0, 1, 100, 200, 300});
    own.StartTimeStacks = days.Link();
    const auto lai = [&](int day) { return own.InterpolateParameter(P::LAI, out.log(), day, 1, 1, 1, 1400); };
    EXPECT_EQ(lai(100), 20);
    EXPECT_DOUBLE_EQ(lai(150), 25);
    EXPECT_DOUBLE_EQ(lai(350), 45);  // past the last day the last interval goes on
    // An interval ending at a stage not yet reached is used as it is.
    OneCellStack pending({0, 1, 100, -1, 366});
    own.StartTimeStacks = pending.Link();
    // The interval runs from day 100 to day -1, a length of -101: 20 + 10 * 50 / -101 = 1520 /
    // 101, so the value falls although the table rises to 30.
    EXPECT_DOUBLE_EQ(lai(150), 1520.0 / 101);
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseInterpolation, MonthlyResistancesOfSingleLineEntries) {
    CapturedLog out;
    LandUseRecord r;
    r.Code = 3;
    r.Method = 1;
    // Fourteen elements, so that the months wrap round: 0 repeats December and 13 repeats January.
    r.rsc.resize(14);
    for (int m = 1; m <= 12; ++m) r.rsc[m] = 10.0 * m;
    r.rsc[0] = r.rsc[12];
    r.rsc[13] = r.rsc[1];
    r.rs_evaporation = r.rsc;
    for (double& v : r.rs_evaporation) v *= 2;
    struct Case {
        int day, month, year;
        double rsc;
    };
    // A month's own value holds on its 15th and neighbours are blended in between. On 14 March
    // 2001 February's 20 weighs 5/31 and March's 30 weighs 26/31, giving 880/31; in the leap year
    // 2000 the weights are 4/31 and 27/31. 1 January reaches back to December: (15 * 120 + 16 *
    // 10) / 31.
    const Case cases[] = {
        {1, 1, 2001, 1960.0 / 31},  {14, 3, 2001, 880.0 / 31}, {14, 3, 2000, 890.0 / 31},
        {15, 3, 2001, 30},          {20, 2, 2000, 630.0 / 29}, {31, 12, 2001, 1960.0 / 31},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(r.GetRscOnDate(out.log(), c.day, c.month, c.year, 1, 400, 1, 1), c.rsc)
            << c.day << "." << c.month << "." << c.year;
    }
    EXPECT_EQ(r.GetRsEvaporationOnDate(out.log(), 15, 3, 2001, 1, 400, 1, 1), 60);
    // A single-line entry has no interception resistances: those of a block entry without the key.
    EXPECT_EQ(r.GetRsInterceptionOnDate(out.log(), 15, 3, 2001, 1, 400, 1, 1), 20);
    // Elements 0 and 13 exist in the series, but as months they are refused with 154.
    for (const int month : {0, 13}) {
        EXPECT_EQ(ThrownCode([&] { r.GetRscOnDate(out.log(), 15, month, 2001, 1, 400, 1, 1); }), 154);
    }
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseInterpolation, DateOperationsOfBlockEntries) {
    CapturedLog out;
    LandUseRecord r = BlockEntry(2, {60, 150, 300}, {1, 4, 2});
    r.AltDep.assign(4, 0.025);
    // 15 April 2001 is day 105.
    EXPECT_DOUBLE_EQ(r.GetRscOnDate(out.log(), 15, 4, 2001, 1, 400, 1, 1), 2.5);
    EXPECT_DOUBLE_EQ(r.GetAlbedoOnDate(out.log(), 15, 4, 2001, 1, 400, 1, 1), 2.5);
    EXPECT_DOUBLE_EQ(r.GetResidueCoverageOnDate(out.log(), 15, 4, 2001, 1, 400, 1, 1), 2.5);
    // 24 June 2001 is day 175, the shifted second sample day at 1400 m.
    EXPECT_EQ(r.GetStemDiameterOnDate(out.log(), 24, 6, 2001, 1, 1400, 1, 1), 4);
    // 334 + 40 = 374 is past 366, so the date is refused with the same code as in GetDayOfYear.
    EXPECT_EQ(ThrownCode([&] { r.GetAlbedoOnDate(out.log(), 40, 12, 2001, 1, 400, 1, 1); }), 150);
    // The n-factor keeps the table's sample days: 30 May 2001 is day 150.
    EXPECT_EQ(r.GetNFactorOnDate(out.log(), 30, 5, 2001, 0, 0), 4);
    EXPECT_EQ(ThrownCode([&] { r.GetNFactorOnDate(out.log(), 40, 12, 2001, 0, 0); }), 150);

    // Series an entry lacks answer like a block entry without the key.
    LandUseRecord bare = r;
    bare.SR_StemDiameter.clear();
    bare.SR_ResidCovrg.clear();
    bare.NFactor.clear();
    EXPECT_EQ(bare.GetStemDiameterOnDate(out.log(), 15, 4, 2001, 1, 400, 1, 1), 0.01);
    EXPECT_EQ(bare.GetResidueCoverageOnDate(out.log(), 15, 4, 2001, 1, 400, 1, 1), 0.01);
    EXPECT_EQ(bare.GetNFactorOnDate(out.log(), 15, 4, 2001, 0, 0), -1);
    EXPECT_EQ(out.Console(), "");
}

// start and stop are numbers of sample days, not days of the year. Both results are the asked day
// itself for yes and -1 for no; a start of 0 gives 0 for inPeriod, and a stop of 0 gives 0 for
// stopDay.
struct BalanceCase {
    int start, stop;
    double altitude;
    int day;
    double inPeriod, stopDay;
};

TEST(LandUseBalancePeriod, OnCurrentSampleDays) {
    // With start 2 and stop 3, day 150 answers yes to the first question and day 300 to the
    // second; 149 and 151 answer no to both. At 1400 m the same answers move to 175 and 325. A
    // stop number beyond the last sample day, such as 1000, gives no stop day in these cases.
    const BalanceCase cases[] = {
        {0, 0, 400, 150, 0, 0},
        {0, 1000, 400, 150, 0, -1},
        {2, 3, 400, 150, 150, -1},
        {2, 3, 400, 149, -1, -1},
        {2, 3, 400, 151, -1, -1},
        {2, 3, 400, 300, -1, 300},
        {2, 3, 400, 60, -1, -1},
        {2, 3, 1400, 150, -1, -1},
        {2, 3, 1400, 175, 175, -1},
        {2, 3, 1400, 325, -1, 325},
        // A stop before the start closes the window at the last sample day.
        {2, 1, 400, 300, 300, -1},
        {2, 1, 400, 60, -1, 60},
        {1, 1000, 400, 60, 60, -1},
        {1, 1000, 400, 366, -1, -1},
    };
    CapturedLog out;
    for (const BalanceCase& c : cases) {
        LandUseRecord r = BlockEntry(2, {60, 150, 300}, {1, 4, 2});
        r.AltDep.assign(4, 0.025);
        r.StartVegetationPeriodForBalance = c.start;
        r.StopVegetationPeriodForBalance = c.stop;
        EXPECT_EQ(r.IsInBalancePeriod(out.log(), c.day, 1, 1, 1, c.altitude), c.inPeriod)
            << c.start << "-" << c.stop << " day " << c.day << " at " << c.altitude;
        EXPECT_EQ(r.IsBalanceStopDay(out.log(), c.day, 1, 1, 1, c.altitude), c.stopDay)
            << c.start << "-" << c.stop << " day " << c.day << " at " << c.altitude;
    }
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseBalancePeriod, OnCellSampleDays) {
    // With the cell's own days the period is a whole span: from day 100 up to 199, with 200 as the
    // stop day and no longer inside.
    const BalanceCase cases[] = {
        {2, 3, 400, 99, -1, -1},   {2, 3, 400, 100, 100, -1}, {2, 3, 400, 150, 150, -1},
        {2, 3, 400, 199, 199, -1}, {2, 3, 400, 200, -1, 200}, {2, 3, 400, 201, -1, -1},
        {0, 0, 400, 150, 0, 0},
    };
    CapturedLog out;
    OneCellStack days({0, 1, 100, 200, 300});
    for (const BalanceCase& c : cases) {
        LandUseRecord r = BlockEntry(6, {1, 100, 200, 300}, {1, 2, 3, 4});
        r.StartTimeStacks = days.Link();
        r.StartVegetationPeriodForBalance = c.start;
        r.StopVegetationPeriodForBalance = c.stop;
        EXPECT_EQ(r.IsInBalancePeriod(out.log(), c.day, 1, 1, 1, c.altitude), c.inPeriod) << "day " << c.day;
        EXPECT_EQ(r.IsBalanceStopDay(out.log(), c.day, 1, 1, 1, c.altitude), c.stopDay) << "day " << c.day;
    }
    EXPECT_EQ(out.Console(), "");
}

TEST(LandUseInterpolation, EntriesWithoutValuesAreRefused) {
    CapturedLog none;
    LandUseRecord empty = BlockEntry(2, {60}, {1});
    empty.SampleDayCount = 0;
    empty.JulDays = {0};
    EXPECT_EQ(ThrownCode([&] { empty.InterpolateParameter(P::LAI, none.log(), 100, 1, 1, 1, 400); }), 29);
    EXPECT_EQ(none.Console(),
              "landuse table code 7: no sample days (\"JulDays\"), its parameters cannot be interpolated\n");
    // Without a balance period nothing is interpolated.
    EXPECT_EQ(empty.IsInBalancePeriod(none.log(), 100, 1, 1, 1, 400), 0);

    CapturedLog shortSeries;
    LandUseRecord r = BlockEntry(2, {60, 150, 300}, {1, 4, 2});
    // Three sample days need four elements, element 0 included; the message names the parameter
    // that was asked for.
    r.Z0.resize(2);
    EXPECT_EQ(ThrownCode([&] { r.InterpolateParameter(P::Z0, shortSeries.log(), 100, 1, 1, 1, 400); }), 29);
    EXPECT_EQ(shortSeries.Console(), "landuse table code 7: parameter \"Z0\" has fewer values than sample days\n");
}

}  // namespace
