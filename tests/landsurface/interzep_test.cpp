/*
 * Checks the interception model step by step against values worked out by hand. A test takes an
 * InterceptionWorld from the fixture, changes its grids or control-file lines and then constructs
 * the module, because grids and section values are looked up during construction. Grid values may
 * still change between steps, since module and world share the same grids and a step lowers the
 * potential transpiration in place. Results are read from the module's own layer grids, from those
 * shared grids and from the statistic files. The water-balance test drops fixed expectations and
 * compares input with output over many cells and steps.
 */
#include "landsurface/interzep.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/tracer_definition.h"
#include "landsurface/interception_kernel.h"
#include "landsurface/interception_world.h"
#include "landsurface/statistic_file.h"
#include "support/test_support.h"

namespace {

constexpr double N = InterceptionWorld::N;
using Module = interzeptionsmodellklasse;

// Fixture that owns one world at a time. The order is World, changes to it, Make or MakeCode, then
// Step; M, Own, Step and LastTotal dereference the module and so need a construction that
// succeeded.
class Interception : public testing::Test {
protected:
    // Replaces the previous world, so references from an earlier call dangle afterwards. Loops
    // over cases call it in every pass to start again from the default grids.
    InterceptionWorld& World(int rows = 1, int columns = 1, int layers = 1) {
        world = std::make_unique<InterceptionWorld>(capture.log(), capture.dir().path(), rows, columns, layers);
        return *world;
    }
    // Gives the code that Make throws, or -1 when the module was constructed.
    int MakeCode() {
        return ThrownCode([&] { world->Make(); });
    }
    Module& M() { return *world->module; }
    // Rows and columns count from 1. Layer 0 holds the totals: storage and evaporation summed over
    // the layers, but for throughfall what leaves the lowest layer, not a sum.
    double Own(Module::Family family, int layer, int row = 1, int column = 1) {
        return M().layers[static_cast<std::size_t>(layer)].grids[family][row][column];
    }
    void Step() { M().Step(12, 15, 6, 2021); }
    // Flushes first, because the line of the last step may still be in the module's buffers and
    // the file would then end too early.
    double LastTotal(const std::string& file) {
        M().FlushBuffers();
        return LastStatisticTotal(capture.dir().path() / file);
    }

