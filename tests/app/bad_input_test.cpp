// Runs of the example catchment given values a user mistypes: each ends with
// its code and a message naming the key, the file or the row, or runs on
// with a warning that names them.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/run_support.h"
#include "support/test_support.h"

using app_testing::ExampleCopy;
using testing_support::ReadFile;
using testing_support::RunPluvo;
using testing_support::WriteFile;

namespace {

// The example over its first day.
class OneDay : public ExampleCopy {
public:
    // Cases that are expected to run on to exit status 0 go through the whole simulated period, so
    // its length decides how long they take. The changes of a case are made on top of this one.
    OneDay() { Replace("30        end day", "1         end day"); }

    // Replaces the first occurrence of `from` in one of the example's files.
    void ReplaceIn(const std::string& file, const std::string& from, const std::string& to) const {
        std::string text = ReadFile(path() / file);
        const std::size_t at = text.find(from);
        // A fatal assertion leaves just this function: the file stays as it was, the test is
        // marked as failed, and the caller still goes on to start the program.
        ASSERT_NE(at, std::string::npos) << file << ": " << from;
        text.replace(at, from.size(), to);
        WriteFile(path() / file, text);
    }
};

// One row of the table in Cases. The change is applied to a fresh copy of the example, then the
// program has to end with the code and print each of the messages; an empty list leaves the exit
// status as the sole check.
struct BadInput {
    // Becomes part of the Google Test name, so it must be unique within the table and consist of
    // letters, digits and underscores.
    const char* name;
    std::function<void(const OneDay&)> change;
    int code;                           // exit status
    std::vector<std::string> messages;  // each in the console
};

// Google Test finds this function through the namespace of BadInput and shows a case by its name
// in failure reports; without it the struct would be printed as raw bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

// The first data row of a grid: the line after its six header lines.
std::string FirstDataRow(const OneDay& example, const std::string& grid) {
    const std::string text = ReadFile(example.path() / grid);
    std::size_t at = 0;
    for (int line = 0; line < 6; ++line) at = text.find('\n', at) + 1;
    // The + 1 keeps the line end in the result, so that callers can append the row as a complete
    // line; those that extend or split the row have to take it off first.
    return text.substr(at, text.find('\n', at) + 1 - at);
}

// Sets the value of one cell of a grid file (row and column from 1).
void SetGridValue(const OneDay& example, const std::string& grid, int row, int column, const std::string& value) {
    std::string text = ReadFile(example.path() / grid);
    std::size_t at = 0;
    // Row 1 follows six header lines, which makes 5 + row line ends to pass: seven for row 2.
    for (int line = 0; line < 5 + row; ++line) at = text.find('\n', at) + 1;
    // Each round goes to the blank behind the current value and then over all blanks up to the
    // next one, so column 10 takes nine rounds. This relies on rows that start with a value and
    // use blanks, not tabs, between values.
    for (int c = 1; c < column; ++c) at = text.find_first_not_of(' ', text.find(' ', at));
    // The old value ends at a blank or at the line end, so the last column can be set as well, and
    // the new value may have another length.
    text.replace(at, text.find_first_of(" \n", at) - at, value);
    WriteFile(example.path() / grid, text);
}

// The example's aquifer as one groundwater layer under the soil model.
void UseTheAquifer(const OneDay& e) {
    // The count goes from 8 to 14, so kAquiferLayerGrids has to supply six grid lines. Its text
    // follows the count line directly, ahead of the grids already listed.
    e.Replace("8         number of standard grids\n", std::string("14 standard grids\n") + app_testing::kAquiferLayerGrids);
    // The lines are read by position. After the time step come 1, 20, 0.001, 1 and 1, which are
    // method, maxiter, maxerror_allowed, alpha and sor-parameter in the order given at Groundwater
    // below.
    e.Replace("[groundwater_flow]\n0         switch\n$time     time step in minutes\n",
              "[groundwater_flow]\n1 switch\n$time step\n1\n20\n0.001\n1\n1\n2\n1\n0 0\ngwpoint.txt\n"
              "0 no ponds\nhead1.asc\n0\nqx1.asc\n0\nqy1.asc\n0\nbal1.asc\n0\n\n");
}

// Drains 1 m deep under every cell of the soil model, spaced as the grid file
// drain_spacing.asc says: 20 m, and the value given at row 2, column 10.
std::function<void(const OneDay&)> Drains(const std::string& value) {
    // Captured by value, because the function runs long after the call to Drains has ended and its
    // argument, often a temporary string, is gone.
    return [value](const OneDay& e) {
        e.Replace("0         no drainage", "1         drainage");
        // Two grid lines are added to the eight of the example, hence the count of 10. The count
        // and the lines have to change together.
        e.Replace("8         number of standard grids\n",
                  "10 standard grids\n"
                  "depth drainage_depth 0 readcode = 0 defaultValue = 1\n"
                  "drain_spacing.asc drainage_distance 0\n");
        std::string grid = ReadFile(e.path() / "tal_dem.asc");
        std::size_t at = 0;
        // Keeps the six header lines of the elevation grid and drops its values, so the new grid
        // takes over the same extent. The 30 rows and 40 columns written below have to agree with
        // that header.
        for (int line = 0; line < 6; ++line) at = grid.find('\n', at) + 1;
        grid.resize(at);
        for (int r = 1; r <= 30; ++r) {
            // No blank stands before the first value of a row. SetGridValue counts columns by
            // blanks, and a leading one would make it change the column to the left of the one
            // asked for.
            for (int c = 1; c <= 40; ++c) grid += c == 1 ? "20" : " 20";
            grid += "\n";
        }
        WriteFile(e.path() / "drain_spacing.asc", grid);
        // Row 2, column 10 is the cell that the message of the zero spacing case names, so the two
        // belong together.
        SetGridValue(e, "drain_spacing.asc", 2, 10, value);
    };
}

// Common start of the messages about values that cannot be read. The expected texts follow the
// program's output letter for letter, words run together included, because the console is searched
// for the exact text.
const std::string kUnreadable = "\nerror in control file, ";

// Groundwater flow switched on with these values of method, maxiter,
// maxerror_allowed, alpha and sor-parameter (the soil model off: the section
// is read before the grids are missed).
std::function<void(const OneDay&)> Groundwater(const std::string& values) {
    return [values](const OneDay& e) {
        // Irrigation is switched off together with the soil model. The changes are independent of
        // each other, but all must be in the control file before the run starts.
        e.SetFirstValue("[unsatzon_model]", "0");
        e.SetFirstValue("[irrigation]", "0");
        // The values are five lines without a line end after the last one; the literal that
        // follows begins with it. A trailing line end in the argument would insert an empty line
        // and break up the sequence.
        e.Replace("[groundwater_flow]\n0         switch\n$time     time step in minutes\n",
                  "[groundwater_flow]\n1 switch\n$time step\n" + values + "\n2\n1\n0 0\ngwpoint.txt\n"
                  "0 no ponds\nhead1.asc\n0\nqx1.asc\n0\nqy1.asc\n0\nbal1.asc\n0\n\n");
    };
}

// A reservoir at the outlet of subbasin 3 with this initial volume and rule table.
std::function<void(const OneDay&)> Reservoir(const std::string& volume, const std::string& rules) {
    return [volume, rules](const OneDay& e) {
        // The SP line is put directly behind the L=1800 line and so belongs to the same routing
        // description, which the messages report as subbasin 3.
        e.Replace("L=1800 AE=4.0\n",
                  "L=1800 AE=4.0\nSP 1 file = res1.txt V0 = " + volume + " C0 = 0 0 0 0 0 0 0 0 0\n");
        // The rules text starts with the number of rows, followed by one line per row. In "2\n0
        // 0\n1e6 10\n" the second row has the volume 1e6 and the outflow 10; the cases vary the
        // count, the order of the volumes and the sign of the outflow.
        e.Write(e.Text() + "\n[abstraction_rule_reservoir_1]\n" + rules + "\n\n\n");
    };
}

// The exit status depends on where a value is read, not just on what is wrong with it. A nan or
// inf ends with 17 in sections such as snow_model, with 10 for kelsqd and QB-Red in
// unsatzon_model, with 29 in a block entry of the soil or land use table and with 22 in a grid. A
// new case therefore needs the code of its own section. The texts to replace include the words
// next to the value, since a bare number could match somewhere else.
std::vector<BadInput> Cases() {
    // The flow time cases differ in the check that stops them: Infinity is refused while the grid
    // is read, whereas 1e300 and 1e12 are finite numbers and fail later at the limit of 31622400,
    // which is 366 days of 86400 seconds. Five cases expect status 0. Two of these have no message
    // and mark where a check must not strike: NODATA as a drain spacing and "4.0" as a whole
    // number. The other three must run on with a warning.
    return {
        // Flow times size the zone buffers of the soil model.
        {"FlowTimeInfinity", [](const OneDay& e) { e.ReplaceIn("tal_flow_times.asc", " 10900 ", " Infinity "); }, 22,
         {"error reading ascii grid tal_flow_times.asc in ASCII-Format in row 1, col 4"}},
        {"FlowTimeHuge", [](const OneDay& e) { e.ReplaceIn("tal_flow_times.asc", " 10900 ", " 1e300 "); }, 6,
         {"flow time 1e+300 of cell (row 1, column 4) in flow_times must be 0 to 31622400 seconds (a year)"}},
        {"FlowTimeTooLong", [](const OneDay& e) { e.ReplaceIn("tal_flow_times.asc", " 10900 ", " 1e12 "); }, 6,
         {"flow time 1e+12 of cell (row 1, column 4) in flow_times"}},
        // Not numbers in the control file and the tables.
        {"EvapotranspirationCG0Nan", [](const OneDay& e) { e.Replace("0.23 0.39 0.38 0.0 ", "nan 0.39 0.38 0.0 "); }, 17,
         {"CG[0] to CG[3] for"}},
        {"KelsqdNan", [](const OneDay& e) { e.Replace("3 3 5         kelsqd", "nan 3 5       kelsqd"); }, 10,
         {"error reading kelsqd[1] for unsatzon_model"}},
        {"QBRedFaktorInf", [](const OneDay& e) { e.Replace("0.1 0.08 0.06 QB-Red", "inf 0.08 0.06 QB-Red"); }, 10,
         {"error reading QB-Red.Faktor[1] for unsatzon_model"}},
        {"KiceElsNan", [](const OneDay& e) { e.Replace("12        kice_els", "nan       kice_els"); }, 17,
         {kUnreadable + "kice_els for ; snow_modelnot found!"}},
        {"KfirnElsInf", [](const OneDay& e) { e.Replace("48        kfirn_els", "INF       kfirn_els"); }, 17,
         {kUnreadable + "kfirn_els ; snow_modelnot found!"}},
        {"SpreadFactorNan", [](const OneDay& e) { e.Replace("1         spread factor", "NaN       spread factor"); },
         17, {kUnreadable + "spreizfaktor for Tkorr for ; radiation_correctionnot found!"}},
        {"SnowT0Nan", [](const OneDay& e) { e.Replace("0.0       T0 melt", "nan       T0 melt"); }, 17,
         {kUnreadable + "T0 fuer ; snow_modelnot found!"}},
        {"PrecipitationThresholdNan",
         [](const OneDay& e) { e.Replace("0.5       threshold temperature", "nan       threshold temperature"); }, 17,
         {kUnreadable + "Grenztemperatur fuer ; precipitation_correctionnot found!"}},
        {"SoilTableAlphaInf", [](const OneDay& e) { e.Replace("alpha = 7.5 5.0;", "alpha = inf 5.0;"); }, 29,
         {"Soil table code 2: some values could not be read"}},
        {"LandUseAlbedoMinusInf",
         [](const OneDay& e) { e.Replace("Albedo = 0.12 0.12 0.12 0.12;", "Albedo = -inf 0.12 0.12 0.12;"); }, 29,
         {"landuse table code 1: some values could not be read"}},
        {"MaxratioZero", [](const OneDay& e) { e.Replace("10 0.2 100 0.6", "10 0.2 0 0.6"); }, 30,
         {"soil type 1 (loam): maxratio 0 is out of range (allowed: above 0)"}},
        // Physical parameters below 0.
        {"AquiferConductivityNegative",
         [](const OneDay& e) {
             // The conductivity is checked as part of groundwater_flow, which the example has
             // switched off, so the layer is set up first. One cell is then made negative, and the
             // message has to name that cell, its grid and its file.
             UseTheAquifer(e);
             SetGridValue(e, "tal_aquifer_kx.asc", 2, 10, "-0.7");
         },
         17,
         {"conductivity in x -0.7 of cell (row 2, column 10) in grid gw_k_x_1 (tal_aquifer_kx.asc) of "
          "groundwater_flow is out of range (allowed: 0 or more)"}},
        {"DrainSpacingZero", Drains("0"), 17,
         {"drain spacing 0 of cell (row 2, column 10) in grid drainage_distance (drain_spacing.asc) of "
          "unsatzon_model is out of range (allowed: above 0)"}},
        // NODATA in the spacing of a drained cell is taken as before.
        {"DrainSpacingNodata", Drains("-9999"), 0, {}},
        {"DrainageDensityNegative", [](const OneDay& e) { e.Replace("2 2 2         drainage density", "-2 2 2 density"); },
         10, {"channel network density[1] for unsatzon_model is -2: it must be 0 or more"}},
        {"SIdickeNegative", [](const OneDay& e) { e.Replace("0.2                           SIdicke", "-1 SIdicke"); },
         17, {"[interception_model], SIdicke: -1 is out of range (allowed: 0 or more)"}},
        {"CWHNegative", [](const OneDay& e) { e.Replace("0.1       CWH", "-0.1      CWH"); }, 17,
         {"[snow_model], CWH: -0.1 is out of range (allowed: 0 or more)"}},
        {"KiceElsNegative", [](const OneDay& e) { e.Replace("12        kice_els", "-2        kice_els"); }, 17,
         {"[ice_firn], kice_els: -2 is out of range (allowed: above 0)"}},
        {"AiceMinNegative", [](const OneDay& e) { e.Replace("0.0006    Aice_min", "-0.0006   Aice_min"); }, 17,
         {"[ice_firn], Aice_min: -6e-04 is out of range (allowed: 0 or more)"}},
        {"IrrigationAmountNegative", [](const OneDay& e) { e.Replace("4  4 12 20", "4  4 12 -20"); }, 29,
         {"for irrigation code 2 amount[1] is -20 mm per day; it must be 0 or more"}},
        {"PrecipitationConstantNegative",
         [](const OneDay& e) { e.Replace("1.02      rain constant", "-5        rain constant"); }, 17,
         {"[precipitation_correction], Konstante Regen: -5 is out of range (allowed: 0 or more)"}},
        {"GroundwaterAlphaNan", Groundwater("1\n10\n0.001\nnan\n1"), 17,
         {kUnreadable + "alpha in ; groundwater_flownot found!"}},
        {"GroundwaterSorParameter5", Groundwater("1\n10\n0.001\n1\n5"), 17,
         {"[groundwater_flow], sor-parameter: 5 is out of range (allowed: below 2)"}},
        {"GroundwaterMaxErrorNegative", Groundwater("1\n10\n-1\n1\n1"), 17,
         {"[groundwater_flow], maxerror_allowed: -1 is out of range (allowed: above 0)"}},
        {"GroundwaterMaxErrorNan", Groundwater("1\n10\nNaN\n1\n1"), 17,
         {kUnreadable + "maxerror_allowed in ; groundwater_flownot found!"}},
        // The soil iteration's bounds.
        {"TuningMaxErrorNegative",
         [](const OneDay& e) { e.Write(e.Text() + "\n[unsatzon_tuning]\nmax_error = -1\nmax_iterations = 1e12\n\n"); },
         17, {"[unsatzon_tuning], max_error: -1 is out of range (allowed: above 0)"}},
        {"TuningMaxIterationsHuge",
         [](const OneDay& e) { e.Write(e.Text() + "\n[unsatzon_tuning]\nmax_iterations = 1e12\n\n"); }, 17,
         {"[unsatzon_tuning], max_iterations: 1e+12 is out of range (allowed: 1 to 1e+06)"}},
        {"TuningWithoutEquals", [](const OneDay& e) { e.Write(e.Text() + "\n[unsatzon_tuning]\nmax_error 0.001\n\n"); },
         17, {"[unsatzon_tuning], max_error: no \"= number\" in the line max_error 0.001"}},
        // Soil heat transfer with a longest sub-step of 0 and its other values as usual.
        {"HeatLongestStepZero",
         [](const OneDay& e) {
             std::string heat = "\n[heat_transfer]\n1\n1 method\n0\n0\n";
             // One number per line in the order in which the section is read; leaving one out
             // would shift all that follow. Several values of the section are 0, so the expected
             // message names dTModLongestStep: a complaint about another zero would fail the case.
             for (const char* v : {"6", "0", "800", "1500", "0.58", "1e-10", "0.5562", "2.33", "4187", "1940", "2090",
                                   "334000", "1000", "1.22", "0.5", "60", "0", "1", "1"})
                 heat += std::string(v) + "\n";
             // The section is appended behind the existing text of the control file, and its
             // remaining lines with the output names and switches come last.
             e.Write(e.Text() + heat + "temper.txt\nthaw.stat 0\ntemper.stack\n0\nthaw.asc\n0\n");
         },
         17, {"[heat_transfer], dTModLongestStep: 0 is out of range (allowed: above 0)"}},
        // Routing counts and lengths that size arrays.
        {"RoutingSubIntervalsHuge", [](const OneDay& e) { e.Replace("1 3000 100 4 ", "1 3000 100 200000000 "); }, 17,
         {"the number of sub-intervals (line 3, value 4) must be at most 1000000, not 2e+08"}},
        {"ChannelLengthHuge", [](const OneDay& e) { e.Replace("L=1800", "L=1e300"); }, 17,
         {"the channel length 1e+300 m needs"}},
        {"ColumnDescriptorsNegative", [](const OneDay& e) { e.Replace("1         column descriptor", "-1 descriptors"); },
         17, {"the number column descriptors must be 0 or more, not -1"}},
        {"QminAboveQmax", [](const OneDay& e) { e.Replace("1 3000 100 4 ", "3000 1 100 4 "); }, 17,
         {"the smallest specific discharge (line 3, value 1) must not be above the largest, not 3000"}},
        // A whole number read from "2.5" (the interception method here).
        {"MethodWithAFraction", [](const OneDay& e) { e.Replace("2                             method", "2.5 method"); },
         17, {" method for ; interception_model: the whole number has the fractional part .5"}},
        {"OutputSwitchWithAFraction", [](const OneDay& e) { e.Replace("0         no warning when", "0.5       no warning when"); },
         17, {"warning switch for missing stations (second value); [output_interval]: the whole number has the "
              "fractional part .5"}},
        {"SubbasinCodeWithAFraction", [](const OneDay& e) { e.Replace("1 2 3         subbasin codes", "1 2.5 3 codes"); },
         17, {"subbasin code after 1; unsatzon_model: the whole number has the fractional part .5"}},
        {"RoutingSubIntervalsWithAFraction", [](const OneDay& e) { e.Replace("1 3000 100 4 ", "1 3000 100 4.5 "); },
         17, {"the number of sub-intervals (line 3, value 4); routing_model: the whole number has the fractional "
              "part .5"}},
        // "4.0" is a whole number.
        {"RoutingSubIntervalsWholeWithZeroFraction",
         [](const OneDay& e) { e.Replace("1 3000 100 4 ", "1 3000 100 4.0 "); }, 0, {}},
        // Reservoirs and abstractions of the routing descriptions.
        {"ReservoirVolumeNegative", Reservoir("-5", "2\n0 0\n1e6 10\n"), 17,
         {"[routing_model], SP 1 of subbasin 3, V0: -5 is out of range (allowed: 0 or more)"}},
        {"ReservoirOutflowNegative", Reservoir("1000", "2\n0 0\n1e6 -10\n"), 17,
         {"[abstraction_rule_reservoir_1], row 2, column 2: -10 is out of range (allowed: 0 or more)"}},
        {"ReservoirVolumesFalling", Reservoir("1000", "2\n1e6 0\n0 10\n"), 17,
         {"[abstraction_rule_reservoir_1], row 2, column 1: 0 is out of range (allowed: 1e+06 or more)"}},
        // Rows are taken as they are read: a count far beyond the lines allocates nothing for it.
        {"ReservoirRowCountHuge", Reservoir("1000", "100000000\n0 0\n1e6 10\n"), 17,
         {"[abstraction_rule_reservoir_1]: a table row holds fewer values than the rule table needs"}},
        {"ReservoirRowCountWithAFraction", Reservoir("1000", "2.5\n0 0\n1e6 10\n"), 17,
         {"the number of rows (line 1); [abstraction_rule_reservoir_1]: the whole number has the fractional part .5"}},
        {"AbstractionMaximumNegative",
         [](const OneDay& e) {
             // In the inserted line the -1 before "mm" is the maximum that the message names. The
             // other numbers of the line are 0 or more, so nothing else in it can be refused for
             // being negative.
             e.Replace("L=1800 AE=4.0\n", "L=1800 AE=4.0\nAL 1 mode = extern al1.txt 0 0.5 -1 mm\n");
         },
         17, {"[routing_model], AL 1 of subbasin 3, maximum: -1 is out of range (allowed: 0 or more)"}},
        // A line missing: the next section head is no value.
        {"IrrigationLineMissing", [](const OneDay& e) { e.Replace("irrig_sw.stat 2024   irrigation from surface water, daily means\n", ""); },
         17, {"irrigation: the value is missing, the line holds the section head [irrigation_table]"}},
        {"StorageFileNameMissing", [](const OneDay& e) { e.Replace("soil_storage.ftz\n", ""); }, 17,
         {"name of the storage content file ; unsatzon_model: the value is missing, the line holds the section head "
          "[lake_model]"}},
        {"ValueLineTooLong",
         [](const OneDay& e) { e.Replace("0.2                           SIdicke", "0.2 " + std::string(1300, 'x')); },
         17, {"(interception_model): a value line longer than 1199 characters: 0.2 xxxx", "tal.ctl_0.$$$ (preprocessed from "}},
        // Grid files: exactly rows x columns numbers.
        {"GridRowTooMany",
         [](const OneDay& e) {
             WriteFile(e.path() / "tal_dem.asc", ReadFile(e.path() / "tal_dem.asc") + FirstDataRow(e, "tal_dem.asc"));
         },
         22, {"tal_dem.asc", "after the 30 x 40 values of the header: more text in line 37"}},
        {"GridValueTooMany",
         [](const OneDay& e) {
             const std::string row = FirstDataRow(e, "tal_dem.asc");
             e.ReplaceIn("tal_dem.asc", row, row.substr(0, row.size() - 1) + " 700\n");
         },
         22, {"tal_dem.asc", "more text in line 36", "tal_dem.asc, line 7: 41 values where the header has 40 columns"}},
        {"GridValueNan",
         [](const OneDay& e) {
             const std::string row = FirstDataRow(e, "tal_dem.asc");
             // The remainder starts at the first blank of the row, so just the first value is
             // exchanged, and the message has to name row 1, column 1.
             e.ReplaceIn("tal_dem.asc", row, "nan" + row.substr(row.find(' ')));
         },
         22, {"error reading ascii grid tal_dem.asc in ASCII-Format in row 1, col 1"}},
        {"GridValuesWrapped",
         [](const OneDay& e) {
             // The last value of row 1 moves to the start of row 2: the count holds, the lines differ.
             const std::string row = FirstDataRow(e, "tal_dem.asc");
             // The inner search steps back over the line end and blanks to the last character of
             // the last value; the outer one finds the blank before that value. For "a b c\n"
             // these are positions 4 and 3.
             const std::size_t last = row.find_last_of(' ', row.find_last_not_of(" \n"));
             // Continuing with "a b c\n": the length is 6 - 3 - 2 = 1, where the 2 stands for the
             // blank and the line end, and the result is "a b\nc ". The next row follows on the
             // same line, which gives 39 and 41 values. The total is still 1200, so this run warns
             // and ends with 0, unlike the one with a value too many.
             e.ReplaceIn("tal_dem.asc", row, row.substr(0, last) + "\n" + row.substr(last + 1, row.size() - last - 2) + " ");
         },
         0, {"tal_dem.asc, line 7: 39 values where the header has 40 columns", "tal_dem.asc, line 8: 41 values"}},
        // Station files.
        {"StationValueNan", [](const OneDay& e) { e.ReplaceIn("tal_temperature.txt", "\n2021 4 1 3 ", "\n2021 4 1 3 nan "); },
         0, {"the item \"nan\" for station 1 is not a number"}},
        {"StationHeaderSixOverFive",
         [](const OneDay& e) { e.ReplaceIn("tal_temperature.txt", "YY MM DD HH 405 477 692 948 985", "YY MM DD HH 405 477 692 948 985 1000"); },
         0, {"station file tal_temperature.txt: the header names 6 stations, the record in line 6 holds 5 values"}},
        {"ObservedDischargeGarbage",
         [](const OneDay& e) { WriteFile(e.path() / "tal_observed_discharge.txt", "1999 x y\n2 3\n"); }, 201,
         {"error reading the observed discharge file tal_observed_discharge.txt"}},
    };
}

// Holds no example itself. The copy is made in the test body, so no case sees the changes of
// another.
class BadInputRun : public testing::TestWithParam<BadInput> {};

TEST_P(BadInputRun, EndsWithItsCodeAndMessage) {
    const BadInput& c = GetParam();
    // Can be const although the cases alter the example: helpers such as ReplaceIn and
    // SetGridValue write to the files of the copy and leave the object alone.
    const OneDay example;
    c.change(example);
    const auto result = RunPluvo({"tal.ctl"}, example.path());
    // A non-fatal check, so the messages are still compared after a wrong exit status. The output
    // is added because it usually shows what the program objected to.
    EXPECT_EQ(result.exitStatus, c.code) << result.output;
    // Each text may stand anywhere in the output and other output is ignored, so a case can give
    // just the telling part of a message, as ChannelLengthHuge does with "the channel length
    // 1e+300 m needs".
    for (const std::string& message : c.messages) EXPECT_NE(result.output.find(message), std::string::npos) << message << "\n" << result.output;
}

// The last argument replaces the running number in the test name, which gives names such as
// UserMistakes/BadInputRun.EndsWithItsCodeAndMessage/MaxratioZero. A single case can be picked by
// that name with --gtest_filter, and adding a row does not rename the others.
INSTANTIATE_TEST_SUITE_P(UserMistakes, BadInputRun, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<BadInput>& info) { return info.param.name; });

}  // namespace
