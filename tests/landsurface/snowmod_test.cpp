/*
 * Checks the snow model from construction to single time steps on tiny catchments whose results
 * can be worked out by hand. The first tests cover what the constructor reads, registers and
 * rejects; the later ones set uniform weather, call Step and compare storages, outflow, albedo,
 * permafrost depth and tracers with computed values. Optional parts are switched on by adding
 * their grids before Make, while ReadLakeModel and InitTracers are called after Make and before
 * the first Step. The last two tests use varying weather to check the water balance of each cell
 * and the independence from the thread count.
 */
#include "landsurface/snowmod.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/memory_grid.h"
#include "framework/statistic_registry.h"
#include "framework/tracer_definition.h"
#include "support/test_support.h"
#include "tables/landuse_fixtures.h"
#include "landsurface/snow_run.h"

using testing_support::WriteFile;

using namespace snow_run;

// The control file ends right after the time step, so an attempt to read a method or a grid name
// would fail. Step and ReleaseModule must both return without effect, which the table and the log
// confirm.
TEST(SnowModel, SwitchedOffReadsOnlyTheHeadAndDoesNothing) {
    SnowRun run(1, 1);
    run.WriteControlFile("[snow_model]\n0 switch\n60 time step\n");
    // Make cannot be used here, since it writes a section with the switch set to 1.
    run.module = std::make_unique<schneemodellklasse>(run.capture.log(), run.settings);
    EXPECT_EQ(run.module->IsEnabled(), 0);
    EXPECT_EQ(run.module->GetSnowStorageGrid(), nullptr);
    run.Step();
    run.module->ReleaseModule();
    EXPECT_FALSE(HasEntry(run.table, "snowstorage_solid"));
    EXPECT_EQ(run.capture.Take().find("deleting module snow_model"), std::string::npos);
    // Drops the module that was already released, so that the fixture's destructor does not
    // release it again.
    run.module.reset();
}

TEST(SnowModel, RegistersItsGridsFromTheFirstFreeEntry) {
    SnowRun run(2, 2, true);
    run.Make();
    // Ten grids stand before the snow model's nine.
    const char* names[] = {"snowstorage_solid", "snowstorage_liquid", "snow_storage_total",
                           "days_snow",         "snow_age",           "snow_fraction",
                           "rain_fraction",     "snowcover_outflow",  "melt_from_snowcover"};
    // The order of the names is the order of registration: the fixture fills entries 1 to 10, so
    // the solid storage gets 11 and the melt grid 19.
    for (int i = 0; i < 9; ++i) EXPECT_EQ(run.table[11 + i].internalName, names[i]);
    EXPECT_EQ(run.table[11].fileName, "solid.asc");
    EXPECT_EQ(run.module->GetSnowStorageGrid(), run.table[11].data);
    const Grid& solid = run.module->OwnedGridData(schneemodellklasse::kSolid);
    // The outside cell must hold nodata from the start, while cells of the catchment start at 0
    // because the read code is 0.
    EXPECT_EQ(solid[1][1], G);
    EXPECT_EQ(solid[2][2], 0);
    EXPECT_FALSE(run.module->HasPermafrost());
}

