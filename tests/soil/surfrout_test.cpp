// Surface routing: its section, the grids and statistics it makes, and the
// flow directions and shares of single cells.

#include "soil/surfrout.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <sstream>

#include "unsatzon_fixture.h"

using soil_testing::kNodata;
using soil_testing::SoilFixture;
using soil_testing::WorkingDirectory;

namespace {

// Defaults give a section that is read without error; a case changes just the values it is about.
struct SurfaceOptions {
    int method = 1;
    double minimum = 1;
    double maximum = 600;
    bool storageLine = true;
    std::string tail;  // replaces everything after the time step when set
};

SurfaceOptions Method(int method) {
    SurfaceOptions o;
    o.method = method;
    return o;
}
SurfaceOptions Bounds(double minimum, double maximum) {
    SurfaceOptions o;
    o.minimum = minimum;
    o.maximum = maximum;
    return o;
}

// A test lays out a catchment with Make, edits grids, constructs the module with Build and then
// works on surface. Edits meant for construction, such as elevation or a given Plancurvature, must
// come between Make and Build.
class SurfaceRoutingFixture : public SoilFixture {
protected:
    // Adds the grids the module expects from other parts of the model, filled with 0. Zero river
    // depth and width mean that no cell is a river until a test sets both.
    void Make(int rows, int columns) {
        MakeCatchment(rows, columns, std::vector<double>(static_cast<std::size_t>(rows * columns), 1));
        settings.moduleName = surfaceroutingclass::kModuleName;
        for (const char* name : {"SurfStorSiltingUp", "directflow", "interflow", "river_depth", "river_width",
                                 "river_links"}) {
            AddFilled(name, 0);
        }
    }

    static std::string Section(const SurfaceOptions& o) {
        std::ostringstream text;
        text << "[SurfaceRoutingModel]\n1 switch\n60 step\n";
        if (!o.tail.empty()) return text.str() + o.tail;
        // The values are read in this order, so a line can be neither moved nor dropped, except
        // the last one. The code 0 after the four flux files turns their statistics off, and 2001
        // turns the storage one on.
        text << o.method << " method\nqdsr.txt 0\nqisr.txt 0\nqbsr.txt 0\nqgsr.txt 0\nvelocity.stack\n0\n"
             << "fluxes.stack\n0\n0.001 wake error\n20 wake steps\n0.001 velocity error\n20 velocity steps\n"
             << o.minimum << " minimum\n" << o.maximum << " maximum\n0.01 crop depth\n1.5 concentration\n"
             << "0 storage mode\n";
        if (o.storageLine) text << "storage.txt 2001\n";
        return text.str();
    }

    // Returns the error code of the construction and keeps the module in surface. The working
    // directory is changed for the length of the call, because the section and the files it names
    // are given without a path.
    int Build(const SurfaceOptions& options = {}) {
        testing_support::WriteFile(dir / "run.ctl", Section(options));
        WorkingDirectory here(dir.path());
        int error = 0;
        surface = ConstructModule<surfaceroutingclass>(error, log, settings, 1);
        return error;
    }

    // A fresh table and catchment for the next case of a table.
    void Reset(int rows, int columns) {
        // The module goes first, while the table and the grids it refers to still exist. The table
        // records are cleared next and the grids freed last, so that no record points to freed
        // memory.
        surface.reset();
        for (int i = 0; i < table.size(); ++i) table[i] = MemoryGridRecord{};
        owned.clear();
        // Otherwise a message from an earlier case could satisfy the search of a later one.
        console.str("");
        Make(rows, columns);
    }

    // The name must be registered: FindEntry gives 0 for an unknown one, and the pointer is
    // followed without a check.
    GridStack& StackOf(const char* name) { return *table[FindEntry(name)].stack; }
    Grid& GridOf(const char* name) { return *table[FindEntry(name)].data; }
    // Levels 1 to 8 hold the part of the outflow sent in each direction, level 0 a count of the
    // shares that did not change.
    double* Shares(int r, int c) { return StackOf("SurfaceRoutingWeights")[r][c]; }
    // Level 0 of the velocity stack is the direction that takes the largest share, or 0 if the
    // cell has no outflow.
    double MainDirection(int r, int c) { return StackOf("SurfaceRoutingVelocity")[r][c][0]; }

