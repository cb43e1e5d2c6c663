// Whole runs of pluvovcz on the example catchment and on broken copies of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "support/test_support.h"

using app_testing::ExampleCopy;
using app_testing::ExpectSameOutputs;
using app_testing::OutputsOfRun;
using testing_support::RunPluvo;

namespace {

// The search for a piece starts behind the end of the one before, so other output may lie between
// the pieces, but a swapped order fails and a text listed twice must occur twice. The ASSERT
// leaves only this helper: a test that calls it is marked as failed, yet goes on with its next
// statement.
void ExpectInOrder(const std::string& output, const std::vector<std::string>& pieces) {
    std::size_t position = 0;
    for (const auto& piece : pieces) {
        const std::size_t found = output.find(piece, position);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\n" << output;
        position = found + piece.size();
    }
}


// The last column of a daily statistic, the valley, day by day.
std::vector<double> ValleyTotals(const std::filesystem::path& file) {
    // Turns a statistic into one number per day, so index 0 is the first day of the run. The
    // number is whatever follows the last tab: "2021\t4\t1\t24\t0.5\t1.25" gives 1.25. An empty
    // line among the values would make std::stod throw, which ends the test with an error.
    std::istringstream lines(testing_support::ReadFile(file));
    std::vector<double> totals;
    std::string line;
    // Three title lines precede the values in these statistics. The tests that count lines or read
    // the files themselves rely on the same number.
    for (int header = 0; header < 3; ++header) std::getline(lines, line);
    while (std::getline(lines, line)) totals.push_back(std::stod(line.substr(line.rfind('\t') + 1)));
    return totals;
}

}  // namespace

// With the sub-models off and the inputs cleared, the run still has to go through initialisation,
// one step and the release of its modules. The order of the "deleting module" lines is part of the
// check: precipitation_correction goes before tracer_ini, and defaults comes after both.
TEST(ExampleRun, OneStepWithoutMeteoInputsEndsWithTheReleaseLines) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {
                                     "initializing module RegionalSuperposition\n",
                                     "initializing module routing_model\n",
                                     "end of initialization reached...\n",
                                     "reached end of simulation sucessfully\n",
                                     "deleting module precipitation_correction\n",
                                     "deleting module tracer_ini\n",
                                     "deleting module defaults\n",
                                     "o.k.\n\n",
                                     "deleting modules...\n",
                                     "exitcode 0\n",
                                 });
    // Switched-off sub-models release nothing and say nothing about it.
    EXPECT_EQ(result.output.find("deleting module snow_model"), std::string::npos);
}

// The copy is made inside the loop, so one section at a time is gone and the message must name
// exactly that one. With a shared copy the run would stop at whichever removed section it reads
// first.
TEST(ExampleRun, MissingSubModelSectionEndsInitialisationWith17) {
    for (const std::string& section : ExampleCopy::SubModelSections()) {
        SCOPED_TRACE(section);
        ExampleCopy example;
        example.RemoveSection(section);
        const auto result = RunPluvo({"tal.ctl"}, example.path());
        EXPECT_EQ(result.exitStatus, 17);
        ExpectInOrder(result.output, {"error in control file, " + std::string(section) + "; (EOF)not found!\n",
                                      "exceptions in ModellApplication::init() caught!\n",
                                      "Program aborted with exit code 17\n"});
        // ExpectInOrder can only show that text is present. That the run stopped before the end of
        // initialisation needs this separate search, which must come back empty.
        EXPECT_EQ(result.output.find("end of initialization reached"), std::string::npos);
    }
}

