/*
 * Runs ReadSoilTableSection on small control files and compares the returned records, the thrown
 * codes and the console text with expected values. A section starts with a count, followed by
 * entries that are either one line of columns or a block in braces; both forms fill the same
 * record type. Element 0 of the table is a header and element 0 of a per-layer vector stands in
 * front of layer 1, so soil types and layers are both counted from 1. Tests that need a file to
 * end early or to lack the section bypass Read and call UseControlFile themselves.
 */
#include "tables/soil_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "control_file_module.h"

namespace {

class SoilTableTest : public ControlFileModuleTest {
protected:
    // The name shows up in the console text: the CountNotANumber case expects it directly before
    // "not found!", without a space.
    SoilTableTest() { module.moduleName = "defaultini"; }

    // A control file whose "[soil_table]" holds the section text, between two other sections.
    std::vector<SoilTypeRecord> Read(const std::string& section) {
        // The section text has to bring its own final line end, or "[next_section]" would be glued
        // to its last line. The "0 24" in front would pass for a count if reading did not start at
        // the section header.
        UseControlFile("[model_time]\n0 24\n[soil_table]\n" + section + "[next_section]\n1\n");
        return ReadSoilTableSection(module, capture.log());
    }
};

// Columns in order: code, name, FCap, mSB, ksat, suction, method, theta_sat, theta_res, alpha,
// Par_n, number of layers, layer thickness, maxratio, kReduction. The line carries its own line
// end, so entries can be joined by plain concatenation.
const std::string kLoamLine = "1 loam 20 30 0.0001 300 1 0.43 0.078 3.6 1.56 5 0.3 100 0.5\n";

TEST_F(SoilTableTest, CountBelowOneGivesOnlyTheHeader) {
    for (int count : {0, -2}) {
        const auto table = Read(std::to_string(count) + "\n");
        ASSERT_EQ(table.size(), 1u);
        // The header keeps the count as it was read, so a negative one stays -2 and is not raised
        // to 0.
        EXPECT_EQ(table[0].code, count);
    }
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(SoilTableTest, SingleLineEntryLayersItsProfile) {
    const auto table = Read("1\n" + kLoamLine);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].code, 1);
    const SoilTypeRecord& soil = table[1];
    EXPECT_EQ(soil.code, 1);
    EXPECT_EQ(soil.name, "loam");
    EXPECT_EQ(soil.method, 1);
    EXPECT_EQ(soil.FCap, 20.0);
    EXPECT_EQ(soil.mSB, 30.0);
    // The difference of mSB and FCap is taken as a percentage: (30 - 20) / 100 = 0.1. The
    // comparison leaves room for rounding in that division.
    EXPECT_DOUBLE_EQ(soil.drainableFraction, 0.1);
    EXPECT_EQ(soil.ksat_topmodel, 0.0001);
    EXPECT_EQ(soil.suction, 300.0);
    EXPECT_EQ(soil.maxratio, 100.0);
    EXPECT_EQ(soil.kReduction, 0.5);
    EXPECT_EQ(soil.layerCount, 5);
    EXPECT_EQ(soil.horizonCount, 0);
    EXPECT_TRUE(soil.layersPerHorizon.empty());

