/*
 * Writes small regression files and grid lists into the log capture's directory, reads them back
 * through RegressionFile and GridListFile, and compares dates, coefficients, open state, thrown
 * codes and log text. The same rows can be rendered as text or as binary records, so both
 * decodings are held to one expectation. A reader is first positioned by its find-start call,
 * which already delivers the first record, and is then stepped until the end flag is set. The
 * fixtures own the reader, so a reference from an open helper is good only until the next open.
 */
#include "meteo/regression_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "meteo/grid_list.h"

using testing_support::WriteFile;

namespace {

constexpr double N = 9999;

struct Row {
    std::int64_t year, month, day, hour;
    std::vector<double> values;  // the eleven coefficients
};

// Seventeen significant digits identify a double uniquely, so a value can survive the trip through
// text bit for bit, which the comparison with the binary records relies on. A line may be cut
// short by giving the row fewer values.
std::string TextLine(const Row& row) {
    std::string line = std::to_string(row.year) + " " + std::to_string(row.month) + " " + std::to_string(row.day) +
                       " " + std::to_string(row.hour);
    char number[64];
    for (double v : row.values) {
        std::snprintf(number, sizeof number, " %.17g", v);
        line += number;
    }
    return line + "\n";
}

// Records follow each other without header or separator: four integers and eleven doubles of 8
// bytes, 120 bytes per full row. Shifting emits the low byte first whatever the host's byte order,
// so the year 2021 (0x7E5) starts with E5 07.
std::string Binary(const std::vector<Row>& rows) {
    std::string bytes;
    const auto put = [&](std::uint64_t bits) {
        for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<char>(bits >> (8 * i) & 0xff));
    };
    for (const Row& row : rows) {
        for (std::int64_t v : {row.year, row.month, row.day, row.hour}) put(static_cast<std::uint64_t>(v));
        for (double v : row.values) {
            std::uint64_t bits = 0;
            // Copying the bytes is the defined way to get at the bit pattern; reading the double
            // through an integer pointer would not be.
            std::memcpy(&bits, &v, 8);
            put(bits);
        }
    }
    return bytes;
}

// Returns the fields in the order of the file columns, so the result compares index by index with
// Row::values. The arrays a and b are used from index 1.
std::vector<double> Coefficients(const RegressionCoefficients& r) {
    return {r.a[1], r.b[1], r.zLow, r.a[2], r.b[2], r.zUp, r.a[3], r.b[3], r.c0, r.gx, r.gy};
}

// Month, day and hour take two decimal digits each, so stamps sort in time order: 1 April 2021,
// hour 2, becomes 2021040102.
std::int64_t Stamp(const StationDate& d) { return d.year * 1000000 + d.month * 10000 + d.day * 100 + d.hour; }

class RegressionInput : public testing::Test {
protected:
    std::string Path(const std::string& name) const { return (capture.dir() / name).string(); }

    // Destroys the previous reader, so a reference from an earlier call must not be used again.
    RegressionFile& Open(const std::string& content, StationDate start = {2021, 4, 1, 0},
                         std::int64_t blockRecords = 16384) {
        WriteFile(Path("regression.dat"), content);
        RegressionFileSettings s{"temperature", Path("regression.dat"), N, start, blockRecords};
        file = std::make_unique<RegressionFile>(capture.log(), s);
        return *file;
    }

    // Dates and coefficients of every record from the start on, up to the end flag.
    std::vector<std::pair<std::int64_t, std::vector<double>>> ReadAll(RegressionFile& input, DateCode end,
                                                                      bool decidesEnd = true) {
        // The same object goes to each call and is not reset in between, which lets values of one
        // record carry over into a shorter one.
        RegressionCoefficients current;
        input.FindStartDateInRegressionFile(current);
        std::vector<std::pair<std::int64_t, std::vector<double>>> records{
            {Stamp(input.currentDate()), Coefficients(current)}};
        bool ended = false;
        // The bound turns a missing end flag into a failed expectation instead of an endless loop.
        // The call that sets the flag adds no record.
        for (int guard = 0; guard < 100; ++guard) {
            input.GetNextRegressionRecord(end, decidesEnd, ended, current);
            if (ended) break;
            records.emplace_back(Stamp(input.currentDate()), Coefficients(current));
        }
        EXPECT_TRUE(ended);
        return records;
    }

    LogCapture capture;
    std::unique_ptr<RegressionFile> file;
};

// Later than the dates of the tests that use it, so there the data run out before the end date is
// reached.
const DateCode kFarEnd = MakeDateCode(2030, 1, 1, 0);

// Thirds and a small quadratic term give mostly long decimals, such as 1/3 - 1e-7 for h = 0, k =
// 1, so digits lost in the text form would show.
std::vector<Row> SomeRows() {
    std::vector<Row> rows;
    for (int h = 0; h < 5; ++h) {
        std::vector<double> v;
        for (int k = 0; k < 11; ++k) v.push_back(0.1 * h + k / 3.0 - 1e-7 * k * k);
        rows.push_back({2021, 4, 1, h, v});
    }
    return rows;
}