TEST(ExampleRun, IrrigationNeedsTheSoilModelAndRouting) {
    // One sub-model that irrigation depends on is switched off per case, while irrigation itself
    // stays on. The exit code tells the two dependencies apart: 33 for data not found in memory,
    // 60 for the routing check.
    struct Case {
        const char* off;
        int code;
        std::vector<std::string> pieces;
    };
    const Case cases[] = {
        {"[unsatzon_model]", 33, {"initializing module irrigation\n", "Max_Pumping not found in memory"}},
        {"[routing_model]", 60, {"if irrigation is modelled, also routing has to be modelled!\n"
                                 "(Adress of array maxirrig[] is NULL\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        ExampleCopy example;
        example.SetFirstValue(c.off, "0");
        const auto result = RunPluvo({"tal.ctl"}, example.path());
        EXPECT_EQ(result.exitStatus, c.code) << result.output;
        // The case is const and holds only its own messages, so a copy takes the closing line that
        // both failures share. Appended last, it must also appear last in the output.
        std::vector<std::string> pieces = c.pieces;
        pieces.push_back("exceptions in ModellApplication::init() caught!\n");
        ExpectInOrder(result.output, pieces);
    }
}

TEST(ExampleRun, RoutingReadsItsNetworkAndNeedsTheSoilModelsRunoff) {
    ExampleCopy example;
    // Irrigation has to go off together with the soil model. Left on, it would end the run with 33
    // over Max_Pumping, as in the test above, and the routing error 43 expected here would not be
    // seen.
    example.SetFirstValue("[unsatzon_model]", "0");
    example.SetFirstValue("[irrigation]", "0");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 43) << result.output;
    ExpectInOrder(result.output, {"number inbetween areas (routings)    : 1\n", "reading routing description 1\n",
                                  "No valid discharges for discharge routing!\nYou have to run the model "
                                  "including at least precipitation interpolation and soil model\nif discharges are "
                                  "wished.\n",
                                  "exceptions in ModellApplication::init() caught!\n"});
    // The table must be in the folder of the run although the run ends with an error, which shows
    // that routing got through its network description before it asked for discharges.
    EXPECT_TRUE(std::filesystem::exists(example.path() / "wq_table.001"));
}

TEST(ExampleRun, SwitchedOnGroundwaterReadsItsSectionAndNeedsTheSoilModel) {
    ExampleCopy example;
    // As in the routing test, irrigation is switched off too, so that the lack of the soil model
    // is reported by groundwater_flow and not by irrigation.
    example.SetFirstValue("[unsatzon_model]", "0");
    example.SetFirstValue("[irrigation]", "0");
    // The one-line section is replaced by a full one, because a switched-on model reads on behind
    // the switch. The "0 no ponds" line comes back in the output as the Use-Pond-Flag message.
    // That message is expected before the error, so the section was read at least that far.
    example.Replace("[groundwater_flow]\n0         switch\n$time     time step in minutes\n",
                    "[groundwater_flow]\n1 switch\n$time step\n1\n10\n0.001\n1\n1\n2\n1\n0 0\ngwpoint.txt\n"
                    "0 no ponds\nhead1.asc\n0\nqx1.asc\n0\nqy1.asc\n0\nbal1.asc\n0\n\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    // This is the same code that irrigation and SiltingUpModel give for data that is not in
    // memory. The number alone does not say who failed, so the messages below name the grid and
    // the module.
    EXPECT_EQ(result.exitStatus, 33) << result.output;
    ExpectInOrder(result.output, {"initializing module groundwater_flow\n", "file gwflow, compiled at ",
                                  "Use-Pond-Flag is 0; --> no PONDs will be used in GW-Model",
                                  "groundwater_recharge not found in memory,\nThese data are needed within "
                                  "groundwater_flow",
                                  "exceptions in ModellApplication::init() caught!\n",
                                  "Program aborted with exit code 33\n"});
}

TEST(ExampleRun, OneAquiferLayerUnderTheSoilModelRunsTheSameOnOneAndEightThreads) {
    // Builds the same prepared example twice, because each run needs a folder of its own: a run
    // leaves files behind that could influence the next one. The copy is handed over by pointer,
    // so the folder stays with one owner.
    auto aquiferCopy = [] {
        auto example = std::make_unique<ExampleCopy>();
        // The count in front of the grid list has to grow with the list. It goes from 8 to 14 for
        // the aquifer grids, and the tracer test, which adds one more line to the same grids, uses
        // 15.
        example->Replace("8         number of standard grids\n",
                         "14 standard grids\n" +
                         std::string(app_testing::kAquiferLayerGrids));
        // The end day fixes the number of records expected below: three days of 24 hours are 72
        // lines, and with the header 73.
        example->Replace("30        end day", "3         end day");
        // The pair "10 10" is the control point, and it returns in the column title of gwpoint.txt
        // as [10][10]. If it is changed here, the expected header has to change too.
        example->Replace("[groundwater_flow]\n0         switch\n$time     time step in minutes\n",
                         "[groundwater_flow]\n1 switch\n$time step\n1\n20\n0.001\n1\n1\n2\n1\n10 10\n"
                         "gwpoint.txt\n0 no ponds\nhead1.asc\n1\nqx1.asc\n0\nqy1.asc\n0\nbal1.asc\n3\n\n");
        return example;
    };
    const auto first = aquiferCopy();
    const auto second = aquiferCopy();
    const auto one = OutputsOfRun(*first, "1");
    const auto eight = OutputsOfRun(*second, "8");
    ExpectSameOutputs(one, eight);
    // The names are checked first because at() throws for a name that is not there. The comparison
    // above cannot replace this: two runs that both failed to write a file would still agree with
    // each other.
    ASSERT_TRUE(one.contains("head1.asc") && one.contains("bal1.asc") && one.contains("gwpoint.txt"));
    const std::string& point = one.at("gwpoint.txt");
    // The header and one record per hour of three days.
    EXPECT_EQ(std::count(point.begin(), point.end(), '\n'), 1 + 3 * 24);
    EXPECT_TRUE(point.starts_with("YY\tMM\tDD\tHH\tcontrol_point_fluxes[10][10][lr: 1, 1]")) << point;
}

TEST(ExampleRun, OneTracerTravelsThroughTheSoilModelAndTheAquifer) {
    ExampleCopy example;
    // Input water, soil and aquifer all get the concentration 1, here through the default value
    // and below through soilini and gwini. Mixing waters of equal concentration cannot change it,
    // so the expected result is known without a reference run: any drift from 1 is an error in the
    // transport.
    example.Replace("8         number of standard grids\n",
                    std::string("15 standard grids\n") + app_testing::kAquiferLayerGrids +
                    "rain concflux_tracer_1_input 0 readcode = 0 defaultValue = 1\n");
    example.Replace("30        end day", "1         end day");
    example.Replace("[groundwater_flow]\n0         switch\n$time     time step in minutes\n",
                    "[groundwater_flow]\n1 switch\n$time step\n1\n20\n0.001\n1\n1\n2\n1\n10 10\n"
                    "gwpoint.txt\n0 no ponds\nhead1.asc\n1\nqx1.asc\n0\nqy1.asc\n0\nbal1.asc\n3\n\n");
    // The path entry points at the folder of the copy itself, which is why the tracer files are
    // read from there and not from its output folder.
    example.Replace("[substance_transport]\n0         number of tracers\n",
                    "[substance_transport]\n1\nCl non_radioactive non_evaporating min_conc = 0 max_conc = 5 mg/l "
                    "soilini = 1 gwini = 1 statcode = 1001 gridcode = 11 path = " +
                        example.path().string() + "/ statext = stat gridext = asc\n");
    // The tests below read files of this run, so a failed run has to stop the test here with its
    // output. Otherwise the failure would show up as unreadable statistics.
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    // Header and one line per hour in each module's statistic.
    for (const char* name : {"cl_unsat.stat", "cl_grou1.stat", "cl_routi.sta", "cl_snow_.sta", "cl_inter.sta"}) {
        // One day of hourly values gives 24 lines behind the 3 title lines, so 27 in total.
        const std::string text = testing_support::ReadFile(example.path() / name);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 24) << name;
    }
    // Water of concentration 1 recharges an aquifer that starts at 1.
    std::istringstream aquifer(testing_support::ReadFile(example.path() / "cl_grou1.stat"));
    std::string line;
    for (int header = 0; header < 3; ++header) std::getline(aquifer, line);
    // This loop would also pass on a file without values. The line count above, which includes
    // cl_grou1.stat, is what shows that there are 24 means to check.
    while (std::getline(aquifer, line)) {
        const double mean = std::stod(line.substr(line.rfind('\t') + 1));
        // The mean may lie between 0.999 and 1.001, which leaves room for rounding in the solver
        // and in the printed number.
        EXPECT_NEAR(mean, 1.0, 1e-3) << line;
    }
}

TEST(ExampleRun, SwitchedOnSiltingUpNeedsItsSurfaceStore) {
    ExampleCopy example;
    // Only the switch changes. The module then starts, asks for a surface store that the example
    // does not provide, and must stop with its own name in the message.
    example.SetFirstValue("[SiltingUpModel]", "1");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 33);
    ExpectInOrder(result.output, {"initializing module SiltingUpModel\n", "file siltingup, compiled at ",
                                  "SurfStorSiltingUp not found in memory,\nThese data are needed within SiltingUpModel",
                                  "exceptions in ModellApplication::init() caught!\n",
                                  "Program aborted with exit code 33\n"});
}

