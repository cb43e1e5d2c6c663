/*
 * Drives the settings module from control file text to the values it hands over, and pins the
 * thrown codes and log texts for bad input. Control texts are built from default sections with one
 * part swapped, written to a fresh directory and read either through the whole chain of
 * initialisation steps or by calling one reader directly. For the step runs, a subclass replaces
 * the grid, zone, table and coupling work and records its calls with the step number, so that
 * order and arguments can be compared. Failures surface as thrown int codes, which small helpers
 * turn into return values that a test can compare.
 */
#include "control/defltuzr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>

#include "framework/memory_grid.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// The general sections as a run needs them; each test swaps the part it is about.
struct GeneralSections {
    // The values are the output interval, two switches and the minutes to the interval end. The
    // switches 2 and 5 are out of range on purpose: they arrive as 1 and 0.
    std::string outputInterval = "24 progress every day\n2\n5\n60\n";
    // Key lines follow the interval values without a gap. Each must end with a line end, because
    // Text() adds one more and that empty line closes the key block.
    std::string keyLines;
    // The count comes first, and the first code may stand on the same line: "3 4", 9, 12 gives the
    // three codes 4, 9 and 12.
    std::string outputList = "3 4\n9\n12\n";
    // Latitude, longitude, reference meridian and time shift, in this order; the word after the
    // first number is skipped.
    std::string coordinates = "47.5 latitude\n8.25\n15\n1.5\n";
    std::string meteoCount = "2\n";
    std::string meteoNames = "temperature   # air temperature\nprecipitation\n";
    // Start hour, day, month and year, then the same four for the end. The years 97 and 99 become
    // 1997 and 1999.
    std::string modelTime = "0\n1\n1\n97\n24\n31\n12\n99\n";

    std::string Text() const {
        // The empty line before each header also ends a section whose text was swapped for
        // something shorter, so a missing value runs into that line and the next header.
        return "[output_interval]\n" + outputInterval + keyLines + "\n[output_list]\n" + outputList +
               "\n[coordinates]\n" + coordinates + "\n[meteo_data_count]\n" + meteoCount + "\n[meteo_names]\n" +
               meteoNames + "\n[model_time]\n" + modelTime;
    }
};

// The general sections with one part changed.
template <typename Change>
std::string Sections(Change change) {
    // The change must take its argument by reference; with a copy the edit would be lost and the
    // default text returned.
    GeneralSections sections;
    change(sections);
    return sections.Text();
}

// Indexed by zone code: code 3 maps to index 1 and code 7 to index 2, which matches the zone count
// of 2 and the highest code of 7 set in RankZones. Being static, it outlives the settings object
// that keeps a pointer to it.
const int kZoneMap[] = {0, 0, 0, 1, 0, 0, 0, 2};
const int kCellCounts[] = {0};  // stands in for a table the fixture hands over

// The settings module with the grid, zone, table and coupling work replaced by
// a small fixture that records which step called what.
class FixtureSettings : public defaultini {
public:
    // The table may be shared with the test, which looks into its entries after the run; the
    // fixture itself only passes the pointer on.
    FixtureSettings(int& error, DiagnosticsLog& log, const std::string& controlFile, MemoryGridTable* table)
        : defaultini(error, log, controlFile, nullptr, 200, 2, table) {}

    // One entry per recorded call, as step number, method name and arguments, for example "13
    // CheckLanduseCodes 3".
    std::vector<std::string> calls;
    // These two options are read while the steps run, so they have to be set before Initialise().
    bool withLanduse = true;
    int irrigation = 0;

protected:
    // The step number is taken from the base class at the moment of the call, which ties an entry
    // to the step that made it.
    void Called(const std::string& what) { calls.push_back(std::to_string(initStepCounter) + " " + what); }

    // Needs gridRows and gridColumns to be set already. Cells are filled from 1 to the row and
    // column count inclusive; row 0 and column 0 are left as AllocateGrid made them. AdoptGrid
    // takes over the moved grid and returns the pointer used for registration.
    Grid* NewGrid(double value) {
        Grid grid = AllocateGrid(0, gridRows, 0, gridColumns);
        for (int r = 1; r <= gridRows; ++r)
            for (int c = 1; c <= gridColumns; ++c) grid[r][c] = value;
        return AdoptGrid(std::move(grid));
    }

