// Switched-off soil modules: what the application links and steps must stay
// inert, and the unsaturated zone hands on the main zones.

#include <gtest/gtest.h>

#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/tracer_definition.h"
#include "soil/gwflow.h"
#include "soil/surfrout.h"
#include "soil/unsatzon.h"
#include "support/test_support.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

class OffSoilModules : public testing::Test {
protected:
    void SetUp() override {
        WriteFile(dir / "control.txt",
                  "[unsatzon_model]\n-1 switch\n60 step\n[SurfaceRoutingModel]\n0\n60\n"
                  "[groundwater_flow]\n0\n60\n");
        settings.symbolFileName = (dir / "control.txt").string();
        settings.memoryGridTable = &table;
        settings.zoneIndexOfCode = zoneMap;
        settings.zoneCount = 2;
        settings.maxZoneCode = 3;
        tracers[1].name = "chl";
    }
    GlobalSettings Named(const char* name) const {
        GlobalSettings named = settings;
        named.moduleName = name;
        return named;
    }

    TempDir dir;
    MemoryGridTable table;
    GlobalSettings settings;
    const int zoneMap[4] = {0, 1, 0, 2};
    TracerDefinition tracers[2];
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
};

}  // namespace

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

TEST_F(OffSoilModules, SurfaceRoutingAndGroundwaterLinkNothing) {
    surfaceroutingclass surface(log, Named(surfaceroutingclass::kModuleName), 1);
    gwflowclass groundwater(log, Named(gwflowclass::kModuleName), 1);
    EXPECT_EQ(surface.GetTotalRunoff(), nullptr);
    int error = -1;
    surface.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    groundwater.InitTracers(error, 1, tracers, nullptr, 200);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(surface.tracerCount + groundwater.tracerCount, 0);
    surface.ReleaseModule();
    groundwater.ReleaseModule();
    EXPECT_EQ(console.str().find("deleting module"), std::string::npos);
}