// The four switches are set together because irrigation demands routing and the soil model: with
// routing off, an irrigation that took -1 as on would end the run with 60. RegionalSuperposition
// treats -1 the other way round, as the last test of this file shows.
TEST(ExampleRun, NegativeSwitchOfASubModelCountsAsOff) {
    ExampleCopy example;
    example.SetFirstValue("[snow_model]", "-1");
    example.SetFirstValue("[groundwater_flow]", "-1");
    example.SetFirstValue("[routing_model]", "-1");
    example.SetFirstValue("[irrigation]", "-1");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
}

TEST(ExampleRun, MeteorologicalInputNeedsItsSection) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    // The count and the name list have to agree, so both are changed in one step. The input is
    // then announced without a section of its own, which is the first of the two failures checked
    // here.
    example.Replace("[meteo_data_count]\n0\n\n[meteo_names]\n", "[meteo_data_count]\n1\n\n[meteo_names]\ntemperature\n");
    auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 17);
    ExpectInOrder(result.output, {"error in control file, [temperature]; (EOF)not found!\n",
                                  "exceptions in ModellApplication::init() caught!\n"});

    // A section with nothing but its method brings the same copy one step further: the run finds
    // [temperature] now and fails on the station file name instead, so the code moves from 17 to
    // 49. Both parts use one copy on purpose, since the second builds on the first.
    example.Write(example.Text() + "\n[temperature]\n1 method\n");
    result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 49);
    ExpectInOrder(result.output, {"error reading station data file name nr. 0 for interpolation of temperature\n",
                                  "exceptions in ModellApplication::init() caught!\n"});
}

TEST(ExampleRun, CoupledStepWaitsForTheSemaphoreAndAnnouncesItsEnd) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    example.Write(example.Text() + "\n[ExternalCoupling]\n1 coupling on\nsem.go\n250\nI\n60\n0\n0\n0\ndone.sem\nready\n");
    // The file must exist before the start. RunPluvo comes back only when the run has ended, so a
    // file written after the call would be too late for a run that is waiting for it.
    testing_support::WriteFile(example.path() / "sem.go", "");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {"end of initialization reached...\n",
                                  "waiting for external synchronisation file sem.go...found it! \n",
                                  "reached end of simulation sucessfully\n"});
    // Name and content both come from the last two lines of the coupling section. The comparison
    // is exact, so even a line break behind "ready" would fail.
    EXPECT_EQ(testing_support::ReadFile(example.path() / "done.sem"), "ready");
}

