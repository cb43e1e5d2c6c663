// The example catchment with silting-up and surface routing on: direct
// runoff runs over the land to the river cells of the generator, and the
// routing takes surface routing's total runoff.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>

#include "app/run_support.h"
#include "app/zevirevo.h"
#include "framework/diagnostics_log.h"
#include "routing/abfluss.h"
#include "overland/surfrout.h"
#include "support/test_support.h"

using app_testing::DailyColumns;
using app_testing::ExampleCopy;
using app_testing::ExpectSameOutputs;
using app_testing::OutputsOfRun;
using app_testing::WorkingDirectory;

namespace {

// The example over the storm of 20 and 21 April with silting-up, surface
// routing and routing on.
class SurfaceRoutingExample : public testing::Test {
protected:
    void SetUp() override { Prepare(example); }
    // Static and handed its copy, so that the thread test can give a second example the same edits
    // as the fixture's own.
    static void Prepare(const ExampleCopy& example) {
        // Surface routing does not run with glaciers.
        example.Replace("tal_ice_firn.asc  ice_firn             0\n", "");
        // The count covers the whole list, the store line included: the eight rows lose the ice
        // grid removed above and gain three river grids and one store, 8 - 1 + 4 = 11.
        example.Replace("8         number of standard grids\n",
                        "11 standard grids\n"
                        "tal_river_depth.asc river_depth 0\n"
                        "tal_river_width.asc river_width 0\n"
                        "tal_river_links.asc river_links 0\n"
                        "store SurfStorSiltingUp 0 readcode = 0 defaultValue = 0\n");
        // Four days remain, 19 to 22 April, so in the daily tables row 0 is the 19th, rows 1 and 2
        // are the storm and row 3 is the 22nd.
        example.Replace("1         start day", "19        start day");
        example.Replace("30        end day", "22        end day");
        app_testing::SwitchOnSurfaceRouting(example);
    }

    ExampleCopy example;
};

// Opens the application's modules to the test, which compares the two runoff arrays by address. A
// module that was not created gives a null pointer.
class RecordingApplication : public ModellApplication {
public:
    SubbasinTracerArray* RoutedRunoff() const { return routingModel ? routingModel->totalRunoff : nullptr; }
    SubbasinTracerArray* SurfaceRunoff() const {
        return surfaceRoutingModel ? surfaceRoutingModel->GetTotalRunoff() : nullptr;
    }
};

TEST_F(SurfaceRoutingExample, RunsAFewDaysAndRoutesTheTotalRunoffOfSurfaceRouting) {
    WorkingDirectory here(example.path());
    std::ostringstream console;
    DiagnosticsLog log((example.path() / "diag.xml").string(), 4, console);
    RecordingApplication application;
    char program[] = "pluvovcz";
    char control[] = "tal.ctl";
    char* arguments[] = {program, control};
    application.init(log, 2, arguments, 1);
    // Checked first, since two null pointers would also compare equal in the next line.
    ASSERT_NE(application.SurfaceRunoff(), nullptr) << console.str();
    EXPECT_EQ(application.RoutedRunoff(), application.SurfaceRunoff());
    EXPECT_EQ(application.run(), 0) << console.str();
    application.ClearMemory();

    const auto output = example.path() / "output";
    const auto total = DailyColumns(output / "qgsr.stat");
    const auto direct = DailyColumns(output / "qdsr.stat");
    const auto storage = DailyColumns(output / "surface_storage.stat");
    for (const auto* days : {&total, &direct, &storage}) {
        ASSERT_EQ(days->size(), 4u);
        for (const auto& day : *days) ASSERT_EQ(day.size(), 4u);
    }
    for (std::size_t day = 0; day < 4; ++day) {
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_GE(direct[day][j], 0);
            EXPECT_GE(total[day][j], direct[day][j]);
        }
    }
    // The storm runs over the land into the rivers of every subbasin.
    for (std::size_t j = 0; j < 3; ++j) {
        // The rows differ on purpose: runoff is asked for on the 21st, water standing on the land
        // on the 20th, and nothing may run off on the 19th, before the storm.
        EXPECT_GT(direct[2][j], 1) << j;
        EXPECT_GT(storage[1][j], 0) << j;
        EXPECT_EQ(direct[0][j], 0) << j;
    }
    EXPECT_NE(testing_support::ReadFile(example.path() / "modell_0.log").find("Flow time distribution:\nTG\t   1\t"),
              std::string::npos);
}

// Each run gets its own copy of the example, so that neither writes over the output files of the
// other before they are compared.
TEST_F(SurfaceRoutingExample, SameOutputsOnOneAndEightThreads) {
    ExampleCopy second;
    Prepare(second);
    const auto one = OutputsOfRun(example, "1");
    const auto eight = OutputsOfRun(second, "8");
    ExpectSameOutputs(one, eight);
    // Two runs that both lack surface routing would agree as well, so the presence of its files is
    // checked too.
    EXPECT_TRUE(one.contains("qgsr.stat") && one.contains("surface_storage.stat"));
}

}  // namespace
