/*
 * Runs the regional superposition of input grids on a grid of 2 x 3 cells, from the text of its
 * section to the output grid and the statistics table. The fixture registers region, weight and
 * input grids in the memory grid table; Make then writes a section file and constructs the module
 * from it, turning a thrown code into a return value. The tests cover rejected blocks and count
 * lines, the parsed entity, a composition worked out by hand, and equal results for different
 * thread counts. Only one module exists at a time, and it must be released before the next is
 * built, since its entities take entries in the shared table.
 */
#include "meteo/superposition.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "small_run.h"

using meteo_testing::G;
using testing_support::ReadFile;
using testing_support::WriteFile;

namespace {

using Cells = std::vector<std::vector<double>>;

// Regions 1, 2 and 3 over the small run, each with its layer grids, and the
// input grids "a" and "b".
class Superposition : public testing::Test, public meteo_testing::SmallRun {
protected:
    // The settings get a pointer into regionMap, which is already filled here because member
    // initialisers run before the constructor body. The map needs maxRegionCode + 1 = 4 elements,
    // as it is indexed by the code itself.
    Superposition() {
        settings.moduleName = "RegionalSuperposition";
        settings.regionIndexOfCode = regionMap.data();
        settings.regionCount = 3;
        settings.maxRegionCode = 3;
        settings.outputSubbasinCount = 2;
        settings.outputSubbasinCodes = {2, 1, 2};
        // Cell (1,2) is shared: 0.6 of region 1 in the first layer and 0.4 of region 2 in the
        // second. Cell (1,1) has a second-layer weight of 0.3 but region code 0 there, which shows
        // that the code and not the weight decides whether a layer counts.
        Add("regression_regions", {{1, 1, G}, {2, 1, 3}});
        Add("regression_weights1", {{1, 0.6, G}, {1, 1, 1}});
        Add("regression_regions2", {{0, 2, G}, {0, 0, 0}});
        Add("regression_weights2", {{0.3, 0.4, G}, {0, 0, 0}});
        Add("regression_regions3", {{0, 0, G}, {0, 0, 0}});
        Add("regression_weights3", {{0, 0, G}, {0, 0, 0}});
        // Cell (2,2) of "a" holds nodata.
        Add("a", {{1, 2, G}, {4, G, 6}});
        Add("b", {{10, 20, 30}, {40, 50, 60}});
    }
    // Releasing in the destructor body lets the module go while the grids, the table and the
    // settings still exist.
    ~Superposition() override { Release(); }

    void Add(const std::string& name, const Cells& values) {
        // Each grid sits behind its own pointer, so the address stored in the table stays valid
        // when the vector grows with later calls.
        grids.push_back(std::make_unique<Grid>(helper.AllocateGrid(0, 2, 0, 3)));
        Grid& grid = *grids.back();
        for (int r = 1; r <= 2; ++r) {
            for (int c = 1; c <= 3; ++c) grid[r][c] = values[r - 1][c - 1];
        }
        const int index = table.FirstFreeEntry();
        table[index].data = &grid;
        table[index].internalName = name;
    }

    // The section with the given entity count line and blocks; the thrown code or -1.
    int Make(const std::string& entities, const std::string& countLine = "NumberOfEntities = 1;\n",
             const std::string& switchValue = "1") {
        // The previous module has to give back its table entries first, or its output grid would
        // still be registered when the new entity is set up.
        Release();
        WriteFile(settings.symbolFileName,
                  "[RegionalSuperposition]\n" + switchValue + "\n60\n" + countLine + entities + "\n[next]\n");
        // If the constructor throws, the assignment never happens and module stays empty, which
        // Release allows for.
        return ThrownCode([&] { module = std::make_unique<RegionalSuperposition>(capture.log(), settings); });
    }

    void Release() {
        // ReleaseModule needs the living object, so it comes before the reset.
        if (module) module->ReleaseModule();
        module.reset();
    }

    // kClosing is declared further down; this works because default arguments of member functions
    // see the complete class.
    static std::string Block(const std::string& inputs, const std::string& closing = kClosing) {
        return "mix {\n" + inputs + closing + "}\n";
    }

