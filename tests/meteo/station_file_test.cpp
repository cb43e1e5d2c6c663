/*
 * Checks how station text files are read: the header, the search for the start date, the delivery
 * of records one at a time from blocks read ahead, and the error codes and console texts on the
 * way. The file tests write small files into a temporary directory and take a StationDataFile
 * through ReadStationDescription and FindStartDateInStationFile, in that order, before asking for
 * records with GetNextStationRecord or ReadNextStationRecords. Describe and Walk render what is
 * delivered as one string, so that a case can state its expectation in a line. Take returns the
 * captured console text and empties it, so it is also called just to discard earlier messages
 * before a step whose text is compared.
 */
#include "meteo/station_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "support/test_support.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Lies after every record date used here, so a walk with this end code stops only where the data
// in the file stop.
constexpr DateCode kNoEnd = MakeDateCode(3000, 1, 1, 0);
// Compares unequal to every value.
constexpr double kNoMarker = std::numeric_limits<double>::quiet_NaN();

// Three stations, no additional columns.
const std::string kHeader =
    "temperature at three stations\n"
    "YY MM DD HH 100 200 300\n"
    "YY MM DD HH 1 2 3\n"
    "YY MM DD HH 4 5 6\n"
    "names A B C\n";

// With the default nodata of 999 the values -999 to 999 are valid and anything outside becomes the
// marker -1000. The block size keeps its own default; a test that needs small blocks sets
// blockBytes afterwards.
StationFileSettings Settings(const std::filesystem::path& file, StationDate start, double nodata = 999,
                             int additionalColumns = 0) {
    StationFileSettings settings;
    settings.variableName = "temperature";
    settings.fileName = file.string();
    settings.additionalColumns = additionalColumns;
    settings.nodata = nodata;
    settings.start = start;
    return settings;
}

// Runs the two opening steps in the order they depend on: the header gives the number of stations,
// which the search needs to read the values of the start record. On return the start record is the
// current one. Tests of a failure in either step call them separately instead.
StationDataFile OpenAtStart(DiagnosticsLog& log, StationFileSettings settings) {
    StationDataFile file(log, std::move(settings));
    file.ReadStationDescription();
    file.FindStartDateInStationFile();
    return file;
}

std::string Numbers(const std::vector<double>& values, double marker) {
    std::ostringstream out;
    // Station arrays are 1-based, so element 0 is skipped; an array without stations still has
    // that one element and gives an empty string.
    for (std::size_t i = 1; i < values.size(); ++i) {
        if (i > 1) out << ',';
        // Passing kNoMarker turns this branch off, which is how altitudes and coordinates are
        // printed as plain numbers.
        if (values[i] == marker) out << 'm';
        else out << values[i];
    }
    return out.str();
}

// The current record as "year-month-day-hour:values uflag", the marker shown as m.
std::string Describe(const StationDataFile& file) {
    const StationDate& d = file.currentDate();
    std::ostringstream out;
    out << d.year << '-' << d.month << '-' << d.day << '-' << d.hour << ':'
        << Numbers(file.currentValues(), file.missingValue()) << " u" << file.uniformFlag();
    return out.str();
}

// The start record and every record delivered after it, up to the end
// flag, which leaves the last record current.
std::string Walk(StationDataFile& file, DateCode endCode) {
    std::string last = Describe(file);
    std::string out = last;
    bool end = false;
    // The bound keeps a reader that does not set the end flag from hanging the test. The longest
    // file walked here has 26 records, far below it.
    for (int i = 0; i < 1000; ++i) {
        file.GetNextStationRecord(endCode, end);
        // Leaves before appending: at the end the last record is still current and would otherwise
        // be listed twice.
        if (end) break;
        last = Describe(file);
        out += " | " + last;
    }
    // Asks once more beyond the end. The repeated call has to leave the date, the values and the
    // flag of the last record as they were.
    file.GetNextStationRecord(endCode, end);
    EXPECT_EQ(Describe(file), last);
    return out + " | end";
}

