/*
 * Runs the interpolation of one meteorological variable on small grids and compares its cells,
 * statistic, log and error codes with values worked out by hand. Make() writes the station and
 * control files and constructs the variable, which enters its grid in the shared table; Step()
 * then fills the cells for the current record and ReadNextRecord() moves on. Hand values use a
 * grid of 2 x 3 cells, while comparisons between thread counts and between cell and point values
 * use a larger one. A variable has to be released before another one takes the same table index.
 */
#include "meteo/meteoint.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/module_availability.h"
#include "framework/statistic_registry.h"
#include "small_run.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using meteo_testing::G;
// The table entry the result grid takes. Monthly scenario grids use the entry after it, so the
// following entries have to be free as well.
constexpr int kResultIndex = 7;

// Files, settings and grids come from SmallRun, and this class adds the variable under test. Tests
// that construct their own local object release it themselves, because the destructor looks after
// the member alone.
class MeteoVariable : public testing::Test, public meteo_testing::SmallRun {
protected:
    ~MeteoVariable() override {
        // The pointer is empty in tests that reset it or never call Make().
        if (variable) variable->ReleaseModule();
    }


    // Three stations at the centres of cells (1,1) and (2,2) and of the
    // cell outside the catchment, at 500, 1200 and 100 m; one record per line.
    std::string Stations(const std::vector<std::string>& records) {
        // The header lines hold elevations, then x, then y. S2 therefore lies 1200 m high at x =
        // 1500, y = 500, which is cell (2,2), as row 1 is the northern row.
        std::string text =
            "temperature\n"
            "YY MM DD HH 500 1200 100\n"
            "YY MM DD HH 500 1500 2500\n"
            "YY MM DD HH 1500 500 1500\n"
            "names S1 S2 S3\n";
        for (const std::string& record : records) text += record + "\n";
        return text;
    }

    // The section of "temperature" with the given head lines (method, station
    // file, regression or parameter line) and tail lines.
    std::string Section(const std::string& head, const std::string& body) {
        // Nothing follows the body, so the scenario part also ends the control file.
        return "[precipitation]\n1\nx\n[temperature]\n" + head + body;
    }
    // The defaults leave a value as it is: factor 1, a radius of 1000 km, equal axes, limits of
    // -1000 and 1000, no scenario. The limits are given as lower limit, its replacement, upper
    // limit, its replacement. A scenario text may have several lines and must begin with the
    // SzenUse value.
    static std::string Body(const std::string& scaling = "1", const std::string& maxDistance = "1000000",
                            const std::string& ratio = "1", const std::string& limits = "-1000 -1000 1000 1000",
                            const std::string& scenario = "0") {
        std::istringstream four(limits);
        std::string l1, l2, l3, l4;
        four >> l1 >> l2 >> l3 >> l4;
        return "temp_grid.asc   result grid\n"
               "0               write code\n" +
               scaling + "   scaling\n"
                         "temp.stat 2001  statistic\n"
                         "9999            nodata\n"
                         "2               idw weight\n"
                         "0.25            fraction\n" +
               maxDistance + "  maximum distance\n0   slope\n" + ratio + "   ratio\n" + l1 + "\n" + l2 + "\n" + l3 +
               "\n" + l4 + "\n" + scenario + "  SzenUse\n";
    }

    // Writes the station file and the control file and makes the variable.
    void Make(int method, const std::vector<std::string>& records, const std::string& body = Body(),
              const std::string& third = "none   regression file") {
        // Both files must exist before the constructor runs, since it reads the control file and
        // opens the files named there.
        WriteFile(Path("stations.txt"), Stations(records));
        WriteFile(settings.symbolFileName, Section(std::to_string(method) + "  method\n" + Path("stations.txt") +
                                                       "  station file\n" + third + "\n",
                                                   body));
        // The new object is constructed before the assignment destroys the old one. A test calling
        // Make() twice must call ReleaseModule() in between, or two variables would claim the same
        // table index.
        variable = std::make_unique<meteointerpol>(capture.log(), settings, kResultIndex);
        // Turns the warning about cells without a station on; tests that do not want it set 0.
        variable->SetNoStationWarning(1);
    }

    // rows x columns cells of 1000 m in two zones, all of this instance.
    void UseLargeGrid(int rows, int columns) {
        // Replaces the small grids of the fixture. It must be called before a variable is
        // constructed, because the grid size and row ranges come from the settings. Index 0 is
        // allocated but not used.
        Grid* grids[] = {&zones, &elevation, &cellArea, &coordX, &coordY, &regions};
        for (Grid* grid : grids) *grid = helper.AllocateGrid(0, rows, 0, columns);
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                // Zone 1 is the western half and zone 2 the eastern half: with 50 columns, column
                // 25 is still zone 1 and column 26 is zone 2.
                zones[r][c] = 1 + (c > columns / 2);
                elevation[r][c] = 10.0 * r + c;
                cellArea[r][c] = 1;
                coordX[r][c] = (c - 0.5) * 1000;
                // Row 1 is the northernmost: with 40 rows its centre lies at (40 - 1 + 0.5) * 1000
                // = 39500 and that of row 40 at 500.
                coordY[r][c] = (rows - r + 0.5) * 1000;
                regions[r][c] = 0;
            }
        }
        settings.gridRows = rows;
        settings.gridColumns = columns;
        // The settings keep a bare pointer into the vector, so ranges must not be resized or
        // destroyed while a variable uses it.
        settings.activeRowRanges = ranges.data();
    }

    // Takes the date from the variable itself, because InterpolateTimeStep refuses a date other
    // than that of the current record.
    void Step() {
        std::int64_t h = 0, d = 0, m = 0, y = 0;
        variable->GetCurrentDate(h, d, m, y);
        variable->InterpolateTimeStep(h, d, m, y);
    }

    // The six cells row by row.
    std::vector<double> Cells() const {
        std::vector<double> cells;
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) cells.push_back(variable->ResultGrid()[r][c]);
        return cells;
    }

    // "many.txt": 30 stations spread over the large grid, every seventh
    // missing, one record of 2021-04-01 0 h.
    void WriteManyStations(double xStep, double xBend, int yModulus, double valueOffset) {
        std::ostringstream z, x, y, v;
        for (int i = 1; i <= 30; ++i) {
            // The factors scatter elevations and positions without a random generator, so each run
            // sees the same stations. The modulus wraps the elevation: station 25 gets 925 % 900 =
            // 25 m.
            z << ' ' << 37 * i % 900;
            x << ' ' << xStep * i - xBend * i * i;
            y << ' ' << (7919 * i) % yModulus;
            // 99999 lies beyond the nodata value 9999 and counts as missing. This hits stations 7,
            // 14, 21 and 28.
            v << ' ' << (i % 7 == 0 ? 99999 : 0.37 * i + valueOffset);
        }
        WriteFile(Path("many.txt"), "t\nYY MM DD HH" + z.str() + "\nYY MM DD HH" + x.str() + "\nYY MM DD HH" +
                                        y.str() + "\nnames\n2021 4 1 0" + v.str() + "\n");
    }

    std::unique_ptr<meteointerpol> variable;
};

