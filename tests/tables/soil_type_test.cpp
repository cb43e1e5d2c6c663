/*
 * Checks SoilTypeRecord by itself, without a control file: its values at creation, the building
 * and release of its layer tables, and the refusal to build from incomplete input. The per-layer
 * vectors have to be filled for elements 0 to layerCount before BuildLayerTables is called. That
 * call allocates the freezing curves too, but leaves them at zero.
 */
#include "tables/soil_type.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(SoilTypeRecord, CreationDefaults) {
    const SoilTypeRecord soil;
    EXPECT_EQ(soil.code, 0);
    EXPECT_EQ(soil.method, 0);
    EXPECT_EQ(soil.layerCount, 0);
    EXPECT_EQ(soil.horizonCount, 0);
    EXPECT_EQ(soil.retentionTableSize, 0);
    EXPECT_EQ(soil.EvapMaxDepth, 0.1);
    EXPECT_EQ(soil.PMacroThresh, 1.0);
    EXPECT_EQ(soil.MacroCapacity, 0.0);
    EXPECT_EQ(soil.MacroDepth, 0.0);
    EXPECT_EQ(soil.CapacityRedu, 1.0);
    EXPECT_EQ(soil.sand, 0.3333);
    EXPECT_EQ(soil.silt, 0.3333);
    EXPECT_EQ(soil.clay, 0.3334);
    EXPECT_EQ(soil.stones1 + soil.stones2 + soil.stones3 + soil.stones4, 0.0);
    EXPECT_EQ(soil.SU_PAR, (std::array<double, 11>{}));
    EXPECT_EQ(soil.KMinFrozenSoil, -1.0);
    EXPECT_EQ(soil.logKMinFrozenSoil, -20.0);
    EXPECT_EQ(soil.freezingCurveMinTemperature, -10.0);
    // 1000 steps down to -10 give a spacing of 0.01 and 1001 points per curve.
    EXPECT_EQ(soil.freezingCurveSteps, 1000);
    EXPECT_TRUE(soil.ksat.empty() && soil.k_recession.empty() && soil.DryDensity.empty());
    EXPECT_TRUE(soil.retentionTheta.empty() && soil.liquidFractionCurve.empty());
}

// Smallest complete input for the build: two layers need three elements in each vector, as element
// 0 is stored too.
SoilTypeRecord TwoLayerSoil() {
    SoilTypeRecord soil;
    soil.layerCount = 2;
    soil.theta_sat.assign(3, 0.4);
    soil.theta_res.assign(3, 0.05);
    soil.alpha.assign(3, 2.0);
    soil.Par_n.assign(3, 1.5);
    soil.Par_m.assign(3, 1.0 - 1.0 / 1.5);
    soil.Par_tau.assign(3, 0.5);
    soil.ksat = {1e-5, 1e-5, 2e-6};
    return soil;
}

TEST(SoilTypeRecord, BuildAllocatesEveryLayerTableAndReleaseFreesThem) {
    SoilTypeRecord soil = TwoLayerSoil();
    soil.BuildLayerTables();
    for (const LayerTableList* list : {&soil.suctionSteps, &soil.retentionTheta, &soil.conductivityTheta,
                                       &soil.relativeConductivity}) {
        EXPECT_EQ(list->layers(), 3);
        // The default table size of 30 gives 31 entries, since both ends are stored.
        EXPECT_EQ(list->length(), 31);
    }
    for (const LayerTableList* list :
         {&soil.liquidFractionCurve, &soil.freezingSlopeCurve, &soil.freezingShiftCurve}) {
        EXPECT_EQ(list->layers(), 3);
        EXPECT_EQ(list->length(), 1001);
        EXPECT_EQ(list->Table(2)[500], 0.0);  // allocated, filled only by the freezing build
    }
    EXPECT_EQ(soil.GetKsat()[2], 2e-6);

    soil.Release();
    EXPECT_TRUE(soil.retentionTheta.empty() && soil.freezingShiftCurve.empty());
    EXPECT_TRUE(soil.ksat.empty() && soil.theta_sat.empty() && soil.name.empty());
    // Release empties the vectors, tables and name but leaves this number, so layerCount no longer
    // tells whether layer data exist.
    EXPECT_EQ(soil.layerCount, 2);
}

TEST(SoilTypeRecord, BuildRefusesMissingLayerValues) {
    SoilTypeRecord negative = TwoLayerSoil();
    negative.layerCount = -1;
    EXPECT_THROW(negative.BuildLayerTables(), std::length_error);

    SoilTypeRecord shortArray = TwoLayerSoil();
    // Two elements cover only indices 0 and 1, while layer 2 needs a third.
    shortArray.Par_tau.resize(2);
    EXPECT_THROW(shortArray.BuildLayerTables(), std::length_error);

    SoilTypeRecord soil = TwoLayerSoil();
    // The tables are built first, so the refusals below come from the indices alone: 3 lies beyond
    // the last layer, 2, and -1 lies below element 0.
    soil.BuildLayerTables();
    EXPECT_THROW(soil.BuildFreezingCurves(3, 125.0), std::length_error);
    EXPECT_THROW(soil.BuildRetentionTables(-1), std::length_error);
}

}  // namespace
