// Whole runs of the example catchment given the mistakes users make in
// their inputs: each one is reported, and what was computed is kept.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "support/test_support.h"

using app_testing::ExampleCopy;
using testing_support::ReadFile;
using testing_support::RunPluvo;
using testing_support::WriteFile;

namespace {

// Base names of the statistic files: the test of the missing record opens output/<name>.stat for
// each of them, so the spelling must match the names the run writes.
const char* const kInputs[] = {"temperature", "precipitation", "air_humidity", "wind_speed", "global_radiation"};

// The example, every sub-model off, over its first two days.
class TwoDays : public ExampleCopy {
public:
    // The blanks inside the search text belong to the match. With the end day moved from 30 to 2
    // the run covers 1 and 2 April, 48 hourly steps; the step count expected in the last test
    // rests on this.
    TwoDays() : ExampleCopy(SubModels::AllOff) { Replace("30        end day", "2         end day"); }
};

// Replaces the first occurrence of `from` in one of the example's files.
void ReplaceIn(const ExampleCopy& example, const std::string& file, const std::string& from, const std::string& to) {
    // Reads the whole file, changes it in memory and writes it back, so successive calls on one
    // file build on each other.
    std::string text = ReadFile(example.path() / file);
    const std::size_t at = text.find(from);
    // Without this check a search text that no longer fits the example would leave the input
    // unchanged. ASSERT_NE leaves only this helper: the failure is recorded, but the calling test
    // goes on.
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
    WriteFile(example.path() / file, text);
}

// A final newline adds no empty last element, so text with and without one gives the same result.
// Callers that care about the closing newline have to look at the text itself.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace

TEST(UserMistakes, StationRecordsWithMissingValuesAreNamedWithFileAndLine) {
    TwoDays example;
    // Line 6 is the record of 1 April, hour 0.
    ReplaceIn(example, "tal_temperature.txt", "2021 4 1 2 -0.4 -0.8 -2.2 -2.7 -2.6\n",
              "2021 4 1 2 -0.4 NA -2.2 -2.7 -2.6\n");
    // The X is put in front of the five values instead of replacing one, so reading fails at
    // station 1 and the whole record counts as missing.
    ReplaceIn(example, "tal_temperature.txt", "\n2021 4 1 5 ", "\n2021 4 1 5 X ");
    const std::string record = "\n2021 4 1 7 ";
    std::string text = ReadFile(example.path() / "tal_temperature.txt");
    // The match begins at the newline before the record, hence the search for the record's own end
    // starts one character later.
    const std::size_t at = text.find(record);
    const std::size_t end = text.find('\n', at + 1);
    // Cuts from the last blank of the record up to its newline, which stays. Four of five values
    // remain, and the next record still begins on its own line.
    text.erase(text.rfind(' ', end), end - text.rfind(' ', end));
    WriteFile(example.path() / "tal_temperature.txt", text);

    // Twelve more: the first ten are reported one by one, the count at the end.
    for (int hour = 8; hour < 20; ++hour) {
        // The leading newline ties the match to the start of a line, and the blank after the hour
        // keeps the number whole.
        const std::string stamp = "\n2021 4 1 " + std::to_string(hour) + " ";
        ReplaceIn(example, "tal_temperature.txt", stamp, stamp + "- ");
    }

    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("station file tal_temperature.txt, line 8: the item \"NA\" for station 2 is not a "
                                 "number; stations 2 to 5 count as missing in this record\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("station file tal_temperature.txt, line 11: the item \"X\" for station 1 is not a "
                                 "number; stations 1 to 5 count as missing in this record\n"),
              std::string::npos);
    EXPECT_NE(result.output.find("station file tal_temperature.txt, line 13: the record ends after 4 of 5 values; "
                                 "station 5 counts as missing in this record\n"),
              std::string::npos);
    EXPECT_NE(result.output.find("line 20: the item \"-\""), std::string::npos);
    EXPECT_EQ(result.output.find("line 21: the item \"-\""), std::string::npos);
    // The total is 3 + 12 = 15 and includes the records already reported. It is expected directly
    // after the line about deleting the interpolator, not among the single reports.
    EXPECT_NE(result.output.find("deleting interpolator for temperature\nstation file tal_temperature.txt: 15 "
                                 "records with missing or unreadable values, the first 10 of them reported above\n"),
              std::string::npos);
}

// Running out of records at the end of the input is no failure: the run stops at the last record,
// names both dates and still exits with 0.
TEST(UserMistakes, ModelEndAfterTheLastRecordIsReportedWithBothDates) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    // From 29 April, two days before the records end.
    example.Replace("1         start day", "29        start day");
    // Month and day have to change together to move the end from 30 April to 31 May, a month past
    // the last record.
    example.Replace("4         end month", "5         end month");
    example.Replace("30        end day", "31        end day");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("the meteorological inputs end at 30.4.2021 23. h, before the model end 31.5.2021 "
                                 "23. h: the run stopped at the last record\nreached end of simulation sucessfully\n"),
              std::string::npos)
        << result.output;

    // The whole period covered: no word of it.
    const TwoDays covered;
    const auto complete = RunPluvo({"tal.ctl"}, covered.path());
    EXPECT_EQ(complete.exitStatus, 0);
    EXPECT_EQ(complete.output.find("the meteorological inputs end at"), std::string::npos);
}

// Valid values lie between -N and +N. With N = -9999 that would be from 9999 up to -9999, an empty
// range, so no station value can pass.
TEST(UserMistakes, NegativeNodataValueIsReportedAtConstruction) {
    TwoDays example;
    example.Replace("9999      nodata value", "-9999     nodata value");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    EXPECT_NE(result.output.find("the nodata value -9999 of temperature is below 0: valid values lie between -N and "
                                 "+N, so every station value of temperature counts as missing\n"),
              std::string::npos)
        << result.output;
    // Precipitation keeps its positive nodata value here, so the report must be limited to the
    // edited input.
    EXPECT_EQ(result.output.find("of precipitation is below 0"), std::string::npos);
}

