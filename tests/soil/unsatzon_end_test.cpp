// Tables set from outside the soil model, the pumping limit and the lake
// cells of the initial state.

#include <gtest/gtest.h>

#include <vector>

#include "soil/external_table.h"
#include "tables/irrigation_table.h"
#include "tables/landuse_record.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Three layers of 0.1 m below a surface at 100 m, theta_sat 0.4.
class ExternalTable : public SoilFixture {
protected:
    void SetUp() override {
        MakeSoil(3, 0.1);
        // The pore space that drains between saturation, 0.4, and field capacity. A falling table
        // frees this share of the height it passes.
        n = 0.4 - soils[1].GetThetaFromSuction(1, groundwater_column::kFieldCapacitySuction);
    }
    groundwater_column::Store StoreOf(std::vector<double>& theta) {
        return {&soils[1], 3, std::span<const double>(z), std::span<double>(theta)};
    }
    // Layer l lies between z[l - 1] and z[l], so 99.85 is in layer 2 and 99.7 is the bottom of the
    // profile.
    std::vector<double> z{100, 99.9, 99.8, 99.7};
    double n = 0;  // drainable pore space of every layer
};

struct ImposeCase {
    const char* name;
    int f;
    double oldTable, table;
    double balanceN, balanceMm;  // balance = balanceN x n + balanceMm
    // The layer of the new table, or 0 when the table stays or rises within its layer. A fall
    // reports the layer even if it has not changed.
    int level;
    // The table after the cut at the profile bottom: 95 becomes 99.7, while 100.5 above the
    // surface is kept.
    double cutTable;
};

class ExternalTableMoves : public ExternalTable, public testing::WithParamInterface<ImposeCase> {};

