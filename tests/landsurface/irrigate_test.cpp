/*
 * Checks the irrigation module from construction and linking through the amount a rule gives one
 * cell to the balance of demand and supply over subbasins, tracers and statistics. A step sets
 * amounts by rule, sums them per subbasin in a groundwater and a surface-water table, compares the
 * surface-water demand with reservoirs and rivers, and scales down the surface-water cells of
 * short subbasins. The final amounts are added to the precipitation grid in place. The step also
 * overwrites the river supply in the world's arrays with fractions, so a test that needs full
 * supply again must refill them.
 */
#include "landsurface/irrigate.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/riverflow_record.h"
#include "framework/tracer_definition.h"
#include "framework/tracer_link.h"
#include "landsurface/irrigation_kernel.h"
#include "landsurface/irrigation_world.h"
#include "support/test_support.h"

namespace {

constexpr double N = IrrigationWorld::N;
using Module = irrigationclass;

// Fixture that owns one world at a time. Make constructs the module and Link hands it the routing
// arrays; tests that step an enabled module go through MakeAndLink or make both calls themselves.
class Irrigation : public testing::Test {
protected:
    // Destroys the previous world, so references taken from it must not be used after this call.
    IrrigationWorld& World(int rows = 1, int columns = 1, int subbasins = 1) {
        world = std::make_unique<IrrigationWorld>(capture.log(), capture.dir().path(), rows, columns, subbasins);
        return *world;
    }
    // Gives the thrown code, or -1 when Make succeeds.
    int MakeCode() {
        return ThrownCode([&] { world->Make(); });
    }
    Module& MakeAndLink() {
        world->Make();
        world->Link();
        return *world->module;
    }
    Module& M() { return *world->module; }
    // 24 mm on 15 June from groundwater, from surface water and from another origin.
    static std::array<int, 3> DatedRulesOfEachOrigin(IrrigationWorld& w) {
        std::array<int, 3> positions{};
        for (int origin = 1; origin <= 3; ++origin) {
            // AddRule returns the rule's position, which is also the code a cell needs to be
            // irrigated by it. 24 mm a day are 1 mm in an hourly step, the amount the subbasin and
            // tracer tests count with.
            positions[static_cast<std::size_t>(origin - 1)] = w.AddRule(1, origin);
            w.AddDate(positions[static_cast<std::size_t>(origin - 1)], 6, 15, 24);
        }
        return positions;
    }
    // Takes the day first, while the module's Step takes the hour first. The defaults fall on the
    // date of the dated rules.
    void Step(int day = 15, int hour = 12, int month = 6) { M().Step(hour, day, month, 2021); }
    double Amount(int row = 1, int column = 1) { return (*world)["irrigation_amounts"][row][column]; }

