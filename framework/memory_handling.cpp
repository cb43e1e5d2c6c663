/*
 * Allocates, moves and releases the zero-filled arrays behind Grid and GridStack, and turns
 * failures into a log entry and a thrown int. A grid request passes the size checks, is split by
 * GridChunkRows into blocks of whole rows, and gets a table of row pointers, so that callers index
 * by row and column whatever the chunk. A stack takes one block per first index instead. Upper
 * bounds are inclusive and storage starts at 0, so a last index n means n + 1 elements. The
 * objects own their blocks, so a failure midway frees what was already obtained.
 */
#include "framework/memory_handling.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include <omp.h>

#include "framework/diagnostics_log.h"

namespace {

constexpr double kValueBytes = sizeof(double);
// From this many rows on the rows of a stack are allocated in parallel.
constexpr std::int64_t kParallelStackRows = 64;

// Computed in double so that a large column count cannot overflow; a last column of 99 gives 800
// bytes.
double RowBytes(int lastColumn) { return kValueBytes * (static_cast<double>(lastColumn) + 1.0); }

}  // namespace

// The exponent of the smallest power of two not below x: 1000 and 1024 both give 10, and anything
// up to 1 gives 0.
double HalvingCount(double x) {
    double count = 0;
    while (x > 1.0) {
        x /= 2.0;
        count += 1.0;
    }
    return count;
}

bool GridRowFits(int lastColumn) { return RowBytes(lastColumn) + kGridChunkOverhead <= kMaxGridChunkBytes; }

// The returned row counts add up to lastRow + 1, which AllocateRows needs to fill its whole row
// table. Example, with the overhead ignored and the chunk limit out of reach: 100 rows of 800
// bytes give 81 rows (65536 bytes hold 81.9), then 10 of the 19 left (8192 bytes hold 10.2), then
// the last 9, whose 7200 bytes are under a tenth of the total.
std::vector<int> GridChunkRows(int lastRow, int lastColumn) {
    const double rowBytes = RowBytes(lastColumn);
    const int rowCount = lastRow + 1;
    const double total = rowCount * rowBytes;
    const double tenth = std::floor(0.1 * total);
    std::vector<int> chunks;
    int first = 0;
    double remaining = total;
    while (true) {
        const double p = HalvingCount(kGridChunkOverhead + remaining);
        const double upper = std::ldexp(1.0, static_cast<int>(p));
        const double half = std::ldexp(1.0, static_cast<int>(p) - 1);
        // Ends the splitting when the rest is small, or when the next smaller power of two could
        // not hold even one row.
        if ((remaining <= tenth && upper < kMaxGridChunkBytes) || half < rowBytes + kGridChunkOverhead) {
            chunks.push_back(rowCount - first);
            return chunks;
        }
        // half lies below the overhead plus the rest, so a chunk never takes more rows than are
        // left. Callers must check GridRowFits first: a row above the limit could give 0 rows
        // here, and the loop would not advance.
        const int rows = static_cast<int>(std::floor(std::min(half - kGridChunkOverhead, kMaxGridChunkBytes) / rowBytes));
        chunks.push_back(rows);
        remaining = (rowCount - first - rows) * rowBytes;
        if (remaining <= 0) return chunks;
        first += rows;
    }
}

// Only ownership moves, the blocks stay where they are, so the row pointers remain valid. The
// source ends up empty, with last indices of -1.
Grid& Grid::operator=(Grid&& other) noexcept {
    rows_ = std::move(other.rows_);
    chunks_ = std::move(other.chunks_);
    chunkRows_ = std::move(other.chunkRows_);
    lastRow_ = std::exchange(other.lastRow_, -1);
    lastColumn_ = std::exchange(other.lastColumn_, -1);
    other.chunks_.clear();
    other.chunkRows_.clear();
    return *this;
}

GridStack& GridStack::operator=(GridStack&& other) noexcept {
    top_ = std::move(other.top_);
    columnPointers_ = std::move(other.columnPointers_);
    blocks_ = std::move(other.blocks_);
    last1_ = std::exchange(other.last1_, -1);
    last2_ = std::exchange(other.last2_, -1);
    last3_ = std::exchange(other.last3_, -1);
    other.columnPointers_.clear();
    other.blocks_.clear();
    return *this;
}

void* memory_handling::AllocateZeroed(std::size_t count, std::size_t size) {
    // calloc(0) may legally return null; a request for nothing still gets a block.
    return std::calloc(std::max<std::size_t>(count, 1), size);
}

// Leaves by throwing the plain int, so callers need no return after it and handlers must catch an
// int. Without a log the text is lost.
void memory_handling::Fail(const std::string& text, int code) const {
    if (log) log->WriteEntry(text);
    throw code;
}

// The code passed in only appears in the log; the thrown value is 81 whatever the code.
void memory_handling::ReportAllocationError(int code) {
    if (log) *log << "FATAL: memory allocation error in " << moduleName << " (" << code << "[end-entry]";
    throw 81;
}

void memory_handling::AssignZoneTableOrReport(std::vector<ZoneRecord>& table, const ZoneRecord* source,
                                              int zoneCount, int code, ZoneCopy copy) {
    try {
        AssignZoneTable(table, source, zoneCount, copy);
    } catch (const std::bad_alloc&) {
        ReportAllocationError(code);
    }
}

// A size of 0 still yields a block, so null here can only mean that memory ran out.
ZeroedBuffer memory_handling::AllocateBuffer(std::size_t bytes, int code) {
    ZeroedBuffer buffer(static_cast<unsigned char*>(AllocateZeroed(bytes, 1)));
    if (!buffer) ReportAllocationError(code);
    return buffer;
}

