// Lakes: the level-volume table and its file, the conversions, the
// exchange with the lake cells, the start from the grid and a lake step.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "routing_fixture.h"

using namespace routing_test;

namespace {

// A lake cell: its elevation and ponding capacity (mm).
struct Cell {
    // Both count from 1; row 0 and column 0 of the grids are outside the lake area.
    int row, column;
    // Their sum is the highest surface of the cell, with the capacity divided by 1000. It has to
    // be equal in every cell of a lake, or InitLake refuses the grid.
    double elevation, capacity;
};

// Lake 1 of TG 3 on a grid of 3 x 4 cells of 10 m; every cell starts outside the lake.
class Lake : public RoutingModel {
protected:
    static constexpr int kRows = 3;
    static constexpr int kColumns = 4;

    // The helper allocates the grids and is declared ahead of them, so they are destroyed before
    // it.
    Lake() : helper(capture.log(), "helper", false, false, "", "") {
        zoneIndex = {0, 1, 2, 3, 4};
        ranges.assign(kRows + 1, ActiveRowRange{1, kColumns});
        codes = Make(0);
        ponding = Make(0);
        maxPonding = Make(0);
        // The whole grid lies in subbasin 3, the one the lake belongs to, so a test has to change
        // a zone to provoke a conflict.
        zones = Make(3);
        elevation = Make(100);
        transpiration = Make(0);
        input = Make(0);
        baseflow = Make(0);
        downward = helper.Allocate3DMatrix(0, kRows, 0, kColumns, 1);
        storage = helper.Allocate3DMatrix(0, kRows, 0, kColumns, 1);
        tracers.assign(2, TracerDefinition{});
        // Setup gets raw pointers into the vectors, which is why they are filled first and not
        // resized later.
        lake.Setup(capture.log(), tracers.data(), 1, 3, zoneIndex.data(), ranges.data(), kColumns, kRows, 10, -9999, 1,
                   capture.dir().path().string() + "/");
        lake.maxZoneCode = 4;
        lake.lakeCodes = &codes;
        lake.pondingStorage = &ponding;
        lake.maxPondingStorage = &maxPonding;
        lake.soilModelZones = &zones;
        lake.elevationModel = &elevation;
        lake.realTranspiration = &transpiration;
        lake.lakeInputGrid = &input;
        // Tracers count from 1, so entry 0 holds no grid.
        lake.tracerStorages = {nullptr, &storage};
        lake.reservoirNumber = 1;
    }

    Grid Make(double value) {
        Grid grid = helper.AllocateGrid(0, kRows, 0, kColumns);
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c) grid[r][c] = value;
        return grid;
    }

    // Only adds cells. A test that changes the shape of the lake has to clear the codes first, or
    // the cells placed before would still belong to it.
    void Place(const std::vector<Cell>& cells) {
        for (const Cell& cell : cells) {
            codes[cell.row][cell.column] = 1;
            elevation[cell.row][cell.column] = cell.elevation;
            maxPonding[cell.row][cell.column] = cell.capacity;
        }
    }

    int InitLake() {
        const int code = ThrownCode([&] { lake.InitLake(); });
        return code == -1 ? 0 : code;
    }

    modelobject helper;
    std::vector<int> zoneIndex;
    std::vector<ActiveRowRange> ranges;
    std::vector<TracerDefinition> tracers;
    Grid codes, ponding, maxPonding, zones, elevation, transpiration, input, baseflow;
    GridStack downward, storage;
    SP_class lake;
};

// Four cells at 100 m that may hold 2.5 m each.
const std::vector<Cell> kPrism{{1, 1, 100, 2500}, {1, 2, 100, 2500}, {2, 1, 100, 2500}, {2, 2, 100, 2500}};

}  // namespace