    // The first 0.3 m are split into a top layer of 0.05 m and a rest of 0.25 m. The column value
    // 5 already counts both parts, so the profile is 0.05 + 0.25 + 3 * 0.3 = 1.2 m deep. Element 0
    // keeps the undivided 0.3.
    const std::vector<double> thickness = {0.3, 0.05, 0.25, 0.3, 0.3, 0.3};
    // Each exponent is a depth in metres at which ksat = 0.0001 * 0.5^depth is taken. Layer 1 uses
    // its middle, 0.025. Layer 2 uses 0.15, the middle of the undivided 0.3 m, and not 0.175, the
    // middle of its own 0.05 to 0.3 m. Layer 3 follows with 0.3 + 0.15 = 0.45.
    const std::vector<double> exponents = {0.025, 0.025, 0.15, 0.45, 0.75, 1.05};  // element 0 repeats layer 1
    ASSERT_EQ(soil.thickness.size(), 6u);
    ASSERT_EQ(soil.ksat.size(), 6u);
    for (int i = 0; i <= 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(soil.thickness[i], thickness[i], 1e-15);
        // Dividing by the surface value first makes the tolerance relative; against the raw values
        // near 1e-4 the same 1e-12 would be 10000 times looser.
        EXPECT_NEAR(soil.ksat[i] / 0.0001, std::pow(0.5, exponents[i]), 1e-12);
        EXPECT_EQ(soil.theta_sat[i], 0.43);
        EXPECT_EQ(soil.theta_res[i], 0.078);
        EXPECT_EQ(soil.alpha[i], 3.6);
        EXPECT_EQ(soil.Par_n[i], 1.56);
        // A line has no column for Par_m, so it is derived from Par_n: 1 - 1 / 1.56 is about
        // 0.359.
        EXPECT_EQ(soil.Par_m[i], 1.0 - 1.0 / 1.56);
        EXPECT_EQ(soil.Par_tau[i], 0.5);
    }

    // What only block entries set keeps the creation defaults.
    EXPECT_EQ(soil.EvapMaxDepth, 0.1);
    EXPECT_EQ(soil.PMacroThresh, 1.0);
    EXPECT_EQ(soil.MacroCapacity, 0.0);
    EXPECT_EQ(soil.MacroDepth, 0.0);
    EXPECT_EQ(soil.CapacityRedu, 1.0);
    EXPECT_EQ(soil.sand, 0.3333);
    EXPECT_EQ(soil.KMinFrozenSoil, -1.0);
    EXPECT_EQ(soil.logKMinFrozenSoil, -20.0);
    EXPECT_TRUE(soil.k_recession.empty() && soil.DryHeatCapacity.empty() && soil.DryDensity.empty() &&
                soil.DryThermalConduct.empty());

