/*
 * Writes small control files, has the reader turn their land use section into records, and
 * compares fields, log text and thrown codes. Helper functions build the text of entries and
 * sections; the fixture writes it to a temporary file, opens that file in a module object and
 * calls the reader. In the result, element 0 describes the whole table and the entries follow from
 * index 1 in file order. Entries come as a single line or as a block in braces. Failures arrive as
 * a thrown int, with the explanation in a captured log.
 */
#include "tables/landuse_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "framework/modelobject.h"
#include "landuse_fixtures.h"
#include "support/test_support.h"

using landuse_fixtures::CapturedLog;
using testing_support::WriteFile;
using Doubles = std::vector<double>;
using Ints = std::vector<int>;

namespace {

// Items every block entry needs, over four sample days.
const std::string kRequiredItems =
    "  RootDist = 0.5; TReduWet = 0.9; HReduDry = 3.45;\n"
    "  JulDays = 1 100 200 366;\n"
    "  Albedo = 0.2 0.25 0.3 0.21; rsc = 80 60 50 81; LAI = 1 4 5 1.5;\n"
    "  Z0 = 0.1 0.2 0.3 0.11; VCF = 0.5 0.9 0.95 0.51; RootDepth = 0.2 0.5 0.6 0.21;\n"
    "  AltDep = 0 0.1 -0.1 0.01;\n";

// A block entry whose first line holds code, name, "{" and the method item.
std::string Block(int code, const std::string& keyword, const std::string& items,
                  const std::string& name = "meadow") {
    // The method item has to share the line with "{", because the reader looks for the method on
    // that line only. The closing brace follows the items directly, so an item without ";" can be
    // placed right before it.
    return std::to_string(code) + " " + name + " { method = " + keyword + ";\n" + items + "}\n";
}

// The count is passed separately from the entries and is not checked against them. The sections
// before and after show that the reader finds its own heading and stops after the stated number of
// entries.
std::string Section(int count, const std::string& entries) {
    return "[general]\n1\n[landuse_table]\n" + std::to_string(count) + "  number of land uses\n" + entries +
           "[soil_table]\n0\n";
}

// The single-line entry of the field test, with RootDist 0.3 and HReduDry 2.5.
const std::string kLineEntry =
    "3 grass 0.2  1 2 3 4 5 6 7 8 9 10 11 12  110 140 270 300  1.5 4 5 1.6  0.01 0.05 0.06 0.02"
    "  0.6 0.95 0.96 0.61  0.2 0.5 0.55 0.21  0.3 2.5\n";

// Gives -1 when the call throws nothing, so a read that unexpectedly succeeds differs from the
// codes 17 and 29. Exceptions of other types are not caught and fail the test.
int ThrownCode(const std::function<void()>& call) {
    try {
        call();
    } catch (int code) {
        return code;
    }
    return -1;
}

// The order of the members matters: the constructor builds the module from the log and the
// directory, so both must be declared before it. Destruction runs the other way round, and the
// module goes before the things it uses.
class LandUseTableTest : public testing::Test {
protected:
    LandUseTableTest() : module(log.log(), (dir / "control_0.$$$").string(), false, true, "", "") {
        module.moduleName = "defaults";
    }

    // The file must be written before it is opened, and opened before the reader runs, since the
    // reader takes its input from the module's control file.
    std::vector<LandUseRecord> Read(const std::string& content) {
        WriteFile(module.symbolFileName, content);
        module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
        return ReadLandUseTableSection(module, log.log());
    }
    // One block entry of the given method and items.
    LandUseRecord ReadBlock(const std::string& keyword, const std::string& items,
                            const std::string& name = "meadow") {
        // The code is fixed at 12, which is why the expected messages name land use 12.
        const auto table = Read(Section(1, Block(12, keyword, items, name)));
        EXPECT_EQ(table.size(), 2u);
        // EXPECT_EQ does not stop the function, so at() is used: with no entry at index 1 it
        // throws instead of reading past the end.
        return table.at(1);
    }
    int FailureCode(const std::string& content) {
        return ThrownCode([&] { Read(content); });
    }
    std::string Console() const { return log.Console(); }