    void ReadGridDefinitions() override { Called("ReadGridDefinitions"); }
    // Results go out twice, through the reference parameters and through the members. The small
    // size of 3 columns by 2 rows is unequal so that swapped dimensions would show up in the later
    // checks.
    void ReadBaseGrid(int& columns, int& rows, double& xll, double& yll, double& cell, double& nodata) override {
        Called("ReadBaseGrid");
        columns = 3;
        rows = 2;
        xll = 100;
        yll = 200;
        cell = 50;
        nodata = -9999;
        // The members must be set before NewGrid below, which takes its size from them.
        gridColumns = columns;
        gridRows = rows;
        // Entry 1 is the zone grid; the test expects zoneGrid to point at the data of this entry.
        RegisterGrid(1, "zones.asc", NewGrid(3), nullptr, 1, "[zone_grid]", 0);
    }
    void RankZones(MemoryGridTable* table, const Grid* relativeArea, int columns, int rows, double nodata) override {
        // Pointers are logged as 0 or 1, so "RankZones 1 0 3x2 -9999" means the module's own
        // table, no relative area grid, 3 columns, 2 rows and the nodata value.
        Called("RankZones " + std::to_string(table == memoryGridTable) + " " + std::to_string(relativeArea != nullptr) +
               " " + std::to_string(columns) + "x" + std::to_string(rows) + " " + std::to_string(int(nodata)));
        zoneIndexOfCode = kZoneMap;
        zoneCount = 2;
        maxZoneCode = 7;
    }
    // Entries are numbered without gaps: elevation 2, land use 3, soil 4. Without land use, soil
    // moves up to 3.
    void LoadStandardGrids() override {
        Called("LoadStandardGrids");
        RegisterGrid(2, "[elevation_model]", NewGrid(400), nullptr, 1, "[elevation_model]", 0);
        // standardRange has to list just the entries registered here, in ascending order; the
        // hand-over reports a grid count of 2 for {2, 3, 4} and of 1 for {2, 3}.
        standardRange = {2};
        if (withLanduse) {
            RegisterGrid(3, "landuse", NewGrid(1), nullptr, 1, "landuse", 0);
            standardRange.push_back(3);
        }
        // The negated flag counts as 1 when land use is absent, so the index is 4 - 0 = 4 with it
        // and 4 - 1 = 3 without it.
        RegisterGrid(4 - !withLanduse, "soil_types", NewGrid(2), nullptr, 1, "soil_types", 0);
        standardRange.push_back(4 - !withLanduse);
    }
    int ReadVariableGrids() override {
        Called("ReadVariableGrids");
        return 0;
    }
    void ReadMultilayerLanduse(int variant) override { Called("ReadMultilayerLanduse " + std::to_string(variant)); }
    void ReadLandUseTable(int variant) override { Called("ReadLandUseTable " + std::to_string(variant)); }
    void ReadSoilTable(int variant) override { Called("ReadSoilTable " + std::to_string(variant)); }
    void ReadIrrigationTable(int variant) override {
        Called("ReadIrrigationTable " + std::to_string(variant));
        // Copies the test's choice into the module. With 0 the irrigation check is neither called
        // nor logged, with 1 both happen.
        irrigationSwitch = irrigation;
        // A table that step 15 must drop again when the switch is 0.
        irrigationTable = reinterpret_cast<const IrrigationRule*>(kCellCounts);
    }
    void ReadRadiationCorrectionSwitch() override {
        Called("ReadRadiationCorrectionSwitch");
        // The control file is still open here and closed by the step.
        if (!controlFile) calls.push_back("control file not open");
    }
    void MakeCellSizeGrids() override { Called("MakeCellSizeGrids"); }
    void MakeCoordinateGrids() override { Called("MakeCoordinateGrids"); }
    // The result differs from the 400 that fills the elevation grid, so a test can tell that the
    // module took the maximum from this call.
    double ComputeGridMaximum(int index) override {
        Called("ComputeGridMaximum " + std::to_string(index));
        return 1234.5;
    }
    // The entry is the table index of the land-use grid, or 0 when none was registered.
    void CheckLanduseCodes(int entry) override { Called("CheckLanduseCodes " + std::to_string(entry)); }
    // Recorded although the full run does not expect it: with a single land-use grid this method
    // must not be called, and a call would break the list comparison.
    void MakeLanduseLayerGrids() override { Called("MakeLanduseLayerGrids"); }
    void generateMultiLayerParameterGrids(int layers) override {
        Called("generateMultiLayerParameterGrids " + std::to_string(layers));
    }
    void check_irrig_Codes(int entry) override { Called("check_irrig_Codes " + std::to_string(entry)); }
    void check_SOIL_Codes(int entry) override { Called("check_SOIL_Codes " + std::to_string(entry)); }
    void make_Slope_and_Aspect() override { Called("make_Slope_and_Aspect"); }
    void check_ice_firn_grid() override { Called("check_ice_firn_grid"); }
    void MakeRegionWeightGrids() override { Called("MakeRegionWeightGrids"); }
    void GetCouplingParameters() override {
        Called("GetCouplingParameters");
        OpenCouplingFile();
    }

private:
    // The coupling reader leaves the symbol file open for step 23 to close.
    void OpenCouplingFile() { controlFile.reset(std::fopen(symbolFileName.c_str(), "r")); }
};

// One settings module on a control file in a fresh directory.
struct SettingsRun {
    // Member order matters. The directory comes first because the control path and the log file
    // lie in it, and the console before the log that writes to it. The settings come last, so they
    // are destroyed while the log, table and error code they were given still exist.
    TempDir dir;
    std::filesystem::path control = dir / "catchment.ctl";
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    MemoryGridTable table;
    // Starts at a value that is not success, so that a 0 later proves the constructor wrote it.
    int error = -1;
    std::optional<FixtureSettings> settings;

    explicit SettingsRun(const std::string& controlText, bool withLanduse = true, int irrigation = 0) {
        // The file has to exist before the first step opens it.
        WriteFile(control, controlText);
        // Built in place only now, because the arguments refer to the members above.
        settings.emplace(error, log, control.string(), &table);
        settings->withLanduse = withLanduse;
        settings->irrigation = irrigation;
    }

