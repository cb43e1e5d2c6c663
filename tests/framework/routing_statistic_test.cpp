/*
 * Runs routstatistic from construction to its finished output file and compares the text exactly.
 * Each test makes a statistic, calls WriteHeader to register its entries, feeds time steps through
 * Step, and calls Finish before it reads a file of values. The zone records carry the discharges
 * into the statistic, and the shared registry exposes the routed values and a block for
 * observations. The goodness-of-fit tests put hand-computed sums in place of a simulated series.
 */
#include "framework/routing_statistic.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <vector>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// Two subbasins (codes 3 and 4); the routing model adds its discharges into
// the records directly. Subbasin 1 carries 0.5, 1.5, 2.5, 3.5 in steps 1..4,
// subbasin 2 carries 10, 20, 30, 40.
class RoutingStatisticTest : public testing::Test {
protected:
    RoutingStatisticTest() : log((dir / "diag.xml").string(), 4, console) {
        // Zones count from 1, so there is one entry more than there are subbasins and entry 0
        // stays unused.
        zones.resize(3);
        zones[1].code = 3;
        zones[2].code = 4;
        zones[1].areaFraction = 0.75;
        zones[2].areaFraction = 0.25;
    }

    std::unique_ptr<routstatistic> Make(int statcode, std::vector<int> list = {}) {
        // Set again for each statistic, since the constructor gets this member and the tests open
        // the output through it afterwards.
        fileName = "q.txt";
        // Starts at -1 so that the 0 expected below proves the constructor set it.
        int error = -1;
        auto statistic = std::make_unique<routstatistic>(error, log, registry.data(), registry.capacity(), nullptr, 1,
                                                         1, zones, headerValues, statcode, 5, fileName,
                                                         dir.path().string() + "/", list);
        EXPECT_EQ(error, 0);
        return statistic;
    }

    void Step(routstatistic& statistic, int t) {
        const double discharge[] = {0, t - 0.5, 10.0 * t};
        // The records are added to, as in a routing model, so without this reset the discharge of
        // the previous step would remain in them.
        statistic.ResetSums();
        for (int i = 1; i <= 2; ++i) {
            zones[i].areaSum += 1;
            zones[i].areaSum2 += 1;
            // The routed discharge travels in the cellCount field of the record.
            zones[i].cellCount += discharge[i];
        }
        // Step t ends at hour t - 1, which gives the hours 0 to 3 in the expected lines.
        statistic.CompleteStep(2014, 1, 1, t - 1);
    }

    // The order of declaration matters: log is built from dir and console, so both must come
    // before it.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticRegistry registry;
    std::vector<ZoneRecord> zones;
    // Entry 0 is unused; 12.5 and 7.25 belong to subbasins 1 and 2 and appear in the third header
    // line.
    std::vector<double> headerValues{0, 12.5, 7.25};
    std::string fileName;
};

constexpr const char* kHeader =
    "YY\tMM\tDD\tHH\t\"3\"\t\"4\"\n"
    "routed discharge [ m3 per sec ] _submodel:routing_model\n"
    "--\t--\t--\t--\t12.5000000\t7.2500000\n";

// The rows of one goodness-of-fit table; shifts not named show `others`.
std::string FitRows(const std::string& label, const std::string& zeroLabel, const std::map<int, std::string>& rows,
                    const std::string& others) {
    // A rule, then 21 rows for the shifts -10 to 10. Only the row of shift 0 carries zeroLabel.
    std::string text = "----------------------\n";
    for (int shift = -10; shift <= 10; ++shift) {
        const auto row = rows.find(shift);
        text += (shift == 0 ? zeroLabel : label) + "\t" + std::to_string(shift) +
                (row == rows.end() ? others : row->second) + "\n";
    }
    return text;
}

