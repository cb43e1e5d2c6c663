#include "framework/flow_time_zones.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "framework/diagnostics_log.h"
#include "support/test_support.h"

// Only instance 0 writes the model log; a log that does not open is a
// warning with the module's own text around the name, and nothing more.
TEST(FlowTimeZones, OnlyInstanceZeroOpensTheModelLogAndAFailureIsTheModulesWarning) {
    testing_support::TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log((dir / "diag.xml").string(), 4, console);
    const std::string name = (dir / "modell_0.log").string();

    EXPECT_FALSE(flow_time_zones::OpenModelLog(false, name, "heading\n", log, "WARNING: log file "));
    EXPECT_FALSE(std::filesystem::exists(name));

    EXPECT_TRUE(flow_time_zones::OpenModelLog(true, name, "heading\n", log, "WARNING: log file "));
    EXPECT_EQ(testing_support::ReadFile(name), "heading\n");

    const std::string nowhere = (dir / "no_folder" / "modell_0.log").string();
    EXPECT_FALSE(flow_time_zones::OpenModelLog(true, nowhere, "heading\n", log, "WARNING: log file ",
                                               " could not be opened"));
    EXPECT_NE(console.str().find("log file " + nowhere + " could not be opened"), std::string::npos);
    EXPECT_EQ(console.str().find("heading"), std::string::npos);
}
