// Construction of the soil model: its control-file sections, the checks
// that end it, the grids it borrows and registers, and their release.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>

#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Each grid row is a subbasin of its own: row 1 is zone 1, row 2 is zone 2 and row 3 is zone 3. A
// change to cell [2][3] therefore concerns subbasin 2.
class SoilConstruction : public SoilFixture {
protected:
    void SetUp() override { MakeCatchment(3, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}); }
};

// Zones 1..8 on a 3 x 3 grid whose last cell also belongs to zone 8.
class SubbasinTable : public SoilFixture {
protected:
    void SetUp() override { MakeCatchment(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 8}); }
};

// A table column is valid from its code up to the next listed code, and kelsqd is turned from
// hours into minutes. With codes 1 8 and values 1 2, subbasins 1 to 7 take 1 x 60 = 60 and
// subbasin 8 takes 2 x 60 = 120.
TEST_F(SubbasinTable, GroupsCopyTheSubbasinBeforeThem) {
    struct Case {
        const char* name;
        std::string table;
        std::vector<double> kelsqd;  // per subbasin 1..8, minutes
    };
    // Subbasin 1 gets a column even when the codes start at 3, so these rows have three values:
    // for 1 and 2, for 3 to 7 and for 8. The 0.0005 comes out as 0.06 and not as 0.0005 x 60 =
    // 0.03, so a very small kelsqd is raised to a lower limit.
    const std::string rest = "1 1 1\n1 1 1\n5 5 5\n0.1 0.1 0.1\n0 0 0\n";
    const Case cases[] = {
        {"first and last", "1 8\n1 2\n1 1\n1 1\n5 5\n0.1 0.1\n0 0\n", {60, 60, 60, 60, 60, 60, 60, 120}},
        {"smallest code counts as listed", "3 8\n0.0005 1 2\n" + rest, {0.06, 0.06, 60, 60, 60, 60, 60, 120}},
        {"codes over two lines", "3\n8\n0.5 1 2\n" + rest, {30, 30, 60, 60, 60, 60, 60, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionOptions options;
        options.table = c.table;
        ASSERT_EQ(Construct(options), 0) << Console();
        for (int j = 1; j <= 8; ++j) {
            EXPECT_NEAR(soil->kelsqd[static_cast<std::size_t>(j)], c.kelsqd[static_cast<std::size_t>(j - 1)], 1e-12)
                << j;
            EXPECT_EQ(soil->subbasinCodes[static_cast<std::size_t>(j)], j);
        }
        soil->FinishModel(false);
    }
}

// A negative kelsqlat is held as 0, a positive one as 1 / value: -1 applies to subbasins 1 to 7,
// and 4 gives subbasin 8 the inverse 1 / 4 = 0.25. A value of 0 has no inverse and ends
// construction with 10, as the next test shows.
TEST_F(SubbasinTable, KelsqlatIsHeldAsItsInverse) {
    SectionOptions options;
    options.table = "1 8\n1 1\n1 1\n1 1\n-1 4\n0.1 0.1\n0 0\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(soil->inverseKelsqlat[1], 0.0);
    EXPECT_EQ(soil->inverseKelsqlat[7], 0.0);
    EXPECT_EQ(soil->inverseKelsqlat[8], 0.25);
    EXPECT_EQ(soil->maxBaseflow[8], 0.1);
    EXPECT_EQ(soil->GetDirectRunoffRecessionConstants(), soil->kelsqd.data());
    soil->FinishModel(false);
}

// Codes are read until the largest subbasin, 8, is reached, so after 1 3 the following lines are
// taken for codes too. The repeated 1 1 passes; the first number without a subbasin stops the
// reading. The index in code[...] matches the last code read, 0 before the first one.
TEST_F(SubbasinTable, BadTablesFailWithTen) {
    struct Case {
        const char* name;
        std::string table;
        std::string message;
    };
    const std::string hint = "\npossible error by using the same parameters\nfor groups of subbasins:";
    const Case cases[] = {
        // A short codes line goes on with the next lines: here the storage mode.
        {"codes line short of the largest code", "1 3\n1 1\n",
         "error! there is no code 0 (from " + (dir / "run.ctl").string() + ") for a subbasin in unsatzon_model" + hint},
        {"unreadable code", "1 3\nx\n", "error reading code[3] for unsatzon_model" + hint},
        {"code without subbasin", "1 9\n", "error! there is no code 9 (from " + (dir / "run.ctl").string() +
                                               ") for a subbasin in unsatzon_model" + hint},
        {"first code unreadable", "x\n", "error reading code[0] for unsatzon_model" + hint},
        {"row short of values", "1 8\n1 x\n", "error reading kelsqd[8] for unsatzon_model" + hint},
        {"QB row", "1 8\n1 1\n1 1\n1 1\n1 1\n1 x\n",
         "error reading QB-Red.Faktor[8] for unsatzon_model" + hint},
        {"kelsqlat 0", "1 8\n1 1\n1 1\n1 1\n1 0\n", "kelsqlat of subbasin 8 in unsatzon_model is 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        SectionOptions options;
        options.table = c.table;
        EXPECT_EQ(Construct(options), 10);
        EXPECT_NE(Console().find("\n-----------------error------------\n" + c.message), std::string::npos)
            << Console();
    }
}

// The tuning section takes its keys in either order and ends at the first blank line: in the first
// case the later max_error = 1 is not seen and 0.0001 stays. A last line without a line end is
// dropped, which leaves the defaults 1e-5 and 100. With a heat switch of 0 or -1 reading stops
// after the switch.
TEST_F(SoilConstruction, OptionalSectionsAndTheirDefaults) {
    struct Case {
        const char* name;
        std::string after;
        double maxError;
        double maxIterations;
        int heatSwitch;
    };
    const Case cases[] = {
        {"tuning with blanks", "[unsatzon_tuning]\nmax_iterations = 50\nmax_error = 0.0001\n\nmax_error = 1\n", 0.0001,
         50, 0},
        {"tuning without blanks", "[unsatzon_tuning]\n  \tmax_error=0.002\nmax_iterations=7\n\n", 0.002, 7, 0},
        {"tuning line at the file end is not parsed", "[unsatzon_tuning]\nmax_error = 0.5", 1e-5, 100, 0},
        {"heat switch 0 reads nothing more", "[heat_transfer]\n0 switch\nnot a number\n", 1e-5, 100, 0},
        {"negative heat switch", "[heat_transfer]\n-1 switch\nnot a number\n", 1e-5, 100, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SectionOptions options;
        options.after = c.after;
        ASSERT_EQ(Construct(options), 0) << Console();
        EXPECT_EQ(soil->max_error, c.maxError);
        EXPECT_EQ(soil->max_iterations, c.maxIterations);
        EXPECT_EQ(soil->heatSwitch, c.heatSwitch);
        EXPECT_EQ(soil->dTModFactor, 1.22);
        EXPECT_EQ(soil->reducedPermafrostKsat, 1e-9);
        soil->FinishModel(false);
    }
}

// With the grids in place the heat switch decides: -1 skips permafrost without asking for its
// section, while 0, which is also the value without a heat section, makes the section required and
// its absence an error 17.
TEST_F(SoilConstruction, PermafrostIsReadOnlyWithHeatSwitchZeroAndItsGrids) {
    for (const char* name : {"PermafrostThawDepth", "SnowFreeDaysGrid", "ThawCoeffPermaFrost"}) AddFilled(name, 0);
    SectionOptions options;
    options.after = "[heat_transfer]\n-1\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(soil->permafrostThawDepth, nullptr);
    soil->FinishModel(false);

    options.after = "[permafrost]\n1\n2.5\n10\nthaw.stat 0\n2e-8 reduced k_sat\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(soil->reducedPermafrostKsat, 2e-8);
    EXPECT_NE(soil->permafrostThawDepth, nullptr);
    soil->FinishModel(false);

    options.after = "";
    EXPECT_EQ(Construct(options), 17);
    EXPECT_NE(Console().find("error in control file, [permafrost]; (EOF)not found!"), std::string::npos);
}

// For method 2 nothing is read after the storage file name, so a foreign section header may follow
// at once. Method 3 first reads four more lines, for the minimum step and the substep grid, and
// the same header then follows those.
TEST_F(SoilConstruction, MethodTwoEndsAfterTheStorageFileName) {
    SectionOptions options;
    options.after = "[next_section]\n";  // would fail if read as line 82
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(*soil->GetStorageFileName(), "storage.ftz_0");
    soil->FinishModel(false);

    options.methode = 3;
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(soil->minimumDynamicStep, 30);
    EXPECT_EQ(soil->substepGridLine.name, "substeps.asc");
    EXPECT_NE(FindEntry("number_of_substeps"), 0);
    soil->FinishModel(false);
}

// The pair 0 0 of the default options is accepted, but 0 3 passes the row check and fails on the
// column. In the last case the table is broken too, and code 91 instead of 10 shows that the
// method is checked before the table is read.
TEST_F(SoilConstruction, FailuresOfTheSectionHaveTheirTexts) {
    struct Case {
        const char* name;
        std::string cell;
        int methode;
        std::string table;
        int code;
        std::string message;
    };
    // The console shows the messages without their level prefix.
    const std::string head = "in modul unsatzon_model:\n";
    const std::string good = SectionOptions().table;
    const Case cases[] = {
        {"row above the grid", "4 1", 2, good, 8,
         head + "row index (4) for output-cell must be between 1 and 3 (Input as row col) "},
        {"negative row", "-1 1", 2, good, 8,
         head + "row index (-1) for output-cell must be between 1 and 3 (Input as row col) "},
        {"row 0 with a column", "0 3", 2, good, 9,
         head + "column index (3) for output-cell must be between 1 and 3 (Input as row col) "},
        {"method 4 before a broken table", "1 1", 4, "broken\n", 91,
         head + "invalid method (4)\npossible values are:\n 2 for Finite Differences with fixed timestep\n 3 for "
                "Finite Differences with dynamically calculated timestep\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        console.str("");
        SectionOptions options;
        options.controlCell = c.cell;
        options.methode = c.methode;
        options.table = c.table;
        EXPECT_EQ(Construct(options), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
    }
    // A row without active cells has an empty range.
    ranges[2] = {0, -1};
    SectionOptions options;
    options.controlCell = "2 1";
    // Column 1 is inside the grid, but a range from 0 to -1 holds no column. The row check passes,
    // and the column check ends with 9.
    EXPECT_EQ(Construct(options), 9);
}

TEST_F(SoilConstruction, MissingGridsFailWithThirtyThree) {
    SetLandUseLayers(3);
    table[FindEntry("real_transpiration0")].internalName = "moved";
    EXPECT_EQ(Construct(SectionOptions()), 33);
    EXPECT_NE(Console().find("real_transpiration0 not found in memory,\nThese data are needed within unsatzon_model"),
              std::string::npos);
    table[FindEntry("moved")].internalName = "real_transpiration0";
    // landuse3 and pot_transpiration3 are required with three layers.
    table[FindEntry("pot_transpiration3")].internalName = "moved";
    EXPECT_EQ(Construct(SectionOptions()), 33);
    table[FindEntry("moved")].internalName = "pot_transpiration3";
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    EXPECT_EQ(soil->singlePoint[unsatzonmodellklasse::kOtherData].valueCount, 6 * 3 + 19);
    soil->FinishModel(false);
}

TEST_F(SoilConstruction, NoFreeEntryFailsBeforeAnyGridIsMade) {
    std::vector<std::string> names;
    // Takes every entry from the first free one up to 999, so the first grid to be registered
    // finds no room.
    for (int i = table.FirstFreeEntry(); i <= 999; ++i) table[i].internalName = "taken" + std::to_string(i);
    EXPECT_EQ(Construct(SectionOptions()), 12);
    EXPECT_NE(Console().find("no more free grids in memeory, (max. 1000)!"), std::string::npos);
    EXPECT_EQ(FindEntry("theta"), 0);
}

TEST_F(SoilConstruction, GlacierGridAndSubbasinFlags) {
    Grid& glacier = AddFilled("GlacierizedCells", kNodata);
    // This grid makes the model look for a glacier grid. On its own it leads to failure 33 over
    // ice_firn; GlacierizedCells meets the need here.
    AddFilled("GlacierMassBalance", 0);
    glacier[2][3] = 0;  // a value of 0 still marks the subbasin
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    EXPECT_EQ(soil->glacierGrid, &glacier);
    ASSERT_EQ(soil->glacierSubbasins.size(), 4u);
    EXPECT_EQ(soil->glacierSubbasins[1].flag, 0);
    EXPECT_EQ(soil->glacierSubbasins[2].flag, 1);
    EXPECT_EQ(soil->glacierSubbasins[3].flag, 0);
    soil->FinishModel(false);
}

// The capacity comes in metres and is converted in the borrowed grid itself: 0.05 x 1000 = 50. The
// cell with zone 0 is converted as well, and only the nodata cell [1][2] keeps its 0.05.
TEST_F(SoilConstruction, PondsAreHeldInMillimetresOnEveryZoneCell) {
    soilZoneGrid[1][1] = 0;
    soilZoneGrid[1][2] = kNodata;
    Grid& pond = AddFilled("max_ponding_storage", 0.05);
    AddFilled("flow_times", 0);
    SectionOptions options;
    options.pond = 1;
    options.interaction = 1;
    // Code 0 is a subbasin, though not one the table can list.
    options.table = "1 3\n1 1\n1 1\n1 1\n5 5\n0.1 0.1\n0 0\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_NEAR(pond[1][1], 50, 1e-12);
    EXPECT_NEAR(pond[3][3], 50, 1e-12);
    EXPECT_EQ(pond[1][2], 0.05);
    // The tag joins one part per active option: ft for the flow times grid, srf1 for interaction
    // 1, po for ponds.
    EXPECT_EQ(soil->optionTag, "+ft,+srf1+po,");
    EXPECT_EQ(Console().find("There was no flow travel time grid"), std::string::npos);
    soil->FinishModel(false);
}

TEST_F(SoilConstruction, WithoutFlowTimesTheInfoIsLoggedOnce) {
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    const std::string text = "There was no flow travel time grid for surface runoff read in\n";
    ASSERT_NE(Console().find(text), std::string::npos);
    EXPECT_EQ(Console().find(text), Console().rfind(text));
    EXPECT_EQ(soil->optionTag, "");
    soil->FinishModel(false);
}

TEST_F(SoilConstruction, WritesItsLayerCountIntoTheSoilTableAndHeatDefaults) {
    // Here -1 stands for a heat capacity that the soil table does not give. Construction replaces
    // it with the value from the heat section, 900, while the given density of 1200 is kept.
    soils[1].DryHeatCapacity.assign(4, -1);
    soils[1].DryDensity.assign(4, 1200);
    AddFilled("temperature", 5);
    SectionOptions options;
    std::string heat = "[heat_transfer]\n1\n1 method\n0\n0\n";
    for (int i = 5; i <= 23; ++i) heat += (i == 7 ? "900" : i == 18 ? "1.5" : "1") + std::string("\n");
    heat += (dir / "temper.txt").string() + "\nthaw.stat 0\ntemper.stack\n0\nthaw.asc\n0\n";
    options.after = heat;
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(soils[0].layerCount, 3);
    EXPECT_EQ(soil->dTModCDrySoil, 900);
    EXPECT_EQ(soils[1].DryHeatCapacity[2], 900);
    EXPECT_EQ(soils[1].DryDensity[2], 1200);
    EXPECT_EQ(soils[1].KMinFrozenSoil, 1);  // dTModKmin as read
    const auto curve = soils[1].liquidFractionCurve.Table(2);
    EXPECT_TRUE(std::any_of(curve.begin(), curve.end(), [](double v) { return v != 0; }));
    EXPECT_TRUE(std::filesystem::exists(dir / "temper.txt"));
    EXPECT_TRUE(std::filesystem::exists(dir / "T_Lower_Boundary_Condition"));
    soil->FinishModel(false);
}

// The table with its names, files and data pointers as the fixture made it.
std::vector<std::tuple<std::string, std::string, Grid*, GridStack*>> Snapshot(const MemoryGridTable& table) {
    std::vector<std::tuple<std::string, std::string, Grid*, GridStack*>> entries;
    // Entry 0 is left out, because FindEntry uses 0 for a name it does not find. Pointers are
    // compared by address, so values changed inside a grid do not show in a snapshot.
    for (int i = 1; i < 1000; ++i)
        entries.emplace_back(table[i].internalName, table[i].fileName, table[i].data, table[i].stack);
    return entries;
}

TEST_F(SoilConstruction, ReleaseLeavesTheMemoryGridTableAsFound) {
    const auto before = Snapshot(table);
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    EXPECT_NE(FindEntry("theta"), 0);
    EXPECT_NE(Snapshot(table), before);
    soil->FinishModel(false);
    EXPECT_EQ(Snapshot(table), before);

    // Fails with 33 after its grids are registered, when it chooses the glacier grid.
    AddFilled("GlacierMassBalance", 0);
    const auto withGlacier = Snapshot(table);
    EXPECT_EQ(Construct(SectionOptions()), 33);
    EXPECT_NE(Console().find("ice_firn not found in memory"), std::string::npos);
    // FinishModel is not called here: a construction that fails must itself give back the entries
    // it registered.
    EXPECT_EQ(Snapshot(table), withGlacier);
}

TEST_F(SoilConstruction, StepGridsStartOnTheCatchmentOnly) {
    soilZoneGrid[3][3] = kNodata;
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    const Grid& slope = *table[FindEntry("tangens_beta")].data;
    // The grid holds the angle in radians and not its tangent: 45 degrees give about 0.7854, where
    // the tangent would be 1. The shortened pi must match the model's, since the full one would
    // differ by far more than 1e-15.
    EXPECT_NEAR(slope[1][1], 45 * 3.141592653 / 180, 1e-15);
    EXPECT_EQ(slope[3][3], kNodata);
    // These two start at 0 outside the catchment as well, unlike directflow, which is nodata
    // there.
    for (const char* name : {"GWTableExtern", "Balance"}) EXPECT_EQ((*table[FindEntry(name)].data)[3][3], 0.0);
    const Grid& direct = *table[FindEntry("directflow")].data;
    EXPECT_EQ(direct[1][1], 0.0);
    EXPECT_EQ(direct[3][3], kNodata);
    EXPECT_EQ(FindEntry("ETR2ETP"), 0);  // without an irrigation table
    EXPECT_EQ(FindEntry("drainage_flow"), 0);
    soil->FinishModel(false);
}

}  // namespace

namespace {

// Construction checks the type of each cell, so no later step indexes the soil table with a type
// it lacks.
TEST_F(SoilConstruction, SoilTypeOutsideTheTableFailsWith30) {
    (*table[FindEntry("soil_types")].data)[2][3] = 2;
    EXPECT_EQ(Construct(SectionOptions()), 30);
    EXPECT_NE(Console().find("soil type 2.000000 of cell (row 2, column 3) in soil_types has no entry in the soil "
                             "table of unsatzon_model"),
              std::string::npos);
}

}  // namespace
