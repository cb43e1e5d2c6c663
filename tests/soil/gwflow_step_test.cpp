// Groundwater flow sub-step: heads, transmissivities, leakage, fluxes,
// baseflow and balances.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "soil/gwflow.h"
#include "support/test_support.h"

namespace {

// Runs the groundwater flow module on small hand-built aquifers and compares its heads, fluxes,
// leakage, balances and baseflow with closed-form solutions or values worked out by hand. A test
// chooses its parameters in an AquiferSetup; the Aquifer fixture turns them into input grids and a
// control file, lets a callback change the grids, and then constructs the module. Tests advance
// the module by sub-steps, or drive a single sweep directly, and read the results from its layer
// grids or the shared baseflow grid. Input changes belong in the callback before construction,
// changes to the module's own heads after it.
constexpr double kNodata = -9999;
constexpr double kSurface = 100;

struct GridMaker : memory_handling {};

// Parameters of one test aquifer. The defaults give T = 10 * 1e-3 = 0.01 m2/s per layer and one
// sub-step of 86400 s, with alpha and sor at 1.
struct AquiferSetup {
    int rows = 3;
    int columns = 3;
    int layers = 2;
    int method = 1;
    int maxiter = 1000;
    double maxerror = 1e-13;
    double alpha = 1;
    // A positive value is a fixed relaxation factor; 0 selects the adaptive factor.
    double sor = 1;
    int minutes = 1440;
    int substeps = 1;
    double cellSize = 100;
    double thickness = 10;  // both layers
    double k = 1e-3;
    double storage = 1e-4;
    // With -2 the start head is 98 m: below the top of layer 1 (100 m) but above the top of layer
    // 2 (90 m), so layer 1 starts unconfined and layer 2 confined.
    double distance = -2;  // every head starts at the surface + this
    std::string pondLine;
    bool glacier = false;
    bool ponding = false;
};

// A small aquifer of n layers under a flat surface at 100 m; layer 2 lies
// 90..80 m, so its start head of 98 m is confined, and without kolmation it
// is a linear confined layer with T = thickness * k.
struct Aquifer {
    // The order of the steps matters: the grids must exist before prepare can edit them, and
    // prepare must finish before the module is constructed from them. The module pointer is still
    // null inside prepare, so a callback may use In() and Dt() but not Own() or SetHead().
    explicit Aquifer(AquiferSetup s, const std::function<void(Aquifer&)>& prepare = {}) : setup(s) {
        Add("[zone_grid]", 1);
        Add("[elevation_model]", kSurface);
        Add("groundwater_recharge", 0);
        Add("groundwater_distance", s.distance);
        Add("soil_types", 1);
        Add("baseflow", 0);
        if (s.glacier) Add("GlacierizedCells", 0);
        if (s.ponding) Add("ponding_storage", 0);
        for (int l = 1; l <= s.layers; ++l) {
            const std::string n = std::to_string(l);
            Add("aquifer_thickness_" + n, s.thickness);
            Add("gw_k_x_" + n, s.k);
            Add("gw_k_y_" + n, s.k);
            Add("gw_storage_coeff_" + n, s.storage);
            // Nodata in every cell means that no head and no flux is fixed; a test switches on a
            // boundary by overwriting single cells.
            Add("gw_boundary_fix_h_" + n, kNodata);
            Add("gw_boundary_fix_q_" + n, kNodata);
            // Kolmation belongs to the boundary between layer l and layer l + 1, so the deepest
            // layer has none.
            if (l < s.layers) Add("gw_kolmation_" + n, 0);
        }
        if (prepare) prepare(*this);
        // The ranges are indexed by row number from 0. Row 0 gets the empty range 0..-1, because
        // the active cells start at row and column 1.
        for (int r = 0; r <= s.rows; ++r) ranges.push_back(r == 0 ? ActiveRowRange{0, -1} : ActiveRowRange{1, s.columns});

        std::ostringstream text;
        // The stream prints six significant digits. Values such as 0.7 or 1e-13 survive this
        // unchanged, but a longer setup value would reach the module rounded.
        text << "[groundwater_flow]\n1 switch\n" << s.minutes << " step\n" << s.method << " method\n" << s.maxiter
             << " maxiter\n" << s.maxerror << " maxerror\n" << s.alpha << " alpha\n" << s.sor << " sor\n2 read\n"
             << s.layers << " layers\n0 0 control cell\npoint.txt\n" << s.pondLine;
        for (int l = 1; l <= s.layers; ++l) text << "h" << l << ".asc\n0\nqx" << l << ".asc\n0\nqy.asc\n0\nb.asc\n0\n";
        testing_support::WriteFile(dir / "run.ctl", text.str() + "\n");
        settings.moduleName = gwflowclass::kModuleName;
        settings.symbolFileName = (dir / "run.ctl").string();
        // From here on settings holds raw addresses of this object's own members, so they must
        // outlive the module. The ranges vector is filled before its data() is taken, since a
        // later push_back could move it.
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap.data();
        settings.zoneRecords = zoneRecords.data();
        settings.zoneCount = 1;
        settings.maxZoneCode = 1;
        settings.activeRowRanges = ranges.data();
        settings.gridRows = s.rows;
        settings.gridColumns = s.columns;
        settings.cellSize = s.cellSize;
        settings.nodataValue = kNodata;
        settings.outputInterval = 1;
        settings.DefaultOutputDirectory = dir.path().string() + "/";
        settings.InitialStateDirectory = dir.path().string() + "/";
        int error = 0;
        module = ConstructModule<gwflowclass>(error, log, settings, s.substeps);
        EXPECT_EQ(error, 0) << console.str();
    }

