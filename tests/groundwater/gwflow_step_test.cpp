// Groundwater flow sub-step: heads, transmissivities, leakage, fluxes,
// baseflow and balances.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "framework/water_above_residual_grid.h"
#include "groundwater/gwflow_fixture.h"

using namespace gwflow_fixture;

namespace {

using G = gwflowclass;

// Fixed heads hA and hB at the two ends of every row of layer 2.
void FixEnds(Aquifer& a, double hA, double hB) {
    // All rows get the same two heads, so water moves along the rows only and the aquifer can be
    // compared with a one-dimensional solution.
    for (int r = 1; r <= a.setup.rows; ++r) {
        a.In("gw_boundary_fix_h_2")[r][1] = hA;
        a.In("gw_boundary_fix_h_2")[r][a.setup.columns] = hB;
    }
}

}  // namespace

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
        // Twelve days are far beyond the strip's response time: S L^2 / T = 1e-4 * 1900^2 / 0.01 =
        // 36100 s, about ten hours. The start head of 98 m no longer shows in the result.
        a.Run(12);
        const double t = s.thickness * s.k;
        const double length = (s.columns - 1) * s.cellSize;
        for (int r = 1; r <= s.rows; ++r) {
            for (int c = 1; c <= s.columns; ++c) {
                const double x = (c - 1) * s.cellSize;
                // The first two terms are the line from 95 to 97 m, the third is the mound raised
                // by the inflow. For c = 10, x = 900 and length = 1900: 95 + 0.947 + 1e-7 * 900 *
                // 1000 / 0.02 = 100.447 m. The heads stay above the layer top at 90 m, so T is
                // constant and the formula holds.
                const double expected = 95 + 2 * x / length + inflow * x * (length - x) / (2 * t);
                EXPECT_NEAR(a.Own(2, G::kHead)[r][c], expected, 1e-9) << r << " " << c;
                // The end cells give or take whatever water their fixed heads demand, so the
                // balance below holds for the inner cells only. There it is the inflow in mm: 1e-7
                // * 86400 * 1000 = 8.64.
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
        // Chosen so that T dt / (S dx^2) is 1 for hourly steps: 0.01 * 3600 / 100^2 = 0.0036. With
        // 360 minutes the same storage gives 6.
        s.storage = s.thickness * s.k * 3600 / (s.cellSize * s.cellSize);
        Aquifer a(s, [](Aquifer& w) { w.In("gw_boundary_fix_h_2")[1][1] = 99; });
        // 24 or 4 sub-steps, one day in both cases, so both runs are held against the same
        // solution.
        a.Run(1440 / minutes);
        // 2 * sqrt(0.01 * 86400 / 0.0036) is about 980 m. The strip is 5900 m long, six times
        // that, so its closed far end does not disturb the solution for an endless aquifer.
        const double spread = 2 * std::sqrt(s.thickness * s.k * 86400 / s.storage);
        double largest = 0;
        for (int c = 2; c <= s.columns; ++c) {
            const double x = (c - 1) * s.cellSize;
            // The head step is 99 - 98 = 1 m, so the deviation in metres is also the fraction of
            // the step that the limits below refer to.
            largest = std::max(largest, std::fabs(a.Own(2, G::kHead)[1][c] - 98 - std::erfc(x / spread)));
        }
        if (minutes == 60) {
            EXPECT_LT(largest, 0.01);
        } else {
            // A lower bound on the error: it shows that the comparison can tell a coarse time step
            // from a fine one.
            EXPECT_GT(largest, 0.02);
        }
    }
}

