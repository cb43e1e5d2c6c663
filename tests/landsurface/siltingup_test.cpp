/*
 * Checks the silting-up model from its kernel functions up to whole time steps, tracer transport
 * and the reading of its control section. A fixture holds the input grids and the grid table; a
 * test fills the grids, builds the model from a Section, calls Step and compares the grids the
 * model registers by name. Step also writes into the precipitation and store grids, so rain has to
 * be filled in again before the next step, while the store, the energy sum and the rain pause
 * carry over. Expected values are spelled out as formulas beside the cases, which lets a failing
 * number be traced by hand.
 */
#include "landsurface/siltingup.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "landsurface/silting_kernel.h"
#include "siltingup_fixture.h"

using namespace silting_testing;

namespace {

// Marks an expected value that a case leaves open. NaN is equal to nothing, itself included, so it
// has to be recognised with isnan and not with a comparison.
constexpr double kAny = std::numeric_limits<double>::quiet_NaN();
// About 0.0417 days, chosen between the two minimum pauses of the cases below: it is longer than
// 0.04 and shorter than 1.
constexpr double kHourPause = 60.0 / 1440;  // one dry 60-minute step
constexpr double kResidue = 0.01;          // residue cover of a land use without its series
// Grain-size factor of the loam (sand 0.5, silt 0.3, clay 0.2), worked out apart.
constexpr double kLoamK = 30.23149312386917;
// V starts at X = 65 when the energy Q is 0 and falls towards Y = 10 as Q grows; R/60 scales the
// hourly capacity to the step, a factor of 1 for the 60-minute steps used here.
constexpr const char* kPartBlock = "SiltingUpExpressions { X=65; Y=10; Z=0.01; W=20; V=(Y+(X-Y)*EXP(-Z*Q))*R/60; }\n";

// The tolerance is relative for expected values above 1 and absolute below, so an expected 0 does
// not demand a tolerance of 0. An expected NaN skips the check.
void ExpectNear(double expected, double actual, const char* what) {
    if (std::isnan(expected)) return;
    EXPECT_NEAR(actual, expected, 1e-12 * std::max(1.0, std::fabs(expected))) << what;
}

// Compares the bytes of the cells, which is stricter than comparing values: 0 and -0 differ, and
// equal NaN patterns match. Rows and columns count from 1, so index 0 is left out.
bool SameBits(const Grid& a, const Grid& b, int rows, int columns) {
    for (int r = 1; r <= rows; ++r)
        if (std::memcmp(&a[r][1], &b[r][1], sizeof(double) * static_cast<std::size_t>(columns)) != 0) return false;
    return true;
}

// Runs the steps with the rain of each at hours 1, 2, ... of the date.
void RunSteps(siltingupclass& model, SiltingFixture& f, const std::vector<double>& rain, int day, int month) {
    for (std::size_t i = 0; i < rain.size(); ++i) {
        // Step leaves the water input in this grid in place of the rain, so without a new fill the
        // second step would start from the result of the first.
        f.Fill(f.precipitation, rain[i]);
        model.Step(static_cast<std::int64_t>(i) + 1, day, month, 2021);
    }
}

}  // namespace

TEST(SiltingKernel, RainEnergyGrainSizesAndTillageAge) {
    struct EnergyCase {
        double p, e;
    };
    // The cases sit on both sides of the two limits: 0.05 mm/h still gives 0 and a value just
    // above it uses the logarithm, while from 76.2 mm/h on the energy stays at 28.33. At 10 mm/h
    // the logarithm is 1, which gives 20.62.
    for (const EnergyCase c : {EnergyCase{0, 0}, {0.05, 0}, {0.0500001, 11.89 + 8.73 * std::log10(0.0500001)},
                               {1, 11.89}, {10, 11.89 + 8.73}, {76.19, 11.89 + 8.73 * std::log10(76.19)},
                               {76.2, 28.33}, {150, 28.33}}) {
        EXPECT_DOUBLE_EQ(silting::UnitRainEnergy(c.p), c.e) << c.p;
    }

    EXPECT_DOUBLE_EQ(silting::GrainSizeFactor({0.5, 0.3, 0.2, 0, 0, 0, 0}), kLoamK);
    EXPECT_DOUBLE_EQ(silting::GrainSizeFactor({0.4, 0.2, 0.1, 0.1, 0.1, 0.05, 0.05}), 260.2096022320846);

    // With a count of 0 the entry is not taken as a tillage day, and the age is 0 whatever age
    // came before.
    const int none[] = {-9999};
    // Element 0 is the last tillage day of the year before, counted from this year, and is not
    // part of the count of 2. Day 200 becomes 200 - 366 = -166, so on day 50 the age is 50 + 166 =
    // 216.
    const int field[] = {200 - 366, 100, 200};
    const int onlyLast[] = {150 - 366, 150};
    struct AgeCase {
        const char* name;
        const int* days;
        int count;
        int day;
        double previous, age;
    };
    // On a tillage day itself the age is 0.3 and not 0; one day later it is 1. The previous age of
    // 7 appears in no expected value, which shows that the age comes from the calendar whenever
    // the day list decides it.
    const AgeCase ages[] = {
        {"no tillage", none, 0, 120, 7, 0},
        {"on a tillage day", field, 2, 100, 7, 0.3},
        {"the day after", field, 2, 101, 7, 1},
        {"before the first day: from last year's last", field, 2, 50, 7, 216},
        {"between the days", field, 2, 150, 7, 50},
        {"on the last day", field, 2, 200, 7, 0.3},
        {"after the last day", field, 2, 250, 7, 50},
        {"one day a year, before it", onlyLast, 1, 20, 7, 236},
    };
    for (const AgeCase& c : ages) {
        EXPECT_DOUBLE_EQ(silting::TillageAge(c.day, c.count, c.days, c.previous), c.age) << c.name;
    }
}