    // Declared before world and therefore destroyed after it, so the log outlives the world and
    // the module that were given it.
    LogCapture capture;
    std::unique_ptr<InterceptionWorld> world;
};

// --- Set-up ---

TEST_F(Interception, GridsTakeConsecutiveFreeEntriesWithLayerNames) {
    InterceptionWorld& w = World(1, 1, 2);
    w.lines[1] = "intercept.grd";
    w.lines[4] = "intercept";
    // Taken after the world has filled its own entries and before Make, so this is where the
    // module's first grid must land.
    const int first = w.table.FirstFreeEntry();
    ASSERT_EQ(MakeCode(), -1);
    const char* names[] = {"interception_storage", "interception_evaporation", "throughfall"};
    // The layer suffix goes before the extension, or to the end of a name that has none, such as
    // intercept. Layer 0 keeps the name from the control file.
    const char* files[3][3] = {{"storage.asc", "intercept", "intercept.grd"},
                               {"storage_Layer_1.asc", "intercept_Layer_1", "intercept_Layer_1.grd"},
                               {"storage_Layer_2.asc", "intercept_Layer_2", "intercept_Layer_2.grd"}};
    for (int k = 0; k <= 2; ++k) {
        for (int f = 0; f < 3; ++f) {
            // Three entries per layer, layer 0 first: the evaporation of layer 2 (k = 2, f = 1)
            // sits at first + 7 and is named interception_evaporation2.
            const MemoryGridRecord& entry = w.table[first + 3 * k + f];
            EXPECT_EQ(entry.internalName, names[f] + std::to_string(k));
            EXPECT_EQ(entry.fileName, files[k][f]);
        }
    }
    M().ReleaseModule();
    EXPECT_EQ(w.table.FirstFreeEntry(), first);
    // With the pointer empty, the destructor of the world skips its own release calls for a module
    // that is already released.
    world->module.reset();
}

TEST_F(Interception, ConstructionFailures) {
    struct Case {
        const char* what;
        int line;  // section line to change, -1 none
        std::string text;
        const char* removed;  // grid to remove, or null
        int code;
    };
    // Code 17 is for a section entry that cannot be read or used, 33 for a grid that is not found.
    // The long name has 1195 characters and is below the limit by itself; the suffix _Layer_1 adds
    // 8 and makes 1203.
    const Case cases[] = {
        {"unreadable method", 0, "x", nullptr, 17},
        {"missing read code", 11, "", nullptr, 17},
        {"layer name over 1200 characters", 1, std::string(1195, 'a'), nullptr, 17},
        {"no water input", -1, "", "precipitation", 33},
        {"no leaf area index", -1, "", "leaf_area_index1", 33},
        {"no real transpiration total", -1, "", "real_transpiration0", 33},
        {"no elevation model", -1, "", "[elevation_model]", 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterceptionWorld& w = World();
        if (c.line >= 0) w.lines[static_cast<std::size_t>(c.line)] = c.text;
        if (c.removed) w.Remove(c.removed);
        const int first = w.table.FirstFreeEntry();
        EXPECT_EQ(MakeCode(), c.code);
        // C++ runs no destructor for an object whose constructor throws, so the module must give
        // back the entries it took before the failure. A leaked entry would move the first free
        // one.
        EXPECT_EQ(w.table.FirstFreeEntry(), first);
    }
}

TEST_F(Interception, StorageGridsAreReadWithReadCode1) {
    InterceptionWorld& w = World(1, 2);
    w.lines[11] = "1";
    const char* files[] = {"storage.asc", "storage_Layer_1.asc"};
    // File k starts with k + 0.5, so layers cannot be mixed up unnoticed: 0.5 belongs to the total
    // and 1.5 to layer 1.
    for (int k = 0; k < 2; ++k) {
        testing_support::WriteFile(capture.dir() / files[k],
                                   "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n" +
                                       std::to_string(k + 0.5) + " 0.25\n");
    }
    w.Make();
    EXPECT_EQ(Own(Module::kStorage, 0), 0.5);
    EXPECT_EQ(Own(Module::kStorage, 1), 1.5);
    EXPECT_EQ(Own(Module::kStorage, 1, 1, 2), 0.25);
    EXPECT_EQ(Own(Module::kEvaporation, 1), 0);
    EXPECT_EQ(M().storageMode, 1);
}

TEST_F(Interception, StatisticTitlesNameTheLayer) {
    InterceptionWorld& w = World();
    w.lines[3] = "throughfall.stat 1001";
    w.lines[9] = "storage.stat 1001";
    w.Make();
    const auto text = [&](const char* file) { return testing_support::ReadFile(capture.dir().path() / file); };
    EXPECT_NE(text("throughfall_Layer_1.stat").find("\nthroughfall_in_mm_layer_1__submodel:interception_model\n"),
              std::string::npos);
    EXPECT_NE(text("storage.stat").find("\ninterception_storage_in_mm_layer_0__submodel:interception_model\n"),
              std::string::npos);
    // Refills the grid the module has already bound. The covered half stays below the capacity of
    // 1.2 mm, so no overflow is added to the throughfall.
    w.Add("precipitation", 1.0 / 3);
    Step();
    M().FlushBuffers();
    // Five decimals: half of a third falls through.
    EXPECT_NE(text("throughfall.stat").find("\t0.16667"), std::string::npos) << text("throughfall.stat");
}

TEST_F(Interception, SnowOutflowIsTheInputBeforePrecipitation) {
    InterceptionWorld& w = World();
    w.lines[0] = "3";
    // Has to exist before Make, which chooses the water input. The precipitation of 2 is still
    // there and would give a throughfall of 1 instead.
    w.Add("snowcover_outflow", 6);
    w.Make();
    Step();
    // Half the input is covered; the storage holds 1.2 of it.
    EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 0), 3 + 1.8);
}