    // Declared before world so that the log is destroyed after the world that was given it.
    LogCapture capture;
    std::unique_ptr<IrrigationWorld> world;
};

// --- Set-up and links ---

TEST_F(Irrigation, TablesTakeCodeAndAreaOfTheSoilModelZones) {
    IrrigationWorld& w = World(1, 2, 2);
    // Record 0 stands for the whole area and is followed by one record per subbasin, hence a table
    // size of 3 for two subbasins.
    w.zoneRecords_[0].areaFraction = 7.5;
    w.zoneRecords_[2].areaFraction = 0.25;
    w.zoneRecords_[2].areaSum2 = 3;  // not taken over: the sums start at 0
    Module& m = MakeAndLink();
    ASSERT_NE(m.GetIrrigationDemand(), nullptr);
    // The pointer leads to the module's own table, not to a copy, so a reader sees the sums of the
    // latest step.
    EXPECT_EQ(m.GetIrrigationDemand(), m.IrrigationDemand.data());
    for (const std::vector<ZoneRecord>* table : {&m.groundwaterTable, &m.IrrigationDemand}) {
        ASSERT_EQ(table->size(), 3u);
        EXPECT_EQ((*table)[0].areaFraction, 7.5);
        EXPECT_EQ((*table)[2].code, 20);
        EXPECT_EQ((*table)[2].areaFraction, 0.25);
        EXPECT_EQ((*table)[2].areaSum2, 0);
    }
    EXPECT_EQ(m.groundwaterStatisticName, "groundwater.stat");
    EXPECT_EQ(m.surfaceStatisticCode, 0);
    EXPECT_NE(capture.Take().find("file irrigate, compiled at "), std::string::npos);
}

TEST_F(Irrigation, SwitchedOffOwnsNothing) {
    for (const char* off : {"0", "-1"}) {
        IrrigationWorld& w = World();
        w.moduleSwitch = off;
        // Without section lines and without precipitation an enabled module could not be
        // constructed, so nothing after the switch may be required. The null links below, which
        // otherwise fail with 60, must be accepted too.
        w.lines.clear();
        w.Remove("precipitation");
        ASSERT_EQ(MakeCode(), -1);
        EXPECT_EQ(M().GetIrrigationDemand(), nullptr);
        M().SetMaxIrrigation(nullptr, nullptr);
        M().SetRoutingTargets(nullptr);
        M().SetAbfrel(nullptr);
        M().Step(1, 1, 1, 2021);
        EXPECT_TRUE(M().groundwaterTable.empty());
    }
}

TEST_F(Irrigation, ConstructionFailures) {
    struct Case {
        const char* what;
        int line;  // section line to change, -1 none
        const char* text;
        const char* removed;  // grid to remove, or null
        int code;
        const char* message;
    };
    // The three section failures share one message, which names the groundwater file even when the
    // second line is at fault. A missing grid is reported by its own name with code 33.
    const Case cases[] = {
        {"statistic code missing", 0, "groundwater.stat", nullptr, 17, "Name des GWSTANDstatfiles fuer "},
        {"second line missing", 1, "", nullptr, 17, "Name des GWSTANDstatfiles fuer "},
        {"file name too long", 1, nullptr, nullptr, 17, "Name des GWSTANDstatfiles fuer "},
        {"no precipitation", -1, "", "precipitation", 33, "precipitation"},
        {"no pumping limit", -1, "", "Max_Pumping", 33, "Max_Pumping"},
        {"no ETR/ETP", -1, "", "ETR2ETP", 33, "ETR2ETP"},
        {"no root depth of layer 1", -1, "", "root_depth1", 33, "root_depth1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        IrrigationWorld& w = World();
        if (c.line >= 0) {
            // A null text stands for a name of 1201 characters. The code 0 after it is valid,
            // which leaves the length as the fault.
            w.lines[static_cast<std::size_t>(c.line)] = c.text ? c.text : std::string(1201, 'x') + " 0";
        }
        if (c.removed) w.Remove(c.removed);
        EXPECT_EQ(MakeCode(), c.code);
        EXPECT_NE(capture.Take().find(c.message), std::string::npos);
        world->module.reset();
    }
}

TEST_F(Irrigation, LinksWithoutRoutingFailWith60) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas below capture nothing and reach
        // everything through the world passed in.
        void (*link)(IrrigationWorld&);
        const char* text;  // as the console shows it, after the level
    };
    // With both arrays null the message is the one for maxirrig, so that array is checked first.
    const Case cases[] = {
        {"maxirrig", [](IrrigationWorld& w) { w.module->SetMaxIrrigation(nullptr, &w.fromReservoirs); },
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrig[] is NULL\n"},
        {"both", [](IrrigationWorld& w) { w.module->SetMaxIrrigation(nullptr, nullptr); },
         "if irrigation is modelled, also routing has to be modelled!\n(Adress of array maxirrig[] is NULL\n"},
        {"reservoirs", [](IrrigationWorld& w) { w.module->SetMaxIrrigation(&w.maxirrig, nullptr); },
         "if irrigation is modelled, also routing has to be modelled!\n"
         "(Adress of array maxirrigFromReservoirs[] is NULL\n"},
        {"routing-target", [](IrrigationWorld& w) { w.module->SetRoutingTargets(nullptr); },
         "if irrigation is modelled, also routing has to be modelled! \n"
         "(Adress of array routing-target is NULL)\n"},
        {"abfrel", [](IrrigationWorld& w) { w.module->SetAbfrel(nullptr); },
         "if irrigation is modelled, also routing has to be modelled! \n(Adress of array abfrel is NULL)\n"},
        {"cycle", [](IrrigationWorld& w) {
             // Entry i is the subbasin below i, and 0 is the outlet. The walk 1 -> 2 -> 3 -> 2
             // never reaches 0, and the report names subbasin 1, where it began.
             w.targets[1] = {0, 2, 3, 2};
             w.module->SetRoutingTargets(&w.targets);
         },
         "the downstream chain of subbasin 1 in routing-target does not reach the outlet (a cycle?)\n"},
        {"self", [](IrrigationWorld& w) {
             // Subbasins 1 and 2 drain straight to the outlet; 3 points to itself and is the one
             // reported.
             w.targets[1] = {0, 0, 0, 3};
             w.module->SetRoutingTargets(&w.targets);
         },
         "the downstream chain of subbasin 3 in routing-target does not reach the outlet (a cycle?)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        World(1, 3, 3).Make();
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { c.link(*world); }), 60);
        const std::string text = capture.Take();
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
    }
    // A chain to the outlet is taken.
    World(1, 3, 3).Make();
    world->targets[1] = {0, 2, 3, 0};
    EXPECT_EQ(ThrownCode([&] { world->Link(); }), -1);
    // The module keeps the address, so the array must exist for as long as the module uses it.
    EXPECT_EQ(M().routingTarget, &world->targets);
}

