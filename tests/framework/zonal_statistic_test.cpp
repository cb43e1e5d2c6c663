/*
 * Feeds a zonal statistic with small hand-computed steps and compares its text files, console
 * messages and registry entries exactly. Make constructs it, WriteHeader creates the file and
 * registers the result arrays, and each step runs ResetSums, AddValue for its cells and
 * CompleteStep, which buffers a line once enough steps have come together. FlushBuffer and Finish
 * bring buffered lines to the file, as does a full buffer. The sums of a step live in the zone
 * table that all statistics of a test share, so one step has to be completed before another
 * statistic begins its own.
 */
#include "framework/zonal_statistic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <vector>

#include "framework/buffered_write.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_handling.h"
#include "framework/signals.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;

namespace {

// AllocateGrid is a member of the base class; this empty type gives the fixture an object to call
// it on without building a module.
struct GridMaker : memory_handling {};

// Three zones (codes 3, 4, 5) on a 2 x 3 grid with relative cell areas:
//   row 1: zone 1 (area 1), zone 1 (area 3), zone 2 (area 1)
//   row 2: zone 2 (area 1), zone 3 (area 2), zone 3 (area 2)
// Step t puts t and t + 4 into zone 1 (mean t + 3), 2t into both cells of
// zone 2 (mean 2t) and 10 and -2 into zone 3 (mean 4); the total of a step
// is (8t + 28) / 10.
class ZonalStatisticTest : public testing::Test {
protected:
    ZonalStatisticTest() : log((dir / "diag.xml").string(), 4, console) {
        GridMaker maker;
        cellArea = maker.AllocateGrid(0, 2, 0, 3);
        const double areas[2][3] = {{1, 3, 1}, {1, 2, 2}};
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) cellArea[r][c] = areas[r - 1][c - 1];
        zones.resize(4);
        const double codes[] = {0, 3, 4, 5};
        // Zone 1 covers 1 + 3 of the total area 10, zone 2 covers 1 + 1 and zone 3 covers 2 + 2.
        // The 0.001 of the filler belongs to no zone and must not turn up in a file.
        const double fractions[] = {0.001, 0.4, 0.2, 0.4};
        for (int i = 0; i <= 3; ++i) {
            zones[i].code = codes[i];
            zones[i].areaFraction = fractions[i];
            zones[i].areaSum = zones[i].areaSum2 = 9;  // the statistic starts from zero sums
        }
    }

    // The thousands of statcode are the mode and the rest is the number of steps per line: 2024 is
    // mode 2 with a line every 24 steps. The constructor writes the completed path back into the
    // name it is given, so the name is kept in the member fileName, which holds the path of the
    // statistic made last.
    std::unique_ptr<zonalstatistic> Make(int statcode, int precision, std::vector<int> list = {},
                                         std::string name = "rain.txt") {
        fileName = std::move(name);
        int error = -1;
        auto statistic = std::make_unique<zonalstatistic>(error, log, registry.data(), registry.capacity(), &cellArea,
                                                          2, 3, zones, statcode, precision, fileName,
                                                          dir.path().string() + "/", list);
        EXPECT_EQ(error, 0);
        return statistic;
    }

    void Step(zonalstatistic& statistic, int t) {
        // These are positions in the zone table, not zone codes: position 1 is the zone with code
        // 3. For t = 1 zone 1 gets (1 x 1 + 3 x 5) / 4 = 4, and the total is (4 x 4 + 2 x 2 + 4 x
        // 4) / 10 = 3.6.
        const int zoneOf[2][3] = {{1, 1, 2}, {2, 3, 3}};
        const double values[2][3] = {{1.0 * t, t + 4.0, 2.0 * t}, {2.0 * t, 10, -2}};
        statistic.ResetSums();
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c) statistic.AddValue(r, c, zoneOf[r - 1][c - 1], values[r - 1][c - 1], 1.0);
        // Hours run from 0 to 23 and then the day moves on: t = 24 is day 1, hour 23, and t = 25
        // is day 2, hour 0.
        statistic.CompleteStep(2014, 1, 1 + (t - 1) / 24, (t - 1) % 24);
    }

    // Declared before log, which opens its file in this directory and writes its messages to
    // console.
    TempDir dir;
    std::ostringstream console;
    DiagnosticsLog log;
    StatisticRegistry registry;
    Grid cellArea;
    std::vector<ZoneRecord> zones;
    std::string fileName;
};

