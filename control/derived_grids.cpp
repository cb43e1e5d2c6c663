// Grids the settings module derives from the zone grid and the elevation
// model: cell sizes and the relative cell area, cell coordinates, the
// maximum elevation, slope and aspect, and the lookup of the glacier grid.

#include <algorithm>
#include <cmath>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"
#include "framework/terrain.h"

namespace {

using terrain::kDegreesPerRadian;

// Computes the grids that a run needs but was not given, cell by cell from the zone grid, the
// elevation model and the grid geometry. The makers share one path: they take a free table entry,
// let GenerateGrid register and allocate the grid there, fill it in loops and hand it to
// WriteOnce. For cell sizes and coordinates the zone grid must be loaded first, since its nodata
// cells mask the results and its file name supplies the new names. MakeCoordinateGrids reads the
// indices set by MakeCellSizeGrids, so variable cell sizes only count when the sizes are made
// first.
std::string NoFreeEntryText(const char* start, const char* end = "") {
    return std::string(start) + std::to_string(MemoryGridTable::kFullIndex) + ")" + end;
}

}  // namespace

// Replaces what follows the last dot: "a.b.zon" with "$csx" gives "a.b.$csx". A name without a dot
// is kept whole and gets the other suffix appended, so "basin" becomes "basin.$csx".
std::string defaultini::GeneratedFileName(const std::string& reference, std::string_view suffix,
                                          std::string_view suffixWithoutDot) {
    const std::size_t dot = reference.rfind('.');
    if (dot == std::string::npos) return reference + "." + std::string(suffixWithoutDot);
    return reference.substr(0, dot) + "." + std::string(suffix);
}

// Registers the grid while it is still empty and then allocates into the same object, so the
// pointer given to RegisterGrid stays the right one. The caller chooses a free index and must fill
// the cells itself.
Grid& defaultini::GenerateGrid(int index, const std::string& fileName, const std::string& internalName) {
    Grid* grid = AdoptGrid(Grid());
    RegisterGrid(index, fileName, grid, nullptr, 1, internalName, 0);
    *grid = AllocateGrid(1, gridRows, 1, gridColumns);
    // LoadStandardGrids clears this list before refilling it, so a grid generated before that call
    // would drop out of it.
    standardRange.push_back(index);
    return *grid;
}

// Raises the write code to 1 just for one UpdateGridOutputs call and leaves it at 0, whatever it
// was before. The cells must hold their final values by then.
void defaultini::WriteOnce(int index) {
    MemoryGridRecord& entry = (*memoryGridTable)[index];
    entry.writeCode = 1;
    UpdateGridOutputs(index, true);
    entry.writeCode = 0;
}

// Leaves the switch at 0 when no number can be scanned, and 0 makes make_Slope_and_Aspect return
// at once.
void defaultini::ReadRadiationCorrectionSwitch() {
    radiationCorrectionSwitch = 0;
    FindSection("[radiation_correction]", true);
    int value = 0;
    if (ScanWholeNumber(controlFile.get(), value, "switch", "[radiation_correction]")) radiationCorrectionSwitch = value;
}