// Reads 72 hourly records of three days in blocks of ten. After the start record of hour 1 there
// are 70 left, seven full blocks; after hour 5 there are 66, six full blocks and one of six
// records. The two starts thus reach the end of the file once exactly at a block boundary and once
// inside a block.
TEST(StationFile, WalksHourlyRecordsThroughBlockRefillsToTheEnd) {
    // From hour 1 the rest fills whole blocks; from hour 5 the last block is partial.
    for (const int startHour : {1, 5}) {
        SCOPED_TRACE(startHour);
        TempDir dir;
        std::ostringstream text;
        text << "title\nYY MM DD HH EXTRA 100 200 300\nYY MM DD HH EXTRA 1 2 3\nYY MM DD HH EXTRA 4 5 6\nnames\n";
        // k counts the hours from the first record. For k = 30 the line is "2000 1 2 6 x30 30 30.5
        // -5000": day 1 + 30 / 24 = 2, hour 30 % 24 = 6. Every tenth line has -5000 as third
        // value, which is outside -999..999 and must come back as the marker.
        for (int k = 0; k < 72; ++k) {
            text << "2000 1 " << 1 + k / 24 << ' ' << k % 24 << " x" << k << ' ' << k << ' ' << k + 0.5 << ' '
                 << (k % 10 == 0 ? "-5000" : "7") << '\n';
        }
        const auto path = dir / "t.txt";
        WriteFile(path, text.str());
        LogCapture capture;
        StationFileSettings settings = Settings(path, {2000, 1, 1, startHour}, 999, 1);
        // A record takes 8 bytes for each of the three values and the unused element 0, plus 32
        // more, so 64 bytes; 640 bytes therefore hold ten records.
        settings.blockBytes = 10 * (8 * 4 + 32);  // ten records per block
        std::vector<StationDataFile> files;
        files.push_back(OpenAtStart(capture.log(), settings));
        // The reference stays valid because the vector gets no further element.
        StationDataFile& file = files[0];
        EXPECT_EQ(file.stationCount(), 3);
        EXPECT_EQ(Numbers(file.altitude(), kNoMarker), "100,200,300");
        EXPECT_EQ(Numbers(file.y(), kNoMarker), "4,5,6");
        EXPECT_EQ(file.blockCapacity(), 10);
        // One past the capacity of ten: right after the start search no record of a block is
        // waiting, so the first request has to read one.
        EXPECT_EQ(file.nextIndex(), 11);
        EXPECT_EQ(Describe(file), "2000-1-1-" + std::to_string(startHour) + ":" + std::to_string(startHour) + "," +
                                      std::to_string(startHour) + ".5,7 u0");

        StationDate date;
        bool end = false;
        int delivered = 0;
        // Begins one hour after the start, since the start record is already current and is not
        // delivered a second time.
        for (int k = startHour + 1; k < 72; ++k) {
            ReadNextStationRecords(files, kNoEnd, end, date, capture.log());
            ASSERT_FALSE(end) << k;
            // ASSERT rather than EXPECT, because after one lost or repeated record each later
            // comparison would fail as well.
            ASSERT_EQ(date, (StationDate{2000, 1, 1 + k / 24, k % 24}));
            std::ostringstream expected;
            expected << k << ',' << k + 0.5 << ',' << (k % 10 ? "7" : "m");
            ASSERT_EQ(Numbers(file.currentValues(), file.missingValue()), expected.str());
            ++delivered;
        }
        EXPECT_EQ(delivered, 71 - startHour);
        ReadNextStationRecords(files, kNoEnd, end, date, capture.log());
        EXPECT_TRUE(end);
        // The last record stays current with its date, and nothing moves any more.
        EXPECT_EQ(date, (StationDate{2000, 1, 3, 23}));
        EXPECT_EQ(Describe(file), "2000-1-3-23:71,71.5,7 u0");
        ReadNextStationRecords(files, kNoEnd, end, date, capture.log());
        EXPECT_EQ(date, (StationDate{2000, 1, 3, 23}));
        // The position saved for the next block read has reached the file size, so the whole file
        // was consumed, in the partial last block too.
        EXPECT_EQ(file.savedPosition(), static_cast<std::int64_t>(std::filesystem::file_size(path)));
        // Searches for the text instead of comparing the whole capture, so further log entries do
        // not matter. The number in brackets is the station count from the header.
        EXPECT_NE(capture.Take().find("reading station description for temperature from " + path.string() +
                                      " ...\n (3) Stationen \nlooking for starting date 1.1.2000 for temperature in " +
                                      path.string() + ".\n"),
                  std::string::npos);
    }
}