// Weights of a station on the cell (1) and of one 1000 m off in x and y (1 / 2e6).
const double kNear = 1.0;
// 1000 * 1000 + 1000 * 1000 = 2e6 is the squared distance, and weight 2 divides by it. Against the
// weight 1 of a station on the cell, the value 20 moves a cell of 10 by only about 5e-6.
const double kDiagonal = 1.0 / 2e6;

TEST_F(MeteoVariable, RegistersItsGridAndStatisticAndWalksEveryRecordToTheEnd) {
    std::vector<std::string> records;
    for (int i = 0; i < 72; ++i) {
        // Three days of 24 hours: record 47 is day 2, hour 23. The first station's value is the
        // record number, so a skipped or repeated record shows at once.
        records.push_back("2021 4 " + std::to_string(1 + i / 24) + " " + std::to_string(i % 24) + " " +
                          std::to_string(i) + " 1 2");
    }
    Make(1, records);
    const std::string log = capture.Take();
    EXPECT_NE(log.find("initializing interpolator for temperature"), std::string::npos) << log;

    ASSERT_EQ(table[kResultIndex].internalName, "temperature");
    EXPECT_EQ(table[kResultIndex].fileName, "temp_grid.asc");
    // The table entry points at the grid inside the variable and does not copy it, which is why
    // releasing has to clear the entry.
    EXPECT_EQ(table[kResultIndex].data, &variable->ResultGrid());
    EXPECT_EQ(variable->interpolationMethod, 1);
    for (double cell : Cells()) EXPECT_EQ(cell, G);

    const std::string header = ReadFile(Path("temp.stat"));
    EXPECT_NE(header.find("temperature interpolated with idw from " + Path("stations.txt") +
                          ", zones from zones.asc, weighting =  2.0,  maxentf =  1000000, control file " +
                          settings.symbolFileName + ", additional columns: 0_submodel:\n"),
              std::string::npos)
        << header;
    ASSERT_NE(registry[0].name, nullptr);
    // rfind with position 0 matches at the start alone, so this tests the beginning of the name.
    EXPECT_EQ(registry[0].name->rfind("temperature interpolated with idw", 0), 0u);

    int steps = 0;
    std::int64_t h = 0, d = 0, m = 0, y = 0;
    while (!variable->IsEndReached()) {
        ++steps;
        variable->GetCurrentDate(h, d, m, y);
        ASSERT_EQ(variable->StationFiles()[0].currentValues()[1], steps - 1);
        variable->ReadNextRecord();
        // Ends the loop with a failure if the end is never reported.
        ASSERT_LE(steps, 73);
    }
    EXPECT_EQ(steps, 72);
    // The last record stays current.
    variable->GetCurrentDate(h, d, m, y);
    EXPECT_EQ(y * 1000000 + m * 10000 + d * 100 + h, 2021040323);
    // Reading on past the last record must neither fail nor take back the end.
    variable->ReadNextRecord();
    EXPECT_TRUE(variable->IsEndReached());

    variable->ReleaseModule();
    EXPECT_NE(capture.Take().find("deleting interpolator for temperature"), std::string::npos);
    EXPECT_TRUE(table[kResultIndex].internalName.empty());
    variable.reset();
}

// The end can come from the end date in the settings or from SetEndToCurrentDate(). In both cases
// the record at the end date still counts, and the read after it reports the end.
TEST_F(MeteoVariable, EndDateAndSetEndToCurrentDateEndTheRecords) {
    std::vector<std::string> records;
    for (int i = 0; i < 30; ++i) {
        records.push_back("2021 4 " + std::to_string(1 + i / 24) + " " + std::to_string(i % 24) + " 1 1 1");
    }
    settings.endYear = 2021;
    settings.endMonth = 4;
    settings.endDay = 1;
    settings.endHour = 5;
    Make(4, records);
    int steps = 1;
    // steps starts at 1, so steps - 1 is the number of reads. Six reads use up the records of
    // hours 0 to 5, and the bound of 40 stops a loop without end.
    for (; !variable->IsEndReached() && steps < 40; ++steps) variable->ReadNextRecord();
    // Records of hours 0..5; the record at the end date is the last one.
    EXPECT_EQ(steps - 1, 6);

    // The records reach only to 2 April, so with this end date the settings no longer cut them
    // off.
    settings.endDay = 30;
    variable->ReleaseModule();
    Make(4, records);
    variable->ReadNextRecord();
    variable->SetEndToCurrentDate();
    EXPECT_FALSE(variable->IsEndReached());
    variable->ReadNextRecord();
    EXPECT_TRUE(variable->IsEndReached());
    std::int64_t h = 0, d = 0, m = 0, y = 0;
    variable->GetCurrentDate(h, d, m, y);
    // The read that reported the end did not take over the record of hour 2.
    EXPECT_EQ(h, 1);
}

// The expected values are in the order of Cells(): row 1 from west to east, then row 2.
struct MethodCase {
    const char* name;
    int method;
    const char* third;  // regression file or parameter line
    std::vector<double> expected;
};

TEST_F(MeteoVariable, MethodsGiveTheHandValuesOfTheCells) {
    // Cell (1,2) is 1000 m from both stations, so idw gives the mean 15. Method 12 starts at the
    // nearest station and follows the lapse rates through the inversion: from 500 m to 1500 m this
    // is 10 - 500 * 0.005 + 500 * 0.002 = 8.5. Cell (2,2) lies above the inversion like its
    // station, so only the upper rate counts. An upper rate of -9999 means not given, and the
    // lower rate then holds at all heights.
    const std::vector<MethodCase> cases{
        {"idw", 1, "none",
         {(10 * kNear + 20 * kDiagonal) / (kNear + kDiagonal), 15, G, 15,
          (20 * kNear + 10 * kDiagonal) / (kNear + kDiagonal), G}},
        // Equally near stations: the first one listed.
        {"thiessen", 4, "none", {10, 10, G, 10, 20, G}},
        // Inversion at 1000 m: -0.005 below, 0.002 above.
        {"lapse rates with inversion", 12, "-0.005 1000 0.002", {10, 8.5, G, 11.5, 20 + 300 * 0.002, G}},
        {"lapse rate alone", 12, "-0.005", {10, 5, G, 11.5, 20 + 300 * -0.005, G}},
        {"upper lapse rate not given", 12, "-0.005 1000 -9999", {10, 5, G, 11.5, 20 + 300 * -0.005, G}},
    };
    for (const MethodCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The third station has no valid value.
        Make(c.method, {"2021 4 1 0 10 20 99999"}, Body(), c.third);
        Step();
        const std::vector<double> cells = Cells();
        for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_DOUBLE_EQ(cells[i], c.expected[i]) << "cell " << i;
        // Releasing frees the table entries for the next case, which uses the same index.
        variable->ReleaseModule();
        variable.reset();
    }
}