    // Retention tables for every layer 0..5; the freezing curves wait for the unsaturated zone.
    EXPECT_EQ(soil.retentionTableSize, 30);
    EXPECT_EQ(soil.retentionTheta.layers(), 6);
    // The table runs from wet to dry: entry 0 holds theta_sat and entry 30, the last one for a
    // table size of 30, holds theta_res.
    EXPECT_EQ(soil.retentionTheta[0][0], 0.43);
    EXPECT_EQ(soil.retentionTheta[5][30], 0.078);
    EXPECT_EQ(soil.GetThetaFromSuction(3, 150), 0.078);
    EXPECT_EQ(soil.liquidFractionCurve.layers(), 6);
    // 1000 temperature steps need 1001 points, as both ends are stored. The zero checked next
    // shows that the curve is allocated but not yet filled.
    EXPECT_EQ(soil.liquidFractionCurve.length(), 1001);
    EXPECT_EQ(soil.liquidFractionCurve[5][0], 0.0);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(SoilTableTest, SingleLineConductivityStaysConstantBelowTwoMetres) {
    const auto table = Read("1\n3 sand 20 30 0.001 300 1 0.43 0.045 14.5 2.68 10 0.5 100 0.7\n");
    // With 0.5 m per layer, layer 2 is taken at 0.25 m and layer 5, from 1.5 to 2.0 m, at 1.75 m.
    // Layer 6 has its middle at 2.25 m, below the limit, so it and the layers under it repeat the
    // reduced value of layer 5.
    const SoilTypeRecord& soil = table[1];
    ASSERT_EQ(soil.ksat.size(), 11u);
    EXPECT_NEAR(soil.ksat[2] / 0.001, std::pow(0.7, 0.25), 1e-12);
    EXPECT_NEAR(soil.ksat[5] / 0.001, std::pow(0.7, 1.75), 1e-12);  // middle at 1.75 m
    for (int i = 6; i <= 10; ++i) EXPECT_EQ(soil.ksat[i], soil.ksat[5]) << i;
}

// Leaves out the optional keys, so that their block defaults show. theta_sat has one value for two
// horizons, which tests the filling of short lists, and the 2 + 3 layers match the 5 of kLoamLine,
// so both entries fit into one table.
const std::string kTwoHorizons =
    "2 layered {\n"
    "  method = MultipleHorizons;\n"
    "  layers = 2 3;\n"
    "  ksat = 1e-5 2e-6;\n"
    "  theta_sat = 0.45;\n"
    "  theta_res = 0.05 0.06;\n"
    "  alpha = 2.0 1.5;  Par_n = 1.4 1.3;\n"
    "  thickness = 0.15 0.3;\n"
    "}\n";

TEST_F(SoilTableTest, TwoHorizonBlockWithBlockDefaults) {
    const auto table = Read("2\n" + kLoamLine + kTwoHorizons);
    ASSERT_EQ(table.size(), 3u);
    EXPECT_EQ(table[0].code, 2);
    const SoilTypeRecord& soil = table[2];
    EXPECT_EQ(soil.code, 2);
    EXPECT_EQ(soil.name, "layered");
    EXPECT_EQ(soil.method, 0);
    EXPECT_EQ(soil.horizonCount, 2);
    // Element 0 is the sum over the horizons, 2 + 3 = 5; the horizons themselves start at element
    // 1.
    EXPECT_EQ(soil.layersPerHorizon, (std::vector<std::int32_t>{5, 2, 3}));
    EXPECT_EQ(soil.layerCount, 5);

    // Without k_recession nothing recedes; short lists repeat their last value.
    EXPECT_EQ(soil.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 2e-6, 2e-6, 2e-6}));
    EXPECT_EQ(soil.theta_sat, std::vector<double>(6, 0.45));
    EXPECT_EQ(soil.theta_res, (std::vector<double>{0.05, 0.05, 0.05, 0.06, 0.06, 0.06}));
    EXPECT_EQ(soil.thickness, (std::vector<double>{0.15, 0.15, 0.15, 0.3, 0.3, 0.3}));
    // Par_m is derived for each horizon from its own Par_n. Layer 4 belongs to the second horizon
    // (1.3), while element 0 follows the first (1.4).
    EXPECT_EQ(soil.Par_m[4], 1.0 - 1.0 / 1.3);
    EXPECT_EQ(soil.Par_m[0], 1.0 - 1.0 / 1.4);
    EXPECT_EQ(soil.Par_tau, std::vector<double>(6, 0.5));
    // A factor of 1.0 raised to any depth stays 1.0, which is why the ksat values above are the
    // same throughout a horizon.
    EXPECT_EQ(soil.k_recession, std::vector<double>(6, 1.0));
    EXPECT_EQ(soil.DryHeatCapacity, std::vector<double>(6, -1.0));
    EXPECT_EQ(soil.DryDensity, std::vector<double>(6, -1.0));
    EXPECT_EQ(soil.DryThermalConduct, std::vector<double>(6, -1.0));

    EXPECT_EQ(soil.ksat_topmodel, 0.00001);
    EXPECT_EQ(soil.EvapMaxDepth, 0.15);
    // Block entries store this threshold divided by 3600000, about 2.8e-4 here. A single-line
    // entry keeps the creation value 1.0 without that conversion, so the two kinds of entry differ
    // in their default.
    EXPECT_EQ(soil.PMacroThresh, 1000.0 / 3600000.0);
    EXPECT_EQ(soil.MacroCapacity, 0.0);
    EXPECT_EQ(soil.MacroDepth, 1.0);
    EXPECT_EQ(soil.CapacityRedu, 1.0);
    EXPECT_EQ(soil.maxratio, 1000.0);
    EXPECT_EQ(soil.FCap, 25.0);
    EXPECT_EQ(soil.mSB, 35.0);
    EXPECT_DOUBLE_EQ(soil.drainableFraction, 0.1);
    EXPECT_EQ(soil.suction, 300.0);
    EXPECT_EQ(soil.KMinFrozenSoil, -1.0);
    EXPECT_EQ(soil.logKMinFrozenSoil, -20.0);
    EXPECT_EQ(soil.sand + soil.silt + soil.clay, 1.0);
    EXPECT_EQ(soil.SU_PAR, (std::array<double, 11>{}));

    EXPECT_EQ(soil.retentionTheta[4][0], 0.45);
    EXPECT_EQ(soil.retentionTheta[4][30], 0.06);
    EXPECT_EQ(soil.freezingShiftCurve.layers(), 6);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(SoilTableTest, BlockTakesScalarsFromFirstAndHorizonValuesFromLastOccurrence) {
    // The order of the items matters. FCap stands twice with different values to show that the
    // first one counts, and "ksat_topmodel" has to stay behind "ksat = 9 9" because the search for
    // the horizon values takes the last match, even inside a longer key.
    const auto table = Read(
        "1\n"
        "7 full MultipleHorizons {\n"
        "  FCap = 20; mSB = 40; suction = 250;\n"
        "  layers = 3 2;\n"
        "  ksat = 9 9;\n"
        "  thickness = 0.5 1.0;\n"
        "  theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5;\n"
        "  Par_m = 0.4 0.35; Par_tau = 0.3 0.6;\n"
        "  k_recession = 0.5 0.8;\n"
        "  EvapMaxDepth = 0.3;\n"
        "  GrainSizeDist = 0.5 0.2 0.2 0.05 0.03 0.02 0.00005;\n"
        "  SU_PAR03 = 4.5; SU_PAR10 = 7;\n"
        "  PMacroThresh = 36; MacroCapacity = 7.2; CapacityRedu = 0.5; MacroDepth = 0.8;\n"
        "  DryHeatCapacity = 800 900; DryDensity = 1500; DryThermalConduct = 0.25 0.3;\n"
        "  KMinFrozenSoil = 1e-8;\n"
        "  maxratio = 50;\n"
        "  FCap = 99;\n"
        "  ksat_topmodel = 1e-4 1e-5;\n"
        "}\n");
    const SoilTypeRecord& soil = table[1];
    EXPECT_EQ(soil.FCap, 20.0);
    EXPECT_EQ(soil.mSB, 40.0);
    EXPECT_DOUBLE_EQ(soil.drainableFraction, 0.2);
    EXPECT_EQ(soil.suction, 250.0);
    EXPECT_EQ(soil.ksat_topmodel, 1e-4);
    EXPECT_EQ(soil.maxratio, 50.0);
    EXPECT_EQ(soil.EvapMaxDepth, 0.3);
    // The text value is divided by 3600000 before it is stored: 36 becomes 1e-5, and the 7.2 of
    // MacroCapacity becomes 2e-6.
    EXPECT_EQ(soil.PMacroThresh, 36 / 3600000.0);
    EXPECT_EQ(soil.MacroCapacity, 7.2 / 3600000.0);
    EXPECT_EQ(soil.CapacityRedu, 0.5);
    EXPECT_EQ(soil.MacroDepth, 0.8);
    EXPECT_EQ(soil.KMinFrozenSoil, 1e-8);
    // This is the natural logarithm, about -18.42.
    EXPECT_EQ(soil.logKMinFrozenSoil, std::log(1e-8));
    EXPECT_EQ(soil.sand, 0.5);
    // The seventh fraction brings the sum to 1.00005 and the block is still accepted, so the check
    // for a sum of 1.0 has a tolerance. A sum of 0.9 is refused in the failure cases.
    EXPECT_EQ(soil.stones4, 0.00005);
    // The two digits at the end of the key are the index, so SU_PAR03 fills element 3. Elements
    // without a key stay 0.
    EXPECT_EQ(soil.SU_PAR, (std::array<double, 11>{0, 0, 0, 4.5, 0, 0, 0, 0, 0, 0, 7}));
    // With "layers = 3 2" the first value goes to elements 0 to 3 and the second to elements 4 and
    // 5.
    EXPECT_EQ(soil.Par_m, (std::vector<double>{0.4, 0.4, 0.4, 0.4, 0.35, 0.35}));
    EXPECT_EQ(soil.Par_tau, (std::vector<double>{0.3, 0.3, 0.3, 0.3, 0.6, 0.6}));
    EXPECT_EQ(soil.DryHeatCapacity, (std::vector<double>{800, 800, 800, 800, 900, 900}));
    EXPECT_EQ(soil.DryDensity, std::vector<double>(6, 1500));
    EXPECT_EQ(soil.DryThermalConduct[5], 0.3);

    // The last "ksat" is the one inside "ksat_topmodel". Layer middles lie at 0.25, 0.75,
    // 1.25, 2.0 and 3.0 m; inside the horizons at 0.25, 0.75, 1.25 and 0.5, 1.5 m. The
    // fifth layer lies deeper than 2 m and keeps its value.
    ASSERT_EQ(soil.ksat.size(), 6u);
    // Unlike in a single-line entry, element 0 holds the horizon value without any recession.
    EXPECT_EQ(soil.ksat[0], 1e-4);
    EXPECT_DOUBLE_EQ(soil.ksat[1], 1e-4 * std::pow(0.5, 0.25));
    EXPECT_DOUBLE_EQ(soil.ksat[2], 1e-4 * std::pow(0.5, 0.75));
    EXPECT_DOUBLE_EQ(soil.ksat[3], 1e-4 * std::pow(0.5, 1.25));
    // The depth restarts at the top of the horizon: layer 4 spans 1.5 to 2.5 m, so its middle lies
    // 0.5 m into the second horizon. Its middle in the whole profile is exactly 2.0 m, which still
    // recedes.
    EXPECT_DOUBLE_EQ(soil.ksat[4], 1e-5 * std::pow(0.8, 0.5));
    // Here a deep layer gets the full value of its horizon, whereas single-line entries carry down
    // the last reduced value.
    EXPECT_EQ(soil.ksat[5], 1e-5);
    EXPECT_EQ(capture.Take(), "");
}