// One file and the text Walk must return for it. The marker follows from nodata as -nodata-1, and
// walk shows it as m.
struct RecordCase {
    const char* name;
    std::string records;  // after the header of three stations
    StationDate start;
    DateCode end;
    double nodata;
    std::string walk;
};

// The start record's uniform flag is set as every other record's.
TEST(StationFile, RecordCases) {
    // Makes the line so long that a reader cutting lines at a fixed length could take the rest,
    // which ends in something like a record of hour 7, for a line of its own.
    const std::string longTail(1500, '9');
    // The flag u is 1 when the valid values of a record are equal; missing ones do not count, so
    // "m,m,-9999" and "m,m,m" are uniform. Year 85 is read as 1985 and year 0 as 1900, but a line
    // with year, month, day and hour all 0 ends the data. Dates are not required to rise: 1900 is
    // delivered after 2005. With an end code, the record of the end date itself is still
    // delivered.
    const RecordCase cases[] = {
        {"values outside -N..N become the marker -N-1", "2000 1 1 0 9999.5 -10000 -9999\n2000 1 1 1 -12000 10000 5\n",
         {2000, 1, 1, 0}, kNoEnd, 9999, "2000-1-1-0:m,m,-9999 u1 | 2000-1-1-1:m,m,5 u1 | end"},
        {"valid extremes are kept and unequal values clear the flag", "2000 1 1 0 1 1 1\n2000 1 1 1 9999 -9999 9999\n",
         {2000, 1, 1, 0}, kNoEnd, 9999, "2000-1-1-0:1,1,1 u1 | 2000-1-1-1:9999,-9999,9999 u0 | end"},
        {"two-digit years and year 0", "85 1 1 0 1 2 3\n2005 1 1 1 1 1 1\n0 1 1 0 4 5 6\n", {1985, 1, 1, 0}, kNoEnd,
         999, "1985-1-1-0:1,2,3 u0 | 2005-1-1-1:1,1,1 u1 | 1900-1-1-0:4,5,6 u0 | end"},
        {"the end marker ends the data and the last record keeps its date",
         "2000 1 1 0 1 2 3\n2000 1 1 1 4 5 6\n0 0 0 0 7 8 9\n2000 1 1 2 7 8 9\n", {2000, 1, 1, 0}, kNoEnd, 999,
         "2000-1-1-0:1,2,3 u0 | 2000-1-1-1:4,5,6 u0 | end"},
        {"daily records of hour 24 end with the record of the end date",
         "2000 12 30 24 1 1 1\n2000 12 31 24 2 2 2\n2001 1 1 24 3 3 3\n", {2000, 12, 30, 24},
         MakeDateCode(2000, 12, 31, 24), 999, "2000-12-30-24:1,1,1 u1 | 2000-12-31-24:2,2,2 u1 | end"},
        {"a start date on an unterminated last line", "2000 1 1 0 1 2 3\n2000 1 1 1 4 5 6", {2000, 1, 1, 1}, kNoEnd,
         999, "2000-1-1-1:4,5,6 u0 | end"},
        {"a short line keeps the marker for the values it lacks", "2000 1 1 0 1\n2000 1 1 1 4 x 6\n2000 1 1 2\n",
         {2000, 1, 1, 0}, kNoEnd, 999, "2000-1-1-0:1,m,m u1 | 2000-1-1-1:4,m,m u1 | 2000-1-1-2:m,m,m u1 | end"},
        {"the rest of an over-long line is not a record",
         "2000 1 1 0 1 2 3 " + longTail + " 2000 1 1 7 9 9 9\n2000 1 1 1 4 5 6\n", {2000, 1, 1, 0}, kNoEnd, 999,
         "2000-1-1-0:1,2,3 u0 | 2000-1-1-1:4,5,6 u0 | end"},
        {"blank lines between records are passed over", "2000 1 1 0 1 2 3\n\n  \n2000 1 1 1 4 5 6\n\n", {2000, 1, 1, 0},
         kNoEnd, 999, "2000-1-1-0:1,2,3 u0 | 2000-1-1-1:4,5,6 u0 | end"},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "s.txt", kHeader + c.records);
        LogCapture capture;
        StationDataFile file = OpenAtStart(capture.log(), Settings(dir / "s.txt", c.start, c.nodata));
        // Comparing the whole walk also catches records that are dropped, repeated or delivered
        // after the end.
        EXPECT_EQ(Walk(file, c.end), c.walk);
    }
}

