// Zone tables and active row ranges of the zone grid, the regression
// regions and the weights that blend neighbouring regions.

#include <algorithm>
#include <cmath>

#include "control/defltuzr.h"
#include "framework/diagnostics_log.h"
#include "framework/memory_grid.h"

namespace {

// The code of a cell value, truncated toward zero; false when it lies
// outside first..kMaxZoneCode (NaN included).
bool CodeOf(double value, int first, int& code) {
    // The range is tested before the cast because converting an out-of-range double to int is
    // undefined. The negated comparison also rejects NaN, for which both comparisons are false.
    // With first 0, 3.9 gives code 3, and -0.5 truncates to zero and passes as code 0.
    const double truncated = std::trunc(value);
    if (!(truncated >= first && truncated <= kMaxZoneCode)) return false;
    code = static_cast<int>(truncated);
    return true;
}

// Straight-line distance in cells between two cells, from their row and column offsets. The sign
// of an offset does not matter, and squaring as double avoids integer overflow.
double CellDistance(int rows, int columns) {
    const double r = rows;
    const double c = columns;
    return std::sqrt(r * r + c * c);
}

}  // namespace

// Works in two passes: the first collects the distinct codes and the active column range of each
// row, the second adds up cells and areas per zone through the code-to-index map. Without
// relativeArea every active cell counts as area 1. The shared pointers and counts are set at the
// very end, once the tables have their final size. MakeRegionWeightGrids depends on the row ranges
// built here.
void defaultini::RankZones(MemoryGridTable* table, const Grid* relativeArea, int columns, int rows, double nodata) {
    const MemoryGridRecord& entry = (*table)[MemoryGridTable::kZoneGridEntry];
    const std::string& file = entry.fileName;
    *log << "ranking zones from " << file << " for " << moduleName << "[end-entry]";
    const Grid& zone = *entry.data;

    // Rows and columns count from 1, so element 0 is a filler. A row without active cells keeps
    // the default range.
    rowRanges_.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{});
    // Index of each code seen so far, 0 for codes not seen.
    std::vector<int> seen(kMaxZoneCode + 1, 0);
    std::vector<int> codes;
    int maxCode = 0;
    for (int r = 1; r <= rows; ++r) {
        const double* row = zone[r];
        ActiveRowRange& range = rowRanges_[static_cast<std::size_t>(r)];
        for (int c = 1; c <= columns; ++c) {
            if (row[c] == nodata) continue;
            // Column 0 does not exist, so 0 means that no active cell has been met yet. The range
            // spans from the first to the last active cell and may enclose NODATA cells: with
            // zones in columns 3 and 5 only, it is 3 to 5. Loops over a range must therefore still
            // test each cell.
            if (range.firstCol == 0) range.firstCol = c;
            range.lastCol = c;
            int code = 0;
            if (!CodeOf(row[c], 0, code)) {
                Fail("FATAL: invalid zone code in " + file + "!\n (codes has to be between 0 and " +
                         std::to_string(kMaxZoneCode) + ")!",
                     3);
            }
            if (seen[static_cast<std::size_t>(code)] != 0) continue;
            codes.push_back(code);
            seen[static_cast<std::size_t>(code)] = 1;
            if (static_cast<int>(codes.size()) > kMaxZoneCount) {
                Fail("FATAL: too much zones in " + file + ", (max. " + std::to_string(kMaxZoneCount) + ")!", 4);
            }
            maxCode = std::max(maxCode, code);
        }
    }

    // Sorting makes the index follow the code and not the order of discovery. Codes met as 7, 3,
    // 12 become indices 1, 2, 3 for 3, 7, 12, and the map gets 13 elements with 0 at every code
    // that does not occur.
    std::sort(codes.begin(), codes.end());
    const int count = static_cast<int>(codes.size());
    zoneTable_.assign(static_cast<std::size_t>(count) + 1, ZoneRecord{});
    zoneMap_.assign(static_cast<std::size_t>(maxCode) + 1, 0);
    for (int k = 1; k <= count; ++k) {
        const int code = codes[static_cast<std::size_t>(k - 1)];
        zoneTable_[static_cast<std::size_t>(k)].code = code;
        zoneMap_[static_cast<std::size_t>(code)] = k;
    }
    for (int r = 1; r <= rows; ++r) {
        const double* row = zone[r];
        const double* weights = relativeArea ? (*relativeArea)[r] : nullptr;
        for (int c = 1; c <= columns; ++c) {
            if (row[c] == nodata) continue;
            // Truncates exactly as CodeOf does, so a cell stored as 3.9 is booked on zone 3. The
            // first pass has already checked every active cell, which keeps this lookup inside the
            // map.
            ZoneRecord& record = zoneTable_[static_cast<std::size_t>(zoneMap_[static_cast<std::size_t>(std::trunc(row[c]))])];
            const double area = weights ? weights[c] : 1.0;
            record.cellCount += 1;
            record.areaSum += area;
            record.areaSum2 += area;
        }
    }
    double total = 0;
    for (int k = 1; k <= count; ++k) total += zoneTable_[static_cast<std::size_t>(k)].areaSum;
    // Also stops when codes exist but their area weights add up to 0, since the fractions below
    // divide by the total.
    if (count == 0 || total == 0) Fail("FATAL: all cells in the zone grid " + file + " are NODATA!", 7);
    for (int k = 1; k <= count; ++k) {
        ZoneRecord& record = zoneTable_[static_cast<std::size_t>(k)];
        record.areaFraction = record.areaSum / total;
    }
    // Record 0 belongs to no zone and carries the total area instead of a fraction. With a cell
    // size in metres the result is in square kilometres: 1000 full cells of 100 m give 10.
    zoneTable_[0].areaFraction = total * cellSize * cellSize / 1000000.0;

    // These pointers lead into the vectors of this object, so they hold only until the vectors are
    // reassigned or released.
    zoneIndexOfCode = zoneMap_.data();
    zoneRecords = zoneTable_.data();
    zoneCount = count;
    maxZoneCode = maxCode;
    activeRowRanges = rowRanges_.data();
}