TEST_F(SoilTableTest, BlockEdgeValues) {
    // A horizon without layers takes its value and gives it to no layer; a frozen-soil
    // minimum of 0 has no logarithm.
    const auto table = Read(
        "1\n"
        "4 gap { method = MultipleHorizons; layers = 2 0 1; ksat = 1e-5 7 3e-6; theta_sat = 0.4;"
        " theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness = 0.2; KMinFrozenSoil = 0; }\n");
    const SoilTypeRecord& soil = table[1];
    EXPECT_EQ(soil.horizonCount, 3);
    // Values are matched by horizon position. If the empty horizon were skipped while reading the
    // list, layer 3 would get 7 instead of 3e-6.
    EXPECT_EQ(soil.ksat, (std::vector<double>{1e-5, 1e-5, 1e-5, 3e-6}));
    EXPECT_EQ(soil.KMinFrozenSoil, 0.0);
    // A minimum of 0 gets this fixed value, which differs from the -20.0 kept when the key is
    // absent.
    EXPECT_EQ(soil.logKMinFrozenSoil, -27.631);
}

TEST_F(SoilTableTest, BlockOpensOnAnyOfItsMarkers) {
    const std::string items =
        " layers = 2; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05; alpha = 2; Par_n = 1.5; thickness = 0.2;\n";
    // The first line of an entry decides its form. In turn it holds the keyword, the opening
    // brace, and only the word "method", with the brace following later. The single-line entry at
    // the end can be read correctly only if each block was consumed up to its closing brace. All
    // four have 2 layers because a table with unequal layer counts is refused.
    const auto table = Read("4\n"
                            "1 first MultipleHorizons\n{\n" + items + "}\n"
                            "2 second {\n method = MultipleHorizons;\n" + items + "}\n"
                            "3 third method =\n MultipleHorizons;\n{" + items + "}\n"
                            "4 fourth 20 30 0.0001 300 1 0.43 0.078 3.6 1.56 2 0.3 100 0.5\n");
    ASSERT_EQ(table.size(), 5u);
    const std::vector<std::string> names = {"", "first", "second", "third", "fourth"};
    for (int j = 1; j <= 4; ++j) {
        EXPECT_EQ(table[j].code, j);
        EXPECT_EQ(table[j].name, names[j]);
        EXPECT_EQ(table[j].layerCount, 2);
    }
    EXPECT_EQ(table[3].method, 0);
    EXPECT_EQ(table[4].method, 1);
}