// The nearest station of three cells reports 0, and the word P-type keeps that 0. The lapse rates
// alone would make cell (1,2) 0 - 2.5 + 1 = -1.5. The other station's 20 is still corrected to
// 20.6.
TEST_F(MeteoVariable, PointTypeLapseRateKeepsAZeroAtEveryElevation) {
    Make(12, {"2021 4 1 0 0 20 99999"}, Body(), "-0.005 1000 0.002 P-type");
    Step();
    EXPECT_EQ(Cells(), (std::vector<double>{0, 0, G, 0, 20.6, G}));
}

// Scaling 2, then limits; a maximum distance of 10 m reaches no cell but the
// two that hold a station.
TEST_F(MeteoVariable, UniformRecordsGiveTheCommonValueAndKeepCellsWithoutStations) {
    // With nodata 9999 both 99999 and -20000 count as missing, so the record of hour 2 has the
    // single valid value 7, which gives 7 * 2 = 14. In the first step the marker of cells without
    // a station lies below the lower limit -1000 and is replaced by -1000.
    Make(1,
         {"2021 4 1 0 1 2 99999", "2021 4 1 1 3 3 99999", "2021 4 1 2 99999 7 -20000",
          "2021 4 1 3 -99999 99999 99999", "2021 4 1 4 0 0 0"},
         Body("2", "10"));
    const std::vector<std::vector<double>> expected{
        // The start record always interpolates; beyond the radius the marker, limited.
        {2, -1000, G, -1000, 4, G},
        {6, 6, G, 6, 6, G},
        // One valid value reaches every cell, beyond the search radius too.
        {14, 14, G, 14, 14, G},
        // No valid value: the values of the last step, not scaled again.
        {14, 14, G, 14, 14, G},
        {0, 0, G, 0, 0, G},
    };
    for (std::size_t step = 0; step < expected.size(); ++step) {
        SCOPED_TRACE(step);
        Step();
        EXPECT_EQ(Cells(), expected[step]);
        variable->ReadNextRecord();
    }
}

TEST_F(MeteoVariable, UniformValueTakesTheLapseRateOfTheNearestStation) {
    Make(12, {"2021 4 1 0 10 10 99999"}, Body(), "-0.005");
    Step();
    // Equal station values do not allow one value for all cells here. Cell (2,2) starts from the
    // station at 1200 m and gets 10 - 300 * 0.005 = 8.5, while the station at 500 m would give 5.
    EXPECT_EQ(Cells(), (std::vector<double>{10, 5, G, 11.5, 11.5 - 3, G}));
}

// The replacements lie outside the limits themselves, -41 below -40 and 51 above 50, and must
// stay. 49 is inside and passes unchanged.
TEST_F(MeteoVariable, LimitsReplaceValuesBelowAndAbove) {
    Make(4, {"2021 4 1 0 -45 -45 -45", "2021 4 1 1 60 60 60", "2021 4 1 2 49 49 49"},
         Body("1", "1000000", "1", "-40 -41 50 51"));
    const std::vector<double> expected{-41, 51, 49};
    for (double value : expected) {
        Step();
        EXPECT_EQ(Cells(), (std::vector<double>{value, value, G, value, value, G}));
        variable->ReadNextRecord();
    }
}

TEST_F(MeteoVariable, ScenarioAddsOrMultipliesAfterTheLimits) {
    const std::string twos = "2 2 2 2 2 2 2 2 2 2 2 2";
    struct Case {
        const char* method;
        double expected;
    };
    // The value 60 is first cut to 50. Then scenario method 1 adds 2 and method 0 multiplies by 2,
    // giving 52 and 100. Both exceed the limit, which shows that the limits are not applied again.
    for (const Case& c : {Case{"1", 50 + 2.0}, Case{"0", 100.0}}) {
        SCOPED_TRACE(c.method);
        Make(4, {"2021 4 1 0 60 60 60"},
             Body("1", "1000000", "1", "-40 -41 50 50", std::string("1\n") + c.method + "\n1\n0 0 " + twos));
        Step();
        for (double cell : Cells()) {
            if (cell != G) {
                EXPECT_DOUBLE_EQ(cell, c.expected);
            }
        }
        EXPECT_NE(capture.Take().find("using scenarios!"), std::string::npos);
        variable->ReleaseModule();
        variable.reset();
    }
}

