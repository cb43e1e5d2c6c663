// The initial soil state: the column kernels and the state a construction
// builds or reads for each storage-grid read mode.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "soil/soil_column.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_record.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Boundaries of L layers of 0.25 m below a surface at 100 m.
std::vector<double> Boundaries(int layers) {
    // A profile of L layers has L + 1 boundaries: index 0 is the surface and index l the lower
    // edge of layer l, so 10 layers end at 97.5 m.
    std::vector<double> z(static_cast<std::size_t>(layers) + 1);
    for (int l = 0; l <= layers; ++l) z[static_cast<std::size_t>(l)] = 100 - 0.25 * l;
    return z;
}

TEST(SoilColumn, ReferenceLayer) {
    struct Case {
        const char* name;
        int layers;
        double divisor;
        int expected;
    };
    // The layer is the number of layers over the divisor, kept within 0 and layers - 1. 10 / 2
    // gives 5, 10 / 1 = 10 is cut to 9, and -5 is raised to 0. A quotient of 0.1 gives 1, not 0.
    const Case cases[] = {
        {"ten layers, divisor 2", 10, 2, 5},
        {"divisor 1 puts it at the bottom", 10, 1, 9},
        {"divisor 0 is not finite", 10, 0, 9},
        {"negative divisor", 10, -2, 0},
        {"one layer", 1, 0, 0},
        {"large divisor", 10, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(soil_column::ReferenceLayerFromDivisor(c.layers, c.divisor), c.expected);
    }
    const std::vector<double> z = Boundaries(10);
    // The table is given as a negative distance from the surface, and the result counts from 0. A
    // table exactly on a boundary belongs to the layer above it: -0.25 gives 0 and -0.5 gives 1,
    // while -0.6 is already in the third layer.
    EXPECT_EQ(soil_column::ReferenceLayerFromTable(-0.05, z, 10), 0);
    EXPECT_EQ(soil_column::ReferenceLayerFromTable(-0.25, z, 10), 0);
    EXPECT_EQ(soil_column::ReferenceLayerFromTable(-0.5, z, 10), 1);
    EXPECT_EQ(soil_column::ReferenceLayerFromTable(-0.6, z, 10), 2);
    EXPECT_EQ(soil_column::ReferenceLayerFromTable(-5, z, 10), 9);  // below the profile
}

TEST(SoilColumn, GroundwaterTableWalk) {
    const std::vector<double> z = Boundaries(4);
    const std::vector<double> sat(5, 0.4);
    struct Case {
        const char* name;
        std::vector<double> theta;
        bool keep;
        double distance;
        int level;
        double thetaAbove;
    };
    // The walk goes up from the bottom for as long as the layers are saturated. In the first case
    // it stops below layer 2, so the table is the upper edge of layer 3, 0.5 m down, and
    // thetaAbove is the 0.3 of layer 2. If the bottom layer alone is saturated, no level is found:
    // level 0, the distance of the profile's bottom and the content of layer 1.
    const Case cases[] = {
        {"saturated from layer 3 down", {0.4, 0.2, 0.3, 0.4, 0.4}, false, -0.5, 3, 0.3},
        {"all saturated, distance kept", {0.4, 0.4, 0.4, 0.4, 0.4}, true, -0.05, 1, 0.4},
        {"only the bottom layer saturated", {0.4, 0.2, 0.3, 0.35, 0.4}, false, -1.0, 0, 0.2},
        {"a saturated layer above a dry one is not reached", {0.4, 0.4, 0.2, 0.4, 0.4}, false, -0.5, 3, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without `keep` a distance of 0 goes in, so the expected value can come only from the
        // walk. With it, the given distance must come back unchanged.
        const auto table = soil_column::FindGroundwaterTable(c.theta, sat, z, 4, c.keep, c.keep ? c.distance : 0);
        EXPECT_NEAR(table.distance, c.distance, 1e-12);
        EXPECT_EQ(table.level, c.level);
        EXPECT_EQ(table.thetaAbove, c.thetaAbove);
    }
}

TEST(SoilColumn, DrainageLayerAndRootZone) {
    const std::vector<double> z = Boundaries(3);
    // The result is a layer number, with 0 for a drain practically at the surface. 0.26 m is 1 cm
    // past the edge of layer 1 and still counts as layer 1; 0.3 m falls in layer 2.
    EXPECT_EQ(soil_column::DrainageLayer(0.005, z, 3), 0);
    EXPECT_EQ(soil_column::DrainageLayer(0.26, z, 3), 1);
    EXPECT_EQ(soil_column::DrainageLayer(0.3, z, 3), 2);
    EXPECT_EQ(soil_column::DrainageLayer(2.0, z, 3), 3);  // below the profile

    const std::vector<double> theta = {0.4, 0.3, 0.2, 0.1};
    const std::vector<double> thickness(4, 0.25);
    // With no root depth there is nothing to average over, and the content of layer 1 is returned
    // instead of a division by zero.
    EXPECT_EQ(soil_column::RootZoneMoisture(0, theta, thickness, z, 3), 0.3);
    // Roots of 0.375 m take all of layer 1, 0.3 * 0.25 = 0.075, and half of layer 2, 0.2 * 0.125 =
    // 0.025; the mean is 0.1 / 0.375 = 0.267.
    EXPECT_NEAR(soil_column::RootZoneMoisture(0.375, theta, thickness, z, 3), (0.075 + 0.2 * 0.125) / 0.375, 1e-12);
    // Roots below the profile: the missing part counts as dry.
    EXPECT_NEAR(soil_column::RootZoneMoisture(1.5, theta, thickness, z, 3), (0.15 - 1e-9) / 1.5, 1e-12);
}

// Ten layers of 0.1 m on a 3 by 3 grid whose last cell is nodata in the zone grid, so each test
// can also check what is left in a cell outside the model. The stacks are indexed by row, column
// and layer, with 0 for the surface.
class InitialState : public SoilFixture {
protected:
    void SetUp() override { MakeCatchment(3, 3, {1, 1, 1, 2, 2, 2, 3, 3, kNodata}, 10); }
    double Theta(int r, int c, int l) const { return soil->thetaStack[r][c][l]; }
    double Z(int r, int c, int l) const { return soil->geodeticHeadStack[r][c][l]; }
    // An ASCII grid of the fixture's geometry with one value everywhere.
    std::string WriteAsciiGrid(const std::string& name, double value) const {
        std::string text = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 1000\nNODATA_value -9999\n";
        // The value also goes into cell (3,3), which the zone grid excludes. A nodata result there
        // therefore comes from the zones and not from this file.
        for (int r = 0; r < 3; ++r) text += std::to_string(value) + " " + std::to_string(value) + " " +
                                            std::to_string(value) + "\n";
        testing_support::WriteFile(dir / name, text);
        return (dir / name).string();
    }
};

TEST_F(InitialState, ComputedColumnsStandInEquilibriumAboveTheReferenceLayer) {
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    const SoilTypeRecord& s = soils[1];
    EXPECT_EQ(Z(1, 1, 0), 100);
    EXPECT_NEAR(Z(1, 1, 10), 99, 1e-12);
    EXPECT_EQ(Theta(1, 1, 0), 0.4);
    // Suction grows by the 0.1 m between layer centres on the way up from saturated layer 6: layer
    // 5 stands at 0.1 m and layer 1 at 0.5 m.
    for (int l = 1; l <= 5; ++l) EXPECT_NEAR(Theta(1, 1, l), s.GetThetaFromSuction(l, (6 - l) * 0.1), 1e-12) << l;
    for (int l = 6; l <= 10; ++l) EXPECT_EQ(Theta(1, 1, l), 0.4) << l;
    const double l3Centre = (Z(1, 1, 2) + Z(1, 1, 3)) / 2;
    // The head is the height of the layer's centre less its suction: 99.75 - 0.3 = 99.45 m for
    // layer 3, the height of layer 6's centre. An equal head in all layers is what equilibrium
    // means.
    EXPECT_DOUBLE_EQ(soil->hydraulicHeadStack[1][1][3], l3Centre - s.GetSuctionFromTheta(3, Theta(1, 1, 3)));
    EXPECT_EQ(soil->groundwaterLevel[1][1], 6);
    // The table lies at the upper edge of layer 6, which is boundary 5, so the distance is -0.5 m.
    EXPECT_NEAR(soil->groundwaterDistance[1][1], Z(1, 1, 5) - Z(1, 1, 0), 1e-12);
    EXPECT_EQ(soil->thetaInGroundwaterLevel[1][1], Theta(1, 1, 5));
    // Outside the zone grid.
    EXPECT_EQ(soil->groundwaterLevel[3][3], kNodata);
    EXPECT_EQ(Theta(3, 3, 4), kNodata);
    EXPECT_EQ(soil->qDownStack[1][1][4], 0.0);
    EXPECT_EQ(soil->qDownStack[3][3][4], kNodata);
    EXPECT_EQ(soil->baseflowGrid[1][1], 0.0);
    soil->FinishModel(false);

    SectionOptions bottom;
    bottom.iniGwLevel = 1;  // reference layer at the bottom: no saturated layer above it
    ASSERT_EQ(Construct(bottom), 0) << Console();
    // Only the bottom layer is saturated here, which the table walk reports as level 0 with the
    // distance of the profile's bottom.
    EXPECT_EQ(soil->groundwaterLevel[1][1], 0);
    EXPECT_NEAR(soil->groundwaterDistance[1][1], -1.0, 1e-12);
    EXPECT_EQ(soil->thetaInGroundwaterLevel[1][1], Theta(1, 1, 1));
    soil->FinishModel(false);
}

TEST_F(InitialState, ModeTwoTakesTheTableFromItsGrid) {
    SectionOptions options;
    options.storageMode = 2;
    // A table 0.05 m down lies in the first layer, so the whole column starts saturated.
    options.gridNames[unsatzonmodellklasse::kGridGwStand] = WriteAsciiGrid("gwd.asc", -0.05);
    ASSERT_EQ(Construct(options), 0) << Console();
    for (int l = 1; l <= 10; ++l) EXPECT_EQ(Theta(2, 2, l), 0.4) << l;
    EXPECT_EQ(soil->groundwaterLevel[2][2], 1);
    // The distance must be exactly the one read; recomputed from the saturated layers it would be
    // a layer boundary instead.
    EXPECT_EQ(soil->groundwaterDistance[2][2], -0.05);
    EXPECT_EQ(soil->thetaInGroundwaterLevel[2][2], 0.4);
    EXPECT_EQ(soil->groundwaterDistance[3][3], kNodata);
    soil->FinishModel(false);
}

TEST_F(InitialState, ModesOneAndThreeReadTheStateOfAnEarlierRun) {
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    SectionOptions reading;
    reading.storageMode = 3;
    // Sets the grid's path in the options of the later runs and returns it, so the same name is
    // used for writing now and for reading then.
    auto name = [&](int pair, const char* file) { return reading.gridNames[pair] = (dir / file).string(); };
    soil->WriteGridStack(name(unsatzonmodellklasse::kGridTheta, "theta.stk"), soil->thetaStack, 10, true);
    soil->WriteGridStack(name(unsatzonmodellklasse::kGridHgeo, "hgeo.stk"), soil->geodeticHeadStack, 10, true);
    soil->WriteGridStack(name(unsatzonmodellklasse::kGridHh, "hh.stk"), soil->hydraulicHeadStack, 10, true);
    soil->WriteGridStack((dir / "nine.stk").string(), soil->thetaStack, 9, true);
    // Kept in a local, because the module it comes from is replaced by the next construction.
    const double storedTheta = Theta(1, 2, 3);
    // This value and the 4 below are ones a computed start would not give (0 and 6), so finding
    // them later shows that the grids were read.
    soil->baseflowGrid[1][2] = 6;
    soil->groundwaterLevel[2][1] = 4;
    soil->WriteGrid(name(unsatzonmodellklasse::kGridGwStand, "gwd.asc"), soil->groundwaterDistance, true, false);
    soil->WriteGrid(name(unsatzonmodellklasse::kGridGwLevel, "level.asc"), soil->groundwaterLevel, true, false);
    soil->WriteGrid(name(unsatzonmodellklasse::kGridGwTheta, "gwtheta.asc"), soil->thetaInGroundwaterLevel, true,
                    false);
    soil->WriteGrid(name(unsatzonmodellklasse::kGridDeltaGw, "baseflow.asc"), soil->baseflowGrid, true, false);
    // Changed only after the valid level grid is on disk. With ten layers, 11 is one past the
    // highest level allowed.
    soil->groundwaterLevel[2][1] = 11;
    soil->WriteGrid((dir / "level11.asc").string(), soil->groundwaterLevel, true, false);
    soil->FinishModel(false);

    ASSERT_EQ(Construct(reading, 2), 0) << Console();
    EXPECT_DOUBLE_EQ(Theta(1, 2, 3), storedTheta);
    EXPECT_EQ(soil->groundwaterLevel[2][1], 4);
    // The file holds mm per sub-step, the model m/s. With two sub-steps an hour the divisor is 60
    // * 60000 / 2 = 1800000, so 6 mm become 3.33e-6 m/s, the same as 0.006 m in 1800 s.
    EXPECT_NEAR(soil->baseflowGrid[1][2], 6 / (60 * 60000.0 / 2), 1e-15);
    // Mode 3 leaves the storage section alone: the link step completes.
    int error = -1;
    soil->InitTracers(error, 0, {}, &registry, 200);
    EXPECT_EQ(error, 0) << Console();
    // This call must come before the mode 1 run, which reads the storage section written here.
    soil->FinishModel(false);

    // Mode 1 also reads the storage section the mode-3 run left at its end.
    reading.storageMode = 1;
    // The state is looked for in the place where the run before has left it.
    settings.InitialStateDirectory = settings.DefaultOutputDirectory;
    ASSERT_EQ(Construct(reading), 0) << Console();
    soil->InitTracers(error, 0, {}, &registry, 200);
    EXPECT_EQ(error, 0) << Console();
    soil->FinishModel(false);

    // Only this path changes, so the level grid is the one thing that can make the construction
    // fail.
    reading.gridNames[unsatzonmodellklasse::kGridGwLevel] = (dir / "level11.asc").string();
    EXPECT_EQ(Construct(reading), 13);
    EXPECT_NE(Console().find("groundwater level 11.000000 of cell (row 2, column 1) in " +
                             (dir / "level11.asc").string() + " must lie between 0 and 10"),
              std::string::npos)
        << Console();

    reading.gridNames[unsatzonmodellklasse::kGridTheta] = (dir / "nine.stk").string();
    EXPECT_EQ(Construct(reading), 13);
    // The message names both counts, 9 in the stack and the 10 the soil has.
    EXPECT_NE(Console().find("wrong number of levels in stack " + (dir / "nine.stk").string() +
                             " (there are 9 level, it must be 10"),
              std::string::npos);
}

TEST_F(InitialState, DrainageLevelsStartFromTheDrainDepth) {
    Grid& depth = AddFilled("drainage_depth", 0.25);
    // 0.005 m is too shallow to reach a layer and gives level 0. The other cells' 0.25 m lies in
    // layer 3, between 0.2 and 0.3 m.
    depth[1][1] = 0.005;
    AddFilled("drainage_distance", 10);
    SectionOptions options;
    options.drainage = 1;
    ASSERT_EQ(Construct(options), 0) << Console();
    EXPECT_EQ(soil->drainageLevel[1][1], 0);
    EXPECT_EQ(soil->drainageLevel[1][2], 3);
    EXPECT_EQ(soil->drainageLevel[3][3], kNodata);
    EXPECT_EQ(soil->optionTag, "+dr,");
    soil->FinishModel(false);
}

}  // namespace

namespace {

TEST_F(InitialState, IrrigationGridsStartFromTheSoilState) {
    std::vector<IrrigationRule> rules(3);
    // The grid's codes 1 and 2 lead to the entries at the same index, so the rules under test are
    // rules[1] and rules[2].
    rules[0].code = 2;
    rules[1].method = 3;
    rules[1].psiStart = 1.0;
    rules[1].psiEnd = 0.5;
    rules[2].method = 4;
    rules[2].psiEnd = 0.5;
    std::vector<LandUseRecord> uses(2);
    uses[1].HReduDry = 2.0;
    // The settings receive bare pointers into local vectors, so these must neither be resized nor
    // go out of scope while the module runs.
    settings.irrigationTable = rules.data();
    settings.landUseTable = uses.data();
    Grid& codes = AddFilled("irrigation_codes", 1);
    codes[1][2] = 2;
    codes[2][2] = kNodata;
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    const SoilTypeRecord& s = soils[1];
    const Grid& low = *table[FindEntry("SBLOW_grid")].data;
    const Grid& high = *table[FindEntry("SBHIGH_grid")].data;
    // A higher suction means drier soil: the start value of 1.0 gives the lower limit and the end
    // value of 0.5 the upper one, both through the curve of layer 2.
    EXPECT_EQ(low[1][1], s.GetThetaFromSuction(2, 1.0));
    EXPECT_EQ(high[1][1], s.GetThetaFromSuction(2, 0.5));
    // The rule's own psiEnd of 0.5 must be ignored here in favour of HReduDry = 2.0.
    EXPECT_EQ(high[1][2], s.GetThetaFromSuction(2, 2.0));  // method 4: the land use's dry limit
    EXPECT_EQ(low[2][2], kNodata);
    // Roots of 1 m reach below the 1 m profile.
    double water = 0;
    for (int l = 1; l <= 10; ++l) water += Theta(1, 1, l) * 0.1;
    // Over a root depth of 1 m the mean content and the metres of water are the same number. The
    // tolerance of 1e-7 leaves room for the 1e-9 by which the root zone mean falls short.
    EXPECT_NEAR(soil->sb1Grid[1][1], water, 1e-7);
    // Despite its name the grid starts with a suction, taken from the mean content through the
    // curve of layer 1.
    EXPECT_EQ(soil->meanThetaInRootZone[1][1], s.GetSuctionFromTheta(1, soil->sb1Grid[1][1]));
    EXPECT_EQ((*table[FindEntry("ETR2ETP")].data)[1][1], 1.0);
    EXPECT_EQ((*table[FindEntry("ETR2ETP")].data)[3][3], kNodata);
    EXPECT_EQ(soil->optionTag, "+ir,");
    soil->FinishModel(false);
}

}  // namespace
