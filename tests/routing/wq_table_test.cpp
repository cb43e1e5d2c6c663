// Channel tables of a routing description: the Manning-Strickler solve, the
// table rows and sub-channels, row lookup, area shares and the table files.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>
#include <string>

#include "framework/log_capture.h"
#include "routing/routingclass.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::WorkingDirectory;

namespace {

// Five subbasins, codes 1..5, in a catchment of 100 km2.
class ChannelTables : public testing::Test {
protected:
    // Index, code and position in the map are the same number, so the tests can use subbasin codes
    // as indices directly. Slot 0 carries the catchment area instead of a fraction.
    ChannelTables() {
        const double fractions[] = {100, 0.1, 0.2, 0.3, 0.15, 0.25};
        for (int z = 0; z <= 5; ++z) {
            zones[z].code = z;
            zones[z].areaFraction = fractions[z];
            zoneMap[z] = z;
        }
        abfrel[0].assign(fractions, fractions + 6);
        // Row 1 holds the factors of the subbasins; 1 leaves areas and flows unscaled.
        abfrel[1].assign(6, 1.0);
    }

    // Builds a description with the time step in minutes. Its counts fix how many channels of
    // which kind exist, and the channel index passed to BuildWQTable must fit that order: OL, then
    // SUMTRIB, then ZL.
    std::unique_ptr<routingclass> Make(RoutingDescriptionCounts counts, int tgCode, double tgArea,
                                       double tgFactor = 1, double dt = 60) {
        RoutingDescriptionSettings s;
        s.subbasinCount = 5;
        s.timeStep = dt;
        s.tgCode = tgCode;
        s.tgArea = tgArea;
        s.tgFactor = tgFactor;
        s.counts = counts;
        // The fixture's rows are shared by address, so CheckSubbasinAreas changes them and the
        // tests can read the result from here.
        s.abfrel = &abfrel;
        s.zoneIndexOfCode = zoneMap;
        s.zoneRecords = zones;
        s.maxZoneCode = 5;
        return std::make_unique<routingclass>(capture.log(), s);
    }

    LogCapture capture;
    ZoneRecord zones[6];
    int zoneMap[6] = {};
    AbfrelRows abfrel;
};

// 5 m wide, 1.5 m deep, flood plains 20 m, Manning 30 and 15, slope 0.001, 5 km, 100 km2.
constexpr ChannelValues kRiver{2, 10, 5, 20, 1.5, 30, 15, 0.001, 5000, 100};

// Depth of Q = M w d (w d / (w + 2d))^(2/3) sqrt(I) by Newton's method.
double NewtonDepth(double Q, double w, double M, double s) {
    auto f = [&](double d) { return M * w * d * std::pow(w * d / (w + 2 * d), 2.0 / 3.0) * s - Q; };
    double d = 1;
    for (int i = 0; i < 100; ++i) {
        // The step of the central difference grows with the depth, so that the slope stays usable
        // for depths of centimetres as well as metres.
        const double h = 1e-7 * d;
        const double step = f(d) / ((f(d + h) - f(d - h)) / (2 * h));
        // A step past 0 would give pow a negative base and so a NaN. Falling to a tenth at most
        // keeps the depth positive.
        d = std::max(d - step, d / 10);
        if (std::fabs(step) < 1e-14 * d) break;
    }
    return d;
}

}  // namespace

