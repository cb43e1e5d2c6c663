/*
 * Drives the grid output engine through registration and step updates, and checks which files
 * appear, under which names and with which cell values. A test registers grids with a decimal
 * output code, sets the step date, calls UpdateGridOutputs and then lists or reads back the temp
 * directory. The fixture owns the module, the grid table and the grids. Table entries point at
 * those grids, so a test changes data in place between steps. The date has to be set before an
 * update, because it decides both what is due and how dated files are named.
 */
#include "framework/grid_output.h"

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "framework/memory_grid.h"
#include "framework/modelobject.h"
#include "log_capture.h"

namespace fs = std::filesystem;

namespace {

constexpr double kNodata = -9999;

TEST(GridOutputNames, Forms) {
    using namespace grid_output_names;
    struct Case {
        std::string formed;
        std::string expected;
    };
    // The second argument of Sum picks period and kind: 1 to 4 are sums over run, year, month and
    // day, 5 to 8 are the means over the same periods, and 9 forms no name. A whole year has month
    // 00, so 2014 gives 1400. The extension is cut at the first dot after the last slash, so
    // a.b/temp.x.y keeps a.b/temp. DatedStack also cuts the base name to four characters and adds
    // no underscore.
    const Case cases[] = {
        {Sum("temp", 4, 2014, 3, 15), "temp_1403.15s"},
        {Sum("temp.asc", 8, 2014, 3, 15), "temp_1403.15m"},
        {Sum("temp", 6, 2014, 12, 31), "temp_1400.mit"},
        {Sum("temp", 2, 2014, 12, 31), "temp_1400.sum"},
        {Sum("dir/temp.asc", 3, 2014, 3, 31), "dir/temp_1403.sum"},
        {Sum("temp", 7, 2014, 3, 31), "temp_1403.mit"},
        {Sum("a.b/temp.x.y", 1, 2014, 1, 1), "a.b/temp.sum"},
        {Sum("temp", 5, 2014, 1, 1), "temp.mit"},
        {Sum("temp", 9, 2014, 1, 1), ""},
        {VegetationPeriod("temp", false, 2014), "temp_0014_vegper.sum"},
        {VegetationPeriod("temp.asc", true, 2014), "temp_0014_vegper.mit"},
        {DatedGrid("out/temp.asc", 2014, 3, 15, 24), "out/temp_20140315.024"},
        {DatedGrid("temp", 2014, 3, 15, 7), "temp_20140315.007"},
        {DatedGrid(".temp", 2014, 3, 15, 7), "_20140315.007"},
        {DatedStack("out/temperature.stk", 2014, 3, 15, 24), "out/temp20140315.024"},
        {DatedStack("ab.stk", 2014, 3, 15, 1), "ab20140315.001"},
        {Filled("out/temp.asc"), "out/temp.asc.filled"},
        {Minimum("temp.asc"), "temp.min"},
        {Maximum("out/temp"), "out/temp.max"},
        {VegetationLayerSuffix("etr_Layer_2.asc"), "2"},
        {VegetationLayerSuffix("etr_Layer_12"), "12"},
        {VegetationLayerSuffix("etr.asc"), "1"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.formed, c.expected);
}

// A 3 x 3 run: zone grid
//   row 1:  1  1  N     active range 1..2
//   row 2:  1  N  1     range 1..3, (2,2) in range but outside the zone
//   row 3:  N  1  1     range 2..3
// Every grid holds base = 10 r + c plus a wobble w(t) = t % 5 - 2 in step t.
class GridOutputTest : public testing::Test {
protected:
    // The body runs after all members are built, so the addresses of table and ranges can be
    // handed to the module here although ranges is declared after it.
    GridOutputTest() : module(capture.log(), "control.txt", false, true, "", "") {
        module.moduleName = "snow_model";
        module.memoryGridTable = &table;
        module.gridRows = 3;
        module.gridColumns = 3;
        module.cellSize = 1;
        module.nodataValue = kNodata;
        module.activeRowRanges = ranges;
        // Both directories are the temp directory, so Files() sees the output and Read() can take
        // a bare file name.
        module.DefaultOutputDirectory = capture.dir().path().string() + "/";
        module.InitialStateDirectory = module.DefaultOutputDirectory;
        module.SetEndDate(2014, 12, 31, 24);
        const double zoneValues[3][3] = {{1, 1, kNodata}, {1, kNodata, 1}, {kNodata, 1, 1}};
        zone = module.AllocateGrid(0, 3, 0, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) zone[r][c] = zoneValues[r - 1][c - 1];
        // The zone grid takes entry 1, which is why next starts at 2.
        module.RegisterGrid(1, "zone.asc", &zone, nullptr, 1, "[zone_grid]", 0);
    }

    // Each cell gets its own value, 23 for row 2 and column 3, so swapped or shifted cells show up
    // in a comparison.
    static double Base(int r, int c) { return 10.0 * r + c; }
    // From step 1 on this runs through -1, 0, 1, 2, -2 and sums to zero over five steps in a row.
    static double Wobble(int t) { return t % 5 - 2; }
    // Has to agree with zoneValues in the constructor, since the expected values are masked by
    // this function and the written ones by the zone grid.
    static bool InZone(int r, int c) { return !((r == 1 && c == 3) || (r == 2 && c == 2) || (r == 3 && c == 1)); }

    Grid& NewGrid(double value) {
        grids.push_back(module.AllocateGrid(0, 3, 0, 3));
        Fill(grids.back(), value);
        return grids.back();
    }
    static void Fill(Grid& grid, double offset) {
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) grid[r][c] = Base(r, c) + offset;
    }
    // The entry index and the position in grids grow together, so entry i uses grids[i - 2] as
    // long as the test has made no other NewGrid call. A code with a ones digit of 8 already
    // writes a file here.
    int Register(const std::string& name, int code, double initial = 0) {
        const int index = next++;
        module.RegisterGrid(index, name + ".asc", &NewGrid(initial), nullptr, 1, name, code);
        return index;
    }

    void SetDate(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
        module.stepYear = year;
        module.stepMonth = month;
        module.stepDay = day;
        module.stepHour = hour;
    }

    // Leaves out the two log files, so a test can compare the result with the exact set of grid
    // files.
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& item : fs::directory_iterator(capture.dir().path())) {
            const std::string name = item.path().filename().string();
            if (name != "diag.xml" && name != "modell_0.log") names.insert(name);
        }
        return names;
    }

    Grid Read(const std::string& name) {
        Grid grid;
        module.ReadGrid(name, grid, 0, true, false, 0);
        return grid;
    }

    LogCapture capture;
    MemoryGridTable table;
    modelobject module;
    // Column bounds are inclusive and indexed by row. Row 0 has its last column before its first
    // and is therefore empty.
    ActiveRowRange ranges[4] = {{0, -1}, {1, 2}, {1, 3}, {2, 3}};
    Grid zone;
    std::deque<Grid> grids;  // stays in place while the table points into it
    int next = 2;
};