    // Steps until done; the thrown code, 0 when none.
    int Initialise(int* steps = nullptr) {
        // InitStep sets this flag through its reference argument when the last step is done; until
        // then it is called again.
        bool done = false;
        int count = 0;
        try {
            while (!done) {
                EXPECT_EQ(settings->InitStep(done), 0);
                ++count;
            }
        } catch (int code) {
            // On a failure the step count is not stored, so the caller's variable keeps its old
            // value.
            return code;
        }
        if (steps) *steps = count;
        return 0;
    }
    std::string Console() const { return console.str(); }
};

// The int a call throws, or -1 when it returns.
template <typename F>
int ThrownCode(F&& call) {
    // Only int exceptions are caught; one of another type passes through and fails the test.
    try {
        call();
    } catch (int code) {
        return code;
    }
    return -1;
}

TEST(SettingsModule, ConstructorLogsItsBuildAndKeepsFailuresInTheErrorCode) {
    // An empty control file is enough here, as no step is run.
    SettingsRun run("");
    EXPECT_EQ(run.error, 0);
    EXPECT_EQ(run.settings->moduleName, "defaults");
    EXPECT_NE(run.Console().find("file defltuzr, compiled at "), std::string::npos) << run.Console();

    // A control file name of 1201 characters is reported through the error code with 17; the
    // constructor does not throw, unlike the readers.
    int error = -1;
    defaultini tooLong(error, run.log, std::string(1201, 'c'), nullptr, 200, 2, &run.table);
    EXPECT_EQ(error, 17);
}