// Drops the zone and region tables together. ComputeRegionWeights reads the row ranges, so it
// cannot run after this until RankZones has filled them again.
void defaultini::ReleaseZoneTables() {
    rowRanges_.clear();
    zoneTable_.clear();
    zoneMap_.clear();
    regionTable_.clear();
    regionMap_.clear();
    instanceCellCounts.clear();
    // The list objects themselves stay in place; only their cells are removed.
    for (CellExchangeList& list : instanceExchangeLists) list.cells.clear();
    modelobject::activeRowRanges = nullptr;
    zoneCount = maxZoneCode = regionCount = maxRegionCode = 0;
}

// Finds or generates the region grid, ranks it, creates as many index and weight grids as there
// are regions to blend, then fills and writes them. RankZones must have run before, because the
// zone grid and the row ranges decide which cells are active. Slot 1 of regionIndex and
// weightIndex stands for the cell's own region, slots 2 and 3 for its neighbours.
void defaultini::MakeRegionWeightGrids() {
    regionTable_.clear();
    regionMap_.clear();
    regionIndexOfCode = nullptr;
    regionRecords = nullptr;
    regionCount = maxRegionCode = 0;
    regionIndex = {};
    weightIndex = {};
    MemoryGridTable& table = *memoryGridTable;

    // Index 0 means that no such grid is loaded.
    int index = FindGrid("regression_regions");
    if (index == 0) {
        index = FirstFreeEntry();
        if (index >= MemoryGridTable::kFullIndex) {
            Fail("FATAL: no free grid found in memory (at position " + std::to_string(MemoryGridTable::kFullIndex) +
                     ")\n",
                 12);
        }
        // One region, code 1, covering the catchment.
        Grid& regions = GenerateGrid(
            index, GeneratedFileName(table[MemoryGridTable::kZoneGridEntry].fileName, "$r1", "$r1"),
            "regression_regions");
        const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
        for (int r = 1; r <= gridRows; ++r) {
            for (int c = 1; c <= gridColumns; ++c) regions[r][c] = zone[r][c] != nodataValue ? 1.0 : nodataValue;
        }
    }
    regionIndex[1] = index;

    // Required even when the region grid was generated.
    OpenControlFile("FATAL: error opening ", 28);
    FindSection("[region_transition_distance]", true);
    ReadValue(controlFile.get(), transitionDistance, "transition distance (if or if not using a region grid) ",
              workLine);
    CloseControlFile();

    // Has to come before the weight grids are created, since regionCount decides how many are
    // needed.
    RankRegions(index);

    const int first = FirstFreeEntry();
    if (first >= MemoryGridTable::kFullIndex) {
        Fail("FATAL: no free grid found in memory (at position " + std::to_string(MemoryGridTable::kFullIndex) + ")",
             12);
    }
    const std::string reference = table[index].fileName;
    weightIndex[1] = first;
    GenerateGrid(first, GeneratedFileName(reference, "$w1", "$rw1"), "regression_weights1");
    // A single region needs only its own weight grid. Two regions add one pair of grids, three or
    // more add two pairs: a cell blends at most its own region and two others, however many
    // regions exist.
    if (regionCount > 1) {
        regionIndex[2] = first + 1;
        GenerateGrid(first + 1, GeneratedFileName(reference, "$r2", "$r2"), "regression_regions2");
        weightIndex[2] = first + 2;
        GenerateGrid(first + 2, GeneratedFileName(reference, "$w2", "$w2"), "regression_weights2");
    }
    if (regionCount > 2) {
        regionIndex[3] = first + 3;
        GenerateGrid(first + 3, GeneratedFileName(reference, "$r3", "$r3"), "regression_regions3");
        weightIndex[3] = first + 4;
        GenerateGrid(first + 4, GeneratedFileName(reference, "$w3", "$w3"), "regression_weights3");
    }

    ComputeRegionWeights();

    WriteOnce(weightIndex[1]);
    // Follows the same limits as the creation above, so only entries that were generated are
    // written. With one region the loop does not run.
    for (int k = 2; k <= std::min(regionCount, 3); ++k) {
        WriteOnce(regionIndex[k]);
        WriteOnce(weightIndex[k]);
    }
}

