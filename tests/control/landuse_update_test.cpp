#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "support/test_support.h"
#include "tables/landuse_fixtures.h"

using landuse_fixtures::BlockEntry;
using testing_support::TempDir;

namespace {

constexpr double kNodata = -9999;

// The settings module on a 2 x 3 grid whose cell (1,3) lies outside the zones:
//   row 1:  4  4  N
//   row 2:  4  4  4
// The land-use grid ("landuse", user codes) and the table are set by each
// test; steps 13 and 14 of the initialisation then make the layer and
// parameter grids.
class LandUseSettings : public defaultini {
public:
    LandUseSettings(int& error, DiagnosticsLog& log, MemoryGridTable* table)
        : defaultini(error, log, "control.txt", nullptr, 200, 2, table) {}
    using defaultini::PrepareRereadGrid;
};

struct LandUseRun {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    MemoryGridTable table;
    int error = -1;
    LandUseSettings settings{error, log, &table};
    ActiveRowRange ranges[3] = {{0, -1}, {1, 2}, {1, 3}};
    int landuse = 0;
    int temperature = 0;

    // codes: the land-use grid's user codes, row by row; entries: the table (element 0 the header).
    LandUseRun(const std::vector<double>& codes, std::vector<LandUseRecord> entries, int startDay, int startMonth,
               int startYear, int endYear) {
        LandUseSettings& s = settings;
        s.gridRows = 2;
        s.gridColumns = 3;
        s.cellSize = 1;
        s.nodataValue = kNodata;
        s.activeRowRanges = ranges;
        s.WriteDoubleGrids = true;
        s.DefaultOutputDirectory = dir.path().string() + "/";
        s.InitialStateDirectory = s.DefaultOutputDirectory;
        s.gridOpenRetryWait = std::chrono::milliseconds(0);
        s.startDay = startDay;
        s.startMonth = startMonth;
        s.startYear = startYear;
        s.SetEndDate(endYear, 12, 31, 24);
        s.daysPerMonth[2] = (endYear % 4 == 0 && endYear % 100 != 0) || endYear % 400 == 0 ? 29 : 28;
        Grid* zone = NewGrid({4, 4, kNodata, 4, 4, 4});
        s.RegisterGrid(1, "zones.asc", zone, nullptr, 1, "[zone_grid]", 0);
        s.RegisterGrid(2, "[elevation_model]", NewGrid({400, 400, 400, 400, 400, 400}), nullptr, 1,
                       "[elevation_model]", 0);
        landuse = AddGrid("landuse", codes);
        AddGrid("albedo", {0, 0, 0, 0, 0, 0});
        temperature = AddGrid("temperature", {0, 0, 0, 0, 0, 0});
        entries[0].Code = static_cast<int>(entries.size()) - 1;
        s.landUseRecords = std::move(entries);
        s.landUseTable = s.landUseRecords.data();
    }

    Grid* NewGrid(const std::vector<double>& values) {
        Grid grid = settings.AllocateGrid(0, 2, 0, 3);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) grid[r][c] = values[static_cast<std::size_t>((r - 1) * 3 + c - 1)];
        return settings.AdoptGrid(std::move(grid));
    }

    int AddGrid(const std::string& name, const std::vector<double>& values) {
        const int index = static_cast<int>(settings.standardRange.size()) + 2;
        settings.RegisterGrid(index, name, NewGrid(values), nullptr, 1, name, 0);
        settings.standardRange.push_back(index);
        return index;
    }

