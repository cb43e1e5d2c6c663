/*
 * Checks the radiation correction of sloping ground and the casting of terrain shadows against
 * hand results and against small reference calculations kept here. The module tests fill grids in
 * memory, list them in the grid table, write a control file, construct the module from it, step it
 * by hour and date and read its grids back from the table by name. Grids and settings must be in
 * place before the module is made, because construction already looks them up. The shading tests
 * bypass the module and cast directly on a small world of their own. Two tests cover threading:
 * parallel work must give what serial work gives.
 */
#include "meteo/expokorr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/solar_geometry.h"
#include "meteo/terrain_shading.h"
#include "support/test_support.h"

using testing_support::WriteFile;

namespace {

constexpr double G = -9999;  // grid nodata
constexpr double kPi = teilmodellklasse::pi;
constexpr double kLatitude = 47;
constexpr double kLongitude = 15;  // on the reference meridian: clock time is solar time less the equation of time

// A test changes only the values it is about. The defaults describe an hourly step of four
// sub-intervals, computed at every step, with method 2 and code 0 for all three output grids.
struct Section {
    int moduleSwitch = 1;
    int minutes = 60;
    int method = 2;
    int temperatureCode = 0;
    double spread = 1;
    int correctionCode = 0;
    int shadowCode = 0;
    int steps = 1;
    int splittings = 4;
};

// The module reads these values by position, so the order of the lines is the format: moving one
// shifts the meaning of all that follow. std::to_string prints the spread with six decimals;
// anything finer is lost.
std::string SectionText(const Section& s) {
    return "[radiation_correction]\n" + std::to_string(s.moduleSwitch) + " switch\n" + std::to_string(s.minutes) +
           " minutes\n" + std::to_string(s.method) + " method\ncorr_t.asc\n" + std::to_string(s.temperatureCode) +
           "\n" + std::to_string(s.spread) + "\ncorr.asc\n" + std::to_string(s.correctionCode) + "\nshadow.asc\n" +
           std::to_string(s.shadowCode) + "\n" + std::to_string(s.steps) + "\n" + std::to_string(s.splittings) +
           "\n";
}

// A run of rows x columns cells of 100 m on flat ground at 500 m, all in
// zone 1 but cell (1,1). The memory-grid table holds the zone grid, the
// elevation model, slope and aspect (0 everywhere until a test sets them)
// and, on request, temperature (10 degrees) and sunshine duration (0.5).
class RadiationCorrection : public testing::Test {
protected:
    RadiationCorrection() : helper(capture.log(), "helper", false, false, "", "") { Build(4, 5); }

    // Runs while the table and the grids are still alive, since members are destroyed only after
    // this body. Release copes with a test that has already released its module or never made one.
    ~RadiationCorrection() override { Release(); }

    // May be called again with another size before a module is made. The table holds the addresses
    // of the Grid members, so its entries stay valid when new grids are assigned to those members.
    void Build(int rowCount, int columnCount) {
        rows = rowCount;
        columns = columnCount;
        // Index 0 is allocated but not filled: rows and columns count from 1 up to and including
        // the given bounds.
        for (Grid* grid : {&zones, &elevation, &slope, &aspect, &temperature, &sunshine}) {
            *grid = helper.AllocateGrid(0, rows, 0, columns);
        }
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                const bool inside = !(r == 1 && c == 1);
                zones[r][c] = inside ? 1 : G;
                elevation[r][c] = inside ? 500 : G;
                slope[r][c] = aspect[r][c] = inside ? 0 : G;
                temperature[r][c] = inside ? 10 : G;
                sunshine[r][c] = inside ? 0.5 : G;
            }
        }
        // One range per row, element 0 unused. The ranges span all columns and so include (1,1);
        // only the nodata value in the zone grid marks that cell as outside.
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        // An empty first entry means that this is the first Build. The four grids then take
        // entries 1 to 4 in this order, and ConstructionFailures relies on the aspect being entry
        // 4.
        if (table[1].internalName.empty()) {
            Add("[zone_grid]", zones);
            Add("[elevation_model]", elevation);
            Add("slope_angle", slope);
            Add("slope_aspect", aspect);
        }

