/*
 * Checks how grids, stacks and buffers are allocated, laid out and released, and what is logged
 * and thrown when an allocation fails. Every zeroed allocation goes through one virtual method,
 * which the test class overrides to count calls and to make a chosen one return null. The layout
 * tests compare row pointers, because a grid is split into several blocks and pointer steps are
 * valid only inside one of them. Last rows, columns and levels are inclusive indices, and index 0
 * exists even when the given lower bound is 1.
 */
#include "framework/memory_handling.h"

#include <gtest/gtest.h>

#include <functional>

#include "log_capture.h"

namespace {

// A module base whose n-th zeroed allocation fails (0: none fails).
class TestAllocator : public memory_handling {
public:
    explicit TestAllocator(DiagnosticsLog& l, int failingCall = 0) : failingCall_(failingCall) {
        log = &l;
        moduleName = "mod";
    }

protected:
    void* AllocateZeroed(std::size_t count, std::size_t size) override {
        // The counter is raised before the comparison, so calls are numbered from 1 and a failing
        // call of 0 never matches.
        if (++calls_ == failingCall_) return nullptr;
        return memory_handling::AllocateZeroed(count, size);
    }

private:
    int failingCall_;
    int calls_ = 0;
};

// The chunks list the rows per block and add up to lastRow + 1: 81 + 10 + 10 = 101 rows for a last
// row of 100.
struct ChunkCase {
    int lastRow;
    int lastColumn;
    std::vector<int> chunks;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.lastRow << " x " << c.lastColumn; }

class GridChunks : public testing::TestWithParam<ChunkCase> {};

TEST_P(GridChunks, SplitZeroedAndContiguous) {
    const ChunkCase& c = GetParam();
    EXPECT_EQ(GridChunkRows(c.lastRow, c.lastColumn), c.chunks);
    LogCapture capture;
    TestAllocator allocator(capture.log());
    Grid grid = allocator.AllocateGrid(1, c.lastRow, 1, c.lastColumn);
    ASSERT_TRUE(grid);
    EXPECT_EQ(grid.LastRow(), c.lastRow);
    EXPECT_EQ(grid.LastColumn(), c.lastColumn);
    EXPECT_EQ(grid.ChunkRows(), c.chunks);
    // Inside a chunk every row follows the previous one directly; a new chunk
    // starts a new block.
    int row = 0;
    for (const int rows : c.chunks) {
        // Neighbouring rows are lastColumn + 1 values apart, 4 for a last column of 3. The step
        // from one chunk to the next is left out, as separate blocks have no fixed distance.
        for (int k = 1; k < rows; ++k) EXPECT_EQ(grid[row + k], grid[row + k - 1] + c.lastColumn + 1);
        row += rows;
    }
    EXPECT_EQ(row, c.lastRow + 1);
    // Counts the cells that are not zero, including row 0 and column 0.
    double sum = 0;
    for (int r = 0; r <= c.lastRow; ++r)
        for (int col = 0; col <= c.lastColumn; ++col) sum += grid[r][col] == 0.0 ? 0.0 : 1.0;
    EXPECT_EQ(sum, 0.0);
    allocator.FreeGrid(grid, 1, c.lastRow, 1, c.lastColumn);
    EXPECT_FALSE(grid);
}

INSTANTIATE_TEST_SUITE_P(MemoryHandling, GridChunks,
                         testing::Values(ChunkCase{100, 100, {81, 10, 10}},
                                         ChunkCase{1000, 1000, {523, 261, 130, 87}},
                                         ChunkCase{0, 0, {1}},
                                         ChunkCase{5, 3, {3, 1, 1, 1}}));

// The argument is the last column index, so one more value than that has to fit. The next index
// needs 8 bytes more and is over the limit. Only sizes are computed, no such row is allocated.
TEST(MemoryHandling, RowLimitIncludesTheOverhead) {
    // 268434997 values of 8 bytes plus 24 bytes are exactly 2147480000 bytes.
    EXPECT_TRUE(GridRowFits(268434996));
    EXPECT_FALSE(GridRowFits(268434997));
    EXPECT_EQ(GridChunkRows(0, 268434996), std::vector<int>{1});
}

// Halves until the value is at most 1, which rounds up between powers of two: 3 goes to 1.5 and
// 0.75, so 2 halvings, and 1025 is still above 1 after ten and needs an eleventh.
TEST(MemoryHandling, CountHalvings) {
    LogCapture capture;
    TestAllocator allocator(capture.log());
    const std::vector<std::pair<double, double>> cases{{0.5, 0}, {1, 0}, {2, 1}, {3, 2}, {1024, 10}, {1025, 11}};
    for (const auto& [x, halvings] : cases) EXPECT_EQ(allocator.CountHalvings(x), halvings) << x;
}

struct FailureCase {
    const char* name;
    int failingCall;
    std::function<void(memory_handling&)> call;
    std::string console;
    int code;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class AllocationFailures : public testing::TestWithParam<FailureCase> {};

TEST_P(AllocationFailures, TextAndCode) {
    const FailureCase& c = GetParam();
    LogCapture capture;
    TestAllocator allocator(capture.log(), c.failingCall);
    EXPECT_EQ(ThrownCode([&] { c.call(allocator); }), c.code);
    EXPECT_EQ(capture.Take(), c.console);
}

// The failing call follows the order of allocation. A grid takes its row pointers first and then
// its chunks, so call 4 of the 100 x 100 grid is its third chunk. A stack takes its top array,
// then column pointers and a value block for each row: call 3 is the block of row 0 and call 4 the
// columns of row 1. Rows that are too long fail with a failing call of 0, by the size check alone.
INSTANTIATE_TEST_SUITE_P(
    MemoryHandling, AllocationFailures,
    testing::Values(
        FailureCase{"GridRowTooLong", 0, [](memory_handling& m) { m.AllocateGrid(0, 0, 0, 268434997); },
                    "too long grid rows\n", 1},
        FailureCase{"MatrixRowTooLong", 0, [](memory_handling& m) { m.AllocateMatrix(0, 0, 0, 268434997); },
                    "too long matrix rows\n", 1},
        FailureCase{"ReleaseRowTooLong", 0,
                    [](memory_handling& m) {
                        // The grid itself is small: the release checks the column bound it is
                        // given, not the size of the grid.
                        Grid grid = m.AllocateGrid(0, 2, 0, 2);
                        m.FreeGrid(grid, 0, 2, 0, 268434997);
                    },
                    "too long matrix rows\n", 1},
        FailureCase{"RowPointers", 1, [](memory_handling& m) { m.AllocateGrid(0, 10, 0, 10); },
                    "memory allocation error 1 in matrix()\n", 1},
        FailureCase{"FirstChunk", 2, [](memory_handling& m) { m.AllocateMatrix(0, 10, 0, 10); },
                    "memory allocation error 2 in matrix()\n", 1},
        FailureCase{"LaterChunk", 4, [](memory_handling& m) { m.AllocateGrid(0, 100, 0, 100); },
                    "memory allocation error 2 in matrix()\n", 1},
        FailureCase{"StackTop", 1, [](memory_handling& m) { m.Allocate3DMatrix(0, 2, 0, 3, 4); },
                    "memory allocation error (1) in 3_d_matrix()\n", 1},
        FailureCase{"StackColumns", 4, [](memory_handling& m) { m.Allocate3DMatrix(0, 2, 0, 3, 4); },
                    "memory allocation error (2) in 3_d_matrix()\n", 1},
        FailureCase{"StackBlock", 3, [](memory_handling& m) { m.Allocate3DMatrix(0, 2, 0, 3, 4); },
                    "memory allocation error (3) in 3_d_matrix()\n", 1},
        FailureCase{"Buffer", 1, [](memory_handling& m) { m.AllocateBuffer(100, 7); },
                    "memory allocation error in mod (7\n", 81}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

// The distance between columns is 6 because levels run from 0 to 5. The release takes the stack by
// reference and leaves it null, which is why a second release does nothing.
TEST(MemoryHandling, StackLayoutAndRelease) {
    LogCapture capture;
    TestAllocator allocator(capture.log());
    GridStack stack = allocator.Allocate3DMatrix(1, 3, 1, 4, 5);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack.LastRow(), 3);
    EXPECT_EQ(stack.LastColumn(), 4);
    EXPECT_EQ(stack.LastLevel(), 5);
    for (int i = 0; i <= 3; ++i) {
        // All levels of a row's columns lie in one block, column after column.
        for (int j = 0; j <= 4; ++j) {
            EXPECT_EQ(stack[i][j], stack[i][0] + j * 6);
            for (int k = 0; k <= 5; ++k) EXPECT_EQ(stack[i][j][k], 0.0);
        }
    }
    stack[3][4][5] = 7.5;
    allocator.Free3DMatrix(stack, 1, 3);
    EXPECT_FALSE(stack);
    allocator.Free3DMatrix(stack, 1, 3);  // a null stack is ignored
    Grid none;
    allocator.FreeMatrix(none, 1, 3, 1, 3);
    EXPECT_FALSE(none);
}

// The second argument does not affect the size; it is the number that the error text of a failed
// buffer allocation shows.
TEST(MemoryHandling, BufferIsZeroed) {
    LogCapture capture;
    TestAllocator allocator(capture.log());
    ZeroedBuffer buffer = allocator.AllocateBuffer(64, 1);
    ASSERT_TRUE(buffer);
    for (int i = 0; i < 64; ++i) EXPECT_EQ(buffer[i], 0);
}

}  // namespace