// Two days of hourly steps stamped 1..24, ending with the run on 31 December.
TEST_F(GridOutputTest, TwoDaysOfHourlySteps) {
    const std::set<std::string> before = Files();
    // The code is read digit by digit: ones for the plain grid, tens for a sum or mean, hundreds
    // for extremes, thousands for the vegetation period. Here 85 asks for a daily mean and a dated
    // grid each day, and 303 for minimum, maximum and a plain grid at the last step.
    const int a = Register("a", 85);
    const int b = Register("b", 25);
    const int c = Register("c", 303);
    const int d = Register("d", 228, 100);  // written and counted at registration
    EXPECT_EQ(table[d].stepsAccumulated, 1.0);
    const int start = Register("VegetationStart1", 0);
    const int stop = Register("VegetationStop1", 0);
    const int duration = Register("VegetationDuration1", 0);
    for (int r = 1; r <= 3; ++r) {
        for (int col = 1; col <= 3; ++col) {
            // Start 0 and stop 0 keep a cell in the period, while the stop value of 1 set below
            // takes cell (2,3) out of it.
            grids[start - 2][r][col] = 0;
            grids[stop - 2][r][col] = r == 2 && col == 3 ? 1 : 0;  // outside the period
            grids[duration - 2][r][col] = 4;
        }
    }
    const int v = Register("v", 3000);
    const int w = Register("w", 2000);

    std::map<int, std::set<std::string>> written;  // step -> files that appeared
    std::set<std::string> seen = Files();
    // Makes the key for step 0 exist even if registration wrote nothing. Later steps get a key
    // only when a new file appears, so the map comparison also proves that the other steps created
    // none.
    written[0] = {};
    for (const std::string& name : seen) {
        if (!before.count(name)) written[0].insert(name);
    }
    std::map<std::string, Grid> vegetationAtStep30;
    for (int t = 1; t <= 48; ++t) {
        for (const int index : {a, b, c, d, v, w}) Fill(*table[index].data, Wobble(t));
        SetDate(2014, 12, t <= 24 ? 30 : 31, (t - 1) % 24 + 1);
        // The flag has to be set before the update, because that call writes the period files.
        // Step 48 ends a second period.
        if (t == 30 || t == 48) {
            for (const int index : {v, w}) table[index].vegPeriodEnded = 1;
        }
        // The reset takes effect after the file of step 30 is written: that file holds 30 steps,
        // the one of step 48 only the 18 that follow.
        if (t == 30) {
            for (const int index : {v, w}) table[index].vegPeriodReset = 1;
        }
        for (int index = 2; index < next; ++index) module.UpdateGridOutputs(index, true);
        // Read at once, since step 48 writes to the same names, which carry only the year.
        if (t == 30) {
            vegetationAtStep30.emplace("v", Read("v_0014_vegper.sum"));
            vegetationAtStep30.emplace("w", Read("w_0014_vegper.mit"));
        }
        for (const std::string& name : Files()) {
            // The insert succeeds only for a name not seen before. A file that is written again is
            // not recorded, so the vegetation files are expected at step 30 but not at step 48.
            if (seen.insert(name).second) written[t].insert(name);
        }
    }

    const std::map<int, std::set<std::string>> expected = {
        {0, {"d.asc.filled"}},
        {24, {"a_20141230.024", "a_1412.30m", "b_20141230.024"}},
        {30, {"v_0014_vegper.sum", "w_0014_vegper.mit"}},
        {48,
         {"a_20141231.024", "a_1412.31m", "b_20141231.024", "b_1400.sum", "c.asc", "c.min", "c.max", "d_1400.sum",
          "d.max"}},
    };
    EXPECT_EQ(written, expected);

    // Day 1 wobbles sum to 2, day 2 to -2, the whole run to 0.
    Grid mean1 = Read("a_1412.30m");
    Grid mean2 = Read("a_1412.31m");
    Grid yearSum = Read("b_1400.sum");
    Grid runGrid = Read("c.asc");
    Grid minimum = Read("c.min");
    Grid maximum = Read("c.max");
    Grid filledSum = Read("d_1400.sum");
    Grid filledMax = Read("d.max");
    Grid vegetation = Read("v_0014_vegper.sum");
    Grid vegetationMean = Read("w_0014_vegper.mit");
    for (int r = 1; r <= 3; ++r) {
        for (int col = 1; col <= 3; ++col) {
            SCOPED_TRACE(testing::Message() << "cell " << r << "," << col);
            const double base = Base(r, col);
            const bool inRange = col >= ranges[r].firstCol && col <= ranges[r].lastCol;
            // The plain grid holds the data of the last step, with a wobble of 48 % 5 - 2 = 1.
            EXPECT_EQ(runGrid[r][col], base + Wobble(48));  // plain output, unmasked
            if (!inRange) {
                EXPECT_EQ(mean1[r][col], kNodata);
                EXPECT_EQ(vegetation[r][col], kNodata);
                continue;
            }
            // Only (2,2) gets here. The vegetation grids are not compared for it.
            if (!InZone(r, col)) {
                for (Grid* grid : {&mean1, &mean2, &yearSum, &minimum, &maximum, &filledSum, &filledMax}) {
                    EXPECT_EQ((*grid)[r][col], kNodata);
                }
                continue;
            }
            // The day's sum is 24 * base + 2 and is divided by its 24 steps; the second day has to
            // start from zero again to give its own mean.
            EXPECT_DOUBLE_EQ(mean1[r][col], base + 2.0 / 24);
            EXPECT_DOUBLE_EQ(mean2[r][col], base - 2.0 / 24);
            EXPECT_DOUBLE_EQ(yearSum[r][col], 48 * base);
            EXPECT_EQ(minimum[r][col], base - 2);
            EXPECT_EQ(maximum[r][col], base + 2);
            // Registration counts base + 100 once and the 48 steps add base each, as the wobbles
            // cancel out. Cell (1,1) gives 49 * 11 + 100 = 639.
            EXPECT_DOUBLE_EQ(filledSum[r][col], 49 * base + 100);
            EXPECT_EQ(filledMax[r][col], base + 100);
            const bool inPeriod = !(r == 2 && col == 3);
            // 30 steps before the reset, 18 after it.
            EXPECT_DOUBLE_EQ(vegetationAtStep30.at("v")[r][col], inPeriod ? 30 * base : 0);
            // The mean divides by the duration grid's value of 4, not by the number of steps: cell
            // (1,1) gives 30 * 11 / 4 = 82.5. A cell outside the period holds 0, not nodata.
            EXPECT_DOUBLE_EQ(vegetationAtStep30.at("w")[r][col], inPeriod ? 30 * base / 4 : 0);
            EXPECT_DOUBLE_EQ(vegetation[r][col], inPeriod ? 18 * base : 0);
            EXPECT_DOUBLE_EQ(vegetationMean[r][col], inPeriod ? 18 * base / 4 : 0);
        }
    }
}

