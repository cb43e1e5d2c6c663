// Reservoirs: the entry, the rule section, the outflow of a step, the
// balance and its output file, and the reservoirs in the routing step.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

namespace {

// Channel parameters with storage 0 and a short channel, so that water entering in a step leaves
// in the same step.
const std::string kPassing = " =0 =10 =5 =20 =50 =30 =15 =0.001 =10 =10\n";
// The entry needs nine concentrations whatever the number of tracers; the surplus ones are not
// stored.
const std::string kNoTracers = " C0 = 0 0 0 0 0 0 0 0 0";

// Reservoir 1 of TG 3 read from entry texts and rule sections.
class Reservoir : public RoutingModel {
protected:
    // The zone index maps each number to itself, and it is filled before SetUp because Setup
    // receives its address.
    Reservoir() {
        zoneIndex.assign(6, 0);
        for (int z = 0; z < 6; ++z) zoneIndex[static_cast<std::size_t>(z)] = z;
        SetUp(0);
    }

    // Starts from a new SP_class so that nothing of an earlier entry stays behind. Index 0 of the
    // tracer table is unused, and there are names for up to three tracers. The table is filled
    // before Setup takes its address; resizing it later would leave the reservoir with a stale
    // pointer.
    void SetUp(int tracers) {
        tracerTable.assign(static_cast<std::size_t>(tracers) + 1, TracerDefinition{});
        const char* names[] = {"", "chl", "o18", "h3_"};
        for (int t = 1; t <= tracers; ++t) tracerTable[static_cast<std::size_t>(t)].name = names[t];
        reservoir = SP_class();
        reservoir.Setup(capture.log(), tracerTable.data(), tracers, 3, zoneIndex.data(), nullptr, 0, 0, 0, 0, 0,
                        capture.dir().path().string() + "/");
    }

    // The code the entry ends with, 0 when it is read.
    int Read(const std::string& entry, std::size_t position = 0, int number = 1) {
        // ThrownCode gives -1 when nothing is thrown; that is turned into 0 here so that the tests
        // can compare with the code of a good entry.
        const int code = ThrownCode([&] { reservoir.ReadParameters("control.txt", number, entry, position); });
        return code == -1 ? 0 : code;
    }

    int ReadRules(const std::string& body) {
        // A foreign section comes first, so the reader has to search for the header of its own
        // reservoir number.
        return ReadRuleText(capture.dir() / "rules.txt", "[other]\n1\n[abstraction_rule_reservoir_1]\n" + body,
                            [&](std::FILE* file) { reservoir.ReadRules(file); });
    }

    // Outflow of an hourly step at the date from the volume, without abstractions.
    double Outflow(double volume, double inflow, std::int64_t month = 7, std::int64_t day = 14,
                   std::int64_t hour = 3) {
        // Sets the volume directly, so each call stands alone and no balance is needed. The result
        // is a rate in m3/s for a step of 60 minutes. Month, day and hour 0 stand for an
        // initialisation pass.
        reservoir.reservoirState[0] = volume;
        return reservoir.ComputeOutflow(nullptr, nullptr, 0, 2021, month, inflow, 60, day, hour);
    }

    std::vector<int> zoneIndex;
    std::vector<TracerDefinition> tracerTable;
    SP_class reservoir;
};

}  // namespace

