// Whole runs of pluvovcz on the example catchment and on broken copies of it.

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "support/test_support.h"

using app_testing::ExampleCopy;
using testing_support::RunPluvo;

namespace {

void ExpectInOrder(const std::string& output, const std::vector<std::string>& pieces) {
    std::size_t position = 0;
    for (const auto& piece : pieces) {
        const std::size_t found = output.find(piece, position);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << output;
        position = found + piece.size();
    }
}


}  // namespace

TEST(ExampleRun, OneStepWithoutMeteoInputsEndsWithTheReleaseLines) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {
                                     "initializing module RegionalSuperposition\n",
                                     "initializing module routing_model\n",
                                     "end of initialization reached...\n",
                                     "reached end of simulation sucessfully\n",
                                     "deleting module precipitation_correction\n",
                                     "deleting module tracer_ini\n",
                                     "deleting module defaults\n",
                                     "o.k.\n\n",
                                     "deleting modules...\n",
                                     "exitcode 0\n",
                                 });
    // Switched-off sub-models release nothing and say nothing about it.
    EXPECT_EQ(result.output.find("deleting module snow_model"), std::string::npos);
}

TEST(ExampleRun, MissingSubModelSectionEndsInitialisationWith17) {
    for (const std::string& section : ExampleCopy::SubModelSections()) {
        SCOPED_TRACE(section);
        ExampleCopy example;
        example.RemoveSection(section);
        const auto result = RunPluvo({"tal.ctl"}, example.path());
        EXPECT_EQ(result.exitStatus, 17);
        ExpectInOrder(result.output, {"error in control file, " + std::string(section) + "; (EOF)not found!\n",
                                      "exceptions in ModellApplication::init() caught!\n",
                                      "Program aborted with exit code 17\n"});
        EXPECT_EQ(result.output.find("end of initialization reached"), std::string::npos);
    }
}

TEST(ExampleRun, SwitchedOnSubModelIsNotAvailableYet) {
    struct Case {
        const char* section;
        const char* value;
        const char* module;
    };
    const Case cases[] = {
        {"[precipitation_correction]", "1", "precipitation_correction"},
        {"[RegionalSuperposition]", "-1", "RegionalSuperposition"},
        {"[radiation_correction]", "1", "radiation_correction"},
        {"[evapotranspiration]", "2", "evapotranspiration"},
        {"[snow_model]", "1", "snow_model"},
        {"[interception_model]", "1", "interception_model"},
        {"[SiltingUpModel]", "1", "SiltingUpModel"},
        {"[unsatzon_model]", "1", "unsatzon_model"},
        {"[SurfaceRoutingModel]", "1", "SurfaceRoutingModel"},
        {"[irrigation]", "1", "irrigation"},
        {"[groundwater_flow]", "1", "groundwater_flow"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.section);
        ExampleCopy example;
        example.SetFirstValue(c.section, c.value);
        // With irrigation on, the settings module reads the irrigation table first.
        if (std::string(c.section) == "[irrigation]") {
            example.Write(example.Text() + "\n[irrigation_table]\n1\n1 sprinkler 3 1 400 100\n");
        }
        const auto result = RunPluvo({"tal.ctl"}, example.path());
        EXPECT_EQ(result.exitStatus, 17);
        ExpectInOrder(result.output, {"module " + std::string(c.module) + " is not available in this build\n",
                                      "exceptions in ModellApplication::init() caught!\n"});
    }
}