TEST(SettingsModule, InitialisationRunsTheStepsInOrderAndHandsOverTheSettings) {
    // The text covers several rules at once. The symbol is replaced, so $dir//init/ becomes
    // /data/init/. A directory ends at the first blank, so "out/ more words" gives "out/". The
    // second WriteDoubleGrids line stands after an empty line and is no longer read, so the switch
    // stays on.
    SettingsRun run("$set $dir = /data/\n" + Sections([](GeneralSections& s) {
                                 s.keyLines = "   WriteDoubleGrids = 1\n"
                                              "InitialStateDirectory = $dir//init/\n"
                                              "DefaultOutputDirectory=out/ more words\n"
                                              "WriteAsciiGrids = 1\n"
                                              "\n"
                                              "WriteDoubleGrids = 0\n";
                             }));
    int steps = 0;
    ASSERT_EQ(run.Initialise(&steps), 0) << run.Console();
    FixtureSettings& settings = *run.settings;
    // Steps 0 to 23 make 24 calls, and the counter stays at the last step.
    EXPECT_EQ(steps, 24);
    EXPECT_EQ(settings.initStepCounter, 23);

    // The whole list is compared, so an additional, missing or reordered call fails. Steps 0, 2,
    // 9, 15, 17, 21 and 23 have no entry, as they reach none of the recording methods in this run.
    // The 2, 3 and 4 at steps 12, 13 and 16 are the table entries of elevation, land use and soil.
    const std::vector<std::string> expectedCalls = {
        "1 ReadGridDefinitions",
        "3 ReadMultilayerLanduse 2",
        "3 ReadLandUseTable 2",
        "4 ReadSoilTable 2",
        "5 ReadIrrigationTable 2",
        "5 ReadRadiationCorrectionSwitch",
        "6 ReadBaseGrid",
        "7 RankZones 1 0 3x2 -9999",
        "8 LoadStandardGrids",
        "8 ReadVariableGrids",
        "10 MakeCellSizeGrids",
        "11 MakeCoordinateGrids",
        "12 ComputeGridMaximum 2",
        "13 CheckLanduseCodes 3",
        "14 generateMultiLayerParameterGrids 1",
        "16 check_SOIL_Codes 4",
        "18 make_Slope_and_Aspect",
        "19 check_ice_firn_grid",
        "20 MakeRegionWeightGrids",
        "22 GetCouplingParameters",
    };
    EXPECT_EQ(settings.calls, expectedCalls);

    // Step log lines in their order; irrigation is off, so its check is not logged.
    const std::string console = run.Console();
    // The search for each text starts where the previous one was found, which checks the order and
    // not just the presence.
    std::size_t at = console.find("compiling symbols in control file " + run.control.string());
    for (const char* line : {"generateMultiLayerParameterGrids...\n", "...ok\n", "check_SOIL_Codes...\n", "...ok\n",
                             "make_Slope_and_Aspect...\n", "...ok\n", "check_ice_firn_grid...\n", "...ok\n",
                             "MakeRegionWeightGrids...\n", "...ok\n", "GetCouplingParameters...\n", "...ok\n"}) {
        // This checks the result of the previous search, so a failure prints the text after the
        // one that was not found. The last search is checked behind the loop.
        ASSERT_NE(at, std::string::npos) << line << console;
        at = console.find(line, at);
    }
    ASSERT_NE(at, std::string::npos) << console;
    EXPECT_EQ(console.find("check_irrig_Codes"), std::string::npos);

    // Step 0: the interval-end shift; step 2: the end date code; step 6, 9, 12: cached grids;
    // step 13: the land-use grid becomes layer 1; step 23: progress every step, file closed.
    EXPECT_EQ(settings.min_to_int_end, 60);
    // 60 minutes are returned as 1.0 hour.
    EXPECT_EQ(settings.GetIntervalEndShift(), 1.0);
    EXPECT_EQ(settings.endDateCode, MakeDateCode(1999, 12, 31, 24));
    EXPECT_EQ(settings.zoneGrid, run.table[1].data);
    EXPECT_EQ(settings.elevationGrid, run.table[2].data);
    EXPECT_EQ(settings.relCellArea, nullptr);
    EXPECT_EQ(settings.GetMaxElevation(), 1234.5);
    EXPECT_EQ(run.table[3].internalName, "landuse1");
    EXPECT_EQ(settings.landUseLayerCount, 1);
    // One layer still gives two elements, both pointing to the grid of entry 3, so index 1 is
    // valid for layer 1.
    EXPECT_EQ(settings.layerLandUseGrids, (std::vector<Grid*>{run.table[3].data, run.table[3].data}));
    // The interval in use is 1 here, while the value of 24 from the control file is still what is
    // handed over below.
    EXPECT_EQ(settings.GetOutputInterval(), 1);
    EXPECT_FALSE(settings.controlFile);
    EXPECT_EQ(settings.symbolFileName, run.control.string() + "_0.$$$");
    EXPECT_TRUE(std::filesystem::exists(settings.symbolFileName));

    GlobalSettings handed;
    // Starts from a default object, so the fields that the module does not own can be checked for
    // their defaults at the end.
    settings.HandOverSettings(handed);
    EXPECT_EQ(handed.latitude, 47.5);
    EXPECT_EQ(handed.longitude, 8.25);
    EXPECT_EQ(handed.referenceMeridian, 15);
    EXPECT_EQ(handed.timeShift, 1.5);
    EXPECT_EQ(handed.outputInterval, 24);
    EXPECT_EQ(handed.stationWarningSwitch, 1);
    EXPECT_EQ(handed.thirdSwitch, 0);
    EXPECT_EQ(handed.min_to_int_end, 60);
    EXPECT_TRUE(handed.WriteAsciiGrids);
    EXPECT_TRUE(handed.WriteDoubleGrids);
    EXPECT_EQ(handed.InitialStateDirectory, "/data/init/");
    EXPECT_EQ(handed.DefaultOutputDirectory, "out/");
    EXPECT_EQ(handed.outputSubbasinCount, 3);
    // Element 0 is a filler; the codes are counted from 1. The section names below are stored the
    // same way, with an empty string first.
    EXPECT_EQ(handed.outputSubbasinCodes, (std::vector<int>{0, 4, 9, 12}));
    EXPECT_EQ(handed.meteoVariableCount, 2);
    EXPECT_EQ(handed.meteoSectionNames, (std::vector<std::string>{"", "temperature", "precipitation"}));
    EXPECT_EQ(handed.startHour, 0);
    EXPECT_EQ(handed.startDay, 1);
    EXPECT_EQ(handed.startMonth, 1);
    EXPECT_EQ(handed.startYear, 1997);
    EXPECT_EQ(handed.endHour, 24);
    EXPECT_EQ(handed.endDay, 31);
    EXPECT_EQ(handed.endMonth, 12);
    EXPECT_EQ(handed.endYear, 1999);
    EXPECT_EQ(handed.symbolFileName, run.control.string() + "_0.$$$");
    // After the hand-over the module's own buffer is empty.
    EXPECT_TRUE(settings.symbolFileBuffer.empty());
    // From the grid, zone and table steps of the fixture.
    EXPECT_EQ(handed.gridColumns, 3);
    EXPECT_EQ(handed.gridRows, 2);
    EXPECT_EQ(handed.xllCorner, 100);
    EXPECT_EQ(handed.yllCorner, 200);
    EXPECT_EQ(handed.cellSize, 50);
    EXPECT_EQ(handed.nodataValue, -9999);
    // The two grids are counted from the three standard entries 2, 3 and 4; the zone grid is not
    // among them.
    EXPECT_EQ(handed.memoryGridCount, 2);
    EXPECT_EQ(handed.zoneIndexOfCode, kZoneMap);
    EXPECT_EQ(handed.zoneCount, 2);
    EXPECT_EQ(handed.maxZoneCode, 7);
    EXPECT_EQ(handed.irrigationTable, nullptr);
    EXPECT_EQ(handed.landUseTable, nullptr);
    // What the application or other modules supply stays untouched.
    EXPECT_EQ(handed.statisticRegistry, nullptr);
    EXPECT_EQ(handed.memoryGridTable, nullptr);
    EXPECT_TRUE(handed.moduleName.empty());
    EXPECT_EQ(handed.substepCount, 1);
    EXPECT_EQ(handed.tracerCount, 0);
    EXPECT_EQ(handed.instanceCellCounts, nullptr);
}

