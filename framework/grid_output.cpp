/*
 * Forms output names and, for one entry of the grid table per call, folds the current step into
 * its running sum, minimum, maximum and vegetation-period total, then writes what is due at that
 * step. UpdateGridOutputs handles the two-dimensional grid and WriteDueGrid the stack; both leave
 * the step's date code in the entry. Given such a code, WriteOwedRunEndOutputs delivers the
 * run-end output that the date test did not release. CellScope decides which cells the loops
 * touch. Accumulating comes before writing, because the writers divide and clear the same grids in
 * place.
 */
#include "framework/grid_output.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include <omp.h>

#include "framework/memory_grid.h"
#include "framework/modelobject.h"

namespace grid_output_names {

namespace {

// The numbers of a name as the "%ld" family prints them.
template <typename... Values>
std::string Printed(const char* format, Values... values) {
    char text[160];
    // The cast to long makes the arguments match the "%ld" formats whatever integer type the
    // caller holds. snprintf returns the length the full text would need, which can exceed the
    // buffer, hence the clamp to 159 characters below; a negative result becomes an empty string.
    const int length = std::snprintf(text, sizeof text, format, static_cast<long>(values)...);
    if (length <= 0) return std::string();
    return std::string(text, std::min(static_cast<std::size_t>(length), sizeof text - 1));
}

// Replaces all that follows the prefix: "out/tempm500.grd" with the tail ".sum" becomes
// "out/tempm500.sum". The default limit keeps the whole prefix, and a limit longer than the prefix
// does no harm.
std::string Formed(std::string_view name, const std::string& tail, std::size_t prefixLimit = std::string::npos) {
    const NameParts parts = Split(name);
    return parts.directory + parts.prefix.substr(0, prefixLimit) + tail;
}

}  // namespace

// The directory keeps its final slash, so the parts can be joined again without a separator.
// "out.1/ab.c.grd" gives "out.1/" and "ab": dots in the directory are not looked at, and the base
// is cut at its first dot, not its last.
NameParts Split(std::string_view name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t baseStart = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view base = name.substr(baseStart);
    // A base without a "." ends as if one followed it, so the prefix is the
    // base up to its first ".", which may be its first character.
    return {std::string(name.substr(0, baseStart)), std::string(base.substr(0, base.find('.')))};
}

// "out/temp.grd" at hour 12 of 5 July 2003 becomes "out/temp_20030705.012"; the hour takes the
// place of the extension.
std::string DatedGrid(std::string_view outname, std::int64_t year, std::int64_t month, std::int64_t day,
                      std::int64_t hour) {
    return Formed(outname, Printed("_%04ld%02ld%02ld.%03ld", year, month, day, hour));
}

// Keeps at most four characters of the prefix and adds no underscore: "out/tempm500.grd" at hour
// 12 of 5 July 2003 becomes "out/temp20030705.012". Stacks in one directory must therefore differ
// within their first four characters to get different names.
std::string DatedStack(std::string_view fileName, std::int64_t year, std::int64_t month, std::int64_t day,
                       std::int64_t hour) {
    return Formed(fileName, Printed("%04ld%02ld%02ld.%03ld", year, month, day, hour), 4);
}

// Appends to the complete name, so the extension stays: "temp.grd" becomes "temp.grd.filled".
std::string Filled(std::string_view outname) { return std::string(outname) + ".filled"; }

// Codes 1 to 4 are sums over the run, a year, a month and a day; codes 5 to 8 are the means over
// the same periods. For 5 July 2003, code 2 ends in "_0300.sum", code 3 in "_0307.sum" and code 4
// in "_0307.05s". An unknown code gives an empty name, but SumIsDue does not release such a code.
std::string Sum(std::string_view sumFileName, int sumPeriodCode, std::int64_t year, std::int64_t month,
                std::int64_t day) {
    const std::int64_t yy = year % 100;
    switch (sumPeriodCode) {
        case 1: return Formed(sumFileName, ".sum");
        case 5: return Formed(sumFileName, ".mit");
        case 2: return Formed(sumFileName, Printed("_%02ld00.sum", yy));
        case 6: return Formed(sumFileName, Printed("_%02ld00.mit", yy));
        case 3: return Formed(sumFileName, Printed("_%02ld%02ld.sum", yy, month));
        case 7: return Formed(sumFileName, Printed("_%02ld%02ld.mit", yy, month));
        case 4: return Formed(sumFileName, Printed("_%02ld%02ld.%02lds", yy, month, day));
        case 8: return Formed(sumFileName, Printed("_%02ld%02ld.%02ldm", yy, month, day));
        default: return std::string();
    }
}

std::string Minimum(std::string_view minFileName) { return Formed(minFileName, ".min"); }
std::string Maximum(std::string_view maxFileName) { return Formed(maxFileName, ".max"); }

// The year is reduced to two digits yet padded to four, so the sum of 2003 ends in
// "_0003_vegper.sum". Both formats take exactly one number, as the single argument requires.
std::string VegetationPeriod(std::string_view vegPeriodFileName, bool mean, std::int64_t year) {
    return Formed(vegPeriodFileName, Printed(mean ? "_%04ld_vegper.mit" : "_%04ld_vegper.sum", year % 100));
}

// Takes the text between the first "_Layer_" and the next dot: "temp_Layer_2.grd" gives "2". A
// name without the marker counts as layer "1". The result completes the names of the vegetation
// grids that UpdateGridOutputs looks up.
std::string VegetationLayerSuffix(std::string_view outname) {
    constexpr std::string_view kLayer = "_Layer_";
    const std::size_t at = outname.find(kLayer);
    if (at == std::string_view::npos) return "1";
    const std::string_view rest = outname.substr(at + kLayer.size());
    return std::string(rest.substr(0, rest.find('.')));
}

}  // namespace grid_output_names

