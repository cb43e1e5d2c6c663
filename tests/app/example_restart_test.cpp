// Restarts of the example: a run split in two, the second continuing from
// the storage content file and the state grids the first left, against the
// same period in one run; and the storage content file at the end of a run.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <cstring>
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

// The example with hourly statistics and its state grids written at the end
// of the run, ASCII or double, from the start hour of the day to the end hour.
void Prepare(const ExampleCopy& example, bool ascii, int startDay, int startHour, int endDay, int endHour) {
    std::string text = example.Text();
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{" 4024", " 4001"}, {" 2024", " 2001"}}) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }
    example.Write(text);
    if (!ascii) {
        example.Replace("WriteAsciiGrids = 1", "WriteAsciiGrids = 0");
        example.Replace("WriteDoubleGrids = 0", "WriteDoubleGrids = 1");
    }
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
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

// The second half of a split run reads the state the first half left.
void ReadStates(const ExampleCopy& second) {
    second.Replace("0         storage mode: compute the initial state", "1         storage mode: read the states");
    second.Replace("its write code\n0                         storage grids are not read",
                   "its write code\n1                         storage grids are read");
    second.Replace("0                             storage grids are not read",
                   "1                             storage grids are read");
}

void CopyStates(const ExampleCopy& first, const ExampleCopy& second) {
    for (const std::string& name : kStateFiles) {
        std::filesystem::copy_file(first.path() / "output" / name, second.path() / name);
    }
    std::filesystem::copy_file(first.path() / "output" / "soil_storage.ftz_0", second.path() / "soil_storage.ftz_0");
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

// The values of an ASCII grid after its six header lines, or of a double
// grid or stack after its twelve header values.
std::vector<double> GridValues(const std::filesystem::path& file) {
    const std::string text = ReadFile(file);
    std::vector<double> values;
    if (text.starts_with("ncol")) {
        std::istringstream in(text);
        std::string line;
        for (int header = 0; header < 6; ++header) std::getline(in, line);
        for (double v = 0; in >> v;) values.push_back(v);
        return values;
    }
    for (std::size_t at = 0; at + sizeof(double) <= text.size(); at += sizeof(double)) {
        double v = 0;
        std::memcpy(&v, text.data() + at, sizeof v);
        values.push_back(v);
    }
    return values.size() > 12 ? std::vector<double>(values.begin() + 12, values.end()) : std::vector<double>{};
}

}  // namespace

// The example with its irrigation and its land use changing over the days,
// split at midnight and at noon; the second half continues the first one's
// state exactly, with ASCII and with double state grids.
TEST(ExampleRestart, ARunSplitAtMidnightOrAtNoonContinuesAsTheOneRun) {
    struct Split {
        int day;
        int hour;
    };
    for (const bool ascii : {true, false}) {
        SCOPED_TRACE(ascii ? "ASCII grids" : "double grids");
        const ExampleCopy whole;
        Prepare(whole, ascii, 13, 0, 17, 23);
        const auto wholeRun = RunPluvo({"tal.ctl"}, whole.path());
        ASSERT_EQ(wholeRun.exitStatus, 0) << wholeRun.output;
        for (const Split split : {Split{16, 0}, Split{16, 12}}) {
            SCOPED_TRACE(split.hour);
            const ExampleCopy first, second;
            Prepare(first, ascii, 13, 0, split.hour == 0 ? split.day - 1 : split.day, split.hour == 0 ? 23 : 11);
            Prepare(second, ascii, split.day, split.hour, 17, 23);
            ReadStates(second);
            const auto firstRun = RunPluvo({"tal.ctl"}, first.path());
            ASSERT_EQ(firstRun.exitStatus, 0) << firstRun.output;
            CopyStates(first, second);
            const auto result = RunPluvo({"tal.ctl"}, second.path());
            ASSERT_EQ(result.exitStatus, 0) << result.output;
            EXPECT_EQ(result.output.find("holds no"), std::string::npos) << result.output;

            for (const char* statistic : {"qd.stat", "qi.stat", "qb.stat", "qg.stat", "qrout.stat",
                                          "throughfall.stat", "real_transpiration.stat", "snow_outflow.stat",
                                          "irrig_gw.stat", "irrig_sw.stat"}) {
                SCOPED_TRACE(statistic);
                const auto expected = Rows(whole.path() / "output" / statistic);
                const auto restarted = Rows(second.path() / "output" / statistic);
                int compared = 0;
                for (const auto& [stamp, r] : restarted) {
                    ASSERT_TRUE(expected.contains(stamp)) << stamp.first << " " << stamp.second;
                    const std::vector<double>& e = expected.at(stamp);
                    ASSERT_EQ(r.size(), e.size());
                    for (std::size_t k = 0; k < e.size(); ++k) {
                        EXPECT_NEAR(r[k], e[k], 1e-12 * std::fabs(e[k]))
                            << stamp.first << " " << stamp.second << " " << k;
                    }
                    ++compared;
                }
                EXPECT_GE(compared, 24);
            }
            for (const char* grid : {"theta", "hydraulic_head", "groundwater_distance.asc", "groundwater_level.asc",
                                     "theta_gw.asc", "ponding_storage.asc", "intercept_storage.asc",
                                     "snowstorage_solid.asc"}) {
                SCOPED_TRACE(grid);
                const std::vector<double> e = GridValues(whole.path() / "output" / grid);
                const std::vector<double> r = GridValues(second.path() / "output" / grid);
                ASSERT_EQ(r.size(), e.size());
                ASSERT_FALSE(e.empty());
                for (std::size_t k = 0; k < e.size(); ++k) EXPECT_NEAR(r[k], e[k], 1e-12 * std::fabs(e[k])) << k;
            }
        }
    }
}