TEST(GroundwaterStep, OneCellMatchesTheSchemeByHand) {
    // Centre cell of 3 x 3, alpha 0.5, one sweep; neighbours fixed at distinct heads.
    AquiferSetup s;
    s.alpha = 0.5;
    // One sweep only, because the expected value depends on which neighbours the sweep has already
    // visited.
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
    // East enters with its start head 98, not with its fixed 97; the sum is 99 + 98 + 96 + 94 =
    // 387.
    const double neighbours = fixed[0] + 98 + fixed[2] + fixed[3];
    // Each neighbour has the same new and old head, so its shares of 0.5 and 0.5 add up to t times
    // that head. Only the centre's own head keeps the split: the old half is subtracted above, the
    // new half stands in the divisor. With S area / dt = 2.78e-4 this is (0.0272 + 3.87 - 1.96) /
    // 0.02028, about 95.53 m.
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
    // No neighbour can take the water, so all of it goes into storage: 2e-8 * 3600 / 1e-4 = 0.72
    // m, from 80 to 80.72 m.
    EXPECT_NEAR(a.Own(1, G::kHead)[1][1], kSurface - 20 + q * a.Dt() / s.storage, 1e-12);
    // Baseflow counts what a cell gives as positive, so water gained shows with a minus sign.
    EXPECT_NEAR(a.In("baseflow")[1][1], -q, 1e-20);
}

// Each case runs one sub-step on its own aquifer. The setup, prepare and before functions may be
// empty and are then skipped; check is called without a test and must be given.
TEST(GroundwaterStep, EdgeCases) {
    struct Case {
        const char* what;
        std::function<void(AquiferSetup&)> setup;
        std::function<void(Aquifer&)> prepare;
        std::function<void(Aquifer&)> check;
        // Heads exist only once the module is built, so cases that need other start heads set them
        // here and not in prepare.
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
             // Holding the head at 93 among neighbours at 98 draws water in, which must still
             // appear in the balance.
             EXPECT_NE(a.Own(2, G::kBalance)[2][2], 0);
         }},
        {"zones 5 and 7 with method 3 close their face, not their flux", [](AquiferSetup& s) { s.method = 3; },
         [](Aquifer& w) {
             for (int r = 1; r <= 3; ++r) {
                 // Columns 1 and 2 form zone 5, column 3 zone 7, so the zone border is the east
                 // face of column 2, stored at index [r][2].
                 for (int c = 1; c <= 3; ++c) w.In("[zone_grid]")[r][c] = c < 3 ? 5 : 7;
             }
             // Pulls column 2 down so that a head difference stands across the border; without it
             // a zero flux would prove nothing.
             w.In("gw_boundary_fix_h_2")[1][1] = 95;
         },
         [](Aquifer& a) {
             EXPECT_GT(a.Own(2, G::kTransmissivityX)[1][1], 0);
             EXPECT_EQ(a.Own(2, G::kTransmissivityX)[1][2], 0);
             EXPECT_NE(a.Own(2, G::kFlowX)[1][2], 0);
             // The whole of column 3 lies behind the closed face, so its head must not move.
             EXPECT_DOUBLE_EQ(a.Own(2, G::kHead)[1][3], 98);
         }},
        {"glacier fraction 0.3 cuts the cell off laterally", [](AquiferSetup& s) { s.glacier = true; },
         [](Aquifer& w) {
             w.In("GlacierizedCells")[2][2] = 0.3;
             w.In("gw_boundary_fix_h_2")[1][2] = 95;
         },
         [](Aquifer& a) {
             for (int l : {1, 2}) {
                 EXPECT_EQ(a.Own(l, G::kTransmissivityX)[2][2], 0);
                 EXPECT_EQ(a.Own(l, G::kTransmissivityY)[2][2], 0);
                 // A face is stored with the cell to its west or north, so the cell's other two
                 // faces belong to these neighbours. All four must be closed.
                 EXPECT_EQ(a.Own(l, G::kTransmissivityX)[2][1], 0);
                 EXPECT_EQ(a.Own(l, G::kTransmissivityY)[1][2], 0);
             }
             EXPECT_DOUBLE_EQ(a.Own(2, G::kHead)[2][2], 98);
             // A face that does not touch the glacier cell stays open.
             EXPECT_GT(a.Own(2, G::kTransmissivityX)[1][1], 0);
         }},
        {"glacier fraction 1 leaves the cell alone", [](AquiferSetup& s) { s.glacier = true; s.layers = 3; },
         [](Aquifer& w) {
             w.In("GlacierizedCells")[2][2] = 1;
             w.In("gw_kolmation_2")[2][2] = 1e-6;
             // A leftover value: the check for 0 shows that the module overwrites the baseflow of
             // a skipped cell and does not merely leave it.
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
             // The leak equals the kolmation value with a minus sign, not three times it, although
             // the heads differ by 3 m.
             EXPECT_EQ(a.Own(2, G::kLeakage)[2][2], -1e-6);
         },
         // Layer 2 at 98 above layer 3 (top 80), confined at 95.
         [](Aquifer& a) { a.SetHead(3, 95); }},
        {"no leak into an unconfined lower layer below its top", [](AquiferSetup& s) { s.layers = 3; s.maxiter = 1; },
         [](Aquifer& w) { w.In("gw_kolmation_2")[2][2] = 1e-6; },
         [](Aquifer& a) { EXPECT_EQ(a.Own(2, G::kLeakage)[2][2], 0); },
         [](Aquifer& a) {
             // Both heads lie below 80 m, the bottom of layer 2 and the top of layer 3, so their
             // difference of 0.5 m must drive no leak.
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
    // 15 mm of ponding are 0.015 m, added to the start head of this cell alone: 99.9996 becomes
    // 100.0146 m. The comparison is exact, so regrouping the sum could change its last bit and
    // fail the test.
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
        // The change before relaxation: with factor 0.5 the head moves 0.025 m, yet 0.05 is
        // returned. In a confined layer only the returned number is divided by 50, giving 0.001,
        // while the head still moves the full 0.05 m.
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
        // A start at 80 m is below the top of layer 1 at 100 m, so that layer is unconfined. A
        // start at 98 m is above the top of layer 2 at 90 m, so that one is confined.
        const int l = test.distance < -10 ? 1 : 2;
        Aquifer a(s, [&](Aquifer& w) {
            // The flux that lifts the head by delta in one step at a storage of 1e-4: 0.05 * 1e-4
            // / 3600. It uses the literal and not test.storage, so the case without storage still
            // has an inflow that it must ignore.
            w.In("gw_boundary_fix_q_" + std::to_string(l))[1][1] = delta * 1e-4 / w.Dt();
        });
        const double h0 = a.Own(l, G::kHead)[1][1];
        a.Own(l, G::kHeadIter)[1][1] = h0 + test.iterOffset;
        // Calls the two stages directly instead of Run, so that the head_iter planted above is
        // what the sweep works with and its return value can be checked.
        a.module->ComputeTransmissivities();
        EXPECT_NEAR(a.module->IterateHeads(l), test.change, 1e-12);
        EXPECT_NEAR(a.Own(l, G::kHead)[1][1], h0 + test.factor * delta, 1e-12);
        if (test.sor == 0) {
            EXPECT_EQ(a.module->factorCount, 1);
            EXPECT_DOUBLE_EQ(a.module->factorSum, test.factor);
        }
    }
}

