// Groundwater tracers: link, decay, upwind mixing, statistics and release.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "groundwater/gwflow_fixture.h"

using namespace gwflow_fixture;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using G = gwflowclass;

// Builds a tracer whose start concentration is gwini. Half time matters together with the
// radioactive flag; the default stands for none given.
TracerDefinition Tracer(const std::string& name, double gwini, int evaporating = 0, int radioactive = 0,
                        double halfTime = -9999) {
    TracerDefinition t;
    t.name = name;
    t.gwini = gwini;
    t.evaporating = evaporating;
    t.radioactive = radioactive;
    t.half_time = halfTime;
    // A prefix for both kinds of file. The layer number stands before the model part in grid
    // names, as in t_CHL1grou.grd, and after it in statistic names, as in t_CHLgrou1.sta.
    t.path = "t_";
    t.statext = "sta";
    t.gridext = "grd";
    t.statcode = 2001;  // every zone and the total, each step
    t.gridcode = 1;
    return t;
}

// Takes off one closing line end first, since the search would otherwise return an empty line. For
// a text of one line rfind gives npos, and npos + 1 wraps to 0, so the whole text is returned.
std::string LastLine(const std::filesystem::path& file) {
    std::string text = ReadFile(file);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text.substr(text.rfind('\n') + 1);
}

// Six significant digits, the form in which the statistic files show their values, so an expected
// number can be compared as text.
std::string Shortest(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", value);
    return text;
}

// Heads that move: a fixed head and a fixed inflow in each layer, and
// leakage up in the west and down in the east.
void MovingWater(Aquifer& w) {
    const AquiferSetup& s = w.setup;
    for (int r = 1; r <= s.rows; ++r) {
        for (int c = 1; c <= s.columns; ++c) {
            // The surface falls to the east and rises with the row number, which gives the start
            // heads a slope in both directions. The conductivity factor below runs from 1 to 5; at
            // (2, 3) it is 1 + 6 % 5 = 2.
            w.In("[elevation_model]")[r][c] = 100 + 0.3 * r - 0.2 * c;
            w.In("gw_k_x_1")[r][c] = 1e-4 * (1 + (r * c) % 5);
            w.In("gw_kolmation_1")[r][c] = 1e-6;
        }
    }
    // Both fixed heads lie in layer 2, high in the west and low in the last corner. They hold the
    // lower head above the upper one on one side and below it on the other, so leakage goes both
    // ways. The positions need at least two rows and two columns.
    w.In("gw_boundary_fix_h_2")[2][1] = 99.5;
    w.In("gw_boundary_fix_h_2")[s.rows][s.columns] = 85;
    w.In("gw_boundary_fix_q_1")[1][s.columns] = 1e-6;
    w.In("gw_boundary_fix_q_2")[s.rows][2] = 2e-6;
}

}  // namespace

TEST(GroundwaterTracers, NoTracersCreateNothingAndLeaveTheFlowAlone) {
    AquiferSetup s;
    s.rows = 5;
    s.columns = 6;
    s.minutes = 60;
    s.alpha = 0.7;
    s.sor = 0;
    s.maxiter = 5;
    // Runs the same aquifer with the given tracers and returns its flow results in one fixed
    // order, so that two runs can be compared element by element.
    auto run = [&](const std::vector<TracerDefinition>& tracers) {
        Aquifer a(s, MovingWater);
        const int first = a.table.FirstFreeEntry();
        EXPECT_EQ(a.LinkTracers(tracers), 0) << a.console.str();
        if (tracers.empty()) {
            EXPECT_EQ(a.table.FirstFreeEntry(), first);
            EXPECT_TRUE(a.module->tracers.empty());
            // The water volumes serve the mixing of tracers and are not allocated when there are
            // none.
            EXPECT_FALSE(a.module->waterVolumeSums);
        }
        a.RunStep(3);
        std::vector<double> values;
        for (int l = 1; l <= 2; ++l) {
            for (auto g : {G::kHead, G::kBalance, G::kFlowX, G::kFlowY, G::kLeakage}) {
                for (int r = 1; r <= s.rows; ++r)
                    for (int c = 1; c <= s.columns; ++c) values.push_back(a.Own(l, g)[r][c]);
            }
        }
        for (int r = 1; r <= s.rows; ++r)
            for (int c = 1; c <= s.columns; ++c) values.push_back(a.In("baseflow")[r][c]);
        return values;
    };
    const std::vector<double> without = run({});
    const std::vector<double> with = run({Tracer("CHL", 2, 0, 1, 3), Tracer("ISO", 5)});
    ASSERT_EQ(without.size(), with.size());
    // Compared for exact equality, without a tolerance: tracers read the flow results and must not
    // alter them even in the last digit.
    for (std::size_t i = 0; i < with.size(); ++i) ASSERT_EQ(without[i], with[i]) << i;
}