TEST(ExampleRun, SpecialOutputWritesTheStepOfAPointInTheValley) {
    ExampleCopy example(ExampleCopy::SubModels::AllOff);
    example.ClearMeteoInputs();
    // The section is appended to the end of the control file and describes one output file with
    // one point. The coordinates select the cell whose elevation is expected below.
    example.Write(example.Text() +
                  "\n[special_output]\n1 switch\n60 step\nnumfiles = 1;\n{ header = valley; filename = points.txt;\n"
                  "entity = { ID = [elevation_model]; Symbol = DEM; Xcoords = 2602050; Ycoords = 1202050; }\n}\n");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    // Without meteorological inputs the one step carries the date -9999.
    const std::string text = testing_support::ReadFile(example.path() / "output" / "points.txt");
    EXPECT_NE(text.find("\n-9999\t-9999\t-9999\t-9999\t666.6"), std::string::npos) << text;
    // special_output has to be released after tracer_ini and before defaults. Its place in this
    // order is checked along with the fact that it was initialised at all.
    ExpectInOrder(result.output, {"initializing module special_output\n", "end of initialization reached...\n",
                                  "deleting module tracer_ini\n", "deleting module special_output\n",
                                  "deleting module defaults\n"});
}

TEST(ExampleRun, StationInputsRunOverAprilWithDailyStatistics) {
    ExampleCopy example;
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    // The lines of the last hour, 30 April 23 h, show that the run covered the whole month and did
    // not merely end without an error.
    ExpectInOrder(result.output, {"    global_radiation 30.4.2021 23. h \n", "reached end of simulation sucessfully\n",
                                  "deleting interpolator for temperature\n"});
    // Per day: the precipitation sums of the valley (last column) and the temperature means.
    const auto dailyTotals = [&](const std::string& file) { return ValleyTotals(example.path() / "output" / file); };
    const auto precipitation = dailyTotals("precipitation.stat");
    const auto temperature = dailyTotals("temperature.stat");
    // The sizes are asserted because the checks below index by day. Day d of April stands at d -
    // 1: index 19 is the 20th, index 15 the 16th and index 29 the 30th.
    ASSERT_EQ(precipitation.size(), 30u);
    ASSERT_EQ(temperature.size(), 30u);
    // The storm of 20 and 21 April, dry days before it; the cold spell of 5 to 9 April.
    EXPECT_GT(precipitation[19] + precipitation[20], 80.0);
    EXPECT_EQ(precipitation[15], 0.0);
    for (int day = 5; day <= 9; ++day) EXPECT_LT(temperature[day - 1], 0.0) << day;
    EXPECT_GT(temperature[29], 5.0);
    // The digits in a grid name are year, month and day, so 2104.20 belongs to 20 April 2021. The
    // two names also differ in their last letter, s for the precipitation and m for the
    // temperature.
    EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / "precipitation_2104.20s"));
    EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / "temperature_2104.07m"));

    // The cold spell leaves snow on the valley, which melts before the storm.
    const auto snow = dailyTotals("snow_storage.stat");
    ASSERT_EQ(snow.size(), 30u);
    // Before it, only irrigation water that falls on a frosty night.
    EXPECT_LT(snow[0], 0.05);
    // Index 7 is 8 April, in the middle of the cold spell, and index 19 below is 20 April. The
    // exact zero there means that the snow has gone completely, not just mostly.
    EXPECT_GT(snow[7], 1.0);
    EXPECT_EQ(snow[19], 0.0);
    EXPECT_EQ(dailyTotals("snow_outflow.stat").size(), 30u);
    for (const char* file : {"snow_storage_total_2104.07m", "snowcover_outflow_2104.20s", "snowstorage_solid.asc",
                             "snowstorage_liquid.asc"}) {
        EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / file)) << file;
    }
    // The radiation correction's monthly means: factors between 0 and 5
    // inside the valley, nodata outside.
    std::istringstream factors(testing_support::ReadFile(example.path() / "output" / "radiation_correction_2104.mit"));
    std::string word;
    // The grid starts with six lines of a name and a value, so twelve words are skipped before the
    // cells. The precipitation helper further down skips the same header as six lines.
    for (int header = 0; header < 12; ++header) factors >> word;
    int cells = 0;
    double value = 0;
    while (factors >> value) {
        ++cells;
        // A nodata cell is counted first and only then left out of the range check. The count must
        // cover the full grid of 40 * 30 = 1200 cells, inside and outside the valley.
        if (value == -9999) continue;
        EXPECT_GT(value, 0.0);
        EXPECT_LE(value, 5.0);
    }
    EXPECT_EQ(cells, 40 * 30);
    EXPECT_TRUE(std::filesystem::exists(example.path() / "output" / "corr_temperature_2104.mit"));
}

