// Restarts of the example: a run split in two, the second continuing from
// the storage content file and the state grids the first left, against the
// same period in one run; and the storage content file at the end of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "app/run_support.h"

namespace {

using app_testing::ExampleCopy;
using testing_support::ReadFile;
using testing_support::RunPluvo;
using testing_support::WriteFile;

// Grids that hold the state a restart reads, written once at the end of a run.
const std::vector<std::string> kStateFiles = {
    "theta",          "hydraulic_head",         "geodetic_head",          "groundwater_distance.asc",
    "theta_gw.asc",   "groundwater_level.asc",  "baseflow.asc",           "ponding_storage.asc",
    "snowstorage_solid.asc", "snowstorage_liquid.asc", "snow_storage_total.asc", "days_snow.asc",
    "snow_age.asc",   "intercept_storage.asc",  "intercept_storage_Layer_1.asc",
};

// Every land use keeps its parameters over the year.
std::string ConstantLandUse(int code, const char* name, const char* albedo, const char* rsc, const char* lai,
                            const char* z0, const char* cover, const char* roots) {
    std::string line = std::to_string(code) + " " + name + " " + albedo + " ";
    for (int m = 0; m < 12; ++m) line += std::string(" ") + rsc;
    line += "  110 170 230 280 ";
    for (const char* value : {lai, z0, cover, roots}) {
        line += " ";
        for (int k = 0; k < 4; ++k) line += std::string(" ") + value;
    }
    return line + "  1.0 3.45\n";
}

// The example with hourly statistics, the state grids at the end of the run
// as double grids, from the start hour of the day to the end hour.
void Prepare(const ExampleCopy& example, int startDay, int startHour, int endDay, int endHour) {
    std::string text = example.Text();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{" 4024", " 4001"}, {" 2024", " 2001"}}) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    // The parameter grids of a day are made at the end of the day before, so
    // a restart, which makes them for its first day, sees other leaves unless
    // they do not change.
    const std::size_t table = text.find("[landuse_table]");
    const std::size_t soils = text.find("# Soils of the grid");
    text.replace(table, soils - table,
                 "[landuse_table]\n3\n" + ConstantLandUse(1, "forest", "0.12", "80", "8", "1.5", "0.9", "1.0") +
                     ConstantLandUse(2, "grassland", "0.2", "60", "3", "0.05", "0.8", "0.4") +
                     ConstantLandUse(3, "arable", "0.25", "80", "2", "0.1", "0.6", "0.5") + "\n");
    example.Write(text);
    // The amounts irrigation carries from step to step are in no state file.
    example.SetFirstValue("[irrigation]", "0");
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"WriteAsciiGrids = 1", "WriteAsciiGrids = 0"},
             {"WriteDoubleGrids = 0", "WriteDoubleGrids = 1"},
             {"theta\n0\n", "theta\n3\n"},
             {"hydraulic_head\n0\n", "hydraulic_head\n3\n"},
             {"geodetic_head\n0\n", "geodetic_head\n3\n"},
             {"groundwater_distance.asc\n0\n", "groundwater_distance.asc\n3\n"},
             {"theta_gw.asc\n0\n", "theta_gw.asc\n3\n"},
             {"groundwater_level.asc\n0\n", "groundwater_level.asc\n3\n"},
             {"baseflow.asc\n40\n", "baseflow.asc\n43\n"},
             {"ponding_storage.asc\n0\n", "ponding_storage.asc\n3\n"},
             {"days_snow.asc             snow-day grid\n0", "days_snow.asc             snow-day grid\n3"},
             {"snow_age.asc              snow-age grid\n0", "snow_age.asc              snow-age grid\n3"},
             {"snow_storage_total.asc    total storage grid\n80", "snow_storage_total.asc    total storage grid\n83"},
             {"intercept_storage.asc         interception storage grid\n80",
              "intercept_storage.asc         interception storage grid\n83"},
             {"0         start hour\n1         start day",
              std::to_string(startHour) + "         start hour\n" + std::to_string(startDay) + "         start day"},
             {"23        end hour\n30        end day",
              std::to_string(endHour) + "        end hour\n" + std::to_string(endDay) + "        end day"},
         }) {
        example.Replace(from, to);
    }
}

// Values of a statistic by its (day, hour) stamp.
std::map<std::pair<int, int>, std::vector<double>> Rows(const std::filesystem::path& file) {
    std::map<std::pair<int, int>, std::vector<double>> rows;
    std::istringstream lines(ReadFile(file));
    std::string line;
    for (int header = 0; header < 3; ++header) std::getline(lines, line);
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        int year = 0, month = 0, day = 0, hour = 0;
        fields >> year >> month >> day >> hour;
        std::vector<double>& values = rows[{day, hour}];
        for (double v = 0; fields >> v;) values.push_back(v);
    }
    return rows;
}

// The values of a double grid or stack file after its twelve header values.
std::vector<double> GridValues(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<double> values;
    for (double v = 0; in.read(reinterpret_cast<char*>(&v), sizeof v);) values.push_back(v);
    return values.size() > 12 ? std::vector<double>(values.begin() + 12, values.end()) : std::vector<double>{};
}

}  // namespace