namespace {

// Guards the unchecked indexing of the row loops: a grid may be larger than the area worked on,
// but a null, empty or smaller one is refused.
bool Covers(const Grid* grid, int rows, int columns) {
    return grid && *grid && grid->LastRow() >= rows && grid->LastColumn() >= columns;
}

// The cells one call of the engine works on: rows 1..rows, and in each row
// the in-range columns of its ActiveRowRange. A cell is active when the zone
// grid holds data there and, under the instance restriction, the cell
// belongs to this instance.
class CellScope {
public:
    CellScope(const modelobject& module, const Grid* zone, const Grid* regions, bool restriction, const Grid& data)
        : ranges_(module.activeRowRanges), nodata_(module.nodataValue), instance_(module.instanceNumber) {
        // Leaving here keeps the row count at 0, so ForEachRow does nothing and the pointers that
        // were not set are never followed.
        if (!ranges_ || !zone || !*zone || !data) return;
        // The smallest extent of module, zone and data bounds the loops, so indexing these grids
        // stays inside all of them.
        rows_ = std::min({module.gridRows, zone->LastRow(), data.LastRow()});
        columns_ = std::min({module.gridColumns, zone->LastColumn(), data.LastColumn()});
        zone_ = zone->rows();
        if (restriction) {
            if (Covers(regions, rows_, columns_)) regions_ = regions->rows();
            // Without the decomposition every cell belongs to instance 0.
            else ownCells_ = module.instanceNumber == 0;
        }
    }

    int Rows() const { return rows_; }
    // The cast comes before the multiplication so that the product is formed in 64 bits and cannot
    // overflow an int.
    std::int64_t Cells() const { return static_cast<std::int64_t>(rows_) * columns_; }
    int Columns() const { return columns_; }
    double Nodata() const { return nodata_; }

    // A smaller grid is done sooner by one thread than shared out: the
    // engine runs dozens of these loops per step.
    static constexpr std::int64_t kParallelCells = 16384;