namespace {

// The numbers of the daily precipitation statistic and of the grid of 2 April,
// from a run over the first two days with the given correction lines.
std::vector<double> PrecipitationOutputs(const std::string& correction) {
    ExampleCopy example;
    example.Replace("23        end hour\n30        end day", "23        end hour\n2         end day");
    const std::string text = example.Text();
    // The section is cut out from its title to the next blank line and rebuilt with the given
    // lines. The rest of the text begins with that blank line, so the correction must come without
    // a line break at its end. Title and blank line have to exist, or the cut positions are not
    // valid.
    const std::size_t section = text.find("[precipitation_correction]\n");
    const std::size_t end = text.find("\n\n", section);
    example.Write(text.substr(0, section) + "[precipitation_correction]\n" + correction + text.substr(end));
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 0) << result.output;
    std::vector<double> numbers;
    // Lines after the header, without their leading date columns.
    const auto collect = [&](const std::string& file, int headerLines, int dateColumns) {
        std::istringstream lines(testing_support::ReadFile(example.path() / "output" / file));
        std::string line;
        for (int i = 0; i < headerLines; ++i) std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream items(line);
            std::string date;
            for (int i = 0; i < dateColumns; ++i) items >> date;
            // Reading stops at the first item that is not a number, normally the end of the line.
            // The stream is made anew for the next line, so its failed state does not carry over.
            for (double v = 0; items >> v;) numbers.push_back(v);
        }
    };
    // The statistic has three title lines and four date columns, the grid six header lines and no
    // dates. The order of the two calls is the same in each run, so index i means the same day or
    // cell in any two results.
    collect("precipitation.stat", 3, 4);
    collect("precipitation_2104.02s", 6, 0);
    return numbers;
}

TEST(ExampleRun, PrecipitationCorrectionScalesEveryPrecipitationOutput) {
    // The first line of the correction is the switch, so off and neutral differ in nothing else.
    // In the third run the two factors go from 1 to 1.1 while the remaining lines stay.
    const auto off = PrecipitationOutputs("0\n0.5\n1\n0\n1\n0");
    const auto neutral = PrecipitationOutputs("1\n0.5\n1\n0\n1\n0");
    const auto scaled = PrecipitationOutputs("1\n0.5\n1.1\n0\n1.1\n0");
    ASSERT_GT(off.size(), 100u);
    // Equality is exact here: switching the correction on with factor 1 must not change a single
    // printed digit.
    EXPECT_EQ(neutral, off);
    // The loop indexes both results with one counter, so they must have equal length.
    ASSERT_EQ(scaled.size(), off.size());
    int changed = 0;
    for (std::size_t i = 0; i < off.size(); ++i) {
        // Nodata and dry cells stay; values follow the factor to the six digits
        // of the grid and the three decimals of the statistic.
        if (off[i] == -9999 || off[i] == 0) {
            EXPECT_EQ(scaled[i], off[i]) << i;
            continue;
        }
        ++changed;
        // The fixed bound comes from the three decimals: the unscaled value may be off by 0.0005,
        // times 1.1 gives 0.00055, and the scaled one adds 0.0005, together 0.00105. So 20 may
        // become 21.9989 to 22.0011. Above 110 the relative part 1e-5 is the larger one.
        EXPECT_NEAR(scaled[i], 1.1 * off[i], std::max(1e-5 * off[i], 0.0011)) << i;
    }
    // Without this, a run of dry and nodata cells alone would pass, since the loop skips the
    // factor check for them.
    EXPECT_GT(changed, 50);
}

}  // namespace
TEST(ExampleRun, EvapotranspirationWritesDailySumsOfThePotentialDemands) {
    ExampleCopy example;
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {"  pot. evaptranspir. 30.4.2021 23. h (time of meteo data)\n",
                                  "reached end of simulation sucessfully\n", "deleting module evapotranspiration\n"});
    const std::filesystem::path output = example.path() / "output";
    const auto valley = [&](const std::string& file) { return ValleyTotals(output / file); };
    const auto total = valley("pot_transpiration.stat");
    const auto layer = valley("pot_transpiration_Layer_1.stat");
    const auto soil = valley("potential_evaporation.stat");
    const auto radiation = valley("corrected_radiation.stat");
    // All four lengths are asserted before the loop, which uses the day count of the total as the
    // index into the layer and the soil values.
    ASSERT_EQ(total.size(), 30u);
    ASSERT_EQ(layer.size(), 30u);
    ASSERT_EQ(soil.size(), 30u);
    ASSERT_EQ(radiation.size(), 30u);
    for (std::size_t day = 0; day < total.size(); ++day) {
        // The cell total holds the layer and the soil evaporation; April days stay below 6 mm.
        EXPECT_NEAR(total[day], layer[day] + soil[day], 1e-4) << day;
        EXPECT_GT(layer[day], 0.0) << day;
        EXPECT_LT(total[day], 6.0) << day;
    }
    // The overcast storm days demand much less than the sunny days before them.
    EXPECT_LT(total[19], 0.5 * total[15]);
    // Index 19 is 20 April and index 15 is 16 April. Checking the radiation as well ties the drop
    // in demand to its cause, the overcast sky.
    EXPECT_LT(radiation[19], 0.5 * radiation[15]);
    for (const char* file : {"pot_transpiration_2104.16s", "pot_transpiration_Layer_1_2104.16s",
                             "interception_evaporation_2104.16s", "interception_evaporation_Layer_1_2104.16s",
                             "potential_evaporation_2104.16s", "interception_evaporation.stat",
                             "interception_evaporation_Layer_1.stat"}) {
        EXPECT_TRUE(std::filesystem::exists(output / file)) << file;
    }
    // Titles name the layer and the method; the radiation keeps two decimals, the demands five.
    const auto firstValueLine = [&](const char* file) {
        // Passes over the three title lines and returns the fourth, the first day's values. Its
        // last number is the one whose decimals are counted below.
        std::istringstream lines(testing_support::ReadFile(output / file));
        std::string line;
        std::getline(lines, line);
        std::getline(lines, line);
        std::getline(lines, line);
        std::getline(lines, line);
        return line;
    };
    const std::string header = testing_support::ReadFile(output / "pot_transpiration_Layer_1.stat");
    // The line breaks around the title make this a match of a complete line, so additions before
    // or after the title fail too.
    EXPECT_NE(header.find("\npot_transpiration1(Penman/Monteith)__submodel:evapotranspiration\n"), std::string::npos);
    EXPECT_NE(testing_support::ReadFile(output / "potential_evaporation.stat").find("\npotential_evaporation_submodel:\n"),
              std::string::npos);
    const std::string radiationLine = firstValueLine("corrected_radiation.stat");
    // The difference counts the point itself: for "12.34" it is 5 - 2 = 3, a point and two
    // decimals. The 6 expected for the demands is therefore a point and five decimals.
    EXPECT_EQ(radiationLine.size() - radiationLine.rfind('.'), 3u) << radiationLine;
    const std::string demandLine = firstValueLine("pot_transpiration.stat");
    EXPECT_EQ(demandLine.size() - demandLine.rfind('.'), 6u) << demandLine;
}