// Brings x size, y size and relative area into agreement, where area = x * y / cellSize².
// Whichever of the three were supplied determine the others. If all three were supplied, they are
// checked against each other instead.
void defaultini::MakeCellSizeGrids() {
    MemoryGridTable& table = *memoryGridTable;
    // Taken once and counted up for each grid generated below, so up to three consecutive entries
    // are used.
    int next = FirstFreeEntry();
    if (next >= MemoryGridTable::kFullIndex) Fail(NoFreeEntryText("FATAL: no free grid found in memory (at position "), 12);
    const std::string& zoneFile = table[MemoryGridTable::kZoneGridEntry].fileName;

    cellSizeXIndex = FindGrid("CellSizeX");
    // FindGrid gives 0 for a grid that is not in the table. The flag keeps that answer, because
    // the index itself is overwritten when the grid is generated.
    cellSizeXGiven = cellSizeXIndex != 0;
    if (!cellSizeXGiven) {
        cellSizeXIndex = next++;
        GenerateGrid(cellSizeXIndex, GeneratedFileName(zoneFile, "$csx", "$csx"), "CellSizeX");
    }
    cellSizeYIndex = FindGrid("CellSizeY");
    cellSizeYGiven = cellSizeYIndex != 0;
    if (!cellSizeYGiven) {
        cellSizeYIndex = next++;
        GenerateGrid(cellSizeYIndex, GeneratedFileName(zoneFile, "$csy", "$csy"), "CellSizeY");
    }
    const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;
    // Step 9 bound a given "RelCellArea"; otherwise it is generated here.
    relCellAreaGiven = relCellArea != nullptr;
    int relCellAreaIndex = 0;
    if (relCellAreaGiven) {
        relCellAreaIndex = FindGrid("RelCellArea");
    } else {
        relCellAreaIndex = next++;
        Grid& area = GenerateGrid(relCellAreaIndex, GeneratedFileName(zoneFile, "$rca", "$rca"), "RelCellArea");
        relCellArea = &area;
        // Only this case needs the area in advance, because the main loop then derives both sizes
        // from it. With a size supplied, the loop sets the area itself.
        if (!cellSizeXGiven && !cellSizeYGiven) {
            for (int r = 1; r <= gridRows; ++r) {
                for (int c = 1; c <= gridColumns; ++c) area[r][c] = zone[r][c] != nodata ? 1.0 : nodata;
            }
        }
    }
    *log << "Checking cell sizes for variable Cells..." << "[end-entry]";

    Grid& xs = *table[cellSizeXIndex].data;
    Grid& ys = *table[cellSizeYIndex].data;
    Grid& as = *table[relCellAreaIndex].data;
    const std::string& xFile = table[cellSizeXIndex].fileName;
    const std::string& yFile = table[cellSizeYIndex].fileName;
    const std::string& aFile = table[relCellAreaIndex].fileName;
    const double cs = cellSize;
    const double cs2 = cs * cs;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            double& x = xs[r][c];
            double& y = ys[r][c];
            double& a = as[r][c];
            // Cells outside the zones become nodata in supplied grids too, as these are changed in
            // place.
            if (zone[r][c] == nodata) {
                x = y = a = nodata;
            } else if (cellSizeXGiven) {
                // The x size is the divisor when the y size is derived from the area, so zero ends
                // the run here.
                if (x == 0) {
                    Fail("FATAL: cell size in x direction is zero at row " + std::to_string(r) + ", column " +
                             std::to_string(c) + ",\nread from file " + xFile + "\n",
                         66);
                }
                if (cellSizeYGiven) {
                    // With a cell size of 100, x = 50 and y = 100 give 5000 / 10000 = 0.5. A
                    // supplied area has to match that within 0.00001, and the negated comparison
                    // also rejects NaN.
                    const double product = x * y / cs2;
                    if (!relCellAreaGiven) {
                        a = product;
                    } else if (!(std::fabs(a - product) <= 1e-5)) {
                        *log << "FATAL: " << "Cell size Y (" << y << ", from " << yFile << ") times\ncell size X ("
                             << x << ", from " << xFile << ") \ndivided by the mean cell area is " << product
                             << " and differs from \nthe relative grid cell size " << a << " (from " << aFile
                             << ") by more than 0.001%%\n"
                             << "[end-entry]";
                        throw 66;
                    }
                } else if (relCellAreaGiven) {
                    // The area equation solved for y: an area of 0.5, a cell size of 100 and x =
                    // 50 give 0.5 * 10000 / 50 = 100.
                    y = a * cs2 / x;
                } else {
                    // Only the x size is known: the y size is the grid's.
                    y = cs;
                    a = x * y / cs2;
                }
            } else if (cellSizeYGiven) {
                if (y == 0) {
                    Fail("FATAL: cell size in y direction is zero at row " + std::to_string(r) + ", column " +
                             std::to_string(c) + ",\nread from file " + yFile,
                         66);
                }
                if (relCellAreaGiven) {
                    x = a * cs2 / y;
                } else {
                    // Mirrors the case where only the x size is known: the missing size falls back
                    // to the grid's cell size.
                    x = cs;
                    a = x * y / cs2;
                }
            } else {
                // Without either size the cell is taken as square. A relative area of 0.25 and a
                // cell size of 100 give sqrt(2500) = 50 for both sides; a generated area of 1
                // gives back the plain cell size.
                x = std::sqrt(cs2 * a);
                y = x;
            }
        }
    }
    // Supplied grids are not written, and the generated ones have to wait until the loop above has
    // filled them.
    if (!relCellAreaGiven) WriteOnce(relCellAreaIndex);
    if (!cellSizeXGiven) WriteOnce(cellSizeXIndex);
    if (!cellSizeYGiven) WriteOnce(cellSizeYIndex);
}