    testing_support::TempDir dir;
    CapturedLog log;
    modelobject module;
};

TEST_F(LandUseTableTest, SingleLineEntryFillsItsFieldsAndKeepsTheRest) {
    // The second entry stops after its four RootDepth values, so the two last numbers of the
    // format are absent there.
    const auto table = Read(Section(2, kLineEntry + "4 short 0.3 1 2 3 4 5 6 7 8 9 10 11 12 1 2 3 4 "
                                                    "1 1 1 1 2 2 2 2 3 3 3 3 4 4 4 4\n"));
    ASSERT_EQ(table.size(), 3u);
    const LandUseRecord& r = table[1];
    EXPECT_EQ(r.Code, 3);
    EXPECT_EQ(r.Name, "grass");
    EXPECT_EQ(r.Method, 1);
    EXPECT_EQ(r.SampleDayCount, 4);
    // The line gives a single albedo. It is repeated for the four sample days and for the extra
    // element at index 0, five values in all.
    EXPECT_EQ(r.Albedo, Doubles(5, 0.2));
    // The twelve monthly values are framed by their neighbours: index 0 repeats December (12) and
    // index 13 repeats January (1). This makes 14 elements, where the series by sample day have
    // five.
    const Doubles monthly{12, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 1};
    EXPECT_EQ(r.rsc, monthly);
    EXPECT_EQ(r.rs_evaporation, monthly);
    EXPECT_EQ(r.rs_interception, Doubles(14, 20.0));
    // Index 0 is the last sample day placed in the year before, 300 - 366 = -66.
    EXPECT_EQ(r.JulDays, (Ints{300 - 366, 110, 140, 270, 300}));
    // In the value series, index 0 is a plain copy of the last value, here 1.6. It belongs to the
    // shifted day at index 0 of JulDays.
    EXPECT_EQ(r.LAI, (Doubles{1.6, 1.5, 4, 5, 1.6}));
    EXPECT_EQ(r.Z0, (Doubles{0.02, 0.01, 0.05, 0.06, 0.02}));
    EXPECT_EQ(r.VCF, (Doubles{0.61, 0.6, 0.95, 0.96, 0.61}));
    EXPECT_EQ(r.RootDepth, (Doubles{0.21, 0.2, 0.5, 0.55, 0.21}));
    // The line has no numbers for AltDep or TReduWet, so these expected values are constants that
    // the reader supplies for single-line entries.
    EXPECT_EQ(r.AltDep, (Doubles{-0.025, 0.025, 0.025, -0.025, -0.025}));
    EXPECT_EQ(r.RootDist, 0.3);
    EXPECT_EQ(r.HReduDry, 2.5);
    EXPECT_EQ(r.TReduWet, 0.95);
    EXPECT_EQ(r.LimitReduWet, 0);
    // Everything else keeps the record's defaults.
    EXPECT_EQ(r.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 1000);
    EXPECT_EQ(r.JDVegetationResetForBalance, 1);
    EXPECT_EQ(r.JDVegetationWriteForBalance, 0);
    EXPECT_EQ(r.UseInternalParametersMask, 255);
    EXPECT_EQ(r.useInternalParameters, "11111111");
    EXPECT_EQ(r.TStart, 0);
    EXPECT_EQ(r.TStartFixPoint, 0);
    EXPECT_EQ(r.IntercepCap, -1);
    EXPECT_EQ(r.SR_cultivation, 0);
    EXPECT_EQ(r.SR_K_ST, 0);
    EXPECT_TRUE(r.ForcingThreshold.empty());
    EXPECT_TRUE(r.SoilTillage.empty());
    EXPECT_TRUE(r.NFactor.empty());
    EXPECT_TRUE(r.SR_rough_coeff1.empty());

    // A line that ends before RootDist and HReduDry leaves both at 0.
    EXPECT_EQ(table[2].Code, 4);
    EXPECT_EQ(table[2].RootDepth, (Doubles{4, 4, 4, 4, 4}));
    EXPECT_EQ(table[2].RootDist, 0);
    EXPECT_EQ(table[2].HReduDry, 0);
    // Leaving out the two trailing numbers is accepted silently, without a message in the log.
    EXPECT_EQ(Console(), "");
}

TEST_F(LandUseTableTest, BlockEntryWithEveryKey) {
    // Keys in any order, several on a line, values spread over lines.
    const LandUseRecord r = ReadBlock(
        "VariableDayCount",
        "  n-factor = 0.8 0.9 1 0.7; SR_ResidCovrg = 0.1 0.2 0.3 0.4;\n"
        "  SR_StemDiameter = 0.02 0.03\n   0.04 0.05;\n"
        "  SR_rough_coeff2 = 4 5 6; SR_rough_coeff1 = 1 2 3;\n"
        "  SR_C_WR = 2.5; SR_K_ST = 20; SR_CropDistY = 0.6; SR_CropDistX = 0.4; SR_cultivation = nonconserving;\n"
        "  SoilTillage = 100\t250 280;\n"
        "  rs_evaporation = 150 160 170 180; rs_interception = 10 11 12 13;\n" +
            kRequiredItems +
            "  StressFactorDynPhen = 0.7; IntercepCap = 1.2;\n"
            "  JDVegetationWriteForBalance = 300; JDVegetationResetForBalance = 59.9;\n"
            "  StopVegetationPeriodForBalance = 3; StartVegetationPeriodForBalance = 2;\n"
            "  LimitReduWet = 0.1; useInternalParameters = 11110000 ;\n");
    EXPECT_EQ(r.Code, 12);
    EXPECT_EQ(r.Name, "meadow");
    EXPECT_EQ(r.Method, 2);
    // A block entry sets TStart to -1 for this method too, while a single-line entry leaves the
    // record's 0.
    EXPECT_EQ(r.TStart, -1);
    EXPECT_FALSE(r.PhenologyActive);
    EXPECT_EQ(r.TStartFixPoint, 0);
    EXPECT_EQ(r.RootDist, 0.5);
    EXPECT_EQ(r.TReduWet, 0.9);
    EXPECT_EQ(r.HReduDry, 3.45);
    EXPECT_EQ(r.LimitReduWet, 0.1);
    // The text is stored up to the ";", so the blank in front of it stays. As a ninth character it
    // has no influence on the mask.
    EXPECT_EQ(r.useInternalParameters, "11110000 ");
    // The first digit is the highest bit: 11110000 gives 128 + 64 + 32 + 16 = 240, which is 0xF0.
    EXPECT_EQ(r.UseInternalParametersMask, 0xF0);
    EXPECT_EQ(r.StartVegetationPeriodForBalance, 2);
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 3);
    // The day is stored as a whole number and the fraction is cut off, not rounded: 59.9 becomes
    // 59.
    EXPECT_EQ(r.JDVegetationResetForBalance, 59);
    EXPECT_EQ(r.JDVegetationWriteForBalance, 300);
    EXPECT_EQ(r.IntercepCap, 1.2);
    EXPECT_EQ(r.StressFactorDynPhen, 0.7);
    EXPECT_EQ(r.SampleDayCount, 4);
    // The last day is 366, so the shifted day at index 0 is 366 - 366 = 0.
    EXPECT_EQ(r.JulDays, (Ints{0, 1, 100, 200, 366}));
    EXPECT_EQ(r.Albedo, (Doubles{0.21, 0.2, 0.25, 0.3, 0.21}));
    EXPECT_EQ(r.rsc, (Doubles{81, 80, 60, 50, 81}));
    EXPECT_EQ(r.LAI, (Doubles{1.5, 1, 4, 5, 1.5}));
    EXPECT_EQ(r.Z0, (Doubles{0.11, 0.1, 0.2, 0.3, 0.11}));
    EXPECT_EQ(r.VCF, (Doubles{0.51, 0.5, 0.9, 0.95, 0.51}));
    EXPECT_EQ(r.RootDepth, (Doubles{0.21, 0.2, 0.5, 0.6, 0.21}));
    EXPECT_EQ(r.AltDep, (Doubles{0.01, 0, 0.1, -0.1, 0.01}));
    EXPECT_EQ(r.rs_interception, (Doubles{13, 10, 11, 12, 13}));
    EXPECT_EQ(r.rs_evaporation, (Doubles{180, 150, 160, 170, 180}));
    EXPECT_EQ(r.SoilTillageCount, 3);
    // The number of tillage days is independent of the four sample days. Three days are counted,
    // and index 0 adds 280 - 366 = -86 in front. A tab separates values as well as a blank does.
    EXPECT_EQ(r.SoilTillage, (Ints{280 - 366, 100, 250, 280}));
    EXPECT_EQ(r.SR_cultivation, 2);
    EXPECT_EQ(r.SR_CropDistX, 0.4);
    EXPECT_EQ(r.SR_CropDistY, 0.6);
    EXPECT_EQ(r.SR_K_ST, 20);
    EXPECT_EQ(r.SR_C_WR, 2.5);
    // The coefficients always number three, whatever the sample days, and get the same extra
    // element: index 0 copies the third one.
    EXPECT_EQ(r.SR_rough_coeff1, (Doubles{3, 1, 2, 3}));
    EXPECT_EQ(r.SR_rough_coeff2, (Doubles{6, 4, 5, 6}));
    EXPECT_EQ(r.SR_StemDiameter, (Doubles{0.05, 0.02, 0.03, 0.04, 0.05}));
    EXPECT_EQ(r.SR_ResidCovrg, (Doubles{0.4, 0.1, 0.2, 0.3, 0.4}));
    EXPECT_EQ(r.NFactor, (Doubles{0.7, 0.8, 0.9, 1, 0.7}));
    // Keys of the phenology methods are not read for method 2.
    EXPECT_TRUE(r.ForcingThreshold.empty());
    EXPECT_EQ(r.FStar, 0);
    EXPECT_EQ(Console(), "");
}