TEST(GroundwaterTracers, NamesFilesAndStartValues) {
    AquiferSetup s;
    Aquifer a(s, [](Aquifer& w) { w.In("[zone_grid]")[3][3] = kNodata; });
    const int f = a.table.FirstFreeEntry();
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 5, 0), Tracer("ISO", 3, 1)}), 0) << a.console.str();
    struct Entry {
        int entry;
        const char* internalName;
        const char* fileName;
        int code;
    };
    // A tracer takes one entry for each layer and one for its flux, so with two layers the second
    // tracer starts at f + 3, and two tracers use 2 * (2 + 1) = 6 entries. The flux grid has write
    // code 0 and keeps its internal name as file name.
    for (const Entry& e : {Entry{f, "concstor_tracer_1_layer_1_groundwater_flow", "t_CHL1grou.grd", 1},
                           Entry{f + 1, "concstor_tracer_1_layer_2_groundwater_flow", "t_CHL2grou.grd", 1},
                           Entry{f + 2, "concflux_tracer_1_groundwater_flow", "concflux_tracer_1_groundwater_flow", 0},
                           Entry{f + 3, "concstor_tracer_2_layer_1_groundwater_flow", "t_ISO1grou.grd", 1},
                           Entry{f + 5, "concflux_tracer_2_groundwater_flow", "concflux_tracer_2_groundwater_flow", 0}}) {
        SCOPED_TRACE(e.internalName);
        EXPECT_EQ(a.table[e.entry].internalName, e.internalName);
        EXPECT_EQ(a.table[e.entry].fileName, e.fileName);
        EXPECT_EQ(a.table[e.entry].writeCode, e.code);
    }
    EXPECT_EQ(a.table.FirstFreeEntry(), f + 6);
    // A concentration in every layer, whether the tracer evaporates or not.
    for (int t : {1, 2}) {
        for (int l : {1, 2}) {
            EXPECT_EQ(a.Concentration(t, l)[2][2], t == 1 ? 5 : 3);
            // The start value must not be spread over cells outside the zone grid.
            EXPECT_EQ(a.Concentration(t, l)[3][3], kNodata);
        }
        EXPECT_EQ(a.module->tracers[static_cast<std::size_t>(t)].mixing[2][2], 0);
    }
    for (int l : {1, 2}) {
        const std::string text = ReadFile(a.dir / ("t_CHLgrou" + std::to_string(l) + ".sta"));
        EXPECT_NE(text.find("tracer concentration for tracer 1 in layer " + std::to_string(l) +
                            " (CHL) _submodel:groundwater_flow\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_TRUE(std::filesystem::exists(a.dir / "t_ISOgrou2.sta"));
    // The grid code writes every step's concentrations.
    a.RunStep(1);
    EXPECT_TRUE(std::filesystem::exists(a.dir / "t_CHL2grou.grd"));
}

TEST(GroundwaterTracers, ConcentrationsAreReadFromTheirFiles) {
    AquiferSetup s;
    s.gridRead = 1;
    testing_support::TempDir files;
    std::string header = "ncols 3\nnrows 3\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n";
    auto grid = [&](double base) {
        std::string text = header;
        // The layer's base is added to the position: cell (2, 3) of layer 1 is 100 + 23 = 123 and
        // cell (3, 1) of layer 2 is 200 + 31 = 231. This tells the layers apart as well as the
        // cells.
        for (int r = 1; r <= 3; ++r)
            for (int c = 1; c <= 3; ++c) text += std::to_string(base + r * 10 + c) + (c == 3 ? "\n" : " ");
        return text;
    };
    // The files are written in the setup callback, into the aquifer's own directory, so they are
    // there before LinkTracers reads the concentrations.
    Aquifer a(s, [&](Aquifer& w) {
        for (int l : {1, 2}) {
            WriteFile(w.dir / ("h" + std::to_string(l) + ".asc"), grid(0));
            WriteFile(w.dir / ("t_CHL" + std::to_string(l) + "grou.grd"), grid(100 * l));
        }
    });
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 5)}), 0) << a.console.str();
    EXPECT_EQ(a.Concentration(1, 1)[2][3], 123);
    EXPECT_EQ(a.Concentration(1, 2)[3][1], 231);
}