// What the version before "[restart_state]" left: no such section, and the
// stacks with 4-byte values.
TEST(ExampleRestart, TheStateOfAnEarlierVersionStartsTheRunWithAWarning) {
    const ExampleCopy first, second;
    Prepare(first, true, 1, 0, 1, 23);
    Prepare(second, true, 2, 0, 2, 5);
    ReadStates(second);
    const auto firstRun = RunPluvo({"tal.ctl"}, first.path());
    ASSERT_EQ(firstRun.exitStatus, 0) << firstRun.output;
    CopyStates(first, second);
    const std::filesystem::path stored = second.path() / "soil_storage.ftz_0";
    const std::string text = ReadFile(stored);
    const std::size_t section = text.find("[restart_state]");
    ASSERT_NE(section, std::string::npos);
    WriteFile(stored, text.substr(0, section));
    for (const char* stack : {"theta", "hydraulic_head", "geodetic_head"}) {
        const std::string bytes = ReadFile(second.path() / stack);
        std::string narrowed;
        for (std::size_t at = 0; at + sizeof(double) <= bytes.size(); at += sizeof(double)) {
            double wide = 0;
            std::memcpy(&wide, bytes.data() + at, sizeof wide);
            const float narrow = static_cast<float>(wide);
            narrowed.append(reinterpret_cast<const char*>(&narrow), sizeof narrow);
        }
        WriteFile(second.path() / stack, narrowed);
    }
    const auto result = RunPluvo({"tal.ctl"}, second.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("the storage content file soil_storage.ftz_0 holds no "), std::string::npos)
        << result.output;
    for (const char* lacking : {"root_depth1", "SSDTemp", "DayRunning", "DaylightStepCount",
                                "irrigation_running_amounts", "SB_1_grid"}) {
        EXPECT_NE(result.output.find(lacking), std::string::npos) << lacking;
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

// The next restart would fail: the run says so in its exit code.
TEST(ExampleRestart, AStorageFileThatCannotBeWrittenIsAWarningAndEndsTheRunWithItsOwnCode) {
    const ExampleCopy example;
    example.Replace("23        end hour\n30        end day", "23        end hour\n1         end day");
    example.Replace("soil_storage.ftz\n", "no_such_folder/soil_storage.ftz\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 75) << result.output;
    EXPECT_NE(result.output.find("couldn\xB4t open file \"output/no_such_folder/soil_storage.ftz_0\" \n(model version "
                                 "doesn\xB4t support this feature or write access error)"),
              std::string::npos)
        << result.output;
}

// A mode the soil model takes for 0 while routing and snow read their
// sections would start the run from two different states.
TEST(ExampleRestart, AStorageModeAboveFourIsAWarning) {
    const ExampleCopy example;
    example.Replace("23        end hour\n30        end day", "0         end hour\n1         end day");
    example.SetFirstValue("[routing_model]", "0");
    example.SetFirstValue("[irrigation]", "0");
    example.Replace("0         storage mode: compute the initial state", "5         storage mode");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("the storage mode 5 of unsatzon_model is none of 0 to 4: the soil starts "
                                 "from a computed state while routing and snow read their sections of the storage "
                                 "content file"),
              std::string::npos)
        << result.output;
}