TEST(ExampleRun, InterceptionAndTheRealTotalsWriteTheirDailyOutputs) {
    ExampleCopy example;
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    ExpectInOrder(result.output, {"    snow_evaporation 30.4.2021 23. h (time of meteo data)\n",
                                  "  interception_model 30.4.2021 23. h (time of meteo data)\n",
                                  " real evapotranspir. 30.4.2021 23. h (time of meteo data)\n",
                                  "reached end of simulation sucessfully\n"});
    const std::filesystem::path output = example.path() / "output";
    const auto valley = [&](const std::string& file) { return ValleyTotals(output / file); };
    const auto throughfall = valley("throughfall.stat");
    const auto evaporation = valley("intercept_evaporation.stat");
    const auto storage = valley("intercept_storage.stat");
    const auto snow = valley("snow_evaporation.stat");
    const auto real = valley("real_transpiration.stat");
    const auto uptake = valley("real_transpiration_Layer_1.stat");
    const auto soil = valley("real_evaporation.stat");
    // What is called precipitation here is the outflow of the snow model, the water that reaches
    // the vegetation. Measured precipitation would not fit the balance below, because snow holds
    // part of it back for days.
    const auto precipitation = valley("snow_outflow.stat");
    ASSERT_EQ(throughfall.size(), 30u);
    ASSERT_EQ(storage.size(), 30u);
    ASSERT_EQ(real.size(), 30u);
    ASSERT_EQ(uptake.size(), 30u);
    ASSERT_EQ(soil.size(), 30u);
    ASSERT_EQ(precipitation.size(), 30u);
    double sumIn = 0, sumOut = 0;
    for (std::size_t day = 0; day < real.size(); ++day) {
        // The real total: interception, snow evaporation, root uptake and soil evaporation.
        EXPECT_NEAR(real[day], evaporation[day] + snow[day] + uptake[day] + soil[day], 1e-3) << day;
        // The interception can only hold water back, so throughfall never exceeds what came in on
        // the same day. The small allowance covers the rounding of the printed values.
        EXPECT_LE(throughfall[day], precipitation[day] + 1e-4) << day;
        // The daily balance need not close, as water stored on one day may evaporate on the next.
        // Only the sums over the month are compared: for 100 mm of input, throughfall and
        // evaporation together must lie between 90 and 100.001 mm.
        sumIn += precipitation[day];
        sumOut += throughfall[day] + evaporation[day];
    }
    // What the vegetation holds at the end is at most a few millimetres.
    EXPECT_GT(sumOut, 0.9 * sumIn);
    EXPECT_LE(sumOut, sumIn + 1e-3);
    double evaporated = 0, taken = 0;
    for (const double e : evaporation) evaporated += e;
    for (const double u : uptake) taken += u;
    // The balance would also hold if nothing evaporated and all water fell through. These two
    // limits make sure that interception and root uptake really take part.
    EXPECT_GT(evaporated, 1.0);
    EXPECT_GT(taken, 1.0);
    for (const char* file : {"throughfall_Layer_1.stat", "intercept_evaporation_Layer_1.stat",
                             "intercept_storage_Layer_1.stat", "throughfall_2104.16s", "throughfall_Layer_1_2104.16s",
                             "intercept_evaporation_2104.16s", "intercept_storage_2104.16m",
                             "intercept_storage_Layer_1_2104.16m", "real_transpiration_Layer_1.stat"}) {
        EXPECT_TRUE(std::filesystem::exists(output / file)) << file;
    }
}