TEST(GroundwaterTracers, LinkFailures) {
    struct Case {
        const char* what;
        std::function<void(Aquifer&)> before;
        int code;
        const char* message;
    };
    const Case cases[] = {
        {"no free entry",
         [](Aquifer& a) {
             // Gives every remaining entry a name, so that linking finds no place for its first
             // grid.
             for (int i = a.table.FirstFreeEntry(); i < 1000; ++i) a.table[i].internalName = "taken";
         },
         12, "no free grid left 1000"},
        {"statistic of an output subbasin without zone",
         [](Aquifer& a) {
             // Code 5 has no zone in the setup. The statistic cannot be set up for it, and the
             // link passes that failure on as code 1.
             a.module->settings.outputSubbasinCount = 1;
             a.module->settings.outputSubbasinCodes = {1, 5};
         },
         1, ""},
        {"concentration file missing",
         [](Aquifer& a) { a.module->grid_read_parameter = 1; },
         21, "t_CHL1grou.grd"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        AquiferSetup s;
        Aquifer a(s);
        test.before(a);
        EXPECT_EQ(a.LinkTracers({Tracer("CHL", 5)}), test.code);
        EXPECT_NE(a.console.str().find(test.message), std::string::npos) << a.console.str();
        // A link that stopped half-way must still be releasable, whichever grids and statistics it
        // had created by then.
        a.module->ReleaseTracers();
    }
}

TEST(GroundwaterTracers, DecayOverOneSubstep) {
    AquiferSetup s;
    s.substeps = 2;
    s.glacier = true;
    Aquifer a(s, [](Aquifer& w) { w.In("GlacierizedCells")[1][1] = 1; });
    ASSERT_EQ(a.LinkTracers({Tracer("RAD", 8, 0, 1, 1.0), Tracer("STA", 8)}), 0) << a.console.str();
    const double factor = a.module->tracers[1].decayFactor;
    // The constant is the half time of 1 divided by ln 2. A sub-step covers 0.5, half of the half
    // time, so the factor is the square root of 0.5, about 0.7071, and a concentration of 8 falls
    // to about 5.66.
    EXPECT_DOUBLE_EQ(factor, std::exp(-0.5 / 1.442695041111));
    EXPECT_NEAR(factor, 0.7071, 1e-4);
    // Zero marks a tracer that does not decay. It is not used as a multiplier: the concentration
    // of this tracer is still 8 after the sub-step.
    EXPECT_EQ(a.module->tracers[2].decayFactor, 0);
    a.Run(1);
    for (int l : {1, 2}) {
        EXPECT_NEAR(a.Concentration(1, l)[2][2], 8 * factor, 1e-12);
        EXPECT_NEAR(a.Concentration(2, l)[2][2], 8, 1e-12);
        // A cell under a glacier neither decays nor mixes.
        EXPECT_EQ(a.Concentration(1, l)[1][1], 8);
    }
}

// A mean of equal concentrations is that concentration, whatever the weights. A deviation
// therefore means that the inflows in the sum and the volumes it is divided by do not match, for
// example when a face is counted in one and not the other.
TEST(GroundwaterTracers, UniformConcentrationStaysUniformUnderAnyFlow) {
    AquiferSetup s;
    s.rows = 6;
    s.columns = 7;
    s.minutes = 60;
    s.alpha = 0.7;
    s.sor = 0;
    s.maxiter = 5;
    s.storage = 0.2;  // enough water in every cell for what flows out of it
    s.glacier = true;
    Aquifer a(s, [](Aquifer& w) {
        MovingWater(w);
        w.In("GlacierizedCells")[4][4] = 1;
        w.In("[zone_grid]")[1][1] = kNodata;
    });
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 2.5), Tracer("ISO", 0.25)}), 0) << a.console.str();
    // It differs from the 2.5 around it. The neighbours are still expected at 2.5, so this also
    // shows that no tracer leaves the glacier cell.
    a.Concentration(1, 2)[4][4] = 7;  // the glacier cell keeps what it holds
    a.Run(4);
    bool upward = false, downward = false;
    for (int r = 1; r <= s.rows; ++r) {
        for (int c = 1; c <= s.columns; ++c) {
            // Positive leakage rises from layer 2 into layer 1, negative leakage sinks. Both must
            // occur somewhere, or the test would have covered just one of the two upwind choices.
            upward |= a.Own(1, G::kLeakage)[r][c] > 0;
            downward |= a.Own(1, G::kLeakage)[r][c] < 0;
            for (int l : {1, 2}) {
                SCOPED_TRACE(testing::Message() << r << " " << c << " layer " << l);
                if (r == 1 && c == 1) {
                    EXPECT_EQ(a.Concentration(1, l)[r][c], kNodata);
                } else if (r == 4 && c == 4) {
                    EXPECT_EQ(a.Concentration(1, l)[r][c], l == 2 ? 7 : 2.5);
                } else {
                    EXPECT_NEAR(a.Concentration(1, l)[r][c], 2.5, 1e-12);
                    EXPECT_NEAR(a.Concentration(2, l)[r][c], 0.25, 1e-13);
                }
            }
        }
    }
    EXPECT_TRUE(upward && downward);
}