TEST_F(RoutingStatisticTest, DischargeLinesHaveNoTotal) {
    struct Case {
        int statcode;
        std::vector<int> list;
        std::string expected;
    };
    // Code 2001 writes each step. Code 2002 writes every second step with the mean, (0.5 + 1.5) /
    // 2 = 1 at hour 1, and 4002 the sum, 0.5 + 1.5 = 2. Code 5001 prints just the listed subbasin
    // 4.
    const Case cases[] = {
        {2001, {},
         std::string(kHeader) +
             "2014\t 1\t 1\t 0\t0.50000\t10.00000\n2014\t 1\t 1\t 1\t1.50000\t20.00000\n"
             "2014\t 1\t 1\t 2\t2.50000\t30.00000\n2014\t 1\t 1\t 3\t3.50000\t40.00000\n"},
        {2002, {}, std::string(kHeader) + "2014\t 1\t 1\t 1\t1.00000\t15.00000\n2014\t 1\t 1\t 3\t3.00000\t35.00000\n"},
        {4002, {}, std::string(kHeader) + "2014\t 1\t 1\t 1\t2.00000\t30.00000\n2014\t 1\t 1\t 3\t6.00000\t70.00000\n"},
        {5001, {4},
         "YY\tMM\tDD\tHH\t\"4\"\n"
         "routed discharge [ m3 per sec ] _submodel:routing_model\n"
         "--\t--\t--\t--\t7.2500000\n"
         "2014\t 1\t 1\t 0\t10.00000\n2014\t 1\t 1\t 1\t20.00000\n2014\t 1\t 1\t 2\t30.00000\n"
         "2014\t 1\t 1\t 3\t40.00000\n"},
        // Without zone columns a line is its date.
        {1001, {},
         "YY\tMM\tDD\tHH\n"
         "routed discharge [ m3 per sec ] _submodel:routing_model\n"
         "--\t--\t--\t--\n"
         "2014\t 1\t 1\t 0\n2014\t 1\t 1\t 1\n2014\t 1\t 1\t 2\n2014\t 1\t 1\t 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statcode);
        // An empty registry puts the routed entry at 0 and the observed one at 1, which is the
        // index WriteHeader must return.
        registry = StatisticRegistry();
        auto statistic = Make(c.statcode, c.list);
        EXPECT_EQ(statistic->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", registry.data(),
                                         registry.capacity()),
                  1);
        for (int t = 1; t <= 4; ++t) {
            Step(*statistic, t);
            // A flush halfway must neither lose nor repeat a line.
            if (t == 2) statistic->FlushBuffer();
        }
        // Lines are buffered, so the file is complete only after this call.
        statistic->Finish();
        EXPECT_EQ(ReadFile(fileName), c.expected);
    }
}

TEST_F(RoutingStatisticTest, ObservedEntryFollowsTheRoutedOne) {
    auto statistic = Make(2001);
    ASSERT_EQ(statistic->WriteHeader("routed discharge (unknown measure)", "routing_model", registry.data(),
                                     registry.capacity()),
              1);
    const StatisticRegistryEntry& routed = registry[0];
    const StatisticRegistryEntry& observed = registry[1];
    EXPECT_EQ(*routed.name, "routed discharge (unknown measure)_submodel:routing_model");
    EXPECT_EQ(*observed.name, "observed Runoff");
    for (const StatisticRegistryEntry* entry : {&routed, &observed}) {
        EXPECT_EQ(entry->columnCount, 3);  // the subbasins plus one, although no total is written
        EXPECT_EQ(entry->codes[1], 3);
        EXPECT_EQ(entry->codes[2], 4);
        EXPECT_EQ(entry->weights[1], 12.5);
        EXPECT_EQ(entry->weights[2], 7.25);
    }
    // The routing model writes its observations into the entry it was given.
    observed.values[2] = 17;
    Step(*statistic, 3);
    EXPECT_EQ(routed.values[1], 2.5);
    EXPECT_EQ(routed.values[2], 30);
    // The 17 written through the registry entry shows up here and outlasts a step, so entry and
    // block share the same storage.
    EXPECT_EQ(statistic->ObservedBlock().values[2], 17);
    // The block takes over the date of the step: t = 3 gives hour 2.
    EXPECT_EQ(statistic->ObservedBlock().hour, 2);
    statistic->Finish();

    registry = StatisticRegistry();
    auto totalOnly = Make(3001);
    totalOnly->WriteHeader("q", "routing_model", registry.data(), registry.capacity());
    // Code 3001 has no subbasin columns, which leaves one column in both entries.
    EXPECT_EQ(registry[0].columnCount, 1);
    EXPECT_EQ(registry[1].columnCount, 1);
}

