/*
 * Checks the table of registered grids: how entries are filled, found by name, released and handed
 * out when free, and which code and console text a failure gives. RegisterGrid splits the output
 * code into digit fields and allocates the accumulation grids they call for, and the Find methods
 * scan the table from entry 1. All tests share a fixture with an empty table and one 3 x 4 data
 * grid, so entries are told apart by index and name. The module's output call is replaced by a
 * recorder, so registration can be tested without writing files.
 */
#include "framework/memory_grid.h"

#include <gtest/gtest.h>

#include "framework/modelobject.h"
#include "log_capture.h"

namespace {

// A module that records the calls of the output engine.
class RecordingModule : public modelobject {
public:
    using modelobject::modelobject;
    // RegisterGrid reaches this through the virtual call, so a write at registration shows up as
    // an index and flag pair.
    void UpdateGridOutputs(int index, bool restriction) override { outputCalls.emplace_back(index, restriction); }
    std::vector<std::pair<int, bool>> outputCalls;
};

class MemoryGridTest : public testing::Test {
protected:
    // Rows and columns are set here because the accumulation grids take their size from the
    // module, not from a registered grid.
    MemoryGridTest() : module(capture.log(), "control.txt", false, false, "", "") {
        module.moduleName = "snow_model";
        module.memoryGridTable = &table;
        module.gridRows = 3;
        module.gridColumns = 4;
    }

    // Registers a plain grid of the module's data at the index.
    void Register(int index, const std::string& name, int code = 0) {
        module.RegisterGrid(index, name + ".asc", &data, nullptr, 1, name, code);
    }