// Ranks region codes as RankZones ranks zone codes, and also finds the mean position of each
// region. Only cells inside the zone grid are considered. Codes start at 1 because 0 marks "no
// neighbouring region" in the second and third region grids.
void defaultini::RankRegions(int regionGridEntry) {
    const MemoryGridTable& table = *memoryGridTable;
    const MemoryGridRecord& entry = table[regionGridEntry];
    const std::string& file = entry.fileName;
    *log << "ranking regions from " << file << " for " << moduleName << "[end-entry]";
    const Grid& regions = *entry.data;
    const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
    const double nodata = nodataValue;

    std::vector<int> seen(kMaxZoneCode + 1, 0);
    std::vector<int> codes;
    int maxCode = 0;
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            // Region codes outside the catchment are neither checked nor counted.
            if (zone[r][c] == nodata) continue;
            int code = 0;
            if (!CodeOf(regions[r][c], 1, code)) {
                Fail("FATAL: invalid region code in " + file + "!\n (codes has to be between 1 and " +
                         std::to_string(kMaxZoneCode) + ")!\n",
                     3);
            }
            if (seen[static_cast<std::size_t>(code)] != 0) continue;
            seen[static_cast<std::size_t>(code)] = 1;
            codes.push_back(code);
            if (static_cast<int>(codes.size()) > kMaxRegionCount) {
                Fail("FATAL: too much zones in " + file + ", (max. " + std::to_string(kMaxRegionCount) + ")!\n", 4);
            }
            maxCode = std::max(maxCode, code);
        }
    }
    std::sort(codes.begin(), codes.end());
    const int count = static_cast<int>(codes.size());
    regionTable_.assign(static_cast<std::size_t>(count) + 1, RegionRecord{});
    regionMap_.assign(static_cast<std::size_t>(maxCode) + 1, 0);
    for (int k = 1; k <= count; ++k) regionMap_[static_cast<std::size_t>(codes[static_cast<std::size_t>(k - 1)])] = k;

    std::vector<double> rowSums(static_cast<std::size_t>(count) + 1, 0.0);
    std::vector<double> columnSums(rowSums.size(), 0.0);
    std::vector<double> cells(rowSums.size(), 0.0);
    for (int r = 1; r <= gridRows; ++r) {
        for (int c = 1; c <= gridColumns; ++c) {
            if (zone[r][c] == nodata || regions[r][c] == nodata) continue;
            const auto k = static_cast<std::size_t>(regionMap_[static_cast<std::size_t>(std::trunc(regions[r][c]))]);
            rowSums[k] += r;
            columnSums[k] += c;
            cells[k] += 1;
        }
    }
    for (std::size_t k = 1; k <= static_cast<std::size_t>(count); ++k) {
        RegionRecord& record = regionTable_[k];
        // A region whose cells all hold the NODATA value keeps zero means.
        if (cells[k] > 0) {
            record.meanRow = rowSums[k] / cells[k];
            record.meanCol = columnSums[k] / cells[k];
        }
        // The cast cuts the fraction off: cells in rows 3, 4 and 4 have a mean row of 3.67 and a
        // row index of 3. For a curved region this position can lie outside the region.
        record.rowIndex = static_cast<int>(record.meanRow);
        record.colIndex = static_cast<int>(record.meanCol);
        record.cellCount = cells[k];
    }
    regionIndexOfCode = regionMap_.data();
    regionRecords = regionTable_.data();
    regionCount = count;
    maxRegionCode = maxCode;
}