    // Fills the whole grid, index 0 included, and registers it under its internal name. The table
    // and the inputs map keep raw pointers; they stay valid while owned grows, because each Grid
    // sits behind its own unique_ptr.
    Grid& Add(const std::string& name, double value) {
        Grid grid = maker.AllocateGrid(0, setup.rows, 0, setup.columns);
        for (int r = 0; r <= setup.rows; ++r)
            for (int c = 0; c <= setup.columns; ++c) grid[r][c] = value;
        owned.push_back(std::make_unique<Grid>(std::move(grid)));
        const int index = table.FirstFreeEntry();
        table[index].data = owned.back().get();
        table[index].internalName = name;
        table[index].fileName = name + ".asc";
        inputs[name] = owned.back().get();
        return *owned.back();
    }
    Grid& In(const std::string& name) { return *inputs.at(name); }
    // Reaches a grid inside the module, with l counted from 1 as in the control file; usable only
    // after construction.
    Grid& Own(int l, gwflowclass::LayerGrid which) {
        return module->layers[static_cast<std::size_t>(l)].grids[static_cast<std::size_t>(which)];
    }
    // Changes kHead alone; the old and iteration heads are left as they are.
    void SetHead(int l, double value) {
        for (int r = 1; r <= setup.rows; ++r)
            for (int c = 1; c <= setup.columns; ++c) Own(l, gwflowclass::kHead)[r][c] = value;
    }
    // Every sub-step needs BeginTimeStep before Step. The date stays the same throughout, so only
    // the number of calls advances the flow.
    void Run(int substeps) {
        for (int i = 0; i < substeps; ++i) {
            module->BeginTimeStep(6, 1, 1, 2027);
            module->Step(6, 1, 1, 2027);
        }
    }
    // Length of one sub-step in seconds: 60 minutes with one sub-step give 3600.
    double Dt() const { return 60.0 * setup.minutes / setup.substeps; }

