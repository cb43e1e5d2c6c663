// The runoff components per subbasin: the flow-time zones on the way to the
// outlet, the linear storages, baseflow and total runoff, and the begin and
// end of a step around them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/tracer_definition.h"
#include "unsatzon_fixture.h"

using namespace soil_testing;

namespace {

// Steps are driven by hand through Begin, SubSteps and End, as the model would do it. Build
// constructs the module and links the tracers, which has to come before the first End. Water gets
// in either as rain, through the sub-steps, or through Deliver, which fills the first flow-time
// zone directly between Begin and End. End turns the zones into QD and QI, passes these through
// the linear storages to QDd and QIi, and adds the baseflow QBb to give Qg. Each row of the grid
// is one subbasin, so subbasin 1 is cells (1,1) to (1,3).
class SoilRunoff : public SoilFixture {
protected:
    void SetUp() override { MakeCatchment(3, 3, {1, 1, 1, 2, 2, 2, 3, 3, 3}); }

    // Constructs and links; `from` is replaced by `to` in the control file.
    int Build(const SectionOptions& options = SectionOptions(), int substeps = 1, const std::string& from = "",
              const std::string& to = "") {
        std::string text = ControlText(options);
        // A `from` that does not occur in the text makes replace throw std::out_of_range, so a
        // mistyped setting cannot pass unnoticed.
        if (!from.empty()) text.replace(text.find(from), from.size(), to);
        testing_support::WriteFile(dir / "run.ctl", text);
        WorkingDirectory here(dir.path());
        int error = 0;
        soil = ConstructModule<unsatzonmodellklasse>(error, log, settings, substeps, std::span<SoilTypeRecord>(soils));
        // A failed construction returns at once, since there is no module to link.
        if (error != 0) return error;
        soil->InitTracers(error, 0, tracerTable, &registry, 200);
        return error;
    }
    void Begin(std::int64_t hour = 12) {
        WorkingDirectory here(dir.path());
        soil->BeginTimeStep(hour, 5, 4, 2021);
    }
    void SubSteps() {
        WorkingDirectory here(dir.path());
        // One call for each sub-step of the interval, so the loop fits whatever count was given to
        // Build.
        for (int k = 0; k < soil->GetSubstepCount(); ++k) soil->Step(12, 5, 4, 2021);
    }
    void End() {
        WorkingDirectory here(dir.path());
        soil->EndTimeStep(0, 0, 0, 0);
    }
    // Zone 1 of subbasin j delivers `value` (mm) over a weight of 3 cells.
    void Deliver(std::vector<std::vector<FlowTimeZoneRecord>>& zones, int j, double value) {
        FlowTimeZoneRecord& zone = zones[static_cast<std::size_t>(j)][1];
        zone.RelCellSum = 3;
        // The record keeps a weighted sum, not a mean: 12.5 mm over a weight of 3 is stored as
        // 37.5.
        zone.sx = 3 * value;
    }
    double Sum(int j) const { return soil->QDd[0][j] + soil->QIi[0][j] + soil->QBb[0][j]; }
    // Despite its name, cellCount holds the weighted sum of the values, and areaSum2 the weight to
    // divide by. The weight must not be zero.
    static double Mean(const ZoneRecord& record) { return record.cellCount / record.areaSum2; }