// --- Cell decisions ---

struct Moment {
    // One step of a case. Moments run in order on the same module, so a rule can carry its state
    // from one to the next.
    int day;
    int hour;
    double sb1;      // "SB_1_grid" of the step
    double etr2etp;  // "ETR2ETP" of the step
    double amount;   // expected "irrigation_amounts"
};

struct DecisionCase {
    const char* what;
    int method;  // 0: no rule at the cell's code
    int origin;
    // The single rule sits at position 1, so -1 gives code 0 and +1 points past the last rule.
    double code;  // offset to the rule's position
    int timeStep;
    std::vector<Moment> moments;
    // Far above the largest amount in the table, 150 mm, so the limit takes effect just in the
    // case that sets 0.75.
    double pumping = 1000;
    // A method 4 rule starts when ETR2ETP falls below this value; equality does not start it.
    double etrEtpStart = 0.5;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// DecisionCase. It prints the case's text instead of the raw bytes of the struct.
void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.what; }

class CellDecision : public Irrigation, public testing::WithParamInterface<DecisionCase> {};

// 24 mm on 15 June, 6 mm on 16 June; thresholds 0.2 and 0.4 over 0.5 m of roots.
TEST_P(CellDecision, AmountOfEachStep) {
    const DecisionCase& c = GetParam();
    IrrigationWorld& w = World();
    w.timeStep = c.timeStep;
    // Method 0 still adds a rule, of method 1, so it is the cell's code alone that keeps the cell
    // from being irrigated.
    const int position = w.AddRule(c.method == 0 ? 1 : c.method, c.origin, c.etrEtpStart);
    w.AddDate(position, 6, 15, 24);
    w.AddDate(position, 6, 16, 6);
    // A second entry for 15 June, which must lose to the first: using it would give 2 mm an hour
    // instead of 1.
    w.AddDate(position, 6, 15, 48);
    w.Add("irrigation_codes", position + c.code);
    w.Add("Max_Pumping", c.pumping);
    Module& m = MakeAndLink();
    for (const Moment& moment : c.moments) {
        SCOPED_TRACE(testing::Message() << "day " << moment.day << " hour " << moment.hour);
        w.Add("SB_1_grid", moment.sb1);
        w.Add("ETR2ETP", moment.etr2etp);
        // Back to 2 for each moment, because Step adds the irrigation to this grid.
        w.Add("precipitation", 2);
        // Routing gives enough river water for every step.
        w.maxirrig[0][1] = 1000;
        w.fromReservoirs[0][1] = 0;
        Step(moment.day, moment.hour);
        EXPECT_NEAR(Amount(), moment.amount, 1e-12);
        EXPECT_NEAR(w["precipitation"][1][1], 2 + moment.amount, 1e-12);
        // A cell without a rule still counts with its area and amount 0 in both tables, which
        // lowers the mean demand of its subbasin; another origin counts in neither. An area sum of
        // 1 in each moment also shows that the sums restart with every step.
        const bool entered = c.method == 0 || c.origin == 1 || c.origin == 2;
        EXPECT_EQ(m.groundwaterTable[1].areaSum, entered ? 1 : 0);
        EXPECT_EQ(m.IrrigationDemand[1].areaSum, entered ? 1 : 0);
        EXPECT_NEAR(m.groundwaterTable[1].cellCount, c.method != 0 && c.origin == 1 ? moment.amount : 0, 1e-12);
        // The soil model takes the water and clears the grid.
        w.Add("irrigation_amounts", 0);
    }
}

// 50 mm, the filling from 0.3 to the stop threshold 0.4. From 0.1 it takes 0.3 x 0.5 x 1000 = 150
// mm, written as 3 * kFill, and an hourly step gives 1/24 of that, 6.25 mm. The amount is fixed at
// the start: a later 0.15 or 0.35 does not change it.
constexpr double kFill = 0.1 * 0.5 * 1000;  // (SBHIGH - SB_1) x root depth, mm

