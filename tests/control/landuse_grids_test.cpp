/*
 * Builds a tiny 2 x 3 catchment and checks how the settings module turns land-use, soil and
 * irrigation codes into table positions and then creates the parameter grids for the start date.
 * Each test writes its table sections to a temporary control file, lets the Catchment constructor
 * read them, registers input grids and then calls either a single check or the initialisation
 * steps 13 to 16. Results are read back through the shared grid table, the captured console text
 * and the files written to the temporary directory. Grids must be registered before the steps run,
 * because new grids take the table entries that follow.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "control/defltuzr.h"
#include "framework/memory_grid.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Equals the -9999 that the control sections use for an empty layer, so a cell without a second
// layer and a cell outside the zone grid compare alike.
constexpr double kNodata = -9999;

// The settings module with the table, check and land-use grid operations in reach.
class TableSettings : public defaultini {
public:
    TableSettings(int& error, DiagnosticsLog& log, const std::string& controlFile, MemoryGridTable* table)
        : defaultini(error, log, controlFile, nullptr, 200, 2, table) {}

    using defaultini::check_irrig_Codes;
    using defaultini::check_SOIL_Codes;
    using defaultini::CheckLanduseCodes;
    using defaultini::generateMultiLayerParameterGrids;
    using defaultini::MakeLanduseLayerGrids;
    using defaultini::MultilayerLayerCount;
    using defaultini::ReadIrrigationTable;
    using defaultini::ReadLandUseTable;
    using defaultini::ReadMultilayerLanduse;
    using defaultini::ReadSoilTable;
};

// Two rows of three cells; the last cell lies outside the zone grid.
const std::vector<double> kZones{1, 1, 1, 1, 1, kNodata};

// One entry with code 4 at position 1, so a correct soil code check turns 4 into 1.
const std::string kSoilSection = "[soil_table]\n1\n4 loam 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 8 0.3 100 0.5\n";

// A VariableDayCount entry sampled on the days 100 and 200.
std::string Entry(int code, const std::string& name, const std::string& extra = "") {
    // The extra items go between the sample days and the value lists, so they must be complete
    // items ending in a semicolon. Three first values lie outside their limits on purpose: rsc -5,
    // Z0 0.005 and VCF 1.5 let the tests see the clamping on day 100.
    return std::to_string(code) + " " + name +
           " { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 100 200;\n" + extra +
           "  Albedo = 0.2 0.3; rsc = -5 60; rs_interception = 15 20; rs_evaporation = 100 110; LAI = 2 4;\n"
           "  Z0 = 0.005 0.5; VCF = 1.5 0.5; RootDepth = 0.8 1; AltDep = 0 0; }\n";
}

// Puts the entry count in front of the entries. The order of the vector sets the table positions,
// counted from 1: codes 2 and 5 passed in this order become 1 and 2.
std::string LandUseSection(const std::vector<std::string>& entries) {
    std::string text = "[landuse_table]\n" + std::to_string(entries.size()) + "\n";
    for (const std::string& entry : entries) text += entry;
    return text;
}

// A settings module of a 2 x 3 catchment whose tables come from the given
// sections, read by the module's own table steps.
struct Catchment {
    // Members are built in this order and destroyed in reverse. The directory has to exist before
    // the log takes its path from it, and the console, log, table and error code must outlive the
    // settings module, which is given references or pointers to them.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    MemoryGridTable table;
    int error = -1;
    std::unique_ptr<TableSettings> settings;
    // Entry 0 is a filler because rows count from 1. Row 1 is active in columns 1 to 3 and row 2
    // in columns 1 to 2, which leaves out the same cell that kZones marks as nodata.
    std::vector<ActiveRowRange> ranges{{}, {1, 3}, {1, 2}};

    // Prepares everything the table steps and grid steps rely on: the control file is written
    // before the module gets its path, and the size, nodata value and row ranges are set before
    // the first grid is added. The zone grid and the elevation model take entries 1 and 2, so the
    // first grid a test adds gets entry 3.
    explicit Catchment(const std::string& sections) {
        const std::filesystem::path control = dir / "tables.ctl";
        WriteFile(control, sections);
        settings = std::make_unique<TableSettings>(error, log, control.string(), &table);
        TableSettings& s = *settings;
        s.gridRows = 2;
        s.gridColumns = 3;
        s.nodataValue = kNodata;
        s.activeRowRanges = ranges.data();
        s.WriteAsciiGrids = true;
        s.DefaultOutputDirectory = dir.path().string() + "/";
        // 10 April 1997: day 100, the first sample day.
        s.startDay = 10;
        // In 1997, not a leap year, 31 + 28 + 31 + 10 gives day 100.
        s.startMonth = 4;
        s.startYear = 1997;
        AddGrid("[zone_grid]", kZones);
        AddGrid("[elevation_model]", std::vector<double>(6, 400));

        // The module's handle owns the opened file. All four tables are read through it, and the
        // reset after them closes it, so no further table can be read without opening the file
        // again.
        s.controlFile.reset(std::fopen(control.c_str(), "r"));
        s.ReadMultilayerLanduse(2);
        s.ReadLandUseTable(2);
        s.ReadSoilTable(2);
        s.ReadIrrigationTable(2);
        s.controlFile.reset();
    }

    // Registers a grid of the settings module in the next entry; returns its index.
    int AddGrid(const std::string& name, const std::vector<double>& values, const std::string& file = "",
                int writeCode = 0) {
        // An entry counts as free while its file name is empty, which is why a grid must never be
        // registered with an empty one. Entry 0 is skipped, since 0 means "not found" in FindGrid.
        int index = 1;
        while (!table[index].fileName.empty()) ++index;
        TableSettings& s = *settings;
        Grid* grid = s.AdoptGrid(s.AllocateGrid(0, 2, 0, 3));
        // Maps the six values row by row to indices from 1: value 4 lands in row 2, column 2. The
        // values vector must hold at least six numbers.
        for (int i = 0; i < 6; ++i) (*grid)[1 + i / 3][1 + i % 3] = values[i];
        // Without a given file the name gets ".asc" added, so the file name of an input grid
        // differs from its grid name, whereas a grid created by the module uses its bare name for
        // both.
        s.RegisterGrid(index, file.empty() ? name + ".asc" : file, grid, nullptr, 1, name, writeCode);
        // The zone grid in entry 1 stays out of the standard range; the elevation model and later
        // grids join it.
        if (index >= 2) s.standardRange.push_back(index);
        return index;
    }

    // Runs the initialisation steps 13 to 16; the thrown code, 0 when none.
    int RunLandUseSteps() {
        // The loop variable only counts four calls; the module's own counter decides where they
        // begin. A step that throws ends the run, so later steps are not carried out and the grids
        // stay as they were at that moment.
        settings->initStepCounter = 13;
        bool done = false;
        try {
            for (int step = 13; step <= 16; ++step) settings->InitStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }

    // Returns the six cells row by row, in the order AddGrid takes them. An unknown name records a
    // test failure and gives an empty vector instead of reading entry 0.
    std::vector<double> Cells(const std::string& name) {
        const int index = settings->FindGrid(name);
        EXPECT_GT(index, 0) << name;
        std::vector<double> cells;
        if (index == 0) return cells;
        for (int i = 0; i < 6; ++i) cells.push_back((*table[index].data)[1 + i / 3][1 + i % 3]);
        return cells;
    }
    std::string Console() const { return console.str(); }
    bool Written(const std::string& name) const { return std::filesystem::exists(dir / name); }
};

// Gives -1 when nothing is thrown, which matches none of the expected codes. Only int is caught;
// another exception type passes on to the test framework.
template <typename F>
int ThrownCode(F&& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return -1;
}

using Cells = std::vector<double>;

TEST(CodeChecks, LandUseCodesBecomeTablePositions) {
    Catchment run(LandUseSection({Entry(2, "grass"), Entry(5, "wood")}) + kSoilSection + "[irrigation]\n0\n");
    // A fraction counts by its whole part; the inactive cell is rewritten as well.
    run.AddGrid("landuse", {5, 2, 2.5, 5.9, 2, 5});
    // The steps need an albedo grid even when a test does not look at it; without one they stop
    // with code 12.
    run.AddGrid("albedo", Cells(6, 0.1));
    EXPECT_EQ(run.RunLandUseSteps(), 0);
    // Codes 2 and 5 sit at positions 1 and 2, so 2.5 counts as 2 and becomes 1, and 5.9 counts as
    // 5 and becomes 2.
    EXPECT_EQ(run.Cells("landuse1"), (Cells{2, 1, 1, 2, 1, 2}));
    EXPECT_NE(run.Console().find("1.: checking codes in land use grid\n2.:replacing codes in land use grid "
                                 "landuse.asc\n2 replaced by 1 ...\n5 replaced by 2 ...\n"),
              std::string::npos)
        << run.Console();
    EXPECT_EQ(run.settings->landUseLayerCount, 1);
}

// Calls the land-use check directly, without the other steps, for code lists whose positions
// collide with codes. In the swap case code 2 becomes 1 and code 1 becomes 2; replacing in place
// one code after the other would first make every cell 1 and then every cell 2.
TEST(CodeChecks, ValuesAreNeverRewrittenTwiceAndTestedOnlyWhereActive) {
    struct Case {
        const char* name;
        std::vector<int> codes;  // of entries 1, 2, ...
        Cells before;
        Cells after;
    };
    const Case cases[] = {
        // Positions 2 and 1 swap; nothing moves on to a second replacement.
        {"Swap", {2, 1}, {1, 2, 1, 2, 2, 1}, {2, 1, 2, 1, 1, 2}},
        // A code at its own position keeps its cells and logs nothing.
        {"OwnPosition", {5, 2}, {2, 5, 2, 5, 2, 8}, {2, 1, 2, 1, 2, 8}},
        // The inactive cell is not tested and keeps a code no entry has.
        {"InactiveUnknown", {7}, {7, 7, 7, 7, 7, 3}, {1, 1, 1, 1, 1, 3}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> entries;
        for (const int code : c.codes) entries.push_back(Entry(code, "type"));
        Catchment run(LandUseSection(entries) + kSoilSection + "[irrigation]\n0\n");
        const int landuse = run.AddGrid("landuse", c.before);
        run.settings->CheckLanduseCodes(landuse);
        EXPECT_EQ(run.Cells("landuse"), c.after) << c.name;
        // With a single layer the check hands out the grid's own data as layer grid 0, not a copy,
        // so a later change to one is a change to the other.
        EXPECT_EQ(run.settings->layerLandUseGrids[0], run.table[landuse].data) << c.name;
        // Code 2 is the second entry here, so its replacement would be 2 by 2; no such line may
        // appear.
        if (std::string(c.name) == "OwnPosition") {
            EXPECT_EQ(run.Console().find("2 replaced by"), std::string::npos);
        }
    }
}

TEST(CodeChecks, SoilAndIrrigationCodes) {
    // The irrigation codes are out of numeric order to show that the position counts: 9 comes
    // first and becomes 1, 3 comes second and becomes 2.
    Catchment run(LandUseSection({Entry(2, "grass")}) + kSoilSection +
                  "[irrigation]\n1\n[irrigation_table]\n2\n"
                  "9 sprinkler 3 2 50 20\n"
                  "3 drip 3 1 40 10\n");
    const int soil = run.AddGrid("soil_types", {4, 4, 4.2, 4, 4, 77});
    // 0 and negative values are neither tested nor rewritten.
    const int irrigation = run.AddGrid("irrigation_codes", {9, 3, 0, -1, 9, 12});
    run.settings->check_SOIL_Codes(soil);
    run.settings->check_irrig_Codes(irrigation);
    // 4.2 counts as 4. The last cell lies outside the active columns, so its unknown 77 raises no
    // error and stays.
    EXPECT_EQ(run.Cells("soil_types"), (Cells{1, 1, 1, 1, 1, 77}));
    EXPECT_EQ(run.Cells("irrigation_codes"), (Cells{1, 2, 0, -1, 1, 12}));
    EXPECT_EQ(run.settings->soilGrid, run.table[soil].data);
    EXPECT_EQ(run.settings->irrigationGrid, run.table[irrigation].data);
    EXPECT_NE(run.Console().find("1.: checking soil type codes\n2.:replacing soil type codes soil_types.asc\n"
                                 "4 replaced by 1 ...\n"),
              std::string::npos);
    EXPECT_NE(run.Console().find("1.: checking codes in irrigation grid\n2.:replacing codes in irrigation grid "
                                 "irrigation_codes.asc\n9 replaced by 1 ...\n3 replaced by 2 ...\n"),
              std::string::npos);

    // Entry 0: nothing happens.
    run.settings->check_SOIL_Codes(0);
    run.settings->check_irrig_Codes(0);
    run.settings->CheckLanduseCodes(0);
    // The grid already rewritten must keep its values, which shows that the calls with entry 0 did
    // not fall back on a grid handled earlier.
    EXPECT_EQ(run.Cells("soil_types"), (Cells{1, 1, 1, 1, 1, 77}));
}

// Runs one check per case on a fresh catchment and compares the thrown code and the whole console
// text. Code 31 serves both land use and irrigation, so the text is needed to tell them apart; 311
// means a grid code without a multilayer entry, and 312 an unusable layer code inside the
// multilayer table itself.
TEST(CodeChecks, UnknownCodesFailWithTheirTexts) {
    const std::string rule = "-----------------------------------------------------------------------\n";
    // Forest refers to both land-use codes, meadow to code 2 only, with -9999 for its empty second
    // layer. With grass alone in the land-use table, forest's code 5 has no entry and gives 312.
    const std::string multilayer = "[multilayer_landuse]\n2\n"
                                   "10 forest { Landuse_Layers = 5, 2; }\n"
                                   "11 meadow { Landuse_Layers = 2, -9999; }\n";
    struct Case {
        const char* name;
        std::string sections;
        const char* grid;
        Cells cells;
        int code;
        std::string text;
    };
    // The texts print the cell value as it stands in the grid, 7.5 and not its whole part 7. The
    // unknown values sit in active cells, since an inactive one would not be tested.
    const Case cases[] = {
        {"LandUse", LandUseSection({Entry(2, "grass")}), "landuse", {2, 2, 7.5, 2, 2, 2}, 31,
         "\n" + rule + "land use 7.5 in grid landuse.asc (landuse)\nis not present in the land use table in the "
                       "control file \n" + rule + "\n"},
        {"Multilayer", multilayer + LandUseSection({Entry(2, "grass"), Entry(5, "wood")}), "landuse",
         {10, 11, 12, 10, 10, 10}, 311,
         "\n" + rule + "land use 12 in grid landuse.asc (landuse)\nis not present in the multilayer-landuse-table "
                       "in the control file \n" + rule + "\n"},
        {"LayerCode", multilayer + LandUseSection({Entry(2, "grass")}), "landuse", {10, 11, 10, 10, 10, 10}, 312,
         "\n" + rule + "Error: not all layer codes from landuse 10 from MultiLayer_Landuse-Table\nare present in "
                       "the landuse-table in the control file: Here, code 5 is missing.\n" + rule + "\n"},
        {"FirstLayerEmpty",
         "[multilayer_landuse]\n1\n10 forest { Landuse_Layers = -9999, 2; }\n" + LandUseSection({Entry(2, "grass")}),
         "landuse", {10, 10, 10, 10, 10, 10}, 312,
         "\n\n" + rule + "Error: the first Layer code of each MultiLayer-Landuse Entry \nmust be a valid entry (not "
                         "9999 or larger):\nHere, line 1 contains -9999 as first layer code.\n" + rule + "\n"},
        {"Soil", LandUseSection({Entry(2, "grass")}), "soil_types", {4, 3, 4, 4, 4, 4}, 32,
         "\n" + rule + "soil type 3 in grid soil_types.asc (soil_types)\nis not present in the control file \n" +
             rule + "\n"},
        {"Irrigation", LandUseSection({Entry(2, "grass")}) + "[irrigation]\n1\n[irrigation_table]\n1\n9 a 3 2 50 20\n",
         "irrigation_codes", {9, 0, 4, 9, 9, 9}, 31,
         "\n" + rule + "irrigation type 4 in grid irrigation_codes.asc (irrigation_codes)\nis not present in the "
                       "irrigation table in the control file \n" + rule + "\n"},
    };
    for (const Case& c : cases) {
        std::string sections = c.sections + kSoilSection;
        // A case without its own irrigation section gets one with 0, which turns irrigation off
        // and needs no table.
        if (sections.find("[irrigation]") == std::string::npos) sections += "[irrigation]\n0\n";
        Catchment run(sections);
        const int index = run.AddGrid(c.grid, c.cells);
        const int code = ThrownCode([&] {
            const std::string grid = c.grid;
            // The grid name selects the check, so a new case must use one of these names; anything
            // else goes to the irrigation check.
            if (grid == "landuse") run.settings->CheckLanduseCodes(index);
            else if (grid == "soil_types") run.settings->check_SOIL_Codes(index);
            else run.settings->check_irrig_Codes(index);
        });
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_NE(run.Console().find(c.text), std::string::npos) << c.name << "\n" << run.Console();
        // A failed test leaves the grid as it was.
        if (c.code != 312) {
            // Compared only where the grid's own codes fail, because 312 concerns the layer codes
            // in the table and the state of the grid is left open there. In the other cases all
            // codes must be tested before the first cell is rewritten.
            EXPECT_EQ(run.Cells(c.grid), c.cells) << c.name;
        }
    }
}

// Follows both replacements of a multilayer setup: the layer codes in the records become land-use
// positions, and the landuse grid gets the positions of the multilayer entries. The layer grids
// then join the two.
TEST(CodeChecks, MultilayerLayerCodesBecomeLandUsePositions) {
    Catchment run("[multilayer_landuse]\n2\n"
                  "10 forest { Landuse_Layers = 5, 2; }\n"
                  "11 meadow { Landuse_Layers = 2, -9999; }\n" +
                  LandUseSection({Entry(2, "grass"), Entry(5, "wood")}) + kSoilSection + "[irrigation]\n0\n");
    run.AddGrid("landuse", {10, 11, 11, 10, 10, 10});
    run.AddGrid("albedo", Cells(6, 0.1));
    ASSERT_EQ(run.RunLandUseSteps(), 0);
    const auto& records = run.settings->multilayerRecords;
    // The first element is 2 in both records, as many as the layers listed, so layer codes start
    // at index 1. Forest's 5 and 2 become 2 and 1; meadow's -9999 is no code and stays.
    EXPECT_EQ(records[1].layerCodes, (std::vector<std::int32_t>{2, 2, 1}));
    EXPECT_EQ(records[2].layerCodes, (std::vector<std::int32_t>{2, 1, -9999}));
    EXPECT_EQ(records[1].layerCodesAsRead, (std::vector<std::int32_t>{2, 5, 2}));
    // The order of the messages shows that the land-use entries are worked through one by one and
    // each is looked up in all records: first code 2 in records 1 and 2, then code 5 in record 1.
    EXPECT_NE(run.Console().find("Code replacement in MultiLayer-Landuse 1: changed Layer-Code #2 from 2 to 1\n"
                                 "Code replacement in MultiLayer-Landuse 2: changed Layer-Code #1 from 2 to 1\n"
                                 "Code replacement in MultiLayer-Landuse 1: changed Layer-Code #1 from 5 to 2\n"),
              std::string::npos)
        << run.Console();

    // Two layers in consecutive entries after the last one used.
    EXPECT_EQ(run.settings->landUseLayerCount, 2);
    // Entries 1 to 4 hold the zones, elevations, landuse and albedo.
    EXPECT_EQ(run.settings->FindGrid("landuse1"), 5);
    EXPECT_EQ(run.settings->FindGrid("landuse2"), 6);
    // Codes 10 and 11 become multilayer positions 1 and 2, in the inactive cell too, while the
    // layer grids below hold nodata there.
    EXPECT_EQ(run.Cells("landuse"), (Cells{1, 2, 2, 1, 1, 1}));
    // Multilayer position 1 leads to wood, land-use position 2, and position 2 leads to grass,
    // position 1.
    EXPECT_EQ(run.Cells("landuse1"), (Cells{2, 1, 1, 2, 2, kNodata}));
    EXPECT_EQ(run.Cells("landuse2"), (Cells{1, -9999, -9999, 1, 1, kNodata}));
    // A cell without a second layer has no layer-2 parameters.
    EXPECT_EQ(run.Cells("leaf_area_index2"), (Cells{2, kNodata, kNodata, 2, 2, kNodata}));
    EXPECT_EQ(run.Cells("leaf_area_index1"), (Cells{2, 2, 2, 2, 2, kNodata}));
}

// Runs a normal entry next to one whose useInternalParameters digits are all 0, so that computed
// values, floors and untouched cells show up in the same grids.
TEST(LandUseGrids, ParameterGridsHoldTheTableValuesOfTheStartDate) {
    Catchment run(LandUseSection({Entry(2, "grass", "  StartVegetationPeriodForBalance = 1; "
                                                    "StopVegetationPeriodForBalance = 2;\n"),
                                  Entry(5, "sealed", "  useInternalParameters = 00000000;\n")}) +
                  kSoilSection + "[irrigation]\n0\n");
    // Cells 3 and 4 are the sealed ones; the sixth carries grass but is inactive.
    run.AddGrid("landuse", {2, 2, 5, 5, 2, 2});
    run.AddGrid("soil_types", Cells(6, 4));
    run.AddGrid("albedo", Cells(6, 0.5));
    ASSERT_EQ(run.RunLandUseSteps(), 0) << run.Console();
    EXPECT_NE(run.Console().find("generateMultiLayerParameterGrids...\n1\n...ok\n"), std::string::npos);

    // Every new grid in the next entry, starting after the albedo.
    const char* names[] = {"SurfaceEvaporationResistance", "root_depth1", "vegetation_coverage_degree1",
                           "leaf_area_index1", "SurfaceCanopyResistance1", "SurfaceIntercepResistance1",
                           "RoughnessLength1", "VegetationStart1", "VegetationStop1", "VegetationDuration1"};
    // Landuse, soil types and albedo fill entries 3 to 5, so the ten new grids take 6 to 15
    // without a gap. The order of the names is therefore part of what is checked.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(run.settings->FindGrid(names[i]), 6 + i) << names[i];
        EXPECT_EQ(run.table[6 + i].fileName, names[i]);
    }
    // Neither entry uses a phenology method, so none of the grids for it may take up an entry.
    for (const char* name : {"TemperatureAVG", "StartDayOfLeaveFall", "TemperatureMOVAVG7", "SumOfForcingUnits1",
                             "Pheno_start1", "SumOfChillingUnits1", "FStar_ForcingThreshold1", "MultipleStartTimes1"}) {
        EXPECT_EQ(run.settings->FindGrid(name), 0) << name;
    }
    EXPECT_EQ(run.settings->standardRange.back(), 15);

    // Grass on day 100 (clamped: VCF 1.5 to 1, rsc -5 to 0, Z0 0.005 to 0.01); the
    // sealed cells compute nothing and keep only the floors.
    const double n = kNodata;
    EXPECT_EQ(run.Cells("root_depth1"), (Cells{0.8, 0.8, 0.01, 0.01, 0.8, n}));
    EXPECT_EQ(run.Cells("leaf_area_index1"), (Cells{2, 2, 0, 0, 2, n}));
    EXPECT_EQ(run.Cells("vegetation_coverage_degree1"), (Cells{1, 1, 0, 0, 1, n}));
    EXPECT_EQ(run.Cells("SurfaceCanopyResistance1"), (Cells{0, 0, 0, 0, 0, n}));
    EXPECT_EQ(run.Cells("SurfaceIntercepResistance1"), (Cells{15, 15, 0, 0, 15, n}));
    EXPECT_EQ(run.Cells("RoughnessLength1"), (Cells{0.01, 0.01, 0.01, 0.01, 0.01, n}));
    EXPECT_EQ(run.Cells("SurfaceEvaporationResistance"), (Cells{100, 100, 0, 0, 100, n}));
    // The albedo keeps its read value where nothing is computed, outside the zone grid too.
    EXPECT_EQ(run.Cells("albedo"), (Cells{0.2, 0.2, 0.5, 0.5, 0.2, 0.5}));
    EXPECT_EQ(run.Cells("VegetationStop1"), (Cells{-1, -1, -1, -1, -1, n}));
    EXPECT_EQ(run.Cells("VegetationDuration1"), (Cells{0, 0, 0, 0, 0, n}));
    const LandUseRecord& grass = run.settings->landUseRecords[1];
    // The expected start comes from the record itself, with the start day, the cell and the
    // elevation 400, so the test checks that the grid holds what the record returns without fixing
    // a number.
    const double start = grass.IsInBalancePeriod(run.log, 100, 1, 1, 1, 400);
    EXPECT_GT(start, 0);
    const double sealedStart = run.settings->landUseRecords[2].IsInBalancePeriod(run.log, 100, 1, 1, 3, 400);
    EXPECT_EQ(run.Cells("VegetationStart1"), (Cells{start, start, sealedStart, sealedStart, start, n}));

    for (const char* name : {"root_depth1", "vegetation_coverage_degree1", "leaf_area_index1",
                             "SurfaceCanopyResistance1", "SurfaceIntercepResistance1", "SurfaceEvaporationResistance",
                             "RoughnessLength1"}) {
        EXPECT_TRUE(run.Written(name)) << name;
    }
    // The albedo is an input and the three vegetation grids are bookkeeping, so none of them is
    // written although WriteAsciiGrids is on.
    for (const char* name : {"albedo", "albedo.asc", "VegetationStart1", "VegetationStop1", "VegetationDuration1"}) {
        EXPECT_FALSE(run.Written(name)) << name;
    }
    EXPECT_NE(ReadFile(run.dir / "leaf_area_index1").find("2\t2\t0\n0\t2\t-9999\n"), std::string::npos)
        << ReadFile(run.dir / "leaf_area_index1");
}

TEST(LandUseGrids, DefinedGridsAreTakenOverWithTheirValuesAndFileNames) {
    Catchment run(LandUseSection({Entry(2, "grass", "  useInternalParameters = 10111111;\n")}) + kSoilSection +
                  "[irrigation]\n0\n");
    run.AddGrid("landuse", Cells(6, 2));
    run.AddGrid("albedo", Cells(6, 0.5));
    // Bit 0x40 is clear: a defined root depth stays, raised to the floor.
    const int rootDepth = run.AddGrid("root_depth1", {0.5, 0.001, 0.7, 0.5, 0.5, 0.5}, "defined_depth.asc");
    // A defined vegetation start that is positive stays.
    run.AddGrid("VegetationStart1", {44, 0, 0, 0, 0, 0}, "vegstart.asc");
    ASSERT_EQ(run.RunLandUseSteps(), 0) << run.Console();
    EXPECT_EQ(run.settings->FindGrid("root_depth1"), rootDepth);
    // The two defined grids hold entries 5 and 6, so new grids start at 7. Since root_depth1 is
    // taken over, the coverage grid follows directly at 8.
    EXPECT_EQ(run.settings->FindGrid("SurfaceEvaporationResistance"), 7);
    EXPECT_EQ(run.settings->FindGrid("vegetation_coverage_degree1"), 8);
    // 0.001 is raised to the floor 0.01. The sixth cell loses its read 0.5 to nodata, unlike the
    // albedo, which keeps its value there.
    EXPECT_EQ(run.Cells("root_depth1"), (Cells{0.5, 0.01, 0.7, 0.5, 0.5, kNodata}));
    EXPECT_EQ(run.Cells("VegetationStart1")[0], 44);
    EXPECT_TRUE(run.Written("defined_depth.asc"));
    EXPECT_FALSE(run.Written("root_depth1"));
}

// Code 12 must come before any grid is registered, so a failed start leaves no parameter grids
// behind in the table.
TEST(LandUseGrids, MissingAlbedoFailsBeforeAnyParameterGrid) {
    Catchment run(LandUseSection({Entry(2, "grass")}) + kSoilSection + "[irrigation]\n0\n");
    run.AddGrid("landuse", Cells(6, 2));
    EXPECT_EQ(run.RunLandUseSteps(), 12);
    EXPECT_NE(run.Console().find("Albedo Grid not found for use within Landuse-Table.\n This grid must be read in "
                                 "as standard or variable grid (there, it can be created automatically)\n"),
              std::string::npos);
    EXPECT_EQ(run.settings->FindGrid("SurfaceEvaporationResistance"), 0);
    EXPECT_EQ(run.settings->FindGrid("root_depth1"), 0);
}

// Dynamic phenology entries on the sample days 1, 100, 200, 366.
const std::string kPhenologyItems =
    "  RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1 100 200 366;\n"
    "  Albedo = 0.2 0.2 0.2 0.2; rsc = 50 50 50 50; LAI = 1 1 1 1; Z0 = 0.1 0.1 0.1 0.1;\n"
    "  VCF = 0.5 0.5 0.5 0.5; RootDepth = 0.5 0.5 0.5 0.5; AltDep = 0 0.1 0.1 0;\n";

// Mixes two phenology methods with a plain entry and checks the added state grids, their place in
// the table, their first values and the link from the records back to the grids.
TEST(LandUseGrids, DynamicPhenologyAddsItsStateGridsAndStartTimes) {
    const std::string dormancy =
        "6 oak { method = DynamicPhenology_4;\n" + kPhenologyItems +
        "  F* = 150; DP1_t1_dorm = 32; DP1_T_Bf = 5; JDReset_TStart = 300; maxStartJDforDP1 = 60;\n"
        "  DP4_t0_dorm = 250; DP4_t1_dorm = 20; DP4_T0 = 1.5; DP4_T1 = 9; DP4_Par_a = 0.2; DP4_Par_b = 3;\n"
        "  DP4_T_xylstop = -4; DP4_t_xs1 = 15; DP4_SPSLF = 2; }\n";
    // The four thresholds belong to the sample days in order: 0 to day 1, 50 to day 100, -1 to day
    // 200 and 100 to day 366.
    const std::string threshold = "7 beech { method = DynamicPhenology_3;\n" + kPhenologyItems +
                                  "  DP1_t1_dorm = 10; DP1_T_Bf = 3; JDReset_TStart = 280; maxStartJDforDP1 = 170;\n"
                                  "  ForcingThreshold = 0 50 -1 100; }\n";
    Catchment run(LandUseSection({dormancy, threshold, Entry(2, "grass")}) + kSoilSection + "[irrigation]\n0\n");
    run.AddGrid("landuse", {6, 7, 2, 7, 6, 6});
    run.AddGrid("albedo", Cells(6, 0.5));
    run.AddGrid("TemperatureAVG", Cells(6, 0), "", 2);
    // A taken-over phenological start below 0 gets the entry's start.
    run.AddGrid("Pheno_start1", {-1, -1, 0, 5, -1, -1});
    // One cell higher up: its sample days move by the altitude.
    (*run.table[2].data)[2][2] = 500;
    ASSERT_EQ(run.RunLandUseSteps(), 0) << run.Console();

    TableSettings& s = *run.settings;
    EXPECT_TRUE(s.dynamicPhenologyUsed);
    EXPECT_TRUE(s.multipleStartTimesUsed);
    // The largest count over all entries: grass has two sample days, the phenology entries four.
    EXPECT_EQ(s.maxSampleDayCount, 4);
    // The latest start (day 60) lies before the model start (day 100): the
    // start counts from it, less the sample day before the fix point (0 here).
    EXPECT_EQ(s.landUseRecords[1].TStart, 60);
    // The latest start here, day 170, still lies ahead of the model start on day 100, so the start
    // stays unset at -1.
    EXPECT_EQ(s.landUseRecords[2].TStart, -1);

    EXPECT_EQ(s.FindGrid("TemperatureAVG"), 5);
    EXPECT_EQ(s.FindGrid("SurfaceEvaporationResistance"), 7);
    EXPECT_EQ(s.FindGrid("StartDayOfLeaveFall"), 8);
    const int movingMean = s.FindGrid("TemperatureMOVAVG7");
    ASSERT_EQ(movingMean, 9);
    // The last level equals the level count, so the stack reaches one level past the counted 0 to
    // 7. That extra level starts at 0 even in the inactive cell, where level 7 holds nodata.
    EXPECT_EQ(run.table[movingMean].levelCount, 8);
    EXPECT_EQ(run.table[movingMean].writeCode, 2);
    ASSERT_NE(run.table[movingMean].stack, nullptr);
    EXPECT_EQ(run.table[movingMean].stack->LastLevel(), 8);
    EXPECT_EQ((*run.table[movingMean].stack)[2][3][7], kNodata);
    EXPECT_EQ((*run.table[movingMean].stack)[2][3][8], 0);
    EXPECT_EQ(run.Cells("TemperatureMOVAVG7"), (Cells{0, 0, 0, 0, 0, kNodata}));

    // Entries 7 to 9 hold the evaporation resistance, leaf fall and moving mean, and the nine
    // layer grids from root depth to vegetation duration follow in 10 to 18. The existing
    // Pheno_start1 stays in 6, so only the other four phenology grids take 19 to 22.
    EXPECT_EQ(s.FindGrid("VegetationDuration1"), 18);
    EXPECT_EQ(s.FindGrid("SumOfForcingUnits1"), 19);
    EXPECT_EQ(s.FindGrid("Pheno_start1"), 6);
    EXPECT_EQ(s.FindGrid("FStar_ForcingThreshold1"), 21);
    const int startTimes = s.FindGrid("MultipleStartTimes1");
    ASSERT_EQ(startTimes, 22);
    EXPECT_EQ(s.multipleStartTimesStateIndex, startTimes);
    EXPECT_EQ(run.table[startTimes].writeCode, 3);
    // Four sample days plus level 0 make five levels, with day k at level k.
    EXPECT_EQ(run.table[startTimes].levelCount, 5);
    EXPECT_EQ(run.table[startTimes].stack->LastLevel(), 5);

    // Only the methods with a phenological start replace values below 0;
    // new grids start at 0.
    const double n = kNodata;
    EXPECT_EQ(run.Cells("Pheno_start1"), (Cells{60, -1, 0, 5, 60, n}));
    EXPECT_EQ(run.Cells("FStar_ForcingThreshold1"), (Cells{0, 0, 0, 0, 0, n}));
    EXPECT_EQ(run.Cells("SumOfChillingUnits1"), (Cells{0, 0, 0, 0, 0, n}));

    // Start times: the sample days shifted by the altitude; for the threshold
    // method -1 where a threshold waits, level 0 the last threshold passed.
    const GridStack& stack = *run.table[startTimes].stack;
    auto levels = [&](int r, int c) {
        return std::vector<double>{stack[r][c][0], stack[r][c][1], stack[r][c][2], stack[r][c][3], stack[r][c][4]};
    };
    EXPECT_EQ(levels(1, 1), (std::vector<double>{0, 1, 100, 200, 366}));
    // The cell lies 100 higher than the others, and AltDep 0.1 moves days 100 and 200 by 10. Days
    // 1 and 366 have AltDep 0 and stay.
    EXPECT_EQ(levels(2, 2), (std::vector<double>{0, 1, 110, 210, 366}));
    // Threshold 50 belongs to the start day and counts as passed, so level 0 is 50 and day 100
    // stays. Threshold 100 still waits, hence -1 at level 4, while the entry with -1 keeps its day
    // 200.
    EXPECT_EQ(levels(1, 2), (std::vector<double>{50, 1, 100, 200, -1}));
    // Grass fills two levels; the rest up to the common count is nodata.
    EXPECT_EQ(levels(1, 3), (std::vector<double>{0, 100, 200, n, n}));
    EXPECT_EQ(levels(2, 3)[1], n);

    // The entries of the phenology methods read the module's grids.
    const LandUseRecord& oak = s.landUseRecords[1];
    EXPECT_FALSE(oak.PhenoStartGrids.empty());
    EXPECT_FALSE(oak.StartTimeStacks.empty());
    EXPECT_EQ(oak.PhenoStartGrids.At(1, 1, 1), 60);
    // Layer 1, row 2, column 2: the same shifted day as in the stack above, now read through the
    // record.
    EXPECT_EQ(oak.StartTimeStacks.Levels(1, 2, 2)[2], 110);
    EXPECT_EQ(oak.MaxSampleDayCount, 4);
    EXPECT_TRUE(s.landUseRecords[3].PhenoStartGrids.empty());

    EXPECT_TRUE(run.Written("MultipleStartTimes1_Start"));
    // The end state is written during the release, so its file can only be expected after this
    // call.
    s.ReleaseModule();
    EXPECT_TRUE(run.Written("MultipleStartTimes1_End"));
}

TEST(SettingsTables, TablesAreHandedOverAndReleased) {
    Catchment run("[multilayer_landuse]\n1\n10 forest { Landuse_Layers = 2, 2, 2; }\n" +
                  LandUseSection({Entry(2, "grass")}) + kSoilSection +
                  "[irrigation]\n1\n[irrigation_table]\n1\n9 a 3 2 50 20\n");
    TableSettings& s = *run.settings;
    EXPECT_EQ(s.MultilayerLayerCount(), 3);
    EXPECT_EQ(s.irrigationSwitch, 1);
    GlobalSettings handed;
    s.HandOverSettings(handed);
    // The handed settings point into the module's own vectors and own nothing. ReleaseModule
    // empties the land-use and multilayer records, so these pointers must not be used after it.
    EXPECT_EQ(handed.landUseTable, s.landUseRecords.data());
    EXPECT_EQ(handed.soilTable, s.soilRecords.data());
    EXPECT_EQ(handed.multilayerLandUseTable, s.multilayerRecords.data());
    EXPECT_EQ(handed.irrigationTable, s.irrigationRules.data());
    s.ReleaseModule();
    EXPECT_TRUE(s.landUseRecords.empty());
    EXPECT_TRUE(s.multilayerRecords.empty());
    EXPECT_EQ(s.landUseTable, nullptr);

    // Without the optional sections: no multilayer table, one layer, no irrigation table.
    Catchment plain(LandUseSection({Entry(2, "grass")}) + kSoilSection + "[irrigation]\n0\n");
    // A null table stands for "no multilayer land use", yet the layer count is 1 and not 0, so
    // code that loops over the layers still handles the single land-use grid.
    EXPECT_EQ(plain.settings->multilayerLandUseTable, nullptr);
    EXPECT_EQ(plain.settings->MultilayerLayerCount(), 1);
    EXPECT_EQ(plain.settings->irrigationTable, nullptr);
    EXPECT_EQ(plain.settings->irrigationSwitch, 0);
}

}  // namespace