TEST(SettingsModule, WithoutLanduseGridNoLayersAndNoParameterGrids) {
    // Both branches the full run leaves out are taken here: no land use, and irrigation switched
    // on.
    SettingsRun run(GeneralSections{}.Text(), /*withLanduse=*/false, /*irrigation=*/1);
    ASSERT_EQ(run.Initialise(), 0) << run.Console();
    const auto& calls = run.settings->calls;
    // No grid is named land use, so the lookup gives entry 0, yet the check is still called.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "13 CheckLanduseCodes 0"), calls.end());
    for (const auto& call : calls) EXPECT_EQ(call.find("generateMultiLayerParameterGrids"), std::string::npos);
    EXPECT_EQ(run.Console().find("generateMultiLayerParameterGrids"), std::string::npos);
    EXPECT_TRUE(run.settings->layerLandUseGrids.empty());

    // Irrigation on: the check runs with the entry of "irrigation_codes" (absent: 0) and the table stays.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "15 check_irrig_Codes 0"), calls.end());
    // The irrigation line is logged without the three dots that the other steps put after the
    // name.
    EXPECT_NE(run.Console().find("check_irrig_Codes\n...ok\n"), std::string::npos) << run.Console();
    GlobalSettings handed;
    run.settings->HandOverSettings(handed);
    EXPECT_NE(handed.irrigationTable, nullptr);
    // Elevation and soil remain, as entries 2 and 3, which gives 1 where the run with land use
    // gave 2.
    EXPECT_EQ(handed.memoryGridCount, 1);
}

TEST(SettingsModule, ReleaseFreesTheModulesGridEntries) {
    SettingsRun run(Sections([&](GeneralSections& s) { s.keyLines = "InitialStateDirectory = in/\n"; }));
    ASSERT_EQ(run.Initialise(), 0) << run.Console();
    // Makes sure there was something to release; otherwise the null checks below would pass on an
    // empty table.
    ASSERT_NE(run.table[1].data, nullptr);
    run.settings->ReleaseModule();
    // With land use on, entries 1 to 4 are all registered. The table belongs to the run, so it can
    // still be read after the release.
    for (int index : {1, 2, 3, 4}) {
        EXPECT_EQ(run.table[index].data, nullptr) << index;
        EXPECT_TRUE(run.table[index].internalName.empty()) << index;
        EXPECT_TRUE(run.table[index].outname.empty()) << index;
    }
    EXPECT_TRUE(run.settings->InitialStateDirectory.empty());
    EXPECT_EQ(run.settings->zoneGrid, nullptr);
    EXPECT_NE(run.Console().find("deleting module defaults"), std::string::npos);
}

// Reads the general sections of the text directly and returns the thrown code (-1: none).
struct General {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    int error = 0;
    // The plain module without a grid table is enough, because no step and no grid work is run.
    defaultini settings{error, log, (dir / "c.ctl").string(), nullptr, 200, 2, nullptr};
    int code = -1;

    explicit General(const std::string& text) {
        WriteFile(dir / "c.ctl", text);
        // The reader is called in the constructor, so a test only has to compare the code and look
        // at the settings.
        code = ThrownCode([&] { settings.ReadGeneralSettings((dir / "c.ctl").string()); });
    }
};

struct IntervalCase {
    // The four lines of the section: interval, first switch, second switch and minutes.
    std::string values;
    int warning;
    int third;
    double minutes;
};

TEST(GeneralSettings, OutputIntervalSwitchesAndShiftAreClamped) {
    // The two switches follow different rules. For the first, 1, 2 and -1 all give 1; for the
    // second only 1 gives 1, while 5 and -1 give 0. An unreadable "none" counts as 0. Negative
    // minutes become 0, fractions such as 30.5 are kept, text behind a number is skipped, and
    // 525600 is the largest value accepted.
    for (const IntervalCase& c : {IntervalCase{"24\n2\n5\n-60\n", 1, 0, 0}, IntervalCase{"1\n0\n1\n30.5\n", 0, 1, 30.5},
                                  IntervalCase{"24\n-1\n-1\n0\n", 1, 0, 0}, IntervalCase{"24\n1\n0\n15\n", 1, 0, 15},
                                  IntervalCase{"24\nnone\n1\n15 minutes\n", 0, 1, 15},
                                  IntervalCase{"24\n1\n0\n525600\n", 1, 0, 525600}}) {
        General run(Sections([&](GeneralSections& s) { s.outputInterval = c.values; }));
        ASSERT_EQ(run.code, -1) << c.values << run.console.str();
        EXPECT_EQ(run.settings.stationWarningSwitch, c.warning) << c.values;
        EXPECT_EQ(run.settings.thirdSwitch, c.third) << c.values;
        EXPECT_EQ(run.settings.min_to_int_end, c.minutes) << c.values;
    }
}

struct KeyCase {
    const char* name;
    // Text put in place of the key lines; the four fields after it are the expected settings.
    std::string lines;
    bool ascii;
    bool binaryDouble;
    std::string initial;
    std::string output;
};