    TracerDefinition tracerTable[2];
};

TEST_F(SoilRunoff, LinearStoragesFollowTheExactSolution) {
    struct Case {
        const char* name;
        double kelsqd;  // min
        double kelsqi;
        int surfaceRouting;
    };
    const Case cases[] = {{"an hour and ten hours", 60, 600, 0}, {"no retention", 0, 0, 0},
                          {"surface routing bypasses the storages", 60, 600, 1}};
    const double burst = 12.5;  // mm of direct runoff in the first step
    const double inflow = 0.8;  // mm of interflow in every step
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(Build(), 0) << Console();
        soil->kelsqd[1] = c.kelsqd;
        soil->kelsqi[1] = c.kelsqi;
        soil->SetSurfaceRoutingActive(c.surfaceRouting);
        // Recession constants are in minutes and the step is 60 minutes long: 60 keeps exp(-1) =
        // 0.368 of the content, 600 keeps exp(-0.1) = 0.905. A constant of 0 gives exp(-infinity)
        // = 0, so nothing is held back.
        const double mD = c.surfaceRouting ? 0 : std::exp(-60 / c.kelsqd);
        const double mI = c.surfaceRouting ? 0 : std::exp(-60 / c.kelsqi);
        double released = 0;
        double content = 0;
        // After 400 steps exp(-400) of the burst is left, far below the tolerance of the balance
        // after the loop.
        for (int n = 1; n <= 400; ++n) {
            Begin();
            // The burst is set in the first step only. The formula below holds only if a delivered
            // zone is emptied and not counted again in the next step.
            if (n == 1) Deliver(soil->zoneFZT_QD[0], 1, burst);
            Deliver(soil->zoneFZT_QI[0], 1, inflow);
            End();
            const double out = soil->QDd[0][1];
            // For the constant of 60 min, step 1 releases 12.5 * 0.632 = 7.90 mm and step 2
            // releases 7.90 * 0.368 = 2.91 mm. Without retention pow(0, 0) = 1 lets the whole
            // burst out in step 1, and later powers are 0.
            ASSERT_NEAR(out, burst * (1 - mD) * std::pow(mD, n - 1), 1e-12 * burst) << n;
            // A steady inflow fills the storage until outflow equals inflow: with 600 min the
            // first step gives 0.8 * 0.095 = 0.076 mm, and the value climbs towards 0.8.
            ASSERT_NEAR(soil->QIi[0][1], inflow * (1 - std::pow(mI, n)), 1e-12) << n;
            if (c.surfaceRouting) {
                ASSERT_EQ(out, soil->QD[0][1]);
                ASSERT_EQ(soil->QIi[0][1], soil->QI[0][1]);
            }
            // The stored water changes by inflow minus outflow.
            const double stored = mD < 1 ? out * mD / (1 - mD) : 0;
            ASSERT_NEAR(stored - content, soil->QD[0][1] - out, 1e-12) << n;
            content = stored;
            released += out;
            ASSERT_DOUBLE_EQ(soil->Qg[0][1], Sum(1));
            // The statistics must hold the values after retention, not those that reach the
            // storages.
            ASSERT_DOUBLE_EQ(Mean(soil->statistics[unsatzonmodellklasse::kDirectRunoff].sums[1]), out);
            ASSERT_DOUBLE_EQ(Mean(soil->statistics[unsatzonmodellklasse::kInterflow].sums[1]), soil->QIi[0][1]);
            ASSERT_DOUBLE_EQ(Mean(soil->statistics[unsatzonmodellklasse::kTotalRunoff].sums[1]), soil->Qg[0][1]);
        }
        EXPECT_NEAR(released, burst, 1e-12 * burst);
        // Subbasins without inflow stay dry.
        EXPECT_EQ(soil->Qg[0][2], 0.0);
        // Each case ends its run before Build replaces the module, so storages start empty again.
        soil->FinishModel(false);
    }
}

TEST_F(SoilRunoff, WithoutFlowTimesDirectRunoffIsTheAreaWeightedMeanOfTheStep) {
    Grid& area = AddFilled("RelCellArea", 1);
    area[1][1] = 0.5;
    // The entry's grid is changed in place, so the module sees the new rain without a new table
    // entry.
    Grid& rain = *table[FindEntry("precipitation")].data;
    rain[1][1] = 300;
    rain[1][3] = 200;
    ASSERT_EQ(Build(), 0) << Console();
    // Without retention QDd equals QD, which leaves the averaging as the only thing tested.
    soil->kelsqd[1] = 0;
    Begin();
    SubSteps();
    End();
    const Grid& direct = soil->directflow;
    // The product is positive only if both cells give off direct runoff; with a dry cell the
    // weights would not be put to the test.
    ASSERT_GT(direct[1][1] * direct[1][3], 0.0);
    // The sum is divided by the weight 2.5, not by three cells. Runoffs of 10, 0 and 5 mm would
    // give (5 + 0 + 5) / 2.5 = 4 mm, where a plain mean gives 5.
    EXPECT_NEAR(soil->QD[0][1], (0.5 * direct[1][1] + direct[1][2] + direct[1][3]) / 2.5, 1e-12);
    EXPECT_EQ(soil->QDd[0][1], soil->QD[0][1]);
    soil->FinishModel(false);
}

