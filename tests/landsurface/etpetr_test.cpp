/*
 * Drives the evapotranspiration module through whole runs: construction from a control file,
 * single time steps, snow evaporation and the real-evapotranspiration phase. A test asks the
 * fixture for a small world, alters its grids, settings or control lines, has the module made and
 * then reads results back by grid name, from module members or from the statistic files. Control
 * lines count only if changed before Make(), while cell values can be changed between steps.
 * Expected numbers come from the etp kernels, from closed formulas or from sums small enough to do
 * by hand.
 */
#include "landsurface/etpetr.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/log_capture.h"
#include "framework/solar_geometry.h"
#include "landsurface/etp_kernels.h"
#include "landsurface/etp_world.h"
#include "landsurface/statistic_file.h"
#include "support/test_support.h"

namespace {

constexpr double N = EtpWorld::N;

class Evapotranspiration : public testing::Test {
protected:
    // The new world is complete before the assignment destroys the previous one. Loops that must
    // not have two worlds side by side call world.reset() at the end of each pass.
    EtpWorld& World(int rows = 1, int columns = 1, int layers = 1) {
        world = std::make_unique<EtpWorld>(capture.log(), capture.dir().path(), rows, columns, layers);
        return *world;
    }
    // The code the construction throws, -1 when it succeeds.
    int MakeCode() {
        return ThrownCode([&] { world->Make(); });
    }
    verdunstungsmodellklasse& Module() { return *world->module; }
    // Daily steps, stamped at hour 0 with the interval end 1440 minutes on.
    void Daily(EtpWorld& w) {
        // The step length stands in two places, the control file and the settings, and both have
        // to agree. Call this before Make(), which writes the time step to the file.
        w.timeStep = "1440";
        w.settings.min_to_int_end = 1440;
    }
    // Daily Wendling steps driven by the sunshine duration alone.
    Grid& DailyWendlingOnSunshine(EtpWorld& w, double sunshine) {
        Daily(w);
        w.lines[0] = "3";
        // With the radiation grid out of reach the module has to derive radiation from the
        // sunshine. The returned grid lets a test change the sunshine between steps.
        w.Remove("global_radiation");
        return w.Add("sunshine_duration", sunshine);
    }
    double Cell(const std::string& grid, int row = 1, int column = 1) {
        // FindGrid gives 0 for a name that is not registered. The check then fails, and nodata is
        // returned so that table entry 0 is not dereferenced.
        const int entry = Module().FindGrid(grid);
        EXPECT_NE(entry, 0) << grid;
        return entry ? (*world->table[entry].data)[row][column] : N;
    }
    void Step(std::int64_t hour, std::int64_t day, std::int64_t month, std::int64_t year = 2021) {
        Module().ComputePotentialEvapotranspiration(hour, day, month, year);
    }