// Three lines: column names, title with module, and the area fraction of each column. The fraction
// of the total has four decimals, those of the zones have seven, whatever precision the values are
// written with.
constexpr const char* kTotalHeader =
    "YY\tMM\tDD\tHH\ttot_average\n"
    "rain_submodel:(default)\n"
    "--\t--\t--\t--\t1.0000\n";
constexpr const char* kZoneHeader =
    "YY\tMM\tDD\tHH\t\"3\"\t\"4\"\t\"5\"\ttot_average\n"
    "rain_submodel:(default)\n"
    "--\t--\t--\t--\t0.4000000\t0.2000000\t0.4000000\t1.0000\n";

struct FileCase {
    int statcode;
    int precision;
    std::vector<int> outputList;
    int steps;
    int flushAfter;   // an extra flush in the middle of the run
    // Counted in the buffer's own layout, not as text: 32 bytes a line and 8 for each column, the
    // total included. Two lines with three zones make 2 x (32 + 4 x 8) = 128.
    int flushBytes;   // what that flush reports
    std::string expected;
};

TEST_F(ZonalStatisticTest, FilesOfEveryModeWithAFlushInTheMiddle) {
    // Modes 1 and 3 write the total alone, as mean and as sum; 2 and 4 add all zones, 5 and 6 the
    // zones of the output list, again as mean and as sum. So 4024 gives 24 times the values of
    // 2024: 24 x 15.5 = 372.0 for zone 1. With precision 99 a number appears without trailing
    // zeros, 4 and 3.6.
    const FileCase cases[] = {
        {1001, 2, {}, 4, 2, 80,
         std::string(kTotalHeader) +
             "2014\t 1\t 1\t 0\t3.60\n2014\t 1\t 1\t 1\t4.40\n2014\t 1\t 1\t 2\t5.20\n2014\t 1\t 1\t 3\t6.00\n"},
        {2001, 3, {}, 4, 2, 128,
         std::string(kZoneHeader) +
             "2014\t 1\t 1\t 0\t4.000\t2.000\t4.000\t3.600\n"
             "2014\t 1\t 1\t 1\t5.000\t4.000\t4.000\t4.400\n"
             "2014\t 1\t 1\t 2\t6.000\t6.000\t4.000\t5.200\n"
             "2014\t 1\t 1\t 3\t7.000\t8.000\t4.000\t6.000\n"},
        // Means over 24 steps: zone 1 the mean of t + 3, the total the mean of (8t + 28) / 10.
        {2024, 3, {}, 48, 30, 64,
         std::string(kZoneHeader) +
             "2014\t 1\t 1\t23\t15.500\t25.000\t4.000\t12.800\n"
             "2014\t 1\t 2\t23\t39.500\t73.000\t4.000\t32.000\n"},
        // Sums of 24 step means: zone 1 sums t + 3 over the line; the total is 3072 / 10.
        {4024, 1, {}, 48, 30, 64,
         std::string(kZoneHeader) +
             "2014\t 1\t 1\t23\t372.0\t600.0\t96.0\t307.2\n"
             "2014\t 1\t 2\t23\t948.0\t1752.0\t96.0\t768.0\n"},
        {5001, 99, {3, 5}, 4, 2, 112,
         "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\ttot_average\n"
         "rain_submodel:(default)\n"
         "--\t--\t--\t--\t0.4000000\t0.4000000\t1.0000\n"
         "2014\t 1\t 1\t 0\t4\t4\t3.6\n2014\t 1\t 1\t 1\t5\t4\t4.4\n"
         "2014\t 1\t 1\t 2\t6\t4\t5.2\n2014\t 1\t 1\t 3\t7\t4\t6\n"},
        {6002, 1, {4}, 4, 2, 48,
         "YY\tMM\tDD\tHH\t\"4\"\ttot_average\n"
         "rain_submodel:(default)\n"
         "--\t--\t--\t--\t0.2000000\t1.0000\n"
         "2014\t 1\t 1\t 1\t6.0\t8.0\n2014\t 1\t 1\t 3\t14.0\t11.2\n"},
        // Means over two steps carry all sums in modes 1 and 5 too.
        {1002, 2, {}, 4, 2, 40, std::string(kTotalHeader) + "2014\t 1\t 1\t 1\t4.00\n2014\t 1\t 1\t 3\t5.60\n"},
        {5002, 99, {3, 5}, 4, 2, 56,
         "YY\tMM\tDD\tHH\t\"3\"\t\"5\"\ttot_average\n"
         "rain_submodel:(default)\n"
         "--\t--\t--\t--\t0.4000000\t0.4000000\t1.0000\n"
         "2014\t 1\t 1\t 1\t4.5\t4\t4\n2014\t 1\t 1\t 3\t6.5\t4\t5.6\n"},
        // Mode 7 is the total as a sum, like mode 3.
        {3002, 1, {}, 4, 2, 40, std::string(kTotalHeader) + "2014\t 1\t 1\t 1\t8.0\n2014\t 1\t 1\t 3\t11.2\n"},
        {7002, 1, {4}, 4, 2, 40, std::string(kTotalHeader) + "2014\t 1\t 1\t 1\t8.0\n2014\t 1\t 1\t 3\t11.2\n"},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.statcode);
        // The registry entry of the previous case refers to arrays of a statistic that no longer
        // exists, so every case starts with an empty registry.
        registry = StatisticRegistry();
        console.str("");
        auto statistic = Make(c.statcode, c.precision, c.outputList);
        EXPECT_EQ(statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity()), 0);
        for (int t = 1; t <= c.steps; ++t) {
            Step(*statistic, t);
            // With 24 steps per line the flush after step 30 writes one line and meets six steps
            // of the second. Those must stay in the sums: the second line is still the mean over t
            // = 25 to 48, 36.5 + 3 = 39.5 for zone 1.
            if (t == c.flushAfter) statistic->FlushBuffer();
        }
        statistic->Finish();
        EXPECT_EQ(ReadFile(fileName), c.expected);
        const std::string flushed = "write " + fileName + "(" + std::to_string(c.flushBytes) + " of 2097152 buffer-bytes)\n";
        // Compared at the beginning of the console text alone, since Finish reports its own write
        // after it.
        EXPECT_EQ(console.str().substr(0, flushed.size()), flushed);
    }
}