TEST_F(Interception, SwitchedOffHoldsNothing) {
    InterceptionWorld& w = World();
    w.moduleSwitch = "0";
    const int first = w.table.FirstFreeEntry();
    w.Make();
    EXPECT_EQ(M().IsEnabled(), 0);
    // Step and FlushBuffers have to return without needing the grids that a disabled module never
    // took.
    Step();
    M().FlushBuffers();
    EXPECT_EQ(w.table.FirstFreeEntry(), first);
}

// --- One cell ---

TEST_F(Interception, OneLayerCases) {
    // Capacity of land use 1 with leaf area 4: 1.2 mm. Input 2 mm, cover 0.5,
    // potential interception evaporation 1 mm.
    struct Case {
        const char* what;
        int method;
        double lai;
        int landuse;
        double storage;        // before the step
        double transpiration;  // potential, before
        const char* glacierGrid;
        double glacier;
        bool inside;
        // Evaporation, throughfall, storage and the potential transpiration that is left, in mm.
        double E, F, S, T;  // after the step
        double weight;      // share of the cell's values in the statistics
    };
    // First row: 1 of the 2 mm falls through directly, 1 joins the 0.2 stored and just reaches
    // 1.2; method 2 evaporates min(1.2, 1) = 1, which leaves 0.2 and lowers the transpiration from
    // 3 to 2. Method 1 is bounded by the transpiration instead, so 1.2 or 0.5 goes. SIdicke gives
    // a capacity of 0.25 x 4 = 1, so 0.2 of 1.2 overflows. With capacity 0 the stored water leaves
    // too: 2 + 0.2 = 2.2.
    const Case cases[] = {
        {"method 2 up to the interception potential", 2, 4, 1, 0.2, 3, nullptr, 0, true, 1, 1, 0.2, 2, 1},
        {"method 2 takes at most the transpiration", 2, 4, 1, 0.2, 0.4, nullptr, 0, true, 1, 1, 0.2, 0, 1},
        {"method 1 empties the storage", 1, 4, 1, 0.2, 3, nullptr, 0, true, 1.2, 1, 0, 1.8, 1},
        {"method 1 up to the transpiration", 1, 4, 1, 0.2, 0.5, nullptr, 0, true, 0.5, 1, 0.7, 0, 1},
        {"method 3 evaporates nothing", 3, 4, 1, 0.2, 3, nullptr, 0, true, 0, 1, 1.2, 3, 1},
        {"leaf area 0 holds nothing", 2, 0, 1, 0, 3, nullptr, 0, true, 0, 2, 0, 3, 1},
        {"no capacity in the table: SIdicke", 2, 4, 2, 0.2, 3, nullptr, 0, true, 1, 1.2, 0, 2, 1},
        {"land use outside the table holds nothing", 2, 4, 5, 0.2, 3, nullptr, 0, true, 0, 2.2, 0, 3, 1},
        {"glacier fraction 0.4", 2, 4, 1, 0.2, 3, "GlacierizedCells", 0.4, true, 1, 1, 0.2, 2, 0.6},
        {"ice", 2, 4, 1, 0.2, 3, "ice_firn", 1, true, 0, 0, 0, 3, 0},
        {"firn", 2, 4, 1, 0.2, 3, "ice_firn", 2, true, 0, 0, 0, 3, 0},
        {"fraction 1", 2, 4, 1, 0.2, 3, "GlacierizedCells", 1, true, 0, 0, 0, 3, 0},
        {"outside the catchment", 2, 4, 1, 0.2, 3, nullptr, 0, false, N, N, 0.2, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterceptionWorld& w = World();
        w.lines[0] = std::to_string(c.method);
        w.lines[3] = "throughfall.stat 1001";
        w.lines[6] = "evaporation.stat 1001";
        w.lines[9] = "storage.stat 1001";
        w.Add("leaf_area_index1", c.lai);
        w.Add("landuse1", c.landuse);
        w.Add("pot_transpiration1", c.transpiration);
        // A fraction below 1 leaves the cell's own values alone and lowers its weight in the
        // statistics, 0.6 for a fraction of 0.4. With fraction 1, or ice_firn 1 or 2, the fluxes
        // are 0 and the stored 0.2 is cleared.
        if (c.glacierGrid) w.Add(c.glacierGrid, c.glacier);
        // Nodata in the zone grid takes the cell out: its evaporation and throughfall become
        // nodata, while storage and transpiration stay as they were.
        if (!c.inside) w["[zone_grid]"][1][1] = N;
        w.Make();
        // Read code 0 loads no storage, so the start value is written between Make and the step.
        M().layers[1].grids[Module::kStorage][1][1] = c.storage;
        Step();
        // With a single layer, the totals in layer 0 must equal layer 1.
        for (const int k : {0, 1}) {
            SCOPED_TRACE(k);
            EXPECT_NEAR(Own(Module::kEvaporation, k), c.E, 1e-12);
            EXPECT_NEAR(Own(Module::kThroughfall, k), c.F, 1e-12);
        }
        EXPECT_NEAR(Own(Module::kStorage, 1), c.S, 1e-12);
        EXPECT_NEAR(w["pot_transpiration1"][1][1], c.T, 1e-12);
        if (c.inside) {
            EXPECT_NEAR(Own(Module::kStorage, 0), c.S, 1e-12);
            EXPECT_NEAR(w["pot_transpiration0"][1][1], c.T, 1e-12);
            // The tolerance is wider than for the grids because the file keeps five decimals.
            EXPECT_NEAR(LastTotal("evaporation.stat"), c.weight * c.E, 1e-5);
            EXPECT_NEAR(LastTotal("throughfall_Layer_1.stat"), c.weight * c.F, 1e-5);
            EXPECT_NEAR(LastTotal("storage.stat"), c.weight * c.S, 1e-5);
        }
    }
}

TEST_F(Interception, TwoLayersChainTheThroughfall) {
    InterceptionWorld& w = World(1, 1, 2);
    // Method 3 evaporates nothing and neither layer reaches its capacity of 1.2 mm, so a layer
    // simply halves its input.
    w.lines[0] = "3";
    w.Make();
    Step();
    // Layer 1: 1 mm direct, 1 into the storage; layer 2 gets 1 and stores 0.5.
    EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 1), 1);
    EXPECT_DOUBLE_EQ(Own(Module::kStorage, 1), 1);
    EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 2), 0.5);
    EXPECT_DOUBLE_EQ(Own(Module::kStorage, 2), 0.5);
    EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 0), 0.5);
    EXPECT_DOUBLE_EQ(Own(Module::kStorage, 0), 1.5);
}