// Rules of methods 3 and 4 remember a running irrigation, so the order of their moments matters.
// With daily steps method 3 stops as soon as SB_1 is no longer below 0.2, here at 0.25; with
// hourly steps it runs on at 0.35 and ends at 0.4. Method 4 starts on the ratio even where SB_1 is
// 0.3, and ends at 0.45, above the stop threshold, although it would go on at 0.1.
INSTANTIATE_TEST_SUITE_P(
    Irrigation, CellDecision,
    testing::Values(
        DecisionCase{"code 0", 0, 1, -1, 60, {{15, 12, 0.3, 1, 0}}},
        DecisionCase{"code above the rules", 0, 1, 1, 60, {{15, 12, 0.3, 1, 0}}},
        DecisionCase{"dated: a share every hour of the day, first entry of a date",
                     1, 2, 0, 60, {{15, 0, 0.3, 1, 1}, {15, 23, 0.3, 1, 1}, {16, 5, 0.3, 1, 0.25},
                                   {17, 12, 0.3, 1, 0}}},
        DecisionCase{"schedules as dated amounts", 2, 1, 0, 1440, {{15, 0, 0.3, 1, 24}, {14, 0, 0.3, 1, 0}}},
        DecisionCase{"suction, daily: kept while below the start, then stopped",
                     3, 1, 0, 1440, {{15, 0, 0.1, 1, 3 * kFill}, {16, 0, 0.15, 1, 3 * kFill},
                                     {17, 0, 0.25, 1, 0}}},
        DecisionCase{"suction, hourly: kept until the stop threshold",
                     3, 2, 0, 60, {{15, 0, 0.3, 1, 0}, {15, 1, 0.1, 1, 3 * kFill / 24},
                                   {15, 2, 0.35, 1, 3 * kFill / 24}, {15, 3, 0.4, 1, 0}}},
        DecisionCase{"ratio: starts on ETR/ETP alone, not at equality",
                     4, 1, 0, 60, {{15, 0, 0.3, 0.5, 0}, {15, 1, 0.3, 0.4, kFill / 24},
                                   {15, 2, 0.1, 0.4, kFill / 24}, {15, 3, 0.45, 0.9, 0}}},
        DecisionCase{"ratio above the stop threshold gives 0", 4, 2, 0, 60, {{15, 0, 0.5, 0.1, 0}}},
        DecisionCase{"groundwater capped by the pumping limit", 1, 1, 0, 60, {{15, 0, 0.3, 1, 0.75}}, 0.75},
        DecisionCase{"another origin irrigates into neither table", 1, 3, 0, 60, {{15, 0, 0.3, 1, 1}}},
        DecisionCase{"method 5 keeps what it has", 5, 1, 0, 60, {{15, 0, 0.3, 1, 0}}},
        DecisionCase{"no method", -1, 1, 0, 60, {{15, 0, 0.3, 1, 0}}}));

// --- Subbasin balance ---

struct Basins {
    std::vector<ZoneRecord> table;  // demands as value sums over area sums of 1
    // Supplies in mm on entry. The balance replaces river by the fraction of the remaining demand
    // it can meet, 0 to 1, and writes to covered what the reservoirs gave.
    std::vector<double> reservoir, river, covered;
    std::vector<int> downstream;
    std::vector<RiverflowRecord> rivers;
};

// 1 -> 2 -> 3 -> outlet over 10 km2 (fractions 0.5, 0.3, 0.2); demands 2, 4
// and 1 mm; reservoirs give 1, 1 and 0 mm, rivers 5, 2 and 3 mm.
Basins Chain() {
    Basins b;
    b.table.resize(4);
    // Total area in km2. The records below hold fractions of it, so subbasin 2 covers 10 x 0.3 = 3
    // km2.
    b.table[0].areaFraction = 10;
    const double fraction[] = {0, 0.5, 0.3, 0.2};
    const double demand[] = {0, 2, 4, 1};
    for (int i = 1; i <= 3; ++i) {
        // An area sum of 1 makes the value sum equal to the mean demand in mm.
        b.table[static_cast<std::size_t>(i)] = {1, demand[i], 10.0 * i, fraction[i], 1};
    }
    b.reservoir = {0, 1, 1, 0};
    b.river = {0, 5, 2, 3};
    b.covered.assign(4, 0);
    b.downstream = {0, 2, 3, 0};
    b.rivers.resize(4);
    for (int i = 1; i <= 3; ++i) {
        RiverflowRecord& r = b.rivers[static_cast<std::size_t>(i)];
        r.flowm3s = 10.0 * i;
        r.area = 5.0 * i;
        // Must not be 0: the balance leaves the flow of a river with index 0 alone.
        r.descriptionIndex = 1;
    }
    return b;
}

// Returns true when some subbasin stays short. The call changes b, so a second balance needs a
// fresh Chain. The 60 is the time step in minutes, which the conversion from mm to m3/s depends
// on.
bool Balance(Basins& b, bool withRivers) {
    return irrigation::BalanceSubbasins(b.table, b.reservoir, b.river, b.downstream,
                                        withRivers ? b.rivers.data() : nullptr, 60, b.covered);
}