TEST_F(MeteoVariable, ScenarioTableFollowsTheDayAndTheNearestRow) {
    // Monthly values 1..12 at (0, 0); a second row nearer to the cells of
    // the east, and a third at the same point as the second, which wins.
    const std::string months = "1 2 3 4 5 6 7 8 9 10 11 12";
    // Each row is x, y and twelve monthly values. Cell (2,2) at (1500, 500) is equally far from
    // (0, 0) and (3000, 0), and its expected 100 shows that the later row wins a tie. Stations are
    // treated the other way round: there the first one listed wins.
    const std::string table3 = "3\n0 0 " + months + "\n3000 0 " + "0 0 0 0 0 0 0 0 0 0 0 0\n3000 0 " +
                               "100 100 100 100 100 100 100 100 100 100 100 100\n";
    struct Case {
        const char* record;
        double west;
    };
    // The value moves between neighbouring months by days. On 1 March it is 15/28 of February's 2
    // plus 13/28 of March's 3, about 2.46, with the 28 days of February as divisor. December and
    // January join across the year's end, and 31 December and 1 January both give 196/31, about
    // 6.32.
    const std::vector<Case> cases{
        {"2021 3 1 0 1 1 1", 2.0 * 15 / 28 + 3.0 * 13 / 28},
        {"2021 1 16 0 1 1 1", 1.0 * 30 / 31 + 2.0 * 1 / 31},
        {"2021 12 31 0 1 1 1", 12.0 * 15 / 31 + 1.0 * 16 / 31},
        {"2021 1 1 0 1 1 1", 12.0 * 15 / 31 + 1.0 * 16 / 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        std::istringstream date(c.record);
        // The run has to start at the record of the case, so its year, month and day become the
        // start date.
        date >> settings.startYear >> settings.startMonth >> settings.startDay;
        Make(4, {c.record}, Body("1", "1000000", "1", "-1000 -1000 1000 1000", "1\n0\n" + table3));
        Step();
        EXPECT_DOUBLE_EQ(variable->GetScenarioValue(1, 1, 500, 1500), c.west);
        EXPECT_DOUBLE_EQ(variable->GetScenarioValue(2, 3, 2500, 500), 100);
        EXPECT_DOUBLE_EQ(variable->ResultGrid()[1][1], c.west);
        EXPECT_DOUBLE_EQ(variable->ResultGrid()[2][2], 100);
        variable->ReleaseModule();
        variable.reset();
    }
}

TEST_F(MeteoVariable, MonthlyScenarioGridsAreRegisteredAndFollowTheMonth) {
    // The March grid holds 3 and the April grid 4, so the sum with the station value 10 tells
    // which of the two was used.
    for (int month : {3, 4}) {
        std::string grid = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n";
        grid += std::to_string(month) + " " + std::to_string(month) + " -9999\n" + std::to_string(month) + " " +
                std::to_string(month) + " " + std::to_string(month) + "\n";
        WriteFile(Path("scen" + std::to_string(month) + ".asc"), grid);
    }
    std::string names;
    for (int month = 1; month <= 12; ++month) names += Path(month == 3 ? "scen3.asc" : "scen4.asc") + "\n";
    settings.startMonth = 3;
    settings.startDay = 31;
    // Scenario method 6 adds the grid: 10 + 3 on 31 March and 10 + 4 on 1 April. The two records
    // lie on either side of the change of month.
    Make(4, {"2021 3 31 0 10 10 10", "2021 4 1 0 10 10 10"},
         Body("1", "1000000", "1", "-1000 -1000 1000 1000", "1\n6\n" + names));
    ASSERT_EQ(table[kResultIndex + 1].internalName, "scalinggrid_temperature");
    EXPECT_EQ(table[kResultIndex + 1].fileName, Path("scen3.asc"));
    Step();
    EXPECT_EQ(Cells(), (std::vector<double>{13, 13, G, 13, 13, G}));
    variable->ReadNextRecord();
    Step();
    // The same table entry is kept and gets the file name of the new month during the step, not
    // when the record is read.
    EXPECT_EQ(table[kResultIndex + 1].fileName, Path("scen4.asc"));
    EXPECT_EQ(Cells(), (std::vector<double>{14, 14, G, 14, 14, G}));
    variable->ReleaseModule();
    EXPECT_TRUE(table[kResultIndex + 1].internalName.empty());
    variable.reset();
}

TEST_F(MeteoVariable, StatisticTakesTheZoneMeansOfTheCellsOfThisInstance) {
    Make(4, {"2021 4 1 0 10 20 99999"});
    Step();
    // The statistic line is held back in a buffer, so it has to be flushed before the file is
    // read.
    variable->FlushBuffers();
    const std::string text = ReadFile(Path("temp.stat"));
    // Zone 1: 10 and 10; zone 2: 10 and 20, the cell of instance 1 left out.
    EXPECT_NE(text.find("\n2021\t 4\t 1\t 0\t10.000\t15.000\t12.500\n"), std::string::npos) << text;
}

TEST_F(MeteoVariable, StepDateMustBeTheRecordDate) {
    Make(4, {"2021 4 1 0 10 20 99999"});
    capture.Take();
    // The arguments are hour, day, month, year. Only the hour differs from the record, which is
    // enough to stop with code 52.
    EXPECT_EQ(ThrownCode([&] { variable->InterpolateTimeStep(1, 1, 4, 2021); }), 52);
    const std::string rule(77, '-');
    EXPECT_NE(capture.Take().find(rule + "\nerror in date columns of temperature\n\nfirst Meteo data set (this is the "
                                         "set from which data is get:\n1.4.2021 1. h\n\nbut in temperature:\n1.4.2021 "
                                         "0. h\n\n" +
                                  rule + "\n"),
              std::string::npos);
}

// The 26 hourly records cross midnight once. The line is expected at hour 0 of both days, and the
// other 24 steps write none.
TEST_F(MeteoVariable, ProgressLineFollowsTheOutputInterval) {
    std::vector<std::string> records;
    for (int i = 0; i < 26; ++i) {
        records.push_back("2021 4 " + std::to_string(1 + i / 24) + " " + std::to_string(i % 24) + " 1 2 3");
    }
    Make(4, records);
    capture.Take();
    int lines = 0;
    for (int i = 0; i < 26; ++i) {
        Step();
        const std::string text = capture.Take();
        if (text.find("         temperature 1.4.2021 0. h \n") != std::string::npos) ++lines;
        if (text.find("temperature 2.4.2021 0. h \n") != std::string::npos) ++lines;
        variable->ReadNextRecord();
    }
    EXPECT_EQ(lines, 2);
}

TEST_F(MeteoVariable, NoStationWarningIsWrittenOncePerStepAndCountsTheCells) {
    // A search radius of 10 m: only the two cells on a station get a value.
    Make(1, {"2021 4 1 0 10 20 30", "2021 4 1 1 10 20 30"}, Body("1", "10"));
    capture.Take();
    Step();
    std::string text = capture.Take();
    // The cells without a station are (1,2) and (2,1). The third station is valid too, but lies on
    // a cell that gets no result.
    EXPECT_EQ(variable->NoStationCellCount(), 2);
    const std::string warning = " at x=";
    ASSERT_NE(text.find(warning), std::string::npos) << text;
    // The first and the last find agree only if the text occurs once, although two cells lack a
    // station.
    EXPECT_EQ(text.find(warning), text.rfind(warning)) << text;
    // Either cell without a station may come first.
    EXPECT_TRUE(text.find(" at x=1500, y=1500 no station within the specified search radius!\n") != std::string::npos ||
                text.find(" at x=500, y=500 no station within the specified search radius!\n") != std::string::npos)
        << text;
    EXPECT_EQ(Cells(), (std::vector<double>{10, -1000, G, -1000, 20, G}));

    variable->SetNoStationWarning(0);
    variable->ReadNextRecord();
    Step();
    EXPECT_EQ(capture.Take().find(warning), std::string::npos);
    // The count is made anew for each step and does not depend on the warning: it is 2 again, not
    // 4.
    EXPECT_EQ(variable->NoStationCellCount(), 2);
}

// The results must not depend on how the rows are shared among threads, neither in the cells nor
// in the sums of the statistic. A change that adds up in the order in which threads finish would
// fail here.
TEST_F(MeteoVariable, GridsAreTheSameWithOneAndEightThreads) {
    // 40 x 50 cells, 30 stations, the anisotropic distance.
    const int rows = 40, columns = 50;
    UseLargeGrid(rows, columns);
    WriteManyStations(1700, 13, 40000, 0);
    WriteFile(Path("many.reg"), "jr mo\n2021 4 1 0 5 -0.005 300 4 -0.004 1000 3 -0.002 1 0.0001 0.0002\n");
    for (int method : {1, 2, 3, 4, 10, 11, 12}) {
        SCOPED_TRACE(method);
        // The third line depends on the method: a lapse rate with inversion for 12, the regression
        // file for 2 and 3, and six fitting parameters for 10 and 11.
        std::string third = method == 12 ? "-0.006 300 0.001" : "none";
        if (method == 2 || method == 3) third = Path("many.reg");
        if (method == 10 || method == 11) third = "200 600 50 1 100 -0.004";
        WriteFile(settings.symbolFileName,
                  Section(std::to_string(method) + "\n" + Path("many.txt") + "\n" + third + "\n",
                          Body("1.1", "15000", "0.6")));
        std::vector<std::vector<double>> results;
        std::vector<std::vector<double>> statisticLines;
        const int threadsBefore = omp_get_max_threads();
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            // Sets the schedule for loops declared with schedule(runtime): rows go out one by one,
            // so that with eight threads their order varies as much as possible.
            omp_set_schedule(omp_sched_dynamic, 1);
            meteointerpol one(capture.log(), settings, kResultIndex);
            // Methods 10 and 11 take their coefficients from the stations of the current record,
            // so the fit must come before the interpolation.
            if (method == 10 || method == 11) one.ComputeStationRegression(0);
            one.InterpolateTimeStep(0, 1, 4, 2021);
            std::vector<double> cells;
            for (int r = 1; r <= rows; ++r) {
                cells.insert(cells.end(), &one.ResultGrid()[r][1], &one.ResultGrid()[r][1] + columns);
            }
            results.push_back(cells);
            // The zone means and the total of the step, summed beside the cell loop.
            const StatisticRegistryEntry& line = one.Statistic()->ExchangeBlock();
            ASSERT_EQ(line.columnCount, 3);
            // The values count from 1: zone 1, zone 2, total. They are copied because line refers
            // to memory of the statistic, and the variable is released right after.
            statisticLines.emplace_back(line.values + 1, line.values + 1 + line.columnCount);
            one.ReleaseModule();
        }
        // The thread count is a setting of the whole process and would otherwise carry over into
        // the following tests.
        omp_set_num_threads(threadsBefore);
        ASSERT_EQ(results[0].size(), results[1].size());
        // memcmp compares bits, so even a difference in the last digit fails, which a tolerance
        // would hide.
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
        EXPECT_EQ(std::memcmp(statisticLines[0].data(), statisticLines[1].data(), 3 * sizeof(double)), 0);
        // A total of 0 in both runs would also compare equal, so this makes sure that something
        // was summed.
        EXPECT_NE(statisticLines[0][2], 0.0);
    }
}