    // Steps 13 and 14; the thrown code, 0 when none.
    int MakeGrids() {
        settings.initStepCounter = 13;
        bool done = false;
        try {
            settings.InitStep(done);
            settings.InitStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    Grid& Named(const std::string& name) {
        const int index = settings.FindGrid(name);
        EXPECT_GT(index, 0) << name;
        return *table[index].data;
    }
    double At(const std::string& name, int r, int c) { return Named(name)[r][c]; }

    void SetTemperature(double value) {
        Grid& t = *table[temperature].data;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) t[r][c] = value;
    }
};

// An entry of a fixed course: LAI 1 on day 50, 3 on day 60, 5 on day 366; the
// balance period starts on the sample day 60 and ends on day 366.
LandUseRecord SeasonEntry() {
    LandUseRecord e = BlockEntry(2, {50, 60, 366}, {1, 3, 5});
    e.StartVegetationPeriodForBalance = 2;
    e.StopVegetationPeriodForBalance = 3;
    e.JDVegetationResetForBalance = 1;
    return e;
}

// A DynamicPhenology_1 entry that never reaches its start in the tests that use it.
LandUseRecord IdlePhenologyEntry() {
    LandUseRecord e = BlockEntry(3, {1, -1, 30, 366}, {2, 2, 2, 2});
    e.Code = 20;
    e.FStar = 1e9;
    e.maxStartJDforDP1 = 366;
    e.DP1_T_Bf = 100;
    return e;
}

LandUseRecord Header(int reset, int write) {
    LandUseRecord h;
    h.JDVegetationResetForBalance = reset;
    h.JDVegetationWriteForBalance = write;
    return h;
}

struct StepDate {
    int hour, day, month, year;
};

// Hourly steps from the first to the last date (both included), stamps 1..24
// with shift 0 or 0..23 with shift 1.
std::vector<StepDate> HourlySteps(int shift, std::vector<std::pair<int, int>> days, int year) {
    std::vector<StepDate> steps;
    for (auto [day, month] : days)
        for (int h = 1 - shift; h <= 24 - shift; ++h) steps.push_back({h, day, month, year});
    return steps;
}

TEST(LandUseUpdate, HourlyFixtureAcrossLeapDayAndMonthEnd) {
    // Temperature of step h on fixture day i: 10 i + h, so that the daily mean is
    // 10 i + 12.5 with stamps 1..24 and 10 i + 11.5 with stamps 0..23.
    for (const int shift : {0, 1}) {
        for (const int passedMinutes : {60, 1440}) {
            SCOPED_TRACE("shift " + std::to_string(shift) + ", minutes " + std::to_string(passedMinutes));
            LandUseRecord season = SeasonEntry();
            season.Code = 10;
            LandUseRecord phenology = IdlePhenologyEntry();
            phenology.DP1_T_Bf = -100;  // every day adds forcing
            phenology.DP1_t1_dorm = 1;
            phenology.JDReset_TStart = 61;  // 1 March in a leap year
            LandUseRun run({10, 10, 10, 10, 20, 10}, {Header(60, 61), season, phenology}, 27, 2, 2004, 2004);
            run.ranges[1] = {1, 3};  // cell (1,3) lies in the active range but outside the zones
            LandUseSettings& s = run.settings;
            s.min_to_int_end = 60.0 * shift;
            s.intervalEndShiftHours = shift;
            s.SetOutputInterval(1);
            run.table[998].internalName = "after a gap";
            ASSERT_EQ(run.MakeGrids(), 0) << run.console.str();
            run.Named("Pheno_start1")[2][2] = -1;
            ASSERT_TRUE(s.dynamicPhenologyUsed);
            Grid& lai = run.Named("leaf_area_index1");
            lai[1][1] = 77;
            run.Named("VegetationDuration1")[1][3] = 5;

            const std::vector<StepDate> steps = HourlySteps(shift, {{27, 2}, {28, 2}, {29, 2}, {1, 3}}, 2004);
            std::vector<double> laiAtDayEnds;
            std::vector<double> movingMeans;
            std::vector<double> forcingSums;
            int dayIndex = 0;
            double previousLai = lai[1][1];
            for (const StepDate& step : steps) {
                run.SetTemperature(10.0 * dayIndex + step.hour);
                s.UpdateLandUseGrids(step.hour, step.day, step.month, step.year, passedMinutes);
                if (step.hour + shift != 24) {
                    EXPECT_EQ(lai[1][1], previousLai) << step.day << "." << step.month << " " << step.hour;
                    continue;
                }
                laiAtDayEnds.push_back(lai[1][1]);
                movingMeans.push_back(run.At("TemperatureMOVAVG7", 2, 1));
                forcingSums.push_back(run.At("SumOfForcingUnits1", 2, 2));
                EXPECT_EQ(run.At("TemperatureAVG", 2, 1), 0);
                EXPECT_EQ(s.stepDay, step.day);
                previousLai = lai[1][1];
                if (step.day == 28) {
                    EXPECT_EQ(run.table[3].vegPeriodReset, 0);
                    EXPECT_EQ(run.At("VegetationStart1", 1, 1), -1);
                    EXPECT_EQ(run.At("VegetationDuration1", 1, 1), 0);
                }
                if (step.day == 29) {
                    // The table's reset day: every entry up to the first without a name.
                    for (int i = 1; !run.table[i].internalName.empty(); ++i) EXPECT_EQ(run.table[i].vegPeriodReset, 1);
                    EXPECT_EQ(run.table[998].vegPeriodReset, 0);
                    EXPECT_EQ(run.table[3].vegPeriodEnded, 0);
                    EXPECT_EQ(run.At("VegetationStart1", 1, 1), 60);
                }
                ++dayIndex;
            }
            const double m0 = 12.5 - shift;
            EXPECT_EQ(movingMeans, (std::vector<double>{m0, m0 + 5, m0 + 10, m0 + 15}));
            // LAI on days 58 to 61: 1 + (d - 50) / 5 up to day 60, then towards 5 on day 366.
            ASSERT_EQ(laiAtDayEnds.size(), 4u);
            EXPECT_DOUBLE_EQ(laiAtDayEnds[0], 2.6);
            EXPECT_DOUBLE_EQ(laiAtDayEnds[1], 2.8);
            EXPECT_DOUBLE_EQ(laiAtDayEnds[2], 3.0);
            EXPECT_DOUBLE_EQ(laiAtDayEnds[3], 3.0 * 305 / 306 + 1.0 / 306 * 5);
            EXPECT_EQ(run.table[3].vegPeriodEnded, 1);
            // The period began with the day end of 29 February: that step and the 24 of 1 March.
            EXPECT_EQ(run.At("VegetationDuration1", 1, 1), 25);
            EXPECT_EQ(run.At("VegetationStop1", 1, 1), -1);
            EXPECT_EQ(run.At("VegetationDuration1", 1, 3), kNodata);
            // Forcing on three day ends, reset on day 61 of the module's leap-year table.
            EXPECT_GT(forcingSums[2], 3 * 28.0);
            EXPECT_EQ(forcingSums[3], 0);
            const std::string console = run.console.str();
            EXPECT_NE(console.find("   actual parameters 29.2.2004 " + std::to_string(24 - shift) + ". h\n"),
                      std::string::npos)
                << console;
        }
    }
}

TEST(LandUseUpdate, DailyStepsMovingMeanOverSevenDaysAndProgressInterval) {
    LandUseRecord season = SeasonEntry();
    season.Code = 10;
    LandUseRecord phenology = IdlePhenologyEntry();
    LandUseRun run({10, 10, 10, 10, 20, 10}, {Header(1, 365), season, phenology}, 1, 1, 2003, 2003);
    LandUseSettings& s = run.settings;
    s.SetOutputInterval(48);
    ASSERT_EQ(run.MakeGrids(), 0) << run.console.str();
    std::vector<double> means;
    for (int d = 1; d <= 9; ++d) {
        run.SetTemperature(d);
        s.UpdateLandUseGrids(24, d, 1, 2003, 1440);
        means.push_back(run.At("TemperatureMOVAVG7", 1, 1));
    }
    EXPECT_EQ(means, (std::vector<double>{1, 1.5, 2, 2.5, 3, 3.5, 4, 5, 6}));
    EXPECT_EQ(s.movingWindowDays, 7);
    // Every step is a day end; 24 is no multiple of 48, so no progress entry.
    EXPECT_EQ(run.console.str().find("actual parameters"), std::string::npos);
    s.SetOutputInterval(24);
    s.UpdateLandUseGrids(24, 10, 1, 2003, 1440);
    EXPECT_NE(run.console.str().find("   actual parameters 10.1.2003 24. h (time of meteo data)\n"),
              std::string::npos);
}

TEST(LandUseUpdate, WithoutTemperatureGridDynamicPhenologyFails) {
    LandUseRun run({10, 10, 10, 10, 20, 10}, {Header(1, 365), SeasonEntry(), IdlePhenologyEntry()}, 1, 1, 2003,
                   2003);
    run.settings.landUseRecords[1].Code = 10;
    ASSERT_EQ(run.MakeGrids(), 0) << run.console.str();
    run.table[run.temperature].internalName = "air";
    int code = 0;
    try {
        run.settings.UpdateLandUseGrids(1, 1, 1, 2003, 60);
    } catch (int thrown) {
        code = thrown;
    }
    EXPECT_EQ(code, 33);
    EXPECT_NE(run.console.str().find("could not find grid with label \"temperature\". \nThis grid must be present "
                                     "(either by interpolating or by reading or as standard grid) for using "
                                     "dynamic phenology"),
              std::string::npos);
}

// One cell of a phenology entry, driven day by day with the daily mean temperature.
struct PhenologyCase {
    LandUseRun run;
    explicit PhenologyCase(LandUseRecord entry)
        : run({20, 20, 20, 20, 20, 20}, {Header(1, 365), WithCode(std::move(entry))}, 1, 1, 2003, 2003) {
        EXPECT_EQ(run.MakeGrids(), 0) << run.console.str();
        // A new Pheno_start grid starts at 0, which waits for the reset day; these cells wait for their start.
        run.Named("Pheno_start1")[1][1] = -1;
    }
    static LandUseRecord WithCode(LandUseRecord e) {
        e.Code = 20;
        return e;
    }
    // The day's mean temperature, then the phenology of day `day`.
    void Day(int day, double temperature) {
        run.Named("TemperatureAVG")[1][1] = temperature;
        run.settings.UpdateDynamicPhenology(day, 1);
    }
    double At(const std::string& name) { return run.At(name, 1, 1); }
    double Level(int level) { return (*run.settings.multipleStartTimesStacks[1])[1][1][level]; }
};

TEST(DynamicPhenology, Method1ForcingStartAndReset) {
    LandUseRecord e = IdlePhenologyEntry();
    e.DP1_T_Bf = 5;
    e.DP1_t1_dorm = 40;
    e.FStar = 30;
    e.JDReset_TStart = 300;
    PhenologyCase cell(e);
    ASSERT_EQ(cell.At("Pheno_start1"), -1);
    cell.Day(39, 23.4);  // before the forcing period
    EXPECT_EQ(cell.At("SumOfForcingUnits1"), 0);
    cell.Day(40, 5);  // at the base temperature nothing is added
    EXPECT_EQ(cell.At("SumOfForcingUnits1"), 0);
    cell.Day(41, 23.4);  // T - Tb = 18.4: half of 28.4
    EXPECT_DOUBLE_EQ(cell.At("SumOfForcingUnits1"), 14.2);
    cell.Day(42, 23.4);
    EXPECT_EQ(cell.At("Pheno_start1"), -1);
    cell.Day(43, 23.4);  // 42.6 > 30
    EXPECT_EQ(cell.At("Pheno_start1"), 43);
    cell.Day(44, 23.4);  // no forcing once started
    EXPECT_DOUBLE_EQ(cell.At("SumOfForcingUnits1"), 3 * 14.2);
    cell.run.Named("StartDayOfLeaveFall")[1][1] = 250;
    cell.Day(300, 0);
    EXPECT_EQ(cell.At("SumOfForcingUnits1"), 0);
    EXPECT_EQ(cell.At("Pheno_start1"), -1);
    EXPECT_EQ(cell.At("StartDayOfLeaveFall"), 0);
}

TEST(DynamicPhenology, StressFactorWeighsTheForcing) {
    LandUseRecord e = IdlePhenologyEntry();
    e.DP1_T_Bf = 5;
    e.DP1_t1_dorm = 1;
    e.StressFactorDynPhen = 2;
    struct Case {
        double hReduDry;
        double theta;
        double expected;
    };
    // (theta - H) / (150 - H) = 0.5 doubles the forcing with factor 2; below H no weight; H = 150 no weight.
    for (const Case c : {Case{100, 125, 28.4}, Case{100, 90, 14.2}, Case{150, 160, 14.2}}) {
        e.HReduDry = c.hReduDry;
        PhenologyCase cell(e);
        Grid* theta = cell.run.NewGrid({c.theta, c.theta, c.theta, c.theta, c.theta, c.theta});
        int free = 1;
        while (!cell.run.table[free].internalName.empty()) ++free;
        cell.run.settings.RegisterGrid(free, "MeanThetaInRootZone", theta, nullptr, 1, "MeanThetaInRootZone", 0);
        cell.run.settings.UpdateLandUseGrids(1, 1, 1, 2003, 60);  // binds the inputs
        cell.Day(10, 23.4);
        EXPECT_DOUBLE_EQ(cell.At("SumOfForcingUnits1"), c.expected) << c.hReduDry << " " << c.theta;
    }
}

TEST(DynamicPhenology, Method2ChillingSetsTheThreshold) {
    LandUseRecord e = BlockEntry(4, {1, -1, 30, 366}, {2, 2, 2, 2});
    e.DP2_t0_dorm = 300;
    e.DP2_t1_dorm = 60;
    e.DP2_T_Bf = 5;
    e.DP2_T_Bc = 5;
    e.DP2_Offset_1 = -3.4;
    e.DP2_Offset_2 = 12;
    e.DP2_Par_a = 10;
    e.DP2_Par_b = 0.5;
    e.JDReset_TStart = 250;
    e.maxStartJDforDP1 = 366;
    PhenologyCase cell(e);
    cell.run.Named("FStar_ForcingThreshold1")[1][1] = 1e9;
    cell.Day(299, 5);  // t0 - 1: the chilling sum starts afresh, outside the season nothing is added
    EXPECT_EQ(cell.At("SumOfChillingUnits1"), 0);
    const double units[][2] = {{5, 1}, {0.8, 0.5}, {8.5, 0.5}, {12, 0}, {-3.4, 0}};
    double sum = 0;
    int day = 300;
    for (const auto& [t, unit] : units) {
        cell.Day(day++, t);
        sum += unit;
        EXPECT_DOUBLE_EQ(cell.At("SumOfChillingUnits1"), sum) << t;
    }
    cell.Day(59, -5);  // t1 - 1
    EXPECT_DOUBLE_EQ(cell.At("FStar_ForcingThreshold1"), 10 * std::exp(0.5 * 2));
    EXPECT_EQ(cell.At("Pheno_start1"), -1);
    cell.Day(60, 60);  // the autumn's forcing and about 28.4 now exceed 10 e
    EXPECT_EQ(cell.At("Pheno_start1"), 60);
    cell.Day(250, 0);
    EXPECT_EQ(cell.At("Pheno_start1"), -1);
    EXPECT_EQ(cell.At("SumOfForcingUnits1"), 0);
}

TEST(DynamicPhenology, Method3StagesFollowTheForcingThresholds) {
    // Stages on days 1, 100 (threshold 50), 200 (threshold 30 more), 366.
    LandUseRecord e = BlockEntry(5, {1, 100, 200, 366}, {1, 2, 3, 4});
    e.ForcingThreshold = landuse_fixtures::Series({-1, 50, 80, -1});
    e.DP1_T_Bf = 0;
    PhenologyCase cell(e);
    cell.Day(1, 0);  // the year starts: reached stages stay, the others wait
    EXPECT_EQ(cell.Level(0), 0);
    EXPECT_EQ(cell.Level(1), 1);
    EXPECT_EQ(cell.Level(2), -1);
    EXPECT_EQ(cell.Level(3), -1);
    cell.Day(20, 30);
    EXPECT_EQ(cell.Level(2), -1);
    cell.Day(21, 25);  // 55 >= 50: stage 2 reached on day 21
    EXPECT_EQ(cell.Level(2), 21);
    EXPECT_EQ(cell.Level(0), 50);
    cell.Day(22, 20);  // 75 < 80
    EXPECT_EQ(cell.Level(3), -1);
    cell.Day(23, 10);  // 85 >= 80
    EXPECT_EQ(cell.Level(3), 23);
    EXPECT_EQ(cell.Level(0), 80);
    cell.Day(24, 10);
    cell.Day(30, 10);  // beyond the last stage with a threshold: the top of the stack bounds the search
    EXPECT_EQ(cell.Level(4), 366);
    EXPECT_DOUBLE_EQ(cell.At("SumOfForcingUnits1"), 105);
}

TEST(DynamicPhenology, Method4StartThresholdAndLeafFall) {
    LandUseRecord e = BlockEntry(6, {1, -1, 30, 250, 366}, {1, 1, 2, 2, 1});
    e.DP4_t0_dorm = 300;
    e.DP4_t1_dorm = 50;
    e.DP4_T0 = 5;
    e.DP4_T1 = 0;
    e.DP4_Par_a = 40;
    e.DP4_Par_b = 10;
    e.DP4_T_xylstop = 8;
    e.DP4_t_xs1 = 200;
    e.DP4_SPSLF = 4;
    e.JDReset_TStart = 290;
    e.maxStartJDforDP1 = 366;
    PhenologyCase cell(e);
    cell.Day(48, 10);  // warm: no chilling; threshold a without a logarithm of 0
    EXPECT_EQ(cell.At("SumOfChillingUnits1"), 0);
    cell.Day(49, 3);   // t1 - 1: one cold day, threshold a + b ln 1
    EXPECT_EQ(cell.At("SumOfChillingUnits1"), 1);
    EXPECT_EQ(cell.At("FStar_ForcingThreshold1"), 40);
    cell.Day(50, 3);  // two cold days: the threshold drops after the forcing
    EXPECT_DOUBLE_EQ(cell.At("FStar_ForcingThreshold1"), 40 + 10 * std::log(2.0));
    EXPECT_EQ(cell.At("SumOfForcingUnits1"), 3);
    cell.Day(51, 60);  // 63 > 46.9: the season starts, stage 2 on day 51 and stage 3 30 days later
    EXPECT_EQ(cell.At("Pheno_start1"), 51);
    EXPECT_EQ(cell.Level(2), 51);
    EXPECT_EQ(cell.Level(3), 81);

    // Leaf fall: five days with the 7-day mean below 8 after day 200.
    Grid& mean = cell.run.Named("TemperatureMOVAVG7");
    mean[1][1] = 5;
    for (int d = 201; d <= 204; ++d) cell.Day(d, 5);
    EXPECT_EQ(cell.At("StartDayOfLeaveFall"), 0);
    cell.Day(205, 5);
    EXPECT_EQ(cell.At("StartDayOfLeaveFall"), 205);
    // Stage 4 moves to day 205 and stage 5 keeps its distance.
    EXPECT_EQ(cell.Level(4), 205);
    EXPECT_EQ(cell.Level(5), 366 + 205 - 250);
    cell.Day(290, 5);
    EXPECT_EQ(cell.At("StartDayOfLeaveFall"), 0);
    EXPECT_EQ(cell.Level(4), 250);
    EXPECT_EQ(cell.At("Pheno_start1"), -1);
}

template <typename F>
int ThrownCode(F&& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(RereadCodeGrids, ReReadLanduseFileWithUserCodesBecomesPositions) {
    LandUseRecord season = SeasonEntry();
    season.Code = 10;
    LandUseRecord other = SeasonEntry();
    other.Code = 20;
    LandUseRun run({10, 10, 10, 10, 20, 10}, {Header(1, 365), season, other}, 1, 1, 2003, 2003);
    ASSERT_EQ(run.MakeGrids(), 0) << run.console.str();
    Grid& landuse = *run.table[run.landuse].data;
    EXPECT_EQ(landuse[2][2], 2);
    // What a dated file brings: user codes.
    const double read[2][3] = {{20, 10, 10}, {10, 10, 10}};
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) landuse[r][c] = read[r - 1][c - 1];
    run.settings.PrepareRereadGrid(run.landuse);
    EXPECT_EQ(landuse[1][1], 2);
    EXPECT_EQ(landuse[2][2], 1);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) landuse[r][c] = read[r - 1][c - 1];
    landuse[1][2] = 30;
    EXPECT_EQ(ThrownCode([&] { run.settings.PrepareRereadGrid(run.landuse); }), 31);
    EXPECT_NE(run.console.str().find("land use 30 in grid landuse (landuse1)\nis not present in the land use table"),
              std::string::npos)
        << run.console.str();
}

