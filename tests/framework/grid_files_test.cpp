/*
 * Runs a small modelobject through writing, reading and checking grids and level stacks, and
 * compares files, console text and thrown codes with exact expectations. The fixture works in a
 * temporary directory and gives the module its geometry, a zone grid and the active column range
 * of each row, all set by SetRun, which has to run before a grid is made, written or read. A
 * typical test fills a grid, writes it, and either inspects the bytes or reads them back into an
 * empty grid. Tests of failures go through Fails, which turns the thrown int and the console text
 * into a value to compare. The last tests call the number formatting and text reading functions
 * directly, without a module.
 */
#include "framework/grid_files.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>

#include "framework/diagnostics_log.h"
#include "framework/modelobject.h"
#include "framework/signals.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

// Serves both as the run's NODATA value and as the mark of zone cells outside the catchment. A
// file may name a lower value, as the tests with -99999 do, while a header with 0 fails the
// geometry check.
constexpr double kNodata = -9999;

// What is left of a failed operation: the int it threw and the console text written during it. The
// code stays 0 when nothing was thrown, which matches none of the codes expected here.
struct Failure {
    int code = 0;
    std::string console;
};

// A module with the run's geometry and a zone grid in memory entry 1, working
// in a directory of its own (the model log goes to the working directory).
class GridFiles : public testing::Test {
protected:
    // The directory changes first because modell_0.log is opened by a relative name; in this order
    // it lands in the temporary directory and the tests can read or delete it there.
    void SetUp() override {
        previousDirectory_ = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        log = std::make_unique<DiagnosticsLog>((dir / "diag.xml").string(), 4, console);
        module = std::make_unique<modelobject>(*log, "control.txt", false, false, "", "");
        module->moduleName = "testmodule";
        module->memoryGridTable = &table;
        // Without a wait the retries for a missing file follow each other at once. The message
        // text still speaks of 200ms, since it does not follow this setting.
        module->gridOpenRetryWait = std::chrono::milliseconds(0);
        SetRun(4, 3, 100, 200, 10);
    }
    // Runs before the members are destroyed, so the process has left the temporary directory by
    // the time dir is destroyed.
    void TearDown() override { std::filesystem::current_path(previousDirectory_); }

    // Zone rows use '.' for cells without data; no rows: every cell is in a zone.
    void SetRun(int rows, int columns, double x, double y, double cellSize, std::vector<std::string> zoneRows = {}) {
        module->gridRows = rows;
        module->gridColumns = columns;
        module->xllCorner = x;
        module->yllCorner = y;
        module->cellSize = cellSize;
        module->nodataValue = kNodata;
        // The bounds are inclusive and the cells count from 1, so row 0 and column 0 exist but are
        // not filled. The text rows in zoneRows count from 0, hence the r - 1 and c - 1 below.
        zone = module->AllocateMatrix(0, rows, 0, columns);
        // A second SetRun in one test must not inherit old ranges, so each entry starts anew.
        // Entry 0 is unused, and a firstCol of 0 means that no active cell has been met in the
        // row.
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{});
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                const bool valid = zoneRows.empty() || zoneRows[r - 1][c - 1] != '.';
                zone[r][c] = valid ? 1 : kNodata;
                if (!valid) continue;
                // The first valid cell sets firstCol and each later one moves lastCol, so ".11."
                // gives 2..3 and "...." leaves firstCol at 0. A gap between two valid cells would
                // lie inside the range.
                if (ranges[r].firstCol == 0) ranges[r].firstCol = c;
                ranges[r].lastCol = c;
            }
        }
        table[1].data = &zone;
        // Longer than 35 characters on purpose of the measures message, which shows just the last
        // 35 characters of this name and of the file's name.
        table[1].fileName = "zones/catchment_zone_grid_of_the_test_run.asc";
        table[1].internalName = "[zone_grid]";
        // Set again on each call, because assign may have moved the vector's storage and a pointer
        // from an earlier geometry would then dangle.
        module->activeRowRanges = ranges.data();
    }

    // Sized from the module's current geometry, so it belongs after SetRun. The function is given
    // row and column counted from 1.
    Grid MakeGrid(const std::function<double(int, int)>& value) {
        Grid grid = module->AllocateMatrix(0, module->gridRows, 0, module->gridColumns);
        for (int r = 1; r <= module->gridRows; ++r)
            for (int c = 1; c <= module->gridColumns; ++c) grid[r][c] = value(r, c);
        return grid;
    }

    std::string Path(const std::string& name) const { return (dir / name).string(); }

    // Runs the operation, which must fail; returns its code and what the console got.
    Failure Fails(const std::function<void()>& operation) {
        // Drops earlier output, so that the returned text comes from this operation alone and can
        // be compared as a whole.
        console.str("");
        Failure failure;
        try {
            operation();
            // Reports the missing failure without leaving the function; the caller's own
            // comparisons still run. Something thrown that is not an int passes through to the
            // test framework.
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            failure.code = code;
        }
        failure.console = console.str();
        return failure;
    }

    // Starts from an empty grid and passes true so that the reader allocates it; with false the
    // same call fails with code 22. Fill mode 0 does no filling of holes.
    Grid ReadBack(const std::string& name, int fillMode = 0, double defaultValue = 0) {
        Grid grid;
        module->ReadGrid(name, grid, fillMode, true, false, defaultValue);
        return grid;
    }

    // Members are destroyed in reverse order: the module goes before the log, the memory table,
    // the zone grid and the ranges it was given, and the directory goes last. Keep module below
    // them.
    TempDir dir;
    std::ostringstream console;
    std::unique_ptr<DiagnosticsLog> log;
    MemoryGridTable table;
    Grid zone;
    std::vector<ActiveRowRange> ranges;
    std::unique_ptr<modelobject> module;

private:
    std::filesystem::path previousDirectory_;
};

std::string AsciiFile(const std::string& header, const std::string& rows) { return header + rows; }