TEST_F(Interception, EmptyLayers) {
    struct Case {
        const char* what;
        int empty;
        double F1, F2, F3, F0;
    };
    // Method 3, input 2, each valid layer lets half of its input through.
    const Case cases[] = {
        {"top layer empty: nothing arrives below", 1, 0, 0, 0, 0},
        {"middle layer empty: its input passes on", 2, 1, 1, 0.5, 0.5},
        {"lowest layer empty: the one above reaches the soil", 3, 1, 0.5, 0.5, 0.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterceptionWorld& w = World(1, 1, 3);
        w.lines[0] = "3";
        // Nodata as land use makes the layer empty. On top it stops the input; lower down it hands
        // on what it gets, so with layer 2 empty the 2 mm become 1, 1 and 0.5.
        w.Add("landuse" + std::to_string(c.empty), N);
        w.Make();
        Step();
        EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 1), c.F1);
        EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 2), c.F2);
        EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 3), c.F3);
        EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 0), c.F0);
        EXPECT_EQ(Own(Module::kStorage, c.empty), 0);
        EXPECT_EQ(Own(Module::kEvaporation, c.empty), 0);
    }
}

TEST_F(Interception, SeveralLayersLowerTheTotalTranspirationByEachLayersShare) {
    InterceptionWorld& w = World(1, 1, 3);
    // Differs from the layers' sum of 6.2, so a total rebuilt from the layers (2 + 0 + 2.75) could
    // not pass for the expected 7.55.
    w.Add("pot_transpiration0", 9);
    w.Add("pot_transpiration2", 0.2);
    w.Make();
    Step();
    // Method 2: layer 1 evaporates 1 of its 1 mm, layer 2 0.5, layer 3 0.25.
    EXPECT_DOUBLE_EQ(Own(Module::kEvaporation, 0), 1.75);
    EXPECT_DOUBLE_EQ(w["pot_transpiration1"][1][1], 2);
    EXPECT_DOUBLE_EQ(w["pot_transpiration2"][1][1], 0);
    EXPECT_DOUBLE_EQ(w["pot_transpiration3"][1][1], 2.75);
    // Layer 2 evaporates 0.5 mm but had 0.2 of transpiration, so the total loses 0.2 for it, not
    // 0.5.
    EXPECT_DOUBLE_EQ(w["pot_transpiration0"][1][1], 9 - 1 - 0.2 - 0.25);
}

