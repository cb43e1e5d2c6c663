// The soil-water sub-step of the module: which cells are computed, the
// water time steps, the iteration report, the control-cell tables and the
// independence of the thread count.

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <span>
#include <vector>

#include "framework/tracer_definition.h"
#include "soil/vertical_flow.h"
#include "tables/landuse_record.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Drives the soil module through sub-steps on small catchments and compares its grids, table files
// and log with expected values. A test lays out the cells with Make, changes input grids through
// Named, then calls ConstructAndLink; members of the module such as max_error are set after that
// call. RunStep plays one sub-step at a fixed date and turns a thrown code into a return value.
// Table records stay in memory until a buffer fills or is flushed, so the table tests call
// FlushBuffers or FinishModel before they judge the files.
class SoilStep : public SoilFixture {
protected:
    // Four layers of 0.25 m are fixed here, and Water() relies on both numbers. The regions grid
    // starts at 0, which marks every cell as this instance's own until a test changes one.
    void Make(int rows, int columns) {
        std::vector<double> zones(static_cast<std::size_t>(rows * columns), 1);
        MakeCatchment(rows, columns, zones, 4, 0.25);
        regions = &AddFilled("MPIRegions", 0);
    }
    // Returns the first code that is not 0, so a failed construction skips the link. The link's
    // error starts at -1: if InitTracers left it untouched, the caller's comparison with 0 would
    // fail.
    int ConstructAndLink(const SectionOptions& options) {
        if (const int error = Construct(options); error != 0) return error;
        WorkingDirectory here(dir.path());
        int error = -1;
        soil->InitTracers(error, 0, tracerTable, &registry, 200);
        return error;
    }
    // One sub-step; the thrown code or 0.
    int RunStep() {
        // The log is opened by its bare name, modell_0.log, so the step has to run inside the test
        // directory where the tests look for it.
        WorkingDirectory here(dir.path());
        // The module reports failure by throwing an int. A throw from Step skips EndTimeStep, so
        // after a nonzero code the sub-step is left half done.
        try {
            soil->BeginTimeStep(12, 5, 4, 2021);
            soil->Step(12, 5, 4, 2021);
            soil->EndTimeStep(12, 5, 4, 2021);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    Grid& Named(const std::string& name) { return *table[FindEntry(name)].data; }
    // Water in the profile in metres, summed over layers 1 to 4; entry 0 of the stack is no layer.
    // With theta 0.3 throughout, the result is 4 * 0.3 * 0.25 = 0.3 m. Callers multiply by 1000 to
    // compare with flows in mm.
    double Water(int r, int c) const {
        double sum = 0;
        for (int l = 1; l <= 4; ++l) sum += soil->thetaStack[r][c][l] * 0.25;
        return sum;
    }
    // The search for the previous line break starts at size - 2 to step over the one that ends the
    // file. For "a\nb\n" it finds index 1 and returns "b\n". With no earlier break, npos + 1 wraps
    // to 0 and the whole text comes back.
    std::string LastLine(const std::string& file) const {
        const std::string text = testing_support::ReadFile(dir / file);
        const std::size_t end = text.rfind('\n', text.size() - 2);
        return text.substr(end + 1);
    }

    Grid* regions = nullptr;
    TracerDefinition tracerTable[2];
};

TEST_F(SoilStep, ComputesOnlyOwnCellsBelowFullGlacierCover) {
    Make(1, 3);
    Grid& glacier = AddFilled("ice_firn", 0);
    // Cover of exactly 1 takes the cell out of the computation, while 0.999995 is still below full
    // cover and must be computed like any other cell.
    glacier[1][1] = 1;
    glacier[1][2] = 0.999995;
    (*regions)[1][3] = 1;  // another instance's cell
    // The 5 mm of rain reappear as 0.005 m in the balance of cell (1, 2), where the flows in mm
    // are divided by 1000.
    Named("precipitation")[1][1] = Named("precipitation")[1][2] = Named("precipitation")[1][3] = 5;
    ASSERT_EQ(ConstructAndLink(SectionOptions()), 0) << Console();
    const double before[] = {Water(1, 1), Water(1, 2), Water(1, 3)};
    // Both sevens are markers. The one in the other instance's cell has to survive the step, and
    // the one in the full glacier cell has to be reset to 0.
    soil->directflow[1][3] = 7;
    soil->totalInfiltration[1][1] = 7;

    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_EQ(Water(1, 1), before[0]);
    EXPECT_EQ(soil->totalInfiltration[1][1], 0.0);
    EXPECT_EQ(soil->directflow[1][1], 0.0);
    EXPECT_EQ(soil->baseflowGrid[1][1], 0.0);
    // Computed: the rain went in, ran off or left as baseflow.
    EXPECT_NEAR(Water(1, 2) - before[1] +
                    (soil->directflow[1][2] + soil->interflowGrid[1][2] + soil->baseflowGrid[1][2]) / 1000,
                0.005, 1e-9);
    EXPECT_GT(soil->baseflowGrid[1][2], 0.0);
    EXPECT_GT(soil->totalInfiltration[1][2], 0.0);
    // Neither computed nor reset.
    EXPECT_EQ(Water(1, 3), before[2]);
    EXPECT_EQ(soil->directflow[1][3], 7.0);
    // Both glacier cells contribute only their glacier share to the buffers.
    const FlowTimeZoneRecord& record = soil->zoneFZT_QD[0][1][1];
    // The sum 1.999995 holds the shares of the first two cells. Cell (1, 3) adds nothing because
    // it belongs to another region.
    EXPECT_DOUBLE_EQ(record.n, 1 + 0.999995);
    EXPECT_EQ(record.sx, 0.0);
}

// The minimum step is text because it is pasted into the control file. The flag several is read
// for methode 3 alone, the one case in which the test looks at the substep grid.
struct WaterStepCase {
    const char* name;
    int methode;
    const char* minimumStep;
    bool several;
};

class SoilWaterSteps : public SoilStep, public testing::WithParamInterface<WaterStepCase> {};

TEST_P(SoilWaterSteps, Count) {
    const WaterStepCase& k = GetParam();
    Make(1, 1);
    // The 250 s are the layer thickness over the conductivity, 0.25 m / 1e-3 m/s. A minimum of 30
    // s leaves room for several water steps, whereas 7200 s is longer than the sub-step and must
    // give exactly one.
    soils[1].ksat.assign(5, 1e-3);  // 250 s per layer
    Named("precipitation")[1][1] = 10;
    SectionOptions options;
    options.methode = k.methode;
    options.methodThreeLines = std::string(k.minimumStep) + " minimum step\nsubsteps_stat 0\nsubsteps.asc\n0\n";
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    ASSERT_EQ(RunStep(), 0) << Console();
    if (k.methode == 3) {
        const double steps = soil->substepGrid[1][1];
        if (k.several) {
            EXPECT_GT(steps, 1.0);
        } else {
            EXPECT_EQ(steps, 1.0);
        }
    }
    EXPECT_GT(soil->totalInfiltration[1][1], 0.0);
}

// The name of each case becomes the suffix of its test name, so it may hold only letters, digits
// and underscores and must be unique.
INSTANTIATE_TEST_SUITE_P(Methods, SoilWaterSteps,
                         testing::Values(WaterStepCase{"methode2", 2, "30", false},
                                         WaterStepCase{"methode3_minimum_above_the_substep", 3, "7200", false},
                                         WaterStepCase{"methode3_short_minimum", 3, "30", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Here code is what RunStep must return and reported tells whether a log line must appear. The two
// limits lie on either side of the threshold: stopping at 100 iterations is silent, reaching 101
// is reported.
struct ReportCase {
    const char* name;
    const char* maxIterations;
    bool blockLog;
    int code;
    bool reported;
};

class SoilIterationReport : public SoilStep, public testing::WithParamInterface<ReportCase> {};

TEST_P(SoilIterationReport, Lines) {
    const ReportCase& k = GetParam();
    Make(1, 1);
    Named("precipitation")[1][1] = 10;
    SectionOptions options;
    options.after = std::string("\n[unsatzon_tuning]\nmax_iterations = ") + k.maxIterations + "\n\n";
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    // A tolerance no change meets: the iteration runs to its limit (the
    // control file refuses it, so it is set here).
    soil->max_error = -1;
    // Construction and link have already written to the log, so the test keeps the text as it
    // stands and judges only what the step appends.
    const std::string before = ModelLog();
    if (k.blockLog) {
        // A directory under the log's name makes opening it for writing fail whatever rights the
        // user has.
        std::filesystem::remove(dir / "modell_0.log");
        std::filesystem::create_directory(dir / "modell_0.log");
    }
    EXPECT_EQ(RunStep(), k.code);
    if (k.blockLog) {
        EXPECT_NE(Console().find("error opening log-file modell_0.log"), std::string::npos);
        // The log is now a directory, so there is no text left to compare.
        return;
    }
    const std::string added = ModelLog().substr(before.size());
    if (k.reported) {
        // The first 49 characters end just after "max_err = ". The error value that follows
        // depends on the computation and is left out of the comparison.
        EXPECT_EQ(added.substr(0, 49), " 5. 4., 12 h r=  1, c=  1 : ziter=101, max_err = ");
        EXPECT_EQ(added.back(), '\n');
    } else {
        EXPECT_EQ(added, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Limits, SoilIterationReport,
                         testing::Values(ReportCase{"at_100_none", "100", false, 0, false},
                                         ReportCase{"at_101_one_line", "101", false, 0, true},
                                         ReportCase{"unopenable_log", "101", true, 5, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoilStep, ControlCellTables) {
    Make(1, 2);
    Grid& glacier = AddFilled("ice_firn", 0);
    // Full glacier cover on the control cell turns its fluxes into zeros, which lets whole table
    // lines be compared as text.
    glacier[1][1] = 1;
    SectionOptions options;
    options.controlCell = "1 1";
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    ASSERT_EQ(RunStep(), 0) << Console();
    // Read before the flush on purpose: the step's record is still in memory, and the later
    // comparison shows that FlushBuffers is what changes the file.
    const std::string theta = testing_support::ReadFile(dir / "theta.txt");
    soil->FlushBuffers();
    // RunStep passes 12, 5, 4, 2021 as hour, day, month and year; the table writes them in reverse
    // order.
    EXPECT_EQ(LastLine("etr.txt"), "2021\t4\t5\t12\t0\t0\t0\t0\t0\n");
    EXPECT_EQ(LastLine("interflow.txt"), "2021\t4\t5\t12\t0\t0\t0\t0\n");
    // Zeros from the glacier cell, NODATA for the grids this run lacks, the
    // state values and the land-use layer's grids.
    EXPECT_EQ(LastLine("other.txt"),
              "2021\t4\t5\t12\t0\t0\t0\t0\t-9999\t-9999\t0\t0\t0\t0\t-9999\t-9999\t0\t-0.5\t3\t0\t0\t0"
              "\t1\t1\t1\t1\t1\t1\n");
    const std::string thetaLine = LastLine("theta.txt");
    // Only the date columns are compared, since the theta values come from the initial profile and
    // are not fixed here.
    EXPECT_EQ(thetaLine.substr(0, 12), "2021\t4\t5\t12\t");
    EXPECT_NE(theta, testing_support::ReadFile(dir / "theta.txt"));
    // One record of this table takes 8 bytes for each of the 4 layers plus 32, so the flush must
    // report 64 bytes in use.
    EXPECT_NE(Console().find("(" + std::to_string(4 * 8 + 32) + " of 2097152 buffer-bytes)"), std::string::npos);

    // Nothing left: nothing written, nothing logged.
    const std::string console = Console();
    const std::string after = testing_support::ReadFile(dir / "theta.txt");
    soil->FlushBuffers();
    EXPECT_EQ(testing_support::ReadFile(dir / "theta.txt"), after);
    EXPECT_EQ(Console(), console);
}

TEST_F(SoilStep, UnwritableTableGives65) {
    Make(1, 1);
    SectionOptions options;
    options.controlCell = "1 1";
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    ASSERT_EQ(RunStep(), 0) << Console();
    // Swapped after the step, which succeeds because its record is only buffered. The flush is the
    // first to open the file again and runs into the directory.
    std::filesystem::remove(dir / "qbottom.txt");
    std::filesystem::create_directory(dir / "qbottom.txt");
    try {
        soil->FlushBuffers();
        // Reached only if FlushBuffers returns normally. Without this line a missing throw would
        // leave the catch block unvisited and the code unchecked.
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 65);
    }
    EXPECT_NE(Console().find("error opening file " + (dir / "qbottom.txt").string()), std::string::npos);
}

// One cell of four layers of 0.25 m with plants of land use 1 (roots 1 m).
class SoilSurfaceStep : public SoilStep {
protected:
    // The pond maximum is given in metres, and 0 leaves the max_ponding_storage grid out
    // altogether.
    void MakeCell(double maxPondMetres) {
        Make(1, 1);
        landUses.assign(2, LandUseRecord{});
        landUses[0].Code = 1;
        landUses[1].Code = 1;
        landUses[1].HReduDry = 3.45;
        landUses[1].TReduWet = 0.95;
        // The settings keep a raw pointer into landUses. Growing or reassigning the vector after
        // this line could move its storage and leave the pointer dangling, so the records are
        // filled first.
        settings.landUseTable = landUses.data();
        if (maxPondMetres > 0) AddFilled("max_ponding_storage", maxPondMetres);
    }
    // Soil water and pond together in mm. Theta sums to metres and is multiplied by 1000, while
    // the pond is already in mm; without a pond grid it counts as 0.
    double Stored() const { return 1000 * Water(1, 1) + (soil->pondingStorage ? soil->pondingStorage[1][1] : 0.0); }
    std::vector<LandUseRecord> landUses;
};

TEST_F(SoilSurfaceStep, PondHoldsWhatTheSoilDoesNotTakeUpToItsMaximum) {
    MakeCell(0.005);
    // Far more than the soil can take in one sub-step, so the pond must reach its maximum of 0.005
    // m, which the grid shows as 5.0 mm, and the rest must run off.
    Named("precipitation")[1][1] = 200;
    SectionOptions options;
    options.pond = 1;
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    const double before = Stored();
    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_DOUBLE_EQ(soil->pondingStorage[1][1], 5.0);
    EXPECT_EQ(soil->infiltrationExcess[1][1], 0.0);
    EXPECT_GT(soil->directflow[1][1], 0.0);
    EXPECT_NEAR(Stored() - before, 200 - soil->directflow[1][1] - soil->baseflowGrid[1][1], 1e-9);

    // Dry weather: the pond seeps in and serves no runoff.
    Named("precipitation")[1][1] = 0;
    // Continues from the full pond of the first step, so a drop below 5 mm can only come from
    // stored water, not from new rain.
    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_LT(soil->pondingStorage[1][1], 5.0);
    EXPECT_EQ(soil->directflow[1][1], 0.0);
}

TEST_F(SoilSurfaceStep, ManyStepsCloseTheWaterBalance) {
    MakeCell(0.003);
    SoilTypeRecord& type = soils[1];
    // Dividing by 3.6e6 turns mm/h into m/s: 2 mm/h is about 5.56e-7 m/s.
    type.PMacroThresh = 2 / 3.6e6;
    type.MacroCapacity = 6 / 3.6e6;
    type.MacroDepth = 0.6;
    type.CapacityRedu = 0.5;
    Named("pot_transpiration1")[1][1] = 0.3;
    Named("potential_evaporation")[1][1] = 0.05;
    Named("vegetation_coverage_degree1")[1][1] = 0.8;
    SectionOptions options;
    options.pond = 1;
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    const double start = Stored();
    double rain = 0, runoff = 0, macropores = 0;
    for (int step = 0; step < 60; ++step) {
        // Wet steps win over the small showers: step 21 is divisible by 7 and by 3 and gets 25 mm.
        // The 60 steps hold 9 of 25 mm and 17 of 1.5 mm, 250.5 mm in all, with dry steps between
        // them.
        const double p = step % 7 == 0 ? 25.0 : step % 3 == 0 ? 1.5 : 0.0;
        Named("precipitation")[1][1] = p;
        ASSERT_EQ(RunStep(), 0) << Console();
        rain += p;
        // The flow grids hold the amounts of the last sub-step, so they are added up after each
        // one.
        runoff += soil->directflow[1][1] + soil->interflowGrid[1][1] + soil->baseflowGrid[1][1];
        macropores += soil->macroporeInfiltration[1][1];
    }
    // Read once after the loop, unlike the flows: the balance below closes only if this grid has
    // accumulated over all 60 steps.
    const double evapotranspiration = Named("real_transpiration0")[1][1];
    EXPECT_GT(macropores, 0.0);
    EXPECT_GT(runoff, 0.0);
    EXPECT_GT(Named("real_evaporation")[1][1], 0.0);
    EXPECT_NEAR(evapotranspiration, Named("real_transpiration1")[1][1] + Named("real_evaporation")[1][1], 1e-9);
    EXPECT_NEAR(Stored() - start, rain - runoff - evapotranspiration, 1e-9);
}

TEST_F(SoilSurfaceStep, CellWithoutPlantsHasRootZoneOfLayerOne) {
    MakeCell(0);
    // No land use in the cell means no roots. Both demands are set to 1 mm all the same, to show
    // that neither is met.
    Named("landuse1")[1][1] = kNodata;
    Named("pot_transpiration1")[1][1] = 1;
    Named("potential_evaporation")[1][1] = 1;
    ASSERT_EQ(ConstructAndLink(SectionOptions()), 0) << Console();
    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_EQ(soil->sb1Grid[1][1], soil->thetaStack[1][1][1]);
    EXPECT_EQ(soil->rootGrid[1][1], 0.0);
    // Despite its name the grid is compared with a suction: without a root zone there is no mean
    // theta, and the expected value is what the soil record returns for kNodata.
    EXPECT_EQ(soil->meanThetaInRootZone[1][1], soils[1].GetSuctionFromTheta(1, kNodata));
    EXPECT_NEAR(soil->sb2Grid[1][1], 1000 * Water(1, 1), 1e-5);  // the profile ends 1e-8 m short
    EXPECT_EQ(Named("real_transpiration0")[1][1], 0.0);
}

TEST_F(SoilSurfaceStep, EvaporationBelowZeroIsReported) {
    MakeCell(0);
    // Half cover and a demand far beyond the water of layer 1.
    Named("pot_transpiration1")[1][1] = 1000;
    Named("potential_evaporation")[1][1] = 10;
    Named("vegetation_coverage_degree1")[1][1] = 0.5;
    ASSERT_EQ(ConstructAndLink(SectionOptions()), 0) << Console();
    ASSERT_EQ(RunStep(), 0) << Console();
    // The message quotes a negative theta, yet none may remain in the stack after the step. The
    // overdraw is reported without failing the step, which still returned 0.
    EXPECT_GE(soil->thetaStack[1][1][1], 0.0);
    EXPECT_NE(Console().find("attention: bad theta is calculated in after taking evaporation from row 1, col 1,"
                             "layer 1, Theta-value -"),
              std::string::npos)
        << Console();
}

// Every cell fails (its report finds no log): each thread starts one row at
// most, the rest are never started, and the code comes out of the region.
TEST_F(SoilStep, FailureStopsNewRows) {
    const int rows = 40;
    Make(rows, 2);
    Grid& rain = Named("precipitation");
    for (int r = 1; r <= rows; ++r) rain[r][1] = rain[r][2] = 5;
    SectionOptions options;
    // A limit of 101 is needed for the failure: at 100 no report would be attempted, and the
    // missing log would go unnoticed.
    options.after = "\n[unsatzon_tuning]\nmax_iterations = 101\n\n";
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    soil->max_error = -1;
    std::vector<double> before;
    // Column 1 stands for its row. A change in its water is taken as the sign that a thread has
    // started that row.
    for (int r = 1; r <= rows; ++r) before.push_back(Water(r, 1));
    std::filesystem::remove(dir / "modell_0.log");
    std::filesystem::create_directory(dir / "modell_0.log");
    // Chunks of one row, for loops that take their schedule at run time. A thread then fetches its
    // next row only after finishing the last, so it can notice the failure in between.
    omp_set_schedule(omp_sched_dynamic, 1);
    const int threads = omp_get_max_threads();
    // Two threads give the bound checked below, at most one started row each. The earlier count is
    // put back before the checks so that later tests are not affected.
    omp_set_num_threads(2);
    const int code = RunStep();
    omp_set_num_threads(threads);
    EXPECT_EQ(code, 5);
    int started = 0;
    for (int r = 1; r <= rows; ++r) started += Water(r, 1) != before[static_cast<std::size_t>(r - 1)];
    EXPECT_GE(started, 1);
    EXPECT_LE(started, 2);
}

// The mode-0 start puts the table at the top of layer a + 1 while the water
// contents above fit a table at that layer's centre, so the groundwater
// layer's head stands half a layer above the heads over it. The limiter
// predicts both heads from the layer centres, sees them level at zero flux
// and holds the column as still as the one with the table at the centre.
TEST_F(SoilStep, ModeZeroStartIsHeldByTheLimiter) {
    Make(1, 1);
    ASSERT_EQ(ConstructAndLink(SectionOptions()), 0) << Console();
    ASSERT_EQ(soil->groundwaterLevel[1][1], 3);  // a = 2 with L = 4 and ini_gw_level 2
    const double* z = soil->geodeticHeadStack[1][1];
    // Entry l of z is the lower edge of layer l and entry 0 the surface, so this distance spans
    // two layers, 0.5 m. The table at the centre of layer 3 lies another 0.125 m down, which is
    // the head step expected in the first case.
    ASSERT_DOUBLE_EQ(soil->groundwaterDistance[1][1], z[2] - z[0]);
    struct Case {
        const char* name;
        double distance;
        double headStep;  // groundwater layer over the layer above it
    };
    const Case cases[] = {
        {"table at the top of layer 3, as built", z[2] - z[0], 0.125},
        {"table at the centre of layer 3", (z[2] + z[3]) / 2 - z[0], 0},
    };
    const std::vector<double> start(soil->thetaStack[1][1], soil->thetaStack[1][1] + 5);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Fresh copies for each case, so that neither the module's state nor the previous case
        // leaks in. The column works on these vectors directly, and the results are read back from
        // theta and heads after the call.
        std::vector<double> theta = start, thetaStart = start, thetaMean = start, thetaCheck = start;
        std::vector<double> suction(5), lateral(5), riverIn(5), riverOut(5), q(5), heads(5), liquid(5, 1.0);
        vertical_flow::Column col;
        col.soil = &soils[1];
        col.layers = 4;
        col.groundwaterLevel = 3;
        col.groundwaterDistance = k.distance;
        col.z = std::span<const double>(z, 5);
        col.liquid = liquid;
        col.theta = theta;
        col.thetaStart = thetaStart;
        col.thetaMean = thetaMean;
        col.thetaCheck = thetaCheck;
        col.suctionStart = suction;
        col.lateral = lateral;
        col.riverIn = riverIn;
        col.riverOut = riverOut;
        col.q = q;
        col.heads = heads;
        // Both cases begin with the same heads from the module, so the different head steps
        // checked below come from the distance alone.
        for (int l = 1; l <= 4; ++l) heads[static_cast<std::size_t>(l)] = soil->hydraulicHeadStack[1][1][l];
        double input = 0;
        vertical_flow::RiverSums sums;
        vertical_flow::IterateFluxes(col, vertical_flow::FluxSettings{}, input, 3600, 1, 1e-5, 100,
                                     vertical_flow::RiverRules{}, sums);
        double change = 0;
        // With no input, the largest change in layers 1 to 4 must stay within rounding, in both
        // cases alike.
        for (std::size_t l = 1; l <= 4; ++l) change = std::max(change, std::fabs(theta[l] - start[l]));
        EXPECT_NEAR(heads[3] - heads[2], k.headStep, 1e-9);
        EXPECT_LT(change, 1e-15);
    }
}

TEST_F(SoilStep, ThreadCountDoesNotChangeResults) {
    Make(12, 9);
    // The pattern gives whole numbers from 0 to 10 that differ between neighbours, such as 10, 2
    // and 5 in the first three cells, so mixed-up cells would show in the results.
    Grid& rain = Named("precipitation");
    for (int r = 1; r <= 12; ++r)
        for (int c = 1; c <= 9; ++c) rain[r][c] = (r * 7 + c * 3) % 11;
    ASSERT_EQ(ConstructAndLink(SectionOptions()), 0) << Console();
    ExpectSameOnOneAndEightThreads([&] { ASSERT_EQ(RunStep(), 0); });
}

// End of the run: the records still buffered, and the end-of-run lines only
// after a run that reached its end.
struct EndOfRunCase {
    const char* name;
    // Handed to SetInitialized. With 1 FinishModel writes the leftover record and the end lines;
    // with 0 it writes neither.
    int initialised;
    int records;  // in the Theta table
    bool endLines;
};

class SoilEndOfRun : public SoilStep, public testing::WithParamInterface<EndOfRunCase> {};

TEST_P(SoilEndOfRun, BufferedRecordsAndEndLines) {
    const EndOfRunCase& p = GetParam();
    Make(1, 2);
    SectionOptions options;
    options.controlCell = "1 1";
    ASSERT_EQ(ConstructAndLink(options), 0) << Console();
    soil->SetInitialized(p.initialised);
    // Room for two records: five steps write two full buffers and keep one.
    soil->singlePoint[unsatzonmodellklasse::kTheta].capacity = 3;
    // Kept to show that a table with an empty buffer is not touched at the end of the run.
    const std::string qbottom = testing_support::ReadFile(dir / "qbottom.txt");
    for (int i = 0; i < 5; ++i) {
        // Each step adds a record to this table, so the count is cleared before every step and
        // once more after the loop.
        soil->singlePoint[unsatzonmodellklasse::kQBottom].count = 0;  // kept empty
        ASSERT_EQ(RunStep(), 0) << Console();
    }
    soil->singlePoint[unsatzonmodellklasse::kQBottom].count = 0;
    // Taken before FinishModel, since the end line must report the water of this very state.
    const double water = 1000 * Water(1, 1);
    {
        WorkingDirectory here(dir.path());
        soil->FinishModel(false);
    }
    const std::string theta = testing_support::ReadFile(dir / "theta.txt");
    int records = 0;
    // Every step uses the same date, so counting the date prefix counts the records. Moving on by
    // one character after each hit keeps the loop from finding the same one again.
    for (std::size_t at = 0; (at = theta.find("2021\t4\t5\t12\t", at)) != std::string::npos; ++at) ++records;
    EXPECT_EQ(records, p.records);
    EXPECT_EQ(testing_support::ReadFile(dir / "qbottom.txt"), qbottom);

    const std::string logText = ModelLog();
    char line[200];
    std::snprintf(line, sizeof line,
                  "(mpi_rank 0) soil water content (control point r=1 c=1) at model-end: %lf mm\n", water);
    EXPECT_EQ(logText.find(line) != std::string::npos, p.endLines) << logText;
    const std::size_t means = logText.find("mean soil water content for all cells at model-end: ");
    EXPECT_EQ(means != std::string::npos, p.endLines);
    if (p.endLines) {
        // The means at the end must follow the lines from the start of the run, which shows they
        // were appended to the same log.
        EXPECT_GT(means, logText.find("at model-start"));
        EXPECT_NE(logText.find("partly or completely glacierized cells at model-end: 0.000000 m^3/m^2\n"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Runs, SoilEndOfRun,
                         testing::Values(EndOfRunCase{"reached_its_end", 1, 5, true},
                                         EndOfRunCase{"failed", 0, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