TEST_F(ZonalStatisticTest, QuietFlushWritesTheSameLinesAndSaysNothing) {
    auto statistic = Make(2001, 3);
    statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
    for (int t = 1; t <= 4; ++t) {
        Step(*statistic, t);
        // The daily writes of the time loop.
        const QuietBufferWrites quiet;
        if (t % 2 == 0) statistic->FlushBuffer();
    }
    EXPECT_EQ(console.str(), "");
    statistic->Finish();
    EXPECT_EQ(ReadFile(fileName), std::string(kZoneHeader) +
                                      "2014\t 1\t 1\t 0\t4.000\t2.000\t4.000\t3.600\n"
                                      "2014\t 1\t 1\t 1\t5.000\t4.000\t4.000\t4.400\n"
                                      "2014\t 1\t 1\t 2\t6.000\t6.000\t4.000\t5.200\n"
                                      "2014\t 1\t 1\t 3\t7.000\t8.000\t4.000\t6.000\n");
    // The flag lies outside the statistic. If the guard did not set it back at the end of its
    // scope, later writes would be silent too.
    EXPECT_FALSE(BufferWritesAreQuiet());
}

TEST_F(ZonalStatisticTest, ValueThatIsNotFiniteEndsTheStepNamingModuleQuantityAndSubbasin) {
    struct Case {
        int statcode;
        double value;
        const char* kind;
    };
    // A line of one step and a line of two, where the value comes in the step that completes no line.
    for (const Case& c : {Case{2001, std::nan(""), "nan"}, Case{1002, HUGE_VAL, "inf"}, Case{2002, -HUGE_VAL, "-inf"}}) {
        SCOPED_TRACE(c.kind);
        console.str("");
        auto statistic = Make(c.statcode, 3);
        statistic->WriteHeader("rain", "snow_model", registry.data(), registry.capacity());
        Step(*statistic, 1);
        // Brings both kinds of case to exactly one finished line. With two steps per line the bad
        // step is then the third, which opens a new line, so CompleteStep has to check every step
        // and not just the means it is about to write.
        if (c.statcode % 1000 == 2) Step(*statistic, 2);
        statistic->ResetSums();
        statistic->AddValue(1, 1, 1, 1.0, 1.0);
        // Zone 2 has the code 4, which the message must name even for mode 1, whose file has no
        // zone columns.
        statistic->AddValue(1, 3, 2, c.value, 1.0);
        // The step fails by throwing an int; the lambda turns it into a value, and -1 stands for a
        // step that went through.
        const int code = [&] {
            try {
                statistic->CompleteStep(2014, 1, 2, 5);
            } catch (int thrown) {
                return thrown;
            }
            return -1;
        }();
        EXPECT_EQ(code, 120);
        EXPECT_EQ(console.str(), std::string("a value that is not a finite number (") + c.kind +
                                     ") in the step of 2.1.2014 5. h: module snow_model, statistic rain, subbasin 4; "
                                     "the run ends here, check the inputs and parameters of that module\n");
        // Nothing of the failed step is in the buffer.
        EXPECT_EQ(statistic->LineCount(), 1u);
    }
}