TEST(SnowModel, ConstructionFailures) {
    struct Case {
        const char* name;
        // Changes the fixture, the section, the time step or the text after the section before the
        // constructor runs. The lambdas capture nothing, so they convert to this plain function
        // pointer.
        void (*prepare)(SnowRun&, SnowSection&, int&, std::string&);
        int code;
        const char* message;
    };
    // The expected codes fall into three groups: 80 for a method the model does not offer, 17 for
    // a control file section or value that is missing or out of range, and 33 for a grid missing
    // from the table. The case with 721 minutes lies just above the limit for a single
    // temperature; 720 minutes are accepted in a later test.
    const Case cases[] = {
        {"melt method 0", [](SnowRun&, SnowSection& s, int&, std::string&) { s.method = 0; }, 80,
         "melt method 0 of snow_model is not defined"},
        {"glacier grid without [ice_firn]", [](SnowRun& r, SnowSection&, int&, std::string&) { r.Add("ice_firn", 1); },
         17, "error in control file, [ice_firn]; (EOF)not found!"},
        {"721 minutes without night temperature", [](SnowRun&, SnowSection&, int& t, std::string&) { t = 721; }, 33,
         "temperature_night not found in memory"},
        {"combination needs no vapour pressure, method 4 does",
         [](SnowRun&, SnowSection& s, int&, std::string&) { s.method = 4; }, 33, "vapor_pressure not found in memory"},
        {"permafrost method 2",
         [](SnowRun& r, SnowSection&, int&, std::string& more) {
             r.Add("ThawCoeffPermaFrost", 0.1);
             r.Add("PermafrostThawDepth", 0);
             r.Add("root_depth1", 0.8);
             more = "[permafrost]\n2\n30\n1\nnone 0\n1e-7\n";
         },
         80, "method for permafrost melt must be 1 (alpha*sqrt(time))"},
        {"permafrost snow-free limit below 0",
         [](SnowRun& r, SnowSection&, int&, std::string& more) {
             r.Add("ThawCoeffPermaFrost", 0.1);
             r.Add("PermafrostThawDepth", 0);
             r.Add("root_depth1", 0.8);
             more = "[permafrost]\n1\n30\n-1\nnone 0\n1e-7\n";
         },
         17, "[permafrost], Max_SWE_SnowFree: -1 is out of range (allowed: 0 or more)"},
        {"permafrost section missing",
         [](SnowRun& r, SnowSection&, int&, std::string&) {
             // With these three grids in the table the constructor looks for "[permafrost]", and
             // the control file has no such section.
             r.Add("ThawCoeffPermaFrost", 0.1);
             r.Add("PermafrostThawDepth", 0);
             r.Add("root_depth1", 0.8);
         },
         17, "error in control file, [permafrost]; (EOF)not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own fixture, since the grids added by one would change what the
        // constructor looks for in the next.
        SnowRun run(1, 2);
        SnowSection section;
        int timeStep = 60;
        std::string more;
        c.prepare(run, section, timeStep, more);
        EXPECT_EQ(run.MakeFails(section, timeStep, more), c.code);
        EXPECT_NE(run.capture.Take().find(c.message), std::string::npos);
        // Nothing of the failed module stays in the table.
        EXPECT_FALSE(HasEntry(run.table, "snowstorage_solid"));
        // This grid is one the permafrost part creates itself when it is missing, so a failure in
        // that part must take it out again too.
        EXPECT_FALSE(HasEntry(run.table, "SnowCoverDaysGrid"));
    }
}

TEST(SnowModel, MissingValueNamesItsLabel) {
    SnowRun run(1, 1);
    const std::string text = SnowSection{}.Text(1, 60);
    // Cuts the text just before the outflow file name, so everything up to the albedo statistic is
    // read and the next value is the first one missing. MakeFails would write the whole section,
    // hence the direct construction below.
    run.WriteControlFile(text.substr(0, text.find("outflow.asc")));
    EXPECT_EQ(ThrownCode([&] { run.module = std::make_unique<schneemodellklasse>(run.capture.log(), run.settings); }),
              17);
    EXPECT_NE(run.capture.Take().find("error in control file, Name des Schneeabflussgrids fuer ; snow_modelnot found!"),
              std::string::npos);
}

TEST(SnowModel, MeltThresholdAboveTheRainThresholdIsRepaired) {
    SnowRun run(1, 1);
    SnowSection section;
    // T0R must not lie below T0. With 1 and 0 the constructor does not fail but logs a message and
    // raises T0R from 0 to 1.
    section.T0 = 1;
    section.T0R = 0;
    run.Make(section);
    EXPECT_NE(run.capture.Take().find("   T0R (Grenztemperatur Regen-Schnee) < T0 (Grenztemperatur Schmelze)  \n"
                                      "   das kann nicht sein, es wurde T0R = T0 gesetzt !"),
              std::string::npos);
    EXPECT_EQ(run.module->Parameters().T0R, 1);
}

TEST(SnowModel, UnusedSectionsAndGridsStayUnread) {
    // 720 minutes need no night temperature; without a glacier grid "[ice_firn]" is not read, however broken.
    SnowRun run(1, 1);
    run.Make(SnowSection{}, 720, "[ice_firn]\nbroken\n");
    EXPECT_EQ(run.module->IsEnabled(), 1);
}

TEST(SnowModel, StorageGridsAreReadWithReadCode1) {
    SnowRun run(1, 2);
    SnowSection section;
    section.readCode = 1;
    const char* files[] = {"solid.asc", "liquid.asc", "total.asc", "days.asc", "age.asc"};
    // File i holds 10 + i in the first cell and 3 in the second, so a mix-up of files or of
    // columns shows up in the values below.
    for (int i = 0; i < 5; ++i) {
        WriteFile(run.capture.dir() / files[i], "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 100\n"
                                                "NODATA_value -9999\n" +
                                                    std::to_string(10 + i) + " 3\n");
    }
    run.Make(section);
    EXPECT_EQ(run.Cell(schneemodellklasse::kSolid), 10);
    EXPECT_EQ(run.Cell(schneemodellklasse::kLiquid), 11);
    // The total comes from its own file: it is 12, not the sum 10 + 11 = 21 of the two storages.
    EXPECT_EQ(run.Cell(schneemodellklasse::kTotal), 12);
    EXPECT_EQ(run.Cell(schneemodellklasse::kSnowDays), 13);
    EXPECT_EQ(run.Cell(schneemodellklasse::kSnowAge, 1, 2), 3);
    // The fluxes of the step start at 0.
    EXPECT_EQ(run.Cell(schneemodellklasse::kOutflow), 0);
}

TEST(SnowModel, SeasonalMeltFactorRunsOnTheDayNumberOfTheMonthLength) {
    SnowRun run(1, 1);
    run.Make();  // RMFMIN 0.5, RMFMAX 2.5
    // The expected day numbers count 31 days for each earlier month: March 1 is 2 * 31 + 1 = 63
    // and December 1 is 11 * 31 + 1 = 342. The factor swings around the mean (0.5 + 2.5) / 2 = 1.5
    // with half the range, 1, as amplitude and passes the mean on day 80. For March 1 this gives
    // about 1.21.
    EXPECT_DOUBLE_EQ(run.module->SeasonalRadiationMeltFactor(1, 3), 1.5 + std::sin((63 - 80) * 0.017214206));
    EXPECT_DOUBLE_EQ(run.module->SeasonalRadiationMeltFactor(1, 12), 1.5 + std::sin((342 - 80) * 0.017214206));
    // Without glaciers the glacier factors are 0.
    EXPECT_EQ(run.module->SeasonalIceRadiationFactor(1, 6), 0);
    EXPECT_EQ(run.module->SeasonalSnowRadiationFactor(1, 6), 0);
}

TEST(SnowModel, PermafrostCreatesTheMissingDayGrid) {
    SnowRun run(1, 1);
    // Only the grid of the snow-free days is supplied; its counterpart for the snow cover days is
    // left for the module to create.
    run.Add("SnowFreeDaysGrid", 24);
    run.Add("ThawCoeffPermaFrost", 0.1);
    run.Add("PermafrostThawDepth", 0);
    Grid& roots = run.Add("root_depth1", 0.8);
    // A step of 1440 minutes is above 720 and therefore needs the night temperature. Both
    // temperatures are 10, so no snow interrupts the snow-free period.
    run.Add("temperature_night", 10);
    run.Make(SnowSection{}, 1440, "[permafrost]\n1\n30\n1\nnone 0\n1e-7\n");
    ASSERT_TRUE(run.module->HasPermafrost());
    EXPECT_TRUE(HasEntry(run.table, "SnowCoverDaysGrid"));
    EXPECT_EQ(run.table[run.module->FindGrid("SnowCoverDaysGrid")].fileName, "");
    run.FillAll("temperature", 10);
    run.Step(0, 15, 7);
    // The daily step raises the snow-free days from 24 to 25, and the thaw depth follows as 0.1 *
    // sqrt(25) = 0.5. The roots cannot reach below the thawed layer, so their depth drops from 0.8
    // to the same 0.5.
    EXPECT_NEAR(run["PermafrostThawDepth"][1][1], 0.5, 1e-12);
    EXPECT_NEAR(roots[1][1], 0.5, 1e-12);
}

TEST(SnowModel, LakeCellsTakeRainWithPonding) {
    struct Case {
        const char* name;
        const char* ponding;  // nullptr: none
        int lakeSwitch;
        // Code thrown by ReadLakeModel, -1 when it returns normally.
        int code;
        // Solid storage after 4 mm of precipitation at -10 degrees: 0 where the cell counts as a
        // lake, 4 where it is treated as land. It is not checked in the case that throws.
        double solid;
    };
    const Case cases[] = {
        {"top ponding grid", "ponding_storage_top", 1, -1, 0},
        {"ponding grid", "ponding_storage", 1, -1, 0},
        {"lakes switched off", "ponding_storage", 0, -1, 4},
        {"no ponding grid", nullptr, 1, 28, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SnowRun run(1, 1);
        run.Add("lake_codes", 3);
        if (c.ponding) run.Add(c.ponding, 0.5);
        run.Make(SnowSection{}, 60, "[lake_model]\n" + std::to_string(c.lakeSwitch) + " switch\n");
        // The lake section is not part of the construction. It has to be read after Make and
        // before the first Step for the lake cell to take effect.
        const int code = ThrownCode([&] { run.module->ReadLakeModel("[lake_model]"); });
        EXPECT_EQ(code, c.code);
        if (code != -1) {
            EXPECT_NE(run.capture.Take().find("LAKE-grid was found, but no POND-Grid."), std::string::npos);
            continue;
        }
        run.FillAll("temperature", -10);
        run.FillAll("precipitation", 4);
        run.Step();
        // Rain on a cover without snow holds nothing and leaves at once.
        EXPECT_EQ(run.Cell(schneemodellklasse::kSolid), c.solid);
        EXPECT_EQ(run.Cell(schneemodellklasse::kOutflow), 4 - c.solid);
    }
}

TEST(SnowModel, WithoutLakeGridLakeModellingIsOff) {
    SnowRun run(1, 1);
    run.Make();
    // The control file has no "[lake_model]" section, yet the call must not throw: without a lake
    // grid the switch goes to 0 and the section is not needed.
    run.module->ReadLakeModel("[lake_model]");
    EXPECT_NE(run.capture.Take().find("no LAKE-grid was found in snow_model\nLake modelling is switched off for "
                                      "snow_model."),
              std::string::npos);
    EXPECT_EQ(run.module->LakeSwitch(), 0);
}

TEST(SnowModel, DailyStepBalancesNightThenDay) {
    SnowRun run(1, 1);
    run.Add("temperature_night", -5);
    SnowSection section;
    // With these two values the warm day neither melts the night's snow nor drains the rain from
    // the cover, so both storages show exactly what fell.
    section.C0 = 0;
    section.CWH = 10;
    run.Make(section, 1440);
    run.FillAll("temperature", 5);
    run.FillAll("precipitation", 10);
    run.Step(24, 15, 1);
    const double night = run.module->nightFraction;
    // At 0 or 1 one half of the day would vanish and the split could not be checked.
    ASSERT_GT(night, 0);
    ASSERT_LT(night, 1);
    // Night snow, day rain; the snow fraction of the step is the day's.
    EXPECT_NEAR(run.Cell(schneemodellklasse::kSolid), 10 * night, 1e-12);
    EXPECT_NEAR(run.Cell(schneemodellklasse::kLiquid), 10 * (1 - night), 1e-12);
    EXPECT_EQ(run.Cell(schneemodellklasse::kSnowfall), 0);
    // The rain grid shows the day's full 10, not the share that enters the storage. With a night
    // fraction of 0.6, for example, the storages would be 6 solid and 4 liquid while this value
    // stays 10.
    EXPECT_EQ(run.Cell(schneemodellklasse::kRainfall), 10);
}

TEST(SnowModel, SnowAgeAndAlbedoFollowTheCover) {
    SnowRun run(1, 1);
    run.Make();
    run.FillAll("temperature", -3);
    run.FillAll("precipitation", 8);
    run.Step(10);
    // Fresh snow sets the age to 0 and the albedo to its maximum, while the count of snow days
    // already includes this hour as 1/24 day.
    EXPECT_EQ(run.Cell(schneemodellklasse::kSnowAge), 0);
    EXPECT_DOUBLE_EQ(run["albedo"][1][1], 0.85);
    EXPECT_DOUBLE_EQ(run.Cell(schneemodellklasse::kSnowDays), 1.0 / 24);
    run.FillAll("precipitation", 0);
    run.Step(11);
    EXPECT_DOUBLE_EQ(run.Cell(schneemodellklasse::kSnowAge), 1.0 / 24);
    // The albedo falls from 0.85 towards 0.45 with exp(-0.12 * age), the age in days. After one
    // dry hour that is about 0.848.
    EXPECT_DOUBLE_EQ(run["albedo"][1][1], 0.45 + 0.4 * std::exp(-0.12 / 24));
    // Warm and wet: the cover melts away and the land use gives the albedo again.
    run.FillAll("temperature", 20);
    run.FillAll("precipitation", 2);
    // The cover stops counting as snow once the storage is down to 5. The limit on the hour ends
    // the loop if melting never gets there, and the check after it then fails.
    for (int hour = 12; hour < 24 && run.Storage() > 5; ++hour) run.Step(hour);
    EXPECT_LE(run.Storage(), 5);
    EXPECT_EQ(run.Cell(schneemodellklasse::kSnowDays), 0);
    EXPECT_DOUBLE_EQ(run["albedo"][1][1], kLandUseAlbedo);
}

TEST(SnowModel, TracersDecayMixAndLeaveWithTheOutflow) {
    SnowRun run(1, 1);
    run.Add("concflux_tracer_1_input", 2);
    // The second tracer has two candidate inputs, and the one named irrigation must win: the 100
    // of the other would give (4 * 1 + 4 * 100) / 8 = 50.5 instead of 3.5.
    run.Add("concflux_tracer_2_irrigation", 6);
    run.Add("concflux_tracer_2_input", 100);
    SnowSection section;
    section.CWH = 0;
    run.Make(section);
    // Tracers are numbered from 1, so element 0 stays unused and the vector has one more element
    // than there are tracers.
    std::vector<TracerDefinition> tracers(3);
    tracers[1].name = "cl_";
    tracers[1].radioactive = 1;
    tracers[1].half_time = 1.0 / 24;  // one step
    tracers[1].max_conc = 0.5;
    tracers[2].name = "o18";
    tracers[2].evaporating = 1;
    tracers[2].max_conc = 100;
    // Starts at a value other than 0, so that the check below proves InitTracers has set it.
    int error = -1;
    run.module->InitTracers(error, 2, tracers, &run.registry, StatisticRegistry::kCapacity);
    ASSERT_EQ(error, 0) << run.capture.Take();
    // The storage of the first tracer is an amount, that of the evaporating one a concentration.
    // The starting values can only be set after InitTracers has linked these grids.
    Grid& amount = run.module->tracerLinks[1].storageGrid;
    Grid& concentration = run.module->tracerLinks[2].storageGrid;
    amount[1][1] = 8;
    concentration[1][1] = 1;
    run.module->OwnedGridData(schneemodellklasse::kSolid)[1][1] = 4;

    // 4 mm of rain on 4 mm of snow at 2 °C: 0.25 mm melt, and the cover holds no liquid water.
    run.FillAll("temperature", 2);
    run.FillAll("precipitation", 4);
    run.Step();
    // 1.442695041111 is 1 / ln 2, so a half-life as long as the step gives a factor of 0.5.
    const double decay = std::exp(-(60.0 / 1440) / (1.442695041111 / 24));
    const double amountBefore = 8 * decay + 4 * 2;
    const double outflow = run.Cell(schneemodellklasse::kOutflow);
    ASSERT_GT(outflow, 0);
    const double storage = run.Storage();
    // The outflow takes its share of the tracer but no more than max_conc allows. Decay and input
    // give 8 * 0.5 + 4 * 2 = 12; the outflow is 4.25 and the storage 3.75. The proportional share
    // of 12 * 4.25 / 8 = 6.375 exceeds the limit of 4.25 * 0.5 = 2.125, so 2.125 leaves, 9.875
    // stays and the flux concentration is 0.5.
    const double share = std::min(amountBefore * outflow / (outflow + storage), outflow * 0.5);
    EXPECT_NEAR(amount[1][1], amountBefore - share, 1e-12);
    EXPECT_NEAR(run.module->tracerLinks[1].fluxGrid[1][1], share / outflow, 1e-12);
    // The evaporating tracer mixes 4 mm of concentration 1 with 4 mm of 6.
    EXPECT_NEAR(concentration[1][1], 3.5, 1e-12);
    EXPECT_NEAR(run.module->tracerLinks[2].fluxGrid[1][1], 3.5, 1e-12);
}

TEST(SnowModel, TracerWithoutInputGridFailsWith33) {
    SnowRun run(1, 1);
    run.Make();
    std::vector<TracerDefinition> tracers(2);
    tracers[1].name = "cl_";
    // InitTracers reports a missing grid through this argument and does not throw. It starts at 0,
    // the value for success, so 33 must come from the call.
    int error = 0;
    run.module->InitTracers(error, 1, tracers, &run.registry, StatisticRegistry::kCapacity);
    EXPECT_EQ(error, 33);
}

namespace {

// Weather that changes from cell to cell and step to step: cold and warm,
// dry and wet, calm and windy.
void SetWeather(SnowRun& run, int rows, int columns, int step) {
    for (int r = 1; r <= rows; ++r) {
        for (int c = 1; c <= columns; ++c) {
            // The phase shifts with row, column and step, so neighbouring cells differ.
            // Temperature stays within -7 and 5, precipitation within 0 and 3, with the negative
            // half of the cosine cut to dry spells. The caller must have added "vapor_pressure",
            // or the lookup throws.
            const double phase = 0.37 * r + 0.11 * c + 0.5 * step;
            run["temperature"][r][c] = 6 * std::sin(phase) - 1;
            run["precipitation"][r][c] = std::max(0.0, 3 * std::cos(1.3 * phase));
            run["wind_speed"][r][c] = 2 + 2 * std::sin(0.7 * phase);
            run["vapor_pressure"][r][c] = 5 + 2 * std::cos(phase);
        }
    }
}

}  // namespace

TEST(SnowModel, EveryCellKeepsItsWaterBalanceWithEveryMethod) {
    for (int method = 1; method <= 4; ++method) {
        SCOPED_TRACE(method);
        SnowRun run(4, 5, true);
        // Method 4 cannot be constructed without this grid, and SetWeather writes to it for every
        // method.
        run.Add("vapor_pressure", 5);
        SnowSection section;
        section.method = method;
        run.Make(section);
        for (int step = 0; step < 60; ++step) {
            SetWeather(run, 4, 5, step);
            // One value per cell, row by row. The outside cell gets a 0 as well, which keeps the
            // index (r - 1) * 5 + c - 1 valid for the cells after it.
            std::vector<double> before;
            for (int r = 1; r <= 4; ++r)
                for (int c = 1; c <= 5; ++c) before.push_back(r == 1 && c == 1 ? 0 : run.Storage(r, c));
            run.Step(step % 24, 1 + step / 24, 3);
            for (int r = 1; r <= 4; ++r) {
                for (int c = 1; c <= 5; ++c) {
                    if (r == 1 && c == 1) continue;
                    const double in = run["precipitation"][r][c];
                    const double out = run.Cell(schneemodellklasse::kOutflow, r, c);
                    const double change = run.Storage(r, c) - before[static_cast<std::size_t>((r - 1) * 5 + c - 1)];
                    // Precipitation less outflow must equal the change of solid plus liquid
                    // storage. Melting and refreezing only move water between the two and must not
                    // show up here.
                    ASSERT_NEAR(in - out, change, 1e-12) << step << " " << r << " " << c;
                    ASSERT_GE(run.Cell(schneemodellklasse::kLiquid, r, c), 0);
                    ASSERT_DOUBLE_EQ(run.Cell(schneemodellklasse::kTotal, r, c), run.Storage(r, c));
                }
            }
        }
        // SetWeather also wrote weather into the outside cell, and 60 steps must still leave its
        // storage at nodata.
        EXPECT_EQ(run.Cell(schneemodellklasse::kSolid, 1, 1), G);
    }
}

TEST(SnowModel, ResultsDoNotDependOnTheThreadCount) {
    const auto runWith = [](int threads) {
        // Set before the model is built, so that both construction and steps run with this count.
        // The caller of the lambda restores the earlier one.
        omp_set_num_threads(threads);
        SnowRun run(40, 30);
        run.Add("vapor_pressure", 5);
        SnowSection section;
        section.method = 3;
        run.Make(section);
        std::vector<double> cells;
        for (int step = 0; step < 30; ++step) {
            SetWeather(run, 40, 30, step);
            run.Step(step % 24, 2, 2);
        }
        // Collects every cell of every grid the module owns, so a difference in a flux or an age
        // counts as much as one in the storage.
        for (int g = 0; g < schneemodellklasse::kOwnedGridCount; ++g) {
            for (int r = 1; r <= 40; ++r)
                for (int c = 1; c <= 30; ++c)
                    cells.push_back(run.Cell(static_cast<schneemodellklasse::OwnedGrid>(g), r, c));
        }
        return cells;
    };
    ExpectSameOnOneAndEightThreads(runWith);
}