// One cell of zone 1 (minimum rain pause as given) and one cell outside.
TEST(SiltingUpStep, EdgeCasesOfOneCell) {
    struct Case {
        const char* name;
        int landUse;
        int day, month;
        std::vector<double> rain;  // mm per 60-minute step
        double store;
        bool surfaceRouting;
        const char* minimumPause;
        double vegetation;
        // After the last step; kAny is not checked.
        double tillageAge, energy, pause, direct, input, storeAfter;
    };
    // Unit energy of 10 mm/h, where the logarithm is 1: 11.89 + 8.73 = 20.62.
    const double e10 = 11.89 + 8.73;
    // 10 mm times 20.62 times the 0.99 left by the residue cover gives 204.138. The factor 60 / 60
    // is minutes per step over minutes per hour; the product is already a double there, so nothing
    // is cut off by integer division.
    const double oneStepOf10 = 10 * e10 * (1 - kResidue) * 60 / 60;
    // Full vegetation keeps the energy at 0 and the capacity at 65 mm, so of 100 mm of rain 35 run
    // off and 65 remain as input. The store still ends at 100, because it takes the water before
    // the runoff is split off. For the meadow the 2 mm in the store join the 100 mm of rain, which
    // gives 102 without runoff.
    const Case cases[] = {
        {"no tillage: no runoff, input plus store", kMeadow, 10, 4, {100}, 2, true, "1", 0,
         0, 0, 0, 0, 102, 102},
        {"tillage day", kField, 10, 4, {0}, 0, false, "1", 0, 0.3, 0, kHourPause, 0, 0, 0},
        {"the day after a tillage day", kField, 11, 4, {0}, 0, false, "1", 0, 1, kAny, kAny, kAny, kAny, kAny},
        {"before the first tillage day", kField, 19, 2, {0}, 0, false, "1", 0, 216, kAny, kAny, kAny, kAny, kAny},
        {"EKIN 0 gives the capacity A", kField, 10, 4, {100}, 0, false, "1", 1, 0.3, 0, 0, 35, 65, 100},
        {"0.05 mm/h is no rain", kField, 10, 4, {0.05}, 0, false, "1", 0, kAny, 0, kHourPause, 0, 0.05, 0.05},
        {"76.2 mm/h gives 28.33", kField, 10, 4, {76.2}, 0, false, "1", 0,
         kAny, 76.2 * 28.33 * (1 - kResidue) * 60 / 60, 0, kAny, kAny, kAny},
        {"above 76.2 mm/h still 28.33", kField, 10, 4, {120}, 0, false, "1", 0,
         kAny, 120 * 28.33 * (1 - kResidue) * 60 / 60, 0, kAny, kAny, kAny},
        {"a short dry spell keeps the sum", kField, 10, 4, {10, 0, 10}, 0, false, "1", 0,
         kAny, oneStepOf10 + 0 + oneStepOf10, 0, kAny, kAny, kAny},
        {"a long enough dry spell restarts it", kField, 10, 4, {10, 0, 10}, 0, false, "0.04", 0,
         kAny, oneStepOf10, 0, kAny, kAny, kAny},
        {"input and store within the capacity", kField, 10, 4, {10}, 5, true, "1", 1, kAny, kAny, kAny, 0, 15, 15},
        {"without surface routing the store starts at 0", kField, 10, 4, {10}, 5, false, "1", 1,
         kAny, kAny, kAny, 0, 10, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One zone in a row of two cells leaves the second cell outside the catchment, where it
        // serves as the control for unwanted writes.
        SiltingFixture f(1, 2, 1);
        f.Fill(f.landUse, c.landUse);
        f.Fill(f.cover, c.vegetation);
        f.Fill(f.store, c.store);
        Grid weights = f.Make(1);
        // The presence of this grid switches surface routing on. Without it the 5 mm filled into
        // the store are dropped, and 10 mm of rain leave 10 in the store; with it they leave 15.
        if (c.surfaceRouting) f.Add("SurfaceRoutingWeights", weights);
        Section section;
        // The first line is the code of the zone, the second its minimum rain pause in days. One
        // dry hour is about 0.0417 days: with 0.04 it ends the event and the energy sum starts
        // anew, with 1 the sum goes on over the gap.
        section.subbasinBlock = std::string("1\n") + c.minimumPause + "\n";
        auto model = f.Build(section);
        RunSteps(*model, f, c.rain, c.day, c.month);

        ExpectNear(c.tillageAge, f.Owned("TimeSinceLastSoilTillage")[1][1], "TSBB");
        ExpectNear(c.energy, f.Owned("KineticEnergy")[1][1], "EKIN");
        ExpectNear(c.pause, f.Owned("RainPause")[1][1], "rain pause");
        ExpectNear(c.direct, f.Owned("DirectRunoffSiltingUp")[1][1], "QDSU");
        ExpectNear(c.input, f.precipitation[1][1], "water input");
        ExpectNear(c.storeAfter, f.store[1][1], "store");
        // Under method 1 a land use without tillage gets no disposition. Method 3 differs, as it
        // evaluates Z for such a cell too.
        if (c.landUse == kMeadow) {
            EXPECT_EQ(f.Owned("SiltingUpDisposition")[1][1], 0);
        }
        // The cell outside the catchment is left alone.
        EXPECT_EQ(f.Owned("DirectRunoffSiltingUp")[1][2], 0);
        EXPECT_EQ(f.precipitation[1][2], c.rain.back());
        model->ReleaseModule();
    }
}

TEST(SiltingUpStep, CapacityFallsFromAToTheFinalInfiltration) {
    SiltingFixture f(1, 2, 1);
    // Full cover would let no energy through and hold the capacity at 65 mm. A cover of 0.9 lets
    // little through, which spreads the fall over the steps so that each can be told from the one
    // before.
    f.Fill(f.cover, 0.9);
    Section section = Section::OneZone();
    auto model = f.Build(section);
    // Sand enters in percent, hence 100 * 0.5. With the loam factor of about 30.23 the limit comes
    // to about 5.87 mm.
    const double finalInfiltration = 12.2 * std::pow(kLoamK, 0.52) * std::pow(100 * 0.5, -0.64);
    // Starts at the upper capacity, so the first step must already lie below it: the energy of a
    // step is added before its capacity is worked out.
    double previous = 65;
    for (int step = 1; step <= 20; ++step) {
        // 100 mm exceed the capacity in each of the steps, as it begins below 65. With less rain
        // than capacity the input left would be the rain and would say nothing about the capacity.
        f.Fill(f.precipitation, 100);
        model->Step(step, 10, 4, 2021);
        // All rain beyond the capacity runs off, so the input left is the capacity.
        const double capacity = f.precipitation[1][1];
        const double cv = f.Owned("SiltingUpDisposition")[1][1];
        const double ekin = f.Owned("KineticEnergy")[1][1];
        // The energy and disposition read after the step reproduce its capacity, because the step
        // uses the sum that already includes its own rain.
        EXPECT_NEAR(capacity, std::exp(-cv * ekin) * (65 - finalInfiltration) + finalInfiltration, 1e-12);
        EXPECT_LT(capacity, previous);
        previous = capacity;
    }
    // By the last step the exponential term has nearly vanished, and what is left is the final
    // infiltration.
    EXPECT_NEAR(previous, finalInfiltration, 1e-3);
    model->ReleaseModule();
}

namespace {

// A few hundred cells with every land use, both soils, a share of vegetation
// and rain that changes from cell to cell and step to step.
struct MixedRun {
    explicit MixedRun(int rows = 20, int columns = 15) : f(rows, columns, 3) {
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                // Meadow lies on every fourth diagonal, so cells with and without tillage are
                // neighbours in each row.
                f.landUse[r][c] = (r + c) % 4 == 0 ? kMeadow : kField;
                f.soil[r][c] = (r * c) % 3 == 0 ? kStonySand : kLoam;
                // Covers run from 0 to 0.7 and never reach 1, so rain energy can arrive in any
                // tilled cell.
                f.cover[r][c] = 0.1 * ((r + 2 * c) % 8);
            }
        }
        f.regions[2][3] = 1;  // a cell of another instance
    }
    // Rain depends on nothing but row, column and step, so two runs get identical input. It takes
    // multiples of 4.5 from 0 to 54 mm, which mixes dry cells with cells above their capacity in
    // the same step.
    void Run(siltingupclass& model, int steps) {
        for (int step = 1; step <= steps; ++step) {
            for (int r = 1; r <= f.rows_; ++r)
                for (int c = 1; c <= f.columns_; ++c) f.precipitation[r][c] = ((r * 7 + c * 3 + step * 5) % 13) * 4.5;
            // Integer division moves the date on: steps 1 and 2 fall on 10 April, steps 3 to 5 on
            // the 11th and step 6 on the 12th. The tillage day and the days after it are thus both
            // covered.
            model.Step(step, 10 + step / 3, 4, 2021);
        }
    }
    SiltingFixture f;
};