TEST_F(ZonalStatisticTest, NoLineWithoutStepsPerLine) {
    // Mode 2 with 0 steps per line is still switched on and writes its header, but no number of
    // steps completes a line. Mode 1 with 0, statcode 1000, is off altogether.
    auto statistic = Make(2000, 3);
    statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
    for (int t = 1; t <= 5; ++t) Step(*statistic, t);
    statistic->Finish();
    EXPECT_EQ(ReadFile(fileName), kZoneHeader);
    EXPECT_EQ(console.str(), "");
}

TEST_F(ZonalStatisticTest, ZoneWithoutAreaIsZero) {
    // Zone 3 keeps its cells but gets the relative area 0: its weight sum is
    // positive and its area sum 0. Zone 2 gets the weight 0 in every cell.
    cellArea[2][2] = cellArea[2][3] = 0;
    auto statistic = Make(2001, 3);
    statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
    statistic->ResetSums();
    statistic->AddValue(1, 1, 1, 2.5, 1.0);
    statistic->AddValue(1, 3, 2, 7.0, 0.0);
    statistic->AddValue(2, 2, 3, 7.0, 1.0);
    statistic->AddValue(2, 3, 3, 7.0, 1.0);
    statistic->CompleteStep(2014, 1, 1, 0);
    statistic->Finish();
    // Zones without a weighted area give 0 where a plain division would be 0 / 0. The total is 2.5
    // and not 0.4 x 2.5 = 1.0, because it is divided by the area that took part in the step, here
    // the one cell of zone 1.
    EXPECT_EQ(ReadFile(fileName), std::string(kZoneHeader) + "2014\t 1\t 1\t 0\t2.500\t0.000\t0.000\t2.500\n");
}

TEST_F(ZonalStatisticTest, RowSumsAreBitIdenticalToCellSums) {
    // Runs of one zone, zones outside the table, a weight below the
    // threshold, a column and a row outside the weight grid.
    cellArea[1][2] = -10000;
    cellArea[2][3] = 0.3;
    // Starts at column 1, while values starts at column 0 with a filler; AddUnitWeightRow takes
    // its two arrays with the same difference. The values 0.1 and 1e16 fall into one zone, so the
    // rounding depends on the order of the additions and the row call may not regroup them.
    const std::vector<int> zoneOf = {1, 1, 2, 2, -1, 9, 3, 3, 1};
    const std::vector<double> values = {0, 0.1, 1e16, 0.7, 3.3, 5, 5, 1.0 / 3, 0.2, 2.9};
    auto statistic = Make(2001, 3);
    // Runs one way of adding over three rows, the last outside the grid, and reads the sums back
    // from the shared zone table. Both ways start from ResetSums, so nothing of the first reaches
    // the second.
    const auto sumsOf = [&](auto add) {
        statistic->ResetSums();
        for (int row = 1; row <= 3; ++row) add(row);
        std::vector<double> sums;
        for (const ZoneRecord& z : zones) sums.insert(sums.end(), {z.areaSum, z.areaSum2, z.cellCount});
        return sums;
    };
    const int last = static_cast<int>(zoneOf.size());  // columns 1..9, the grid has 3
    const std::vector<double> cellSums = sumsOf([&](int row) {
        for (int c = 1; c <= last; ++c) {
            // AddValue is not called for a negative zone; the row call gets the -1 in its array
            // and has to skip that column itself.
            if (zoneOf[c - 1] >= 0) statistic->AddValue(row, c, zoneOf[c - 1], values[c] * row, 1.0);
        }
    });
    std::vector<double> scaled(values.size());
    const std::vector<double> rowSums = sumsOf([&](int row) {
        for (std::size_t c = 0; c < values.size(); ++c) scaled[c] = values[c] * row;
        statistic->AddUnitWeightRow(row, 1, last, zoneOf.data(), scaled.data());
    });
    ASSERT_EQ(rowSums.size(), cellSums.size());
    for (std::size_t i = 0; i < rowSums.size(); ++i) EXPECT_EQ(rowSums[i], cellSums[i]) << i;
}