TEST_F(SoilRunoff, BurstOfTheFourthZoneArrivesThreeStepsLaterOverTheWholeSubbasin) {
    Grid& times = AddFilled("flow_times", 100);
    // A zone spans one hour of flow time. One second past a full hour is enough for the next zone:
    // 7201 s lies in zone 3, 10801 s in zone 4.
    times[1][2] = 2 * 3600 + 1;  // zone 3
    times[1][3] = 3 * 3600 + 1;  // zone 4
    Grid& rain = *table[FindEntry("precipitation")].data;
    rain[1][3] = 300;
    ASSERT_EQ(Build(), 0) << Console();
    ASSERT_EQ(soil->maxzeit[1], 4);
    soil->kelsqd[1] = 0;
    std::vector<double> delivered;
    double burst = 0;
    for (int n = 1; n <= 6; ++n) {
        Begin();
        SubSteps();
        if (n == 1) {
            // The runoff is read after the sub-steps, and the rain is then switched off, so that a
            // single burst travels through the zones.
            burst = soil->directflow[1][3];
            rain[1][3] = 0;
        }
        End();
        delivered.push_back(soil->QD[0][1]);
    }
    ASSERT_GT(burst, 0.0);
    // The water moves up one zone per step, so zone 4 empties in the fourth step. The one cell's
    // burst is spread over all three cells of the subbasin, hence burst / 3.
    const std::vector<double> expected = {0, 0, 0, burst / 3, 0, 0};
    for (std::size_t n = 0; n < expected.size(); ++n) EXPECT_NEAR(delivered[n], expected[n], 1e-12) << n + 1;
    soil->FinishModel(false);
}

TEST_F(SoilRunoff, ZonesCarryAllWaterOfEverySubStep) {
    // Whatever the zones and the sub-steps, what the cells give off reaches
    // the outlet or is still on its way; nothing is made in the first steps.
    Grid& times = AddFilled("flow_times", 100);
    times[1][2] = 3601;
    times[1][3] = 7201;
    Grid& rain = *table[FindEntry("precipitation")].data;
    for (int c = 1; c <= 3; ++c) rain[1][c] = 10;
    // Six layers above the table with conductivities falling with depth,
    // so that the wet layers give off interflow.
    MakeSoil(6, 0.1);
    // Layers count from 1, so slot 0 is only a filler. The layer tables are built again after the
    // conductivities change.
    soils[1].ksat = {0, 1e-4, 5e-5, 2e-5, 1e-5, 5e-6, 2e-6};
    soils[1].BuildLayerTables();
    SectionOptions options;
    options.iniGwLevel = 0.5;
    for (const int substeps : {1, 3}) {
        SCOPED_TRACE(substeps);
        ASSERT_EQ(Build(options, substeps), 0) << Console();
        // With both storages passing everything on at once, nothing is left in them that the
        // balance would have to count.
        soil->kelsqd[1] = soil->kelsqi[1] = 0;
        soil->drainageDensity[1] = 50;
        for (int c = 1; c <= 3; ++c) soil->groundwaterLevel[1][c] = 6;  // the table in the lowest layer
        double given = 0;  // mm times cell weight
        double arrived = 0;
        for (int n = 1; n <= 2; ++n) {
            Begin();
            for (int k = 0; k < substeps; ++k) {
                WorkingDirectory here(dir.path());
                soil->Step(12, 5, 4, 2021);
                // Both grids hold the amount of the current sub-step, so they are added up after
                // every Step; reading them once after End would miss the earlier sub-steps.
                for (int c = 1; c <= 3; ++c) given += soil->directflow[1][c] + soil->interflowGrid[1][c];
            }
            End();
            // QD and QI are means over the subbasin; times its weight of 3 they are in the unit of
            // `given`.
            arrived += 3 * (soil->QD[0][1] + soil->QI[0][1]);
        }
        double onTheWay = 0;
        for (const auto* zones : {&soil->zoneFZT_QD, &soil->zoneFZT_QI}) {
            // Zone 1 has been delivered by End, so what is still travelling starts at zone 2.
            // Dividing by the number of sub-steps brings sx to the unit of `given`.
            for (std::size_t z = 2; z < (*zones)[0][1].size(); ++z) onTheWay += (*zones)[0][1][z].sx / substeps;
        }
        ASSERT_GT(given, 0.0);
        // Without this check the balance could hold with the interflow zones empty.
        EXPECT_GT(soil->QI[0][1], 0.0);
        EXPECT_NEAR(arrived + onTheWay, given, 1e-9 * given);
        soil->FinishModel(false);
    }
}

