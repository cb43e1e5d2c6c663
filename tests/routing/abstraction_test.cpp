// Abstractions: the entry, the amounts of each mode, the rule tables and
// their schedule, the output file and the pairing with internal inflows.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

namespace {

// Checks how much water an abstraction takes, where it goes and what is written, at two levels.
// The first fixture drives one AL_class directly: Read parses an entry, ReadRules adds a table and
// schedule for the rule modes, and the amount calls then work on that same object. The second
// fixture builds a whole model, where InitializeRouting pairs internal abstractions with inflows
// before Step moves any water. Failures are compared by thrown code and captured log text. This
// string completes an inflow entry, and the model tests expect the water to come through it
// unchanged.
const std::string kPassing = " =0 =10 =5 =20 =50 =30 =15 =0.001 =10 =10\n";

// One abstraction of TG 3 (60 km2, factor 1, hourly) read from an entry text.
class Abstraction : public RoutingModel {
protected:
    Abstraction() { abstraction.Setup(capture.log(), nullptr, 0, 3, 60, 1, 60, capture.dir().path().string() + "/"); }

    // The code the entry ends with, 0 when it is read.
    int Read(const std::string& entry, int number = 2) {
        std::size_t position = 0;
        // ThrownCode yields -1 when nothing is thrown, which the next line turns into 0. The
        // default number 2 is why the rule sections and messages in these tests name abstraction
        // 2.
        const int code = ThrownCode([&] { abstraction.ReadParameters(number, entry, position, 2021, 4, 1, 1); });
        return code == -1 ? 0 : code;
    }

    // Rules of abstraction 2 from a control file holding the given section body.
    int ReadRules(const std::string& body) {
        // The section [other] comes first so that the reader has to search for its own section
        // instead of starting at the top of the file.
        return ReadRuleText(capture.dir() / "rules.txt", "[other]\n1\n[abstraction_rule_abstraction_2]\n" + body,
                            [&](std::FILE* file) { abstraction.ReadRules(file); });
    }

    // One m3/s for t minutes is 60 t m3, and spread over A km2 that is 0.06 t / A mm. With 60
    // minutes and 60 km2, 1 m3/s gives 0.06 mm.
    double Mm(double m3s) const { return m3s * 0.06 * 60 / 60; }

    AL_class abstraction;
    // One row with slots 0 to 7, all dry, so there is flow at a target only where a test puts it.
    std::vector<std::vector<double>> routed{std::vector<double>(8, 0.0)};
};

// The first line holds the number of rows and then the last day of the year of each period. Each
// table row is a flow followed by one amount per period, and the key lines also carry one value
// per period, so three everywhere.
const char* kRules =
    "3 100 250 300\n"
    "1 0 0 0\n"
    "5 2 4 6\n"
    "9 4 8 12\n"
    "TargetCap = 10 20 30\n"
    "WeekDays = 2 1234567 67\n"
    "start_hour = 0 6 8\n"
    "stop_hour = 24 18 20\n";

}  // namespace