TEST_F(RegressionInput, TextAndBinaryRecordsGiveIdenticalCoefficients) {
    std::vector<Row> rows = SomeRows();
    // This row lies one hour before the start and must be skipped by the search. It also shifts
    // the results by one against rows, hence rows[i + 1] in the loop below.
    rows.insert(rows.begin(), Row{2021, 3, 31, 23, std::vector<double>(11, 7)});
    std::string text = "jr mo dy hr a1 b1 ...\n";
    for (const Row& row : rows) text += TextLine(row);
    // A block of two records: the refills follow each other.
    const auto fromText = ReadAll(Open(text, {2021, 4, 1, 0}, 2), kFarEnd);
    EXPECT_TRUE(file->isText());
    const auto fromBinary = ReadAll(Open(Binary(rows), {2021, 4, 1, 0}, 2), kFarEnd);
    EXPECT_FALSE(file->isText());
    ASSERT_EQ(fromText.size(), 5u);
    ASSERT_EQ(fromText.size(), fromBinary.size());
    for (std::size_t i = 0; i < fromText.size(); ++i) {
        EXPECT_EQ(fromText[i].first, 2021040100 + static_cast<std::int64_t>(i));
        EXPECT_EQ(fromText[i].first, fromBinary[i].first);
        // Comparing bytes is stricter than ==, which would let 0 and -0 pass as equal.
        EXPECT_EQ(std::memcmp(fromText[i].second.data(), fromBinary[i].second.data(), 11 * sizeof(double)), 0) << i;
        EXPECT_EQ(fromText[i].second, rows[i + 1].values);
    }
}

// The file holds the raw year while the start date uses the shifted one: 85 is found as 1985, 999
// as 2899, and 2005 stays. The second record checks that the shift also applies after the search.
// The end lies in the year 3000 because 2899 is beyond kFarEnd.
TEST_F(RegressionInput, YearsUpTo999Get1900Added) {
    struct Case {
        std::int64_t year, dated;
    };
    for (const Case& c : {Case{85, 1985}, Case{999, 2899}, Case{2005, 2005}}) {
        SCOPED_TRACE(c.year);
        const std::vector<double> v(11, 1);
        const std::vector<Row> rows{{c.year, 4, 1, 0, v}, {c.year, 4, 1, 1, v}};
        for (const std::string& content : {"jr mo\n" + TextLine(rows[0]) + TextLine(rows[1]), Binary(rows)}) {
            const auto records = ReadAll(Open(content, {c.dated, 4, 1, 0}), MakeDateCode(3000, 1, 1, 0));
            ASSERT_EQ(records.size(), 2u);
            EXPECT_EQ(records[1].first, c.dated * 1000000 + 40101);
        }
    }
}

