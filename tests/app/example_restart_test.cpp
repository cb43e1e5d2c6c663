// Restarts of the example: a run split in two, the second continuing from
// the storage content file and the state grids the first left, against the
// same period in one run; and the storage content file at the end of a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <csignal>

#include "app/run_support.h"

namespace {

using app_testing::BackgroundRun;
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

// The state files and the storage file a run left, into the folder of the next.
void HandOverStates(const ExampleCopy& from, const ExampleCopy& to) {
    for (const std::string& name : kStateFiles) {
        std::filesystem::copy_file(from.path() / "output" / name, to.path() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    std::filesystem::copy_file(from.path() / "output" / "soil_storage.ftz_0", to.path() / "soil_storage.ftz_0",
                               std::filesystem::copy_options::overwrite_existing);
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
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

// Runs the first half, hands its state to the second and runs that in
// storage mode 1; the second half's hourly statistics, at least `steps` of
// them, and its end state equal those of the one run to 1e-12 relative.
void ExpectTheSplitRunToContinueTheOneRun(const ExampleCopy& whole, const ExampleCopy& first,
                                          const ExampleCopy& second, int steps) {
    ReadStates(second);
    const auto firstRun = RunPluvo({"tal.ctl"}, first.path());
    ASSERT_EQ(firstRun.exitStatus, 0) << firstRun.output;
    HandOverStates(first, second);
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
        EXPECT_GE(compared, steps);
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
            ExpectTheSplitRunToContinueTheOneRun(whole, first, second, 24);
        }
    }
}

// With the radiation correction renewed every third step, a split inside
// the cycle goes on with the correction and the temperature of its renewal.
TEST(ExampleRestart, ARunSplitInsideTheCycleOfTheRadiationCorrectionContinuesAsTheOneRun) {
    const auto prepare = [](const ExampleCopy& example, int startHour, int endHour) {
        Prepare(example, true, 1, startHour, 1, endHour);
        example.Replace("1         steps per computation", "3         steps per computation");
    };
    const ExampleCopy whole, first, second;
    prepare(whole, 0, 23);
    prepare(first, 0, 10);
    prepare(second, 11, 23);
    const auto wholeRun = RunPluvo({"tal.ctl"}, whole.path());
    ASSERT_EQ(wholeRun.exitStatus, 0) << wholeRun.output;
    ExpectTheSplitRunToContinueTheOneRun(whole, first, second, 13);
}

// What the version before "[restart_state]" left: no such section, and the
// stacks with 4-byte values.
TEST(ExampleRestart, TheStateOfAnEarlierVersionStartsTheRunWithAWarning) {
    const ExampleCopy first, second;
    Prepare(first, true, 1, 0, 1, 23);
    Prepare(second, true, 2, 0, 2, 5);
    ReadStates(second);
    // The radiation correction renewed every third step carries its state too.
    for (const ExampleCopy* example : {&first, &second}) {
        example->Replace("1         steps per computation", "3         steps per computation");
    }
    const auto firstRun = RunPluvo({"tal.ctl"}, first.path());
    ASSERT_EQ(firstRun.exitStatus, 0) << firstRun.output;
    HandOverStates(first, second);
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
                                "irrigation_running_amounts", "SB_1_grid", "radiation_correction_step",
                                "corr_temperature_renewed"}) {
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

// Statistics of the prepared example, one line per step.
const char* const kHourlyStatistics[] = {"temperature.stat", "qg.stat", "qrout.stat", "snow_storage.stat",
                                         "intercept_storage.stat"};

// The prepared example over five days, sent the signal when a module
// writes its progress line of the last hour of the day; the exit status
// (-1 for an end by the signal) and the console output.
testing_support::ProcessResult StoppedAtDayEnd(const ExampleCopy& example, int day, int signalNumber) {
    Prepare(example, false, 1, 0, 5, 23);
    BackgroundRun run({"tal.ctl"}, example.path());
    EXPECT_TRUE(run.WaitForOutput("unsatzon_model " + std::to_string(day) + ".4.2021 23. h", 900)) << run.Output();
    run.Signal(signalNumber);
    testing_support::ProcessResult result;
    result.exitStatus = run.Wait();
    result.output = run.Output();
    return result;
}

TEST(StoppedRun, SigtermEndsAfterTheNextStepWithEveryLineAndAStorageFileARestartReads) {
    const ExampleCopy example;
    // At about 40 % of the 120 steps.
    const auto stopped = StoppedAtDayEnd(example, 2, SIGTERM);
    ASSERT_EQ(stopped.exitStatus, 99) << stopped.output;
    const std::string& output = stopped.output;
    EXPECT_NE(output.find("SIGTERM received: the run ends after the current step"), std::string::npos);
    const std::string said = "run ended on SIGTERM after the step of ";
    const std::size_t at = output.find(said);
    ASSERT_NE(at, std::string::npos) << output;
    int day = 0;
    int hour = 0;
    ASSERT_EQ(std::sscanf(output.c_str() + at + said.size(), "%d.4.2021 %d. h", &day, &hour), 2);
    ASSERT_GE(day * 24 + hour, 3 * 24) << "not before the step after the signal";
    ASSERT_LE(day, 4) << "not long after it";
    EXPECT_NE(output.find("reached end of simulation sucessfully"), std::string::npos);
    // The daily writes said nothing; the end of the run names each file once.
    std::size_t named = 0;
    for (std::size_t k = output.find("write output/temperature.stat("); k != std::string::npos;
         k = output.find("write output/temperature.stat(", k + 1)) {
        ++named;
    }
    EXPECT_EQ(named, 1u);

    // A line for every step done, each one whole; the state of the last step in the state grids.
    const std::size_t steps = static_cast<std::size_t>((day - 1) * 24 + hour + 1);
    for (const char* statistic : kHourlyStatistics) {
        SCOPED_TRACE(statistic);
        const std::string text = ReadFile(example.path() / "output" / statistic);
        auto lines = Lines(text);
        // The goodness of fit follows the lines of the discharge.
        std::erase_if(lines, [](const std::string& line) { return !line.starts_with("2021\t"); });
        ASSERT_EQ(lines.size(), steps);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2021\t 4\t%2d\t%2d\t", day, hour);
        EXPECT_EQ(lines.back().rfind(stamp, 0), 0u) << lines.back();
        EXPECT_EQ(text.back(), '\n');
    }
    for (const std::string& name : kStateFiles) EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / name)) << name;

