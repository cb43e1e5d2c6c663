/*
 * Exercises the correction of precipitation for wind and temperature on a small model set-up: a
 * value p becomes p * (a + b * wind), with the snow pair at or below the temperature threshold and
 * the rain pair above it. Make writes the input files, builds the interpolators and then the
 * correction that points at them; Release takes them down in the opposite order. The correction
 * acts either on station values before interpolation or on finished grids afterwards, and the
 * tests drive both levels through the same fixture. Settings, log capture and the memory grid
 * table are shared by the modules, so a test that enters its own grids in the table must clear
 * them again.
 */
#include "meteo/precicorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "meteo/meteoint.h"
#include "small_run.h"

using meteo_testing::G;
using testing_support::WriteFile;

namespace {

// One interpolated variable, from which Make writes both the station file and the control file
// section.
struct VariableSpec {
    std::string name;
    // In these tests 1 weights stations by inverse square distance, 2 applies a height regression,
    // 4 takes the nearest station and 9 reads a grid list.
    int method;
    std::string values;  // the record of 1.4.2021 0 h: one value per station
    std::string third;   // regression file or parameter line
    // In metres, far beyond the 2000 m the stations span, so by default no station is out of
    // reach.
    std::string maxDistance = "1000000";
};

// Threshold 0; rain 1.1 + 0.01 w, snow 1.5 + 0.1 w.
const std::string kFactors = "1\n0\n1.1\n0.01\n1.5\n0.1\n";

// The variables of a run over the small grid, with their sections and the
// correction's in one control file. Stations at the centres of cells (1,1)
// and (2,2) and of the cell outside the catchment, at 500, 1200 and 100 m.
class PrecipitationCorrection : public testing::Test, public meteo_testing::SmallRun {
protected:
    // Runs before the members are destroyed, so the modules are still whole when ReleaseModule is
    // called on them.
    ~PrecipitationCorrection() override { Release(); }

    // Safe to call repeatedly. The correction goes first because it was built on raw pointers to
    // the variables, which then go last to first. It may be null, before the first Make or after a
    // Make whose correction threw; the variables of such a Make are still released here.
    void Release() {
        if (correction) correction->ReleaseModule();
        correction.reset();
        for (auto it = variables.rbegin(); it != variables.rend(); ++it) (*it)->ReleaseModule();
        variables.clear();
        // Index 0 is a placeholder in both lists; real entries start at 1 and must stay parallel.
        inputs.assign(1, nullptr);
        names.assign(1, "");
    }

    // The section is positional: one line per setting, so the order of the pieces matters and a
    // dropped line would shift all later ones.
    static std::string Section(const VariableSpec& v, const std::string& stations) {
        return "[" + v.name + "]\n" + std::to_string(v.method) + "\n" + stations + "\n" + v.third + "\n" + v.name +
               ".asc\n0\n1\n" + v.name + ".stat 0\n9999\n2\n0.25\n" + v.maxDistance +
               "\n0\n1\n-100000\n-100000\n100000\n100000\n0\n";
    }

    // Starts from a released fixture, so one test can call it for several cases in a row.
    void Make(const std::vector<VariableSpec>& specs, const std::string& factors = kFactors) {
        Release();
        std::string control = "[precipitation_correction]\n" + factors;
        for (const VariableSpec& v : specs) {
            const std::string stations = Path(v.name + ".txt");
            // Header rows give height, x and y of the three stations. Both hourly records hold the
            // same values, so expected results do not depend on which of the two is current.
            WriteFile(stations, "t\nYY MM DD HH 500 1200 100\nYY MM DD HH 500 1500 2500\nYY MM DD HH 1500 500 1500\n"
                                "names\n2021 4 1 0 " + v.values + "\n2021 4 1 1 " + v.values + "\n");
            control += Section(v, stations);
        }
        // The complete control file has to exist before the first module is constructed from these
        // settings.
        WriteFile(settings.symbolFileName, control);
        for (const VariableSpec& v : specs) {
            // The modules share one settings object; the name must be switched before each
            // constructor call.
            settings.moduleName = v.name;
            variables.push_back(std::make_unique<meteointerpol>(capture.log(), settings, table.FirstFreeEntry()));
            // A borrowed pointer; it stays valid when the vector grows because the object itself
            // lives on the heap.
            inputs.push_back(variables.back().get());
            names.push_back(v.name);
        }
        settings.moduleName = "precipitation_correction";
        correction = std::make_unique<precicorrclass>(capture.log(), inputs, names, settings);
    }

