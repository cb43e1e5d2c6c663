// Groundwater flow: construction, lake check, control point, outputs and release.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/tracer_definition.h"
#include "groundwater/gwflow.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

constexpr double kNodata = -9999;
constexpr int kRows = 3;
constexpr int kColumns = 4;

struct GridMaker : memory_handling {};

// What the control file and the memory-grid table hold.
struct Options {
    int layers = 2;
    int gridRead = 2;
    // Lets the section state another number than the grids support. The case without layers writes
    // 0 while the grids of two layers are in the table, and the case without a point file writes 1
    // with layers at 0, so that the section has no output lines.
    std::string layerCount;        // empty: layers
    std::string controlCell = "0 0";
    std::string pointFile = "gwpoint.txt";
    // Text inserts this unchanged between the point file name and the first head file name, so it
    // has to bring its own line end. A leading blank is kept too, which one case relies on.
    std::string pondLine;          // the optional flag line
    // The text has to occur in the section: Text passes the result of find straight to erase, and
    // erase throws std::out_of_range when nothing was found.
    std::string truncateAt;        // the section ends before this text
    std::string after;             // further sections
    std::string text;              // the whole control file, when set
    bool kolmation = true;
    bool ponding = false;
    bool siltingUp = false;
    bool siltingUpDirect = false;
    bool relCellArea = false;
    bool cellSizeY = true;
    bool lakeCodes = false;
    bool otherInstance = false;
};

// A 3 x 4 catchment without cell (3, 1); heads 2 m below the surface except
// at the wet cell (1, 2).
struct World {
    // The members are built before this body runs, the log among them, so whatever it wrote to the
    // stream on opening is dropped. Searches of Console then see just what construction and later
    // calls report.
    World() { console.str(""); }