TEST_F(LandUseTableTest, BlockEntryDefaults) {
    // Only the required items are given, so the values below are the reader's own defaults for
    // blocks. Some differ from those of a fresh record, for example -1 instead of 1 for the reset
    // day.
    const LandUseRecord r = ReadBlock("VariableDayCount", kRequiredItems);
    EXPECT_EQ(r.UseInternalParametersMask, 255);
    EXPECT_EQ(r.useInternalParameters, "11111111");
    EXPECT_EQ(r.LimitReduWet, 0);
    EXPECT_EQ(r.StartVegetationPeriodForBalance, 0);
    // A fresh record, and with it a single-line entry, has 1000 here. A block without the key ends
    // up with 0.
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 0);
    EXPECT_EQ(r.JDVegetationResetForBalance, -1);
    EXPECT_EQ(r.JDVegetationWriteForBalance, -1);
    EXPECT_EQ(r.IntercepCap, -1);
    EXPECT_EQ(r.StressFactorDynPhen, 0);
    EXPECT_EQ(r.rs_interception, Doubles(5, 20.0));
    EXPECT_EQ(r.rs_evaporation, Doubles(5, 200.0));
    EXPECT_EQ(r.SoilTillageCount, 0);
    // Without tillage days the list still holds one element, -9999, while the count is 0. Code
    // that walks the list must therefore go by the count.
    EXPECT_EQ(r.SoilTillage, Ints{-9999});
    EXPECT_EQ(r.SR_cultivation, 3);
    EXPECT_EQ(r.SR_CropDistX, 0.3);
    EXPECT_EQ(r.SR_CropDistY, 0.3);
    EXPECT_EQ(r.SR_K_ST, 10);
    EXPECT_EQ(r.SR_C_WR, 1.5);
    // For the default coefficients index 0 is 0 and not a copy of the third value, unlike
    // coefficients read from the file.
    EXPECT_EQ(r.SR_rough_coeff1, (Doubles{0, 0.0198, 0.712, 0.142}));
    EXPECT_EQ(r.SR_rough_coeff2, (Doubles{0, 0.0198, 0.712, 0.142}));
    EXPECT_EQ(r.SR_StemDiameter, Doubles(5, 0.01));
    EXPECT_EQ(r.SR_ResidCovrg, Doubles(5, 0.01));
    EXPECT_EQ(r.NFactor, Doubles(5, -1.0));
    EXPECT_EQ(Console(), "");
}