TEST(GroundwaterTracers, CellWithoutWaterGetsZero) {
    // The head lies below the bottom of the only layer: no stored water, no exchange.
    AquiferSetup s;
    s.rows = s.columns = 1;
    s.layers = 1;
    // The head is 85 m, below the layer's bottom at 90 m. The water volume to divide by is then
    // zero, and the result must be 0, not the old 4 or a division by zero.
    s.distance = -15;
    Aquifer a(s);
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 4)}), 0);
    a.Run(1);
    EXPECT_EQ(a.Concentration(1, 1)[1][1], 0);
}

TEST(GroundwaterTracers, LeakageCarriesTheConcentrationOfTheLayerItComesFrom) {
    struct Case {
        const char* what;
        double lowerHead;  // layer 2 spans 90..80 m; layer 1 starts at 98 m
        double upper, lower;  // start concentrations
    };
    // The layer that gives the water starts with tracer and the other with none, so whatever the
    // receiver holds afterwards was brought by leakage. The third case has the lower head above
    // the top of its layer, where the full thickness is filled.
    const Case cases[] = {
        {"sinking from layer 1", 89, 10, 0},
        {"rising from layer 2", 99, 0, 7},
        {"sinking into layer 2, confined 5 m above its top", 95, 10, 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        AquiferSetup s;
        s.rows = s.columns = 1;
        s.minutes = 60;
        s.storage = 0.2;
        Aquifer a(s, [](Aquifer& w) { w.In("gw_kolmation_1")[1][1] = 1e-6; });
        // The link sets a concentration of 0 in both layers. The values of the case have to follow
        // it, as linking would overwrite them.
        ASSERT_EQ(a.LinkTracers({Tracer("CHL", 0)}), 0);
        a.SetHead(2, test.lowerHead);
        a.SetConcentration(1, 1, test.upper);
        a.SetConcentration(1, 2, test.lower);
        a.Run(1);
        const double leak = a.Own(1, G::kLeakage)[1][1];
        const double area = s.cellSize * s.cellSize;
        // The volume in cubic metres that crosses between the layers in one sub-step, taken as
        // positive for either direction.
        const double exchanged = std::fabs(leak) * area * a.Dt();
        if (test.lowerHead > 90 && test.lowerHead < 98) {
            // The leakage equals the kolmation value in size for head differences of 9, 3 and 1 m;
            // here the sign alone follows from which head is higher.
            ASSERT_EQ(leak, -1e-6);
            ASSERT_GE(a.Own(2, G::kHead)[1][1], 90);
            // The tracer it stores afterwards, in its thickness and its head
            // above the top, is what the leakage brought.
            const double stored = s.storage * area * (s.thickness + a.Own(2, G::kHead)[1][1] - 90);
            EXPECT_NEAR(a.Concentration(1, 2)[1][1] * stored, 10 * exchanged, 1e-9 * 10 * exchanged);
            // The giving layer loses water at its own concentration, which leaves that
            // concentration unchanged.
            EXPECT_NEAR(a.Concentration(1, 1)[1][1], 10, 1e-12);
        } else if (test.lowerHead < 90) {
            ASSERT_EQ(leak, -1e-6);
            // Layer 2 unconfined: 9 m of water at the start of the sub-step.
            const double volume = s.storage * area * 9;
            // The old volume has no tracer and the leakage brings 10. For a sub-step of 3600 s
            // that is 0.0036 m of water against 0.2 * 9 = 1.8 m, so the result is 10 * 0.0036 /
            // 1.8036, about 0.02.
            EXPECT_NEAR(a.Concentration(1, 2)[1][1], 10 * exchanged / (volume + exchanged), 1e-12);
            EXPECT_NEAR(a.Concentration(1, 1)[1][1], 10, 1e-12);
        } else {
            ASSERT_EQ(leak, 1e-6);
            const double volume = s.storage * area * 8;  // layer 1 starts 2 m below its top
            EXPECT_NEAR(a.Concentration(1, 1)[1][1], 7 * exchanged / (volume + exchanged), 1e-12);
            EXPECT_NEAR(a.Concentration(1, 2)[1][1], 7, 1e-12);
        }
    }
}

TEST(GroundwaterTracers, OneCellMixesItsEastInflowAndLeakageByHand) {
    AquiferSetup s;
    s.rows = 1;
    s.columns = 2;
    s.minutes = 60;
    s.maxiter = 1;
    s.storage = 0.2;
    Aquifer a(s, [](Aquifer& w) {
        // Start heads of 97 and 99 m make water flow from the second cell into the first, while
        // the lower layer at 99.5 m sends water up. The first cell so has two inflows of different
        // concentration.
        w.In("groundwater_distance")[1][1] = -3;
        w.In("groundwater_distance")[1][2] = -1;
        w.In("gw_kolmation_1")[1][1] = 1e-6;
    });
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 0)}), 0);
    a.SetHead(1, 97);  // layer 1 as its start head, for the leakage
    a.SetHead(2, 99.5);
    a.Concentration(1, 1)[1][1] = 2;
    a.Concentration(1, 1)[1][2] = 6;
    a.SetConcentration(1, 2, 9);
    a.Run(1);
    // The sign checks here and below secure what the formula assumes: both exchanges enter the
    // cell. Water leaving it would count with the cell's own concentration instead.
    ASSERT_LT(a.Own(1, G::kFlowX)[1][1], 0);
    ASSERT_GT(a.Own(1, G::kLeakage)[1][1], 0);
    const double dx = s.cellSize, dy = s.cellSize, dt = a.Dt();
    // The lateral exchange uses the heads at the end of the sub-step, whereas the stored volume
    // further down uses the old head, the water present before the exchange.
    const double h = a.Own(1, G::kHead)[1][1];
    const double ho = a.Own(1, G::kHeadOld)[1][1];
    const double east = (a.Own(1, G::kHead)[1][2] - h) / dx * a.Own(1, G::kTransmissivityX)[1][1] * dy * dt;
    const double below = a.Own(1, G::kLeakage)[1][1] * dx * dy * dt;
    const double volume = s.storage * dx * dy * (ho - kSurface + s.thickness);
    ASSERT_GT(east, 0);
    // A mean weighted by volume: the cell's own water at 2, the inflow from the east at 6 and the
    // leakage at 9.
    EXPECT_NEAR(a.Concentration(1, 1)[1][1], (2 * volume + 6 * east + 9 * below) / (volume + east + below), 1e-12);
}