    // The grid runs from index 0 to kRows and kColumns, but cells count from 1. Row 0 and column 0
    // are allocated and not filled here, so nothing should read them from this helper.
    Grid Filled(double value) {
        Grid grid = maker.AllocateGrid(0, kRows, 0, kColumns);
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c) grid[r][c] = value;
        return grid;
    }
    // The table holds a raw pointer while owned keeps the grid. The grid sits behind a unique_ptr
    // so that its address, and the reference returned here, stay valid when the vector grows with
    // later calls. Callers use that reference to alter single cells right after adding a grid.
    Grid& Add(const std::string& name, Grid grid) {
        owned.push_back(std::make_unique<Grid>(std::move(grid)));
        const int index = table.FirstFreeEntry();
        table[index].data = owned.back().get();
        table[index].internalName = name;
        table[index].fileName = name + ".asc";
        return *owned.back();
    }
    // A different value for each cell, so a swapped row or column shows in the results: (2, 3)
    // gives 123 and (3, 2) gives 132.
    static double Elevation(int r, int c) { return 100 + 10 * r + c; }

    // Grids take the first free entry one after another, so the order of the Add calls fixes their
    // places in the table. It also fills ranges, whose address Construct hands to the settings
    // afterwards.
    void MakeTable(const Options& o) {
        Grid& zones = Add("[zone_grid]", Filled(1));
        zones[3][1] = kNodata;
        Grid& dem = Add("[elevation_model]", Filled(0));
        for (int r = 1; r <= kRows; ++r)
            for (int c = 1; c <= kColumns; ++c) dem[r][c] = Elevation(r, c);
        // First and last active column, indexed by row. Row 0 is an empty range, and row 3 starts
        // at column 2 to agree with the nodata cell set in the zone grid above. Changing one
        // without the other would make the two descriptions of the catchment disagree.
        ranges = {{0, -1}, {1, kColumns}, {1, kColumns}, {2, kColumns}};
        if (o.lakeCodes) Add("lake_codes", Filled(1));
        if (o.relCellArea) {
            Add("RelCellArea", Filled(1));
            Add("CellSizeX", Filled(1000));
            if (o.cellSizeY) Add("CellSizeY", Filled(1000));
        }
        if (o.otherInstance) Add("MPIRegions", Filled(1));
        Add("groundwater_recharge", Filled(0));
        // The distance is negative downwards and is added to the surface: cell (2, 3) starts at
        // 123 - 2 = 121 m, while (1, 2) starts at 112 - 0.0005 = 111.9995 m, near enough to the
        // surface to count as wet.
        Add("groundwater_distance", Filled(-2))[1][2] = -0.0005;
        Add("soil_types", Filled(1));
        // Comes back as the last of a layer's six values in the control point record, printed as
        // 1.5e-08.
        Add("baseflow", Filled(1.5e-8));
        // Surface stores are given in mm and heads in m, so 20 here raises a wet cell's head by
        // 0.02 and the silting-up store of 30 by 0.03.
        if (o.ponding) Add("ponding_storage", Filled(20));
        if (o.siltingUp) Add("SurfStorSiltingUp", Filled(30));
        if (o.siltingUpDirect) Add("DirectRunoffSiltingUp", Filled(1));
        for (int l = 1; l <= o.layers; ++l) {
            const std::string n = std::to_string(l);
            // Layer 1 is 5 m thick and layer 2 is 10 m. The upper limit of layer 2 is therefore 5
            // m below the surface, 118 m at cell (2, 3).
            Add("aquifer_thickness_" + n, Filled(5.0 * l));
            Add("gw_k_x_" + n, Filled(1e-4));
            Add("gw_k_y_" + n, Filled(2e-4));
            Add("gw_storage_coeff_" + n, Filled(0.1));
            Add("gw_boundary_fix_h_" + n, Filled(kNodata));
            Add("gw_boundary_fix_q_" + n, Filled(kNodata));
            // The leakage grid belongs to the boundary between a layer and the next one down, so
            // the lowest layer has none and a single layer needs none.
            if (o.kolmation && l < o.layers) Add("gw_kolmation_" + n, Filled(1e-6));
        }
        // Has to be taken after the last Add. Tests use it as the entry where the module's own
        // grids begin, and as the value that must return after a failed construction or a release.
        firstFree = table.FirstFreeEntry();
    }

    // The items are told apart by their position in the section, one on each line; the words
    // behind the numbers are just labels. Adding or removing a line therefore shifts the meaning
    // of what follows it.
    static std::string Text(const Options& o) {
        std::ostringstream s;
        s << "[groundwater_flow]\n1 switch\n60 step\n1 method\n10 maxiter\n0.001 maxerror\n1 alpha\n1 sor\n"
          << o.gridRead << " read\n" << (o.layerCount.empty() ? std::to_string(o.layers) : o.layerCount)
          << " layers\n" << o.controlCell << " control cell\n" << o.pointFile << " point file\n" << o.pondLine;
        for (int l = 1; l <= o.layers; ++l) {
            // Four pairs of file name and write code for a layer: heads 1, x-fluxes 0, y-fluxes 2,
            // balances 3. Four different codes let a test notice a pair assigned to the wrong
            // grid.
            s << "head" << l << ".asc\n1\nqx" << l << ".asc\n0\nqy" << l << ".asc\n2\nbal" << l << ".asc\n3\n";
        }
        std::string text = s.str();
        // Cutting happens before the further sections are appended, so a shortened section can
        // still be followed by others.
        if (!o.truncateAt.empty()) text.erase(text.find(o.truncateAt));
        return text + "\n" + o.after;
    }

    // Builds the table and control file, points the settings at members of this World and
    // constructs the module. It returns the error code, 0 on success. The settings keep raw
    // pointers into table, zoneMap, zoneRecords and ranges, so these must not be resized or moved
    // while the module is in use.
    int Construct(const Options& o) {
        MakeTable(o);
        WriteFile(dir / "run.ctl", o.text.empty() ? Text(o) : o.text);
        settings.moduleName = gwflowclass::kModuleName;
        settings.symbolFileName = (dir / "run.ctl").string();
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.activeRowRanges = ranges.data();
        settings.gridRows = kRows;
        settings.gridColumns = kColumns;
        settings.cellSize = 1000;
        settings.nodataValue = kNodata;
        settings.outputInterval = 1;
        settings.WriteAsciiGrids = true;
        settings.DefaultOutputDirectory = dir.path().string() + "/";
        // Start values and outputs share the temporary directory, so a head file written there
        // before construction serves as input, under the same name the module later writes to.
        settings.InitialStateDirectory = dir.path().string() + "/";
        int error = 0;
        module = ConstructModule<gwflowclass>(error, log, settings, 1);
        return error;
    }
    std::string Console() const { return console.str(); }
    // Finds a grid by its internal name. For an unknown name the test is marked as failed and the
    // first added grid is returned, so that the caller's indexing still has a grid to work on
    // instead of a null pointer.
    Grid& OwnGrid(const std::string& name) {
        for (int i = 1; i < 1000; ++i)
            if (table[i].internalName == name) return *table[i].data;
        ADD_FAILURE() << "no grid " << name;
        return *owned.front();
    }

    testing_support::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    GridMaker maker;
    MemoryGridTable table;
    GlobalSettings settings;
    std::vector<ActiveRowRange> ranges;
    // Indexed by zone code: code 1 leads to record 1. Entry 0 of both vectors is a filler, because
    // zones count from 1.
    std::vector<int> zoneMap{0, 1};
    std::vector<ZoneRecord> zoneRecords{{}, {0, 0, 1, 1, 0}};
    std::vector<std::unique_ptr<Grid>> owned;
    // Declared after the log, the table and the grids, and so destroyed before them. Moving it
    // further up would leave the module pointing at destroyed members during its own destruction.
    std::unique_ptr<gwflowclass> module;
    int firstFree = 0;
};

