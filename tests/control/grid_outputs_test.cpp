/*
 * Runs the settings module's work per time step on a 3 x 3 catchment held in memory: writing grids
 * and their daily sums, zonal statistics of grids, and the re-reading of dated grid files. The
 * base fixture registers the zone grid as entry 1 and the elevation model as entry 2, and the
 * tests append standard grids from entry 3 on. They then change the table records directly, call
 * the step methods in time order and compare cells, counters or the files in a temporary
 * directory. A second fixture adds a grid with a re-reading period and the dated files it is read
 * from.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr double kNodata = -9999;

// The settings module on a 3 x 3 zone grid with zones 3 and 5:
//   row 1:  3  3  N
//   row 2:  3  5  5
//   row 3:  N  5  5
// Grids are registered directly, as the loading step leaves them.
class SettingsOutputs : public defaultini {
public:
    // No test here writes control.txt; the fixture sets the members that a control file would
    // otherwise supply.
    SettingsOutputs(int& error, DiagnosticsLog& log, StatisticRegistry* registry, MemoryGridTable* table)
        : defaultini(error, log, "control.txt", registry, 200, 2, table) {}

    std::vector<int> rereadEntries;

protected:
    // Records the entry number and does nothing else, so a test can tell at which step a
    // re-reading took place. The list only grows; a test that looks at single steps has to clear
    // it first.
    void PrepareRereadGrid(int index) override { rereadEntries.push_back(index); }
};

class SettingsOutputTest : public testing::Test {
protected:
    SettingsOutputTest()
        : log((dir / "diag.xml").string(), 4, console), settings(error, log, &registry, &table) {
        // The member starts at -1, so a 0 here can only come from the constructor of the settings
        // module.
        EXPECT_EQ(error, 0);
        settings.gridRows = 3;
        settings.gridColumns = 3;
        settings.cellSize = 1;
        settings.nodataValue = kNodata;
        settings.activeRowRanges = ranges;
        settings.WriteDoubleGrids = true;
        settings.DefaultOutputDirectory = dir.path().string() + "/";
        settings.InitialStateDirectory = settings.DefaultOutputDirectory;
        settings.gridOpenRetryWait = std::chrono::milliseconds(0);
        settings.SetEndDate(2014, 12, 31, 24);
        const double zones[3][3] = {{3, 3, kNodata}, {3, 5, 5}, {kNodata, 5, 5}};
        Grid* zone = NewGrid(0);
        // The literal array counts from 0 and the grid from 1: zones[0][2] is cell (1,3), the
        // NODATA cell of the first row.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) (*zone)[r][c] = zones[r - 1][c - 1];
        settings.RegisterGrid(1, "zones.asc", zone, nullptr, 1, "[zone_grid]", 0);
        settings.RegisterGrid(2, "[elevation_model]", NewGrid(500), nullptr, 1, "[elevation_model]", 0);
        // The elevation model opens the standard range. AddStandardGrid derives its next entry
        // number from the length of this list, so the list must hold exactly this one entry before
        // the first call.
        settings.standardRange = {2};
    }

    // Gives each cell a value of its own, row as tens and column as units: cell (2,3) holds 23. A
    // swapped row and column shows up in a comparison.
    static double Value(int r, int c) { return 10.0 * r + c; }

    // The grid is allocated from index 0 but filled from 1 on, as the module counts cells from 1.
    // Adopting hands the grid over to the module, and the returned pointer is what gets
    // registered.
    Grid* NewGrid(double offset) {
        Grid grid = settings.AllocateGrid(0, 3, 0, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) grid[r][c] = Value(r, c) + offset;
        return settings.AdoptGrid(std::move(grid));
    }

    // A standard grid in the next entry, appended to the standard range.
    int AddStandardGrid(const std::string& name, int code) {
        // With only the elevation model in the list the size is 1 and the new entry 3, then 4, and
        // so on. A variable grid must therefore be registered behind the last standard grid, and
        // no standard grid may follow it.
        const int index = static_cast<int>(settings.standardRange.size()) + 2;
        settings.RegisterGrid(index, name, NewGrid(0), nullptr, 1, name, code);
        settings.standardRange.push_back(index);
        return index;
    }

    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(dir.path())) {
            names.insert(item.path().filename().string());
        }
        // The log of the fixture lies in the same directory and is no grid output.
        names.erase("diag.xml");
        return names;
    }

    // Reads an output back with the module's own reader, so that tests compare cell values and not
    // the text or bytes of the file.
    Grid Read(const std::string& name) {
        Grid grid;
        settings.ReadGrid(name, grid, 0, true, false, 0);
        return grid;
    }

    // The order of these members matters, as they are constructed from top to bottom: the
    // directory and the console come before the log, and log, registry, table and error before the
    // settings module that takes them.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticRegistry registry;
    MemoryGridTable table;
    int error = -1;
    SettingsOutputs settings;
    // Entry 0 is an empty range (last before first), since rows count from 1. The others span the
    // zone cells of their row: row 1 leaves out column 3 and row 3 leaves out column 1, which are
    // NODATA.
    ActiveRowRange ranges[4] = {{0, -1}, {1, 2}, {1, 3}, {2, 3}};
};

TEST_F(SettingsOutputTest, StandardAndVariableGridsOncePerStep) {
    // Entry 3 is the one the next call of AddStandardGrid takes. Registering the grid leaves the
    // output name in place, as the expected file tout.asc shows.
    table[3].outname = "tout.asc";
    const int temperature = AddStandardGrid("temperature", 1);
    const int rain = AddStandardGrid("rain", 40);
    settings.RegisterGrid(5, "vargrid.asc", NewGrid(0), nullptr, 1, "vargrid", 40);
    settings.firstVariableGridIndex = 5;
    settings.variableGridCount = 1;
    // The 24 hourly steps make one full day, which the grids with code 40 need for their daily
    // sum. The grid with code 1 ends up in one file under a fixed name.
    for (int hour = 1; hour <= 24; ++hour) {
        settings.WriteStandardGrids(hour, 30, 12, 2014);
        settings.WriteVariableGrids(hour, 30, 12, 2014);
    }
    EXPECT_EQ(settings.stepHour, 24);
    EXPECT_EQ(settings.stepDay, 30);
    EXPECT_EQ(settings.stepMonth, 12);
    EXPECT_EQ(settings.stepYear, 2014);
    // The sums take their names from the file name, the plain output from outname.
    EXPECT_EQ(Files(), (std::set<std::string>{"tout.asc", "rain_1412.30s", "vargrid_1412.30s"}));
    // The grid does not change during the day, so the sum is 24 times the cell: 24 * 23 = 552.
    EXPECT_EQ(Read("rain_1412.30s")[2][3], 24 * Value(2, 3));
    EXPECT_EQ(Read("vargrid_1412.30s")[3][2], 24 * Value(3, 2));
    // The counter of the summed grid is back at 0 once its day is written, while the one with code
    // 1 has counted all 24 steps.
    EXPECT_EQ(table[temperature].stepsAccumulated, 24);
    EXPECT_EQ(table[rain].stepsAccumulated, 0);
}

TEST_F(SettingsOutputTest, ZonalStatisticsOfStandardGrids) {
    // Indexed by zone code: code 3 leads to record 1, code 5 to record 2, and codes without a zone
    // to 0.
    const int zoneMap[] = {0, 0, 0, 1, 0, 2};
    ZoneRecord zones[3];
    zones[0].areaFraction = 0.007;
    zones[1].code = 3;
    // These fractions only show up in the third header line of the statistic. The total is weighed
    // by the cells: 165 / 8 = 20.625, whereas the fractions would give 0.6 * 13.75 + 0.4 * 27.5 =
    // 19.25.
    zones[1].areaFraction = 0.6;
    zones[2].code = 5;
    zones[2].areaFraction = 0.4;
    settings.zoneRecords = zones;
    settings.zoneIndexOfCode = zoneMap;
    settings.zoneCount = 2;
    settings.maxZoneCode = 5;
    // The relative cell area weighs cell (1,1) twice.
    const int weights = AddStandardGrid("RelCellArea", 0);
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c) (*table[weights].data)[r][c] = r == 1 && c == 1 ? 2 : 1;
    const int temperature = AddStandardGrid("temperature", 0);
    table[temperature].statfile = "temperature.stat";
    table[temperature].statcode = 2001;
    const int off = AddStandardGrid("switched_off", 0);
    table[off].statfile = "off.stat";
    // Code 1000 still creates the statistic object, but switched off: it takes no place in the
    // registry and writes no file.
    table[off].statcode = 1000;
    AddStandardGrid("without_statistic", 0);

    settings.CreateGridStatistics();
    ASSERT_TRUE(table[temperature].statistic);
    EXPECT_EQ(table[temperature].statisticZoneGrid, table[1].data);
    EXPECT_EQ(table[temperature].statisticCodeMap, zoneMap);
    EXPECT_FALSE(table[off].statistic->IsOn());
    EXPECT_EQ(*registry[0].name, "temperature_submodel:(default)");
    EXPECT_EQ(registry[1].values, nullptr);

    for (int hour = 1; hour <= 2; ++hour) {
        settings.BeginGridStatistics();
        settings.AccumulateGridStatistics();
        // The cell is changed after the step is complete, so only hour 2 sees the rise. It has
        // weight 2, which adds 8 / 8 = 1 to the total.
        settings.CompleteGridStatistics(hour, 30, 12, 2014);
        (*table[temperature].data)[1][1] += 4;  // zone 3 rises by 8 / 4
    }
    settings.FlushGridStatistics();
    // Zone 3: (2 * 11 + 12 + 21) / 4; zone 5: the plain mean 27.5; the total
    // weighs every cell by its area: (55 + 110) / 8.
    EXPECT_EQ(ReadFile(dir / "temperature.stat"),
              "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\ttot_average\n"
              "temperature_submodel:(default)\n"
              "--\t--\t--\t--\t0.6000000\t0.4000000\t1.0000\n"
              "2014\t12\t30\t 1\t13.75000\t27.50000\t20.62500\n"
              "2014\t12\t30\t 2\t15.75000\t27.50000\t21.62500\n");
    EXPECT_EQ(Files(), std::set<std::string>{"temperature.stat"});

    settings.ReleaseModule();
    EXPECT_FALSE(table[temperature].statistic);
    EXPECT_TRUE(table[temperature].statisticZoneTable.empty());
}

// The dated files of the re-read grid "soil_moisture" hold day * 100 + hour.
class PeriodicGridTest : public SettingsOutputTest {
protected:
    PeriodicGridTest() {
        index = AddStandardGrid("soil_moisture", 0);
        MemoryGridRecord& entry = table[index];
        entry.periodCounter = 0;
        entry.periodStepCounter = 0;
        // No hour, day, month or year of these tests equals 9999, so the very first step already
        // counts as the start of a new period.
        entry.periodLastValue = 9999;
        entry.periodCount = 1;
        entry.periodStep = 1;
        entry.periodUnit = "D";
    }

    void WriteDated(std::int64_t year, std::int64_t month, std::int64_t day, std::int64_t hour) {
        char name[64];
        // 1 h on 30 December 2014 gives soil_moisture_2014123001 with 3001 in all nine cells,
        // those outside the zones included. The casts make the arguments fit the format whatever
        // type std::int64_t stands for.
        std::snprintf(name, sizeof name, "soil_moisture_%04ld%02ld%02ld%02ld", static_cast<long>(year),
                      static_cast<long>(month), static_cast<long>(day), static_cast<long>(hour));
        const std::string value = std::to_string(day * 100 + hour);
        std::string rows;
        for (int r = 0; r < 3; ++r) rows += value + " " + value + " " + value + "\n";
        WriteFile(dir / name,
                  "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1\nnodata_value -9999\n" + rows);
    }

    // Keeps the present content for the later restore. It has to run before the first re-reading,
    // or the restore would bring back the values of a dated file.
    void MakeBackup() {
        MemoryGridRecord& entry = table[index];
        entry.backupGrid = settings.AllocateGrid(0, 3, 0, 3);
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) entry.backupGrid[r][c] = (*entry.data)[r][c];
    }

    int index = 0;
};

// Unit D, N = 1, K = 1: a re-reading at the first step of every day; a
// grid that is not persistent returns to its first content after 3 steps.
TEST_F(PeriodicGridTest, DailyRereadingAndRestore) {
    MemoryGridRecord& entry = table[index];
    entry.persistent = false;
    entry.persistentSteps = 3;
    MakeBackup();
    // Only these files exist: a re-reading at any other step ends the run.
    WriteDated(2014, 12, 30, 1);
    WriteDated(2014, 12, 31, 1);
    std::vector<double> inZone, outsideRange;
    for (int t = 1; t <= 48; ++t) {
        // Step 24 is hour 24 of 30 December and step 25 is hour 1 of the 31st.
        settings.UpdatePeriodicGrids((t - 1) % 24 + 1, t <= 24 ? 30 : 31, 12, 2014, 60);
        inZone.push_back((*entry.data)[2][2]);
        outsideRange.push_back((*entry.data)[1][3]);
    }
    // Cell (2,2) holds 22 except in the three steps from each re-reading on; step 4 is the first
    // with the restored value.
    std::vector<double> expected(48, Value(2, 2));
    for (int t : {1, 2, 3}) expected[t - 1] = 3001;
    for (int t : {25, 26, 27}) expected[t - 1] = 3101;
    EXPECT_EQ(inZone, expected);
    // The restore covers the active ranges only.
    EXPECT_EQ(outsideRange.back(), 3101);
    EXPECT_EQ(entry.periodicFileName, "soil_moisture_2014123101");
    EXPECT_EQ(settings.rereadEntries, (std::vector<int>{index, index}));

    // Without a dated file the run ends with the reader's code.
    EXPECT_EQ([&] {
        try {
            settings.UpdatePeriodicGrids(1, 1, 1, 2015, 60);
        } catch (int code) {
            return code;
        }
        // Returned when nothing was thrown, so a run that goes on without the file fails the
        // comparison with 21.
        return -1;
    }(), 21);
}

TEST_F(PeriodicGridTest, CountingByUnit) {
    struct Case {
        std::string unit;
        int count;
        int step;
        bool daily;  // daily steps at hour 24 from 30 December, else hourly steps over two days
        std::vector<int> expected;
    };
    // A count of 2 skips the first new day and re-reads at step 25; a step of 3 waits for the
    // third step of the day, 3 and 27. Counts of 0 and -1 switch the re-reading off, and so does
    // the lower-case unit "hour".
    const Case cases[] = {
        {"D", 1, 1, false, {1, 25}},    {"Day", 1, 1, false, {1, 25}}, {"HD", 1, 1, false, {1, 25}},
        {"H", 1, 1, false, {1, 25}},    {"hour", 1, 1, false, {}},     {"D", 2, 1, false, {25}},
        {"D", 1, 3, false, {3, 27}},    {"D", 0, 1, false, {}},        {"D", -1, 1, false, {}},
        {"M", 1, 1, true, {1, 3}},      {"Y", 1, 1, true, {1, 3}},     {"D", 1, 1, true, {1}},
        {"MY", 1, 2, true, {2, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit + " " + std::to_string(c.count) + " " + std::to_string(c.step));
        MemoryGridRecord& entry = table[index];
        entry.periodUnit = c.unit;
        entry.periodCount = c.count;
        entry.periodStep = c.step;
        // All cases share one table entry, so the counters and the last value go back to their
        // start; otherwise a case would continue the period of the one before.
        entry.periodCounter = 0;
        entry.periodStepCounter = 0;
        entry.periodLastValue = 9999;
        std::vector<int> rereads;
        for (int t = 1; t <= (c.daily ? 4 : 48); ++t) {
            const std::int64_t hour = c.daily ? 24 : (t - 1) % 24 + 1;
            // Daily steps run over the turn of the year: t = 1 to 4 are 30 and 31 December, then 1
            // and 2 January 2015. Month and year therefore change at step 3.
            const std::int64_t day = c.daily ? (t <= 2 ? 29 + t : t - 2) : (t <= 24 ? 30 : 31);
            const std::int64_t month = c.daily && t > 2 ? 1 : 12;
            const std::int64_t year = c.daily && t > 2 ? 2015 : 2014;
            // A dated file exists at each step, so a re-reading at a wrong step appears in the
            // list of steps and does not end the run.
            WriteDated(year, month, day, hour);
            settings.rereadEntries.clear();
            settings.UpdatePeriodicGrids(hour, day, month, year, 60);
            if (!settings.rereadEntries.empty()) rereads.push_back(t);
        }
        EXPECT_EQ(rereads, c.expected);
    }
}

// Entry 2 takes no part in the re-reading, and a persistent grid is never restored.
TEST_F(PeriodicGridTest, ElevationModelAndPersistentGrids) {
    // Entry 2 gets the same valid period as the other grid, so only its place in the table can
    // keep it out of the re-reading.
    table[2].periodCount = 1;
    table[2].periodUnit = "D";
    table[2].periodStep = 1;
    table[2].periodLastValue = 9999;
    WriteDated(2014, 12, 30, 1);
    for (int hour = 1; hour <= 5; ++hour) settings.UpdatePeriodicGrids(hour, 30, 12, 2014, 60);
    EXPECT_EQ(settings.rereadEntries, std::vector<int>{index});
    EXPECT_EQ((*table[index].data)[2][2], 3001);
    // The elevation still has its first content, 22 + 500.
    EXPECT_EQ((*table[2].data)[2][2], Value(2, 2) + 500);
}

}  // namespace