TEST_F(LandUseTableTest, EntriesFollowEachOtherInBothFormats) {
    const std::string oneLineBlock =
        "5 wood { method = VariableDayCount; RootDist = 1; TReduWet = 1; HReduDry = 1; JulDays = 1 366;"
        " Albedo = 1 2; rsc = 1 2; LAI = 1 2; Z0 = 1 2; VCF = 1 2; RootDepth = 1 2; AltDep = 0 0; }\n";
    // The rest of the line holding "}" belongs to its block; the next entry
    // starts on the following line. Equal codes are both kept.
    const auto table = Read(Section(4, oneLineBlock + kLineEntry +
                                           "5 field { method = VariableDayCount;\n" + kRequiredItems +
                                           "} 9 ignored\n" + kLineEntry));
    // Four entries plus element 0.
    ASSERT_EQ(table.size(), 5u);
    // Element 0 carries the number of entries in its Code field, not a land use code.
    EXPECT_EQ(table[0].Code, 4);
    EXPECT_EQ(table[1].Name, "wood");
    EXPECT_EQ(table[1].SampleDayCount, 2);
    // Two sample days give three elements: the copy of the last value, then 1 and 2.
    EXPECT_EQ(table[1].LAI, (Doubles{2, 1, 2}));
    EXPECT_EQ(table[2].Method, 1);
    EXPECT_EQ(table[3].Name, "field");
    EXPECT_EQ(table[3].Code, 5);
    EXPECT_EQ(table[4].Method, 1);
    EXPECT_EQ(table[4].Code, 3);
}

TEST_F(LandUseTableTest, MethodIsDetectedOnTheFirstLineOnly) {
    // "VariableDayCount" is tried first, wherever it stands.
    EXPECT_EQ(ReadBlock("DynamicPhenology_1 VariableDayCount", kRequiredItems).Method, 2);

    // The brace is on the first line but the method is on the second, where it is not looked for.
    const std::string split = "12 meadow {\n method = VariableDayCount;\n" + kRequiredItems + "}\n";
    EXPECT_EQ(FailureCode(Section(1, split)), 29);
    // The echoed text is the first line alone, so the reader gives up before it collects the rest
    // of the block.
    EXPECT_EQ(Console(), "landuse table code 12: some values could not be read\n12 meadow {\n\n");
}

TEST_F(LandUseTableTest, KeysAreTheFirstPlainSubstringAfterTheBrace) {
    const LandUseRecord r = ReadBlock(
        "VariableDayCount",
        // Before the brace nothing counts; inside, "xIntercepCap" holds the key,
        // and the first occurrence wins over the later one.
        "  xIntercepCap = 7; IntercepCap = 8;\n"
        // Further numbers of a series are ignored.
        "  SR_ResidCovrg = 1 2 3 4 5;\n" + kRequiredItems +
            "  rsc = 1 1 1 1;\n"
            // The last item may end at "}" without ";".
            "  n-factor = 4 3 2 1\n",
        "IntercepCap=9;");
    // The name is everything up to the next blank, here including "=" and ";". It stands before
    // the brace, so its 9 must not be taken for the key's value.
    EXPECT_EQ(r.Name, "IntercepCap=9;");
    EXPECT_EQ(r.IntercepCap, 7);
    EXPECT_EQ(r.SR_ResidCovrg, (Doubles{4, 1, 2, 3, 4}));
    // The four values of the required items come first; the later "rsc = 1 1 1 1" changes nothing.
    EXPECT_EQ(r.rsc, (Doubles{81, 80, 60, 50, 81}));
    EXPECT_EQ(r.NFactor, (Doubles{1, 4, 3, 2, 1}));
}

TEST_F(LandUseTableTest, InternalParameterMask) {
    // Each case pairs the text after "=" with the expected mask and the expected stored text.
    struct Case {
        const char* value;
        int mask;
        const char* stored;
    };
    // Text before the first digit is dropped, so " x01" is stored as "01" and gives 0x40. From
    // there on the position decides the bit: "1 1" sets the first and third, 0x80 + 0x20 = 0xA0.
    // Positions that are not given count as 0, and a ninth digit is stored but does not enter the
    // mask.
    const Case cases[] = {
        {" 11110000", 0xF0, "11110000"},
        {" 10000001", 0x81, "10000001"},
        // A blank takes a position.
        {" 1 1", 0xA0, "1 1"},
        {"1", 0x80, "1"},
        {" x01", 0x40, "01"},
        {" 111111111", 0xFF, "111111111"},
    };
    for (const Case& c : cases) {
        const LandUseRecord r =
            ReadBlock("VariableDayCount", kRequiredItems + "useInternalParameters =" + c.value + ";\n");
        EXPECT_EQ(r.UseInternalParametersMask, c.mask) << c.value;
        EXPECT_EQ(r.useInternalParameters, c.stored) << c.value;
    }
}