    AquiferSetup setup;
    testing_support::TempDir dir;
    std::ostringstream console;
    // Must be declared after dir and console, because its initializer uses both.
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    GridMaker maker;
    MemoryGridTable table;
    GlobalSettings settings;
    std::vector<ActiveRowRange> ranges;
    std::vector<int> zoneMap{0, 1};
    std::vector<ZoneRecord> zoneRecords{{}, {0, 0, 1, 1, 0}};
    std::vector<std::unique_ptr<Grid>> owned;
    std::map<std::string, Grid*> inputs;
    // Declared last so that it is destroyed first, while the log, the table and the grids it was
    // given still exist.
    std::unique_ptr<gwflowclass> module;
};

using G = gwflowclass;

// Fixed heads hA and hB at the two ends of every row of layer 2.
void FixEnds(Aquifer& a, double hA, double hB) {
    for (int r = 1; r <= a.setup.rows; ++r) {
        a.In("gw_boundary_fix_h_2")[r][1] = hA;
        a.In("gw_boundary_fix_h_2")[r][a.setup.columns] = hB;
    }
}

}  // namespace

// The strip is 1900 m long with T/S = 100 m2/s, so its slowest disturbance decays in about an hour
// and twelve daily steps leave only the steady state. Central differences are exact for a
// parabola, which allows the tolerance of 1e-9 m.
TEST(GroundwaterStep, ConfinedStripReachesTheSteadyHeads) {
    // h'' = -N/T between two fixed heads: the linear and the parabolic profile.
    for (const double inflow : {0.0, 1e-7}) {
        SCOPED_TRACE(inflow);
        AquiferSetup s;
        s.columns = 20;
        Aquifer a(s, [&](Aquifer& w) {
            FixEnds(w, 95, 97);
            if (inflow != 0) {
                for (int r = 1; r <= s.rows; ++r)
                    for (int c = 1; c <= s.columns; ++c) w.In("gw_boundary_fix_q_2")[r][c] = inflow;
            }
        });
        a.Run(12);
        const double t = s.thickness * s.k;
        const double length = (s.columns - 1) * s.cellSize;
        for (int r = 1; r <= s.rows; ++r) {
            for (int c = 1; c <= s.columns; ++c) {
                const double x = (c - 1) * s.cellSize;
                // The first two terms are the line from 95 to 97 m. The last is the mound raised
                // by the inflow, at mid-length 1e-7 * 950 * 950 / 0.02 = 4.5 m.
                const double expected = 95 + 2 * x / length + inflow * x * (length - x) / (2 * t);
                EXPECT_NEAR(a.Own(2, G::kHead)[r][c], expected, 1e-9) << r << " " << c;
                // The end cells are skipped because their balance carries the exchange that holds
                // their heads fixed. Inside, the lateral outflow must equal the inflow: 1e-7 *
                // 86400 * 1000 = 8.64 mm.
                if (c == 1 || c == s.columns) continue;
                // The balance leaves the fixed inflow out.
                EXPECT_NEAR(a.Own(2, G::kBalance)[r][c], inflow * a.Dt() * 1000, 1e-6) << r << " " << c;
            }
        }
    }
}

TEST(GroundwaterStep, HeadStepSpreadsAsTheErrorFunction) {
    // Hourly sub-steps with T dt / (S dx^2) = 1 follow the solution within 1 %
    // of the step; four sub-steps a day do not.
    for (const int minutes : {60, 360}) {
        SCOPED_TRACE(minutes);
        AquiferSetup s;
        s.rows = 1;
        s.columns = 60;
        s.minutes = minutes;
        // Uses 3600 s in both cases, so the storage stays at 0.0036 and only the step changes: T
        // dt / (S dx^2) is 1 for hourly steps and 6 for six-hour steps.
        s.storage = s.thickness * s.k * 3600 / (s.cellSize * s.cellSize);
        Aquifer a(s, [](Aquifer& w) { w.In("gw_boundary_fix_h_2")[1][1] = 99; });
        // Both cases cover one day, in 24 steps or in 4, and so meet the same exact solution.
        a.Run(1440 / minutes);
        // About 980 m, so the 5900 m strip is six times as long and its closed far end does not
        // disturb the profile.
        const double spread = 2 * std::sqrt(s.thickness * s.k * 86400 / s.storage);
        double largest = 0;
        for (int c = 2; c <= s.columns; ++c) {
            const double x = (c - 1) * s.cellSize;
            // The fixed head of 99 m is 1 m above the start, so head - 98 is directly the fraction
            // that erfc gives.
            largest = std::max(largest, std::fabs(a.Own(2, G::kHead)[1][c] - 98 - std::erfc(x / spread)));
        }
        if (minutes == 60) {
            EXPECT_LT(largest, 0.01);
        } else {
            EXPECT_GT(largest, 0.02);
        }
    }
}