TEST_F(RoutingStatisticTest, NoObservedEntryWithoutTheNextEntryFree) {
    // Stands in for the storage of some other statistic; just its address is used.
    double taken[2] = {};
    struct Case {
        const char* name;
        int statcode;
        std::vector<int> takenEntries;
        int routedAt;
    };
    // The second case occupies entries 0 to 198, so the routed entry takes 199, the last one, and
    // has no neighbour. In the third case nothing is registered at all.
    const Case cases[] = {
        {"next entry taken", 2001, {1}, 0},
        {"routed in the last entry", 2001, [] {
             std::vector<int> all;
             for (int i = 0; i < 199; ++i) all.push_back(i);
             return all;
         }(),
         199},
        {"off", 1000, {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry = StatisticRegistry();
        // An entry counts as taken once its values pointer is set.
        for (const int i : c.takenEntries) registry[i].values = taken;
        auto statistic = Make(c.statcode);
        // -1 says that there is no observed entry; the routed one may still have been registered,
        // as the next check shows.
        EXPECT_EQ(statistic->WriteHeader("q", "routing_model", registry.data(), registry.capacity()), -1);
        if (c.routedAt >= 0) {
            EXPECT_EQ(*registry[c.routedAt].name, "q_submodel:routing_model");
        }
        for (const StatisticRegistryEntry& entry : registry.entries) {
            EXPECT_TRUE(entry.name == nullptr || *entry.name != "observed Runoff");
        }
    }
}

TEST_F(RoutingStatisticTest, GoodnessOfFitTables) {
    GoodnessOfFitTable linear;
    GoodnessOfFitTable logarithm;
    for (auto* table : {&linear, &logarithm})
        for (auto& sums : *table) sums.assign(18, 0.0);
    const auto put = [](GoodnessOfFitTable& table, int shift, int zone, std::vector<double> six) {
        // Shift -10 is stored at index 0 and shift 10 at index 20; within a shift the six sums of
        // zone 1 start at 6 and those of zone 2 at 12.
        for (int k = 0; k < 6; ++k) table[static_cast<std::size_t>(shift + 10)][6 * zone + k] = six[k];
    };
    // Sums n, d1, d2, m, o1, o2. Observations 1, 2, 3, 4 have V = (30 - 100/4) / 3 = 5/3.
    // Shift 0, zone 1: R2 = 1 - (1/3) / (5/3) = 0.8; E = (1 - 1/4) / 3 = 0.25, 1 - 0.25 / (5/3) = 0.85.
    put(linear, 0, 1, {4, 1, 1, 4, 10, 30});
    // Constant observations: V = (16 - 64/4) / 3 = 0 gives 1 and 1.
    put(linear, 0, 2, {4, 2, 2, 4, 8, 16});
    // Three pairs of four observations: R2 = 1 - (5/2) / (5/3) = -0.5; E = (5 - 9/3) / 2 = 1, 1 - 1 / (5/3) = 0.4.
    put(linear, -1, 1, {3, 3, 5, 4, 10, 30});
    // Fewer than three pairs: 1 and 1.
    put(linear, -1, 2, {2, 1, 1, 4, 10, 30});
    // A perfect fit has d2 = 0 and E = 0: 1 and 1; two observations give V = 0: 1 and 1.
    put(linear, 1, 1, {4, 0, 0, 4, 10, 30});
    put(linear, 1, 2, {3, 0, 2, 2, 3, 5});
    // V = (10 - 25/5) / 4 = 1.25: R2 = 1 - (2/4) / 1.25 = 0.6; E = (2 - 0) / 4 = 0.5, 1 - 0.5 / 1.25 = 0.6.
    put(logarithm, 10, 2, {5, 0, 2, 5, 5, 10});
    // V = (5 - 9/3) / 2 = 1: R2 = 1 - (1.5/2) / 1 = 0.25; E = (1.5 - 2.25/3) / 2 = 0.375, 1 - 0.375 = 0.625.
    put(logarithm, -10, 1, {3, -1.5, 1.5, 3, 3, 5});

    auto statistic = Make(2001);
    statistic->WriteHeader("routed discharge [ m3 per sec ] ", "routing_model", registry.data(), registry.capacity());
    Step(*statistic, 1);  // still buffered: written before the tables
    statistic->WriteGoodnessOfFit(linear, logarithm);
    statistic->Finish();

    // Shifts that were not filled have no pairs, fewer than the three needed, and so show 1 in
    // both columns.
    const std::string ones = "\t1.0000\t1.0000";
    const std::string expected =
        std::string(kHeader) + "2014\t 1\t 1\t 0\t0.50000\t10.00000\n" +
        FitRows("lin. R-square", "LIN. R-SQUARE", {{0, "\t0.8000\t1.0000"}, {-1, "\t-0.5000\t1.0000"}}, ones) +
        FitRows("log. R-square", "LOG. R-SQUARE", {{10, "\t1.0000\t0.6000"}, {-10, "\t0.2500\t1.0000"}}, ones) +
        FitRows("coeff.var.lin", "COEFF.VAR.LIN", {{0, "\t0.8500\t1.0000"}, {-1, "\t0.4000\t1.0000"}}, ones) +
        FitRows("coeff.var.log", "COEFF.VAR.LOG", {{10, "\t1.0000\t0.6000"}, {-10, "\t0.6250\t1.0000"}}, ones) +
        "----------------------\n";
    EXPECT_EQ(ReadFile(fileName), expected);
}

TEST_F(RoutingStatisticTest, GoodnessOfFitColumnsFollowTheZoneColumns) {
    GoodnessOfFitTable sums;
    for (auto& shift : sums) shift.assign(18, 0.0);
    // Index 10 is shift 0 and 12 + k is zone 2. With V = (10 - 25/5) / 4 = 1.25, both measures are
    // 1 - 0.5 / 1.25 = 0.6.
    for (int k = 0; k < 6; ++k) sums[10][12 + k] = std::vector<double>{5, 0, 2, 5, 5, 10}[k];
    struct Case {
        int statcode;
        std::vector<int> list;
        std::string zeroShiftRow;
        std::string otherRows;
    };
    const Case cases[] = {
        {5001, {4}, "\t0.6000", "\t1.0000"},  // only subbasin 4
        {1001, {}, "", ""},                   // no zone columns: labels only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statcode);
        auto statistic = Make(c.statcode, c.list);
        statistic->WriteHeader("q", "routing_model", registry.data(), registry.capacity());
        // The header is already in the file at this point, so it can be read back as the start of
        // the expected text.
        const std::string header = ReadFile(fileName);
        // The same sums serve as linear and logarithmic table, so all four blocks show equal
        // numbers.
        statistic->WriteGoodnessOfFit(sums, sums);
        statistic->Finish();
        const std::string expected =
            header + FitRows("lin. R-square", "LIN. R-SQUARE", {{0, c.zeroShiftRow}}, c.otherRows) +
            FitRows("log. R-square", "LOG. R-SQUARE", {{0, c.zeroShiftRow}}, c.otherRows) +
            FitRows("coeff.var.lin", "COEFF.VAR.LIN", {{0, c.zeroShiftRow}}, c.otherRows) +
            FitRows("coeff.var.log", "COEFF.VAR.LOG", {{0, c.zeroShiftRow}}, c.otherRows) + "----------------------\n";
        EXPECT_EQ(ReadFile(fileName), expected);
    }
}

}  // namespace