TEST_F(LandUseTableTest, Cultivation) {
    // "nonconserving" contains "conserving", so a plain search for the shorter word would match
    // both; the codes 2 and 1 show that they are kept apart. The last case names two values, and
    // "other" decides. Its code 3 is also the default without the key.
    const std::pair<const char*, int> cases[] = {
        {"nonconserving", 2}, {"conserving", 1}, {"other", 3}, {" other, nonconserving", 3}};
    for (const auto& [value, code] : cases) {
        const LandUseRecord r =
            ReadBlock("VariableDayCount", kRequiredItems + "SR_cultivation = " + value + ";\n");
        EXPECT_EQ(r.SR_cultivation, code) << value;
    }
}

TEST_F(LandUseTableTest, PhenologyStartMethodsAndTheirFixPoint) {
    const std::string phenology =
        "  F* = 150.5; DP1_t1_dorm = 32; DP1_T_Bf = 5.5; JDReset_TStart = 300; maxStartJDforDP1 = 160;\n";
    // The fix point is the number of the first sample day with a negative value, counted from 1,
    // or -1 if there is none. With "1 -1 150 366" it is 2; with "-5 -1 150 366" the first of the
    // two negative days wins and it is 1.
    struct Case {
        const char* days;
        int fixPoint;
    };
    // The last day is not examined.
    const Case cases[] = {{"1 -1 150 366", 2}, {"1 100 150 -1", -1}, {"-5 -1 150 366", 1}};
    for (const Case& c : cases) {
        std::string items = kRequiredItems;
        // The 13 is the length of the day list being replaced. The new lists also have four days,
        // so the other series still match in length.
        items.replace(items.find("1 100 200 366"), 13, c.days);
        const LandUseRecord r = ReadBlock("DynamicPhenology_1", items + phenology);
        EXPECT_EQ(r.Method, 3);
        EXPECT_EQ(r.TStart, -1);
        EXPECT_EQ(r.TStartFixPoint, c.fixPoint) << c.days;
        EXPECT_EQ(r.FStar, 150.5);
        EXPECT_EQ(r.DP1_t1_dorm, 32);
        EXPECT_EQ(r.DP1_T_Bf, 5.5);
        EXPECT_EQ(r.JDReset_TStart, 300);
        EXPECT_EQ(r.maxStartJDforDP1, 160);
    }

    // The items include those of method 3, since method 4 reads them as well and adds its own.
    // Only DP2_Offset_1 is given here, so the log must mention just the second offset.
    const LandUseRecord chill = ReadBlock(
        "DynamicPhenology_2", kRequiredItems + phenology +
                                  "  DP2_t0_dorm = 244; DP2_t1_dorm = 60; DP2_T_Bf = 4; DP2_T_Bc = 6.5;\n"
                                  "  DP2_Par_a = 600; DP2_Par_b = -0.01; DP2_Offset_1 = -2;\n");
    EXPECT_EQ(chill.Method, 4);
    EXPECT_EQ(chill.FStar, 150.5);
    EXPECT_EQ(chill.DP2_t0_dorm, 244);
    EXPECT_EQ(chill.DP2_t1_dorm, 60);
    EXPECT_EQ(chill.DP2_T_Bf, 4);
    EXPECT_EQ(chill.DP2_T_Bc, 6.5);
    EXPECT_EQ(chill.DP2_Par_a, 600);
    EXPECT_EQ(chill.DP2_Par_b, -0.01);
    EXPECT_EQ(chill.DP2_Offset_1, -2);
    EXPECT_EQ(chill.DP2_Offset_2, 12);
    EXPECT_EQ(Console(), "parameter \"DP2_Offset_2\" not found for land use 12; Using default of 12\n");

    const LandUseRecord dormancy = ReadBlock(
        "DynamicPhenology_4", kRequiredItems + phenology +
                                  "  DP4_t0_dorm = 250; DP4_t1_dorm = 20; DP4_T0 = 1.5; DP4_T1 = 9;"
                                  " DP4_Par_a = 0.2; DP4_Par_b = 3; DP4_T_xylstop = -4; DP4_t_xs1 = 15;"
                                  " DP4_SPSLF = 21;\n");
    EXPECT_EQ(dormancy.Method, 6);
    EXPECT_EQ(dormancy.maxStartJDforDP1, 160);
    EXPECT_EQ(dormancy.DP4_t0_dorm, 250);
    EXPECT_EQ(dormancy.DP4_t1_dorm, 20);
    // DP4_t0_dorm stands before DP4_T0 in the text. Getting 1.5 and not 250 shows that the search
    // for keys respects upper and lower case; the same holds for DP4_T1 and DP4_t1_dorm.
    EXPECT_EQ(dormancy.DP4_T0, 1.5);
    EXPECT_EQ(dormancy.DP4_T1, 9);
    EXPECT_EQ(dormancy.DP4_Par_a, 0.2);
    EXPECT_EQ(dormancy.DP4_Par_b, 3);
    EXPECT_EQ(dormancy.DP4_T_xylstop, -4);
    EXPECT_EQ(dormancy.DP4_t_xs1, 15);
    EXPECT_EQ(dormancy.DP4_SPSLF, 21);
    // Keys that belong to another method are left at their start value and cause no message.
    EXPECT_EQ(dormancy.DP2_t0_dorm, 0);
    EXPECT_TRUE(dormancy.ForcingThreshold.empty());
}