// Adds up cell sizes from the lower left corner of the grid. The two grids take neighbouring table
// entries, x first.
void defaultini::MakeCoordinateGrids() {
    MemoryGridTable& table = *memoryGridTable;
    const int first = FirstFreeEntry();
    if (first >= MemoryGridTable::kFullIndex) Fail(NoFreeEntryText("FATAL: no free grid found in memory (at position "), 12);
    const std::string& zoneFile = table[MemoryGridTable::kZoneGridEntry].fileName;
    coordXIndex = first;
    Grid& xs = GenerateGrid(first, GeneratedFileName(zoneFile, "$cx", "$cx"), "CoordX");
    coordYIndex = first + 1;
    Grid& ys = GenerateGrid(first + 1, GeneratedFileName(zoneFile, "$cy", "$cy"), "CoordY");

    // An index of 0 means there is no size grid, and the uniform cell size is used throughout that
    // direction.
    const Grid* sizeX = cellSizeXIndex > 0 ? table[cellSizeXIndex].data : nullptr;
    const Grid* sizeY = cellSizeYIndex > 0 ? table[cellSizeYIndex].data : nullptr;
    const double nodata = nodataValue;
    const double cs = cellSize;
    const int rows = gridRows;
    const int columns = gridColumns;
    // South-west corners: x grows eastward from xll, y northward from yll.
    for (int r = 1; r <= rows && columns >= 1; ++r) {
        double* x = xs[r];
        x[1] = xllCorner;
        for (int c = 1; c < columns; ++c) {
            // The step to the next corner is the width of the cell being left. From 1000, widths
            // of 100 and 50 give corners at 1000, 1100 and 1150. Cells without a valid width count
            // with the uniform size, so the chain runs on across gaps.
            const double size = sizeX && (*sizeX)[r][c] > nodata ? (*sizeX)[r][c] : cs;
            x[c + 1] = x[c] + size;
        }
    }
    if (rows >= 1) {
        for (int c = 1; c <= columns; ++c) ys[rows][c] = yllCorner;
        // The last row is the southernmost, so the sum runs upwards through the rows: with yll =
        // 500 and a height of 100 in the last row, the row above starts at 600.
        for (int r = rows; r > 1; --r) {
            for (int c = 1; c <= columns; ++c) {
                const double size = sizeY && (*sizeY)[r][c] > nodata ? (*sizeY)[r][c] : cs;
                ys[r - 1][c] = ys[r][c] + size;
            }
        }
    }
    // Masking has to come after both sums, because each corner is built on its neighbour and a
    // nodata value in the chain would spoil the ones behind it.
    const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            if (zone[r][c] == nodata) xs[r][c] = ys[r][c] = nodata;
        }
    }
    WriteOnce(coordXIndex);
    WriteOnce(coordYIndex);
}

// Stores the result in maxElevation for whichever index is passed, not just for the elevation
// model. Without a grid, row ranges or active cells the result is -9999.
double defaultini::ComputeGridMaximum(int index) {
    double maximum = -9999;
    const Grid* grid = memoryGridTable && index > 0 ? (*memoryGridTable)[index].data : nullptr;
    if (grid && *grid && activeRowRanges) {
        for (int r = 1; r <= gridRows; ++r) {
            const ActiveRowRange range = activeRowRanges[r];
            const double* row = (*grid)[r];
            // Only the columns of the row's active range are looked at. A range whose last column
            // lies before its first contributes nothing.
            for (int c = range.firstCol; c <= range.lastCol; ++c) maximum = std::max(maximum, row[c]);
        }
    }
    maxElevation = maximum;
    return maximum;
}

