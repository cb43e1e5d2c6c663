/*
 * Reshapes the glacier cover on shared grids until it fits the volume that the mass balance
 * implies. Each record turns its volume into an area by a power law, and the difference from the
 * reference area becomes a number of cells to add or take away. Elevation bands hold pointers into
 * the fraction and code grids, so spreading a change over a band writes to the grids directly.
 * Build comes first, then CompleteConstruction, then Update, which leaves its results as the
 * reference for the next call. Records, boxes and the code map share one index.
 */
#include "landsurface/glacier_records.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <iostream>

#include "framework/diagnostics_log.h"

namespace glacier {

// Truncates toward zero, but only where the result fits an int, since converting any other double
// is undefined. NaN fails the comparisons and gives INT_MIN too, so callers that reject negative
// codes skip such cells.
int CodeOf(double value) {
    if (!(value > static_cast<double>(INT_MIN) - 1 && value < static_cast<double>(INT_MAX) + 1)) return INT_MIN;
    return static_cast<int>(value);
}

// --- GlacierElevationBand ---

void GlacierElevationBand::AddCell(double* fraction, double* code) {
    fractionCells.push_back(fraction);
    codeCells.push_back(code);
    fixed.push_back(0);
    ++cellCount;
}

void GlacierElevationBand::Clear() {
    fractionCells.clear();
    codeCells.clear();
    fixed.clear();
    cellCount = 0;
}

// Growth can use a cell below 1, shrinkage a cell above 0. The others are marked fixed, and
// Distribute passes over them. Marks are only set here, so they last until Clear or until the
// bands are rebuilt.
std::uint64_t GlacierElevationBand::CountChangeableCells(double change) {
    if (change == 0) return 0;
    std::uint64_t count = 0;
    for (std::size_t i = 0; i < fractionCells.size(); ++i) {
        const double f = *fractionCells[i];
        if (change > 0 ? f < 1 : f > 0) {
            ++count;
        } else {
            fixed[i] = 1;
        }
    }
    return count;
}

double GlacierElevationBand::Distribute(double b) {
    std::uint64_t n = 0;
    for (const int mark : fixed) n += mark == 0 ? 1 : 0;
    double x = b * static_cast<double>(n);
    double k = static_cast<double>(n);
    double r = x;
    for (int pass = 1; pass <= kDistributionPasses; ++pass) {
        // Once no cell took a full share, k is 0 and so is the share, which avoids a division by
        // zero and lets the loop end because nothing more is applied.
        const double p = k >= 1 ? x / k : 0;
        r = x;
        k = 0;
        for (std::size_t i = 0; i < fractionCells.size(); ++i) {
            if (fixed[i] != 0) continue;
            double& code = *codeCells[i];
            double& f = *fractionCells[i];
            if (CodeOf(code) < 0) continue;
            const double c = f + p;
            if (c < 0) {
                // When ice is removed r is negative, so adding f moves it toward zero by just what
                // the cell gave up.
                r += f;
                f = 0;
                code = kRemovedCode;
            } else if (c > 1) {
                r -= 1 - f;
                f = 1;
            } else {
                f = c;
                r -= p;
                k += 1;
            }
        }
        if (pass == kDistributionPasses) break;
        // Another pass while change remains and this one applied some.
        if (!(std::fabs(r) > kConvergence && std::fabs(x - r) > kConvergence)) return r;
        x = r;
    }
    if (std::fabs(r) > kConvergence) {
        std::cerr << "error: could not remove or add the required number of cells for the glacier" << std::endl;
    }
    return r;
}

// --- GlacierRecord ---

GlacierRecord::GlacierRecord(int code_, int bandCount, int extraWeight, double scaling, double exponent,
                             double volume_, double area_, double cellSize_)
    : code(code_),
      cellSize(cellSize_),
      area(area_),
      volume(volume_),
      referenceArea(area_),
      referenceVolume(volume_),
      VAscaling(scaling),
      VAexponent(exponent),
      numElevBands(bandCount),
      extraWeightFactorBand0(extraWeight) {}

// A half covered cell of 100 by 100 adds 10000 * 0.5 / 1e6 = 0.005 to the area. The first cell
// sets both ends of the range even without widenRange, so a recount has to start from a count of
// 0.
void GlacierRecord::AddCell(bool widenRange, double cellArea, double elevation, double fraction) {
    ++cellCount;
    area += cellArea * fraction / 1e6;
    if (cellCount == 1) {
        minElevation = elevation;
        maxElevation = elevation;
    } else if (widenRange) {
        if (elevation > maxElevation) maxElevation = elevation;
        if (elevation < minElevation) minElevation = elevation;
    }
}

void GlacierRecord::ResetCount() {
    cellCount = 0;
    area = 0;
    minElevation = kUnsetMinElevation;
    maxElevation = kUnsetMaxElevation;
}

void GlacierRecord::VolumeFromArea() {
    if (area <= kSmallestArea) area = kSmallestArea;
    volume = VAscaling * std::pow(area, VAexponent);
}

void GlacierRecord::AreaFromVolume() {
    if (volume <= kSmallestVolume) volume = kSmallestVolume;
    area = std::pow(volume / VAscaling, 1 / VAexponent);
}

void GlacierRecord::ReferenceAreaFromReferenceVolume() {
    if (referenceVolume <= kSmallestVolume) referenceVolume = kSmallestVolume;
    referenceArea = std::pow(referenceVolume / VAscaling, 1 / VAexponent);
}

// Positive for growth, negative for shrinkage, and not rounded: area 2.05 against a reference of 2
// with cell size 100 gives 0.05 * 1e6 / 10000 = 5 cells.
void GlacierRecord::ComputeCellsToChange() {
    cellsToChange = (area - referenceArea) * 1e6 / (cellSize * cellSize);
    sweepRemainder = 0;
}

// Splits the range counted last into bands of equal height, band 0 being the lowest. This drops
// all collected cells, so a collection has to follow. From 1000 to 1500 with 5 bands, band 2 spans
// 1200 to 1300.
void GlacierRecord::BuildElevationBands() {
    bands.clear();
    if (numElevBands <= 0) return;
    const double w = (maxElevation - minElevation) / numElevBands;
    bands.resize(static_cast<std::size_t>(numElevBands));
    for (int i = 0; i < numElevBands; ++i) {
        GlacierElevationBand& band = bands[static_cast<std::size_t>(i)];
        band.lowerElevation = minElevation + i * w;
        band.upperElevation = minElevation + (i + 1) * w;
        band.width = w;
    }
}

void GlacierRecord::ClearBands() {
    const std::size_t count = std::min(bands.size(), static_cast<std::size_t>(std::max(numElevBands, 0)));
    for (std::size_t i = 0; i < count; ++i) bands[i].Clear();
    changeableCellCount = 0;
}

void GlacierRecord::AddCellToBand(double* fraction, double* code, double x) {
    const std::size_t last = bands.size() - 1;
    for (std::size_t i = 0; i < bands.size(); ++i) {
        // The outer bands also take elevations at or beyond the ends of the range, such as the
        // highest cell itself. If all cells share one elevation, the width is 0 and this test puts
        // them in band 0.
        if (bands[i].Contains(x) || (x >= maxElevation && i == last) || (x <= minElevation && i == 0)) {
            bands[i].AddCell(fraction, code);
            ++changeableCellCount;
            return;
        }
    }
}

std::uint64_t GlacierRecord::CountChangeableCells(double change) {
    std::uint64_t count = 0;
    for (GlacierElevationBand& band : bands) count += band.CountChangeableCells(change);
    return count;
}

// Update sweeps bands 0..E for each E, so band i is visited nb - i times, and band 0 gets its
// extra visits in every sweep. With two bands, counts 3 and 4 and an extra weight of 1, the
// weights are 3*2 + 4*1 + 1*3*2 = 16, so a change of 8 gives 0.5 per cell and visit. The caller
// must have found a changeable cell, or the weights are 0.
double GlacierRecord::ComputeChangePerWeight(double change, const std::vector<std::uint64_t>& counts) const {
    const double nb = static_cast<double>(bands.size());
    double weights = 0;
    for (std::size_t i = 0; i < counts.size() && i < bands.size(); ++i) {
        weights += static_cast<double>(counts[i]) * (nb - static_cast<double>(i));
    }
    if (!counts.empty()) weights += extraWeightFactorBand0 * static_cast<double>(counts[0]) * nb;
    return change / weights;
}

// Band 0 receives b once and then extraWeightFactorBand0 times more, which matches the weights b
// was derived from. Returns the sum of what the bands could not place.
double GlacierRecord::DistributeSweep(int lastBand, double b) {
    sweepRemainder = 0;
    const int last = std::min(lastBand, static_cast<int>(bands.size()) - 1);
    for (int i = 0; i <= last; ++i) {
        GlacierElevationBand& band = bands[static_cast<std::size_t>(i)];
        sweepRemainder += band.Distribute(b);
        if (i == 0) {
            for (int k = 0; k < extraWeightFactorBand0; ++k) sweepRemainder += band.Distribute(b);
        }
    }
    return sweepRemainder;
}

// --- GlacierList ---

void GlacierList::Box::Add(int r, int c) {
    // firstRow above lastRow marks an empty box, which the first cell replaces with a box of just
    // itself.
    if (firstRow > lastRow) {
        firstRow = lastRow = r;
        firstColumn = lastColumn = c;
        return;
    }
    firstRow = std::min(firstRow, r);
    lastRow = std::max(lastRow, r);
    firstColumn = std::min(firstColumn, c);
    lastColumn = std::max(lastColumn, c);
}

// Rows 1..rows, the columns of each row's active range from left to right,
// cells outside the soil model skipped; limited to a known box grown by
// `margin` cells, which keeps the order of the full scan.
template <typename Visit>
void GlacierList::Scan(const GlacierGrids& grids, const Box* box, int margin, Visit&& visit) const {
    // These limits are fixed before the loops, so a visitor that enlarges the box, as in
    // GrowthPass, does not extend the scan under way.
    int firstRow = 1, lastRow = grids.rows, firstColumn = 1, lastColumn = grids.columns;
    if (box && box->known) {
        if (box->firstRow > box->lastRow) return;
        firstRow = std::max(firstRow, box->firstRow - margin);
        lastRow = std::min(lastRow, box->lastRow + margin);
        firstColumn = std::max(firstColumn, box->firstColumn - margin);
        lastColumn = std::min(lastColumn, box->lastColumn + margin);
    }
    const Grid& soil = *grids.soilZones;
    for (int r = firstRow; r <= lastRow; ++r) {
        const int first = std::max(grids.ranges[r].firstCol, firstColumn);
        const int last = std::min(grids.ranges[r].lastCol, lastColumn);
        const double* zone = soil[r];
        for (int c = first; c <= last; ++c) {
            if (zone[c] == grids.nodata) continue;
            visit(r, c);
        }
    }
}

int GlacierList::Position(int code) const {
    const auto found = positionOfCode_.find(code);
    return found == positionOfCode_.end() ? -1 : static_cast<int>(found->second);
}

void GlacierList::Clear() {
    records_.clear();
    boxes_.clear();
    positionOfCode_.clear();
}

// Opens a record at the first covered cell of each code, so records follow scan order. Until
// CompleteConstruction adds the volume derived from the area, referenceVolume holds only the
// balance difference, old minus current.
void GlacierList::Build(const GlacierGrids& grids, const RecordSettings& settings) {
    Clear();
    const Grid& fraction = *grids.fraction;
    const Grid& codes = *grids.codes;
    const Grid& firn = *grids.firn;
    const double cellArea = grids.cellSize * grids.cellSize;
    Scan(grids, nullptr, 0, [&](int r, int c) {
        const double f = fraction[r][c];
        if (!(f > 0)) return;
        const int code = CodeOf(codes[r][c]);
        auto [found, added] = positionOfCode_.try_emplace(code, records_.size());
        if (added) {
            records_.emplace_back(code, settings.numElevBands, settings.extraWeightFactorBand0, settings.VAscaling,
                                  settings.VAexponent, 0, 0, grids.cellSize);
            boxes_.emplace_back();
        }
        GlacierRecord& record = records_[found->second];
        const double elevation = (*grids.elevation)[r][c];
        // Firn-covered cells do not widen the range at construction.
        record.AddCell(firn[r][c] == 0, cellArea, elevation, f);
        record.referenceVolume +=
            ((*grids.oldMassBalance)[r][c] - (*grids.massBalance)[r][c]) * f / 1000 * cellArea / 1e6;
    });
}

// The order matters: the volume needs the summed area, the reference volume needs that volume, and
// the reference area follows from it. The bands must exist before cells can be collected into
// them.
void GlacierList::CompleteConstruction(const GlacierGrids& grids) {
    for (GlacierRecord& record : records_) {
        record.VolumeFromArea();
        record.referenceVolume += record.volume;
        record.ReferenceAreaFromReferenceVolume();
        record.BuildElevationBands();
    }
    CollectShrinkCells(grids, -1);
}

// Adds to counts, areas and ranges without resetting them, so ResetCount has to come first. A
// negative code counts all glaciers and rebuilds the boxes; any other code reads only the cells
// inside its own box, and does nothing if it has no record.
void GlacierList::CountCells(const GlacierGrids& grids, int code, bool widenRange) {
    const Grid& fraction = *grids.fraction;
    const Grid& codes = *grids.codes;
    const double cellArea = grids.cellSize * grids.cellSize;
    const bool all = code < 0;
    if (all) {
        // Every cell of a code, wherever it lies, so that neighbour tests
        // inside a box see what the full scan sees.
        for (Box& box : boxes_) box = Box{1, 0, 1, 0, true};
        for (int r = 1; r <= grids.rows; ++r) {
            for (int c = 1; c <= grids.columns; ++c) {
                const int position = Position(CodeOf(codes[r][c]));
                if (position >= 0) boxes_[static_cast<std::size_t>(position)].Add(r, c);
            }
        }
    }
    const int own = all ? -1 : Position(code);
    if (!all && own < 0) return;
    Scan(grids, all ? nullptr : &boxes_[static_cast<std::size_t>(own)], 0, [&](int r, int c) {
        const int cellCode = CodeOf(codes[r][c]);
        if (cellCode < 0 || (!all && cellCode != code)) return;
        const int position = all ? Position(cellCode) : own;
        if (position < 0) return;
        records_[static_cast<std::size_t>(position)].AddCell(widenRange, cellArea, (*grids.elevation)[r][c],
                                                             fraction[r][c]);
    });
}

// Collects cells that can lose or gain ice: those with a fraction from 0 to below 1, and full ones
// with a neighbour of another code. A neighbour beyond the grid does not make an edge. With
// firnCondition, cells holding firn are left out; `only` limits the pass to flagged records.
void GlacierList::CollectShrinkPass(const GlacierGrids& grids, int code, bool firnCondition,
                                    const std::vector<char>* only) {
    Grid& fraction = *grids.fraction;
    Grid& codes = *grids.codes;
    const Grid& firn = *grids.firn;
    const bool all = code < 0;
    const int own = all ? -1 : Position(code);
    if (!all && own < 0) return;
    const auto differs = [&](int r, int c, int cellCode) {
        return r >= 1 && r <= grids.rows && c >= 1 && c <= grids.columns && CodeOf(codes[r][c]) != cellCode;
    };
    Scan(grids, all ? nullptr : &boxes_[static_cast<std::size_t>(own)], 0, [&](int r, int c) {
        const int cellCode = CodeOf(codes[r][c]);
        if (cellCode <= 0 || (!all && cellCode != code)) return;
        if (firnCondition && firn[r][c] > 0) return;
        const int position = all ? Position(cellCode) : own;
        if (position < 0 || (only && (*only)[static_cast<std::size_t>(position)] == 0)) return;
        const bool edge = differs(r - 1, c, cellCode) || differs(r, c - 1, cellCode) ||
                          differs(r + 1, c, cellCode) || differs(r, c + 1, cellCode);
        const double f = fraction[r][c];
        if ((f >= 0 && f < 1) || edge) {
            records_[static_cast<std::size_t>(position)].AddCellToBand(&fraction[r][c], &codes[r][c],
                                                                        (*grids.elevation)[r][c]);
        }
    });
}

// Expects bands built for the current range and empties them first, so that repeated calls do not
// list a cell twice.
void GlacierList::CollectShrinkCells(const GlacierGrids& grids, int code) {
    const bool all = code < 0;
    const int own = all ? -1 : Position(code);
    if (!all && own < 0) return;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if (all || static_cast<int>(i) == own) records_[i].ClearBands();
    }
    CollectShrinkPass(grids, code, true, nullptr);
    // Glaciers without a firn-free candidate offer their firn-covered cells.
    std::vector<char> empty(records_.size(), 0);
    bool any = false;
    for (std::size_t i = 0; i < records_.size(); ++i) {
        if ((all || static_cast<int>(i) == own) && records_[i].changeableCellCount == 0) {
            empty[i] = 1;
            any = true;
        }
    }
    if (any) CollectShrinkPass(grids, code, false, &empty);
}