// The solver is tested by itself first and then used as the yardstick for the main velocities that
// BuildWQTable stores.
TEST_F(ChannelTables, ManningSolveMatchesANewtonSolveAndTheTableKeepsItsTolerance) {
    auto route = Make({.ol = 1}, 2, 20);
    struct Case {
        double Q, width, manning, sqrtSlope;
    };
    const Case cases[] = {{0.1, 5, 30, 0.0316}, {12, 5, 30, 0.1}, {300, 40, 25, 0.05}, {0.001, 0.5, 10, 0.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Q);
        // The solver returns depth, radius and velocity through its arguments, so they need
        // variables. The velocity starts at 1 and not at 0.
        double Q = c.Q, w = c.width, depth = 0, radius = 0, velocity = 1;
        const double v = route->SolveManningVelocity(Q, w, depth, radius, velocity, c.manning, c.sqrtSlope, 1e-12, 200);
        EXPECT_EQ(v, velocity);
        EXPECT_NEAR(depth, NewtonDepth(c.Q, c.width, c.manning, c.sqrtSlope), 1e-4 * depth);
        // For a rectangular bed the hydraulic radius is the area over the wetted width and both
        // banks.
        EXPECT_DOUBLE_EQ(radius, depth * w / (w + 2 * depth));
    }

    // A main channel deep enough for every row.
    ChannelValues deep = kRiver;
    // Index 4 is the bankfull depth. At 50 m even the largest discharge of 100 m3/s stays in the
    // main channel, so the simple formula holds for each row.
    deep[4] = 50;
    route->BuildWQTable(1, 1, {}, 4, 0, deep, 1, 1000, 30);
    const WQTableRecord& t = route->wqtab[1];
    for (int i = 1; i <= 31; ++i) {
        double Q = t.discharge[i], w = 5, depth = 0, radius = 0, velocity = 1;
        const double exact = route->SolveManningVelocity(Q, w, depth, radius, velocity, 30, t.sqrtSlope, 1e-12, 200);
        // Table velocities may differ from the exact ones by up to 0.005 m/s, so they are not
        // compared bit for bit.
        EXPECT_NEAR(t.mainVelocity[i], exact, 0.005) << i;
        EXPECT_EQ(t.floodVelocity[i], 0) << i;
        EXPECT_EQ(t.floodDepth[i], 0) << i;
        EXPECT_EQ(t.floodShare[i], 0) << i;
        EXPECT_DOUBLE_EQ(t.velocity[i], t.mainVelocity[i]) << i;
    }
}