TEST_F(Abstraction, MinimumShareAndMaximum) {
    ASSERT_EQ(Read("= extern out.txt 2 0.5 10 mm"), 0) << capture.Take();
    struct Case {
        double reference, total, expected;
    };
    // The share is taken from the full reference but limited by what is left. In the third case (3
    // - 2) * 0.5 = 0.5, yet only 3 - 0.8 - 2 = 0.2 remains above the minimum. In the fourth, 98 *
    // 0.5 = 49 is cut to 10.
    const Case cases[] = {{1.5, 0, 0},    // below the minimum
                          {4, 0, 1},      // (4 - 2) * 0.5
                          {3, 0.8, 0.2},  // leaves exactly the minimum
                          {100, 0, 10},   // never above the maximum
                          {2, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        // The call adds its amount to the total in place, so each case works on a copy and c.total
        // stays available for the comparison.
        double total = c.total;
        double reference = c.reference;
        EXPECT_NEAR(abstraction.ComputeAbstraction(routed, total, reference, 2021, 4, 1, 1), c.expected, 1e-12);
        EXPECT_NEAR(total, c.total + c.expected, 1e-12);
    }
}

TEST_F(Abstraction, UnitWordsConvertMinimumAndMaximumOnly) {
    // A closing bracket may stick to the unit word. Values in l/s are kept as they stand, just
    // like mm.
    const std::pair<const char*, bool> cases[] = {
        {"m^3/s", true}, {"m3/s)", true}, {"m3s", true}, {"mm", false}, {"l/s", false}};
    for (const auto& [unit, converted] : cases) {
        SCOPED_TRACE(unit);
        ASSERT_EQ(Read(std::string("= intern 1 0.5 2 ") + unit), 0) << capture.Take();
        EXPECT_EQ(abstraction.abstractionMode, AL_class::kIntern);
        // 1 m3/s becomes 0.06 mm and 2 m3/s become 0.12 mm. The share is a pure ratio and stays
        // 0.5 for every unit.
        EXPECT_DOUBLE_EQ(abstraction.minimumFlow, converted ? Mm(1) : 1);
        EXPECT_DOUBLE_EQ(abstraction.maximumAbstraction, converted ? Mm(2) : 2);
        EXPECT_EQ(abstraction.abstractionShare, 0.5);
    }
    EXPECT_FALSE(std::filesystem::exists(capture.dir() / "out.txt"));
}

TEST_F(Abstraction, RuleTablePeriodsAndTargetCap) {
    ASSERT_EQ(Read("= intern_with_rule)"), 0) << capture.Take();
    ASSERT_EQ(ReadRules(kRules), 0) << capture.Take();
    EXPECT_EQ(abstraction.ruleRowCount, 3);
    EXPECT_EQ(abstraction.periodCount, 3);
    struct Period {
        std::int64_t month, day;
        int period;
    };
    // The last day of a period still belongs to it: 10 April is day 100 and in period 1, 11 April
    // is day 101 and in period 2. Day 300, 27 October, ends period 3, and later days stay in it
    // instead of wrapping round to period 1.
    for (const Period& p : {Period{4, 10, 1}, Period{4, 11, 2}, Period{10, 27, 3}, Period{12, 31, 3}}) {
        EXPECT_EQ(abstraction.PeriodOf(p.month, p.day), p.period) << p.month << "." << p.day;
    }
    struct Value {
        int period;
        double flow, expected;
    };
    // Amounts are interpolated between rows: in period 1 a flow of 3 lies halfway between 1 and 5
    // and gives half of 2, in period 2 a flow of 7 gives the middle of 4 and 8. Above the last row
    // its amount is kept, so 12 gives 12 in period 3.
    for (const Value& v : {Value{1, 1, 0}, Value{1, 0.5, 0}, Value{1, 3, 1}, Value{2, 7, 6}, Value{3, 12, 12}}) {
        EXPECT_DOUBLE_EQ(abstraction.TableValue(v.period, v.flow), v.expected) << v.period << " " << v.flow;
    }
    // Unconnected, then with 8 m3/s already at the target under the cap of 10.
    EXPECT_DOUBLE_EQ(abstraction.LookupRuleAmount(routed, 2021, 1, 5, 1, 12), Mm(4));
    // The abstraction stays connected to slot 5 from here on, also after the rules are read again,
    // and the last check of this test depends on that.
    abstraction.SetTarget(5, 7, 120, 2, 60);
    // This is 0.48 mm, or 8 m3/s over 60 km2 in an hour. The table would give 4 m3/s for a flow of
    // 12, but the cap leaves room for only 2. The factor 16.6666667 is rounded, hence the
    // tolerance in the next check.
    routed[0][5] = 8 / (60 * 16.6666667 / 60);
    EXPECT_NEAR(abstraction.LookupRuleAmount(routed, 2021, 1, 5, 1, 12), Mm(2), 1e-9);

    // Without the cap line every cap is -1: a connected abstraction takes nothing.
    ASSERT_EQ(ReadRules("2\n1 0\n5 4\nno cap here\n"), 0) << capture.Take();
    EXPECT_EQ(abstraction.periodCount, 1);
    // Periods count from 1, so index 1 is the cap of the only period.
    EXPECT_EQ(abstraction.targetCap[1], -1);
    EXPECT_EQ(abstraction.LookupRuleAmount(routed, 2021, 6, 5, 1, 9), 0);
}

TEST_F(Abstraction, ScheduleByWeekdayAndHourInAnyTimeZone) {
    ASSERT_EQ(Read("= intern_with_rule_from_reservoir"), 0) << capture.Take();
    // The innermost vectors are empty, so the calls below must manage without reading a value from
    // them.
    const std::vector<std::vector<std::vector<double>>> history(1, std::vector<std::vector<double>>(8));
    // Weekday and hour have to follow from the model date alone, whatever local time the machine
    // uses. A failing ASSERT inside the lambda leaves only the lambda, so the remaining checks
    // still run.
    InEachTimeZone([&] {
        // The 4 expected below is the table amount itself: unlike LookupRuleAmount, the schedule
        // call returns it without converting it to mm.
        ASSERT_EQ(ReadRules("2\n1 0\n5 4\n\n\n"), 0);
        // No WeekDays line: every day and hour; a zero date: nothing.
        EXPECT_DOUBLE_EQ(abstraction.ApplyRuleSchedule(history, 2021, 7, 14, 3, 5), 4);
        EXPECT_EQ(abstraction.ApplyRuleSchedule(history, 0, 0, 0, 0, 5), 0);
        // WeekDays without hour lines never applies.
        ASSERT_EQ(ReadRules("2\n1 0\n5 4\n\nWeekDays = 1234567\n\n\n"), 0);
        EXPECT_EQ(abstraction.ApplyRuleSchedule(history, 2021, 7, 14, 3, 5), 0);
        // Tuesdays from 0 to 12 h; hour 0 of Wednesday 14 July 2021 is still Tuesday.
        ASSERT_EQ(ReadRules("2\n1 0\n5 4\n\nWeekDays = 2\nstart_hour = 0\nstop_hour = 12\n"), 0);
        struct Case {
            std::int64_t day, hour;
            double expected;
        };
        // The stop hour is included: hour 12 still takes water, hour 13 does not. Hour 0 on the
        // 14th changes the weekday to the day before but is still compared as 0, since 24 would
        // lie beyond the stop hour 12.
        for (const Case& c : {Case{13, 1, 4}, Case{13, 12, 4}, Case{13, 13, 0}, Case{14, 0, 4}, Case{14, 1, 0}}) {
            EXPECT_EQ(abstraction.ApplyRuleSchedule(history, 2021, 7, c.day, c.hour, 5), c.expected)
                << c.day << " " << c.hour;
        }
    });
    // 1 January 2021 at hour 0 is 31 December 2020, a Thursday.
    EXPECT_EQ(AL_class::Weekday(2020, 12, 31), 4);
    // Monday counts as 1, so this is a Tuesday. The year 2000 is a leap year only because it is
    // divisible by 400, which a shorter leap year rule could miss.
    EXPECT_EQ(AL_class::Weekday(2000, 2, 29), 2);
}

TEST_F(Abstraction, RuleSectionFailures) {
    ASSERT_EQ(Read("= extern_with_rule flow.txt"), 0) << capture.Take();
    struct Case {
        const char* what;
        std::string body;
        const char* message;
    };
    // In the first case two day numbers call for two amounts per row, but the second row has one.
    // In the last case two rows are announced and the file ends after one, which is reported like
    // a short row.
    const Case cases[] = {
        {"short row", "2 100 200\n1 0 0\n5 4\n", "[abstraction_rule_abstraction_2]: a table row holds fewer values"},
        {"short key line", "1\n1 0\nTargetCap = \n", "[abstraction_rule_abstraction_2]: TargetCap holds fewer values"},
        {"end of file", "2\n1 0\n", "[abstraction_rule_abstraction_2]: a table row holds fewer values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReadRules(c.body), 17);
        EXPECT_NE(capture.Take().find(c.message), std::string::npos);
    }
    // Written by hand because the fixture's ReadRules always adds the section of abstraction 2,
    // which has to be absent here.
    WriteFile(capture.dir() / "rules.txt", "[abstraction_rule_abstraction_3]\n1\n");
    std::FILE* file = std::fopen((capture.dir() / "rules.txt").c_str(), "r");
    EXPECT_EQ(ThrownCode([&] { abstraction.ReadRules(file); }), 34);
    std::fclose(file);
    // The whole log can be compared because the loop above has already taken the earlier messages.
    EXPECT_EQ(capture.Take(), "section [abstraction_rule_abstraction_2] not found in control file\n");
    // The first line counts numbers up to the first other word.
    ASSERT_EQ(ReadRules("1 50 # periods\n1 0\n\n\n\n\n"), 0);
    // The 50 is the only day number, since counting stops at the word after it.
    EXPECT_EQ(abstraction.periodCount, 1);
}

TEST_F(Abstraction, FromFileInput) {
    const auto input = capture.dir() / "in.txt";
    const std::string entry = "= from_file input_file = " + input.string() + " = 0 = taken.txt";
    // The reading starts at hour 1, so the row of hour 0 has to be skipped; its 7 would stand out
    // in the results.
    WriteFile(input, "YY MM DD HH q\n2021 4 1 0 7\n2021 4 1 1 1\n2021 4 1 2 -9999\n2021 4 1 3 2\n");
    ASSERT_EQ(Read(entry), 0) << capture.Take();
    std::vector<double> taken;
    // Three rows remain from hour 1 on, so the fourth and fifth step run past the end of the file.
    for (int step = 0; step < 5; ++step) {
        double total = 0;
        double reference = 100;
        taken.push_back(abstraction.ComputeAbstraction(routed, total, reference, 2021, 4, 1, 1 + step));
    }
    // Missing takes nothing; the end of the file repeats the last row.
    EXPECT_EQ(taken, (std::vector<double>{Mm(1), 0, Mm(2), Mm(2), Mm(2)}));
    EXPECT_TRUE(std::filesystem::exists(capture.dir() / "taken.txt"));

    // The file now begins one hour after the requested start. Such a start is refused, not moved
    // to the next row.
    WriteFile(input, "2021 4 1 2 7\n2021 4 1 3 1\n");
    EXPECT_EQ(Read(entry), 38);
    EXPECT_EQ(capture.Take(), "starting date 1.4.2021, 1. h in " + input.string() + " not found.\n");
    EXPECT_EQ(Read("= from_file input_file = missing.txt = 0 = taken.txt"), 37);
    EXPECT_EQ(capture.Take(), "error opening missing.txt for abstraction 2\n");
}

TEST_F(Abstraction, OutputFileAndItsFlush) {
    // Tracers count from 1: entry 0 is unused, which is why two entries go with a tracer count of
    // 1.
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "chl";
    abstraction.Setup(capture.log(), tracers.data(), 1, 3, 60, 1, 60, capture.dir().path().string() + "/");
    // The directory sub does not exist, so the path cannot be opened although it leads back to the
    // folder of the test. The same object can read a valid entry afterwards.
    ASSERT_EQ(Read("= extern sub/../out.txt) 0 1 10 mm"), 37);
    ASSERT_EQ(Read("= extern out.txt) 0 1 10 mm"), 0) << capture.Take();
    const auto file = capture.dir() / "out.txt";
    const std::string header = "YY\tMM\tDD\tHH\tm^3/s\tchl\nabstraction_2\nYY\tMM\tDD\tHH\tm^3/s\tchl\n";
    EXPECT_EQ(ReadFile(file), header);
    // Each row holds the flow first and then one value per tracer.
    const double first[] = {1.5, 0.25};
    const double second[] = {0.000125, 3};
    abstraction.AppendOutputRow(2021, 4, 1, 1, first);
    abstraction.AppendOutputRow(2021, 4, 1, 2, second);
    // Drops what has been logged so far, so that the flush message can be compared as a whole.
    capture.Take();
    abstraction.FlushBuffer(1);
    EXPECT_EQ(ReadFile(file), header + "2021\t 4\t 1\t 1\t1.5\t0.25\n2021\t 4\t 1\t 2\t0.000125\t3\n");
    EXPECT_EQ(capture.Take(), "flushing to disk: " + file.string() + " (2097152 buffersize)\n");
    abstraction.FlushBuffer(1);  // nothing buffered
    EXPECT_EQ(capture.Take(), "");

    // A row has to be waiting, because a flush with an empty buffer does nothing. The directory
    // put in place of the file then makes opening it fail.
    abstraction.AppendOutputRow(2021, 4, 1, 3, first);
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(ThrownCode([&] { abstraction.FlushBuffer(1); }), 65);
    EXPECT_NE(capture.Take().find("error opening reservoir file " + file.string() + "\n"), std::string::npos);
}

// The abstractions in a routing model over three subbasins of 20, 30 and 50 km2.
class Abstractions : public RoutingModel {
protected:
    Abstractions() { UseZones({100, 0.2, 0.3, 0.5}); }

    // The runoff of 1, 2 and 3 mm has to be set before InitializeRouting, which already routes
    // with it. A failed build comes back as null, so callers check the model first.
    std::unique_ptr<abflussmodellklasse> Start(const std::string& descriptions) {
        auto model = Build(Section(descriptions, "1 1000 30 1\n"));
        if (!model) return model;
        runoff.rows = {{0, 1, 2, 3}};
        model->SetTotalRunoff(&runoff);
        model->InitializeRouting();
        return model;
    }

    // The model is given a pointer to this, so it has to outlive the model, and a test can change
    // the runoff between two steps.
    SubbasinTracerArray runoff;
};

TEST_F(Abstractions, PairingFailures) {
    const std::string inflow = "TG 3 =50 =1\nZL 1 = intern" + kPassing;
    struct Case {
        const char* what;
        std::string descriptions;
        int code;
        const char* message;
    };
    // The entries themselves are readable, so Build succeeds and the pairing errors appear only in
    // InitializeRouting.
    const Case cases[] = {
        {"two abstractions", "TG 1 =20 =1\nAL 1 = intern 0 1 9 mm\nTG 2 =30 =1\nAL 1 = intern 0 1 9 mm\n" + inflow, 300,
         "in routing description 2 for TG 2:\nInflow 1 is already connected to an internal abstraction.\nEach "
         "abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
        {"same subbasin", "TG 3 =50 =1\nZL 1 = intern" + kPassing + "AL 1 = intern 0 1 9 mm\n", 301,
         "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same routing-subbasin "
         "TG 3.\nthis is not allowed\n"},
        {"unconnected", "TG 1 =20 =1\nAL 2 = intern_with_rule\n", 303,
         "in routing description 1 for TG 1:\nInternal abstraction AL 2 is not connected to any internal inflow.\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(capture.dir() / "rules", "");
        // The third case uses a rule mode and needs a table for abstraction 2, or it would fail
        // before the pairing is checked.
        const std::string rules = "\n[abstraction_rule_abstraction_2]\n1\n1 0\n\n\n\n\n";
        auto model = Build(Section(c.descriptions + "[end]\n" + rules, "1 1000 30 1\n"));
        ASSERT_TRUE(model) << capture.Take();
        runoff.rows = {{0, 1, 2, 3}};
        model->SetTotalRunoff(&runoff);
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { model->InitializeRouting(); }), c.code);
        const std::string text = capture.Take();
        EXPECT_NE(text.find(std::string("\n ---> Error in connecting internal abstractions with internal inflows:\n") +
                            c.message),
                  std::string::npos)
            << text;
    }
}

TEST_F(Abstractions, InternalWaterReachesItsInflowInTheSameStepOrTheNext) {
    const std::string giving = "TG 1 =20 =1\nAL 1 = intern 0 0.5 100 mm\n";
    const std::string receiving = "TG 3 =50 =1\nZL 1 = intern" + kPassing;
    // Half of 1 mm over 20 km2 leaves subbasin 1 as m3/s; the spin-up already delivered it.
    const double rate = 0.5 * 20 * 16.6666667 / 60;
    // Descriptions are worked through in their order. With the giving subbasin first its water
    // arrives in the same step, otherwise one step later.
    for (bool givingFirst : {true, false}) {
        SCOPED_TRACE(givingFirst);
        auto model = Start((givingFirst ? giving + receiving : receiving + giving) + "[end]\n");
        ASSERT_TRUE(model) << capture.Take();
        const routingclass& route = *model->descriptions[givingFirst ? 1 : 2];
        // The target is the slot of subbasin 3, and the abstraction's own slot lies behind the
        // three subbasins.
        EXPECT_EQ(route.abstractions[1].targetSlot, 3);
        EXPECT_EQ(route.abstractions[1].ownSlot, 4);
        std::vector<double> received;
        for (int step = 1; step <= 3; ++step) {
            runoff[0][1] = step == 1 ? 1 : 2;
            model->Step(step, 1, 4, 2021);
            EXPECT_NEAR(model->routedFlow[0][1], runoff[0][1] / 2, 1e-12);
            // Subbasin 3 has 3 mm of its own, so the surplus is the delivered water, turned back
            // into m3/s over 50 km2.
            received.push_back((model->routedFlow[0][3] - 3) * 50 * 16.6666667 / 60);
        }
        // The runoff doubles in step 2. In the delayed order step 1 receives the water of the
        // spin-up, step 2 that of step 1, and the doubled rate shows up only in step 3.
        const std::vector<double> expected =
            givingFirst ? std::vector<double>{rate, 2 * rate, 2 * rate} : std::vector<double>{rate, rate, 2 * rate};
        for (std::size_t s = 0; s < 3; ++s) EXPECT_NEAR(received[s], expected[s], 1e-7) << s;
        model->FlushBuffers();
        EXPECT_FALSE(std::filesystem::exists(capture.dir() / "out.txt"));
        model->ReleaseModule();
    }
}

TEST_F(Abstractions, ExternWaterLeavesTheModelAndIsWritten) {
    auto model = Start("TG 2 =50 =1\nOL 1" + kPassing + "AL 1 = extern out.txt 0.2 0.25 0.3 mm\n[end]\n");
    ASSERT_TRUE(model) << capture.Take();
    routingclass& route = *model->descriptions[1];
    model->Step(1, 1, 4, 2021);
    // Subbasin 2 covers 30 of the 50 km2 with 2 mm and the inflow brings 1 mm from the other 20,
    // which makes 1.6 mm.
    const double before = 0.6 * 2 + 0.4 * 1;
    // (1.6 - 0.2) * 0.25 would exceed the maximum of 0.3.
    EXPECT_NEAR(route.GetAbstractionTotal(), 0.3, 1e-12);
    EXPECT_NEAR(route.GetAbstractionTotal() + model->routedFlow[0][2], before, 1e-12);
    EXPECT_NEAR(model->subintervalFlow[0][1][2], model->routedFlow[0][2], 1e-12);
    model->FlushBuffers();
    const std::string text = ReadFile(capture.dir() / "out.txt");
    EXPECT_NE(text.find("abstraction_1\n"), std::string::npos);
    EXPECT_NE(text.find("2021\t 4\t 1\t 1\t"), std::string::npos) << text;
    model->ReleaseModule();
}

TEST_F(Abstractions, AnAdjustedTgAreaKeepsTheLimitsInM3s) {
    // 80 km2 in the control file, 50 in the zone grid.
    auto model = Start("TG 3 =80 =1\nAL 1 = extern out.txt 1 0.5 2 m3/s\n[end]\n");
    ASSERT_TRUE(model) << capture.Take();
    const AL_class& abstraction = model->descriptions[1]->abstractions[1];
    EXPECT_DOUBLE_EQ(abstraction.tgArea, 50);
    // The limits are stored in mm and depend on the area: 1 m3/s is 0.045 mm over 80 km2 but 0.072
    // mm over 50. Left at 0.045 the minimum would come back as 0.625 m3/s after the area changed.
    EXPECT_NEAR(abstraction.ConvertMmToM3s(abstraction.minimumFlow, 50, 60), 1, 1e-8);
    EXPECT_NEAR(abstraction.ConvertMmToM3s(abstraction.maximumAbstraction, 50, 60), 2, 1e-8);
    EXPECT_EQ(abstraction.abstractionShare, 0.5);
    model->ReleaseModule();
}