    // An unknown name ends in an exception, as there is no object to return a reference to.
    meteointerpol& Variable(const std::string& name) {
        for (auto& v : variables) {
            if (v->moduleName == name) return *v;
        }
        throw 0;
    }
    std::vector<double> StationValues(const std::string& name) {
        const std::vector<double>& values = Variable(name).StationFiles().front().currentValues();
        // Station values count from 1; entry 0 is dropped so that results compare directly with a
        // list of three.
        return {values.begin() + 1, values.end()};
    }

    std::vector<std::unique_ptr<meteointerpol>> variables;
    std::vector<meteointerpol*> inputs{nullptr};
    std::vector<std::string> names{""};
    std::unique_ptr<precicorrclass> correction;
};

// The temperature reaches no farther than 10 m: at the third station it has no valid value.
const VariableSpec kPrecipitation{"precipitation", 1, "10 10 10", "none"};
// The first station sits exactly on the threshold 0, the second just above it.
const VariableSpec kTemperature{"temperature", 1, "0 0.1 99999", "none", "10"};
const VariableSpec kWind{"wind_speed", 4, "2 3 4", "none"};

// With all variables the stations give 10 * (1.5 + 0.1 * 2) = 17, 10 * (1.1 + 0.01 * 3) = 11.3 and
// 10 * (1.1 + 0.01 * 4) = 11.4. Without wind only the constant parts 1.5 and 1.1 act; without
// temperature everything counts as rain, so the first becomes 11.2. Missing precipitation must not
// be scaled: -10000 stays, and an input of 99999 also ends as -10000.
TEST_F(PrecipitationCorrection, StationsTakeTheRainOrSnowFactorOfTheirWindSpeed) {
    struct Case {
        const char* name;
        std::vector<VariableSpec> specs;
        std::string factors;
        std::vector<double> expected;
    };
    const std::vector<Case> cases{
        // 0 degrees is snow, 0.1 rain, no valid temperature rain.
        {"temperature and wind", {kPrecipitation, kTemperature, kWind}, kFactors, {17, 11.3, 11.4}},
        {"no wind variable", {kPrecipitation, kTemperature}, kFactors, {15, 11, 11}},
        {"no temperature variable", {kPrecipitation, kWind}, kFactors, {11.2, 11.3, 11.4}},
        {"neutral factors", {kPrecipitation, kTemperature, kWind}, "1\n0\n1\n0\n1\n0\n", {10, 10, 10}},
        {"marker kept", {{"precipitation", 1, "10 -10000 99999", "none"}, kTemperature, kWind}, kFactors,
         {17, -10000, -10000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Make(c.specs, c.factors);
        correction->CorrectStationValues();
        const std::vector<double> values = StationValues("precipitation");
        for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], c.expected[i], 1e-12) << i;
    }
}

// Three equal inputs of 10 set the uniform flag; after correction they are 17, 11.3 and 11.4, so
// the flag has to be recomputed.
TEST_F(PrecipitationCorrection, EqualValuesCorrectedByDifferentFactorsAreNoLongerUniform) {
    Make({kPrecipitation, kTemperature, kWind});
    meteointerpol& precipitation = Variable("precipitation");
    precipitation.ReadNextRecord();
    ASSERT_EQ(precipitation.StationFiles().front().uniformFlag(), 1);
    correction->CorrectStationValues();
    EXPECT_EQ(precipitation.StationFiles().front().uniformFlag(), 0);
    // The expected mean uses inverse square distances: the station in the cell has weight 1, the
    // other two lie 1000 m away in x and in y, hence 1 / 2e6 each.
    precipitation.InterpolateTimeStep(1, 1, 4, 2021);
    // Cell (2,2) lies on the second station, corrected as rain.
    EXPECT_NEAR(precipitation.ResultGrid()[2][2], (11.3 + 17 / 2e6 + 11.4 / 2e6) / (1 + 2 / 2e6), 1e-12);
}

TEST_F(PrecipitationCorrection, SwitchAndBindingOfTheVariables) {
    // Off: the section is read, nothing is bound, a run without precipitation is fine.
    Make({kTemperature}, "0\n0\n1\n0\n1\n0\n");
    EXPECT_EQ(correction->do_it, 0);
    correction->CorrectStationValues();
    correction->CorrectGrid();

    // Switched on, the correction refuses a run without precipitation with code 33.
    EXPECT_EQ(ThrownCode([&] { Make({kTemperature, kWind}); }), 33);

    // Temperature only as a memory grid: no station level, the grid at the grid level.
    Grid temperature = helper.AllocateGrid(0, 2, 0, 3);
    // Column 1 is below the threshold and gets the snow factor, the other columns the rain factor.
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c) temperature[r][c] = c == 1 ? -1 : 1;
    // Entries fill without gaps: the grid goes before the variables.
    Release();
    table[7].data = &temperature;
    table[7].internalName = "temperature";
    Make({kPrecipitation, kWind});
    EXPECT_TRUE(correction->gridOnly);
    // With the temperature known only per cell, this call must leave the stations at 10; otherwise
    // CorrectGrid would apply a second factor.
    correction->CorrectStationValues();
    EXPECT_EQ(StationValues("precipitation"), (std::vector<double>{10, 10, 10}));
    // Both result grids must be filled before CorrectGrid, which combines them cell by cell.
    Variable("wind_speed").InterpolateTimeStep(0, 1, 4, 2021);
    Variable("precipitation").InterpolateTimeStep(0, 1, 4, 2021);
    correction->CorrectGrid();
    const Grid& p = Variable("precipitation").ResultGrid();
    // Wind by Thiessen: 2 at (1,1), 3 at (2,2), (1,2) and (2,1) nearest to the first station.
    EXPECT_NEAR(p[1][1], 10 * (1.5 + 0.1 * 2), 1e-12);
    EXPECT_NEAR(p[2][1], 10 * (1.5 + 0.1 * 2), 1e-12);
    EXPECT_NEAR(p[2][2], 10 * (1.1 + 0.01 * 3), 1e-12);
    EXPECT_EQ(p[1][3], G);
    EXPECT_EQ(p[2][3], G);
    // The table entry points at a local grid, so it is cleared before the grid goes out of scope,
    // after the modules are gone.
    Release();
    table[7] = MemoryGridRecord{};
}