// Which outputs a single call writes, by the step date and the module's calendar.
TEST_F(GridOutputTest, DueTests) {
    struct Case {
        int code;
        std::int64_t year, month, day, hour;
        double minutesToIntervalEnd;
        int februaryDays;
        std::string expected;  // the file written, or empty
    };
    // In the tens digit, 4, 3, 2 and 1 are due at the end of a day, month, year and run, and a
    // month end needs the exact last day from the module's calendar. In the ones digit, 4, 6 and 7
    // wait for the end of a day, month and year, while 1 and 2 also write at hour 5. A 9 in either
    // place writes nothing.
    const Case cases[] = {
        {40, 2014, 3, 15, 24, 0, 28, "x_1403.15s"},
        {40, 2014, 3, 15, 23, 0, 28, ""},
        {40, 2014, 3, 15, 23, 60, 28, "x_1403.15s"},
        {40, 2014, 3, 15, 23, 119, 28, "x_1403.15s"},
        {40, 2014, 3, 15, 22, 119, 28, ""},
        {30, 2016, 2, 28, 24, 0, 28, "x_1602.sum"},  // a sub-model's February
        {30, 2016, 2, 28, 24, 0, 29, ""},            // the settings module's, in a leap year
        {30, 2016, 2, 29, 24, 0, 29, "x_1602.sum"},
        {30, 2014, 4, 30, 24, 0, 28, "x_1404.sum"},
        {30, 2014, 4, 31, 24, 0, 28, ""},
        {20, 2014, 12, 31, 24, 0, 28, "x_1400.sum"},
        {20, 2014, 11, 30, 24, 0, 28, ""},
        {90, 2014, 12, 31, 24, 0, 28, ""},
        {10, 2014, 12, 31, 23, 0, 28, ""},
        {10, 2014, 12, 31, 24, 0, 28, "x.sum"},
        {10, 2015, 1, 1, 1, 0, 28, "x.sum"},  // after the end date as well
        {4, 2014, 3, 15, 24, 0, 28, "x.asc"},
        {4, 2014, 3, 15, 12, 0, 28, ""},
        {6, 2014, 3, 31, 24, 0, 28, "x_20140331.024"},
        {7, 2014, 12, 31, 24, 0, 28, "x_20141231.024"},
        {7, 2014, 12, 30, 24, 0, 28, ""},
        {2, 2014, 3, 15, 5, 0, 28, "x_20140315.005"},
        {1, 2014, 3, 15, 5, 0, 28, "x.asc"},
        {9, 2014, 12, 31, 24, 0, 28, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "code " << c.code << " " << c.year << "-" << c.month << "-" << c.day
                                        << " " << c.hour);
        for (const std::string& name : Files()) fs::remove(capture.dir() / name);
        module.daysPerMonth[2] = c.februaryDays;
        // The shift counts on top of the step hour. With 119 minutes it is about 1.98, so hour 23
        // passes 24 and is due, while hour 22 reaches only 23.98 and is not.
        module.intervalEndShiftHours = c.minutesToIntervalEnd / 60;
        // Every case uses entry 2 again, which the release at the end of the loop has emptied
        // along with its sums.
        next = 2;
        Register("x", c.code);
        SetDate(c.year, c.month, c.day, c.hour);
        module.UpdateGridOutputs(2, true);
        EXPECT_EQ(Files(), c.expected.empty() ? std::set<std::string>{} : std::set<std::string>{c.expected});
        module.ReleaseGridEntry(2);
    }
}