// In these cases, code 17 belongs to an unreadable count, 30 to single-line entries and unequal
// layer counts, 29 to block entries, 110 to grain size fractions and 131 to an unsupported method.
struct FailureCase {
    // Becomes the last part of the test name, so it has to be unique and made of letters and
    // digits.
    const char* name;
    std::string section;  // text after the section header
    int code;
    std::string message;  // part of the console text
};

// GoogleTest finds this overload through the namespace of FailureCase, so it has to stay beside
// the type. It keeps the long section texts out of the test listing.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SoilTableFailure : public SoilTableTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(SoilTableFailure, IsRefusedWithItsCodeAndMessage) {
    const FailureCase& c = GetParam();
    const int code = ThrownCode([&] { Read(c.section); });
    EXPECT_EQ(code, c.code);
    const std::string console = capture.Take();
    EXPECT_NE(console.find(c.message), std::string::npos) << console;
}

// A block entry of soil 5 with every required key, before the given items.
std::string Block(const std::string& items, const std::string& layers = "2 3") {
    // Given items come last, so a horizon key repeated there overrides the one above: " theta_res
    // = 0.05 0.45;" makes horizon 2 fail against its theta_sat of 0.45 while horizon 1 still
    // passes.
    return "5 b {\n method = MultipleHorizons;\n layers = " + layers +
           ";\n ksat = 1e-5;\n theta_sat = 0.4 0.45;\n theta_res = 0.05;\n alpha = 2;\n Par_n = 1.5;\n"
           " thickness = 0.2;\n" + items + "}\n";
}
// Error messages quote a block from its first brace. This repeats what Block builds from there up
// to the added items, with the default layers, so a change in one needs the same change in the
// other.
const std::string kBlockText =
    "{\n method = MultipleHorizons;\n layers = 2 3;\n ksat = 1e-5;\n theta_sat = 0.4 0.45;\n theta_res = 0.05;\n"
    " alpha = 2;\n Par_n = 1.5;\n thickness = 0.2;\n";