        settings.moduleName = expokorrklasse::kModuleName;
        settings.symbolFileName = Path("run.ctl");
        settings.DefaultOutputDirectory = capture.dir().path().string() + "/";
        settings.latitude = kLatitude;
        settings.longitude = kLongitude;
        settings.referenceMeridian = 15;
        settings.timeShift = 0;
        // Minutes from the hour handed to Step up to the end of the step: with 60, Step(11, ...)
        // covers 11 to 12 o'clock. The daily tests set 0 and pass hour 24.
        settings.min_to_int_end = 60;
        settings.cellSize = 100;
        settings.nodataValue = G;
        settings.gridRows = rows;
        settings.gridColumns = columns;
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap.data();
        // Taken anew in every Build, because the assign above may move the storage of the vector.
        settings.activeRowRanges = ranges.data();
        settings.outputInterval = 24;
        settings.endYear = 2021;
        settings.endMonth = 12;
        settings.endDay = 31;
        settings.endHour = 24;
    }

    // The entry keeps a pointer, not a copy, so the grid has to outlive its use by the module. The
    // index returned lets a test find or clear the entry later.
    int Add(const char* name, Grid& grid) {
        const int index = table.FirstFreeEntry();
        table[index].data = &grid;
        table[index].internalName = name;
        table[index].fileName = std::string(name) + ".asc";
        return index;
    }

    std::string Path(const std::string& name) const { return (capture.dir() / name).string(); }

    // The control file must be written first, as the constructor reads it. Call Release before a
    // second Make: the new module is constructed before the old one is replaced, and would meet
    // the old entries in the table.
    void Make(const Section& section) {
        WriteFile(settings.symbolFileName, SectionText(section));
        module = std::make_unique<expokorrklasse>(capture.log(), settings);
    }

    // Returns the code thrown by the constructor. The failing module is local to the lambda, so
    // the module member is left alone.
    int Fails(const Section& section) {
        WriteFile(settings.symbolFileName, SectionText(section));
        return ThrownCode([&] { expokorrklasse failing(capture.log(), settings); });
    }

    // ReleaseModule comes first because it needs the object; it also takes the module's entries
    // out of the table. A second call finds a null pointer and does nothing.
    void Release() {
        if (module) module->ReleaseModule();
        module.reset();
    }

    // Returns the first entry of that name, or 0 if there is none; entry 0 is therefore left out
    // of the search.
    int IndexOf(const char* name) const {
        for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
            if (table[i].internalName == name) return i;
        }
        return 0;
    }
    // An unknown name gives a shared empty grid instead of a null pointer. Otherwise the reference
    // is to the registered grid itself, so it shows the values of later steps, but it must not be
    // used after Release.
    const Grid& Named(const char* name) const {
        static const Grid none;
        const int index = IndexOf(name);
        return index != 0 ? *table[index].data : none;
    }

    // Declared before the helper, which is constructed with its log. Destruction runs in reverse,
    // so the log outlasts both the helper and the module.
    LogCapture capture;
    modelobject helper;
    MemoryGridTable table;
    // Indexed by zone code: code 1 leads to index 1, and element 0 only fills the place of the
    // unused code 0.
    std::vector<int> zoneMap{0, 1};
    std::vector<ActiveRowRange> ranges;
    GlobalSettings settings;
    int rows = 0;
    int columns = 0;
    Grid zones, elevation, slope, aspect, temperature, sunshine;
    std::unique_ptr<expokorrklasse> module;
};

// Direct normal radiation and the tilted-surface ratio of a clear sky, for
// sub-interval midpoints t_k and a slope of `slopeDegrees` facing `aspectDegrees`.
double ReferenceRatio(double stepEnd, double stepHours, int n, double slopeDegrees, double aspectDegrees) {
    const double sigma = slopeDegrees * kPi / 180;
    const double gamma = aspectDegrees * kPi / 180;
    double onSlope = 0;
    double horizontal = 0;
    for (int k = 0; k < n; ++k) {
        // For a step of one hour ending at 12 with n = 4 the midpoints are 11.125, 11.375, 11.625
        // and 11.875.
        const double t = stepEnd - stepHours + (k + 0.5) * stepHours / n;
        double azimuth = 0;
        double elevation = 0;
        // The date is fixed at 15 April, so the result can be compared only with modules stepped
        // on that day. Azimuth and elevation are filled in by the call, in radians.
        solar::GetSunPosition(15, 4, azimuth, elevation, kLatitude, kLongitude, t, 15);
        const double cosZ = std::sin(elevation);
        // The path through the air grows as the sun sinks: cosZ = 0.9 leaves 0.86 of the beam,
        // cosZ = 0.45 leaves 0.86 squared, about 0.74. The division needs a sun above the horizon
        // at every midpoint, so callers pick daytime steps.
        const double beam = 1367 * stepHours / n * std::pow(0.86, 0.9 / cosZ);
        const double cosTheta = std::cos(sigma) * cosZ + std::sin(sigma) * std::sqrt(1 - cosZ * cosZ) *
                                                             std::cos(azimuth - gamma);
        // A sun behind the slope adds nothing; without the limit it would subtract from the other
        // sub-intervals.
        onSlope += beam * std::max(cosTheta, 0.0);
        horizontal += beam * cosZ;
    }
    // Dividing the sums, not averaging the single ratios, gives sub-intervals with a strong beam
    // more weight.
    return onSlope / horizontal;
}