TEST_F(LandUseTableTest, ChillingMethodOffsetsDefaultWithInfo) {
    // All required keys are present and both offsets are absent. Unlike the other keys of this
    // method, the offsets may be left out: the reader logs the default it uses and carries on.
    const LandUseRecord r = ReadBlock(
        "DynamicPhenology_2", kRequiredItems +
                                  "  F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1; maxStartJDforDP1 = 1;\n"
                                  "  DP2_t0_dorm = 1; DP2_t1_dorm = 1; DP2_T_Bf = 1; DP2_T_Bc = 1; DP2_Par_a = 1;"
                                  " DP2_Par_b = 1;\n");
    EXPECT_EQ(r.DP2_Offset_1, -3.4);
    EXPECT_EQ(r.DP2_Offset_2, 12);
    EXPECT_EQ(Console(),
              "parameter \"DP2_Offset_1\" not found for land use 12; Using default of -3.4\n"
              "parameter \"DP2_Offset_2\" not found for land use 12; Using default of 12\n");
}

TEST_F(LandUseTableTest, ForcingThresholdMethod) {
    // "F*" is missing here on purpose. The methods 3, 4 and 6 are given it, but this one takes a
    // threshold for each sample day instead, and FStar stays 0.
    const LandUseRecord r = ReadBlock(
        "DynamicPhenology_3", kRequiredItems +
                                  "  DP1_t1_dorm = 10; DP1_T_Bf = 3; JDReset_TStart = 280; maxStartJDforDP1 = 170;\n"
                                  "  ForcingThreshold = 0 50 80 100;\n");
    EXPECT_EQ(r.Method, 5);
    EXPECT_EQ(r.TStart, -1);
    // This is 0 and not -1: the sample days contain no negative day, so a search for a fix point
    // would have ended with -1.
    EXPECT_EQ(r.TStartFixPoint, 0);
    EXPECT_EQ(r.FStar, 0);
    EXPECT_EQ(r.DP1_t1_dorm, 10);
    EXPECT_EQ(r.DP1_T_Bf, 3);
    EXPECT_EQ(r.JDReset_TStart, 280);
    EXPECT_EQ(r.maxStartJDforDP1, 170);
    // The thresholds are stored like the other series by sample day, with the last value, 100,
    // copied to index 0.
    EXPECT_EQ(r.ForcingThreshold, (Doubles{100, 0, 50, 80, 100}));
}

// One faulty block entry. The keyword and the items go into Block, and the name becomes the last
// part of the test's name, so it may hold only letters, digits and underscores.
struct FailureCase {
    const char* name;
    std::string keyword;
    std::string items;
    std::string specificMessage;  // console text before the common message
};

// GoogleTest picks this function up by overload and prints the short name in its output instead of
// the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The item must occur in the text exactly as written. If it does not, find gives npos and erase
// throws std::out_of_range, so a changed item list cannot turn a failure case into a valid entry
// unnoticed. Only the first occurrence is removed.
std::string Without(const std::string& items, const std::string& item) {
    std::string result = items;
    result.erase(result.find(item), item.size());
    return result;
}

// Complete on purpose: a case takes one item away, so that the missing item is the only reason to
// fail.
const std::string kMethod5 = "  DP1_t1_dorm = 10; DP1_T_Bf = 3; JDReset_TStart = 280; maxStartJDforDP1 = 170;\n"
                             "  ForcingThreshold = 0 50 80 100;\n";

class BlockFailure : public LandUseTableTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(BlockFailure, LogsItsMessagesAndFailsWith29) {
    const FailureCase& c = GetParam();
    const std::string entry = Block(12, c.keyword, c.items);
    EXPECT_EQ(FailureCode(Section(1, entry)), 29);
    // The echo starts at the brace, so code and name appear only in the message line above it. The
    // entry ends with a line break of its own, and the log adds another.
    EXPECT_EQ(Console(), c.specificMessage + "landuse table code 12: some values could not be read\n" +
                             entry.substr(entry.find('{')) + "\n");
}