// The names line is about 3400 characters long and full of text that looks like the start record.
// If only a part of it were skipped, the search could match the remainder and deliver 9,9,9
// instead of 1,2,3.
TEST(StationFile, OverlongStationNamesAreSkippedWhole) {
    TempDir dir;
    std::string names = "names";
    for (int i = 0; i < 200; ++i) names += " 2000 1 1 0 9 9 9";
    WriteFile(dir / "s.txt", "title\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\nYY MM DD HH 1 2 3\n" + names +
                                 "\n2000 1 1 0 1 2 3\n");
    LogCapture capture;
    StationDataFile file = OpenAtStart(capture.log(), Settings(dir / "s.txt", {2000, 1, 1, 0}));
    EXPECT_EQ(Describe(file), "2000-1-1-0:1,2,3 u0");
}

TEST(StationFile, HeaderLabelsAndStationCount) {
    struct Case {
        const char* name;
        std::string lines;  // lines 2 to 4
        int additionalColumns;
        std::string expected;  // n; altitudes; x; y
    };
    const Case cases[] = {
        {"four labels, three numbers", "a b c d 100 200 300\na b c d 1 2 3\na b c d 4 5 6\n", 0,
         "3;100,200,300;1,2,3;4,5,6"},
        {"an additional column takes a fifth label", "a b c d 100 200 300\na b c d 1 2 3\na b c d 4 5 6\n", 1,
         "2;200,300;2,3;5,6"},
        {"a word after the numbers shifts lines 3 and 4", "a b c d 100 200 300 end\na b c d 1 2 3\na b c d 4 5 6\n",
         0, "3;100,200,300;0,1,2;0,4,5"},
        {"tabs separate labels too, and lines may be long", "a\tb\t c d " + std::string(9000, ' ') + "7 8\n" +
                                                                  "a b c d 1 2\na b c d 3 4\n",
         0, "2;7,8;1,2;3,4"},
        {"no number on line 2: no station", "a b c d\na b c d\na b c d\n", 0, "0;;;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        WriteFile(dir / "s.txt", "title\n" + c.lines + "names\n2000 1 1 0 1 2 3\n");
        LogCapture capture;
        StationDataFile file(capture.log(), Settings(dir / "s.txt", {2000, 1, 1, 0}, 999, c.additionalColumns));
        file.ReadStationDescription();
        EXPECT_EQ(std::to_string(file.stationCount()) + ";" + Numbers(file.altitude(), kNoMarker) + ";" +
                      Numbers(file.x(), kNoMarker) + ";" + Numbers(file.y(), kNoMarker),
                  c.expected);
        // The value array is sized by the header step already, one element longer than the station
        // count because of the unused element 0.
        EXPECT_EQ(file.currentValues().size(), static_cast<std::size_t>(file.stationCount()) + 1);
    }
}

// Zero stations is a legal file: records are still found and delivered by date, the surplus 5 on
// the last line is ignored, and a record without values counts as uniform.
TEST(StationFile, NoStationsGiveUniformRecordsWithoutValues) {
    TempDir dir;
    WriteFile(dir / "s.txt", "title\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nnames\n2000 1 1 0\n2000 1 1 1 5\n");
    LogCapture capture;
    StationDataFile file = OpenAtStart(capture.log(), Settings(dir / "s.txt", {2000, 1, 1, 0}));
    EXPECT_EQ(Walk(file, kNoEnd), "2000-1-1-0: u1 | 2000-1-1-1: u1 | end");
}

// The four capacities agree with 2097152 bytes divided by 8 * (stations + 1) + 32 and rounded
// down, but at least 1. For 50 stations that is 2097152 / 440 = 4766; for 300000 a single record
// is larger than the block, and one record is still held.
TEST(StationFile, BlockCapacityForStationCounts) {
    const std::pair<int, std::int64_t> cases[] = {{50, 4766}, {3, 32768}, {0, 52428}, {300000, 1}};
    for (const auto& [stations, capacity] : cases) EXPECT_EQ(StationBlockCapacity(stations), capacity) << stations;
}

// The records match the wanted date only in part: hour 5 on another day, the right day with hour
// 0. A search that left out the day, the month or the hour would stop early at one of them.
TEST(StationFile, MissingStartDateIsError51AfterTheWholeFile) {
    TempDir dir;
    const auto path = dir / "s.txt";
    WriteFile(path, kHeader +
                        "2000 1 1 0 1 2 3\n2000 1 1 5 1 2 3\n2000 1 2 0 1 2 3\n2000 2 1 24 1 2 3\n2000 3 1 0 1 2 3\n");
    LogCapture capture;
    StationDataFile file(capture.log(), Settings(path, {2000, 3, 1, 5}));
    file.ReadStationDescription();
    capture.Take();
    EXPECT_EQ(ThrownCode([&] { file.FindStartDateInStationFile(); }), 51);
    EXPECT_EQ(capture.Take(), "looking for starting date 1.3.2000 for temperature in " + path.string() +
                                  "...\nfile " + path.string() + " dosnt contain date 1.3.2000, hour 5(feof)!\n");
}

// The header step, the start search and the block read each open the path anew, so each can fail
// by itself. The three scopes take the file away before one of these steps.
TEST(StationFile, FilesThatCannotBeOpenedAreError49) {
    TempDir dir;
    const auto path = dir / "s.txt";
    LogCapture capture;
    {
        StationDataFile file(capture.log(), Settings(path, {2000, 1, 1, 0}));
        EXPECT_EQ(ThrownCode([&] { file.ReadStationDescription(); }), 49);
        EXPECT_EQ(capture.Take(), "reading station description for temperature from " + path.string() +
                                      " ...\n\nerror opening " + path.string() + "\n");
    }
    {
        WriteFile(path, kHeader + "2000 1 1 0 1 2 3\n");
        StationDataFile file(capture.log(), Settings(path, {2000, 1, 1, 0}));
        file.ReadStationDescription();
        std::filesystem::remove(path);
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { file.FindStartDateInStationFile(); }), 49);
        // Compares only the end of the text, because the search announces itself before it tries
        // to open the file.
        EXPECT_TRUE(capture.Take().ends_with("\nerror opening file " + path.string() + "\n"));
    }
    {
        WriteFile(path, kHeader + "2000 1 1 0 1 2 3\n2000 1 1 1 1 2 3\n");
        StationDataFile file = OpenAtStart(capture.log(), Settings(path, {2000, 1, 1, 0}));
        std::filesystem::remove(path);
        capture.Take();
        bool end = false;
        // The start record is already in memory, but the next one needs a block, and reading it
        // opens the file again.
        EXPECT_EQ(ThrownCode([&] { file.GetNextStationRecord(kNoEnd, end); }), 49);
        EXPECT_EQ(capture.Take(), "\nerror opening file " + path.string() + "\n");
    }
}