TEST_F(ChannelTables, RowsFromMaximumToMinimumWithTheFloodPlainBalance) {
    auto route = Make({.ol = 1}, 2, 20);
    // The return value is the element count, which a caller can use to size shared buffers without
    // looking into the record.
    EXPECT_EQ(route->BuildWQTable(1, 1, {}, 4, 0, kRiver, 1, 1000, 30), route->wqtab[1].storageElementCount);
    const WQTableRecord& t = route->wqtab[1];
    // 30 intervals give 31 rows, and slot 0 stays unused so that rows count from 1.
    ASSERT_EQ(t.specificDischarge.size(), 32u);
    EXPECT_DOUBLE_EQ(t.specificDischarge[31], 1000);
    EXPECT_NEAR(t.specificDischarge[1], 1, 1e-12);
    // Rows are evenly spaced in the logarithm. Here neighbours differ by a factor of 1.259, so ten
    // rows cover a factor of 10.
    EXPECT_DOUBLE_EQ(t.logStep, std::log(1000.0) / 30);
    int spilling = 0;
    for (int i = 1; i <= 31; ++i) {
        SCOPED_TRACE(i);
        // 1 l/s on 1 km2 brings 3.6 m3 in an hour, which is 0.0036 mm. The lookup by flow relies
        // on this column.
        EXPECT_DOUBLE_EQ(t.runoffDepth[i], 0.0036 * t.specificDischarge[i]);
        // From l/s per km2 to m3/s over the channel's 100 km2, so row 31 carries 100 m3/s.
        EXPECT_DOUBLE_EQ(t.discharge[i], t.specificDischarge[i] / 1000 * 100);
        EXPECT_DOUBLE_EQ(t.travelTime[i], 5000 / t.velocity[i] / 3600);
        if (t.floodShare[i] > 0) {
            ++spilling;
            // When water spills, both parts share one water level: the main depth exceeds the
            // flood depth by the bankfull 1.5 m, within the 0.01 m allowed to the iteration.
            EXPECT_LE(std::fabs(t.mainDepth[i] - t.floodDepth[i] - 1.5), 0.01);
        } else {
            EXPECT_LE(t.mainDepth[i], 1.5);
        }
    }
    // Makes sure that both branches above were taken; a table wholly on one side would pass them
    // without testing the other.
    EXPECT_GT(spilling, 0);
    EXPECT_LT(spilling, 31);

    // About 6.9 h at the smallest and 1.3 h at the largest discharge: six
    // sub-channels bring the spread per sub-channel within one hour.
    EXPECT_NEAR(t.travelTime[1], 6.9, 0.1);
    EXPECT_NEAR(t.travelTime[31], 1.3, 0.1);
    // The spread is about 5.6 h. Five parts would leave 1.12 h for each one, six leave 0.93 h.
    EXPECT_EQ(t.subchannelCount, 6);
    int largest = 0;
    for (int i = 1; i <= 31; ++i) {
        // The travel time through one sub-channel in quarter-hour sub-intervals, cut to a whole
        // number. Row 1 gives 6.9 / 6 * 4 = 4.6 and so 4, row 31 gives 0.
        EXPECT_EQ(t.delay[i], static_cast<int>(t.travelTime[i] / 6 / 60 * 60 * 4)) << i;
        largest = std::max(largest, t.delay[i]);
    }
    // Each sub-channel needs room for the sub-intervals of a step plus the longest delay, here (4
    // + 4) * 6 = 48.
    EXPECT_EQ(t.storageElementCount, (4 + largest) * 6);
    EXPECT_DOUBLE_EQ(t.storageFactorMain, std::exp(-1 / 2.0));
    EXPECT_DOUBLE_EQ(t.storageFactorFlood, std::exp(-1 / 10.0));
    // Array sizes follow the 6 sub-channels and 4 sub-intervals with one place more, and the plain
    // vectors add slot 0 as well.
    EXPECT_EQ(t.Qaus.LastRow(), 7);
    EXPECT_EQ(t.Qaus.LastColumn(), 5);
    EXPECT_EQ(t.qvzuq.size(), 8u);
    EXPECT_EQ(t.writeEnd.size(), 8u);
    // Channel 1 brings the description's sub-interval arrays.
    EXPECT_EQ(route->channelInflow.LastColumn(), 4);
    // Row 0 is water, and without tracers it is the last row too.
    EXPECT_EQ(route->outletSum.LastRow(), 0);
}

// The factor must shrink with a longer step: exp(-0.125) = 0.88 at 15 minutes, but exp(-12) for a
// day. The constant itself is in hours and must print as 2.00 at the three steps.
TEST_F(ChannelTables, StorageConstantsAreHoursAtEveryStep) {
    const testing_support::TempDir here;
    // The tables are written into the working directory. This object is declared after the
    // temporary directory, so it is destroyed before it.
    const WorkingDirectory inside(here.path());
    for (double dt : {60.0, 1440.0, 15.0}) {
        SCOPED_TRACE(dt);
        auto route = Make({.ol = 1}, 2, 20, 1, dt);
        route->BuildWQTable(1, 1, {}, 4, 0, kRiver, 1, 1000, 30);
        EXPECT_DOUBLE_EQ(route->wqtab[1].storageFactorMain, std::exp(-dt / 60 / 2));
        EXPECT_DOUBLE_EQ(route->wqtab[1].storageFactorFlood, std::exp(-dt / 60 / 10));
        route->WriteWQTables();
        const std::string text = ReadFile(here / "wq_table.001");
        EXPECT_NE(text.find("storage constant mean channel [h] :    2.00\n"
                            "storage constant flood plain [h]  :   10.00\n"),
                  std::string::npos)
            << text;
    }
}