TEST_F(MeteoVariable, CellKernelGivesThePointValueForEveryKeyAndFrame) {
    // 23 x 37 cells (rows of no vector width), 30 stations, a few missing;
    // every cell that finds a station must hold the value of the point
    // operation at its centre, bit for bit, with 1 and with 8 threads.
    const int rows = 23, columns = 37;
    UseLargeGrid(rows, columns);
    WriteManyStations(1300, 11, 23000, -3);
    struct Case {
        int method;
        const char* weight;
        const char* maxDistance;  // as written; squared by the reader for weight 2
        const char* ratio;
    };
    // Weights 2, 1 and 1.5, equal and unequal axes, and the two methods that use the nearest
    // station are covered, as these may be computed in different ways for whole rows.
    const Case cases[] = {
        {1, "2", "9000", "1"},   {1, "2", "9000", "0.6"}, {1, "1", "9000", "1"}, {1, "1", "9000", "0.6"},
        {1, "1.5", "9000", "1"}, {4, "2", "9000", "1"},   {12, "2", "9000", "1"},
    };
    const int threadsBefore = omp_get_max_threads();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.method) + " " + c.weight + " " + c.ratio);
        std::string body = Body("1.1", c.maxDistance, c.ratio, "-3 -4 10 11");
        // Swaps the single character "2" of the weight line; the new weight may be longer, as with
        // 1.5.
        body.replace(body.find("2               idw weight"), 1, c.weight);
        WriteFile(settings.symbolFileName,
                  Section(std::to_string(c.method) + "\n" + Path("many.txt") + "\n" +
                              (c.method == 12 ? "-0.006 300 0.001" : "none") + "\n",
                          body));
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            meteointerpol one(capture.log(), settings, kResultIndex);
            one.SetNoStationWarning(0);
            one.InterpolateTimeStep(0, 1, 4, 2021);
            // One entry for each of the 30 stations, counted from 1, so 31 are needed.
            std::vector<double> scratch(31);
            int compared = 0;
            for (int r = 1; r <= rows; ++r) {
                for (int col = 1; col <= columns; ++col) {
                    const double point = one.InterpolateAtPoint(scratch.data(), coordX[r][col], coordY[r][col],
                                                                elevation[r][col]);
                    if (point < -9999) continue;  // no station in reach: the point form leaves it unscaled
                    ++compared;
                    const double cell = one.ResultGrid()[r][col];
                    EXPECT_EQ(std::memcmp(&cell, &point, sizeof(double)), 0)
                        << threads << " threads, cell " << r << "," << col << ": " << cell << " against " << point;
                }
            }
            // Skipped cells prove nothing, so more than 23 * 37 / 2 = 425 cells must really have
            // been compared.
            EXPECT_GT(compared, rows * columns / 2);
            one.ReleaseModule();
        }
    }
    omp_set_num_threads(threadsBefore);
}