TEST(GeneralSettings, KeyLines) {
    // One line sets one key at most, so the second key of a line has no effect. The value is read
    // behind the first equals sign even if the key comes later: "x = 1 WriteAsciiGrids = 0"
    // switches the grids on with the 1. Lines without a known key are passed over and do not end
    // the block, and a repeated key overwrites the earlier value.
    const KeyCase cases[] = {
        {"EmptyLineEnds", "  WriteDoubleGrids = 1\n\nWriteAsciiGrids = 1\n", false, true, "", ""},
        {"FirstKeyOfLineCounts", "WriteAsciiGrids = 1 WriteDoubleGrids = 1\n", true, false, "", ""},
        {"LastLineWins", "InitialStateDirectory = a/\n\t InitialStateDirectory =   b/ c\n", false, false, "b/", ""},
        {"KeyAnywhereValueAfterFirstEquals", "x = 1 WriteAsciiGrids = 0\n", true, false, "", ""},
        {"UnreadableValueKeepsDefault", "WriteDoubleGrids = yes\nDefaultOutputDirectory =\n", false, false, "", ""},
        {"OtherLinesIgnored", "# gone\nsomething else\nDefaultOutputDirectory= o/\n", false, false, "", "o/"},
    };
    for (const KeyCase& c : cases) {
        General run(Sections([&](GeneralSections& s) { s.keyLines = c.lines; }));
        ASSERT_EQ(run.code, -1) << c.name << run.console.str();
        EXPECT_EQ(run.settings.WriteAsciiGrids, c.ascii) << c.name;
        EXPECT_EQ(run.settings.WriteDoubleGrids, c.binaryDouble) << c.name;
        EXPECT_EQ(run.settings.InitialStateDirectory, c.initial) << c.name;
        EXPECT_EQ(run.settings.DefaultOutputDirectory, c.output) << c.name;
    }
    // A key line ends the key lines when it has no line end: the file's last line is not read.
    GeneralSections last;
    // Here [output_interval] is moved to the end so that its key lines reach the end of the file.
    // This also shows that the sections may come in another order, and that a count of 0 needs no
    // names.
    General run("[model_time]\n" + last.modelTime + "[output_list]\n" + last.outputList + "[coordinates]\n" +
                last.coordinates + "[meteo_data_count]\n0\n[meteo_names]\n[output_interval]\n" +
                last.outputInterval + "WriteDoubleGrids = 1\nWriteAsciiGrids = 1");
    ASSERT_EQ(run.code, -1) << run.console.str();
    EXPECT_TRUE(run.settings.WriteDoubleGrids);
    EXPECT_FALSE(run.settings.WriteAsciiGrids);
}

TEST(GeneralSettings, OutputList) {
    // A count of 0 or below gives only the filler element. The first code is not compared with
    // that filler, so -5 is accepted although it is less than 0.
    const std::pair<std::string, std::vector<int>> lists[] = {
        {"3 4\n9\n12\n", {0, 4, 9, 12}}, {"2\n4 four\n6\n", {0, 4, 6}}, {"1\n-5\n", {0, -5}},
        {"0\n", {0}},                     {"-2\n", {0}},
    };
    for (const auto& [text, codes] : lists) {
        General run(Sections([&](GeneralSections& s) { s.outputList = text; }));
        ASSERT_EQ(run.code, -1) << text << run.console.str();
        EXPECT_EQ(run.settings.outputSubbasinCodes, codes) << text;
    }
    // Codes must rise strictly. After the count of 3, the first list has 3, 7, 7 with an equal
    // pair and the second has 9, 3, 12 with a step down; both throw 97, not the 17 used for
    // missing values.
    for (const char* text : {"3\n3\n7\n7\n", "3\n9\n3\n12\n"}) {
        General run(Sections([&](GeneralSections& s) { s.outputList = text; }));
        EXPECT_EQ(run.code, 97) << text;
        EXPECT_NE(run.console.str().find("\nError in control file: order of subbasin codes in output_list!\nif "
                                         "output should be written for a specified set of subbasins,\n(specified "
                                         "by a statcode of 5 for averaging in time or 6 for summing in time)\nthan "
                                         "the codes has to be arranged in ascendend order\n.look in [output_list]\n"),
                  std::string::npos)
            << run.console.str();
    }
}

struct TimeCase {
    std::string values;  // start hour, day, month, year, end hour, day, month, year
    std::array<std::int64_t, 8> expected;
    // Length of February left in the month table after reading, which follows the end year.
    int february;
};