TEST(GroundwaterStep, SameResultsOnOneAndEightThreads) {
    auto run = [](int threads) {
        // Declared before the aquifer, so the thread count holds through construction, run and
        // destruction.
        const ThreadCount threadCount(threads);
        AquiferSetup s;
        s.rows = 9;
        s.columns = 11;
        s.minutes = 60;
        s.sor = 0;
        // Too few sweeps to reach the error limit, so the results depend on every sweep and a
        // difference between thread counts is not iterated away. The last check expects all 7 in
        // the message.
        s.maxiter = 7;
        s.alpha = 0.7;
        s.distance = -3;
        Aquifer a(s, [&](Aquifer& w) {
            for (int r = 1; r <= s.rows; ++r) {
                for (int c = 1; c <= s.columns; ++c) {
                    // Sloping surface, uneven conductivity, leakage, a fixed head and a fixed
                    // inflow leave no symmetry that could hide a wrong order of updates.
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
        const std::string text = a.console.str();
        // Keeps the console text from the first GWlevel message on. If there is none, substr
        // throws and the test fails.
        return std::pair{values, text.substr(text.find("GWlevel"))};
    };
    const auto one = run(1);
    const auto eight = run(8);
    ASSERT_EQ(one.first.size(), eight.first.size());
    // Exact comparison: even a sum taken in another order would differ in the last bits and show
    // here.
    for (std::size_t i = 0; i < one.first.size(); ++i) ASSERT_EQ(one.first[i], eight.first[i]) << i;
    EXPECT_EQ(one.second, eight.second);
    EXPECT_NE(one.second.find("GWlevel 2, MPI-rank 0, Steps 7 err "), std::string::npos) << one.second;
}

// The first layer is the soil's saturated zone: a cell hands its neighbours
// no more than its soil column holds, and what it keeps they do not receive.
TEST(GroundwaterStep, FirstLayerGivesNoMoreThanItsSoilColumnHolds) {
    struct Case {
        const char* what;
        std::vector<double> available;  // mm per cell; empty: no soil grid
        std::vector<int> capped;        // columns that give all their column holds
        // Holding water back in column c changes what c + 1 receives, but not the columns after
        // it. With columns 1 and 2 short, column 3 still gets less and only column 4 keeps its
        // value.
        int firstUnchanged;             // columns from here on keep the uncapped baseflow
    };
    const Case cases[] = {
        {"plenty everywhere", {1e9, 1e9, 1e9, 1e9}, {}, 1},
        {"the upper cell short", {0.5, 1e9, 1e9, 1e9}, {1}, 3},
        {"the short cell's neighbour then short too", {0.5, 0.1, 1e9, 1e9}, {1, 2}, 4},
    };
    const auto run = [](const std::vector<double>& available) {
        AquiferSetup s;
        s.rows = 1;
        s.columns = 4;
        s.layers = 1;
        s.minutes = 60;
        s.storage = 0.1;
        Aquifer a(s, [&](Aquifer& w) {
            // Drops 1 m per cell, so water runs from column 1 to column 4 and the first column has
            // no supply from above.
            for (int c = 1; c <= s.columns; ++c) w.In("[elevation_model]")[1][c] = kSurface - c;
            if (available.empty()) return;
            Grid& soil = w.Add(kWaterAboveResidualGrid, 0);
            for (int c = 1; c <= s.columns; ++c) soil[1][c] = available[static_cast<std::size_t>(c) - 1];
        });
        a.Run(1);
        std::vector<double> baseflow;
        for (int c = 1; c <= s.columns; ++c) baseflow.push_back(a.In("baseflow")[1][c]);
        return std::pair{baseflow, a.Dt()};
    };
    const auto [uncapped, dt] = run({});
    // The upper cell loses about 2.9 mm in the hour.
    ASSERT_GT(uncapped[0] * dt * 1000, 2.5);
    const double total = std::accumulate(uncapped.begin(), uncapped.end(), 0.0);
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const std::vector<double> baseflow = run(test.available).first;
        for (const int c : test.capped) {
            const double mm = test.available[static_cast<std::size_t>(c) - 1];
            // Baseflow is the net loss in m/s, hence the factor dt * 1000 to mm. In the third case
            // column 2 may pass on the 0.5 mm it receives plus its own 0.1 mm, and its net loss is
            // 0.1 mm.
            EXPECT_NEAR(baseflow[static_cast<std::size_t>(c) - 1] * dt * 1000, mm, 1e-12 * mm) << c;
        }
        for (int c = test.firstUnchanged; c <= 4; ++c) EXPECT_EQ(baseflow[static_cast<std::size_t>(c) - 1], uncapped[static_cast<std::size_t>(c) - 1]) << c;
        // The cap only changes who holds the water, so the sum over the row must stay that of the
        // uncapped run.
        EXPECT_NEAR(std::accumulate(baseflow.begin(), baseflow.end(), 0.0), total, 1e-20);
    }
}

namespace {

// A one-layer aquifer down a slope whose columns up to `shortColumns` hold
// little above the residual contents (without `soil` no soil grid at all).
AquiferSetup SlopeSetup(int rows, int columns) {
    AquiferSetup s;
    s.rows = rows;
    s.columns = columns;
    s.layers = 1;
    s.minutes = 60;
    s.storage = 0.1;
    return s;
}

void ShortColumnsDownASlope(Aquifer& w, bool soil, int shortColumns) {
    const AquiferSetup& s = w.setup;
    for (int r = 1; r <= s.rows; ++r) {
        for (int c = 1; c <= s.columns; ++c) {
            w.In("[elevation_model]")[r][c] = kSurface - 0.8 * c - 0.3 * r;
            w.In("gw_k_x_1")[r][c] = 1e-3 * (1 + (r * c) % 4);
        }
    }
    if (!soil) return;
    Grid& held = w.Add(kWaterAboveResidualGrid, 1e9);
    // Gives 0, 0.2 or 0.4 mm in a diagonal pattern, so empty columns stand next to short ones and
    // a cut in one cell carries on into the next. Columns beyond shortColumns keep 1e9 and are not
    // limited.
    for (int r = 1; r <= s.rows; ++r)
        for (int c = 1; c <= shortColumns; ++c) held[r][c] = 0.2 * ((r + c) % 3);
}

}  // namespace

// Chains of short columns down a slope: the cap's rounds give the same
// baseflow on one and on eight threads, and take nothing out of the layer.
TEST(GroundwaterStep, CapOfTheFirstLayerDoesNotDependOnTheThreadCount) {
    const auto run = [](int threads, bool soil) {
        const ThreadCount threadCount(threads);
        AquiferSetup s = SlopeSetup(7, 12);
        s.sor = 0;
        s.maxiter = 5;
        Aquifer a(s, [&](Aquifer& w) { ShortColumnsDownASlope(w, soil, 6); });
        a.Run(2);
        std::vector<double> baseflow;
        for (int r = 1; r <= s.rows; ++r)
            for (int c = 1; c <= s.columns; ++c) baseflow.push_back(a.In("baseflow")[r][c] * a.Dt() * 1000);
        return baseflow;
    };
    const std::vector<double> uncapped = run(1, false);
    const std::vector<double> one = run(1, true);
    EXPECT_EQ(one, run(8, true));
    int capped = 0;
    // A cell that gets less from above shows a higher baseflow, so only a drop marks a cell that
    // gave less itself.
    for (std::size_t i = 0; i < one.size(); ++i) capped += one[i] < uncapped[i] - 1e-9;
    // Without enough capped cells the comparison of thread counts would not exercise the cap.
    EXPECT_GT(capped, 10);
    EXPECT_NEAR(std::accumulate(one.begin(), one.end(), 0.0), std::accumulate(uncapped.begin(), uncapped.end(), 0.0),
                1e-9);
}

// Where the cap acts, the tracer moves with the water that moves: each cell's
// mixed water is what it held less what its column gave, and the tracer in
// two concentrations keeps its mass, the same on one and on eight threads.
TEST(GroundwaterStep, CappedFirstLayerMovesTheTracerWithItsWater) {
    struct Result {
        std::vector<double> concentration, flowX, water, kept;
        double before = 0, after = 0;
        int capped = 0;
    };
    const auto run = [](int threads, bool soil) {
        const ThreadCount threadCount(threads);
        const AquiferSetup s = SlopeSetup(3, 8);
        // Five short columns, so the cap also acts at the step in concentration between columns 4
        // and 5.
        Aquifer a(s, [&](Aquifer& w) { ShortColumnsDownASlope(w, soil, 5); });
        TracerDefinition tracer;
        tracer.name = "t";
        tracer.path = "t_";
        tracer.statext = "sta";
        tracer.gridext = "grd";
        EXPECT_EQ(a.LinkTracers({tracer}), 0) << a.console.str();
        for (int r = 1; r <= s.rows; ++r)
            for (int c = 1; c <= s.columns; ++c) a.Concentration(1, 1)[r][c] = c <= 4 ? 1 : 2;
        // A copy taken before the run, because the step changes the concentration grid in place.
        const Grid start = [&] {
            Grid copy = a.maker.AllocateGrid(0, s.rows, 0, s.columns);
            for (int r = 1; r <= s.rows; ++r)
                for (int c = 1; c <= s.columns; ++c) copy[r][c] = a.Concentration(1, 1)[r][c];
            return copy;
        }();
        a.Run(1);
        Result result;
        const double area = s.cellSize * s.cellSize;
        for (int r = 1; r <= s.rows; ++r) {
            for (int c = 1; c <= s.columns; ++c) {
                const double ho = a.Own(1, G::kHeadOld)[r][c];
                const double top = a.Own(1, G::kUpperLimit)[r][c];
                // Water at the start of the step from the saturated thickness, limited to the full
                // layer. A head 2 m below the top gives 0.1 * 10000 * (10 - 2) = 8000 cubic
                // metres.
                const double held = s.storage * area * (ho < top ? ho - top + s.thickness : s.thickness);
                const double gave = a.In("baseflow")[r][c] * area * a.Dt();
                const double c1 = a.Concentration(1, 1)[r][c];
                result.concentration.push_back(c1);
                result.flowX.push_back(a.Own(1, G::kFlowX)[r][c]);
                result.water.push_back(a.module->waterVolumeSums[r][c]);
                result.kept.push_back(held - gave);
                result.before += start[r][c] * held;
                // Start mass uses the old water, end mass the water left after the exchange. The
                // two agree only if the tracer moved with the capped flow and not with the one the
                // heads ask for.
                result.after += c1 * (held - gave);
            }
        }
        return result;
    };
    const Result uncapped = run(1, false);
    const Result one = run(1, true);
    const Result eight = run(8, true);
    EXPECT_EQ(one.concentration, eight.concentration);
    EXPECT_EQ(one.flowX, eight.flowX);
    EXPECT_EQ(one.water, eight.water);
    int capped = 0;
    for (std::size_t i = 0; i < one.water.size(); ++i) {
        // Counts each cell whose water differs from the uncapped run, so cells that received less
        // are included along with those that were held back.
        capped += one.water[i] != uncapped.water[i];
        EXPECT_NEAR(one.water[i], one.kept[i], 1e-9 * one.kept[i]) << i;
    }
    EXPECT_GT(capped, 5);
    EXPECT_NEAR(one.after, one.before, 1e-12 * one.before);
    // The same balance without a cap, to tell an error of the transport itself from one the cap
    // brings in.
    EXPECT_NEAR(uncapped.after, uncapped.before, 1e-12 * uncapped.before);
}

// The cap binds to the soil's grid whenever the soil registers it.
TEST(GroundwaterStep, CapFindsASoilGridRegisteredAfterTheFirstStep) {
    const AquiferSetup s = SlopeSetup(1, 4);
    Aquifer a(s, [&](Aquifer& w) {
        for (int c = 1; c <= s.columns; ++c) w.In("[elevation_model]")[1][c] = kSurface - c;
    });
    a.Run(1);
    // The free loss must be well above the 0.5 mm set next, or the second step could pass without
    // any cap.
    ASSERT_GT(a.In("baseflow")[1][1] * a.Dt() * 1000, 1);
    // Registered after a step has already run without it, so a lookup made once at construction or
    // in the first step would miss it.
    a.Add(kWaterAboveResidualGrid, 1e9)[1][1] = 0.5;
    a.Run(1);
    EXPECT_NEAR(a.In("baseflow")[1][1] * a.Dt() * 1000, 0.5, 1e-12);
}

// Another instance's cell takes in what the heads give it: the flow into it
// is not held back, so no water appears or vanishes at the instances' border.
TEST(GroundwaterStep, CapLeavesTheFlowIntoAnotherInstancesCellWhole) {
    const auto run = [](bool soil) {
        const AquiferSetup s = SlopeSetup(1, 4);
        Aquifer a(s, [&](Aquifer& w) {
            for (int c = 1; c <= s.columns; ++c) w.In("[elevation_model]")[1][c] = kSurface - c;
            // The soil of column 1 holds far less than the cell gives, so within one instance its
            // outflow would be cut to 0.5 mm.
            if (soil) w.Add(kWaterAboveResidualGrid, 1e9)[1][1] = 0.5;
        });
        Grid& regions = a.Add("regions", 0);
        // Marks column 2 as belonging to instance 1, while the other cells stay with instance 0.
        // Both runs have this border, so they differ only in the soil grid.
        regions[1][2] = 1;
        a.module->mpiRegionsGrid = &regions;
        a.Run(1);
        return a.In("baseflow")[1][1];
    };
    const double uncapped = run(false);
    ASSERT_GT(uncapped, 0);
    // Exactly equal, as the flow across the border must not be touched at all.
    EXPECT_EQ(run(true), uncapped);
}