// --- Water balance ---

TEST_F(Interception, InputIsThroughfallEvaporationAndStorageChange) {
    struct Case {
        const char* what;
        int layers;
        int emptyLayer;  // 0: none
        int method;
    };
    const Case cases[] = {
        {"one layer, method 1", 1, 0, 1}, {"one layer, method 2", 1, 0, 2},
        {"three layers", 3, 0, 2},        {"three layers, middle one empty", 3, 2, 1},
        {"three layers, method 3", 3, 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        InterceptionWorld& w = World(3, 4, c.layers);
        w.lines[0] = std::to_string(c.method);
        if (c.emptyLayer) w.Add("landuse" + std::to_string(c.emptyLayer), N);
        w.Make();
        // Adds up the layers without using layer 0, which gives an independent value to hold the
        // module's total against.
        const auto storage = [&](int r, int col) {
            double sum = 0;
            for (int k = 1; k <= c.layers; ++k) sum += Own(Module::kStorage, k, r, col);
            return sum;
        };
        // Storages carry over, so later steps start from what the earlier ones left.
        for (int step = 0; step < 6; ++step) {
            std::vector<double> before;
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col) {
                    // The modulo patterns mix dry and wet cells, here 0 to 3.5 mm, and bring in
                    // leaf area 0, cover 0 and cells without transpiration.
                    w["precipitation"][r][col] = 0.7 * ((r * 7 + col * 3 + step * 5) % 6);
                    // Evapotranspiration's total holds at least the sum of the layers.
                    double& total = w["pot_transpiration0"][r][col];
                    // A reference into the grid. It is rebuilt in every step because Step lowers
                    // the transpiration grids in place.
                    total = 0;
                    for (int k = 1; k <= c.layers; ++k) {
                        const std::string n = std::to_string(k);
                        w["leaf_area_index" + n][r][col] = (r + col + k) % 5;
                        w["vegetation_coverage_degree" + n][r][col] = 0.2 * ((r + k + step) % 5);
                        w["pot_transpiration" + n][r][col] = 0.3 * ((col + step) % 4);
                        w["potential_InterceptionEvap" + n][r][col] = 0.25 * ((r + step) % 3);
                        total += w["pot_transpiration" + n][r][col];
                    }
                    // Pushed row by row before the step, in the order in which i counts the cells
                    // afterwards.
                    before.push_back(storage(r, col));
                }
            }
            Step();
            std::size_t i = 0;
            for (int r = 1; r <= 3; ++r) {
                for (int col = 1; col <= 4; ++col, ++i) {
                    const double in = w["precipitation"][r][col];
                    const double out = Own(Module::kThroughfall, 0, r, col) + Own(Module::kEvaporation, 0, r, col) +
                                       storage(r, col) - before[i];
                    EXPECT_NEAR(in, out, 1e-12) << "step " << step << " cell " << r << "," << col;
                    EXPECT_NEAR(Own(Module::kStorage, 0, r, col), storage(r, col), 1e-12);
                    for (int k = 0; k <= c.layers; ++k) {
                        // Method 2 can evaporate more than the potential transpiration; the
                        // remainder must then stop at 0.
                        EXPECT_GE(w["pot_transpiration" + std::to_string(k)][r][col], 0);
                    }
                }
            }
        }
    }
}

// --- Tracers ---

