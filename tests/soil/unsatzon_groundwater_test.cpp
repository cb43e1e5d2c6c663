// The groundwater store in the soil model's sub-step: baseflow in the water
// balance of a cell, and the exchange with rivers through the riverflow
// table (early returns, hand values, the cap shared by cells, the booking
// over sub-steps and water time steps, invalid links).

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/tracer_definition.h"
#include "soil/vertical_flow.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_record.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Cell edge in m. The hand values take its square, 1e6 m2, as the cell area, so 1 mm over one cell
// is 1000 m3; it has to match the cell size of the fixture's grids.
constexpr double kCellSize = 1000;

class SoilGroundwater : public SoilFixture {
protected:
    // Every cell lies in zone 1, so a grid of any size is one subbasin. Four layers of 0.25 m make
    // a column 1 m deep; Water, LowerTheTable and the hand values count on both numbers.
    void Make(int rows, int columns) {
        rows_ = rows;
        columns_ = columns;
        std::vector<double> zones(static_cast<std::size_t>(rows * columns), 1);
        MakeCatchment(rows, columns, zones, 4, 0.25);
        AddFilled("MPIRegions", 0);
    }
    // Groundwater model on, every cell with a river of this bed.
    void AddRivers(double depth, double width, double link, double colmation) {
        // With the surface at 100 m, a depth of 0.9 puts the bed at 99.1 m, the level in the hand
        // values below. The grids must be in place before ConstructAndLink, because linking looks
        // them up.
        AddFilled("river_depth", depth);
        AddFilled("river_width", width);
        AddFilled("river_links", link);
        AddFilled("kolmation", colmation);
        AddFilled("aquifer_thickness_1", 10);
        AddFilled("gw_storage_coeff_1", 0.1);
    }
    // The groundwater flag has to be set between construction and linking: the link step reads it
    // to decide whether the riverflow table is built. The link error starts at -1, so a link that
    // does not write it counts as a failure. A construction error is returned at once and leaves
    // the model unlinked.
    int ConstructAndLink(const SectionOptions& options, int substeps = 1, bool groundwater = true) {
        if (const int error = Construct(options, substeps); error != 0) return error;
        soil->groundwaterActive = groundwater ? 1 : 0;
        WorkingDirectory here(dir.path());
        int error = -1;
        soil->InitTracers(error, 0, tracerTable, &registry, 200);
        return error;
    }
    // One model step of `substeps` sub-steps; the thrown code or 0. Adds
    // each sub-step's river infiltration (mm) of every cell to `taken`.
    int RunStep(int substeps = 1, double* taken = nullptr) {
        WorkingDirectory here(dir.path());
        try {
            soil->BeginTimeStep(12, 5, 4, 2021);
            for (int s = 0; s < substeps; ++s) {
                soil->Step(12, 5, 4, 2021);
                // The grid is read after each sub-step because it holds the amount of that
                // sub-step alone. The sum is added to what the caller passed in, so the caller has
                // to start it at zero.
                for (int r = 1; taken && r <= rows_; ++r)
                    for (int c = 1; c <= columns_; ++c) *taken += soil->riverInfiltrationGrid[r][c];
            }
            soil->EndTimeStep(12, 5, 4, 2021);
        } catch (int code) {
            // A code thrown in a sub-step skips EndTimeStep, so the model step stays unfinished.
            return code;
        }
        return 0;
    }
    // Every layer at 0.25 and the table 0.95 m deep, below a bed at 0.9 m.
    void LowerTheTable() {
        for (int r = 1; r <= rows_; ++r)
            for (int c = 1; c <= columns_; ++c) {
                for (int l = 1; l <= 4; ++l) soil->thetaStack[r][c][l] = 0.25;
                // Distances are negative below the surface. Both -0.95 and the bed at -0.9 fall
                // into layer 4, which spans 0.75 to 1.0 m, so the bed layer is also the table's
                // layer. The layer index groundwaterLevel is not touched here.
                soil->groundwaterDistance[r][c] = -0.95;
            }
    }
    Grid& Named(const std::string& name) { return *table[FindEntry(name)].data; }
    // Water held by the column in m, with the layer thickness of 0.25 m from Make built in. Fluxes
    // are in mm, hence the factor 1000 wherever the two are compared.
    double Water(int r, int c) const {
        double sum = 0;
        for (int l = 1; l <= 4; ++l) sum += soil->thetaStack[r][c][l] * 0.25;
        return sum;
    }
    // Record of river code 1, which is usable once the model was linked with groundwater on.
    RiverflowRecord& River() { return soil->riverflowTable[1]; }