// Too long for the name column, so the line is refused, although its code 1 has been read and is
// named in the message.
const std::string kTooLongName(200, 'x');

// Messages name the code of an entry once it has been read and otherwise its position: the blank
// second entry is reported as code 2, and the block starting with "b" as code 1. "methodsoil"
// contains "method" and is therefore taken for a block; the "}" on its line closes it at once, and
// the absent keyword then gives code 29. ThinLayers fails because 0.08 m is less than twice the
// top layer, 0.1 m. The parameter limits are strict: equal theta values are refused, and so is
// Par_n = 1, which gives Par_m = 0.
INSTANTIATE_TEST_SUITE_P(
    SoilTable, SoilTableFailure,
    testing::Values(
        FailureCase{"CountNotANumber", "many\n", 17,
                    "error in control file, number of soil types in [soil_table]; defaultininot found!"},
        FailureCase{"UnequalLayerCounts",
                    "2\n1 a 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 8 0.3 100 0.5\n"
                    "2 b 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 10 0.3 100 0.5\n",
                    30,
                    "the numbers of soil layers has to be equal for all soil types\n(here: soil type 2: 10 "
                    "layers, but soil type 1: 8 layers)\n\n\n"},
        FailureCase{"UnequalLayersOfLineAndBlock", "2\n" + kLoamLine + Block("", "2 4"), 30,
                    "(here: soil type 5: 6 layers, but soil type 1: 5 layers)"},
        FailureCase{"MethodOtherThanOne", "1\n1 a 20 30 1e-4 300 2 0.43 0.078 3.6 1.56 8 0.3 100 0.5\n", 131,
                    "error reading soil parameters for soil type 1: only old method 1 (van-Genuchten Parameter) is "
                    "supported in Pluvo newer than 6.4.\nUse the new soil type table format instead.\n"},
        FailureCase{"ThinLayers", "1\n1 a 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 8 0.08 100 0.5\n", 30,
                    "\nerror soil type 1:\nthickness of single layers (here 0.08 m)\nhas to be at minimum twice as "
                    "thick as the\nthickness of the top layer (here 0.05 m)\n"},
        FailureCase{"UnreadableColumn", "1\n1 a 20 30 1e-4 300 1 0.43 0.078 abc 1.56 8 0.3 100 0.5\n", 30,
                    "soil table code 1: some values could not be read\n"
                    "1 a 20 30 1e-4 300 1 0.43 0.078 abc 1.56 8 0.3 100 0.5\n"},
        FailureCase{"MissingColumns", "1\n1 a 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 8\n", 30,
                    "soil table code 1: some values could not be read\n1 a 20 30"},
        FailureCase{"EmptyLineNamesItsPosition", "2\n" + kLoamLine + "\n", 30,
                    "soil table code 2: some values could not be read\n\n"},
        FailureCase{"OneLayer", "1\n1 a 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 1 0.3 100 0.5\n", 30,
                    "soil table code 1: some values could not be read\n"},
        FailureCase{"NegativeLayers", "1\n1 a 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 -3 0.3 100 0.5\n", 30,
                    "soil table code 1: some values could not be read\n"},
        FailureCase{"LongName", "1\n1 " + kTooLongName + " 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 5 0.3 100 0.5\n",
                    30, "soil table code 1: some values could not be read\n"},
        FailureCase{"LineThetaSatNotAboveThetaRes", "1\n1 a 20 30 1e-4 300 1 0.3 0.3 3.6 1.56 5 0.3 100 0.5\n", 30,
                    "soil type 1 (a): van Genuchten parameters without meaning: theta_sat (0.3) must be greater "
                    "than theta_res (0.3)\n1 a 20"},
        FailureCase{"LineNOfOneGivesNoM", "1\n1 a 20 30 1e-4 300 1 0.43 0.078 3.6 1 5 0.3 100 0.5\n", 30,
                    "soil type 1 (a): van Genuchten parameters without meaning: Par_m = 1 - 1 / Par_n (0) must be "
                    "greater than 0"},
        FailureCase{"NameWithMethodButNoKeyword", "1\n1 methodsoil 20 30 1e-4 300 1 0.43 0.078 3.6 1.56 5 0.3 }\n",
                    29, "soil table definition method unknown 1 methodsoil 20"},
        FailureCase{"BlockWithoutRequiredKey",
                    "1\n5 b { method = MultipleHorizons; layers = 2; ksat = 1e-5; theta_sat = 0.4; theta_res = 0.05;"
                    " Par_n = 1.5; thickness = 0.2; }\n",
                    29,
                    "Soil table code 5: some values could not be read\n{ method = MultipleHorizons; layers = 2;"},
        FailureCase{"BlockWithoutCode", "1\nb MultipleHorizons { layers = 2; }\n", 29,
                    "Soil table code 1: some values could not be read\nb MultipleHorizons {"},
        FailureCase{"BlockValueWithoutNumber", "1\n" + Block(" maxratio = many;\n"), 29,
                    "Soil table code 5: some values could not be read\n" + kBlockText + " maxratio"},
        FailureCase{"BlockWithoutLayers", "1\n" + Block("", "0"), 29,
                    "Soil table code 5: some values could not be read\n"},
        FailureCase{"GrainSizesNotSummingUp", "1\n" + Block(" GrainSizeDist = 0.5 0.2 0.2 0 0 0 0;\n"), 110,
                    "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil "
                    "type: 5\n" + kBlockText + " GrainSizeDist"},
        FailureCase{"NoSand", "1\n" + Block(" GrainSizeDist = 0 0.5 0.5 0 0 0 0;\n"), 110,
                    "Grainsize distribution: fraction of sand must be > 0 \nsoil type: 5\n{"},
        FailureCase{"NegativeFraction", "1\n" + Block(" GrainSizeDist = 0.6 0.5 -0.1 0 0 0 0;\n"), 110,
                    "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: 5"},
        FailureCase{"BlockThetaSatNotAboveThetaRes", "1\n" + Block(" theta_res = 0.05 0.45;\n"), 29,
                    "soil type 5 (b), horizon 2: van Genuchten parameters without meaning: theta_sat (0.45) must be "
                    "greater than theta_res (0.45)"},
        FailureCase{"BlockAlphaZero", "1\n" + Block(" alpha = 2 0;\n"), 29,
                    "soil type 5 (b), horizon 2: van Genuchten parameters without meaning: alpha (0) must be "
                    "greater than 0"},
        FailureCase{"BlockNZero", "1\n" + Block(" Par_n = 0;\n"), 29,
                    "soil type 5 (b), horizon 1: van Genuchten parameters without meaning: Par_n (0) must be "
                    "greater than 0"},
        FailureCase{"BlockNegativeM", "1\n" + Block(" Par_m = 0.3 -0.1;\n"), 29,
                    "soil type 5 (b), horizon 2: van Genuchten parameters without meaning: Par_m (-0.1) must be "
                    "greater than 0"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST_F(SoilTableTest, FileEndingEarlyIsRefused) {
    // Read would append another section, whose header would then be taken for the second entry, so
    // the file is set up directly and ends after entry 1 of 2.
    UseControlFile("[soil_table]\n2\n" + kLoamLine);
    EXPECT_EQ(ThrownCode([&] { ReadSoilTableSection(module, capture.log()); }), 30);
    EXPECT_NE(capture.Take().find("soil table: the control file " + module.symbolFileName +
                                  " ends before soil type entry 2 of 2 in [soil_table]\n"),
              std::string::npos);

    // The block is never closed, so collecting runs into the end of the file. The message quotes
    // the text gathered up to there.
    UseControlFile("[soil_table]\n1\n5 b MultipleHorizons {\n layers = 2;\n");
    EXPECT_EQ(ThrownCode([&] { ReadSoilTableSection(module, capture.log()); }), 29);
    EXPECT_NE(capture.Take().find(" ends inside the block of soil type entry 1 in [soil_table], \"}\" is missing\n"
                                  "5 b MultipleHorizons {\n layers = 2;\n"),
              std::string::npos);
}

TEST_F(SoilTableTest, MissingSectionIsAMissingKey) {
    UseControlFile("[model_time]\n0 24\n");
    // A missing section gives the same code 17 as an unreadable count, but the text shows "(EOF)"
    // where the other case shows the module name.
    EXPECT_EQ(ThrownCode([&] { ReadSoilTableSection(module, capture.log()); }), 17);
    EXPECT_NE(capture.Take().find("error in control file, [soil_table]; (EOF)not found!"), std::string::npos);
}

}  // namespace