TEST(ModelTime, YearsMonthsAndDaysAreNormalised) {
    // Years below 1000 get 1900 added, so 5 gives 1905, 999 gives 2899 and -1899 gives 1, while
    // 1000 stays. Months are limited to 1 to 12 and then days to the length of that month: day 40
    // of month 14 becomes 31 December. Hours such as -3 and 25 pass unchanged. The February of the
    // end year applies to both dates, so 29 February 2004 with an end in 2005 becomes the 28th.
    // 1900 and 2100 are no leap years, 2000 and 2400 are.
    const TimeCase cases[] = {
        {"0\n1\n1\n97\n24\n31\n12\n99\n", {0, 1, 1, 1997, 24, 31, 12, 1999}, 28},
        {"0 1 1 1900\n24 29 2 1900\n", {0, 1, 1, 1900, 24, 28, 2, 1900}, 28},
        {"0 1 1 2000\n24 29 2 2000\n", {0, 1, 1, 2000, 24, 29, 2, 2000}, 29},
        {"0 29 2 2004\n24 1 3 2005\n", {0, 28, 2, 2004, 24, 1, 3, 2005}, 28},
        {"0 29 2 2003\n24 1 3 2004\n", {0, 29, 2, 2003, 24, 1, 3, 2004}, 29},
        {"6 15 13 5\n-3 0 0 999\n", {6, 15, 12, 1905, -3, 1, 1, 2899}, 28},
        {"0 32 4 1000\n25 40 14 2100\n", {0, 30, 4, 1000, 25, 31, 12, 2100}, 28},
        {"0 0 0 0\n1 31 6 2400\n", {0, 1, 1, 1900, 1, 30, 6, 2400}, 29},
        {"0 1 1 -1899\n24 31 12 99999\n", {0, 1, 1, 1, 24, 31, 12, 99999}, 28},
    };
    for (const TimeCase& c : cases) {
        TempDir dir;
        const auto file = dir / "c.ctl";
        // One value per line, as the reader skips the rest of each line.
        std::string values;
        std::istringstream in(c.values);
        for (std::string word; in >> word;) values += word + "\n";
        WriteFile(file, "[model_time]\n" + values);
        std::ostringstream console;
        DiagnosticsLog log((dir / "d.xml").string(), 4, console);
        int error = 0;
        defaultini settings(error, log, file.string(), nullptr, 200, 2, nullptr);
        // ReadModelTime reads from the file that is already open, which the steps would otherwise
        // have seen to. The member takes ownership of the handle.
        settings.controlFile.reset(std::fopen(file.c_str(), "r"));
        ASSERT_EQ(ThrownCode([&] { settings.ReadModelTime(); }), -1) << c.values << console.str();
        const std::array<std::int64_t, 8> actual = {settings.startHour, settings.startDay, settings.startMonth,
                                                    settings.startYear, settings.endHour,  settings.endDay,
                                                    settings.endMonth,  settings.endYear};
        EXPECT_EQ(actual, c.expected) << c.values;
        EXPECT_EQ(settings.daysPerMonth[2], c.february) << c.values;
    }
}

struct FailureCase {
    const char* name;
    std::string control;
    // Only a part of the console text has to match, so a case can name just the piece that
    // identifies its failure.
    std::string message;  // console text, without the level prefix
    int code;
};

TEST(SettingsModule, MissingOrWrongValuesFailWithTheirTexts) {
    // Used for the offset of [model_time] in the default text, at which two cases cut their
    // control text.
    const GeneralSections ok;
    // The cuts at that offset work because "3\n" is as long as "2\n" and the emptied model time
    // lies behind it, so the header has not moved. Year limits apply after 1900 is added: -1900 is
    // reported as 0. Of the negative shifts only finite ones are raised to 0; -inf and nan fail.
    // The shift of 525601 is just one above the limit.
    const FailureCase cases[] = {
        {"NoOutputInterval", "[output_list]\n0\n", "error in control file, [output_interval]; (EOF)not found!", 17},
        {"IntervalUnreadable", Sections([](auto& s) { s.outputInterval = "daily\n"; }),
         "--> In .\n  Next line in Pluvo control file: \ndaily\nerror in control file, output control; not found!",
         17},
        {"IntervalZero", Sections([](auto& s) { s.outputInterval = "0\n1\n0\n0\n"; }),
         "[output_interval]: the output interval (first value) must be greater than 0, found 0", 17},
        {"IntervalNegative", Sections([](auto& s) { s.outputInterval = "-24\n1\n0\n0\n"; }), "found -24", 17},
        {"NoOutputList", "[output_interval]\n24\n1\n0\n0\n\n[coordinates]\n",
         "error in control file, [output_list]; (EOF)not found!", 17},
        {"CountUnreadable", Sections([](auto& s) { s.outputList = "many\n"; }),
         "error in control file, number of subbasins in output list; not found!", 17},
        {"CodeMissing", Sections([](auto& s) { s.outputList = "2\n5\n"; }),
         "error in control file, codes in output-list; not found!", 17},
        {"CoordinateMissing", Sections([](auto& s) { s.coordinates = "47\n8\n"; }),
         "error in control file, reference meridian; not found!", 17},
        {"TimeShiftMissing", Sections([](auto& s) { s.coordinates = "47\n8\n15\n"; }),
         "error in control file, time shift of data time to lokal time; not found!", 17},
        {"MeteoCountMissing", Sections([](auto& s) { s.meteoCount = ""; }),
         "error in control file, number of meteorological variables; not found!", 17},
        {"MeteoCountNegative", Sections([](auto& s) { s.meteoCount = "-2\n"; }),
         "[meteo_data_count]: the number of meteorological variables must not be negative, found -2", 17},
        {"MeteoNameMissing",
         Sections([](auto& s) { s.meteoCount = "3\n"; }).substr(0, ok.Text().find("[model_time]")),
         "[meteo_names]: name of meteorological variable 3 of 3 not found!", 17},
        {"MeteoNameTooLong", Sections([](auto& s) { s.meteoNames = "t\n" + std::string(201, 'p') + "\n"; }),
         "[meteo_names]: name of meteorological variable 2 longer than 200 characters", 17},
        {"NoModelTime", Sections([](auto& s) { s.modelTime = ""; }).substr(0, ok.Text().find("[model_time]")),
         "error in control file, [model_time]; (EOF)not found!", 17},
        {"EndDayMissing", Sections([](auto& s) { s.modelTime = "0\n1\n1\n1997\n24\n"; }),
         "error in control file, and day in ; defaultsnot found!", 17},
        {"EndYearTooLarge", Sections([](auto& s) { s.modelTime = "0\n1\n1\n1997\n24\n31\n12\n100000\n"; }),
         "), [model_time]: the end year must lie between 1 and 99999, found 100000", 17},
        {"EndYearHuge", Sections([](auto& s) { s.modelTime = "0\n1\n1\n1997\n24\n31\n12\n9000000000000000000\n"; }),
         "[model_time]: the end year must lie between 1 and 99999, found 9000000000000000000", 17},
        {"StartYearBelowOne", Sections([](auto& s) { s.modelTime = "0\n1\n1\n-1900\n24\n31\n12\n99\n"; }),
         "[model_time]: the start year must lie between 1 and 99999, found 0", 17},
        {"ShiftNotANumber", Sections([](auto& s) { s.outputInterval = "24\n1\n0\nnan\n"; }),
         "[output_interval]: min_to_int_end (fourth value) must be a number of minutes not above 525600, found nan",
         17},
        {"ShiftInfinite", Sections([](auto& s) { s.outputInterval = "24\n1\n0\n-inf\n"; }), "found -inf", 17},
        {"ShiftAboveAYear", Sections([](auto& s) { s.outputInterval = "24\n1\n0\n525601\n"; }), "found 525601",
         17},
        {"ShiftHuge", Sections([](auto& s) { s.outputInterval = "24\n1\n0\n1e300\n"; }), "found 1e+300", 17},
        {"UndefinedSymbol", Sections([](auto& s) { s.meteoNames = "$temperature\nprecipitation\n"; }),
         "undefined symbol at line", 17},
    };
    for (const FailureCase& c : cases) {
        // Each case goes through the steps from the start, so it also shows that the failure
        // leaves InitStep as a thrown code.
        SettingsRun run(c.control);
        EXPECT_EQ(run.Initialise(), c.code) << c.name;
        EXPECT_NE(run.Console().find(c.message), std::string::npos) << c.name << "\n" << run.Console();
    }
}