// The order is that in which the model enters its grids in the table; a later test compares the
// table entries with this list index by index.
const char* const kOwnGrids[] = {"SiltingUpDisposition", "RainPause", "KineticEnergy", "TimeSinceLastSoilTillage",
                                 "DirectRunoffSiltingUp"};

}  // namespace

TEST(SiltingUpStep, MethodTwoWithTheBuiltInValuesIsMethodOne) {
    MixedRun one;
    MixedRun two;
    Section section;
    // Codes 1 and 3 get minimum pauses of 0.1 and 0.3 days; zone 2 has no code of its own and
    // takes the 0.1 of the zone before it.
    section.subbasinBlock = "1 3\n0.1 0.3\n";
    auto first = one.f.Build(section);
    section.methodLine = "2";
    // The eight lines are the parameters A to H in this order, with the values method 1 has built
    // in. A change to a built-in value must be repeated here, or the two methods part.
    section.tail = "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n";
    auto second = two.f.Build(section);
    EXPECT_EQ(second->Method(), 2);
    one.Run(*first, 6);
    two.Run(*second, 6);
    for (const char* name : kOwnGrids) {
        // Equality to the bit is asked for, so both methods have to run through the same
        // arithmetic and not merely agree within rounding.
        EXPECT_TRUE(SameBits(one.f.Owned(name), two.f.Owned(name), 20, 15)) << name;
    }
    EXPECT_TRUE(SameBits(one.f.precipitation, two.f.precipitation, 20, 15));
    EXPECT_TRUE(SameBits(one.f.store, two.f.store, 20, 15));
    first->ReleaseModule();
    second->ReleaseModule();
}

