/*
 * Writes model state as text, reads it back and compares the numbers exactly, as a restarted run
 * has to go on from the same values. A StateItem ties a name and measures to the address of a
 * value, row, grid or stack; the same list serves for writing and for reading, where the numbers
 * go straight into the addressed state. What the file lacks comes back as a list of names, while
 * an item that does not fit or cannot be read throws 71.
 */
#include "framework/storage_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "framework/memory_handling.h"
#include "log_capture.h"

namespace {

using storage_file::StateItem;

struct Allocator : memory_handling {};

// A 2 x 3 grid and a stack of the same measures with levels 0..1, filled
// with values that six digits would not keep.
struct State {
    State() {
        // The allocator is gone when the constructor ends; the grids are used long after that.
        Allocator memory;
        grid = memory.AllocateGrid(1, 2, 1, 3);
        stack = memory.Allocate3DMatrix(1, 2, 1, 3, 1);
        for (int r = 1; r <= 2; ++r) {
            for (int c = 1; c <= 3; ++c) {
                grid[r][c] = r + c / 3.0;
                stack[r][c][0] = -r * 1e-300;
                // For c = 1 this is 0.30000000000000004, which needs 17 digits to come back
                // unchanged.
                stack[r][c][1] = c * 0.1 + 0.2;
            }
        }
    }
    // The items point into this object, so it must outlive them and stay where it is. Each sets
    // one pointer, which tells its kind; levels is the highest level, so 1 means the two levels 0
    // and 1.
    std::vector<StateItem> Items() {
        return {{.name = "count", .integer = &count},
                {.name = "fraction", .number = &fraction},
                {.name = "row", .values = row, .columns = 2},
                {.name = "grid", .grid = &grid, .rows = 2, .columns = 3},
                {.name = "stack", .stack = &stack, .rows = 2, .columns = 3, .levels = 1}};
    }
    int count = 7;
    double fraction = 2.0 / 3;
    double row[2] = {1e-17, 123456.789012345};
    Grid grid;
    GridStack stack;
};

// The caller owns the returned file and closes it.
std::FILE* Open(const std::string& path, const std::string& text) {
    testing_support::WriteFile(path, text);
    return std::fopen(path.c_str(), "rt");
}

}  // namespace

TEST(StateSection, EveryKindReadsBackExactlyAfterTheOtherSections) {
    LogCapture capture;
    State written;
    const std::string text = storage_file::StateSectionText(written.Items());
    // Finding the text at position 0 checks the beginning alone. 0.6666666666666666 is the
    // shortest text that reads back as exactly 2.0 / 3.
    EXPECT_EQ(text.rfind("[restart_state]\n5 (number of items)\ncount 1 1 0 (name, rows, columns and levels)\n7\n"
                         "fraction 1 1 0 (name, rows, columns and levels)\n0.6666666666666666\n",
                         0),
              0u)
        << text;

    // Everything is set to 0 first, or values left from the constructor would pass for values
    // read.
    State read;
    read.count = 0;
    read.fraction = 0;
    read.row[0] = read.row[1] = 0;
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) read.grid[r][c] = read.stack[r][c][0] = read.stack[r][c][1] = 0;
    }
    std::vector<StateItem> items = read.Items();
    const std::string path = (capture.dir().path() / "storage").string();
    // Two foreign sections stand in front, so the reader has to go by the heading and not by the
    // position.
    std::FILE* file = Open(path, "[routing_model]\n1 2 3\n[snow_model]\n1\t0.5(TG code)\n\n" + text);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(storage_file::ReadStateSection(file, path, items, capture.log()).empty());
    std::fclose(file);
    EXPECT_EQ(read.count, 7);
    EXPECT_EQ(read.fraction, written.fraction);
    EXPECT_EQ(read.row[0], written.row[0]);
    EXPECT_EQ(read.row[1], written.row[1]);
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 3; ++c) {
            EXPECT_EQ(read.grid[r][c], written.grid[r][c]);
            EXPECT_EQ(read.stack[r][c][0], written.stack[r][c][0]);
            EXPECT_EQ(read.stack[r][c][1], written.stack[r][c][1]);
        }
    }
}