// For each active cell, searches a disc as wide as the transition distance for the nearest cells
// of up to two other regions and turns their distances into weights that add up to 1. The region
// codes go to R2 and R3, with 0 where no such region is in reach. It needs the row ranges, the
// region count and all grids for that count.
void defaultini::ComputeRegionWeights() {
    *log << "generating region weight grids" << "[end-entry]";
    // Zero, negative and NaN distances become a tiny positive one, because h is a divisor below.
    // As long as h is under one cell, the disc holds only the cell itself and the regions meet at
    // a sharp border.
    if (!(transitionDistance > 0)) transitionDistance = 0.01;
    // From here on distances are in cells: 1000 m with cells of 100 m gives 10.
    const double h = transitionDistance / cellSize;
    MemoryGridTable& table = *memoryGridTable;
    const Grid& zone = *table[MemoryGridTable::kZoneGridEntry].data;
    Grid& R1 = *table[regionIndex[1]].data;
    Grid& W1 = *table[weightIndex[1]].data;
    Grid* R2 = regionCount > 1 ? table[regionIndex[2]].data : nullptr;
    Grid* W2 = regionCount > 1 ? table[weightIndex[2]].data : nullptr;
    Grid* R3 = regionCount > 2 ? table[regionIndex[3]].data : nullptr;
    Grid* W3 = regionCount > 2 ? table[weightIndex[3]].data : nullptr;
    const double nodata = nodataValue;
    const int rows = gridRows;
    const int columns = gridColumns;

    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            // The search below looks at neighbouring cells in R1 only, not in the zone grid.
            // Region codes outside the catchment must be blanked first, or they would count as
            // neighbours.
            if (!(zone[r][c] > nodata)) R1[r][c] = nodata;
        }
    }

    // The disc of radius h: half width of each row offset, clipped to the grid.
    const int reach = h >= 1 ? static_cast<int>(std::min(std::floor(h), static_cast<double>(rows))) : 0;
    std::vector<int> halfWidth(static_cast<std::size_t>(2 * reach) + 1);
    for (int dr = -reach; dr <= reach; ++dr) {
        // For h = 2.5 the reach is 2 and the half widths for offsets -2 to 2 are 1, 2, 2, 2, 1.
        // Working them out once saves a distance test for each cell of each disc.
        double w = std::floor(std::sqrt(h * h - static_cast<double>(dr) * dr));
        if (!(w >= 0)) w = 0;
        halfWidth[static_cast<std::size_t>(dr + reach)] = static_cast<int>(std::min(w, static_cast<double>(columns)));
    }

    for (int i = 1; i <= rows; ++i) {
        const ActiveRowRange range = rowRanges_[static_cast<std::size_t>(i)];
        for (int j = range.firstCol; j <= range.lastCol; ++j) {
            if (!(zone[i][j] > nodata)) {
                R1[i][j] = W1[i][j] = nodata;
                if (R2) (*R2)[i][j] = (*W2)[i][j] = nodata;
                if (R3) (*R3)[i][j] = (*W3)[i][j] = nodata;
                continue;
            }
            // A distance of h stands for "nothing found", which later gives the own region full
            // weight.
            double w1 = h;
            double w2 = h;
            double w3 = h;
            double r2 = 0;
            double r3 = 0;
            int k2 = i, l2 = j, k3 = i, l3 = j;  // nearest cells of the second and third region
            if (regionCount > 1) {
                const double own = R1[i][j];
                const int kLast = std::min(rows, i + reach);
                for (int k = std::max(1, i - reach); k <= kLast; ++k) {
                    const int dr = i - k;
                    const double dr2 = static_cast<double>(dr) * dr;
                    const int w = halfWidth[static_cast<std::size_t>(dr + reach)];
                    const double* rk = R1[k];
                    const int lLast = std::min(columns, j + w);
                    for (int l = std::max(1, j - w); l <= lLast; ++l) {
                        const double v = rk[l];
                        if (v == own || !(v > nodata)) continue;
                        const double dl = j - l;
                        // Whole cells are compared, so an offset of 3 columns and 1 row, 3.16
                        // cells, counts as 3.
                        const double d = std::floor(std::sqrt(dl * dl + dr2));
                        // The first foreign region met in scan order takes the second slot,
                        // whether or not it is the nearest.
                        if (r2 == 0) r2 = v;
                        if (v == r2) {
                            // Equality counts too. The search starts from h, so a cell exactly h
                            // away must still be recorded; among equal distances the last one
                            // scanned stays.
                            if (w1 >= d) {
                                w1 = w2 = d;
                                k2 = k;
                                l2 = l;
                            }
                        } else if (regionCount > 2) {
                            if (r3 == 0) r3 = v;
                            if (v == r3) {
                                if (w3 >= d) {
                                    w3 = d;
                                    k3 = k;
                                    l3 = l;
                                }
                            } else if (w3 > w2) {
                                // A fourth region replaces the farther of the two.
                                if (w3 > d) {
                                    r3 = v;
                                    w3 = d;
                                    k3 = k;
                                    l3 = l;
                                }
                            } else if (w2 > d) {
                                r2 = v;
                                w2 = d;
                                k2 = k;
                                l2 = l;
                            }
                        }
                    }
                }
            }

            if (regionCount <= 1) {
                W1[i][j] = 1;
                continue;
            }
            // The own share falls linearly from 1 at distance h to one half at the border. With h
            // = 10 and a neighbour 4 cells away it is 4 / 20 + 0.5 = 0.7, leaving 0.3 for the
            // neighbour.
            const double t = w1 / (2 * h) + 0.5;
            double first = t;
            double second = 1 - t;
            if (t > 1) {
                first = 1;
                second = 0;
            } else if (t < 0.5) {
                first = second = 0.5;
            }
            (*R2)[i][j] = r2;
            if (regionCount == 2) {
                W1[i][j] = first;
                (*W2)[i][j] = second;
                continue;
            }
            (*R3)[i][j] = r3;
            if (r3 > 0) {
                const double d2 = CellDistance(i - k2, j - l2);
                const double d3 = CellDistance(i - k3, j - l3);
                // The own region has no distance of its own, so it gets h minus the distance to
                // the nearest neighbour: the deeper inside the region, the smaller the value and
                // the larger the weight. The neighbours get their distance plus h. If the nearest
                // one is exactly h away, f is 0 and 1 replaces it as divisor.
                const double f = h - std::min(d2, d3);
                const double fp = f > 0 ? f : 1;
                double e2 = d2 + h;
                double e3 = d3 + h;
                if (!(e2 > 0)) e2 = 1;
                if (!(e3 > 0)) e3 = 1;
                const double cosine = std::cos(std::min({fp, e2, e3}) / h * 1.5707963);
                // Inverse distances reduced by a common term v. With h = 10, d2 = 2 and d3 = 6 the
                // distances are 8, 12 and 16, v is about 0.037, and the weights become about 0.55,
                // 0.29 and 0.16. The cosine is not negative here, so v is at most 0.45 / h, while
                // each inverse distance is at least 0.5 / h; the sum s therefore stays above 0.
                const double v = (0.9 - 0.5 * cosine) / (2 * h);
                const double a1 = std::max(0.0, 1 / fp - v);
                const double a2 = std::max(0.0, 1 / e2 - v);
                const double a3 = std::max(0.0, 1 / e3 - v);
                const double s = a1 + a2 + a3;
                double x1 = a1 / s;
                double x2 = a2 / s;
                // Rounding could push the sum just over 1, which would make the third weight
                // negative.
                if (x1 + x2 > 1) x2 = 1 - x1;
                W1[i][j] = x1;
                (*W2)[i][j] = x2;
                (*W3)[i][j] = 1 - (x1 + x2);
            } else {
                // At most one other region is in reach, so the two-region blend applies. With
                // none, the distance is still h, and the own region gets 1.
                W1[i][j] = first;
                (*W2)[i][j] = r2 > 0 ? 1 - first : 0;
                (*W3)[i][j] = 0;
            }
        }
        *log << ".";
    }
    *log << "[end-entry]";
}
