#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "framework/diagnostics_log.h"
#include "framework/log_capture.h"
#include "framework/modelobject.h"
#include "landsurface/glacier_records.h"

using namespace glacier;

namespace {

constexpr double G = -9999;

// Grids of rows x columns cells in one soil-model subbasin, no glacier,
// no firn, elevation 100 m; cell size 100 m.
struct RecordWorld {
    RecordWorld(int rows, int columns) : helper(capture.log(), "helper", false, false, "", "") {
        for (Grid* grid : {&fraction, &codes, &soil, &elevation, &firn, &balance, &oldBalance}) {
            *grid = helper.AllocateGrid(0, rows, 0, columns);
        }
        stack = helper.Allocate3DMatrix(0, rows, 0, columns, 2);
        ranges.assign(static_cast<std::size_t>(rows) + 1, ActiveRowRange{1, columns});
        for (int r = 1; r <= rows; ++r) {
            for (int c = 1; c <= columns; ++c) {
                codes[r][c] = G;
                soil[r][c] = 1;
                elevation[r][c] = 100;
            }
        }
        grids = {&fraction, &codes, &soil, &elevation, &firn, &stack, 2, &balance, &oldBalance,
                 ranges.data(), rows, columns, G, 100};
    }
    // Cells of one row from a text: '.' no glacier, a digit d the glacier
    // `code` with fraction d / 10 ('X' is 1).
    void Row(int r, const std::string& cells, int code) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            const int c = static_cast<int>(i) + 1;
            if (cells[i] == '.') continue;
            codes[r][c] = code;
            fraction[r][c] = cells[i] == 'X' ? 1 : (cells[i] - '0') / 10.0;
        }
    }
    void Build(int bands = 1, int extra = 0) {
        RecordSettings settings;
        settings.numElevBands = bands;
        settings.extraWeightFactorBand0 = extra;
        list.Build(grids, settings);
    }

    LogCapture capture;
    modelobject helper;
    Grid fraction, codes, soil, elevation, firn, balance, oldBalance;
    GridStack stack;
    std::vector<ActiveRowRange> ranges;
    GlacierGrids grids;
    GlacierList list;
};

// A band over the given fractions, all of glacier 1.
struct BandCells {
    explicit BandCells(std::vector<double> fractions) : fraction(std::move(fractions)), code(fraction.size(), 1) {
        for (std::size_t i = 0; i < fraction.size(); ++i) band.AddCell(&fraction[i], &code[i]);
    }
    std::vector<double> fraction;
    std::vector<double> code;
    GlacierElevationBand band;
};

}  // namespace

TEST(GlacierRecords, BuildKeepsTheOrderOfFirstMeetingAndFloorsTheArea) {
    RecordWorld w(2, 3);
    w.Row(1, "55.", 7);
    w.Row(2, "..5", 3);
    w.balance[1][1] = -200;  // 200 mm lost since the last evaluation, on half a cell
    w.Build();
    ASSERT_EQ(w.list.Records().size(), 2u);
    EXPECT_EQ(w.list.Records()[0].code, 7);
    EXPECT_EQ(w.list.Records()[1].code, 3);
    EXPECT_EQ(w.list.Position(3), 1);
    EXPECT_EQ(w.list.Position(5), -1);
    GlacierRecord& one = w.list.Records()[1];
    EXPECT_EQ(one.cellCount, 1u);
    EXPECT_DOUBLE_EQ(one.area, 0.005);
    // (old - new) x f / 1000 x cell area / 10^6
    EXPECT_DOUBLE_EQ(w.list.Records()[0].referenceVolume, 200 * 0.5 / 1000 * 10000 / 1e6);
    w.list.CompleteConstruction(w.grids);
    EXPECT_DOUBLE_EQ(one.area, 0.01);
    EXPECT_NEAR(one.volume, 0.05431, 5e-6);
    EXPECT_DOUBLE_EQ(one.volume, 28.5 * std::pow(0.01, 1.36));
    // The reference of the other one by hand: 0.01 km² plus the lost volume.
    const GlacierRecord& seven = w.list.Records()[0];
    const double reference = 28.5 * std::pow(0.01, 1.36) + 0.001;
    EXPECT_DOUBLE_EQ(seven.referenceVolume, reference);
    EXPECT_DOUBLE_EQ(seven.referenceArea, std::pow(reference / 28.5, 1 / 1.36));
}

