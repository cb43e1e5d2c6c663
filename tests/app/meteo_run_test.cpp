// The example catchment with a meteorological input: the run takes its steps
// from the station records.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "app/run_support.h"
#include "support/test_support.h"

using app_testing::ExampleCopy;
using testing_support::ReadFile;
using testing_support::RunPluvo;
using testing_support::WriteFile;

TEST(ExampleRun, TemperatureStationsRunOverTheModelPeriod) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    // The example's own inputs out; the hour stamps as step ends, as the progress line below expects.
    example.ClearMeteoInputs();
    example.Replace("60        minutes from the hour stamp", "0         minutes from the hour stamp");
    example.Replace("[meteo_data_count]\n0\n\n[meteo_names]\n", "[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n");
    // Hourly records from 1 April 0 h, two days beyond the model end of 30 April 23 h.
    std::ostringstream stations;
    stations << "temperature\nYY MM DD HH 400 900\nYY MM DD HH 2600500 2603500\nYY MM DD HH 1201500 1201500\n"
                "names valley ridge\n";
    for (int i = 0; i < 32 * 24; ++i) {
        stations << 2021 << ' ' << 4 + i / (30 * 24) << ' ' << 1 + i / 24 % 30 << ' ' << i % 24 << ' ' << i % 24
                 << ' ' << 1 << '\n';
    }
    WriteFile(example.path() / "temperature.txt", stations.str());
    example.Write(example.Text() +
                  "\n[temperature]\n4 thiessen\ntemperature.txt\nnone\ntemperature.asc\n0\n1\ntemperature.stat 2001\n"
                  "9999\n2\n0\n1e6\n0\n1\n-100\n-100\n100\n100\n0\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("         temperature 30.4.2021 0. h \n"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("reached end of simulation sucessfully\n"), std::string::npos);
    EXPECT_NE(result.output.find("deleting interpolator for temperature\n"), std::string::npos);

    // Three header lines and one line per hour of April.
    const std::string statistic = ReadFile(example.path() / "output" / "temperature.stat");
    std::istringstream lines(statistic);
    std::string line, last;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        last = line;
    }
    EXPECT_EQ(count, 3 + 30 * 24);
    EXPECT_EQ(last.rfind("2021\t 4\t30\t23\t", 0), 0u) << last;
}
