// A switched-off groundwater flow model links nothing and stays inert.

#include <gtest/gtest.h>

#include "groundwater/gwflow.h"
#include "support/off_module_fixture.h"

using off_module_testing::OffSoilModules;

TEST_F(OffSoilModules, GroundwaterLinksNothing) {
    gwflowclass groundwater(log, Named(gwflowclass::kModuleName), 1);
    // Starting at -1 makes the later check for 0 prove that InitTracers wrote the value.
    int error = -1;
    groundwater.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(groundwater.tracerCount, 0);
    groundwater.ReleaseModule();
    // A module that linked nothing has nothing to delete, so its release must leave no deletion
    // message.
    EXPECT_EQ(console.str().find("deleting module"), std::string::npos);
}