TEST(GlacierRecords, FirnCoveredCellsDoNotWidenTheRangeAndBandsCatchTheRest) {
    RecordWorld w(1, 4);
    w.Row(1, "XXXX", 4);
    const double elevations[] = {200, 400, 300, 250};
    for (int c = 1; c <= 4; ++c) w.elevation[1][c] = elevations[c - 1];
    w.firn[1][2] = 50;  // the highest cell carries firn
    w.Build(2);
    GlacierRecord& record = w.list.Records()[0];
    EXPECT_EQ(record.minElevation, 200);
    EXPECT_EQ(record.maxElevation, 300);
    record.BuildElevationBands();
    record.ClearBands();
    struct Case {
        double elevation;
        std::size_t band;
    };
    double f = 0.5, code = 4;
    for (const Case c : {Case{400, 1}, Case{150, 0}, Case{249.9, 0}, Case{250, 1}, Case{300, 1}}) {
        SCOPED_TRACE(c.elevation);
        const std::uint64_t before = record.bands[c.band].cellCount;
        record.AddCellToBand(&f, &code, c.elevation);
        EXPECT_EQ(record.bands[c.band].cellCount, before + 1);
    }
    EXPECT_EQ(record.changeableCellCount, 5u);

    // A band of width 0: at or below its elevation band 0, above it the last band.
    GlacierRecord flat(1, 2, 0, 28.5, 1.36, 0, 0, 100);
    flat.AddCell(true, 1e4, 100, 1);
    flat.BuildElevationBands();
    EXPECT_EQ(flat.bands[0].width, 0);
    for (const Case c : {Case{100, 0}, Case{50, 0}, Case{100.5, 1}}) {
        SCOPED_TRACE(c.elevation);
        flat.AddCellToBand(&f, &code, c.elevation);
        EXPECT_EQ(flat.bands[c.band].cellCount, 1u + (c.elevation == 50 ? 1u : 0u));
    }
}