// File b lacks hour 1. Both files start at hour 0; the next step brings a to hour 1 and b to hour
// 2, and the differing dates are the error.
TEST(StationFile, FilesOutOfStepAreError73) {
    TempDir dir;
    WriteFile(dir / "a.txt", kHeader + "2000 1 1 0 1 2 3\n2000 1 1 1 1 2 3\n2000 1 1 2 1 2 3\n");
    WriteFile(dir / "b.txt", kHeader + "2000 1 1 0 1 2 3\n2000 1 1 2 1 2 3\n");
    LogCapture capture;
    std::vector<StationDataFile> files;
    files.push_back(OpenAtStart(capture.log(), Settings(dir / "a.txt", {2000, 1, 1, 0})));
    files.push_back(OpenAtStart(capture.log(), Settings(dir / "b.txt", {2000, 1, 1, 0})));
    CheckSameStations(files[0], files[1], capture.log());
    capture.Take();
    StationDate date;
    bool end = false;
    EXPECT_EQ(ThrownCode([&] { ReadNextStationRecords(files, kNoEnd, end, date, capture.log()); }), 73);
    EXPECT_EQ(capture.Take(), "error reading date from stationfiles:\nfile " + (dir / "a.txt").string() +
                                  ": YYYY=2000, MM=1, DD=1, HH=1\nfile " + (dir / "b.txt").string() +
                                  ": YYYY=2000, MM=1, DD=1, HH=2\n\n");
    // The date handed back is that of the first file, even though the call ends in an error.
    EXPECT_EQ(date, (StationDate{2000, 1, 1, 1}));

    // The end of the first file ends the variable; the second one then stays where it is.
    WriteFile(dir / "c.txt", kHeader + "2000 1 1 0 1 2 3\n0 0 0 0\n");
    files.clear();
    files.push_back(OpenAtStart(capture.log(), Settings(dir / "c.txt", {2000, 1, 1, 0})));
    files.push_back(OpenAtStart(capture.log(), Settings(dir / "a.txt", {2000, 1, 1, 0})));
    ReadNextStationRecords(files, kNoEnd, end, date, capture.log());
    EXPECT_TRUE(end);
    EXPECT_EQ(date, (StationDate{2000, 1, 1, 0}));
    EXPECT_EQ(files[1].currentDate(), date);
}