TEST_F(ZonalStatisticTest, OffStatisticDoesNothing) {
    const std::vector<ZoneRecord> before = zones;
    auto statistic = Make(1000, 3, {3});
    EXPECT_FALSE(statistic->IsOn());
    // Being off is a valid outcome of the construction, unlike the rejected output list further
    // down, which leaves this at 0.
    EXPECT_EQ(statistic->initialised, 1);
    EXPECT_EQ(fileName, "rain.txt");  // not made absolute either
    // No registry entry is taken, and no file is created either.
    EXPECT_EQ(statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity()), -1);
    Step(*statistic, 1);
    statistic->FlushBuffer();
    statistic->Finish();
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(zones[i].areaSum, before[i].areaSum);
    EXPECT_EQ(registry[0].values, nullptr);
    EXPECT_FALSE(std::filesystem::exists(dir / "rain.txt"));
    EXPECT_EQ(console.str(), "");
}

TEST_F(ZonalStatisticTest, RelativeNamesGetTheOutputDirectory) {
    const std::string directory = dir.path().string() + "/";
    for (const auto& [given, made] : std::vector<std::pair<std::string, std::string>>{
             {"sub/rain.txt", directory + "sub/rain.txt"}, {"/data/rain.txt", "/data/rain.txt"},
             {"~/rain.txt", "~/rain.txt"}}) {
        // The statistic is dropped at once, as the path is complete after the construction. The
        // file is opened in WriteHeader, so the absolute names here are never touched.
        Make(2001, 3, {}, given);
        EXPECT_EQ(fileName, made);
    }
}

TEST_F(ZonalStatisticTest, LongNamesStayWithinTheirLimits) {
    // The registry name is kept to 1199 characters; the file gets the whole title.
    auto statistic = Make(1001, 1);
    const std::string title(1300, 't');
    statistic->WriteHeader(title, "(default)", registry.data(), registry.capacity());
    // The title alone is longer than the limit, so the module part is cut off completely in the
    // registry.
    EXPECT_EQ(*registry[0].name, (title + "_submodel:(default)").substr(0, 1199));
    EXPECT_NE(ReadFile(fileName).find("\n" + title + "_submodel:(default)\n"), std::string::npos);

    // A file name beyond 1200 characters with its directory is a failed construction.
    std::string name(1200, 'n');
    int error = -1;
    // The name fills the 1200 characters by itself, so the directory in front of it takes the path
    // over the limit. The failure comes back through error and not as an exception.
    zonalstatistic tooLong(error, log, registry.data(), registry.capacity(), nullptr, 1, 1, zones, 2001, 3, name,
                           dir.path().string() + "/", {});
    EXPECT_EQ(error, 1);
    EXPECT_FALSE(tooLong.IsOn());
}

TEST_F(ZonalStatisticTest, OutputListInZoneTableOrder) {
    std::string name = "rain.txt";
    int error = -1;
    zones.erase(zones.begin() + 2);  // codes 3 and 5
    // The list has to follow the order of the zone table. Once 5 is found, the last zone, nothing
    // is left behind it for 3, and the message calls 3 a code without a zone although the table
    // has it.
    zonalstatistic reversed(error, log, registry.data(), registry.capacity(), nullptr, 1, 1, zones, 5001, 3, name,
                            "", std::vector<int>{5, 3});
    EXPECT_EQ(error, 1);
    EXPECT_EQ(reversed.initialised, 0);
    EXPECT_NE(console.str().find("there is a code in the output list which no zone exists for (3)"),
              std::string::npos);
    zonalstatistic unknown(error, log, registry.data(), registry.capacity(), nullptr, 1, 1, zones, 5001, 3, name,
                           "", std::vector<int>{4});
    EXPECT_EQ(error, 1);
}

TEST_F(ZonalStatisticTest, FullBufferIsWrittenDuringTheRun) {
    auto statistic = Make(1001, 1);
    // 2097152 / 48, rounded down. A line with one column is reported with 40 bytes, so the full
    // buffer shows 43690 x 40 = 1747600 and not the whole size.
    ASSERT_EQ(statistic->LineCapacity(), 43690u);
    statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
    // Repeats step 1, since a growing t would run the day far beyond the end of the month.
    for (int t = 1; t <= 43690; ++t) Step(*statistic, 1);
    // The buffer is written as soon as its last line is filled and does not wait for the next one.
    // A line more would otherwise have no room.
    EXPECT_EQ(statistic->LineCount(), 0u);
    EXPECT_EQ(console.str(), "write " + fileName + "(1747600 of 2097152 buffer-bytes)\n");
    Step(*statistic, 1);
    statistic->Finish();
    std::istringstream file(ReadFile(fileName));
    int lines = 0;
    for (std::string line; std::getline(file, line);) ++lines;
    EXPECT_EQ(lines, 3 + 43691);
}

