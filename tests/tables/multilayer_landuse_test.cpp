/*
 * Checks how control-file text becomes multilayer land-use records, from a whole section down to a
 * single code list. Tests on a whole section share one fixture: UseControlFile supplies the text,
 * the reader runs on module, and capture.Take() returns the console text to compare. Successful
 * reads must leave that text empty, while failing reads must give both an exception code and the
 * exact message. The code-list and record tests need no control file and pass an entry string
 * straight to the record's functions.
 */
#include "tables/multilayer_landuse.h"

#include <gtest/gtest.h>

#include <vector>

#include "control_file_module.h"

namespace {

using Codes = std::vector<std::int32_t>;

class MultilayerTable : public ControlFileModuleTest {};

TEST_F(MultilayerTable, ReadsBlocksOverLinesAndOnOneLine) {
    UseControlFile(
        "[landuse_table]\n1\n"
        "[multilayer_landuse]\n"
        "3   number of types\n"
        "11 forest { Landuse_Layers = 5, 3,\n"
        "  -9999;\n"
        "  k_extinct = 0.45;  LAI_scale = 12.5;\n"
        "}\n"
        "12 meadow { Landuse_Layers = 7,0,2; }\n"
        "13 shrub { Landuse_Layers = 1, 1, 1; k_extinct = steep; }\n"
        "[soil_table]\n");
    const auto table = ReadMultilayerLandUseTable(module);
    ASSERT_EQ(table.size(), 4u);
    // Element 0 is a header whose code is the number of types, so three entries give a table of
    // four.
    EXPECT_EQ(table[0].code, 3);

    EXPECT_EQ(table[1].code, 11);
    EXPECT_EQ(table[1].codeAsRead, 11);
    EXPECT_EQ(table[1].name, "forest");
    EXPECT_EQ(table[1].layerCount, 3);
    // The list runs across the line break up to the semicolon, and -9999 is kept like any other
    // code. Element 0 holds the count, so layer i sits at index i.
    EXPECT_EQ(table[1].layerCodes, (Codes{3, 5, 3, -9999}));
    EXPECT_EQ(table[1].layerCodesAsRead, table[1].layerCodes);
    EXPECT_EQ(table[1].k_extinct, 0.45);
    EXPECT_EQ(table[1].LAI_scale, 12.5);

    EXPECT_EQ(table[2].name, "meadow");
    EXPECT_EQ(table[2].layerCodes, (Codes{3, 7, 0, 2}));
    // Keys absent from an entry keep the defaults 0.3 and 10.
    EXPECT_EQ(table[2].k_extinct, 0.3);
    EXPECT_EQ(table[2].LAI_scale, 10.0);

    // A value that is no number gives 0.
    EXPECT_EQ(table[3].k_extinct, 0.0);
    // An absent key differs from an unreadable value: LAI_scale is missing here and keeps its
    // default, while "steep" overwrote the default of k_extinct.
    EXPECT_EQ(table[3].LAI_scale, 10.0);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(MultilayerTable, AbsentSectionGivesNoTable) {
    UseControlFile("[landuse_table]\n1\n");
    // Without the section even the header element is missing, so callers must test for an empty
    // table before reading element 0.
    EXPECT_TRUE(ReadMultilayerLandUseTable(module).empty());
    EXPECT_EQ(capture.Take(), "");
}

struct CodeListCase {
    const char* name;
    const char* text;
    Codes codes;  // element 0 the count
};

// GoogleTest finds this overload by argument type and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const CodeListCase& c, std::ostream* os) { *os << c.name; }

class CodeList : public testing::TestWithParam<CodeListCase> {};

TEST_P(CodeList, Codes) {
    const CodeListCase& c = GetParam();
    Codes codes;
    // Starts at a value no list can give, so a count left unset fails the test.
    int count = -1;
    ASSERT_TRUE(MultilayerLandUseRecord::ReadCodeList(c.text, "Landuse_Layers", codes, count));
    EXPECT_EQ(codes, c.codes);
    EXPECT_EQ(count, c.codes[0]);
}

// Commas alone separate codes, and a piece counts only if it starts with a number: "5a,x,7" yields
// 5 and 7 with count 2, while "5 3 1" is one piece and yields only 5.
INSTANTIATE_TEST_SUITE_P(
    Multilayer, CodeList,
    testing::Values(CodeListCase{"Commas", "1 a { Landuse_Layers = 5, 3, 1; }", {3, 5, 3, 1}},
                    CodeListCase{"BlanksDoNotSeparate", "1 a { Landuse_Layers = 5 3 1; }", {1, 5}},
                    CodeListCase{"TrailingLetterDropped", "1 a { Landuse_Layers = 5a,x,7 ; }", {2, 5, 7}},
                    CodeListCase{"StopsAtTheFirstSemicolon", "1 a { Landuse_Layers = 4; 9, 8; }", {1, 4}},
                    CodeListCase{"RunsToTheEndWithoutSemicolon", "1 a { Landuse_Layers = 2,\n6 }", {2, 2, 6}},
                    CodeListCase{"FirstOccurrenceOfTheKey",
                                 "1 a { Landuse_Layers = 1, 2; Landuse_Layers = 3; }",
                                 {2, 1, 2}}),
    [](const testing::TestParamInfo<CodeListCase>& info) { return info.param.name; });

// The result is false both when the key is absent and when it stands without an equals sign.
TEST(CodeList, KeyOrEqualsMissing) {
    Codes codes;
    int count = 0;
    EXPECT_FALSE(MultilayerLandUseRecord::ReadCodeList("1 a { k_extinct = 1; }", "Landuse_Layers", codes, count));
    EXPECT_FALSE(MultilayerLandUseRecord::ReadCodeList("1 a { Landuse_Layers 1, 2 }", "Landuse_Layers", codes, count));
}

struct FailureCase {
    const char* name;
    std::string section;  // after the header
    int code;
    std::string message;  // console text
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The fixture already brings in testing::Test, so the parameter comes through WithParamInterface;
// TestWithParam would add a second Test base.
class MultilayerFailure : public MultilayerTable, public testing::WithParamInterface<FailureCase> {};

TEST_P(MultilayerFailure, LoggedAndThrown) {
    const FailureCase& c = GetParam();
    UseControlFile("[multilayer_landuse]\n" + c.section);
    EXPECT_EQ(ThrownCode([&] { ReadMultilayerLandUseTable(module); }), c.code);
    // The whole text is compared, so a change in wording or in the number of trailing line breaks
    // fails here.
    EXPECT_EQ(capture.Take(), c.message);
}

// Unequal layer counts give code 111, the other failures 110. The count is compared with the entry
// just before: type 7 with one layer is reported against type 2, not type 1.
INSTANTIATE_TEST_SUITE_P(
    Multilayer, MultilayerFailure,
    testing::Values(
        FailureCase{"LayerCountsDiffer",
                    "3\n1 a { Landuse_Layers = 1, 2; }\n2 b { Landuse_Layers = 3, 4; }\n7 c { Landuse_Layers = 5; }\n",
                    111,
                    "\nThe numbers of landuse layers has to be equal for all multilayer-landuse types\n"
                    "(here: multilayer-landuse type 7: 1 layers, but multilayer-landuse type 2: 2 layers)\n\n\n"},
        FailureCase{"ValueCannotBeCutOut", "1\n4 a { Landuse_Layers = 1; k_extinct 0.5 }\n", 110,
                    "multilayer_landuse_table code 4: some parameters could not be read\n"
                    "4 a { Landuse_Layers = 1; k_extinct 0.5 }\n\n"},
        FailureCase{"NoCode", "1\nforest { Landuse_Layers = 1; }\n", 110,
                    "multilayer_landuse_table code 1: some parameters could not be read\n"
                    "forest { Landuse_Layers = 1; }\n\n"},
        FailureCase{"NameTooLong", "1\n4 " + std::string(200, 'n') + " { Landuse_Layers = 1; }\n", 110,
                    "multilayer_landuse_table code 4: some parameters could not be read\n4 " +
                        std::string(200, 'n') + " { Landuse_Layers = 1; }\n\n"},
        FailureCase{"NoLayerCode", "1\n4 a { Landuse_Layers = x, ; }\n", 110,
                    "multilayer_landuse_table code 4: \"Landuse_Layers\" gives no land-use code\n"
                    "4 a { Landuse_Layers = x, ; }\n\n"},
        // Only the first line of an entry is searched for the key.
        FailureCase{"FirstLineWithoutLayers", "2\n1 a { Landuse_Layers = 1; }\n2 b {\n Landuse_Layers = 1; }\n", 110,
                    "multilayer_landuse_table entry 2: no \"Landuse_Layers\" in\n2 b {\n\n"},
        FailureCase{"CountZero", "0\n", 110,
                    "multilayer_landuse_table: the number of entries must be at least 1, not 0\n\n"},
        FailureCase{"CountUnreadable", "two\n", 110,
                    "multilayer_landuse_table: the number of entries could not be read\n\n"},
        FailureCase{"FileEndsBeforeEntry", "2\n1 a { Landuse_Layers = 1; }\n", 110,
                    "multilayer_landuse_table: the control file ends before entry 2\n\n"},
        FailureCase{"FileEndsBeforeClosingBrace", "1\n1 a { Landuse_Layers = 1;\n k_extinct = 1;\n", 110,
                    "multilayer_landuse_table entry 1: the control file ends before the \"}\" of\n"
                    "1 a { Landuse_Layers = 1;\n k_extinct = 1;\n\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST(MultilayerRecord, CreationDefaultsAndRelease) {
    MultilayerLandUseRecord record;
    // A new record reports one layer while its code list is still empty, so layerCount is no valid
    // index bound before parsing.
    EXPECT_EQ(record.layerCount, 1);
    EXPECT_EQ(record.k_extinct, 0.3);
    EXPECT_EQ(record.LAI_scale, 10.0);
    EXPECT_TRUE(record.layerCodes.empty());
    // A code set beforehand must give way to the one in the entry text, here 8.
    record.code = 2;
    LogCapture capture;
    record.ParseEntry(capture.log(), "8 crop { Landuse_Layers = 4, 5; LAI_scale = 3; }");
    EXPECT_EQ(record.code, 8);
    // Release must empty both code lists and the name and reset the code, leaving nothing of the
    // parsed entry in them.
    record.Release();
    EXPECT_TRUE(record.layerCodes.empty() && record.layerCodesAsRead.empty() && record.name.empty());
    EXPECT_EQ(record.code, 0);
}

}  // namespace