    // The next run goes on from there.
    const ExampleCopy next;
    const int nextDay = hour == 23 ? day + 1 : day;
    const int nextHour = hour == 23 ? 0 : hour + 1;
    Prepare(next, false, nextDay, nextHour, nextDay, std::min(nextHour + 2, 23));
    ReadStates(next);
    HandOverStates(example, next);
    const auto restart = RunPluvo({"tal.ctl"}, next.path());
    EXPECT_EQ(restart.exitStatus, 0) << restart.output;
    EXPECT_EQ(restart.output.find("FATAL"), std::string::npos);
}

TEST(StoppedRun, SigkillKeepsEveryLineButThoseOfTheLastDay) {
    const ExampleCopy example;
    // Where the SIGTERM came, in the last step of day 2: day 1 is written, day 2 at most in part.
    EXPECT_EQ(StoppedAtDayEnd(example, 2, SIGKILL).exitStatus, -1);
    for (const char* statistic : kHourlyStatistics) {
        SCOPED_TRACE(statistic);
        const std::string text = ReadFile(example.path() / "output" / statistic);
        auto lines = Lines(text);
        // At most the last line is cut.
        if (!text.empty() && text.back() != '\n') lines.pop_back();
        ASSERT_GE(lines.size(), 3u + 24);
        ASSERT_LE(lines.size(), 3u + 2 * 24);
        const std::size_t fields = std::count(lines[3].begin(), lines[3].end(), '\t');
        for (std::size_t k = 3; k < lines.size(); ++k) {
            char stamp[32];
            std::snprintf(stamp, sizeof stamp, "2021\t 4\t%2zu\t%2zu\t", (k - 3) / 24 + 1, (k - 3) % 24);
            EXPECT_EQ(lines[k].rfind(stamp, 0), 0u) << lines[k];
            EXPECT_EQ(std::count(lines[k].begin(), lines[k].end(), '\t'), static_cast<long>(fields)) << lines[k];
        }
    }
}