// Takes text and not numbers, so that a test decides the exact spelling, as in 199.99 or
// 10.000001. Blanks separate keyword and value here, where the writer puts tabs; the reader has to
// take both.
std::string Header(const std::string& cols, const std::string& rows, const std::string& x, const std::string& y,
                   const std::string& cellSize, const std::string& nodata) {
    return "ncols " + cols + "\nnrows " + rows + "\nxllcorner " + x + "\nyllcorner " + y + "\ncellsize " + cellSize +
           "\nnodata_value " + nodata + "\n";
}

// Both first and count are in elements of T, not in bytes: Values<double>(bytes, 6, 6) takes bytes
// 48 to 95. Copying avoids reading through a misaligned pointer. The caller makes sure that bytes
// is long enough.
template <typename T>
std::vector<T> Values(const std::string& bytes, std::size_t first, std::size_t count) {
    std::vector<T> values(count);
    std::memcpy(values.data(), bytes.data() + first * sizeof(T), count * sizeof(T));
    return values;
}

// Returns the handler now in force for SIGINT. Passing a null new action makes sigaction report
// the setting without changing it.
void (*SigintDisposition())(int) {
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    return current.sa_handler;
}

// Gives the value that survives a trip through "%g", which keeps six significant digits:
// 1000.26631 becomes the text 1000.27 and so the number 1000.27.
double GeneralText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return std::strtod(text, nullptr);
}

struct Geometry {
    const char* name;
    double x, y, cellSize;
    const char* headerText;  // corner and cell-size lines of the ASCII header
};

class GridRoundTrip : public GridFiles, public testing::WithParamInterface<Geometry> {};

// Writes the same values in each form and works out separately what each form may lose, so that a
// loss of digits in the wrong form shows up as a difference.
TEST_P(GridRoundTrip, EveryFormReadsBackAndPassesTheGeometryCheck) {
    const Geometry& g = GetParam();
    SetRun(3, 4, g.x, g.y, g.cellSize);
    // A state grid that a restart reads holds exact values in both forms.
    for (const char* form : {"ascii", "double", "float", "state_ascii", "state_binary"}) {
        SCOPED_TRACE(form);
        const bool state = std::string(form).starts_with("state");
        const bool ascii = std::string(form) == "ascii" || std::string(form) == "state_ascii";
        const bool writeDouble = std::string(form) == "double" || state;
        // One NODATA cell, and elsewhere more digits than six-digit text or a float can hold. With
        // round values the exact and the shortened forms could not be told apart.
        Grid grid = MakeGrid([](int r, int c) { return r == 2 && c == 3 ? kNodata : r * 1000.123456789 + c / 7.0; });
        const std::string name = Path(std::string("grid.") + form);
        if (state) module->WriteStateGrid(name, grid, ascii);
        else module->WriteGrid(name, grid, ascii, writeDouble);
        // A write leaves OnCtrlC installed, and the read further down puts the default back. The
        // two checks depend on this order within the loop.
        EXPECT_EQ(SigintDisposition(), &OnCtrlC);
        if (ascii) {
            EXPECT_NE(ReadFile(name).find(g.headerText), std::string::npos) << ReadFile(name);
        }

        Grid back = ReadBack(name);
        EXPECT_EQ(SigintDisposition(), SIG_DFL);
        for (int r = 1; r <= 3; ++r) {
            for (int c = 1; c <= 4; ++c) {
                // Plain ASCII keeps six digits, the double form and both state forms keep the
                // value exactly, and the float form keeps what a cast to float leaves.
                const double expected = ascii && !state ? GeneralText(grid[r][c])
                                        : writeDouble ? grid[r][c]
                                                      : static_cast<double>(static_cast<float>(grid[r][c]));
                EXPECT_EQ(back[r][c], expected) << r << "," << c;
            }
        }
        EXPECT_EQ(module->headerBuffer[0], 4);
        EXPECT_EQ(module->headerBuffer[1], 3);
        // The header buffer holds the corner rounded down, not the corner in the file: 5300000.25
        // becomes 5300000 and -33.5 becomes -34.
        EXPECT_EQ(module->headerBuffer[2], std::floor(g.x));
        EXPECT_EQ(module->headerBuffer[3], std::floor(g.y));
    }
}

// The first corner has more digits than "%g" would print, and the second cell size, 1/120, has no
// finite decimal form. Both must still come back close enough to pass the geometry check. The
// lambda puts the name into the test's name.
INSTANTIATE_TEST_SUITE_P(
    GridFiles, GridRoundTrip,
    testing::Values(Geometry{"SevenDigitCorner", 3512345, 5300000.25, 1000,
                             "xllcorner\t3512345\nyllcorner\t5300000.25\ncellsize\t1000\n"},
                    Geometry{"ArcSecondCells", 100000, -33.5, 1.0 / 120,
                             "xllcorner\t100000\nyllcorner\t-33.5\ncellsize\t0.008333333333333333\n"}),
    [](const testing::TestParamInfo<Geometry>& info) { return std::string(info.param.name); });

// Near 5.3 million neighbouring floats are 0.5 apart. The written corner 5300000.5 is therefore
// stored exactly, while 5300000.9 has to move to one of 5300000.5 and 5300001.
TEST_F(GridFiles, FourByteCornerMatchesWhenEitherFormRoundsDownToIt) {
    // 5300000.9 narrows to 5300001 as a float, while the file's 5300000.5 and the
    // run's corner both round down to 5300000: the grid belongs to the run.
    SetRun(3, 4, 100, 5300000.5, 10);
    Grid grid = MakeGrid([](int r, int c) { return r * 10.0 + c; });
    module->WriteGrid(Path("f.bin"), grid, false, false);
    SetRun(3, 4, 100, 5300000.9, 10);
    Grid back = ReadBack(Path("f.bin"));
    EXPECT_EQ(back[3][4], 34);
    EXPECT_EQ(module->headerBuffer[3], 5300000);
}