    // Calls work(row, first, last, isActive) for every row with in-range
    // columns; the rows in parallel, as the work of one row touches that row
    // only (work must not throw). Each thread takes one block of rows, so that
    // the first touch of a grid's pages finds few other threads in the same
    // page table.
    template <typename Work>
    void ForEachRow(Work&& work) const {
#pragma omp parallel for schedule(static) if (rows_ > 1 && Cells() >= kParallelCells && !omp_in_parallel())
        for (int r = 1; r <= rows_; ++r) {
            // The range is clipped to columns 1 to columns_, so 0..500 on a grid of 300 columns
            // becomes 1..300. Cells outside the range are not visited at all, not even to receive
            // nodata.
            const int first = std::max(ranges_[r].firstCol, 1);
            const int last = std::min(ranges_[r].lastCol, columns_);
            if (first > last) continue;
            const double* zone = zone_[r];
            const double nodata = nodata_;
            // One instance of the row work per kind of test keeps the cell loops free of it.
            if (!ownCells_) {
                // The row is still worked on when this instance owns no cells, because some
                // callers store nodata in the inactive cells.
                work(r, first, last, [](int) { return false; });
            } else if (regions_) {
                const double* regions = regions_[r];
                const double instance = instance_;
                // Values equal to or below nodata count as no data in the zone grid. The region
                // number is compared exactly, as a double, with the instance number.
                work(r, first, last, [=](int c) { return zone[c] > nodata && regions[c] == instance; });
            } else {
                work(r, first, last, [=](int c) { return zone[c] > nodata; });
            }
        }
    }

private:
    // These are borrowed pointers into the module and its grids. A scope must not outlive them,
    // nor a change of their storage.
    const ActiveRowRange* ranges_;
    double* const* zone_ = nullptr;
    double* const* regions_ = nullptr;
    double nodata_;
    double instance_;
    int rows_ = 0;
    int columns_ = 0;
    // Becomes false only under the restriction, when no region grid covers the area and the
    // instance is not 0.
    bool ownCells_ = true;
};

// The shift loses its fraction before it is added: at hour 23 a shift of 1.5 counts as 1 and
// closes the day. The test is for equality, so a sum beyond 24 is not a day end.
bool IsDayEnd(const modelobject& m) {
    return static_cast<double>(m.stepHour) + std::trunc(m.intervalEndShiftHours) == 24.0;
}

// The month is checked before it is used as an index into daysPerMonth, which is counted from 1.
// The order of the conditions matters.
bool IsMonthEnd(const modelobject& m) {
    return IsDayEnd(m) && m.stepMonth >= 1 && m.stepMonth <= 12 &&
           m.stepDay == m.daysPerMonth[static_cast<std::size_t>(m.stepMonth)];
}

bool IsYearEnd(const modelobject& m) { return IsDayEnd(m) && m.stepDay == 31 && m.stepMonth == 12; }

// Also true for steps after the end date, not just for the one that meets it.
bool IsRunEnd(const modelobject& m) {
    return MakeDateCode(m.stepYear, m.stepMonth, m.stepDay, m.stepHour) >= m.endDateCode;
}

bool IsMeanCode(int sumPeriodCode) { return sumPeriodCode >= 5 && sumPeriodCode <= 8; }

// A code and the code four higher share a period, as in Sum. Code 0 and unknown codes are never
// due.
bool SumIsDue(const modelobject& m, int sumPeriodCode) {
    switch (sumPeriodCode) {
        case 1: case 5: return IsRunEnd(m);
        case 2: case 6: return IsYearEnd(m);
        case 3: case 7: return IsMonthEnd(m);
        case 4: case 8: return IsDayEnd(m);
        default: return false;
    }
}

// Writes the sum (or, for the mean digits, the mean) of the entry under its
// name of the step date and starts the next period.
void WriteSumOutput(modelobject& module, MemoryGridRecord& entry, const CellScope& cells, bool sum) {
    using namespace grid_output_names;
    double** sums = entry.sumGrid.rows();
    // The mean is formed in place, so the sum is lost here and the grid must be cleared before the
    // next period. UpdateGridOutputs counts its step before it gets here, which keeps the divisor
    // from being 0. With 24 steps adding up to 48, the daily mean is 2.
    if (IsMeanCode(entry.sumPeriodCode) && sum) {
        const double steps = entry.stepsAccumulated;
        cells.ForEachRow([&](int r, int first, int last, auto isActive) {
            double* s = sums[r];
            for (int c = first; c <= last; ++c) {
                if (isActive(c)) s[c] /= steps;
            }
        });
    }
    // Only instance 0 writes, but the reset below runs on all instances, so their periods stay in
    // step. The file has to be written before the cells are cleared.
    if (module.instanceNumber == 0) {
        module.WriteGridMasked(Sum(entry.sumFileName, entry.sumPeriodCode, module.stepYear, module.stepMonth,
                                   module.stepDay),
                               entry.sumGrid, module.WriteAsciiGrids, module.WriteDoubleGrids);
    }
    entry.stepsAccumulated = 0;
    // Inactive cells keep the nodata that the accumulation stored in them. Without a covering sum
    // grid, no cell is touched, though the step count starts again.
    if (sum) {
        cells.ForEachRow([&](int r, int first, int last, auto isActive) {
            double* s = sums[r];
            for (int c = first; c <= last; ++c) {
                if (isActive(c)) s[c] = 0.0;
            }
        });
    }
}

// Extremes are kept over the whole run: nothing is cleared here, and minMaxStarted stays set.
void WriteExtremes(modelobject& module, MemoryGridRecord& entry) {
    using namespace grid_output_names;
    if (module.instanceNumber != 0) return;
    if (entry.wantMin == 1 && entry.minGrid) {
        module.WriteGrid(Minimum(entry.minFileName), entry.minGrid, module.WriteAsciiGrids, module.WriteDoubleGrids);
    }
    if (entry.wantMax == 1 && entry.maxGrid) {
        module.WriteGrid(Maximum(entry.maxFileName), entry.maxGrid, module.WriteAsciiGrids, module.WriteDoubleGrids);
    }
}

// At the run end the outputs are written in the same call, so nothing remains owed and the code is
// 0. Otherwise the step's own date code marks the entry as last handled at that step.
std::int64_t OwedAt(const modelobject& m) {
    return IsRunEnd(m) ? 0 : MakeDateCode(m.stepYear, m.stepMonth, m.stepDay, m.stepHour);
}

}  // namespace