    std::unique_ptr<surfaceroutingclass> surface;
};

// ---------------------------------------------------------------- construction

TEST_F(SurfaceRoutingFixture, ConstructionFailures) {
    struct Case {
        const char* name;
        SurfaceOptions options;
        const char* grid;  // added before construction
        int code;
        const char* message;
    };
    // Ends after the crop depth, so the next value, the concentration factor, is the one reported
    // as missing.
    SurfaceOptions truncated;
    truncated.tail =
        "1 method\nq 0\nq 0\nq 0\nq 0\nv\n0\nf\n0\n0.001\n20\n0.001\n20\n1\n600\n0.01\n";
    const Case cases[] = {
        {"glacier codes alone", {}, "GlacierCodes", 2,
         "error: Surface routing module cannot be used when glacier model is active."},
        {"method 0", Method(0), nullptr, 10, "wrong method (0) read for SurfaceRoutingModel\n"},
        {"method 6", Method(6), nullptr, 10, "wrong method (6) read for SurfaceRoutingModel\n"},
        {"missing value", truncated, nullptr, 17, "Concentration factor [1/1] in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(3, 3);
        // Has to follow Reset, which clears the table.
        if (c.grid) AddFilled(c.grid, 1);
        EXPECT_EQ(Build(c.options), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        // A failed construction must leave no entry behind in the table.
        EXPECT_EQ(FindEntry("SurfaceRoutingVelocity"), 0);
    }
}

TEST_F(SurfaceRoutingFixture, SwitchZeroReadsNothingMore) {
    Make(3, 3);
    testing_support::WriteFile(dir / "run.ctl", "[SurfaceRoutingModel]\n0\n60\n");
    WorkingDirectory here(dir.path());
    // Starts at -1 so that the 0 below shows that construction has set it.
    int error = -1;
    surface = ConstructModule<surfaceroutingclass>(error, log, settings, 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(surface->IsEnabled(), 0);
    // Entry numbers are not negative, so a sum of 0 means that neither grid was registered.
    EXPECT_EQ(FindEntry("SurfaceRoutingVelocity") + FindEntry("Plancurvature"), 0);
    EXPECT_EQ(Console().find("surfrout"), std::string::npos);
}

TEST_F(SurfaceRoutingFixture, SubstepBoundsBecomeIntegerFractionsOfTheSubstep) {
    struct Case {
        double minimum, maximum;
        double expectedMinimum, expectedMaximum;
        std::optional<std::string> message;
    };
    // The substep is 3600 s. The longest step is shortened to the next fraction, 3600 / 1000 = 3.6
    // becoming 4 parts of 900 s. The shortest is lengthened, 3600 / 0.7 = 5142.9 becoming 5142
    // parts of 0.70011 s, so neither bound is overstepped. A longest step beyond the substep falls
    // back to one part.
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
        // Without an expected message the console must be silent about changes: 1 and 600 already
        // divide 3600.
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
    // One cell outside the zones, to see what the grids hold there. It has to be set before Build,
    // which fills them.
    mainZones[2][4] = kNodata;
    // Taken before Build, since the eight grids are expected from this entry on without gaps.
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
        // Outside the zones the weights carry nodata in levels 0 to 7 and the other two stacks in
        // all ten levels; what remains holds 0.
        const int lastOutside = std::string(name) == "SurfaceRoutingWeights" ? 7 : 9;
        for (int level = 0; level <= 9; ++level) {
            EXPECT_EQ(stack[2][4][level], level <= lastOutside ? kNodata : 0) << level;
            EXPECT_EQ(stack[2][3][level], 0) << level;
        }
    }
    EXPECT_EQ(GridOf("SurfaceRoutingTotalInput")[2][4], kNodata);
    EXPECT_EQ(GridOf("SurfaceRoutingQIn")[1][1], 0);
    // A critical shear stress grid that the module makes itself starts at 0.9, as no grid of that
    // name was given.
    EXPECT_EQ(GridOf("CriticalShearStress")[1][1], 0.9);
    EXPECT_EQ(GridOf("CriticalShearStress")[2][4], kNodata);

    // The storage statistic is on from its line; the other four are off by their codes.
    EXPECT_TRUE(surface->Statistic(4)->IsOn());
    EXPECT_FALSE(surface->Statistic(0)->IsOn());

    surface->ReleaseModule();
    for (const char* name : names) EXPECT_EQ(FindEntry(name), 0) << name;
    // The first free entry is back where it was, so a module built later gets the same numbers.
    EXPECT_EQ(table.FirstFreeEntry(), first);
    EXPECT_NE(Console().find("deleting module SurfaceRoutingModel"), std::string::npos) << Console();
}

TEST_F(SurfaceRoutingFixture, OptionalStorageStatisticLineAndGivenGridsStayWithTheirOwners) {
    Make(3, 3);
    // The elevation is left as Make sets it; the value 5 is there to show whether the module
    // overwrites a curvature grid it finds.
    Grid& curvature = AddFilled("Plancurvature", 5);
    AddFilled("CriticalShearStress", 2);
    const int curvatureEntry = FindEntry("Plancurvature");
    SurfaceOptions noStorageLine;
    noStorageLine.storageLine = false;
    ASSERT_EQ(Build(noStorageLine), 0) << Console();
    EXPECT_FALSE(surface->Statistic(4)->IsOn());
    EXPECT_EQ(curvature[2][2], 5);  // not recomputed
    EXPECT_EQ(GridOf("CriticalShearStress")[2][2], 2);

    surface->ReleaseModule();
    EXPECT_EQ(FindEntry("Plancurvature"), curvatureEntry);
    // The same grid at the same entry: release removes what the module registered, such as
    // SurfaceRoutingQIn, and leaves what it found.
    EXPECT_EQ(table[curvatureEntry].data, &curvature);
    EXPECT_NE(FindEntry("CriticalShearStress"), 0);
    EXPECT_EQ(FindEntry("SurfaceRoutingQIn"), 0);
}

TEST_F(SurfaceRoutingFixture, LinkingStopsWithUnavailableOverlandFlow) {
    Make(3, 3);
    ASSERT_EQ(Build(), 0) << Console();
    surface->SetSubstepCount(4);
    EXPECT_EQ(surface->GetSubstepCount(), 4);
    int error = 0;
    // Construction succeeded above, so the error comes from this call.
    surface->InitTracers(error, 0, {}, nullptr, 0);
    EXPECT_EQ(error, 17);
    EXPECT_NE(Console().find("module SurfaceRoutingModel is not available in this build"), std::string::npos);
    surface->ReleaseModule();
}

// ---------------------------------------------------------------- flow split

// 5 x 5 cells of 1000 m; the tested cell is (3, 3).
class FlowSplit : public SurfaceRoutingFixture {
protected:
    void SetUp() override { Make(5, 5); }
    template <typename Height>
    void Terrain(Height height) {
        // Rows grow southward and columns eastward. Build reads the elevations to compute the
        // curvature, so terrain has to be set before it.
        for (int r = 1; r <= 5; ++r)
            for (int c = 1; c <= 5; ++c) elevation[r][c] = height(r, c);
    }
    // Giving the grid keeps the module from computing one, so a case can choose the curvature
    // freely, whatever its terrain.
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
    // Weights for an aspect 20 degrees off the main direction north. The main direction gets cos
    // 20, and the directions on either side the sine and cosine of 45 - 20 = 25 times that.
    // Divided by their sum of 2.188 they become 0.429, 0.181 and 0.389.
    const double w = std::cos(20 * 0.017453);
    const double toward = std::sin(25 * 0.017453) * w;
    const double away = std::cos(25 * 0.017453) * w;
    const double sum = w + toward + away;
    // Drops from the tested cell of the north-east plane: 10 m to the north and to the east, and
    // 20 m over a diagonal 1.414 cells long. The shares are 0.293, 0.414 and 0.293, the same as
    // from the aspect.
    const double d = 10 + 20 / 1.4142135 + 10;

    struct Case {
        const char* name;
        std::function<double(int, int)> terrain;
        int method;
        double curvature;
        std::optional<double> aspect;  // given aspect and slope 1; else computed
        ShareRow expected;
        int main;
        // The cell case after the split, which ComputeFlowWeights may change: 2 stays for an
        // interior cell split by aspect, 3 marks a split by drops or a cell with no way out.
        int caseAfter;
        int row = 3, column = 3;
        bool northDeep = false;    // 30 m of water on the cell north of (3, 3)
        bool westOutside = false;  // column 2 is outside the zones
    };
    // On the plane the aspect is 45, right on direction 2, so the weights 0.7071, 1 and 0.7071
    // over 2.4142 give the shares of method 1. Method 2, or a positive curvature, sends the whole
    // flow down the main direction. On the border the cone's lower neighbours are east and west,
    // 10 m down each, so they share equally and the first of them is the main direction.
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
        if (c.westOutside) {
            for (int r = 1; r <= 5; ++r) mainZones[r][2] = kNodata;
        }
        ASSERT_EQ(Build(Method(c.method)), 0) << Console();
        // The grid exists only after Build, so the water is added here. It lifts the north cell
        // from 90 to 120 m, above the tested cell's 100. Method 3 then drops that direction and
        // divides the other two shares by their sum, 0.70711.
        if (c.northDeep) GridOf("SurfaceRoutingTotalInput")[2][3] = 30;
        double slope = 0;
        double aspect = 0;
        int cellCase = 0;
        surface->ComputeSlopeAndAspect(c.row, c.column, slope, aspect, cellCase);
        // The computed values are overwritten, so the split can be tested with an aspect the
        // terrain would not give, such as one pointing uphill. The cell case found above is kept.
        if (c.aspect) {
            slope = 1;
            aspect = *c.aspect;
        }
        // The fourth argument is the number of the inner iteration.
        surface->ComputeFlowWeights(c.row, c.column, cellCase, 0, slope, aspect);
        EXPECT_EQ(cellCase, c.caseAfter);
        // The tolerance covers the five digits of the expected shares and the shortened degree
        // factor. Level 0 is no share and is left out.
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
    surface->ComputeSlopeAndAspect(1, 3, slope, aspect, cellCase);
    // A border cell lacks neighbours for the interior computation, so it gets a case of its own,
    // which splits by drops.
    EXPECT_EQ(cellCase, surfaceroutingclass::kOtherCell);
    surface->ComputeFlowWeights(1, 3, cellCase, 0, slope, aspect);
    for (int n = 1; n <= 8; ++n) EXPECT_EQ(Shares(1, 3)[n], 0) << n;
    EXPECT_EQ(MainDirection(1, 3), 0);
    // One row further in, the interior split sends it north.
    surface->ComputeSlopeAndAspect(2, 3, slope, aspect, cellCase);
    // The same variables are used again; the second call replaces the case left by the border
    // cell.
    EXPECT_EQ(cellCase, surfaceroutingclass::kInteriorCell);
    // Aspect counts clockwise from north, so 0 points to the row above.
    EXPECT_DOUBLE_EQ(aspect, 0);
    surface->ReleaseModule();
}

TEST_F(FlowSplit, RiverCellIsLeftAlone) {
    // Depth and width are both set to make this a river cell, before the module is built.
    GridOf("river_depth")[3][3] = 1;
    GridOf("river_width")[3][3] = 2;
    Terrain([](int r, int c) { return 100.0 - 10 * (c - r); });
    ASSERT_EQ(Build(), 0) << Console();
    // Starts at -1 so that the zeros below are seen to come from the call.
    double slope = -1, aspect = -1;
    int cellCase = 0;
    surface->ComputeSlopeAndAspect(3, 3, slope, aspect, cellCase);
    EXPECT_EQ(cellCase, surfaceroutingclass::kRiverCell);
    EXPECT_EQ(slope, 0);
    EXPECT_EQ(aspect, 0);
    // A marker no split of this terrain would give. It must survive, along with the 0 in level 9,
    // because a river cell is left before anything is written.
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
    // Steps to the neighbour in directions 1 to 8, clockwise from north; index 0 is the cell
    // itself. Row -1 is north.
    const int rowStep[9] = {0, -1, -1, 0, 1, 1, 1, 0, -1};
    const int columnStep[9] = {0, 0, 1, 1, 1, 0, -1, -1, -1};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(5, 5);
        Terrain([](int, int) { return 100.0; });
        // The ring of neighbours is laid into flat ground at 100 m, so the values of the case
        // alone decide the result.
        for (int d = 1; d <= 8; ++d) elevation[3 + rowStep[d]][3 + columnStep[d]] = c.neighbours[d];
        ASSERT_EQ(Build(), 0) << Console();
        double slope = 0, aspect = 0;
        int cellCase = 0;
        surface->ComputeSlopeAndAspect(3, 3, slope, aspect, cellCase);
        EXPECT_EQ(cellCase, surfaceroutingclass::kInteriorCell);
        // The steepest fall, 10 m over a cell of 1000 m, is the slope in both cases, however the
        // tie is settled.
        EXPECT_DOUBLE_EQ(slope, 0.01);
        EXPECT_NEAR(aspect, c.aspect, 1e-9);
        surface->ReleaseModule();
    }
}

TEST_F(FlowSplit, StabilityCountAndWaterSurface) {
    Terrain([](int r, int c) { return 100.0 - 10 * (c - r); });
    ASSERT_EQ(Build(Method(3)), 0) << Console();
    GridOf("SurfStorSiltingUp")[3][3] = 250;
    double slope = 0, aspect = 0;
    int cellCase = 0;
    surface->ComputeSlopeAndAspect(3, 3, slope, aspect, cellCase);
    // Iteration 3, so the count is kept: north, north-east and east change from 0, which leaves 5
    // of the 8 directions as they were.
    surface->ComputeFlowWeights(3, 3, cellCase, 3, slope, aspect);
    EXPECT_EQ(Shares(3, 3)[0], 5);  // the three new shares moved from 0
    surface->ComputeFlowWeights(3, 3, cellCase, 0, slope, aspect);
    EXPECT_EQ(Shares(3, 3)[0], 0);  // the first inner iteration does not count
    // The shares are the same as in the previous call, so all 8 directions count as unchanged. The
    // result depends on the order of these three calls.
    surface->ComputeFlowWeights(3, 3, cellCase, 1, slope, aspect);
    EXPECT_EQ(Shares(3, 3)[0], 8);
    // Level 9 is the height of the water surface: 250 mm of stored water are 0.25 m on top of the
    // ground at 100 m.
    EXPECT_DOUBLE_EQ(StackOf("SurfaceRoutingVelocity")[3][3][9], 0.25 + 100);
    surface->ReleaseModule();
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
             // The gradient vanishes at the centre and the quotient below would be 0 / 0; the
             // module is expected to give 0 there.
             if (x == 0 && y == 0) return 0.0;
             // With slopes 2Ax and 2By and no mixed derivative, (zxx zy^2 + zyy zx^2) / (zx^2 +
             // zy^2) reduces to this. On the x axis it is 2B = 6e-4 at any distance from the
             // centre.
             return 2 * A * B * (A * x * x + B * y * y) / (A * A * x * x + B * B * y * y);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset(n, n);
        // The origin is cell (5, 5). Rows grow southward, so y is taken from 5 - r.
        for (int r = 1; r <= n; ++r)
            for (int col = 1; col <= n; ++col) elevation[r][col] = c.z((col - 5) * a, (5 - r) * a);
        ASSERT_EQ(Build(), 0) << Console();
        const Grid& k = GridOf("Plancurvature");
        // Interior cells alone are compared with the formula; the border has no full ring of
        // neighbours and is filled from cells already done.
        for (int r = 2; r < n; ++r) {
            for (int col = 2; col < n; ++col) {
                const double expected = c.expected((col - 5) * a, (5 - r) * a);
                // Central differences are exact on a quadratic surface, so the tolerance has to
                // cover no more than rounding. The absolute part is for expected values of 0.
                EXPECT_NEAR(k[r][col], expected, 1e-12 + 1e-9 * std::abs(expected)) << r << " " << col;
            }
        }
        // Border cells in row order: a filled cell counts for the cells after it.
        EXPECT_DOUBLE_EQ(k[1][1], k[2][2]);
        // Cell (1, 2) comes after (1, 1) and uses its filled value along with two interior cells.
        // Cells (1, 3) and (2, 1) are still empty at that point and do not count.
        EXPECT_DOUBLE_EQ(k[1][2], (k[1][1] + k[2][2] + k[2][3]) / 3);
        surface->ReleaseModule();
    }
}

TEST_F(SurfaceRoutingFixture, PlanCurvatureNextToAnElevationHoleIsFilled) {
    Make(5, 5);
    // Height varies along the columns alone, so contours are straight lines and the curvature is 0
    // wherever it can be computed.
    for (int r = 1; r <= 5; ++r)
        for (int c = 1; c <= 5; ++c) elevation[r][c] = 1e-4 * (c * 1000.0) * (c * 1000.0);
    // Set before Build, which computes the curvature. The hole itself must stay nodata and not be
    // filled from its neighbours.
    elevation[1][1] = kNodata;
    ASSERT_EQ(Build(), 0) << Console();
    const Grid& k = GridOf("Plancurvature");
    EXPECT_EQ(k[1][1], kNodata);
    // (2, 2) sees the hole and takes its neighbours' mean.
    EXPECT_DOUBLE_EQ(k[2][2], 0);
    EXPECT_DOUBLE_EQ(k[2][3], 0);
    surface->ReleaseModule();
}

}  // namespace