TEST(GroundwaterTracers, OneLayerKeepsItsTracerAmountUnderLateralFlow) {
    // Each face carries one upwind concentration into one cell and out of the
    // other, so the layer's amount, concentration times water volume, stays.
    AquiferSetup s;
    s.rows = 5;
    s.columns = 6;
    s.layers = 1;
    s.minutes = 60;
    s.storage = 0.2;
    Aquifer a(s, [](Aquifer& w) {
        for (int r = 1; r <= w.setup.rows; ++r) {
            for (int c = 1; c <= w.setup.columns; ++c) {
                // Uneven heads give flow in varying directions and strengths, so that cells both
                // receive and pass on tracer.
                w.In("[elevation_model]")[r][c] = 100 + 0.7 * std::sin(r * 1.3) - 0.4 * std::cos(c * 0.9);
                w.In("gw_k_y_1")[r][c] = 1e-4 * (1 + (r + c) % 3);
            }
        }
    });
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 0)}), 0);
    for (int r = 1; r <= s.rows; ++r)
        for (int c = 1; c <= s.columns; ++c) a.Concentration(1, 1)[r][c] = 1 + 0.1 * r * c;
    // Copied row by row before the run, because mixing replaces the concentrations in place.
    std::vector<double> before;
    for (int r = 1; r <= s.rows; ++r)
        for (int c = 1; c <= s.columns; ++c) before.push_back(a.Concentration(1, 1)[r][c]);
    a.Run(1);
    const double area = s.cellSize * s.cellSize;
    double amountBefore = 0, amountAfter = 0;
    std::size_t k = 0;
    for (int r = 1; r <= s.rows; ++r) {
        for (int c = 1; c <= s.columns; ++c, ++k) {
            const double ho = a.Own(1, G::kHeadOld)[r][c];
            const double top = a.Own(1, G::kUpperLimit)[r][c];
            // Below the top the water reaches up to the old head; at or above it the full
            // thickness counts. This is the volume before the exchange.
            const double volume = s.storage * area * (ho < top ? ho - top + s.thickness : s.thickness);
            // The volume the mixing divided by: stored water plus inflows. Multiplying the new
            // concentration by it gives back the amount of tracer, which is what can be compared
            // with the amount before.
            const double total = a.module->waterVolumeSums[r][c];
            ASSERT_GT(total, 0) << r << " " << c;
            amountBefore += before[k] * volume;
            amountAfter += a.Concentration(1, 1)[r][c] * total;
        }
    }
    EXPECT_NEAR(amountAfter, amountBefore, 1e-12 * amountBefore);
    // Index 14 is row 3, column 3: (3 - 1) * 6 + (3 - 1). The check rules out that the amount
    // stayed equal because nothing was mixed.
    EXPECT_NE(a.Concentration(1, 1)[3][3], before[14]);
}