TEST_F(GridFiles, AsciiLayoutAndHeaderValuesAsRead) {
    Grid grid = MakeGrid([](int r, int c) { return r + c / 4.0; });
    module->WriteGrid(Path("a.asc"), grid, true, false);
    EXPECT_EQ(ReadFile(Path("a.asc")),
              "ncols\t3\nnrows\t4\nxllcorner\t100\nyllcorner\t200\ncellsize\t10\nnodata_value\t-9999\n"
              "1.25\t1.5\t1.75\n2.25\t2.5\t2.75\n3.25\t3.5\t3.75\n4.25\t4.5\t4.75\n");

    // Keywords are not looked at, values are taken by position, and a fractional
    // corner rounds down to the run's corner.
    WriteFile(Path("b.asc"), AsciiFile("ncols 3\nX 4\nY 100.9\nZ 200.5\nW 10\nV -99999\n",
                                       "1 2 3\n4 5 6 7 8 9\n\t10 11 12\n"));
    // The body has lines of 3, 6 and 3 numbers for rows of 3 columns. Cells are filled in reading
    // order whatever the line breaks, so the twelfth number lands in row 4, column 3.
    Grid back = ReadBack(Path("b.asc"));
    EXPECT_EQ(back[4][3], 12);
    EXPECT_EQ(module->headerBuffer[2], 100);
    EXPECT_EQ(module->headerBuffer[3], 200);
    // The buffer keeps the file's own NODATA value, although the run uses -9999.
    EXPECT_EQ(module->headerBuffer[5], -99999);
}

TEST_F(GridFiles, AsciiRowsStayInOrderAcrossBlocksAndThreadCounts) {
    // Rows long enough that the file is formatted in several blocks of rows;
    // row r is active from column r to the last but r.
    const int rows = 30, columns = 20000;
    // The three parts add up to the full width. Row 30, for example, has 29 dots, 19941 active
    // cells and 30 dots, which makes columns 30 to 19970 active.
    std::vector<std::string> zoneRows;
    for (int r = 1; r <= rows; ++r) {
        zoneRows.push_back(std::string(static_cast<std::size_t>(r - 1), '.') +
                           std::string(static_cast<std::size_t>(columns - 2 * r + 1), '1') +
                           std::string(static_cast<std::size_t>(r), '.'));
    }
    SetRun(rows, columns, 100, 200, 10, zoneRows);
    const auto value = [](int r, int c) { return r * 1e5 + c / 7.0; };
    for (const bool masked : {false, true}) {
        std::string expected = "ncols\t20000\nnrows\t30\nxllcorner\t100\nyllcorner\t200\ncellsize\t10\n"
                               "nodata_value\t-9999\n";
        char text[32];
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                // The same range as in zoneRows, worked out from r and c alone, so the expected
                // text does not depend on the ranges that the writer uses.
                const bool outside = masked && (c < r || c > columns - r);
                std::snprintf(text, sizeof text, "%g", outside ? kNodata : value(r, c));
                expected += text;
                expected += c < columns ? '\t' : '\n';
            }
        }
        // The setting lasts beyond this test, so it is kept here and put back after the loop.
        const int threadsBefore = omp_get_max_threads();
        for (const int threads : {1, 8}) {
            omp_set_num_threads(threads);
            // Made anew for each thread count, because the masked write also sets the cells
            // outside the ranges to NODATA in the caller's grid.
            Grid grid = MakeGrid(value);
            if (masked) {
                module->WriteGridMasked(Path("big.asc"), grid, true, false);
            } else {
                module->WriteGrid(Path("big.asc"), grid, true, false);
            }
            // Compared as a condition, so that a difference reports the thread count and the mask
            // rather than two texts of 600000 values.
            EXPECT_TRUE(ReadFile(Path("big.asc")) == expected) << threads << " threads, masked " << masked;
        }
        omp_set_num_threads(threadsBefore);
    }
}

// Output and initial state directory name the same folder, so the read finds what the write put
// there. The folder is relative to the working directory, which SetUp has moved to dir.
TEST_F(GridFiles, RelativeNamesGetTheDirectories) {
    std::filesystem::create_directory(dir / "out");
    module->DefaultOutputDirectory = "out/";
    module->InitialStateDirectory = "out/";
    Grid grid = MakeGrid([](int r, int c) { return r * c; });
    module->WriteGrid("g.bin", grid, false, true);
    EXPECT_TRUE(std::filesystem::exists(dir / "out" / "g.bin"));
    EXPECT_EQ(ReadBack("g.bin")[4][3], 12);
    module->WriteGrid(Path("abs.bin"), grid, false, true);  // an absolute name stays as it is
    EXPECT_TRUE(std::filesystem::exists(dir / "abs.bin"));
}