TEST(GroundwaterStep, OneCellMatchesTheSchemeByHand) {
    // Centre cell of 3 x 3, alpha 0.5, one sweep; neighbours fixed at distinct heads.
    AquiferSetup s;
    s.alpha = 0.5;
    // A single sweep keeps the result traceable by hand; further sweeps would mix in the updated
    // east neighbour.
    s.maxiter = 1;
    s.minutes = 60;
    const double fixed[4] = {99, 97, 96, 94};  // north, east, south, west
    Aquifer a(s, [&](Aquifer& w) {
        Grid& f = w.In("gw_boundary_fix_h_2");
        f[1][2] = fixed[0];
        f[2][3] = fixed[1];
        f[3][2] = fixed[2];
        f[2][1] = fixed[3];
    });
    a.Run(1);
    // The first sweep reaches the centre after its odd rows fixed the north and
    // south heads in head, head_old and head_oldold; west precedes it in the row,
    // east is still at its start head 98 in both.
    const double t = s.thickness * s.k;  // every face is confined on both sides
    const double dt = a.Dt();
    const double area = s.cellSize * s.cellSize;
    const double ho = 98;
    // Each neighbour has the same head in the old and the new state, so its two weights of 0.5 add
    // up to one full t * h.
    const double neighbours = fixed[0] + 98 + fixed[2] + fixed[3];
    // With these numbers h1 is about 95.53 m. Its mean with the old 98 m is 96.77 m, close to the
    // neighbours' mean of 96.75 m, as a half-weighted step requires.
    const double h1 = (s.storage * ho / dt * area + t * neighbours - 0.5 * ho * 4 * t) / (0.5 * 4 * t + s.storage * area / dt);
    EXPECT_DOUBLE_EQ(a.Own(2, G::kHead)[2][2], h1);
}

TEST(GroundwaterStep, LoneCellWithFixedInflowRisesAndGivesNegativeBaseflow) {
    AquiferSetup s;
    s.rows = s.columns = 1;
    s.layers = 1;
    s.distance = -20;  // below the layer top: unconfined, S(1)
    s.minutes = 60;
    const double q = 2e-8;
    Aquifer a(s, [&](Aquifer& w) { w.In("gw_boundary_fix_q_1")[1][1] = q; });
    a.Run(1);
    // With no neighbours all inflow goes into storage: 2e-8 * 3600 / 1e-4 = 0.72 m of rise.
    EXPECT_NEAR(a.Own(1, G::kHead)[1][1], kSurface - 20 + q * a.Dt() / s.storage, 1e-12);
    // Baseflow counts water leaving the soil column as positive, so a gain in the aquifer from
    // outside appears with a minus sign.
    EXPECT_NEAR(a.In("baseflow")[1][1], -q, 1e-20);
}