TEST_F(SoilRunoff, BaseflowDoesNotDependOnTheStatisticsWriteCode) {
    std::vector<double> runs[2];
    const int codes[] = {0, 1001};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(codes[i]);
        ASSERT_EQ(Build(SectionOptions(), 1, "stat_QB 0", "stat_QB " + std::to_string(codes[i])), 0) << Console();
        EXPECT_EQ(soil->statistics[unsatzonmodellklasse::kBaseflow].statistic->IsOn(), codes[i] > 1000);
        // The last value drives the mean far below zero, where the baseflow must stop at 0 and not
        // turn negative.
        for (const double added : {0.6, 0.9, -1e6}) {
            Begin();
            SubSteps();
            // The three cells of subbasin 1, gathered afresh in every step,
            // and on top what a further area of 3 gives off.
            ZoneRecord& record = soil->statistics[unsatzonmodellklasse::kBaseflow].sums[1];
            // The previous round raised the weight to 6, so finding 3 again shows that the sums
            // are cleared for each step.
            ASSERT_EQ(record.areaSum2, 3.0);
            // The mean runs over the cells' weight of 3 and the added 3. With nothing from the
            // cells, 0.6 would give 0.6 / 6 = 0.1 mm.
            const double expected = std::max(0.0, (record.cellCount + added) / 6);
            record.areaSum2 += 3;
            record.cellCount += added;
            // The record has to be changed after the sub-steps have filled it and before End takes
            // the mean from it.
            End();
            EXPECT_DOUBLE_EQ(soil->QBb[0][1], expected);
            runs[i].push_back(soil->QBb[0][1]);
            EXPECT_DOUBLE_EQ(soil->Qg[0][1], Sum(1));
        }
        EXPECT_EQ(runs[i].back(), 0.0);
        soil->FinishModel(false);
    }
    // The runs are compared bit for bit: turning the statistic on must not change the calculation
    // at all.
    EXPECT_EQ(runs[0], runs[1]);
}