TEST(IrrigationBalance, ChainByHand) {
    Basins b = Chain();
    EXPECT_TRUE(Balance(b, true));
    EXPECT_EQ(b.covered, (std::vector<double>{0, 1, 1, 0}));
    // Subbasin 1 takes min(4 - 1, 2) = 2 mm for subbasin 2 from its river:
    // 2 x 10 x 0.3 / 3.6 m3/s; downstream, subbasin 3 loses 2 x 0.3 / 0.2 mm
    // of availability and the uncovered 3 mm in m3/s. Subbasin 2 takes
    // nothing more for subbasin 3: its river has nothing left.
    EXPECT_NEAR(b.rivers[2].flowm3s, 20 - 2 * 10 * 0.3 / 3.6, 1e-12);
    // 1 m3/s over an hour is 3600 m3, or 3.6 mm on 1 km2. The 2 mm on subbasin 2's 3 km2 are 6000
    // m3, so the flow falls by 1.67 m3/s, and flow_mm is derived again from the lowered flow and
    // the river's area of 10.
    EXPECT_NEAR(b.rivers[2].flow_mm[0], b.rivers[2].flowm3s / 10 * 3.6, 1e-12);
    // 3 mm on 3 km2 are 2.5 m3/s, which leaves 27.5 of 30.
    EXPECT_NEAR(b.rivers[3].flowm3s, 30 - 3 * 10 * 0.3 / 3.6, 1e-12);
    EXPECT_NEAR(b.rivers[3].flow_mm[0], b.rivers[3].flowm3s / 15 * 3.6, 1e-12);
    // No withdrawal is booked on this river, so its flow stays and its flow_mm keeps the initial
    // 0.
    EXPECT_EQ(b.rivers[1].flowm3s, 10);
    EXPECT_EQ(b.rivers[1].flow_mm[0], 0);
    // Supply fractions: 5 / 1 capped at 1, 2 / 3, 0 / 1.
    EXPECT_EQ(b.river[1], 1);
    EXPECT_NEAR(b.river[2], 2.0 / 3, 1e-15);
    EXPECT_NEAR(b.river[3], 0, 1e-15);

    // Without river records the fractions must come out the same; the flows are just not updated.
    Basins plain = Chain();
    EXPECT_TRUE(Balance(plain, false));
    EXPECT_EQ(plain.river, b.river);
    EXPECT_EQ(plain.rivers[2].flowm3s, 20);
}

TEST(IrrigationBalance, RiversRunDryAndSmallDemandsCountAsNone) {
    Basins b = Chain();
    // The flow must stop at 0 instead of going negative, and flow_mm follows it.
    b.rivers[2].flowm3s = 1;  // less than the 1.67 m3/s taken
    // With index 1 this river would fall to 27.5 m3/s; with 0 it must keep its 30.
    b.rivers[3].descriptionIndex = 0;
    Balance(b, true);
    EXPECT_EQ(b.rivers[2].flowm3s, 0);
    EXPECT_EQ(b.rivers[2].flow_mm[0], 0);
    EXPECT_EQ(b.rivers[3].flowm3s, 30);

    // All covered: no shortage; a demand of 1e-8 above what reservoirs give is none.
    Basins covered = Chain();
    // The reservoirs meet the demands of 2, 4 and 1 mm exactly. The fractions become 1 although
    // the rivers hold nothing, since 1 means that nothing has to be cut.
    covered.reservoir = {0, 2, 4, 1};
    covered.river = {0, 0, 0, 0};
    EXPECT_FALSE(Balance(covered, false));
    EXPECT_EQ(covered.river, (std::vector<double>{0, 1, 1, 1}));
    Basins tiny = Chain();
    // Subbasin 3 now has neither reservoir nor river water. A demand this small must still count
    // as none and give fraction 1, or rounding noise would report a shortage.
    tiny.table[3].cellCount = 1e-8;
    tiny.river[3] = 0;
    Balance(tiny, false);
    EXPECT_EQ(tiny.river[3], 1);
}