// With ASCII and with double grids: the state grids are the exact ones a run
// that ends there writes.
TEST(StoppedRun, InputsEndingTenDaysEarlyWriteWhatARunEndingThereWrites) {
    for (const bool ascii : {false, true}) {
        SCOPED_TRACE(ascii ? "ASCII grids" : "double grids");
        const ExampleCopy early;
        const ExampleCopy exact;
        Prepare(early, ascii, 1, 0, 12, 23);
        Prepare(exact, ascii, 1, 0, 2, 23);
        for (const char* input : {"tal_temperature.txt", "tal_precipitation.txt", "tal_air_humidity.txt",
                                  "tal_wind_speed.txt", "tal_global_radiation.txt"}) {
            const std::string text = ReadFile(early.path() / input);
            const std::size_t last = text.find("\n2021 4 2 23 ");
            ASSERT_NE(last, std::string::npos);
            WriteFile(early.path() / input, text.substr(0, text.find('\n', last + 1) + 1));
        }
        const auto cut = app_testing::OutputsOfRun(early, "4");
        const auto whole = app_testing::OutputsOfRun(exact, "4");
        // The end-state grids, the sums and extremes of the run and the storage file included.
        for (const char* name : {"theta", "groundwater_distance.asc", "snow_storage_total.asc",
                                 "intercept_storage.asc", "soil_storage.ftz_0", "temperature.max", "wind_speed.mit"}) {
            EXPECT_TRUE(cut.contains(name)) << name;
        }
        app_testing::ExpectSameOutputs(cut, whole);
    }
}

TEST(StoppedRun, NanInAStartGridEndsTheRunNamingModuleQuantityAndDate) {
    const ExampleCopy first;
    const ExampleCopy second;
    Prepare(first, false, 1, 0, 1, 2);
    Prepare(second, false, 1, 3, 1, 6);
    ASSERT_EQ(RunPluvo({"tal.ctl"}, first.path()).exitStatus, 0);
    ReadStates(second);
    HandOverStates(first, second);
    // One cell of the interception storage start grid: NaN.
    for (const char* name : {"intercept_storage.asc", "intercept_storage_Layer_1.asc"}) {
        std::fstream grid(second.path() / name, std::ios::in | std::ios::out | std::ios::binary);
        const std::streamoff cell = (12 + 14 * 40 + 19) * static_cast<std::streamoff>(sizeof(double));
        double value = 0;
        grid.seekg(cell);
        grid.read(reinterpret_cast<char*>(&value), sizeof value);
        ASSERT_NE(value, -9999.0) << "an active cell";
        value = std::nan("");
        grid.seekp(cell);
        grid.write(reinterpret_cast<const char*>(&value), sizeof value);
    }
    const auto result = RunPluvo({"tal.ctl"}, second.path());
    EXPECT_EQ(result.exitStatus, 120) << result.output;
    EXPECT_NE(result.output.find("a value that is not a finite number (nan) in the step of 1.4.2021 3. h: module "
                                 "interception_model, statistic interception_storage_in_mm_layer_0_, subbasin 3;"),
              std::string::npos)
        << result.output;
    // Its first step: none was complete.
    EXPECT_EQ(result.output.find("the last complete step of the run was"), std::string::npos);
}