// An optional key may be absent, but once it is present its value must be readable. A series needs
// one number per sample day, so three values for four days fail. Numbers are separated by white
// space: a comma ends the list, even for SoilTillage, whose length is free. The cases with their
// own message stop at the first problem: DormancyKey lacks several DP4 keys, yet only DP4_t1_dorm
// is reported.
INSTANTIATE_TEST_SUITE_P(
    LandUseTable, BlockFailure,
    testing::Values(
        FailureCase{"NoRootDist", "VariableDayCount", Without(kRequiredItems, "RootDist = 0.5;"), ""},
        FailureCase{"NoHReduDry", "VariableDayCount", Without(kRequiredItems, "HReduDry = 3.45;"), ""},
        FailureCase{"NoJulDays", "VariableDayCount", Without(kRequiredItems, "JulDays = 1 100 200 366;"), ""},
        FailureCase{"NoAltDep", "VariableDayCount", Without(kRequiredItems, "AltDep = 0 0.1 -0.1 0.01;"), ""},
        FailureCase{"NoForcingThreshold", "DynamicPhenology_3",
                    kRequiredItems + Without(kMethod5, "ForcingThreshold = 0 50 80 100;"), ""},
        FailureCase{"MaskWithoutDigits", "VariableDayCount", kRequiredItems + "useInternalParameters = yes;\n",
                    ""},
        FailureCase{"OptionalKeyWithoutValue", "VariableDayCount", kRequiredItems + "IntercepCap\n", ""},
        FailureCase{"SeriesTooShort", "VariableDayCount",
                    Without(kRequiredItems, "LAI = 1 4 5 1.5;") + "LAI = 1 4 5;\n", ""},
        FailureCase{"SeriesWithCommas", "VariableDayCount", kRequiredItems + "rs_evaporation = 1, 2, 3, 4;\n",
                    ""},
        FailureCase{"DayListWithCommas", "VariableDayCount", kRequiredItems + "SoilTillage = 100, 250;\n", ""},
        FailureCase{"NoSampleDay", "VariableDayCount",
                    Without(kRequiredItems, "JulDays = 1 100 200 366;") + "JulDays = ;\n", ""},
        FailureCase{"PhenologyKey", "DynamicPhenology_1",
                    kRequiredItems + "  F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; maxStartJDforDP1 = 1;\n",
                    "parameter \"JDReset_TStart\" not found for land use 12\n"},
        FailureCase{"DormancyKey", "DynamicPhenology_4",
                    kRequiredItems + "  F* = 1; DP1_t1_dorm = 1; DP1_T_Bf = 1; JDReset_TStart = 1;"
                                     " maxStartJDforDP1 = 1; DP4_t0_dorm = 1;\n",
                    "parameter \"DP4_t1_dorm\" not found for land use 12\n"},
        FailureCase{"Cultivation", "VariableDayCount", kRequiredItems + "  SR_cultivation = plough;\n",
                    "no valid value for parameter \"SR_cultivation\" for land use 12\n"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(LandUseTableTest, ForcingThresholdMethodNeedsTheWholeYear) {
    struct Case {
        const char* days;
        const char* message;
    };
    // Each case breaks one end of the year and keeps the other, so just one of the two messages
    // can appear. Other entries may start later or end earlier, such as the single-line entry with
    // days 110 to 300.
    const Case cases[] = {
        {"2 100 200 366", "first sample day (JulDay) must be 1 and not 2"},
        {"1 100 200 365", "last sample day (JulDay) must be 366 and not 365"},
    };
    for (const Case& c : cases) {
        std::string items = kRequiredItems;
        items.replace(items.find("1 100 200 366"), 13, c.days);
        const std::string entry = Block(12, "DynamicPhenology_3", items + kMethod5);
        // A log per case keeps the texts apart. The fixture's Read always passes the fixture's
        // log, so its steps are repeated here with this one.
        CapturedLog own;
        EXPECT_EQ(ThrownCode([&] {
                      WriteFile(module.symbolFileName, Section(1, entry));
                      module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
                      ReadLandUseTableSection(module, own.log());
                  }),
                  29);
        // The message about the day comes first, followed by the common message and the echo of
        // the block.
        EXPECT_EQ(own.Console(), std::string("Error in Landuse Table (Code: 12): for Method DynamicPhenology_3 the ") +
                                     c.message + "\nlanduse table code 12: some values could not be read\n" +
                                     entry.substr(entry.find('{')) + "\n");
    }
}

TEST_F(LandUseTableTest, SingleLineFailures) {
    struct Case {
        const char* line;
        const char* console;
    };
    // The reading stops at different points: before the code, at the albedo, and among the monthly
    // values. Once the code has been read, the message shows it, as in the cases with 7. An empty
    // line is not skipped; it counts as an entry and fails.
    const Case cases[] = {
        // No code at all: the message names the entry's position.
        {"grass 0.2 1 2\n", "landuse table code 1: some values could not be read\ngrass 0.2 1 2\n\n"},
        {"7 grass x 1 2\n", "landuse table code 7: some values could not be read\n7 grass x 1 2\n\n"},
        {"7 grass 0.2 1 2 3\n", "landuse table code 7: some values could not be read\n7 grass 0.2 1 2 3\n\n"},
        {"\n", "landuse table code 1: some values could not be read\n\n\n"},
    };
    for (const Case& c : cases) {
        CapturedLog own;
        EXPECT_EQ(ThrownCode([&] {
                      WriteFile(module.symbolFileName, Section(1, c.line));
                      module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
                      ReadLandUseTableSection(module, own.log());
                  }),
                  29)
            << c.line;
        // The whole line is echoed, including code and name, whereas a failing block is echoed
        // from its brace on.
        EXPECT_EQ(own.Console(), c.console);
    }
}

TEST_F(LandUseTableTest, NamesLongerThan199CharactersAreRefused) {
    // One character more than allowed; the accepted block below uses exactly 199.
    const std::string name(200, 'n');
    // Apart from the name this is a valid entry: RootDist and HReduDry may be left out at the end
    // of a line. The name is therefore the only cause of the failure.
    const std::string line = "7 " + name + " 0.2 1 2 3 4 5 6 7 8 9 10 11 12 1 2 3 4 1 1 1 1 2 2 2 2 3 3 3 3 4 4 4 4\n";
    EXPECT_EQ(FailureCode(Section(1, line)), 29);
    // The specific message precedes the common one, and the code has already been read, so both
    // show 7.
    EXPECT_EQ(Console(), "landuse table code 7: the name is longer than 199 characters\n"
                         "landuse table code 7: some values could not be read\n" + line + "\n");

    const auto table = Read(Section(1, Block(12, "VariableDayCount", kRequiredItems, std::string(199, 'n'))));
    EXPECT_EQ(table[1].Name.size(), 199u);
    // The limit holds for block entries as well, with the same code 29.
    EXPECT_EQ(FailureCode(Section(1, Block(12, "VariableDayCount", kRequiredItems, name))), 29);
}

TEST_F(LandUseTableTest, LongLinesAreReadInPieces) {
    // The first 1199 characters hold a whole single-line entry; the rest of
    // the line is the next entry.
    std::string first = kLineEntry.substr(0, kLineEntry.size() - 1);
    // Padding with blanks to exactly 1199 characters makes the first piece end between the two
    // entries and not inside a number.
    first.resize(1199, ' ');
    // Only the leading code is exchanged, 3 for 4, so the second entry has the same values and its
    // own line break.
    const std::string line = first + "4" + kLineEntry.substr(1);
    // A block appends its pieces, so a key far out on a long line is found.
    const std::string block = "12 meadow { method = VariableDayCount;\n" + kRequiredItems + std::string(1500, ' ') +
                              "IntercepCap = 3.5;\n}\n";
    // The count is 3 because the long line yields two entries and the block is the third.
    const auto table = Read(Section(3, line + block));
    ASSERT_EQ(table.size(), 4u);
    EXPECT_EQ(table[1].Code, 3);
    EXPECT_EQ(table[1].HReduDry, 2.5);
    EXPECT_EQ(table[2].Code, 4);
    EXPECT_EQ(table[2].HReduDry, 2.5);
    // The 1500 blanks push the key beyond the first 1199 characters of its line. It is found only
    // if the later piece is added to the text of the block.
    EXPECT_EQ(table[3].IntercepCap, 3.5);
}

TEST_F(LandUseTableTest, TableWideBalanceDays) {
    // A count of 0 is valid and leaves just element 0.
    const auto empty = Read(Section(0, ""));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].Code, 0);
    EXPECT_EQ(empty[0].JDVegetationResetForBalance, 1);
    // The reader supplies 365 when no entry gives a write day; a fresh record would have 0.
    EXPECT_EQ(empty[0].JDVegetationWriteForBalance, 365);

    const std::string noDays = Block(20, "VariableDayCount", kRequiredItems);
    // This entry stands before the one with 50 and 300, so the expected 100 and 200 show that the
    // order in the file decides and not the smallest or largest day.
    const std::string days = Block(21, "VariableDayCount",
                                   kRequiredItems +
                                       "JDVegetationResetForBalance = 100; JDVegetationWriteForBalance = 200;\n");
    const std::string later = Block(22, "VariableDayCount",
                                    kRequiredItems +
                                        "JDVegetationResetForBalance = 50; JDVegetationWriteForBalance = 300;\n");
    // Block entries without the keys have -1 and do not count.
    auto table = Read(Section(3, noDays + days + later));
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 100);
    EXPECT_EQ(table[0].JDVegetationWriteForBalance, 200);
    // A single-line entry keeps the reset day 1 of the record.
    table = Read(Section(2, kLineEntry + days));
    // The two days are chosen independently. The single-line entry comes first and supplies reset
    // day 1, but its write day 0 does not count, so 200 is taken from the block behind it.
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
    EXPECT_EQ(table[0].JDVegetationWriteForBalance, 200);
    table = Read(Section(2, noDays + kLineEntry));
    EXPECT_EQ(table[0].JDVegetationResetForBalance, 1);
    // Neither -1 from the block nor 0 from the single line counts as a write day, so the table
    // falls back to 365.
    EXPECT_EQ(table[0].JDVegetationWriteForBalance, 365);
}