TEST(ExampleRun, GlaciersOfTheWesternHeadwaterMeltAfterTheColdSpell) {
    ExampleCopy example;
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    const auto output = example.path() / "output";
    // Per day the columns of subbasins 1, 2, 3 and the valley.
    const auto daily = [&](const char* file) { return app_testing::DailyColumns(output / file); };
    // The first index is the day and the second the column, so [4][0] is 5 April in subbasin 1,
    // the only one here with glaciers.
    const auto firn = daily("firn_melt.stat");
    const auto ice = daily("ice_melt.stat");
    const auto runoff = daily("glacier_melt.stat");
    const auto snowOnGlacier = daily("glacier_melt_qsgl_.stat");
    for (const auto* days : {&firn, &ice, &runoff, &snowOnGlacier}) {
        ASSERT_EQ(days->size(), 30u);
        for (const auto& day : *days) {
            // The columns are counted before they are used, because the checks here and below read
            // them by position.
            ASSERT_EQ(day.size(), 4u);
            EXPECT_EQ(day[1], 0.0);  // no glaciers in subbasins 2 and 3
            EXPECT_EQ(day[2], 0.0);
            EXPECT_GE(day[0], 0.0);
        }
    }
    // Frozen from 5 to 9 April; the storages still drain, ever less.
    for (int day = 5; day <= 9; ++day) {
        // No value is negative, as checked above, so a sum of zero means that both melts are zero.
        // The product used for the end of the month works the other way: it is positive only if
        // ice and firn both melt.
        EXPECT_EQ(firn[day - 1][0] + ice[day - 1][0], 0.0) << day;
        EXPECT_GT(runoff[day - 1][0], 0.0) << day;
        // The comparison is with the day before, so the first one sets 5 April against 4 April.
        // Without new melt the runoff can only come from the storages and has to fall from day to
        // day.
        EXPECT_LT(runoff[day - 1][0], runoff[day - 2][0]) << day;
    }
    // The warm end of the month melts ice and firn every day.
    for (int day = 22; day <= 30; ++day) EXPECT_GT(firn[day - 1][0] * ice[day - 1][0], 0.0) << day;
    // The snow of the storm melts on the glaciers.
    EXPECT_GT(snowOnGlacier[19][0] + snowOnGlacier[20][0], 0.0);
    for (const char* file : {"melt_from_firn_2104.25s", "melt_from_ice_2104.25s"}) {
        EXPECT_TRUE(std::filesystem::exists(output / file)) << file;
    }
}

TEST(ExampleRun, SoilModelRecordsItsControlCellEveryStep) {
    ExampleCopy example;
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    ASSERT_EQ(result.exitStatus, 0) << result.output;
    for (const char* name : {"theta", "hhyd", "qbottom", "otherdata", "etr", "interflow"}) {
        SCOPED_TRACE(name);
        std::istringstream lines(
            testing_support::ReadFile(example.path() / "output" / ("soil_" + std::string(name) + ".txt")));
        std::string line;
        ASSERT_TRUE(std::getline(lines, line));
        // Starting the backward search at position 0 allows a match only at the beginning of the
        // line, so this tests the prefix without searching the rest.
        EXPECT_EQ(line.rfind("YY\tMM\tDD\tHH\t", 0), 0u) << line;
        int records = 0;
        while (std::getline(lines, line)) {
            ++records;
            // All six files are checked for header and number of records. Only otherdata is also
            // checked by value, as the column positions below apply to that file alone.
            if (std::string(name) != "otherdata") continue;
            // The valley floor drains its groundwater every hour; its table
            // lies in one of the ten layers, at or below the surface.
            std::istringstream values(line);
            std::vector<double> v;
            for (double x; values >> x;) v.push_back(x);
            // Index 18 is the highest one read below, so at least 19 numbers are needed. The four
            // date columns count as numbers as well, which makes index 4 the first value behind
            // the date.
            ASSERT_GE(v.size(), 19u) << line;
            EXPECT_GT(v[6], 0.0) << line;   // DELTAGW/QB
            EXPECT_LE(v[17], 0.0) << line;  // GWST
            EXPECT_TRUE(v[18] >= 1 && v[18] <= 10 && v[18] == std::floor(v[18])) << line;  // GWLEVEL
        }
        // 30 days of 24 hourly steps give 720 records, so no step is lost or written twice.
        EXPECT_EQ(records, 720);
    }
    ExpectInOrder(testing_support::ReadFile(example.path() / "modell_0.log"),
                  {"soil water content (for control point r=20 c=18) at model-start: ",
                   "mean soil water content for all cells at model-start: "});
}