TEST(IrrigationBalance, RescaledByRiverAndReservoirShares) {
    struct Case {
        double amount, reservoir, river, covered, expected;
    };
    // With both sources present and 0.5 covered, 1 + 0.5 = 1.5 of the 2 mm remain. The last row
    // has no source at all and must give 0, not NaN.
    const Case cases[] = {
        {2, 0, 0.5, 0, 1},                     // river only: by its fraction
        {2, 1, 0, 0.5, 1},                     // reservoirs only: by the part they give
        {2, 1, 1, 3, 2},                       // reservoirs give all they have and more is asked
        {2, 1, 1, 0.5, 0.5 * 2 + 0.5 * 2 * 0.5},
        {2, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(irrigation::Rescaled(c.amount, c.reservoir, c.river, c.covered), c.expected);
    }
}

// One subbasin: groundwater, surface water, another origin and no rule; the
// river gives half of the surface-water demand.
TEST_F(Irrigation, ShortageRescalesOnlySurfaceWaterCells) {
    IrrigationWorld& w = World(1, 4);
    const auto [groundwater, surface, other] = DatedRulesOfEachOrigin(w);
    // Column 4 keeps code 0: it gets no water, but its area counts in the demand.
    Grid& codes = w.Add("irrigation_codes", 0);
    codes[1][1] = groundwater;
    codes[1][2] = surface;
    codes[1][3] = other;
    // The other-origin cell is not counted, so the demand is 1 mm over three cells, 1/3 mm, and a
    // river with 1/6 mm meets half of it.
    w.maxirrig[0][1] = 1.0 / 6;  // demand 1 mm over 3 cells
    w.fromReservoirs[0][1] = 0;
    Module& m = MakeAndLink();
    Step(15, 0);
    EXPECT_EQ(Amount(1, 1), 1);
    EXPECT_NEAR(Amount(1, 2), 0.5, 1e-15);
    EXPECT_EQ(Amount(1, 3), 1);
    EXPECT_EQ(Amount(1, 4), 0);
    EXPECT_NEAR(w["precipitation"][1][2], 0.5, 1e-15);
    EXPECT_EQ(m.IrrigationDemand[1].areaSum, 3);
    // The table follows the cut from 1 to 0.5, so it holds what was given and not what was asked
    // for.
    EXPECT_NEAR(m.IrrigationDemand[1].cellCount, 0.5, 1e-15);
    EXPECT_EQ(m.IrrigationDemand[1].areaSum2, 3);
    EXPECT_EQ(m.groundwaterTable[1].cellCount, 1);
    // Went in as 1/6 mm and comes back as the supply fraction 1/2, which is the factor applied to
    // the surface-water cell.
    EXPECT_NEAR(w.maxirrig[0][1], 0.5, 1e-15);
    EXPECT_EQ(w.fromReservoirs[0][1], 0);
    // The scaled amount is what the irrigation carries on with.
    EXPECT_NEAR(m.carriedAmounts[1][2], 0.5, 1e-15);
}

// Subbasin 1 is served by its reservoirs in full while subbasin 2's river
// gives half its demand: only subbasin 2's cell is rescaled.
TEST_F(Irrigation, ShortageRescalesOnlyTheShortSubbasins) {
    IrrigationWorld& w = World(1, 2, 2);
    // Add fills the whole grid with 20 and returns it, so this line puts the first cell into
    // subbasin 1 and the second into subbasin 2.
    w.Add("[zone_grid]", 20)[1][1] = 10;
    const int surface = w.AddRule(1, 2);
    w.AddDate(surface, 6, 15, 7 * 24);
    w.Add("irrigation_codes", surface);
    // The demand is 7 mm in both subbasins. The first has no river water but 10 mm in reservoirs;
    // the second has no reservoir and 3.5 mm in its river, a fraction of 0.5.
    w.maxirrig[0] = {0, 0, 3.5};
    w.fromReservoirs[0] = {0, 10, 0};
    MakeAndLink();
    Step(15, 0);
    EXPECT_EQ(Amount(1, 1), 7);
    EXPECT_NEAR(Amount(1, 2), 3.5, 1e-15);
}

TEST_F(Irrigation, SubbasinWithoutCellsHasNoDemand) {
    IrrigationWorld& w = World(2, 3, 3);
    w.Add("[zone_grid]", 20)[1][1] = 10;  // no cell of subbasin 3
    const int surface = w.AddRule(1, 2);
    w.AddDate(surface, 6, 15, 24);
    w.Add("irrigation_codes", surface);
    w.maxirrig[0] = {0, 0, 10, 0};
    w.fromReservoirs[0] = {0, 0, 0, 0};
    Module& m = MakeAndLink();
    Step(15, 0);
    // Without cells the area sum is 0, and the demand must be 0 instead of the result of 0 / 0.
    EXPECT_EQ(irrigation::Demand(m.IrrigationDemand[3]), 0);
    EXPECT_EQ(irrigation::Demand(m.IrrigationDemand[2]), 1);
    // No demand counts as fully supplied, even with nothing in river or reservoirs.
    EXPECT_EQ(w.maxirrig[0][3], 1);
    EXPECT_EQ(w.maxirrig[0][1], 0);  // short: the river of 1 gives nothing
    EXPECT_EQ(Amount(1, 1), 0);
    EXPECT_EQ(Amount(1, 2), 1);
}

// --- Tracers and precipitation ---

TEST_F(Irrigation, TracerOfTheWaterThatReachesTheCell) {
    IrrigationWorld& w = World(2, 4);
    const auto [groundwater, surface, other] = DatedRulesOfEachOrigin(w);
    Grid& codes = w.Add("irrigation_codes", 0);
    for (int r = 1; r <= 2; ++r) {
        codes[r][2] = groundwater;
        codes[r][3] = surface;
        codes[r][4] = other;
    }
    // A cell without a code passes the rain on with its concentration.
    codes[2][1] = -9999;
    Grid& rain = w.Add("precipitation", 0);
    for (int c = 1; c <= 4; ++c) rain[2][c] = 3;
    w.maxirrig[0][1] = 100;
    // Row 0 of maxirrig holds the water, row 1 the concentration of tracer 1 in it. Surface-water
    // cells must pick up this 8.
    w.maxirrig[1][1] = 8;
    w.Add("concflux_tracer_1_input", 5);
    // Groundwater cells take the concentration of their irrigation from this grid, so column 2
    // must show 7.
    w.Add("concstor_tracer_1_unsatzon_model", 7);
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tra";
    tracers[1].path = capture.dir().path().string() + "/";
    tracers[1].statext = "sta";
    tracers[1].statcode = 2001;
    w.Make();
    StatisticRegistry registry;
    int error = 0;
    M().InitTracers(error, 1, tracers, &registry, StatisticRegistry::kCapacity);
    ASSERT_EQ(error, 0);
    // Link follows InitTracers here, so the two calls are made separately instead of through
    // MakeAndLink.
    w.Link();
    Grid& own = M().tracerLinks[1].fluxGrid;
    // The step leaves the concentration of cells irrigated from another origin as it is, so this 4
    // must survive with and without rain.
    own[1][4] = own[2][4] = 4;
    Step(15, 0);
    // Row 1 without rain, row 2 with 3 mm; 1 mm irrigation.
    const double expected[2][4] = {{0, 7, 8, 4}, {5, (5 * 3 + 7.0) / 4, (5 * 3 + 8.0) / 4, 4}};
    // Rain and irrigation mix by volume: 3 mm at 5 and 1 mm at 7 give 22 / 4 = 5.5, with surface
    // water 23 / 4 = 5.75. Without rain the irrigation's concentration stands alone, and a cell
    // without any water gets 0.
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 4; ++c) {
            EXPECT_DOUBLE_EQ(own[r][c], expected[r - 1][c - 1]) << r << "," << c;
            EXPECT_DOUBLE_EQ(w["precipitation"][r][c], (r == 2 ? 3 : 0) + (c > 1 ? 1 : 0));
        }
    }
    const ZoneRecord& sums = M().tracerLinks[1].zoneSums[1];
    // Row 1 adds 0 + 1 + 1 + 1 and row 2 adds 4 + 4 + 4. The 3 mm of rain at code -9999 are left
    // out, while code 0 takes part.
    EXPECT_DOUBLE_EQ(sums.areaSum, 15);  // P + I of every cell with a code
    // A dry top layer holds the marker, which no concentration takes in: the rain's stands.
    for (int r = 1; r <= 2; ++r) {
        w["concstor_tracer_1_unsatzon_model"][r][2] = kDryTopLayerMarker;
        // The first step raised the rain by the irrigation, so it is set back before the second.
        for (int c = 1; c <= 4; ++c) rain[r][c] = r == 2 ? 3 : 0;
    }
    Step(15, 0);
    EXPECT_DOUBLE_EQ(own[1][2], 0.0);
    // Counting the irrigation with concentration 0 would dilute the rain to 15 / 4 = 3.75; the
    // marker has to keep it out of the mixing altogether.
    EXPECT_DOUBLE_EQ(own[2][2], 5.0);
    M().ReleaseTracers();
    w.Remove("concflux_tracer_1_input");
    M().InitTracers(error, 1, tracers, &registry, StatisticRegistry::kCapacity);
    // InitTracers reports a missing input grid through its argument, whereas BindTracerStorages
    // throws.
    EXPECT_EQ(error, 33);
    M().ReleaseTracers();
}