TEST(SettingsModule, UnopenableFiles) {
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log((dir / "d.xml").string(), 4, console);
    MemoryGridTable table;
    int error = 0;
    const std::string missing = (dir / "missing.ctl").string();

    // Constructing the module with a missing file is accepted; the failure comes from step 0, with
    // 28 for a file that cannot be opened.
    FixtureSettings control(error, log, missing, &table);
    bool done = false;
    EXPECT_EQ(ThrownCode([&] { control.InitStep(done); }), 28);
    EXPECT_NE(console.str().find("error opening " + missing + "\n"), std::string::npos) << console.str();

    defaultini general(error, log, missing, nullptr, 200, 2, nullptr);
    EXPECT_EQ(ThrownCode([&] { general.ReadGeneralSettings(missing); }), 28);
    EXPECT_NE(console.str().find("Error opening " + missing + "\n"), std::string::npos);

    // The call before logged the same text, so the console is cleared to make the next search
    // prove something.
    console.str("");
    EXPECT_EQ(ThrownCode([&] { general.ReadSubstepCount(); }), 28);
    EXPECT_NE(console.str().find("Error opening " + missing + "\n"), std::string::npos);

    // Step 1 opens the symbol file that step 0 wrote.
    SettingsRun run(GeneralSections{}.Text());
    ASSERT_EQ(run.settings->InitStep(done), 0);
    // Removing the file between the two steps lets step 0 succeed and puts the failure in step 1.
    std::filesystem::remove(run.settings->symbolFileName);
    EXPECT_EQ(ThrownCode([&] { run.settings->InitStep(done); }), 28);
    EXPECT_NE(run.Console().find("error opening " + run.settings->symbolFileName), std::string::npos);
}

TEST(SettingsModule, SubstepCount) {
    // A missing section gives the default of 1, an explicit 0 is kept, and text behind the number
    // is skipped.
    const std::pair<std::string, int> cases[] = {
        {"", 1}, {"[soil_surface_groundwater_substeps]\n0\n", 0}, {"[soil_surface_groundwater_substeps]\n4 steps\n", 4}};
    for (const auto& [section, expected] : cases) {
        SettingsRun run(GeneralSections{}.Text() + "\n" + section);
        // The count is read after a complete initialisation, when the last step has closed the
        // control file; the reader opens it again and must leave it closed.
        ASSERT_EQ(run.Initialise(), 0) << run.Console();
        EXPECT_EQ(run.settings->ReadSubstepCount(), expected) << section;
        EXPECT_FALSE(run.settings->controlFile);
    }
    // A section that is present but unreadable is an error with code 17, and does not fall back to
    // the default of 1.
    SettingsRun run(GeneralSections{}.Text() + "\n[soil_surface_groundwater_substeps]\nfour\n");
    ASSERT_EQ(run.Initialise(), 0) << run.Console();
    EXPECT_EQ(ThrownCode([&] { run.settings->ReadSubstepCount(); }), 17);
    EXPECT_NE(run.Console().find("error in control file, sub step counter from "
                                 "[soil_surface_groundwater_substeps] not found; not found!"),
              std::string::npos)
        << run.Console();
}

}  // namespace
