/*
 * Exercises the base class that sub-models build on: reading a control-file section at
 * construction, stepping through hours, reporting floating-point errors, passing sun geometry on
 * and ranking soil-model zones. A case first changes the fixture's settings, control file or
 * memory grid table and then builds a FixtureModel, because construction is where the model takes
 * these in. Failures arrive as a thrown number that ThrownCode returns, with -1 meaning that
 * nothing was thrown. Console text is compared word for word through the capture, and each Take
 * starts a new stretch of it.
 */
#include "framework/teilmod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "framework/memory_grid.h"
#include "framework/signals.h"
#include "log_capture.h"
#include "support/test_support.h"

using testing_support::CaptureStdout;
using testing_support::WriteFile;

namespace {

// Serves both as the settings' nodataValue and as the cell content the grids are filled with, so
// the two must stay equal for empty cells to be skipped.
constexpr double kNodata = -9999;

// A sub-model on the frame that reads one value of its own behind the head of its section.
class FixtureModel : public teilmodellklasse {
public:
    // The base constructor has already read the switch and the time step when this body runs, so
    // the next unread line is the model's own value. The 3 comes back from GetSubstepCount.
    FixtureModel(DiagnosticsLog& log, const GlobalSettings& settings, bool sectionRequired)
        : teilmodellklasse(log, settings, 3, sectionRequired) {
        // A switch of 0 also results from a missing optional section or absent zone tables, and
        // then there is no open control file to read from. A switch of -1 passes this test and its
        // value is read, although IsEnabled gives 0.
        if (moduleSwitch == 0) return;
        ReadValue(controlFile.get(), ownValue, "own value of ", workLine);
        // Closes the file, so that after construction controlFile is empty whether the module is
        // on or off.
        controlFile.reset();
    }
    double ownValue = 0;
};

// A run of 3 x 4 cells with cell size 100, every cell in zone 1, and a
// snow_model section that the cases replace.
class Frame : public testing::Test {
protected:
    // The zones come first: SetMainZones needs the helper and also fills the grid size and the row
    // ranges in the settings.
    Frame() : helper(capture.log(), "helper", false, false, "", "") {
        SetMainZones({"1111", "1111", "1111"});
        settings.moduleName = "snow_model";
        settings.symbolFileName = Path("run.ctl_0.$$$");
        settings.latitude = 47;
        settings.longitude = 10;
        settings.referenceMeridian = 15;
        settings.timeShift = 1;
        settings.outputInterval = 24;
        settings.xllCorner = 3500000;
        settings.yllCorner = 5200000;
        settings.cellSize = 100;
        settings.nodataValue = kNodata;
        settings.memoryGridTable = &table;
        // The settings hold plain pointers into the fixture's vectors, so these vectors must
        // neither grow nor be replaced while a model is using them.
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.endHour = 24;
        settings.endDay = 31;
        settings.endMonth = 12;
        settings.endYear = 2001;
        settings.outputSubbasinCount = 2;
        // Entry 0 is only a placeholder: the model's copy carries the count there, so {0, 1, 5}
        // becomes {2, 1, 5}.
        settings.outputSubbasinCodes = {0, 1, 5};
        WriteControl("[snow_model]\n1 # flow control\n60 # time step\n42 # own value\n");
    }

    std::string Path(const std::string& name) const { return (capture.dir() / name).string(); }
    // Replaces the whole control file. It affects only models built afterwards.
    void WriteControl(const std::string& text) { WriteFile(settings.symbolFileName, text); }

    // Rows of the main zone grid; '.' is a cell without data.
    void SetMainZones(const std::vector<std::string>& rows) {
        // The first row sets the column count, so the other rows need at least that many
        // characters.
        settings.gridRows = static_cast<int>(rows.size());
        settings.gridColumns = static_cast<int>(rows[0].size());
        // Both bounds are inclusive. Row 0 and column 0 exist but hold no cells of the run; data
        // starts at [1][1].
        mainZones = helper.AllocateGrid(0, settings.gridRows, 0, settings.gridColumns);
        // One entry more than there are rows, because rows count from 1. A firstCol of 0 stands
        // for a row in which no valid cell has been met.
        ranges.assign(rows.size() + 1, ActiveRowRange{});
        for (int r = 1; r <= settings.gridRows; ++r) {
            for (int c = 1; c <= settings.gridColumns; ++c) {
                const bool valid = rows[r - 1][c - 1] != '.';
                mainZones[r][c] = valid ? 1 : kNodata;
                if (!valid) continue;
                // Only the outer limits are kept: ".11." gives firstCol 2 and lastCol 3, and a gap
                // between two valid cells would still lie inside the range.
                if (ranges[r].firstCol == 0) ranges[r].firstCol = c;
                ranges[r].lastCol = c;
            }
        }
        // Entry 1 belongs to the main zone grid, which is why AddGrid starts searching at entry 2.
        table[1].data = &mainZones;
        table[1].fileName = "zones.asc";
        table[1].internalName = "[zone_grid]";
        // Taken again on each call, since assigning a different number of rows can move the
        // vector's storage.
        settings.activeRowRanges = ranges.data();
    }

