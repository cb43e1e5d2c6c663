#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "framework/zones.h"

class DiagnosticsLog;

// Releases memory that came from calloc.
struct FreeBlock {
    void operator()(void* block) const noexcept { std::free(block); }
};

// Bytes a single block of grid values may take at most (kept below 2^31 on purpose).
inline constexpr double kMaxGridChunkBytes = 2147480000.0;
// Bookkeeping bytes the chunk rule adds to every block.
inline constexpr double kGridChunkOverhead = 24.0;

// Times x must be halved until it is at most 1: for x > 1 the exponent of the
// smallest power of two not below x.
double HalvingCount(double x);

// True when one row of columns 0..lastColumn fits into a chunk.
bool GridRowFits(int lastColumn);

// Rows per chunk of a grid with rows 0..lastRow and columns 0..lastColumn,
// in row order. Every chunk but the last is just under a power of two; the
// rest goes into one chunk once it is at most a tenth of the grid. The row
// must fit (GridRowFits).
std::vector<int> GridChunkRows(int lastRow, int lastColumn);

// Two-dimensional doubles, element [row][column], rows 0..LastRow() and
// columns 0..LastColumn() allocated (the model uses them from 1). The values
// of one row are contiguous, and so are the rows inside one chunk, so a loop
// over a row (or over the rows of a chunk) streams memory. A default Grid is
// the null grid. Move-only; releases its memory when destroyed.
class Grid {
public:
    Grid() = default;
    Grid(Grid&& other) noexcept { *this = std::move(other); }
    Grid& operator=(Grid&& other) noexcept;
    Grid(const Grid&) = delete;
    Grid& operator=(const Grid&) = delete;

    explicit operator bool() const noexcept { return rows_ != nullptr; }
    double* operator[](int row) const noexcept { return rows_.get()[row]; }
    // The row-pointer array, for hot loops that keep it in a local.
    double** rows() const noexcept { return rows_.get(); }
    int LastRow() const noexcept { return lastRow_; }
    int LastColumn() const noexcept { return lastColumn_; }
    // Rows of each memory block, in row order.
    const std::vector<int>& ChunkRows() const noexcept { return chunkRows_; }
    void Reset() noexcept { *this = Grid(); }

private:
    friend class memory_handling;
    std::unique_ptr<double*, FreeBlock> rows_;
    std::vector<std::unique_ptr<double, FreeBlock>> chunks_;
    std::vector<int> chunkRows_;
    int lastRow_ = -1;
    int lastColumn_ = -1;
};

// Three-dimensional doubles, element [row][column][level], every dimension
// allocated from 0 to its last index. All levels of all columns of one row
// form one contiguous block, column after column. Move-only, like Grid.
class GridStack {
public:
    GridStack() = default;
    GridStack(GridStack&& other) noexcept { *this = std::move(other); }
    GridStack& operator=(GridStack&& other) noexcept;
    GridStack(const GridStack&) = delete;
    GridStack& operator=(const GridStack&) = delete;

    explicit operator bool() const noexcept { return top_ != nullptr; }
    double** operator[](int row) const noexcept { return top_.get()[row]; }
    double*** data() const noexcept { return top_.get(); }
    int LastRow() const noexcept { return last1_; }
    int LastColumn() const noexcept { return last2_; }
    int LastLevel() const noexcept { return last3_; }
    void Reset() noexcept { *this = GridStack(); }

private:
    friend class memory_handling;
    std::unique_ptr<double**, FreeBlock> top_;
    std::vector<std::unique_ptr<double*, FreeBlock>> columnPointers_;
    std::vector<std::unique_ptr<double, FreeBlock>> blocks_;
    int last1_ = -1;
    int last2_ = -1;
    int last3_ = -1;
};

// A zeroed byte buffer of AllocateBuffer.
using ZeroedBuffer = std::unique_ptr<unsigned char[], FreeBlock>;

// Root of every module and of the application: the shared array allocations
// and their failure reports. Failures write a FATAL entry into `log` (when
// set) and throw an int.
class memory_handling {
public:
    virtual ~memory_handling() = default;
    memory_handling(const memory_handling&) = delete;
    memory_handling& operator=(const memory_handling&) = delete;

    // Zeroed [0..last1][0..last2][0..last3]; failures throw 1.
    virtual GridStack Allocate3DMatrix(int first1, int last1, int first2, int last2, int last3);
    // Releases the stack; a null stack is ignored.
    virtual void Free3DMatrix(GridStack& stack, int first1, int last1);
    // Zeroed grid with rows 0..lastRow and columns 0..lastColumn; a row that
    // does not fit into a chunk or a failed allocation throws 1.
    virtual Grid AllocateGrid(int firstRow, int lastRow, int firstColumn, int lastColumn);
    // Releases a grid with the dimensions of its allocation; null is ignored.
    virtual void FreeGrid(Grid& grid, int firstRow, int lastRow, int firstColumn, int lastColumn);
    // As AllocateGrid and FreeGrid; only the too-long-row message differs.
    virtual Grid AllocateMatrix(int firstRow, int lastRow, int firstColumn, int lastColumn);
    virtual void FreeMatrix(Grid& grid, int firstRow, int lastRow, int firstColumn, int lastColumn);
    // Zeroed buffer of that many bytes; failure: ReportAllocationError(code).
    virtual ZeroedBuffer AllocateBuffer(std::size_t bytes, int code);
    // Logs the allocation failure naming the module and throws 81.
    [[noreturn]] virtual void ReportAllocationError(int code);
    // AssignZoneTable; a failed allocation is reported as allocation error `code`.
    void AssignZoneTableOrReport(std::vector<ZoneRecord>& table, const ZoneRecord* source, int zoneCount, int code,
                                 ZoneCopy copy = ZoneCopy::kCodeAndFraction);
    virtual double CountHalvings(double x) const { return HalvingCount(x); }

    int initialised = 0;              // 1 once the object is initialised
    DiagnosticsLog* log = nullptr;    // where every message of the object goes
    std::string moduleName;           // control-file section without brackets

protected:
    memory_handling() = default;

    // The one source of zeroed memory (calloc); null when it cannot be had.
    virtual void* AllocateZeroed(std::size_t count, std::size_t size);
    // One FATAL entry (when there is a log), then throw the code.
    [[noreturn]] void Fail(const std::string& text, int code) const;

private:
    Grid AllocateRows(int lastRow, int lastColumn, const char* tooLongText);
    void ReleaseRows(Grid& grid, int lastColumn);
};