TEST_F(Lake, TableRowsAndFile) {
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        int rows;
        double bottom;
    };
    const Case cases[] = {
        {"2.5 m: 250 rows of 1 cm", kPrism, 251, 100},
        {"4 m", {{1, 1, 100, 4000}, {1, 2, 101, 3000}, {1, 3, 102, 2000}}, 401, 100},
        {"20 m: 400 + 500 + 120", {{1, 1, 80, 20000}, {3, 4, 100, 0}}, 1021, 80},
    };
    // The table runs downwards from the common surface to the lowest cell, and the bottom adds one
    // row: 2.5 m in steps of 1 cm are 250 steps and 251 rows. In the last case 4 m, 10 m and 6 m
    // give 400, 500 and 120 steps.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kColumns; ++col) codes[r][col] = 0;
        Place(c.cells);
        ASSERT_EQ(InitLake(), 0) << capture.Take();
        EXPECT_EQ(lake.levelTableRows, c.rows);
        EXPECT_EQ(lake.levelColumn.back(), c.bottom);
        EXPECT_EQ(lake.volumeColumn.back(), 0);
    }
    // The 20 m table: 1 cm over the top 4 m, 2 cm over 10 m, 5 cm below.
    EXPECT_NEAR(lake.levelColumn[399], 100 - 3.99, 1e-9);
    EXPECT_NEAR(lake.levelColumn[400], 96, 1e-9);
    EXPECT_NEAR(lake.levelColumn[900], 86, 1e-9);
    EXPECT_NEAR(lake.levelColumn[1019], 86 - 0.05 * 119, 1e-9);
    // The bounds span the outermost cells, here row 1 and column 4 from the two corner cells.
    EXPECT_EQ(lake.firstLakeRow, 1);
    EXPECT_EQ(lake.lastLakeColumn, 4);

    for (int r = 1; r <= kRows; ++r)
        for (int col = 1; col <= kColumns; ++col) codes[r][col] = 0;
    Place(kPrism);
    ASSERT_EQ(InitLake(), 0);
    const std::string text = ReadFile(capture.dir() / "W_V_Table_01.dat");
    // Four cells of 100 m2 make 400 m2, so 2.5 m hold 1000 m3 and each centimetre is worth 4 m3.
    EXPECT_EQ(text.substr(0, text.find("102.48")),
              "waterlevel-volume-table lake 1\nLevel[m a.s.l.]\tVolume[m^3]\n102.5\t1000\n102.49\t996\n");
    EXPECT_NE(text.find("\n100.01\t4\n100\t0\n"), std::string::npos);
}

TEST_F(Lake, PrismConversionsAreExact) {
    Place(kPrism);
    ASSERT_EQ(InitLake(), 0);
    // With vertical walls the area is 400 m2 at every level, so volume and level are strictly
    // proportional and sampling each 25th row is enough.
    for (std::size_t i = 0; i < lake.levelColumn.size(); i += 25) {
        EXPECT_NEAR(lake.volumeColumn[i], 400 * (lake.levelColumn[i] - 100), 1e-9) << i;
    }
    struct Case {
        double volume, level;
    };
    // At a row, between rows, above the top row and at the bottom.
    for (const Case& c : {Case{500, 101.25}, Case{501, 101.2525}, Case{1200, 103}, Case{0, 100}}) {
        // 501 m3 lies a quarter of the way between two rows, as a row is worth 4 m3. 1200 m3 is
        // more than the table holds and continues with the full area: 1200 / 400 = 3 m above the
        // bottom.
        EXPECT_NEAR(lake.LevelFromVolume(c.volume), c.level, 1e-9) << c.volume;
        EXPECT_NEAR(lake.VolumeFromLevel(c.level), c.volume, 1e-7) << c.level;
    }
}

TEST_F(Lake, LevelToTheCellsAndBack) {
    // A bowl: 100 m in the middle, 101 and 102 m around it, all up to 104 m.
    Place({{2, 2, 100, 4000}, {2, 3, 101, 3000}, {1, 2, 102, 2000}});
    ASSERT_EQ(InitLake(), 0);
    // Entry 0 is the volume and entry 1 the tracer, which DistributeLakeLevel hands on to the wet
    // cells.
    lake.reservoirState = {0, 7};
    // At 101.5 m the middle cell is 1.5 m deep, the next one 0.5 m, and the cell at 102 m stays
    // dry.
    const double volume = 100 * (1.5 + 0.5);  // level 101.5
    lake.DistributeLakeLevel(volume);
    EXPECT_NEAR(ponding[2][2], 1500, 1e-6);
    EXPECT_NEAR(ponding[2][3], 500, 1e-6);
    EXPECT_EQ(ponding[1][2], 0);  // above the level: dry, no tracer
    EXPECT_EQ(storage[1][2][0], 0);
    EXPECT_EQ(storage[2][3][0], 7);
    EXPECT_EQ(ponding[3][3], 0);  // not a lake cell
    // Starts from -1 so that a tracer value that was never set would be noticed.
    std::vector<double> state(2, -1.0);
    EXPECT_NEAR(lake.ComputeLakeVolume(state), volume, 1e-6);
    EXPECT_NEAR(state[1], 7, 1e-12);

    // Started from the grid: the first wet cell gives the level.
    lake.reservoirState = {5, 5};
    // The state was set to 5 beforehand to prove that both values are replaced by those found in
    // the grid.
    lake.InitLakeVolumeFromGrid();
    EXPECT_NEAR(lake.reservoirState[0], volume, 1e-6);
    EXPECT_EQ(lake.reservoirState[1], 7);
    // Without any wet cell there is no level to start from, and both volume and tracer become 0.
    lake.DistributeLakeLevel(0);
    lake.InitLakeVolumeFromGrid();
    EXPECT_EQ(lake.reservoirState, (std::vector<double>{0, 0}));
}

