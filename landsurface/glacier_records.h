#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "framework/memory_handling.h"
#include "framework/zones.h"

class DiagnosticsLog;

// The records of dynamic glaciers: one per glacier code of "GlacierCodes",
// with its counted area, its volume under the volume-area relation and its
// elevation bands of cells whose fraction may change. Area in km², volume in
// 10^6 m³, elevations and cell size in metres.
namespace glacier {

inline constexpr double kSmallestArea = 0.01;
inline constexpr double kSmallestVolume = 0.0543;  // of 0.01 km² under 28.5 A^1.36
inline constexpr double kFirnThreshold = 1e-4;     // mm of firn a donor may carry in the first growth pass
inline constexpr double kConvergence = 1e-5;       // cells
inline constexpr int kDistributionPasses = 5;
inline constexpr double kRemovedCode = -9999;
inline constexpr double kUnsetMinElevation = 10000;
inline constexpr double kUnsetMaxElevation = -10000;

struct GlacierElevationBand {
    double lowerElevation = 0;  // inclusive
    double upperElevation = 0;  // exclusive
    double width = 0;
    std::uint64_t cellCount = 0;
    // Cells of "GlacierizedCells" and "GlacierCodes", in the order they were added.
    std::vector<double*> fractionCells;
    std::vector<double*> codeCells;
    std::vector<int> fixed;  // 1: the cell takes no part in the current distribution

    void AddCell(double* fraction, double* code);
    void Clear();
    bool Contains(double elevation) const { return lowerElevation <= elevation && elevation < upperElevation; }
    // Cells that can change in the direction of `change`; the others are
    // marked fixed, and marks are never cleared here.
    std::uint64_t CountChangeableCells(double change);
    // Spreads b per free cell over the band in up to five passes; returns
    // what it could not apply.
    double Distribute(double b);
};

struct GlacierRecord {
    int code = 0;
    double cellSize = 100;
    std::uint64_t cellCount = 0;
    double area = 0;
    double volume = 0;
    double referenceArea = 0;
    double referenceVolume = 0;
    double VAscaling = 28.5;
    double VAexponent = 1.36;
    double minElevation = kUnsetMinElevation;
    double maxElevation = kUnsetMaxElevation;
    int numElevBands = 1;
    double cellsToChange = 0;
    double sweepRemainder = 0;
    std::uint64_t changeableCellCount = 0;
    int extraWeightFactorBand0 = 0;
    std::vector<GlacierElevationBand> bands;  // lowest first

    GlacierRecord() = default;
    GlacierRecord(int code, int bandCount, int extraWeight, double scaling, double exponent, double volume,
                  double area, double cellSize);

    void AddCell(bool widenRange, double cellArea, double elevation, double fraction);
    // Counts, area and elevation range as before the first cell.
    void ResetCount();
    void VolumeFromArea();
    void AreaFromVolume();
    void ReferenceAreaFromReferenceVolume();
    void ComputeCellsToChange();
    void AddToVolume(double v) { volume += v; }
    void AddToReferenceVolume(double v) { referenceVolume += v; }
    void BuildElevationBands();
    void ClearBands();
    void AddCellToBand(double* fraction, double* code, double elevation);
    std::uint64_t CountChangeableCells(double change);
    // b for a change with the per-band counts c_i: the lowest band weighs most.
    double ComputeChangePerWeight(double change, const std::vector<std::uint64_t>& counts) const;
    double DistributeSweep(int lastBand, double b);
    void ReleaseBands() { bands.clear(); }
};

// The grids the records work on, all of the zone grid's geometry; borrowed.
struct GlacierGrids {
    Grid* fraction = nullptr;  // "GlacierizedCells"
    Grid* codes = nullptr;     // "GlacierCodes"
    const Grid* soilZones = nullptr;
    const Grid* elevation = nullptr;
    Grid* firn = nullptr;  // plane of "firn_WE_stack": the firn of a cell
    GridStack* firnStack = nullptr;
    int firnLevels = 0;
    const Grid* massBalance = nullptr;     // "GlacierMassBalance"
    const Grid* oldMassBalance = nullptr;  // "OldGlacierMassBalance"
    const ActiveRowRange* ranges = nullptr;
    int rows = 0;
    int columns = 0;
    double nodata = -9999;
    double cellSize = 100;
};

struct RecordSettings {
    int numElevBands = 1;
    int extraWeightFactorBand0 = 0;
    double VAscaling = 28.5;
    double VAexponent = 1.36;
};

// A glacier code as the records read it: truncated; a value beyond the int
// range names no glacier.
int CodeOf(double value);

// The glacier list in the order the glaciers were first met; a record's
// position is its number in the log.
class GlacierList {
public:
    // From the cells with a fraction above 0; the reference volume gathers
    // the mass balance since the last evaluation.
    void Build(const GlacierGrids& grids, const RecordSettings& settings);
    // Floors, references and bands of every record, then the shrink candidates.
    void CompleteConstruction(const GlacierGrids& grids);
    // A code below 0: every glacier.
    void CountCells(const GlacierGrids& grids, int code, bool widenRange);
    void CollectShrinkCells(const GlacierGrids& grids, int code);
    void CollectGrowthCells(const GlacierGrids& grids, int code);
    // The annual balance and area change; progress into the log.
    void Update(const GlacierGrids& grids, DiagnosticsLog& log);

    std::vector<GlacierRecord>& Records() { return records_; }
    const std::vector<GlacierRecord>& Records() const { return records_; }
    // Position of the glacier with that code; -1 when the list has none.
    int Position(int code) const;
    void Clear();

private:
    // Rows and columns that hold every cell of a glacier's code, or all
    // when not known: a glacier's own scans need not look further.
    struct Box {
        int firstRow = 1, lastRow = 0, firstColumn = 1, lastColumn = 0;
        bool known = false;
        void Add(int r, int c);
    };
    template <typename Visit>
    void Scan(const GlacierGrids& grids, const Box* box, int margin, Visit&& visit) const;
    void CollectShrinkPass(const GlacierGrids& grids, int code, bool firnCondition, const std::vector<char>* only);
    bool GrowthPass(const GlacierGrids& grids, std::size_t position, bool anyCode, bool emptyOrLess,
                    bool takeDonorFirn);

    std::vector<GlacierRecord> records_;
    std::vector<Box> boxes_;
    std::unordered_map<int, std::size_t> positionOfCode_;
};

}  // namespace glacier