// A fall frees n over its height: 99.85 to 99.82 gives -30 mm x n. A rise fills the missing 0.4 -
// 0.3: 99.72 to 99.78 takes 60 mm x 0.1 = 6 mm. When it leaves a layer, that layer is filled over
// its whole thickness, so 99.75 to 99.85 takes 100 x 0.1 = 10 mm in layer 3 and 50 x 0.1 = 5 mm in
// layer 2, together 15 mm.
TEST_P(ExternalTableMoves, HandValuesAndTheColumnChangesByTheBalance) {
    const ImposeCase& p = GetParam();
    std::vector<double> theta{0, 0.3, 0.3, 0.3};
    const std::vector<double> before = theta;
    groundwater_column::Store store = StoreOf(theta);
    const external_table::Imposed result = external_table::ImposeTable(store, p.f, p.oldTable, p.table);
    EXPECT_NEAR(result.balance, p.balanceN * n + p.balanceMm, 1e-9);
    EXPECT_EQ(result.level, p.level);
    EXPECT_DOUBLE_EQ(result.table, p.cutTable);
    // The change of the column in mm, which must equal the balance; otherwise water would appear
    // or vanish without being booked.
    double change = 0;
    for (int l = 1; l <= 3; ++l) {
        change += 1000 * (theta[l] - before[l]) * 0.1;
        EXPECT_LE(theta[l], 0.4 + 1e-12) << l;
    }
    EXPECT_NEAR(change, result.balance, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExternalTableMoves,
    testing::Values(ImposeCase{"falls_within_its_layer", 2, 99.85, 99.82, -30, 0, 2, 99.82},
                    ImposeCase{"falls_across_layers", 1, 99.95, 99.75, -200, 0, 3, 99.75},
                    ImposeCase{"below_the_profile_is_cut", 1, 99.95, 95, -250, 0, 3, 99.7},
                    ImposeCase{"stays", 2, 99.85, 99.85, 0, 0, 0, 99.85},
                    ImposeCase{"rises_within_its_layer", 3, 99.72, 99.78, 0, 6, 0, 99.78},
                    ImposeCase{"rises_across_layers", 3, 99.75, 99.85, 0, 15, 2, 99.85},
                    ImposeCase{"above_the_surface_from_layer_1", 1, 99.95, 100.5, 0, 10, 0, 100.5},
                    ImposeCase{"above_the_surface_from_below", 3, 99.75, 100.2, 0, 30, 1, 100.2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ExternalTable, LayerOfAStartLevelOfZeroIsTheFirstUnsaturatedFromBelow) {
    std::vector<double> theta{0, 0.4, 0.3, 0.4};
    const groundwater_column::Store store = StoreOf(theta);
    // Layer 3 is saturated, so the search from below stops at layer 2. A start level other than 0
    // is taken as it is with its fraction cut off: 3.7 gives 3, not 4.
    EXPECT_EQ(external_table::TableLayer(store, 0), 2);
    EXPECT_EQ(external_table::TableLayer(store, 3.7), 3);
}

TEST_F(ExternalTable, PumpingLimitOfTheLayersFromTheTableDown) {
    // Layers 2 and 3 count in full, each with 0.1 m = 100 mm times n. A start at 4 is below the
    // last layer and leaves nothing to sum.
    EXPECT_NEAR(external_table::MaxPumping(soils[1], 2), 2 * 100 * n, 1e-9);
    EXPECT_EQ(external_table::MaxPumping(soils[1], 4), 0.0);
}

class SoilEdges : public SoilFixture {
protected:
    double Water(int r, int c) const {
        double sum = 0;
        for (int l = 1; l <= 3; ++l) sum += soil->thetaStack[r][c][l] * 0.1;
        return sum;
    }
};

// Cell 1 has no external table and keeps a balance of 0, cell 2 has one below the profile that is
// cut to the bottom, and cell 3 lies outside the catchment and stays nodata.
TEST_F(SoilEdges, ExternalTableOnTheGrid) {
    MakeCatchment(1, 3, {1, 1, kNodata});
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    soil->gwTableExtern[1][1] = kNodata;
    soil->gwTableExtern[1][2] = 50;  // below the profile
    soil->baseflowGrid[1][2] = 1e-6;
    const double water = Water(1, 2);
    soil->ApplyExternalGroundwaterTable(60);
    EXPECT_EQ(soil->externalGroundwaterTable, 1);
    EXPECT_EQ(soil->balanceGrid[1][1], 0.0);
    const double bottom = soil->geodeticHeadStack[1][2][3];
    EXPECT_EQ(soil->gwTableExtern[1][2], bottom);
    // The distance is counted from the surface at 100 m and is negative below it.
    EXPECT_DOUBLE_EQ(soil->groundwaterDistance[1][2], bottom - 100);
    EXPECT_EQ(soil->groundwaterLevel[1][2], 3);
    EXPECT_EQ(soil->baseflowGrid[1][2], 0.0);
    EXPECT_NEAR(1000 * (Water(1, 2) - water), soil->balanceGrid[1][2], 1e-9);
    EXPECT_EQ(soil->balanceGrid[1][3], kNodata);
    EXPECT_EQ(soil->groundwaterDistance[1][3], kNodata);
    soil->FinishModel(false);
}

TEST_F(SoilEdges, MaxPumpingPerCell) {
    MakeCatchment(1, 3, {1, 1, 1});
    std::vector<IrrigationRule> rules(2);
    rules[0].code = 1;
    rules[1].method = 3;
    std::vector<LandUseRecord> uses(2);
    // The settings take plain pointers into these vectors, so both vectors must live until the
    // model is finished.
    settings.irrigationTable = rules.data();
    settings.landUseTable = uses.data();
    AddFilled("irrigation_codes", 1);
    Grid& regions = AddFilled("MPIRegions", 0);
    // Cells with region 0 are computed; this one gets nodata although it belongs to the catchment.
    regions[1][3] = 1;
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    const double n = 0.4 - soils[1].GetThetaFromSuction(1, groundwater_column::kFieldCapacitySuction);
    soil->groundwaterLevel[1][1] = 2;
    soil->groundwaterLevel[1][2] = 4;  // below the soil type's last layer
    soil->ComputeMaxPumping();
    EXPECT_NEAR(soil->maxPumping[1][1], 2 * 100 * n, 1e-9);
    EXPECT_EQ(soil->maxPumping[1][2], 0.0);
    EXPECT_EQ(soil->maxPumping[1][3], kNodata);
    soil->FinishModel(false);
}

struct LakeCase {
    const char* name;
    int method;
    double threshold;  // mm of stored pond that still gives no reset
};

class SoilLakes : public SoilEdges, public testing::WithParamInterface<LakeCase> {};

TEST_P(SoilLakes, ResetSaturatesLakeColumns) {
    const LakeCase& p = GetParam();
    MakeCatchment(1, 3, {1, 1, 1});
    Grid& lakes = AddFilled("lake_codes", 0);
    // A code of 0 is already a lake here and -1 is none, so cell 3 serves as the unsaturated
    // counterpart.
    lakes[1][3] = -1;
    AddFilled("max_ponding_storage", 0.05);
    SectionOptions options;
    options.pond = 1;
    options.after = "[lake_model]\n1 lakes\n" + std::to_string(p.method) + " method\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    // Storage mode 0: every lake cell starts saturated.
    for (int c = 1; c <= 2; ++c) {
        EXPECT_NEAR(Water(1, c), 3 * 0.04, 1e-12) << c;
        EXPECT_EQ(soil->groundwaterLevel[1][c], 1);
        EXPECT_EQ(soil->groundwaterDistance[1][c], 0.0);
    }
    EXPECT_LT(Water(1, 3), 0.12);
    // Method 2 lowers the surface of a lake cell by the pond capacity, 100 - 0.05 = 99.95 m, and
    // sets its slope to 0. Method 1 leaves the grids alone.
    EXPECT_EQ(elevation[1][1], p.method == 2 ? 100 - 0.05 : 100);
    EXPECT_EQ(elevation[1][3], 100);
    if (p.method == 2) {
        EXPECT_EQ((*soil->slopeAngle)[1][1], 0.0);
    }

    // A stored state: only a pond above the threshold resets.
    soil->storageMode = 1;
    for (int c = 1; c <= 2; ++c)
        for (int l = 1; l <= 3; ++l) soil->thetaStack[1][c][l] = 0.3;
    // A pond exactly at the threshold must not reset its column, and 0.01 mm more must. The level
    // of 3 set below would turn into 1 on a reset, so it shows, with the water of 3 x 0.1 x 0.3 =
    // 0.09 m, that cell 1 was left as stored.
    soil->pondingStorage[1][1] = p.threshold;
    soil->pondingStorage[1][2] = p.threshold + 0.01;
    soil->groundwaterLevel[1][1] = 3;
    soil->ReadLakeModel("[lake_model]");
    EXPECT_NEAR(Water(1, 1), 0.09, 1e-12);
    EXPECT_EQ(soil->groundwaterLevel[1][1], 3);
    EXPECT_NEAR(Water(1, 2), 0.12, 1e-12);
    soil->FinishModel(false);
}

INSTANTIATE_TEST_SUITE_P(Methods, SoilLakes,
                         testing::Values(LakeCase{"keep_grids", 1, 1.0}, LakeCase{"adjust_grids", 2, 0.3}),
                         [](const auto& info) { return std::string(info.param.name); });

struct LakeErrorCase {
    const char* name;
    int pond;
    std::string section;
    int code;
    const char* text;
};

class SoilLakeErrors : public SoilEdges, public testing::WithParamInterface<LakeErrorCase> {};

// The lake grid is present in every case, which makes the section required: leaving it out ends
// with 17, and a setting that does not fit ends with 215. Without that grid, as in the next test,
// the section is not asked for.
TEST_P(SoilLakeErrors, EndWithTheirCode) {
    const LakeErrorCase& p = GetParam();
    MakeCatchment(1, 2, {1, 1});
    AddFilled("lake_codes", 0);
    AddFilled("max_ponding_storage", 0.05);
    SectionOptions options;
    options.pond = p.pond;
    options.after = p.section;
    EXPECT_EQ(Construct(options), p.code);
    EXPECT_NE(Console().find(p.text), std::string::npos) << Console();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SoilLakeErrors,
    testing::Values(LakeErrorCase{"pond_off", 0, "[lake_model]\n1 lakes\n1 method\n", 215,
                                  "pond_use must be set in unsatzon_model\nfor using the [lake_model]"},
                    LakeErrorCase{"method_3", 1, "[lake_model]\n1 lakes\n3 method\n", 215,
                                  "Allowed values are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN)."},
                    LakeErrorCase{"no_section", 1, "", 17, "[lake_model]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SoilEdges, WithoutLakeGridLakesStayOff) {
    MakeCatchment(1, 2, {1, 1});
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    EXPECT_NE(Console().find("no LAKE-grid was found in unsatzon_model\nLake modelling is switched off for "
                             "unsatzon_model."),
              std::string::npos);
    EXPECT_EQ(soil->lakeSwitch, 0);
    soil->FinishModel(false);
}

}  // namespace