    // The reference belongs to the current module and dangles after the next Make or Release.
    const Grid& Output(int entity = 0) const { return module->entities[static_cast<std::size_t>(entity)]->OutputGrid(); }

    // The weights of the two inputs add up to 1 in each region: 0.5 + 0.5, 0.25 + 0.75 and 1 + 0.
    // Other sums are refused with code 135.
    static constexpr const char* kInputs =
        "entityinputgrid = a; regions = 1,2,3; weights = 0.5 0.25 1;\n"
        "entityinputgrid = b; regions = 1,2,3; weights = 0.5 0.75 0;\n";
    static constexpr const char* kClosing =
        "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat; statcode = 2001;\n";

    std::vector<int> regionMap{0, 1, 2, 3};
    std::vector<std::unique_ptr<Grid>> grids;
    std::unique_ptr<RegionalSuperposition> module;
};

TEST_F(Superposition, BlockErrors) {
    struct Case {
        const char* name;
        std::string section;
        int code;
        std::string message;
    };
    const std::string head = "\nerror reading regions in RegionalSuperposition entity: mix, inputgrid a";
    const std::string weightHead = "\nerror reading weights for regions in RegionalSuperposition";
    const std::string listHelp =
        "regardless of their actual weight for this superposition instance\n";
    // Only the line of input a varies. Its default weights 1 0 0 and the fixed 0 1 1 of input b
    // add up to 1 in each region, so a case fails for the reason it names and not for its weight
    // sums.
    const auto one = [](const std::string& regions, const std::string& weights = "1 0 0") {
        return Block("entityinputgrid = a; regions = " + regions + "; weights = " + weights + ";\n"
                     "entityinputgrid = b; regions = 1 2 3; weights = 0 1 1;\n");
    };
    // In these cases 134 stands for a wrong region list, 135 for wrong weights, 17 for text that
    // cannot be parsed, 33 for an input grid not in memory and -1 for success. The messages are
    // searched for word for word, spelling included. The case with two codes and three weights
    // expects 134, so the region list has to be checked before the number of weights.
    const Case cases[] = {
        {"blanks and commas alike", Block("entityinputgrid = a; regions = 1 2,3; weights = 0.3 0.3 0.3;\n"
                                          "entityinputgrid = b; regions = 1,\t2 3; weights = 0.7,0.7,0.7;\n"),
         -1, ""},
        {"codes out of order", one("2 1 3"), 134,
         head + "\nregion on position 1 in the region list should have value 1\nbut was read as 2\n"
                "All regions must be listet in ascending order here\n" + listHelp},
        {"code not in the region grid", one("1 2 7"), 134,
         head + "\nregion on position 3 was read as 7\nThere is now region with this code in the region grid\n"
                "\nOnly the region codes from the region grid must be listet in ascending order here\n" + listHelp},
        {"too few codes", one("1 2"), 134,
         head + "\nThe number of regions here (2) does not equal the number of\nregions in the regiongrid (3)\n"},
        {"too few weights", one("1 2 3", "1 0"), 135,
         weightHead + " entity: mix, inputgrid a\nThe number of regions (3) does not equal the number of weights (2)\n"},
        {"weights of region 2 short of 1", Block("entityinputgrid = a; regions = 1 2 3; weights = 0.3 0.3 0.3;\n"
                                                 "entityinputgrid = b; regions = 1 2 3; weights = 0.7 0.69 0.7;\n"),
         135, weightHead + "\nentity: mix\nregion 2: The sum of all weights is not 1.0 but 0.99"},
        {"no inputs", Block(""), 135, weightHead + "\nentity: mix\nregion 1: The sum of all weights is not 1.0 but 0 \n"},
        {"region code with a fractional part", one("1 2.5 3"), 17,
         "regions of inputgrid a; [RegionalSuperposition], entity mix: the whole number has the fractional part .5"},
        {"weight that is no number", one("1 2 3", "1 x 0"), 17, "entity mix: weight \"x\" of inputgrid a is not a number"},
        {"input grid not in memory", Block("entityinputgrid = c; regions = 1 2 3; weights = 1 1 1;\n"), 33, ""},
        {"closing key missing", Block(kInputs, "outputgrid = mix.asc; writecode = 0; outputtable = mix.stat;\n"), 17,
         "entity mix: key \"statcode\" not found"},
        {"key without its \"=\"", Block(kInputs, "outputgrid = mix.asc; writecode = 0; outputtable = t; statcode 1;\n"),
         17, "entity mix: key \"statcode\" has no \"=\""},
        {"last key without its \";\"", Block(kInputs, "outputgrid = m; writecode = 0; outputtable = t; statcode = 1\n"),
         17, "entity mix: key \"statcode\" has no \";\" after its \"=\""},
        {"block without \"}\"", "mix {\n" + std::string(kInputs), 17,
         "section [RegionalSuperposition]: the block of entity 1 has no \"}\" before the end of the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Make releases as well, but the free entry below must be read with no module alive.
        // Otherwise the entry of the first case, which succeeds, would be counted in the second.
        Release();
        capture.Take();
        const int entriesBefore = table.FirstFreeEntry();
        EXPECT_EQ(Make(c.section), c.code);
        const std::string output = capture.Take();
        EXPECT_NE(output.find(c.message), std::string::npos) << output;
        // A successful entity keeps an entry for its output grid, so only failed cases must leave
        // the table unchanged.
        if (c.code != -1) {
            EXPECT_EQ(table.FirstFreeEntry(), entriesBefore) << "a failed entity keeps no entry";
        }
    }
}

TEST_F(Superposition, EntityCountLine) {
    const std::string missing =
        "could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n\n";
    struct Case {
        const char* line;
        int code;
    };
    // A missing keyword, "=" or ";" and a value that is no number give 133, while 1.5 is read as a
    // number and refused with 17 for its fraction. The valid line must stay last, because the
    // checks after the loop look at the module it leaves behind.
    const Case cases[] = {{"Entities = 1;\n", 133},
                          {"NumberOfEntities = 1\n", 133},
                          {"NumberOfEntities 1;\n", 133},
                          {"NumberOfEntities = x;\n", 133},
                          {"NumberOfEntities = 1.5;\n", 17},
                          {"NumberOfEntities = 0;\n", -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        capture.Take();
        EXPECT_EQ(Make("", c.line), c.code);
        if (c.code == 133) {
            EXPECT_NE(capture.Take().find(missing), std::string::npos);
        }
    }
    ASSERT_TRUE(module);
    EXPECT_TRUE(module->entities.empty());
}

TEST_F(Superposition, SwitchZeroReadsNothingAndOnlyStoresTheDate) {
    // Neither the count line nor the block could be parsed, so a return of -1 shows that switch 0
    // stops the reading before both.
    ASSERT_EQ(Make("not a block", "no count line\n", "0"), -1);
    EXPECT_TRUE(module->entities.empty());
    module->Step(3, 2, 4, 2021);
    EXPECT_EQ(module->stepHour, 3);
    EXPECT_EQ(module->stepYear, 2021);
}

TEST_F(Superposition, EntityParsesItsBlockAndRegistersItsGrid) {
    ASSERT_EQ(Make(Block("entityinputgrid = a; regions = 1 2 3; weights = 0.3 0.3 0.3;\n"
                         "entityinputgrid = b; regions = 1,2,3; weights = 0.7,0.7,0.7;\n")),
              -1)
        << capture.Take();
    const cSuperposition& entity = *module->entities.front();
    EXPECT_EQ(entity.EntityName(), "mix");
    ASSERT_EQ(entity.Inputs().size(), 2u);
    EXPECT_EQ(entity.Inputs()[1].gridName, "b");
    EXPECT_EQ(entity.Inputs()[1].regionCodes, (std::vector<int>{1, 2, 3}));
    // The weights carry a dummy element 0 and are indexed by region from 1, whereas the region
    // codes above start at element 0.
    EXPECT_EQ(entity.Inputs()[1].weights, (std::vector<double>{0, 0.7, 0.7, 0.7}));
    EXPECT_EQ(entity.OutputGridFileName(), "mix.asc");
    EXPECT_EQ(entity.StatisticsTableName(), "mix.stat");
    EXPECT_EQ(entity.Statcode(), 2001);
    const MemoryGridRecord& record = table[entity.MemoryGridIndex()];
    EXPECT_EQ(record.internalName, "mix");
    // The table points at the entity's own grid and holds no copy, so others reading the entry see
    // each new step.
    EXPECT_EQ(record.data, &entity.OutputGrid());
    EXPECT_EQ(module->FindGrid("mix"), entity.MemoryGridIndex());
    // Nodata outside the zone grid, 0 inside.
    EXPECT_EQ(entity.OutputGrid()[1][3], G);
    EXPECT_EQ(entity.OutputGrid()[2][3], 0);
}

TEST_F(Superposition, CompositionByHand) {
    ASSERT_EQ(Make(Block(kInputs)), -1) << capture.Take();
    module->Step(1, 1, 4, 2021);
    // By hand, cell (1,1) gives 0.5 + 5 = 5.5, cell (1,2) gives 0.6 * 11 + 0.4 * 15.5 = 12.8 and
    // cell (2,1), in region 2, gives 1 + 30 = 31.
    const Grid& out = Output();
    // Layer-2 code 0: layer 1 only, whatever its weight.
    EXPECT_DOUBLE_EQ(out[1][1], 1 * 0.5 + 10 * 0.5);
    // 0.6 of region 1 and 0.4 of region 2.
    EXPECT_NEAR(out[1][2], 0.6 * (2 * 0.5 + 20 * 0.5) + 0.4 * (2 * 0.25 + 20 * 0.75), 1e-12);
    EXPECT_DOUBLE_EQ(out[2][1], 4 * 0.25 + 40 * 0.75);
    // The nodata of "a" enters weighted.
    EXPECT_DOUBLE_EQ(out[2][2], G * 0.5 + 50 * 0.5);
    EXPECT_EQ(out[1][3], G);
    // Another instance's cell is not computed.
    EXPECT_EQ(out[2][3], 0);

    module->WriteOutput();
    // The buffers are flushed before the file is read, as the module is still alive and may hold
    // the lines back.
    module->FlushBuffers();
    // This local text hides the fixture's memory grid table of the same name. Row 1 averages (5.5
    // + 12.8) / 2 = 9.15, row 2 averages (31 - 4974.5) / 2 = -2471.75, and all four cells together
    // give -4925.2 / 4 = -1231.3.
    const std::string table = ReadFile(capture.dir() / "mix.stat");
    // Zone means of the cells computed, and the mean of them all.
    EXPECT_NE(table.find("2021\t 4\t 1\t 1\t9.1500\t-2471.7500\t-1231.3000\n"), std::string::npos) << table;
}

TEST_F(Superposition, OneAndEightThreadsGiveTheSameGrid) {
    std::vector<std::vector<double>> results;
    const int threadsBefore = omp_get_max_threads();
    for (const int threads : {1, 8}) {
        omp_set_num_threads(threads);
        // This schedule applies only to loops declared with schedule(runtime). Handing out single
        // iterations dynamically varies which thread computes which row.
        omp_set_schedule(omp_sched_dynamic, 1);
        ASSERT_EQ(Make(Block(kInputs)), -1);
        module->Step(1, 1, 4, 2021);
        std::vector<double> cells;
        // The cells are copied because the next Make destroys the grid. Columns 1 to 3 are taken
        // as one contiguous run, leaving out column 0.
        for (int r = 1; r <= 2; ++r) cells.insert(cells.end(), &Output()[r][1], &Output()[r][1] + 3);
        results.push_back(cells);
    }
    // The thread count is a setting of the process and would otherwise carry over into later
    // tests.
    omp_set_num_threads(threadsBefore);
    // A bytewise comparison allows no rounding difference, so a sum whose order depended on the
    // threads could fail here.
    EXPECT_EQ(std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(double)), 0);
}

}  // namespace