TEST(RereadCodeGrids, MultilayerLanduseIsCheckedAndItsLayersRebuilt) {
    LandUseRecord season = SeasonEntry();
    season.Code = 10;
    LandUseRecord other = SeasonEntry();
    other.Code = 20;
    LandUseRun run({5, 5, 5, 6, 6, 5}, {Header(1, 365), season, other}, 1, 1, 2003, 2003);
    auto multilayer = [](int code, int layer1, int layer2) {
        MultilayerLandUseRecord m;
        m.code = code;
        m.codeAsRead = code;
        m.layerCount = 2;
        m.layerCodes = {0, layer1, layer2};
        m.layerCodesAsRead = m.layerCodes;
        return m;
    };
    LandUseSettings& s = run.settings;
    s.multilayerRecords = {MultilayerLandUseRecord(), multilayer(5, 10, 20), multilayer(6, 20, -10000)};
    s.multilayerRecords[0].code = 2;
    s.multilayerLandUseTable = s.multilayerRecords.data();
    ASSERT_EQ(run.MakeGrids(), 0) << run.console.str();
    Grid& landuse = *run.table[run.landuse].data;
    EXPECT_EQ(run.At("landuse2", 2, 2), -10000);

    // A layer code below NODATA is an empty layer on the day end.
    s.UpdateLandUseGrids(24, 1, 1, 2003, 1440);
    EXPECT_EQ(run.At("leaf_area_index2", 2, 2), kNodata);
    EXPECT_EQ(run.At("VegetationStart2", 2, 2), kNodata);
    EXPECT_GT(run.At("leaf_area_index1", 2, 2), 0);

    landuse[2][1] = 5;
    landuse[2][2] = 5;
    landuse[1][1] = 6;
    landuse[1][2] = 6;
    landuse[2][3] = 6;
    s.PrepareRereadGrid(run.landuse);
    EXPECT_EQ(landuse[2][2], 1);
    EXPECT_EQ(landuse[1][1], 2);
    EXPECT_EQ(run.At("landuse1", 2, 2), 1);
    EXPECT_EQ(run.At("landuse2", 2, 2), 2);
    EXPECT_EQ(run.At("landuse1", 1, 1), 2);
    EXPECT_EQ(run.At("landuse2", 1, 1), -10000);
    EXPECT_EQ(run.At("landuse1", 1, 3), kNodata);
    // The layer codes were positions already and stay.
    EXPECT_EQ(s.multilayerRecords[1].layerCodes, (std::vector<int>{0, 1, 2}));

    landuse[2][3] = 7;
    EXPECT_EQ(ThrownCode([&] { s.PrepareRereadGrid(run.landuse); }), 311);
}

}  // namespace