    // No baseflow, so that the river alone moves the table.
    static SectionOptions WithInteraction(int interaction) {
        SectionOptions options;
        options.interaction = interaction;
        // The fifth row is kelsqlat and the sixth the maximum baseflow; the zeros in the sixth
        // switch the baseflow off.
        options.table = "1 3\n1 1\n1 1\n1 1\n5 5\n0 0\n0 0\n";
        return options;
    }

    TracerDefinition tracerTable[2];
};

// The two numbers are kept as text because they are pasted straight into the subbasin table of the
// control section.
struct BalanceCase {
    const char* name;
    const char* kelsqlat;
    const char* maxBaseflow;
    bool exhausts;  // more than the column can drain
};

class SoilBaseflowBalance : public SoilGroundwater, public testing::WithParamInterface<BalanceCase> {};

TEST_P(SoilBaseflowBalance, ClosesOverManySteps) {
    const BalanceCase& k = GetParam();
    Make(1, 1);
    SectionOptions options;
    // The first value column belongs to zone 1, the zone of the single cell, so the case's numbers
    // go there.
    options.table = std::string("1 3\n1 1\n1 1\n1 1\n") + k.kelsqlat + " 5\n" + k.maxBaseflow + " 0.1\n0 0\n";
    ASSERT_EQ(ConstructAndLink(options, 1, false), 0) << Console();
    Grid& rain = Named("precipitation");
    double drained = 0;
    for (int step = 1; step <= 30; ++step) {
        SCOPED_TRACE(step);
        // Rain of 4 mm falls in steps 6, 12, 18, 24 and 30, so the store is both filled and left
        // to drain for five steps in between.
        rain[1][1] = step % 6 == 0 ? 4.0 : 0.0;
        const double before = Water(1, 1);
        ASSERT_EQ(RunStep(), 0) << Console();
        const double out = soil->directflow[1][1] + soil->interflowGrid[1][1] + soil->baseflowGrid[1][1];
        // Change of storage in m against rain minus the three outflows in mm. There is no
        // evaporation term, so the balance closes only while evaporation stays at zero.
        ASSERT_NEAR(Water(1, 1) - before, (rain[1][1] - out) / 1000, 1e-12);
        ASSERT_GE(soil->baseflowGrid[1][1], 0.0);
        drained += soil->baseflowGrid[1][1];
    }
    if (k.exhausts) {
        // Lowered to what the layers above field capacity held.
        EXPECT_LT(drained, 30 * 1000.0);
        // The demand of 1000 mm per step would add up to 30000 mm, while a column 1 m deep cannot
        // hold even 1000 mm. The drained sum therefore stays below the demand, and the table ends
        // in the lowest layer.
        EXPECT_EQ(soil->groundwaterLevel[1][1], 4.0);
    } else {
        EXPECT_GT(drained, 0.0);
    }
}