// The module reports failures at run time by throwing an int. A result of 0 means that nothing was
// thrown; exceptions of other types pass through and fail the test.
int ThrownCode(const std::function<void()>& action) {
    try {
        action();
    } catch (int code) {
        return code;
    }
    return 0;
}

// Counts line ends, not lines, so a last line without a line end is left out. A control point file
// with its header alone gives 1.
std::size_t LineCount(const std::filesystem::path& file) {
    const std::string text = ReadFile(file);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

}  // namespace

// Runs one construction for each variant of the control file or table and compares the error code
// and a part of the console text. Successful cases also check the values the module took over.
TEST(GroundwaterConstruction, SettingsAndFailures) {
    struct Case {
        const char* what;
        std::function<void(Options&)> prepare;
        int code;
        std::string logged;
        int pondFlag = 0;
        bool pondInUse = false;
    };
    const std::string rowMessage = "in modul groundwater_flow\nrow index (";
    // The control cell 0 0 passes and asks for no output cell, whereas 0 3 has a column without a
    // valid row and fails with 9. Cell 3 1 lies inside the grid but outside row 3's active columns
    // 2 to 4, so it gives 9 too; rows beyond the grid give 8. A flag line starting with a blank is
    // not taken as the flag, and reading then fails with 17 at the heads' write code.
    const Case cases[] = {
        {"flag 1 with ponds", [](Options& o) { o.pondLine = "1 use ponds\n"; o.ponding = true; }, 0,
         "in modul groundwater_flow: Use-Pond-Flag is 1\n POND-Grid was found --> PONDs will be used in GW-Model",
         1, true},
        {"flag 1 without ponds", [](Options& o) { o.pondLine = "1\n"; }, 0,
         "Use-Pond-Flag is 1\n POND-Grid was not found --> no PONDs will be used in GW-Model", 1, false},
        {"flag 0", [](Options& o) { o.pondLine = "0\n"; o.ponding = true; }, 0,
         "in modul groundwater_flow: Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model", 0, false},
        {"no flag line", [](Options& o) { o.ponding = true; }, 0,
         "in modul groundwater_flow: no POND-Grid will be used because Use-Pond-Flag is not present", 0, false},
        {"flag after blanks is no flag", [](Options& o) { o.pondLine = " 1\n"; }, 17,
         "Writegrid (hydraulic heads) in ; groundwater_flownot found!"},
        {"control cell 0 0", [](Options& o) { o.controlCell = "0 0"; }, 0, "file gwflow, compiled at "},
        {"control cell 0 3", [](Options& o) { o.controlCell = "0 3"; }, 9,
         "in modul groundwater_flow:\ncolumn index (3) for output-cell must be between 1 and 4 \n"
         "all other cells in this row are nodata!\n"},
        {"column outside the row's cells", [](Options& o) { o.controlCell = "3 1"; }, 9, "column index (1)"},
        {"row below the grid", [](Options& o) { o.controlCell = "4 1"; }, 8,
         rowMessage + "4) for output-cell must be between 1 and 3 \n"},
        {"negative row", [](Options& o) { o.controlCell = "-1 1"; }, 8, rowMessage + "-1)"},
        {"missing value", [](Options& o) { o.truncateAt = "1 sor"; }, 17,
         "error in control file, sor-parameter in ; groundwater_flownot found!"},
        {"missing point file", [](Options& o) { o.truncateAt = "gwpoint"; o.layers = 0; o.layerCount = "1"; }, 17,
         "name of the control point file  ; groundwater_flownot found!"},
        {"no layer", [](Options& o) { o.layerCount = "0"; }, 17, "number of layers in groundwater_flow: 0"},
        {"RelCellArea without CellSizeY", [](Options& o) { o.relCellArea = true; o.cellSizeY = false; }, 33,
         "CellSizeY not found in memory,\nThese data are needed within groundwater_flow"},
        {"two layers without leakage grid", [](Options& o) { o.kolmation = false; }, 33,
         "gw_kolmation_1 not found in memory"},
        {"one layer needs no leakage grid", [](Options& o) { o.layers = 1; o.kolmation = false; }, 0,
         "Lake modelling is switched off for groundwater_flow.\n"},
        {"head file missing", [](Options& o) { o.gridRead = 1; }, 21, "head1.asc"},
        {"point file not creatable", [](Options& o) { o.controlCell = "2 2"; o.pointFile = "none/gw.txt"; }, 62,
         "error opening file for gw-fluxes (single point) \n-> check disk space or user rights\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh World for each case, as construction fills the table, the console and the
        // directory, and leftovers would falsify the next case's search and entry count.
        World world;
        Options options;
        c.prepare(options);
        EXPECT_EQ(world.Construct(options), c.code);
        EXPECT_NE(world.Console().find(c.logged), std::string::npos) << world.Console();
        if (c.code != 0) {
            // Nothing the failed module registered is left in the table.
            EXPECT_EQ(world.table.FirstFreeEntry(), world.firstFree);
            continue;
        }
        EXPECT_EQ(world.module->use_pond_flag, c.pondFlag);
        EXPECT_EQ(world.module->pond_in_use, c.pondInUse);
        EXPECT_EQ(world.module->layer_count, options.layers);
        // Layers count from 1, as the grids and tracers do. The name also shows that the optional
        // flag line was consumed, or its absence noticed, without shifting the lines behind it.
        EXPECT_EQ(world.module->layers[1].headLine.name, "head1.asc");
        EXPECT_FALSE(world.module->controlFile);
    }
}

TEST(GroundwaterConstruction, SwitchZeroReadsNothingAndEveryOperationIsInert) {
    World world;
    Options options;
    options.lakeCodes = true;
    // The text after the switch cannot be read as a number, and there is no lake section although
    // a lake grid exists. Construction would fail on either, so the result 0 proves that reading
    // ended at the switch.
    options.text = "[groundwater_flow]\n0\n60\nnot a number\n";
    ASSERT_EQ(world.Construct(options), 0) << world.Console();
    gwflowclass& gw = *world.module;
    EXPECT_EQ(gw.IsEnabled(), 0);
    EXPECT_EQ(world.table.FirstFreeEntry(), world.firstFree);
    EXPECT_EQ(world.Console().find("file gwflow"), std::string::npos);
    // Starts at -1 so that the 0 checked below must have been set by the call.
    int error = -1;
    TracerDefinition tracers[2];
    gw.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    SubbasinTracerArray runoff;
    gw.SetTotalRunoff(&runoff);
    EXPECT_EQ(gw.totalRunoff, nullptr);
    EXPECT_EQ(ThrownCode([&] {
                  gw.BeginTimeStep(1, 2, 3, 2026);
                  gw.Step(1, 2, 3, 2026);
                  gw.EndTimeStep(1, 2, 3, 2026);
                  gw.RecordControlPointFluxes();
                  gw.FlushBuffers();
                  gw.ReadLakeModel("[lake_model]");
                  gw.ReleaseModule();
              }),
              0);
    // BeginTimeStep was called with the year 2026; the year still being 0 shows that it returned
    // before storing the date.
    EXPECT_EQ(gw.stepYear, 0);
    EXPECT_EQ(world.Console().find("deleting module"), std::string::npos);
    EXPECT_EQ(world.Console().find("LAKE"), std::string::npos);
}

TEST(GroundwaterConstruction, RegistersEveryLayerGridInOrderWithItsStartValues) {
    World world;
    ASSERT_EQ(world.Construct(Options{}), 0) << world.Console();
    const int f = world.firstFree;
    const std::vector<std::string> layerNames = {"gw_head_old_", "gw_head_old_old_", "gw_head_iter_",
                                                 "gw_transmissivity_x_", "gw_transmissivity_y_", "gw_flow_x_",
                                                 "gw_flow_y_", "gw_balance", "gw_leakage_", "aquifer_upper_limit"};
    EXPECT_EQ(world.table[f].internalName, "gw_head_1");
    EXPECT_EQ(world.table[f + 1].internalName, "gw_head_2");
    for (int l = 1; l <= 2; ++l) {
        for (std::size_t k = 0; k < layerNames.size(); ++k) {
            // The heads of both layers come first, then a block of ten grids for each layer. For
            // the balance of layer 2, l = 2 and k = 7 give f + 2 + 10 + 7 = f + 19, the entry
            // checked for bal2.asc below. Two heads and two blocks make the 22 entries.
            const int entry = f + 2 + 10 * (l - 1) + static_cast<int>(k);
            EXPECT_EQ(world.table[entry].internalName, layerNames[k] + std::to_string(l)) << entry;
        }
    }
    EXPECT_EQ(world.table.FirstFreeEntry(), f + 22);
    // File names and write codes from the section; the rest under their own names with 0.
    struct Output {
        int entry;
        const char* fileName;
        int code;
    };
    for (const Output& o : {Output{f, "head1.asc", 1}, Output{f + 1, "head2.asc", 1},
                            Output{f + 5, "gw_transmissivity_x_1", 0}, Output{f + 7, "qx1.asc", 0},
                            Output{f + 8, "qy1.asc", 2}, Output{f + 9, "bal1.asc", 3},
                            Output{f + 19, "bal2.asc", 3}}) {
        EXPECT_EQ(world.table[o.entry].fileName, o.fileName);
        EXPECT_EQ(world.table[o.entry].writeCode, o.code);
    }

    const double e = World::Elevation(2, 3);
    struct Value {
        const char* grid;
        double expected;
    };
    // At 2 m below the surface the expected transmissivities are 1e-4 * (5 - 2) = 3e-4 for layer 1
    // in x and 2e-4 * (10 - 2) = 16e-4 for layer 2 in y. With e = 123 the heads are 121 and the
    // upper limits 123 and 118.
    for (const Value& v : {Value{"gw_head_1", e - 2}, Value{"gw_head_2", e - 2}, Value{"gw_head_old_2", e - 2},
                           Value{"gw_head_old_old_1", e - 2}, Value{"gw_head_iter_1", e - 2},
                           Value{"gw_transmissivity_x_1", 3e-4}, Value{"gw_transmissivity_y_2", 16e-4},
                           Value{"gw_flow_x_1", 0}, Value{"gw_balance2", 0}, Value{"gw_leakage_1", 0},
                           Value{"aquifer_upper_limit1", e}, Value{"aquifer_upper_limit2", e - 5}}) {
        SCOPED_TRACE(v.grid);
        EXPECT_NEAR(world.OwnGrid(v.grid)[2][3], v.expected, 1e-12);
        // Cell (3, 1) is outside the catchment and must hold nodata in the derived grids too, not
        // a value computed from its surface and distance.
        EXPECT_EQ(world.OwnGrid(v.grid)[3][1], kNodata);
    }
    // Without ponds the wet cell starts at its groundwater level.
    EXPECT_DOUBLE_EQ(world.OwnGrid("gw_head_1")[1][2], World::Elevation(1, 2) - 0.0005);
}

TEST(GroundwaterConstruction, WetCellStartsWithItsSurfaceStore) {
    struct Case {
        const char* what;
        std::function<void(Options&)> prepare;
        double store;  // m
    };
    // The first case has both a pond of 20 mm and a silting-up store of 30 mm, and expects the
    // pond alone. The second falls back to the silting-up store since the flag finds no ponding
    // grid. In the third, direct runoff leaves nothing standing on the cell.
    const Case cases[] = {
        {"ponds in use", [](Options& o) { o.pondLine = "1\n"; o.ponding = true; o.siltingUp = true; }, 0.02},
        {"ponds not in use, silting-up store", [](Options& o) { o.pondLine = "1\n"; o.siltingUp = true; }, 0.03},
        {"silting-up with direct runoff", [](Options& o) { o.siltingUp = true; o.siltingUpDirect = true; }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        Options options;
        c.prepare(options);
        ASSERT_EQ(world.Construct(options), 0) << world.Console();
        for (const char* grid : {"gw_head_1", "gw_head_2", "gw_head_old_1"}) {
            // With ponds in use this is 112 - 0.0005 + 0.02 = 112.0195 m. The lower layer and the
            // old heads must start from the same level.
            EXPECT_NEAR(world.OwnGrid(grid)[1][2], World::Elevation(1, 2) - 0.0005 + c.store, 1e-12) << grid;
        }
        // Only a groundwater table at the surface carries the store.
        EXPECT_NEAR(world.OwnGrid("gw_head_1")[1][1], World::Elevation(1, 1) - 2, 1e-12);
    }
}

TEST(GroundwaterConstruction, HeadsAreReadFromTheirFiles) {
    World world;
    std::string text = "ncols 4\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nnodata_value -9999\n";
    for (int r = 1; r <= kRows; ++r) {
        // The value spells its position, 23 for row 2 and column 3, so that a transposed or
        // shifted grid is noticed.
        for (int c = 1; c <= kColumns; ++c) text += std::to_string(r * 10 + c) + (c == kColumns ? "\n" : " ");
    }
    WriteFile(world.dir / "head1.asc", text);
    WriteFile(world.dir / "head2.asc", text);
    Options options;
    options.gridRead = 1;
    ASSERT_EQ(world.Construct(options), 0) << world.Console();
    EXPECT_EQ(world.OwnGrid("gw_head_2")[2][3], 23);
    EXPECT_EQ(world.OwnGrid("gw_head_old_1")[2][3], 23);
    EXPECT_EQ(world.OwnGrid("gw_head_iter_2")[1][4], 14);
}

TEST(GroundwaterLakes, CheckOfTheLakeSection) {
    struct Case {
        const char* what;
        std::function<void(Options&)> prepare;
        int code;
        std::string logged;
    };
    const std::string rule = "\n=======================================\n";
    // The cases follow the order of the checks. Without a lake grid the section is not looked for;
    // with a switch of 0 the pond flag does not matter. The case with a missing method also lacks
    // a ponding grid, yet gives 17 and not 28, so the method is read before the grids are
    // compared.
    const Case cases[] = {
        {"no lake grid, no section", [](Options&) {}, 0,
         "no LAKE-grid was found in groundwater_flow\nLake modelling is switched off for groundwater_flow.\n"},
        {"lake grid, section missing", [](Options& o) { o.lakeCodes = true; }, 17,
         "error in control file, [lake_model]; (EOF)not found!"},
        {"lake switch 0 without a flag", [](Options& o) { o.lakeCodes = true; o.after = "[lake_model]\n0\n"; }, 0,
         "file gwflow"},
        {"lakes without the flag", [](Options& o) { o.lakeCodes = true; o.after = "[lake_model]\n1\n1\n"; }, 214,
         rule + "!!!! ERROR !!!! \n\nError in initialization method for [lake_model].\n"
         "pond_use must be set in groundwater_flow\nfor using the [lake_model]\n" + rule},
        {"lakes without ponding grid",
         [](Options& o) { o.lakeCodes = true; o.pondLine = "1\n"; o.after = "[lake_model]\n1\n1\n"; }, 28,
         "\nLAKE-grid was found, but no POND-Grid. For using lakes,\nboth grids must be present.\n" + rule},
        {"method 3",
         [](Options& o) {
             o.lakeCodes = true;
             o.pondLine = "1\n";
             o.ponding = true;
             o.after = "[lake_model]\n1\n3\n";
         },
         214, "!!!! ERROR !!!! \n\n Error in initialization method for [lake_model].\nLake initialization method (3) "
              "not valid.\n"},
        {"method missing", [](Options& o) { o.lakeCodes = true; o.pondLine = "1\n"; o.after = "[lake_model]\n1\n"; },
         17, "initialization method for ; groundwater_flownot found!"},
        {"method 2",
         [](Options& o) {
             o.lakeCodes = true;
             o.pondLine = "1\n";
             o.ponding = true;
             o.after = "[lake_model]\n1\n2\n";
         },
         0, "POND-Grid was found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World world;
        Options options;
        c.prepare(options);
        EXPECT_EQ(world.Construct(options), c.code);
        EXPECT_NE(world.Console().find(c.logged), std::string::npos) << world.Console();
        if (c.code != 0) {
            EXPECT_EQ(world.table.FirstFreeEntry(), world.firstFree);
        }
        // A failed construction may leave no module, so the pointer is tested before the control
        // file is checked for having been let go.
        if (world.module) {
            EXPECT_FALSE(world.module->controlFile);
        }
    }
}

TEST(GroundwaterControlPoint, HeaderAndRecordsByteForByte) {
    World world;
    Options options;
    options.controlCell = "2 3";
    ASSERT_EQ(world.Construct(options), 0) << world.Console();
    const auto file = world.dir / "gwpoint.txt";
    const std::string header =
        "YY\tMM\tDD\tHH\tcontrol_point_fluxes[2][3][lr: 1, 1]\t[lr: 1, 2]\t[lr: 1, 3]\t[lr: 1, 4]\t[lr: 1, up]\t"
        "[lr: 1, down]\t[lr: 2, 1]\t[lr: 2, 2]\t[lr: 2, 3]\t[lr: 2, 4]\t[lr: 2, up]\t[lr: 2, down]\t\n";
    EXPECT_EQ(ReadFile(file), header);
    gwflowclass& gw = *world.module;
    // The arguments are hour, day, month and year, whereas the record starts with year, month, day
    // and hour: 2026, 7, 1, 12.
    gw.BeginTimeStep(12, 1, 7, 2026);
    gw.RecordControlPointFluxes();
    gw.RecordControlPointFluxes();
    // Records are collected in memory, so the file still holds its header alone after two of them.
    EXPECT_EQ(ReadFile(file), header);
    gw.FlushBuffers();
    // The cell's own head comes first, then those of the row above, the column to the right, the
    // row below and the column to the left: 121, 111, 122, 131, 120. The baseflow ends the group,
    // and both layers start with equal heads.
    const std::string values = "\t121\t111\t122\t131\t120\t1.5e-08";
    const std::string record = "2026\t7\t1\t12" + values + values + "\n";
    EXPECT_EQ(ReadFile(file), header + record + record);
    // Two records fill 272 bytes, thus 136 bytes each with two layers.
    EXPECT_NE(world.Console().find("write " + file.string() + "(272 of 2097152 buffer-bytes)"), std::string::npos)
        << world.Console();
    // The first flush emptied the buffer, so a second one must not write the records again: the
    // header and two records remain.
    gw.FlushBuffers();
    EXPECT_EQ(LineCount(file), 3u);
}

TEST(GroundwaterControlPoint, FullBufferIsWritten) {
    World world;
    Options options;
    options.controlCell = "1 1";
    ASSERT_EQ(world.Construct(options), 0) << world.Console();
    gwflowclass& gw = *world.module;
    // The buffer takes whole records: 2097152 / 136 is 15420 with a remainder, and 15420 * 136 =
    // 2097120 bytes are used.
    ASSERT_EQ(gw.controlPoint.capacity, 15420);
    // Starts at 1 and so stops one record short of the capacity. The call after the loop fills the
    // buffer and must write it without a flush being asked for.
    for (int k = 1; k < 15420; ++k) gw.RecordControlPointFluxes();
    EXPECT_EQ(LineCount(world.dir / "gwpoint.txt"), 1u);
    EXPECT_EQ(world.Console().find("buffer-bytes"), std::string::npos);
    gw.RecordControlPointFluxes();
    EXPECT_EQ(gw.controlPoint.count, 0);
    EXPECT_EQ(LineCount(world.dir / "gwpoint.txt"), 15421u);
    EXPECT_NE(world.Console().find("(2097120 of 2097152 buffer-bytes)"), std::string::npos);
}

TEST(GroundwaterControlPoint, NeighboursBeyondTheEdge) {
    struct Case {
        const char* cell;
        std::vector<int> outside;  // positions 1..4 in a layer's six
    };
    // Position 0 is the cell itself; 1 to 4 are above, right, below and left. The corner 1 1 lacks
    // its neighbours above and to the left, the corner 3 4 those to the right and below. Such
    // places hold -8888 in both layers.
    for (const Case& c : {Case{"1 1", {1, 4}}, Case{"3 4", {2, 3}}}) {
        SCOPED_TRACE(c.cell);
        World world;
        Options options;
        options.controlCell = c.cell;
        ASSERT_EQ(world.Construct(options), 0) << world.Console();
        gwflowclass& gw = *world.module;
        gw.RecordControlPointFluxes();
        for (int l = 0; l < 2; ++l) {
            for (int p = 1; p <= 4; ++p) {
                const bool outside = std::find(c.outside.begin(), c.outside.end(), p) != c.outside.end();
                const double value = gw.controlPoint.values[static_cast<std::size_t>(6 * l + p)];
                EXPECT_EQ(value == -8888, outside) << l << " " << p;
            }
        }
    }
}

TEST(GroundwaterControlPoint, CellOfAnotherInstanceHasNoFile) {
    World world;
    Options options;
    options.controlCell = "2 2";
    options.otherInstance = true;
    ASSERT_EQ(world.Construct(options), 0) << world.Console();
    world.module->RecordControlPointFluxes();
    world.module->FlushBuffers();
    EXPECT_FALSE(std::filesystem::exists(world.dir / "gwpoint.txt"));
    EXPECT_EQ(world.module->controlPoint.capacity, 0);
}

TEST(GroundwaterControlPoint, FileThatCannotBeAppendedTo) {
    World world;
    std::filesystem::create_directory(world.dir / "out");
    Options options;
    options.controlCell = "2 2";
    options.pointFile = "out/gw.txt";
    ASSERT_EQ(world.Construct(options), 0) << world.Console();
    // Removed after construction, which has already created the file with its header. Opening it
    // again fails at the flush, with code 65 instead of the 62 for a file that cannot be created.
    std::filesystem::remove_all(world.dir / "out");
    world.module->RecordControlPointFluxes();
    EXPECT_EQ(ThrownCode([&] { world.module->FlushBuffers(); }), 65);
    EXPECT_NE(world.Console().find("error opening file " + (world.dir / "out/gw.txt").string()),
              std::string::npos);
}

TEST(GroundwaterRun, LinksPass) {
    World world;
    ASSERT_EQ(world.Construct(Options{}), 0) << world.Console();
    gwflowclass& gw = *world.module;
    TracerDefinition tracers[2];
    int error = -1;
    gw.InitTracers(error, 0, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    // Entry 1 is the first one used, as with the tracers, hence two elements for a single one.
    RiverflowRecord rivers[2];
    SubbasinTracerArray runoff;
    gw.SetRiverflowTable(rivers);
    gw.SetTotalRunoff(&runoff);
    EXPECT_EQ(gw.riverflowTable, rivers);
    EXPECT_EQ(gw.totalRunoff, &runoff);
    gw.SetInitialized(1);
    gw.BeginTimeStep(6, 2, 3, 2026);
    EXPECT_EQ(gw.stepHour, 6);
    EXPECT_NE(world.Console().find("groundwater_flow 2.3.2026 6. h "), std::string::npos) << world.Console();
    EXPECT_EQ(ThrownCode([&] { gw.Step(6, 2, 3, 2026); }), 0);

    // A tracer links without a statistic registry.
    gw.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0) << world.Console();
    EXPECT_EQ(gw.tracerCount, 1);
}

TEST(GroundwaterOutputs, EndOfStepWritesTheGridsOfTheirCodes) {
    World world;
    ASSERT_EQ(world.Construct(Options{}), 0) << world.Console();
    world.module->BeginTimeStep(6, 2, 3, 2026);
    world.module->EndTimeStep(6, 2, 3, 2026);
    // Heads have code 1 (every step), x-fluxes 0, y-fluxes 2 (dated), balances 3 (run end).
    EXPECT_TRUE(std::filesystem::exists(world.dir / "head1.asc"));
    // The start heads come from the groundwater distance here, so a head file in the directory can
    // stem just from the end of the step.
    EXPECT_TRUE(std::filesystem::exists(world.dir / "head2.asc"));
    EXPECT_FALSE(std::filesystem::exists(world.dir / "qx1.asc"));
    EXPECT_FALSE(std::filesystem::exists(world.dir / "gw_transmissivity_x_1"));
}

TEST(GroundwaterRelease, RecordsOnlyWhenInitialisedAndEveryEntryFree) {
    // A record is pending in both runs. Releasing a module that was not initialised discards it
    // and leaves the header; an initialised one writes it out first.
    for (const int initialised : {0, 1}) {
        SCOPED_TRACE(initialised);
        World world;
        Options options;
        options.controlCell = "2 2";
        ASSERT_EQ(world.Construct(options), 0) << world.Console();
        gwflowclass& gw = *world.module;
        gw.SetInitialized(initialised);
        gw.RecordControlPointFluxes();
        gw.ReleaseModule();
        EXPECT_EQ(LineCount(world.dir / "gwpoint.txt"), initialised ? 2u : 1u);
        EXPECT_EQ(world.table.FirstFreeEntry(), world.firstFree);
        // FirstFreeEntry tells no more than where the first gap is. The loop also finds an entry
        // left behind further up.
        for (int i = world.firstFree; i < 1000; ++i) {
            ASSERT_TRUE(world.table[i].internalName.empty() && world.table[i].data == nullptr) << i;
        }
        EXPECT_TRUE(gw.layers.empty());
        EXPECT_NE(world.Console().find("deleting module groundwater_flow"), std::string::npos);
    }
}