TEST_F(MeteoVariable, MeshMethodsFollowTheFieldAndAreTheSameWithOneAndEightThreads) {
    // 40 x 50 cells of 1000 m; 3 x 3 stations, the twin file with other values.
    const int rows = 40, columns = 50;
    UseLargeGrid(rows, columns);
    // A field linear in x and y is reproduced exactly by bilinear interpolation, so expected
    // values can be computed directly, such as 1 + 2 + 2.4 = 5.4 at (20000, 12000).
    const auto field = [](double x, double y) { return 1 + 0.0001 * x + 0.0002 * y; };
    std::ostringstream z, x, y, v, w;
    // The stations form a full mesh, listed from south to north and within a row from west to
    // east.
    for (double sy : {5000.0, 20000.0, 35000.0}) {
        for (double sx : {5000.0, 25000.0, 45000.0}) {
            z << " 100";
            x << ' ' << sx;
            y << ' ' << sy;
            v << ' ' << field(sx, sy);
            w << ' ' << 0.001 * sx / 1000;
        }
    }
    const std::string head = "t\nYY MM DD HH" + z.str() + "\nYY MM DD HH" + x.str() + "\nYY MM DD HH" + y.str() + "\nnames\n";
    // The second record holds no valid value.
    const std::string none = "2021 4 1 1 99999 99999 99999 99999 99999 99999 99999 99999 99999\n";
    WriteFile(Path("mesh.txt"), head + "2021 4 1 0" + v.str() + "\n" + none);
    WriteFile(Path("twin.txt"), head + "2021 4 1 0" + w.str() + "\n" + none);
    for (int method : {5, 6, 7, 8}) {
        SCOPED_TRACE(method);
        // Methods 6 and 8 read a second station file, whose line must stand before the regression
        // line.
        const std::string files = Path("mesh.txt") + (method == 6 || method == 8 ? "\n" + Path("twin.txt") : "");
        WriteFile(settings.symbolFileName,
                  Section(std::to_string(method) + "\n" + files + "\nnone\n", Body("1", "1000000", "1")));
        std::vector<std::vector<double>> results;
        const int threadsBefore = omp_get_max_threads();
        for (int threads : {1, 8}) {
            omp_set_num_threads(threads);
            omp_set_schedule(omp_sched_dynamic, 1);
            meteointerpol one(capture.log(), settings, kResultIndex);
            one.InterpolateTimeStep(0, 1, 4, 2021);
            std::vector<double> cells;
            for (int r = 1; r <= rows; ++r) {
                cells.insert(cells.end(), &one.ResultGrid()[r][1], &one.ResultGrid()[r][1] + columns);
            }
            results.push_back(cells);
            if (threads == 1) {
                std::vector<double> scratch(10);
                if (method == 5) {
                    // The point method takes coordinates directly, so (20000, 12000) need not be
                    // the centre of a cell.
                    EXPECT_NEAR(one.InterpolateAtPoint(scratch.data(), 20000, 12000, 0), field(20000, 12000), 1e-9);
                }
                // Without any valid value every cell keeps the last step's value.
                one.ReadNextRecord();
                one.InterpolateTimeStep(1, 1, 4, 2021);
                for (int r = 1; r <= rows; ++r) {
                    // cells still holds the first step, while the grid has been through the second
                    // one. The result row starts at column 1, whereas cells counts from 0.
                    EXPECT_EQ(std::memcmp(one.ResultGrid()[r] + 1, &cells[static_cast<std::size_t>((r - 1) * columns)],
                                          columns * sizeof(double)),
                              0)
                        << r;
                }
            }
            one.ReleaseModule();
        }
        omp_set_num_threads(threadsBefore);
        ASSERT_EQ(results[0].size(), results[1].size());
        EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
        // Cells well inside the mesh: the bilinear methods give the field at
        // the cell, the splines at its node, half a cell south.
        for (int r = 8; r <= 33; r += 5) {
            for (int c = 8; c <= 43; c += 5) {
                const double cx = (c - 0.5) * 1000, cy = (rows - r + 0.5) * 1000;
                const double expected = method <= 6 ? field(cx, cy) : field(cx, cy - 500);
                const double cell = results[0][static_cast<std::size_t>((r - 1) * columns + c - 1)];
                // The second file adds its own field times the elevation of the cell. At row 8,
                // column 8 this is 0.0075 * 88 = 0.66.
                const double twin = method == 6 || method == 8 ? 0.001 * cx / 1000 * elevation[r][c] : 0;
                EXPECT_NEAR(cell, expected + twin, 1e-9) << r << ' ' << c;
            }
        }
    }
}

struct FailureCase {
    const char* name;
    int method;
    const char* stations2;  // second station file of methods 6 and 8, or null
    int code;
    const char* text;
};

TEST_F(MeteoVariable, ConstructionFailuresReleaseTheGridEntries) {
    // The third station has y = 1501 instead of 1500. One metre is enough for the two files of
    // method 6 to be refused with code 73.
    const std::string header2 =
        "t\nYY MM DD HH 500 1200 100\nYY MM DD HH 500 1500 2500\nYY MM DD HH 1500 500 1501\nnames\n2021 4 1 0 1 1 1\n";
    // The spline case names the same file twice, so that the positions agree and the check of the
    // mesh is reached: three stations do not form a grid. Method 2 fails because no file called
    // "none" exists.
    const std::vector<FailureCase> cases{
        {"method 13", 13, nullptr, 53, "interpolation method has to range from 1..12 (here: 13)\n"},
        {"method 0", 0, nullptr, 53, "interpolation method has to range from 1..12 (here: 0)\n"},
        {"other station position", 6, "other", 73, "Altitude and/or coordinates of station 3 are different in"},
        {"uneven spline mesh", 8, "same", 70, "into a grid:\nThe actual version of Pluvo-Zet accepts only station meshs\n"},
        {"no regression file", 2, nullptr, 49, "\nerror opening file none"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("stations.txt"), Stations({"2021 4 1 0 1 1 1"}));
        WriteFile(Path("other.txt"), header2);
        std::string files = Path("stations.txt") + "\n";
        if (c.stations2) files += Path(std::string(c.stations2) == "same" ? "stations.txt" : "other.txt") + "\n";
        WriteFile(settings.symbolFileName,
                  Section(std::to_string(c.method) + "\n" + files + "none\n", Body()));
        int error = -1;
        // A constructor that throws leaves no object, and its destructor does not run. The entries
        // made before the failure must therefore be cleared on the way out, which the loop below
        // checks.
        auto made = ConstructModule<meteointerpol>(error, capture.log(), settings, kResultIndex);
        EXPECT_EQ(error, c.code);
        EXPECT_FALSE(made);
        const std::string log = capture.Take();
        EXPECT_NE(log.find(c.text), std::string::npos) << log;
        for (int i = kResultIndex; i < kResultIndex + 3; ++i) EXPECT_TRUE(table[i].internalName.empty()) << i;
    }
}

TEST_F(MeteoVariable, RequiredGridsAreChecked) {
    WriteFile(Path("stations.txt"), Stations({"2021 4 1 0 1 1 1"}));
    WriteFile(settings.symbolFileName, Section("4\n" + Path("stations.txt") + "\nnone\n", Body()));
    table[4].internalName = "CoordXX";
    const auto make = [&] { meteointerpol made(capture.log(), settings, kResultIndex); };
    EXPECT_EQ(ThrownCode(make), 33);
    // Entry 4 still has its wrong name, yet the code changes from 33 to 74, so the cell area grid
    // is looked up before the coordinates.
    table[3].internalName = "RelArea";
    EXPECT_EQ(ThrownCode(make), 74);
    EXPECT_NE(capture.Take().find("Pluvo-Zet no longer works without a RelCellArea-Grid."), std::string::npos);
}

// A regression record of hour h: a1 b1 zLow a2 b2 zUp a3 b3 c0 gx gy.
std::string RegressionLine(int hour, const std::string& coefficients) {
    return "2021 4 1 " + std::to_string(hour) + " " + coefficients + "\n";
}
// Three lines a + b * z, valid below 300 m, up to 1000 m and above. At 200, 500 and 1500 m they
// give 10 - 2 = 8, 8 - 2 = 6 and 6 - 3 = 3.
const std::string kLayers = "10 -0.01 300 8 -0.004 1000 6 -0.002";

