// A switched-off unsaturated zone stays inert and hands on the main zones.

#include <gtest/gtest.h>

#include "soil/unsatzon.h"
#include "support/off_module_fixture.h"

using off_module_testing::OffSoilModules;

// Builds the module switched off and checks that it keeps the fixture's zone map and count,
// answers its getters with null, links no tracers and finishes without a deletion message.
TEST_F(OffSoilModules, NegativeSwitchIsOffAndKeepsTheMainZones) {
    unsatzonmodellklasse soil(log, Named(unsatzonmodellklasse::kModuleName), 2);
    EXPECT_EQ(soil.moduleSwitch, -1);
    EXPECT_EQ(soil.zoneIndexOfCode, zoneMap);
    EXPECT_EQ(soil.zoneCount, 2);
    EXPECT_EQ(soil.GetSubstepCount(), 2);
    EXPECT_EQ(soil.GetBaseflow(), nullptr);
    EXPECT_EQ(soil.GetTotalRunoff(), nullptr);
    EXPECT_EQ(soil.GetRiverflowTable(), nullptr);
    EXPECT_EQ(soil.GetStorageFileName(), nullptr);
    EXPECT_EQ(soil.GetDirectRunoffRecessionConstants(), nullptr);
    // Starts at -1 so that the 0 expected below shows that InitTracers wrote the status itself,
    // even with the module off.
    int error = -1;
    soil.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(soil.tracerCount, 0);
    EXPECT_TRUE(soil.tracerLinks.empty());
    // Nothing was registered in the memory-grid table.
    for (int i = 1; i <= 999; ++i) ASSERT_TRUE(table[i].internalName.empty()) << i;
    soil.FinishModel(false);
    EXPECT_EQ(console.str().find("deleting module"), std::string::npos);
}
