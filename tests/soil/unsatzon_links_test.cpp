// The link step of the soil model: flow-time zones, the groundwater links,
// the riverflow table, the runoff arrays and the initial runoff.

#include <gtest/gtest.h>

#include <cmath>

#include "framework/tracer_definition.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

class SoilLinks : public SoilFixture {
protected:
    // Each row is one subbasin, so a cell's row number is also its subbasin code.
    void SetUp() override { MakeCatchment(3, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}); }
    // Linking is kept apart from construction so that a test can set groundwater state in between,
    // which the link step then reads.
    int Link(int tracers = 0) {
        WorkingDirectory here(dir.path());
        int error = -1;
        soil->InitTracers(error, tracers, tracerTable, &registry, 200);
        return error;
    }
    TracerDefinition tracerTable[2];
};

TEST_F(SoilLinks, RunoffArraysExistOnlyAfterTheLink) {
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    // Asking for the runoff before the link throws the code as an int instead of returning a null
    // pointer.
    try {
        soil->GetTotalRunoff();
        ADD_FAILURE() << "no failure";
    } catch (int code) {
        EXPECT_EQ(code, 57);
    }
    EXPECT_NE(Console().find("Qg not initialized (may be, tracer module not linked? -> programmers error!)"),
              std::string::npos);
    ASSERT_EQ(Link(), 0) << Console();
    for (SubbasinTracerArray* array : {soil->GetTotalRunoff(), soil->GetBaseflow(), soil->GetDirectRunoff(),
                                       soil->GetInterflow()}) {
        ASSERT_NE(array, nullptr);
        ASSERT_EQ(array->rows.size(), 1u);  // water only with no tracer
        // Three subbasins counted from 1, with index 0 as an extra entry.
        EXPECT_EQ((*array)[0].size(), 4u);
    }
    EXPECT_EQ(soil->GetRiverflowTable(), nullptr);  // groundwater off
    EXPECT_EQ(soil->QDd.rows.size(), 1u);
    soil->FinishModel(false);
    EXPECT_TRUE(soil->Qg.rows.empty());
}

TEST_F(SoilLinks, InitialTotalRunoffIsTheAreaWeightedBaseflow) {
    Grid& area = AddFilled("RelCellArea", 1);
    area[1][1] = 0.5;
    SectionOptions options;
    // Subbasin 1 gets kelsqlat 2 and maximum baseflow 0.1, subbasin 3 gets -1 and 0.3.
    options.table = "1 3\n1 1\n1 1\n1 1\n2 -1\n0.1 0.3\n0 0\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    // Set before linking, because the initial baseflow is computed there from the distances.
    soil->groundwaterDistance[1][1] = -1;
    soil->groundwaterDistance[1][2] = -2;
    soil->groundwaterDistance[1][3] = -3;
    ASSERT_EQ(Link(), 0) << Console();
    // Each cell gives 0.1 * exp(distance / 2), weighted with its share of 0.5, 1 and 1. That is
    // (0.0303 + 0.0368 + 0.0223) / 2.5 = 0.0358.
    const double expected = (0.5 * 0.1 * std::exp(-0.5) + 0.1 * std::exp(-1.0) + 0.1 * std::exp(-1.5)) / 2.5;
    EXPECT_NEAR(soil->Qg[0][1], expected, 1e-15);
    EXPECT_NEAR(soil->baseflowGrid[1][2], 0.1 * std::exp(-1.0), 1e-15);
    EXPECT_NEAR(soil->Qg[0][3], 0.3, 1e-15);  // kelsqlat below 0: the maximum baseflow
    for (int j = 1; j <= 3; ++j) {
        const ZoneRecord& zone = soil->zoneRecords[j];
        // The link step must leave the zone sums at zero, or its contributions would be carried
        // into the next summation.
        EXPECT_EQ(zone.areaSum + zone.cellCount + zone.areaSum2, 0.0) << j;
    }
    soil->FinishModel(false);
}

TEST_F(SoilLinks, GroundwaterModelGetsTheRiverflowTable) {
    AddFilled("aquifer_thickness_1", 10);
    AddFilled("gw_storage_coeff_1", 0.1);
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    soil->groundwaterActive = 1;
    // With groundwater on, the link step takes the baseflow grid as given. The other two cells of
    // the subbasin hold zero, hence the mean of 0.25 / 3 below.
    soil->baseflowGrid[1][1] = 0.25;
    ASSERT_EQ(Link(), 0) << Console();
    ASSERT_NE(soil->GetRiverflowTable(), nullptr);
    EXPECT_EQ(soil->riverflowTable.size(), 4u);
    EXPECT_EQ(soil->riverDepth, nullptr);
    // An index of 0 means that the table has no such entry. FinishModel removes the grids again,
    // which lets the second model in this test start without them.
    EXPECT_NE(FindEntry("_river_infiltration_"), 0);
    EXPECT_EQ((*table[FindEntry("_river_exfiltration_")].data)[2][2], 0.0);
    EXPECT_NEAR(soil->Qg[0][1], 0.25 / 3, 1e-15);  // the baseflow grid keeps its values
    soil->FinishModel(false);
    EXPECT_EQ(FindEntry("_river_infiltration_"), 0);

    SectionOptions exchange;
    // An exchange needs the river grids, so the same link that succeeded above now ends with 33 at
    // the first one missing.
    exchange.interaction = 1;
    ASSERT_EQ(Construct(exchange), 0) << Console();
    soil->groundwaterActive = 1;
    EXPECT_EQ(Link(), 33);
    EXPECT_NE(Console().find("river_depth not found in memory"), std::string::npos);
    soil->FinishModel(false);
}

