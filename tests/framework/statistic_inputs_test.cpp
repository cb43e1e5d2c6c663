// What every module hands its statistics: its own zone table, the output list and the registry's share.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "framework/global_settings.h"
#include "framework/statistic_registry.h"
#include "framework/zones.h"

namespace {

TEST(OutputSubbasinList, TakesTheCountedCodesThatAreHeld) {
    // Codes start at element 1, so a vector of n elements holds n - 1 of them and count is cut to
    // that. An empty vector needs care: its unsigned size less 1 would wrap to a huge number.
    struct Case {
        std::vector<int> codes;  // element 0 is no code
        int count;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {{2, 7, 9}, 2, {7, 9}},
        {{3, 7, 9, 11}, 1, {7}},
        {{5, 7, 9}, 5, {7, 9}},  // a count beyond the codes held reads nothing behind them
        {{0, 7, 9}, 0, {}},
        {{0, 7, 9}, -3, {}},
        {{0}, 4, {}},
        {{}, 2, {}},
    };
    for (const Case& c : cases) {
        const std::span<const int> list = OutputSubbasinList(c.codes, c.count);
        EXPECT_EQ(std::vector<int>(list.begin(), list.end()), c.expected) << "count " << c.count;
    }
    GlobalSettings settings;
    settings.outputSubbasinCodes = {2, 4, 6};
    settings.outputSubbasinCount = 2;
    EXPECT_EQ(OutputSubbasinList(settings).size(), 2u);
}

TEST(StatisticRegistryShare, NoRegistryNoEntriesAndAtMostItsCapacity) {
    StatisticRegistry registry;
    // A missing registry gives no entries and capacity 0, so that the pair agrees.
    EXPECT_EQ(RegistryEntries(nullptr), nullptr);
    EXPECT_EQ(RegistryEntries(&registry), registry.data());
    EXPECT_EQ(RegistryCapacity(nullptr, StatisticRegistry::kCapacity), 0);
    EXPECT_EQ(RegistryCapacity(&registry, 12), 12);
    EXPECT_EQ(RegistryCapacity(&registry, StatisticRegistry::kCapacity + 50), StatisticRegistry::kCapacity);
}

TEST(AssignZoneTable, TakesCodeAndFractionAndStartsTheSumsAtZero) {
    const ZoneRecord source[] = {{5, 6, 1, 12.5, 7}, {2, 3, 10, 0.25, 2}, {4, 1, 20, 0.75, 4}};
    // Longer than needed and full of 9s, so that records left over or sums not reset would show. A
    // count of 2 must leave records 0 to 2.
    std::vector<ZoneRecord> table(7, ZoneRecord{9, 9, 9, 9, 9});
    AssignZoneTable(table, source, 2);
    ASSERT_EQ(table.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(table[i].code, source[i].code);
        EXPECT_EQ(table[i].areaFraction, source[i].areaFraction);
        EXPECT_EQ(table[i].areaSum, 0);
        EXPECT_EQ(table[i].cellCount, 0);
        EXPECT_EQ(table[i].areaSum2, 0);
    }
    // The last sum is taken over on request only; areaSum stays 0 even then.
    AssignZoneTable(table, source, 2, ZoneCopy::kWithAreaSum2);
    EXPECT_EQ(table[2].areaSum2, 4);
    EXPECT_EQ(table[2].areaSum, 0);

    // Without a source every record is 0; a count below 0 still leaves record 0.
    AssignZoneTable(table, nullptr, 2);
    EXPECT_EQ(table.size(), 3u);
    EXPECT_EQ(table[1].code, 0);
    AssignZoneTable(table, source, -4);
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0].areaFraction, 12.5);
}

TEST(ShowValueInZone, TheZoneMeanIsTheValueAndAZoneBeyondTheTableIsIgnored) {
    std::vector<ZoneRecord> sums(3);
    sums.reserve(8);  // spare room: gcc 12 warns of the guarded write beyond a full allocation
    sums[2].areaFraction = 0.4;
    ShowValueInZone(sums, 2, 7.5);
    // The mean of a zone is cellCount / areaSum2, so the two sums must be set in the ratio of the
    // value to be shown.
    EXPECT_DOUBLE_EQ(sums[2].cellCount / sums[2].areaSum2, 7.5);
    EXPECT_EQ(sums[2].areaSum, 0.4);
    // Index 3 is the first one behind a table of three records; the call must neither write there
    // nor enlarge the table.
    ShowValueInZone(sums, 3, 1);
    EXPECT_EQ(sums.size(), 3u);
    // Clears the sums but keeps areaFraction, which belongs to the zone and not to a step.
    ClearZoneSums(sums);
    EXPECT_EQ(sums[2].areaSum + sums[2].cellCount + sums[2].areaSum2, 0);
    EXPECT_EQ(sums[2].areaFraction, 0.4);
}

}  // namespace