// Height, zone and shadow grids of rows x columns cells, all in the zone.
struct ShadingWorld {
    // Only the zone is filled here. The tests count on height and shadow starting at 0 wherever
    // they set nothing.
    ShadingWorld(int rowCount, int columnCount)
        : helper(capture.log(), "helper", false, false, "", ""), rows(rowCount), columns(columnCount) {
        for (Grid* grid : {&height, &zone, &shadow}) *grid = helper.AllocateGrid(0, rows, 0, columns);
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) zone[r][c] = 1;
        }
    }
    // Both angles are in radians, the azimuth clockwise from north: pi/2 is east, pi is south. The
    // cells are 100 m wide. Results go into the shadow grid, 1 for shaded and 0 for sunlit.
    void Cast(double azimuth, double elevation) {
        CastTerrainShadows({&height, &zone, &shadow, rows, columns, G, 100}, azimuth, elevation);
    }

    LogCapture capture;
    modelobject helper;
    int rows;
    int columns;
    Grid height, zone, shadow;
};

}  // namespace

TEST(RadiationKernels, TemperatureCorrectionByHand) {
    struct Case {
        double ratio;
        double horizontalSum;
        double expected;
    };
    // T = 10, spread 2, sunshine 0.5.
    const Case cases[] = {
        {2.0, 100, 10 + 2 * 0.6931471805599453 * 0.5},
        {0.1, 100, 10 - 1.6094 * 2 * 0.5},
        {0.2, 100, 10 - 1.6094 * 2 * 0.5},
        {0.0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        EXPECT_NEAR(exposition::CorrectedTemperature(c.ratio, 10, 2, 0.5, c.horizontalSum), c.expected, 1e-12);
    }
}

// Compared with EXPECT_EQ, so both functions must round alike; merely reordering the arithmetic in
// one of them can fail the test. The first two arguments are degrees in one function and radians
// in the other.
TEST(RadiationKernels, IncidenceCosineIsTheFrameAngleCosine) {
    for (const double zenith : {0.2, 0.9, 1.4}) {
        const double expected = solar::GetAngleCosine(135 * kPi / 180, 30 * kPi / 180, 2.1, zenith);
        EXPECT_EQ(exposition::IncidenceCosine(135, 30, 2.1, std::cos(zenith), std::sin(zenith)), expected);
    }
}

TEST(TerrainShading, WallShadesTheCellsNorthOfItWithinItsShadowLength) {
    constexpr int kWallRow = 9;
    ShadingWorld world(12, 3);
    for (int r = 1; r <= world.rows; ++r) {
        for (int c = 1; c <= world.columns; ++c) world.height[r][c] = r == kWallRow ? 250 : 100;
    }
    // Wall 150 m high, sun due south with a shadow length of 350 m: three cells.
    world.Cast(std::acos(-1.0), std::atan(150.0 / 350.0));
    // The horizon falls by 150 / 3.5, about 42.9 m, per row going north from the wall: 207, 164
    // and 121 m lie above the ground at 100 m, the fourth value, 79 m, does not. The wall itself
    // is sunlit.
    for (int r = 1; r <= world.rows; ++r) {
        const double expected = r >= kWallRow - 3 && r < kWallRow ? 1 : 0;
        for (int c = 1; c <= world.columns; ++c) EXPECT_EQ(world.shadow[r][c], expected) << r << "," << c;
    }
}

TEST(TerrainShading, SunDueEastCastsShadowsAlongTheRowToTheWest) {
    ShadingWorld world(5, 10);
    // With 40 m of fall per column the horizon is 60 m over column 7, 20 m over column 6 and below
    // the ground at column 5.
    world.height[3][8] = 100;
    // A pillar of 100 m with a shadow of 250 m.
    world.Cast(std::acos(0.0), std::atan(100.0 / 250.0));
    for (int r = 1; r <= world.rows; ++r) {
        for (int c = 1; c <= world.columns; ++c) {
            const double expected = r == 3 && (c == 6 || c == 7) ? 1 : 0;
            EXPECT_EQ(world.shadow[r][c], expected) << r << "," << c;
        }
    }
}

TEST(TerrainShading, LinesStepByTheirCounterAndTheLastLineWins) {
    ShadingWorld world(6, 6);
    world.height[5][2] = 100;
    // Sun at 240 degrees: lines start in column 1 and along the last row,
    // walk east with a row north every other step, and fall 40 m per step.
    // The line from (6,2) passes (5,3) first and finds it sunlit; the line
    // from (6,1), walked last, crosses the pillar and shades (5,3) and (4,4).
    const double azimuth = std::acos(-1.0) * 4 / 3;
    // The sine cancels the longer way that a slanting line covers per column, which leaves exactly
    // 0.4 * 100 = 40 m per step. From the pillar the horizon is 60 m at (5,3), 20 m at (4,4) and
    // below ground after that.
    world.Cast(azimuth, std::atan(0.4 * std::fabs(std::sin(azimuth))));
    for (int r = 1; r <= world.rows; ++r) {
        for (int c = 1; c <= world.columns; ++c) {
            const double expected = (r == 5 && c == 3) || (r == 4 && c == 4) ? 1 : 0;
            EXPECT_EQ(world.shadow[r][c], expected) << r << "," << c;
        }
    }
}

// The lines one after the other, as the parallel casting must end up.
void CastOneLineAfterTheOther(const ShadingWorld& w, double azimuth, double elevation, Grid& shadow) {
    // The quadrants: north-east, south-east, south-west, north-west.
    const int quadrant = azimuth <= 1.570796326795 ? 0 : azimuth <= 3.14159265359 ? 1 : azimuth <= 4.7123889803850005 ? 2 : 3;
    // dx is 1 for a sun in the east, dy is 1 for a sun in the north. Lines run away from the sun,
    // hence column -= dx but row += dy, as row numbers grow southwards.
    const int dx = quadrant <= 1 ? 1 : -1;
    const int dy = quadrant == 0 || quadrant == 3 ? 1 : -1;
    // Steps go along the axis nearer to the sun's direction, so that no cell is jumped over on it;
    // the other index follows through the counter.
    const bool byColumn = std::fabs(std::cos(azimuth)) <= 0.707106781;
    const int denominator = byColumn ? w.columns : w.rows;
    // The truncation is part of the expected result, because it decides where a line changes row.
    // At 240 degrees and 6 columns, 6 * 0.5 / 0.866 = 3.46 becomes 3: counting from -3, the row
    // changes at steps 1, 3 and 5.
    const int increment = static_cast<int>(std::trunc(byColumn ? std::fabs(w.columns * std::cos(azimuth) / std::sin(azimuth))
                                                               : std::fabs(w.rows * std::sin(azimuth) / std::cos(azimuth))));
    // The horizontal way of one step, which is longer than a cell when the line slants, times the
    // tangent of the sun's elevation.
    const double drop = std::fabs(100 / (byColumn ? std::sin(azimuth) : std::cos(azimuth))) * std::tan(elevation);
    // The starting cell only lends its height as the first horizon; its own shadow value is not
    // written by this line.
    const auto walk = [&](int row, int column) {
        double horizon = w.height[row][column];
        // Starting at minus one half instead of minus one rounds the line to the nearest cell.
        int counter = -(denominator / 2);
        for (;;) {
            if (byColumn) {
                // A line that starts on a nodata height keeps its horizon at G. The comparison
                // below is strict, so such a horizon shades no cell, not even another one without
                // a height.
                if (horizon > G) horizon -= drop;
                column -= dx;
                counter += increment;
                if (counter >= 0) {
                    row += dy;
                    counter -= denominator;
                }
            } else {
                horizon -= drop;
                row += dy;
                counter += increment;
                if (counter >= 0) {
                    column -= dx;
                    counter -= denominator;
                }
            }
            if (row < 1 || row > w.rows || column < 1 || column > w.columns) return;
            // Cells outside the zone get no value and do not raise the horizon, but it has already
            // fallen for this step: a shadow passes over them and goes on shortening.
            if (w.zone[row][column] == G) continue;
            // A cell exactly as high as the horizon is sunlit. Sunlit cells become the new
            // horizon, while shaded ones leave it falling from the obstacle before them.
            if (horizon > w.height[row][column]) {
                shadow[row][column] = 1;
            } else {
                // The 0 has to be written even on a fresh grid, since it may overrule a 1 from an
                // earlier line. That is why the order of the lines matters.
                shadow[row][column] = 0;
                horizon = w.height[row][column];
            }
        }
    };
    const int farRow = dy == 1 ? w.rows : 1;
    const int sunRow = dy == 1 ? 1 : w.rows;
    const int farColumn = dx == 1 ? 1 : w.columns;
    const int sunColumn = dx == 1 ? w.columns : 1;
    // Lines from the sunward column come first and stop short of the sunward row; the corner
    // belongs to the loop below and is walked only once.
    for (int r = farRow; r != sunRow; r -= dy) walk(r, sunColumn);
    // Breaking after the walk includes both ends for either sign of dx, so the line from the
    // corner nearest the sun is the last one and wins.
    for (int c = farColumn;; c += dx) {
        walk(sunRow, c);
        if (c == sunColumn) break;
    }
}

TEST(TerrainShading, LinesInParallelShadeAsOneAfterTheOther) {
    ShadingWorld world(37, 53);
    Grid expected = world.helper.AllocateGrid(0, world.rows, 0, world.columns);
    unsigned seed = 7;
    // A fixed seed and wrapping unsigned arithmetic give the same terrain on each run. The draws
    // below are taken in a set order, so adding one changes all cells after it.
    const auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 16; };
    for (int r = 1; r <= world.rows; ++r) {
        for (int c = 1; c <= world.columns; ++c) {
            world.height[r][c] = 500 + 3.0 * (next() % 100) + 40 * std::sin(r * 0.4) * std::cos(c * 0.3);
            if (next() % 13 == 0) world.zone[r][c] = G;
            if (next() % 17 == 0) world.height[r][c] = G;
        }
    }
    for (int k = 0; k < 24; ++k) {
        // Directions 15 degrees apart, shifted by 0.05 so that none falls on an axis or a
        // diagonal, where rounding could decide the quadrant or the stepping axis.
        const double azimuth = 0.05 + k * 2 * std::acos(-1.0) / 24;
        for (const double elevation : {0.05, 0.3, 1.0}) {
            SCOPED_TRACE(std::to_string(azimuth) + " " + std::to_string(elevation));
            for (int r = 1; r <= world.rows; ++r) {
                // Both grids start with the same pattern of 0, 1 and 2. Cells that no line reaches
                // must keep it, so clearing the grid beforehand would show up as a difference.
                for (int c = 1; c <= world.columns; ++c) world.shadow[r][c] = expected[r][c] = (r + c) % 3;
            }
            CastOneLineAfterTheOther(world, azimuth, elevation, expected);
            world.Cast(azimuth, elevation);
            // Counting gives one message per sun position instead of up to 37 * 53 = 1961.
            int differing = 0;
            for (int r = 1; r <= world.rows; ++r) {
                for (int c = 1; c <= world.columns; ++c) differing += world.shadow[r][c] != expected[r][c];
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST_F(RadiationCorrection, SectionDecidesTheGridsAndTheirEntries) {
    struct Case {
        const char* name;
        int moduleSwitch;
        int minutes;
        int method;
        bool withTemperature;
        int expectedMethod;
        std::vector<std::string> registered;
        bool handsOverGrid;
    };
    const std::vector<std::string> three{"radiation_correction", "Shadow", "Ieff_max"};
    const Case cases[] = {
        {"method 7 acts as 2", 1, 60, 7, true, 2, {"radiation_correction", "Shadow", "Ieff_max", "corr_temperature"},
         true},
        {"method 3 corrects no temperature", 1, 60, 3, true, 3, three, true},
        {"method 4 without temperature", 1, 60, 4, false, 4, three, true},
        {"switch 2 hands over nothing", 2, 60, 1, true, 1, three, false},
        {"a negative switch is on", -1, 60, 1, false, 1, three, false},
        {"daily steps keep the night temperature", 1, 1440, 1, true, 1,
         {"radiation_correction", "Shadow", "Ieff_max", "temperature_night"}, true},
        {"switched off, still the night temperature", 0, 1440, 2, true, 2, {"temperature_night"}, false},
        {"switched off at hourly steps", 0, 60, 2, true, 2, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int temperatureIndex = c.withTemperature ? Add("temperature", temperature) : 0;
        // Taken after the temperature has its entry: 6 with temperature, 5 without. The module's
        // own grids must follow from here without a gap.
        const int first = table.FirstFreeEntry();
        Section section;
        section.moduleSwitch = c.moduleSwitch;
        section.minutes = c.minutes;
        section.method = c.method;
        Make(section);
        if (c.moduleSwitch != 0) {
            EXPECT_EQ(module->method, c.expectedMethod);
        }
        EXPECT_EQ(module->IsEnabled(), c.moduleSwitch != 0 ? 1 : 0);
        // An absent temperature is -1 in the module, unlike the 0 that IndexOf returns.
        EXPECT_EQ(module->temperatureIndex, c.withTemperature ? temperatureIndex : -1);
        for (std::size_t k = 0; k < c.registered.size(); ++k) {
            EXPECT_EQ(table[first + static_cast<int>(k)].internalName, c.registered[k]);
        }
        EXPECT_EQ(table.FirstFreeEntry(), first + static_cast<int>(c.registered.size()));
        Grid* handed = module->GetRadiationCorrectionGrid();
        EXPECT_EQ(handed, c.handsOverGrid ? table[first].data : nullptr);
        Release();
        EXPECT_EQ(table.FirstFreeEntry(), first) << "entries left behind";
        // Clears the test's own entry as well, so that the next case starts with the four basic
        // grids only.
        if (temperatureIndex != 0) table[temperatureIndex] = MemoryGridRecord();
    }
    const std::string console = capture.Take();
    EXPECT_NE(console.find("file expokorr, compiled at "), std::string::npos);
}

TEST_F(RadiationCorrection, RegisteredFilesAndWriteCodes) {
    Add("temperature", temperature);
    Section section;
    // Such a code is split by digits: the units become the write code and the tens the sum period
    // code, so 70 gives 0 and 7, and 42 gives 2 and 4.
    section.temperatureCode = 70;
    section.correctionCode = 42;
    section.shadowCode = 1;
    Make(section);
    struct Expected {
        const char* name;
        const char* file;
        int writeCode;
        int sumPeriodCode;
    };
    // The section names no file and no code for Ieff_max; it is registered under its own name as
    // the file name, with both codes 0.
    const Expected expected[] = {{"radiation_correction", "corr.asc", 2, 4},
                                 {"Shadow", "shadow.asc", 1, 0},
                                 {"Ieff_max", "Ieff_max", 0, 0},
                                 {"corr_temperature", "corr_t.asc", 0, 7}};
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        const int index = IndexOf(e.name);
        ASSERT_NE(index, 0);
        EXPECT_EQ(table[index].fileName, e.file);
        EXPECT_EQ(table[index].writeCode, e.writeCode);
        EXPECT_EQ(table[index].sumPeriodCode, e.sumPeriodCode);
        // Before the first step the grids already hold nodata outside the zone and 0 inside.
        EXPECT_EQ((*table[index].data)[1][1], G);
        EXPECT_EQ((*table[index].data)[2][2], 0);
    }
}

TEST_F(RadiationCorrection, ConstructionFailures) {
    Section noSplitting;
    noSplitting.splittings = 0;
    EXPECT_EQ(Fails(noSplitting), 17);
    EXPECT_NE(capture.Take().find("number of splittings for [radiation_correction]: at least 1 needed, found 0"),
              std::string::npos);

    // The text ends where the name of the shadow grid should follow. The code is 17 as for the bad
    // splittings, so only the logged message tells the two failures apart.
    WriteFile(settings.symbolFileName, "[radiation_correction]\n1\n60\n2\ncorr_t.asc\n0\n1\ncorr.asc\n0\n");
    EXPECT_EQ(ThrownCode([&] { expokorrklasse failing(capture.log(), settings); }), 17);
    EXPECT_NE(capture.Take().find("error in control file, name of the SHAPE-Grid for; radiation_correction"),
              std::string::npos);

    table[4] = MemoryGridRecord();  // no aspect
    EXPECT_EQ(Fails(Section()), 33);
    Add("slope_aspect", aspect);

    // Two entries left: the correction and shadow grids get them, the third fails.
    const int first = table.FirstFreeEntry();
    Grid dummy = helper.AllocateGrid(0, 1, 0, 1);
    for (int i = first + 2; i < MemoryGridTable::kFullIndex; ++i) {
        table[i].data = &dummy;
        table[i].internalName = "filler";
    }
    EXPECT_EQ(Fails(Section()), 12);
    const std::string full = capture.Take();
    EXPECT_NE(full.find("no free grid left1000"), std::string::npos) << full;
    // A constructor that throws gets no destructor call, and the module member is still null, so
    // the entries must be given back during construction itself.
    EXPECT_EQ(table.FirstFreeEntry(), first) << "a failed construction leaves its entries behind";
    EXPECT_TRUE(table[first + 1].internalName.empty());
}

TEST_F(RadiationCorrection, CellFactorsAroundNoon) {
    Add("temperature", temperature);
    Add("sunshine_duration", sunshine);
    // (2,2) flat; (2,3) 60 degrees facing north; (3,3) 30 degrees facing
    // south; (2,4) and (3,4) as (2,3) and (3,3) under a cloudy sky.
    slope[2][3] = slope[2][4] = 60;
    slope[3][3] = slope[3][4] = 30;
    aspect[3][3] = aspect[3][4] = 180;
    sunshine[2][4] = sunshine[3][4] = 0.05;
    // (4,5) belongs to another instance.
    Grid regions = helper.AllocateGrid(0, rows, 0, columns);
    // The module leaves cells with a value other than 0 here alone, so the factor of (4,5) stays
    // at its initial 0 while its neighbour (4,4) gets 1.
    regions[4][5] = 1;
    Add("MPIRegions", regions);
    Make(Section());
    module->Step(11, 15, 4, 2021);
    const Grid& factor = Named("radiation_correction");
    const Grid& corrected = Named("corr_temperature");
    EXPECT_EQ(factor[1][1], G);
    EXPECT_DOUBLE_EQ(factor[2][2], 1.0);
    // At noon the sun is about 53 degrees high, 37 degrees from the zenith. A slope of 60 degrees
    // facing north is turned some 97 degrees away from it and gets no direct beam.
    EXPECT_EQ(factor[2][3], 0.0);
    EXPECT_EQ(factor[2][4], 0.0);
    // Under little sunshine the gain of the south slope is dropped to exactly 1, whereas the north
    // slope at (2,4) keeps its 0.
    EXPECT_DOUBLE_EQ(factor[3][4], 1.0);
    EXPECT_EQ(factor[4][5], 0.0);
    EXPECT_DOUBLE_EQ(factor[4][4], 1.0);
    EXPECT_NEAR(factor[3][3], ReferenceRatio(12, 1, 4, 30, 180), 1e-9);
    EXPECT_GT(factor[3][3], 1.2);
    EXPECT_DOUBLE_EQ(corrected[2][2], 10.0);
    // A factor of 0 has no logarithm; the lower limit applies and gives 10 - 1.6094 * 1 * 0.5 =
    // 9.1953.
    EXPECT_DOUBLE_EQ(corrected[2][3], 10 - 1.6094 * 0.5);
    EXPECT_DOUBLE_EQ(corrected[3][3], 10 + std::log(factor[3][3]) * 0.5);
    EXPECT_EQ(corrected[1][1], G);
    EXPECT_GT(Named("Ieff_max")[2][2], 300.0);
    EXPECT_NEAR(Named("Ieff_max")[3][3], factor[3][3] * Named("Ieff_max")[2][2], 1e-9);
}

TEST_F(RadiationCorrection, SteepSlopeAtALowSunIsCappedAtFive) {
    // 89 degrees facing east, in the step after sunrise.
    for (int r = 2; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            slope[r][c] = 89;
            aspect[r][c] = 90;
        }
    }
    Section section;
    section.method = 3;
    Make(section);
    module->Step(5, 15, 4, 2021);
    // Without any sun in the step the factor would be 0 and the cap untested. With the sun 5
    // degrees high, flat ground gets 0.087 of the beam, so a wall facing it would reach about 11
    // without the cap.
    ASSERT_GT(module->horizontalSum, 0);
    EXPECT_NEAR(Named("radiation_correction")[3][3], 5.0, 1e-12);
}

TEST_F(RadiationCorrection, NightStepGivesZeroAndTheUncorrectedTemperature) {
    Add("temperature", temperature);
    slope[3][3] = 30;
    aspect[3][3] = 180;
    Make(Section());
    module->Step(0, 15, 4, 2021);
    EXPECT_EQ(module->horizontalSum, 0);
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            const double expected = zones[r][c] == G ? G : 0.0;
            EXPECT_EQ(Named("radiation_correction")[r][c], expected);
            // The factor of 0 must not be taken for a shaded slope here, which would cool the cell
            // down to the lower limit; a horizontal sum of 0 switches the correction off.
            EXPECT_EQ(Named("corr_temperature")[r][c], zones[r][c] == G ? G : 10.0);
        }
    }
}

TEST_F(RadiationCorrection, EveryThirdStepComputesAndTheGridsKeepTheirValues) {
    slope[3][3] = 30;
    // Facing east, the slope loses its advantage as the day goes on, so the factors at 8 and 11
    // are sure to differ.
    aspect[3][3] = 90;
    Section section;
    section.steps = 3;
    Make(section);
    // The first step computes at once, then every third one does; in between, stepHour stays at
    // the hour last computed.
    const std::vector<std::int64_t> computedHour{8, 8, 8, 11, 11, 11, 14};
    std::vector<double> factors;
    for (std::int64_t h = 8; h <= 14; ++h) {
        module->Step(h, 15, 4, 2021);
        EXPECT_EQ(module->stepHour, computedHour[static_cast<std::size_t>(h - 8)]) << h;
        factors.push_back(Named("radiation_correction")[3][3]);
    }
    EXPECT_EQ(factors[1], factors[0]);
    EXPECT_EQ(factors[2], factors[0]);
    EXPECT_NE(factors[3], factors[0]);
    EXPECT_EQ(factors[5], factors[3]);
}

TEST_F(RadiationCorrection, DailyAmplitudeSharesDoNotPileUpBetweenRenewals) {
    Add("temperature", temperature);
    slope[3][3] = 30;
    aspect[3][3] = 180;
    Section section;
    section.minutes = 1440;
    section.steps = 3;
    settings.min_to_int_end = 0;
    Make(section);
    // Daily Penman-Monteith adds the day's share of the amplitude to the
    // corrected temperature after every step of the correction.
    constexpr double kDayShare = 4;
    double renewed = 0;
    for (int day = 1; day <= 30; ++day) {
        SCOPED_TRACE(day);
        temperature[3][3] = 10 + 0.1 * day;
        module->Step(24, day, 4, 2021);
        Grid& corrected = *table[IndexOf("corr_temperature")].data;
        if (day % 3 == 1) {
            renewed = corrected[3][3];
            EXPECT_NE(renewed, temperature[3][3]);
        }
        // On days 2 and 3 the module has to restore the value of day 1. If it only left the grid
        // alone, the share added below would remain, giving 4 degrees too much on day 2 and 8 on
        // day 3.
        EXPECT_EQ(corrected[3][3], renewed);
        corrected[3][3] += kDayShare;
        EXPECT_LE(corrected[3][3] - renewed, kDayShare);
    }
}

TEST_F(RadiationCorrection, StepHasExactlyItsSubIntervalsAndTheirShadowHours) {
    struct Case {
        int minutes;
        int splittings;
        double minToIntEnd;
    };
    // A short step is one sub-interval at the sun position of its middle.
    const Case cases[] = {{60, 4, 60}, {60, 60, 60}, {60, 50, 60}, {1, 1, 0}};
    slope[3][3] = 35;
    aspect[3][3] = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.minutes) + " minutes, " + std::to_string(c.splittings) + " splittings");
        settings.min_to_int_end = c.minToIntEnd;
        Section section;
        section.minutes = c.minutes;
        section.splittings = c.splittings;
        section.shadowCode = 2;
        section.method = 1;
        Make(section);
        module->Step(10, 15, 4, 2021);
        const double stepEnd = 10 + c.minToIntEnd / 60;
        const double stepHours = c.minutes / 60.0;
        // The hour from 10 to 11 in 50 parts starts at 10.01. The one-minute step ends at 10 and
        // has its middle half a minute earlier.
        EXPECT_NEAR(module->firstMidpoint, stepEnd - stepHours + 0.5 * stepHours / c.splittings, 1e-12);
        EXPECT_NEAR(Named("radiation_correction")[3][3], ReferenceRatio(stepEnd, stepHours, c.splittings, 35, 200),
                    1e-9);
        int written = 0;
        for (const auto& file : std::filesystem::directory_iterator(capture.dir().path())) {
            const std::string name = file.path().filename().string();
            // The directory also holds the control file and possibly other output, so only shadow
            // files of this date count.
            if (name.rfind("shadow_20210415.", 0) != 0) continue;
            const int hour = std::stoi(name.substr(name.find('.') + 1));
            // The part after the dot numbers the sub-intervals from 100 upwards: 60 of them run
            // from 100 to 159, each with its own file.
            EXPECT_GE(hour, 100);
            EXPECT_LT(hour, 100 + c.splittings);
            ++written;
            // Removed so that the next case counts only its own files.
            std::filesystem::remove(file.path());
        }
        EXPECT_EQ(written, c.splittings);
        Release();
    }
}