TEST_F(SoilRunoff, GlacierRunoffIsAddedOnlyWhereTheSnowModelWroteIt) {
    ASSERT_EQ(Build(), 0) << Console();
    // The flags are indexed by subbasin number, so slot 0 is unused and only subbasin 1 is marked.
    const std::vector<std::uint8_t> written = {0, 1, 0, 0};
    soil->SetGlacierRunoffFlags(&written);
    for (int n = 1; n <= 3; ++n) {
        Begin();
        for (int j = 1; j <= 3; ++j) Deliver(soil->zoneFZT_QD[0], j, j);
        // Set after Begin and before End, as the value has to be there when the total is formed.
        // End must add to these 5 mm and not overwrite them.
        soil->Qg[0][1] = 5;  // the snow model's glacier runoff of the step
        End();
        EXPECT_DOUBLE_EQ(soil->Qg[0][1], 5 + Sum(1)) << n;
        // The last step's total is replaced, not added to.
        EXPECT_DOUBLE_EQ(soil->Qg[0][2], Sum(2)) << n;
        EXPECT_DOUBLE_EQ(soil->Qg[0][3], Sum(3)) << n;
    }
    // Without flags no subbasin counts as written, so the 5 set below must be replaced by the
    // plain sum.
    soil->SetGlacierRunoffFlags(nullptr);
    Begin();
    soil->Qg[0][1] = 5;
    End();
    EXPECT_DOUBLE_EQ(soil->Qg[0][1], Sum(1));
    soil->FinishModel(false);
}

TEST_F(SoilRunoff, ProgressLineAtTheOutputIntervalWithTheOptionTag) {
    settings.outputInterval = 6;
    settings.min_to_int_end = 60;
    AddFilled("flow_times", 100);
    ASSERT_EQ(Build(), 0) << Console();
    // With an interval of 6 the line appears when hour + 1 is a multiple of 6: at 5, 11, 17 and
    // 23.
    for (std::int64_t hour = 0; hour < 24; ++hour) Begin(hour);
    std::string lines;
    for (std::size_t at = Console().find("unsatzon_model 5.4."); at != std::string::npos;
         at = Console().find("unsatzon_model 5.4.", at + 1)) {
        // The cut starts six characters early to take in the indent and runs through the line end:
        // 6 + (newline - at) + 1 characters.
        lines += Console().substr(at - 6, Console().find('\n', at) - at + 7);
    }
    EXPECT_EQ(lines, "      unsatzon_model 5.4.2021 5. h (time of meteo data)+ft,\n"
                     "      unsatzon_model 5.4.2021 11. h (time of meteo data)+ft,\n"
                     "      unsatzon_model 5.4.2021 17. h (time of meteo data)+ft,\n"
                     "      unsatzon_model 5.4.2021 23. h (time of meteo data)+ft,\n");
    soil->FinishModel(false);
}

TEST_F(SoilRunoff, GettersAndTheEndOfAStepBeforeTheLink) {
    SectionOptions options;
    // The first row holds the subbasin codes 1 and 3, so subbasin 2 has no column of its own. The
    // two rows below it are the recession constants in hours.
    options.table = "1 3\n2 4\n0.0001 3\n1 1\n5 5\n0.1 0.1\n0 0\n";
    ASSERT_EQ(Construct(options), 0) << Console();
    {
        WorkingDirectory here(dir.path());
        try {
            // No InitTracers has run, so End must throw the int 57. ADD_FAILURE is reached only if
            // it returns normally.
            soil->EndTimeStep(0, 0, 0, 0);
            ADD_FAILURE() << "no failure";
        } catch (int code) {
            EXPECT_EQ(code, 57);
        }
    }
    EXPECT_NE(Console().find("Qg[1] not initialized (may be, tracer module not linked? -> programmers error!)"),
              std::string::npos);
    const double* direct = soil->GetDirectRunoffRecessionConstants();
    const double* inter = soil->GetInterflowRecessionConstants();
    ASSERT_TRUE(direct && inter);
    // The getters give minutes indexed from 1: 2 h becomes 120 and 4 h becomes 240. Subbasin 2
    // gets the values of subbasin 1.
    EXPECT_EQ(std::vector<double>(direct + 1, direct + 4), (std::vector<double>{120, 120, 240}));
    // 0.0001 h would be 0.006 min, but 0.06 comes back: very small constants are raised to 0.001
    // h, which keeps them away from zero.
    EXPECT_EQ(std::vector<double>(inter + 1, inter + 4), (std::vector<double>{0.06, 0.06, 180}));
    soil->FinishModel(false);
}

}  // namespace