TEST(GroundwaterTracers, StatisticHoldsTheAreaWeightedMeanOfTheLastSubstep) {
    AquiferSetup s;
    s.rows = 1;
    s.columns = 2;
    s.substeps = 2;
    s.k = 0;  // no exchange between the two cells
    Aquifer a(s, [](Aquifer& w) {
        w.Add("RelCellArea", 1)[1][2] = 0.5;
        w.Add("CellSizeX", 100);
        w.Add("CellSizeY", 100);
    });
    ASSERT_EQ(a.LinkTracers({Tracer("RAD", 0, 0, 1, 1.0)}), 0) << a.console.str();
    a.Concentration(1, 1)[1][1] = 4;
    a.Concentration(1, 1)[1][2] = 10;
    a.RunStep(2);
    const double factor = a.module->tracers[1].decayFactor;
    // Two sub-steps of half a half time make factor * factor about 0.5, so the mean is (4 * 0.5 +
    // 10 * 0.5 * 0.5) / 1.5 = 3. A mean over both sub-steps, or one without area weights, would
    // differ.
    const double mean = (4 * factor * factor * 1 + 10 * factor * factor * 0.5) / 1.5;
    a.module->FlushBuffers();
    // The zone's value and the total are the same number, as there is a single zone.
    EXPECT_EQ(LastLine(a.dir / "t_RADgrou1.sta"), "2027\t 1\t 1\t 6\t" + Shortest(mean) + "\t" + Shortest(mean));
    // A second step gives a second line.
    a.RunStep(2, 2);
    // No flush comes before this, so the line of the second step reaches the file through the
    // release itself.
    a.module->ReleaseTracers();
    const double later = mean * factor * factor;
    EXPECT_EQ(LastLine(a.dir / "t_RADgrou1.sta"), "2027\t 1\t 2\t 6\t" + Shortest(later) + "\t" + Shortest(later));
}

