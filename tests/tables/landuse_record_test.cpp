/*
 * Checks a land use record by itself, without reading a table file. A fresh record must hold fixed
 * start values, and its getters must give usable answers before any list is filled. Filled lists
 * carry an extra element at index 0, which the tests set by hand and then look for or skip through
 * the getters. Release must empty the owned lists, keep the linked grids and tolerate a second
 * call.
 */
#include "tables/landuse_record.h"

#include <gtest/gtest.h>

#include "landuse_fixtures.h"

using landuse_fixtures::BlockEntry;
using landuse_fixtures::OneCellGrid;

namespace {

// The table reader relies on these: entry 0 and single-line entries keep them.
TEST(LandUseRecord, ConstructorDefaults) {
    const LandUseRecord r;
    EXPECT_EQ(r.Code, 0);
    EXPECT_EQ(r.Method, 0);
    EXPECT_EQ(r.SampleDayCount, 0);
    EXPECT_EQ(r.MaxSampleDayCount, 0);
    EXPECT_EQ(r.StartVegetationPeriodForBalance, 0);
    EXPECT_EQ(r.StopVegetationPeriodForBalance, 1000);
    EXPECT_EQ(r.JDVegetationResetForBalance, 1);
    EXPECT_EQ(r.JDVegetationWriteForBalance, 0);
    EXPECT_EQ(r.UseInternalParametersMask, 255);
    EXPECT_EQ(r.useInternalParameters, "11111111");
    EXPECT_TRUE(r.StartTimeStacks.empty());
    EXPECT_TRUE(r.PhenoStartGrids.empty());
    EXPECT_TRUE(r.ForcingThresholdGrids.empty());
    EXPECT_TRUE(r.ForcingSumGrids.empty());
    EXPECT_EQ(r.TStart, 0);
    EXPECT_EQ(r.TStartFixPoint, 0);
    EXPECT_FALSE(r.PhenologyActive);
    EXPECT_EQ(r.GetIntercepCap(), -1);
    EXPECT_EQ(r.SoilTillageCount, 0);
    EXPECT_EQ(r.GetSRCultivation(), 0);
    EXPECT_EQ(r.GetSRCropDistX(), 0);
    EXPECT_EQ(r.GetSRKST(), 0);
    EXPECT_EQ(r.GetRootDist(), 0);
    EXPECT_EQ(r.GetHReduDry(), 0);
    EXPECT_STREQ(r.GetName(), "");
    // Index 0 repeats December's 31 days, so month 1 has a predecessor; indices 1 to 12 add up to
    // 365.
    const std::array<int, 13> months{31, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    EXPECT_EQ(LandUseRecord::MonthLengths, months);
}

TEST(LandUseRecord, SoilTillageDays) {
    LandUseRecord r;
    // Start values that no correct answer has, so the checks prove that the call sets both
    // outputs.
    int count = -1;
    const int* days = nullptr;
    // No list (a single-line entry, or a block without the key before the reader's default).
    r.GetSoilTillageDays(count, days);
    EXPECT_EQ(count, 0);
    ASSERT_NE(days, nullptr);
    EXPECT_EQ(days[0], -9999);

    // Index 0 holds the last tillage day moved back one year, 280 - 366 = -86. The count leaves it
    // out: 2 days, but three elements, with the last day at index 2.
    r.SoilTillage = {280 - 366, 100, 280};
    r.SoilTillageCount = 2;
    r.GetSoilTillageDays(count, days);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(days, r.SoilTillage.data());
    EXPECT_EQ(days[2], 280);
}

TEST(LandUseRecord, RoughnessCoefficients) {
    LandUseRecord r;
    double a = 0, b = 0, c = 0;
    // Without coefficients: the values of a block entry without the keys.
    r.GetSRRoughCoeff1(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), std::vector<double>({0.0198, 0.712, 0.142}));
    r.GetSRRoughCoeff2(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), std::vector<double>({0.0198, 0.712, 0.142}));

    // Index 0 is a copy of the third coefficient. The getters must start at index 1 and so give 1,
    // 2, 3 and not 3, 1, 2.
    r.SR_rough_coeff1 = {3, 1, 2, 3};
    r.SR_rough_coeff2 = {6, 4, 5, 6};
    r.GetSRRoughCoeff1(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), std::vector<double>({1, 2, 3}));
    r.GetSRRoughCoeff2(a, b, c);
    EXPECT_EQ(std::vector<double>({a, b, c}), std::vector<double>({4, 5, 6}));
}

TEST(LandUseRecord, ReleaseFreesOwnedDataAndKeepsLinks) {
    LandUseRecord r = BlockEntry(3, {1, -1, 30, 366}, {1, 2, 3, 4});
    r.Name = "forest";
    r.SoilTillage = {-266, 100};
    r.SoilTillageCount = 1;
    r.ForcingThreshold = r.LAI;
    r.SR_rough_coeff1 = {0, 1, 2, 3};
    OneCellGrid start(120);
    r.PhenoStartGrids = start.Link();
    r.Release();
    EXPECT_TRUE(r.Name.empty());
    EXPECT_TRUE(r.useInternalParameters.empty());
    for (const auto* series : {&r.rsc, &r.rs_interception, &r.rs_evaporation, &r.Albedo, &r.LAI, &r.Z0, &r.VCF,
                               &r.RootDepth, &r.AltDep, &r.ForcingThreshold, &r.SR_StemDiameter, &r.SR_ResidCovrg,
                               &r.SR_rough_coeff1, &r.SR_rough_coeff2, &r.NFactor}) {
        EXPECT_TRUE(series->empty());
        // A plain clear() would keep the capacity; 0 shows that the memory itself was given up.
        EXPECT_EQ(series->capacity(), 0u);
    }
    EXPECT_TRUE(r.JulDays.empty());
    EXPECT_TRUE(r.SoilTillage.empty());
    // The record only links to these grids, so Release must leave the list alone.
    EXPECT_FALSE(r.PhenoStartGrids.empty());
    // A second release (the reader's clean-up after a failure) does nothing more.
    r.Release();
    EXPECT_TRUE(r.JulDays.empty());
}

}  // namespace