    // A grid of the run's size in the next free memory entry.
    Grid& AddGrid(const std::string& name, const std::function<double(int, int)>& value) {
        // Each grid lives in its own allocation, so its address stays valid in the memory table
        // when the vector grows.
        extraGrids.push_back(std::make_unique<Grid>(helper.AllocateGrid(0, settings.gridRows, 0, settings.gridColumns)));
        Grid& grid = *extraGrids.back();
        for (int r = 1; r <= settings.gridRows; ++r)
            for (int c = 1; c <= settings.gridColumns; ++c) grid[r][c] = value(r, c);
        // An empty internalName marks a free entry. A case that discards its extra grids must
        // therefore blank their entries too, or the old pointers stay in the table and the new
        // grid lands behind them.
        int entry = 2;
        while (!table[entry].internalName.empty()) ++entry;
        table[entry].data = &grid;
        table[entry].fileName = name + ".asc";
        table[entry].internalName = name;
        return grid;
    }
    // The soil-model zone grid from rows of values.
    Grid& AddSoilZones(const std::vector<std::vector<double>>& rows) {
        // The rows count from 0 and the cells from 1. The rows must cover the current grid size,
        // so a case that changes the main zones does that before calling this.
        return AddGrid("zonegrid_soilmodel", [&](int r, int c) { return rows[r - 1][c - 1]; });
    }

    // Drops the text printed during construction, so a later Take shows only what the case itself
    // caused. If the constructor throws, the text stays in the capture.
    std::unique_ptr<FixtureModel> Make(bool sectionRequired = true) {
        auto model = std::make_unique<FixtureModel>(capture.log(), settings, sectionRequired);
        capture.Take();
        return model;
    }
    // Leaves the console text in place for the caller to compare. The model is gone when this
    // returns.
    int ConstructionCode(bool sectionRequired = true) {
        return ThrownCode([&] { FixtureModel model(capture.log(), settings, sectionRequired); });
    }