TEST(GroundwaterTracers, ReleaseFreesEveryEntry) {
    AquiferSetup s;
    Aquifer a(s);
    const int first = a.table.FirstFreeEntry();
    ASSERT_EQ(a.LinkTracers({Tracer("CHL", 1), Tracer("ISO", 2)}), 0);
    a.module->ReleaseTracers();
    EXPECT_EQ(a.module->tracerCount, 0);
    EXPECT_TRUE(a.module->tracers.empty());
    for (int i = first; i < 1000; ++i) {
        // Looks at the whole rest of the table, since the first free entry alone would not reveal
        // a grid left behind a gap.
        ASSERT_TRUE(a.table[i].internalName.empty() && a.table[i].data == nullptr) << i;
    }
    a.Run(1);  // the sub-step runs on without tracers
}

TEST(GroundwaterTracers, SameGridsAndStatisticsOnOneAndEightThreads) {
    auto run = [](int threads) {
        const ThreadCount threadCount(threads);
        AquiferSetup s;
        s.rows = 9;
        s.columns = 11;
        s.minutes = 60;
        s.sor = 0;
        s.maxiter = 7;
        s.alpha = 0.7;
        s.substeps = 2;
        Aquifer a(s, [](Aquifer& w) {
            MovingWater(w);
            // Columns 1 to 5 belong to zone 1 and 6 to 11 to zone 2. Two zones and their total
            // give sums whose result could depend on how the cells are shared among threads.
            for (int r = 1; r <= w.setup.rows; ++r)
                for (int c = 1; c <= w.setup.columns; ++c) w.In("[zone_grid]")[r][c] = c <= 5 ? 1 : 2;
            w.zoneMap = {0, 1, 2};
            w.zoneRecords = {{}, {0, 0, 1, 0.5, 0}, {0, 0, 2, 0.5, 0}};
        });
        EXPECT_EQ(a.LinkTracers({Tracer("CHL", 1, 0, 1, 0.5), Tracer("ISO", 3)}), 0);
        for (int r = 1; r <= s.rows; ++r) {
            for (int c = 1; c <= s.columns; ++c) {
                // Starts unevenly in one layer of each tracer, because a uniform field would stay
                // uniform and hide differences in mixing.
                a.Concentration(1, 1)[r][c] = 1 + 0.1 * r * c;
                a.Concentration(2, 2)[r][c] = 5 - 0.2 * (r + c);
            }
        }
        a.RunStep(2);
        a.RunStep(2, 2);
        // The statistics are buffered, so they must be written out before the files are read
        // below.
        a.module->FlushBuffers();
        std::vector<double> values;
        for (int t : {1, 2}) {
            for (int l : {1, 2}) {
                for (int r = 1; r <= s.rows; ++r)
                    for (int c = 1; c <= s.columns; ++c) values.push_back(a.Concentration(t, l)[r][c]);
            }
        }
        std::string statistics;
        for (const char* name : {"t_CHLgrou1.sta", "t_CHLgrou2.sta", "t_ISOgrou1.sta", "t_ISOgrou2.sta"})
            statistics += ReadFile(a.dir / name);
        return std::pair{values, statistics};
    };
    const auto one = run(1);
    const auto eight = run(8);
    ASSERT_EQ(one.first.size(), eight.first.size());
    // Exact equality again: a change in the order of additions between thread counts would already
    // show in the last digits.
    for (std::size_t i = 0; i < one.first.size(); ++i) ASSERT_EQ(one.first[i], eight.first[i]) << i;
    EXPECT_EQ(one.second, eight.second);
    // Two empty texts would also be equal, so this makes sure that the second day's line was
    // written.
    EXPECT_NE(one.second.find("2027\t 1\t 2\t 6\t"), std::string::npos) << one.second;
}