TEST_F(PrecipitationCorrection, GridListPrecipitationIsReportedAsNotCorrectedAtTheStations) {
    const std::string warning = "precipitation read from a grid list (interpolation method 9) is not corrected";
    Make({kPrecipitation, kTemperature, kWind});
    EXPECT_EQ(capture.Take().find(warning), std::string::npos);

    WriteFile(Path("rain.asc"),
              "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n1 1 -9999\n1 1 1\n");
    // For method 9 the record holds a file path in place of the station values.
    const VariableSpec list{"precipitation", 9, Path("rain.asc"), "none"};
    Make({list, kTemperature, kWind});
    const std::string text = capture.Take();
    EXPECT_NE(text.find(warning), std::string::npos) << text;
    // Off, the correction says nothing.
    Make({list, kTemperature, kWind}, "0\n0\n1\n0\n1\n0\n");
    // Relies on Take having emptied the log, or the warning of the previous Make would be found
    // again.
    EXPECT_EQ(capture.Take().find(warning), std::string::npos);
}

TEST_F(PrecipitationCorrection, GridLevelWithoutVariablesCorrectsWhatLiesAboveTheGridNodata) {
    const int rows = 30, columns = 40;
    Grid* grids[] = {&zones, &regions};
    for (Grid* grid : grids) *grid = helper.AllocateGrid(0, rows, 0, columns);
    Grid precipitation = helper.AllocateGrid(0, rows, 0, columns);
    Grid temperature = helper.AllocateGrid(0, rows, 0, columns);
    Grid wind = helper.AllocateGrid(0, rows, 0, columns);
    // One range per row, with index 0 unused as in the grids; the settings keep only a pointer, so
    // the vector must not be resized afterwards.
    ranges.assign(rows + 1, ActiveRowRange{1, columns});
    settings.gridRows = rows;
    settings.gridColumns = columns;
    settings.activeRowRanges = ranges.data();
    // CorrectGrid changes precipitation in place, so each run needs fresh input. Row 1 lies below
    // the nodata value, the last column is outside the zones, and the temperature is 0 in row 15
    // and 0.2 in row 16, on either side of the change from snow to rain.
    const auto fill = [&] {
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                zones[r][c] = c == columns ? G : 1;
                regions[r][c] = 0;
                precipitation[r][c] = r == 1 ? -20000 : 0.1 * c + r;
                temperature[r][c] = 0.2 * (r - 15);
                wind[r][c] = 0.05 * c;
            }
        }
    };
    const char* gridNames[] = {"precipitation", "temperature", "wind_speed"};
    Grid* gridData[] = {&precipitation, &temperature, &wind};
    for (int i = 0; i < 3; ++i) {
        table[7 + i].data = gridData[i];
        table[7 + i].internalName = gridNames[i];
    }
    std::vector<std::vector<double>> results;
    const int threadsBefore = omp_get_max_threads();
    // The result must be identical bit for bit with one thread and with eight.
    for (int threads : {1, 8}) {
        omp_set_num_threads(threads);
        fill();
        Make({});
        correction->CorrectGrid();
        std::vector<double> cells;
        for (int r = 1; r <= rows; ++r) cells.insert(cells.end(), &precipitation[r][1], &precipitation[r][1] + columns);
        results.push_back(cells);
    }
    // The thread count is global to the process and would otherwise carry over into later tests.
    omp_set_num_threads(threadsBefore);
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
    struct Case {
        int r, c;
        double expected;
    };
    // Cell (2,3) holds 0.3 + 2 = 2.3 at -2.6 degrees and wind 0.15, so it takes the snow factor
    // 1.515. The last two cells must come back unchanged.
    for (const Case& k : {Case{2, 3, (2.3) * (1.5 + 0.1 * 0.15)}, Case{16, 3, (16.3) * (1.1 + 0.01 * 0.15)},
                          Case{15, 1, 15.1 * (1.5 + 0.1 * 0.05)}, Case{1, 5, -20000},
                          Case{5, columns, 5 + 0.1 * columns}}) {
        EXPECT_NEAR(precipitation[k.r][k.c], k.expected, 1e-12) << k.r << " " << k.c;
    }
    Release();
    for (int i = 0; i < 3; ++i) table[7 + i] = MemoryGridRecord{};
}