TEST(GroundwaterStep, EdgeCases) {
    // One row of the table: setup alters the parameters, prepare the input grids, before the
    // constructed module, and check reads the state after one sub-step. The first two and before
    // may be empty; check is called unconditionally and must be given.
    struct Case {
        const char* what;
        std::function<void(AquiferSetup&)> setup;
        std::function<void(Aquifer&)> prepare;
        std::function<void(Aquifer&)> check;
        std::function<void(Aquifer&)> before = {};  // after construction
    };
    const Case cases[] = {
        {"maxiter 0 makes one sweep", [](AquiferSetup& s) { s.maxiter = 0; }, {},
         [](Aquifer& a) { EXPECT_EQ(a.module->sweepCount, 1); }},
        {"maxiter 1 makes one sweep", [](AquiferSetup& s) { s.maxiter = 1; }, {},
         [](Aquifer& a) { EXPECT_EQ(a.module->sweepCount, 1); }},
        {"fixed head kept in head, old and old-old", {},
         [](Aquifer& w) { w.In("gw_boundary_fix_h_2")[2][2] = 93; },
         [](Aquifer& a) {
             for (auto g : {G::kHead, G::kHeadOld, G::kHeadOldOld}) EXPECT_EQ(a.Own(2, g)[2][2], 93);
             // The cell is held 5 m below its neighbours, so it keeps drawing water and its
             // balance cannot be 0.
             EXPECT_NE(a.Own(2, G::kBalance)[2][2], 0);
         }},
        {"zones 5 and 7 with method 3 close their face, not their flux", [](AquiferSetup& s) { s.method = 3; },
         [](Aquifer& w) {
             for (int r = 1; r <= 3; ++r) {
                 for (int c = 1; c <= 3; ++c) w.In("[zone_grid]")[r][c] = c < 3 ? 5 : 7;
             }
             w.In("gw_boundary_fix_h_2")[1][1] = 95;
         },
         [](Aquifer& a) {
             EXPECT_GT(a.Own(2, G::kTransmissivityX)[1][1], 0);
             // A face is stored with the cell on its west side, so [1][2] is the face between zone
             // 5 in column 2 and zone 7 in column 3.
             EXPECT_EQ(a.Own(2, G::kTransmissivityX)[1][2], 0);
             EXPECT_NE(a.Own(2, G::kFlowX)[1][2], 0);
             EXPECT_DOUBLE_EQ(a.Own(2, G::kHead)[1][3], 98);
         }},
        {"glacier fraction 0.3 cuts the cell off laterally", [](AquiferSetup& s) { s.glacier = true; },
         [](Aquifer& w) {
             w.In("GlacierizedCells")[2][2] = 0.3;
             w.In("gw_boundary_fix_h_2")[1][2] = 95;
         },
         [](Aquifer& a) {
             for (int l : {1, 2}) {
                 // The four checks cover all four sides: the cell's own entries hold its east and
                 // south faces, those of the west and north neighbours hold the other two.
                 EXPECT_EQ(a.Own(l, G::kTransmissivityX)[2][2], 0);
                 EXPECT_EQ(a.Own(l, G::kTransmissivityY)[2][2], 0);
                 EXPECT_EQ(a.Own(l, G::kTransmissivityX)[2][1], 0);
                 EXPECT_EQ(a.Own(l, G::kTransmissivityY)[1][2], 0);
             }
             EXPECT_DOUBLE_EQ(a.Own(2, G::kHead)[2][2], 98);
             EXPECT_GT(a.Own(2, G::kTransmissivityX)[1][1], 0);
         }},
        {"glacier fraction 1 leaves the cell alone", [](AquiferSetup& s) { s.glacier = true; s.layers = 3; },
         [](Aquifer& w) {
             w.In("GlacierizedCells")[2][2] = 1;
             w.In("gw_kolmation_2")[2][2] = 1e-6;
             // A preset other than 0 shows that the step really writes 0 here and does not just
             // leave the input standing.
             w.In("baseflow")[2][2] = 5;
         },
         [](Aquifer& a) {
             EXPECT_EQ(a.Own(2, G::kLeakage)[2][2], 0);
             EXPECT_EQ(a.Own(2, G::kFlowX)[2][2], 0);
             EXPECT_EQ(a.Own(2, G::kBalance)[2][2], 0);
             EXPECT_EQ(a.In("baseflow")[2][2], 0);
         }},
        {"leak from a confined lower layer 3 m below", [](AquiferSetup& s) { s.layers = 3; s.maxiter = 1; },
         [](Aquifer& w) { w.In("gw_kolmation_2")[2][2] = 1e-6; },
         [](Aquifer& a) {
             // The expected leak is the kolmation value itself, not three times it for the 3 m of
             // head difference. It is negative where the upper layer has the higher head.
             EXPECT_EQ(a.Own(2, G::kLeakage)[2][2], -1e-6);
         },
         // Layer 2 at 98 above layer 3 (top 80), confined at 95.
         [](Aquifer& a) { a.SetHead(3, 95); }},
        {"no leak into an unconfined lower layer below its top", [](AquiferSetup& s) { s.layers = 3; s.maxiter = 1; },
         [](Aquifer& w) { w.In("gw_kolmation_2")[2][2] = 1e-6; },
         [](Aquifer& a) { EXPECT_EQ(a.Own(2, G::kLeakage)[2][2], 0); },
         [](Aquifer& a) {
             // Layer 3 spans 80 to 70 m, so 78.7 m leaves it unconfined, and 79.2 m lies below the
             // bottom of layer 2. The 0.5 m difference between the heads must still give no leak.
             a.SetHead(2, 79.2);
             a.SetHead(3, 78.7);
         }},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        AquiferSetup s;
        if (test.setup) test.setup(s);
        Aquifer a(s, test.prepare);
        if (test.before) test.before(a);
        a.Run(1);
        test.check(a);
    }
}