TEST_F(LandUseTableTest, SectionFailures) {
    struct Case {
        const char* name;
        std::string content;
        int code;
        std::string console;
    };
    // The temporary path differs from run to run, so the expected messages are built from the
    // displayed name.
    const std::string file = control_file::DisplayName(module.symbolFileName);
    // The contents are written out by hand because Section would add a further section, while
    // several cases need the file to end early. A missing heading or an unusable count gives 17;
    // trouble with the entries themselves gives 29.
    const Case cases[] = {
        {"MissingSection", "[general]\n1\n", 17, "error in control file, [landuse_table]; (EOF)not found!\n"},
        {"CountNotANumber", "[landuse_table]\nmany\n", 17,
         "--> In .\n  Next line in Pluvo control file: \nmany\n"
         "error in control file, number of entries of [landuse_table]; defaultsnot found!\n"},
        {"NegativeCount", "[landuse_table]\n-1\n", 17,
         "error in control file " + file + ", [landuse_table]: negative number of entries -1\n"},
        {"FewerEntriesThanTheCount", "[landuse_table]\n2\n" + kLineEntry, 29,
         "error in control file " + file + ", [landuse_table]: the file ends after 1 of 2 entries\n"},
        {"BlockWithoutEnd", "[landuse_table]\n1\n7 x { method = VariableDayCount;\nRootDist = 1;\n", 29,
         "error in control file " + file +
             ", [landuse_table]: entry 1 ends without \"}\" at the end of the file\n"
             "7 x { method = VariableDayCount;\nRootDist = 1;\n\n"},
    };
    for (const Case& c : cases) {
        CapturedLog own;
        // The module has a log pointer of its own besides the log passed to the reader. Both are
        // set to the case's log, so messages are captured whichever of the two is used.
        module.log = &own.log();
        EXPECT_EQ(ThrownCode([&] {
                      WriteFile(module.symbolFileName, c.content);
                      module.controlFile.reset(std::fopen(module.symbolFileName.c_str(), "r"));
                      ReadLandUseTableSection(module, own.log());
                  }),
                  c.code)
            << c.name;
        EXPECT_EQ(own.Console(), c.console) << c.name;
    }
    // The logs of the cases are gone once the loop ends. The pointer is set back to the fixture's
    // log, which outlives the module.
    module.log = &log.log();
}

}  // namespace