TEST(GlacierRecords, DistributionPassesAndRemainders) {
    struct Case {
        const char* name;
        std::vector<double> fractions;
        double b;
        std::vector<double> after;
        double remainder;
        bool errorLine;
    };
    const Case cases[] = {
        // The emptied cell leaves; -0.55 spreads over the three that took the full change.
        {"shrink", {0.2, 1, 1, 1}, -0.75, {0, 1 / 15.0, 1 / 15.0, 1 / 15.0}, 0, false},
        {"grow beyond full", {0.5, 0.5}, 1, {1, 1}, 1, false},
        // Every pass empties cells and hands their rest on; after five passes -0.05 is left.
        {"five passes", {0.1, 0.9, 0.7, 0.3, 1}, -0.61, {0, 0, 0, 0, 0}, -0.05, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BandCells cells(c.fractions);
        testing::internal::CaptureStderr();
        const double r = cells.band.Distribute(c.b);
        const std::string error = testing::internal::GetCapturedStderr();
        EXPECT_NEAR(r, c.remainder, 1e-12);
        for (std::size_t i = 0; i < c.after.size(); ++i) EXPECT_NEAR(cells.fraction[i], c.after[i], 1e-12);
        EXPECT_EQ(error, c.errorLine ? "error: could not remove or add the required number of cells for the glacier\n"
                                     : "");
        if (c.name == std::string("shrink")) {
            EXPECT_EQ(cells.code[0], -9999);
            EXPECT_EQ(cells.code[1], 1);
        }
    }
}

TEST(GlacierRecords, CountingMarksAndTheWeightsOfTheBands) {
    BandCells cells({0, 0.5, 1});
    EXPECT_EQ(cells.band.CountChangeableCells(1), 2u);
    EXPECT_EQ(cells.band.fixed, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(cells.band.CountChangeableCells(0), 0u);
    // Shrinking counts the partly and fully covered cells; marks stay.
    EXPECT_EQ(cells.band.CountChangeableCells(-1), 2u);
    EXPECT_EQ(cells.band.fixed, (std::vector<int>{1, 0, 1}));

    // Three bands, extra weight 0: o / (3 c0 + 2 c1 + c2); with extra weight 1 band 0 weighs 3 more.
    GlacierRecord record(1, 3, 0, 28.5, 1.36, 0, 0, 100);
    record.AddCell(true, 1e4, 0, 1);
    record.AddCell(true, 1e4, 300, 1);
    record.BuildElevationBands();
    EXPECT_DOUBLE_EQ(record.ComputeChangePerWeight(14, {2, 3, 2}), 14.0 / (3 * 2 + 2 * 3 + 2));
    record.extraWeightFactorBand0 = 1;
    EXPECT_DOUBLE_EQ(record.ComputeChangePerWeight(20, {2, 3, 2}), 20.0 / (6 + 3 * 2 + 2 * 3 + 2));
    // Sweeps 0..2 apply band 0 three times as often as band 2.
    record.extraWeightFactorBand0 = 0;
    std::vector<double> fraction(3, 0), code(3, 1);
    for (std::size_t i = 0; i < 3; ++i) record.bands[i].AddCell(&fraction[i], &code[i]);
    double rest = 0;
    for (int E = 0; E < 3; ++E) rest += record.DistributeSweep(E, 0.1);
    EXPECT_NEAR(rest, 0, 1e-15);
    EXPECT_NEAR(fraction[0], 0.3, 1e-15);
    EXPECT_NEAR(fraction[1], 0.2, 1e-15);
    EXPECT_NEAR(fraction[2], 0.1, 1e-15);
}

TEST(GlacierRecords, ShrinkCandidatesAreEdgeAndPartCellsWithoutFirn) {
    RecordWorld w(3, 4);
    w.Row(1, "XXXX", 2);
    w.Row(2, "XX5X", 2);
    w.Row(3, "XXXX", 0);  // code 0: counted, never a shrink candidate
    w.firn[1][4] = 10;
    w.Build();
    w.list.CompleteConstruction(w.grids);
    // Row 2 borders code 0; the grid edge is no border, so row 1 offers nothing but
    // would offer (1,3) if it were partly covered, and (1,4) carries firn.
    const GlacierRecord& two = w.list.Records()[0];
    EXPECT_EQ(two.changeableCellCount, 4u);
    const GlacierRecord& zero = w.list.Records()[1];
    EXPECT_EQ(zero.code, 0);
    EXPECT_EQ(zero.changeableCellCount, 0u);
    // Without a firn-free candidate a glacier offers its firn-covered cells.
    RecordWorld firn(1, 2);
    firn.Row(1, "55", 5);
    firn.firn[1][1] = firn.firn[1][2] = 3;
    firn.Build();
    firn.list.CompleteConstruction(firn.grids);
    EXPECT_EQ(firn.list.Records()[0].changeableCellCount, 2u);
    // Counting takes code 0 like any other glacier.
    w.list.Records()[1].ResetCount();
    w.list.CountCells(w.grids, 0, true);
    EXPECT_EQ(zero.cellCount, 4u);
}

TEST(GlacierRecords, GrowthPassesTakeNeighboursOfFullCells) {
    struct Case {
        const char* name;
        std::string row1, row2;  // glacier 1 in row 1; row 2: digits are glacier 2
        double donorFirn;
        double otherFraction;  // fraction grid value of the free cells
        std::vector<int> converted;  // columns of row 2 that join glacier 1
        double takenFirn;
        int code = 1;  // of the growing glacier
    };
    const Case cases[] = {
        // Pass 1: free cells under firn-free full cells.
        {"pass 1", "XX5", "...", 0, 0, {1, 2}, 0},
        // Pass 2: no free cell under a firn-free donor: cells of any code take the donor's firn.
        {"pass 2", "XX5", "0..", 6, 0, {1, 2}, 6},
        // Pass 3: only cells with a negative fraction are left.
        {"pass 3", "XX5", "...", 0, -1, {1, 2}, 0},
        {"pass 4", "XX5", "...", 6, -1, {1, 2}, 6},
        {"code 0 grows too", "XX5", "...", 0, 0, {1, 2}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordWorld w(2, 3);
        w.Row(1, c.row1, c.code);
        for (int col = 1; col <= 3; ++col) {
            if (c.row2[static_cast<std::size_t>(col - 1)] == '.') w.fraction[2][col] = c.otherFraction;
        }
        w.Row(2, c.row2, 2);
        for (int col = 1; col <= 2; ++col) w.firn[1][col] = c.donorFirn;
        w.Build();
        w.list.CompleteConstruction(w.grids);
        w.list.CollectGrowthCells(w.grids, c.code);
        for (int col = 1; col <= 3; ++col) {
            const bool joined = std::find(c.converted.begin(), c.converted.end(), col) != c.converted.end();
            EXPECT_EQ(w.codes[2][col] == c.code, joined) << col;
            if (!joined) continue;
            EXPECT_EQ(w.fraction[2][col], 0);
            EXPECT_EQ(w.firn[2][col], c.takenFirn);
            EXPECT_EQ(w.stack[2][col][0], c.takenFirn);
            EXPECT_EQ(w.stack[2][col][1], c.takenFirn / 2);
        }
        EXPECT_EQ(w.list.Records()[0].changeableCellCount, c.converted.size());
    }
}

TEST(GlacierRecords, GrowthStopsAtTheSubbasinBorder) {
    RecordWorld w(2, 2);
    w.Row(1, "XX", 1);
    w.soil[2][1] = 2;
    w.Build();
    w.list.CompleteConstruction(w.grids);
    w.list.CollectGrowthCells(w.grids, 1);
    EXPECT_EQ(w.codes[2][1], G);
    EXPECT_EQ(w.codes[2][2], 1);
    // A converted cell is no donor: its fraction is 0.
    EXPECT_EQ(w.list.Records()[0].changeableCellCount, 1u);
}

namespace {

double FractionSum(const RecordWorld& w, int code) {
    double sum = 0;
    for (int r = 1; r <= w.grids.rows; ++r) {
        for (int c = 1; c <= w.grids.columns; ++c) {
            if (CodeOf(w.codes[r][c]) == code) sum += w.fraction[r][c];
        }
    }
    return sum;
}

std::size_t Count(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(GlacierUpdate, ZeroBalanceLogsTheGlacierAndTheClosingLineOnly) {
    RecordWorld w(1, 3);
    w.Row(1, "X5.", 2);
    w.Build();
    w.list.CompleteConstruction(w.grids);
    w.capture.Take();
    const std::vector<double> before{w.fraction[1][1], w.fraction[1][2]};
    w.list.Update(w.grids, w.capture.log());
    const std::string log = w.capture.Take();
    const GlacierRecord& record = w.list.Records()[0];
    EXPECT_EQ(record.cellsToChange, 0);
    EXPECT_NE(log.find("Glacierbalance\n"), std::string::npos);
    EXPECT_NE(log.find("Glacier:\t0\nOld Volume:\t"), std::string::npos);
    EXPECT_NE(log.find("\nNew Area:\t"), std::string::npos);
    EXPECT_NE(log.find("---------------------------------\n\n"), std::string::npos);
    EXPECT_EQ(log.find("number of cells to add"), std::string::npos);
    EXPECT_EQ(log.find("the glacier..."), std::string::npos);
    EXPECT_EQ(w.fraction[1][1], before[0]);
    EXPECT_EQ(w.fraction[1][2], before[1]);
}

TEST(GlacierUpdate, ConvergingChangeIsSpreadByBandWeightsAndKeepsTheArea) {
    // Three partly covered cells, one per band; the record is made to grow by 0.3 cells.
    RecordWorld w(1, 3);
    w.Row(1, "555", 4);
    for (int c = 1; c <= 3; ++c) w.elevation[1][c] = 100.0 * c;
    w.Build(3);
    w.list.CompleteConstruction(w.grids);
    GlacierRecord& record = w.list.Records()[0];
    record.referenceArea = std::pow(record.referenceVolume / 28.5, 1 / 1.36) - 0.003;
    const double before = FractionSum(w, 4);
    w.list.Update(w.grids, w.capture.log());
    const std::string log = w.capture.Take();
    EXPECT_NEAR(record.cellsToChange, 0.3, 1e-9);
    EXPECT_NEAR(FractionSum(w, 4) - before, record.cellsToChange, 1e-5);
    // o / (3 c0 + 2 c1 + c2): band 0 takes three times the change of band 2.
    EXPECT_NEAR(w.fraction[1][1] - 0.5, 0.15, 1e-9);
    EXPECT_NEAR(w.fraction[1][2] - 0.5, 0.10, 1e-9);
    EXPECT_NEAR(w.fraction[1][3] - 0.5, 0.05, 1e-9);
    EXPECT_NE(log.find("number of changeable cells: \t3\nfraction of cells to add per iteration: \t0.05"),
              std::string::npos);
    // Not restructured: the new reference is the area of the volume-area relation.
    EXPECT_DOUBLE_EQ(record.volume, record.referenceVolume);
    EXPECT_NEAR(record.volume, 28.5 * std::pow(record.area, 1.36), 1e-15);
    EXPECT_EQ(record.referenceArea, record.area);
}

TEST(GlacierUpdate, VolumeFloorAndShrinkingTowardsIt) {
    // A glacier of four full cells loses far more than it holds.
    RecordWorld w(2, 3);
    w.Row(1, "XX.", 6);
    w.Row(2, "XX.", 6);
    w.Build();
    w.list.CompleteConstruction(w.grids);
    for (int r = 1; r <= 2; ++r) {
        for (int c = 1; c <= 2; ++c) w.balance[r][c] = -1e6;
    }
    const double before = FractionSum(w, 6);
    w.list.Update(w.grids, w.capture.log());
    const GlacierRecord& record = w.list.Records()[0];
    EXPECT_EQ(record.referenceVolume, 0.0543);
    EXPECT_NEAR(record.cellsToChange, (std::pow(0.0543 / 28.5, 1 / 1.36) - 0.04) * 100, 1e-12);
    EXPECT_NEAR(std::pow(0.0543 / 28.5, 1 / 1.36), 0.009999, 1e-6);
    EXPECT_NEAR(FractionSum(w, 6) - before, record.cellsToChange, 1e-5);
    EXPECT_NE(w.capture.Take().find("New Volume:\t0.0543\n"), std::string::npos);
}

TEST(GlacierUpdate, GlacierWithoutCellsWarnsAtEveryEvaluation) {
    RecordWorld w(1, 2);
    w.Row(1, "X.", 9);
    w.Build();
    w.list.CompleteConstruction(w.grids);
    // The glacier has lost its cell; its last restructuring counted no area.
    w.codes[1][1] = -9999;
    w.fraction[1][1] = 0;
    w.list.Records()[0].referenceArea = 0;
    for (int year = 0; year < 2; ++year) {
        SCOPED_TRACE(year);
        w.list.Update(w.grids, w.capture.log());
        const std::string log = w.capture.Take();
        EXPECT_EQ(Count(log, "growing the glacier..."), 31u);
        EXPECT_NE(log.find("There were too many iterations when trying to remove or add glacier areas for glacier0\n"
                           "-----------------------------\n"),
                  std::string::npos);
        EXPECT_EQ(w.list.Records()[0].referenceArea, 0);
    }
}

TEST(GlacierUpdate, GrowingWithoutCandidatesTakesUpTheNeighboursOfFullCells) {
    RecordWorld w(2, 4);
    w.Row(1, "XX..", 5);
    w.Build();
    w.list.CompleteConstruction(w.grids);
    // About half a cell more: the mass balance gained since the last evaluation.
    for (int c = 1; c <= 2; ++c) w.balance[1][c] = 2000;
    const double before = FractionSum(w, 5);
    w.list.Update(w.grids, w.capture.log());
    const std::string log = w.capture.Take();
    const GlacierRecord& record = w.list.Records()[0];
    EXPECT_GT(record.cellsToChange, 0.3);
    EXPECT_EQ(Count(log, "growing the glacier..."), 1u);
    EXPECT_EQ(log.find("WARNING"), std::string::npos);
    // The zero-fraction neighbours below and beside joined and took the change.
    EXPECT_EQ(w.codes[2][1], 5);
    EXPECT_EQ(w.codes[2][2], 5);
    EXPECT_EQ(w.codes[1][3], 5);
    EXPECT_EQ(w.codes[1][4], G);
    EXPECT_GT(w.fraction[2][1], 0);
    EXPECT_NEAR(FractionSum(w, 5) - before, record.cellsToChange, 1e-5);
    EXPECT_EQ(record.cellCount, 5u);
}