// Cells of another instance take no part; a module of another instance writes nothing.
TEST_F(GridOutputTest, InstanceRestriction) {
    // Cells in the zone belong to instance 0 except (2,1), which belongs to instance 1 and has to
    // come out as nodata.
    Grid& regions = NewGrid(0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) regions[r][c] = InZone(r, c) ? 0 : kNodata;
    regions[2][1] = 1;
    const int sum = Register("s", 10);
    module.RegisterGrid(next++, "", &regions, nullptr, 1, "MPIRegions", 0);
    SetDate(2014, 12, 31, 24);
    module.UpdateGridOutputs(sum, true);
    Grid written = Read("s.sum");
    EXPECT_EQ(written[2][1], kNodata);
    EXPECT_EQ(written[2][3], Base(2, 3));
    EXPECT_EQ(module.mpiRegionsGrid, &regions);

    for (const std::string& name : Files()) fs::remove(capture.dir() / name);
    // Cell (2,1) belongs to this instance, and still no file may appear.
    module.instanceNumber = 1;
    module.UpdateGridOutputs(sum, true);
    EXPECT_TRUE(Files().empty());
}

// Level 1 of a stack goes into the data grid on active cells before the
// sums; the stack itself is written by WriteDueGrid under the dated stack name.
TEST_F(GridOutputTest, StackCopyAndStackOutput) {
    GridStack stack = module.Allocate3DMatrix(0, 3, 0, 3, 2);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) stack[r][c][1] = 1000 + Base(r, c);
    Grid& data = NewGrid(0);
    // Code 15 asks for a run sum and a dated grid each day. The update writes both from the data
    // grid, and WriteDueGrid adds the file of the whole stack, so three files are expected.
    module.RegisterGrid(2, "layers.stk", &data, &stack, 2, "layers", 15);
    SetDate(2014, 12, 31, 24);
    module.UpdateGridOutputs(2, true);
    module.WriteDueGrid(2);
    EXPECT_EQ(data[1][1], 1000 + Base(1, 1));
    EXPECT_EQ(data[2][2], Base(2, 2));  // outside the zone: not copied
    EXPECT_EQ(Read("layers.sum")[3][3], 1000 + Base(3, 3));
    EXPECT_EQ(Files(), (std::set<std::string>{"layers.sum", "layers_20141231.024", "laye20141231.024"}));

    // With its own grid the data stay as they are.
    table[2].useOwnGrid = 1;
    data[1][1] = 5;
    module.UpdateGridOutputs(2, true);
    EXPECT_EQ(data[1][1], 5);
}

// A grid written at registration needs no domain decomposition.
TEST_F(GridOutputTest, FilledGridBeforeDecomposition) {
    Register("early", 8);
    EXPECT_EQ(Files(), std::set<std::string>{"early.asc.filled"});
    EXPECT_EQ(Read("early.asc.filled")[1][2], Base(1, 2));
}

// The layer number 2 is taken from the grid's name, so the update looks for VegetationStart2. Only
// the grids of layer 1 are registered, and the lookup ends with code 33, the same that
// FindRequiredGrid throws for a missing grid.
TEST_F(GridOutputTest, MissingVegetationGridFails) {
    Register("VegetationStart1", 0);
    Register("VegetationStop1", 0);
    const int v = Register("v_Layer_2.asc", 3000);
    EXPECT_EQ(ThrownCode([&] { module.UpdateGridOutputs(v, true); }), 33);
    EXPECT_NE(capture.Take().find("VegetationStart2 not found in memory"), std::string::npos);
}

}  // namespace