// A positive kelsqlat lets the baseflow fall off exponentially with the depth of the table, a
// negative one gives the maximum baseflow whatever the depth.
INSTANTIATE_TEST_SUITE_P(Recessions, SoilBaseflowBalance,
                         testing::Values(BalanceCase{"exponential", "2", "0.5", false},
                                         BalanceCase{"constant", "-1", "0.2", false},
                                         BalanceCase{"above_the_store", "-1", "1000", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The groundwater model hands what the first aquifer layer lost to the
// neighbours; a column with less above field capacity still gives all of it,
// or the water would exist twice.
TEST_F(SoilGroundwater, ColumnGivesAllTheAquiferTookWhenFieldCapacityRunsOut) {
    Make(1, 1);
    AddFilled("aquifer_thickness_1", 10);
    AddFilled("gw_storage_coeff_1", 0.1);
    ASSERT_EQ(ConstructAndLink(SectionOptions{}), 0) << Console();
    const SoilTypeRecord& soilType = soils[1];
    // 0.01 above the content at suction 3.45 in four layers of 0.25 m gives 0.01 * 1 m = 10 mm, so
    // 20 of the 30 mm demanded have to come from below field capacity.
    for (int l = 1; l <= 4; ++l) soil->thetaStack[1][1][l] = soilType.GetThetaFromSuction(l, 3.45) + 0.01;
    soil->groundwaterDistance[1][1] = -0.9;
    const double demandMm = 30;  // 10 mm lie above field capacity
    // The second step starts from a column already drained below field capacity, so there the
    // whole demand has to come from beneath it.
    for (int step = 1; step <= 2; ++step) {
        SCOPED_TRACE(step);
        // The grid changes its unit within a step: it goes in as a rate in m/s, here 30 / 1000 /
        // 3600 = 8.3e-6, and comes out as mm per step. It has to be set anew each time, or the
        // second step would read 30 as m/s.
        soil->baseflowGrid[1][1] = demandMm / 1000 / 3600;
        const double before = Water(1, 1);
        ASSERT_EQ(RunStep(), 0) << Console();
        EXPECT_NEAR(soil->baseflowGrid[1][1], demandMm, 1e-9);
        const double out = soil->directflow[1][1] + soil->interflowGrid[1][1] + demandMm;
        EXPECT_NEAR(before - Water(1, 1), out / 1000, 1e-12);
        EXPECT_EQ(soil->groundwaterLevel[1][1], 4.0);
    }
}

// The groundwater model caps a cell's outflow at all its column holds above
// the residual content; the column gives that before its roots take.
TEST_F(SoilGroundwater, ColumnTheAquiferDrainsWholeGivesItBeforeTheRoots) {
    Make(1, 1);
    std::vector<LandUseRecord> uses(2);
    uses[0].Code = uses[1].Code = 1;
    uses[1].HReduDry = 3.45;
    uses[1].TReduWet = 0.95;
    // The settings hold a bare pointer into the vector, so it must outlive the model steps and
    // must not be resized after this.
    settings.landUseTable = uses.data();
    AddFilled("aquifer_thickness_1", 10);
    AddFilled("gw_storage_coeff_1", 0.1);
    ASSERT_EQ(ConstructAndLink(SectionOptions{}), 0) << Console();
    Named("pot_transpiration1")[1][1] = 0.3;
    const SoilTypeRecord& soilType = soils[1];
    // Resets the moisture to the content at suction 3.0 and returns the water above the residual
    // content in mm. The second run calls it for the reset alone.
    const auto moist = [&] {
        double held = 0;
        for (int l = 1; l <= 4; ++l) {
            soil->thetaStack[1][1][l] = soilType.GetThetaFromSuction(l, 3.0);
            held += (soil->thetaStack[1][1][l] - soilType.theta_res[static_cast<std::size_t>(l)]) * 0.25 * 1000;
        }
        return held;
    };
    const double held = moist();
    soil->groundwaterDistance[1][1] = -1;
    soil->groundwaterLevel[1][1] = 4;
    // The demand equals everything above the residual content, so any water the roots took first
    // would be missing from the baseflow checked below.
    soil->baseflowGrid[1][1] = held / 1000 / 3600;
    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_NEAR(soil->baseflowGrid[1][1], held, 1e-9);
    // The roots still reach below the residual content of the top layer.
    const double taken = Named("real_transpiration0")[1][1];
    // Of the potential 0.3 the roots get less than a third. Layer 1 is left out of the residual
    // check that follows, since they still draw on it.
    EXPECT_LT(taken, 0.1);
    for (int l = 2; l <= 4; ++l) {
        EXPECT_NEAR(soil->thetaStack[1][1][l], soilType.theta_res[static_cast<std::size_t>(l)], 1e-12) << l;
    }
    // Where the aquifer takes less the roots come first, as before.
    moist();
    // With half the demand the roots find water again and take over 0.2 more than in the first
    // run.
    soil->baseflowGrid[1][1] = held / 2 / 1000 / 3600;
    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_GT(Named("real_transpiration0")[1][1] - taken, 0.2);
}

// Groundwater irrigation leaves the saturated zone of its cell, with the
// groundwater model too, whose first layer takes its head from the table.
struct PumpingCase {
    const char* name;
    bool groundwater;
    double share;  // of the pumping limit
};

class SoilPumping : public SoilGroundwater, public testing::WithParamInterface<PumpingCase> {};

TEST_P(SoilPumping, PumpedWaterIsWhatTheSaturatedZoneLoses) {
    const bool groundwater = GetParam().groundwater;
    const double share = GetParam().share;
    Make(1, 2);
    std::vector<IrrigationRule> rules(2);
    rules[0].code = 1;
    rules[1].method = 3;
    rules[1].origin = 1;
    std::vector<LandUseRecord> uses(2);
    settings.irrigationTable = rules.data();
    settings.landUseTable = uses.data();
    AddFilled("irrigation_codes", 1);
    AddFilled("aquifer_thickness_1", 10);
    AddFilled("gw_storage_coeff_1", 0.1);
    ASSERT_EQ(ConstructAndLink(WithInteraction(0), 1, groundwater), 0) << Console();
    for (int c = 1; c <= 2; ++c) {
        double* theta = soil->thetaStack[1][c];
        // The table stands at 0.25 m, the top edge of layer 2, with layers 2 to 4 saturated at 0.4
        // and layer 1 unsaturated. Level, distance and moisture are set together because they
        // describe one state.
        theta[1] = 0.25;
        theta[2] = theta[3] = theta[4] = 0.4;
        soil->groundwaterLevel[1][c] = 2;
        soil->groundwaterDistance[1][c] = -0.25;
        soil->thetaInGroundwaterLevel[1][c] = 0.25;
    }
    // The limit is derived from the state just set, so it has to be computed after it. The second
    // cell gets no irrigation and serves as the control.
    soil->ComputeMaxPumping();
    const double pumped = share * soil->maxPumping[1][1];
    ASSERT_GT(pumped, 10.0);
    soil->irrigationAmounts[1][1] = pumped;
    soil->irrigationAmounts[1][2] = 0;
    const double before = Water(1, 1);
    const std::vector<double> untouched(soil->thetaStack[1][2], soil->thetaStack[1][2] + 5);
    WorkingDirectory here(dir.path());
    // Pumping is booked at the start of the step. No sub-step follows, so no other flux blurs the
    // comparison, which allows a tolerance of 1e-12 mm.
    soil->BeginTimeStep(12, 5, 4, 2021);
    EXPECT_NEAR((before - Water(1, 1)) * 1000, pumped, 1e-12);
    // Pumping the full limit must lower the table by more than 0.5 m, to below 0.75 m depth; half
    // of it by more than 0.25 m.
    EXPECT_LT(soil->groundwaterDistance[1][1], -0.25 - 0.5 * share);
    EXPECT_EQ(std::vector<double>(soil->thetaStack[1][2], soil->thetaStack[1][2] + 5), untouched);
    EXPECT_EQ(soil->groundwaterDistance[1][2], -0.25);
    soil->FinishModel(false);
}

INSTANTIATE_TEST_SUITE_P(Models, SoilPumping,
                         testing::Values(PumpingCase{"half_without_groundwater_model", false, 0.5},
                                         PumpingCase{"all_without_groundwater_model", false, 1.0},
                                         PumpingCase{"half_with_groundwater_model", true, 0.5},
                                         PumpingCase{"all_with_groundwater_model", true, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct NoExchangeCase {
    const char* name;
    int interaction;
    double depth, width, link, colmation;
    bool tableBelowTheBed;
    bool exfiltrates;
};

class SoilRiverEarlyReturns : public SoilGroundwater, public testing::WithParamInterface<NoExchangeCase> {};

TEST_P(SoilRiverEarlyReturns, ExchangeNothingOrOnlyExfiltrate) {
    const NoExchangeCase& k = GetParam();
    Make(1, 1);
    AddRivers(k.depth, k.width, k.link, k.colmation);
    ASSERT_EQ(ConstructAndLink(WithInteraction(k.interaction)), 0) << Console();
    if (k.tableBelowTheBed) LowerTheTable();
    // A well filled river, so that a zero infiltration comes from the case at hand and not from a
    // lack of water.
    River().flowm3s = 10;
    River().speed = 10;
    ASSERT_EQ(RunStep(), 0) << Console();
    EXPECT_EQ(soil->riverInfiltrationGrid[1][1], 0.0);
    EXPECT_EQ(River().riverInfiltration, 0.0);
    if (k.exfiltrates) {
        EXPECT_GT(soil->riverExfiltrationGrid[1][1], 0.0);
    } else {
        EXPECT_EQ(soil->riverExfiltrationGrid[1][1], 0.0);
    }
}

// Interaction 1 lets groundwater flow into the river but not back, so of its two cases the one
// with the table above the bed exfiltrates. The other cases each contain a value that stops the
// exchange in both directions.
INSTANTIATE_TEST_SUITE_P(
    Cases, SoilRiverEarlyReturns,
    testing::Values(NoExchangeCase{"depth_0", 2, 0, 2, 1, 1e-6, true, false},
                    NoExchangeCase{"depth_0_table_high", 2, 0, 2, 1, 1e-6, false, false},
                    NoExchangeCase{"width_0", 2, 0.9, 0, 1, 1e-6, false, false},
                    NoExchangeCase{"no_link", 2, 0.9, 2, kNodata, 1e-6, true, false},
                    NoExchangeCase{"colmation_0_below", 2, 0.9, 2, 1, 0, true, false},
                    NoExchangeCase{"colmation_0_above", 2, 0.9, 2, 1, 0, false, false},
                    NoExchangeCase{"interaction_0", 0, 0.9, 2, 1, 1e-6, false, false},
                    NoExchangeCase{"interaction_1_below", 1, 0.9, 2, 1, 1e-6, true, false},
                    NoExchangeCase{"interaction_1_above", 1, 0.9, 2, 1, 1e-6, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoilGroundwater, ExfiltrationHandValue) {
    Make(1, 1);
    AddRivers(0.9, 2, 1, 1e-6);
    ASSERT_EQ(ConstructAndLink(WithInteraction(2)), 0) << Console();
    // Taken before the step, which may move the table. It has to lie above the bed at 99.1 m for
    // water to flow towards the river.
    const double table = 100 + soil->groundwaterDistance[1][1];
    ASSERT_GT(table, 99.1);
    ASSERT_EQ(RunStep(), 0) << Console();
    // Colmation times head difference times bed width and a river length of one cell edge, divided
    // by the cell area; one edge cancels out. A table at 99.6 m would give 1e-6 * 0.5 * 2 / 1000 =
    // 1e-9 m/s, or 0.0036 mm in 3600 s.
    const double rate = 1e-6 * (table - 99.1) * 2 / kCellSize;
    EXPECT_NEAR(soil->riverExfiltrationGrid[1][1], rate * 3600 * 1000, 1e-12);
    EXPECT_EQ(soil->riverInfiltrationGrid[1][1], 0.0);
}

TEST_F(SoilGroundwater, InfiltrationHandValuesCappedByTheRiver) {
    Make(1, 1);
    AddRivers(0.9, 2, 1, 1e-6);
    ASSERT_EQ(ConstructAndLink(WithInteraction(2)), 0) << Console();
    struct Case {
        double flow, speed;
        bool capped;
    };
    // Flow and speed are equal in each case, so the wetted section is 1 m2 and, with a width of 2
    // m, the water stands 0.5 m above the bed. The cases differ just in how much the river can
    // give.
    for (const Case& k : {Case{10, 10, false}, Case{1e-4, 1e-4, true}}) {
        SCOPED_TRACE(k.flow);
        LowerTheTable();
        River().flowm3s = k.flow;
        River().speed = k.speed;
        // The record is used again, so the first case's booking is cleared before the second.
        River().riverInfiltration = 0;
        // The table's layer is the bed layer: the bed layer's head drives
        // the inflow from a water level 0.5 m above the bed.
        const double head = soil->hydraulicHeadStack[1][1][4];
        const double inflow = (99.1 + 0.5 - head) * 1e-6 * 2 * kCellSize;
        // Each metre of head difference gives 2e-3 m3/s, so the difference must exceed 0.05 m for
        // the second case to reach its cap of 1e-4 m3/s.
        ASSERT_GT(inflow, 1e-4);
        ASSERT_EQ(RunStep(), 0) << Console();
        const double expected = k.capped ? k.flow : inflow;
        EXPECT_NEAR(River().riverInfiltration, expected, 1e-15);
        EXPECT_NEAR(soil->riverInfiltrationGrid[1][1], expected / (kCellSize * kCellSize) * 3600 * 1000, 1e-12);
        EXPECT_EQ(soil->riverExfiltrationGrid[1][1], 0.0);
    }
}

TEST_F(SoilGroundwater, TableHoldsTheWaterTakenOverSubStepsAndWaterSteps) {
    Make(1, 1);
    soils[1].ksat.assign(5, 1e-3);  // 250 s per layer: two water steps of 900 s
    AddRivers(0.9, 2, 1, 1e-6);
    Named("precipitation")[1][1] = 0.5;
    SectionOptions options = WithInteraction(2);
    options.methode = 3;
    // With two sub-steps each lasts 1800 s. The minimum of 900 s keeps the water step from
    // shrinking towards the 250 s a layer would ask for, so two water steps fit.
    options.methodThreeLines = "900 minimum step\nsubsteps_stat 0\nsubsteps.asc\n0\n";
    ASSERT_EQ(ConstructAndLink(options, 2), 0) << Console();
    LowerTheTable();
    River().flowm3s = 10;
    River().speed = 10;
    double takenMm = 0;
    ASSERT_EQ(RunStep(2, &takenMm), 0) << Console();
    EXPECT_EQ(soil->substepGrid[1][1], 2.0);
    ASSERT_GT(takenMm, 0.0);
    // Routing takes the field as a mean over the model step of 3600 s.
    EXPECT_NEAR(River().riverInfiltration * 3600, takenMm / 1000 * kCellSize * kCellSize, 1e-9);
}

TEST_F(SoilGroundwater, CellsSharingARiverNeverTakeMoreThanItCarries) {
    Make(6, 6);
    AddRivers(0.9, 2, 1, 1e-6);
    ASSERT_EQ(ConstructAndLink(WithInteraction(2)), 0) << Console();
    const int threads = omp_get_max_threads();
    // Loops with a runtime schedule now hand out one iteration at a time, so the order in which
    // cells reach the shared river varies between runs with eight threads.
    omp_set_schedule(omp_sched_dynamic, 1);
    for (int n : {1, 8}) {
        SCOPED_TRACE(n);
        LowerTheTable();
        River().flowm3s = 2e-3;  // two cells' worth
        River().speed = 2e-3;
        River().riverInfiltration = 0;
        omp_set_num_threads(n);
        double takenMm = 0;
        ASSERT_EQ(RunStep(1, &takenMm), 0) << Console();
        // The upper bound has no tolerance: not even rounding may take the sum above the flow. The
        // next check makes sure that the river is used up, not merely left within its limit.
        EXPECT_LE(River().riverInfiltration, 2e-3);
        EXPECT_NEAR(River().riverInfiltration, 2e-3, 1e-15);
        // The cells' amounts must add up to what the river lost: 2e-3 * 3600 = 7.2 m3, or 0.0072
        // mm summed over the 36 cells.
        EXPECT_NEAR(takenMm / 1000 * kCellSize * kCellSize, 2e-3 * 3600, 1e-9);
    }
    omp_set_num_threads(threads);
}

TEST_F(SoilGroundwater, RechargeInItsThreeForms) {
    Make(1, 1);
    AddRivers(0.9, 2, 1, 1e-6);
    ASSERT_EQ(ConstructAndLink(WithInteraction(2)), 0) << Console();
    std::vector<double> start(soil->thetaStack[1][1], soil->thetaStack[1][1] + 5), q(5, 0.0);
    // Fluxes are negative downwards, in m/s.
    q[1] = -2e-7;  // into the table's layer 2
    vertical_flow::Column cell;
    cell.soil = &soils[1];
    cell.layers = 4;
    cell.z = std::span<const double>(soil->geodeticHeadStack[1][1], 5);
    cell.theta = std::span<double>(soil->thetaStack[1][1], 5);
    cell.thetaStart = start;
    cell.q = q;
    soil->baseflowGrid[1][1] = 1e-7;
    // The first sum is subtracted from the recharge and the second added, as the second case below
    // shows.
    const vertical_flow::RiverSums sums{3e-8, 5e-8};
    const double mm = 3.6e6;
    const double fill = 1e-8;
    // A table that stays where it was: no storage change.
    const double table = cell.z[1] - 0.1;
    struct Case {
        int groundwater, external;
        double expected;
    };
    // With mm = 3600 * 1000 the expected values are 0.396, 0.468 and 0.72 mm. The first two come
    // from baseflow and fill, the second with the river sums as well; the third is the flux
    // through the top of the table's layer alone.
    for (const Case& k : {Case{0, 0, (1e-7 + fill) * mm}, Case{1, 0, (1e-7 + fill + 5e-8 - 3e-8) * mm},
                          Case{1, 1, 2e-7 * mm}}) {
        SCOPED_TRACE(k.groundwater + 2 * k.external);
        soil->groundwaterActive = k.groundwater;
        soil->externalGroundwaterTable = k.external;
        EXPECT_NEAR(soil->ComputeGroundwaterRecharge(table, 3600, mm, 1, 1, 2, table, cell, fill, sums), k.expected,
                    1e-9);
    }
    // A rising table books the water that filled the layer's unsaturated part.
    soil->groundwaterActive = soil->externalGroundwaterTable = 0;
    // Baseflow and fill are zero from here on, so the storage change is the one term left.
    soil->baseflowGrid[1][1] = 0;
    const double bottom = cell.z[2];
    const double fc = soils[1].GetThetaFromSuction(2, 3.45);
    // Mean content of a layer with 0.1 m at 0.4 and 0.15 m at field capacity. The cell views this
    // vector, so the change reaches the call below. The table then rises by 0.05 m; with a field
    // capacity of 0.2 that would book 0.05 * 0.2 * 1000 = 10 mm.
    start[2] = (0.1 * 0.4 + 0.15 * fc) / 0.25;  // table 0.1 m above the bottom, field capacity above
    EXPECT_NEAR(soil->ComputeGroundwaterRecharge(bottom + 0.15, 3600, mm, 1, 1, 2, bottom + 0.1, cell, 0, sums),
                0.05 * (0.4 - fc) * 1000, 1e-9);
}

// The code is kept as text because it is compared with the printed message, which shows a link of
// 0.5 as 0.
struct LinkCase {
    const char* name;
    double link;
    bool tableBelowTheBed;
    const char* code;
};

class SoilInvalidRiverLink : public SoilGroundwater, public testing::WithParamInterface<LinkCase> {};

TEST_P(SoilInvalidRiverLink, EndsWith199) {
    const LinkCase& k = GetParam();
    Make(1, 1);
    AddRivers(0.9, 2, k.link, 1e-6);
    ASSERT_EQ(ConstructAndLink(WithInteraction(2)), 0) << Console();
    // A table below the bed sends the step into the infiltration branch, one above it into
    // exfiltration, so the two cases meet the bad link on different paths.
    if (k.tableBelowTheBed) LowerTheTable();
    River().flowm3s = 10;
    River().speed = 10;
    EXPECT_EQ(RunStep(), 199);
    const std::string code = k.code;
    // The console shows the entry without its level prefix.
    EXPECT_NE(Console().find("\n\n -------- error! ---------------------------------------------\n\n"
                             "There is a river link \"" +
                             code +
                             "\" from the river link grid\nwhich is not valid for the current routing structure "
                             "-> there is no routing \ndescription for a river with code " +
                             code +
                             "\nPlease check your River link grid if there are cells defined as routing link " +
                             code +
                             " and replace those values by nodata (-9999).\n"
                             "-------------------------------------------------------------\n\n"),
              std::string::npos)
        << Console();
}

INSTANTIATE_TEST_SUITE_P(Links, SoilInvalidRiverLink,
                         testing::Values(LinkCase{"beyond_the_codes_at_first_use", 5, true, "5"},
                                         LinkCase{"below_1_when_booking", 0.5, false, "0"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