TEST_F(MeteoVariable, RegressionFileGivesTheLayerValuesUntilItsEndMarker) {
    WriteFile(Path("temp.reg"), "jr mo dy hr\n" + RegressionLine(0, kLayers + " -10000 0 0") +
                                    RegressionLine(1, kLayers + " 1 0.001 0.002") +
                                    // No regression in this step: the cells keep their values.
                                    RegressionLine(2, "-10000 0 0 0 0 0 0 0 0 0 0") + "0 0 0 0\n" +
                                    RegressionLine(3, kLayers + " -10000 0 0"));
    // Method 2 is led by the dates of the regression file: the station file has one record, yet
    // three steps follow. Scaling 2 doubles the layer values 6, 3 and 8 to 12, 6 and 16.
    Make(2, {"2021 4 1 0 1 1 1"}, Body("2"), Path("temp.reg"));
    // Cell elevations 500 1500 . / 200 1500 (1500 of another instance).
    const std::vector<std::vector<double>> expected{
        {12, 6, G, 16, 6, G},
        {2 * (1 + 0.5 + 3 - 2 - 2), 2 * (1 + 1.5 + 3 - 4 - 3), G, 2 * (1 + 0.5 + 1 - 2), 2 * (1 + 1.5 + 1 - 4 - 3), G},
        {2 * (1 + 0.5 + 3 - 2 - 2), 2 * (1 + 1.5 + 3 - 4 - 3), G, 2 * (1 + 0.5 + 1 - 2), 2 * (1 + 1.5 + 1 - 4 - 3), G},
    };
    std::int64_t h = 0, d = 0, m = 0, y = 0;
    // In the second record c0 is valid, so the plane c0 + gx * x + gy * y replaces a1, and higher
    // layers add the difference of their a to a1. Cell (1,1) gives 1 + 0.5 + 3 + (8 - 10) - 0.004
    // * 500 = 0.5, scaled to 1. In the third step the cells stay as they are and are not scaled a
    // second time.
    for (std::size_t step = 0; step < expected.size(); ++step) {
        SCOPED_TRACE(step);
        ASSERT_FALSE(variable->IsEndReached());
        Step();
        const std::vector<double> cells = Cells();
        for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_NEAR(cells[i], expected[step][i], 1e-12) << i;
        variable->ReadNextRecord();
    }
    // The line of zeros ends the file, so the record of hour 3 behind it is not read and hour 2
    // stays current.
    EXPECT_TRUE(variable->IsEndReached());
    variable->GetCurrentDate(h, d, m, y);
    EXPECT_EQ(h, 2);
}

TEST_F(MeteoVariable, IdwAndRegressionMixWithTheFractionOfInverseDistance) {
    WriteFile(Path("temp.reg"), "jr mo\n" + RegressionLine(0, "5 0 0 5 0 1000 5 0 -10000 0 0") +
                                    RegressionLine(1, "-10000 0 0 5 0 1000 5 0 -10000 0 0"));
    Make(3, {"2021 4 1 0 10 20 99999", "2021 4 1 1 10 20 99999"}, Body(), Path("temp.reg"));
    const std::vector<double> idw{(10 * kNear + 20 * kDiagonal) / (kNear + kDiagonal), 15, G, 15,
                                  (20 * kNear + 10 * kDiagonal) / (kNear + kDiagonal), G};
    Step();
    std::vector<double> cells = Cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        // The fraction 0.25 is the share of the inverse distance. Cell (1,2) gets 0.75 * 5 + 0.25
        // * 15 = 7.5.
        EXPECT_DOUBLE_EQ(cells[i], idw[i] == G ? G : 0.75 * 5 + 0.25 * idw[i]) << i;
    }
    // Without a regression the inverse distance alone.
    variable->ReadNextRecord();
    Step();
    cells = Cells();
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_DOUBLE_EQ(cells[i], idw[i]) << i;
}