// A large state goes to an unnamed scratch file block by block and comes out
// as the same text, rows in order across the blocks.
TEST(StateSection, WrittenToAScratchFileAsTheSameTextAndLeavesNoFile) {
    LogCapture capture;
    Allocator memory;
    const int rows = 75;
    Grid tall = memory.AllocateGrid(1, rows, 1, 2);
    for (int r = 1; r <= rows; ++r) {
        tall[r][1] = r / 7.0;
        tall[r][2] = -r;
    }
    State state;
    std::vector<StateItem> items = state.Items();
    items.push_back({.name = "tall", .grid = &tall, .rows = rows, .columns = 2});
    const std::string text = storage_file::StateSectionText(items);
    EXPECT_NE(text.find("\n0.14285714285714285 -1\n0.2857142857142857 -2\n"), std::string::npos);
    // The last row is 75 / 7 and -75; an empty line ends the section.
    EXPECT_NE(text.find("\n10.714285714285714 -75\n\n"), std::string::npos);

    const std::string path = (capture.dir().path() / "storage").string();
    testing_support::WriteFile(path, "[snow_model]\n1\n\n");
    {
        // Both handles live in this block: leaving it closes them, which brings the appended text
        // to the disk before the file is read and lets the directory be checked with no scratch
        // file open.
        FileHandle scratch = storage_file::OpenScratchBeside(path);
        ASSERT_NE(scratch, nullptr);
        ASSERT_TRUE(storage_file::WriteStateSection(scratch.get(), items));
        // Append mode keeps the section already there.
        FileHandle file(std::fopen(path.c_str(), "a"));
        ASSERT_TRUE(storage_file::CopyFromStart(scratch.get(), file.get()));
    }
    EXPECT_EQ(testing_support::ReadFile(path), "[snow_model]\n1\n\n" + text);
    for (const auto& entry : std::filesystem::directory_iterator(capture.dir().path())) {
        // The dot excludes the file "storage" itself and matches just names formed from it with a
        // suffix.
        EXPECT_FALSE(entry.path().filename().string().starts_with("storage.")) << entry.path();
    }
}

// A file of an earlier version lacks the section or some items; items the
// run does not know are skipped.
TEST(StateSection, WhatTheFileLacksIsNamedAndUnknownItemsAreSkipped) {
    LogCapture capture;
    const std::string path = (capture.dir().path() / "storage").string();
    State state;
    std::vector<StateItem> items = state.Items();
    std::FILE* file = Open(path, "[unsatzon_model]\n1 (number of subasins)\n");
    EXPECT_EQ(storage_file::ReadStateSection(file, path, items, capture.log()),
              (std::vector<std::string>{"count", "fraction", "row", "grid", "stack"}));
    std::fclose(file);

    // The measures of the unknown item, 1 row of 2 columns, tell how many numbers to pass over
    // before count.
    file = Open(path, "[restart_state]\n2 (number of items)\nother 1 2 0 (x)\n5 6\ncount 1 1 0 (x)\n9\n\n");
    EXPECT_EQ(storage_file::ReadStateSection(file, path, items, capture.log()),
              (std::vector<std::string>{"fraction", "row", "grid", "stack"}));
    std::fclose(file);
    EXPECT_EQ(state.count, 9);
    // An item that is not in the file keeps the value it had before.
    EXPECT_EQ(state.fraction, 2.0 / 3);
}

TEST(StateSection, ItemsOfOtherMeasuresOrCutShortFailWith71) {
    struct Case {
        const char* name;
        std::string section;
        const char* message;
    };
    // The grid expected has 2 rows, so 3 are refused before a number is read. A row that ends
    // early and a nan are both reported as no number.
    const Case cases[] = {
        {"other measures", "[restart_state]\n1\ngrid 3 3 0\n", "reading grid: it has 3 rows, 3 columns and 0 levels"},
        {"cut short", "[restart_state]\n1\nrow 1 2 0\n1.5\n", "reading row: no number"},
        {"not a number", "[restart_state]\n1\nrow 1 2 0\n1.5 nan\n", "reading row: no number"},
        {"no item count", "[restart_state]\nnone\n", "reading the number of items"},
        {"no measures", "[restart_state]\n1\ngrid 2\n", "reading item 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const std::string path = (capture.dir().path() / "storage").string();
        State state;
        std::vector<StateItem> items = state.Items();
        std::FILE* file = Open(path, c.section);
        EXPECT_EQ(ThrownCode([&] { storage_file::ReadStateSection(file, path, items, capture.log()); }), 71);
        // The file stays with the caller even when reading throws, so it is closed here.
        std::fclose(file);
        const std::string console = capture.Take();
        EXPECT_NE(console.find(c.message), std::string::npos) << console;
        EXPECT_NE(console.find("in the section [restart_state] of " + path), std::string::npos) << console;
    }
}