// The row before the start supplies values 4 to 11 of the start record, so rows passed over by the
// search still count. Hour 1 brings only 31 and takes 22 and 23 from hour 0. Reading on past a
// line end would swallow the next date as coefficients.
TEST_F(RegressionInput, ShortLinesKeepThePreviousValuesAndNeverReadTheNextLine) {
    const std::string text =
        "jr mo\n"
        "2021 3 31 23 1 2 3 4 5 6 7 8 9 10 11\n"
        "2021 4 1 0 21 22 23\n"
        "2021 4 1 1 31\n"
        "2021 4 1 2 41 42 43 44 45 46 47 48 49 50 51\n";
    const auto records = ReadAll(Open(text), kFarEnd);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].second, (std::vector<double>{21, 22, 23, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(records[1].first, 2021040101);
    EXPECT_EQ(records[1].second, (std::vector<double>{31, 22, 23, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(records[2].first, 2021040102);
}

// With the end at hour 2, the records of hours 0, 1 and 2 are delivered and the following call
// sets the flag without moving the current date.
TEST_F(RegressionInput, EndMarkerAndEndDateEndTheDataKeepingTheLastDate) {
    std::string text = "jr mo\n";
    for (const Row& row : SomeRows()) text += TextLine(row);
    // Ends with the first record at or above the end date.
    auto records = ReadAll(Open(text), MakeDateCode(2021, 4, 1, 2));
    EXPECT_EQ(records.size(), 3u);
    EXPECT_EQ(Stamp(file->currentDate()), 2021040102);

    const std::vector<Row> rows = SomeRows();
    // The line of zeros stops the reading although a valid row follows it, and the date stays at
    // hour 1.
    text = "jr mo\n" + TextLine(rows[0]) + TextLine(rows[1]) + "0 0 0 0\n" + TextLine(rows[2]);
    records = ReadAll(Open(text), kFarEnd);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_EQ(Stamp(file->currentDate()), 2021040101);

    // Station files decide the end: the end date is not tested here.
    records = ReadAll(Open(Binary(rows)), MakeDateCode(2021, 4, 1, 0), false);
    // The end date equals the date of the first record, yet all five rows arrive, because the flag
    // then comes from the end of the file.
    EXPECT_EQ(records.size(), 5u);
}

// The constructor accepts a file that does not exist; the start search is what throws, with 49. A
// start date that is not found gives 51 instead.
TEST_F(RegressionInput, MissingFileAndMissingStartDateFail) {
    RegressionFileSettings s{"temperature", Path("none.dat"), N, {2021, 4, 1, 0}, 16384};
    RegressionFile missing(capture.log(), s);
    RegressionCoefficients current;
    EXPECT_EQ(ThrownCode([&] { missing.FindStartDateInRegressionFile(current); }), 49);
    EXPECT_NE(capture.Take().find("\nerror opening file " + Path("none.dat")), std::string::npos);

    struct Case {
        const char* name;
        std::string content;
    };
    const std::vector<Row> rows = SomeRows();
    for (const Case& c : {Case{"text", "jr mo\n" + TextLine(rows[1])},
                          // Without the header the text is taken for binary records.
                          Case{"no header", TextLine(rows[0]) + TextLine(rows[1])}}) {
        SCOPED_TRACE(c.name);
        RegressionFile& input = Open(c.content);
        EXPECT_EQ(ThrownCode([&] { input.FindStartDateInRegressionFile(current); }), 51);
        EXPECT_NE(capture.Take().find("\nEOF reached: " + Path("regression.dat") + ", date 1.4.2021, 0. h not found!"),
                  std::string::npos);
    }
}

class GridListInput : public RegressionInput {
protected:
    GridListFile& OpenList(const std::string& entries, int additionalColumns = 0) {
        WriteFile(Path("list.txt"), "title\nYY MM DD HH\nYY MM DD HH\nYY MM DD HH\nnames\n" + entries);
        StationFileSettings s;
        s.variableName = "temperature";
        s.fileName = Path("list.txt");
        s.additionalColumns = additionalColumns;
        s.nodata = N;
        s.start = {2021, 4, 1, 1};
        list = std::make_unique<GridListFile>(capture.log(), s);
        return *list;
    }
    std::unique_ptr<GridListFile> list;
};

// One additional column makes the reader pass over the x before the file name, and the word after
// the name is ignored.
TEST_F(GridListInput, EntriesFollowStepByStepAndAShortListEndsTheData) {
    GridListFile& input = OpenList("2021 4 1 0 x a.asc\n2021 4 1 1 x b.asc rest\n2021 4 1 2 x c.asc\n\n", 1);
    input.FindStartDateInGridList();
    // The search leaves the list closed; the first step leaves it open and goes on with the entry
    // after the start, not with the first one.
    EXPECT_FALSE(input.isOpen());
    EXPECT_EQ(Stamp(input.currentDate()), 2021040101);
    EXPECT_EQ(input.gridFileName(), "b.asc");
    bool ended = false;
    input.ReadNextGridListEntry(kFarEnd, ended);
    EXPECT_TRUE(input.isOpen());
    EXPECT_FALSE(ended);
    EXPECT_EQ(input.gridFileName(), "c.asc");
    input.ReadNextGridListEntry(kFarEnd, ended);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(input.isOpen());
    EXPECT_EQ(Stamp(input.currentDate()), 2021040102);
}

// The entry dated exactly at the end is still delivered. The next step ends the data, closes the
// list and keeps c.asc as the current name, so d.asc is not reached.
TEST_F(GridListInput, EndDateClosesTheList) {
    GridListFile& input = OpenList("2021 4 1 1 b.asc\n2021 4 1 2 c.asc\n2021 4 1 3 d.asc\n");
    input.FindStartDateInGridList();
    bool ended = false;
    const DateCode end = MakeDateCode(2021, 4, 1, 2);
    input.ReadNextGridListEntry(end, ended);
    EXPECT_EQ(input.gridFileName(), "c.asc");
    input.ReadNextGridListEntry(end, ended);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(input.isOpen());
    EXPECT_EQ(input.gridFileName(), "c.asc");
}

TEST_F(GridListInput, MissingStartAndBadEntriesFail) {
    GridListFile& missing = OpenList("2021 4 1 0 a.asc\n2021 4 1 2 c.asc\n");
    EXPECT_EQ(ThrownCode([&] { missing.FindStartDateInGridList(); }), 51);
    EXPECT_NE(capture.Take().find("\nfile " + Path("list.txt") + " dosnt contain date 1.4.2021, hour 1(feof)!"),
              std::string::npos);

    // A date without a file name is an error with code 49, unlike an empty line, which ends the
    // data.
    GridListFile& bad = OpenList("2021 4 1 1 a.asc\n2021 4 1 2\n");
    bad.FindStartDateInGridList();
    bool ended = false;
    EXPECT_EQ(ThrownCode([&] { bad.ReadNextGridListEntry(kFarEnd, ended); }), 49);
    EXPECT_NE(capture.Take().find("error reading grid list " + Path("list.txt") + ", line 7: no grid file name"),
              std::string::npos);
}

}  // namespace
