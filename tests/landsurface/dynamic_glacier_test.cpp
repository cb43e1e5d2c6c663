/*
 * Builds small snow modules with glacier grids and checks how firn, mass balance, glacier area and
 * subbasin shares start and change. A DynamicRun is filled cell by cell first and then made,
 * because construction reads the grids and the section text. TenByTen wraps it with two glaciers
 * and computed weather, and FortyDays drives that fixture across the evaluation day while
 * recording the state around that one step. Grid indices start at 1, and G marks nodata. Expected
 * numbers come from hand calculation, from snapshots taken before a step, or from a second run
 * with another thread count.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/subbasin_tracer_array.h"
#include "landsurface/glacier_run.h"
#include "landsurface/snow_run.h"
#include "landsurface/snowmod.h"
#include "landsurface/statistic_file.h"

using namespace snow_run;

namespace {

// A snow run with the two grids of dynamic glaciers: no glacier, no code.
struct DynamicRun {
    // The grids start without any glacier: fraction 0 and nodata as code. Both pointers refer to
    // grids registered in the run, so tests can go on reading and writing them after the module
    // has been made.
    DynamicRun(int rows, int columns) : run(rows, columns) {
        fraction = &run.Add("GlacierizedCells", 0);
        codes = &run.Add("GlacierCodes", G);
        for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
            // The file name is set by hand because the error for a code grid without usable values
            // prints it, and one case below expects the text "codes.asc".
            if (run.table[i].internalName == "GlacierCodes") run.table[i].fileName = "codes.asc";
        }
    }
    // Fraction, code and elevation have to fit together, so they are set in one call. The default
    // of 2600 m is high enough for a cold start to put firn on the cell.
    void Cell(int r, int c, double f, double code, double elevation = 2600) {
        (*fraction)[r][c] = f;
        (*codes)[r][c] = code;
        run["[elevation_model]"][r][c] = elevation;
    }
    void Make(const DynamicSection& section = {}, int timeStep = 60) {
        run.Make(PlainSnow(), timeStep, section.Text());
    }
    // Returns the code with which construction stopped, 80 for the bad input below, or -1 when the
    // module could be built. The step is fixed at 60 minutes.
    int MakeFails(const DynamicSection& section = {}) { return run.MakeFails(PlainSnow(), 60, section.Text()); }
    schneemodellklasse& Module() { return *run.module; }
    LogCapture& capture() { return run.capture; }
    // Level 0 holds the sum of the layers, and the layers themselves start at level 1, the
    // youngest on top.
    double Firn(int r, int c, int level) const { return run.module->FirnStack()[r][c][level]; }
    double Balance(int r, int c) const {
        return run.module->MassBalanceGridData(schneemodellklasse::kMassBalance)[r][c];
    }

    SnowRun run;
    Grid* fraction = nullptr;
    Grid* codes = nullptr;
};

}  // namespace

TEST(DynamicGlaciers, ConstructionChecksTheGridsAndTheParameterLines) {
    struct Case {
        const char* name;
        void (*prepare)(DynamicRun&, DynamicSection&);
        const char* message;
    };
    // Each entry spoils one thing in an otherwise valid setup. The message is searched as a part
    // of the log, so an entry may give just the part that identifies its check.
    const Case cases[] = {
        {"(a) a glacierized cell without code",
         [](DynamicRun& w, DynamicSection&) { (*w.codes)[1][2] = G; },
         "There is a cell in the GlacierizedCells-grid having no valid value in \nGlacierCodes (must be an integer "
         "ID for each separate glacier) at row 1 and col 2"},
        {"(a) a code beyond the int range",
         [](DynamicRun& w, DynamicSection&) { (*w.codes)[1][2] = 3e9; },
         "having no valid value in \nGlacierCodes (must be an integer ID for each separate glacier) at row 1 and col 2"},
        {"(b) no glacierized cell",
         [](DynamicRun& w, DynamicSection&) { w.run.FillAll("GlacierizedCells", 0); },
         "There are no glacierized cells in GlacierizedCells-grid (all nodata or equal to 0)!"},
        {"(c) no code above 0 in the soil model",
         [](DynamicRun& w, DynamicSection&) {
             (*w.codes)[1][1] = (*w.codes)[1][2] = 0;
             (*w.codes)[1][3] = 5;
             // Column 3 has the valid code 5 but lies outside the soil model, so it must not
             // count. The codes left inside are 0, which is not a glacier either.
             w.run["zonegrid_soilmodel"][1][3] = G;
         },
         "The GlacierCodes grid (codes.asc)contains nodata values only. \nDynamic glacier modelleing will not be "
         "possible without \ndistinct glacier codes for each glacier"},
        {"firn line", [](DynamicRun&, DynamicSection& s) { s.firnLine = "3 2500"; },
         "Could not read the three parameters firn_levels (int),\nfirn_base (double), and deltafirnper100m (double)  "
         "\nfor dynamic glacier modelling "},
        {"evaluation date line", [](DynamicRun&, DynamicSection& s) { s.dateLine = "9 thirty"; },
         "Could not read the two parameters GMBEvalDay (int 1...31)\nand GMBEvalMonth (int 1..12) for dynamic "
         "glacier modelling "},
        {"volume-area line", [](DynamicRun&, DynamicSection& s) { s.volumeAreaLine = "28.5 1.36 3"; },
         "Could not read the four parameters VAscaling, VAexponent, numElevBands and extraWeightFactorBand0\nfor "
         "Volume-Area-Relation in dynamic glacier modelling "},
        {"no elevation band", [](DynamicRun&, DynamicSection& s) { s.bands = 0; }, "numElevBands (at least 1) 0"},
        {"negative extra weight", [](DynamicRun&, DynamicSection& s) { s.extraWeight = -1; },
         "extraWeightFactorBand0 (at least 0) -1"},
        {"negative firn levels", [](DynamicRun&, DynamicSection& s) { s.firnLevels = -2; },
         "firn_levels (at least 0) -2"},
        // Values without meaning: an evaluation that never comes, areas without end.
        {"evaluation month 13", [](DynamicRun&, DynamicSection& s) { s.dateLine = "13 30"; },
         "[ice_firn], GMBEvalMonth: 13 is out of range (allowed: 1 to 12)"},
        {"day and month swapped", [](DynamicRun&, DynamicSection& s) { s.dateLine = "30 9"; },
         "[ice_firn], GMBEvalMonth: 30 is out of range (allowed: 1 to 12)"},
        {"volume-area exponent 0", [](DynamicRun&, DynamicSection& s) { s.VAexponent = 0; },
         "[ice_firn], VAexponent: 0 is out of range (allowed: above 0)"},
        {"negative volume-area scaling", [](DynamicRun&, DynamicSection& s) { s.VAscaling = -1; },
         "[ice_firn], VAscaling: -1 is out of range (allowed: above 0)"},
    };
    // Grids and section are built afresh for each case, so that one spoiled input cannot hide
    // behind another. Two glacier cells, one full and one half, share code 4 before the case
    // changes anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicRun w(1, 3);
        w.Cell(1, 1, 1, 4);
        w.Cell(1, 2, 0.5, 4);
        DynamicSection section;
        c.prepare(w, section);
        EXPECT_EQ(w.MakeFails(section), 80);
        EXPECT_NE(w.run.capture.Take().find(c.message), std::string::npos);
        // A refused setup must not have registered the firn stack in the grid table.
        EXPECT_FALSE(HasEntry(w.run.table, "firn_WE_stack"));
    }
    // The counterpart to the cases: one full cell with a code and the default section is enough to
    // construct, which shows that the failures come from the spoiled inputs.
    DynamicRun valid(1, 3);
    valid.Cell(1, 1, 1, 4);
    EXPECT_EQ(valid.MakeFails(), -1);
}

// Four cells cover the four outcomes: firn above the base, a glacier too low for firn, no glacier,
// and a cell outside the soil model.
TEST(DynamicGlaciers, ColdStartFillsTheFirnLayersByElevation) {
    DynamicRun w(1, 4);
    w.Cell(1, 1, 0.4, 7, 2600);
    w.Cell(1, 2, 1, 7, 2400);
    w.Cell(1, 3, 0, 7, 2600);  // not glacierized
    w.run["zonegrid_soilmodel"][1][4] = G;
    w.Make();
    ASSERT_TRUE(w.Module().HasDynamicGlaciers());
    EXPECT_EQ(w.Module().FirnStack().LastLevel(), 3);
    // The cell at 2600 m gets 200 in each of the three layers. The one at 2400 m gets 0, a real
    // value that later snow can add to, while the cell without glacier holds nodata.
    for (int k = 1; k <= 3; ++k) {
        EXPECT_EQ(w.Firn(1, 1, k), 200);
        EXPECT_EQ(w.Firn(1, 2, k), 0);
        EXPECT_EQ(w.Firn(1, 3, k), G);
    }
    // 3 layers of 200 make 600, and the separate firn grid must agree with level 0 of the stack.
    EXPECT_EQ(w.Firn(1, 1, 0), 600);
    EXPECT_EQ(w.Module().FirnGrid()[1][1], 600);
    EXPECT_EQ(w.Module().FirnGrid()[1][3], G);
    // Unlike the firn, the balance is 0 on a model cell without glacier; only the cell outside the
    // soil model is nodata.
    EXPECT_EQ(w.Balance(1, 3), 0);
    EXPECT_EQ(w.Balance(1, 4), G);
    // The three grids follow the melt grids in the table.
    const int stack = w.Module().FindGrid("firn_WE_stack");
    EXPECT_EQ(w.run.table[stack - 1].internalName, "melt_from_ice");
    EXPECT_EQ(w.run.table[stack + 1].internalName, "GlacierMassBalance");
    EXPECT_EQ(w.run.table[stack + 2].internalName, "OldGlacierMassBalance");
    EXPECT_EQ(w.run.table[stack].levelCount, 3);
    // The fraction grid is the glacier grid: 0.4 counts 0.4 and 0.6.
    const auto records = w.Module().SubbasinRecords();
    // Glacierized: 0.4 + 1 = 1.4. The rest: 0.6 from the first cell and 1 from the third make 1.6.
    // The fourth cell has no zone and adds to neither.
    EXPECT_DOUBLE_EQ(records[1].glacierizedCells, 1.4);
    EXPECT_DOUBLE_EQ(records[1].unglacierizedCells, 1.6);
    EXPECT_EQ(records[1].hasGlacier, 1);
    ASSERT_EQ(w.Module().Glaciers().Records().size(), 1u);
    // The glacier record counts cells, not shares, so the cell with 0.4 counts as one.
    EXPECT_EQ(w.Module().Glaciers().Records()[0].cellCount, 2u);
}

TEST(DynamicGlaciers, StoredFirnStackAndMassBalancesSetTheReference) {
    DynamicRun w(1, 3);
    w.Cell(1, 1, 1, 7);
    w.Cell(1, 2, 0.5, 7);
    // A stack of levels 0..4 and the two mass-balance grids, written as a run would.
    modelobject writer(w.run.capture.log(), "writer", false, false, "", "");
    writer.gridRows = 1;
    writer.gridColumns = 3;
    writer.cellSize = 100;
    writer.nodataValue = G;
    // Index 0 is filler, since rows count from 1. The writer keeps just a pointer to this data, so
    // the vector has to outlive the write.
    const std::vector<ActiveRowRange> ranges(2, ActiveRowRange{1, 3});
    writer.activeRowRanges = ranges.data();
    GridStack stack = writer.Allocate3DMatrix(0, 1, 0, 3, 4);
    for (int c = 1; c <= 3; ++c) {
        // The value encodes its place, 10 times the column plus the level, so a mix-up of columns
        // and levels on reading shows. Column 2, level 3 gives 23.
        for (int k = 0; k <= 4; ++k) stack[1][c][k] = 10 * c + k;
    }
    writer.WriteGridStack((w.run.capture.dir() / "firn.stk").string(), stack, 4, true);
    const std::string head = "ncols 3\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nNODATA_value -9999\n";
    // Column 2 lacks the current balance and column 3 the old one, which covers both directions of
    // the replacement checked below.
    WriteFile(w.run.capture.dir() / "gmb.asc", head + "-300 -9999 5\n");
    WriteFile(w.run.capture.dir() / "oldgmb.asc", head + "100 40 -9999\n");
    DynamicSection section;
    // Makes the module read the stored files instead of filling the firn by elevation.
    section.readCode = 1;
    w.Make(section);
    // The number of levels comes from the stored stack: 4, where the default section gives 3.
    EXPECT_EQ(w.Module().DynamicGlacier().firn_levels, 4);
    // Level 0 is taken over as stored. Adding up the layers 21 to 24 would give 90, not 20.
    EXPECT_EQ(w.Module().FirnGrid()[1][2], 20);
    EXPECT_EQ(w.Module().FirnStack()[1][2][3], 23);
    // Where one of the two holds nodata it takes the other's value.
    EXPECT_EQ(w.Balance(1, 2), 40);
    EXPECT_EQ(w.Module().MassBalanceGridData(schneemodellklasse::kOldMassBalance)[1][3], 5);
    // By hand: 400 mm lost on the full cell, 0 on the half one; area 0.015 km².
    const glacier::GlacierRecord& record = w.Module().Glaciers().Records()[0];
    const double volume = 28.5 * std::pow(0.015, 1.36);
    // The current volume follows from the area alone: 1.5 cells of 10000 m² are 0.015 km².
    EXPECT_DOUBLE_EQ(record.volume, volume);
    // The balance fell from 100 to -300, so the reference volume is larger than the current one:
    // 0.4 m on 10000 m² are 4000 m³, or 0.004 in the unit of the volume. The half cell has 40 in
    // both grids and adds nothing.
    EXPECT_DOUBLE_EQ(record.referenceVolume, volume + 400.0 / 1000 * 1e4 / 1e6);
    // The reference area is the volume-area relation solved for the area.
    EXPECT_DOUBLE_EQ(record.referenceArea, std::pow(record.referenceVolume / 28.5, 1 / 1.36));
}

// A single cell with a share of 0.4 keeps the arithmetic plain: a total either carries the factor
// 0.4 or it does not.
TEST(DynamicGlaciers, StatisticsWeighTheGlacierizedShare) {
    DynamicRun w(1, 1);
    w.Cell(1, 1, 0.4, 7);
    DynamicSection section;
    section.statisticCode = 1001;
    w.Make(section);
    w.run.FillAll("temperature", 5);
    w.run.FillAll("precipitation", 2);
    w.run.Step(12, 15, 7);
    // Without the flush, the totals read below might not have reached the files yet.
    w.Module().FlushBuffers();
    const double balance = w.Balance(1, 1);
    const double firn = w.Module().FirnGrid()[1][1];
    // With a balance of 0 the weighted and the unweighted total would be equal, and the checks
    // would prove nothing.
    ASSERT_NE(balance, 0);
    const auto total = [&](const char* file) { return LastStatisticTotal(w.run.capture.dir() / file); };
    EXPECT_NEAR(total("firnwe.out"), 0.4 * firn, 1e-4);
    EXPECT_NEAR(total("gmb1.out"), 0.4 * balance, 1e-5);
    // The second balance file carries the balance of the glacier itself, so the share must not
    // appear in it.
    EXPECT_NEAR(total("gmb2.out"), balance, 1e-5);
}

namespace {

// The 10 x 10 fixture: glacier 7 in the north-west, glacier 3 in the
// south-east, elevations from 2950 m in row 1 down to 2500 m in row 10, two
// soil-model subbasins split between columns 5 and 6; daily steps.
struct TenByTen {
    explicit TenByTen(DynamicSection section = {}) : w(10, 10) {
        w.run.Add("temperature_night", 0);
        w.run.settings.min_to_int_end = 1440;
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 10; ++c) {
                const double elevation = 3000 - 50 * r;
                w.run["[elevation_model]"][r][c] = elevation;
                w.run["zonegrid_soilmodel"][r][c] = c <= 5 ? 1 : 2;
                // The edges facing the ice-free area are partial: row 4 and column 5 have 0.5,
                // giving glacier 7 a size of 12 + 8 * 0.5 = 16 cells. Glacier 3 gets 16 + 9 * 0.3
                // = 18.7 in the same way. Cells outside both keep fraction 0 and a nodata code.
                if (r <= 4 && c <= 5) w.Cell(r, c, r == 4 || c == 5 ? 0.5 : 1, 7, elevation);
                if (r >= 6 && c >= 6) w.Cell(r, c, r == 6 || c == 6 ? 0.3 : 1, 3, elevation);
            }
        }
        w.Make(section, 1440);
        qg.Allocate(0, 2);
        // This needs the module, so it follows Make. The module works on the address of qg, which
        // ties it to this fixture object.
        w.Module().SetTotalRunoff(&qg);
    }
    // Weather of step n: warm spells, cold days with snow.
    void Weather(int n) {
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 10; ++c) {
                const double phase = 0.45 * n + 0.1 * r + 0.07 * c;
                const double T = 4 * std::sin(phase) + 1.5 - 0.2 * r;
                w.run["temperature"][r][c] = T;
                w.run["temperature_night"][r][c] = T - 3;
                w.run["precipitation"][r][c] = std::max(0.0, 12 * std::cos(0.8 * phase) - 4);
            }
        }
    }
    // Step n of the days from 31 August on; 30 September is step 30.
    void Step(int n) {
        if (n == 0) return w.run.Step(0, 31, 8);
        if (n <= 30) return w.run.Step(0, n, 9);
        w.run.Step(0, n - 30, 10);
    }

    DynamicRun w;
    SubbasinTracerArray qg;
};

}  // namespace

// The loop ends at step 29, one day before the evaluation. That step drops the deepest firn layer
// without booking it in the balance, so the equation checked here would not hold across it.
TEST(DynamicGlaciers, MassBalanceFollowsSnowAndFirnOnEveryGlacierCell) {
    DynamicSection section;
    section.firnCode = 1;
    section.gridCode = 1;
    section.statisticCode = 1001;
    TenByTen fixture(section);
    DynamicRun& w = fixture.w;
    const Grid& solid = w.Module().OwnedGridData(schneemodellklasse::kSolid);
    const Grid& liquid = w.Module().OwnedGridData(schneemodellklasse::kLiquid);
    const Grid& ice = w.Module().GlacierGridData(schneemodellklasse::kIceMelt);
    int iceSteps = 0;
    for (int n = 0; n < 30; ++n) {
        std::vector<double> before;
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 10; ++c) {
                // Storage plus firn minus balance changes in a step by exactly the ice melt.
                // Values are stored row by row, so cell (r, c) sits at (r - 1) * 10 + c - 1.
                before.push_back(solid[r][c] + liquid[r][c] + w.Firn(r, c, 0) - w.Balance(r, c));
            }
        }
        fixture.Weather(n);
        fixture.Step(n);
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 10; ++c) {
                if ((*w.fraction)[r][c] <= 0) continue;
                const double after = solid[r][c] + liquid[r][c] + w.Firn(r, c, 0) - w.Balance(r, c);
                // Balance change = storage change + firn change - ice melt.
                EXPECT_NEAR(after - before[static_cast<std::size_t>((r - 1) * 10 + c - 1)], ice[r][c], 1e-9)
                    << n << " " << r << " " << c;
                iceSteps += ice[r][c] > 0 ? 1 : 0;
            }
        }
    }
    // Guards against an empty success: without any ice melt, the equation would never have been
    // tested for that term.
    EXPECT_GT(iceSteps, 0);
    w.Module().FlushBuffers();
    for (const char* file : {"firn.stk", "gmb.asc", "oldgmb.asc", "firnwe.out", "gmb1.out", "gmb2.out"}) {
        EXPECT_TRUE(std::filesystem::exists(w.run.capture.dir() / file)) << file;
    }
}

// Floating-point sums depend on the order of adding, so runoff gathered per thread in changing
// order would differ here. Covers ordinary days only, as step 29 is the last.
TEST(DynamicGlaciers, DynamicStepsDoNotDependOnTheThreadCount) {
    const auto runWith = [](int threads) {
        // Set before the fixture is built, so that construction runs with the same number of
        // threads as the steps.
        omp_set_num_threads(threads);
        TenByTen fixture;
        std::vector<double> values;
        for (int n = 0; n < 30; ++n) {
            fixture.Weather(n);
            fixture.Step(n);
            values.push_back(fixture.qg[0][1]);
            values.push_back(fixture.qg[0][2]);
        }
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 10; ++c) {
                for (int k = 0; k <= 3; ++k) values.push_back(fixture.w.Firn(r, c, k));
                values.push_back(fixture.w.Balance(r, c));
            }
        }
        return values;
    };
    ExpectSameOnOneAndEightThreads(runWith);
}

TEST(DynamicGlaciers, EvaluationStepIsTheLastStepOfTheEvaluationDay) {
    struct Case {
        const char* name;
        int timeStep;
        double shift;  // min_to_int_end
        // The evaluation line names the month first, whereas the step below gives the day first.
        int month, day;  // the evaluation line
        int hour, stepDay, stepMonth;
        bool runs;
    };
    // The day must match and hour plus shift must reach 24: 0 + 1440 / 60 and 23 + 60 / 60 do, 22
    // + 60 / 60 = 23 does not. Without a shift, the hour itself has to be 24.
    const Case cases[] = {
        {"daily, 9 30", 1440, 1440, 9, 30, 0, 30, 9, true},
        {"daily, another day", 1440, 1440, 9, 30, 0, 29, 9, false},
        {"no shift: hour 0 sums to 24", 1440, 0, 9, 30, 0, 30, 9, false},
        {"no shift: hour 24", 1440, 0, 9, 30, 24, 30, 9, true},
        {"hourly at 23", 60, 60, 9, 30, 23, 30, 9, true},
        {"hourly at 22", 60, 60, 9, 30, 22, 30, 9, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DynamicRun w(1, 1);
        w.Cell(1, 1, 1, 2);
        w.run.Add("temperature_night", 0);
        w.run.settings.min_to_int_end = c.shift;
        DynamicSection section;
        section.month = c.month;
        section.day = c.day;
        w.Make(section, c.timeStep);
        EXPECT_EQ(w.Module().IsEvaluationStep(c.hour, c.stepDay, c.stepMonth), c.runs);
    }
}

// One evaluation step on a tiny grid, with layers set by hand so that the shift can be followed in
// whole numbers. The second cell has no glacier and shows what happens to its balances.
TEST(DynamicGlaciers, EvaluationTurnsTheSnowIntoFirnAndKeepsTheBalanceAsReference) {
    DynamicRun w(1, 2);
    w.Cell(1, 1, 0.5, 2);  // grows within its own cell
    w.run.Add("temperature_night", -5);
    w.run.settings.min_to_int_end = 1440;
    w.Make({}, 1440);
    const GridStack& stack = w.Module().FirnStack();
    const double layers[] = {10, 20, 30};
    // Level 0 is left at its cold-start value on purpose of the check below: 38 can only come out
    // if the sum is built anew from the layers.
    for (int k = 1; k <= 3; ++k) stack[1][1][k] = layers[k - 1];
    const Grid& balance = w.Module().MassBalanceGridData(schneemodellklasse::kMassBalance);
    const Grid& old = w.Module().MassBalanceGridData(schneemodellklasse::kOldMassBalance);
    // Two different values on the cell without glacier, so that both resets to 0 are visible.
    balance[1][2] = 5;
    old[1][2] = 7;
    w.run.FillAll("temperature", -5);
    w.run.FillAll("precipitation", 8);
    // Takes out what construction logged, leaving the next Take with the messages of the step.
    w.capture().Take();
    w.run.Step(0, 30, 9);
    // One level deeper, the deepest dropped, the 8 mm of snow on top.
    EXPECT_EQ(w.Firn(1, 1, 1), 8);
    EXPECT_EQ(w.Firn(1, 1, 2), 10);
    EXPECT_EQ(w.Firn(1, 1, 3), 20);
    // 8 + 10 + 20 = 38; the 30 of the deepest layer is gone.
    EXPECT_EQ(w.Firn(1, 1, 0), 38);
    EXPECT_EQ(w.Module().FirnGrid()[1][1], 38);
    // The snow has become firn, so it must leave the snow storages or it would count twice.
    for (const auto g : {schneemodellklasse::kSolid, schneemodellklasse::kLiquid, schneemodellklasse::kTotal}) {
        EXPECT_EQ(w.run.Cell(g, 1, 1), 0);
    }
    // The balance of 8 is the snowfall of this step. The old balance becomes equal to it, so the
    // next evaluation measures from here.
    EXPECT_EQ(balance[1][1], 8);
    EXPECT_EQ(old[1][1], 8);
    EXPECT_EQ(balance[1][2], 0);
    EXPECT_EQ(old[1][2], 0);
    const std::string log = w.capture().Take();
    const std::size_t update = log.find("Glacierbalance");
    EXPECT_NE(update, std::string::npos);
    // The search starts at the first message, so the list update has to be logged after the
    // balance.
    EXPECT_NE(log.find("glaciers changed, updating glaicerlist now...", update), std::string::npos);
}

namespace {

// Forty daily steps across 30 September, the evaluation day cold and snowy.
struct FortyDays {
    explicit FortyDays(TenByTen& fixture) {
        DynamicRun& w = fixture.w;
        const GridStack& stack = w.Module().FirnStack();
        for (int n = 0; n < 40; ++n) {
            fixture.Weather(n);
            // The usual weather is overwritten for the evaluation day. At these temperatures the
            // precipitation of 5 stays as snow, which lets the test predict the new top layer as
            // old snow plus 5.
            if (n == 30) {
                w.run.FillAll("temperature", -6);
                w.run.FillAll("temperature_night", -9);
                w.run.FillAll("precipitation", 5);
                for (int r = 1; r <= 10; ++r) {
                    for (int c = 1; c <= 10; ++c) {
                        const double* level = stack[r][c];
                        // The third layer is not kept, because the evaluation drops it.
                        layersBefore.push_back({level[1], level[2], w.run.Storage(r, c)});
                        codesBefore.push_back((*w.codes)[r][c]);
                        fractionsBefore.push_back((*w.fraction)[r][c]);
                    }
                }
                w.capture().Take();
            }
            fixture.Step(n);
            if (n != 30) continue;
            updateLog = w.capture().Take();
            for (int r = 1; r <= 10; ++r) {
                // Recorded right after step 30, since the later days change the firn again.
                for (int c = 1; c <= 10; ++c) layersAfter.push_back({stack[r][c][1], stack[r][c][2], stack[r][c][3]});
            }
        }
    }
    std::vector<std::array<double, 3>> layersBefore;  // layers 1 and 2 and the snow of every cell
    std::vector<std::array<double, 3>> layersAfter;   // layers 1, 2 and 3 after the evaluation step
    std::vector<double> codesBefore;
    std::vector<double> fractionsBefore;
    std::string updateLog;
};

}  // namespace

TEST(DynamicGlaciers, FortyDaysAcrossTheEvaluationDayChangeTheGlaciers) {
    TenByTen fixture;
    DynamicRun& w = fixture.w;
    const FortyDays run(fixture);
    EXPECT_NE(run.updateLog.find("Glacierbalance\n"), std::string::npos);
    // The log numbers glaciers by their place in the record list, not by code: 0 is glacier 7 and
    // 1 is glacier 3.
    EXPECT_NE(run.updateLog.find("Glacier:\t0\n"), std::string::npos);
    EXPECT_NE(run.updateLog.find("Glacier:\t1\n"), std::string::npos);
    EXPECT_EQ(run.updateLog.find("WARNING"), std::string::npos);
    std::array<double, 2> change{};  // glaciers 7 and 3
    int changedCells = 0;
    for (int r = 1; r <= 10; ++r) {
        for (int c = 1; c <= 10; ++c) {
            const auto i = static_cast<std::size_t>((r - 1) * 10 + c - 1);
            const double f = (*w.fraction)[r][c];
            changedCells += f != run.fractionsBefore[i] ? 1 : 0;
            const double now = (*w.codes)[r][c];
            const double then = run.codesBefore[i];
            for (std::size_t g = 0; g < 2; ++g) {
                const double code = g == 0 ? 7 : 3;
                // Counts the share held under a code now minus the share held before. A cell that
                // joined or left a glacier is included, because its code is compared separately
                // for each time.
                change[g] += (now == code ? f : 0) - (then == code ? run.fractionsBefore[i] : 0);
            }
            // The firn shift of the evaluation day, on the cells that were glacier cells then.
            if (run.fractionsBefore[i] > 0) {
                // The new top layer is a sum, so it gets a rounding margin; the two layers below
                // are moved unchanged and must match exactly.
                EXPECT_DOUBLE_EQ(run.layersAfter[i][0], run.layersBefore[i][2] + 5);
                EXPECT_EQ(run.layersAfter[i][1], run.layersBefore[i][0]);
                EXPECT_EQ(run.layersAfter[i][2], run.layersBefore[i][1]);
            }
        }
    }
    EXPECT_GT(changedCells, 0);
    const auto& records = w.Module().Glaciers().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].code, 7);
    // The fractions must have changed by as much as the record asked for, counted in cells.
    for (std::size_t g = 0; g < 2; ++g) EXPECT_NEAR(change[g], records[g].cellsToChange, 1e-5) << g;
    // The subbasin shares follow the new fractions.
    double share = 0;
    for (int r = 1; r <= 10; ++r) {
        // Columns 1 to 5 form subbasin 1. Negative fractions are cut to 0 so that they cannot
        // lower the sum.
        for (int c = 1; c <= 5; ++c) share += std::max(0.0, (*w.fraction)[r][c]);
    }
    EXPECT_NEAR(w.Module().SubbasinRecords()[1].glacierizedCells, share, 1e-9);
}

// Includes the evaluation step, so changes of fractions and codes are compared too, not just the
// daily firn and balance.
TEST(DynamicGlaciers, FortyDaysDoNotDependOnTheThreadCount) {
    const auto runWith = [](int threads) {
        omp_set_num_threads(threads);
        TenByTen fixture;
        const FortyDays run(fixture);
        std::vector<double> values;
        DynamicRun& w = fixture.w;
        for (int r = 1; r <= 10; ++r) {
            for (int c = 1; c <= 10; ++c) {
                values.push_back((*w.fraction)[r][c]);
                values.push_back((*w.codes)[r][c]);
                for (int k = 0; k <= 3; ++k) values.push_back(w.Firn(r, c, k));
                values.push_back(w.Balance(r, c));
            }
        }
        return values;
    };
    ExpectSameOnOneAndEightThreads(runWith);
}