// 17 significant digits bring a double back exactly from text, so the file carries the same slopes
// as the expectations.
std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A regression of three lines a + b * z: below zLow, between the heights and above zUp.
struct RefitCase {
    const char* name;
    std::string coefficients;  // a1 b1 zLow a2 b2 zUp a3 b3
    double maximumElevation;
    std::vector<double> a, b;  // expected, 1..3
    double zUp;
};

// Rain and snow both use 1.3 without a wind term, so a re-fitted line is simply scaled by 1.3,
// while a line that is not re-fitted keeps its coefficients.
TEST_F(PrecipitationCorrection, RegressionIsRefittedToCorrectedValues) {
    const double f = 1.3;
    // Joins 1.4 at 300 m to 2.0 at 1000 m, the values of the lower and upper lines there, so the
    // three lines meet and zUp can stay.
    const double b2 = (2.0 - 1.4) / 700;
    // Height where the middle and upper lines cross. For 6.5 + 0.0026 z and 7.8 - 0.0013 z that is
    // -1.3 / -0.0039 = 333.3 m. With nearly equal slopes it runs far off, to -20000 m in the
    // tolerance case, and there the old height is expected instead.
    const auto moved = [](double a2, double b2, double a3, double b3) { return (a2 - a3) / (b3 - b2); };
    const std::vector<RefitCase> cases{
        {"middle line joins", "2 -0.002 300 " + Number(1.4 - 300 * b2) + " " + Number(b2) + " 1000 1 0.001",
         2000, {f * 2, f * (1.4 - 300 * b2), f * 1}, {f * -0.002, f * b2, f * 0.001}, 1000},
        {"lower height 0", "5 0 0 5 0.002 1000 6 -0.001", 2000, {5, f * 5, f * 6}, {0, f * 0.002, f * -0.001},
         moved(f * 5, f * 0.002, f * 6, f * -0.001)},
        {"slopes within the tolerance", "5 0 0 5 0.002 1000 6 0.00205", 2000, {5, f * 5, f * 6},
         {0, f * 0.002, f * 0.00205}, 1000},
        {"upper slope 0", "5 0 0 5 0.002 1000 6 0", 2000, {5, f * 5, 6}, {0, f * 0.002, 0},
         moved(f * 5, f * 0.002, 6, 0)},
        {"maximum elevation at the upper height", "5 0 0 5 0.002 1000 6 0.002", 1000, {5, f * 5, 6},
         {0, f * 0.002, 0.002}, moved(f * 5, f * 0.002, 6, 0.002)},
        // No middle layer to join between equal heights: the middle line stays.
        {"equal inversion heights", "5 -0.002 500 4 0.001 500 6 -0.001", 2000, {f * 5, 4, f * 6},
         {f * -0.002, 0.001, f * -0.001}, 500},
        {"no regression", "-10000 0 0 5 0.002 1000 6 -0.001", 2000, {-10000, 5, 6}, {0, 0.002, -0.001}, 1000},
        // No middle range to sample; the re-fit goes on above it.
        {"upper height 0", "5 0 0 5 0.002 0 6 -0.001", 2000, {5, 5, f * 6}, {0, 0.002, f * -0.001},
         moved(5, 0.002, f * 6, f * -0.001)},
    };
    for (const RefitCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path("p.reg"), "jr mo\n2021 4 1 0 " + c.coefficients + " -10000 0 0\n");
        Make({{"precipitation", 2, "1 1 1", Path("p.reg")}}, "1\n0\n1.3\n0\n1.3\n0\n");
        // Has to be set before the correction, as it limits the range above zUp: at 1000 m nothing
        // lies above and the upper line keeps its coefficients.
        correction->SetMaximumElevation(c.maximumElevation);
        const double zLow = Variable("precipitation").Regression().zLow;
        correction->CorrectStationValues();
        const RegressionCoefficients& r = Variable("precipitation").Regression();
        for (int k = 1; k <= 3; ++k) {
            // The tolerance grows with the coefficient, since an absolute 1e-12 is finer than a
            // double resolves near -10000.
            EXPECT_NEAR(r.a[k], c.a[k - 1], 1e-12 * std::max(1.0, std::fabs(c.a[k - 1]))) << k;
            EXPECT_NEAR(r.b[k], c.b[k - 1], 1e-14) << k;
        }
        EXPECT_NEAR(r.zUp, c.zUp, 1e-9);
        // Only the upper height may move; the lower one has to come through exactly.
        EXPECT_EQ(r.zLow, zLow);
    }
}

}  // namespace