TEST_F(Interception, TracersMixThroughInputOverflowAndOutput) {
    InterceptionWorld& w = World();
    w.Add("precipitation", 4);
    // Tracers are numbered from 1; entry 0 keeps its defaults.
    std::vector<TracerDefinition> tracers(4);
    for (int t = 1; t <= 3; ++t) {
        TracerDefinition& tracer = tracers[static_cast<std::size_t>(t)];
        tracer.name = "tr" + std::to_string(t);
        tracer.path = capture.dir().path().string() + "/";
        tracer.statext = "sta";
        tracer.gridext = "grd";
        w.Add("concflux_tracer_" + std::to_string(t) + "_input", 10);
    }
    // The storage grid of an evaporating tracer holds a concentration, which evaporation leaves
    // unchanged. The other two hold amounts, which stay behind in less water.
    tracers[1].evaporating = 1;
    tracers[2].max_conc = 5;    // the limit holds the overflow back
    tracers[3].max_conc = 100;  // the storage's share leaves
    w.Make();
    StatisticRegistry registry;
    int error = 0;
    M().InitTracers(error, 3, tracers, &registry, StatisticRegistry::kCapacity);
    ASSERT_EQ(error, 0);
    M().layers[1].grids[Module::kStorage][1][1] = 0.4;
    M().tracerLinks[1].storageGrid[1][1] = 2;    // a concentration
    M().tracerLinks[2].storageGrid[1][1] = 0.8;  // amounts
    M().tracerLinks[3].storageGrid[1][1] = 0.8;
    Step();
    // 2 mm fall through directly, 2 enter the storage of 0.4 and 1.2 of the
    // 2.4 overflow; then 1 mm evaporates.
    EXPECT_DOUBLE_EQ(Own(Module::kThroughfall, 0), 3.2);
    EXPECT_DOUBLE_EQ(Own(Module::kStorage, 1), 0.2);
    const auto stored = [&](int t) { return M().tracerLinks[static_cast<std::size_t>(t)].storageGrid[1][1]; };
    const auto out = [&](int t) { return M().tracerLinks[static_cast<std::size_t>(t)].fluxGrid[1][1]; };
    // 20.8 is the 0.8 already stored (2 x 0.4 for this tracer) plus 2 mm entering at 10, spread
    // over 2.4 mm before the overflow.
    EXPECT_NEAR(stored(1), 20.8 / 2.4, 1e-12);
    EXPECT_NEAR(out(1), (20.8 / 2.4 * 1.2 + 10 * 2) / 3.2, 1e-12);
    // The overflow's share would be 20.8 / 2.4 x 1.2 = 10.4, but at most 5 x 1.2 = 6 may leave, so
    // 14.8 stays.
    EXPECT_NEAR(stored(2), 20.8 - 6, 1e-12);
    EXPECT_NEAR(out(2), (20 + 6) / 3.2, 1e-12);
    // A limit of 100 would allow 120, so the full share of 10.4 leaves. The throughfall then has
    // 30.4 / 3.2 = 9.5, the same as for tracer 1.
    EXPECT_NEAR(stored(3), 20.8 - 10.4, 1e-12);
    EXPECT_NEAR(out(3), (20 + 10.4) / 3.2, 1e-12);
}

TEST_F(Interception, TracerInputIsTheSnowOutflowFirst) {
    InterceptionWorld& w = World();
    w.Add("concflux_tracer_1_input", 1);
    w.Add("concflux_tracer_1_snow_model", 7);
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tra";
    tracers[1].evaporating = 1;
    tracers[1].path = capture.dir().path().string() + "/";
    w.Make();
    StatisticRegistry registry;
    int error = 0;
    M().InitTracers(error, 1, tracers, &registry, StatisticRegistry::kCapacity);
    ASSERT_EQ(error, 0);
    // Compares addresses: the module must point to the world's snow grid itself, although the
    // plain input grid exists too.
    EXPECT_EQ(M().tracerInputs[1], &w["concflux_tracer_1_snow_model"]);
    M().ReleaseTracers();
    w.Remove("concflux_tracer_1_input");
    w.Remove("concflux_tracer_1_snow_model");
    // Binds anew after ReleaseTracers. With neither grid to be found, the failure comes back in
    // error and is not thrown.
    M().InitTracers(error, 1, tracers, &registry, StatisticRegistry::kCapacity);
    EXPECT_EQ(error, 33);
}

}  // namespace