// Gives uncovered cells beside a full cell of this glacier its code; the ice itself comes later
// from DistributeSweep. anyCode also takes cells that carry another code, emptyOrLess also accepts
// fractions below 0, and takeDonorFirn accepts donors with any amount of firn and copies that
// amount.
bool GlacierList::GrowthPass(const GlacierGrids& grids, std::size_t position, bool anyCode, bool emptyOrLess,
                             bool takeDonorFirn) {
    Grid& fraction = *grids.fraction;
    Grid& codes = *grids.codes;
    Grid& firn = *grids.firn;
    const Grid& soil = *grids.soilZones;
    GlacierRecord& record = records_[position];
    Box& box = boxes_[position];
    const int a = record.code;
    const int levels = grids.firnLevels;
    bool added = false;
    // The donor: the first neighbour, up, right, down, left, in the same
    // subbasin and fully covered by this glacier.
    const auto donor = [&](int r, int c, int& dr, int& dc) {
        constexpr int offsets[4][2] = {{-1, 0}, {0, 1}, {1, 0}, {0, -1}};
        for (const auto& o : offsets) {
            const int nr = r + o[0];
            const int nc = c + o[1];
            if (nr < 1 || nr > grids.rows || nc < 1 || nc > grids.columns) continue;
            if (soil[nr][nc] != soil[r][c] || fraction[nr][nc] != 1 || CodeOf(codes[nr][nc]) != a) continue;
            dr = nr;
            dc = nc;
            return true;
        }
        return false;
    };
    Scan(grids, &box, 1, [&](int r, int c) {
        const double f = fraction[r][c];
        if (emptyOrLess ? !(f <= 0) : f != 0) return;
        if (!anyCode && CodeOf(codes[r][c]) >= 0) return;
        int dr = 0;
        int dc = 0;
        if (!donor(r, c, dr, dc)) return;
        const double donorFirn = firn[dr][dc];
        if (!takeDonorFirn && !(donorFirn < kFirnThreshold)) return;
        codes[r][c] = a;
        // At fraction 0 the new cell cannot act as a donor, so one pass moves the margin by a
        // single cell.
        fraction[r][c] = 0;
        const double taken = takeDonorFirn ? donorFirn : 0;
        firn[r][c] = taken;
        if (grids.firnStack && *grids.firnStack) {
            double* stack = (*grids.firnStack)[r][c];
            stack[0] = taken;
            for (int k = 1; k <= levels; ++k) stack[k] = taken / levels;
        }
        record.AddCellToBand(&fraction[r][c], &codes[r][c], (*grids.elevation)[r][c]);
        // Later scans for this code stay inside the box and would miss a new cell outside it.
        if (box.known) box.Add(r, c);
        added = true;
    });
    return added;
}