TEST(GroundwaterStep, PondingRaisesTheStartHeadOfAWetCell) {
    AquiferSetup s;
    s.layers = 1;
    s.distance = -0.0004;
    s.ponding = true;
    s.pondLine = "1 use ponds\n";
    Aquifer a(s, [](Aquifer& w) { w.In("ponding_storage")[2][2] = 15; });
    a.Run(1);
    // The ponding grid is in mm and the heads in m, so 15 mm add 0.015 m and lift the start head
    // just above the surface. The dry cell below keeps the plain start head.
    EXPECT_EQ(a.Own(1, G::kHeadOld)[2][2], kSurface - 0.0004 + 0.015);
    EXPECT_EQ(a.Own(1, G::kHeadOld)[1][1], kSurface - 0.0004);
}

TEST(GroundwaterStep, SweepOfALoneCell) {
    // One sweep from head = head_old = h0 with a fixed inflow that alone moves the head by 0.05 m.
    struct Case {
        const char* what;
        double distance;  // start head below the surface
        double sor;
        double iterOffset;  // head_iter - h0
        double storage;
        // The returned change steers convergence and can differ from the real move: a confined
        // cell moves by 0.05 m but reports 0.001 m.
        double change;      // returned
        double factor;      // applied to the 0.05 m
    };
    const double delta = 0.05;
    const Case cases[] = {
        {"unconfined", -20, 1, 0, 1e-4, delta, 1},
        {"confined counts a 50th", -2, 1, 0, 1e-4, delta / 50, 1},
        {"fixed factor", -20, 0.5, 0, 1e-4, delta, 0.5},
        {"adaptive, first sweep", -20, 0, 0, 1e-4, delta, 1},
        {"adaptive, factor 0 or below gives 1", -20, 0, delta / 2, 1e-4, delta, 1},
        {"adaptive, factor above 2 gives 2", -20, 0, -delta / 2, 1e-4, delta, 2},
        {"no storage and no face keeps the head", -20, 1, 0, 0, 0, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        AquiferSetup s;
        s.rows = s.columns = 1;
        s.minutes = 60;
        s.distance = test.distance;
        s.sor = test.sor;
        s.storage = test.storage;
        // Start depth 20 m tests layer 1, whose head of 80 m is below its top; depth 2 m tests
        // layer 2, confined at 98 m.
        const int l = test.distance < -10 ? 1 : 2;
        Aquifer a(s, [&](Aquifer& w) {
            // Solves q * dt / S = 0.05 m for q. The usual 1e-4 is written out instead of
            // test.storage, which is 0 in the last case.
            w.In("gw_boundary_fix_q_" + std::to_string(l))[1][1] = delta * 1e-4 / w.Dt();
        });
        const double h0 = a.Own(l, G::kHead)[1][1];
        a.Own(l, G::kHeadIter)[1][1] = h0 + test.iterOffset;
        // The test bypasses Step, so it must compute the transmissivities itself before the sweep
        // uses them.
        a.module->ComputeTransmissivities();
        EXPECT_NEAR(a.module->IterateHeads(l), test.change, 1e-12);
        EXPECT_NEAR(a.Own(l, G::kHead)[1][1], h0 + test.factor * delta, 1e-12);
        if (test.sor == 0) {
            // One cell in one sweep contributes one adaptive factor, so the sum is that factor
            // itself.
            EXPECT_EQ(a.module->factorCount, 1);
            EXPECT_DOUBLE_EQ(a.module->factorSum, test.factor);
        }
    }
}

TEST(GroundwaterStep, SameResultsOnOneAndEightThreads) {
    auto run = [](int threads) {
        // The thread count is a global OpenMP setting; it is restored below so that later tests
        // are not affected.
        const int saved = omp_get_max_threads();
        omp_set_num_threads(threads);
        AquiferSetup s;
        s.rows = 9;
        s.columns = 11;
        s.minutes = 60;
        s.sor = 0;
        s.maxiter = 7;
        s.alpha = 0.7;
        s.distance = -3;
        Aquifer a(s, [&](Aquifer& w) {
            for (int r = 1; r <= s.rows; ++r) {
                for (int c = 1; c <= s.columns; ++c) {
                    // The sloping surface, the uneven conductivities and the kolmation make
                    // neighbouring cells differ, so a result that depends on the order of updates
                    // would show.
                    w.In("[elevation_model]")[r][c] = 100 + 0.3 * r - 0.2 * c;
                    w.In("gw_k_x_1")[r][c] = 1e-4 * (1 + (r * c) % 5);
                    w.In("gw_kolmation_1")[r][c] = 1e-6;
                }
            }
            w.In("gw_boundary_fix_h_2")[5][1] = 92;
            w.In("gw_boundary_fix_q_1")[3][7] = 1e-6;
        });
        a.Run(3);
        std::vector<double> values;
        for (int l = 1; l <= 2; ++l) {
            for (auto g : {G::kHead, G::kBalance, G::kFlowX, G::kFlowY, G::kLeakage}) {
                for (int r = 1; r <= s.rows; ++r)
                    for (int c = 1; c <= s.columns; ++c) values.push_back(a.Own(l, g)[r][c]);
            }
        }
        for (int r = 1; r <= s.rows; ++r)
            for (int c = 1; c <= s.columns; ++c) values.push_back(a.In("baseflow")[r][c]);
        omp_set_num_threads(saved);
        const std::string text = a.console.str();
        // Keeps only the text from the first GWlevel on. If that word never appears, substr throws
        // and the test fails.
        return std::pair{values, text.substr(text.find("GWlevel"))};
    };
    const auto one = run(1);
    const auto eight = run(8);
    ASSERT_EQ(one.first.size(), eight.first.size());
    // Compared bit for bit, without a tolerance: the sweep order and any sums must not depend on
    // how rows are shared among threads.
    for (std::size_t i = 0; i < one.first.size(); ++i) ASSERT_EQ(one.first[i], eight.first[i]) << i;
    EXPECT_EQ(one.second, eight.second);
    // Seven sweeps equal maxiter, so the comparison covers a solution stopped by the sweep limit.
    EXPECT_NE(one.second.find("GWlevel 2, MPI-rank 0, Steps 7 err "), std::string::npos) << one.second;
}