// Computes whichever of the two grids is missing and leaves a supplied one alone. It returns
// without doing anything when the radiation correction is off, no elevation model is in the table,
// or both grids exist.
void defaultini::make_Slope_and_Aspect() {
    if (radiationCorrectionSwitch == 0) return;
    const int elevationIndex = FindGrid("[elevation_model]");
    if (elevationIndex == 0) return;
    slopeIndex = FindGrid("slope_angle");
    aspectIndex = FindGrid("slope_aspect");
    if (slopeIndex != 0 && aspectIndex != 0) return;

    MemoryGridTable& table = *memoryGridTable;
    // A copy of the name, so it does not depend on the table record while new entries are
    // registered.
    const std::string reference = table[elevationIndex].fileName;
    Grid* slope = nullptr;
    Grid* aspect = nullptr;
    if (slopeIndex == 0) {
        slopeIndex = FirstFreeEntry();
        if (slopeIndex >= MemoryGridTable::kFullIndex) {
            Fail(NoFreeEntryText("FATAL: no free grid found in memeory (at position "), 12);
        }
        slope = &GenerateGrid(slopeIndex, GeneratedFileName(reference, "$sl", "$sl"), "slope_angle");
    }
    // The free entry is looked up again, as the slope grid may just have taken the previous one.
    if (aspectIndex == 0) {
        aspectIndex = FirstFreeEntry();
        if (aspectIndex >= MemoryGridTable::kFullIndex) {
            Fail(NoFreeEntryText("FATAL: no free grid left (at position ", "\n"), 12);
        }
        aspect = &GenerateGrid(aspectIndex, GeneratedFileName(reference, "$ex", "$ex"), "slope_aspect");
    }
    *log << "calculating the lokal topography (aspect, slope ...).. " << "[end-entry]";

    const Grid& e = *table[elevationIndex].data;
    const double nodata = nodataValue;
    const int rows = gridRows;
    const int columns = gridColumns;
    // A null pointer marks a supplied grid. The outer rows and columns lack a neighbour on one
    // side, so they start as nodata and are filled by the passes at the end.
    for (Grid* grid : {slope, aspect}) {
        if (!grid) continue;
        for (int c = 1; c <= columns && rows >= 1; ++c) (*grid)[1][c] = (*grid)[rows][c] = nodata;
        for (int r = 1; r <= rows && columns >= 1; ++r) (*grid)[r][1] = (*grid)[r][columns] = nodata;
    }
    const double twoCells = 2 * cellSize;
    for (int r = 2; r < rows; ++r) {
        for (int c = 2; c < columns; ++c) {
            const double north = e[r - 1][c];
            const double west = e[r][c - 1];
            const double east = e[r][c + 1];
            const double south = e[r + 1][c];
            // Central differences need all four direct neighbours; with one missing, the cell is
            // left for the filling passes.
            if (north == nodata || west == nodata || east == nodata || south == nodata) {
                if (slope) (*slope)[r][c] = nodata;
                if (aspect) (*aspect)[r][c] = nodata;
                continue;
            }
            // With a cell size of 50, an east neighbour 10 higher than the west one gives fx = 10
            // / 100 = 0.1. If fy is 0, the slope is atan(0.1), about 5.7 degrees.
            const double fx = (east - west) / twoCells;
            const double fy = (north - south) / twoCells;
            if (slope) {
                (*slope)[r][c] = fx == 0 && fy == 0 ? 0 : std::atan(std::sqrt(fx * fx + fy * fy)) * kDegreesPerRadian;
            }
            if (aspect) (*aspect)[r][c] = terrain::AspectFromGradient(fx, fy);
        }
    }
    // Border cells and cells next to elevation holes take their neighbours' mean.
    for (int pass = 0; pass < 2; ++pass) {
        // Filling works in place, so values set earlier in a pass can serve cells visited later.
        // The second pass gives cells still at nodata another try, now with the neighbours filled
        // after their first turn.
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                if (e[r][c] == nodata) continue;
                if (aspect && (*aspect)[r][c] == nodata) FillCellFromNeighbours(r, c, *aspect);
                if (slope && (*slope)[r][c] == nodata) FillCellFromNeighbours(r, c, *slope);
            }
        }
    }
    if (aspect) WriteOnce(aspectIndex);
    if (slope) WriteOnce(slopeIndex);
}

void defaultini::FillCellFromNeighbours(int row, int column, Grid& grid) {
    terrain::FillCellFromNeighbours(grid, row, column, gridRows, gridColumns, nodataValue);
}

// Takes the first entry with the internal name "ice_firn". Finding none is no error: the pointer
// stays null and a message is logged.
void defaultini::check_ice_firn_grid() {
    const MemoryGridTable& table = *memoryGridTable;
    iceFirnGrid = nullptr;
    int i = 1;
    for (; i < MemoryGridTable::kFullIndex; ++i) {
        // The first entry without a file name ends the search, so entries must be filled without
        // gaps for a later one to be found.
        if (table[i].fileName.empty()) break;
        if (table[i].internalName == "ice_firn") {
            iceFirnGrid = table[i].data;
            return;
        }
    }
    *log << "INFO: " << "ice-grid not found in memory (at position " << i << ")" << "[end-entry]";
}