    LogCapture capture;
    MemoryGridTable table;
    RecordingModule module;
    // Has to stay below module, because its initializer calls it. That happens before the
    // constructor body sets the grid size, so the bounds are given as numbers.
    Grid data = module.AllocateGrid(1, 3, 1, 4);
};

// Names are compared exactly, including case, and of two entries with the same name the lower
// index wins. Without an output name set beforehand, the entry takes the file name and marks it as
// owned.
TEST_F(MemoryGridTest, RegisteredGridIsFoundByName) {
    Register(1, "[zone_grid]");
    Register(2, "[elevation_model]");
    Register(3, "soil_types");
    Register(4, "soil_types");
    EXPECT_EQ(module.FindGrid("soil_types"), 3);
    EXPECT_EQ(module.FindGrid("[zone_grid]"), 1);
    EXPECT_EQ(module.FindGrid("Soil_types"), 0);
    EXPECT_EQ(module.FindRequiredGrid("[elevation_model]"), 2);
    EXPECT_EQ(table[3].data, &data);
    EXPECT_EQ(table[3].fileName, "soil_types.asc");
    EXPECT_EQ(table[3].outname, "soil_types.asc");
    EXPECT_EQ(table[3].outnameOwned, 1);
    EXPECT_EQ(table[3].stepsAccumulated, 0.0);
    EXPECT_EQ(table[0].internalName, "");
}

// FindGrid answers a missing name with 0, whereas FindRequiredGrid logs the text and throws 33.
// The text is compared literally, so a changed message needs a change here.
TEST_F(MemoryGridTest, MissingRequiredGrid) {
    Register(1, "[zone_grid]");
    EXPECT_EQ(ThrownCode([&] { module.FindRequiredGrid("albedo"); }), 33);
    EXPECT_EQ(capture.Take(),
              "\n---------------- !!! ERROR !!!  --------------------------\n"
              "albedo not found in memory,\nThese data are needed within snow_model \n"
              "if they are interpolated data, please specify an interpolator for\n"
              "albedo in the control file or read it in as a standardfile,\n"
              "-----------------------------------------------------------\n\n");
}

TEST_F(MemoryGridTest, ScansStopAtTheirOwnEndMarks) {
    Register(1, "[zone_grid]");
    Register(2, "[elevation_model]");
    Register(3, "released");
    Register(4, "behind_free_entry");
    Register(5, "target");
    // Leaves a gap in front of entries 4 and 5. They are still registered but can no longer be
    // reached by name.
    module.ReleaseGridEntry(3);
    // A released entry has neither data nor name: both scans end there.
    EXPECT_EQ(module.FindGrid("target"), 0);
    EXPECT_EQ(ThrownCode([&] { module.FindRequiredGrid("target"); }), 33);

    // An entry with a name but no data ends only the FindGrid scan.
    module.RegisterGrid(3, "x.asc", nullptr, nullptr, 1, "no_data", 0);
    EXPECT_EQ(module.FindGrid("target"), 0);
    EXPECT_EQ(module.FindRequiredGrid("target"), 5);
    EXPECT_EQ(module.FindRequiredGrid("no_data"), 3);
    // The missing data end the scan before the name is compared, so even the entry's own name is
    // not found.
    EXPECT_EQ(module.FindGrid("no_data"), 0);
}

// Entry 1 is the exception to the end mark of FindGrid: its data may still be null while later
// entries are found.
TEST_F(MemoryGridTest, EntryOneWithoutDataDoesNotEndTheScan) {
    module.RegisterGrid(1, "zones.asc", nullptr, nullptr, 1, "[zone_grid]", 0);
    Register(2, "second");
    EXPECT_EQ(module.FindGrid("second"), 2);
}

// In the first call a is missing and b is at entry 2, so c at entry 1 is not considered. In the
// second, a and x are missing and d at entry 3 wins over c.
TEST_F(MemoryGridTest, FirstOfAlternatives) {
    Register(1, "c");
    Register(2, "b");
    Register(3, "d");
    // Argument order decides, not the table order.
    EXPECT_EQ(module.FindFirstOfThreeGrids("a", "b", "c"), 2);
    EXPECT_EQ(module.FindFirstOfFourGrids("a", "x", "d", "c"), 3);
}

TEST_F(MemoryGridTest, NoneOfTheAlternatives) {
    Register(1, "[zone_grid]");
    // The list of names appears twice in the message, with "or" before the last one, so both the
    // three-name and the four-name search can share this text.
    const auto expected = [](const std::string& names) {
        return "\n---------------- !!! ERROR !!!  ------------------------------------\n"
               "Wether " + names + " \nwhere found in memory,\n"
               "One of these data sets has to be present within snow_model \n"
               "If the data are to be interpolated, please specify an interpolatior for\n" + names +
               " in the control file,\nor read it as a standard grid \n" + std::string(71, '-') + "\n\n";
    };
    EXPECT_EQ(ThrownCode([&] { module.FindFirstOfThreeGrids("a", "b", "c"); }), 33);
    EXPECT_EQ(capture.Take(), expected("a, b or c"));
    EXPECT_EQ(ThrownCode([&] { module.FindFirstOfFourGrids("a", "b", "c", "d"); }), 33);
    EXPECT_EQ(capture.Take(), expected("a, b, c or d"));
}

// A code and the fields expected from it. The hundreds digit feeds two of them: 1 wants the
// minimum, 2 the maximum, 3 both.
struct CodeCase {
    int code;
    int writeCode, sumPeriodCode, wantMin, wantMax, vegPeriodDigit;
};

// GoogleTest finds this by argument type, so it has to stay in the namespace of CodeCase; failures
// then show the code instead of raw bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << "code " << c.code; }

class WriteCodeDigits : public MemoryGridTest, public testing::WithParamInterface<CodeCase> {};

// Checks that an accumulation grid and its file name exist exactly when the matching digit asks
// for them.
TEST_P(WriteCodeDigits, FieldsAndAccumulationGrids) {
    const CodeCase& c = GetParam();
    Register(1, "g", c.code);
    const MemoryGridRecord& e = table[1];
    EXPECT_EQ(e.writeCode, c.writeCode);
    EXPECT_EQ(e.sumPeriodCode, c.sumPeriodCode);
    EXPECT_EQ(e.wantMin, c.wantMin);
    EXPECT_EQ(e.wantMax, c.wantMax);
    EXPECT_EQ(e.vegPeriodDigit, c.vegPeriodDigit);
    EXPECT_EQ(static_cast<bool>(e.sumGrid), c.sumPeriodCode != 0);
    EXPECT_EQ(static_cast<bool>(e.minGrid), c.wantMin == 1);
    EXPECT_EQ(static_cast<bool>(e.maxGrid), c.wantMax == 1);
    EXPECT_EQ(static_cast<bool>(e.vegPeriodGrid), c.vegPeriodDigit != 0);
    EXPECT_EQ(e.sumFileName, c.sumPeriodCode != 0 ? "g.asc" : "");
    EXPECT_EQ(e.minFileName, c.wantMin ? "g.asc" : "");
    EXPECT_EQ(e.maxFileName, c.wantMax ? "g.asc" : "");
    EXPECT_EQ(e.vegPeriodFileName, c.vegPeriodDigit ? "g.asc" : "");
    if (e.sumGrid) {
        EXPECT_EQ(e.sumGrid.LastRow(), 3);
        EXPECT_EQ(e.sumGrid.LastColumn(), 4);
    }
    // Only a ones digit of 8 writes at registration.
    const std::vector<std::pair<int, bool>> calls =
        c.writeCode == 8 ? std::vector<std::pair<int, bool>>{{1, true}} : std::vector<std::pair<int, bool>>{};
    EXPECT_EQ(module.outputCalls, calls);
}

// 3111 splits into vegetation digit 3, minimum, sum period 1 and write code 1. 1400 shows that a
// hundreds digit of 4 wants neither extreme, and 52008 that a digit above the thousands is
// ignored.
INSTANTIATE_TEST_SUITE_P(MemoryGrid, WriteCodeDigits,
                         testing::Values(CodeCase{0, 0, 0, 0, 0, 0}, CodeCase{3111, 1, 1, 1, 0, 3},
                                         CodeCase{228, 8, 2, 0, 1, 0}, CodeCase{305, 5, 0, 1, 1, 0},
                                         CodeCase{1400, 0, 0, 0, 0, 1}, CodeCase{52008, 8, 0, 0, 0, 2}));

// An output name that is present before registration is kept and marked as not owned. The second
// code of 1 replaces 11 completely, so the sum period falls back to 0.
TEST_F(MemoryGridTest, ReregistrationReusesTheEntry) {
    table[1].outname = "given_output";
    Register(1, "first", 11);
    Register(1, "second", 1);
    EXPECT_EQ(table[1].fileName, "second.asc");
    EXPECT_EQ(table[1].internalName, "second");
    EXPECT_EQ(table[1].outname, "given_output");
    EXPECT_EQ(table[1].outnameOwned, 0);
    EXPECT_EQ(table[1].writeCode, 1);
    EXPECT_EQ(table[1].sumPeriodCode, 0);
}

// Release clears names, pointers, grids and the write code, but the sum, extreme and vegetation
// digits of 3311 stay until the next registration. After a release they say nothing about whether
// the grids exist.
TEST_F(MemoryGridTest, ReleaseKeepsTheDigitFields) {
    Register(1, "[zone_grid]");
    Register(2, "sums", 3311);
    module.ReleaseGridEntry(2);
    const MemoryGridRecord& e = table[2];
    EXPECT_EQ(e.internalName, "");
    EXPECT_EQ(e.fileName, "");
    EXPECT_EQ(e.outname, "");
    EXPECT_EQ(e.data, nullptr);
    EXPECT_EQ(e.writeCode, 0);
    EXPECT_EQ(e.levelCount, 0);
    EXPECT_FALSE(e.sumGrid);
    EXPECT_FALSE(e.minGrid);
    EXPECT_FALSE(e.maxGrid);
    EXPECT_FALSE(e.vegPeriodGrid);
    EXPECT_EQ(e.sumFileName, "");
    EXPECT_EQ(e.sumPeriodCode, 1);
    EXPECT_EQ(e.wantMin, 1);
    EXPECT_EQ(e.wantMax, 1);
    EXPECT_EQ(e.vegPeriodDigit, 3);
    EXPECT_EQ(e.outnameOwned, 1);
    EXPECT_TRUE(data);  // the module's data are not the table's to free
    // A second release and an index beyond the table must both return without throwing.
    module.ReleaseGridEntry(2);
    module.ReleaseGridEntry(1001);
}

// Only an owned output name is cleared by the release; this one was set before registration and is
// not.
TEST_F(MemoryGridTest, OutputNameSetByOthersSurvivesTheRelease) {
    table[1].outname = "given_output";
    Register(1, "g");
    module.ReleaseGridEntry(1);
    EXPECT_EQ(table[1].outname, "given_output");
}

// Entries 1 to 999 can be registered. Index 0, the full mark 1000 and anything above are refused
// with code 12, and the table stays unchanged there.
TEST_F(MemoryGridTest, RegistrationAtTheEndOfTheTable) {
    Register(999, "last");
    EXPECT_EQ(table[999].internalName, "last");
    for (const int index : {1000, 0, 1001}) {
        EXPECT_EQ(ThrownCode([&] { Register(index, "full"); }), 12) << index;
        EXPECT_EQ(capture.Take(), "no free grid in memory,(max. 1000)!\n");
    }
    EXPECT_EQ(table[1000].internalName, "");
}

// The limit is inclusive: 1200 characters are accepted and 1201 throw code 17.
TEST_F(MemoryGridTest, FileNameLimit) {
    const std::string name(1201, 'n');
    EXPECT_EQ(ThrownCode([&] { module.RegisterGrid(1, name, &data, nullptr, 1, "g", 0); }), 17);
    EXPECT_EQ(capture.Take(), "grid file name longer than 1200 characters (g): " + name + "\n");
    module.RegisterGrid(1, std::string(1200, 'n'), &data, nullptr, 1, "g", 0);
    EXPECT_EQ(table[1].fileName.size(), 1200u);
}

}  // namespace

// The search starts at 1, as entry 0 is not used. An entry counts as free only if internal name,
// file name, data and stack are all empty, so each of the first four entries is held by a
// different one of them. When none is left the result is the full mark, which RegisterGrid
// refuses.
TEST_F(MemoryGridTest, FreeEntryHasNoNameNoFileAndNoValues) {
    EXPECT_EQ(table.FirstFreeEntry(), 1);
    // An internal name without a file name (the decomposition's grids) holds its entry.
    table[1].internalName = "MPIRegions";
    // A file name alone (a grid defined but not loaded yet) holds it too.
    table[2].fileName = "soil.asc";
    // And values without a name.
    Grid values;
    table[3].data = &values;
    GridStack levels;
    table[4].stack = &levels;
    EXPECT_EQ(table.FirstFreeEntry(), 5);
    for (int i = 5; i < MemoryGridTable::kFullIndex; ++i) table[i].internalName = "taken";
    EXPECT_EQ(table.FirstFreeEntry(), MemoryGridTable::kFullIndex);
    // Entry 1000 only marks the table as full and is never handed out.
    EXPECT_TRUE(table[MemoryGridTable::kFullIndex].internalName.empty());
}