// Meant for one call per entry and step, as a repeated call would count and add the same step
// twice. The order is fixed: stack copy, accumulation, vegetation period, plain grid, extremes,
// sum. The plain grid thus already holds the values copied from the stack.
void modelobject::UpdateGridOutputs(int index, bool instanceRestriction) {
    using namespace grid_output_names;
    if (index < 1 || index > MemoryGridTable::kFullIndex || !memoryGridTable) return;
    MemoryGridTable& table = *memoryGridTable;
    MemoryGridRecord& entry = table[index];
    if (entry.writeCode == 0 && entry.sumPeriodCode == 0 && entry.wantMin == 0 && entry.wantMax == 0 &&
        entry.vegPeriodDigit == 0) {
        return;
    }
    if (!entry.data || !*entry.data) return;

    // The grid found is kept in the module, so the search ends once it succeeds. If both lookups
    // return 0 the pointer stays null and the next call tries again.
    if (!mpiRegionsGrid) {
        int found = FindGrid("MPIRegions");
        if (found == 0) found = ScanNamedGrid("MPIRegions");
        if (found != 0) mpiRegionsGrid = table[found].data;
    }
    // Counts the step even when no sum is wanted. WriteSumOutput sets the count back to 0 at the
    // end of a period.
    entry.stepsAccumulated += 1;
    entry.runEndOwedAt = OwedAt(*this);

    Grid& data = *entry.data;
    const CellScope cells(*this, table[MemoryGridTable::kZoneGridEntry].data, mpiRegionsGrid, instanceRestriction,
                          data);
    const int rows = cells.Rows();
    const int columns = cells.Columns();
    const double nodata = cells.Nodata();

    // Stack copy, sum, minimum and maximum: one pass over each row.
    const bool copyStack = entry.stack && *entry.stack && entry.useOwnGrid == 0 &&
                           (entry.sumPeriodCode > 0 || entry.wantMin > 0 || entry.wantMax > 0) &&
                           entry.stack->LastRow() >= rows && entry.stack->LastColumn() >= columns &&
                           entry.stack->LastLevel() >= 1;
    // Each Covers test here permits the loops below to index that grid without further checks. A
    // grid that fails is left out of the pass, while the others are still updated.
    const bool sum = entry.sumPeriodCode != 0 && Covers(&entry.sumGrid, rows, columns);
    const bool minimum = entry.wantMin == 1 && Covers(&entry.minGrid, rows, columns);
    const bool maximum = entry.wantMax == 1 && Covers(&entry.maxGrid, rows, columns);
    // Read once before the loop, so that all rows of the first step are seeded alike; the flag
    // itself changes only after the pass.
    const bool started = entry.minMaxStarted != 0;
    if (copyStack || sum || minimum || maximum) {
        double** values = data.rows();
        double*** stack = copyStack ? entry.stack->data() : nullptr;
        double** sums = sum ? entry.sumGrid.rows() : nullptr;
        double** lows = minimum ? entry.minGrid.rows() : nullptr;
        double** highs = maximum ? entry.maxGrid.rows() : nullptr;
        cells.ForEachRow([&](int r, int first, int last, auto isActive) {
            double* d = values[r];
            // The copy from level 1 must come first in the row, since the sum and the extremes
            // read the values it stores.
            if (stack) {
                double** levels = stack[r];
                for (int c = first; c <= last; ++c) {
                    if (isActive(c)) d[c] = levels[c][1];
                }
            }
            if (sums) {
                double* s = sums[r];
                // Inactive cells are set to nodata at each step, so the written sum shows no data
                // there.
                for (int c = first; c <= last; ++c) s[c] = isActive(c) ? s[c] + d[c] : nodata;
            }
            for (double** extremes : {lows, highs}) {
                if (!extremes) continue;
                double* x = extremes[r];
                // A null grid has been skipped already, so this comparison tells the two apart
                // even when only the maximum is kept.
                const bool isLow = extremes == lows;
                // The first step stores its values as they are, so the earlier content of the
                // grids does not matter. Values 5 and then 3 leave a minimum of 3 and a maximum of
                // 5.
                if (!started) {
                    for (int c = first; c <= last; ++c) x[c] = isActive(c) ? d[c] : nodata;
                } else if (isLow) {
                    for (int c = first; c <= last; ++c) {
                        if (isActive(c) && d[c] < x[c]) x[c] = d[c];
                    }
                } else {
                    for (int c = first; c <= last; ++c) {
                        if (isActive(c) && d[c] > x[c]) x[c] = d[c];
                    }
                }
            }
        });
    }
    entry.minMaxStarted = 1;

    if (entry.vegPeriodDigit != 0) {
        // The three grids are looked up by name once and then kept in the entry; later steps skip
        // building the suffix.
        if (!entry.vegetationStartGrid || !entry.vegetationStopGrid || !entry.vegetationDurationGrid) {
            const std::string suffix = VegetationLayerSuffix(entry.outname);
            if (!entry.vegetationStartGrid) {
                entry.vegetationStartGrid = table[FindRequiredGrid("VegetationStart" + suffix)].data;
            }
            if (!entry.vegetationStopGrid) {
                entry.vegetationStopGrid = table[FindRequiredGrid("VegetationStop" + suffix)].data;
            }
            if (!entry.vegetationDurationGrid) {
                entry.vegetationDurationGrid = table[FindRequiredGrid("VegetationDuration" + suffix)].data;
            }
        }
        const bool ready = Covers(&entry.vegPeriodGrid, rows, columns);
        if (ready && Covers(entry.vegetationStartGrid, rows, columns) &&
            Covers(entry.vegetationStopGrid, rows, columns)) {
            double** values = data.rows();
            double** totals = entry.vegPeriodGrid.rows();
            double** starts = entry.vegetationStartGrid->rows();
            double** stops = entry.vegetationStopGrid->rows();
            cells.ForEachRow([&](int r, int first, int last, auto isActive) {
                const double* d = values[r];
                const double* begin = starts[r];
                const double* end = stops[r];
                double* v = totals[r];
                for (int c = first; c <= last; ++c) {
                    // A cell counts from a start value of 0 or more for as long as its stop value
                    // is not positive: start 120 and stop 0 adds the step, start 120 and stop 280
                    // does not. Nodata is left out so that it cannot spoil the total.
                    if (isActive(c) && begin[c] >= 0 && end[c] <= 0 && d[c] != nodata) v[c] += d[c];
                }
            });
        }
        // This follows the accumulation, so the present step is still in the total, and precedes
        // the reset, which would wipe it. Clearing the flag gives one output per period end.
        if (entry.vegPeriodEnded == 1) {
            entry.vegPeriodEnded = 0;
            const bool mean = entry.vegPeriodDigit == 2;
            if (mean && ready && Covers(entry.vegetationDurationGrid, rows, columns)) {
                double** totals = entry.vegPeriodGrid.rows();
                double** durations = entry.vegetationDurationGrid->rows();
                cells.ForEachRow([&](int r, int first, int last, auto isActive) {
                    double* v = totals[r];
                    const double* n = durations[r];
                    for (int c = first; c <= last; ++c) {
                        // The divisor is the cell's own duration, not a common step count as in
                        // WriteSumOutput, because periods can differ from cell to cell.
                        if (isActive(c)) v[c] /= n[c];
                    }
                });
            }
            if (instanceNumber == 0) {
                WriteGridMasked(VegetationPeriod(entry.vegPeriodFileName, mean, stepYear), entry.vegPeriodGrid,
                                WriteAsciiGrids, WriteDoubleGrids);
            }
        }
        // Zero in the active cells is the starting point for the next period. The flag is cleared
        // even when the total grid does not cover the area.
        if (entry.vegPeriodReset == 1) {
            if (ready) {
                double** totals = entry.vegPeriodGrid.rows();
                cells.ForEachRow([&](int r, int first, int last, auto isActive) {
                    double* v = totals[r];
                    for (int c = first; c <= last; ++c) v[c] = isActive(c) ? 0.0 : nodata;
                });
            }
            entry.vegPeriodReset = 0;
        }
    }

    bool plainDue = false;
    bool dated = false;  // digits 2, 5, 6 and 7 write under the step's date, the others under the output name
    std::string plainName;
    // Codes 1, 2 and 8 write at every step, 3 at the run end, 4 and 5 at a day end, 6 at a month
    // end and 7 at a year end.
    switch (entry.writeCode) {
        case 1: plainDue = true; plainName = entry.outname; break;
        case 2: plainDue = dated = true; break;
        case 3: plainDue = IsRunEnd(*this); plainName = entry.outname; break;
        case 4: plainDue = IsDayEnd(*this); plainName = entry.outname; break;
        case 5: plainDue = dated = IsDayEnd(*this); break;
        case 6: plainDue = dated = IsMonthEnd(*this); break;
        case 7: plainDue = dated = IsYearEnd(*this); break;
        case 8: plainDue = true; plainName = Filled(entry.outname); break;
        default: break;
    }
    if (plainDue && instanceNumber == 0) {
        if (dated) plainName = DatedGrid(entry.outname, stepYear, stepMonth, stepDay, stepHour);
        WriteEntryGrid(entry, plainName, data);
    }

    if (IsRunEnd(*this)) WriteExtremes(*this, entry);

    // Comes last because it changes the sum grid and the step count. The flag tells WriteSumOutput
    // whether the grid covers the area; if not, it is written without being divided or cleared.
    if (entry.sumGrid && SumIsDue(*this, entry.sumPeriodCode)) WriteSumOutput(*this, entry, cells, sum);
}