TEST_F(Irrigation, TracerStoragesOfTheSoilModelAreRequired) {
    IrrigationWorld& w = World();
    w.Add("concflux_tracer_1_input", 5);
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "tra";
    tracers[1].path = capture.dir().path().string() + "/";
    w.Make();
    StatisticRegistry registry;
    int error = 0;
    M().InitTracers(error, 1, tracers, &registry, StatisticRegistry::kCapacity);
    ASSERT_EQ(error, 0);
    // InitTracers succeeds without the soil model's storage grid; its absence shows when the
    // storages are bound, with the grid's name in the log.
    EXPECT_EQ(ThrownCode([&] { M().BindTracerStorages(); }), 33);
    EXPECT_NE(capture.Take().find("concstor_tracer_1_unsatzon_model"), std::string::npos);
}

// Mixed rules over 3 subbasins for a few hours: what the cells of the zones
// receive is what the amount grid says, and the statistics write it.
TEST_F(Irrigation, PrecipitationGrowsByTheAmountsAndStatisticsWriteThem) {
    IrrigationWorld& w = World(6, 3, 3);
    w.lines = {"groundwater.stat 2001", "surface.stat 2001"};
    // These take positions 1 to 5, which the codes below refer to. Rule 4 starts below a ratio of
    // 0.8, so columns 1 and 2 with 0.3 and 0.6 can start it and column 3 with 0.9 cannot.
    const int rules[] = {w.AddRule(1, 1), w.AddRule(1, 2), w.AddRule(3, 1), w.AddRule(4, 2, 0.8),
                         w.AddRule(1, 3)};
    // The three dated rules give p + 0.25 mm an hour: 1.25, 2.25 and 5.25.
    for (int p : {rules[0], rules[1], rules[4]}) w.AddDate(p, 6, 15, 24 * (p + 0.25));
    Grid& codes = w.Add("irrigation_codes", 0);
    Grid& sb1 = w.Add("SB_1_grid", 0);
    Grid& ratio = w.Add("ETR2ETP", 0);
    for (int r = 1; r <= 6; ++r) {
        for (int c = 1; c <= 3; ++c) {
            codes[r][c] = (r * 3 + c * 2) % 7;  // codes 0..6, 6 above the rules
            // Runs from 0.05 to 0.3 down the rows, on both sides of the start threshold of 0.2 for
            // rule 3.
            sb1[r][c] = 0.05 * r;
            ratio[r][c] = 0.3 * c;
        }
    }
    w["[zone_grid]"][6][3] = N;
    w.maxirrig[0] = {0, 0.5, 2, 0.3};
    w.fromReservoirs[0] = {0, 0.2, 0, 0};
    w.targets[1] = {0, 2, 3, 0};
    MakeAndLink();
    Grid& rain = w["precipitation"];
    for (int hour = 0; hour < 3; ++hour) {
        std::vector<double> before;
        for (int r = 1; r <= 6; ++r) {
            // Sets and records the rain in one expression. The reset is needed because every step
            // adds to this grid.
            for (int c = 1; c <= 3; ++c) before.push_back(rain[r][c] = 0.1 * (r + c));
        }
        Step(15, hour);
        double grown = 0;
        double given = 0;
        std::size_t k = 0;
        for (int r = 1; r <= 6; ++r) {
            // k advances in the loop header, so it stays in line with before even when a cell is
            // skipped.
            for (int c = 1; c <= 3; ++c, ++k) {
                if (r == 6 && c == 3) {
                    // The cell outside the subbasins gets nodata as its amount, which would spoil
                    // both sums.
                    EXPECT_EQ(Amount(r, c), N);
                    continue;
                }
                grown += rain[r][c] - before[k];
                given += Amount(r, c);
            }
        }
        // Without any irrigation both sums would be 0 and the comparison below would pass for
        // nothing.
        EXPECT_GT(given, 0);
        // Also covers cells that were scaled down: the rain must grow by the final amount, not by
        // the one first set by the rule.
        EXPECT_NEAR(grown, given, 1e-12);
        w.Add("irrigation_amounts", 0);
    }
    M().FlushBuffers();
    const std::string surface = testing_support::ReadFile(capture.dir().path() / "surface.stat");
    EXPECT_NE(surface.find("irrigation water amount from  surface water [mm]"), std::string::npos);
    EXPECT_NE(testing_support::ReadFile(capture.dir().path() / "groundwater.stat")
                  .find("irrigation water amount from groundwater [mm]"),
              std::string::npos);
    // Three lines of three subbasins and the total, four decimals each.
    std::istringstream lines(surface);
    std::string line;
    int values = 0;
    while (std::getline(lines, line)) {
        // Data lines begin with the year; header lines are passed over.
        if (line.rfind("2021\t", 0) != 0) continue;
        std::istringstream words(line);
        std::string word;
        for (int i = 0; words >> word; ++i) {
            // The first four words are the time stamp, not amounts.
            if (i < 4) continue;
            // The decimal point and four digits make five characters.
            EXPECT_EQ(word.size() - word.find('.'), 5u) << word;
            ++values;
        }
    }
    EXPECT_EQ(values, 12);
}

}  // namespace