TEST(ExampleRun, SwitchedOnRoutingReadsItsNetworkAndNeedsTheSoilModelsRunoff) {
    ExampleCopy example;
    example.Replace("[routing_model]\n0         switch\n$time     time step in minutes\n",
                    "[routing_model]\n1 switch\n$time step\n1 1000 30 4\nqstat.txt 2001\nobserved.txt\n0\n0\n"
                    "TG 2 =4 =1\nOL 1 =2 =10 =5 =20 =1.5 =30 =15 =0.001 =3000 =5\n\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 43) << result.output;
    ExpectInOrder(result.output, {"number inbetween areas (routings)    : 1\n", "reading routing description 1\n",
                                  "No valid discharges for discharge routing!\nYou have to run the model "
                                  "including at least precipitation interpolation and soil model\nif discharges are "
                                  "wished.\n",
                                  "exceptions in ModellApplication::init() caught!\n"});
    EXPECT_TRUE(std::filesystem::exists(example.path() / "wq_table.001"));
}

TEST(ExampleRun, NegativeSwitchOfASubModelCountsAsOff) {
    ExampleCopy example;
    example.SetFirstValue("[snow_model]", "-1");
    example.SetFirstValue("[groundwater_flow]", "-1");
    example.SetFirstValue("[routing_model]", "-1");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}

TEST(ExampleRun, MeteorologicalInputNeedsItsSection) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    example.Replace("[meteo_data_count]\n0\n\n[meteo_names]\n", "[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n");
    auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 17);
    ExpectInOrder(result.output, {"error in control file, [temperature]; (EOF)not found!\n",
                                  "exceptions in ModellApplication::init() caught!\n"});

    example.Write(example.Text() + "\n[temperature]\n1 method\n");
    result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 49);
    ExpectInOrder(result.output, {"error reading station data file name nr. 0 for interpolation of temperature\n",
                                  "exceptions in ModellApplication::init() caught!\n"});
}

TEST(ExampleRun, CoupledStepWaitsForTheSemaphoreAndAnnouncesItsEnd) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    example.Write(example.Text() + "\n[ExternalCoupling]\n1 coupling on\nsem.go\n250\nI\n60\n0\n0\n0\ndone.sem\nready\n");
    testing_support::WriteFile(example.path() / "sem.go", "");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {"end of initialization reached...\n",
                                  "waiting for external synchronisation file sem.go...found it! \n",
                                  "reached end of simulation sucessfully\n"});
    EXPECT_EQ(testing_support::ReadFile(example.path() / "done.sem"), "ready");
}

TEST(ExampleRun, SpecialOutputWritesTheStepOfAPointInTheValley) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    example.Write(example.Text() +
                  "\n[special_output]\n1 switch\n60 step\nnumfiles = 1;\n{ header = valley; filename = points.txt;\n"
                  "entity = { ID = [elevation_model]; Symbol = DEM; Xcoords = 2602050; Ycoords = 1202050; }\n}\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Without meteorological inputs the one step carries the date -9999.
    const std::string text = testing_support::ReadFile(example.path() / "output" / "points.txt");
    EXPECT_NE(text.find("\n-9999\t-9999\t-9999\t-9999\t666.6"), std::string::npos) << text;
    ExpectInOrder(result.output, {"initializing module special_output\n", "end of initialization reached...\n",
                                  "deleting module tracer_ini\n", "deleting module special_output\n",
                                  "deleting module defaults\n"});
}

TEST(ExampleRun, StationInputsRunOverAprilWithDailyStatistics) {
    ExampleCopy example;
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {"    global_radiation 30.4.2021 23. h \n", "reached end of simulation sucessfully\n",
                                  "deleting interpolator for temperature\n"});
    // Per day: the precipitation sums of the valley (last column) and the temperature means.
    const auto dailyTotals = [&](const std::string& file) {
        std::istringstream lines(testing_support::ReadFile(example.path() / "output" / file));
        std::vector<double> totals;
        std::string line;
        for (int header = 0; header < 3; ++header) std::getline(lines, line);
        while (std::getline(lines, line)) totals.push_back(std::stod(line.substr(line.rfind('\t') + 1)));
        return totals;
    };
    const auto precipitation = dailyTotals("precipitation.stat");
    const auto temperature = dailyTotals("temperature.stat");
    ASSERT_EQ(precipitation.size(), 30u);
    ASSERT_EQ(temperature.size(), 30u);
    // The storm of 20 and 21 April, dry days before it; the cold spell of 5 to 9 April.
    EXPECT_GT(precipitation[19] + precipitation[20], 80.0);
    EXPECT_EQ(precipitation[15], 0.0);
    for (int day = 5; day <= 9; ++day) EXPECT_LT(temperature[day - 1], 0.0) << day;
    EXPECT_GT(temperature[29], 5.0);
    EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / "precipitation_2104.20s"));
    EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / "temperature_2104.07m"));
}