// Goes from the strictest test to looser ones. If cells without a code are found beside donors
// with little firn, nothing else is tried; otherwise cells of other codes may be taken, and the
// last two passes run only while no candidate is collected.
void GlacierList::CollectGrowthCells(const GlacierGrids& grids, int code) {
    const int position = Position(code);
    if (position < 0) return;
    const auto i = static_cast<std::size_t>(position);
    records_[i].ClearBands();
    if (GrowthPass(grids, i, false, false, false)) return;
    GrowthPass(grids, i, true, false, true);
    if (records_[i].changeableCellCount == 0) GrowthPass(grids, i, false, true, false);
    if (records_[i].changeableCellCount == 0) GrowthPass(grids, i, true, true, true);
}

}  // namespace glacier

namespace glacier {

// Works out all new volumes before it reshapes any glacier, because reshaping alters the fractions
// that weight the balance. The glaciers are then fitted one by one in record order.
void GlacierList::Update(const GlacierGrids& grids, DiagnosticsLog& log) {
    constexpr int kMostIterations = 31;
    constexpr double kWaterEquivalentToIce = 0.85;
    for (GlacierRecord& record : records_) {
        record.ResetCount();
        record.volume = record.referenceVolume;
    }
    // This fills the ranges and boxes that the bands and the later scans of single codes depend
    // on.
    CountCells(grids, -1, true);
    for (GlacierRecord& record : records_) record.BuildElevationBands();
    CollectShrinkCells(grids, -1);

    const Grid& fraction = *grids.fraction;
    const Grid& codes = *grids.codes;
    const Grid& balance = *grids.massBalance;
    const Grid& old = *grids.oldMassBalance;
    const double cellArea = grids.cellSize * grids.cellSize;
    // A balance change of -850 on a full cell of 100 by 100 becomes -850 / 0.85 / 1000 * 10000 /
    // 1e6 = -0.01 of volume.
    Scan(grids, nullptr, 0, [&](int r, int c) {
        const double f = fraction[r][c];
        const int code = CodeOf(codes[r][c]);
        if (!(f >= 0) || code < 0) return;
        const int position = Position(code);
        if (position < 0) return;
        records_[static_cast<std::size_t>(position)].volume +=
            (balance[r][c] - old[r][c]) / kWaterEquivalentToIce * f / 1000 * cellArea / 1e6;
    });

    log << "DEBUG: Glacierbalance\n" << "[end-entry]";
    std::vector<std::uint64_t> counts;
    for (std::size_t l = 0; l < records_.size(); ++l) {
        GlacierRecord& record = records_[l];
        record.AreaFromVolume();
        record.ComputeCellsToChange();
        double o = record.cellsToChange;
        log << "DEBUG: " << "Glacier:\t" << static_cast<int>(l) << "\n" << "Old Volume:\t" << record.referenceVolume
            << "\n" << "New Volume:\t" << record.volume << "\n" << "Old Area:\t" << record.referenceArea << "\n"
            << "New Area:\t" << record.area << "\n" << "[end-entry]";
        int iterations = 0;
        while (std::fabs(o) > kConvergence) {
            counts.assign(record.bands.size(), 0);
            long N = 0;
            for (std::size_t i = 0; i < record.bands.size(); ++i) {
                // Counting also marks the cells that cannot change in this direction, so it has to
                // run before the sweeps.
                counts[i] = record.bands[i].CountChangeableCells(o);
                N += static_cast<long>(counts[i]);
            }
            bool restructure = true;
            if (N > 0) {
                const double b = record.ComputeChangePerWeight(o, counts);
                log << "DEBUG: " << "number of cells to add: \t" << o << "\n" << "number of changeable cells: \t" << N
                    << "\n" << "fraction of cells to add per iteration: \t" << b << "[end-entry]";
                double rest = 0;
                // Band 0 is part of every sweep and the highest band only of the last, so a low
                // cell is offered more change than a high one. The unplaced parts add up to the
                // new o.
                for (int E = 0; E < record.numElevBands; ++E) rest += record.DistributeSweep(E, b);
                o = rest;
                restructure = std::fabs(o) > kConvergence;
            }
            // A glacier of a negative code is never counted, so there is nothing to restructure.
            if (restructure && record.code >= 0) {
                // This also clears the area, which CountCells below sums again from the grid.
                record.ResetCount();
                if (o > 0) {
                    log << "DEBUG: " << "growing the glacier..." << "[end-entry]";
                    // The bands filled here are rebuilt below. What lasts is the code on the new
                    // cells: at fraction 0 they count as partly covered, so CollectShrinkCells can
                    // pick them up, subject to its firn condition.
                    CollectGrowthCells(grids, record.code);
                } else {
                    log << "DEBUG: " << "shrinking the glacier..." << "[end-entry]";
                }
                CountCells(grids, record.code, true);
                record.BuildElevationBands();
                CollectShrinkCells(grids, record.code);
            }
            // A converging iteration counts too.
            if (++iterations >= kMostIterations) {
                log << "WARNING: \n----------- WARNING: ----------\nThere were too many iterations when trying to "
                       "remove or add glacier areas for glacier"
                    << static_cast<int>(l) << "\n-----------------------------\n" << "[end-entry]";
                // Whatever o still holds is given up, while the new volume is kept as the
                // reference all the same.
                break;
            }
        }
        log << "DEBUG: " << "---------------------------------\n\n" << "[end-entry]";
        // The next call measures its change against these values. The area comes from the power
        // law, or from the count on the grid if the glacier was restructured.
        record.referenceArea = record.area;
        record.referenceVolume = record.volume;
    }
}

}  // namespace glacier
