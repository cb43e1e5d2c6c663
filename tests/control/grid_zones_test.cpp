/*
 * Checks how the settings module loads its grids, ranks zones, derives cell sizes, coordinates,
 * slopes and region weights, and splits the domain. One set-up writes a control file and ASCII
 * grids into a temporary directory and drives the initialisation step by step to its end. The
 * other puts a small geometry straight into the grid table and calls single methods on it. Both
 * change the working directory of the process while they live, since the module is given relative
 * file names. The module reports a failure by throwing an int, which the helpers turn into a
 * return value, with 0 for success.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <sstream>

#include "control/defltuzr.h"
#include "framework/memory_grid.h"
#include "support/test_support.h"

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr double N = -9999;  // NODATA of every fixture grid

using Rows = std::vector<std::vector<double>>;

// The column count comes from the first row, so there must be at least one row and all rows need
// the same length. Each value is followed by a space, and the case that cuts off the end of a file
// counts on this layout.
std::string AsciiGrid(const Rows& rows, double xll = 1000, double yll = 2000, double cell = 100) {
    std::ostringstream text;
    text << "ncols " << rows[0].size() << "\nnrows " << rows.size() << "\nxllcorner " << xll << "\nyllcorner " << yll
         << "\ncellsize " << cell << "\nNODATA_value " << N << "\n";
    for (const auto& row : rows) {
        for (double v : row) text << v << " ";
        text << "\n";
    }
    return text.str();
}

// The fixture catchment: 8 x 6 cells, codes 7 and 3 (7.9 counts as 7), an
// inner gap in row 3 and no active cell in row 4.
const Rows kZones = {
    {N, 7, 7, 7, 3, 3, N, N},   {7, 7, 7.9, 7, 3, 3, 3, N}, {N, 7, 7, N, N, 3, 3, N},
    {N, N, N, N, N, N, N, N},   {7, 7, 7, 7, 3, 3, 3, 3},   {N, N, 7, 7, 3, 3, N, N},
};

// A plane rising 0.3 cell sizes per column eastward and 0.5 per row
// northward, with a hole at row 3, column 4.
Rows Dem() {
    Rows rows(6, std::vector<double>(8));
    // Row index 0 is the northern edge and so the highest: cell (1,6) has 500 + 30 * 5 + 50 * 5 =
    // 900. The indexes here count from 0, the cells in the tests from 1.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) rows[r][c] = 500 + 30.0 * c + 50.0 * (5 - r);
    rows[2][3] = N;
    return rows;
}

// The size is fixed at 6 x 8, so it only goes with a geometry that is no larger.
Rows Filled(double value) { return Rows(6, std::vector<double>(8, value)); }

// Keeps the working directory of the test in a temporary directory.
class InDirectory {
public:
    // The old directory is stored before the change. Objects of this class have to end in reverse
    // order of their creation, as each returns to the directory it found; with several modules in
    // one test the scopes see to that.
    explicit InDirectory(const std::filesystem::path& dir) : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InDirectory() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

// The settings module with the table readers, code checks and coupling left
// out, and the grid output engine recording what it is asked to write.
class GridSettings : public defaultini {
public:
    GridSettings(int& error, DiagnosticsLog& log, const std::string& controlFile, MemoryGridTable* table)
        : defaultini(error, log, controlFile, nullptr, 200, 2, table) {}

    std::vector<std::string> written;  // internal names, in write order

    // Notes the name instead of writing a file, and only for entries with write code 1. The list
    // thus shows which grids the module wanted written, and in which order.
    void UpdateGridOutputs(int index, bool) override {
        const MemoryGridRecord& entry = (*memoryGridTable)[index];
        if (entry.writeCode == 1) written.push_back(entry.internalName);
    }
    using defaultini::ComputeRegionWeights;

protected:
    // These steps do nothing here, so the control file of the fixture can do without the tables
    // and parameters they deal with.
    void ReadMultilayerLanduse(int) override {}
    void ReadLandUseTable(int) override {}
    void ReadSoilTable(int) override {}
    void ReadIrrigationTable(int) override {}
    void CheckLanduseCodes(int) override {}
    void MakeLanduseLayerGrids() override {}
    void generateMultiLayerParameterGrids(int) override {}
    void check_irrig_Codes(int) override {}
    void check_SOIL_Codes(int) override {}
    void GetCouplingParameters() override {}
};

const char* const kGeneral =
    "[output_interval]\n24\n1\n0\n0\n\n[output_list]\n0\n[coordinates]\n47\n8\n15\n0\n"
    "[meteo_data_count]\n0\n[meteo_names]\n[model_time]\n0\n1\n1\n2000\n24\n31\n12\n2000\n";

// One string for each section, so that a failure case can replace or empty a single section and
// leave the rest valid.
struct ControlParts {
    std::string zoneGrid = "[zone_grid]\nzones.asc\n";
    std::string elevation = "[elevation_model]\ndem.asc\n";
    // The first grid line gives its fill code as a bare number, the others use key = value. The
    // file none.asc does not exist in the fixture: read code 0 lets the grid be filled with its
    // default value 5.
    std::string standard =
        "[standard_grids]\n4\n"
        "depth.asc soil_depth 2 readcode = 1\n"
        "rough.asc roughness fillcode = 1 writecode = 0 outname = rough_out statfile=r.sta statcode = 3\n"
        "none.asc constant fillcode=0 readcode = 0 defaultValue = 5\n"
        "per.asc periodic fillcode = 0 periodicity = 1 D 1 persistent = 0 24\n";
    // The two numbers after a grid line are the write code and then the read code: 1 and 1 for
    // moisture, 0 and 2 for storage. The fixture has no var2.asc; storage gets 7.5 in all zone
    // cells.
    std::string variable = "[variable_grids]\n2\nvar1.asc moisture 2 0.5\n1\n1\nvar2.asc storage 0 7.5\n0\n2\n";
    std::string radiation = "[radiation_correction]\n1\n";
    std::string transition = "[region_transition_distance]\n300\n";

    std::string Text() const {
        return kGeneral + zoneGrid + elevation + standard + variable + radiation + transition;
    }
};

// One run of the settings module on the fixture catchment.
struct Catchment {
    TempDir dir;
    // Declared after the directory and so destroyed before it: the process has left the temporary
    // directory by the time that is removed. The log and the table below likewise outlive the
    // settings module, which is declared last.
    InDirectory inDir{dir.path()};
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    MemoryGridTable table;
    int error = -1;
    // Optional, because the module can only be built in the constructor body, after the input
    // files are written.
    std::optional<GridSettings> settings;

    explicit Catchment(const ControlParts& parts = ControlParts{}) {
        WriteFile(dir / "zones.asc", AsciiGrid(kZones));
        WriteFile(dir / "dem.asc", AsciiGrid(Dem()));
        Rows depth = Filled(2);
        // The index counts from 0, so this is cell (2,2), a zone cell.
        depth[1][1] = N;  // a hole, filled with the default value 0
        WriteFile(dir / "depth.asc", AsciiGrid(depth));
        WriteFile(dir / "rough.asc", AsciiGrid(Filled(0.1)));
        WriteFile(dir / "per.asc", AsciiGrid(Filled(3)));
        Rows moisture = Filled(0.25);
        // This is cell (5,3), again inside a zone.
        moisture[4][2] = N;  // filled with 0, not with the line's 0.5
        WriteFile(dir / "var1.asc", AsciiGrid(moisture));
        WriteFile(dir / "catchment.ctl", parts.Text());
        settings.emplace(error, log, "catchment.ctl", &table);
    }

    // Calls the initialisation steps until the module reports the end. A thrown int ends the loop
    // and becomes the result; an exception of another type passes through to the test framework.
    int Initialise() {
        try {
            bool done = false;
            while (!done) settings->InitStep(done);
        } catch (int code) {
            return code;
        }
        return 0;
    }
    // The name must be registered: FindGrid returns 0 for an unknown one, and entry 0 holds no
    // grid.
    const Grid& Data(const char* name) { return *table[settings->FindGrid(name)].data; }
    std::string Console() const { return console.str(); }
};

// Takes row and column counted from 1, like the grids of the module.
bool Valid(int r, int c) { return kZones[r - 1][c - 1] != N; }

// Both ends belong to the range. A NODATA cell in a gap is in range too, such as (3,4), while row
// 4 with its range 0 to -1 has no cell in range.
bool InRange(const defaultini& s, int r, int c) {
    return c >= s.activeRowRanges[r].firstCol && c <= s.activeRowRanges[r].lastCol;
}

TEST(GridDefinitions, FixtureCatchmentLoadsItsGridsZonesAndDecomposition) {
    Catchment run;
    ASSERT_EQ(run.Initialise(), 0) << run.Console();
    GridSettings& s = *run.settings;
    MemoryGridTable& t = run.table;

    EXPECT_EQ(s.gridColumns, 8);
    EXPECT_EQ(s.gridRows, 6);
    EXPECT_EQ(s.xllCorner, 1000);
    EXPECT_EQ(s.yllCorner, 2000);
    EXPECT_EQ(s.cellSize, 100);
    EXPECT_EQ(s.nodataValue, N);
    EXPECT_EQ(t[1].internalName, "[zone_grid]");
    EXPECT_EQ(t[1].fileName, "zones.asc");
    EXPECT_EQ(t[2].internalName, "[elevation_model]");
    EXPECT_EQ(t[2].fileName, "[elevation_model]");

    // Both line styles; registered grids take their internal name as file name.
    struct Expected {
        int index;
        const char* name;
        int fill;
        int read;
        double value;
        const char* outname;
    };
    // Entries 1 and 2 belong to the zone grid and the elevation model, so the four standard grids
    // take 3 to 6 in the order of their lines.
    for (const Expected& e : {Expected{3, "soil_depth", 2, 1, 0, "depth.asc"},
                              Expected{4, "roughness", 1, 1, 0, "rough_out"},
                              Expected{5, "constant", 0, 0, 5, "none.asc"}, Expected{6, "periodic", 0, 1, 0, "per.asc"}}) {
        EXPECT_EQ(t[e.index].internalName, e.name);
        EXPECT_EQ(t[e.index].fileName, e.name);
        EXPECT_EQ(t[e.index].fillcode, e.fill) << e.name;
        EXPECT_EQ(t[e.index].readcode, e.read) << e.name;
        EXPECT_EQ(t[e.index].defaultValue, e.value) << e.name;
        EXPECT_EQ(t[e.index].outname, e.outname) << e.name;
    }
    EXPECT_EQ(t[4].statfile, "r.sta");
    EXPECT_EQ(t[4].statcode, 3);
    EXPECT_TRUE(t[3].statfile.empty());
    EXPECT_EQ(t[6].periodCount, 1);
    EXPECT_EQ(t[6].periodUnit, "D");
    EXPECT_EQ(t[6].periodStep, 1);
    EXPECT_FALSE(t[6].persistent);
    EXPECT_EQ(t[6].persistentSteps, 24);
    EXPECT_EQ(t[6].periodLastValue, 9999);
    // A grid that is not persistent gets a copy of its first content, the 3 from per.asc, for the
    // later restore.
    EXPECT_EQ(t[6].backupGrid[2][2], 3);
    // A count of -1 marks a grid without a periodicity entry; such a grid is persistent and has no
    // backup.
    EXPECT_EQ(t[3].periodCount, -1);
    EXPECT_TRUE(t[3].persistent);
    EXPECT_FALSE(t[3].backupGrid);

    // Read code 0 never opens its file; grids, variable grids and the hole rules.
    const Grid& depth = run.Data("soil_depth");
    const Grid& constant = run.Data("constant");
    const Grid& moisture = run.Data("moisture");
    const Grid& storage = run.Data("storage");
    for (int r = 1; r <= 6; ++r) {
        for (int c = 1; c <= 8; ++c) {
            EXPECT_EQ(constant[r][c], Valid(r, c) ? 5 : N) << r << "," << c;
            EXPECT_EQ(storage[r][c], Valid(r, c) ? 7.5 : N) << r << "," << c;
        }
    }
    EXPECT_EQ(depth[2][2], 0);
    EXPECT_EQ(moisture[5][3], 0);
    EXPECT_EQ(moisture[5][4], 0.25);
    // The standard grids end at entry 6, so the variable grids follow at 7 and 8.
    EXPECT_EQ(s.firstVariableGridIndex, 7);
    EXPECT_EQ(s.variableGridCount, 2);
    // The codes are counted from 1 like the grids; the leading 0 belongs to no grid.
    EXPECT_EQ(s.variableReadCodes, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(t[7].fileName, "var1.asc");
    EXPECT_EQ(run.Data("[elevation_model]")[3][4], N);  // no hole filling for the elevation model

    // Zone tables: codes 3 and 7, areas as cell counts.
    ASSERT_EQ(s.zoneCount, 2);
    EXPECT_EQ(s.maxZoneCode, 7);
    const std::vector<int> map(s.zoneIndexOfCode, s.zoneIndexOfCode + 8);
    // Eight entries for the codes 0 to 7. Codes that do not occur lead to 0, which is the record
    // of the whole area and not a zone.
    EXPECT_EQ(map, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 2}));
    const ZoneRecord* z = s.zoneRecords;
    EXPECT_EQ(z[0].areaSum, 0);
    // Record 0 holds the size of the area, 28 cells * 10000 / 1e6 = 0.28, while the records of the
    // zones hold their share of the cells.
    EXPECT_DOUBLE_EQ(z[0].areaFraction, 28 * 100.0 * 100.0 / 1e6);
    EXPECT_EQ(z[1].code, 3);
    EXPECT_EQ(z[1].cellCount, 13);
    EXPECT_EQ(z[1].areaSum, 13);
    EXPECT_EQ(z[1].areaSum2, 13);
    EXPECT_DOUBLE_EQ(z[1].areaFraction, 13.0 / 28);
    EXPECT_EQ(z[2].code, 7);
    EXPECT_EQ(z[2].cellCount, 15);
    EXPECT_DOUBLE_EQ(z[2].areaFraction, 15.0 / 28);
    // Row 3 runs from column 2 to 7 across its inner gap. Row 4 has no active cell and gets a
    // range whose end lies before its start, so that a loop over it does nothing.
    const std::pair<int, int> ranges[] = {{2, 6}, {1, 7}, {2, 7}, {0, -1}, {1, 8}, {3, 6}};
    for (int r = 1; r <= 6; ++r) {
        EXPECT_EQ(s.activeRowRanges[r].firstCol, ranges[r - 1].first) << r;
        EXPECT_EQ(s.activeRowRanges[r].lastCol, ranges[r - 1].second) << r;
    }

    // Derived grids: one region, coordinates of the south-west corners.
    EXPECT_EQ(s.radiationCorrectionSwitch, 1);
    EXPECT_EQ(s.GetMaxElevation(), 500 + 30.0 * 5 + 50.0 * 5);  // row 1, column 6, the last of its range
    const Grid& x = run.Data("CoordX");
    const Grid& y = run.Data("CoordY");
    const Grid& area = run.Data("RelCellArea");
    const Grid& weights = run.Data("regression_weights1");
    for (int r = 1; r <= 6; ++r) {
        for (int c = 1; c <= 8; ++c) {
            EXPECT_EQ(x[r][c], Valid(r, c) ? 1000 + (c - 1) * 100.0 : N);
            // Rows count from the north, so row 6 has the y of the lower left corner, 2000, and
            // row 1 has 2500.
            EXPECT_EQ(y[r][c], Valid(r, c) ? 2000 + (6 - r) * 100.0 : N);
            EXPECT_EQ(area[r][c], Valid(r, c) ? 1 : N);
            EXPECT_EQ(run.Data("CellSizeX")[r][c], Valid(r, c) ? 100 : N);
            // Cells outside the active ranges keep the zero of a generated grid.
            EXPECT_EQ(weights[r][c], Valid(r, c) ? 1 : InRange(s, r, c) ? N : 0) << r << "," << c;
        }
    }
    // The names of derived grids come from the file name of their source, with the ending
    // replaced: zones.asc gives zones.$cx. The elevation model has no ending to replace, so its
    // suffix is simply added.
    EXPECT_EQ(t[s.FindGrid("CoordX")].fileName, "zones.$cx");
    EXPECT_EQ(t[s.FindGrid("RelCellArea")].fileName, "zones.$rca");
    EXPECT_EQ(t[s.FindGrid("slope_angle")].fileName, "[elevation_model].$sl");
    EXPECT_EQ(t[s.FindGrid("regression_regions")].fileName, "zones.$r1");
    EXPECT_EQ(t[s.FindGrid("regression_weights1")].fileName, "zones.$w1");
    // All cells fall into one region, so no grid for a second region is made.
    EXPECT_EQ(s.FindGrid("regression_regions2"), 0);
    EXPECT_EQ(s.regionCount, 1);
    EXPECT_EQ(s.regionRecords[1].cellCount, 28);
    EXPECT_EQ(s.written, (std::vector<std::string>{"RelCellArea", "CellSizeX", "CellSizeY", "CoordX", "CoordY",
                                                   "slope_aspect", "slope_angle", "regression_weights1"}));
    // The member points to the very grid in the table, not to a copy; a change of one is seen in
    // the other.
    EXPECT_EQ(s.relCellArea, &area);
    EXPECT_NE(run.Console().find("ice-grid not found in memory (at position 16)\n"), std::string::npos)
        << run.Console();
    EXPECT_EQ(s.iceFirnGrid, nullptr);

    // One instance: the runs of every row and the cell count.
    const std::int64_t* counts = nullptr;
    std::array<const CellExchangeList*, 2> lists{};
    s.CreateDomainDecomposition(counts, lists);
    ASSERT_NE(counts, nullptr);
    EXPECT_EQ(counts[0], 28);
    // With a single instance there is nothing to exchange: both lists exist but are empty.
    EXPECT_TRUE(lists[0] && lists[0]->cells.empty() && lists[1] && lists[1]->cells.empty());
    // Standard and variable grids fill the entries up to 8. Area, two cell sizes, two coordinates,
    // aspect, slope, regions and weights take 9 to 17, which leaves 18 as the next free entry.
    EXPECT_EQ(t[18].internalName, "MPIRegions");
    EXPECT_EQ(t[19].internalName, "MPIHelper");
    EXPECT_EQ(t[20].internalName, "MPIHalo");
    EXPECT_EQ(s.standardRange.back(), 20);
    // Each row lists its runs as pairs of instance and length, beginning at the first active
    // column. Row 3 has two cells of instance 0, a gap of two NODATA cells and two cells of
    // instance 0 again: 0, 2, N, 2, 0, 2. Unused places stay 0, as does all of row 4.
    const Rows helper = {{0, 5, 0, 0, 0, 0, 0, 0}, {0, 7, 0, 0, 0, 0, 0, 0}, {0, 2, N, 2, 0, 2, 0, 0},
                         {0, 0, 0, 0, 0, 0, 0, 0}, {0, 8, 0, 0, 0, 0, 0, 0}, {0, 4, 0, 0, 0, 0, 0, 0}};
    for (int r = 1; r <= 6; ++r) {
        for (int c = 1; c <= 8; ++c) {
            EXPECT_EQ(run.Data("MPIHelper")[r][c], helper[r - 1][c - 1]) << r << "," << c;
            EXPECT_EQ(run.Data("MPIRegions")[r][c], Valid(r, c) ? 0 : N);
            EXPECT_EQ(run.Data("MPIHalo")[r][c], N);
        }
    }
    EXPECT_NE(run.Console().find("MPI regular cells: 28\nMPI river cells: 0\nMPI num cells: 28 for instance: 0\n"),
              std::string::npos)
        << run.Console();
    s.ReleaseModule();
    // Releasing the module also clears its entries in the table, which belongs to the caller.
    EXPECT_TRUE(t[20].internalName.empty());
}

// A case changes the control sections, the files of a valid fixture, or both. The message is
// looked for anywhere in the console output, so part of it is enough, while the code has to match
// exactly.
struct FailureCase {
    const char* name;
    std::function<void(ControlParts&, const std::filesystem::path&)> change;
    std::string message;
    int code;
};

// The size is passed along because the data hold zero bytes, at which a plain C string would end.
void WriteBytes(const std::filesystem::path& file, const void* data, std::size_t size) {
    WriteFile(file, std::string(static_cast<const char*>(data), size));
}

TEST(GridDefinitions, FailuresOfTheFixtureRun) {
    const FailureCase cases[] = {
        {"ZoneCodeTooLarge", [](ControlParts&, const auto& d) { Rows z = kZones; z[4][0] = 32768;
             // The largest valid zone code is 32767, so 32768 is the first one refused.
             WriteFile(d / "zones.asc", AsciiGrid(z)); },
         "invalid zone code in zones.asc!\n (codes has to be between 0 and 32767)!\n", 3},
        {"ZoneCodeNegative", [](ControlParts&, const auto& d) { Rows z = kZones; z[0][1] = -2;
             // A negative value other than NODATA counts as a zone code and is refused as such.
             WriteFile(d / "zones.asc", AsciiGrid(z)); }, "invalid zone code", 3},
        {"AllNodata", [](ControlParts&, const auto& d) { WriteFile(d / "zones.asc", AsciiGrid(Filled(N))); },
         "all cells in the zone grid zones.asc are NODATA!\n", 7},
        {"ZoneGridMissing", [](ControlParts& p, const auto&) { p.zoneGrid = "[zone_grid]\nmissing.asc\n"; },
         "error opening missing.asc\n", 21},
        {"ZoneGridUnknownFormat", [](ControlParts&, const auto& d) { WriteFile(d / "zones.asc", "nrows 6\n"); },
         "could not recognise file format (ascii, double or double) for zones.asc\n", 22},
        {"ZoneGridShortData", [](ControlParts&, const auto& d) {
             const std::string text = AsciiGrid(kZones);
             // The last 20 characters are the line end, two NODATA values, both 3s, one 7 and the
             // space before it. Three values are left in the last row, so the first one missing is
             // row 6, column 4.
             WriteFile(d / "zones.asc", text.substr(0, text.size() - 20)); },
         "error reading grid zones.asc in row 6, col 4\n", 22},
        {"FloatZoneGridShortHeader", [](ControlParts&, const auto& d) {
             // The six numbers are complete in themselves, but the header of a binary grid goes
             // on; the reader stops at the seventh.
             const float header[6] = {8, 6, 0, 0, 100, -9999};
             WriteBytes(d / "zones.asc", header, sizeof header); },
         "error reading double value #7 from the header of zones.asc\n", 22},
        {"DoubleZoneGridShortData", [](ControlParts&, const auto& d) {
             // Thirteen values get the reader past the header, yet they fall far short of the 48
             // cells that the header announces.
             const double header[13] = {8, 6, 0, 0, 100, -9999, 0, 0, 0, 0, 0, 0, 3};
             WriteBytes(d / "zones.asc", header, sizeof header); },
         "error reading grid zones.asc\n", 22},
        {"NoFillcode", [](ControlParts& p, const auto&) { p.standard = "[standard_grids]\n1\na.asc alpha readcode=0\n"; },
         "error in control file, \nerror reading the fillcode for standard grid 1 (found neither in old nor in new "
         "style standard grid definition) in\n; catchment.ctl_0.$$$not found!", 17},
        {"OneName", [](ControlParts& p, const auto&) {
             p.standard = "[standard_grids]\n1\na.asc";
             // The sections that would follow are emptied too. The file then ends right after the
             // first name, and the reader finds no further text to take as the second.
             p.variable = p.radiation = p.transition = ""; },
         "\nerror reading a grid name or identifier 1 in\n", 17},
        {"NoVariableGrids", [](ControlParts& p, const auto&) { p.variable.clear(); },
         "error in control file, [variable_grids]; (EOF)not found!", 17},
        {"VariableLineShort", [](ControlParts& p, const auto&) { p.variable = "[variable_grids]\n1\nv.asc name 2\n"; },
         "\nfile for vargrid 1 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in ",
         17},
        // The count is not trusted for any allocation: the missing second line ends the run.
        {"VariableCountHuge", [](ControlParts& p, const auto&) {
             // The section is moved to the end of the file, so nothing after the first grid could
             // pass for the line of a second one.
             p.transition += "[variable_grids]\n2000000000\nv.asc name 2 0.5\n1\n2\n";
             p.variable.clear(); },
         "\nfile for vargrid 2 or the identifier or the fillcode or the defaultvalue (which is new in version 7.7) in ",
         17},
        {"NoTransitionDistance", [](ControlParts& p, const auto&) { p.transition.clear(); },
         "error in control file, [region_transition_distance]; (EOF)not found!", 17},
        {"NoRadiationCorrection", [](ControlParts& p, const auto&) { p.radiation.clear(); },
         "error in control file, [radiation_correction]; (EOF)not found!", 17},
        {"StandardGridMissing", [](ControlParts&, const auto& d) { std::filesystem::remove(d / "rough.asc"); },
         "still error opening rough.asc - no retry.", 21},
        // Integers beyond the int range are refused, not converted.
        {"WriteCodeBeyondInt", [](ControlParts& p, const auto&) {
             // This is 2^32 + 1; cut down to 32 bits it would become 1, a valid write code, and go
             // unnoticed.
             p.standard = "[standard_grids]\n1\nnone.asc constant fillcode=0 readcode = 0 writecode = 4294967297\n"; },
         "catchment.ctl_0.$$$ (preprocessed from catchment.ctl), [standard_grids], grid 1 (constant): the writecode 4294967297 lies outside the int "
         "range\n", 17},
        {"StatCodeBeyondInt", [](ControlParts& p, const auto&) {
             p.standard = "[standard_grids]\n1\nnone.asc constant fillcode=0 readcode = 0 statcode = -3000000000\n"; },
         "grid 1 (constant): the statcode -3000000000 lies outside the int range\n", 17},
        {"PeriodStepBeyondInt", [](ControlParts& p, const auto&) {
             p.standard = "[standard_grids]\n1\nper.asc periodic fillcode = 0 periodicity = 1 D 99999999999\n"; },
         "grid 1 (periodic): the periodicity 99999999999 lies outside the int range\n", 17},
        {"VariableWriteCodeBeyondInt", [](ControlParts& p, const auto&) {
             // One more than the largest 32-bit int.
             p.variable = "[variable_grids]\n1\nvar2.asc storage 0 7.5\n2147483648\n0\n"; },
         "[variable_grids], grid 1 (storage): the write code 2147483648 lies outside the int range\n", 17},
        {"CountBeyondInt", [](ControlParts& p, const auto&) { p.variable = "[variable_grids]\n4294967296\n"; },
         "error in control file,  number of variable grids ; defaultsnot found!", 17},
        {"CellSizeXZero", [](ControlParts& p, const auto&) {
             // Read code 0 fills the grid with its default value, here 0. The first cell inside a
             // zone is row 1, column 2, and that is the cell the message names.
             p.standard = "[standard_grids]\n1\nx.asc CellSizeX fillcode = 0 readcode = 0 defaultValue = 0\n";
             p.variable = "[variable_grids]\n0\n"; },
         "cell size in x direction is zero at row 1, column 2,\nread from file CellSizeX\n", 66},
    };
    for (const FailureCase& c : cases) {
        std::optional<Catchment> run;
        // Each case gets a fresh directory, table and module. They end with the loop pass, which
        // also brings the old working directory back before the next case starts.
        run.emplace();
        ControlParts parts;
        c.change(parts, run->dir.path());
        // The module was built with the valid control file in place. The changed text still takes
        // effect, because the sections are read during the initialisation steps and not in the
        // constructor.
        WriteFile(run->dir / "catchment.ctl", parts.Text());
        // No wait before another try to open a file, so the cases with a missing grid do not hold
        // the test up.
        run->settings->gridOpenRetryWait = std::chrono::milliseconds(0);
        EXPECT_EQ(run->Initialise(), c.code) << c.name << "\n" << run->Console();
        EXPECT_NE(run->Console().find(c.message), std::string::npos) << c.name << "\n" << run->Console();
    }
}

// A module on an in-memory geometry, for the derived grids and the weights.
struct Module {
    TempDir dir;
    // As in the other set-up, this member must follow the directory, so that the working directory
    // is left before the directory is removed.
    InDirectory inDir{dir.path()};
    std::ostringstream console;
    DiagnosticsLog log{(dir / "diag.xml").string(), 4, console};
    MemoryGridTable table;
    int error = -1;
    std::optional<GridSettings> s;

    // The size of the zone rows sets the geometry, so grids added later need at least as many rows
    // and columns. The control text may stay empty if the methods under test read no section.
    Module(const Rows& zone, double cell, const std::string& control = "") {
        WriteFile(dir / "c.ctl", control);
        s.emplace(error, log, "c.ctl", &table);
        s->gridRows = static_cast<int>(zone.size());
        s->gridColumns = static_cast<int>(zone[0].size());
        s->cellSize = cell;
        s->nodataValue = N;
        s->xllCorner = 0;
        s->yllCorner = 0;
        Add(1, "zone.grid", "[zone_grid]", zone, false);
        // Ranks the zones at once, since the methods under test work on the zone tables and the
        // active row ranges. A bad zone grid therefore already throws out of this constructor.
        s->RankZones(&table, nullptr, s->gridColumns, s->gridRows, N);
    }
    // The caller picks the entry number and has to keep it free of gaps and doubles. The module
    // owns the grid; the reference is only for changing cells afterwards. The zone grid is added
    // with inRange false, as it is no standard grid.
    Grid& Add(int index, const std::string& file, const std::string& name, const Rows& rows, bool inRange = true) {
        Grid* grid = s->AdoptGrid(s->AllocateGrid(1, s->gridRows, 1, s->gridColumns));
        for (int r = 1; r <= s->gridRows; ++r)
            for (int c = 1; c <= s->gridColumns; ++c) (*grid)[r][c] = rows[r - 1][c - 1];
        s->RegisterGrid(index, file, grid, nullptr, 1, name, 0);
        if (inRange) s->standardRange.push_back(index);
        return *grid;
    }
    const Grid& Data(const char* name) { return *table[s->FindGrid(name)].data; }
    // Runs the call and returns the int it throws, or 0 when it returns normally.
    template <typename F>
    int Code(F&& call) {
        try {
            call();
        } catch (int code) {
            return code;
        }
        return 0;
    }
};

// The aspect is the direction the plane faces, downhill, in degrees clockwise from north. A plane
// that rises to the east faces west, 270; one that rises to the north faces south, 180. The flat
// plane has aspect 0, the same as north.
struct Plane {
    const char* facing;
    double east;   // rise per cell size eastward
    double north;  // rise per cell size northward
    double aspect;
};

TEST(DerivedGrids, SlopeAndAspectOfTiltedPlanesAndTheFillPasses) {
    const Plane planes[] = {{"north", 0, -1, 0},   {"north-east", -0.5, -0.5, 45}, {"east", -2, 0, 90},
                            {"south-east", -1, 1, 135}, {"south", 0, 0.25, 180},  {"south-west", 1, 1, 225},
                            {"west", 1, 0, 270},   {"north-west", 0.7, -0.7, 315}, {"flat", 0, 0, 0}};
    for (const Plane& p : planes) {
        const Rows zone = Filled(1);
        Module m(zone, 25);
        Rows dem = Filled(0);
        // The rise is multiplied by the cell size of 25, so a rise of 1 is a slope of 45 degrees
        // whatever the cell size.
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 8; ++c) dem[r][c] = 100 + 25 * (p.east * c + p.north * (5 - r));
        dem[2][3] = dem[2][4] = N;  // hole at row 3, columns 4 and 5
        m.Add(2, "[elevation_model]", "[elevation_model]", dem);
        m.s->radiationCorrectionSwitch = 1;
        m.s->make_Slope_and_Aspect();
        // The steepest rise combines both directions: -1 east and 1 north give atan(1.414), about
        // 54.7 degrees.
        const double slope = std::atan(std::hypot(p.east, p.north)) * 180 / M_PI;
        const Grid& slopes = m.Data("slope_angle");
        const Grid& aspects = m.Data("slope_aspect");
        for (int r = 1; r <= 6; ++r) {
            for (int c = 1; c <= 8; ++c) {
                // Each of the two hole cells has the other as a missing neighbour, and both stay
                // NODATA even after the fill passes.
                if (r == 3 && (c == 4 || c == 5)) {
                    EXPECT_EQ(slopes[r][c], N) << p.facing;
                    EXPECT_EQ(aspects[r][c], N) << p.facing;
                    continue;
                }
                // Borders and the cells around the hole are filled from neighbours.
                EXPECT_NEAR(slopes[r][c], slope, 1e-9) << p.facing << " " << r << "," << c;
                EXPECT_NEAR(aspects[r][c], p.aspect, 1e-9) << p.facing << " " << r << "," << c;
            }
        }
        EXPECT_EQ(m.s->written, (std::vector<std::string>{"slope_aspect", "slope_angle"}));
    }

    // A hole of one cell gets the slope of its four neighbours: its own elevation is not used.
    Module single(Filled(1), 25);
    Rows dem = Filled(0);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) dem[r][c] = 100 + 25 * c;
    dem[2][3] = N;
    single.Add(2, "[elevation_model]", "[elevation_model]", dem);
    single.s->radiationCorrectionSwitch = 1;
    single.s->make_Slope_and_Aspect();
    // The elevation rises by 25 over a cell of 25 to the east: slope 45 degrees, facing west.
    EXPECT_NEAR(single.Data("slope_angle")[3][4], 45, 1e-9);
    EXPECT_NEAR(single.Data("slope_aspect")[3][4], 270, 1e-9);

    // Switch 0: nothing; a given slope grid is kept and only the aspect is made.
    Module off(Filled(1), 25);
    off.Add(2, "[elevation_model]", "[elevation_model]", Filled(100));
    off.s->make_Slope_and_Aspect();
    // The switch was left as it is in a new module, and no slope grid is made.
    EXPECT_EQ(off.s->FindGrid("slope_angle"), 0);
    Module given(Filled(1), 25);
    given.Add(2, "[elevation_model]", "[elevation_model]", Filled(100));
    given.Add(3, "s.asc", "slope_angle", Filled(7));
    given.s->radiationCorrectionSwitch = 1;
    given.s->make_Slope_and_Aspect();
    // The given 7 stays although the flat elevation model would yield 0, and only the aspect is
    // reported for writing.
    EXPECT_EQ(given.Data("slope_angle")[3][3], 7);
    EXPECT_EQ(given.Data("slope_aspect")[3][3], 0);
    EXPECT_EQ(given.s->written, (std::vector<std::string>{"slope_aspect"}));
}

// The given grids hold one value in all cells. When the code is not 0 the run is expected to fail
// and the three sizes are not looked at.
struct CellSizeCase {
    const char* name;
    std::vector<std::pair<const char*, double>> given;  // internal name and uniform value
    double x, y, area;
    int code;
};

TEST(DerivedGrids, CellSizesFromWhatIsGiven) {
    // The mean cell is 100 x 100. An area alone gives a square cell, sqrt(4) * 100 = 200; one side
    // alone leaves the other at 100; one side with the area gives the other, 2 * 10000 / 50 = 400.
    // If all three are given they must agree within 0.001%: 2.000005 is off by 0.00025% and
    // passes, 2.0001 is off by 0.005% and ends the run with 66.
    const CellSizeCase cases[] = {
        {"None", {}, 100, 100, 1, 0},
        {"AreaOnly", {{"RelCellArea", 4}}, 200, 200, 4, 0},
        {"XOnly", {{"CellSizeX", 50}}, 50, 100, 0.5, 0},
        {"YOnly", {{"CellSizeY", 300}}, 100, 300, 3, 0},
        {"XAndArea", {{"CellSizeX", 50}, {"RelCellArea", 2}}, 50, 400, 2, 0},
        {"YAndArea", {{"CellSizeY", 50}, {"RelCellArea", 2}}, 400, 50, 2, 0},
        {"XAndY", {{"CellSizeX", 50}, {"CellSizeY", 400}}, 50, 400, 2, 0},
        {"AllConsistent", {{"CellSizeX", 50}, {"CellSizeY", 400}, {"RelCellArea", 2.000005}}, 50, 400, 2.000005, 0},
        {"AllInconsistent", {{"CellSizeX", 50}, {"CellSizeY", 400}, {"RelCellArea", 2.0001}}, 0, 0, 0, 66},
        {"YZero", {{"CellSizeY", 0}}, 0, 0, 0, 66},
    };
    for (const CellSizeCase& c : cases) {
        Rows zone = Filled(1);
        // One cell outside the zones shows that the sizes and the area are NODATA there, even
        // where a given grid has a value.
        zone[0][0] = N;
        Module m(zone, 100);
        int index = 2;
        for (const auto& [name, value] : c.given) m.Add(index++, std::string(name) + ".asc", name, Filled(value));
        const int area = m.s->FindGrid("RelCellArea");
        // The module reaches the area grid through this pointer. Grids are added by hand here, so
        // it has to be set by hand too, and to null when no area is given.
        m.s->relCellArea = area ? m.table[area].data : nullptr;
        ASSERT_EQ(m.Code([&] { m.s->MakeCellSizeGrids(); }), c.code) << c.name << m.console.str();
        if (c.code != 0) continue;
        EXPECT_EQ(m.Data("CellSizeX")[2][3], c.x) << c.name;
        EXPECT_EQ(m.Data("CellSizeY")[2][3], c.y) << c.name;
        EXPECT_EQ(m.Data("RelCellArea")[2][3], c.area) << c.name;
        EXPECT_EQ(m.Data("CellSizeX")[1][1], N) << c.name;
        EXPECT_EQ(m.Data("RelCellArea")[1][1], N) << c.name;
    }
    Module m(Filled(1), 100);
    m.Add(2, "x.asc", "CellSizeX", Filled(50));
    m.Add(3, "y.asc", "CellSizeY", Filled(400));
    m.Add(4, "a.asc", "RelCellArea", Filled(2.5));
    m.s->relCellArea = m.table[4].data;
    // 50 * 400 / 10000 gives an area of 2, far from the given 2.5. The message names all values
    // with the files they came from.
    EXPECT_EQ(m.Code([&] { m.s->MakeCellSizeGrids(); }), 66);
    EXPECT_NE(m.console.str().find("Cell size Y (400, from y.asc) times\ncell size X (50, from x.asc) \n"
                                   "divided by the mean cell area is 2 and differs from \nthe relative grid cell "
                                   "size 2.5 (from a.asc) by more than 0.001%%\n"),
              std::string::npos)
        << m.console.str();
}

TEST(DerivedGrids, CoordinatesFollowVariableCellSizes) {
    Rows zone = Filled(1);
    zone[5][7] = N;
    Module m(zone, 100);
    Rows sizes = Filled(100);
    sizes[0][0] = 40;  // row 1: x grows by 40 from column 1 to 2
    m.Add(2, "x", "CellSizeX", sizes);
    Rows ys = Filled(100);
    ys[5][2] = 70;  // column 3: y grows by 70 from row 6 to 5
    m.Add(3, "y", "CellSizeY", ys);
    m.s->MakeCellSizeGrids();
    m.s->MakeCoordinateGrids();
    EXPECT_EQ(m.Data("CoordX")[1][1], 0);
    EXPECT_EQ(m.Data("CoordX")[1][2], 40);
    // The x of a cell is the sum of the widths to its west: 40 + 6 * 100 = 640 in row 1, against 7
    // * 100 = 700 in row 2, where no width was changed.
    EXPECT_EQ(m.Data("CoordX")[1][8], 640);
    EXPECT_EQ(m.Data("CoordX")[2][8], 700);
    EXPECT_EQ(m.Data("CoordY")[6][3], 0);
    EXPECT_EQ(m.Data("CoordY")[5][3], 70);
    // The y adds up the heights of the cells to the south: 70 + 4 * 100 = 470 in column 3, against
    // 500 in column 1.
    EXPECT_EQ(m.Data("CoordY")[1][3], 470);
    EXPECT_EQ(m.Data("CoordY")[1][1], 500);
    EXPECT_EQ(m.Data("CoordX")[6][8], N);
    EXPECT_EQ(m.table[m.s->FindGrid("CoordY")].fileName, "zone.$cy");
}

// Region weights on a grid of one row block; the transition distance is 3 cells.
struct Weights {
    Module m;
    // The distance goes into the control file as text, because the module reads it from there.
    // With a cell size of 100 the default 300 makes 3 cells.
    Weights(const Rows& regions, const std::string& distance = "300")
        : m(Filled1(regions), 100, "[region_transition_distance]\n" + distance + "\n") {
        m.Add(2, "regions.asc", "regression_regions", regions);
        m.s->MakeRegionWeightGrids();
    }
    // Makes one zone of all cells that have a region, region code 0 included. The active area then
    // follows the region grid, and only the regions differ between cells.
    static Rows Filled1(const Rows& regions) {
        Rows zone = regions;
        for (auto& row : zone)
            for (auto& v : row) v = v == N ? N : 1;
        return zone;
    }
    // Number 1 is the weight of the cell's own region; 2 and 3 belong to the regions remembered
    // from its surroundings.
    double W(int k, int r, int c) {
        const std::string name = "regression_weights" + std::to_string(k);
        return m.Data(name.c_str())[r][c];
    }
    // Only 2 and 3 make sense for k, as the grid of the cell's own region carries no number. The
    // value is the code of the remembered region, or 0 if none was reached.
    double R(int k, int r, int c) {
        const std::string name = "regression_regions" + std::to_string(k);
        return m.Data(name.c_str())[r][c];
    }
};

// The three weights for remembered distances d2 and d3 at h cells.
std::array<double, 3> ThreeWeights(double h, double d2, double d3) {
    // For h = 3, d2 = 1 and d3 = 1.414 this gives f = 2, e2 = 4 and e3 = 4.414. With v = 0.108 the
    // parts are 0.392, 0.142 and 0.118, which makes the weights about 0.601, 0.217 and 0.181.
    const double f = h - std::min(d2, d3);
    // When the nearer region lies at the full distance h, f is 0; the 1 keeps the division below
    // from failing.
    const double fp = f > 0 ? f : 1;
    const double e2 = d2 + h, e3 = d3 + h;
    const double v = (0.9 - 0.5 * std::cos(std::min({fp, e2, e3}) / h * 1.5707963)) / (2 * h);
    const double a1 = 1 / fp - v, a2 = 1 / e2 - v, a3 = 1 / e3 - v;
    const double s = a1 + a2 + a3;
    // The third weight is the rest to 1 and not a quotient of its own, so rounding cannot move the
    // sum away from 1.
    return {a1 / s, a2 / s, 1 - (a1 / s + a2 / s)};
}

TEST(RegionWeights, TwoRegionsBlendOverTheTransitionDistance) {
    Weights w({{1, 1, 1, 1, 2, 2, 2, 2, N}});
    ASSERT_EQ(w.m.s->regionCount, 2);
    EXPECT_EQ(w.m.s->FindGrid("regression_regions3"), 0);
    EXPECT_EQ(w.m.table[w.m.s->FindGrid("regression_weights2")].fileName, "regions.$w2");
    // The weight of the own region is d / 6 + 0.5 for the nearest cell of the other region at d
    // cells. Column 4 has d = 1 and 0.667, column 3 has d = 2 and 0.833, column 2 has d = 3 and
    // reaches 1.
    const double expected1[] = {1, 1, 2.0 / 6 + 0.5, 1.0 / 6 + 0.5, 1.0 / 6 + 0.5, 2.0 / 6 + 0.5, 1, 1};
    // Column 2 still remembers region 2, which lies just at the limit of 3 cells, though its
    // weight is 0. Columns 1 and 8 are 4 cells away and remember none.
    const double expectedR2[] = {0, 2, 2, 2, 1, 1, 1, 0};
    for (int c = 1; c <= 8; ++c) {
        EXPECT_DOUBLE_EQ(w.W(1, 1, c), expected1[c - 1]) << c;
        EXPECT_DOUBLE_EQ(w.W(2, 1, c), 1 - expected1[c - 1]) << c;
        EXPECT_EQ(w.R(2, 1, c), expectedR2[c - 1]) << c;
    }
    EXPECT_EQ(w.W(1, 1, 9), 0);  // outside the active range: untouched
    EXPECT_EQ(w.m.s->written,
              (std::vector<std::string>{"regression_weights1", "regression_regions2", "regression_weights2"}));
    // Region 2 covers the columns 5 to 8, so the mean is 26 / 4 = 6.5; the column index drops the
    // fraction.
    EXPECT_EQ(w.m.s->regionRecords[2].meanCol, 6.5);
    EXPECT_EQ(w.m.s->regionRecords[2].colIndex, 6);

    // A distance of 0 becomes 0.01 map units: every cell keeps its own region.
    Weights zero({{1, 1, 2, 2}}, "0");
    // The replacement keeps the distance above zero for the divisions by it.
    EXPECT_EQ(zero.m.s->transitionDistance, 0.01);
    for (int c = 1; c <= 4; ++c) EXPECT_EQ(zero.W(1, 1, c), 1);
}

TEST(RegionWeights, ThreeRegionsAndTheTieRules) {
    // Cell (2,3): region 2 at distance 1 twice, (1,4) then (2,4): the later
    // cell at the same whole distance is remembered, so d2 = 1; region 3 is
    // last met at (3,4), d3 = sqrt 2.
    Weights w({{1, 1, 1, 2, 2, 2, 2}, {1, 1, 1, 2, 2, 2, 2}, {3, 3, 3, 3, 3, 3, 3}});
    ASSERT_EQ(w.m.s->regionCount, 3);
    EXPECT_EQ(w.R(2, 2, 3), 2);
    EXPECT_EQ(w.R(3, 2, 3), 3);
    // The distances are passed in the order of the remembered regions, here region 2 and then
    // region 3.
    const auto expected = ThreeWeights(3, 1, std::sqrt(2.0));
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(w.W(k, 2, 3), expected[k - 1], 1e-12) << k;
    // Cell (3,7): region 2 right above; no third region reached.
    EXPECT_EQ(w.R(3, 3, 7), 0);
    // With a single region remembered the two-region formula applies even though the grid has
    // three regions: distance 1 gives 1 / 6 + 0.5.
    EXPECT_DOUBLE_EQ(w.W(1, 3, 7), 1.0 / 6 + 0.5);
    EXPECT_DOUBLE_EQ(w.W(2, 3, 7), 1 - (1.0 / 6 + 0.5));
    EXPECT_EQ(w.W(3, 3, 7), 0);
    // Three weight grids and the two grids of remembered regions; the given region grid is not
    // written again.
    EXPECT_EQ(w.m.s->written.size(), 5u);

    // Cell (1,4) of region 1 meets region 3 at 2, region 2 at 1, then region
    // 4 at (2,2), also 2 cells: a fourth region replaces only when nearer.
    Weights tie({{1, 3, 2, 1, 1, 1, 1}, {1, 4, 1, 1, 1, 1, 1}});
    ASSERT_EQ(tie.m.s->regionCount, 4);
    // The places follow the order in which the regions are met and not their distance: region 3 at
    // 2 cells comes before region 2 at 1 cell.
    EXPECT_EQ(tie.R(2, 1, 4), 3);
    EXPECT_EQ(tie.R(3, 1, 4), 2);
    const auto kept = ThreeWeights(3, 2, 1);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(tie.W(k, 1, 4), kept[k - 1], 1e-12) << k;

    // Cell (1,4) meets region 4 at 3, region 3 at 2, then region 2 at 1: the
    // nearer fourth region replaces the farther second one.
    Weights nearer({{4, 3, 2, 1, 1, 1, 1}});
    // Region 2 takes over the place of region 4, the farther of the two remembered ones, so region
    // 3 keeps its own place.
    EXPECT_EQ(nearer.R(2, 1, 4), 2);
    EXPECT_EQ(nearer.R(3, 1, 4), 3);
    const auto replaced = ThreeWeights(3, 1, 2);
    for (int k = 1; k <= 3; ++k) EXPECT_NEAR(nearer.W(k, 1, 4), replaced[k - 1], 1e-12) << k;
}

TEST(ZonesAndRegions, LimitsAndFreeEntries) {
    // 16001 zones and 31 regions are one too many; 32767 is a valid code.
    Rows many(1, std::vector<double>(16001));
    // The codes run from 0 to 16000. Zero is a valid zone code, so this makes 16001 different
    // zones.
    for (int c = 0; c < 16001; ++c) many[0][c] = c;
    Module zones(Rows{{32767, 2.9}}, 100);
    // The fraction is dropped, so 2.9 is zone 2. Records are sorted by code, which puts it first,
    // before 32767.
    EXPECT_EQ(zones.s->zoneIndexOfCode[2], 1);
    EXPECT_EQ(zones.s->maxZoneCode, 32767);
    // The exception leaves the constructor of the inner module. Its members that are already built
    // are still destroyed, and this restores the working directory.
    EXPECT_EQ(zones.Code([&] { Module tooMany(many, 100); }), 4);
    Rows regions(1, std::vector<double>(31));
    for (int c = 0; c < 31; ++c) regions[0][c] = c + 1;
    EXPECT_EQ(zones.Code([&] { Weights w(regions); }), 4);
    // Unlike a zone code, a region code of 0 is refused, with 3 as the code.
    Rows zeroRegion = {{1, 0, 1}};
    EXPECT_EQ(zones.Code([&] { Weights w(zeroRegion); }), 3);

    // With 997 entries in use the decomposition's third grid would need entry 1000.
    Module m(Filled(1), 100);
    // A file name is enough to mark an entry as taken. With the zone grid in entry 1 the next free
    // ones are 998 and 999.
    for (int i = 2; i <= 997; ++i) m.table[i].fileName = "used";
    const std::int64_t* counts = nullptr;
    std::array<const CellExchangeList*, 2> lists{};
    EXPECT_EQ(m.Code([&] { m.s->CreateDomainDecomposition(counts, lists); }), 12);
    // The first two grids are registered before the run ends, so the failure does not undo them.
    EXPECT_EQ(m.table[998].internalName, "MPIRegions");
    EXPECT_EQ(m.table[999].internalName, "MPIHelper");
}

TEST(DomainDecomposition, MoreRunsThanColumnsKeepsTheRowAndWarnsOnce) {
    // Seven runs in seven columns: three pairs fit.
    Module m(Rows{{1, N, 1, N, 1, N, 1}}, 100);
    const std::int64_t* counts = nullptr;
    std::array<const CellExchangeList*, 2> lists{};
    m.s->CreateDomainDecomposition(counts, lists);
    const Grid& helper = m.Data("MPIHelper");
    // Each run takes two columns, one for the instance or NODATA and one for the length 1. Three
    // runs fill six columns, and the seventh keeps its 0 since half a pair is not stored.
    const double expected[] = {0, 1, N, 1, 0, 1, 0};
    for (int c = 1; c <= 7; ++c) EXPECT_EQ(helper[1][c], expected[c - 1]) << c;
    // The count covers all four active cells, including the one whose run found no room in the
    // row.
    EXPECT_EQ(counts[0], 4);
    const std::string console = m.console.str();
    const auto first = console.find("MPIHelper: row 1 has more than 3 runs");
    EXPECT_NE(first, std::string::npos) << console;
    // The search goes on behind the first hit, so a second warning for the same row would fail the
    // test.
    EXPECT_EQ(console.find("MPIHelper: row 1", first + 1), std::string::npos) << console;
}

}  // namespace
