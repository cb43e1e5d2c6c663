// What every module hands its statistics: the output list and the registry's share.

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "framework/global_settings.h"
#include "framework/statistic_registry.h"

namespace {

TEST(OutputSubbasinList, TakesTheCountedCodesThatAreHeld) {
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
    EXPECT_EQ(RegistryEntries(nullptr), nullptr);
    EXPECT_EQ(RegistryEntries(&registry), registry.data());
    EXPECT_EQ(RegistryCapacity(nullptr, StatisticRegistry::kCapacity), 0);
    EXPECT_EQ(RegistryCapacity(&registry, 12), 12);
    EXPECT_EQ(RegistryCapacity(&registry, StatisticRegistry::kCapacity + 50), StatisticRegistry::kCapacity);
}

}  // namespace