// The stack counterpart of UpdateGridOutputs: it accumulates nothing and acts on write codes 1 to
// 5 alone.
void modelobject::WriteDueGrid(int index) {
    using namespace grid_output_names;
    if (index < 1 || index > MemoryGridTable::kFullIndex || !memoryGridTable) return;
    MemoryGridRecord& entry = (*memoryGridTable)[index];
    if (entry.writeCode == 0 && entry.sumPeriodCode == 0) return;
    // Noted before the due test, so that a stack with code 3 can still be written later if this
    // step proves to be the last.
    entry.stackRunEndOwedAt = OwedAt(*this);
    bool due = false;
    switch (entry.writeCode) {
        case 1: case 2: due = true; break;
        case 3: due = IsRunEnd(*this); break;
        case 4: case 5: due = IsDayEnd(*this); break;
        default: break;
    }
    // An entry without a stack has nothing of its own to write here.
    if (!due || !entry.stack || instanceNumber != 0) return;
    // Codes 2 and 5 put the step's date into the name; the others use the file name unchanged.
    const std::string name = entry.writeCode == 2 || entry.writeCode == 5
                                 ? DatedStack(entry.fileName, stepYear, stepMonth, stepDay, stepHour)
                                 : entry.fileName;
    WriteEntryStack(entry, name);
}