// The second run starts in daylight: the evapotranspiration keeps the
// sunshine of the last daylight hours for the night, which no restart file
// holds, so a restart at midnight gives other night values.
TEST(ExampleRestart, ARunSplitInTwoGivesTheRunoffAndTheSoilStateOfOneRun) {
    const ExampleCopy whole, first, second;
    Prepare(whole, 1, 0, 2, 16);
    Prepare(first, 1, 0, 2, 8);
    Prepare(second, 2, 9, 2, 16);
    second.Replace("0         storage mode: compute the initial state", "1         storage mode: read the states");
    second.Replace("its write code\n0                         storage grids are not read",
                   "its write code\n1                         storage grids are read");
    second.Replace("0                             storage grids are not read",
                   "1                             storage grids are read");

    for (const ExampleCopy* run : {&whole, &first}) {
        const auto result = RunPluvo({"tal.ctl"}, run->path());
        ASSERT_EQ(result.exitStatus, 0) << result.output;
    }
    // The state files the first run wrote are the second one's initial state.
    for (const std::string& name : kStateFiles) {
        std::filesystem::copy_file(first.path() / "output" / name, second.path() / name);
    }
    std::filesystem::copy_file(first.path() / "output" / "soil_storage.ftz_0", second.path() / "soil_storage.ftz_0");
    const auto result = RunPluvo({"tal.ctl"}, second.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;

    // The flow-time zones, linear storages and channel buffers come back with
    // six significant digits; the hourly values agree to those, give or take
    // one unit of the last digit a table prints.
    const std::pair<const char*, double> statistics[] = {
        {"qd.stat", 1e-6},           {"qi.stat", 1e-6},          {"qb.stat", 1e-6},
        {"qg.stat", 1e-6},           {"qrout.stat", 1e-5},       {"throughfall.stat", 1e-5},
        {"pot_transpiration.stat", 1e-5}, {"real_transpiration.stat", 1e-5}, {"snow_outflow.stat", 1e-4}};
    for (const auto& [statistic, unit] : statistics) {
        SCOPED_TRACE(statistic);
        const auto expected = Rows(whole.path() / "output" / statistic);
        const auto restarted = Rows(second.path() / "output" / statistic);
        for (int hour = 9; hour <= 16; ++hour) {
            SCOPED_TRACE(hour);
            ASSERT_TRUE(expected.contains({2, hour}) && restarted.contains({2, hour}));
            const std::vector<double>& e = expected.at({2, hour});
            const std::vector<double>& r = restarted.at({2, hour});
            ASSERT_EQ(r.size(), e.size());
            for (std::size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(r[k], e[k], 1e-5 * std::fabs(e[k]) + unit) << k;
        }
    }
    // The soil columns come back exactly; only the baseflow's conversion on
    // reading rounds.
    for (const char* grid : {"theta", "hydraulic_head", "groundwater_distance.asc", "groundwater_level.asc",
                             "ponding_storage.asc", "intercept_storage.asc", "snowstorage_solid.asc"}) {
        SCOPED_TRACE(grid);
        const std::vector<double> e = GridValues(whole.path() / "output" / grid);
        const std::vector<double> r = GridValues(second.path() / "output" / grid);
        ASSERT_EQ(r.size(), e.size());
        ASSERT_FALSE(e.empty());
        for (std::size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(r[k], e[k], 1e-10 * std::fabs(e[k])) << k;
    }
}

TEST(ExampleRestart, TheStorageFileIsMadeAnewAndBeginsWithTheRoutingWhenRoutingIsOn) {
    struct Case {
        const char* routingSwitch;
        const char* sections[3];
    };
    // A negative switch is off: the soil model then creates the file.
    const Case cases[] = {{"1", {"[routing_model]\n3 (routing subbasin with tributaries\n", "\n[unsatzon_model]\n",
                                 "\n[snow_model]\n"}},
                          {"-1", {"[unsatzon_model]\n", "\n[snow_model]\n", nullptr}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.routingSwitch);
        const ExampleCopy example;
        example.SetFirstValue("[routing_model]", c.routingSwitch);
        example.SetFirstValue("[irrigation]", c.routingSwitch);  // irrigation needs routing
        example.Replace("23        end hour\n30        end day", "23        end hour\n1         end day");
        // What an earlier run left there.
        const std::filesystem::path stored = example.path() / "output" / "soil_storage.ftz_0";
        WriteFile(stored, "[routing_model]\nleft by an earlier run\n[unsatzon_model]\nleft by an earlier run\n");
        const auto result = RunPluvo({"tal.ctl"}, example.path());
        ASSERT_EQ(result.exitStatus, 0) << result.output;
        const std::string text = ReadFile(stored);
        EXPECT_EQ(text.find("earlier run"), std::string::npos);
        EXPECT_EQ(text.find(c.sections[0]), 0u) << text.substr(0, 200);
        std::size_t at = 0;
        for (const char* section : c.sections) {
            if (section == nullptr) break;
            const std::size_t found = text.find(section, at);
            ASSERT_NE(found, std::string::npos) << section;
            at = found;
        }
    }
}

TEST(ExampleRestart, AStorageFileThatCannotBeWrittenIsAWarningAndTheRunEndsWell) {
    const ExampleCopy example;
    example.Replace("23        end hour\n30        end day", "23        end hour\n1         end day");
    example.Replace("soil_storage.ftz\n", "no_such_folder/soil_storage.ftz\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("couldn\xB4t open file \"output/no_such_folder/soil_storage.ftz_0\" \n(model version "
                                 "doesn\xB4t support this feature or write access error)"),
              std::string::npos)
        << result.output;
}