// Irrigation over the first 13 days: the well carries the amount it started
// with from hour to hour while the soil model takes the water, and the
// canal's day (12 April) lowers the discharge that routing carries.
TEST(ExampleRun, IrrigationCarriesItsAmountAndRoutingGivesTheCanalWater) {
    // Runs the example with one canal line and returns the copy, so that the caller can read its
    // output files afterwards. The two runs below differ only in the last number of that line, 20
    // against 0, and any difference in discharge must come from it.
    const auto run = [](const char* canal) {
        auto example = std::make_unique<ExampleCopy>();
        example->Replace("30        end day", "13        end day");
        // With this code the well statistic has one line per hour, 13 * 24 = 312 of them, while
        // irrig_sw.stat keeps one line per day. The hourly form is needed to follow the amount
        // from hour to hour.
        example->Replace("irrig_gw.stat 2024", "irrig_gw.stat 2001");
        example->Replace("20 canal 1 2 0 0 4  4 12 20", canal);
        const auto result = RunPluvo({"tal.ctl"}, example->path());
        EXPECT_EQ(result.exitStatus, 0) << result.output;
        return example;
    };
    const auto on = run("20 canal 1 2 0 0 4  4 12 20");
    const auto off = run("20 canal 1 2 0 0 4  4 12 0");
    const auto hourly = app_testing::DailyColumns(on->path() / "output" / "irrig_gw.stat");
    ASSERT_EQ(hourly.size(), 13u * 24);
    // Columns: subbasins 1, 2, 3 and the total; the well lies in subbasin 3.
    EXPECT_GT(hourly[0][2], 0.0);
    // Hours 1 to 47, the rest of the first two days, are compared with the first hour. The
    // equality is exact, since an amount that is carried on unchanged must also print unchanged.
    for (int hour = 1; hour < 48; ++hour) EXPECT_EQ(hourly[hour][2], hourly[0][2]) << hour;
    EXPECT_EQ(hourly[0][0], 0.0);

    const auto canal = app_testing::DailyColumns(on->path() / "output" / "irrig_sw.stat");
    ASSERT_EQ(canal.size(), 13u);
    // Index 11 is 12 April, the canal's day, and index 10 the day before, when no canal water may
    // be given yet.
    EXPECT_GT(canal[11][2], 0.0);
    EXPECT_EQ(canal[10][2], 0.0);
    const auto routed = app_testing::DailyColumns(on->path() / "output" / "qrout.stat");
    const auto unirrigated = app_testing::DailyColumns(off->path() / "output" / "qrout.stat");
    ASSERT_GE(routed.size(), 13u);
    // Up to 11 April the two runs must agree exactly, because the canal has not been used. This
    // makes the lower discharge on 12 April an effect of the canal and not of some earlier
    // difference.
    for (int day = 0; day < 11; ++day) EXPECT_EQ(routed[day][2], unirrigated[day][2]) << day;
    EXPECT_LT(routed[11][2], unirrigated[11][2]);
}

TEST(ExampleRun, ResultsDoNotDependOnTheThreadCount) {
    // One copy per run: a run leaves its storage content file in its folder.
    const ExampleCopy first, second;
    const auto one = OutputsOfRun(first, "1");
    const auto eight = OutputsOfRun(second, "8");
    ExpectSameOutputs(one, eight);
}

TEST(ExampleRun, SuperpositionTakesThePrecipitationBeforeTheGridIsCorrected) {
    // One entity over the example's one region: the precipitation at weight 1.
    const auto sumsOfPrecipitation = [](const ExampleCopy& example) {
        // The changed code makes the run write the precipitation sum grid, precipitation.sum, with
        // the same kind of code as the superposition uses for sup.sum. Both runs get it, so their
        // grids can be compared file by file.
        example.Replace("precipitation.asc\n40 ", "precipitation.asc\n10 ");
    };
    ExampleCopy composed;
    // With a single entity, region and weight 1, the superposition adds no change of its own. Its
    // result is then simply the precipitation as it was when the superposition read it.
    composed.Replace("[RegionalSuperposition]\n0         switch\n$time     time step in minutes\n",
                     "[RegionalSuperposition]\n1 switch\n$time step\nNumberOfEntities = 1;\nprecip_sup {\n"
                     "entityinputgrid = precipitation; regions = 1; weights = 1;\n"
                     "outputgrid = sup.asc; writecode = 10; outputtable = sup.stat; statcode = 4024;\n}\n");
    sumsOfPrecipitation(composed);
    const auto one = OutputsOfRun(composed, "1");

    ExampleCopy uncorrected;
    // This run supplies the reference: the same precipitation with the correction switched off.
    uncorrected.SetFirstValue("[precipitation_correction]", "0");
    sumsOfPrecipitation(uncorrected);
    const auto plain = OutputsOfRun(uncorrected, "1");

    ASSERT_TRUE(one.contains("sup.sum") && one.contains("sup.stat"));
    // Two comparisons are needed. The first shows that the superposition saw uncorrected values
    // although the correction was on. The second shows that the correction did change the grid,
    // without which the first would prove nothing. Comparing inside EXPECT_TRUE keeps whole grids
    // out of the failure message.
    EXPECT_TRUE(one.at("sup.sum") == plain.at("precipitation.sum")) << "the stations were corrected";
    EXPECT_FALSE(one.at("precipitation.sum") == one.at("sup.sum")) << "the grid was not corrected";
}

TEST(ExampleRun, SuperpositionIsOnWithANegativeSwitch) {
    ExampleCopy example;
    // The section of the example holds no entities, as it is meant to be switched off. The error
    // about NumberOfEntities can therefore only come up if -1 was taken as on, unlike in the
    // sub-models tested above.
    example.SetFirstValue("[RegionalSuperposition]", "-1");
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    EXPECT_EQ(result.exitStatus, 133);
    ExpectInOrder(result.output, {"could not read \"NumberOfEntities\" keyword in section [RegionalSuperposition]\n",
                                  "exceptions in ModellApplication::init() caught!\n"});
}