TEST_F(MeteoVariable, RegressionFileOutOfStepWithTheStationsStopsTheRun) {
    struct Case {
        const char* name;
        std::string regression;
        const char* date;
    };
    const std::string any = "5 0 0 5 0 1000 5 0 -10000 0 0";
    // The stations go on to hour 1. In the first case the regression file jumps to hour 2, in the
    // second it has no further record and still stands at hour 0.
    const std::vector<Case> cases{
        {"a step skipped", RegressionLine(0, any) + RegressionLine(2, any), "1.4.2021 2 h"},
        {"ends before the stations", RegressionLine(0, any), "1.4.2021 0 h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("temp.reg"), "jr mo\n" + c.regression);
        Make(3, {"2021 4 1 0 10 20 30", "2021 4 1 1 10 20 30", "2021 4 1 2 10 20 30"}, Body(), Path("temp.reg"));
        capture.Take();
        // The dates are compared while reading, so the run stops before a cell is computed from
        // two different hours.
        EXPECT_EQ(ThrownCode([&] { variable->ReadNextRecord(); }), 52);
        EXPECT_NE(capture.Take().find("error in date column of temperature for IDW*Regress \n\nDate from station/regress "
                                      "file " +
                                      Path("stations.txt") + ":\n1.4.2021 1 h\n\nbut date from regres file " +
                                      Path("temp.reg") + ":\n" + c.date + "\n\n"),
                  std::string::npos);
        variable->ReleaseModule();
        variable.reset();
    }
}

TEST_F(MeteoVariable, StationRegressionIsFittedEveryStepAndMixedWithInverseDistance) {
    // Hl = 300 has no taking-part station below it: one line through
    // (500 m, 10) and (1200 m, 20) serves every layer.
    const double b = 10.0 / 700;
    const std::vector<double> line{10, 10 + 1000 * b, G, 10 - 300 * b, 10 + 1000 * b, G};
    Make(10, {"2021 4 1 0 10 20 99999"}, Body(), "300 1000 100 0 10");
    variable->ComputeStationRegression(0);
    // -10000 marks that no plane in x and y was fitted, so the cells follow the elevation alone.
    EXPECT_EQ(variable->Regression().c0, -10000);
    Step();
    std::vector<double> cells = Cells();
    for (std::size_t i = 0; i < cells.size(); ++i) EXPECT_NEAR(cells[i], line[i], 1e-12) << i;
    variable->ReleaseModule();

    // Method 11 with a search radius of 10 m: the cells off a station get no
    // inverse-distance value and take the regression value alone, and the
    // warning has one blank.
    Make(11, {"2021 4 1 0 10 20 99999"}, Body("1", "10", "1", "-100000 -100000 100000 100000"), "300 1000 100 0 10");
    capture.Take();
    variable->ComputeStationRegression(0);
    Step();
    cells = Cells();
    EXPECT_NEAR(cells[0], 0.75 * line[0] + 0.25 * 10, 1e-12);
    // Without an inverse-distance value the regression counts fully; weighted with 0.75 it would
    // be too small.
    EXPECT_NEAR(cells[1], line[1], 1e-12);
    // The console shows the text after its level prefix "WARNING: ".
    const std::string text = capture.Take();
    EXPECT_NE(text.find("at x="), std::string::npos) << text;
    EXPECT_EQ(text.find(" at x="), std::string::npos) << text;
}

TEST_F(MeteoVariable, GridListIsReadStepByStepAndAShortListEndsTheRun) {
    // For method 9 the station file is a list of grid files. It keeps the five header lines but
    // has no stations, and each record names one grid after its date.
    std::string list = "list\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nnames\n";
    for (int hour = 0; hour < 3; ++hour) {
        const std::string name = Path("grid" + std::to_string(hour) + ".asc");
        const std::string v = std::to_string(hour + 1);
        WriteFile(name, "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n" + v + " " +
                            v + " -9999\n" + v + " 7 " + v + "\n");
        list += "2021 4 1 " + std::to_string(hour) + " " + name + "\n";
    }
    WriteFile(Path("grids.txt"), list);
    WriteFile(settings.symbolFileName,
              Section("9\n" + Path("grids.txt") + "\nnone\n", Body("10", "1000000", "1", "-1000 -1000 60 65")));
    variable = std::make_unique<meteointerpol>(capture.log(), settings, kResultIndex);
    for (int hour = 0; hour < 3; ++hour) {
        SCOPED_TRACE(hour);
        ASSERT_FALSE(variable->IsEndReached());
        Step();
        const double v = 10.0 * (hour + 1);
        // Scaling and limits hold for grids that are read in as well: 7 * 10 = 70 exceeds 60 and
        // becomes 65, while 10, 20 and 30 pass.
        EXPECT_EQ(Cells(), (std::vector<double>{v, v, G, v, 65, G}));
        variable->ReadNextRecord();
    }
    EXPECT_TRUE(variable->IsEndReached());
}

TEST_F(MeteoVariable, RegressionParametersAreReadAndReplaced) {
    Make(1, {"2021 4 1 0 10 20 30"});
    double zLow = 0, zUp = 0;
    std::array<double, 4> a{}, b{};
    variable->GetRegressionParameters(1, zLow, zUp, a, b);
    // A method without regression reports -10000 for both heights and all coefficients.
    EXPECT_EQ(zLow, -10000);
    EXPECT_EQ(zUp, -10000);
    EXPECT_EQ(a, (std::array<double, 4>{-10000, -10000, -10000, -10000}));
    EXPECT_EQ(b, a);
    variable->ReleaseModule();

    WriteFile(Path("temp.reg"), "jr mo\n" + RegressionLine(0, kLayers + " -10000 0 0"));
    // No station records are needed, since method 2 takes its dates and values from the regression
    // file.
    Make(2, {}, Body(), Path("temp.reg"));
    variable->GetRegressionParameters(1, zLow, zUp, a, b);
    EXPECT_EQ(zLow, 300);
    EXPECT_EQ(zUp, 1000);
    // Layers count from 1, so a[2] is the middle layer and b[3] the slope of the top one.
    EXPECT_EQ(a[2], 8);
    EXPECT_EQ(b[3], -0.002);
    // Replaces the coefficients and the upper height, while the lower height of 300 m from the
    // file stays.
    variable->SetRegressionParameters(1, {0, 1, 2, 3}, {0, 0, 0, 0}, 700);
    variable->GetRegressionParameters(1, zLow, zUp, a, b);
    EXPECT_EQ(zLow, 300);
    EXPECT_EQ(zUp, 700);
    EXPECT_EQ(a, (std::array<double, 4>{0, 1, 2, 3}));
    // 500 m lies between zLow and the new zUp.
    std::vector<double> scratch(1);
    // At 500 m the middle layer applies, with a = 2 and slope 0. One scratch entry is enough, as
    // this method looks at no station.
    EXPECT_EQ(variable->InterpolateAtPoint(scratch.data(), 0, 0, 500), 2);
}

TEST_F(MeteoVariable, PointValueMixesTheValidPartsAndIsScaledAndLimited) {
    WriteFile(Path("temp.reg"), "jr mo\n" + RegressionLine(0, "5 0 0 5 0 1000 5 0 -10000 0 0") +
                                    RegressionLine(1, "-10000 0 0 5 0 1000 5 0 -10000 0 0"));
    // A search radius of 10 km; scaling 2, values above 30 become 31.
    Make(3, {"2021 4 1 0 10 20 99999", "2021 4 1 1 10 20 99999"}, Body("2", "10000", "1", "-1000 -1000 30 31"),
         Path("temp.reg"));
    std::vector<double> scratch(4);
    struct Case {
        const char* name;
        double x, y, expected;
    };
    // At station 1 the inverse distance is 10 plus a tiny share of the other station's 20.
    const double w = (10 * kNear + 20 * kDiagonal) / (kNear + kDiagonal);
    const std::vector<Case> withRegression{
        {"both", 500, 1500, 2 * (0.25 * w + 0.75 * 5)},
        {"regression only", 1e6, 1e6, 10},
    };
    for (const Case& c : withRegression) {
        EXPECT_DOUBLE_EQ(variable->InterpolateAtPoint(scratch.data(), c.x, c.y, 0), c.expected) << c.name;
    }
    variable->ReadNextRecord();
    // The point at (1e6, 1e6) is beyond the radius of 10 km. With neither part valid the marker
    // comes back as it is, not doubled to -20000 and not raised to the lower limit. At station 2
    // nearly 20 is doubled to nearly 40, which exceeds 30 and becomes 31.
    const std::vector<Case> withoutRegression{
        {"inverse distance only", 500, 1500, 2 * w},
        {"neither", 1e6, 1e6, -10000},
        {"limited", 1500, 500, 31},
    };
    for (const Case& c : withoutRegression) {
        EXPECT_DOUBLE_EQ(variable->InterpolateAtPoint(scratch.data(), c.x, c.y, 0), c.expected) << c.name;
    }
}

TEST_F(MeteoVariable, PointWestOfTheGridTakesColumnOne) {
    // The scenario grid tells which cell a point falls into.
    WriteFile(Path("scen.asc"),
              "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n1 2 3\n4 5 6\n");
    std::string names;
    for (int month = 1; month <= 12; ++month) names += Path("scen.asc") + "\n";
    Make(4, {"2021 4 1 0 10 10 10"}, Body("1", "1000000", "1", "-1000 -1000 1000 1000", "1\n6\n" + names));
    std::vector<double> scratch(4);
    struct Case {
        double x, y, expected;
    };
    // The station value is 10 everywhere, so the last digit shows the scenario cell. Points off
    // the grid take the nearest edge cell: x = 9000, y = -3000 falls into row 2, column 3 and
    // gives 10 + 6, and y = 9e9 stays in row 1, column 2 and gives 10 + 2.
    for (const Case& c : {Case{-5000, 500, 14}, Case{-5000, 1500, 11}, Case{9000, -3000, 16}, Case{1500, 9e9, 12}}) {
        EXPECT_EQ(variable->InterpolateAtPoint(scratch.data(), c.x, c.y, 0), c.expected) << c.x << " " << c.y;
    }
}

}  // namespace