TEST_F(Lake, SetUpFailures) {
    struct Case {
        const char* what;
        std::vector<Cell> cells;
        double otherZone;
        int code;
        const char* message;
    };
    // In the first case the surfaces are 102.5 and 103 m. The second has equal surfaces but puts
    // the cell in row 1, column 2 into subbasin 2. The third leaves the grid without lake cells.
    const Case cases[] = {
        {"surfaces apart", {{1, 1, 100, 2500}, {1, 2, 100.5, 2500}}, 3, 213,
         "Error in initialization for lake 1.All Cells for a lake must have the same Altitude value for DEM + "
         "MAXPOND\nValue at row 1, col 2 is 100.5\nbut first value of dhm for this lake was 102.5\n"},
        {"another subbasin", {{1, 1, 100, 2500}, {1, 2, 100, 2500}}, 2, 224,
         " error in routing description or LAKE grid:\n Lake 1 must be located completely within subbasin 3.\n"},
        {"no cell", {}, 3, 103, "lake 1: no cell of the grid lake_codes carries its number\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int r = 1; r <= kRows; ++r)
            for (int col = 1; col <= kColumns; ++col) codes[r][col] = 0;
        Place(c.cells);
        zones[1][2] = c.otherZone;
        EXPECT_EQ(InitLake(), c.code);
        const std::string text = capture.Take();
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
    }
    // Puts the zone back and gives a valid lake, so that only the table file can fail; a directory
    // with its name prevents it from being opened.
    zones[1][2] = 3;
    Place(kPrism);
    std::filesystem::create_directory(capture.dir() / "W_V_Table_01.dat");
    EXPECT_EQ(InitLake(), 225);
    EXPECT_EQ(capture.Take(), "error opening W_V_Table_01.dat for writing the waterlevel-volume-relation to disk.\n");
}

TEST_F(Lake, OneLakeStep) {
    lake.ReadParameters("control.txt", 1, "file = lake.txt V0 = 400 C0 = 0 0 0 0 0 0 0 0 0", 0);
    Place(kPrism);
    ASSERT_EQ(InitLake(), 0);
    // The only table row has the amount 0, so no release disturbs the balance below.
    ASSERT_EQ(ReadRuleText(capture.dir() / "rules.txt", "[abstraction_rule_reservoir_1]\n1\n1e9 0\n\n\n\n",
                           [&](std::FILE* file) { lake.ReadRules(file); }),
              0);
    // 1 m deep.
    lake.DistributeLakeLevel(400);
    lake.downwardFlux = &downward;
    lake.baseflowGrid = &baseflow;
    // The land surface changed the cells: one dries up, the others gain.
    ponding[1][1] = 0;
    // The cells now hold 0, 1200, 1000 and 1000 mm, which is 320 m3 instead of the 400 m3
    // distributed before.
    ponding[1][2] = 1200;
    transpiration[1][2] = 2;
    transpiration[1][1] = 50;  // dry: not counted
    input[2][1] = 10;
    input[2][2] = 4;
    downward[2][1][0] = 1e-6;
    baseflow[2][2] = 2e-7;
    SP_class::Rows routed(2, std::vector<double>(6, 0.0));
    // The inflow of 0.01 m3/s over 60 minutes brings the 36 m3 used in the checks.
    lake.ComputeBalance(nullptr, routed, 0.01, nullptr, 0, 60, 0, 0, 2021, 7, 14, 3);

    const double a = 100;
    const auto m3 = [&](int term) { return lake.balance[static_cast<std::size_t>(term)].m3; };
    // Only the 2 mm of the wet cell count: 2 mm on 100 m2 are 0.2 m3.
    EXPECT_NEAR(m3(SP_class::kETR), 2 * a / 1000, 1e-12);
    EXPECT_NEAR(m3(SP_class::kPREC), 14 * a / 1000, 1e-12);
    // Both fluxes are in m/s: 0.36 m3 through the downward flux less 0.072 m3 of baseflow leave
    // 0.288 m3.
    EXPECT_NEAR(m3(SP_class::kQGW), 1e-6 * a * 3600 - 2e-7 * a * 3600, 1e-9);
    // 1200 + 1000 + 1000 mm on the three wet cells, levelled over all four.
    const double start = 3.2 * a;
    EXPECT_NEAR(lake.previousState[0], 400, 1e-9);
    // The area includes the cell that dried up, because the water is spread over all lake cells
    // again.
    EXPECT_DOUBLE_EQ(lake.lakeArea, 4 * a);
    // The change expected from the terms is 36 + 0.288 + 1.4 - 0.2 = 37.488 m3 with no outflow.
    const double dV = 36 + m3(SP_class::kQGW) + m3(SP_class::kPREC) - m3(SP_class::kETR) - m3(SP_class::kQout);
    EXPECT_NEAR(m3(SP_class::kdV), dV, 1e-9);
    // Only the inflow is added to the 320 m3 found in the cells, giving 356 m3. Rain, evaporation
    // and groundwater exchange are not added again, as the land surface has already changed the
    // cells.
    EXPECT_NEAR(lake.reservoirState[0], start + 36, 1e-9);
    // The error term takes up what the balance cannot explain: 356 - 400 - 37.488 = -81.488 m3.
    EXPECT_NEAR(m3(SP_class::kErr), lake.reservoirState[0] - 400 - dV, 1e-9);
    EXPECT_NEAR(lake.balance[SP_class::kQin].mm, 36 / (4 * a) * 1000, 1e-9);
    lake.AppendOutputRow(2021, 7, 14, 3);
    // 356 m3 over 400 m2 are 0.89 m, so the level is 100.89 m, and the next check finds 890 mm in
    // the formerly dry cell.
    EXPECT_NEAR(lake.rowBuffer[4], 100 + lake.reservoirState[0] / (4 * a), 1e-9);
    EXPECT_NEAR(ponding[1][1], lake.reservoirState[0] / (4 * a) * 1000, 1e-6);
}

namespace {

// A routing model with lake modelling on over the grids of the test.
class LakeModel : public Lake {
protected:
    LakeModel() {
        settings.gridRows = kRows;
        settings.gridColumns = kColumns;
        settings.activeRowRanges = ranges.data();
        settings.cellSize = 10;
        settings.nodataValue = -9999;
        // Cells outside the lake carry the nodata value here instead of 0. This has to come before
        // Place, which would otherwise be overwritten.
        for (int r = 0; r <= kRows; ++r)
            for (int c = 0; c <= kColumns; ++c) codes[r][c] = -9999;
        Place(kPrism);
        regions = Make(0);
        table[1].internalName = "[zone_grid]";
        table[1].data = &zones;
    }

    // The table keeps a pointer to the fixture's grid, so the test sees directly what the model
    // writes into it.
    void Add(const std::string& name, Grid& grid) {
        const int index = table.FirstFreeEntry();
        table[index].data = &grid;
        table[index].internalName = name;
    }

    std::string Control() const {
        return Section("TG 3 =0.0016 =1\nSP 1 file = lake.txt V0 = 400" + std::string(" C0 = 0 0 0 0 0 0 0 0 0") +
                       "\n[end]\n[abstraction_rule_reservoir_1]\n1\n1e9 0\n\n\n\n") +
               "[lake_model]\n1 switch\n0.5\n2\n3\n0 readgrids\n";
    }

    // Zero everywhere, which assigns all cells to rank 0.
    Grid regions;
};

}  // namespace

TEST_F(LakeModel, GridsBoundAndLakeCellsCounted) {
    UseZones({100, 0.1, 0.2, 0.3, 0.4});
    Add("lake_codes", codes);
    Add("ponding_storage", ponding);
    Add("zonegrid_soilmodel", zones);
    Add("[elevation_model]", elevation);
    Add("real_transpiration1", transpiration);
    Add("precipitation", input);
    Add("MPIRegions", regions);
    // Without the ponding capacity the lakes cannot be set up.
    EXPECT_EQ(Build(Control()), nullptr);
    EXPECT_EQ(error, 33);
    EXPECT_NE(capture.Take().find("max_ponding_storage not found in memory"), std::string::npos);

    // Adding the one grid that was absent is enough for a second build from the same control text
    // to succeed.
    Add("max_ponding_storage", maxPonding);
    auto model = Build(Control());
    ASSERT_EQ(error, 0) << capture.Take();
    const SP_class& lake = model->descriptions[1]->reservoirs[1];
    // The table matches the one built directly for the same four cells, so the grids were bound
    // under the right names.
    EXPECT_EQ(lake.levelTableRows, 251);
    // V0 floods the four cells 1 m deep.
    EXPECT_NEAR(ponding[2][2], 1000, 1e-9);
    // Clears the build messages, so that the count of the four cells can be compared as the entire
    // output.
    capture.Take();
    model->InitLakeModel();
    // The console shows the entry without its level word.
    EXPECT_EQ(capture.Take(), "lakeCellsPerMPIRank[0] 4\n");
    model->ReleaseModule();
}