    // Declared before `world` so that it is destroyed after it: the world and its module write to
    // the log that this object owns.
    LogCapture capture;
    std::unique_ptr<EtpWorld> world;
};

// --- Set-up ---

TEST_F(Evapotranspiration, SectionAndInputChecks) {
    struct Case {
        const char* what;
        std::function<void(EtpWorld&)> change;
        // Code thrown by the construction; -1 stands for success, and the text is then not looked
        // at.
        int code;
        const char* text;
    };
    const auto line = [](int number, const char* text) {
        return [=](EtpWorld& w) { w.lines[static_cast<std::size_t>(number - 1)] = text; };
    };
    const auto method = [](const char* value, const char* step) {
        return [=](EtpWorld& w) {
            w.lines[0] = value;
            w.timeStep = step;
            // With 0 minutes in the settings, the 1440-minute case can pass only on the time step
            // read from the control file.
            w.settings.min_to_int_end = 0;
        };
    };
    const Case cases[] = {
        {"Hamon one minute short of a day", method("2", "1439"), 44,
         "for daily time steps or larger. The actual time step is less than 1440 min.\nactual parameters: method: 2, "
         "timestep: 1439 minutes"},
        {"Hamon with daily steps", method("2", "1440"), -1, ""},
        {"a comment behind the PEC values", line(2, "0.2 0.2 0.2 0.3 0.3 0.3 0.3 0.3 0.3 0.2 0.2 0.2  PEC"), 45,
         "there have to be 12 (monthly) values for the fh-parameter for \nHAUDE-evaporation"},
        {"a word among the PEC values", line(2, "0.2 0.2 x"), 45, "values for the PEC-parameter for \nHAMON-evaporation"},
        {"CG sum 1", line(24, "0.2 0.5 0.3 0.0"), -1, ""},
        {"too little diffuse radiation, before the sum", line(24, "0.04 0.5 0.3 0.0"), 10,
         "fraction of diffuse radiation is too small: 0.04 (should be 0.05 ... 0.5)\n"},
        {"too much diffuse radiation", line(24, "0.6 0.2 0.2 0.0"), 10, "fraction of diffuse radiation is too large: 0.6"},
        {"CG sum off by more than 0.01", line(24, "0.2 0.5 0.28 0.0"), 10,
         " derzeitige Summe: 0.2 + 0.5 + 0.28 + 0 = 0.98"},
        {"a CG value missing", line(24, "0.2 0.5 x"), 17, "error in control file, CG[0] to CG[3] for ; evapotranspiration"},
        {"CS without a root in 0..1", line(25, "2 1 0 0"), 10,
         "No null point (root) was found between 0 and 1!\nCS[0]=2, CS[1]=1, CS[2]=0, CS[3]=0\n\nuse e.g.:"},
        {"CS without a linear term", line(25, "0.5 0 0 0"), 10, "There must be at minimum a linear relationship"},
        {"one value on the day-share line", line(29, "0.6"), 10,
         "error reading fraction for temperature amplitude for day/night\nor the annual variability\n"},
        {"day share above 1", line(29, "1.2 0.1"), 10, "read: amplitude_fraction_day: 1.2\n"},
        {"Wendling with sunshine duration only",
         [](EtpWorld& w) {
             w.lines[0] = "3";
             w.timeStep = "1440";
             w.Remove("global_radiation");
             w.Add("sunshine_duration", 0.5);
         },
         -1, ""},
        {"Penman-Monteith without humidity", [](EtpWorld& w) { w.Remove("air_humidity"); }, 46,
         "vapor pressure (e, in mbar) or relative air humidity (RLF, in 1/1).\n"},
        {"method 5", method("5", "1440"), 46, "erlative sunshine duration (SSD, in 1/1)  or global radiation"},
        {"Penman-Monteith without wind", [](EtpWorld& w) { w.Remove("wind_speed"); }, 33, "wind_speed not found in memory"},
        {"daily Penman-Monteith without night temperature",
         [](EtpWorld& w) {
             w.timeStep = "1440";
             w.settings.min_to_int_end = 1440;
         },
         33, "temperature_night not found in memory"},
        {"a layer name that outgrows 1200 characters",
         [](EtpWorld& w) { w.lines[4] = std::string(1196, 'e') + ".asc"; }, 17, "longer than 1200 characters"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EtpWorld& w = World();
        c.change(w);
        EXPECT_EQ(MakeCode(), c.code);
        // Take() also empties the log, so each case sees its own messages only.
        const std::string log = capture.Take();
        if (c.code > 0) {
            EXPECT_NE(log.find(c.text), std::string::npos) << log;
            // Nothing stays registered after a failed construction.
            EXPECT_EQ(w.module, nullptr);
            // The output grids are registered during construction, so a constructor that fails
            // must give back the entries it has already taken.
            for (int i = 1; i < MemoryGridTable::kFullIndex; ++i) {
                EXPECT_EQ(w.table[i].internalName.find("pot_transpiration"), std::string::npos) << i;
            }
        }
        world.reset();
    }
}

TEST_F(Evapotranspiration, SimpleMethodsNeedOneLayer) {
    EtpWorld& w = World(1, 1, 2);
    w.lines[0] = "4";
    // Code 44 also stands for a time step that is too short. Daily steps rule that out, and the
    // message confirms that the layer count was the reason.
    Daily(w);
    EXPECT_EQ(MakeCode(), 44);
    EXPECT_NE(capture.Take().find("for unlayered Vegetation. Actual parameters: method: 4, number of layers: 2"),
              std::string::npos);
}

TEST_F(Evapotranspiration, OutputGridsTakeConsecutiveFreeEntries) {
    EtpWorld& w = World(1, 2, 2);
    w.lines[4] = "out/etp.asc";
    w.lines[6] = "out/etp.stat 0";
    // Has to be read before Make(), which fills the entries from here on.
    const int f = w.table.FirstFreeEntry();
    w["[zone_grid]"][1][2] = N;
    w.Make();
    const char* families[] = {"pot_transpiration", "real_transpiration", "potential_InterceptionEvap"};
    for (int l = 0; l <= 2; ++l) {
        for (int k = 0; k < 3; ++k) {
            // Layers run in the outer order and families in the inner one: the three grids of
            // layer 2 sit at f + 6 to f + 8. With layers 0 to 2 that makes nine entries, and the
            // five single grids follow at f + 9 to f + 13.
            EXPECT_EQ(w.table[f + 3 * l + k].internalName, families[k] + std::to_string(l));
        }
    }
    EXPECT_EQ(w.table[f].fileName, "out/etp.asc");
    // Layer 0, the totals, keeps the name from the control file; the numbered layers get theirs
    // through the "_Layer_" suffix.
    EXPECT_EQ(w.table[f + 6].fileName, "out/etp_Layer_2.asc");
    EXPECT_EQ(w.module->layers[2].etpStatisticName, "out/etp_Layer_2.stat");
    const char* singles[] = {"potential_evaporation", "real_evaporation", "snow_evaporation",
                             "AspectCorrectedGlobalRadiation", "SSDTemp"};
    for (int k = 0; k < 5; ++k) EXPECT_EQ(w.table[f + 9 + k].internalName, singles[k]);
    EXPECT_EQ(w.table[f + 12].fileName, "correctedradiation");
    // Inside the zone grid 0 (SSDTemp 0.5), outside nodata.
    EXPECT_EQ(Cell("pot_transpiration1"), 0.0);
    EXPECT_EQ(Cell("pot_transpiration1", 1, 2), N);
    EXPECT_EQ(Cell("SSDTemp"), 0.5);
    EXPECT_EQ(Cell("SSDTemp", 1, 2), N);

    // Released by hand to see all 9 + 5 = 14 entries become free. Dropping the module afterwards
    // keeps the world's destructor from releasing it a second time.
    w.module->ReleaseModule();
    for (int i = f; i < f + 14; ++i) EXPECT_TRUE(w.table[i].internalName.empty()) << i;
    w.module.reset();
}

TEST_F(Evapotranspiration, WithoutMultilayerTableOneLayerBesideTheTotals) {
    EtpWorld& w = World();
    w.Make();
    EXPECT_EQ(Module().layerCount, 1);
    EXPECT_NE(Module().FindGrid("pot_transpiration0"), 0);
    EXPECT_NE(Module().FindGrid("pot_transpiration1"), 0);
    EXPECT_EQ(Module().FindGrid("pot_transpiration2"), 0);
    // The default CS line is the cubic 0.072 - 0.808x + 1.749x² - 0.239x³. Its slope, -0.808 +
    // 3.498x - 0.717x², is zero at about x = 0.2431, which becomes the threshold.
    EXPECT_NEAR(Module().RelativeRadiationThreshold, 0.243103, 5e-7);
}

TEST_F(Evapotranspiration, NetRadiationIsTakenBeforeGlobalRadiation) {
    EtpWorld& w = World();
    // The world already holds global_radiation, so both grids are on offer and the module has to
    // choose.
    Grid& net = w.Add("net_radiation", 100);
    w.Make();
    EXPECT_EQ(Module().NetRadiationGiven, 1);
    EXPECT_EQ(Module().radiationGrid, &net);
    EXPECT_TRUE(Module().InputMask & verdunstungsmodellklasse::kRadiationBit);
}

TEST_F(Evapotranspiration, FullTableIsReportedInTheWordsOfTheGridFamily) {
    struct Case {
        int freeEntries;
        const char* text;
    };
    // Grids are requested in the order potential transpiration, real transpiration, interception.
    // With 0, 1 or 2 entries left, the first, second or third request is therefore the one that
    // fails. The texts differ in wording and spelling and are compared as they are.
    for (const Case c : {Case{0, "no free grid left1000"}, Case{1, "no free grid left of 1000!\n"},
                         Case{2, "no free ghrid left of 1000!\n"}}) {
        SCOPED_TRACE(c.freeEntries);
        EtpWorld& w = World();
        // Fills the table from the first free entry upwards and leaves exactly freeEntries at its
        // end.
        for (int i = w.table.FirstFreeEntry(); i < MemoryGridTable::kFullIndex - c.freeEntries; ++i) {
            w.table[i].internalName = "filler";
        }
        EXPECT_EQ(MakeCode(), 12);
        EXPECT_NE(capture.Take().find(c.text), std::string::npos);
        world.reset();
    }
}

TEST_F(Evapotranspiration, SwitchedOffModuleReadsAndHoldsNothing) {
    for (const char* value : {"0", "-1"}) {
        EtpWorld& w = World();
        w.moduleSwitch = value;
        // With no lines behind the time step, any attempt to read on would run into the lake
        // section. The calls below must likewise return without effect, since the module has bound
        // no grids.
        w.lines.clear();
        w.Make();
        EXPECT_EQ(Module().IsEnabled(), 0);
        Module().SetRadiationCorrectionGrid(&w["albedo"]);
        EXPECT_EQ(Module().radiationCorrectionGrid, nullptr);
        Module().ReadLakeModel("[lake_model]");
        Step(12, 15, 4);
        EXPECT_EQ(Module().FindGrid("pot_transpiration0"), 0);
        world.reset();
    }
}

TEST_F(Evapotranspiration, LakeSettings) {
    struct Case {
        const char* what;
        std::string section;
        bool pond;
        int code;
        const char* text;
    };
    const Case cases[] = {
        {"switch 0 reads no further", "[lake_model]\n0\nnot a number\n", true, -1, ""},
        {"open water", "[lake_model]\n1\n2\n0.08\n0.001\n", true, -1, ""},
        {"initialization method 3", "[lake_model]\n1\n3\n0.08\n0.001\n", true, 211,
         "Error in initialization method for [lake_model].\nAllowed values are 1 (no change of grids) or 2"},
        {"no ponding grid", "[lake_model]\n1\n1\n0.08\n0.001\n", false, 28, "LAKE-grid was found, but no POND-Grid."},
        {"open-water albedo above 1", "[lake_model]\n1\n1\n1.5\n0.001\n", true, 17,
         "[lake_model], Albedo_OpenWater: 1.5 is out of range (allowed: 0 to 1)"},
        {"open-water roughness 0", "[lake_model]\n1\n1\n0.08\n0\n", true, 17,
         "[lake_model], z0_OpenWater: 0 is out of range (allowed: above 0)"},
        {"no section", "", true, 17, "error in control file, [lake_model]; (EOF)not found!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EtpWorld& w = World();
        w.lakeSection = c.section;
        w.Add("lake_codes", 1);
        if (c.pond) w.Add("ponding_storage_top", 5);
        w.Make();
        // Discards the messages of the construction, so that the search below covers ReadLakeModel
        // alone. An empty text is found in any log, which lets the successful cases pass that
        // check.
        capture.Take();
        EXPECT_EQ(ThrownCode([&] { Module().ReadLakeModel("[lake_model]"); }), c.code);
        EXPECT_NE(capture.Take().find(c.text), std::string::npos);
        if (c.code == -1) {
            // "[lake_model]" and its line break take 13 characters, so index 13 is the switch. The
            // case with an empty section has code 17 and does not get here.
            const bool on = c.section[13] == '1';
            EXPECT_EQ(Module().lakeSwitch, on ? 1 : 0);
            EXPECT_EQ(Module().pondingStorage, on ? &w["ponding_storage_top"] : nullptr);
            EXPECT_DOUBLE_EQ(Module().z0_OpenWater, on ? 0.001 : 0.0);
        }
        world.reset();
    }
    // A world without lake_codes: the missing grid is only reported in the log, and an exception
    // here would fail the test.
    EtpWorld& w = World();
    w.Make();
    Module().ReadLakeModel("[lake_model]");
    EXPECT_NE(capture.Take().find("no LAKE-grid was found in evapotranspiration\nLake modelling is switched off for "
                                  "evapotranspiration.\n"),
              std::string::npos);
}

// --- Step ---

TEST_F(Evapotranspiration, InactiveCellsGetNodataAndKeepTheRest) {
    EtpWorld& w = World(1, 3);
    w.SetOutside(1, 3);
    // Cell 2 lies inside the zone grid but in another region, while cell 3 lies outside the zones.
    // Both are skipped by the step, each for its own reason.
    w["MPIRegions"][1][2] = 1;
    w.Make();
    // Planted after the set-up to show that the step clears transpiration and interception in a
    // skipped cell but does not touch its potential evaporation.
    Module().potentialEvaporation[1][2] = 42;
    Step(11, 15, 4);
    for (int c = 2; c <= 3; ++c) {
        for (const char* grid : {"pot_transpiration0", "pot_transpiration1", "potential_InterceptionEvap0",
                                 "potential_InterceptionEvap1"}) {
            EXPECT_EQ(Cell(grid, 1, c), N) << grid << c;
        }
    }
    EXPECT_EQ(Cell("potential_evaporation", 1, 2), 42);
    EXPECT_EQ(Cell("potential_evaporation", 1, 3), N);
    EXPECT_GT(Cell("pot_transpiration1"), 0.05);
}

TEST_F(Evapotranspiration, GlobalRadiationAndSunshineTogetherNeedNoSun) {
    EtpWorld& w = World();
    w.Add("sunshine_duration", 0.5);
    w["global_radiation"][1][1] = 300;
    w.Make();
    Grid correction = Module().AllocateGrid(0, 1, 0, 1);
    correction[1][1] = 1.2;
    Module().SetRadiationCorrectionGrid(&correction);
    Step(11, 15, 4);
    // With both quantities given, neither has to be derived from the other, so no sun path is
    // worked out.
    EXPECT_EQ(Module().sunStepCount, 0);
    // The factor 1.2 does not act on the whole radiation: the gain is 0.8 * 0.5 * 0.2 = 0.08,
    // which turns 300 into 324. Without sunshine the radiation would stay at 300.
    const double expected = ((1 - 0.2) * 0.5 * 0.2 + 1) * 300;
    EXPECT_DOUBLE_EQ(Cell("AspectCorrectedGlobalRadiation"), expected);
    // The corrected value is also written back into the input grid, so whoever reads that grid
    // after the step sees 324 and not 300.
    EXPECT_DOUBLE_EQ(w["global_radiation"][1][1], expected);
    EXPECT_DOUBLE_EQ(Cell("SSDTemp"), 0.5);
}

TEST_F(Evapotranspiration, GlobalRadiationGivesTheSunshineDurationWithinItsLimits) {
    EtpWorld& w = World(1, 3);
    Grid& radiation = w["global_radiation"];
    radiation[1][1] = 10;    // at most the threshold: no sunshine
    radiation[1][2] = 2000;  // the cubic above 1; and above the cap of one hour
    radiation[1][3] = 500;
    w.Make();
    Step(11, 15, 4);
    // Unlike the case with both inputs, the sunshine now has to be derived from the radiation, and
    // that needs the sun path.
    ASSERT_GT(Module().sunStepCount, 0);
    EXPECT_EQ(Cell("SSDTemp", 1, 1), 0.0);
    EXPECT_EQ(Cell("SSDTemp", 1, 2), 1.0);
    EXPECT_GT(Cell("SSDTemp", 1, 3), 0.0);
    EXPECT_LT(Cell("SSDTemp", 1, 3), 1.0);
    // The cap scales with the daylight share of the step: a full hour of day allows 1260, so 2000
    // is cut while the 500 in the next cell passes unchanged.
    EXPECT_DOUBLE_EQ(Cell("AspectCorrectedGlobalRadiation", 1, 2), 1260 * Module().dayFraction);
    EXPECT_DOUBLE_EQ(Cell("AspectCorrectedGlobalRadiation", 1, 3), 500);
    // Without a correction grid the radiation grid keeps its values.
    EXPECT_EQ(radiation[1][2], 2000);
}

TEST_F(Evapotranspiration, LowSunWithSunshineOnlyGivesNoRadiation) {
    // Mid-November at 69.8° N the sun stays below one degree all day.
    EtpWorld& w = World();
    w.settings.latitude = 69.8;
    DailyWendlingOnSunshine(w, 0.7);
    w.Make();
    Step(0, 18, 11);
    // These assertions secure the premise. If the date counted as night or had no sun steps, the
    // zero radiation below would come about by another route.
    ASSERT_EQ(Module().isNight, 0);
    ASSERT_GT(Module().sunStepCount, 0);
    // The cosine of a zenith distance of 89 degrees is 0.01745, so a value up to 0.017 means a sun
    // less than one degree high at this step near the middle of the day.
    ASSERT_LE(Module().SunStepCosines[static_cast<std::size_t>(Module().sunStepCount / 2 + 1)], 0.017);
    EXPECT_EQ(Cell("AspectCorrectedGlobalRadiation"), 0.0);
    // Zero radiation does not mean zero evaporation: the coast term of the Wendling formula
    // remains.
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration0"), etp::WendlingEvapotranspiration(0, 0.2, 1, 15, true));
}

// FAO-56 eq. 21 without the distance factor: the daily extraterrestrial radiation (Wh/m²).
double DailyExtraterrestrial(double latitude, std::int64_t day, int month) {
    const double phi = latitude * solar::pi / 180;
    const double delta = solar::GetSolarDeclination(day, month) * solar::pi / 180;
    // Half the day length as an angle. The arccosine exists only where the sun rises and sets; at
    // 47.4° the product of the tangents stays below 0.5, but beyond the polar circles it can pass
    // 1 and give NaN.
    const double ws = std::acos(-std::tan(phi) * std::tan(delta));
    return 24 / solar::pi * 1367 *
           (ws * std::sin(phi) * std::sin(delta) + std::cos(phi) * std::cos(delta) * std::sin(ws));
}

TEST_F(Evapotranspiration, ClearSkyOfATransparentDayIsTheExtraterrestrialRadiation) {
    struct Case {
        std::int64_t day;
        int month;
    };
    for (const Case c : {Case{21, 6}, Case{15, 4}, Case{21, 12}}) {
        SCOPED_TRACE(c.month);
        EtpWorld& w = World();
        DailyWendlingOnSunshine(w, 1);
        // The transmissivity line. With 1 and no variation the air takes nothing away, so a day of
        // full sunshine must receive what arrives above the atmosphere.
        w.lines[25] = "1 0   transparent";
        w.Make();
        Step(0, c.day, c.month);
        const double expected = DailyExtraterrestrial(47.4, c.day, c.month);
        // The formula integrates over the day while the module works with a finite number of sun
        // steps, so agreement is close but not exact.
        EXPECT_NEAR(Cell("AspectCorrectedGlobalRadiation"), expected, 0.01 * expected);
        world.reset();
    }
}

TEST_F(Evapotranspiration, SunshineOfTheLastHourlyDayServesTheNight) {
    EtpWorld& w = World();
    Grid& sunshine = w.Add("sunshine_duration", 0);
    w.Make();
    // A night step before any daylight step has been counted: there is no mean to form yet, and
    // the initial 0.5 stays.
    Step(1, 15, 4);
    EXPECT_EQ(Cell("SSDTemp"), 0.5);
    const double hours[] = {8, 9, 10};
    const double values[] = {0.2, 0.4, 1.0};
    for (int i = 0; i < 3; ++i) {
        sunshine[1][1] = values[i];
        Step(static_cast<std::int64_t>(hours[i]), 15, 4);
        EXPECT_EQ(Module().DaylightStepCount, i + 1);
    }
    // During the day the grid holds the running sum, 0.2 + 0.4 + 1.0, and not a mean;
    // DaylightStepCount keeps the divisor.
    EXPECT_DOUBLE_EQ(Cell("SSDTemp"), 1.6);
    Step(22, 15, 4);
    ASSERT_EQ(Module().isNight, 1);
    // The first night step turns the sum into the mean, 1.6 / 3 = 0.533, and ends the running day.
    // The sunshine grid still holds 1.0 from the last hour, which must not be used.
    EXPECT_DOUBLE_EQ(Cell("SSDTemp"), 1.6 / 3);
    EXPECT_EQ(Module().DayRunning, 0);
    // The next morning starts a new sum.
    sunshine[1][1] = 0.3;
    Step(9, 16, 4);
    EXPECT_DOUBLE_EQ(Cell("SSDTemp"), 0.3);
}

TEST_F(Evapotranspiration, DailyNightStepTakesTheMeanOfTheDaysBefore) {
    EtpWorld& w = World();
    w.settings.latitude = 70;
    Grid& sunshine = DailyWendlingOnSunshine(w, 0.2);
    w.Make();
    // At 70° N the two October days still have a sun and collect 0.2 and 0.6. On 19 November it
    // does not rise, and their mean, 0.4, is used although the input grid still says 0.6.
    Step(0, 15, 10);
    sunshine[1][1] = 0.6;
    Step(0, 16, 10);
    Step(0, 19, 11);
    ASSERT_EQ(Module().isNight, 1);
    EXPECT_DOUBLE_EQ(Cell("SSDTemp"), 0.4);
}

TEST_F(Evapotranspiration, DailyPenmanMonteithSplitsTheTemperatureAmplitude) {
    EtpWorld& w = World();
    Daily(w);
    w.Add("sunshine_duration", 1);
    Grid& night = w.Add("temperature_night", 5);
    w.Make();
    Step(0, 15, 4);
    // Relative radiation 1 from the sunshine; April's amplitude 10 K on the 15th, at 500 m.
    const double amplitude = 10 * std::exp(-0.5);
    // 15 April is day 31 + 28 + 31 + 15 = 105. The cosine is about -0.234, which shifts the day
    // share from 0.6 to about 0.577 and the night share from 0.4 to about 0.423; together they
    // remain 1.
    const double annual = std::cos(2 * solar::pi * 105 / 365) * 0.1;
    // The input grids themselves are changed: the day rises by about 3.50 K to 18.50 °C, and the
    // night falls by about 2.57 K to 2.43 °C.
    EXPECT_DOUBLE_EQ(w["temperature"][1][1], 15 + (0.6 + annual) * amplitude);
    EXPECT_DOUBLE_EQ(night[1][1], 5 - (0.4 - annual) * amplitude);
}

TEST_F(Evapotranspiration, LakeCellEvaporatesAsOpenWater) {
    EtpWorld& w = World();
    w.Add("net_radiation", 300);
    w.Add("lake_codes", 1);
    // ReadLakeModel accepts this name as well as ponding_storage_top; without a ponding grid it
    // would throw code 28.
    w.Add("ponding_storage", 5);
    w.lakeSection = "[lake_model]\n1\n1\n0.08\n0.001\n";
    w.Make();
    Module().ReadLakeModel("[lake_model]");
    Step(11, 15, 4);
    // A step lying wholly in daylight has one part, so the net radiation enters once and the
    // expected value can use the full 60 minutes.
    ASSERT_EQ(Module().dayFraction, 1.0);
    const double t = 15;
    const double p = etp::AirPressureFromElevation(500, t);
    const double e = 0.6 * etp::SaturationVapourPressure(t);
    // The 300 Wh/m² of the hour go in undiminished, because net radiation already accounts for the
    // albedo. Open water has surface resistance 0 and takes its roughness, 0.001, from the lake
    // section.
    const double expected = etp::CombinationEquation(t, p, e, 300 / etp::LatentHeat(t),
                                                     etp::AerodynamicResistance(0.001, 2), 0, 60);
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration1"), expected);
    // The whole demand of a lake cell sits in layer 1. Soil evaporation and interception are 0, so
    // the total must equal that layer.
    EXPECT_EQ(Cell("potential_evaporation"), 0.0);
    EXPECT_EQ(Cell("potential_InterceptionEvap1"), 0.0);
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration0"), expected);
}

TEST_F(Evapotranspiration, EmptyLayersAreLeftOutOfTheChain) {
    // Cell 1: layers A, none, B; cell 2: A, B, none. B is the lowest layer in
    // both, shaded by A alone, and only B evaporates from the soil.
    EtpWorld& w = World(1, 2, 3);
    w["landuse2"][1][1] = N;
    w["leaf_area_index2"][1][1] = N;
    w["landuse3"][1][2] = N;
    w["leaf_area_index3"][1][2] = N;
    for (const char* name : {"leaf_area_index", "vegetation_coverage_degree", "SurfaceCanopyResistance",
                             "RoughnessLength"}) {
        const std::string b = name + std::string("3");
        // Gives layer B the same values in both cells, as layer 3 in the first and as layer 2 in
        // the second. The layer grids not listed here are uniform anyway, so the two cells differ
        // only in where the gap lies.
        w[name + std::string("2")][1][2] = w[b][1][1] = std::string(name) == "leaf_area_index" ? 1.5 : 0.5;
    }
    w.Make();
    Step(11, 15, 4);
    // A missing layer inside an active cell yields 0 and not nodata, so it can take part in sums.
    EXPECT_EQ(Cell("pot_transpiration2", 1, 1), 0.0);
    EXPECT_EQ(Cell("pot_transpiration3", 1, 2), 0.0);
    EXPECT_GT(Cell("pot_transpiration3", 1, 1), 0.0);
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration3", 1, 1), Cell("pot_transpiration2", 1, 2));
    EXPECT_DOUBLE_EQ(Cell("potential_InterceptionEvap3", 1, 1), Cell("potential_InterceptionEvap2", 1, 2));
    const double soil = Cell("potential_evaporation", 1, 1);
    EXPECT_GT(soil, 0.0);
    EXPECT_DOUBLE_EQ(soil, Cell("potential_evaporation", 1, 2));
    // The total holds the transpiration of the existing layers plus the soil evaporation;
    // interception is not part of it.
    EXPECT_NEAR(Cell("pot_transpiration0", 1, 1), Cell("pot_transpiration1", 1, 1) + Cell("pot_transpiration3", 1, 1) + soil,
                1e-12);
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration0", 1, 1), Cell("pot_transpiration0", 1, 2));
}

TEST_F(Evapotranspiration, NetRadiationFeedsEachPartOfTheStepInFull) {
    // Saturated air and no canopy resistance leave only the energy term, so a
    // step with a night and a day part doubles the demand of a daylight step.
    EtpWorld& w = World();
    w.Add("net_radiation", 200);
    w.Add("air_humidity", 1);
    w.Add("SurfaceCanopyResistance1", 0);
    w.Make();
    Step(11, 15, 4);
    const double full = Cell("pot_transpiration1");
    const double intercepted = Cell("potential_InterceptionEvap1");
    const double soil = Cell("potential_evaporation");
    Step(5, 16, 4);
    // Sunrise falls within this hour. The two assertions make sure that it really has both parts,
    // since with only one the demand would not double.
    ASSERT_GE(Module().dayFraction, 0.01);
    ASSERT_GE(Module().nightFraction, 0.01);
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration1"), 2 * full);
    EXPECT_DOUBLE_EQ(Cell("potential_InterceptionEvap1"), 2 * intercepted);
    EXPECT_DOUBLE_EQ(Cell("potential_evaporation"), 2 * soil);
}

TEST_F(Evapotranspiration, HaudeDrynessAndCap) {
    EtpWorld& w = World(1, 3);
    Daily(w);
    w.lines[0] = "4";
    // Add() returns the grid, so the third cell can be set to 35 °C right away. The vapour
    // pressures then give three cases: below zero counts as fully dry, above saturation as no
    // deficit, and 0 at 35 °C asks for more than the cap.
    w.Add("temperature_14", 20)[1][3] = 35;
    Grid& vapour = w.Add("vapor_pressure_14", -1);
    const double es20 = etp::HaudeSaturationVapourPressure(20);
    vapour[1][2] = 1.2 * es20;
    vapour[1][3] = 0;
    w.Make();
    Step(0, 15, 4);
    // Dryness 1 and April's fh of 0.3 give about 23.32 * 0.3 = 6.996, just under the cap of 7 that
    // the third cell reaches.
    EXPECT_DOUBLE_EQ(Cell("pot_transpiration0", 1, 1), es20 * 0.3);
    EXPECT_EQ(Cell("pot_transpiration0", 1, 2), 0.0);
    EXPECT_EQ(Cell("pot_transpiration0", 1, 3), 7.0);
    for (int c = 1; c <= 3; ++c) {
        // The Haude method does not split its result: transpiration and interception, in the layer
        // and in the totals, all receive the same amount.
        EXPECT_EQ(Cell("pot_transpiration1", 1, c), Cell("pot_transpiration0", 1, c));
        EXPECT_EQ(Cell("potential_InterceptionEvap1", 1, c), Cell("pot_transpiration0", 1, c));
        EXPECT_EQ(Cell("potential_InterceptionEvap0", 1, c), Cell("pot_transpiration0", 1, c));
    }
}

TEST_F(Evapotranspiration, HamonTakesTheLineOfTheMonthAndItsNeighbour) {
    struct Case {
        std::int64_t day;
        int month;
        // Expected PEC. Values apply to mid-month and are interpolated from the 16th: 20 April is
        // 4 days on, giving 0.4 + 0.1 * 4 / 30 = 0.413. 10 April is 25 days after 16 March, giving
        // 0.383. The year closes on itself: 1 January lies 16 days after 16 December and mixes the
        // values of December and January.
        double pec;
    };
    // PEC of month m is m / 10.
    const Case cases[] = {
        {15, 4, 0.4},
        {16, 4, 0.4},
        {10, 4, 0.3 + 0.1 * 25 / 30},
        {20, 4, 0.4 + 0.1 * 4 / 30},
        {1, 1, 1.2 + (0.1 - 1.2) * 16 / 30},
        {31, 12, 1.2 + (0.1 - 1.2) * 15 / 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.day) + "." + std::to_string(c.month));
        EtpWorld& w = World();
        Daily(w);
        w.lines[0] = "2";
        w.lines[1] = "0.1 0.2 0.3 0.4 0.5 0.6 0.7 0.8 0.9 1.0 1.1 1.2";
        w.Make();
        Step(0, c.day, c.month);
        EXPECT_NEAR(Module().pecOfDay, c.pec, 1e-12);
        EXPECT_DOUBLE_EQ(Cell("pot_transpiration0"),
                         etp::HamonEvapotranspiration(15, Module().pecOfDay, Module().dayFraction));
        world.reset();
    }
}

TEST_F(Evapotranspiration, ResultsDoNotDependOnTheThreadCount) {
    const auto run = [&](int threads) {
        EtpWorld& w = World(40, 30, 2);
        for (int r = 1; r <= 40; ++r) {
            for (int c = 1; c <= 30; ++c) {
                // Inputs differ from cell to cell, and every cell with (r + c) divisible by 7
                // lacks layer 2, so a result stored for the wrong cell or shared between threads
                // would show up.
                w["temperature"][r][c] = 5 + 0.3 * r - 0.1 * c;
                w["global_radiation"][r][c] = 20 * c;
                w["leaf_area_index2"][r][c] = 0.1 * r;
                if ((r + c) % 7 == 0) w["landuse2"][r][c] = N;
            }
        }
        w.Make();
        const int before = omp_get_max_threads();
        omp_set_num_threads(threads);
        // Applies to loops with schedule(runtime): threads then fetch one iteration at a time, so
        // the distribution of the work varies from run to run.
        omp_set_schedule(omp_sched_dynamic, 1);
        // From 5 to 19 h, so that the sunshine state carried from step to step is compared as
        // well.
        for (int hour = 5; hour < 20; ++hour) Step(hour, 15, 4);
        omp_set_num_threads(before);
        std::vector<double> values;
        for (const char* grid : {"pot_transpiration0", "pot_transpiration1", "pot_transpiration2",
                                 "potential_InterceptionEvap0", "potential_evaporation", "SSDTemp",
                                 "AspectCorrectedGlobalRadiation"}) {
            for (int r = 1; r <= 40; ++r) {
                for (int c = 1; c <= 30; ++c) values.push_back(Cell(grid, r, c));
            }
        }
        world.reset();
        return values;
    };
    // Compared for exact equality, without a tolerance. Each run builds its own world, so no state
    // passes from the first to the second.
    EXPECT_EQ(run(1), run(8));
}

// --- Snow evaporation and real evapotranspiration ---

TEST_F(Evapotranspiration, SnowServesTheDemandFromTheTopLayerDown) {
    // Snow is used up first by the layer and then by the soil. With 5 of snow, the layer's 3 are
    // met in full and the remaining 2 lower the soil's 4 to 2. With 2 of snow, the layer keeps 1
    // and the soil all 4. If the layer is missing at the cell, its 3 stays as it is, the soil
    // takes 4 and 1 of snow is left.
    struct Case {
        const char* what;
        double snow;
        bool layer;  // the layer exists at the cell
        double SE, ETP1, PE, snowAfter;
    };
    // Demands before: ETP_1 3, PE 4.
    const Case cases[] = {
        {"snow covers both", 5, true, 5, 0, 2, 0},
        {"snow covers part of the layer", 2, true, 2, 1, 4, 0},
        {"no snow", 0, true, 0, 3, 4, 0},
        {"layer missing at the cell", 5, false, 4, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EtpWorld& w = World();
        w.lines[18] = "se.stat 1001";
        if (!c.layer) w.Add("landuse1", N);
        Grid& snow = w.Add("snowstorage_solid", c.snow);
        w.Make();
        // The snow grid is not looked up by name; it has to be handed over after the construction
        // and before the snow step.
        Module().SetSnowStorageGrid(&snow);
        Module().layers[1].potentialTranspiration[1][1] = 3;
        Module().layers[0].potentialTranspiration[1][1] = 8;
        Module().layers[1].potentialInterception[1][1] = 1;
        Module().potentialEvaporation[1][1] = 4;
        Module().ComputeSnowEvaporation(12, 15, 1, 2021);
        EXPECT_DOUBLE_EQ(Cell("snow_evaporation"), c.SE);
        EXPECT_DOUBLE_EQ(Cell("pot_transpiration1"), c.ETP1);
        EXPECT_DOUBLE_EQ(Cell("potential_evaporation"), c.PE);
        EXPECT_DOUBLE_EQ(snow[1][1], c.snowAfter);
        // The totals keep the full demand of 3 + 4 + 1 = 8: snow evaporation serves part of it and
        // does not lower what was asked for.
        EXPECT_DOUBLE_EQ(Cell("pot_transpiration0"), 8);
        EXPECT_DOUBLE_EQ(Cell("potential_InterceptionEvap1"), 1);
        // Statistic lines are buffered, so the file can be read only after this call.
        Module().FlushBuffers();
        EXPECT_NEAR(LastStatisticTotal(capture.dir().path() / "se.stat"), c.SE, 1e-5);
    }
}

TEST_F(Evapotranspiration, WithoutSnowModelSnowEvaporationStaysUntouched) {
    EtpWorld& w = World();
    w.lines[18] = "se.stat 1001";
    w.Make();
    // No snow grid has been set, so this planted value must survive the call.
    Module().snowEvaporation[1][1] = 7;
    Module().ComputeSnowEvaporation(12, 15, 1, 2021);
    EXPECT_EQ(Cell("snow_evaporation"), 7);
    Module().FlushBuffers();
    // Only the three header lines: the step was not completed.
    const std::string text = testing_support::ReadFile(capture.dir().path() / "se.stat");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
}

TEST_F(Evapotranspiration, RealTotalsOfTheCell) {
    // With an interception grid the cell total is rebuilt from its parts: 1.5 + 0.5 + 0.4 + 0.3 =
    // 2.7. Without one it is the soil's 2 plus 0.4 of snow. A glacier share of 0.25 weights the
    // statistics: 0.75 * 2.7 + 0.25 * 0.4 = 2.125, since only snow evaporation counts on ice.
    // Under firn the grid keeps the soil's 2, and the total statistic is the 0.4 from snow.
    struct Case {
        const char* what;
        const char* glacierGrid;
        double glacier;
        bool interception;
        double ETR0, total, layer, real;  // the grid cell and the three statistics
    };
    // Soil left ETR_0 2, ETR_1 1.5, RE 0.5; SE 0.4, interception 0.3.
    const Case cases[] = {
        {"no interception grid: the cell plus SE", nullptr, 0, false, 2.4, 2.4, 1.5, 0.5},
        {"interception grid: the sum of the parts", nullptr, 0, true, 2.7, 2.7, 1.5, 0.5},
        {"glacier share 0.25", "GlacierizedCells", 0.25, true, 2.7, 0.75 * 2.7 + 0.25 * 0.4, 0.75 * 1.5,
         0.75 * 0.5},
        {"firn counts as all glacier", "ice_firn", 2, true, 2, 0.4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EtpWorld& w = World();
        w.lines[9] = "etr.stat 1001";
        w.lines[15] = "re.stat 1001";
        if (c.glacierGrid) w.Add(c.glacierGrid, c.glacier);
        w.Make();
        if (c.interception) w.Add("interception_evaporation0", 0.3);
        // Comes before the values are planted, as in a run where the soil fills these grids after
        // the phase has begun. It also binds the interception grid added after Make().
        Module().BeginRealEvapotranspiration(12, 15, 6, 2021);
        Module().layers[0].realTranspiration[1][1] = 2;
        Module().layers[1].realTranspiration[1][1] = 1.5;
        Module().realEvaporation[1][1] = 0.5;
        Module().snowEvaporation[1][1] = 0.4;
        Module().CompleteSubstep(12, 15, 6, 2021);
        Module().AccumulateRealEvapotranspiration(12, 15, 6, 2021);
        EXPECT_DOUBLE_EQ(Cell("real_transpiration0"), c.ETR0);
        Module().FlushBuffers();
        EXPECT_NEAR(LastStatisticTotal(capture.dir().path() / "etr.stat"), c.total, 1e-5);
        EXPECT_NEAR(LastStatisticTotal(capture.dir().path() / "etr_Layer_1.stat"), c.layer, 1e-5);
        EXPECT_NEAR(LastStatisticTotal(capture.dir().path() / "re.stat"), c.real, 1e-5);
    }
}

TEST_F(Evapotranspiration, InterceptionGridIsBoundWhenItAppears) {
    EtpWorld& w = World();
    w.Make();
    Module().BeginRealEvapotranspiration(12, 15, 6, 2021);
    EXPECT_FALSE(Module().interceptionEvaporationFound);
    Grid& interception = w.Add("interception_evaporation0", 0.3);
    // The grid is looked up again at the start of a phase while it is still missing, so a module
    // that creates it later needs no fixed place in the construction order.
    Module().BeginRealEvapotranspiration(13, 15, 6, 2021);
    EXPECT_TRUE(Module().interceptionEvaporationFound);
    EXPECT_EQ(Module().interceptionEvaporationGrid, &interception);
}

TEST_F(Evapotranspiration, RealPhaseWritesNoProgressLineInsideAParallelRegion) {
    EtpWorld& w = World();
    w.settings.outputInterval = 1;
    w.Make();
    capture.Take();
    Module().BeginRealEvapotranspiration(12, 15, 6, 2021);
    EXPECT_NE(capture.Take().find(" real evapotranspir. 15.6.2021 12. h (time of meteo data)"), std::string::npos);
    // Keeps the runtime from shrinking the team to one thread. A region with a single thread does
    // not count as active, and the progress line could then appear.
    omp_set_dynamic(0);
#pragma omp parallel num_threads(2)
    {
#pragma omp master
        // Only the master thread makes the call, so the module's state is not touched by two
        // threads at once.
        Module().BeginRealEvapotranspiration(13, 15, 6, 2021);
    }
    EXPECT_EQ(capture.Take().find("real evapotranspir."), std::string::npos);
}

TEST_F(Evapotranspiration, FlushWritesEveryBufferedStatistic) {
    EtpWorld& w = World();
    // Indices of the lines that name a statistic file. The file name up to the first space is
    // kept, and the code behind it is replaced.
    for (const int line : {6, 9, 12, 15, 18, 21, 22}) {
        std::string& text = w.lines[static_cast<std::size_t>(line)];
        text = text.substr(0, text.find(' ')) + " 1001";
    }
    Grid& snow = w.Add("snowstorage_solid", 1);
    w.Make();
    Module().SetSnowStorageGrid(&snow);
    // The phases in the order of a run: potential demand, snow, then the real phase. Each
    // statistic gets one step this way, and nothing is read before the flush.
    Step(12, 15, 6);
    Module().ComputeSnowEvaporation(12, 15, 6, 2021);
    Module().BeginRealEvapotranspiration(12, 15, 6, 2021);
    Module().AccumulateRealEvapotranspiration(12, 15, 6, 2021);
    Module().FlushBuffers();
    for (const char* file : {"etp.stat", "etp_Layer_1.stat", "eip.stat", "etr.stat", "etr_Layer_1.stat", "pe.stat",
                             "re.stat", "se.stat", "rgex.stat"}) {
        const std::string text = testing_support::ReadFile(capture.dir().path() / file);
        // Three header lines and the one line of this step.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << file;
    }
}

TEST_F(Evapotranspiration, SimpleRealEvapotranspirationDrawsOnTheSoilWater) {
    EtpWorld& w = World();
    w.Make();
    // Without the soil grids the binding throws, but the module stays usable: the same call
    // succeeds once both grids have been added.
    EXPECT_EQ(ThrownCode([&] { Module().BindSoilStorageGrids(); }), 33);
    Grid& theta = w.Add("soil_storage", 0.3);
    w.Add("available_soil_moisture", 100);
    Module().BindSoilStorageGrids();
    Module().layers[1].potentialTranspiration[1][1] = 2;
    Module().potentialEvaporation[1][1] = 1;
    w.Add("interception_evaporation0", 0);
    Module().ComputeSimpleRealEvapotranspiration(12, 15, 6, 2021);
    // Half the demand at 0.3 of 0.6; each amount lowers the content.
    EXPECT_DOUBLE_EQ(Cell("real_transpiration1"), 1);
    // Transpiration comes first and lowers the content by 1 / 100, from 0.3 to 0.29. Soil
    // evaporation then sees the lower value and gets 0.29 / 0.6 = 0.483 of its demand of 1, so
    // swapping the two would change both results.
    EXPECT_DOUBLE_EQ(Cell("real_evaporation"), 0.29 / 0.6);
    EXPECT_DOUBLE_EQ(theta[1][1], 0.29 - 0.29 / 0.6 / 100);
    EXPECT_DOUBLE_EQ(Cell("real_transpiration0"), 1 + 0.29 / 0.6);
}

}  // namespace