    // Declared first because the helper's constructor already needs its log. Members are destroyed
    // in reverse order, so the log also outlives the helper.
    LogCapture capture;
    modelobject helper;  // allocates the fixture's grids
    MemoryGridTable table;
    Grid mainZones;
    std::vector<std::unique_ptr<Grid>> extraGrids;
    std::vector<ActiveRowRange> ranges;
    // Indexed by zone code: code 1 leads to record 1.
    std::vector<int> zoneMap{0, 1};
    // Record 0 holds the total area, 12 cells * 100 * 100 / 1000000 = 0.12. Record 1 describes the
    // single zone with its 12 cells and a share of 1.
    std::vector<ZoneRecord> zoneRecords{{0, 0, 0, 0.12, 0}, {12, 12, 1, 1, 12}};
    GlobalSettings settings;
};

// Runs the constructor over many section heads. Code 17 stands for a head that is missing,
// unreadable or out of range, code 63 for a time step shorter than min_to_int_end.
TEST_F(Frame, HeadOfTheSection) {
    struct Case {
        const char* name;
        std::string section;
        double minToIntEnd;
        bool sectionRequired;
        int code;  // -1: constructed
        // This and the next three fields are compared only if construction succeeds; in failing
        // rows they are fillers.
        int moduleSwitch;
        double timeStep;
        // The whole minutes of the time step, cut and not rounded: 7.5 gives 7. stepsPerDay still
        // uses the full value, 1440 / 7.5 = 192.
        int timeStepMinutes;
        double stepsPerDay;
        std::string console;  // start of the console text after the DEBUG line
    };
    // An interval end of 1440.0005 against a step of 1440 passes and 1441 does not, so the
    // comparison has a small tolerance. Words behind a value or behind the section name are
    // ignored.
    std::vector<Case> cases{
        {"off", "[snow_model]\n0\n60\n", 0, true, -1, 0, 60, 60, 24, ""},
        {"daily, stamp at the step start", "[snow_model]\n1\n1440\n42\n", 1440, true, -1, 1, 1440, 1440, 1, ""},
        {"below the tolerance", "[snow_model]\n1\n1440\n42\n", 1440.0005, true, -1, 1, 1440, 1440, 1, ""},
        {"a minute longer than the step", "[snow_model]\n1\n1440\n42\n", 1441, true, 63, 1, 1440, 1440, 0,
         "\n-------- error --------\n\nthe time step 1440 minutes"},
        {"7.5 minutes", "[snow_model]\n2\n7.5\n42\n", 0, true, -1, 2, 7.5, 7, 192, ""},
        {"other values at the head", "[x]\n[snow_model] header words\n-1 switch\n60 step\n42\n", 0, true, -1, -1, 60,
         60, 24, ""},
        {"missing section", "[snow]\n1\n60\n", 0, true, 17, 0, 0, 0, 0,
         "error in control file, [snow_model]; (EOF)not found!\n"},
        {"missing optional section", "[snow]\n1\n60\n", 0, false, -1, 0, 0, 0, 0, ""},
        {"unreadable switch", "[snow_model]\non\n60\n", 0, true, 17, 0, 0, 0, 0,
         "--> In .\n  Next line in Pluvo control file: \non\nerror in control file, flow control parameter for ; "
         "snow_modelnot found!\n"},
        {"unreadable time step", "[snow_model]\n1\n\n", 0, true, 17, 1, 0, 0, 0,
         "--> In .\n  Next line in Pluvo control file: \n\nerror in control file, time interval for ; "
         "snow_modelnot found!\n"},
        {"a year of minutes", "[snow_model]\n1\n527040\n42\n", 0, true, -1, 1, 527040, 527040, 1440.0 / 527040, ""},
    };
    // Time steps that cannot divide a day or become an int, whether the module is on or off; a
    // negative one is shorter than min_to_int_end first.
    for (const auto& [step, shown] : {std::pair{"0", "0"}, std::pair{"1e300", "1e+300"}, std::pair{"527041", "527041"}}) {
        // A step out of range is refused for a switched-off module as well, so "0" does not excuse
        // a bad second line.
        for (const char* moduleSwitch : {"1", "0"}) {
            cases.push_back({"time step out of range",
                             std::string("[snow_model]\n") + moduleSwitch + "\n" + step + "\n42\n", 0, true, 17, 0, 0,
                             0, 0,
                             "error in control file " + control_file::DisplayName(settings.symbolFileName) +
                                 ", [snow_model]: the time step " +
                                 shown + " is not a number of minutes above 0 and up to 527040 (a year)\n"});
        }
    }
    // Not numbers: read as an unreadable value, the word named.
    for (const char* step : {"nan", "inf", "-Infinity", "1e309"}) {
        // 1e309 is beyond the largest double and so fails together with the infinities. 1e300
        // above is still finite, gets read, and fails at the range check with a different message.
        cases.push_back({"time step not a number", std::string("[snow_model]\n1\n") + step + "\n42\n", 0, true, 17,
                         0, 0, 0, 0,
                         std::string("--> In .\n  Next line in Pluvo control file: \n") + step +
                             "\nerror in control file, time interval for ; snow_modelnot found!\n"});
    }
    cases.push_back({"negative time step", "[snow_model]\n1\n-60\n42\n", 0, true, 63, 0, 0, 0, 0,
                     "\n-------- error --------\n\nthe time step -60 minutes"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteControl(c.section);
        settings.min_to_int_end = c.minToIntEnd;
        std::unique_ptr<FixtureModel> model;
        // After a throw the pointer stays null, which is why the member checks further down are
        // reached only with code -1.
        const int code = ThrownCode([&] { model = std::make_unique<FixtureModel>(capture.log(), settings, c.sectionRequired); });
        const std::string console = capture.Take();
        EXPECT_EQ(code, c.code);
        // Has to be an ASSERT: the line is 31 characters long, and substr(31) below would throw on
        // a shorter text.
        ASSERT_TRUE(console.starts_with("initializing module snow_model\n")) << console;
        EXPECT_EQ(console.substr(31, c.console.size()), c.console);
        // Comparing against an empty text matches whatever follows, so here the length has to
        // prove that nothing else was printed.
        if (c.console.empty()) {
            EXPECT_EQ(console.size(), 31u);
        }
        if (code != -1) continue;
        // Any switch above 0 enables the module and is reported as 1, so a switch of 2 gives 1 and
        // -1 gives 0.
        EXPECT_EQ(model->IsEnabled(), c.moduleSwitch > 0 ? 1 : 0);
        EXPECT_EQ(model->timeStep, c.timeStep);
        EXPECT_EQ(model->GetTimeStep(), c.timeStepMinutes);
        EXPECT_EQ(model->stepsPerDay, c.stepsPerDay);
        EXPECT_EQ(model->ownValue, c.moduleSwitch != 0 ? 42 : 0);
        // An off module has closed the control file; the fixture closes it for one that is on.
        EXPECT_FALSE(model->controlFile);
    }
}

TEST_F(Frame, OffModuleStepDoesNothing) {
    WriteControl("[snow_model]\n0\n60\n");
    auto model = Make();
    // With an output interval of 24 an enabled model would print its progress line at this hour.
    // The switched-off one neither prints nor stores the date.
    model->Step(24, 5, 3, 2001);
    EXPECT_EQ(model->stepHour, 0);
    EXPECT_EQ(model->stepDay, 0);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(Frame, IntervalEndLongerThanTheStepExplainsTheParameter) {
    WriteControl("[snow_model]\n1\n60\n");
    // One minute more than the time step is enough to fail, and both numbers appear in the
    // message.
    settings.min_to_int_end = 61;
    EXPECT_EQ(ConstructionCode(), 63);
    EXPECT_EQ(capture.Take(),
              "initializing module snow_model\n"
              "\n-------- error --------\n\nthe time step 60 minutes as given in the section for the module "
              "snow_model \nis shorter than the parameter min_to_int_end with 61 minutes\nfrom the "
              "[program_output]-section which gives the shift from \nthe hour entry of meteo-data to the time step "
              "end\nthis parameter (the 4-th in the section [program_output])\nshould be set to 0 if the hour markes "
              "the end of the time step\ne.g. like in \"1984 01 01 24\" for daily time steps -> parameter set to "
              "0\nand it should set to the variable $time, if the hour marks the time step start\ne.g. like in "
              "\"1984 01 01 00\" for daily time steps -> parameter set to 1440 or $time\n\n-------- error "
              "--------\n");
}

// A null zoneIndexOfCode ends the construction before the control file is touched. The file named
// here does not exist, yet the result is neither code 28 nor an initializing line.
TEST_F(Frame, WithoutZoneTablesNothingIsRead) {
    settings.zoneIndexOfCode = nullptr;
    settings.symbolFileName = Path("missing.$$$");
    std::unique_ptr<FixtureModel> model;
    EXPECT_EQ(ThrownCode([&] { model = Make(); }), -1);
    EXPECT_EQ(model->IsEnabled(), 0);
    EXPECT_EQ(model->moduleName, "");
    EXPECT_EQ(model->zoneGrid, nullptr);
}

// The initializing line is printed before the file is opened, so it precedes the error.
TEST_F(Frame, ControlFileThatCannotBeOpened) {
    settings.symbolFileName = Path("missing.$$$");
    EXPECT_EQ(ConstructionCode(), 28);
    EXPECT_EQ(capture.Take(), "initializing module snow_model\nerror opening " + Path("missing.$$$") + "\n");
}

TEST_F(Frame, KeepsTheSettings) {
    settings.min_to_int_end = 30;
    auto model = Make();
    EXPECT_EQ(model->sectionName, "[snow_model]");
    EXPECT_EQ(model->GetSubstepCount(), 3);
    EXPECT_EQ(model->settings.latitude, 47);
    EXPECT_EQ(model->settings.timeShift, 1);
    EXPECT_EQ(model->settings.zoneRecords, zoneRecords.data());
    // Slot 0 now holds outputSubbasinCount, and the codes follow from slot 1.
    EXPECT_EQ(model->settings.outputSubbasinCodes, (std::vector<int>{2, 1, 5}));
    EXPECT_EQ(model->GetOutputInterval(), 24);
    // The setting is in minutes and the getter gives hours: 30 / 60 = 0.5.
    EXPECT_EQ(model->GetIntervalEndShift(), 0.5);
    EXPECT_EQ(model->endDateCode, MakeDateCode(2001, 12, 31, 24));
    EXPECT_EQ(model->memoryGridTable, &table);
    EXPECT_EQ(model->zoneGrid, &mainZones);
    EXPECT_EQ(model->relCellAreaGrid, nullptr);
    EXPECT_EQ(model->relCellArea, nullptr);

    // The geometry reaches the grid files: a written grid reads back with the run's header.
    Grid grid = model->AllocateGrid(0, 3, 0, 4);
    // One cell off the diagonal, so that swapped rows and columns would not go unnoticed on the
    // way through the file.
    grid[2][3] = 7.5;
    model->WriteGrid(Path("out.asc"), grid, true, false);
    Grid back;
    model->ReadGrid(Path("out.asc"), back, 0, true, false, 0);
    EXPECT_EQ(back[2][3], 7.5);
    // Slots 2 and 4 of the header hold xllCorner and cellSize as read back from the file.
    EXPECT_EQ(model->headerBuffer[2], 3500000);
    EXPECT_EQ(model->headerBuffer[4], 100);

    // The first model had no such grid and kept null pointers. A model built after the grid is in
    // the table finds it by its name.
    const Grid& area = AddGrid("RelCellArea", [](int, int) { return 0.5; });
    auto weighted = Make();
    EXPECT_EQ(weighted->relCellAreaGrid, &area);
    EXPECT_EQ(weighted->relCellArea, &area);
}

// A line is printed when the hour plus the interval end shift is a multiple of the output
// interval. With interval 24 and a shift of 60 minutes that is hour 23, because 23 + 1 = 24, while
// hours 0 and 24 give 1 and 25. An interval of 0 or below prints nothing.
TEST_F(Frame, ProgressLine) {
    struct Case {
        int interval;
        double minToIntEnd;
        std::vector<int> linesAt;  // hours 0..24 that print
    };
    std::vector<int> everyHour;
    for (int h = 0; h <= 24; ++h) everyHour.push_back(h);
    const std::vector<Case> cases{
        {24, 0, {0, 24}},
        {24, 60, {23}},
        {6, 0, {0, 6, 12, 18, 24}},
        {1, 0, everyHour},
        {0, 0, {}},
        {-3, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        settings.outputInterval = c.interval;
        settings.min_to_int_end = c.minToIntEnd;
        auto model = Make();
        std::string expected;
        for (int hour = 0; hour <= 24; ++hour) {
            model->Step(hour, 5, 3, 2001);
            EXPECT_EQ(model->stepHour, hour);
            // The text is collected in hour order and compared as a whole, so a doubled or
            // misplaced line fails too. The printed hour is the one passed to Step, without the
            // shift.
            for (int printed : c.linesAt)
                if (printed == hour) expected += "          snow_model 5.3.2001 " + std::to_string(hour) + ". h (time of meteo data)\n";
        }
        EXPECT_EQ(capture.Take(), expected);
        EXPECT_EQ(model->stepDay, 5);
        EXPECT_EQ(model->stepMonth, 3);
        EXPECT_EQ(model->stepYear, 2001);
    }
}

// The flag goes from 0 to 1 on a signal, to 2 when the error has been reported, and back to 0 on
// the call after that.
TEST_F(Frame, FloatingPointErrorIsReportedOnce) {
    auto model = Make();
    SignalFlag* flags[] = {&model->floatingPointErrorFlag};
    // From here on the handler writes into this model's flag, so the registration must not outlive
    // the model.
    SetFloatingPointTargets(flags);
    InstallFloatingPointHandler();
    // Raising twice shows that the handler is still in place after the first signal, since the
    // default action of SIGFPE ends the process. The capture keeps the handler's own output out of
    // the comparison.
    CaptureStdout([] {
        std::raise(SIGFPE);
        std::raise(SIGFPE);
    });
    EXPECT_EQ(model->floatingPointErrorFlag, 1);
    model->ReportFloatingPointError(1, 2, 3, 4, 0.5, -1, 2.25, 1e-300, 7);
    EXPECT_EQ(capture.Take(), "fpe in i1: 1, i2: 2, i3: 3, i4: 4\na1: 0.5 a2: -1 a3: 2.25 a4: 1e-300 a5: 7 \n");
    EXPECT_EQ(model->floatingPointErrorFlag, 2);
    // Reported: a signal now is not new, and the next call clears the flag.
    CaptureStdout([] { std::raise(SIGFPE); });
    // The flag is 2 here, so the call only clears it. The call after it finds 0 and is silent as
    // well.
    model->ReportFloatingPointError(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(model->floatingPointErrorFlag, 0);
    model->ReportFloatingPointError(0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(capture.Take(), "");
    // Once cleared, a new signal counts again.
    CaptureStdout([] { std::raise(SIGFPE); });
    EXPECT_EQ(model->floatingPointErrorFlag, 1);
    // Takes the flag out of the handler's targets before the model is destroyed; a later signal
    // would otherwise write to freed memory.
    SetFloatingPointTargets({});
}

// (2 * 1 + 5 * 2) / 3 = 4. Weights that add up to 0, including 1 and -1, give 0 where the division
// would have no finite result.
TEST_F(Frame, WeightedMean) {
    auto model = Make();
    EXPECT_DOUBLE_EQ(model->WeightedMean(2, 5, 1, 2), 4);
    EXPECT_EQ(model->WeightedMean(2, 5, 0, 0), 0);
    EXPECT_EQ(model->WeightedMean(2, 5, 1, -1), 0);
}

TEST_F(Frame, SunOfTheStepAtTheModulesPlace) {
    auto model = Make();
    // Step has to come first, because ComputeDaylightFraction works from the date and hour it
    // stores.
    model->Step(7, 21, 6, 2001);
    model->ComputeDaylightFraction();
    // The same calculation fed by hand with the fixture's values: latitude 47, longitude 10,
    // reference meridian 15 and a step of 60 minutes. Exact equality shows that the model passes
    // its settings through unchanged.
    const solar::SunState sun = solar::ComputeDaylightFraction({21, 6, 7, 47, 10, 15, 60, 0});
    EXPECT_EQ(model->dayFraction, sun.dayFraction);
    EXPECT_EQ(model->nightFraction, sun.nightFraction);
    EXPECT_EQ(model->hoursBeforeSunrise, sun.hoursBeforeSunrise);
    EXPECT_EQ(model->hoursAfterSunset, sun.hoursAfterSunset);
    EXPECT_EQ(model->isNight, sun.isNight);
    EXPECT_EQ(model->sunrise, sun.sunrise);
    EXPECT_EQ(model->sunset, sun.sunset);
    double azimuth = 0, elevation = 0, expectedAzimuth = 0, expectedElevation = 0;
    // The caller gives the place but not the reference meridian; the model adds its own, the 15 at
    // the end of the direct call below.
    model->GetSunPosition(21, 6, azimuth, elevation, 47, 10, 9.5);
    solar::GetSunPosition(21, 6, expectedAzimuth, expectedElevation, 47, 10, 9.5, 15);
    EXPECT_EQ(azimuth, expectedAzimuth);
    EXPECT_EQ(elevation, expectedElevation);
    double rise = 0, set = 0, expectedRise = 0, expectedSet = 0;
    model->GetSunriseSunset(21, 6, rise, set, 47, 10);
    solar::GetSunriseSunset(21, 6, expectedRise, expectedSet, 47, 10, 15);
    EXPECT_EQ(rise, expectedRise);
    EXPECT_EQ(set, expectedSet);
    // Compared exactly and with nine decimals. A more precise constant would fail here and shift
    // computed results slightly.
    EXPECT_EQ(model->pi, 3.141592653);
    EXPECT_EQ(model->equationOfTime[2], -13.6);
}

// --- Soil-model zones ---

struct SoilZones {
    Grid* grid = nullptr;
    std::vector<ZoneRecord> records;
    std::vector<int> indexOfCode;
    // The counts start at -1, so a ranking that leaves them unset cannot pass for one that found
    // zero zones.
    int count = -1;
    int maxCode = -1;
};

// Returns the tables by value, so a throwing call yields none of them. A case that wants to see
// tables filled before a failure calls RankSoilModelZones itself.
SoilZones Rank(teilmodellklasse& model) {
    SoilZones zones;
    model.RankSoilModelZones(zones.grid, zones.records, zones.indexOfCode, zones.count, zones.maxCode);
    return zones;
}

// Compares with a tolerance of a few last digits, because the shares come from divisions.
void ExpectRecord(const ZoneRecord& record, double areaSum, double cellCount, double code, double areaFraction,
                  double areaSum2) {
    EXPECT_DOUBLE_EQ(record.areaSum, areaSum);
    EXPECT_DOUBLE_EQ(record.cellCount, cellCount);
    EXPECT_DOUBLE_EQ(record.code, code);
    EXPECT_DOUBLE_EQ(record.areaFraction, areaFraction);
    EXPECT_DOUBLE_EQ(record.areaSum2, areaSum2);
}

TEST_F(Frame, RanksSoilModelZonesByCode) {
    // Ten cells carry data: code 3 five times, 5 twice and 7 three times, which gives shares of
    // 0.5, 0.2 and 0.3. Code 7 is met first but gets index 3, since indexes follow ascending
    // codes.
    Grid& soil = AddSoilZones({{7, 3, 5, 3}, {3, kNodata, 5, 7}, {kNodata, 3, 3, 7}});
    auto model = Make();
    const SoilZones zones = Rank(*model);
    EXPECT_EQ(capture.Take(), "ranking zones from zonegrid_soilmodel.asc for snow_model\n");
    EXPECT_EQ(zones.grid, &soil);
    EXPECT_EQ(zones.count, 3);
    EXPECT_EQ(zones.maxCode, 7);
    // Has maxCode + 1 entries. An entry of 0 says that the code does not occur.
    EXPECT_EQ(zones.indexOfCode, (std::vector<int>{0, 0, 0, 1, 0, 2, 0, 3}));
    ASSERT_EQ(zones.records.size(), 4u);
    // Record 0 is no zone: its areaFraction carries the total area of the counted cells.
    ExpectRecord(zones.records[0], 0, 0, 1, 10 * 100.0 * 100.0 / 1000000, 0);
    ExpectRecord(zones.records[1], 5, 5, 3, 0.5, 5);
    ExpectRecord(zones.records[2], 2, 2, 5, 0.2, 2);
    ExpectRecord(zones.records[3], 3, 3, 7, 0.3, 3);
}

TEST_F(Frame, SoilModelZoneCodesAreRounded) {
    // 2.5 and 3.4 both become code 3 and join the eight plain 3s, which makes 10 of the 12 cells;
    // 4.6 becomes 5. 32767 is the highest code accepted and needs a table of 32768 entries.
    AddSoilZones({{2.5, 3.4, 32767, 4.6}, {3, 3, 3, 3}, {3, 3, 3, 3}});
    auto model = Make();
    const SoilZones zones = Rank(*model);
    EXPECT_EQ(zones.count, 3);
    EXPECT_EQ(zones.maxCode, 32767);
    EXPECT_EQ(zones.indexOfCode.size(), 32768u);
    EXPECT_EQ(zones.indexOfCode[3], 1);
    EXPECT_EQ(zones.indexOfCode[5], 2);
    EXPECT_EQ(zones.indexOfCode[32767], 3);
    // The record keeps the value of the first cell met.
    ExpectRecord(zones.records[1], 10, 10, 2.5, 10.0 / 12, 10);
    EXPECT_EQ(zones.records[2].code, 4.6);
}

TEST_F(Frame, SoilModelZoneAreasFromRelativeCellArea) {
    // With half areas the three 3s sum to 1.5 and the five 5s to 2.5, so the shares are 1.5 / 4
    // and 2.5 / 4, while cellCount stays at whole cells. The NODATA row adds nothing to the total
    // of 4.
    AddSoilZones({{3, 3, 3, 5}, {5, 5, 5, 5}, {kNodata, kNodata, kNodata, kNodata}});
    AddGrid("RelCellArea", [](int, int) { return 0.5; });
    auto model = Make();
    const SoilZones zones = Rank(*model);
    ExpectRecord(zones.records[0], 0, 0, 1, 4 * 100.0 * 100.0 / 1000000, 0);
    ExpectRecord(zones.records[1], 1.5, 3, 3, 0.375, 1.5);
    ExpectRecord(zones.records[2], 2.5, 5, 5, 0.625, 2.5);
}

TEST_F(Frame, SoilModelZonesOutsideTheActiveColumns) {
    // Column 1 and the end of row 3 lie outside the main zone grid.
    SetMainZones({".111", ".111", ".11."});
    // Codes are gathered only within the active columns, so -5 and 40000 raise no range error and
    // 4 gets no index. Areas are then summed over the full rows: code 2 has five active cells and
    // one in column 1, making 6 of 9.
    AddSoilZones({{4, 2, 2, 2}, {2, 6, 6, 6}, {-5, 2, 2, 40000}});
    auto model = Make();
    const SoilZones zones = Rank(*model);
    EXPECT_EQ(zones.count, 2);
    EXPECT_EQ(zones.maxCode, 6);
    EXPECT_EQ(zones.indexOfCode, (std::vector<int>{0, 0, 1, 0, 0, 0, 2}));
    // The 2 in column 1 counts; the unranked 4 and the codes outside the map do not.
    ExpectRecord(zones.records[1], 6, 6, 2, 6.0 / 9, 6);
    ExpectRecord(zones.records[2], 3, 3, 6, 3.0 / 9, 3);
}

// Code 3 reports a value outside the range, 7 that no area is left, and 33 that the grid is not in
// the memory table.
TEST_F(Frame, SoilModelZoneFailures) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::string range = "wrong zone index in zonegrid_soilmodel.asc!\n Zones have to range from 0 to 32767!\n";
    const std::string empty = "all cells in zonegrid_soilmodel.asc are NODATA!\n";
    struct Case {
        const char* name;
        std::vector<std::vector<double>> cells;  // none: no such grid
        double relativeArea;                     // below 0: no RelCellArea grid
        int code;
        std::string message;
    };
    // The value -0.6 fails because it rounds to -1. A RelCellArea of 0 everywhere leaves a total
    // area of 0 and ends like a grid without data. An empty message means that the console text is
    // not compared.
    const std::vector<Case> cases{
        {"code -1", {{1, 1, 1, 1}, {1, -1, 1, 1}, {1, 1, 1, 1}}, -1, 3, range},
        {"code 32768", {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 32768}}, -1, 3, range},
        {"value -0.6", {{-0.6, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}}, -1, 3, range},
        {"NaN", {{1, 1, 1, 1}, {1, nan, 1, 1}, {1, 1, 1, 1}}, -1, 3, range},
        {"only NODATA", std::vector<std::vector<double>>(3, std::vector<double>(4, kNodata)), -1, 7, empty},
        {"no area", {{1, 1, 2, 2}, {1, 1, 2, 2}, {1, 1, 2, 2}}, 0, 7, empty},
        {"no grid", {}, -1, 33, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Blanks the entries before the grids they point to are freed. A case adds at most two
        // grids, so entries 2 to 4 cover them, and AddGrid starts at entry 2 again.
        for (int i = 2; i < 5; ++i) table[i] = MemoryGridRecord{};
        extraGrids.clear();
        if (!c.cells.empty()) AddSoilZones(c.cells);
        if (c.relativeArea >= 0) AddGrid("RelCellArea", [&](int, int) { return c.relativeArea; });
        auto model = Make();
        EXPECT_EQ(ThrownCode([&] { Rank(*model); }), c.code);
        const std::string console = capture.Take();
        if (!c.message.empty()) {
            EXPECT_EQ(console, "ranking zones from zonegrid_soilmodel.asc for snow_model\n" + c.message);
        }
    }
}

TEST_F(Frame, TooManySoilModelZones) {
    // 100 * 161 = 16100 cells, each with a code of its own from 0 to 16099. That exceeds the 16000
    // zones but stays below 32767, so the range check does not fire first.
    SetMainZones(std::vector<std::string>(100, std::string(161, '1')));
    AddGrid("zonegrid_soilmodel", [](int r, int c) { return (r - 1) * 161 + c - 1; });
    auto model = Make();
    SoilZones zones;
    EXPECT_EQ(ThrownCode([&] { zones = Rank(*model); }), 4);
    EXPECT_EQ(capture.Take(), "ranking zones from zonegrid_soilmodel.asc for snow_model\n"
                              "too much zones in zonegrid_soilmodel.asc, (max. 16000!)\n");

    // One subbasin more than 10000: the tables are complete before the failure.
    extraGrids.clear();
    // Without this, AddGrid would take entry 3 and entry 2 would keep the same name with a pointer
    // to a freed grid.
    table[2] = MemoryGridRecord{};
    // Codes 1 to 10001 appear once each, and the remaining cells are NODATA. This stays within the
    // zone limit and exceeds only the subbasin limit, which throws the same code 4 with another
    // message.
    AddGrid("zonegrid_soilmodel", [](int r, int c) { return (r - 1) * 161 + c - 1 < 10001 ? (r - 1) * 161 + c : kNodata; });
    auto subbasins = Make();
    Grid* grid = nullptr;
    std::vector<ZoneRecord> records;
    std::vector<int> indexOfCode;
    int count = 0, maxCode = 0;
    // Called directly, so the output arguments remain readable after the throw.
    EXPECT_EQ(ThrownCode([&] { subbasins->RankSoilModelZones(grid, records, indexOfCode, count, maxCode); }), 4);
    EXPECT_EQ(capture.Take(), "ranking zones from zonegrid_soilmodel.asc for snow_model\n"
                              "too much subbasins (10001) in snow_model (max. 10000). Ende!\n");
    EXPECT_EQ(count, 10001);
    EXPECT_EQ(maxCode, 10001);
    // 10001 zones plus record 0.
    ASSERT_EQ(records.size(), 10002u);
    EXPECT_EQ(indexOfCode[10001], 10001);
    ExpectRecord(records[10001], 1, 1, 10001, 1.0 / 10001, 1);
    EXPECT_DOUBLE_EQ(records[0].areaFraction, 10001 * 100.0 * 100.0 / 1000000);
}

}  // namespace