// File b differs from a only in the x of station 2, 2.5 against 2. File c has just the first two
// stations of a, with equal altitudes and coordinates, so the count alone gives it away. The
// messages name the second argument of CheckSameStations first.
TEST(StationFile, FilesWithOtherStationsAreError73) {
    TempDir dir;
    WriteFile(dir / "a.txt", kHeader + "2000 1 1 0 1 2 3\n");
    WriteFile(dir / "b.txt", "t\nY M D H 100 200 300\nY M D H 1 2.5 3\nY M D H 4 5 6\nn\n2000 1 1 0 1 2 3\n");
    WriteFile(dir / "c.txt", "t\nY M D H 100 200\nY M D H 1 2\nY M D H 4 5\nn\n2000 1 1 0 1 2\n");
    LogCapture capture;
    const StationDataFile a = OpenAtStart(capture.log(), Settings(dir / "a.txt", {2000, 1, 1, 0}));
    const StationDataFile b = OpenAtStart(capture.log(), Settings(dir / "b.txt", {2000, 1, 1, 0}));
    const StationDataFile c = OpenAtStart(capture.log(), Settings(dir / "c.txt", {2000, 1, 1, 0}));
    capture.Take();
    EXPECT_EQ(ThrownCode([&] { CheckSameStations(a, b, capture.log()); }), 73);
    EXPECT_EQ(capture.Take(), "\n------- Error 73 in Interpolation input data ---------\n"
                              "Altitude and/or coordinates of station 2 are different in\n"
                              "meteorological station files " +
                                  b.fileName() + "\nH: 200,\tX: 2.5\tY: 5\nand\n" + a.fileName() +
                                  "\nH: 200,\tX: 2\tY: 5\n"
                                  "These data has to be identical in both files for interpolation method 6\n"
                                  "------- Program terminated due to input data error ---------\n\n\n");
    EXPECT_EQ(ThrownCode([&] { CheckSameStations(a, c, capture.log()); }), 73);
    EXPECT_EQ(capture.Take(), "\n------- Error 73 in Interpolation input data ---------\n"
                              "meteorological station files " +
                                  c.fileName() + " \nand " + a.fileName() +
                                  " contain a different number of stations \n(2 and 3, resp.)\n"
                                  "these data has to be identical in both files for interpolation method 6\n"
                                  "------- Program terminated due to input data error ---------\n\n\n");
}