TEST_F(Reservoir, EntryKeys) {
    SetUp(2);
    ASSERT_EQ(Read("file = res.txt  V0 = 500 C0 = 1 2 3 4 5 6 7 8 9"), 0) << capture.Take();
    EXPECT_EQ(reservoir.reservoirNumber, 1);
    EXPECT_EQ(reservoir.outputFileName, capture.dir().path().string() + "/res.txt");
    // The volume comes first, then one concentration per tracer: of the nine read, two are kept.
    EXPECT_EQ(reservoir.reservoirState, (std::vector<double>{500, 1, 2}));
    EXPECT_EQ(reservoir.dTmin, 60);
    // Three values for W, A and V, nine balance terms in three units each and two tracers: 3 + 27
    // + 2 = 32. The four date columns are not counted.
    EXPECT_EQ(reservoir.valuesPerRow, 32);
    ASSERT_EQ(Read("file = /abs/res.txt V0 = 5" + kNoTracers + " dTmin = 3600"), 0) << capture.Take();
    EXPECT_EQ(reservoir.outputFileName, "/abs/res.txt");
    EXPECT_EQ(reservoir.dTmin, 3600);

    // A later entry looks for its keys from its own position.
    const std::string two = "SP 1 file = a.txt V0 = 1" + kNoTracers + " dTmin = 30\nSP 2 file = b.txt V0 = 2" + kNoTracers;
    // The position lies just behind "SP 2". The entry has no dTmin of its own and gets the default
    // 60; 30 would mean that the key of SP 1 was picked up.
    ASSERT_EQ(Read(two, two.find("SP 2") + 4, 2), 0) << capture.Take();
    EXPECT_EQ(reservoir.reservoirState[0], 2);
    EXPECT_EQ(reservoir.dTmin, 60);

    struct Case {
        const char* what;
        std::string entry;
        const char* message;
    };
    // The keys are tested in the order file, V0, C0, and the first one missing is reported. In the
    // last case the list ends at the word dTmin after three of the nine values.
    const Case cases[] = {
        {"no file", "V0 = 1" + kNoTracers, "for reservoir 1: no \"file =\" found!\n"},
        {"file tested first", "C0 = 1", "for reservoir 1: no \"file =\" found!\n"},
        {"no V0", "file = r.txt" + kNoTracers, "for reservoir 1: no \"V0 =\" found!\n"},
        {"no C0", "file = r.txt V0 = 4", "for reservoir 1: no \"C0 =\" found!\n"},
        {"short C0", "file = r.txt V0 = 4 C0 = 1 2 3 dTmin = 60", "for reservoir 1: no \"C0 =\" found!\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Read(c.entry), 35);
        EXPECT_EQ(capture.Take(), c.message);
    }
}

TEST_F(Reservoir, RuleSection) {
    ASSERT_EQ(Read("file = r.txt V0 = 0" + kNoTracers), 0);
    struct Period {
        std::string firstLine;
        std::int64_t month, day;
        int periods, period;
    };
    // The first line holds the number of table rows and then the last day of each period, counted
    // through the year. 15 February is day 46, after 31 and not after 59, so period 2. 31 January
    // is day 31 and still in period 1, since an end day belongs to its period. Days after the last
    // end fall in the last period.
    const Period periods[] = {{"1", 5, 1, 1, 1},
                              {"1 200", 12, 31, 1, 1},  // the further number is not used
                              {"1 31 59 365", 2, 15, 3, 2},
                              {"1 100 200", 12, 26, 2, 2},  // day 360 after the last period end
                              {"1 31 59 365 # words end the count", 1, 31, 3, 1}};
    for (const Period& p : periods) {
        SCOPED_TRACE(p.firstLine);
        std::string row = "5";
        for (int k = 0; k < p.periods; ++k) row += " 1";
        // Each table row is a volume and one outflow per period. The three empty lines hold the
        // places of WeekDays, start_hour and stop_hour.
        ASSERT_EQ(ReadRules(p.firstLine + "\n" + row + "\n\n\n\n"), 0) << capture.Take();
        EXPECT_EQ(reservoir.periodCount, p.periods);
        EXPECT_EQ(reservoir.PeriodOf(p.month, p.day), p.period);
    }

    // Rows and periods count from 1. For period 1 the slopes are (1 - 0) / 10 = 0.1 and (5 - 1) /
    // 20 = 0.2; the last row has no segment above it and gets 0. WeekDays has one word per period,
    // whose digits become bits: 135 sets bits 1, 3 and 5.
    ASSERT_EQ(ReadRules("3 100 365\n0 0 0\n10 1 2\n30 5 2\nWeekDays = 135 67\nstart_hour = 6 0\nstop_hour = 18 24\n"), 0);
    EXPECT_EQ(reservoir.ruleRowCount, 3);
    EXPECT_EQ(reservoir.ruleVolume, (std::vector<double>{0, 0, 10, 30}));
    EXPECT_EQ(reservoir.ruleOutflow[2], (std::vector<double>{0, 0, 2, 2}));
    EXPECT_EQ(reservoir.ruleSlope[1], (std::vector<double>{0, 0.1, 0.2, 0}));
    EXPECT_EQ(reservoir.weekDays[1], (1 << 1) | (1 << 3) | (1 << 5));
    EXPECT_EQ(reservoir.startHour[2], 0);
    EXPECT_EQ(reservoir.stopHour[1], 18);

    // The optional lines count only on their own positions.
    ASSERT_EQ(ReadRules("1\n0 0\nstart_hour = 6\nWeekDays = 1\nstop_hour = 7\n"), 0);
    // -1 marks a line that was not given. The first two lines are swapped and so both are passed
    // over, while the third stands in its place.
    EXPECT_EQ(reservoir.weekDays[1], -1);
    EXPECT_EQ(reservoir.startHour[1], -1);
    EXPECT_EQ(reservoir.stopHour[1], 7);

    // Two periods need three numbers per row, and the second row has two.
    EXPECT_EQ(ReadRules("2 100 200\n0 0 0\n5 4\n"), 17);
    EXPECT_EQ(capture.Take(), "[abstraction_rule_reservoir_1]: a table row holds fewer values than the rule table needs\n");
    reservoir.reservoirNumber = 2;
    EXPECT_EQ(ReadRules("1\n0 0\n"), 34);
    EXPECT_EQ(capture.Take(), "section [abstraction_rule_reservoir_2] not found in control file\n");
}

TEST_F(Reservoir, OutflowOfAStep) {
    ASSERT_EQ(Read("file = r.txt V0 = 0" + kNoTracers + " dTmin = 3600"), 0);
    ASSERT_EQ(ReadRules("3\n100 0\n1100 0.1\n2100 0.3\n\n\n\n"), 0);
    struct Case {
        const char* what;
        double volume, inflow, expected;
    };
    // The outflow is interpolated within a segment: at 1600 it is 0.1 + 500 * 0.2 / 1000 = 0.2.
    // Below the first volume it stays 0 instead of going on to a negative rate. The last volume
    // already counts as above the table, so 2100 returns the inflow 0.5 and not the 0.3 of the
    // row.
    const Case cases[] = {
        {"at the first volume", 100, 0, 0},
        {"below it", 50, 0, 0},
        {"exactly at row 2: the segment of row 1", 1100, 0, 0.1},
        {"between rows 2 and 3", 1600, 0, 0.2},
        {"above the table the inflow passes", 2100, 0.5, 0.5},
    };
    for (const Case& c : cases) EXPECT_NEAR(Outflow(c.volume, c.inflow), c.expected, 1e-12) << c.what;
    // The stored volume is not changed; the initial passes release nothing within the table.
    EXPECT_EQ(reservoir.reservoirState[0], 2100);
    // A date of zeros marks an initialisation pass, so the 0.2 of the same volume becomes 0.
    EXPECT_EQ(Outflow(1600, 0, 0, 0, 0), 0);

    // An inner step releases at most V'.
    ASSERT_EQ(ReadRules("2\n0 0\n1000 100\n\n\n\n"), 0);
    // The table gives 50 m3/s for 500 m3, which would be 180000 m3 in an hour; the release stops
    // at the 500 m3 that are there.
    EXPECT_NEAR(Outflow(500, 0) * 3600, 500, 1e-9);

    // Inner steps: 3600 s once, 60 s (absent) sixty times, longer than the step or not above 0 never.
    ASSERT_EQ(ReadRules("2\n0 0\n1e6 1e6\n\n\n\n"), 0);
    struct Inner {
        double dTmin, expected;
    };
    // The rate in m3/s equals the volume in m3, so even an inner step of 60 s empties the store at
    // once and the other 59 add nothing. That is why 60 and 3600 give the same mean of 1000 m3
    // over the hour. With 7200 no inner step fits into the hour.
    for (const Inner& i : {Inner{3600, 1000.0 / 3600}, Inner{60, 1000.0 / 3600}, Inner{7200, 0}, Inner{0, 0},
                           Inner{-60, 0}}) {
        reservoir.dTmin = i.dTmin;
        EXPECT_NEAR(Outflow(1000, 0), i.expected, 1e-12) << i.dTmin;
    }
}

TEST_F(Reservoir, WeekdayAndHourWindowInAnyTimeZone) {
    ASSERT_EQ(Read("file = r.txt V0 = 0" + kNoTracers + " dTmin = 3600"), 0);
    // The weekday has to follow from the date alone; a conversion through local time could shift
    // it by a day in some zones. The rules are read again in each pass.
    InEachTimeZone([&] {
        // Tuesdays from 0 to 12 h; hour 0 of Wednesday 14 July 2021 is still Tuesday.
        ASSERT_EQ(ReadRules("2\n0 0\n1000 0.1\nWeekDays = 2\nstart_hour = 0\nstop_hour = 12\n"), 0);
        struct Case {
            std::int64_t day, hour;
            bool releases;
        };
        for (const Case& c : {Case{13, 1, true}, Case{13, 12, true}, Case{13, 13, false}, Case{14, 0, true},
                              Case{14, 1, false}}) {
            // Half the volume of the segment gives half of 0.1. The stop hour itself still
            // releases, the hour after it does not.
            EXPECT_NEAR(Outflow(500, 0, 7, c.day, c.hour), c.releases ? 0.05 : 0, 1e-12) << c.day << " " << c.hour;
        }
    });
    // WeekDays without hour lines never releases within the table, but the overflow passes.
    ASSERT_EQ(ReadRules("2\n0 0\n1000 0.1\nWeekDays = 1234567\n\n\n"), 0);
    EXPECT_EQ(Outflow(500, 0), 0);
    EXPECT_EQ(Outflow(1500, 0.25), 0.25);
}

TEST_F(Reservoir, LinearStorageEmptiesExponentially) {
    const double V0 = 1e6;
    const double k = 86400;
    ASSERT_EQ(Read("file = r.txt V0 = 1e6" + kNoTracers), 0);
    // The outflow is V / k up to twice the starting volume, so the store stays inside the table.
    // All 17 digits are written because 2 * V0 / k has no short decimal form, and the usual six
    // would spoil the comparison at 1e-12.
    std::ostringstream rules;
    rules.precision(17);
    rules << "2\n0 0\n" << 2 * V0 << " " << 2 * V0 / k << "\n\n\n\n";
    ASSERT_EQ(ReadRules(rules.str()), 0);
    const SP_class::Rows routed(1, std::vector<double>(6, 0.0));
    for (int n = 1; n <= 24; ++n) {
        reservoir.ComputeBalance(nullptr, routed, 0, nullptr, 0, 60, 0, 0, 2021, 7, 14, n - 1);
        // Each inner step of 60 s leaves the share 1 - 60 / 86400, and an hour has 60 of them.
        // After 24 hours these 1440 steps come to exp(-1) less about 0.035 percent, which the
        // bound of 0.0005 after the loop allows for.
        EXPECT_NEAR(reservoir.reservoirState[0], V0 * std::pow(1 - 60 / k, 60 * n), V0 * 1e-12) << n;
    }
    EXPECT_NEAR(reservoir.reservoirState[0] / (V0 * std::exp(-1.0)), 1, 0.0005);
}

TEST_F(Reservoir, BalanceLimitsAndTracers) {
    SetUp(1);
    ASSERT_EQ(Read("file = r.txt V0 = 100 C0 = 4 0 0 0 0 0 0 0 0 dTmin = 2500"), 0);
    ASSERT_EQ(ReadRules("2\n0 0\n1e6 1e6\n\n\n\n"), 0);
    SP_class::Rows routed(2, std::vector<double>(6, 0.0));
    // Concentration 1 of tracer 1 in the water that reaches subbasin 3, where this reservoir
    // stands.
    routed[1][3] = 1;
    // Withdrawals beyond the store leave 0 before the inflow of 1 m3 arrives.
    reservoir.ComputeBalance(nullptr, routed, 1.0 / 3600, nullptr, 0, 60, 80, 50, 2021, 7, 14, 3);
    // 80 + 50 m3 are asked of 100 m3, so the old water with concentration 4 is gone before mixing.
    // The balance still shows the amounts asked for. The 1 m3 that flows in leaves again in the
    // same step.
    EXPECT_EQ(reservoir.reservoirState[1], 1);  // only the new water is left to mix
    EXPECT_EQ(reservoir.balance[SP_class::kIrrig].m3, 80);
    EXPECT_EQ(reservoir.balance[SP_class::kAbstr].m3, 50);
    EXPECT_NEAR(reservoir.reservoirState[0], 0, 1e-12);

    // One inner step of 2500 s would release 1000 m3 over the whole hour: cut to what is there.
    reservoir.reservoirState = {1000, 2};
    reservoir.ComputeBalance(nullptr, routed, 0, nullptr, 0, 60, 0, 0, 2021, 7, 14, 4);
    EXPECT_NEAR(reservoir.outflow, 1000.0 / 3600, 1e-12);
    EXPECT_NEAR(reservoir.reservoirState[0], 0, 1e-9);
    EXPECT_NEAR(reservoir.balance[SP_class::kQout].m3, 1000, 1e-9);

    // An initialisation pass only takes the withdrawals.
    reservoir.reservoirState = {1000, 2};
    reservoir.ComputeBalance(nullptr, routed, 5, nullptr, 0, 60, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(reservoir.reservoirState, (std::vector<double>{1000, 2}));
}

TEST_F(Reservoir, OutputFileByteForByte) {
    SetUp(3);
    // A bad path passes the reading of the entry, because the file is first opened by
    // OpenOutputFile.
    EXPECT_EQ(Read("file = no/such/dir/r.txt V0 = 100" + kNoTracers), 0);
    EXPECT_EQ(ThrownCode([&] { reservoir.OpenOutputFile(); }), 37);
    EXPECT_EQ(capture.Take(), "error opening " + capture.dir().path().string() + "/no/such/dir/r.txt for reservoir 1\n");

    ASSERT_EQ(Read("file = r.txt V0 = 100 C0 = 1 2 3 0 0 0 0 0 0"), 0);
    reservoir.OpenOutputFile();
    const std::string columns =
        "YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]\tQin[mm]\tQin[m3s]\tQout[m3]\tQout[mm]\tQout[m3s]\tIrrig[m3]\t"
        "Irrig[mm]\tIrrig[m3s]\tQGW[m3]\tQGW[mm]\tQGW[m3s]\tETR[m3]\tETR[mm]\tETR[m3s]\tPREC[m3]\tPREC[mm]\t"
        "PREC[m3s]\tdV[m3]\tdV[mm]\tdV[m3s]\tAbstr[m3]\tAbstr[mm]\tAbstr[m3s]\tErr[m3]\tErr[mm]\tErr[m3s]\tchl\to18\th3_\n";
    const auto file = capture.dir() / "r.txt";
    EXPECT_EQ(ReadFile(file), columns + "reservoir_1\n" + columns);

    // A single row with outflow 0 at 1e9 m3 makes a store that releases nothing.
    ASSERT_EQ(ReadRules("1\n1e9 0\n\n\n\n"), 0);
    SP_class::Rows routed(4, std::vector<double>(6, 0.0));
    // 100 - 36 + 0.5 * 3600 = 1864 m3. The withdrawal comes before mixing, so 64 m3 of old water
    // meet 1800 m3 without tracer: 1 * 64 / 1864 = 0.0343348 for the first tracer, and two and
    // three times that for the others.
    reservoir.ComputeBalance(nullptr, routed, 0.5, nullptr, 0, 60, 36, 0, 2021, 7, 14, 3);
    reservoir.AppendOutputRow(2021, 7, 14, 3);
    capture.Take();
    reservoir.FlushBuffer(1);
    EXPECT_EQ(capture.Take(), "flushing to disk: " + file.string() + " (2097152 buffersize)\n");
    EXPECT_EQ(ReadFile(file), columns + "reservoir_1\n" + columns +
                                  "2021\t 7\t14\t 3\t0\t0\t1864\t1800\t0\t0.5\t0\t0\t0\t36\t0\t0.01\t0\t0\t0\t0\t0\t0\t"
                                  "0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0.0343348\t0.0686695\t0.103004\n");
    reservoir.AppendOutputRow(2021, 7, 14, 4);
    // A directory in the place of the file makes opening fail whatever rights the user of the test
    // has. The row appended just before gives the flush something to write.
    std::filesystem::remove(file);
    std::filesystem::create_directory(file);
    EXPECT_EQ(ThrownCode([&] { reservoir.FlushBuffer(1); }), 65);
    EXPECT_NE(capture.Take().find("error opening reservoir file " + file.string() + "\n"), std::string::npos);
}

namespace {

// Reservoirs in a routing model over three subbasins of 20, 30 and 50 km2.
class Reservoirs : public RoutingModel {
protected:
    Reservoirs() { UseZones({100, 0.2, 0.3, 0.5}); }

    // The member runoff is used as it stands at this point, so a test that wants other values has
    // to set them before calling.
    std::unique_ptr<abflussmodellklasse> Start(const std::string& descriptions) {
        auto model = Build(Section(descriptions, "1 1000 30 1\n"));
        if (!model) return model;
        model->SetTotalRunoff(&runoff);
        model->InitializeRouting();
        return model;
    }

    // Rows of a reservoir file as numbers, the three header lines skipped.
    std::vector<std::vector<double>> Rows(const std::string& name) {
        std::istringstream text(ReadFile(capture.dir() / name));
        std::string line;
        // The column names, the line with the reservoir number and the column names again.
        for (int h = 0; h < 3; ++h) std::getline(text, line);
        std::vector<std::vector<double>> rows;
        while (std::getline(text, line)) {
            std::istringstream values(line);
            rows.emplace_back();
            for (double v = 0; values >> v;) rows.back().push_back(v);
        }
        return rows;
    }

    SubbasinTracerArray runoff{{{0, 1, 2, 3}}};
};

// Columns of a row.
enum Column { kW = 4, kA, kV, kQin, kQout = kQin + 3, kIrrig = kQin + 6, kAbstr = kQin + 21 };

}  // namespace

TEST_F(Reservoirs, TwoReservoirsChainAndBalanceEveryRow) {
    // Subbasin 1 flows into 2; TG 2 holds an extern abstraction and two reservoirs.
    auto model = Start("TG 2 =50 =1\nOL 1" + kPassing + "AL 1 = extern out.txt 0 0.001 0.2 mm\n" +
                       "SP 1 file = first.txt V0 = 50000" + kNoTracers + "\nSP 2 file = second.txt V0 = 1000" +
                       kNoTracers + "\nTG 3 =50 =1\nSP 3 file = alone.txt V0 = 0" + kNoTracers +
                       "\n[end]\n\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e6 10\n\n\n\n" +
                       "[abstraction_rule_reservoir_2]\n1\n1e9 0\n\n\n\n[abstraction_rule_reservoir_3]\n1\n1e9 0\n\n\n\n");
    ASSERT_TRUE(model) << capture.Take();
    routingclass& route = *model->descriptions[1];
    // The initialisation passes change nothing and store no row.
    EXPECT_EQ(route.reservoirs[1].reservoirState[0], 50000);
    EXPECT_EQ(route.reservoirs[2].reservoirState[0], 1000);
    EXPECT_EQ(route.reservoirs[1].rowsBuffered, 0);
    for (int step = 1; step <= 4; ++step) {
        // Step overwrites the state, so the volumes are kept here to check new = old + Qin - Irrig
        // - Abstr - Qout for each reservoir.
        const double before[] = {route.reservoirs[1].reservoirState[0], route.reservoirs[2].reservoirState[0]};
        model->Step(step, 1, 4, 2021);
        for (int j = 1; j <= 2; ++j) {
            const SP_class& reservoir = route.reservoirs[j];
            const auto m3 = [&](int term) { return reservoir.balance[static_cast<std::size_t>(term)].m3; };
            EXPECT_NEAR(reservoir.reservoirState[0],
                        before[j - 1] + m3(SP_class::kQin) - m3(SP_class::kIrrig) - m3(SP_class::kAbstr) -
                            m3(SP_class::kQout),
                        1e-9 * before[j - 1])
                << step << " " << j;
        }
    }
    // Rows stay in memory until they are flushed; without this the files would hold their headers
    // alone.
    model->FlushBuffers();
    const auto first = Rows("first.txt");
    const auto second = Rows("second.txt");
    ASSERT_EQ(first.size(), 4u);
    ASSERT_EQ(second.size(), 4u);
    // A description of a reservoir alone stores its own runoff: 3 mm over 50 km2.
    const auto alone = Rows("alone.txt");
    ASSERT_EQ(alone.size(), 4u);
    // 1 mm over 1 km2 is 1000 m3, so each step adds 3 * 50 * 1000 = 150000 m3, and after four
    // steps the store holds 600000 m3.
    EXPECT_NEAR(alone[3][kV], 4 * 3 * 50e3, 1e-6);
    for (std::size_t r = 0; r < 4; ++r) {
        SCOPED_TRACE(r);
        for (const std::vector<double>* row : {&first[r], &second[r]}) {
            ASSERT_EQ(row->size(), 34u);
            for (std::size_t c = kW; c < row->size(); ++c) {
                // Just the volume and the m3 and m3/s columns of Qin, Qout and Abstr may differ
                // from 0 in these two files.
                const bool kept = c == kV || c == kQin || c == kQin + 2 || c == kQout || c == kQout + 2 ||
                                  c == kAbstr || c == kAbstr + 2;
                if (!kept) {
                    EXPECT_EQ((*row)[c], 0) << "column " << c;
                }
            }
        }
        // The second receives the outflow of the first; only the last takes the abstraction.
        EXPECT_NEAR(second[r][kQin + 2], first[r][kQout + 2], 1e-5 * first[r][kQout + 2]);
        EXPECT_EQ(first[r][kAbstr], 0);
        EXPECT_GT(second[r][kAbstr], 0);
    }
    model->ReleaseModule();
}

TEST_F(Reservoirs, ReservoirFedAbstractionReachesItsInflowAndNeverGoesBelowZero) {
    // No runoff in subbasin 1, so nothing refills the store after the first step has emptied it.
    runoff = SubbasinTracerArray{{{0, 0, 2, 3}}};
    const std::string rules = "\n[abstraction_rule_reservoir_1]\n1\n1e9 0\n\n\n\n"
                              "[abstraction_rule_abstraction_1]\n2\n0 0.5\n1 0.5\nTargetCap = 1000\n\n\n\n";
    // The abstraction of TG 1 is fed by its reservoir and handed to the intern inflow of TG 3, so
    // one rate shows up in the giving store and in the receiving flow.
    auto model = Start("TG 1 =20 =1\nAL 1 = intern_with_rule_from_reservoir \nSP 1 file = res.txt V0 = 1000" +
                       kNoTracers + "\nTG 3 =50 =1\nZL 1 = intern" + kPassing + "[end]\n" + rules);
    ASSERT_TRUE(model) << capture.Take();
    routingclass& giving = *model->descriptions[1];
    const AL_class& abstraction = giving.abstractions[1];
    const SP_class& reservoir = giving.reservoirs[1];
    // 0.5 m3/s for an hour would be 1800 m3; the store holds 1000.
    const double rates[] = {1000.0 / 3600, 0, 0};
    for (int step = 1; step <= 3; ++step) {
        SCOPED_TRACE(step);
        model->Step(step, 14, 7, 2021);
        EXPECT_NEAR(abstraction.reservoirWithdrawal[0], rates[step - 1], 1e-12);
        EXPECT_GE(reservoir.reservoirState[0], 0);
        EXPECT_NEAR(reservoir.reservoirState[0], 0, 1e-9);
        // The receiving subbasin gets its own 3 mm and the rate over its 50 km2.
        EXPECT_NEAR((model->routedFlow[0][3] - 3) * 50 * 16.6666667 / 60, rates[step - 1], 1e-7);
    }
    model->FlushBuffers();
    const std::string text = ReadFile(capture.dir() / "res.txt");
    // Abstr of the first row: 1000 m3, 0 mm, 0.277778 m3/s, then Err.
    EXPECT_NE(text.find("\t1000\t0\t0.277778\t0\t0\t0\n2021\t 7\t14\t 2\t"), std::string::npos)
        << text;
    model->ReleaseModule();
}