TEST(SiltingUpStep, MethodThreeEvaluatesItsExpressionsAroundTheKineticEnergy) {
    struct Case {
        const char* name;
        std::string block;
        int landUse;
        std::vector<double> rain;
        double disposition, energy, direct;
    };
    // The Part's block: Z and W before the energy, V after it with Q the new EKIN.
    const double ekin1 = 10 * 20 * (1 - kResidue) * 60 / 60;
    // The first step brings 10 * 20 * 0.99 = 198 and the second adds 396, so the sum is 594.
    const double ekin2 = ekin1 + 20 * 20 * (1 - kResidue) * 60 / 60;
    // With a sum of 594 the exponential is about 0.0026 and V about 10.14 mm, so roughly 9.86 of
    // the 20 mm run off. Using the sum before the step, 198, would give a clearly larger V.
    const double v2 = (10 + (65 - 10) * std::exp(-0.01 * ekin2)) * 60 / 60;
    // Soil variables: J = SU_PAR10, K, L sand, M clay, N silt, O TSBB, R dt.
    const double ekinSand = 100 * (2 * 0.5) * (1 - kResidue) * 60 / 60;
    // In the second case Z is 10 + 200 + 30 = 240 and V is 60 * 0.3 + 30.23, about 48.23 mm, so
    // some 51.77 of 100 mm run off. A missing V counts as capacity 0 and sends all rain to runoff,
    // except where there is no tillage and so no runoff at all. A missing Z gives a disposition of
    // 0.
    const Case cases[] = {
        {"the block of five", kPartBlock, kField, {10, 20}, 0.01, ekin2, 20 - v2},
        {"the cell's variables", "SiltingUpExpressions {Z=J+1000*M+100*N; W=L*2; V=R*O+K;}\n", kField, {100},
         10 + 1000 * 0.2 + 100 * 0.3, ekinSand, 100 - (60 * 0.3 + kLoamK)},
        {"no V: all runoff", "SiltingUpExpressions { X=65; Y=10; Z=0.01; W=20; }\n", kField, {10}, 0.01, 10 * 20 * 0.99,
         10},
        {"no V, no tillage: no runoff", "SiltingUpExpressions { X=65; Y=10; Z=0.01; W=20; }\n", kMeadow, {10}, 0.01,
         0, 0},
        {"no Z: disposition 0", "SiltingUpExpressions { W=20; V=5; }\n", kField, {10}, 0, kAny, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiltingFixture f(1, 2, 1);
        f.Fill(f.landUse, c.landUse);
        Section section = Section::OneZone();
        section.methodLine = "3";
        section.tail = c.block;
        auto model = f.Build(section);
        // 10 April is a tillage day, so the variable O holds 0.3.
        RunSteps(*model, f, c.rain, 10, 4);
        ExpectNear(c.disposition, f.Owned("SiltingUpDisposition")[1][1], "disposition");
        ExpectNear(c.energy, f.Owned("KineticEnergy")[1][1], "EKIN");
        ExpectNear(c.direct, f.Owned("DirectRunoffSiltingUp")[1][1], "QDSU");
        // Input and runoff add up to the rain of the last step only because surface routing is
        // off; otherwise water from the store would be part of the sum.
        EXPECT_DOUBLE_EQ(f.precipitation[1][1] + f.Owned("DirectRunoffSiltingUp")[1][1], c.rain.back());
        model->ReleaseModule();
    }
}

TEST(SiltingUpStep, RejectedExpressionEndsTheStepWith403LoggedOnce) {
    const int threadsBefore = omp_get_max_threads();
    // Several threads meet the bad expression in their own cells, which is what could produce the
    // message more than once.
    omp_set_num_threads(4);
    MixedRun run;
    Section section;
    section.methodLine = "3";
    section.tail = "SiltingUpExpressions { X=65; Y=10; Z=0.01; W=FOO; V=1; }\n";
    auto model = run.f.Build(section);
    // Discards what was logged while building, so that the searches below see the step alone.
    run.f.capture.Take();
    // Building accepts W=FOO, since the block is only split there. The unknown variable is noticed
    // when a step first evaluates the expression, and the exception has to get out of the parallel
    // work to the caller.
    const int code = ThrownCode([&] { run.Run(*model, 1); });
    // The thread count is process-wide and is put back before the checks, because a failing ASSERT
    // would leave the test at once.
    omp_set_num_threads(threadsBefore);
    EXPECT_EQ(code, 403);
    const std::string log = run.f.capture.Take();
    const std::string message =
        "\n-----------------error------------\nin instance SiltingUpModel\nexpression W=FOO could not be parsed "
        "correctly. Parser message: Error: Unknown variable FOO (col 3)";
    const std::size_t at = log.find(message);
    ASSERT_NE(at, std::string::npos) << log;
    // The second search begins behind the first message, so any further report from another thread
    // would be found.
    EXPECT_EQ(log.find("could not be parsed", at + message.size()), std::string::npos) << log;
    model->ReleaseModule();
}

TEST(SiltingUpStep, GridsStatisticsAndLogDoNotDependOnTheThreadCount) {
    for (const char* method : {"1", "3"}) {
        SCOPED_TRACE(method);
        struct Result {
            std::vector<std::vector<double>> grids;
            std::string log, disposition, runoff;
        };
        // Does one complete run, from new fixture to released model, with the given number of
        // threads. The OpenMP settings are saved first and restored at the end, so neither the
        // second run nor later tests inherit them.
        const auto runWith = [&](int threads) {
            const int threadsBefore = omp_get_max_threads();
            omp_sched_t scheduleBefore;
            int chunkBefore = 0;
            omp_get_schedule(&scheduleBefore, &chunkBefore);
            omp_set_num_threads(threads);
            // Hands out iterations one at a time in an order that varies, for loops that use the
            // runtime schedule. A result that depends on which thread takes which row is then
            // likely to show.
            omp_set_schedule(omp_sched_dynamic, 1);
            MixedRun run;
            Section section;
            section.methodLine = method;
            section.statisticCodes[0] = section.statisticCodes[1] = "2001";
            section.subbasinBlock = "1 3\n0.1 0.3\n";
            section.tail = kPartBlock;
            auto model = run.f.Build(section);
            run.Run(*model, 5);
            Result result;
            // The cells are copied before ReleaseModule, which empties the module's table entries
            // and would leave nothing to look up by name.
            for (const char* name : kOwnGrids) {
                std::vector<double>& cells = result.grids.emplace_back();
                const Grid& grid = run.f.Owned(name);
                for (int r = 1; r <= 20; ++r) cells.insert(cells.end(), &grid[r][1], &grid[r][1] + 15);
            }
            model->ReleaseModule();
            omp_set_num_threads(threadsBefore);
            omp_set_schedule(scheduleBefore, chunkBefore);
            result.log = run.f.capture.Take();
            // The temporary directory differs between the runs.
            const std::string dir = run.f.capture.dir().path().string();
            for (std::size_t at = result.log.find(dir); at != std::string::npos; at = result.log.find(dir))
                result.log.replace(at, dir.size(), "DIR");
            result.disposition = run.f.File("sdisp.stat");
            result.runoff = run.f.File("qdsu.stat");
            return result;
        };
        const Result single = runWith(1);
        const Result eight = runWith(8);
        for (std::size_t g = 0; g < single.grids.size(); ++g) {
            // Compares bytes, 8 to a double, so a sum taken in another order would fail even if it
            // differed only in the last bit.
            EXPECT_EQ(std::memcmp(single.grids[g].data(), eight.grids[g].data(), single.grids[g].size() * 8), 0)
                << kOwnGrids[g];
        }
        EXPECT_EQ(single.log, eight.log);
        EXPECT_EQ(single.disposition, eight.disposition);
        EXPECT_EQ(single.runoff, eight.runoff);
        // Makes sure the equal files are not both without data: step 5 falls on 11 April, as 10 +
        // 5 / 3 is 11 in integers, and must have its line.
        EXPECT_NE(single.runoff.find("\n2021\t 4\t11\t 5\t"), std::string::npos) << single.runoff;
    }
}

// Follows three kinds of tracer through one step with round numbers: one that evaporates with the
// water and is kept as a concentration, a decaying one kept as an amount, and one whose outflow is
// held down by its maximum concentration.
TEST(SiltingUpTracers, MixingAndOutflowByHand) {
    SiltingFixture f(1, 2, 1);
    f.Fill(f.cover, 1);  // no rain energy: the capacity stays 65 mm
    f.Fill(f.store, 5);
    Grid weights = f.Make(1);
    f.Add("SurfaceRoutingWeights", weights);
    // Element 0 stays empty so that the index equals the tracer number. The model writes into the
    // registered grids themselves, which is why the test can read the mixed concentration from
    // here afterwards.
    Grid inputs[3] = {Grid(), f.Make(4), f.Make(0.5)};
    Grid capped = f.Make(0.5);
    f.Add("concflux_tracer_1_snow_model", inputs[1]);
    // The ending _input marks a concentration that is read once. Overwriting it would lose the
    // value for later steps, so its mix goes to a separate grid.
    f.Add("concflux_tracer_2_input", inputs[2]);
    f.Add("concflux_tracer_3_interception_model", capped);
    Section section = Section::OneZone();
    auto model = f.Build(section);

    // Element 0 is unused, as tracers count from 1.
    std::vector<TracerDefinition> tracers(4);
    tracers[1].evaporating = 1;
    tracers[1].statcode = 0;
    tracers[2].radioactive = 1;
    tracers[2].half_time = 10;
    tracers[2].max_conc = 1;
    tracers[3].max_conc = 0.2;
    for (int t = 1; t <= 3; ++t) {
        tracers[static_cast<std::size_t>(t)].name = "tr" + std::to_string(t);
        tracers[static_cast<std::size_t>(t)].path = f.capture.dir().path().string() + "/";
        tracers[static_cast<std::size_t>(t)].statext = "sta";
        tracers[static_cast<std::size_t>(t)].gridext = "asc";
    }
    // Starts at a value that is not 0, so the check passes only if InitTracers sets it.
    int error = -1;
    model->InitTracers(error, 3, tracers, &f.registry, StatisticRegistry::kCapacity);
    ASSERT_EQ(error, 0) << f.capture.Take();
    // For tracer 1 this is the concentration in the 5 mm of the store; for tracers 2 and 3 it is
    // an amount. The values can be set only after InitTracers, which creates the storage grids.
    const double start[4] = {0, 2, 3, 3};
    for (int t = 1; t <= 3; ++t) model->tracerLinks[static_cast<std::size_t>(t)].storageGrid[1][1] = start[t];

    f.Fill(f.precipitation, 100);
    f.store[1][2] = 0;
    model->Step(1, 10, 4, 2021);
    // U = 100 + 5 = 105, V = 65, QDSU = 40, the store keeps 105.
    ASSERT_DOUBLE_EQ(f.Owned("DirectRunoffSiltingUp")[1][1], 40);
    const double s = 105;
    const double q = 40;
    const auto storage = [&](int t) { return model->tracerLinks[static_cast<std::size_t>(t)].storageGrid[1][1]; };
    const auto flux = [&](int t) { return model->tracerLinks[static_cast<std::size_t>(t)].fluxGrid[1][1]; };

    // Average weighted by water: (2 * 5 + 4 * 100) / 105, about 3.905. Store and runoff get the
    // same concentration because the tracer moves with the water.
    const double mixed = (2 * 5 + 4 * 100.0) / (5 + 100);
    EXPECT_DOUBLE_EQ(storage(1), mixed);
    EXPECT_DOUBLE_EQ(flux(1), mixed);

    // The step is 1/24 day and the half-life 10 days; 1.4427 is 1 / ln 2 and turns the half-life
    // into the mean life. The factor is about 0.99712.
    const double decay = std::exp(-(60 / 60.0 / 24.0) / (1.442695041111 * 10));
    // Only the 3 units already stored decay; the 50 brought by the rain of this step enter in
    // full, so the amount is about 52.99.
    const double amount = 3 * decay + 100 * 0.5;
    // The share is s / (q + s) = 105 / 145, about 38.37 units. The limit of 105 * 1 is not
    // reached, so the proportional share stands.
    const double leaving = s * amount / (q + s);  // below s times the maximum concentration
    EXPECT_DOUBLE_EQ(storage(2), amount - leaving);
    EXPECT_DOUBLE_EQ(flux(2), leaving / q);

    // The proportional share would be 105 * 53 / 145, about 38.4, but 105 mm at 0.2 can carry no
    // more than 21. The other 32 units stay in the storage.
    const double cappedLeaving = s * 0.2;  // the maximum concentration limits it
    EXPECT_DOUBLE_EQ(storage(3), 3 + 100 * 0.5 - cappedLeaving);
    EXPECT_DOUBLE_EQ(flux(3), cappedLeaving / q);

    // The store joins the water the soil takes in, and its tracer the input's:
    // a concentration of the 5 mm, or for a tracer that stays behind an amount.
    // A read-once rain concentration is never written: its mix goes to a grid of the module's own.
    const Grid& mixedRain = f.Owned("concflux_tracer_2_SiltingUpModel_input");
    EXPECT_DOUBLE_EQ(inputs[1][1][1], mixed);
    EXPECT_DOUBLE_EQ(mixedRain[1][1], (0.5 * 100 + 3 * decay) / 105);
    EXPECT_DOUBLE_EQ(capped[1][1], (0.5 * 100 + 3.0) / 105);
    // Outside the catchment nothing is mixed: the input grid keeps its 4, and the module's own
    // grid carries the plain rain concentration of 0.5.
    EXPECT_EQ(inputs[1][1][2], 4.0);
    EXPECT_EQ(mixedRain[1][2], 0.5);

    // The next step's rain carries the concentration it had, and mixes anew.
    const double kept = storage(2);
    // The second step relies on this: the whole 105 mm join the new 100 mm, which gives the 205 mm
    // of the next mix.
    ASSERT_DOUBLE_EQ(f.store[1][1], 105);
    f.Fill(f.precipitation, 100);
    model->Step(2, 10, 4, 2021);
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(inputs[2][1][c], 0.5) << c;
    EXPECT_DOUBLE_EQ(mixedRain[1][1], (0.5 * 100 + kept * decay) / (100 + 105));

    model->ReleaseTracers();
    model->ReleaseModule();
}

// No concentration grid is registered for tracer 1, so InitTracers reports 33 through its argument
// and does not throw. Both releases must still work after the failed start.
TEST(SiltingUpTracers, AMissingInputGridIs33) {
    SiltingFixture f(1, 2, 1);
    Section section = Section::OneZone();
    auto model = f.Build(section);
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "abc";
    tracers[1].path = f.capture.dir().path().string() + "/";
    int error = -1;
    model->InitTracers(error, 1, tracers, &f.registry, StatisticRegistry::kCapacity);
    EXPECT_EQ(error, 33);
    model->ReleaseTracers();
    model->ReleaseModule();
}

TEST(SiltingUpSection, SubbasinGroupsTakeTheValueOfTheSubbasinBefore) {
    struct Case {
        const char* block;
        std::vector<double> pause;  // subbasins 1..8
    };
    // A code opens a group that reaches up to the next code. With codes 1 and 8 the subbasins 1 to
    // 7 get 0.4 and subbasin 8 gets 0.5. Subbasins before the first code take the first value, so
    // starting at code 3 gives the same result, and codes may be spread over several lines.
    const Case cases[] = {
        {"1 8\n0.4 0.5\n", {0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.5}},
        {"3 8\n0.4 0.5\n", {0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.4, 0.5}},
        {"1\n4\n8\n0.4 0.6 0.5\n", {0.4, 0.4, 0.4, 0.6, 0.6, 0.6, 0.6, 0.5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block);
        SiltingFixture f(1, 9, 8);
        Section section;
        section.subbasinBlock = c.block;
        auto model = f.Build(section);
        const std::vector<double>& pause = model->SubbasinRainPause();
        // Eight subbasins and the unused element 0.
        ASSERT_EQ(pause.size(), 9u);
        for (std::size_t i = 1; i <= 8; ++i) EXPECT_EQ(pause[i], c.pause[i - 1]) << i;
        model->ReleaseModule();
    }
}

TEST(SiltingUpSection, MethodLineParametersAndGrids) {
    SiltingFixture f(2, 3, 3);
    Section section;
    // An empty method line means method 1.
    section.methodLine = "";
    auto plain = f.Build(section);
    EXPECT_EQ(plain->Method(), 1);
    EXPECT_NE(f.File("sdisp.stat").find("Silting_up_disposition__submodel:SiltingUpModel"), std::string::npos);
    EXPECT_NE(f.File("qdsu.stat").find("Direct_Discharge_Silting_Up_submodel:SiltingUpModel"), std::string::npos);
    // Five consecutive entries after the test's own grids; new grids hold 0, and
    // the nodata value only in active-range cells outside the zones.
    const int first = 10;
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(kOwnGrids[i]);
        const MemoryGridRecord& entry = f.table[first + i];
        EXPECT_EQ(entry.internalName, kOwnGrids[i]);
        EXPECT_EQ((*entry.data)[1][1], 0);
        EXPECT_EQ((*entry.data)[2][3], 0);
    }
    plain->ReleaseModule();
    // The release has to empty all five entries, so that the names and places can be used again.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(f.table[first + i].internalName.empty());

    SiltingFixture g(1, 3, 1);
    // Makes a hole inside the active range: this cell gets the nodata value in a new grid, whereas
    // column 3 lies outside the range and keeps 0.
    g.zone[1][2] = kNodata;
    section.methodLine = "2 method";
    section.subbasinBlock = "1\n1\n";
    // The values differ from the built-in ones, so the checks below fail if the lines are not
    // read. A is the first, D the fourth and H the last.
    section.tail = "60\n12\n0.5\n-0.6\n0.01\n-1\n0.75\n-0.2\n";
    auto second = g.Build(section);
    const silting::Parameters& p = second->Parameters();
    EXPECT_EQ(p.A, 60);
    EXPECT_EQ(p.D, -0.6);
    EXPECT_EQ(p.H, -0.2);
    EXPECT_EQ(g.Owned("RainPause")[1][2], kNodata);
    EXPECT_EQ(g.Owned("RainPause")[1][3], 0);  // outside the active range
    second->ReleaseModule();
}

TEST(SiltingUpSection, ExpressionBlockIsSplitAtSemicolons) {
    struct Case {
        const char* tail;
        std::vector<std::string> expressions;
    };
    // Blanks, tabs and line ends inside an expression are dropped, and text behind the last
    // semicolon is ignored, which is why V=2 is missing. A block without any semicolon yields
    // nothing, and the search goes on to the next block.
    const Case cases[] = {
        {kPartBlock, {"X=65", "Y=10", "Z=0.01", "W=20", "V=(Y+(X-Y)*EXP(-Z*Q))*R/60"}},
        {"SiltingUpExpressions\n{\n  X = 65 ;\n\tY=\r\n10;  Z=1;V=2 }\n", {"X=65", "Y=10", "Z=1"}},
        {"comment line\nSiltingUpExpressions { no semicolon }\nSiltingUpExpressions {A=1;}\n", {"A=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        SiltingFixture f(1, 2, 1);
        Section section = Section::OneZone();
        section.methodLine = "3";
        section.tail = c.tail;
        auto model = f.Build(section);
        EXPECT_EQ(model->Expressions(), c.expressions);
        model->ReleaseModule();
    }
}

TEST(SiltingUpSection, ConstructionFailures) {
    struct Case {
        const char* name;
        std::function<void(Section&)> change;
        std::function<void(SiltingFixture&)> prepare;
        int code;
        std::string message;
    };
    // Lives outside the cases because the table refers to the grid itself, which must outlast the
    // lambda that registers it.
    Grid glacier;
    const auto withMethod3 = [](const char* tail) {
        return [tail](Section& s) {
            s.methodLine = "3";
            s.tail = tail;
        };
    };
    const std::string help = "\npossible error by using the same parameters\nfor groups of subbasins:";
    // Each case changes the section, the fixture or both, and names the error code and a part of
    // the log. The text has to match the logged message letter by letter, with DIR in place of the
    // temporary directory. In the last case table entry 9 is the water input, and renaming it
    // hides the grid from the model.
    const Case cases[] = {
        {"glacier grid", nullptr,
         [&](SiltingFixture& f) {
             glacier = f.Make(1);
             f.Add("GlacierCodes", glacier);
         },
         2,
         "error: Silting-Up module cannot be used when glacier model is active. Remove grids for glacier codes and "
         "glaciated cell fractions from the grid list"},
        {"unreadable code", [](Section& s) { s.subbasinBlock = "1 x\n"; }, nullptr, 10,
         "\n-----------------error------------\nerror reading code[1] for SiltingUpModel" + help},
        {"code without a zone", [](Section& s) { s.subbasinBlock = "1 7\n"; }, nullptr, 10,
         "\n-----------------error------------\nerror! there is no code 7 (from DIR/run.ctl_0.$$$ (preprocessed from DIR/run.ctl)) for a subbasin "
         "in SiltingUpModel" + help},
        {"unreadable rain pause", [](Section& s) { s.subbasinBlock = "1 3\n1 x\n"; }, nullptr, 10,
         "\n-----------------error------------\nerror reading RainPause[3] for SiltingUpModel (minimum rainpause)" +
             help},
        {"no opening bracket", withMethod3("SiltingUpExpressions\nX=1;\n"), nullptr, 400,
         "error looking for opening bracket \"{\" after \"SiltingUpExpressions\" in control file "
         "\"DIR/run.ctl_0.$$$\""},
        {"no closing bracket", withMethod3("SiltingUpExpressions { X=1;\nY=2;\n"), nullptr, 401,
         "error looking for closing bracket \"}\" after \"SiltingUpExpressions\" in control file "
         "\"DIR/run.ctl_0.$$$\""},
        {"no expressions", withMethod3(""), nullptr, 402,
         "no SiltingUpExpressios found (at least X, Y and Z must be initialized) in control file "
         "\"DIR/run.ctl_0.$$$\""},
        {"an empty line ends the search", withMethod3("\nSiltingUpExpressions {X=1;}\n"), nullptr, 402,
         "no SiltingUpExpressios found"},
        {"no method line and no code", [](Section& s) { s.methodLine = "sdisp.stat"; }, nullptr, 17,
         "error in control file, name of the statistics for silting disposition SDISP ; SiltingUpModelnot found!"},
        {"a missing parameter of method 2",
         [](Section& s) {
             // Four lines give A to D, so the reading fails at E.
             s.methodLine = "2";
             s.tail = "65\n12.2\n0.52\n-0.64\n";
         },
         nullptr, 17, "error in control file, parameter E for method 2 (C_v) ; SiltingUpModelnot found!"},
        {"full memory-grid table", nullptr,
         [](SiltingFixture& f) {
             // Occupies all free entries, so the first grid the model wants to register finds no
             // place.
             for (int i = f.table.FirstFreeEntry(); i < MemoryGridTable::kFullIndex; ++i)
                 f.table[i].internalName = "taken" + std::to_string(i);
         },
         12, "no free grid left, allowed number of grids is (contact the author)1000!"},
        {"no water input", nullptr, [](SiltingFixture& f) { f.table[9].internalName = "rain"; }, 33,
         "Wether "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SiltingFixture f(1, 4, 3);
        Section section;
        // A case may leave either function null, and calling an empty std::function would throw.
        if (c.change) c.change(section);
        if (c.prepare) c.prepare(f);
        // Drops what the fixture logged while it was set up, leaving only the messages of the
        // failed build.
        f.capture.Take();
        EXPECT_EQ(f.BuildError(section), c.code);
        std::string log = f.capture.Take();
        const std::string dir = f.capture.dir().path().string();
        for (std::size_t at = log.find(dir); at != std::string::npos; at = log.find(dir)) log.replace(at, dir.size(), "DIR");
        EXPECT_NE(log.find(c.message), std::string::npos) << log;
        // Nothing of the failed module stays in the table.
        for (const char* name : kOwnGrids) {
            for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) EXPECT_NE(f.table[i].internalName, name);
        }
    }
}

// With the switch at 0 the model can still be built and all its calls made, but none may touch a
// grid or the table.
TEST(SiltingUpSection, SwitchedOffModuleDoesNothing) {
    SiltingFixture f(1, 2, 1);
    Section section;
    section.switchValue = "0";
    auto model = f.Build(section);
    EXPECT_EQ(model->IsEnabled(), 0);
    model->Step(1, 10, 4, 2021);
    int error = -1;
    model->InitTracers(error, 0, {}, &f.registry, StatisticRegistry::kCapacity);
    EXPECT_EQ(error, 0);
    model->FlushBuffers();
    model->ReleaseModule();
    // The fixture's grids fill the entries up to 9, so a first free entry of 10 means that the
    // model added none.
    EXPECT_EQ(f.table.FirstFreeEntry(), 10);
    EXPECT_EQ(f.precipitation[1][1], 1);
}

TEST(SiltingUpSection, StateGridsAreReadWithValue14) {
    SiltingFixture f(1, 2, 1);
    const auto write = [&](const char* name, double value) {
        testing_support::WriteFile(f.capture.dir() / name,
                                   "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\nnodata_value -9999\n" +
                                       std::to_string(value) + " " + std::to_string(value) + "\n");
    };
    write("disp.asc", 0.5);
    write("pause.asc", 0.25);
    write("ekin.asc", 7);
    write("tsbb.asc", 12);
    // This file exists with a value other than 0 to show that it is not used: the runoff grid has
    // to start at 0 even when states are read.
    write("qdsu.asc", 99);
    Section section = Section::OneZone();
    section.readStates = "1";
    auto model = f.Build(section);
    EXPECT_EQ(f.Owned("SiltingUpDisposition")[1][1], 0.5);
    EXPECT_EQ(f.Owned("RainPause")[1][1], 0.25);
    EXPECT_EQ(f.Owned("KineticEnergy")[1][1], 7);
    EXPECT_EQ(f.Owned("TimeSinceLastSoilTillage")[1][1], 12);
    EXPECT_EQ(f.Owned("DirectRunoffSiltingUp")[1][1], 0);  // always new

    // The energy read is where the sum goes on from.
    f.Fill(f.precipitation, 10);
    model->Step(1, 10, 4, 2021);
    // The 7 from the file plus 204.138 for one hour of 10 mm gives 211.138; a sum begun anew would
    // lack the 7.
    EXPECT_DOUBLE_EQ(f.Owned("KineticEnergy")[1][1], 7 + 10 * (11.89 + 8.73) * (1 - kResidue) * 60 / 60);
    model->ReleaseModule();
}