// A gap in the middle of the records, unlike their end, stops the run with an error. The daily
// line of 1 April must survive that in the output files.
TEST(UserMistakes, RecordMissingMidRunKeepsTheStatisticLinesOfTheCompletedDays) {
    TwoDays example;
    // The record of 2 April, hour 5, is missing from the first input.
    std::string text = ReadFile(example.path() / "tal_temperature.txt");
    const std::size_t at = text.find("\n2021 4 2 5 ");
    // Removes the newline before the record together with its text but leaves the newline after
    // it, so hours 4 and 6 become neighbours without an empty line between them.
    text.erase(at, text.find('\n', at + 1) - at);
    WriteFile(example.path() / "tal_temperature.txt", text);

    const auto result = RunPluvo({"tal.ctl"}, example.path());
    // Hour 4 is the last step for which all inputs had a record, and the message must give that
    // step, not the one that failed.
    EXPECT_EQ(result.exitStatus, 52) << result.output;
    EXPECT_NE(result.output.find("Exception in Modellapplication::run() caught!\nthe last complete step of the run was "
                                 "2.4.2021 4. h\n"),
              std::string::npos)
        << result.output;
    // Only the temperature file has the gap, but the stop hits all five inputs, so each statistic
    // file is checked.
    for (const char* input : kInputs) {
        SCOPED_TRACE(input);
        const std::string statistic = ReadFile(example.path() / "output" / (std::string(input) + ".stat"));
        const auto lines = Lines(statistic);
        // Three header lines and the line of 1 April, whole.
        ASSERT_EQ(lines.size(), 4u) << statistic;
        // rfind with position 0 tests whether the line starts with this text. The daily line
        // carries the day's last hour, 23; 2 April never got that far and has no line.
        EXPECT_EQ(lines[3].rfind("2021\t 4\t 1\t23\t", 0), 0u) << lines[3];
        // Lines() cannot tell whether the last line was ended, so a line cut off before its
        // newline would show only here.
        EXPECT_EQ(statistic.back(), '\n');
    }
}

// The expected text pairs the header values of two grids, the edited one on the right. Only the
// fourth pair differs, 1200000 against 1200002, and all digits must be printed for the two metres
// to show.
TEST(UserMistakes, GridCornerOffByTwoMetresShowsBothCorners) {
    TwoDays example;
    ReplaceIn(example, "tal_landuse.asc", "yllcorner     1200000.0", "yllcorner     1200002.0");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 24) << result.output;
    EXPECT_NE(result.output.find("\n40 40\n30 30\n2600000 2600000\n1200000 1200002\n100 100\n-9999 -9999\n"),
              std::string::npos)
        << result.output;
}

TEST(UserMistakes, RecordWithoutAnyValidStationValueIsNamedWithFileAndLine) {
    TwoDays example;
    // Out of range, so missing: the first record before any valid value, and one later.
    ReplaceIn(example, "tal_temperature.txt", "2021 4 1 0 1.4 0.9 -1.0 -1.6 -1.9\n",
              "2021 4 1 0 -99999 -99999 -99999 -99999 -99999\n");
    ReplaceIn(example, "tal_temperature.txt", "2021 4 1 5 1.4 0.7 -0.4 -1.6 -1.4\n",
              "2021 4 1 5 -99999 -99999 -99999 -99999 -99999\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    // G is the run's nodata value, here limited by the section's lower limit.
    EXPECT_NE(result.output.find("no station of temperature has a valid value in the record of line 6 of the station "
                                 "file tal_temperature.txt (1.4.2021 0. h): no valid value was seen yet, so every "
                                 "cell takes the start value G, the nodata value -9999 scaled and limited: -60\n"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("no station of temperature has a valid value in the record of line 11 of the station "
                                 "file tal_temperature.txt (1.4.2021 5. h): every cell keeps its value of the step "
                                 "before\n"),
              std::string::npos);
    // Two such steps stay within the ten that are reported one by one, so no closing count may
    // appear.
    EXPECT_EQ(result.output.find("steps in which no station had a valid value"), std::string::npos);
}

// With no valid precipitation value in the whole run, the cells stay at the start value. The
// limited value has to reach the output, not a nodata marker.
TEST(UserMistakes, NegativeNodataValueGivesTheStartValueNeverTheMarker) {
    TwoDays example;
    // The idw weight line is part of the search text to pick the section of precipitation; the
    // nodata line alone also occurs in the section of temperature.
    example.Replace("9999      nodata value\n2         idw weight\n",
                    "-9999     nodata value\n2         idw weight\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    // The same -9999 that became -60 for temperature is limited to 0 here, as the lower limit
    // belongs to the section of the input.
    EXPECT_NE(result.output.find("every cell takes the start value G, the nodata value -9999 scaled and limited: 0\n"),
              std::string::npos)
        << result.output;
    // Two days of 24 hours make 48 steps without a valid value; ten are reported singly and the
    // count covers them all.
    EXPECT_NE(result.output.find("precipitation: 48 steps in which no station had a valid value, the first 10 of them "
                                 "reported above\n"),
              std::string::npos);
    // The marker 9998 would pass the upper limit as 200 mm per hour.
    for (const auto& day : app_testing::DailyColumns(example.path() / "output" / "precipitation.stat")) {
        for (const double value : day) EXPECT_EQ(value, 0.0);
    }
}