TEST_F(SoilLinks, WithoutFlowTimesEverySubbasinHasOneZone) {
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    ASSERT_EQ(Link(), 0) << Console();
    for (int j = 1; j <= 3; ++j) {
        EXPECT_EQ(soil->maxzeit[static_cast<std::size_t>(j)], 1);
        EXPECT_EQ(soil->zoneFZT_QD[0][static_cast<std::size_t>(j)][1].rel, 1.0);
        EXPECT_EQ(soil->zoneFZT_QI[0][static_cast<std::size_t>(j)][1].rel, 1.0);
    }
    EXPECT_NE(ModelLog().find(
                  "flow time distribution will not be calculated since no flow time grid was provided\n"),
              std::string::npos);
    soil->FinishModel(false);
}

TEST_F(SoilLinks, FlowTimesBecomeZones) {
    Grid& area = AddFilled("RelCellArea", 1);
    area[1][3] = 0.5;
    Grid& times = AddFilled("flow_times", 10);
    // Times in seconds become hourly zones, rounded up and at least 1: 0 and 3600 give zone 1,
    // 3601 gives 2 and 10801 gives 4.
    times[1][1] = 0;  // at the outlet: zone 1
    times[1][2] = 3600;
    times[1][3] = 3 * 3600 + 1;
    times[2][1] = 3601;
    ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
    ASSERT_EQ(Link(), 0) << Console();
    // The zone numbers overwrite the seconds in the caller's grid.
    EXPECT_EQ(times[1][1], 1);
    EXPECT_EQ(times[1][3], 4);
    EXPECT_EQ(soil->maxzeit[1], 4);
    EXPECT_EQ(soil->maxzeit[2], 2);
    const auto& zones = soil->zoneFZT_QD[0][1];
    // Subbasin 1 weighs 1 + 1 + 0.5 = 2.5, so zone 1 holds 2 / 2.5 = 0.8 and zone 4 holds 0.5 /
    // 2.5 = 0.2. The empty zones between them are kept with a share of 0.
    EXPECT_NEAR(zones[1].rel, 0.8, 1e-15);
    EXPECT_EQ(zones[2].rel, 0.0);
    EXPECT_NEAR(zones[4].rel, 0.2, 1e-15);
    EXPECT_EQ(zones[4].zonenwert, 4);
    EXPECT_EQ(soil->zoneFZT_QI[0][1][4].rel, zones[4].rel);
    // Weights of zone z and beyond.
    EXPECT_EQ(zones[1].RelCellSum, 2.5);
    EXPECT_EQ(zones[2].RelCellSum, 0.5);
    EXPECT_EQ(zones[4].RelCellSum, 0.5);
    for (const auto& zone : zones) EXPECT_EQ(zone.n, 0.0);
    EXPECT_NE(ModelLog().find("flow time distribution:\nTG\t   1\t(  4\tZonen):\t0.800\t0.000\t0.000\t0.200\n"
                              "TG\t   2\t(  2\tZonen):\t0.667\t0.333\nTG\t   3\t(  1\tZonen):\t1.000\n"),
              std::string::npos)
        << ModelLog();
    soil->FinishModel(false);
}

TEST_F(SoilLinks, FlowTimeFailures) {
    struct Case {
        const char* name;
        double time;       // seconds in row 3
        double rowWeight;  // RelCellArea of row 3
        int code;
        std::string message;
    };
    // 7200 s puts the whole of row 3 into zone 2, which leaves its first zone empty. A weight of 0
    // takes the row out of the distribution although its times are valid.
    const Case cases[] = {
        {"no weight in a subbasin", 10, 0, 6, "all cells in flow_times.asc, subbasin 3 are NODATA!"},
        {"empty first zone", 7200, 1, 61, "in flow-travel-time grid: the first time zone of subbasin 3 has no cells!"},
        {"negative flow time", -1, 1, 6, "flow time -1 of cell (row 3, column 1) in flow_times.asc"},
    };
    Grid& area = AddFilled("RelCellArea", 1);
    Grid& times = AddFilled("flow_times", 10);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int col = 1; col <= 3; ++col) {
            // Linking turns the times into zone numbers in place, so the rows have to be filled
            // again for each case.
            times[1][col] = times[2][col] = 10;
            times[3][col] = c.time;
            area[3][col] = c.rowWeight;
        }
        ASSERT_EQ(Construct(SectionOptions()), 0) << Console();
        EXPECT_EQ(Link(), c.code);
        EXPECT_NE(Console().find(c.message), std::string::npos) << Console();
        soil->FinishModel(false);
    }
}

}  // namespace