TEST_F(GridFiles, MeasuresThatDifferFailWithTheirText) {
    const std::string name = Path("grid_with_other_columns_than_the_run.asc");
    // No rows follow this header. A missing body gives code 22, so code 24 also shows that the
    // measures are compared before the body is read.
    WriteFile(name, Header("5", "4", "100", "200", "10", "-9999"));
    const Failure f = Fails([&] { ReadBack(name); });
    EXPECT_EQ(f.code, 24);
    // After the two shortened names each line holds the run's value on the left and the file's on
    // the right, in the order of the header: columns, rows, corners, cell size, NODATA.
    EXPECT_EQ(f.console, name + " has not the specified grid measures (in testmodule)!\n" +
                             "hment_zone_grid_of_the_test_run.asc with_other_columns_than_the_run.asc" +
                             "\n3 5\n4 4\n100 100\n200 200\n10 10\n-9999 -9999\n");

    struct Case {
        const char* what;
        std::string header;
    };
    // Each header differs from the run in one measure only. The y corner 199.99 rounds down to 199
    // and so misses 200, and a cell size off by a millionth is already too far.
    const Case cases[] = {
        {"rows", Header("3", "5", "100", "200", "10", "-9999")},
        {"x corner", Header("3", "4", "101", "200", "10", "-9999")},
        {"y corner", Header("3", "4", "100", "199.99", "10", "-9999")},
        {"cell size", Header("3", "4", "100", "200", "10.000001", "-9999")},
        {"nodata above the run's", Header("3", "4", "100", "200", "10", "0")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(Path("m.asc"), c.header + "1 2 3 4 5 6 7 8 9 10 11 12\n");
        EXPECT_EQ(Fails([&] { ReadBack(Path("m.asc")); }).code, 24);
    }

    // Numbers that %g would show alike are shown as they are.
    SetRun(4, 3, 3973372.5, 1200000, 0.1);
    WriteFile(name, Header("3", "4", "3973370", "1200000", "0.1000001", "-9999"));
    const Failure near = Fails([&] { ReadBack(name); });
    EXPECT_EQ(near.code, 24);
    EXPECT_NE(near.console.find("\n3 3\n4 4\n3973372.5 3973370\n1200000 1200000\n0.1 0.1000001\n-9999 -9999\n"),
              std::string::npos)
        << near.console;
}

// The reading number by number that the reading in pieces stands in for.
std::string ReadBodyNumberByNumber(GridTextReader& text, Grid& grid, int rows, int columns, DiagnosticsLog& log,
                                   const std::string& name) {
    long line = 0;
    long onLine = 0;
    long oddLines = 0;
    // Judges a line once the reader has left it. The first three odd lines get a warning each and
    // later ones are only counted: six lines of one number give three warnings and then the total
    // of six.
    const auto lineDone = [&] {
        if (line == 0 || onLine == columns) return;
        if (++oddLines <= 3) {
            log << "WARNING: " << name << ", line " << line << ": " << onLine << " values where the header has "
                << columns << " columns" << "[end-entry]";
        }
    };
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            // Leaves at once, so the line with the fault is not judged for its count and no total
            // is logged. Cells read before it keep their new values.
            if (!text.ReadNumber(grid[r][c])) return "in row " + std::to_string(r) + ", col " + std::to_string(c);
            if (text.Line() != line) {
                lineDone();
                line = text.Line();
                onLine = 0;
            }
            ++onLine;
        }
    }
    // A line is judged when a number from another line arrives, and after the last number none
    // does, so the last line needs this call.
    lineDone();
    if (oddLines > 3) {
        log << "WARNING: " << name << ": " << oddLines << " lines in all hold other than " << columns << " values"
            << "[end-entry]";
    }
    // The grid is full by now, but further text still counts as a fault. It is checked after the
    // warnings, so these appear even when the body is too long.
    if (!text.AtEnd()) {
        return "after the " + std::to_string(rows) + " x " + std::to_string(columns) +
               " values of the header: more text in line " + std::to_string(text.Line());
    }
    return {};
}

// Runs each body through the plain loop and through ReadAsciiGridBody, and demands equal cells,
// warnings and fault text. A change in the rules for warnings or faults has to be made in both.
TEST_F(GridFiles, BodyReadInPiecesAsNumberByNumber) {
    const std::string header = Header("3", "2", "0", "0", "1", "-9999");
    // Covers lines that are too short or too long, no final line end, too few and too many
    // numbers, blank lines, carriage returns, tokens run together as in 1-2 and 6abc, and numbers
    // of over 100 digits, which do not fit into the smaller buffer.
    const std::string bodies[] = {
        "1 2 3\n4 5 6\n",
        "1 2\n3 4 5 6\n",
        "1 2 3 4 5 6",
        "1\n2\n3\n4\n5\n6\n",
        "1 2 3\n4 5 6 7\n",
        "1 2 3\n4 5 6\n7 8 9\n",
        "1 2 3\n4 5 6\n\n\n  x\n",
        "1 2 3\n4 x 6\n",
        "1 2 3\n\nx 5 6\n",
        "1 2 3\n4 5 6abc\n",
        "1-2 3\n4 5e1 6\n",
        "1 2 3\n4 5\n",
        "1 2 3\n4 5\n\n",
        "\r\n1\t2\t3\r\n4\t5\t6\r\n\r\n",
        "1 2 3\nnan 5 6\n",
        "1 2 3\n4 5 " + std::string(100, '0') + "6\n",
        "1 2 3\n4 5 6" + std::string(150, '0') + "\n",
        "",
    };
    for (const std::string& body : bodies) {
        // The header alone has 70 bytes, so a buffer of 64 needs a refill even before the body
        // starts; the larger one holds the whole file.
        for (const std::size_t bufferSize : {std::size_t{64}, std::size_t{1} << 20}) {
            SCOPED_TRACE(body + " with a buffer of " + std::to_string(bufferSize));
            WriteFile(Path("g.asc"), header + body);
            const auto read = [&](std::size_t pieceBytes, std::string& fault) {
                console.str("");
                Grid grid = module->AllocateMatrix(0, 2, 0, 3);
                // A mark for cells that were not reached. After a fault the comparison then also
                // shows whether both ways stopped at the same cell.
                for (int r = 1; r <= 2; ++r) std::fill(grid[r] + 1, grid[r] + 4, 77.0);
                FileHandle file(std::fopen(Path("g.asc").c_str(), "rb"));
                GridTextReader text(file.get(), bufferSize);
                double value = 0;
                // Passes over the six keywords and their values, which leaves the reader at the
                // start of the body, where both functions expect it.
                for (int k = 0; k < 6; ++k) EXPECT_TRUE(text.SkipWord() && text.ReadNumber(value));
                // A piece size of 0 stands for the loop number by number and is not passed on to
                // ReadAsciiGridBody.
                fault = pieceBytes == 0 ? ReadBodyNumberByNumber(text, grid, 2, 3, *log, "g.asc")
                                        : ReadAsciiGridBody(text, grid, 2, 3, *log, "g.asc", pieceBytes);
                std::vector<double> values;
                for (int r = 1; r <= 2; ++r) values.insert(values.end(), grid[r] + 1, grid[r] + 4);
                return std::make_pair(values, console.str());
            };
            std::string expectedFault;
            const auto expected = read(0, expectedFault);
            // Pieces of 1, 2 and 5 bytes put cuts inside numbers and between line ends, while
            // 65536 bytes take the body in one go.
            for (const std::size_t pieceBytes : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{1} << 16}) {
                SCOPED_TRACE(pieceBytes);
                std::string fault;
                EXPECT_EQ(read(pieceBytes, fault), expected);
                EXPECT_EQ(fault, expectedFault);
            }
        }
    }
}

