// Surface routing: its section, the grids and statistics it makes, and the
// flow directions and shares of single cells.

#include "overland/surfrout.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>

#include "tables/landuse_fixtures.h"
#include "surfrout_fixture.h"

using catchment_testing::kNodata;
using catchment_testing::WorkingDirectory;
using namespace surfrout_testing;

namespace {

// ---------------------------------------------------------------- construction

TEST_F(SurfaceRoutingFixture, ConstructionFailures) {
    // Here `grid` is null for cases that need nothing added beforehand, and `message` is only a
    // part of the expected text, looked up in the captured console output, so paths or values
    // printed around it do not matter.
    struct Case {
        const char* name;
        SurfaceOptions options;
        const char* grid;  // added before construction
        int code;
        const char* message;
    };
    // This tail ends after 0.01, one value short of the concentration factor. The reader gets
    // through everything before it and fails exactly there with code 17, which is why the message
    // names that value.
    SurfaceOptions truncated;
    truncated.tail =
        "1 method\nq 0\nq 0\nq 0\nq 0\nv\n0\nf\n0\n0.001\n20\n0.001\n20\n1\n600\n0.01\n";
    SurfaceOptions noVelocitySteps;
    noVelocitySteps.velocitySteps = 0;
    const Case cases[] = {
        {"glacier codes alone", {}, "GlacierCodes", 2,
         "error: Surface routing module cannot be used when glacier model is active."},
        {"method 0", Method(0), nullptr, 10, "wrong method (0) read for SurfaceRoutingModel\n"},
        {"method 6", Method(6), nullptr, 10, "wrong method (6) read for SurfaceRoutingModel\n"},
        {"missing value", truncated, nullptr, 17, "Concentration factor [1/1] in "},
        {"no velocity step", noVelocitySteps, nullptr, 17,
         "maximum iteration steps for velocity in SurfaceRoutingModel must be at least 1, but is 0 in control file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh setup, since a grid added for one case, such as
        // GlacierCodes, would otherwise decide the outcome of the next.
        Reset(3, 3);
        if (c.grid) AddFilled(c.grid, 1);
        EXPECT_EQ(Build(c.options), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        // A failed construction must leave no velocity grid registered in the table; FindEntry
        // gives 0 for a name it does not find.
        EXPECT_EQ(FindEntry("SurfaceRoutingVelocity"), 0);
    }
}

TEST_F(SurfaceRoutingFixture, SwitchZeroReadsNothingMore) {
    Make(3, 3);
    // The section ends after the switch and one more number. A module that read on would run out
    // of input, so an error of 0 shows that reading stopped at the switch.
    testing_support::WriteFile(dir / "run.ctl", "[SurfaceRoutingModel]\n0\n60\n");
    WorkingDirectory here(dir.path());
    // Starting at -1 makes the later check for 0 prove that the constructor call itself set the
    // error code.
    int error = -1;
    surface = ConstructModule<surfaceroutingclass>(error, log, settings, 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(surface->IsEnabled(), 0);
    // Entry numbers start above 0, so the sum is 0 only when neither grid is registered.
    EXPECT_EQ(FindEntry("SurfaceRoutingVelocity") + FindEntry("Plancurvature"), 0);
    EXPECT_EQ(Console().find("surfrout"), std::string::npos);
}

TEST_F(SurfaceRoutingFixture, SubstepBoundsBecomeIntegerFractionsOfTheSubstep) {
    struct Case {
        double minimum, maximum;
        double expectedMinimum, expectedMaximum;
        std::optional<std::string> message;
    };
    // Both bounds become 3600 s divided by a whole number, rounded in opposite directions. For a
    // maximum of 1000 s, 3600/1000 = 3.6 goes up to 4 parts, giving 900 s, so the bound never gets
    // longer. For a minimum of 0.7 s, 5142.86 goes down to 5142 parts, giving 0.70011 s, so it
    // never gets shorter. A minimum of 0 and a maximum above 3600 s both end at one whole part.
    const Case cases[] = {
        {1, 1000, 1, 900, "longest allowed subtimestep changed from 1000 to 900. Must be integer fraction"},
        {0.7, 600, 3600.0 / 5142, 600, "shortest allowed subtimestep changed from 0.7 to 0.70011"},
        {0, 600, 3600, 600, "shortest allowed subtimestep changed from 0 to 3600."},
        {1, 5000, 1, 3600, "longest allowed subtimestep changed from 5000 to 3600."},
        {1, 600, 1, 600, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.maximum);
        Reset(3, 3);
        ASSERT_EQ(Build(Bounds(c.minimum, c.maximum)), 0) << Console();
        EXPECT_DOUBLE_EQ(surface->Settings().minimumSubstep, c.expectedMinimum);
        EXPECT_DOUBLE_EQ(surface->Settings().maximumSubstep, c.expectedMaximum);
        if (c.message) {
            EXPECT_NE(Console().find(*c.message), std::string::npos) << Console();
        } else {
            EXPECT_EQ(Console().find("subtimestep changed"), std::string::npos);
        }
        surface->ReleaseModule();
    }
}

TEST_F(SurfaceRoutingFixture, RegistersItsGridsInConsecutiveFreeEntriesWithInitialValues) {
    Make(3, 4);
    // The nodata zone puts cell (2, 4) outside the modelled area. It has to be set before Build,
    // because the initial values written there depend on it; its neighbour (2, 3) stays inside for
    // comparison.
    mainZones[2][4] = kNodata;
    // Taken before Build so that the expected entry numbers are relative to whatever the fixture
    // has already registered.
    const int first = table.FirstFreeEntry();
    ASSERT_EQ(Build(), 0) << Console();
    EXPECT_NE(Console().find("file surfrout, compiled at "), std::string::npos);
    const char* names[] = {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights",
                           "SurfaceRoutingTotalInput", "Plancurvature", "SurfaceRoutingQIn",
                           "SurfaceRoutingQOut", "CriticalShearStress"};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(FindEntry(names[i]), first + i) << names[i];
    EXPECT_EQ(table[first].fileName, "velocity.stack");
    EXPECT_EQ(table[first + 1].fileName, "fluxes.stack");
    EXPECT_EQ(table[first + 2].fileName, "");

    for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes", "SurfaceRoutingWeights"}) {
        SCOPED_TRACE(name);
        GridStack& stack = StackOf(name);
        // Outside the zones the velocity and flux stacks hold nodata in all ten levels, while the
        // weights hold it in levels 0 to 7 and 0 in levels 8 and 9. Inside, every level starts at
        // 0.
        const int lastOutside = std::string(name) == "SurfaceRoutingWeights" ? 7 : 9;
        for (int level = 0; level <= 9; ++level) {
            EXPECT_EQ(stack[2][4][level], level <= lastOutside ? kNodata : 0) << level;
            EXPECT_EQ(stack[2][3][level], 0) << level;
        }
    }
    EXPECT_EQ(GridOf("SurfaceRoutingTotalInput")[2][4], kNodata);
    EXPECT_EQ(GridOf("SurfaceRoutingQIn")[1][1], 0);
    EXPECT_EQ(GridOf("CriticalShearStress")[1][1], 0.9);
    EXPECT_EQ(GridOf("CriticalShearStress")[2][4], kNodata);

    // The storage statistic is on from its line; the other four are off by
    // their codes, and the two beside the total and the direct runoff with them.
    EXPECT_TRUE(surface->Statistic(4)->IsOn());
    EXPECT_FALSE(surface->Statistic(0)->IsOn());
    EXPECT_FALSE(surface->Statistic(5)->IsOn());
    EXPECT_FALSE(surface->Statistic(6)->IsOn());

    // Releasing must undo the registration completely: all eight names vanish and the first free
    // entry is again the one found before Build, so a later module can take the same places.
    surface->ReleaseModule();
    for (const char* name : names) EXPECT_EQ(FindEntry(name), 0) << name;
    EXPECT_EQ(table.FirstFreeEntry(), first);
    EXPECT_NE(Console().find("deleting module SurfaceRoutingModel"), std::string::npos) << Console();
}

TEST_F(SurfaceRoutingFixture, OptionalStorageStatisticLineAndGivenGridsStayWithTheirOwners) {
    Make(3, 3);
    // Grids that are already in the table when the module is built belong to someone else. The
    // module uses them as they are, and their values 5 and 2 differ from what it would fill in
    // itself, so an overwrite would show.
    Grid& curvature = AddFilled("Plancurvature", 5);
    AddFilled("CriticalShearStress", 2);
    const int curvatureEntry = FindEntry("Plancurvature");
    SurfaceOptions noStorageLine;
    noStorageLine.storageLine = false;
    ASSERT_EQ(Build(noStorageLine), 0) << Console();
    EXPECT_FALSE(surface->Statistic(4)->IsOn());
    EXPECT_EQ(curvature[2][2], 5);  // not recomputed
    EXPECT_EQ(GridOf("CriticalShearStress")[2][2], 2);

    // Release may drop only what the module registered. The two given grids must survive, the
    // curvature at the same entry and with the same data pointer, while SurfaceRoutingQIn, made by
    // the module, goes.
    surface->ReleaseModule();
    EXPECT_EQ(FindEntry("Plancurvature"), curvatureEntry);
    EXPECT_EQ(table[curvatureEntry].data, &curvature);
    EXPECT_NE(FindEntry("CriticalShearStress"), 0);
    EXPECT_EQ(FindEntry("SurfaceRoutingQIn"), 0);
}

TEST_F(SurfaceRoutingFixture, LinkingWithoutTracersMakesOnlyTheWaterRows) {
    Make(3, 3);
    ASSERT_EQ(Build(), 0) << Console();
    surface->SetSubstepCount(4);
    EXPECT_EQ(surface->GetSubstepCount(), 4);
    const int free = table.FirstFreeEntry();
    int error = 0;
    WorkingDirectory here(dir.path());
    // With zero tracers each of the five arrays still gets one row, the water itself, holding two
    // zeros. No tracer grids are registered, which the unchanged first free entry shows.
    surface->InitTracers(error, 0, {}, nullptr, 0);
    EXPECT_EQ(error, 0) << Console();
    EXPECT_EQ(table.FirstFreeEntry(), free);
    const SubbasinTracerArray* total = surface->GetTotalRunoff();
    ASSERT_NE(total, nullptr);
    for (const SubbasinTracerArray* array : {total, &surface->DirectRunoffInput(), &surface->DirectRunoffOutflow(),
                                             &surface->InterflowInput(), &surface->InterflowOutflow()}) {
        ASSERT_EQ(array->size(), 1u);
        EXPECT_EQ((*array)[0], std::vector<double>(2, 0.0));
    }
    surface->ReleaseTracers();
    surface->ReleaseModule();
}

// ---------------------------------------------------------------- flow split

// 5 x 5 cells of 1000 m; the tested cell is (3, 3).
class FlowSplit : public SurfaceRoutingFixture {
protected:
    void SetUp() override { Make(5, 5); }
    template <typename Height>
    void Terrain(Height height) {
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) elevation[r][c] = height(r, c);
    }
    // Call this before Build: a Plancurvature grid found at construction is used as given, which
    // lets a case choose the curvature without having to shape the terrain for it.
    void Curvature(double value) {
        curvature_ = &AddFilled("Plancurvature", value);
    }
    Grid* curvature_ = nullptr;
};

// Directions 1..8 clockwise from north.
using ShareRow = std::array<double, 9>;

TEST_F(FlowSplit, SharesOfOneCell) {
    // Falls 10 m per cell to the north-east.
    const auto northEast = [](int r, int c) { return 100.0 - 10 * (c - r); };
    // Every neighbour lower.
    const auto cone = [](int r, int c) { return 100.0 - 10 * (std::abs(r - 3) + std::abs(c - 3)); };
    const auto pit = [](int r, int c) { return 100.0 + 10 * (std::abs(r - 3) + std::abs(c - 3)); };
    const double w = std::cos(20 * 0.017453);
    const double toward = std::sin(25 * 0.017453) * w;
    const double away = std::cos(25 * 0.017453) * w;
    const double sum = w + toward + away;
    // Sum of the drops per cell length from (3, 3) on the north-east plane: 10 to the north, 20
    // over the diagonal, 10 to the east, about 34.14. The shares become 0.2929, 0.4142 and 0.2929,
    // the same as the aspect split gives at 45 degrees, so only `caseAfter` tells the two ways of
    // splitting apart.
    const double d = 10 + 20 / 1.4142135 + 10;

    // Index 0 of `expected` is not compared, because level 0 of the weights holds the stability
    // count and not a share. `main` is the expected main direction, 0 if there is none.
    // `caseAfter` is the cell case once the weights are done: 2 for an interior cell, 3 for one
    // split by its drops, which an interior cell becomes when its aspect points uphill.
    struct Case {
        const char* name;
        std::function<double(int, int)> terrain;
        int method;
        double curvature;
        std::optional<double> aspect;  // given aspect and slope 1; else computed
        ShareRow expected;
        int main;
        int caseAfter;
        int row = 3, column = 3;
        bool northDeep = false;    // 30 m of water on the cell north of (3, 3)
        bool westOutside = false;  // column 2 is outside the zones
    };
    // Some expectations traced by hand: with 30 m of water the north side stands at 90 + 30 = 120
    // m, above the cell's 100 m, so its share is dropped and the other two are divided by their
    // sum 0.70711. The border cell (1, 3) lies at 80 m with 70 m to the east and west and nothing
    // lower to the south, hence two halves; the first of the equal directions, 3, is the main one.
    const Case cases[] = {
        {"north-east plane, method 1", northEast, 1, 0, {},
         {0, 0.29289, 0.41421, 0.29289, 0, 0, 0, 0, 0}, 2, 2},
        {"north-east plane, method 2", northEast, 2, 0, {}, {0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 2},
        {"aspect 20", cone, 1, -1, 20, {0, w / sum, toward / sum, 0, 0, 0, 0, 0, away / sum}, 1, 2},
        {"aspect 340", cone, 1, -1, 340, {0, w / sum, away / sum, 0, 0, 0, 0, 0, toward / sum}, 1, 2},
        {"positive curvature, method 1", northEast, 1, 0.5, {}, {0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 2},
        {"positive curvature, method 3", northEast, 3, 0.5, {}, {0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 2},
        {"nodata curvature spreads", northEast, 1, kNodata, {},
         {0, 0.29289, 0.41421, 0.29289, 0, 0, 0, 0, 0}, 2, 2},
        {"water surface above the north side", northEast, 3, 0, 45.0,
         {0, 0, 0.41421 / 0.70711, 0.29289 / 0.70711, 0, 0, 0, 0, 0}, 2, 2, 3, 3, true},
        {"aspect uphill: drop split", northEast, 1, 0, 225.0,
         {0, 10 / d, 20 / 1.4142135 / d, 10 / d, 0, 0, 0, 0, 0}, 2, 3},
        {"aspect uphill, method 2", northEast, 2, 0, 225.0, {0, 0, 1, 0, 0, 0, 0, 0, 0}, 2, 3},
        {"border cell", cone, 1, 0, {}, {0, 0, 0, 0.5, 0, 0, 0, 0.5, 0}, 3, 3, 1, 3},
        {"pit", pit, 1, 0, {}, {}, 0, 3},
        {"nodata neighbour", [](int, int c) { return 100.0 - 10 * std::abs(c - 3); }, 1, 0, {},
         {0, 0, 0.29289, 0.41421, 0.29289, 0, 0, 0, 0}, 3, 3, 3, 3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(5, 5);
        Terrain(c.terrain);
        Curvature(c.curvature);
        // Zones have to be changed before Build. With the western column outside, only the three
        // eastern neighbours can take water: drops of 7.07, 10 and 7.07 give 0.29289, 0.41421 and
        // 0.29289.
        if (c.westOutside) {
            for (int r = 1; r <= 5; ++r) mainZones[r][2] = kNodata;
        }
        ASSERT_EQ(Build(Method(c.method)), 0) << Console();
        // The depth grid is made by Build, so water can be put on the north cell only now.
        if (c.northDeep) GridOf("SurfaceRoutingTotalInput")[2][3] = 30;
        double slope = 0;
        double aspect = 0;
        int cellCase = 0;
        surface->ComputeSlopeAndAspect(c.row, c.column, slope, aspect, cellCase);
        // The aspect is replaced after the terrain has set the cell case. An interior cell can
        // thus be given a direction its own terrain would not produce, such as 225 degrees on a
        // plane falling to the north-east.
        if (c.aspect) {
            slope = 1;
            aspect = *c.aspect;
        }
        surface->ComputeFlowWeights(c.row, c.column, cellCase, 0, slope, aspect);
        EXPECT_EQ(cellCase, c.caseAfter);
        // The tolerance matches expected shares written with five decimals.
        for (int n = 1; n <= 8; ++n) EXPECT_NEAR(Shares(c.row, c.column)[n], c.expected[n], 5e-5) << n;
        EXPECT_EQ(MainDirection(c.row, c.column), c.main);
        surface->ReleaseModule();
    }
}

TEST_F(FlowSplit, BorderCellSendsNothingOutsideTheGrid) {
    // Falls toward the north: the north border has no lower neighbour inside.
    Terrain([](int r, int) { return 100.0 + 10 * r; });
    ASSERT_EQ(Build(), 0) << Console();
    double slope = 0, aspect = 0;
    int cellCase = 0;
    // Cell (1, 3) is at 110 m, its neighbours in the same row are equally high and those in row 2
    // are at 120 m. No drop is left inside the grid, so all shares and the main direction must be
    // 0.
    surface->ComputeSlopeAndAspect(1, 3, slope, aspect, cellCase);
    EXPECT_EQ(cellCase, surfaceroutingclass::kOtherCell);
    surface->ComputeFlowWeights(1, 3, cellCase, 0, slope, aspect);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(Shares(1, 3)[n], 0) << n;
    EXPECT_EQ(MainDirection(1, 3), 0);
    // One row further in, the interior split sends it north.
    surface->ComputeSlopeAndAspect(2, 3, slope, aspect, cellCase);
    EXPECT_EQ(cellCase, surfaceroutingclass::kInteriorCell);
    EXPECT_DOUBLE_EQ(aspect, 0);
    surface->ReleaseModule();
}

TEST_F(FlowSplit, RiverCellIsLeftAlone) {
    // A river depth and width above 0, set before Build, turn the cell into a river cell, which
    // keeps out of the surface flow split.
    GridOf("river_depth")[3][3] = 1;
    GridOf("river_width")[3][3] = 2;
    Terrain([](int r, int c) { return 100.0 - 10 * (c - r); });
    ASSERT_EQ(Build(), 0) << Console();
    // Slope and aspect start at -1 so that the zeros checked below must have been written by the
    // call.
    double slope = -1, aspect = -1;
    int cellCase = 0;
    surface->ComputeSlopeAndAspect(3, 3, slope, aspect, cellCase);
    EXPECT_EQ(cellCase, surfaceroutingclass::kRiverCell);
    EXPECT_EQ(slope, 0);
    EXPECT_EQ(aspect, 0);
    // A planted share that no split would produce. Finding it unchanged shows that
    // ComputeFlowWeights returned without clearing or rewriting the shares, even though it was
    // handed a slope and an aspect; level 9 of the velocities, the water surface, stays at 0 as
    // well.
    Shares(3, 3)[4] = 0.25;
    surface->ComputeFlowWeights(3, 3, cellCase, 1, 1, 45);
    EXPECT_EQ(Shares(3, 3)[4], 0.25);
    EXPECT_EQ(StackOf("SurfaceRoutingVelocity")[3][3][9], 0);
    surface->ReleaseModule();
}

TEST_F(FlowSplit, TiedSteepestDirectionsTakeTheAspectFromCentralDifferences) {
    struct Case {
        const char* name;
        std::array<double, 9> neighbours;  // directions 1..8 around a cell at 100 m
        double aspect;
    };
    const Case cases[] = {
        // East and south equally steep: the central differences point south-east.
        {"east and south", {0, 100, 100, 90, 100, 90, 100, 100, 100}, 135},
        // North is not counted as a tie: the first steepest direction stays.
        {"north and east", {0, 90, 100, 90, 100, 100, 100, 100, 100}, 0},
    };
    // Row numbers grow to the south, so north is row step -1. Index 0 is the cell itself and is
    // not used.
    const int rowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
    const int columnStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(5, 5);
        Terrain([](int, int) { return 100.0; });
        for (int d = 1; d <= 8; ++d) elevation[3 + rowStep[d]][3 + columnStep[d]] = c.neighbours[d];
        ASSERT_EQ(Build(), 0) << Console();
        double slope = 0, aspect = 0;
        int cellCase = 0;
        surface->ComputeSlopeAndAspect(3, 3, slope, aspect, cellCase);
        EXPECT_EQ(cellCase, surfaceroutingclass::kInteriorCell);
        // The steepest drop is 10 m over 1000 m in both cases, whichever way the tie is settled.
        EXPECT_DOUBLE_EQ(slope, 0.01);
        EXPECT_NEAR(aspect, c.aspect, 1e-9);
        surface->ReleaseModule();
    }
}

TEST_F(FlowSplit, StabilityCountAndWaterSurface) {
    Terrain([](int r, int c) { return 100.0 - 10 * (c - r); });
    ASSERT_EQ(Build(Method(3)), 0) << Console();
    // The expected water surface below contains 0.25 for this 250, so the value enters divided by
    // 1000 and is added to the elevation of 100 m; there is no water on the cell.
    GridOf("SurfStorSiltingUp")[3][3] = 250;
    double slope = 0, aspect = 0;
    int cellCase = 0;
    surface->ComputeSlopeAndAspect(3, 3, slope, aspect, cellCase);
    surface->ComputeFlowWeights(3, 3, cellCase, 3, slope, aspect);
    // Level 0 counts the directions whose share stayed the same since the last call: 8 minus the
    // three that changed. The next two calls repeat the same input, so only the iteration number
    // separates a count of 0 from the full 8. ComputeVelocities relies on this count to skip
    // steady cells.
    EXPECT_EQ(Shares(3, 3)[0], 5);  // the three new shares moved from 0
    surface->ComputeFlowWeights(3, 3, cellCase, 0, slope, aspect);
    EXPECT_EQ(Shares(3, 3)[0], 0);  // the first inner iteration does not count
    surface->ComputeFlowWeights(3, 3, cellCase, 1, slope, aspect);
    EXPECT_EQ(Shares(3, 3)[0], 8);
    EXPECT_DOUBLE_EQ(StackOf("SurfaceRoutingVelocity")[3][3][9], 0.25 + 100);
    surface->ReleaseModule();
}

// ---------------------------------------------------------------- velocities

// The land-use entries of the velocity tests.
enum Entry { kSmooth = 1, kThinStems = 2, kRough = 3, kEntries = 3 };

// Builds a land-use record that differs from the others only in the given values. The roughness
// triples are read from index 1, so index 0 is a filler. The series hold the same value at both
// points, which makes the result independent of the position between them.
LandUseRecord Entry(int cultivation, double strickler, double stemDiameter) {
    LandUseRecord r = landuse_fixtures::BlockEntry(2, {100, 200}, {1, 1});
    r.SR_cultivation = cultivation;
    r.SR_K_ST = strickler;
    r.SR_C_WR = 1.1;
    r.SR_CropDistX = 0.2;
    r.SR_CropDistY = 0.75;
    r.SR_rough_coeff1 = {0, 0.02, 0.7, 0.15};
    r.SR_rough_coeff2 = {0, 0.05, 0.5, 0.1};
    r.SR_StemDiameter = landuse_fixtures::Series({stemDiameter, stemDiameter});
    r.SR_ResidCovrg = landuse_fixtures::Series({0.3, 0.3});
    return r;
}

// 3 x 3 cells of 1000 m, flat at 100 m; the tested cell is (2, 2). Entry 1
// is smooth (K_ST 20, stems of 5 mm), entry 2 has stems of 0.5 mm, entry 3
// K_ST 5; the cultivation is set per test.
class Velocities : public SurfaceRoutingFixture {
protected:
    void SetUp() override {
        landUses.assign(kEntries + 1, LandUseRecord{});
        // Record 0 is no land use: its Code carries the number of entries, and the entries
        // themselves start at 1.
        landUses[0].Code = kEntries;
        landUses[kSmooth] = Entry(3, 20, 0.005);
        landUses[kThinStems] = Entry(3, 20, 0.0005);
        landUses[kRough] = Entry(3, 5, 0.005);
        // The settings keep a raw pointer into the vector, so it must not be resized after this.
        // Changing records in place is fine and is done by the thread test.
        settings.landUseTable = landUses.data();
        Make(3, 3);
    }
    // A fresh cell with depth h under the options.
    void Start(const SurfaceOptions& options, double h) {
        // Reset comes first and brings back flat terrain, so slopes, shares and velocities have to
        // be set after Start. The depth follows Build because Build makes that grid. A failed
        // assertion here leaves only this helper, not the calling test.
        Reset(3, 3);
        ASSERT_EQ(Build(options), 0) << Console();
        GridOf("SurfaceRoutingTotalInput")[2][2] = h;
    }
    // The neighbour in the direction lies `slope` lower per metre of flow
    // length than the cell's water surface.
    void Slope(int direction, double slope) {
        // Even directions are diagonals. From method 3 on the drop is measured from the water
        // surface, so the depth must already be set: with 0.01 m of water and slope 0.01 to the
        // east, the neighbour is put at 100.01 - 10 = 90.01 m.
        const double length = direction % 2 == 0 ? 1.4142135 * 1000 : 1000;
        const double top = elevation[2][2] + (surface->Settings().flowPathMethod >= 3 ? Depth() : 0);
        elevation[2 + kRows[direction]][2 + kColumns[direction]] = top - slope * length;
    }
    void Share(int direction, double share) { Shares(2, 2)[direction] = share; }
    void Main(int direction) { StackOf("SurfaceRoutingVelocity")[2][2][0] = direction; }
    double Depth() { return GridOf("SurfaceRoutingTotalInput")[2][2]; }
    double& V(int direction) { return StackOf("SurfaceRoutingVelocity")[2][2][direction]; }
    double& Q(int direction) { return StackOf("SurfaceRoutingFluxes")[2][2][direction]; }
    // Level 0 is left out because it repeats the flux of the main direction and would count it
    // twice.
    double OutflowSum() {
        double sum = 0;
        for (int d = 1; d <= 8; ++d) sum += Q(d);
        return sum;
    }
    // The default iteration 0 forces a fresh computation, so tests that do not care about skipping
    // steady cells need not set a stability count.
    void Compute(int iteration = 0, int mark = 0) { surface->ComputeVelocities(2, 2, iteration, mark); }

    static constexpr int kRows[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
    static constexpr int kColumns[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
    std::vector<LandUseRecord> landUses;
};

// Normal-flow velocity of constant roughness for the discharge per metre of width.
double NormalFlowVelocity(double strickler, double slope, double dischargePerWidth) {
    // Solves v = K sqrt(S) y^(2/3) together with q = v y. Replacing y by q / v gives v^(5/3) = K
    // sqrt(S) q^(2/3), hence the two exponents 0.6 and 0.4.
    return std::pow(strickler * std::sqrt(slope), 1 / 1.66667) * std::pow(dischargePerWidth, 0.66667 / 1.66667);
}

TEST_F(Velocities, SimpleVelocityOfMethodFive) {
    struct Case {
        const char* name;
        double minimum;
        double h;
        int direction;
        double slope;
        double velocity;
    };
    // The velocity is 10 h^(2/3) sqrt(S), with a fixed factor 10 that matches none of the land-use
    // entries. In the diagonal case 0.1^(2/3) * 10 = 2.15 m/s exceeds 1414.2 m / (20 * 100 s) =
    // 0.707 m/s, so the cap decides.
    const Case cases[] = {
        {"h 0.01 m, S 0.01", 1, 0.01, 3, 0.01, std::pow(0.01, 0.66667) * 10 * 0.1},
        // 2.15 m/s is capped at the diagonal flow length over 20 minimum steps.
        {"steep diagonal", 100, 0.1, 4, 1, 1414.2135 / 2000},
        // 3162 m3/s would empty the cell 2.8 times in 600 s: method 5 has no limit.
        {"more than the cell holds", 1, 1, 3, 0.1, 10 * std::sqrt(0.1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceOptions options = Method(5);
        options.minimum = c.minimum;
        Start(options, c.h);
        Slope(c.direction, c.slope);
        Share(c.direction, 1);
        Main(c.direction);
        Compute();
        EXPECT_NEAR(V(c.direction), c.velocity, 1e-9 * c.velocity);
        EXPECT_NEAR(Q(c.direction), c.velocity * 1000 * c.h, 1e-9 * c.velocity * 1000 * c.h);
        EXPECT_EQ(Q(0), Q(c.direction));
        surface->ReleaseModule();
    }
    // About 0.046 m/s.
    EXPECT_NEAR(cases[0].velocity, 0.0464, 0.0001);
}

TEST_F(Velocities, NoDropOrTooLittleWaterGivesNoFlow) {
    struct Case {
        const char* name;
        int method;
        double h;
        double slope;
    };
    const Case cases[] = {
        {"flat, method 1", 1, 0.05, 0},
        {"uphill, method 4", 4, 0.05, -0.01},
        {"flat, method 5", 5, 0.05, 0},
        {"shallow", 1, 0.00005, 0.1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(Method(c.method), c.h);
        Slope(3, c.slope);
        Share(3, 1);
        Main(3);
        // Nonzero before the call, so the zeros below show that a cell without flow has its old
        // velocity cleared rather than left standing.
        V(3) = 0.5;  // the previous velocity is only a start value
        Compute();
        EXPECT_EQ(V(3), 0);
        EXPECT_EQ(Q(3), 0);
        EXPECT_EQ(Q(0), 0);
        surface->ReleaseModule();
    }
}

TEST_F(Velocities, ConstantRoughnessFindsNormalFlowOrFillsTheDepth) {
    // The tiny error bound and the 1000 steps let the velocity iteration settle, so that the
    // result can be compared with the closed formula. A concentration of 1 keeps rill flow from
    // changing it.
    SurfaceOptions options = Bounds(1, 3600);
    options.velocityError = 1e-9;
    options.velocitySteps = 1000;
    options.concentration = 1;

    // Deep water: the velocity of normal flow of the share's discharge.
    Start(options, 0.5);
    Slope(3, 0.01);
    Share(3, 1);
    Compute();
    // All the water of the cell leaving within 3600 s: 500000 m3 / 3600 s = 138.9 m3/s, or 0.139
    // m2/s per metre of width. Normal flow then runs at about 0.69 m/s and 0.20 m deep, well below
    // the 0.5 m available, so the depth sets no limit.
    const double discharge = 1000.0 * 1000 * 0.5 / 3600;
    const double normal = NormalFlowVelocity(20, 0.01, discharge / 1000);
    EXPECT_NEAR(V(3), normal, 0.005 * normal);
    surface->ReleaseModule();

    // Normal flow would be 0.0508 m deep: the cell's 0.05 m flow at full depth.
    Start(options, 0.05);
    Slope(3, 0.01);
    Share(3, 1);
    Compute();
    const double full = 20 * std::pow(0.05, 0.66667) * 0.1;
    EXPECT_NEAR(V(3), full, 1e-12);
    EXPECT_NEAR(Q(3), full * 1000 * 0.05, 1e-9);
    surface->ReleaseModule();
}

// A cell draining three ways gives in all what it gives one way, below and
// above the depth where its flow is held to the cell's depth.
TEST_F(Velocities, TheOutflowDoesNotGrowWithTheDirections) {
    for (const int method : {1, 3}) {
        // The depths lie on both sides of the switch. With K sqrt(S) = 2 a full-depth flow drains
        // the cell in 3600 s when 2 h^(2/3) = 1000/3600, which is at h of about 0.052 m, between
        // 0.05 and 0.06.
        for (const double h : {0.002, 0.02, 0.04, 0.05, 0.06, 0.2, 0.5}) {
            SCOPED_TRACE(std::to_string(method) + " h " + std::to_string(h));
            SurfaceOptions options = Bounds(1, 3600);
            options.method = method;
            options.velocityError = 1e-9;
            options.velocitySteps = 1000;
            options.concentration = 1;
            Start(options, h);
            Slope(3, 0.01);
            Share(3, 1);
            Main(3);
            Compute();
            const double oneWay = OutflowSum();
            surface->ReleaseModule();

            Start(options, h);
            for (const int direction : {1, 3, 5}) {
                Slope(direction, 0.01);
                Share(direction, 1.0 / 3);
            }
            Main(3);
            Compute();
            // Without this, two dry results of 0 would agree and the comparison would prove
            // nothing.
            ASSERT_GT(oneWay, 0);
            EXPECT_NEAR(OutflowSum(), oneWay, 1e-9 * oneWay);
            surface->ReleaseModule();
        }
    }
}

TEST_F(Velocities, FlowAtTheCriticalShearStressRunsInRills) {
    struct Case {
        const char* name;
        double concentration;
        double criticalShear;  // the shear stress of the flow is about 20 N/m2
        double concentrated;   // the factor on the discharge
    };
    const Case cases[] = {
        {"factor 1", 1, 0.9, 1},
        {"factor 2", 2, 0.9, 2},
        {"factor 2 below the critical stress", 2, 1e6, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceOptions options = Bounds(1, 3600);
        options.velocityError = 1e-9;
        options.velocitySteps = 1000;
        options.concentration = c.concentration;
        Start(options, 0.5);
        // Build fills this grid with its own value, so the critical stress of the case has to be
        // written afterwards.
        GridOf("CriticalShearStress")[2][2] = c.criticalShear;
        Slope(3, 0.01);
        Share(3, 1);
        Compute();
        // Rills carry the discharge in a flow concentrated by the factor, and the flux is the discharge again.
        const double discharge = 1000.0 * 1000 * 0.5 / 3600;
        // Doubling the discharge per metre raises the velocity by 2^0.4, about 1.32, from 0.69 to
        // 0.91 m/s. The flux must still be the single discharge, since the factor narrows the flow
        // and adds no water. A critical stress of 1e6 is never reached, so factor 2 then has no
        // effect.
        const double velocity = NormalFlowVelocity(20, 0.01, c.concentrated * discharge / 1000);
        EXPECT_NEAR(V(3), velocity, 0.005 * velocity);
        EXPECT_NEAR(Q(3), discharge, 0.005 * discharge);
        surface->ReleaseModule();
    }
}

TEST_F(Velocities, OutflowIsLimitedToWhatTheCellHolds) {
    // One velocity step from 0.1 m/s: 0.38 and 0.76 m/s, about 95 m3/s out of 27.8.
    SurfaceOptions options = Bounds(1, 3600);
    options.velocitySteps = 1;
    options.concentration = 1;
    Start(options, 0.1);
    Slope(3, 0.01);
    Slope(5, 0.04);
    Slope(7, 0);
    Share(3, 0.3);
    Share(5, 0.3);
    Share(7, 0.4);
    // The main direction is deliberately the flat one. Its flux is 0 while the others carry water,
    // so the check of Q(0) shows that level 0 follows the main direction and not the largest flux
    // or the sum.
    Main(7);
    Compute();
    const double holds = 1000.0 * 1000 * 0.1 / 3600;
    EXPECT_NEAR(OutflowSum(), holds, 1e-12 * holds);
    // One factor for all: the fluxes keep the ratio of their velocities.
    EXPECT_GT(V(5), V(3));
    EXPECT_NEAR(Q(5) / Q(3), V(5) / V(3), 1e-12);
    EXPECT_EQ(Q(7), 0);
    EXPECT_EQ(Q(0), 0);  // the main direction's flux
    surface->ReleaseModule();
}

TEST_F(Velocities, ASteadySplitKeepsItsVelocitiesBetweenRefreshMarks) {
    struct Case {
        const char* name;
        int method;
        double steady;  // the stability count
        int iteration, mark;
        bool refreshed;
    };
    // Velocities are kept only if the split is fully steady (8), the iteration is not 0, it is not
    // the refresh mark, and the method is not 5. Each later row breaks one of these conditions.
    const Case cases[] = {
        {"steady", 1, 8, 3, 5, false},
        {"changed split", 1, 7, 3, 5, true},
        {"first inner iteration", 1, 8, 0, 5, true},
        {"refresh mark", 1, 8, 5, 5, true},
        {"method 5", 5, 8, 3, 5, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(Method(c.method), 0.05);
        Slope(3, 0.01);
        Share(3, 1);
        Shares(2, 2)[0] = c.steady;
        Main(3);
        // Planted values, compared exactly afterwards: finding 0.7 and 2 again means the cell was
        // skipped. Level 0 starts at 9 to show that the main direction's flux is copied there even
        // when the velocities are kept.
        V(3) = 0.7;
        Q(3) = 2;
        Q(0) = 9;
        Compute(c.iteration, c.mark);
        EXPECT_EQ(V(3) == 0.7, !c.refreshed);
        EXPECT_EQ(Q(3) == 2, !c.refreshed);
        EXPECT_EQ(Q(0), Q(3));
        // Without a main direction level 0 keeps what it holds.
        Main(0);
        Q(0) = 9;
        Compute(c.iteration, c.mark);
        EXPECT_EQ(Q(0), c.refreshed ? Q(3) : 9);
        surface->ReleaseModule();
    }
}

TEST_F(Velocities, TheTopmostLandUseLayerWithAnEntryDecides) {
    struct Case {
        const char* name;
        double layer1, layer2;
        double strickler;  // 0: no flow
        int code = 0;
    };
    // Layer 2 lies above layer 1, so kSmooth wins over kRough when both are set, and nodata lets
    // the search go on downwards. Nodata in both layers means no flow, whereas 7 is a value beyond
    // the three entries and raises error 29.
    const Case cases[] = {
        {"lower layer", kRough, -9999, 5},
        {"upper layer first", kRough, kSmooth, 20},
        {"no land use", -9999, -9999, 0},
        {"no table entry", 7, -9999, 0, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(3, 3);
        // The number of layers has to be set before Build, which takes it over; the check of
        // LandUseLayers confirms that both are seen.
        SetLandUseLayers(2);
        multilayer[0].code = 1;
        SurfaceOptions options = Bounds(1, 3600);
        options.concentration = 1;
        ASSERT_EQ(Build(options), 0) << Console();
        ASSERT_EQ(surface->LandUseLayers(), 2);
        GridOf("SurfaceRoutingTotalInput")[2][2] = 0.02;
        GridOf("landuse1")[2][2] = c.layer1;
        GridOf("landuse2")[2][2] = c.layer2;
        Slope(3, 0.01);
        Share(3, 1);
        Main(3);
        V(3) = 0.5;
        Q(3) = 0.5;
        if (c.code != 0) {
            // The module reports this failure by throwing its error code as an int, so a return
            // without an exception has to be counted as a failure by hand.
            try {
                Compute();
                ADD_FAILURE() << "no failure";
            } catch (int code) {
                EXPECT_EQ(code, c.code);
            }
            EXPECT_NE(Console().find("SurfaceRoutingModel: the grid landuse1 holds 7.000000 at row 2, column 2, "
                                     "which is no entry of the land-use table"),
                      std::string::npos)
                << Console();
        } else {
            Compute();
            // 0.02 m of water flows at full depth.
            EXPECT_NEAR(V(3), c.strickler * std::pow(0.02, 0.66667) * 0.1, 1e-12);
            EXPECT_NEAR(Q(0), V(3) * 1000 * 0.02, 1e-9);
        }
        surface->ReleaseModule();
    }
}

TEST_F(Velocities, FlowResistanceOfTheCultivations) {
    // Against values of an independent script: K_ST 20, C_WR 1.1, crop
    // spacings 0.2 and 0.75 m, stems of 5 mm, roughness triples
    // (0.02, 0.7, 0.15) and (0.05, 0.5, 0.1), wake length 0.001 m in 20
    // steps, crop roughness from 0.01 m; s = 0.1 throughout.
    struct Case {
        const char* name;
        int entry;
        int cultivation;
        double v, y, residue;
        double k;
    };
    // The named Reynolds numbers follow from a viscosity of 1e-6 m2/s: for stems v times diameter,
    // as in 0.05 * 0.005 / 1e-6 = 250, and for the flow 4 v y, as in 4 * 0.1 * 0.01 / 1e-6 = 4000.
    // They are spread to reach different ranges of the resistance formulas. Rows expecting 20 fall
    // back to the plain K_ST of the entry.
    const Case cases[] = {
        {"constant", kSmooth, 3, 0.3, 0.02, 0.3, 20},
        {"stems below 1 mm", kThinStems, 2, 0.3, 0.02, 0.3, 20},
        {"below the crop roughness depth", kSmooth, 2, 0.3, 0.005, 0.3, 20},
        {"standing water between stems", kSmooth, 2, 0, 0.02, 0.3, 20},
        {"stem Reynolds number 250", kSmooth, 2, 0.05, 0.02, 0.3, 16.47832221067703},
        {"stem Reynolds number 1500", kSmooth, 2, 0.3, 0.02, 0.3, 19.917925244442436},
        {"stem Reynolds number 12500", kSmooth, 2, 2.5, 0.05, 0.3, 19.73286770426156},
        {"Reynolds number 4000", kSmooth, 1, 0.1, 0.01, 0.3, 16.043315519355854},
        {"Reynolds number 40000", kSmooth, 1, 0.5, 0.02, 0.3, 10.53599042901282},
        {"no residue cover", kSmooth, 1, 0.1, 0.01, 0, 20},
    };
    // The depth in the grid can be 0 because velocity, depth, residue cover and cultivation are
    // all passed to ComputeFlowResistance directly; the cultivation stored in the entry is not
    // what decides here.
    Start({}, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double k = surface->ComputeFlowResistance(2, 2, c.entry, c.cultivation, c.v, c.y, c.residue, 0.1);
        EXPECT_NEAR(k, c.k, 1e-12 * c.k);
    }
    surface->ReleaseModule();
}

// Every flow-path method and cultivation on rolling terrain with water, on 1 and 8 threads.
TEST_F(Velocities, SameOnOneAndEightThreads) {
    constexpr int n = 24;
    // Runs one method on a given number of threads and returns all velocities followed by all
    // fluxes, ten levels per cell. Everything is rebuilt inside, so the two runs being compared
    // start from identical input.
    const auto run = [&](int method, int threads) {
        Reset(n, n);
        for (int r = 1; r <= n; ++r) {
            for (int c = 1; c <= n; ++c) elevation[r][c] = 100 + 5 * std::sin(r * 0.7) * std::cos(c * 0.5) - r;
        }
        landUses[kSmooth].SR_cultivation = 1;
        landUses[kThinStems].SR_cultivation = 2;
        landUses[kRough].SR_cultivation = 2;
        Grid& landUse = GridOf("landuse1");
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) landUse[r][c] = 1 + (r * 3 + c) % 3;
        EXPECT_EQ(Build(Method(method)), 0) << Console();
        Grid& depth = GridOf("SurfaceRoutingTotalInput");
        // Depths run from 0 to 0.04 m in steps of 0.004 m, so dry cells lie among wet ones and
        // neighbours differ in water level.
        for (int r = 1; r <= n; ++r)
            for (int c = 1; c <= n; ++c) depth[r][c] = ((r * 7 + c * 3) % 11) * 0.004;
        // The thread count is global to the process, so it is put back after the loop to leave
        // other tests unaffected.
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        // With the refresh mark at 2, iterations 0 and 2 compute every velocity, while iteration 1
        // can skip cells with a steady split. Both paths are therefore covered. Rows are shared
        // among the threads, and a cell's three calls stay in order, since each needs what the one
        // before has left.
        for (int iteration = 0; iteration < 3; ++iteration) {
#pragma omp parallel for schedule(runtime)
            for (int r = 1; r <= n; ++r) {
                for (int c = 1; c <= n; ++c) {
                    double slope = 0, aspect = 0;
                    int cellCase = 0;
                    surface->ComputeSlopeAndAspect(r, c, slope, aspect, cellCase);
                    surface->ComputeFlowWeights(r, c, cellCase, iteration, slope, aspect);
                    surface->ComputeVelocities(r, c, iteration, 2);
                }
            }
        }
        omp_set_num_threads(before);
        std::vector<double> all;
        for (const char* name : {"SurfaceRoutingVelocity", "SurfaceRoutingFluxes"}) {
            for (int r = 1; r <= n; ++r)
                for (int c = 1; c <= n; ++c) all.insert(all.end(), StackOf(name)[r][c], StackOf(name)[r][c] + 10);
        }
        surface->ReleaseModule();
        return all;
    };
    for (int method = 1; method <= 5; ++method) {
        SCOPED_TRACE(method);
        const std::vector<double> one = run(method, 1);
        const std::vector<double> eight = run(method, 8);
        ASSERT_EQ(one.size(), eight.size());
        // A comparison of bytes, stricter than one with a tolerance: the result may not depend on
        // the number of threads even in the last bit.
        EXPECT_EQ(std::memcmp(one.data(), eight.data(), one.size() * sizeof(double)), 0);
        // Most cells send water somewhere.
        int moving = 0;
        // The second half of the vector holds the fluxes, so cells are counted from n * n. The
        // range from +1 up to but not including +9 covers the eight directions and leaves out
        // level 0. This guards against two runs that agree only because nothing flows.
        for (std::size_t cell = n * n; cell < 2 * n * n; ++cell) {
            moving += std::any_of(&one[cell * 10 + 1], &one[cell * 10 + 9], [](double q) { return q > 0; }) ? 1 : 0;
        }
        EXPECT_GT(moving, n * n / 2);
    }
}

// ---------------------------------------------------------------- plan curvature

TEST_F(SurfaceRoutingFixture, PlanCurvatureOfPlaneFlatAndQuadraticSurfaces) {
    constexpr int n = 9;
    constexpr double a = 1000;
    constexpr double A = 1e-4;
    constexpr double B = 3e-4;
    struct Case {
        const char* name;
        std::function<double(double, double)> z;  // x east, y north, metres from the centre
        std::function<double(double, double)> expected;
    };
    const Case cases[] = {
        {"plane", [](double x, double y) { return 50 + 0.01 * x - 0.02 * y; }, [](double, double) { return 0.0; }},
        {"flat", [](double, double) { return 50.0; }, [](double, double) { return 0.0; }},
        {"quadratic", [](double x, double y) { return A * x * x + B * y * y; },
         [](double x, double y) {
             // The gradient vanishes at the centre and the formula would be 0/0; the module is
             // expected to give 0 there, as on flat ground.
             if (x == 0 && y == 0) return 0.0;
             return 2 * A * B * (A * x * x + B * y * y) / (A * A * x * x + B * B * y * y);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(n, n);
        // The origin is the middle cell (5, 5). Rows grow southwards while y points north, hence 5
        // - r but col - 5.
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col) elevation[r][col] = c.z((col - 5) * a, (5 - r) * a);
        ASSERT_EQ(Build(), 0) << Console();
        const Grid& k = GridOf("Plancurvature");
        // Only inner cells have all eight neighbours for the differences; the border is filled
        // from neighbours and checked separately.
        for (int r = 2; r < n; ++r) {
            for (int col = 2; col < n; ++col) {
                const double expected = c.expected((col - 5) * a, (5 - r) * a);
                EXPECT_NEAR(k[r][col], expected, 1e-12 + 1e-9 * std::abs(expected)) << r << " " << col;
            }
        }
        // Border cells in row order: a filled cell counts for the cells after it.
        EXPECT_DOUBLE_EQ(k[1][1], k[2][2]);
        // When (1, 2) is filled, its border neighbours (1, 3) and (2, 1) have no value yet, so the
        // mean takes just three cells. Filling in another order, or in parallel, would change this
        // result.
        EXPECT_DOUBLE_EQ(k[1][2], (k[1][1] + k[2][2] + k[2][3]) / 3);
        surface->ReleaseModule();
    }
}

TEST_F(SurfaceRoutingFixture, PlanCurvatureNextToAnElevationHoleIsFilled) {
    Make(5, 5);
    // The height depends on the column alone, so the contours are straight lines and the curvature
    // is 0 wherever it can be computed, although the surface itself is bent.
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) elevation[r][c] = 1e-4 * (c * 1000.0) * (c * 1000.0);
    elevation[1][1] = kNodata;
    ASSERT_EQ(Build(), 0) << Console();
    const Grid& k = GridOf("Plancurvature");
    // The hole itself is not filled: without an elevation the cell keeps nodata, even though it
    // has neighbours with a curvature.
    EXPECT_EQ(k[1][1], kNodata);
    // (2, 2) sees the hole and takes its neighbours' mean.
    EXPECT_DOUBLE_EQ(k[2][2], 0);
    // This cell does not touch the hole, so its 0 comes from the differences and not from a mean.
    EXPECT_DOUBLE_EQ(k[2][3], 0);
    surface->ReleaseModule();
}

}  // namespace