// A grid a restart reads is written so that it reads back exactly.
void modelobject::WriteEntryGrid(const MemoryGridRecord& entry, const std::string& name, Grid& data) {
    if (entry.restartState) WriteStateGrid(name, data, WriteAsciiGrids);
    else WriteGrid(name, data, WriteAsciiGrids, WriteDoubleGrids);
}

void modelobject::WriteEntryStack(const MemoryGridRecord& entry, const std::string& name) {
    // A stack needed for a restart sets the double flag even when the module's own setting is off.
    WriteGridStack(name, *entry.stack, entry.levelCount, WriteDoubleGrids || entry.restartState);
}

// Serves a run whose last step lies before the end date, where IsRunEnd never became true. An
// entry is written only if its code equals stepCode; 0 means nothing owed and is therefore refused
// as an argument.
void modelobject::WriteOwedRunEndOutputs(std::int64_t stepCode) {
    if (!memoryGridTable || stepCode == 0) return;
    MemoryGridTable& table = *memoryGridTable;
    for (int index = 1; index < MemoryGridTable::kFullIndex; ++index) {
        MemoryGridRecord& entry = table[index];
        // Grid and stack have separate codes because two different methods set them. Each code is
        // cleared before its output is written, so a second call with the same step writes nothing
        // again.
        if (entry.stackRunEndOwedAt == stepCode) {
            entry.stackRunEndOwedAt = 0;
            if (entry.writeCode == 3 && entry.stack && instanceNumber == 0) {
                WriteEntryStack(entry, entry.fileName);
            }
        }
        if (entry.runEndOwedAt != stepCode) continue;
        entry.runEndOwedAt = 0;
        if (!entry.data || !*entry.data) continue;
        Grid& data = *entry.data;
        if (entry.writeCode == 3 && instanceNumber == 0) {
            WriteEntryGrid(entry, entry.outname, data);
        }
        WriteExtremes(*this, entry);
        // Just the two whole-run codes are handled, as the shorter periods have not ended. Their
        // names carry no date, so the module's step date does not affect them.
        if (entry.sumGrid && (entry.sumPeriodCode == 1 || entry.sumPeriodCode == 5)) {
            // The restriction is on here, so the mean and the reset touch only the cells of this
            // instance.
            const CellScope cells(*this, table[MemoryGridTable::kZoneGridEntry].data, mpiRegionsGrid, true, data);
            WriteSumOutput(*this, entry, cells, Covers(&entry.sumGrid, cells.Rows(), cells.Columns()));
        }
    }
}