// One channel suffices while the slowest and fastest travel times differ by no more than a step.
// At 500 m the spread is about 0.56 h, so 1; for a daily step even 5.6 h lie within the 24 h.
TEST_F(ChannelTables, SubchannelCountIsTheSmallestThatKeepsOneStep) {
    struct Case {
        double length, dt;
        double expected;  // 0: only the property is checked
    };
    const Case cases[] = {{500, 60, 1}, {5000, 60, 6}, {5000, 15, 0}, {40000, 60, 0}, {5000, 1440, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length + c.dt);
        auto route = Make({.ol = 1}, 2, 20, 1, c.dt);
        ChannelValues values = kRiver;
        values[8] = c.length;
        route->BuildWQTable(1, 1, {}, 4, 0, values, 1, 1000, 30);
        const WQTableRecord& t = route->wqtab[1];
        const double N = t.subchannelCount;
        const double step = c.dt / 60;
        if (c.expected > 0) {
            EXPECT_EQ(N, c.expected);
        }
        if (t.travelTime[1] <= t.travelTime[31] + step) {
            EXPECT_EQ(N, 1);
        } else {
            EXPECT_GE(N, 2);
            EXPECT_LE(t.travelTime[1] / N, t.travelTime[31] / N + step);
            // One part fewer must not be enough. For N = 2 the outer branch has already shown that
            // a single channel fails.
            if (N > 2) {
                EXPECT_GT(t.travelTime[1] / (N - 1), t.travelTime[31] / (N - 1) + step);
            }
        }
    }
}

