#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/global_settings.h"
#include "framework/teilmod.h"

class DiagnosticsLog;
class MemoryGridTable;

// One memory grid sampled at points of the run's grid. Points are cells:
// row 1 is the northern row, and a point on a cell border belongs to the
// cell west and north of it.
struct SpecialOutputEntity {
    DiagnosticsLog* log = nullptr;
    int pointCount = 0;
    int gridIndex = 0;  // memory-grid entry of ID; 0 when there is none
    double xllCorner = 0;
    double yllCorner = 0;
    double cellSize = 0;
    int gridColumns = 0;
    int gridRows = 0;
    std::string ID;      // internal name of the sampled grid
    std::string Symbol;  // label in the file header
    std::vector<double> Xcoords;
    std::vector<double> Ycoords;
    std::vector<int> Level;  // empty, or one level of the grid's stack per point
    std::vector<int> columns;
    std::vector<int> rows;
    MemoryGridTable* memoryGridTable = nullptr;
};

// One output file: a line per step with the values of every point of its
// entities, kept in a buffer of about 2 MB that is appended to the file
// when full and on FlushBuffer.
struct SpecialOutputFile {
    static constexpr std::int64_t kBufferBytes = 2097152;

    // Appends the buffered lines; a file that cannot be opened fails with 65.
    void FlushBuffer();

    DiagnosticsLog* log = nullptr;
    int valueCount = 0;                                  // values per line
    std::vector<std::array<std::int64_t, 4>> lineDates;  // year, month, day, hour of the buffered lines
    std::vector<double> lineValues;                      // valueCount per buffered line
    std::int64_t bufferLines = 0;                        // capacity in lines
    std::int64_t bufferedLines = 0;
    std::string header;
    std::string outputFileName;
    std::vector<SpecialOutputEntity> entities;
    MemoryGridTable* memoryGridTable = nullptr;
    bool writesFiles = true;  // only instance 0 writes
};

// Module "special_output": time series of memory grids at chosen points,
// one file per block of its optional section "[special_output]":
//   numfiles = <n>;
//   { header = <word>; filename = <name>;
//     entity = { ID = <grid>; Symbol = <label>; Xcoords = x, ...; Ycoords = y, ...; Level = l, ...; }
//     ... }
// A missing section leaves the module off without a message.
class SpecialOutputClass : public teilmodellklasse {
public:
    // Reads the section, builds the files and writes their headers. error:
    // 0, 1006 (x and y counts differ), 1007 (levels not one per point, or a
    // file that cannot be created), 1008 (point outside the grid), 104 (a
    // missing key or a block the control file ends in) or the code of the
    // frame. A failure of the frame is thrown on with error set.
    SpecialOutputClass(int& error, DiagnosticsLog& log, const GlobalSettings& settings);

    // Buffers one line per file; a full buffer is appended (65 when it cannot be).
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year) override;
    // Appends every file's buffered lines.
    void FlushBuffers();
    // Drops the files with their buffers, then the base release.
    void ReleaseModule() override;

    const std::vector<SpecialOutputFile>& Files() const { return files_; }

    int numfiles = 0;

private:
    SpecialOutputFile BuildFile(const std::string& block);
    SpecialOutputEntity BuildEntity(const std::string& text);
    // Instance of the cell in "MPIRegions"; without that grid every cell of
    // the catchment belongs to instance 0.
    bool OwnsCell(int row, int column) const;
    double SampleValue(const SpecialOutputEntity& entity, std::size_t point) const;

    std::vector<SpecialOutputFile> files_;
    const Grid* mpiRegions_ = nullptr;
};