TEST_F(ZonalStatisticTest, RegistryFillsAndTheNextStatisticStillWrites) {
    // Keeps all statistics alive, because the registry entries point into their arrays.
    std::vector<std::unique_ptr<zonalstatistic>> statistics;
    for (int i = 0; i < 200; ++i) {
        statistics.push_back(Make(2001, 3, {}, "s" + std::to_string(i) + ".txt"));
        ASSERT_EQ(statistics.back()->WriteHeader("s" + std::to_string(i), "snow", registry.data(),
                                                 registry.capacity()),
                  i);
    }
    auto last = Make(2001, 3, {}, "last.txt");
    // A full registry costs the statistic its entry, reported as -1, but not its file: the header
    // is written all the same.
    EXPECT_EQ(last->WriteHeader("rain", "(default)", registry.data(), registry.capacity()), -1);
    EXPECT_EQ(ReadFile(fileName), kZoneHeader);
    EXPECT_EQ(registry[200].values, nullptr);

    // The entry shares the statistic's arrays: the values of the last completed line.
    const StatisticRegistryEntry& entry = registry[7];
    EXPECT_EQ(*entry.name, "s7_submodel:snow");
    EXPECT_EQ(entry.columnCount, 4);
    Step(*statistics[7], 4);
    const double values[] = {7, 8, 4, 6};
    const double weights[] = {0.4, 0.2, 0.4, 1.0};
    const std::int64_t codes[] = {3, 4, 5, 0};
    // The arrays count from 1 and end with the total, which has the code 0 and the weight 1. Step
    // 4 gives 4 + 3 = 7, 2 x 4 = 8, 4 and (32 + 28) / 10 = 6. The sums are back at 0 because one
    // step completes the line.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(entry.values[k], values[k - 1]);
        EXPECT_EQ(entry.weights[k], weights[k - 1]);
        EXPECT_EQ(entry.codes[k], codes[k - 1]);
        EXPECT_EQ(entry.sums[k], 0);
    }
    EXPECT_EQ(entry.year, 0);  // the date words stay as registered
    for (auto& statistic : statistics) statistic->Finish();
}

TEST_F(ZonalStatisticTest, CtrlCIsIgnoredOnlyWhileWriting) {
    // With a null new action sigaction just reports the current handler and changes nothing.
    const auto disposition = [] {
        struct sigaction action {};
        sigaction(SIGINT, nullptr, &action);
        return action.sa_handler;
    };
    auto statistic = Make(1001, 1);
    statistic->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
    EXPECT_EQ(disposition(), SIG_DFL);
    Step(*statistic, 1);
    statistic->FlushBuffer();
    // The write puts the program's own handler in place afterwards, not the default that was there
    // before it.
    EXPECT_EQ(disposition(), &OnCtrlC);
    // Signal handlers belong to the whole process, so the default is put back before another test
    // runs.
    RestoreDefaultCtrlC();
}

TEST_F(ZonalStatisticTest, OpenAndCloseFailures) {
    // The missing directory goes unnoticed here; Make expects error 0, and the failure comes when
    // WriteHeader opens the file.
    auto missing = Make(1001, 1, {}, "no/such/dir/rain.txt");
    try {
        missing->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        EXPECT_EQ(code, 15);
    }
    EXPECT_NE(console.str().find("error opening \n" + fileName + "\n"), std::string::npos);

    // A full device takes the header into the stream buffer and fails at the close.
    auto full = Make(1001, 1, {}, "/dev/full");
    try {
        full->WriteHeader("rain", "(default)", registry.data(), registry.capacity());
        ADD_FAILURE() << "no throw";
    } catch (int code) {
        // A code of its own tells a failed close from the failed open above, which is 15.
        EXPECT_EQ(code, 16);
    }
    EXPECT_NE(console.str().find("cannot close /dev/full\n"), std::string::npos);
    RestoreDefaultCtrlC();
}

}  // namespace
