// A switched-off surface routing links nothing and stays inert.

#include <gtest/gtest.h>

#include "overland/surfrout.h"
#include "support/off_module_fixture.h"

using off_module_testing::OffSoilModules;

TEST_F(OffSoilModules, SurfaceRoutingLinksNothing) {
    surfaceroutingclass surface(log, Named(surfaceroutingclass::kModuleName), 1);
    EXPECT_EQ(surface.GetTotalRunoff(), nullptr);
    // Starts at -1 so that the check for 0 proves InitTracers wrote it. One tracer is passed in,
    // yet tracerCount must stay 0, and the release must not log a deletion.
    int error = -1;
    surface.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(surface.tracerCount, 0);
    surface.ReleaseModule();
    EXPECT_EQ(console.str().find("deleting module"), std::string::npos);
}
