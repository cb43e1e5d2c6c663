#include "framework/time_series_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"

using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

std::string Rows(int count, int firstHour = 0) {
    std::ostringstream out;
    for (int i = 0; i < count; ++i) out << "2014 1 1 " << firstHour + i << " " << i << " " << i + 0.5 << " -1\n";
    return out.str();
}

TEST(TimeSeriesFile, HeaderLinesColumnsAndValues) {
    TempDir dir;
    WriteFile(dir / "q.txt", "YYYY MM DD HH gauge1 gauge2 gauge3\n -comment\n2014 1 1 0 3.5 4.5 -9999\n2014 1 1 1 1 2 3\n");
    TimeSeriesFileBuffer reader((dir / "q.txt").string(), 0, 100000);
    EXPECT_EQ(reader.state(), TimeSeriesFileBuffer::kLastBlock);
    EXPECT_EQ(reader.columnCount(), 3);
    int y, m, d, h;
    reader.GetRowDate(y, m, d, h);
    EXPECT_EQ(y, 2014);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(reader.GetValue(0), 3.5);
    EXPECT_EQ(reader.GetValue(2), -9999);
    EXPECT_EQ(reader.GetValue(3), -9999);
    EXPECT_EQ(reader.GetValue(-1), -9999);
    reader.NextRow();
    EXPECT_EQ(reader.GetValue(2), 3);
    // Step back and forth re-reads the current row; past the last row the state is final.
    reader.MoveRow(-1);
    reader.NextRow();
    EXPECT_EQ(reader.GetValue(2), 3);
    reader.NextRow();
    EXPECT_EQ(reader.state(), TimeSeriesFileBuffer::kPastEnd);
    EXPECT_EQ(reader.GetValue(2), 3);  // the cursor stays on the last row
    reader.SetRow(-1);
    reader.NextRow();
    EXPECT_EQ(reader.GetValue(0), 3.5);

    TimeSeriesFileBuffer second;
    EXPECT_EQ(second.Open((dir / "q.txt").string(), 0, 100000), 2);
    EXPECT_EQ(second.Open((dir / "q.txt").string(), 0, 100000), 0);  // already opened
}

TEST(TimeSeriesFile, BlocksReloadAcrossTheFile) {
    for (const int rowCount : {6001, 5000}) {  // a partial last block, and an exact multiple of the block
        TempDir dir;
        WriteFile(dir / "q.txt", "header\n" + Rows(rowCount));
        TimeSeriesFileBuffer reader;
        EXPECT_EQ(reader.Open((dir / "q.txt").string(), 0, 100000), 1);
        EXPECT_EQ(reader.blockRows(), 2500);
        int seen = 0;
        while (reader.state() != TimeSeriesFileBuffer::kPastEnd) {
            ASSERT_EQ(reader.GetValue(0), seen) << rowCount;
            int y, m, d, h;
            reader.GetRowDate(y, m, d, h);
            ASSERT_EQ(h, seen);
            ++seen;
            reader.NextRow();
            if (seen == 2500) {
                EXPECT_EQ(reader.cursor(), 0);  // first row of the next block
            }
        }
        EXPECT_EQ(seen, rowCount);
    }
}

TEST(TimeSeriesFile, DataEndWithFewerThanTenBytesLeft) {
    struct Case {
        const char* tail;
        int rows;
        int finalState;
    };
    // The bytes left after the last number of row 2 are its newline and the tail.
    const Case cases[] = {
        {"\n\n   \n", 2, TimeSeriesFileBuffer::kPastEnd},     // 7 bytes: no row
        {"       \n", 2, TimeSeriesFileBuffer::kPastEnd},       // 9 bytes: no row
        {"        \n", 2, TimeSeriesFileBuffer::kUnreadable},   // 10 blank bytes are read as a row and fail
        {"1 1 1 0 5", 3, TimeSeriesFileBuffer::kPastEnd},        // 10 bytes, the shortest row there is
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteFile(dir / "q.txt", std::string("2014 1 1 0 1\n2014 1 1 1 2\n") + c.tail);
        TimeSeriesFileBuffer reader((dir / "q.txt").string(), 0, 1000);
        EXPECT_EQ(reader.blockRows(), c.rows) << c.tail;
        for (int i = 0; i < 5; ++i) reader.NextRow();
        EXPECT_EQ(reader.state(), c.finalState) << c.tail;
    }
}

TEST(TimeSeriesFile, FailureStates) {
    TempDir dir;
    TimeSeriesFileBuffer missing;
    EXPECT_EQ(missing.Open((dir / "none.txt").string(), 0, 1000), 3);
    EXPECT_EQ(missing.state(), TimeSeriesFileBuffer::kOpenFailed);
    missing.NextRow();  // callers step to their start row before they look at the state
    EXPECT_EQ(missing.state(), TimeSeriesFileBuffer::kOpenFailed);

    WriteFile(dir / "comments.txt", "# a\n# b\n");
    TimeSeriesFileBuffer comments((dir / "comments.txt").string(), 0, 1000);
    EXPECT_EQ(comments.state(), TimeSeriesFileBuffer::kUnreadable);

    // One value too many shifts the rows behind it: the extra value becomes the next year.
    WriteFile(dir / "shifted.txt", "2014 1 1 0 1 2\n2014 1 1 1 1 2 7\n2014 1 1 2 1 2\n2014 1 1 3 1 2\n");
    TimeSeriesFileBuffer shifted((dir / "shifted.txt").string(), 0, 1000);
    shifted.NextRow();
    shifted.NextRow();
    int y, m, d, h;
    shifted.GetRowDate(y, m, d, h);
    EXPECT_EQ(y, 7);
    EXPECT_EQ(m, 2014);

    WriteFile(dir / "baddate.txt", "# head\n2014 x 1 0 1 2\n");
    try {
        TimeSeriesFileBuffer reader((dir / "baddate.txt").string(), 0, 1000);
        ADD_FAILURE() << "a first data line without a readable date is not buffered";
    } catch (int code) {
        EXPECT_EQ(code, 201);
    }

    WriteFile(dir / "bad.txt", "2014 1 1 0 1 2\n2014 1 1 1 x 2\n2014 1 1 2 1 2\n");
    TimeSeriesFileBuffer bad((dir / "bad.txt").string(), 0, 1000);
    EXPECT_EQ(bad.state(), TimeSeriesFileBuffer::kUnreadable);
    EXPECT_EQ(bad.blockRows(), 1);
    EXPECT_EQ(bad.GetValue(0), 1);
    bad.NextRow();
    EXPECT_EQ(bad.state(), TimeSeriesFileBuffer::kUnreadable);
}

}  // namespace