TEST_F(RadiationCorrection, SwitchedOffModuleStillKeepsTheNightTemperatureOfDailySteps) {
    Add("temperature", temperature);
    Section section;
    section.moduleSwitch = 0;
    section.minutes = 1440;
    settings.min_to_int_end = 0;
    Make(section);
    // The second value shows that the night temperature is renewed at every step, even with the
    // module switched off.
    for (const double value : {3.5, -2.0}) {
        temperature[2][3] = value;
        module->Step(24, 15, 4, 2021);
        EXPECT_EQ(Named("temperature_night")[2][3], value);
    }
    EXPECT_EQ(Named("temperature_night")[1][1], G);
    EXPECT_EQ(module->GetRadiationCorrectionGrid(), nullptr);
}

TEST_F(RadiationCorrection, OneAndEightThreadsGiveTheSameGrids) {
    Build(40, 48);
    // Rolling relief with its slopes; shading on, the sun low in the morning.
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            if (zones[r][c] == G) continue;
            elevation[r][c] = 500 + 120 * std::sin(r * 0.3) * std::cos(c * 0.25) + 3 * ((r * 7 + c * 13) % 5);
            slope[r][c] = (r * 11 + c * 3) % 50;
            aspect[r][c] = (r * 37 + c * 29) % 360;
        }
    }
    Add("temperature", temperature);
    std::vector<std::vector<double>> results;
    const int threadsBefore = omp_get_max_threads();
    for (const int threads : {1, 8}) {
        omp_set_num_threads(threads);
        // Handing out single iterations in changing order brings out results that depend on which
        // thread comes first. It affects loops with schedule(runtime).
        omp_set_schedule(omp_sched_dynamic, 1);
        Make(Section());
        module->Step(6, 15, 4, 2021);
        std::vector<double> cells;
        for (const char* name : {"radiation_correction", "Ieff_max", "corr_temperature", "Shadow"}) {
            // Copies columns 1 to the last of one row as a block, which relies on the cells of a
            // row lying next to each other.
            for (int r = 1; r <= rows; ++r) cells.insert(cells.end(), &Named(name)[r][1], &Named(name)[r][1] + columns);
        }
        results.push_back(cells);
        Release();
    }
    // The thread count outlives this test, so the former value is put back for those that follow.
    omp_set_num_threads(threadsBefore);
    ASSERT_EQ(results[0].size(), results[1].size());
    // Compares bits, not values within a tolerance: even a sum added up in another order would
    // fail. The size check above keeps memcmp within both vectors.
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}