TEST(StationFile, UnreadableRecordDateIsError73NamingTheLine) {
    TempDir dir;
    const auto path = dir / "s.txt";
    WriteFile(path, kHeader + "units\n2000 1 1 0 1 2 3\n2000 1 1 1 1 2 3\n2000 1 x 2 1 2 3\n");
    LogCapture capture;
    // A line without a date before the start is passed over by the search.
    StationDataFile file = OpenAtStart(capture.log(), Settings(path, {2000, 1, 1, 0}));
    capture.Take();
    bool end = false;
    EXPECT_EQ(ThrownCode([&] { file.GetNextStationRecord(kNoEnd, end); }), 73);
    EXPECT_EQ(capture.Take(),
              "error reading date from station file " + path.string() + ", line 9: 2000 1 x 2 1 2 3\n");
}

TEST(StationFile, RecordsWithMissingOrUnreadableValuesWarnWithFileLineAndStation) {
    struct Case {
        const char* name;
        std::string records;  // after the header of three stations, from line 6
        DateCode end;
        std::string warnings;  // console text after the start search
    };
    const Case cases[] = {
        {"a value too few", "2000 1 1 0 1 2 3\n2000 1 1 1 4 5\n", kNoEnd,
         ", line 7: the record ends after 2 of 3 values; station 3 counts as missing in this record\n"},
        {"an item that is not a number", "2000 1 1 0 1 2 3\n2000 1 1 1 4 NA 6\n", kNoEnd,
         ", line 7: the item \"NA\" for station 2 is not a number; stations 2 to 3 count as missing in this "
         "record\n"},
        {"the start record", "2000 1 1 0 x 2 3\n2000 1 1 1 4 5 6\n", kNoEnd,
         ", line 6: the item \"x\" for station 1 is not a number; stations 1 to 3 count as missing in this record\n"},
        {"records behind the model end are read ahead but never warn", "2000 1 1 0 1 2 3\n2000 1 1 1 4 5 6\n2000 1 1 2 7\n",
         MakeDateCode(2000, 1, 1, 1), ""},
        {"values outside -N..N are missing without a warning", "2000 1 1 0 1 2 3\n2000 1 1 1 4 5 -5000\n", kNoEnd, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = dir / "s.txt";
        WriteFile(path, kHeader + c.records);
        LogCapture capture;
        StationDataFile file(capture.log(), Settings(path, {2000, 1, 1, 0}));
        file.ReadStationDescription();
        capture.Take();
        file.FindStartDateInStationFile();
        // The returned text is not needed; the walk only has to deliver the records, since a
        // warning appears when its record is delivered and not when it is read ahead.
        Walk(file, c.end);
        std::string console = capture.Take();
        // The start search's own entry comes first.
        console.erase(0, console.find('\n') + 1);
        EXPECT_EQ(console, c.warnings.empty() ? "" : "station file " + path.string() + c.warnings);
        // Adds nothing here, because a case has at most one such record and its warning has
        // already been printed.
        file.ReportProblemCount();
        EXPECT_EQ(capture.Take(), "");
    }
}

TEST(StationFile, TenRecordWarningsPerFileThenTheCountAtTheEnd) {
    TempDir dir;
    std::string records = "2000 1 1 0 1 2 3\n";
    for (int k = 1; k <= 25; ++k) records += "2000 1 1 " + std::to_string(k) + " 1 NA 3\n";
    const auto path = dir / "s.txt";
    WriteFile(path, kHeader + records);
    LogCapture capture;
    StationDataFile file = OpenAtStart(capture.log(), Settings(path, {2000, 1, 1, 0}));
    capture.Take();
    Walk(file, kNoEnd);
    const std::string console = capture.Take();
    int warnings = 0;
    // Each warning contains the phrase once, so counting the phrase counts the warnings.
    for (std::size_t at = console.find("is not a number"); at != std::string::npos;
         at = console.find("is not a number", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 10);
    EXPECT_NE(console.find(", line 16: the item \"NA\""), std::string::npos) << console;
    EXPECT_EQ(console.find(", line 17:"), std::string::npos) << console;
    EXPECT_EQ(file.problemRecordCount(), 25);
    file.ReportProblemCount();
    EXPECT_EQ(capture.Take(), "station file " + path.string() +
                                  ": 25 records with missing or unreadable values, the first 10 of them reported above\n");
}

}  // namespace