TEST_F(GridFiles, UnreadableFilesFailWith22) {
    struct Case {
        const char* what;
        std::string content;
        std::string text;
    };
    // A binary header in the four-byte form is twelve floats, 48 bytes. Only the six measures are
    // filled in and the statistics stay 0, which the reader accepts.
    std::string floatHeader(48, '\0');
    const float floats[12] = {3, 4, 100, 200, 10, -9999, 0, 0, 0, 0, 0, 0};
    std::memcpy(floatHeader.data(), floats, sizeof floats);
    std::string wrongMarker = floatHeader;
    const float other = -9998;
    // NODATA is the sixth value, so it starts at byte 5 * 4 = 20. With any other number there than
    // -9999 the file is not taken for a binary grid.
    std::memcpy(wrongMarker.data() + 20, &other, 4);
    const std::string name = Path("bad");
    const std::string unknown = "could not recognise file format (ascii, double or double) for " + name + "\n";
    const Case cases[] = {
        {"capital keyword", "NCOLS 3\n", unknown},
        {"leading blank", " ncols 3\n", unknown},
        {"shorter than a header", "0123456789", unknown},
        {"binary nodata not -9999", wrongMarker + std::string(48, '\0'), unknown},
        {"ascii header value", "ncols 3\nnrows 4\nxllcorner x\n", "error reading ascii value #3 from " + name + "\n"},
        {"ascii data", Header("3", "4", "100", "200", "10", "-9999") + "1 2 3\n4 5 x\n",
         "error reading ascii grid " + name + " in ASCII-Format in row 2, col 3\n"},
        {"short binary row", floatHeader + std::string(4 * 11, '\0'), "error reading double grid " + name + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(name, c.content);
        const Failure f = Fails([&] { ReadBack(name); });
        EXPECT_EQ(f.code, 22);
        EXPECT_EQ(f.console, c.text);
    }

    // A target that is not allocated, when the caller does not ask for it.
    WriteFile(name, floatHeader + std::string(4 * 12, '\0'));
    Grid none;
    // The file is complete this time, so the grid without memory is what makes the read fail.
    const Failure f = Fails([&] { module->ReadGrid(name, none, 0, false, false, 0); });
    EXPECT_EQ(f.code, 22);
    EXPECT_EQ(f.console, "error reading grid " + name + " no memory allocated (pointer given to function is NULL)\n");
}

TEST_F(GridFiles, MissingFileIsTriedSixTimes) {
    const std::string name = Path("missing.asc");
    const Failure f = Fails([&] { ReadBack(name); });
    EXPECT_EQ(f.code, 21);
    std::string expected;
    // Five announced retries after the first attempt make six; the last failure has its own text.
    // The countdown in the message runs from 5 to 1.
    for (int left = 5; left >= 1; --left) {
        expected += "error opening " + name + ". Will try again in 200ms... (retriesleft = " + std::to_string(left) + ")\n";
    }
    EXPECT_EQ(f.console, expected + "still error opening " + name + " - no retry.\n");

    // A stack is tried once and fails with the same code but without any retry.
    GridStack stack;
    const Failure g = Fails([&] { module->ReadGridStack(name, stack); });
    EXPECT_EQ(g.code, 21);
    EXPECT_EQ(g.console, "error opening " + name + "\n");
}

// Zone grid 5 x 5 with cells outside the catchment in the corners ('.').
class HoleFilling : public GridFiles {
protected:
    // The base class has to go first, as it creates the module that SetRun fills in. The second
    // call then replaces the geometry of 4 rows and 3 columns.
    void SetUp() override {
        GridFiles::SetUp();
        SetRun(5, 5, 100, 200, 10, {"1111.", "11111", "11111", "11111", ".1111"});
    }
    // Each call overwrites the same file, so a grid from an earlier call must be read before the
    // next one.
    std::string Write(const std::string& rows, const std::string& nodata = "-99999") {
        WriteFile(Path("h.asc"), Header("5", "5", "100", "200", "10", nodata) + rows);
        return Path("h.asc");
    }
};

TEST_F(HoleFilling, NeighboursFillFromTheValuesReadOnly) {
    // Holes (file nodata -99999): an inner pair at rows 2 and 3 of column 2, one in row 1.
    // Outside the catchment: 7 at row 1 column 5, and a nodata cell at row 5 column 1.
    const std::string name = Write("1 2 -99999 4 7\n"
                                   "6 -99999 8 9 10\n"
                                   "11 -99999 13 14 15\n"
                                   "16 17 18 19 20\n"
                                   "-99999 22 23 24 25\n");
    console.str("");
    Grid grid;
    module->ReadGrid(name, grid, 1, true, false, 0);
    EXPECT_EQ(grid[1][3], 2);   // row 1: ring 1 skips row 0 and takes the western neighbour
    EXPECT_EQ(grid[2][2], 2);   // the cell directly north
    EXPECT_EQ(grid[3][2], 11);  // north is a hole too: not its filled value, but the western cell
    EXPECT_EQ(grid[1][5], kNodata);  // outside the catchment, masked because holes were found
    EXPECT_EQ(grid[5][1], kNodata);
    // In the messages y is the row and x the column. A hole appears with the run's -9999 although
    // the file says -99999.
    EXPECT_EQ(console.str(), "y: 1 x: 3in " + name + ": -9999 replaced by 2\n" +
                                 "y: 2 x: 2in " + name + ": -9999 replaced by 2\n" +
                                 "y: 3 x: 2in " + name + ": -9999 replaced by 11\n" +
                                 "In " + name + ": 3 nodata values replaced!\n");
    // The log tells of the same replacements as the console, but in its own wording and with six
    // decimals.
    EXPECT_EQ(ReadFile(dir / "modell_0.log"),
              "y: 1 x: 3  in " + name + " -9999.000000 replaced by 2.000000!\n" +
                  "y: 2 x: 2  in " + name + " -9999.000000 replaced by 2.000000!\n" +
                  "y: 3 x: 2  in " + name + " -9999.000000 replaced by 11.000000!\n" +
                  "in " + name + ": 3 nodata values replaced!\n\n");
}

TEST_F(HoleFilling, DefaultValueAndGridsWithoutHoles) {
    const std::string name = Write("1 -99999 3 4 7\n"
                                   "6 7 8 9 10\n"
                                   "11 12 13 14 15\n"
                                   "16 17 18 19 -99999\n"
                                   "5 22 23 24 25\n");
    console.str("");
    // Fill mode 2 puts the given default into each hole. It reports only the total, where mode 1
    // also names each cell.
    Grid grid = ReadBack(name, 2, 0.5);
    EXPECT_EQ(grid[1][2], 0.5);
    EXPECT_EQ(grid[4][5], 0.5);
    // The file has 5 here, outside the catchment. Holes were found, so the cell is masked, in
    // contrast to the grid without holes below.
    EXPECT_EQ(grid[5][1], kNodata);
    EXPECT_EQ(console.str(), "In " + name + ": 2 nodata values replaced!\n");
    EXPECT_EQ(ReadFile(dir / "modell_0.log"), "in " + name + ": 2 nodata values replaced!\n\n");

    // Without a hole the cells outside the catchment keep their values.
    Write("1 2 3 4 7\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n5 22 23 24 25\n");
    grid = ReadBack(name, 1);
    EXPECT_EQ(grid[1][5], 7);
    EXPECT_EQ(grid[5][1], 5);

    // Other fill modes read without any check and leave the model log alone.
    std::filesystem::remove(dir / "modell_0.log");
    Write("1 -99999 3 4 7\n6 7 8 9 10\n11 12 13 14 15\n16 17 18 19 20\n5 22 23 24 25\n");
    grid = ReadBack(name, 3);
    EXPECT_EQ(grid[1][2], -99999);
    EXPECT_FALSE(std::filesystem::exists(dir / "modell_0.log"));
}

TEST_F(HoleFilling, FailuresOfTheHoleCheck) {
    std::string allEmpty;
    // With no value anywhere the search for a neighbour has nothing to find, and it gives up at
    // the first cell, row 1 and column 1.
    for (int i = 0; i < 5; ++i) allEmpty += "-9999 -9999 -9999 -9999 -9999\n";
    const std::string name = Write(allEmpty, "-9999");
    const Failure f = Fails([&] { ReadBack(name, 1); });
    EXPECT_EQ(f.code, 25);
    EXPECT_EQ(f.console, "In " + name + " is a too big hole at x/y = 1/1!\n");
    EXPECT_EQ(ReadFile(dir / "modell_0.log"), "In " + name + " is a too big hole at x/y = 1/1\n!\n");

    std::filesystem::remove(dir / "modell_0.log");
    // A directory of that name cannot be opened as a file, which makes opening the log fail. The
    // log of the failure before has to be removed first to make room for it.
    std::filesystem::create_directory(dir / "modell_0.log");
    const Failure g = Fails([&] { ReadBack(name, 2); });
    EXPECT_EQ(g.code, 5);
    EXPECT_EQ(g.console, "error opening log file modell_0.log\n");
}

TEST_F(GridFiles, BinaryHeaderHoldsTheStatisticsOfTheActiveCells) {
    // Row 2 has no active cell, row 3 only columns 2..3; the weights come from the cell areas.
    SetRun(3, 4, 100, 200, 10, {"1111", "....", ".11."});
    Grid area = MakeGrid([](int r, int) { return r == 1 ? 1.0 : 0.5; });
    module->relCellArea = &area;
    Grid grid = MakeGrid([](int r, int c) { return r == 1 ? c : 10.0 * c; });
    grid[1][4] = kNodata + 1;  // not above NODATA + 1: not counted
    // Weighted: values 1, 2, 3 (weight 1) and 20, 30 (weight 0.5).
    const double count = 4, sum = 1 + 2 + 3 + 10 + 15, squares = 1 + 4 + 9 + 200 + 450;
    // The count is the sum of the weights, 3 * 1 + 2 * 0.5 = 4, and the sum is 31, so the mean is
    // 7.75. The squares add up to 664, which gives a deviation of sqrt((664 - 240.25) / 3), about
    // 11.88.
    const double mean = sum / count, deviation = std::sqrt((squares - sum * sum / count) / (count - 1));
    for (const bool writeDouble : {true, false}) {
        SCOPED_TRACE(writeDouble);
        module->WriteGrid(Path("s.bin"), grid, false, writeDouble);
        const std::string bytes = ReadFile(Path("s.bin"));
        std::vector<double> h;
        if (writeDouble) {
            // Twelve header values and twelve cells of 8 bytes each. The test stops here on a
            // wrong size, because the copying below relies on it.
            ASSERT_EQ(bytes.size(), 96u + 12 * 8);
            h = Values<double>(bytes, 0, 12);
        } else {
            ASSERT_EQ(bytes.size(), 48u + 12 * 4);
            for (float v : Values<float>(bytes, 0, 12)) h.push_back(v);
        }
        // In the four-byte file the statistics have been narrowed as well, so the expected value
        // has to be narrowed before an exact comparison.
        const auto close = [&](double expected) { return writeDouble ? expected : static_cast<float>(expected); };
        // From here the header goes on with count, minimum, maximum, sum, mean and deviation, in
        // elements 6 to 11.
        EXPECT_EQ(h[5], kNodata);
        EXPECT_EQ(h[6], close(count));
        EXPECT_EQ(h[7], close(1));
        EXPECT_EQ(h[8], close(30));
        EXPECT_EQ(h[9], close(sum));
        EXPECT_EQ(h[10], close(mean));
        EXPECT_DOUBLE_EQ(h[11], close(deviation));
    }
    // The row without active cells was set to NODATA in the caller's grid;
    // cells outside a row's range stay, but did not count.
    EXPECT_EQ(grid[2][1], kNodata);
    EXPECT_EQ(grid[3][1], 10);
    module->WriteGridMasked(Path("m.asc"), grid, true, false);
    // Unlike the plain write above, the masked one sets cells outside a row's range to NODATA in
    // the caller's grid too.
    EXPECT_EQ(grid[3][1], kNodata);
    EXPECT_EQ(grid[3][4], kNodata);
    EXPECT_EQ(grid[3][2], 20);

    // No value above NODATA + 1: count 0, mean and deviation -9999.
    Grid empty = MakeGrid([](int, int) { return kNodata; });
    module->WriteGrid(Path("e.bin"), empty, false, true);
    // Skips the six measures and takes the six statistics. Minimum, maximum and sum are 0 here and
    // not NODATA.
    const auto h = Values<double>(ReadFile(Path("e.bin")), 6, 6);
    EXPECT_EQ(h, (std::vector<double>{0, 0, 0, 0, -9999, -9999}));
}

TEST_F(GridFiles, WriteFailures) {
    Grid grid = MakeGrid([](int, int) { return 1; });
    // The folders on the way do not exist, and the writer does not create them.
    const std::string missingDir = Path("no/such/dir.asc");
    Failure f = Fails([&] { module->WriteGrid(missingDir, grid, true, false); });
    EXPECT_EQ(f.code, 26);
    EXPECT_EQ(f.console, "error creating " + missingDir + " for writing in text mode.\n");
    f = Fails([&] { module->WriteGrid(missingDir, grid, false, false); });
    EXPECT_EQ(f.code, 26);
    EXPECT_EQ(f.console, "error creating " + missingDir + " for writing in binary mode.\n");
    GridStack stack = module->Allocate3DMatrix(0, 4, 0, 3, 1);
    EXPECT_EQ(Fails([&] { module->WriteGridStack(missingDir, stack, 1, true); }).code, 26);

    // A full device takes the buffered data and fails when it is flushed.
    f = Fails([&] { module->WriteGrid("/dev/full", grid, true, false); });
    EXPECT_EQ(f.code, 27);
    EXPECT_EQ(f.console, "error closing /dev/full\n");
    // On the same full device the binary form reports a write error with code 18, whereas the text
    // form reports the failed close with 27.
    f = Fails([&] { module->WriteGrid("/dev/full", grid, false, true); });
    EXPECT_EQ(f.code, 18);
    EXPECT_NE(f.console.find("write error /dev/full ! (18)"), std::string::npos);
}

TEST_F(GridFiles, StacksRoundTripWithTheirLevelCount) {
    SetRun(2, 3, 3512345, 5300000.25, 1.0 / 120);
    // The number of the last level, not how many there are: levels count from 0 and both ends are
    // used, so 2 means three values per cell. The 1.0 / 3 added to each makes the loss in the
    // float form visible.
    const int levels = 2;
    GridStack stack = module->Allocate3DMatrix(0, 2, 0, 3, levels);
    for (int r = 1; r <= 2; ++r)
        for (int c = 1; c <= 3; ++c)
            for (int l = 0; l <= levels; ++l) stack[r][c][l] = r * 100 + c * 10 + l + 1.0 / 3;
    for (const bool writeDouble : {true, false}) {
        SCOPED_TRACE(writeDouble);
        module->WriteGridStack(Path("s.stk"), stack, levels, writeDouble);
        // Twelve header values and 2 * 3 * 3 = 18 cell values make 30 numbers, so 240 bytes as
        // doubles and 120 as floats.
        EXPECT_EQ(ReadFile(Path("s.stk")).size(), (writeDouble ? 8u : 4u) * (12 + 2 * 3 * (levels + 1)));
        GridStack back;
        EXPECT_EQ(module->ReadGridStack(Path("s.stk"), back), levels);
        EXPECT_EQ(back.LastLevel(), levels);
        for (int r = 1; r <= 2; ++r)
            for (int c = 1; c <= 3; ++c)
                for (int l = 0; l <= levels; ++l)
                    EXPECT_EQ(back[r][c][l], writeDouble ? stack[r][c][l] : static_cast<float>(stack[r][c][l]));
    }
    // A stack with more levels than written goes out cell by cell.
    GridStack wide = module->Allocate3DMatrix(0, 2, 0, 3, 4);
    wide[2][3][1] = 5;
    // Memory holds levels 0 to 4, but only 0 and 1 are to be written. The 1 goes into the file,
    // and the read returns it.
    module->WriteGridStack(Path("w.stk"), wide, 1, true);
    GridStack back;
    EXPECT_EQ(module->ReadGridStack(Path("w.stk"), back), 1);
    EXPECT_EQ(back[2][3][1], 5);
}

TEST_F(GridFiles, StackChecksAreExactAndBoundTheLevelCount) {
    GridStack stack = module->Allocate3DMatrix(0, 4, 0, 3, 1);
    module->WriteGridStack(Path("s.stk"), stack, 1, true);
    std::string bytes = ReadFile(Path("s.stk"));
    const std::string name = Path("stack_with_other_measures_than_the_run.stk");
    // Replaces one double of the header in a copy, so that each case starts from the good file.
    // Element 2 is the x corner and element 11 the last level.
    const auto patch = [&](int index, double value) {
        std::string changed = bytes;
        std::memcpy(changed.data() + index * 8, &value, 8);
        WriteFile(name, changed);
    };
    GridStack back;

    // A corner that the grid reader would round down to the run's corner does not match here.
    patch(2, 100.5);
    Failure f = Fails([&] { module->ReadGridStack(name, back); });
    EXPECT_EQ(f.code, 24);
    EXPECT_EQ(f.console, "reading " + name + " for testmodule...\n" + name +
                             " has not the specified grid measures (in testmodule)\n" +
                             "hment_zone_grid_of_the_test_run.asc ith_other_measures_than_the_run.stk" +
                             "\n3 3\n4 4\n100 100.5\n200 200\n10 10\n-9999 -9999\n");

    patch(11, -1);
    f = Fails([&] { module->ReadGridStack(name, back); });
    EXPECT_EQ(f.code, 22);
    EXPECT_EQ(f.console, "reading " + name + " for testmodule...\ninvalid level count -1 in stack " + name + "\n");

    // Level 0 counts too, hence 1000000001 levels in the message. They would need about 96 GB, so
    // the count has to be held against the length of the file before memory is allocated; the
    // stack stays empty.
    patch(11, 1e9);
    f = Fails([&] { module->ReadGridStack(name, back); });
    EXPECT_EQ(f.code, 22);
    EXPECT_EQ(f.console, "reading " + name + " for testmodule...\nstack " + name +
                             " is too short for 4 rows, 3 columns and 1000000001 levels\n");
    EXPECT_FALSE(back);

    // Cuts off the last value. One missing double is enough for the stack to be refused.
    WriteFile(name, bytes.substr(0, bytes.size() - 8));
    EXPECT_EQ(Fails([&] { module->ReadGridStack(name, back); }).code, 22);

    WriteFile(name, std::string(96, '\0'));
    f = Fails([&] { module->ReadGridStack(name, back); });
    EXPECT_EQ(f.code, 22);
    EXPECT_EQ(f.console, "reading " + name + " for testmodule...\n" +
                             "could not recognise file format (ascii, double or double) for stack " + name + "\n");
}

// Uses snprintf as the reference at the points where "%g" changes its form: 0.0001 stays as it is,
// 1e-5 becomes 1e-05, and 999999.5 rounds up to 1e+06. FormatGeneral returns the length, which the
// string is built from.
TEST(GridNumbers, DataValuesAsPrintfGeneral) {
    for (const double value : {0.0, -0.0, 1e-5, 0.0001, 0.00012345678, 123456.0, 999999.5, 1234567.0, -9999.0,
                               1.0 / 3, 5e-324, 1.7976931348623157e308, HUGE_VAL, -HUGE_VAL}) {
        char expected[64];
        std::snprintf(expected, sizeof expected, "%g", value);
        char text[32];
        EXPECT_EQ(std::string(text, FormatGeneral(text, value)), expected);
    }
}

// Header numbers need all their digits, as a corner of 5300000.25 shortened to 5.3e+06 would no
// longer match the run. The text is still short: 0.5 stays 0.5.
TEST(GridNumbers, HeaderValuesReadBackExactly) {
    const std::pair<double, const char*> cases[] = {
        {100000, "100000"}, {3512345, "3512345"}, {5300000.25, "5300000.25"}, {1.0 / 120, "0.008333333333333333"},
        {0.5, "0.5"},       {-9999, "-9999"},     {1e22, "1e+22"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(FormatExactHeaderValue(value), text);
}

// ParseNumber returns the position behind the number, or null if there is none; used is how many
// characters it took. In "-2e3x" it stops at the x after 4. A value too small becomes 0 and counts
// as a number, one too large does not.
TEST(GridNumbers, ParsedAsTheScanDoes) {
    struct Case {
        const char* text;
        bool ok;
        double value;
        std::size_t used;
    };
    const Case cases[] = {
        {"+1.5", true, 1.5, 4},  {"-2e3x", true, -2000, 4}, {"0x1p3", true, 8, 5}, {".5", true, 0.5, 2},
        {"1e-400", true, 0, 6},  {"abc", false, 0, 0},      {"--1", false, 0, 0},   {"-", false, 0, 0},
        // Not numbers: not a number, the infinities and overflow.
        {"nan", false, 0, 0},    {"-INF", false, 0, 0},     {"Infinity", false, 0, 0}, {"1e400", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        double value = 0;
        const char* end = ParseNumber(c.text, c.text + std::strlen(c.text), value);
        // Has to stop the test on a mismatch, since end is used for the length below.
        ASSERT_EQ(end != nullptr, c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.used);
    }
}

TEST(GridNumbers, TextReaderAcrossBufferRefills) {
    TempDir dir;
    // The word of 200 characters is longer than the buffer of 64 bytes, so skipping it has to go
    // on across several refills.
    std::string text = "ncols   " + std::string(200, 'w') + "\t-1.25\n";
    // Multiples of 1.5 are exact in the six decimals of to_string, so they can be compared without
    // a tolerance. Every seventh number is followed by a carriage return and line feed.
    for (int i = 0; i < 100; ++i) text += std::to_string(i * 1.5) + (i % 7 ? " " : "\r\n");
    WriteFile(dir / "t.txt", text);
    FileHandle file(std::fopen((dir / "t.txt").c_str(), "rb"));
    GridTextReader reader(file.get(), 64);
    double value = 0;
    ASSERT_TRUE(reader.SkipWord());
    ASSERT_TRUE(reader.SkipWord());
    ASSERT_TRUE(reader.ReadNumber(value));
    EXPECT_EQ(value, -1.25);
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(reader.ReadNumber(value));
        EXPECT_EQ(value, i * 1.5);
    }
    EXPECT_FALSE(reader.ReadNumber(value));
    EXPECT_FALSE(reader.SkipWord());

    // The last number of a file without a line end after it, behind a refill.
    std::string numbers;
    // Eleven times 6 bytes make 66, so the single digit that follows lies beyond the first 64
    // bytes and ends with the file itself, with no blank to mark its end.
    for (int i = 0; i < 11; ++i) numbers += "12345 ";
    WriteFile(dir / "u.txt", numbers + "6");
    FileHandle last(std::fopen((dir / "u.txt").c_str(), "rb"));
    GridTextReader lastReader(last.get(), 64);
    for (int i = 0; i < 11; ++i) {
        ASSERT_TRUE(lastReader.ReadNumber(value));
        EXPECT_EQ(value, 12345);
    }
    ASSERT_TRUE(lastReader.ReadNumber(value));
    EXPECT_EQ(value, 6);
    EXPECT_TRUE(lastReader.AtEnd());
}

}  // namespace