// Changes one value of a sound channel at a time and reads the stored field. Storage constants and
// the slope are stored in converted form, so their defaults are expected converted too.
TEST_F(ChannelTables, ValuesNotAboveZeroTakeTheirDefaults) {
    struct Case {
        int index;
        double given;
        double WQTableRecord::*field;
        double stored;
    };
    const Case cases[] = {
        {0, 0, &WQTableRecord::storageFactorMain, std::exp(-1 / 0.01)},
        {1, -3, &WQTableRecord::storageFactorFlood, std::exp(-1 / 0.01)},
        {2, 0, &WQTableRecord::widthMain, 0.1},
        {3, -1, &WQTableRecord::widthFlood, 0.1},
        {4, 0, &WQTableRecord::depthMain, 0.1},
        {5, 0, &WQTableRecord::manningMain, 1.0},
        {6, -2, &WQTableRecord::manningFlood, 1.0},
        {7, 0, &WQTableRecord::sqrtSlope, 0.0316},
        {8, 0, &WQTableRecord::channelLength, 1.0},
        {9, 0, &WQTableRecord::channelArea, 0.000001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        auto route = Make({.ol = 1}, 2, 20);
        ChannelValues values = kRiver;
        values[c.index] = c.given;
        route->BuildWQTable(1, 1, {}, 2, 0, values, 1, 100, 4);
        // An exact comparison: the default slope is stored as 0.0316 itself, not as the root of
        // 0.001, which is 0.03162.
        EXPECT_EQ(route->wqtab[1].*c.field, c.stored);
        if (c.index == 7) {
            const testing_support::TempDir here;
            const WorkingDirectory inside(here.path());
            route->WriteWQTables();
            const std::string text = ReadFile(here / "wq_table.001");
            // The file squares the stored root again: 0.0316 squared is 0.00099856, printed as
            // 0.0010.
            EXPECT_NE(text.find("slope angle            [1/1]      :  0.0010\n"), std::string::npos) << text;
        }
    }
}

TEST_F(ChannelTables, AChannelWhoseFlowStandsStillCannotBeCut) {
    // Every value at its default: the velocity of the table falls to 0.
    auto route = Make({.ol = 1}, 2, 20);
    capture.Take();
    // With a velocity of 0 the travel time has no finite value, so no number of sub-channels can
    // bring the spread within a step. The build has to end with an error instead of searching on.
    EXPECT_EQ(ThrownCode([&] { route->BuildWQTable(1, 1, {}, 2, 0, {}, 1, 100, 4); }), 1);
    EXPECT_EQ(capture.Take(), "memory allocation error 1030 \n");
}

// The lookup gives the row at or below the flow and keeps the result within 1 to 31, so that it
// can index the table directly. A NaN falls to row 1 as well.
TEST_F(ChannelTables, RowLookup) {
    auto route = Make({.ol = 1}, 2, 20);
    route->BuildWQTable(1, 1, {}, 4, 0, kRiver, 1, 1000, 30);
    const WQTableRecord& t = route->wqtab[1];
    // The geometric mean lies midway between two rows on the logarithmic scale, here about 14.1
    // between 12.6 and 15.8 l/s per km2.
    const double between = 0.0036 * std::sqrt(t.specificDischarge[12] * t.specificDischarge[13]);
    struct Case {
        const char* what;
        double flow;
        int row;
    };
    const Case cases[] = {{"zero", 0, 1},          {"negative", -4, 1},       {"below the minimum", 0.0001, 1},
                          {"above the maximum", 50, 31}, {"between rows 12 and 13", between, 12},
                          {"just above row 1", t.runoffDepth[1] * 1.01, 1}, {"not a number", std::nan(""), 1}};
    for (const Case& c : cases) EXPECT_EQ(route->FindTableRow(1, c.flow), c.row) << c.what;

    // One specific discharge only: every flow is row 1.
    route->BuildWQTable(1, 1, {}, 4, 0, kRiver, 10, 10, 5);
    EXPECT_EQ(route->FindTableRow(1, 1000), 1);
}

TEST_F(ChannelTables, TableFileOfASmallChannel) {
    auto route = Make({.ol = 1}, 2, 20);
    // Rows are laid from the maximum downwards. With 2.5 intervals the factor is 6.31, giving 500,
    // 79.2 and 12.6; another row would fall to 2.0, below the minimum of 5, so the table ends
    // above it.
    route->BuildWQTable(1, 1, {}, 2, 0, {3, 12, 2, 8, 0.5, 25, 12, 0.004, 1500, 12}, 5, 500, 2.5);
    const testing_support::TempDir here;
    const WorkingDirectory inside(here.path());
    route->WriteWQTables();
    // The whole file is compared, so widths, blanks and decimals count. Changing one format breaks
    // this test.
    EXPECT_EQ(ReadFile(here / "wq_table.001"),
              "waterlevel-discharge-table for the channel of subbasin 1 to the outlet of subbasin 2\n"
              "input parameters from the control file:\n"
              "------------------------------------------\n"
              "storage constant mean channel [h] :    3.00\n"
              "storage constant flood plain [h]  :   12.00\n"
              "width of the mean channel [m]     :    2.00\n"
              "width of flood plains  [m]        :    8.00\n"
              "depth of mean channel  [m]        :    0.50\n"
              "Manning-coef. mean chan[m^(1/3)/s]:   25.00\n"
              "Manning-ceof. flood pl.[m^(1/3)/s]:   12.00\n"
              "slope angle            [1/1]      :  0.0040\n"
              "channel length         [m]        :  1500.0\n"
              "catchment area         [km^2]     :   12.00\n"
              "min. spec. discharge   [l/s/km^2] :     5.0\n"
              "max. spec. discharge   [l/s/km^2] :   500.0\n"
              "intervals for w-q-table[-]        :       4\n"
              "sub-intervals (time)   [-]        :       2  \n"
              "number of sub-channels            :       1\n"
              "total number of storage elements  :       5  \n"
              "-------------------------------------------------------------------------------\n"
              "  #    q      q       Q     dm    df     v      vm     vf     t   delta   Qm/Q \n"
              "     [mm]  l/s/km2 [m^3/s]  [m]   [m]   [m/s]  [m/s]  [m/s]  [h]  [Int]   [1/1]\n"
              "-------------------------------------------------------------------------------\n"
              "  1  0.045   12.6    0.15   0.17  0.00  0.44   0.44   0.00   0.95    1   0.000\n"
              "  2  0.285   79.2    0.95   0.56  0.07  0.75   0.80   0.12   0.55    1   0.066\n"
              "  3  1.800  500.0    6.00   1.25  0.75  0.79   1.07   0.56   0.53    1   0.553\n");
}

TEST_F(ChannelTables, TitlesByChannelKindAndAFileThatCannotBeCreated) {
    auto route = Make({.ol = 1, .sumtrib = 2, .joined = 2, .zl = 1}, 5, 100);
    // The first entry counts the codes that follow: two more, 3 and 4, join the channel's own code
    // 2.
    const int joined[] = {2, 3, 4};
    const int none[] = {0};
    route->BuildWQTable(1, 1, {}, 2, 0, kRiver, 1, 100, 2);
    route->BuildWQTable(2, 2, joined, 2, 0, kRiver, 1, 100, 2);
    // Channel index 3 has the subbasin code 4, and the file is named after the code.
    route->BuildWQTable(3, 4, none, 2, 0, kRiver, 1, 100, 2);
    route->BuildWQTable(4, 7, {}, 2, 0, kRiver, 1, 100, 2);
    const testing_support::TempDir here;
    const WorkingDirectory inside(here.path());
    // A directory of the same name stops the first file from being created. The writer must report
    // it and still write the others, which the titles below prove.
    std::filesystem::create_directory(here / "wq_table.001");
    capture.Take();
    EXPECT_NO_THROW(route->WriteWQTables());
    EXPECT_EQ(capture.Take(), "error opening file wq_table.001 (check user rights or disk space)\n");
    auto title = [&](const char* name) {
        const std::string text = ReadFile(here / name);
        // Cuts out the first line with its line break. If there is none, npos + 1 wraps to 0 and
        // the title is empty.
        return text.substr(0, text.find('\n') + 1);
    };
    EXPECT_EQ(title("wq_table.002"),
              "waterlevel-discharge-table for the channel of subbasins 2, 3 and 4 to the outlet of subbasin 5\n");
    // A sum entry whose codes were not joined.
    EXPECT_EQ(title("wq_table.004"),
              "waterlevel-discharge-table for the channel of subbasins 4 and 0 to the outlet of subbasin 5\n");
    EXPECT_EQ(title("wq_tabZL.007"),
              "waterlevel-discharge-table for the channel of inflow 7 to the outlet of subbasin 5\n");
}

TEST_F(ChannelTables, AreaSharesOfTheChannelsAndTheTgArea) {
    // TG 3 with OL 1 and OL 2 after a description that made 2 the outlet of 1 and 2.
    abfrel[0][2] = 0.3;
    auto route = Make({.ol = 2, .al = 1}, 3, 60, 0.5);
    route->BuildWQTable(1, 1, {}, 2, 0, kRiver, 1, 100, 2);
    route->BuildWQTable(2, 2, {}, 2, 0, kRiver, 1, 100, 2);
    route->abstractions[1].minimumFlow = 2;
    route->abstractions[1].maximumAbstraction = 8;
    capture.Take();
    route->CheckSubbasinAreas();
    const double sum = 0.3 + 0.1 + 0.3;
    // 0.3 / 0.7 * 0.5 = 0.214. The three shares add up to the factor of 0.5, not to 1.
    EXPECT_DOUBLE_EQ(route->areaShare[0], 0.3 / sum * 0.5);
    EXPECT_DOUBLE_EQ(route->areaShare[1], 0.1 / sum * 0.5);
    EXPECT_DOUBLE_EQ(route->areaShare[2], 0.3 / sum * 0.5);
    EXPECT_DOUBLE_EQ(abfrel[0][3], sum);
    EXPECT_DOUBLE_EQ(abfrel[1][3], 0.5);
    // The factor may be entered for the outlet of this description alone; its tributaries keep
    // theirs.
    for (int z : {0, 1, 2, 4, 5}) EXPECT_EQ(abfrel[1][z], 1.0) << z;
    EXPECT_EQ(abfrel[0][1], 0.1);
    EXPECT_EQ(capture.Take(), "Basin 3: area in contr.file: 60 <-> zone-grid 70 (adjusted to the latter)\n");
    EXPECT_DOUBLE_EQ(route->tgArea, 70);
    // The limits keep their m3/s.
    EXPECT_DOUBLE_EQ(route->abstractions[1].minimumFlow, 2 * 60 / 70.0);
    EXPECT_DOUBLE_EQ(route->abstractions[1].maximumAbstraction, 8 * 60 / 70.0);
    EXPECT_DOUBLE_EQ(route->abstractions[1].tgArea, 70);
}

TEST_F(ChannelTables, AnOlNamingItsTgHasNoShareAndAMatchingAreaStays) {
    auto route = Make({.ol = 2, .sumtrib = 1, .joined = 1}, 5, 90.0009, 1);
    // One further code, the 4, joins subbasin 3. Subbasin 1 is not part of it, since the leading 1
    // is the count.
    const int joined[] = {1, 4};
    route->BuildWQTable(1, 5, {}, 2, 0, kRiver, 1, 100, 2);
    route->BuildWQTable(2, 2, {}, 2, 0, kRiver, 1, 100, 2);
    route->BuildWQTable(3, 3, joined, 2, 0, kRiver, 1, 100, 2);
    capture.Take();
    route->CheckSubbasinAreas();
    // Channel 1 names the outlet itself. Its area is already in the sum as the own part, and a
    // second share would count its 25 km2 twice.
    EXPECT_EQ(route->areaShare[1], 0);
    EXPECT_DOUBLE_EQ(route->areaShare[3], (0.3 + 0.15) / 0.9);
    // 0.25 of its own, 0.2 from subbasin 2 and 0.45 from the joined channel.
    EXPECT_DOUBLE_EQ(abfrel[0][5], 0.9);
    EXPECT_EQ(capture.Take(), "");
    // Within 0.001 km2 of the zone grid the control file keeps its area.
    EXPECT_EQ(route->tgArea, 90.0009);
}

TEST_F(ChannelTables, ConversionsAndMixing) {
    auto route = Make({}, 2, 20);
    for (double Q : {0.001, 3.5, 1234.0}) {
        // The two directions use constants that are not exact inverses, so the way there and back
        // adds 2e-9 of the value.
        EXPECT_NEAR(route->ConvertMmToM3s(route->ConvertM3sToMm(Q, 42, 60), 42, 60), Q * 1.000000002, Q * 1e-15);
    }
    EXPECT_DOUBLE_EQ(route->ConvertM3sToMm(10, 50, 60), 0.72);
    EXPECT_EQ(route->MixConcentrations(4, 8, 0, 0), 0);
    // The weights count by size without their sign: (4 * 1 + 8 * 3) / 4 = 7. With the sign the
    // result would be 10, outside the range of both concentrations.
    EXPECT_DOUBLE_EQ(route->MixConcentrations(4, 8, -1, 3), 7);
    // Equal last arguments would mean a division by 0 and give 0 instead.
    EXPECT_EQ(route->DivideByDifference(3, 2, 2), 0);
    EXPECT_DOUBLE_EQ(route->DivideByDifference(3, 4, 1), 4);
    EXPECT_EQ(route->Multiply(3, -2), -6);
}

// The argument is a lower bound, so calls can be chained over several descriptions to find the
// largest count. Here the 5 km channel needs 48 elements and the 500 m one 6.
TEST_F(ChannelTables, LargestStorageElementCount) {
    auto route = Make({.ol = 2}, 3, 60);
    const int first = route->BuildWQTable(1, 1, {}, 4, 0, kRiver, 1, 1000, 30);
    ChannelValues shorter = kRiver;
    shorter[8] = 500;
    const int second = route->BuildWQTable(2, 2, {}, 4, 0, shorter, 1, 1000, 30);
    ASSERT_GT(first, second);
    EXPECT_EQ(route->GetMaxStorageElements(0), first);
    EXPECT_EQ(route->GetMaxStorageElements(first + 9), first + 9);
}

TEST_F(ChannelTables, ATableTooLargeToAllocateFailsWithItsArrayNumber) {
    auto route = Make({.ol = 1}, 2, 20);
    capture.Take();
    // An absurd number of intervals asks for arrays that no memory can hold. The failure must be
    // reported and end with code 1, like the other allocation errors.
    EXPECT_EQ(ThrownCode([&] { route->BuildWQTable(1, 1, {}, 4, 0, kRiver, 1, 1000, 1e300); }), 1);
    EXPECT_EQ(capture.Take(), "memory allocation error 1017 \n");
}