Grid memory_handling::AllocateRows(int lastRow, int lastColumn, const char* tooLongText) {
    if (!GridRowFits(lastColumn)) Fail(tooLongText, 1);
    // Negative sizes cannot be allocated; calloc would see huge unsigned counts.
    if (lastRow < 0 || lastColumn < 0) Fail("FATAL: memory allocation error 1 in matrix()", 1);
    const auto rowCount = static_cast<std::size_t>(lastRow) + 1;
    const auto columnCount = static_cast<std::size_t>(lastColumn) + 1;
    Grid grid;
    grid.rows_.reset(static_cast<double**>(AllocateZeroed(rowCount, sizeof(double*))));
    if (!grid.rows_) Fail("FATAL: memory allocation error 1 in matrix()", 1);
    // Relies on the row-length check above, without which the chunk computation might not end.
    grid.chunkRows_ = GridChunkRows(lastRow, lastColumn);
    grid.chunks_.reserve(grid.chunkRows_.size());
    std::size_t first = 0;
    for (const int rows : grid.chunkRows_) {
        auto* block = static_cast<double*>(AllocateZeroed(static_cast<std::size_t>(rows) * columnCount, sizeof(double)));
        if (!block) Fail("FATAL: memory allocation error 2 in matrix()", 1);
        grid.chunks_.emplace_back(block);
        // Rows are contiguous only within a chunk, so code must not step from one row into the
        // next by pointer. With a last column of 4, row 2 of a chunk starts at its value 10.
        for (int r = 0; r < rows; ++r) grid.rows_.get()[first + r] = block + static_cast<std::size_t>(r) * columnCount;
        first += static_cast<std::size_t>(rows);
    }
    grid.lastRow_ = lastRow;
    grid.lastColumn_ = lastColumn;
    return grid;
}

// An empty grid returns before the length check and so cannot fail. The column count serves only
// that check.
void memory_handling::ReleaseRows(Grid& grid, int lastColumn) {
    if (!grid) return;
    if (!GridRowFits(lastColumn)) Fail("FATAL: too long matrix rows", 1);
    // The grid knows its own blocks, so a release never frees a wrong chunk.
    grid.Reset();
}

// The lower bounds are ignored: index 0 is allocated even for callers that count from 1.
// AllocateMatrix differs only in its error text.
Grid memory_handling::AllocateGrid(int, int lastRow, int, int lastColumn) {
    return AllocateRows(lastRow, lastColumn, "FATAL: too long grid rows");
}

Grid memory_handling::AllocateMatrix(int, int lastRow, int, int lastColumn) {
    return AllocateRows(lastRow, lastColumn, "FATAL: too long matrix rows");
}

void memory_handling::FreeGrid(Grid& grid, int, int, int, int lastColumn) { ReleaseRows(grid, lastColumn); }

void memory_handling::FreeMatrix(Grid& grid, int, int, int, int lastColumn) { ReleaseRows(grid, lastColumn); }

GridStack memory_handling::Allocate3DMatrix(int, int last1, int, int last2, int last3) {
    if (last1 < 0) Fail("FATAL: memory allocation error (1) in 3_d_matrix()", 1);
    if (last2 < 0) Fail("FATAL: memory allocation error (2) in 3_d_matrix()", 1);
    if (last3 < 0) Fail("FATAL: memory allocation error (3) in 3_d_matrix()", 1);
    const auto count1 = static_cast<std::size_t>(last1) + 1;
    const auto count2 = static_cast<std::size_t>(last2) + 1;
    const auto count3 = static_cast<std::size_t>(last3) + 1;
    GridStack stack;
    stack.top_.reset(static_cast<double***>(AllocateZeroed(count1, sizeof(double**))));
    if (!stack.top_) Fail("FATAL: memory allocation error (1) in 3_d_matrix()", 1);
    stack.columnPointers_.resize(count1);
    stack.blocks_.resize(count1);
    // The rows of a large stack are allocated, and so zeroed, in parallel;
    // the first row that failed names the failure.
    std::vector<unsigned char> failed(count1, 0);
    // Each pass writes only to its own slots, so no locking is needed. The flags are bytes because
    // packed bits of neighbouring rows would share memory between threads.
    const auto rows = static_cast<std::int64_t>(count1);
#pragma omp parallel for schedule(static) if (rows >= kParallelStackRows && !omp_in_parallel())
    for (std::int64_t k = 0; k < rows; ++k) {
        const auto i = static_cast<std::size_t>(k);
        auto* columns = static_cast<double**>(AllocateZeroed(count2, sizeof(double*)));
        if (!columns) {
            // Only noted here, since an exception must not leave an OpenMP loop.
            failed[i] = 2;
            continue;
        }
        // Handed to its owner before the next allocation, so a failure there does not leak it.
        stack.columnPointers_[i].reset(columns);
        auto* block = static_cast<double*>(AllocateZeroed(count2 * count3, sizeof(double)));
        if (!block) {
            failed[i] = 3;
            continue;
        }
        stack.blocks_[i].reset(block);
        // Element [i][j][k] lies at j * count3 + k of block i: with last3 = 4, [i][2][3] is value
        // 13.
        for (std::size_t j = 0; j < count2; ++j) columns[j] = block + j * count3;
        stack.top_.get()[i] = columns;
    }
    // Runs in index order after all threads are done, so the reported error does not depend on
    // their timing.
    for (const unsigned char code : failed) {
        if (code == 2) Fail("FATAL: memory allocation error (2) in 3_d_matrix()", 1);
        if (code == 3) Fail("FATAL: memory allocation error (3) in 3_d_matrix()", 1);
    }
    stack.last1_ = last1;
    stack.last2_ = last2;
    stack.last3_ = last3;
    return stack;
}

void memory_handling::Free3DMatrix(GridStack& stack, int, int) { stack.Reset(); }
